// Vertex fetch and outputs: every format code against the vertex-format
// table written out as text and evaluated by a reader of its own, the
// decoders over all their patterns, fill modes, masks, bounds and clamping,
// and the colour, float and position writers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "driver/runtime/svp_clip.h"
#include "driver/runtime/svp_fetch.h"
#include "driver/runtime/tests/svp_test_program.h"

namespace orv::svp {
namespace {

using test::TestMachine;

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

// ---- Reference decoders --------------------------------------------------------
uint32_t RefHalf(uint32_t h) {
  // Exponent 0 gives a zero of the pattern's sign whatever the mantissa, so 0x0200 reads as 0.0.
  // Exponent 31 gives infinity even with a mantissa, so 0x7C01 does not become a NaN.
  const double sign = h & 0x8000 ? -1.0 : 1.0;
  const int e = (h >> 10) & 31, m = h & 0x3FF;
  if (e == 0) return F(float(sign * 0.0));
  if (e == 31) return F(float(sign * INFINITY));
  // The hidden bit is worth 1024 here: 0x3C00 has e = 15 and m = 0, which gives 1024 * 2^-10 =
  // 1.0.
  return F(float(sign * std::ldexp(1024 + m, e - 25)));
}
// Decodes unsigned floats with a 5-bit exponent above 6 or 5 mantissa bits. Unlike RefHalf it
// keeps the mantissa at both ends of the exponent range. With 6 mantissa bits, 0x3C0 has e = 15
// and m = 0, which gives 64 * 2^-6 = 1.0.
uint32_t RefSmall(uint32_t bits, int mantissaBits) {
  const int e = (bits >> mantissaBits) & 31, m = bits & ((1 << mantissaBits) - 1);
  // Left-aligns the mantissa in the 23-bit float field: a mantissa of 1 with 6 bits becomes 1 <<
  // 17 = 0x20000.
  const uint32_t top = uint32_t(m) << (23 - mantissaBits);
  if (e == 0) return top;                // float exponent 0: a tiny denormal
  if (e == 31) return 0x7F800000 | top;  // infinity, or NaN with a mantissa
  return F(float(std::ldexp((1 << mantissaBits) + m, e - 15 - mantissaBits)));
}

// The inputs are small enough to try in full: 65536 halves, 2048 eleven-bit and 1024 ten-bit
// patterns. ASSERT_EQ ends the test at the first mismatch.
TEST(SvpSmallFloatDecoders, EveryPattern) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const uint16_t half = uint16_t(h);
    ASSERT_EQ(F(SvpHalfToFloat(&half)), RefHalf(h)) << std::hex << h;
  }
  for (uint32_t b = 0; b < 0x800; ++b) ASSERT_EQ(F(SvpSmallFloat11ToFloat(b)), RefSmall(b, 6)) << std::hex << b;
  for (uint32_t b = 0; b < 0x400; ++b) ASSERT_EQ(F(SvpSmallFloat10ToFloat(b)), RefSmall(b, 5)) << std::hex << b;
}

// ---- The vertex-format table as text -----------------------------------------------
// storage: "N type" (float, u8, s8, u16, s16, u32, s32, half) or "word" with
// fields "xL-H"; conversion: "copied", "u", "s", "half", "small", optionally
// "*scale" (a number, "1/255", "1/511" or "2^-n"), "w*scale" for w alone;
// absent: the y, z, w constants ("-" where the format holds the component).
struct FormatText {
  uint32_t code;
  const char* storage;
  const char* conversion;
  const char* absent;
};

// A code without a row is expected to leave its register untouched, so a new converter needs a row
// here: the fetch test looks codes up by value, and TableShape compares the number of rows with
// the number of converters. The absent w differs between similar formats: code 37 (1 s16) gives
// 1.0, code 30 (1 s8) gives 0.0.
const FormatText kFormats[] = {
    {0, "1 float", "copied", "0 0 1"},
    {1, "2 float", "copied", "- 0 1"},
    {2, "3 float", "copied", "- - 1"},
    {3, "4 float", "copied", "- - -"},
    {4, "word x16-23 y8-15 z0-7 w24-31", "u *1/255", "- - -"},
    {5, "4 u8", "u", "- - -"},
    {6, "2 s16", "s", "- 0 1"},
    {7, "4 s16", "s", "- - -"},
    {8, "4 u8", "u *1/255", "- - -"},
    {9, "2 s16", "s *2^-15", "- 0 1"},
    {10, "4 s16", "s *2^-15", "- - -"},
    {11, "2 u16", "u *2^-16", "- 0 1"},
    {12, "4 u16", "u *2^-16", "- - -"},
    {13, "word x0-9 y10-19 z20-29", "u", "- - 1"},
    {14, "word x0-9 y10-19 z20-29", "s *1/511", "- - 1"},
    {15, "2 half", "half", "- 0 1"},
    {16, "4 half", "half", "- - -"},
    {25, "word x22-31 y12-21 z2-11 w0-1", "u", "- - -"},
    {26, "word x22-31 y12-21 z2-11 w0-1", "u *2^-10 w*0.25", "- - -"},
    {27, "word x21-31 y10-20 z0-9", "small", "- - 0"},
    {30, "1 s8", "s", "0 0 0"},
    {31, "2 s8", "s", "- 0 0"},
    {33, "4 s8", "s", "- - -"},
    {34, "1 u8", "u", "0 0 0"},
    {35, "2 u8", "u", "- 0 0"},
    {37, "1 s16", "s", "0 0 1"},
    {39, "1 u16", "u", "0 0 1"},
    {40, "2 u16", "u", "- 0 1"},
    {42, "4 u16", "u", "- - -"},
    {43, "1 s32", "s", "0 0 0"},
    {44, "2 s32", "s", "- 0 0"},
    {45, "3 s32", "s", "- - 0"},
    {46, "4 s32", "s", "- - -"},
    {47, "1 u32", "u", "0 0 0"},
    {48, "2 u32", "u", "- 0 0"},
    {49, "3 u32", "u", "- - 0"},
    {50, "4 u32", "u", "- - -"},
    {51, "1 half", "half", "0 0 1"},
    {53, "1 s8", "s *2^-7", "0 0 0"},
    {54, "2 s8", "s *2^-7", "- 0 0"},
    {56, "4 s8", "s *2^-7", "- - -"},
    {57, "1 u8", "u *2^-8", "0 0 0"},
    {58, "2 u8", "u *2^-8", "- 0 0"},
    {60, "1 s16", "s *2^-15", "0 0 1"},
    {62, "1 u16", "u *2^-16", "0 0 1"},
    {73, "1 float", "copied", "0 0 0"},
    {74, "2 float", "copied", "- 0 0"},
    {75, "3 float", "copied", "- - 0"},
    {76, "4 float", "copied", "- - -"},
    {77, "1 float", "copied", "0 0 0"},
    {78, "2 float", "copied", "- 0 0"},
    {79, "3 float", "copied", "- - 0"},
    {80, "4 float", "copied", "- - -"},
};

// The two reciprocals are rounded to float before they are widened, so a product uses the
// single-precision factor and not the exact quotient. For powers of two, stoi reads the signed
// exponent after "2^", as in "2^-15".
double Scale(const std::string& s) {
  if (s == "1/255") return double(1.0f / 255.0f);
  if (s == "1/511") return double(1.0f / 511.0f);
  if (s.rfind("2^", 0) == 0) return std::ldexp(1.0, std::stoi(s.substr(2)));
  return std::stod(s);
}

// Component c of a vertex at `p` as the text says, or the absent constant.
uint32_t Expected(const FormatText& f, const uint8_t* p, uint32_t c) {
  // The text lists constants for y, z and w alone, so slot 0 keeps its "-" and x is read from the
  // stream in every format.
  std::istringstream absent(f.absent);
  std::string a[4] = {"-"};
  absent >> a[1] >> a[2] >> a[3];
  // Constants are float bits even for integer formats: "1" is 1.0f and anything else is zero.
  if (a[c] != "-") return a[c] == "1" ? 0x3F800000u : 0u;
  std::istringstream storage(f.storage), conversion(f.conversion);
  std::string kind, conv, scaleText;
  conversion >> conv;
  double scale = 1.0;
  bool scaled = false;
  // A factor for w alone wins over the general one in either order. Code 26 has "*2^-10 w*0.25": w
  // first takes 2^-10 and then 0.25, so a raw 3 gives 0.75, while x, y and z skip the second
  // factor.
  while (conversion >> scaleText) {
    if (scaleText.rfind("w*", 0) == 0) {
      if (c == 3) scale = Scale(scaleText.substr(2)), scaled = true;
    } else if (!(scaled && c == 3)) {
      scale = Scale(scaleText.substr(1)), scaled = true;
    }
  }
  uint64_t raw = 0;
  uint32_t width = 0;
  storage >> kind;
  if (kind == "word") {
    uint32_t word;
    std::memcpy(&word, p, 4);
    std::string field;
    while (storage >> field)
      if (uint32_t(std::string("xyzw").find(field[0])) == c) {
        // stoul stops at the dash, so "x16-23" gives lo = 16 from the front and hi = 23 from the
        // text after the dash, a width of 8.
        const uint32_t lo = std::stoul(field.substr(1)), hi = std::stoul(field.substr(field.find('-') + 1));
        width = hi - lo + 1;
        raw = (word >> lo) & ((uint64_t{1} << width) - 1);
      }
  } else {
    std::string type;
    storage >> type;
    // Types are told apart by substring, and what matches neither 32 nor 16 bits is taken as 8
    // bits wide. A new type name has to fit this test.
    width = type == "float" || type.find("32") != std::string::npos ? 32 : type.find("16") != std::string::npos || type == "half" ? 16 : 8;
    // Copies into the low bytes of the zeroed raw value, which relies on a little-endian host.
    // Component c starts c whole components after p.
    std::memcpy(&raw, p + c * (width / 8), width / 8);
  }
  double value = 0;
  if (conv == "copied") return uint32_t(raw);
  if (conv == "u") value = double(raw);
  // Sign-extends by moving the field's top bit to bit 63 and shifting back arithmetically. A
  // 10-bit 0x200 becomes -512, and with the 1/511 factor the result is slightly below -1.0, not
  // clamped.
  if (conv == "s") value = double(int64_t(raw << (64 - width)) >> (64 - width));
  if (conv == "half") return RefHalf(uint32_t(raw));
  // Code 27 packs x and y in 11 bits and z in 10, so z has one mantissa bit less.
  if (conv == "small") return RefSmall(uint32_t(raw), c == 2 ? 5 : 6);
  // The product is formed in double and rounded to float once, so a 32-bit integer is still exact
  // before that rounding.
  return F(float(value * scale));
}

// Stream words with the awkward cases: signed and unsigned extremes of every
// width, zeros of both signs, NaN, infinities, denormals, half specials.
const uint32_t kWords[] = {0x00000000, 0x80000000, 0x3F800000, 0xBF800000, 0x7FC00000, 0x7F800000, 0xFF800000,
                           0x00000001, 0x807FFFFF, 0x7FFFFFFF, 0xFFFFFFFF, 0x80FF4000, 0x7FFF8000, 0x807F7F80,
                           0x7C017C00, 0xFC000001, 0x3C00BC00, 0x00000200, 0x3FF003FF, 0x7BFF0400, 0xC0000003,
                           0x4B7FFFFF, 0x12345678, 0xFFE0001F};

// Marks lanes before a fetch, so that a component left alone can be told from one written with
// zero.
constexpr uint32_t kSentinel = 0xDEADBEEF;

// Joins a machine to a stream table that the rig owns. The state points into the rig itself, so a
// rig must stay where it was built and must outlive each fetch made through it.
struct FetchRig {
  TestMachine m;
  SvpStreamTable streams;
  std::vector<uint8_t> data;
  FetchRig() { m.state.streams = &streams; }
  void SetStream(uint32_t s, std::vector<uint8_t> bytes, uint32_t stride) {
    // The stream entry points into this vector, and the vector is replaced on each call. A rig
    // therefore backs one stream at a time: a second call would leave the first entry pointing at
    // released bytes.
    data = std::move(bytes);
    streams.inputs[s] = {data.data(), stride, data.size()};
  }
  void FillInput(uint32_t reg) {
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t L = 0; L < 4; ++L) m.Lane(kSvpTypeInput, reg, c, L) = kSentinel;
  }
};

// Codes run over the whole routine table, including the slots that hold output writers, and those
// without a row must change nothing. Over the 24 seeds each word of kWords passes through each
// slot of each vertex.
TEST(SvpFetch, EveryCodeAgreesWithTheWrittenTable) {
  const size_t n = std::size(kWords);
  for (uint32_t code = 0; code < kSvpVertexRoutineCount; ++code) {
    const FormatText* text = nullptr;
    for (const FormatText& f : kFormats)
      if (f.code == code) text = &f;
    for (size_t seed = 0; seed < n; ++seed) {
      FetchRig rig;
      // Four vertices of 20 bytes at offset 4 in a 24-byte stride.
      std::vector<uint8_t> bytes(4 + 3 * 24 + 20);
      // Each vertex gets five words, one more than the widest format reads. The last vertex starts
      // at 4 + 3 * 24 = 76 and ends at 96, the exact size of the buffer, so its last word touches
      // the end of the stream.
      for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t c = 0; c < 5; ++c) {
          // The step of 5 per vertex and 3 per component gives neighbours different words, so a
          // mixed-up lane or component shows.
          const uint32_t w = kWords[(seed + 5 * k + 3 * c) % n];
          std::memcpy(bytes.data() + 4 + 24 * k + 4 * c, &w, 4);
        }
      rig.SetStream(3, bytes, 24);
      rig.FillInput(2);
      const SvpVertexElement e{3, kSvpFillFetch, 0xF, 0, 4, code, SvpMakeWord(kSvpTypeInput, 2), 0};
      svpFetchElement(rig.m.state, e);
      for (uint32_t c = 0; c < 4; ++c)
        for (uint32_t k = 0; k < 4; ++k) {
          // Expected reads the rig's own copy of the bytes, and the comparison is on raw lanes, so
          // copied NaN payloads must match too.
          const uint32_t want = text ? Expected(*text, rig.data.data() + 4 + 24 * k, c) : kSentinel;
          ASSERT_EQ(rig.m.Lane(kSvpTypeInput, 2, c, k), want)
              << "code " << code << " component " << c << " vertex " << k << " seed " << seed;
        }
    }
  }
  // Pins the bits of the two factors that Scale uses. With other bits, the expected values of
  // codes 4, 8 and 14 would move along unnoticed.
  EXPECT_EQ(float(1.0f / 255.0f), std::bit_cast<float>(0x3B808081u));
  EXPECT_EQ(float(1.0f / 511.0f), std::bit_cast<float>(0x3B004020u));
}

// Values worked out by hand, independent of the text reader. For code 4 the bytes 00 40 FF 80 form
// the word 0x80FF4000: bits 16-23 give x = 255/255, bits 8-15 y = 64/255, the low byte z = 0 and
// the top byte w = 128/255.
TEST(SvpFetch, NamedValues) {
  struct Case {
    uint32_t code;
    std::vector<uint8_t> vertex0;
    float x, y, z, w;
  } cases[] = {
      {4, {0x00, 0x40, 0xFF, 0x80}, 1.0f, 64 / 255.0f, 0.0f, 128 / 255.0f},
      {14, {0x00, 0x02, 0, 0}, -512 / 511.0f, 0.0f, 0.0f, 1.0f},
      {53, {0x80}, -1.0f, 0, 0, 0},
      {53, {0x7F}, 0.9921875f, 0, 0, 0},
      {62, {0xFF, 0xFF}, 65535 / 65536.0f, 0, 0, 1},
      {51, {0x01, 0x7C}, INFINITY, 0, 0, 1},
      {51, {0x01, 0x00}, 0.0f, 0, 0, 1},
      {48, {1, 0, 0, 0, 2, 0, 0, 0}, 1, 2, 0, 0},
  };
  for (const Case& c : cases) {
    FetchRig rig;
    // The zeroed rest lets all four vertices be read at stride 8, though the check looks at lane 0
    // alone.
    std::vector<uint8_t> bytes(64);
    std::copy(c.vertex0.begin(), c.vertex0.end(), bytes.begin());
    rig.SetStream(0, bytes, 8);
    svpFetchElement(rig.m.state, {0, kSvpFillFetch, 0xF, 0, 0, c.code, SvpMakeWord(kSvpTypeInput, 0), 0});
    const float want[4] = {c.x, c.y, c.z, c.w};
    for (uint32_t k = 0; k < 4; ++k)
      EXPECT_EQ(rig.m.LaneF(kSvpTypeInput, 0, k, 0), want[k]) << "code " << c.code << " component " << k;
  }
  // Code 39 over four vertices: x lanes 1-4, y and z 0.0, w 1.0.
  FetchRig rig;
  // Four vertices of two bytes fill the stream exactly: the last one ends at 3 * 2 + 2 = 8, which
  // must still count as inside.
  rig.SetStream(1, {1, 0, 2, 0, 3, 0, 4, 0}, 2);
  svpFetchElement(rig.m.state, {1, kSvpFillFetch, 0xF, 0, 0, 39, SvpMakeWord(kSvpTypeInput, 1), 0});
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(rig.m.LaneF(kSvpTypeInput, 1, 0, k), float(k + 1));
    EXPECT_EQ(rig.m.LaneF(kSvpTypeInput, 1, 1, k), 0.0f);
    EXPECT_EQ(rig.m.LaneF(kSvpTypeInput, 1, 2, k), 0.0f);
    EXPECT_EQ(rig.m.LaneF(kSvpTypeInput, 1, 3, k), 1.0f);
  }
}

TEST(SvpFetch, FillModesAndMasks) {
  struct Case {
    // Mask bit c stands for component c, so 0x5 selects x and z.
    uint8_t fill, mask;
    uint32_t want[4];  // per component; kSentinel: untouched
  } cases[] = {
      {kSvpFillZero, 0xF, {0, 0, 0, 0}},
      {kSvpFillOne, 0x5, {0x3F800000, kSentinel, 0x3F800000, kSentinel}},
      {kSvpFillFetch, 0x0, {kSentinel, kSentinel, kSentinel, kSentinel}},
      {kSvpFillFetch, 0x8, {kSentinel, kSentinel, kSentinel, 0x3F800000}},
  };
  for (const Case& c : cases) {
    FetchRig rig;
    // Code 0 would fetch x as 0x41414141, a value found in none of the rows, so a fill mode that
    // read the stream would fail. With mask 0x8 the fetch writes w alone, and w is the format's
    // absent constant 1.0.
    rig.SetStream(0, std::vector<uint8_t>(64, 0x41), 4);
    rig.FillInput(0);
    svpFetchElement(rig.m.state, {0, c.fill, c.mask, 0, 0, 0, SvpMakeWord(kSvpTypeInput, 0), 0});
    for (uint32_t comp = 0; comp < 4; ++comp)
      for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(rig.m.Lane(kSvpTypeInput, 0, comp, k), c.want[comp]) << int(c.fill) << " " << int(c.mask);
  }
}

// An element that cannot be fetched is dropped whole: with one vertex out of bounds, the other
// three are not written either. The offset 0xFFFFFFF0 plus 16 bytes is 2^32, which wraps to 0 in
// 32 bits, so the bounds test must not be done in 32-bit arithmetic.
TEST(SvpFetch, BadElementsStayInsideTheirBounds) {
  FetchRig rig;
  rig.SetStream(0, std::vector<uint8_t>(64, 0x01), 16);
  rig.FillInput(15);
  // The snapshot covers the whole register file, so a stray write to any register is caught and
  // not just one to the target.
  const std::vector<uint32_t> before = rig.m.file;
  // Skipped: the high format bits do not select a code, codes 82 and above,
  // a stream past 31 or without data, bytes past the stream, registers
  // without storage, absolute words.
  const SvpVertexElement skipped[] = {
      {0, 0, 0xF, 0, 0, 82, SvpMakeWord(kSvpTypeInput, 15), 0},
      {0, 0, 0xF, 0, 0, 91, SvpMakeWord(kSvpTypeInput, 15), 0},
      {0, 0, 0xF, 0, 0, 0xFFFFFFF, SvpMakeWord(kSvpTypeInput, 15), 0},
      {0, 0, 0xF, 0, 0, 17, SvpMakeWord(kSvpTypeInput, 15), 0},
      {40, 0, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInput, 15), 0},
      {5, 0, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInput, 15), 0},
      {0, 0, 0xF, 0, 4, 3, SvpMakeWord(kSvpTypeInput, 15), 0},  // the last vertex ends at 68 > 64
      {0, 0, 0xF, 0, 0xFFFFFFF0, 3, SvpMakeWord(kSvpTypeInput, 15), 0},
      {0, 0, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInputV, 0), 0},
      {0, 0, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeOutputO, 0), 0},
      {0, 0, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeLiteralX, 0), 0},
      {0, 2, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeAbsolute, 8), 0},
  };
  // The machine is not reset between elements, so one bad write makes the later comparisons fail
  // as well; the first failure reported is the one to look at.
  for (const SvpVertexElement& e : skipped) {
    svpFetchElement(rig.m.state, e);
    EXPECT_EQ(rig.m.file, before) << "code " << e.formatWord << " stream " << int(e.stream);
  }
  // Bits 28-31 are not part of the code; an index past the inputs is clamped to the last.
  svpFetchElement(rig.m.state, {0, kSvpFillOne, 0x1, 0, 0, 0xF0000003, SvpMakeWord(kSvpTypeInput, 900), 0});
  EXPECT_EQ(rig.m.LaneF(kSvpTypeInput, 15, 0, 3), 1.0f);
  // A group offset that would leave the file writes nothing.
  rig.FillInput(15);
  // Register 15 was refilled with the sentinel because its x already held 1.0 from the fill above,
  // and a second stray 1.0 there would go unseen.
  const std::vector<uint32_t> kept = rig.m.file;
  rig.m.state.groupOffset = rig.m.state.registerBytes;
  svpFetchElement(rig.m.state, {0, kSvpFillOne, 0xF, 0, 0, 3, SvpMakeWord(kSvpTypeInput, 0), 0});
  EXPECT_EQ(rig.m.file, kept);
}

// Ties the table to kFormats by counting the converters that are not null. The count alone cannot
// tell which code is wrong; the fetch test over all codes does that.
TEST(SvpVertexRoutines, TableShape) {
  uint32_t converters = 0;
  for (uint32_t code = 0; code < kSvpConvertibleCodes; ++code) converters += kSvpVertexRoutines[code].convert != nullptr;
  EXPECT_EQ(converters, std::size(kFormats));
  // Codes 77 to 80 share the converters of 73 to 76, which is why their rows in kFormats read the
  // same.
  for (uint32_t code = 73; code <= 76; ++code)
    EXPECT_EQ(kSvpVertexRoutines[code].convert, kSvpVertexRoutines[code + 4].convert);
  for (uint32_t code = 82; code <= 88; ++code) EXPECT_EQ(kSvpVertexRoutines[code].convert, SvpFetchNothing);
  EXPECT_EQ(kSvpVertexRoutines[89].convert, nullptr);
  EXPECT_EQ(kSvpVertexRoutines[90].write, nullptr);
  EXPECT_EQ(kSvpVertexRoutines[91].write, SvpWriteColorOutput);
  EXPECT_EQ(kSvpVertexRoutines[92].write, SvpWriteFloatOutput);
  EXPECT_EQ(kSvpVertexRoutines[93].write, SvpWritePositionOutput);
  EXPECT_EQ(kSvpVertexRoutines[94].write, SvpWriteNothing);
}

// ---- Outputs ---------------------------------------------------------------------
struct OutputRig {
  // Buffer slot 2 holds four vertices of 32 bytes prefilled with 0xCC, so bytes that were not
  // written stay recognisable. The stream table points at the rig's own buffer and outcodes, so
  // the rig must not be copied or moved.
  TestMachine m;
  SvpStreamTable streams;
  std::vector<uint8_t> out = std::vector<uint8_t>(4 * 32, 0xCC);
  uint32_t outcodes[4] = {};
  OutputRig() {
    m.state.streams = &streams;
    streams.outputs[2] = {out.data(), 32, out.size()};
    streams.outcodes = outcodes;
  }
  // Vertex k is lane k of output register 1. Going through F keeps the sign of -0.0 and the bits
  // of a NaN.
  void SetVertex(uint32_t k, float x, float y, float z, float w) {
    const float v[4] = {x, y, z, w};
    for (uint32_t c = 0; c < 4; ++c) m.Lane(kSvpTypeOutput, 1, c, k) = F(v[c]);
  }
  // Takes a byte offset: vertex k starts at 32 * k, so y of vertex 3 is at 96 + 4 = 100 for an
  // element at offset 0.
  uint32_t Word(uint32_t at) const {
    uint32_t w;
    std::memcpy(&w, out.data() + at, 4);
    return w;
  }
};

TEST(SvpOutputs, ColorBytes) {
  OutputRig rig;
  rig.SetVertex(0, 0.9f, 0.1f, 0.0f, 1.0f);
  rig.SetVertex(1, NAN, -3.0f, 7.0f, -NAN);
  rig.SetVertex(2, 0.5f, 1.0f / 255.0f, INFINITY, -INFINITY);
  svpWriteOutputElement(rig.m.state, {2, kSvpFillFetch, 0xF, 4, kSvpOutputColor, SvpMakeWord(kSvpTypeOutput, 1)});
  // Bytes are in z, y, x, w order. 0.1f lies just above 0.1, so 255 times it is just over 25.5 and
  // gives 0x1A = 26; 0.9f lies just below 0.9, giving just under 229.5 and so 0xE5 = 229. NaN of
  // either sign becomes 0, and values out of range clamp to 0 or 255.
  const uint8_t want[3][4] = {{0x00, 0x1A, 0xE5, 0xFF}, {0xFF, 0x00, 0x00, 0x00}, {0xFF, 0x01, 0x80, 0x00}};
  for (uint32_t k = 0; k < 3; ++k)
    for (uint32_t b = 0; b < 4; ++b) EXPECT_EQ(rig.out[32 * k + 4 + b], want[k][b]) << k << " " << b;
  // The colour takes four bytes at offset 4, so the bytes at 0 and 8 are its neighbours and must
  // keep the fill.
  EXPECT_EQ(rig.out[0], 0xCC);
  EXPECT_EQ(rig.out[8], 0xCC);
}

TEST(SvpOutputs, FloatCopyModesAndBounds) {
  OutputRig rig;
  rig.SetVertex(3, -0.0f, NAN, 2.5f, 1e30f);
  // A NaN with a payload shows that the bits are copied and not passed through arithmetic or a
  // canonical NaN.
  rig.m.Lane(kSvpTypeOutput, 1, 1, 3) = 0x7FC12345;
  // Mask 0x6 writes y and z at their own places, +4 and +8; a component left out keeps its gap and
  // the others do not close up.
  svpWriteOutputElement(rig.m.state, {2, kSvpFillFetch, 0x6, 0, kSvpOutputFloat, SvpMakeWord(kSvpTypeOutput, 1)});
  EXPECT_EQ(rig.Word(96), 0xCCCCCCCCu);
  EXPECT_EQ(rig.Word(100), 0x7FC12345u);
  EXPECT_EQ(rig.Word(104), F(2.5f));
  EXPECT_EQ(rig.Word(108), 0xCCCCCCCCu);
  // The last vertex's bytes past the buffer are dropped, the rest written.
  const std::vector<uint8_t> before = rig.out;
  // At offset 20 vertex 3 starts at 116, so x, y and z end at 128, the buffer's size, and w would
  // cover 128 to 131. Unlike a fetch, the bounds apply to each component and not to the whole
  // element.
  svpWriteOutputElement(rig.m.state, {2, kSvpFillFetch, 0xF, 20, kSvpOutputFloat, SvpMakeWord(kSvpTypeOutput, 1)});
  EXPECT_EQ(rig.Word(96 + 20), F(-0.0f));
  EXPECT_EQ(rig.Word(96 + 24), 0x7FC12345u);
  // Vertex 0 starts at byte 20 here, so the bytes before it must be unchanged.
  EXPECT_EQ(std::memcmp(rig.out.data(), before.data(), 20), 0);
  // Buffers past 31 and unknown kinds write nothing; mode 2 sets the source lanes.
  const std::vector<uint8_t> kept = rig.out;
  svpWriteOutputElement(rig.m.state, {40, 0, 0xF, 0, kSvpOutputFloat, SvpMakeWord(kSvpTypeOutput, 1)});
  svpWriteOutputElement(rig.m.state, {2, 0, 0xF, 0, 7, SvpMakeWord(kSvpTypeOutput, 1)});
  svpWriteOutputElement(rig.m.state, {2, kSvpFillOne, 0x2, 0, kSvpOutputColor, SvpMakeWord(kSvpTypeOutput, 1)});
  EXPECT_EQ(rig.out, kept);
  EXPECT_EQ(rig.m.LaneF(kSvpTypeOutput, 1, 1, 2), 1.0f);
  EXPECT_EQ(rig.m.LaneF(kSvpTypeOutput, 1, 0, 3), -0.0f);
}

// Outcodes are worked out from the position lanes while the floats are copied as well. Vertex 1 is
// outside on the left, top and near sides, vertex 2 on the right, bottom and far sides, and vertex
// 3 is inside the frustum. Plane 5 tests -w, so w = 1 gives -1 and sets its bit on those three.
TEST(SvpOutputs, PositionOutcodes) {
  OutputRig rig;
  rig.SetVertex(0, -0.0f, 0.0f, 0.0f, -0.0f);  // w + x = -0.0: no 0x2
  rig.SetVertex(1, -2.0f, 3.0f, -5.0f, 1.0f);
  rig.SetVertex(2, 2.0f, -3.0f, 5.0f, 1.0f);
  rig.SetVertex(3, 0.5f, 0.5f, 0.5f, 1.0f);
  rig.streams.userPlaneCount = 9;  // bounded to 6
  rig.streams.userPlanes[0][0] = 1.0f;   // x >= 0
  rig.streams.userPlanes[5][3] = -1.0f;  // -w >= 0
  svpWriteOutputElement(rig.m.state, {2, kSvpFillFetch, 0xF, 0, kSvpOutputPosition, SvpMakeWord(kSvpTypeOutput, 1)});
  // Guard factors at 1.0: the guard bits repeat the frustum bits.
  const uint32_t user5 = kSvpOutUserPlane0 << 5;
  EXPECT_EQ(rig.outcodes[0], 0u);  // x = -0.0 makes plane 0's distance -0.0: not negative and non-zero
  EXPECT_EQ(rig.outcodes[1], kSvpOutLeft | kSvpOutGuardLeft | kSvpOutTop | kSvpOutGuardTop | kSvpOutNear |
                                 kSvpOutUserPlane0 | user5);
  EXPECT_EQ(rig.outcodes[2], kSvpOutRight | kSvpOutGuardRight | kSvpOutBottom | kSvpOutGuardBottom | kSvpOutFar | user5);
  EXPECT_EQ(rig.outcodes[3], user5);
  EXPECT_EQ(rig.Word(64 + 4), F(-3.0f));
  // A wider guard band: x = 2 w stays inside it.
  for (float& f : rig.streams.guardBand.xRight) f = 0.25f;
  // With x = 2 and w = 1, the scaled 0.25 * 2 = 0.5 stays within w, so the guard bit is clear,
  // while 2 > 1 keeps the frustum bit. The guard bit from the first write must be gone, so
  // outcodes are replaced and not accumulated.
  svpWriteOutputElement(rig.m.state, {2, kSvpFillFetch, 0xF, 0, kSvpOutputPosition, SvpMakeWord(kSvpTypeOutput, 1)});
  EXPECT_EQ(rig.outcodes[2] & (kSvpOutRight | kSvpOutGuardRight), uint32_t{kSvpOutRight});
}

}  // namespace
}  // namespace orv::svp
