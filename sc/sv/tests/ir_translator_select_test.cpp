// Float compare-selects and IrMerge through the translator.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::select_test {
namespace {

using translator_testing::Program;
using translator_testing::RandomFloats;

// Builds small IR graphs by hand, runs them through the translator and checks the SC instructions
// that come out for float compare-selects and merges. A test links entry, body and exit, sets the
// insert point, adds its instructions and places results in registers, all before Run translates
// the graph. All, Count and BoundOperand then look into the translated program, where Problem is
// expected to report nothing.
constexpr uint32_t kIrR = 0;
constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kReadX = 0x04040400;
constexpr uint32_t kOne = 0x3f800000;

TEST(IRTranslatorSelect, FloatCompareSelectsAgreeWithTheIR) {
  struct Case {
    uint32_t opcode;
    SCCondition condition;
    // True for the three-source forms, whose compare is against zero; the IrSet forms compare two
    // sources with each other.
    bool againstZero;
  };
  const Case cases[] = {
      {IrOp::IrCndEFloat, SCCondition::Eq, true},   {IrOp::IrCndGEFloat, SCCondition::Ge, true},
      {IrOp::IrCndGTFloat, SCCondition::Gt, true},  {IrOp::IrSetEFloat, SCCondition::Eq, false},
      {IrOp::IrSetGTFloat, SCCondition::Gt, false}, {IrOp::IrSetGEFloat, SCCondition::Ge, false},
      {IrOp::IrSetNEFloat, SCCondition::Lg, false},
  };
  for (const Case& c : cases) {
    Program p;
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    // Created for every case, though the two-source forms leave it unread, so that Differ below
    // can take three input vectors each time.
    IRInst* d = p.Input();
    IRInst* select = c.againstZero ? p.Op(c.opcode, {a, b, d}) : p.Op(c.opcode, {a, b});
    // A negated source reaches the select or the compare with its modifier.
    p.build.SetModifiers(select, 2, true, false);
    ASSERT_EQ(p.Run(), 0) << c.opcode << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    const std::vector<SCInst*> compares = p.All(SCOpcode::v_cmp_f32);
    ASSERT_EQ(compares.size(), 1u);
    // The negated source must not alter the condition: the modifier belongs on an operand, and the
    // compare keeps the one listed in the table.
    EXPECT_EQ(compares[0]->GetCondition(), static_cast<int32_t>(c.condition)) << c.opcode;
    EXPECT_EQ(compares[0]->GetSrcOperand(1)->kind == SCOperandKind::Immediate, c.againstZero);
    // Seeding with the opcode gives each case its own floats and makes a failure repeat on the
    // next run.
    std::mt19937 random(c.opcode);
    EXPECT_EQ(p.Differ({RandomFloats(random), RandomFloats(random), RandomFloats(random)}), "") << c.opcode;
  }
}

TEST(IRTranslatorSelect, EveryWrittenChannelGetsItsOwnSelect) {
  Program p;
  Block* body = p.Plain();
  AddEdge(p.entry, body);
  AddEdge(body, p.exit);
  p.build.SetInsertPoint(body);
  // The two channels hold different values, 1.0 and 0, so they are separate comparisons.
  IRInst* k = p.Literal({kOne, 0});
  IRInst* a = p.Op(IrOp::IrAddFloat, {k, k}, kWriteXY, 0x04040100);
  p.Op(IrOp::IrSetGEFloat, {a, k}, kWriteXY, 0x04040100);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  // Two written channels need two compares and two selects; one compare shared by both channels
  // would count 1 here.
  EXPECT_EQ(p.Count(SCOpcode::v_cmp_f32), 2);
  EXPECT_EQ(p.Count(SCOpcode::v_cndmask_b32), 2);
}

TEST(IRTranslatorMerge, SourcesLandAtTheirRegistersSlots) {
  // Registers 10 and 12: slots 0-3, then 8-11, the gap repeating register 10.
  Program p;
  Block* body = p.Plain();
  AddEdge(p.entry, body);
  AddEdge(body, p.exit);
  p.build.SetInsertPoint(body);
  IRInst* k = p.Literal({kOne, 0x40000000, 0x40400000, 0x40800000});
  IRInst* a = p.Op(IrOp::IrAddFloat, {k, k}, 0, 0x03020100);
  IRInst* b = p.Op(IrOp::IrMulFloat, {k, k}, 0, 0x03020100);
  // The slots follow from these registers: the lowest is the base, so register 12 starts at slot
  // (12 - 10) * 4 = 8.
  p.build.SetResultLocation(a, 10, kIrR);
  p.build.SetResultLocation(b, 12, kIrR);
  IRInst* merge = p.Appended(IrOp::IrMerge, {a, b}, 0x03020100, 0);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> merges = p.All(SCOpcode::merge);
  ASSERT_EQ(merges.size(), 1u);
  SCInst* m = merges[0];
  // Registers 10 to 12 span three registers of four channels, so 12 sources, although only two
  // values are merged.
  ASSERT_EQ(m->SrcCount(), 12u);
  // 12 slots of 4 bytes each.
  EXPECT_EQ(m->GetDstOperand(0)->size, 48);
  EXPECT_EQ(p.translator.BoundOperand(merge, 0), m->GetDstOperand(0));
  for (uint32_t s = 0; s < 12; ++s) {
    // Slots 4-7 stand for the unused register 11 and repeat a: slot 5 expects channel 1 of a, slot
    // 9 channel 1 of b.
    const IRInst* from = s < 8 ? a : b;
    EXPECT_EQ(m->GetSrcOperand(s), p.translator.BoundOperand(from, s % 4)) << s;
  }
}

TEST(IRTranslatorMerge, RegistersOutOfOrderOrFarFail13) {
  struct Case {
    int32_t first;
    int32_t second;
  };
  // Lower, repeated, and 64 registers away.
  const Case cases[] = {{12, 10}, {10, 10}, {10, 74}};
  for (const Case& c : cases) {
    Program p;
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* k = p.Literal({kOne});
    IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
    IRInst* b = p.Op(IrOp::IrMulFloat, {k, k});
    p.build.SetResultLocation(a, c.first, kIrR);
    p.build.SetResultLocation(b, c.second, kIrR);
    p.Appended(IrOp::IrMerge, {a, b}, kReadX, 0);
    EXPECT_EQ(p.Run(), kStatusInternal) << c.first << " " << c.second;
    // The failure value names the opcode that was refused, which shows that the merge and not the
    // add or multiply ended the compile.
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrMerge));
  }
  {
    // 63 registers away is still within reach.
    Program p;
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* k = p.Literal({kOne});
    IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
    IRInst* b = p.Op(IrOp::IrMulFloat, {k, k});
    p.build.SetResultLocation(a, 10, kIrR);
    p.build.SetResultLocation(b, 73, kIrR);
    p.Appended(IrOp::IrMerge, {a, b}, kReadX, 0);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    // Registers 10 to 73 are 64 registers, so 256 slots, even though each source reads a single
    // channel; register 74 would need 260.
    EXPECT_EQ(p.All(SCOpcode::merge)[0]->SrcCount(), 64u * 4u);
  }
}

// In a geometry shader the sources are packed in the order they are given. Registers 30 and 3
// descend, which the register-based layout refuses, yet here they simply become slots 0 and 1.
TEST(IRTranslatorMerge, AGeometryShaderTakesOneChannelPerSource) {
  Program p(2);
  Block* body = p.Plain();
  AddEdge(p.entry, body);
  AddEdge(body, p.exit);
  p.build.SetInsertPoint(body);
  IRInst* k = p.Literal({kOne});
  IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
  IRInst* b = p.Op(IrOp::IrMulFloat, {k, k});
  p.build.SetResultLocation(a, 30, kIrR);
  p.build.SetResultLocation(b, 3, kIrR);
  p.Appended(IrOp::IrMerge, {a, b}, kReadX, 0);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  SCInst* m = p.All(SCOpcode::merge)[0];
  ASSERT_EQ(m->SrcCount(), 2u);
  // Two slots of 4 bytes, with no room for the registers between 3 and 30.
  EXPECT_EQ(m->GetDstOperand(0)->size, 8);
  EXPECT_EQ(m->GetSrcOperand(0), p.translator.BoundOperand(a, 0));
  EXPECT_EQ(m->GetSrcOperand(1), p.translator.BoundOperand(b, 0));
}

TEST(IRTranslatorMerge, AGeometryMergePastTheSlotsFails13) {
  // The last count that fits and the first that does not.
  for (const uint32_t count : {256u, 257u}) {
    Program p(2);
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* k = p.Literal({kOne});
    IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
    IRInst* merge = p.Appended(IrOp::IrMerge, {}, kReadX, 0);
    // The merge starts without sources and takes the same value count times, so repeated sources
    // are accepted and only their number matters.
    for (uint32_t i = 0; i < count; ++i) p.build.AppendSource(merge, a, kReadX);
    if (count == 256) {
      ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
      // 256 slots of 4 bytes, the largest merge accepted here.
      EXPECT_EQ(p.All(SCOpcode::merge)[0]->GetDstOperand(0)->size, 1024);
    } else {
      EXPECT_EQ(p.Run(), kStatusInternal);
      EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrMerge));
    }
  }
}

}  // namespace
}  // namespace orv::sc::select_test
