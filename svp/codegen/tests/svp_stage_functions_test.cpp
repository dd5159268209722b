// The special-function stages and the compare stage run on four lanes
// against scalar models: the 2^x split against floor and ldexp, the log2
// split against frexp, the reciprocals within 2^-21 of exact, the ordered
// compare, and the lane mask; natively and emulated, SSE2 and SSE sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_stage_functions.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::stagefunctions {
namespace {

using kindtest::KindHarness;
using kindtest::Mode;
using kindtest::Skip;
using kindtest::kModes;

// A true lane of a compare holds all ones, which read as a float is a NaN and equals nothing, so
// such results are checked through their bits.
uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }

// Temporaries r0 (input), r1 and r2 (outputs) of the test body.
struct Body {
  KindHarness h;
  explicit Body(const Mode& m) : h(m.is64, m.sse2) {}
  // Byte offset of the register's x component, lane 0. Lanes lie 4 bytes apart, so the 16 bytes
  // from here are one component for all four vertices. The test uses it as an offset into File(),
  // the generated code as a displacement from kX86FileBase.
  int32_t Home(uint32_t reg) const {
    return int32_t(svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeTemp, reg)));
  }
  X86Operand HomeOperand(uint32_t reg) const { return {kX86FileBase, X86ModeWord(kX86BaseDisp32), Home(reg)}; }
  // Must come before Run: the generated code loads the homes when it executes, not when Build
  // emits it.
  void SetInput(const float (&v)[4], uint32_t reg = 0) { std::memcpy(h.File() + Home(reg), v, 16); }
  float Out(uint32_t reg, uint32_t lane) const {
    float f;
    std::memcpy(&f, h.File() + Home(reg) + 4 * lane, 4);
    return f;
  }
  // x = r0 in a register, run(x, extra), r1 = x, r2 = extra.
  bool Build(const std::function<void(SvpJitContext*, const X86Operand&, const X86Operand&)>& run) {
    return h.Build([&](SvpJitContext* j) {
      X86Operand x, extra;
      const uint32_t move = j->emitContext->genericOps[kGenMove];
      svpAllocTempRegister(j->allocator, &x, kSvpNoKey);
      svpAllocTempRegister(j->allocator, &extra, kSvpNoKey);
      svpEmitOp(j, move, x, HomeOperand(0));
      svpEmitOp(j, move, extra, HomeOperand(1));
      run(j, x, extra);
      // r1 is both the source of extra and the destination of x, so this store has to follow the
      // load of extra above.
      svpEmitOp(j, move, HomeOperand(1), x);
      svpEmitOp(j, move, HomeOperand(2), extra);
      svpClearUseCounts(j);
    });
  }
  bool Run() {
    uint32_t after = 0;
    return h.Run(4, kSvpMxcsrDefined, &after);
  }
};

TEST(SvpStageFunctions, Exp2SplitAgainstFloorAndLdexp) {
  const float inputs[][4] = {{0.0f, 1.5f, -1.5f, 200.0f}, {-0.25f, 7.0f, -126.5f, -300.0f}, {3.75f, -1.0f, 126.0f, 0.5f}};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (const auto& in : inputs) {
      Body b(m);
      ASSERT_TRUE(b.Build([](SvpJitContext* j, const X86Operand& x, const X86Operand& f) {
        // Both operands are read back: x is overwritten with the power of two and f receives the
        // fraction.
        SvpExp2SplitArgs a{x, f};
        j->stageGenerators[kSvpStageExp2Split](j, &a);
      })) << m.what;
      b.SetInput(in);
      ASSERT_TRUE(b.Run()) << m.what;
      for (uint32_t l = 0; l < 4; ++l) {
        const float fl = std::floor(in[l]);
        // The exponent is clamped to [-127, 127], and the low end stands for zero: 200 gives
        // 2^127, while -126.5 floors to -127 and gives 0, not the denormal ldexp would return.
        const float e = std::fmin(std::fmax(fl, -127.0f), 127.0f);
        const float want = e == -127.0f ? 0.0f : std::ldexp(1.0f, int(e));
        EXPECT_EQ(b.Out(1, l), want) << m.what << " x " << in[l];
        // The fraction comes from the unclamped floor: -1.5 gives -1.5 - (-2) = 0.5, and -300
        // gives 0, not -173.
        EXPECT_EQ(b.Out(2, l), in[l] - fl) << m.what << " x " << in[l];
      }
    }
  }
}

TEST(SvpStageFunctions, Log2SplitAgainstFrexp) {
  const float inputs[][4] = {{0.0f, 1.0f, 3.0f, 0.375f}, {1e-30f, 6.5e20f, 1.9999f, 1024.0f}};
  // Exponents of the nonzero inputs run from -100 (1e-30) to 69 (6.5e20) and none is -99, so this
  // value can only have come from z.
  const float zeroCase = -99.0f;
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (const auto& in : inputs) {
      Body b(m);
      ASSERT_TRUE(b.Build([&](SvpJitContext* j, const X86Operand& x, const X86Operand& mantissa) {
        X86Operand z;
        svpAllocTempRegister(j->allocator, &z, kSvpNoKey);
        // Build loads just two registers, so the value for zero lanes travels in a third one, from
        // r3's home.
        svpEmitOp(j, j->emitContext->genericOps[kGenMove], z, b.HomeOperand(3));
        SvpLog2SplitArgs a{x, mantissa, z};
        j->stageGenerators[kSvpStageLog2Split](j, &a);
      })) << m.what;
      b.SetInput(in);
      const float z[4] = {zeroCase, zeroCase, zeroCase, zeroCase};
      b.SetInput(z, 3);
      ASSERT_TRUE(b.Run()) << m.what;
      for (uint32_t l = 0; l < 4; ++l) {
        int e = 0;
        const float frac = std::frexp(in[l], &e);  // in [0.5, 1)
        // frexp's fraction lies in [0.5, 1), the stage's mantissa in [1, 2), hence one less in the
        // exponent and a doubled fraction: 3 = 0.75 * 2^2 becomes exponent 1, mantissa 1.5. A zero
        // lane takes z and mantissa 1, whose log2 adds nothing.
        const float wantExp = in[l] == 0.0f ? zeroCase : float(e - 1);
        const float wantMantissa = in[l] == 0.0f ? 1.0f : 2.0f * frac;
        EXPECT_EQ(b.Out(1, l), wantExp) << m.what << " x " << in[l];
        EXPECT_EQ(b.Out(2, l), wantMantissa) << m.what << " x " << in[l];
      }
    }
  }
}

TEST(SvpStageFunctions, ReciprocalsRefined) {
  const float inputs[][4] = {{1.0f, 3.0f, -7.25f, 1e-20f}, {INFINITY, 0.0f, 123456.0f, 0.001f},
                             {-0.0f, 2.0f, 0.1f, 5e30f}};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (bool sqrt : {false, true}) {
      for (const auto& in : inputs) {
        Body b(m);
        ASSERT_TRUE(b.Build([&](SvpJitContext* j, const X86Operand& x, const X86Operand&) {
          SvpValueArgs a{x};
          j->stageGenerators[sqrt ? kSvpStageReciprocalSqrt : kSvpStageReciprocal](j, &a);
        })) << m.what;
        b.SetInput(in);
        ASSERT_TRUE(b.Run()) << m.what;
        for (uint32_t l = 0; l < 4; ++l) {
          const double x = in[l];
          // Drops -7.25 for the square root; -0.0 is not below zero, so it goes on to the zero
          // case.
          if (sqrt && x < 0) continue;
          const float got = b.Out(1, l);
          if (std::isinf(x)) {
            EXPECT_EQ(got, 0.0f) << m.what << (sqrt ? " rsq " : " rcp ") << x;
          } else if (x == 0.0) {
            // The zero's sign carries over to the infinity, for the reciprocal square root as
            // well: -0.0 expects -infinity from both.
            EXPECT_EQ(got, std::copysign(INFINITY, x)) << m.what << (sqrt ? " rsq " : " rcp ") << x;
          } else {
            const double exact = sqrt ? 1.0 / std::sqrt(x) : 1.0 / x;
            // The bare SSE estimates are good to only about 2^-12, so an unrefined result would
            // miss this bound. The reference is computed in double to keep its own rounding out of
            // the comparison.
            EXPECT_LE(std::fabs(got - exact), std::fabs(exact) * 0x1p-21) << m.what << (sqrt ? " rsq " : " rcp ") << x;
          }
        }
      }
    }
  }
}

// The compare stage by relation, with and without flag 0x10: ge and gt are
// false on NaN as the interpreter's relations; the lane mask gathers the
// result's sign bits into eax.
TEST(SvpStageFunctions, CompareAndLaneMask) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One lane each for less, equal, unordered, and zeros of opposite sign, which compare equal.
  const float a[4] = {1.0f, 2.0f, nan, -0.0f}, bv[4] = {2.0f, 2.0f, 1.0f, 0.0f};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (bool ordered : {false, true}) {
      for (uint32_t relation = 0; relation < 8; ++relation) {
        Body b(m);
        // Set before Build, since the stage generator runs there. The expected results below are
        // the same with and without it.
        if (ordered) b.h.State().flags |= kSvpFlagConstantBuffer;
        ASSERT_TRUE(b.Build([&](SvpJitContext* j, const X86Operand& x, const X86Operand& y) {
          SvpCompareArgs args{x, y, relation};
          j->stageGenerators[kSvpStageCompare](j, &args);
          // The compare leaves its result in x, so the mask is taken from the same register, which
          // Build then stores to r1.
          SvpValueArgs mask{x};
          j->stageGenerators[kSvpStageLaneMask](j, &mask);
          // The mask word to r2.x lane 0 through the scratch of eax.
          X86EmitWithImm(j->emitContext, 0, 0x40 | kX86Ebx, X86ModeWord(kX86BaseDisp32), b.Home(3), kX86Eax,
                         kX86Register, 0, 0, 0);
        })) << m.what;
        b.SetInput(a);
        b.SetInput(bv, 1);
        ASSERT_TRUE(b.Run()) << m.what;
        uint32_t bits = 0;
        for (uint32_t l = 0; l < 4; ++l) {
          const float x = a[l], y = bv[l];
          // Relation 0 is the negation of equality, so the NaN lane is true there and false in all
          // others; 6 and 7 are false in every lane. Relation 0 gives lanes 0 and 2, mask 5;
          // relation 2 gives lanes 1 and 3, mask 10.
          const bool want = relation == 0 ? !(x == y) : relation == 1 ? x == y
                          : relation == 2 ? x >= y
                          : relation == 3 ? x > y : relation == 4 ? x <= y : relation == 5 ? x < y : false;
          EXPECT_EQ(B(b.Out(1, l)), want ? 0xFFFFFFFFu : 0u) << m.what << " relation " << relation << " lane " << l;
          bits |= uint32_t(want) << l;
        }
        uint32_t mask = 0;
        // The mask comes back through r3's home, as Build writes r1 and r2 after the body has run.
        std::memcpy(&mask, b.h.File() + b.Home(3), 4);
        EXPECT_EQ(mask, bits) << m.what << " relation " << relation;
      }
    }
  }
}

}  // namespace
}  // namespace orv::svp::stagefunctions
