/*
 * Tests the rewrite of explicit-level samples to their level-zero form and the expansion of the
 * software gradient. Each test builds a small graph with the fixture, calls Rewrite on one
 * instruction and then looks at what changed. Sample rewrites return 0 whether or not they
 * succeed, so success is read from the opcode and refusal from equal snapshots; the gradient
 * returns 1 only when it was expanded.
 */
#include <bit>

#include "sc/core/cfg/block.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/texture_rule_fixture.h"

namespace orv::sc {
namespace {

using texture_test::Fixture;

uint32_t F(float x) { return std::bit_cast<uint32_t>(x); }

// Coordinates (0.25, 0.5, lod-or-compare, lod) made by a move of constants.
IRInst* Coordinates(Fixture& f, float z, float w) {
  IRInst* k = f.Const({F(0.25f), F(0.5f), F(z), F(w)});
  return f.Op(IrOp::IrMovFloat, {k});
}

// LodZeroToLevelZeroSample asks the chip about the level-zero opcode before it changes anything,
// and this table entry makes the chip accept or refuse it.
void KnowOpcode(Fixture& f, uint32_t opcode, bool known) {
  f.c->chip->capTable[opcode].words[3] = known ? opcode : 0xffffffffu;
}

TEST(LevelZeroSample, EveryExplicitLodSampleTakesItsLevelZeroForm) {
  struct Case {
    uint32_t opcode, levelZero;
    bool compare;
  };
  const Case cases[] = {
      {IrOp::IrFetchTextureLOD, IrOp::IrSampleLZ, false},  {IrOp::IrSampleL, IrOp::IrSampleLZ, false},
      {IrOp::IrSampleCL, IrOp::IrSampleCLZ, true},         {IrOp::IrSample_L_CA, IrOp::IrSample_LZ_CA, false},
      {IrOp::IrSampleCL_CA, IrOp::IrSampleCLZCA, true},    {IrOp::IrSample_L_EXT, IrOp::IrSample_LZ_EXT, false},
      {IrOp::IrSampleCL_EXT, IrOp::IrSampleCLZ_EXT, true},
  };
  for (const Case& k : cases) {
    Fixture f;
    KnowOpcode(f, k.levelZero, true);
    // Minus zero has the bits 0x80000000; the rule masks off the sign, so it counts as level zero.
    IRInst* coords = Coordinates(f, 0.75f, -0.0f);
    IRInst* sample = f.Op(k.opcode, {coords});
    sample->SetOperandSwizzle(1, k.compare ? 0x03020100 : 0x03010100);
    EXPECT_EQ(f.Rewrite(sample), 0u) << k.opcode;
    EXPECT_EQ(sample->Opcode(), k.levelZero) << k.opcode;
    // The compare value moves to the fourth selector; the level is not read.
    EXPECT_EQ(sample->GetOperandSwizzle(1), k.compare ? 0x02040100u : 0x04010100u) << k.opcode;
    EXPECT_EQ(sample->GetSourceInst(1), coords);
    EXPECT_EQ(f.Uses(coords), 1);
  }
}

TEST(LevelZeroSample, LevelMustBeAMoveOfZero) {
  enum Variant { NonZero, TinyLevel, NotAMove, LevelUnread, UnknownOpcode };
  for (Variant which : {NonZero, TinyLevel, NotAMove, LevelUnread, UnknownOpcode}) {
    Fixture f;
    KnowOpcode(f, 272, which != UnknownOpcode);
    // 1e-45f becomes the smallest denormal, bits 0x00000001. The rule compares bits without the
    // sign, so this level is not zero.
    const float lod = which == NonZero ? 0.5f : which == TinyLevel ? 1e-45f : 0.0f;
    IRInst* k = f.Const({F(0.25f), F(0.5f), F(0.75f), F(lod)});
    IRInst* coords = which == NotAMove ? f.Op(IrOp::IrAddFloat, {k, f.Const(0)}) : f.Op(IrOp::IrMovFloat, {k});
    IRInst* sample = f.Op(IrOp::IrSampleL, {coords});
    if (which == LevelUnread) sample->SetOperandSwizzle(1, 0x04020100);
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(sample), 0u) << which;
    EXPECT_TRUE(before == f.Snapshot()) << which;
  }
}

TEST(LevelZeroSample, LevelWrittenBeforeAPartialWriteIsFound) {
  // coords.w = 0 from the previous value; the last move writes x, y, z only.
  Fixture f;
  KnowOpcode(f, 272, true);
  IRInst* previous = Coordinates(f, 0.0f, 0.0f);
  // The mask keeps w, so the search for channel 3 passes over this move and goes on through its
  // predicate source to previous, whose w is 0.
  IRInst* coords = f.Op(IrOp::IrMovFloat, {f.Const(F(0.5f))}, 0x01000000);
  coords->SetPredicate(previous, true, f.c);
  IRInst* sample = f.Op(IrOp::IrSampleL, {coords});
  EXPECT_EQ(f.Rewrite(sample), 0u);
  EXPECT_EQ(sample->Opcode(), IrOp::IrSampleLZ);
}

TEST(LevelZeroSample, DetachedMoveHandsOnItsSourceChannel) {
  // sample reads d.w; d is a detached move of m with w taken from y; m.y = 0.
  Fixture f;
  KnowOpcode(f, 272, true);
  IRInst* m = f.Op(IrOp::IrMovFloat, {f.Const({F(0.25f), F(0.0f), F(0.75f), F(0.5f)})});
  IRInst* d = f.Op(IrOp::IrMovFloat, {m});
  // Byte 3 of the selector is 1, so w of d leads to y of m, which is 0. Reading m.w instead would
  // find 0.5 and refuse the rewrite.
  d->SetOperandSwizzle(1, 0x01020100);
  d->flags[0] &= ~kInstInBlock;
  IRInst* sample = f.Op(IrOp::IrSampleL, {d});
  EXPECT_EQ(f.Rewrite(sample), 0u);
  EXPECT_EQ(sample->Opcode(), IrOp::IrSampleLZ);
  // Through a detached instruction that is no move nothing is known.
  IRInst* a = f.Op(IrOp::IrAddFloat, {m, f.Const(0)});
  a->flags[0] &= ~kInstInBlock;
  IRInst* other = f.Op(IrOp::IrSampleL, {a});
  const auto before = f.Snapshot();
  EXPECT_EQ(f.Rewrite(other), 0u);
  EXPECT_TRUE(before == f.Snapshot());
}

TEST(SoftwareGradient, ExpansionKeepsTheBlockOrder) {
  Fixture f;
  f.c->EnsureArena(1);
  Block* block = NewBlock<Block>(f.c);
  IRInst* grad = f.Op(IrOp::IrSwGradient, {f.Value(), f.Value(), f.Value(), f.Value()}, kWriteY);
  for (uint32_t i = 1; i <= 4; ++i) grad->SetOperandSwizzle(i, 0);
  block->Append(grad);
  EXPECT_EQ(f.Rewrite(grad), 1u);
  // write, read of operand 3, read of operand 4, then the subtraction
  IRInst* r4 = grad->GetSourceInst(1);
  IRInst* r3 = grad->GetSourceInst(2);
  // The write was appended as the read's last source; this dependence orders the read after it.
  IRInst* w = r3->GetSourceInst(static_cast<uint32_t>(r3->sourceCount));
  EXPECT_EQ(block->FirstInst(), w);
  EXPECT_EQ(w->next, r3);
  EXPECT_EQ(r3->next, r4);
  EXPECT_EQ(r4->next, grad);
  EXPECT_EQ(w->ops[0].kind, 90u);
  EXPECT_EQ(r3->ops[0].number, r3->id);
  EXPECT_EQ(grad->sourceCount, 2);
  EXPECT_EQ(grad->GetWriteMask(), kWriteY);
}

TEST(SoftwareGradient, WithoutASingleChannelNothingChanges) {
  // Answering 1 here would make the caller ask again forever.
  for (int variant = 0; variant < 2; ++variant) {
    Fixture f;
    // The first variant writes both x and y, the second gives operand 3 mixed selectors. Both are
    // refused before the expansion creates its first instruction, so the snapshot stays equal.
    IRInst* grad =
        f.Op(IrOp::IrSwGradient, {f.Value(), f.Value(), f.Value(), f.Value()}, variant == 0 ? 0x01010000 : kWriteX);
    for (uint32_t i = 1; i <= 4; ++i) grad->SetOperandSwizzle(i, 0);
    if (variant == 1) grad->SetOperandSwizzle(3, 0x00000001);  // not one replicated channel
    const auto before = f.Snapshot();
    EXPECT_EQ(f.Rewrite(grad), 0u) << variant;
    EXPECT_TRUE(before == f.Snapshot()) << variant;
  }
}

}  // namespace
}  // namespace orv::sc
