// Random programs over the first families' shapes keep their exports bit
// for bit (NaNs, signed zeros and edge words among the inputs) with the
// families' rows and with the whole product table, copy propagation on for
// half of them.
#include "sc/peephole/tests/compare_select_programs.h"
#include "sc/peephole/tests/pattern_cases.h"
#include "sc/peephole/tests/peephole_programs.h"
#include "sc/peephole/tests/scalar_unit_programs.h"

namespace orv::sc::testing {
namespace {

std::vector<PeepholeRow> FamilyRows() {
  std::vector<PeepholeRow> rows;
  const PeepholeRowTable all = ProductPeepholeRows();
  for (uint32_t p = 1; p <= 79; ++p) rows.push_back(all.rows[p - 1]);
  for (uint16_t p : {183, 184, 185, 186, 187, 188, 189, 238, 239, 247, 248, 253, 255, 260, 280, 283, 286, 289, 290,
                     293, 319}) {
    rows.push_back(all.rows[p - 1]);
  }
  return rows;
}

TEST(PatternsRandom, ProgramsKeepTheirExports) {
  const std::vector<PeepholeRow> family = FamilyRows();
  const PeepholeRowTable all = ProductPeepholeRows();
  const std::vector<PeepholeRow> everything(all.rows, all.rows + all.count);
  uint32_t rewritten = 0;
  for (uint32_t seed = 0; seed < 60; ++seed) {
    const std::string text = CompareSelectProgram(seed).Make(40);
    SCOPED_TRACE(text);
    rewritten += RunPatternCase({"random", text.c_str(), ""}, family) != "unchanged";
    RunPatternCase({"random", text.c_str(), ""}, everything, seed % 2 == 0);
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(rewritten, 40u);
}

// The driver skips a pattern whose root opcode or inner-source definers
// cannot match the root; matching every pattern instead must find the same
// rewrites, try the same roots and leave the same program.
TEST(PatternsRandom, TheRootFilterChangesNoRewrite) {
  const PeepholeRowTable all = ProductPeepholeRows();
  enum class Kind { Generated, Memory, MixedRoots, CompareSelect };
  auto run = [&](Kind kind, uint32_t seed, bool filter, uint32_t* applied, uint32_t* tried) {
    PeepholeRig r;
    std::mt19937 rng(seed);
    auto next = [&] { return static_cast<uint32_t>(rng()); };
    if (kind == Kind::Generated || kind == Kind::Memory) {
      PeepholeProgramGenerator gen{r, next};
      gen.memory = kind == Kind::Memory;
      gen.Make(60 + seed % 60);
    } else if (kind == Kind::MixedRoots) {
      MixedRootsGenerator gen{r, next};
      gen.Make(20 + seed % 20);
    } else {
      CaseProgram program(r);
      std::string error;
      EXPECT_TRUE(program.Build(CompareSelectProgram(seed).Make(60), &error)) << error;
    }
    r.TableOf(all.rows, all.count);
    auto* opt = ArenaMake<PeepholeOptimizer>(r.c->arenas[2], r.c);
    ArenaVector tries{};
    ArenaVectorInit(&tries, r.c->arenas[2]);
    opt->SetTryLog(&tries);
    opt->SetRootFilter(filter);
    opt->Run();
    *applied = opt->AppliedCount();
    *tried = tries.size;
    return SCListProgram(r.b.cfg);
  };
  uint32_t rewrites = 0;
  for (Kind kind : {Kind::Generated, Kind::Memory, Kind::MixedRoots, Kind::CompareSelect}) {
    for (uint32_t seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(static_cast<int>(kind) * 100 + static_cast<int>(seed));
      uint32_t applied[2] = {}, tried[2] = {};
      const std::string filtered = run(kind, seed, true, &applied[0], &tried[0]);
      const std::string full = run(kind, seed, false, &applied[1], &tried[1]);
      EXPECT_EQ(filtered, full);
      EXPECT_EQ(applied[0], applied[1]);
      EXPECT_EQ(tried[0], tried[1]);
      rewrites += applied[0];
    }
  }
  EXPECT_GT(rewrites, 100u);
}

}  // namespace
}  // namespace orv::sc::testing
