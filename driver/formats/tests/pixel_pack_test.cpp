// Pack routines against the formats written out as text and evaluated by a
// small interpreter of their own, over a value set with the awkward cases;
// the named edge values; the surface-format table's shape.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/formats/pixel_pack.h"
#include "driver/formats/tests/small_float_reference.h"

namespace orv::formats {
namespace {

// One string per format number. Fields: "X*k", "half(X)", "f11(X)", "f10(X)",
// "loN(X)", "sxN(X)", "nz(X)" (one bit), each with "@shift" and an optional
// "w1:" word prefix; "copy:XYZ" copies words in the order named; "" empty.
const char* const kFormats[kSurfaceFormatCount] = {
    // 0-15: one channel (twice), alpha, red and alpha
    "R*255", "R*65535", "half(R)", "copy:R", "R*255", "R*65535", "half(R)", "copy:R",
    "A*255", "A*65535", "half(A)", "copy:A",
    "R*255 A*255@8", "R*65535 A*65535@16", "half(R) half(A)@16", "copy:RA",
    // 16-24: blue first, three channels
    "B*3 G*7@2 R*7@5", "B*31 G*63@5 R*31@11", "B*15 G*15@4 R*15@8", "B*31 G*31@5 R*31@10",
    "B*255 G*255@8 R*255@16", "B*1023 G*1023@10 R*1023@20", "B*65535 G*65535@16 w1:R*65535",
    "half(B) half(G)@16 w1:half(R)", "copy:BGR",
    // 25-31: red first, three channels
    "R*15 G*15@4 B*15@8", "R*31 G*31@5 B*31@10", "R*255 G*255@8 B*255@16", "R*1023 G*1023@10 B*1023@20",
    "R*65535 G*65535@16 w1:B*65535", "half(R) half(G)@16 w1:half(B)", "copy:RGB",
    // 32-38: blue first, four channels
    "B*15 G*15@4 R*15@8 A*15@12", "B*31 G*31@5 R*31@10 nz(A)@15", "B*255 G*255@8 R*255@16 A*255@24",
    "B*1023 G*1023@10 R*1023@20 A*3@30", "B*65535 G*65535@16 w1:R*65535 w1:A*65535@16",
    "half(B) half(G)@16 w1:half(R) w1:half(A)@16", "copy:BGRA",
    // 39-46: red first, four channels
    "R*15 G*15@4 B*15@8 A*15@12", "R*31 G*31@5 B*31@10 nz(A)@15", "R*255 G*255@8 B*255@16 A*255@24",
    "R*1023 G*1023@10 B*1023@20 A*3@30", "R*65535 G*65535@16 w1:B*65535 w1:A*65535@16",
    "half(R) half(G)@16 w1:half(B) w1:half(A)@16", "copy:RGBA", "copy:RGBA",
    // 47-60
    "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    // 61-64
    "R*1023 G*1023@11 B*512@22", "", "", "",
    // 65-75: two channels, alpha first
    "R*65535 G*65535@16", "half(R) half(G)@16", "copy:RG", "A*15 B*15@4 G*15@8 R*15@12",
    "nz(A) B*31@1 G*31@6 R*31@11", "A*255 B*255@8 G*255@16 R*255@24", "A*3 B*1023@2 G*1023@12 R*1023@22",
    "A*65535 B*65535@16 w1:G*65535 w1:R*65535@16", "half(A) half(B)@16 w1:half(G) w1:half(R)@16", "copy:ABGR",
    "",
    // 76-95
    "R*511 G*511@10 B*511@20 nz(A)@30", "R*127", "R*127 G*127@8", "copy:R", "copy:RG", "copy:RGBA", "copy:R",
    "copy:RG", "R*255 G*255@8", "R*127 G*127@8 B*127@16 A*127@24", "f11(R) f11(G)@11 f10(B)@22",
    "", "", "", "", "", "", "", "", "",
    // 96-107: integer formats
    "R*255", "R*65535", "half(R)", "copy:R", "lo8(R)", "sx8(R)", "lo8(R) lo8(G)@8", "sx8(R) sx8(G)@8",
    "lo16(R)", "sx16(R)", "lo16(R) lo16(G)@16", "sx16(R) sx16(G)@16",
    // 108-113
    "copy:RGBA", "copy:RGB", "copy:A", "copy:R", "copy:R", "copy:RA",
    // 114-119
    "lo16(R) lo16(G)@16 w1:lo16(B) w1:lo16(A)@16", "lo16(R) lo16(G)@16 w1:lo16(B)", "lo16(A)", "lo16(R)",
    "lo16(R)", "lo16(R) lo16(A)@16",
    // 120-125
    "lo8(R) lo8(G)@8 lo8(B)@16 lo8(A)@24", "lo8(R) lo8(G)@8 lo8(B)@16", "lo8(A)", "lo8(R)", "lo8(R)",
    "lo8(R) lo8(A)@8",
    // 126-131
    "copy:RGBA", "copy:RGB", "copy:A", "copy:R", "copy:R", "copy:RA",
    // 132-137
    "sx16(R) sx16(G)@16 w1:sx16(B) w1:sx16(A)@16", "sx16(R) sx16(G)@16 w1:sx16(B)", "sx16(A)", "sx16(R)",
    "sx16(R)", "sx16(R) sx16(A)@16",
    // 138-143
    "sx8(R) sx8(G)@8 sx8(B)@16 sx8(A)@24", "sx8(R) sx8(G)@8 sx8(B)@16", "sx8(A)", "sx8(R)", "sx8(R)",
    "sx8(R) sx8(A)@8",
    // 144-146
    "", "", "",
    // 147-173: signed formats first
    "R*127", "R*32768", "R*127", "R*32768", "A*127", "A*32768", "R*127 A*127@8", "R*32768 A*32768@16",
    "R*127", "R*32768", "R*127 G*127@8", "R*32768 G*32768@16", "R*127 G*127@8 B*127@16",
    "R*32768 G*32768@16 w1:B*32768", "R*127 G*127@8 B*127@16 A*127@24",
    "R*32768 G*32768@16 w1:B*32768 w1:A*32768@16", "lo10(R) lo10(G)@10 lo10(B)@20 lo2(A)@30", "copy:RGB",
    "copy:RGB", "copy:RGB", "R*255 G*255@8 B*255@16", "R*255 G*255@8 B*255@16 A*255@24",
    "", "", "", "", "",
};

// The result is used directly as an index into the rgba input, so "B" gives 2. The letter has to
// be one of the four, because no caller checks for a failed search.
int Channel(char c) { return std::string("RGBA").find(c); }

// X*k: truncated toward zero, taken modulo 2^32; NaN and magnitudes of 2^63
// and above give 0.
uint32_t ScaledReference(uint32_t bits, double k) {
  // A float has 24 significant bits and the widest factor in the rules has 16, so the product is
  // exact here and the truncation below sees no rounding.
  const long double v = (long double)std::bit_cast<float>(bits) * k;
  // The magnitude test also catches both infinities. It applies to the scaled value, so 1e19 gives
  // 0 even with a factor of 1.
  if (std::isnan(v) || std::fabs(v) >= 0x1p63L) return 0;
  // fmod keeps the sign of its first operand, so a negative value has to be lifted by 2^32 before
  // the unsigned conversion. For -1 * 127 that is 2^32 - 127, or 0xFFFFFF81.
  long double r = std::fmod(std::trunc(v), 0x1p32L);
  if (r < 0) r += 0x1p32L;
  return uint32_t(r);
}

// The length matters as much as the contents: it is the number of words the rule names, and the
// tests take it as the limit of what a routine may write.
struct Evaluated {
  std::vector<uint32_t> words;
};

// Splits the rule at whitespace and ORs each field into its word. Every field goes through the
// same steps: strip the word prefix, strip the shift, then evaluate what is left. "w1:A*65535@16"
// becomes word 1, shift 16 and "A*65535".
Evaluated Evaluate(const std::string& text, const uint32_t rgba[4]) {
  Evaluated e;
  std::istringstream in(text);
  std::string field;
  // New words start at 0 so that fields can be ORed in. Growing the vector may move it, so the
  // returned reference is good only until the next call.
  auto word = [&](size_t w) -> uint32_t& {
    if (e.words.size() <= w) e.words.resize(w + 1, 0);
    return e.words[w];
  };
  while (in >> field) {
    if (field.rfind("copy:", 0) == 0) {
      // The letter's place in the list picks the output word, so "copy:BGR" puts B in word 0 and
      // yields three words.
      for (size_t i = 5; i < field.size(); ++i) word(i - 5) = rgba[Channel(field[i])];
      continue;
    }
    size_t w = 0;
    if (field.rfind("w1:", 0) == 0) w = 1, field = field.substr(3);
    uint32_t shift = 0;
    // The shift must be read before the field is cut at the "@", since the cut discards its
    // digits.
    if (const size_t at = field.find('@'); at != std::string::npos)
      shift = std::stoul(field.substr(at + 1)), field = field.substr(0, at);
    uint32_t v = 0;
    const size_t open = field.find('(');
    // Without a parenthesis the field is a scale: the channel is its first character and the
    // factor starts after the "*".
    if (open == std::string::npos) {
      v = ScaledReference(rgba[Channel(field[0])], std::stod(field.substr(2)));
    } else {
      const std::string fn = field.substr(0, open);
      const uint32_t x = rgba[Channel(field[open + 1])];
      if (fn == "half") v = test::ReferenceSmallFloat(x, test::kHalfShape);
      else if (fn == "f11") v = test::ReferenceSmallFloat(x, test::kF11Shape);
      else if (fn == "f10") v = test::ReferenceSmallFloat(x, test::kF10Shape);
      else if (fn == "nz") v = std::isnan(std::bit_cast<float>(x)) || (x & 0x7FFFFFFF) ? 1 : 0;
      else {
        // The width is the number after the two-letter prefix: "lo16" gives 16, "sx8" gives 8.
        const uint32_t width = std::stoul(fn.substr(2));
        const uint64_t low = x & ((uint64_t{1} << width) - 1);
        v = uint32_t(low);
        // Subtracting 2^width extends the sign through all 32 bits: for sx8, 0x80 becomes
        // 0xFFFFFF80. The high ones are kept on purpose, as they spill into the fields above.
        if (fn.rfind("sx", 0) == 0 && (low >> (width - 1))) v = uint32_t(low - (uint64_t{1} << width));
      }
    }
    // Fields combine by OR, not addition, which matters once a value spills. With "R*255 G*255@8",
    // R = 2 and G = 1 give 0x1FE | 0xFF00 = 0xFFFE, where a sum would carry to 0x100FE. Bits
    // shifted past 32 are dropped.
    word(w) |= uint32_t(uint64_t(v) << shift);
  }
  return e;
}

uint32_t F(float f) { return std::bit_cast<uint32_t>(f); }

// The same patterns serve as floats and as integers: 0xFFFFFFFF is a NaN or -1, and 0xFFFFFF80 is
// -128 for the sx8 fields. 65504 is the largest finite half, and 1e-5 lies below 2^-14, so it
// becomes a half denormal.
const uint32_t kValues[] = {F(0.0f), F(-0.0f), F(1.0f), F(-1.0f), F(0.5f), F(-0.25f), F(2.0f), 0x7FC00000,
                            0xFFC00001, F(INFINITY), F(-INFINITY), 0x00000001, 0x807FFFFF, 0x7FFFFFFF,
                            0x80000000, 0xFFFFFFFF, 0x7F7FFFFF, F(1e19f), F(-1e19f), F(0.3f), F(65504.0f),
                            F(1e-5f), 0x00000100, 0xFFFFFF80, 0x12345678};

TEST(PixelPack, EveryPositionAgreesWithTheWrittenFormats) {
  constexpr uint32_t kGuard = 0xA5A5A5A5;
  const size_t n = std::size(kValues);
  for (uint32_t at = 0; at < kSurfaceFormatCount; ++at) {
    const std::string text = kFormats[at];
    // A null entry and a position without a rule must coincide in both directions. The assertion
    // ends the test on a mismatch, so the call below never goes through a null pointer.
    ASSERT_EQ(kPixelPackTable[at] == nullptr, text.empty()) << "position " << at;
    if (text.empty()) continue;
    // i % n and i / n run through all 625 pairs for R and G. B and A follow them at offsets 3 and
    // 7: i = 27 picks values 2, 1, 5 and 8.
    for (size_t i = 0; i < n * n; ++i) {
      // Every value in every channel, next to every other value.
      const uint32_t rgba[4] = {kValues[i % n], kValues[i / n], kValues[(i + 3) % n], kValues[(i / n + 7) % n]};
      const Evaluated want = Evaluate(text, rgba);
      uint32_t out[6];
      // The longest rule fills four words, so at least two guard words remain to show a write past
      // the end.
      std::fill(std::begin(out), std::end(out), kGuard);
      kPixelPackTable[at](rgba, out);
      for (size_t w = 0; w < want.words.size(); ++w)
        ASSERT_EQ(out[w], want.words[w]) << "position " << at << " word " << w << " rgba " << std::hex << rgba[0]
                                         << " " << rgba[1] << " " << rgba[2] << " " << rgba[3];
      // Starts at the first word the rule does not name, so a one-word format is checked for
      // leaving the other five alone.
      for (size_t w = want.words.size(); w < 6; ++w) ASSERT_EQ(out[w], kGuard) << "position " << at;
    }
  }
}

// Rules are compared as text, so two spellings of one rule would count twice. Only the totals are
// compared here; that each position holds the right routine is settled by the test above.
TEST(PixelPack, OneRoutinePerDistinctRule) {
  std::set<std::string> rules;
  std::set<PixelPackFn> routines;
  for (uint32_t at = 0; at < kSurfaceFormatCount; ++at) {
    if (!kPixelPackTable[at]) continue;
    rules.insert(kFormats[at]);
    routines.insert(kPixelPackTable[at]);
  }
  EXPECT_EQ(routines.size(), 93u);
  EXPECT_EQ(rules.size(), routines.size());
  EXPECT_EQ(kPixelPackRoutineCount, 93u);
}

// Expected words are worked out by hand, independent of the interpreter. At position 86, 1.0 is 15
// << 6 = 0x3C0 in 11 bits and 15 << 5 = 0x1E0 in 10 bits; at shifts 0, 11 and 22 they make
// 0x781E03C0.
TEST(PixelPack, NamedEdges) {
  struct Case {
    uint32_t position;
    float r, g, b, a;
    uint32_t want;
  } cases[] = {
      {41, 1, 1, 1, 1, 0xFFFFFFFF},  {34, 1, 1, 1, 1, 0xFFFFFFFF},  {0, 0.5f, 0, 0, 0, 127},
      {148, 1, 0, 0, 0, 0x8000},     {0, 2, 0, 0, 0, 0x1FE},        {33, 0, 0, 0, -0.0f, 0},
      {33, 0, 0, 0, NAN, 0x8000},    {147, -1, 0, 0, 0, 0xFFFFFF81}, {0, NAN, 0, 0, 0, 0},
      {0, 1e30f, 0, 0, 0, 0},        {86, 1, 1, 1, 0, 0x781E03C0},
  };
  for (const Case& c : cases) {
    const uint32_t rgba[4] = {F(c.r), F(c.g), F(c.b), F(c.a)};
    // Room for a single word, so a case may only name a position whose rule fits in one.
    uint32_t out = 0;
    kPixelPackTable[c.position](rgba, &out);
    EXPECT_EQ(out, c.want) << "position " << c.position;
  }
  // sx8 pairs: R = -1 covers G's field whatever G is.
  const uint32_t ints[4] = {0xFFFFFFFF, 0x12, 0, 0};
  uint32_t out = 0;
  kPixelPackTable[103](ints, &out);
  // If R's sign bits were masked to its own field, the result would be 0x12FF.
  EXPECT_EQ(out, 0xFFFFFFFFu);
}

TEST(SurfaceFormatTable, CodesAndSizes) {
  EXPECT_EQ(kSurfaceFormatTable[0].code, 50u);
  EXPECT_EQ(kSurfaceFormatTable[24].elementBytes, 16u);
  // Spelled as a literal so that FourCC itself is tested; the DXT5 checks below use FourCC on both
  // sides.
  EXPECT_EQ(kSurfaceFormatTable[48].code, 0x31545844u);  // "DXT1", first character low
  EXPECT_EQ(kSurfaceFormatTable[48].elementBytes, 8u);
  EXPECT_EQ(kSurfaceFormatTable[144].code, FourCC("DXT5"));
  EXPECT_EQ(kSurfaceFormatTable[164].elementBytes, 12u);
  EXPECT_EQ(kSurfaceFormatTable[173].code, FourCC("DXT5"));
  // Every format with a pack routine writes no more words than an element holds.
  for (uint32_t at = 0; at < kSurfaceFormatCount; ++at) {
    if (!kPixelPackTable[at]) continue;
    // The word count depends on the rule's text alone, so any input will do.
    const Evaluated e = Evaluate(kFormats[at], std::array<uint32_t, 4>{}.data());
    // Routines store whole 32-bit words, so a format with 1-byte or 2-byte elements still takes 4
    // bytes of output; hence the minimum of 4.
    EXPECT_LE(e.words.size() * 4, std::max<uint32_t>(4, kSurfaceFormatTable[at].elementBytes)) << at;
  }
}

}  // namespace
}  // namespace orv::formats
