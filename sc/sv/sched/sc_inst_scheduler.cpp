// The scheduler pass: per block a graph, the trial orders, the cheapest
// written back with merges next to their first user.
#include "sc/sv/sched/sc_inst_scheduler.h"

#include <algorithm>

#include "sc/core/arena.h"
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/sched/sched_kinds.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

constexpr int32_t kClientParameterCount = 6;

// The client's six parameters in their order: vector, scalar, data-share
// bursts, then the three limits.
bool ClientWeights(const Compiler* c, SCSchedWeights* w) {
  const SCShaderInfo* info = c->scShaderInfo;
  if (!info) return false;
  uint32_t p[kClientParameterCount];
  for (uint32_t k = 0; k < kClientParameterCount; ++k) {
    p[k] = info->GetSchedulerParameter(k);
    // One zero rejects the whole set. The weights are still untouched at this point, because
    // writing starts only after all six values are read.
    if (p[k] == 0) return false;
  }
  // Clamps before the signed conversion, so 4294967295 becomes 2147483647 and not a negative
  // number.
  auto held = [](uint32_t x) { return static_cast<int32_t>(std::min<uint32_t>(x, INT32_MAX)); };
  w->burstSize[0] = held(p[0]);
  // The weight slots are vector 0, data share 1, scalar 2, while the client gives scalar before
  // data share; hence the crossed indices, here and in the limits.
  w->burstSize[2] = held(p[1]);
  w->burstSize[1] = held(p[2]);
  w->liveLimit[0] = held(p[3]);
  w->liveLimit[2] = held(p[4]);
  w->liveLimit[1] = held(p[5]);
  return true;
}

}  // namespace

SCInstScheduler::SCInstScheduler(Compiler* compiler) : compiler(compiler) {
  SCSchedulerBudgets(compiler, &scalarBudget, &vectorBudget);
}

SCInstScheduler* SCMakeInstScheduler(Compiler* compiler) {
  // The arena has to exist before it is indexed on the next line.
  compiler->EnsureArena(2);
  return ArenaMake<SCInstScheduler>(compiler->arenas[2], compiler);
}

// Chain is tested first and wins when both chain and height are asked for, whether by option or by
// the client.
SCSchedMode SCInstScheduler::Mode() const {
  const uint32_t client = compiler->scShaderInfo ? compiler->scShaderInfo->GetSchedulingMode() : 0;
  if (compiler->IsOption(Option::ReorderBlockInstructions) || client == kSCClientChainMode) return SCSchedMode::kChain;
  if (compiler->IsOption(Option::HeightScheduling) || client == kSCClientHeightMode) return SCSchedMode::kHeight;
  return SCSchedMode::kTyped;
}

// Moves work out of the exit block into its only predecessor, and out of the entry block into its
// only successor. Run calls it before counting uses, so moved instructions are counted and
// scheduled where they land.
void SCInstScheduler::MoveVertexStageInstructions() {
  SCCFG* cfg = compiler->scCfg;
  const SCShaderInfo* info = compiler->scShaderInfo;
  if (!info) return;
  if (info->IsVertexStage()) {
    SCBlock* exit = cfg->GetMainExitBlock();
    SCBlock* p = exit && exit->PredCount() == 1 ? SCBlockPredecessor(exit, 0) : nullptr;
    // Only into a block that always goes on to the exit, and ahead of its
    // branch: elsewhere the moved work would run on paths that skip it.
    if (p && p != exit && p->SuccCount() == 1) {
      SCInst* branch = SCBlockLastControlFlowInst(p);
      SCInst* i = exit->FirstInst();
      // The first fence and everything after it stay in the exit block. The next link is read
      // before unlinking, and inserting ahead of the same branch keeps the moved instructions in
      // order.
      while (i && i->opcode != SCOpcode::fence) {
        SCInst* next = SCBlock::Next(i);
        SCBlockUnlink(i);
        if (branch) {
          SCBlockInsertBefore(p, branch, i);
        } else {
          SCBlockAppend(p, i);
        }
        i = next;
      }
    }
  }
  if (info->IsVS()) {
    SCBlock* entry = cfg->GetMainEntryBlock();
    SCBlock* s = entry && entry->SuccCount() == 1 ? SCBlockSuccessor(entry, 0) : nullptr;
    // A successor reached from elsewhere too (a loop header) would run the
    // moved work again, its phis reading values now made after them.
    if (s && s != entry && s->PredCount() == 1) {
      // Fetched once and kept fixed, so the moved instructions land in their old order behind the
      // phis and ahead of the successor's own work. Null means there is no such instruction, and
      // they are appended.
      SCInst* at = SCBlockFirstNonPhi(s);
      SCInst* i = entry->FirstInst();
      while (i) {
        SCInst* next = SCBlock::Next(i);
        if (i->opcode != SCOpcode::init_opnd && i->opcode != SCOpcode::sys_input && i != cfg->firstSpecialInput) {
          SCBlockUnlink(i);
          if (at) {
            SCBlockInsertBefore(s, at, i);
          } else {
            SCBlockAppend(s, i);
          }
        }
        i = next;
      }
    }
  }
}

// Tries one or more orders from the same starting pressures, keeps the cheapest and carries its
// pressures into the next block. Complete client parameters replace the other trials, even in
// height mode.
void SCInstScheduler::RunTrials(SCSchedBlock* b, SCSchedMode mode) {
  std::vector<SCSchedNode*> best;
  float bestCost = 0;
  bool haveBest = false;
  int32_t bestPressure[4] = {};
  auto begin = [&](bool typed) {
    b->ResetScheduled();
    b->scalarPressure = scalarPressure;
    b->vectorPressure = vectorPressure;
    b->scalarPeak = scalarPeak;
    b->vectorPeak = vectorPeak;
    if (typed) b->weights->ClearCounters();
  };
  // A later order replaces the best only when strictly cheaper.
  auto finish = [&](bool commit) {
    const float cost = b->EstimateCost(startCycle, commit);
    if (haveBest && !(cost < bestCost)) return;
    best = b->schedule;
    bestCost = cost;
    haveBest = true;
    bestPressure[0] = b->scalarPressure;
    bestPressure[1] = b->vectorPressure;
    bestPressure[2] = b->scalarPeak;
    bestPressure[3] = b->vectorPeak;
  };
  SCSchedWeights client;
  if (ClientWeights(compiler, &client)) {
    begin(true);
    // The assignment below overwrites the whole weight record, so this counter is saved and put
    // back.
    const int32_t since = b->weights->sinceVectorLoad;
    *b->weights = client;
    b->weights->sinceVectorLoad = since;
    b->ScheduleTyped();
    finish(true);
  } else if (mode == SCSchedMode::kHeight) {
    begin(false);
    b->ScheduleByHeight();
    finish(false);
  } else {
    begin(false);
    b->ScheduleInIndexOrder();
    finish(false);
    begin(false);
    b->ScheduleByHeight();
    finish(false);
    const size_t rows = std::size(kSCSchedWeightRows);
    for (size_t r = 0; r < rows; ++r) {
      begin(true);
      SCSchedWeights& w = *b->weights;
      // Each row sets only the vector and scalar slots; the data-share slot keeps what it held.
      w.burstSize[0] = kSCSchedWeightRows[r].vectorBurst;
      w.liveLimit[0] = kSCSchedWeightRows[r].vectorLimit;
      w.burstSize[2] = kSCSchedWeightRows[r].scalarBurst;
      w.liveLimit[2] = kSCSchedWeightRows[r].scalarLimit;
      b->ScheduleTyped();
      finish(r + 1 == rows);
    }
  }
  // The block still holds the last order tried, which need not be the winner.
  b->schedule = best;
  scalarPressure = bestPressure[0];
  vectorPressure = bestPressure[1];
  scalarPeak = bestPressure[2];
  vectorPeak = bestPressure[3];
}

// Leaves the block as it was on every early return, since nothing is unlinked until the final
// order has been accepted.
void SCInstScheduler::ScheduleBlock(SCBlock* block, SCSchedMode mode, SCSchedUses* uses) {
  SCSchedBlock b(compiler, block, mode, uses);
  b.scalarBudget = scalarBudget;
  b.vectorBudget = vectorBudget;
  if (mode == SCSchedMode::kChain &&
      (b.instructionCount < kSCChainMinInstructions || b.instructionCount > kSCChainMaxInstructions))
    return;
  if (mode != SCSchedMode::kChain) b.InitHeuristics();
  b.BuildGraph();
  std::vector<SCSchedNode*> order;
  // A graph with a cycle (a terminator that is not last) keeps its block.
  if (b.nodes.empty() || !b.TopologicalOrder(&order)) return;
  if (mode == SCSchedMode::kChain) {
    b.ChainSchedule();
  } else {
    RunTrials(&b, mode);
  }
  if (b.schedule.empty()) return;
  std::vector<SCSchedNode*> final;
  FinalOrder(b.schedule, &final);
  if (!b.IsValidOrder(final)) return;
  // Unlinks all of them before appending any, so the appended run follows the final order exactly.
  for (SCSchedNode* g : final) SCBlockUnlink(g->inst);
  for (SCSchedNode* g : final) SCBlockAppend(block, g->inst);
  // The next block's cost estimate starts from this cycle. Chain mode runs no cost trials and
  // leaves it alone.
  if (mode != SCSchedMode::kChain) startCycle = final.back()->issueCycle;
}

void SCInstScheduler::Run() {
  SCCFG* cfg = compiler->scCfg;
  if (!cfg) return;
  const SCSchedMode mode = Mode();
  MoveVertexStageInstructions();
  SCSchedUses uses;
  CountUses(&uses);
  // A new epoch makes all earlier visit marks stale without clearing them.
  ++cfg->visitEpoch;
  // List order matters beyond the visit itself, because pressures and the start cycle pass from
  // one block to the next.
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    auto* block = static_cast<SCBlock*>(n);
    if (block->visitMark == cfg->visitEpoch) continue;
    block->visitMark = cfg->visitEpoch;
    ScheduleBlock(block, mode, &uses);
  }
}

}  // namespace orv::sc
