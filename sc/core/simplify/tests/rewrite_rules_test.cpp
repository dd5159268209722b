/*
 * Builds small instruction graphs of the shader IR, runs one opcode's rewrite hook, FoldAll or
 * ReassociateChain on them, and checks the opcode, operands, modifiers, swizzles and use counts
 * left behind. A test switches options and chip capabilities on a fixture first, creates sources
 * before their readers, and then calls Rewrite, whose answer is a code for the caller and not a
 * sign that something changed. The table tests pin each rule's exact shape and its refusals. The
 * random tests instead interpret the tree before and after with TreeEval or FloatEval and compare
 * the values. Literals made by the test chip are seen through the global lastLiteral, which each
 * LiteralChipFixture clears when it is constructed.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/reassociation.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using ir_test::LiteralAt;
// A quiet NaN in single precision: all exponent bits and the top fraction bit set. It is kept as a
// word because constants and EvaluateCondition take raw bits, so the pattern never passes through
// float arithmetic.
constexpr uint32_t kNaN = 0x7fc00000;

// A bare linked CFG by default; with fullCfg the graph has entry and exit
// blocks and a register table, so that rules can make literals.
struct Fixture : ir_test::IrFixture {
  // The CFG flags stay a parameter because one select rule is also checked on a CFG without
  // kCfgLinkedMode, where it must not fire.
  explicit Fixture(uint32_t cfgFlags = kCfgLinkedMode | kCfgUseLists, bool fullCfg = false)
      : IrFixture({.graph = fullCfg ? ir_test::Graph::kFull : ir_test::Graph::kBare, .cfgFlags = cfgFlags}) {}

  // A block before the exit, linked from the entry both ways (full graph
  // only). The argument is no longer read: a one-sided edge is no graph.
  Block* BodyBlock(bool) {
    Block* b = NewBlock<Block>(c);
    cfg->InsertBlockBefore(cfg->exit, b);
    // The compare rules that make their setter in a predecessor are expected to put it in
    // cfg->entry, and this edge is what makes the entry the predecessor of the new block.
    cfg->entry->AppendSuccessor(b);
    b->AppendPredecessor(cfg->entry);
    return b;
  }
};

// For rules that put a new constant into an operand: the full graph gives them a place and a
// register for it. Bit-field rewrites are on from the start, so a test of the option's off state
// has to build a plain Fixture instead.
struct LiteralFixture : Fixture {
  LiteralFixture() : Fixture(kCfgLinkedMode | kCfgUseLists, true) {
    Option(sc::Option::BitfieldRewrites);
    // This chip has both bit-field extracts.
    c->chip->capTable[IrOp::IrBitExtractUint].words[3] = IrOp::IrBitExtractUint;
    // A capability slot holds the opcode itself when the chip has the instruction. Tests that need
    // a chip without it store 0xffffffff in the same slot after construction.
    c->chip->capTable[IrOp::IrBitExtractInt].words[3] = IrOp::IrBitExtractInt;
  }
};

// Checks the literal at the positions of the channels that inst writes, and skips the rest because
// their selectors may be unused. Dot products read fixed positions whatever they write, so their
// tests call LiteralAt for the position in question.
void ExpectLiteral(const IRInst* inst, uint32_t i, uint32_t v) {
  for (uint32_t c = 0; c < 4; ++c) {
    if (IsWrittenChannel(inst, c)) {
      EXPECT_EQ(LiteralAt(inst, i, c), v) << "operand " << i << " position " << c;
    }
  }
}

// ---------------------------------------------------------------- not of a compare

TEST(NotIntRewrite, InvertsIntegerAndAllOnesComparesOnly) {
  struct Case {
    uint32_t compare;
    int32_t inverted;  // -1: left alone
  };
  // The opposite of a > b is b >= a, so a greater-than turns into a greater-or-equal with its
  // operands exchanged, and back. Equal and unequal are exact opposites even with a NaN operand,
  // where equal is false and unequal true, so the all-ones float pair may be swapped while the
  // ordered compares may not.
  const Case cases[] = {
      {IrOp::IrSetEInt, IrOp::IrSetNEInt},
      {IrOp::IrSetNEInt, IrOp::IrSetEInt},
      {IrOp::IrSetGTInt, IrOp::IrSetGEInt},
      {IrOp::IrSetGEInt, IrOp::IrSetGTInt},
      {IrOp::IrSetGTUint, IrOp::IrSetGEUint},
      {IrOp::IrSetGEUint, IrOp::IrSetGTUint},
      {IrOp::IrSetE_Dx10, IrOp::IrSetNE_Dx10},
      {IrOp::IrSetNE_Dx10, IrOp::IrSetE_Dx10},
      // 1.0/0.0 results: their bitwise not is no truth value.
      {IrOp::IrSetEFloat, -1},
      {IrOp::IrSetGTFloat, -1},
      {IrOp::IrSetGEFloat, -1},
      {IrOp::IrSetNEFloat, -1},
      // Ordered all-ones compares: false on NaN either way round.
      {IrOp::IrSetGTDx10, -1},
      {IrOp::IrSetGE_Dx10, -1},
  };
  for (const Case& k : cases) {
    Fixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* p = f.Op(k.compare, {a, b});
    // The compare reads a backwards and the not reads channel y of the compare. Byte 1 of
    // 0x00010203 is 2, so the rewritten instruction must read a.z in every position, while b, read
    // straight, gives b.y.
    p->SetOperandSwizzle(1, 0x00010203);
    IRInst* n = f.Op(IrOp::IrNotInt, {p});
    n->SetOperandSwizzle(1, 0x01010101);
    if (k.inverted < 0) {
      f.ExpectUnchanged(n);
      continue;
    }
    EXPECT_EQ(f.Rewrite(n), 1u) << k.compare;
    EXPECT_EQ(n->Opcode(), static_cast<uint32_t>(k.inverted));
    // Exchanged operands, swizzles composed through the not's swizzle.
    ExpectReads(n, 1, b, 0x01010101);
    ExpectReads(n, 2, a, 0x02020202);
    // The absorbed compare has to give up its own reads as well as lose its reader. If it did not,
    // a and b would each count two uses here, and rules that demand a single use would stop firing
    // on them.
    EXPECT_EQ(f.Uses(p), 0);
    EXPECT_EQ(f.Uses(a), 1);
    EXPECT_EQ(f.Uses(b), 1);
  }
}

TEST(NotIntRewrite, NotOfNotIsAMoveAndUnwrittenChannelsRefuse) {
  Fixture f;
  IRInst* x = f.Value();
  IRInst* inner = f.Op(IrOp::IrNotInt, {x});
  IRInst* outer = f.Op(IrOp::IrNotInt, {inner});
  EXPECT_EQ(f.Rewrite(outer), 1u);
  EXPECT_EQ(outer->Opcode(), IrOp::IrMov);
  ExpectReads(outer, 1, x);
  EXPECT_EQ(f.Uses(inner), 0);

  IRInst* p = f.Op(IrOp::IrSetEInt, {f.Value(), f.Value()});
  // The compare now writes x alone while the not reads y. Taking over the compare's operands would
  // produce a value for a channel the compare never computed, so the rule has to refuse.
  p->SetOperandSwizzle(0, kWriteX);
  IRInst* n = f.Op(IrOp::IrNotInt, {p});
  n->SetOperandSwizzle(1, 0x01010101);
  f.ExpectUnchanged(n);
}

// ---------------------------------------------------------------- one-source compare

TEST(Cmp1DRewrite, OneSourceTestOfACompareBecomesOneCompare) {
  struct Case {
    uint32_t test;
    uint32_t compare;
    int32_t condition;  // -1: left alone
  };
  // A zero test of an ordered float compare stays: with a NaN operand the
  // compare gives 0 although neither exchanged compare holds.
  const Case cases[] = {
      {0, IrOp::IrSetEFloat, 1},   {0, IrOp::IrSetNEFloat, 0}, {0, IrOp::IrSetGTFloat, -1}, {0, IrOp::IrSetGEFloat, -1},
      {1, IrOp::IrSetGTFloat, 2},  {1, IrOp::IrSetEFloat, 0},  {7, IrOp::IrSetGTInt, 10},   {7, IrOp::IrSetNE_Dx10, 1},
      {7, IrOp::IrSetGTFloat, -1}, {0, IrOp::IrSetEInt, -1},   {7, IrOp::IrSetGTUint, -1},  {3, IrOp::IrSetEFloat, -1},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::Cmp1DOfCompare);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* p = f.Op(k.compare, {a, b});
    IRInst* t = f.Op(IrOp::IrCmp1D, {p});
    ConditionWord(t) = k.test;
    if (k.condition < 0) {
      f.ExpectUnchanged(t);
      continue;
    }
    EXPECT_EQ(f.Rewrite(t), 1u) << k.test << " " << k.compare;
    EXPECT_EQ(t->Opcode(), IrOp::IrCmp2);
    EXPECT_EQ(ConditionWord(t), static_cast<uint32_t>(k.condition));
    EXPECT_EQ(t->GetSourceInst(1), a);
    EXPECT_EQ(t->GetSourceInst(2), b);
    EXPECT_EQ(f.Uses(p), 0);
  }
}

// Nothing fires until the end, so one compare and one test serve for all the refusals. The second
// reader comes last because, unlike an option, it is not taken back.
TEST(Cmp1DRewrite, GatedByOptionsAndSingleUse) {
  Fixture f;
  IRInst* p = f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()});
  IRInst* t = f.Op(IrOp::IrCmp1D, {p});
  f.ExpectUnchanged(t);  // option 143 off
  f.Option(Option::Cmp1DOfCompare);
  f.Option(Option::BranchFlags);
  f.ExpectUnchanged(t);  // option 100 blocks it
  f.Option(Option::BranchFlags, false);
  IRInst* other = f.Op(IrOp::IrMovFloat, {p});
  f.ExpectUnchanged(t);  // p has a second user
  (void)other;
}

// ---------------------------------------------------------------- selects

TEST(SelectRewrite, ConstantConditionPicksAnOperand) {
  struct Case {
    uint32_t opcode;
    std::initializer_list<uint32_t> condition;
    uint32_t modifiers;
    int pick;  // 0: left alone
  };
  // Operand 2 is taken when the condition holds, operand 3 when it fails. The operand's modifiers
  // count before the test: -2.0 under an absolute value is 2.0, so operand 2 is picked, and 2.0
  // under a negate picks operand 3. Minus zero is still >= 0. A NaN condition, or channels that
  // would choose different operands, leave no single operand to move.
  const Case cases[] = {
      {IrOp::IrCndGEFloat, {F(2.0f)}, 0, 2},
      {IrOp::IrCndGEFloat, {F(-2.0f)}, 0, 3},
      {IrOp::IrCndGEFloat, {F(-2.0f)}, kModAbs, 2},
      {IrOp::IrCndGEFloat, {F(2.0f)}, kModNegate, 3},
      {IrOp::IrCndGEFloat, {F(-0.0f)}, 0, 2},
      {IrOp::IrCndEFloat, {F(0.0f)}, 0, 2},
      {IrOp::IrCndEFloat, {F(1.0f)}, 0, 3},
      {IrOp::IrCndGTFloat, {F(0.0f)}, 0, 3},
      {IrOp::IrCndGEFloat, {kNaN}, 0, 0},
      {IrOp::IrCndGEFloat, {F(1.0f), F(-1.0f)}, 0, 0},  // channels disagree
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::SelectOfConstantCondition);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(k.opcode, {f.Const(k.condition), a, b});
    s->GetOperand(1)->modifiers = k.modifiers;
    if (!k.pick) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
    ExpectReads(s, 1, k.pick == 2 ? a : b);
    // The operand that was not picked must lose its use, or the instruction that makes it would be
    // kept alive for nothing.
    EXPECT_EQ(f.Uses(k.pick == 2 ? b : a), 0);
  }
}

TEST(SelectRewrite, OptionOffLeavesConstantSelects) {
  Fixture f;
  IRInst* s = f.Op(IrOp::IrCndGEFloat, {f.Const(F(2.0f)), f.Value(), f.Value()});
  f.ExpectUnchanged(s);
}

TEST(SelectRewrite, SelectOfSelfBecomesAbsoluteValue) {
  struct Case {
    uint32_t m1, m2, m3;
    int result;  // 1 |x|, -1 -|x|, 0 left alone
  };
  // Each row is worked out from the sign of x. With x = -3, the select x >= 0 ? x : -x gives 3,
  // which is |x|. The select -x >= 0 ? x : -x tests 3 >= 0 and gives -3, which is -|x|. With no
  // modifiers both arms are x, and the last row, x >= 0 ? |x| : -|x|, gives -3 back, so neither of
  // them is an absolute value.
  const Case cases[] = {
      {0, 0, kModNegate, 1},
      {0, kModNegate, 0, -1},
      {kModNegate, 0, kModNegate, -1},
      {kModNegate, kModNegate, 0, 1},
      {0, 0, 0, 0},
      // |x| >= 0 always holds: the select is x, not |x|.
      {kModAbs, 0, kModNegate, 0},
      {0, kModAbs, kModNegate | kModAbs, 0},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::CndGEOfSelfToAbs);
    IRInst* x = f.Value();
    IRInst* s = f.Op(IrOp::IrCndGEFloat, {x, x, x});
    s->GetOperand(1)->modifiers = k.m1;
    s->GetOperand(2)->modifiers = k.m2;
    s->GetOperand(3)->modifiers = k.m3;
    if (!k.result) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
    ExpectReads(s, 1, x, kIdentitySwizzle, k.result > 0 ? kModAbs : kModAbs | kModNegate);
    // Three reads of x collapse into one, so the two dropped operands have to release their uses.
    EXPECT_EQ(f.Uses(x), 1);
  }
}

// Both forms are restated as a test against >= 0. c == 0 holds exactly when -|c| >= 0, so the arms
// keep their order. c > 0 is the failure of -c >= 0, so the arms are exchanged: with c = 2 the new
// test sees -2, fails and takes operand 3, which is now a.
TEST(SelectRewrite, EqualAndGreaterSelectsTakeTheGreaterOrEqualForm) {
  Fixture f;
  f.Option(Option::CndGEOfConstantSelect);
  IRInst* c = f.Value();
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  IRInst* e = f.Op(IrOp::IrCndEFloat, {c, a, b});
  EXPECT_EQ(f.Rewrite(e), 1u);
  EXPECT_EQ(e->Opcode(), IrOp::IrCndGEFloat);
  ExpectReads(e, 1, c, kIdentitySwizzle, kModNegate | kModAbs);
  ExpectReads(e, 2, a);

  IRInst* g = f.Op(IrOp::IrCndGTFloat, {c, a, b});
  EXPECT_EQ(f.Rewrite(g), 1u);
  EXPECT_EQ(g->Opcode(), IrOp::IrCndGEFloat);
  ExpectReads(g, 1, c, kIdentitySwizzle, kModNegate);
  ExpectReads(g, 2, b);
  ExpectReads(g, 3, a);

  Fixture off;
  IRInst* e2 = off.Op(IrOp::IrCndEFloat, {off.Value(), off.Value(), off.Value()});
  off.ExpectUnchanged(e2);
}

TEST(SelectRewrite, SelectOfConstantSelectUsesItsCondition) {
  struct Case {
    float k2, k3;
    uint32_t modifiers;  // on the outer condition operand
    int result;          // 2 or 3: move of that operand; 1 kept order; -1 exchanged
  };
  // The inner select yields k2 or k3, and the outer one only looks at the sign of that. With 1 and
  // -1 the outer select takes a exactly when the inner condition holds, so it can test q itself.
  // With -1 and 1 the arms swap. With 1 and 2 the test holds either way and a is moved. Modifiers
  // apply first, so -1 and 2 under an absolute value behave as 1 and 2.
  const Case cases[] = {
      {1.0f, -1.0f, 0, 1}, {-1.0f, 1.0f, 0, -1}, {1.0f, 2.0f, 0, 2},
      {-1.0f, -2.0f, 0, 3}, {1.0f, -1.0f, kModNegate, -1}, {-1.0f, 2.0f, kModAbs, 2},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::CndGEOfConstantSelect);
    IRInst* q = f.Value();
    IRInst* r = f.Op(IrOp::IrCndGEFloat, {q, f.Const(F(k.k2)), f.Const(F(k.k3))});
    // The inner condition is read through a negate so that the test can see the modifier move
    // along with q. If it were lost, the outer select would pick the wrong arm.
    r->SetOperandNeg(1, true);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(IrOp::IrCndGEFloat, {r, a, b});
    s->GetOperand(1)->modifiers = k.modifiers;
    // The answer is not a changed flag: taking over the inner condition rewrites the select and
    // still answers 0, and only the move answers 1.
    EXPECT_EQ(f.Rewrite(s), k.result >= 2 ? 1u : 0u);
    if (k.result >= 2) {
      EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
      ExpectReads(s, 1, k.result == 2 ? a : b);
      continue;
    }
    EXPECT_EQ(s->Opcode(), IrOp::IrCndGEFloat);
    ExpectReads(s, 1, q, kIdentitySwizzle, kModNegate);
    ExpectReads(s, 2, k.result > 0 ? a : b);
    ExpectReads(s, 3, k.result > 0 ? b : a);
    EXPECT_EQ(f.Uses(r), 0);
  }
}

TEST(SelectRewrite, IntegerSelectsOfCompares) {
  {  // c == 0 ? 0 : -1 of a compare is the compare itself
    Fixture f;
    IRInst* c = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
    // An integer compare result is 0 or all ones. Zero selects 0 and all ones selects all ones, so
    // each value maps to itself and the select is a copy.
    IRInst* s = f.Op(IrOp::IrCndEInt, {c, f.Const(0), f.Const(0xffffffffu)});
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrMovFloat);
    ExpectReads(s, 1, c);
  }
  struct Case {
    uint32_t compare;
    bool zeroFirst;
    int32_t opcode;  // -1: left alone
    bool exchanged;
  };
  // The select asks for c == 0, that is, for the compare to have failed. With c = (x > 0), operand
  // a belongs to the failed case, so a greater-than select on x has to read b first. For c = (x !=
  // 0) failure means x == 0, and the order stays. Equality does not care which side the zero is
  // on, but 0 > x is not x > 0, so that form is left alone.
  const Case cases[] = {
      {IrOp::IrSetEInt, false, IrOp::IrCndEInt, true},   {IrOp::IrSetEInt, true, IrOp::IrCndEInt, true},
      {IrOp::IrSetNEInt, false, IrOp::IrCndEInt, false}, {IrOp::IrSetGTInt, false, IrOp::IrCndGTInt, true},
      {IrOp::IrSetGEInt, false, IrOp::IrCndGEInt, true}, {IrOp::IrSetGTInt, true, -1, false},
  };
  for (const Case& k : cases) {
    Fixture f;
    IRInst* x = f.Value();
    IRInst* zero = f.Const(0);
    IRInst* c = k.zeroFirst ? f.Op(k.compare, {zero, x}) : f.Op(k.compare, {x, zero});
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(IrOp::IrCndEInt, {c, a, b});
    if (k.opcode < 0) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), static_cast<uint32_t>(k.opcode));
    ExpectReads(s, 1, x);
    ExpectReads(s, 2, k.exchanged ? b : a);
    ExpectReads(s, 3, k.exchanged ? a : b);
  }
  {  // the and of a compare with a non-zero constant tests the compare
    Fixture f;
    IRInst* c = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
    // With c either 0 or all ones, c & 1 is zero exactly when c is, so the select can test c and
    // skip the and. A zero mask makes the and constant and says nothing about c, which is why m0
    // below must stay.
    IRInst* m = f.Op(IrOp::IrAndInt, {c, f.Const(1)});
    IRInst* s = f.Op(IrOp::IrCndEInt, {m, f.Value(), f.Value()});
    EXPECT_EQ(f.Rewrite(s), 2u);
    ExpectReads(s, 1, c);
    EXPECT_EQ(f.Uses(m), 0);
    IRInst* m0 = f.Op(IrOp::IrAndInt, {c, f.Const(0)});
    f.ExpectUnchanged(f.Op(IrOp::IrCndEInt, {m0, f.Value(), f.Value()}));
  }
  {  // not on the scalar back end
    Fixture f;
    // The chip part is set before the chip model is created again, in the same order that
    // LiteralChipFixture uses. Changing the part alone would leave the model built by the fixture
    // in place.
    f.parts.chip.scalarBackEnd = true;
    f.c->CreateChipModel(6);
    IRInst* c = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
    f.ExpectUnchanged(f.Op(IrOp::IrCndEInt, {c, f.Const(0), f.Const(0xffffffffu)}));
  }
}

TEST(SelectRewrite, SelectOfHalfMinusValueBecomesSelectAgainstHalf) {
  uint32_t kind = 0;
  while (kind < 123 && !RegKindFlagMask11(kind)) ++kind;
  // x is given the first register kind that RegKindFlagMask11 accepts. Without one below 123 the
  // cases that should apply could not be set up, so the test stops here rather than failing on
  // each of them.
  ASSERT_LT(kind, 123u);
  struct Case {
    uint32_t iNeg, xNeg, halfNeg;
    bool applies;
  };
  // The select must test 0.5 - x, either because x is negated in the sum or because the sum x -
  // 0.5 is negated as a whole. For x = 0.25 that is 0.25 >= 0 and a is chosen; for x = 0.75 it is
  // -0.25 and b is chosen. Hence b goes first and a second in the select against one half. With x
  // + 0.5 or -x - 0.5 the threshold is not 0.5.
  const Case cases[] = {{0, kModNegate, 0, true}, {kModNegate, 0, kModNegate, true}, {0, 0, 0, false},
                        {0, kModNegate, kModNegate, false}};
  for (const Case& k : cases) {
    Fixture f(kCfgLinkedMode | kCfgUseLists);
    f.Option(Option::CndGEOfHalfOffset);
    IRInst* x = f.Value();
    x->ops[0].kind = kind;
    IRInst* q = f.Op(IrOp::IrAddFloat, {x, f.Const(F(0.5f))});
    q->GetOperand(1)->modifiers = k.xNeg;
    q->GetOperand(2)->modifiers = k.halfNeg;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* s = f.Op(IrOp::IrCndGEFloat, {q, a, b});
    s->GetOperand(1)->modifiers = k.iNeg;
    if (!k.applies) {
      f.ExpectUnchanged(s);
      continue;
    }
    EXPECT_EQ(f.Rewrite(s), 1u);
    EXPECT_EQ(s->Opcode(), IrOp::IrCnd05);
    ExpectReads(s, 1, x);
    ExpectReads(s, 2, b);
    ExpectReads(s, 3, a);
    EXPECT_EQ(f.Uses(q), 0);
  }
  Fixture f(kCfgUseLists);  // not linked: left alone
  f.Option(Option::CndGEOfHalfOffset);
  IRInst* x = f.Value();
  x->ops[0].kind = kind;
  IRInst* q = f.Op(IrOp::IrAddFloat, {x, f.Const(F(0.5f))});
  q->SetOperandNeg(1, true);
  f.ExpectUnchanged(f.Op(IrOp::IrCndGEFloat, {q, f.Value(), f.Value()}));
}

TEST(CompareRewrite, CompareOfASelectBetweenConstants) {
  struct Case {
    float g, f, k;
    uint32_t condition;
    bool constantFirst;  // the compare reads the constant as its first operand
    int32_t result;      // 3/4: compare of the condition, 1: the literal g, 0: left alone
  };
  // The select gives g when c >= 0 and f otherwise, and the compare is tried on both. With g = 1,
  // f = 0 and k = 0.5, sel >= 0.5 holds just for g, so it becomes c >= 0, code 3. With g and f
  // exchanged it holds for f, so it becomes c < 0, code 4. With 1 and 2 it holds for both, and the
  // literal g stands in for the select. With the constant first, 0.5 <= sel is read the other way
  // round as code 3.
  const Case cases[] = {
      {1.0f, 0.0f, 0.5f, 3, false, 3}, {0.0f, 1.0f, 0.5f, 3, false, 4}, {1.0f, 2.0f, 0.5f, 3, false, 1},
      {1.0f, 0.0f, 0.5f, 5, true, 3},  {1.0f, 0.0f, 0.5f, 6, false, 0},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::Cmp2OfSelectConstants);
    IRInst* c = f.Value();
    IRInst* sel = f.Op(IrOp::IrCndGEFloat, {c, f.Const(F(k.g)), f.Const(F(k.f))});
    IRInst* kc = f.Const(F(k.k));
    IRInst* cmp = k.constantFirst ? f.Op(IrOp::IrCmp2, {kc, sel}) : f.Op(IrOp::IrCmp2, {sel, kc});
    ConditionWord(cmp) = k.condition;
    if (!k.result) {
      f.ExpectUnchanged(cmp);
      continue;
    }
    // The compare is rewritten in place and the answer is still 0, so the checks that follow are
    // what shows that the rule fired.
    EXPECT_EQ(f.Rewrite(cmp), 0u);
    if (k.result == 1) {
      ExpectLiteral(cmp, 1, F(k.g));
      EXPECT_EQ(f.Uses(sel), 0);
      continue;
    }
    EXPECT_EQ(ConditionWord(cmp), static_cast<uint32_t>(k.result));
    ExpectReads(cmp, 1, c);
    ExpectLiteral(cmp, 2, 0);
    EXPECT_EQ(f.Uses(sel), 0);
    EXPECT_EQ(f.Uses(kc), 0);
  }
  LiteralFixture f;  // option 153 off
  IRInst* sel = f.Op(IrOp::IrCndGEFloat, {f.Value(), f.Const(F(1.0f)), f.Const(0)});
  IRInst* cmp = f.Op(IrOp::IrCmp2, {sel, f.Const(F(0.5f))});
  ConditionWord(cmp) = 3;
  f.ExpectUnchanged(cmp);
}

TEST(CompareRewrite, CompareOfTwoValuesBecomesCompareOfTheirDifference) {
  struct Case {
    uint32_t condition, expect;
    bool reversed;
    uint32_t s1, s2;
    uint32_t writes, reads1, readsD;
  };
  // The difference is arranged so that the test against zero is >= (3) or < (4). x >= y is x - y
  // >= 0. x > y is y - x < 0, and x <= y is y - x >= 0, so those two are reversed. When both
  // operands read the same channel the difference is written there; in the last row they read y
  // and z, and it is written to w.
  const Case cases[] = {
      {3, 3, false, 0x00000000, 0x00000000, kWriteX, 0x04040400, 0x00000000},
      {2, 4, true, 0x03030303, 0x03030303, kWriteW, 0x03040404, 0x03030303},
      {5, 3, true, 0x01010101, 0x02020202, kWriteW, 0x01040404, 0x03030303},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::Cmp2AgainstZero);
    Block* body = f.BodyBlock(true);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* cmp = f.Op(IrOp::IrCmp2, {x, y});
    cmp->SetOperandSwizzle(1, k.s1);
    cmp->SetOperandSwizzle(2, k.s2);
    ConditionWord(cmp) = k.condition;
    // The compare sits in a block of its own after the entry, because the difference is to be made
    // in the predecessor, as the check of d->block shows.
    body->Append(cmp);
    EXPECT_EQ(f.Rewrite(cmp), 2u);
    IRInst* d = cmp->GetSourceInst(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Opcode(), IrOp::IrAddFloat);
    EXPECT_EQ(d->block, f.cfg->entry);
    EXPECT_EQ(d->GetWriteMask(), k.writes);
    EXPECT_EQ(d->resultCount, 0);
    EXPECT_TRUE(d->TestFlag(25));
    // The difference and the compare carry the same condition word. A change that turns the
    // condition of one has to turn the other too.
    EXPECT_EQ(ConditionWord(d), k.expect);
    ExpectReads(d, 1, x, k.reads1, k.reversed ? kModNegate : 0);
    EXPECT_EQ(d->GetSourceInst(2), y);
    EXPECT_EQ(d->GetOperandNeg(2), !k.reversed);
    ExpectReads(cmp, 1, d, k.readsD);
    EXPECT_EQ(ConditionWord(cmp), k.expect);
    ExpectLiteral(cmp, 2, 0);
    // The read of y has moved from the compare to the difference. A count of 2 would mean that the
    // compare kept its old operand.
    EXPECT_EQ(f.Uses(y), 1);
  }
  LiteralFixture f;  // option 154 off
  Block* body = f.BodyBlock(false);
  IRInst* cmp = f.Op(IrOp::IrCmp2, {f.Value(), f.Value()});
  cmp->SetOperandSwizzle(1, 0);
  cmp->SetOperandSwizzle(2, 0);
  body->Append(cmp);
  f.ExpectUnchanged(cmp);
}

TEST(CompareRewrite, CompareAgainstZeroIsMadeInThePredecessor) {
  struct Case {
    uint32_t condition;
    bool negated;      // the compare's operand
    bool inPredecessor;
    uint32_t expect;
    bool vFlipped;
  };
  const Case cases[] = {
      {2, false, true, 4, true},   // v > 0 is -v < 0
      {2, true, true, 4, false},   // -v > 0 is v < 0
      {3, false, true, 3, false},  // v >= 0 as it is
      {5, false, true, 3, true},   // v <= 0 is -v >= 0
      {2, false, false, 4, false},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::Cmp2AgainstZero);
    Block* body = f.BodyBlock(false);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    // v is a product, so its sign can be turned by negating one factor. That lets the rule absorb
    // a sign change into v itself and compare without a modifier on the operand.
    IRInst* v = f.Op(IrOp::IrMulFloat, {a, b});
    (k.inPredecessor ? f.cfg->entry : body)->Append(v);
    IRInst* cmp = f.Op(IrOp::IrCmp2, {v, f.Const(0)});
    cmp->SetOperandSwizzle(1, 0);
    cmp->SetOperandSwizzle(2, 0);
    cmp->SetOperandNeg(1, k.negated);
    ConditionWord(cmp) = k.condition;
    body->Append(cmp);
    EXPECT_EQ(f.Rewrite(cmp), 2u);
    EXPECT_EQ(ConditionWord(cmp), k.expect);
    IRInst* setter = cmp->GetSourceInst(1);
    ASSERT_NE(setter, nullptr);
    EXPECT_FALSE(cmp->GetOperandNeg(1));
    EXPECT_TRUE(setter->TestFlag(25));
    EXPECT_EQ(ConditionWord(setter), k.expect);
    EXPECT_EQ(setter->block, f.cfg->entry);
    EXPECT_EQ(setter->resultCount, 0);
    if (k.inPredecessor) {
      EXPECT_EQ(setter, v);
      // A condition of > is replaced by < on the opposite value. With v = 3, 3 > 0 becomes -3 < 0,
      // and -3 is made by negating the first factor of the product. When the compare already read
      // -v, the two sign changes cancel and v stays as it was.
      EXPECT_EQ(v->GetOperandNeg(1), k.vFlipped);
    } else {
      EXPECT_EQ(setter->Opcode(), IrOp::IrMovFloat);
      EXPECT_TRUE(setter->TestFlag(28));
      ExpectReads(setter, 1, v, 0x04040400, kModNegate);
      EXPECT_FALSE(v->GetOperandNeg(1));
    }
  }
}

// ---------------------------------------------------------------- kills and compare ands

TEST(KillRewrite, KillOfSumComparesTheAddends) {
  struct Case {
    uint32_t a;
    bool negated;
    uint32_t negatedAddend;
  };
  // The sum against zero is split by moving one addend to the other side. x + y > 0 is x > -y, so
  // y is negated. -(x + y) > 0 is -x > y, so x is negated. With the zero first, 0 > x + y is again
  // -x > y, and 0 > -(x + y) is x > -y. With x = 2 and y = -1, 1 > 0 and 2 > 1 agree.
  const Case cases[] = {{1, false, 2}, {1, true, 1}, {2, false, 1}, {2, true, 2}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::KillOfSum);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* sum = f.Op(IrOp::IrAddFloat, {x, y});
    IRInst* zero = f.Const(0);
    IRInst* kill = k.a == 1 ? f.Op(IrOp::IrKillGTFloat, {sum, zero}) : f.Op(IrOp::IrKillGTFloat, {zero, sum});
    kill->SetOperandNeg(k.a, k.negated);
    EXPECT_EQ(f.Rewrite(kill), 1u);
    ExpectReads(kill, 1, x, kIdentitySwizzle, k.negatedAddend == 1 ? kModNegate : 0);
    ExpectReads(kill, 2, y, kIdentitySwizzle, k.negatedAddend == 2 ? kModNegate : 0);
    EXPECT_EQ(f.Uses(sum), 0);
    EXPECT_EQ(f.Uses(zero), 0);
  }
  Fixture f;
  IRInst* kill = f.Op(IrOp::IrKillGTFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Value()}), f.Const(0)});
  f.ExpectUnchanged(kill);  // option 142 off
  f.Option(Option::KillOfSum);
  // A constant of minus zero is not accepted as the zero of this rule, even with the option on.
  IRInst* negZero = f.Op(IrOp::IrKillGTFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Value()}), f.Const(F(-0.0f))});
  f.ExpectUnchanged(negZero);
}

TEST(KillRewrite, KillNotEqualOfACompareBecomesTheCompareKill) {
  Fixture f;
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  // The compare gives 0 or all ones, so testing it for non-zero kills exactly when a > b holds,
  // and the kill can make the compare itself. The add further down can have any non-zero value,
  // and there is no compare to take over from it.
  IRInst* c = f.Op(IrOp::IrSetGTDx10, {a, b});
  IRInst* kill = f.Op(IrOp::IrKillNEInt, {c, f.Const(0)});
  f.ExpectUnchanged(kill);
  f.Option(Option::KillOfSum);
  EXPECT_EQ(f.Rewrite(kill), 1u);
  EXPECT_EQ(kill->Opcode(), IrOp::IrKillGTFloat);
  ExpectReads(kill, 1, a);
  ExpectReads(kill, 2, b);
  IRInst* kill2 = f.Op(IrOp::IrKillNEInt, {f.Op(IrOp::IrAddInt, {a, b}), f.Const(0)});
  f.ExpectUnchanged(kill2);
}

// A compare result is either 0 or all ones. Testing it for equality with all ones gives all ones
// in the second case and 0 in the first, which is the result itself. A plain value could be 5, and
// then the test yields 0 and not 5, so it stays.
TEST(CompareRewrite, EqualToAllOnesOfACompareIsTheCompare) {
  Fixture f;
  IRInst* c = f.Op(IrOp::IrSetGEUint, {f.Value(), f.Value()});
  IRInst* e = f.Op(IrOp::IrSetEInt, {f.Const(0xffffffffu), c});
  // The replicated x read has to survive on the move. The constant is put first here, so the rule
  // must find the compare on either side.
  e->SetOperandSwizzle(2, 0x00000000);
  EXPECT_EQ(f.Rewrite(e), 1u);
  EXPECT_EQ(e->Opcode(), IrOp::IrMovFloat);
  ExpectReads(e, 1, c, 0x00000000);
  IRInst* notCompare = f.Op(IrOp::IrSetEInt, {f.Value(), f.Const(0xffffffffu)});
  f.ExpectUnchanged(notCompare);
}

TEST(CompareRewrite, AndWithOneOfAnAllOnesCompareIsAFloatSet) {
  struct Case {
    uint32_t compare;
    int32_t floatSet;
  };
  // The mask is the bit pattern of 1.0, so all ones becomes 1.0 and 0 stays 0.0, which is what the
  // float set of the same relation yields. The integer compares are left as they are: a float set
  // would order their operands as floats.
  const Case cases[] = {{IrOp::IrSetGTDx10, IrOp::IrSetGTFloat},
                        {IrOp::IrSetE_Dx10, IrOp::IrSetEFloat},
                        {IrOp::IrSetNE_Dx10, IrOp::IrSetNEFloat},
                        {IrOp::IrSetGE_Dx10, IrOp::IrSetGEFloat},
                        {IrOp::IrSetGTInt, -1},
                        {IrOp::IrSetEInt, -1}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::CompareResultRewrites);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* c = f.Op(k.compare, {a, b});
    IRInst* andOne = f.Op(IrOp::IrAndInt, {c, f.Const(0x3f800000)});
    if (k.floatSet < 0) {
      f.ExpectUnchanged(andOne);
      continue;
    }
    EXPECT_EQ(f.Rewrite(andOne), 1u);
    EXPECT_EQ(andOne->Opcode(), static_cast<uint32_t>(k.floatSet));
    ExpectReads(andOne, 1, a);
    ExpectReads(andOne, 2, b);
  }
  Fixture f;
  IRInst* c = f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()});
  f.ExpectUnchanged(f.Op(IrOp::IrAndInt, {c, f.Const(0x3f800000)}));  // option 144 off
}

// ---------------------------------------------------------------- integer

TEST(IntegerRewrite, NegationsFoldIntoSubtractions) {
  Fixture f;
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  // x + (0 - y) and (0 - y) + x
  for (bool negFirst : {false, true}) {
    // Zero minus y is built anew in each pass because the rewrite leaves it without a reader. Both
    // operand orders must end as x - y with x first, since a subtraction does not commute.
    IRInst* neg = f.Op(IrOp::IrSubInt, {f.Const(0), y});
    IRInst* add = negFirst ? f.Op(IrOp::IrAddInt, {neg, x}) : f.Op(IrOp::IrAddInt, {x, neg});
    EXPECT_EQ(f.Rewrite(add), 3u);
    EXPECT_EQ(add->Opcode(), IrOp::IrSubInt);
    ExpectReads(add, 1, x);
    ExpectReads(add, 2, y);
    EXPECT_EQ(f.Uses(neg), 0);
  }
  // x + (c & 1) with c an all-ones compare
  IRInst* c = f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()});
  // An all-ones compare is -1 as an integer, so c & 1 equals -c: with c = -1, x + 1 is x - (-1),
  // and with c = 0 both are x. The and therefore disappears into a subtraction.
  IRInst* add = f.Op(IrOp::IrAddInt, {f.Op(IrOp::IrAndInt, {c, f.Const(1)}), x});
  EXPECT_EQ(f.Rewrite(add), 3u);
  EXPECT_EQ(add->Opcode(), IrOp::IrSubInt);
  ExpectReads(add, 1, x);
  ExpectReads(add, 2, c);
  // 0 - (0 - y), x - (0 - y), 0 - (a - b)
  IRInst* mv = f.Op(IrOp::IrSubInt, {f.Const(0), f.Op(IrOp::IrSubInt, {f.Const(0), y})});
  EXPECT_EQ(f.Rewrite(mv), 3u);
  EXPECT_EQ(mv->Opcode(), IrOp::IrMovFloat);
  ExpectReads(mv, 1, y);
  IRInst* plus = f.Op(IrOp::IrSubInt, {x, f.Op(IrOp::IrSubInt, {f.Const(0), y})});
  EXPECT_EQ(f.Rewrite(plus), 3u);
  EXPECT_EQ(plus->Opcode(), IrOp::IrAddInt);
  ExpectReads(plus, 1, x);
  ExpectReads(plus, 2, y);
  // Zero minus a difference only exchanges its operands: 0 - (x - y) is y - x, with x = 5 and y =
  // 3 giving -2 both ways. Wrap-around does not disturb this, because the arithmetic is modulo
  // 2^32.
  IRInst* diff = f.Op(IrOp::IrSubInt, {f.Const(0), f.Op(IrOp::IrSubInt, {x, y})});
  EXPECT_EQ(f.Rewrite(diff), 3u);
  EXPECT_EQ(diff->Opcode(), IrOp::IrSubInt);
  ExpectReads(diff, 1, y);
  ExpectReads(diff, 2, x);
  // x + (1 - y) and x + (y & 2) stay
  f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {x, f.Op(IrOp::IrSubInt, {f.Const(1), y})}));
  // For a true compare c & 2 is 2, which is not -c, so the subtraction would be off by one. In the
  // same way 1 - y is not the negation of y.
  f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {x, f.Op(IrOp::IrAndInt, {c, f.Const(2)})}));
}

TEST(IntegerRewrite, MasksOfShiftsAndExtracts) {
  struct Case {
    const char* name;
    uint32_t inner, innerAmount, outer, outerAmount, mask;
    bool applies;
  };
  // and(outer(inner(y, t), s), m)
  const Case shiftCases[] = {
      {"ashr(shl(y,8),8) & 0xffffff", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 8, 0x00ffffff, true},
      {"ashr(shl(y,8),8) & 0x1ffffff", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 8, 0x01ffffff, false},
      {"ashr(shl(y,8),4) & 0xff", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 4, 0xff, false},
      {"ashr(shl(y,40),8) & 0xff", IrOp::IrLshlInt, 40, IrOp::IrAshrInt, 8, 0xff, true},
      {"ashr(shl(y,8),8) & 0xf0", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 8, 0xf0, false},
  };
  // Shifting left and back by 8 keeps the low 24 bits of y and fills the rest with copies of bit
  // 23. A mask inside those 24 bits sees y unchanged; 0x01ffffff also takes bit 24, a sign copy,
  // and must stay. A shift by 40 counts as 8, as only the low five bits of the amount matter.
  // Unequal amounts leave y shifted, and the rule also refuses 0xf0, whose ones do not start at
  // bit 0.
  for (const Case& k : shiftCases) {
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* y = f.Value();
    IRInst* inner = f.Op(k.inner, {y, f.Const(k.innerAmount)});
    IRInst* outer = f.Op(k.outer, {inner, f.Const(k.outerAmount)});
    IRInst* mask = f.Const(k.mask);
    IRInst* a = f.Op(IrOp::IrAndInt, {outer, mask});
    if (!k.applies) {
      f.ExpectUnchanged(a);
      continue;
    }
    EXPECT_EQ(f.Rewrite(a), 2u) << k.name;
    EXPECT_EQ(a->Opcode(), IrOp::IrAndInt);
    ExpectReads(a, 1, y);
    ExpectReads(a, 2, mask);
    EXPECT_EQ(f.Uses(outer), 0);
    EXPECT_EQ(f.Uses(inner), 0);
  }
  {  // a full mask of a left shift is the shift
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* y = f.Value();
    IRInst* amount = f.Const(3);
    IRInst* shl = f.Op(IrOp::IrLshlInt, {y, amount});
    // The shift reads y.x everywhere and the and reads channel y of the shift. Looking up position
    // y in both operands gives y.x and the amount's y, hence the two different replicated swizzles
    // expected below.
    shl->SetOperandSwizzle(1, 0x00000000);
    IRInst* a = f.Op(IrOp::IrAndInt, {shl, f.Const(0xffffffffu)});
    a->SetOperandSwizzle(1, 0x01010101);
    EXPECT_EQ(f.Rewrite(a), 2u);
    EXPECT_EQ(a->Opcode(), IrOp::IrLshlInt);
    ExpectReads(a, 1, y, 0x00000000);
    ExpectReads(a, 2, amount, 0x01010101);
  }
  // The mask has to match the field exactly for the signed extract to become an unsigned one: 8
  // bits need 0xff, and 0x7f would also drop the top bit of the field. A 28-bit field at offset 4
  // ends at bit 31 and just fits, since 4 + 28 = 32.
  struct Extract {
    uint32_t width, mask;
    bool applies;
  };
  // At offset 4 a 31-bit field runs past bit 31: the signed extract then
  // keeps sign copies that the mask would not clear.
  for (const Extract& k : {Extract{8, 0xff, true}, Extract{8, 0x7f, false}, Extract{28, 0x0fffffff, true},
                           Extract{31, 0x7fffffff, false}}) {
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* y = f.Value();
    IRInst* offset = f.Const(4);
    IRInst* width = f.Const(k.width);
    IRInst* e = f.Op(IrOp::IrBitExtractInt, {y, offset, width});
    IRInst* a = f.Op(IrOp::IrAndInt, {e, f.Const(k.mask)});
    if (!k.applies) {
      f.ExpectUnchanged(a);
      continue;
    }
    EXPECT_EQ(f.Rewrite(a), 2u);
    EXPECT_EQ(a->Opcode(), IrOp::IrBitExtractUint);
    ExpectReads(a, 1, y);
    ExpectReads(a, 2, offset);
    ExpectReads(a, 3, width);
    EXPECT_EQ(f.Uses(e), 0);
  }
}

TEST(IntegerRewrite, ShiftOfAMaskThatKeepsEverySurvivingBit) {
  struct Case {
    uint32_t mask, shift;
    bool applies;
  };
  // After a left shift by s only the low 32 - s bits of the operand survive. The mask can go when
  // it has all of those set: 0x00ffffff covers the 24 bits that survive a shift by 8, while
  // 0x0fffffff lacks bit 28, which a shift by 3 still keeps. With a shift of 0 every bit survives,
  // so the mask must be all ones.
  for (const Case& k : {Case{0x00ffffff, 8, true}, Case{0x00ffff00, 8, false}, Case{0x0fffffff, 4, true},
                        Case{0x0fffffff, 3, false}, Case{0xffffffff, 0, true}}) {
    Fixture f;
    f.Option(Option::BitfieldRewrites);
    IRInst* x = f.Value();
    IRInst* amount = f.Const(k.shift);
    IRInst* shl = f.Op(IrOp::IrLshlInt, {f.Op(IrOp::IrAndInt, {x, f.Const(k.mask)}), amount});
    if (!k.applies) {
      f.ExpectUnchanged(shl);
      continue;
    }
    EXPECT_EQ(f.Rewrite(shl), 1u);
    ExpectReads(shl, 1, x);
    ExpectReads(shl, 2, amount);
  }
}

TEST(IntegerRewrite, OptionOffChangesNothing) {
  Fixture f;
  IRInst* y = f.Value();
  IRInst* outer = f.Op(IrOp::IrAshrInt, {f.Op(IrOp::IrLshlInt, {y, f.Const(8)}), f.Const(8)});
  f.ExpectUnchanged(f.Op(IrOp::IrAndInt, {outer, f.Const(0xff)}));
  f.ExpectUnchanged(f.Op(IrOp::IrLshlInt, {f.Op(IrOp::IrAndInt, {y, f.Const(0xffffff)}), f.Const(8)}));
  IRInst* mul = f.Op(IrOp::IrMulLowInt, {y, y});
  // The option goes on before the last two checks, so there it is the chip or the shape that
  // refuses: the arithmetic shift has no inner shift to combine with.
  f.Option(Option::BitfieldRewrites);
  f.ExpectUnchanged(mul);  // no 24-bit multiply on this chip
  f.ExpectUnchanged(f.Op(IrOp::IrAshrInt, {y, f.Const(3)}));
}

TEST(MulRewrite, HalfSumMulAddsBecomeAddsThatKeepTheValue) {
  // Every sign combination: when the rule applies, the add computes the same value.
  int applied = 0;
  for (uint32_t index = 0; index < 64; ++index) {
    Fixture f;  // hardware denormals: the power-of-two scale rule stays out of the way
    f.Option(Option::FloatAddMulRewrites);
    // The five low bits of the index choose the signs and bit 5 chooses the factor 2.0 over 0.5,
    // so the 64 passes cover the whole combination space once.
    const bool two = index & 32;
    const float sx = (index & 16) ? -1.0f : 1.0f, sn = (index & 8) ? -1.0f : 1.0f;
    const float s3 = (index & 4) ? -1.0f : 1.0f, si = (index & 2) ? -1.0f : 1.0f, sc = (index & 1) ? -1.0f : 1.0f;
    IRInst* x = f.Value();
    IRInst* n = f.Value();
    IRInst* a = f.Op(IrOp::IrAddFloat, {x, n});
    a->SetOperandNeg(1, sx < 0);
    a->SetOperandNeg(2, sn < 0);
    IRInst* mad = f.Op(IrOp::IrMulAddFloat, {a, f.Const(F(two ? 2.0f : 0.5f)), n});
    mad->SetOperandNeg(1, si < 0);
    mad->SetOperandNeg(2, sc < 0);
    mad->SetOperandNeg(3, s3 < 0);
    const float vx = 3.0f, vn = 5.0f;
    // The expected value is worked out on its own from the signs, with x = 3 and n = 5. All the
    // intermediate results are small halves and integers, so the exact comparison below is
    // meaningful.
    const float before = si * (sx * vx + sn * vn) * sc * (two ? 2.0f : 0.5f) + s3 * vn;
    const uint32_t answer = f.Rewrite(mad);
    if (mad->Opcode() != IrOp::IrAddFloat) continue;
    ++applied;
    EXPECT_EQ(answer, 1u) << index;
    auto value = [&](uint32_t i) {
      const float v = mad->GetSourceInst(i) == x ? vx : vn;
      return mad->GetOperandNeg(i) ? -v : v;
    };
    // The two halves share one output shift on the add. For example (3 + 5) * -0.5 + 5 is 1, and
    // so is (5 - 3) with a shift of -1.
    const float after = std::ldexp(value(1) + value(2), mad->outputShift);
    EXPECT_EQ(before, after) << "index " << index;
    EXPECT_EQ(f.Uses(a), 0);
  }
  // With 0.5 the n terms leave half of n only when they have opposite signs; otherwise 1.5 n
  // remains. That is 16 of the 32 sign patterns. With 2.0, x is counted twice and n once or three
  // times, and no single shift of an add can express that.
  EXPECT_EQ(applied, 16);
}

// Hardware denormal handling off, literals, and the mul-add to dot product
// rule (option 141) on or off.
struct DotFixture : LiteralFixture {
  explicit DotFixture(bool dots = true) {
    Option(sc::Option::FloatAddMulRewrites);
    if (dots) Option(sc::Option::MulAddToDot);
    // With this option and the previous float rewrites on, the power-of-two scale rules are active
    // too, so the dot product rules are tested next to their rivals.
    Option(sc::Option::UseNonIeeeOps);
  }
  // mad(a, b, m) with m = a * other written at y; the mad writes `writes`
  // and reads m through `swizzle3`.
  IRInst* MadOfProduct(IRInst* a, IRInst* b, IRInst* other, uint32_t writes, uint32_t swizzle3,
                       IRInst** product = nullptr) {
    IRInst* m = Op(IrOp::IrMulFloat, {a, other});
    m->SetOperandSwizzle(0, kWriteY);
    IRInst* mad = Op(IrOp::IrMulAddFloat, {a, b, m});
    mad->SetOperandSwizzle(0, writes);
    mad->SetOperandSwizzle(3, swizzle3);
    if (product) *product = m;
    return mad;
  }
  // mad(b.z, a.z, d) written at x, with d = dot2add(a, b, addend) written at x.
  IRInst* MadOfDot2(IRInst* a, IRInst* b, IRInst* addend, IRInst** dot) {
    IRInst* d = Op(IrOp::IrDot2Add, {a, b, addend});
    d->SetOperandSwizzle(0, kWriteX);
    IRInst* mad = Op(IrOp::IrMulAddFloat, {b, a, d});
    mad->SetOperandSwizzle(0, kWriteX);
    // The two factors are read at z while the dot product covers x and y, so the three products
    // together use each channel once.
    mad->SetOperandSwizzle(1, 0x04040402);
    mad->SetOperandSwizzle(2, 0x04040402);
    *dot = d;
    return mad;
  }
};

TEST(MulRewrite, MulAddsOfProductsBecomeDotProducts) {
  {  // a.x * b.x + a.y * b.y
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* m = nullptr;
    IRInst* mad = f.MadOfProduct(a, b, b, kWriteX, 0x04040401, &m);
    EXPECT_EQ(f.Rewrite(mad), 1u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrDot2Add);
    // Position x of the new operands reads the channel of the absorbed product, y, and position y
    // reads the channel of the multiply-add, x. The order does not matter for the sum, but it must
    // be the same in both operands, or a.x would meet b.y.
    ExpectReads(mad, 1, a, 0x04040001);
    ExpectReads(mad, 2, b, 0x04040001);
    ExpectLiteral(mad, 3, 0);
    EXPECT_EQ(f.Uses(m), 0);
  }
  {  // written at w: the zero addend is still read at x
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* mad = f.MadOfProduct(a, b, b, kWriteW, 0x01040404);
    EXPECT_EQ(f.Rewrite(mad), 1u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrDot2Add);
    ExpectReads(mad, 1, a, 0x04040301);
    ExpectReads(mad, 2, b, 0x04040301);
    // The addend of a dot2-add is taken from position z whatever channel is written, just as
    // FloatEval reads it. A check by the write mask would look at w here and say nothing about the
    // value used.
    EXPECT_EQ(LiteralAt(mad, 3, 2), 0u);
  }
  {  // a dot2-add whose addend is 0 only away from z is no sum of products
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* d = nullptr;
    f.ExpectUnchanged(f.MadOfDot2(a, b, f.Const({0, 0, F(5.0f), 0}), &d));
  }
  {  // a.z * b.z + dot2add(a.xy, b.xy, 0), with the product's operands exchanged
    DotFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* d = nullptr;
    IRInst* mad = f.MadOfDot2(a, b, f.Const(0), &d);
    EXPECT_EQ(f.Rewrite(mad), 1u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrDot3);
    // The multiply-add lists b first and the dot2-add lists a first. The rule has to pair operands
    // by the value they read and not by their index, and the result follows the order of the
    // multiply-add.
    ExpectReads(mad, 1, b, 0x04020100);
    ExpectReads(mad, 2, a, 0x04020100);
    EXPECT_EQ(f.Uses(d), 0);
  }
  {  // different values, or option 141 off
    // The option is off at construction. After it is switched on, the second shape multiplies a by
    // an unrelated value, so the two products have just one factor in common and no dot product of
    // two vectors fits.
    DotFixture f(false);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    f.ExpectUnchanged(f.MadOfProduct(a, b, b, kWriteX, 0x04040401));
    f.Option(Option::MulAddToDot);
    f.ExpectUnchanged(f.MadOfProduct(a, b, f.Value(), kWriteX, 0x04040401));
  }
}

TEST(MulRewrite, ScalarTimesDotOfOnesAndProductOfExponents) {
  for (bool negatedOperand : {false, true}) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::MulOfDotByScalar);
    IRInst* v = f.Value();
    IRInst* one = f.Const(F(1.0f));
    // A dot product with ones is the sum v.x + v.y + v.z. Multiplying it by k.z distributes over
    // the sum, so the whole becomes the dot product of v with k.z repeated three times. With v =
    // (1, 2, 3) and k.z = 2, both ways give 12.
    IRInst* d = f.Op(IrOp::IrDot3, {one, v});
    d->SetOperandSwizzle(0, kWriteX);
    IRInst* k = f.Value();
    IRInst* mul = f.Op(IrOp::IrMulFloat, {d, k});
    mul->SetOperandSwizzle(1, 0);
    mul->SetOperandSwizzle(2, 0x02020202);
    mul->SetOperandNeg(1, negatedOperand);
    if (negatedOperand) {
      // A negate on the dot product's result is not carried over by this rule, so the shape stays.
      f.ExpectUnchanged(mul);
      continue;
    }
    EXPECT_EQ(f.Rewrite(mul), 1u);
    EXPECT_EQ(mul->Opcode(), IrOp::IrDot3);
    ExpectReads(mul, 1, v);
    ExpectReads(mul, 2, k, 0x04020202);
    EXPECT_EQ(f.Uses(d), 0);
    EXPECT_EQ(f.Uses(one), 0);
  }
  for (bool sameSign : {true, false}) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::MulOfExpsToExpOfSum);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* ea = f.Op(IrOp::IrExp, {a});
    ea->SetOperandSwizzle(1, 0x01010101);
    IRInst* eb = f.Op(IrOp::IrExp, {b});
    eb->SetOperandSwizzle(1, 0x02020202);
    IRInst* mul = f.Op(IrOp::IrMulFloat, {ea, eb});
    mul->SetOperandNeg(2, !sameSign);
    // Powers of two multiply by adding their exponents: exp2(a.y) * exp2(b.z) is exp2(a.y + b.z).
    // An exponential is never negative, so when the signs differ the minus has to go on a move
    // that reads a separate exponential.
    EXPECT_EQ(f.Rewrite(mul), 1u);
    IRInst* sum = nullptr;
    if (sameSign) {
      EXPECT_EQ(mul->Opcode(), IrOp::IrExp);
      sum = mul->GetSourceInst(1);
      ExpectReads(mul, 1, sum, 0x03030303);
    } else {
      EXPECT_EQ(mul->Opcode(), IrOp::IrMovFloat);
      IRInst* e = mul->GetSourceInst(1);
      ASSERT_NE(e, nullptr);
      ExpectReads(mul, 1, e, 0x03030303, kModNegate);
      EXPECT_EQ(e->Opcode(), IrOp::IrExp);
      sum = e->GetSourceInst(1);
      ExpectReads(e, 1, sum, 0x03040404);
    }
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->Opcode(), IrOp::IrAddFloat);
    // The sum is needed as one scalar and is written to w alone. The readers therefore select w:
    // the multiply that became the exponential in all positions, the separate exponential at w
    // only.
    EXPECT_EQ(sum->GetWriteMask(), kWriteW);
    ExpectReads(sum, 1, a, 0x01010101);
    ExpectReads(sum, 2, b, 0x02020202);
    EXPECT_EQ(f.Uses(ea), 0);
    EXPECT_EQ(f.Uses(eb), 0);
  }
  Fixture f;  // an exponent with a second use stays
  f.Option(Option::FloatAddMulRewrites);
  f.Option(Option::MulOfExpsToExpOfSum);
  IRInst* ea = f.Op(IrOp::IrExp, {f.Value()});
  // The move gives the first exponential another reader. Fusing would then leave that exponential
  // in place and add a sum and a new exponential on top.
  f.Op(IrOp::IrMovFloat, {ea});
  f.ExpectUnchanged(f.Op(IrOp::IrMulFloat, {ea, f.Op(IrOp::IrExp, {f.Value()})}));
}

TEST(TextureRewrite, ZeroLevelOfDetailTakesTheLevelZeroSample) {
  struct Case {
    uint32_t opcode;
    float lod;
    bool chipHasLz;
    int32_t expect;  // -1: left alone
    uint32_t swizzle;
  };
  // The level of detail is the fourth coordinate, and it counts as zero with either sign. The
  // level-zero sample does not read it, so the plain form marks w as unused. The compare form has
  // its reference in z, and the new instruction expects it in w: 0x02040100 moves selector 2 there
  // and leaves z unused.
  const Case cases[] = {
      {IrOp::IrSampleL, 0.0f, true, IrOp::IrSampleLZ, 0x04020100},
      {IrOp::IrSampleL, -0.0f, true, IrOp::IrSampleLZ, 0x04020100},
      {IrOp::IrSampleL, 0.5f, true, -1, 0},
      {IrOp::IrSampleL, 0.0f, false, -1, 0},
      {IrOp::IrSampleCL, 0.0f, true, IrOp::IrSampleCLZ, 0x02040100},
      {IrOp::IrFetchTextureLOD, 0.0f, true, IrOp::IrSampleLZ, 0x04020100},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.c->chip->capTable[272].words[3] = k.chipHasLz ? 272 : 0xffffffffu;
    f.c->chip->capTable[273].words[3] = k.chipHasLz ? 273 : 0xffffffffu;
    // The coordinates reach the sample through a move, so the rule has to look through it to find
    // the constant level.
    IRInst* coords = f.Op(IrOp::IrMovFloat, {f.Const({F(0.25f), F(0.5f), F(0.75f), F(k.lod)})});
    IRInst* sample = f.Op(k.opcode, {coords});
    const int32_t sources = sample->sourceCount;
    if (k.expect < 0) {
      f.ExpectUnchanged(sample);
      EXPECT_EQ(sample->Opcode(), k.opcode);
      continue;
    }
    // The opcode changes in place with the same number of sources, and the answer is 0. Nothing in
    // the return value tells the caller that the sample was rewritten.
    EXPECT_EQ(f.Rewrite(sample), 0u);
    EXPECT_EQ(sample->Opcode(), static_cast<uint32_t>(k.expect));
    EXPECT_EQ(sample->GetOperandSwizzle(1), k.swizzle);
    EXPECT_EQ(sample->sourceCount, sources);
    EXPECT_EQ(sample->GetSourceInst(1), coords);
  }
}

TEST(DotRewrite, ScalarFactorMovesOutOfTheDotProduct) {
  for (uint32_t modifiers : {0u, kModNegate}) {
    Fixture f;
    f.Option(Option::ScalarOutOfDot);
    IRInst* v = f.Value();
    IRInst* k = f.Value();
    IRInst* w = f.Value();
    IRInst* m = f.Op(IrOp::IrMulFloat, {v, k});
    m->SetOperandSwizzle(2, 0x01010101);
    IRInst* dot = f.Op(IrOp::IrDot3, {m, w});
    dot->SetOperandSwizzle(0, kWriteX);
    dot->SetOperandSwizzle(1, 0x04000102);  // m.zyx
    dot->GetOperand(1)->modifiers = modifiers;
    // The two instructions trade roles: the multiply becomes the dot product of v and w, and the
    // dot product becomes the multiply by k.y. With v = (1, 2, 3), w = (1, 1, 1) and k.y = 2, that
    // is 2 + 4 + 6 or 2 * 6, 12 both times, at the cost of one scalar multiply.
    EXPECT_EQ(f.Rewrite(dot), 1u);
    EXPECT_EQ(dot->Opcode(), IrOp::IrMulFloat);
    ExpectReads(dot, 1, m, 0x04040400);
    ExpectReads(dot, 2, k, 0x04040401);
    EXPECT_EQ(m->Opcode(), IrOp::IrDot3);
    EXPECT_EQ(m->GetWriteMask(), kWriteX);
    ExpectReads(m, 1, v, 0x04000102);
    // A negate on the product inside the dot moves to w, because (-m) . w equals m . (-w). The
    // swizzle that the dot applied to the product goes to v alone, since k was the same in every
    // position.
    ExpectReads(m, 2, w, kIdentitySwizzle, modifiers);
    EXPECT_EQ(f.Uses(m), 1);
    EXPECT_EQ(f.Uses(w), 1);
    EXPECT_EQ(f.Uses(k), 1);
  }
  Fixture f;  // no scalar factor, or a dot writing two channels
  f.Option(Option::ScalarOutOfDot);
  // Here the second factor is read straight and may differ from channel to channel, so it cannot
  // leave the sum. The next shape has the scalar factor, but its dot product writes both x and y.
  IRInst* m = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
  IRInst* dot = f.Op(IrOp::IrDot3, {m, f.Value()});
  dot->SetOperandSwizzle(0, kWriteX);
  f.ExpectUnchanged(dot);
  IRInst* m2 = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
  m2->SetOperandSwizzle(2, 0);
  IRInst* dot2 = f.Op(IrOp::IrDot3, {m2, f.Value()});
  dot2->SetOperandSwizzle(0, 0x01010000);
  f.ExpectUnchanged(dot2);
}

TEST(DotRewrite, DotWithNormalisedSelfIsTheLength) {
  Fixture f;
  f.Option(Option::DotOfNormalisedToLength);
  IRInst* v = f.Value();
  // d is v . v and r its reciprocal square root, so the dot of v with v * r is d * r. For v = (3,
  // 4, 0), d is 25, r is 0.2 and the product 5, the length of v.
  IRInst* d = f.Op(IrOp::IrDot3, {v, v});
  d->SetOperandSwizzle(0, kWriteX);
  IRInst* r = f.Op(IrOp::IrRecipSqrtClamp, {d});
  r->SetOperandSwizzle(0, kWriteY);
  r->SetOperandSwizzle(1, 0);
  IRInst* m = f.Op(IrOp::IrMulFloat, {v, r});
  m->SetOperandSwizzle(2, 0x01010101);
  IRInst* dot = f.Op(IrOp::IrDot3, {v, m});
  dot->SetOperandSwizzle(0, kWriteZ);
  EXPECT_EQ(f.Rewrite(dot), 1u);
  EXPECT_EQ(dot->Opcode(), IrOp::IrMulFloat);
  // The result is written at z, while d lives in x and r in y. Each operand therefore names its
  // own source channel in the z byte and marks the other positions unused.
  ExpectReads(dot, 1, d, 0x04000404);
  ExpectReads(dot, 2, r, 0x04010404);
  EXPECT_EQ(f.Uses(m), 0);
  // d is now read twice, once by the reciprocal square root and once by the new multiply. The
  // scaled vector m has lost its reader.
  EXPECT_EQ(f.Uses(d), 2);
  Fixture g;  // option 147 off
  IRInst* v2 = g.Value();
  IRInst* r2 = g.Op(IrOp::IrRecipSqrtClamp, {g.Op(IrOp::IrDot3, {v2, v2})});
  g.ExpectUnchanged(g.Op(IrOp::IrDot3, {v2, g.Op(IrOp::IrMulFloat, {v2, r2})}));
}

TEST(TextureRewrite, SoftwareGradientBecomesLdsWriteReadsAndSubtraction) {
  Fixture f;
  IRInst* value = f.Value();
  IRInst* self = f.Value();
  IRInst* left = f.Value();
  IRInst* right = f.Value();
  IRInst* grad = f.Op(IrOp::IrSwGradient, {value, self, left, right});
  grad->SetOperandSwizzle(0, kWriteZ);
  grad->SetOperandSwizzle(1, 0x02020202);
  grad->SetOperandSwizzle(2, 0x00000000);
  grad->SetOperandSwizzle(3, 0x01010101);
  grad->SetOperandSwizzle(4, 0x03030303);
  EXPECT_EQ(f.Rewrite(grad), 1u);
  // The gradient instruction itself ends up as the final subtraction, right minus left. Its other
  // inputs now belong to the memory write and the two reads created ahead of it.
  EXPECT_EQ(grad->Opcode(), IrOp::IrAddFloat);
  IRInst* r4 = grad->GetSourceInst(1);
  IRInst* r3 = grad->GetSourceInst(2);
  ASSERT_TRUE(r3 && r4);
  ExpectReads(grad, 1, r4, 0x04000404);
  ExpectReads(grad, 2, r3, 0x04000404, kModNegate);
  EXPECT_EQ(r3->Opcode(), IrOp::IrLDSRead);
  ExpectReads(r3, 1, left, 0x04040401);
  ExpectReads(r4, 1, right, 0x04040403);
  // Each read carries the write as its last source. That source is no address but a dependency:
  // without it nothing in the graph would keep the reads behind the write that fills the memory.
  IRInst* w = r3->GetSourceInst(static_cast<uint32_t>(r3->sourceCount));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Opcode(), IrOp::IrLDSWrite);
  EXPECT_EQ(r4->GetSourceInst(static_cast<uint32_t>(r4->sourceCount)), w);
  ExpectReads(w, 1, self, 0x04040400);
  ExpectReads(w, 2, value, 0x04040402);
  EXPECT_EQ(f.Uses(w), 2);
  // Each input was read once by the gradient and is read once by the new instructions, so the
  // counts must come out even.
  for (IRInst* v : {value, self, left, right}) EXPECT_EQ(f.Uses(v), 1);
}

// ---------------------------------------------------------------- min/max

TEST(MinMaxRewrite, ClampToUnitRangeBecomesSaturate) {
  struct Case {
    uint32_t outer, inner;
    float outerK, innerK;
    bool applies;
  };
  // Limiting to 0 and 1 in either order is what the clamp on a result does, so both nestings
  // become a clamped move. An upper limit of 2.0 is no unit range, two maxima never limit from
  // above, and a lower limit of minus zero is not accepted as the zero.
  const Case cases[] = {
      {IrOp::IrMinFloat, IrOp::IrMaxFloat, 1.0f, 0.0f, true},   {IrOp::IrMaxFloat, IrOp::IrMinFloat, 0.0f, 1.0f, true},
      {IrOp::IrMinFloat, IrOp::IrMaxFloat, 2.0f, 0.0f, false},  {IrOp::IrMaxFloat, IrOp::IrMaxFloat, 0.0f, 1.0f, false},
      {IrOp::IrMinFloat, IrOp::IrMaxFloat, 1.0f, -0.0f, false},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::SaturateFromMinMax);
    IRInst* x = f.Value();
    IRInst* inner = f.Op(k.inner, {x, f.Const(F(k.innerK))});
    inner->SetOperandSwizzle(1, 0x00000000);
    IRInst* outer = f.Op(k.outer, {inner, f.Const(F(k.outerK))});
    if (!k.applies) {
      f.ExpectUnchanged(outer);
      continue;
    }
    EXPECT_EQ(f.Rewrite(outer), 1u);
    EXPECT_EQ(outer->Opcode(), IrOp::IrMovFloat);
    EXPECT_EQ(outer->clamp, 1);
    ExpectReads(outer, 1, x, 0x00000000);
    EXPECT_EQ(f.Uses(inner), 0);
  }
  Fixture f;
  IRInst* inner = f.Op(IrOp::IrMaxFloat, {f.Value(), f.Const(0)});
  f.ExpectUnchanged(f.Op(IrOp::IrMinFloat, {inner, f.Const(F(1.0f))}));
}

TEST(MinMaxRewrite, MaxOfValueAndNegationIsAbsoluteValue) {
  struct Case {
    uint32_t opcode;
    uint32_t m1, m2;
    int result;  // 1 |x|, -1 -|x|, 0 left alone
  };
  // The larger of x and -x is |x|, and the smaller is -|x|. The two operands must differ in the
  // negate alone: in the last row one has an absolute value and the other does not, and the rule
  // leaves it.
  const Case cases[] = {{IrOp::IrMaxFloat, 0, kModNegate, 1},
                        {IrOp::IrMinFloat, kModNegate, 0, -1},
                        {IrOp::IrMaxFloat, kModAbs, kModAbs | kModNegate, 1},
                        {IrOp::IrMaxFloat, 0, 0, 0},
                        {IrOp::IrMaxFloat, kModAbs, kModNegate, 0}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::AbsFromMaxMin);
    f.Option(Option::UseNonIeeeOps);  // no hardware denormal handling
    IRInst* x = f.Value();
    IRInst* m = f.Op(k.opcode, {x, x});
    m->GetOperand(1)->modifiers = k.m1;
    m->GetOperand(2)->modifiers = k.m2;
    // This rule is only reached through a reader, so the user and the index of its operand are
    // handed to Rewrite. The final check of this test calls it without a user and expects no
    // change.
    IRInst* user = f.Op(IrOp::IrMovFloat, {m});
    if (!k.result) {
      f.ExpectUnchanged(m, user, 1);
      continue;
    }
    EXPECT_EQ(f.Rewrite(m, user, 1), 1u);
    ExpectReads(m, 1, x, kIdentitySwizzle, k.result > 0 ? kModAbs : kModAbs | kModNegate);
    EXPECT_EQ(f.Uses(x), 1);
  }
  Fixture f;
  f.Option(Option::AbsFromMaxMin);
  f.Option(Option::UseNonIeeeOps);
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* m = f.Op(IrOp::IrMaxFloat, {x, y});
  m->SetOperandNeg(2, true);
  f.ExpectUnchanged(m, f.Op(IrOp::IrMovFloat, {m}), 1);
  IRInst* m2 = f.Op(IrOp::IrMaxFloat, {x, x});
  m2->SetOperandNeg(2, true);
  f.ExpectUnchanged(m2);  // reached without a user
}

TEST(ExpRewrite, ExponentOfScaledLogarithmIsAPower) {
  struct Case {
    float factor;
    int32_t shift;  // on the multiply
    bool hasSqrt;
    int32_t opcode;  // -1: left alone
  };
  // The exponential of f * log2(x) is x to the power f. A factor of 2.0, or of 1.0 doubled by the
  // multiply's output shift of 1, gives x * x; a plain 1.0 gives x; 0.5 gives the square root if
  // the chip has opcode 66. The powers 3 and 8 are left alone.
  const Case cases[] = {{2.0f, 0, false, IrOp::IrMulFloat},
                        {1.0f, 1, false, IrOp::IrMulFloat},
                        {1.0f, 0, false, IrOp::IrMovFloat},
                        {0.5f, 0, true, 66},
                        {0.5f, 0, false, -1},
                        {3.0f, 0, false, -1},
                        {8.0f, 0, false, -1}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::ExpLogRewrites);
    f.c->chip->capTable[66].words[3] = k.hasSqrt ? 66 : 0xffffffffu;
    IRInst* x = f.Value();
    IRInst* log = f.Op(IrOp::IrLogClamp, {x});
    log->SetOperandSwizzle(0, kWriteY);
    // The logarithm is written and read at y but takes x.z, and the exponential reads y in all
    // positions. The path through the three instructions therefore ends in z, which is why
    // 0x02020202 is expected. The absolute value on the logarithm's operand has to follow x as
    // well.
    log->SetOperandSwizzle(1, 0x04040204);  // reads x.z at y
    log->SetOperandAbs(1, true);
    IRInst* mul = f.Op(IrOp::IrMulFloat, {f.Const(F(k.factor)), log});
    mul->outputShift = k.shift;
    mul->SetOperandSwizzle(0, kWriteY);
    IRInst* e = f.Op(IrOp::IrExp, {mul});
    e->SetOperandSwizzle(0, kWriteX);
    e->SetOperandSwizzle(1, 0x01010101);
    if (k.opcode < 0) {
      f.ExpectUnchanged(e);
      continue;
    }
    EXPECT_EQ(f.Rewrite(e), 1u) << k.factor;
    EXPECT_EQ(e->Opcode(), static_cast<uint32_t>(k.opcode));
    ExpectReads(e, 1, x, 0x02020202, kModAbs);
    if (k.opcode == IrOp::IrMulFloat) ExpectReads(e, 2, x, 0x02020202, kModAbs);
    EXPECT_EQ(f.Uses(mul), 0);
  }
  {  // exp(log(x) + log(x)) is x * x; without option 34 nothing changes
    Fixture f;
    IRInst* x = f.Value();
    IRInst* log = f.Op(IrOp::IrLogClamp, {x});
    log->SetOperandSwizzle(0, kWriteX);
    // Adding a logarithm to itself doubles it, which is the same power as a factor of 2.0. The
    // rule must recognise the sum without any constant in it.
    IRInst* sum = f.Op(IrOp::IrAddFloat, {log, log});
    sum->SetOperandSwizzle(1, 0);
    sum->SetOperandSwizzle(2, 0);
    IRInst* e = f.Op(IrOp::IrExp, {sum});
    e->SetOperandSwizzle(0, kWriteX);
    e->SetOperandSwizzle(1, 0);
    f.ExpectUnchanged(e);
    f.Option(Option::ExpLogRewrites);
    EXPECT_EQ(f.Rewrite(e), 1u);
    EXPECT_EQ(e->Opcode(), IrOp::IrMulFloat);
    ExpectReads(e, 1, x, 0);
  }
  {  // a negated logarithm is no power
    Fixture f;
    f.Option(Option::ExpLogRewrites);
    IRInst* log = f.Op(IrOp::IrLogClamp, {f.Value()});
    log->SetOperandSwizzle(0, kWriteX);
    log->SetOperandNeg(1, true);
    IRInst* e = f.Op(IrOp::IrExp, {f.Op(IrOp::IrMulFloat, {f.Const(F(2.0f)), log})});
    e->SetOperandSwizzle(0, kWriteX);
    e->SetOperandSwizzle(1, 0);
    f.ExpectUnchanged(e);
  }
}

// ---------------------------------------------------------------- float-to-integer

struct ConversionCase {
  const char* name;
  uint32_t toInt;
  uint32_t toFloat;
  // The range of the input decides whether the detour through float is exact. A compare result and
  // a 16-bit value are small enough; an unconstrained value is not.
  int input;  // 0 a compare result (0 or -1), 1 a 16-bit mask, 2 unconstrained
  bool applies;
};

TEST(ConversionRewrite, IntegerThroughFloatAndBackCancels) {
  const ConversionCase cases[] = {
      {"f2i(i2f(compare))", IrOp::IrF2Int, IrOp::IrInt2F, 0, true},
      {"f2i(i2f(x & 0xffff))", IrOp::IrF2Int, IrOp::IrInt2F, 1, true},
      {"floor(i2f(x & 0xffff))", IrOp::IrF2IntFloor, IrOp::IrInt2F, 1, true},
      {"f2i(u2f(x & 0xffff))", IrOp::IrF2Int, IrOp::IrUInt2F, 1, true},
      {"f2u(u2f(x & 0xffff))", IrOp::IrF2UInt, IrOp::IrUInt2F, 1, true},
      {"f2u(i2f(x & 0xffff))", IrOp::IrF2UInt, IrOp::IrInt2F, 1, true},
      {"f2i(i2f(x))", IrOp::IrF2Int, IrOp::IrInt2F, 2, false},
      // -1 converts to -1.0 and back to unsigned 0, not to itself.
      {"f2u(i2f(compare))", IrOp::IrF2UInt, IrOp::IrInt2F, 0, false},
  };
  for (const ConversionCase& k : cases) {
    Fixture f;
    // Single precision holds every integer up to 2^24. 65535 therefore comes back unchanged, but
    // 16777217 becomes 16777216, so a value of unknown range must keep both conversions.
    IRInst* x = k.input == 0   ? f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()})
                : k.input == 1 ? f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xffff)})
                               : f.Value();
    IRInst* conv = f.Op(k.toFloat, {x});
    IRInst* back = f.Op(k.toInt, {conv});
    if (!k.applies) {
      f.ExpectUnchanged(back);
      continue;
    }
    EXPECT_EQ(f.Rewrite(back), 1u) << k.name;
    EXPECT_EQ(back->Opcode(), IrOp::IrMovFloat);
    ExpectReads(back, 1, x);
    EXPECT_EQ(f.Uses(conv), 0);
  }
}

TEST(ConversionRewrite, SumOfConvertedIntegersBecomesAnIntegerAdd) {
  Fixture f;
  // One input lies in 0 to 65535 and the other is 0 or -1. Their sum stays far below 2^24, so the
  // float add is exact and an integer add gives the same result.
  IRInst* a = f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xffff)});
  IRInst* b = f.Op(IrOp::IrSetGTInt, {f.Value(), f.Value()});
  IRInst* ca = f.Op(IrOp::IrInt2F, {a});
  IRInst* cb = f.Op(IrOp::IrInt2F, {b});
  IRInst* sum = f.Op(IrOp::IrAddFloat, {ca, cb});
  IRInst* back = f.Op(IrOp::IrF2Int, {sum});
  EXPECT_EQ(f.Rewrite(back), 1u);
  EXPECT_EQ(back->Opcode(), IrOp::IrAddInt);
  ExpectReads(back, 1, a);
  ExpectReads(back, 2, b);
  // All three float instructions have to drop out together. A count left on one of the conversions
  // would mean that the dead sum still reads it.
  EXPECT_EQ(f.Uses(sum), 0);
  EXPECT_EQ(f.Uses(ca), 0);
  EXPECT_EQ(f.Uses(cb), 0);

  // f2u of a sum that may be negative stays: the float result converts to 0.
  IRInst* neg = f.Op(IrOp::IrF2UInt, {f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrInt2F, {b}), f.Op(IrOp::IrInt2F, {a})})});
  f.ExpectUnchanged(neg);
  // 1.0 + 2^30 rounds to 2^30 in single precision: no integer add for it.
  IRInst* big =
      f.Op(IrOp::IrF2Int, {f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrInt2F, {f.Const(1)}), f.Const(F(1073741824.0f))})});
  f.ExpectUnchanged(big);
  // A fraction is never an integer literal.
  IRInst* frac = f.Op(IrOp::IrF2Int, {f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrInt2F, {a}), f.Const(F(3.5f))})});
  f.ExpectUnchanged(frac);
}

// ---------------------------------------------------------------- float add, multiply, multiply-add

TEST(FloatAddRewrite, MultiplyFusesIntoMulAdd) {
  struct Case {
    bool mulFirst;
    uint32_t addModifiers;  // on the add's operand to the multiply
    uint32_t aModifiers;
    uint32_t expect1, expect2;
  };
  // The modifiers on the add's operand apply to the whole product and have to be spread over its
  // factors. A negate goes to the first factor, where it cancels one already there. An absolute
  // value goes to both, as |a * b| is |a| * |b|, and wipes out the negate that a had. Negate and
  // absolute value together give -|a| * |b|.
  const Case cases[] = {
      {true, 0, 0, 0, 0},
      {false, 0, 0, 0, 0},
      {true, kModNegate, 0, kModNegate, 0},
      {true, kModNegate, kModNegate, 0, 0},
      {true, kModAbs, kModNegate, kModAbs, kModAbs},
      {true, kModAbs | kModNegate, 0, kModAbs | kModNegate, kModAbs},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* c = f.Value();
    IRInst* m = f.Op(IrOp::IrMulFloat, {a, b});
    m->GetOperand(1)->modifiers = k.aModifiers;
    m->SetOperandSwizzle(1, 0x00000000);
    IRInst* add = k.mulFirst ? f.Op(IrOp::IrAddFloat, {m, c}) : f.Op(IrOp::IrAddFloat, {c, m});
    const uint32_t mk = k.mulFirst ? 1 : 2;
    add->GetOperand(mk)->modifiers = k.addModifiers;
    // The add reads the product backwards. The first factor was replicated from x and does not
    // notice, while b, read straight by the multiply, has to take over the reversed order.
    add->SetOperandSwizzle(mk, 0x00010203);
    add->GetOperand(3 - mk)->modifiers = kModNegate;
    EXPECT_EQ(f.Rewrite(add), 0u);  // the add body reports only its first rule
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(add, 1, a, 0x00000000, k.expect1);
    ExpectReads(add, 2, b, 0x00010203, k.expect2);
    ExpectReads(add, 3, c, kIdentitySwizzle, kModNegate);
    EXPECT_EQ(f.Uses(m), 0);
    EXPECT_EQ(f.Uses(c), 1);
  }
  {  // a multiply used twice still fuses when the other addend has one use
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    IRInst* m = f.Op(IrOp::IrMulFloat, {a, a});
    IRInst* keep = f.Op(IrOp::IrMovFloat, {m});
    IRInst* add = f.Op(IrOp::IrAddFloat, {m, f.Value()});
    f.Op(IrOp::IrMovFloat, {add});
    EXPECT_EQ(f.Rewrite(add), 0u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    EXPECT_EQ(f.Uses(m), 1);
    // The multiply stays for its other reader and keeps its two reads of a, and the fused
    // instruction has two more of its own.
    EXPECT_EQ(f.Uses(a), 4);
    (void)keep;
  }
  {  // option 31 off, a clamped multiply, a multiply read in unwritten channels
    Fixture f;
    IRInst* m = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {m, f.Value()}));
    f.Option(Option::FloatAddMulRewrites);
    IRInst* clamped = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    clamped->clamp = 1;
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {clamped, f.Value()}));
    // The multiply writes x, but the add reads all four channels. Fusing would compute channels
    // that the multiply never defined.
    IRInst* partial = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    partial->SetOperandSwizzle(0, kWriteX);
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {partial, f.Value()}));
  }
}

TEST(FloatAddRewrite, IeeeMultiplyFusesOnlyWhereTheChipAllowsIt) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed);
    Fixture f;
    // The permission belongs to the chip and not to an option, so the test changes the test chip's
    // configuration directly after the fixture has built it.
    static_cast<testing::TestChip*>(f.c->chip)->config.ieeeMulAdd = allowed;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* c = f.Value();
    IRInst* m = f.Op(IrOp::IrMulIEEE, {a, b});
    IRInst* add = f.Op(IrOp::IrAddFloat, {c, m});
    if (!allowed) {
      f.ExpectUnchanged(add);
      continue;
    }
    EXPECT_EQ(f.Rewrite(add), 0u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddIEEE);
    EXPECT_EQ(add->GetSourceInst(1), a);
    EXPECT_EQ(add->GetSourceInst(2), b);
    // The product was the second operand of the add. In the fused instruction the factors come
    // first, so c ends up third in either order.
    EXPECT_EQ(add->GetSourceInst(3), c);
    EXPECT_EQ(f.Uses(m), 0);
  }
}

TEST(FloatAddRewrite, AddOfNestedMulAddMovesIntoTheInnerMultiply) {
  for (bool subtracted : {false, true}) {
    LiteralFixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::NestMulAddChain);
    f.Option(Option::FloatReassociation);
    Block* body = f.cfg->entry;
    IRInst* a = f.Value();
    IRInst* e = f.Value();
    body->Append(e);
    IRInst* r = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    r->SetOperandSwizzle(0, kWriteY);
    body->Append(r);
    IRInst* p = f.Op(IrOp::IrMulAddFloat, {a, a, r});
    p->SetOperandSwizzle(0, kWriteX);
    p->SetOperandSwizzle(3, 0x04040401);
    p->SetOperandNeg(3, subtracted);
    body->Append(p);
    IRInst* add = f.Op(IrOp::IrAddFloat, {p, e});
    add->SetOperandSwizzle(0, kWriteZ);
    add->SetOperandSwizzle(1, 0x04000404);
    add->SetOperandSwizzle(2, 0x04030404);  // e.w at z
    add->SetOperandNeg(2, true);
    body->Append(add);
    // (a * a + r) - e becomes a * a + (r - e), so the inner multiply turns into a multiply-add and
    // the outer add into a move. When p subtracts r, the sign of e turns: with a * a = 9, r = 4
    // and e = 1, 9 - 4 - 1 equals 9 - (4 + 1).
    EXPECT_EQ(f.Rewrite(add), 3u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMovFloat);
    ExpectReads(add, 1, p, 0x04000404);
    EXPECT_EQ(r->Opcode(), IrOp::IrMulAddFloat);
    // The inner multiply writes y, so e has to be read at position y there, and it is still
    // channel w that is wanted. The swizzle from the add, w at z, cannot be copied over as it
    // stands.
    ExpectReads(r, 3, e, 0x04040304, subtracted ? 0 : kModNegate);
    EXPECT_EQ(f.Uses(e), 1);
    EXPECT_EQ(f.Uses(p), 1);
  }
  LiteralFixture f;  // e defined after the inner multiply: it cannot move in
  f.Option(Option::FloatAddMulRewrites);
  f.Option(Option::NestMulAddChain);
  f.Option(Option::FloatReassociation);
  IRInst* r = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
  f.cfg->entry->Append(r);
  IRInst* p = f.Op(IrOp::IrMulAddFloat, {f.Value(), f.Value(), r});
  f.cfg->entry->Append(p);
  IRInst* e = f.Value();
  f.cfg->entry->Append(e);
  f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {p, e}));
}

TEST(FloatAddRewrite, SumOfScaledComparesHalvesTheSum) {
  Fixture f;
  f.Option(Option::CompareResultRewrites);
  IRInst* c1 = f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()});
  IRInst* a1 = f.Op(IrOp::IrAndInt, {c1, f.Const(0x3e800000)});
  IRInst* c2 = f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()});
  IRInst* half = f.Op(IrOp::IrMovFloat, {c2});
  half->outputShift = -1;
  IRInst* add = f.Op(IrOp::IrAddFloat, {a1, half});
  add->SetOperandNeg(2, true);  // a difference of the terms stays one
  // The mask is the pattern of 0.25, so the terms are worth 0.25 and 0.5 when their compares hold.
  // One half is taken out onto the add, which leaves 0.5 and 1.0. With both true, 0.25 - 0.5 is
  // -0.25, and so is (0.5 - 1.0) / 2.
  EXPECT_EQ(f.Rewrite(add), 1u);
  EXPECT_EQ(add->outputShift, -1);
  ExpectReads(add, 1, c1);
  ExpectReads(add, 2, c2, kIdentitySwizzle, kModNegate);
  EXPECT_EQ(c1->Opcode(), IrOp::IrSetGTFloat);
  // The first compare turns into a float set with an output shift of -1 to supply its remaining
  // 0.5. The second gives 1.0 as it is and keeps its opcode.
  EXPECT_EQ(c1->outputShift, -1);
  EXPECT_EQ(c2->Opcode(), IrOp::IrSetEFloat);

  Fixture g;
  g.Option(Option::CompareResultRewrites);
  IRInst* i1 = g.Op(IrOp::IrSetGTInt, {g.Value(), g.Value()});
  IRInst* i2 = g.Op(IrOp::IrSetGTDx10, {g.Value(), g.Value()});
  IRInst* sum = g.Op(IrOp::IrAddFloat, {g.Op(IrOp::IrAndInt, {i1, g.Const(0x3e800000)}),
                                        g.Op(IrOp::IrAndInt, {i2, g.Const(0x3e800000)})});
  g.ExpectUnchanged(sum);  // an integer condition has no float set

  Fixture h;  // a term read where it writes nothing
  h.Option(Option::CompareResultRewrites);
  IRInst* t1 = h.Op(IrOp::IrMovFloat, {h.Op(IrOp::IrSetEFloat, {h.Value(), h.Value()})});
  t1->outputShift = -1;
  t1->SetOperandSwizzle(0, kWriteX);
  IRInst* t2 = h.Op(IrOp::IrMovFloat, {h.Op(IrOp::IrSetEFloat, {h.Value(), h.Value()})});
  t2->outputShift = -1;
  IRInst* partial = h.Op(IrOp::IrAddFloat, {t1, t2});
  partial->SetOperandSwizzle(1, 0x01010101);
  h.ExpectUnchanged(partial);
}

TEST(MulRewrite, MultiplyOfIncrementBecomesMulAdd) {
  struct Case {
    float increment;
    uint32_t xModifiers, iModifiers, yModifiers;
    uint32_t expectX, expectY3;
    bool applies;
  };
  // The increment of one turns the product into x * y plus or minus y, with y read twice. In the
  // fourth row (-x + 1) * -y is x * y - y: the first two operands keep their negates and cancel
  // each other, and the addend is -y. An increment of 2.0 would need 2 * y, and the absolute value
  // of a sum cannot be spread over its terms.
  const Case cases[] = {
      {1.0f, 0, 0, 0, 0, 0, true},                          // (x + 1) * y = x * y + y
      {-1.0f, 0, 0, 0, 0, kModNegate, true},                // (x - 1) * y = x * y - y
      {1.0f, 0, kModNegate, 0, kModNegate, kModNegate, true},  // -(x + 1) * y
      {1.0f, kModNegate, 0, kModNegate, kModNegate, kModNegate, true},
      {2.0f, 0, 0, 0, 0, 0, false},
      {1.0f, 0, kModAbs, 0, 0, 0, false},
  };
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::FloatDistribution);
    f.Option(Option::UseNonIeeeOps);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* inc = f.Op(IrOp::IrAddFloat, {x, f.Const(F(k.increment))});
    inc->GetOperand(1)->modifiers = k.xModifiers;
    IRInst* mul = f.Op(IrOp::IrMulFloat, {inc, y});
    mul->GetOperand(1)->modifiers = k.iModifiers;
    mul->GetOperand(2)->modifiers = k.yModifiers;
    if (!k.applies) {
      f.ExpectUnchanged(mul);
      continue;
    }
    EXPECT_EQ(f.Rewrite(mul), 1u);
    EXPECT_EQ(mul->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(mul, 1, x, kIdentitySwizzle, k.expectX);
    ExpectReads(mul, 2, y, kIdentitySwizzle, k.yModifiers);
    ExpectReads(mul, 3, y, kIdentitySwizzle, k.expectY3);
    // The increment must have no reader left; the new instruction computes its value from x and y
    // alone.
    EXPECT_EQ(f.Uses(inc), 0);
  }
  Fixture f;  // option 61 off
  f.Option(Option::FloatAddMulRewrites);
  f.Option(Option::UseNonIeeeOps);
  f.ExpectUnchanged(f.Op(IrOp::IrMulFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))}), f.Value()}));
}

TEST(MulRewrite, MulAddByPowerOfTwoOrOneBecomesAnAdd) {
  struct Case {
    float scale;
    int32_t shift;  // expected on x's definition; 99: becomes x + y without a shift; 0: left alone
    bool negated;
  };
  // The factor moves onto the instruction that defines x, as an output shift: 2.0 is a shift of 1,
  // 0.5 of -1 and 4.0 of 2. The sign of -2.0 cannot be shifted and goes on the add's operand. 3.0
  // is no power of two, and the shift of 3 that 8.0 would need is refused.
  const Case cases[] = {{2.0f, 1, false}, {-2.0f, 1, true}, {0.5f, -1, false}, {4.0f, 2, false},
                        {1.0f, 99, false}, {3.0f, 0, false}, {8.0f, 0, false}};
  for (const Case& k : cases) {
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::UseNonIeeeOps);
    IRInst* x = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    IRInst* y = f.Value();
    IRInst* mad = f.Op(IrOp::IrMulAddFloat, {x, f.Const(F(k.scale)), y});
    if (!k.shift) {
      f.ExpectUnchanged(mad);
      continue;
    }
    // Multiplying by one takes the multiplier away and answers 1. The scaled form, which also
    // changed another instruction, answers 3.
    EXPECT_EQ(f.Rewrite(mad), k.shift == 99 ? 1u : 3u) << k.scale;
    EXPECT_EQ(mad->Opcode(), IrOp::IrAddFloat);
    EXPECT_EQ(x->outputShift, k.shift == 99 ? 0 : k.shift);
    ExpectReads(mad, 1, x, kIdentitySwizzle, k.negated ? kModNegate : 0);
    ExpectReads(mad, 2, y);
  }
  {  // x read twice: scaling its definition would change the addend too
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::UseNonIeeeOps);
    IRInst* x = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    f.ExpectUnchanged(f.Op(IrOp::IrMulAddFloat, {x, f.Const(F(2.0f)), x}));
  }
  {  // option 31 off
    Fixture f;
    f.Option(Option::UseNonIeeeOps);
    f.ExpectUnchanged(
        f.Op(IrOp::IrMulAddFloat, {f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}), f.Const(F(2.0f)), f.Value()}));
  }
}

// ---------------------------------------------------------------- rules that make literals

TEST(ShiftRewrite, ConstantShiftPairsCombine) {
  struct Case {
    const char* name;
    uint32_t inner, t, outer, d;
    int32_t opcode;  // -1: left alone
    uint32_t literal;
  };
  // Two arithmetic right shifts add up but stop at 31, where the sign already fills the word, so
  // 20 + 20 gives 31. Shifting out and back by 8 clears 8 bits, which is a mask. An amount of 32
  // counts as 0, so the eighth-bit logic does not apply there and the pair is a move. For a left
  // shift of 8 under an arithmetic right shift of 12, the field starts at 12 - 8 = 4.
  const Case cases[] = {
      {"ashr(ashr(x,20),20)", IrOp::IrAshrInt, 20, IrOp::IrAshrInt, 20, IrOp::IrAshrInt, 31},
      {"lshr(lshr(x,4),8)", IrOp::IrLshrInt, 4, IrOp::IrLshrInt, 8, IrOp::IrLshrInt, 12},
      {"shl(shl(x,20),20)", IrOp::IrLshlInt, 20, IrOp::IrLshlInt, 20, -1, 0},
      {"lshr(shl(x,8),8)", IrOp::IrLshlInt, 8, IrOp::IrLshrInt, 8, IrOp::IrAndInt, 0x00ffffff},
      {"shl(lshr(x,8),8)", IrOp::IrLshrInt, 8, IrOp::IrLshlInt, 8, IrOp::IrAndInt, 0xffffff00},
      {"shl(ashr(x,8),8)", IrOp::IrAshrInt, 8, IrOp::IrLshlInt, 8, IrOp::IrAndInt, 0xffffff00},
      {"lshr(shl(x,0),32)", IrOp::IrLshlInt, 0, IrOp::IrLshrInt, 32, IrOp::IrMovFloat, 0},
      {"ashr(shl(y,8),12)", IrOp::IrLshlInt, 8, IrOp::IrAshrInt, 12, IrOp::IrBitExtractInt, 4},
      {"lshr(shl(y,4),8)", IrOp::IrLshlInt, 4, IrOp::IrLshrInt, 8, IrOp::IrBitExtractUint, 4},
      {"lshr(shl(y,8),4)", IrOp::IrLshlInt, 8, IrOp::IrLshrInt, 4, -1, 0},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* x = f.Value();
    IRInst* inner = f.Op(k.inner, {x, f.Const(k.t)});
    IRInst* outer = f.Op(k.outer, {inner, f.Const(k.d)});
    if (k.opcode < 0) {
      f.ExpectUnchanged(outer);
      continue;
    }
    EXPECT_EQ(f.Rewrite(outer), 1u) << k.name;
    EXPECT_EQ(outer->Opcode(), static_cast<uint32_t>(k.opcode)) << k.name;
    EXPECT_EQ(outer->GetSourceInst(1), x) << k.name;
    if (k.opcode != IrOp::IrMovFloat) ExpectLiteral(outer, 2, k.literal);
    // The outer shift leaves 32 - d bits, which is the width of the field: a right shift by 12
    // keeps 20 bits. The offset checked before it is the difference of the two amounts.
    if (k.opcode == IrOp::IrBitExtractInt || k.opcode == IrOp::IrBitExtractUint) ExpectLiteral(outer, 3, 32 - k.d);
    EXPECT_EQ(f.Uses(inner), 0) << k.name;
  }
  Fixture off(kCfgLinkedMode | kCfgUseLists, true);  // option 71 off
  IRInst* inner = off.Op(IrOp::IrAshrInt, {off.Value(), off.Const(20)});
  off.ExpectUnchanged(off.Op(IrOp::IrAshrInt, {inner, off.Const(20)}));
}

TEST(ShiftRewrite, MasksOfShiftsAndMasksMakeExtractsAndOneMask) {
  struct Case {
    const char* name;
    uint32_t shift, amount, mask;
    int32_t opcode;
    uint32_t offset, width;
  };
  // A low mask after a right shift is a field at the shift's offset, as wide as the mask has ones.
  // With an offset of 24 and a width of 8 the field ends at bit 31, so the arithmetic shift's sign
  // copies are masked off and the unsigned extract is right for it too. 28 + 8 passes the end of
  // the word, and 0xf0 does not start at bit 0.
  const Case cases[] = {
      {"(x >> 4) & 0xff", IrOp::IrLshrInt, 4, 0xff, IrOp::IrBitExtractUint, 4, 8},
      {"ashr(x, 24) & 0xff", IrOp::IrAshrInt, 24, 0xff, IrOp::IrBitExtractUint, 24, 8},
      {"(x >> 28) & 0xff", IrOp::IrLshrInt, 28, 0xff, -1, 0, 0},
      {"(x >> 4) & 0xf0", IrOp::IrLshrInt, 4, 0xf0, -1, 0, 0},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* x = f.Value();
    IRInst* shift = f.Op(k.shift, {x, f.Const(k.amount)});
    IRInst* a = f.Op(IrOp::IrAndInt, {shift, f.Const(k.mask)});
    if (k.opcode < 0) {
      f.ExpectUnchanged(a);
      continue;
    }
    EXPECT_EQ(f.Rewrite(a), 2u) << k.name;
    EXPECT_EQ(a->Opcode(), static_cast<uint32_t>(k.opcode));
    ExpectReads(a, 1, x);
    ExpectLiteral(a, 2, k.offset);
    ExpectLiteral(a, 3, k.width);
  }
  LiteralFixture f;
  IRInst* y = f.Value();
  IRInst* inner = f.Op(IrOp::IrAndInt, {y, f.Const(0xf0)});
  IRInst* a = f.Op(IrOp::IrAndInt, {inner, f.Const(0x3c)});
  EXPECT_EQ(f.Rewrite(a), 2u);
  ExpectReads(a, 1, y);
  // Two masks in a row keep just the bits they share: 0xf0 & 0x3c is 0x30.
  ExpectLiteral(a, 2, 0x30);
  EXPECT_EQ(f.Uses(inner), 0);
  // A chip without the unsigned extract keeps the and of a shift.
  f.c->chip->capTable[IrOp::IrBitExtractUint].words[3] = 0xffffffffu;
  f.ExpectUnchanged(f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrLshrInt, {y, f.Const(4)}), f.Const(0xff)}));
}

TEST(ShiftRewrite, OrOfMasksAndShiftOfMaskedShift) {
  {  // (a & 0xf0) | (b & 0xffffff0f) is a bit-field insert where the chip has one
    LiteralFixture f;
    // The insert takes the bits of a where the mask is set and those of b elsewhere. 0xf0 and
    // 0xffffff0f are complements, so between them they cover each bit exactly once.
    f.c->chip->capTable[228].words[3] = 228;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* a1 = f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)});
    IRInst* a2 = f.Op(IrOp::IrAndInt, {b, f.Const(0xffffff0fu)});
    IRInst* o = f.Op(IrOp::IrOrInt, {a1, a2});
    EXPECT_EQ(f.Rewrite(o), 1u);
    EXPECT_EQ(o->Opcode(), IrOp::IrBitInsertUint);
    ExpectLiteral(o, 1, 0xf0);
    ExpectReads(o, 2, a);
    ExpectReads(o, 3, b);
    EXPECT_EQ(f.Uses(a1), 0);
    EXPECT_EQ(f.Uses(a2), 0);
    // masks that are not complements, or no insert on the chip
    IRInst* c1 = f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)});
    // 0xf0 and 0x0f leave the upper 24 bits of the result zero. An insert would fill them from b.
    f.ExpectUnchanged(f.Op(IrOp::IrOrInt, {c1, f.Op(IrOp::IrAndInt, {b, f.Const(0x0f)})}));
    f.c->chip->capTable[228].words[3] = 0xffffffffu;
    IRInst* d1 = f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)});
    f.ExpectUnchanged(f.Op(IrOp::IrOrInt, {d1, f.Op(IrOp::IrAndInt, {b, f.Const(0xffffff0fu)})}));
  }
  {  // (a & 0xf0) | (a & 0x0f) is a & 0xff; complementary masks of one value are a move
    LiteralFixture f;
    IRInst* a = f.Value();
    IRInst* o =
        f.Op(IrOp::IrOrInt, {f.Op(IrOp::IrAndInt, {a, f.Const(0xf0)}), f.Op(IrOp::IrAndInt, {a, f.Const(0x0f)})});
    // Both halves come from the same value, so the masks are joined by an or: 0xf0 | 0x0f is 0xff.
    // When the union is all ones, as in the second pair, nothing is masked and the result is the
    // value itself.
    EXPECT_EQ(f.Rewrite(o), 1u);
    EXPECT_EQ(o->Opcode(), IrOp::IrAndInt);
    ExpectReads(o, 1, a);
    ExpectLiteral(o, 2, 0xff);
    IRInst* m = f.Op(IrOp::IrOrInt, {f.Op(IrOp::IrAndInt, {a, f.Const(0xffff0000u)}),
                                     f.Op(IrOp::IrAndInt, {a, f.Const(0x0000ffffu)})});
    EXPECT_EQ(f.Rewrite(m), 1u);
    EXPECT_EQ(m->Opcode(), IrOp::IrMovFloat);
    ExpectReads(m, 1, a);
  }
  {  // shl(lshr(y, 4) & 0xff, 4) is y & 0xff0; with different amounts it stays
    LiteralFixture f;
    IRInst* y = f.Value();
    IRInst* masked = f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrLshrInt, {y, f.Const(4)}), f.Const(0xff)});
    IRInst* shl = f.Op(IrOp::IrLshlInt, {masked, f.Const(4)});
    EXPECT_EQ(f.Rewrite(shl), 1u);
    EXPECT_EQ(shl->Opcode(), IrOp::IrAndInt);
    ExpectReads(shl, 1, y);
    // Shifting down by 4 and up again by 4 puts the bits back where they were, and the mask moves
    // with them: 0xff << 4 is 0xff0. With amounts of 4 and 5 the bits would end up one place
    // higher, which no mask can express.
    ExpectLiteral(shl, 2, 0xff0);
    IRInst* other = f.Op(IrOp::IrAndInt, {f.Op(IrOp::IrLshrInt, {y, f.Const(4)}), f.Const(0xff)});
    f.ExpectUnchanged(f.Op(IrOp::IrLshlInt, {other, f.Const(5)}));
  }
}

TEST(ShiftRewrite, ExtractOfALogicalShiftThroughMoves) {
  struct Case {
    uint32_t shift, offset, width;
    bool throughMove;
    bool applies;
  };
  // The extract can read y directly if its offset grows by the shift: bits 8 to 15 of y >> 4 are
  // bits 12 to 19 of y. With a shift of 20 the field would reach 20 + 8 + 8 = 36, past the end of
  // the word.
  for (const Case& k : {Case{4, 8, 8, false, true}, Case{4, 8, 8, true, true}, Case{20, 8, 8, false, false}}) {
    LiteralFixture f;
    IRInst* y = f.Value();
    IRInst* s = f.Op(IrOp::IrLshrInt, {y, f.Const(k.shift)});
    s->SetOperandSwizzle(1, 0x00010203);
    IRInst* v = s;
    if (k.throughMove) {
      v = f.Op(IrOp::IrMovFloat, {s});
      v->SetOperandSwizzle(1, 0x01010101);
    }
    IRInst* width = f.Const(k.width);
    IRInst* e = f.Op(IrOp::IrBitExtractUint, {v, f.Const(k.offset), width});
    e->SetOperandSwizzle(0, kWriteX);
    if (!k.applies) {
      f.ExpectUnchanged(e);
      continue;
    }
    EXPECT_EQ(f.Rewrite(e), 2u);
    // The extract reads position x. Directly, byte 0 of 0x00010203 names w. Through the move,
    // which reads y of the shift, byte 1 names z, so the rule has to follow each swizzle on the
    // way.
    ExpectReads(e, 1, y, k.throughMove ? 0x04040402u : 0x04040403u);
    ExpectLiteral(e, 2, k.offset + k.shift);
    ExpectReads(e, 3, width);
  }
}

TEST(ShiftRewrite, ExtractOfArithmeticShiftMovesTheOffset) {
  struct Case {
    uint32_t shift, offset, width;
    bool applies;
  };
  // The signed extract follows the same offset rule, and 16 + 8 + 8 = 32 is the largest sum that
  // still fits. Beyond that the field would include copies of the sign that y does not hold at
  // those positions.
  for (const Case& k : {Case{4, 8, 8, true}, Case{20, 8, 8, false}, Case{16, 8, 8, true}}) {
    LiteralFixture f;
    IRInst* y = f.Value();
    IRInst* width = f.Const(k.width);
    IRInst* e = f.Op(IrOp::IrBitExtractInt, {f.Op(IrOp::IrAshrInt, {y, f.Const(k.shift)}), f.Const(k.offset), width});
    if (!k.applies) {
      f.ExpectUnchanged(e);
      continue;
    }
    EXPECT_EQ(f.Rewrite(e), 2u);
    ExpectReads(e, 1, y);
    ExpectLiteral(e, 2, k.offset + k.shift);
    ExpectReads(e, 3, width);
  }
}

TEST(ConversionRewrite, ConstantAddendBecomesAnIntegerLiteral) {
  struct Case {
    float constant;
    uint32_t toInt;
    bool applies;
  };
  // The addend has to be a whole number small enough for the float sum to be exact. -3.0 becomes
  // the integer word 0xfffffffd. 3.5 has a fraction, and 8388608.0 is refused as too large
  // although it is whole. For the unsigned conversion a negative addend could make the sum
  // negative, where the integer add would wrap around instead.
  const Case cases[] = {
      {3.0f, IrOp::IrF2Int, true},
      {-3.0f, IrOp::IrF2Int, true},
      {3.5f, IrOp::IrF2Int, false},
      // 1 + 2^30 rounds to 2^30 as a float.
      {1073741824.0f, IrOp::IrF2Int, false},
      {8388608.0f, IrOp::IrF2Int, false},
      // A negative float sum converts to unsigned 0.
      {-3.0f, IrOp::IrF2UInt, false},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* a = f.Op(IrOp::IrAndInt, {f.Value(), f.Const(0xffff)});
    IRInst* conv = f.Op(IrOp::IrInt2F, {a});
    IRInst* sum = f.Op(IrOp::IrAddFloat, {conv, f.Const(F(k.constant))});
    IRInst* back = f.Op(k.toInt, {sum});
    if (!k.applies) {
      f.ExpectUnchanged(back);
      continue;
    }
    EXPECT_EQ(f.Rewrite(back), 1u) << k.constant;
    EXPECT_EQ(back->Opcode(), IrOp::IrAddInt);
    ExpectReads(back, 1, a);
    ExpectLiteral(back, 2, static_cast<uint32_t>(static_cast<int32_t>(k.constant)));
    EXPECT_EQ(f.Uses(sum), 0);
    EXPECT_EQ(f.Uses(conv), 0);
  }
}

TEST(FoldAll, ConstantAddsMultipliesAndTruncationsBecomeLiteralMoves) {
  struct Case {
    uint32_t opcode;
    std::initializer_list<uint32_t> a, b;
    uint32_t modifiersB;
    uint32_t mask;
    std::array<float, 4> expect;
  };
  // A shorter list repeats its last value, so the first row adds (1, 2, 2, 2) and 3. The third row
  // writes z alone, where a mask byte of 0 means written, and 10 - 3 is 7; the other three entries
  // of its result are never looked at. Truncating -0.5 has to keep the sign and give minus zero,
  // which the comparison of bit patterns can tell from plain zero.
  const Case cases[] = {
      {IrOp::IrAddFloat, {F(1.0f), F(2.0f)}, {F(3.0f)}, 0, kWriteAll, {4.0f, 5.0f, 5.0f, 5.0f}},
      {IrOp::IrMulFloat, {F(2.0f)}, {F(-3.0f)}, kModAbs, kWriteAll, {6.0f, 6.0f, 6.0f, 6.0f}},
      {IrOp::IrAddFloat, {F(1.0f), F(2.0f), F(10.0f)}, {F(3.0f)}, kModNegate, 0x01000101, {7.0f, 7.0f, 7.0f, 7.0f}},
      {IrOp::IrTruncFloat, {F(-0.5f), F(2.7f), F(-2.7f), F(-0.0f)}, {}, 0, kWriteAll, {-0.0f, 2.0f, -2.0f, -0.0f}},
      // Modifiers on source 1 are folded in too and do not stay on the literal.
      {IrOp::IrMulFloat, {F(-1.0f)}, {F(2.0f)}, kModNegate, kWriteAll, {2.0f, 2.0f, 2.0f, 2.0f}},
      {IrOp::IrTruncFloat, {F(2.7f)}, {}, kModNegate, kWriteAll, {-2.0f, -2.0f, -2.0f, -2.0f}},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    IRInst* inst = k.opcode == IrOp::IrTruncFloat ? f.Op(IrOp::IrTruncFloat, {f.Const(k.a)})
                                                  : f.Op(k.opcode, {f.Const(k.a), f.Const(k.b)});
    // The last cases put the modifiers on source 1.
    const bool onFirst = &k >= &cases[4];
    // The rows from index 4 on put their modifiers on source 1. The truncation at index 3 has a
    // single source and gets none, and the others put theirs on source 2.
    inst->GetOperand(onFirst ? 1 : 2)->modifiers = k.opcode == IrOp::IrTruncFloat && !onFirst ? 0 : k.modifiersB;
    inst->SetOperandSwizzle(0, k.mask);
    IRInst* a = inst->GetSourceInst(1);
    EXPECT_TRUE(inst->info->FoldAll(inst, f.c));
    EXPECT_EQ(inst->Opcode(), IrOp::IrMovFloat);
    for (uint32_t c = 0; c < 4; ++c) {
      if (IsWrittenChannel(inst, c)) {
        EXPECT_EQ(LiteralAt(inst, 1, c), F(k.expect[c])) << c;
      }
    }
    // The sign and absolute value are already part of the folded number. Left on the operand they
    // would be applied a second time.
    EXPECT_EQ(inst->GetOperand(1)->modifiers & 3u, 0u);
    EXPECT_EQ(f.Uses(a), 0);
  }
  LiteralFixture f;
  IRInst* notConstant = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))});
  EXPECT_FALSE(notConstant->info->FoldAll(notConstant, f.c));
  IRInst* partlyKnown = f.New(IrOp::IrLoadConst);
  // Only component x of this constant is known, while the add reads all four. One unknown channel
  // among the written ones is enough to refuse.
  SetConstComponent(partlyKnown, 0, 2, F(1.0f));
  IRInst* add = f.Op(IrOp::IrAddFloat, {partlyKnown, f.Const(F(1.0f))});
  add->SetOperandSwizzle(1, 0x03020100);
  EXPECT_FALSE(add->info->FoldAll(add, f.c));
  IRInst* smi = f.Const(F(1.0f));
  // The constant has the right value but a different register kind for its result, and FoldAll
  // must not take it for a float literal.
  smi->ops[0].kind = 64;
  IRInst* fromSmi = f.Op(IrOp::IrMulFloat, {smi, f.Const(F(1.0f))});
  EXPECT_FALSE(fromSmi->info->FoldAll(fromSmi, f.c));
  // Both sources are known here, but this opcode has no folding of its own in FoldAll and the
  // answer is false.
  IRInst* other = f.Op(IrOp::IrAddInt, {f.Const(1), f.Const(2)});
  EXPECT_FALSE(other->info->FoldAll(other, f.c));
}

TEST(FloatAddRewrite, SumOfThreeChannelsBecomesADotProduct) {
  struct Case {
    uint32_t aNeg, bNeg, cNeg;
    bool applies;
  };
  for (const Case& k : {Case{0, 0, 0, true}, Case{kModNegate, kModNegate, kModNegate, true},
                        Case{0, kModNegate, 0, false}}) {
    LiteralFixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::SumOfChannelsToDot3);
    IRInst* x = f.Value();
    // The two adds gather x.x, x.y and x.z into one channel, which is the dot product of x with
    // (1, 1, 1). The inner add writes y and the outer one reads it there, so the path between them
    // is a single scalar.
    IRInst* a = f.Op(IrOp::IrAddFloat, {x, x});
    a->SetOperandSwizzle(0, kWriteY);
    a->SetOperandSwizzle(1, 0x04040004);  // x.x at y
    a->SetOperandSwizzle(2, 0x04040104);  // x.y at y
    a->GetOperand(1)->modifiers = k.aNeg;
    a->GetOperand(2)->modifiers = k.bNeg;
    IRInst* sum = f.Op(IrOp::IrAddFloat, {a, x});
    sum->SetOperandSwizzle(0, kWriteY);
    sum->SetOperandSwizzle(1, 0x04040104);
    sum->SetOperandSwizzle(2, 0x04040204);  // x.z at y
    sum->GetOperand(2)->modifiers = k.cNeg;
    if (!k.applies) {
      f.ExpectUnchanged(sum);
      continue;
    }
    EXPECT_EQ(f.Rewrite(sum), 0u);
    EXPECT_EQ(sum->Opcode(), IrOp::IrDot3);
    // One modifier has to serve the whole vector. Three negated terms give the dot product of -x,
    // but with x.y alone negated no single modifier fits and the adds stay.
    ExpectReads(sum, 1, x, 0x04020100, k.cNeg);
    // The dot product reads the plain 1.0 at x, y and z.
    for (uint32_t position = 0; position < 3; ++position) EXPECT_EQ(LiteralAt(sum, 2, position), F(1.0f));
    EXPECT_EQ(sum->GetOperand(2)->modifiers & 3u, 0u);
    EXPECT_EQ(f.Uses(a), 0);
    EXPECT_EQ(f.Uses(x), 1);
  }
}

// ---------------------------------------------------------------- reassociation

IRInst* lastLiteral = nullptr;

// The hook the test chip uses for making literals. The incoming words are the head of a
// KnownValueRecord, from which the four values are copied into a new constant. The constant is
// placed in no block here, and the pointer is kept so that a test can find the literal a rule
// asked for.
IRInst* MakeLiteral(CFG* cfg, const uint32_t* values, uint32_t) {
  const auto* record = reinterpret_cast<const KnownValueRecord*>(values);
  IRInst* k = NewIRInst(IrOp::IrLoadConst, cfg->compiler);
  k->ops[0].kind = 0;
  for (uint32_t c = 0; c < 4; ++c) SetConstComponent(k, c, 2, record->values[c]);
  return lastLiteral = k;
}

struct ChipSetup {
  bool full = false;      // the full graph, else the bare one
  bool literals = true;   // the chip makes literals
  bool chains = true;     // chain folding (option 32)
};

// Hardware denormal handling off (options 31 and 2); literals the chip
// makes are recorded in lastLiteral.
struct LiteralChipFixture : Fixture {
  explicit LiteralChipFixture(ChipSetup setup) : Fixture(kCfgLinkedMode | kCfgUseLists, setup.full) {
    // The hook has to be in place before CreateChipModel runs. Without it the rules get no literal
    // from the chip, which is the case the tests with literals = false are after.
    if (setup.literals) parts.chip.literal = MakeLiteral;
    c->CreateChipModel(6);
    cfg->compiler = c;  // the bare graph learns its compiler
    Option(sc::Option::FloatAddMulRewrites);
    if (setup.chains) Option(sc::Option::ReassociateConstants);
    Option(sc::Option::UseNonIeeeOps);
    // The global still points at a constant from the previous fixture. Clearing it lets a test
    // read a non-null value as proof that a literal was made in this fixture.
    lastLiteral = nullptr;
  }
};

struct ChainFixture : LiteralChipFixture {
  // Uses the bare graph, where elements are linked by their operands alone and belong to no block.
  // Tests that depend on the order of instructions need BlockChainFixture.
  explicit ChainFixture(bool literals = true) : LiteralChipFixture({.literals = literals}) {}
};

TEST(ExpRewrite, ZeroAndFourthPowers) {
  for (float factor : {0.0f, 4.0f}) {
    LiteralFixture f;
    f.Option(Option::ExpLogRewrites);
    IRInst* x = f.Value();
    IRInst* log = f.Op(IrOp::IrLogClamp, {x});
    log->SetOperandSwizzle(0, kWriteX);
    IRInst* mul = f.Op(IrOp::IrMulFloat, {log, f.Const(F(factor))});
    mul->SetOperandSwizzle(0, kWriteX);
    IRInst* e = f.Op(IrOp::IrExp, {mul});
    e->SetOperandSwizzle(0, kWriteZ);
    e->SetOperandSwizzle(1, 0);
    // The shift is set so that the test can see where it ends up. On the fourth power it must
    // apply once: with x = 2 the result is 16 * 2 = 32, but a shift copied to the inner square
    // would give (4 * 2)^2 * 2 = 128.
    e->outputShift = 1;
    EXPECT_EQ(f.Rewrite(e), 1u);
    EXPECT_EQ(f.Uses(mul), 0);
    if (factor == 0.0f) {
      EXPECT_EQ(e->Opcode(), IrOp::IrMovFloat);
      ExpectLiteral(e, 1, F(1.0f));
      continue;
    }
    // t = x * x on x's channel, then t * t; the shift stays on the outer multiply.
    EXPECT_EQ(e->Opcode(), IrOp::IrMulFloat);
    IRInst* t = e->GetSourceInst(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(e->GetSourceInst(2), t);
    EXPECT_EQ(t->Opcode(), IrOp::IrMulFloat);
    EXPECT_EQ(t->GetWriteMask(), kWriteX);
    EXPECT_EQ(t->outputShift, 0);
    EXPECT_EQ(e->outputShift, 1);
    ExpectReads(t, 1, x, 0);
    ExpectReads(t, 2, x, 0);
    EXPECT_EQ(f.Uses(t), 2);
  }
}

TEST(SelectRewrite, FloatSetsBecomeSelectsOnTheDifference) {
  struct Case {
    uint32_t opcode;
    bool subtractFirst;
    uint32_t selectModifiers;
    float ifTrue, ifFalse;
  };
  // The relation is read from the sign of a difference. x == y holds when -|x - y| >= 0, and the
  // unequal form swaps the results 1.0 and 0.0. x >= y is x - y >= 0. x > y is the failure of y -
  // x >= 0: with x = 3 and y = 2 the test sees -1, fails and takes operand 3, which is 1.0.
  const Case cases[] = {
      {IrOp::IrSetEFloat, false, kModNegate | kModAbs, 1.0f, 0.0f},
      {IrOp::IrSetNEFloat, false, kModNegate | kModAbs, 0.0f, 1.0f},
      {IrOp::IrSetGEFloat, false, 0, 1.0f, 0.0f},
      {IrOp::IrSetGTFloat, true, 0, 0.0f, 1.0f},
  };
  for (const Case& k : cases) {
    LiteralFixture f;
    f.Option(Option::SetToCndGE);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* set = f.Op(k.opcode, {x, y});
    set->SetOperandSwizzle(0, kWriteX);
    EXPECT_EQ(f.Rewrite(set), 1u);
    EXPECT_EQ(set->Opcode(), IrOp::IrCndGEFloat);
    IRInst* t = set->GetSourceInst(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Opcode(), IrOp::IrAddFloat);
    EXPECT_EQ(t->GetWriteMask(), kWriteX);
    ExpectReads(t, 1, x, kIdentitySwizzle, k.subtractFirst ? kModNegate : 0);
    ExpectReads(t, 2, y, kIdentitySwizzle, k.subtractFirst ? 0 : kModNegate);
    ExpectReads(set, 1, t, 0x04040400, k.selectModifiers);
    EXPECT_EQ(LiteralAt(set, 2, 0), F(k.ifTrue));
    EXPECT_EQ(LiteralAt(set, 3, 0), F(k.ifFalse));
    // Only x is written, so the literals are read at x and the other positions must be marked
    // unused.
    EXPECT_EQ(set->GetOperandSwizzleByte(2, 1), kSelectorUnused);
    EXPECT_EQ(f.Uses(x), 1);
    EXPECT_EQ(f.Uses(t), 1);
  }
  LiteralFixture f;  // option 150 off
  f.ExpectUnchanged(f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()}));
}

TEST(FloatAddRewrite, ShiftedMoveBecomesMulAdd) {
  // A full graph without chain folding.
  const ChipSetup setup{.full = true, .chains = false};
  {
    LiteralChipFixture f(setup);
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    IRInst* mv = f.Op(IrOp::IrMovFloat, {x});
    mv->outputShift = 2;
    mv->SetOperandNeg(1, true);
    // The move gives -x * 4, since a shift of 2 is a factor of four. The add turns into x * 4.0 +
    // y with the negate kept on x, so y changes from the first operand to the third.
    IRInst* add = f.Op(IrOp::IrAddFloat, {y, mv});
    EXPECT_EQ(f.Rewrite(add), 0u);
    EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(add, 1, x, kIdentitySwizzle, kModNegate);
    ExpectReads(add, 3, y);
    ASSERT_NE(lastLiteral, nullptr);
    ExpectReads(add, 2, lastLiteral);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(4.0f));
    EXPECT_EQ(f.Uses(mv), 0);
  }
  {  // the add reads a channel the move does not write
    LiteralChipFixture f(setup);
    IRInst* mv = f.Op(IrOp::IrMovFloat, {f.Value()});
    mv->outputShift = 1;
    mv->SetOperandSwizzle(0, kWriteX);
    IRInst* add = f.Op(IrOp::IrAddFloat, {mv, f.Value()});
    add->SetOperandSwizzle(1, 0x01010101);
    f.ExpectUnchanged(add);
  }
  {  // no literal from the chip model, or the add has its own shift
    // The plain Fixture sets no literal hook, so the factor 2.0 cannot be made. In the second half
    // the chip could make it, but the add's own output shift is enough for the rule to refuse.
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    f.Option(Option::UseNonIeeeOps);
    IRInst* mv = f.Op(IrOp::IrMovFloat, {f.Value()});
    mv->outputShift = 1;
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {mv, f.Value()}));
    LiteralChipFixture g(setup);
    IRInst* mv2 = g.Op(IrOp::IrMovFloat, {g.Value()});
    mv2->outputShift = 1;
    IRInst* shifted = g.Op(IrOp::IrAddFloat, {mv2, g.Value()});
    shifted->outputShift = 1;
    g.ExpectUnchanged(shifted);
  }
}

TEST(Reassociation, ChainConstantsFoldIntoOneLiteralAndLongChainsRegroup) {
  ChainFixture f;
  EXPECT_EQ(f.c->options.Setting(NumericSetting::MinChainLength), 4);
  // ((((x + 1) + y) + 2) + z) + w
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* z = f.Value();
  IRInst* w = f.Value();
  IRInst* one = f.Const(F(1.0f));
  IRInst* two = f.Const(F(2.0f));
  // Five adds hold two constants. Folding 1 and 2 into 3 takes the deepest add away, and the four
  // that remain just reach the minimum chain length, so the regrouping runs as well.
  // FourElementChainFoldsToThreeAndIsNotRegrouped has one add fewer and stops after the folding.
  IRInst* e5 = f.Op(IrOp::IrAddFloat, {x, one});
  IRInst* e4 = f.Op(IrOp::IrAddFloat, {e5, y});
  IRInst* e3 = f.Op(IrOp::IrAddFloat, {e4, two});
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {e3, z});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, w});
  EXPECT_EQ(f.Rewrite(e1), 0u);
  ASSERT_NE(lastLiteral, nullptr);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(3.0f));
  // e5 is gone, e3 keeps the literal, and the four-element chain is regrouped:
  // e1 = (e4 + 3) + (w + z), e4 = x + y.
  EXPECT_EQ(f.Uses(e5), 0);
  EXPECT_EQ(f.Uses(one), 0);
  EXPECT_EQ(f.Uses(two), 0);
  ExpectReads(e4, 1, x);
  ExpectReads(e4, 2, y);
  ExpectReads(e3, 1, e4);
  ExpectReads(e3, 2, lastLiteral);
  ExpectReads(e1, 1, e3);
  ExpectReads(e1, 2, e2);
  ExpectReads(e2, 1, w);
  ExpectReads(e2, 2, z);
  // One use for each term and each surviving element shows that the relinking neither dropped a
  // term nor left an old read behind.
  for (IRInst* v : {x, y, z, w, e2, e3, e4, lastLiteral}) EXPECT_EQ(f.Uses(v), 1);
}

TEST(Reassociation, ShortChainFoldsWithoutRegrouping) {
  ChainFixture f;
  // ((x + 5) + y) + 7 as integers
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* e3 = f.Op(IrOp::IrAddInt, {x, f.Const(5)});
  IRInst* e2 = f.Op(IrOp::IrAddInt, {e3, y});
  IRInst* e1 = f.Op(IrOp::IrAddInt, {e2, f.Const(7)});
  // 5 and 7 meet as 12 on the top element, and e2 takes over x from the deepest one. Two elements
  // are left, too few for a regrouping.
  EXPECT_EQ(f.Rewrite(e1), 0u);
  ASSERT_NE(lastLiteral, nullptr);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), 12u);
  ExpectReads(e1, 1, e2);
  ExpectReads(e1, 2, lastLiteral);
  ExpectReads(e2, 1, x);
  ExpectReads(e2, 2, y);
  EXPECT_EQ(f.Uses(e3), 0);
}

TEST(Reassociation, AllConstantChainFoldsToALiteralMove) {
  LiteralChipFixture f({.full = true});
  // (1 + 2) + 3
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {f.Const(F(1.0f)), f.Const(F(2.0f))});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, f.Const(F(3.0f))});
  EXPECT_EQ(f.Rewrite(e1), 1u);
  EXPECT_EQ(e1->Opcode(), IrOp::IrMovFloat);
  ExpectLiteral(e1, 1, F(6.0f));
  EXPECT_EQ(f.Uses(e2), 0);
}

TEST(Reassociation, MulAddReassociatesItsProduct) {
  ChainFixture f;
  // ((x * 2) * 3) * y + z: the product's constants fold, the addend stays.
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* z = f.Value();
  IRInst* e3 = f.Op(IrOp::IrMulFloat, {x, f.Const(F(2.0f))});
  IRInst* e2 = f.Op(IrOp::IrMulFloat, {e3, f.Const(F(3.0f))});
  IRInst* mad = f.Op(IrOp::IrMulAddFloat, {e2, y, z});
  // Clamp and shift belong to the whole multiply-add and not to its product. They are set to make
  // sure that the chain step, which works on the product alone, puts them back as they were.
  mad->clamp = 1;
  mad->outputShift = -1;
  EXPECT_EQ(f.Rewrite(mad), 0u);
  EXPECT_EQ(mad->Opcode(), IrOp::IrMulAddFloat);
  EXPECT_EQ(mad->clamp, 1);
  EXPECT_EQ(mad->outputShift, -1);
  ExpectReads(mad, 1, e2);
  ExpectReads(mad, 2, y);
  ExpectReads(mad, 3, z);
  ExpectReads(e2, 1, x);
  ASSERT_NE(lastLiteral, nullptr);
  ExpectReads(e2, 2, lastLiteral);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(6.0f));
  EXPECT_EQ(f.Uses(e3), 0);
  EXPECT_EQ(f.Uses(z), 1);
}

TEST(Reassociation, ConstantsArePulledTogetherWhenNoLiteralIsMade) {
  struct Case {
    uint32_t opcode;
    uint32_t outerModifiers;  // on the outer operand to the inner instruction
    uint32_t expectX, expectC1, expectC2;
    bool applies;
  };
  // The aim is to bring c1 and c2 into one instruction, which a later fold could combine. -(x +
  // c1) + c2 is (c2 - c1) - x, so the negate goes to both terms. |x + c1| cannot be split. |x *
  // c1| * c2 is |x| * (c2 * |c1|), and a negated product can keep its sign on the outer operand.
  const Case cases[] = {
      {IrOp::IrAddFloat, 0, 0, 0, 0, true},          {IrOp::IrAddFloat, kModNegate, kModNegate, kModNegate, 0, true},
      {IrOp::IrAddFloat, kModAbs, 0, 0, 0, false},   {IrOp::IrMulFloat, kModAbs, kModAbs, kModAbs, 0, true},
      {IrOp::IrMulFloat, kModNegate, 0, 0, 0, true},
  };
  for (const Case& k : cases) {
    ChainFixture f(false);
    IRInst* x = f.Value();
    IRInst* c1 = f.Const(F(2.0f));
    IRInst* c2 = f.Const(F(3.0f));
    IRInst* d = f.Op(k.opcode, {x, c1});
    d->SetOperandSwizzle(2, 0);
    IRInst* o = f.Op(k.opcode, {d, c2});
    o->SetOperandSwizzle(0, kWriteY);
    // The outer instruction reads channel z of the inner one, writes y and takes its constant from
    // y. After the change x must still be read at z, while the constants' product or sum is a
    // scalar that the inner instruction writes to x alone.
    o->SetOperandSwizzle(1, 0x04040204);  // d.z at y
    o->SetOperandSwizzle(2, 0x01010101);
    o->GetOperand(1)->modifiers = k.outerModifiers;
    if (!k.applies) {
      f.ExpectUnchanged(o);
      continue;
    }
    f.Rewrite(o);
    EXPECT_EQ(o->Opcode(), k.opcode);
    // o = d.x op x.z, d = c2.y op c1.x writing x
    ExpectReads(o, 1, d, 0x04040004, k.opcode == IrOp::IrMulFloat ? (k.outerModifiers & kModNegate) : 0);
    ExpectReads(o, 2, x, 0x04040204, k.expectX);
    // Narrowing the inner instruction to x changes its value for anyone else, so it depends on the
    // outer instruction being the only reader.
    EXPECT_EQ(d->GetWriteMask(), kWriteX);
    ExpectReads(d, 1, c2, 0x04040401, k.expectC2);
    ExpectReads(d, 2, c1, 0x04040400, k.expectC1);
    EXPECT_EQ(f.Uses(d), 1);
    EXPECT_EQ(f.Uses(x), 1);
    EXPECT_EQ(f.Uses(c2), 1);
  }
}

TEST(Reassociation, ChainsThatDoNotApplyStayUnchanged) {
  // No literal from the chip model, or option 32 off.
  for (bool literals : {false, true}) {
    ChainFixture f(literals);
    if (literals) f.Option(Option::ReassociateConstants, false);
    // The shape is the one that folds in ShortChainFoldsWithoutRegrouping. Each pass takes away
    // one thing the folding needs: the chip's literal or the option.
    IRInst* e2 = f.Op(IrOp::IrAddInt, {f.Op(IrOp::IrAddInt, {f.Value(), f.Const(5)}), f.Value()});
    f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {e2, f.Const(7)}));
  }
  {  // a link with a second use, a negated link and a clamped element end the chain
    ChainFixture f;
    IRInst* inner = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))});
    IRInst* shared = f.Op(IrOp::IrAddFloat, {inner, f.Const(F(2.0f))});
    // The move gives the middle add a second reader. Changing it for the chain would change what
    // that reader sees.
    f.Op(IrOp::IrMovFloat, {shared});
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {shared, f.Const(F(3.0f))}));
    IRInst* negated = f.Op(IrOp::IrAddFloat, {f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))}), f.Const(F(2.0f))});
    IRInst* top = f.Op(IrOp::IrAddFloat, {negated, f.Const(F(3.0f))});
    top->SetOperandNeg(1, true);
    f.ExpectUnchanged(top);
    IRInst* clamped = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))});
    clamped->clamp = 1;
    f.ExpectUnchanged(f.Op(IrOp::IrAddFloat, {clamped, f.Const(F(3.0f))}));
  }
  {  // high words of products do not reassociate
    ChainFixture f;
    IRInst* inner = f.Op(IrOp::IrMulHiInt, {f.Op(IrOp::IrMulHiInt, {f.Value(), f.Const(3)}), f.Const(5)});
    f.ExpectUnchanged(f.Op(IrOp::IrMulHiInt, {inner, f.Const(7)}));
  }
}

// A chain whose elements sit in the entry block, in creation order.
struct BlockChainFixture : LiteralChipFixture {
  explicit BlockChainFixture(bool literals = true) : LiteralChipFixture({.full = true, .literals = literals}) {}
  IRInst* Put(IRInst* inst) {
    cfg->entry->Append(inst);
    return inst;
  }
  // The entry block's instructions in list order.
  std::vector<IRInst*> Order() const {
    // Collected afresh on each call, because a rewrite moves instructions within the block and
    // makes a list taken earlier stale.
    std::vector<IRInst*> order;
    for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) order.push_back(i);
    return order;
  }
  bool Before(const IRInst* a, const IRInst* b) const { return a->IsBefore(b); }
  // ((((a - b) + c) - d) + e): its elements from the top down.
  std::array<IRInst*, 4> MixedChain(IRInst* a, IRInst* b, IRInst* c, IRInst* d, IRInst* e) {
    // The deepest element is appended first, so that each one follows the element it reads. The
    // array returns them the other way round, with the top at index 0.
    IRInst* e4 = Put(Op(IrOp::IrSubInt, {a, b}));
    IRInst* e3 = Put(Op(IrOp::IrAddInt, {e4, c}));
    IRInst* e2 = Put(Op(IrOp::IrSubInt, {e3, d}));
    IRInst* e1 = Put(Op(IrOp::IrAddInt, {e2, e}));
    return {e1, e2, e3, e4};
  }
};

TEST(Reassociation, FourElementChainFoldsToThreeAndIsNotRegrouped) {
  ChainFixture f;
  // (((x + 1) + y) + 2) + z: the constants meet as 3 and three elements are
  // left, below the minimum length of 4.
  IRInst* x = f.Value();
  IRInst* y = f.Value();
  IRInst* z = f.Value();
  IRInst* e4 = f.Op(IrOp::IrAddFloat, {x, f.Const(F(1.0f))});
  IRInst* e3 = f.Op(IrOp::IrAddFloat, {e4, y});
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {e3, f.Const(F(2.0f))});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, z});
  EXPECT_EQ(f.Rewrite(e1), 0u);
  ASSERT_NE(lastLiteral, nullptr);
  EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(3.0f));
  ExpectReads(e1, 1, e2);
  ExpectReads(e1, 2, z);
  ExpectReads(e2, 1, e3);
  ExpectReads(e2, 2, lastLiteral);
  ExpectReads(e3, 1, x);
  ExpectReads(e3, 2, y);
  EXPECT_EQ(f.Uses(e4), 0);
}

// Mixed add/subtract chains fold their constants with their signs.
TEST(Reassociation, MixedAddSubtractChainsFoldWithSigns) {
  struct Case {
    const char* what;
    uint32_t top, bottom;
    bool constantFirst;  // the bottom element is c - x
    uint32_t c1, c2;
    bool topBecomesMove;
    uint32_t keptOpcode, literal;
  };
  // c1 is the top's constant and c2 the bottom's. The literal is signed by the top's own
  // operation: (x + 5) - 3 stays a subtraction and so needs -2, the word 0xfffffffe. When the
  // bottom element is c - x, the literal goes into the bottom one and the top, with nothing left
  // to add, becomes a move of it.
  const Case cases[] = {
      {"(x - 5) - 3 = x - 8", IrOp::IrSubInt, IrOp::IrSubInt, false, 3, 5, false, IrOp::IrSubInt, 8},
      {"(x + 5) - 3 = x - (-2)", IrOp::IrSubInt, IrOp::IrAddInt, false, 3, 5, false, IrOp::IrSubInt, 0xfffffffeu},
      {"(x - 5) + 3 = x + (-2)", IrOp::IrAddInt, IrOp::IrSubInt, false, 3, 5, false, IrOp::IrAddInt, 0xfffffffeu},
      {"(10 - x) + 4 = 14 - x", IrOp::IrAddInt, IrOp::IrSubInt, true, 4, 10, true, IrOp::IrSubInt, 14},
      {"(10 - x) - 4 = 6 - x", IrOp::IrSubInt, IrOp::IrSubInt, true, 4, 10, true, IrOp::IrSubInt, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ChainFixture f;
    IRInst* x = f.Value();
    IRInst* bottom = k.constantFirst ? f.Op(k.bottom, {f.Const(k.c2), x}) : f.Op(k.bottom, {x, f.Const(k.c2)});
    IRInst* top = f.Op(k.top, {bottom, f.Const(k.c1)});
    // The chain step is called directly and without a user. In these cases its answer is true
    // exactly when the top has become a move.
    EXPECT_EQ(ReassociateChain(nullptr, 0, top, f.c), k.topBecomesMove);
    ASSERT_NE(lastLiteral, nullptr);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), k.literal);
    IRInst* kept = k.topBecomesMove ? bottom : top;
    EXPECT_EQ(kept->Opcode(), k.keptOpcode);
    if (k.topBecomesMove) {
      EXPECT_EQ(top->Opcode(), IrOp::IrMovFloat);
      ExpectReads(top, 1, bottom);
      ExpectReads(bottom, 1, lastLiteral);
      ExpectReads(bottom, 2, x);
    } else {
      ExpectReads(top, 1, x);
      ExpectReads(top, 2, lastLiteral);
      EXPECT_EQ(f.Uses(bottom), 0);
    }
    EXPECT_EQ(f.Uses(x), 1);
  }
}

TEST(Reassociation, MixedChainSplitsIntoAddedAndSubtractedSums) {
  BlockChainFixture f;
  // ((((a - b) + c) - d) + e) becomes (a + c + e) - (d + b).
  IRInst* e = f.Put(f.Value());
  IRInst* a = f.Put(f.Value());
  IRInst* b = f.Put(f.Value());
  IRInst* c = f.Put(f.Value());
  IRInst* d = f.Put(f.Value());
  auto [e1, e2, e3, e4] = f.MixedChain(a, b, c, d, e);
  EXPECT_FALSE(ReassociateChain(nullptr, 0, e1, f.c));
  // The top ends up as the one subtraction. e2 and e3 sum the added terms a, c and e, and e4 sums
  // d and b. With a to e as 1 to 5, ((1 - 2 + 3) - 4) + 5 is 3, and so is 9 - 6.
  EXPECT_EQ(e1->Opcode(), IrOp::IrSubInt);
  ExpectReads(e1, 1, e2);
  ExpectReads(e1, 2, e4);
  EXPECT_EQ(e2->Opcode(), IrOp::IrAddInt);
  ExpectReads(e2, 1, e3);
  ExpectReads(e2, 2, e);
  ExpectReads(e3, 1, a);
  ExpectReads(e3, 2, c);
  EXPECT_EQ(e4->Opcode(), IrOp::IrAddInt);
  ExpectReads(e4, 1, d);
  ExpectReads(e4, 2, b);
  for (IRInst* v : {a, b, c, d, e, e2, e3, e4}) EXPECT_EQ(f.Uses(v), 1);
  // Every instruction still comes after what it reads: e moved down to its
  // reader, the subtracted sum up to its reader.
  for (IRInst* inst : f.Order())
    for (uint32_t i = 1; i <= 2 && inst->info->Has(OpProp::IsAlu); ++i)
      if (IRInst* s = inst->GetSourceInst(i)) {
        EXPECT_TRUE(f.Before(s, inst));
      }
  const std::vector<IRInst*> order = f.Order();
  EXPECT_EQ(order.back(), e1);
  // The sum of the subtracted terms is made just before the top that reads it.
  EXPECT_EQ(order[order.size() - 2], e4);
}

TEST(Reassociation, MixedChainWithALateSecondTermIsNotRegrouped) {
  BlockChainFixture f;
  // The top's second term is made after the deepest element's sources.
  IRInst* a = f.Put(f.Value());
  IRInst* b = f.Put(f.Value());
  IRInst* c = f.Put(f.Value());
  IRInst* d = f.Put(f.Value());
  IRInst* e = f.Put(f.Value());
  auto [e1, e2, e3, e4] = f.MixedChain(a, b, c, d, e);
  // The snapshot shows that nothing at all was touched, as the answer false is also given after a
  // successful regrouping.
  const auto before = f.Snapshot();
  EXPECT_FALSE(ReassociateChain(nullptr, 0, e1, f.c));
  EXPECT_TRUE(before == f.Snapshot());
}

TEST(Reassociation, OneChannelOpcodesChainThroughTheirReadPositions) {
  {  // ((x * 3) * y) * 5 writing y: source 1 is read at w, source 2 at x.
    ChainFixture f;
    f.c->chip->capTable[242].words[0] |= 4;  // IrMulLowUInt works on one channel
    IRInst* x = f.Value();
    IRInst* y = f.Value();
    // The constants hold different values in the channels that are not meant. Source 2 is read at
    // position x with selector x, which finds 3, and the top's selector y finds 5, hence 15. A
    // rule that looked at the position of the written channel would pick up 100 or 7 or an unused
    // selector.
    IRInst* e3 = f.Op(IrOp::IrMulLowUInt, {x, f.Const({3, 100, 100, 100})});
    e3->SetOperandSwizzle(0, kWriteZ);
    e3->SetOperandSwizzle(1, PackChannels(4, 4, 4, 2));
    e3->SetOperandSwizzle(2, 0);
    IRInst* e2 = f.Op(IrOp::IrMulLowUInt, {e3, y});
    e2->SetOperandSwizzle(0, kWriteX);
    e2->SetOperandSwizzle(1, PackChannels(4, 4, 4, 2));
    e2->SetOperandSwizzle(2, 0);
    IRInst* e1 = f.Op(IrOp::IrMulLowUInt, {e2, f.Const({7, 5, 7, 7})});
    e1->SetOperandSwizzle(0, kWriteY);
    e1->SetOperandSwizzle(1, 0);
    e1->SetOperandSwizzle(2, 0x01010101);
    EXPECT_EQ(f.Rewrite(e1), 0u);
    ASSERT_NE(lastLiteral, nullptr);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), 15u);
    ExpectReads(e1, 1, e2, 0x01010101);
    ExpectReads(e1, 2, lastLiteral, 0x01010101);
    // The chain's elements wrote z, x and y in turn. After the folding e2 writes y, as the top
    // does, and the swizzles on the way are set to match.
    EXPECT_EQ(e2->GetWriteMask(), kWriteY);
    ExpectReads(e2, 1, x, 0x02020202);
    ExpectReads(e2, 2, y, 0);
    EXPECT_EQ(f.Uses(e3), 0);
  }
  {  // a four-element chain regroups with the moved swizzles replicated
    ChainFixture f;
    f.c->chip->capTable[242].words[0] |= 4;
    IRInst* v[5];
    for (IRInst*& value : v) value = f.Value();
    IRInst* e4 = f.Op(IrOp::IrMulLowUInt, {v[0], v[1]});
    IRInst* e3 = f.Op(IrOp::IrMulLowUInt, {e4, v[2]});
    IRInst* e2 = f.Op(IrOp::IrMulLowUInt, {e3, v[3]});
    IRInst* e1 = f.Op(IrOp::IrMulLowUInt, {e2, v[4]});
    for (IRInst* e : {e1, e2, e3, e4}) {
      e->SetOperandSwizzle(0, kWriteX);
      e->SetOperandSwizzle(1, 0);
      // Source 2 names channel z in position x only, where this kind of opcode reads it. When such
      // an operand becomes a first source, read at w, the selector must be valid there too, so the
      // rule has to repeat it.
      e->SetOperandSwizzle(2, PackChannels(2, 4, 4, 4));
    }
    EXPECT_EQ(f.Rewrite(e1), 0u);
    // e1 = e3 * e2, e2 = v4 * v3
    ExpectReads(e1, 1, e3, 0);
    ExpectReads(e1, 2, e2, 0);
    ExpectReads(e2, 1, v[4], 0x02020202);
    ExpectReads(e2, 2, v[3], PackChannels(2, 4, 4, 4));
    ExpectReads(e3, 1, e4, 0);
  }
}

TEST(Reassociation, RegroupedScalarTermsAreComputedOnOneChannel) {
  ChainFixture f;
  // (((a.x + b.x) + c.x) + d.x) + e.x written to all four channels.
  IRInst* v[5];
  for (IRInst*& value : v) value = f.Value();
  IRInst* e4 = f.Op(IrOp::IrAddFloat, {v[0], v[1]});
  IRInst* e3 = f.Op(IrOp::IrAddFloat, {e4, v[2]});
  IRInst* e2 = f.Op(IrOp::IrAddFloat, {e3, v[3]});
  IRInst* e1 = f.Op(IrOp::IrAddFloat, {e2, v[4]});
  // Every term is read from a single channel, so the partial sums are the same in all positions.
  // That is what allows the lower adds to compute x alone while the top spreads it over the four
  // channels it writes.
  e4->SetOperandSwizzle(1, 0);
  for (IRInst* e : {e1, e2, e3, e4}) e->SetOperandSwizzle(2, 0);
  EXPECT_EQ(f.Rewrite(e1), 0u);
  // e1 = e3 + e2 on xyzw from the x channel of both; the others compute x only.
  EXPECT_EQ(e1->GetWriteMask(), kWriteAll);
  ExpectReads(e1, 1, e3, 0);
  ExpectReads(e1, 2, e2, 0);
  for (IRInst* e : {e2, e3, e4}) EXPECT_EQ(e->GetWriteMask(), kWriteX);
  ExpectReads(e2, 1, v[4], 0);
  ExpectReads(e2, 2, v[3], 0);
  ExpectReads(e3, 1, e4, 0x04040400);
  ExpectReads(e3, 2, v[2], 0);
}

TEST(Reassociation, RegisterInformationWordEndsTheChain) {
  ChainFixture f;
  IRInst* inner = f.Op(IrOp::IrAddInt, {f.Value(), f.Const(5)});
  // The deepest add carries register information and so cannot join the chain. The constant 5 is
  // then out of reach, and 7 has no partner to fold with.
  inner->regInfoWord = 1;
  IRInst* e2 = f.Op(IrOp::IrAddInt, {inner, f.Value()});
  f.ExpectUnchanged(f.Op(IrOp::IrAddInt, {e2, f.Const(7)}));
}

TEST(Reassociation, ConstantPullingNeedsAPlainInnerInstructionAndMovesIt) {
  // With a clamp on the inner add the order matters: for x = -5, clamp(x + 2) + 3 is 3, but
  // pulling the constants together would give 0. A shift scales x and the inner constant and not
  // the outer one.
  for (int variant = 0; variant < 2; ++variant) {  // inner clamp, inner shift
    ChainFixture f(false);
    IRInst* d = f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(2.0f))});
    d->SetOperandSwizzle(2, 0);
    if (variant) {
      d->outputShift = 1;
    } else {
      d->clamp = 1;
    }
    IRInst* o = f.Op(IrOp::IrAddFloat, {d, f.Const(F(3.0f))});
    o->SetOperandSwizzle(2, 0);
    f.ExpectUnchanged(o);
  }
  // The inner instruction is in the entry block, the constant and the outer
  // add in the next: the inner one moves down to read the constant.
  BlockChainFixture f(false);
  Block* body = f.BodyBlock(true);
  IRInst* x = f.Put(f.Value());
  IRInst* d = f.Put(f.Op(IrOp::IrAddFloat, {x, f.Const(F(2.0f))}));
  d->SetOperandSwizzle(2, 0);
  IRInst* q = f.Const(F(3.0f));
  body->Append(q);
  IRInst* o = f.Op(IrOp::IrAddFloat, {d, q});
  o->SetOperandSwizzle(2, 0);
  body->Append(o);
  f.Rewrite(o);
  EXPECT_EQ(d->GetSourceInst(1), q);
  // The inner add now reads the constant from the second block, so it cannot stay in the entry. It
  // has to move to a place after the constant and before its reader.
  EXPECT_EQ(d->block, body);
  EXPECT_TRUE(q->IsBefore(d));
  EXPECT_TRUE(d->IsBefore(o));
}

TEST(RuleStats, FiringsAreCountedAndTheBudgetBoundsTheBudgetedRules) {
  ChainFixture f;
  IRInst* e2 = f.Op(IrOp::IrAddInt, {f.Op(IrOp::IrAddInt, {f.Value(), f.Const(5)}), f.Value()});
  f.Rewrite(f.Op(IrOp::IrAddInt, {e2, f.Const(7)}));
  // One literal was folded and two elements were left, so the folding is counted once and the
  // regrouping not at all.
  EXPECT_EQ(RuleCount(f.c, RuleCounter::ChainConstants), 1);
  EXPECT_EQ(RuleCount(f.c, RuleCounter::ChainRegroup), 0);
  // The selects and the compares draw on one budget: one firing of each uses up a budget of 2. The
  // budget is compared with the counts so far, so it still has room after the first.
  f.c->options.Setting(NumericSetting::RewriteBudget) = 2;
  EXPECT_TRUE(RewriteBudgetLeft(f.c));
  CountRule(f.c, RuleCounter::BudgetSelects);
  EXPECT_TRUE(RewriteBudgetLeft(f.c));
  CountRule(f.c, RuleCounter::BudgetCompares);
  EXPECT_FALSE(RewriteBudgetLeft(f.c));
}

TEST(RuleStats, DefaultBudgetIsTheLargestValue) {
  ChainFixture f;
  EXPECT_EQ(f.c->options.Setting(NumericSetting::RewriteBudget), 2147483647);
  EXPECT_TRUE(RewriteBudgetLeft(f.c));
}

// A clamp or output shift on the instruction a rule would absorb changes its
// value: each rule leaves such shapes alone.
TEST(FloatRewrites, ClampedOrShiftedPartsAreNotAbsorbed) {
  enum Shape { FuseMul, FuseMulInPlace, Increment, DotByScalar, NestedMulAdd, ProductToDot2 };
  for (Shape shape : {FuseMul, FuseMulInPlace, Increment, DotByScalar, NestedMulAdd, ProductToDot2}) {
    for (bool shift : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "shape " << shape << (shift ? " shifted" : " clamped"));
      LiteralFixture f;
      f.Option(Option::FloatAddMulRewrites);
      f.Option(Option::UseNonIeeeOps);
      // With a * b = 3 and an addend of 2, a clamped product gives 1 + 2 = 3, while a fused
      // multiply-add would give 5. A shift doubles the product in the same way before the addend
      // comes in, and the fused form has no place for either.
      auto mark = [&](IRInst* inst) {
        if (shift) {
          inst->outputShift = 1;
        } else {
          inst->clamp = 1;
        }
      };
      IRInst* a = f.Value();
      IRInst* b = f.Value();
      IRInst* top = nullptr;
      switch (shape) {
        case FuseMul:
        case FuseMulInPlace: {
          // The in-place variant runs the same shape with one more option, so that the second way
          // of fusing is held to the same refusal.
          if (shape == FuseMulInPlace) f.Option(Option::FuseMulIntoAddInPlace);
          IRInst* m = f.Op(IrOp::IrMulFloat, {a, b});
          mark(m);
          top = f.Op(IrOp::IrAddFloat, {m, f.Value()});
          break;
        }
        case Increment: {
          f.Option(Option::FloatDistribution);
          IRInst* inc = f.Op(IrOp::IrAddFloat, {a, f.Const(F(1.0f))});
          mark(inc);
          top = f.Op(IrOp::IrMulFloat, {inc, b});
          break;
        }
        case DotByScalar: {
          f.Option(Option::MulOfDotByScalar);
          IRInst* d = f.Op(IrOp::IrDot3, {f.Const(F(1.0f)), a});
          d->SetOperandSwizzle(0, kWriteX);
          top = f.Op(IrOp::IrMulFloat, {d, b});
          top->SetOperandSwizzle(1, 0);
          top->SetOperandSwizzle(2, 0);
          // The mark sits on the multiply here and not on the dot product it would absorb.
          mark(top);
          break;
        }
        case NestedMulAdd: {
          f.Option(Option::NestMulAddChain);
          f.Option(Option::FloatReassociation);
          IRInst* e = f.Value();
          // The addend, the inner multiply, the multiply-add and the top go into the block in the
          // order that the nesting rule needs, so that the mark on p is the one reason left for
          // refusing.
          f.cfg->entry->Append(e);
          IRInst* r = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
          f.cfg->entry->Append(r);
          IRInst* p = f.Op(IrOp::IrMulAddFloat, {a, b, r});
          mark(p);
          f.cfg->entry->Append(p);
          top = f.Op(IrOp::IrAddFloat, {p, e});
          f.cfg->entry->Append(top);
          break;
        }
        case ProductToDot2: {
          f.Option(Option::MulAddToDot);
          IRInst* m = f.Op(IrOp::IrMulFloat, {a, b});
          m->SetOperandSwizzle(0, kWriteY);
          mark(m);
          top = f.Op(IrOp::IrMulAddFloat, {a, b, m});
          top->SetOperandSwizzle(0, kWriteX);
          top->SetOperandSwizzle(3, 0x04040401);
          break;
        }
      }
      // Nothing of the graph may change, the operands of the untouched parts included, so the
      // whole state is compared and the answer of Rewrite is ignored.
      const auto before = f.Snapshot();
      f.Rewrite(top);
      EXPECT_TRUE(before == f.Snapshot());
    }
  }
}

TEST(FloatAddRewrite, ShiftedMoveUnderAbsoluteValueDropsItsNegate) {
  BlockChainFixture f(true);
  f.Option(Option::ReassociateConstants, false);
  IRInst* x = f.Value();
  IRInst* mv = f.Op(IrOp::IrMovFloat, {x});
  mv->outputShift = 1;
  mv->SetOperandNeg(1, true);
  IRInst* add = f.Op(IrOp::IrAddFloat, {mv, f.Value()});
  add->GetOperand(1)->modifiers = kModAbs | kModNegate;  // -|(-x) * 2| = -|x| * 2
  f.Rewrite(add);
  EXPECT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
  // The negate inside the absolute value has no effect and must not reach the new operand. With x
  // = 3, -|(-3) * 2| is -6, and so is -|3| * 2.
  ExpectReads(add, 1, x, kIdentitySwizzle, kModAbs | kModNegate);
}

uint32_t Replicate(uint32_t selector) { return PackChannels(selector, selector, selector, selector); }

// A fixed-seed generator: the random shape tests repeat exactly.
struct Lcg {
  uint32_t seed;
  // Returns a value from 0 to range - 1, and range must not be zero. The upper bits of the state
  // are used because the low bits of such a generator repeat after a few steps. Each call advances
  // the state, so an extra call in a test changes all the shapes that come after it.
  uint32_t operator()(uint32_t range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % range;
  }
};

// Evaluates an instruction tree channel by channel: leaves carry given values,
// constants their components. Reading a channel an instruction does not write
// or a position without a selector marks the tree broken.
struct TreeEval {
  std::vector<std::pair<const IRInst*, std::array<uint32_t, 4>>> leaves;
  // Once set, the flag stays set for the evaluator's lifetime. Tests therefore assert it before a
  // rewrite, to know that the shape was valid, and again afterwards, to catch a selector or mask
  // that the rule got wrong.
  bool broken = false;
  // A one-channel opcode reads source 1 at position w and source 2 at x.
  uint32_t scalarOpcode = 0;

  uint32_t Operand(const IRInst* inst, uint32_t i, uint32_t ch) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, ch);
    const IRInst* s = inst->GetSourceInst(i);
    if (sel > 3 || !s) {
      broken = true;
      return 0;
    }
    uint32_t v = At(s, sel);
    // The modifiers work on the sign bit, the absolute value first and then the negate, so both
    // together give -|v|. This matches float operands; the integer chains built here carry no
    // modifiers.
    if (inst->GetOperandAbs(i)) v &= 0x7fffffffu;
    if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
    return v;
  }
  uint32_t At(const IRInst* inst, uint32_t ch) {
    if (IsConstDef(inst)) return GetConstComponent(inst, ch);
    // Leaves are recognised by their address before the written-channel check, so they can supply
    // all four channels without a defining operation that the evaluator would have to know.
    for (const auto& [leaf, values] : leaves)
      if (leaf == inst) return values[ch];
    if (!IsWrittenChannel(inst, ch)) {
      broken = true;
      return 0;
    }
    const bool scalar = inst->Opcode() == scalarOpcode;
    // A one-channel opcode reads fixed positions, w for source 1 and x for source 2, whatever
    // channel is asked for. Other opcodes read each source at the position of the channel being
    // computed.
    const uint32_t a = Operand(inst, 1, scalar ? 3 : ch);
    if (inst->Opcode() == IrOp::IrMovFloat) return a;
    const uint32_t b = Operand(inst, 2, scalar ? 0 : ch);
    const float x = std::bit_cast<float>(a), y = std::bit_cast<float>(b);
    switch (inst->Opcode()) {
      case IrOp::IrAddInt:
        return a + b;
      case IrOp::IrSubInt:
        return a - b;
      case IrOp::IrAndInt:
        return a & b;
      case IrOp::IrOrInt:
        return a | b;
      case IrOp::IrXorInt:
        return a ^ b;
      case 240: return a * b;  // IrMulLowInt
      case 190: return static_cast<uint32_t>(std::max(static_cast<int32_t>(a), static_cast<int32_t>(b)));
      case 193: return std::min(a, b);  // IrMinUInt
      case IrOp::IrAddFloat:
        return F(x + y);
      case IrOp::IrMulFloat:
        return F(x * y);
      default: broken = true; return 0;
    }
  }
};

// Random chains keep their value through reassociation: mixed integer
// add/subtract chains, and float add and multiply chains over small integers
// (exact in any order), with constants, negated constants and scalar terms.
TEST(Reassociation, RandomChainsKeepTheirValue) {
  Lcg next{12345};
  int regrouped = 0, folded = 0;
  // Integer opcodes that chain on their own (the last kinds).
  constexpr uint32_t kIntegerChains[] = {IrOp::IrAndInt,    IrOp::IrOrInt,  IrOp::IrXorInt,
                                         IrOp::IrMulLowInt, IrOp::IrMaxInt, IrOp::IrMinUInt};
  for (int trial = 0; trial < 450; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f;
    // 0 integer add/subtract, 1 float add, 2 float multiply, 3 one integer
    // opcode, 4 the same on one channel
    const int kind = trial % 5;
    const bool isFloat = kind == 1 || kind == 2;
    const bool scalar = kind == 4;
    // Two to nine elements and one more term than that, as the deepest element reads two terms.
    // Lengths on both sides of the minimum for regrouping come up.
    const auto n = static_cast<int>(2 + next(8));
    TreeEval eval;
    // The opcode changes once in five trials, so each one is met in both the vector and the
    // one-channel kind.
    const uint32_t integerOpcode = kIntegerChains[(trial / 5) % 6];
    if (scalar) {
      f.c->chip->capTable[integerOpcode].words[0] |= 4;
      eval.scalarOpcode = integerOpcode;
    }
    std::vector<IRInst*> terms;
    for (int k = 0; k < n + 1; ++k) {
      IRInst* t = nullptr;
      if (next(3) == 0) {
        const int32_t v = static_cast<int32_t>(next(7)) - 3;
        // Zero is replaced in float constants because a zero factor would make a whole product
        // zero and hide a lost term. Products of at most ten factors up to 3 stay within 59049 and
        // are exact, so floats can be compared for equality.
        t = f.Const(isFloat ? F(static_cast<float>(v == 0 ? 2 : v)) : static_cast<uint32_t>(v * 1000));
      } else {
        t = f.Value();
        std::array<uint32_t, 4> values{};
        for (uint32_t& v : values) {
          const int32_t r = static_cast<int32_t>(next(7)) - 3;
          v = isFloat ? F(static_cast<float>(r == 0 ? 1 : r)) : static_cast<uint32_t>(r * 77 + 5);
        }
        eval.leaves.push_back({t, values});
      }
      terms.push_back(t);
    }
    // Terms go into the block in a random order, so that the mixed
    // regrouping sometimes may and sometimes may not move them.
    std::vector<IRInst*> placed = terms;
    // A shuffle from the back: each place swaps with a random one at or before it. All terms still
    // come ahead of the chain's elements, which are added afterwards.
    for (size_t k = placed.size(); k > 1; --k) std::swap(placed[k - 1], placed[next(static_cast<uint32_t>(k))]);
    for (IRInst* t : placed) f.Put(t);
    const bool scalarTerms = next(2) == 0;
    IRInst* below = nullptr;
    IRInst* top = nullptr;
    for (int k = 0; k < n; ++k) {
      uint32_t opcode = kind == 1   ? IrOp::IrAddFloat
                        : kind == 2 ? IrOp::IrMulFloat
                        : kind >= 3 ? integerOpcode
                                    : (next(2) ? IrOp::IrAddInt : IrOp::IrSubInt);
      IRInst* first = below ? below : terms[static_cast<size_t>(n)];
      IRInst* other = terms[static_cast<size_t>(k)];
      // The operands of an add, a product and the other commuting opcodes may come in either
      // order. A subtraction keeps the chain first, or the chain's sign would turn.
      const bool swap = opcode != IrOp::IrSubInt && next(2);
      IRInst* e = f.Put(swap ? f.Op(opcode, {other, first}) : f.Op(opcode, {first, other}));
      const uint32_t oi = swap ? 1 : 2;
      if (scalarTerms) e->SetOperandSwizzle(oi, Replicate(next(4)));
      if (isFloat && IsConstDef(other) && next(2)) e->SetOperandNeg(oi, true);
      if (!below && scalarTerms) e->SetOperandSwizzle(3 - oi, Replicate(next(4)));
      if (scalar) {
        // One written channel; each operand names a channel at the position it is read.
        e->SetOperandSwizzle(0, WithChannelByte(kWriteNone, next(4), kMaskWrite));
        for (uint32_t i = 1; i <= 2; ++i) {
          const IRInst* s = e->GetSourceInst(i);
          // The operand that reads the element below must select the one channel that element
          // writes, or the shape would be broken from the start. Terms supply all four channels,
          // so any will do.
          const uint32_t sel =
              s == below ? static_cast<uint32_t>(WriteMaskSingleChannel(below->GetWriteMask())) : next(4);
          // Only the position that is really read gets the chosen selector. The others are random
          // or unused, so that a rule that looks at the wrong position is caught.
          e->SetOperandSwizzle(i, WithChannelByte(next(2) ? kSwizzleNone : Replicate(next(4)), i == 1 ? 3 : 0, sel));
        }
      }
      below = top = e;
    }
    std::array<uint32_t, 4> before{};
    // A one-channel top has a value in its single written channel alone, and asking for another
    // would mark the evaluator broken. -1 stands for checking all four.
    const int32_t only = scalar ? WriteMaskSingleChannel(top->GetWriteMask()) : -1;
    auto evaluated = [&](uint32_t ch) { return only < 0 || ch == static_cast<uint32_t>(only); };
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (evaluated(ch)) before[ch] = eval.At(top, ch);
    ASSERT_FALSE(eval.broken);
    // The chain step is called directly, so that no other rule of the opcode can be what changed
    // the chain.
    ReassociateChain(nullptr, 0, top, f.c);
    // lastLiteral was cleared when this trial's fixture was built, so a pointer here means that
    // constants met in this trial.
    if (lastLiteral) ++folded;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (evaluated(ch)) {
        EXPECT_EQ(eval.At(top, ch), before[ch]) << "channel " << ch;
      }
    EXPECT_FALSE(eval.broken);
    // Every instruction still follows what it reads.
    for (IRInst* inst : f.Order())
      for (int32_t i = 1; i <= inst->sourceCount; ++i)
        if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i)); s && s->block) {
          EXPECT_TRUE(s->IsBefore(inst));
        }
    if (RuleCount(f.c, RuleCounter::ChainRegroup)) ++regrouped;
  }
  // Guards against a test that passes because nothing fired: a good number of the 450 chains must
  // have been folded and regrouped.
  EXPECT_GT(folded, 20);
  EXPECT_GT(regrouped, 20);
}

// Float values of instruction trees with the operand modifiers, output
// shifts, clamps and dot products of the float rules.
struct FloatEval {
  std::vector<std::pair<const IRInst*, std::array<float, 4>>> leaves;
  bool broken = false;

  // Takes a position and not a channel, because dot products read positions 0, 1 and 2 whatever
  // they write. The absolute value is applied before the negate, as the rules assume when they
  // combine modifiers.
  float Operand(const IRInst* inst, uint32_t i, uint32_t position) {
    const uint32_t sel = inst->GetOperandSwizzleByte(i, position);
    const IRInst* s = inst->GetSourceInst(i);
    if (sel > 3 || !s) {
      broken = true;
      return 0.0f;
    }
    float v = At(s, sel);
    if (inst->GetOperandAbs(i)) v = std::fabs(v);
    if (inst->GetOperandNeg(i)) v = -v;
    return v;
  }
  float At(const IRInst* inst, uint32_t ch) {
    if (IsConstDef(inst)) return std::bit_cast<float>(GetConstComponent(inst, ch));
    for (const auto& [leaf, values] : leaves)
      if (leaf == inst) return values[ch];
    // This check comes after those for constants and leaves, so it concerns computed instructions
    // alone. A rule that narrows a write mask without adjusting a reader is caught here.
    if (!IsWrittenChannel(inst, ch)) {
      broken = true;
      return 0.0f;
    }
    float v = 0.0f;
    auto dot = [&](uint32_t count) {
      float sum = 0.0f;
      for (uint32_t p = 0; p < count; ++p) sum += Operand(inst, 1, p) * Operand(inst, 2, p);
      return sum;
    };
    switch (inst->Opcode()) {
      case IrOp::IrMovFloat:
        v = Operand(inst, 1, ch);
        break;
      case IrOp::IrAddFloat:
        v = Operand(inst, 1, ch) + Operand(inst, 2, ch);
        break;
      case IrOp::IrMulFloat:
        v = Operand(inst, 1, ch) * Operand(inst, 2, ch);
        break;
      case 19: v = Operand(inst, 1, ch) * Operand(inst, 2, ch) + Operand(inst, 3, ch); break;
      case 27: v = dot(3); break;
      case 28: v = dot(4); break;
      // The extra term of a dot2-add is taken from position z, and that of opcode 153 further down
      // from w. Rules that build these instructions have to place the addend's selector there.
      case 29: v = dot(2) + Operand(inst, 3, 2); break;
      case 53: v = std::exp2(Operand(inst, 1, ch)); break;  // IrExp
      case IrOp::IrSetGEFloat:
        v = Operand(inst, 1, ch) >= Operand(inst, 2, ch) ? 1.0f : 0.0f;
        break;
      case IrOp::IrSetGE_Dx10:
        // All ones is a NaN when taken as a float, so a result like this can feed an and, which
        // works on the bits, but it can never be compared for equality as a value.
        v = std::bit_cast<float>(Operand(inst, 1, ch) >= Operand(inst, 2, ch) ? 0xffffffffu : 0u);
        break;
      case IrOp::IrAndInt:
        v = std::bit_cast<float>(std::bit_cast<uint32_t>(Operand(inst, 1, ch)) &
                                 std::bit_cast<uint32_t>(Operand(inst, 2, ch)));
        break;
      case 153: v = dot(3) + Operand(inst, 3, 3); break;
      default: broken = true; break;
    }
    // The shift comes before the clamp: 3.0 with a shift of -1 is 1.5 and is then limited to 1.0.
    // The other order would give 0.5. Rules that move a shift across a clamped result are caught
    // by this.
    v = std::ldexp(v, inst->outputShift);
    if (inst->clamp) v = std::min(std::max(v, 0.0f), 1.0f);
    return v;
  }
};

// Random trees of float adds, multiplies, multiply-adds and shifted moves keep
// the values of every instruction read from outside through the float rules.
TEST(FloatRewrites, RandomTreesKeepTheirValues) {
  Lcg next{777};
  // The values have few significant bits, as the results are compared for exact equality after
  // rules that reorder the arithmetic.
  constexpr float kValues[] = {-2.0f, -1.0f, -0.5f, 0.5f, 1.0f, 2.0f, 3.0f};
  constexpr float kConstants[] = {0.5f, 1.0f, 2.0f, -1.0f, 0.25f, 4.0f, 3.0f, -2.0f};
  int changed = 0;
  for (int trial = 0; trial < 600; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f;
    for (sc::Option option :
         {sc::Option::FloatDistribution, sc::Option::AddOfDot3ToDp3Add, sc::Option::SumOfChannelsToDot3,
          sc::Option::FuseMulIntoAddInPlace, sc::Option::NestMulAddChain, sc::Option::FloatReassociation,
          sc::Option::MulOfDotByScalar, sc::Option::MulOfExpsToExpOfSum, sc::Option::MulAddToDot,
          sc::Option::CompareResultRewrites})
      f.Option(option);
    FloatEval eval;
    std::vector<IRInst*> nodes;
    for (int k = 0; k < 3; ++k) {
      IRInst* leaf = f.Put(f.Value());
      std::array<float, 4> values{};
      for (float& v : values) v = kValues[next(7)];
      eval.leaves.push_back({leaf, values});
      nodes.push_back(leaf);
    }
    // With three leaves and two constants, nodes starts out with exactly five entries. Inner
    // instructions are appended after them, and the draw of next(5) further down never reaches
    // those.
    for (int k = 0; k < 2; ++k) nodes.push_back(f.Put(f.Const(F(kConstants[next(8)]))));
    std::vector<IRInst*> inner;
    const auto count = static_cast<int>(3 + next(6));
    for (int k = 0; k < count; ++k) {
      static constexpr uint32_t kOpcodes[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMulAddFloat, IrOp::IrMovFloat,
                                              IrOp::IrAddFloat};
      // Runs of one opcode make chains.
      const uint32_t opcode = !inner.empty() && next(2) ? inner.back()->Opcode() : kOpcodes[next(5)];
      const uint32_t sources = opcode == IrOp::IrMulAddFloat ? 3 : opcode == IrOp::IrMovFloat ? 1 : 2;
      IRInst* inst = f.New(opcode);
      for (uint32_t i = 1; i <= sources; ++i) {
        // Mostly the newest inner nodes, so that trees form.
        IRInst* s = nullptr;
        // Source 1 takes the newest node three times out of four, which makes deep trees. The
        // other sources mostly draw leaves and constants, and now and then share an older node.
        if (i == 1 && !inner.empty() && next(4)) {
          s = inner.back();
        } else if (!inner.empty() && next(4) == 0) {
          s = inner[next(static_cast<uint32_t>(inner.size()))];
        } else {
          s = nodes[next(5)];  // a leaf or a constant
        }
        inst->SetSource(i, s, true, f.c);
        if (next(5) == 0) inst->SetOperandNeg(i, true);
        if (next(10) == 0) inst->SetOperandAbs(i, true);
        if (next(4) == 0) inst->SetOperandSwizzle(i, Replicate(next(4)));
      }
      if (opcode == IrOp::IrMovFloat)
        inst->outputShift = next(2) ? 1 : -1;
      else if (next(8) == 0) inst->outputShift = next(2) ? 1 : -1;
      if (next(10) == 0) inst->clamp = 1;
      // The instruction enters the block after its sources, which were all placed earlier. The
      // order check at the end relies on this starting point.
      f.Put(inst);
      inner.push_back(inst);
      nodes.push_back(inst);
    }
    // Observers: the last node, and now and then an inner one.
    std::vector<IRInst*> observers;
    for (IRInst* inst : inner)
      if (inst == inner.back() || next(4) == 0) observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {inst})));
    std::vector<std::array<float, 4>> before;
    for (IRInst* o : observers) {
      std::array<float, 4> v{};
      for (uint32_t ch = 0; ch < 4; ++ch) v[ch] = eval.At(o, ch);
      before.push_back(v);
    }
    ASSERT_FALSE(eval.broken);
    const auto snapshot = f.Snapshot();
    // As the chip model does: fold, then rewrite while asked to, top down.
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
      IRInst* inst = *it;
      // Earlier rewrites may have left a node without readers or taken it out of the block.
      // Visiting such a node would test a rule on an instruction that is no longer part of the
      // program.
      if (f.Uses(inst) == 0 || !(inst->flags[0] & kInstInBlock)) continue;
      // An instruction folded to a literal is finished and is not offered to the rewrite rules.
      if (inst->info->FoldAll(inst, f.c)) continue;
      // Bit 0 of the answer asks for another round on the same instruction. The limit of eight
      // keeps the test from hanging if two rules should undo each other's work.
      for (int round = 0; round < 8 && (f.Rewrite(inst) & 1); ++round) {
      }
    }
    if (!(snapshot == f.Snapshot())) ++changed;
    for (size_t k = 0; k < observers.size(); ++k)
      for (uint32_t ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(eval.At(observers[k], ch), before[k][ch]) << "observer " << k << " channel " << ch;
      }
    EXPECT_FALSE(eval.broken);
    for (IRInst* inst : f.Order())
      for (int32_t i = 1; i <= inst->sourceCount; ++i)
        if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i)); s && s->block) {
          EXPECT_TRUE(s->IsBefore(inst));
        }
  }
  EXPECT_GT(changed, 100);
}

// (x op c1) op c2 with random modifiers, swizzles and masks keeps its value
// when the constants are pulled together.
TEST(Reassociation, RandomConstantPullsKeepTheValue) {
  Lcg next{4242};
  constexpr float kConstants[] = {0.5f, 2.0f, -3.0f, 4.0f};
  int pulled = 0;
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f(false);  // no literals: the chain step cannot fold
    const uint32_t opcode = trial % 2 ? IrOp::IrMulFloat : IrOp::IrAddFloat;
    FloatEval eval;
    IRInst* x = f.Put(f.Value());
    // Each channel has its own value and the signs are mixed, so a wrong selector or a dropped
    // modifier shows up in the result.
    eval.leaves.push_back({x, {1.0f, -2.0f, 3.0f, -5.0f}});
    auto constant = [&] {
      const float v[4] = {kConstants[next(4)], kConstants[next(4)], kConstants[next(4)], kConstants[next(4)]};
      return f.Put(f.Const({F(v[0]), F(v[1]), F(v[2]), F(v[3])}));
    };
    IRInst* c1 = constant();
    IRInst* c2 = constant();
    const bool constantFirst = next(2);
    IRInst* d = f.Put(constantFirst ? f.Op(opcode, {c1, x}) : f.Op(opcode, {x, c1}));
    const uint32_t ci = constantFirst ? 1 : 2;
    // The inner constant is always read from one channel, and so is the outer one below. In this
    // rule the constants are combined into a scalar, while x may still be read in any order.
    d->SetOperandSwizzle(ci, Replicate(next(4)));
    if (next(2)) d->SetOperandSwizzle(3 - ci, Replicate(next(4)));
    for (uint32_t i = 1; i <= 2; ++i) d->GetOperand(i)->modifiers = next(4) == 0 ? kModNegate : 0;
    const bool innerFirst = next(2);
    IRInst* o = f.Put(innerFirst ? f.Op(opcode, {d, c2}) : f.Op(opcode, {c2, d}));
    const uint32_t fi = innerFirst ? 1 : 2;
    o->SetOperandSwizzle(3 - fi, Replicate(next(4)));
    o->SetOperandSwizzle(fi, next(2) ? kIdentitySwizzle : PackChannels(next(4), next(4), next(4), next(4)));
    // A draw of 0, 1 or 2 gives no modifier or a single one, never both bits together.
    o->GetOperand(fi)->modifiers = next(3);
    o->GetOperand(3 - fi)->modifiers = next(3);
    o->SetOperandSwizzle(0, next(2) ? kWriteAll : WithChannelByte(kWriteNone, next(4), kMaskWrite));
    std::array<float, 4> before{};
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (IsWrittenChannel(o, ch)) before[ch] = eval.At(o, ch);
    ASSERT_FALSE(eval.broken);
    const auto snapshot = f.Snapshot();
    // The answer is ignored, since the step may refuse many of these shapes. What counts is that
    // the written channels keep their values either way, and that enough trials changed something.
    f.Rewrite(o);
    if (!(snapshot == f.Snapshot())) ++pulled;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (IsWrittenChannel(o, ch)) {
        EXPECT_EQ(eval.At(o, ch), before[ch]) << "channel " << ch;
      }
    EXPECT_FALSE(eval.broken);
  }
  EXPECT_GT(pulled, 30);
}

// The shapes of the float add and multiply rules, built with random
// swizzles, masks and modifiers: whatever rule fires keeps every observed value.
TEST(FloatRewrites, RandomShapesKeepTheirValues) {
  Lcg next{99};
  auto swizzle = [&] {
    switch (next(3)) {
      case 0: return kIdentitySwizzle;
      case 1: return Replicate(next(4));
      default: return PackChannels(next(4), next(4), next(4), next(4));
    }
  };
  auto mask = [&] { return next(2) ? kWriteAll : WithChannelByte(kWriteNone, next(4), kMaskWrite); };
  auto modifiers = [&] { return next(3) == 0 ? kModNegate : next(6) == 0 ? kModAbs : 0u; };
  constexpr float kValues[] = {-2.0f, -1.0f, 0.5f, 1.0f, 3.0f};
  int changed = 0;
  for (int trial = 0; trial < 1300; ++trial) {
    SCOPED_TRACE(trial);
    BlockChainFixture f;
    for (sc::Option option :
         {sc::Option::FloatDistribution, sc::Option::AddOfDot3ToDp3Add, sc::Option::SumOfChannelsToDot3,
          sc::Option::FuseMulIntoAddInPlace, sc::Option::NestMulAddChain, sc::Option::FloatReassociation,
          sc::Option::MulOfDotByScalar, sc::Option::MulOfExpsToExpOfSum, sc::Option::MulAddToDot,
          sc::Option::CompareResultRewrites})
      f.Option(option);
    FloatEval eval;
    auto leaf = [&] {
      IRInst* v = f.Put(f.Value());
      std::array<float, 4> values{};
      for (float& x : values) x = kValues[next(5)];
      eval.leaves.push_back({v, values});
      return v;
    };
    // Builds an instruction with everything about it random. Most results do not fit any rule, so
    // the shapes below set some fields again, usually three times out of four, to come near the
    // rule while still trying the mismatches.
    auto op = [&](uint32_t opcode, std::initializer_list<IRInst*> sources) {
      IRInst* inst = f.Put(f.Op(opcode, sources));
      for (uint32_t i = 1; i <= sources.size(); ++i) {
        inst->SetOperandSwizzle(i, swizzle());
        inst->GetOperand(i)->modifiers = modifiers();
      }
      inst->SetOperandSwizzle(0, mask());
      return inst;
    };
    std::vector<IRInst*> observers;
    IRInst* top = nullptr;
    // There are 13 shapes and 1300 trials, so each shape is tried 100 times with different
    // details. Shape 6 has no case of its own and is the plain product plus addend in the default
    // branch.
    const int shape = trial % 13;
    switch (shape) {
      case 0: {  // x.a + x.b + x.c, each add writing one channel
        IRInst* x = leaf();
        IRInst* a = op(IrOp::IrAddFloat, {x, x});
        top = op(IrOp::IrAddFloat, {a, x});
        if (next(4)) {
          // The inner add writes one channel and the top reads just that one, at its own position.
          // All three terms get the same sign, since the rule cannot turn mixed signs into a dot
          // product.
          const uint32_t ca = next(4), ct = next(4), neg = next(2) ? kModNegate : 0;
          a->SetOperandSwizzle(0, WithChannelByte(kWriteNone, ca, kMaskWrite));
          top->SetOperandSwizzle(0, WithChannelByte(kWriteNone, ct, kMaskWrite));
          top->SetOperandSwizzle(1, WithChannelByte(kSwizzleNone, ct, ca));
          top->GetOperand(1)->modifiers = 0;
          a->GetOperand(1)->modifiers = a->GetOperand(2)->modifiers = top->GetOperand(2)->modifiers = neg;
        }
        break;
      }
      case 1: {  // (a * b + c * d) + e
        IRInst* e = leaf();
        IRInst* r = op(IrOp::IrMulFloat, {leaf(), leaf()});
        IRInst* p = op(IrOp::IrMulAddFloat, {leaf(), leaf(), r});
        top = op(IrOp::IrAddFloat, {p, e});
        if (next(4)) {
          for (IRInst* inst : {r, p, top}) inst->SetOperandSwizzle(0, kWriteAll);
          // Drops an absolute value but keeps a possible negate, because the rule can carry a sign
          // into the inner multiply.
          p->GetOperand(3)->modifiers &= kModNegate;
          top->GetOperand(1)->modifiers = 0;
          if (next(2)) top->SetOperandSwizzle(1, kIdentitySwizzle);
        }
        break;
      }
      case 2: {  // dot3(a, b) + c
        IRInst* d = op(IrOp::IrDot3, {leaf(), leaf()});
        top = op(IrOp::IrAddFloat, {d, leaf()});
        if (next(4)) {
          top->SetOperandSwizzle(1, Replicate(next(4)));
          top->SetOperandSwizzle(2, Replicate(next(4)));
          top->GetOperand(1)->modifiers = 0;
          d->SetOperandSwizzle(0, kWriteAll);
        }
        break;
      }
      case 3: {  // a * b + a * b over two channels
        IRInst* a = leaf();
        IRInst* b = leaf();
        IRInst* m = next(2) ? op(IrOp::IrMulFloat, {a, b}) : op(IrOp::IrDot2Add, {a, b, f.Put(f.Const(0))});
        top = op(IrOp::IrMulAddFloat, {a, b, m});
        if (next(4)) {
          const uint32_t cm = next(4), ct = next(4);
          m->SetOperandSwizzle(0, WithChannelByte(kWriteNone, cm, kMaskWrite));
          top->SetOperandSwizzle(0, WithChannelByte(kWriteNone, ct, kMaskWrite));
          // The top reads the one channel that m writes. With the modifiers on all four factors
          // cleared, the two instructions multiply the same values in different channels.
          top->SetOperandSwizzle(3, WithChannelByte(kSwizzleNone, ct, cm));
          top->GetOperand(3)->modifiers = 0;
          for (IRInst* inst : {m, top})
            for (uint32_t i = 1; i <= 2; ++i) inst->GetOperand(i)->modifiers = 0;
        }
        break;
      }
      case 4: {  // add(move of x with a shift, y)
        IRInst* mv = op(IrOp::IrMovFloat, {leaf()});
        mv->outputShift = next(2) ? 1 : -1;
        top = op(IrOp::IrAddFloat, {mv, leaf()});
        break;
      }
      case 5: {  // k * dot(1, v)
        IRInst* d = op(next(2) ? IrOp::IrDot3 : IrOp::IrDot4, {f.Put(f.Const(F(1.0f))), leaf()});
        top = op(IrOp::IrMulFloat, {d, leaf()});
        if (next(4)) {
          d->SetOperandSwizzle(0, kWriteAll);
          // The constant operand must be a plain 1.0 and the dot product must be read without a
          // sign for the rule to take k into the sum.
          d->GetOperand(1)->modifiers = d->GetOperand(2)->modifiers = 0;
          top->GetOperand(1)->modifiers = 0;
          top->SetOperandSwizzle(2, Replicate(next(4)));
        }
        break;
      }
      case 7: {  // exp(a) * exp(b), exact for whole a and b
        auto whole = [&] {
          IRInst* v = leaf();
          // leaf() has just recorded these values as the last entry, and they are rounded there in
          // place. Whole exponents make each power of two exact, so the product can be compared
          // with the single exponential for equality.
          for (float& x : eval.leaves.back().second) x = std::round(x);
          return v;
        };
        IRInst* e1 = op(IrOp::IrExp, {whole()});
        IRInst* e2 = op(IrOp::IrExp, {whole()});
        for (IRInst* e : {e1, e2}) {
          e->SetOperandSwizzle(1, Replicate(next(4)));
          if (next(2)) e->GetOperand(1)->modifiers = 0;
        }
        top = op(IrOp::IrMulFloat, {e1, e2});
        break;
      }
      case 8: {  // (a >= b scaled to 0.25) + (c >= d scaled to 0.25)
        IRInst* terms[2];
        for (IRInst*& t : terms) {
          if (next(2)) {
            IRInst* c = op(IrOp::IrSetGE_Dx10, {leaf(), leaf()});
            t = op(IrOp::IrAndInt, {c, f.Put(f.Const(F(0.25f)))});
            t->GetOperand(1)->modifiers = 0;
            // The and has to write the same channels as the compare and read them straight, or it
            // would pick up channels that the compare leaves unwritten.
            t->SetOperandSwizzle(0, c->GetWriteMask());
            t->SetOperandSwizzle(1, kIdentitySwizzle);
          } else {
            IRInst* c = op(IrOp::IrSetGEFloat, {leaf(), leaf()});
            t = op(IrOp::IrMovFloat, {c});
            t->outputShift = -1;
            t->GetOperand(1)->modifiers = 0;
          }
          t->GetOperand(2)->modifiers = 0;
        }
        top = op(IrOp::IrAddFloat, {terms[0], terms[1]});
        top->outputShift = 0;
        break;
      }
      case 9: {  // (x +- 1) * y
        IRInst* inc = op(IrOp::IrAddFloat, {leaf(), f.Put(f.Const(F(next(2) ? 1.0f : -1.0f)))});
        if (next(2)) inc->SetOperandSwizzle(0, kWriteAll);
        top = op(IrOp::IrMulFloat, {inc, leaf()});
        break;
      }
      case 10: {  // mad(x, 2^k or 1, y), x perhaps behind a move
        IRInst* x = op(IrOp::IrMulFloat, {leaf(), leaf()});
        if (next(2)) x = op(IrOp::IrMovFloat, {x});
        static constexpr float kScales[] = {0.5f, 2.0f, 4.0f, -2.0f, 1.0f, -1.0f, 3.0f};
        top = op(IrOp::IrMulAddFloat, {x, f.Put(f.Const(F(kScales[next(7)]))), leaf()});
        // An extra reader of x now and then: moving a scale onto x would change what that reader
        // sees, so the rule has to notice it.
        if (next(3) == 0) observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {x})));
        break;
      }
      case 11: {  // (x + y) * 0.5 + y and its relatives
        IRInst* y = leaf();
        IRInst* a = op(IrOp::IrAddFloat, {leaf(), y});
        top = op(IrOp::IrMulAddFloat, {a, f.Put(f.Const(F(next(2) ? 0.5f : 2.0f))), y});
        if (next(2)) {
          a->SetOperandSwizzle(0, kWriteAll);
          for (IRInst* inst : {a, top})
            for (uint32_t i = 1; i <= 3 && i <= static_cast<uint32_t>(inst->sourceCount); ++i) {
              inst->SetOperandSwizzle(i, kIdentitySwizzle);
              // Only negates are left, as the half-sum rule works with signs. The swizzles are
              // straight so that both reads of y name the same channels.
              inst->GetOperand(i)->modifiers &= kModNegate;
            }
        }
        break;
      }
      case 12: {  // ((x * c1) * c2) * y + z: the product's constants meet
        IRInst* inner = op(IrOp::IrMulFloat, {leaf(), f.Put(f.Const(F(next(2) ? 2.0f : -0.5f)))});
        IRInst* middle = op(IrOp::IrMulFloat, {inner, f.Put(f.Const(F(next(2) ? 3.0f : 0.5f)))});
        if (next(2)) {
          for (IRInst* inst : {inner, middle}) {
            inst->SetOperandSwizzle(0, kWriteAll);
            inst->GetOperand(1)->modifiers = 0;
          }
        }
        top = op(IrOp::IrMulAddFloat, {middle, leaf(), leaf()});
        top->GetOperand(1)->modifiers = 0;
        break;
      }
      default: {  // a * b + c, the product perhaps read elsewhere too
        IRInst* m = op(IrOp::IrMulFloat, {leaf(), leaf()});
        top = op(IrOp::IrAddFloat, {m, leaf()});
        if (next(3) == 0) observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {m})));
        break;
      }
    }
    // Exchanges the two operands with their swizzles and modifiers. Every top built above is an
    // add, a multiply or a multiply-add, where the first two operands commute, so the value stays
    // and the rules meet both orders.
    if (next(2)) std::swap(*top->GetOperand(1), *top->GetOperand(2));
    observers.push_back(f.Put(f.Op(IrOp::IrMovFloat, {top})));
    // Observers read every channel their source writes.
    for (IRInst* o : observers) o->SetOperandSwizzle(0, o->GetSourceInst(1)->GetWriteMask());
    std::vector<std::array<float, 4>> before;
    bool readable = true;
    for (IRInst* o : observers) {
      std::array<float, 4> v{};
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (IsWrittenChannel(o, ch)) v[ch] = eval.At(o, ch);
      before.push_back(v);
    }
    // Shapes that read unwritten channels are not programs.
    for (IRInst* inst : f.Order())
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (IsWrittenChannel(inst, ch)) eval.At(inst, ch);
    readable = !eval.broken;
    // The trial is dropped and not failed, since random masks and selectors often read channels
    // that nobody wrote. This happens before the rewrite, so a break caused by a rule is still
    // reported below.
    if (!readable) continue;
    const auto snapshot = f.Snapshot();
    for (int round = 0; round < 8 && (f.Rewrite(top) & 1); ++round) {
    }
    if (!(snapshot == f.Snapshot())) ++changed;
    for (size_t k = 0; k < observers.size(); ++k)
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (IsWrittenChannel(observers[k], ch)) {
          EXPECT_EQ(eval.At(observers[k], ch), before[k][ch])
              << "shape " << shape << " observer " << k << " channel " << ch;
        }
    EXPECT_FALSE(eval.broken) << "shape " << shape;
    for (IRInst* inst : f.Order())
      for (int32_t i = 1; i <= inst->sourceCount; ++i)
        if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i)); s && s->block) {
          EXPECT_TRUE(s->IsBefore(inst));
        }
  }
  // Many trials are skipped or match no rule, and this makes sure that enough of the rest really
  // changed something.
  EXPECT_GT(changed, 50);
}

// ---------------------------------------------------------------- option gates of the float rules

// A full graph with literals, hardware denormal handling off, and only the
// options a case names switched on (31 and 32 stay on unless named off).
struct GateFixture : BlockChainFixture {
  GateFixture() { Option(sc::Option::BitfieldRewrites); }
};

// Each float rule fires on its own shape with its options on, and leaves
// the shape exactly as it was when any one of them is off.
TEST(FloatRewrites, EachRuleIsGatedByItsOptions) {
  struct Gate {
    const char* rule;
    // Each option listed must be needed by the rule, because the second half of the test switches
    // them off one at a time and expects the shape to stay.
    std::vector<Option> options;
    uint32_t opcodeAfter;
    // A function that builds the shape anew in a given fixture. Instructions belong to the
    // fixture's compiler, and a rewritten shape cannot serve for the next run.
    IRInst* (*build)(GateFixture& f);
    // Off in every run: the shape would also suit a rule of that option.
    std::optional<Option> alsoOff = std::nullopt;
  };
  const Gate gates[] = {
      {"sum of scaled compares",
       {Option::CompareResultRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         // The two terms are worth 0.25 and 0.5 when true, the shape that
         // SumOfScaledComparesHalvesTheSum follows in detail.
         IRInst* c1 = f.Put(f.Op(IrOp::IrSetGTDx10, {f.Value(), f.Value()}));
         IRInst* a1 = f.Put(f.Op(IrOp::IrAndInt, {c1, f.Const(0x3e800000)}));
         IRInst* half = f.Put(f.Op(IrOp::IrMovFloat, {f.Put(f.Op(IrOp::IrSetEFloat, {f.Value(), f.Value()}))}));
         half->outputShift = -1;
         return f.Put(f.Op(IrOp::IrAddFloat, {a1, half}));
       },
       Option::FloatAddMulRewrites},  // the halving move would become a multiply-add
      {"chain constants",
       {Option::FloatAddMulRewrites, Option::ReassociateConstants},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         IRInst* inner = f.Put(f.Op(IrOp::IrAddFloat, {f.Put(f.Value()), f.Const(F(1.0f))}));
         return f.Put(f.Op(IrOp::IrAddFloat, {inner, f.Const(F(2.0f))}));
       }},
      {"multiply into multiply-add",
       {Option::FloatAddMulRewrites},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         IRInst* m = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         return f.Put(f.Op(IrOp::IrAddFloat, {m, f.Value()}));
       }},
      {"multiply read in part into multiply-add",
       {Option::FloatAddMulRewrites, Option::FuseMulIntoAddInPlace},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         IRInst* m = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         IRInst* add = f.Put(f.Op(IrOp::IrAddFloat, {m, f.Value()}));
         // The add writes x while the multiply writes all four channels. Such a partial read is
         // what the additional in-place option covers; the plain fusing rule before it expects the
         // whole product to be read.
         add->SetOperandSwizzle(0, kWriteX);
         return add;
       }},
      {"sum of channels",
       {Option::FloatAddMulRewrites, Option::SumOfChannelsToDot3},
       IrOp::IrDot3,
       [](GateFixture& f) {
         IRInst* x = f.Put(f.Value());
         IRInst* a = f.Put(f.Op(IrOp::IrAddFloat, {x, x}));
         a->SetOperandSwizzle(0, kWriteX);
         a->SetOperandSwizzle(2, 0x04040401);
         IRInst* sum = f.Put(f.Op(IrOp::IrAddFloat, {a, x}));
         sum->SetOperandSwizzle(0, kWriteX);
         sum->SetOperandSwizzle(2, 0x04040402);
         return sum;
       }},
      {"shifted move",
       {Option::FloatAddMulRewrites},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         IRInst* mv = f.Put(f.Op(IrOp::IrMovFloat, {f.Value()}));
         mv->outputShift = 1;
         return f.Put(f.Op(IrOp::IrAddFloat, {mv, f.Value()}));
       }},
      {"nested multiply-add",
       {Option::FloatAddMulRewrites, Option::NestMulAddChain, Option::FloatReassociation},
       IrOp::IrMovFloat,
       [](GateFixture& f) {
         // e is placed first, because it can only move into the inner multiply if it is defined
         // before it.
         IRInst* e = f.Put(f.Value());
         IRInst* r = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         IRInst* p = f.Put(f.Op(IrOp::IrMulAddFloat, {f.Value(), f.Value(), r}));
         return f.Put(f.Op(IrOp::IrAddFloat, {p, e}));
       }},
      {"dot product plus scalar",
       {Option::FloatAddMulRewrites, Option::AddOfDot3ToDp3Add},
       IrOp::IrDp3Add,
       [](GateFixture& f) {
         IRInst* d = f.Put(f.Op(IrOp::IrDot3, {f.Value(), f.Value()}));
         IRInst* add = f.Put(f.Op(IrOp::IrAddFloat, {d, f.Value()}));
         // Both operands are read from a single channel, as the combined instruction adds one
         // scalar to the dot product.
         add->SetOperandSwizzle(1, 0);
         add->SetOperandSwizzle(2, Replicate(1));
         return add;
       }},
      {"increment",
       {Option::FloatAddMulRewrites, Option::FloatDistribution},
       IrOp::IrMulAddFloat,
       [](GateFixture& f) {
         IRInst* inc = f.Put(f.Op(IrOp::IrAddFloat, {f.Value(), f.Const(F(1.0f))}));
         return f.Put(f.Op(IrOp::IrMulFloat, {inc, f.Value()}));
       }},
      {"scalar times dot product of ones",
       {Option::FloatAddMulRewrites, Option::MulOfDotByScalar},
       IrOp::IrDot3,
       [](GateFixture& f) {
         IRInst* d = f.Put(f.Op(IrOp::IrDot3, {f.Const(F(1.0f)), f.Value()}));
         d->SetOperandSwizzle(0, kWriteX);
         IRInst* mul = f.Put(f.Op(IrOp::IrMulFloat, {d, f.Value()}));
         mul->SetOperandSwizzle(1, 0);
         mul->SetOperandSwizzle(2, 0);
         return mul;
       }},
      {"product of exponents",
       {Option::FloatAddMulRewrites, Option::MulOfExpsToExpOfSum},
       IrOp::IrExp,
       [](GateFixture& f) {
         IRInst* ea = f.Put(f.Op(IrOp::IrExp, {f.Value()}));
         ea->SetOperandSwizzle(1, 0);
         IRInst* eb = f.Put(f.Op(IrOp::IrExp, {f.Value()}));
         eb->SetOperandSwizzle(1, 0);
         return f.Put(f.Op(IrOp::IrMulFloat, {ea, eb}));
       }},
      {"multiply-add by a power of two",
       {Option::FloatAddMulRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         IRInst* x = f.Put(f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()}));
         return f.Put(f.Op(IrOp::IrMulAddFloat, {x, f.Const(F(2.0f)), f.Value()}));
       }},
      {"multiply-add by one",
       {Option::FloatAddMulRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         // The first factor is a plain leaf here. Multiplying by one needs no output shift, so
         // there is no need for a definition that could take one.
         return f.Put(f.Op(IrOp::IrMulAddFloat, {f.Value(), f.Const(F(1.0f)), f.Value()}));
       }},
      {"half sum",
       {Option::FloatAddMulRewrites},
       IrOp::IrAddFloat,
       [](GateFixture& f) {
         // n + (x + n) * -0.5: the sum is read second, so no scale moves out.
         IRInst* n = f.Put(f.Value());
         IRInst* a = f.Put(f.Op(IrOp::IrAddFloat, {f.Put(f.Value()), n}));
         IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {f.Const(F(0.5f)), a, n}));
         mad->SetOperandNeg(1, true);
         return mad;
       }},
      {"product into dot2-add",
       {Option::FloatAddMulRewrites, Option::MulAddToDot},
       IrOp::IrDot2Add,
       [](GateFixture& f) {
         IRInst* a = f.Put(f.Value());
         IRInst* b = f.Put(f.Value());
         IRInst* m = f.Put(f.Op(IrOp::IrMulFloat, {a, b}));
         m->SetOperandSwizzle(0, kWriteY);
         IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {a, b, m}));
         mad->SetOperandSwizzle(0, kWriteX);
         mad->SetOperandSwizzle(3, 0x04040401);
         return mad;
       }},
      {"dot2-add into dot3",
       {Option::FloatAddMulRewrites, Option::MulAddToDot},
       IrOp::IrDot3,
       [](GateFixture& f) {
         IRInst* a = f.Put(f.Value());
         IRInst* b = f.Put(f.Value());
         IRInst* d = f.Put(f.Op(IrOp::IrDot2Add, {a, b, f.Const(0)}));
         d->SetOperandSwizzle(0, kWriteX);
         IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {a, b, d}));
         mad->SetOperandSwizzle(0, kWriteX);
         mad->SetOperandSwizzle(1, 0x04040402);
         mad->SetOperandSwizzle(2, 0x04040402);
         return mad;
       }},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.rule);
    {
      GateFixture f;
      if (g.alsoOff) f.Option(*g.alsoOff, false);
      for (Option o : g.options) f.Option(o);
      IRInst* top = g.build(f);
      const auto before = f.Snapshot();
      f.Rewrite(top);
      // The opcode alone is not enough: the chain of constants, for one, is an add before and
      // after. The snapshot has to differ as well.
      EXPECT_EQ(top->Opcode(), g.opcodeAfter);
      EXPECT_FALSE(before == f.Snapshot());
    }
    for (Option off : g.options) {
      SCOPED_TRACE(::testing::Message() << "option " << OptionNumber(off) << " off");
      GateFixture f;
      if (g.alsoOff) f.Option(*g.alsoOff, false);
      // The option under test is switched off explicitly and not merely left out, because the
      // fixture's constructor has already switched on some of the options listed here.
      for (Option o : g.options) f.Option(o, o != off);
      IRInst* top = g.build(f);
      const auto before = f.Snapshot();
      f.Rewrite(top);
      EXPECT_TRUE(before == f.Snapshot());
    }
  }
}

// Of two multiplies, the second is fused when the first is read elsewhere
// more often or cannot be absorbed.
TEST(FloatAddRewrite, SecondMultiplyFusesWhenTheFirstCannot) {
  enum Why { FirstReadTwiceElsewhere, FirstReadInOtherChannels, FirstClamped };
  for (Why why : {FirstReadTwiceElsewhere, FirstReadInOtherChannels, FirstClamped}) {
    SCOPED_TRACE(why);
    Fixture f;
    f.Option(Option::FloatAddMulRewrites);
    IRInst* a = f.Value();
    // m1 and m2 both could be fused into the add. Each reason below makes the first one
    // unattractive or impossible, so the rule has to go on to the second and keep m1 as the
    // addend.
    IRInst* b = f.Value();
    IRInst* m1 = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
    IRInst* m2 = f.Op(IrOp::IrMulFloat, {a, b});
    IRInst* add = f.Op(IrOp::IrAddFloat, {m1, m2});
    if (why == FirstReadTwiceElsewhere) {
      f.Op(IrOp::IrMovFloat, {m1});
      f.Op(IrOp::IrMovFloat, {m1});
    }
    // The multiply writes four channels and the add reads x alone, a partial read that needs the
    // in-place option, which is off here.
    if (why == FirstReadInOtherChannels) add->SetOperandSwizzle(1, 0x00000000);
    if (why == FirstClamped) m1->clamp = 1;
    add->SetOperandNeg(1, true);
    EXPECT_EQ(f.Rewrite(add), 0u);
    ASSERT_EQ(add->Opcode(), IrOp::IrMulAddFloat);
    ExpectReads(add, 1, a);
    ExpectReads(add, 2, b);
    // The negate was on the add's first operand. It must travel with m1 to the third place and
    // must not end up on the product.
    ExpectReads(add, 3, m1, why == FirstReadInOtherChannels ? 0x00000000u : kIdentitySwizzle, kModNegate);
    EXPECT_EQ(f.Uses(m2), 0);
    EXPECT_EQ(f.Uses(m1), why == FirstReadTwiceElsewhere ? 3 : 1);
  }
}

// Under option 106 an add of two adds that both lack a product among their
// sources is not reassociated.
TEST(Reassociation, AddsAlikeInProductsStayApartUnderOption106) {
  for (bool alike : {true, false}) {
    GateFixture f;
    f.Option(Option::FusedOperandPairs);
    IRInst* x = f.Put(f.Value());
    IRInst* inner = f.Put(f.Op(IrOp::IrAddFloat, {x, f.Const(F(1.0f))}));
    // Gives the inner add a product among its sources while the top has none. The two are then no
    // longer alike, and the constants 1 and 2 may meet as 3.
    if (!alike) inner->SetSource(1, f.Put(f.Op(IrOp::IrMulFloat, {x, x})), true, f.c);
    IRInst* top = f.Put(f.Op(IrOp::IrAddFloat, {inner, f.Const(F(2.0f))}));
    const auto before = f.Snapshot();
    f.Rewrite(top);
    EXPECT_EQ(before == f.Snapshot(), alike);
    if (!alike) {
      ASSERT_NE(lastLiteral, nullptr);
      EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(3.0f));
    }
  }
}

TEST(FloatAddRewrite, AddOfDotProductBecomesDp3Add) {
  GateFixture f;
  f.Option(Option::AddOfDot3ToDp3Add);
  IRInst* a = f.Put(f.Value());
  IRInst* b = f.Put(f.Value());
  IRInst* c = f.Put(f.Value());
  IRInst* d = f.Put(f.Op(IrOp::IrDot3, {a, b}));
  d->SetOperandSwizzle(1, 0x04000102);
  d->SetOperandNeg(2, true);
  IRInst* add = f.Put(f.Op(IrOp::IrAddFloat, {d, c}));
  add->SetOperandSwizzle(1, 0);
  add->SetOperandSwizzle(2, 0x04040403);  // c.w read at z only
  // The add writes z, reads the dot product's x there and takes c.w at z. The positions of the
  // combined instruction are different, which the checks on its operands bring out.
  add->SetOperandSwizzle(0, kWriteZ);
  add->GetOperand(2)->modifiers = kModAbs;
  EXPECT_EQ(f.Rewrite(add), 0u);  // not reported
  EXPECT_EQ(add->Opcode(), IrOp::IrDp3Add);
  ExpectReads(add, 1, a, 0x04000102);
  ExpectReads(add, 2, b, kIdentitySwizzle, kModNegate);
  // The addend of the new instruction is read at w, as FloatEval does, while the old add read it
  // at z. Repeating the selector in every position makes it valid at the new place.
  ExpectReads(add, 3, c, 0x03030303, kModAbs);
  EXPECT_EQ(f.Uses(d), 0);
  EXPECT_EQ(f.Uses(a), 1);
  {  // a dot product read twice, or read through a negate, stays
    GateFixture g;
    g.Option(Option::AddOfDot3ToDp3Add);
    IRInst* shared = g.Put(g.Op(IrOp::IrDot3, {g.Value(), g.Value()}));
    g.Put(g.Op(IrOp::IrMovFloat, {shared}));
    IRInst* top = g.Put(g.Op(IrOp::IrAddFloat, {shared, g.Value()}));
    top->SetOperandSwizzle(1, 0);
    top->SetOperandSwizzle(2, 0);
    g.ExpectUnchanged(top);
    IRInst* negated = g.Put(g.Op(IrOp::IrAddFloat, {g.Put(g.Op(IrOp::IrDot3, {g.Value(), g.Value()})), g.Value()}));
    negated->SetOperandSwizzle(1, 0);
    negated->SetOperandSwizzle(2, 0);
    negated->SetOperandNeg(1, true);
    g.ExpectUnchanged(negated);
    IRInst* partial = g.Put(g.Op(IrOp::IrDot3, {g.Value(), g.Value()}));
    partial->SetOperandSwizzle(0, kWriteX);
    IRInst* unwritten = g.Put(g.Op(IrOp::IrAddFloat, {partial, g.Value()}));
    unwritten->SetOperandSwizzle(1, 0x01010101);  // reads y, which the dot product leaves
    unwritten->SetOperandSwizzle(2, 0);
    g.ExpectUnchanged(unwritten);
  }
}

// The chain step of a multiply or multiply-add is not repeated: a multiply
// whose chain folded answers 0. A multiply reached from a multiply still
// pulls its constants together (the user reassociates the chain).
TEST(Reassociation, MultiplyChainAnswersZeroAndPullsUnderAChainUser) {
  {
    GateFixture f;
    // ((x * 2) * y) * 3
    IRInst* x = f.Put(f.Value());
    IRInst* y = f.Put(f.Value());
    IRInst* e3 = f.Put(f.Op(IrOp::IrMulFloat, {x, f.Const(F(2.0f))}));
    IRInst* e2 = f.Put(f.Op(IrOp::IrMulFloat, {e3, y}));
    IRInst* e1 = f.Put(f.Op(IrOp::IrMulFloat, {e2, f.Const(F(3.0f))}));
    // The chain has changed, and the answer is still 0, so a caller that repeats on bit 0 does not
    // run the chain step again on the same instruction.
    EXPECT_EQ(f.Rewrite(e1), 0u);
    ASSERT_NE(lastLiteral, nullptr);
    EXPECT_EQ(GetConstComponent(lastLiteral, 0), F(6.0f));
    ExpectReads(e1, 1, e2);
    ExpectReads(e1, 2, lastLiteral);
    ExpectReads(e2, 1, x);
    EXPECT_EQ(f.Uses(e3), 0);
  }
  for (uint32_t opcode : {IrOp::IrAddFloat, IrOp::IrMulFloat}) {
    ChainFixture f(false);
    IRInst* x = f.Value();
    IRInst* c1 = f.Const(F(2.0f));
    IRInst* c2 = f.Const(F(3.0f));
    IRInst* d = f.Op(opcode, {x, c1});
    d->SetOperandSwizzle(2, 0);
    IRInst* o = f.Op(opcode, {d, c2});
    o->SetOperandSwizzle(2, 0x01010101);
    IRInst* user = f.Op(opcode, {o, f.Value()});
    // The outer instruction is itself read by the same opcode, and this user is passed along. The
    // constants must still be pulled together here, with x moved out to the outer instruction.
    f.Rewrite(o, user, 1);
    ExpectReads(o, 2, x);
    ExpectReads(d, 1, c2, 0x04040401);
    ExpectReads(d, 2, c1, 0x04040400);
  }
}

// mad(a + b, 2.0, y): the add takes the shift and passes it on to both its
// sources when both can take it; the value stays.
TEST(MulRewrite, PowerOfTwoShiftIsPushedIntoTheSourcesOfAnAdd) {
  enum Blocker { None, ClampedSource, SharedSource, ShiftOutOfRange };
  for (Blocker blocker : {None, ClampedSource, SharedSource, ShiftOutOfRange}) {
    SCOPED_TRACE(blocker);
    GateFixture f;
    FloatEval eval;
    auto leaf = [&](float v) {
      IRInst* l = f.Put(f.Value());
      eval.leaves.push_back({l, {v, v, v, v}});
      return l;
    };
    // Unblocked, m1 is 1.5 and m2 is -0.5, so the sum is 2 and the multiply-add gives 2 * 2 + 1 =
    // 5. With the shift pushed down the sources become 3 and -1, their difference is 4 and the
    // result is again 5.
    IRInst* m1 = f.Put(f.Op(IrOp::IrMulFloat, {leaf(0.5f), leaf(3.0f)}));
    IRInst* m2 = f.Put(f.Op(IrOp::IrMulFloat, {leaf(2.0f), leaf(-0.25f)}));
    if (blocker == ClampedSource) m2->clamp = 1;
    // This source already has a shift of 2, and one more would go past the largest that is
    // accepted. The add has to keep the shift itself.
    if (blocker == ShiftOutOfRange) m2->outputShift = 2;
    IRInst* sum = f.Put(f.Op(IrOp::IrAddFloat, {m1, m2}));
    sum->SetOperandNeg(2, true);
    IRInst* reader = blocker == SharedSource ? f.Put(f.Op(IrOp::IrMovFloat, {m2})) : nullptr;
    IRInst* mad = f.Put(f.Op(IrOp::IrMulAddFloat, {sum, f.Const(F(2.0f)), leaf(1.0f)}));
    const float before = eval.At(mad, 0);
    const float readerBefore = reader ? eval.At(reader, 0) : 0.0f;
    EXPECT_EQ(f.Rewrite(mad), 3u);
    EXPECT_EQ(mad->Opcode(), IrOp::IrAddFloat);
    EXPECT_EQ(eval.At(mad, 0), before);
    if (reader) {
      EXPECT_EQ(eval.At(reader, 0), readerBefore);
    }
    EXPECT_FALSE(eval.broken);
    // Both sources must be able to take the shift, since doubling one of them alone would change
    // the sum. A clamp would limit the doubled value, and a second reader would see it, so in
    // those cases the shift stays on the add.
    const bool pushed = blocker == None;
    EXPECT_EQ(sum->outputShift, pushed ? 0 : 1);
    EXPECT_EQ(m1->outputShift, pushed ? 1 : 0);
    EXPECT_EQ(m2->outputShift, pushed ? 1 : blocker == ShiftOutOfRange ? 2 : 0);
    EXPECT_EQ(RuleCount(f.c, RuleCounter::OutputShiftPushed), pushed ? 1 : 0);
  }
}

TEST(MulRewrite, HalfSumNeedsPlainRegisterInformation) {
  for (bool indexed : {false, true}) {
    Fixture f;  // hardware denormals: the power-of-two scale rule stays out of the way
    f.Option(Option::FloatAddMulRewrites);
    IRInst* x = f.Value();
    IRInst* n = f.Value();
    IRInst* a = f.Op(IrOp::IrAddFloat, {x, n});
    IRInst* mad = f.Op(IrOp::IrMulAddFloat, {a, f.Const(F(0.5f)), n});
    mad->SetOperandNeg(2, true);
    // The register information word on the inner add is the one difference between the two passes,
    // so it alone explains the refusal.
    if (indexed) a->regInfoWord = 3;
    if (indexed) {
      f.ExpectUnchanged(mad);
    } else {
      EXPECT_EQ(f.Rewrite(mad), 1u);
      EXPECT_EQ(mad->Opcode(), IrOp::IrAddFloat);
    }
  }
}

// ---------------------------------------------------------------- helpers of the hook contract

TEST(RuleHelpers, PlainCopiesHaveNoModifiersShiftsOrSpecialRegisters) {
  struct Case {
    const char* what;
    void (*change)(IRInst* mv, IRInst* src);
    bool plain;
  };
  // Each row changes one thing about an otherwise plain move, or about the instruction it reads,
  // so a failure names the condition that was missed.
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
    Fixture f;
    IRInst* src = f.Value();
    IRInst* mv = f.Op(IrOp::IrMovFloat, {src});
    k.change(mv, src);
    EXPECT_EQ(IsPlainCopy(mv), k.plain);
  }
  Fixture f;
  IRInst* x = f.Value();
  EXPECT_FALSE(IsPlainCopy(f.Op(IrOp::IrAddFloat, {x, x})));
  // A null pointer is answered with false, so callers may pass on a source that does not exist.
  EXPECT_FALSE(IsPlainCopy(nullptr));
}

TEST(RuleHelpers, ByteArrayAtGrowsAndZeroesButNeverShrinks) {
  Fixture f;
  f.c->EnsureArena(2);
  ArenaByteArray bytes;
  ArenaByteArrayInit(&bytes, f.c->arenas[2], 4);
  // The array starts with room for four bytes and a size of 0. The byte written here lies beyond
  // the size and must not show through when the array grows over it.
  bytes.data[2] = 0xaa;  // stale content beyond the size
  *ByteArrayAt(&bytes, 0) = 7;
  EXPECT_EQ(bytes.size, 1u);
  // Asking for index 2 raises the size to 3 and clears the bytes gained on the way, so the stale
  // value is gone while the byte at index 0 stays.
  EXPECT_EQ(*ByteArrayAt(&bytes, 2), 0);
  EXPECT_EQ(bytes.size, 3u);
  *ByteArrayAt(&bytes, 2) = 9;
  ByteArrayAt(&bytes, 1);
  EXPECT_EQ(bytes.size, 3u);
  // Index 9 lies beyond the capacity, so the storage has to grow and the old bytes have to come
  // along. The checks below read through bytes.data again, as an address obtained before the
  // growth may no longer be valid.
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
  // Codes 0 to 5 compare as floats, where 0.0 equals -0.0 and NaN is unequal even to itself. Codes
  // 8 to 13 compare as signed integers, so 0.0 and -0.0 differ by their bits and 0xffffffff is -1,
  // which is not above 1. Codes 14 to 17 are unsigned, where the same word is the largest value.
  // Code 18 and the all-ones code give false.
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
  Fixture f;
  IRInst* x = f.Value();
  // Opcodes without a rewrite of their own answer 4, which has bit 0 clear and so never asks for
  // another round. The exclusive or answers 0 instead, so 4 is not what every idle rewrite gives.
  EXPECT_EQ(f.Rewrite(f.Op(IrOp::IrMul, {x, x})), 4u);
  EXPECT_EQ(f.Rewrite(f.Op(IrOp::IrCndGT, {x, x, x})), 4u);
  EXPECT_EQ(f.Rewrite(f.Op(IrOp::IrXorInt, {x, x})), 0u);
  EXPECT_FALSE(x->info->RewriteExtra(x, f.c));
}

}  // namespace
}  // namespace orv::sc
