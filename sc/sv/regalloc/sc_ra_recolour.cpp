// Copy recolouring after a successful colouring (option 57): the class's
// virtual dwords become units of the interference graph, and copies whose
// sides can share registers are merged and recoloured within a limit.
#include <algorithm>

#include "sc/core/compiler.h"
#include "sc/sv/regalloc/sc_interference_graph.h"
#include "sc/sv/regalloc/sc_register_allocator.h"

namespace orv::sc {

namespace {

constexpr SCOpcode kScalarCopies[] = {SCOpcode::s_mov_b32, SCOpcode::s_mov_b64};
constexpr SCOpcode kVectorCopies[] = {SCOpcode::v_mov_b32, SCOpcode::v_mov_b64};

template <size_t N>
bool In(const SCOpcode (&ops)[N], SCOpcode o) {
  return std::find(std::begin(ops), std::end(ops), o) != std::end(ops);
}

// Sources an instruction updates in place (the loop masks of break and
// continue): a write as far as interference goes.
struct InPlaceSource {
  SCOpcode opcode;
  uint32_t source;
};
// The 1 is a zero-based index, so it is the second operand of break_ and continue_ that counts as
// rewritten.
constexpr InPlaceSource kInPlaceSources[] = {{SCOpcode::break_, 1}, {SCOpcode::continue_, 1}};

SCGraphClass GraphClassOf(int32_t c) { return c == 0 ? SCGraphClass::kScalar : SCGraphClass::kVector; }

}  // namespace

// Gives the number of registers recolouring may use. With kGrow, 40 used and room for 100 give 52,
// since a tenth (4) is below the minimum step of 12; 200 used with room for 256 give 220. Each
// listed mode is capped at room, while the fallback returns used as it is.
int32_t SCRecolourLimit(SCRecolourMode mode, int32_t used, int32_t room) {
  switch (mode) {
    case SCRecolourMode::kGrow: return std::min(room, used + std::max(used / 10, 12));
    case SCRecolourMode::kKeepUsed: return std::min(room, used);
    case SCRecolourMode::kWholeFile: return room;
  }
  return used;
}

// Accepts plain moves and merges whose single virtual destination and sources all have registers
// in class c. RecolourCopies relies on this when it uses the source registers as graph units
// without checking them again.
bool SCRegisterAllocator::IsCopyOfClass(const SCInst* inst, int32_t c) const {
  if (inst->flags & kSCInstCopy) return false;
  const bool move = c == 0 ? In(kScalarCopies, inst->opcode) : In(kVectorCopies, inst->opcode);
  if (!move && inst->opcode != SCOpcode::merge) return false;
  if (inst->DstCount() != 1 || inst->SrcCount() == 0) return false;
  const SCOperand* d = inst->GetDstOperand(0);
  const SCOperandKind virtualKind = c == 0 ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector;
  // The limit of 32 is in bytes, that is eight dwords.
  if (!d || d->kind != virtualKind || d->size > 32 || !Allocated(inst)) return false;
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    if (SourceRegister(inst, i, c, false) < 0) return false;
    // A negated or absolute source changes the value, so both sides could not share a register.
    if (inst->IsVector() && (inst->GetSrcNeg(i) || inst->GetSrcAbs(i))) return false;
  }
  return true;
}

// Walks each block backwards to build interference from liveness, sorts copies by whether their
// sides already agree, and adds the edges that phis need. It then seeds the graph with the current
// assignment, merges what must stay together, and retries the remaining copies until a pass
// changes nothing. The new table is installed first and checked afterwards; any failed check
// restores the old one, so a caller sees either a full recolouring or none.
void SCRegisterAllocator::RecolourCopies(int32_t c) {
  const int32_t n = next_[c];
  if (n <= 0 || n >= kSCRecolourLimit) return;
  const uint32_t classFlag = c == 0 ? kSCRAHasScalar : kSCRAHasVector;
  SCInterferenceGraph graph(n);
  for (int32_t u = 0; u < n; ++u) graph.Node(u).regClass = static_cast<int32_t>(GraphClassOf(c));

  // Interference: every dword written interferes with every dword live
  // after it, except the copy's own source dword at its position.
  struct Copy {
    SCInst* inst;
    // Parallel arrays with one entry per source: its first unit and its length in dwords.
    std::vector<int32_t> bases, sizes;
    bool settled = false;
  };
  std::vector<Copy> identity, copies, large;
  // Destinations tied to a source (an atomic's old value over its data)
  // keep sharing its registers: (destination, source, dwords).
  struct Tie {
    int32_t destination, source, dwords;
  };
  std::vector<Tie> ties;
  SCRASparseSet live;
  live.Resize(n);
  std::vector<int32_t> liveList;
  for (SCBlock* b : order_[c]) {
    live.ClearAll();
    Rec(b)->liveOut.ForEach([&](int32_t v) { live.Set(v); });
    for (SCInst* inst = b->LastInst(); inst;
         inst = inst->previous == &b->insts.head ? nullptr : static_cast<SCInst*>(inst->previous)) {
      SCRegisterAllocatorPhaseData* r = Rec(inst);
      if (!(r->flags & classFlag) || (r->flags & kSCRACallSaveRestore)) continue;
      const bool copy = IsCopyOfClass(inst, c);
      // Destinations of an unallocated instruction add no edges, but its sources are still made
      // live further down.
      if (!(r->flags & kSCRANotAllocated)) {
        // The copy's source dwords, position by position.
        std::vector<int32_t> sourceAt;
        // For a merge of a two-dword source at 10 and a one-dword source at 20 this becomes {10,
        // 11, 20}, indexed by destination dword.
        if (copy) {
          for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
            const int32_t reg = SourceRegister(inst, i, c, false);
            for (uint32_t k = 0; k < SourceDwords(inst, i); ++k) sourceAt.push_back(reg + static_cast<int32_t>(k));
          }
        }
        // Taken before any destination is cleared. If the first destination is live afterwards and
        // the second is dead, clearing the first in place would lose the edge between them, though
        // both are written here.
        liveList = live.Members();
        for (uint32_t i = 0; i < inst->DstCount(); ++i) {
          const SCOperand* d = inst->GetDstOperand(i);
          if (!d || ClassOfKind(d->kind) != c || d->number < 0) continue;
          const bool physical = d->kind == SCOperandKind::Sgpr || d->kind == SCOperandKind::Vgpr;
          if (physical && !PhysicalInFile(d)) continue;
          for (int32_t k = 0; k < static_cast<int32_t>(Dwords(d->size)); ++k) {
            const int32_t u = d->number + k;
            // Only the matching position is exempt: destination dword 1 of a copy from 10 and 11
            // may share with 11, but still interferes with 10 if that stays live.
            const int32_t own = static_cast<size_t>(k) < sourceAt.size() ? sourceAt[static_cast<size_t>(k)] : -1;
            for (const int32_t v : liveList) {
              if (v != u && v != own) graph.AddEdge(u, v);
            }
            // An input's register holds it from the program's start.
            if (!(physical && inst->SrcCount() == 0)) live.Clear(u);
          }
          if (!physical && Dwords(d->size) > 1) {
            graph.MakeTuple(d->number, static_cast<int32_t>(Dwords(d->size)),
                            static_cast<uint16_t>(r->dstWord[i] & kSCRAAlignMask));
          }
          // The tied field holds the source index plus one, so 0 means no tie and 3 ties the
          // destination to source 2.
          const uint32_t tied = r->dstWord[i] >> kSCRATiedShift & kSCRAFieldMask;
          const int32_t source = !physical && tied > 0 && tied - 1 < inst->SrcCount()
                                     ? SourceRegister(inst, tied - 1, c, false)
                                     : -1;
          if (source >= 0) ties.push_back({d->number, source, static_cast<int32_t>(Dwords(d->size))});
        }
      }
      // Sources join the live set only after the destinations are handled, so one that dies here
      // would get no edge to them. For the listed late sources that edge is added by hand, which
      // keeps the result off their registers.
      for (const SCRALateSource& late : kSCRALateSources) {
        if (late.opcode != inst->opcode || late.source >= inst->SrcCount()) continue;
        const int32_t reg = SourceRegister(inst, late.source, c, false);
        for (uint32_t i = 0; reg >= 0 && i < inst->DstCount(); ++i) {
          const SCOperand* d = inst->GetDstOperand(i);
          if (!d || ClassOfKind(d->kind) != c || d->number < 0) continue;
          for (int32_t w = 0; w < static_cast<int32_t>(Dwords(d->size)); ++w) {
            for (int32_t k = 0; k < static_cast<int32_t>(SourceDwords(inst, late.source)); ++k) {
              if (reg + k != d->number + w) graph.AddEdge(d->number + w, reg + k);
            }
          }
        }
      }
      for (const InPlaceSource& in : kInPlaceSources) {
        if (in.opcode != inst->opcode || in.source >= inst->SrcCount()) continue;
        const int32_t reg = SourceRegister(inst, in.source, c, false);
        for (int32_t k = 0; reg >= 0 && k < static_cast<int32_t>(SourceDwords(inst, in.source)); ++k) {
          for (const int32_t v : live.Members()) {
            if (v != reg + k) graph.AddEdge(reg + k, v);
          }
        }
      }
      // Must follow the clearing of destinations: a register both read and written here has to be
      // live above this instruction.
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const int32_t reg = SourceRegister(inst, i, c, false);
        for (int32_t k = 0; reg >= 0 && k < static_cast<int32_t>(SourceDwords(inst, i)); ++k) live.Set(reg + k);
      }
      if (!copy) continue;
      Copy entry{inst, {}, {}};
      bool same = true;
      int32_t at = 0;
      const std::vector<int32_t>& table = table_[c];
      const int32_t dst = inst->GetDstOperand(0)->number;
      // The position in the destination runs on across sources, so a merge counts as identical
      // only if every dword of every source already sits in its final register.
      for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
        const int32_t reg = SourceRegister(inst, i, c, false);
        const int32_t dwords = static_cast<int32_t>(SourceDwords(inst, i));
        entry.bases.push_back(reg);
        entry.sizes.push_back(dwords);
        for (int32_t k = 0; k < dwords; ++k, ++at) {
          same &= table[static_cast<size_t>(reg + k)] == table[static_cast<size_t>(dst + at)];
        }
      }
      // A source size of zero falls back to the size of the operand itself.
      const uint16_t sourceBytes = inst->GetSrcSize(0) ? inst->GetSrcSize(0) : inst->GetSrcOperand(0)->size;
      if (same) {
        identity.push_back(entry);
      } else if (inst->opcode != SCOpcode::merge && sourceBytes <= 4) {
        copies.push_back(entry);
      } else {
        large.push_back(entry);
      }
    }
  }
  // A phi's register is written on every path out of a predecessor that
  // has other successors: it may not take what those still read.
  for (DListNode* node = cfg_->blocks.head.next; node != cfg_->blocks.End(); node = node->next) {
    auto* b = static_cast<SCBlock*>(node);
    for (uint32_t k = 0; k < b->PredCount(); ++k) {
      SCBlock* p = SCBlockPredecessor(b, static_cast<int32_t>(k));
      if (!p || !SharesEdgeWithOthers(p, c)) continue;
      std::vector<int32_t> kept;
      Rec(p)->liveOut.ForEach([&](int32_t v) { kept.push_back(v); });
      // What the closing instruction reads for the last time is absent from the live-out set, so
      // its operands are added separately.
      if (SCInst* closing = ClosingControlFlow(p)) {
        for (uint32_t i = 0; i < closing->SrcCount(); ++i) {
          const int32_t reg = SourceRegister(closing, i, c, false);
          for (int32_t w = 0; reg >= 0 && w < static_cast<int32_t>(SourceDwords(closing, i)); ++w) kept.push_back(reg + w);
        }
      }
      for (SCInst* phi = b->FirstInst(); phi && phi->opcode == SCOpcode::phi; phi = SCBlock::Next(phi)) {
        const SCOperand* d = phi->GetDstOperand(0);
        if (!d || ClassOfKind(d->kind) != c || !Allocated(phi)) continue;
        for (int32_t w = 0; w < static_cast<int32_t>(Dwords(d->size)); ++w) {
          for (const int32_t v : kept) {
            if (v != d->number + w) graph.AddEdge(d->number + w, v);
          }
        }
      }
    }
  }
  // Single-dword moves are tried first, then merges and wider moves.
  copies.insert(copies.end(), large.begin(), large.end());

  std::vector<int32_t> assignment = table_[c];
  // Units below firstVirtual_ are physical registers and keep their own number as colour, so unit
  // 5 has colour 5.
  for (int32_t u = 0; u < firstVirtual_[c] && u < n; ++u) assignment[static_cast<size_t>(u)] = u;
  const int32_t used = graph.SetColours(assignment.data(), firstVirtual_[c]);
  const int32_t room = budget_[c] - reserved_[c];
  graph.SetColourLimit(SCRecolourLimit(recolourMode_, used, room));
  // Copies that already agree are merged before any new attempt, so that later recolouring does
  // not pull their sides apart. The ties below are merged early for the same reason.
  for (const Copy& copy : identity) {
    graph.MergeCopy(copy.inst->GetDstOperand(0)->number, copy.bases.data(), copy.sizes.data(),
                    static_cast<int32_t>(copy.bases.size()), true);
  }
  for (const Tie& t : ties) graph.MergeCopy(t.destination, &t.source, &t.dwords, 1, true);
  bool anything = false;
  // One merge can change what is possible for a copy refused earlier, so unsettled copies are
  // tried again until a whole pass changes nothing.
  for (bool changed = true; changed;) {
    changed = false;
    for (Copy& copy : copies) {
      if (copy.settled) continue;
      const SCCoalesceResult r = graph.TryCoalesceCopy(copy.inst->GetDstOperand(0)->number, copy.bases.data(),
                                                       copy.sizes.data(), static_cast<int32_t>(copy.bases.size()), true);
      if (SCCoalesceChanged(r)) changed = anything = true;
      // This depends on the order of the enum: every result up to and including
      // kSettledAlreadyMatching is final, and a new enumerator must be placed with that in mind.
      if (static_cast<int32_t>(r) <= static_cast<int32_t>(SCCoalesceResult::kSettledAlreadyMatching)) copy.settled = true;
    }
  }
  // Without a change, neither the table nor the set of used registers is touched.
  if (!anything) return;
  std::vector<int32_t> before = table_[c];
  graph.WriteBackColours(assignment.data(), nullptr);
  // Physical units are left out, and negative entries, which hold no register, stay negative.
  for (int32_t v = firstVirtual_[c]; v < n; ++v) {
    const int32_t old = table_[c][static_cast<size_t>(v)];
    // Lane-packed entries stay as they are.
    if (old >= 0 && static_cast<uint32_t>(old) < kSCAssignmentLimit) table_[c][static_cast<size_t>(v)] = assignment[static_cast<size_t>(v)];
  }
  // The phi copies' rule is checked once more; a recolouring that broke it
  // is dropped whole.
  for (const int32_t r : table_[c]) {
    // The low 16 bits hold the register number, so packed entries that were left alone are
    // measured against the room as well.
    if (r >= 0 && (r & 0xFFFF) >= room) {
      table_[c] = before;
      return;
    }
  }
  // The check is given only the class, so the new table has to be in place before the call.
  if (!PhiCopiesFit(c)) {
    table_[c] = before;
    return;
  }
  // Every dword of a tied pair must still match, since the instruction needs both operands in the
  // same registers.
  for (const Tie& t : ties) {
    for (int32_t k = 0; k < t.dwords; ++k) {
      if (table_[c][static_cast<size_t>(t.destination + k)] != table_[c][static_cast<size_t>(t.source + k)]) {
        table_[c] = before;
        return;
      }
    }
  }
  // Runs only after all checks have passed, so a dropped recolouring marks nothing. Registers are
  // only added here; those no longer needed stay marked.
  for (const int32_t r : table_[c]) {
    if (r >= 0) used_[c].Set(r & 0xFFFF);
  }
}

}  // namespace orv::sc
