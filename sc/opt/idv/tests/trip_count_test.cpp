/*
 * Checks the trip counts computed for induction records, first on hand-made records with known
 * answers and then on random ones against a plain simulation that runs the loop test by test. A
 * record is filled in through Induction() before TripCount() is called, and TestsEvaluated() is
 * read afterwards to bound the work done. An answer of -1 means that no count is given. The random
 * tests accept any such refusal but require each count given to equal the simulated one, so they
 * also demand a minimum number of counted records.
 */
#include "sc/opt/idv/trip_count.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace orv::sc {
namespace {

// Turns the virtual choice between the two sets of condition codes into a field, so each record
// can pick its set.
class Counter : public TripCounter {
 public:
  // When false, the condition is read as one of the simple codes and the bound position has no
  // effect.
  bool compare1 = true;

 protected:
  bool TestIsCompare1() const override { return compare1; }
};

// A record holds start, step and bound as 32-bit integers whatever the value type, so floats go in
// as their bit patterns: 0.5f is stored as 0x3f000000.
int32_t FloatBits(float f) { return std::bit_cast<int32_t>(f); }

struct Case {
  const char* name;
  InductionRecord record;
  // The test result on which the loop goes on; the first test giving the other result ends it.
  bool continueSense;
  // Body runs before the exit, or -1 when no count may be given.
  int32_t expected;
  bool compare1 = true;
};

// Sets only the numbers, the code and the bound position; the value type and the flags keep the
// record's defaults.
InductionRecord Int(int32_t start, int32_t step, int32_t bound, int32_t code,
                    BoundPosition pos = BoundPosition::kSecond) {
  InductionRecord r;
  r.start = start;
  r.step = step;
  r.bound = bound;
  r.condition = code;
  r.boundPosition = pos;
  return r;
}

// Reuses Int for the bit patterns and then marks the record as float, leaving the bound as second
// operand.
InductionRecord Float(float start, float step, float bound, int32_t code) {
  InductionRecord r = Int(FloatBits(start), FloatBits(step), FloatBits(bound), code);
  r.valueType = InductionValueType::kFloat;
  return r;
}

// Works on its own copy of the record, so a table row can change a flag or two within one
// expression.
template <class F>
InductionRecord With(InductionRecord r, F f) {
  f(r);
  return r;
}

// Codes: 2 greater, 4 less, 1 not equal, 16 unsigned less.
TEST(TripCountTest, NamedRecords) {
  // The count is the number of tests passed before the one that exits. Start 0, step 1, below 16
  // passes for 0 to 15 and gives 16; tested after the increment, the first value is 1 and the
  // count 15. A masked test adds one round to a count, 16 to 17, but leaves -1 as it is. Tenths up
  // to 2.5 give 26 and not 25, because the rounded float sum after 25 additions is still just
  // below 2.5. Stepping by 2 from 0 never meets 5, so that record has no count.
  const std::vector<Case> cases = {
      {"up to 16, tested at the top", Int(0, 1, 16, 4), true, 16},
      {"down from 10 while above 0", Int(10, -1, 0, 2), true, 10},
      {"bound behind the start", Int(10, 1, 5, 4), true, 0},
      {"float by halves below 2", Float(0.0f, 0.5f, 2.0f, 4), true, 4},
      {"exactly the limit", Int(0, 1, kTripCountLimit, 4), true, kTripCountLimit},
      {"one past the limit", Int(0, 1, kTripCountLimit + 1, 4), true, -1},
      {"still holding far past the limit", Int(0, 1, 1 << 20, 4), true, -1},
      {"not-equal bound jumped over", Int(0, 2, 5, 1), true, -1},
      {"step 0", Int(0, 0, 10, 4), true, -1},
      {"step 0 whose first test exits", Int(20, 0, 10, 4), true, 0},
      {"tested after the increment", With(Int(0, 1, 16, 4), [](auto& r) { r.testAfterIncrement = true; }), true,
       15},
      {"bound as first operand", Int(0, 1, 16, 2, BoundPosition::kFirst), true, 16},
      {"goes on while the test fails", Int(0, 1, 16, 3), false, 16},
      {"inverted only with both bytes", With(Int(0, 1, 16, 3), [](auto& r) { r.invert = r.invertSense = true; }),
       true, 16},
      {"invert alone changes nothing", With(Int(0, 1, 16, 4), [](auto& r) { r.invert = true; }), true, 16},
      {"simple less", Int(0, 1, 16, 4), true, 16, false},
      {"simple code 2 never holds", Int(0, 1, 16, 2), true, 0, false},
      {"simple greater-or-equal, bound position ignored", Int(0, 1, 16, 3, BoundPosition::kFirst), false, 16,
       false},
      {"masked test runs once more", With(Int(0, 1, 16, 4), [](auto& r) { r.maskedTest = true; }), true, 17},
      {"mask decides the test", With(Int(0, 1, 16, 4), [](auto& r) { r.maskedTest = r.maskedTestTrue = true; }),
       true, 0},
      {"masked, no count", With(Int(0, 0, 16, 4), [](auto& r) { r.maskedTest = true; }), true, -1},
      {"unknown value type", With(Int(0, 1, 16, 4), [](auto& r) { r.valueType = InductionValueType(7); }), true, 0},
      {"condition code out of range", Int(0, 1, 16, 40), true, 0},
      // The bound lies behind but the test holds: runs until the value wraps.
      {"greater, stepping away", Int(10, 1, 5, 2), true, -1},
      {"unsigned below a bound with the sign bit", Int(0, 1, static_cast<int32_t>(0xfffffff0u), 16), true, -1},
      {"unsigned below, small", Int(0, 1, 16, 16), true, 16},
      {"float by tenths below 2.5", Float(0.0f, 0.1f, 2.5f, 4), true, 26},
      {"jump that would overflow 32 bits", Int(INT_MAX, -1, INT_MIN, 2), true, -1},
      {"start plus step leaves the range",
       With(Int(INT_MAX, 1, 0, 1), [](auto& r) { r.testAfterIncrement = true; }), true, -1},
      {"float step lost against the start", Float(1e30f, 1.0f, 2e30f, 4), true, -1},
      {"float NaN bound", Float(0.0f, 1.0f, std::bit_cast<float>(0x7fc00000), 4), true, 0},
  };
  for (const Case& c : cases) {
    Counter counter;
    counter.Induction() = c.record;
    counter.compare1 = c.compare1;
    EXPECT_EQ(counter.TripCount(c.continueSense), c.expected) << c.name;
    // Reaching the limit takes that many passing tests plus the one that exits. The bound holds
    // for refused records too, so a loop that would run on for long must be given up early.
    EXPECT_LE(counter.TestsEvaluated(), kTripCountLimit + 1) << c.name;
  }
}

// The exit test as the hardware runs it, written out per code.
bool DirectTest(int32_t code, uint32_t f, uint32_t b, BoundPosition pos) {
  // Codes 2 to 5 and 10 to 13 compare signed values, 14 to 17 the raw unsigned ones. For f = 1 and
  // b = 0xfffffff0, code 4 asks 1 < -16 and fails, while code 16 holds.
  const auto sf = static_cast<int32_t>(f);
  const auto sb = static_cast<int32_t>(b);
  // The position swaps the operands, not the operator: code 2 with the bound 16 first asks 16 > f.
  const bool first = pos == BoundPosition::kFirst;
  switch (code) {
    case 0: case 6: case 8: return f == b;
    case 1: case 7: case 9: return f != b;
    case 2: case 10: return first ? sb > sf : sf > sb;
    case 3: case 11: return first ? sb >= sf : sf >= sb;
    case 4: case 12: return first ? sb < sf : sf < sb;
    case 5: case 13: return first ? sb <= sf : sf <= sb;
    case 14: return first ? b > f : f > b;
    case 15: return first ? b >= f : f >= b;
    case 16: return first ? b < f : f < b;
    case 17: return first ? b <= f : f <= b;
    // An unknown code never holds, so a loop that goes on while the test is true ends with count
    // 0.
    default: return false;
  }
}

// Float comparison decides the special values: with a NaN operand only the not-equal codes hold,
// and -0.0 equals 0.0. Codes above 13 have no float form and never hold.
bool DirectFloatTest(int32_t code, float f, float b, BoundPosition pos) {
  const bool first = pos == BoundPosition::kFirst;
  switch (code) {
    case 0: case 6: case 8: return f == b;
    case 1: case 7: case 9: return f != b;
    case 2: case 10: return first ? b > f : f > b;
    case 3: case 11: return first ? b >= f : f >= b;
    case 4: case 12: return first ? b < f : f < b;
    case 5: case 13: return first ? b <= f : f <= b;
    default: return false;
  }
}

// Runs past the limit by a margin, so a loop ending shortly after the limit still yields a number
// to compare a wrong count with.
constexpr int32_t kSimulationSteps = kTripCountLimit + 100;

// Runs the loop test by test in wrapping 32-bit arithmetic (or float32
// additions); no value when it has not left the loop after the steps.
std::optional<int32_t> Simulate(InductionRecord r, bool sense, bool compare1) {
  if (!compare1) {
    // The simple codes: 0 equal, 1 not equal, 3 greater-or-equal, 4 less,
    // the variable first.
    constexpr int32_t kAsCompare1[] = {0, 1, -1, 3, 4};
    // Simple code 2 and codes outside 0 to 4 become -1, for which the direct tests are false. The
    // record was passed by value, so the caller's stays as it was.
    r.condition = r.condition >= 0 && r.condition < 5 ? kAsCompare1[r.condition] : -1;
    r.boundPosition = BoundPosition::kSecond;
  }
  // One flag alone does not invert the test. The masked-test flags are not modelled here, so
  // records given to this function must leave them unset.
  const bool flip = r.invert && r.invertSense;
  if (r.valueType == InductionValueType::kFloat) {
    const float d = std::bit_cast<float>(r.step);
    float f = std::bit_cast<float>(r.start);
    if (r.testAfterIncrement) f = f + d;
    for (int32_t n = 0; n < kSimulationSteps; ++n) {
      bool l = DirectFloatTest(r.condition, f, std::bit_cast<float>(r.bound), r.boundPosition);
      // The condition l != flip is the test result after inversion, and the loop ends when that
      // differs from sense. At that point n tests have passed, which is the number of body runs.
      if (l != flip ? !sense : sense) return n;
      // Adds step by step instead of computing start + n * step, since each addition rounds and
      // the rounding can move the exit by a round.
      f = f + d;
    }
    return std::nullopt;
  }
  // Unsigned arithmetic makes the wrap past 32 bits well defined; the same additions on signed
  // values would be undefined on overflow.
  uint32_t f = static_cast<uint32_t>(r.start);
  const auto d = static_cast<uint32_t>(r.step);
  if (r.testAfterIncrement) f += d;
  for (int32_t n = 0; n < kSimulationSteps; ++n) {
    bool l = DirectTest(r.condition, f, static_cast<uint32_t>(r.bound), r.boundPosition);
    if (flip) l = !l;
    if (l != sense) return n;
    f += d;
  }
  return std::nullopt;
}

struct Agreement {
  int32_t counted = 0;
  int32_t refused = 0;
};

// The failing ASSERT macros return from this helper only, so callers have to check
// HasFatalFailure() to stop their loops.
void CheckAgainstSimulation(Counter& counter, bool sense, Agreement& agreement) {
  // This refers to the counter's own record, so the simulation sees it as TripCount left it.
  const InductionRecord& r = counter.Induction();
  const int32_t got = counter.TripCount(sense);
  const std::optional<int32_t> want = Simulate(r, sense, counter.compare1);
  ASSERT_LE(counter.TestsEvaluated(), kTripCountLimit + 1);
  SCOPED_TRACE(::testing::Message() << "start " << r.start << " step " << r.step << " bound " << r.bound
                                    << " code " << r.condition << " pos " << int(r.boundPosition) << " after "
                                    << r.testAfterIncrement << " float "
                                    << (r.valueType == InductionValueType::kFloat) << " sense " << sense << " compare1 " << counter.compare1);
  // A refusal passes whatever the simulation found; it is tallied apart so that the callers can
  // require enough real counts.
  if (got == -1) {
    ++agreement.refused;
    return;
  }
  // Has to come before the comparison, which dereferences the optional.
  ASSERT_TRUE(want.has_value()) << "counted " << got << " a loop that does not end in time";
  ASSERT_EQ(got, *want);
  ++agreement.counted;
}

// The list must not be empty: size() - 1 would wrap round to a huge upper index.
int32_t Pick(std::mt19937& rng, const std::vector<int32_t>& values) {
  return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
}

// Any count answered is the count a direct run of the loop gives.
TEST(TripCountTest, AgreesWithDirectSimulationOnIntegerRecords) {
  // A fixed seed repeats the same sequence, so a failing record can be met again.
  std::mt19937 rng(93);
  const std::vector<int32_t> edges = {INT_MIN, INT_MIN + 1, -4097, -17, -1, 0, 1, 2, 5, 16, 4095, 4096,
                                      INT_MAX - 1, INT_MAX, static_cast<int32_t>(0xfffffff0u)};
  const std::vector<int32_t> steps = {INT_MIN, -1000, -7, -3, -1, 0, 1, 2, 3, 7, 1000, INT_MAX};
  Agreement agreement;
  for (int32_t i = 0; i < 40000; ++i) {
    Counter counter;
    InductionRecord& r = counter.Induction();
    // Each shape stresses one field: 0 takes the start from the edge values, 1 the step, 2 the
    // bound, and 3 draws the start from all 32-bit patterns.
    const int32_t shape = i % 4;
    r.start = shape == 0 ? Pick(rng, edges) : std::uniform_int_distribution<int32_t>(-300, 300)(rng);
    r.step = shape == 1 ? Pick(rng, steps) : std::uniform_int_distribution<int32_t>(-9, 9)(rng);
    // Bounds near the start give counts; edges exercise the range checks.
    r.bound = shape == 2 ? Pick(rng, edges)
                         : static_cast<int32_t>(static_cast<int64_t>(r.start) +
                                                std::uniform_int_distribution<int32_t>(-2000, 2000)(rng));
    // The start is replaced after the bound was derived from the old one, so in this shape the two
    // are usually far apart.
    if (shape == 3) r.start = static_cast<int32_t>(std::uniform_int_distribution<uint32_t>()(rng));
    // Every fifth record uses the simple codes. Five shares no factor with the four shapes, so
    // each shape meets both code sets.
    counter.compare1 = i % 5 != 0;
    // For the simple set the range ends at 5, one past its last code, so an unknown code is tried
    // as well.
    r.condition = std::uniform_int_distribution<int32_t>(0, counter.compare1 ? 17 : 5)(rng);
    r.boundPosition = rng() & 1 ? BoundPosition::kFirst : BoundPosition::kSecond;
    r.testAfterIncrement = rng() & 1;
    r.invert = rng() & 1;
    r.invertSense = rng() & 1;
    CheckAgainstSimulation(counter, (rng() & 1) != 0, agreement);
    if (HasFatalFailure()) return;
  }
  // Most records near their bound get a count: the check is not vacuous.
  EXPECT_GT(agreement.counted, 15000);
}

TEST(TripCountTest, AgreesWithDirectSimulationOnFloatRecords) {
  std::mt19937 rng(35);
  const std::vector<float> steps = {0.1f, 0.5f, -0.1f, 0.25f, -1.0f, 1.0f, 3.0f, 1e-8f, 0.0f, -0.0f, 0.3f};
  // At 16777216, which is 2^24, adding 1.0f rounds back to the same value, so the variable stands
  // still although its step is not zero.
  const std::vector<float> edges = {0.0f, -0.0f, 2.5f, 1e30f, -1e30f, 16777216.0f,
                                    std::bit_cast<float>(0x7fc00000), std::bit_cast<float>(0x7f800000)};
  Agreement agreement;
  for (int32_t i = 0; i < 20000; ++i) {
    Counter counter;
    InductionRecord& r = counter.Induction();
    r.valueType = InductionValueType::kFloat;
    // Records take turns: an edge start, an edge bound, or both ordinary. A NaN start also makes
    // its bound NaN, since the bound is then computed from the start.
    const float start = i % 3 == 0 ? edges[rng() % edges.size()]
                                   : std::uniform_real_distribution<float>(-50.0f, 50.0f)(rng);
    const float step = steps[rng() % steps.size()];
    const float bound = i % 3 == 1 ? edges[rng() % edges.size()]
                                   : start + std::uniform_real_distribution<float>(-200.0f, 200.0f)(rng);
    r.start = FloatBits(start);
    r.step = FloatBits(step);
    r.bound = FloatBits(bound);
    // The unsigned codes compare integer bits: the float route covers 0..13.
    r.condition = std::uniform_int_distribution<int32_t>(0, 13)(rng);
    r.boundPosition = rng() & 1 ? BoundPosition::kFirst : BoundPosition::kSecond;
    r.testAfterIncrement = rng() & 1;
    // Both flags get the same value, so an inversion always takes effect here; the integer test
    // covers one flag without the other.
    r.invert = r.invertSense = rng() & 1;
    CheckAgainstSimulation(counter, (rng() & 1) != 0, agreement);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(agreement.counted, 5000);
}

}  // namespace
}  // namespace orv::sc
