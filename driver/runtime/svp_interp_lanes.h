// The handler template shared by the arithmetic and special-function
// handlers: decode once, compute each destination component in mode 1 for
// the four lanes, write the constants of modes 2 and 3, then write x to w.
#pragma once

#include <cmath>
#include <cstdint>

#include "driver/runtime/svp_interp.h"

namespace orv::svp::detail {

inline constexpr uint32_t kOneBits = 0x3F800000;
inline constexpr uint32_t kNanBits = 0x7FC00000;
// Zero-operation values by the low two control bits: fltmax, zero, infinity, inf_else_max.
inline constexpr float kZeroOpValue[4] = {3.4028234663852886e38f, 0.0f, INFINITY, INFINITY};

using Lanes = uint32_t[kSvpLanes];

inline bool ConstantBufferMode(const SvpInterpState& s) { return s.layout->flags & kSvpFlagConstantBuffer; }
inline float ZeroOpValue(const SvpDecodedInst& f) { return kZeroOpValue[SvpControl(f) & 3]; }
inline uint32_t StoreFloat(double v) { return SvpBits(float(v)); }
inline double AsDouble(uint32_t bits) { return SvpFloat(bits); }
inline bool IsZero(uint32_t bits) { return (bits & 0x7FFFFFFFu) == 0; }

// Reads component k of the first n sources.
inline void ReadSources(const SvpInterpState& s, const SvpDecodedInst& f, uint32_t k, uint32_t n, Lanes src[3]) {
  for (uint32_t i = 0; i < n; ++i) svpReadSource(s, f, f.src[i], k, src[i]);
}

// compute(form, k, out) fills component k's lanes; answers kSvpNext, or
// kSvpEnd when the instruction did not decode.
template <class Compute>
uint32_t RunDecoded(SvpInterpState& s, const SvpDecodedInst& f, Compute&& compute) {
  Lanes result[4];
  bool has[4] = {};
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t mode = SvpComponentMode(f, k);
    if (mode == kSvpModeSkip) continue;
    has[k] = true;
    if (mode == kSvpModeCompute) {
      has[k] = compute(f, k, result[k]);
    } else {
      for (uint32_t L = 0; L < kSvpLanes; ++L) result[k][L] = mode == kSvpModeZero ? 0 : kOneBits;
    }
  }
  for (uint32_t k = 0; k < 4; ++k)
    if (has[k]) svpWriteResult(result[k], k, s, f);
  return kSvpNext;
}

template <class Compute>
uint32_t RunComponents(SvpInterpState& s, const uint32_t* tokens, Compute&& compute) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, tokens, &f)) return kSvpEnd;
  return RunDecoded(s, f, compute);
}

// Per-lane function of component k of the first N sources, on the bits.
template <uint32_t N, class Fn>
uint32_t BitLanes(SvpInterpState& s, const uint32_t* tokens, Fn&& fn) {
  return RunComponents(s, tokens, [&](const SvpDecodedInst& f, uint32_t k, Lanes out) {
    Lanes src[3] = {};
    ReadSources(s, f, k, N, src);
    for (uint32_t L = 0; L < kSvpLanes; ++L) out[L] = fn(f, src[0][L], src[1][L], src[2][L]);
    return true;
  });
}

// The same on values widened to double, the result rounded to single.
template <uint32_t N, class Fn>
uint32_t FloatLanes(SvpInterpState& s, const uint32_t* tokens, Fn&& fn) {
  return BitLanes<N>(s, tokens, [&](const SvpDecodedInst& f, uint32_t a, uint32_t b, uint32_t c) {
    return StoreFloat(fn(f, AsDouble(a), AsDouble(b), AsDouble(c)));
  });
}

// A row of a per-opcode table (opcode from its IL name at compile time) and
// its lookup; an opcode without a row takes the first row.
template <class Fn>
struct OpRow {
  uint32_t opcode;
  Fn fn;
  consteval OpRow(const char* name, Fn f) : opcode(il::IlOpcodeByName(name)), fn(f) {}
};
template <class Fn, size_t N>
constexpr Fn FindOp(const OpRow<Fn> (&rows)[N], uint32_t opcode) {
  for (const OpRow<Fn>& row : rows)
    if (row.opcode == opcode) return row.fn;
  return rows[0].fn;
}


}  // namespace orv::svp::detail
