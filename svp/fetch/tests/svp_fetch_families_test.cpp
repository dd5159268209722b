// The integer, half and packed fetch families: one table of elements
// (format code, the bytes of one vertex, the components expected) run
// through the generated code of either set in every code mode, four
// different vertices per run, and through the interpreter's converter
// where it defines the code the same way; the records each member reads
// with, the hand-off of four-component elements to the two-component
// member, the packed four-byte stream, and the code's decoding.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "driver/runtime/svp_fetch.h"
#include "svp/codegen/svp_gen_table.h"
#include "svp/fetch/svp_fetch_byte.h"
#include "svp/fetch/svp_fetch_dword.h"
#include "svp/fetch/svp_group_fetch.h"
#include "svp/fetch/svp_fetch_packed.h"
#include "svp/fetch/svp_fetch_short.h"
#include "svp/fetch/tests/fetch_harness.h"
#include "svp/x86/x86_regalloc.h"
#include "svp/x86/tests/objdump_text.h"

namespace orv::svp::fetchfamilies {
namespace {

using namespace fetchtest;

// Expected values are kept as bit patterns because a float comparison would treat -0 and 0 as
// equal and a NaN as unequal to itself.
constexpr uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }
constexpr float Bits(uint32_t b) { return std::bit_cast<float>(b); }
// The scale constants as the code multiplies by them.
constexpr float kInv255 = Bits(0x3B808081), kInv32767 = Bits(0x38000100), kInv65535 = Bits(0x37800080);
// Expected values are products with these rounded reciprocals, not quotients. The two can differ
// in the last bit, and the tests compare bits.
constexpr float kInv511 = Bits(0x3B004020);
// Written into the destination before a run. No sample expects this pattern, so a lane that still
// holds it was not written.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// One vertex's element and what the fetch leaves in the destination's
// components (bit patterns); components outside `written` keep their value.
struct Sample {
  // The code selects the generator and, together with start, the group of samples that run
  // together.
  uint32_t code;
  // May be shorter than what the generated code reads per vertex. The bytes behind it then come
  // from the 0xA5 filler of StreamBytes, so a generator that lets them into a component fails.
  std::vector<uint8_t> bytes;
  // Its size is also a claim: with two entries the other two components must stay untouched in the
  // generated-code test.
  std::vector<uint32_t> want;  // from the start component on
  uint32_t start = 0;          // the destination's start component (codes 72, 81)
};

// Lays 16-bit words out in little-endian order, as they lie in a stream: 0x8000, 0x7FFF becomes
// the bytes 00 80 FF 7F.
std::vector<uint8_t> Le16(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8)});
  return b;
}
// The same for 32-bit words: 0x81000081 becomes the bytes 81 00 00 81.
std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
  return b;
}
// Turns expected floats into the bit patterns that Sample::want holds; raw samples, whose values
// may be NaNs, list their patterns directly.
std::vector<uint32_t> Fs(std::initializer_list<float> v) {
  std::vector<uint32_t> w;
  for (float f : v) w.push_back(F(f));
  return w;
}
// Signed bytes scaled by (2c + 1)/255: -128 gives -255/255 = -1, 127 gives 255/255 = 1 and 0 gives
// 1/255. Both ends are reached exactly, and no input yields zero.
float Snorm8(int c) { return float(2 * c + 1) * kInv255; }
// The 16-bit form of the same rule, used by codes 60, 61 and 63's signed relatives only where a
// sample calls it: c = -1 gives -1/65535.
float Snorm16(int c) { return float(2 * c + 1) * kInv65535; }

// One static table, since ByCode hands out pointers into it. Most samples sit at the edges of a
// conversion. Code 4 swaps the first and third byte, so 10, 20, 30, 40 is expected as 30, 20, 10,
// 40 over 255. Code 9 scales by 1/32767, which puts 0x8000 slightly below -1. Code 47 is unsigned:
// 0xFFFFFFFF does not fit a float's 24-bit mantissa and rounds up to 4294967296. Code 68 scales by
// 2^-32, so 0x80000000 becomes 0.5.
const std::vector<Sample>& Samples() {
  static const std::vector<Sample> s = {
      // 8-bit: the bytes after a short element are not read into it.
      {34, {200, 9, 9, 9}, Fs({200})},
      {34, {7, 0xFF, 0xFF, 0xFF}, Fs({7})},
      {30, {200, 9, 9, 9}, Fs({-56})},
      {30, {0x7F, 0x80, 0x80, 0x80}, Fs({127})},
      {53, {0x80}, Fs({-1.0f})},
      {53, {0x7F}, Fs({1.0f})},
      {53, {0x00}, Fs({Snorm8(0)})},
      {57, {255}, Fs({1.0f})},
      {57, {17, 255, 255, 255}, Fs({17 * kInv255})},
      {4, {10, 20, 30, 40}, Fs({30 * kInv255, 20 * kInv255, 10 * kInv255, 40 * kInv255})},
      {4, {255, 0, 128, 1}, Fs({128 * kInv255, 0, 1.0f, 1 * kInv255})},
      {8, {10, 20, 30, 40}, Fs({10 * kInv255, 20 * kInv255, 30 * kInv255, 40 * kInv255})},
      {8, {255, 0, 1, 254}, Fs({1.0f, 0, 1 * kInv255, 254 * kInv255})},
      {5, {10, 20, 30, 40}, Fs({10, 20, 30, 40})},
      {5, {255, 128, 0, 1}, Fs({255, 128, 0, 1})},
      {31, {0xFF, 0x80, 9, 9}, Fs({-1, -128})},
      {31, {3, 0x7F}, Fs({3, 127})},
      {32, {0xFE, 5, 0x81, 9}, Fs({-2, 5, -127})},
      {33, {0xFF, 1, 0x80, 0x7F}, Fs({-1, 1, -128, 127})},
      {33, {0, 0x90, 2, 3}, Fs({0, -112, 2, 3})},
      {35, {0xFF, 0x80, 9, 9}, Fs({255, 128})},
      {36, {1, 2, 0xFE, 9}, Fs({1, 2, 254})},
      {54, {0x80, 0x7F, 9, 9}, Fs({-1.0f, 1.0f})},
      {55, {0xFF, 0, 5, 9}, Fs({Snorm8(-1), Snorm8(0), Snorm8(5)})},
      {56, {0x80, 0x7F, 0xF0, 3}, Fs({-1.0f, 1.0f, Snorm8(-16), Snorm8(3)})},
      {58, {255, 3, 9, 9}, Fs({1.0f, 3 * kInv255})},
      {59, {0, 255, 100, 9}, Fs({0, 1.0f, 100 * kInv255})},
      // 16-bit.
      {9, Le16({0x8000, 0x7FFF}), Fs({-32768 * kInv32767, 1.0f})},
      {9, Le16({1, 0xFFFF}), Fs({kInv32767, -kInv32767})},
      {60, Le16({0x8000, 0x9999}), Fs({-1.0f})},
      {60, Le16({0x7FFF, 0x9999}), Fs({1.0f})},
      {39, Le16({0xFFFF, 0x1234}), Fs({65535})},
      {39, Le16({2, 0xFFFF}), Fs({2})},
      {37, Le16({0xFFFF, 0x1234}), Fs({-1})},
      {37, Le16({0x7FFF, 0xFFFF}), Fs({32767})},
      {6, Le16({0x8000, 0x7FFF}), Fs({-32768, 32767})},
      {7, Le16({0xFFFF, 2, 0x8001, 4}), Fs({-1, 2, -32767, 4})},
      {7, Le16({5, 0xFFFE, 7, 0x8000}), Fs({5, -2, 7, -32768})},
      {10, Le16({0x8000, 0x7FFF, 0, 1}), Fs({-32768 * kInv32767, 1.0f, 0, kInv32767})},
      {11, Le16({0xFFFF, 0x8000}), Fs({65535 * kInv65535, 32768 * kInv65535})},
      {12, Le16({0xFFFF, 0, 1, 0x8000}), Fs({65535 * kInv65535, 0, kInv65535, 32768 * kInv65535})},
      {38, Le16({0xFFFF, 0x8000, 3, 9}), Fs({-1, -32768, 3})},
      {40, Le16({0xFFFF, 0x8000}), Fs({65535, 32768})},
      {41, Le16({0xFFFF, 0x8000, 3, 9}), Fs({65535, 32768, 3})},
      {42, Le16({0xFFFF, 0x8000, 3, 4}), Fs({65535, 32768, 3, 4})},
      {61, Le16({0x8000, 0x7FFF, 0xFFFF, 9}), Fs({-1.0f, 1.0f, Snorm16(-1)})},
      {62, Le16({0xFFFF, 9}), Fs({65535 * kInv65535})},
      {63, Le16({0xFFFF, 0, 100, 9}), Fs({65535 * kInv65535, 0, 100 * kInv65535})},
      // 32-bit.
      {47, Le32({0xFFFFFFFF, 5}), Fs({4294967296.0f})},
      {47, Le32({0x80000000, 5}), Fs({2147483648.0f})},
      // Rounded once: 0x81000081 is nearer 0x81000100 than 0x81000000.
      {47, Le32({0x81000081, 5}), Fs({2164261120.0f})},
      {47, Le32({0x7FFFFFC1, 5}), Fs({2147483648.0f})},
      {43, Le32({0xFFFFFFFF, 5}), Fs({-1.0f})},
      {43, Le32({0x80000000, 5}), Fs({-2147483648.0f})},
      {68, Le32({0x80000000, 5}), Fs({0.5f})},
      {68, Le32({0, 5}), Fs({0})},
      {64, Le32({0x7FFFFFFF, 5}), Fs({1.0f})},
      {64, Le32({0x80000000, 5}), Fs({-1.0f})},
      {44, Le32({0xFFFFFFFE, 7}), Fs({-2, 7})},
      {45, Le32({1, 0xFFFFFFFF, 3, 9}), Fs({1, -1, 3})},
      {46, Le32({0x80000000, 0x7FFFFF80, 0xFFFFFFFF, 12}), Fs({-2147483648.0f, 2147483520.0f, -1, 12})},
      {46, Le32({1, 2, 3, 0xFFFFFFFD}), Fs({1, 2, 3, -3})},
      {48, Le32({0xFFFFFFFF, 3}), Fs({4294967296.0f, 3})},
      {49, Le32({0x80000001, 2, 0xC0000000, 9}), Fs({2147483648.0f, 2, 3221225472.0f})},
      {50, Le32({0xFFFFFFFF, 0x80000000, 0x100, 1}), Fs({4294967296.0f, 2147483648.0f, 256, 1})},
      {50, Le32({0x81000081, 0xFFFFFF7F, 0x80000080, 0x0FFFFFFF}),
       Fs({2164261120.0f, 4294967040.0f, 2147483648.0f, 268435456.0f})},
      {65, Le32({0x7FFFFFFF, 0x80000000}), Fs({1.0f, -1.0f})},
      {66, Le32({0x7FFFFFFF, 0x80000000, 0x7FFFFFFF, 9}), Fs({1.0f, -1.0f, 1.0f})},
      {67, Le32({0x80000000, 0x7FFFFFFF, 0x80000000, 0x7FFFFFFF}), Fs({-1.0f, 1.0f, -1.0f, 1.0f})},
      {69, Le32({0x80000000, 0}), Fs({0.5f, 0})},
      {69, Le32({0x81000081, 0xFFFFFFFF}), Fs({2164261120.0f * 0x1p-32f, 1.0f})},
      {70, Le32({0x80000000, 0x40000000, 0, 9}), Fs({0.5f, 0.25f, 0})},
      {71, Le32({0x80000000, 0x40000000, 0xC0000000, 0}), Fs({0.5f, 0.25f, 0.75f, 0})},
      {73, Le32({0x7FC01234, 9}), {0x7FC01234}},
      {74, Le32({0xFF800001, 0x3F800000}), {0xFF800001, 0x3F800000}},
      {76, Le32({0x7FC01234, 0xFFBADBAD, 0x80000000, 0x00000001}), {0x7FC01234, 0xFFBADBAD, 0x80000000, 1}},
      {77, Le32({0x7F800001, 9}), {0x7F800001}},
      {78, Le32({0x12345678, 0x9ABCDEF0}), {0x12345678, 0x9ABCDEF0}},
      {80, Le32({0x7FC01234, 0xFFBADBAD, 0x80000000, 0x7F800000}), {0x7FC01234, 0xFFBADBAD, 0x80000000, 0x7F800000}},
      // Raw 64-bit words into the start component and the next.
      {72, Le32({0x11111111, 0x22222222}), {0x11111111, 0x22222222}},
      {72, Le32({0x7FC00001, 0xFFFFFFFF}), {0x7FC00001, 0xFFFFFFFF}, 3},
      {81, Le32({1, 2, 3, 4}), {1, 2, 3, 4}},
      {81, Le32({0x7FC00001, 0xDEAD0000, 0xFFFFFFFF, 0x80000000}), {0x7FC00001, 0xDEAD0000, 0xFFFFFFFF, 0x80000000}},
      // Halves: exponent 0 keeps its sign as a zero, exponent 31 is an
      // infinity of its sign, NaN payloads included.
      {51, Le16({0x3C00, 0x1234}), Fs({1.0f})},
      {51, Le16({0xC000}), Fs({-2.0f})},
      {51, Le16({0x7BFF}), Fs({65504.0f})},
      {51, Le16({0x8001}), Fs({-0.0f})},
      {15, Le16({0x8000, 0x0001}), Fs({-0.0f, 0.0f})},
      {15, Le16({0x7C00, 0xFC00}), Fs({INFINITY, -INFINITY})},
      {15, Le16({0x7E00, 0xFFFF}), Fs({INFINITY, -INFINITY})},
      {15, Le16({0x0400, 0x3555}), Fs({0x1p-14f, 0.333251953125f})},
      {52, Le16({0x3C00, 0xC000, 0x7BFF, 0x1234}), Fs({1.0f, -2.0f, 65504.0f})},
      {52, Le16({0x83FF, 0x7C01, 0xBC00, 0}), Fs({-0.0f, INFINITY, -1.0f})},
      {16, Le16({0x3C00, 0xC000, 0x7BFF, 0x8000}), Fs({1.0f, -2.0f, 65504.0f, -0.0f})},
      {16, Le16({0x0001, 0xFC00, 0x4200, 0x3800}), Fs({0.0f, -INFINITY, 3.0f, 0.5f})},
      // Packed 10-bit fields; bits 30-31 are not read.
      {14, Le32({0x1FF | 0x200u << 10 | 0x3FFu << 20 | 0xC0000000u}), Fs({1.0f, -512 * kInv511, -1 * kInv511})},
      {14, Le32({0x200 | 0x1FFu << 10 | 5u << 20}), Fs({-512 * kInv511, 1.0f, 5 * kInv511})},
      {13, Le32({0x3FF | 0u << 10 | 0x200u << 20 | 0xC0000000u}), Fs({1023, 0, 512})},
      {13, Le32({1 | 0x3FFu << 10 | 7u << 20}), Fs({1, 1023, 7})},
  };
  return s;
}

// Codes whose converter follows the same scales and components as the
// generator (the others are checked against their own rules elsewhere).
bool ConverterAgrees(uint32_t code) {
  // These are normalized 8-bit and 16-bit codes. Listing a code here removes it from both
  // converter comparisons, which leaves the sample table as its check.
  const uint32_t differ[] = {9, 10, 11, 12, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
  for (uint32_t d : differ)
    if (d == code) return false;
  // A code without a converter has nothing to compare with, so it is left out as well.
  return kSvpVertexRoutines[code].convert != nullptr;
}

// The offset of 4 plus the widest element of 16 bytes fills the stride of 20 exactly. A read that
// runs past such an element therefore lands in the filler before the next vertex's element.
constexpr uint32_t kStream = 6, kStride = 20, kOffset = 4, kReg = 2;
constexpr uint32_t kOpMovGpr = 0, kOpCallIndirect = 15;
// Where the harness's emulator places a 32-bit function.
constexpr uint64_t kEmuCode = 0x100000;

// The samples of one code (and start component), in runs of four vertices.
std::map<std::pair<uint32_t, uint32_t>, std::vector<const Sample*>> ByCode() {
  // The start component is part of the key because it is built into the generated code through the
  // destination word. Code 72 therefore gets two groups, one for start 0 and one for start 3.
  // Within a group the samples keep their table order.
  std::map<std::pair<uint32_t, uint32_t>, std::vector<const Sample*>> m;
  for (const Sample& s : Samples()) m[{s.code, s.start}].push_back(&s);
  return m;
}

// Vertex k of run r is sample 4r + k (cycling); bytes around the element
// are nonzero.
std::vector<uint8_t> StreamBytes(const std::vector<const Sample*>& samples, size_t run) {
  // The buffer holds four strides and 64 spare bytes, 144 in all, so a read wider than the last
  // element still stays inside it.
  std::vector<uint8_t> bytes(kStride * 4 + 64, 0xA5);
  for (size_t k = 0; k < 4; ++k) {
    // The modulo fills up a short run: with three samples, run 0 takes samples 0, 1, 2 and 0
    // again, and with a single sample all four vertices are alike.
    const Sample& s = *samples[(4 * run + k) % samples.size()];
    std::copy(s.bytes.begin(), s.bytes.end(), bytes.begin() + kStride * k + kOffset);
  }
  return bytes;
}

// Describes one element at the fixed stream, offset and register, so the tests differ in code,
// start component and mask alone. The packed test changes offset and layout on its own copy.
SvpVertexElement ElementOf(uint32_t code, uint32_t start, uint32_t mask = 0xF) {
  return {kStream, kSvpFillFetch, uint8_t(mask), 0, kOffset, code, SvpMakeWord(kSvpTypeInput, kReg, start), 0};
}

// Builds a function that performs one fetch. The generator leaves its results bound to their homes
// in the allocator, so the block allocation after it is what brings them into the register file;
// without it the lanes read back would be stale.
bool BuildFetch(KindHarness& h, const SvpVertexElement& e, SvpFormatGenerator g) {
  return h.Build([&](SvpJitContext* j) {
    g(j, &e, nullptr);
    svpAllocateBlock(j->allocator);
  });
}

// Lane `vertex` of component c of the destination register.
uint32_t Lane(const KindHarness& h, uint32_t c, uint32_t vertex) {
  // A component's home is a 16-byte vector with one 4-byte lane per vertex, so vertex 2 lies 8
  // bytes in. The raw word is returned to keep NaN payloads and the sign of zero comparable.
  uint32_t w;
  std::memcpy(&w, h.File() + Home(h, kReg, c) + 4 * vertex, 4);
  return w;
}

// The interpreter's converter of `code` over the stream `bytes`: the
// register file it leaves, laid out as the harness's.
// The interpreter's state over `file`, laid out as the harness's.
SvpInterpState InterpOver(KindHarness& h, std::vector<uint8_t>& file, SvpStreamTable& streams) {
  // The state keeps pointers to the file and the stream table, so both must outlive it. It takes
  // the harness's layout, which lets Home give the right offset in either register file.
  SvpInterpState s;
  s.registers = file.data();
  s.registerBytes = file.size();
  s.layout = &h.State().layout;
  s.streams = &streams;
  return s;
}

// Runs the interpreter over the same bytes the generated code would read. The returned file starts
// zeroed, and the destination always starts at component 0, so callers have to leave out samples
// with another start.
std::vector<uint8_t> Converted(KindHarness& h, std::vector<uint8_t>& bytes, uint32_t code) {
  SvpStreamTable streams;
  streams.inputs[kStream] = {bytes.data(), kStride, bytes.size()};
  std::vector<uint8_t> file(h.State().workerFileBytes, 0);
  SvpInterpState s = InterpOver(h, file, streams);
  svpFetchElement(s, ElementOf(code, 0));
  return file;
}

// Builds a fresh function for each mode, sample group and run, executes it on four vertices and
// checks all sixteen lanes, including those that must not change.
TEST(SvpFetchFamilies, ElementsOfEveryCodeThroughTheGeneratedCode) {
  std::map<uint32_t, int> covered;
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    const SvpFetchGenTable& table = m.sse2 ? svpFetchGenTableSse2() : svpFetchGenTableSse();
    for (const auto& [key, samples] : ByCode()) {
      const auto [code, start] = key;
      // A null slot means that the set does not serve the code; the loop at the end makes sure
      // that every filled slot was reached.
      const SvpFormatGenerator g = table[code];
      if (!g) continue;
      ++covered[code];
      for (size_t run = 0; run * 4 < samples.size(); ++run) {
        SCOPED_TRACE(testing::Message() << m.what << " code " << code << " start " << start << " run " << run);
        KindHarness h(m.is64, m.sse2);
        UseSet(h, m.sse2);
        ASSERT_TRUE(BuildFetch(h, ElementOf(code, start), g));
        const std::vector<uint8_t> bytes = StreamBytes(samples, run);
        // The stream goes into the top 0x1000 bytes of the register file's memory, which the
        // emulator sees too; the 144 bytes fit with room to spare.
        const uint64_t at = PlaceStream(h, kStream, 0x1000, kStride);
        std::memcpy(h.File() + at, bytes.data(), bytes.size());
        // Marks all four components first. Otherwise a generator that wrote too many components
        // could not be told from one that left them alone.
        for (uint32_t c = 0; c < 4; ++c)
          for (uint32_t v = 0; v < 4; ++v) std::memcpy(h.File() + Home(h, kReg, c) + 4 * v, &kUntouched, 4);
        uint32_t mx = 0;
        ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
        for (uint32_t v = 0; v < 4; ++v) {
          const Sample& s = *samples[(4 * run + v) % samples.size()];
          // Starts from the untouched pattern and overwrites just the components the sample names.
          // For code 72 with start 3, word 0 goes to component 3 and word 1 wraps to component 0,
          // since (3 + 1) & 3 is 0.
          uint32_t want[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
          // Later components win where a raw pair wraps onto an earlier one.
          for (uint32_t j = 0; j < s.want.size(); ++j) want[(start + j) & 3] = s.want[j];
          for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(Lane(h, c, v), want[c]) << std::hex << "component " << c << " vertex " << v << " wanted "
                                              << Bits(want[c]) << " got " << Bits(Lane(h, c, v));
        }
      }
    }
  }
  // Every slot of either set has samples.
  for (const bool sse2 : {false, true}) {
    const SvpFetchGenTable& table = sse2 ? svpFetchGenTableSse2() : svpFetchGenTableSse();
    // Starts at 4 because codes 0 to 3 belong to the float generators, for which the sample table
    // has no entries.
    for (uint32_t code = 4; code < kSvpFetchFormatCount; ++code)
      if (table[code]) {
        EXPECT_TRUE(covered.count(code)) << "no sample of code " << code;
      }
  }
}

// The interpreter's converter on the same bytes, where it decodes the code
// the same way.
TEST(SvpFetchFamilies, ConvertersAgreeWhereBothDefineTheCode) {
  // Checks the interpreter against the same expected values as the generated code, which ties the
  // two together without running any generated code here.
  KindHarness h(true);
  uint32_t checked = 0;
  for (const auto& [key, samples] : ByCode()) {
    const auto [code, start] = key;
    // Converted builds its element with start 0, so a group with another start would be compared
    // at the wrong components.
    if (!ConverterAgrees(code) || start != 0) continue;
    ++checked;
    for (size_t run = 0; run * 4 < samples.size(); ++run) {
      SCOPED_TRACE(testing::Message() << "code " << code << " run " << run);
      std::vector<uint8_t> bytes = StreamBytes(samples, run);
      const std::vector<uint8_t> file = Converted(h, bytes, code);
      for (uint32_t v = 0; v < 4; ++v) {
        const Sample& sample = *samples[(4 * run + v) % samples.size()];
        // Only the components listed in the sample are compared; the rest of the interpreter's
        // file is of no interest here.
        for (uint32_t c = 0; c < sample.want.size(); ++c) {
          uint32_t got;
          std::memcpy(&got, file.data() + Home(h, kReg, c) + 4 * v, 4);
          EXPECT_EQ(got, sample.want[c]) << std::hex << "component " << c << " vertex " << v;
        }
      }
    }
  }
  // Keeps the test from passing empty: if most converters were missing, the loop would skip their
  // codes without any failure.
  EXPECT_GT(checked, 30u);
}

// Random bytes through the generated code of either set and the converter,
// for every code both decode alike: equal bit for bit.
TEST(SvpFetchFamilies, GeneratedRowsEqualTheConvertersOnRandomBytes) {
  // The fixed seed makes the byte sequence the same on each run of the test, so a failure can be
  // repeated.
  std::mt19937 rng(132);
  for (const bool sse2 : {true, false}) {
    const SvpFetchGenTable& table = sse2 ? svpFetchGenTableSse2() : svpFetchGenTableSse();
    for (uint32_t code = 4; code < kSvpFetchFormatCount; ++code) {
      if (!table[code] || !ConverterAgrees(code)) continue;
      KindHarness h(true, sse2);
      UseSet(h, sse2);
      // The function is built once per code and run sixteen times; only the stream contents change
      // between runs.
      ASSERT_TRUE(BuildFetch(h, ElementOf(code, 0), table[code]));
      for (uint32_t run = 0; run < 16; ++run) {
        SCOPED_TRACE(testing::Message() << (sse2 ? "SSE2" : "SSE") << " code " << code << " run " << run);
        std::vector<uint8_t> bytes(kStride * 4 + 64);
        for (uint8_t& b : bytes) b = uint8_t(rng());
        const uint64_t at = PlaceStream(h, kStream, 0x1000, kStride);
        std::memcpy(h.File() + at, bytes.data(), bytes.size());
        uint32_t mx = 0;
        ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
        const std::vector<uint8_t> file = Converted(h, bytes, code);
        // The components the generator writes: the converter's count.
        // Codes 77-80 share the converters of 73-76.
        const uint32_t rowCode = code >= kSvpSharedFloatCodes[0] ? code - 4 : code;
        const SvpFormatRow* row = nullptr;
        for (const SvpFormatRow& r : kSvpFormatRows)
          if (r.code == rowCode) row = &r;
        // A code that passed the filters above must have a row, because the row's count decides
        // how many components are compared.
        ASSERT_NE(row, nullptr);
        // Stops at the row's count: the register file was not prepared in this test, so lanes the
        // generator does not write hold nothing that could be compared.
        for (uint32_t c = 0; c < row->count; ++c)
          for (uint32_t v = 0; v < 4; ++v) {
            uint32_t want;
            std::memcpy(&want, file.data() + Home(h, kReg, c) + 4 * v, 4);
            // ASSERT leaves the test at the first differing lane, with the set, code and run named
            // by the trace.
            ASSERT_EQ(Lane(h, c, v), want) << std::hex << "component " << c << " vertex " << v;
          }
      }
    }
  }
}

// Elements of several families in one per-group routine (the two-pass and
// MMX members share the scratch bytes and the MMX registers), over two
// groups, against the converters of the second group's vertices.
TEST(SvpFetchFamilies, FamiliesShareOneGroupRoutine) {
  // Stream 1 needs 24 bytes: 8 for code 16 and, at offset 8, 16 for code 50. The other two strides
  // leave gaps after their elements, so a wrong stride shows up as wrong data.
  constexpr uint32_t kStrides[3] = {24, 12, 16};
  for (const Mode& m : kModes) {
    if (Skip(m)) continue;
    SCOPED_TRACE(m.what);
    // The SSE set has no generator for 50 or 33, so 13 and 5 take their places. All of these codes
    // are ones that ConverterAgrees does not exclude by its list.
    const uint32_t codes[4] = {16, m.sse2 ? 50u : 13u, m.sse2 ? 33u : 5u, 7};
    // Stream 1 holds the first two elements, streams 2 and 3 one each.
    const SvpVertexElement elements[4] = {
        {1, kSvpFillFetch, 0xF, 0, 0, codes[0], SvpMakeWord(kSvpTypeInput, 4), 0},
        {1, kSvpFillFetch, 0xF, 0, 8, codes[1], SvpMakeWord(kSvpTypeInput, 5), 0},
        {2, kSvpFillFetch, 0xF, 0, 4, codes[2], SvpMakeWord(kSvpTypeInput, 6), 0},
        {3, kSvpFillFetch, 0xF, 0, 0, codes[3], SvpMakeWord(kSvpTypeInput, 7), 0},
    };
    KindHarness h(m.is64, m.sse2);
    UseSet(h, m.sse2);
    int status = -1;
    const int32_t at = svpBuildGroupFetchRoutine(&h.State(), elements, 4, &status);
    ASSERT_EQ(status, 0);
    ASSERT_GE(at, 0);
    // The routine was the last thing appended, so it runs from its offset to the end of the
    // buffer. The copy is needed for the 32-bit case, where the code must be moved into the
    // emulator's image.
    const std::vector<uint8_t> routine(h.State().codeBuffer.data + at,
                                       h.State().codeBuffer.data + h.State().codeBuffer.length);
    // The function under test is just a call: it loads the routine's address from the batch state
    // into eax and calls through it, as generated code does once per group.
    ASSERT_TRUE(h.Build([](SvpJitContext* j) {
      svpAllocateBlock(j->allocator);
      X86Emit(j->emitContext, kOpMovGpr, kX86PtrEax, kX86Register, 0, kX86PtrEsi, X86ModeWord(kX86BaseDisp32),
              kSvpBatchGroupFetch);
      X86EmitDst(j->emitContext, kOpCallIndirect, kX86PtrEax, kX86Register, 0);
    }));
    if (m.is64) {
      // In 64-bit mode the routine runs in place. Its address is taken from the buffer after
      // Build, so it holds even if the buffer's storage has changed since the offset was returned.
      h.SetBatchPointer(kSvpBatchGroupFetch, reinterpret_cast<uintptr_t>(h.State().codeBuffer.data + at));
    } else {
      // For the emulator the routine is appended behind the function at a 64-byte boundary. A
      // function of 100 bytes puts it at 128, and the batch state then gets the address 0x100000 +
      // 128 = 0x100080.
      const size_t place = (h.code.size() + 63) & ~size_t{63};
      h.code.resize(place, 0xCC);
      h.code.insert(h.code.end(), routine.begin(), routine.end());
      h.SetBatchPointer(kSvpBatchGroupFetch, kEmuCode + place);
    }
    // Sets all four inactive-mask words. The routine has to store every lane regardless, so a
    // store that merged with this mask would leave old values and fail the comparison.
    for (int32_t k = 0; k < 4; ++k) h.BatchWord(kSvpInactiveMaskOffset + 4 * k) = ~0u;
    std::mt19937 rng(7);
    uint64_t base[3];
    std::vector<uint8_t> bytes[3];
    for (uint32_t n = 0; n < 3; ++n) {
      // The streams start 0x1000, 0xE00 and 0xC00 bytes below the file's end, 512 bytes apart. The
      // largest takes 24 * 8 + 32 = 224 bytes, so they do not overlap.
      base[n] = PlaceStream(h, n + 1, 0x1000 - 0x200 * n, kStrides[n]);
      bytes[n].resize(kStrides[n] * 8 + 32);
      for (uint8_t& b : bytes[n]) b = uint8_t(rng());
      std::memcpy(h.File() + base[n], bytes[n].data(), bytes[n].size());
    }
    uint32_t mx = 0;
    // Eight vertices are two groups, so the routine is called twice and the second call overwrites
    // the results of the first.
    ASSERT_TRUE(h.Run(8, kSvpMxcsrDefined, &mx));
    // The converters over vertices 4-7.
    SvpStreamTable streams;
    // Starts the interpreter four strides in, 96 bytes for stream 1. The results match only if the
    // routine advanced each pointer exactly once, although stream 1 feeds two elements.
    for (uint32_t n = 0; n < 3; ++n)
      streams.inputs[n + 1] = {bytes[n].data() + 4 * kStrides[n], kStrides[n], bytes[n].size() - 4 * kStrides[n]};
    std::vector<uint8_t> file(h.State().workerFileBytes, 0);
    SvpInterpState s = InterpOver(h, file, streams);
    for (uint32_t k = 0; k < 4; ++k) {
      svpFetchElement(s, elements[k]);
      // Code 13 writes three components, the other codes used here four.
      const uint32_t count = codes[k] == 13 ? 3 : 4;
      for (uint32_t c = 0; c < count; ++c)
        for (uint32_t v = 0; v < 4; ++v) {
          const int32_t home = Home(h, 4 + k, c) + 4 * int32_t(v);
          uint32_t got, want;
          std::memcpy(&got, h.File() + home, 4);
          std::memcpy(&want, file.data() + home, 4);
          EXPECT_EQ(got, want) << "code " << codes[k] << " component " << c << " vertex " << v;
        }
    }
  }
}

// The records of one generator call from a record of either set.

constexpr uint32_t kOpMovdMm = 92, kOpMovqMm = 93, kOpMovdXmm = 116, kOpMovqXmm = 118, kOpCvtdq2ps = 158;

// The read of every vertex: its width by member, from the stream pointer.
TEST(SvpFetchFamilies, EachMemberReadsItsWidthPerVertex) {
  // Pairs a code and set with the load instruction expected from the stream and how often it
  // appears.
  struct Case {
    uint32_t code;
    bool sse2;
    uint32_t readOp;
    uint32_t reads;  // from edx: four, or eight for the two-pass 32-bit members
  };
  // Reads are often wider than the element: code 30 loads 4 bytes for one, code 38 loads 8 for
  // six. Elements of 12 and 16 bytes are read as two 8-byte halves per vertex, which makes eight
  // loads for four vertices.
  const Case cases[] = {
      {30, true, kOpMovdXmm, 4}, {31, true, kOpMovdXmm, 4}, {32, true, kOpMovdXmm, 4}, {33, true, kOpMovdXmm, 4},
      {4, false, kOpMovdMm, 4},  {8, false, kOpMovdMm, 4},  {37, true, kOpMovdXmm, 4}, {6, true, kOpMovdXmm, 4},
      {6, false, kOpMovdMm, 4},  {38, true, kOpMovqXmm, 4}, {7, true, kOpMovqXmm, 4},  {7, false, kOpMovqMm, 4},
      {43, true, kOpMovqXmm, 4}, {44, true, kOpMovqXmm, 4}, {45, true, kOpMovqXmm, 8}, {46, true, kOpMovqXmm, 8},
      {72, true, kOpMovqXmm, 4}, {81, true, kOpMovqXmm, 8}, {51, true, kOpMovdXmm, 4}, {15, true, kOpMovdXmm, 4},
      {15, false, kOpMovdMm, 4}, {52, true, kOpMovqXmm, 4}, {16, true, kOpMovqXmm, 4}, {16, false, kOpMovqMm, 4},
      {13, false, kOpMovdMm, 4},
  };
  for (const Case& c : cases) {
    uint32_t reads = 0;
    for (const X86Inst& r : RecordsOf(ElementOf(c.code, 0), c.sse2)) {
      // Counts only records whose source is memory addressed through edx, the stream pointer; a
      // plain register copy of edx is passed over.
      if (r.src.reg != kX86PtrEdx || X86ModeByte(r.src.mode) == kX86Register) continue;
      EXPECT_EQ(r.op, c.readOp) << "code " << c.code;
      ++reads;
    }
    EXPECT_EQ(reads, c.reads) << "code " << c.code << (c.sse2 ? " SSE2" : " SSE");
  }
}

// A four-component element read as x, y at most is the two-component one.
TEST(SvpFetchFamilies, FourComponentElementsReadAsTwoHandOff) {
  // Names a four-component code, the two-component code that must replace it, and the set to look
  // in.
  struct Case {
    uint32_t four, two;
    bool sse2;
  };
  const Case cases[] = {{7, 6, true}, {7, 6, false}, {10, 9, true},  {10, 9, false}, {12, 11, true},
                        {42, 40, true}, {16, 15, true}, {16, 15, false}};
  for (const Case& c : cases)
    for (uint32_t mask = 0; mask <= 3; ++mask) {
      // Compares the sequence of operations, not their operands. Mask 0 counts as x and y too,
      // because the hand-off depends on the mask being 3 or less.
      SvpVertexElement four = ElementOf(c.four, 0, mask), two = ElementOf(c.two, 0, mask);
      EXPECT_EQ(Ops(RecordsOf(four, c.sse2)), Ops(RecordsOf(two, c.sse2))) << c.four << " mask " << mask;
    }
  // Mask 7 keeps the four-component member.
  EXPECT_NE(Ops(RecordsOf(ElementOf(7, 0, 0x7), true)), Ops(RecordsOf(ElementOf(6, 0, 0x7), true)));
  // The handed-off element writes x and y only.
  KindHarness h(true);
  // The record comparison above does not show what is written, so this part runs the handed-off
  // code and inspects the lanes.
  SvpVertexElement e = ElementOf(7, 0, 0x3);
  ASSERT_TRUE(BuildFetch(h, e, svpFetchGenTableSse2()[7]));
  const uint64_t at = PlaceStream(h, kStream, 0x1000, kStride);
  // Each 16-bit word is then 0x0101, which is 257 and is expected unscaled in x and y, while z and
  // w keep the pattern set below.
  const std::vector<uint8_t> bytes(kStride * 4 + 64, 0x01);
  std::memcpy(h.File() + at, bytes.data(), bytes.size());
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t v = 0; v < 4; ++v) std::memcpy(h.File() + Home(h, kReg, c) + 4 * v, &kUntouched, 4);
  uint32_t mx = 0;
  ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
  for (uint32_t v = 0; v < 4; ++v) {
    EXPECT_EQ(Lane(h, 0, v), F(257.0f));
    EXPECT_EQ(Lane(h, 1, v), F(257.0f));
    EXPECT_EQ(Lane(h, 2, v), kUntouched);
    EXPECT_EQ(Lane(h, 3, v), kUntouched);
  }
}

// Four-byte elements of a packed stream: the four aligned vectors, whatever
// the code, with no conversion.
TEST(SvpFetchFamilies, PackedFourByteStreamLoadsFourVectors) {
  // A nonzero offset shows that it is added to each load: vector k is read at 32 + 16k, which
  // gives 32, 48, 64 and 80.
  constexpr uint32_t kPackedOffset = 32;
  for (const uint32_t code : {5u, 8u, 33u, 56u}) {
    SvpVertexElement e = ElementOf(code, 0);
    e.offset = kPackedOffset;
    e.layout = kSvpLayoutPacked;
    std::vector<int32_t> loads;
    for (const X86Inst& r : RecordsOf(e, true)) {
      // A packed stream already holds floats, so an integer conversion here would destroy them.
      EXPECT_NE(r.op, kOpCvtdq2ps) << code;
      if (r.src.reg == kX86PtrEdx && X86ModeByte(r.src.mode) != kX86Register) loads.push_back(r.src.disp);
    }
    EXPECT_EQ(loads, (std::vector<int32_t>{32, 48, 64, 80})) << code;
    for (const Mode& m : kModes) {
      // The record check above covers the SSE2 set alone, and the SSE set has no generator for 33
      // and 56, so SSE modes are skipped.
      if (Skip(m) || !m.sse2) continue;
      KindHarness h(m.is64, true);
      ASSERT_TRUE(BuildFetch(h, e, svpFetchGenTableSse2()[code]));
      const uint64_t at = PlaceStream(h, kStream, 0x1000, 64);
      // Fills 64 floats with distinct values, 3 + i/4, so swapped components or lanes are noticed.
      // Component 1, vertex 2 lies at byte 32 + 16 + 8 = 56, which is float 14 with the value 6.5.
      FillStream(h, at, 0x100, 3.0f);
      uint32_t mx = 0;
      ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t v = 0; v < 4; ++v)
          EXPECT_EQ(Bits(Lane(h, c, v)), StreamFloat(h, at, kPackedOffset + 16 * c + 4 * v)) << m.what << " " << code;
    }
  }
}

// Calls generators directly with a code of another family, something the tables never do, and
// expects an error instead of wrong code.
TEST(SvpFetchFamilies, CodesOutsideAFamilyFailWithOne) {
  struct Case {
    SvpFormatGenerator g;
    uint32_t code;
  };
  const Case cases[] = {{svpGenFetchByte1, 37}, {svpGenFetchShort1, 30}, {svpGenFetchDword1, 5},
                        {svpGenFetchDec3Sse, 15}, {svpGenFetchByte4Sse, 0}};
  for (const Case& c : cases) {
    KindHarness h(true);
    // The program is opened by hand because RecordsOf takes its generator from the table and
    // expects that no error occurs.
    SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
    ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
    ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
    const SvpVertexElement e = ElementOf(c.code, 0);
    c.g(h.Jit(), &e, nullptr);
    EXPECT_EQ(h.Emit()->error, 1) << c.code;
  }
}

// Every member's code decodes whole in either code mode.
TEST(SvpFetchFamilies, GeneratedCodeDecodes) {
  if (!x86test::HaveObjdump()) GTEST_SKIP() << "no objdump";
  // The code is only disassembled and never run, so the 32-bit mode needs no emulator here.
  for (const bool is64 : {true, false})
    for (const bool sse2 : {true, false}) {
      KindHarness h(is64, sse2);
      UseSet(h, sse2);
      const SvpFetchGenTable& table = sse2 ? svpFetchGenTableSse2() : svpFetchGenTableSse();
      // All generators of the set go into a single function, which also makes them follow one
      // another in the same allocator without a reset.
      ASSERT_TRUE(h.Build([&](SvpJitContext* j) {
        for (uint32_t code = 4; code < kSvpFetchFormatCount; ++code) {
          if (!table[code]) continue;
          const SvpVertexElement e = ElementOf(code, 0);
          table[code](j, &e, nullptr);
        }
        svpAllocateBlock(j->allocator);
      }));
      const std::string text = x86test::ObjdumpText(h.code, is64);
      ASSERT_FALSE(text.empty());
      // The disassembler prints "(bad)" for bytes it cannot decode, so a wrongly encoded
      // instruction shows up in the text.
      EXPECT_EQ(text.find("(bad)"), std::string::npos) << is64 << sse2;
      // Guards against testing the wrong set: cvtdq2ps converts from XMM registers and needs SSE2,
      // while cvtpi2ps is the SSE conversion from MMX registers.
      EXPECT_NE(text.find(sse2 ? "cvtdq2ps" : "cvtpi2ps"), std::string::npos) << is64 << sse2;
    }
}

}  // namespace
}  // namespace orv::svp::fetchfamilies
