// The primitive id as an ordinary interpolated value: a vertex shader that
// feeds the hull stage exports it as one more output, and a pixel shader in
// mode 1 reads it through an input of its own instead of a channel of a
// shared declaration.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindPrimitive = 17;  // `PRIM`
constexpr uint32_t kKindPivo = 41;
constexpr uint32_t kComponentPrimitiveId = 16;
constexpr uint32_t kComponentUnused = 6;
constexpr uint32_t kSwizzleXXXX = 0;
// Interpolation flags of the new input: not linear, constant (the id is
// the same at every pixel of a primitive).
constexpr uint32_t kInterpConstant = 0x5;

// A number no `PIVO` register has yet. The counter holds the highest one the
// translation made; a number the register table still answers for (an
// output recorded as a position) is passed over.
int32_t NextInputNumber(CFG* cfg) {
  int32_t n = cfg->inputCounter;
  do {
    ++n;
  } while (cfg->regTable->Find(kKindPivo, n, 0));
  cfg->inputCounter = n;
  return n;
}

}  // namespace

void AddVertexPrimitiveIdOutput(CFG* cfg) {
  Compiler* c = cfg->compiler;
  VRegInfo* p = VregFindOrCreate(c, kKindPrimitive, 0, 0);
  const int32_t n = NextInputNumber(cfg);
  VRegInfo* reg = VregFindOrCreate(c, kKindPivo, n, 0);
  IRInst* out = reg->IsInterpolator() ? static_cast<Interpolator*>(reg)->linkedInst : nullptr;
  if (!out) c->Fail(kStatusInternal, kKindPivo);
  if (VRegInfo* old = out->ops[1].reg) old->RemoveUse(out);
  IrBuilder build(c);
  build.SetWriteMask(out, kWriteX);
  build.SetSourceReg(out, 1, {p, kSwizzleXXXX});
  p->AddUse(1, out, c);
  SetComponentInfo(out, 0, kComponentPrimitiveId, static_cast<uint32_t>(n));
}

void ReadPixelPrimitiveIdInput(CFG* cfg) {
  IRInst* d = FindInputDeclarationByKind(cfg, kComponentPrimitiveId);
  VRegInfo* v = d ? d->ops[0].reg : nullptr;
  if (!v) return;
  // Every written channel of that kind takes the id (the hardware gives one).
  uint32_t mask = kWriteNone;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (d->GetWriteMaskByte(ch) != kMaskKeep && GetComponentKind(d, ch) == kComponentPrimitiveId &&
        GetComponentTag(d, ch) != 0)
      mask = WithChannelByte(mask, ch, kMaskWrite);
  Compiler* c = cfg->compiler;
  const int32_t n = NextInputNumber(cfg);
  VRegInfo* reg = VregFindOrCreate(c, kKindPivo, n, 0);
  IRInst* def = reg->IsInterpolator() ? static_cast<Interpolator*>(reg)->inputLoad : nullptr;
  if (!def) c->Fail(kStatusInternal, kKindPivo);
  def->OpWord(kWordFormat) = d->OpWord(kWordFormat);
  def->OpWord(kWordAux) = d->OpWord(kWordAux) | kInterpConstant;
  def->flags[0] &= ~kInstFixedDest;
  SetComponentInfo4(def, 0, 3, kComponentPrimitiveId, static_cast<uint32_t>(n));
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (ChannelByte(mask, ch) == kMaskWrite) SetComponentInfo4(d, ch, 0, kComponentUnused, 0);
  VRegInfo* t = FreshTemporary(c);
  ReplaceRegisterUses(cfg, v, t, nullptr);
  bool othersLeft = false;
  for (uint32_t ch = 0; ch < 4; ++ch) othersLeft |= GetComponentTag(d, ch) != 0;
  IrBuilder build(c);
  build.SetInsertPoint(def->block ? def->block : cfg->entry);
  if (othersLeft) build.Create(IrOp::IrMovFloat, t, kWriteAll, {{v, kIdentitySwizzle}});
  build.Create(IrOp::IrMovFloat, t, mask, {{reg, kSwizzleXXXX}});
}

void Kivo::MaterializeSystemValues(CFG* cfg) {
  Compiler* c = cfg ? cfg->compiler : nullptr;
  if (!c || !cfg->regTable || !cfg->entry) return;
  if (IsVsFeedingHs(c)) AddVertexPrimitiveIdOutput(cfg);
  if (IsPsMode1(c)) ReadPixelPrimitiveIdInput(cfg);
}

}  // namespace orv::sc
