// Pairs two single data-share reads or writes of one address in a block
// into one two-address access, rebasing the address when the offsets do
// not fit the 8-bit fields.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/compiler.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_inst_utils.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

// The address of an access by value: an address record or an immediate,
// with the byte offset read from it. Kept by value, since a store's
// address source is rebased while its address still keys the tables.
struct AddressKey {
  const SCOperand* record = nullptr;  // null for an immediate
  uint32_t immediate = 0;
  uint16_t offset = 0;

  bool operator==(const AddressKey& o) const {
    return record == o.record && immediate == o.immediate && offset == o.offset;
  }
};

struct AddressKeyHash {
  size_t operator()(const AddressKey& k) const {
    return std::hash<const void*>()(k.record) ^ (static_cast<size_t>(k.immediate) * 0x9E3779B97F4A7C15ull) ^
           (static_cast<size_t>(k.offset) * 7u);
  }
};

AddressKey KeyOf(const SCInst* inst) {
  const SCOperand* a = inst->GetSrcOperand(0);
  AddressKey k;
  k.offset = inst->GetSrcOffset(0);
  if (a && a->kind == SCOperandKind::Immediate) {
    k.immediate = a->valueLow;
  } else {
    k.record = a;
  }
  return k;
}

// A rebased address: the J added to the original address, and where it
// can be read from.
struct Base {
  uint32_t added = 0;
  SCOperand* reg = nullptr;    // the v_add_i32 destination; null for an immediate
  uint32_t immediate = 0;      // the rebased immediate
  uint32_t definedAt = 0;      // block position of the access the v_add_i32 sits before
};

uint32_t Offset0(const SCInst* inst) { return static_cast<uint32_t>(static_cast<const SCInstDataShare*>(inst)->offset0); }

bool Fits(uint32_t e, uint32_t f, uint32_t s) {
  return DsOffsetPairFits(e, f, s) || DsOffsetPairFits(e, f, s + 6);
}

class DataSharePairing {
 public:
  explicit DataSharePairing(SCCFG* cfg) : cfg(cfg), c(cfg->compiler) {}

  bool Run() {
    for (DListNode* b = cfg->blocks.head.next; b != cfg->blocks.End(); b = b->next) Block(static_cast<SCBlock*>(b));
    return changed;
  }

 private:
  void Block(SCBlock* block) {
    pending.clear();
    bases.clear();
    stateUses.clear();
    position.clear();
    uint32_t at = 0;
    for (SCInst* g = block->FirstInst(); g;) {
      SCInst* next = SCBlock::Next(g);
      position[g] = at++;
      Access(g);
      g = next;
    }
  }

  void Access(SCInst* g) {
    if (!g->IsDataShare() || !(g->IsLoad() || g->IsStore())) return;
    const bool store = !g->IsLoad();
    const bool two = static_cast<const SCInstDataShare*>(g)->IsTwoOffset();
    const uint32_t m = !store ? 1 : (two ? 3 : 2);
    const SCOperand* o = g->GetSrcOperand(m);
    ++stateUses[o];
    if (two) return;
    const AddressKey key = KeyOf(g);
    std::vector<SCInst*>& list = pending[key];
    SCInst* cand = nullptr;
    size_t candAt = 0;
    for (size_t k = list.size(); k-- > 0;) {
      if (Matches(list[k], g, store, o)) {
        cand = list[k];
        candAt = k;
        break;
      }
    }
    if (!cand) {
      list.push_back(g);
      return;
    }
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(candAt));
    Pair(cand, g, store, m, key);
  }

  bool Matches(const SCInst* cand, const SCInst* g, bool store, const SCOperand* o) {
    if (cand->opcode != g->opcode || DsPairOpcode(g->opcode) == SCOpcode::sc_op_unknown) return false;
    const uint32_t follow = store ? 3 : 2;
    if (cand->GetSrcOperand(follow) != g->GetSrcOperand(follow)) return false;
    if (store) {
      if (o != cand->GetDstOperand(0)) return false;
      auto it = stateUses.find(o);
      if (it == stateUses.end() || it->second != 1) return false;
    } else if (cand->GetSrcOperand(1) != g->GetSrcOperand(1)) {
      return false;
    }
    if (cand->block != g->block) return false;
    const uint32_t e = Offset0(cand);
    const uint32_t f = Offset0(g);
    const uint32_t lo = e < f ? e : f;
    return Fits(e - lo, f - lo, DsOffsetShift(cand));
  }

  void Pair(SCInst* cand, SCInst* g, bool store, uint32_t m, const AddressKey& key) {
    SCInst* n = store ? g : cand;
    SCInst* x = store ? cand : g;
    const uint32_t e = Offset0(cand);
    const uint32_t f = Offset0(g);
    const uint32_t s = DsOffsetShift(cand);
    const SCOpcode single = n->opcode;
    const uint32_t dataBytes = SCRow(single).dstSize;
    n->SetOpcode(DsPairOpcode(single));
    Rebase(n, e, f, s, key);
    if (store) {
      const uint32_t count = n->SrcCount();
      for (uint32_t k = count; k >= 2; --k) n->CopySrcFrom(k, n, k - 1, c);
      n->CopySrcFrom(1, cand, 1, c);
      n->CopySrcFrom(m + 1, cand, m, c);
    } else {
      SplitLoadResult(cand, g, dataBytes);
    }
    SCBlockUnlink(x);
    changed = true;
  }

  // Picks or makes the base the two offsets are read from and sets the
  // opcode's stride and the offsets.
  void Rebase(SCInst* n, uint32_t e, uint32_t f, uint32_t s, const AddressKey& key) {
    auto* nd = static_cast<SCInstDataShare*>(n);
    uint32_t j = 0;
    if (!Fits(e, f, s)) {
      std::vector<Base>& list = bases[key];
      const Base* chosen = nullptr;
      const uint32_t here = position[n];
      for (const Base& base : list) {
        // A register base is defined before the access it was made for;
        // an older access cannot read it.
        if (base.reg && base.definedAt > here) continue;
        if (base.added <= e && base.added <= f && Fits(e - base.added, f - base.added, s)) {
          chosen = &base;
          break;
        }
      }
      Base made;
      if (!chosen) {
        made = NewBase(n, e < f ? e : f);
        list.push_back(made);
        chosen = &made;
      }
      j = chosen->added;
      if (chosen->reg) {
        n->SetSrcOperand(0, chosen->reg, c);
      } else {
        n->SetSrcImmed(0, chosen->immediate, c);
      }
    }
    uint32_t shift = s;
    if (!DsOffsetPairFits(e - j, f - j, s)) {
      n->SetOpcode(DsPairSt64Opcode(n->opcode));
      shift = s + 6;
    }
    nd->offset0 = static_cast<int32_t>((e - j) >> shift);
    nd->offset1 = static_cast<int32_t>((f - j) >> shift);
  }

  Base NewBase(SCInst* n, uint32_t j) {
    Base base;
    base.added = j;
    base.definedAt = position[n];
    const SCOperand* a = n->GetSrcOperand(0);
    if (a && a->kind == SCOperandKind::Immediate) {
      base.immediate = a->valueLow + j;
      return base;
    }
    SCInst* add = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_add_i32);
    add->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector), 4);
    add->CopySrcFrom(0, n, 0, c);
    add->SetSrcImmed(1, j, c);
    SCBlockInsertBefore(n->block, n, add);
    base.reg = add->GetDstOperand(0);
    return base;
  }

  // The paired read writes both values into one register; two copies hand
  // them to the old results' readers.
  void SplitLoadResult(SCInst* cand, SCInst* g, uint32_t bytes) {
    const SCOpcode move = bytes == 4 ? SCOpcode::v_mov_b32 : SCOpcode::v_mov_b64;
    const auto size = static_cast<uint16_t>(bytes);
    SCInst* first = SCOpcodeTableOf(c)->NewInst(c, move);
    SCInst* second = SCOpcodeTableOf(c)->NewInst(c, move);
    first->SetDstOperand(0, cand->GetDstOperand(0));
    second->SetDstOperand(0, g->GetDstOperand(0));
    SCBlockInsertAfter(cand->block, cand, first);
    SCBlockInsertAfter(cand->block, first, second);
    cand->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                    static_cast<uint16_t>(2 * bytes));
    SCOperand* both = cand->GetDstOperand(0);
    first->SetSrcOperandPart(0, both, 0, size, c);
    second->SetSrcOperandPart(0, both, size, size, c);
  }

  SCCFG* cfg;
  Compiler* c;
  std::unordered_map<AddressKey, std::vector<SCInst*>, AddressKeyHash> pending;
  std::unordered_map<AddressKey, std::vector<Base>, AddressKeyHash> bases;
  std::unordered_map<const SCOperand*, uint32_t> stateUses;
  std::unordered_map<const SCInst*, uint32_t> position;
  bool changed = false;
};

}  // namespace

bool SCCFG::PairDataShareAccesses() { return DataSharePairing(this).Run(); }

}  // namespace orv::sc
