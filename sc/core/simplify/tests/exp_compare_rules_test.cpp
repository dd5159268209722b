/*
 * Checks rewrites of exponents, compares, selects and kills, setting forms that must change beside
 * near misses that must not. A test builds a small instruction graph in a RuleFixture, turns on
 * the option its rule needs, and runs Rewrite on the last instruction of the graph. It then looks
 * at opcodes, operand reads and literals, or compares snapshots taken before and after to show
 * that nothing moved. Rewrite's count alone is not enough, since the select rewrite and the
 * register marking both return 0 while having an effect. ExpPair also hangs its own handle on the
 * fixture's context, so it has to die before the fixture.
 */
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/sc_interface.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/tests/rule_test_fixture.h"

namespace orv::sc {
namespace {

using rules_test::ExpectReads;
using rules_test::F;
using rules_test::LiteralAt;
using rules_test::RuleFixture;

using rules_test::kReadX;
using rules_test::kWriteXOnly;

// The low byte stands for channel x; 0 writes a channel and 1 leaves it, so only the second byte,
// y, is written here.
constexpr uint32_t kWriteYOnly = 0x01010001;

// ---------------------------------------------------------------- exponent pairs

// exp(log(x) * K.x) into channel x, then exp(log(x) * K.y) into channel y
// over it: two channels of pow(x, K).
struct ExpPair {
  // Has to outlive the pair, because the destructor reaches the context through it.
  RuleFixture& f;
  SCHandle handle{};
  SCCompileOutput out{};
  IRInst* x;
  IRInst* log;
  IRInst* k;
  IRInst* first;
  IRInst* second;
  // The product made by the latest ExpOf call, so after construction the one feeding second; the
  // cases alter the pair through it.
  IRInst* mul2;

  // Builds exp(logValue.x * factor.c), with c given by factorChannel. The product is always formed
  // in x, so an exponent writing y has to fetch it from there: 0x04040004 reads x into the y slot
  // and nothing elsewhere. Any mask other than kWriteXOnly gets that y read, so only the x and y
  // masks work.
  IRInst* ExpOf(IRInst* logValue, IRInst* factor, uint32_t factorChannel, uint32_t mask) {
    IRInst* mul = f.Emit(IrOp::IrMulFloat, {logValue, factor});
    mul->SetOperandSwizzle(0, kWriteXOnly);
    mul->SetOperandSwizzle(1, kReadX);
    mul->SetOperandSwizzle(2, WithChannelByte(kSwizzleNone, 0, factorChannel));
    IRInst* e = f.Emit(IrOp::IrExp, {mul});
    e->SetOperandSwizzle(0, mask);
    e->SetOperandSwizzle(1, mask == kWriteXOnly ? kReadX : 0x04040004);
    mul2 = mul;
    return e;
  }

  explicit ExpPair(RuleFixture& fixture) : f(fixture) {
    f.Option(Option::ExpLogRewrites);
    // The slot index and the stage set below must agree on stage 1, or the mark would not land in
    // out, where Marked looks for it.
    handle.outputSlots[kStageSlotOrder[1]] = &out;
    f.c->handle = &handle;
    f.cfg->stage = 1;
    x = f.Value();
    log = f.Emit(IrOp::IrLogClamp, {x});
    log->SetOperandSwizzle(0, kWriteXOnly);
    log->SetOperandSwizzle(1, kReadX);
    k = f.UnknownConst();
    first = ExpOf(log, k, 0, kWriteXOnly);
    second = ExpOf(log, k, 1, kWriteYOnly);
    // Makes second keep the channels it does not write, so its result holds first's x beside its
    // own y.
    second->SetPredicate(first, true, f.c);
  }
  // The context would otherwise keep pointing at the handle member after the pair is gone.
  ~ExpPair() { f.c->handle = nullptr; }
  // The handle points at this object's own out, so a copy would still report into the original.
  ExpPair(const ExpPair&) = delete;
  ExpPair& operator=(const ExpPair&) = delete;

  // One bit per register, 32 to a word: register 37 is bit 5 of word 1.
  bool Marked() const {
    const auto r = static_cast<uint32_t>(second->ops[0].number);
    return (out.constRegisterBits[r / 32] >> (r % 32)) & 1u;
  }
};

// The rule's only effect is a bit and a counter in the compile output. Even in the case that
// marks, the count is 0 and the snapshot stays equal, so the instructions themselves must not
// change.
TEST(ExpRewrite, TwoChannelsOfOnePowerMarkTheResultRegister) {
  struct Case {
    const char* name;
    void (*change)(ExpPair&);
    bool marked;
  };
  const Case cases[] = {
      {"same factor and value", [](ExpPair&) {}, true},
      {"another factor", [](ExpPair& p) { p.mul2->SetSource(2, p.f.UnknownConst(), true, p.f.c); }, false},
      {"another value",
       [](ExpPair& p) {
         IRInst* other = p.f.Emit(IrOp::IrLogClamp, {p.f.Value()});
         other->SetOperandSwizzle(0, kWriteXOnly);
         p.mul2->SetSource(1, other, true, p.f.c);
       },
       false},
      {"the first is read elsewhere", [](ExpPair& p) { p.f.Emit(IrOp::IrMovFloat, {p.first}); }, false},
      {"already seen", [](ExpPair& p) { p.second->SetFlag(22); }, false},
      {"other clamps", [](ExpPair& p) { p.second->clamp = 1; }, false},
      // A known factor makes a plain power, which is no pair.
      {"known factor", [](ExpPair& p) { p.mul2->SetSource(2, p.f.Const(F(3.0f)), true, p.f.c); }, false},
      {"a negated logarithm", [](ExpPair& p) { p.log->SetOperandNeg(1, true); }, false},
      {"a product leaving the channel read unwritten", [](ExpPair& p) { p.mul2->SetOperandSwizzle(0, kWriteYOnly); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuleFixture f;
    ExpPair p(f);
    // Runs before the snapshot, so that the comparison shows only what Rewrite does.
    c.change(p);
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(p.second), 0u);
    EXPECT_EQ(p.Marked(), c.marked);
    EXPECT_EQ(p.out.markedBitCounter, c.marked ? 1u : 0u);
    EXPECT_TRUE(before == f.Snapshot());
  }
  RuleFixture f;
  ExpPair p(f);
  // The ExpPair constructor turns the option on, so it can only be switched off after the pair is
  // built.
  f.Option(Option::ExpLogRewrites, false);
  EXPECT_EQ(f.Rewrite(p.second), 0u);
  EXPECT_FALSE(p.Marked());
}

// exp(p.x) where p scales log(x) into channel y only and keeps channel x from
// the logarithm: p.x is log(x) itself, not the scaled value.
TEST(ExpRewrite, AScaleThatLeavesTheChannelReadUnwrittenIsNoScale) {
  // All three shapes double the logarithm: a move with output shift 1, a product with 2, and log +
  // log. With x = 3 and channel x written, exp(2 * log(3)) is 9, that is x * x. With x kept, p.x
  // is log(3) and the exponent is 3, so folding to x * x would give a wrong value.
  enum Shape { Move, Mul, Sum };
  for (Shape shape : {Move, Mul, Sum}) {
    for (bool writesRead : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << shape << (writesRead ? ", writes x" : ", keeps x"));
      RuleFixture f;
      f.Option(Option::ExpLogRewrites);
      IRInst* x = f.Value();
      IRInst* log = f.Emit(IrOp::IrLogClamp, {x});
      log->SetOperandSwizzle(0, kWriteXOnly);
      log->SetOperandSwizzle(1, kReadX);
      IRInst* p = shape == Move  ? f.Emit(IrOp::IrMovFloat, {log})
                  : shape == Mul ? f.Emit(IrOp::IrMulFloat, {log, f.Const(F(2.0f))})
                                 : f.Emit(IrOp::IrAddFloat, {log, log});
      if (shape == Move) p->outputShift = 1;
      p->SetOperandSwizzle(0, writesRead ? kWriteXOnly : kWriteYOnly);
      p->SetOperandSwizzle(1, 0);
      if (shape == Sum) p->SetOperandSwizzle(2, 0);
      if (!writesRead) p->SetPredicate(log, true, f.c);
      IRInst* e = f.Emit(IrOp::IrExp, {p});
      e->SetOperandSwizzle(0, kWriteXOnly);
      e->SetOperandSwizzle(1, 0);
      const auto before = f.Snapshot();
      if (writesRead) {
        EXPECT_EQ(f.Rewrite(e), 1u);
        EXPECT_EQ(e->Opcode(), IrOp::IrMulFloat);  // x * x
        ExpectReads(e, 1, x, 0);
        ExpectReads(e, 2, x, 0);
      } else {
        EXPECT_EQ(f.Rewrite(e), 0u);
        EXPECT_TRUE(before == f.Snapshot());
      }
    }
  }
}

// ---------------------------------------------------------------- one-source compares

// cmp1d(p) where p compares into channel y only and keeps x from an earlier
// value: p.x is no result of the compare.
TEST(Cmp1DRewrite, ACompareThatKeepsTheChannelReadStays) {
  for (bool writesRead : {false, true}) {
    SCOPED_TRACE(writesRead ? "compare writes x" : "compare keeps x");
    RuleFixture f;
    f.Option(Option::Cmp1DOfCompare);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* p = f.Emit(IrOp::IrSetGTInt, {a, b});
    p->SetOperandSwizzle(0, writesRead ? kWriteXOnly : kWriteYOnly);
    if (!writesRead) p->SetPredicate(f.Value(), true, f.c);
    IRInst* t = f.Emit(IrOp::IrCmp1D, {p});
    t->SetOperandSwizzle(1, 0);
    ConditionWord(t) = 7;
    const auto before = f.Snapshot();
    if (writesRead) {
      EXPECT_EQ(f.Rewrite(t), 1u);
      EXPECT_EQ(t->Opcode(), IrOp::IrCmp2);
      // Condition 7 tested p's result, while the new compare tests a against b directly, so the
      // condition has to change along with the operands.
      EXPECT_EQ(ConditionWord(t), 10u);
      ExpectReads(t, 1, a, 0);
      ExpectReads(t, 2, b, 0);
    } else {
      EXPECT_EQ(f.Rewrite(t), 0u);
      EXPECT_TRUE(before == f.Snapshot());
    }
  }
}

// ---------------------------------------------------------------- compares against zero

// cmp(k1, k2) with both operands constants, in a block after the entry.
struct ConstantCompareCase {
  const char* name;
  // Constants as float bits, each followed by the swizzle it is read through.
  uint32_t k1, s1, k2, s2;
  uint32_t condition;
  // Whether the constant moves into a new literal; this counts only on a chip that holds float
  // literals.
  bool literals;
  uint32_t compared;  // what the predicate setter's first operand reads
};

// Either way the compare ends up reading a new setter, whose first operand must still yield
// k.compared. In the row with zero first, that is 3.0, the second constant, so the operands have
// traded places. The chip flag only decides whether the value comes from a new constant read
// through w or from c1 or c2 themselves.
void CheckConstantCompares(bool chipHolds) {
  const ConstantCompareCase cases[] = {
      {"operand 1 reads y", F(2.0f), 0x01010101, F(3.0f), 0x01010101, 3, true, F(2.0f)},
      {"different channels", F(2.0f), 0x00000000, F(3.0f), 0x01010101, 3, true, F(2.0f)},
      {"y against zero", F(2.0f), 0x01010101, 0, 0x00000000, 3, true, F(2.0f)},
      {"reversed first", 0, 0x01010101, F(3.0f), 0x02020202, 2, true, F(3.0f)},
      {"both x", F(2.0f), 0x00000000, F(3.0f), 0x00000000, 3, false, F(2.0f)},
      {"w against zero in x", F(2.0f), 0x03030303, 0, 0x00000000, 3, false, F(2.0f)},
  };
  for (const ConstantCompareCase& k : cases) {
    SCOPED_TRACE(k.name);
    RuleFixture f({.floatLiterals = chipHolds});
    f.Option(Option::Cmp2AgainstZero);
    IRInst* c1 = f.Const(k.k1);
    IRInst* c2 = f.Const(k.k2);
    IRInst* cmp = f.Emit(IrOp::IrCmp2, {c1, c2});
    cmp->SetOperandSwizzle(0, kWriteXOnly);
    cmp->SetOperandSwizzle(1, k.s1);
    cmp->SetOperandSwizzle(2, k.s2);
    ConditionWord(cmp) = k.condition;
    EXPECT_EQ(f.Rewrite(cmp), 2u);
    IRInst* setter = cmp->GetSourceInst(1);
    ASSERT_NE(setter, nullptr);
    // The setter depends on constants alone, so it can sit in the entry block, ahead of the block
    // holding the compare.
    EXPECT_EQ(setter->block, f.cfg->entry);
    const int32_t at = WriteMaskSingleChannel(setter->GetWriteMask());
    // The channel is cast to unsigned below, so a negative result has to stop the test here.
    ASSERT_GE(at, 0);
    const IRInst* read = setter->GetSourceInst(1);
    EXPECT_EQ(LiteralAt(setter, 1, static_cast<uint32_t>(at)), k.compared);
    if (k.literals && chipHolds) {
      EXPECT_NE(read, c1);
      EXPECT_NE(read, c2);
      EXPECT_EQ(setter->GetOperandSwizzleByte(1, static_cast<uint32_t>(at)), 3u);
      EXPECT_EQ(read->GetWriteMaskByte(3), kMaskWrite);
    } else {
      EXPECT_TRUE(read == c1 || read == c2);
    }
  }
}

TEST(CompareRewrite, ConstantOperandsStayWhenTheChipHoldsNoFloatLiteral) { CheckConstantCompares(false); }

TEST(CompareRewrite, ConstantOperandsMoveIntoLiteralsReadThroughW) {
  CheckConstantCompares(true);
}

// cmp(c >= 0 ? g : f, K) where the select scales or clamps its result.
TEST(CompareRewrite, CompareOfAScaledOrClampedSelectComparesItsResult) {
  struct Case {
    const char* name;
    float g, f;
    int32_t shift;
    bool clamp;
    uint32_t condition;
    float k;
    int32_t becomes;  // -1: the constant g' (the compare is decided), else the new condition
    float constant;
  };
  // The constants must be scaled or clamped before they meet K. Doubled, 0.25 and -1 become 0.5
  // and -2, and only the first reaches 0.5; undoubled, neither would. Halved, 2 and 1 become 1 and
  // 0.5, on either side of 0.75; unhalved, both lie above it. Clamped, 2 and -1 become 1 and 0,
  // both above -0.5, so c no longer matters and the operand becomes the constant 1.
  const Case cases[] = {
      {"doubled", 0.25f, -1.0f, 1, false, 3, 0.5f, 3, 0.0f},
      {"halved", 2.0f, 1.0f, -1, false, 2, 0.75f, 3, 0.0f},
      {"clamped", 2.0f, -1.0f, 0, true, 4, -0.5f, -1, 1.0f},
      {"plain", 2.0f, -1.0f, 0, false, 4, -0.5f, 4, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RuleFixture f;
    f.Option(Option::Cmp2OfSelectConstants);
    IRInst* c = f.Value();
    IRInst* q = f.Emit(IrOp::IrCndGEFloat, {c, f.Const(F(k.g)), f.Const(F(k.f))});
    q->SetOperandSwizzle(0, kWriteXOnly);
    for (uint32_t i = 1; i <= 3; ++i) q->SetOperandSwizzle(i, kReadX);
    q->outputShift = k.shift;
    q->clamp = k.clamp ? 1 : 0;
    IRInst* cmp = f.Emit(IrOp::IrCmp2, {q, f.Const(F(k.k))});
    cmp->SetOperandSwizzle(0, kWriteXOnly);
    cmp->SetOperandSwizzle(1, kReadX);
    cmp->SetOperandSwizzle(2, kReadX);
    ConditionWord(cmp) = k.condition;
    f.Rewrite(cmp);
    if (k.becomes < 0) {
      EXPECT_EQ(LiteralAt(cmp, 1, 0), F(k.constant));
      EXPECT_EQ(ConditionWord(cmp), k.condition);
    } else {
      ExpectReads(cmp, 1, c, kReadX);
      EXPECT_EQ(ConditionWord(cmp), static_cast<uint32_t>(k.becomes));
      EXPECT_EQ(LiteralAt(cmp, 2, 0), 0u);
    }
    // In every case the compare stops reading the select, whether it now reads c or a constant.
    EXPECT_EQ(f.Uses(q), 0);
  }
}

TEST(CompareRewrite, DifferenceAgainstAConstantReadThroughSeveralChannels) {
  // A constant second operand reads one value whatever its swizzle.
  RuleFixture f;
  f.Option(Option::Cmp2AgainstZero);
  IRInst* x = f.Value();
  IRInst* five = f.Const(F(5.0f));
  IRInst* cmp = f.Emit(IrOp::IrCmp2, {x, five});
  cmp->SetOperandSwizzle(0, 0x01010000);
  cmp->SetOperandSwizzle(1, 0x00000000);
  // Reads the constant's x and y, while x is read through one channel only. Both slots hold 5, so
  // a single difference serves both written channels: for x = 7 it is 7 - 5 = 2, compared against
  // 0.
  cmp->SetOperandSwizzle(2, 0x04040100);
  ConditionWord(cmp) = 3;
  EXPECT_EQ(f.Rewrite(cmp), 2u);
  IRInst* d = cmp->GetSourceInst(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Opcode(), IrOp::IrAddFloat);
  ExpectReads(d, 1, x, 0x04040400);
  ExpectReads(d, 2, five, 0x04040400, kModNegate);
  EXPECT_EQ(LiteralAt(cmp, 2, 0), 0u);
}

// ---------------------------------------------------------------- rewrite budget

TEST(SelectRewrite, SelectsOfConstantSelectsDrawOnTheRewriteBudget) {
  for (bool spent : {false, true}) {
    SCOPED_TRACE(spent ? "budget spent" : "budget left");
    RuleFixture f;
    f.Option(Option::CndGEOfConstantSelect);
    if (spent) f.c->options.Setting(NumericSetting::RewriteBudget) = 0;
    IRInst* q = f.Value();
    // r is 1 or -1 with the same sign test as q, so sel can test q directly. For q = -3, r is -1
    // and both forms pick b; for q = 0, r is 1 and both pick a.
    IRInst* r = f.Emit(IrOp::IrCndGEFloat, {q, f.Const(F(1.0f)), f.Const(F(-1.0f))});
    r->SetOperandSwizzle(0, kWriteXOnly);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* sel = f.Emit(IrOp::IrCndGEFloat, {r, a, b});
    sel->SetOperandSwizzle(0, kWriteXOnly);
    sel->SetOperandSwizzle(1, kReadX);
    const auto before = f.Snapshot();
    // The count is 0 with or without budget, so only the snapshot or the operand read tells the
    // two runs apart.
    EXPECT_EQ(f.Rewrite(sel), 0u);
    if (spent) {
      EXPECT_TRUE(before == f.Snapshot());
    } else {
      ExpectReads(sel, 1, q, kReadX);
    }
  }
}

// ---------------------------------------------------------------- kills

// kill(x + y op 0) becomes kill(x op -y) only where that is the same test.
TEST(KillRewrite, KillsOfClampedSumsAndIntegerEqualityKillsStay) {
  struct Case {
    const char* name;
    uint32_t kill;
    bool clamped;
    bool applies;
  };
  // For x = 3 and y = -1, 2 >= 0 and 3 >= 1 agree. With the clamp, x = -3 and y = 1 give a sum of
  // 0, which passes the test, while -3 >= -1 fails, so the clamped form has to stay.
  const Case cases[] = {
      {"greater or equal", IrOp::IrKillGEFloat, false, true},
      {"not equal", IrOp::IrKillNEFloat, false, true},
      // sat(x + y) >= 0 holds for every sum.
      {"clamped sum", IrOp::IrKillGEFloat, true, false},
      // The sum's bits against 0: x = y = +0.0 kills, x against -y = -0.0
      // bit for bit would not.
      {"integer equality", IrOp::IrKillEInt, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RuleFixture f;
    f.Option(Option::KillOfSum);
    IRInst* s = f.Emit(IrOp::IrAddFloat, {f.Value(), f.Value()});
    s->clamp = k.clamped ? 1 : 0;
    IRInst* kill = f.Emit(k.kill, {s, f.Const(0)});
    kill->SetOperandSwizzle(0, kWriteXOnly);
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(kill), k.applies ? 1u : 0u);
    EXPECT_EQ(before == f.Snapshot(), !k.applies);
  }
}

}  // namespace
}  // namespace orv::sc
