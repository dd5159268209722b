#include "sc/opt/remove_unused.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/arena_vector.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/use_list.h"

namespace orv::sc {

namespace {

using OpPair = std::pair<uint32_t, uint32_t>;

constexpr OpPair kLdsForms[] = {
    {IrOp::IrLDSReadAdd, IrOp::IrLDSAdd},         {IrOp::IrLDSReadInc, IrOp::IrLDSInc},
    {IrOp::IrLDSReadDec, IrOp::IrLDSDec},         {IrOp::IrLDSReadSub, IrOp::IrLDSSub},
    {IrOp::IrLDSReadRSub, IrOp::IrLDSRSub},       {IrOp::IrLDSReadMin, IrOp::IrLDSMin},
    {IrOp::IrLDSReadMax, IrOp::IrLDSMax},         {IrOp::IrLDSReadUMin, IrOp::IrLDSUMin},
    {IrOp::IrLDSReadUMax, IrOp::IrLDSUMax},       {IrOp::IrLDSReadAnd, IrOp::IrLDSAnd},
    {IrOp::IrLDSReadOr, IrOp::IrLDSOr},           {IrOp::IrLDSReadXor, IrOp::IrLDSXor},
    {IrOp::IrLDSReadMskor, IrOp::IrLDSMskor},     {IrOp::IrLDSReadXchg, IrOp::IrLDSWrite},
    {IrOp::IrLDSReadXchgRel, IrOp::IrLDSWriteRel}, {IrOp::IrLDSCmpXchg, IrOp::IrLDSCmp},
    {IrOp::IrLDSReadAdd64, IrOp::IrLDSAdd64},     {IrOp::IrLDSReadSub64, IrOp::IrLDSSub64},
    {IrOp::IrLDSReadRSub64, IrOp::IrLDSRSub64},   {IrOp::IrLDSReadInc64, IrOp::IrLDSInc64},
    {IrOp::IrLDSReadDec64, IrOp::IrLDSDec64},     {IrOp::IrLDSReadMin64, IrOp::IrLDSMin64},
    {IrOp::IrLDSReadMax64, IrOp::IrLDSMax64},     {IrOp::IrLDSReadUMin64, IrOp::IrLDSUMin64},
    {IrOp::IrLDSReadUMax64, IrOp::IrLDSUMax64},   {IrOp::IrLDSReadAnd64, IrOp::IrLDSAnd64},
    {IrOp::IrLDSReadOr64, IrOp::IrLDSOr64},       {IrOp::IrLDSReadXor64, IrOp::IrLDSXor64},
    {IrOp::IrLDSReadMskor64, IrOp::IrLDSMskor64}, {IrOp::IrLDSReadXchg64, IrOp::IrLDSWrite64},
    {IrOp::IrLDSCmpXchg64, IrOp::IrLDSCmp64},
};

constexpr OpPair kGdsForms[] = {
    {IrOp::IrGDSReadAdd, IrOp::IrGDSAdd},         {IrOp::IrGDSReadSub, IrOp::IrGDSSub},
    {IrOp::IrGDSReadRSub, IrOp::IrGDSRSub},       {IrOp::IrGDSReadMin, IrOp::IrGDSMin},
    {IrOp::IrGDSReadMax, IrOp::IrGDSMax},         {IrOp::IrGDSReadUMin, IrOp::IrGDSUMin},
    {IrOp::IrGDSReadUMax, IrOp::IrGDSUMax},       {IrOp::IrGDSReadAnd, IrOp::IrGDSAnd},
    {IrOp::IrGDSReadOr, IrOp::IrGDSOr},           {IrOp::IrGDSReadXor, IrOp::IrGDSXor},
    {IrOp::IrGDSReadXchg, IrOp::IrGDSWrite},      {IrOp::IrGDSCmpXchg, IrOp::IrGDSCmpStore},
    {IrOp::IrGDSReadAdd64, IrOp::IrGDSAdd64},     {IrOp::IrGDSReadSub64, IrOp::IrGDSSub64},
    {IrOp::IrGDSReadRSub64, IrOp::IrGDSRSub64},   {IrOp::IrGDSReadMin64, IrOp::IrGDSMin64},
    {IrOp::IrGDSReadMax64, IrOp::IrGDSMax64},     {IrOp::IrGDSReadUMin64, IrOp::IrGDSUMin64},
    {IrOp::IrGDSReadUMax64, IrOp::IrGDSUMax64},   {IrOp::IrGDSReadAnd64, IrOp::IrGDSAnd64},
    {IrOp::IrGDSReadOr64, IrOp::IrGDSOr64},       {IrOp::IrGDSReadXor64, IrOp::IrGDSXor64},
    {IrOp::IrGDSReadXchg64, IrOp::IrGDSWrite64},  {IrOp::IrGDSCmpXchg64, IrOp::IrGDSCmpStore64},
};

template <std::size_t N>
uint32_t Lookup(const OpPair (&table)[N], uint32_t opcode) {
  for (const OpPair& p : table)
    if (p.first == opcode) return p.second;
  return opcode;
}

// Flag byte 17: the opcode's instructions are never removed here.
constexpr uint32_t kKindSmi = 64;
// Constant definitions of this kind are plain instructions, not declarations.
constexpr uint32_t kKindPlainConstDef = 64;
// Removed results of these kinds are not counted in the run histogram.
constexpr uint32_t kKindC = 2;
constexpr uint32_t kKindEnc = 55;

bool Live(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

// Block::NextInst without the call: this walk runs over every instruction.
IRInst* Next(const Block* b, const IRInst* inst) {
  DListNode* n = inst->next;
  return (n == b->exitMarker || n == nullptr) ? nullptr : static_cast<IRInst*>(n);
}

// How far ahead the walks read: records in list order, records in the
// walk from the end (and one line of those further on, so that their page
// is mapped by the time the record is read), roots.
constexpr uint32_t kListAhead = 4;
constexpr size_t kWalkAhead = 8;
constexpr size_t kWalkPageAhead = 24;
constexpr size_t kRootsAhead = 16;

// Reads the lines of n bytes from `from` ahead (n is a constant in every
// use: the loop unrolls into plain prefetches). The address may be a
// guess: nothing reads it.
inline void PrefetchBytes(uintptr_t from, size_t n) {
  for (size_t at = 0; at < n; at += 64) __builtin_prefetch(reinterpret_cast<const void*>(from + at));
  __builtin_prefetch(reinterpret_cast<const void*>(from + n - 1));
}
inline void PrefetchBytes(const void* from, size_t n) { PrefetchBytes(reinterpret_cast<uintptr_t>(from), n); }

inline size_t Bytes(const void* from, const void* to) {
  return static_cast<size_t>(static_cast<const char*>(to) - static_cast<const char*>(from));
}

// The fields of a record's head the marking reads (flags, id, counter).
inline void PrefetchHead(const IRInst* inst) { PrefetchBytes(&inst->flags, Bytes(&inst->flags, &inst->useCounter + 1)); }

// Every field a visit of the marking reads: the head, the extension and the
// operands' links.
inline void PrefetchVisit(const IRInst* inst) {
  PrefetchBytes(&inst->flags, Bytes(&inst->flags, &inst->ops[5].source + 1));
}

// The list in order. Records made one after another sit at a steady
// distance in their arena: the one that many steps ahead is read early,
// since following the links alone waits for each record in turn (a guess
// that is off costs nothing but the read).
template <class F>
void ForEachInstAhead(CFG* cfg, F&& f) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst;) {
      IRInst* next = Next(b, inst);
      // The links, flags, id, counter and opcode of the guessed record.
      if (next) PrefetchListAhead(inst, next, kListAhead, 2);
      f(inst);
      inst = next;
    }
  }
}

template <class F>
void ForEachInst(CFG* cfg, F&& f) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* inst = b->FirstInst(); inst;) {
      IRInst* next = Next(b, inst);
      f(inst);
      inst = next;
    }
  }
}

// One more use of def (IRInst::IncUseCount).
void CountUse(IRInst* def, int32_t base) { def->useCounter = std::max(def->useCounter, base) + 1; }

}  // namespace

RemovalBatch::RemovalBatch(CFG* cfg) : cfg_(cfg), lists_(cfg->KeepsUseLists()) {}

void RemovalBatch::Remove(IRInst* inst, bool full) {
  Compiler* c = cfg_->compiler;
  // Declarations leave their list without giving back their sources' uses.
  const bool declaration =
      inst->info && (inst->info->FlagByte(18) & 0x8) && inst->ops[0].kind != kKindPlainConstDef;
  if (!lists_ || declaration) {
    inst->Remove(lists_, c, full);
    return;
  }
  inst->Remove(false, c, false);
  for (int32_t i = 1; i <= inst->sourceCount; ++i) {
    IRInst* src = inst->GetSourceInst(static_cast<uint32_t>(i));
    if (!src) continue;
    // A removed source's list is never read again: removed code mostly
    // reads code removed just before it.
    if (src->flags[0] & kInstInBlock) drops_.emplace_back(src, inst);
    if (full) --src->useCounter;
  }
}

namespace {

size_t HashInst(const IRInst* inst) {
  const uint64_t h = (reinterpret_cast<uintptr_t>(inst) >> 3) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h ^ (h >> 29));
}

// Instructions by address, each with a number (open addressing, at most
// two thirds full, growing; the slots are reused from one fill to the next).
class InstMap {
 public:
  void Reset(size_t entries) {
    size_t cap = 16;
    while (2 * cap < 3 * entries) cap <<= 1;
    keys_.assign(cap, nullptr);
    values_.resize(cap);
    mask_ = cap - 1;
    used_ = 0;
  }
  // The number of inst, made `value` when inst is new (`fresh` set).
  uint32_t& At(const IRInst* inst, uint32_t value, bool* fresh) {
    if (uint32_t* found = Find(inst)) {
      *fresh = false;
      return *found;
    }
    *fresh = true;
    if (3 * (used_ + 1) > 2 * keys_.size()) Grow();
    return Claim(inst, value);
  }
  uint32_t* Find(const IRInst* inst) {
    for (size_t i = HashInst(inst) & mask_; keys_[i]; i = (i + 1) & mask_)
      if (keys_[i] == inst) return &values_[i];
    return nullptr;
  }

 private:
  uint32_t& Claim(const IRInst* inst, uint32_t value) {
    size_t i = HashInst(inst) & mask_;
    while (keys_[i]) i = (i + 1) & mask_;
    ++used_;
    keys_[i] = inst;
    values_[i] = value;
    return values_[i];
  }
  void Grow() {
    std::vector<const IRInst*> keys(2 * keys_.size(), nullptr);
    std::vector<uint32_t> values(keys.size());
    keys.swap(keys_);
    values.swap(values_);
    mask_ = keys_.size() - 1;
    used_ = 0;
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i]) Claim(keys[i], values[i]);
  }
  std::vector<const IRInst*> keys_;
  std::vector<uint32_t> values_;
  size_t mask_ = 0;
  size_t used_ = 0;
};

}  // namespace

void RemovalBatch::Flush() {
  if (drops_.empty()) return;
  std::vector<std::pair<IRInst*, IRInst*>> live;
  live.swap(drops_);
  // Each source's dropped readers, together (a counting sort by source in
  // order of first drop).
  InstMap map;
  map.Reset(0);
  bool fresh = false;
  std::vector<IRInst*> sources;
  std::vector<uint32_t> start;
  for (const auto& [src, reader] : live) {
    uint32_t& group = map.At(src, static_cast<uint32_t>(sources.size()), &fresh);
    if (fresh) {
      sources.push_back(src);
      start.push_back(0);
    }
    ++start[group];
  }
  uint32_t total = 0;
  for (uint32_t& n : start) {
    const uint32_t count = n;
    n = total;
    total += count;
  }
  start.push_back(total);
  std::vector<IRInst*> readers(live.size());
  {
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (const auto& [src, reader] : live) readers[at[*map.Find(src)]++] = reader;
  }
  // Per source, each reader's first entries go (as one removal per link
  // would take them), the rest keep their order. Entries are looked up by
  // reader: no reader record is read, so a long list of a widely read
  // source costs no cache miss per entry. A source removed after its
  // readers keeps its list as it is.
  for (size_t g = 0; g < sources.size(); ++g) {
    ArenaVector* list = sources[g]->useList;
    if (!list || !(sources[g]->flags[0] & kInstInBlock)) continue;
    CompactUses(sources[g]);
    map.Reset(start[g + 1] - start[g]);
    for (uint32_t k = start[g]; k < start[g + 1]; ++k) ++map.At(readers[k], 0, &fresh);
    uint32_t w = 0;
    for (uint32_t r = 0; r < list->size; ++r) {
      auto* user = reinterpret_cast<IRInst*>(list->data[r]);
      if (user) {
        uint32_t* n = map.Find(user);
        if (n && *n > 0) {
          --*n;
          continue;
        }
      }
      list->data[w++] = list->data[r];
    }
    for (uint32_t r = w; r < list->size; ++r) list->data[r] = 0;
    list->size = w;
  }
}

uint32_t LdsNonReturningOpcode(uint32_t opcode) { return Lookup(kLdsForms, opcode); }
uint32_t GdsNonReturningOpcode(uint32_t opcode) { return Lookup(kGdsForms, opcode); }

namespace {

// Which instructions the marking reached. Listed instructions keep their
// state by id (a byte each, next to nothing per record: the walk touches
// only the part of a record that holds its links); an instruction that
// shares its id with a later listed one, or that is not listed, keeps its
// mark in its record.
class Reached {
 public:
  static constexpr uint8_t kMarked = 1;
  static constexpr uint8_t kPassed = 2;  // the list walk has gone by

  Reached(int32_t epoch, size_t expected) : epoch_(epoch) {
    order_.reserve(expected);
    owner_.reserve(expected);
    state_.reserve(expected);
  }
  // Lists inst; a kept one is marked at once, while its record is at hand.
  // The table by id stays in proportion to the list: an id far past the
  // instructions listed so far (or a negative one) keeps its mark in its
  // record.
  void Place(IRInst* inst, bool keep) {
    order_.push_back(inst);
    marks_ += keep;
    const auto id = static_cast<uint32_t>(inst->id);
    if (id >= owner_.size()) {
      if (id >= 4 * order_.size() + 1024) {
        if (keep) MarkRecord(inst);
        return;
      }
      const size_t grown = std::max<size_t>(size_t{id} + 1, 2 * owner_.size());
      owner_.resize(grown, nullptr);
      state_.resize(grown, 0);
    }
    // A later one with the same id takes the slot over; a mark already
    // made moves into the earlier one's record.
    if (owner_[id] && (state_[id] & kMarked)) MarkRecord(owner_[id]);
    owner_[id] = inst;
    state_[id] = keep ? kMarked : 0;
  }
  // After the last Place.
  void Seal() {
    owner = owner_.data();
    state = state_.data();
    ids = static_cast<uint32_t>(owner_.size());
  }
  // The state byte of inst, or null when its mark is in its record.
  uint8_t* State(const IRInst* inst) const {
    const auto id = static_cast<uint32_t>(inst->id);
    return id < ids && owner[id] == inst ? &state[id] : nullptr;  // negative ids are out of range
  }
  bool Test(const IRInst* inst) const {
    const uint8_t* s = State(inst);
    return s ? (*s & kMarked) != 0 : inst->visitMark == epoch_;
  }
  const std::vector<IRInst*>& Order() const { return order_; }
  // The kept instructions marked while listed (all of them live).
  size_t Marks() const { return marks_; }
  // Those of them whose mark is in their record: followed at once.
  std::vector<IRInst*>& MarkedInRecords() { return inRecords_; }

 private:
  void MarkRecord(IRInst* inst) {
    inst->visitMark = epoch_;
    inRecords_.push_back(inst);
  }
  std::vector<IRInst*> order_;  // every listed instruction, in list order
  std::vector<IRInst*> owner_;  // by id
  std::vector<uint8_t> state_;  // by id
  std::vector<IRInst*> inRecords_;
  size_t marks_ = 0;
  // Sealed views of the above.
  IRInst* const* owner = nullptr;
  uint8_t* state = nullptr;
  uint32_t ids = 0;
  int32_t epoch_;
};

// The members of a hash set, in no particular order: the buckets and their
// element arrays are read ahead (they sit apart in their arena).
void CollectMembers(const HashBuckets& set, std::vector<IRInst*>* out) {
  constexpr uint32_t kAhead = 8;
  const uint32_t n = set.bucketCount;
  for (uint32_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n && set.buckets[i + 2 * kAhead]) __builtin_prefetch(set.buckets[i + 2 * kAhead]);
    if (i + kAhead < n && set.buckets[i + kAhead]) __builtin_prefetch(set.buckets[i + kAhead]->data);
    if (const ArenaVector* b = set.buckets[i])
      for (uint32_t e = 0; e < b->size; ++e) out->push_back(reinterpret_cast<IRInst*>(b->data[e]));
  }
}

}  // namespace

bool RemoveUnusedInstructions(CFG* cfg, bool check) {
  Compiler* c = cfg->compiler;
  const uint32_t run = std::min(cfg->removalRuns++, CFG::kRemovalRunSlots - 1);
  std::unordered_map<int32_t, int32_t> before;
  // The new base must pass every counter: the largest one, taken in 64 bits
  // (five times the id counter overflowed and could fall short).
  int64_t highest = cfg->useCountBase;
  const int32_t epoch = ++cfg->visitEpoch;
  Reached reached(epoch, static_cast<size_t>(std::clamp(c->nextInstId, 0, 1 << 16)));
  size_t placed = 0;
  ForEachInstAhead(cfg, [&](IRInst* inst) {
    highest = std::max<int64_t>(highest, inst->useCounter);
    if (Live(inst)) ++placed;
    if (check && Live(inst)) before[inst->id] = inst->UseCount(cfg);
    // Instructions this pass never removes keep their sources as well.
    // Tracked instructions stay below even outside the tracked set (a kill):
    // their sources must stay with them.
    reached.Place(inst, Live(inst) && (IsNeverRemoved(inst) || (inst->flags[0] & kInstTracked)));
  });
  // The tracked set's members, then the control instructions of ifs and
  // loops (their construct reads them); their records are read ahead (the
  // set's order is not the records').
  std::vector<IRInst*> roots;
  CollectMembers(cfg->instSet, &roots);
  const size_t tracked = roots.size();
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (b->IsIfHeader()) {
      if (IRInst* cond = static_cast<IfHeader*>(b)->condition) roots.push_back(cond);
    } else if (b->IsLoopHeader()) {
      if (IRInst* start = static_cast<LoopHeader*>(b)->loopStart) roots.push_back(start);
    }
  }
  reached.Seal();

  // Which instructions are reached and how often each is read does not
  // depend on the order of the marking, so it follows the records: the
  // roots are marked, then the list is walked from its end, each reached
  // instruction counting its sources as the walk passes it (its readers
  // come before it in the walk). A source the walk has already passed (a
  // loop's phi reads a later definition) or that is not in the list is
  // followed at once.
  // Roots that write no channel are marked too: they stay in the tracked
  // set, so their sources must stay as well.
  size_t count = reached.Marks();
  std::vector<IRInst*> stack;
  stack.swap(reached.MarkedInRecords());
  // Marks inst; true when it is new and must be followed now (its mark is
  // in its record, or the walk has passed it).
  auto mark = [&](IRInst* inst) {
    if (uint8_t* s = reached.State(inst)) {
      if (*s & Reached::kMarked) return false;
      *s |= Reached::kMarked;
      if (Live(inst)) ++count;
      return (*s & Reached::kPassed) != 0;
    }
    if (inst->visitMark == epoch) return false;
    inst->visitMark = epoch;
    if (Live(inst)) ++count;
    return true;
  };
  for (size_t k = 0; k < roots.size(); ++k) {
    if (k + kRootsAhead < roots.size()) PrefetchHead(roots[k + kRootsAhead]);
    IRInst* root = roots[k];
    if (k < tracked) highest = std::max<int64_t>(highest, root->useCounter);
    if (Live(root) && mark(root)) stack.push_back(root);
  }
  cfg->useCountBase = static_cast<int32_t>(std::min<int64_t>(highest, std::numeric_limits<int32_t>::max()));
  const int32_t base = cfg->useCountBase;
  // Every linked operand record counts as a use, also past the opcode's
  // source count (a predicate, a phi's extension).
  auto expand = [&](IRInst* inst) {
    const uint32_t extra = inst->extension ? inst->extension->size : 0;
    for (uint32_t i = 1; i < 6 + extra; ++i) {
      IRInst* def = i < 6 ? inst->ops[i].source
                          : reinterpret_cast<const IROperand*>(inst->extension->data[i - 6])->source;
      if (!def) continue;
      CountUse(def, base);
      if (mark(def)) stack.push_back(def);
    }
  };
  auto drain = [&] {
    while (!stack.empty()) {
      IRInst* inst = stack.back();
      stack.pop_back();
      expand(inst);
    }
  };
  drain();
  const std::vector<IRInst*>& order = reached.Order();
  for (size_t k = order.size(); k-- > 0;) {
    if (k >= kWalkAhead) PrefetchVisit(order[k - kWalkAhead]);
    if (k >= kWalkPageAhead) __builtin_prefetch(&order[k - kWalkPageAhead]->flags);
    IRInst* inst = order[k];
    // Marked in its record: followed when marked.
    uint8_t* s = reached.State(inst);
    if (!s) continue;
    const uint8_t was = *s;
    *s = was | Reached::kPassed;
    if (!(was & Reached::kMarked)) continue;
    expand(inst);
    drain();
  }

  // Every placed instruction was reached: nothing to remove, and without
  // the check nothing else to read (a second walk over every record).
  if (!check && count >= placed) return true;
  bool same = true;
  RemovalBatch batch(cfg);
  ForEachInst(cfg, [&](IRInst* inst) {
    const bool marked = reached.Test(inst);
    // Reached instructions stay; without the check nothing else is read.
    if (!check && marked) return;
    if (!Live(inst) || IsNeverRemoved(inst)) return;
    if (check && (!IsConstDef(inst) || ResultKind(inst) == kKindSmi)) {
      auto found = before.find(inst->id);
      if (found != before.end() && found->second != inst->UseCount(cfg)) same = false;
    }
    if (marked || (inst->flags[0] & kInstTracked)) return;
    // An atomic whose value no reached reader takes any more needs no return.
    IRInst* atomic = inst->GetSourceInst(1);
    if (atomic && reached.Test(atomic) && atomic->UseCount(cfg) == 0) {
      if (IsSrc1Lds(inst)) atomic->SetOpcodeInfo(LdsNonReturningOpcode(atomic->Opcode()), c);
      else if (IsSrc1Gds(inst)) atomic->SetOpcodeInfo(GdsNonReturningOpcode(atomic->Opcode()), c);
    }
    const uint32_t kind = ResultKind(inst);
    batch.Remove(inst, false);
    if (kind != kKindC && kind != kKindEnc) ++cfg->removedByRun[run];
  });
  batch.Flush();
  return same;
}

}  // namespace orv::sc
