// Round trip with the IL disassembler: text the disassembler prints, assembled
// again and printed again, is unchanged, over every instruction family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "analysis/il/il_tokens.h"
#include "ilasm/tests/assemble_helper.h"

namespace tamsel::test {
namespace {

// One statement per fixture, each inside a pixel shader ending in "end".
const char* const kFixtures[] = {
    "mov r0.xy, r1.yx",
    "mad_ieee r2, r0, r1, r3_abs",
    "ubit_insert r0, r1, r2, r3, r4",
    "iadd r4, r5, r6",
    "cmp_relop(ge)_cmpval(0.5) r0, r1, r2, r3",
    "ifc_relop(eq) r0, r1",
    "ifnz r0",
    "else",
    "endif",
    "whileloop",
    "break_logicalz r0",
    "endloop",
    "call 1",
    "callnz r0, 2",
    "func 1",
    "ret",
    "endfunc",
    "switch r0",
    "case 1",
    "default",
    "endswitch",
    "dcl_literal l0, 1, 2, 3, 4",
    "dcl_cb cb0[4]",
    "mov r0, cb0[2]",
    "mov r0, r[a0.x+2]",
    "mov_sat r0, r1",
    "rcp_zeroop(infinity) r0, r1",
    "dsx_fine r0, r1",
    "mmul_matrix(4x3) r0, r1, r2",
    "ffb_hi r0, r1",
    "sample_resource(0)_sampler(1) r0, r1",
    "sample_l_resource(2)_sampler(3) r0, r1, r2",
    "load_resource(0) r0, r1",
    "resinfo_resource(1) r0, r1",
    "lds_load_id(1) r0, r1",
    "lds_store_id(1) r0, r1",
    "uav_add_id(2) r0, r1",
    "uav_load_id(3) r0, r1",
    "uav_raw_load_id(3) r0, r1",
    "uav_store_id(1) r0, r1",
    "dcl_input_generic v0",
    "dcl_output_generic o0",
    "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)",
    "dcl_num_thread_per_group 64, 1, 1",
    "dcl_global_flags refactoringallowed",
    "nop",
    "; a comment",
    "hs_fork_phase 1",
    "emit_stream 0",
    "whileloop_unroll(4)",
    "mov_x2 r0, r1",
    "mov_rte r0, r1",
    "mov_fall r0, r1",
    "mov_d4_sat r0, r1",
    "mov r0.x01_, r1",
    "mov r0, r1.x01y",
    "mov r0, r1_abs",
    "mov r0, r1_bx2",
    "mov r0, r1_invert",
    "mov r0, r1_sign",
    "mov r0, r1_x2",
    "mov r0, r1_divcomp(y)",
    "mov r0, cb0[2]_clamp",
    "mov r0, r[a0.x+2]_clamp",
    "mov r0, cb0[al+1]",
    "mov r0, x0[r2.y+1]",
    "mov x0[3], r1",
    "mov r[a0.x+1], r1",
    "mov r0, r[r1.y+2]",
    "mov r0, vicp[r1.x+0][2]",
    "mov r0, vicp[2][r3.z+1]",
    "mov r0, c[4][2]",
    "mov r0, vface",
    "mov r0, v0",
    "mov oDepth, r0",
    "def c0, 1.0, 2.0, 3.0, 4.0",
    "defb b0, 1",
    "dadd r0, r1, r2",
    "dmad r0, r1, r2, r3",
    "dmov r0, r1",
    "ftoi r0, r1",
    "itof r0, r1",
    "imad r0, r1, r2, r3",
    "ishl r0, r1, r2",
    "udiv r0, r1, r2",
    "i64add r0, r1, r2",
    "dp3_ieee r0, r1, r2",
    "sincos r0, r1",
    "nrm_nrm4 r0, r1",
    "nrm_nrm3 r0, r1",
    "log_zeroop(fltmax) r0, r1",
    "lds_read_add_id(1) r0, r1, r2",
    "lds_read_cmp_xchg_id(1) r0, r1, r2, r3",
    "gds_add_id(0) r0, r1",
    "gds_load_id(0) r0, r1",
    "uav_add_ext_id(1) r0, r1, r2",
    "uav_read_add_id(2) r0, r1, r2",
    "uav_read_cmp_xchg_ext_id(1) r0, r1, r2, r3, r4",
    "uav_cmp_ext_id(1) r0, r1, r2, r3",
    "uav_arena_load_id(1) r0, r1",
    "uav_byte_load_id(1) r0, r1",
    "uav_raw_store_id(1) r0, r1, r2",
    "uav_struct_load_id(1) r0, r1",
    "srv_raw_load_id(1) r0, r1",
    "append_buf_alloc_id(0) r0",
    "sample_c_resource(0)_sampler(0) r0, r1, r2",
    "sample_g_resource(0)_sampler(0) r0, r1, r2, r3",
    "fetch4_resource(0)_sampler(0)_compselect(y) r0, r1",
    "sample_resource(0)_sampler(0)_coordtype(unnormalized) r0, r1",
    "sample_resource(0)_sampler(0)_aoffimmi(1, 2, 0) r0, r1",
    "sample_l_resource(0)_sampler(0) r0, r1, r2",
    "bufinfo_resource(0) r0",
    "sampleinfo_resource(0) r0",
    "load_resource(0)_aoffimmi(1,1,0) r0, r1",
    "dcl_literal l1, 0x3f800000, 0x40000000, 0x40400000, 0x40800000",
    "dcl_cb cb1[16]",
    "dcl_input_position v0",
    "dcl_input_interp(linear) v1",
    "dcl_output_position o0",
    "dcl_resource_id(1)_type(2darray)_fmtx(sint)_fmty(sint)_fmtz(sint)_fmtw(sint)",
    "dcl_num_thread_per_group 8, 8, 1",
    "dcl_lds_size_per_thread 4",
    "dcl_struct_lds_id(1) 16, 64",
    "dcl_arena_uav_id(8)",
    "dcl_raw_uav_id(1)",
    "dcl_typeless_uav_id(1)_stride(16)_length(64)_access(read_only)",
    "dcl_typed_uav_id(1)_type(2d)_fmtx(float)",
    "dcl_struct_uav_id(1) 16",
    "dcl_lds_id(1) 256",
    "fence_threads_lds",
    "dcl_max_thread_per_group 256",
    "hs_cp_phase",
    "endphase",
    "dcl_ts_domain_tri",
    "dcl_ts_partition_integer",
    "dcl_ts_output_primitive_triangle_cw",
    "dcl_num_icp 3",
    "dcl_indexed_temp_array x0[4]",
    "loop_rep r0",
    "breakc_relop(ne) r0, r1",
    "continue",
    "ret_dyn",
    "discard_logicalz r0",
    "emit",
    "cut",
    "dcl_stream 0",
    "cut_stream 0",
    "mdef(1)_out(1)_in(1)",
    "mcall(1) (r0), (r1)",
    "mov_prec(x) r0, r1",
    "dcl_global_flags refactoringallowed|enabledoubleops",
    "dcl_semaphore_id(1)_signed",
    "dcl_function_body 1",
    "fcall 1, 2",
    "kill r0",
    "dcl_function_table = {1, 2}",
    "bfi r0, r1, r2, r3",
    "dcl_vprim",
    "semaphore_signal_id(2)",
    // negate is printed with x y z w and read with either spelling.
    "mov r0, r1_neg(r)",
    "mov r0, r1.wzyx_neg(yw)",
};

// Forms one side prints and the other cannot read, with the reason:
const char* const kOneWay[] = {
    // the semaphore wait opcode has no printed name ("op_semaphore_wait").
    "semaphore_wait_id(1)",
    // the value of init_semaphore and the count of dcl_gws_thread_count are
    // printed with an "i" suffix that the scanner does not read.
    "init_semaphore_id(1)_value(2)",
    "dcl_gws_thread_count 4",
};

// Expects the words without the 8-byte image header, which is how Assembled holds them. A
// disassembly error is recorded but does not stop the test, so the text still comes back and the
// caller's own comparison shows what was lost.
std::string Disassemble(const std::vector<uint32_t>& words) {
  orv::il::IlDisasmOutcome outcome;
  std::string text = orv::il::DisassembleIlText(words, &outcome);
  EXPECT_EQ(outcome.errorCount, 0u);
  return text;
}

// Each fixture goes from text to tokens, to printed text, to tokens and to text again. The fixture
// itself is not compared with the printed text, since one meaning can have several spellings:
// "_neg(r)" is printed with x. What must hold is that the first printing already has its final
// form.
TEST(RoundTrip, DisassemblerTextIsAFixedPoint) {
  for (const char* fixture : kFixtures) {
    // Adds the fixture to every failure message in this pass, since the checks are the same for
    // all of them.
    SCOPED_TRACE(fixture);
    Assembled first = Assemble(std::string("il_ps_2_0\n") + fixture + "\nend\n");
    // A failed ASSERT leaves the whole test, so fixtures after a broken one are not run.
    ASSERT_EQ(first.result, 1) << first.error;
    std::string printed = Disassemble(first.words);
    // The printed text is a complete program with its own header line and end, so nothing is
    // wrapped around it.
    Assembled second = Assemble(printed);
    ASSERT_EQ(second.result, 1) << second.error << printed;
    // Tokens are compared before text: a detail that the printer leaves out or the assembler
    // misreads shows up here, even where the two printings would look alike.
    EXPECT_EQ(second.words, first.words) << printed;
    EXPECT_EQ(Disassemble(second.words), printed);
  }
}

// Source modifier words as a translator writes them: the printed text reads
// back to the same tokens whether or not the opcode takes "_clamp" as a control.
// Tokens written by a translator read back from their printed text unchanged.
void ExpectTokensReadBack(const char* what, const std::vector<uint32_t>& body) {
  SCOPED_TRACE(what);
  // Starts with the same two words that Assemble returns ahead of the first instruction, so the
  // vectors can be compared whole at the end.
  std::vector<uint32_t> words{0, 0x00010200};  // il_ps_2_0
  words.insert(words.end(), body.begin(), body.end());
  // The body must not bring its own end token, as it is added here.
  words.push_back(40);  // end
  const std::string printed = Disassemble(words);
  Assembled back = Assemble(printed);
  // This ASSERT returns from the helper only; the caller's loop goes on with its next case.
  ASSERT_EQ(back.result, 1) << back.error << printed;
  EXPECT_EQ(back.words, words) << printed;
}

// Starts from tokens instead of text, so the operand words are exactly the ones listed and do not
// depend on what the assembler would write for some spelling.
TEST(RoundTrip, SourceModifierTokensReadBack) {
  using orv::il::IlOperandToken;
  // Bit 22 says that a modifier word follows the operand, so every src(...) in the cases has a
  // mod(...) right after it. An operand without the bit must have none, or the reader would take
  // that word for the next operand.
  auto src = [](uint32_t type, uint32_t number) { return IlOperandToken(type, number) | 1u << 22; };
  // Takes the four component selections, then the flags that the cases vary. Only the first of the
  // four negate flags can be set; the other three are passed as 0.
  auto mod = [](uint32_t x, uint32_t y, uint32_t z, uint32_t w, uint32_t negX, uint32_t abs,
                uint32_t x2, uint32_t clamp) {
    uint32_t word = 0;
    orv::il::IlMakeSrcModifier(&word, x, y, z, w, negX, 0, 0, 0, abs, x2, clamp);
    return word;
  };
  constexpr uint32_t kTemp = 4, kLiteral = 32, kMov = 71, kAdd = 3, kSample = 136, kSampleCL = 292;
  const uint32_t r0 = IlOperandToken(kTemp, 0);
  // Every case sets clamp, the last argument of mod, on one source. The cases vary what stands
  // around it: another source after it, the clamp control on the opcode, nothing else, or a full
  // set of modifiers. In the last one, mod(1, 0, 3, 2, 1, 1, 1, 1) swaps x with y and z with w,
  // and sets negate on x, abs, x2 and clamp together.
  const struct {
    const char* what;
    std::vector<uint32_t> body;
  } cases[] = {
      {"sampling source, opcode without the clamp control",
       {kSampleCL | 4u << 16 | 4u << 24, IlOperandToken(kTemp, 23), src(kTemp, 21), mod(0, 1, 2, 2, 0, 0, 0, 0),
        src(kTemp, 21), mod(2, 2, 2, 2, 0, 0, 0, 1), src(kLiteral, 13), mod(0, 0, 0, 0, 0, 0, 0, 0)}},
      {"sampling source next to the clamp control",
       {kSample | 1u << 31, 0x40, r0, src(kTemp, 1), mod(0, 1, 2, 3, 0, 0, 0, 1)}},
      {"ALU source, clamp alone", {kMov, r0, src(kTemp, 1), mod(0, 1, 2, 3, 0, 0, 0, 1)}},
      {"ALU source, clamp after the other modifiers",
       {kAdd, r0, src(kTemp, 1), mod(1, 0, 3, 2, 1, 1, 1, 1), IlOperandToken(kTemp, 2)}},
  };
  // The case name goes in as the trace text, which tells the cases apart in a failure.
  for (const auto& c : cases) ExpectTokensReadBack(c.what, c.body);
}

// Control-point inputs indexed by a register, as a control stage reads
// input[invocation] with an offset word.
TEST(RoundTrip, AddressIndexedInputTokensReadBack) {
  using orv::il::IlOperandToken;
  constexpr uint32_t kTemp = 4, kVicp = 48, kMov = 71;
  // These bits announce what follows an operand token: its modifier word, a register that supplies
  // the index, a second index, and a constant offset.
  constexpr uint32_t kModifier = 1u << 22, kByAddress = 1u << 24, kDimension = 1u << 25,
                     kImmediate = 1u << 26;
  const uint32_t r0 = IlOperandToken(kTemp, 0);
  // Sets the modifier bit, so the word after an address register has to be its component
  // selection.
  auto address = [](uint32_t temp) { return IlOperandToken(kTemp, temp) | kModifier; };
  // The words follow in a fixed order: address register, its component selection, offset, then the
  // inner index. The first case reads as vicp[r1.y+2][3], where 0x1111 picks component 1 in all
  // four places. The second reads as vicp[2][r3.z+1]: the outer token carries the constant 2, and
  // the address bits move to the inner token.
  const struct {
    const char* what;
    std::vector<uint32_t> body;
  } cases[] = {
      {"register outer index with an offset",
       {kMov, r0, IlOperandToken(kVicp, 0) | kByAddress | kDimension | kImmediate, address(1), 0x1111, 2,
        IlOperandToken(kVicp, 3)}},
      {"constant outer index, register inner index with an offset",
       {kMov, r0, IlOperandToken(kVicp, 2) | kDimension, IlOperandToken(kVicp, 0) | kByAddress | kImmediate,
        address(3), 0x2222, 1}},
  };
  for (const auto& c : cases) ExpectTokensReadBack(c.what, c.body);
}

// Keeps the list of exceptions honest. If the printer or the scanner changes so that one of these
// forms reads back, this test fails and the form belongs in kFixtures.
TEST(RoundTrip, OneWayFormsAreNotReadBack) {
  for (const char* fixture : kOneWay) {
    SCOPED_TRACE(fixture);
    Assembled first = Assemble(std::string("il_ps_2_0\n") + fixture + "\nend\n");
    // The first assembly has to succeed, otherwise the failure expected below would say nothing
    // about the printed text.
    ASSERT_EQ(first.result, 1) << first.error;
    // Printing must still finish without errors, as Disassemble checks; only reading the text
    // again fails.
    EXPECT_EQ(Assemble(Disassemble(first.words)).result, 0);
  }
}

}  // namespace
}  // namespace tamsel::test
