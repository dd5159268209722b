// Another level's rounding as the IL evaluator's result hook: how far each
// class moves a result, what it leaves alone, and the compound results that
// move in units of their terms.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "analysis/il/il_opcode_names.h"
#include "tests/differential/conditioning.h"

namespace orv::differential {
namespace {

using eval::OpClass;

float Moved(OpClass c, float x, double scale, int sign) {
  return eval::AsFloat(MovedWithinBound(c, eval::Bits(x), scale, sign));
}

TEST(Conditioning, EachClassMovesByItsBound) {
  const float ulp1 = std::ldexp(1.0f, -23);  // one unit in the last place of 1.0
  struct Case {
    OpClass cls;
    float x;
    double scale;
    int sign;
    float expected;
  };
  const Case cases[] = {
      {OpClass::Integer, 1.5f, 0, 1, 1.5f},
      {OpClass::FloatExact, 1.5f, 0, 1, 1.5f},
      {OpClass::IeeeArith, 1.0f, 0, 1, 1.0f + ulp1},
      {OpClass::IeeeArith, 1.0f, 0, -1, 1.0f - ulp1},
      {OpClass::IeeeArith, -1.0f, 0, 1, -1.0f + ulp1},
      {OpClass::Division, 1.0f, 0, 1, 1.0f + 3 * ulp1},
      {OpClass::Reciprocal, 1.0f, 0, -1, 1.0f - 4 * ulp1},
      // Near zero a family with an error of its own moves by its absolute part.
      {OpClass::Exponential, 0.001f, 0, 1, static_cast<float>(0.001f + static_cast<double>(1e-6f))},
      {OpClass::Trigonometric, 0.0f, 0, -1, -4e-6f},
      // A compound result moves in units of its terms (100: 2^-17).
      {OpClass::CompoundArith, 0.5f, 100.0, 1, 0.5f + 4 * std::ldexp(1.0f, -17)},
      {OpClass::CompoundArith, 0.5f, 0.0, 1, 0.5f + 4 * std::ldexp(1.0f, -24)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Moved(c.cls, c.x, c.scale, c.sign), c.expected)
        << eval::ClassName(c.cls) << " " << c.x << " sign " << c.sign;
  // NaN and infinities stay.
  EXPECT_EQ(MovedWithinBound(OpClass::Exponential, 0x7FC00000u, 0, 1), 0x7FC00000u);
  EXPECT_EQ(MovedWithinBound(OpClass::Division, 0x7F800000u, 0, -1), 0x7F800000u);
}

uint32_t Opcode(const char* name) {
  const auto& names = il::IlOpcodeNames();
  for (uint32_t op = 0; op < names.size(); ++op)
    if (std::strcmp(names[op].name, name) == 0) return op;
  ADD_FAILURE() << "no opcode " << name;
  return 0;
}

using Value = std::array<uint32_t, 4>;
Value Words(float a, float b, float c, float d) { return {eval::Bits(a), eval::Bits(b), eval::Bits(c), eval::Bits(d)}; }

TEST(Conditioning, ExactResultsStayAndRoundedOnesMove) {
  const AlterResult up = RoundingWithinBounds(RoundingDirection::kUp, 1);
  const float tiny = std::ldexp(1.0f, -30);
  // add: 1 + 2 is exact and stays; 1 + 2^-30 rounded to 1 and moves up.
  std::array<Value, 4> s{Words(1, 1, 0, 0), Words(2, tiny, 0, 0), {}, {}};
  Value r = Words(3, 1, 0, 0);
  up(Opcode("add"), s, r);
  EXPECT_EQ(r, Words(3, 1.0f + std::ldexp(1.0f, -23), 0, 0));
  // mov has nothing to round.
  Value m = Words(0.1f, 0.2f, 0.3f, 0.4f);
  const Value before = m;
  up(Opcode("mov"), s, m);
  EXPECT_EQ(m, before);
  // dp4 whose terms cancel to zero: moved by its bound in units of the terms
  // (2 x 10^4: 2^-9 each), down in every channel.
  const AlterResult down = RoundingWithinBounds(RoundingDirection::kDown, 1);
  std::array<Value, 4> d{Words(1e4f, 1e4f, 0, 0), Words(1, -1, 0, 0), {}, {}};
  Value dot = Words(0, 0, 0, 0);
  down(Opcode("dp4"), d, dot);
  const float step = 4 * std::ldexp(1.0f, -9);
  EXPECT_EQ(dot, Words(-step, -step, -step, -step));
}

TEST(Conditioning, MixedSignsFollowTheSeed) {
  std::array<Value, 4> s{Words(1, 1, 1, 1), Words(3, 3, 3, 3), {}, {}};
  const auto run = [&](uint64_t seed) {
    const AlterResult mixed = RoundingWithinBounds(RoundingDirection::kMixed, seed);
    std::string signs;
    for (int i = 0; i < 8; ++i) {
      Value r = Words(1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3);
      mixed(Opcode("div"), s, r);
      for (uint32_t w : r) signs += eval::AsFloat(w) > 1.0f / 3 ? '+' : '-';
    }
    return signs;
  };
  const std::string a = run(5);
  EXPECT_EQ(a, run(5));
  EXPECT_NE(a.find('+'), std::string::npos) << a;
  EXPECT_NE(a.find('-'), std::string::npos) << a;
}

// The results take turns: every word of one result moves alike, the next
// result the other way, from up or from down; a result with nothing to round
// takes no turn.
TEST(Conditioning, AlternatingPassesTurnPerResult) {
  std::array<Value, 4> s{Words(1, 1, 1, 1), Words(3, 3, 3, 3), {}, {}};
  for (const RoundingDirection direction : {RoundingDirection::kAlternateUp, RoundingDirection::kAlternateDown}) {
    const AlterResult turns = RoundingWithinBounds(direction, 1);
    std::string signs;
    for (int i = 0; i < 3; ++i) {
      Value r = Words(1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 3);
      turns(Opcode("div"), s, r);
      for (uint32_t w : r) signs += eval::AsFloat(w) > 1.0f / 3 ? '+' : '-';
      Value m = Words(0.1f, 0.2f, 0.3f, 0.4f);
      turns(Opcode("mov"), s, m);
      signs += ' ';
    }
    EXPECT_EQ(signs, direction == RoundingDirection::kAlternateUp ? "++++ ---- ++++ " : "---- ++++ ---- ");
  }
}

}  // namespace
}  // namespace orv::differential
