// BM_ProbeFloor: this machine's own growth, from 500 to 2,000 blocks, for
// the memory accesses numbering BM_NumberShader's shader cannot avoid, and
// nothing else: BM_NumberShader's ratio of two sizes is read against its,
// and (the floor being a small part of the session's time) its time past
// double the smaller size's against the floor's.
//
// What it does, per size, over the same built graph:
// - The walk: the instructions in the numbering walk's order (dominator
//   tree, each block's list through its links), one word read from every
//   line of each record, the next record's lines fetched ahead as the
//   session's record maker does.
// - Per instruction, the table accesses the session makes at that size,
//   into arrays sized as the session's are (bucket counts from the
//   compiler's instruction ids, as the session sizes them; none grows in
//   this shader at any size). A probe reads a bucket at a pseudo-random
//   index; a probe the session answers from the bucket alone stops there;
//   any other then reads the entry the bucket names (its index depends on
//   the bucket's contents: a dependent pair). An entry the session made
//   is written once, one word, when it is made; an entry is read at the
//   age the session's are (below), or anywhere among those made so far
//   when the session reads some unrelated entry that shares the bucket.
//
// Figures per instruction, counted in an instrumented build of the session
// numbering this shader (the same at 500, 1,000 and 2,000 blocks within
// 3 %; these are 2,000's):
// - Earlier expressions (8-byte buckets, a bucket per instruction id
//   rounded up to a power of two: 16,384 at 1,000 blocks, 32,768 at 2,000):
//   1.00 probes; 0.839 end at the bucket, 0.130 find an equal expression
//   (its node made 1-9 instructions earlier for 0.020, 10-99 for 0.091,
//   100-999 for 0.018), 0.031 read a node of another key. 0.870 inserts
//   (same bucket as the probe before, a 24-byte node made).
// - Earlier results (same buckets): 1.00 probes; 0.694 at the bucket,
//   0.2875 hits (ages 0.045 / 0.198 / 0.044 as above), 0.019 other nodes;
//   0.711 inserts.
// - Channel expressions (8-byte buckets holding the head's number and
//   hash, as many as the expression buckets): 2.497 probes; 1.165 end at
//   the bucket, 1.332 read the head record (a 40-byte channel record:
//   1.173 made by the same instruction, 0.033 made 1-999 instructions
//   earlier, the rest, 0.126 at least, any earlier one). 1.251 inserts (a
//   record made each, into the bucket the probe before read).
// - Results by channel x (a quarter of those buckets, four entries to a
//   bucket): 0.711 inserts at a pseudo-random bucket (a node made each),
//   0.078 chain walks, 0.068 reading a node of any age.
// - Records: the entries read live among the session's records (294 bytes
//   of record, source arrays, key and value list per instruction, plus the
//   channel records): the floor's region is that large, the channel
//   records laid through it evenly.
// Ages are taken at the young end of each decade, each probe reads at most
// one entry (the session's hits go on to the owner's record and key), and
// the probes run back to back, so that their misses overlap (the session
// runs some thousands of instructions per IR instruction between them):
// the floor stays a lower bound.
//
// BM_ProbeFloorSerial, BM_ProbeFloorWithArena and both together (below)
// are not floors: they show where between the floor and the session the
// growth comes from.
//
// Left out (work the session does that this floor does not): hashing and
// comparing, building keys and the rest of each record's bytes, the value
// lists, definition stacks and scope vectors, lookups of values by number
// (0.65 per instruction into a dense array of recent numbers), and the
// teardown that clears every instruction's list.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "bench/sc_opt_vn/vn_shader.h"
#include "sc/core/cfg/dominator.h"

namespace {

using namespace orv::sc;
using orv::bench::Shader;

// Per-instruction rates in millionths, counted as above.
constexpr uint32_t kPerMillion = 1000000;
struct Rate {
  uint32_t perMillion;
  uint32_t age;  // in instructions; 0 for the newest entry, kAnyAge for any
};
constexpr uint32_t kAnyAge = UINT32_MAX;

constexpr Rate kExpressionProbes[] = {{839000, 0}, {20000, 1}, {91000, 10}, {18000, 100}, {31000, kAnyAge}};
constexpr uint32_t kExpressionInserts = 870000;
constexpr Rate kResultProbes[] = {{694000, 0}, {45000, 1}, {198000, 10}, {44000, 100}, {19000, kAnyAge}};
constexpr uint32_t kResultInserts = 711000;
// The first entry ends at the bucket (the age is unused).
constexpr Rate kChannelProbes[] = {{1165000, 0}, {1173000, 0}, {5000, 1}, {23000, 10}, {5000, 100}, {126000, kAnyAge}};
constexpr uint32_t kChannelInserts = 1251000;
constexpr uint32_t kByChannelWalks = 78000;
constexpr uint32_t kByChannelNodeReadsPerWalk = 872000;  // 0.068 a instruction
constexpr size_t kRecordBytesPerInstruction = 294 + 50;  // record block, channel records
constexpr size_t kNodeBytes = 24;
constexpr size_t kChannelRecordBytes = 40;
// The pass arena's bytes per instruction (BM_NumberShader's
// arenaBytesPerInst), past the nodes and channel records the floor makes.
constexpr size_t kArenaBytesPerInstruction = 546;
constexpr size_t kArenaBytesBeyondEntries =
    kArenaBytesPerInstruction - kChannelRecordBytes * 1251 / 1000 - kNodeBytes * (870 + 711 + 711) / 1000;

// How many of a per-instruction rate fall to the next instruction (the
// totals come out right over the walk).
struct Spread {
  uint32_t rate;
  uint32_t acc = 0;
  uint32_t Next() {
    acc += rate;
    const uint32_t n = acc / kPerMillion;
    acc -= n * kPerMillion;
    return n;
  }
};

uint32_t PowerOfTwoAtLeast(uint32_t n) {
  uint32_t b = 16;
  while (b < n && b < (1u << 27)) b <<= 1;
  return b;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Entries of one kind, made one after another, laid out `stride` apart.
struct Entries {
  std::vector<char> bytes;
  size_t stride = 0;
  uint64_t made = 0;
  void Init(uint64_t count, size_t s) {
    stride = s;
    bytes.assign(count * stride + 64, 0);
  }
  uint64_t Capacity() const { return (bytes.size() - 64) / stride; }
  void Make(uint64_t value) {
    const uint64_t at = made < Capacity() ? made : Capacity() - 1;
    std::memcpy(bytes.data() + at * stride, &value, sizeof value);
    ++made;
  }
  // The entry `age` instructions old (entries made per instruction given
  // in millionths), or any of those made so far; `from` is the bucket's
  // contents (0), so the read waits for the bucket.
  uint64_t Read(uint32_t age, uint32_t perInstruction, uint64_t random, uint64_t from) const {
    if (!made) return 0;
    uint64_t back = age == kAnyAge ? random % made : uint64_t{age} * perInstruction / kPerMillion + 1;
    if (back > made) back = made;
    uint64_t value;
    std::memcpy(&value, bytes.data() + (made - back + from) * stride, sizeof value);
    return value;
  }
};

struct Floor {
  std::vector<Block*> order;  // blocks in the walk's order
  uint32_t instructions = 0;
  uint32_t buckets = 0;        // expressions, results, channel expressions
  uint32_t channelBuckets = 0;  // results by channel
  std::vector<uint64_t> expressionBuckets, resultBuckets, byChannelBuckets, channelExprBuckets;
  Entries expressionNodes, resultNodes, byChannelNodes, channelRecords;
  size_t recordBytes = 0;
  std::vector<char> arena;  // the rest of the pass arena, for the variant that writes it
  uint64_t probe = 0;

  // Every loaded word is 0: a serial floor mixes it in, so the next probe's
  // address waits for this one without changing the sequence.
  uint64_t chain = 0;
  uint64_t Random() { return Mix(++probe + chain); }
  template <bool kSerial>
  uint64_t Loaded(uint64_t v) {
    if (kSerial) chain = v;
    return v;
  }

  void Order(Block* b) {
    order.push_back(b);
    for (uint32_t k = 0; k < b->domChildren.size; ++k) Order(reinterpret_cast<Block*>(b->domChildren.data[k]));
  }

  Floor(Shader& f, bool withArena) {
    Order(f.entry);
    for (Block* b : order)
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) ++instructions;
    // As the session sizes its tables.
    const uint32_t ids = std::max<uint32_t>(1024, static_cast<uint32_t>(std::max(f.c->nextInstId, 0)));
    buckets = PowerOfTwoAtLeast(ids);
    channelBuckets = PowerOfTwoAtLeast((ids + 3) / 4);
    expressionBuckets.assign(buckets, 0);
    resultBuckets.assign(buckets, 0);
    channelExprBuckets.assign(buckets, 0);
    byChannelBuckets.assign(channelBuckets, 0);
    const uint64_t n = instructions;
    expressionNodes.Init(n * kExpressionInserts / kPerMillion + 1, kNodeBytes);
    resultNodes.Init(n * kResultInserts / kPerMillion + 1, kNodeBytes);
    byChannelNodes.Init(n * kResultInserts / kPerMillion + 1, kNodeBytes);
    // The channel records spread evenly through a region as large as the
    // session's records.
    const uint64_t records = n * kChannelInserts / kPerMillion + 1;
    recordBytes = n * kRecordBytesPerInstruction;
    if (withArena) arena.assign(n * kArenaBytesBeyondEntries + 64, 1);
    channelRecords.Init(records, std::max<size_t>(kChannelRecordBytes, recordBytes / records / 8 * 8));
  }

  template <bool kSerial, size_t N>
  uint64_t Probes(const Rate (&rates)[N], Spread (&spread)[N], const std::vector<uint64_t>& bucketArray,
                  const Entries& nodes, uint32_t madePerInstruction, uint64_t* last) {
    uint64_t sum = 0;
    const uint64_t mask = bucketArray.size() - 1;
    for (size_t k = 0; k < N; ++k)
      for (uint32_t m = spread[k].Next(); m; --m) {
        const uint64_t r = Random();
        const uint64_t bucket = Loaded<kSerial>(bucketArray[r & mask]);
        *last = r & mask;
        sum += bucket;
        if (k) sum += Loaded<kSerial>(nodes.Read(rates[k].age, madePerInstruction, r >> 32, bucket));
      }
    return sum;
  }

  template <bool kSerial, bool kArena>
  uint64_t Run() {
    char* arenaAt = arena.data();
    expressionNodes.made = resultNodes.made = byChannelNodes.made = channelRecords.made = 0;
    Spread expression[std::size(kExpressionProbes)], result[std::size(kResultProbes)],
        channel[std::size(kChannelProbes)];
    for (size_t k = 0; k < std::size(kExpressionProbes); ++k) expression[k].rate = kExpressionProbes[k].perMillion;
    for (size_t k = 0; k < std::size(kResultProbes); ++k) result[k].rate = kResultProbes[k].perMillion;
    for (size_t k = 0; k < std::size(kChannelProbes); ++k) channel[k].rate = kChannelProbes[k].perMillion;
    Spread expressionInserts{kExpressionInserts}, resultInserts{kResultInserts}, channelInserts{kChannelInserts},
        byChannelWalks{kByChannelWalks},
        byChannelNodeReads{kByChannelNodeReadsPerWalk};
    const uint64_t mask = buckets - 1;
    const uint64_t channelMask = channelBuckets - 1;
    uint64_t sum = 0;
    for (Block* b : order) {
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
        // The record, each of its lines, the next one's loading.
        if (const auto* next = reinterpret_cast<const char*>(i->next))
          for (size_t at = 0; at < sizeof(IRInst); at += 64) __builtin_prefetch(next + at);
        for (size_t at = 0; at + sizeof(uint64_t) <= sizeof(IRInst); at += 64) {
          uint64_t w;
          std::memcpy(&w, reinterpret_cast<const char*>(i) + at, sizeof w);
          sum += w;
        }
        if (kArena) {
          // Zeroed as the arena hands it out.
          std::memset(arenaAt, 0, kArenaBytesBeyondEntries);
          arenaAt += kArenaBytesBeyondEntries;
          benchmark::ClobberMemory();
        }
        // Earlier expressions, then the channels' expressions, then
        // earlier results, as the step asks them.
        uint64_t at = 0;
        sum += Probes<kSerial>(kExpressionProbes, expression, expressionBuckets, expressionNodes, kExpressionInserts, &at);
        for (uint32_t m = expressionInserts.Next(); m; --m) {
          expressionNodes.Make(expressionBuckets[at]);
          expressionBuckets[at] = 0;
        }
        for (size_t k = 0; k < std::size(kChannelProbes); ++k)
          for (uint32_t m = channel[k].Next(); m; --m) {
            const uint64_t r = Random();
            const uint64_t bucket = Loaded<kSerial>(channelExprBuckets[r & mask]);
            sum += bucket;
            if (k)
              sum += Loaded<kSerial>(channelRecords.Read(kChannelProbes[k].age, kChannelInserts, r >> 32, bucket));
            at = r & mask;
          }
        for (uint32_t m = channelInserts.Next(); m; --m) {
          channelRecords.Make(channelExprBuckets[at]);
          channelExprBuckets[at] = 0;
        }
        sum += Probes<kSerial>(kResultProbes, result, resultBuckets, resultNodes, kResultInserts, &at);
        for (uint32_t m = resultInserts.Next(); m; --m) {
          resultNodes.Make(resultBuckets[at]);
          resultBuckets[at] = 0;
          // Filed by channel x too: another bucket.
          const uint64_t c = Random() & channelMask;
          sum += Loaded<kSerial>(byChannelBuckets[c]);
          byChannelNodes.Make(byChannelBuckets[c]);
          byChannelBuckets[c] = 0;
        }
        for (uint32_t m = byChannelWalks.Next(); m; --m) {
          const uint64_t r = Random();
          const uint64_t bucket = Loaded<kSerial>(byChannelBuckets[r & channelMask]);
          sum += bucket;
          if (byChannelNodeReads.Next())
            sum += Loaded<kSerial>(byChannelNodes.Read(kAnyAge, kResultInserts, r >> 32, bucket));
        }
      }
    }
    return sum;
  }
};

template <bool kSerial, bool kArena = false>
void ProbeFloor(benchmark::State& state) {
  auto f = std::make_unique<Shader>(static_cast<int>(state.range(0)));
  Dominator dom(f->cfg);
  dom.Compute(false);
  Floor floor(*f, kArena);
  uint64_t sum = 0;
  for (auto _ : state) sum += floor.Run<kSerial, kArena>();
  benchmark::DoNotOptimize(sum);
  state.counters["instructions"] = floor.instructions;
  state.counters["buckets"] = floor.buckets;
  state.counters["tableMB"] =
      static_cast<double>(floor.buckets * 3 * sizeof(uint64_t) + floor.channelBuckets * sizeof(uint64_t)) / 1e6;
  state.counters["recordMB"] = static_cast<double>(floor.recordBytes) / 1e6;
}

void BM_ProbeFloor(benchmark::State& state) { ProbeFloor<false>(state); }
BENCHMARK(BM_ProbeFloor)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same accesses, each probe's address waiting for the one before: the
// latency of every probe paid in full, as in the session when nothing else
// is loading. Not a lower bound (the session starts the channel buckets of
// an instruction together, and the expression and result buckets a little
// ahead); for reading where between the two the session's growth lies.
void BM_ProbeFloorSerial(benchmark::State& state) { ProbeFloor<true>(state); }
BENCHMARK(BM_ProbeFloorSerial)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// The floor that also writes, per instruction, the rest of the bytes the
// session's pass arena takes (records, keys, value lists, table arrays and
// vectors: written once each, zeroed as the arena hands them out). Not the
// floor: the arena's size per instruction is the session's own choice; it
// shows what that size costs in growth.
void BM_ProbeFloorWithArena(benchmark::State& state) { ProbeFloor<false, true>(state); }
BENCHMARK(BM_ProbeFloorWithArena)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

// Both: every probe's latency in full, and the arena written.
void BM_ProbeFloorSerialWithArena(benchmark::State& state) { ProbeFloor<true, true>(state); }
BENCHMARK(BM_ProbeFloorSerialWithArena)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
