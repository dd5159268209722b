/*
 * Keeps an instruction's readers in order while making repeated removals from long lists cheap.
 * AppendUse pushes a slot and links it if an index exists; RemoveFirstUse shifts short lists, but
 * builds an index for long ones and then zeroes slots instead. List and index share slot numbers,
 * so whatever moves entries must refill or drop the index afterwards. A list without an index has
 * no holes, and several early exits rely on that. Index storage comes from the list's arena, and
 * replaced tables are simply left there.
 */
#include "sc/core/use_list.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/ir_inst.h"

namespace orv::sc {

// Per reader its first and last entry, per slot the reader's next entry:
// removing a reader's first entry is a look-up and a link step.
struct UseIndex {
  // A null user marks an empty row. A reader whose entries are all gone keeps its row with first
  // at kNone, because emptying the row would cut the probe sequence of readers stored beyond it.
  struct Reader {
    const IRInst* user;
    uint32_t first;
    uint32_t last;
  };
  uint32_t holes = 0;
  uint32_t linkCapacity = 0;
  uint32_t* next = nullptr;
  uint32_t tableCapacity = 0;  // a power of two, at least twice the readers
  // Counts drained readers' rows too, since they still lengthen probes.
  uint32_t tableUsed = 0;
  Reader* table = nullptr;
};

namespace {

constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kSmallestTable = 16;

uint32_t Bucket(const IRInst* user, uint32_t capacity) {
  const uint64_t h = (reinterpret_cast<uintptr_t>(user) >> 4) * 0x9e3779b97f4a7c15ull;
  // The mask picks a valid row only because the capacity is a power of two.
  return static_cast<uint32_t>(h >> 32) & (capacity - 1);
}

// The reader's row, or the empty row where it would go.
UseIndex::Reader* Find(const UseIndex* index, const IRInst* user) {
  // Linear probing ends only at a match or an empty row, so the table must never fill up; Link
  // keeps it at most half full.
  for (uint32_t h = Bucket(user, index->tableCapacity);; h = (h + 1) & (index->tableCapacity - 1)) {
    UseIndex::Reader* r = &index->table[h];
    if (r->user == user || !r->user) return r;
  }
}

UseIndex::Reader* NewTable(Arena* arena, uint32_t capacity) {
  return static_cast<UseIndex::Reader*>(ArenaCalloc(arena, capacity, sizeof(UseIndex::Reader)));
}

// Rows of readers with no entry left go; the rest move to a table of `capacity`.
void Rehash(UseIndex* index, Arena* arena, uint32_t capacity) {
  const UseIndex::Reader* old = index->table;
  const uint32_t oldCapacity = index->tableCapacity;
  index->table = NewTable(arena, capacity);
  index->tableCapacity = capacity;
  index->tableUsed = 0;
  for (uint32_t h = 0; h < oldCapacity; ++h) {
    // Rows can be copied whole because they hold slot numbers, which a new table does not change.
    if (!old[h].user || old[h].first == kNone) continue;
    *Find(index, old[h].user) = old[h];
    ++index->tableUsed;
  }
}

void Link(UseIndex* index, Arena* arena, const IRInst* user, uint32_t p) {
  if (p >= index->linkCapacity) {
    uint32_t capacity = index->linkCapacity ? index->linkCapacity : kSmallestTable;
    while (capacity <= p) capacity *= 2;
    auto* next = static_cast<uint32_t*>(ArenaCalloc(arena, capacity, sizeof(uint32_t)));
    if (index->linkCapacity) std::memcpy(next, index->next, index->linkCapacity * sizeof(uint32_t));
    index->next = next;
    index->linkCapacity = capacity;
  }
  index->next[p] = kNone;
  // Growing comes before the look-up, since Rehash replaces the table and would leave an earlier
  // row pointer aimed at the old one. With 16 rows, 8 readers fit; the next Link doubles the table
  // to 32.
  if ((index->tableUsed + 1) * 2 > index->tableCapacity) Rehash(index, arena, index->tableCapacity * 2);
  UseIndex::Reader* r = Find(index, user);
  if (!r->user) {
    *r = {user, p, p};
    ++index->tableUsed;
    return;
  }
  // A drained reader starts a new chain in its old row. Otherwise the old last entry points to p,
  // so slots must be linked in ascending order for chains to follow the list.
  if (r->first == kNone)
    r->first = p;
  else
    index->next[r->last] = p;
  r->last = p;
}

// The index of a list without holes.
void Fill(UseIndex* index, const ArenaVector* list) {
  for (uint32_t p = 0; p < list->size; ++p)
    Link(index, list->arena, reinterpret_cast<const IRInst*>(list->data[p]), p);
}

UseIndex* BuildIndex(const ArenaVector* list) {
  auto* index = new (ArenaAlloc(list->arena, sizeof(UseIndex))) UseIndex();
  // Sized as if every entry had a different reader, so Fill does not have to rehash: 64 entries
  // ask for 130 rows and get 256.
  uint32_t capacity = kSmallestTable;
  while (capacity < 2 * list->size + 2) capacity *= 2;
  index->table = NewTable(list->arena, capacity);
  index->tableCapacity = capacity;
  Fill(index, list);
  return index;
}

void Squeeze(ArenaVector* list) {
  uint32_t w = 0;
  // Compacts in place, as w never passes r: {a, 0, b, 0} becomes {a, b, 0, 0} with size 2.
  for (uint32_t r = 0; r < list->size; ++r)
    if (list->data[r]) list->data[w++] = list->data[r];
  std::memset(&list->data[w], 0, (list->size - w) * sizeof(Slot));
  list->size = w;
}

}  // namespace

UserRange UsersOf(const IRInst* inst) { return UserRange(inst->useList); }

uint32_t UseListCount(const IRInst* inst) {
  if (!inst->useList) return 0;
  return inst->useList->size - (inst->useIndex ? inst->useIndex->holes : 0);
}

IRInst* FirstUser(const IRInst* inst) {
  for (IRInst* user : UsersOf(inst)) return user;
  return nullptr;
}

void AppendUse(IRInst* inst, IRInst* user) {
  ArenaVector* list = inst->useList;
  ArenaVectorPush(list, reinterpret_cast<Slot>(user));
  if (inst->useIndex) Link(inst->useIndex, list->arena, user, list->size - 1);
}

void RemoveFirstUse(IRInst* inst, IRInst* user) {
  ArenaVector* list = inst->useList;
  if (!list) return;
  if (!inst->useIndex) {
    if (list->size < kIndexedUseListFrom) {
      for (uint32_t k = 0; k < list->size; ++k) {
        if (reinterpret_cast<IRInst*>(list->data[k]) == user) {
          ArenaVectorRemoveAt(list, k);
          return;
        }
      }
      return;
    }
    inst->useIndex = BuildIndex(list);
  }
  UseIndex* index = inst->useIndex;
  UseIndex::Reader* r = Find(index, user);
  // An absent reader and a drained one both have nothing to remove.
  if (!r->user || r->first == kNone) return;
  const uint32_t p = r->first;
  r->first = index->next[p];
  if (r->first == kNone) r->last = kNone;
  list->data[p] = 0;
  // From 64 entries, the 32nd hole still returns; the 33rd squeezes the list to 31 and drops the
  // index. From 200, the 101st leaves 99, so the index is refilled.
  if (++index->holes * 2 <= list->size) return;
  // Half the list is holes: squeezing them out now costs no more than the
  // removals that made them.
  Squeeze(list);
  if (list->size < kIndexedUseListFrom) {
    inst->useIndex = nullptr;
    return;
  }
  // Old rows must go before refilling, or Link would extend chains that use the slot numbers from
  // before the squeeze. The next array can stay, as Link overwrites the link of each slot it
  // takes.
  index->holes = 0;
  index->tableUsed = 0;
  std::memset(index->table, 0, index->tableCapacity * sizeof(UseIndex::Reader));
  Fill(index, list);
}

void CompactUses(IRInst* inst) {
  if (!inst->useIndex) return;
  if (inst->useList) Squeeze(inst->useList);
  inst->useIndex = nullptr;
}

void ClearUses(IRInst* inst) {
  inst->useIndex = nullptr;
  ArenaVector* list = inst->useList;
  if (!list) return;
  if (list->size) std::memset(list->data, 0, list->size * sizeof(Slot));
  list->size = 0;
}

// Collects each reader's slots by scanning the list, then compares them with the index's chains.
// On a mismatch it writes the reason to why; on agreement why is left untouched.
bool UseIndexAgrees(const IRInst* inst, std::string* why) {
  const ArenaVector* list = inst->useList;
  const UseIndex* index = inst->useIndex;
  if (!list) {
    if (index) *why = "an index without a list";
    return !index;
  }
  std::unordered_map<const IRInst*, std::vector<uint32_t>> entries;
  uint32_t holes = 0;
  for (uint32_t p = 0; p < list->size; ++p) {
    if (list->data[p])
      entries[reinterpret_cast<const IRInst*>(list->data[p])].push_back(p);
    else
      ++holes;
  }
  if (!index) {
    if (holes) *why = "holes without an index";
    return holes == 0;
  }
  if (holes != index->holes) {
    *why = "the index counts " + std::to_string(index->holes) + " hole(s) for " + std::to_string(holes);
    return false;
  }
  if (list->size > index->linkCapacity) {
    *why = "the index links fewer slots than the list holds";
    return false;
  }
  uint32_t chained = 0;
  for (uint32_t h = 0; h < index->tableCapacity; ++h) {
    const UseIndex::Reader& r = index->table[h];
    if (!r.user || r.first == kNone) continue;
    const auto at = entries.find(r.user);
    std::vector<uint32_t> chain;
    // The bounds stop a damaged chain from reading past the list or circling forever. An empty
    // chain never reaches back(), because it already differs from the reader's non-empty slot
    // list.
    for (uint32_t p = r.first; p != kNone && p < list->size && chain.size() <= list->size; p = index->next[p])
      chain.push_back(p);
    if (at == entries.end() || chain != at->second || chain.back() != r.last) {
      *why = "a reader's chain does not name its entries in order";
      return false;
    }
    chained += static_cast<uint32_t>(chain.size());
  }
  // The loop only visits readers that have a row, so this total catches listed readers without
  // one: 100 slots with 1 hole need 99 chained entries.
  if (chained != list->size - holes) {
    *why = "readers in the list are missing from the index";
    return false;
  }
  return true;
}

}  // namespace orv::sc
