// Unsigned division and remainder, and the Kivo double conversions,
// evaluated on chosen inputs by the test-side IR evaluator.
#include "sc/ilreader/il_expansion_divide.h"

#include <gtest/gtest.h>

#include <bit>

#include <array>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "sc/core/cfg/block.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_chip.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/ilreader/il_expansion.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_sample_routines.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_build_fixture.h"
#include "sc/ilreader/tests/ir_evaluator.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;
using Evaluator = IrEvaluator;

// Builds integer division, remainder and integer/double conversion sequences in a fixture's body
// block, runs them in the evaluator and compares the result bits with C++ arithmetic or expected
// constants. Divide emits the expansion directly, while TranslateScriptText reaches its sequences
// from assembled IL text. In both, emission runs inside Armed, where status 0 means success, and
// evaluation follows on the finished block. Divide loads x and y into temporaries -100 and -101,
// expands into -102 and can report the last opcode emitted.
Vec Divide(const Vec& x, const Vec& y, bool quotient, void (*setUp)(IlBuildFixture&) = nullptr,
           uint32_t* lastOpcode = nullptr) {
  IlBuildFixture f;
  // Chip and option changes must be in place before emission, because the expansion picks its
  // instruction sequence while it is being emitted.
  if (setUp) setUp(f);
  IlTempEmitter e(f.cfg, f.body);
  Vec result{};
  const int32_t status = f.Armed([&] {
    for (int32_t reg : {-100, -101}) {
      const Vec& v = reg == -100 ? x : y;
      IRInst* m = e.Make(IrMovFloat, reg, kWriteAll);
      SetSourceLiteralInt(m, f.cfg, 1, static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]),
                          static_cast<int32_t>(v[2]), static_cast<int32_t>(v[3]));
      e.Put(m);
    }
    ExpandUnsignedDivMod(e, -102, kWriteAll, {-100, 0, kIdentitySwizzle}, {-101, 0, kIdentitySwizzle}, quotient);
  });
  EXPECT_EQ(status, 0);
  if (lastOpcode) *lastOpcode = e.Last()->Opcode();
  Evaluator ev{f.cfg, {}};
  ev.Run(f.body);
  result = ev.regs[{0, -102}];
  f.ExpectValid();
  return result;
}

TEST(IlExpansionDivide, QuotientAndRemainderOnEdgePairs) {
  const uint32_t values[] = {0, 1, 2, 3, 7, 10, 0x80000000u, 0xFFFFFFFFu, 0x12345678u, 65537};
  // Ten values give 100 ordered pairs, zero divisors included, which fill 25 four-channel vectors
  // exactly. The modulo below matters only if the value list changes to a pair count that is not a
  // multiple of four.
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t a : values)
    for (uint32_t b : values) pairs.push_back({a, b});
  // A null entry keeps the fixture's defaults. The index into this array is the variant number
  // printed on failure.
  auto chips = std::array<void (*)(IlBuildFixture&), 3>{
      nullptr,
      [](IlBuildFixture& f) { static_cast<TestChip*>(f.c->chip)->config.scalarBackEnd = true; },
      // The float route reads its raw literals through the literal buffer.
      [](IlBuildFixture& f) {
        SetOption(f.c, Option::UDivThroughFloat);
        auto& config = static_cast<TestChip*>(f.c->chip)->config;
        config.literalCbId = 0;
        config.constBufferIdLimit = 1;
      }};
  for (size_t variant = 0; variant < chips.size(); ++variant) {
    for (size_t at = 0; at < pairs.size(); at += 4) {
      Vec x{}, y{};
      for (uint32_t c = 0; c < 4; ++c) {
        const auto& pr = pairs[(at + c) % pairs.size()];
        x[c] = pr.first;
        y[c] = pr.second;
      }
      const Vec q = Divide(x, y, true, chips[variant]);
      const Vec r = Divide(x, y, false, chips[variant]);
      for (uint32_t c = 0; c < 4; ++c) {
        // A zero divisor yields all ones for the quotient and the remainder alike, so 7 / 0 and 7
        // % 0 both expect 0xFFFFFFFF. The test on y[c] also keeps the host from dividing by zero.
        EXPECT_EQ(q[c], y[c] ? x[c] / y[c] : 0xFFFFFFFFu) << x[c] << " / " << y[c] << " variant " << variant;
        EXPECT_EQ(r[c], y[c] ? x[c] % y[c] : 0xFFFFFFFFu) << x[c] << " % " << y[c] << " variant " << variant;
      }
    }
  }
}

TEST(IlExpansionDivide, ValueSimplificationKeepsTheOperands) {
  uint32_t last = 0;
  // Under this option the sequence ends in a PreVn instruction, and the value it leaves must still
  // be right: 7 / 2 = 3, 7 / 0 gives all ones, 0xFFFFFFFF / 1 is unchanged and 5 / 5 = 1.
  const Vec q = Divide({7, 7, 0xFFFFFFFFu, 5}, {2, 0, 1, 5}, true,
                       [](IlBuildFixture& f) { SetOption(f.c, Option::ValueSimplification); }, &last);
  EXPECT_EQ(last, static_cast<uint32_t>(IrUDivPreVn));
  EXPECT_EQ(q, (Vec{3, 0xFFFFFFFFu, 0xFFFFFFFFu, 1}));
  Divide({7, 7, 7, 7}, {2, 2, 2, 2}, false, [](IlBuildFixture& f) { SetOption(f.c, Option::ValueSimplification); },
         &last);
  EXPECT_EQ(last, static_cast<uint32_t>(IrUModPreVn));
}

// The CFG's divide for run-time divisors: quotient and remainder in x.
TEST(IlExpansionDivide, InstalledForTheCfg) {
  IlBuildFixture f;
  InstallDivideExpansion(f.cfg);
  ASSERT_NE(f.cfg->divide, nullptr);
  IlTempEmitter e(f.cfg, f.body);
  DivideResult result{};
  ASSERT_EQ(f.Armed([&] {
              IRInst* x = e.Make(IrMovFloat, -100, kWriteAll);
              SetSourceLiteralInt(x, f.cfg, 1, 100, 0, 0, 0);
              e.Put(x);
              IRInst* y = e.Make(IrMovFloat, -101, kWriteAll);
              SetSourceLiteralInt(y, f.cfg, 1, 7, 0, 0, 0);
              e.Put(y);
              // The call goes through the installed interface with registers and channel 0 of
              // each, and it emits into the same body block after the two moves that load 100 and
              // 7.
              result = f.cfg->divide->udivmod(f.cfg, f.body, x->ops[0].reg, 0, y->ops[0].reg, 0);
            }),
            0);
  // Both registers are dereferenced for their numbers below, so a null one has to stop the test
  // here.
  ASSERT_NE(result.quotient, nullptr);
  ASSERT_NE(result.remainder, nullptr);
  Evaluator ev{f.cfg, {}};
  ev.Run(f.body);
  // 100 = 14 * 7 + 2.
  EXPECT_EQ((ev.regs[{0, result.quotient->Number()}][0]), 14u);
  EXPECT_EQ((ev.regs[{0, result.remainder->Number()}][0]), 2u);
  f.ExpectValid();
}

// IL udiv and umod of the Kivo family run the same expansion as a script.
// Assembles one pixel-shader instruction and runs its Kivo script into f's body.
void TranslateScriptText(IlBuildFixture& f, const std::string& text) {
  // A failed ASSERT returns from this helper only, not from the test that called it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE so that they don't evaluate a half-built
  // body.
  OneInstruction one(f, text);
  ASSERT_TRUE(one.reader);
  f.c->chip->resourceIndexLimit = 160;
  IlResourceTable table(f.cfg);
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  Block* block = f.body;
  ASSERT_EQ(f.Armed([&] { TranslateScriptOpcode(state, *one.reader, table, 0, IlScriptHooks{}, &block); }), 0);
}

TEST(IlExpansionDivide, UdivAndUmodScripts) {
  // The third channel divides by zero, and the fourth has its top bit set: read as signed,
  // 0x80000000 / 3 would give a different quotient.
  const Vec x{7, 0xFFFFFFFFu, 100, 0x80000000u}, y{2, 1, 0, 3};
  for (const bool quotient : {true, false}) {
    IlBuildFixture f;
    const std::string text = std::string(quotient ? "udiv" : "umod") + " r0, r1, r2";
    ASSERT_NO_FATAL_FAILURE(TranslateScriptText(f, text));
    // Program registers are keyed by this kind in the evaluator, unlike the temporaries above,
    // which use kind 0. Inputs must be seeded under the same kind or the script won't read them.
    const uint32_t kindR = RegKindForILType(f.c, 4);
    Evaluator ev{f.cfg, {}};
    ev.regs[{kindR, 1}] = x;
    ev.regs[{kindR, 2}] = y;
    ev.Run(f.body);
    const Vec out = ev.regs[{kindR, 0}];
    for (uint32_t c = 0; c < 4; ++c)
      EXPECT_EQ(out[c], y[c] ? (quotient ? x[c] / y[c] : x[c] % y[c]) : 0xFFFFFFFFu) << text << " " << c;
    f.ExpectValid();
  }
}

// itod and utod: exact for every 32-bit value, -2^31 included.
TEST(IlExpansionDivide, IntegersToDoubles) {
  // The first two values separate the signed from the unsigned form: 0x80000000 is -2147483648 for
  // itod and 2147483648 for utod, and 0xFFFFFFFF is -1 or 4294967295.
  const Vec n{0x80000000u, 0xFFFFFFFFu, 7, 0};
  for (const bool isSigned : {true, false}) {
    IlBuildFixture f;
    const std::string text = std::string(isSigned ? "itod" : "utod") + " r0, r1";
    ASSERT_NO_FATAL_FAILURE(TranslateScriptText(f, text));
    const uint32_t kindR = RegKindForILType(f.c, 4);
    for (uint32_t c = 0; c < 4; ++c) {
      Evaluator ev{f.cfg, {}};
      // A double takes two channels, so one integer is converted per run. Copying it to all four
      // source channels makes the result independent of which one the script reads.
      ev.regs[{kindR, 1}] = Vec{n[c], n[c], n[c], n[c]};
      ev.Run(f.body);
      const Vec out = ev.regs[{kindR, 0}];
      // The low word of the double is in x and the high word in y. Both the conversion and this
      // comparison are exact, since a double holds any 32-bit integer without rounding.
      const double got = std::bit_cast<double>(static_cast<uint64_t>(out[1]) << 32 | out[0]);
      const double want = isSigned ? static_cast<double>(static_cast<int32_t>(n[c])) : static_cast<double>(n[c]);
      EXPECT_EQ(got, want) << text << " of " << n[c];
    }
    f.ExpectValid();
  }
}

// dtoi and dtou: truncation toward zero with saturation.
TEST(IlExpansionDivide, DoublesToIntegers) {
  struct Case {
    double d;
    uint32_t dtoi, dtou;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Some inputs saturate in one form only: 4294967295.0 clamps to 2147483647 for dtoi but fits
  // dtou, and -7.9 truncates to -7 for dtoi while dtou clamps it to 0.
  for (const Case& c : {Case{3.0e10, 2147483647u, 0xFFFFFFFFu}, Case{-3.0e10, 0x80000000u, 0},
                        Case{0.75, 0, 0}, Case{inf, 2147483647u, 0xFFFFFFFFu}, Case{-inf, 0x80000000u, 0},
                        Case{3.0, 3, 3}, Case{-7.9, static_cast<uint32_t>(-7), 0}, Case{-1.5, static_cast<uint32_t>(-1), 0},
                        Case{2147483647.0, 2147483647u, 2147483647u}, Case{-2147483648.0, 0x80000000u, 0},
                        Case{5.0e9, 2147483647u, 0xFFFFFFFFu}, Case{4294967295.0, 2147483647u, 0xFFFFFFFFu},
                        Case{0.0, 0, 0}, Case{1e-300, 0, 0}}) {
    for (const bool isSigned : {true, false}) {
      IlBuildFixture f;
      const std::string text = std::string(isSigned ? "dtoi" : "dtou") + " r0, r1";
      ASSERT_NO_FATAL_FAILURE(TranslateScriptText(f, text));
      const uint32_t kindR = RegKindForILType(f.c, 4);
      const uint64_t bits = std::bit_cast<uint64_t>(c.d);
      Evaluator ev{f.cfg, {}};
      // Same word order as the itod result: low half in x, high half in y.
      ev.regs[{kindR, 1}] = Vec{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 0, 0};
      ev.Run(f.body);
      const uint32_t got = ev.regs[{kindR, 0}][0];
      EXPECT_EQ(got, isSigned ? c.dtoi : c.dtou) << text << " of " << c.d;
      f.ExpectValid();
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
