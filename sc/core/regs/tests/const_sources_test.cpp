/*
 * Checks how constant values are read through an instruction's source operand and how constant
 * definitions are found, remembered and numbered. Const builds a definition and Reader an
 * instruction whose operand 1 points at it; a query then combines the definition's known channels
 * with the swizzle, the abs and neg modifiers and an optional list of positions to skip. The later
 * tests work on the CFG's register table, where CheckConstDef lists definitions before the Bind
 * functions give them their numbers.
 */
#include "sc/core/regs/const_sources.h"

#include <gtest/gtest.h>

#include <bit>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

constexpr uint32_t kNegZero = 0x80000000u;
uint32_t F(float x) { return std::bit_cast<uint32_t>(x); }

// A live constant definition with the given channels; channels with type 0
// stay unknown.
IRInst* Const(CfgFixture& f, const TypedValue (&v)[4]) {
  IRInst* def = NewIRInst(IrOp::IrLoadConst, f.c);
  def->ops[0].kind = 13;
  // A negative number marks a definition not yet placed; the Bind tests wait for it to become zero
  // or more.
  def->ops[0].number = -9;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (v[ch].type) SetConstComponent(def, ch, v[ch].type, v[ch].value);
  }
  f.entry->InsertDeclaration(def);
  return def;
}

IRInst* Reader(CfgFixture& f, IRInst* def, uint32_t swizzle) {
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->ops[1].source = def;
  inst->ops[1].swizzle = swizzle;
  return inst;
}

TEST(ConstSources, ScalarReadsOneValueOrZerosOfEitherSign) {
  struct Case {
    TypedValue v[4];
    uint32_t swizzle;
    bool ok;
    uint32_t value;
  };
  // Swizzle 0x01000100 reads (x, y, x, y) and 0x02000100 reads (x, y, x, z), so the differing 6 in
  // z matters just to the fourth row.
  const Case cases[] = {
      {{{2, 0}, {2, kNegZero}, {}, {}}, 0x01000100, true, 0},         // +0 and -0: the first
      {{{2, kNegZero}, {2, 0}, {}, {}}, 0x01000100, true, kNegZero},  // -0 first
      {{{3, 5}, {3, 5}, {3, 6}, {}}, 0x01000100, true, 5},
      {{{3, 5}, {3, 5}, {3, 6}, {}}, 0x02000100, false, 0},
      {{{3, 5}, {}, {}, {}}, 0x01000100, false, 0},                   // y unknown
      {{{3, 5}, {}, {}, {}}, kSwizzleNone, false, 0},                 // nothing read
  };
  for (const Case& k : cases) {
    CfgFixture f;
    IRInst* inst = Reader(f, Const(f, k.v), k.swizzle);
    // The nines show that a failed query clears the output instead of leaving it untouched.
    TypedValue out{9, 9};
    EXPECT_EQ(GetSourceConstScalar(inst, 1, nullptr, &out), k.ok) << std::hex << k.swizzle;
    EXPECT_EQ(out.value, k.value);
    if (!k.ok) {
      EXPECT_EQ(out.type, 0u);
    }
  }
}

TEST(ConstSources, ScalarTakesModifiersAndSkipsPositions) {
  CfgFixture f;
  IRInst* inst = Reader(f, Const(f, {{2, F(-3.0f)}, {2, F(4.0f)}, {}, {}}), 0x01010100);
  TypedValue out;
  // A nonzero byte skips the position. Swizzle 0x01010100 reads (x, y, y, y), so without skipping,
  // -3 and 4 disagree and the query fails.
  const uint8_t onlyX[4] = {0, 1, 1, 1};
  EXPECT_FALSE(GetSourceConstScalar(inst, 1, nullptr, &out));
  ASSERT_TRUE(GetSourceConstScalar(inst, 1, onlyX, &out));
  EXPECT_EQ(out.type, 2u);
  EXPECT_EQ(out.value, F(-3.0f));
  inst->SetOperandAbs(1, true);
  inst->SetOperandNeg(1, true);
  ASSERT_TRUE(GetSourceConstScalar(inst, 1, onlyX, &out));
  EXPECT_EQ(out.value, F(-3.0f));  // |-3| negated
  inst->ops[0].swizzle = kWriteX;
  ASSERT_TRUE(GetSourceConstScalarForWritten(inst, 1, &out, f.c));
  EXPECT_EQ(out.value, F(-3.0f));
}

TEST(ConstSources, ComponentsFollowSwizzleReplicationAndWordHalves) {
  CfgFixture f;
  IRInst* def = Const(f, {{2, F(1.0f)}, {2, F(-2.0f)}, {2, F(3.0f)}, {}});
  IRInst* inst = Reader(f, def, 0x04000102);
  inst->SetOperandNeg(1, true);
  LiteralFloat4 out(0, 0, 0, 0);
  // Presetting the flags to 1 makes an untouched position visible.
  for (uint8_t& b : out.flags) b = 1;
  ASSERT_TRUE(GetSourceConstComponents(inst, 1, nullptr, false, &out, false));
  EXPECT_EQ(out.values[0], -3.0f);
  EXPECT_EQ(out.values[1], 2.0f);
  EXPECT_EQ(out.values[2], -1.0f);
  EXPECT_EQ(out.flags[3], 1);  // not read
  // With both options on, each position takes the first selector, z, and negation reaches just
  // positions 1 and 3, the high word of each pair.
  ASSERT_TRUE(GetSourceConstComponents(inst, 1, nullptr, true, &out, true));
  EXPECT_EQ(out.values[0], 3.0f);   // low word: no modifier
  EXPECT_EQ(out.values[1], -3.0f);  // everything reads z
  EXPECT_EQ(out.values[2], 3.0f);
  EXPECT_EQ(out.values[3], -3.0f);
  // Reading the unknown w fails.
  EXPECT_FALSE(GetSourceConstComponents(Reader(f, def, 0x03020100), 1, nullptr, false, &out, false));

  // Position w reads nothing, so the 99 is not compared.
  const LiteralFloat4 want(3.0f, -2.0f, 1.0f, 99.0f);
  EXPECT_TRUE(SourceIsConstSwizzled(inst, 1, nullptr, want));
  const LiteralFloat4 wrong(3.0f, 2.0f, 1.0f, 99.0f);
  EXPECT_FALSE(SourceIsConstSwizzled(inst, 1, nullptr, wrong));
  const uint8_t skipY[4] = {0, 1, 0, 0};
  EXPECT_TRUE(SourceIsConstSwizzled(inst, 1, skipY, wrong));
}

TEST(ConstSources, NonNegativeFloatConstants) {
  struct Case {
    TypedValue v[4];
    uint32_t swizzle;
    bool nonNegative;
  };
  // The sign test is by value, so -0.0 passes; an integer or an unknown channel fails. Just the
  // channels the swizzle selects count.
  const Case cases[] = {
      {{{2, F(1.0f)}, {2, kNegZero}, {}, {}}, 0x01000100, true},
      {{{2, F(1.0f)}, {2, F(-1.0f)}, {}, {}}, 0x01000100, false},
      {{{2, F(1.0f)}, {2, F(-1.0f)}, {}, {}}, 0x00000000, true},  // y not read
      {{{3, 1}, {}, {}, {}}, 0x00000000, false},                  // an integer
      {{{2, F(1.0f)}, {}, {}, {}}, 0x01000100, false},            // y unknown
  };
  for (const Case& k : cases) {
    CfgFixture f;
    EXPECT_EQ(SourceIsNonNegativeFloatConst(Reader(f, Const(f, k.v), k.swizzle), 1), k.nonNegative);
  }
  CfgFixture f;
  IRInst* none = NewIRInst(IrOp::IrAddFloat, f.c);
  EXPECT_FALSE(SourceIsNonNegativeFloatConst(none, 1));
}

TEST(ConstSources, CheckConstDefRemembersAndCompares) {
  CfgFixture f;
  IRInst* def = Const(f, {{3, 1}, {3, 2}, {}, {}});
  const uint32_t same[4] = {1, 2, 77, 77};
  const uint32_t other[4] = {1, 3, 0, 0};
  VRegTable* t = f.cfg->regTable;
  // The first call adds the definition and returns false, although y differs. Later calls return
  // true on a difference within the given number of channels: 1 sees just the equal x, 2 reaches
  // y.
  EXPECT_FALSE(CheckConstDef(t, def, 2, other));  // new: joins the list
  ASSERT_NE(t->constDefs, nullptr);
  EXPECT_EQ(t->constDefs->size, 1u);
  EXPECT_FALSE(CheckConstDef(t, def, 4, same));  // unknown channels never differ
  EXPECT_TRUE(CheckConstDef(t, def, 2, other));
  EXPECT_FALSE(CheckConstDef(t, def, 1, other));
  EXPECT_EQ(t->constDefs->size, 1u);
}

TEST(ConstSources, FloatConstantsFoundInAnyChannel) {
  CfgFixture f;
  VRegTable* t = f.cfg->regTable;
  IRInst* lit = Const(f, {{2, F(0.0f)}, {2, F(2.0f)}, {2, F(5.0f)}, {2, F(7.0f)}});
  lit->ops[0].swizzle = kWriteNone;
  ArenaVectorPush(t->floatLiterals, reinterpret_cast<Slot>(lit));
  // The lookup goes by value: 2.0 is in y, 0.0 in x, 5.0 in z, and -0.0 matches x because the two
  // zeros compare equal as floats.
  const float want[4] = {2.0f, 0.0f, 5.0f, -0.0f};
  uint32_t s = kIdentitySwizzle;
  EXPECT_EQ(FindFloatConstInList(t, want, &s), lit);
  EXPECT_EQ(s, 0x00020001u);  // (y, x, z, x): z already in place
  EXPECT_EQ(lit->GetWriteMask(), kWriteAll);
  const float missing[4] = {2.0f, 3.0f, 0.0f, 0.0f};
  s = kIdentitySwizzle;
  EXPECT_EQ(FindFloatConstInList(t, missing, &s), nullptr);
  EXPECT_EQ(s, kIdentitySwizzle);
  // Wanted values go by position, not by the incoming selector: x wants missing[0], 2.0, found in
  // y, which again gives selector 1. The 3.0 belongs to an unused position and is not sought.
  s = 0x04040401;  // only position x used
  EXPECT_EQ(FindFloatConstInList(t, missing, &s), lit);
  EXPECT_EQ(s, 0x04040401u);
}

TEST(ConstSources, LiteralDefinitionsTakeInternalConstantNumbers) {
  CfgFixture f;
  VRegTable* t = f.cfg->regTable;
  IRInst* raw = Const(f, {{1, 0x1234}, {}, {}, {}});
  IRInst* flt = Const(f, {{2, F(1.0f)}, {}, {}, {}});
  const uint32_t none[4] = {};
  // With a count of 0 nothing is compared; the call just puts the definition on the list.
  CheckConstDef(t, raw, 0, none);
  CheckConstDef(t, flt, 0, none);
  // A buffer load that reads the raw literal.
  VRegInfo* reg = VregFindOrCreate(f.c, 13, -20, 0);
  raw->ops[0].reg = reg;
  IRInst* load = NewIRInst(IrOp::IrCbLoad, f.c);
  load->ops[2].reg = reg;
  reg->AddUse(2, load, f.c);
  static_cast<testing::TestChip*>(f.c->chip)->config.literalCbRequested = true;

  BindLiteralConstants(f.cfg, f.c);
  EXPECT_GE(raw->ops[0].number, 0);
  EXPECT_EQ(flt->ops[0].number, -9);  // not raw bits
  EXPECT_TRUE(raw->TestFlag(4));
  // The load's address moves to a new constant holding the number that raw was given. It is read
  // through the swizzle because the value need not sit in x.
  VRegInfo* index = load->GetOperandReg(2);
  ASSERT_NE(index, nullptr);
  ASSERT_NE(index, reg);
  const auto* indexDef = reinterpret_cast<const IRInst*>(index->defs.vector->data[0]);
  EXPECT_EQ(GetConstComponent(indexDef, ChannelByte(load->GetOperandSwizzle(2), 0)),
            static_cast<uint32_t>(raw->ops[0].number));

  // The remaining definitions are numbered after the raw ones and must not share a number with
  // them.
  BindConstDefs(f.cfg, f.c);
  EXPECT_GE(flt->ops[0].number, 0);
  EXPECT_NE(flt->ops[0].number, raw->ops[0].number);
}

TEST(ConstSources, RawLiteralsOfTheLiteralTablesTakeTheirBufferIndex) {
  CfgFixture f;
  IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralBits(user, f.cfg, 1, 0x1234, 0x1234, 0x1234, 0x1234);
  VRegInfo* reg = user->GetOperandReg(1);
  ASSERT_NE(reg, nullptr);
  auto* def = reinterpret_cast<IRInst*>(reg->defs.vector->data[0]);
  ASSERT_EQ(def->knownBits & 1, 0);  // raw bits: the type without a known bit
  const uint32_t none[4] = {};
  CheckConstDef(f.cfg->regTable, def, 0, none);
  // BindConstDefs runs first to show that it passes over a definition without known bits;
  // BindLiteralConstants then numbers it.
  BindConstDefs(f.cfg, f.c);
  EXPECT_LT(def->ops[0].number, 0);  // nothing known to place
  BindLiteralConstants(f.cfg, f.c);
  EXPECT_GE(def->ops[0].number, 0);
}

}  // namespace
}  // namespace orv::sc
