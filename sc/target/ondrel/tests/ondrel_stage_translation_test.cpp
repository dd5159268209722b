// Ondrel's stage set-up after IL translation: the descriptor buffers, the
// depth clamp, the stencil packing and the barycentric register layout. The
// IR validator runs after every pass.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/input_layout.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/target/kivo/tests/scratch_accesses.h"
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
    // Source 1 is the tagged literal (a `K` register), the register
    // appended once.
    ASSERT_NE(d->GetOperandReg(1), nullptr);
    EXPECT_EQ(d->GetOperandReg(1)->kind, 13u);
    EXPECT_EQ(d->sourceCount, 2);
  }
  EXPECT_EQ(numbers, (std::vector<int32_t>{kOndrelSamplerCb, kOndrelResourceCb}));
  // Both follow the declaration.
  for (IRInst* i = r.cfg->entry->FirstInst(); i && i != declaration; i = r.cfg->entry->NextInst(i))
    EXPECT_NE(i->Opcode(), IrOp::IrMemInit);
  // A second run finds both defined.
  ASSERT_EQ(r.Status([&] { r.Chip()->AddDescriptorLoads(r.cfg); }), 0);
  EXPECT_EQ(r.Placed(IrOp::IrMemInit).size(), 2u);
  ExpectStageIrValid(r.cfg, "AddDescriptorLoads");
}

// An indexed sample gets both descriptors through address computations:
// the resource's from the source before the last, the sampler's from the
// last; a plain sample loads both at their literal dwords.
TEST(OndrelStageTranslation, SamplesGetResourceAndSamplerDescriptors) {
  for (uint32_t op : {IrOp::IrFetchTextureMapExt, IrOp::IrFetchTextureMap}) {
    const bool indexed = op == IrOp::IrFetchTextureMapExt;
    SCOPED_TRACE(indexed);
    OndrelStageRig r(1);
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    std::vector<VRegInfo*> sources;
    for (int32_t i = 1; i <= 8; ++i) {
      VRegInfo* v = FreshTemporary(r.c);
      IRInst* def = build.Create(IrOp::IrMovFloat);
      build.SetResult(def, v, kWriteAll);
      SetSourceLiteralInt(def, r.cfg, 1, i, i, i, i);
      sources.push_back(v);
    }
    IRInst* sample = build.Create(op);
    const int32_t n = sample->sourceCount;
    ASSERT_GE(n, indexed ? 2 : 1);
    ASSERT_LE(n, 8);
    build.SetResult(sample, FreshTemporary(r.c), kWriteAll);
    for (int32_t i = 1; i <= n; ++i) build.SetSourceReg(sample, static_cast<uint32_t>(i), {sources[i - 1], 0});
    sample->SetResourceId(5);
    ASSERT_NE(sample->sampler, nullptr);
    sample->sampler->samplerId = 3;
    ASSERT_EQ(r.Finish(), 0);
    ExpectStageIrValid(r.cfg, "FinishStageTranslation");
    ASSERT_EQ(sample->sourceCount, n + 2);
    const std::vector<IRInst*> loads = r.Placed(IrOp::IrCbLoad);
    const std::vector<IRInst*> adds = r.Placed(IrOp::IrAddInt);
    ASSERT_EQ(loads.size(), 2u);
    ASSERT_EQ(adds.size(), indexed ? 2u : 0u);
    const int32_t buffers[2] = {kOndrelResourceCb, kOndrelSamplerCb};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      IRInst* load = loads[k];
      EXPECT_EQ(sample->GetOperandReg(static_cast<uint32_t>(n + 1 + k)), load->ops[0].reg);
      ASSERT_NE(load->GetOperandReg(1), nullptr);
      EXPECT_EQ(load->GetOperandReg(1)->kind, kStageKindCb);
      EXPECT_EQ(load->GetOperandReg(1)->number, buffers[k]);
      if (indexed) {
        EXPECT_EQ(load->GetOperandReg(2), adds[k]->ops[0].reg);
        EXPECT_EQ(adds[k]->GetOperandReg(1), sources[k == 0 ? n - 2 : n - 1]);
      }
    }
  }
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

// A kill writing `KN` reads its own result and every UAV in use; a GDS
// allocation of a pixel shader reads {KN, 0}; in a vertex shader it does not.
TEST(OndrelStageTranslation, KillsAndGdsInstructionsGetOrderingSources) {
  for (int32_t stage : {0, 1}) {
    SCOPED_TRACE(stage);
    OndrelStageRig r(stage);
    CfgUavRecord uavs[8] = {};
    uavs[2].kind = 1;
    uavs[5].kind = 3;
    r.cfg->uavs = uavs;
    r.cfg->uavCount = 8;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    VRegInfo* a = FreshTemporary(r.c);
    IRInst* def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, a, kWriteAll);
    SetSourceLiteralInt(def, r.cfg, 1, 1, 2, 3, 4);
    VRegInfo* kn = VregFindOrCreate(r.c, 36, 0, 0);
    IRInst* kill = build.Create(IrOp::IrKillEFloat, kn, kWriteAll, {{a, kIdentitySwizzle}, {a, kIdentitySwizzle}});
    IRInst* gds = build.Create(IrOp::IrGdsAlloc);
    build.SetResult(gds, FreshTemporary(r.c), kWriteX);
    const int32_t killSources = kill->sourceCount;
    const int32_t gdsSources = gds->sourceCount;
    ASSERT_EQ(r.Finish(), 0);
    r.cfg->uavs = nullptr;
    r.cfg->uavCount = 0;
    ExpectStageIrValid(r.cfg, "FinishStageTranslation");
    ASSERT_EQ(kill->sourceCount, killSources + 3);
    EXPECT_EQ(kill->GetOperandReg(static_cast<uint32_t>(killSources + 1)), kn);
    for (int32_t k : {0, 1}) {
      VRegInfo* uav = kill->GetOperandReg(static_cast<uint32_t>(killSources + 2 + k));
      ASSERT_NE(uav, nullptr);
      EXPECT_EQ(uav->kind, 96u);
      EXPECT_EQ(uav->number, k == 0 ? 2 : 5);
    }
    ASSERT_EQ(gds->sourceCount, gdsSources + (stage == 1 ? 1 : 0));
    if (stage == 1) {
      EXPECT_EQ(gds->GetOperandReg(static_cast<uint32_t>(gdsSources + 1)), kn);
    }
  }
}

// Scratch buffers whose every access has a known index inside the buffer
// become registers; an index past the buffer's size (which would alias the
// next buffer's registers) or a computed one keeps the buffer in memory.
TEST(OndrelStageTranslation, ScratchBecomesRegistersOnlyInsideItsBuffer) {
  OndrelStageRig r(0);
  r.cfg->scratchBufferSizes = ArenaVectorNew(r.c->arenas[1]);
  for (int b = 0; b < 3; ++b) ArenaVectorPush(r.cfg->scratchBufferSizes, 2);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  ScratchAccesses a(build, r.c);
  IRInst* inside[] = {a.Store(0, a.i1), a.Load(0, a.i1)};
  IRInst* past[] = {a.Store(1, a.i2), a.Load(1, a.i1)};  // index 2 of a two-element buffer
  IRInst* indexed[] = {a.Store(2, a.i1), a.Load(2, a.computed)};
  ASSERT_EQ(r.Finish(), 0);
  ExpectStageIrValid(r.cfg, "FinishStageTranslation");
  for (IRInst* i : inside) EXPECT_FALSE(i->flags[0] & kInstInBlock);
  for (IRInst* i : past) EXPECT_TRUE(i->flags[0] & kInstInBlock);
  for (IRInst* i : indexed) EXPECT_TRUE(i->flags[0] & kInstInBlock);
}

// The front-face channel of a declaration and the primitive type read the
// face register where the hardware delivers them: x and y, with the codes
// the back end reads on the face declaration.
TEST(OndrelStageTranslation, FaceAndPrimitiveTypeReadTheFaceRegister) {
  OndrelStageRig r(1);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.cfg->entry);
  VRegInfo* input = FreshTemporary(r.c);
  IRInst* declaration = build.Create(IrOp::IrLoadInterp);
  build.SetResult(declaration, input, kWriteX);
  SetComponentInfo4(declaration, 0, 1, 17, 0);
  VRegInfo* primt = VregFindOrCreate(r.c, 40, 0, 0);
  build.SetInsertPoint(r.body);
  IRInst* readsFace = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{input, 0}});
  IRInst* readsType = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{primt, 0}});
  ASSERT_EQ(r.Finish(), 0);
  ExpectStageIrValid(r.cfg, "FinishStageTranslation");
  VRegInfo* face = r.cfg->regTable->Find(30, 0, 0);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(readsFace->GetOperandReg(1), face);
  EXPECT_EQ(readsFace->GetOperandSwizzle(1), 0u);
  EXPECT_EQ(GetComponentKind(declaration, 0), 6u);
  VRegInfo* typeValue = readsType->GetOperandReg(1);
  ASSERT_NE(typeValue, nullptr);
  EXPECT_NE(typeValue, primt);
  const std::vector<IRInst*> selects = r.Placed(IrOp::IrCndEInt);
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0]->ops[0].reg, typeValue);
  EXPECT_EQ(selects[0]->GetOperandReg(1), face);
  EXPECT_EQ(selects[0]->GetOperandSwizzle(1), 0x01010101u);
  const IRInst* faceDeclaration = face->IsInterpolator() ? static_cast<Interpolator*>(face)->inputLoad : nullptr;
  ASSERT_NE(faceDeclaration, nullptr);
  const uint32_t kinds[4] = {9, 20, 6, 6};
  const uint32_t tags[4] = {3, 3, 0, 0};
  for (uint32_t ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(GetComponentKind(faceDeclaration, ch), kinds[ch]) << ch;
    EXPECT_EQ(GetComponentTag(faceDeclaration, ch), tags[ch]) << ch;
  }
}

// Exports are pinned to their slots only with pinned inputs; position and
// special exports never; the first written component's kind sets the flags
// either way.
TEST(OndrelStageTranslation, ExportsPinToTheirSlots) {
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned);
    OndrelStageRig r(0);
    const struct {
      uint32_t kind;
      int32_t slot;
      bool pins;
    } exports[] = {{25, 1, true}, {27, 2, true}, {10, 3, true}, {6, 0, false}, {26, 4, true}, {7, 0, false}};
    std::vector<IRInst*> made;
    for (const auto& e : exports) {
      IRInst* out = r.Export(0, e.kind, kWriteAll);
      out->ops[0].number = e.slot;
      made.push_back(out);
    }
    SetComponentInfo4(made[2], 0, 1, 13, 0);
    if (pinned) r.cfg->inputLayout.flags |= kInputPixelDeclared;
    ASSERT_EQ(r.Status([&] { r.Chip()->RunCfgPassB(r.cfg); }), 0);
    ExpectStageIrValid(r.cfg, "RunCfgPassB");
    EXPECT_EQ(r.Chip()->exportKindFlags[0], 0);
    EXPECT_EQ(r.Chip()->exportKindFlags[1], 1);
    EXPECT_EQ(r.Chip()->exportKindFlags[2], 1);
    for (size_t i = 0; i < made.size(); ++i) {
      SCOPED_TRACE(i);
      const bool pins = pinned && exports[i].pins;
      EXPECT_EQ(made[i]->ops[0].kind, pins ? 5u : exports[i].kind);
      EXPECT_EQ(made[i]->ops[0].number, exports[i].slot);
      EXPECT_EQ((made[i]->flags[0] & kInstFixedDest) != 0, pins);
    }
  }
}

// More exports than the 32 a fixed list would hold: every one is pinned.
TEST(OndrelStageTranslation, EveryExportOfALongListPins) {
  OndrelStageRig r(0);
  std::vector<IRInst*> made;
  for (int32_t n = 0; n < 40; ++n) {
    IRInst* out = r.Export(0, n % 2 ? 25 : 10, kWriteAll);
    out->ops[0].number = n;
    made.push_back(out);
  }
  r.cfg->inputLayout.flags |= kInputPixelDeclared;
  ASSERT_EQ(r.Status([&] { r.Chip()->RunCfgPassB(r.cfg); }), 0);
  for (int32_t n = 0; n < 40; ++n) {
    EXPECT_EQ(made[n]->ops[0].kind, 5u) << n;
    EXPECT_EQ(made[n]->ops[0].number, n);
  }
}

// A vertex shader feeding the hull stage writes its outputs to LDS: an
// export of x, y and w makes one paired write (x, y) and one single (w),
// declares the output, and a fence ends the shader.
TEST(OndrelStageTranslation, LocalVertexOutputsGoToLds) {
  OndrelStageRig r(0);
  r.Scalar().hardwareStage = HardwareStage::LS;
  IRInst* out = r.Export(1, 10, 0x00010000);
  out->ops[0].number = 2;
  const int32_t declared = r.Chip()->exportCount;
  ASSERT_EQ(r.Finish(), 0);
  ExpectStageIrValid(r.cfg, "FinishStageTranslation");
  EXPECT_FALSE(out->flags[0] & kInstInBlock);
  EXPECT_EQ(r.cfg->special[1], nullptr);
  EXPECT_EQ(r.Chip()->exportCount, declared + 1);
  const std::vector<IRInst*> pairs = r.Placed(IrOp::IrLDSWriteRel);
  const std::vector<IRInst*> singles = r.Placed(IrOp::IrLDSWrite);
  ASSERT_EQ(pairs.size(), 1u);
  ASSERT_EQ(singles.size(), 1u);
  EXPECT_EQ(pairs[0]->OpWord(kWordAux), 1u);
  EXPECT_EQ(pairs[0]->GetOperandSwizzle(2), 0x00000000u);
  EXPECT_EQ(pairs[0]->GetOperandSwizzle(3), 0x01010101u);
  EXPECT_EQ(singles[0]->GetOperandSwizzle(2), 0x03030303u);
  const std::vector<IRInst*> fences = r.Placed(IrOp::IrFence);
  ASSERT_EQ(fences.size(), 1u);
  EXPECT_EQ(fences[0]->block, r.cfg->exit);
  EXPECT_EQ(fences[0]->OpWord(kWordAux), 1u);
}

// Domain shaders: with the primitive-id workaround the id is read from the
// patch constants in LDS (the driver's buffer at dword 2), and every read of
// the primitive register reads it; passing the id on makes it an output.
// Without the driver's buffer there is nowhere to read from: 13.
TEST(OndrelStageTranslation, DomainPrimitiveIdComesFromThePatchConstants) {
  const struct {
    int32_t driverCb;
    bool passes;
    int32_t status;
  } cases[] = {{3, false, 0}, {3, true, 0}, {-1, false, kStatusInternal}};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.driverCb << " " << k.passes);
    OndrelStageRig r(5);
    TurnOnOption(r.c, Option::SingleVgtPrimIdWorkaround);
    r.Scalar().driverCbId = k.driverCb;
    if (k.passes) r.Scalar().descriptorFlags = 0x1;
    VRegInfo* prim = VregFindOrCreate(r.c, 17, 0, 0);
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    IRInst* reader = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{prim, 0x01010101}});
    ASSERT_EQ(r.Finish(), k.status);
    if (k.status != 0) continue;
    ExpectStageIrValid(r.cfg, "FinishStageTranslation");
    const std::vector<IRInst*> reads = r.Placed(IrOp::IrLDSRead);
    ASSERT_EQ(reads.size(), 1u);
    VRegInfo* id = reads[0]->ops[0].reg;
    EXPECT_EQ(reader->GetOperandReg(1), id);
    EXPECT_EQ(reader->GetOperandSwizzle(1), 0u);
    bool loadsBase = false;
    for (IRInst* load : r.Placed(IrOp::IrCbLoad))
      loadsBase |= load->block == r.cfg->entry && load->GetOperandReg(1) && load->GetOperandReg(1)->number == 3 &&
                   load->ops[0].reg == r.Chip()->patchConstBase;
    EXPECT_TRUE(loadsBase);
    VRegInfo* output = r.cfg->regTable->Find(41, r.cfg->inputCounter, 0);
    EXPECT_EQ(output != nullptr, k.passes);
  }
}

// The exports' values through the interpreter, memory writes left out: the
// promotion must not change what the shader exports.
std::string ExportRecords(CFG* cfg) {
  std::istringstream in(IrInterpreter(cfg).Run());
  std::string token, out;
  bool keep = false;
  while (in >> token) {
    if (token == "e") keep = true;
    else if (token[0] == 's') keep = false;
    if (keep) out += token + " ";
  }
  return out;
}

TEST(OndrelStageTranslation, ScratchPromotionKeepsTheExportedValues) {
  OndrelStageRig r(0);
  r.cfg->scratchBufferSizes = ArenaVectorNew(r.c->arenas[1]);
  for (int b = 0; b < 2; ++b) ArenaVectorPush(r.cfg->scratchBufferSizes, 4);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  auto constant = [&](uint32_t v) {
    const uint32_t words[] = {v, v, v, v};
    return build.Constant(words);
  };
  auto value = [&](int32_t x) {
    VRegInfo* v = FreshTemporary(r.c);
    IRInst* def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, v, kWriteAll);
    SetSourceLiteralInt(def, r.cfg, 1, x, x + 1, x + 2, x + 3);
    return v;
  };
  auto store = [&](int32_t buffer, IRInst* index, VRegInfo* v, uint32_t mask) {
    IRInst* s = build.Create(IrOp::IrScratchStore);
    build.SetResult(s, VregFindOrCreate(r.c, 63, buffer, 0), mask);
    build.SetSourceReg(s, 1, {v, kIdentitySwizzle});
    build.LinkSource(s, 2, index, 0);
  };
  auto load = [&](int32_t buffer, IRInst* index) {
    IRInst* l = build.Create(IrOp::IrScratchLoad);
    build.SetResult(l, FreshTemporary(r.c), kWriteAll);
    build.SetSourceReg(l, 1, {VregFindOrCreate(r.c, 63, buffer, 0), kIdentitySwizzle});
    build.LinkSource(l, 2, index, 0);
    return l->ops[0].reg;
  };
  IRInst* i1 = constant(1);
  IRInst* i3 = constant(3);
  store(0, i1, value(10), kWriteAll);
  store(0, i3, value(20), kWriteAll);
  store(0, i1, value(30), 0x01000100);  // y and w keep the first store's
  store(1, i3, value(40), kWriteAll);
  VRegInfo* a = load(0, i1);
  VRegInfo* b = load(0, i3);
  VRegInfo* c = load(1, i3);
  build.SetInsertPoint(r.cfg->exit);
  int32_t slot = 0;
  for (VRegInfo* v : {a, b, c}) {
    IRInst* out = build.Create(IrOp::IrExportFloat);
    build.SetResultLocation(out, slot++, 10);
    build.SetWriteMask(out, kWriteAll);
    build.SetSourceReg(out, 1, {v, kIdentitySwizzle});
  }
  const std::string before = ExportRecords(r.cfg);
  ASSERT_EQ(r.Finish(), 0);
  ExpectStageIrValid(r.cfg, "FinishStageTranslation");
  EXPECT_EQ(ExportRecords(r.cfg), before);
  EXPECT_TRUE(r.Placed(IrOp::IrScratchStore).empty());
  EXPECT_TRUE(r.Placed(IrOp::IrScratchLoad).empty());
  // The partial store writes x and z over the first store's 10-13.
  EXPECT_EQ(before, "e 1e b 20 d e 14 15 16 17 e 28 29 2a 2b ");
}

}  // namespace
}  // namespace orv::sc::testing
