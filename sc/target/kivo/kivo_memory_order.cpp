// Memory order on the later Kivo generations: a read of UAV, scratch or
// constant memory that follows writes waits until those writes are
// acknowledged. The pass marks both sides; the machine assembler turns the
// marks into waits (a read that waits also starts a new clause).
//
// The marks live in the instruction's per-opcode words, payload word k
// being word 9 + k: word 0 holds the UAV id, word 4 the UAV access flags
// and marks, word 5 the fence's memory word, word 6 its acknowledgement,
// word 8 a scratch store's acknowledgement and word 9 a load's wait.
// A UAV whose record's return word (its access flag) is set is ordered in
// the second pass, which only chips with the per-UAV dependences run.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/target/hw_chip.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/kivo/kivo_passes.h"

namespace orv::sc {

namespace {

constexpr uint32_t kPayloadUavId = 9;
constexpr uint32_t kPayloadMarks = 13;
constexpr uint32_t kPayloadFenceMemory = 14;
constexpr uint32_t kPayloadFenceAck = 15;
constexpr uint32_t kPayloadStoreAck = 17;
constexpr uint32_t kPayloadLoadWait = 18;
constexpr uint32_t kMarkAcknowledge = 0x04;
constexpr uint32_t kMarkWait = 0x08;
constexpr uint32_t kMarkNotARead = 0x10;
constexpr uint32_t kMarkIndexedUav = 0x80;
constexpr uint32_t kWaitsForWrites = 1u << kInstFlagClauseStart;
// UAV ids 8-10 order among themselves; the others are a 12-bit set. An id
// past the set cannot be told apart: it conflicts with everything.
constexpr uint32_t kUavIdCount = 12;
constexpr uint32_t kConflictingId = 1u << 31;

bool Has(const IRInst* i, OpProp p) { return i->info->Has(p); }
bool IsUavWrite(const IRInst* i) { return Has(i, OpProp::IsUavStore); }
bool IsScratchStore(const IRInst* i) { return Has(i, OpProp::IsScratchStore); }
bool IsConstOrScratchLoad(const IRInst* i) { return Has(i, OpProp::IsScratchOrCbLoad); }
bool IsFenceWithMemory(const IRInst* i) {
  return Has(i, OpProp::IsFenceOrTimer) && i->OpWord(kPayloadFenceMemory) != 0;
}
bool IsUavLoad(const IRInst* i) { return Has(i, OpProp::IsUavLoad); }
bool IsRbufLoad(const IRInst* i) { return Has(i, OpProp::IsRbufLoad); }
uint32_t UavId(const IRInst* i) { return i->OpWord(kPayloadUavId) & 0xffff; }
bool InOrderedIds(uint32_t id) { return id >= 8 && id <= 10; }
uint32_t IdBit(uint32_t id) { return id < kUavIdCount ? 1u << id : kConflictingId; }

// A UAV's return word: its record's access flag. An id past the table has
// none (0: the ordered pass); an indexed UAV reads the CFG's indexed-UAV
// map, which nothing builds, so it stays in the ordered pass too.
int32_t ReturnWord(const CFG* cfg, const IRInst* i) {
  if (i->OpWord(kPayloadMarks) & kMarkIndexedUav) return 0;
  const CfgUavRecord* r = cfg->UavRecord(UavId(i));
  return r ? r->access : 0;
}

bool IsTrackedMemoryWrite(const CFG* cfg, const IRInst* i, int32_t pass) {
  const int32_t r = IsUavWrite(i) ? ReturnWord(cfg, i) : 0;
  if (pass == 0) return IsScratchStore(i) || (IsUavWrite(i) && r == 0);
  return IsUavWrite(i) && r != 0;
}

bool IsTrackedMemoryRead(const CFG* cfg, const IRInst* i, int32_t pass) {
  if (i->OpWord(kPayloadMarks) & kMarkNotARead) return false;
  const int32_t r = IsUavLoad(i) ? ReturnWord(cfg, i) : 0;
  if (pass == 0) return IsConstOrScratchLoad(i) || IsFenceWithMemory(i) || (IsUavLoad(i) && r == 0);
  return IsRbufLoad(i) || IsFenceWithMemory(i) || (IsUavLoad(i) && r != 0);
}

void Acknowledge(IRInst* w) { w->OpWord(kPayloadMarks) |= kMarkAcknowledge; }
void Wait(IRInst* i) { i->OpWord(kPayloadMarks) |= kMarkWait; }

void MarkPendingWrite(IRInst* w) {
  if (IsScratchStore(w)) w->OpWord(kPayloadStoreAck) = 1;
  else if (IsUavWrite(w)) Acknowledge(w);
}

void MarkWaitingRead(IRInst* d) {
  d->flags[0] |= kWaitsForWrites;
  if (IsFenceWithMemory(d)) d->OpWord(kPayloadFenceAck) = 1;
  else if (IsConstOrScratchLoad(d)) d->OpWord(kPayloadLoadWait) = 1;
  else Wait(d);
}

void MarkMemoryOrderLocal(CFG* cfg, int32_t pass) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    IRInst* last = nullptr;
    int32_t state = 3;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      if (!PlacedInBlock(i)) continue;
      if (IsTrackedMemoryWrite(cfg, i, pass)) {
        if (IsUavWrite(i) && InOrderedIds(UavId(i)) && last) {
          Acknowledge(last);
          Wait(i);
        }
        last = i;
        state = 3;
      } else if (state == 3 && IsTrackedMemoryRead(cfg, i, pass)) {
        if (last) MarkPendingWrite(last);
        MarkWaitingRead(i);
        state = 1;
      }
    }
    if (state == 3 && last) MarkPendingWrite(last);
  }
}

struct MemoryState {
  int32_t word = 1;
  std::vector<IRInst*> pending;
  std::vector<uint32_t> ids;
  uint32_t idSet = 0;
};

template <typename T>
void MoveToEnd(std::vector<T>* list, T v) {
  list->erase(std::remove(list->begin(), list->end(), v), list->end());
  list->push_back(v);
}

bool SameSet(std::vector<IRInst*> a, std::vector<IRInst*> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  b.erase(std::unique(b.begin(), b.end()), b.end());
  return a == b;
}

int32_t MergeBlockMemoryState(MemoryState* into, const MemoryState& from, int32_t a) {
  for (IRInst* w : from.pending) MoveToEnd(&into->pending, w);
  for (uint32_t id : from.ids) MoveToEnd(&into->ids, id);
  into->idSet |= from.idSet;
  return std::max(a, from.word);
}

// Answers the number of walks over the blocks.
int32_t MarkMemoryOrderGlobal(CFG* cfg, int32_t pass) {
  std::vector<Block*> blocks;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) blocks.push_back(b);
  // The end block of each subroutine, by its entry: a call's successor
  // continues from the state the callee ends with.
  std::unordered_map<const Block*, const Block*> subroutineEnd;
  for (Block* b : blocks)
    if (b->IsSubrExit() && b->subroutineEntry) subroutineEnd[b->subroutineEntry] = b;
  // The instructions each block's walk reacts to, gathered on the first
  // walk: later walks visit only them instead of every instruction again.
  std::vector<std::vector<IRInst*>> ordered(blocks.size());
  std::unordered_map<const Block*, MemoryState> stored;
  auto storedOf = [&](const Block* b) -> MemoryState& { return stored.try_emplace(b).first->second; };
  // Stored states only grow towards a fixed point in practice; the bound
  // keeps a damaged graph from walking forever.
  const size_t maxWalks = 4 * blocks.size() + 4;
  int32_t walks = 0;
  for (bool changed = true; changed && static_cast<size_t>(walks) < maxWalks;) {
    changed = false;
    ++walks;
    for (size_t bi = 0; bi < blocks.size(); ++bi) {
      Block* b = blocks[bi];
      MemoryState work;
      work.word = 0;
      int32_t lastId = -1;
      auto merge = [&](const Block* k) { work.word = MergeBlockMemoryState(&work, storedOf(k), work.word); };
      if (b->IsSubrEntry()) {
        const ArenaVector* sites = static_cast<SubrEntryBlock*>(b)->callSites;
        for (uint32_t s = 0; sites && s < sites->size; ++s) merge(reinterpret_cast<const Block*>(sites->data[s]));
      } else {
        for (uint32_t p = 0; p < b->NumPredecessors(); ++p) {
          const Block* pred = b->Predecessor(p);
          merge(pred);
          if (!pred->IsCall()) continue;
          const auto end = subroutineEnd.find(static_cast<const CallBlock*>(pred)->callee);
          if (end != subroutineEnd.end()) merge(end->second);
        }
      }
      if (work.word == 0) work.word = 2;
      std::vector<IRInst*>& memory = ordered[bi];
      if (walks == 1)
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
          if (PlacedInBlock(i) && (IsTrackedMemoryWrite(cfg, i, pass) || IsTrackedMemoryRead(cfg, i, pass))) memory.push_back(i);
      for (IRInst* i : memory) {
        if (IsTrackedMemoryWrite(cfg, i, pass)) {
          if (IsUavWrite(i)) {
            const uint32_t id = UavId(i);
            if (InOrderedIds(id)) {
              const bool otherListed =
                  std::any_of(work.ids.begin(), work.ids.end(), [&](uint32_t v) { return v != id; });
              if ((lastId == -1 && otherListed) || (lastId != -1 && static_cast<int32_t>(id) != lastId)) {
                Wait(i);
                for (IRInst* w : work.pending) Acknowledge(w);
              }
              work.ids.assign(1, id);
              lastId = static_cast<int32_t>(id);
            } else {
              work.idSet |= IdBit(id);
            }
          }
          work.word = 3;
          work.pending.assign(1, i);
        } else if (work.word == 3 && IsTrackedMemoryRead(cfg, i, pass)) {
          const bool uavRead = !IsFenceWithMemory(i) && !IsConstOrScratchLoad(i);
          if (pass == 0 && uavRead) {
            const uint32_t id = UavId(i);
            if (id < kUavIdCount && !InOrderedIds(id) && !(work.idSet & (IdBit(id) | kConflictingId))) continue;
          }
          MarkWaitingRead(i);
          for (IRInst* w : work.pending) MarkPendingWrite(w);
          work.pending.clear();
          work.idSet = 0;
          work.word = 1;
        }
      }
      MemoryState& keep = storedOf(b);
      if (keep.word != work.word || !SameSet(keep.pending, work.pending)) {
        // Copies throughout: the next block starts a working state of its own.
        keep = work;
        changed = true;
      }
    }
  }
  return walks;
}

}  // namespace

void Kivo::RunKivoPassB(CFG* cfg) {
  if (!cfg || !cfg->compiler || !IsLaterKivoGeneration()) return;
  Compiler* c = cfg->compiler;
  const bool local = c->IsOption(Option::MarkMemoryOrderLocal);
  memoryOrderWalks = 0;
  for (int32_t pass = 0; pass < (HasFeatureA() ? 2 : 1); ++pass) {
    if (local) MarkMemoryOrderLocal(cfg, pass);
    else memoryOrderWalks += MarkMemoryOrderGlobal(cfg, pass);
  }
  if (!c->IsOption(Option::UavNonUavSyncBug216513Workaround1)) return;
  // Whether any placed UAV write has a return word: one found ends its block's scan.
  cfg->uavReturnFlag = false;
  for (Block* b = cfg->FirstBlock(); b && !cfg->uavReturnFlag; b = cfg->NextBlock(b))
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (PlacedInBlock(i) && IsUavWrite(i) && ReturnWord(cfg, i) != 0) {
        cfg->uavReturnFlag = true;
        break;
      }
}

}  // namespace orv::sc
