/*
 * Packs one pixel, given as four 32-bit channel words in R, G, B, A order, into the words of a
 * surface format. Nearly all the work is done at compile time: each format position is described
 * as a rule of up to four bit fields, equal rules are folded into one, and a routine is
 * instantiated for each distinct rule. The public table then maps a format position to its
 * routine, or to null where the position has no rule. The routines keep no state. Whether a
 * channel word is read as float bits or as an integer depends on the field kinds of the rule.
 */
#include "driver/formats/pixel_pack.h"

#include <bit>
#include <cmath>
#include <utility>

namespace orv::formats {

// Works on the bits of the float alone. With the sign cleared, float bits order like the values
// they stand for, so the range tests are plain integer comparisons. Low mantissa bits are shifted
// out, so results are truncated toward zero, not rounded.
uint32_t FloatToSmallFloat(uint32_t x, const SmallFloatFormat& p) {
  const uint32_t sign = x & 0x80000000u;
  // Moves the sign from bit 31 to just above the exponent: with 5 exponent and 10 mantissa bits
  // the shift is 16 and the sign lands in bit 15.
  const uint32_t s = p.signMask ? sign >> (32 - (p.exponentBits + p.mantissaBits + 1)) : 0;
  // A format without a sign turns every input with the sign bit set into 0, negative zero
  // included.
  if (!p.signMask && sign) return 0;
  const uint32_t m = x & 0x7FFFFFFFu;
  // Too large a magnitude gives the largest finite value, not infinity: for 5 and 10 bits, 30 <<
  // 10 | 0x3FF = 0x7BFF.
  if (m > p.overflowThreshold) return (((1u << p.exponentBits) - 2) << p.mantissaBits | p.mantissaMask) | s;
  // Exponent and mantissa are adjacent, so a single addition rebiases the exponent and leaves the
  // mantissa alone; lowering the bias relies on unsigned wraparound. For a 5-bit exponent and
  // 10-bit mantissa, 1.0 goes from 0x3F800000 to 0x07800000, and shifted by 13 to 0x3C00.
  if (m >= p.smallestNormal) return ((m + p.rebiasAddend) >> p.mantissaShift) | s;
  // How far the value's exponent lies below the smallest normal one. With a smallest exponent of
  // -14, 2^-15 has exponent field 112, so k is 1; the implicit bit 0x800000 shifted by 1 and then
  // 13 gives the denormal 0x200.
  const int32_t k = p.smallestExponent - int32_t(m >> 23) + 127;
  // The mantissa with its implicit bit has 24 bits, so nothing would be left. This also catches
  // zero and keeps the shift count below 32.
  if (k >= 24) return s;
  return (((m & 0x7FFFFFu) | 0x800000u) >> k >> p.mantissaShift) | s;
}

namespace {

// The values index the input pixel directly, so this order is the channel order callers must
// supply.
enum Channel : uint8_t { R, G, B, A };

enum class FieldKind : uint8_t {
  kScaled,   // X*k truncated to 64 bits, low 32 used
  kLow,      // the low `width` bits of the integer X
  kSigned,   // the low `width` bits sign-extended, ORed unmasked
  kHalf,
  kFloat11,
  kFloat10,
  kNonZero,  // one bit when the float X compares unequal to 0
  kCopy,     // the word X as it stands
};

// scaleOrWidth is the factor of a kScaled field and the bit width of a kLow or kSigned one; the
// other kinds leave it 0. shift places the field within output word number word.
struct PackField {
  FieldKind kind;
  Channel channel;
  uint32_t scaleOrWidth;
  uint8_t shift;
  uint8_t word;
  constexpr bool operator==(const PackField&) const = default;
};

// Fields past count keep their zero defaults, which lets the defaulted comparison find equal
// rules. The order of the fields counts too.
struct PackRule {
  std::array<PackField, 4> fields{};
  uint8_t count = 0;
  constexpr bool operator==(const PackRule&) const = default;
};

constexpr PackField S(Channel c, uint32_t k, uint8_t shift = 0, uint8_t word = 0) {
  return {FieldKind::kScaled, c, k, shift, word};
}
constexpr PackField H(Channel c, uint8_t shift = 0, uint8_t word = 0) { return {FieldKind::kHalf, c, 0, shift, word}; }
constexpr PackField F11(Channel c, uint8_t shift) { return {FieldKind::kFloat11, c, 0, shift, 0}; }
constexpr PackField F10(Channel c, uint8_t shift) { return {FieldKind::kFloat10, c, 0, shift, 0}; }
constexpr PackField Lo(uint32_t width, Channel c, uint8_t shift = 0, uint8_t word = 0) {
  return {FieldKind::kLow, c, width, shift, word};
}
constexpr PackField Sx(uint32_t width, Channel c, uint8_t shift = 0, uint8_t word = 0) {
  return {FieldKind::kSigned, c, width, shift, word};
}
// The test is a float comparison, so -0.0 gives 0 and a NaN gives 1.
constexpr PackField Bit(Channel c, uint8_t bit) { return {FieldKind::kNonZero, c, 0, bit, 0}; }
constexpr PackField Copy(Channel c, uint8_t word) { return {FieldKind::kCopy, c, 0, 0, word}; }

template <class... F>
constexpr PackRule Rule(F... f) {
  // The fold stores the fields in argument order. A fifth field would index past the array, which
  // constant evaluation rejects at compile time.
  PackRule rule;
  ((rule.fields[rule.count++] = f), ...);
  return rule;
}
constexpr PackRule kEmpty{};

// Copies of consecutive words in the order named.
constexpr PackRule Words(Channel a) { return Rule(Copy(a, 0)); }
constexpr PackRule Words(Channel a, Channel b) { return Rule(Copy(a, 0), Copy(b, 1)); }
constexpr PackRule Words(Channel a, Channel b, Channel c) { return Rule(Copy(a, 0), Copy(b, 1), Copy(c, 2)); }
constexpr PackRule Words(Channel a, Channel b, Channel c, Channel d) {
  return Rule(Copy(a, 0), Copy(b, 1), Copy(c, 2), Copy(d, 3));
}

// Field layouts shared by a group of formats, by the field maker.
template <class Make>
constexpr PackRule Four16(Make m) {  // two words of two 16-bit fields
  return Rule(m(R, 0, 0), m(G, 16, 0), m(B, 0, 1), m(A, 16, 1));
}

// These makers share one signature so that a single layout template can serve several field kinds.
constexpr auto kS16 = [](Channel c, uint8_t shift, uint8_t word) { return S(c, 65535, shift, word); };
constexpr auto kH16 = [](Channel c, uint8_t shift, uint8_t word) { return H(c, shift, word); };
constexpr auto kLo16 = [](Channel c, uint8_t shift, uint8_t word) { return Lo(16, c, shift, word); };
constexpr auto kSx16 = [](Channel c, uint8_t shift, uint8_t word) { return Sx(16, c, shift, word); };

// The integer groups: (word 0: R, G; word 1: B, A), (word 0: R, G; word 1: B),
// A, R, R, (R, A), in 16-bit and 8-bit fields.
template <class Make>
constexpr std::array<PackRule, 6> IntegerGroup16(Make m) {
  return {Rule(m(R, 0, 0), m(G, 16, 0), m(B, 0, 1), m(A, 16, 1)), Rule(m(R, 0, 0), m(G, 16, 0), m(B, 0, 1)),
          Rule(m(A, 0, 0)), Rule(m(R, 0, 0)), Rule(m(R, 0, 0)), Rule(m(R, 0, 0), m(A, 16, 0))};
}
template <class Make>
constexpr std::array<PackRule, 6> IntegerGroup8(Make m) {
  return {Rule(m(R, 0), m(G, 8), m(B, 16), m(A, 24)), Rule(m(R, 0), m(G, 8), m(B, 16)), Rule(m(A, 0)),
          Rule(m(R, 0)), Rule(m(R, 0)), Rule(m(R, 0), m(A, 8))};
}
constexpr auto kLo8 = [](Channel c, uint8_t shift) { return Lo(8, c, shift); };
constexpr auto kSx8 = [](Channel c, uint8_t shift) { return Sx(8, c, shift); };

constexpr std::array<PackRule, kSurfaceFormatCount> BuildPositions() {
  // Positions that no line below fills, such as 47 to 60, keep a count of 0 and end up null in the
  // public table.
  std::array<PackRule, kSurfaceFormatCount> p{};
  // Fills consecutive positions from the first one given: the nine rules set at 16 take 16 to 24.
  // Adding a rule to a list therefore runs into the next group's positions.
  auto set = [&p](uint32_t at, std::initializer_list<PackRule> rules) {
    for (const PackRule& r : rules) p[at++] = r;
  };
  // One channel, again for 4-7, then alpha, then red and alpha.
  set(0, {Rule(S(R, 255)), Rule(S(R, 65535)), Rule(H(R)), Words(R)});
  set(4, {Rule(S(R, 255)), Rule(S(R, 65535)), Rule(H(R)), Words(R)});
  set(8, {Rule(S(A, 255)), Rule(S(A, 65535)), Rule(H(A)), Words(A)});
  set(12, {Rule(S(R, 255), S(A, 255, 8)), Rule(S(R, 65535), S(A, 65535, 16)), Rule(H(R), H(A, 16)), Words(R, A)});
  // Blue-first three channels.
  set(16, {Rule(S(B, 3), S(G, 7, 2), S(R, 7, 5)), Rule(S(B, 31), S(G, 63, 5), S(R, 31, 11)),
           Rule(S(B, 15), S(G, 15, 4), S(R, 15, 8)), Rule(S(B, 31), S(G, 31, 5), S(R, 31, 10)),
           Rule(S(B, 255), S(G, 255, 8), S(R, 255, 16)), Rule(S(B, 1023), S(G, 1023, 10), S(R, 1023, 20)),
           Rule(S(B, 65535), S(G, 65535, 16), S(R, 65535, 0, 1)), Rule(H(B), H(G, 16), H(R, 0, 1)),
           Words(B, G, R)});
  // Red-first three channels.
  set(25, {Rule(S(R, 15), S(G, 15, 4), S(B, 15, 8)), Rule(S(R, 31), S(G, 31, 5), S(B, 31, 10)),
           Rule(S(R, 255), S(G, 255, 8), S(B, 255, 16)), Rule(S(R, 1023), S(G, 1023, 10), S(B, 1023, 20)),
           Rule(S(R, 65535), S(G, 65535, 16), S(B, 65535, 0, 1)), Rule(H(R), H(G, 16), H(B, 0, 1)),
           Words(R, G, B)});
  // Blue-first four channels.
  set(32, {Rule(S(B, 15), S(G, 15, 4), S(R, 15, 8), S(A, 15, 12)),
           Rule(S(B, 31), S(G, 31, 5), S(R, 31, 10), Bit(A, 15)),
           Rule(S(B, 255), S(G, 255, 8), S(R, 255, 16), S(A, 255, 24)),
           Rule(S(B, 1023), S(G, 1023, 10), S(R, 1023, 20), S(A, 3, 30)),
           Rule(S(B, 65535), S(G, 65535, 16), S(R, 65535, 0, 1), S(A, 65535, 16, 1)),
           Rule(H(B), H(G, 16), H(R, 0, 1), H(A, 16, 1)), Words(B, G, R, A)});
  // Red-first four channels.
  set(39, {Rule(S(R, 15), S(G, 15, 4), S(B, 15, 8), S(A, 15, 12)),
           Rule(S(R, 31), S(G, 31, 5), S(B, 31, 10), Bit(A, 15)),
           Rule(S(R, 255), S(G, 255, 8), S(B, 255, 16), S(A, 255, 24)),
           Rule(S(R, 1023), S(G, 1023, 10), S(B, 1023, 20), S(A, 3, 30)), Four16(kS16), Four16(kH16),
           Words(R, G, B, A), Words(R, G, B, A)});
  set(61, {Rule(S(R, 1023), S(G, 1023, 11), S(B, 512, 22))});
  // Two channels, then alpha-first four channels.
  set(65, {Rule(S(R, 65535), S(G, 65535, 16)), Rule(H(R), H(G, 16)), Words(R, G),
           Rule(S(A, 15), S(B, 15, 4), S(G, 15, 8), S(R, 15, 12)),
           Rule(Bit(A, 0), S(B, 31, 1), S(G, 31, 6), S(R, 31, 11)),
           Rule(S(A, 255), S(B, 255, 8), S(G, 255, 16), S(R, 255, 24)),
           Rule(S(A, 3), S(B, 1023, 2), S(G, 1023, 12), S(R, 1023, 22)),
           Rule(S(A, 65535), S(B, 65535, 16), S(G, 65535, 0, 1), S(R, 65535, 16, 1)),
           Rule(H(A), H(B, 16), H(G, 0, 1), H(R, 16, 1)), Words(A, B, G, R)});
  set(76, {Rule(S(R, 511), S(G, 511, 10), S(B, 511, 20), Bit(A, 30)), Rule(S(R, 127)), Rule(S(R, 127), S(G, 127, 8)),
           Words(R), Words(R, G), Words(R, G, B, A), Words(R), Words(R, G), Rule(S(R, 255), S(G, 255, 8)),
           Rule(S(R, 127), S(G, 127, 8), S(B, 127, 16), S(A, 127, 24)), Rule(F11(R, 0), F11(G, 11), F10(B, 22))});
  // Integer formats.
  set(96, {Rule(S(R, 255)), Rule(S(R, 65535)), Rule(H(R)), Words(R)});
  set(100, {Rule(Lo(8, R)), Rule(Sx(8, R)), Rule(Lo(8, R), Lo(8, G, 8)), Rule(Sx(8, R), Sx(8, G, 8))});
  set(104, {Rule(Lo(16, R)), Rule(Sx(16, R)), Rule(Lo(16, R), Lo(16, G, 16)), Rule(Sx(16, R), Sx(16, G, 16))});
  for (uint32_t at : {108u, 126u})
    set(at, {Words(R, G, B, A), Words(R, G, B), Words(A), Words(R), Words(R), Words(R, A)});
  const auto lo16 = IntegerGroup16(kLo16), lo8 = IntegerGroup8(kLo8);
  const auto sx16 = IntegerGroup16(kSx16), sx8 = IntegerGroup8(kSx8);
  // Each group takes six positions in a row: 114 to 119, 120 to 125, 132 to 137 and 138 to 143.
  for (uint32_t i = 0; i < 6; ++i) {
    p[114 + i] = lo16[i];
    p[120 + i] = lo8[i];
    p[132 + i] = sx16[i];
    p[138 + i] = sx8[i];
  }
  // Signed formats.
  for (uint32_t at : {147u, 149u, 155u}) p[at] = Rule(S(R, 127));
  for (uint32_t at : {148u, 150u, 156u}) p[at] = Rule(S(R, 32768));
  p[151] = Rule(S(A, 127));
  p[152] = Rule(S(A, 32768));
  p[153] = Rule(S(R, 127), S(A, 127, 8));
  p[154] = Rule(S(R, 32768), S(A, 32768, 16));
  set(157, {Rule(S(R, 127), S(G, 127, 8)), Rule(S(R, 32768), S(G, 32768, 16)),
            Rule(S(R, 127), S(G, 127, 8), S(B, 127, 16)),
            Rule(S(R, 32768), S(G, 32768, 16), S(B, 32768, 0, 1)),
            Rule(S(R, 127), S(G, 127, 8), S(B, 127, 16), S(A, 127, 24)),
            Rule(S(R, 32768), S(G, 32768, 16), S(B, 32768, 0, 1), S(A, 32768, 16, 1)),
            Rule(Lo(10, R), Lo(10, G, 10), Lo(10, B, 20), Lo(2, A, 30)), Words(R, G, B), Words(R, G, B),
            Words(R, G, B), Rule(S(R, 255), S(G, 255, 8), S(B, 255, 16)),
            Rule(S(R, 255), S(G, 255, 8), S(B, 255, 16), S(A, 255, 24))});
  return p;
}

constexpr auto kPositions = BuildPositions();

// The distinct rules in order of first use, and each position's rule index.
struct RuleSet {
  std::array<PackRule, kSurfaceFormatCount> rules{};
  // -1 marks a position without a rule.
  std::array<int16_t, kSurfaceFormatCount> byPosition{};
  uint32_t count = 0;
};

// Searches the rules found so far and appends only new ones. Positions 0, 4 and 96 all hold the
// same 8-bit red rule, so they share index 0.
constexpr RuleSet BuildRuleSet() {
  RuleSet set;
  for (uint32_t at = 0; at < kSurfaceFormatCount; ++at) {
    set.byPosition[at] = -1;
    if (kPositions[at] == kEmpty) continue;
    uint32_t i = 0;
    while (i < set.count && !(set.rules[i] == kPositions[at])) ++i;
    if (i == set.count) set.rules[set.count++] = kPositions[at];
    set.byPosition[at] = int16_t(i);
  }
  return set;
}

constexpr RuleSet kRuleSet = BuildRuleSet();
// The same 93 sizes the index sequence that instantiates the routines at the end, so a format that
// brings a new distinct rule needs both numbers changed.
static_assert(kRuleSet.count == 93, "the pack family has 93 routines");

// X*k truncated toward zero to 64 bits, low 32 bits; NaN and products past
// the signed 64-bit range give 0 (their C++ conversion is undefined).
inline uint32_t ScaledField(uint32_t bits, uint32_t k) {
  // A float's 24-bit mantissa times the factors used here fits a double exactly, so truncation
  // sees the true product: 0.5 * 255 = 127.5 becomes 127.
  const double v = double(std::bit_cast<float>(bits)) * double(k);
  // Written as a negated range test because a NaN fails both comparisons and so must take this
  // return.
  if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
  // Going through the signed type keeps negative values in two's complement: -0.5 * 127 = -63.5
  // becomes -63, or 0xFFFFFFC1.
  return uint32_t(uint64_t(int64_t(v)));
}

template <uint32_t I>
constexpr PackRule kRule = kRuleSet.rules[I];

// Output words a rule names.
constexpr uint32_t WordsOf(const PackRule& rule) {
  // The highest word index plus one, whatever the order of the fields.
  uint32_t n = 0;
  for (uint32_t f = 0; f < rule.count; ++f) n = rule.fields[f].word + 1u > n ? rule.fields[f].word + 1u : n;
  return n;
}

// The fields are expanded at compile time, so a routine has no loop or branch over field kinds. It
// writes only the words its rule names, at most four, and the caller's buffer must have room for
// them.
template <uint32_t I>
void PackRoutine(const uint32_t* rgba, uint32_t* out) {
  constexpr uint32_t words = WordsOf(kRule<I>);
  uint32_t w[words] = {};
  [&]<size_t... F>(std::index_sequence<F...>) {
    (
        [&] {
          constexpr PackField f = kRule<I>.fields[F];
          const uint32_t x = rgba[f.channel];
          uint32_t v = 0;
          // The mask and shifts below need widths from 1 to 31; the rules use 2, 8, 10 and 16. For
          // a signed field the left shift brings its top bit to bit 31 and the arithmetic right
          // shift copies it down, so an 8-bit 0x80 becomes 0xFFFFFF80.
          if constexpr (f.kind == FieldKind::kScaled) v = ScaledField(x, f.scaleOrWidth);
          else if constexpr (f.kind == FieldKind::kLow) v = x & ((1u << f.scaleOrWidth) - 1);
          else if constexpr (f.kind == FieldKind::kSigned)
            v = uint32_t(int32_t(x << (32 - f.scaleOrWidth)) >> (32 - f.scaleOrWidth));
          else if constexpr (f.kind == FieldKind::kHalf) v = FloatToSmallFloat(x, kHalfFormat);
          else if constexpr (f.kind == FieldKind::kFloat11) v = FloatToSmallFloat(x, kFloat11Format);
          else if constexpr (f.kind == FieldKind::kFloat10) v = FloatToSmallFloat(x, kFloat10Format);
          else if constexpr (f.kind == FieldKind::kNonZero) v = std::bit_cast<float>(x) != 0.0f ? 1u : 0u;
          else v = x;
          // Nothing is masked here, so bits of a value beyond its field also land in the fields
          // above it.
          w[f.word] |= v << f.shift;
        }(),
        ...);
  }(std::make_index_sequence<kRule<I>.count>{});
  // Output is written only after every channel has been read, so input and output may be the same
  // buffer.
  for (uint32_t i = 0; i < words; ++i) out[i] = w[i];
}

template <size_t... I>
constexpr std::array<PixelPackFn, kSurfaceFormatCount> BuildPackTable(std::index_sequence<I...>) {
  // Routine number equals rule number, so the sequence must run from 0 to the rule count for every
  // stored index to be valid.
  constexpr PixelPackFn routines[] = {PackRoutine<I>...};
  std::array<PixelPackFn, kSurfaceFormatCount> table{};
  for (uint32_t at = 0; at < kSurfaceFormatCount; ++at)
    table[at] = kRuleSet.byPosition[at] < 0 ? nullptr : routines[kRuleSet.byPosition[at]];
  return table;
}

}  // namespace

// Constant initialisation makes the table usable from static constructors in other files. Check an
// entry for null before calling it.
constinit const std::array<PixelPackFn, kSurfaceFormatCount> kPixelPackTable =
    BuildPackTable(std::make_index_sequence<93>{});
// Counts distinct routines, not table entries, several of which can share a routine.
const uint32_t kPixelPackRoutineCount = kRuleSet.count;

}  // namespace orv::formats
