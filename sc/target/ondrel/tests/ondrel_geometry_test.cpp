// Ondrel's geometry ring: the emit counters, the ring addresses and the
// stream each ring export takes from the emit after it. The IR validator
// runs after every pass.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

void ExpectGeometryIrValid(CFG* cfg, const char* step) {
  const IrReport report = ValidateIR(*cfg);
  EXPECT_TRUE(report.Ok()) << step << ": " << report.Text();
}

struct GeometryRig : OndrelFixture {
  GeometryRig() {
    MakeCfg(2);
    body = cfg->NextBlock(cfg->entry);
    cfg->outputFacts.maxOutputVertices = 3;
  }
  Block* body = nullptr;

  IRInst* Emit(uint32_t stream) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* e = build.Create(IrOp::IrEmit);
    e->OpWord(kWordOutputStream) = stream;
    return e;
  }
  // A ring export of slot `slot` writing a value the body defines.
  IRInst* Ring(uint32_t slot) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    VRegInfo* v = FreshTemporary(c);
    IRInst* def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, v, kWriteAll);
    SetSourceLiteralInt(def, cfg, 1, 1, 2, 3, 4);
    IRInst* r = build.Create(IrOp::IrExportRing);
    build.SetResultLocation(r, static_cast<int32_t>(slot), 0);
    build.SetSourceReg(r, 1, {v, kIdentitySwizzle});
    r->sourceCount = 1;
    r->OpWord(kWordExportRingSlot) = slot;
    return r;
  }
  int32_t Count(uint32_t op) const {
    int32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) n += (i->flags[0] & kInstInBlock) && i->Opcode() == op;
    return n;
  }
};

// One stream and no emit limits: four zeroed counters, an add of 4 after
// each emit, and every ring export's address from its stream's counter.
TEST(OndrelGeometry, OneStreamGetsCountersAndRingAddresses) {
  GeometryRig r;
  IRInst* ring0 = r.Ring(0);
  IRInst* emit0 = r.Emit(0);
  IRInst* ring1 = r.Ring(1);
  r.Emit(0);
  ASSERT_EQ(r.Status([&] { r.Chip()->FinishStageTranslation(2, r.c); }), 0);
  ExpectGeometryIrValid(r.cfg, "FinishStageTranslation");
  EXPECT_EQ(r.Count(IrOp::IrSetGTUint), 0);
  EXPECT_EQ(r.Count(IrOp::IrCndEInt), 0);
  // Two counter steps and one address per ring export.
  EXPECT_EQ(r.Count(IrOp::IrAddInt), 4);
  IRInst* step = r.body->NextInst(emit0);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->Opcode(), IrOp::IrAddInt);
  for (IRInst* ring : {ring0, ring1}) {
    ASSERT_GE(ring->sourceCount, 2);
    VRegInfo* address = ring->GetOperandReg(2);
    ASSERT_NE(address, nullptr);
    IRInst* add = nullptr;
    for (IRInst* i = r.body->FirstInst(); i && i != ring; i = r.body->NextInst(i)) add = i;
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->Opcode(), IrOp::IrAddInt);
    EXPECT_EQ(add->ops[0].reg, address);
    EXPECT_EQ(add->GetOperandReg(1), step->ops[0].reg);  // stream 0's counter
  }
}

// The ring's own operand trails a ring export's sources: the address goes
// in front of it, as source 2, and the ring's operand moves to source 3.
TEST(OndrelGeometry, TheAddressGoesBeforeTheRingsOperand) {
  GeometryRig r;
  IRInst* ring = r.Ring(1);
  VRegInfo* memory = VregFindOrCreate(r.c, 49, 0, 0);
  IrBuilder build(r.c);
  build.SetSourceReg(ring, 2, {memory, 0});
  ring->sourceCount = 2;
  r.Emit(0);
  ASSERT_EQ(r.Status([&] { r.Chip()->FinishStageTranslation(2, r.c); }), 0);
  ExpectGeometryIrValid(r.cfg, "FinishStageTranslation");
  ASSERT_EQ(ring->sourceCount, 3);
  EXPECT_EQ(ring->GetOperandReg(3), memory);
  VRegInfo* address = ring->GetOperandReg(2);
  ASSERT_NE(address, nullptr);
  EXPECT_NE(address, memory);
  IRInst* add = nullptr;
  for (IRInst* i = r.body->FirstInst(); i && i != ring; i = r.body->NextInst(i)) add = i;
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->Opcode(), IrOp::IrAddInt);
  EXPECT_EQ(add->ops[0].reg, address);
}

// The classification's CFG-flag reasons: branches (flag 24), flag 22 (this
// chip has no stage-mode flag to excuse it) and flag 25; several streams
// with more than one used give reason 0x80000 alone.
TEST(OndrelGeometry, ClassificationReasonsFollowTheCfgFlags) {
  const struct {
    uint32_t flag;
    uint32_t streams;  // used-stream mask with several streams declared; 0: one stream
    uint32_t reasons;
  } cases[] = {{24, 0, 0x1}, {22, 0, 0x80}, {25, 0, 0x100}, {25, 0x3, 0x80100}, {0, 0x2, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.flag << " " << k.streams);
    GeometryRig r;
    if (k.flag) r.cfg->flags[0] |= 1u << k.flag;
    if (k.streams) {
      r.cfg->flags[0] |= kCfgMultiStream;
      r.Chip()->usedStreamMask = k.streams;
    }
    ASSERT_EQ(r.Status([&] { r.Chip()->FinishGeometryShader(r.cfg, r.c); }), 0);
    EXPECT_EQ(r.Chip()->geometryReasons, k.reasons);
  }
}

// With several streams a ring export takes the stream of the emit after it
// when that stream writes its register, and goes otherwise; one after the
// last emit of a block that reaches no emit goes too.
TEST(OndrelGeometry, RingExportsTakeTheStreamOfTheFollowingEmit) {
  GeometryRig r;
  r.cfg->flags[0] |= kCfgMultiStream;
  Ondrel* chip = r.Chip();
  chip->streamRegisterMask[0] = 0x2;  // stream 0 writes register 1
  chip->streamRegisterMask[1] = 0x1;  // stream 1 writes register 0
  IRInst* a = r.Ring(0);
  r.Emit(1);
  IRInst* b = r.Ring(1);
  r.Emit(0);
  IRInst* dropped = r.Ring(0);  // stream 0 does not write register 0
  r.Emit(0);
  IRInst* trailing = r.Ring(1);
  ASSERT_EQ(r.Status([&] { chip->TagRingExportStreams(r.c); }), 0);
  ExpectGeometryIrValid(r.cfg, "TagRingExportStreams");
  EXPECT_EQ(a->OpWord(kWordOutputStream), 1u);
  EXPECT_EQ(b->OpWord(kWordOutputStream), 0u);
  EXPECT_FALSE(dropped->flags[0] & kInstInBlock);
  EXPECT_FALSE(trailing->flags[0] & kInstInBlock);
}

// An emit or ring export naming a stream past the four counters has no ring
// space: the compile fails with 13 rather than index past the counters.
TEST(OndrelGeometry, StreamsPastTheCountersFail) {
  for (bool ring : {false, true}) {
    GeometryRig r;
    if (ring) {
      r.Ring(0)->OpWord(kWordOutputStream) = 4;
    } else {
      r.Emit(7);
    }
    EXPECT_EQ(r.Status([&] { r.Chip()->FinishStageTranslation(2, r.c); }), kStatusInternal) << ring;
  }
}

}  // namespace
}  // namespace orv::sc::testing
