// The three translation tables, and the operand shapes checked against the
// IL disassembler's walk over every instruction family the assembler knows.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/tests/il_reader_test_support.h"

namespace orv::sc::testing {
namespace {

using Cls = IlTranslationClass;

// Tallies one family's table by translation class: slot n of the result holds the number of
// present rows whose class value is n. RowsPerClassInEachFamily compares the whole array at once,
// so a row that moves from one class to another shows up as two wrong slots.
std::array<uint32_t, kIlTranslationClassCount> ClassCounts(IlTableFamily family) {
  // The empty braces zero every slot; the loop only increments, so a class without rows must
  // already read 0.
  std::array<uint32_t, kIlTranslationClassCount> counts{};
  const auto& table = IlTranslationTable(family);
  // Rows absent from the family are skipped, so the slots add up to its present rows and not to
  // kIlOpcodeRowCount. The modulo keeps the index inside the array: a class value past the last
  // one would be counted in a lower slot instead of writing out of bounds.
  for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op)
    if (IlTranslationRowPresent(family, op)) ++counts[table[op].translationClass % kIlTranslationClassCount];
  return counts;
}

// These totals pin the tables as a whole, while SharedAndDifferingRows pins chosen rows. Adding an
// opcode or changing the class of one means updating the counts here: a reclassified row takes one
// from its old slot and adds one to its new slot.
TEST(IlTranslationTable, RowsPerClassInEachFamily) {
  // Classes 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10.
  using Counts = std::array<uint32_t, kIlTranslationClassCount>;
  // dmax and dmin are scripts on Kivo, which has no 64-bit minimum or maximum.
  EXPECT_EQ(ClassCounts(IlTableFamily::Kivo), (Counts{1, 79, 110, 0, 14, 73, 230, 1, 20, 35, 0}));
  EXPECT_EQ(ClassCounts(IlTableFamily::Ondrel), (Counts{1, 85, 10, 0, 14, 101, 282, 1, 28, 0, 41}));
  EXPECT_EQ(ClassCounts(IlTableFamily::SoftIl), (Counts{1, 33, 348, 0, 10, 48, 99, 1, 22, 0, 0}));
  // The counts agree with this gap: the Kivo and Ondrel slots each add up to 563 and the SoftIl
  // slots to 562, one row fewer.
  EXPECT_FALSE(IlTranslationRowPresent(IlTableFamily::SoftIl, 551));
  // Present does not mean translated: SharedAndDifferingRows expects this same Kivo row to be of
  // class Ignored.
  EXPECT_TRUE(IlTranslationRowPresent(IlTableFamily::Kivo, 551));
}

// Expected contents of one opcode's row in each of the three tables. An IR opcode of 0 means the
// row names no IR operation, as for the script and ignored rows below. A handler row may go either
// way: resinfo names IrGetResource, lds_write_vec has 0.
struct RowCase {
  uint32_t opcode;
  Cls kivo, ondrel, softIl;
  uint32_t kivoIr, ondrelIr, softIlIr;
};

TEST(IlTranslationTable, SharedAndDifferingRows) {
  using enum IrOp;
  constexpr Cls D = Cls::Direct, C = Cls::PerChannel, S = Cls::Script, I = Cls::Ignored, H = Cls::Handler;
  // The rows mix opcodes that all families treat alike, such as add, with ones that differ. For
  // example, ishl is a script on Kivo, a direct IrLshlInt on Ondrel and the same operation per
  // channel on SoftIl.
  const RowCase cases[] = {
      {3, D, D, D, IrAddFloat, IrAddFloat, IrAddFloat},          // add
      {71, D, D, D, IrMovFloat, IrMovFloat, IrMovFloat},         // mov
      {552, D, D, D, IrSubInt, IrSubInt, IrSubInt},              // isub
      {149, C, C, C, IrMulLowInt, IrMulLowInt, IrMulLowInt},     // imul
      {350, C, C, C, IrRecipIEEE, IrRecipIEEE, IrRecipIEEE},     // rcp_vec
      {295, D, D, I, IrCountbitsInt, IrCountbitsInt, 0},         // icbits
      {322, S, D, I, 0, IrMaxFlt64, 0},                          // dmax
      {323, S, D, I, 0, IrMinFlt64, 0},                          // dmin
      {448, C, C, I, IrF2IntFloor, IrF2IntFloor, 0},             // ftoi_flr
      {18, D, S, S, IrCos, 0, 0},                                // cos
      {57, S, S, D, 0, 0, IrLit},                                // lit
      {156, S, D, C, 0, IrLshlInt, IrLshlInt},                   // ishl
      {157, S, D, C, 0, IrAshrInt, IrLshrInt},                   // ishr
      {162, D, D, C, IrMaxUInt, IrMaxUInt, IrMaxUInt},           // umax
      {179, D, D, D, IrSetNE_Dx10, IrSetNE_Dx10, IrSetNEFloat},  // ne
      {203, D, D, D, IrPredSetEQ64, IrSetNE64, IrPredSetEQ64},   // dne
      {205, S, D, D, 0, IrSetGE64, IrPredSetGE64},               // dge
      {426, D, D, I, IrMulUintHi24, IrMulIntHi24, 0},            // umul24_high
      {438, I, D, I, 0, IrLDEXP, 0},                             // fldexp
      {446, S, C, I, 0, IrUIntToFlt64, 0},                       // utod
      {549, I, D, I, 0, IrSadU32, 0},                            // sad_u32
      {551, I, S, Cls::Unsupported, 0, 0, 0},                    // div_precise
      {135, H, H, H, IrGetResource, IrGetResource, IrGetResource},  // resinfo
      {289, H, H, I, IrCut, IrCut, 0},                           // cut_stream
      {217, H, S, I, 0, 0, 0},                                   // lds_write_vec
      {69, Cls::Matrix, Cls::Matrix, Cls::Matrix, 0, 0, 0},      // mmul
      {79, Cls::Precompiled, Cls::Precompiled, Cls::Precompiled, 0, 0, 0},
      {9, Cls::ReaderRewritten, Cls::ReaderRewritten, Cls::ReaderRewritten, 0, 0, 0},  // callnz
      {210, Cls::ReaderRewritten, Cls::ReaderRewritten, I, 0, 0, 0},
      {228, Cls::UavFirstForm, Cls::UavSecondForm, I, 0, 0, 0},  // uav_raw_store
      {230, H, H, I, 0, 0, 0},                                   // dcl_arena_uav
      {405, I, Cls::UavSecondForm, I, 0, 0, 0},                  // uav_ushort_load
  };
  // The order must match the columns of RowCase, because one index f picks the family, its class
  // and its IR opcode.
  const IlTableFamily families[] = {IlTableFamily::Kivo, IlTableFamily::Ondrel, IlTableFamily::SoftIl};
  for (const RowCase& c : cases) {
    const Cls classes[] = {c.kivo, c.ondrel, c.softIl};
    const uint32_t irs[] = {c.kivoIr, c.ondrelIr, c.softIlIr};
    for (int f = 0; f < 3; ++f) {
      // The table is indexed even where the family has no such row: opcode 551 on SoftIl must
      // still read as Unsupported with IR opcode 0, no script and the usual shape.
      const IlTranslationRow& row = IlTranslationTable(families[f])[c.opcode];
      EXPECT_EQ(row.translationClass, static_cast<uint32_t>(classes[f])) << c.opcode << " family " << f;
      EXPECT_EQ(row.irOpcode, irs[f]) << c.opcode << " family " << f;
      // Checked in both directions: a Script row must have a nonzero script, and a row of any
      // other class must have 0, so a leftover script value on a direct row fails too.
      EXPECT_EQ(row.script != 0, classes[f] == Cls::Script) << c.opcode << " family " << f;
      // The operand shape depends on the opcode alone, so all three families must carry the same
      // one.
      EXPECT_EQ(row.shape, IlOperandShape(c.opcode));
    }
  }
  // Scripts are told apart by family.
  EXPECT_NE(IlTranslationTable(IlTableFamily::Ondrel)[18].script, IlTranslationTable(IlTableFamily::SoftIl)[18].script);
}

// Reads rows back through the chip model of the fixture's compiler and compares them with the
// static table field by field. On Ondrel the sampled opcodes include scripts (18 and 551) and a
// direct row (156), so both script and IR opcode values are exercised.
TEST(IlTranslationTable, InstalledCopyIsTheFamilyTable) {
  ReaderFixture f(IlTableFamily::Ondrel);
  for (uint32_t op : {0u, 18u, 156u, 551u, 562u}) {
    const IlTranslationRow row = IlModelRow(*f.compiler->chip, op);
    const IlTranslationRow& expected = IlTranslationTable(IlTableFamily::Ondrel)[op];
    EXPECT_EQ(row.irOpcode, expected.irOpcode);
    EXPECT_EQ(row.shape, expected.shape);
    EXPECT_EQ(row.translationClass, expected.translationClass);
    EXPECT_EQ(row.script, expected.script);
  }
  // The three numbers fit the operands written in kFamilies as sources, destinations and further
  // words: mmul reads two registers and writes one, def writes one constant from four literals,
  // and callnz reads one register and carries a label.
  EXPECT_EQ(IlOperandShape(69), IlShape(2, 1, 0));    // mmul
  EXPECT_EQ(IlOperandShape(558), IlShape(2, 1, 0));   // its 3x4 form
  EXPECT_EQ(IlOperandShape(28), IlShape(0, 1, 4));    // def
  EXPECT_EQ(IlOperandShape(9), IlShape(1, 0, 1));     // callnz
}

// One statement per family of the IL vocabulary, each inside a pixel shader.
const char* const kFamilies[] = {
    "mov r0.xy, r1.yx", "mad_ieee r2, r0, r1, r3_abs", "ubit_insert r0, r1, r2, r3, r4", "iadd r4, r5, r6",
    "cmp_relop(ge)_cmpval(0.5) r0, r1, r2, r3", "ifc_relop(eq) r0, r1", "ifnz r0", "else", "endif",
    "whileloop", "break_logicalz r0", "endloop", "call 1", "callnz r0, 2", "func 1", "ret", "endfunc",
    "switch r0", "case 1", "default", "endswitch", "dcl_literal l0, 1, 2, 3, 4", "dcl_cb cb0[4]",
    "mov r0, cb0[2]", "mov r0, r[a0.x+2]", "mov_sat r0, r1", "rcp_zeroop(infinity) r0, r1", "dsx_fine r0, r1",
    "mmul_matrix(4x3) r0, r1, r2", "ffb_hi r0, r1", "sample_resource(0)_sampler(1) r0, r1",
    "sample_l_resource(2)_sampler(3) r0, r1, r2", "load_resource(0) r0, r1", "resinfo_resource(1) r0, r1",
    "lds_load_id(1) r0, r1", "lds_store_id(1) r0, r1", "uav_add_id(2) r0, r1", "uav_load_id(3) r0, r1",
    "uav_raw_load_id(3) r0, r1", "uav_store_id(1) r0, r1", "dcl_input_generic v0", "dcl_output_generic o0",
    "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)",
    "dcl_num_thread_per_group 64, 1, 1", "dcl_global_flags refactoringallowed", "nop", "; a comment",
    "hs_fork_phase 1", "emit_stream 0", "whileloop_unroll(4)", "mov_x2 r0, r1", "mov_d4_sat r0, r1",
    "mov r0.x01_, r1", "mov r0, r1.x01y", "mov r0, r1_divcomp(y)", "mov r0, cb0[al+1]", "mov r0, x0[r2.y+1]",
    "mov x0[3], r1", "mov r[a0.x+1], r1", "mov r0, r[r1.y+2]", "mov r0, c[4][2]", "mov r0, vface", "mov r0, v0",
    "mov oDepth, r0", "def c0, 1.0, 2.0, 3.0, 4.0", "defb b0, 1", "dadd r0, r1, r2", "dmad r0, r1, r2, r3",
    "ftoi r0, r1", "imad r0, r1, r2, r3", "i64add r0, r1, r2", "sincos r0, r1", "nrm_nrm4 r0, r1",
    "lds_read_add_id(1) r0, r1, r2", "lds_read_cmp_xchg_id(1) r0, r1, r2, r3", "gds_add_id(0) r0, r1",
    "gds_load_id(0) r0, r1", "uav_add_ext_id(1) r0, r1, r2", "uav_read_add_id(2) r0, r1, r2",
    "uav_read_cmp_xchg_ext_id(1) r0, r1, r2, r3, r4", "uav_cmp_ext_id(1) r0, r1, r2, r3",
    "uav_arena_load_id(1) r0, r1", "uav_byte_load_id(1) r0, r1", "uav_raw_store_id(1) r0, r1, r2",
    "uav_struct_load_id(1) r0, r1", "srv_raw_load_id(1) r0, r1", "append_buf_alloc_id(0) r0",
    "sample_c_resource(0)_sampler(0) r0, r1, r2", "sample_g_resource(0)_sampler(0) r0, r1, r2, r3",
    "fetch4_resource(0)_sampler(0)_compselect(y) r0, r1",
    "sample_resource(0)_sampler(0)_coordtype(unnormalized) r0, r1",
    "sample_resource(0)_sampler(0)_aoffimmi(1, 2, 0) r0, r1", "bufinfo_resource(0) r0",
    "sampleinfo_resource(0) r0", "load_resource(0)_aoffimmi(1,1,0) r0, r1", "dcl_cb cb1[16]",
    "dcl_input_position v0", "dcl_input_interp(linear) v1", "dcl_output_position o0",
    "dcl_lds_size_per_thread 4", "dcl_struct_lds_id(1) 16, 64", "dcl_arena_uav_id(8)", "dcl_raw_uav_id(1)",
    "dcl_typeless_uav_id(1)_stride(16)_length(64)_access(read_only)", "dcl_typed_uav_id(1)_type(2d)_fmtx(float)",
    "dcl_struct_uav_id(1) 16", "dcl_lds_id(1) 256", "fence_threads_lds", "dcl_max_thread_per_group 256",
    "hs_cp_phase", "endphase", "dcl_ts_domain_tri", "dcl_ts_partition_integer",
    "dcl_ts_output_primitive_triangle_cw", "dcl_num_icp 3", "dcl_indexed_temp_array x0[4]", "loop_rep r0",
    "breakc_relop(ne) r0, r1", "continue", "ret_dyn", "discard_logicalz r0", "emit", "cut", "dcl_stream 0",
    "cut_stream 0", "mdef(1)_out(1)_in(1)", "mov_prec(x) r0, r1", "dcl_semaphore_id(1)_signed",
    "dcl_function_body 1", "fcall 1, 2", "kill r0", "dcl_function_table = {1, 2}", "bfi r0, r1, r2, r3",
    "dcl_vprim", "semaphore_signal_id(2)", "init_semaphore_id(1)_value(2)", "dcl_gws_thread_count 4",
    "texld_stage(0) r0, r1", "lod_stage(0) r0, r1", "dclpt_stage(0)",
    "dcl_max_tessfactor 3.0", "dcl_interface_ptr_id(0)_dynamic(0)[1][2] = {3, 4}",
    "sample_b_ext_resource(0)_sampler(0)_resourcetype(2d) r0, r1, r2, r3, r4",
};

// Instruction starts the reader finds, from word 2 to the `end` token.
std::vector<uint32_t> ReaderBoundaries(ReaderFixture& f, const std::vector<uint32_t>& words, int32_t* status) {
  // Declared outside the lambda, so the positions gathered so far remain available whatever status
  // RunArmed returns.
  std::vector<uint32_t> starts;
  *status = f.compiler->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.compiler);
    for (;;) {
      // The position is stored before decoding, so the token on which DecodeInstruction returns
      // false is also recorded. The last entry is therefore where the walk stopped, and each
      // earlier entry starts a decoded instruction.
      starts.push_back(reader.StreamPosition());
      uint32_t t = 0;
      if (!reader.DecodeInstruction(&t)) break;
    }
  });
  return starts;
}

// Two separate walks must agree on every instruction length. If the reader takes too few words,
// the prefix ends inside an instruction and comes out truncated. If it swallows two instructions
// as one, the shortened prefix is either whole or cut in the second one, so the start it reports
// is wrong.
TEST(IlTranslationTable, ReaderLengthsMatchTheDisassemblerWalk) {
  ReaderFixture f;
  for (const char* family : kFamilies) {
    SCOPED_TRACE(family);
    tamsel::test::Assembled a = tamsel::test::Assemble(std::string("il_ps_2_0\n") + family + "\nend\n");
    // A statement that fails to assemble is reported and skipped so the rest still run. The ASSERT
    // checks further down instead end the whole test at the first failure.
    if (a.result != 1) {
      ADD_FAILURE() << "not assembled: " << a.error;
      continue;
    }
    int32_t status = 0;
    const std::vector<uint32_t> starts = ReaderBoundaries(f, a.words, &status);
    ASSERT_EQ(status, 0);
    // At least one instruction must come before the `end` token. This also makes back() valid and
    // gives the loop below at least one pair of boundaries.
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts.back(), a.words.size() - 1);  // the `end` token
    // A stream cut at each boundary disassembles whole; one word shorter, it
    // is cut inside the instruction that starts at the previous boundary.
    for (size_t i = 1; i < starts.size(); ++i) {
      il::IlDisasmOutcome whole, cut;
      // A boundary is a word index, so it also serves as the prefix length. Suppose starts is {2,
      // 6}: the first 6 words must disassemble whole and stop at 6, although `end` is missing, and
      // the first 5 must be cut in the instruction at word 2.
      il::DisassembleIlText(std::span(a.words.data(), starts[i]), &whole);
      EXPECT_FALSE(whole.truncated) << "boundary " << starts[i];
      EXPECT_EQ(whole.stopWord, starts[i]);
      // A one-word instruction cannot be cut in the middle. With boundaries 2 and 3, the shorter
      // prefix would end exactly at boundary 2 and be whole, so there is no truncation to expect.
      if (starts[i] - starts[i - 1] < 2) continue;
      il::DisassembleIlText(std::span(a.words.data(), starts[i] - 1), &cut);
      EXPECT_TRUE(cut.truncated) << "boundary " << starts[i];
      EXPECT_EQ(cut.instructionWord, starts[i - 1]);
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
