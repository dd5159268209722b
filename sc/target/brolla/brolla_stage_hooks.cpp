// The stage hooks of the generation: the primitive id of hull, domain and
// geometry shaders carried through LDS or read from the driver's buffer,
// vertex outputs written to LDS for the tessellation stages, the pixel
// system values and conservative depth, per-vertex patch inputs, and the
// channels a UAV store reads.
#include <cstdint>

#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/failure.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_fetch_vertex.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/target/brolla/brolla.h"
#include "sc/target/brolla/brolla_hooks.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

using enum IrOp;

constexpr uint32_t kKindPrim = 17;
constexpr uint32_t kKindThreadIds = 34;
constexpr uint32_t kKindPivo = 41;
constexpr uint32_t kKindConstBuffer = 65;
constexpr uint32_t kKindFenceToken = 89;  // `F_T`
constexpr uint32_t kKindLds = 90;
constexpr uint32_t kComponentPrimitiveId = 16;
// Exports of the exit block the LDS output passes move (opcode-info byte 17).
constexpr uint8_t kExportBits = 0x60;
constexpr uint32_t kUavKindTypedAll = 3;

bool IsInputDeclaration(const IRInst* i) { return PlacedInBlock(i) && i->info && (i->info->FlagByte(18) & 0x10); }

}  // namespace

IRInst* BrollaLiteralMove(IrBuilder& build, VRegInfo* dst, uint32_t mask, uint32_t bits) {
  IRInst* move = build.Create(IrMovFloat);
  build.SetResult(move, dst, mask);
  const TypedValue v[4] = {{kValueInt, bits}, {kValueInt, bits}, {kValueInt, bits}, {kValueInt, bits}};
  build.SetSourceLiteral(move, 1, v);
  return move;
}

IRInst* BrollaBinary(IrBuilder& build, uint32_t op, VRegInfo* dst, uint32_t mask, RegRead a, RegRead b) {
  return build.Create(op, dst, mask, {a, b});
}

// The driver's constant vector: one load of all four channels into a new
// temporary at the end of the entry block. A descriptor without the driver
// buffer fails the compile rather than name buffer -1.
VRegInfo* BrollaLoadDriverConstant(Brolla* chip, CFG* cfg) {
  Compiler* c = cfg->compiler;
  const int32_t buffer = chip->GetDriverCbId(c);
  const int32_t dword = chip->GetDriverConst27(c);
  if (buffer < 0 || dword < 0) c->Fail(kStatusInternal, 0xFFFFFFFFu);
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  IRInst* load = build.Create(IrCbLoad);
  build.SetResult(load, t, kWriteAll);
  build.SetSourceReg(load, 1, {VregFindOrCreate(c, kKindConstBuffer, buffer, 0), kIdentitySwizzle});
  const uint32_t w = static_cast<uint32_t>(dword);
  const TypedValue at[4] = {{kValueInt, w}, {kValueInt, w}, {kValueInt, w}, {kValueInt, w}};
  build.SetSourceLiteral(load, 2, at);
  chip->driverConstTemp = t;
  return t;
}

// The primitive id as a temporary: every read of `PRIM` 0 reads channel x
// of it. Null when the shader has no such register.
VRegInfo* BrollaReplacePrimitiveInput(CFG* cfg) {
  VRegInfo* prim = cfg->regTable ? cfg->regTable->Find(kKindPrim, 0, 0) : nullptr;
  if (!prim) return nullptr;
  VRegInfo* t = FreshTemporary(cfg->compiler);
  const uint32_t x = Replicate(0);
  ReplaceRegisterUses(cfg, prim, t, &x);
  return t;
}

// address = driver.y * index + driver.x; then one dword of `value` (x)
// written there or read from there, at the end of `block`.
void BrollaLdsAccess(Brolla* chip, CFG* cfg, VRegInfo* value, RegRead index, bool write, Block* block) {
  Compiler* c = cfg->compiler;
  VRegInfo* driver = chip->driverConstTemp;
  IrBuilder build(c);
  build.SetInsertPoint(block);
  VRegInfo* address = FreshTemporary(c);
  build.Create(IrMulAddUint24, address, kWriteX, {{driver, Replicate(1)}, index, {driver, Replicate(0)}});
  VRegInfo* lds = VregFindOrCreate(c, kKindLds, 0, 0);
  if (write) {
    build.Create(IrLDSWrite, lds, kWriteAll, {{address, Replicate(0)}, {value, Replicate(0)}});
  } else {
    build.Create(IrLDSRead, value, kWriteX, {{address, Replicate(0)}});
  }
}

namespace {

VRegInfo* ThreadIds(Compiler* c) { return VregFindOrCreate(c, kKindThreadIds, 0, 0); }

bool MovedToLds(const IRInst* inst) {
  return PlacedInBlock(inst) && (inst->info->FlagByte(17) & kExportBits) && inst->ops[0].kind != kKindLds;
}

// Vertex outputs into LDS at (thread y) * stride + slot * 16 + 4 * channel;
// the paired form writes two neighbouring channels with one instruction.
void WriteOutputsToLds(HwLimits* chip, CFG* cfg, bool paired) {
  Compiler* c = cfg->compiler;
  if (!cfg->exit) return;
  int32_t highestSlot = 0;
  for (IRInst* e = cfg->exit->FirstInst(); e; e = cfg->exit->NextInst(e))
    if (MovedToLds(e) && e->ops[0].number > highestSlot) highestSlot = e->ops[0].number;
  const uint32_t stride = static_cast<uint32_t>(highestSlot + 1) * 16;
  VRegInfo* lds = VregFindOrCreate(c, kKindLds, 0, 0);
  IrBuilder build(c);
  for (IRInst* e = cfg->exit->FirstInst(); e;) {
    IRInst* next = cfg->exit->NextInst(e);
    if (!MovedToLds(e)) {
      e = next;
      continue;
    }
    const int32_t slot = e->ops[0].number;
    const int32_t declared[11] = {slot, MapChannelCode(GetComponentKind(e, 0)), slot, 0x04040404, 0, 0, 0, 0,
                                  15, slot, 0x04040404};
    chip->DeclareOutput(declared, cfg);
    build.SetInsertBefore(e);
    VRegInfo* strideReg = FreshTemporary(c);
    BrollaLiteralMove(build, strideReg, kWriteX, stride);
    VRegInfo* base = FreshTemporary(c);
    BrollaBinary(build, IrMulLowInt, base, kWriteX, {ThreadIds(c), Replicate(1)}, {strideReg, Replicate(0)});
    VRegInfo* value = e->GetOperandReg(1);
    const uint32_t valueSwizzle = e->GetOperandSwizzle(1);
    auto address = [&](uint32_t ch) {
      VRegInfo* a = FreshTemporary(c);
      BrollaLiteralMove(build, a, kWriteX, static_cast<uint32_t>(slot) * 16 + 4 * ch);
      BrollaBinary(build, IrAddInt, a, kWriteX, {a, Replicate(0)}, {base, Replicate(0)});
      return a;
    };
    auto channelOf = [&](uint32_t ch) { return Replicate((valueSwizzle >> (8 * ch)) & 0xff); };
    if (value && paired) {
      for (uint32_t ch = 0; ch < 4; ++ch) {
        if (e->GetWriteMaskByte(ch) != kMaskWrite) continue;
        VRegInfo* a = address(ch);
        if (ch < 3 && e->GetWriteMaskByte(ch + 1) == kMaskWrite) {
          IRInst* pair = build.Create(IrLDSWriteRel, lds, kWriteAll,
                                      {{a, Replicate(0)}, {value, channelOf(ch)}, {value, channelOf(ch + 1)}});
          pair->OpWord(kWordAux) = 1;  // the second channel's distance
          ++ch;
        } else {
          build.Create(IrLDSWrite, lds, kWriteAll, {{a, Replicate(0)}, {value, channelOf(ch)}});
        }
      }
    } else if (value) {
      for (int32_t ch = 3; ch >= 0; --ch) {
        const auto u = static_cast<uint32_t>(ch);
        if (e->GetWriteMaskByte(u) != kMaskWrite) continue;
        build.Create(IrLDSWrite, lds, kWriteAll, {{address(u), Replicate(0)}, {value, channelOf(u)}});
      }
    }
    cfg->UntrackInstruction(e);
    e->RemoveWithUses(c);
    e = next;
  }
  build.SetInsertPoint(cfg->exit);
  IRInst* fence = build.Create(IrFence);
  build.SetSourceReg(fence, 1, {VregFindOrCreate(c, kKindFenceToken, 0, 0), kIdentitySwizzle});
  build.SetSourceReg(fence, 2, {lds, kIdentitySwizzle});
  fence->OpWord(kWordAux) = 1;
}

}  // namespace

void Brolla::WriteOutputsToLdsB(CFG* cfg) {
  if (cfg) WriteOutputsToLds(this, cfg, false);
}

void Brolla::RunKivoStagePassB(CFG* cfg) {
  if (cfg) WriteOutputsToLds(this, cfg, true);
}

// Hull: with two primitive-id streams the id comes from LDS; with one the
// shader computes it and stores it for the domain stage.
void Brolla::RunKivoStagePassD(CFG* cfg) {
  Compiler* c = cfg ? cfg->compiler : nullptr;
  if (!c) return;
  const bool dual = c->IsOption(Option::DualVgtPrimIdWorkaround);
  const bool single = c->IsOption(Option::SingleVgtPrimIdWorkaround);
  if (!dual && !single) return;
  VRegInfo* p = BrollaReplacePrimitiveInput(cfg);
  if (dual && !p) return;
  VRegInfo* driver = BrollaLoadDriverConstant(this, cfg);
  const RegRead threadY = {ThreadIds(c), Replicate(1)};
  if (dual) {
    BrollaLdsAccess(this, cfg, p, threadY, false, cfg->entry);
    return;
  }
  if (!p) p = FreshTemporary(c);
  VRegInfo* prim = VregFindOrCreate(c, kKindPrim, 0, 0);
  if (!cfg->divide || !cfg->divide->udivmod) c->Fail(kStatusInternal, 0xFFFFFFFFu);
  const DivideResult q = cfg->divide->udivmod(cfg, cfg->entry, prim, Replicate(0), driver, Replicate(3));
  if (!q.quotient) c->Fail(kStatusInternal, 0xFFFFFFFFu);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  build.Create(IrMovFloat, p, kWriteX, {{q.quotient, Replicate(0)}});
  BrollaLdsAccess(this, cfg, p, threadY, true, cfg->entry);
}

// Domain: the patch id through LDS under either workaround, then as an
// input of its own when the next stage asks for it.
void Brolla::RunKivoStagePassE(CFG* cfg) {
  Compiler* c = cfg ? cfg->compiler : nullptr;
  if (!c) return;
  VRegInfo* p = nullptr;
  if (c->IsOption(Option::DualVgtPrimIdWorkaround) || c->IsOption(Option::SingleVgtPrimIdWorkaround)) {
    p = BrollaReplacePrimitiveInput(cfg);
    if (!p) p = FreshTemporary(c);
    BrollaLoadDriverConstant(this, cfg);
    BrollaLdsAccess(this, cfg, p, {ThreadIds(c), Replicate(2)}, false, cfg->entry);
  }
  const bool exportShader = IsDsExportShader(c);
  if (!((c->IsOption(Option::GsPrimIdWorkaround) && exportShader) || IsDsFeedingHs(c))) return;
  const int32_t n = ++cfg->inputCounter;
  VRegInfo* pivo = VregFindOrCreate(c, kKindPivo, n, 0);
  VRegInfo* from = p ? p : VregFindOrCreate(c, kKindPrim, 0, 0);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  IRInst* def = build.Create(IrMovFloat, pivo, exportShader ? kWriteAll : kWriteX, {{from, Replicate(0)}});
  SetComponentInfo4(def, 0, 0, kComponentPrimitiveId, static_cast<uint32_t>(n));
  if (exportShader) domainPatchBase = n;
}

// Geometry: the primitive id fetched from the driver's table at the
// thread's vertex index.
void Brolla::RunKivoStagePassF(CFG* cfg) {
  Compiler* c = cfg ? cfg->compiler : nullptr;
  if (!c || !c->IsOption(Option::GsPrimIdWorkaround)) return;
  VRegInfo* p = BrollaReplacePrimitiveInput(cfg);
  if (!p) return;
  const int32_t buffer = GetDriverCbId(c);
  const int32_t dword = GetDriverConst30(c);
  if (buffer < 0 || dword < 0) c->Fail(kStatusInternal, 0xFFFFFFFFu);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  VRegInfo* t = FreshTemporary(c);
  IRInst* load = build.Create(IrCbLoad);
  build.SetResult(load, t, kWriteX);
  build.SetSourceReg(load, 1, {VregFindOrCreate(c, kKindConstBuffer, buffer, 0), kIdentitySwizzle});
  const auto w = static_cast<uint32_t>(dword);
  const TypedValue at[4] = {{kValueInt, w}, {kValueInt, w}, {kValueInt, w}, {kValueInt, w}};
  build.SetSourceLiteral(load, 2, at);
  uint32_t swizzle = kIdentitySwizzle;
  GetSwizzleForIndex(&swizzle, 0, 0);
  VRegInfo* vertex = VregFindOrCreate(c, kKindThreadIds, GetChannelDefault(0, cfg->entry), 0);
  build.Create(IrAddInt, t, kWriteX, {{t, Replicate(0)}, {vertex, swizzle}});
  build.Create(IrFetchVertex, p, kWriteX, {{t, Replicate(0)}});
}

// The channels source 1 of a UAV store or atomic supplies. A resource index
// outside the slot table (none, or past the table) reads as an entry that is
// not a typed store of all channels.
uint32_t* Brolla::GetStoreWriteMask(uint32_t* mask, CFG* cfg, IRInst* inst) {
  *mask = 0;
  if (!inst || !inst->info) return mask;
  const uint32_t op = inst->Opcode();
  constexpr uint32_t kX = 0x00000001, kY = 0x00000100, kAll = 0x01010101;
  if (op == IrUavStore) {
    const CfgUavRecord* entry = cfg ? cfg->UavRecord(GetResourceId(inst)) : nullptr;
    if (!entry || entry->kind != static_cast<int32_t>(kUavKindTypedAll))
      *mask = SwizzleUsedPositions(inst->GetOperandSwizzle(1));
    else
      *mask = entry->formatWord != 0 ? kAll : kX;
    return mask;
  }
  if (op != IrUavReadNop) *mask |= kX;
  if (inst->flags[1] & 1u) *mask |= kY;
  if (op == IrUavCmpSt) {
    const int32_t h = GetConstantH();
    if (h >= 0 && h < 4) *mask |= 1u << (8 * h);
  }
  return mask;
}

namespace {

constexpr uint32_t kKindAux = 20;  // `AP`
constexpr uint32_t kKindFace = 30;
constexpr uint32_t kKindPrimC = 39;
constexpr uint32_t kKindPrimT = 40;
constexpr uint32_t kKindCoverageMask = 114;
constexpr uint32_t kKindLineStipple = 119;
constexpr uint32_t kKindBary = 104;
constexpr uint32_t kComponentFace = 17;
constexpr uint32_t kComponentCoverage = 5;
constexpr uint32_t kWriteXY = 0x01010000;
// Component kinds of the hardware FACE vector's channels, and of an unused one.
constexpr uint32_t kFaceChannelKinds[4] = {9, 20, 5, 21};
constexpr uint32_t kComponentUnused = 6;
constexpr uint32_t kComponentLineStipple = 22;
constexpr uint32_t kComponentPrimitiveCoords = 19;

VRegInfo* Existing(CFG* cfg, uint32_t kind) { return cfg->regTable ? cfg->regTable->Find(kind, 0, 0) : nullptr; }

void TagAll(VRegInfo* reg, uint32_t kind) {
  if (IRInst* def = reg->GetDefInst())
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(def, ch, 3, kind, 0);
}

// The register of the first placed entry-block input declaration writing a
// channel of component kind `kind`.
VRegInfo* InputOfComponent(CFG* cfg, uint32_t kind) {
  for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
    if (!IsInputDeclaration(i)) continue;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (i->GetWriteMaskByte(ch) != kMaskKeep && GetComponentKind(i, ch) == kind) return i->ops[0].reg;
  }
  return nullptr;
}

}  // namespace

// The pixel's system values as this generation delivers them: the face flag,
// primitive type bits, coverage mask and aux word are channels of one FACE
// vector; the primitive coordinates are interpolated; the line stipple is a
// two-channel input. Kivo's position adjustment follows.
void Brolla::LowerPixelInputs(CFG* cfg) {
  if (!cfg || cfg->stage != 1 || !cfg->entry) return;
  Compiler* c = cfg->compiler;
  IrBuilder build(c);
  if (VRegInfo* stipple = Existing(cfg, kKindLineStipple)) {
    TagAll(stipple, kComponentLineStipple);
    VRegInfo* t = FreshTemporary(c);
    ReplaceRegisterUses(cfg, stipple, t, nullptr);
    build.SetInsertPoint(cfg->entry);
    build.Create(IrMovFloat, t, kWriteXY, {{stipple, 0x01010100}});
  }
  if (VRegInfo* primc = Existing(cfg, kKindPrimC); primc && primc->GetDefInst() && cfg->entry->FirstInst()) {
    TagAll(primc, kComponentPrimitiveCoords);
    VRegInfo* t = FreshTemporary(c);
    ReplaceRegisterUses(cfg, primc, t, nullptr);
    const int32_t word = GetStageWordA(c);
    const bool linear = word == 2 || word == 3, centroid = word == 2 || word == 0;
    VRegInfo* bary = VregFindOrCreate(c, kKindBary, GetBarycentricIndex(linear, false, centroid), 0);
    // The interpolated x and y are the coordinates; nothing writes z or w.
    EmitInterpolation(t, primc->GetDefInst(), bary, kWriteXY, false, cfg->entry->FirstInst());
  }
  // Which FACE channels the shader reads after the rewrite.
  bool faceChannelUsed[4] = {};
  VRegInfo* face = Existing(cfg, kKindFace);
  auto faceOf = [&] {
    if (!face) face = VregFindOrCreate(c, kKindFace, 0, 0);
    return face;
  };
  auto readFaceChannel = [&](VRegInfo* from, uint32_t ch) {
    const uint32_t swizzle = Replicate(ch);
    ReplaceRegisterUses(cfg, from, faceOf(), &swizzle);
    faceChannelUsed[ch] = true;
  };
  if (face) {
    readFaceChannel(face, 0);
  } else if (VRegInfo* input = InputOfComponent(cfg, kComponentFace)) {
    readFaceChannel(input, 0);
  }
  if (VRegInfo* primt = Existing(cfg, kKindPrimT)) {
    VRegInfo* t = FreshTemporary(c);
    ReplaceRegisterUses(cfg, primt, t, nullptr);
    const RegRead faceY{faceOf(), Replicate(1)};
    faceChannelUsed[1] = true;
    build.SetInsertPoint(cfg->entry);
    IRInst* sign = build.Create(IrCndEInt, t, kWriteX, {faceY});
    SetSourceLiteralInt(sign, cfg, 2, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN);
    SetSourceLiteralInt(sign, cfg, 3, 0, 0, 0, 0);
    IRInst* shift = build.Create(IrLshlInt, t, 0x01010001, {faceY});
    SetSourceLiteralInt(shift, cfg, 2, 31, 31, 31, 31);
  }
  if (VRegInfo* coverage = Existing(cfg, kKindCoverageMask)) readFaceChannel(coverage, 2);
  else if (VRegInfo* input = InputOfComponent(cfg, kComponentCoverage)) readFaceChannel(input, 2);
  if (VRegInfo* aux = Existing(cfg, kKindAux)) readFaceChannel(aux, 3);
  if (IRInst* decl = face ? face->GetDefInst() : nullptr)
    for (uint32_t ch = 0; ch < 4; ++ch)
      SetComponentInfo4(decl, ch, faceChannelUsed[ch] ? 3 : 0,
                        faceChannelUsed[ch] ? kFaceChannelKinds[ch] : kComponentUnused, 0);
  AdjustPixelPosition(cfg);
}

// Not part of this build yet: the vertex index split keeps Kivo's form.
void Brolla::RunKivoStagePassC(CFG*) {}

namespace {

constexpr uint32_t kSpecialDepth = 39;
constexpr uint32_t kKindDepth = 8;              // `EZ`
constexpr uint32_t kKindDepthLessEqual = 112;   // `EZLE`
constexpr uint32_t kKindWindowPosition = 38;    // `WP`
constexpr uint32_t kComponentPosition = 0;
constexpr uint32_t kComponentSampleInterp = 18;
constexpr uint32_t kComponentWindowPosition = 10;
// Interpolation flags of an input declaration (its aux word).
constexpr uint32_t kInterpCentroid = 0x2, kInterpLinear = 0x8;

// A live input read per sample or at the centroid: the window position must
// then be interpolated the same way rather than taken from the first input.
bool NeedsCentroidPosition(CFG* cfg) {
  for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
    if (!IsInputDeclaration(i)) continue;
    if (i->OpWord(kWordAux) & kInterpCentroid) return true;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (i->GetWriteMaskByte(ch) != kMaskKeep && GetComponentKind(i, ch) == kComponentSampleInterp) return true;
  }
  return false;
}

}  // namespace

// A conservative depth export becomes a plain one clamped against the
// pixel's own depth: no lower than it for "less or equal", no higher for
// "greater or equal", so the early depth test stays sound.
void Brolla::RunKivoStagePassH(CFG* cfg) {
  Compiler* c = cfg ? cfg->compiler : nullptr;
  IRInst* depth = c && cfg->entry ? cfg->special[kSpecialDepth] : nullptr;
  if (!depth || !PlacedInBlock(depth) || ResultKind(depth) == kKindDepth) return;
  pixelCoverageMode = ResultKind(depth) == kKindDepthLessEqual ? 1 : 2;
  IrBuilder build(c);
  build.SetResultLocation(depth, depth->ops[0].number, kKindDepth);
  if (c->IsOption(Option::IgnoreConservativeDepthClamp) || !depth->GetOperandReg(1)) return;
  IRInst* position = FindInputDeclarationByKind(cfg, kComponentPosition);
  const bool centroid = NeedsCentroidPosition(cfg);
  if (!position || centroid) {
    VRegInfo* wp = VregFindOrCreate(c, kKindWindowPosition, 0, 0);
    position = wp->GetDefInst();
    if (!position) c->Fail(kStatusInternal, kKindWindowPosition);
    position->OpWord(kWordAux) |= kInterpLinear | (centroid ? kInterpCentroid : 0u);
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(position, ch, 3, kComponentWindowPosition, 0);
  }
  uint32_t first = 0;
  while (first < 3 && depth->GetWriteMaskByte(first) != kMaskWrite) ++first;
  build.SetInsertBefore(depth);
  VRegInfo* t = FreshTemporary(c);
  build.Create(pixelCoverageMode == 1 ? IrMinDx10 : IrMaxDx10, t, kWriteX,
               {{depth->GetOperandReg(1), Replicate(depth->GetOperandSwizzleByte(1, first))},
                {position->ops[0].reg, Replicate(2)}});
  build.SetSourceReg(depth, 1, {t, Replicate(0)});
}

// A per-vertex input of a patch: (vertex index) * stride + (input register)
// * 4 + the thread's base, fetched as four channels. The stride is a driver
// constant; a descriptor without it, a channel outside x-w or an operand
// form other than direct or address-relative fails the translation.
void Brolla::EmitSystemValueInput(void* record, const uint32_t* il, int32_t* outRegister, int32_t* outIlType,
                                  Compiler* c) {
  CFG* cfg = c ? c->cfg : nullptr;
  if (!record || !il || !outRegister || !outIlType || !cfg) return;
  if (!il::IlHasDimension(*il)) FailTranslation(cfg);
  IlOperandPart parts[2];
  DecodeILOperand(il, parts);
  const int32_t buffer = GetDriverCbId(c);
  const int32_t dword = GetDriverConst13(c);
  const int32_t channel = GetDriverConst14(c);
  if (buffer < 0 || dword < 0 || channel < 0 || channel > 3) FailTranslation(cfg);
  for (const IlOperandPart& part : parts) {
    const uint32_t mode = il::IlRelativeMode(*part.token);
    if (mode != il::kIlRelNone && mode != il::kIlRelAddress) FailTranslation(cfg);
  }
  DetachedSteps steps{c, *static_cast<DList*>(record)};
  const uint32_t x = Replicate(0);
  // One operand as an integer: its number, or the address channel plus the
  // immediate, shifted left by `shift`.
  auto operand = [&](const IlOperandPart& part, int32_t into, uint32_t shift) {
    if (il::IlRelativeMode(*part.token) == il::kIlRelNone) {
      IRInst* move = steps.Step(IrMovFloat, into, kWriteX);
      const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(part.index) << shift);
      SetSourceLiteralInt(move, cfg, 1, v, v, v, v);
      return;
    }
    int32_t number = 0;
    uint32_t kind = 0, selected = 0;
    if (!AddressChannel(c, part, &number, &kind, &selected)) FailTranslation(cfg);
    IRInst* first = steps.Step(part.hasIndex ? IrAddInt : IrMovFloat, into, kWriteX);
    ReadRegister(first, 1, number, kind, Replicate(selected));
    if (part.hasIndex) SetSourceLiteralInt(first, cfg, 2, part.index, part.index, part.index, part.index);
    if (shift == 0) return;
    IRInst* shl = steps.Step(IrLshlInt, into, kWriteX);
    ReadRegister(shl, 1, into, kRegKindTemp, x);
    const auto s = static_cast<int32_t>(shift);
    SetSourceLiteralInt(shl, cfg, 2, s, s, s, s);
  };
  const int32_t a = TakeFreshNumber(c);
  operand(parts[0], a, 0);
  const int32_t s = TakeFreshNumber(c);
  IRInst* load = steps.Step(IrCbLoad, s, kWriteAll);
  ReadRegister(load, 1, buffer, kKindConstBuffer, kIdentitySwizzle);
  SetSourceLiteralInt(load, cfg, 2, dword, dword, dword, dword);
  const uint32_t sc = Replicate(static_cast<uint32_t>(channel));
  IRInst* shr = steps.Step(IrLshrInt, s, ~(0xFFu << (8 * static_cast<uint32_t>(channel))) & 0x01010101u);
  ReadRegister(shr, 1, s, kRegKindTemp, sc);
  SetSourceLiteralInt(shr, cfg, 2, 2, 2, 2, 2);
  IRInst* mul = steps.Step(IrMulLowInt, a, kWriteX);
  ReadRegister(mul, 1, a, kRegKindTemp, x);
  ReadRegister(mul, 2, s, kRegKindTemp, sc);
  const int32_t o = TakeFreshNumber(c);
  operand(parts[1], o, 2);
  IRInst* add = steps.Step(IrAddInt, a, kWriteX);
  ReadRegister(add, 1, a, kRegKindTemp, x);
  ReadRegister(add, 2, o, kRegKindTemp, x);
  uint32_t baseSwizzle = kIdentitySwizzle;
  GetSwizzleForIndex(&baseSwizzle, 0, 0);
  IRInst* base = steps.Step(IrAddInt, a, kWriteX);
  ReadRegister(base, 1, a, kRegKindTemp, x);
  ReadRegister(base, 2, GetChannelDefault(0, cfg->entry), kKindThreadIds, baseSwizzle);
  const int32_t k = TakeFreshNumber(c);
  IRInst* fetch = steps.Step(IrFetchVertex, k, kWriteAll);
  ReadRegister(fetch, 1, a, kRegKindTemp, x);
  *outRegister = k;
  *outIlType = static_cast<int32_t>(kIlTypeTemporary);
}

}  // namespace orv::sc
