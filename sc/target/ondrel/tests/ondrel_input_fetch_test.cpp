// Ondrel's reads of inputs the IL addresses through a register: outside the
// vertex stage Kivo's projection, in a vertex shader the vertex-input
// scratch buffer at the address; and the hull stage's control-point reads.
// The IR validator runs after each; the interpreter checks the address.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/cfg/input_layout.h"
#include "sc/core/dlist.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/tests/ir_interpreter.h"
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

// A geometry shader's vertex chosen by r5.x + offset: the primitive's six
// vertex offsets (triangles with adjacency) stored once, each call one
// address computation and one scratch load; the load gives the chosen
// vertex's offset. A primitive code past 4 has no vertices: 13.
TEST(OndrelFetchSetup, VertexOffsetsStoredOnceAndReadByIndex) {
  constexpr uint32_t kTemp = 4u << 16;
  const uint32_t address[] = {kTemp | 5};
  OndrelFixture f;
  f.MakeCfg(2);
  Block* body = f.cfg->NextBlock(f.cfg->entry);
  const int32_t first = TakeFreshNumber(f.c), second = TakeFreshNumber(f.c);
  ASSERT_EQ(f.Status([&] {
    f.Chip()->EmitFetchSetup(f.cfg, body, address, 0, 1, first, 4, 4);
    f.Chip()->EmitFetchSetup(f.cfg, body, address, 0, 3, second, 4, 4);
  }), 0);
  const IrReport report = ValidateIR(*f.cfg);
  EXPECT_TRUE(report.Ok()) << report.Text();
  std::vector<uint32_t> ops;
  for (IRInst* i : Body(body)) ops.push_back(i->Opcode());
  std::vector<uint32_t> expected(6, IrOp::IrScratchStore);
  for (int k = 0; k < 2; ++k) {
    expected.push_back(IrOp::IrAddInt);
    expected.push_back(IrOp::IrScratchLoad);
  }
  EXPECT_EQ(ops, expected);
  ASSERT_NE(f.cfg->fetchSetupInst, nullptr);
  const int32_t buffer = f.cfg->fetchSetupInst->ops[0].number;
  EXPECT_NE(f.cfg->keptScratchBuffers & (1u << buffer), 0u);
  EXPECT_EQ(f.cfg->scratchBufferSizes->data[buffer], 6u);

  // {34, 0}.xyw and {34, 1}.xyz are the vertex offsets 0-5; r5.x is 1.
  IrInterpreter run(f.cfg);
  run.SetRegister(34, 0, {100, 101, 0, 102});
  run.SetRegister(34, 1, {103, 104, 105, 0});
  run.SetRegister(0, 5, {1, 0, 0, 0});
  run.Run();
  const std::vector<IRInst*> made = Body(body);
  Word4 v{};
  ASSERT_TRUE(run.LastValue(made[7], &v));
  EXPECT_EQ(v[0], 102u);  // vertex 1 + 1
  ASSERT_TRUE(run.LastValue(made[9], &v));
  EXPECT_EQ(v[0], 104u);  // vertex 1 + 3

  OndrelFixture g;
  g.MakeCfg(2);
  EXPECT_EQ(g.Status([&] {
    g.Chip()->EmitFetchSetup(g.cfg, g.cfg->NextBlock(g.cfg->entry), address, 0, 0, TakeFreshNumber(g.c), 4, 5);
  }), kStatusInternal);
}

// A control point v[vertex][attribute]: c := vertex + the thread's base
// ({34, 0}.x), plus the driver's (value - 4) << 4 when the two lie in
// different waves of 64; then + attribute << 8, and the fetch at c. The same
// address from immediates and from address registers plus immediates.
TEST(OndrelSystemValueInput, ControlPointAddress) {
  constexpr uint32_t kTwoD = 1u << 25, kAddress = 2u << 23, kImmediate = 1u << 26, kTemp = 4u << 16;
  const std::vector<uint32_t> forms[] = {
      {kTwoD | 2, 3},                                                                 // v[2][3]
      {kTwoD | kAddress | kImmediate, kTemp | 7, 1, kAddress | kImmediate, kTemp | 3, 2},  // v[r7.x+1][r3.x+2]
  };
  // Thread base 70: vertex 72 in the same wave; base 62: vertex 64 in the
  // next, moved by (10 - 4) << 4.
  const struct {
    uint32_t base, address;
  } waves[] = {{70, 72 + (3 << 8)}, {62, 64 + 96 + (3 << 8)}};
  for (const std::vector<uint32_t>& form : forms) {
    for (const auto& w : waves) {
      SCOPED_TRACE(::testing::Message() << form.size() << " " << w.base);
      OndrelFixture f;
      f.MakeCfg(4);
      f.Scalar().driverCbId = 3;
      Block* body = f.cfg->NextBlock(f.cfg->entry);
      DList list;
      int32_t reg = 0, type = -1;
      ASSERT_EQ(f.Status([&] { f.Chip()->EmitSystemValueInput(&list, form.data(), &reg, &type, f.c); }), 0);
      EXPECT_EQ(type, 4);
      std::vector<IRInst*> made;
      while (DListNode* n = list.First()) {
        n->Unlink();
        made.push_back(static_cast<IRInst*>(n));
        body->Append(made.back());
        BindOperandRegisters(f.cfg, made.back());
      }
      const IrReport report = ValidateIR(*f.cfg);
      EXPECT_TRUE(report.Ok()) << report.Text();
      ASSERT_GE(made.size(), 3u);
      IRInst* fetch = made.back();
      EXPECT_EQ(fetch->Opcode(), IrOp::IrFetchVertex);
      EXPECT_EQ(fetch->ops[0].number, reg);
      IrInterpreter run(f.cfg);
      run.SetRegister(34, 0, {w.base, 0, 0, 0});
      run.SetRegister(0, 7, {1, 0, 0, 0});
      run.SetRegister(0, 3, {1, 0, 0, 0});
      for (IRInst* i : made)
        if (i->Opcode() == IrOp::IrCbLoad) {
          EXPECT_EQ(i->GetOperandReg(1)->number, 3);
          run.SetInput(i, {10, 0, 0, 0});
        }
      run.Run();
      Word4 address{};
      ASSERT_TRUE(run.LastValue(made[made.size() - 2], &address));
      EXPECT_EQ(address[0], w.address);
    }
  }
}

// Without the driver's buffer, or with a register-relative dimension, the
// translation fails and the list stays empty.
TEST(OndrelSystemValueInput, UnreadableFormsFail) {
  constexpr uint32_t kTwoD = 1u << 25, kTemp = 4u << 16;
  for (bool noBuffer : {true, false}) {
    OndrelFixture f;
    f.MakeCfg(4);
    f.Scalar().driverCbId = noBuffer ? -1 : 3;
    const uint32_t tokens[] = {kTwoD | (noBuffer ? 0u : 1u << 23), kTemp | 1, 5};
    DList list;
    int32_t reg = 0, type = -1;
    EXPECT_EQ(f.Status([&] { f.Chip()->EmitSystemValueInput(&list, tokens, &reg, &type, f.c); }), kStatusInternal);
    EXPECT_EQ(list.First(), nullptr);
  }
}

}  // namespace
}  // namespace orv::sc::testing
