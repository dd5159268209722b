// The whole optimiser: the product table's fixed benefits, rounds and gates
// and the computed benefits of the scalar-unit rows, and random programs
// mixing every built family's roots through the pass with the full table,
// equal in the interpreter and with every uniform-flagged value one value.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "sc/peephole/tests/scalar_unit_programs.h"

namespace orv::sc::testing {
namespace {

// Checks the product rows first as plain data, then as patterns registered in a compiler's table,
// where this function finds them by name through all 256 buckets and gives null when none matches.
// The random test joins the pieces: it builds a program, records its exports, runs the optimiser
// with an observer that checks and counts each rewrite, and then compares the exports and the
// lanes of uniform results. A table must be set up before a lookup or a run, and the exports
// recorded before the pass, which rewrites the program in place.
const PeepholePattern* Registered(const PeepholePatternTable* table, const char* name) {
  for (uint32_t b = 0; b < 256; ++b) {
    const PeepholeBucket* bucket = table->buckets[b];
    for (uint32_t k = 0; bucket && k < bucket->count; ++k) {
      if (std::string(bucket->items[k]->name) == name) return bucket->items[k];
    }
  }
  return nullptr;
}

TEST(PeepholeWhole, FixedBenefitsRoundsAndGatesAreThoseOfTheRegistrationTable) {
  struct Exception {
    uint32_t position;
    int32_t benefit;
    uint32_t minRound;
    bool gate;
  };
  constexpr int32_t C = kComputedBenefit;
  // An entry replaces the default expectation whole, so it states all three values even if one
  // differs: 333 keeps the computed benefit and no gate but starts at round 1. A position missing
  // here is expected to have a computed benefit, round 0 and no gate.
  static constexpr Exception kExceptions[] = {
      {3, C, 0, true},    {125, 1, 0, false}, {127, 1, 0, false}, {129, 1, 0, false}, {131, 1, 0, false},
      {133, 1, 0, false}, {161, 4, 0, false}, {162, 4, 0, false}, {163, 4, 0, false}, {164, 4, 0, false},
      {206, 0, 0, false}, {295, C, 0, true},  {301, C, 0, true},  {304, C, 0, true},  {307, C, 0, true},
      {310, C, 0, true},  {326, 0, 0, false}, {327, 1, 0, false}, {333, C, 1, false}, {339, C, 1, false},
      {340, C, 1, false},
  };
  const PeepholeRowTable rows = ProductPeepholeRows();
  for (uint32_t p = 1; p <= rows.count; ++p) {
    const PeepholeRow& row = rows.rows[p - 1];
    Exception want{p, C, 0, false};
    for (const Exception& e : kExceptions) {
      if (e.position == p) want = e;
    }
    EXPECT_EQ(row.benefit, want.benefit) << p;
    EXPECT_EQ(row.minRound, want.minRound) << p;
    // 295's gate comes with its row (the Part that specifies it marks it).
    if (row.notation || p != 295) {
      EXPECT_EQ(row.relaxedFloat, want.gate) << p;
    }
  }
}

// The computed benefits as the instruction costs give them.
TEST(PeepholeWhole, ComputedBenefitsOfTheScalarUnitRows) {
  struct Want {
    uint32_t first, last;
    int32_t benefit;
  };
  // Ranges are inclusive and together cover 161 to 164 and 328 to 358 without a gap.
  static constexpr Want kWants[] = {{161, 164, 4}, {328, 331, 0}, {332, 332, 1}, {333, 335, 0}, {336, 337, 1},
                                    {338, 338, 0}, {339, 355, 1}, {356, 357, 0}, {358, 358, 3}};
  PeepholeRig r;
  r.c->InitPeepholeTable();
  PeepholeTableInit(r.c->peepholeTable);
  for (const Want& w : kWants) {
    for (uint32_t p = w.first; p <= w.last; ++p) {
      const PeepholePattern* pattern = Registered(r.c->peepholeTable, ProductRow(p).name);
      // Stops here on a missing pattern, since the next checks read through the pointer.
      ASSERT_NE(pattern, nullptr) << p;
      EXPECT_EQ(pattern->benefit, w.benefit) << p;
      EXPECT_EQ(pattern->minRound, ProductRow(p).minRound) << p;
    }
  }
  // Registration numbers follow the positions of the rows that are built.
  const PeepholeRowTable rows = ProductPeepholeRows();
  // Advances only for rows with a notation, so a row without one uses up no number: if the second
  // of three rows had none, the third would be expected at index 1.
  uint32_t index = 0;
  for (uint32_t p = 1; p <= rows.count; ++p) {
    if (!rows.rows[p - 1].notation) continue;
    const PeepholePattern* pattern = Registered(r.c->peepholeTable, rows.rows[p - 1].name);
    ASSERT_NE(pattern, nullptr) << p;
    EXPECT_EQ(pattern->index, index++) << p;
    if (pattern->index == 0) {
      EXPECT_EQ(pattern->firstVariable, 0);
    }
  }
}

// Values of uniform-flagged vector results, lane by lane, after the pass.
std::vector<std::string> NotUniform(PeepholeRig& r, uint32_t seed) {
  std::mt19937 rng(seed);
  LaneWords lanes{};
  // Three lanes in four get a value below 300, the rest a full 32-bit one. Zero-extended 32-bit
  // draws can't collide with the all-ones word skipped below.
  for (uint64_t& w : lanes) w = rng() % 4 ? rng() % 300 : rng();
  SCInterpreter interp(r.b.cfg);
  interp.UseReadOnlyMemory();
  interp.SetInput(r.b.laneInput->GetDstOperand(0), lanes);
  std::vector<std::string> out;
  // A failed run is returned as an entry of its own, so the caller's check for an empty list fails
  // with the interpreter's message.
  if (!interp.Run()) return {"interpreter: " + interp.Error()};
  for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      const SCOperand* d = i->GetDstOperand(0);
      if (!(i->flags & kSCInstUniform) || !SCOperand::IsKind1Or7(d)) continue;
      uint64_t first = 0;
      bool seen = false;
      for (int lane = 0; lane < kWaveLanes; ++lane) {
        const uint64_t v = interp.ValueOf(d, lane);
        // All ones stands for a lane without a value. Lanes reading (none, 5, 5, 7) take 5 as the
        // reference and report the instruction once, at 7.
        if (v == ~0ull) continue;
        if (seen && v != first) {
          out.push_back(SCRow(i->opcode).mnemonic);
          break;
        }
        first = v;
        seen = true;
      }
    }
  }
  return out;
}

// The rig's program check after every rewrite, and which rows fired.
struct FiringLog {
  PeepholeRig* rig;
  // Held outside the seed loop, so counts add up over all programs while the rig is new for each.
  std::map<std::string, uint32_t>* fired;
};
void CheckAndCount(void* user, PeepholeOptimizer* o, const PeepholeMatch& m) {
  auto* log = static_cast<FiringLog*>(user);
  // Check expects the rig itself as its user pointer, so the rig is taken out of the log before
  // the call.
  PeepholeRig::Check(log->rig, o, m);
  ++(*log->fired)[m.pattern->name];
}

TEST(PeepholeWhole, RandomProgramsOfEveryFamilyKeepTheirResults) {
  std::map<std::string, uint32_t> fired;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    PeepholeRig r;
    std::mt19937 rng(seed);
    MixedRootsGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    // Sizes run from 10 to 49 steps: seed 1 gives 11, seed 39 gives 49 and seed 40 starts again at
    // 10.
    gen.Make(10 + seed % 40);
    r.c->InitPeepholeTable();
    PeepholeTableInit(r.c->peepholeTable);
    // Taking the larger value means the counter is never moved back.
    r.c->scNextInstId = std::max(r.c->scNextInstId, static_cast<int32_t>(4096));
    std::vector<std::map<SCExportKey, SCExportLanes>> before;
    std::string error;
    for (uint32_t k = 0; k < 4; ++k) before.push_back(r.Exports(k, &error));
    ASSERT_EQ(error, "") << SCListProgram(r.b.cfg);
    FiringLog log{&r, &fired};
    auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
    opt->SetObserver(&CheckAndCount, &log);
    opt->Run();
    // The streamed message is evaluated only on failure, so front() isn't called on an empty list.
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    for (uint32_t k = 0; k < 4; ++k) EXPECT_TRUE(r.Exports(k, &error) == before[k]) << SCListProgram(r.b.cfg);
    EXPECT_EQ(error, "");
    const std::vector<std::string> bad = NotUniform(r, seed);
    EXPECT_TRUE(bad.empty()) << bad.front() << "\n" << SCListProgram(r.b.cfg);
  }
  // Rows these programs never fire; each has its positive case in its
  // family's tests.
  const PeepholeRowTable rows = ProductPeepholeRows();
  std::string quiet;
  uint32_t total = 0;
  for (uint32_t p = 1; p <= rows.count; ++p) {
    if (!rows.rows[p - 1].notation) continue;
    const auto it = fired.find(rows.rows[p - 1].name);
    if (it == fired.end())
      quiet += " " + std::to_string(p);
    else
      total += it->second;
  }
  std::printf("rewrites %u; built rows never fired:%s\n", total, quiet.empty() ? " none" : quiet.c_str());
  // The list of quiet rows is only printed. This bound is what fails if the pass stops rewriting:
  // 60 programs must average more than one rewrite each.
  EXPECT_GT(total, 60u);
}

}  // namespace
}  // namespace orv::sc::testing
