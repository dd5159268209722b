#include "sc/core/simplify/shift_distribution.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rule_test_fixture.h"

namespace orv::sc {
namespace {

using rules_test::Draw;
using rules_test::Evaluator;
using rules_test::ExpectReads;
using rules_test::kReadX;
using rules_test::kWriteXOnly;
using rules_test::LiteralAt;
using rules_test::RuleFixture;

// How the shifted sum's index is scaled.
struct IndexForm {
  uint32_t opcode;   // a multiply, a left shift, or 0 for a plain value
  uint32_t factor;   // the constant
  bool constFirst;   // the constant is operand 1
};

// A base B read by four instructions in one block, each through .x:
//   i = (B + v) << k     the instruction the fold runs on
//   t = B << k           a shift of B itself
//   s = (B + y) << k     a sum whose only user shifts it
//   u = B + 1            an unrelated reader
struct SharedBase {
  RuleFixture& f;
  IRInst* b;
  IRInst* x;
  IRInst* z;
  IRInst* v;
  IRInst* a;
  IRInst* i;
  IRInst* t;
  IRInst* y;
  IRInst* d;
  IRInst* s;
  IRInst* u;
  std::vector<IRInst*> outputs;

  IRInst* Scaled(IRInst* value, IndexForm form) {
    if (!form.opcode) return value;
    IRInst* k = f.Const(form.factor);
    IRInst* m = form.constFirst ? f.Emit(form.opcode, {k, value}) : f.Emit(form.opcode, {value, k});
    m->SetOperandSwizzle(0, kWriteXOnly);
    return m;
  }
  IRInst* ShiftOf(IRInst* value, uint32_t k) {
    IRInst* sh = f.Emit(IrOp::IrLshlInt, {value, f.Const(k)});
    sh->SetOperandSwizzle(0, kWriteXOnly);
    return sh;
  }
  IRInst* Sum(IRInst* p, IRInst* q) {
    IRInst* sum = f.Emit(IrOp::IrAddInt, {p, q});
    sum->SetOperandSwizzle(0, kWriteXOnly);
    return sum;
  }

  // With baseSecond the sums read B as their second operand.
  SharedBase(RuleFixture& fixture, IndexForm vForm, IndexForm yForm, uint32_t k = 2, bool baseSecond = false)
      : f(fixture) {
    b = f.Value();
    x = f.Value();
    z = f.Value();
    f.body->Append(b);
    v = Scaled(x, vForm);
    a = baseSecond ? Sum(v, b) : Sum(b, v);
    i = ShiftOf(a, k);
    t = ShiftOf(b, k);
    y = Scaled(z, yForm);
    d = baseSecond ? Sum(y, b) : Sum(b, y);
    s = ShiftOf(d, k);
    u = Sum(b, f.Const(1));
    for (IRInst* inst : {a, i, t, d, s, u}) {
      for (uint32_t op = 1; op <= 2; ++op) inst->SetOperandSwizzle(op, kReadX);
    }
    outputs = {i, t, s, u};
  }

  // The outputs for random leaf values, as the instructions now compute them.
  std::vector<uint32_t> Results(uint32_t seed) const {
    std::mt19937 random(seed);
    Evaluator e{f.c, {}};
    for (IRInst* leaf : {b, x, z}) e.leaves[leaf] = {Draw(random), Draw(random), Draw(random), Draw(random)};
    std::vector<uint32_t> r;
    for (IRInst* out : outputs) r.push_back(e(out, 0));
    return r;
  }
};

TEST(ShiftDistribution, SumsOfASharedBaseShareOneShiftOfIt) {
  struct Case {
    const char* name;
    IndexForm v, y;
    uint32_t k;
    // The index's constant after the fold; 0 when a new shift of the index
    // is made instead.
    uint32_t vAbsorbed, yAbsorbed;
    bool baseSecond = false;
  };
  const Case cases[] = {
      {"multiply and shift", {IrOp::IrMulLowInt, 3, false}, {IrOp::IrLshlInt, 5, false}, 2, 12, 7},
      {"constant first", {IrOp::IrMulLowUInt, 3, true}, {IrOp::IrMulLowInt, 0x40000001u, true}, 2, 12, 4},
      {"plain index", {IrOp::IrLshlInt, 1, false}, {0, 0, false}, 3, 4, 0},
      // A shift past bit 31 of the index is not its shift by the sum.
      {"shift past 31", {IrOp::IrLshlInt, 30, false}, {IrOp::IrLshlInt, 29, false}, 2, 0, 31},
      // 24-bit multiplies read only 24 bits of their factor.
      {"unsigned 24-bit", {IrOp::IrMulUint24, 0x100000, false}, {IrOp::IrMulUint24, 0xfffff, false}, 4, 0, 0xfffff0},
      {"signed 24-bit", {IrOp::IrMulInt24, 0x40000, false}, {IrOp::IrMulInt24, 0xfffff000u, false}, 5, 0, 0xfffe0000u},
      {"base second", {IrOp::IrMulLowInt, 3, true}, {IrOp::IrLshlInt, 5, false}, 2, 12, 7, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RuleFixture f;
    SharedBase g(f, k.v, k.y, k.k, k.baseSecond);
    const auto before = g.Results(7);
    ASSERT_TRUE(DistributeShiftOverSharedBase(g.i, f.c));
    EXPECT_EQ(g.Results(7), before);

    // One shift of B, placed before the first reader that was collected.
    IRInst* n = g.t->GetSourceInst(1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Opcode(), IrOp::IrLshlInt);
    EXPECT_EQ(n->GetSourceInst(1), g.b);
    EXPECT_EQ(LiteralAt(n, 2, 0), k.k);
    EXPECT_EQ(n->block, f.body);
    EXPECT_TRUE(n->IsBefore(g.a) || g.a->block == nullptr);
    EXPECT_EQ(g.t->Opcode(), IrOp::IrMovFloat);
    ExpectReads(g.t, 1, n, kReadX);
    for (IRInst* sum : {g.i, g.s}) {
      EXPECT_EQ(sum->Opcode(), IrOp::IrAddInt);
      ExpectReads(sum, 1, n, kReadX);
    }
    // The old sums are gone.
    EXPECT_FALSE(g.a->flags[0] & kInstInBlock);
    EXPECT_FALSE(g.d->flags[0] & kInstInBlock);
    EXPECT_EQ(f.Uses(g.a), 0);
    EXPECT_EQ(f.Uses(n), 3);

    for (auto [sum, index, absorbed] : {std::tuple{g.i, g.v, k.vAbsorbed}, std::tuple{g.s, g.y, k.yAbsorbed}}) {
      IRInst* second = sum->GetSourceInst(2);
      if (absorbed) {
        EXPECT_EQ(second, index);
        EXPECT_EQ(LiteralAt(index, 2, 0), absorbed);
      } else {
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->Opcode(), IrOp::IrLshlInt);
        EXPECT_EQ(LiteralAt(second, 2, 0), k.k);
        EXPECT_TRUE(second->IsBefore(sum));
      }
    }
  }
}

TEST(ShiftDistribution, OneChannelMultiplyKeepsItsReadPositions) {
  // The one-channel multiply reads source 1 at w and source 2 at x: with
  // its constant first, the exchange moves the selectors along.
  RuleFixture f;
  f.Scalar(IrOp::IrMulLowInt);
  SharedBase g(f, {IrOp::IrMulLowInt, 3, true}, {IrOp::IrMulLowInt, 5, false}, 2);
  g.v->SetOperandSwizzle(1, 0x00040404);  // the constant, read at w
  g.v->SetOperandSwizzle(2, 0x04040400);  // x, read at x
  g.y->SetOperandSwizzle(1, 0x00040404);
  g.y->SetOperandSwizzle(2, 0x04040400);
  const auto before = g.Results(3);
  ASSERT_TRUE(DistributeShiftOverSharedBase(g.i, f.c));
  EXPECT_EQ(g.Results(3), before);
  ExpectReads(g.v, 1, g.x, 0x00040404);
  EXPECT_EQ(LiteralAt(g.v, 2, 0), 12u);
  EXPECT_EQ(LiteralAt(g.y, 2, 0), 20u);
}

TEST(ShiftDistribution, LeavesEverythingWhenTheShapeDoesNotMatch) {
  struct Case {
    const char* name;
    void (*spoil)(RuleFixture&, SharedBase&);
  };
  const Case cases[] = {
      {"only two collected", [](RuleFixture& f, SharedBase& g) { g.t->SetSource(2, f.Const(3), true, f.c); }},
      {"another swizzle of B", [](RuleFixture&, SharedBase& g) { g.t->SetOperandSwizzle(1, 0x04040401); }},
      {"the sum has another reader",
       [](RuleFixture& f, SharedBase& g) {
         f.Emit(IrOp::IrAddInt, {g.a, g.x});
       }},
      {"the index has another reader",
       [](RuleFixture& f, SharedBase& g) {
         f.Emit(IrOp::IrAddInt, {g.v, g.x});
       }},
      {"the index is not scaled by a constant",
       [](RuleFixture& f, SharedBase& g) { g.v->SetSource(2, f.Value(), true, f.c); }},
      {"the shift writes two channels", [](RuleFixture&, SharedBase& g) { g.i->SetOperandSwizzle(0, 0x01010000); }},
      {"a shift of B writes under a predicate",
       [](RuleFixture& f, SharedBase& g) { g.t->SetPredicate(f.Value(), true, f.c); }},
      {"the shift is clamped", [](RuleFixture&, SharedBase& g) { g.i->clamp = 1; }},
      {"the shift amount is not known",
       [](RuleFixture& f, SharedBase& g) { g.i->SetSource(2, f.UnknownConst(), true, f.c); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RuleFixture f;
    SharedBase g(f, {IrOp::IrMulLowInt, 3, false}, {IrOp::IrMulLowInt, 5, false});
    k.spoil(f, g);
    const auto before = f.Snapshot();
    EXPECT_FALSE(DistributeShiftOverSharedBase(g.i, f.c));
    EXPECT_TRUE(before == f.Snapshot());
  }
}

TEST(ShiftDistribution, GivesUpWhenNoReaderComesFirst) {
  // Two readers in sibling blocks: neither is before the other, so no place
  // for the shared shift dominates both.
  RuleFixture f;
  SharedBase g(f, {IrOp::IrMulLowInt, 3, false}, {IrOp::IrMulLowInt, 5, false});
  Block* left = NewBlock<Block>(f.c);
  Block* right = NewBlock<Block>(f.c);
  f.cfg->InsertBlockBefore(f.cfg->exit, left);
  f.cfg->InsertBlockBefore(f.cfg->exit, right);
  f.body->AppendSuccessor(left);
  f.body->AppendSuccessor(right);
  left->AppendPredecessor(f.body);
  right->AppendPredecessor(f.body);
  for (IRInst* inst : {g.v, g.a, g.i}) {
    inst->Unlink();
    left->Append(inst);
  }
  g.t->Unlink();
  right->Append(g.t);
  f.body->idom = f.cfg->entry;
  left->idom = f.body;
  right->idom = f.body;
  const auto before = f.Snapshot();
  EXPECT_FALSE(DistributeShiftOverSharedBase(g.i, f.c));
  EXPECT_TRUE(before == f.Snapshot());
}

}  // namespace
}  // namespace orv::sc
