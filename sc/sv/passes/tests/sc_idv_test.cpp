// Induction variables and unrolling over loops in the translator's form: a
// header with the loop counter's test, an exit test in an if with a break,
// the body and a footer stepping the variable. Each loop exports the
// variable's value at the break and a sum over the rounds, so a count off by
// one shows; the interpreter runs it before and after each step.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "sc/sv/passes/sc_idv.h"
#include "sc/sv/passes/sc_osr.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/passes/tests/sc_idv_loops.h"

namespace orv::sc::testing::idv {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;
using C = SCCondition;

// Walks the block list from the node after the head up to the end marker and counts the loop
// headers, so 0 means no loop is left. RunBoth uses it to tell a full unroll from a partial one.
int32_t LoopsLeft(const SCCFG* cfg) {
  int32_t n = 0;
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next)
    if (SCBlockIsLoopHeader(static_cast<const SCBlock*>(x))) ++n;
  return n;
}

// Compares the program as it stands now with a run made before the passes, and returns an empty
// string when it still validates, runs and exports the same values. Any other result names the
// step and appends the listing. The passes change the program in place, so the caller must take
// the earlier run before the first of them.
std::string Check(P& p, const char* step, const SCInterpreter& before) {
  std::string problem;
  // Validation comes before the run, so a malformed program is reported with the validator's
  // reason and not as an interpreter error or a difference in exports.
  if (!SCValidateProgram(p.cfg, &problem)) return std::string(step) + ": invalid: " + problem + "\n" + SCListProgram(p.cfg);
  const SCInterpreter after = p.Run();
  if (after.Error() != "") return std::string(step) + ": " + after.Error() + "\n" + SCListProgram(p.cfg);
  if (!(after.Exports() == before.Exports())) return std::string(step) + ": exports differ\n" + SCListProgram(p.cfg);
  return "";
}

// What the pass decided for one loop: trip stays 0 when there is no record, and failure stays
// empty while each step keeps the exports.
struct Outcome {
  int32_t trip = 0, counted = 0, unrolled = 0;
  std::string failure;
};

// Builds the loop, runs it for reference, then applies counting and unrolling in turn with a check
// after each. The decisions are returned rather than asserted, so the fixed tables can compare
// them exactly while the random tests look only at the failure and the trip count.
Outcome RunBoth(const LoopSpec& s) {
  Outcome o;
  P p;
  const Built b = BuildLoop(p, s);
  const SCInterpreter before = p.Run();
  // The "before:" prefix is a contract with the random tests, which skip a loop whose reference
  // run already fails; changing the text here would turn those skips into failures.
  if (before.Error() != "") {
    o.failure = "before: " + before.Error();
    return o;
  }
  SCIDV idv(p.cfg);
  idv.Run();
  o.counted = idv.CountedLoops();
  // The record is null for a loop without one, even if that loop was counted. The pointer is used
  // again after unrolling, so the record has to outlive that step.
  const auto* record = static_cast<const LoopTripInfo*>(b.loop->passData);
  o.trip = record ? record->tripCount : 0;
  o.failure = Check(p, "induction variables", before);
  // Stopping here keeps the unroller off a program that is already broken and leaves the failure
  // naming the first step that went wrong.
  if (!o.failure.empty()) return o;
  o.unrolled = SCIDV(p.cfg).UnrollLoops();
  o.failure = Check(p, "unrolling", before);
  // No loop may remain only when the whole trip count was unrolled. With no request (-1) the trip
  // count is compared with itself, which holds; with a request of 2 on 8 rounds, 8 == 2 is false
  // and the remaining loop is accepted. An earlier failure is kept rather than overwritten.
  if (o.unrolled > 0 && o.failure.empty() && record && record->tripCount == (s.request < 0 ? record->tripCount : s.request))
    if (LoopsLeft(p.cfg) != 0) o.failure = "a fully unrolled loop stays";
  return o;
}

TEST(SCIDVTest, CountedLoopsAndTheirTripCounts) {
  // The loop leaves at the first integer that is at least 10.5, which is 11, so testing against 11
  // gives the same 11 rounds. For "greater than 10.5" the first such integer is also 11, but
  // "greater than 11" would leave at 12, one round late.
  const float kTenAndAHalf = 10.5f;
  // The values follow LoopSpec's field order, so a field inserted there shifts every row. Trip
  // counts are the rounds whose body runs: 10 down by 2 runs for 10, 8, 6, 4 and 2 and leaves at
  // 0, giving 5. The "and" rows hold only if the masked test agrees with "at least the bound":
  // with 12 the first nonzero result comes at 4, not 12, and from 40 bit 16 is clear although 40
  // is above 16. Subtracting INT_MIN from 0 gives INT_MIN, which is below 0, so one round runs.
  const LoopSpec cases[] = {
      {"0 while < 8 by 1, four-instruction body", ExitTest::kUniform, C::Ge, 0, 1, false, false, 8, 4, 4095, -1, 8, 1, 1},
      {"lane compare", ExitTest::kLane, C::Ge, 0, 1, false, false, 8, 4, 4095, -1, 8, 1, 1},
      {"lane compare on the clear bit", ExitTest::kLaneClear, C::Ge, 0, 1, false, false, 8, 4, 4095, -1, 8, 1, 1},
      {"through s_not_b64: the kind negated", ExitTest::kNot, C::Ge, 0, 1, false, false, 8, 4, 4095, -1, 8, 1, 1},
      {"down by 2 from 10 while > 0", ExitTest::kUniform, C::Le, 10, 2, true, false, 0, 4, 4095, -1, 5, 1, 1},
      {"up by -3 from 9 while >= -5", ExitTest::kUniform, C::Lt, 9, static_cast<uint32_t>(-3), false, false,
       static_cast<uint32_t>(-5), 4, 4095, -1, 5, 1, 1},
      {"while != 12 by 3", ExitTest::kLane, C::Eq, 0, 3, false, false, 12, 4, 4095, -1, 4, 1, 1},
      {"float 0 by 0.5 while < 4", ExitTest::kUniform, C::Ge, F(0.0f), F(0.5f), false, true, F(4.0f), 4, 4095, -1, 8, 1, 1},
      {"float 4 minus 0.5 while > 0", ExitTest::kUniform, C::Le, F(4.0f), F(0.5f), true, true, F(0.0f), 4, 4095, -1, 8, 1, 1},
      {"integer against 10.5: bound 11", ExitTest::kConverted, C::Ge, 0, 1, false, false, F(kTenAndAHalf), 4, 4095, -1, 11, 1, 1},
      {"integer > 10.5 is refused (11 would read > 11)", ExitTest::kConverted, C::Gt, 0, 1, false, false, F(kTenAndAHalf), 4,
       4095, -1, 0, 0, 0},
      {"and with 16: greater or equal 16", ExitTest::kAnd, C::Ge, 0, 1, false, false, 16, 4, 4095, -1, 16, 1, 1},
      {"and with 12: refused", ExitTest::kAnd, C::Ge, 0, 1, false, false, 12, 4, 4095, -1, 0, 0, 0},
      {"and with 16 from 40: the bit is clear, refused", ExitTest::kAnd, C::Ge, 40, 1, false, false, 16, 4, 4095, -1, 0, 0, 0},
      {"step INT_MIN subtracted wraps", ExitTest::kUniform, C::Lt, 0, 0x80000000u, true, false, 0, 4, 4095, -1, 1, 1, 1},
      {"step 0: no count", ExitTest::kUniform, C::Ge, 0, 0, false, false, 8, 4, 64, -1, 0, 0, 0},
      {"trip 3000, 10 instructions: recorded, not unrolled", ExitTest::kUniform, C::Ge, 0, 1, false, false, 3000, 10, 4095,
       -1, 3000, 1, 0},
      {"trip 4096: beyond the limit", ExitTest::kUniform, C::Ge, 0, 1, false, false, 4096, 4, 65535, -1, 0, 0, 0},
      {"the counter's 5 rounds beat the variable's 8", ExitTest::kUniform, C::Ge, 0, 1, false, false, 8, 4, 5, -1, 0, 0, 0},
      {"the variable's 8 rounds beat the counter's 9", ExitTest::kUniform, C::Ge, 0, 1, false, false, 8, 4, 9, -1, 8, 1, 1},
      {"requested factor 0: not unrolled", ExitTest::kUniform, C::Ge, 0, 1, false, false, 8, 4, 4095, 0, 8, 1, 0},
      {"requested factor 3 of 8: not unrolled", ExitTest::kUniform, C::Ge, 0, 1, false, false, 8, 4, 4095, 3, 8, 1, 0},
      {"requested factor 2 of 8: unrolled by 2", ExitTest::kUniform, C::Ge, 0, 1, false, false, 8, 4, 4095, 2, 8, 1, 1},
      {"requested factor 1: kept", ExitTest::kUniform, C::Ge, 0, 1, false, false, 8, 4, 4095, 1, 8, 1, 0},
      {"trip 7, 3000 instructions, header of phis: counted, no record", ExitTest::kUniform, C::Ge, 0, 1, false, false, 7,
       3000, 0, -1, 0, 1, 0},
  };
  for (const LoopSpec& s : cases) {
    SCOPED_TRACE(s.what);
    const Outcome o = RunBoth(s);
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.trip, s.trip);
    EXPECT_EQ(o.counted, s.counted);
    EXPECT_EQ(o.unrolled, s.unrolled);
  }
}

// The large loop's test replaces the old exit branch in its block.
TEST(SCIDVTest, ALargeLoopIsCountedAtItsConditionBlock) {
  // With counter 0 the header gets no branch, so the test in the condition block is the only way
  // out of the loop.
  LoopSpec s{"trip 7, 3000 instructions", ExitTest::kUniform, C::Ge, 0, 1, false, false, 7, 3000, 0};
  P p;
  const Built b = BuildLoop(p, s);
  SCIDV idv(p.cfg);
  idv.Run();
  ASSERT_EQ(idv.CountedLoops(), 1);
  const SCInst* test = SCBlockLastControlFlowInst(b.condition);
  ASSERT_NE(test, nullptr);
  // The builder made this branch an if_wv_i32, so the unsigned opcode shows that the test was
  // replaced and not merely left in place.
  EXPECT_EQ(test->opcode, O::if_wv_u32);
  EXPECT_TRUE(p.cfg->IsPinned(test));
  // Being counted and having a trip record are separate results: this loop gets the new test but
  // no record.
  EXPECT_EQ(b.loop->passData, nullptr);
}

// Random loops of every test, condition and step sign: equal exports after
// each step, whatever the pass decides.
TEST(SCIDVTest, RandomLoopsKeepTheirResults) {
  // The fixed seed makes the sequence repeatable, so the traced number n identifies a failing
  // loop.
  std::mt19937 rng(114);
  const C conditions[] = {C::Eq, C::Neq, C::Gt, C::Ge, C::Lt, C::Le};
  const ExitTest tests[] = {ExitTest::kUniform, ExitTest::kLane, ExitTest::kLaneClear, ExitTest::kNot};
  int recognised = 0;
  for (int n = 0; n < 150; ++n) {
    LoopSpec s;
    s.what = "random";
    s.test = tests[rng() % 4];
    s.leaveWhen = conditions[rng() % 6];
    s.init = static_cast<uint32_t>(static_cast<int32_t>(rng() % 41) - 20);
    s.step = static_cast<uint32_t>(static_cast<int32_t>(rng() % 11) - 5);
    s.subtract = rng() % 2;
    s.bound = static_cast<uint32_t>(static_cast<int32_t>(rng() % 61) - 30);
    s.body = 2 + static_cast<int>(rng() % 5);
    // The header leaves after at most 40 rounds, so a loop ends even when its step is 0 or its
    // exit condition is never met.
    s.counter = 40;
    // A quarter of the loops ask for a factor from 0 to 3, which includes refusing and keeping the
    // loop; the rest make no request.
    s.request = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 4) : -1;
    SCOPED_TRACE(std::to_string(n));
    const Outcome o = RunBoth(s);
    if (o.failure.rfind("before:", 0) == 0) continue;
    EXPECT_EQ(o.failure, "") << "init " << static_cast<int32_t>(s.init) << " step " << static_cast<int32_t>(s.step)
                             << (s.subtract ? " (sub)" : "") << " bound " << static_cast<int32_t>(s.bound) << " leave "
                             << static_cast<int>(s.leaveWhen) << " test " << static_cast<int>(s.test);
    if (o.trip > 0) ++recognised;
  }
  // Without this floor the test would also pass if the pass refused every loop.
  EXPECT_GT(recognised, 20);
}

// The lagged-flag loop run directly, in 32-bit wrapping integers or float32:
// the rounds before it leaves, or -1 after 8192.
int32_t SimulateLagged(const LoopSpec& s) {
  const LaggedFlag& g = s.lagged;
  // Whether the loop breaks for a given flag. The base test is flag == 0, and the negation, the
  // clear bit and a break on the false side each invert it, so two of them cancel. With only
  // s_not_b64, a set flag gives false, then true, and the loop leaves before its first round. The
  // uniform branch ignores onClear, as BuildLoop does.
  auto leaves = [&](bool set) {
    bool first = !set;  // the outer test: flag == 0
    if (g.outer == LaggedOuter::kNot) first = !first;
    if (g.onClear && g.outer != LaggedOuter::kUniform) first = !first;
    return first != g.breakOnFalse;
  };
  // Values travel as raw 32-bit patterns, and integers step in unsigned arithmetic because signed
  // overflow is undefined in C++. For example, 5 plus 0x80000000 gives 0x80000005, which the
  // signed comparison reads as negative.
  auto stepped = [&](uint32_t x) -> uint32_t {
    if (s.isFloat) {
      const float a = std::bit_cast<float>(x), d = std::bit_cast<float>(s.step);
      return std::bit_cast<uint32_t>(s.subtract ? a - d : a + d);
    }
    return s.subtract ? x - s.step : x + s.step;
  };
  // The comparison whose result becomes the next flag. Conversion is tested first, since it turns
  // the signed integer into a float by value, while an unconverted v_cmp_f32 reinterprets the
  // bits.
  auto holds = [&](uint32_t x) {
    if (g.converted) return static_cast<float>(static_cast<int32_t>(x)) > 0.0f;
    if (g.compare == O::v_cmp_u32) return x > 0u;
    if (g.compare == O::v_cmp_f32) return std::bit_cast<float>(x) > 0.0f;
    return static_cast<int32_t>(x) > 0;
  };
  // The header's counter is not modelled, so the result matches the built loop only where the flag
  // ends it first. The callers therefore compare it only with a trip count the pass has accepted.
  uint32_t v = s.init;
  bool flag = true;
  for (int32_t k = 0; k < 8192; ++k) {
    // The test reads the flag set by the round before, hence the lag. From 10 down by 1 on the
    // phi, round index 10 compares 0 and clears the flag, and the loop leaves at k = 11. Comparing
    // the stepped value clears it one round earlier and gives 10.
    if (leaves(flag)) return k;
    const uint32_t next = stepped(v);
    flag = holds(g.onStep ? next : v);
    v = next;
  }
  return -1;
}

// The bound keeps its default because a lagged loop compares with 0 and never reads it. The
// expected counts are left at their defaults too: the callers hold their own or use the direct
// run.
LoopSpec Lagged(const char* what, LaggedFlag g, uint32_t init, uint32_t step, bool subtract, bool isFloat = false,
                uint32_t counter = 64) {
  LoopSpec s{what, ExitTest::kLagged};
  s.counter = counter;
  s.lagged = g;
  s.init = init;
  s.step = step;
  s.subtract = subtract;
  s.isFloat = isFloat;
  return s;
}

// The flag leaves in the round after the first comparison that fails; the
// count is exact for every comparison type and step sign or the loop stays
// as it is (a value that wraps, a count past the limit, a comparison of
// another type, a flag that leaves before the first round).
TEST(SCIDVTest, LaggedFlagLoopsLeaveTheRoundAfterTheirComparisonFails) {
  using L = LaggedOuter;
  // The initialisers are positional: outer, compare, converted, onStep, onClear, breakOnFalse.
  const LaggedFlag lane{}, phiSigned{}, stepSigned{L::kLane, O::v_cmp_i32, false, true};
  const LaggedFlag unsignedPhi{L::kLane, O::v_cmp_u32}, floatPhi{L::kLane, O::v_cmp_f32};
  const LaggedFlag convertedStep{L::kLane, O::v_cmp_f32, true, true};
  // Here s_not_b64 and the clear bit cancel, so the loop leaves on a zero flag just as the plain
  // lane form does.
  const LaggedFlag uniform{L::kUniform}, notOnClear{L::kNot, O::v_cmp_i32, false, false, true};
  // Each of these inverts the test once, so the loop would leave while the flag still holds its
  // initial all ones.
  const LaggedFlag notOnSet{L::kNot}, laneOnClear{L::kLane, O::v_cmp_i32, false, false, true};
  const LaggedFlag breakOnFalse{L::kLane, O::v_cmp_i32, false, false, true, true};
  const LaggedFlag floatBitsOfInteger{L::kLane, O::v_cmp_f32};
  struct Case {
    LoopSpec s;
    int32_t trip;  // 0: left as it is
    int32_t unrolled;
  };
  // From 10 down by 3 the phi is 10, 7, 4, 1 and -2, so the fifth round's comparison fails and 5
  // rounds run; the stepped value reaches -2 in the fourth round. From 5 plus INT_MIN, the first
  // round compares 5 and the second a negative value, giving 2. The 4094 and 4095 rows raise the
  // counter because the default 64 would end them first.
  const Case cases[] = {
      {Lagged("10 down by 1, phi > 0: 11 rounds (the flag's test alone would say 10)", phiSigned, 10, 1, true), 11, 1},
      {Lagged("10 down by 1, stepped value > 0", stepSigned, 10, 1, true), 10, 1},
      {Lagged("10 down by 3 misses 0, phi", phiSigned, 10, 3, true), 5, 1},
      {Lagged("10 down by 3 misses 0, stepped value", stepSigned, 10, 3, true), 4, 1},
      {Lagged("0 up by 1: the comparison fails at once, one round", lane, 0, 1, false), 1, 1},
      {Lagged("-5 up by 2: one round", phiSigned, static_cast<uint32_t>(-5), 2, false), 1, 1},
      {Lagged("5 plus INT_MIN: two rounds", phiSigned, 5, 0x80000000u, false), 2, 1},
      {Lagged("INT_MAX - 15 up by 4 wraps to negative: left", phiSigned, 0x7ffffff0u, 4, false), 0, 0},
      {Lagged("unsigned 5 down by 1", unsignedPhi, 5, 1, true), 6, 1},
      {Lagged("unsigned 0xfffffffd up by 1 wraps to 0: left", unsignedPhi, 0xfffffffdu, 1, false), 0, 0},
      {Lagged("float 2.0 minus 0.5", floatPhi, F(2.0f), F(0.5f), true, true), 5, 1},
      {Lagged("converted, 3 down by 1, stepped value", convertedStep, 3, 1, true), 3, 1},
      {Lagged("uniform branch on the flag", uniform, 10, 1, true), 11, 1},
      {Lagged("s_not_b64 taken on the clear bit", notOnClear, 10, 1, true), 11, 1},
      {Lagged("break on the branch's false side", breakOnFalse, 10, 1, true), 11, 1},
      {Lagged("s_not_b64 on the set bit leaves before the first round", notOnSet, 10, 1, true), 0, 0},
      {Lagged("the clear bit leaves before the first round", laneOnClear, 10, 1, true), 0, 0},
      {Lagged("step 0 never fails: left", phiSigned, 4, 0, false), 0, 0},
      {Lagged("4094 down by 1: 4095 rounds, recorded, too large to unroll", phiSigned, 4094, 1, true, false, 4095), 4095, 0},
      {Lagged("4095 down by 1: 4096 rounds, beyond the limit", phiSigned, 4095, 1, true, false, 4095), 0, 0},
      {Lagged("an integer's bits compared as a float: left", floatBitsOfInteger, 10, 1, true), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s.what);
    const Outcome o = RunBoth(c.s);
    EXPECT_EQ(o.failure, "");
    EXPECT_EQ(o.trip, c.trip);
    EXPECT_EQ(o.counted, c.trip > 0 ? 1 : 0);
    EXPECT_EQ(o.unrolled, c.unrolled);
    // A refused loop is not compared, because the direct run may still find an end: 0x7ffffff0 up
    // by 4 turns negative after four steps and leaves after 5 rounds, while the pass reports 0.
    if (o.trip > 0) {
      EXPECT_EQ(o.trip, SimulateLagged(c.s));
    }
  }
}

// Random lagged-flag loops of every outer form, comparison type, value and
// step sign: equal exports after each step, and every count the pass takes
// equals the direct run.
TEST(SCIDVTest, RandomLaggedFlagLoopsKeepTheirResults) {
  std::mt19937 rng(1140);
  const O compares[] = {O::v_cmp_i32, O::v_cmp_u32, O::v_cmp_f32};
  int recognised = 0;
  for (int n = 0; n < 200; ++n) {
    LaggedFlag g;
    g.outer = static_cast<LaggedOuter>(rng() % 3);
    g.compare = compares[rng() % 3];
    g.onStep = rng() % 2;
    g.onClear = g.outer != LaggedOuter::kUniform && rng() % 2;
    g.breakOnFalse = rng() % 4 == 0;
    LoopSpec s = Lagged("random", g, 0, 0, rng() % 2);
    // Float variables and conversions are drawn only with the float comparison. An integer
    // variable without conversion remains possible here, so the pass also meets integer bits
    // compared as a float.
    if (g.compare == O::v_cmp_f32) {
      s.isFloat = rng() % 2;
      g.converted = !s.isFloat && rng() % 2;
    }
    if (s.isFloat) {
      // Starts run from -2.5 to 7.5 and steps from -1 to 1, all multiples of a quarter, so float32
      // holds each value exactly and rounding cannot blur the count.
      s.init = F(static_cast<float>(static_cast<int32_t>(rng() % 21) - 5) * 0.5f);
      s.step = F(static_cast<float>(static_cast<int32_t>(rng() % 9) - 4) * 0.25f);
    } else {
      // Near the ends of the signed and unsigned ranges a quarter of the time.
      const uint32_t bases[] = {0, 0, 0x7ffffff0u, 0xfffffff0u};
      // The offset of -20 to 20 is added modulo 2^32, so a start can fall on either side of a
      // boundary: 0x7ffffff0 + 20 is 0x80000004, and 0xfffffff0 + 20 is 4.
      s.init = bases[rng() % 4] + static_cast<uint32_t>(static_cast<int32_t>(rng() % 41) - 20);
      s.step = static_cast<uint32_t>(static_cast<int32_t>(rng() % 11) - 5);
    }
    // The converted choice is made after Lagged has copied g, so without this second store those
    // loops would be built and simulated unconverted.
    s.lagged = g;
    s.body = 2 + static_cast<int>(rng() % 4);
    s.counter = 40;
    SCOPED_TRACE(std::to_string(n));
    const Outcome o = RunBoth(s);
    if (o.failure.rfind("before:", 0) == 0) continue;
    EXPECT_EQ(o.failure, "") << "init " << static_cast<int32_t>(s.init) << " step " << static_cast<int32_t>(s.step)
                             << (s.subtract ? " (sub)" : "");
    if (o.trip > 0) {
      ++recognised;
      EXPECT_EQ(o.trip, SimulateLagged(s));
    }
  }
  EXPECT_GT(recognised, 30);
}

// Counts within one block, which lets the strength reduction test tell where an instruction sits;
// CountAll gives the balance over the whole program.
uint32_t Count(const SCBlock* b, O op) {
  uint32_t n = 0;
  for (const SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) n += i->opcode == op;
  return n;
}

uint32_t CountAll(const SCCFG* cfg, O op) {
  uint32_t n = 0;
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next)
    n += Count(static_cast<const SCBlock*>(x), op);
  return n;
}

// Multiplications of i (0 by 1 while < 8) by constants in the loop body.
TEST(SCOSRTest, MultiplicationsOfAVariableBecomeVariables) {
  // The reduced field counts multiplications removed and newPhis counts variables made for them.
  // They differ when constants repeat: two multiplications by 12 are 2 reduced but need only 1
  // variable.
  struct Case {
    const char* what;
    std::vector<uint32_t> muls;
    bool negateLast;
    bool vectorInt;
    int32_t reduced;
    uint32_t newPhis;
    bool constantInBody = false;
    int cycleCopies = 0;
    bool mulsInIf = false;
    bool offsetConstant = false;
  };
  const Case cases[] = {
      {"i times 12", {12}, false, true, 1, 1},
      {"two times 12 share one variable", {12, 12}, false, true, 2, 1},
      {"times 12 and times 5: two variables", {12, 5}, false, true, 2, 2},
      {"a negated source is not reduced", {12}, true, true, 0, 0},
      {"a scalar variable in a vector multiply is not reduced", {12}, false, false, 0, 0},
      // The copy of 12 made in the body would move before its own use:
      // the immediate is used before the loop instead.
      {"a constant copied from an immediate in the body", {12}, false, true, 1, 1, true},
      {"5000 copies on the cycle", {12}, false, true, 1, 1, false, 5000},
      // The variable is the header's; an if of the body is another region.
      {"a multiplication in a nested if is not reduced", {12}, false, true, 0, 0, false, 0, true},
      {"a constant at a source offset is not reduced", {12}, false, true, 0, 0, false, 0, false, true},
      {"beside a reducible one, only the offset one stays", {5, 12}, false, true, 1, 1, false, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The untouched defaults give a variable from 0 by 1 that leaves at 8, with no unroll request,
    // so the loop has 8 rounds.
    LoopSpec s{c.what};
    s.vectorInt = c.vectorInt;
    s.muls = c.muls;
    s.negateLast = c.negateLast;
    s.constantInBody = c.constantInBody;
    s.cycleCopies = c.cycleCopies;
    s.mulsInIf = c.mulsInIf;
    s.offsetConstant = c.offsetConstant;
    P p;
    const Built b = BuildLoop(p, s);
    // BuildLoop adds the entering edge before the one from the footer, so predecessor 0 is the
    // block in front of the loop. It is fetched before the pass runs, and the new multiplications
    // are expected in this very block.
    const SCBlock* pre = SCBlockPredecessor(b.loop->entry, 0);
    // The header already has phis for the counter, the variable and the sum, so only the
    // difference afterwards shows the new ones.
    const uint32_t phisBefore = Count(b.loop->entry, O::phi);
    const uint32_t mulsBefore = CountAll(p.cfg, O::v_mul_lo_i32);
    const SCInterpreter before = p.Run();
    ASSERT_EQ(before.Error(), "");
    SCOSR osr(p.cfg);
    osr.Run();
    EXPECT_EQ(osr.Reduced(), c.reduced);
    EXPECT_EQ(Count(b.loop->entry, O::phi) - phisBefore, c.newPhis);
    if (c.reduced > 0) {
      // Each new variable starts at 0 * k and steps by 1 * k, both before the loop.
      EXPECT_EQ(Count(pre, O::v_mul_lo_i32), 2 * c.newPhis);
      // Each reduced multiplication goes and each new variable brings two, one for its start and
      // one for its step. For 12 and 5 that is 2 - 2 + 4 = 4; for 12 twice it is 2 - 2 + 2 = 2.
      EXPECT_EQ(CountAll(p.cfg, O::v_mul_lo_i32), mulsBefore - c.reduced + 2 * c.newPhis);
    }
    ASSERT_EQ(Check(p, "strength reduction", before), "");
    // Counting takes the dominator and query objects from the strength reduction, so osr has to
    // have run and must stay in scope here.
    SCIDV idv(p.cfg, osr.Dominator(), osr.Query());
    idv.Run();
    // Strength reduction must leave the exit test in a form that counting still recognises,
    // including in the rows where nothing is reduced.
    EXPECT_EQ(idv.CountedLoops(), 1);
    ASSERT_EQ(Check(p, "induction variables", before), "");
    // 5000 copies are too large a body to unroll 8 times.
    EXPECT_EQ(SCIDV(p.cfg).UnrollLoops(), c.cycleCopies ? 0 : 1);
    ASSERT_EQ(Check(p, "unrolling", before), "");
  }
}

// Random loops whose body multiplies one of up to three variables by
// constants, some refused (negated, in an if, at an offset): equal exports
// and a valid program after strength reduction, counting and unrolling.
TEST(SCOSRTest, RandomMultiplicationsKeepTheirResults) {
  std::mt19937 rng(213);
  const C conditions[] = {C::Eq, C::Neq, C::Gt, C::Ge, C::Lt, C::Le};
  const ExitTest tests[] = {ExitTest::kUniform, ExitTest::kLane, ExitTest::kLaneClear, ExitTest::kNot};
  // These count loops, not multiplications: a loop with one reduced and one refused multiplication
  // counts as reduced.
  int reduced = 0, refused = 0;
  for (int n = 0; n < 120; ++n) {
    LoopSpec s{"random"};
    s.vectorInt = true;
    s.test = tests[rng() % 4];
    s.leaveWhen = conditions[rng() % 6];
    s.init = static_cast<uint32_t>(static_cast<int32_t>(rng() % 41) - 20);
    s.step = static_cast<uint32_t>(static_cast<int32_t>(rng() % 11) - 5);
    s.subtract = rng() % 2;
    s.bound = static_cast<uint32_t>(static_cast<int32_t>(rng() % 61) - 30);
    s.body = 2 + static_cast<int>(rng() % 4);
    s.counter = 40;
    s.request = rng() % 4 == 0 ? static_cast<int32_t>(rng() % 4) : -1;
    s.extraVars = static_cast<int>(rng() % 3);
    // One to four constants are drawn. A third of them lie between 0x7fffff00 and 0x800000ff, so
    // the products wrap in 32 bits and the start and step made before the loop must wrap alike;
    // the rest run from -20 to 20, including 0.
    for (uint32_t k = 1 + rng() % 4; k > 0; --k)
      s.muls.push_back(rng() % 3 == 0 ? 0x7fffff00u + rng() % 512 : static_cast<uint32_t>(static_cast<int32_t>(rng() % 41) - 20));
    s.negateLast = rng() % 6 == 0;
    s.mulsInIf = rng() % 6 == 0;
    s.offsetConstant = rng() % 6 == 0;
    // BuildLoop looks at constantInBody first, so setting both would hide the constant read at an
    // offset.
    s.constantInBody = !s.offsetConstant && rng() % 5 == 0;
    s.cycleCopies = rng() % 5 == 0 ? static_cast<int>(rng() % 4) : 0;
    SCOPED_TRACE(std::to_string(n));
    P p;
    BuildLoop(p, s);
    const SCInterpreter before = p.Run();
    // A loop skipped here adds to neither total, so the floors at the end count only loops that
    // were really tested.
    if (before.Error() != "") continue;
    SCOSR osr(p.cfg);
    osr.Run();
    (osr.Reduced() > 0 ? reduced : refused) += 1;
    // Each check compares with the same first run, so a failure names the first step that changed
    // the exports.
    ASSERT_EQ(Check(p, "strength reduction", before), "");
    SCIDV idv(p.cfg, osr.Dominator(), osr.Query());
    idv.Run();
    ASSERT_EQ(Check(p, "induction variables", before), "");
    // The number of unrolled loops is ignored because any decision is acceptable here, as long as
    // the check after it holds.
    SCIDV(p.cfg).UnrollLoops();
    ASSERT_EQ(Check(p, "unrolling", before), "");
  }
  // Both floors are needed: one shows that the reduction happens at all, the other that the forms
  // it must leave alone were also met.
  EXPECT_GT(reduced, 40);
  EXPECT_GT(refused, 5);
}

}  // namespace
}  // namespace orv::sc::testing::idv
