// Scratch and LDS write chains inside blocks: loads skip writes that cannot
// supply the channels they need, writes whose channels are all written again
// at the same address go.
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/uav_access.h"

namespace orv::sc {

namespace {

constexpr uint32_t kSmbKind = 63;  // private scratch memory
constexpr uint32_t kSmiKind = 64;
constexpr uint32_t kGuardedKind = 80;
constexpr uint32_t kChainLink = 3;
constexpr uint32_t kCfgFlagGuardOff = 31;

bool IsScratchStore(const IRInst* i) { return i->info && (i->info->FlagByte(19) & 0x08); }
bool IsWrite(const IRInst* i) { return IsScratchStore(i) || i->Opcode() == IrOp::IrLDSWrite; }
bool IsScratchOrCbLoad(const IRInst* i) { return i->info && (i->info->FlagByte(19) & 0x02); }
bool IsLdsRead(const IRInst* i) { return i->info && (i->info->FlagByte(21) & 0x80); }
bool IsLoadConst(const IRInst* i) { return i->info && (i->info->FlagByte(18) & 0x08); }
bool Live(const IRInst* i) { return (i->flags[0] & kInstInBlock) != 0; }

// Operand indexes: a load's memory source and address swap places on the
// opcodes that read LDS; a write's address is source 1 for LDS writes.
uint32_t LoadMemoryIndex(const IRInst* load) { return IsLdsRead(load) ? 2 : 1; }
uint32_t LoadAddressIndex(const IRInst* load) { return IsLdsRead(load) ? 1 : 2; }
uint32_t WriteAddressIndex(const IRInst* write) { return write->Opcode() == IrOp::IrLDSWrite ? 1 : 2; }

// Channel flags (bit c) a write mask writes.
uint32_t WrittenBits(const IRInst* inst) {
  uint32_t bits = 0;
  for (uint32_t c = 0; c < 4; ++c) bits |= (inst->GetWriteMaskByte(c) == kMaskWrite ? 1u : 0u) << c;
  return bits;
}

// Where an address operand reads: its definition, the channel it selects
// first and its modifiers. Two accesses with equal keys use one address.
struct AddressKey {
  const IRInst* def = nullptr;
  uint32_t channel = 4;
  uint32_t modifiers = 0;
  bool operator==(const AddressKey& o) const {
    return def == o.def && channel == o.channel && modifiers == o.modifiers;
  }
};
AddressKey KeyOf(const IRInst* inst, uint32_t i) {
  AddressKey key{inst->GetSourceInst(i), 4, inst->GetOperand(i) ? inst->GetOperand(i)->modifiers & 3u : 0u};
  for (uint32_t p = 0; p < 4 && key.channel > 3; ++p) key.channel = inst->GetOperandSwizzleByte(i, p);
  return key;
}

// The value of the channel the address operand selects when that is a
// known constant without modifiers; -1 otherwise.
int64_t KnownAddress(const IRInst* inst, uint32_t i) {
  const AddressKey key = KeyOf(inst, i);
  if (!key.def || key.channel > 3 || key.modifiers || !IsLoadConst(key.def) || ResultKind(key.def) == kSmiKind ||
      !HasConstComponent(key.def, key.channel))
    return -1;
  return static_cast<int64_t>(GetConstComponent(key.def, key.channel));
}

class ChainCleaner {
 public:
  explicit ChainCleaner(CFG* cfg)
      : cfg_(cfg),
        c_(cfg->compiler),
        link_(cfg),
        guard_(c_->IsOption(Option::UavBoundsCheckInShader) && !cfg->TestFlag(kCfgFlagGuardOff)) {}

  void Run() {
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      for (IRInst* q = uavmerge::LastInBlock(b); q; q = uavmerge::PreviousInBlock(b, q))
        if (Live(q) && q->UseCount(cfg_) > 0) RelinkLoads(q);
      NumberFences(b);
      for (IRInst* q = uavmerge::LastInBlock(b); q; q = uavmerge::PreviousInBlock(b, q))
        if (Live(q) && IsWrite(q) && q->UseCount(cfg_) > 0 && !(Guarded(q, 0) && IsScratchStore(q))) DropOverwritten(q);
    }
  }

 private:
  bool Guarded(const IRInst* inst, uint32_t i) const { return guard_ && inst->GetOperand(i)->kind == kGuardedKind; }

  // Walk 1: the loads Q reads.
  void RelinkLoads(IRInst* q) {
    const int32_t n = q->NumSources();
    for (int32_t s = 1; s <= n; ++s) {
      IRInst* load = q->GetSourceInst(static_cast<uint32_t>(s));
      if (!load || !Live(load) || !load->HasSingleUse(cfg_)) continue;
      const bool scratch = IsScratchOrCbLoad(load);
      if (!scratch && !IsLdsRead(load)) continue;
      if (scratch && Guarded(load, 1)) continue;
      // The load's channels Q reads are the memory channels it needs (the
      // load's memory operand names the buffer, not channels).
      const uint32_t swizzle = q->GetOperandSwizzle(static_cast<uint32_t>(s));
      uint32_t needed = 0;
      for (uint32_t p = 0; p < 4; ++p)
        if (ChannelByte(swizzle, p) < 4) needed |= 1u << ChannelByte(swizzle, p);
      if (needed) Relink(load, needed, KnownAddress(load, LoadAddressIndex(load)));
    }
  }

  void Relink(IRInst* load, uint32_t needed, int64_t address) {
    IRInst* first = load->GetSourceInst(LoadMemoryIndex(load));
    remembered_.clear();
    IRInst* supplier = nullptr;
    int32_t steps = 0;
    for (IRInst* w = first; w && steps < kChainWalkBudget; ++steps) {
      const bool phi = w->Opcode() == IrOp::IrPhi;
      if (!phi && !IsWrite(w)) break;
      const int64_t t = phi ? -1 : KnownAddress(w, WriteAddressIndex(w));
      if ((WrittenBits(w) & needed) && (phi || t == address || t < 0 || address < 0)) {
        supplier = w;
        break;
      }
      if (phi) break;
      remembered_.push_back(w);
      w = w->GetSourceInst(kChainLink);
    }
    if (!supplier || supplier == first) return;
    link_.Link(load, LoadMemoryIndex(load), supplier);
    for (IRInst* w : remembered_) {
      if (!Live(w) || w->UseCount(cfg_) > 0 || !IsScratchStore(w) || ResultKind(w) != kSmbKind) break;
      link_.Remove(w);
    }
  }

  void NumberFences(Block* b) {
    fencesBefore_.clear();
    int32_t fences = 0;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      fencesBefore_[i] = fences;
      if (i->Opcode() == IrOp::IrFence) ++fences;
    }
  }
  // A fence between an LDS write and its overwrite lets other threads read it.
  bool FenceBetween(const IRInst* earlier, const IRInst* later) const {
    auto a = fencesBefore_.find(earlier), z = fencesBefore_.find(later);
    return a == fencesBefore_.end() || z == fencesBefore_.end() || a->second != z->second;
  }

  // Walk 2: writes further up Q's chain that Q and the writes between cover.
  void DropOverwritten(IRInst* q) {
    const IRInst* overwrite = q;
    uint32_t covered = WrittenBits(q);
    IRInst* prev = q;
    IRInst* p = q->GetSourceInst(kChainLink);
    for (int32_t steps = 0; p && steps < kChainWalkBudget; ++steps) {
      if (!Live(p) || !IsWrite(p) || !p->HasSingleUse(cfg_) || p->block != q->block) break;
      if (IsScratchStore(p) && Guarded(p, 0)) break;
      if (!(KeyOf(p, WriteAddressIndex(p)) == KeyOf(q, WriteAddressIndex(q)))) {
        prev = p;
        p = p->GetSourceInst(kChainLink);
      } else if (WrittenBits(p) & ~covered) {
        covered |= WrittenBits(p);
        q = p;
        prev = p;
        p = p->GetSourceInst(kChainLink);
      } else if (p->Opcode() == IrOp::IrLDSWrite && FenceBetween(p, overwrite)) {
        break;
      } else {
        IRInst* next = p->GetSourceInst(kChainLink);
        link_.Link(prev, kChainLink, next);
        link_.Remove(p);
        p = next;
      }
    }
  }

  CFG* cfg_;
  Compiler* c_;
  uavmerge::Linker link_;
  bool guard_;
  std::vector<IRInst*> remembered_;
  std::unordered_map<const IRInst*, int32_t> fencesBefore_;
};

}  // namespace

void RemoveOverwrittenStores(CFG* cfg) { ChainCleaner(cfg).Run(); }

}  // namespace orv::sc
