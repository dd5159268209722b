// Dot product and texture sample rewrites.

#include <gtest/gtest.h>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/tests/rewrite_fixture.h"

namespace orv::sc {
namespace {

using ir_test::ExpectReads;
using ir_test::F;
using rewrite_test::Fixture;

// A sample whose LOD, read from coords.w, is a known zero of either sign takes the level-zero
// opcode if the chip has it. The swizzle then drops the LOD: 0x04020100 reads x, y and z (the low
// byte is channel x, 4 reads nothing), while 0x02040100 leaves the third slot empty and puts z in
// the fourth.
TEST(TextureRewrite, ZeroLevelOfDetailTakesTheLevelZeroSample) {
  struct Case {
    uint32_t opcode;
    float lod;
    bool chipHasLz;
    int32_t expect;  // -1: left alone
    uint32_t swizzle;
  };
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
    IRInst* coords = f.Op(IrOp::IrMovFloat, {f.Const({F(0.25f), F(0.5f), F(0.75f), F(k.lod)})});
    IRInst* sample = f.Op(k.opcode, {coords});
    const int32_t sources = sample->sourceCount;
    if (k.expect < 0) {
      f.ExpectUnchanged(sample);
      EXPECT_EQ(sample->Opcode(), k.opcode);
      continue;
    }
    // The count is 0 even though the opcode changes in place, so 0 can't be taken to mean that
    // nothing was done.
    EXPECT_EQ(f.Rewrite(sample), 0u);
    EXPECT_EQ(sample->Opcode(), static_cast<uint32_t>(k.expect));
    EXPECT_EQ(sample->GetOperandSwizzle(1), k.swizzle);
    EXPECT_EQ(sample->sourceCount, sources);
    EXPECT_EQ(sample->GetSourceInst(1), coords);
  }
}

// The factor k.y, shared by all channels of m, comes out of the sum: dot3((v * k.y).zyx, w)
// becomes dot3(v.zyx, w) * k.y. The two instructions trade roles, m becoming the dot and dot the
// product. With v.zyx = (1, 2, 3), k.y = 2 and w = (1, 1, 1), both forms give 12.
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
    EXPECT_EQ(f.Rewrite(dot), 1u);
    EXPECT_EQ(dot->Opcode(), IrOp::IrMulFloat);
    ExpectReads(dot, 1, m, 0x04040400);
    ExpectReads(dot, 2, k, 0x04040401);
    EXPECT_EQ(m->Opcode(), IrOp::IrDot3);
    EXPECT_EQ(m->GetWriteMask(), kWriteX);
    ExpectReads(m, 1, v, 0x04000102);
    // A negation on the read of m moves to w; negating either side negates the whole dot, so the
    // value holds.
    ExpectReads(m, 2, w, kIdentitySwizzle, modifiers);
    EXPECT_EQ(f.Uses(m), 1);
    EXPECT_EQ(f.Uses(w), 1);
    EXPECT_EQ(f.Uses(k), 1);
  }
  Fixture f;  // no scalar factor, or a dot writing two channels
  f.Option(Option::ScalarOutOfDot);
  IRInst* m = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
  IRInst* dot = f.Op(IrOp::IrDot3, {m, f.Value()});
  dot->SetOperandSwizzle(0, kWriteX);
  f.ExpectUnchanged(dot);
  IRInst* m2 = f.Op(IrOp::IrMulFloat, {f.Value(), f.Value()});
  // This factor is a scalar, so it is the mask 0x01010000, writing x and y, that holds the rewrite
  // back.
  m2->SetOperandSwizzle(2, 0);
  IRInst* dot2 = f.Op(IrOp::IrDot3, {m2, f.Value()});
  dot2->SetOperandSwizzle(0, 0x01010000);
  f.ExpectUnchanged(dot2);
}

// With d = dot3(v, v) and r = 1 / sqrt(d), dot3(v, v * r) equals d * r, and both of those already
// exist. For v = (3, 4, 0), d is 25 and r is 0.2, giving the length 5.
TEST(DotRewrite, DotWithNormalisedSelfIsTheLength) {
  Fixture f;
  f.Option(Option::DotOfNormalisedToLength);
  IRInst* v = f.Value();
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
  // The result goes to z, so only the third byte selects a channel: d.x and r.y, the ones those
  // instructions write.
  ExpectReads(dot, 1, d, 0x04000404);
  ExpectReads(dot, 2, r, 0x04010404);
  EXPECT_EQ(f.Uses(m), 0);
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
  // Each operand reads a different channel (value.z, self.x, left.y, right.w), so a swizzle
  // carried to the wrong new instruction shows up below.
  IRInst* grad = f.Op(IrOp::IrSwGradient, {value, self, left, right});
  grad->SetOperandSwizzle(0, kWriteZ);
  grad->SetOperandSwizzle(1, 0x02020202);
  grad->SetOperandSwizzle(2, 0x00000000);
  grad->SetOperandSwizzle(3, 0x01010101);
  grad->SetOperandSwizzle(4, 0x03030303);
  EXPECT_EQ(f.Rewrite(grad), 1u);
  EXPECT_EQ(grad->Opcode(), IrOp::IrAddFloat);
  IRInst* r4 = grad->GetSourceInst(1);
  IRInst* r3 = grad->GetSourceInst(2);
  ASSERT_TRUE(r3 && r4);
  ExpectReads(grad, 1, r4, 0x04000404);
  ExpectReads(grad, 2, r3, 0x04000404, kModNegate);
  EXPECT_EQ(r3->Opcode(), IrOp::IrLDSRead);
  ExpectReads(r3, 1, left, 0x04040401);
  ExpectReads(r4, 1, right, 0x04040403);
  // Source indices start at 1, so sourceCount names the last source. Both reads hold the write
  // there, which makes them depend on it; their address operands alone would not tie them to it.
  IRInst* w = r3->GetSourceInst(static_cast<uint32_t>(r3->sourceCount));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Opcode(), IrOp::IrLDSWrite);
  EXPECT_EQ(r4->GetSourceInst(static_cast<uint32_t>(r4->sourceCount)), w);
  ExpectReads(w, 1, self, 0x04040400);
  ExpectReads(w, 2, value, 0x04040402);
  EXPECT_EQ(f.Uses(w), 2);
  for (IRInst* v : {value, self, left, right}) EXPECT_EQ(f.Uses(v), 1);
}

}  // namespace
}  // namespace orv::sc
