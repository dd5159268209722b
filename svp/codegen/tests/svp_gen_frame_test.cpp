// The generated function's frame run for real: the group loop, the MXCSR
// the code runs under and the caller gets back, the output stream advance,
// and clean decoding, in 64-bit code natively and 32-bit code emulated.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "svp/codegen/tests/kind_harness.h"
#include "svp/x86/tests/objdump_text.h"

namespace orv::svp {
namespace {

using kindtest::KindHarness;
using kindtest::Mode;
using kindtest::Skip;
using kindtest::kModes;

// Batch-state words the test body uses: a group counter and the MXCSR the
// body ran under (both free in a run without clipping).
constexpr int32_t kBodyCount = 3488, kBodyMxcsr = 3504;
// Operation numbers in the emitter's own table, not machine opcodes. They must follow that table
// if it is renumbered.
constexpr uint32_t kAddImm = 37, kStmxcsr = 88;

// Stands in for a shader body and is executed once per group of four vertices. It relies on the
// frame keeping the batch state's address in esi, and leaves its findings in two batch words that
// the tests read afterwards.
void CountingBody(SvpJitContext* c) {
  X86EmitContext* e = c->emitContext;
  const int32_t esi = 0x40 | kX86Esi;
  // Adds 1 to the counter in memory, so its final value is the number of times the loop went
  // round.
  X86EmitWithImm(e, kAddImm, esi, X86ModeWord(kX86BaseDisp32), kBodyCount, 0, kX86NoOperand, 0, 1, 0);
  X86Emit(e, kStmxcsr, esi, X86ModeWord(kX86BaseDisp32), kBodyMxcsr, 0, kX86NoOperand, 0);
}

TEST(SvpFunctionFrame, GroupLoopAndMxcsr) {
  struct Case {
    const char* what;
    uint32_t callerMxcsr;
    bool loads;
  };
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    KindHarness probe(m.is64, m.sse2);
    // Whether denormals-are-zero belongs to the defined MXCSR depends on the level the harness
    // picked, so it is read from a harness and not assumed. The table of cases needs it before the
    // harnesses under test exist.
    const bool daz = (probe.Emit()->flags & kX86LevelDenormalsZero) != 0;
    const uint32_t defined = kSvpMxcsrDefined | (daz ? kSvpMxcsrDenormalsZero : 0);
    // loads tells whether the frame must load its own MXCSR. Only control bits count: 0x21 sets
    // two sticky exception flags and must not cause a load, while a change in rounding, flushing,
    // masks or denormal handling must.
    const Case cases[] = {
        {"the defined one", defined, false},
        {"the defined one with sticky status bits", defined | 0x21, false},
        {"round down", defined | 0x2000, true},
        {"flush to zero", defined | 0x8000, true},
        {"divide-by-zero unmasked", defined & ~0x200u, true},
        {"denormals-are-zero the other way", defined ^ kSvpMxcsrDenormalsZero, true},
    };
    for (const Case& c : cases) {
      // 1, 2 and 100 groups: a single pass, one jump back, and a long run in which an error in the
      // loop count would add up.
      for (uint32_t vertices : {4u, 8u, 400u}) {
        KindHarness h(m.is64, m.sse2);
        ASSERT_TRUE(h.Build(CountingBody)) << m.what;
        uint32_t after = 0;
        ASSERT_TRUE(h.Run(vertices, c.callerMxcsr, &after)) << m.what << ", " << c.what;
        EXPECT_EQ(h.BatchWord(kBodyCount), vertices / 4) << m.what << ", " << c.what;
        // The group count is used up by the loop, so it must end at exactly 0.
        EXPECT_EQ(h.BatchWord(kSvpBatchGroupCount), 0u) << m.what << ", " << c.what;
        EXPECT_EQ(h.BatchWord(kSvpBatchSavedMxcsr), c.callerMxcsr) << m.what << ", " << c.what;
        EXPECT_EQ(h.BatchWord(kSvpBatchMxcsrLoaded), c.loads ? 1u : 0u) << m.what << ", " << c.what;
        // Status bits are masked out because arithmetic may set them at any time; the control bits
        // must be the defined ones whatever the caller had.
        EXPECT_EQ(h.BatchWord(kBodyMxcsr) & ~kSvpMxcsrStatusBits, defined) << m.what << ", " << c.what;
        EXPECT_EQ(after & ~kSvpMxcsrStatusBits, c.callerMxcsr & ~kSvpMxcsrStatusBits) << m.what << ", " << c.what;
      }
    }
  }
}

TEST(SvpFunctionFrame, DirectOutputStreamsAdvance) {
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (uint32_t kind : {0u, uint32_t(kSvpJitKindPosition), uint32_t(kSvpJitKindUnnarrowed)}) {
      for (bool direct : {false, true}) {
        KindHarness h(m.is64, m.sse2);
        // Clears the kind field before setting it, so that a kind of 0 is tested as well.
        h.Jit()->jitFlags = (h.Jit()->jitFlags & ~kSvpJitKindMask) | kind;
        h.State().outputFlags = direct ? kSvpOutputDirect : 0;
        const uint32_t streams[] = {0, 3, 31};
        // The list of streams, its length, and a result that starts at 0 and becomes nonzero when
        // the tail emits an advance.
        SvpEpilogueArgs tail{streams, 3, 0};
        ASSERT_TRUE(h.Build(CountingBody, &tail)) << m.what;
        const bool advances = direct || kind == kSvpJitKindUnnarrowed;
        EXPECT_EQ(tail.result != 0, advances) << m.what << " kind " << kind;
        for (uint32_t s : streams) {
          // Strides and pointers differ per stream, so advancing the wrong stream or using another
          // one's stride shows up. Strides are 4 bytes apart in the batch state, pointers 8.
          h.BatchWord(kSvpBatchOutputStrides + 4 * int32_t(s)) = 20 + s;
          h.BatchWord(kSvpBatchOutputPointers + 8 * int32_t(s)) = 0x1000 * (s + 1);
        }
        uint32_t after = 0;
        ASSERT_TRUE(h.Run(12, kSvpMxcsrDefined, &after)) << m.what;
        for (uint32_t s : streams) {
          // Twelve vertices are 3 groups of 4. Stream 3 has stride 23 and so moves by 276 bytes,
          // from 0x4000 to 0x4114.
          const uint32_t moved = advances ? 3 * 4 * (20 + s) : 0;
          EXPECT_EQ(h.BatchWord(kSvpBatchOutputPointers + 8 * int32_t(s)), 0x1000 * (s + 1) + moved)
              << m.what << " kind " << kind << " stream " << s;
        }
      }
    }
  }
}

TEST(SvpFunctionFrame, RefusedTails) {
  struct Case {
    const char* what;
    uint32_t kind;
    uint32_t stream;
  };
  const Case cases[] = {{"a stream outside the batch state", kSvpJitKindUnnarrowed, kSvpOutputStreams},
                        {"a position stream outside the batch state", kSvpJitKindAttribute, 0}};
  for (const Case& c : cases) {
    KindHarness h(true);
    h.Jit()->jitFlags |= c.kind;
    // Out of range in both cases, but it only matters for the attribute kind. There the listed
    // stream 0 is valid, so the refusal must come from the position stream. In the other case the
    // listed stream is one past the last.
    h.State().positionStream = kSvpOutputStreams + 3;
    SvpEpilogueArgs tail{&c.stream, 1, 0};
    EXPECT_FALSE(h.Build(CountingBody, &tail)) << c.what;
    EXPECT_EQ(h.Emit()->error, 1) << c.what;
  }
}

TEST(SvpFunctionFrame, EveryFrameDecodes) {
  if (!x86test::HaveObjdump()) GTEST_SKIP() << "no objdump";
  for (const Mode& m : kModes) {
    for (bool kind2 : {false, true}) {
      KindHarness h(m.is64, m.sse2);
      // The attribute kind without direct output goes through the linear area, whose copy is the
      // rep movsl looked for below.
      h.State().outputFlags = kind2 ? 0 : kSvpOutputDirect;
      if (kind2) h.Jit()->jitFlags |= kSvpJitKindAttribute;
      const uint32_t streams[] = {1, 2};
      SvpEpilogueArgs tail{streams, 2, 0};
      ASSERT_TRUE(h.Build(CountingBody, &tail)) << m.what;
      const std::string text = x86test::ObjdumpText(h.code, m.is64);
      ASSERT_FALSE(text.empty());
      EXPECT_EQ(text.find("(bad)"), std::string::npos) << m.what << "\n" << text;
      EXPECT_NE(text.find("ldmxcsr"), std::string::npos) << m.what;
      // The 32-bit function removes its one 4-byte argument from the stack itself.
      EXPECT_NE(text.find(m.is64 ? "ret" : "ret    $0x4"), std::string::npos) << m.what << "\n" << text;
      if (m.is64) {
        // The Windows x64 convention makes xmm6 to xmm15 the callee's to preserve. With 16 bytes
        // each from xmm6 at offset 0, xmm15 lands at 9 * 16 = 0x90.
        EXPECT_NE(text.find("movaps %xmm15,0x90(%rsp)"), std::string::npos) << text;
      }
      if (!m.sse2) {
        // Without SSE2 the code may use MMX registers, which share the x87 stack. emms has to free
        // them before the caller does x87 arithmetic.
        EXPECT_NE(text.find("emms"), std::string::npos) << text;
      }
      if (kind2) {
        EXPECT_NE(text.find("rep movsl"), std::string::npos) << text;
      }
    }
  }
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

// Kind 2 through the linear area against a model: the batch test skips and
// counts groups without a flagged vertex, copies each kept group's
// positions to the position stream, and the tail writes only flagged
// vertices while the output buffer moves on one vertex per vertex.
TEST(SvpFunctionFrame, Kind2CopiesFlaggedVertices) {
  constexpr uint32_t kSize = 20, kVertices = 16, kGroups = kVertices / 4, kPositionStream = 2, kStride = 32;
  // Only bit 0 flags a vertex. Groups 0 and 2 are kept and groups 1 and 3 skipped, the last one
  // although its values 2, 4 and 6 aren't zero.
  const uint32_t flags[kVertices] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 2, 4, 6};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    KindHarness h(m.is64, m.sse2);
    h.Jit()->jitFlags |= kSvpJitKindAttribute;
    h.State().positionStream = kPositionStream;
    ASSERT_TRUE(h.Build(nullptr)) << m.what;
    // Buffers at the top of the register file, out of the code's way.
    const uint64_t top = h.State().workerFileBytes;
    const uint64_t flagAt = top - 0x2000, outAt = top - 0x1800, posAt = top - 0x1000, posOutAt = top - 0x400;
    ASSERT_LE(kVertices * kSize, 0x800u);
    std::memcpy(h.File() + flagAt, flags, sizeof flags);
    // 0xEE marks bytes the code must not touch; a skipped vertex has to keep it in all 20 bytes.
    std::memset(h.File() + outAt, 0xEE, kVertices * kSize);
    for (uint32_t i = 0; i < kGroups * 64; ++i) h.File()[posAt + i] = uint8_t(i * 7 + 1);
    std::memset(h.File() + posOutAt, 0, 4 * kStride);
    // One group's worth of vertices, 80 bytes. There is no body to rewrite the area, so each kept
    // group copies out the same contents.
    for (uint32_t i = 0; i < 4 * kSize; ++i) h.Batch()[kSvpBatchLinearArea + i] = uint8_t(i + 3);
    h.SetBatchPointer(kSvpBatchFlagWords, h.FileAddress(flagAt));
    h.SetBatchPointer(kSvpBatchLinearOutput, h.FileAddress(outAt));
    h.SetBatchPointer(kSvpBatchPositionPointer, h.FileAddress(posAt));
    h.SetBatchPointer(kSvpBatchOutputPointers + 8 * kPositionStream, h.FileAddress(posOutAt));
    h.BatchWord(kSvpBatchOutputStrides + 4 * kPositionStream) = kStride;
    h.BatchWord(kSvpBatchLinearVertexBytes) = kSize;
    h.BatchWord(kSvpBatchPositionAdvance) = 64;
    uint32_t after = 0;
    ASSERT_TRUE(h.Run(kVertices, kSvpMxcsrDefined, &after)) << m.what;

    uint32_t skipped = 0, lastKept = 0;
    for (uint32_t g = 0; g < kGroups; ++g) {
      bool any = false;
      for (uint32_t v = 0; v < 4; ++v) any |= (flags[4 * g + v] & 1) != 0;
      if (!any) ++skipped;
      else lastKept = g;
    }
    EXPECT_EQ(h.BatchWord(kSvpBatchSkippedGroups), skipped) << m.what;
    for (uint32_t k = 0; k < kVertices; ++k)
      for (uint32_t j = 0; j < kSize; ++j) {
        // The source is the vertex's place within its group. Vertex 9 is the second of group 2, so
        // its first byte is 1 * 20 + 0 + 3 = 23.
        const uint8_t want = (flags[k] & 1) ? uint8_t((k % 4) * kSize + j + 3) : 0xEE;
        ASSERT_EQ(h.File()[outAt + k * kSize + j], want) << m.what << " vertex " << k << " byte " << j;
      }
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t j = 0; j < 16; ++j)
        ASSERT_EQ(h.File()[posOutAt + k * kStride + j], uint8_t((lastKept * 64 + 16 * k + j) * 7 + 1))
            << m.what << " position vector " << k;
    // The three input and output pointers pass over skipped groups too: 16 * 20 = 320 bytes of
    // output, 64 of flags and 256 of positions. Otherwise later groups would be read and written
    // out of step.
    EXPECT_EQ(h.BatchPointer(kSvpBatchLinearOutput), h.FileAddress(outAt + kVertices * kSize)) << m.what;
    EXPECT_EQ(h.BatchPointer(kSvpBatchFlagWords), h.FileAddress(flagAt + 4 * kVertices)) << m.what;
    EXPECT_EQ(h.BatchPointer(kSvpBatchPositionPointer), h.FileAddress(posAt + 64 * kGroups)) << m.what;
  }
}

// Kind 2 with direct output: the position stream moves on once, listed or
// not; other kinds emit no batch test.
TEST(SvpFunctionFrame, Kind2DirectAdvancesPositionOnce) {
  constexpr uint32_t kPositionStream = 5;
  for (bool listed : {false, true}) {
    KindHarness h(true);
    h.Jit()->jitFlags |= kSvpJitKindAttribute;
    h.State().positionStream = kPositionStream;
    h.State().outputFlags = kSvpOutputDirect;
    const uint32_t streams[] = {1, kPositionStream};
    // With a count of 1 the position stream is left out of the list. It must then advance all the
    // same, and not twice when it is listed.
    SvpEpilogueArgs tail{streams, listed ? 2u : 1u, 0};
    ASSERT_TRUE(h.Build(nullptr, &tail));
    const uint64_t top = h.State().workerFileBytes;
    // The first group is flagged and the second is not, so one group is skipped while both still
    // count towards the advance.
    const uint32_t flags[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    std::memcpy(h.File() + top - 0x2000, flags, sizeof flags);
    h.SetBatchPointer(kSvpBatchFlagWords, h.FileAddress(top - 0x2000));
    h.SetBatchPointer(kSvpBatchPositionPointer, h.FileAddress(top - 0x1000));
    h.SetBatchPointer(kSvpBatchOutputPointers + 8 * kPositionStream, h.FileAddress(top - 0x800));
    h.BatchWord(kSvpBatchOutputStrides + 4 * kPositionStream) = 16;
    h.SetBatchPointer(kSvpBatchOutputPointers + 8, 0x1000);
    h.BatchWord(kSvpBatchOutputStrides + 4) = 8;
    uint32_t after = 0;
    ASSERT_TRUE(h.Run(8, kSvpMxcsrDefined, &after));
    // 2 groups of 4 vertices at stride 16 move it by 128 bytes; a second advance would give 256.
    EXPECT_EQ(h.BatchPointer(kSvpBatchOutputPointers + 8 * kPositionStream), h.FileAddress(top - 0x800 + 2 * 4 * 16))
        << listed;
    EXPECT_EQ(h.BatchPointer(kSvpBatchOutputPointers + 8), 0x1000u + 2 * 4 * 8) << listed;
    EXPECT_EQ(h.BatchWord(kSvpBatchSkippedGroups), 1u) << listed;
  }
  KindHarness other(true);
  // Starts at 7 so that the 0 expected below must have been written by the call.
  SvpBatchTestArgs test{7};
  const uint32_t before = other.Emit()->recordCount;
  svpEmitKind2Batch(other.Jit(), &test);
  EXPECT_EQ(test.result, 0u);
  EXPECT_EQ(other.Emit()->recordCount, before);
}

}  // namespace
}  // namespace orv::svp
