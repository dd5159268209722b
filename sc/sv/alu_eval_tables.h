// Per-opcode rows of the constant evaluator: what routine evaluates a vector
// opcode, which output step its result takes and which float modes it
// forces. Each operation family keeps its rows in its own constexpr table.
#pragma once

#include <array>
#include <cstdint>

#include "sc/sv/alu_evaluator.h"

namespace orv::sc {

// The output step of a vector result.
enum class SCEvalOut : uint8_t {
  Integer,  // finished unless an output modifier or clamp is set (then as F32)
  F32,
  F64,      // both words, f64 modifier and clamp
  F16,      // the f16 clamp only
};

// Mode overrides applied before the operation.
enum class SCEvalModes : uint8_t {
  Own,
  TransF32,   // nearest, all denormals flushed
  NearestOnly,
  FlushAll,   // keep the rounding, flush all denormals
};

using SCEvalFn = bool (*)(SCAluEvaluator& ev);

struct SCVecOpRow {
  SCOpcode op;
  SCEvalFn fn;
  SCEvalOut out;
  SCEvalModes modes;
};

struct SCVecOpSlot {
  SCEvalFn fn = nullptr;
  SCEvalOut out = SCEvalOut::Integer;
  SCEvalModes modes = SCEvalModes::Own;
};

using SCVecOpTable = std::array<SCVecOpSlot, kSCOpcodeCount>;

template <std::size_t N>
constexpr SCVecOpTable MakeVecOpTable(const SCVecOpRow (&rows)[N]) {
  SCVecOpTable t{};
  for (const SCVecOpRow& r : rows) t[OpNum(r.op)] = SCVecOpSlot{r.fn, r.out, r.modes};
  return t;
}

struct SCScalarOpRow {
  SCOpcode op;
  SCEvalFn fn;
};

using SCScalarOpTable = std::array<SCEvalFn, kSCOpcodeCount>;

template <std::size_t N>
constexpr SCScalarOpTable MakeScalarOpTable(const SCScalarOpRow (&rows)[N]) {
  SCScalarOpTable t{};
  for (const SCScalarOpRow& r : rows) t[OpNum(r.op)] = r.fn;
  return t;
}

// The family tables (null slot: not in the family).
const SCVecOpTable& IntegerVecOps();
const SCVecOpTable& FloatVecOps();
const SCVecOpTable& ApproxVecOps();
const SCScalarOpTable& ScalarBinaryOps();
const SCScalarOpTable& ScalarUnaryOps();

// Bit helpers shared by the families.
inline constexpr uint32_t kF32SignBit = 0x80000000u;
inline constexpr uint64_t kF64SignBit = 0x8000000000000000ull;
inline constexpr uint32_t kF32DefaultNan = 0xFFC00000u;
inline constexpr uint64_t kF64DefaultNan = 0xFFF8000000000000ull;
inline constexpr uint32_t kF32Largest = 0x7F7FFFFFu;
inline constexpr uint64_t kF64Largest = 0x7FEFFFFFFFFFFFFFull;
inline constexpr uint32_t kF32One = 0x3F800000u;
inline constexpr uint64_t kF64One = 0x3FF0000000000000ull;
inline constexpr uint32_t kF32Inf = 0x7F800000u;
inline constexpr uint64_t kF64Inf = 0x7FF0000000000000ull;

constexpr uint32_t ExpF32(uint32_t x) { return (x >> 23) & 0xFF; }
constexpr uint32_t FracF32(uint32_t x) { return x & 0x7FFFFF; }
constexpr bool IsNanF32(uint32_t x) { return ExpF32(x) == 0xFF && FracF32(x) != 0; }
constexpr bool IsInfF32(uint32_t x) { return (x & 0x7FFFFFFF) == kF32Inf; }
constexpr bool IsZeroF32(uint32_t x) { return (x & 0x7FFFFFFF) == 0; }
constexpr bool IsSnanF32(uint32_t x) { return IsNanF32(x) && !(x & 0x400000); }
constexpr uint32_t ExpF64(uint64_t x) { return static_cast<uint32_t>(x >> 52) & 0x7FF; }
constexpr uint64_t FracF64(uint64_t x) { return x & 0xFFFFFFFFFFFFFull; }
constexpr bool IsNanF64(uint64_t x) { return ExpF64(x) == 0x7FF && FracF64(x) != 0; }
constexpr bool IsInfF64(uint64_t x) { return (x & ~kF64SignBit) == kF64Inf; }
constexpr bool IsZeroF64(uint64_t x) { return (x & ~kF64SignBit) == 0; }
constexpr bool IsSnanF64(uint64_t x) { return IsNanF64(x) && !(x & (1ull << 51)); }

// Shifts that answer for every count instead of being undefined.
constexpr uint32_t Shl32(uint32_t x, uint32_t n) { return n >= 32 ? 0 : x << n; }
constexpr uint32_t Shr32(uint32_t x, uint32_t n) { return n >= 32 ? 0 : x >> n; }
constexpr uint64_t Shl64(uint64_t x, uint32_t n) { return n >= 64 ? 0 : x << n; }
constexpr uint64_t Shr64(uint64_t x, uint32_t n) { return n >= 64 ? 0 : x >> n; }
constexpr uint32_t Sar32(uint32_t x, uint32_t n) {
  const uint32_t fill = (x & 0x80000000u) ? ~0u : 0u;
  return n >= 32 ? fill : (x >> n) | (n ? Shl32(fill, 32 - n) : 0);
}
constexpr uint64_t Sar64(uint64_t x, uint32_t n) {
  const uint64_t fill = (x >> 63) ? ~0ull : 0ull;
  return n >= 64 ? fill : (x >> n) | (n ? Shl64(fill, 64 - n) : 0);
}

// Source words and result writers the operation routines share.
inline uint32_t S0(const SCAluEvaluator& ev) { return ev.input.src[0][0]; }
inline uint32_t S1(const SCAluEvaluator& ev) { return ev.input.src[1][0]; }
inline uint32_t S2(const SCAluEvaluator& ev) { return ev.input.src[2][0]; }
inline bool Set32(SCAluEvaluator& ev, uint32_t v) {
  ev.result.low = v;
  return true;
}
inline bool Set64(SCAluEvaluator& ev, uint64_t v) {
  ev.result.low = static_cast<uint32_t>(v);
  ev.result.high = static_cast<uint32_t>(v >> 32);
  return true;
}

}  // namespace orv::sc
