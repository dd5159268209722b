// The store stages against scalar models: the transposed store against
// per-vertex copies (stream, position array, linear area), the packed
// colour against round-half-even bytes, the address conversion against
// floor and rounding; natively and emulated, SSE2 and SSE sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_stage_stores.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::stagestores {
namespace {

using kindtest::KindHarness;
using kindtest::Mode;
using kindtest::Skip;
using kindtest::kModes;

// Byte offset of a temporary in the register file, narrowed to 32 bits because it becomes an
// instruction displacement.
int32_t Home(const KindHarness& h, uint32_t reg) {
  return int32_t(svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeTemp, reg)));
}
X86Operand HomeOperand(const KindHarness& h, uint32_t reg) {
  return {kX86FileBase, X86ModeWord(kX86BaseDisp32), Home(h, reg)};
}

// r0-r3 loaded into four registers, handed to the stage.
bool BuildFour(KindHarness& h, uint32_t slot, const SvpOutputDeclaration& output) {
  // The moves are only emitted here and read r0-r3 when the code runs, so SetVectors may follow
  // the build. The return value is Build's own, which the refusal test relies on.
  return h.Build([&](SvpJitContext* j) {
    SvpStoreArgs args{output, {}};
    for (uint32_t k = 0; k < 4; ++k) {
      svpAllocTempRegister(j->allocator, &args.vectors[k], kSvpNoKey);
      svpEmitOp(j, j->emitContext->genericOps[kGenMove], args.vectors[k], HomeOperand(h, k));
    }
    j->stageGenerators[slot](j, &args);
    svpClearUseCounts(j);
  });
}

// v[k] fills register k, whose four lanes are the same component of four vertices.
void SetVectors(KindHarness& h, const float (&v)[4][4]) {
  for (uint32_t k = 0; k < 4; ++k) std::memcpy(h.File() + Home(h, k), v[k], 16);
}

TEST(SvpStageStores, TransposedStoreAgainstPerVertexCopies) {
  constexpr uint32_t kStream = 4, kStride = 48, kOffset = 12, kVertexBytes = 40;
  // Numbered by component, so the transposition is visible: vertex 0 must receive 1, 5, 9, 13 and
  // vertex 2 must receive 3, 7, 11, 15.
  const float v[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  struct Case {
    const char* what;
    uint32_t jitFlags;
    bool stream, position, linear;
  };
  // The flags select the destinations. A plain output goes to its stream alone, a kind's position
  // to the position array alone, and a position without a kind to the stream, the position array
  // and the linear output.
  const Case cases[] = {
      {"an output", 0, true, false, false},
      {"the position of a kind", kSvpJitWritingPosition | kSvpJitKindPosition, false, true, false},
      {"the position without a kind", kSvpJitWritingPosition, true, true, true},
  };
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (const Case& c : cases) {
      KindHarness h(m.is64, m.sse2);
      h.Jit()->jitFlags |= c.jitFlags;
      h.State().outputFlags = 0;
      ASSERT_TRUE(BuildFour(h, kSvpStageStoreTransposed, {kStream, kOffset})) << m.what;
      SetVectors(h, v);
      // Three separate targets at the top of the worker file. The stream needs 4 * 48 = 192 bytes,
      // the positions 64 and the linear output 160, so none reaches the next. The 0xEE fill shows
      // which of them were left alone.
      const uint64_t top = h.State().workerFileBytes;
      const uint64_t streamAt = top - 0x1000, positionAt = top - 0x800, linearAt = top - 0x400;
      std::memset(h.File() + top - 0x1000, 0xEE, 0x1000);
      // Stream pointers are 8 bytes apart and strides 4, so stream 4 uses entries at offsets 32
      // and 16 of their arrays.
      h.SetBatchPointer(kSvpBatchOutputPointers + 8 * kStream, h.FileAddress(streamAt));
      h.BatchWord(kSvpBatchOutputStrides + 4 * kStream) = kStride;
      h.SetBatchPointer(kSvpBatchPositionPointer, h.FileAddress(positionAt));
      // Four positions of 16 bytes each.
      h.BatchWord(kSvpBatchPositionAdvance) = 64;
      h.SetBatchPointer(kSvpBatchLinearOutput, h.FileAddress(linearAt));
      h.BatchWord(kSvpBatchLinearVertexBytes) = kVertexBytes;
      // The source bytes run from 1 to 160 and so never equal the 0xEE fill; a copied byte cannot
      // be mistaken for an untouched one.
      for (uint32_t i = 0; i < 4 * kVertexBytes; ++i) h.Batch()[kSvpBatchLinearArea + i] = uint8_t(i + 1);
      uint32_t after = 0;
      ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &after)) << m.what;
      for (uint32_t k = 0; k < 4; ++k) {
        // Vertex k takes lane k of each vector. In the stream, vertex 2 starts at 2 * 48 + 12 =
        // 108.
        const float want[4] = {v[0][k], v[1][k], v[2][k], v[3][k]};
        float got[4];
        std::memcpy(got, h.File() + streamAt + k * kStride + kOffset, 16);
        if (c.stream) {
          for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << m.what << " " << c.what << " vertex " << k;
        } else {
          EXPECT_EQ(h.File()[streamAt + k * kStride + kOffset], 0xEE) << m.what << " " << c.what;
        }
        std::memcpy(got, h.File() + positionAt + 16 * k, 16);
        for (uint32_t i = 0; i < 4; ++i) {
          if (c.position) {
            EXPECT_EQ(got[i], want[i]) << m.what << " " << c.what << " position " << k;
          }
        }
      }
      // The pointer must move past the four written vertices, and stay put when no position is
      // stored, or the next batch would land in the wrong place.
      EXPECT_EQ(h.BatchPointer(kSvpBatchPositionPointer), h.FileAddress(positionAt + (c.position ? 64 : 0)))
          << m.what << " " << c.what;
      // The linear output is a plain copy of the batch's linear area, 4 * 40 bytes, after which
      // its pointer advances by the same 160.
      for (uint32_t i = 0; i < 4 * kVertexBytes; ++i)
        ASSERT_EQ(h.File()[linearAt + i], c.linear ? uint8_t(i + 1) : 0xEE) << m.what << " " << c.what << " " << i;
      EXPECT_EQ(h.BatchPointer(kSvpBatchLinearOutput), h.FileAddress(linearAt + (c.linear ? 4 * kVertexBytes : 0)))
          << m.what << " " << c.what;
    }
  }
}

TEST(SvpStageStores, PackedColourRoundsHalfToEvenAndSaturates) {
  constexpr uint32_t kStream = 7, kStride = 24, kOffset = 4;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The ties separate half-even from half-up: 0.5 gives 0, 1.5 and 2.5 both give 2, 254.5 gives
  // 254, and 127.5 and 128.5 both give 128. The rest cover both ends of the range, huge values and
  // NaN.
  const float v[4][4] = {{0.5f, 1.5f, 2.5f, 254.5f}, {255.0f, 300.0f, -3.0f, nan}, {0, 127.49f, 127.5f, 128.5f},
                         {1e9f, -1e9f, 3.7f, 200.2f}};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    KindHarness h(m.is64, m.sse2);
    ASSERT_TRUE(BuildFour(h, kSvpStageStoreColour, {kStream, kOffset})) << m.what;
    SetVectors(h, v);
    const uint64_t at = h.State().workerFileBytes - 0x400;
    std::memset(h.File() + at, 0xEE, 0x100);
    h.SetBatchPointer(kSvpBatchOutputPointers + 8 * kStream, h.FileAddress(at));
    h.BatchWord(kSvpBatchOutputStrides + 4 * kStream) = kStride;
    uint32_t after = 0;
    ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &after)) << m.what;
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t c = 0; c < 4; ++c) {
        const float x = v[c][k];
        // Rounding comes before the clamp, and the clamp before the cast, which would be undefined
        // for values outside a byte. nearbyint rounds half to even in the default mode. NaN is
        // expected as 0.
        const uint8_t want = std::isnan(x) ? 0 : uint8_t(std::fmin(std::fmax(std::nearbyint(x), 0.0f), 255.0f));
        EXPECT_EQ(h.File()[at + k * kStride + kOffset + c], want) << m.what << " vertex " << k << " component " << c;
      }
    // The byte just before the first colour must keep its fill, which catches a store that begins
    // too early.
    EXPECT_EQ(h.File()[at + kOffset - 1], 0xEE) << m.what;
  }
}

TEST(SvpStageStores, AddressConversionFloorsOrRounds) {
  // Negative fractions tell floor from truncation: -0.25 floors to -1 but rounds to 0. At 1.5 the
  // modes give 1 and 2, at 2.5 both give 2.
  const float in[][4] = {{-1.5f, -1.0f, 1.5f, 2.5f}, {1e9f, -1e9f, 0.0f, -0.25f}};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (bool nearest : {false, true}) {
      for (const auto& x : in) {
        KindHarness h(m.is64, m.sse2);
        ASSERT_TRUE(h.Build([&](SvpJitContext* j) {
          // Takes the float in a register, writes the integers to r1's home, and picks the
          // rounding by the last field.
          SvpAddressArgs a{{}, HomeOperand(h, 1), nearest};
          svpAllocTempRegister(j->allocator, &a.value, kSvpNoKey);
          svpEmitOp(j, j->emitContext->genericOps[kGenMove], a.value, HomeOperand(h, 0));
          j->stageGenerators[kSvpStageAddressFromFloat](j, &a);
          svpClearUseCounts(j);
        })) << m.what;
        std::memcpy(h.File() + Home(h, 0), x, 16);
        uint32_t after = 0;
        ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &after)) << m.what;
        // The limit comes from the harness state, so the expectation follows whatever constant
        // count is configured.
        const float bound = float(h.State().limits[kSvpLimitConstants] + 1);
        for (uint32_t l = 0; l < 4; ++l) {
          const float clamped = std::fmin(std::fmax(x[l], -bound), bound);
          // Clamping has to precede the scaling: 16 * 1e9 does not fit 32 bits. The factor 16
          // turns an index into a byte offset, so -1.5 floors to -2 and becomes -32.
          const int32_t want = 16 * int32_t(nearest ? std::nearbyint(clamped) : std::floor(clamped));
          int32_t got;
          std::memcpy(&got, h.File() + Home(h, 1) + 4 * l, 4);
          EXPECT_EQ(got, want) << m.what << (nearest ? " nearest " : " floor ") << x[l];
        }
      }
    }
  }
}

TEST(SvpStageStores, StreamPastTheBatchStateRefused) {
  KindHarness h(true);
  // The stream count itself is the first invalid index. The build must fail and leave the
  // emitter's error set.
  EXPECT_FALSE(BuildFour(h, kSvpStageStoreTransposed, {kSvpOutputStreams, 0}));
  EXPECT_NE(h.Emit()->error, 0);
}

}  // namespace
}  // namespace orv::svp::stagestores
