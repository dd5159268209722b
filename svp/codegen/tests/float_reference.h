// A per-lane reference of the float family as generated code computes it:
// selector, source modifiers (invert, bias, x2, sign, abs, negate, clamp),
// the operation, then write mode, shift, clamp and the denormal flush,
// component by component in the order x, y, z, w. It runs on a copy of a
// worker's register file; the caller sets the MXCSR the generated code
// runs under, so the host's SSE arithmetic rounds and flushes the same way.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "driver/runtime/svp_interp.h"

namespace orv::svp::floatref {

inline float F(uint32_t b) { return std::bit_cast<float>(b); }
inline uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }
// Opaque to the optimiser, so the arithmetic runs at run time under the
// test's MXCSR.
inline float Keep(float f) {
  asm volatile("" : "+x"(f));
  return f;
}

// SSE semantics: the second operand where either is NaN.
inline float MinPs(float a, float b) { return Keep(a) < Keep(b) ? a : b; }
inline float MaxPs(float a, float b) { return Keep(a) > Keep(b) ? a : b; }
inline int32_t Cvtt(float f) { return _mm_cvtsi128_si32(_mm_cvttps_epi32(_mm_set1_ps(Keep(f)))); }

struct Machine {
  std::vector<uint8_t> file;
  const SvpRegisterLayout* layout;
  bool daz;
  bool nanExact;  // pipeline flag 0x10

  uint32_t Lane(uint32_t word, uint32_t lane) const {
    const uint64_t at = svpRegisterAddress(*layout, word);
    const bool shared = SvpIsSharedType(SvpWordType(word));
    uint32_t v;
    std::memcpy(&v, file.data() + at + (shared ? 0 : 4 * lane), 4);
    return v;
  }
  void SetLane(uint32_t word, uint32_t lane, uint32_t v) {
    std::memcpy(file.data() + svpRegisterAddress(*layout, word) + 4 * lane, &v, 4);
  }
};

inline uint32_t Compare(const Machine& m, float a, float b, uint32_t relation) {
  a = Keep(a), b = Keep(b);
  bool r = false;
  switch (relation) {
    case 0: r = !(a == b); break;
    case 1: r = a == b; break;
    // ge and gt are false on NaN, as the interpreter's relations.
    case 2: r = a >= b; break;
    case 3: r = a > b; break;
    case 4: r = a <= b; break;
    case 5: r = a < b; break;
    default: r = false;
  }
  return r ? 0xFFFFFFFFu : 0u;
}

inline float Source(const Machine& m, const SvpSourceRecord& s, uint32_t comp, uint32_t lane) {
  const uint32_t sel = SvpSelectOf(s, comp);
  float x = sel == 4 ? 0.0f : sel == 5 ? 1.0f : F(m.Lane(SvpWithComponent(s.reg & 0x7FFFFF, sel), lane));
  const uint32_t mods = s.modifiers;
  const bool known = sel >= 4;
  const bool negate = (mods >> (5 + 4 * comp)) & 1;
  bool constant = known;
  if (mods & kSvpModInvert) x = Keep(-x) + 1.0f, constant = constant && x == 1.0f;
  if (mods & kSvpModBias) x = Keep(x) + -0.5f, constant = false;
  if ((mods & kSvpModTimesTwo) && !constant) x = Keep(x) + x;
  if ((mods & kSvpModSign) && !constant) x = F((Compare(m, x, 0.0f, 5) & B(-1.0f)) | B(1.0f));
  if (mods & kSvpModAbs) x = F(B(x) & 0x7FFFFFFF);
  if (negate) x = F(B(x) ^ 0x80000000u);
  if (mods & kSvpModClamp) x = MaxPs(MinPs(x, 1.0f), 0.0f);
  return x;
}

inline bool SameRecord(const SvpSourceRecord& a, const SvpSourceRecord& b) {
  return a.reg == b.reg && a.modifiers == b.modifiers && a.relative == b.relative &&
         a.relativeRegister == b.relativeRegister;
}

inline float Truncate(float x) { return F(B(float(Cvtt(x))) | (B(x) & 0x80000000u)); }

// One computed lane of component k; `old` is the destination's old value.
inline uint32_t Compute(const Machine& m, const SvpDecodedInst& inst, uint32_t k, uint32_t lane) {
  const uint32_t opcode = SvpOpcode(inst);
  auto is = [&](const char* n) { return opcode == il::IlOpcodeByName(n); };
  auto src = [&](uint32_t i) { return Source(m, inst.src[i], k, lane); };
  if (is("abs")) return B(src(0)) & 0x7FFFFFFF;
  if (is("add")) return B(Keep(src(0)) + src(1));
  if (is("sub")) return B(Keep(src(0)) - src(1));
  if (is("mul")) return B(Keep(src(0)) * src(1));
  if (is("mad")) return B(Keep(Keep(src(0)) * src(1)) + src(2));
  if (is("lrp")) {
    const float d = Keep(src(1)) - src(2);
    return B(Keep(Keep(d) * src(0)) + src(2));
  }
  if (is("min") || is("max")) {
    const float a = src(0), b = src(1);
    const float r = is("max") ? MaxPs(a, b) : MinPs(a, b);
    if (!m.nanExact) return B(r);
    const bool an = a != a, bn = b != b;
    if (an && bn) return B(a) | B(b);
    return an ? B(b) : bn ? B(a) : B(r);
  }
  if (is("clamp")) return B(MinPs(src(2), MaxPs(src(1), src(0))));
  if (is("cmp") || is("cmov")) {
    constexpr float kValues[8] = {0.0f, 0.5f, 1.0f, -0.5f, -1.0f, 0.0f, 0.0f, 0.0f};
    const bool cmov = is("cmov");
    const uint32_t relation = cmov ? 1 : inst.control & 7;
    const float value = cmov ? 0.0f : kValues[(inst.control >> 6) & 7];
    const uint32_t mask = Compare(m, src(0), value, relation);
    const uint32_t a = cmov ? m.Lane(SvpWithComponent(inst.destination & 0x7FFFFF, k), lane) : B(src(1));
    const uint32_t b = cmov ? B(src(1)) : B(src(2));
    return (mask & a) | (~mask & b);
  }
  if (is("cmov_logical")) return Compare(m, src(0), 0.0f, 0) ? B(src(1)) : B(src(2));
  if (is("set")) return Compare(m, src(0), src(1), inst.control & 0x3FFF) & B(1.0f);
  if (is("sgn")) {
    const float a = src(0);
    return Compare(m, a, 0.0f, 0) & ((B(a) & 0x80000000u) | B(1.0f));
  }
  if (is("eq")) return Compare(m, src(0), src(1), 1);
  if (is("ge")) return Compare(m, src(0), src(1), 2);
  if (is("lt")) return Compare(m, src(0), src(1), 5);
  if (is("ne")) return Compare(m, src(0), src(1), 0);
  if (is("mod")) {
    const float a = src(0), b = src(1);
    float t = Truncate(Keep(a) / b);
    t = Keep(t) * b;
    if (!Compare(m, b, 0.0f, 0)) t = F(0);
    return B(Keep(a) - t);
  }
  if (is("frc")) {
    const float x = MaxPs(MinPs(src(0), 16777216.0f), -16777216.0f);
    const float t = float(Cvtt(x));
    const float floor = Keep(t) - (Keep(x) < t ? 1.0f : 0.0f);
    return B(Keep(x) - floor);
  }
  if (is("mov") || is("invariant_move")) return B(src(0));
  return 0xDEADBEEF;
}

inline bool IsMove(uint32_t opcode) { return opcode == 12 || opcode == 71 || opcode == 173 || opcode == 189; }

// Runs one instruction (a direct destination) on the machine.
inline void Execute(Machine& m, const SvpDecodedInst& inst) {
  const uint32_t opcode = SvpOpcode(inst);
  auto is = [&](const char* n) { return opcode == il::IlOpcodeByName(n); };
  const uint32_t dst = inst.destination & 0x7FFFFF;
  const uint32_t relation = inst.control & 0x3FFF;
  const bool constantSet = is("set") && SameRecord(inst.src[0], inst.src[1]) && relation <= 5;
  const bool holds = relation == 1 || relation == 2 || relation == 4;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t mode = SvpComponentMode(inst, k);
    if (mode == kSvpModeSkip) continue;
    const uint32_t word = SvpWithComponent(dst, k);
    uint32_t out[4];
    for (uint32_t lane = 0; lane < 4; ++lane) {
      if (mode != kSvpModeCompute || constantSet) {
        const bool one = mode == kSvpModeOne || (mode == kSvpModeCompute && holds);
        out[lane] = one ? B(1.0f) : 0;
        continue;
      }
      float x = F(Compute(m, inst, k, lane));
      static constexpr float kScale[7] = {1, 2, 4, 8, 0.5f, 0.25f, 0.125f};
      const uint32_t shift = SvpShiftCode(inst);
      if (shift >= 1 && shift <= 3)
        for (uint32_t s = 0; s < shift; ++s) x = Keep(x) + x;
      if (shift >= 4 && shift <= 6) x = Keep(x) * kScale[shift];
      if (inst.modes & kSvpSaturateBit) x = MaxPs(MinPs(x, 1.0f), 0.0f);
      if (m.daz && !IsMove(opcode)) x = Keep(x) + 0.0f;
      out[lane] = B(x);
    }
    for (uint32_t lane = 0; lane < 4; ++lane) m.SetLane(word, lane, out[lane]);
  }
}

}  // namespace orv::svp::floatref
