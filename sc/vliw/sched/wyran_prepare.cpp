// The whole-program passes of the four-slot model: which blocks mix the two
// restricted operation kinds, and the LDS operations a workgroup barrier
// must see complete.
#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/sched/tovan_internal.h"
#include "sc/vliw/sched/wyran_sched_model.h"

namespace orv::sc {

using namespace tovan;

namespace {

constexpr uint32_t kKindLds = 90;
constexpr uint32_t kInstFlagTracked = 4;
constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kReadX = PackChannels(0, kSelectorUnused, kSelectorUnused, kSelectorUnused);
constexpr uint32_t kReadXY = PackChannels(0, 1, kSelectorUnused, kSelectorUnused);

// LDS operations without a returning form: the barrier waits on a dummy read.
constexpr uint32_t kNoReturningForm[] = {IrOp::IrLDSWrite2, IrOp::IrLDSWriteByte, IrOp::IrLDSWriteShort};

// Maps a write-only LDS opcode to the one that does the same work and also returns a value.
// RunBarrierLdsPass swaps the opcode in place and hangs a projection on the returned value.
struct ReturningForm {
  uint32_t from;
  uint32_t to;
};
constexpr ReturningForm kReturningForms[] = {
    {IrOp::IrLDSWrite, IrOp::IrLDSReadXchg},   {IrOp::IrLDSWriteRel, IrOp::IrLDSReadXchgRel},
    {IrOp::IrLDSAdd, IrOp::IrLDSReadAdd},      {IrOp::IrLDSInc, IrOp::IrLDSReadInc},
    {IrOp::IrLDSDec, IrOp::IrLDSReadDec},      {IrOp::IrLDSSub, IrOp::IrLDSReadSub},
    {IrOp::IrLDSRSub, IrOp::IrLDSReadRSub},    {IrOp::IrLDSMin, IrOp::IrLDSReadMin},
    {IrOp::IrLDSMax, IrOp::IrLDSReadMax},      {IrOp::IrLDSUMin, IrOp::IrLDSReadUMin},
    {IrOp::IrLDSUMax, IrOp::IrLDSReadUMax},    {IrOp::IrLDSAnd, IrOp::IrLDSReadAnd},
    {IrOp::IrLDSOr, IrOp::IrLDSReadOr},        {IrOp::IrLDSXor, IrOp::IrLDSReadXor},
    {IrOp::IrLDSMskor, IrOp::IrLDSReadMskor},  {IrOp::IrLDSCmp, IrOp::IrLDSCmpXchg},
};

bool IsLive(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

// Dead instructions still linked in a block are skipped through the in-block flag, so a barrier
// does not wait on them.
bool IsBarrierLdsOperation(const IRInst* inst) {
  return IsLive(inst) &&
         (Has(inst, OpProp::IsLdsAtomicReturn) || Has(inst, OpProp::IsLdsWrite) || Has(inst, OpProp::IsLdsRead));
}

// Per block, the LDS operations that can be the last one run before it ends;
// sorted by id so that unions and comparisons are cheap and repeatable.
using LdsSet = std::vector<IRInst*>;

bool ById(const IRInst* a, const IRInst* b) { return a->id < b->id; }

// Both inputs must already be sorted by id, as std::set_union requires; the result is sorted too
// and holds a shared operation once. For ids {3, 7} and {5, 7} it gives {3, 5, 7}.
void Unite(LdsSet* into, const LdsSet& from) {
  LdsSet merged;
  merged.reserve(into->size() + from.size());
  std::set_union(into->begin(), into->end(), from.begin(), from.end(), std::back_inserter(merged), ById);
  into->swap(merged);
}

// Answers null for a null block or one that is not a sync barrier, so callers test the result
// before using it.
IRInst* BarrierOf(Block* block) {
  return block && block->IsSyncBarrier() ? static_cast<SyncBarrierBlock*>(block)->GetBarrier() : nullptr;
}

}  // namespace

void WyranSchedModel::PrepareProgram(CFG* cfg) { PrepareProgram(cfg, ProgramVisitor{}); }

// Runs the Tovan preparation first, then classifies the blocks it leaves behind, and last rewrites
// the LDS operations in front of barriers. The result tells the caller whether the visitor was
// already run; an empty visitor is handed down when the last step may still change the program.
bool WyranSchedModel::PrepareProgram(CFG* cfg, ProgramVisitor visitor) {
  if (!cfg) return false;
  // Drops projections of an earlier program, whose pointers FinishProgram would otherwise follow.
  barrierProjections.clear();
  const bool lateLds = compiler->IsOption(Option::DisableLdsBug298501Workaround);
  const bool later = compiler->IsOption(Option::Unnamed206);
  // Only the barrier LDS pass changes instructions after the Tovan walk:
  // without it the caller's walk may share that one.
  bool hasBarrierBlock = false;
  for (Block* block = cfg->FirstBlock(); block && !hasBarrierBlock && !lateLds; block = cfg->NextBlock(block))
    hasBarrierBlock = block->IsSyncBarrier();
  const bool visited = TovanSchedModel::PrepareProgram(cfg, hasBarrierBlock ? ProgramVisitor{} : visitor);
  // With the LDS pass off and option 206 off, classification is skipped too, so neither the block
  // flags nor the chip's mode word are set here.
  if (lateLds && !later) return visited;
  const std::vector<Block*> barriers = ClassifyRestrictedBlocks(cfg);
  if (!barriers.empty()) RunBarrierLdsPass(cfg, barriers);
  return visited;
}

// Gives each block the kind of its first restricted operation and counts it once under that kind.
// Blocks that mix kinds are flagged during the walk, blocks of the minority kind after it, since
// the majority is known only when all blocks are counted. The barrier blocks are gathered in the
// same walk.
std::vector<Block*> WyranSchedModel::ClassifyRestrictedBlocks(CFG* cfg) {
  const bool collect = !compiler->IsOption(Option::DisableLdsBug298501Workaround);
  std::vector<Block*> barriers;
  std::vector<std::pair<Block*, RestrictedKind>> kinds;
  int32_t firstKindBlocks = 0, secondKindBlocks = 0;
  for (Block* block = cfg->FirstBlock(); block; block = cfg->NextBlock(block)) {
    RestrictedKind kind = RestrictedKind::None;
    for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst)) {
      if (!IsLive(inst)) continue;
      const RestrictedKind k = RestrictedKindOf(inst);
      if (k == RestrictedKind::None) continue;
      if (kind == RestrictedKind::None) {
        kind = k;
        ++(k == RestrictedKind::First ? firstKindBlocks : secondKindBlocks);
      } else if (k != kind) {
        block->flags |= kBlockRestrictedMix;
        // One mismatch settles the flag. The block remains counted under its first kind.
        break;
      }
    }
    if (kind != RestrictedKind::None) kinds.emplace_back(block, kind);
    if (!collect) continue;
    const IRInst* barrier = BarrierOf(block);
    // Only a fence with a non-zero kWordAux word qualifies; other barrier blocks still take part
    // in the data flow of the LDS pass but get no rewrite.
    if (barrier && Has(barrier, OpProp::IsFenceOrTimer) && barrier->OpWord(kWordAux) != 0) barriers.push_back(block);
  }
  if (firstKindBlocks > 0 && secondKindBlocks > 0) {
    // A tie goes to the first kind. With 2 first-kind and 3 second-kind blocks the majority is
    // Second and the 2 first-kind blocks are flagged; with 2 and 2 the second-kind blocks are.
    const RestrictedKind majority =
        firstKindBlocks < secondKindBlocks ? RestrictedKind::Second : RestrictedKind::First;
    for (const auto& [block, kind] : kinds)
      if (kind != majority) block->flags |= kBlockRestrictedMix;
  }
  const bool secondMajority =
      secondKindBlocks > 0 && (firstKindBlocks == 0 || firstKindBlocks < secondKindBlocks);
  // Written on each classification, with 0 when the second kind has no majority, so a value from
  // an earlier program does not linger.
  if (chipModel) chipModel->SetTessmarField(secondMajority ? kTessmarFieldSecondKind : 0);
  return barriers;
}

// Works in two stages. A forward data flow finds, for each block, the LDS operations that may be
// the last ones run before its end. Then each collected barrier either gets a dummy read in front
// of it or has the writes reaching it switched to returning forms with a projection behind each.
void WyranSchedModel::RunBarrierLdsPass(CFG* cfg, const std::vector<Block*>& barriers) {
  std::vector<Block*> blocks;
  std::unordered_map<const Block*, size_t> index;
  for (Block* block = cfg->FirstBlock(); block; block = cfg->NextBlock(block)) {
    index.emplace(block, blocks.size());
    blocks.push_back(block);
  }
  const size_t n = blocks.size();
  std::vector<IRInst*> own(n, nullptr);
  // Later operations overwrite earlier ones, so own[i] ends as the last LDS operation of the
  // block. Only that one is tracked for the barrier.
  for (size_t i = 0; i < n; ++i)
    for (IRInst* inst = blocks[i]->FirstInst(); inst; inst = blocks[i]->NextInst(inst))
      if (IsBarrierLdsOperation(inst)) own[i] = inst;
  std::vector<LdsSet> sets(n);
  // A block with an LDS operation of its own starts with that single entry and keeps it, since the
  // loop below skips it: its own operation hides those arriving from predecessors. Sync barrier
  // blocks start empty even if they hold one.
  for (size_t i = 0; i < n; ++i)
    if (own[i] && !blocks[i]->IsSyncBarrier()) sets[i] = {own[i]};
  // Sets only grow and each round carries an operation at least one block
  // further, so the block count bounds the rounds (a loop cannot spin it).
  bool changed = true;
  // If A ends with write 5, B has no LDS operation and barrier C follows, then with blocks in that
  // order round 0 carries 5 through B into C and round 1 finds no change. A block order against
  // the flow takes more rounds.
  for (size_t round = 0; changed && round <= n; ++round) {
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      Block* block = blocks[i];
      if (own[i] && !block->IsSyncBarrier()) continue;
      Block* first = block->NumPredecessors() ? block->Predecessor(0) : nullptr;
      auto found = first ? index.find(first) : index.end();
      LdsSet next;
      if (block->IsSyncBarrier()) {
        // A barrier block takes the set of its first predecessor alone, the same edge on which the
        // dummy read is placed below.
        if (found != index.end()) next = sets[found->second];
      } else if (!(first && first->IsSyncBarrier())) {
        for (uint32_t p = 0; p < block->NumPredecessors(); ++p) {
          auto it = index.find(block->Predecessor(p));
          if (it != index.end()) Unite(&next, sets[it->second]);
        }
      }
      if (next != sets[i]) {
        sets[i].swap(next);
        changed = true;
      }
    }
  }

  const bool track = cfg->KeepsUseLists();
  std::vector<IRInst*> switched;
  for (Block* barrierBlock : barriers) {
    const LdsSet& s = sets[index[barrierBlock]];
    // One operation without a returning form is enough to choose the dummy read, which then serves
    // the whole set; no opcode is switched for this barrier.
    const bool needsRead = std::any_of(s.begin(), s.end(), [](const IRInst* inst) {
      return std::find(std::begin(kNoReturningForm), std::end(kNoReturningForm), inst->Opcode()) !=
             std::end(kNoReturningForm);
    });
    if (needsRead) {
      Block* pred = barrierBlock->NumPredecessors() ? barrierBlock->Predecessor(0) : nullptr;
      if (!pred) continue;
      // The read gets a block of its own on the edge into the barrier, so it runs only on the way
      // to that barrier and not on other exits of the predecessor.
      Block* middle = NewBlock<Block>(compiler);
      cfg->InsertBlockAfter(pred, middle);
      pred->InsertOnEdge(barrierBlock, middle);
      // The new block and edges make the cached orders and dominators stale.
      cfg->InvalidateOrders();
      IRInst* read = NewIRInst(IrOp::IrLDSRead, compiler);
      read->resultCount = 1;
      read->ops[0].kind = 0;
      read->ops[0].number = read->id;
      read->ops[0].swizzle = kWriteX;
      // Operand 1 is the literal -1 in all four channels, of which the read uses x.
      SetSourceLiteralInt(read, cfg, 1, -1, -1, -1, -1);
      read->SetOperandSwizzle(1, kReadX);
      read->sourceCount = 1;
      IRInst* barrier = BarrierOf(barrierBlock);
      const int32_t sources = barrier ? barrier->sourceCount : 0;
      // The barrier's first operand of the LDS kind, if there is one, becomes operand 2 of the
      // read. Without one the read keeps its single source.
      for (int32_t i = 1; i <= sources; ++i) {
        const auto k = static_cast<uint32_t>(i);
        if (OperandKind(barrier, k) != kKindLds) continue;
        read->CopyOperand(2, *barrier, k, compiler);
        if (IRInst* def = read->GetSourceInst(2)) {
          // CopyOperand brought the definition pointer along. It is cleared so that SetSource
          // makes the link itself, under the program's use-list setting.
          read->GetOperand(2)->source = nullptr;
          read->SetSource(2, def, track, compiler);
        }
        read->sourceCount = 2;
        break;
      }
      middle->Append(read);
      continue;
    }
    for (IRInst* inst : s) {
      if (!Has(inst, OpProp::IsLdsWrite)) continue;
      // The same write can reach several barriers, but it is switched once and gets one
      // projection.
      if (std::find(switched.begin(), switched.end(), inst) != switched.end()) continue;
      const ReturningForm* form = nullptr;
      for (const ReturningForm& f : kReturningForms)
        if (f.from == inst->Opcode()) form = &f;
      if (!form || !inst->block) continue;
      inst->SetOpcodeInfo(form->to, compiler);
      switched.push_back(inst);
      // The relative exchange is the only form here whose projection takes two channels, x and y;
      // the others take x.
      const bool pair = form->to == IrOp::IrLDSReadXchgRel;
      IRInst* projection = NewIRInst(IrOp::IrProjection, compiler);
      projection->resultCount = 1;
      projection->ops[0].kind = 0;
      projection->ops[0].number = projection->id;
      projection->ops[0].swizzle = pair ? kWriteXY : kWriteX;
      projection->SetSource(1, inst, track, compiler);
      projection->SetOperandSwizzle(1, pair ? kReadXY : kReadX);
      projection->sourceCount = 1;
      // The projection sits directly behind its operation, in that operation's block rather than
      // at the barrier, and is remembered for FinishProgram.
      inst->block->InsertAfter(inst, projection);
      barrierProjections.push_back(projection);
    }
  }
}

// Must run after scheduling: until then the projections carry a real write mask, which is removed
// here.
void WyranSchedModel::FinishProgram() {
  if (compiler->IsOption(Option::DisableLdsBug298501Workaround)) {
    barrierProjections.clear();
    return;
  }
  CFG* cfg = compiler->cfg;
  for (IRInst* projection : barrierProjections) {
    projection->ops[0].swizzle = kWriteNone;
    projection->SetFlag(kInstFlagTracked);
    if (cfg) cfg->TrackInstruction(projection);
    IRInst* source = projection->GetSourceInst(1);
    if (source && source->Opcode() == IrOp::IrLDSReadXchgRel) {
      // The two-channel form has both masks set again, so the operation still returns x and y
      // although its projection no longer writes them.
      source->ops[0].swizzle = kWriteXY;
      projection->SetOperandSwizzle(1, kReadXY);
    }
  }
  // Emptied so that a second call does not finish the same projections again.
  barrierProjections.clear();
}

}  // namespace orv::sc
