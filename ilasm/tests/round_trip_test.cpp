// Round trip with the IL disassembler: text the disassembler prints, assembled
// again and printed again, is unchanged, over every instruction family.
#include <gtest/gtest.h>

#include <string>

#include "analysis/il/il_disassembler.h"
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
    "whileloop_unroll(4)"};

// Forms one side prints and the other cannot read:
// - negate: the disassembler prints "_neg(x)" with x y z w, the assembler reads
//   "_neg(" with the letters r g b a only.
const char* const kOneWay[] = {
    "mov r0, r1_neg(r)",
};

std::string Disassemble(const std::vector<uint32_t>& words) {
  orv::il::IlDisasmOutcome outcome;
  std::string text = orv::il::DisassembleIlText(words, &outcome);
  EXPECT_EQ(outcome.errorCount, 0u);
  return text;
}

TEST(RoundTrip, DisassemblerTextIsAFixedPoint) {
  for (const char* fixture : kFixtures) {
    SCOPED_TRACE(fixture);
    Assembled first = Assemble(std::string("il_ps_2_0\n") + fixture + "\nend\n");
    ASSERT_EQ(first.result, 1) << first.error;
    std::string printed = Disassemble(first.words);
    Assembled second = Assemble(printed);
    ASSERT_EQ(second.result, 1) << second.error << printed;
    EXPECT_EQ(second.words, first.words) << printed;
    EXPECT_EQ(Disassemble(second.words), printed);
  }
}

TEST(RoundTrip, OneWayFormsAreNotReadBack) {
  for (const char* fixture : kOneWay) {
    SCOPED_TRACE(fixture);
    Assembled first = Assemble(std::string("il_ps_2_0\n") + fixture + "\nend\n");
    ASSERT_EQ(first.result, 1) << first.error;
    EXPECT_EQ(Assemble(Disassemble(first.words)).result, 0);
  }
}

}  // namespace
}  // namespace tamsel::test
