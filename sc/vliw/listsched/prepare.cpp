// Whole-shader preparation before the first block is scheduled: write-channel
// words, values that cross blocks (flag bit 5) through register webs, the
// LDS-queue split, and the physical registers read in or after each block.
#include <algorithm>
#include <iterator>
#include <memory>
#include <numeric>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/channel_defs.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/channels/channel_passes.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindLdsQueue = 102;
// The preparation walk's lists start with room for a small shader.
constexpr size_t kWalkReserve = 128;

template <class F>
void ForEachInst(const std::vector<Block*>& blocks, F&& f) {
  for (Block* b : blocks) {
    for (DListNode* p = b->instructions.First(); p && p != b->instructions.End();) {
      auto* inst = static_cast<IRInst*>(p);
      p = p->next;
      f(b, inst);
    }
  }
}

bool IsConstantKind(uint32_t kind) {
  switch (kind) {
    case 2: case 13: case 14: case 15: case 43: case 44: case 45: case 55: case 56: case 72: case 73: case 74:
      return true;
    default:
      return false;
  }
}

struct Webs {
  std::vector<int32_t> parent;
  std::vector<uint8_t> crossing;
  int32_t Find(int32_t i) {
    int32_t root = i;
    while (parent[static_cast<size_t>(root)] != root) root = parent[static_cast<size_t>(root)];
    while (parent[static_cast<size_t>(i)] != root) {
      const int32_t next = parent[static_cast<size_t>(i)];
      parent[static_cast<size_t>(i)] = root;
      i = next;
    }
    return root;
  }
  void Unite(int32_t a, int32_t b, bool cross) {
    a = Find(a);
    b = Find(b);
    const uint8_t c = static_cast<uint8_t>(crossing[static_cast<size_t>(a)] | crossing[static_cast<size_t>(b)] | cross);
    if (a < b) std::swap(a, b);
    parent[static_cast<size_t>(a)] = b;
    crossing[static_cast<size_t>(b)] = c;
  }
};

// Drops the chained predecessor (the last source) of inst and returns it.
IRInst* DetachPredecessor(IRInst* inst, Compiler* c) {
  if (!inst->TestFlag(8) || inst->sourceCount < 1) return nullptr;
  const auto last = static_cast<uint32_t>(inst->sourceCount);
  IRInst* p = inst->GetSourceInst(last);
  inst->SetSource(last, nullptr, true, c);
  inst->RemoveOperand(last);
  inst->ClearFlag(8);
  return p;
}

// The liveness walk can mark something for inst only when a fixed register
// lies on one of its sources' chains, or when it is an index-register load
// from a fixed chain; for every other instruction that walk does nothing.
// Reads nothing the rest of the preparation changes (flags 6 and 8, chains,
// the opcode once an IrCalleeDef is renamed) unless the LDS split runs, and
// then the liveness walks the blocks instead.
bool MayMarkLiveness(const IRInst* inst) {
  for (int32_t j = 1; j <= inst->sourceCount; ++j) {
    int32_t steps = 0;
    for (const IRInst* d = inst->GetSourceInst(static_cast<uint32_t>(j)); d && steps < 4096;
         d = ChainedPredecessor(d), ++steps)
      if (d->TestFlag(6)) return true;
  }
  return IsSrc1OliOrOri(inst) && HasPlainRegisterResult(inst) && inst->TestFlag(6) && inst->TestFlag(8);
}

}  // namespace

void IRListScheduler::PrepareProgram(bool withModel) {
  HwLimits* chip = compiler->chip;
  const bool marksDefs = chip->IsSoftIlA();

  // One walk over the instructions does the fresh-number floor, the
  // per-instruction preparation and the register webs' unions (a long
  // shader's instructions do not stay in the caches from walk to walk); with
  // the model, it is the model's own preparation walk. Whether a web crosses
  // blocks is decided after the walk: flag 5 may still be set on an
  // instruction by a later reader, so the flags of the web members are noted
  // by id (`crossFlag`, every set mirrored there) and read once the walk is
  // done. Ids count up to the compiler's latest (the model's walk makes
  // instructions as it goes).
  struct Walk {
    Walk(IRListScheduler& scheduler, bool defs) : s(scheduler), marksDefs(defs) {
      Grow();
      // Room for a small shader at once: growing from nothing reallocates
      // each list several times per compile.
      members.reserve(kWalkReserve);
      webInsts.reserve(kWalkReserve);
      pendingCross.reserve(kWalkReserve);
    }
    IRListScheduler& s;
    bool marksDefs;
    // Inside the model's walk: flag 5 is set once the walk is done (the
    // model copies instructions with their flags), and an IrCalleeDef, whose
    // renaming the model would see, ends the shared walk.
    bool shared = false;
    bool abandoned = false;
    Webs webs;
    std::vector<uint8_t> crossFlag;
    std::vector<int32_t> members;
    std::vector<std::pair<IRInst*, int32_t>> webInsts;
    std::vector<IRInst*> splits, pendingCross;
    // Two instructions noted under one id make `crossFlag` a mix of both.
    std::vector<IRInst*> noted;
    bool sharedIds = false;
    bool queueWritten = false;
    size_t walkPos = 0;

    // Sized for every id made so far.
    void Grow() {
      const size_t from = noted.size(), size = static_cast<size_t>(std::max(s.compiler->nextInstId, 0)) + 1;
      if (size <= from) return;
      webs.parent.resize(size);
      std::iota(webs.parent.begin() + static_cast<std::ptrdiff_t>(from), webs.parent.end(), static_cast<int32_t>(from));
      webs.crossing.resize(size, 0);
      crossFlag.resize(size, 0);
      noted.resize(size, nullptr);
    }
    bool ValidId(const IRInst* x) {
      if (!x || x->id < 0 || x->id > std::max(s.compiler->nextInstId, 0)) return false;
      if (static_cast<size_t>(x->id) >= noted.size()) Grow();
      return true;
    }
    void Note(IRInst* x) {
      IRInst*& at = noted[static_cast<size_t>(x->id)];
      sharedIds = sharedIds || (at && at != x);
      at = x;
    }
    void SetCross(IRInst* d) {
      if (shared) pendingCross.push_back(d);
      else d->SetFlag(5);
      if (!ValidId(d)) return;
      Note(d);
      crossFlag[static_cast<size_t>(d->id)] = 1;
    }
    void Member(IRInst* m) {
      Note(m);
      crossFlag[static_cast<size_t>(m->id)] |= m->TestFlag(5) ? 1 : 0;
      members.push_back(m->id);
    }
    void Visit(Block* b, IRInst* inst) {
      if (abandoned) return;
      queueWritten = queueWritten || ResultKind(inst) == kKindLdsQueue;
      // Fresh register numbers start above every number the shader uses.
      if (HasPlainRegisterResult(inst) && !inst->TestFlag(6))
        s.cfg->regs.registerCounter = std::max(s.cfg->regs.registerCounter, inst->ops[0].number);
      if (!SchedIsLive(inst)) return;
      const uint32_t op = inst->Opcode();
      if (op == IrOp::IrCalleeDef && shared) {
        abandoned = true;
        return;
      }
      while (s.blockList[walkPos] != b) ++walkPos;
      inst->writeChannels = WrittenOrConstChannelFlags(inst->GetWriteMask());
      inst->ops[0].source = nullptr;
      if (b->IsAny()) SetCross(inst);
      if (op == IrOp::IrCalleeDef) inst->SetOpcodeInfo(IrOp::IrMovFloat, s.compiler);
      // Noted while the instruction and its sources are at hand.
      if (MayMarkLiveness(inst)) s.liveInsts.emplace_back(inst, walkPos);
      if (WritesConstCacheReg(inst))
        s.bufferCount =
            std::max(s.bufferCount, static_cast<int32_t>(std::min(inst->OpWord(kWordWindowBank), 4095u)) + 1);
      const int32_t n = inst->sourceCount;
      if (op == IrOp::IrPhi) {
        SetCross(inst);
        for (int32_t i = 1; i <= n; ++i)
          if (IRInst* d = inst->GetSourceInst(static_cast<uint32_t>(i))) SetCross(d);
      } else if (op != IrOp::IrLit || marksDefs) {
        for (int32_t i = 1; i <= n; ++i) {
          IRInst* d = inst->GetSourceInst(static_cast<uint32_t>(i));
          if (d && d->block != b) SetCross(d);
        }
      } else {
        SetCross(inst);
      }

      if (SchedOpFlag(inst, 21, 0x80) || IsSrc1Lds(inst)) splits.push_back(inst);

      // Register webs: chained writers and plain copies share a register.
      if (!ValidId(inst)) return;
      webInsts.emplace_back(inst, inst->id);
      IRInst* other = nullptr;
      if (inst->TestFlag(8)) {
        other = ChainedPredecessor(inst);
      } else if (SchedOpFlag(inst, 19, 0x20) && IsPureCopyable(inst) && !inst->TestFlag(1)) {
        const uint32_t rk = ResultKind(inst), sk = OperandKind(inst, 1);
        if (rk != 82 && rk != 95 && sk != 82 && sk != 95 && !IsConstantKind(sk)) other = inst->GetSourceInst(1);
      }
      Member(inst);
      if (other && ValidId(other)) {
        Member(other);
        webs.Unite(inst->id, other->id, false);
      }
    }
  };
  auto walk = std::make_unique<Walk>(*this, marksDefs);
  liveInsts.clear();
  bool walked = false;
  if (withModel) {
    walk->shared = true;
    ResourceModel::ProgramVisitor visitor{[](void* w, Block* b, IRInst* inst) { static_cast<Walk*>(w)->Visit(b, inst); },
                                          walk.get()};
    walked = resources->PrepareProgram(cfg, visitor) && !walk->abandoned;
    // The model may add blocks (a dummy read before a barrier): they are
    // scheduled like the others, and the block positions the shared walk
    // noted no longer hold, so the walk runs again over the new list.
    if (cfg->NumBlocks() != blockList.size()) {
      blockList.clear();
      for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) blockList.push_back(b);
      blockPositionsFor = 0;
      blockPositions.clear();
      walked = false;
    }
  }
  if (!walked) {
    walk = std::make_unique<Walk>(*this, marksDefs);
    liveInsts.clear();
    ForEachInst(blockList, [&](Block* b, IRInst* inst) { walk->Visit(b, inst); });
  }
  for (IRInst* d : walk->pendingCross) d->SetFlag(5);
  Webs& webs = walk->webs;
  std::vector<uint8_t>& crossFlag = walk->crossFlag;
  std::vector<IRInst*>& splits = walk->splits;
  const bool shared = walk->sharedIds;
  const bool queueWritten = walk->queueWritten;
  for (const int32_t m : walk->members)
    if (crossFlag[static_cast<size_t>(m)]) webs.crossing[static_cast<size_t>(webs.Find(m))] = 1;
  // With one instruction per id, `crossFlag` is the instruction's flag 5 as
  // the walk left it: only the instructions whose flag changes are touched.
  for (const auto& [inst, id] : walk->webInsts) {
    const bool cross = webs.crossing[static_cast<size_t>(webs.Find(id))] != 0;
    if (!shared && cross == (crossFlag[static_cast<size_t>(id)] != 0)) continue;
    if (cross) inst->SetFlag(5);
    else inst->ClearFlag(5);
  }

  // Only the split below makes queue writes: without any, no instruction
  // reads the queue and the cycle loop need not look at sources for one.
  queueWrites = queueWritten || !splits.empty();
  // The split adds instructions: then the liveness walks the blocks again.
  if (!splits.empty()) liveInsts.clear();
  liveInstsValid = splits.empty();

  // LDS-queue reads: a queue write of x, then a copy into the result.
  for (IRInst* inst : splits) {
    Block* b = inst->block;
    IRInst* p = DetachPredecessor(inst, compiler);
    IRInst* r = CloneDetached(*inst, compiler, false);
    r->DListNode::InsertBefore(inst);
    r->block = b;
    r->AddToSourceUseLists(compiler);
    r->ops[0].swizzle = kWriteX;
    r->writeChannels = 0x00000001u;
    r->ops[0].number = r->id;
    r->ops[0].kind = kKindLdsQueue;
    r->ClearFlag(5);
    r->sideLinks[0] = r->sideLinks[1] = 0;
    inst->DetachSources(compiler);
    for (int32_t i = inst->sourceCount; i >= 1; --i) inst->RemoveOperand(static_cast<uint32_t>(i));
    inst->SetOpcodeInfo(IrOp::IrMovFloat, compiler);
    inst->sourceCount = 1;
    inst->SetSource(1, r, true, compiler);
    inst->ops[1].number = r->ops[0].number;
    inst->ops[1].kind = kKindLdsQueue;
    inst->ops[1].swizzle = SwizzleKeepFlagged(0x00000000u, inst->writeChannels);
    inst->ops[1].modifiers = kModPopsQueue;
    inst->ClearFlag(15);
    inst->ClearFlag(16);
    if (!p) continue;
    if (inst->TestFlag(5)) {
      IRInst* t = CloneDetached(*inst, compiler, false);
      t->DListNode::InsertBefore(inst);
      t->block = b;
      t->AddToSourceUseLists(compiler);
      t->ops[0].number = t->id;
      t->ops[0].kind = 0;
      inst->SetSource(1, t, true, compiler);
      inst->ops[1].number = t->ops[0].number;
      inst->ops[1].kind = 0;
      inst->ops[1].modifiers = 0;
      inst->ops[1].swizzle = IdentitySwizzleForMask(inst->GetWriteMask());
      inst->sideLinks[0] = inst->sideLinks[1] = 0;
    }
    inst->SetPredicate(p, true, compiler);
  }
  MarkWholeQuadSlice();
}

namespace {

constexpr uint32_t kInstFlagWholeQuad = 12;
constexpr uint32_t kBlockFlagWholeQuad = 0x8000;

}  // namespace

// Option 94 on a pixel shader: what the quad-gradient instructions read runs
// for the whole quad (no valid-pixel bit), and so do the branches that
// decide whether it runs.
void IRListScheduler::MarkWholeQuadSlice() {
  if (cfg->stage != 1 || !IsOn(Option::ValidPixelMode)) return;
  MarkStacks stacks;
  ForEachInst(blockList, [&](Block*, IRInst* inst) {
    if (!SchedIsLive(inst) || !UsesQuadGradients(inst, compiler->chip)) return;
    IRInst* d = inst->GetSourceInst(1);
    if (!d || d->TestFlag(kInstFlagWholeQuad)) return;
    d->SetFlag(kInstFlagWholeQuad);
    stacks.insts.push_back(d);
  });
  // The optimiser's backward marking, with the scheduler's own flags.
  PropagateMark(cfg, &stacks, kInstFlagWholeQuad, kBlockFlagWholeQuad);
}

namespace {

// The i-th call site of a subroutine entry, null past the last.
Block* CallSite(const Block* entry, uint32_t i) {
  const auto* e = static_cast<const SubrEntryBlock*>(entry);
  if (!e->callSites || i >= e->callSites->size) return nullptr;
  return reinterpret_cast<CallBlock*>(e->callSites->data[i]);
}

}  // namespace

void IRListScheduler::ComputeRegisterLiveness() {
  const size_t nb = blockList.size();
  readSets.assign(nb, std::vector<uint8_t>(static_cast<size_t>(regCount), 0));
  liveOut.assign(nb, std::vector<uint8_t>(static_cast<size_t>(regCount), 0));
  for (Block* b : blockList) b->schedStamp = cfg->schedStamp;
  ++cfg->schedStamp;
  // Without any register marked every set stays empty: the fixed point
  // below has nothing to carry.
  // Registers at or past `markedEnd` are in no set: the fixed point looks
  // below it only.
  bool marked = false;
  size_t markedEnd = 0;
  auto mark = [&](std::vector<uint8_t>& set, int32_t r) {
    if (r < 0 || r >= regCount) return;
    set[static_cast<size_t>(r)] = 1;
    marked = true;
    markedEnd = std::max(markedEnd, static_cast<size_t>(r) + 1);
  };

  auto visit = [&](size_t bi, Block* b, IRInst* inst) {
    for (int32_t j = 1; j <= inst->sourceCount; ++j) {
      IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(j));
      // Only a fixed register on the chain is marked: without one (most
      // sources: a plain value, no chain) the channels read do not matter.
      bool fixed = false;
      int32_t steps = 0;
      for (IRInst* d = def; d && !fixed && steps < 4096; d = ChainedPredecessor(d), ++steps) fixed = d->TestFlag(6);
      if (!fixed) continue;
      uint32_t need = SourceChannelsReadFlags(inst, static_cast<uint32_t>(j), 0x01010101u, cfg);
      // Bounded: a damaged chain cannot hold the walk.
      for (steps = 0; def && need && steps < 4096; ++steps) {
        if (def->TestFlag(6)) {
          if (inst->Opcode() == IrOp::IrPhi) {
            // A subroutine entry's phi operands come from its call sites.
            Block* from = b->Predecessor(static_cast<uint32_t>(j - 1));
            if (b->IsSubrEntry()) from = CallSite(b, static_cast<uint32_t>(j - 1));
            const int32_t pos = BlockPosition(from);
            if (pos >= 0) mark(liveOut[static_cast<size_t>(pos)], def->ops[0].number);
          } else {
            mark(readSets[bi], def->ops[0].number);
          }
          break;
        }
        for (uint32_t c = 0; c < 4; ++c)
          if (ChannelByte(def->writeChannels, c)) need &= ~(0xffu << (8 * c));
        def = ChainedPredecessor(def);
      }
    }
    // Index-register loads from fixed chains keep their registers alive.
    if (IsSrc1OliOrOri(inst) && HasPlainRegisterResult(inst) && inst->TestFlag(6) && inst->TestFlag(8)) {
      int32_t steps = 0;
      for (IRInst* m = inst; m && steps < 4096; m = ChainedPredecessor(m), ++steps)
        if (HasPlainRegisterResult(m) && m->TestFlag(6)) m->SetFlag(4);
    }
  };
  if (liveInstsValid) {
    // The live instructions preparation found the walk may mark something
    // for (MayMarkLiveness), last first; for the others it does nothing.
    for (auto it = liveInsts.rbegin(); it != liveInsts.rend(); ++it)
      visit(it->second, blockList[it->second], it->first);
  } else {
    for (size_t bi = 0; bi < nb; ++bi) {
      Block* b = blockList[bi];
      for (DListNode* p = b->instructions.First(); p && p != b->instructions.End(); p = p->next) {
        auto* inst = static_cast<IRInst*>(p);
        if (SchedIsLive(inst)) visit(bi, b, inst);
      }
    }
  }
  liveInsts.clear();
  liveInstsValid = false;
  if (!marked) return;

  // Fixed point over the blocks, last first. A call block also needs what
  // its callee reads; a second pass then gives subroutine exits what the
  // blocks after each call site read.
  bool calls = false;
  for (int32_t pass = 0; pass < 2 && (pass == 0 || calls); ++pass) {
    for (bool changed = true; changed;) {
      changed = false;
      for (size_t k = nb; k-- > 0;) {
        Block* b = blockList[k];
        if (pass == 1 && b->IsSubrEntry()) continue;
        std::vector<uint8_t>& out = liveOut[k];
        auto take = [&](const Block* from) {
          const int32_t pos = BlockPosition(from);
          if (pos < 0) return;
          const std::vector<uint8_t>& in = readSets[static_cast<size_t>(pos)];
          for (size_t r = 0, end = std::min(in.size(), markedEnd); r < end; ++r)
            if (in[r] && !out[r]) out[r] = 1, changed = true;
        };
        if (b->IsSubrExit()) {
          if (pass == 1 && b->subroutineEntry && b->subroutineEntry->IsSubrEntry())
            for (uint32_t i = 0; Block* call = CallSite(b->subroutineEntry, i); ++i)
              for (uint32_t s = 0; s < call->NumSuccessors(); ++s) take(call->Successor(s));
        } else {
          for (uint32_t s = 0; s < b->NumSuccessors(); ++s) take(b->Successor(s));
        }
        if (b->IsCall()) {
          take(static_cast<CallBlock*>(b)->callee);
          calls = true;
        }
        std::vector<uint8_t>& rs = readSets[k];
        for (size_t r = 0, end = std::min(out.size(), markedEnd); r < end; ++r)
          if (out[r] && !rs[r]) rs[r] = 1, changed = true;
      }
    }
  }
}

}  // namespace orv::sc
