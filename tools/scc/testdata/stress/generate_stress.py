#!/usr/bin/env python3
"""Writes the scalar/vector back end's stress programs (IL text) beside this
script. The big ones are made here rather than by hand; run it again after
changing a shape and commit what it writes. They live apart from the other
scc test programs, which several tests interpret after every step."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
XYZW = "xyzw"


def f32(value):
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


def write(name, lines):
    with open(os.path.join(HERE, name), "w") as out:
        out.write("\n".join(lines) + "\n")


def ps_head(inputs=2):
    lines = ["il_ps_2_0"]
    lines += ["dcl_input_generic_interp(linear) v%d" % i for i in range(inputs)]
    lines.append("dcl_output_generic o0")
    return lines


def spill_vector():
    # A chain of 96 vec4 values, each needed again at the end in reverse
    # order: 384 vector registers live at once.
    n = 96
    lines = ps_head() + ["dcl_literal l0, %s, %s, %s, %s" % (f32(0.5), f32(0.25), f32(0.75), f32(0.125))]
    lines.append("mad r1, v0, l0, v1")
    for i in range(2, n + 1):
        lines.append("mad r%d, r%d, l0, v1" % (i, i - 1))
    lines.append("mov r200, r%d" % n)
    for i in range(n - 1, 0, -1):
        lines.append("mad r200, r200, l0.yyyy, r%d" % i)
    lines += ["mov o0, r200", "end"]
    write("spill_vector_ps.il", lines)


def spill_scalar():
    # Integers from a constant buffer: uniform values, held in scalar
    # registers; 40 vec4 chains live at once (160 scalars).
    n = 40
    lines = ps_head(1) + ["dcl_cb cb0[%d]" % n, "dcl_literal l0, 3, 5, 7, 11"]
    lines.append("iadd r1, cb0[0], l0")
    for i in range(2, n + 1):
        lines.append("iadd r%d, r%d, cb0[%d]" % (i, i - 1, i - 1))
    lines.append("mov r200, r%d" % n)
    for i in range(n - 1, 0, -1):
        lines.append("ixor r200, r200, r%d" % i)
    lines += ["itof r201, r200", "mul o0, r201, v0", "end"]
    write("spill_scalar_ps.il", lines)


def long_branch():
    # An if whose body is past the short branch range (16,383 positions).
    n = 2400
    lines = ps_head() + ["dcl_literal l0, %s, %s, %s, %s" % (f32(0.5), f32(0.25), f32(0.75), f32(0.125)),
                         "mov r1, v1", "lt r0.x, v0.x, v0.y", "if_logicalnz r0.x"]
    for _ in range(n):
        lines.append("mad r1, r1, l0, v0")
    lines += ["else", "mul r1, v1, v0", "endif", "mov o0, r1", "end"]
    write("long_branch_ps.il", lines)


def nested_loops():
    # Twelve counted loops, each inside the last, trip 2.
    depth = 12
    lines = ps_head() + ["dcl_literal l0, 0, 1, 2, 0", "mov r0, v0"]
    for d in range(depth):
        lines += ["mov r%d.x, l0.x" % (20 + d), "whileloop", "ige r%d.x, r%d.x, l0.z" % (40 + d, 20 + d),
                  "break_logicalnz r%d.x" % (40 + d)]
    lines.append("mad r0, r0, v1, v0")
    for d in reversed(range(depth)):
        lines += ["iadd r%d.x, r%d.x, l0.y" % (20 + d, 20 + d), "endloop"]
    lines += ["mov o0, r0", "end"]
    write("nested_loops_ps.il", lines)


def switch_200():
    cases = 200
    lines = ps_head(1)
    for k in range(cases // 4 + 1):
        lines.append("dcl_literal l%d, %s" % (k, ", ".join(str(7 * (4 * k + c) + 3) for c in range(4))))
    lines += ["ftoi r6.x, v0.x", "mov r1.x, l0.x", "switch r6.x"]
    for c in range(cases):
        lines += ["case %d" % c, "mov r1.x, l%d.%s" % (c // 4, XYZW[c % 4]), "break"]
    lines += ["default", "mov r1.x, l%d.x" % (cases // 4), "break", "endswitch", "itof r2, r1.xxxx",
              "mul o0, r2, v0", "end"]
    write("switch_200_ps.il", lines)


def switch_extreme():
    lines = ps_head(1) + ["dcl_literal l0, 17, 29, 41, 53", "ftoi r6.x, v0.x", "mov r1.x, l0.x", "switch r6.x",
                          "case -1", "mov r1.x, l0.y", "break", "case 0", "mov r1.x, l0.z", "break",
                          "case 2147483647", "mov r1.x, l0.w", "break", "default", "iadd r1.x, r6.x, l0.x",
                          "break", "endswitch", "itof r2, r1.xxxx", "mul o0, r2, v0", "end"]
    write("switch_extreme_ps.il", lines)


def calls():
    # Function 1 is called once, function 2 twice (once from function 1).
    lines = ps_head() + ["mov r1, v0", "call 1", "call 2", "mov o0, r1", "endmain", "func 1", "add r1, r1, v1",
                         "call 2", "ret", "endfunc", "func 2", "mul r1, r1, v1", "ret", "endfunc", "end"]
    write("calls_ps.il", lines)


def indexed_temp(elements):
    lines = ps_head() + ["dcl_indexed_temp_array x0[%d]" % elements,
                         "dcl_literal l0, %d, 1, 0, 0" % (elements - 1), "mov r2, v1"]
    for e in range(elements):
        lines += ["mov x0[%d], r2" % e, "mad r2, r2, v0, v1"]
    lines += ["ftoi r0, v0", "and r0, r0, l0.xxxx", "mov x0[r0.y+0], v0", "add r1, x0[r0.x+0], x0[r0.z+0]",
              "mov o0, r1", "end"]
    write("indexed_temp_%d_ps.il" % elements, lines)


def lds_pairs():
    # Stores and loads at base, base + 1020 (the last offset a pair takes)
    # and base + 1024 (the first it does not).
    lines = ["il_cs_2_0", "dcl_num_thread_per_group 64, 1, 1", "dcl_lds_id(1) 32768", "dcl_raw_uav_id(0)",
             "dcl_literal l0, 2, 1020, 1024, 4",
             "ishl r0.x, vTidInGrp.x, l0.x", "mov r1, vTidInGrp",
             "lds_store_id(1) r0.x, r1.x", "iadd r2.x, r0.x, l0.y", "lds_store_id(1) r2.x, r1.y",
             "iadd r3.x, r0.x, l0.z", "lds_store_id(1) r3.x, r1.z", "iadd r9.x, r0.x, l0.w",
             "lds_store_id(1) r9.x, r1.x",
             "lds_load_id(1) r4.x, r0.x", "lds_load_id(1) r5.x, r2.x", "lds_load_id(1) r6.x, r3.x",
             "lds_load_id(1) r10.x, r9.x",
             "iadd r7.x, r4.x, r5.x", "iadd r7.x, r7.x, r6.x", "iadd r7.x, r7.x, r10.x",
             "ishl r8.x, vAbsTid.x, l0.x",
             "uav_raw_store_id(0) mem.x, r8.x, r7.x", "end"]
    write("lds_pairs_cs.il", lines)


def counted_loop(trip):
    lines = ps_head() + ["dcl_literal l0, 0, 1, %d, 0" % trip, "mov r0, v0", "mov r1.x, l0.x", "whileloop",
                         "ige r2.x, r1.x, l0.z", "break_logicalnz r2.x", "mad r0, r0, v1, v0",
                         "iadd r1.x, r1.x, l0.y", "endloop", "mov o0, r0", "end"]
    write("loop_trip%d_ps.il" % trip, lines)


def kill_derivatives():
    lines = ps_head() + ["dsx r0, v0", "dsy r1, v0", "add r2, r0, r1", "lt r3.x, r2.x, v1.x",
                         "discard_logicalnz r3.x", "dsx_fine r4, v1", "mad o0, r2, r4, v0", "end"]
    write("kill_derivatives_ps.il", lines)


def geometry():
    lines = ["il_gs_2_0", "dcl_input_primitive_triangle", "dcl_output_topology_triangle_strip",
             "dcl_max_output_vertex_count(3)", "dcl_input_position v0", "dcl_output_position o0",
             "dcl_literal l0, 1, 0, 3, 0", "mov r3.x, l0.y", "whileloop", "ilt r4.x, r3.x, l0.z",
             "break_logicalz r4.x", "add o0, v[r3.x+0][0], v[1][0]", "emit", "iadd r3.x, r3.x, l0.x", "endloop",
             "cut", "end"]
    write("geometry_gs.il", lines)


if __name__ == "__main__":
    spill_vector()
    spill_scalar()
    long_branch()
    nested_loops()
    switch_200()
    switch_extreme()
    calls()
    indexed_temp(5)
    indexed_temp(16)
    lds_pairs()
    counted_loop(8)
    counted_loop(3000)
    kill_derivatives()
    geometry()
