// The meaning of the Kivo ALU opcodes by their normalised numbers (as the
// disassembler decodes and names them): one constexpr row per opcode with its
// kind, flags and semantic function over raw words. Opcodes without a row
// are not modelled: the executor stops on them.
#pragma once

#include <cstdint>

namespace orv::vliwexec {

enum class AluKind : std::uint8_t {
  Unsupported,
  Component,  // one result per slot from its own sources
  Reduction,  // DOT4, DOT4_e, MAX4, CUBE: the four vector slots together
  Predicate,  // sets the predicate and, when asked, the execute mask
  Kill,       // kills the lanes whose condition holds
  Mova,       // loads the address register
  Nop,
  Interpolation,  // INTERP_XY / INTERP_ZW: a slot pair's barycentrics and a parameter's plane
};

enum AluFlag : std::uint8_t {
  kFloatIn = 1,   // source negate and absolute apply
  kFloatOut = 2,  // output modifier and clamp apply
};

// Machine facts the semantics depend on.
struct AluContext {
  bool trigInTurns = false;  // SIN/COS take turns (x 2 pi) rather than radians
};

struct AluValue {
  std::uint32_t value = 0;
  bool cond = false;  // the predicate or kill condition
};

using AluFn = AluValue (*)(const std::uint32_t* src, const AluContext& ctx);
// src[slot][operand] of the four vector slots; out[slot].
using ReduceFn = void (*)(const std::uint32_t (*src)[3], std::uint32_t* out);

struct AluOpRow {
  AluKind kind = AluKind::Unsupported;
  std::uint8_t flags = 0;
  std::uint8_t implicitOmod = 0;  // the *2, *4, /2 forms of the three-source opcodes
  AluFn fn = nullptr;
  ReduceFn reduce = nullptr;
};

const AluOpRow& Op2Row(unsigned op);
const AluOpRow& Op3Row(unsigned op);

// The address-register value of a MOVA-family result (clamped to -256..255).
std::int32_t MovaValue(unsigned op2, std::uint32_t src);

// Output modifier (1 *2, 2 *4, 3 /2) and clamp to [0, 1] of a float result.
std::uint32_t ApplyOutputModifier(std::uint32_t v, unsigned omod, bool clamp);

}  // namespace orv::vliwexec
