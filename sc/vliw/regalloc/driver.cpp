// The allocation driver: renumber results into nodes, liveness, coalescing,
// colouring; after a failed colouring, spill code and a new attempt.
#include <algorithm>
#include <exception>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc {
namespace {

template <class F>
void ForEachLinked(CFG* cfg, F&& f) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      if (inst->TestFlag(0)) f(inst);
}

// A geometry shader starts with the vertex offsets in physical registers,
// a vertex shader with its system values (the declarations of kind `P`):
// those become pinned results, so that no value is allocated over them while
// they are live.
constexpr uint32_t kKindPhysicalInput = 19;
void PinPhysicalInputs(CFG* cfg, Compiler* c) {
  constexpr int32_t kStageVertex = 0, kStageGeometry = 2;
  if (cfg->stage != kStageGeometry && cfg->stage != kStageVertex) return;
  const int32_t gprs = c->chip->GetNumGprs(c);
  ForEachLinked(cfg, [&](IRInst* inst) {
    if (inst->Opcode() != IrOp::IrLoadTemp || inst->ops[0].kind != kKindPhysicalInput || !inst->TestFlag(6)) return;
    const int32_t r = inst->ops[0].number;
    if (r < 0 || r >= gprs) return;
    inst->ops[0].kind = 0;
    cfg->MarkRegisterUsed(r);
  });
}

std::vector<uint32_t> Words(const BitVector* v) {
  return v ? std::vector<uint32_t>(v->words(), v->words() + v->wordCount) : std::vector<uint32_t>{};
}

void Restore(BitVector* v, const std::vector<uint32_t>& words) {
  if (!v) return;
  const std::size_t n = std::min<std::size_t>(v->wordCount, words.size());
  for (std::size_t i = 0; i < n; ++i) v->words()[i] = words[i];
}

void PutBackMoves(ArenaVector* moves) {
  while (moves && moves->size > 0) {
    auto* m = reinterpret_cast<IRInst*>(ArenaVectorPop(moves));
    m->SetFlag(0);
    if (m->TestFlag(10)) {
      MarkGroupClauseStart(m);
      if (IRInst* next = NextGroup(m); next && GroupHasAluInstruction(next) && GroupHasClauseStart(next))
        ClearGroupClauseStart(next);
    }
  }
}

// The coalesced copies of a successful attempt go; their readers read the
// copies' sources, the selectors composed, so no reader keeps a link to an
// instruction that left its block.
void RemoveMoves(CFG* cfg, ArenaVector* first, ArenaVector* second, Compiler* compiler) {
  std::unordered_set<IRInst*> removed;
  for (ArenaVector* moves : {first, second})
    while (moves && moves->size > 0) removed.insert(reinterpret_cast<IRInst*>(ArenaVectorPop(moves)));
  if (removed.empty()) return;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      if (removed.count(inst)) continue;
      for (int32_t i = 1; i <= inst->sourceCount; ++i) {
        const auto k = static_cast<uint32_t>(i);
        IRInst* s = inst->GetSourceInst(k);
        if (!s || !removed.count(s)) continue;
        uint32_t swizzle = inst->GetOperandSwizzle(k);
        for (int32_t guard = 0; guard < 64 && s && removed.count(s); ++guard) {
          uint32_t composed = 0;
          for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t sel = (swizzle >> (8 * c)) & 0xff;
            const uint32_t through = sel < 4 ? s->GetOperandSwizzleByte(1, sel) : sel;
            composed |= through << (8 * c);
          }
          swizzle = composed;
          s = s->GetSourceInst(1);
        }
        if (!s) continue;
        inst->SetSource(k, s, true, compiler);
        inst->SetOperandSwizzle(k, swizzle);
      }
    }
  for (IRInst* m : removed) {
    // The group loses a member: the previous one now ends it if m did.
    if (Block* b = m->block; b && !m->TestFlag(2))
      if (IRInst* prev = m->previous != b->entryMarker ? static_cast<IRInst*>(m->previous) : nullptr;
          prev && prev->block == b && prev->TestFlag(2))
        prev->ClearFlag(2);
    m->SetFlag(0);
    m->RemoveWithUses(compiler);
  }
}

// What the next attempt starts from: every instruction of the blocks with
// its marks, result and sources, and the pinned-register threshold. Two
// equal states give equal attempts.
std::vector<uint64_t> AttemptState(CFG* cfg, int32_t threshold) {
  std::vector<uint64_t> state{static_cast<uint32_t>(threshold),
                              static_cast<uint64_t>(static_cast<uint32_t>(cfg->regs.registerCounter))};
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    state.push_back(static_cast<uint64_t>(static_cast<uint32_t>(b->id)) << 32 | b->flags);
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
      state.push_back(static_cast<uint64_t>(inst->flags[1]) << 32 | inst->flags[0]);
      state.push_back(static_cast<uint64_t>(inst->Opcode()) << 32 | static_cast<uint32_t>(inst->sourceCount));
      for (const IROperand& op : inst->ops) {
        state.push_back(static_cast<uint64_t>(static_cast<uint32_t>(op.number)) << 32 | op.kind);
        state.push_back(static_cast<uint64_t>(op.swizzle) << 32 |
                        static_cast<uint32_t>(op.source ? op.source->id : -1));
      }
    }
  }
  return state;
}

// What an allocation that runs out of registers fails with.
constexpr int32_t kStatusOutOfRegisters = 3;

// Remembers the input of an allocation that fails the compile (code 3) for
// the later attempts of the request.
class FailedAllocationRecord {
 public:
  FailedAllocationRecord(Compiler* c, std::vector<uint64_t> input)
      : c_(c), input_(std::move(input)), unwinding_(std::uncaught_exceptions()) {}
  FailedAllocationRecord(const FailedAllocationRecord&) = delete;
  FailedAllocationRecord& operator=(const FailedAllocationRecord&) = delete;
  ~FailedAllocationRecord() {
    if (std::uncaught_exceptions() <= unwinding_ || c_->status != kStatusOutOfRegisters) return;
    try {
      c_->stats.failedAllocations.push_back(std::move(input_));
      NoteFailedScheduling(c_);
    } catch (...) {
      // Without memory the next attempt allocates again.
    }
  }
  // The scheduling that led to a failed allocation fails the same way.
  static void NoteFailedScheduling(Compiler* c) {
    CompileStats& s = c->stats;
    if (!s.schedulingInput.empty()) s.failedSchedulings.push_back(std::move(s.schedulingInput));
    s.schedulingInput.clear();
  }

 private:
  Compiler* c_;
  std::vector<uint64_t> input_;
  int unwinding_;
};

}  // namespace

std::vector<uint64_t> AllocationInput(CFG* cfg, Compiler* c) {
  std::vector<uint64_t> input = AttemptState(cfg, 0);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst))
      input.push_back(static_cast<uint32_t>(inst->id));
  input.push_back(static_cast<uint64_t>(cfg->flags[1]) << 32 | cfg->flags[0]);
  input.push_back(static_cast<uint64_t>(static_cast<uint32_t>(cfg->stage)) << 32 |
                  static_cast<uint32_t>(c->nextInstId));
  for (const BitVector* pool : {cfg->freeRegisters, cfg->allocatableRegisters}) {
    const std::vector<uint32_t> words = Words(pool);
    input.push_back(words.size());
    input.insert(input.end(), words.begin(), words.end());
  }
  HwLimits* chip = c->chip;
  input.push_back(static_cast<uint64_t>(chip->flagWord) << 32 | static_cast<uint32_t>(chip->GetNumGprs(c)));
  input.push_back(static_cast<uint32_t>(chip->GetTotalRegs(c)));
  const CompilerOptions& o = c->options;
  input.insert(input.end(), o.bitmap.begin(), o.bitmap.end());
  input.insert(input.end(), o.levels.begin(), o.levels.end());
  for (int32_t v : {o.ifConversionMode, o.secondMode, o.mode}) input.push_back(static_cast<uint32_t>(v));
  for (int32_t v : o.settings) input.push_back(static_cast<uint32_t>(v));
  return input;
}

int32_t ClassOfResult(const CFG* cfg, const IRInst* inst) {
  const uint32_t kind = inst->ops[0].kind;
  if (kind == 0) {
    if (!inst->TestFlag(6)) return 0;
    const int32_t r = inst->ops[0].number;
    for (int32_t k = 0; k < kRegisterClassCount; ++k)
      if (r >= cfg->regs.classStart[k] && r < cfg->regs.classEnd[k]) return k;
    return -1;
  }
  return kind == 1 ? 1 : -1;
}

void RenumberNodes(Interference* g, CFG* cfg, bool afterSpill) {
  RegisterTables& t = cfg->regs;
  std::vector<IRInst*> results;
  ForEachLinked(cfg, [&](IRInst* inst) {
    if (HasPlainRegisterResult(inst)) results.push_back(inst);
  });
  // Distinctness sets sized by every number they will see, pinned ones included.
  int32_t highest = -1;
  for (int32_t r = (cfg->freeRegisters ? static_cast<int32_t>(cfg->freeRegisters->bitCount) : 0) - 1; r >= 0; --r)
    if (!cfg->IsRegisterFree(r)) {
      highest = r;
      break;
    }
  for (IRInst* inst : results) highest = std::max(highest, inst->ops[0].number);
  const std::size_t size = static_cast<std::size_t>(highest) + static_cast<std::size_t>(std::max(t.virtualCount, 0)) + 1;
  std::vector<uint8_t> seen(size * 2 * kRegisterClassCount, 0);
  auto mark = [&](int32_t cls, bool pinned, int32_t r) {
    if (r < 0 || static_cast<std::size_t>(r) >= size) return false;
    uint8_t& s = seen[(static_cast<std::size_t>(cls) * 2 + (pinned ? 1 : 0)) * size + static_cast<std::size_t>(r)];
    const bool fresh = !s;
    s = 1;
    return fresh;
  };
  for (int32_t k = 0; k < kRegisterClassCount; ++k) g->pinnedCount[k] = g->unpinnedCount[k] = 0;
  for (IRInst* inst : results) {
    const int32_t cls = ClassOfResult(cfg, inst);
    if (cls < 0) continue;
    const bool pinned = inst->TestFlag(6);
    if (mark(cls, pinned, inst->ops[0].number)) ++(pinned ? g->pinnedCount : g->unpinnedCount)[cls];
  }
  int32_t base[kRegisterClassCount] = {};
  for (int32_t k = 1; k < kRegisterClassCount; ++k) base[k] = base[k - 1] + g->pinnedCount[k - 1];
  int32_t nextLocal[kRegisterClassCount] = {};
  int32_t needed = g->NodeCount();
  for (IRInst* inst : results) {
    const int32_t cls = ClassOfResult(cfg, inst);
    if (cls < 0) continue;
    const int32_t r = inst->ops[0].number;
    int32_t node;
    if (inst->TestFlag(6)) {
      if (r < 0 || r >= t.capacity) continue;
      if (t.pinnedLocal[r] == -1) t.pinnedLocal[r] = nextLocal[cls]++;
      node = base[cls] + t.pinnedLocal[r];
      cfg->GrowNodeTables(node);
      t.assignment[node] = r;
    } else {
      node = afterSpill ? r : r + t.physicalOffset;
      if (node < 0) continue;
      cfg->GrowNodeTables(node);
      t.assignment[node] = -1;
    }
    inst->ops[0].number = node;
    t.nodeClass[node] = cls;
    needed = std::max(needed, node + 1);
  }
  if (needed > g->NodeCount()) g->AddNodes(needed - g->NodeCount());
  t.nodeCount = std::max(t.nodeCount, g->NodeCount());
  t.phase = 4;
}

int32_t ReleasePinnedRegisters(Interference* g, CFG* cfg, bool spilled, int32_t threshold) {
  Compiler* c = cfg->compiler;
  RegisterTables& t = cfg->regs;
  bool releasing = false;
  if ((c->chip->GetNumGprs(c) == g->pinnedCount[0] || !spilled) && threshold >= 1) {
    threshold = threshold > 8 ? threshold / 2 : 0;
    releasing = true;
  }
  ForEachLinked(cfg, [&](IRInst* inst) {
    if (!inst->TestFlag(6) || !HasPlainRegisterResult(inst)) return;
    const int32_t node = inst->ops[0].number;
    if (node < 0 || node >= t.capacity) return;
    const int32_t physical = t.assignment[node];
    const uint8_t b18 = inst->info ? inst->info->FlagByte(18) : 0;
    const uint8_t b17 = inst->info ? inst->info->FlagByte(17) : 0;
    const uint8_t b20 = inst->info ? inst->info->FlagByte(20) : 0;
    if (releasing && node >= threshold && !(b18 & 0x78) && !(b17 & 0x80) && !(b20 & 0x01) &&
        !HasSpecialFormat(inst, c) && t.nodeClass[node] == 0 && cfg->IsAllocatable(physical)) {
      inst->ops[0].number = g->NewNode();
      inst->ClearFlag(6);
    } else if (physical >= 0) {
      inst->ops[0].number = physical;
    }
  });
  return threshold;
}

void AssignRegistersBase(CFG* cfg, Compiler* c) {
  RegisterTables& t = cfg->regs;
  HwLimits* chip = c->chip;
  std::vector<uint64_t> input = AllocationInput(cfg, c);
  for (const std::vector<uint64_t>& failed : c->stats.failedAllocations)
    if (failed == input) {
      try {
        FailedAllocationRecord::NoteFailedScheduling(c);
      } catch (...) {
        // Without memory the next attempt schedules again.
      }
      c->Fail(kStatusOutOfRegisters, 0xffffffffu);
    }
  const FailedAllocationRecord record(c, std::move(input));
  if (t.registerCounter > 0x3fffffff) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  // The pools exist before the passes: their group ids count the registers in use.
  if (!cfg->freeRegisters) {
    cfg->InitRegisterPools();
    ForEachLinked(cfg, [&](IRInst* inst) {
      if (HasPlainRegisterResult(inst) && inst->TestFlag(6) && inst->ops[0].kind == 0)
        cfg->MarkRegisterUsed(inst->ops[0].number);
    });
  }
  // Inputs pinned so high that they crowd the register file go to scratch first.
  cfg->SpillPinnedInputs();
  PinPhysicalInputs(cfg, c);
  cfg->PromoteScratchToRegisters();
  // The merged writes' registers stay side by side in every attempt.
  std::vector<RegisterGroup> groups;
  const int32_t groupOffset = cfg->CountUsedRegisters();
  cfg->RunPreAllocationPasses(&groups);
  // The counter covers every number the results use; pinned registers are in use.
  int32_t highest = t.registerCounter;
  ForEachLinked(cfg, [&](IRInst* inst) {
    if (!HasPlainRegisterResult(inst)) return;
    if (inst->TestFlag(6) && inst->ops[0].kind == 0)
      cfg->MarkRegisterUsed(inst->ops[0].number);
    else if (!inst->TestFlag(6))
      highest = std::max(highest, inst->ops[0].number);
  });
  if (highest > 0x3fffffff) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
  // Unless the chip asks for the indexed files some other way.
  if (!((chip->flagWord & 0x1000000) && !(chip->flagWord & 0x2000000))) PinIndexedRegisterFiles(cfg, c);
  t.registerCounter = highest;
  cfg->InitRegisterPools();
  t.firstNodeOffset = t.physicalOffset;
  // The passes counted node ids from the registers in use then; pinning
  // since may have taken more, which moved every unpinned node up.
  for (RegisterGroup& g : groups)
    for (int32_t k = 0; k < std::min(g.count, 16); ++k) g.ids[k] += t.physicalOffset - groupOffset;
  if (t.registerCounter == -1) return;
  cfg->flags[0] |= kCfgAllocationStarted;
  t.spillStoreCount = 0;
  const std::vector<uint32_t> freeCopy = Words(cfg->freeRegisters);
  const std::vector<uint32_t> allocatableCopy = Words(cfg->allocatableRegisters);
  c->EnsureArena(1);
  ArenaVector* firstMoves = ArenaVectorNew(c->arenas[1]);
  ArenaVector* secondMoves = ArenaVectorNew(c->arenas[1]);
  cfg->MarkRematerialisable();
  std::vector<Block*> order;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) order.push_back(b);
  std::stable_sort(order.begin(), order.end(), [](const Block* a, const Block* b) { return a->depth > b->depth; });
  bool afterSpill = false;
  int32_t threshold = 0;
  // The state a conservative attempt started from: when a failed attempt
  // changed nothing (no spill code, no register released), the next one
  // would repeat it, to the same failure at the attempt limit.
  std::vector<uint64_t> previousState;
  // The attempt's graph is reachable from the CFG only while it exists.
  struct GraphScope {
    RegisterTables& tables;
    ~GraphScope() { tables.graph = nullptr; }
  } scope{t};
  for (;;) {
    auto g = std::make_unique<Interference>(cfg, c);
    t.graph = g.get();
    RenumberNodes(g.get(), cfg, afterSpill);
    chip->ComputeLiveSets(g.get(), cfg, false, c);
    if (afterSpill) g->MarkUnspillable();
    // Coalescing may fold a group's copies into their sources, never its places.
    if (!groups.empty()) g->ReserveGroups(groups);
    chip->CoalesceCopies(g.get(), cfg, afterSpill, firstMoves, secondMoves, order.data(),
                         static_cast<int32_t>(order.size()), c);
    g->FreeLiveSets();
    if (!groups.empty()) {
      g->MergeGroups(groups);
      if (afterSpill) g->MarkUnspillable();
    }
    if (!groups.empty() || afterSpill) g->ComputeSpillCosts(c);
    if (!g->Colour(afterSpill)) {
      RemoveMoves(cfg, firstMoves, secondMoves, c);
      break;
    }
    if (!(cfg->flags[0] & kCfgSpillTables)) {
      RegroupScratchAccesses(cfg, c);
      threshold = g->pinnedCount[0];
      cfg->flags[0] |= kCfgSpillTables;
    }
    int32_t spills = 0;
    for (int32_t v = 0; v < g->NodeCount(); ++v) spills += g->IsMarkedForSpill(v) ? 1 : 0;
    if (spills < 1 && threshold < 1) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
    if (t.spillAttempts >= kMaxSpillAttempts) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
    ++t.spillAttempts;
    PutBackMoves(firstMoves);
    PutBackMoves(secondMoves);
    chip->InsertSpillCode(g.get(), cfg, c);
    chip->LegalizeAfterSpill(cfg, g.get(), 0, 0);
    Restore(cfg->freeRegisters, freeCopy);
    Restore(cfg->allocatableRegisters, allocatableCopy);
    threshold = ReleasePinnedRegisters(g.get(), cfg, spills > 0, threshold);
    cfg->InitRegisterPools();
    std::vector<uint64_t> state = AttemptState(cfg, threshold);
    if (afterSpill && state == previousState) c->Fail(kStatusOutOfRegisters, 0xffffffffu);
    previousState = std::move(state);
    afterSpill = true;
  }
  // However sparse the slots became, the spill buffer holds just those in use.
  if (t.spillAttempts > 0) NumberSpillSlotsDensely(cfg);
}

}  // namespace orv::sc
