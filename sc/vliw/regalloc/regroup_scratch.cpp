// Scratch accesses of the shader's own arrays regrouped before the first
// spill code: loads sink below stores, stores rise above loads, and a store
// of a constant slot moves up to just after its value's group, so the value's
// register is free sooner. Accesses are reordered only where they cannot
// touch the same element: different buffers, or constant elements that do
// not overlap. Anything else keeps its order, since a load moved past a
// store to its element would read the stored value instead of the old one.
#include <cstdint>
#include <optional>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/scratch_rules.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/interference.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

constexpr uint32_t kFlagLinked = 0;
constexpr uint32_t kFlagGroupedWithNext = 2;
constexpr uint32_t kFlagClauseStart = 10;
constexpr uint32_t kKindFlagConstantLike = 0x80;

IRInst* Prev(IRInst* inst) {
  Block* b = inst->block;
  if (!b || !inst->previous || inst->previous == b->entryMarker || inst->previous == &b->instructions.head) return nullptr;
  return static_cast<IRInst*>(inst->previous);
}

IRInst* Next(IRInst* inst) { return inst->block ? inst->block->NextInst(inst) : nullptr; }

bool Linked(const IRInst* inst) { return inst && inst->TestFlag(kFlagLinked); }
bool IsLoad(const IRInst* inst) { return Linked(inst) && inst->Opcode() == IrOp::IrScratchLoad; }
bool IsStore(const IRInst* inst) { return Linked(inst) && inst->Opcode() == IrOp::IrScratchStore; }

// The elements an access may touch: its buffer (unknown: -1) and, when the
// element is a known constant, the range of elements it covers.
struct Footprint {
  int32_t buffer = -1;
  std::optional<int64_t> first;
  int64_t last = 0;
};

std::optional<int64_t> ConstantElement(IRInst* inst) {
  if (inst->NumSources() < 2) return std::nullopt;
  IRInst* def = inst->GetSourceInst(2);
  if (!def) return std::nullopt;
  int64_t element = 0;
  if (def->Opcode() == IrOp::IrMemIndex) {
    element = def->OpWord(kWordMemIndexSlot);
  } else {
    const IROperand* op = inst->GetOperand(2);
    uint32_t channel = op ? (op->swizzle & 0xffu) : 0;
    if (channel > 3) return std::nullopt;
    uint32_t defChannel = channel;
    if (IRInst* d = FindChannelDef(def, channel, &defChannel)) {
      def = d;
      channel = defChannel;
    }
    if (!IsConstDef(def) || !HasConstComponent(def, channel)) return std::nullopt;
    element = static_cast<int32_t>(GetConstComponent(def, channel));
  }
  // A constant part folded into the access itself.
  if (inst->OpWord(kWordAddressKind) == kLoadStoreOffsetKind)
    element += static_cast<int32_t>(inst->OpWord(kWordMemoryOffset));
  return element;
}

Footprint FootprintOf(IRInst* inst) {
  Footprint f;
  if (inst->Opcode() == IrOp::IrScratchLoad) {
    if (const IRInst* b = inst->GetSourceInst(1); b && b->ops[0].kind == kKindScratchBuffer) {
      f.buffer = b->ops[0].number;
    } else if (const IROperand* op = inst->GetOperand(1); op && op->kind == kKindScratchBuffer) {
      f.buffer = op->number;
    }
  } else if (inst->ops[0].kind == kKindScratchBuffer) {
    f.buffer = inst->ops[0].number;
  }
  f.first = ConstantElement(inst);
  if (f.first) {
    const int64_t burst = inst->Opcode() == IrOp::IrScratchStore ? inst->OpWord(kWordScratchStoreBurst) : 0;
    f.last = *f.first + burst;
  }
  return f;
}

bool ProvenApart(IRInst* a, IRInst* b) {
  const Footprint fa = FootprintOf(a), fb = FootprintOf(b);
  if (fa.buffer < 0 || fb.buffer < 0) return false;
  if (fa.buffer != fb.buffer) return true;
  return fa.first && fb.first && (fa.last < *fb.first || fb.last < *fa.first);
}

bool Reads(const IRInst* reader, const IRInst* def) {
  for (int32_t i = 1; i <= reader->sourceCount; ++i)
    if (reader->GetSourceInst(static_cast<uint32_t>(i)) == def) return true;
  return false;
}

// Load then store may become store then load.
bool MaySwap(IRInst* load, IRInst* store) {
  return !Reads(store, load) && !Reads(load, store) && ProvenApart(load, store);
}

void MoveAfter(IRInst* inst, IRInst* position) {
  inst->DListNode::Unlink();
  inst->DListNode::InsertAfter(position);
}

void Swap(IRInst* load, IRInst* store) {
  load->ClearFlag(kFlagGroupedWithNext);
  store->ClearFlag(kFlagGroupedWithNext);
  MoveAfter(load, store);
  // The store ends any fetch clause: the load starts the next one.
  if (IsClauseInstruction(load) && !load->TestFlag(kFlagClauseStart)) MarkGroupClauseStart(load);
}

// A store of a constant slot moves up to right after its value's group
// when nothing in between reads or writes what it writes or defines what
// it reads.
void HoistStore(IRInst* store, Compiler* c) {
  const IROperand* address = store->GetOperand(2);
  IRInst* addressDef = store->GetSourceInst(2);
  const uint32_t kind = addressDef ? addressDef->ops[0].kind : address ? address->kind : kRegKindUnset;
  if (!(RegKindFlags(kind) & kKindFlagConstantLike)) return;
  IRInst* value = store->GetSourceInst(1);
  if (!Linked(value) || value->block != store->block || value->Opcode() == IrOp::IrPhi) return;
  IRInst* last = GroupLast(value);
  if (last->block != store->block || Next(last) == store) return;
  for (IRInst* m = Next(last); m != store; m = Next(m)) {
    if (!m || m->Opcode() == IrOp::IrPhi || Reads(store, m)) return;
    if ((IsLoad(m) || IsStore(m)) && !ProvenApart(m, store)) return;
  }
  // The group after the value's reads its results through the forwarding
  // the store is about to cut off: marked while the value's group is still
  // the one before it.
  IRInst* after = Next(last);
  c->chip->MarkPreviousGroupReads(after, c);
  store->ClearFlag(kFlagGroupedWithNext);
  MoveAfter(store, last);
  after->SetFlag(kFlagClauseStart);
}

}  // namespace

void RegroupScratchAccesses(CFG* cfg, Compiler* c) {
  if (!c->chip || !(c->chip->flagWord & kChipFlagSpilling)) return;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    std::vector<IRInst*> order;
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) order.push_back(inst);
    for (IRInst* inst : order) {
      if (IsLoad(inst)) {
        for (IRInst* s = Next(inst); IsStore(s) && MaySwap(inst, s); s = Next(inst)) Swap(inst, s);
      } else if (IsStore(inst)) {
        HoistStore(inst, c);
        for (IRInst* l = Prev(inst); IsLoad(l) && MaySwap(l, inst); l = Prev(inst)) Swap(l, inst);
      }
    }
  }
}

}  // namespace orv::sc
