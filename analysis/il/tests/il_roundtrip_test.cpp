// Round trip with the IL assembler: IL text printed by the disassembler,
// assembled by ILAssembleShader, prints back as the same text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/tests/il_test_streams.h"
#include "ilasm/tamsel.h"

namespace orv::il {
namespace {

// Result of one assembler run. The words are filled only on success, while the error text is
// copied whenever the assembler hands one back, so a non-empty error alone doesn't mean failure;
// test ok instead.
struct Assembled {
  bool ok = false;
  std::vector<uint32_t> words;
  std::string error;
};

// Unwraps the assembler's image, which is a four-byte tag, a 32-bit byte count and then the token
// words. A 20-byte image, for example, holds a count of 12 and yields 3 words. The tokens and the
// message are copied into the result because both blobs are local and end with this call.
Assembled Assemble(const std::string& text) {
  ILDataBlob binary, error;
  Assembled out;
  out.ok = ILAssembleShader(text.c_str(), &binary, &error) == 1;
  const auto* image = static_cast<const uint8_t*>(binary.GetBufferPointer());
  // The tag and the count take 8 bytes, so a shorter or absent image is not read at all and leaves
  // the words empty.
  if (out.ok && image && binary.GetBufferSize() >= 8) {
    // The checks here are EXPECT rather than ASSERT because gtest's fatal assertions return
    // without a value and can't be used in a function that returns one. A mismatch is therefore
    // recorded and the copying goes on.
    EXPECT_EQ(std::memcmp(image, "IL  ", 4), 0);
    uint32_t bytes;
    // Copied bytewise, since the blob is only a byte pointer and promises no alignment for a
    // 32-bit read.
    std::memcpy(&bytes, image + 4, 4);
    EXPECT_EQ(bytes + 8, binary.GetBufferSize());
    out.words.resize(bytes / 4);
    std::memcpy(out.words.data(), image + 8, out.words.size() * 4);
  }
  if (error.GetBufferPointer()) out.error = static_cast<const char*>(error.GetBufferPointer());
  return out;
}

// Text -> tokens -> text. Returns the text printed back, or the assembler's error.
std::string RoundTrip(const std::string& text) {
  const Assembled assembled = Assemble(text);
  // The prefix keeps a refusal from matching any IL text. An equality test then fails with the
  // assembler's message in its output, while KnownGapsStillDiffer counts a refusal as a difference
  // and passes.
  if (!assembled.ok) return "assembler: " + assembled.error;
  return DisassembleIlText(assembled.words);
}

// Every fixture was printed by the disassembler; each family of instructions
// that both sides define has one.
struct Fixture {
  // Used only to label a failure; it plays no part in the comparison.
  const char* family;
  const char* text;
};
// The comparison is exact, so each text must keep the disassembler's own layout: four spaces per
// nesting level, the number spelling, the final newline, and even the spaces that end the
// dcl_num_thread_per_group and dcl_immed_cbcount lines. An editor that strips trailing blanks
// breaks the declarations fixture. The programs have to assemble but need not be complete: the
// flow control one calls 3, 4 and 5 and defines only func 3. In the macro fixture the mdef blocks
// stand before the version line.
constexpr Fixture kFixtures[] = {
    {"ALU, operands and modifiers", R"(il_ps_2_0
dcl_input_position_interp(linear) v1
dcl_input_generic v2
dcl_output_generic o0
dcl_literal l0, 0x00000001, 0x3F800000, 0x00000000, 0xFFFFFFFF
dcl_indexed_temp_array x1[16]
mov r0.xyz_, r1.wzyx
mov_sat_x2 r0, r1
mov_rte r0, r1
mov_fall r0, r1
mov r0.x___, r1.x
mov r0._y01, r1.0000
mov r0, r1_invert_sign_abs_bias_x2
mov r0, r1_divcomp(z)
mov r0, r1_clamp
mov r0, r1.yxwz_neg(xzw)
add r2, r0, cb0[5]
add r2, r0, cb[1][2]
add_prec(xz) r0, r1, r2
add_prec r0, r1, r2
mad_ieee r3, r0, r1, r2
rcp_zeroop(inf_else_max) r4, r3
nrm_nrm4_zeroop(inf_else_max) r0, r1
dsx_fine r0, r1
iand r5, r4, r3
cmp_relop(eq)_cmpval(-0.5) r0, r1, r2, r3
mmul_matrix(3x4) r0, r1, r2
set_relop(ge) r0, r1, r2
mova_round a0, r1
mov r0, r[al+2]
mov r0, cb0[a0.y+4]
mov cb0[a0.y+4], r1
mov r0, x1[r3.x+7]
mov r0, icb[12]
mov r0, this[3]
mov oC0, vWinCoord0
end
)"},
    {"flow control and subroutines", R"(il_vs_2_0
dcl_output_position o0
loop_rep i0
    if_logicalz r0
        break
    endif
    break_logicalnz r1
endloop
ifc_relop(eq) r0, r1
    mov r0, r1
else
    mov r0, r2
endif
ifnz r3
endif
whileloop_unroll(5)
    continue_logicalz r2
endloop
switch r0
case 1
mov r0, r1
break
default
break
endswitch
call 3
callnz r0, 4
call_logicalz r1, 5
ret_dyn
discard_logicalnz r0
endmain
func 3
    mov r0, r1
ret
endfunc
end
)"},
    {"declarations", R"(il_cs_5_0
dcl_global_flags refactoringAllowed | enableRawStructuredBuffers
dcl_num_thread_per_group 8, 8, 1 
dcl_max_thread_per_group 256
dcl_lds_size_per_thread 4
dcl_lds_sharing_mode _wavefrontAbs
dcl_lds_id(1) 1024
dcl_struct_lds_id(2) 4, 64
dcl_gds_id(0) 256
dcl_immed_cbcount = 2 
     0x10 
     0xabc 
dcl_cb cb0[4]
dcl_function_table_id(1) = { 10, 11 }
dcl_interface_ptr_id(2)_dynamic(1)[3][4] = { 9 }
dcl_function_body 6
dcl_typed_uav_id(2)_access(read_write)_type(2d)_fmtx(float)
dcl_typeless_uav_id(1)_access(read_only)_stride(4)_length(16)
dcl_uav_id(3)_type(2d)_fmtx(float)
dcl_raw_uav_id(7)
dcl_struct_uav_id(2) 16
dcl_arena_uav_id(5)
dcl_raw_srv_id(7)
dcl_struct_srv_id(2) 12
dcl_semaphore_id(3)_signed
semaphore_signal_id(3)
dcl_max_tessfactor64.0f
dcl_num_icp3
dcl_num_ocp4
dcl_ts_domain_tri
dcl_ts_partition_fractional_even
dcl_ts_output_primitive_triangle_ccw
dcl_input_primitive_triangle
dcl_input_primitive_patch32
dcl_output_topology_line_strip
dcl_max_output_vertex_count(12)
dcl_num_instances 4
dcl_stream 1
dcl_odepth
dcl_vprim
dcl_persistent_array x0[4]
dcl_shared_temp x1[2]
init_shared_registers
fence_threads_lds_gds_memory_sr
fcall_id(4) r1, 7
;plain comment text
end
)"},
    {"resource operations", R"(il_ps_2_0
dcl_resource_id(1)_type(2d,unnorm)_fmtx(float)_fmty(uint)_fmtz(sint)_fmtw(unorm)
dcl_resource_id(2)_type(cubemaparray)_fmtx(mixed)_fmty(srgb)_fmtz(snorm)_fmtw(unknown)
sample_resource(1)_sampler(2) r0, r1
sample_resource(0)_sampler(0)_aoffimmi(-0.5,0.0,1.5) r0, r1
sample_ext_resource(0)_sampler(0)_resourcetype(2d) r0, r1, r2, r3
sample_resource(0)_sampler(0)_coordtype(unnormalized)_prt r0, r1
sample_b_resource(1)_sampler(1) r0, r1, r2
sample_c_lz_resource(1)_sampler(1) r0, r1, r2
sample_g_resource(1)_sampler(1) r0, r1, r2, r3
fetch4_resource(1)_sampler(1) r0, r1
getlod_resource(1)_sampler(1) r0, r1
load_resource(3)_sampler(0) r0, r1
resinfo_resource(1)_uint r0, r1
sampleinfo_rasterizer r0
sampleinfo_ext_resource(2)_uint_resourcetype(buffer) r0, r1, r2
samplepos_resource(1) r0, r1
bufinfo_ext_resource(4)_uav r0, r1, r2
end
)"},
    {"UAV, LDS and GDS operations", R"(il_cs_5_0
uav_raw_load_id(3) r0, r1
uav_raw_load_ext_id(3)_uncached_aligned r0, r1, r2
uav_struct_load_id(1)_cached r0, r1
uav_store_id(4) r1, r2
uav_store_ext_id(4) r1, r2, r3
uav_read_add_arena_id(1) r0, r1, r2
uav_add_id(2) r1, r2
uav_cmp_id(2) r1, r2, r3
uav_arena_load_id(2)_cached_size(dword)_cached r0, r1
uav_arena_store_id(4)_size(byte) r1, r2
uav_read_cmp_xchg_ext_id(1) r0, r1, r2, r3, r4
append_buf_alloc_id(0) r0
srv_raw_load_ext_id(2) r0, r1, r2
srv_struct_load_id(2) r0, r1
lds_store_id(1) r1, r2
lds_load_id(1) r0, r1
lds_read_add_id(1) r0, r1, r2
lds_cmp_id(1) r1, r2, r3
lds_read_vec_neighborExch_sharingMode(abs) r0, r1
lds_write_vec_lOffset(3)_sharingMode(abs) r0, r1
gds_store_id(0) r1, r2
gds_read_cmp_xchg_id(0) r0, r1, r2, r3
gds_load_id(0) r0, r1
end
)"},
    {"two-dimensional control-point inputs", R"(il_hs_5_0
mov r0, vicp[2][1]
mov r0, vicp[r1.x+0][0]
mov r0, vicp[r1.y+2][3].xyxy
mov r0, vicp[2][r3.z+1]
end
)"},
    {"macros and streams", R"(mdef(3)_out(1)_in(2)
mov r0, r1
mend
mdef(4)_out(0)_in(0)_outline
mend
il_gs_4_0
mcall(3)( r0),(r1,r2)
emit
cut_stream 1
emit_stream 1
end
)"},
    {"legacy forms", R"(il_vs_1_1
def c0, 1.0, 0.5, -2.0, 0.0
defb b1, 1
dclpi_x(-)_y(0)_z(1)_w(*)_center r0
dclpin_usage(color)_usageIndex(1)_x(-)_y(-)_z(-)_w(-)_centroid_constant_noperspective v0
dclvout_usage(pos)_usageIndex(0) o0
dclv_elem(5)_x(*)_y(1)_z(0)_w(-) v0
dclpp_param(3) r0
dcldef_x(*)_y(0)_z(1)_w(*) r0
dclpt_type(2d)_coordmode(normalized)_stage(1)
texld_stage(0)_shadowmode(never)_xoffset(-0.5)_yoffset(0.0)_zoffset(0.0) r0, r1
texldb_stage(0)_absolute_shadowmode(z) r0, r1, r2
texldd_stage(0)_shadowmode(never) r0, r1, r2, r3
texweight_stage(1)_centroid r0, r1
kill_stage(1)_sample r2
lod_stage(0) r0, r1
memexport_exportStream(2)_elemOffset(3) r0, r1
memimport_elem(4) r0, r1
reflect_normalize r0, r1, r2
scatter_quad r1
mov oPos0, r1
mov oT2, r1
end
)"},
};

TEST(IlRoundTrip, FixturesPrintBackUnchanged) {
  // EXPECT lets the loop go on after a mismatch, so one run reports every family that differs.
  for (const Fixture& f : kFixtures) EXPECT_EQ(RoundTrip(f.text), f.text) << f.family;
}

// Every opcode that prints by its syntax class, in its plain form.
TEST(IlRoundTrip, EveryClassRow) {
  // Starts from generated tokens instead of written text, so it reaches opcodes that no fixture
  // mentions. The helper passes over entries without a class and those in HasOwnPrinter.
  const int checked = test::ForEachClassRow(
      [](uint32_t op, const IlOpcodeNameRow& row, const std::vector<uint32_t>& words) {
        // The first printing is the reference, and text is compared with text. Token differences
        // that print alike, such as a modifier word that changes nothing, do not show up here.
        std::string printed = DisassembleIlText(words);
        // Flow-control rows indent what follows them; the assembler ignores indentation.
        EXPECT_EQ(RoundTrip(printed), printed) << op << " " << row.name;
      });
  // Guards against the loop silently covering less. The name table has 476 entries with a class
  // (see il_opcode_table_test.cpp), and the ten opcodes in HasOwnPrinter are left out: 476 - 10 =
  // 466. Adding an opcode with a class, or giving one its own printer, changes this number.
  EXPECT_EQ(checked, 466);
}

// Forms one side prints and the other cannot read back, with the reason.
// When one of them starts to round-trip, move it into a fixture.
struct KnownGap {
  // The version line that the instruction is tried under.
  const char* header;
  const char* line;
  // Shown only when the gap closes; nothing compares it with the way the text really differs.
  const char* reason;
};
// Each entry is tried in a program of its own, so one line that the assembler refuses can't hide
// the state of another. Some entries are refused outright, and others assemble but print back
// differently, as "dcl_output o2" does when it returns with the generic usage. Keep one
// instruction per entry, or a gap that has closed stays hidden behind one that remains.
constexpr KnownGap kKnownGaps[] = {
    {"il_ps_2_0", "dcl_input_color_interp(linear) v1",
     "the assembler has no \"_color\", \"_backcolor\", \"_coloring\" or \"_undefined\" usage"},
    {"il_ps_2_0", "dcl_output_color o1", "as above, for dcl_output"},
    {"il_cs_5_0", "dcl_gws_thread_count 64i", "the assembler does not read the \"i\" suffix"},
    {"il_cs_5_0", "init_semaphore_id(3) 5i", "the assembler does not read the \"i\" suffix"},
    {"il_cs_5_0", "op_semaphore_wait_id(3)", "the assembler has no op_semaphore_wait opcode"},
    {"il_ps_2_0", ";a%%%%b",
     "comments print every \"%\" as four; the assembler keeps comment text as written"},
    {"il_vs_2_0", "def r0, 1, 2, 3, 4",
     "def prints words as integers unless the register is c; the assembler reads floats"},
    {"il_ps_2_0", "mov r0, r[a1.w]", "the assembler reads only a0 as a relative register"},
    {"il_vs_1_1",
     "texld_stage(2)_shadowmode(never)_mag(point)_min(linear)_volmag(unknown)_volmin(unknown)"
     "_mip(point)_aniso(disabled)_lodbias(1.0) r0, r1",
     "the assembler's _lodbias( takes no value"},
    {"il_vs_1_1", "texldms_stage(0)_mag(linear)_min(point)2_xoffset(0.5)_yoffset(1.0) r0, r1",
     "texldms prints its anisotropy without a control name"},
    {"il_ps_2_0", "sample_resource(0)_sampler(0)_compselect(y) r0, r1",
     "the assembler rejects _compselect( on sample"},
    {"il_cs_5_0", "uav_arena_store_id(4)_size(dword)_cached r1, r2",
     "the caching control printed after _size( is not an allowed control of uav_arena_store"},
    {"il_gs_4_0", "mov v[1][3].xyz_, r1",
     "register types 5 and 33 are both printed \"v\"; the assembler reads type 5"},
    {"il_vs_2_0", "mov o[r3.x+9], r1",
     "register types 11 and 34 are both printed \"o\"; the assembler reads type 11"},
    {"il_ps_2_0", "ffb r0, r1", "values that print no name (here 3 and above) read back as 0"},
    {"il_ps_2_0", "dcl_output o2", "usages 26 and above print no name and read back as generic"},
    {"il_ds_5_0", "dcl_ts_partition", "values that print no name cannot be read back"},
    {"il_hs_5_0", "mov r0, vicp[r1.x][0]",
     "the assembler writes an offset word after every register index, so an index the "
     "translation wrote without one reads back as \"+0\""},
    {"il_vs_2_0", "mov r0, c",
     "relative mode 3 (indexed through the address binding's register) prints neither the register number nor "
     "the address"},
};

TEST(IlRoundTrip, KnownGapsStillDiffer) {
  for (const KnownGap& gap : kKnownGaps) {
    // Builds a whole program, for example "il_ps_2_0\nffb r0, r1\nend\n". The newline after "end"
    // matters: printed text ends with one, as the fixtures show, and without it here the two
    // strings would differ for every entry and the test could never notice a closed gap.
    const std::string text = std::string(gap.header) + "\n" + gap.line + "\nend\n";
    // The sense is reversed from the fixtures: failing here means that the line now survives the
    // round trip. Any difference satisfies the check, a misspelled instruction included, so
    // confirm a new entry by looking at what RoundTrip returns for it.
    EXPECT_NE(RoundTrip(text), text)
        << "\"" << gap.line << "\" now round-trips (" << gap.reason << "): move it to a fixture";
  }
}

}  // namespace
}  // namespace orv::il
