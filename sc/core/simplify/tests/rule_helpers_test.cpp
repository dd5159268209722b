// The helpers rules share and the per-opcode hook table.

#include <gtest/gtest.h>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::F;
using rewrite_test::Fixture;
using rewrite_test::kNaN;

// ---------------------------------------------------------------- helpers of the hook contract

TEST(RuleHelpers, PlainCopiesHaveNoModifiersShiftsOrSpecialRegisters) {
  // Each change gets both the move and its source, since a copy can be spoiled on either side: the
  // SBI case alters the definition being read and leaves the move untouched.
  struct Case {
    const char* what;
    void (*change)(IRInst* mv, IRInst* src);
    bool plain;
  };
  const Case cases[] = {
      {"plain move", [](IRInst*, IRInst*) {}, true},
      {"negated source", [](IRInst* mv, IRInst*) { mv->SetOperandNeg(1, true); }, false},
      {"absolute source", [](IRInst* mv, IRInst*) { mv->SetOperandAbs(1, true); }, false},
      {"clamp", [](IRInst* mv, IRInst*) { mv->clamp = 1; }, false},
      {"output shift", [](IRInst* mv, IRInst*) { mv->outputShift = -1; }, false},
      {"flag bit 1", [](IRInst* mv, IRInst*) { mv->SetFlag(1); }, false},
      {"flag bit 8", [](IRInst* mv, IRInst*) { mv->SetFlag(8); }, false},
      {"SR result", [](IRInst* mv, IRInst*) { mv->ops[0].kind = 82; }, false},
      {"SBI source", [](IRInst*, IRInst* src) { src->ops[0].kind = 95; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new fixture for each case keeps one case's modifier or kind from reaching the next.
    Fixture f;
    IRInst* src = f.Value();
    IRInst* mv = f.Op(IrOp::IrMovFloat, {src});
    k.change(mv, src);
    EXPECT_EQ(IsPlainCopy(mv), k.plain);
  }
  Fixture f;
  IRInst* x = f.Value();
  EXPECT_FALSE(IsPlainCopy(f.Op(IrOp::IrAddFloat, {x, x})));
  EXPECT_FALSE(IsPlainCopy(nullptr));
}

TEST(RuleHelpers, ByteArrayAtGrowsAndZeroesButNeverShrinks) {
  Fixture f;
  // The array draws its storage from arenas[2], so that arena is set up before Init takes it.
  f.c->EnsureArena(2);
  ArenaByteArray bytes;
  ArenaByteArrayInit(&bytes, f.c->arenas[2], 4);
  bytes.data[2] = 0xaa;  // stale content beyond the size
  *ByteArrayAt(&bytes, 0) = 7;
  EXPECT_EQ(bytes.size, 1u);
  // Asking for index 2 grows the size from 1 to 3 and must clear the new slots, which wipes the
  // 0xaa planted behind the array's back.
  EXPECT_EQ(*ByteArrayAt(&bytes, 2), 0);
  EXPECT_EQ(bytes.size, 3u);
  *ByteArrayAt(&bytes, 2) = 9;
  // Index 1 is already inside the size of 3, so the call only looks up and the size stays.
  ByteArrayAt(&bytes, 1);
  EXPECT_EQ(bytes.size, 3u);
  // Index 9 lies past the initial room for 4, so the storage itself must grow to at least 10 bytes
  // while the 7 and the 9 written earlier survive.
  EXPECT_EQ(*ByteArrayAt(&bytes, 9), 0);
  EXPECT_GE(bytes.capacity, 10u);
  EXPECT_EQ(bytes.size, 10u);
  EXPECT_EQ(bytes.data[0], 7);
  EXPECT_EQ(bytes.data[2], 9);
}

TEST(RuleHelpers, ConditionsCompareAsFloatsSignedOrUnsigned) {
  struct Case {
    uint32_t code, a, b;
    bool expect;
  };
  // The same bits tell the readings apart: 0.0 and -0.0 are equal under code 0 but differ under
  // code 8, and 0xffffffff is -1 when signed but the largest value when unsigned. Codes 18 and
  // 0xffffffff answer false even for equal operands.
  const Case cases[] = {
      {0, F(0.0f), F(-0.0f), true},   {1, kNaN, kNaN, true},         {0, kNaN, kNaN, false},
      {2, F(2.0f), F(1.0f), true},    {3, kNaN, F(1.0f), false},     {4, F(-1.0f), F(1.0f), true},
      {5, F(1.0f), F(1.0f), true},    {6, 1, 1, false},              {7, 1, 1, false},
      {8, F(0.0f), F(-0.0f), false},  {9, 1, 2, true},               {10, 0xffffffffu, 1, false},
      {11, 5, 5, true},               {12, 0xffffffffu, 1, true},    {13, 0x80000000u, 0x7fffffffu, true},
      {14, 0xffffffffu, 1, true},     {15, 1, 1, true},              {16, 0xffffffffu, 1, false},
      {17, 0, 0, true},               {18, 0, 0, false},             {0xffffffffu, 0, 0, false},
  };
  for (const Case& k : cases) EXPECT_EQ(EvaluateCondition(k.code, k.a, k.b), k.expect) << "code " << k.code;
}

// ---------------------------------------------------------------- hook table

TEST(RewriteHooks, OpcodesWithoutRulesAnswerTheDefault) {
  // The default is not one number for the whole table: IrMul and IrCndGT answer 4, IrXorInt
  // answers 0.
  Fixture f;
  IRInst* x = f.Value();
  EXPECT_EQ(f.Rewrite(f.Op(IrOp::IrMul, {x, x})), 4u);
  EXPECT_EQ(f.Rewrite(f.Op(IrOp::IrCndGT, {x, x, x})), 4u);
  EXPECT_EQ(f.Rewrite(f.Op(IrOp::IrXorInt, {x, x})), 0u);
  EXPECT_FALSE(x->info->RewriteExtra(x, f.c));
}

}  // namespace
}  // namespace orv::sc
