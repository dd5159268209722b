/*
 * Replaces the phis of empty if/else regions by v_cndmask_b32 selects and then removes the
 * branches, arms and regions. SCIfConvert works in two stages: during the scan of the block list
 * it only rewrites phis and leaves the edges as they are, and Restructure runs on the collected
 * candidates afterwards. The split matters because ConvertPhis asks the dominator tree which arm
 * feeds which phi source, and because deleting blocks during the scan would disturb the list walk.
 */
#include "sc/sv/vn/sc_if_convert.h"

#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/vn/sc_dominator.h"

namespace orv::sc {

namespace {

struct Candidate {
  SCBlock* header;
  SCBlock* footer;
  CFRegion* region;
  SCInst* branch;
};

bool IsLaneBranch(const SCInst* inst) {
  return inst && (inst->opcode == SCOpcode::if_th_bit0 || inst->opcode == SCOpcode::if_th_bit1);
}

// Phis the conversion can turn into selects: two-source vector virtual
// registers (the live-mask form is left alone).
bool ConvertiblePhis(const SCBlock* footer) {
  if (footer->PredCount() != 2) return false;
  for (const SCInst* h = footer->FirstInst(); h && h->opcode == SCOpcode::phi; h = SCBlock::Next(h)) {
    const SCOperand* d = h->GetDstOperand(0);
    // Size 0 is refused because it would give no select at all, leaving the result without a
    // definition.
    if (!d || d->kind != SCOperandKind::VirtualVector || d->size == 0 || h->SrcCount() != 2) return false;
    for (uint32_t i = 0; i < 2; ++i) {
      if (!h->GetSrcOperand(i)) return false;
    }
  }
  return true;
}

// Accepts b only if the block list leads from it to the region's exit through empty blocks of that
// region; running off the end of the list leaves x null and fails.
bool FindCandidate(SCBlock* b, Candidate* out) {
  CFRegion* r = b->region;
  if (!r || !r->IsIfThenElse() || r->entry != b || !r->exit) return false;
  SCInst* branch = b->LastInst();
  if (!IsLaneBranch(branch) || branch->SrcCount() < 1 || !branch->GetSrcOperand(0)) return false;
  SCBlock* f = r->exit;
  SCBlock* x = SCBlockNextInList(b);
  for (; x && x != f; x = SCBlockNextInList(x)) {
    if (x->region != r || SCBlockHasInstructions(x)) return false;
  }
  if (x != f || !ConvertiblePhis(f)) return false;
  // Every arm block leads from the header straight to the footer.
  for (SCBlock* a = SCBlockNextInList(b); a != f; a = SCBlockNextInList(a)) {
    if (a->PredCount() != 1 || SCBlockPredecessor(a, 0) != b || a->SuccCount() != 1 || SCBlockSuccessor(a, 0) != f)
      return false;
  }
  *out = {b, f, r, branch};
  return true;
}

SCInst* NewInst(SCCFG* cfg, SCOpcode opcode) { return SCOpcodeTableOf(cfg->compiler)->NewInst(cfg->compiler, opcode); }

void ConvertPhis(SCCFG* cfg, const Candidate& c) {
  Compiler* compiler = cfg->compiler;
  SCBlock* u = c.header->SuccCount() ? SCBlockSuccessor(c.header, 0) : nullptr;
  SCBlock* w = c.footer->PredCount() ? SCBlockPredecessor(c.footer, 0) : nullptr;
  bool found = false;
  // Phi source i belongs to predecessor i. If the header's first successor dominates the footer's
  // predecessor 0, source 0 comes through that successor.
  for (SCBlock* m = w; m && u; m = m->idom) {
    if (m == u) {
      found = true;
      break;
    }
  }
  // Source t arrives from the arm the set lanes take.
  const bool onSet = c.branch->opcode == SCOpcode::if_th_bit1;
  // With if_th_bit1 and found true, the two are equal and t is 0; the same layout under if_th_bit0
  // gives 1, as the set lanes then take the other arm.
  const uint32_t t = found != onSet ? 1 : 0;
  SCInst* after = nullptr;
  // New instructions start after the last phi, so phis not yet converted stay together at the head
  // of the block.
  for (SCInst* last = c.footer->FirstInst(); last && last->opcode == SCOpcode::phi; last = SCBlock::Next(last))
    after = last;
  // Collected first because the loop below unlinks phis as it goes.
  std::vector<SCInst*> phis;
  for (SCInst* h = c.footer->FirstInst(); h && h->opcode == SCOpcode::phi; h = SCBlock::Next(h)) phis.push_back(h);
  for (SCInst* h : phis) {
    SCOperand* result = h->GetDstOperand(0);
    // Rounds bytes up to dwords: 4 gives 1, while 6 and 8 give 2.
    const uint32_t n = (result->size + 3u) / 4u;
    SCInst* merge = n >= 2 ? NewInst(cfg, SCOpcode::merge) : nullptr;
    if (merge) merge->SetDstOperand(0, result);
    SCOperand* trueValue = h->GetSrcOperand(t);
    SCOperand* falseValue = h->GetSrcOperand(1 - t);
    const uint16_t oT = h->GetSrcOffset(t), oE = h->GetSrcOffset(1 - t);
    SCInst* lastSelect = nullptr;
    for (uint32_t k = 0; k < n; ++k) {
      SCInst* d = NewInst(cfg, SCOpcode::v_cndmask_b32);
      if (merge) {
        d->SetDstReg(compiler, 0, SCOperandKind::VirtualVector,
                     NextVirtualRegister(compiler, SCOperandKind::VirtualVector), 4);
        merge->SetSrcFromDst(k, d, 0, compiler);
      } else {
        d->SetDstOperand(0, result);
      }
      // The condition is read from the branch, so Restructure may unlink the branch only after
      // this.
      d->CopySrcFrom(0, c.branch, 0, compiler);
      d->SetSrcOperandPart(1, falseValue, static_cast<uint16_t>(oE + 4 * k), 4, compiler);
      d->SetSrcOperandPart(2, trueValue, static_cast<uint16_t>(oT + 4 * k), 4, compiler);
      if (after) {
        SCBlockInsertAfter(c.footer, after, d);
      } else {
        SCBlockPrepend(c.footer, d);
      }
      after = d;
      lastSelect = d;
    }
    SCInst* replacement = merge ? merge : lastSelect;
    if (cfg->IsPinned(h)) {
      cfg->Unpin(h);
      cfg->Pin(replacement);
    }
    SCBlockUnlink(h);
    if (merge) {
      // The merge reads the selects and so must follow them; the selects of later phis continue
      // behind it.
      SCBlockInsertAfter(c.footer, after, merge);
      after = merge;
    }
  }
}

// Leaves the phis of successors alone, because the footer's have already been replaced.
void DeleteBlock(SCBlock* block) {
  while (block->PredCount()) SCBlockRemoveEdge(SCBlockPredecessor(block, static_cast<int32_t>(block->PredCount() - 1)), block);
  while (block->SuccCount()) SCBlockRemoveEdge(block, SCBlockSuccessor(block, static_cast<int32_t>(block->SuccCount() - 1)));
  block->Destroy();
}

void Restructure(SCCFG* cfg, const Candidate& c) {
  if (cfg->IsPinned(c.branch)) cfg->Unpin(c.branch);
  SCBlockUnlink(c.branch);
  // Take the next block before deleting the current one.
  for (SCBlock* a = SCBlockNextInList(c.header); a && a != c.footer;) {
    SCBlock* next = SCBlockNextInList(a);
    DeleteBlock(a);
    a = next;
  }
  // An arm-less side left a direct edge; one edge to the footer stays.
  while (c.header->SuccCount()) SCBlockRemoveEdge(c.header, SCBlockSuccessor(c.header, 0));
  SCBlockAddEdge(c.header, c.footer);
  c.header->region = c.region->parent;
  c.footer->region = c.region->parent;
  SCBlock* pred = c.header->PredCount() ? SCBlockPredecessor(c.header, 0) : nullptr;
  // The first call can join the footer to the header, the second then the block behind it.
  SCBlockMergeWithNext(c.header);
  SCBlockMergeWithNext(c.header);
  if (pred) SCBlockMergeWithNext(pred);
}

}  // namespace

bool SCIfConvert(SCCFG* cfg) {
  std::vector<Candidate> converted;
  for (DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) {
    auto* b = static_cast<SCBlock*>(x);
    Candidate c{};
    if (!FindCandidate(b, &c)) continue;
    // The arm test below reads the tree: it must match the graph.
    if (converted.empty()) SCBuildDominatorTree(cfg);
    ConvertPhis(cfg, c);
    // A non-empty list also tells that the tree is built. Phi conversion changes no edges, so that
    // one tree serves the whole scan.
    converted.push_back(c);
  }
  for (const Candidate& c : converted) Restructure(cfg, c);
  if (!converted.empty()) SCBuildDominatorTree(cfg);
  return !converted.empty();
}

}  // namespace orv::sc
