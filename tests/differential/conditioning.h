// Another level's rounding, as the IL evaluator's result hook
// (IlEvaluator::alterResult): the differential check re-runs the IL with it
// to tell a fault from a result that is ill-conditioned on the drawn inputs.
//
// The comparison holds each output to the bound of the least exact operation
// class in the program (tests/eval OpClass). That bound is per operation; a
// program's own arithmetic may magnify it past any bound: a sum that cancels
// after a quotient, a large factor after a dot product, a floor, compare or
// texel step that a rounding crosses. Such a result is not defined to within
// the bound on those inputs, whatever compiler made the code.
//
// `RoundingWithinBounds` moves each result the class table bounds by that
// bound: `ulps` units in the last place of the result's magnitude, and, for
// the families with an error of their own near zero (absolute part above the
// smallest normal: exponential, trigonometric, texture, ...), at least the
// absolute part. What two levels round alike is left alone:
// - integer, logic and exact float classes (mov, min, flr, conversions ...);
// - add, sub, mul and mad whose result is exact (no rounding to differ in),
//   so an exact zero stays zero and a compare of exact values keeps;
// - opcodes the class table does not know, and double-precision ones.
// A compound result (dot products, lrp, crs, reflect) moves by its bound in
// units of the magnitude of its terms, not of the result: a level rounds
// each term, so a sum of terms that cancels keeps their error.
// Direction: every result up, every result down, each word its own way from
// the seed (cancelling errors need mixed signs to show), or the results in
// turn up and down, all words of one result alike, starting up or down: a
// quotient whose error a negative divisor or a subtraction turns against
// the next rounding shows on one of these two without a lucky draw.
//
// Test-only and free of GoogleTest (the fuzz build links it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "tests/eval/op_semantics.h"

namespace orv::differential {

using AlterResult = std::function<void(uint32_t opcode, const std::array<std::array<uint32_t, 4>, 4>& sources,
                                       std::array<uint32_t, 4>& result)>;

enum class RoundingDirection : uint8_t { kUp, kDown, kMixed, kAlternateUp, kAlternateDown };

AlterResult RoundingWithinBounds(RoundingDirection direction, uint64_t seed);

// `word` moved by the bound of class `c` in units of `scale` (at least the
// word's own magnitude), toward +infinity when `sign` > 0; NaN, infinities
// and the exact classes unchanged.
uint32_t MovedWithinBound(eval::OpClass c, uint32_t word, double scale, int sign);

}  // namespace orv::differential
