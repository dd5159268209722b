// Random programs over the first families' shapes keep their exports bit
// for bit (NaNs, signed zeros and edge words among the inputs) with the
// families' rows and with the whole product table, copy propagation on for
// half of them.
#include "sc/peephole/tests/compare_select_programs.h"
#include "sc/peephole/tests/pattern_cases.h"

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

}  // namespace
}  // namespace orv::sc::testing
