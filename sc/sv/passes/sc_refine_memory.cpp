// Memory refinement of scratch arrays: a survey of the writes that reach each
// access per byte range, the rewrite of the memory-state sources to those
// writes, then scalar replacement of one-element webs.
#include "sc/sv/passes/sc_refine_memory.h"

#include <algorithm>
#include <unordered_set>

#include "sc/core/compiler.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr SCOperandKind kState = SCOperandKind::MemScratch;

// Access record flags.
constexpr uint32_t kWhole = 1u << 0;  // no constant range known
constexpr uint32_t kExact = 1u << 1;
constexpr uint32_t kMultiple = 1u << 2;
constexpr uint32_t kPhi = 1u << 3;
constexpr uint32_t kReads = 1u << 4;
constexpr uint32_t kWrites = 1u << 5;
constexpr uint32_t kProcessed = 1u << 6;
constexpr uint32_t kRangeRecord = 1u << 7;  // one byte range of a split phi
constexpr uint32_t kRoot = 1u << 8;
constexpr uint32_t kAtomic = 1u << 9;
constexpr uint32_t kSearched = 1u << 10;  // in a web whose search found no mode

constexpr uint32_t kOffsetFieldLimit = 4095;
constexpr uint32_t kDword = 4;
// Scalar replacement keeps values of at most a dword.
constexpr uint32_t kLargestElement = 4;

uint64_t RangeKey(uint32_t offset, uint32_t size) { return uint64_t{offset} << 32 | size; }
uint32_t KeyOffset(uint64_t key) { return static_cast<uint32_t>(key >> 32); }
uint32_t KeySize(uint64_t key) { return static_cast<uint32_t>(key); }
bool Overlap(uint64_t a, uint64_t b) {
  const uint64_t a0 = KeyOffset(a), a1 = a0 + KeySize(a), b0 = KeyOffset(b), b1 = b0 + KeySize(b);
  return a0 < b1 && b0 < a1;
}
bool Covers(uint64_t outer, uint64_t inner) {
  return KeyOffset(outer) <= KeyOffset(inner) &&
         uint64_t{KeyOffset(inner)} + KeySize(inner) <= uint64_t{KeyOffset(outer)} + KeySize(outer);
}

// How a load of fewer than four bytes widens its value.
struct NarrowLoad {
  SCOpcode load;
  SCOpcode extract;
};
constexpr NarrowLoad kNarrowLoads[] = {
    {SCOpcode::buffer_load_sbyte, SCOpcode::v_bfe_i32},
    {SCOpcode::buffer_load_sshort, SCOpcode::v_bfe_i32},
    {SCOpcode::buffer_load_ubyte, SCOpcode::v_bfe_u32},
    {SCOpcode::buffer_load_ushort, SCOpcode::v_bfe_u32},
};

const SCOperand* FirstStateSrc(const SCInst* inst, uint32_t* index = nullptr) {
  for (uint32_t i = 0; i < inst->SrcCount(); ++i) {
    const SCOperand* s = inst->GetSrcOperand(i);
    if (s && s->kind == kState) {
      if (index) *index = i;
      return s;
    }
  }
  return nullptr;
}

SCOperand* FirstStateDst(const SCInst* inst) {
  for (uint32_t i = 0; i < inst->DstCount(); ++i) {
    SCOperand* d = inst->GetDstOperand(i);
    if (d && d->kind == kState) return d;
  }
  return nullptr;
}

bool IsScratchBuffer(const SCInst* inst) {
  return inst->IsBuffer() && !inst->IsImage() && (inst->IsLoad() || inst->IsStore() || inst->IsAtomic());
}

// The bytes a buffer access touches when its address is a constant: the
// offset field plus an immediate address, the opcode's size. A range that
// leaves the 32-bit address space wraps: not a constant one.
bool ConstantRange(const SCInst* inst, uint64_t* key) {
  const auto* buffer = static_cast<const SCInstMemBuf*>(inst);
  const SCOperand* address = inst->GetSrcOperand(0);
  if (buffer->idxen || buffer->addr64 || buffer->offset < 0) return false;
  uint64_t offset = static_cast<uint32_t>(buffer->offset);
  if (buffer->offen) {
    if (!address || address->kind != SCOperandKind::Immediate) return false;
    offset += address->valueLow;
  }
  const uint32_t size = inst->IsLoad() ? inst->Row().dstSize : inst->Row().srcSize;
  if (size == 0 || offset + size > (uint64_t{1} << 32)) return false;
  *key = RangeKey(static_cast<uint32_t>(offset), size);
  return true;
}

void PushOnce(std::vector<SCRefineMemory::Access*>* list, SCRefineMemory::Access* a) {
  if (a && std::find(list->begin(), list->end(), a) == list->end()) list->push_back(a);
}

}  // namespace

struct SCRefineMemory::Access : SCInstPhaseData {
  SCInst* inst = nullptr;
  int32_t array = -1;
  uint32_t flags = 0;
  uint64_t range = 0;
  std::vector<Access*> writes;
  std::vector<Access*> users;
  // Split phis: the per-range records, sorted by range. Phi records: the
  // write from each predecessor (null while unknown or when several).
  std::vector<Access*> ranges;
  std::vector<Access*> perPred;
  Access* owner = nullptr;
  Access* rep = nullptr;  // a phi record's resolution
  int32_t stamp = -1;
  SCInst* replacement = nullptr;
  SCInst* rangePhi = nullptr;

  bool Has(uint32_t f) const { return (flags & f) != 0; }
  uint32_t Offset() const { return KeyOffset(range); }
  uint32_t Size() const { return KeySize(range); }
};

struct SCRefineMemory::ArrayState {
  int32_t array = -1;
  std::vector<Access*> whole;
  // Sorted by (offset, size); no empty lists.
  std::vector<std::pair<uint64_t, std::vector<Access*>>> ranges;
  SCInst* pendingMerge = nullptr;
  std::vector<Access*> pendingValues;

  std::vector<Access*>* RangeList(uint64_t key) {
    for (auto& r : ranges)
      if (r.first == key) return &r.second;
    return nullptr;
  }
  std::vector<Access*>& MakeRange(uint64_t key) {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), key,
                               [](const auto& r, uint64_t k) { return r.first < k; });
    if (it != ranges.end() && it->first == key) return it->second;
    return ranges.insert(it, {key, {}})->second;
  }
  Access* FirstWhole() const { return whole.empty() ? nullptr : whole.front(); }
};

struct SCRefineMemory::BlockData : SCBlockPhaseData {
  bool visited = false;
  std::vector<ArrayState> arrays;
  // The predecessor whose state this block took over: its phis read that
  // state from the block's own, each array's before its phi replaces it.
  const SCBlock* takenFrom = nullptr;

  ArrayState* Find(int32_t array) {
    for (ArrayState& s : arrays)
      if (s.array == array) return &s;
    return nullptr;
  }
  ArrayState& Get(int32_t array) {
    if (ArrayState* s = Find(array)) return *s;
    arrays.emplace_back();
    arrays.back().array = array;
    return arrays.back();
  }
};

struct SCRefineMemory::Web {
  std::vector<Access*> members;
  std::vector<std::pair<Access*, SCBlock*>> entries;  // (write, pre-header)
  std::vector<std::pair<Access*, SCInst*>> loads;     // (write, its pre-header load)
  std::vector<Access*> seen;                          // every access the search reached
  bool reads = false;
  bool outsideUser = false;
};

SCRefineMemory::SCRefineMemory(SCCFG* cfg) : cfg_(cfg), c_(cfg->compiler) {
  for (DListNode* n = cfg->blocks.First(); n != cfg->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    b->phaseData = nullptr;
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) i->phaseData = nullptr;
  }
}

SCRefineMemory::~SCRefineMemory() = default;

SCRefineMemory::Access* SCRefineMemory::RecordOf(const SCInst* inst) const {
  return inst ? static_cast<Access*>(inst->phaseData) : nullptr;
}

SCRefineMemory::Access* SCRefineMemory::NewAccess(SCInst* inst) {
  records_.emplace_back();
  Access* a = &records_.back();
  a->inst = inst;
  return a;
}

SCRefineMemory::BlockData& SCRefineMemory::DataOf(const SCBlock* block) {
  return *static_cast<BlockData*>(block->phaseData);
}

int32_t SCRefineMemory::ArrayOf(const SCOperand* state) const {
  if (!state || state->kind != kState) return -1;
  const auto it = roots_.find(state->number);
  if (it == roots_.end()) return -1;
  const auto alone = leftAlone_.find(state->number);
  return alone != leftAlone_.end() && alone->second ? -1 : state->number;
}

// The arrays, their roots and written ranges; false when the pass has
// nothing it may work on.
bool SCRefineMemory::Prepare() {
  ArenaVector order{};
  ArenaVectorInitEmpty(&order, cfg_->PassArena());
  cfg_->ComputeBlockOrder(false, &order);
  for (uint32_t i = order.size; i-- > 0;) order_.push_back(reinterpret_cast<SCBlock*>(order.data[i]));
  for (DListNode* n = cfg_->blocks.First(); n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    // A callee's accesses are not on its callers' paths.
    if (b->callTarget) return false;
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      const SCOperand* def = FirstStateDst(i);
      const SCOperand* use = FirstStateSrc(i);
      if (!def && !use) continue;
      const int32_t number = def ? def->number : use->number;
      if (i->opcode == SCOpcode::init_opnd && def) {
        if (roots_.count(number)) leftAlone_[number] = true;
        roots_[number] = NewAccess(i);
        continue;
      }
      const bool known = i->opcode == SCOpcode::phi || IsScratchBuffer(i);
      if (!known) {
        leftAlone_[number] = true;
        continue;
      }
      // Every state an access names is one array's.
      for (uint32_t k = 0; k < i->SrcCount(); ++k) {
        const SCOperand* s = i->GetSrcOperand(k);
        if (s && s->kind == kState && s->number != number) leftAlone_[number] = leftAlone_[s->number] = true;
      }
    }
  }
  for (auto& [number, root] : roots_) {
    root->array = number;
    root->flags = kWhole | kWrites | kRoot;
    root->inst->phaseData = root;
  }
  for (SCBlock* b : order_) {
    blockStore_.emplace_back();
    b->phaseData = &blockStore_.back();
  }
  return true;
}

void SCRefineMemory::AddWrite(Access* a, Access* w) {
  PushOnce(&a->writes, w);
  if (a->writes.size() > 1) a->flags |= kMultiple;
  // A record already exact passes its flag on to what it now reads.
  if (a->Has(kExact) && w && !w->Has(kWhole) && !w->Has(kExact) && w->range == a->range) MarkExact(w);
}

void SCRefineMemory::MarkExact(Access* a) {
  std::vector<Access*> stack{a};
  while (!stack.empty()) {
    Access* x = stack.back();
    stack.pop_back();
    if (x->Has(kExact)) continue;
    x->flags |= kExact;
    for (Access* w : x->writes)
      if (!w->Has(kWhole) && !w->Has(kExact) && w->range == x->range) stack.push_back(w);
  }
}

bool SCRefineMemory::PhisReplaceDistinctArrays(const SCBlock* block) const {
  std::vector<int32_t> seen;
  for (const SCInst* i = block->FirstInst(); i && i->opcode == SCOpcode::phi; i = SCBlock::Next(i)) {
    const int32_t array = ArrayOf(FirstStateDst(i));
    if (array < 0) continue;
    if (std::find(seen.begin(), seen.end(), array) != seen.end()) return false;
    seen.push_back(array);
  }
  return true;
}

// A predecessor's state of an array as the block's phis see it.
SCRefineMemory::ArrayState* SCRefineMemory::PredState(const SCBlock* block, const SCBlock* pred, int32_t array) {
  BlockData& data = DataOf(block);
  return data.takenFrom == pred ? data.Find(array) : DataOf(pred).Find(array);
}

void SCRefineMemory::JoinPredecessors(SCBlock* block) {
  BlockData& data = DataOf(block);
  data.arrays.clear();
  data.takenFrom = nullptr;
  auto ownPhi = [&](const Access* w) { return w && w->Has(kPhi) && w->inst->block == block; };
  std::vector<BlockData*> preds;
  for (uint32_t k = 0; k < block->PredCount(); ++k) {
    SCBlock* p = SCBlockPredecessor(block, static_cast<int32_t>(k));
    if (p && p->phaseData && DataOf(p).visited) preds.push_back(&DataOf(p));
  }
  // One predecessor seen (a loop header's is the pre-header): its state as
  // it is (it holds no phi of this block, which it does not follow); taken
  // over when no other block reads it.
  if (preds.size() == 1) {
    const SCBlock* only = nullptr;
    for (uint32_t k = 0; k < block->PredCount() && !only; ++k) {
      SCBlock* p = SCBlockPredecessor(block, static_cast<int32_t>(k));
      if (p && p->phaseData && &DataOf(p) == preds.front()) only = p;
    }
    // A state another successor still has to read is copied; the last one
    // takes it over. Phis read it in place, so only when no two of them
    // replace one array.
    bool last = only != nullptr;
    for (uint32_t k = 0; last && k < only->SuccCount(); ++k) {
      const SCBlock* s = SCBlockSuccessor(only, static_cast<int32_t>(k));
      last = s && s != block && s->phaseData ? DataOf(s).visited : s == block;
    }
    if (last && PhisReplaceDistinctArrays(block)) {
      data.arrays = std::move(preds.front()->arrays);
      data.takenFrom = only;
    } else {
      data.arrays = preds.front()->arrays;
    }
    return;
  }
  // Every array and range a predecessor knows.
  for (BlockData* p : preds) {
    for (ArrayState& s : p->arrays) {
      ArrayState& mine = data.Get(s.array);
      for (Access* w : s.whole)
        if (!ownPhi(w)) PushOnce(&mine.whole, w);
      for (auto& r : s.ranges) mine.MakeRange(r.first);
    }
  }
  for (ArrayState& mine : data.arrays) {
    for (auto& r : mine.ranges) {
      for (BlockData* p : preds) {
        ArrayState* s = p->Find(mine.array);
        if (!s) continue;
        const std::vector<Access*>* theirs = s->RangeList(r.first);
        if (theirs && !theirs->empty()) {
          for (Access* w : *theirs)
            if (!ownPhi(w)) PushOnce(&r.second, w);
        } else if (Access* w = s->FirstWhole(); w && !ownPhi(w)) {
          PushOnce(&r.second, w);
        }
      }
    }
    mine.ranges.erase(std::remove_if(mine.ranges.begin(), mine.ranges.end(),
                                     [](const auto& r) { return r.second.empty(); }),
                      mine.ranges.end());
  }
}

void SCRefineMemory::SurveyInst(SCInst* inst, BlockData& data) {
  const bool isPhi = inst->opcode == SCOpcode::phi;
  const SCOperand* def = FirstStateDst(inst);
  const SCOperand* use = FirstStateSrc(inst);
  if (inst->opcode == SCOpcode::init_opnd) {
    Access* root = RecordOf(inst);
    if (!root || ArrayOf(def) < 0) return;
    ArrayState& s = data.Get(root->array);
    s.ranges.clear();
    s.whole.assign(1, root);
    return;
  }
  const int32_t array = ArrayOf(isPhi ? def : (def ? def : use));
  if (array < 0 || (!isPhi && !IsScratchBuffer(inst))) return;
  hasArrayAccess_ = true;
  Access* a = NewAccess(inst);
  inst->phaseData = a;
  a->array = array;
  ArrayState& s = data.Get(array);
  auto allCurrent = [&] {
    for (Access* w : s.whole) AddWrite(a, w);
    for (auto& r : s.ranges)
      for (Access* w : r.second) AddWrite(a, w);
  };
  if (isPhi) {
    a->flags = kPhi | kReads | kWrites | kWhole;
    a->perPred.assign(inst->block->PredCount(), nullptr);
    for (Access* w : s.whole) AddWrite(a, w);
    // A record for each range whose write may differ between the
    // predecessors: at a loop header the ranges the loop writes (every one
    // when it writes the array at a register address), so that the body
    // sees the range's own phi before the back edge is known; elsewhere
    // those the predecessors disagree on. The others keep their writes.
    const auto written = writeRanges_.find(array);
    std::vector<std::pair<uint64_t, std::vector<Access*>>> restart;
    if (written != writeRanges_.end()) {
      const SCBlock* b = inst->block;
      const bool header = b->region && b->region->IsWhileLoop() && b->region->entry == b;
      const LoopWrites* inLoop = nullptr;
      if (header) {
        const auto it = loopWrites_.find(b->region);
        static const LoopWrites kNone;
        inLoop = it == loopWrites_.end() ? &kNone : &it->second;
      }
      bool allSeen = true;
      for (uint32_t k = 0; k < b->PredCount(); ++k) {
        SCBlock* p = SCBlockPredecessor(b, static_cast<int32_t>(k));
        allSeen = allSeen && p && p->phaseData && DataOf(p).visited;
      }
      auto needsRecord = [&](uint64_t key) {
        if (inLoop) return inLoop->wholeArrays.count(array) != 0 || inLoop->ranges.count({array, key}) != 0;
        if (!allSeen) return true;
        const Access* first = nullptr;
        for (uint32_t k = 0; k < b->PredCount(); ++k) {
          ArrayState* ps = PredState(b, SCBlockPredecessor(b, static_cast<int32_t>(k)), array);
          const std::vector<Access*>* theirs = ps ? ps->RangeList(key) : nullptr;
          const Access* w = !ps ? nullptr : theirs && !theirs->empty() ? (theirs->size() == 1 ? theirs->front() : nullptr)
                                                                        : ps->FirstWhole();
          if (!w || (k && w != first)) return true;
          first = w;
        }
        return false;
      };
      for (uint64_t key : written->second) {
        if (!needsRecord(key)) {
          if (std::vector<Access*>* kept = s.RangeList(key)) restart.push_back({key, std::move(*kept)});
          continue;
        }
        Access* r = NewAccess(inst);
        r->array = array;
        r->flags = kPhi | kReads | kWrites | kRangeRecord;
        r->range = key;
        r->owner = a;
        r->perPred.assign(inst->block->PredCount(), nullptr);
        a->ranges.push_back(r);
        restart.push_back({key, {r}});
      }
    }
    // The write from each predecessor seen so far.
    for (uint32_t k = 0; k < inst->block->PredCount(); ++k) {
      SCBlock* p = SCBlockPredecessor(inst->block, static_cast<int32_t>(k));
      if (!p || !p->phaseData || !DataOf(p).visited) continue;
      ArrayState* ps = PredState(inst->block, p, array);
      if (!ps) continue;
      a->perPred[k] = ps->FirstWhole();
      for (Access* r : a->ranges) {
        const std::vector<Access*>* theirs = ps->RangeList(r->range);
        if (theirs && theirs->size() == 1) r->perPred[k] = theirs->front();
        if (!theirs || theirs->empty()) r->perPred[k] = ps->FirstWhole();
        if (theirs) {
          for (Access* w : *theirs) AddWrite(r, w);
        } else if (ps->FirstWhole()) {
          AddWrite(r, ps->FirstWhole());
        }
      }
    }
    splitPhis_.push_back(a);
    s.whole.assign(1, a);
    s.ranges = std::move(restart);
    return;
  }
  const bool load = inst->IsLoad();
  const bool atomic = inst->IsAtomic();
  a->flags = (load || atomic ? kReads : 0) | (load ? 0 : kWrites) | (atomic ? kAtomic : 0);
  if (!ConstantRange(inst, &a->range)) {
    a->flags |= kWhole;
    noScratchLeft_ = false;
    allCurrent();
    if (!load) {
      s.ranges.clear();
      s.whole.assign(1, a);
    }
    return;
  }
  bool equal = false, covered = false, other = false;
  for (auto& r : s.ranges) {
    if (!Overlap(r.first, a->range)) continue;
    if (r.first == a->range) equal = true;
    else other = true;
    if (Covers(r.first, a->range)) covered = true;
    for (Access* w : r.second) AddWrite(a, w);
  }
  if (!covered)
    for (Access* w : s.whole) AddWrite(a, w);
  if (load) {
    if (equal && !other) MarkExact(a);
    return;
  }
  if (equal) {
    s.RangeList(a->range)->clear();
    MarkExact(a);
  }
  s.MakeRange(a->range).assign(1, a);
}

// The back edge from `from` brings its writes into the header's split phis.
void SCRefineMemory::CompleteSplitPhis(SCBlock* header, SCBlock* from) {
  BlockData& data = DataOf(from);
  const int32_t k = SCBlockPredecessorIndex(header, from);
  if (k < 0) return;
  for (SCInst* i = header->FirstInst(); i && i->opcode == SCOpcode::phi; i = SCBlock::Next(i)) {
    Access* phi = RecordOf(i);
    if (!phi || !phi->Has(kPhi)) continue;
    ArrayState* s = data.Find(phi->array);
    if (!s) continue;
    Access* first = s->FirstWhole();
    if (first) AddWrite(phi, first);
    phi->perPred[static_cast<size_t>(k)] = first;
    for (Access* r : phi->ranges) {
      const std::vector<Access*>* theirs = s->RangeList(r->range);
      if (theirs && !theirs->empty()) {
        for (Access* w : *theirs) AddWrite(r, w);
        r->perPred[static_cast<size_t>(k)] = theirs->size() == 1 ? theirs->front() : nullptr;
      } else {
        if (first) AddWrite(r, first);
        r->perPred[static_cast<size_t>(k)] = first;
      }
    }
  }
}

void SCRefineMemory::Survey() {
  // The ranges each array is written at.
  for (SCBlock* b : order_) {
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      if (!IsScratchBuffer(i) || i->IsLoad()) continue;
      const int32_t array = ArrayOf(FirstStateDst(i));
      uint64_t key = 0;
      if (array < 0 || !ConstantRange(i, &key)) continue;
      std::vector<uint64_t>& list = writeRanges_[array];
      if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(key);
    }
  }
  for (auto& [array, list] : writeRanges_) std::sort(list.begin(), list.end());
  // What each loop writes: every loop holding the writing block (its exit
  // is outside it).
  for (SCBlock* b : order_) {
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      if (!IsScratchBuffer(i) || i->IsLoad()) continue;
      const int32_t array = ArrayOf(FirstStateDst(i));
      if (array < 0) continue;
      uint64_t key = 0;
      const bool constant = ConstantRange(i, &key);
      for (const CFRegion* r = b->region; r; r = r->parent) {
        if (!r->IsWhileLoop() || r->exit == b) continue;
        LoopWrites& w = loopWrites_[r];
        if (constant) {
          w.ranges.insert({array, key});
        } else {
          w.wholeArrays.insert(array);
        }
      }
    }
  }
  for (SCBlock* b : order_) {
    JoinPredecessors(b);
    BlockData& data = DataOf(b);
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) SurveyInst(i, data);
    bool allSeen = true;
    for (uint32_t k = 0; k < b->SuccCount(); ++k) {
      SCBlock* s = SCBlockSuccessor(b, static_cast<int32_t>(k));
      if (s && s->phaseData && DataOf(s).visited) {
        CompleteSplitPhis(s, b);
      } else {
        allSeen = false;
      }
    }
    data.visited = true;
    // No block reads the state any more.
    if (allSeen) std::vector<ArrayState>().swap(data.arrays);
  }
  // Users: the accesses that list a write among theirs.
  for (Access& a : records_)
    for (Access* w : a.writes) PushOnce(&w->users, &a);
}

// A phi record whose writes, apart from itself, all stand for one record
// stands for that one; iterated to a fixed point, so a phi on a cycle of
// phis stands for itself and no resolution recurses.
void SCRefineMemory::ResolvePhiRecords(bool splitPhis) {
  std::vector<Access*> phis;
  for (Access& a : records_)
    if (a.Has(kPhi) && a.Has(kRangeRecord) != splitPhis) phis.push_back(&a);
  for (bool again = true; again;) {
    again = false;
    for (Access* p : phis) {
      if (p->rep) continue;
      Access* only = nullptr;
      bool several = p->writes.empty();
      // A split phi also carries the ranges that have no phi of their own.
      std::vector<Access*> writes = p->writes;
      if (splitPhis) {
        for (Access* r : p->ranges)
          if (!r->rangePhi && !r->rep) writes.insert(writes.end(), r->writes.begin(), r->writes.end());
      }
      for (Access* w : writes) {
        // Ranges resolve among themselves before any has its own phi.
        Access* v = w;
        if (splitPhis) {
          v = Canon(w);
        } else {
          while (v && v->rep) v = v->rep;
        }
        if (v == p || (v && v->Has(kRangeRecord) && v->owner == p)) continue;
        if (!v || (only && only != v)) several = true;
        only = v;
      }
      if (!several && only) {
        p->rep = only;
        again = true;
      }
    }
  }
}

// The record an access's state comes from: phi records through their
// resolution, a range without a phi of its own through its split phi.
SCRefineMemory::Access* SCRefineMemory::Canon(Access* a) const {
  for (size_t steps = 0; a && steps <= records_.size(); ++steps) {
    if (a->rep) {
      a = a->rep;
    } else if (a->Has(kRangeRecord) && !a->rangePhi) {
      a = a->owner;
    } else {
      return a;
    }
  }
  return nullptr;
}

SCOperand* SCRefineMemory::StateOf(Access* a) const {
  if (!a) return nullptr;
  if (a->Has(kRangeRecord)) return a->rangePhi ? a->rangePhi->GetDstOperand(0) : nullptr;
  return FirstStateDst(a->inst);
}

// Each exact range of a split phi gets a state phi of its own, right after
// the split phi, once every predecessor's write of it is known.
void SCRefineMemory::MakeRangePhis() {
  for (Access* phi : splitPhis_) {
    SCInst* after = phi->inst;
    for (Access* r : phi->ranges) {
      if (!r->Has(kExact) || r->rep) continue;
      if (std::find(r->perPred.begin(), r->perPred.end(), nullptr) != r->perPred.end()) continue;
      SCInst* p = SCOpcodeTableOf(c_)->NewInst(c_, SCOpcode::phi);
      const SCOperand* like = phi->inst->GetDstOperand(0);
      p->SetDstReg(c_, 0, kState, like->number, like->size);
      SCBlockInsertAfter(phi->inst->block, after, p);
      after = p;
      r->rangePhi = p;
      changed_ = true;
    }
  }
  for (Access* phi : splitPhis_) {
    for (Access* r : phi->ranges) {
      if (!r->rangePhi) continue;
      for (size_t k = 0; k < r->perPred.size(); ++k) {
        SCOperand* state = StateOf(Canon(r->perPred[k]));
        // Unknown: the split phi's own source stands in.
        if (!state) state = phi->inst->GetSrcOperand(static_cast<uint32_t>(k));
        if (state) r->rangePhi->SetSrcOperand(static_cast<uint32_t>(k), state, c_);
      }
    }
  }
}

SCInst* SCRefineMemory::NewMerge(const std::vector<Access*>& values, const SCOperand* like) {
  SCInst* m = SCOpcodeTableOf(c_)->NewInst(c_, SCOpcode::mem_merge);
  m->SetDstReg(c_, 0, kState, like->number, like->size);
  for (uint32_t k = 0; k < values.size(); ++k) m->SetSrcOperand(k, StateOf(values[k]), c_);
  ++merges_;
  return m;
}

// A split phi reads, per predecessor, its whole-array write and the writes
// of the ranges that have no phi of their own.
void SCRefineMemory::RewritePhiSources() {
  for (Access* phi : splitPhis_) {
    SCInst* inst = phi->inst;
    for (size_t k = 0; k < phi->perPred.size(); ++k) {
      std::vector<Access*> values;
      bool known = phi->perPred[k] != nullptr;
      PushOnce(&values, Canon(phi->perPred[k]));
      for (Access* r : phi->ranges) {
        if (r->rangePhi || r->rep) continue;
        if (!r->perPred[k]) known = false;
        PushOnce(&values, Canon(r->perPred[k]));
      }
      if (!known || values.empty() || std::find(values.begin(), values.end(), nullptr) != values.end()) continue;
      for (Access* v : values)
        if (!StateOf(v)) known = false;
      if (!known) continue;
      const auto i = static_cast<uint32_t>(k);
      SCOperand* state = nullptr;
      if (values.size() == 1) {
        state = StateOf(values.front());
      } else {
        SCBlock* pred = SCBlockPredecessor(inst->block, static_cast<int32_t>(k));
        SCInst* m = NewMerge(values, inst->GetDstOperand(0));
        SCBlockInsertBeforeControlFlow(pred, m);
        state = m->GetDstOperand(0);
      }
      if (inst->GetSrcOperand(i) != state) {
        inst->SetSrcOperand(i, state, c_);
        ++rewritten_;
        changed_ = true;
      }
    }
  }
}

// Loads, stores and atomics read the state of the one record their writes
// stand for, or a mem_merge of several, shared by the next accesses of the
// array that need the same until a write of it.
void SCRefineMemory::RewriteAccesses() {
  for (SCBlock* b : order_) {
    BlockData& data = DataOf(b);
    for (ArrayState& s : data.arrays) s.pendingMerge = nullptr;
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      Access* a = RecordOf(i);
      if (!a || a->Has(kPhi) || a->Has(kRoot)) continue;
      ArrayState& s = data.Get(a->array);
      std::vector<Access*> values;
      bool known = !a->writes.empty();
      for (Access* w : a->writes) {
        Access* v = Canon(w);
        if (!v || !StateOf(v)) known = false;
        PushOnce(&values, v);
      }
      uint32_t index = 0;
      const SCOperand* current = FirstStateSrc(i, &index);
      if (known && current) {
        SCOperand* state = nullptr;
        if (values.size() == 1) {
          state = StateOf(values.front());
        } else if (s.pendingMerge && s.pendingValues == values) {
          state = s.pendingMerge->GetDstOperand(0);
        } else {
          SCInst* m = NewMerge(values, current);
          SCBlockInsertBefore(b, i, m);
          s.pendingMerge = m;
          s.pendingValues = values;
          state = m->GetDstOperand(0);
          changed_ = true;
        }
        if (state != current) {
          i->SetSrcOperand(index, state, c_);
          ++rewritten_;
          changed_ = true;
        }
      }
      if (a->Has(kWrites)) s.pendingMerge = nullptr;
    }
  }
}

// The pre-header of the outermost loop that holds `inner` but not
// `outside`: the loop header's one predecessor outside the loop.
SCBlock* SCRefineMemory::FindPreheader(const SCBlock* inner, const SCBlock* outside) const {
  auto holds = [](const WhileLoop* loop, const SCBlock* b) {
    if (!b || b == loop->exit) return false;
    for (const CFRegion* r = b->region; r; r = r->parent)
      if (r == loop) return true;
    return false;
  };
  const WhileLoop* found = nullptr;
  for (const CFRegion* r = inner->region; r; r = r->parent) {
    if (!r->IsWhileLoop()) continue;
    const auto* loop = static_cast<const WhileLoop*>(r);
    if (!holds(loop, inner)) continue;
    if (holds(loop, outside)) break;
    found = loop;
  }
  if (!found || !found->entry) return nullptr;
  SCBlock* pre = nullptr;
  for (uint32_t k = 0; k < found->entry->PredCount(); ++k) {
    SCBlock* p = SCBlockPredecessor(found->entry, static_cast<int32_t>(k));
    if (holds(found, p)) continue;
    if (pre) return nullptr;
    pre = p;
  }
  return pre;
}

// 0: no mode; 1: replace, keeping the stores (the array is read
// elsewhere); 2: replace and remove every member.
int32_t SCRefineMemory::FindWeb(Access* x, Web* web) {
  stamp_ += 2;
  if (!x->Has(kExact)) {
    if (x->users.empty() && x->Has(kWrites) && !x->Has(kWhole) && !x->Has(kReads)) {
      web->members.push_back(x);
      x->stamp = stamp_;
      return 2;
    }
    return 0;
  }
  std::vector<Access*> work{x};
  x->stamp = stamp_;
  while (!work.empty()) {
    Access* f = work.back();
    work.pop_back();
    web->members.push_back(f);
    if (!f->Has(kExact) || f->Size() > kLargestElement || f->Has(kAtomic) || f->Has(kWhole) || f->Has(kProcessed))
      return 0;
    const bool load = !f->Has(kPhi) && f->Has(kReads);
    if (load) {
      const SCOperand* d = f->inst->GetDstOperand(0);
      if (f->writes.size() != 1 || !SCOperand::IsKind1Or7(d)) return 0;
      web->reads = true;
    }
    if (f->Has(kPhi) && (std::find(f->perPred.begin(), f->perPred.end(), nullptr) != f->perPred.end() ||
                         std::all_of(f->writes.begin(), f->writes.end(), [&](const Access* w) { return w == f; })))
      return 0;
    for (Access* m : f->writes) {
      if (m->Has(kWhole) || m->range != f->range) {
        SCBlock* pre = FindPreheader(f->inst->block, m->inst->block);
        if (!pre) return 0;
        for (const auto& [w, b] : web->entries)
          if (w == m && b != pre) return 0;
        web->entries.push_back({m, pre});
        continue;
      }
      if (m->stamp != stamp_) {
        m->stamp = stamp_;
        work.push_back(m);
        web->seen.push_back(m);
      }
    }
    if (!f->Has(kWrites)) continue;
    for (Access* l : f->users) {
      if (l->Has(kWhole) || l->range != f->range) {
        web->outsideUser = true;
        continue;
      }
      const bool fStore = !f->Has(kPhi) && !f->Has(kReads);
      const bool lStore = !l->Has(kPhi) && !l->Has(kReads);
      if (fStore && lStore) continue;
      if (l->stamp != stamp_) {
        l->stamp = stamp_;
        work.push_back(l);
        web->seen.push_back(l);
      }
    }
  }
  if (!web->reads) return 0;
  return web->outsideUser ? 1 : 2;
}

// The register value a write leaves: its replacement's result, through
// phi records of one write.
SCOperand* SCRefineMemory::ValueOf(Access* w, const Web& web) const {
  for (size_t steps = 0; w && steps <= records_.size(); ++steps) {
    for (const auto& [entry, load] : web.loads)
      if (entry == w) return load->GetDstOperand(0);
    if (w->replacement) return w->replacement->GetDstOperand(0);
    if (!w->Has(kPhi) || w->writes.size() != 1) return nullptr;
    w = w->writes.front();
  }
  return nullptr;
}

void SCRefineMemory::ReplaceWeb(Web& web, int32_t mode) {
  auto newVector = [&](SCOpcode op) {
    SCInst* inst = SCOpcodeTableOf(c_)->NewInst(c_, op);
    inst->SetDstReg(c_, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c_, SCOperandKind::VirtualVector), kDword);
    return inst;
  };
  SCInst* firstAccess = nullptr;
  for (Access* m : web.members) {
    if (!m->Has(kPhi) && !firstAccess) firstAccess = m->inst;
    m->flags |= kProcessed;
    m->stamp = stamp_;
    if (m->Has(kPhi) && m->writes.size() == 1) continue;
    if (m->Has(kPhi)) {
      m->replacement = newVector(SCOpcode::phi);
    } else if (m->Has(kReads)) {
      SCOpcode op = SCOpcode::v_mov_b32;
      for (const NarrowLoad& n : kNarrowLoads)
        if (n.load == m->inst->opcode) op = n.extract;
      m->replacement = SCOpcodeTableOf(c_)->NewInst(c_, op);
    } else {
      m->replacement = newVector(SCOpcode::v_mov_b32);
    }
  }
  // The first value of each entry, loaded before the loop.
  for (auto& [w, pre] : web.entries) {
    bool made = false;
    for (const auto& [entry, load] : web.loads) made = made || entry == w;
    if (made) continue;
    const bool isLoad = firstAccess && firstAccess->IsLoad();
    auto* load = static_cast<SCInstMemBuf*>(newVector(SCOpcode::buffer_load_dword));
    load->idxen = 0;
    const uint32_t offset = web.members.front()->Offset();
    if (offset <= kOffsetFieldLimit) {
      load->offen = 0;
      load->offset = static_cast<int32_t>(offset);
      load->SetSrcImmed(0, 0, c_);
    } else {
      load->offen = 1;
      load->offset = 0;
      load->SetSrcImmed(0, offset, c_);
    }
    if (firstAccess) {
      load->CopySrcFrom(1, firstAccess, isLoad ? 1 : 2, c_);
      load->CopySrcFrom(2, firstAccess, isLoad ? 2 : 3, c_);
    }
    Access* state = Canon(w);
    load->SetSrcOperand(3, StateOf(state) ? StateOf(state) : FirstStateDst(roots_[w->array]->inst), c_);
    SCBlockInsertBeforeControlFlow(pre, load);
    web.loads.push_back({w, load});
  }
  for (Access* m : web.members) {
    SCInst* r = m->replacement;
    if (!r) continue;
    if (m->Has(kPhi)) {
      for (size_t k = 0; k < m->perPred.size(); ++k)
        r->SetSrcOperand(static_cast<uint32_t>(k), ValueOf(m->perPred[k], web), c_);
      SCBlockInsertAfter(m->inst->block, m->rangePhi ? m->rangePhi : m->inst, r);
    } else if (m->Has(kReads)) {
      r->SetSrcOperand(0, ValueOf(m->writes.front(), web), c_);
      if (r->opcode != SCOpcode::v_mov_b32) {
        r->SetSrcImmed(1, 0, c_);
        r->SetSrcImmed(2, 8 * m->Size(), c_);
      }
      r->SetDstOperand(0, m->inst->GetDstOperand(0));
      SCBlockInsertAfter(m->inst->block, m->inst, r);
    } else {
      r->CopySrcFrom(0, m->inst, 1, c_);
      SCBlockInsertAfter(m->inst->block, m->inst, r);
    }
  }
  for (Access* m : web.members) {
    const bool load = !m->Has(kPhi) && m->Has(kReads);
    if (!load && mode != 2) continue;
    SCInst* gone = m->Has(kRangeRecord) ? m->rangePhi : m->inst;
    if (!gone || (gone->flags & kSCInstRemoved)) continue;
    if (cfg_->IsPinned(gone)) cfg_->Unpin(gone);
    SCBlockUnlink(gone);
    removed_.push_back(gone);
    if (!load && !m->Has(kPhi)) ++storesRemoved_;
  }
  ++websReplaced_;
  changed_ = true;
}

void SCRefineMemory::ReplaceScalars() {
  // Candidates first: the transforms insert and unlink instructions.
  std::vector<Access*> candidates;
  for (SCBlock* b : order_) {
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      Access* a = RecordOf(i);
      if (!a || a->Has(kPhi) || a->Has(kRoot) || a->Has(kAtomic)) continue;
      const bool store = a->Has(kWrites) && !a->Has(kReads);
      const bool load = !a->Has(kWrites) && a->Has(kReads);
      if (store || (load && !a->Has(kWhole) && SCBlockLoopDepth(b) > 0)) candidates.push_back(a);
    }
  }
  for (Access* a : candidates) {
    if (a->Has(kProcessed) || a->Has(kSearched) || (a->inst->flags & kSCInstRemoved)) continue;
    Web web;
    const int32_t mode = FindWeb(a, &web);
    if (mode) {
      ReplaceWeb(web, mode);
    } else {
      // Searching again from another member would mostly meet the same
      // obstacle; leaving a web alone is always safe.
      for (Access* m : web.members) m->flags |= kSearched;
      for (Access* m : web.seen) m->flags |= kSearched;
    }
  }
}

void SCRefineMemory::Finish() {
  // What still reads a removed state reads the array's root instead.
  std::unordered_set<const SCInst*> gone(removed_.begin(), removed_.end());
  std::unordered_set<const SCInst*> kept;
  for (DListNode* n = cfg_->blocks.First(); n != cfg_->blocks.End(); n = n->next) {
    auto* b = static_cast<SCBlock*>(n);
    for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
      for (uint32_t k = 0; k < i->SrcCount(); ++k) {
        const SCOperand* s = i->GetSrcOperand(k);
        if (!s || SCKindIsPrivate(s->kind) || !s->definer || !gone.count(s->definer)) continue;
        const auto root = roots_.find(s->number);
        if (s->kind == kState && root != roots_.end()) {
          i->SetSrcOperand(k, FirstStateDst(root->second->inst), c_);
        } else {
          kept.insert(s->definer);
        }
      }
      if (IsScratchBuffer(i) && (FirstStateSrc(i) || FirstStateDst(i))) noScratchLeft_ = false;
      i->phaseData = nullptr;
    }
    b->phaseData = nullptr;
  }
  for (SCInst* x : removed_) {
    for (uint32_t k = 0; k < x->SrcCount(); ++k) {
      const SCOperand* s = x->GetSrcOperand(k);
      if (s && !SCKindIsPrivate(s->kind)) x->SetSrcRaw(k, nullptr);
    }
  }
  for (SCInst* x : removed_)
    if (!kept.count(x)) delete x;
  removed_.clear();
  if (noScratchLeft_ && c_->scShaderInfo && c_->scShaderInfo->scratchRecords.size) {
    c_->scShaderInfo->scratchRecords.size = 0;
    changed_ = true;
  }
}

bool SCRefineMemory::Run() {
  if (!Prepare()) {
    for (SCBlock* b : order_) b->phaseData = nullptr;
    return false;
  }
  Survey();
  if (hasArrayAccess_) {
    ResolvePhiRecords(false);
    MakeRangePhis();
    ResolvePhiRecords(true);
    RewritePhiSources();
    RewriteAccesses();
    ReplaceScalars();
  }
  Finish();
  return changed_;
}

}  // namespace orv::sc
