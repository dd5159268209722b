// The stream pointer load and the gathers against direct indexing of the
// vertex data, and the signed multiply against 64-bit products; natively
// and emulated.
#include <gtest/gtest.h>

#include <random>

#include "svp/codegen/svp_emit_sequences.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::emitsequences {
namespace {

using kindtest::KindHarness;
using kindtest::Mode;
using kindtest::Skip;

// Without the SSE-only entry of the harness's own list, so both modes here keep the SSE2 flag set.
const Mode kModes[] = {{"64-bit native", true, true}, {"32-bit emulated, SSE2", false, true}};

// Byte offset of a temp in the register file, from this harness's own layout. Its four lanes are
// consecutive dwords from there.
int32_t Home(const KindHarness& h, uint32_t reg) {
  return int32_t(svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeTemp, reg)));
}
X86Operand HomeOperand(const KindHarness& h, uint32_t reg) {
  return {kX86FileBase, X86ModeWord(kX86BaseDisp32), Home(h, reg)};
}
uint32_t Lane(const KindHarness& h, uint32_t reg, uint32_t lane) {
  uint32_t v;
  std::memcpy(&v, h.File() + Home(h, reg) + 4 * lane, 4);
  return v;
}

// Each gather reads four strided vertices into four registers; the body stores them to temps 1 to
// 4 for comparison after the run.
TEST(SvpEmitSequences, GathersReadFourVertices) {
  constexpr uint32_t kStream = 3, kStride = 20;
  constexpr int32_t kOffset = 8;
  enum Kind { kDwordsXmm, kQwordsXmm, kDwordsMmx, kQwordsMmx };
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (Kind kind : {kDwordsXmm, kQwordsXmm, kDwordsMmx, kQwordsMmx}) {
      KindHarness h(m.is64, m.sse2);
      const bool mmx = kind == kDwordsMmx || kind == kQwordsMmx;
      const bool qwords = kind == kQwordsXmm || kind == kQwordsMmx;
      ASSERT_TRUE(h.Build([&](SvpJitContext* j) {
        X86EmitContext* e = j->emitContext;
        // The gathers take no stream or stride, so this load has to come before them.
        svpLoadStreamPointer(e, kStream);
        X86Operand d[4];
        for (X86Operand& o : d) svpAllocTempRegister(j->allocator, &o, kSvpNoKey);
        if (kind == kDwordsXmm) svpGatherDwordsXmm(e, kOffset, d);
        if (kind == kQwordsXmm) svpGatherQwordsXmm(e, kOffset, d);
        if (kind == kDwordsMmx) svpGatherDwordsMmx(e, kOffset);
        if (kind == kQwordsMmx) svpGatherQwordsMmx(e, kOffset);
        for (uint32_t k = 0; k < 4; ++k) {
          // The MMX gathers leave vertex k in mm k instead of d[k]. The 8-byte store leaves lanes
          // 2 and 3 of the home at their fill, which is why those are checked for the XMM kinds
          // only.
          if (mmx) {
            // movq [home], mm k
            X86Emit(e, 93, kX86FileBase, X86ModeWord(kX86BaseDisp32), Home(h, 1 + k), kX86Mm0 + int32_t(k),
                    kX86Register, 0);
          } else {
            svpEmitOp(j, e->genericOps[kGenMove], HomeOperand(h, 1 + k), d[k]);
          }
        }
        // MMX shares the x87 registers; without emms, later x87 code in this process would find
        // its register stack marked full.
        if (mmx) X86EmitDst(e, 91, 0, kX86NoOperand, 0);  // emms
        svpClearUseCounts(j);
      })) << m.what;
      // Four vertices at the top of the file; the stream pointer moves on two strides.
      const uint64_t at = h.State().workerFileBytes - 0x400;
      // 13 is odd, so the 80 bytes all differ and a wrong offset or stride shows. Vertex 1 is read
      // from byte 1 * 20 + 8 = 28, which holds 28 * 13 + 7 = 371, kept as 115.
      for (uint32_t i = 0; i < 4 * kStride; ++i) h.File()[at + i] = uint8_t(i * 13 + 7);
      // Nonzero fill, so the zeros expected in the unused lanes must come from the gather.
      for (uint32_t r = 1; r <= 4; ++r) std::memset(h.File() + Home(h, r), 0xEE, 16);
      // Strides are dwords from byte 256, pointers 8-byte slots from byte 0 in both modes: stream
      // 3 uses bytes 268 and 24.
      h.BatchWord(256 + 4 * kStream) = kStride;
      h.SetBatchPointer(8 * kStream, h.FileAddress(at));
      uint32_t after = 0;
      ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &after)) << m.what;
      for (uint32_t k = 0; k < 4; ++k) {
        uint32_t want[2];
        std::memcpy(want, h.File() + at + k * kStride + kOffset, 8);
        EXPECT_EQ(Lane(h, 1 + k, 0), want[0]) << m.what << " kind " << kind << " vertex " << k;
        const uint32_t second = qwords ? want[1] : 0u;
        EXPECT_EQ(Lane(h, 1 + k, 1), second) << m.what << " kind " << kind << " vertex " << k;
        if (!mmx) {
          EXPECT_EQ(Lane(h, 1 + k, 2) | Lane(h, 1 + k, 3), 0u) << m.what << " kind " << kind;
        }
      }
    }
  }
}

TEST(SvpEmitSequences, SignedMultiplyAgainst64BitProducts) {
  std::mt19937 rng(9);
  // Rounds 0 and 1 pair an entry with the one after it: -3 x 5, 5 x 0, 0 x -1, -1 x INT32_MIN,
  // then INT32_MIN x INT32_MAX and so on.
  const int32_t special[] = {-3, 5, 0, -1, INT32_MIN, INT32_MAX, 1, -7, 65536, -65536, 46341, -46341};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    for (uint32_t form : {kSvpProductLow, kSvpProductHigh}) {
      for (uint32_t round = 0; round < 6; ++round) {
        KindHarness h(m.is64, m.sse2);
        ASSERT_TRUE(h.Build([&](SvpJitContext* j) {
          const uint32_t move = j->emitContext->genericOps[kGenMove];
          X86Operand a, b;
          svpAllocTempRegister(j->allocator, &a, kSvpNoKey);
          svpAllocTempRegister(j->allocator, &b, kSvpNoKey);
          svpEmitOp(j, move, a, HomeOperand(h, 0));
          svpEmitOp(j, move, b, HomeOperand(h, 1));
          svpEmitSignedMultiply32(j, a, b, form);
          svpEmitOp(j, move, HomeOperand(h, 2), a);
          svpClearUseCounts(j);
        })) << m.what;
        int32_t x[4], y[4];
        for (uint32_t l = 0; l < 4; ++l) {
          x[l] = round < 2 ? special[(4 * round + l) % std::size(special)] : int32_t(rng());
          y[l] = round < 2 ? special[(4 * round + l + 1) % std::size(special)] : int32_t(rng() >> (rng() % 32));
          // -3 x 5 = -15 gives 0xFFFFFFF1 low and 0xFFFFFFFF high. An unsigned multiply has the
          // same low half but 4 as its high half, so only the high form tells them apart.
          if (round == 5 && l == 3) x[l] = -3, y[l] = 5;
        }
        std::memcpy(h.File() + Home(h, 0), x, 16);
        std::memcpy(h.File() + Home(h, 1), y, 16);
        uint32_t after = 0;
        ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &after)) << m.what;
        for (uint32_t l = 0; l < 4; ++l) {
          const uint64_t p = uint64_t(int64_t(x[l]) * int64_t(y[l]));
          const uint32_t want = form == kSvpProductLow ? uint32_t(p) : uint32_t(p >> 32);
          EXPECT_EQ(Lane(h, 2, l), want) << m.what << " " << x[l] << " x " << y[l] << " form " << form;
        }
      }
    }
  }
}

TEST(SvpEmitSequences, StreamPastTheBatchStateRefused) {
  KindHarness h(true);
  h.Emit()->error = 0;
  // Pointer slot 32 would start at byte 32 * 8 = 256, where the strides begin, so the last usable
  // stream is 31.
  svpLoadStreamPointer(h.Emit(), 32);
  EXPECT_EQ(h.Emit()->error, 1);
}

}  // namespace
}  // namespace orv::svp::emitsequences
