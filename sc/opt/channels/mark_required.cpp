// What the outputs of vertex-type shaders depend on, through data and
// control, and the generic backward marking it shares with the scheduler.
#include <unordered_set>

#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/channels/channel_passes.h"

namespace orv::sc {

namespace {

// The marking runs backward from seeds: MarkRequiredInstructions collects output roots, two kinds
// of write chain and the pending list, then PropagateMark drains the two stacks. An instruction
// marks its sources and flags the blocks that control it; a flagged block marks the condition of
// its nearest enclosing if or loop, which puts instructions back on the stack. The marks double as
// visited stamps, so a bit or block flag still set from an earlier run would cut the walk short.
constexpr uint32_t kRequiredBit = 13;
constexpr uint32_t kBlockRequired = 0x10000;
constexpr uint32_t kBlockOnExitDomChain = 0x40;
constexpr uint32_t kKindMem = 49;

bool Live(const IRInst* inst) { return inst && (inst->flags[0] & kInstInBlock); }
bool Has(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }

// Setting the bit before the push lets the walk end on cycles through loop phis: a marked
// instruction is not pushed here again.
void MarkPush(IRInst* inst, uint32_t bit, MarkStacks* stacks) {
  if (!inst || inst->TestFlag(bit)) return;
  inst->SetFlag(bit);
  stacks->insts.push_back(inst);
}

void FlagPush(Block* b, uint32_t flag, MarkStacks* stacks) {
  if (!b || (b->flags & flag)) return;
  b->flags |= flag;
  stacks->blocks.push_back(b);
}

// The nearest if or loop header on b's dominator chain, a finished if or
// loop stepped over from its footer; none above the subroutine entry.
Block* ControllingHeader(Block* b, uint32_t limit) {
  Block* p = b;
  for (uint32_t steps = 0; p && steps <= limit; ++steps) {
    // Code after a finished if or loop does not depend on its condition, so the walk resumes above
    // the header. This also applies when b itself is the footer.
    if (p->IsIfFooter()) {
      p = static_cast<IfFooter*>(p)->header;
      p = p ? p->idom : nullptr;
      continue;
    }
    if (p->IsPostLoopFooter()) {
      p = static_cast<PostLoopFooter*>(p)->header;
      p = p ? p->idom : nullptr;
      continue;
    }
    // A header does not control itself: whether b runs is decided further out, hence p != b.
    if (p != b && (p->IsIfHeader() || p->IsLoopHeader())) return p;
    if (p == b->subroutineEntry) return nullptr;
    p = p->idom;
  }
  return nullptr;
}

// Sources count from 1, so with 3 fixed sources the first further one is 4; a negative count is
// taken as 0 and gives 1.
uint32_t FirstExtraSource(const IRInst* inst) {
  const int32_t fixed = inst->NumSources();
  return static_cast<uint32_t>(fixed < 0 ? 0 : fixed) + 1;
}

// LDS writes behind a fence: each marks its data sources; the chain goes on
// through the first further source that is again an LDS write.
void MarkLdsWriteChain(IRInst* start, MarkStacks* stacks) {
  std::unordered_set<IRInst*> seen;  // the links are not known to be acyclic
  for (IRInst* w = start; w && Has(w, OpProp::IsLdsWrite) && seen.insert(w).second;) {
    const uint32_t extra = FirstExtraSource(w);
    // Source 1 and the write itself stay unmarked here. With 3 fixed sources this marks 2 and 3,
    // and the search for the next link starts at 4.
    for (uint32_t i = 2; i < extra; ++i) MarkPush(w->GetSourceInst(i), kRequiredBit, stacks);
    IRInst* next = nullptr;
    for (int32_t i = static_cast<int32_t>(extra); i <= w->sourceCount && !next; ++i) {
      IRInst* s = w->GetSourceInst(static_cast<uint32_t>(i));
      if (s && Has(s, OpProp::IsLdsWrite)) next = s;
    }
    w = next;
  }
}

// Memory exports chained to a MEM result: ring exports of plain components
// mark their data source.
void MarkMemoryExportChain(IRInst* start, MarkStacks* stacks) {
  std::unordered_set<IRInst*> seen;
  for (IRInst* e = start; e && seen.insert(e).second;) {
    // Other members of the chain are walked through without marking anything.
    if (e->Opcode() == IrOp::IrExportRing && GetComponentKind(e, 0) == 0)
      MarkPush(e->GetSourceInst(1), kRequiredBit, stacks);
    IRInst* next = nullptr;
    for (int32_t i = static_cast<int32_t>(FirstExtraSource(e)); i <= e->sourceCount && !next; ++i) {
      IRInst* s = e->GetSourceInst(static_cast<uint32_t>(i));
      if (s && ResultKind(s) == kKindMem) next = s;
    }
    e = next;
  }
}

// An export whose result kind is not special needs more than its opcode: the chip must confirm the
// shader type, or the stage and output streams must match.
bool IsOutputRoot(IRInst* r, CFG* cfg, HwLimits* chip, Compiler* c) {
  if (RegKindIsSpecialExport(ResultKind(r))) return true;
  const uint32_t op = r->Opcode();
  if (op == IrOp::IrTfWrite) return true;
  if (op == IrOp::IrExportRing && (chip->IsVsExportShader(c) || chip->IsDsExportShader(c))) return true;
  const bool exportOp = Has(r, OpProp::IsExport) || Has(r, OpProp::IsExportRing);
  return exportOp && (cfg->stage == 0 || cfg->stage == 5) && chip->UsesOutputStreams(c);
}

}  // namespace

void PropagateMark(CFG* cfg, MarkStacks* stacks, uint32_t bit, uint32_t blockFlag) {
  const uint32_t limit = cfg->NumBlocks() + 1;
  while (!stacks->blocks.empty() || !stacks->insts.empty()) {
    if (!stacks->blocks.empty()) {
      Block* b = stacks->blocks.back();
      stacks->blocks.pop_back();
      Block* h = ControllingHeader(b, limit);
      // Nothing inside the subroutine decides whether b runs, so the blocks calling it do.
      if (!h) {
        Block* entry = b->subroutineEntry;
        if (entry && entry->IsSubrEntry()) {
          ArenaVector* calls = static_cast<SubrEntryBlock*>(entry)->callSites;
          for (uint32_t k = 0; calls && k < calls->size; ++k)
            FlagPush(reinterpret_cast<Block*>(calls->data[k]), blockFlag, stacks);
        }
      } else if (h->IsIfHeader()) {
        // The header is not flagged itself; the condition, once popped, flags its own block and so
        // carries the walk to the next level out.
        MarkPush(static_cast<IfHeader*>(h)->condition, bit, stacks);
      } else {
        auto* loop = static_cast<LoopHeader*>(h);
        MarkPush(loop->loopStart, bit, stacks);
        if (Block* post = loop->postFooter) {
          // Breaks and continues decide how often the body runs, so the conditions guarding them
          // count as well.
          for (uint32_t k = 0; k < post->NumPredecessors(); ++k)
            if (Block* p = post->Predecessor(k); p && p->IsBreak()) FlagPush(p, blockFlag, stacks);
        }
        if (Block* footer = loop->footer) {
          for (uint32_t k = 0; k < footer->NumPredecessors(); ++k)
            if (Block* p = footer->Predecessor(k); p && p->IsContinue()) FlagPush(p, blockFlag, stacks);
        }
      }
      continue;
    }
    IRInst* x = stacks->insts.back();
    stacks->insts.pop_back();
    // The range includes the last source, where a partial write holds its previous value.
    for (int32_t i = 1; i <= x->sourceCount; ++i) MarkPush(x->GetSourceInst(static_cast<uint32_t>(i)), bit, stacks);
    Block* b = x->block;
    if (!b) continue;
    auto control = [&](Block* cb) {
      // This filter covers only blocks reached from an instruction; call sites, breaks and
      // continues are flagged directly.
      if (cb && !cb->IsAny() && !(cb->flags & kBlockOnExitDomChain)) FlagPush(cb, blockFlag, stacks);
    };
    // A phi's value depends on the edge taken. Its own block may be an if footer, from which
    // ControllingHeader steps over the very if that chooses the value; the predecessors inside the
    // branches still lead to it.
    if (x->Opcode() == IrOp::IrPhi) {
      for (uint32_t k = 0; k < b->NumPredecessors(); ++k) control(b->Predecessor(k));
    } else {
      control(b);
    }
  }
}

void MarkRequiredInstructions(CFG* cfg) {
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  MarkStacks stacks;
  HashTableIterator it;
  for (HashTableIterator::IterBegin(&it, &cfg->instSet); it.current; HashTableIterator::IterNext(&it)) {
    IRInst* r = reinterpret_cast<IRInst*>(it.current);
    if (!Live(r)) continue;
    if (IsOutputRoot(r, cfg, chip, c)) MarkPush(r, kRequiredBit, &stacks);
    if (Has(r, OpProp::IsFenceOrTimer) && r->OpWord(10) != 0 && chip->IsVsLocalShader(c))
      MarkLdsWriteChain(r->GetSourceInst(1), &stacks);
    if (ResultKind(r) == kKindMem) MarkMemoryExportChain(r, &stacks);
  }
  // Pending-list code is reached, the list instructions stay unmarked.
  if (ArenaVector* pending = cfg->firstVector) {
    for (uint32_t k = 0; k < pending->size; ++k) {
      IRInst* inst = reinterpret_cast<IRInst*>(pending->data[k]);
      // Pushed without MarkPush, so the bit is not set here. If the instruction was marked
      // already, scanning it twice adds nothing.
      if (Live(inst)) stacks.insts.push_back(inst);
    }
  }
  PropagateMark(cfg, &stacks, kRequiredBit, kBlockRequired);
}

}  // namespace orv::sc
