// Per-vertex relative loads and stores run against direct indexing of the
// register file: vertex k uses lane k of its own index and of the register
// it reaches, indices outside the registers reach register 0, and values
// still held in registers by earlier instructions are seen and replaced.
#include <gtest/gtest.h>

#include <random>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/tests/kind_harness.h"

namespace orv::svp::relative {
namespace {

using kindtest::KindHarness;

constexpr uint32_t kXyzw = 0xC840;
// The index: r9.y.
constexpr uint32_t kIndexRegister = 9 | (1u << 16);

struct Mode {
  const char* what;
  bool is64;
};
const Mode kModes[] = {{"64-bit native", true}, {"32-bit emulated", false}};

uint32_t Temp(uint32_t i, uint32_t c = 0) { return SvpMakeWord(kSvpTypeTemp, i, c); }

SvpDecodedInst Mov(uint32_t dst, SvpSourceRecord src) {
  SvpDecodedInst d{};
  d.destination = dst;
  d.modes = (il::IlOpcodeByName("mov") << 10) | 0x55;
  d.src[0] = src;
  return d;
}

struct File {
  KindHarness& h;
  uint64_t At(uint32_t word) const { return svpRegisterAddress(h.State().layout, word); }
  uint32_t Get(uint32_t word, uint32_t lane) const {
    uint32_t v;
    std::memcpy(&v, h.File() + At(word) + 4 * lane, 4);
    return v;
  }
  void Set(uint32_t word, uint32_t lane, uint32_t v) { std::memcpy(h.File() + At(word) + 4 * lane, &v, 4); }
};

uint32_t Value(uint32_t reg, uint32_t c, uint32_t lane) { return 0x40000000u | reg << 8 | c << 4 | lane; }

void Fill(File& f, const int32_t (&index)[4]) {
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) f.Set(Temp(r, c), l, Value(r, c, l));
  for (uint32_t l = 0; l < 4; ++l) f.Set(Temp(9, 1), l, uint32_t(index[l]));
}

bool RunProgram(KindHarness& h, const std::vector<SvpDecodedInst>& program, int32_t* status) {
  *status = -1;
  const bool built = h.Build([&](SvpJitContext* j) { *status = svpGenerateRun(j, program.data(), uint32_t(program.size())); });
  if (!built) return false;
  uint32_t after = 0;
  return h.Run(4, kSvpMxcsrDefined, &after);
}

TEST(SvpPerVertexRelative, LoadsReachLaneKOfEachVertexsRegister) {
  const int32_t index[4] = {0, 3, 5000, -9};  // base 2: registers 2, 5, past the count, below 0
  for (const Mode& m : kModes) {
    if (!m.is64 && !kindtest::HaveEmulator()) continue;
    KindHarness h(m.is64);
    File f{h};
    SvpSourceRecord src{Temp(2), kXyzw, 2, kIndexRegister};
    int32_t status = 0;
    // mov r3, r0 first: r3's new value sits in a register when the indexed read runs.
    Fill(f, index);
    ASSERT_TRUE(RunProgram(h, {Mov(Temp(3), {Temp(0), kXyzw, 0, 0}), Mov(Temp(6), src)}, &status)) << m.what;
    ASSERT_EQ(status, 0);
    const int32_t reached[4] = {2, 5, 0, 0};
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l)
        EXPECT_EQ(f.Get(Temp(6, c), l), Value(uint32_t(reached[l]), c, l)) << m.what << " component " << c << " vertex " << l;
    // Index 1 + base 2 reaches r3, which holds r0 by then.
    KindHarness h2(m.is64);
    File f2{h2};
    const int32_t toThree[4] = {1, 1, 1, 1};
    Fill(f2, toThree);
    ASSERT_TRUE(RunProgram(h2, {Mov(Temp(3), {Temp(0), kXyzw, 0, 0}), Mov(Temp(6), src)}, &status)) << m.what;
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(f2.Get(Temp(6, 2), l), Value(0, 2, l)) << m.what << " vertex " << l;
  }
}

TEST(SvpPerVertexRelative, StoresWriteLaneKOfEachVertexsRegister) {
  const int32_t index[4] = {1, 2, -7, 4999};  // base 6: registers 7, 8, below 0, past the count
  for (const Mode& m : kModes) {
    if (!m.is64 && !kindtest::HaveEmulator()) continue;
    KindHarness h(m.is64);
    File f{h};
    Fill(f, index);
    SvpDecodedInst store = Mov(Temp(6), {Temp(0), kXyzw, 0, 0});
    store.destRelative = 2;
    store.destRelativeRegister = kIndexRegister;
    // r7 is read into a register first; the indexed write must replace it.
    SvpDecodedInst readSeven = Mov(Temp(3), {Temp(7), kXyzw, 0, 0});
    SvpDecodedInst copySeven = Mov(Temp(4), {Temp(7), kXyzw, 0, 0});
    int32_t status = 0;
    ASSERT_TRUE(RunProgram(h, {readSeven, store, copySeven}, &status)) << m.what;
    ASSERT_EQ(status, 0);
    // Vertex k writes lane k of register 6 + index (0 outside the registers).
    const int32_t reached[4] = {7, 8, 0, 0};
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) {
        EXPECT_EQ(f.Get(Temp(uint32_t(reached[l]), c), l), Value(0, c, l)) << m.what << " component " << c << " vertex " << l;
        // Other vertices' lanes of r7 and r8 stay.
        if (reached[l] != 7) {
          EXPECT_EQ(f.Get(Temp(7, c), l), Value(7, c, l)) << m.what;
        }
        EXPECT_EQ(f.Get(Temp(4, c), l), f.Get(Temp(7, c), l)) << m.what << " r4 copies the new r7";
      }
  }
}

TEST(SvpPerVertexRelative, ConstantBufferWithinItsBound) {
  for (const Mode& m : kModes) {
    if (!m.is64 && !kindtest::HaveEmulator()) continue;
    KindHarness h(m.is64);
    File f{h};
    const int32_t index[4] = {0, 3, 8, -1};
    Fill(f, index);
    // Buffer registers 0-15, component c holds 100 r + c.
    for (uint32_t r = 0; r < 16; ++r)
      for (uint32_t c = 0; c < 4; ++c) {
        const uint32_t v = 100 * r + c;
        std::memcpy(h.File() + f.At(SvpMakeWord(kSvpTypeConstBuffer, r, c)), &v, 4);
      }
    // cb[r5.y + 1 (offset) + 0], bound 10.
    SvpSourceRecord src{SvpMakeWord(kSvpTypeConstBuffer, 0), kXyzw, 2 | (1u << 2), kIndexRegister | (10u << 19)};
    int32_t status = 0;
    ASSERT_TRUE(RunProgram(h, {Mov(Temp(6), src)}, &status)) << m.what;
    ASSERT_EQ(status, 0);
    const uint32_t reached[4] = {1, 4, 9, 0};
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(f.Get(Temp(6, c), l), 100 * reached[l] + c) << m.what << " vertex " << l;
  }
}

TEST(SvpPerVertexRelative, RefusedWithoutSse2) {
  KindHarness h(true, false);
  SvpSourceRecord src{Temp(2), kXyzw, 2, kIndexRegister};
  int32_t status = 0;
  const SvpDecodedInst inst = Mov(Temp(6), src);
  EXPECT_FALSE(h.Build([&](SvpJitContext* j) { status = svpGenerateRun(j, &inst, 1); }));
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace orv::svp::relative

namespace orv::svp::relative {
namespace {

// c[a0.x + 2]: lane k reads constant 2 + a0.x[k] / 16; out of range reads
// the zeroed last constant; a second read in the run gathers nothing.
TEST(SvpAddressRelative, ConstantsByLaneCachedForTheRun) {
  const int32_t a0[4] = {0, 16, 48, 16 * 5000};
  for (const Mode& m : kModes) {
    if (!m.is64 && !kindtest::HaveEmulator()) continue;
    for (bool sse2 : {true, false}) {
      KindHarness h(m.is64, sse2);
      File f{h};
      const uint32_t count = SvpRegisterCount(h.State().layout, kSvpTypeFloatConst);
      for (uint32_t r = 0; r + 1 < count; ++r)
        for (uint32_t c = 0; c < 4; ++c) {
          const float v = float(100 * r + c);
          std::memcpy(h.File() + f.At(SvpMakeWord(kSvpTypeFloatConst, r, c)), &v, 4);
        }
      for (uint32_t l = 0; l < 4; ++l) f.Set(SvpMakeWord(kSvpTypeAddress, 0, 0), l, uint32_t(a0[l]));
      SvpSourceRecord src{SvpMakeWord(kSvpTypeFloatConst, 2), kXyzw, 1, 0};
      SvpDecodedInst add = Mov(Temp(7), src);
      add.modes = (il::IlOpcodeByName("add") << 10) | 0x55;
      add.src[1] = src;
      int32_t status = 0;
      ASSERT_TRUE(RunProgram(h, {Mov(Temp(6), src), add}, &status)) << m.what;
      ASSERT_EQ(status, 0);
      const uint32_t reached[4] = {2, 3, 5, count - 1};
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t l = 0; l < 4; ++l) {
          const float want = reached[l] + 1 == count ? 0.0f : float(100 * reached[l] + c);
          float got, twice;
          std::memcpy(&got, h.File() + f.At(Temp(6, c)) + 4 * l, 4);
          std::memcpy(&twice, h.File() + f.At(Temp(7, c)) + 4 * l, 4);
          EXPECT_EQ(got, want) << m.what << " component " << c << " vertex " << l;
          EXPECT_EQ(twice, 2 * want) << m.what << " component " << c << " vertex " << l;
        }
      uint32_t gathers = 0;
      for (size_t i = 0; i < X86RecordCount(&h.list); ++i) gathers += X86Records(&h.list)[i].op == 86;
      EXPECT_EQ(gathers, 16u) << m.what << ": four lanes of four components, once";
    }
  }
}

TEST(SvpAddressRelative, LoopRegisterIndexingRefused) {
  KindHarness h(true);
  SvpSourceRecord src{SvpMakeWord(kSvpTypeFloatConst, 2), kXyzw, 1, 1u << 10};
  int32_t status = 0;
  const SvpDecodedInst inst = Mov(Temp(6), src);
  EXPECT_FALSE(h.Build([&](SvpJitContext* j) { status = svpGenerateRun(j, &inst, 1); }));
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace orv::svp::relative

namespace orv::svp::relative {
namespace {

// A written constant of an indexed destination goes through the shift and
// the clamp: 1 times 4 is 4.0, 0 stays 0.
TEST(SvpPerVertexRelative, ConstantComponentsTakeTheShift) {
  for (const Mode& m : kModes) {
    if (!m.is64 && !kindtest::HaveEmulator()) continue;
    KindHarness h(m.is64);
    File f{h};
    const int32_t index[4] = {0, 0, 0, 0};
    Fill(f, index);
    SvpDecodedInst store = Mov(Temp(6), {Temp(0), kXyzw, 0, 0});
    store.modes = (store.modes & ~0xFFu) | 3 | 2 << 2;  // x written with 1, y with 0
    store.control = 2u << 14;                           // x4
    store.destRelative = 2;
    store.destRelativeRegister = kIndexRegister;
    int32_t status = 0;
    ASSERT_TRUE(RunProgram(h, {store}, &status)) << m.what;
    for (uint32_t l = 0; l < 4; ++l) {
      EXPECT_EQ(f.Get(Temp(6, 0), l), std::bit_cast<uint32_t>(4.0f)) << m.what;
      EXPECT_EQ(f.Get(Temp(6, 1), l), 0u) << m.what;
      EXPECT_EQ(f.Get(Temp(6, 2), l), Value(6, 2, l)) << m.what;
    }
  }
}

}  // namespace
}  // namespace orv::svp::relative
