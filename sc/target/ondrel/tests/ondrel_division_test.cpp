// Ondrel's unsigned division and remainder under the four settings of
// options 7 and 173: the family's scripts and the model's three, each run
// as IL by the IR evaluator over a table of operands against C++ division
// (all ones for a zero divisor).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_expansion.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/tests/il_sample_fixture.h"
#include "sc/ilreader/tests/ir_evaluator.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc::testing {
namespace {

void TableScript(IlBuildState& s, ILReader& r, IlResourceTable& t, Block* b) {
  TranslateScriptOpcode(s, r, t, 0, IlScriptHooks{}, &b);
}

bool gOption7 = false;
bool gOption173 = false;

// The Ondrel table with the rows InitStageTables picks for the options, and
// the model's scripts.
void UseOndrelDivision(IlBuildFixture& f) {
  InstallIlTranslationTable(IlTableFamily::Ondrel, *f.c->chip);
  for (const bool quotient : {true, false}) {
    const uint32_t op = IlTableOpcode(quotient ? "udiv" : "umod");
    reinterpret_cast<IlTranslationRow*>(f.c->chip->ilOpcodeTable[op])->script =
        OndrelDivisionScript(quotient, gOption7, gOption173);
  }
  static_cast<TestChip*>(f.c->chip)->config.chipScript = &OndrelChipScript;
}

Vec Evaluate(const std::string& il, const Vec& x, const Vec& y) {
  SampleRun run(il, 0, 2, true, UseOndrelDivision, 0, 0, 0, TableScript);
  EXPECT_EQ(run.status, 0) << il;
  if (run.status != 0) return {};
  run.f.ExpectValid();
  IrEvaluator ev{run.f.cfg, {}};
  const uint32_t kindR = RegKindForILType(run.f.c, 4);
  ev.regs[{kindR, 1}] = x;
  ev.regs[{kindR, 2}] = y;
  ev.regs[{kindR, 0}] = Vec{};
  ev.Run(run.f.body);
  return ev.regs[{kindR, 0}];
}

TEST(OndrelDivision, EveryScriptChoiceDividesExactly) {
  const uint32_t values[] = {0, 1, 2, 3, 7, 0x80000000u, 0xFFFFFFFFu, 65537, 0x7FFFFFFFu};
  for (const bool option7 : {false, true}) {
    for (const bool option173 : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "option 7 " << option7 << ", option 173 " << option173);
      gOption7 = option7;
      gOption173 = option173;
      for (const uint32_t a : values) {
        const Vec x{a, a ^ 0x5A5A5A5Au, a + 1, ~a};
        for (const uint32_t b : values) {
          const Vec y{b, b, b | 1, b >> 1};
          const Vec q = Evaluate("udiv r0, r1, r2", x, y);
          const Vec r = Evaluate("umod r0, r1, r2", x, y);
          for (uint32_t c = 0; c < 4; ++c) {
            EXPECT_EQ(q[c], y[c] ? x[c] / y[c] : 0xFFFFFFFFu) << x[c] << " / " << y[c];
            EXPECT_EQ(r[c], y[c] ? x[c] % y[c] : 0xFFFFFFFFu) << x[c] << " % " << y[c];
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
