// The fused matrix product against the dot products over the same rows,
// bit for bit, for every shape, both splat forms and broadcast copies of
// indexed constants; and the products it must decline.
#include <gtest/gtest.h>

#include <random>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_stage_matrix.h"
#include "svp/codegen/tests/kind_harness.h"

namespace orv::svp::stagematrix {
namespace {

using kindtest::KindHarness;

// Shared operand choices: the vector is read in plain xyzw order and the matrix rows start at
// constant 4, so a four-row shape covers constants 4 to 7.
constexpr uint32_t kXyzw = 0xC840, kMatrix = 4;
struct Shape {
  uint32_t n, m;
};
// Indexed by the instruction's control value. n is how many products each sum takes and m how many
// rows are written, so kind 1 sums four products for each of three rows.
constexpr Shape kShapes[] = {{4, 4}, {4, 3}, {3, 4}, {3, 3}, {3, 2}};

// Builds a product the stage should accept unless the caller changes one argument: vector from r0,
// result to r6, matrix in float constants. The opcode sits above bit 10 and the per-component
// modes below it.
SvpDecodedInst Mmul(uint32_t kind, uint32_t modes, uint32_t vectorSwizzle = kXyzw,
                    uint32_t matrix = SvpMakeWord(kSvpTypeFloatConst, kMatrix)) {
  SvpDecodedInst d{};
  d.destination = SvpMakeWord(kSvpTypeTemp, 6);
  d.modes = (il::IlOpcodeByName("mmul") << 10) | modes;
  d.control = kind;
  d.src[0] = {SvpMakeWord(kSvpTypeTemp, 0), vectorSwizzle, 0, 0};
  d.src[1] = {matrix, kXyzw, 0, 0};
  return d;
}
// Modes take two bits per component, and 1 in a pair marks it as computed. For m = 3 the mask is
// 0x55 & 0x3F = 0x15; for m = 2 it is 0x55 & 0x0F = 0x05.
uint32_t ComputeFirst(uint32_t m) { return 0x55 & ((1u << (2 * m)) - 1); }

uint64_t At(const KindHarness& h, uint32_t word) { return svpRegisterAddress(h.State().layout, word); }

TEST(SvpMatrixProduct, EqualsDotProductsOverTheRows) {
  struct Mode {
    const char* what;
    bool is64, sse2;
  };
  const Mode modes[] = {{"64-bit native", true, true}, {"32-bit emulated, SSE", false, false}};
  // A fixed seed gives the same inputs on each run, so a mismatch can be reproduced.
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> d(-50.0f, 50.0f);
  for (const Mode& mode : modes) {
    if (!mode.is64 && !kindtest::HaveEmulator()) continue;
    for (uint32_t kind = 0; kind < 5; ++kind) {
      for (uint32_t form = 0; form < 3; ++form) {  // shuffles, pshufd, broadcast copies
        KindHarness h(mode.is64, mode.sse2);
        // Form 1 forces the pshufd tuning bit: on where SSE2 exists, off for the SSE set. Form 0
        // keeps the harness setting.
        if (form == 1 && mode.sse2) h.Emit()->tuning |= kX86TunePshufd;
        if (form == 1 && !mode.sse2) h.Emit()->tuning &= ~uint32_t(kX86TunePshufd);
        // The layout keeps only a pointer into this vector, so it is declared outside the branch
        // to outlive both the build and the later address lookups.
        std::vector<uint32_t> indexed;
        if (form == 2) {
          // Register in the low 16 bits, component above: r = 1, c = 2 gives 5 | 2 << 16 =
          // 0x20005.
          for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c) indexed.push_back((kMatrix + r) | c << 16);
          h.State().layout.indexedConstantSwitch = 1;
          h.State().layout.indexedConstants = indexed.data();
          h.State().layout.indexedConstantCount = uint32_t(indexed.size());
        }
        const Shape s = kShapes[kind];
        SvpMatrixArgs args{};
        const SvpDecodedInst inst = Mmul(kind, ComputeFirst(s.m));
        ASSERT_TRUE(h.Build([&](SvpJitContext* j) {
          args.inst = &inst;
          j->stageGenerators[kSvpStageMatrixProduct](j, &args);
        })) << mode.what;
        ASSERT_EQ(args.result, 1u);
        float v[4][4], row[4][4];
        // r0 holds one component per vector and one vertex per lane, hence the 4 * l step inside
        // each component's 16 bytes.
        for (uint32_t c = 0; c < 4; ++c)
          for (uint32_t l = 0; l < 4; ++l) {
            v[c][l] = d(rng);
            std::memcpy(h.File() + At(h, SvpMakeWord(kSvpTypeTemp, 0, c)) + 4 * l, &v[c][l], 4);
          }
        for (uint32_t r = 0; r < 4; ++r)
          for (uint32_t c = 0; c < 4; ++c) {
            row[r][c] = d(rng);
            const uint32_t word = SvpMakeWord(kSvpTypeFloatConst, kMatrix + r, c);
            if (form == 2) {
              // The broadcast copy the indexed constant lives in.
              int32_t copy = 0;
              // The lookup needs the indexed table set before the build. All four lanes get the
              // same value, since the generated code may use the copy as a whole vector.
              ASSERT_TRUE(svpFileAddress(h.Jit(), word, &copy));
              for (uint32_t l = 0; l < 4; ++l) std::memcpy(h.File() + copy + 4 * l, &row[r][c], 4);
            } else {
              std::memcpy(h.File() + At(h, word), &row[r][c], 4);
            }
          }
        uint32_t after = 0;
        ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &after)) << mode.what;
        for (uint32_t r = 0; r < s.m; ++r)
          for (uint32_t l = 0; l < 4; ++l) {
            float p[4];
            for (uint32_t i = 0; i < 4; ++i) p[i] = row[r][i] * v[i][l];
            // Float addition is not associative, so the grouping is part of the expected result:
            // four products are summed as two pairs, three from left to right. For n = 3 the
            // fourth product is ignored.
            const float want = s.n == 4 ? (p[0] + p[1]) + (p[2] + p[3]) : (p[0] + p[1]) + p[2];
            float got;
            std::memcpy(&got, h.File() + At(h, SvpMakeWord(kSvpTypeTemp, 6, r)) + 4 * l, 4);
            EXPECT_EQ(got, want) << mode.what << " kind " << kind << " form " << form << " row " << r << " lane " << l;
          }
      }
    }
  }
}

TEST(SvpMatrixProduct, Declines) {
  SvpSourceRecord relative{};
  struct Case {
    const char* what;
    SvpDecodedInst inst;
  };
  SvpDecodedInst relativeMatrix = Mmul(0, 0x55);
  relativeMatrix.src[1].relative = 1;
  // Each entry breaks one condition. Kind 0 needs four computed rows but 0x15 marks three; kind 4
  // needs 0x05, so 0x15 marks one too many; 0x35 has 3 instead of 1 in its third pair. Rows from
  // 0xFFFE would run to 0x10001, and kind 5 lies past the five shapes.
  const Case cases[] = {
      {"a swizzled vector", Mmul(0, 0x55, 0xC880)},
      {"a mask short of the shape", Mmul(0, 0x15)},
      {"a mask past the shape", Mmul(4, 0x15)},
      {"a written constant component", Mmul(3, 0x35)},
      {"a matrix of temporaries", Mmul(0, 0x55, kXyzw, SvpMakeWord(kSvpTypeTemp, 2))},
      {"a relatively addressed matrix", relativeMatrix},
      {"rows past the constant file", Mmul(0, 0x55, kXyzw, SvpMakeWord(kSvpTypeFloatConst, 0xFFFE))},
      {"an unknown shape", Mmul(5, 0x55)},
  };
  (void)relative;
  for (const Case& c : cases) {
    KindHarness h(true);
    // The stage is called directly instead of through Build, so the record list and the program
    // have to be opened by hand first.
    SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
    ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
    h.list.length = 0;
    ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
    // The result starts at 7, so reading 0 afterwards proves that the generator wrote its refusal.
    SvpMatrixArgs args{&c.inst, 7};
    h.Jit()->stageGenerators[kSvpStageMatrixProduct](h.Jit(), &args);
    EXPECT_EQ(args.result, 0u) << c.what;
    // A decline is not a failure: it must leave no record behind and the emitter's error clear.
    EXPECT_EQ(X86RecordCount(&h.list), 0u) << c.what;
    EXPECT_EQ(h.Emit()->error, 0) << c.what;
  }
}

}  // namespace
}  // namespace orv::svp::stagematrix
