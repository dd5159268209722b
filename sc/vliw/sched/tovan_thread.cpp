// Clause starts of the VLIW chips: fetch clauses are cut after the chip's
// fetch limit or when a fetch needs a result of the open clause; exports,
// scratch access, emits and stores always start a clause.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/sched/tovan_internal.h"
#include "sc/vliw/sched/tovan_sched_model.h"

namespace orv::sc {

using namespace tovan;

namespace {
// Values of openClause. A fetch clause carries a window measured from windowStart, while
// kClauseNone makes the next memory access open a clause of its own.
constexpr int32_t kClauseNone = 0;
constexpr int32_t kClauseFetch = 1;
constexpr int32_t kClauseAlu = 2;
}  // namespace

TovanThreadModel::TovanThreadModel(Compiler* owner) : ThreadModel(owner) {}

// Run before a new sequence is followed, so that its first memory access opens a clause. edgeMode
// is not touched here and keeps what SetMode stored.
void TovanThreadModel::Reset() {
  ThreadModel::Reset();
  openClause = kClauseNone;
}

bool TovanThreadModel::IsLongLatency(IRInst* inst) {
  return inst && (Has(inst, OpProp::UsesFetchUnit) || inst->Opcode() == IrOp::IrCbLoad);
}

bool TovanThreadModel::ForcesClauseStart(IRInst* inst) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  return Has(inst, OpProp::IsExport) || Has(inst, OpProp::IsExportRing) ||
         (op == IrOp::IrScratchLoad && !Has(inst, OpProp::IsScratchFetch)) || op == IrOp::IrEmit ||
         op == IrOp::IrCut || op == IrOp::IrEmitThenCut ||
         (Has(inst, OpProp::IsFenceOrTimer) && inst->OpWord(kWordStreamKey) != 0) ||
         Has(inst, OpProp::IsUavStore) || Has(inst, OpProp::IsLdVpmAcMask) || op == IrOp::IrScratchStore;
}

// Takes nodes in scheduled order with their cycles already set, because the window arithmetic
// compares node->cycle with the clause's start.
void TovanThreadModel::Advance(SchedNode* node) {
  if (!node || !node->inst) return;
  IRInst* inst = node->inst;
  if (ForcesClauseStart(inst)) {
    inst->SetFlag(kInstFlagClauseStart);
    // The forced instruction leaves no clause open, so a fetch right behind it is flagged as well.
    openClause = kClauseNone;
    windowStart = node->cycle;
    return;
  }
  if (IsLongLatency(inst)) lastLongLatency = node->cycle;
  if (Has(inst, OpProp::IsMemoryAccess)) {
    if (openClause == kClauseFetch) {
      // The edges followed must lead to nodes that already have their cycle: predecessors in mode
      // 1, successors otherwise.
      const SchedEdge* edges = edgeMode == 1 ? node->predecessors : node->successors;
      const uint32_t count = edgeMode == 1 ? node->numPredecessors : node->numSuccessors;
      bool passed = true;
      for (uint32_t i = 0; i < count && passed; ++i) {
        if (!edges[i].longLatency || !edges[i].other) continue;
        const int32_t cycle = edges[i].other->cycle;
        // A long-latency neighbour inside the current window cuts the clause. A cycle below 1 is
        // treated the same way.
        if (cycle < 1 || cycle >= windowStart) passed = false;
      }
      const int32_t limit = compiler && compiler->chip ? compiler->chip->GetClauseLimitA() : 8;
      // With limit 8 and windowStart 10, a fetch at cycle 17 stays (7 < 8), while one at 18 is
      // flagged and moves windowStart to 18.
      if (passed && node->cycle - windowStart < limit) return;
      inst->SetFlag(kInstFlagClauseStart);
      windowStart = node->cycle;
    } else {
      inst->SetFlag(kInstFlagClauseStart);
      openClause = kClauseFetch;
      windowStart = node->cycle;
    }
  } else if (Has(inst, OpProp::IsAlu)) {
    if (openClause == kClauseAlu) {
      // Switching to ALU work sets no flag here; an ALU instruction that already carries one only
      // moves the window.
      if (inst->TestFlag(kInstFlagClauseStart)) windowStart = node->cycle;
    } else {
      openClause = kClauseAlu;
      windowStart = node->cycle;
    }
  }
}

}  // namespace orv::sc
