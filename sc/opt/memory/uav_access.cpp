/*
 * Reduces the address of a UAV load or store to a form that can be compared and ordered, and
 * supplies the edits for building merged accesses from it. AnalyseUavAddress tries a
 * whole-constant address first and a base split second; SameForm then tells whether two results
 * differ only by a known distance. On the rewriting side, MakeAddressValue and CopySource attach
 * sources through a Linker, which maintains use counts by hand when the CFG keeps no use lists.
 * The Linker reads that mode once, at construction, so the mode must not change while one is in
 * use.
 */
#include "sc/opt/memory/uav_access.h"

#include <algorithm>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/lds_pairing.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc::uavmerge {

namespace {

constexpr uint32_t kTempKind = 0;
constexpr int32_t kUavKindRaw = 1;
constexpr int32_t kUavKindStructured = 2;

// Selector byte `selector` at position `p`, every other position unused.
uint32_t OnePosition(uint32_t p, uint32_t selector) { return WithChannelByte(kSwizzleNone, p, selector); }
uint32_t OneChannelMask(uint32_t c) { return WithChannelByte(kWriteNone, c, kMaskWrite); }

}  // namespace

IRInst* LastInBlock(const Block* b) { return PreviousInBlock(b, nullptr); }
IRInst* PreviousInBlock(const Block* b, const IRInst* inst) {
  const DListNode* n = inst ? inst->previous : b->exitMarker->previous;
  return (n == b->entryMarker || n == nullptr) ? nullptr : static_cast<IRInst*>(const_cast<DListNode*>(n));
}

bool UavAddress::SameForm(const UavAddress& o) const {
  // Offsets are not compared: constants 4 and 8 share a form and lie 4 apart. A constant never
  // matches a base form.
  if (constant || o.constant) return constant == o.constant;
  return a == o.a && aChannel == o.aChannel && b == o.b && bChannel == o.bChannel;
}

// On false, `out` is left unwritten.
bool AnalyseUavAddress(const IRInst* inst, UavAddress* out) {
  uint32_t value = 0;
  if (TraceConstantAddress(inst, &value)) {
    *out = UavAddress{true, static_cast<int64_t>(value)};
    return true;
  }
  AddressSplit split;
  int32_t offset = 0;
  if (!MatchAddressBase(inst, &split, &offset)) return false;
  // A split with neither base is a constant the trace did not follow: a
  // second split would match any base against it.
  if (!split.inst && !split.base) {
    *out = UavAddress{true, offset};
    return true;
  }
  // A selector above 3 names no channel, so the address is refused. Channel 4 below marks an
  // absent base, which lets SameForm treat two absent bases as equal.
  if ((split.inst && split.channel > 3) || (split.base && split.baseChannel > 3)) return false;
  *out = UavAddress{false, offset, split.inst, split.inst ? split.channel : 4, split.base,
                    split.base ? split.baseChannel : 4};
  return true;
}

int32_t UavIdOf(const IRInst* inst) { return GetResourceId(inst); }

bool UavTakesMergedAccesses(const CFG* cfg, int32_t id) {
  const CfgUavRecord* r = id >= 0 ? cfg->UavRecord(id) : nullptr;
  if (!r || r->access != 0) return false;
  HwLimits* chip = cfg->compiler ? cfg->compiler->chip : nullptr;
  // A structured UAV is refused when no chip is known, while a raw one does not depend on the
  // chip.
  return r->kind == kUavKindRaw || (r->kind == kUavKindStructured && chip && !chip->HasFeatureF());
}

void SortElements(std::vector<ElementRecord>& records) {
  std::sort(records.begin(), records.end(), [](const ElementRecord& x, const ElementRecord& y) {
    if (x.address != y.address) return x.address < y.address;
    // For example, address/order pairs 8/1, 4/2, 8/5 sort to 4/2, 8/5, 8/1.
    return x.order > y.order;
  });
}

Linker::Linker(CFG* cfg) : cfg_(cfg), lists_(cfg->KeepsUseLists()) {}

void Linker::Link(IRInst* user, uint32_t i, IRInst* def) {
  if (lists_) {
    user->SetSource(i, def, true, cfg_->compiler);
    return;
  }
  // The old definition must be fetched before SetSource replaces it, or its count would stay one
  // too high.
  if (IRInst* old = user->GetSourceInst(i)) --old->useCounter;
  user->SetSource(i, def, false, cfg_->compiler);
  if (def) def->IncUseCount(cfg_->useCountBase);
}

void Linker::LinkPredicate(IRInst* user, IRInst* def) {
  if (lists_) {
    user->SetPredicate(def, true, cfg_->compiler);
    return;
  }
  if (IRInst* old = user->GetPredicateSource()) --old->useCounter;
  user->SetPredicate(def, false, cfg_->compiler);
  if (def) def->IncUseCount(cfg_->useCountBase);
}

void Linker::UnlinkFrom(IRInst* user, uint32_t first) {
  // The clamp keeps a negative source count from turning into a huge unsigned bound.
  for (uint32_t i = first; i <= static_cast<uint32_t>(std::max(user->sourceCount, 0)); ++i)
    if (user->GetSourceInst(i)) Link(user, i, nullptr);
}

void Linker::Remove(IRInst* inst) {
  // Without use lists the counts are given back here, while the sources can still be read from the
  // instruction.
  if (!lists_)
    for (int32_t i = 1; i <= inst->sourceCount; ++i)
      if (IRInst* s = inst->GetSourceInst(static_cast<uint32_t>(i))) --s->useCounter;
  if (inst->flags[0] & kInstTracked) cfg_->UntrackInstruction(inst);
  inst->RemoveWithUses(cfg_->compiler);
}

void CopySource(IRInst* to, uint32_t i, const IRInst* from, uint32_t j, Linker& link) {
  const IROperand* src = from->GetOperand(j);
  if (!src) return;
  // Copied by value because Link writes to `to`, whose operand may be the very one `src` points
  // at.
  const IROperand record = *src;
  link.Link(to, i, record.source);
  IROperand* op = to->GetOperand(i);
  op->reg = record.reg;
  op->number = record.number;
  op->kind = record.kind;
  op->CopyModifiers(record);
}

IRInst* NewTempInst(uint32_t opcode, CFG* cfg, uint32_t writeMask) {
  IRInst* inst = NewIRInst(opcode, cfg->compiler);
  inst->SetOperandNumKindRaw(0, inst->id, kTempKind);
  inst->ops[0].swizzle = writeMask;
  return inst;
}

// Accepts both the signed and unsigned reading of a word: -4 and 4294967292 both pass and give the
// same literal bits.
bool FitsAddressWord(int64_t address) { return address >= INT32_MIN && address <= static_cast<int64_t>(UINT32_MAX); }

IRInst* MakeAddressValue(CFG* cfg, Linker& link, IRInst* position, IRInst* base, uint32_t baseChannel, int64_t e,
                         uint32_t out, bool reuse) {
  // Keeps the low 32 bits, so callers need FitsAddressWord first: 2^32 + 4 would become 4.
  const auto literal = static_cast<int32_t>(static_cast<uint32_t>(e));
  IRInst* made = nullptr;
  if (!base) {
    made = NewTempInst(IrOp::IrMovFloat, cfg, OneChannelMask(out));
    made->SetOperandSwizzle(1, OnePosition(out, 0));
    position->block->InsertBefore(position, made);
    SetSourceLiteralInt(made, cfg, 1, literal, literal, literal, literal);
    return made;
  }
  // The caller may get `base` itself here, with no new instruction and no use added; passing
  // `reuse` as false forces a separate one.
  if (e == 0 && baseChannel == 0 && out == 0 && reuse) return base;
  if (e != 0) {
    // With baseChannel 2, e = 4 and out = 1, the add writes only y, reading z of the base and x of
    // the literal.
    made = NewTempInst(IrOp::IrAddInt, cfg, OneChannelMask(out));
    made->SetOperandSwizzle(2, OnePosition(out, 0));
    position->block->InsertBefore(position, made);
    SetSourceLiteralInt(made, cfg, 2, literal, literal, literal, literal);
  } else {
    made = NewTempInst(IrOp::IrMovFloat, cfg, OneChannelMask(out));
    position->block->InsertBefore(position, made);
  }
  link.Link(made, 1, base);
  made->SetOperandSwizzle(1, OnePosition(out, baseChannel));
  return made;
}

}  // namespace orv::sc::uavmerge
