#include "sc/core/regs/literals.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

// The register-mode literal operand i of `inst` now reads, and its definition.
IRInst* LiteralDef(IRInst* inst, uint32_t i) {
  VRegInfo* reg = inst->GetOperandReg(i);
  if (!reg || reg->kind != 13 || !reg->defs.vector->size) return nullptr;
  return reinterpret_cast<IRInst*>(reg->defs.vector->data[0]);
}

// Values that position p of operand i reads.
int32_t Read(IRInst* inst, uint32_t i, uint32_t p) {
  IRInst* def = LiteralDef(inst, i);
  const uint32_t ch = ChannelByte(inst->GetOperandSwizzle(i), p);
  return def && ch < 4 ? static_cast<int32_t>(GetConstComponent(def, ch)) : -999;
}

using Four = std::array<int32_t, 4>;
Four Reads(IRInst* inst, uint32_t i) { return {Read(inst, i, 0), Read(inst, i, 1), Read(inst, i, 2), Read(inst, i, 3)}; }

TEST(Literals, OperandsThatAreNotSourcesAreLeftAlone) {
  CfgFixture f;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  const uint32_t mask = inst->GetWriteMask();
  SetSourceLiteralInt(inst, f.cfg, 0, 1, 2, 3, 4);  // the result
  SetSourceLiteralInt(inst, f.cfg, 9, 1, 2, 3, 4);  // past the operands it has
  EXPECT_EQ(inst->GetWriteMask(), mask);
  EXPECT_EQ(inst->GetOperandReg(0), nullptr);
  EXPECT_EQ(inst->extension, nullptr);
  EXPECT_EQ(f.entry->FirstInst(), nullptr);  // no literal was made
}

TEST(Literals, SetSourceLiteralIntSharesAndOrdersValues) {
  struct Case {
    int32_t v[4];
    uint32_t swizzle;
    uint32_t channels;
  };
  const Case cases[] = {
      {{5, 5, 5, 5}, 0x00000000, 1},
      {{1, 0, 0, 1}, 0x00010100, 2},  // literal (1, 0) read through (x, y, y, x)
      {{2, 3, 3, 3}, 0x00000001, 2},  // literal (3, 2) read through (y, x, x, x)
      {{-1, 4, 9, 4}, 0x02010200, 3},  // (-1, 9, 4): raw order of unsigned integers
  };
  for (const Case& k : cases) {
    CfgFixture f;
    IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
    SetSourceLiteralInt(inst, f.cfg, 1, k.v[0], k.v[1], k.v[2], k.v[3]);
    EXPECT_EQ(inst->GetOperandSwizzle(1), k.swizzle);
    IRInst* def = LiteralDef(inst, 1);
    ASSERT_NE(def, nullptr);
    EXPECT_LT(inst->GetOperandReg(1)->number, 0);
    EXPECT_EQ(LiteralChannelCount(def), k.channels);
    for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(Read(inst, 1, p), k.v[p]);
    EXPECT_EQ(def->block, f.entry);
  }
}

TEST(Literals, LaterFoldsFindTheLiteralInAnyOrder) {
  CfgFixture f;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(a, f.cfg, 1, 2, 3, 3, 3);
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(b, f.cfg, 2, 3, 2, 2, 2);
  EXPECT_EQ(b->GetOperandReg(2), a->GetOperandReg(1));
  EXPECT_EQ(b->GetOperandSwizzle(2), 0x01010100u);  // (x, y, y, y)
  // A single value is looked for in channel x only.
  IRInst* c = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(c, f.cfg, 1, 2, 2, 2, 2);
  EXPECT_NE(c->GetOperandReg(1), a->GetOperandReg(1));
  IRInst* d = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(d, f.cfg, 1, 3, 3, 3, 3);
  EXPECT_EQ(d->GetOperandReg(1), a->GetOperandReg(1));
  EXPECT_EQ(d->GetOperandSwizzle(1), 0u);
}

TEST(Literals, FourValueLookupFindsTheLiteralOfAnyOrder) {
  CfgFixture f;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(a, f.cfg, 1, 4, 5, 6, 7);
  ASSERT_EQ(Reads(a, 1), (Four{4, 5, 6, 7}));
  // The literal holds (7, 6, 5, 4); (5, 4, 7, 6) reads it through (z, w, x, y).
  const TypedValue values[4] = {{kValueInt, 5}, {kValueInt, 4}, {kValueInt, 7}, {kValueInt, 6}};
  uint32_t swizzle = 0;
  EXPECT_EQ(FindOrCreateLiteralReg4(f.cfg->regTable, &swizzle, values), a->GetOperandReg(1));
  EXPECT_EQ(swizzle, 0x01000302u);
}

TEST(Literals, PackingFillsFreeChannelsOnChipsThatAllowIt) {
  CfgFixture f;
  f.c->chip->flagWord |= kChipFlagLiteralPacking;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(a, f.cfg, 1, 1, 0, 0, 1);
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(b, f.cfg, 1, 2, 3, 3, 3);
  EXPECT_EQ(b->GetOperandReg(1), a->GetOperandReg(1));
  IRInst* def = LiteralDef(a, 1);
  EXPECT_EQ(LiteralChannelCount(def), 4u);
  EXPECT_EQ(Reads(a, 1), (Four{1, 0, 0, 1}));
  EXPECT_EQ(Reads(b, 1), (Four{2, 3, 3, 3}));
  // The packed values are found again afterwards, in any order.
  IRInst* c = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(c, f.cfg, 1, 3, 2, 0, 1);
  EXPECT_EQ(c->GetOperandReg(1), a->GetOperandReg(1));
  EXPECT_EQ(Reads(c, 1), (Four{3, 2, 0, 1}));
  // Raw bits are never packed and never match integers of the same bits.
  IRInst* r = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralBits(r, f.cfg, 1, 3, 3, 3, 3);
  EXPECT_NE(r->GetOperandReg(1), a->GetOperandReg(1));
}

TEST(Literals, RawLiteralsAreNeverPackedInto) {
  CfgFixture f;
  f.c->chip->flagWord |= kChipFlagLiteralPacking;
  // A raw literal alone, then one mixing an integer with raw bits.
  IRInst* r = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralBits(r, f.cfg, 1, 0x1234, 0x1234, 0x1234, 0x1234);
  IRInst* rawDef = LiteralDef(r, 1);
  IRInst* m = NewIRInst(IrOp::IrAddFloat, f.c);
  const TypedValue mixed[4] = {{kValueInt, 5}, {kValueBits, 0x99}, {kValueInt, 5}, {kValueBits, 0x99}};
  SetSourceLiteral(m, f.cfg, 1, mixed);
  IRInst* mixedDef = LiteralDef(m, 1);
  // Later integers find room elsewhere and leave both as they were.
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(b, f.cfg, 1, 7, 8, 7, 8);
  EXPECT_NE(b->GetOperandReg(1), r->GetOperandReg(1));
  EXPECT_NE(b->GetOperandReg(1), m->GetOperandReg(1));
  EXPECT_EQ(rawDef->OpWord(13), kValueBits);
  EXPECT_EQ(rawDef->OpWord(14), 0x1234u);
  EXPECT_EQ(mixedDef->OpWord(15), kValueBits);
  EXPECT_EQ(mixedDef->OpWord(16), 0x99u);
  EXPECT_EQ(Reads(b, 1), (Four{7, 8, 7, 8}));
}

TEST(Literals, EntriesKeepTheirHashThroughRehashing) {
  CfgFixture f;
  VRegTable* t = f.cfg->regTable;
  // Three-value literals (3000+v, 2000+v, 1000+v), enough to make the
  // tables grow several times.
  std::vector<VRegInfo*> regs;
  for (int32_t v = 0; v < 200; ++v) {
    IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
    SetSourceLiteralInt(inst, f.cfg, 1, 1000 + v, 2000 + v, 3000 + v, 3000 + v);
    regs.push_back(inst->GetOperandReg(1));
  }
  EXPECT_GT(t->literalTables[1].bucketCount, 16u);
  for (int32_t v = 0; v < 200; ++v) {
    // The pair (x, z) was entered under the hash of its own sum.
    IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
    SetSourceLiteralInt(inst, f.cfg, 1, 1000 + v, 3000 + v, 3000 + v, 1000 + v);
    ASSERT_EQ(inst->GetOperandReg(1), regs[v]) << v;
    EXPECT_EQ(Reads(inst, 1), (Four{1000 + v, 3000 + v, 3000 + v, 1000 + v}));
    IRInst* one = NewIRInst(IrOp::IrAddFloat, f.c);
    SetSourceLiteralInt(one, f.cfg, 1, 2000 + v, 2000 + v, 2000 + v, 2000 + v);
    ASSERT_NE(one->GetOperandReg(1), regs[v]) << v;  // 2000+v sits in y
  }
}

TEST(Literals, KnownValueOrderAndHash) {
  const uint32_t nan = 0x7fc00000;
  EXPECT_FALSE(KnownValueLess({2, nan}, {2, nan}));
  EXPECT_FALSE(KnownValueLess({2, 0x3f800000}, {2, nan}));
  EXPECT_TRUE(KnownValueLess({2, 0x3f800000}, {3, 0}));
  EXPECT_TRUE(KnownValueLess({2, 0xbf800000}, {2, 0x3f800000}));  // -1.0 < 1.0
  EXPECT_TRUE(KnownValueLess({3, 1}, {3, 0xffffffff}));           // unsigned
  EXPECT_EQ(LiteralValueHash(0), 0u);
  EXPECT_EQ(LiteralValueHash(12), 2u ^ 3u);
  EXPECT_EQ(SampleOpcodeWithoutGradients(IrOp::IrSample_G_CA), 293u);
  EXPECT_EQ(SampleOpcodeWithoutGradients(IrOp::IrSampleCG), 270u);
  EXPECT_EQ(SampleOpcodeWithoutGradients(IrOp::IrAddFloat), 102u);
}

// Unregistering takes the literal's entry out of its own table, found in
// its hash's bucket, for every channel count; the others' entries stay.
TEST(Literals, UnregisteringRemovesExactlyTheLiteralsEntry) {
  for (uint32_t n = 1; n <= 4; ++n) {
    CfgFixture f;
    const TypedValue values[4] = {{kValueInt, 5}, {kValueInt, 70}, {kValueInt, 900}, {kValueInt, 11000}};
    const TypedValue other[4] = {{kValueInt, 6}, {kValueInt, 71}, {kValueInt, 901}, {kValueInt, 11001}};
    uint32_t swizzle = 0;
    IRInst* kept = FindOrCreateLiteralInst(f.cfg->regTable, n, &swizzle, other);
    IRInst* gone = FindOrCreateLiteralInst(f.cfg->regTable, n, &swizzle, values);
    ASSERT_NE(kept, gone);
    const uint32_t before = f.cfg->regTable->literalTables[n - 1].elementCount;
    UnregisterLiteral(f.cfg->regTable, gone);
    EXPECT_EQ(f.cfg->regTable->literalTables[n - 1].elementCount, before - 1) << n;
    EXPECT_NE(FindOrCreateLiteralInst(f.cfg->regTable, n, &swizzle, values), gone) << n;
    EXPECT_EQ(FindOrCreateLiteralInst(f.cfg->regTable, n, &swizzle, other), kept) << n;
  }
}

TEST(Literals, UnregisteredLiteralsAreNotFound) {
  CfgFixture f;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(a, f.cfg, 1, 8, 9, 9, 9);
  IRInst* def = LiteralDef(a, 1);
  UnregisterLiteral(f.cfg->regTable, def);
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(b, f.cfg, 1, 9, 8, 8, 8);
  EXPECT_NE(b->GetOperandReg(1), a->GetOperandReg(1));
}

TEST(Literals, LinkedModeLiteralsAreEntryDeclarations) {
  CfgFixture f;
  f.cfg->flags[0] |= kCfgLinkedMode | kCfgUseLists;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(a, f.cfg, 1, 1, 0, 0, 1);
  IRInst* lit = a->GetSourceInst(1);
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->Opcode(), IrOp::IrLoadConst);
  EXPECT_EQ(lit->ops[0].kind, 13u);
  EXPECT_LT(lit->ops[0].number, 0);
  EXPECT_EQ(lit->block, f.entry);
  EXPECT_EQ(a->GetOperandSwizzle(1), 0x00010100u);
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  SetSourceLiteralInt(b, f.cfg, 1, 0, 1, 1, 1);
  EXPECT_EQ(b->GetSourceInst(1), lit);
  EXPECT_EQ(b->GetOperandSwizzle(1), 0x00000001u);
}

TEST(FixedValues, ConstantLimitsAndDefinitions) {
  CfgFixture f;
  f.c->chip->floatConstCount = 4;
  VRegInfo* c3 = VregFindOrCreate(f.c, 2, 3, 0);
  ASSERT_EQ(c3->NumDefs(), 1u);
  auto* load = reinterpret_cast<IRInst*>(c3->defs.vector->data[0]);
  EXPECT_EQ(load->Opcode(), IrOp::IrLoadConst);
  EXPECT_EQ(load->block, f.entry);
  EXPECT_EQ(f.c->chip->floatConstMask[0] & 0x8u, 0u);  // marked used
  EXPECT_EQ(f.c->RunArmed([&] { VregFindOrCreate(f.c, 2, 4, 0); }), 8);
  f.c->chip->boolConstCount = 1;
  EXPECT_EQ(f.c->RunArmed([&] { VregFindOrCreate(f.c, 3, 1, 0); }), 7);
  f.c->chip->intConstCount = 2;
  EXPECT_EQ(f.c->RunArmed([&] { VregFindOrCreate(f.c, 14, 2, 0); }), 9);
  // IL literals (K with a non-negative number) take no definition; made
  // literals (negative numbers) get their constant load in the entry block.
  EXPECT_EQ(VregFindOrCreate(f.c, 13, 5, 0)->NumDefs(), 0u);
  VRegInfo* made = VregFindOrCreate(f.c, 13, -3, 0);
  ASSERT_EQ(made->NumDefs(), 1u);
  EXPECT_EQ(reinterpret_cast<IRInst*>(made->defs.vector->data[0])->block, f.entry);
}

}  // namespace
}  // namespace orv::sc
