#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/core/simplify/tests/rule_test_fixture.h"

namespace orv::sc {
namespace {

using rules_test::Evaluator;
using rules_test::ExpectReads;
using rules_test::LiteralAt;
using rules_test::RuleFixture;

constexpr uint32_t kWriteXOnly = 0x01010100;

uint32_t Draw(std::mt19937& random) { return static_cast<uint32_t>(random()); }

// ---------------------------------------------------------------- subtraction chains

TEST(SubIntRewrite, SubtractionChainsFoldTheirConstants) {
  // ((x - 1) - 2) - y: the two constants become one.
  RuleFixture f;
  f.Option(32);
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* s1 = f.Emit(op::kSubInt, {x, f.Const(1)});
  IRInst* s2 = f.Emit(op::kSubInt, {s1, f.Const(2)});
  IRInst* top = f.Emit(op::kSubInt, {s2, y});
  for (IRInst* s : {s1, s2, top}) s->SetOperandSwizzle(0, kWriteXOnly);
  std::mt19937 random(5);
  Evaluator e{f.c, {{x, {Draw(random), 0, 0, 0}}, {y, {Draw(random), 0, 0, 0}}}};
  const uint32_t before = e(top, 0);
  f.Rewrite(top);
  EXPECT_EQ(e(top, 0), before);
  // One subtraction of a constant is left below the top.
  int constants = 0;
  for (const IRInst* s = top; s && s->Opcode() == op::kSubInt; s = s->GetSourceInst(1)) {
    uint32_t v = 0;
    if (SourceConstAt(s, 2, 0, &v)) {
      ++constants;
      EXPECT_EQ(v, 3u);
    }
  }
  EXPECT_EQ(constants, 1);
}

TEST(SubIntRewrite, ASubtractionReachedFromAnAddIsLeftToTheAdd) {
  RuleFixture f;
  f.Option(32);
  IRInst* s1 = f.Emit(op::kSubInt, {f.Value(), f.Const(1)});
  IRInst* s2 = f.Emit(op::kSubInt, {s1, f.Const(2)});
  IRInst* add = f.Emit(op::kAddInt, {s2, f.Value()});
  for (IRInst* s : {s1, s2, add}) s->SetOperandSwizzle(0, kWriteXOnly);
  const auto before = f.Snapshot();
  EXPECT_EQ(f.Rewrite(s2, add, 1), 0u);
  EXPECT_TRUE(before == f.Snapshot());
  // With the option off the subtraction stays too.
  f.Option(32, false);
  EXPECT_EQ(f.Rewrite(s2), 0u);
  EXPECT_TRUE(before == f.Snapshot());
}

// ---------------------------------------------------------------- the shift fold through the opcode

TEST(LshlIntFold, TheKnownValueFoldOfLeftShiftsIsTheSharedBaseRule) {
  // (B + x * 3) << 2, B << 2 and (B + y) << 2: one shift of B serves all three.
  RuleFixture f;
  IRInst* b = f.Value();
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* v = f.Emit(240, {x, f.Const(3)});
  IRInst* a = f.Emit(op::kAddInt, {b, v});
  IRInst* i = f.Emit(op::kLshlInt, {a, f.Const(2)});
  IRInst* t = f.Emit(op::kLshlInt, {b, f.Const(2)});
  IRInst* d = f.Emit(op::kAddInt, {b, y});
  IRInst* s = f.Emit(op::kLshlInt, {d, f.Const(2)});
  for (IRInst* inst : {v, a, i, t, d, s}) inst->SetOperandSwizzle(0, kWriteXOnly);
  std::mt19937 random(9);
  Evaluator e{f.c, {}};
  for (IRInst* leaf : {b, x, y}) e.leaves[leaf] = {Draw(random), Draw(random), Draw(random), Draw(random)};
  const std::vector<uint32_t> before{e(i, 0), e(t, 0), e(s, 0)};
  EXPECT_TRUE(i->info->FoldWithKnown(i, f.c));
  EXPECT_EQ((std::vector<uint32_t>{e(i, 0), e(t, 0), e(s, 0)}), before);
  EXPECT_EQ(i->Opcode(), op::kAddInt);
  EXPECT_EQ(t->Opcode(), op::kMovFloat);
  EXPECT_EQ(LiteralAt(v, 2, 0), 12u);
}

}  // namespace
}  // namespace orv::sc
