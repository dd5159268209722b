/*
 * Checks which channels an instruction reads from a source operand. The answer depends on the
 * instruction's class: some classes have fixed reads, others follow the write mask, a destination
 * select or the resource records hung on the CFG. SourceChannelsRead answers in operand positions,
 * and SourceChannelsReadFlags carries those positions through the operand's swizzle to register
 * channels. Tests that rest on the opcode table look the class up first, since the table decides
 * which opcodes they can use.
 */
#include "sc/core/regs/source_reads.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

// Read masks hold one byte per channel, x lowest, with 1 for a channel that is read. Write masks
// run the other way: a 0 byte marks a written channel, so the two can't be compared directly.
constexpr uint32_t kX = 0x00000001, kY = 0x00000100, kZ = 0x00010000, kW = 0x01000000;
constexpr uint32_t kXY = kX | kY, kXYZ = kXY | kZ, kAll = kXYZ | kW;

TEST(SourceReads, FixedClassesReadTheirChannelsWhateverTheMask) {
  struct Row {
    int32_t cls;
    uint32_t reads[4];  // operands 1..4
  };
  const Row rows[] = {
      {2, {kXY | kW, kXY | kW, kXY | kW, kXY | kW}}, {3, {kXY, kXY, kZ, kXY}}, {4, {kXYZ, kXYZ, kXYZ, kXYZ}},
      {7, {kXYZ, kXYZ, kW, kW}},                      {10, {kAll, kAll, kAll, kAll}}, {13, {kAll, kX, kAll, kAll}},
      {22, {kAll, kX, kAll, kAll}},                   {28, {kX, kX, kX, kX}},       {30, {kXY, kXY, kXY, kXY}},
  };
  CfgFixture f;
  uint32_t checked = 0;
  for (uint32_t op = 0; op < 602; ++op) {
    IRInst* inst = NewIRInst(op, f.c);
    const int32_t cls = GetClassCode(f.c, inst);
    for (const Row& row : rows) {
      if (row.cls != cls) continue;
      ++checked;
      for (uint32_t i = 1; i <= 4; ++i) {
        // Only x is written, so a row wider than x shows that the mask plays no part in these
        // classes.
        EXPECT_EQ(SourceChannelsRead(inst, i, f.cfg, kWriteX), row.reads[i - 1]) << "opcode " << op << " operand " << i;
      }
    }
  }
  // Guards against a table in which no opcode falls into a listed class, when the loop would check
  // nothing.
  EXPECT_GT(checked, 0u);
}

TEST(SourceReads, ComponentWiseFollowsTheMaskAndTrimsSwizzles) {
  CfgFixture f;
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  ASSERT_EQ(GetClassCode(f.c, add), 0);
  EXPECT_EQ(SourceChannelsRead(add, 1, f.cfg, kWriteAll), kAll);
  EXPECT_EQ(SourceChannelsRead(add, 1, f.cfg, 0x00010001), kY | kW);
  add->ops[0].swizzle = 0x00010001;  // writes y and w
  add->ops[1].swizzle = 0x00020103;  // reads w, y, z, x
  // Written positions y and w select components y and x through the swizzle, hence y and x. The
  // next call narrows the positions to w alone, which leaves x.
  EXPECT_EQ(SourceChannelsReadFlags(add, 1, kAll, f.cfg), kY | kX);
  EXPECT_EQ(SourceChannelsReadFlags(add, 1, kW, f.cfg), kX);
  TrimSourceSwizzle(add, 1, f.cfg);
  // Positions x and z aren't written, so their selects become 4; y keeps 1 and w keeps 0.
  EXPECT_EQ(add->GetOperandSwizzle(1), 0x00040104u);

  IRInst* def = NewIRInst(IrOp::IrAddFloat, f.c);
  def->ops[0].swizzle = 0x01010100;  // x only
  // The add reads x and y. A definition of x alone covers part of that, so the first question
  // fails while the second holds; one of z alone touches neither.
  EXPECT_FALSE(ReadsOnlyWrittenChannels(add, 1, def, f.cfg));
  EXPECT_TRUE(ReadsChannelWrittenBy(add, 1, def, f.cfg));
  def->ops[0].swizzle = 0x01000101;  // z only
  EXPECT_FALSE(ReadsChannelWrittenBy(add, 1, def, f.cfg));
  def->ops[0].swizzle = kWriteAll;
  EXPECT_TRUE(ReadsOnlyWrittenChannels(add, 1, def, f.cfg));
}

TEST(SourceReads, StreamAndTemplateOperandsReadX) {
  CfgFixture f;
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  for (uint32_t kind : {63u, 71u}) {
    add->ops[2].kind = kind;
    add->ops[2].reg = nullptr;
    EXPECT_EQ(SourceChannelsRead(add, 2, f.cfg, kWriteAll), kX);
  }
  EXPECT_EQ(SourceChannelsRead(add, 1, f.cfg, kWriteAll), kAll);
}

TEST(SourceReads, PackedDotsReadOneChannelPerOperandPair) {
  CfgFixture f;
  IRInst* dot = NewIRInst(IrOp::IrDot4_8S, f.c);
  if (GetClassCode(f.c, dot) != 5) GTEST_SKIP() << "opcode table gives another class";
  // Indexed by operand, so entry 0 is unused. Operands 1 and 2 share x, 3 and 4 share y, and so
  // on; operand 9 lies past the last pair and reads nothing.
  const uint32_t want[9] = {0, kX, kX, kY, kY, kZ, kZ, kW, kW};
  for (uint32_t i = 1; i <= 8; ++i) EXPECT_EQ(SourceChannelsRead(dot, i, f.cfg, kWriteAll), want[i]);
  EXPECT_EQ(SourceChannelsRead(dot, 9, f.cfg, kWriteAll), 0u);
}

// A gradient fetch's result channel holds the gradient of the source
// position its destination select names: once a channel pass has moved the
// result to w with its select, the read is still the position the select
// names, not position w.
TEST(SourceReads, GradientFetchesReadThePositionsTheirSelectsName) {
  CfgFixture f;
  for (uint32_t op : {IrOp::IrDsx, IrOp::IrDsy}) {
    IRInst* d = NewIRInst(op, f.c);
    if (!d->info->Has(OpProp::IsTextureInst) || GetClassCode(f.c, d) != 9)
      GTEST_SKIP() << "the test chip takes gradients in the ALU";
    d->ops[0].swizzle = kWriteX;
    d->ops[1].swizzle = 0x04040401;  // position x reads y
    EXPECT_EQ(GetAuxValue(d), kIdentitySwizzle);
    EXPECT_EQ(SourceChannelsReadFlags(d, 1, kAll, f.cfg), kY);

    constexpr uint32_t kWToX = 0x00070707;  // w takes component x, the rest masked
    d->ops[0].swizzle = kWriteW;
    SetAuxValue(d, kWToX);
    // The select sends component x to w, so writing w reads position x; the swizzle then turns
    // position x into channel y. Following the write mask directly would give position w, whose
    // swizzle byte is 4.
    EXPECT_EQ(SourceChannelsRead(d, 1, f.cfg, kWriteW), kX) << op;
    EXPECT_EQ(SourceChannelsReadFlags(d, 1, kAll, f.cfg), kY) << op;
    IRInst* input = NewIRInst(IrOp::IrMulAddFloat, f.c);
    input->ops[0].swizzle = kWriteY;
    EXPECT_TRUE(ReadsChannelWrittenBy(d, 1, input, f.cfg)) << op;
    // Two channels from one position, and a constant select that reads nothing.
    d->ops[0].swizzle = 0x00000101;  // z and w
    SetAuxValue(d, 0x05000707);      // z: x, w: the constant 0
    EXPECT_EQ(SourceChannelsRead(d, 1, f.cfg, d->GetWriteMask()), kX) << op;
  }
}

int32_t Dimension2d(const CFG*, const IRInst*) { return 2; }
uint32_t ReturnsXY(const CFG*, const IRInst*) { return kXY; }
const ResourceReadOps kResources = {Dimension2d, ReturnsXY};

TEST(SourceReads, ResourceAccessesAskTheResourceRecords) {
  CfgFixture f;
  uint32_t fetch = 0, load = 0;
  for (uint32_t op = 0; op < 602 && (!fetch || !load); ++op) {
    IRInst* inst = NewIRInst(op, f.c);
    const int32_t cls = GetClassCode(f.c, inst);
    // Gradient opcodes can share class 9 but read by their select, so they are left out of the
    // search for a fetch that asks the records.
    if (!fetch && cls == 9 && (op < IrOp::IrDsx || op > IrOp::IrDsy1) && !(inst->info->FlagByte(16) & 0x10) &&
        inst->info->AuxCode() == 0 && op != IrOp::IrFetchTextureMap) {
      fetch = op;
    }
    if (!load && cls == 20) load = op;
  }
  if (fetch) {
    IRInst* inst = NewIRInst(fetch, f.c);
    EXPECT_EQ(SourceChannelsRead(inst, 1, f.cfg, kWriteX), kAll);  // no records: everything
    f.cfg->resourceReads = &kResources;
    EXPECT_EQ(SourceChannelsRead(inst, 1, f.cfg, kWriteX), DimensionCoordChannels(2));
    f.cfg->resourceReads = nullptr;
  }
  if (load) {
    IRInst* inst = NewIRInst(load, f.c);
    EXPECT_EQ(SourceChannelsRead(inst, 2, f.cfg, kWriteX), kAll);
    f.cfg->resourceReads = &kResources;
    // Operand 1 keeps reading everything with records present, while operand 2 takes the record's
    // answer.
    EXPECT_EQ(SourceChannelsRead(inst, 1, f.cfg, kWriteX), kAll);
    EXPECT_EQ(SourceChannelsRead(inst, 2, f.cfg, kWriteX), kXY);
  }
  EXPECT_TRUE(fetch || load);
}

}  // namespace
}  // namespace orv::sc
