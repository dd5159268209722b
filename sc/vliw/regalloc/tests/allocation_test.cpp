// The allocation driver and copy coalescing, checked by an independent walk
// of the allocated program over hand-built and random scheduled IR.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace {

bool InBlock(Block* b, IRInst* inst) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i == inst) return true;
  return false;
}

void ExpectSound(RegallocFixture& f) {
  EXPECT_EQ(f.Validate(), "");
  const auto faults = CheckAllocation(f.cfg, f.chip->kivo);
  for (const auto& fault : faults) ADD_FAILURE() << fault;
  if (!faults.empty()) ADD_FAILURE() << DumpProgram(f.cfg);
}

TEST(Allocation, NoVirtualRegisterStopsAfterThePools) {
  RegallocFixture f;
  Block* b = f.Plain();
  f.Chain({b});
  f.Pinned(b, 2);
  EXPECT_EQ(f.Allocate(), 0);
  EXPECT_FALSE(f.cfg->flags[0] & kCfgAllocationStarted);
  EXPECT_EQ(f.cfg->regs.physicalOffset, 1);
}

TEST(Allocation, StraightLineProgramIsSoundAndCopiesAreCoalesced) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* p = f.Pinned(b, 0);
  IRInst* x = f.Input(b, 1);
  IRInst* y = f.Add(b, 2, x, p);
  IRInst* m = f.Copy(b, 3, y);
  IRInst* z = f.Add(b, 4, m, x);
  f.Use(b, z);
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(f.cfg->regs.coalescedMoves, 1);
  EXPECT_FALSE(InBlock(b, m));
  EXPECT_EQ(z->GetSourceInst(1), y);  // the reader reads the copy's source now
  EXPECT_EQ(f.cfg->AllocatedRegister(p), 0);
  EXPECT_NE(f.cfg->AllocatedRegister(x), 0);
  EXPECT_EQ(f.cfg->regs.stage, 6);
  ExpectSound(f);
}

TEST(Allocation, CheckerFindsTwoLiveValuesInOneRegister) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1);
  IRInst* y = f.Input(b, 2);
  f.Use(b, f.Add(b, 3, x, y));
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_TRUE(CheckAllocation(f.cfg).empty());
  f.cfg->regs.assignment[x->ops[0].number] = f.cfg->AllocatedRegister(y);
  EXPECT_FALSE(CheckAllocation(f.cfg).empty());
}

TEST(Allocation, IndexedRegisterFilesGetPinnedPlaceholders) {
  RegallocFixture f(16);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* index = f.Input(b, 1);
  IRInst* table = f.Input(b, 2);  // a source addressed through the index (TBI)
  table->ops[0].kind = 62;
  table->regInfoWord = 4;
  IRInst* reader = f.Add(b, 3, table, index);
  IRInst* writer = f.Input(b, 4);  // writes a file through the index (ORI)
  writer->ops[0].kind = 76;
  writer->regInfoWord = 6;
  IRInst* later = f.Add(b, 5, index, index);
  f.Use(b, reader);
  f.Use(b, later);
  f.cfg->regs.registerCounter = 5;
  f.cfg->InitRegisterPools();
  PinIndexedRegisterFiles(f.cfg, f.c);
  ASSERT_EQ(reader->sourceCount, 3);
  IRInst* pin = reader->GetSourceInst(3);
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->Opcode(), IrOp::IrLoadTemp);
  EXPECT_EQ(pin->ops[0].number, 4);
  EXPECT_TRUE(pin->TestFlag(6));
  EXPECT_EQ(pin->block, b);
  EXPECT_FALSE(f.cfg->IsRegisterFree(4));
  // The file written through the index becomes live at the next ALU result.
  ASSERT_EQ(later->sourceCount, 3);
  EXPECT_EQ(later->GetSourceInst(3)->ops[0].number, 6);
  EXPECT_EQ(f.Validate(), "");
}

TEST(Allocation, FirstAttemptOffsetsUnpinnedResultsLaterAttemptsKeepThem) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  f.Pinned(b, 0);
  IRInst* x = f.Input(b, 3);
  f.cfg->regs.registerCounter = 3;
  f.cfg->InitRegisterPools();
  f.cfg->MarkRegisterUsed(0);
  f.cfg->InitRegisterPools();
  {
    Interference g(f.cfg, f.c);
    RenumberNodes(&g, f.cfg, false);
    EXPECT_EQ(x->ops[0].number, 3 + f.cfg->regs.physicalOffset);
    EXPECT_EQ(f.cfg->regs.phase, 4);
  }
  {
    Interference g(f.cfg, f.c);
    const int32_t before = x->ops[0].number;
    RenumberNodes(&g, f.cfg, true);
    EXPECT_EQ(x->ops[0].number, before);
  }
}

TEST(Allocation, MergingPassesRunByStage) {
  const struct {
    int32_t stage;
    const char* calls;
  } cases[] = {{0, "ring memory"}, {1, "colour memory"}, {2, "ring memory"},
               {3, "memory"},      {4, "ring memory"},   {5, "ring memory"}};
  for (const auto& k : cases) {
    RegallocFixture f(8);
    Block* b = f.Plain();
    f.Chain({b});
    f.Use(b, f.Input(b, 0));
    f.cfg->stage = k.stage;
    ASSERT_EQ(f.Allocate(), 0);
    EXPECT_EQ(f.chip->mergeCalls, k.calls) << "stage " << k.stage;
  }
}

// A group from the merging passes (ids = registers in use + consecutive
// register numbers, the leader first) takes consecutive registers.
TEST(Allocation, MergedWriteGroupsTakeConsecutiveRegisters) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  f.Pinned(b, 0);
  // Two values never live together: alone they could share a register.
  IRInst* x = f.Input(b, 1);
  f.Use(b, x);
  IRInst* y = f.Input(b, 2);
  f.Use(b, y);
  f.cfg->regs.registerCounter = 2;
  const int32_t inUse = 1;  // the pinned register
  f.chip->mergedGroups.push_back(RegisterGroup{{inUse + 1, inUse + 2}, 2});
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_GE(f.cfg->AllocatedRegister(x), 0);
  EXPECT_EQ(f.cfg->AllocatedRegister(y), f.cfg->AllocatedRegister(x) + 1);
  ExpectSound(f);
}

TEST(Allocation, PinnedNumberAboveTheUsedRegistersIsCounted) {
  RegallocFixture f(64);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* p = f.Pinned(b, 60);
  IRInst* x = f.Add(b, 1, p, p);
  f.Use(b, x);
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(f.cfg->AllocatedRegister(p), 60);
  ExpectSound(f);
}

TEST(Allocation, ReleasedPinnedCountsHalveToZero) {
  RegallocFixture f(8);
  f.cfg->regs.registerCounter = 1;
  f.cfg->InitRegisterPools();
  Interference g(f.cfg, f.c);
  int32_t p = 20;
  std::vector<int32_t> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(p = ReleasePinnedRegisters(&g, f.cfg, false, p));
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 5, 0}));
}

// Three values live at once, for two registers.
void ThreeLiveValues(RegallocFixture& f) {
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* a = f.Input(b, 1);
  IRInst* c = f.Input(b, 2);
  IRInst* d = f.Input(b, 3);
  f.Use(b, f.Add(b, 4, f.Add(b, 5, a, c), d));
}

TEST(Allocation, TooManyLiveValuesFailWithCode3) {
  RegallocFixture f(2);
  ThreeLiveValues(f);
  EXPECT_EQ(f.Allocate(), 3);
  EXPECT_EQ(f.c->failureValue, 0xffffffffu);
}

// A failed allocation's input is kept for the later attempts of the request:
// the same input fails at once, before any liveness; the same program with
// more registers is another input and allocates.
TEST(Allocation, InputOfAFailedAllocationFailsAgainAtOnce) {
  RegallocFixture first(2);
  ThreeLiveValues(first);
  const std::vector<uint64_t> input = AllocationInput(first.cfg, first.c);
  EXPECT_EQ(first.Allocate(), 3);
  ASSERT_EQ(first.c->stats.failedAllocations, (std::vector<std::vector<uint64_t>>{input}));

  RegallocFixture again(2);
  ThreeLiveValues(again);
  ASSERT_EQ(AllocationInput(again.cfg, again.c), input);
  again.c->stats.failedAllocations = first.c->stats.failedAllocations;
  EXPECT_EQ(again.Allocate(), 3);
  EXPECT_EQ(again.c->failureValue, 0xffffffffu);
  EXPECT_FALSE(again.cfg->flags[0] & kCfgLivenessBuilt);

  RegallocFixture wider(3);
  ThreeLiveValues(wider);
  wider.c->stats.failedAllocations = first.c->stats.failedAllocations;
  EXPECT_EQ(wider.Allocate(), 0);
  ExpectSound(wider);
}

// With spilling allowed but no spill code to change the program, the
// second conservative attempt would repeat the first: the allocation fails
// there with the attempt limit's status instead of after 64 attempts.
TEST(Allocation, AttemptThatWouldRepeatTheLastFailsAtOnce) {
  RegallocFixture f(2);
  f.chip->flagWord |= kChipFlagSpilling;
  const auto spilling = static_cast<uint32_t>(Option::RegisterSpilling);
  f.c->options.bitmap[spilling / 8] = static_cast<uint8_t>(f.c->options.bitmap[spilling / 8] | 1u << (spilling % 8));
  f.chip->HwCapSet(spilling);
  ThreeLiveValues(f);
  EXPECT_EQ(f.Allocate(), 3);
  EXPECT_EQ(f.c->failureValue, 0xffffffffu);
  EXPECT_EQ(f.cfg->regs.spillAttempts, 2);
}

// Spill code that changes the program every round but never frees a
// register: each failed attempt is new, so the loop runs to its limit and
// the attempt after the 64th spill round fails with code 3.
TEST(Allocation, SpillRoundsThatNeverHelpStopAtTheAttemptLimit) {
  struct ChangingChip : RegallocChip {
    using RegallocChip::RegallocChip;
    RegallocFixture* f = nullptr;
    Block* b = nullptr;
    int32_t rounds = 0;
    // A dead value after the last use: a new attempt, no fewer live values.
    void InsertSpillCode(Interference*, CFG*, Compiler*) override { f->Input(b, 100 + rounds++); }
  };
  RegallocFixture f(2);
  ChipConfig config;
  config.foldsIntoSources = true;
  auto* chip = new ChangingChip(f.c, config);
  chip->capTable = f.chip->capTable;
  chip->numGprsOverride = 2;
  chip->flagWord |= kChipFlagSpilling;
  f.chip->capTable = nullptr;
  delete f.chip;
  f.chip = chip;
  f.c->chip = chip;
  const auto spilling = static_cast<uint32_t>(Option::RegisterSpilling);
  f.c->options.bitmap[spilling / 8] = static_cast<uint8_t>(f.c->options.bitmap[spilling / 8] | 1u << (spilling % 8));
  chip->HwCapSet(spilling);
  ThreeLiveValues(f);
  chip->f = &f;
  chip->b = f.cfg->FirstBlock();
  while (chip->b && !chip->b->FirstInst()) chip->b = f.cfg->NextBlock(chip->b);
  ASSERT_NE(chip->b, nullptr);
  EXPECT_EQ(f.Allocate(), 3);
  EXPECT_EQ(f.c->failureValue, 0xffffffffu);
  EXPECT_EQ(chip->rounds, kMaxSpillAttempts);
  EXPECT_EQ(f.cfg->regs.spillAttempts, kMaxSpillAttempts);
}

TEST(Allocation, HugeRegisterNumbersFailInsteadOfExhaustingMemory) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  f.Use(b, f.Input(b, 0x7ffffff0));
  EXPECT_EQ(f.Allocate(), 3);
}

TEST(Coalescing, MaximumMovesZeroRecordsPreferencesOnly) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1);
  IRInst* m = f.Copy(b, 2, x);
  f.Use(b, m);
  f.cfg->regs.maxCoalescedMoves = 0;
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(f.cfg->regs.coalescedMoves, 0);
  EXPECT_TRUE(InBlock(b, m));
  // The preference puts the copy on its source's register.
  EXPECT_EQ(f.cfg->AllocatedRegister(m), f.cfg->AllocatedRegister(x));
  ExpectSound(f);
}

TEST(Coalescing, InsertedCopiesAndSwizzlingCopiesStay) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1);
  IRInst* m = f.Copy(b, 2, x);
  m->SetFlag(28);
  IRInst* s = f.Copy(b, 3, x, 0x00010203);
  f.Use(b, f.Add(b, 4, m, s));
  f.Use(b, x);
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(f.cfg->regs.coalescedMoves, 0);
  EXPECT_TRUE(InBlock(b, m));
  EXPECT_TRUE(InBlock(b, s));
  ExpectSound(f);
}

TEST(Coalescing, RegisterFixedChainGetsACopy) {
  RegallocFixture f(8);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* p = f.Pinned(b, 1);
  IRInst* x = f.Input(b, 5);
  IRInst* q = f.Partial(b, 2, x, p, 0x01010100);  // writes x of r2, keeps y-w of r1
  q->SetFlag(6);
  f.Use(b, q);
  ASSERT_EQ(f.Allocate(), 0);
  IRInst* copy = ChainedPredecessor(q);
  ASSERT_NE(copy, p);
  EXPECT_EQ(copy->Opcode(), IrOp::IrMovFloat);
  EXPECT_TRUE(copy->TestFlag(28));
  EXPECT_EQ(copy->GetSourceInst(1), p);
  EXPECT_EQ(f.cfg->regs.copiesMade, 1);
}

TEST(Coalescing, ConservativeModeRefusesHighDegreeMerges) {
  RegallocFixture f(4);
  f.cfg->regs.registerCounter = 7;
  f.cfg->InitRegisterPools();
  for (int32_t i = 0; i < 8; ++i) f.cfg->regs.nodeClass[i] = 0;
  Interference g(f.cfg, f.c);
  g.AddEdge(0, 2);
  g.AddEdge(0, 3);
  g.AddEdge(1, 4);
  g.AddEdge(1, 5);
  EXPECT_FALSE(g.CanShareDegree(0, 1));  // 2 + 2 reaches 4
  EXPECT_TRUE(g.CanShareDegree(0, 6));
}

// Random scheduled programs: straight-line, if/else and loops, with partial
// writes, copies, groups and pinned inputs. Every value is defined before the
// blocks that read it, and read at least once.
struct RandomProgram {
  std::mt19937 rng;
  RegallocFixture& f;
  int32_t next = 1;
  // Also instructions that read their sources as whole registers.
  bool whole = false;
  explicit RandomProgram(RegallocFixture& fixture, uint32_t seed) : rng(seed), f(fixture) {}
  int32_t Pick(int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); }
  uint32_t Swizzle() {
    uint32_t s = 0;
    for (int c = 0; c < 4; ++c) s |= static_cast<uint32_t>(Pick(4)) << (8 * c);
    return s;
  }
  void Fill(Block* b, std::vector<IRInst*>& values, int32_t groups) {
    for (int32_t g = 0; g < groups; ++g) {
      // A whole-register reader is a group of its own, as fetches are.
      const bool wholeGroup = whole && values.size() >= 2 && Pick(4) == 0;
      const int32_t members = wholeGroup ? 1 : 1 + Pick(3);
      std::vector<IRInst*> made;
      for (int32_t k = 0; k < members; ++k) {
        const bool grouped = k + 1 < members;
        IRInst* inst;
        const int32_t kind = values.size() < 2 ? 0 : wholeGroup ? 9 : Pick(10);
        if (kind == 0) {
          inst = f.Input(b, next++, 0, grouped);
        } else if (kind <= 2) {
          inst = f.Emit(b, IrOp::IrMovFloat, next++, 0, {{values[static_cast<std::size_t>(Pick(static_cast<int32_t>(values.size())))], Pick(2) ? kIdentitySwizzle : Swizzle()}}, grouped);
        } else if (kind == 3) {
          // The previous value is one of this block's and ends at the partial
          // write that extends it.
          std::vector<std::size_t> local;
          for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i]->block == b && std::find(made.begin(), made.end(), values[i]) == made.end()) local.push_back(i);
          if (local.empty()) {
            inst = f.Input(b, next++, 0, grouped);
            made.push_back(inst);
            continue;
          }
          const std::size_t at = local[static_cast<std::size_t>(Pick(static_cast<int32_t>(local.size())))];
          IRInst* prev = values[at];
          // Readers of whole registers are tried on values that stay read
          // after a partial write extended them.
          if (!whole || Pick(2)) values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
          IRInst* x = values[static_cast<std::size_t>(Pick(static_cast<int32_t>(values.size())))];
          const uint32_t mask = Pick(2) ? 0x01010100 : 0x00000101;
          inst = f.Emit(b, IrOp::IrAddFloat, next++, mask, {{x, Swizzle()}, {x, Swizzle()}}, grouped);
          inst->SetPredicate(prev, false, f.c);
          inst->SetFlag(8);
        } else {
          IRInst* x = values[static_cast<std::size_t>(Pick(static_cast<int32_t>(values.size())))];
          IRInst* y = values[static_cast<std::size_t>(Pick(static_cast<int32_t>(values.size())))];
          const uint32_t op = wholeGroup ? IrOp::IrDot4 : IrOp::IrAddFloat;
          inst = f.Emit(b, op, next++, 0, {{x, Swizzle()}, {y, Swizzle()}}, grouped);
        }
        made.push_back(inst);
      }
      values.insert(values.end(), made.begin(), made.end());
      // Keep about 12 values in play.
      while (values.size() > 12) values.erase(values.begin() + Pick(static_cast<int32_t>(values.size())));
    }
  }
};

void BuildRandom(RegallocFixture& f, uint32_t seed, int shape) {
  RandomProgram r(f, seed);
  r.whole = f.chip->kivo;
  std::vector<IRInst*> values;
  Block* top = f.Plain();
  for (int i = 0; i < 3; ++i) values.push_back(f.Pinned(top, i));
  r.Fill(top, values, 6);
  Block* last = top;
  AddEdge(f.entry, top);
  if (shape == 1) {  // if/else
    Block* thenB = f.Plain();
    Block* elseB = f.Plain();
    Block* join = f.Plain();
    AddEdge(top, thenB);
    AddEdge(top, elseB);
    AddEdge(thenB, join);
    AddEdge(elseB, join);
    std::vector<IRInst*> a = values, b = values;
    r.Fill(thenB, a, 5);
    r.Fill(elseB, b, 5);
    for (IRInst* v : a) f.Use(thenB, v);
    for (IRInst* v : b) f.Use(elseB, v);
    last = join;
  } else if (shape == 2) {  // loop: the body reads values from before it
    Block* header = f.Plain();
    Block* body = f.Plain();
    Block* after = f.Plain();
    AddEdge(top, header);
    AddEdge(header, body);
    AddEdge(body, header);
    AddEdge(header, after);
    std::vector<IRInst*> inner = values;
    r.Fill(body, inner, 6);
    for (IRInst* v : inner) f.Use(body, v);
    last = after;
  }
  for (IRInst* v : values) f.Use(last, v);
  AddEdge(last, f.exit);
}

// The base bodies, and the Kivo bodies with the channel-gathering coalescer
// and an opcode that reads whole registers.
TEST(Allocation, RandomScheduledProgramsAllocateSoundly) {
  for (bool kivo : {false, true}) {
    int allocated = 0;
    for (uint32_t seed = 1; seed <= 60; ++seed) {
      RegallocFixture f(32);
      f.chip->kivo = kivo;
      if (kivo) f.chip->capTable[IrOp::IrDot4].words[0] |= kCapWholeRegister;
      BuildRandom(f, seed, static_cast<int>(seed % 3));
      const int32_t status = f.Allocate();
      ASSERT_TRUE(status == 0 || status == 3) << status;
      if (status != 0) continue;
      ++allocated;
      SCOPED_TRACE(::testing::Message() << "seed " << seed << (kivo ? " kivo" : " base"));
      ExpectSound(f);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(allocated, 50) << kivo;
  }
}

}  // namespace
}  // namespace orv::sc::testing
