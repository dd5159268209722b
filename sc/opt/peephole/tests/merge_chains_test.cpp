// Partial writes joining the earlier write they keep: which pairs merge,
// and the merged write computes what the pair did.
#include "sc/opt/peephole/merge_chains.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// Checks merging on pairs of adds, where the later add keeps the earlier one's result through its
// predicate operand. PartialWrites builds one such pair per Pair value, changing a single
// condition such as operand order, modifiers, masks, options or opcode capabilities. The table
// test builds each pair twice: the first copy is interpreted untouched for the expected output,
// and the second goes through the merge, has its masks and links checked and is then interpreted
// too. The remaining tests pin down exact selectors and the w-only mask rule.
constexpr uint32_t kWriteYW = 0x00010001;
// Masks hold one byte per channel with x lowest; 0 means written and 1 means left alone, so
// 0x01000000 leaves out w only.
constexpr uint32_t kWriteXYZ = 0x01000000;
constexpr uint32_t kWriteXYW = 0x00010000;

enum class Pair { Plain, Crossed, CrossedNotCommutative, OtherNegate, Overlap, WOnly, WOnlyOptionOff, WOnlySkip,
                  OtherClamp, PredicatedEarlier, NotCapable };

// p = a + b (channels per case), inst = a + b writing the rest, keeping p.
struct PartialWrites : OptFixture {
  IRInst* a = nullptr;
  IRInst* b = nullptr;
  IRInst* q = nullptr;
  IRInst* p = nullptr;
  IRInst* inst = nullptr;

  explicit PartialWrites(Pair pair) {
    // Capability bit 1: may merge; bit 0: commutative.
    OpcodeCapRow* rows = c->chip->GetOpcodeCapTable();
    if (pair != Pair::NotCapable) rows[IrOp::IrAddFloat].words[0] |= 0x2;
    if (pair != Pair::CrossedNotCommutative) rows[IrOp::IrAddFloat].words[0] |= 0x1;
    SetOption(c, Option::ScalarizeW, pair != Pair::WOnlyOptionOff);
    OnlyBlock();
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    const bool w = pair == Pair::WOnly || pair == Pair::WOnlyOptionOff || pair == Pair::WOnlySkip;
    if (pair == Pair::PredicatedEarlier) {
      q = build.Create(IrOp::IrMulFloat, {a, b});
    }
    p = build.Create(IrOp::IrAddFloat, {a, b});
    // p reads a reversed, so its x is a.w + b.x = 4 + 8 = 12 with the inputs in Run. A merge that
    // lost this selector would give 1 + 8 = 9 and show up in the output.
    build.LinkSource(p, 1, a, 0x00010203);
    p->ops[0].swizzle = w ? kWriteXYZ : kWriteX;
    if (q) {
      p->ops[0].swizzle = kWriteX;
      p->SetPredicate(q, true, c);
    }
    const bool crossed = pair == Pair::Crossed || pair == Pair::CrossedNotCommutative;
    inst = crossed ? build.Create(IrOp::IrAddFloat, {b, a}) : build.Create(IrOp::IrAddFloat, {a, b});
    // Only Overlap shares a channel with p, namely x. When q exists, inst writes y alone, so x
    // comes from p while z and w fall through both writes to q.
    inst->ops[0].swizzle = w ? kWriteW : pair == Pair::Overlap ? kWriteXYW : q ? kWriteY : kWriteYW;
    if (pair == Pair::OtherNegate) build.SetModifiers(inst, 2, true, false);
    if (pair == Pair::OtherClamp) inst->clamp = 1;
    inst->SetPredicate(p, true, c);
    Keep(build.Create(IrOp::IrExportFloat, {inst}));
  }
  std::string Run() {
    IrInterpreter run(cfg);
    run.SetInput(a, {0x3f800000u, 0x40000000u, 0x40400000u, 0x40800000u});
    run.SetInput(b, {0x41000000u, 0x41100000u, 0x41200000u, 0x41300000u});
    const std::string out = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    return out;
  }
};

TEST(MergeWithPredicateSource, PairsThatMergeAndPairsThatStay) {
  struct Case {
    Pair pair;
    bool skip;
    bool merges;
  };
  const Case cases[] = {
      {Pair::Plain, false, true},
      {Pair::Crossed, false, true},
      {Pair::CrossedNotCommutative, false, false},
      {Pair::OtherNegate, false, false},
      {Pair::Overlap, false, false},
      {Pair::WOnly, false, false},
      {Pair::WOnlyOptionOff, false, true},
      {Pair::WOnlySkip, true, true},
      {Pair::OtherClamp, false, false},
      {Pair::PredicatedEarlier, false, true},
      {Pair::NotCapable, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.pair));
    PartialWrites before(k.pair);
    const std::string want = before.Run();
    PartialWrites f(k.pair);
    // Read before merging, since the merge rewrites inst's mask. As 0 means written, AND joins the
    // channels: x & yw is 0x01010100 & 0x00010001 = 0x00010000, which is xyw.
    const uint32_t mask = f.inst->GetWriteMask() & f.p->GetWriteMask();
    const bool merged = k.skip ? MergePredicatedPair(f.inst, true, f.cfg) : MergeWithPredicateSource(f.inst, f.cfg);
    EXPECT_EQ(merged, k.merges);
    if (k.merges) {
      EXPECT_EQ(f.inst->GetWriteMask(), mask);
      // The merged write must keep whatever p kept. q is null except in PredicatedEarlier, so
      // elsewhere this expects no predicate source at all.
      EXPECT_EQ(f.inst->GetPredicateSource(), f.q);
      if (!k.skip) { EXPECT_FALSE(f.p->flags[0] & kInstInBlock); }
    } else {
      EXPECT_EQ(f.inst->GetPredicateSource(), f.p);
    }
    f.ExpectValid();
    EXPECT_EQ(f.Run(), want);
  }
}

// x and yw of one add become one xyw write; p's selectors fill its channels.
TEST(MergeWithPredicateSource, XAndYwBecomeXyw) {
  PartialWrites f(Pair::Plain);
  ASSERT_TRUE(MergeWithPredicateSource(f.inst, f.cfg));
  EXPECT_EQ(f.inst->GetWriteMask(), kWriteXYW);
  EXPECT_EQ(f.inst->GetOperandSwizzle(1), 0x03020103u);
  EXPECT_EQ(f.inst->GetOperandSwizzle(2), kIdentitySwizzle);
  EXPECT_FALSE(HasPredicateOperand(f.inst));
  // Both adds read a before; one use left shows that p's link to it was dropped.
  EXPECT_EQ(f.a->UseCount(f.cfg), 1);
}

TEST(SameWOnlyMask, OnlyWithOptionEightyThree) {
  OptFixture f;
  f.OnlyBlock();
  IRInst* x = f.build.Create(IrOp::IrLoadInterp);
  IRInst* w = f.build.Create(IrOp::IrMovFloat, {x});
  w->ops[0].swizzle = kWriteW;
  IRInst* w2 = f.build.Create(IrOp::IrMovFloat, {x});
  w2->ops[0].swizzle = kWriteW;
  IRInst* xy = f.build.Create(IrOp::IrMovFloat, {x});
  xy->ops[0].swizzle = 0x01010000;
  SetOption(f.c, Option::ScalarizeW, false);
  // With the option off, even a w-only and an xy write count as matching. With it on, the two must
  // agree on being w-only, which is why xy against itself still passes.
  EXPECT_TRUE(SameWOnlyMask(w, xy, f.cfg));
  SetOption(f.c, Option::ScalarizeW, true);
  EXPECT_FALSE(SameWOnlyMask(w, xy, f.cfg));
  EXPECT_TRUE(SameWOnlyMask(w, w2, f.cfg));
  EXPECT_TRUE(SameWOnlyMask(xy, xy, f.cfg));
}

}  // namespace
}  // namespace orv::sc::testing
