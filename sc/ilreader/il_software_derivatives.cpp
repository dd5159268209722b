/*
 * Rewrites screen-space derivative instructions as lane arithmetic plus an exchange through the
 * local data share, and holds two helpers that put translated instructions into blocks.
 * EmulateDerivatives first gathers the derivatives, then Emulate replaces them one by one. They
 * share a single area per graph: DerivativeArea reserves it once and keeps its offset in the CFG.
 * MarkPreciseChannels and AppendInstList do not depend on that path; both append through the IL
 * build state.
 */
#include "sc/ilreader/il_software_derivatives.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kChipHasHwDerivatives = 0x200000;
constexpr uint32_t kRegKindR = 0;
constexpr uint32_t kReadX = 0x00000000;

VRegInfo* NewLongLived(Compiler* c) { return VregFindOrCreate(c, kRegKindR, TakeFreshNumber(c), 0); }

// Fills all four channels with the same bits, so the literal reads alike under whatever swizzle
// the operand has.
void SetIntLiteral(IrBuilder& build, IRInst* inst, uint32_t i, int32_t value) {
  TypedValue v[4];
  for (TypedValue& t : v) t = {kValueInt, static_cast<uint32_t>(value)};
  build.SetSourceLiteral(inst, i, v);
}

// x of a new temporary = op(src.x, literal).
VRegInfo* IntStep(IrBuilder& build, Compiler* c, uint32_t opcode, VRegInfo* src, int32_t literal) {
  VRegInfo* out = NewLongLived(c);
  IRInst* inst = build.Create(opcode, out, kWriteX, {{src, kReadX}});
  SetIntLiteral(build, inst, 2, literal);
  return out;
}

// Byte offset of the exchange area; made on the first derivative.
int32_t DerivativeArea(CFG* cfg) {
  // A negative offset means that no area has been reserved in this graph yet.
  if (cfg->derivativeAreaOffset >= 0) return cfg->derivativeAreaOffset;
  Compiler* c = cfg->compiler;
  // Rounds up to 16 bytes: 20 bytes in use give offset 32 and a new total of 288. Emulate finds a
  // quad by clearing low address bits, which works only if the area starts on a multiple of 16.
  const int64_t offset = (static_cast<int64_t>(cfg->ldsBytesUsed) + 15) & ~int64_t{15};
  const int64_t use = offset + kDerivativeAreaBytes;
  if (4 * static_cast<int64_t>(c->chip->GetScratchLimit()) < use) c->Fail(kStatusScratchLimit, 0xFFFFFFFFu);
  cfg->ldsBytesUsed = static_cast<int32_t>(use);
  cfg->derivativeAreaOffset = static_cast<int32_t>(offset);
  return cfg->derivativeAreaOffset;
}

bool IsFineDerivative(const IRInst* d) {
  const OpcodeInfo* info = d->info;
  return info && info->Has(OpProp::HasGradients) && info->Has(OpWordProp::FloatClass) && d->OpWord(9) != 0;
}

void Emulate(CFG* cfg, IRInst* d) {
  Compiler* c = cfg->compiler;
  const bool dsx = d->Opcode() == IrDsx;
  const int32_t area = DerivativeArea(cfg);
  IrBuilder build(c);
  build.SetInsertAfter(d);

  // Lane address in the area, the quad's base and the neighbour it reads.
  VRegInfo* lane = NewLongLived(c);
  // With an all-ones mask the count is the number of lanes below this one, that is the lane's
  // index; at 4 bytes a lane, 64 lanes fill the 256-byte area.
  SetIntLiteral(build, build.Create(IrMbcnt64, lane, kWriteX, {}), 1, -1);
  VRegInfo* a = IntStep(build, c, IrLshlInt, lane, 2);
  a = IntStep(build, c, IrAddInt, a, area);
  // Take area 32 and lane 7, so a = 60. Coarse clears the low four bits: b = 48, lane 4, the same
  // for the whole quad. Fine dsx clears three: b = 56, lane 6, the lane's own row. Fine dsy clears
  // bits 0, 1 and 3 but keeps bit 2: b = 52, lane 5, the lane's own column. The neighbour n is
  // then 4 or 8 bytes on.
  const int32_t mask = IsFineDerivative(d) ? (dsx ? -8 : -12) : -16;
  VRegInfo* b = IntStep(build, c, IrAndInt, a, mask);
  VRegInfo* n = IntStep(build, c, IrAddInt, b, dsx ? 4 : 8);

  VRegInfo* source = d->GetOperandReg(1);
  VRegInfo* result = d->GetOperandReg(0);
  const uint32_t swizzle = d->GetOperandSwizzle(1);
  VRegInfo* gradients[4] = {};
  // All gradients go to temporaries before the first move writes the result, since source and
  // result may be the same register and an early move would change a channel still to be read.
  for (uint32_t k = 0; k < 4; ++k) {
    if (d->GetWriteMaskByte(k) != kMaskWrite) continue;
    gradients[k] = NewLongLived(c);
    const uint32_t sel = swizzle >> (8 * k) & 0xFF;
    IRInst* g = build.Create(IrSwGradient, gradients[k], kWriteX,
                             {{source, sel * 0x01010101u}, {a, kReadX}, {b, kReadX}, {n, kReadX}});
    build.SetModifiers(g, 1, d->GetOperandNeg(1), d->GetOperandAbs(1));
  }
  for (uint32_t k = 0; k < 4; ++k) {
    if (!gradients[k]) continue;
    const uint32_t channelMask = kWriteNone & ~(0xFFu << (8 * k));
    IRInst* mov = build.Create(IrMovFloat, result, channelMask, {{gradients[k], kReadX}});
    // Clamp and output shift apply to the finished gradient, so they sit on the move; the source's
    // negate and absolute value went on the gradient's input.
    mov->clamp = d->clamp;
    mov->outputShift = d->outputShift;
    if (d->flags[0] & kInstPredicateLast) mov->AppendSourceKeepResult(result, c);
  }
  RemoveAndDelete(d);
}

}  // namespace

bool NeedsSoftwareDerivatives(const CFG* cfg) {
  Compiler* c = cfg->compiler;
  return !c->chip->IsKnownOpcodeKind(IrDsx, c) || (cfg->stage == 1 && c->IsOption(Option::SwGradient));
}

void EmulateDerivatives(CFG* cfg) {
  Compiler* c = cfg->compiler;
  // The chip flag is tested first, so on such a chip the SwGradient option has no effect.
  if ((c->chip->flagWord & kChipHasHwDerivatives) || !NeedsSoftwareDerivatives(cfg)) return;
  // Collected before any rewriting, because Emulate deletes the instruction that the walk would
  // need to step on from.
  std::vector<IRInst*> derivatives;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == IrDsx || i->Opcode() == IrDsy) derivatives.push_back(i);
  for (IRInst* d : derivatives) Emulate(cfg, d);
}

void MarkPreciseChannels(IlBuildState& state, IRInst* inst, uint32_t channelBits, Block* block) {
  constexpr uint32_t kCapNoPrecise = 0x4000, kCapWholePrecise = 0x80000, kCapSingleChannel = 0x4 | 0x100;
  if ((channelBits & 0xF) == 0) return;
  Compiler* c = state.cfg->compiler;
  const uint32_t op = inst->Opcode();
  if (OpcodeCapFlag(c, op, kCapNoPrecise)) return;
  uint32_t written = 0;
  for (uint32_t k = 0; k < 4; ++k)
    if (inst->GetWriteMaskByte(k) != kMaskKeep) written |= 1u << k;
  if (OpcodeCapFlag(c, op, kCapWholePrecise)) {
    inst->flags[1] |= kInstPrecise;
    return;
  }
  if (OpcodeCapFlag(c, op, kCapSingleChannel)) {
    // written & (written - 1) is zero when at most one channel is written; an instruction writing
    // several stays unflagged.
    if ((written & (written - 1)) == 0 && (written & channelBits)) inst->flags[1] |= kInstPrecise;
    return;
  }
  const uint32_t keep = written & channelBits;
  if (keep == 0) return;
  if (keep == written) {
    inst->flags[1] |= kInstPrecise;
    return;
  }
  // With xyz written and channelBits 0b0101, keep is 0b0101: the precise copy writes x and z, and
  // inst is left with y. The clone is taken before the loop edits either mask.
  IRInst* copy = CloneDetached(*inst, c, false);
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(keep >> k & 1)) copy->SetWriteMaskByte(k, kMaskKeep);
    if (keep >> k & 1) inst->SetWriteMaskByte(k, kMaskKeep);
  }
  copy->flags[1] |= kInstPrecise;
  AppendInst(state, copy, block);
}

void AppendInstList(IlBuildState& state, DList& list, Block* block) {
  // The head is read afresh each time and unlinked before it is appended, so a node is never in
  // two lists and the source list ends up empty.
  while (DListNode* node = list.First()) {
    node->Unlink();
    AppendInst(state, static_cast<IRInst*>(node), block);
  }
}

}  // namespace orv::sc
