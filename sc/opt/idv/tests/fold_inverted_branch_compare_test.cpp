// A loop branch reading a negated integer compare reads the inverted
// compare; other readers of the compare keep its value.
#include "sc/opt/idv/fold_inverted_branch_compare.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/ir_queries.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// The first four are ways to negate a truth value that is 0 or -1: for x = -1 each gives 0, and
// for x = 0 each gives a nonzero value. kNotEqualFive is the control, since both 0 and -1 differ
// from 5 and so the result says nothing about x.
enum class Negation { kNotEqualMinusOne, kMinusOneNotEqual, kEqualZero, kNot, kNotEqualFive };

// cmp1d(neg(x)) with x = compare(a, b).
struct Branch : OptFixture {
  IRInst* a = nullptr;
  IRInst* b = nullptr;
  IRInst* x = nullptr;
  IRInst* p = nullptr;
  IRInst* branch = nullptr;

  // Two separate loads keep a and b distinct instructions, so a test can tell by pointer whether
  // the compare's operands were exchanged. The negation p is the only reader of x until a test
  // adds another.
  Branch(IrOp compare, Negation negation) {
    OnlyBlock();
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    x = build.Create(compare, {a, b});
    const uint32_t minusOne[] = {0xffffffffu};
    const uint32_t zero[] = {0u};
    const uint32_t five[] = {5u};
    switch (negation) {
      case Negation::kNotEqualMinusOne: p = build.Create(IrOp::IrSetNEInt, {x, build.Constant(minusOne)}); break;
      case Negation::kMinusOneNotEqual: p = build.Create(IrOp::IrSetNEInt, {build.Constant(minusOne), x}); break;
      case Negation::kEqualZero: p = build.Create(IrOp::IrSetEInt, {x, build.Constant(zero)}); break;
      case Negation::kNot: p = build.Create(IrOp::IrNotInt, {x}); break;
      case Negation::kNotEqualFive: p = build.Create(IrOp::IrSetNEInt, {x, build.Constant(five)}); break;
    }
    branch = Keep(build.Create(IrOp::IrCmp1D, {p}));
  }
  // Widens the opcode to the same plain integer type as the free Op below, so both sides of an
  // EXPECT_EQ match.
  uint32_t Op(const IRInst* i) const { return i->Opcode(); }
};

constexpr uint32_t Op(IrOp op) { return static_cast<uint32_t>(op); }

// A greater compare is inverted by changing the opcode and exchanging the operands: !(a > b) is b
// >= a. With a = 3 and b = 5, a > b is false and 5 >= 3 is true; with a = b the first is false and
// the second true, which is why GT has to become GE.
TEST(FoldInvertedBranchCompare, TheBranchReadsTheInvertedCompare) {
  struct Case {
    const char* name;
    IrOp compare;
    Negation negation;
    IrOp inverse;
  };
  const Case cases[] = {
      {"ne(gt, -1)", IrOp::IrSetGTInt, Negation::kNotEqualMinusOne, IrOp::IrSetGEInt},
      {"ne(-1, gt)", IrOp::IrSetGTInt, Negation::kMinusOneNotEqual, IrOp::IrSetGEInt},
      {"e(ge, 0)", IrOp::IrSetGEInt, Negation::kEqualZero, IrOp::IrSetGTInt},
      {"not(gt unsigned)", IrOp::IrSetGTUint, Negation::kNot, IrOp::IrSetGEUint},
      {"not(e)", IrOp::IrSetEInt, Negation::kNot, IrOp::IrSetNEInt},
      {"not(e all bits)", IrOp::IrSetE_Dx10, Negation::kNot, IrOp::IrSetNE_Dx10},
      {"not(ne all bits)", IrOp::IrSetNE_Dx10, Negation::kNot, IrOp::IrSetE_Dx10},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Branch f(k.compare, k.negation);
    ASSERT_TRUE(FoldInvertedBranchCompare(f.branch, f.cfg));
    // With p as its only reader, x can be rewritten in place, so the branch reads the same
    // instruction under a new opcode.
    EXPECT_EQ(f.branch->GetSourceInst(1), f.x);
    EXPECT_EQ(f.Op(f.x), Op(k.inverse));
    // The exchange is expected in every row, also for equal and not-equal, where the order of the
    // operands does not change the result.
    EXPECT_EQ(f.x->GetSourceInst(1), f.b);
    EXPECT_EQ(f.x->GetSourceInst(2), f.a);
    // The negation is bypassed and left without readers; the fold does not have to delete it.
    EXPECT_TRUE(f.p->HasNoUses(f.cfg));
    f.ExpectValid();
  }
}

// Another reader of the compare keeps reading a > b.
TEST(FoldInvertedBranchCompare, OtherReadersKeepTheCompare) {
  Branch f(IrOp::IrSetGTInt, Negation::kNotEqualMinusOne);
  // The export is a second reader of x, so inverting x in place would change an exported value.
  IRInst* out = f.Keep(f.build.Create(IrOp::IrExportFloat, {f.x}));
  ASSERT_TRUE(FoldInvertedBranchCompare(f.branch, f.cfg));
  EXPECT_EQ(f.Op(f.x), Op(IrOp::IrSetGTInt));
  EXPECT_EQ(f.x->GetSourceInst(1), f.a);
  EXPECT_EQ(out->GetSourceInst(1), f.x);
  // The inverted compare must therefore be a new instruction that the branch alone reads.
  IRInst* clone = f.branch->GetSourceInst(1);
  ASSERT_NE(clone, f.x);
  EXPECT_EQ(f.Op(clone), Op(IrOp::IrSetGEInt));
  EXPECT_EQ(clone->GetSourceInst(1), f.b);
  EXPECT_EQ(clone->GetSourceInst(2), f.a);
  // Placed in the block of x, the copy finds a and b available just as x does.
  EXPECT_EQ(clone->block, f.x->block);
  EXPECT_TRUE(clone->HasSingleUse(f.cfg));
  f.ExpectValid();
}

// Without use lists a single use cannot be told apart from a stale count:
// the branch gets a copy and the compare keeps its value.
TEST(FoldInvertedBranchCompare, WithoutUseListsTheBranchGetsACopy) {
  Branch f(IrOp::IrSetGTInt, Negation::kNot);
  // From here the fold has to work without use lists, although x still has p as its single reader.
  f.cfg->flags[0] &= ~kCfgUseLists;
  ASSERT_TRUE(FoldInvertedBranchCompare(f.branch, f.cfg));
  IRInst* clone = f.branch->GetSourceInst(1);
  ASSERT_NE(clone, f.x);
  EXPECT_EQ(f.Op(f.x), Op(IrOp::IrSetGTInt));
  EXPECT_EQ(f.Op(clone), Op(IrOp::IrSetGEInt));
  EXPECT_EQ(clone->GetSourceInst(1), f.b);
  EXPECT_EQ(clone->GetSourceInst(2), f.a);
  // The recount comes before the flag is set again, so that the single-use check and the
  // validation below do not work from what the fold left behind while the flag was off.
  RecountUses(f.cfg, true);
  f.cfg->flags[0] |= kCfgUseLists;
  EXPECT_TRUE(clone->HasSingleUse(f.cfg));
  f.ExpectValid();
}

// The branch reads the compare through the negation's swizzle.
TEST(FoldInvertedBranchCompare, SwizzlesCompose) {
  Branch f(IrOp::IrSetGTInt, Negation::kNot);
  // Each byte of a swizzle selects a source channel. The branch takes channel 2 of the not, and
  // the not fills that channel from channel 1 of x, so the composed swizzle is 1 in each byte.
  // Keeping the branch's own 0x02020202 would read the wrong channel of x.
  f.build.LinkSource(f.p, 1, f.x, 0x01010101);        // yyyy
  f.build.LinkSource(f.branch, 1, f.p, 0x02020202);  // zzzz of the not
  ASSERT_TRUE(FoldInvertedBranchCompare(f.branch, f.cfg));
  EXPECT_EQ(f.branch->GetOperandSwizzle(1), 0x01010101u);
  f.ExpectValid();
}

// The return value tells whether the condition is understood, not whether anything changed: the
// rows that expect true also leave the graph as built.
TEST(FoldInvertedBranchCompare, RecognisesWithoutRewriting) {
  struct Case {
    const char* name;
    IrOp compare;
    Negation negation;
    bool recognised;
  };
  // All-bits greater compares are false for NaN either way round: no
  // inverse by exchange. A not-equal with 5 is a compare, read as it is.
  const Case cases[] = {
      {"not(gt all bits)", IrOp::IrSetGTDx10, Negation::kNot, false},
      {"ne(ge all bits, -1)", IrOp::IrSetGE_Dx10, Negation::kNotEqualMinusOne, false},
      {"not(float gt)", IrOp::IrSetGTFloat, Negation::kNot, false},
      {"ne(gt, 5)", IrOp::IrSetGTInt, Negation::kNotEqualFive, true},
      {"ne(float gt, -1)", IrOp::IrSetGTFloat, Negation::kNotEqualMinusOne, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Branch f(k.compare, k.negation);
    EXPECT_EQ(FoldInvertedBranchCompare(f.branch, f.cfg), k.recognised);
    // Branch, opcode and first operand are checked for both answers, so a refusal that had already
    // changed part of the graph would fail here.
    EXPECT_EQ(f.branch->GetSourceInst(1), f.p);
    EXPECT_EQ(f.Op(f.x), Op(k.compare));
    EXPECT_EQ(f.x->GetSourceInst(1), f.a);
    f.ExpectValid();
  }
}

// Here the branch reads its condition directly, with no negation between, so the answer depends on
// the condition's opcode alone.
TEST(FoldInvertedBranchCompare, OtherConditions) {
  struct Case {
    const char* name;
    IrOp condition;
    bool recognised;
  };
  const Case cases[] = {
      {"add", IrOp::IrAddInt, true},
      {"float compare", IrOp::IrSetGEFloat, true},
      {"integer compare", IrOp::IrSetGEInt, true},
      {"multiply", IrOp::IrMulLowInt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OptFixture f;
    f.OnlyBlock();
    IRInst* a = f.build.Create(IrOp::IrLoadInterp);
    IRInst* c = f.build.Create(k.condition, {a, a});
    IRInst* branch = f.Keep(f.build.Create(IrOp::IrCmp1D, {c}));
    EXPECT_EQ(FoldInvertedBranchCompare(branch, f.cfg), k.recognised);
    // Only a one-source branch compare is looked at.
    EXPECT_FALSE(FoldInvertedBranchCompare(c, f.cfg));
  }
}

// Through a phi the branch keeps its phi: the value from the loop entry
// would be lost.
TEST(FoldInvertedBranchCompare, ThroughAPhiOnlyRecognises) {
  OptFixture f;
  f.OnlyBlock();
  IRInst* a = f.build.Create(IrOp::IrLoadInterp);
  IRInst* b = f.build.Create(IrOp::IrLoadInterp);
  IRInst* x = f.build.Create(IrOp::IrSetGTInt, {a, b});
  IRInst* p = f.build.Create(IrOp::IrNotInt, {x});
  // The phi's first source stands for the value on loop entry and the second for the negated
  // compare. Pointing the branch at an inverted x would drop a, so the fold may answer true but
  // must leave the branch, the phi and x alone.
  IRInst* phi = f.build.Create(IrOp::IrPhi, {a, p});
  IRInst* branch = f.Keep(f.build.Create(IrOp::IrCmp1D, {phi}));
  EXPECT_TRUE(FoldInvertedBranchCompare(branch, f.cfg));
  EXPECT_EQ(branch->GetSourceInst(1), phi);
  EXPECT_EQ(phi->GetSourceInst(2), p);
  EXPECT_EQ(x->Opcode(), Op(IrOp::IrSetGTInt));
}

}  // namespace
}  // namespace orv::sc::testing
