// The per-group fetch routine called from a generated function over two
// groups: every element and fill lands in the file, each stream moves on
// by four strides once per group; and the elements it refuses.
#include <gtest/gtest.h>

#include "svp/fetch/svp_fetch_table.h"
#include "svp/fetch/svp_group_fetch.h"
#include "svp/fetch/tests/fetch_harness.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::fetchtest {
namespace {

enum : uint32_t { kOpMov = 0, kOpCallIndirect = 15 };

// A function body that calls the routine whose address the batch state holds.
void CallRoutine(SvpJitContext* j) {
  // The open block is closed before any fixed register is named: the load and the call after it
  // use eax and esi directly, not registers the allocator hands out.
  svpAllocateBlock(j->allocator);
  // The routine's address is read from the batch state when the function runs, so the test can
  // build this body first and store the pointer afterwards.
  X86Emit(j->emitContext, kOpMov, kX86PtrEax, kX86Register, 0, kX86PtrEsi, X86ModeWord(kX86BaseDisp32),
          kSvpBatchGroupFetch);
  X86EmitDst(j->emitContext, kOpCallIndirect, kX86PtrEax, kX86Register, 0);
}

TEST(SvpGroupFetch, ElementsOfTwoGroupsThroughTheRoutine) {
  constexpr uint32_t kStride1 = 20, kStride4 = 8;
  // Two elements share stream 1, at offsets 4 and 0, which is what puts the one step per stream to
  // the test. The two fills carry format code 99 and must still build, since a fill reads no
  // stream. Their masks 0x9 and 0x2 write components 0, 3 and 1 of input 3, leaving component 2
  // alone.
  const SvpVertexElement elements[] = {
      {1, kSvpFillFetch, 0xF, 0, 4, kSvpFetchFloat4, SvpMakeWord(kSvpTypeInput, 0), 0},
      {1, kSvpFillFetch, 0x1, 0, 0, kSvpFetchFloat1, SvpMakeWord(kSvpTypeInput, 1), 0},
      {4, kSvpFillFetch, 0x3, 0, 0, kSvpFetchFloat2, SvpMakeWord(kSvpTypeInput, 2), 0},
      {0, kSvpFillOne, 0x9, 0, 0, 99, SvpMakeWord(kSvpTypeInput, 3), 0},
      {0, kSvpFillZero, 0x2, 0, 0, 99, SvpMakeWord(kSvpTypeInput, 3), 0},
  };
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    SCOPED_TRACE(m.what);
    KindHarness h(m.is64, m.sse2);
    UseSet(h, m.sse2);
    // Flow state an earlier compile left must not mask the routine's stores.
    h.Emit()->flowWord = 1;
    // Starts at neither result, so the 0 expected below has to be written by the call.
    int status = -1;
    const int32_t at = svpBuildGroupFetchRoutine(&h.State(), elements, std::size(elements), &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(at, 0);
    EXPECT_EQ(at % 64, 0);
    // The copy runs from the routine's start to the end of the buffer, so it must be taken before
    // anything else is appended there.
    const std::vector<uint8_t> routine(h.State().codeBuffer.data + at,
                                       h.State().codeBuffer.data + h.State().codeBuffer.length);
    ASSERT_TRUE(h.Build(CallRoutine));
    if (m.is64) {
      h.SetBatchPointer(kSvpBatchGroupFetch, reinterpret_cast<uintptr_t>(h.State().codeBuffer.data + at));
    } else {
      // The emulator sees the function's bytes only: the routine goes after them.
      const size_t place = (h.code.size() + 63) & ~size_t{63};
      h.code.resize(place, 0xCC);
      h.code.insert(h.code.end(), routine.begin(), routine.end());
      h.SetBatchPointer(kSvpBatchGroupFetch, 0x100000 + place);
    }
    for (uint32_t k = 0; k < 4; ++k) SetVector(h, 3, k, -7.0f);
    // Marks all four lanes inactive. A store that honoured the mask would leave the old register
    // values, and the comparisons below would fail.
    for (int32_t k = 0; k < 4; ++k) h.BatchWord(kSvpInactiveMaskOffset + 4 * k) = ~0u;
    const uint64_t s1 = PlaceStream(h, 1, 0x1000, kStride1);
    const uint64_t s4 = PlaceStream(h, 4, 0x800, kStride4);
    FillStream(h, s1, 0x200, 100.0f);
    FillStream(h, s4, 0x100, -50.0f);
    uint32_t mx = 0;
    ASSERT_TRUE(h.Run(8, kSvpMxcsrDefined, &mx));
    // The file holds the second group, vertices 4-7.
    for (uint32_t v = 0; v < 4; ++v) {
      const uint32_t vertex = 4 + v;
      float got[4];
      for (uint32_t c = 0; c < 4; ++c) {
        ReadVector(h, 0, c, got);
        // Vertex 5, component 2 is read from byte 5 * 20 + 4 + 8 = 112 of stream 1.
        EXPECT_EQ(got[v], StreamFloat(h, s1, vertex * kStride1 + 4 + 4 * c)) << "v0 " << c;
      }
      ReadVector(h, 1, 0, got);
      EXPECT_EQ(got[v], StreamFloat(h, s1, vertex * kStride1));
      for (uint32_t c = 0; c < 2; ++c) {
        ReadVector(h, 2, c, got);
        EXPECT_EQ(got[v], StreamFloat(h, s4, vertex * kStride4 + 4 * c)) << "v2 " << c;
      }
      // Component 2 is in neither fill's mask, so it keeps the -7 set before the run.
      const float fills[4] = {1.0f, 0.0f, -7.0f, 1.0f};
      for (uint32_t c = 0; c < 4; ++c) {
        ReadVector(h, 3, c, got);
        EXPECT_EQ(got[v], fills[c]) << "v3 " << c;
      }
    }
    // Two groups: eight strides on, once per stream.
    EXPECT_EQ(h.BatchPointer(kSvpBatchStreamPointers + 8), h.FileAddress(s1 + 8 * kStride1));
    // Pointer slots are eight bytes apart in both modes, so stream 4 is at 32. Stream 1 must have
    // moved 8 * 20 = 160 bytes; stepping once per element would give 320.
    EXPECT_EQ(h.BatchPointer(kSvpBatchStreamPointers + 32), h.FileAddress(s4 + 8 * kStride4));
  }
}

TEST(SvpGroupFetch, RefusedElementsAppendNothing) {
  const uint32_t dest = SvpMakeWord(kSvpTypeInput, 0);
  struct Case {
    const char* what;
    SvpVertexElement e;
    bool sse2;
  };
  const Case cases[] = {
      {"a code the SSE2 set leaves empty", {0, 0, 0xF, 0, 0, 4, dest, 0}, true},
      {"a code the SSE set leaves empty", {0, 0, 0xF, 0, 0, 30, dest, 0}, false},
      {"a code past the table", {0, 0, 0xF, 0, 0, 82, dest, 0}, true},
      {"a fill past 2", {0, 3, 0xF, 0, 0, 0, dest, 0}, true},
      {"a stream past 31", {200, 0, 0xF, 0, 0, 3, dest, 0}, true},
      {"a fill into a constant", {0, 1, 0x1, 0, 0, 0, SvpMakeWord(kSvpTypeFloatConst, 0), 0}, true},
      {"a destination without storage", {0, 0, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInput, 4000), 0}, true},
  };
  for (const Case& c : cases) {
    KindHarness h(true, c.sse2);
    UseSet(h, c.sse2);
    const size_t before = h.State().codeBuffer.length;
    int status = 0;
    // The valid element comes first, so the refusal is met with good work already ahead of it, and
    // the buffer length must still be unchanged.
    const SvpVertexElement e[] = {{1, 0, 0xF, 0, 0, kSvpFetchFloat4, SvpMakeWord(kSvpTypeInput, 1), 0}, c.e};
    EXPECT_EQ(svpBuildGroupFetchRoutine(&h.State(), e, 2, &status), -1) << c.what;
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_EQ(h.State().codeBuffer.length, before) << c.what;
    // The record still builds what it can.
    EXPECT_GE(svpBuildGroupFetchRoutine(&h.State(), e, 1, &status), 0) << c.what;
    EXPECT_EQ(status, 0);
  }
  KindHarness h(true);
  int status = 0;
  // Each element is an acceptable fill by itself, so only the count, one over the limit, can cause
  // the refusal.
  std::vector<SvpVertexElement> many(kSvpMaxFetchElements + 1, {0, 1, 0x1, 0, 0, 0, SvpMakeWord(kSvpTypeInput, 0), 0});
  EXPECT_EQ(svpBuildGroupFetchRoutine(&h.State(), many.data(), uint32_t(many.size()), &status), -1);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(svpBuildGroupFetchRoutine(&h.State(), nullptr, 1, &status), -1);
  EXPECT_EQ(svpBuildGroupFetchRoutine(nullptr, many.data(), 1, &status), -1);
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace orv::svp::fetchtest
