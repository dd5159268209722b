// Shared pieces of the fetch tests: the code modes, a stream laid out in
// the register file's spare top (so the emulator sees it too), and the
// register-file vectors of a destination register.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "svp/codegen/tests/kind_harness.h"
#include "svp/fetch/svp_fetch_float.h"
#include "svp/fetch/svp_fetch_table.h"

namespace orv::svp::fetchtest {

using kindtest::KindHarness;

struct Mode {
  const char* what;
  bool is64, sse2;
};
inline constexpr Mode kModes[] = {{"64-bit native, SSE2", true, true},
                                  {"64-bit native, SSE", true, false},
                                  {"32-bit emulated, SSE2", false, true},
                                  {"32-bit emulated, SSE", false, false}};
inline bool Skip(const Mode& m) { return !m.is64 && !kindtest::HaveEmulator(); }

// The harness's record keeps the tables its driver chose; a test of the SSE
// set installs that set's fetch table itself.
inline void UseSet(KindHarness& h, bool sse2) { svpInstallFetchGenerators(h.Jit(), sse2); }

// The input register component's home.
inline int32_t Home(const KindHarness& h, uint32_t reg, uint32_t c) {
  return int32_t(svpRegisterAddress(h.State().layout, SvpMakeWord(kSvpTypeInput, reg, c)));
}
inline void ReadVector(const KindHarness& h, uint32_t reg, uint32_t c, float (&out)[4]) {
  std::memcpy(out, h.File() + Home(h, reg, c), 16);
}
inline void SetVector(KindHarness& h, uint32_t reg, uint32_t c, float v) {
  for (uint32_t k = 0; k < 4; ++k) std::memcpy(h.File() + Home(h, reg, c) + 4 * k, &v, 4);
}

// Stream n placed at `at` bytes below the file's end.
inline uint64_t PlaceStream(KindHarness& h, uint32_t n, uint64_t below, uint32_t stride) {
  const uint64_t at = h.State().workerFileBytes - below;
  h.SetBatchPointer(kSvpBatchStreamPointers + 8 * int32_t(n), h.FileAddress(at));
  h.BatchWord(kSvpBatchStreamStrides + 4 * int32_t(n)) = stride;
  return at;
}
inline float StreamFloat(const KindHarness& h, uint64_t at, uint64_t byte) {
  float v;
  std::memcpy(&v, h.File() + at + byte, 4);
  return v;
}
// Distinct floats everywhere in the stream area.
inline void FillStream(KindHarness& h, uint64_t at, uint32_t bytes, float base) {
  for (uint32_t i = 0; i < bytes / 4; ++i) {
    const float v = base + float(i) * 0.25f;
    std::memcpy(h.File() + at + 4 * i, &v, 4);
  }
}

// The records one generator call appends, from a record of either set.
inline std::vector<X86Inst> RecordsOf(const SvpVertexElement& e, bool sse2, uint32_t jitFlags = 0) {
  KindHarness h(false, sse2);
  UseSet(h, sse2);
  h.Jit()->jitFlags |= jitFlags;
  SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
  EXPECT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
  EXPECT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
  h.Jit()->formatGenerators[e.formatWord & kSvpFormatCodeMask](h.Jit(), &e, nullptr);
  EXPECT_EQ(h.Emit()->error, 0);
  // No slot is left in use.
  for (size_t k = 0; k < SvpSlotCount(h.Jit()->allocator); ++k) EXPECT_EQ(SvpSlots(h.Jit()->allocator)[k].useCount, 0u);
  const X86Inst* r = X86Records(&h.list);
  return std::vector<X86Inst>(r, r + X86RecordCount(&h.list));
}
inline std::vector<uint32_t> Ops(const std::vector<X86Inst>& records) {
  std::vector<uint32_t> ops;
  for (const X86Inst& r : records) ops.push_back(r.op);
  return ops;
}

}  // namespace orv::svp::fetchtest
