// What the scheduler binds while groups form, with the register-assignment
// switch off: retiring issued nodes (pending uses, chained predecessors,
// register-group owners), fresh result registers, constant-cache windows,
// index-register slots and the LDS result queue; and the copy and channel
// split rewrites these use.
#include <algorithm>
#include <span>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

namespace {

// What a constant-cache writer asks of a window. Two reads can share a window only if their mode
// agrees and either bank and index both match or the banks alias.
struct ReadWindow {
  int32_t address;
  int32_t bank;
  int32_t mode;
  IRInst* index;
};

ReadWindow WindowRead(const IRInst* w) {
  IRInst* s1 = w->GetSourceInst(1);
  // Source 1 counts as an index only when it is an IrSetCFIndex. Once the writer is bound, source
  // 1 is the window's init instruction instead and the index is found on that.
  return {static_cast<int32_t>(GetOperandRegInfoWord(w, 0)), static_cast<int32_t>(w->OpWord(kWordWindowBank)),
          ResultKind(w) == 74 ? 2 : 1, s1 && s1->Opcode() == IrOp::IrSetCFIndex ? s1 : nullptr};
}

// Must be called again whenever a window that already has its init instruction changes, since the
// instruction carries its own copy of the bounds.
void WriteWindowWords(IRInst* init, const CacheWindow& w) {
  init->OpWord(kWordWindowBank) = static_cast<uint32_t>(w.bank);
  init->OpWord(kWordWindowStart) = static_cast<uint32_t>(w.start);
  init->OpWord(kWordWindowSize) = static_cast<uint32_t>(w.size);
  init->OpWord(kWordWindowMode) = static_cast<uint32_t>(w.mode);
}

}  // namespace

// ---- Retiring ----

void IRListScheduler::RetireNode(ListNode* n) {
  // Settles what an issued node owes its producers and its register group. The callers here mark
  // the node issued first, because the group bookkeeping below reads its issue cycle.
  IRInst* inst = n->inst;
  for (ListEdge* e : n->inEdges) {
    if (e->kind != EdgeKind::Data) continue;
    ListNode* p = e->from;
    IRInst* s1 = p->inst->GetSourceInst(1);
    // A live reader whose constant-cache writer is not yet bound to a window binds it now.
    // ConstantCacheFits is the trial for this step; at this point a missing window fails the
    // compilation instead of delaying the reader.
    if (SchedIsLive(inst) && WritesConstCacheReg(p->inst) && !(s1 && IsMemInitCK(s1)) && !p->outside)
      if (!LockConstantCache(p)) compiler->Fail(kFailIncomplete, static_cast<uint32_t>(p->index));
    bool drained = false;
    for (uint32_t c = 0; c < 4; ++c) {
      p->pendingUses[c] -= e->channels[c];
      // The test on the edge's own channels keeps a channel that already stood at zero from
      // counting as drained by this reader.
      drained = drained || (e->channels[c] && p->pendingUses[c] == 0);
    }
    // The value's last reader: it gets its register for its whole interval.
    if (drained && attempt.registerAssignment && HasPlainRegisterResult(p->inst) &&
        !SchedOpFlag(p->inst, 20, 0x1) && (p->inst->TestFlag(6) || !p->inst->TestFlag(5)))
      AssignResultRegister(p);
  }
  // A chained predecessor that was dropped hands over its own predecessor.
  for (int32_t steps = 0; inst->TestFlag(8) && steps < 4096; ++steps) {
    // With a chain A, B, C where B was dropped, C ends up chained to A. The loop stops at the
    // first live predecessor, and the step limit bounds it whatever the chain looks like.
    IRInst* pred = ChainedPredecessor(inst);
    if (!pred || SchedIsLive(pred)) break;
    IRInst* further = ChainedPredecessor(pred);
    // The chain link is the last source. Its position is saved first, and the source is cleared
    // before the operand is removed so that the use lists let go of it.
    const auto last = static_cast<uint32_t>(inst->sourceCount);
    inst->SetSource(last, nullptr, cfg->KeepsUseLists(), compiler);
    inst->RemoveOperand(last);
    inst->ClearFlag(8);
    if (further) inst->SetPredicate(further, cfg->KeepsUseLists(), compiler);
  }
  if (RegGroup* g = n->regGroup) {
    if (attempt.registerAssignment && g->reg >= 0 && HasPlainRegisterResult(inst)) {
      inst->ops[0].number = g->reg;
      inst->SetFlag(6);
      const auto k = static_cast<size_t>(g->reg);
      for (uint32_t c = 0; c < 4; ++c) {
        if (!ChannelByte(inst->writeChannels, c)) continue;
        // Owners are bounded by the size of their table and free times by regCount, so a register
        // past regCount still records its owner but gets no free time.
        if (k < regOwner[c].size()) regOwner[c][k] = n;
        if (g->reg >= regCount) continue;
        // This reads firstIssue before the present node is folded in below, so the test concerns
        // members retired earlier. With a first issue in cycle 0 the channel is marked as not
        // becoming free; otherwise it is free from the next cycle at the soonest, and a later time
        // already recorded stands.
        if (g->firstIssue == 0) regFreeSince[c][k] = INT_MAX;
        else regFreeSince[c][k] = std::max(regFreeSince[c][k], cycle + 1);
      }
    }
    g->firstIssue = std::min(g->firstIssue, n->issueCycle);
    ++g->issued;
  }
  if (HasPlainRegisterResult(inst) && !inst->TestFlag(5) && n->regGroup && inst->writeChannels) {
    RegGroup* g = n->regGroup;
    // Members issued in one cycle add up, while a later one starts the mask afresh. Example: a
    // member writing channel 0 leaves {0,1,1,1}; a second writing channel 1 in the same cycle
    // gives {0,0,1,1}, but in a later cycle it gives {1,0,1,1}.
    if (g->owner && g->owner->issueCycle == cycle) {
      for (uint32_t c = 0; c < 4; ++c)
        if (ChannelByte(inst->writeChannels, c)) g->writeMask[c] = 0;
    } else {
      for (uint32_t c = 0; c < 4; ++c) g->writeMask[c] = inst->GetWriteMaskByte(c) == kMaskKeep ? 1 : 0;
    }
    g->owner = n;
  }
}

// Gives every plain result of the current group its register number. Owners of registers that are
// already fixed are recorded in a first pass over the whole group, before any member is assigned,
// so the outcome does not depend on where the fixed members sit.
void IRListScheduler::AssignGroupRegisters() {
  const bool local = attempt.registerAssignment;
  if (local) {
    // The fixed registers of the group's members are theirs from now on.
    auto note = [&](SchedNode* s) {
      auto* n = static_cast<ListNode*>(s);
      if (!n || !HasPlainRegisterResult(n->inst) || !n->inst->TestFlag(6)) return;
      const int32_t r = n->inst->ops[0].number;
      // Fixed numbers outside the scheduler's register range have no owner entry and are passed
      // over.
      if (r < 0 || r >= regSize || static_cast<size_t>(r) >= regOwner[0].size()) return;
      for (uint32_t c = 0; c < 4; ++c)
        if (ChannelByte(n->inst->writeChannels, c)) regOwner[c][static_cast<size_t>(r)] = n;
    };
    for (SchedNode* s : group.bucket.slots) note(s);
    for (ListNode* n : group.extras) note(n);
  }
  auto assign = [&](SchedNode* s) {
    auto* n = static_cast<ListNode*>(s);
    if (!n) return;
    IRInst* inst = n->inst;
    if (!HasPlainRegisterResult(inst) || inst->TestFlag(6)) {
      // A member whose register is already fixed passes it to its register group if the group has
      // none yet, so that the members still to come can follow it.
      if (n->regGroup && n->regGroup->reg < 0 && HasPlainRegisterResult(inst)) n->regGroup->reg = inst->ops[0].number;
      return;
    }
    if (local && !inst->TestFlag(5)) {
      AssignGroupMemberRegister(n);
      return;
    }
    // Values that leave the block take a fresh number; the global allocator
    // assigns their registers.
    inst->ops[0].number = FreshRegister();
  };
  for (SchedNode* s : group.bucket.slots) assign(s);
  for (ListNode* n : group.extras) assign(n);
}

// ---- Constant-cache windows ----

bool IRListScheduler::ConstantCacheFits(ListNode* n) {
  // Dry run of the locks that retiring n would make. cacheWindows is not touched: windows are
  // claimed in the snapshots only, and they carry over from one in-edge to the next, so all the
  // writers feeding n must fit together.
  if (!resources->IsVliwModel()) return true;
  auto* model = static_cast<TovanSchedModel*>(resources);
  // At most kMaxWindows windows (Run): the snapshots go to the object's
  // scratch arrays (never cleared: written whole before they are read),
  // made when the first constant-cache writer shows up (the loop asks often).
  const size_t count = cacheWindows.size();
  ConstantSet* sets = fitSets;
  const std::span<CacheWindow> trial(fitTrial, count);
  bool snapshot = false;
  for (ListEdge* e : n->inEdges) {
    if (e->kind != EdgeKind::Data || e->from->outside) continue;
    IRInst* p = e->from->inst;
    if (!WritesConstCacheReg(p)) continue;
    IRInst* s1 = p->GetSourceInst(1);
    if (s1 && IsMemInitCK(s1)) continue;
    // Inside a running clause, an indexed read is refused when its writer became ready only after
    // the window start the thread model reports.
    if (s1 && s1->Opcode() == IrOp::IrSetCFIndex && !resources->StartsClause() &&
        threads->GetWindowStart() < e->from->readyCycle)
      return false;
    if (!snapshot) {
      snapshot = true;
      for (size_t s = 0; s < count; ++s) {
        const CacheWindow& w = cacheWindows[s];
        sets[s] = w.node ? ConstantSet{w.bank, w.start, w.size, w.mode, w.indexSource} : ConstantSet{};
        trial[s] = w;
      }
    }
    // The model's own allocation has to succeed as well as the search below. It works on the
    // running copy, so sets taken for an earlier writer of n stay taken for this one.
    if (!model->AllocateConstantSet(p, static_cast<int32_t>(count), sets)) return false;
    // The window the lock will choose must exist too.
    const ReadWindow r = WindowRead(p);
    bool found = false;
    for (CacheWindow& w : trial) {
      // Free slots are told here by a negative bank and not by a missing node, because a slot
      // claimed during this trial has no node either.
      if (w.bank < 0 || w.mode != r.mode) continue;
      if (!((w.bank == r.bank && w.indexSource == r.index) || resources->BanksAlias(w.bank, r.bank))) continue;
      if (r.address >= w.start && r.address < w.start + w.size) found = true;
      else if (w.mode == 1 && w.size == 16 && compiler->chip->GetConstantF() == 32 &&
               ((r.address >= w.start && r.address < w.start + 32) ||
                (r.address >= w.start - 16 && r.address < w.start + 16)))
        found = true;
      if (found) break;
    }
    if (!found) {
      const bool lowFirst = IsOn(Option::ClampConstRegs0To7);
      size_t slot = trial.size();
      // With the clamp option on, slot 0 is kept for addresses below 8 and those addresses may use
      // no other slot. LockConstantCache applies the same rule, and the two must stay in step or a
      // trial could promise a slot the lock refuses.
      if (lowFirst && r.address < 8) {
        if (!trial.empty() && trial[0].bank < 0) slot = 0;
      } else {
        for (size_t s = lowFirst ? 1 : 0; s < trial.size(); ++s)
          if (trial[s].bank < 0) {
            slot = s;
            break;
          }
      }
      if (slot >= trial.size()) return false;
      trial[slot].bank = r.bank;
      trial[slot].mode = r.mode;
      // A new window starts at the multiple of 16 at or below the address: 37 gives 32, covering
      // 32 to 47.
      trial[slot].start = (r.address / 16) * 16;
      trial[slot].size = 16;
      trial[slot].indexSource = r.index;
    }
  }
  return true;
}

// Binds writer w to a window, reusing, growing or opening one, and issues w in the current cycle.
// When no slot is free it answers false before anything has been changed, so the caller may try
// again later.
bool IRListScheduler::LockConstantCache(ListNode* w) {
  IRInst* inst = w->inst;
  const ReadWindow r = WindowRead(inst);
  CacheWindow* use = nullptr;
  for (CacheWindow& win : cacheWindows) {
    if (!win.node || win.mode != r.mode) continue;
    if (!((win.bank == r.bank && win.indexSource == r.index) || resources->BanksAlias(win.bank, r.bank))) continue;
    if (r.address >= win.start && r.address < win.start + win.size) {
      use = &win;
    } else if (win.mode == 1 && win.size == 16 && compiler->chip->GetConstantF() == 32) {
      if (r.address >= win.start && r.address < win.start + 32) {
        win.size = 32;
        use = &win;
      } else if (r.address >= win.start - 16 && r.address < win.start + 16) {
        // Growing down moves the start and doubles the size, so writers bound earlier stay
        // covered: a window at 32 that takes a read at 20 becomes 16 to 47.
        win.start -= 16;
        win.size = 32;
        use = &win;
      }
      // The init instruction already exists and still holds the old bounds, so it is rewritten
      // after either kind of growth.
      if (use) WriteWindowWords(win.node->inst, win);
    }
    if (use) break;
  }
  if (!use) {
    // No free slot is a failed fit: the caller keeps the reader waiting.
    const bool lowFirst = IsOn(Option::ClampConstRegs0To7);
    size_t slot = cacheWindows.size();
    if (lowFirst && r.address < 8) {
      if (!cacheWindows.empty() && !cacheWindows[0].node) slot = 0;
    } else {
      for (size_t s = lowFirst ? 1 : 0; s < cacheWindows.size(); ++s)
        if (!cacheWindows[s].node) {
          slot = s;
          break;
        }
    }
    if (slot >= cacheWindows.size()) return false;
    IRInst* init = NewIRInst(IrOp::IrMemInit, compiler);
    init->resultCount = 1;
    // The result number is the slot itself, which is how a bound writer names its window.
    init->ops[0].number = static_cast<int32_t>(slot);
    init->ops[0].kind = 75;
    init->ops[0].swizzle = kWriteAll;
    init->writeChannels = 0x01010101u;
    if (r.index) {
      // The index goes on the init instruction because the writer's own source 1 is about to be
      // replaced. ReleaseConstantCache fetches it back from here.
      init->sourceCount = 1;
      init->SetSource(1, r.index, cfg->KeepsUseLists(), compiler);
    }
    CacheWindow& win = cacheWindows[slot];
    // The opening cycle is recorded so that ExpireClauseResources can tell windows of an earlier
    // cycle from those opened in the present one. The node is filled in below, once it exists.
    win = CacheWindow{nullptr, r.bank, (r.address / 16) * 16, 16, r.mode, r.index, cycle};
    WriteWindowWords(init, win);
    ListNode* node = NewNode(init, w, cycle);
    resources->CountOut(node);
    MarkIssued(node, cycle);
    node->cycle = cycle;
    win.node = node;
    PlaceInGroup(node);
    ++issuedCount;
    use = &win;
  }
  if (w->list == ListId::CacheWriters) cacheWriters.Remove(w);
  const auto bank = static_cast<size_t>(r.bank);
  // bufferUses counts the writers of a bank still waiting for a window, and this one no longer
  // waits. FillHoles reads these counts to see how many banks are in demand.
  if (bank < bufferUses.size() && bufferUses[bank] > 0) --bufferUses[bank];
  if (inst->sourceCount < 1) inst->sourceCount = 1;
  inst->SetSource(1, use->node->inst, cfg->KeepsUseLists(), compiler);
  // The window's node heads a list of all writers bound to it, newest first. ReleaseConstantCache
  // walks that list to find those with readers still to serve.
  w->linkNext = use->node->linkNext;
  use->node->linkNext = w;
  MarkIssued(w, cycle);
  w->readyCycle = cycle;
  w->cycle = cycle;
  PlaceInGroup(w);
  return true;
}

// The readers of `from` that have not issued yet read `to` instead: their
// data edges, pending channel uses and sources move over, and each reader
// waits for the new node.
std::vector<ListNode*> IRListScheduler::MoveUnissuedReaders(ListNode* from, ListNode* to) {
  // Only data edges to readers that have not issued move; an issued reader has already taken its
  // value from the old node.
  const auto movable = [](const ListEdge* e) { return e->kind == EdgeKind::Data && e->to->issueCycle < 0; };
  std::vector<ListEdge*> moved;
  for (ListEdge* e : from->outEdges)
    if (movable(e)) moved.push_back(e);
  // One pass: a writer read by a long chain has thousands of edges.
  from->outEdges.EraseIf(movable);
  std::vector<ListNode*> readers;
  std::vector<SourceSlot> sources;
  for (ListEdge* e : moved) {
    e->from = to;
    to->outEdges.push_back(e, edgeSlots);
    NoteLate(e);
    // Operand 0 marks an edge that only keeps a count, such as those ReadIndexSlot adds for
    // consumers, so there is no source to redirect.
    if (e->operand > 0) sources.push_back({e->to->inst, static_cast<uint32_t>(e->operand)});
    for (uint32_t ch = 0; ch < 4; ++ch) {
      from->pendingUses[ch] -= e->channels[ch];
      to->pendingUses[ch] += e->channels[ch];
    }
    // The old node is expected to have issued, so its edges no longer hold the readers back, while
    // the new node does. A reader that was waiting for nothing sat in a ready queue and must leave
    // it.
    if (e->to->pendingPreds++ == 0) Unqueue(e->to);
    readers.push_back(e->to);
  }
  RetargetSources(sources.data(), sources.size(), to->inst, cfg->KeepsUseLists(), compiler);
  // A reader appears once for each edge moved, so one that reads the value through two operands is
  // listed twice.
  return readers;
}

// Closes a window. Writers bound to it that still have pending uses are cloned, and the clones
// take over the unissued readers and queue up for a window of their own; the original writers keep
// serving the readers that have issued. The slot is reset first, so it is free even if it had no
// node.
void IRListScheduler::ReleaseConstantCache(int32_t slot) {
  CacheWindow& win = cacheWindows[static_cast<size_t>(slot)];
  ListNode* head = win.node;
  win = CacheWindow{};
  if (!head) return;
  for (ListNode* w = head->linkNext; w; w = w->linkNext) {
    if (w->pendingUses[0] + w->pendingUses[1] + w->pendingUses[2] + w->pendingUses[3] == 0) continue;
    IRInst* clone = CloneDetached(*w->inst, compiler, false);
    // The clone takes its own id as result number, so that it does not write the same register as
    // the original, which stays in the program.
    clone->ops[0].number = clone->id;
    // Puts the index, or nothing, back where the init instruction was, so the clone looks like an
    // unbound writer again to WindowRead and to the locking tests.
    IRInst* index = head->inst->sourceCount > 0 ? head->inst->GetSourceInst(1) : nullptr;
    clone->SetSource(1, index, false, compiler);
    ListNode* c = NewNode(clone, w, cycle);
    MoveUnissuedReaders(w, c);
    // The clone's sources were set with use tracking off, and are entered in the use lists
    // together here, once they are final.
    clone->AddToSourceUseLists(compiler);
    QueueReadyNode(c);
  }
}

// ---- Holes ----

namespace {

// Where a moved copy goes in its hole's group.
enum class HoleCase { None, Cover, Trans, Swap };

// Picks how a copy of `count` channels, flagged in d, fits a hole; slot 4 is the trans slot. With
// channels 0 to 2 and trans free, a copy of channel 3 alone goes to trans. A copy of channels 2
// and 3 needs Swap: the single vector member moves to trans, which frees all four channels.
HoleCase FitHole(const SchedHole& h, const uint8_t d[4], int32_t count) {
  bool cover = true;
  int32_t freeChannels = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    if (d[c] && !h.freeSlot[c]) cover = false;
    freeChannels += h.freeSlot[c] ? 1 : 0;
  }
  if (cover) return HoleCase::Cover;
  if (h.freeSlot[4] && count == 1) return HoleCase::Trans;
  if (h.allMayUseTrans && h.freeSlot[4] && freeChannels == 3) return HoleCase::Swap;
  return HoleCase::None;
}

// The member of the group ending at `last` that the copy goes in front of:
// the last live one without flag bits 15 and 16, inside the group only.
IRInst* InsertionPoint(Block* b, IRInst* last) {
  for (IRInst* x = last; x && x != b->entryMarker; x = static_cast<IRInst*>(x->previous)) {
    // An instruction without flag 2 is the last of its group. Meeting one before `last` means the
    // walk has reached the previous group and must stop.
    if (x != last && !x->TestFlag(2)) break;
    if (x->TestFlag(0) && !x->TestFlag(15) && !x->TestFlag(16)) return x;
  }
  return nullptr;
}

}  // namespace

// When the windows cannot serve the constant reads still to come, reads of
// writers with pending uses move into free slots of earlier groups of the
// clause, through the windows the clause had open; the windows are given up
// so that the readers still waiting reopen them.
void IRListScheduler::FillHoles(int32_t limit) {
  // The open windows and their nodes are saved first, because releasing them clears the slots, and
  // the moves below still place reads through them.
  std::vector<ConstantSet> sets(cacheWindows.size());
  std::vector<ListNode*> windowNodes(cacheWindows.size(), nullptr);
  for (size_t s = 0; s < cacheWindows.size(); ++s) {
    const CacheWindow& w = cacheWindows[s];
    if (!w.node) continue;
    sets[s] = ConstantSet{w.bank, w.start, w.size, w.mode, w.indexSource};
    windowNodes[s] = w.node;
  }
  for (size_t s = 0; s < cacheWindows.size(); ++s)
    if (cacheWindows[s].node) ReleaseConstantCache(static_cast<int32_t>(s));
  int32_t buffers = 0;
  for (int32_t u : bufferUses) buffers += u > 0 ? 1 : 0;
  const auto slots = static_cast<int32_t>(cacheWindows.size());
  if (slots >= buffers || !resources->IsVliwModel()) return;
  auto* model = static_cast<TovanSchedModel*>(resources);
  // Only the shortfall is worth moving: with 4 banks in demand, 2 slots and a limit of 5, the
  // target is min(5, 2) = 2 moves.
  const int32_t target = std::min(limit, buffers - slots);
  int32_t moved = 0;
  for (ListNode* w = cacheWriters.head; w && moved < target;) {
    // The successor is fetched up front because w may be taken off the list below.
    ListNode* next = w->next;
    uint8_t d[4];
    int32_t count = 0;
    for (uint32_t c = 0; c < 4; ++c) count += (d[c] = w->pendingUses[c] > 0 ? 1 : 0);
    if (count == 0) {
      // Nobody reads it any more: it leaves the program.
      if (!w->inst->TestFlag(5)) {
        cacheWriters.Remove(w);
        const auto b = static_cast<size_t>(w->inst->OpWord(kWordWindowBank));
        if (b < bufferUses.size() && bufferUses[b] > 0) --bufferUses[b];
        w->inst->ClearFlag(0);
        w->inst->DetachSources(compiler);
      }
      w = next;
      continue;
    }
    const ReadWindow r = WindowRead(w->inst);
    const auto bank = static_cast<size_t>(r.bank);
    // A copy per writer: a failed attempt must not leave its allocation behind. The copy becomes
    // the running state only once both a hole and a window have been found.
    std::vector<ConstantSet> trial = sets;
    // A bank qualifies only while it has fewer than two waiting writers, since then this one move
    // takes the bank out of demand.
    bool fits = resources->CanGrowClause(count) && (bank >= bufferUses.size() || bufferUses[bank] < 2) &&
                model->AllocateConstantSet(w->inst, static_cast<int32_t>(trial.size()), trial.data());
    size_t hole = holes.size();
    HoleCase kind = HoleCase::None;
    IRInst* at = nullptr;
    for (size_t h = 0; fits && h < holes.size(); ++h) {
      kind = FitHole(holes[h].hole, d, count);
      if (kind == HoleCase::None) continue;
      at = holes[h].last;
      // With the trans slot occupied, or about to be taken in a swap, the copy has to go in front
      // of an existing member; otherwise it is appended after the group's last instruction. A hole
      // without a suitable member is passed over.
      if ((kind == HoleCase::Cover && !holes[h].hole.freeSlot[4]) || kind == HoleCase::Swap) {
        at = InsertionPoint(block, holes[h].last);
        if (!at) continue;
      }
      hole = h;
      break;
    }
    // The window of the snapshot that serves the read.
    size_t k = trial.size();
    for (size_t s = 0; s < trial.size() && hole < holes.size(); ++s)
      if (trial[s].bank >= 0 && trial[s].mode == r.mode && r.address >= trial[s].start &&
          r.address < trial[s].start + trial[s].size) {
        k = s;
        break;
      }
    if (hole >= holes.size() || k >= trial.size()) {
      w = next;
      continue;
    }
    sets = trial;
    // Copied out before the erase, as the rest of the move still needs it. Erasing the record
    // means a hole is filled once at most.
    const HoleRecord record = holes[hole];
    holes.erase(holes.begin() + static_cast<std::ptrdiff_t>(hole));
    ListNode* m = SplitChannels(w, d, -1);
    IRInst* copy = m->inst;
    copy->SetFlag(0);
    copy->block = block;
    if (kind == HoleCase::Trans || (kind == HoleCase::Cover && record.hole.freeSlot[4])) {
      // Appending makes the copy the end of the group, so the old last member gains flag 2 and the
      // copy must not have it.
      record.last->SetFlag(2);
      copy->DListNode::InsertAfter(record.last);
      copy->ClearFlag(2);
      if (kind == HoleCase::Trans) copy->SetFlag(11);
    } else {
      copy->DListNode::InsertBefore(at);
      // Here a member always follows the copy, so the copy carries flag 2.
      copy->SetFlag(2);
      if (kind == HoleCase::Swap) {
        // The member moves to the trans slot: a vector previous result it
        // was given becomes the trans one.
        at->SetFlag(11);
        HwLimits* chip = compiler->chip;
        const int32_t t = chip->GetReservedRegsC(compiler);
        const int32_t pv = gprCount + chip->GetReservedRegsB(compiler) + chip->GetReservedRegsA(compiler) + t - 2;
        if (t == 2 && HasPlainRegisterResult(at) && at->TestFlag(6) && at->ops[0].number == pv)
          at->ops[0].number = pv + 1;
      }
    }
    // The writer reads the snapshot's window, defined ahead of the copy.
    CacheWindow win{nullptr, trial[k].bank, trial[k].start, trial[k].size, trial[k].mode, trial[k].indexSource,
                    record.cycle};
    IRInst* init = windowNodes[k] ? windowNodes[k]->inst : nullptr;
    if (!init) {
      // Built as in LockConstantCache, but linked into the block by hand with its flags and cycle,
      // because the group it joins is already laid out.
      init = NewIRInst(IrOp::IrMemInit, compiler);
      init->resultCount = 1;
      init->ops[0].number = static_cast<int32_t>(k);
      init->ops[0].kind = 75;
      init->ops[0].swizzle = kWriteAll;
      init->writeChannels = 0x01010101u;
      if (r.index) {
        init->sourceCount = 1;
        init->SetSource(1, r.index, cfg->KeepsUseLists(), compiler);
      }
      ListNode* node = NewNode(init, w, record.cycle);
      resources->CountOut(node);
      MarkIssued(node, record.cycle);
      node->cycle = record.cycle;
      windowNodes[k] = node;
      init->SetFlag(0);
      init->block = block;
      init->SetFlag(2);
      init->DListNode::InsertBefore(copy);
    } else if (windowNodes[k]->issueCycle > record.cycle) {
      // The clause's window is opened ahead of its earliest reader.
      // It may end its group: the group then ends one earlier.
      auto* before = static_cast<IRInst*>(init->previous);
      if (!init->TestFlag(2) && before && before != block->entryMarker) before->ClearFlag(2);
      init->DListNode::Unlink();
      init->SetFlag(2);
      init->DListNode::InsertBefore(copy);
    }
    // Written in all cases, since the allocation above may have changed the bounds the existing
    // init instruction holds.
    WriteWindowWords(init, win);
    cacheWriters.Remove(w);
    if (bank < bufferUses.size() && bufferUses[bank] > 0) --bufferUses[bank];
    IRInst* writer = w->inst;
    if (writer->sourceCount < 1) writer->sourceCount = 1;
    // Binding the writer must come before the copy retires: RetireNode would otherwise see an
    // unbound constant-cache writer behind the copy and try to lock it a window in the present
    // cycle.
    writer->SetSource(1, init, cfg->KeepsUseLists(), compiler);
    writer->SetFlag(0);
    writer->SetFlag(2);
    writer->block = block;
    // The init instruction was put before the copy, or stands earlier, so inserting the writer
    // directly before the copy gives the order init, writer, copy.
    writer->DListNode::InsertBefore(copy);
    MarkIssued(m, record.cycle);
    m->readyCycle = m->cycle = record.cycle;
    resources->GrowClause(count);
    resources->CountOut(m);
    // Takes the copy's reads off the writer's pending uses; the call after it then lets the
    // waiting readers become ready.
    RetireNode(m);
    ReleaseSuccessors(m);
    // The copy's readers now sit in later groups, so it is treated like a value that leaves the
    // block: flag 5 and a fresh number keep it out of the local register assignment.
    copy->SetFlag(5);
    copy->ops[0].number = FreshRegister();
    ++issuedCount;
    ++moved;
    w = next;
  }
}

// ---- Index registers ----

namespace {

// Address-register loads write register slot / 4 of this kind, channel
// slot mod 4.
constexpr uint32_t kRegKindIndexLoad = 35;
// When the chip has this flag, an index load that has issued is not widened to feed a second slot,
// and each slot gets a load of its own.
constexpr uint32_t kChipFlagNoLoadSharing = 1u << 9;

// Modes are packed one byte each from the low end: in 0x0100, mode 0 is 0 and mode 1 is 1.
uint8_t ModeByte(const IRInst* inst, uint32_t i) {
  return static_cast<uint8_t>(inst->OpWord(kWordIndexLoadModes) >> (8 * i));
}

// The load of a slot reads `value` through the same kind of load.
bool LoadMatches(const IRInst* load, const IRInst* value, uint32_t opcode, uint8_t rounding) {
  // The source channel is not compared here. A caller reusing a load as it stands must check that
  // separately, while one adding a channel chooses it itself.
  return load->GetSourceInst(1) == value && load->Opcode() == opcode &&
         static_cast<uint8_t>(load->OpWord(kWordMovaRounding)) == rounding;
}

}  // namespace

// Readers that have not issued hold a negative cycle and do not raise the result, so the answer is
// final only when the channel has no pending uses.
int32_t IRListScheduler::LatestUse(const ListNode* n, uint32_t channel) const {
  int32_t latest = n->issueCycle;
  for (const ListEdge* e : n->outEdges)
    if (e->kind == EdgeKind::Data && e->channels[channel & 3]) latest = std::max(latest, e->to->issueCycle);
  return latest;
}

// N's source 1 becomes the slot's load; N's consumers wait on N already, the
// extra edges only keep the load's channel counted as in use.
void IRListScheduler::ReadIndexSlot(ListNode* n, int32_t slot) {
  ListNode* load = indexSlots[slot];
  const auto ch = static_cast<uint32_t>(slot) & 3;
  IRInst* inst = n->inst;
  inst->SetSource(1, load->inst, cfg->KeepsUseLists(), compiler);
  inst->ops[1].number = load->inst->ops[0].number;
  inst->ops[1].kind = kRegKindIndexLoad;
  // All four selectors name the slot's channel, so slot 2 gives 0x02020202. PickIndexLoad and
  // ExpireIndexSlot rely on this to tell which slot a reader belongs to.
  inst->SetOperandSwizzle(1, ch * 0x01010101u);
  n->linkNext = load->linkNext;
  load->linkNext = n;
  uint8_t one[4] = {};
  one[ch] = 1;
  ListEdge* own = AddDataEdge(load, n, 1, 0, one, false);
  own->latency = 0;
  // The edge is added with counting off, so its use is counted by hand, here and for each consumer
  // edge below.
  ++load->pendingUses[ch];
  const bool cfIndexFirst = compiler->chip->IsKnownOpcodeKind(322, compiler);
  const std::vector<ListEdge*> out(n->outEdges.begin(), n->outEdges.end());
  for (ListEdge* e : out) {
    if (e->kind != EdgeKind::Data || e->to->issueCycle >= 0) continue;
    ListEdge* f = AddDataEdge(load, e->to, 0, 0, one, false);
    f->latency = e->latency;
    ++load->pendingUses[ch];
    if (cfIndexFirst && e->to->inst->Opcode() == IrOp::IrSetCFIndex) indexTarget = e->to;
  }
}

// Points n at an index register holding its source value. It tries, in order, a slot that already
// holds the value, then a free or drained slot fed by widening an existing load, then a new load
// issued at once. Mode 1 stops after the first. False means that n has not been changed.
bool IRListScheduler::AssignIndexRegister(ListNode* n, int32_t mode) {
  IRInst* inst = n->inst;
  if (inst->sourceCount < 1) return false;
  const uint8_t rounding = ModeByte(inst, 0);
  pendingIndexLoad = resources->MakeMovaInst(pendingIndexLoad, rounding != 0, ModeByte(inst, 1) != 0,
                                             ResultKind(inst) == 62);
  if (!pendingIndexLoad) return false;
  const uint32_t opcode = pendingIndexLoad->Opcode();
  const int32_t first = WriteMaskFirstChannel(inst->GetWriteMask());
  if (first < 0 || first > 3) return false;
  // The source channel is taken from the first channel n writes. A selector above 3 names no
  // register channel and cannot be loaded.
  const uint8_t c = inst->GetOperandSwizzleByte(1, static_cast<uint32_t>(first));
  if (c > 3) return false;
  IRInst* value = inst->GetSourceInst(1);
  const int32_t count = std::clamp(indexSlotCount, 0, 4);

  for (int32_t s = 0; s < count; ++s) {
    ListNode* load = indexSlots[s];
    if (!load || !LoadMatches(load->inst, value, opcode, rounding)) continue;
    // Besides the value and the kind of load, the source channel feeding this slot must be the one
    // n reads.
    if (load->inst->GetOperandSwizzleByte(1, static_cast<uint32_t>(s) & 3) != c) continue;
    ReadIndexSlot(n, s);
    return true;
  }
  if (mode == 1) return false;

  int32_t chosen = -1;
  for (int32_t s = 0; s < count && chosen < 0; ++s)
    if (!indexSlots[s]) chosen = s;
  if (chosen < 0) {
    for (int32_t s = 0; s < count; ++s) {
      ListNode* load = indexSlots[s];
      // Every slot is occupied by now. Only one whose own channel has no pending uses may be
      // overwritten, and among those the load issued longest ago is taken.
      if (load->pendingUses[s & 3] != 0) continue;
      if (chosen < 0 || load->issueCycle < indexSlots[chosen]->issueCycle) chosen = s;
    }
  }
  if (chosen < 0) return false;
  const auto ch = static_cast<uint32_t>(chosen) & 3;

  if (!(compiler->chip->flagWord & kChipFlagNoLoadSharing)) {
    for (int32_t o = 0; o < count; ++o) {
      ListNode* other = indexSlots[o];
      if (o == chosen || o / 4 != chosen / 4 || !other || !LoadMatches(other->inst, value, opcode, rounding)) continue;
      // Widening makes the other load write this channel in the cycle it issued, so the old
      // value's last use must lie strictly before that. If that load issued in cycle 8, a last use
      // in cycle 7 is fine and one in cycle 8 is not.
      if (indexSlots[chosen] && LatestUse(indexSlots[chosen], ch) >= other->issueCycle) continue;
      IRInst* load = other->inst;
      load->SetOperandSwizzleByte(0, ch, kMaskWrite);
      load->SetOperandSwizzleByte(1, ch, c);
      load->writeChannels |= 1u << (8 * ch);
      // Two slots now share one node. Their pending uses stay apart because each slot counts on
      // its own channel.
      indexSlots[chosen] = other;
      ReadIndexSlot(n, chosen);
      return true;
    }
  }

  IRInst* load = pendingIndexLoad;
  load->resultCount = 1;
  load->ops[0].number = chosen / 4;
  load->ops[0].kind = kRegKindIndexLoad;
  // Clears the mask byte of the written channel only: slot 2 gives 0x01000101, with 0x00010000 as
  // the written channels.
  load->ops[0].swizzle = 0x01010101u & ~(0xffu << (8 * ch));
  load->writeChannels = 1u << (8 * ch);
  load->sourceCount = 1;
  load->SetSource(1, value, cfg->KeepsUseLists(), compiler);
  load->ops[1].number = inst->ops[1].number;
  load->ops[1].kind = inst->ops[1].kind;
  load->SetOperandSwizzle(1, c * 0x01010101u);
  load->SetFlag(6);
  if (!resources->CanPlace(load)) {
    // The unplaced load is kept in pendingIndexLoad for the next call, so it must let go of its
    // source and leave no stray use of the value.
    load->SetSource(1, nullptr, cfg->KeepsUseLists(), compiler);
    return false;
  }
  ListNode* node = NewNode(load, n, cycle);
  AddSourceEdge(node, 1);
  indexSlots[chosen] = node;
  // The instruction now belongs to a node and will be emitted; clearing the pointer makes the next
  // call ask for another one.
  pendingIndexLoad = nullptr;
  IssueNode(node);
  ReadIndexSlot(n, chosen);
  return true;
}

// Every reader still owing values to a slot's load hands its pending
// channels to a copy that reads the index register; then the front of the
// ALU list goes if it fits.
ListNode* IRListScheduler::PickIndexLoad() {
  const int32_t count = std::clamp(indexSlotCount, 0, 4);
  for (int32_t s = 0; s < count; ++s) {
    ListNode* load = indexSlots[s];
    if (!load) continue;
    std::vector<ListNode*> readers;
    for (ListNode* r = load->linkNext; r; r = r->linkNext) readers.push_back(r);
    for (ListNode* r : readers) {
      if (r->inst->GetSourceInst(1) != load->inst) continue;
      // A load shared by two slots has a single reader list, so the replicated selector sorts out
      // the readers of this slot. Without the test they would be split on behalf of the wrong
      // slot.
      if (ReplicatedSelector(r->inst->GetOperandSwizzle(1)) != (s & 3)) continue;
      uint8_t ch[4];
      bool any = false;
      // The copy carries just the channels that still have readers waiting; a reader with none
      // left needs no copy.
      for (uint32_t k = 0; k < 4; ++k) any |= (ch[k] = r->pendingUses[k] > 0 ? 1 : 0) != 0;
      if (!any) continue;
      ListNode* copy = SplitChannels(r, ch, s);
      if (copy->pendingPreds == 0) OnNodeReady(copy);
    }
  }
  ListNode* front = readyAlu.head;
  if (!front || !resources->CanPlace(front->inst)) return nullptr;
  readyAlu.Remove(front);
  return front;
}

// Drops what belongs to cycles before the present one. Loads issued and windows opened in the
// current cycle survive, while the recorded holes go in any case.
void IRListScheduler::ExpireClauseResources() {
  for (int32_t s = 0; s < 4; ++s) {
    ListNode* load = indexSlots[s];
    if (!load || load->issueCycle >= cycle) continue;
    indexSlots[s] = nullptr;
    ExpireIndexSlot(load, static_cast<uint32_t>(s) & 3);
  }
  for (size_t s = 0; s < cacheWindows.size(); ++s)
    if (cacheWindows[s].node && cacheWindows[s].openedCycle < cycle) ReleaseConstantCache(static_cast<int32_t>(s));
  holes.clear();
}

// The index register does not survive into the new clause: each reader
// whose values are still owed is redone from the load's own source, so that
// it takes a fresh load when it issues again.
void IRListScheduler::ExpireIndexSlot(ListNode* load, uint32_t ch) {
  if (load->pendingUses[ch] <= 0) return;
  std::vector<ListNode*> readers;
  for (ListNode* r = load->linkNext; r; r = r->linkNext) readers.push_back(r);
  for (ListNode* r : readers) {
    if (r->inst->GetSourceInst(1) != load->inst || ReplicatedSelector(r->inst->GetOperandSwizzle(1)) != int32_t(ch))
      continue;
    if (r->pendingUses[0] + r->pendingUses[1] + r->pendingUses[2] + r->pendingUses[3] == 0) continue;
    IRInst* clone = CloneDetached(*r->inst, compiler, false);
    clone->ops[0].number = clone->id;
    IRInst* loaded = load->inst;
    // Undoes ReadIndexSlot on the clone: it reads the value that was loaded, from the channel the
    // load took for this slot. If channel 2 was loaded from source channel 1, the selectors become
    // 0x01010101.
    clone->SetSource(1, loaded->GetSourceInst(1), false, compiler);
    clone->ops[1].number = loaded->ops[1].number;
    clone->ops[1].kind = loaded->ops[1].kind;
    clone->SetOperandSwizzle(1, loaded->GetOperandSwizzleByte(1, ch) * 0x01010101u);
    ListNode* c = NewNode(clone, r, cycle);
    for (ListNode* consumer : MoveUnissuedReaders(r, c)) {
      // Each consumer also holds the counting edge that ReadIndexSlot added from the load. These
      // are gathered first because removing an edge changes the list being walked, and their
      // counts come off the load by hand.
      std::vector<ListEdge*> fromLoad;
      for (ListEdge* f : consumer->inEdges)
        if (f->from == load) fromLoad.push_back(f);
      for (ListEdge* f : fromLoad) {
        for (uint32_t k = 0; k < 4; ++k) load->pendingUses[k] -= f->channels[k];
        RemoveEdge(f);
      }
    }
    clone->AddToSourceUseLists(compiler);
    // The clone depends directly on the producer of the value again, since it no longer goes
    // through the load.
    AddSourceEdge(c, 1);
    QueueReadyNode(c);
  }
}

// ---- The LDS queue ----

bool IRListScheduler::TryPairLdsRead(ListNode* n) {
  // Merges read n into the latest read when both fall in the current cycle and the target can pair
  // them. The pair delivers n's value in channel 1 of the earlier read, so n's consumers are
  // redirected there and n is retired without being emitted.
  if (ldsReads.empty()) return false;
  ListNode* prev = ldsReads.back();
  if (prev->inst->Opcode() != IrOp::IrLDSRead || prev->issueCycle != cycle) return false;
  if (!resources->TryPairLdsReads(prev, n)) return false;
  // The earlier read took another opcode.
  NoteResult(prev);
  Unqueue(n);
  MarkIssued(n, cycle);
  n->readyCycle = cycle;
  n->cycle = cycle;
  resources->CountOut(n);
  // The earlier read now does both: this one leaves the program.
  n->inst->ClearFlag(0);
  n->inst->DetachSources(compiler);
  RetireNode(n);
  ReleaseSuccessors(n);
  // Works on a copy of the edge list, as each edge is taken out of it inside the loop.
  const std::vector<ListEdge*> out(n->outEdges.begin(), n->outEdges.end());
  for (ListEdge* e : out) {
    auto& v = n->outEdges;
    v.erase(std::find(v.begin(), v.end(), e));
    e->from = prev;
    prev->outEdges.push_back(e, edgeSlots);
    NoteLate(e);
    IRInst* consumer = e->to->inst;
    if (e->operand > 0) {
      consumer->SetSource(static_cast<uint32_t>(e->operand), prev->inst, cfg->KeepsUseLists(), compiler);
      for (uint32_t c = 0; c < 4; ++c) {
        const uint8_t sel = consumer->GetOperandSwizzleByte(static_cast<uint32_t>(e->operand), c);
        // Selector 4 is left alone and every other one becomes 1: {0,4,0,0} turns into {1,4,1,1}.
        if (sel != 4) consumer->SetOperandSwizzleByte(static_cast<uint32_t>(e->operand), c, 1);
      }
    }
    if (e->kind == EdgeKind::Data) {
      prev->pendingUses[1] += 1;
      n->pendingUses[0] = std::max(0, n->pendingUses[0] - 1);
      // The edge must record exactly the one use of channel 1 just added, as RetireNode subtracts
      // the edge's channels when the consumer issues.
      for (uint8_t& c : e->channels) c = 0;
      e->channels[1] = 1;
    }
  }
  ++issuedCount;
  return true;
}

// The queue does not survive into a new ALU clause: at its start every
// pending read's ready pops issue at once, no sooner than five cycles after
// their read, pops of one read sharing a group where their channels allow.
void IRListScheduler::DrainLdsQueue() {
  constexpr int32_t kPopDelay = 5;
  while (!ldsReads.empty()) {
    ListNode* r = ldsReads.front();
    // Reads leave in the order they were pushed, matching a queue that gives its values back first
    // in, first out.
    ldsReads.erase(ldsReads.begin());
    if (SchedOpFlag(r->inst, 21, 0x4)) continue;
    // A read issued in cycle 10 lets its pops start at 15; a later current cycle stands.
    cycle = std::max(cycle, r->issueCycle + kPopDelay);
    std::vector<ListNode*> pops;
    for (ListEdge* e : r->outEdges) {
      ListNode* c = e->to;
      if (e->kind != EdgeKind::Data || c->issueCycle >= 0 || c->pendingPreds > 0) continue;
      const uint32_t q = FindLdsQueueSource(c->inst);
      // Only consumers whose queue operand names this read are pops of it, and one that reaches it
      // through several edges is taken once.
      if (q && c->inst->GetSourceInst(q) == r->inst && std::find(pops.begin(), pops.end(), c) == pops.end())
        pops.push_back(c);
    }
    uint32_t written = 0;  // channel bytes the pop group writes
    std::vector<ListNode*> members;
    auto closeGroup = [&](bool lastOfRead) {
      if (members.empty()) return;
      // More pops of this entry follow: these read it without popping.
      if (!lastOfRead)
        for (ListNode* m : members)
          if (const uint32_t q = FindLdsQueueSource(m->inst)) m->inst->ops[q].SetModifier(kModPopsQueue, false);
      EmitGroup();
      AdvanceCycle();
      members.clear();
      written = 0;
    };
    for (ListNode* c : pops) {
      Unqueue(c);
      if (!CanKeepGroupRegister(c)) InsertResultCopy(c);
      // The pop issues now, so it must no longer be remembered as a queue reader still to come.
      if (ldsUserX == c) ldsUserX = nullptr;
      if (ldsUserOther == c) ldsUserOther = nullptr;
      uint32_t mask = WrittenOrConstChannelFlags(c->inst->GetWriteMask());
      // A pop whose channel is taken moves to the group's first free channel
      // when the model lets it; otherwise the group closes first.
      if ((mask & written) != 0 && !c->regGroup && resources->NodeHasMovableChannel(c)) {
        for (int32_t ch = 0; ch < 4; ++ch)
          if (!ChannelByte(written, static_cast<uint32_t>(ch))) {
            resources->MoveToChannel(c, ch);
            mask = WrittenOrConstChannelFlags(c->inst->GetWriteMask());
            break;
          }
      }
      // At least c is still to come for this entry, so the group closing here reads the entry
      // without popping it.
      if ((mask & written) != 0 || !resources->CanPlace(c->inst)) closeGroup(false);
      cycle = std::max(cycle, c->readyCycle);
      IssueNode(c);
      members.push_back(c);
      written |= mask;
    }
    // The last group keeps its pop modifier and so removes the entry from the queue.
    closeGroup(true);
  }
}

// ---- Rewrites ----

ListNode* IRListScheduler::NewCopyNode(IRInst* source, uint32_t writeMask, int32_t ready, const ListNode* templ) {
  // Builds a move that carries each written channel straight across, and wraps it in a node. It
  // adds no edges: callers must connect the copy to its producer and its readers themselves.
  IRInst* copy = NewIRInst(IrOp::IrMovFloat, compiler);
  copy->resultCount = 1;
  copy->ops[0].number = copy->id;
  copy->ops[0].kind = 0;
  copy->ops[0].swizzle = writeMask;
  copy->writeChannels = WrittenOrConstChannelFlags(writeMask);
  copy->sourceCount = 1;
  copy->SetSource(1, source, cfg->KeepsUseLists(), compiler);
  copy->ops[1].number = source->ops[0].number;
  copy->ops[1].kind = source->ops[0].kind;
  copy->ops[1].swizzle = kIdentitySwizzle;
  // A copy of a value that leaves the block keeps that mark, so it is not given a block-local
  // register.
  if (HasPlainRegisterResult(source) && source->TestFlag(5)) copy->SetFlag(5);
  RestrictSourcesToWritten(copy);
  return NewNode(copy, templ, ready);
}

// Routes the first source of a three-source instruction through a new copy in the kRegKindRt kind,
// and makes n wait for that copy. It answers null, with nothing changed, when the instruction does
// not qualify.
ListNode* IRListScheduler::CopySourceForGroup(ListNode* n) {
  // Without kind-1 registers (every chip reserves none so far) the copy
  // would keep a kind no chip has and still fit no group.
  if (regCount <= gprCount || !n || !n->inst) return nullptr;
  IRInst* inst = n->inst;
  if (inst->NumSources() <= 2 || inst->Opcode() == IrOp::IrMulAddFloat) return nullptr;
  for (uint32_t i = 1; i <= 3; ++i)
    if (!inst->GetOperand(i) || OperandKind(inst, i) != 0) return nullptr;
  IRInst* def = inst->GetSourceInst(1);
  ListNode* producer = NodeOf(def);
  // A copy whose kind fell back to 0 is not copied again.
  if (!def || (producer && producer->isGroupCopy)) return nullptr;
  const uint32_t read = SourceChannelsReadFlags(inst, 1, 0x01010101u, cfg);
  uint8_t ch[4];
  for (uint32_t c = 0; c < 4; ++c) ch[c] = ChannelByte(read, c) ? 1 : 0;
  ListNode* copy = NewCopyNode(def, FlagsToWriteMask(read), cycle, n);
  // The producer's edge to the first source now feeds the copy.
  for (ListEdge* e : n->inEdges)
    if (e->kind == EdgeKind::Data && e->operand == 1 && e->auxOperand == 0) {
      auto& in = n->inEdges;
      in.erase(std::find(in.begin(), in.end(), e));
      e->to = copy;
      copy->inEdges.push_back(e, edgeSlots);
      NoteLate(e);
      if (e->from->issueCycle < 0) ++copy->pendingPreds;
      // The erase changed the list being walked, so the loop has to end here.
      break;
    }
  inst->SetSource(1, copy->inst, cfg->KeepsUseLists(), compiler);
  // The operand has to name the copy's result by the same number and kind, so both sides are
  // switched to the new kind together.
  inst->ops[1].number = copy->inst->ops[0].number;
  copy->inst->ops[0].kind = kRegKindRt;
  inst->ops[1].kind = kRegKindRt;
  copy->isGroupCopy = true;
  // n now waits for the copy and may not stay in a ready queue.
  Unqueue(n);
  AddDataEdge(copy, n, 1, 0, ch);
  return copy;
}

// Folds repeatedly because the reader that takes over the queue pop may itself be a move that can
// be folded. Answers the node to issue in place of n, which is n itself when nothing folds.
ListNode* IRListScheduler::FoldCopyAtIssue(ListNode* n, int32_t at) {
  if (!IsOn(Option::FoldLdsQueueCopies)) return n;
  // Each fold issues one move: the loop ends within the block's nodes.
  for (ListNode* reader = nullptr; n && FoldOnce(n, at, &reader);) n = reader;
  return n;
}

// Folds a move that pops the queue into its only reader, which then pops the queue itself.
// Everything that can refuse comes before the graph is changed; the one trial that rewrites the
// reader is undone on failure.
bool IRListScheduler::FoldOnce(ListNode* n, int32_t at, ListNode** out) {
  IRInst* move = n->inst;
  if (!SchedOpFlag(move, 19, 0x20) || !move->GetOperand(1) || !(move->ops[1].modifiers & kModPopsQueue)) return false;
  if (HasSideLinks(move) || n->regGroup || move->TestFlag(5)) return false;
  ListEdge* use = nullptr;
  int32_t uses = 0;
  for (ListEdge* e : n->outEdges)
    if (e->kind == EdgeKind::Data || e->kind == EdgeKind::PartialChain) {
      use = e;
      ++uses;
    }
  if (uses != 1 || use->kind != EdgeKind::Data || use->operand <= 0 || use->auxOperand != 0) return false;
  ListNode* m = use->to;
  IRInst* reader = m->inst;
  if (m->issueCycle >= 0 || !SchedOpFlag(reader, 16, 0x80) || SchedOpFlag(reader, 21, 0x2) || reader->TestFlag(1) ||
      m->unitGroup == 2 || m->regGroup || !InstCapBit1Not7(compiler, reader))
    return false;
  // The reader's other producers must be done; only this move is waited for.
  for (ListEdge* f : m->inEdges) {
    if (f->from == n) {
      if (f != use) return false;
      continue;
    }
    // The reader takes the move's place in cycle `at`, so its other inputs must be complete by
    // then. A producer issued in cycle 6 with latency 4 blocks a fold at 9 but not at 10.
    if (!f->from->outside && (f->from->issueCycle < 0 || f->from->issueCycle + f->latency > at)) return false;
  }
  // The move's own read of the queue, which the reader takes over.
  ListEdge* queueEdge = nullptr;
  for (ListEdge* f : n->inEdges)
    if (f->kind == EdgeKind::Data && f->operand == 1) queueEdge = f;
  if (!queueEdge || !QueueSource(move)) return false;

  const auto op = static_cast<uint32_t>(use->operand);
  IROperand* read = reader->GetOperand(op);
  if (!read || read->source != move) return false;
  const IROperand saved = *read;
  const bool track = cfg->KeepsUseLists();
  reader->SetSource(op, move->ops[1].source, track, compiler);
  read = reader->GetOperand(op);
  read->number = move->ops[1].number;
  read->kind = move->ops[1].kind;
  // The reader's selectors are passed through the move's: if the move puts source channel 0 into
  // channel 1, a reader of channel 1 now reads channel 0.
  read->swizzle = SwizzleCompose(move->ops[1].swizzle, saved.swizzle);
  read->SetModifier(kModPopsQueue, true);
  if (!resources->CanPlace(reader)) {
    // Resetting the source first puts the use lists right, and restoring the saved operand then
    // brings back its number, kind, swizzle and modifiers.
    reader->SetSource(op, move, track, compiler);
    *reader->GetOperand(op) = saved;
    return false;
  }

  // The queue edge now ends at the reader; the move's edge to it goes.
  auto& in = n->inEdges;
  // This must happen before the move retires: RetireNode walks the move's in-edges and would count
  // the queue value as read, though its reader has yet to issue.
  in.erase(std::find(in.begin(), in.end(), queueEdge));
  queueEdge->to = m;
  queueEdge->operand = use->operand;
  m->inEdges.push_back(queueEdge, edgeSlots);
  NoteLate(queueEdge);
  RemoveEdge(use);
  --m->pendingPreds;
  // The move issues without a slot and is not emitted.
  MarkIssued(n, at);
  n->readyCycle = at;
  n->cycle = at;
  resources->CountOut(n);
  move->ClearFlag(0);
  move->DetachSources(compiler);
  RetireNode(n);
  ReleaseSuccessors(n);
  // The reader now does the popping, so it takes over the move's place as pending queue user.
  if (ldsUserX == n) ldsUserX = m;
  if (ldsUserOther == n) ldsUserOther = m;
  Unqueue(m);
  // The first try leaves out channel 0, which is the low byte of the mask; only if that finds
  // nothing are all four channels allowed.
  ListNode* placed = static_cast<ListNode*>(resources->PlaceNodeAnyChannel(m, 0x01010100u));
  if (!placed) placed = static_cast<ListNode*>(resources->PlaceNodeAnyChannel(m, 0x01010101u));
  // Neither found a channel: the reader goes where CanPlace found room (the
  // search cleared any trans answer of that trial).
  if (!placed) {
    resources->CanPlace(reader);
    placed = m;
  }
  *out = placed;
  return true;
}

// Hands the unissued readers of n to a new copy of the channels flagged in ch. n must have issued
// already. For a slot of 0 to 3, the copy also takes over one consumer's counting edge from that
// slot's load, so that the index register stays in use until the copy issues.
ListNode* IRListScheduler::SplitChannels(ListNode* n, const uint8_t ch[4], int32_t slot) {
  const uint32_t mask = FlagsToWriteMask(PackChannels(ch[0], ch[1], ch[2], ch[3]));
  ListNode* c = NewCopyNode(n->inst, mask, cycle, n);
  std::vector<ListEdge*> moved;
  for (ListEdge* e : n->outEdges)
    if (e->to->issueCycle < 0) moved.push_back(e);
  ListEdge* indexEdge = nullptr;
  for (ListEdge* e : moved) {
    auto& out = n->outEdges;
    out.erase(std::find(out.begin(), out.end(), e));
    e->from = c;
    c->outEdges.push_back(e, edgeSlots);
    NoteLate(e);
    if (e->operand > 0)
      e->to->inst->SetSource(static_cast<uint32_t>(e->operand), c->inst, cfg->KeepsUseLists(), compiler);
    for (uint32_t k = 0; k < 4; ++k) {
      // Edges of every kind move, but only data edges carry channel counts.
      n->pendingUses[k] -= e->kind == EdgeKind::Data ? e->channels[k] : 0;
      c->pendingUses[k] += e->kind == EdgeKind::Data ? e->channels[k] : 0;
    }
    ListNode* consumer = e->to;
    if (consumer->pendingPreds++ == 0) Unqueue(consumer);
    if (slot >= 0 && !indexEdge && slot < 4 && indexSlots[slot])
      for (ListEdge* f : consumer->inEdges)
        if (f->from == indexSlots[slot]) indexEdge = f;
  }
  if (indexEdge) {
    auto& in = indexEdge->to->inEdges;
    in.erase(std::find(in.begin(), in.end(), indexEdge));
    indexEdge->to = c;
    c->inEdges.push_back(indexEdge, edgeSlots);
    NoteLate(indexEdge);
  }
  uint8_t written[4];
  for (uint32_t k = 0; k < 4; ++k) written[k] = ChannelByte(c->inst->writeChannels, k) ? 1 : 0;
  AddDataEdge(n, c, 1, 0, written);
  // Adding the edge counted n as a predecessor to wait for, but n has issued. Only its latency
  // still matters, and the ready cycle below covers that: with n issued in cycle 10 and latency 5,
  // the copy is ready no sooner than 15.
  --c->pendingPreds;
  c->readyCycle = std::max(c->readyCycle, n->issueCycle + EdgeLatency(n->inst, c->inst, 1, EdgeKind::Data));
  return c;
}

// Splits channel p of from's result off into `to`. Readers of p follow it, both nodes join one
// register group, and `from` is chained behind `to`, so that after `from` the register holds all
// the channels again.
void IRListScheduler::MoveChannelToNode(ListNode* from, ListNode* to, uint32_t p) {
  if (p >= 4) return;
  const bool track = cfg->KeepsUseLists();
  to->pendingUses[p] = from->pendingUses[p];
  from->pendingUses[p] = 0;
  to->inst->writeChannels = WithChannelByte(0, p, 1);
  from->inst->writeChannels = WithChannelByte(from->inst->writeChannels, p, 0);
  // `from` must keep channel p instead of writing it, or it would destroy the value `to` puts
  // there.
  from->inst->SetWriteMaskByte(p, kMaskKeep);
  RestrictSourcesToWritten(from->inst);
  NoteResult(from);
  NoteResult(to);

  const std::vector<ListEdge*> out(from->outEdges.begin(), from->outEdges.end());
  for (ListEdge* e : out) {
    ListNode* reader = e->to;
    if (e->kind != EdgeKind::Data) {
      ListEdge* d = AddEdge(to, reader, e->kind, e->latency);
      d->operand = e->operand;
      d->auxOperand = e->auxOperand;
      // An ordering edge is duplicated, not moved: the reader must now come after both halves,
      // which is one more predecessor to wait for.
      if (reader->pendingPreds++ == 0) Unqueue(reader);
      continue;
    }
    if (!e->channels[p]) continue;
    bool others = false;
    for (uint32_t c = 0; c < 4; ++c) others = others || (c != p && e->channels[c]);
    // An edge that reads only p moves over whole. It replaces a wait on `from` with one on `to`,
    // so the reader's predecessor count stays as it is.
    if (!others) {
      auto& list = from->outEdges;
      list.erase(std::find(list.begin(), list.end(), e));
      e->from = to;
      to->outEdges.push_back(e, edgeSlots);
      NoteLate(e);
      if (e->operand > 0 && e->auxOperand == 0)
        reader->inst->SetSource(static_cast<uint32_t>(e->operand), to->inst, track, compiler);
      continue;
    }
    // An edge that reads more is divided. With channels {1,0,1,0} and p = 2, the old edge keeps
    // {1,0,0,0}, a new one carries {0,0,1,0}, and the reader waits for both.
    e->channels[p] = 0;
    uint8_t only[4] = {};
    only[p] = 1;
    AddDataEdge(to, reader, e->operand, e->auxOperand, only, false);
    if (reader->pendingPreds++ == 0) Unqueue(reader);
  }

  // What the copy reads: the producers' values stay until it issues.
  const std::vector<ListEdge*> in(from->inEdges.begin(), from->inEdges.end());
  for (ListEdge* e : in) {
    if (e->kind != EdgeKind::Data || e->from->outside) continue;
    AddDataEdge(e->from, to, e->operand, e->auxOperand, e->channels, true);
    // Adding the edge counted a predecessor, which is taken back for a producer that has already
    // issued.
    if (e->from->issueCycle >= 0) --to->pendingPreds;
  }

  RegGroup* g = from->regGroup;
  if (!g) {
    // Nodes keep plain pointers to their group, so the store must not move its elements when it
    // grows.
    g = &groupStore.emplace_back();
    from->regGroup = g;
    g->members = 1;
    for (uint32_t c = 0; c < 4; ++c)
      if (ChannelByte(from->inst->writeChannels, c)) {
        g->writtenChannels[c] = 1;
        g->memberChannels[c] = 1;
      }
  }
  to->regGroup = g;
  ++g->members;
  g->writtenChannels[p] = 1;
  g->memberChannels[p] = std::max(g->memberChannels[p], 1);

  // `to` keeps the earlier value `from` chained (its clone already names
  // it); `from` now keeps what `to` wrote.
  const bool chained = from->inst->TestFlag(8);
  from->inst->SetPredicate(to->inst, track, compiler);
  IROperand* link = from->inst->GetOperand(static_cast<uint32_t>(from->inst->sourceCount));
  link->number = to->inst->ops[0].number;
  link->kind = to->inst->ops[0].kind;
  if (!chained) link->swizzle = kIdentitySwizzle;
  uint8_t kept[4] = {};
  kept[p] = 1;
  AddDataEdge(to, from, from->inst->sourceCount, 0, kept, true);
  // A count of exactly one means the edge just added is the only wait, so `from` was ready until
  // now and has to leave its queue.
  if (from->pendingPreds == 1) Unqueue(from);
}

// Called during placement to move channel c of a node into the instruction `copy`. Answers the new
// node, or null when the node does not write that channel.
SchedNode* IRListScheduler::PlacementTables::TakeChannel(SchedNode* node, IRInst* copy, uint32_t c, int32_t) {
  auto* from = static_cast<ListNode*>(node);
  IRListScheduler& s = *scheduler;
  if (!from || !copy || c >= 4 || !ChannelByte(from->inst->writeChannels, c)) return nullptr;
  // The copy holds its sources like any instruction.
  for (int32_t i = 1; i <= copy->sourceCount; ++i) {
    IROperand* op = copy->GetOperand(static_cast<uint32_t>(i));
    if (!op || !op->source) continue;
    IRInst* def = op->source;
    // The operand already points at its definition, but not through the use lists. Clearing it and
    // setting it again enters the copy as a proper user.
    op->source = nullptr;
    copy->SetSource(static_cast<uint32_t>(i), def, s.cfg->KeepsUseLists(), s.compiler);
  }
  ListNode* to = s.NewNode(copy, from, from->readyCycle);
  // The node is counted out with its old channels and back in with the reduced ones, so the
  // resource tallies match what it writes.
  s.resources->CountOut(from);
  s.MoveChannelToNode(from, to, c);
  s.resources->CountIn(from);
  return to;
}

}  // namespace orv::sc
