// The output-element generators run over a group of four vertices: plain
// outputs (full and partial masks, both store forms) and packed colours
// against the register file's values, the position's projection and clip
// codes against a scalar model of the planes, natively and emulated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "svp/codegen/svp_gen_elements.h"
#include "svp/codegen/svp_stage_stores.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/pipeline/svp_jit_context.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::elements {
namespace {

using kindtest::KindHarness;
using kindtest::Mode;
using kindtest::Skip;
using kindtest::kModes;

// A 16-byte element at bytes 8 to 23 of a 36-byte vertex leaves gaps on both sides, so a store
// just outside the element lands on fill.
constexpr uint32_t kOut = 2, kStream = 3, kStride = 36, kOffset = 8;

int32_t Home(const KindHarness& h, uint32_t c) {
  return int32_t(svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeOutput, kOut, c)));
}
// v[component][vertex] into o2.
void SetOutput(KindHarness& h, const float (&v)[4][4]) {
  for (uint32_t c = 0; c < 4; ++c) std::memcpy(h.File() + Home(h, c), v[c], 16);
}
bool BuildElement(KindHarness& h, const SvpOutputElement& e) {
  return h.Build([&](SvpJitContext* j) {
    j->formatGenerators[kSvpColourElement + e.kind](j, &e, nullptr);
    svpAllocateBlock(j->allocator);
  });
}
// Puts the output buffer inside the register file, the given distance from its end, because an
// emulated run sees no other test data but the batch state. Answers its file offset. The distance
// must be at least 0x200, the bytes filled, and no more than the file's size.
uint64_t PlaceOutput(KindHarness& h, uint64_t below) {
  const uint64_t at = h.State().workerFileBytes - below;
  std::memset(h.File() + at, 0xEE, 0x200);
  h.SetBatchPointer(kSvpBatchOutputPointers + 8 * kStream, h.FileAddress(at));
  h.BatchWord(kSvpBatchOutputStrides + 4 * kStream) = kStride;
  return at;
}
float At(const KindHarness& h, uint64_t byte) {
  float f;
  std::memcpy(&f, h.File() + byte, 4);
  return f;
}

// Plain outputs are only moved, so the values, 1e30 and negative ones among them, must come back
// exactly; a component outside the mask must keep its fill.
TEST(SvpGenElements, PlainOutputsByMaskAndStoreForm) {
  const float v[4][4] = {{1, 2, 3, 4}, {-5, 6.5f, 7, 8}, {9, 10, -11, 12}, {13, 14, 15, 1e30f}};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (const uint32_t mask : {0xFu, 0x5u, 0x2u, 0x8u, 0x0u})
      for (const bool scalar : {false, true}) {
        SCOPED_TRACE(testing::Message() << m.what << " mask " << mask << (scalar ? " scalar" : " general"));
        KindHarness h(m.is64, m.sse2);
        // Has to be set before the build, as it changes the code generated and not how that code
        // is run.
        if (scalar) h.Emit()->tuning |= kX86TuneScalarOutput;
        const SvpOutputElement e{kStream, 0, uint8_t(mask), kOffset, kSvpOutputFloat, SvpMakeWord(kSvpTypeOutput, kOut)};
        ASSERT_TRUE(BuildElement(h, e));
        SetOutput(h, v);
        const uint64_t at = PlaceOutput(h, 0x1000);
        uint32_t mx = 0;
        ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
        for (uint32_t vertex = 0; vertex < 4; ++vertex)
          for (uint32_t c = 0; c < 4; ++c) {
            const uint64_t byte = at + vertex * kStride + kOffset + 4 * c;
            if (mask & (1u << c)) {
              EXPECT_EQ(At(h, byte), v[c][vertex]) << "vertex " << vertex << " component " << c;
            } else {
              EXPECT_EQ(h.File()[byte], 0xEE) << "vertex " << vertex << " component " << c;
            }
          }
        EXPECT_EQ(h.File()[at + kOffset - 1], 0xEE);
        // The stream pointer itself is the tail's to move.
        EXPECT_EQ(h.BatchPointer(kSvpBatchOutputPointers + 8 * kStream), h.FileAddress(at));
      }
  }
}

TEST(SvpGenElements, ColourClampsScalesAndPacks) {
  const float v[4][4] = {{0, 0.5f, 1, 2}, {-1, 0.25f, 0.999f, 0.75f}, {1, 0, 0.1f, 0.6f}, {0.5f, 1, 0, 0.2f}};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    SCOPED_TRACE(m.what);
    KindHarness h(m.is64, m.sse2);
    const SvpOutputElement e{kStream, 0, 0xF, kOffset, kSvpOutputColor, SvpMakeWord(kSvpTypeOutput, kOut)};
    ASSERT_TRUE(BuildElement(h, e));
    SetOutput(h, v);
    const uint64_t at = PlaceOutput(h, 0x1000);
    uint32_t mx = 0;
    ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
    for (uint32_t vertex = 0; vertex < 4; ++vertex)
      for (uint32_t c = 0; c < 4; ++c) {
        // The expected byte: clamp to 0..1, scale by 255, round to nearest with ties to even. 0.5
        // gives 127.5 and so 128, where truncation would give 127; 2 gives 255 and -1 gives 0.
        // Component c is byte c, so x is the lowest.
        const float x = std::fmin(std::fmax(v[c][vertex], 0.0f), 1.0f) * 255.0f;
        EXPECT_EQ(h.File()[at + vertex * kStride + kOffset + c], uint8_t(std::nearbyint(x))) << vertex << " " << c;
      }
  }
}

// The clip code of one vertex as the planes define it.
uint32_t ClipModel(const float (&p)[4], const float (&scale)[4], const float (*planes)[4], uint32_t planeCount) {
  const float x = p[0], y = p[1], z = p[2], w = p[3];
  uint32_t code = 0;
  // Bits 1 to 6 hold the tests against -w and w for x, y and z; bit 0 stays clear. The comparisons
  // are strict, so a point exactly on a plane is inside.
  code |= (x < -w) << 1 | (x > w) << 2 | (y < -w) << 3 | (y > w) << 4 | (z < -w) << 5 | (z > w) << 6;
  // Bits 7 to 10 repeat the x and y tests on scaled coordinates; the odd scale entries belong to
  // the -w side. With scale {0.5, 4, 2, 0.25} the vertex x = 2, w = 1 sets bit 2 but not bit 8,
  // since 2 * 0.5 is not above 1.
  code |= (x * scale[1] < -w) << 7 | (x * scale[0] > w) << 8 | (y * scale[3] < -w) << 9 | (y * scale[2] > w) << 10;
  for (uint32_t k = 0; k < planeCount; ++k) {
    // The generated sum: ((x A + y B) + z C) + w D.
    const float d = ((x * planes[k][0] + y * planes[k][1]) + z * planes[k][2]) + w * planes[k][3];
    // Six planes take bits 11 to 16; a sum of exactly 0 is inside.
    if (d < 0) code |= 1u << (11 + k);
  }
  return code;
}

TEST(SvpGenElements, PositionProjectsStoresAndClips) {
  // p[vertex] = x, y, z, w.
  const float p[4][4] = {{2, 0, 0, 1}, {0.5f, -3, 0.2f, 1}, {0.1f, 0.1f, -5, 2}, {-1.5f, 0.25f, 0.5f, 1}};
  const float planes[6][4] = {{0, 0, 1, 0}, {1, 0, 0, -0.25f}, {0, 1, 0, 0}, {0, 0, 0, 1}, {-1, 0, 0, 0}, {0, -1, 0, 0}};
  // kind and stageFlags steer the generator and are set before the build. pipelineFlags and
  // planeCount go into the batch state afterwards, so the generated code has to read them when it
  // runs.
  struct Case {
    const char* what;
    uint32_t pipelineFlags, planeCount, stageFlags, kind;
    float scale[4];
  };
  const Case cases[] = {
      {"no projection, no planes", 0, 0, 0, 0, {1, 1, 1, 1}},
      {"projection and two planes", kSvpBatchFlagProject, 2, 0, 0, {1, 1, 1, 1}},
      {"scaled tests and six planes", 0, 6, 0, 0, {0.5f, 4, 2, 0.25f}},
      {"a plane count past six", 0, 40, 0, 0, {1, 1, 1, 1}},
      {"no stores", kSvpBatchFlagProject, 1, kSvpStageNoStores, 0, {1, 1, 1, 1}},
      {"kind 3 is a plain output", kSvpBatchFlagProject, 2, 0, kSvpJitKindUnnarrowed, {1, 1, 1, 1}},
  };
  // Vertex 2 projected: r = 1 / 2 = 0.5, x = 0.1 * 0.5 * 10 + 100 = 100.5, y = 0.1 * 0.5 * 20 -
  // 200 = -199, z = -5 * 0.5 * 0.5 + 0.5 = -0.75, w = 0.5.
  const float viewScale[3] = {10, 20, 0.5f}, viewOffset[3] = {100, -200, 0.5f};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << m.what << ": " << c.what);
      KindHarness h(m.is64, m.sse2);
      h.Jit()->jitFlags |= c.kind;
      h.State().stageFlags = c.stageFlags;
      const SvpOutputElement e{kStream, 0, 0xF, kOffset, kSvpOutputPosition, SvpMakeWord(kSvpTypeOutput, kOut)};
      ASSERT_TRUE(BuildElement(h, e));
      float v[4][4];
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t vertex = 0; vertex < 4; ++vertex) v[k][vertex] = p[vertex][k];
      SetOutput(h, v);
      const uint64_t at = PlaceOutput(h, 0x1000);
      const uint64_t flags = h.State().workerFileBytes - 0xC00, positions = h.State().workerFileBytes - 0xA00;
      std::memset(h.File() + flags, 0xEE, 64);
      h.SetBatchPointer(kSvpBatchFlagWords, h.FileAddress(flags));
      h.SetBatchPointer(kSvpBatchPositionPointer, h.FileAddress(positions));
      h.BatchWord(kSvpBatchPositionAdvance) = 64;
      h.BatchWord(kSvpBatchPipelineFlags) = c.pipelineFlags;
      h.BatchWord(kSvpBatchUserPlaneCount) = c.planeCount;
      // The batch state keeps each constant four times, one per lane, in 16 bytes; the clip scale
      // has four such rows, the view scale and the view offset three.
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t lane = 0; lane < 4; ++lane) {
          std::memcpy(h.Batch() + kSvpBatchClipScale + 16 * k + 4 * lane, &c.scale[k], 4);
          if (k < 3) {
            std::memcpy(h.Batch() + kSvpBatchViewScale + 16 * k + 4 * lane, &viewScale[k], 4);
            std::memcpy(h.Batch() + kSvpBatchViewOffsets + 16 * k + 4 * lane, &viewOffset[k], 4);
          }
        }
      // A plane takes 64 bytes: A, B, C and D, each spread over four lanes. D of plane 1 starts at
      // byte 64 + 48 = 112.
      for (uint32_t k = 0; k < 6; ++k)
        for (uint32_t q = 0; q < 4; ++q)
          for (uint32_t lane = 0; lane < 4; ++lane)
            std::memcpy(h.Batch() + kSvpBatchPlanes + 64 * k + 16 * q + 4 * lane, &planes[k][q], 4);
      // Start values that show accumulation, since an overwrite would lose them. 0x40000 is bit
      // 18, above the highest clip bit 16, so in the OR word it can only be the start value.
      const uint32_t andStart[4] = {~0u, ~0u, 0x2, ~0u}, orStart[4] = {0, 0x40000, 0, 0};
      std::memcpy(h.Batch() + kSvpBatchClipAnd, andStart, 16);
      std::memcpy(h.Batch() + kSvpBatchClipOr, orStart, 16);
      uint32_t mx = 0;
      ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));

      const bool plain = c.kind == kSvpJitKindUnnarrowed;
      const bool stores = !(c.stageFlags & kSvpStageNoStores);
      for (uint32_t vertex = 0; vertex < 4; ++vertex) {
        float want[4] = {p[vertex][0], p[vertex][1], p[vertex][2], p[vertex][3]};
        // Only the stored position is projected; the clip codes below are modelled from the
        // unprojected p.
        if (!plain && (c.pipelineFlags & kSvpBatchFlagProject)) {
          const float r = 1.0f / want[3];
          for (uint32_t k = 0; k < 3; ++k) want[k] = want[k] * r * viewScale[k] + viewOffset[k];
          want[3] = r;
        }
        for (uint32_t k = 0; k < 4; ++k) {
          const uint64_t byte = at + vertex * kStride + kOffset + 4 * k;
          if (!stores) {
            EXPECT_EQ(h.File()[byte], 0xEE);
          } else {
            EXPECT_NEAR(At(h, byte), want[k], std::fabs(want[k]) * 1e-6f) << "vertex " << vertex << " component " << k;
          }
        }
        uint32_t code = 0;
        std::memcpy(&code, h.File() + flags + 4 * vertex, 4);
        // A count of 40 must act as 6, the number of planes filled in above.
        const uint32_t model = ClipModel(p[vertex], c.scale, planes, std::min(c.planeCount, 6u));
        // Without stores the flag words keep their fill, yet the AND and OR words still take the
        // clip code; only the plain kind leaves those alone.
        if (plain || !stores) {
          EXPECT_EQ(code, 0xEEEEEEEEu);
        } else {
          EXPECT_EQ(code, model) << "vertex " << vertex;
        }
        uint32_t andWord = 0, orWord = 0;
        std::memcpy(&andWord, h.Batch() + kSvpBatchClipAnd + 4 * vertex, 4);
        std::memcpy(&orWord, h.Batch() + kSvpBatchClipOr + 4 * vertex, 4);
        EXPECT_EQ(andWord, plain ? andStart[vertex] : andStart[vertex] & model);
        EXPECT_EQ(orWord, plain ? orStart[vertex] : orStart[vertex] | model);
      }
      // Four dword flags move the pointer 16 bytes, even when the stores are off.
      EXPECT_EQ(h.BatchPointer(kSvpBatchFlagWords), h.FileAddress(flags + (plain ? 0 : 16)));
    }
  }
}

TEST(SvpGenElements, ClipCodesOfTheFixedExamples) {
  // With unit clip scales and no user planes.
  const float unit[4] = {1, 1, 1, 1};
  const float a[4] = {2, 0, 0, 1}, b[4] = {0.5f, -3, 0.2f, 1};
  // x = 2 is above w = 1: bit 2 and, with unit scales, bit 8, so 0x4 + 0x100.
  EXPECT_EQ(ClipModel(a, unit, nullptr, 0), 0x104u);
  // y = -3 is below -w = -1: bits 3 and 9, so 0x8 + 0x200.
  EXPECT_EQ(ClipModel(b, unit, nullptr, 0), 0x208u);
  // Behind both of two planes: bits 0x800 and 0x1000.
  const float planes[2][4] = {{0, 0, 1, 0}, {0, 0, 1, 0}};
  const float behind[4] = {0, 0, -0.5f, 1};
  EXPECT_EQ(ClipModel(behind, unit, planes, 2), 0x1800u);
}

TEST(SvpGenElements, RefusedRecords) {
  KindHarness h(true);
  // Nothing is run here, so the list is set up by hand instead of by Build; the harness destructor
  // releases it.
  SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
  ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
  const SvpOutputElement bad[] = {
      {32, 0, 0xF, 0, kSvpOutputFloat, SvpMakeWord(kSvpTypeOutput, 0)},          // stream past 31
      {0, 0, 0xF, 0, kSvpOutputFloat, SvpMakeWord(kSvpTypeOutput, 900)},         // no such output
      {0, 0, 0xF, 0, kSvpOutputPosition, SvpMakeWord(kSvpTypeFloatConst, 0)},   // one value for all lanes
      {0, 0, 0xF, 0xFFFFFFF0u, kSvpOutputColor, SvpMakeWord(kSvpTypeOutput, 0)},  // offset past 32 bits
  };
  for (const SvpOutputElement& e : bad) {
    // Relies on X86BeginProgram clearing the error of the record before; if it did not, an
    // accepted record would still read 1.
    ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
    h.Jit()->formatGenerators[kSvpColourElement + e.kind](h.Jit(), &e, nullptr);
    EXPECT_EQ(h.Emit()->error, 1) << e.buffer << " " << e.source;
  }
  ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
  h.Jit()->formatGenerators[kSvpOutputElement](h.Jit(), nullptr, nullptr);
  EXPECT_EQ(h.Emit()->error, 1);
}

}  // namespace
}  // namespace orv::svp::elements
