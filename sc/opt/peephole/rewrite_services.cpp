#include "sc/opt/peephole/rewrite_services.h"

#include <array>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

// Instruction flags of the node a select keeps, and those only phis carry.
constexpr uint32_t kInstFixedRegister = 0x2;
constexpr uint32_t kPhiOnlyFlags = 0x8000 | 0x10000;
constexpr uint32_t kSignBit = 0x80000000u;

// The set-compare of each condition code; the less-than forms read their
// operands exchanged.
struct SetCompareRow {
  IrOp opcode;
  bool swap;
};
constexpr std::array<SetCompareRow, 18> kSetCompares = {{
    {IrOp::IrSetEFloat, false},  {IrOp::IrSetNEFloat, false}, {IrOp::IrSetGTFloat, false},
    {IrOp::IrSetGEFloat, false}, {IrOp::IrSetGTFloat, true},  {IrOp::IrSetGEFloat, true},
    {IrOp::IrSetEInt, false},    {IrOp::IrSetNEInt, false},   {IrOp::IrSetEInt, false},
    {IrOp::IrSetNEInt, false},   {IrOp::IrSetGTInt, false},   {IrOp::IrSetGEInt, false},
    {IrOp::IrSetGTInt, true},    {IrOp::IrSetGEInt, true},    {IrOp::IrSetGTUint, false},
    {IrOp::IrSetGEUint, false},  {IrOp::IrSetGTUint, true},   {IrOp::IrSetGEUint, true},
}};

// A source whose value has another meaning than a plain register value:
// declarations, constants and instructions with a destination select word
// end the search of a merge.
bool EndsMergeSearch(const IRInst* v) {
  const OpcodeInfo* info = v->info;
  return !info || (info->FlagByte(18) & 0x58) || (info->FlagByte(17) & 0x80) || (info->FlagByte(20) & 0x01);
}
bool HasSelectWord(const IRInst* inst) { return inst && inst->info && (inst->info->FlagByte(16) & 0x01); }

bool SameRegister(const IROperand& a, const IROperand& b) { return a.kind == b.kind && a.number == b.number; }

bool TouchesRegister(const IRInst* inst, const IROperand& reg) {
  if (SameRegister(inst->ops[0], reg)) return true;
  for (int32_t i = 1; i <= inst->sourceCount; ++i) {
    const IROperand* op = inst->GetOperand(static_cast<uint32_t>(i));
    if (op && !op->source && SameRegister(*op, reg)) return true;
  }
  return false;
}

// Instructions an output write must not cross: other outputs and effects
// (a vertex emitted between two writes sees only the first).
constexpr IrOp kStreamOps[] = {IrOp::IrEmit, IrOp::IrCut, IrOp::IrEmitThenCut};
bool IsOrderPoint(const IRInst* i) {
  if (IsNeverRemoved(i) || WritesMemory(i)) return true;
  if (i->info && (i->info->Has(OpProp::IsExport) || i->info->Has(OpProp::IsKill))) return true;
  for (IrOp op : kStreamOps)
    if (i->Opcode() == op) return true;
  return false;
}

// Nothing strictly between a and b (same block, a first) writes or reads
// the register or is an output or effect of its own.
bool NothingBetweenTouches(const IRInst* a, const IRInst* b, const IROperand& reg) {
  const Block* block = a->block;
  for (const IRInst* i = block->NextInst(a); i && i != b; i = block->NextInst(i))
    if ((i->flags[0] & kInstInBlock) && (TouchesRegister(i, reg) || IsOrderPoint(i))) return false;
  return true;
}

// Channel flags (byte c is 1) of a write mask's written channels.
uint32_t WrittenBits(uint32_t mask) {
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(mask, c) == kMaskWrite) bits |= 1u << c;
  return bits;
}

// The candidate write w for inst: same opcode and output modifiers, same
// register, reading v with inst's modifiers; no predicate on either; a
// channel both write selects the same component. `changed` holds the
// channels the merge chain between inst's source and v writes: w must read
// none of them, since inst reads the later value.
bool MatchesWrite(const IRInst* inst, const IRInst* w, const IRInst* v, uint32_t changed, const CFG* cfg) {
  if (w == inst || !(w->flags[0] & kInstInBlock) || !(w->flags[0] & kInstFixedRegister)) return false;
  if (w->Opcode() != inst->Opcode() || w->clamp != inst->clamp || w->outputShift != inst->outputShift) return false;
  if (!SameRegister(w->ops[0], inst->ops[0]) || w->GetSourceInst(1) != v) return false;
  if (HasPredicateOperand(w) || w->NumSources() != 1 || w->sourceCount != 1) return false;
  if (w->GetOperandNeg(1) != inst->GetOperandNeg(1) || w->GetOperandAbs(1) != inst->GetOperandAbs(1)) return false;
  if (!w->HasNoUses(cfg)) return false;
  const uint32_t wz = w->GetOperandSwizzle(1);
  const uint32_t iz = inst->GetOperandSwizzle(1);
  const uint32_t wWrites = WrittenBits(w->GetWriteMask());
  const uint32_t iWrites = WrittenBits(inst->GetWriteMask());
  for (uint32_t c = 0; c < 4; ++c) {
    if (!(wWrites & (1u << c))) continue;
    const uint32_t sel = ChannelByte(wz, c);
    if (sel > 3 || (changed & (1u << sel))) return false;
    if ((iWrites & (1u << c)) && ChannelByte(iz, c) != sel) return false;
  }
  return true;
}

void Untrack(CFG* cfg, IRInst* inst) {
  for (IRInst*& s : cfg->special)
    if (s == inst) s = nullptr;
  if ((inst->flags[0] & kInstTracked) || cfg->IsTracked(inst)) {
    cfg->UntrackInstruction(inst);
    inst->flags[0] &= ~kInstTracked;
  }
}

// Operand i gets the record `from` (its source link moves within the same
// user, so counts and lists stay as they are).
void PlaceRecord(IRInst* inst, uint32_t i, const IROperand& from, Compiler* compiler) {
  *inst->GrowOperand(i, compiler) = from;
}

}  // namespace

bool ConvertToSetCompare(IRInst* inst, Compiler* compiler) {
  const uint32_t code = CompareConditionCode(inst);
  if (code >= kSetCompares.size() || inst->NumSources() < 2 || inst->sourceCount < 2) return false;
  const SetCompareRow row = kSetCompares[code];
  const IROperand a = *inst->GetOperand(1);
  const IROperand b = *inst->GetOperand(2);
  if (Block* block = inst->block; block && block->IsIfHeader()) {
    auto* header = static_cast<IfHeader*>(block);
    if (header->condition == inst) header->condition = nullptr;
  }
  if (inst->flags[0] & kInstInBlock) inst->Unlink();
  // Only the two compared operands stay; anything past them gives back its use.
  inst->GetOperand(1)->source = nullptr;
  inst->GetOperand(2)->source = nullptr;
  for (int32_t i = 3; i <= inst->sourceCount; ++i) inst->UnlinkOperand(static_cast<uint32_t>(i), compiler);
  inst->flags[0] &= ~kInstPredicateLast;
  inst->sourceCount = 2;
  inst->SetOpcodeInfo(row.opcode, compiler);
  inst->ops[0].number = inst->id;
  inst->ops[0].kind = 0;
  inst->ops[0].swizzle = kWriteX;
  inst->clamp = 0;
  inst->outputShift = 0;
  PlaceRecord(inst, 1, row.swap ? b : a, compiler);
  PlaceRecord(inst, 2, row.swap ? a : b, compiler);
  return true;
}

bool MakeConditionalSelect(IRInst* node, IRInst* condition, uint32_t swizzle, Compiler* compiler, bool integer) {
  if (!condition || node->sourceCount != 2 || HasPredicateOperand(node)) return false;
  const int32_t fixed = node->NumSources();
  if (fixed != 2) return false;
  CFG* cfg = RuleCfg(compiler);
  const bool phi = node->Opcode() == IrOp::IrPhi;
  if (node->flags[0] & kInstInBlock) node->Unlink();
  // A phi's operand modifiers mean nothing; a move's would.
  if (phi) {
    node->GetOperand(1)->modifiers &= ~(kModNegate | kModAbs);
    node->GetOperand(2)->modifiers &= ~(kModNegate | kModAbs);
    node->flags[0] &= ~kPhiOnlyFlags;
  }
  const uint32_t selector = ChannelByte(swizzle, 0);
  if (selector < 4 && HasConstComponent(condition, selector)) {
    const uint32_t bits = GetConstComponent(condition, selector);
    // -0.0 is a float zero, as the selects fold it.
    const bool nonZero = integer ? bits != 0 : (bits & ~kSignBit) != 0;
    ConvertToMoveOfSource(node, nonZero ? 1 : 2, compiler);
    return true;
  }
  const IROperand first = *node->GetOperand(1);
  const IROperand second = *node->GetOperand(2);
  node->SetOpcodeInfo(integer ? IrOp::IrCndEInt : IrOp::IrCndEFloat, compiler);
  node->GrowOperand(3, compiler);
  node->sourceCount = 3;
  PlaceRecord(node, 2, second, compiler);
  PlaceRecord(node, 3, first, compiler);
  IROperand* op = node->GetOperand(1);
  op->source = nullptr;
  op->reg = condition->GetOperandReg(0);
  op->number = condition->ops[0].number;
  op->kind = condition->ops[0].kind;
  op->modifiers &= ~(kModNegate | kModAbs);
  node->LinkOperandTo(1, condition, cfg);
  node->SetOperandSwizzle(1, swizzle);
  return true;
}

bool MergeSameOutputWrites(IRInst* inst, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  if (!(inst->flags[0] & kInstFixedRegister) || !(inst->flags[0] & kInstInBlock) || !inst->block) return false;
  if (!WriteMaskNotXYZW(inst->GetWriteMask()) || !compiler->IsOption(Option::SplitExportW)) return false;
  if (HasPredicateOperand(inst) || inst->NumSources() != 1) return false;
  IRInst* v = inst->GetSourceInst(1);
  if (!v || HasSelectWord(v)) return false;
  Block* block = inst->block;
  // Channels the chain from inst's source down to v writes.
  uint32_t changed = 0;
  for (int link = 0; link < 4 && !EndsMergeSearch(v); ++link) {
    for (IRInst* w = block->FirstInst(); w; w = block->NextInst(w)) {
      if (!MatchesWrite(inst, w, v, changed, cfg)) continue;
      const bool before = w->IsBefore(inst);
      if (!(before ? NothingBetweenTouches(w, inst, inst->ops[0]) : NothingBetweenTouches(inst, w, inst->ops[0])))
        continue;
      uint32_t z = inst->GetOperandSwizzle(1);
      FillUnusedSelectors(&z, w->GetOperandSwizzle(1));
      inst->ops[0].swizzle &= w->GetWriteMask();
      inst->SetOperandSwizzle(1, z);
      Untrack(cfg, w);
      w->RemoveWithUses(compiler);
      return true;
    }
    IRInst* p = v->GetPredicateSource();
    if (!p || HasSelectWord(p)) break;
    changed |= WrittenBits(v->GetWriteMask());
    v = p;
  }
  return false;
}

void SplitOffMove(IRInst* /*user*/, uint32_t /*i*/, IRInst* inst, CFG* cfg) {
  Compiler* compiler = cfg->compiler;
  Block* block = inst->block;
  if (!block || !(inst->flags[0] & kInstInBlock)) return;
  const bool track = cfg->KeepsUseLists();
  IRInst* clone = CloneDetached(*inst, compiler, false);
  clone->flags[0] &= ~kInstTracked;
  clone->ops[0].number = clone->id;
  // The sources' uses pass from inst to the clone.
  for (int32_t k = 1; k <= inst->sourceCount; ++k) {
    const auto at = static_cast<uint32_t>(k);
    IRInst* src = inst->GetSourceInst(at);
    if (!src) continue;
    inst->SetSource(at, nullptr, track, compiler);
    clone->GetOperand(at)->source = nullptr;
    clone->SetSource(at, src, track, compiler);
  }
  block->InsertBefore(inst, clone);
  clone->flags[0] |= kInstInBlock;
  const uint32_t mask = inst->GetWriteMask();
  inst->flags[0] &= ~kInstPredicateLast;
  inst->sourceCount = 1;
  inst->SetOpcodeInfo(IrOp::IrMovFloat, compiler);
  inst->ops[0].number = inst->id;
  inst->ops[0].kind = 0;
  inst->clamp = 0;
  inst->outputShift = 0;
  IROperand* op = inst->GetOperand(1);
  op->reg = clone->GetOperandReg(0);
  op->number = clone->ops[0].number;
  op->kind = clone->ops[0].kind;
  op->modifiers &= ~(kModNegate | kModAbs);
  // Selectors only where the move writes.
  uint32_t z = kIdentitySwizzle;
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(mask, c) != kMaskWrite) z = WithChannelByte(z, c, kSelectorUnused);
  op->swizzle = z;
  inst->LinkOperandTo(1, clone, cfg);
}

IRInst* InstAtUse(IRInst* user, uint32_t i, IRInst* inst) { return user ? user->GetSourceInst(i) : inst; }

void FillUnusedSelectors(uint32_t* a, uint32_t b) {
  for (uint32_t c = 0; c < 4; ++c)
    if (ChannelByte(*a, c) == kSelectorUnused) *a = (*a & ~(0xffu << (8 * c))) | (ChannelByte(b, c) << (8 * c));
}

void ReleaseSource(IRInst* inst, uint32_t i, CFG* cfg) {
  IROperand* op = inst->GetOperand(i);
  if (!op || !op->source) return;
  if (cfg->KeepsUseLists()) {
    inst->SetSource(i, nullptr, true, cfg->compiler);
  } else {
    --op->source->useCounter;
    op->source = nullptr;
  }
}

void RelinkSource(IRInst* user, uint32_t i, IRInst* source, CFG* cfg) {
  ReleaseSource(user, i, cfg);
  IROperand* op = user->GetOperand(i);
  op->reg = source->GetOperandReg(0);
  op->number = source->ops[0].number;
  op->kind = source->ops[0].kind;
  user->LinkOperandTo(i, source, cfg);
}

int32_t FixedSources(const IRInst* inst) {
  return HasPredicateOperand(inst) ? inst->sourceCount - 1 : inst->sourceCount;
}

}  // namespace orv::sc
