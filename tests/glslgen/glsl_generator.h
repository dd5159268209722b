// Random GLSL programs for differential and crash testing: valid, terminating
// vertex and fragment shaders of versions 1.10-3.30, made from a byte stream
// (a fuzzer input maps to one program, and a mutated byte changes one choice)
// or from a seed.
//
// Every program is meant to be accepted by a conforming front end and to
// have one defined result on any correct compiler. The rules that keep it so:
// - Loops count a counter the body never writes, up to a constant bound; the
//   product of the bounds of nested loops stays under `maxLoopWork`. `while`
//   and `do` loops step their counter first, so a `continue` cannot skip it.
// - Integer division and `%` divide by a value kept non-zero (`(b & 7) + 1`,
//   or `b == 0 ? 1 : b` before 1.30); `%` takes non-negative operands; shift
//   counts are masked to 0-31.
// - Array indexes computed at run time are masked or clamped into range.
// - Float division and `mod` divide by `abs(b) + 0.25`; float to integer
//   conversions clamp their argument first.
// - Built-ins with a restricted domain get arguments inside it: the argument
//   of `log`, `log2`, `inversesqrt` and the base of `pow` are `abs(x) +
//   0.125`, `sqrt` takes `abs(x)`, `asin`/`acos` clamp to [-0.875, 0.875]
//   (off the edges, where their slope grows without bound), `atanh` to
//   (-1, 1), `acosh` takes `abs(x) + 1`, the exponent of `pow` and the argument
//   of `exp`, `exp2`, `sinh`, `cosh` are clamped to [-8, 8], `sin` and `cos`
//   to [-16, 16] (a larger angle loses its fraction of a turn), `tan` to
//   [-1.25, 1.25] (off its poles), `normalize` takes `abs(x) + 0.125`,
//   `atan(y, x)` has `x = abs(x) + 0.125`, the bounds of `clamp` and the
//   edges of `smoothstep` are ordered constants.
// - Noisy results stay away from what magnifies their error. The
//   trigonometric and inverse trigonometric functions, `log`, `log2`, the
//   hyperbolic ones and `refract` are held only to an absolute error, so a
//   tiny result of theirs has a large relative one. Such a value (and a
//   variable, array or function that may hold one) reaches only negation,
//   `abs`, `min`, `max`, `clamp`, a choice (`?:`, a boolean `mix`), a
//   constructor, a sum with a clean operand and the outputs (one noisy term
//   per output); never a product, quotient, other function, compare,
//   conversion, sample coordinate or user function argument. A variable read
//   where noise may not go, or carried by a loop around the assignment,
//   takes clean values only.
// - An output folds in a few of main's locals as a sum of magnitudes
//   (`abs(value) + abs(local)`): where signed terms cancel, the rounding of a
//   quotient, a root or a geometric function in one of them grows past the
//   check's bound.
// - A float variable fed back into itself in a loop is clamped to [-4096,
//   4096] after each assignment (m = m * m overflows, and the levels turn
//   infinities into NaNs differently).
// - A cube-map direction has components of magnitude at least 0.125 (a zero
//   direction, or one that flushes to zero, has no face), one of them larger
//   than the others by at least 0.5 (a tie has no one face).
// - Sample coordinates and levels are snapped to a grid of 1/64, and a
//   projective sample divides by 0.5, 1, 2 or 4: the texture's slope
//   magnifies any rounding of a coordinate.
// - gl_FragCoord is read scaled by 1/64 (exact), into the range of the other
//   inputs: a rounding of a value in the hundreds, through `fract`, `mod` or
//   a product, grows past any bound.
// - `floatBitsToInt` and `floatBitsToUint` take the bits of a magnitude: two
//   correct compilers may give a zero result either sign.
// - Left out because two correct compilers may answer differently: `round`
//   (halfway cases), `isnan`/`isinf`, `intBitsToFloat`, `inverse` (singular
//   matrices), and implicit-derivative samples and derivatives outside
//   uniform control flow (only at the top level of `main`).
// - What is left ill-conditioned (a sum that cancels after a quotient, a
//   large factor after a dot product, a compare, `floor` or texel step a
//   rounding crosses) the differential check recognises on the inputs where
//   it shows, and draws them again (tests/differential/differential.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::glslgen {

enum class Stage { kVertex, kFragment };

struct GeneratorOptions {
  int maxStatements = 24;   // statements in the whole program, functions included
  int maxExprDepth = 4;     // nesting of operators and calls in one expression
  int maxFunctions = 2;     // user functions besides main
  int maxLoopWork = 64;     // product of the iteration counts of nested loops
  bool vertex = true;       // may make vertex shaders
  bool fragment = true;     // may make fragment shaders
  bool derivatives = false; // dFdx/dFdy/fwidth at the top level of fragment main
  bool constVectors = false;  // `const` vectors and matrices made by constructors
  int minVersion = 110;
  int maxVersion = 330;
};

struct GeneratedProgram {
  std::string source;
  Stage stage = Stage::kFragment;
  int version = 110;
};

// The program a byte stream makes; once the bytes run out, the choices come
// from a generator seeded by the bytes, so every input gives a whole program.
GeneratedProgram GenerateFromBytes(const std::uint8_t* data, std::size_t size, const GeneratorOptions& options = {});
// The program a seed makes.
GeneratedProgram GenerateFromSeed(std::uint64_t seed, const GeneratorOptions& options = {});

// A fuzz input: the first byte picks the chip (32, 36 or 40 in turn), the
// rest makes the program (16 statements at most); `seed` (a hash of the input) seeds the inputs of a
// differential run. An input that starts with "#version" is a program
// itself (a reduced finding, fuzz/glsl_differential/findings/): a vertex shader when it
// writes gl_Position, run on every chip (chipId 0).
struct FuzzCase {
  GeneratedProgram program;
  int chipId = 32;  // 0: every chip of kFuzzChips
  std::uint64_t seed = 0;
};
FuzzCase FuzzCaseFromInput(const std::uint8_t* data, std::size_t size);
inline constexpr int kFuzzChips[] = {32, 36, 40, 41, 48};

}  // namespace orv::glslgen
