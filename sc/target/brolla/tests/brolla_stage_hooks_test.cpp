// The generation's stage hooks and interpolation on small IR, with the IR
// validator after each hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <cstring>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/arena_bits.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/target/brolla/tests/brolla_fixture.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/tests/ir_evaluator.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

constexpr uint32_t kKindPrim = 17;
constexpr uint32_t kKindBary = 104;
constexpr uint32_t kKindLds = 90;

void ExpectValid(CFG* cfg, const char* step) {
  const IrReport report = ValidateIR(*cfg);
  EXPECT_TRUE(report.Ok()) << step << ": " << report.Text();
}

struct HookRig : BrollaFixture {
  explicit HookRig(int32_t stage) : BrollaFixture(6) {
    descriptor.brolla.driverCbId = -1;  // the descriptor names no driver buffer
    MakeCfg(stage);
    body = cfg->NextBlock(cfg->entry);
  }
  Block* body = nullptr;

  std::vector<uint32_t> Opcodes(Block* b) const {
    std::vector<uint32_t> ops;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->flags[0] & kInstInBlock) ops.push_back(i->Opcode());
    return ops;
  }
  std::vector<IRInst*> Placed(uint32_t op) const {
    std::vector<IRInst*> found;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) found.push_back(i);
    return found;
  }
  IRInst* Floats(IrBuilder& build, float a, float b) {
    uint32_t v[2];
    std::memcpy(&v[0], &a, 4);
    std::memcpy(&v[1], &b, 4);
    return build.Constant(v, kValueFloat);
  }
  int32_t Run(auto&& f) { return c->RunArmed(f); }
};

TEST(BrollaInterpolation, BarycentricIndexByLinearCentroidSample) {
  BrollaFixture f;
  struct Case {
    bool linear, centroid, sample;
    int32_t index;
  };
  const Case cases[] = {{true, true, false, 3},  {true, true, true, 3},   {false, false, true, 1},
                        {false, false, false, 2}, {false, true, false, 0}, {true, false, true, 4},
                        {true, false, false, 5}};
  for (const Case& k : cases)
    EXPECT_EQ(f.Model()->GetBarycentricIndex(k.linear, k.centroid, k.sample), k.index)
        << k.linear << k.centroid << k.sample;
}

// An evaluation at offset (-0.0, 0.0) is the value itself; one at a real
// offset reads interpolations at that offset (z, w through IrInterpZW).
TEST(BrollaInterpolation, EvaluationAtZeroOffsetOfEitherSignBecomesAMoveOfItsValue) {
  for (float offset : {-0.0f, 0.0f, 0.25f}) {
    HookRig r(1);
    IrBuilder build(r.c);
    build.SetInsertPoint(r.cfg->entry);
    IRInst* input = build.Create(IrLoadInterp);
    build.SetResult(input, FreshTemporary(r.c), kWriteAll);
    build.SetInsertPoint(r.body);
    IRInst* at = r.Floats(build, offset, 0.0f);
    IRInst* eval = build.Create(IrEvalSnapped, {input, at});
    build.SetResult(eval, FreshTemporary(r.c), kWriteAll);
    eval->SetOperandSwizzle(1, 0x02020202);  // z
    r.Model()->PushOutputRecord(eval->id);
    r.Model()->PushOutputRecord(eval->id);  // pushed again by the value numbering
    EXPECT_EQ(r.Model()->GetOutputRecordCount(), 2);
    ASSERT_EQ(r.Run([&] { r.Model()->FinalizeOutputs(r.c); }), 0);
    EXPECT_EQ(r.Model()->GetOutputRecordCount(), 0) << "every handled entry leaves";
    EXPECT_NE(eval->Opcode(), IrEvalSnapped) << offset;
    EXPECT_EQ(eval->GetOperandSwizzle(1), 0x02020202u);
    if (offset == 0.0f) {
      EXPECT_EQ(eval->GetSourceInst(1), input) << offset;
    } else {
      IRInst* zw = eval->GetSourceInst(1);
      ASSERT_NE(zw, nullptr);
      EXPECT_EQ(zw->Opcode(), IrInterpZW);
      EXPECT_EQ(zw->GetSourceInst(1), input);
      EXPECT_NE(zw->GetSourceInst(2), at) << "the offset is no coordinate";
      EXPECT_EQ(r.Placed(IrInterpXY).size(), 0u);
    }
    ExpectValid(r.cfg, "FinalizeOutputs");
  }
}

// An evaluation interpolates at barycentric coordinates: the centroid's
// register, or the centre's moved by the offset along its gradients
// (perspective: divided by the third channel). The offset itself read as
// coordinates interpolated at a point outside the primitive.
TEST(BrollaInterpolation, EvaluationsInterpolateAtCoordinatesMadeFromTheirBarycentricRegister) {
  struct Case {
    uint32_t op;
    uint32_t aux;        // the input's interpolation flags
    int32_t bary;        // the barycentric register read
    uint32_t coordsOp;   // the definition the interpolation reads
  };
  const Case cases[] = {
      {IrEvalCentroid, 0x0, 0, IrMovFloat},
      {IrEvalCentroid, 0x8, 3, IrMovFloat},
      {IrEvalSnapped, 0x0, 6, IrMulIEEE},
      {IrEvalSnapped, 0x8, 5, IrMulAddIEEE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "opcode " << k.op << " aux " << k.aux);
    HookRig r(1);
    IrBuilder build(r.c);
    build.SetInsertPoint(r.cfg->entry);
    IRInst* input = build.Create(IrLoadInterp);
    build.SetResult(input, FreshTemporary(r.c), kWriteAll);
    input->OpWord(kWordAux) = k.aux;
    build.SetInsertPoint(r.body);
    IRInst* at = r.Floats(build, 0.25f, -0.125f);
    IRInst* eval = k.op == IrEvalSnapped ? build.Create(IrEvalSnapped, {input, at}) : build.Create(k.op, {input});
    build.SetResult(eval, FreshTemporary(r.c), kWriteAll);
    r.Model()->PushOutputRecord(eval->id);
    ASSERT_EQ(r.Run([&] { r.Model()->FinalizeOutputs(r.c); }), 0);
    ExpectValid(r.cfg, "FinalizeOutputs");
    ASSERT_EQ(r.Placed(IrInterpXY).size(), 1u);
    ASSERT_EQ(r.Placed(IrInterpZW).size(), 1u);
    IRInst* zw = r.Placed(IrInterpZW)[0];
    EXPECT_EQ(eval->GetSourceInst(1), zw);
    EXPECT_EQ(zw->GetSourceInst(3), r.Placed(IrInterpXY)[0]) << "x and y kept from the first interpolation";
    EXPECT_TRUE(zw->flags[0] & kInstPredicateLast);
    for (IRInst* interp : {r.Placed(IrInterpXY)[0], zw}) {
      IRInst* coords = interp->GetSourceInst(2);
      ASSERT_NE(coords, nullptr);
      EXPECT_EQ(coords->Opcode(), k.coordsOp);
    }
    // The barycentric register is declared in the entry block.
    int declared = 0;
    for (IRInst* d : r.Placed(IrLoadInterp))
      if (d->ops[0].reg && d->ops[0].reg->kind == kKindBary && d->ops[0].reg->number == k.bary) ++declared;
    EXPECT_EQ(declared, 1);
    if (k.op == IrEvalSnapped) {
      // Both offset channels scale a gradient.
      std::vector<IRInst*> steps = r.Placed(IrMulAddIEEE);
      ASSERT_EQ(steps.size(), 2u);
      EXPECT_EQ(steps[0]->GetSourceInst(1)->Opcode(), IrDsx);
      EXPECT_EQ(steps[1]->GetSourceInst(1)->Opcode(), IrDsy);
      EXPECT_EQ(steps[0]->GetSourceInst(2), at);
      EXPECT_EQ(steps[0]->GetOperandSwizzle(2), 0x00000000u);
      EXPECT_EQ(steps[1]->GetOperandSwizzle(2), 0x01010101u);
    }
  }
}

TEST(BrollaInterpolation, PixelEntryWithoutInterpolatedInputsIsLeftAlone) {
  HookRig r(1);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.cfg->entry);
  r.Floats(build, 1.0f, 2.0f);
  build.Create(IrMovFloat, FreshTemporary(r.c), kWriteAll, {{FreshTemporary(r.c), kIdentitySwizzle}});
  const std::vector<uint32_t> before = r.Opcodes(r.cfg->entry);
  ASSERT_EQ(r.Run([&] { r.Model()->PrepareOutputs(r.c); }), 0);
  EXPECT_EQ(r.Opcodes(r.cfg->entry), before);
  ExpectValid(r.cfg, "PrepareOutputs");
}

// Each reader of an input needing interpolation reads a value interpolated
// just before it, for the channels it reads, at the declaration's
// barycentric register.
TEST(BrollaInterpolation, ReadersOfAnInputNeedingInterpolationReadItsInterpolatedValue) {
  HookRig r(1);
  IrBuilder build(r.c);
  VRegInfo* v = FreshTemporary(r.c);
  build.SetInsertPoint(r.cfg->entry);
  IRInst* d = build.Create(IrLoadInterp);
  build.SetResult(d, v, kWriteAll);
  d->OpWord(kWordFormat) = 23;
  d->OpWord(kWordAux) = 0x8 | 0x2;  // linear, centroid
  build.SetInsertPoint(r.body);
  IRInst* readXY = build.Create(IrMovFloat, FreshTemporary(r.c), kWriteAll, {{v, 0x01010100}});
  IRInst* readZ = build.Create(IrMovFloat, FreshTemporary(r.c), kWriteAll, {{v, 0x02020202}});
  ASSERT_EQ(r.Run([&] { r.Model()->PrepareOutputs(r.c); }), 0);
  ExpectValid(r.cfg, "PrepareOutputs");
  struct Case {
    IRInst* reader;
    uint32_t interpOp;
  };
  for (const Case& k : {Case{readXY, IrInterpXY}, Case{readZ, IrInterpZW}}) {
    VRegInfo* now = k.reader->ops[1].reg;
    ASSERT_NE(now, v);
    IRInst* interp = static_cast<IRInst*>(k.reader->previous);
    ASSERT_EQ(interp->Opcode(), k.interpOp);
    EXPECT_EQ(interp->ops[0].reg, now);
    EXPECT_EQ(interp->ops[1].reg, v);
    EXPECT_EQ(interp->ops[2].reg->kind, kKindBary);
    EXPECT_EQ(interp->ops[2].reg->number, 3);
  }
}

// ---- Primitive id through LDS ----

TEST(BrollaStageHooks, HullPrimitiveIdWorkaroundsOnlyUnderTheirOptions) {
  HookRig r(4);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  build.Create(IrMovFloat, FreshTemporary(r.c), kWriteX, {{VregFindOrCreate(r.c, kKindPrim, 0, 0), 0}});
  const std::vector<uint32_t> entry = r.Opcodes(r.cfg->entry), body = r.Opcodes(r.body);
  ASSERT_EQ(r.Run([&] { r.Model()->RunKivoStagePassD(r.cfg); }), 0);
  EXPECT_EQ(r.Opcodes(r.cfg->entry), entry);
  EXPECT_EQ(r.Opcodes(r.body), body);
  ExpectValid(r.cfg, "RunKivoStagePassD");

  // With the option but no driver buffer in the descriptor the compile
  // fails instead of reading buffer -1.
  SetOptionBit(r.c, Option::SingleVgtPrimIdWorkaround);
  EXPECT_NE(r.Run([&] { r.Model()->RunKivoStagePassD(r.cfg); }), 0);
  EXPECT_TRUE(r.Placed(IrCbLoad).empty());
}

// Every stage through the driver: valid IR without the workarounds; with
// them but no driver buffer in the descriptor, the stages that read it fail
// the compile instead of loading from buffer -1.
TEST(BrollaStageHooks, DriverRunsEveryStageAndWorkaroundsWithoutADriverBufferFail) {
  for (bool workarounds : {false, true})
    for (int32_t stage : {0, 1, 2, 3, 4, 5}) {
      HookRig r(stage);
      IrBuilder build(r.c);
      build.SetInsertPoint(r.body);
      build.Create(IrMovFloat, FreshTemporary(r.c), kWriteX, {{VregFindOrCreate(r.c, kKindPrim, 0, 0), 0}});
      if (workarounds) {
        SetOptionBit(r.c, Option::SingleVgtPrimIdWorkaround);
        SetOptionBit(r.c, Option::GsPrimIdWorkaround);
      }
      const int32_t status = r.Run([&] { r.Model()->FinishStageTranslation(stage, r.c); });
      const bool readsDriver = workarounds && (stage == 2 || stage == 4 || stage == 5);
      EXPECT_EQ(status != 0, readsDriver) << stage << " " << workarounds;
      EXPECT_TRUE(r.Placed(IrCbLoad).empty()) << stage;
      if (!readsDriver) ExpectValid(r.cfg, "FinishStageTranslation");
    }
}

// ---- Per-vertex inputs of a patch ----

// (vertex) * stride + (register) * 4 + the thread's base, fetched as four
// channels; the stride is the driver constant's channel shifted right by 2.
TEST(BrollaStageHooks, PatchInputFetchIndexFromBothOperands) {
  constexpr uint32_t kTwoD = 1u << 25, kAddress = 2u << 23, kImmediate = 1u << 26, kTemp = 4u << 16;
  struct Case {
    std::vector<uint32_t> tokens;
    std::vector<uint32_t> ops;
  };
  const Case cases[] = {
      // v[2][5]
      {{kTwoD | 2, 5},
       {IrMovFloat, IrCbLoad, IrLshrInt, IrMulLowInt, IrMovFloat, IrAddInt, IrAddInt, IrFetchVertex}},
      // v[r7.x + 1][r3.x]: the address channels plus immediates
      {{kTwoD | kAddress | kImmediate, kTemp | 7, 1, kAddress, kTemp | 3},
       {IrAddInt, IrCbLoad, IrLshrInt, IrMulLowInt, IrMovFloat, IrLshlInt, IrAddInt, IrAddInt, IrFetchVertex}},
  };
  for (const Case& k : cases) {
    HookRig r(4);
    r.descriptor.brolla.driverCbId = 3;
    r.descriptor.brolla.driverConst13And14 = 2;
    r.c->holder->SelectStage(4, r.c);
    DList list;
    int32_t reg = 0, type = -1;
    ASSERT_EQ(r.Run([&] { r.Model()->EmitSystemValueInput(&list, k.tokens.data(), &reg, &type, r.c); }), 0);
    EXPECT_EQ(type, 4);
    std::vector<uint32_t> ops;
    IRInst* last = nullptr;
    while (DListNode* n = list.First()) {
      n->Unlink();
      last = static_cast<IRInst*>(n);
      ops.push_back(last->Opcode());
      r.body->Append(last);
      BindOperandRegisters(r.cfg, last);
    }
    EXPECT_EQ(ops, k.ops);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ops[0].number, reg);
    const IRInst* load = r.Placed(IrCbLoad).front();
    EXPECT_EQ(load->ops[1].reg->number, 3);
    EXPECT_EQ(r.Placed(IrLshrInt).front()->GetOperandSwizzle(1), 0x02020202u);
    ExpectValid(r.cfg, "EmitSystemValueInput");
  }
  // No driver buffer, a channel past w, a register-relative index: the
  // translation fails and the list stays empty.
  for (int32_t bad : {0, 1, 2}) {
    HookRig r(4);
    r.descriptor.brolla.driverCbId = bad == 0 ? -1 : 3;
    r.descriptor.brolla.driverConst13And14 = bad == 1 ? 4 : 0;
    const uint32_t tokens[] = {kTwoD | (bad == 2 ? 1u << 23 : 0u), kTemp | 1, 5};
    DList list;
    int32_t reg = 0, type = -1;
    EXPECT_NE(r.Run([&] { r.Model()->EmitSystemValueInput(&list, tokens, &reg, &type, r.c); }), 0) << bad;
    EXPECT_EQ(list.First(), nullptr) << bad;
  }
}

// Without the global return buffer each counted slot's declaration writes
// all channels, each tagged with the count; the non-array fixup renumbers
// formats 1 and 2 either way.
TEST(BrollaStageHooks, SlotDeclarationsGetTheirCountUnlessOneBufferHoldsThem) {
  for (bool global : {false, true}) {
    HookRig r(3);
    if (global) SetOptionBit(r.c, Option::GlobalReturnBuffer);
    SetOptionBit(r.c, Option::UavNonArrayFixup);
    CfgChipResourceRecord records[3] = {};
    r.cfg->chipRecords = records;
    r.cfg->chipRecordCount = 2;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.cfg->entry);
    IRInst* decl = build.Create(IrMovFloat, FreshTemporary(r.c), kWriteX, {{FreshTemporary(r.c), 0}});
    records[0].words[5] = 2;
    records[0].words[8] = decl->id;
    records[0].words[1] = 1;
    records[1].words[5] = 3;
    records[1].words[8] = 99999;  // names no instruction
    records[1].words[1] = 2;
    ASSERT_EQ(r.Run([&] { r.Model()->RunKivoStagePassA(r.c); }), 0);
    EXPECT_EQ(decl->GetWriteMask(), global ? kWriteX : kWriteAll);
    for (uint32_t ch = 0; ch < 4; ++ch) {
      EXPECT_EQ(GetComponentTag(decl, ch), global ? 0u : 3u) << ch;
      EXPECT_EQ(GetComponentValue16(decl, ch), global ? 0u : 2u) << ch;
    }
    EXPECT_EQ(records[0].words[1], 8);
    EXPECT_EQ(records[1].words[1], 9);
    ExpectValid(r.cfg, "RunKivoStagePassA");
    r.cfg->chipRecords = nullptr;
    r.cfg->chipRecordCount = 0;
  }
}

// ---- Pixel system values ----

// FACE carries the face flag (x), the primitive type bits (y), the coverage
// mask (z) and the aux word (w): their readers read its channels, and its
// declaration tags the channels in use. The primitive coordinates are
// interpolated, the line stipple copied.
TEST(BrollaStageHooks, PixelSystemValuesReadTheFaceVectorChannels) {
  constexpr uint32_t kFace = 30, kAux = 20, kPrimT = 40, kPrimC = 39, kCoverage = 114, kStipple = 119;
  struct Reader {
    uint32_t kind;  // 0: an input declared with component kind 17
    IRInst* inst = nullptr;
  };
  struct Case {
    std::vector<uint32_t> kinds;
    uint32_t faceKinds[4];  // component kinds of FACE's channels, 0: no FACE
  };
  const Case cases[] = {
      {{kFace, kPrimT, kCoverage, kAux}, {9, 20, 5, 21}},
      {{0}, {9, 6, 6, 6}},
      {{kPrimC, kStipple}, {0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    HookRig r(1);
    r.descriptor.stageWords[0] = 2;  // linear centroid
    IrBuilder build(r.c);
    std::vector<Reader> readers;
    for (uint32_t kind : k.kinds) {
      VRegInfo* reg = nullptr;
      if (kind == 0) {
        build.SetInsertPoint(r.cfg->entry);
        IRInst* d = build.Create(IrLoadInterp);
        reg = FreshTemporary(r.c);
        build.SetResult(d, reg, kWriteAll);
        SetComponentInfo4(d, 0, 3, 17, 0);
      } else {
        reg = VregFindOrCreate(r.c, kind, 0, 0);
      }
      build.SetInsertPoint(r.body);
      readers.push_back({kind, build.Create(IrMovFloat, FreshTemporary(r.c), kWriteAll, {{reg, 0x03020100}})});
    }
    ASSERT_EQ(r.Run([&] { r.Model()->LowerPixelInputs(r.cfg); }), 0);
    ExpectValid(r.cfg, "LowerPixelInputs");
    for (const Reader& reader : readers) {
      VRegInfo* now = reader.inst->ops[1].reg;
      const uint32_t swizzle = reader.inst->GetOperandSwizzle(1);
      switch (reader.kind) {
        case 0:
        case kFace: EXPECT_EQ(now->kind, kFace); EXPECT_EQ(swizzle, 0u); break;
        case kCoverage: EXPECT_EQ(now->kind, kFace); EXPECT_EQ(swizzle, 0x02020202u); break;
        case kAux: EXPECT_EQ(now->kind, kFace); EXPECT_EQ(swizzle, 0x03030303u); break;
        default: EXPECT_EQ(now->kind, 0u) << reader.kind; break;
      }
    }
    VRegInfo* face = r.cfg->regTable->Find(kFace, 0, 0);
    ASSERT_EQ(face != nullptr, k.faceKinds[0] != 0);
    if (face)
      for (uint32_t ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(GetComponentKind(face->GetDefInst(), ch), k.faceKinds[ch]) << ch;
        EXPECT_EQ(GetComponentTag(face->GetDefInst(), ch), k.faceKinds[ch] == 6 ? 0u : 3u) << ch;
      }
    const bool primt = k.kinds[0] == kFace;
    EXPECT_EQ(r.Placed(IrCndEInt).size(), primt ? 1u : 0u);
    EXPECT_EQ(r.Placed(IrLshlInt).size(), primt ? 1u : 0u);
    const std::vector<IRInst*> interp = r.Placed(IrInterpXY);
    if (k.kinds[0] == kPrimC) {
      ASSERT_EQ(interp.size(), 1u);
      EXPECT_EQ(interp[0]->ops[0].reg, readers[0].inst->ops[1].reg);
      EXPECT_EQ(interp[0]->ops[1].reg->kind, kPrimC);
      EXPECT_EQ(interp[0]->ops[2].reg->number, 4);  // linear, at the centroid
      const std::vector<IRInst*> moves = r.Placed(IrMovFloat);
      auto copy = std::find_if(moves.begin(), moves.end(),
                               [&](IRInst* m) { return m->ops[0].reg == readers[1].inst->ops[1].reg; });
      ASSERT_NE(copy, moves.end());
      EXPECT_EQ((*copy)->ops[1].reg->kind, kStipple);
      EXPECT_EQ((*copy)->block, r.cfg->entry);
    } else {
      EXPECT_TRUE(interp.empty());
    }
  }
}

// ---- Conservative depth ----

// A "less or equal" depth export is clamped with a min against the pixel's
// depth, "greater or equal" with a max; both then export as plain depth. The
// pixel's depth is the position input's z, or the window position's when no
// position input exists or an input is read at the centroid.
TEST(BrollaStageHooks, ConservativeDepthClampedAgainstThePixelDepth) {
  constexpr uint32_t kEz = 8, kEzle = 112, kEzge = 113, kWp = 38;
  struct Case {
    uint32_t kind;
    bool ignoreClamp, positionInput, centroidInput;
    uint32_t clampOp;  // 0: the export keeps its value
    int32_t mode;
    bool fromWp;
  };
  const Case cases[] = {
      {kEz, false, false, false, 0, 0, false},
      {kEzle, false, false, false, IrMinDx10, 1, true},
      {kEzge, false, true, false, IrMaxDx10, 2, false},
      {kEzge, false, true, true, IrMaxDx10, 2, true},
      {kEzle, true, false, false, 0, 1, false},
  };
  for (const Case& k : cases) {
    HookRig r(1);
    if (k.ignoreClamp) SetOptionBit(r.c, Option::IgnoreConservativeDepthClamp);
    r.Model()->HwCapSet(OptionNumber(Option::IgnoreConservativeDepthClamp));  // as BeginShader leaves it
    IrBuilder build(r.c);
    build.SetInsertPoint(r.cfg->entry);
    IRInst* position = nullptr;
    if (k.positionInput) {
      position = build.Create(IrLoadInterp);
      build.SetResult(position, FreshTemporary(r.c), kWriteAll);
      for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(position, ch, 3, 0, 0);
      if (k.centroidInput) position->OpWord(kWordAux) = 0x2;
    }
    VRegInfo* out = VregFindOrCreate(r.c, k.kind, 0, 0);
    IRInst* depth = r.cfg->special[39];
    ASSERT_NE(depth, nullptr);
    VRegInfo* value = depth->GetOperandReg(1);
    ASSERT_EQ(r.Run([&] { r.Model()->RunKivoStagePassH(r.cfg); }), 0);
    EXPECT_EQ(ResultKind(depth), kEz) << k.kind;
    EXPECT_EQ(depth->ops[0].reg, out);
    EXPECT_EQ(r.Model()->pixelCoverageMode, k.mode) << k.kind;
    if (!k.clampOp) {
      EXPECT_EQ(depth->GetOperandReg(1), value) << k.kind << k.ignoreClamp;
      continue;
    }
    IRInst* clamp = static_cast<IRInst*>(depth->previous);
    ASSERT_EQ(clamp->Opcode(), k.clampOp);
    EXPECT_EQ(depth->GetOperandReg(1), clamp->ops[0].reg);
    EXPECT_EQ(clamp->ops[1].reg, value);
    EXPECT_EQ(clamp->GetOperandSwizzle(2), 0x02020202u);
    VRegInfo* pixelDepth = clamp->ops[2].reg;
    if (k.fromWp) {
      EXPECT_EQ(pixelDepth->kind, kWp);
      IRInst* decl = pixelDepth->GetDefInst();
      EXPECT_EQ(decl->OpWord(kWordAux) & 0xA, k.centroidInput ? 0xAu : 0x8u);
      EXPECT_EQ(GetComponentKind(decl, 3), 10u);
    } else {
      EXPECT_EQ(pixelDepth, position->ops[0].reg);
    }
    ExpectValid(r.cfg, "RunKivoStagePassH");
  }
}

// ---- Vertex outputs to LDS ----

struct LdsRig : HookRig {
  LdsRig() : HookRig(0) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    value = FreshTemporary(c);
    build.Create(IrMovFloat, value, kWriteAll, {{FreshTemporary(c), kIdentitySwizzle}});
    build.SetInsertPoint(cfg->exit);
    exportInst = build.Create(Chip()->GetExportOpcode(c));
    build.SetResultLocation(exportInst, 2, 70);
    build.SetWriteMask(exportInst, kWriteAll);
    build.SetSourceReg(exportInst, 1, {value, kIdentitySwizzle});
  }
  VRegInfo* value = nullptr;
  IRInst* exportInst = nullptr;
};

// The value channel each LDS write stores (its last source's selector).
std::vector<uint32_t> StoredChannels(const std::vector<IRInst*>& writes) {
  std::vector<uint32_t> ch;
  for (IRInst* w : writes) ch.push_back(w->GetOperandSwizzleByte(2, 0));
  return ch;
}

TEST(BrollaStageHooks, OutputsToLdsSingleFormWritesWFirstPairedFormPairsNeighbours) {
  {
    LdsRig r;
    ASSERT_EQ(r.Run([&] { r.Model()->WriteOutputsToLdsB(r.cfg); }), 0);
    EXPECT_FALSE(r.exportInst->flags[0] & kInstInBlock);
    const std::vector<IRInst*> writes = r.Placed(IrLDSWrite);
    EXPECT_EQ(StoredChannels(writes), (std::vector<uint32_t>{3, 2, 1, 0}));
    for (IRInst* w : writes) EXPECT_EQ(w->ops[0].reg->kind, kKindLds);
    ASSERT_EQ(r.Placed(IrFence).size(), 1u);
    ExpectValid(r.cfg, "WriteOutputsToLdsB");
  }
  {
    LdsRig r;
    ASSERT_EQ(r.Run([&] { r.Model()->RunKivoStagePassB(r.cfg); }), 0);
    EXPECT_TRUE(r.Placed(IrLDSWrite).empty());
    EXPECT_EQ(r.Placed(IrLDSWriteRel).size(), 2u);
    ExpectValid(r.cfg, "RunKivoStagePassB");
  }
}

// ---- Barycentric inputs ----

TEST(BrollaInterpolation, BarycentricKindsShareRegistersTwoAtATimeAndKindSixAlone) {
  HookRig r(1);
  r.cfg->freeRegisters = BitVector::Create(16, r.c->arenas[1]);
  r.cfg->freeRegisters->SetRange(0, 16);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.cfg->entry);
  std::vector<IRInst*> list;
  for (int32_t kind : {6, 1, 0}) {
    IRInst* d = build.Create(IrMovFloat);
    build.SetResult(d, VregFindOrCreate(r.c, kKindBary, kind, 0), kWriteAll);
    list.push_back(d);
  }
  // Readers of each kind's x, y (linked and by register).
  build.SetInsertPoint(r.body);
  std::vector<IRInst*> readers;
  for (IRInst* d : list) {
    IRInst* linked = build.Create(IrMovFloat, {d});
    build.SetResult(linked, FreshTemporary(r.c), kWriteAll);
    linked->SetOperandSwizzle(1, 0x01010100);
    readers.push_back(linked);
    readers.push_back(build.Create(IrMovFloat, FreshTemporary(r.c), kWriteAll, {{d->ops[0].reg, 0x04040001}}));
  }
  r.Model()->pixelExportFormat = 3u << 12;
  ASSERT_EQ(r.Run([&] { r.Model()->RewriteOutputList(&list, r.c); }), 0);
  IRInst *six = list[0], *one = list[1], *zero = list[2];
  // The kind placed in z, w is read there; the others as they were.
  const uint32_t want[3][2] = {{0x01010100, 0x04040001}, {0x03030302, 0x04040203}, {0x01010100, 0x04040001}};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(readers[2 * k]->GetOperandSwizzle(1), want[k][0]) << k;
    EXPECT_EQ(readers[2 * k + 1]->GetOperandSwizzle(1), want[k][1]) << k;
  }
  EXPECT_EQ(zero->ops[0].number, one->ops[0].number);
  EXPECT_EQ(zero->GetWriteMask(), 0x01010000u);  // x y
  EXPECT_EQ(one->GetWriteMask(), 0x00000101u);   // z w
  EXPECT_NE(six->ops[0].number, zero->ops[0].number);
  EXPECT_EQ(six->GetWriteMask(), 0x01000000u);  // x y z
  for (IRInst* d : list) EXPECT_TRUE(d->flags[0] & kInstFixedDest);
  // Kinds 0, 1 and 6 set bits 8, 0 and 12.
  EXPECT_EQ(r.Model()->pixelExportFormat, (1u << 8) | (1u << 0) | (1u << 12));
}

// ---- IL table rows ----

TEST(BrollaStageTables, RowsOfTheGenerationFollowTheFractionOption) {
  constexpr uint32_t kDirect = 5, kScript = 6, kHandler = 1;
  auto row = [](BrollaFixture& f, const char* name) {
    return *reinterpret_cast<const IlTranslationRow*>(f.Model()->ilOpcodeTable[IlTableOpcode(name)]);
  };
  for (bool fraction : {false, true}) {
    BrollaFixture f;
    if (fraction) SetOptionBit(f.c, Option::FractWorkaround);
    ASSERT_EQ(f.c->RunArmed([&] { f.Model()->InitStageTables(f.c); }), 0);
    struct Expect {
      const char* name;
      uint32_t irOpcode, translationClass;
    };
    for (const Expect& e : {Expect{"ishl", IrLshlInt, kDirect}, Expect{"ushr", IrLshrInt, kDirect},
                            Expect{"dne", IrSetNE64, kDirect}, Expect{"dge", IrSetGE64, kDirect}}) {
      EXPECT_EQ(row(f, e.name).irOpcode, e.irOpcode) << e.name;
      EXPECT_EQ(row(f, e.name).translationClass, e.translationClass) << e.name;
    }
    // Trigonometry in turns, as on Kivo's generations 3 and 5.
    EXPECT_EQ(row(f, "sin_vec").script, KivoTurnsTrigRow("sin_vec").script);
    EXPECT_EQ(row(f, "sin_vec").translationClass, kScript);
    EXPECT_FALSE(f.Model()->GetChipScript(row(f, "sincos").script).empty());
    for (const char* name : {"frc", "dfrac"}) {
      const IlTranslationRow frc = row(f, name);
      EXPECT_EQ(frc.translationClass, fraction ? kScript : kDirect) << name;
      EXPECT_EQ(f.Model()->GetChipScript(frc.script).empty(), !fraction) << name;
    }
    if (fraction) { EXPECT_NE(row(f, "frc").script, row(f, "dfrac").script); }
    const IlTranslationRow* table = reinterpret_cast<const IlTranslationRow*>(f.Model()->ilOpcodeTable);
    for (uint32_t op = 468; op <= 472; ++op) EXPECT_EQ(table[op].translationClass, kHandler) << op;
  }
}

// The shifts stay vector operations after the per-shader set-up, on every
// generation of the family (Tessmar's set-up runs Brolla's): Kivo's rows
// for its older generations make them trans-only.
TEST(BrollaStageTables, ShiftsKeepTheGenerationsCapabilityRows) {
  constexpr uint32_t kTransOnly = 1u << 2, kVector = 1u << 1;
  for (uint32_t generation : {6u, 7u, 8u}) {
    BrollaFixture f(generation);
    for (int shader = 0; shader < 2; ++shader)
      ASSERT_EQ(f.c->RunArmed([&] { f.Model()->InitStageTables(f.c); }), 0);
    for (uint32_t op : {IrAshrInt, IrLshrInt, IrLshlInt}) {
      const uint32_t flags = f.c->chip->capTable[op].words[0];
      EXPECT_EQ(flags, BrollaOpcodeCapTable()[op].words[0]) << generation << " " << op;
      EXPECT_EQ(flags & (kTransOnly | kVector), kVector) << generation << " " << op;
    }
  }
}

// One IL instruction translated on a pixel shader of the model (rows set
// for `options`) and folded on r1, r2, ...: r0 as the instruction leaves it.
Vec FoldIl(const std::string& il, const std::vector<Option>& options, const std::vector<Vec>& inputs) {
  BrollaFixture f;
  CFG* cfg = f.MakeCfg(1);
  for (Option o : options) SetOptionBit(f.c, o);
  f.c->holder->SelectStage(1, f.c);
  const tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\n" + il + "\nend\n");
  EXPECT_EQ(a.result, 1) << a.error;
  std::unique_ptr<ILReader> reader;
  std::unique_ptr<IlTranslator> translator;
  EXPECT_EQ(f.c->RunArmed([&] {
    f.Model()->BeginShader(f.c);
    f.Model()->InitStageTables(f.c);
    reader = std::make_unique<ILReader>(a.words.data(), static_cast<uint32_t>(a.words.size()), f.c);
    translator = std::make_unique<IlTranslator>(cfg, *reader);
    translator->Run();
  }), 0) << il;
  ExpectValid(cfg, il.c_str());
  IrEvaluator ev{cfg, {}};
  const uint32_t r = RegKindForILType(f.c, 4);
  for (size_t k = 0; k < inputs.size(); ++k) ev.regs[{r, static_cast<int32_t>(k + 1)}] = inputs[k];
  ev.regs[{r, 0}] = Vec{};
  // Straight-line code: the blocks in layout order.
  for (Block* b = cfg->entry; b; b = cfg->NextBlock(b)) ev.Run(b);
  return ev.regs[{r, 0}];
}

Vec Splat(uint32_t bits) { return {bits, bits, bits, bits}; }

// The fraction scripts folded: host fractions with the sign cleared, so a
// fraction of -0.0 (and of a negative integer) is +0.0.
TEST(BrollaStageTables, FractionScriptsClearTheSignBit) {
  const std::vector<Option> fraction = {Option::FractWorkaround};
  for (float x : {1.75f, -1.25f, -0.0f, -3.0f, 0.5f, 1e-3f, -1e-3f})
    EXPECT_EQ(FoldIl("frc r0, r1", fraction, {Splat(Bits(x))})[0], Bits(std::fabs(x - std::floor(x)))) << x;
  // 0.1's low word has bit 31 set: only the high word's sign may be cleared.
  for (double x : {1.75, -1.25, -0.0, -3.0, 0.1, -1e-10, 123456789.125}) {
    const auto bits = std::bit_cast<uint64_t>(x);
    const Vec out = FoldIl("dfrac r0, r1", fraction, {Vec{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 0, 0}});
    EXPECT_EQ(PairDouble(out[0], out[1]), std::fabs(x - std::floor(x))) << x;
    EXPECT_EQ(out[1] >> 31, 0u) << x;
  }
}

// The precise division folded: within one ulp of the host's on normal
// operands with a normal quotient, exact for NaN, infinities and zeros.
TEST(BrollaStageTables, PreciseDivisionWithinOneUlpAndExactAtSpecialOperands) {
  const float inf = std::numeric_limits<float>::infinity();
  const uint32_t nan = 0x7FC00000u;
  const float normals[] = {1.0f, -1.0f, 3.0f, 7.0f, -0.1f, 1.5f, 1e-30f, 1e30f, -123456.789f, 0.3333333f, 1.9999999f};
  for (float a : normals)
    for (size_t k = 0; k < std::size(normals); k += 4) {
      Vec b{};
      for (uint32_t ch = 0; ch < 4; ++ch) b[ch] = Bits(normals[(k + ch) % std::size(normals)]);
      const Vec q = FoldIl("div_precise r0, r1, r2", {}, {Splat(Bits(a)), b});
      for (uint32_t ch = 0; ch < 4; ++ch) {
        const float want = a / AsFloat(b[ch]);
        if (!std::isnormal(want)) continue;
        const int64_t ulps = std::llabs(static_cast<int64_t>(q[ch]) - static_cast<int64_t>(Bits(want)));
        EXPECT_LE(ulps, 1) << a << " / " << AsFloat(b[ch]) << " = " << AsFloat(q[ch]);
      }
    }
  struct Case {
    float a, b;
    uint32_t want;
  };
  const Case special[] = {
      {0.0f, 0.0f, nan},      {inf, -inf, nan},      {AsFloat(nan), 1.0f, nan}, {1.0f, AsFloat(nan), nan},
      {1.0f, 0.0f, Bits(inf)}, {-1.0f, 0.0f, Bits(-inf)}, {1.0f, -0.0f, Bits(-inf)}, {-inf, 2.0f, Bits(-inf)},
      {0.0f, 5.0f, 0u},        {-0.0f, 5.0f, 0x80000000u}, {3.0f, -inf, 0x80000000u}, {1e30f, 1e-30f, Bits(inf)},
      {1e-30f, 1e30f, 0u}};
  for (size_t k = 0; k < std::size(special); k += 4) {
    Vec a{}, b{};
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const Case& c = special[std::min(k + ch, std::size(special) - 1)];
      a[ch] = Bits(c.a);
      b[ch] = Bits(c.b);
    }
    const Vec q = FoldIl("div_precise r0, r1, r2", {}, {a, b});
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const Case& c = special[std::min(k + ch, std::size(special) - 1)];
      EXPECT_EQ(q[ch], c.want) << c.a << " / " << c.b;
    }
  }
}

// The double division of the model's table: within one ulp of the host's,
// exact for NaN and infinities, zero for a zero quotient (the shared
// family script loses the sign of a -0 dividend).
TEST(BrollaStageTables, DoubleDivisionWithinOneUlpAndExactAtSpecialOperands) {
  const double inf = std::numeric_limits<double>::infinity();
  const double values[] = {1.0, -3.0, 7.0, 0.1, 1e300, -1e-300, 0.0, -0.0, inf, -inf, std::nan("")};
  auto pair = [](double d) {
    const auto b = std::bit_cast<uint64_t>(d);
    return Vec{static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32), 0, 0};
  };
  for (double n : values)
    for (double d : values) {
      const Vec out = FoldIl("ddiv r0, r1, r2", {}, {pair(n), pair(d)});
      const double got = PairDouble(out[0], out[1]), want = n / d;
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << n << " / " << d;
      } else if (std::isinf(want)) {
        EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << n << " / " << d;
      } else if (want == 0.0) {
        EXPECT_EQ(got, 0.0) << n << " / " << d;
      } else if (std::isnormal(want) && std::fabs(want) < DBL_MAX / 4) {
        const auto ulps = std::bit_cast<int64_t>(got) - std::bit_cast<int64_t>(want);
        EXPECT_LE(std::llabs(ulps), 1) << n << " / " << d << " = " << got;
      }
    }
}

// Unsigned division and remainder are exact with or without the value
// simplification option, a zero divisor giving all ones.
TEST(BrollaStageTables, UnsignedDivisionExactAtTheEdges) {
  const uint32_t values[] = {0u, 1u, 7u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (bool simplify : {false, true}) {
    const std::vector<Option> options =
        simplify ? std::vector<Option>{Option::ValueSimplification} : std::vector<Option>{};
    for (uint32_t x : values) {
      const Vec divisors{0u, 0xFFFFFFFFu, 3u, x};
      const Vec q = FoldIl("udiv r0, r1, r2", options, {Splat(x), divisors});
      const Vec m = FoldIl("umod r0, r1, r2", options, {Splat(x), divisors});
      for (uint32_t ch = 0; ch < 4; ++ch) {
        const uint32_t d = divisors[ch];
        EXPECT_EQ(q[ch], d ? x / d : 0xFFFFFFFFu) << x << " / " << d << " " << simplify;
        EXPECT_EQ(m[ch], d ? x % d : 0xFFFFFFFFu) << x << " % " << d << " " << simplify;
      }
    }
  }
}

// ---- UAV store channels ----

TEST(BrollaStageHooks, StoreChannelsOfAResourceOutsideTheSlotTableAreTheSourceChannels) {
  HookRig r(3);
  CfgUavRecord records[2] = {};
  records[0].kind = 3;
  records[0].formatWord = 1;
  records[1].kind = 3;
  r.cfg->uavs = records;
  r.cfg->uavCount = 2;
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  IRInst* store = build.Create(IrUavStore);
  build.SetSourceReg(store, 1, {FreshTemporary(r.c), 0x04040100});  // x y
  struct Case {
    int32_t resource;
    uint32_t mask;
  };
  for (const Case& k : {Case{0, 0x01010101u}, Case{1, 0x00000001u}, Case{-1, 0x00000101u}, Case{2, 0x00000101u},
                        Case{9999, 0x00000101u}}) {
    store->SetResourceId(k.resource);
    uint32_t mask = 0xdeadbeef;
    EXPECT_EQ(*r.Model()->GetStoreWriteMask(&mask, r.cfg, store), k.mask) << k.resource;
  }
  r.cfg->uavs = nullptr;
  r.cfg->uavCount = 0;
}

// A source routed through the literal buffer reads a cache projection made
// just before its reader; the buffer's declaration is made once, in the entry
// block, and a descriptor naming no buffer fails the compile instead.
TEST(BrollaLiteralBuffer, SourcesReadTheBufferThroughOneDeclaration) {
  for (const bool described : {true, false}) {
    HookRig r(1);
    r.descriptor.brolla.literalBufferId = described ? 5 : -1;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    IRInst* k = r.Floats(build, 1.0f, 2.0f);
    IRInst* add = build.Create(IrAddFloat, {k, k});
    build.SetResult(add, FreshTemporary(r.c), kWriteAll);
    const int32_t status = r.Run([&] {
      r.Model()->EmitOutputCopy(add, 1, r.c);
      r.Model()->EmitOutputCopy(add, 2, r.c);
    });
    if (!described) {
      EXPECT_EQ(status, kStatusInternal);
      EXPECT_TRUE(r.Placed(IrMemInit).empty());
      EXPECT_EQ(r.Model()->FindLiteralCbBaseInst(), nullptr);
      continue;
    }
    ASSERT_EQ(status, 0);
    const std::vector<IRInst*> decls = r.Placed(IrMemInit);
    ASSERT_EQ(decls.size(), 1u);
    EXPECT_EQ(decls[0]->block, r.cfg->entry);
    EXPECT_EQ(ResultKind(decls[0]), 65u);
    EXPECT_EQ(decls[0]->ops[0].number, 5);
    EXPECT_EQ(decls[0]->OpWord(kWordConstBuffer), 5u);
    EXPECT_EQ(r.Model()->FindLiteralCbBaseInst(), decls[0]);
    for (uint32_t s : {1u, 2u}) {
      IRInst* copy = add->GetSourceInst(s);
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(copy->Opcode(), IrProjection);
      EXPECT_EQ(ResultKind(copy), 74u);
      EXPECT_EQ(copy->ops[0].number, copy->id);
      EXPECT_EQ(copy->GetSourceInst(1), decls[0]);
      EXPECT_TRUE(copy->block == add->block && copy->IsBefore(add));
    }
    ExpectValid(r.cfg, "EmitOutputCopy");
  }
}

}  // namespace
}  // namespace orv::sc::testing
