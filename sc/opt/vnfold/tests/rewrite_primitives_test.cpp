// The IR rewrites of value numbering, with the IR validator after each.
#include "sc/opt/vnfold/rewrite_primitives.h"

#include <gtest/gtest.h>

#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using ir_test::Graph;
using ir_test::IrFixture;
using ir_test::LiteralAt;

struct Primitives : ::testing::Test, IrFixture {
  Primitives() : IrFixture({.graph = Graph::kBody}) { home = body; }
  // Bit 0 of the capability word is what CanonicalizeCommutedSources needs to find before it swaps
  // anything.
  void Commutative(uint32_t opcode) { Caps(opcode, 1u); }
};

// The split works by order: the original instruction computes y first, and the clone behind it
// computes x and z and takes y from it as its last source. Readers then see the clone as the full
// result.
TEST_F(Primitives, SplittingYOffAnXyzWrite) {
  IRInst* a = Value();
  IRInst* b = Value();
  IRInst* add = Op(IrOp::IrAddFloat, {a, b});
  add->SetOperandSwizzle(0, 0x01000000);  // x, y, z
  IRInst* user = Op(IrOp::IrMovFloat, {add});
  IRInst* clone = SplitChannelOff(add, 1, c);
  ASSERT_NE(clone, nullptr);
  built.push_back(clone);
  ExpectValidIr("after the split");
  // The instruction writes y alone into a temporary of its own.
  EXPECT_EQ(add->GetWriteMask(), kWriteY);
  EXPECT_EQ(add->ops[0].kind, 0u);
  EXPECT_EQ(add->ops[0].number, add->id);
  // The clone writes x and z over it and is what the users read.
  EXPECT_EQ(clone->Opcode(), IrOp::IrAddFloat);
  EXPECT_EQ(clone->GetWriteMask(), 0x01000100u);
  EXPECT_EQ(clone->previous, add);
  EXPECT_TRUE(clone->flags[0] & kInstPredicateLast);
  EXPECT_EQ(clone->GetPredicateSource(), add);
  ExpectReads(clone, 1, a);
  ExpectReads(clone, 2, b);
  EXPECT_EQ(user->GetSourceInst(1), clone);
  EXPECT_EQ(Uses(a), 2);
  EXPECT_EQ(Uses(add), 1);
}

TEST_F(Primitives, SplittingASingleChannelWriteChangesNothing) {
  IRInst* add = Op(IrOp::IrAddFloat, {Value(), Value()});
  add->SetOperandSwizzle(0, kWriteZ);
  const auto before = Snapshot();
  EXPECT_EQ(SplitChannelOff(add, 2, c), nullptr);
  // A channel the instruction does not write is not split off either.
  add->SetOperandSwizzle(0, 0x01010000);
  EXPECT_EQ(SplitChannelOff(add, 3, c), nullptr);
  // The snapshot was taken with the z mask, so the test undoes its own change before comparing.
  add->SetOperandSwizzle(0, kWriteZ);
  EXPECT_TRUE(before == Snapshot());
}

TEST_F(Primitives, SplittingAPartialWriteKeepsItsPreviousValueOnTheSplitChannel) {
  IRInst* prev = Value();
  IRInst* mul = Op(IrOp::IrMulFloat, {Value(), Value()});
  mul->SetOperandSwizzle(0, 0x00000101);  // z, w
  // The values chain up: prev, then mul with w, then the clone with z. The clone takes x and y
  // through mul, which must therefore keep prev as its own last source, or those channels would
  // lose their value.
  mul->SetPredicate(prev, true, c);
  IRInst* clone = SplitChannelOff(mul, 3, c);
  ASSERT_NE(clone, nullptr);
  built.push_back(clone);
  EXPECT_EQ(mul->GetWriteMask(), kWriteW);
  EXPECT_EQ(clone->GetWriteMask(), kWriteZ);
  EXPECT_EQ(clone->GetPredicateSource(), mul);
  EXPECT_EQ(mul->GetPredicateSource(), prev);
}

TEST_F(Primitives, ConstantsGoSecondInCommutativeOperations) {
  Commutative(IrOp::IrAddFloat);
  Commutative(IrOp::IrMulFloat);
  IRInst* x = Value();
  IRInst* two = Const(F(2.0f));
  IRInst* add = Op(IrOp::IrAddFloat, {two, x});
  EXPECT_TRUE(CanonicalizeCommutedSources(add, c));
  ExpectReads(add, 1, x);
  ExpectReads(add, 2, two);
  // The second call finds nothing to do, so the order is stable and a caller that repeats until
  // nothing changes comes to an end.
  EXPECT_FALSE(CanonicalizeCommutedSources(add, c));

  // Two constants: 2 goes first, mul (3, 2) becomes mul (2, 3).
  IRInst* three = Const(F(3.0f));
  IRInst* mul = Op(IrOp::IrMulFloat, {three, two});
  // A fixed order for two constants gives 3 * 2 and 2 * 3 the same form, so equal products can be
  // recognised as equal.
  EXPECT_TRUE(CanonicalizeCommutedSources(mul, c));
  ExpectReads(mul, 1, two);
  ExpectReads(mul, 2, three);
  IRInst* mul2 = Op(IrOp::IrMulFloat, {two, three});
  EXPECT_FALSE(CanonicalizeCommutedSources(mul2, c));

  // Modifiers travel with their operand; a NaN stops.
  IRInst* neg = Op(IrOp::IrAddFloat, {two, x});
  builder.SetModifiers(neg, 1, true, false);
  EXPECT_TRUE(CanonicalizeCommutedSources(neg, c));
  // The sum of -2 and x becomes x plus -2; had the negation stayed in the first place, it would be
  // 2 - x.
  ExpectReads(neg, 2, two, kIdentitySwizzle, kModNegate);
  IRInst* nan = Op(IrOp::IrAddFloat, {Const(0x7fc00000u), x});
  EXPECT_FALSE(CanonicalizeCommutedSources(nan, c));

  // Without the commutative capability nothing moves.
  IRInst* sub = Op(IrOp::IrMaxFloat, {two, x});
  EXPECT_FALSE(CanonicalizeCommutedSources(sub, c));
}

// The replacements differ in what they leave on the instruction. ReplaceByMoveOf clears clamp and
// shift, while ReplaceByLiteral and ReplaceByConstantMove keep them, so a caller whose value
// already includes them has to clear them itself or they are applied twice.
TEST_F(Primitives, MovesKeepOrClearShiftAndClamp) {
  IRInst* v = Value();
  IRInst* a = Value();
  IRInst* b = Value();
  IRInst* add = Op(IrOp::IrAddFloat, {a, b});
  add->clamp = 1;
  add->outputShift = 1;
  ReplaceByMoveOf(add, v, 0x01010101u, true, c);
  EXPECT_EQ(add->Opcode(), IrOp::IrMovFloat);
  ExpectReads(add, 1, v, 0x01010101u, kModNegate);
  EXPECT_EQ(add->clamp, 0);
  EXPECT_EQ(add->outputShift, 0);
  EXPECT_EQ(Uses(a), 0);

  IRInst* mul = Op(IrOp::IrMulFloat, {Value(), Value()});
  mul->clamp = 1;
  mul->outputShift = -1;
  const uint32_t values[4] = {F(1.0f), F(2.0f), F(3.0f), F(4.0f)};
  ReplaceByLiteral(mul, values, c);
  EXPECT_EQ(mul->Opcode(), IrOp::IrMovFloat);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(LiteralAt(mul, 1, k), values[k]);
  EXPECT_EQ(mul->clamp, 1);
  EXPECT_EQ(mul->outputShift, -1);

  IRInst* holder = Value();
  IRInst* max = Op(IrOp::IrMaxFloat, {Value(), Value()});
  max->outputShift = 2;
  ReplaceByConstantMove(max, holder, 3, false, c);
  ExpectReads(max, 1, holder, 0x03030303u);
  EXPECT_EQ(max->outputShift, 2);
}

TEST_F(Primitives, ShiftedChannelAndBinaryRebuilds) {
  IRInst* a = Value();
  IRInst* b = Value();
  IRInst* d = Value();
  IRInst* mad = Op(IrOp::IrMulAddFloat, {a, b, d});
  mad->clamp = 1;
  builder.SetModifiers(mad, 3, true, false);
  mad->GetOperand(3)->swizzle = 0x00010203u;
  // The numbers 3 and 1 name sources of the old instruction. The new first source goes into the
  // place of a, which is still needed as the second, so a has to be picked up before it is
  // overwritten.
  ReplaceByBinary(mad, IrOp::IrAddFloat, 3, 1, c);
  EXPECT_EQ(mad->Opcode(), IrOp::IrAddFloat);
  ExpectReads(mad, 1, d, 0x00010203u, kModNegate);
  ExpectReads(mad, 2, a);
  EXPECT_EQ(mad->clamp, 1);
  EXPECT_EQ(Uses(b), 0);
  ExpectValidIr("after the binary rebuild");

  IRInst* mul = Op(IrOp::IrMulFloat, {a, b});
  mul->GetOperand(2)->swizzle = 0x00010203u;
  builder.SetModifiers(mul, 2, false, true);
  // Position 1 of the swizzle 0x00010203 holds channel 2, so the move reads z into all channels.
  // The abs modifier goes along, and the last number is the output shift.
  ReplaceByChannelMove(mul, 2, 1, -1, c);
  EXPECT_EQ(mul->Opcode(), IrOp::IrMovFloat);
  ExpectReads(mul, 1, b, 0x02020202u, kModAbs);
  EXPECT_EQ(mul->outputShift, -1);

  IRInst* max = Op(IrOp::IrMaxFloat, {a, b});
  ReplaceByShiftedMove(max, 2, 3, c);
  ExpectReads(max, 1, b);
  EXPECT_EQ(max->outputShift, 3);
}

TEST_F(Primitives, NoOpKeepsTheSourcesValue) {
  IRInst* a = Value();
  a->SetOperandSwizzle(0, 0x01010000u);  // x, y
  IRInst* add = Op(IrOp::IrAddFloat, {a, Value()});
  add->SetOperandSwizzle(0, 0x01000100u);  // x, z
  MakeNoOpKeeping(add, 1, c);
  EXPECT_EQ(add->GetWriteMask(), kWriteNone);
  EXPECT_EQ(add->GetPredicateSource(), a);
  // The swizzle of the passed-on value keeps 0 and 1 for x and y, which a writes, and has 4 in the
  // places of z and w, which a does not write.
  EXPECT_EQ(add->GetOperandSwizzle(static_cast<uint32_t>(add->sourceCount)), 0x04040100u);
  ExpectValidIr("after the no-op");
  // An existing previous value stays.
  IRInst* prev = Value();
  IRInst* mul = Op(IrOp::IrMulFloat, {a, a});
  mul->SetOperandSwizzle(0, kWriteX);
  mul->SetPredicate(prev, true, c);
  MakeNoOpKeeping(mul, 1, c);
  EXPECT_EQ(mul->GetPredicateSource(), prev);
}

TEST_F(Primitives, MoveOfASourceKeepsThePredicate) {
  IRInst* prev = Value();
  IRInst* a = Value();
  IRInst* b = Op(IrOp::IrMovFloat, {Value()});
  IRInst* add = Op(IrOp::IrAddFloat, {a, b});
  // With x alone written, y, z and w come from prev. Losing that source in the rewrite would
  // change them.
  add->SetOperandSwizzle(0, kWriteX);
  add->SetPredicate(prev, true, c);
  add->clamp = 1;
  RewriteAsMoveOf(add, 1, c);
  EXPECT_EQ(add->Opcode(), IrOp::IrMovFloat);
  ExpectReads(add, 1, a);
  EXPECT_EQ(add->GetPredicateSource(), prev);
  EXPECT_EQ(add->clamp, 1);
  // b lost its only reader and went with it.
  EXPECT_EQ(b->flags[0] & kInstInBlock, 0u);

  // A tracked source stays, and so do all with keepOthers.
  IRInst* tracked = Op(IrOp::IrMovFloat, {Value()});
  tracked->flags[0] |= kInstTracked;
  IRInst* kept = Op(IrOp::IrMovFloat, {Value()});
  IRInst* mul = Op(IrOp::IrMulFloat, {a, tracked});
  RewriteAsMoveOf(mul, 1, c);
  EXPECT_NE(tracked->flags[0] & kInstInBlock, 0u);
  IRInst* max = Op(IrOp::IrMaxFloat, {a, kept});
  ConvertToMoveOfSource(max, 1, c, true);
  EXPECT_NE(kept->flags[0] & kInstInBlock, 0u);
  EXPECT_EQ(Uses(kept), 0);
}

TEST_F(Primitives, CopyOfAnotherInstructionTakesItsPlaceInTheGraph) {
  IRInst* a = Value();
  IRInst* b = Value();
  IRInst* x = Op(IrOp::IrAddFloat, {a, b});
  IRInst* y = Op(IrOp::IrMulFloat, {b, a});
  y->clamp = 1;
  IRInst* readsX = Op(IrOp::IrMovFloat, {x});
  IRInst* readsY = Op(IrOp::IrMovFloat, {y});
  const int32_t id = x->id;
  // x takes over the operation, sources and clamp of y but keeps its own id and position. Readers
  // of y are moved to x, and y leaves the block. This works here because x comes before y, so
  // those readers still follow their definition.
  ReplaceWithCopyOf(x, y, c);
  EXPECT_EQ(x->id, id);
  EXPECT_EQ(x->ops[0].number, id);
  EXPECT_EQ(x->Opcode(), IrOp::IrMulFloat);
  EXPECT_EQ(x->clamp, 1);
  ExpectReads(x, 1, b);
  ExpectReads(x, 2, a);
  EXPECT_EQ(readsX->GetSourceInst(1), x);
  EXPECT_EQ(readsY->GetSourceInst(1), x);
  EXPECT_EQ(y->flags[0] & kInstInBlock, 0u);
  EXPECT_EQ(Uses(a), 1);
  EXPECT_EQ(Uses(b), 1);
  EXPECT_EQ(Uses(x), 2);
}

TEST_F(Primitives, ZeroThroughMoves) {
  // 0x80000000 is negative zero and counts as zero.
  IRInst* zero = Const({0u, 0x80000000u, F(1.0f), 0u});
  IRInst* mv = Op(IrOp::IrMovFloat, {zero});
  mv->SetOperandSwizzle(1, 0x00010001u);  // reads x, y, x, y
  IRInst* add = Op(IrOp::IrAddFloat, {mv, Value()});
  EXPECT_TRUE(SourceIsZeroEverywhere(add, 1));
  add->SetOperandSwizzle(1, 0x03020100u);
  // The answer is found by following the move to the constant, through both swizzles, so a
  // component of 1.0 reached this way is enough to make it false.
  mv->SetOperandSwizzle(1, 0x02020202u);  // reads z = 1.0
  EXPECT_FALSE(SourceIsZeroEverywhere(add, 1));
  EXPECT_FALSE(SourceIsZeroEverywhere(add, 2));
}

TEST_F(Primitives, FoldableResults) {
  IRInst* add = Op(IrOp::IrAddFloat, {Value(), Value()});
  add->resultCount = 1;
  EXPECT_TRUE(HasFoldableResult(add));
  add->flags[0] |= kInstFixedDest;
  EXPECT_FALSE(HasFoldableResult(add));
}

// W is split off when the mask holds w together with other channels; a write of w alone, or of x
// and y, has nothing to separate. Bit 1 of the capability word asks for the split and bit 7
// overrules it.
TEST_F(Primitives, WSplitsOffVectorWrites) {
  IRInst* add = Op(IrOp::IrAddFloat, {Value(), Value()});
  Caps(IrOp::IrAddFloat, 1u << 1);
  EXPECT_TRUE(ShouldSplitOffW(add, c));
  add->SetOperandSwizzle(0, kWriteW);
  EXPECT_FALSE(ShouldSplitOffW(add, c));
  add->SetOperandSwizzle(0, 0x01010000);
  EXPECT_FALSE(ShouldSplitOffW(add, c));
  add->SetOperandSwizzle(0, kWriteAll);
  Caps(IrOp::IrAddFloat, (1u << 1) | (1u << 7));
  EXPECT_FALSE(ShouldSplitOffW(add, c));
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// The value channel c of a constant or of a chain of folded arithmetic.
uint32_t ValueAt(const IRInst* inst, uint32_t c, Compiler* compiler) {
  // The recursion ends at constants. On the way down the swizzle of a source picks the channel and
  // its negation flips the sign bit; abs is not looked at.
  if (IsConstDef(inst)) return GetConstComponent(inst, c);
  uint32_t s[4] = {};
  for (int32_t k = 1; k <= inst->NumSources(); ++k) {
    const auto i = static_cast<uint32_t>(k);
    uint32_t v = ValueAt(inst->GetSourceInst(i), inst->GetOperandSwizzleByte(i, c), compiler);
    if (inst->GetOperandNeg(i)) v ^= 0x80000000u;
    s[i] = v;
  }
  uint32_t out = 0;
  EXPECT_TRUE(inst->info->FoldComponent(&out, s, compiler)) << inst->Opcode();
  return out;
}

TEST_F(Primitives, DotProductsExpandIntoMultiplyAdds) {
  struct Case {
    uint32_t opcode;
    uint32_t chain;  // instructions after the expansion
  };
  // The counts follow from one instruction per product: IrDot3 gives a multiply and two
  // multiply-adds. IrDot2Add needs two, because its first step is already a multiply-add that
  // takes in d.
  for (const Case& k : {Case{IrOp::IrDot3, 3}, Case{IrOp::IrDot4, 4}, Case{IrOp::IrDot2Add, 2},
                        Case{IrOp::IrDot4IEEE, 4}}) {
    Caps(k.opcode, (1u << 7) | (1u << 8));
    IRInst* a = Const({F(1.0f), F(2.0f), F(3.0f), F(-4.0f)});
    IRInst* b = Const({F(5.0f), F(6.0f), F(7.0f), F(8.0f)});
    IRInst* d = Const({F(0.0f), F(0.0f), F(0.5f), F(9.0f)});
    IRInst* dot = k.opcode == IrOp::IrDot2Add ? Op(k.opcode, {a, b, d}) : Op(k.opcode, {a, b});
    builder.SetModifiers(dot, 2, true, false);  // b negated
    dot->SetOperandSwizzle(0, kWriteY);
    dot->outputShift = 1;
    // What the dot product gives, shift aside.
    KnownValue ka{}, kb{}, kd{};
    for (uint32_t c = 0; c < 4; ++c) {
      ka.values[c] = GetConstComponent(a, c);
      // FoldDot is handed plain values, so the negation of b is applied here by flipping the sign
      // bits. For IrDot3 the expected result is -(5 + 12 + 21) = -38, for IrDot4 -(38 - 32) = -6.
      kb.values[c] = GetConstComponent(b, c) ^ 0x80000000u;
      kd.values[c] = GetConstComponent(d, c);
    }
    uint32_t expect = 0;
    ASSERT_TRUE(dot->info->FoldDot(&expect, ka, kb, kd, 0));
    IRInst* user = Op(IrOp::IrMovFloat, {dot});
    user->SetOperandSwizzle(1, 0x01010101u);
    ASSERT_TRUE(ExpandDotProduct(dot, c));
    std::vector<IRInst*> chain;
    // The expansion reuses dot as its first instruction and puts the others between it and user,
    // so the walk up to user collects the whole chain.
    for (IRInst* i = dot; i != user; i = static_cast<IRInst*>(i->next)) chain.push_back(i);
    ASSERT_EQ(chain.size(), k.chain) << k.opcode;
    for (IRInst* i : chain) built.push_back(i);
    ExpectValidIr("after the expansion");
    IRInst* last = chain.back();
    EXPECT_EQ(user->GetSourceInst(1), last);
    EXPECT_EQ(last->GetWriteMask(), kWriteY);
    EXPECT_EQ(last->outputShift, 1);
    for (IRInst* i : chain) {
      if (i != last) {
        // Partial sums are kept in w and carry no shift. With the shift of 1 on each step the
        // first product would be doubled again and again; on the last step alone it doubles the
        // whole sum once.
        EXPECT_EQ(i->GetWriteMask(), kWriteW);
        EXPECT_EQ(i->outputShift, 0);
      }
    }
    EXPECT_EQ(chain.front()->Opcode(), k.opcode == IrOp::IrDot2Add ? IrOp::IrMulAddFloat
                                        : k.opcode == IrOp::IrDot4IEEE ? IrOp::IrMulIEEE
                                                                       : IrOp::IrMulFloat);
    // The chain computes the dot product in channel y of its end.
    last->outputShift = 0;
    EXPECT_EQ(ValueAt(last, 1, c), expect) << k.opcode;
    last->outputShift = 1;
  }
  // Other opcodes stay as they are.
  IRInst* add = Op(IrOp::IrAddFloat, {Value(), Value()});
  EXPECT_FALSE(ExpandDotProduct(add, c));
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// Register form: operands name registers, definitions and uses are
// recorded on them.
struct RegisterPrimitives : ::testing::Test, IrFixture {
  RegisterPrimitives() : IrFixture({.graph = Graph::kBody, .cfgFlags = 0}) { home = body; }
  VRegInfo* Reg(int32_t number) { return VregFindOrCreate(c, 0, number, 0); }
  IRInst* Make(uint32_t opcode, VRegInfo* result, uint32_t mask, std::initializer_list<RegRead> sources) {
    builder.SetInsertPoint(body);
    IRInst* inst = builder.Create(opcode, result, mask, sources);
    built.push_back(inst);
    return inst;
  }
};

TEST_F(RegisterPrimitives, SplitMergesTheTemporaryThroughThePartialWrite) {
  VRegInfo* r = Reg(5);
  VRegInfo* a = Reg(6);
  VRegInfo* b = Reg(7);
  IRInst* add = Make(IrOp::IrAddFloat, r, 0x01000000, {{a}, {b}});
  IRInst* clone = SplitChannelOff(add, 1, c);
  ASSERT_NE(clone, nullptr);
  built.push_back(clone);
  // After the split, operand 0 of add names a new register. r loses add as a definition and gains
  // the clone, so the records have to change with the operands: a definition left behind on r
  // would name an instruction that no longer writes it.
  VRegInfo* temp = add->GetOperandReg(0);
  ASSERT_NE(temp, nullptr);
  EXPECT_NE(temp, r);
  EXPECT_TRUE(temp->HasDef(add));
  EXPECT_FALSE(r->HasDef(add));
  EXPECT_TRUE(r->HasDef(clone));
  EXPECT_EQ(clone->GetOperandReg(0), r);
  ASSERT_TRUE(clone->flags[0] & kInstPredicateLast);
  EXPECT_EQ(clone->GetOperandReg(static_cast<uint32_t>(clone->sourceCount)), temp);
  EXPECT_TRUE(temp->HasUse(clone));
  EXPECT_TRUE(a->HasUse(clone));
  EXPECT_EQ(static_cast<IRInst*>(add->next), clone);
}

TEST_F(RegisterPrimitives, DotExpansionWritesTheResultRegisterLast) {
  VRegInfo* r = Reg(5);
  VRegInfo* a = Reg(6);
  VRegInfo* b = Reg(7);
  // The expansion runs from z down to x: the multiply takes position z, mad1 position y and mad2
  // position x, where the reversed swizzle of a reads channel w. Hence 0x03030303 for source 1 of
  // mad2.
  IRInst* dot = Make(IrOp::IrDot3, r, kWriteX, {{a, 0x00010203u}, {b}});
  dot->clamp = 1;
  ASSERT_TRUE(ExpandDotProduct(dot, c));
  auto* mad1 = static_cast<IRInst*>(dot->next);
  ASSERT_NE(mad1, nullptr);
  auto* mad2 = static_cast<IRInst*>(mad1->next);
  ASSERT_NE(mad2, nullptr);
  built.push_back(mad1);
  built.push_back(mad2);
  VRegInfo* temp = dot->GetOperandReg(0);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(dot->Opcode(), IrOp::IrMulFloat);
  // a is read reversed (wzyx): position z reads a.y.
  EXPECT_EQ(dot->GetOperandSwizzle(1), 0x01010101u);
  EXPECT_EQ(dot->GetOperandSwizzle(2), 0x02020202u);
  EXPECT_EQ(mad1->GetOperandReg(3), temp);
  EXPECT_EQ(mad1->GetOperandSwizzle(3), 0x03030303u);
  EXPECT_EQ(mad2->GetOperandReg(0), r);
  EXPECT_EQ(mad2->GetWriteMask(), kWriteX);
  // The clamp belongs to the finished sum. Clamping a partial sum changes the result: 2 - 1.5 =
  // 0.5, but 2 clamped to 1 first gives -0.5, and then 0.
  EXPECT_EQ(mad2->clamp, 1);
  EXPECT_EQ(dot->clamp, 0);
  EXPECT_TRUE(r->HasDef(mad2));
  EXPECT_FALSE(r->HasDef(dot));
  // In register form the temporary has two definitions, since mad1 writes its partial sum back to
  // the register it reads.
  EXPECT_TRUE(temp->HasDef(dot) && temp->HasDef(mad1));
  EXPECT_TRUE(temp->HasUse(mad2));
  EXPECT_EQ(mad2->GetOperandSwizzle(1), 0x03030303u);
}

}  // namespace
}  // namespace orv::sc
