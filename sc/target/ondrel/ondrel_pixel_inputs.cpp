// Ondrel's pixel inputs: system values read where the hardware delivers them
// (the face register packs the front-face flag, primitive type, coverage and
// `AP`), the barycentric inputs packed two to a register, and the depth
// export clamped against the pixel position.
#include <cstdint>
#include <vector>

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
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

// Rewires pixel system inputs to the registers that deliver them and packs the barycentric inputs.
// SetUpPixelInputs redirects readers of the separate system values to temporaries or to channels
// of one face register, then tags that register's channels according to which were used.
// ClampDepthExport limits a conservative depth export by the z of the position input, and
// RewriteOutputList assigns fixed registers to the barycentric inputs. The cfg's register table
// links the steps: finding a register there is what makes a value count as used, so the order of
// lookups and creations matters.
constexpr uint32_t kKindDepth = 8;        // `EZ`
constexpr uint32_t kKindDepthLess = 112;  // `EZLE`
constexpr uint32_t kKindAp = 20;
constexpr uint32_t kKindFace = 30;
constexpr uint32_t kKindWp = 38;
constexpr uint32_t kKindPrimC = 39;
constexpr uint32_t kKindPrimT = 40;
constexpr uint32_t kKindCoverage = 114;  // `Coverage_Mask`
constexpr uint32_t kKindLineStipple = 119;
constexpr uint32_t kKindPinned = 0;
constexpr uint32_t kKindBarycentric = 104;

// An index into cfg->special, not a register kind, although kKindPrimC has the same number.
constexpr uint32_t kSpecialDepth = 39;

// Component kinds of input declarations.
constexpr uint32_t kComponentPosition = 0;
constexpr uint32_t kComponentCoverage = 5;
// MoveToFaceChannel also takes this as a sign that there is no declaration to fall back on.
constexpr uint32_t kComponentUnused = 6;
constexpr uint32_t kComponentFrontFace = 17;
constexpr uint32_t kComponentSample = 18;
// The codes the back end reads on the face register's channels, x to w, on
// the line-stipple input and on the position input made for the clamp.
constexpr uint32_t kFaceCodes[4] = {9, 20, 5, 21};
constexpr uint32_t kLineStippleCode = 22;
constexpr uint32_t kPrimCCode = 19;
constexpr uint32_t kPositionCode = 10;
constexpr uint32_t kTagSystem = 3;

// Interpolation flags.
constexpr uint32_t kInterpSample = 0x2;
constexpr uint32_t kInterpLinear = 0x8;

constexpr uint32_t kReplicateX = 0x00000000;
constexpr uint32_t kReplicateY = 0x01010101;
constexpr uint32_t kReplicateZ = 0x02020202;
constexpr uint32_t kReplicateW = 0x03030303;
// In these masks the lowest byte is x and a zero byte means written, so 0x01010000 writes x and y
// and keeps z and w.
constexpr uint32_t kWriteXYOnly = 0x01010000;
constexpr uint32_t kWriteZWOnly = 0x00000101;
constexpr uint32_t kWriteXYZOnly = 0x01000000;

constexpr int32_t kBarycentricKinds = 7;
constexpr int32_t kBarycentricTriple = 6;

// Looks up without creating, so null means the register is not in use; VregFindOrCreate would make
// it appear used to later lookups.
VRegInfo* Existing(CFG* cfg, uint32_t kind) { return cfg->regTable ? cfg->regTable->Find(kind, 0, 0) : nullptr; }

IRInst* DeclarationOf(VRegInfo* reg) {
  if (!reg) return nullptr;
  if (reg->IsInterpolator())
    if (IRInst* load = static_cast<Interpolator*>(reg)->inputLoad) return load;
  return reg->GetDefInst();
}

bool IsDeclaration(const IRInst* inst) { return PlacedInBlock(inst) && inst->info->Has(OpProp::IsLoadInterp); }

IRInst* LastDeclaration(CFG* cfg) {
  IRInst* last = nullptr;
  for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst))
    if (IsDeclaration(inst)) last = inst;
  return last;
}

// The written, tagged channels of component kind k of the declaration.
uint32_t ChannelsOfKind(const IRInst* d, uint32_t k) {
  uint32_t mask = kWriteNone;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (d->GetWriteMaskByte(ch) != kMaskKeep && GetComponentKind(d, ch) == k && GetComponentTag(d, ch) != 0)
      mask = WithChannelByte(mask, ch, kMaskWrite);
  return mask;
}

void SetAllComponents(IRInst* d, uint32_t code) {
  if (d)
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(d, ch, kTagSystem, code, 0);
}

}  // namespace

// Channel c of the face register read by every reader of `from` (which may
// already be the face register) or, failing that, by the readers of the
// declaration channels of component kind `component`.
bool Ondrel::MoveToFaceChannel(CFG* cfg, uint32_t from, uint32_t component, uint32_t swizzle) {
  // Returns whether the face channel is now in use, which SetUpPixelInputs needs for tagging. The
  // redirected reads are placed after the last input declaration.
  Compiler* c = cfg->compiler;
  if (VRegInfo* reg = Existing(cfg, from)) {
    ReplaceRegisterUses(cfg, reg, VregFindOrCreate(c, kKindFace, 0, 0), &swizzle);
    return true;
  }
  if (component == kComponentUnused) return false;
  IRInst* d = FindInputDeclarationByKind(cfg, component);
  if (!d) return false;
  VRegInfo* face = VregFindOrCreate(c, kKindFace, 0, 0);
  IRInst* after = LastDeclaration(cfg);
  RedirectInputChannel(cfg, d, face, ChannelsOfKind(d, component), swizzle, after ? after : d);
  return true;
}

void Ondrel::SetUpPixelInputs(CFG* cfg) {
  Compiler* c = cfg->compiler;
  IrBuilder build(c);
  if (VRegInfo* stipple = Existing(cfg, kKindLineStipple)) {
    SetAllComponents(DeclarationOf(stipple), kLineStippleCode);
    VRegInfo* t = FreshTemporary(c);
    // The readers are moved before the copy is built; in the opposite order the copy's own read of
    // the stipple register would be redirected to t as well.
    ReplaceRegisterUses(cfg, stipple, t, nullptr);
    build.SetInsertPoint(cfg->entry);
    build.Create(IrOp::IrMovFloat, t, kWriteXYOnly, {{stipple, kIdentitySwizzle}});
  }
  if (VRegInfo* primc = Existing(cfg, kKindPrimC)) {
    IRInst* d = DeclarationOf(primc);
    SetAllComponents(d, kPrimCCode);
    VRegInfo* t = FreshTemporary(c);
    ReplaceRegisterUses(cfg, primc, t, nullptr);
    const StageDescriptor* sd = CurrentDescriptor(c);
    // Modes 0 to 3 give barycentric indices 1, 2, 4 and 5; without a descriptor mode 0 applies.
    const int32_t mode = sd ? sd->scalar.primitiveInterpolation : 0;
    const bool linear = mode == 2 || mode == 3;
    const bool centroid = mode == 0 || mode == 2;
    VRegInfo* bary = VregFindOrCreate(c, kKindBarycentric, GetOndrelBarycentricIndex(linear, false, centroid), 0);
    EmitInterpolation(t, primc, bary, kWriteZWOnly, false, true, cfg->entry, nullptr);
    build.SetInsertPoint(cfg->entry);
    // The interpolation filled only z and w; selectors 2, 3, 2, 3 copy them down, so t ends as (z,
    // w, z, w).
    build.Create(IrOp::IrMovFloat, t, kWriteXYOnly, {{t, 0x03020302}});
  }

  bool used[4] = {};
  // Has to run first: it points every reader of the face register at x, and would also catch the
  // y, z and w reads set up below. A face register created by those steps would also make x look
  // used.
  used[0] = MoveToFaceChannel(cfg, kKindFace, kComponentFrontFace, kReplicateX);
  if (VRegInfo* primt = Existing(cfg, kKindPrimT)) {
    VRegInfo* face = VregFindOrCreate(c, kKindFace, 0, 0);
    used[1] = true;
    VRegInfo* t = FreshTemporary(c);
    ReplaceRegisterUses(cfg, primt, t, nullptr);
    build.SetInsertPoint(cfg->entry);
    // t.x gets the sign bit when face.y is zero, and t.y gets the lowest bit of face.y moved to
    // the top. A face.y of 0 gives (0x80000000, 0) and 1 gives (0, 0x80000000).
    IRInst* select = build.Create(IrOp::IrCndEInt, t, kWriteX, {{face, kReplicateY}});
    SetSourceLiteralBits(select, cfg, 2, 0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u);
    SetSourceLiteralBits(select, cfg, 3, 0, 0, 0, 0);
    IRInst* shift = build.Create(IrOp::IrLshlInt, t, kWriteY, {{face, kReplicateY}});
    SetSourceLiteralInt(shift, cfg, 2, 31, 31, 31, 31);
  }
  used[2] = MoveToFaceChannel(cfg, kKindCoverage, kComponentCoverage, kReplicateZ);
  used[3] = MoveToFaceChannel(cfg, kKindAp, kComponentUnused, kReplicateW);
  if (used[0] || used[1] || used[2] || used[3]) {
    IRInst* d = DeclarationOf(VregFindOrCreate(c, kKindFace, 0, 0));
    // Unused channels are marked explicitly, so the declaration describes all four; with no
    // channel in use the face register is not created at all.
    for (uint32_t ch = 0; d && ch < 4; ++ch)
      SetComponentInfo4(d, ch, used[ch] ? kTagSystem : 0, used[ch] ? kFaceCodes[ch] : kComponentUnused, 0);
  }
  AdjustPixelPosition(cfg);
}

// Turns a conservative depth export into a plain one and records its direction in depthClampMode:
// 1 clamps with a minimum, 2 with a maximum. Both happen even when the option suppresses the clamp
// instruction, since only the code after that test is skipped.
void Ondrel::ClampDepthExport(CFG* cfg) {
  IRInst* d = cfg->special[kSpecialDepth];
  if (!PlacedInBlock(d)) return;
  const uint32_t kind = d->ops[0].kind;
  if (kind == kKindDepth) return;
  depthClampMode = kind == kKindDepthLess ? 1 : 2;
  d->SetOperandNumKindRaw(0, d->ops[0].number, kKindDepth);
  Compiler* c = cfg->compiler;
  if (c->IsOption(Option::IgnoreConservativeDepthClamp)) return;

  bool sampled = false;
  for (IRInst* inst = cfg->entry->FirstInst(); inst && !sampled; inst = cfg->entry->NextInst(inst))
    if (IsDeclaration(inst))
      sampled = (inst->OpWord(kWordAux) & kInterpSample) || ChannelsOfKind(inst, kComponentSample) != kWriteNone;
  IRInst* declaration = FindInputDeclarationByKind(cfg, kComponentPosition);
  VRegInfo* pos = declaration ? declaration->ops[0].reg : nullptr;
  if (!pos) {
    pos = VregFindOrCreate(c, kKindWp, 0, 0);
    if (IRInst* wp = DeclarationOf(pos)) {
      // A position input made just for the clamp is interpolated linearly, and per sample if any
      // input declaration already asks for that.
      wp->OpWord(kWordAux) |= kInterpLinear | (sampled ? kInterpSample : 0);
      SetAllComponents(wp, kPositionCode);
    }
  }
  uint32_t first = 0;
  while (first < 3 && d->GetWriteMaskByte(first) == kMaskKeep) ++first;
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertBefore(d);
  IRInst* clamp = build.Create(depthClampMode == 1 ? IrOp::IrMinDx10 : IrOp::IrMaxDx10);
  build.SetResult(clamp, t, kWriteX);
  clamp->CopyOperand(1, *d, 1, c);
  // The clamp works on a single value, so the selector of the first written channel is replicated;
  // if x, y and z are all kept, w is taken.
  clamp->SetOperandSwizzle(1, d->GetOperandSwizzleByte(1, first) * 0x01010101u);
  build.SetSourceReg(clamp, 2, {pos, kReplicateZ});
  build.SetSourceReg(d, 1, {t, kReplicateX});
  // The export now reads the finished result, so a modifier left on it would alter the clamped
  // value: a clamped 0.5 would go out as -0.5 under a leftover negation.
  d->SetOperandNeg(1, false);
  d->SetOperandAbs(1, false);
}

// Packs the inputs in order of kind, whatever the order of the list, and then writes register,
// mask and fixed flag into each instruction. Kinds 0, 2 and 6 become register 0 xy, register 0 zw
// and register 1 xyz.
void Ondrel::RewriteOutputList(void* outputList, Compiler* c) {
  auto* list = static_cast<std::vector<IRInst*>*>(outputList);
  CFG* cfg = c ? c->cfg : nullptr;
  if (!list || !cfg) return;
  IRInst* byKind[kBarycentricKinds] = {};
  for (IRInst* inst : *list) {
    const int32_t k = inst->ops[0].reg ? inst->ops[0].reg->number : inst->ops[0].number;
    // A kind past the table names no barycentric register.
    if (k < 0 || k >= kBarycentricKinds) NotBuilt(OndrelStep::OutputList, c);
    byKind[k] = inst;
  }
  int32_t reg[kBarycentricKinds] = {};
  uint32_t mask[kBarycentricKinds] = {};
  int32_t current = -1;
  uint32_t previous = 0;
  bool first = true;
  for (int32_t k = 0; k < kBarycentricKinds; ++k) {
    if (!byKind[k]) continue;
    // A new register is opened unless the previous kind left its zw half free; kind 6 needs three
    // channels and so always opens its own.
    if (k == kBarycentricTriple || first || previous != kWriteXYOnly) {
      cfg->MarkRegisterUsed(++current);
      mask[k] = k == kBarycentricTriple ? kWriteXYZOnly : kWriteXYOnly;
    } else {
      mask[k] = kWriteZWOnly;
    }
    reg[k] = current;
    previous = mask[k];
    first = false;
  }
  for (IRInst* inst : *list) {
    // The kind must be read before the next statement, which overwrites the operand's number with
    // the assigned register.
    const int32_t k = inst->ops[0].reg ? inst->ops[0].reg->number : inst->ops[0].number;
    inst->SetOperandNumKindRaw(0, reg[k], kKindPinned);
    inst->flags[0] |= kInstFixedDest;
    inst->ops[0].swizzle = mask[k];
  }
  // The zw half of a register follows its xy half.
  for (auto [a, b] : {std::pair{1, 2}, std::pair{4, 5}}) {
    IRInst* x = byKind[a];
    IRInst* y = byKind[b];
    // Reordering stays within one block; if either kind is absent or the blocks differ, both
    // instructions stay where they are.
    if (!x || !y || !x->block || x->block != y->block) continue;
    Block* block = x->block;
    y->Unlink();
    block->InsertAfter(x, y);
  }
}

}  // namespace orv::sc
