/*
 * Builds a callback that shifts IL results by the error bound of their opcode's class. On every
 * call it looks the opcode up, using RoundingOf the first time, picks a direction, and hands the
 * channels to MovedWithinBound, skipping those whose result was exact. The opcode cache, random
 * state and alternating sign live in one shared block, so the outcome depends on the seed and on
 * the order of the calls.
 */
#include "tests/differential/conditioning.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "analysis/il/il_opcode_names.h"
#include "tests/differential/stage_interface.h"

namespace orv::differential {

namespace {

using eval::OpClass;
using Word = uint32_t;
using Sources = std::array<std::array<Word, 4>, 4>;

double D(Word w) { return static_cast<double>(eval::AsFloat(w)); }

// IEEE operations computed in double from the sources as read: equal to the
// float result when that result needed no rounding.
struct ExactForm {
  std::string_view name;
  double (*value)(const Sources& s, size_t c);
};
// A product of two floats fits a double exactly, so 1.5 * 2.5 = 3.75 matches its float result,
// while 0.1f + 0.2f needs 26 bits and doesn't.
constexpr ExactForm kExactForms[] = {
    {"add", [](const Sources& s, size_t c) { return D(s[0][c]) + D(s[1][c]); }},
    {"sub", [](const Sources& s, size_t c) { return D(s[0][c]) - D(s[1][c]); }},
    {"mul", [](const Sources& s, size_t c) { return D(s[0][c]) * D(s[1][c]); }},
    {"mad", [](const Sources& s, size_t c) { return D(s[0][c]) * D(s[1][c]) + D(s[2][c]); }},
};

// The magnitude of a compound result's terms in channel c.
double DotTerms(const Sources& s, size_t n) {
  // Absolute values keep cancellation from hiding the error: 3*2 + (-2)*3 is 0, but its terms add
  // up to 12.
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += std::fabs(D(s[0][i]) * D(s[1][i]));
  return sum;
}
struct TermScale {
  std::string_view name;
  double (*scale)(const Sources& s, size_t c);
};
constexpr TermScale kTermScales[] = {
    {"dp2", [](const Sources& s, size_t) { return DotTerms(s, 2); }},
    {"dp3", [](const Sources& s, size_t) { return DotTerms(s, 3); }},
    {"dp4", [](const Sources& s, size_t) { return DotTerms(s, 4); }},
    {"dp2add", [](const Sources& s, size_t) { return DotTerms(s, 2) + std::fabs(D(s[2][0])); }},
    {"lrp",
     [](const Sources& s, size_t c) {
       return std::fabs(D(s[0][c]) * D(s[1][c])) + std::fabs((1.0 - D(s[0][c])) * D(s[2][c]));
     }},
    {"crs",
     [](const Sources& s, size_t c) {
       // For c = 0 this picks channels 1 and 2, the two products behind a cross product's x; c = 3
       // wraps to the same pair.
       const size_t a = (c + 1) % 3, b = (c + 2) % 3;
       return std::fabs(D(s[0][a]) * D(s[1][b])) + std::fabs(D(s[0][b]) * D(s[1][a]));
     }},
    {"reflect",
     [](const Sources& s, size_t c) { return std::fabs(D(s[0][c])) + 2.0 * DotTerms(s, 4) * std::fabs(D(s[1][c])); }},
};

// What the hook does with one opcode's results.
struct OpcodeRounding {
  // Empty means the hook leaves the opcode's results alone.
  std::optional<OpClass> cls;
  const ExactForm* exact = nullptr;
  const TermScale* terms = nullptr;
};

OpcodeRounding RoundingOf(uint32_t opcode) {
  OpcodeRounding r;
  const auto& names = il::IlOpcodeNames();
  if (opcode >= names.size()) return r;
  const std::string_view name = names[opcode].name;
  r.cls = IlOpcodeClass(std::string(name));
  for (const ExactForm& f : kExactForms)
    if (f.name == name) r.exact = &f;
  for (const TermScale& t : kTermScales)
    if (t.name == name) r.terms = &t;
  return r;
}

// splitmix64, as the check's inputs use.
uint64_t Mix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

uint32_t MovedWithinBound(OpClass c, uint32_t word, double scale, int sign) {
  if (c == OpClass::Integer || c == OpClass::FloatExact) return word;
  const float f = eval::AsFloat(word);
  if (!std::isfinite(f)) return word;
  const eval::Bound b = eval::BoundOf(c);
  // One unit in the last place of the magnitude (denormals have the
  // smallest normal's).
  const double magnitude = std::max({scale, std::fabs(static_cast<double>(f)), static_cast<double>(FLT_MIN)});
  int exponent = 0;
  std::frexp(magnitude, &exponent);
  // frexp returns a fraction in [0.5, 1), so a 24-bit float's last place is 2^(exponent - 24): 1.0
  // has exponent 1 and a unit of 2^-23. With a scale of 12 the exponent is 4, so even a zero word
  // moves by at least ulps * 2^-20.
  double step = b.ulps * std::ldexp(1.0, exponent - 24);
  if (b.absolute > FLT_MIN) step = std::max(step, static_cast<double>(b.absolute));
  return eval::Bits(static_cast<float>(static_cast<double>(f) + (sign > 0 ? step : -step)));
}

AlterResult RoundingWithinBounds(RoundingDirection direction, uint64_t seed) {
  struct State {
    std::map<uint32_t, OpcodeRounding> opcodes;
    uint64_t random;
    int alternate;  // the next result's sign when the results take turns
  };
  // Copying a std::function copies its target, so the state is held by pointer: lanes given copies
  // of the callback draw from one sequence.
  auto state = std::make_shared<State>(State{{}, seed, direction == RoundingDirection::kAlternateDown ? -1 : 1});
  return [direction, state](uint32_t opcode, const Sources& s, std::array<Word, 4>& result) {
    auto known = state->opcodes.find(opcode);
    if (known == state->opcodes.end()) known = state->opcodes.emplace(opcode, RoundingOf(opcode)).first;
    const OpcodeRounding& r = known->second;
    if (!r.cls) return;
    const bool turns = direction == RoundingDirection::kAlternateUp || direction == RoundingDirection::kAlternateDown;
    const int turn = state->alternate;
    // The sign flips once per result of a bounded class, so a mov between two multiplications
    // doesn't use up a turn. `turn` keeps the value from before the flip for all four channels.
    if (turns && *r.cls != OpClass::Integer && *r.cls != OpClass::FloatExact) state->alternate = -turn;
    for (size_t c = 0; c < 4; ++c) {
      // A NaN never compares equal, so it goes on to MovedWithinBound, which returns it unchanged.
      if (r.exact && r.exact->value(s, c) == static_cast<double>(eval::AsFloat(result[c]))) continue;
      const int sign = direction == RoundingDirection::kUp     ? 1
                       : direction == RoundingDirection::kDown ? -1
                       : turns                                 ? turn
                                                               : (Mix(state->random) & 1u ? 1 : -1);
      // A scale of 0 leaves the word's own magnitude, or the smallest normal, to set the step.
      result[c] = MovedWithinBound(*r.cls, result[c], r.terms ? r.terms->scale(s, c) : 0.0, sign);
    }
  };
}

}  // namespace orv::differential
