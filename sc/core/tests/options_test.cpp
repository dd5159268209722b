/*
 * Checks how compiler options are derived from a request, an array of bits packed into 32-bit
 * words. InitDefaults fills in the levels and numeric settings; InitOptions then picks a mode from
 * the request, switches on the options whose level is within that mode, and lets individual
 * request bits override the outcome. IsOption finally combines the resulting bitmap with what the
 * chip supports. The expected levels are written out here a second time, so a slip in either table
 * shows up as a mismatch.
 */
#include "sc/core/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orv::sc {
namespace {

struct AllCaps : OptionCapabilities {
  bool HwCapTest(uint32_t) const override { return true; }
};

// A chip that supports everything except one option number, to show that IsOption asks about
// exactly the option in question.
struct CapsWithout : OptionCapabilities {
  explicit CapsWithout(uint32_t n) : missing(n) {}
  bool HwCapTest(uint32_t n) const override { return n != missing; }
  uint32_t missing;
};

// The level lists as written, level 3 included, so the tables can be
// checked against each other.
std::set<uint32_t> Expand(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  std::set<uint32_t> out;
  for (auto [a, b] : ranges) {
    // Both ends belong to the range: {5, 5} gives one number and {214, 215} gives two.
    for (uint32_t n = a; n <= b; ++n) out.insert(n);
  }
  return out;
}

const std::set<uint32_t> kLevel0 = Expand({{5, 5}, {11, 11}, {14, 14}, {16, 16}, {43, 43}, {56, 56}, {60, 60},
                                           {80, 80}, {173, 173}, {180, 180}, {206, 206}, {211, 211}, {214, 215}});
const std::set<uint32_t> kLevel1 = Expand({{1, 1}, {6, 7}, {39, 40}, {108, 108}});
const std::set<uint32_t> kLevel3 = Expand(
    {{0, 0}, {2, 2}, {4, 4}, {8, 8}, {13, 13}, {15, 15}, {20, 20}, {25, 25}, {37, 37}, {52, 54}, {62, 62},
     {65, 65}, {67, 70}, {73, 76}, {85, 85}, {88, 89}, {95, 95}, {97, 100}, {104, 104}, {106, 106},
     {114, 115}, {118, 125}, {127, 129}, {133, 133}, {156, 172}, {174, 179}, {181, 192}, {194, 202},
     {204, 205}, {207, 210}, {212, 213}});

// Level 2 has no list of its own; a number found in none of the three lists belongs to it.
uint32_t ExpectedLevel(uint32_t n) {
  if (kLevel0.count(n)) return 0;
  if (kLevel1.count(n)) return 1;
  if (kLevel3.count(n)) return 3;
  return 2;
}

// Defaults come first because InitOptions relies on the levels they set.
CompilerOptions Fresh() {
  CompilerOptions o;
  o.InitDefaults();
  return o;
}

std::array<uint32_t, kRequestWordCount> Request(const std::vector<uint32_t>& bits) {
  std::array<uint32_t, kRequestWordCount> words{};
  // Bit b lands in word b / 32, so the words must start at zero for the unlisted bits to read as
  // not requested.
  for (uint32_t b : bits) BitArrayAssign(words.data(), b, 1);
  return words;
}

// Fresh options set up from a request of the given bits.
CompilerOptions Requested(const std::vector<uint32_t>& bits) {
  CompilerOptions o = Fresh();
  const auto words = Request(bits);
  o.InitOptions(words.data());
  return o;
}

TEST(Options, BitArrays) {
  uint32_t words[4] = {};
  BitArrayAssign(words, 0, 1);
  // Bit 33 is bit 1 of word 1, hence the value 2 below. The 7 counts as nonzero and sets that
  // single bit only.
  BitArrayAssign(words, 33, 7);
  BitArrayAssign(words, 96, 1);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[3], 1u);
  EXPECT_TRUE(BitArrayTest(words, 33));
  BitArrayAssign(words, 33, 0);
  EXPECT_FALSE(BitArrayTest(words, 33));
}

TEST(Options, DefaultLevelsAgreeWithTheLevelThreeList) {
  CompilerOptions o = Fresh();
  uint32_t level2 = 0;
  for (uint32_t n = 0; n < kOptionCount; ++n) {
    EXPECT_EQ(o.Level(n), ExpectedLevel(n)) << n;
    EXPECT_EQ(OptionDefaultLevel(n), ExpectedLevel(n)) << n;
    level2 += o.Level(n) == 2;
  }
  // The lists hold 14, 6 and 98 numbers, which leaves 98 of the 216 options at level 2. A number
  // in two lists would be subtracted twice and break the sum.
  EXPECT_EQ(level2, 216u - kLevel0.size() - kLevel1.size() - kLevel3.size());
  // Packed two bits per option, four options per byte.
  EXPECT_EQ(o.levels.size(), 54u);
  // Option 4 is the first of byte 1 and takes its lowest two bits; option 5 takes the next two.
  EXPECT_EQ(o.levels[1] & 0x3, 3u);         // option 4
  EXPECT_EQ((o.levels[1] >> 2) & 0x3, 0u);  // option 5
}

TEST(Options, ModesFromRequestBits) {
  struct Case {
    std::vector<uint32_t> bits;
    int32_t mode;
  };
  // Bit 0 alone gives mode 0 and bit 1 alone gives mode 1. Both together, neither, or bit 1 with
  // bit 3 give mode 2.
  const Case cases[] = {{{}, 2}, {{0}, 0}, {{1}, 1}, {{0, 1}, 2}, {{2}, 2}, {{4}, 2}, {{1, 3}, 2},
                        {{0, 5}, 0}, {{0, 1, 2, 3, 4, 29}, 2}};
  for (const Case& c : cases) {
    const CompilerOptions o = Requested(c.bits);
    EXPECT_EQ(o.mode, c.mode);
    // Every option of a level at most the mode is on, unless a request bit touches it.
    for (uint32_t n = 0; n < 214; ++n) {
      // Both are level 3, but requests in the table turn them on directly: bit 5 turns on 119, and
      // the last row turns on 114.
      if (n == 114 || n == 119) continue;
      EXPECT_EQ(o.BitmapOption(n), ExpectedLevel(n) <= static_cast<uint32_t>(c.mode)) << n << " mode " << c.mode;
    }
    // These two are level 0 and would be on in every mode by the level rule, yet they stay off,
    // which is why the loop stops before 214.
    EXPECT_FALSE(o.BitmapOption(214));
    EXPECT_FALSE(o.BitmapOption(215));
  }
}

TEST(Options, EmptyAndNullRequests) {
  CompilerOptions a = Fresh(), b = Fresh();
  const auto none = Request({});
  a.InitOptions(none.data());
  // A null request must act like one with no bits set.
  b.InitOptions(nullptr);
  EXPECT_EQ(a.bitmap, b.bitmap);
  EXPECT_EQ(a.mode, 2);
  // Selector 0 asks about the if-conversion mode, which is 1 when no bit chooses another.
  EXPECT_TRUE(a.IsOptionMode(0, 1));
  EXPECT_TRUE(a.IsOptionMode(1, 0));
  EXPECT_FALSE(a.IsOptionMode(2, 0));
  EXPECT_FALSE(a.IsOptionMode(0, 0));
}

TEST(Options, BackEndRequestTurnsOnTheWorkaround) {
  const CompilerOptions o = Requested({0, 1, 2, 3, 4, 29});
  EXPECT_EQ(o.mode, 2);
  EXPECT_TRUE(o.BitmapOption(114));
}

TEST(Options, IfConversionBitsApplyInOrder) {
  struct Case {
    std::vector<uint32_t> bits;
    int32_t ifMode;
    bool on;  // options 110 and 26
  };
  // Bit 16 turns both options off and 17 to 20 turn them on with modes 0 to 3. In {16, 19} the
  // later bit wins, giving mode 2 and on. In {0, 18} mode 0 would leave these level 2 options off,
  // but bit 18 still turns them on.
  const Case cases[] = {{{16}, 0, false}, {{17}, 0, true}, {{18}, 1, true}, {{19}, 2, true}, {{20}, 3, true},
                        {{17, 20}, 3, true}, {{16, 17}, 0, true}, {{16, 19}, 2, true}, {{0, 18}, 1, true}};
  for (const Case& c : cases) {
    const CompilerOptions o = Requested(c.bits);
    EXPECT_TRUE(o.IsOptionMode(0, c.ifMode));
    EXPECT_EQ(o.BitmapOption(110), c.on);
    EXPECT_EQ(o.BitmapOption(26), c.on);
  }
}

TEST(Options, RequestBitEffects) {
  struct Case {
    uint32_t bit;
    std::vector<uint32_t> on;
    std::vector<uint32_t> off;
  };
  // Each bit is requested alone, without a mode bit, so level 3 options such as 119 need their
  // request bit to be on. Option 5 is level 0, so only bit 42 can account for it being off.
  const Case cases[] = {
      {5, {119}, {}},        {9, {}, {96}},           {11, {}, {89}},         {15, {108}, {}},
      {22, {}, {102}},       {23, {}, {61}},          {24, {}, {50, 18}},     {25, {}, {7, 17, 31, 33, 91, 50}},
      {31, {4}, {}},         {36, {}, {47}},          {38, {85}, {}},         {42, {}, {5}},
      {48, {2}, {}},         {65, {}, {112}},         {84, {74}, {}},         {88, {76}, {}},
      {94, {212}, {}},       {95, {213}, {}},
  };
  for (const Case& c : cases) {
    const CompilerOptions o = Requested({c.bit});
    for (uint32_t n : c.on) EXPECT_TRUE(o.BitmapOption(n)) << "bit " << c.bit << " option " << n;
    for (uint32_t n : c.off) EXPECT_FALSE(o.BitmapOption(n)) << "bit " << c.bit << " option " << n;
  }
  // Bits without effect change nothing.
  CompilerOptions base = Fresh();
  base.InitOptions(nullptr);
  // Compares the whole bitmap, so a stray change to any option shows. Bit 96 comes right after the
  // last named bit, 95.
  for (uint32_t bit : {10u, 21u, 26u, 27u, 96u}) {
    const CompilerOptions o = Requested({bit});
    EXPECT_EQ(o.bitmap, base.bitmap) << bit;
    EXPECT_EQ(o.ifConversionMode, base.ifConversionMode) << bit;
  }
}

TEST(Options, EveryRequestBitSetAtOnce) {
  // Later bits override earlier ones; each listed option ends as its last writer left it.
  CompilerOptions o = Fresh();
  std::array<uint32_t, kRequestWordCount> all{};
  for (uint32_t b = 0; b < kRequestBitCount; ++b) BitArrayAssign(all.data(), b, 1);
  o.InitOptions(all.data());
  EXPECT_EQ(o.mode, 2);
  // Of the if-conversion bits 16 to 20, bit 20 is applied last. It leaves mode 3 and option 110
  // on, although bit 16 had turned it off.
  EXPECT_TRUE(o.IsOptionMode(0, 3));
  EXPECT_TRUE(o.BitmapOption(110));
  EXPECT_FALSE(o.BitmapOption(50));
  EXPECT_FALSE(o.BitmapOption(96));
  // Option 213 is level 3 and so beyond mode 2; bit 95 is what turns it on.
  EXPECT_TRUE(o.BitmapOption(213));
}

TEST(Options, ChipCapabilityLimitsIsOption) {
  CompilerOptions o = Fresh();
  o.InitOptions(nullptr);
  // Option 11 is level 0 and therefore on in the bitmap, so only the chip's answer can make the
  // next check false.
  EXPECT_TRUE(o.IsOption(11, AllCaps{}));
  EXPECT_FALSE(o.IsOption(11, CapsWithout(11)));
  EXPECT_TRUE(o.IsOption(12, CapsWithout(11)));
  EXPECT_FALSE(o.IsOption(0, AllCaps{}));  // level 3, not requested
  EXPECT_FALSE(o.IsOption(214, AllCaps{}));
  EXPECT_FALSE(o.IsOption(215, AllCaps{}));
  // 216 is the first number past the last option. Out-of-range numbers must answer false even when
  // the chip claims everything.
  EXPECT_FALSE(o.IsOption(216, AllCaps{}));
  EXPECT_FALSE(o.IsOption(0xffffffff, AllCaps{}));
}

TEST(Options, NamesAndSettings) {
  EXPECT_EQ(RequestBitName(0), "SCOption_C0");
  EXPECT_EQ(RequestBitName(29), "SCOption_BUG2931_WORKAROUND");
  EXPECT_EQ(RequestBitName(84), "SCOption_USE_FMA_FOR_MAD");
  EXPECT_EQ(RequestBitName(95), "SCOption_ZELVAN_ANISO_CONTROL_FILTERING");
  EXPECT_EQ(RequestBitName(96), "");
  EXPECT_EQ(RequestBitName(97), "");
  std::set<std::string> names;
  for (uint32_t b = 0; b < 96; ++b) {
    const std::string name(RequestBitName(b));
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(name.rfind("SCOption_", 0), 0u) << b;
    names.insert(name);
  }
  // The set drops duplicates, so 96 entries mean that no two bits share a name.
  EXPECT_EQ(names.size(), 96u);

  CompilerOptions o = Fresh();
  EXPECT_EQ(o.Setting(NumericSetting::MaxAttempts), 32);
  EXPECT_EQ(o.Setting(NumericSetting::ComputeRegThreshold), 8);
  const int32_t kMax = 0x7fffffff;
  // The full table in index order; 0x7fffffff is the largest int32_t. The 32 and 8 in the last row
  // are the two settings checked by name above.
  const std::array<int32_t, kNumericSettingCount> want = {
      kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, 64,
      kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax,
      0, 32, 8, 4, kMax, kMax, 4, 2, 5};
  EXPECT_EQ(o.settings, want);
  // No request touches the numeric settings.
  const auto r = Request({0, 15, 34, 35});
  // The settings come from InitDefaults, and InitOptions must leave them as they were.
  o.InitOptions(r.data());
  EXPECT_EQ(o.settings, want);
}

}  // namespace
}  // namespace orv::sc
