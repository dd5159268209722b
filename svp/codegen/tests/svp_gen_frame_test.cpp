// The generated function's frame run for real: the group loop, the MXCSR
// the code runs under and the caller gets back, the output stream advance,
// and clean decoding, in 64-bit code natively and 32-bit code emulated.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "svp/codegen/tests/kind_harness.h"

namespace orv::svp {
namespace {

using kindtest::KindHarness;

// Batch-state words the test body uses: a group counter and the MXCSR the
// body ran under (both free in a run without clipping).
constexpr int32_t kBodyCount = 3488, kBodyMxcsr = 3504;
constexpr uint32_t kAddImm = 37, kStmxcsr = 88;

void CountingBody(SvpJitContext* c) {
  X86EmitContext* e = c->emitContext;
  const int32_t esi = 0x40 | kX86Esi;
  X86EmitWithImm(e, kAddImm, esi, X86ModeWord(kX86BaseDisp32), kBodyCount, 0, kX86NoOperand, 0, 1, 0);
  X86Emit(e, kStmxcsr, esi, X86ModeWord(kX86BaseDisp32), kBodyMxcsr, 0, kX86NoOperand, 0);
}

struct Mode {
  const char* what;
  bool is64, sse2;
};
const Mode kModes[] = {{"64-bit native", true, true}, {"32-bit emulated, SSE2", false, true},
                       {"32-bit emulated, SSE", false, false}};

bool Skip(const Mode& m) { return !m.is64 && !kindtest::HaveEmulator(); }

TEST(SvpFunctionFrame, GroupLoopAndMxcsr) {
  struct Case {
    const char* what;
    uint32_t callerMxcsr;
    bool loads;
  };
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    KindHarness probe(m.is64, m.sse2);
    const bool daz = (probe.Emit()->flags & kX86LevelDenormalsZero) != 0;
    const uint32_t defined = kSvpMxcsrDefined | (daz ? kSvpMxcsrDenormalsZero : 0);
    const Case cases[] = {
        {"the defined one", defined, false},
        {"the defined one with sticky status bits", defined | 0x21, false},
        {"round down", defined | 0x2000, true},
        {"flush to zero", defined | 0x8000, true},
        {"divide-by-zero unmasked", defined & ~0x200u, true},
        {"denormals-are-zero the other way", defined ^ kSvpMxcsrDenormalsZero, true},
    };
    for (const Case& c : cases) {
      for (uint32_t vertices : {4u, 8u, 400u}) {
        KindHarness h(m.is64, m.sse2);
        ASSERT_TRUE(h.Build(CountingBody)) << m.what;
        uint32_t after = 0;
        ASSERT_TRUE(h.Run(vertices, c.callerMxcsr, &after)) << m.what << ", " << c.what;
        EXPECT_EQ(h.BatchWord(kBodyCount), vertices / 4) << m.what << ", " << c.what;
        EXPECT_EQ(h.BatchWord(kSvpBatchGroupCount), 0u) << m.what << ", " << c.what;
        EXPECT_EQ(h.BatchWord(kSvpBatchSavedMxcsr), c.callerMxcsr) << m.what << ", " << c.what;
        EXPECT_EQ(h.BatchWord(kSvpBatchMxcsrLoaded), c.loads ? 1u : 0u) << m.what << ", " << c.what;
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
        h.Jit()->jitFlags = (h.Jit()->jitFlags & ~kSvpJitKindMask) | kind;
        h.State().outputFlags = direct ? kSvpOutputDirect : 0;
        const uint32_t streams[] = {0, 3, 31};
        SvpEpilogueArgs tail{streams, 3, 0};
        ASSERT_TRUE(h.Build(CountingBody, &tail)) << m.what;
        const bool advances = direct || kind == kSvpJitKindUnnarrowed;
        EXPECT_EQ(tail.result != 0, advances) << m.what << " kind " << kind;
        for (uint32_t s : streams) {
          h.BatchWord(kSvpBatchOutputStrides + 4 * int32_t(s)) = 20 + s;
          h.BatchWord(kSvpBatchOutputPointers + 8 * int32_t(s)) = 0x1000 * (s + 1);
        }
        uint32_t after = 0;
        ASSERT_TRUE(h.Run(12, kSvpMxcsrDefined, &after)) << m.what;
        for (uint32_t s : streams) {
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
                        {"kind 2's linear copy is not built", kSvpJitKindAttribute, 0}};
  for (const Case& c : cases) {
    KindHarness h(true);
    h.Jit()->jitFlags |= c.kind;
    SvpEpilogueArgs tail{&c.stream, 1, 0};
    EXPECT_FALSE(h.Build(CountingBody, &tail)) << c.what;
    EXPECT_EQ(h.Emit()->error, 1) << c.what;
  }
}

TEST(SvpFunctionFrame, EveryFrameDecodes) {
  if (std::system("objdump --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no objdump";
  for (const Mode& m : kModes) {
    KindHarness h(m.is64, m.sse2);
    h.State().outputFlags = kSvpOutputDirect;
    const uint32_t streams[] = {1, 2};
    SvpEpilogueArgs tail{streams, 2, 0};
    ASSERT_TRUE(h.Build(CountingBody, &tail)) << m.what;
    char path[] = "/tmp/svp_frameXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, h.code.data(), h.code.size()), ssize_t(h.code.size()));
    close(fd);
    const std::string cmd = std::string("objdump -D -b binary -m ") + (m.is64 ? "i386:x86-64" : "i386") + " " + path;
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char line[512];
    while (fgets(line, sizeof line, pipe)) text += line;
    pclose(pipe);
    unlink(path);
    EXPECT_EQ(text.find("(bad)"), std::string::npos) << m.what << "\n" << text;
    EXPECT_NE(text.find("ldmxcsr"), std::string::npos) << m.what;
    EXPECT_NE(text.find(m.is64 ? "ret" : "ret    $0x4"), std::string::npos) << m.what << "\n" << text;
    if (m.is64) {
      EXPECT_NE(text.find("movaps %xmm15,0x90(%rsp)"), std::string::npos) << text;
    }
    if (!m.sse2) {
      EXPECT_NE(text.find("emms"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace orv::svp
