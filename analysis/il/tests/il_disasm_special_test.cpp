// Opcodes that print their own way: declarations, comments, legacy texture forms.
#include <gtest/gtest.h>

#include <string>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/tests/il_test_streams.h"

namespace orv::il {
namespace {

using test::Body;
using test::Op;
using test::R;
using test::Reg;

// The word after opcode 15 gives the text length in words, and the text itself ends early at a NUL
// byte. 0x00622561 holds the bytes 61 25 62 00, that is "a%b", and each percent sign comes out as
// four. A length of 0 prints no line at all, so only the following end shows.
TEST(IlDisasmSpecial, Comments) {
  test::ExpectBodies({
      {{Op(15), 0, Op(40)}, "end\n"},
      {{Op(15), 2, 0x00622561, 0, Op(40)}, ";a%%%%b\nend\n"},
      // Text without a NUL ends with its words; the length word's upper half is ignored.
      {{Op(15), 0xFFFF0001, 0x64636261, Op(40)}, ";abcd\nend\n"},
      {{Op(15), 1, 0x00007325, Op(40)}, ";%%%%s\nend\n"},
  });
}

// Enumerated controls outside their range fall back in two ways: some drop the suffix (primitive
// 37, partition 4, output usage 26), while sharing mode 2 prints Error!. Patch primitives print
// the control minus 4, so 5 gives patch1 and 36 gives patch32. Opcode 126 packs the usage in the
// low five bits, the interpolation mode from bit 5 and four flags from bit 8. The tessellation
// factor word is read as float bits, so 0x42800000 prints 64.0f.
TEST(IlDisasmSpecial, InputAndOutputDeclarations) {
  test::ExpectBodies({
      {{Op(126, 2 | 2u << 5), Reg(5, 1)}, "dcl_input_color_interp(linear) v1\n"},
      {{Op(126, 27 | 7u << 5 | 0xFu << 8), Reg(5, 0)},
       "dcl_input_interp(linear_noperspective_sample)_center_bias_invert_centered v0\n"},
      {{Op(125, 6), Reg(34, 2)}, "dcl_output_generic o2\n"},
      {{Op(125, 26), Reg(34, 2)}, "dcl_output o2\n"},
      {{Op(120, 2)}, "dcl_input_primitive_triangle\n"},
      {{Op(120, 5)}, "dcl_input_primitive_patch1\n"},
      {{Op(120, 36)}, "dcl_input_primitive_patch32\n"},
      {{Op(120, 37)}, "dcl_input_primitive\n"},
      {{Op(124, 1)}, "dcl_output_topology_line_strip\n"},
      {{Op(122, 12)}, "dcl_max_output_vertex_count(12)\n"},
      {{Op(123)}, "dcl_odepth\n"},
      {{Op(310, 3)}, "dcl_ts_partition_fractional_even\n"},
      {{Op(310, 4)}, "dcl_ts_partition\n"},
      {{Op(309, 1)}, "dcl_ts_domain_tri\n"},
      {{Op(311, 3)}, "dcl_ts_output_primitive_triangle_ccw\n"},
      {{Op(302), 3}, "dcl_num_icp3\n"},
      {{Op(312), 0x42800000}, "dcl_max_tessfactor64.0f\n"},
      {{Op(215, 1)}, "dcl_lds_sharing_mode _wavefrontAbs\n"},
      {{Op(215, 2)}, "dcl_lds_sharing_mode Error!\n"},
  });
}

// For opcodes 212 and 213 the control is the number of words that follow, here 3. Opcode 221 packs
// id, format and type into its control (3, 5 and 2 from bits 0, 4 and 8), whereas 423 moves format
// and type into a word of their own. With bit 31 set, opcode 118 changes from a register
// declaration to a count word followed by that many values.
TEST(IlDisasmSpecial, ThreadAndResourceDeclarations) {
  test::ExpectBodies({
      {{Op(212, 3), 8, 8, 1}, "dcl_num_thread_per_group 8, 8, 1 \n"},
      {{Op(213, 3), 8, 8, 1}, "dcl_total_num_thread_group 8, 8, 1\n"},
      {{Op(352), 256}, "dcl_max_thread_per_group 256\n"},
      {{Op(468), 64}, "dcl_gws_thread_count 64i\n"},
      {{Op(221, 3 | 5u << 4 | 2u << 8)}, "dcl_uav_id(3)_type(2d)_fmtx(float)\n"},
      {{Op(221, 0xF << 4)}, "dcl_uav_id(0)_type(unknown)_fmtx(!!!invalidElemFormat!!!)\n"},
      {{Op(222, 7)}, "dcl_raw_uav_id(7)\n"},
      {{Op(258, 7)}, "dcl_raw_srv_id(7)\n"},
      {{Op(223, 2), 16}, "dcl_struct_uav_id(2) 16\n"},
      {{Op(262, 1), 1024}, "dcl_lds_id(1) 1024\n"},
      {{Op(263, 1), 4, 64}, "dcl_struct_lds_id(1) 4, 64\n"},
      {{Op(230, 5)}, "dcl_arena_uav_id(5)\n"},
      {{Op(423, 2), 2u << 4 | 5}, "dcl_typed_uav_id(2)_access(read_write)_type(2d)_fmtx(float)\n"},
      {{Op(424, 1 | 1u << 10), 4, 16},
       "dcl_typeless_uav_id(1)_access(read_only)_stride(4)_length(16)\n"},
      {{Op(118), Reg(31, 0, 1u << 26), 4}, "dcl_cb cb0[4]\n"},
      {{Op(118) | 1u << 31, 2, 0x10, 0xABC}, "dcl_immed_cbcount = 2 \n     0x10 \n     0xabc \n"},
      {{Op(121), Reg(32, 0), 1, 0x3F800000, 0, 0xFFFFFFFF},
       "dcl_literal l0, 0x00000001, 0x3F800000, 0x00000000, 0xFFFFFFFF\n"},
      {{Op(119), Reg(30, 0, 1u << 26), 16}, "dcl_indexed_temp_array x0[16]\n"},
      {{Op(469, 3) | 1u << 26}, "dcl_semaphore_id(3)_signed\n"},
      {{Op(470, 3), 5}, "init_semaphore_id(3) 5i\n"},
      {{Op(471, 3)}, "semaphore_signal_id(3)\n"},
  });
}

// The lists of 314 and 315 carry their own count word; a count of 0 still prints both braces. How
// def prints its four words depends on the register: constants show as floats, temporaries as
// unsigned integers. The dcldef control holds two bits per component from x upwards, with 0 for *,
// 1 for 0, 2 for 1 and 3 invalid, so 0x24 reads as *, 0, 1, *.
TEST(IlDisasmSpecial, FunctionsAndDefinitions) {
  test::ExpectBodies({
      {{Op(314, 1), 2, 10, 11}, "dcl_function_table_id(1) = { 10, 11 }\n"},
      {{Op(314, 1), 0}, "dcl_function_table_id(1) = {  }\n"},
      {{Op(315, 2) | 1u << 29, 3, 4, 1, 9}, "dcl_interface_ptr_id(2)_dynamic(1)[3][4] = { 9 }\n"},
      {{Op(316, 4), R(1), 7}, "fcall_id(4) r1, 7\n"},
      {{Op(313), 6}, "dcl_function_body 6\n"},
      {{Op(28), Reg(1, 0), 0x3F800000, 0x3F000000, 0xC0000000, 0}, "def c0, 1.0, 0.5, -2.0, 0.0\n"},
      {{Op(28), R(0), 1, 2, 3, 0xFFFFFFFF}, "def r0, 1, 2, 3, 4294967295\n"},
      {{Op(29), Reg(0, 1), 1}, "defb b1, 1\n"},
      {{Op(21, 0x24), R(0)}, "dcldef_x(*)_y(0)_z(1)_w(*) r0\n"},
  });
  // dcldef's destination is the operand after the controls.
  EXPECT_EQ(Body({Op(21, 0xC0), R(0)}), "dcldef_x(*)_y(*)_z(*)_w(!!!invalid!!!) r0\n");
}

// Optional words follow the token in a fixed order: filter parameters (bit 31) come before offsets
// (bit 30), as the texldms row shows. Offsets are signed bytes in half steps, so 0xFF is -0.5 and
// 0x0201 is 0.5 then 1.0. The LOD bias counts sixteenths, so 0x10 is 1.0. Default codes differ
// from dcldef: here 0 is -, 1 is 0, 2 is 1 and 3 is *, so 0xE4 reads -, 0, 1, * and 0x1B the
// reverse.
TEST(IlDisasmSpecial, LegacyTextureAndDeclarations) {
  test::ExpectBodies({
      {{Op(93) | 1u << 30, 0xFF, R(0), R(1)},
       "texld_stage(0)_shadowmode(never)_xoffset(-0.5)_yoffset(0.0)_zoffset(0.0) r0, r1\n"},
      {{Op(93, 2) | 1u << 24 | 1u << 31, 1 | 2u << 3 | 1u << 12 | 1u << 15 | 0x10u << 18, R(0), R(1)},
       "texld_stage(2)_centroid_shadowmode(never)_mag(point)_min(linear)_volmag(unknown)"
       "_volmin(unknown)_mip(point)_aniso(disabled)_lodbias(1.0) r0, r1\n"},
      {{Op(94) | 1u << 25 | 1u << 31 | 3u << 26, 1u << 25, R(0), R(1), R(2)},
       "texldb_stage(0)_absolute_shadowmode(!!invalid!!)_mag(unknown)_min(unknown)_volmag(unknown)"
       "_volmin(unknown)_mip(unknown)_aniso(unknown)_lodbias(0.0)_qualitybias r0, r1, r2\n"},
      {{Op(95), R(0), R(1), R(2), R(3)}, "texldd_stage(0)_shadowmode(never) r0, r1, r2, r3\n"},
      {{Op(96) | 1u << 31 | 1u << 30, 2 | 1u << 3 | 3u << 15, 0x0201, R(0), R(1)},
       "texldms_stage(0)_mag(linear)_min(point)2_xoffset(0.5)_yoffset(1.0) r0, r1\n"},
      {{Op(97, 1) | 1u << 24, R(0), R(1)}, "texweight_stage(1)_centroid r0, r1\n"},
      {{Op(55, 1) | 1u << 24, R(2)}, "kill_stage(1)_sample r2\n"},
      {{Op(59), R(0), R(1)}, "lod_stage(0) r0, r1\n"},
      {{Op(66, 2 | 3u << 7), R(0), R(1)}, "memexport_exportStream(2)_elemOffset(3) r0, r1\n"},
      {{Op(67, 4), R(0), R(1)}, "memimport_elem(4) r0, r1\n"},
      {{Op(82, 1), R(0), R(1), R(2)}, "reflect_normalize r0, r1, r2\n"},
      {{Op(22, 0xE4 | 1u << 8), R(0)}, "dclpi_x(-)_y(0)_z(1)_w(*)_center r0\n"},
      {{Op(23, 2 | 1u << 5) | 1u << 31, 0x700, Reg(5, 0)},
       "dclpin_usage(color)_usageIndex(1)_x(-)_y(-)_z(-)_w(-)_centroid_constant_noperspective v0\n"},
      {{Op(27, 7), Reg(34, 0)}, "dclvout_usage(!!!invalid!!!)_usageIndex(0) o0\n"},
      {{Op(24, 3), R(0)}, "dclpp_param(3) r0\n"},
      {{Op(25, 0x201 | 3u << 11)}, "dclpt_type(2d)_coordmode(!!!invalid!!!)_stage(1)\n"},
      {{Op(26, 5) | 1u << 31, 0x1B, Reg(5, 0)}, "dclv_elem(5)_x(*)_y(1)_z(0)_w(-) v0\n"},
  });
}

// Fence controls are independent bits, and the five set in 0x4F give five suffixes. In both lds
// vector forms bit 0 selects the abs sharing mode, but bit 2 is a flag in 216 and the start of the
// offset field in 217. Bit 28 on 260 adds ext and a third operand, which must be read or the next
// instruction would start one word early. An ffb control of 5 prints the bare name.
TEST(IlDisasmSpecial, MemoryAndSharedRegisters) {
  test::ExpectBodies({
      {{Op(218, 0x4F)}, "fence_threads_lds_gds_memory_sr\n"},
      {{Op(216, 5), R(0), R(1)}, "lds_read_vec_neighborExch_sharingMode(abs) r0, r1\n"},
      {{Op(217, 3u << 2 | 1), R(0), R(1)}, "lds_write_vec_lOffset(3)_sharingMode(abs) r0, r1\n"},
      {{Op(260, 2) | 1u << 28, R(0), R(1), R(2)}, "srv_raw_load_ext_id(2) r0, r1, r2\n"},
      {{Op(261, 2), R(0), R(1)}, "srv_struct_load_id(2) r0, r1\n"},
      {{Op(259, 2), 12}, "dcl_struct_srv_id(2) 12\n"},
      {{Op(296, 2), R(0), R(1)}, "ffb_shi r0, r1\n"},
      {{Op(296, 5), R(0), R(1)}, "ffb r0, r1\n"},
      {{Op(190, 1), R(1)}, "scatter_quad r1\n"},
      {{Op(202), Reg(30, 0, 1u << 26), 4}, "dcl_persistent_array x0[4]\n"},
      {{Op(210)}, "init_shared_registers\n"},
  });
}

}  // namespace
}  // namespace orv::il
