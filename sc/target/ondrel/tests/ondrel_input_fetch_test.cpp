// Ondrel's reads of inputs the IL addresses through a register: outside the
// vertex stage Kivo's projection, in a vertex shader the vertex-input
// scratch buffer at the address. The IR validator runs after each.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/input_layout.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kKindTbi = 62;
constexpr uint32_t kIlTypeAddress = 34;
// Vertex inputs declared and copied to scratch, not kept in registers.
constexpr uint32_t kCopiedToScratch = kInputVertexDeclared & ~kInputVertexInRegisters;

// v[a0.x + 3]: relative mode 2 with the address operand and the immediate.
std::vector<uint32_t> AddressedInput() { return {1u << 16 | 2u << 23 | 1u << 26, kIlTypeAddress << 16, 3}; }

std::vector<IRInst*> Body(Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) out.push_back(i);
  return out;
}

TEST(OndrelInputFetch, OutsideTheVertexStageTheAddressIsProjected) {
  OndrelFixture f;
  f.MakeCfg(1);
  Block* body = f.cfg->NextBlock(f.cfg->entry);
  std::vector<uint32_t> operand = AddressedInput();
  int32_t reg = -99, type = -1;
  ASSERT_EQ(f.Status([&] { f.Chip()->EmitInputFetch(f.cfg, body, operand.data(), &reg, &type); }), 0);
  const IrReport report = ValidateIR(*f.cfg);
  EXPECT_TRUE(report.Ok()) << report.Text();
  EXPECT_EQ(type, 4);
  EXPECT_NE(f.cfg->flags[0] & 32u, 0u);
  const std::vector<IRInst*> made = Body(body);
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0]->Opcode(), IrOp::IrAddInt);
  EXPECT_EQ(made[1]->Opcode(), IrOp::IrProjection);
  EXPECT_EQ(made[1]->ops[0].kind, kKindTbi);
  EXPECT_EQ(made[2]->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(made[2]->ops[0].reg->number, reg);
}

// A vertex shader reads the scratch buffer its inputs are copied to (made
// on the first read, kept in memory, the same for the second); when the
// inputs are not copied there, there is nothing to read: 13.
TEST(OndrelInputFetch, VertexShadersReadTheInputCopy) {
  for (uint32_t flags : {kCopiedToScratch, kInputVertexDeclared, 0u}) {
    SCOPED_TRACE(flags);
    OndrelFixture f;
    f.MakeCfg(0);
    f.cfg->inputLayout.flags = flags;
    Block* body = f.cfg->NextBlock(f.cfg->entry);
    std::vector<uint32_t> operand = AddressedInput();
    int32_t reg = -99, type = -1;
    const int32_t status = f.Status([&] {
      f.Chip()->EmitInputFetch(f.cfg, body, operand.data(), &reg, &type);
      f.Chip()->EmitInputFetch(f.cfg, body, operand.data(), &reg, &type);
    });
    if (flags != kCopiedToScratch) {
      EXPECT_EQ(status, kStatusInternal);
      continue;
    }
    ASSERT_EQ(status, 0);
    const IrReport report = ValidateIR(*f.cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
    EXPECT_NE(f.cfg->flags[0] & 8u, 0u);
    const int32_t buffer = f.cfg->inputLayout.vertexInputScratch;
    ASSERT_GE(buffer, 0);
    EXPECT_NE(f.cfg->keptScratchBuffers & (1u << buffer), 0u);
    const std::vector<IRInst*> made = Body(body);
    ASSERT_EQ(made.size(), 4u);
    for (int k : {1, 3}) {
      IRInst* load = made[static_cast<size_t>(k)];
      EXPECT_EQ(load->Opcode(), IrOp::IrScratchLoad);
      EXPECT_EQ(load->GetOperandReg(1)->kind, kKindScratchBuffer);
      EXPECT_EQ(load->GetOperandReg(1)->number, buffer);
      EXPECT_EQ(load->GetOperandReg(2), made[static_cast<size_t>(k - 1)]->ops[0].reg);
      EXPECT_EQ(load->GetOperandSwizzle(2), 0u);
    }
    EXPECT_EQ(made[3]->ops[0].reg->number, reg);
  }
}

}  // namespace
}  // namespace orv::sc::testing
