// Value-number tables, their hashes and equalities, the counters, the
// scoped tables, and the session that installs all of it on the compiler.
#include "sc/opt/vn/value_tables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <typeinfo>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/failure.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/vn/record_folding.h"
#include "sc/opt/vn/vn_branch_values.h"
#include "sc/opt/vn/vn_operand_rewrites.h"

namespace orv::sc {

namespace {

bool g_constantHashes = false;

uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// Pushes onto a vector with room left without the call (the walk pushes
// several entries per instruction).
inline void Push(ArenaVector* v, Slot x) {
  if (v->size < v->capacity) [[likely]] {
    v->data[v->size++] = x;
    return;
  }
  ArenaVectorPush(v, x);
}

template <class T>
T* FromSlot(Slot s) {
  return reinterpret_cast<T*>(s);
}
template <class T>
Slot ToSlot(T* p) {
  return reinterpret_cast<Slot>(p);
}

// lookup3's mix and final steps.
void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= c; a ^= std::rotl(c, 4); c += b;
  b -= a; b ^= std::rotl(a, 6); a += c;
  c -= b; c ^= std::rotl(b, 8); b += a;
  a -= c; a ^= std::rotl(c, 16); c += b;
  b -= a; b ^= std::rotl(a, 19); a += c;
  c -= b; c ^= std::rotl(b, 4); b += a;
}
void Final(uint32_t& a, uint32_t& b, uint32_t& c) {
  c ^= b; c -= std::rotl(b, 14);
  a ^= c; a -= std::rotl(c, 11);
  b ^= a; b -= std::rotl(a, 25);
  c ^= b; c -= std::rotl(b, 16);
  a ^= c; a -= std::rotl(c, 4);
  b ^= a; b -= std::rotl(a, 14);
  c ^= b; c -= std::rotl(b, 24);
}

uint32_t Rot(int32_t v, uint32_t k) { return std::rotl(static_cast<uint32_t>(v), static_cast<int>(k % 32)); }

uint32_t SourceSlots(const CurrentValue* v) { return v->Sources(); }

// ---- table callbacks (0 equal)

uint32_t HashConstByNumber(Slot e) { return VnHash(FromSlot<ConstantVN>(e)->vn); }
int EqConstByNumber(Slot a, Slot b) { return FromSlot<ConstantVN>(a)->vn == FromSlot<ConstantVN>(b)->vn ? 0 : -1; }
uint32_t HashConstByBits(Slot e) { return ConstantBitsHash(FromSlot<ConstantVN>(e)->constant); }
int EqConstByBits(Slot a, Slot b) {
  return FromSlot<ConstantVN>(a)->constant == FromSlot<ConstantVN>(b)->constant ? 0 : -1;
}
uint32_t HashValueByNumber(Slot e) { return VnHash(FromSlot<ChannelVN>(e)->vn); }
int EqValueByNumber(Slot a, Slot b) {
  const int32_t x = FromSlot<ChannelVN>(a)->vn;
  return x != 0 && x == FromSlot<ChannelVN>(b)->vn ? 0 : -1;
}
// The key hashes xor rotated value numbers, which are small and close
// together: spread them before they pick a bucket, or long buckets form.
uint32_t Spread(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}
// Where in a large table an entry's bucket lies. Value numbers are handed
// out in order and an instruction mostly names values made shortly before
// it, so the newest number an entry names, in steps of 256, picks a window
// of 256 buckets (hash bits 8-23) and the mixed hash the bucket within it
// (and the top byte, compared before an entry is read): the lookups and
// inserts of a stretch of code then share a few lines of the bucket array
// instead of reaching all of it, which in a large shader the cache no
// longer holds. Equal entries name equal numbers, so they still meet.
uint32_t WindowedHash(uint32_t mixed, uint32_t newest) {
  return (mixed & 0xff0000ffu) | ((newest >> 8) << 8 & 0x00ffff00u);
}
// Buckets of earlier expressions: many different keys share a `KeyHash`
// (rotated neighbouring numbers cancel out), so the bucket comes from every
// value word of the key's slots, mixed. Equal keys have equal words, so they
// still meet. Cached until the key is cleared.
uint32_t HashKey(Slot e) {
  if (g_constantHashes) return 7u;
  auto* v = FromSlot<CurrentValue>(e);
  if (v->bucketHashSet) return v->bucketHash;
  const VnKey* key = v->key;
  uint64_t h = (key->opcode + 1) * 0x9e3779b97f4a7c15ull;
  // The newest number named, for the window (constants, counted down from
  // -3, only when nothing else is named).
  int32_t newest = INT32_MIN;
  // Two value words at a time (a slot's four words are two steps).
  const uint32_t words = 4 * (v->slotCount - 1);
  for (uint32_t k = 0; k < words; k += 2) {
    const int32_t x = key->values[k];
    const int32_t y = key->values[k + 1];
    h ^= static_cast<uint32_t>(x) | static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
    newest = std::max({newest, x, y});
  }
  v->bucketHash = WindowedHash(static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h), static_cast<uint32_t>(newest));
  v->bucketHashSet = true;
  return v->bucketHash;
}
int EqKey(Slot a, Slot b) { return KeyEqual(FromSlot<CurrentValue>(a), FromSlot<CurrentValue>(b)) ? 0 : -1; }
// Results by their values, windowed as expressions are.
uint32_t ResultBucketHash(const int32_t vn[4]) {
  const uint32_t h = ResultWordsHash(vn);
  if (g_constantHashes) return h;
  return WindowedHash(h, static_cast<uint32_t>(std::max({vn[0], vn[1], vn[2], vn[3]})));
}
uint32_t HashResult(Slot e) { return ResultBucketHash(FromSlot<CurrentValue>(e)->result.vn); }
int EqResult(Slot a, Slot b) { return ResultEqual(FromSlot<CurrentValue>(a), FromSlot<CurrentValue>(b)) ? 0 : -1; }
uint32_t HashSourceUse(Slot e) {
  return g_constantHashes ? 7u : static_cast<uint32_t>(FromSlot<CurrentValue>(e)->inst->id);
}
int EqSourceUse(Slot a, Slot b) {
  const auto* x = FromSlot<CurrentValue>(a);
  const auto* y = FromSlot<CurrentValue>(b);
  return x->inst == y->inst && x->readMask == y->readMask ? 0 : -1;
}

template <uint32_t C>
uint32_t HashResultChannel(Slot e) {
  const int32_t x = FromSlot<CurrentValue>(e)->result.vn[C];
  return g_constantHashes ? VnHash(x) : WindowedHash(VnHash(x), static_cast<uint32_t>(x));
}
template <uint32_t C>
int EqResultChannel(Slot a, Slot b) {
  return FromSlot<CurrentValue>(a)->result.vn[C] == FromSlot<CurrentValue>(b)->result.vn[C] ? 0 : -1;
}
constexpr HashFn kChannelHash[4] = {HashResultChannel<0>, HashResultChannel<1>, HashResultChannel<2>,
                                    HashResultChannel<3>};
constexpr HashCompareFn kChannelEq[4] = {EqResultChannel<0>, EqResultChannel<1>, EqResultChannel<2>,
                                         EqResultChannel<3>};

constexpr HashFn kFamilyHash[kVnFamilies] = {HashKey, HashResult, HashSourceUse};
constexpr HashCompareFn kFamilyEq[kVnFamilies] = {EqKey, EqResult, EqSourceUse};

bool HasDontCare(const CurrentValue* v) {
  for (int32_t x : v->result.vn)
    if (x == kVnDontCare) return true;
  return false;
}

// Results are indexed by a channel only when it holds a value or constant
// number: the reserved numbers (none, undefined, unknown, don't care) are
// shared by countless results, and their buckets would grow without bound.
bool IndexedChannel(const CurrentValue* v, uint32_t c) {
  const int32_t x = v->result.vn[c];
  return x > kVnCounterStart || x < 0;
}

}  // namespace

// ---- chained tables

namespace {
// Channel records are never given back one by one: no arena header.
ChannelVN* NewChannelVN(Arena* arena) { return new (ArenaAlloc(arena, sizeof(ChannelVN))) ChannelVN{}; }
}  // namespace

template <class Table>
void ChainedBuckets<Table>::ResetBuckets(Arena* arena, uint32_t buckets, bool windowed) {
  buckets_ = noBuckets_;
  mask_ = 0;
  windowed_ = windowed;
  spread_ = crowded_ = false;
  rotate_ = 0;
  firstBuckets_ = buckets;
  count_ = 0;
  arena_ = arena;
}

template <class Table>
bool ChainedBuckets<Table>::MakeFirstBuckets() {
  if (buckets_ != noBuckets_) return false;
  buckets_ = static_cast<ChainBucket*>(ArenaCalloc(arena_, firstBuckets_, sizeof(ChainBucket)));
  mask_ = firstBuckets_ - 1;
  return true;
}

template <class Table>
void ChainedBuckets<Table>::SpreadOut() {
  crowded_ = windowed_ = false;
  spread_ = true;
  rotate_ = 8;
  Rehash(mask_ + 1);
}

template <class Table>
void ChainedBuckets<Table>::Double(uint32_t perBucket) {
  const uint32_t oldCount = mask_ + 1;
  if (oldCount >= (1u << 27)) {
    limit_ = UINT32_MAX;
    return;
  }
  limit_ = 2 * oldCount * perBucket;
  Rehash(2 * oldCount);
}

template <class Table>
void ChainedBuckets<Table>::Rehash(uint32_t buckets) {
  // Every old chain in bucket order, each entry to the end of its new chain,
  // so entries of equal hash (all equal entries) keep their order, newest
  // first. Doubling sends an old chain to at most two buckets; spreading
  // keeps the count and may merge chains: each new chain's end is kept then.
  const auto* table = static_cast<const Table*>(this);
  const ChainBucket* old = buckets_;
  const uint32_t oldCount = mask_ + 1;
  buckets_ = static_cast<ChainBucket*>(ArenaCalloc(arena_, buckets, sizeof(ChainBucket)));
  mask_ = buckets - 1;
  auto* tails = buckets == oldCount ? static_cast<uint32_t*>(ArenaCalloc(arena_, buckets, sizeof(uint32_t))) : nullptr;
  for (uint32_t i = 0; i < oldCount; ++i) {
    uint32_t to[2] = {0, 0};
    decltype(table->Entry(0)) last[2] = {nullptr, nullptr};
    for (uint32_t number = old[i].head & ~kChainMore; number;) {
      auto* n = table->Entry(number);
      const uint32_t next = n->next;
      const uint32_t h = Table::EntryHash(n);
      const uint32_t j = Index(h);
      ChainBucket& b = buckets_[j];
      n->next = 0;
      if (tails) {
        if (auto* t = table->Entry(tails[j])) {
          t->next = number;
          b.head |= kChainMore;
        } else {
          b.head = number;
          b.hash = h;
        }
        tails[j] = number;
      } else {
        const uint32_t side = last[0] && to[0] != j ? 1 : 0;
        if (last[side]) {
          last[side]->next = number;
          b.head |= kChainMore;
        } else {
          to[side] = j;
          b.head = number;
          b.hash = h;
        }
        last[side] = n;
      }
      number = next;
    }
  }
}

void VnTable::Init(Arena* arena, HashCompareFn compare, HashFn hash, uint32_t expected, uint32_t index,
                   uint32_t load, bool windowed) {
  load_ = std::clamp<uint32_t>(load, 1, 8);
  uint32_t buckets = 16;
  while (buckets * load_ < expected && buckets < (1u << 27)) buckets <<= 1;
  // The buckets come with the first entry: a numbering that never fills a
  // table (results, in a walk that only looks up expressions) clears none.
  ResetBuckets(arena, buckets, windowed);
  limit_ = buckets * load_;
  index_ = index;
  compare_ = compare;
  hash_ = hash;
  nodes_.Reset();
  freeNodes_ = 0;
}

Slot VnTable::Lookup(Slot key) const { return Lookup(key, hash_(key)); }

Slot VnTable::Lookup(Slot key, uint32_t h) const {
  const Bucket& b = buckets_[Index(h)];
  if (b.hash != h && !(b.head & kMore)) return 0;
  uint32_t walked = 0;
  for (const Node* n = NodeAt(b.head); n; n = NodeAt(n->next)) {
    if (n->hash == h && compare_(n->element, key) == 0) return n->element;
    ++walked;
  }
  if (walked > kCrowdedChain && windowed_) [[unlikely]]
    crowded_ = true;
  return 0;
}

VnTable::Node* VnTable::Insert(Slot element) { return Insert(element, hash_(element)); }

void VnTable::SetHead(Bucket& b, uint32_t number) {
  const Node* n = NodeAt(number);
  b.head = n && n->next ? number | kMore : number;
  b.hash = n ? n->hash : 0;
}

VnTable::Node* VnTable::Insert(Slot element, uint32_t hash) {
  MakeFirstBuckets();
  if (crowded_) [[unlikely]]
    SpreadOut();
  if (count_ >= limit_) Double(load_);
  uint32_t number = freeNodes_;
  Node* n = NodeAt(number);
  if (n) {
    freeNodes_ = n->next;
  } else {
    n = nodes_.Take(arena_, &number);
  }
  n->element = element;
  n->hash = hash;
  n->table = index_;
  Bucket& b = buckets_[Index(hash)];
  n->next = b.head & ~kMore;
  b.head = n->next ? number | kMore : number;
  b.hash = hash;
  ++count_;
  return n;
}

void VnTable::Unlink(Node* node) {
  Bucket& b = buckets_[Index(node->hash)];
  const uint32_t head = b.head & ~kMore;
  uint32_t number = head;
  if (NodeAt(head) == node) {
    SetHead(b, node->next);
  } else {
    Node* prev = NodeAt(head);
    while (prev && NodeAt(prev->next) != node) prev = NodeAt(prev->next);
    if (!prev) return;
    number = prev->next;
    prev->next = node->next;
    if (!NodeAt(head)->next) b.head = head;
  }
  node->next = freeNodes_;
  freeNodes_ = number;
  --count_;
}

void ChannelExprTable::Init(Arena* arena, uint32_t expected, bool windowed) {
  uint32_t buckets = 16;
  while (buckets < expected && buckets < (1u << 27)) buckets <<= 1;
  ResetBuckets(arena, buckets, windowed);
  limit_ = 0;  // the first entry makes the buckets
  records_.Reset();
}

ChannelVN* ChannelExprTable::Lookup(ChannelVN* probe) const {
  const Bucket& b = buckets_[Index(probe->spread)];
  if (b.hash != probe->spread && !(b.head & kMore)) return nullptr;
  uint32_t walked = 0;
  for (ChannelVN* r = At(b.head); r; r = At(r->next)) {
    if (r->spread == probe->spread && r->hash == probe->hash && ChannelExprFieldsEqual(r, probe)) return r;
    ++walked;
  }
  if (walked > kCrowdedChain && windowed_) [[unlikely]]
    crowded_ = true;
  return nullptr;
}

ChannelVN* ChannelExprTable::Make(uint32_t* number) { return new (records_.Take(arena_, number)) ChannelVN{}; }

void ChannelExprTable::Insert(ChannelVN* r, uint32_t number) {
  if (count_ >= limit_ || crowded_) [[unlikely]]
    Grow();
  Bucket& b = buckets_[Index(r->spread)];
  r->next = b.head & ~kMore;
  b.head = r->next ? number | kMore : number;
  b.hash = r->spread;
  ++count_;
}

void ChannelExprTable::Grow() {
  // The buckets come with the first entry.
  if (MakeFirstBuckets()) limit_ = firstBuckets_;
  if (crowded_) SpreadOut();
  if (count_ >= limit_) Double(1);
}

ChannelFacts& ChannelVN::MutableFacts(Arena* arena) {
  if (facts == &kNoChannelFacts) facts = ArenaMake<ChannelFacts>(arena);
  return *const_cast<ChannelFacts*>(facts);
}

// ---- hashes and equalities

void SetConstantVnHashesForTesting(bool on) { g_constantHashes = on; }
bool ConstantHashesForTesting() { return g_constantHashes; }

uint32_t VnHash(int32_t v) {
  if (g_constantHashes) return 7u;
  uint32_t h = Magnitude(v);
  h = ~h + (h << 15);
  h ^= h >> 12;
  h *= 5u;
  h ^= h >> 4;
  h *= 2057u;
  h ^= h >> 16;
  return h;
}

uint32_t ConstantBitsHash(int32_t bits) {
  if (g_constantHashes) return 7u;
  return static_cast<uint32_t>(bits) * 37u + static_cast<uint32_t>(bits >> 18);
}

namespace {
// The hash of channel c of v's key over its first n source slots.
int32_t ChannelKeyHash(const CurrentValue* v, uint32_t c, uint32_t n) {
  const VnKey* key = v->key;
  uint32_t h = key->opcode;
  uint32_t k = 0;
  for (uint32_t i = 1; i <= n && i < v->slotCount; ++i) {
    k = (k + 1) % 32;
    h ^= Rot(key->Value(i, c), k);
  }
  return static_cast<int32_t>(h / 3);
}
}  // namespace

uint32_t ChannelExprHash(ChannelVN* r) {
  if (g_constantHashes) return 7u;
  if (r->hash != -1) return static_cast<uint32_t>(r->hash);
  r->hash = ChannelKeyHash(r->owner, static_cast<uint32_t>(r->channel), SourceSlots(r->owner));
  return static_cast<uint32_t>(r->hash);
}

uint32_t KeyHash(CurrentValue* v) {
  if (g_constantHashes) return 7u;
  if (v->keyHash != -1) return static_cast<uint32_t>(v->keyHash);
  const VnKey* key = v->key;
  uint32_t h = key->opcode;
  uint32_t k = 0;
  const uint32_t n = SourceSlots(v);
  for (uint32_t i = 1; i <= n && i < v->slotCount; ++i) {
    h ^= Rot(key->Value(i, 0), k + 1) ^ Rot(key->Value(i, 1), k + 2) ^ Rot(key->Value(i, 2), k + 3) ^
         Rot(key->Value(i, 3), k + 4);
    k = (k + 4) % 32;
  }
  v->keyHash = static_cast<int32_t>(h / 3);
  return static_cast<uint32_t>(v->keyHash);
}

uint32_t ResultHash(const CurrentValue* v) { return ResultWordsHash(v->result.vn); }

uint32_t ResultWordsHash(const int32_t w[4]) {
  if (g_constantHashes) return 7u;
  uint32_t a = Magnitude(w[0]);
  uint32_t b = Magnitude(w[1]);
  uint32_t c = Magnitude(w[2]);
  Mix(a, b, c);
  a += Magnitude(w[3]);
  Final(a, b, c);
  return c;
}

bool ChannelExprEqual(ChannelVN* r, ChannelVN* s) {
  return ChannelExprHash(r) == ChannelExprHash(s) && ChannelExprFieldsEqual(r, s);
}

bool ChannelExprFieldsEqual(const ChannelVN* r, const ChannelVN* s) {
  const CurrentValue* rv = r->owner;
  const CurrentValue* sv = s->owner;
  const VnKey* a = rv->key;
  const VnKey* b = sv->key;
  if (a->opcode != b->opcode || a->clamp != b->clamp || a->outputShift != b->outputShift) return false;
  if (a->opcode == IrOp::IrPhi && rv->inst->block != sv->inst->block) return false;
  uint32_t n = r->slots;
  if (n == ChannelVN::kSlotsFromInstruction) n = SourceSlots(rv) + (OpFlag(rv->inst, 21, 0x80) ? 1 : 0);
  const auto rc = static_cast<uint32_t>(r->channel);
  const auto sc = static_cast<uint32_t>(s->channel);
  for (uint32_t k = 1; k <= n; ++k) {
    if (k >= rv->slotCount || k >= sv->slotCount) return false;
    const int32_t x = a->Value(k, rc);
    if (x == 0 || x != b->Value(k, sc)) return false;
    if (a->SlotWord(k) != b->SlotWord(k)) return false;
    if (a->Negate(k, rc) != b->Negate(k, sc) || a->Absolute(k, rc) != b->Absolute(k, sc)) return false;
  }
  // Per-opcode data (condition codes, derivative modes, rounding) keeps
  // otherwise equal instructions apart, as in whole-key comparison (asked
  // last: the sources tell most candidates apart; word by word, inline).
  return SamePayload(a, b) && (a->payloadRecord == b->payloadRecord || SamePayloadRecord(a, b));
}

bool KeyEqual(CurrentValue* v, CurrentValue* w) {
  if (KeyHash(v) != KeyHash(w) || v->slotCount != w->slotCount) return false;
  return std::memcmp(reinterpret_cast<const uint8_t*>(v->key) + kVnKeyComparedStart,
                     reinterpret_cast<const uint8_t*>(w->key) + kVnKeyComparedStart, v->KeySize()) == 0 &&
         SamePayload(v->key, w->key) && SamePayloadRecord(v->key, w->key);
}

bool ResultEqual(const CurrentValue* v, const CurrentValue* w) {
  for (uint32_t c = 0; c < 4; ++c) {
    const int32_t x = v->result.vn[c];
    const int32_t y = w->result.vn[c];
    if (x != y && x != kVnDontCare && y != kVnDontCare) return false;
  }
  if (!v->key || !w->key) return !v->key && !w->key;
  return v->key->resultKind == w->key->resultKind && v->key->resultNumber == w->key->resultNumber &&
         v->key->discriminator == w->key->discriminator;
}

// ---- session

namespace {
// Room for exactly n entries (growth would round up to a power of two,
// and every byte the arena hands out is cleared, used or not).
void Reserve(ArenaVector* v, uint32_t n) {
  if (n <= v->capacity) return;
  auto* data = static_cast<Slot*>(ArenaCalloc(v->arena, n, sizeof(Slot)));
  if (v->size) std::memcpy(data, v->data, v->size * sizeof(Slot));
  v->data = data;
  v->capacity = n;
}

// Tables are presized for at most this many instructions; larger ones grow.
constexpr uint32_t kPresizeLimit = 1u << 20;
}  // namespace

VnSession::VnSession(Compiler* c, CFG* g, bool keepCounters) : compiler(c), cfg(g) {
  compiler->EnsureArena(2);
  arena_ = compiler->arenas[2];
  HashTableInit(&constantsByNumber_, arena_, EqConstByNumber, HashConstByNumber, 1024);
  constantsByBits_.Init(arena_, EqConstByBits, HashConstByBits, 1024, 0);
  HashTableInit(&valuesByNumber_, arena_, EqValueByNumber, HashValueByNumber, 1024);
  // The tables of expressions and results take about an entry per
  // instruction: they start with a bucket per instruction, so buckets stay
  // short; the channel expressions (up to four per instruction, often
  // fewer) grow past that only when they need to.
  // The compiler's instruction ids bound the instructions: counting them
  // would read every record's link before the walk reads it again.
  const uint32_t instructions = static_cast<uint32_t>(std::clamp<int64_t>(compiler->nextInstId, 0, kPresizeLimit));
  const uint32_t perInstruction = std::max<uint32_t>(1024, instructions);
  channelExpressions_.Init(arena_, perInstruction, !g_constantHashes);
  for (uint32_t f = 0; f < kVnFamilies; ++f)
    scoped_[f].Init(arena_, kFamilyEq[f], kFamilyHash[f], f == 2 ? 1024 : perInstruction, f, 1,
                    f != static_cast<uint32_t>(VnFamily::SourceUses));
  // Results by channel take up to four entries per result and are searched
  // only for probes with don't-care channels: smaller heads with longer
  // chains keep the inserts and removals every result pays in the cache.
  for (uint32_t c = 0; c < 4; ++c)
    scoped_[kResultsByChannel + c].Init(arena_, kChannelEq[c], kChannelHash[c], perInstruction,
                                        kResultsByChannel + c, 4, true);
  sharedByOpcode_ = static_cast<uint8_t*>(ArenaCalloc(arena_, kOpcodeTableSize, 1));
  constantList_ = ArenaVectorNew(arena_);
  scopes_ = ArenaVectorNew(arena_);
  scopeNodes_ = ArenaVectorNew(arena_);
  noted_ = ArenaVectorNew(arena_);
  scratchStores_ = ArenaVectorNew(arena_);
  resultOrder_ = ArenaVectorNew(arena_);
  if (!keepCounters) ResetCounters();
  constantsDense_ = ArenaVectorNew(arena_);
  valuesDense_ = ArenaVectorNew(arena_);
  // Room for what numbering the shader adds (an instruction noted, about
  // one value and a half each: scalar results and reused expressions make
  // none), so that the vectors are not copied over and over as they grow.
  Reserve(noted_, instructions);
  Reserve(valuesDense_, instructions + instructions / 2);
  Reserve(scopeNodes_, 2 * instructions);
  // Results are kept only by the per-instruction step: their order gets
  // its room with the first one.
  resultRoom_ = instructions;
  constantBase_ = ConstantCounter();
  valueBase_ = ValueCounter();
}

namespace {
// Arrays by number stop here; beyond, the hash tables take over.
constexpr int64_t kDenseNumbers = int64_t{1} << 24;
}  // namespace

ConstantVN* VnSession::ConstantByNumber(int32_t vn) const {
  const int64_t at = static_cast<int64_t>(constantBase_) - vn - 1;
  if (at >= 0 && at < kDenseNumbers)
    return at < constantsDense_->size ? FromSlot<ConstantVN>(constantsDense_->data[at]) : nullptr;
  ConstantVN probe;
  probe.vn = vn;
  return FromSlot<ConstantVN>(constantsByNumber_.Lookup(ToSlot(&probe)));
}

void VnSession::AddConstantByNumber(ConstantVN* r) {
  const int64_t at = static_cast<int64_t>(constantBase_) - r->vn - 1;
  if (at >= 0 && at < kDenseNumbers) {
    *VectorSlotAt(constantsDense_, static_cast<uint32_t>(at)) = ToSlot(r);
  } else {
    constantsByNumber_.Insert(ToSlot(r));
  }
}

ChannelVN* VnSession::ValueByNumber(int32_t vn) const {
  const int64_t at = static_cast<int64_t>(vn) - valueBase_ - 1;
  if (at >= 0 && at < kDenseNumbers)
    return at < valuesDense_->size ? FromSlot<ChannelVN>(valuesDense_->data[at]) : nullptr;
  ChannelVN probe;
  probe.vn = vn;
  return FromSlot<ChannelVN>(valuesByNumber_.Lookup(ToSlot(&probe)));
}

void VnSession::AddValueByNumber(ChannelVN* r) {
  const int64_t at = static_cast<int64_t>(r->vn) - valueBase_ - 1;
  if (at >= 0 && at < kDenseNumbers) {
    // Numbers are mostly handed out in order: the next entry.
    if (static_cast<uint32_t>(at) == valuesDense_->size && valuesDense_->size < valuesDense_->capacity) [[likely]]
      valuesDense_->data[valuesDense_->size++] = ToSlot(r);
    else
      *VectorSlotAt(valuesDense_, static_cast<uint32_t>(at)) = ToSlot(r);
  } else {
    valuesByNumber_.Insert(ToSlot(r));
  }
}

VnSession::~VnSession() {
  // Blocks a pass deleted during the session may be among the noted ones:
  // only blocks still in the graph are cleared.
  if (!pendingBlocks_.empty() && cfg)
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) b->pendingValues.size = 0;
  // The lists live in the pass arena; the instructions outlive it. The
  // noted instructions were numbered long ago: their list fields start
  // loading some entries ahead.
  constexpr uint32_t kNotedAhead = 16;
  const Slot* noted = noted_->data;
  const uint32_t count = noted_->size;
  for (uint32_t i = 0; i < count; ++i) {
    if (i + kNotedAhead < count) __builtin_prefetch(&FromSlot<IRInst>(noted[i + kNotedAhead])->valueLists, 1);
    auto* inst = FromSlot<IRInst>(noted[i]);
    inst->valueLists[0] = nullptr;
    inst->valueLists[1] = nullptr;
  }
  // Every list the session's arena holds was noted, also those made without
  // a record: the instructions need not be walked. The blocks are: a block
  // a few steps ahead reads where its registers are listed (blocks lie
  // about a stride apart, so blocks further ahead are already loading).
  // A walk that popped every scope left no entry anywhere: nothing to find.
  if (!cfg || compiler->openCurrentDefs == 0) return;
  constexpr uint32_t kBlocksAhead = 4;
  constexpr uint32_t kStridesAhead = 8;
  Block* ahead = cfg->FirstBlock();
  for (uint32_t k = 0; k < kBlocksAhead && ahead; ++k) ahead = cfg->NextBlock(ahead);
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    if (ahead) {
      Block* next = cfg->NextBlock(ahead);
      if (next) PrefetchListAhead(ahead, next, kStridesAhead, 3);
      if (ahead->definedRegs.size) __builtin_prefetch(ahead->definedRegs.data);
      ahead = next;
    }
    for (uint32_t k = 0; k < b->definedRegs.size; ++k) {
      auto* reg = FromSlot<VRegInfo>(b->definedRegs.data[k]);
      if (reg->defStack) {
        compiler->openCurrentDefs -= reg->defStack->size;
        reg->defStack->size = 0;
      }
    }
  }
}

VnSession& VnSession::OfDerived(const Compiler* compiler) {
  auto* s = dynamic_cast<VnSession*>(compiler->valueNumbering);
  if (!s) const_cast<Compiler*>(compiler)->Fail(kStatusInternal, 0);
  return *s;
}

int32_t VnSession::NewValueNumber() { return ++compiler->vnSetup[0]; }
int32_t VnSession::NewConstantNumber() { return --compiler->vnSetup[1]; }
int32_t VnSession::ValueCounter() const { return compiler->vnSetup[0]; }
int32_t VnSession::ConstantCounter() const { return compiler->vnSetup[1]; }
void VnSession::SetValueCounter(int32_t v) { compiler->vnSetup[0] = v; }
void VnSession::ResetCounters() {
  compiler->vnSetup[0] = kVnCounterStart;
  compiler->vnSetup[1] = kVnConstantCounterStart;
}

ConstantVN* VnSession::ConstantValueNumber(uint32_t bits) {
  ConstantVN probe;
  probe.constant = static_cast<int32_t>(bits);
  if (Slot hit = constantsByBits_.Lookup(ToSlot(&probe))) return FromSlot<ConstantVN>(hit);
  auto* r = ArenaMake<ConstantVN>(arena_);
  r->constant = static_cast<int32_t>(bits);
  r->vn = NewConstantNumber();
  constantsByBits_.Insert(ToSlot(r));
  AddConstantByNumber(r);
  Push(constantList_, ToSlot(r));
  return r;
}

ConstantVN* VnSession::FindConstant(int32_t vn) const { return ConstantByNumber(vn); }

bool VnSession::NegativeConstantBits(int32_t vn, uint32_t* bits) const {
  const ConstantVN* k = FindConstant(vn);
  if (k) *bits = static_cast<uint32_t>(k->constant);
  return k != nullptr;
}

ChannelVN* VnSession::FindChannelVN(int32_t vn) const { return vn == 0 ? nullptr : ValueByNumber(vn); }

ChannelVN* VnSession::GetChannelVN(int32_t vn) {
  if (ChannelVN* r = FindChannelVN(vn)) return r;
  auto* r = NewChannelVN(arena_);
  r->vn = vn;
  AddValueByNumber(r);
  return r;
}

ChannelVN* VnSession::FreshChannelVN(CurrentValue* owner, int32_t channel) {
  ChannelVN* r = GetChannelVN(NewValueNumber());
  r->owner = owner;
  r->channel = static_cast<int16_t>(channel);
  return r;
}

const VnSession::ChannelHashes& VnSession::TakeHashes(const CurrentValue* v) {
  const uint32_t n = SourceSlots(v);
  hashes_.of = v;
  hashes_.key = v->key;
  hashes_.constant = g_constantHashes;
  hashes_.sources = n;
  hashes_.slots = v->slotCount;
  // The trailing source of some opcodes takes a slot past the sources.
  // A count past the field's range (a phi of that many edges) is asked of
  // the instruction at each comparison instead.
  const uint32_t compared = n + (OpFlag(v->inst, 21, 0x80) ? 1 : 0);
  hashes_.compared = compared < ChannelVN::kSlotsFromInstruction ? static_cast<uint16_t>(compared)
                                                                  : ChannelVN::kSlotsFromInstruction;
  bool known = v->key != nullptr && n < v->slotCount;
  uint32_t h[4] = {};
  uint32_t m[4] = {};
  bool nonZero[4] = {known, known, known, known};
  // The newest number each channel names, for its window (constants,
  // counted down from -3, only when nothing else is named).
  int32_t newest[4] = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  if (known) {
    // A channel's sources: whether each is known (0 never matches) and
    // the channel's hashes as they go; past an unknown one nothing counts.
    for (uint32_t c = 0; c < 4; ++c) h[c] = v->key->opcode;
    for (uint32_t c = 0; c < 4; ++c) m[c] = (v->key->opcode + 1) * 0x9e3779b1u;
    for (uint32_t i = 1; i <= n; ++i) {
      for (uint32_t c = 0; c < 4; ++c) {
        const int32_t x = v->key->Value(i, c);
        nonZero[c] = nonZero[c] && x != 0;
        h[c] ^= Rot(x, i);
        m[c] = (m[c] ^ static_cast<uint32_t>(x)) * 0x85ebca6bu;
        m[c] ^= m[c] >> 13;
        newest[c] = std::max(newest[c], x);
      }
    }
  }
  for (uint32_t c = 0; c < 4; ++c) {
    hashes_.known[c] = nonZero[c];
    hashes_.hash[c] = g_constantHashes ? -1 : static_cast<int32_t>(h[c] / 3);
    hashes_.spread[c] = g_constantHashes ? 7u : WindowedHash(Spread(m[c]), static_cast<uint32_t>(newest[c]));
  }
  // The channels' buckets, loaded together rather than one after another
  // as each channel is numbered.
  for (uint32_t c = 0; c < 4; ++c)
    if (nonZero[c]) channelExpressions_.Prefetch(hashes_.spread[c]);
  return hashes_;
}

ChannelVN* VnSession::ChannelVNFor(uint32_t c, CurrentValue* v) {
  ChannelVN probe;
  probe.owner = v;
  probe.channel = static_cast<int16_t>(c);
  probe.hash = -1;
  bool looked = false;
  if (ExpressionShared(v) && HashesOf(v).known[c]) {
    looked = true;
    probe.hash = hashes_.hash[c];
    probe.spread = hashes_.spread[c];
    probe.slots = hashes_.compared;
    if (ChannelVN* hit = channelExpressions_.Lookup(&probe)) return hit;
  }
  uint32_t number = 0;
  auto* r = looked ? channelExpressions_.Make(&number) : NewChannelVN(arena_);
  r->vn = NewValueNumber();
  r->owner = v;
  r->channel = static_cast<int16_t>(c);
  r->hash = probe.hash;
  r->spread = probe.spread;
  r->slots = probe.slots;
  AddValueByNumber(r);
  if (looked) channelExpressions_.Insert(r, number);
  return r;
}

void VnSession::TakeCapTable() {
  HwLimits* chip = compiler->chip;
  capChip_ = chip;
  capTableSeen_ = chip ? chip->capTable : nullptr;
  const int32_t count = chip ? chip->GetOpcodeCount() : 0;
  capTable_ = chip ? chip->GetOpcodeCapTable() : nullptr;
  capCount_ = capTable_ && count > 0 ? static_cast<uint32_t>(count) : 0;
}

bool VnSession::ExpressionSharedAsked(const IRInst* inst, uint32_t op) {
  const bool shared = op == IrOp::IrPhi || InstCapBit1Not7(compiler, inst);
  if (op < kOpcodeTableSize) sharedByOpcode_[op] = shared ? 2 : 1;
  return shared;
}

void VnSession::PushScope() {
  SettleScopes();
  Push(scopes_, ScopeEntry(scopeNodes_->size, resultOrder_->size));
}

void VnSession::PopScope() {
  if (!scopes_->size) return;
  const Slot s = ArenaVectorPop(scopes_);
  // A walk closes its scopes in runs (a whole branch as it returns, every
  // open scope at its end): taken out together when the tables are next
  // used, they leave in the same order, and none at all when the session
  // ends first.
  unsettled_ = true;
  closedNodes_ = static_cast<uint32_t>(s);
  if (walkScopes_ || !(cfg && cfg->LinkedMode())) closedResults_ = static_cast<uint32_t>(s >> 32);
}

void VnSession::TakeOutClosedScopes() {
  unsettled_ = false;
  const uint32_t firstNode = closedNodes_;
  const uint32_t firstResult = closedResults_;
  closedResults_ = UINT32_MAX;
  // A scope's entries were made long ago when its subtree was large: the
  // nodes, and then their chains' heads, are fetched a few entries ahead.
  constexpr uint32_t kNodeAhead = 8;
  constexpr uint32_t kHeadAhead = 4;
  const Slot* nodes = scopeNodes_->data;
  for (uint32_t k = scopeNodes_->size; k-- > firstNode;) {
    if (k >= firstNode + kNodeAhead) __builtin_prefetch(FromSlot<VnTable::Node>(nodes[k - kNodeAhead]));
    if (k >= firstNode + kHeadAhead) {
      const auto* m = FromSlot<VnTable::Node>(nodes[k - kHeadAhead]);
      scoped_[m->table].PrefetchChain(m->hash);
    }
    auto* n = FromSlot<VnTable::Node>(nodes[k]);
    scoped_[n->table].Unlink(n);
  }
  if (scopeNodes_->size > firstNode) scopeNodes_->size = firstNode;
  while (firstResult != UINT32_MAX && resultOrder_->size > firstResult) {
    const uint32_t top = resultOrder_->size - 1;
    for (uint32_t c = 0; c < 4; ++c) {
      if (!channelIndexed_[c]) continue;
      if (Slot m = channelEntries_[c]->data[top]) scoped_[kResultsByChannel + c].Unlink(FromSlot<VnTable::Node>(m));
      channelEntries_[c]->size = top;
    }
    // Only while some result holds a don't-care channel is the popped one
    // read (long ago made, it is seldom in the cache).
    const auto* popped = FromSlot<CurrentValue>(ArenaVectorPop(resultOrder_));
    if (!resultsWithDontCare_) continue;
    if (top >= firstResult + kNodeAhead) __builtin_prefetch(FromSlot<CurrentValue>(resultOrder_->data[top - kNodeAhead]));
    if (HasDontCare(popped)) --resultsWithDontCare_;
  }
}

uint32_t VnSession::ResultHashOf(const CurrentValue* v) {
  // A result is mostly looked up and then inserted with the same values.
  if (g_constantHashes) return ResultHash(v);
  return ResultHashOfValues(v->result.vn);
}

uint32_t VnSession::ResultHashOfValues(const int32_t vn[4]) {
  if (std::memcmp(vn, hashedResult_, sizeof(hashedResult_)) != 0 || !resultHashed_) {
    std::memcpy(hashedResult_, vn, sizeof(hashedResult_));
    resultHash_ = ResultBucketHash(vn);
    resultHashed_ = true;
  }
  return resultHash_;
}

void VnSession::PrefetchResult(const int32_t vn[4]) {
  // Only the table searched by hash: probes with don't-care channels go
  // elsewhere.
  const VnTable& t = scoped_[static_cast<uint32_t>(VnFamily::Results)];
  if (g_constantHashes || !t.Size() || resultsWithDontCare_) return;
  for (uint32_t c = 0; c < 4; ++c)
    if (vn[c] == kVnDontCare) return;
  t.PrefetchChain(ResultHashOfValues(vn));
}

CurrentValue* VnSession::Find(VnFamily family, CurrentValue* v) {
  SettleScopes();
  if (family != VnFamily::SourceUses && !v->key) return nullptr;
  if (family == VnFamily::Results && !resultsWithDontCare_ && HasDontCare(v)) {
    // Through a channel the probe names with a value of its own: the newest
    // equal result of its chain (every equal result is there). A probe
    // naming only reserved numbers is searched in order below.
    uint32_t c = 0;
    while (c < 4 && !IndexedChannel(v, c)) ++c;
    if (c < 4) {
      if (!channelIndexed_[c]) IndexChannel(c);
      const VnTable& t = scoped_[kResultsByChannel + c];
      const uint32_t h = t.Hash(ToSlot(v));
      CurrentValue* best = nullptr;
      for (const VnTable::Node* n = t.Chain(h); n; n = t.Next(n)) {
        if (n->hash != h) continue;
        auto* r = FromSlot<CurrentValue>(n->element);
        if (ResultEqual(r, v) && (!best || r->resultStamp > best->resultStamp)) best = r;
      }
      return best;
    }
  }
  if (family == VnFamily::Results && (resultsWithDontCare_ || HasDontCare(v))) {
    // Newest first, as a chain is searched.
    for (uint32_t k = resultOrder_->size; k-- > 0;) {
      auto* r = FromSlot<CurrentValue>(resultOrder_->data[k]);
      if (ResultEqual(r, v)) return r;
    }
    return nullptr;
  }
  const VnTable& t = scoped_[static_cast<uint32_t>(family)];
  // Nothing to find in an empty table (source uses are seldom recorded):
  // the probe is not even hashed.
  if (!t.Size()) return nullptr;
  if (family == VnFamily::Results) return FromSlot<CurrentValue>(t.Lookup(ToSlot(v), ResultHashOf(v)));
  return FromSlot<CurrentValue>(t.Lookup(ToSlot(v)));
}

void VnSession::PrefetchExpression(CurrentValue* v) {
  if (!v->key) return;
  const VnTable& t = scoped_[static_cast<uint32_t>(VnFamily::Expressions)];
  if (t.Size()) t.PrefetchChain(t.Hash(ToSlot(v)));
}

void VnSession::Insert(VnFamily family, CurrentValue* v) {
  SettleScopes();
  if (family != VnFamily::SourceUses && !v->key) return;
  // Outside linked mode, and in a walk's scopes, the innermost scope takes its entries back.
  ArenaVector* scope =
      scopes_->size && (walkScopes_ || !(cfg && cfg->LinkedMode())) ? scopeNodes_ : nullptr;
  VnTable& t = scoped_[static_cast<uint32_t>(family)];
  VnTable::Node* n = family == VnFamily::Results ? t.Insert(ToSlot(v), ResultHashOf(v)) : t.Insert(ToSlot(v));
  if (scope) Push(scope, ToSlot(n));
  if (family == VnFamily::Results) {
    if (resultRoom_) {
      Reserve(resultOrder_, resultRoom_);
      resultRoom_ = 0;
    }
    v->resultStamp = resultOrder_->size;
    Push(resultOrder_, ToSlot(v));
    for (uint32_t c = 0; c < 4; ++c) {
      if (!channelIndexed_[c]) continue;
      VnTable::Node* m = IndexedChannel(v, c) ? scoped_[kResultsByChannel + c].Insert(ToSlot(v)) : nullptr;
      Push(channelEntries_[c], ToSlot(m));
    }
    if (HasDontCare(v)) ++resultsWithDontCare_;
  }
}

void VnSession::IndexChannel(uint32_t c) {
  // Every result in the order so far, oldest first (as the walk filed them).
  channelIndexed_[c] = true;
  channelEntries_[c] = ArenaVectorNew(arena_);
  Reserve(channelEntries_[c], std::max(resultOrder_->capacity, resultRoom_));
  VnTable& t = scoped_[kResultsByChannel + c];
  for (uint32_t k = 0; k < resultOrder_->size; ++k) {
    auto* r = FromSlot<CurrentValue>(resultOrder_->data[k]);
    Push(channelEntries_[c], IndexedChannel(r, c) ? ToSlot(t.Insert(ToSlot(r))) : Slot{0});
  }
}

void VnSession::NoteList(IRInst* inst) { Push(noted_, ToSlot(inst)); }

void VnSession::NoteScratchStore(IRInst* inst) { Push(scratchStores_, ToSlot(inst)); }

void VnSession::FinishScratchStores(CFG* g) {
  if (!scratchLoadSeen) {
    for (uint32_t i = 0; i < scratchStores_->size; ++i) {
      auto* inst = FromSlot<IRInst>(scratchStores_->data[i]);
      if (!(inst->flags[0] & kInstInBlock)) continue;
      inst->flags[0] &= ~kInstTracked;
      if (g->stage != 2) g->UntrackInstruction(inst);
      inst->RemoveWithUses(compiler);
    }
  }
  scratchStores_->size = 0;
}

// ---- the core's view

CurrentValue* VnSession::MakeRecord(IRInst* inst, Compiler*) {
  // Numbers only: no table of earlier expressions is filled (the caller's
  // order need not follow dominance) and the instruction is not rewritten.
  CurrentValue* v = CurrentValue::MakeFull(inst, compiler);
  v->BuildKey();
  v->Evaluate();
  v->MergePrevious(false);
  v->PublishResult();
  return v;
}

void VnSession::EnterScope() {
  walkScopes_ = true;
  PushScope();
}

void VnSession::LeaveScope() { PopScope(); }

void VnSession::RecordBranchValues(Block* header) { orv::sc::RecordBranchValues(*this, header); }
bool VnSession::DecideBranchByClass(Block* header) { return orv::sc::DecideBranchByClass(*this, header); }

void VnSession::EnterBlockValues(Block* block) { orv::sc::EnterBlockValues(*this, block); }

void VnSession::NotePendingBlock(Block* block) {
  if (pendingBlocks_.empty() || pendingBlocks_.back() != block) pendingBlocks_.push_back(block);
}

CurrentValue* VnSession::NumberInScope(IRInst* inst, Compiler*, CurrentValue** own) {
  CurrentValue* v = CurrentValue::MakeFull(inst, compiler);
  v->BuildKey();
  PrefetchExpression(v);
  // Constant sources fold, and the opcode's own rounds run (a division
  // placeholder keeps its expansion unless the divisor is known).
  SimplifyRecord(v);
  if (compiler->IsOption(Option::ValueSimplification)) {
    DropRedundantMoveClamp(*v);
    DropRedundantAbsolute(*v);
  }
  // Inserted in the innermost scope when nothing equal is open.
  CurrentValue* equal = v->LookupEqual(cfg, true);
  v->MergePrevious(false);
  v->PublishResult();
  *own = v;
  return equal;
}

CurrentValue* VnSession::NewValueAtCall(IRInst* inst, Compiler*) {
  const CurrentValue* was = inst->GetCurrentValue(0, compiler);
  if (!was) return nullptr;
  // What the body proved of every call (its constants, its facts) stays;
  // only the numbers that name a value change.
  CurrentValue* v = was->IsFull() ? was->CloneFull() : was->CloneShort();
  for (uint32_t c = 0; c < 4; ++c)
    if (v->result.vn[c] >= kVnCounterStart) v->result.vn[c] = FreshChannelVN(v, static_cast<int32_t>(c))->vn;
  inst->StoreCurrentValue(0, v, compiler);
  return v;
}

bool VnSession::SameKnownResult(const CurrentValue& earlier, const CurrentValue& record) const {
  // Readers of the earlier instruction read its own record: a fact a branch
  // proved only in this scope (a copy of the record) does not reach them.
  const CurrentValue* own = earlier.inst ? earlier.inst->GetCurrentValue(0, compiler) : nullptr;
  for (uint32_t c = 0; c < 4; ++c) {
    const int32_t mine = record.result.vn[c];
    if (mine == kVnDontCare) continue;  // no reader may read it
    if (mine == kVnNone || mine == kVnUnknown || earlier.result.vn[c] != mine) return false;
    if (own && own != &earlier && own->result.vn[c] != mine) return false;
  }
  return true;
}

bool VnSession::KnownChannelConstant(const CurrentValue& record, uint32_t c, uint32_t* bits,
                                     IRInst** definition) const {
  if (c >= 4 || !ConstantBits(record.result.vn[c], bits)) return false;
  const ConstantVN* k = FindConstant(record.result.vn[c]);
  *definition = k ? k->defInst : nullptr;
  return true;
}

CurrentValue* VnSession::MakeShortRecord(IRInst* inst, uint32_t readMask, Compiler*) {
  NoteList(inst);
  return CurrentValue::MakeShort(inst, readMask, compiler);
}

IRInst* VnSession::SourceProducer(const CurrentValue& record, uint32_t i) const {
  if (i == 0 || i >= record.sourcePositions) return nullptr;
  return record.SourceLeader(i);
}

bool VnSession::ResultsDiffer(const CurrentValue& a, const CurrentValue& b) const { return !ResultEqual(&a, &b); }

void VnSession::SetPhiSourceValue(IRInst* phi, uint32_t i, CurrentValue* record) {
  phi->StoreCurrentValue(i, record, compiler);
  NoteList(phi);
}

void VnSession::SetPhiPreviousValue(IRInst* phi, CurrentValue* record) {
  if (CurrentValue* own = phi->GetCurrentValue(0, compiler); own && record) own->MutablePrevious().Assign(record->result);
}

CurrentValue* VnSession::PhiRecord(IRInst* phi, Compiler*) {
  if (CurrentValue* own = phi->GetCurrentValue(0, compiler); own && own->IsFull()) return own;
  return MakeRecord(phi, compiler);
}

bool VnSession::StepLimitReached(const CurrentValue&) const { return !RewriteAllowed(); }

IRInst* VnSession::ConvertToMove(CurrentValue& record, uint32_t i) {
  // The other sources' definitions stay: numbering runs inside walks whose
  // later readers are not linked yet, so having no use proves nothing here;
  // dead ones go with the unused-code pass.
  ConvertToMoveOfSource(record.inst, i, compiler, true);
  ++counters.rewrites;
  return record.inst;
}

// ---- installation

ConstantVN* ChipConstantValue(uint32_t bits, Compiler* compiler) {
  return VnSession::Of(compiler).ConstantValueNumber(bits);
}

ConstantVN* ChipInlineConstant(uint32_t bits, Compiler* compiler) {
  ConstantVN* k = ChipConstantValue(bits, compiler);
  k->defKind = kConstantInline;
  k->defValue = bits;
  k->defFlags = 0;
  k->defByte = 0;
  k->defWord = 0;
  return k;
}

namespace {

// The chip's constants get their numbers before any instruction's: the
// first numbers of every numbering are the same for one chip.
void RegisterChipConstants(Compiler* compiler) {
  HwLimits* chip = compiler->chip;
  if (!chip) return;
  chip->RegisterConstantValues(compiler);
  chip->RegisterInlineConstants(compiler);
}

}  // namespace

VnSession* InstallValueNumbering(Compiler* compiler, bool keepCounters) {
  if (compiler->valueNumbering || !compiler->cfg) compiler->Fail(kStatusInternal, 0);
  auto* s = new VnSession(compiler, compiler->cfg, keepCounters);
  compiler->valueNumbering = s;
  try {
    RegisterChipConstants(compiler);
  } catch (...) {
    RemoveValueNumbering(compiler);
    throw;
  }
  return s;
}

void RemoveValueNumbering(Compiler* compiler) {
  auto* s = dynamic_cast<VnSession*>(compiler->valueNumbering);
  if (!s) return;
  compiler->valueNumbering = nullptr;
  delete s;
}

ScopedValueNumbering::ScopedValueNumbering(Compiler* compiler, bool keepCounters)
    : session_(new VnSession(compiler, compiler->cfg, keepCounters)) {
  previous_ = compiler->valueNumbering;
  compiler->valueNumbering = session_;
  // A failed constructor runs no destructor.
  try {
    RegisterChipConstants(compiler);
  } catch (...) {
    compiler->valueNumbering = previous_;
    delete session_;
    throw;
  }
}

ScopedValueNumbering::~ScopedValueNumbering() {
  session_->compiler->valueNumbering = previous_;
  delete session_;
}

}  // namespace orv::sc
