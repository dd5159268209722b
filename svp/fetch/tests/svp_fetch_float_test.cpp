// The float fetch generators run over four vertices against the bytes of
// the stream (one vertex after another and packed, every mask, with the
// neighbouring components untouched), their records against the shapes
// fixed for them, and the table of either set.
#include <gtest/gtest.h>

#include <limits>

#include "svp/codegen/svp_gen_table.h"
#include "svp/pipeline/svp_jit_context.h"
#include "svp/fetch/svp_fetch_table.h"
#include "svp/fetch/tests/fetch_harness.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::fetchtest {
namespace {

constexpr float kUntouched = -7.0f;
constexpr uint32_t kReg = 3;

// The element's generator from the record's own table, then the block closed
// so the values reach the file.
bool BuildFetch(KindHarness& h, const SvpVertexElement& e) {
  return h.Build([&](SvpJitContext* j) {
    const SvpFormatGenerator g = j->formatGenerators[e.formatWord & kSvpFormatCodeMask];
    ASSERT_NE(g, nullptr);
    g(j, &e, nullptr);
    svpAllocateBlock(j->allocator);
  });
}

TEST(SvpFetchFloat, FourVerticesTransposedFromTheStream) {
  struct Case {
    uint32_t code, mask, layout;
    uint32_t written;  // components the generator must write
  };
  const Case cases[] = {
      {0, 0x1, 0, 0x1}, {1, 0x3, 0, 0x3}, {2, 0x7, 0, 0x7}, {3, 0xF, 0, 0xF},
      // A mask of the first components hands off to the shorter form.
      {1, 0x1, 0, 0x1}, {2, 0x1, 0, 0x1}, {2, 0x3, 0, 0x3}, {3, 0x1, 0, 0x1}, {3, 0x3, 0, 0x3}, {3, 0x7, 0, 0x7},
      // Mask 0 and masks with gaps fetch the whole element.
      {3, 0x0, 0, 0xF}, {3, 0x5, 0, 0xF}, {2, 0x4, 0, 0x7},
      // Packed streams: component k at offset + 16k.
      {0, 0x1, kSvpLayoutPacked, 0x1}, {1, 0x3, kSvpLayoutPacked, 0x3}, {2, 0x7, kSvpLayoutPacked, 0x7},
      {3, 0xF, kSvpLayoutPacked, 0xF}, {3, 0x3, kSvpLayoutPacked, 0x3},
  };
  constexpr uint32_t kStream = 5, kStride = 28, kOffset = 8, kPackedOffset = 32;
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << m.what << " code " << c.code << " mask " << c.mask << " layout " << c.layout);
      KindHarness h(m.is64, m.sse2);
      UseSet(h, m.sse2);
      const bool packed = c.layout == kSvpLayoutPacked;
      const uint32_t offset = packed ? kPackedOffset : kOffset;
      // Bits 28-31 of the format word are not part of the code.
      const SvpVertexElement e{kStream, kSvpFillFetch, uint8_t(c.mask), 0, offset, c.code | 0xA0000000u,
                               SvpMakeWord(kSvpTypeInput, kReg), c.layout};
      ASSERT_TRUE(BuildFetch(h, e));
      for (uint32_t k = 0; k < 4; ++k) SetVector(h, kReg, k, kUntouched);
      const uint64_t at = PlaceStream(h, kStream, 0x1000, kStride);
      FillStream(h, at, 0x200, 1.0f);
      uint32_t mx = 0;
      ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
      for (uint32_t comp = 0; comp < 4; ++comp) {
        float got[4];
        ReadVector(h, kReg, comp, got);
        for (uint32_t v = 0; v < 4; ++v) {
          const uint64_t byte = packed ? offset + 16 * comp + 4 * v : v * kStride + offset + 4 * comp;
          const float want = (c.written >> comp) & 1 ? StreamFloat(h, at, byte) : kUntouched;
          EXPECT_EQ(got[v], want) << "component " << comp << " vertex " << v;
        }
      }
    }
  }
}

// Code 2 with the bounds update: the batch's pipeline flag decides.
TEST(SvpFetchFloat, ThreeFloatsFoldIntoTheBoundsOnlyWhenTheBatchAsks) {
  constexpr uint32_t kStream = 2, kStride = 12;
  const float big = std::numeric_limits<float>::max();
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (const bool asked : {true, false}) {
      SCOPED_TRACE(testing::Message() << m.what << (asked ? " flag set" : " flag clear"));
      KindHarness h(m.is64, m.sse2);
      UseSet(h, m.sse2);
      h.Jit()->jitFlags |= kSvpJitFetchBounds;
      const SvpVertexElement e{kStream, kSvpFillFetch, 0x7, 0, 0, kSvpFetchFloat3, SvpMakeWord(kSvpTypeInput, 1), 0};
      ASSERT_TRUE(BuildFetch(h, e));
      const uint64_t at = PlaceStream(h, kStream, 0x800, kStride);
      const float xyz[4][3] = {{1, -2, 3}, {-4, 5, 0.5f}, {7, 8, -9}, {0, 0, 0}};
      std::memcpy(h.File() + at, xyz, sizeof xyz);
      h.BatchWord(kSvpBatchPipelineFlags) = asked ? kSvpBatchFlagBounds : 0;
      // Lane 3 of the minimum starts below its value: the minimum keeps it.
      for (int32_t k = 0; k < 12; ++k) {
        float lo = k == 3 ? -100.0f : big, hi = -big;
        std::memcpy(h.Batch() + kSvpBatchBoundsMin + 4 * k, &lo, 4);
        std::memcpy(h.Batch() + kSvpBatchBoundsMax + 4 * k, &hi, 4);
      }
      uint32_t mx = 0;
      ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
      for (uint32_t comp = 0; comp < 3; ++comp)
        for (uint32_t v = 0; v < 4; ++v) {
          float lo, hi;
          std::memcpy(&lo, h.Batch() + kSvpBatchBoundsMin + 16 * comp + 4 * v, 4);
          std::memcpy(&hi, h.Batch() + kSvpBatchBoundsMax + 16 * comp + 4 * v, 4);
          const float start = comp == 0 && v == 3 ? -100.0f : big;
          EXPECT_EQ(lo, asked ? std::min(start, xyz[v][comp]) : start) << comp << " " << v;
          EXPECT_EQ(hi, asked ? xyz[v][comp] : -big) << comp << " " << v;
        }
    }
  }
}


TEST(SvpFetchFloat, RecordShapes) {
  const uint32_t dest = SvpMakeWord(kSvpTypeInput, 0);
  // Code 0, stream 3, offset 12 begins mov eax, [esi + 268]; mov edx, [esi + 24]; movss t, [edx + 12].
  const std::vector<X86Inst> one = RecordsOf({3, 0, 0x1, 0, 12, kSvpFetchFloat1, dest, 0}, true);
  ASSERT_GE(one.size(), 3u);
  EXPECT_EQ(one[0].op, 0);
  EXPECT_EQ(one[0].dst.reg, kX86Eax);
  EXPECT_EQ(one[0].src.disp, 268);
  EXPECT_EQ(one[1].op, 0);
  EXPECT_EQ(one[1].dst.reg, kX86PtrEdx);
  EXPECT_EQ(one[1].src.disp, 24);
  EXPECT_EQ(one[2].op, 86);
  EXPECT_EQ(one[2].src.reg, kX86PtrEdx);
  EXPECT_EQ(one[2].src.disp, 12);

  for (const bool sse2 : {false, true}) {
    const std::vector<uint32_t> two = Ops(RecordsOf({1, 0, 0x3, 0, 4, kSvpFetchFloat2, dest, 0}, sse2));
    // A code-3 element read as x, y is the code-1 element.
    EXPECT_EQ(Ops(RecordsOf({1, 0, 0x3, 0, 4, kSvpFetchFloat4, dest, 0}, sse2)), two) << sse2;
    EXPECT_NE(Ops(RecordsOf({1, 0, 0x0, 0, 4, kSvpFetchFloat4, dest, 0}, sse2)), two) << sse2;
    // The sets differ in the low-half load only.
    std::vector<uint32_t> other = Ops(RecordsOf({1, 0, 0x3, 0, 4, kSvpFetchFloat2, dest, 0}, !sse2));
    for (uint32_t& op : other) op = op == 71 || op == 119 ? (sse2 ? 119 : 71) : op;
    EXPECT_EQ(other, two);
  }
  // Packed three floats: three aligned loads at o, o + 16, o + 32 and no bounds code.
  const std::vector<X86Inst> packed = RecordsOf({0, 0, 0x7, 0, 64, kSvpFetchFloat3, dest, kSvpLayoutPacked}, true,
                                                kSvpJitFetchBounds);
  std::vector<int32_t> loads;
  for (const X86Inst& r : packed) {
    EXPECT_NE(r.op, 19) << "no branch";
    if (r.src.reg == kX86PtrEdx) loads.push_back(r.src.disp);
  }
  EXPECT_EQ(loads, (std::vector<int32_t>{64, 80, 96}));
}

TEST(SvpFetchFloat, TablesOfEitherSet) {
  const SvpFetchGenTable& sse = svpFetchGenTableSse();
  const SvpFetchGenTable& sse2 = svpFetchGenTableSse2();
  for (uint32_t k = 0; k < kSvpFetchFormatCount; ++k) {
    EXPECT_EQ(sse[k] == nullptr, k > 16) << k;
    const bool empty = k == 4 || k == 13 || k == 14 || (k >= 17 && k <= 29) || k == 75 || k == 79;
    EXPECT_EQ(sse2[k] == nullptr, empty) << k;
  }
  EXPECT_EQ(sse[0], static_cast<SvpFormatGenerator>(svpGenFetchFloat1));
  EXPECT_EQ(sse2[0], static_cast<SvpFormatGenerator>(svpGenFetchFloat1Forward));
  // The record's context holds the set its level chose.
  for (const bool level2 : {false, true}) {
    KindHarness h(true);
    if (!level2) {
      h.Emit()->flags &= ~uint32_t(kX86LevelSse2);
      ASSERT_EQ(svpSelectCodegenTables(h.Jit(), h.Emit(), h.Jit()->allocator, &h.State()), 0);
    }
    for (uint32_t k = 0; k < kSvpFetchFormatCount; ++k)
      EXPECT_EQ(h.Jit()->formatGenerators[k], (level2 ? sse2 : sse)[k]) << k;
  }
}

TEST(SvpFetchFloat, ElementsThatCannotBeFetchedFailWithOne) {
  const SvpVertexElement bad[] = {
      {32, 0, 0xF, 0, 0, kSvpFetchFloat4, SvpMakeWord(kSvpTypeInput, 0), 0},           // stream past 31
      {0, 0, 0xF, 0, 0xFFFFFFF0u, kSvpFetchFloat4, SvpMakeWord(kSvpTypeInput, 0), 0},  // offset past 32 bits
      {0, 0, 0xF, 0, 0, kSvpFetchFloat4, SvpMakeWord(kSvpTypeInput, 999), 0},          // no such input
      {0, 0, 0xF, 0, 0, kSvpFetchFloat4, SvpMakeWord(kSvpTypeFloatConst, 0), 0},       // one value for all lanes
      {0, 0, 0x1, 0, 0, kSvpFetchFloat1, SvpMakeWord(70, 0), 0},                        // no such type
  };
  for (const SvpVertexElement& e : bad) {
    KindHarness h(true);
    SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
    ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
    ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
    h.Jit()->formatGenerators[e.formatWord](h.Jit(), &e, nullptr);
    EXPECT_EQ(h.Emit()->error, 1) << e.stream << " " << e.offset << " " << e.destination;
  }
}

}  // namespace
}  // namespace orv::svp::fetchtest
