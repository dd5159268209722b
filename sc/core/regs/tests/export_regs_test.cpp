/*
 * Checks the registers that connect a shader to its surroundings: exports, interpolators, export
 * slots and raw literals read through a constant buffer. Looking such a register up for the first
 * time may already add an export or a load to the exit or entry block, depending on the CFG's
 * stage, so the stage must be set before the lookup. Resolve then takes the channels in question
 * and returns the register to use, often a temporary that the export reads; it may also widen the
 * export's write mask or create instructions. Table cases build a fresh CfgFixture because special
 * slots and flags persist in the CFG.
 */
#include <gtest/gtest.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

uint32_t Count(Block* b, uint32_t opcode) {
  uint32_t n = 0;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) n += i->Opcode() == opcode;
  return n;
}

TEST(Exports, EachKindTakesItsMaskSourceSwizzleAndSlot) {
  struct Case {
    uint32_t kind;
    int32_t number;
    uint32_t mask;
    uint32_t read;
    int32_t slot;  // -1: none
  };
  // The depth, mask and stencil write masks are the chip's choice, so they are fetched first and
  // the table compares against them.
  uint32_t depth = 0, mask = 0, stencil = 0;
  {
    CfgFixture f;
    f.c->chip->GetExportSwizzleA(&depth);
    f.c->chip->GetExportSwizzleB(&mask);
    f.c->chip->GetExportSwizzleC(&stencil);
  }
  // Row 122 takes the stencil mask but reads y of its value in every position, where row 9 reads
  // x. Row 81 has no slot to check.
  const Case cases[] = {
      {7, 0, kWriteX, kIdentitySwizzle, 49},   {8, 0, depth, 0, 39},   {112, 0, depth, 0, 39},
      {9, 0, stencil, 0, 41},                  {78, 0, mask, 0, 40},   {122, 0, stencil, 0x01010101, 42},
      {111, 0, kWriteX, kIdentitySwizzle, 50}, {81, 0, kWriteAll, 0, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind);
    CfgFixture f;
    auto* reg = static_cast<ExportValue*>(VregFindOrCreate(f.c, k.kind, k.number, 0));
    IRInst* out = reg->exportInst;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(f.exit->FirstInst(), out);
    EXPECT_EQ(out->Opcode(), f.c->chip->GetExportOpcode(f.c));
    EXPECT_EQ(out->GetOperandReg(0), reg);
    EXPECT_EQ(out->GetWriteMask(), k.mask);
    ASSERT_NE(reg->valueReg, nullptr);
    // Shader writes land in this temporary and the export reads it as operand 1, so the use must
    // be recorded too.
    EXPECT_TRUE(reg->valueReg->IsTempValue());
    EXPECT_EQ(out->GetOperandReg(1), reg->valueReg);
    EXPECT_TRUE(reg->valueReg->HasUse(out));
    EXPECT_EQ(out->GetOperandSwizzle(1), k.read);
    if (k.slot >= 0) {
      EXPECT_EQ(f.cfg->special[k.slot], out);
    }
    EXPECT_EQ(f.cfg->hasSpecialExport, k.kind == 7 ? 1 : 0);
    EXPECT_EQ(f.cfg->hasFogExport, k.kind == 111 ? 1 : 0);
  }
}

TEST(Exports, OnlyColourZeroFillsTheColourSlot) {
  CfgFixture f;
  // Colour 1 comes first so that the slot can be seen still empty; number 0 is what fills it.
  auto* c1 = static_cast<ExportValue*>(VregFindOrCreate(f.c, 10, 1, 0));
  EXPECT_EQ(f.cfg->special[38], nullptr);
  auto* c0 = static_cast<ExportValue*>(VregFindOrCreate(f.c, 10, 0, 0));
  EXPECT_EQ(f.cfg->special[38], c0->exportInst);
  // Both exports lead the exit block, the newest first.
  EXPECT_EQ(f.exit->FirstInst(), c0->exportInst);
  EXPECT_EQ(f.exit->NextInst(c0->exportInst), c1->exportInst);
}

TEST(Exports, ResolveSwitchesOnTheWrittenChannels) {
  CfgFixture f;
  auto* pos = static_cast<ExportValue*>(VregFindOrCreate(f.c, 6, 0, 0));
  // The mask starts empty to show that Resolve adds channels: y, then w, gives (1, 0, 1, 0), with
  // 0 meaning written.
  pos->exportInst->ops[0].swizzle = kWriteNone;
  EXPECT_EQ(pos->Resolve(kWriteY, f.cfg), pos->valueReg);
  EXPECT_EQ(pos->Resolve(kWriteW, f.cfg), pos->valueReg);
  EXPECT_EQ(pos->exportInst->GetWriteMask(), 0x00010001u);  // y and w written
  // A depth export keeps the chip's mask.
  auto* depth = static_cast<ExportValue*>(VregFindOrCreate(f.c, 8, 0, 0));
  const uint32_t before = depth->exportInst->GetWriteMask();
  EXPECT_EQ(depth->Resolve(kWriteAll, f.cfg), depth->valueReg);
  EXPECT_EQ(depth->exportInst->GetWriteMask(), before);
}

TEST(Interpolators, PixelInputsLoadOnce) {
  CfgFixture f;
  // The stage has to be set before the lookup, since creating the register decides between an
  // input load and an export.
  f.cfg->stage = 1;
  auto* in = static_cast<Interpolator*>(VregFindOrCreate(f.c, 23, 2, 0));
  // A second lookup finds the same register and adds no second load.
  EXPECT_EQ(VregFindOrCreate(f.c, 23, 2, 0), in);
  EXPECT_EQ(Count(f.entry, 123), 1u);
  ASSERT_NE(in->inputLoad, nullptr);
  EXPECT_EQ(in->inputLoad->GetOperandReg(0), in);
  EXPECT_EQ(in->location, 2);
  EXPECT_EQ(in->LinkedValue(), nullptr);
  EXPECT_EQ(in->Resolve(kWriteX, f.cfg), in);  // read as itself
}

TEST(Interpolators, VertexOutputsExportWhatIsWritten) {
  CfgFixture f;
  auto* out = static_cast<Interpolator*>(VregFindOrCreate(f.c, 22, 1, 0));
  IRInst* e = out->LinkedValue();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->block, f.exit);
  // Nothing is exported until Resolve names a channel; asking for z opens z alone.
  EXPECT_EQ(e->GetWriteMask(), kWriteNone);
  EXPECT_EQ(e->GetOperandSwizzle(1), kIdentitySwizzle);
  EXPECT_EQ(out->Resolve(kWriteZ, f.cfg), out->valueReg);
  EXPECT_EQ(e->GetWriteMask(), kWriteZ);
  // The fog output keeps the chip's mask and reads x.
  auto* fog = static_cast<Interpolator*>(VregFindOrCreate(f.c, 27, 0, 0));
  uint32_t mask = kWriteNone;
  f.c->chip->GetInterpolatorSwizzle(&mask);
  EXPECT_EQ(fog->LinkedValue()->GetWriteMask(), mask);
  EXPECT_EQ(fog->LinkedValue()->GetOperandSwizzle(1), 0u);
  // Asking for all channels leaves the fog mask as the chip set it.
  EXPECT_EQ(fog->Resolve(kWriteAll, f.cfg), fog->valueReg);
  EXPECT_EQ(fog->LinkedValue()->GetWriteMask(), mask);
  // Compute shaders have no interpolated values.
  CfgFixture g;
  g.cfg->stage = 3;
  auto* none = static_cast<Interpolator*>(VregFindOrCreate(g.c, 22, 1, 0));
  EXPECT_EQ(none->LinkedValue(), nullptr);
  EXPECT_EQ(none->inputLoad, nullptr);
  EXPECT_EQ(none->Resolve(kWriteAll, g.cfg), none);
}

TEST(Interpolators, GeometryWritesEachGoToTheRing) {
  CfgFixture f;
  f.cfg->stage = 2;
  auto* out = static_cast<Interpolator*>(VregFindOrCreate(f.c, 22, 3, 0));
  // In a geometry shader each Resolve makes a new temporary and a new ring export. LinkedValue
  // returns the latest one, so it has to be read right after the Resolve it belongs to.
  VRegInfo* a = out->Resolve(kWriteX, f.cfg);
  IRInst* first = out->LinkedValue();
  VRegInfo* b = out->Resolve(kWriteY, f.cfg);
  IRInst* second = out->LinkedValue();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(a, b);
  EXPECT_EQ(second->Opcode(), IrOp::IrExportRing);
  EXPECT_EQ(second->GetWriteMask(), kWriteY);
  EXPECT_EQ(second->GetOperandReg(1), b);
  VRegInfo* ring = f.cfg->regTable->Find(49, 0, 0);
  EXPECT_EQ(second->GetOperandReg(0), ring);
  EXPECT_EQ(second->GetOperandReg(2), ring);
  EXPECT_EQ(second->block, nullptr);  // the caller places it
}

TEST(Interpolators, MemoryExportKindsGetOneExportEach) {
  CfgFixture f;
  auto* out = static_cast<Interpolator*>(VregFindOrCreate(f.c, 22, 0, 0));
  // A refusal is not remembered: the same call succeeds once the chip's outputSlots option is on.
  EXPECT_EQ(out->InterpolatorFor(67, 0, f.c), nullptr);  // the chip asks for none
  static_cast<testing::TestChip*>(f.c->chip)->config.outputSlots = true;
  EXPECT_EQ(out->InterpolatorFor(22, 0, f.c), nullptr);  // not a memory-export kind
  IRInst* rta = out->InterpolatorFor(67, 0, f.c);
  ASSERT_NE(rta, nullptr);
  EXPECT_EQ(out->InterpolatorFor(67, 0, f.c), rta);
  EXPECT_EQ(f.cfg->special[43], rta);
  IRInst* vpa = out->InterpolatorFor(70, 0, f.c);
  EXPECT_EQ(f.cfg->special[44], vpa);
  EXPECT_EQ(rta->GetOperandReg(1), out->valueReg);
  EXPECT_EQ(rta->block, f.exit);
}

TEST(ExportSlots, GeometryShadersExportTheirSlots) {
  struct Case {
    int32_t stage;
    uint32_t kind;
    bool exported;
  };
  // In this table only kind 49 in stage 2 gets an export, while the location is fixed to the
  // register's number in all three rows.
  const Case cases[] = {{2, 49, true}, {2, 63, false}, {0, 49, false}};
  for (const Case& k : cases) {
    CfgFixture f;
    f.cfg->stage = k.stage;
    VRegInfo* slot = VregFindOrCreate(f.c, k.kind, 4, 0);
    EXPECT_EQ(slot->location, 4);
    EXPECT_NE(slot->flags & kVRegFixedLocation, 0);
    IRInst* out = f.exit->FirstInst();
    ASSERT_EQ(out != nullptr, k.exported);
    if (!out) continue;
    EXPECT_EQ(out->GetOperandReg(0), slot);
    // The slot is exported from itself, with no temporary between.
    EXPECT_EQ(out->GetOperandReg(1), slot);
    EXPECT_EQ(out->GetWriteMask(), kWriteX);
    EXPECT_TRUE(f.cfg->IsTracked(out));
  }
}

// A chip whose literal buffer is constant buffer 0.
void GiveLiteralBuffer(CfgFixture& f) {
  auto& config = static_cast<testing::TestChip*>(f.c->chip)->config;
  config.literalCbId = 0;
  // The limit is exclusive, so 1 is the smallest that admits buffer 0.
  config.constBufferIdLimit = 1;
}

TEST(LiteralBuffer, RawLiteralsAreReadThroughOneBufferLoad) {
  struct Case {
    uint32_t type;
    uint32_t value;
    bool special;
  };
  // Type 1 alone does not send a literal to the buffer: raw 0x10014 and 21 read as themselves, as
  // do the typed integer and float.
  const Case cases[] = {{1, 7, true}, {1, 0x10014, false}, {1, 21, false}, {3, 7, false}, {2, 7, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    CfgFixture f;
    GiveLiteralBuffer(f);
    auto* lit = static_cast<FixedValue*>(VregFindOrCreate(f.c, 13, -3, 0));
    // A negative number gives the literal a definition on creation, whose x channel the test then
    // fills.
    ASSERT_EQ(lit->NumDefs(), 1u);
    IRInst* def = reinterpret_cast<IRInst*>(lit->defs.vector->data[0]);
    SetConstComponent(def, 0, k.type, k.value);
    VRegInfo* r = lit->Resolve(kWriteAll, f.cfg);
    if (!k.special) {
      EXPECT_EQ(r, lit);
      EXPECT_EQ(Count(f.entry, 267), 0u);
      continue;
    }
    ASSERT_NE(r, lit);
    EXPECT_TRUE(r->IsTempValue());
    // The load is made once, and later calls get its temporary again.
    EXPECT_EQ(lit->Resolve(kWriteAll, f.cfg), r);
    EXPECT_EQ(Count(f.entry, 267), 1u);
    IRInst* load = reinterpret_cast<IRInst*>(r->defs.vector->data[0]);
    EXPECT_EQ(load->Opcode(), IrOp::IrCbLoad);
    EXPECT_EQ(load->GetOperandReg(1)->kind, 65u);
    // The literal itself is the load's address for now; BindLiteralConstants later replaces it
    // with the assigned number.
    EXPECT_EQ(load->GetOperandReg(2), lit);
    EXPECT_EQ(load->GetWriteMask(), kWriteAll);
  }
  // A raw literal as the literal tables make it (no known bit on raw channels).
  {
    CfgFixture f;
    GiveLiteralBuffer(f);
    IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
    SetSourceLiteralBits(user, f.cfg, 1, 0x3f800000u, 0x3f800000u, 0x3f800000u, 0x3f800000u);
    auto* lit = static_cast<FixedValue*>(user->GetOperandReg(1));
    ASSERT_NE(lit, nullptr);
    VRegInfo* r = lit->Resolve(kWriteAll, f.cfg);
    EXPECT_NE(r, lit);
    EXPECT_EQ(Count(f.entry, 267), 1u);
  }
  // The buffer id must lie in [0, the chip's limit): -1 is no buffer.
  for (int32_t id : {3, 4, -1}) {
    CfgFixture g;
    auto& config = static_cast<testing::TestChip*>(g.c->chip)->config;
    config.literalCbId = id;
    config.constBufferIdLimit = 4;
    auto* lit = static_cast<FixedValue*>(VregFindOrCreate(g.c, 13, -3, 0));
    SetConstComponent(reinterpret_cast<IRInst*>(lit->defs.vector->data[0]), 0, 1, 7);
    VRegInfo* r = nullptr;
    // RunArmed returns 0 when the call completes and 1 when compilation is abandoned, so r stays
    // null for ids 4 and -1 and is followed just for id 3.
    EXPECT_EQ(g.c->RunArmed([&] { r = lit->Resolve(kWriteAll, g.cfg); }), id == 3 ? 0 : 1);
    // The request is recorded even when the id is refused.
    EXPECT_TRUE(config.literalCbRequested);
    if (id == 3) {
      EXPECT_EQ(reinterpret_cast<IRInst*>(r->defs.vector->data[0])->GetOperandReg(1)->number, 3);
    }
  }
  // An IL literal (number >= 0) has no definition and reads as itself.
  CfgFixture f;
  VRegInfo* il = VregFindOrCreate(f.c, 13, 5, 0);
  EXPECT_EQ(il->Resolve(kWriteAll, f.cfg), il);
}

}  // namespace
}  // namespace orv::sc
