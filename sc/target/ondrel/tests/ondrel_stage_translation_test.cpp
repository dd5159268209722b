// Ondrel's stage set-up after IL translation: the descriptor buffers, the
// depth clamp, the stencil packing and the barycentric register layout. The
// IR validator runs after every pass.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kStageKindCb = 65;
constexpr uint32_t kStageKindBarycentric = 104;
constexpr uint32_t kStageSpecialDepth = 39;
constexpr uint32_t kStageSpecialStencil = 41;
constexpr uint32_t kStageSpecialStencilOp = 42;

void ExpectStageIrValid(CFG* cfg, const char* step) {
  const IrReport report = ValidateIR(*cfg);
  EXPECT_TRUE(report.Ok()) << step << ": " << report.Text();
}

struct OndrelStageRig : OndrelFixture {
  explicit OndrelStageRig(int32_t stageKind) {
    MakeCfg(stageKind);
    body = cfg->NextBlock(cfg->entry);
  }
  Block* body = nullptr;

  // An export of `kind` in special slot `slot`, writing `mask` from a
  // temporary the body defines.
  IRInst* Export(uint32_t slot, uint32_t kind, uint32_t mask) {
    IrBuilder build(c);
    VRegInfo* value = FreshTemporary(c);
    build.SetInsertPoint(body);
    IRInst* def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, value, kWriteAll);
    SetSourceLiteralInt(def, cfg, 1, 1, 2, 3, 4);
    build.SetInsertPoint(cfg->exit);
    IRInst* out = build.Create(IrOp::IrExportFloat);
    build.SetResultLocation(out, 0, kind);
    build.SetWriteMask(out, mask);
    build.SetSourceReg(out, 1, {value, kIdentitySwizzle});
    cfg->special[slot] = out;
    return out;
  }
  // An input declaration in the entry block of register {kind, number}.
  IRInst* Declaration(uint32_t kind, int32_t number) {
    IrBuilder build(c);
    build.SetInsertPoint(cfg->entry);
    IRInst* d = build.Create(IrOp::IrLoadInterp);
    build.SetResultLocation(d, number, kind);
    build.SetWriteMask(d, kWriteAll);
    return d;
  }
  int32_t Finish() { return Status([&] { Chip()->FinishStageTranslation(cfg->stage, c); }); }
  std::vector<IRInst*> Placed(uint32_t op) const {
    std::vector<IRInst*> out;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) out.push_back(i);
    return out;
  }
};

// A pixel shader without resources still gets both descriptor buffers,
// defined once in the entry block after its declarations, tagged with their
// number and reading their own register.
TEST(OndrelStageTranslation, DescriptorBuffersAreDefinedAfterTheDeclarations) {
  OndrelStageRig r(1);
  IRInst* declaration = r.Declaration(0, 0);
  ASSERT_EQ(r.Finish(), 0);
  ExpectStageIrValid(r.cfg, "FinishStageTranslation");
  const std::vector<IRInst*> defs = r.Placed(IrOp::IrMemInit);
  ASSERT_EQ(defs.size(), 2u);
  std::vector<int32_t> numbers;
  for (IRInst* d : defs) {
    EXPECT_EQ(d->block, r.cfg->entry);
    VRegInfo* reg = d->ops[0].reg;
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->kind, kStageKindCb);
    numbers.push_back(reg->number);
    EXPECT_EQ(d->GetOperandReg(static_cast<uint32_t>(d->sourceCount)), reg);
    // Source 1 is the tagged literal, not the register.
    EXPECT_NE(d->GetOperandReg(1), reg);
    EXPECT_GE(d->sourceCount, 2);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{kOndrelSamplerCb, kOndrelResourceCb}));
  // Both follow the declaration.
  for (IRInst* i = r.cfg->entry->FirstInst(); i && i != declaration; i = r.cfg->entry->NextInst(i))
    EXPECT_NE(i->Opcode(), IrOp::IrMemInit);
  // A second run finds both defined.
  ASSERT_EQ(r.Status([&] { r.Chip()->AddDescriptorLoads(r.cfg); }), 0);
  EXPECT_EQ(r.Placed(IrOp::IrMemInit).size(), 2u);
}

// The conservative depth kinds become plain depth clamped against the
// position's z; option 167 leaves only the pinning.
TEST(OndrelStageTranslation, DepthExportClampFollowsItsKind) {
  const struct {
    uint32_t kind;
    bool option167;
    int32_t mode;
    uint32_t clamp;  // 0: none
  } cases[] = {
      {8, false, 0, 0},
      {112, false, 1, IrOp::IrMinDx10},
      {113, false, 2, IrOp::IrMaxDx10},
      {112, true, 1, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << k.kind << " option167 " << k.option167);
    OndrelStageRig r(1);
    if (k.option167) {
      TurnOnOption(r.c, Option::IgnoreConservativeDepthClamp);
      r.Chip()->HwCapSet(OptionNumber(Option::IgnoreConservativeDepthClamp));
    }
    IRInst* depth = r.Export(kStageSpecialDepth, k.kind, kWriteX);
    ASSERT_EQ(r.Finish(), 0);
    ExpectStageIrValid(r.cfg, "FinishStageTranslation");
    EXPECT_EQ(r.Chip()->depthClampMode, k.mode);
    EXPECT_EQ(depth->ops[0].kind, 8u);
    const std::vector<IRInst*> clamps = r.Placed(k.clamp ? k.clamp : IrOp::IrMinDx10);
    if (!k.clamp) {
      EXPECT_TRUE(clamps.empty());
      EXPECT_TRUE(r.Placed(IrOp::IrMaxDx10).empty());
      continue;
    }
    ASSERT_EQ(clamps.size(), 1u);
    IRInst* clamp = clamps[0];
    EXPECT_EQ(depth->GetOperandReg(1), clamp->ops[0].reg);
    EXPECT_EQ(depth->GetOperandSwizzle(1), 0u);
    ASSERT_NE(clamp->GetOperandReg(2), nullptr);
    EXPECT_EQ(clamp->GetOperandReg(2)->kind, 38u);  // the window position, made for the clamp
    EXPECT_EQ(clamp->GetOperandSwizzle(2), 0x02020202u);
  }
}

// A stencil operation alone becomes the stencil export of its value shifted
// by 8; with a stencil export the two are or-ed into it.
TEST(OndrelStageTranslation, StencilOperationPacksIntoTheStencilExport) {
  {
    OndrelStageRig r(1);
    IRInst* op = r.Export(kStageSpecialStencilOp, 122, kWriteX);
    ASSERT_EQ(r.Finish(), 0);
    ExpectStageIrValid(r.cfg, "alone");
    EXPECT_EQ(op->ops[0].kind, 9u);
    EXPECT_EQ(r.cfg->special[kStageSpecialStencil], op);
    ASSERT_EQ(r.Placed(IrOp::IrLshlInt).size(), 1u);
    EXPECT_EQ(op->GetOperandReg(1), r.Placed(IrOp::IrLshlInt)[0]->ops[0].reg);
  }
  {
    OndrelStageRig r(1);
    IRInst* op = r.Export(kStageSpecialStencilOp, 122, kWriteX);
    IRInst* stencil = r.Export(kStageSpecialStencil, 9, kWriteX);
    ASSERT_EQ(r.Finish(), 0);
    ExpectStageIrValid(r.cfg, "both");
    EXPECT_FALSE(op->flags[0] & kInstInBlock);
    EXPECT_EQ(r.cfg->special[kStageSpecialStencilOp], stencil);
    ASSERT_EQ(r.Placed(IrOp::IrOrInt).size(), 1u);
    EXPECT_EQ(stencil->GetOperandReg(1), r.Placed(IrOp::IrOrInt)[0]->ops[0].reg);
  }
}

// Barycentric kinds share registers two at a time (kind 6 alone); the zw
// half follows its xy half in the block; a kind past 6 fails with 13.
TEST(OndrelStageTranslation, BarycentricInputsPackTwoToARegister) {
  struct Expect {
    int32_t kind, reg;
    uint32_t mask;
  };
  const struct {
    std::vector<int32_t> kinds;  // in block order
    std::vector<Expect> expect;
  } cases[] = {
      {{0, 1, 3, 6}, {{0, 0, 0x01010000}, {1, 0, 0x00000101}, {3, 1, 0x01010000}, {6, 2, 0x01000000}}},
      {{2, 6}, {{2, 0, 0x01010000}, {6, 1, 0x01000000}}},
      {{2, 1, 5, 4}, {{1, 0, 0x01010000}, {2, 0, 0x00000101}, {4, 1, 0x01010000}, {5, 1, 0x00000101}}},
  };
  for (const auto& k : cases) {
    OndrelStageRig r(1);
    std::vector<IRInst*> list;
    IRInst* byKind[7] = {};
    for (int32_t kind : k.kinds) list.push_back(byKind[kind] = r.Declaration(kStageKindBarycentric, kind));
    ASSERT_EQ(r.Status([&] { r.Chip()->RewriteOutputList(&list, r.c); }), 0);
    for (const Expect& e : k.expect) {
      SCOPED_TRACE(e.kind);
      IRInst* d = byKind[e.kind];
      EXPECT_EQ(d->ops[0].number, e.reg);
      EXPECT_EQ(d->ops[0].kind, 0u);
      EXPECT_EQ(d->ops[0].swizzle, e.mask);
      EXPECT_TRUE(d->flags[0] & kInstFixedDest);
    }
    for (auto [a, b] : {std::pair{1, 2}, std::pair{4, 5}})
      if (byKind[a] && byKind[b]) {
        EXPECT_EQ(r.cfg->entry->NextInst(byKind[a]), byKind[b]);
      }
  }
  OndrelStageRig r(1);
  std::vector<IRInst*> list{r.Declaration(kStageKindBarycentric, 7)};
  EXPECT_EQ(r.Status([&] { r.Chip()->RewriteOutputList(&list, r.c); }), kStatusInternal);
}

}  // namespace
}  // namespace orv::sc::testing
