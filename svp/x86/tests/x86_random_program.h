// Random straight-line programs of a small vector IR for the x86 emission
// tests, benchmark and fuzzer: generation, evaluation in C++, and emission
// the way the generators emit (lookups, temporaries, bindings, masked stores
// inside run-time flow, a block at each flow boundary).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_opcode_table.h"

namespace orv::svp::x86test {

constexpr uint32_t kRegisters = 10;
// Registers 0-3 are outputs (the passes keep their stores), 4-9 temporaries.
constexpr uint32_t kOutputs = 4;

inline uint32_t HomeKey(uint32_t r) { return r < kOutputs ? kOutputBase + 16 * r : TempKey(r); }

enum class StepKind { Binary, Shuffle, AndNot, Copy };

struct Step {
  StepKind kind;
  uint32_t op;   // binary operation row
  uint32_t dst, a, b;
  uint32_t selector;
  bool inPlace;
  bool masked;   // inside run-time flow
};

constexpr uint32_t kBinaryOps[] = {53, 54, 55, 57, 58, 62, 64, 65};

inline std::vector<Step> RandomProgram(std::mt19937& rng, size_t length, uint32_t registers = kRegisters) {
  std::vector<Step> steps;
  bool masked = false;
  for (size_t i = 0; i < length; ++i) {
    if (rng() % 12 == 0) masked = !masked;
    Step s{};
    s.masked = masked;
    s.dst = rng() % registers;
    s.a = rng() % registers;
    s.b = rng() % registers;
    switch (rng() % 6) {
      case 0: s.kind = StepKind::Shuffle; break;
      case 1: s.kind = StepKind::AndNot; break;
      case 2: s.kind = StepKind::Copy; break;
      default: s.kind = StepKind::Binary; break;
    }
    s.op = kBinaryOps[rng() % std::size(kBinaryOps)];
    constexpr uint32_t kSelectors[] = {0x00, 0x55, 0xAA, 0xFF, 0x1B, 0xE4, 0x4E, 0x93};
    s.selector = kSelectors[rng() % std::size(kSelectors)];
    s.inPlace = rng() % 2;
    steps.push_back(s);
  }
  return steps;
}

using Vec = std::array<uint32_t, 4>;

inline float F(uint32_t b) { return std::bit_cast<float>(b); }
inline uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }

inline Vec Apply(uint32_t op, const Vec& x, const Vec& y) {
  Vec r{};
  for (int l = 0; l < 4; ++l) {
    const float a = F(x[l]), b = F(y[l]);
    switch (op) {
      case 53: r[l] = B(a + b); break;
      case 54: r[l] = B(a - b); break;
      case 55: r[l] = B(a * b); break;
      case 57: r[l] = a > b ? x[l] : y[l]; break;  // maxps keeps the source unless greater
      case 58: r[l] = a < b ? x[l] : y[l]; break;
      case 62: r[l] = x[l] & y[l]; break;
      case 64: r[l] = x[l] | y[l]; break;
      case 65: r[l] = x[l] ^ y[l]; break;
    }
  }
  return r;
}

inline Vec Shuffle(const Vec& x, const Vec& y, uint32_t sel) {
  return {x[sel & 3], x[(sel >> 2) & 3], y[(sel >> 4) & 3], y[(sel >> 6) & 3]};
}

// The IR evaluated lane by lane; inactive lanes of a masked step keep the
// register's old value.
inline void Evaluate(const std::vector<Step>& steps, std::vector<Vec>& regs, const Vec& inactive) {
  for (const Step& s : steps) {
    const Vec& a = regs[s.a];
    const Vec& b = regs[s.b];
    Vec r{};
    switch (s.kind) {
      case StepKind::Binary: r = Apply(s.op, a, b); break;
      case StepKind::Shuffle: r = s.inPlace ? Shuffle(a, a, s.selector) : Shuffle(a, b, s.selector); break;
      case StepKind::AndNot:
        for (int l = 0; l < 4; ++l) r[l] = ~a[l] & b[l];
        break;
      case StepKind::Copy: r = a; break;
    }
    for (int l = 0; l < 4; ++l)
      if (!s.masked || !inactive[l]) regs[s.dst][l] = r[l];
  }
}

// Emits the program as the generators would.
inline void Emit(Emitter& e, const std::vector<Step>& steps, bool endBlock = true) {
  X86EmitContext& ctx = e.ctx;
  SvpRegAllocator& al = e.alloc;
  const uint32_t move = ctx.genericOps[kGenMove];
  bool masked = false;
  auto setFlow = [&](bool on) {
    svpAllocateBlock(&al);  // flow boundaries end a block
    const uint32_t pair[2] = {0, 2};
    std::memcpy(ctx.aux[kAuxIfStack].data, pair, 8);
    ctx.aux[kAuxIfStack].length = on ? 8 : 0;
    masked = on;
  };
  for (const Step& s : steps) {
    if (s.masked != masked) setFlow(s.masked);
    X86Operand a, b, t;
    svpLookupKey(&al, &a, HomeKey(s.a), false);
    svpLookupKey(&al, &b, HomeKey(s.b), false);
    svpAllocTempRegister(&al, &t, kSvpNoKey);
    Op(e, move, t, a);
    switch (s.kind) {
      case StepKind::Binary: Op(e, s.op, t, b); break;
      case StepKind::Shuffle:
        if (s.inPlace)
          X86EmitWithImm(&ctx, kX86OpShuffleMacro, t.reg, t.mode, 0, t.reg, t.mode, 0, s.selector, 0);
        else
          X86EmitWithImm(&ctx, kX86OpShuffleMacro, t.reg, t.mode, 0, b.reg, b.mode, b.disp, s.selector, 0);
        break;
      case StepKind::AndNot: Op(e, kX86OpAndNotMacro, t, b); break;
      case StepKind::Copy: break;
    }
    svpReleaseRegister(&al, a);
    svpReleaseRegister(&al, b);
    if (masked) {
      // Inside flow the destination's home takes the merge and no slot keeps
      // the unmerged value as current.
      svpForgetKey(&al, HomeKey(s.dst));
      svpStoreWithMask(&al, HomeOf(HomeKey(s.dst)), t);
      svpForgetKey(&al, HomeKey(s.dst));
    } else {
      svpBindRegister(&al, t, HomeKey(s.dst), true);
    }
  }
  if (masked) setFlow(false);
  if (endBlock) svpAllocateBlock(&al);
}


}  // namespace orv::svp::x86test
