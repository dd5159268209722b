// Pixel inputs the hardware delivers in another form than the IL reads them:
// primitive words, the face flag and the aux input get their component kinds,
// and the reads of the primitive words go through temporaries computed once
// in the entry block.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

// Rewrites a pixel shader so that it reads its primitive, face, fog and position inputs in the
// delivered form. Each step finds an input's register, retags the components of its defining
// instruction or redirects its readers, and then emits what computes the new value from the
// hardware register. Redirecting has to come before emitting, or the new instructions would be
// redirected as well. An input that is not found is skipped.
constexpr uint32_t kKindPrimC = 39;
constexpr uint32_t kKindPrimT = 40;
constexpr uint32_t kKindFace = 30;
constexpr uint32_t kKindAux = 20;  // `AP`
constexpr uint32_t kKindColourExport = 10;  // `EC`
constexpr uint32_t kKindFogInput = 27;      // `INFOG`

constexpr uint32_t kKindWindowPosition = 38;  // `WP`
// One byte per channel, x lowest: 0 writes the channel and 1 leaves it alone, so this mask writes
// x and y and keeps z and w.
constexpr uint32_t kWriteXY = 0x01010000;
// Interpolation flags (the input's aux word) asking for the adjustments:
// the raw offset words, y flipped, the half-pixel shift.
constexpr uint32_t kAdjustOffset = 0x10;
constexpr uint32_t kAdjustFlipY = 0x20;
constexpr uint32_t kAdjustHalfPixel = 0x40;

// Gives all four channels of source `i` the same value type; only the words differ.
void SetLiteral(IrBuilder& build, IRInst* inst, uint32_t i, uint32_t type, const uint32_t (&words)[4]) {
  const TypedValue values[4] = {{type, words[0]}, {type, words[1]}, {type, words[2]}, {type, words[3]}};
  build.SetSourceLiteral(inst, i, values);
}

VRegInfo* Existing(CFG* cfg, uint32_t kind) { return cfg->regTable ? cfg->regTable->Find(kind, 0, 0) : nullptr; }

// A register without a defining instruction has nowhere to hold component kinds and stays as it
// is.
void SetAllComponents(VRegInfo* reg, uint32_t kind) {
  if (IRInst* def = reg->GetDefInst())
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(def, ch, 3, kind, 0);
}

}  // namespace

// Visits every instruction of every block and changes sources only, never the destination in
// operand 0. An operand is replaced at most once: with {A, B} and {B, C} in the list, a reader of
// A ends at B, not C.
void ReplaceRegisterUses(CFG* cfg, const RegisterReplacement* replacements, uint32_t count) {
  if (count == 0) return;
  Compiler* c = cfg->compiler;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      // The two source counts can differ, so the larger one is walked; the bound of 6 keeps the
      // index within operands 1 to 5.
      const int32_t n = inst->NumSources() > inst->sourceCount ? inst->NumSources() : inst->sourceCount;
      for (int32_t i = 1; i <= n && i < 6; ++i) {
        VRegInfo* reg = inst->ops[i].reg;
        if (!reg) continue;
        for (uint32_t k = 0; k < count; ++k) {
          const RegisterReplacement& r = replacements[k];
          if (reg != r.from) continue;
          inst->SetOperandReg(static_cast<uint32_t>(i), r.to, c);
          // The new swizzle overwrites the operand's own and is not composed with it: after
          // 0x03030303 a source that read x reads w in all four channels. A null swizzle keeps the
          // reader's selection.
          if (r.swizzle) inst->SetOperandSwizzle(static_cast<uint32_t>(i), *r.swizzle);
          // The same register only reads other channels: its use stays one use.
          if (r.from != r.to) {
            r.from->RemoveUse(inst);
            r.to->AddUse(static_cast<uint32_t>(i), inst, c);
          } else if (!r.to->HasUse(inst)) {
            r.to->AddUse(static_cast<uint32_t>(i), inst, c);
          }
          break;
        }
      }
    }
}

void ReplaceRegisterUses(CFG* cfg, VRegInfo* from, VRegInfo* to, const uint32_t* swizzle) {
  const RegisterReplacement one{from, to, swizzle};
  ReplaceRegisterUses(cfg, &one, 1);
}

void LowerPrimitiveAndFaceInputs(CFG* cfg) {
  Compiler* c = cfg->compiler;
  IrBuilder build(c);
  // The reads are redirected in one walk; the instructions that compute the
  // new values come after it, so they keep reading the hardware inputs.
  RegisterReplacement replacements[3];
  uint32_t count = 0;
  // The face entry keeps a pointer to this word, so it has to outlive the ReplaceRegisterUses call
  // below.
  const uint32_t w = 0x03030303;
  VRegInfo* primc = Existing(cfg, kKindPrimC);
  VRegInfo* primcValue = nullptr;
  if (primc) {
    SetAllComponents(primc, 19);
    primcValue = FreshTemporary(c);
    replacements[count++] = {primc, primcValue, nullptr};
  }
  VRegInfo* primt = Existing(cfg, kKindPrimT);
  VRegInfo* primtValue = nullptr;
  if (primt) {
    SetAllComponents(primt, 20);
    primtValue = FreshTemporary(c);
    replacements[count++] = {primt, primtValue, nullptr};
  }
  if (VRegInfo* face = Existing(cfg, kKindFace)) {
    // Only w changes its kind; its 16-bit value is read back and stored again.
    if (IRInst* def = face->GetDefInst()) SetComponentInfo(def, 3, 9, GetComponentValue16(def, 3));
    replacements[count++] = {face, face, &w};
  }
  ReplaceRegisterUses(cfg, replacements, count);
  if (primc) {
    build.SetInsertPoint(cfg->entry);
    // Swizzle bytes run from x upwards, so 0x03030302 puts the input's z into x and its w into y.
    IRInst* move = build.Create(IrOp::IrMovFloat, primcValue, kWriteXY, {{primc, 0x03030302}});
    build.SetModifiers(move, 1, false, true);
  }
  if (primt) {
    build.SetInsertPoint(cfg->entry);
    // The AND with 0x80000000 keeps bit 31 alone: 0xBF800000 (-1.0) gives 0x80000000 and
    // 0x3F800000 (1.0) gives 0. Channels y and z are the source, taken from the first primitive
    // register when it exists, otherwise from the second.
    IRInst* sign = build.Create(IrOp::IrAndInt, primtValue, kWriteXY, {{primc ? primc : primt, 0x02020201}});
    const TypedValue v{kValueInt, 0x80000000u};
    const TypedValue values[4] = {v, v, v, v};
    build.SetSourceLiteral(sign, 2, values);
  }
  if (VRegInfo* aux = Existing(cfg, kKindAux)) SetAllComponents(aux, 21);
}

// Does nothing without a descriptor or an export D request. The colour fog setting gates only the
// inserted fog instructions; the fog input is narrowed to x either way.
void ApplyColourFog(CFG* cfg) {
  Compiler* c = cfg->compiler;
  const StageDescriptor* d = HwLimits::CurrentDescriptor(c);
  if (!d || d->exportDRequest == 0) return;
  if (d->colourFog != 0) {
    IrBuilder build(c);
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
        // Only colour exports numbered 0 are fogged.
        if (!PlacedInBlock(inst) || inst->ops[0].kind != kKindColourExport || inst->ops[0].number != 0) continue;
        VRegInfo* value = inst->NumSources() >= 1 ? inst->GetOperandReg(1) : nullptr;
        if (!value || !cfg->IsTracked(inst)) continue;
        // The fog goes in front of the export, behind the walk's position, so the loop does not
        // meet it again. It overwrites the value in its own register, which is why the export's
        // operand needs no change and the register gains both a definition and a use.
        build.SetInsertBefore(inst);
        IRInst* fog = build.Create(IrOp::IrPsColorFog, value, kWriteAll, {{value, kIdentitySwizzle}});
        value->AddDef(fog, c);
        value->AddUse(1, fog, c);
      }
  }
  if (VRegInfo* fog = Existing(cfg, kKindFogInput)) {
    if (IRInst* def = fog->GetDefInst()) SetComponentInfo(def, 0, 4, GetComponentValue16(def, 0));
    const uint32_t x = 0;
    ReplaceRegisterUses(cfg, fog, fog, &x);
  }
}

// Acts only on stage 1, the pixel stage.
void Kivo::LowerPixelInputs(CFG* cfg) {
  if (!cfg || cfg->stage != 1) return;
  LowerPrimitiveAndFaceInputs(cfg);
  ApplyColourFog(cfg);
  AdjustPixelPosition(cfg);
}

// The first placed entry-block input declaration with a written channel of
// component kind `kind` and a non-zero tag.
IRInst* FindInputDeclarationByKind(CFG* cfg, uint32_t kind) {
  if (!cfg->entry) return nullptr;
  for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst)) {
    if (!(inst->flags[0] & kInstInBlock) || !inst->info || !(inst->info->FlagByte(18) & 0x10)) continue;
    // A write mask byte of 1 means the channel is not written, so such channels cannot match.
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (inst->GetWriteMaskByte(ch) != 1 && GetComponentKind(inst, ch) == kind && GetComponentTag(inst, ch) != 0)
        return inst;
  }
  return nullptr;
}

// The search by component kind 0 runs only when the table has no window position register; a
// register found there without a definition ends the pass.
void AdjustPixelPosition(CFG* cfg) {
  VRegInfo* p = cfg->regTable ? cfg->regTable->Find(kKindWindowPosition, 0, 0) : nullptr;
  IRInst* d = p ? p->GetDefInst() : nullptr;
  if (!p) {
    d = FindInputDeclarationByKind(cfg, 0);
    p = d ? d->ops[0].reg : nullptr;
  }
  if (!d || !p) return;
  const uint32_t flags = d->OpWord(kWordAux);
  // With no adjustment asked for, readers keep the hardware register and no temporary is made.
  if (!(flags & (kAdjustOffset | kAdjustFlipY | kAdjustHalfPixel))) return;
  Compiler* c = cfg->compiler;
  VRegInfo* t = FreshTemporary(c);
  // Runs before the move below is created; otherwise that move would read the temporary instead of
  // the hardware position.
  ReplaceRegisterUses(cfg, p, t, nullptr);
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  build.Create(IrOp::IrMovFloat, t, kWriteAll, {{p, kIdentitySwizzle}});
  // The adjustments build on each other in the temporary: offset, then flip, then shift. The flip
  // therefore negates an already offset y, and the shift applies to the flipped one.
  if (flags & kAdjustOffset) {
    IRInst* add = build.Create(IrOp::IrAddFloat, t, kWriteXY, {{t, kIdentitySwizzle}});
    SetLiteral(build, add, 2, kValueBits, {11, 12, 11, 12});
  }
  if (flags & kAdjustFlipY) {
    IRInst* flip = build.Create(IrOp::IrMovFloat, t, kWriteY, {{t, 0x01010101}});
    build.SetModifiers(flip, 1, true, false);
  }
  if (flags & kAdjustHalfPixel) {
    IRInst* add = build.Create(IrOp::IrAddFloat, t, kWriteXY, {{t, kIdentitySwizzle}});
    // 0x3F000000 is 0.5 as a float, and the modifier negates it, so the add subtracts. With flip
    // and shift both set, a position of (10.5, 10.5) becomes (10.0, -11.0).
    const uint32_t half = 0x3F000000;
    SetLiteral(build, add, 2, kValueFloat, {half, half, half, half});
    build.SetModifiers(add, 2, true, false);
  }
}

}  // namespace orv::sc
