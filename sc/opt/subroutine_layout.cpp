/*
 * Orders the subroutines by their calls, callers first, with a count of call sites not yet seen: a
 * subroutine is handled when its count reaches zero. Main-program calls are counted off first, and
 * each subroutine laid out or deleted then counts off its own calls, which may make its callees
 * ready. Depths travel along the same path from caller to callee. Inlining waits until the order
 * is complete, because deletions shrink the call-site lists it chooses by. Subroutines are joined
 * by chain edges from exit to next entry, so edges and block list are edited together.
 */
#include "sc/opt/subroutine_layout.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/structured_cfg.h"

namespace orv::sc {

namespace {

// A subroutine called more than once is inlined when its body is one block
// of at most this many instructions.
constexpr int32_t kShortBodyInstructions = 6;
// Depths start above every allowed one, so that the first caller sets them.
constexpr int32_t kNoDepth = kMaxCallDepth + 1;

// State of one subroutine. `reachable` is set when a laid-out caller or the main program keeps a
// call to it, whereas `live` comes from a walk of the calls made beforehand, so a member of a
// cycle can be live without being reachable. `done` means laid out or picked for deletion, and
// keeps it out of the queue.
struct SubrInfo {
  SubrEntryBlock* entry = nullptr;
  Block* exit = nullptr;
  bool reachable = false;
  bool live = false;  // some call path from the main program reaches it
  bool done = false;
  // Call sites not yet counted off, counted once in Collect; later edits of the call-site list do
  // not change it.
  int32_t pending = 0;
  int32_t minDepth = kNoDepth;
  // Decides inlining only; calls are cut by minDepth. With a caller at minimum 1 and maximum 32,
  // the call stays and the callee gets 2 and 33, so it is laid out but not inlined.
  int32_t maxDepth = 0;
};

class Layout {
 public:
  explicit Layout(CFG* cfg) : cfg_(cfg) {}

  void Run() {
    if (!Collect()) return;
    for (Block* b = cfg_->FirstBlock(); b && b != cfg_->exit; b = cfg_->NextBlock(b)) {
      if (!b->IsCall()) continue;
      SubrInfo* callee = InfoOf(static_cast<CallBlock*>(b)->callee);
      if (!callee) continue;
      callee->reachable = true;
      // Plain assignment is enough, as no other caller has been looked at yet. Later callers can
      // raise the maximum but no longer lower the minimum.
      callee->minDepth = callee->maxDepth = 1;
      Release(callee);
    }
    MarkLive();
    Block* at = cfg_->exit;
    for (;;) {
      at = Drain(at);
      // What never became ready lies on a cycle of calls, or is called from
      // one: cycles nothing reaches go, and may free their callees.
      std::vector<SubrInfo*> unreached;
      bool left = false;
      // If an unreached, self-calling X and the main program both call L, L waits with one call
      // pending. Deleting X counts that call off and the next Drain lays L out. Each round
      // finishes at least one subroutine or fails, so the loop ends.
      for (SubrInfo& s : infos_) {
        if (s.done) continue;
        left = true;
        if (!s.live) unreached.push_back(&s);
      }
      if (!left) break;
      // Everything left is live and still waits for a caller that is also left, which means a
      // cycle the main program can reach.
      if (unreached.empty()) cfg_->compiler->Fail(kStatusInternal, 0xffffffffu);
      // The whole batch is marked before the first deletion, so that members calling each other
      // are not queued while they are being deleted.
      for (SubrInfo* s : unreached) s->done = true;
      for (SubrInfo* s : unreached) Delete(s);
    }
    // Callers come before callees here. A body moved into its caller takes its call blocks along,
    // so a callee inlined later lands at the call's new place and nesting level.
    for (SubrInfo* s : laidOut_) {
      if (s->maxDepth > kMaxCallDepth || !s->entry->callSites) continue;
      if (s->entry->callSites->size == 1) InlineOnce(s);
      else if (Block* body = ShortBody(s)) InlineEverywhere(s, body);
    }
    cfg_->InvalidateOrders();
  }

 private:
  // False when the subroutines are not in the shape translation leaves.
  bool Collect() {
    std::unordered_map<const Block*, Block*> exits;
    for (Block* b = cfg_->FirstBlock(); b; b = cfg_->NextBlock(b)) {
      if (b->IsSubrEntry()) infos_.push_back({.entry = static_cast<SubrEntryBlock*>(b)});
      if (b->IsSubrExit() && b->subroutineEntry) exits[b->subroutineEntry] = b;
    }
    if (infos_.empty()) return false;
    // infos_ is complete from here on and must not grow again: ready_, laidOut_ and the other
    // lists hold pointers into it.
    for (size_t i = 0; i < infos_.size(); ++i) {
      SubrInfo& s = infos_[i];
      auto it = exits.find(s.entry);
      // The single predecessor is the chain edge that Unchain relies on; calls are not edges into
      // the entry. Nothing in the graph has been changed when this gives up.
      if (it == exits.end() || s.entry->NumPredecessors() != 1) return false;
      s.exit = it->second;
      s.pending = s.entry->callSites ? static_cast<int32_t>(s.entry->callSites->size) : 0;
      index_[s.entry] = i;
    }
    for (SubrInfo& s : infos_)
      if (s.pending == 0) ready_.push_back(&s);
    return true;
  }

  // Lays out or deletes every ready subroutine; answers the last exit laid
  // out.
  Block* Drain(Block* at) {
    while (!ready_.empty()) {
      SubrInfo* s = ready_.front();
      ready_.pop_front();
      if (s->done) continue;
      s->done = true;
      // No kept call leads here: either it has no call sites, or its callers were deleted or had
      // their calls cut for depth.
      if (!s->reachable) {
        Delete(s);
        continue;
      }
      if (cfg_->NextBlock(at) != s->entry) MoveAfter(s, at);
      laidOut_.push_back(s);
      for (CallBlock* call : CallsIn(s)) {
        SubrInfo* callee = InfoOf(call->callee);
        if (!callee) continue;
        // Counted off before the depth test, so a call that gets deleted still frees its callee.
        // The callee is taken from the queue in a later turn at the earliest, after its depths
        // below are set.
        Release(callee);
        // At a minimum depth of 32 the call would be at 33 and goes; at 31 it would be at 32 and
        // stays.
        if (s->minDepth + 1 > kMaxCallDepth) {
          DeleteCall(call);
          continue;
        }
        callee->reachable = true;
        callee->minDepth = std::min(callee->minDepth, s->minDepth + 1);
        callee->maxDepth = std::max(callee->maxDepth, s->maxDepth + 1);
      }
      at = s->exit;
    }
    return at;
  }

  // Runs before calls are cut for depth, so a cycle reached only through such a call still counts
  // as live and fails the compile. Marking on push queues each subroutine once, which ends the
  // walk on cycles too.
  void MarkLive() {
    std::vector<SubrInfo*> work;
    for (Block* b = cfg_->FirstBlock(); b && b != cfg_->exit; b = cfg_->NextBlock(b))
      if (b->IsCall())
        if (SubrInfo* callee = InfoOf(static_cast<CallBlock*>(b)->callee); callee && !callee->live) {
          callee->live = true;
          work.push_back(callee);
        }
    while (!work.empty()) {
      SubrInfo* s = work.back();
      work.pop_back();
      for (CallBlock* call : CallsIn(s))
        if (SubrInfo* callee = InfoOf(call->callee); callee && !callee->live) {
          callee->live = true;
          work.push_back(callee);
        }
    }
  }

  SubrInfo* InfoOf(const Block* entry) {
    auto it = entry ? index_.find(entry) : index_.end();
    return it == index_.end() ? nullptr : &infos_[it->second];
  }

  // Expects one call per call site. The count passes zero once, so a subroutine is queued at most
  // once here.
  void Release(SubrInfo* s) {
    if (--s->pending == 0 && !s->done) ready_.push_back(s);
  }

  // The subroutine's blocks, entry to exit, in list order.
  std::vector<Block*> BlocksOf(const SubrInfo* s) {
    std::vector<Block*> out;
    const uint32_t bound = cfg_->NumBlocks();
    for (Block* b = s->entry; b && out.size() <= bound; b = cfg_->NextBlock(b)) {
      out.push_back(b);
      if (b == s->exit) return out;
    }
    // The exit does not follow the entry in the list. No value is returned after this, so the code
    // relies on Fail not coming back.
    cfg_->compiler->Fail(kStatusInternal, 0xffffffffu);
  }

  std::vector<CallBlock*> CallsIn(const SubrInfo* s) {
    std::vector<CallBlock*> calls;
    for (Block* b : BlocksOf(s))
      if (b->IsCall()) calls.push_back(static_cast<CallBlock*>(b));
    return calls;
  }

  // Takes the subroutine out of the chain: its entry's chain predecessor
  // leads to what followed its exit.
  void Unchain(SubrInfo* s) {
    Block* before = s->entry->Predecessor(0);
    Block* after = s->exit->Successor(0);
    RemoveEdge(before, s->entry);
    if (after) {
      RemoveEdge(s->exit, after);
      AddEdge(before, after);
    }
  }

  void MoveAfter(SubrInfo* s, Block* at) {
    // Collected before anything moves, since the walk follows the list links that are about to
    // change.
    const std::vector<Block*> blocks = BlocksOf(s);
    Unchain(s);
    // Read after Unchain, which may have changed where `at` leads. From at -> X the chain becomes
    // at -> entry ... exit -> X.
    Block* next = at->Successor(0);
    if (next) {
      at->RetargetSuccessor(next, s->entry);
      if (!Block::HasPredecessor(s->exit, next)) AddEdge(s->exit, next);
    } else {
      AddEdge(at, s->entry);
    }
    // Each block goes after the one just placed; inserting them all after `at` would reverse them.
    Block* position = at;
    for (Block* b : blocks) {
      b->DListNode::Unlink();
      cfg_->InsertBlockAfter(position, b);
      position = b;
    }
  }

  void DeleteCall(CallBlock* call) {
    Block* p = call->Predecessor(0);
    Block* n = call->Successor(0);
    if (p && n) {
      p->ReplaceSuccessor(call, n);
      n->ReplacePredecessor(call, p);
    } else {
      if (p) p->RemoveSuccessor(call);
      if (n) n->RemovePredecessor(call);
    }
    // The neighbours no longer name the call, so its own edge lists are simply emptied before it
    // is removed.
    call->successors.size = 0;
    call->predecessors.size = 0;
    ClearBlockInstructions(cfg_, call);
    call->Remove();  // also leaves its callee's call-site list
  }

  // The body of a subroutine with one call site takes the call's place; the
  // call, the entry and the exit go. Bodies of another shape stay called.
  void InlineOnce(SubrInfo* s) {
    // All shape checks come before the first edit, so giving up leaves the subroutine called and
    // intact.
    auto* call = reinterpret_cast<CallBlock*>(s->entry->callSites->data[0]);
    if (!call || call->deleted || call->NumPredecessors() != 1 || call->NumSuccessors() != 1) return;
    if (s->entry->NumSuccessors() != 1 || s->exit->NumPredecessors() != 1) return;
    Block* first = s->entry->Successor(0);
    Block* last = s->exit->Predecessor(0);
    if (first == s->exit || last == s->entry) return;
    std::vector<Block*> body;
    const std::vector<Block*> blocks = BlocksOf(s);
    body.assign(blocks.begin() + 1, blocks.end() - 1);
    // The list order has to agree with the edges at both ends, as the blocks are moved by list
    // order but linked through first and last.
    if (body.empty() || body.front() != first || body.back() != last) return;
    Block* p = call->Predecessor(0);
    Block* n = call->Successor(0);
    // Closes the chain around the subroutine while entry and exit still have their chain edges;
    // the edges into and out of the body are redirected next.
    Unchain(s);
    p->ReplaceSuccessor(call, first);
    first->ReplacePredecessor(s->entry, p);
    last->ReplaceSuccessor(s->exit, n);
    n->ReplacePredecessor(call, last);
    if (p->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(p);
      if (h->thenBlock == call) h->thenBlock = first;
      if (h->elseBlock == call) h->elseBlock = first;
    }
    for (Block* b : body) {
      b->DListNode::Unlink();
      cfg_->InsertBlockBefore(n, b);
      // Body levels are relative to the subroutine: a block at level 1 inlined at a call on level
      // 2 ends at 3.
      b->nestingLevel += call->nestingLevel;
    }
    for (Block* b : {static_cast<Block*>(call), static_cast<Block*>(s->entry), s->exit}) {
      b->successors.size = 0;
      b->predecessors.size = 0;
    }
    // The entry goes as well, so the call is detached from it first and removing the call does not
    // involve its call-site list.
    call->callee = nullptr;
    for (Block* b : {static_cast<Block*>(call), static_cast<Block*>(s->entry), s->exit}) {
      ClearBlockInstructions(cfg_, b);
      b->Remove();
    }
  }

  // The one body block of a small subroutine: at most six instructions,
  // no call and no loop index.
  Block* ShortBody(const SubrInfo* s) const {
    if (s->entry->NumSuccessors() != 1) return nullptr;
    Block* body = s->entry->Successor(0);
    if (body->IsCall() || !body->IsSimple() || body->NumSuccessors() != 1 || body->Successor(0) != s->exit)
      return nullptr;
    int32_t count = 0;
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i))
      if (++count > kShortBodyInstructions || i->Opcode() == IrOp::IrLoopIndex) return nullptr;
    return body;
  }

  // Each call becomes a plain block holding copies of the body; once no
  // call is left the subroutine goes.
  void InlineEverywhere(SubrInfo* s, Block* body) {
    Compiler* c = cfg_->compiler;
    // Copied first, because removing a call shrinks the call-site list during the loop.
    std::vector<CallBlock*> calls;
    for (uint32_t i = 0; i < s->entry->callSites->size; ++i)
      calls.push_back(reinterpret_cast<CallBlock*>(s->entry->callSites->data[i]));
    for (CallBlock* call : calls) {
      // A call of another shape is left as it is. It stays in the call-site list, so the
      // subroutine is then kept for it.
      if (!call || call->NumPredecessors() != 1 || call->NumSuccessors() != 1) continue;
      Block* p = call->Predecessor(0);
      Block* n = call->Successor(0);
      Block* copy = NewBlock<Block>(c);
      copy->SetNestingLevel(call->nestingLevel);
      cfg_->InsertBlockBefore(call, copy);
      p->ReplaceSuccessor(call, copy);
      copy->AppendPredecessor(p);
      n->ReplacePredecessor(call, copy);
      copy->AppendSuccessor(n);
      if (p->IsIfHeader()) {
        auto* h = static_cast<IfHeader*>(p);
        if (h->thenBlock == call) h->thenBlock = copy;
        if (h->elseBlock == call) h->elseBlock = copy;
      }
      for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i)) {
        IRInst* dup = CloneDetached(*i, c, false);
        dup->ilPosition = i->ilPosition;
        copy->Append(dup);
        // The clone is not yet known to its registers: operand 0 is entered as a definition,
        // operands 1 to NumSources as uses.
        if (VRegInfo* r = dup->ops[0].reg) r->AddDef(dup, c);
        for (int32_t k = 1; k <= dup->NumSources(); ++k)
          if (VRegInfo* r = dup->GetOperandReg(static_cast<uint32_t>(k))) r->AddUse(static_cast<uint32_t>(k), dup, c);
        if ((i->flags[0] & kInstTracked) || cfg_->IsTracked(i)) cfg_->TrackInstruction(dup);
      }
      call->successors.size = 0;
      call->predecessors.size = 0;
      ClearBlockInstructions(cfg_, call);
      call->Remove();  // also leaves the call-site list
    }
    if (s->entry->callSites->size == 0) Delete(s);
  }

  // Its calls stop counting for their callees, which may become ready; a
  // callee deleted in the same batch is not touched.
  void Delete(SubrInfo* s) {
    const std::vector<Block*> blocks = BlocksOf(s);
    Unchain(s);
    for (Block* b : blocks) {
      if (!b->IsCall()) continue;
      auto* call = static_cast<CallBlock*>(b);
      SubrInfo* callee = InfoOf(call->callee);
      // A callee already deleted has lost its entry block, so its call-site list must not be
      // touched. One that is merely marked done in the same batch still has its entry and is
      // updated.
      if (callee && !(callee->done && callee != s && IsDeletedWith(callee))) {
        if (call->callee->callSites)
          ArenaVectorRemoveMatch(call->callee->callSites, reinterpret_cast<Slot>(call), CompareWordBytes);
        Release(callee);
      }
      call->callee = nullptr;
    }
    deleted_.push_back(s);
    // All edges are cut before the first block is removed, so no removed block is still linked to
    // a remaining one.
    for (Block* b : blocks) {
      while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
      while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
    }
    for (Block* b : blocks) {
      ClearBlockInstructions(cfg_, b);
      b->Remove();
    }
  }
  bool IsDeletedWith(const SubrInfo* s) const {
    return std::find(deleted_.begin(), deleted_.end(), s) != deleted_.end();
  }

  CFG* cfg_;
  std::vector<SubrInfo> infos_;
  // Keeps the entries of deleted subroutines too, so a lookup can still find their state.
  std::unordered_map<const Block*, size_t> index_;
  std::deque<SubrInfo*> ready_;
  std::vector<const SubrInfo*> deleted_;
  std::vector<SubrInfo*> laidOut_;
};

}  // namespace

void LayoutSubroutines(CFG* cfg) { Layout(cfg).Run(); }

}  // namespace orv::sc
