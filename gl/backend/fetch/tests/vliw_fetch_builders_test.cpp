// The VLIW fetch subroutines: block layouts, clause structure, every program
// decoding cleanly under the disassembler's hardware checks, and the
// computed instance indices run through a small evaluator.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "gl/backend/fetch/tests/fetch_test_support.h"

namespace orv::backend::test {
namespace {

// Bit 31 has two uses here: in the first word of an ALU slot it ends the instruction group, and
// the clause tests read it in the second word of a CF pair.
constexpr uint32_t kLast = 1u << 31;

// Generations 0 to 2 hold a seven-bit opcode at bit 23, where 2 and 3 are fetch clauses; later
// ones hold eight bits at bit 22, where 1 is the fetch clause.
bool IsFetchClause(int g, uint32_t w1) {
  return g <= 2 ? ((w1 >> 23 & 0x7F) == 2 || (w1 >> 23 & 0x7F) == 3) : (w1 >> 22 & 0xFF) == 1;
}
bool IsAluClause(uint32_t w1) { return (w1 >> 26 & 0xF) == 8; }
// The field stores the count minus one. Up to generation 2 its fourth bit sits apart at bit 19:
// ten fetches are stored as 9, so the low field holds 1 and bit 19 is set.
uint32_t FetchCount(int g, uint32_t w1) {
  return g <= 2 ? ((w1 >> 10 & 7) | (w1 >> 19 & 1) << 3) + 1 : (w1 >> 10 & 0xF) + 1;
}

// Fetch instructions of a block in control-flow order.
std::vector<std::array<uint32_t, 4>> Fetches(const Built& b, int g) {
  std::vector<std::array<uint32_t, 4>> fetches;
  for (const auto& [w0, w1] : b.Cf()) {
    if (!IsFetchClause(g, w1)) continue;
    for (uint32_t i = 0; i < FetchCount(g, w1); ++i) {
      std::array<uint32_t, 4> f;
      // The clause address counts 8-byte units and a fetch takes 16 bytes, so with address 4 the
      // second fetch starts at byte 48.
      for (uint32_t k = 0; k < 4; ++k) f[k] = b.CodeWord(w0 * 8 + i * 16 + k * 4);
      fetches.push_back(f);
    }
  }
  return fetches;
}
// Where a fetch takes its index from: register, channel and fetch type, all unpacked from its
// first word by IndexOf.
struct Index {
  uint32_t gpr, chan, type;
  bool operator==(const Index&) const = default;
};
Index IndexOf(const std::array<uint32_t, 4>& f) { return {f[0] >> 16 & 0x7F, f[0] >> 24 & 3, f[0] >> 5 & 3}; }

// One four-component attribute for each divisor, with its position as both buffer and slot, so no
// two share a buffer.
std::vector<FetchAttribute> WithDivisors(std::initializer_list<uint32_t> divisors) {
  std::vector<FetchAttribute> attributes;
  uint32_t slot = 0;
  for (uint32_t d : divisors) attributes.push_back(FloatAttribute(4, slot, slot, 0, d)), ++slot;
  return attributes;
}

TEST(VliwFetchBuildersTest, TwoFloatAttributesMakeOneFetchClause) {
  std::vector<FetchAttribute> attributes = {FloatAttribute(4, 0, 0), FloatAttribute(1, 1, 1)};
  attributes[1].stride = 4;
  for (int g : {3, 4}) {
    const Built b = Build(g, attributes);
    ASSERT_EQ(b.ok, 1);
    // Word 5 is where the code starts, counted in 28-byte records, and word 6 is its size in
    // bytes. Two header records and two buffer records put the code at record 4.
    for (uint32_t w = 0; w < 7; ++w) {
      EXPECT_EQ(b.Record(0, w), (std::array<uint32_t, 7>{2, 1, 1, 2, 2, 4, 96}[w])) << w;
      EXPECT_EQ(b.Record(1, w), 0u);
    }
    // Buffer records follow the two header records, and their first word is the stride.
    EXPECT_EQ(b.Record(2, 0), 16u);
    EXPECT_EQ(b.Record(3, 0), 4u);
    // The code is padded to whole records: 96 bytes round up to 112, and the four records before
    // it add another 112, which makes 224.
    EXPECT_EQ(b.bytes.size(), (96u + 27) / 28 * 28 + 4 * 28);
    const auto cf = b.Cf();
    ASSERT_EQ(cf.size(), 2u);
    EXPECT_EQ(FetchCount(g, cf[0].second), 2u);
    const auto fetches = Fetches(b, g);
    // Generation 3 sets the mega-fetch bit and stores the byte count minus one, 15 for four
    // floats. Generation 4 leaves both fields zero.
    EXPECT_EQ(fetches[0][2] >> 19 & 1, g == 3 ? 1u : 0u);
    EXPECT_EQ(fetches[0][0] >> 26, g == 3 ? 15u : 0u);
  }
}

TEST(VliwFetchBuildersTest, InstanceIndexSourcesByDivisor) {
  // Divisor 2 comes twice to show whether its index is shared, and 5 is a third distinct divisor
  // above 1, which has to be computed.
  const auto attributes = WithDivisors({1, 2, 3, 5, 2});
  const Built vexan = Build(3, attributes);
  ASSERT_EQ(vexan.ok, 1);
  const Index w{0, 3, 1}, y{0, 1, 1}, z{0, 2, 1}, r1{1, 0, 1}, r2{2, 0, 1};
  std::vector<Index> got;
  for (const auto& f : Fetches(vexan, 3)) got.push_back(IndexOf(f));
  // The repeated divisor 2 reads R0.y again, so only divisor 5 needs a register of its own, R1.
  EXPECT_EQ(got, (std::vector<Index>{w, y, z, r1, y}));
  for (uint32_t word = 0; word < 7; ++word) {
    // Words 2 and 3 match the divisors whose indices are read from R0.y and R0.z; word 1 matches
    // the register the copy below writes.
    EXPECT_EQ(vexan.Record(1, word), (std::array<uint32_t, 7>{0, 4, 2, 3, 0, 0, 0}[word])) << word;
  }
  // The last clause before the return copies R0 into R4.
  const auto cf = vexan.Cf();
  ASSERT_GE(cf.size(), 3u);
  // The last pair is the return, so the copy is the one before it.
  const auto copy = cf[cf.size() - 2];
  ASSERT_TRUE(IsAluClause(copy.second));
  // ALU clauses also store their slot count minus one.
  EXPECT_EQ((copy.second >> 18 & 0x7F) + 1, 4u);
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t w1 = vexan.CodeWord(copy.first * 8 + c * 8 + 4);
    EXPECT_EQ(w1 >> 21 & 0x7F, 4u);
    EXPECT_EQ(w1 >> 29 & 3, c);
    EXPECT_EQ(w1 >> 7 & 0x7FF, 0x34u);  // ADD_INT
  }

  const Built tovan = Build(0, attributes);
  ASSERT_EQ(tovan.ok, 1);
  got.clear();
  for (const auto& f : Fetches(tovan, 0)) got.push_back(IndexOf(f));
  // Here the second use of divisor 2 is not shared: it gets a computed index in R2 instead of
  // R0.y.
  EXPECT_EQ(got, (std::vector<Index>{w, y, z, r1, r2}));
  EXPECT_EQ(tovan.Record(1, 4), 5u);  // extra register: two computed
}

TEST(VliwFetchBuildersTest, UnmappedFirstAttributeHasItsOwnClause) {
  auto attributes = WithDivisors({0, 0, 0});
  attributes[0].mapped = 0;
  const Built b = Build(3, attributes);
  ASSERT_EQ(b.ok, 1);
  const auto cf = b.Cf();
  // One clause for the unmapped attribute, one for the other two, and the return.
  ASSERT_EQ(cf.size(), 3u);
  EXPECT_EQ(FetchCount(3, cf[0].second), 1u);
  EXPECT_EQ(cf[0].second & kLast, 0u);
  EXPECT_EQ(FetchCount(3, cf[1].second), 2u);
  EXPECT_NE(cf[1].second & kLast, 0u);
  const auto first = Fetches(b, 3)[0];
  EXPECT_EQ(first[0] & 0x1F, 0u);            // into a register
  EXPECT_EQ(first[1] >> 12 & 0x1FF, 0777u);  // y, z, w not written
  // The index type is 1 although the attribute's divisor is 0.
  EXPECT_EQ(first[0] >> 5 & 3, 1u);
}

TEST(VliwFetchBuildersTest, TenAttributesOfOneBufferGroupIntoMegaFetches) {
  std::vector<FetchAttribute> attributes;
  // One float each at offsets 0, 4, 8 and so on to 36 in the same buffer, so the data has no gaps.
  for (uint32_t i = 0; i < 10; ++i) attributes.push_back(FloatAttribute(1, 0, i, i * 4));
  const Built b = Build(1, attributes);
  ASSERT_EQ(b.ok, 1);
  const auto cf = b.Cf();
  ASSERT_EQ(cf.size(), 3u);
  EXPECT_EQ(FetchCount(1, cf[0].second), 8u);
  EXPECT_EQ(FetchCount(1, cf[1].second), 2u);
  EXPECT_EQ(cf[0].second >> 23 & 0x7F, 2u);
  const auto fetches = Fetches(b, 1);
  for (uint32_t i = 0; i < 10; ++i) {
    const bool start = i == 0 || i == 8;
    // Groups end with their clause: fetches 0 to 7 form the first, 8 and 9 the second.
    const uint32_t groupStart = i < 8 ? 0 : 8, groupEnd = i < 8 ? 8 : 10;
    EXPECT_EQ(fetches[i][2] >> 19 & 1, start ? 1u : 0u) << i;
    // Offsets count from the start of the group, so fetch 9 holds 4, not 36.
    EXPECT_EQ(fetches[i][2] & 0xFFFF, (i - groupStart) * 4) << i;
    // The byte count covers the rest of the group, minus one: 31 for fetch 0 and 3 for fetch 9.
    EXPECT_EQ(fetches[i][0] >> 26, (groupEnd - i) * 4 - 1) << i;
    // Buffer 0 appears as resource 160, and the others follow from there.
    EXPECT_EQ(fetches[i][0] >> 8 & 0xFF, 160u) << i;
  }
  // Another buffer, or a gap, starts a group of its own.
  attributes[3].bufferIndex = 1;
  attributes[6].offset = 100;
  const auto split = Fetches(Build(1, attributes), 1);
  // Attribute 3 leaves buffer 0, attribute 4 returns to it, and attribute 6 jumps from the
  // expected offset 24 to 100; each change opens a new group.
  for (uint32_t i : {3u, 4u, 6u}) EXPECT_EQ(split[i][2] >> 19 & 1, 1u) << i;
  EXPECT_EQ(split[3][0] >> 8 & 0xFF, 161u);
  // Generation 2 does not group.
  const Built ulvan = Build(2, attributes);
  // Ten fetches fit one clause here, and each of them starts its own fetch, as the loop below
  // checks.
  EXPECT_EQ(FetchCount(2, ulvan.Cf()[0].second), 10u);
  for (const auto& f : Fetches(ulvan, 2)) EXPECT_EQ(f[2] >> 19 & 1, 1u);
}

TEST(VliwFetchBuildersTest, VariantPrologues) {
  VliwFetchOptions options{};
  options.variant = 2;
  options.baseRegister = 6;
  // The three columns hold different values, so the fetches below show which column they came
  // from.
  for (auto& row : options.semanticTable) row[0] = 10, row[1] = 11, row[2] = 12;
  const auto attributes = WithDivisors({0, 3});
  const Built b = Build(0, attributes, &options);
  ASSERT_EQ(b.ok, 1);
  const auto cf = b.Cf();
  ASSERT_TRUE(IsAluClause(cf[0].second));
  EXPECT_EQ((cf[0].second >> 18 & 0x7F) + 1, 12u);
  // R1 into R0: F_TO_U, one group each.
  uint32_t conversions = 0;
  // Scans all twelve slots of the clause and picks out the conversions by opcode; the others are
  // not examined.
  for (uint32_t s = 0; s < 12; ++s) {
    const uint32_t w0 = b.CodeWord(cf[0].first * 8 + s * 8), w1 = b.CodeWord(cf[0].first * 8 + s * 8 + 4);
    if ((w1 >> 8 & 0x3FF) == 0x79) {
      ++conversions;
      EXPECT_EQ(w1 >> 21 & 0x7F, 0u);
      EXPECT_EQ(w0 & 0x1FF, 1u);
      // The end bit on each conversion means that it is alone in its group.
      EXPECT_NE(w0 & kLast, 0u);
    }
  }
  EXPECT_EQ(conversions, 4u);
  EXPECT_EQ(b.Record(1, 6), 0xFFFFFFFFu);
  const auto fetches = Fetches(b, 0);
  // Two attributes fetched three times each. The pairs below are attribute 0 followed by attribute
  // 1.
  ASSERT_EQ(fetches.size(), 6u);
  for (uint32_t k = 0; k < 3; ++k) {
    // Attribute 0 changes semantic and index channel with each repeat: 10 with R0.x, 11 with R0.y,
    // 12 with R0.z. Attribute 1, with divisor 3, reads the instance index in R0.z each time.
    EXPECT_EQ(fetches[k * 2][1] & 0xFF, 10u + k);
    EXPECT_EQ(IndexOf(fetches[k * 2]), (Index{0, k, 0}));
    EXPECT_EQ(IndexOf(fetches[k * 2 + 1]), (Index{0, 2, 1}));
  }
}

TEST(VliwFetchBuildersTest, RequestsTheProgramCannotHoldFail) {
  VliwFetchOptions options{};
  options.variant = 1;
  auto attributes = WithDivisors({0});
  attributes[0].slot = 32;  // beyond the semantic table
  for (int g = 0; g <= 4; ++g) EXPECT_EQ(Build(g, attributes, &options).ok, 0) << g;
  // Back to a valid slot, so that the next failure can come only from the prologue flag.
  attributes[0].slot = 0;
  options.prologueFlag = 1;
  for (int g = 0; g <= 2; ++g) EXPECT_EQ(Build(g, attributes, &options).ok, 0) << g;
  options.prologueFlag = 0;
  // One past the highest variant that the decoding test below builds successfully.
  options.variant = 4;
  EXPECT_EQ(Build(3, attributes, &options).ok, 0);
}

TEST(VliwFetchBuildersTest, HeaderHoldsTheHighestBuffer) {
  const auto attributes = std::vector<FetchAttribute>{FloatAttribute(4, 31, 0)};
  const Built b = Build(3, attributes);
  ASSERT_EQ(b.ok, 1);
  // Records exist for all buffers up to the highest one used: 2 header records plus 32 buffer
  // records put the code at record 34.
  EXPECT_EQ(b.Record(0, 5), 34u);
  // Record 2 plus buffer 31, holding the stride.
  EXPECT_EQ(b.Record(33, 0), 16u);
  EXPECT_TRUE(DecodesCleanly(b, 3));
}

// Requests over the builders' paths, each for every generation.
std::vector<std::vector<FetchAttribute>> PlainRequests() {
  std::vector<std::vector<FetchAttribute>> requests;
  requests.push_back({});
  // Far more distinct divisors than R0 can supply, so most of the indices have to be computed,
  // beside one per-vertex attribute.
  requests.push_back(WithDivisors({0, 1, 2, 3, 5, 2, 7, 9, 11, 13, 17, 19, 23}));
  auto unmapped = WithDivisors({0, 0, 4});
  unmapped[0].mapped = 0;
  requests.push_back(unmapped);
  std::vector<FetchAttribute> converted;
  // Fixed-point attributes in the two forms the request conversion makes: normalized, and
  // converted without normalizing.
  for (uint32_t kind : {0u, 1u}) {
    FetchAttribute fixed = FloatAttribute(3, kind, kind);
    fixed.elementType = 18;
    fixed.numberKind = 1;
    fixed.convertToFloat = 1;
    fixed.fixedNormalize = kind == 0;
    converted.push_back(fixed);
  }
  FetchAttribute bytes = FloatAttribute(4, 2, 2);
  bytes.elementType = 6;
  bytes.numberKind = 2;
  bytes.convertToFloat = 1;
  converted.push_back(bytes);
  FetchAttribute one = FloatAttribute(1, 3, 3);
  one.elementType = 16;
  one.numberKind = 1;
  one.convertToFloat = 1;
  converted.push_back(one);
  requests.push_back(converted);
  std::vector<FetchAttribute> many;
  // Component counts cycle through 1 to 4 over three buffers. Every fifth attribute has its own
  // index as divisor, that is 4, 9, 14, 19, 24 and 29.
  for (uint32_t i = 0; i < 32; ++i) many.push_back(FloatAttribute(1 + i % 4, i % 3, i, i * 8, i % 5 == 4 ? i : 0));
  requests.push_back(many);
  return requests;
}

TEST(VliwFetchBuildersTest, EveryProgramDecodesCleanly) {
  for (int g = 0; g <= 4; ++g) {
    for (const auto& attributes : PlainRequests()) {
      const Built b = Build(g, attributes);
      ASSERT_EQ(b.ok, 1);
      EXPECT_TRUE(DecodesCleanly(b, g)) << attributes.size() << " attributes";
    }
    // Variants get nine attributes, one of them with a divisor, so the prologue, the computed
    // index and the repeated fetches meet in one program.
    for (int variant = 1; variant <= 3; ++variant) {
      VliwFetchOptions options{};
      options.variant = variant;
      options.baseRegister = 4;
      const Built b = Build(g, WithDivisors({0, 2, 0, 0, 0, 0, 0, 0, 0}), &options);
      ASSERT_EQ(b.ok, 1);
      EXPECT_TRUE(DecodesCleanly(b, g)) << "variant " << variant;
    }
  }
}

// ---- instance indices through an evaluator of the ALU opcodes they use

struct OpCodes {
  // These opcodes have different numbers from generation 3 on, unlike the constants below, which
  // hold for all generations evaluated.
  uint32_t rcp, mullo, mulhi;
};
constexpr uint32_t kAddInt = 0x34, kSubInt = 0x35, kSetGeUint = 0x3F, kCndeInt = 0x1C;

// Interprets just enough ALU code to obtain the instance indices. Run walks the clauses, Clause
// splits a clause into groups and gathers literals, and Group executes one group over the
// registers and the previous results. An opcode outside the supported set makes the run fail, so a
// changed code sequence cannot pass unnoticed.
class IndexEvaluator {
 public:
  explicit IndexEvaluator(int g) : g_(g), ops_(g <= 2 ? OpCodes{0x78, 0x75, 0x76} : OpCodes{0x94, 0x91, 0x92}) {}

  // Runs the ALU clauses before the first fetch clause with R0.w = instance.
  bool Run(const Built& b, uint32_t instance) {
    // A recognisable fill value, so that reading a register before the program writes it gives a
    // wrong quotient instead of a plausible zero.
    for (auto& r : gpr_) r[0] = r[1] = r[2] = r[3] = 0xDEADBEEF;
    gpr_[0][3] = instance;
    for (const auto& [w0, w1] : b.Cf()) {
      if (!IsAluClause(w1)) break;
      if (!Clause(b, w0 * 8, (w1 >> 18 & 0x7F) + 1)) return false;
    }
    return true;
  }
  uint32_t Gpr(uint32_t r, uint32_t c) const { return gpr_[r][c]; }

 private:
  struct Write {
    uint32_t gpr, chan, value;
    bool trans;
  };
  // Slots are collected until one carries the end bit. A clause that stops in the middle of a
  // group counts as a failure.
  bool Clause(const Built& b, uint32_t at, uint32_t slots) {
    std::vector<std::pair<uint32_t, uint32_t>> group;
    for (uint32_t s = 0; s < slots; ++s) {
      group.emplace_back(b.CodeWord(at + s * 8), b.CodeWord(at + s * 8 + 4));
      if ((group.back().first & kLast) == 0) continue;
      uint32_t literal[4] = {};
      uint32_t literalSlots = 0;
      for (const auto& [w0, w1] : group) {
        for (uint32_t field : {w0, w0 >> 13, w1}) {
          // Literals come in pairs of words, one pair to a slot: channels x and y need one slot, z
          // or w needs two.
          if ((field & 0x1FF) == 253) literalSlots = std::max(literalSlots, (field >> 10 & 3) >= 2 ? 2u : 1u);
        }
      }
      for (uint32_t k = 0; k < literalSlots * 2; ++k) literal[k] = b.CodeWord(at + (s + 1) * 8 + k * 4);
      // Literal slots count towards the clause length, so they are stepped over here and not
      // decoded as instructions.
      s += literalSlots;
      if (!Group(group, literal)) return false;
      group.clear();
    }
    return group.empty();
  }
  // Selectors below 128 are registers. The named ones are the constants 0 and 1, a literal, and
  // the previous group's vector and scalar results. Others yield a marker value that should spoil
  // the quotient.
  uint32_t Source(uint32_t field, const uint32_t* literal) const {
    const uint32_t sel = field & 0x1FF, chan = field >> 10 & 3;
    if (sel < 128) return gpr_[sel][chan];
    switch (sel) {
      case 248: return 0;
      case 250: return 1;
      case 253: return literal[chan];
      case 254: return pv_[chan];
      case 255: return ps_;
      default: return 0xBAD;
    }
  }
  bool Group(const std::vector<std::pair<uint32_t, uint32_t>>& group, const uint32_t* literal) {
    // Writes are held back until the whole group has been read, because its instructions run in
    // parallel and must see the registers as they were before it.
    std::vector<Write> writes;
    for (const auto& [w0, w1] : group) {
      const uint32_t a = Source(w0, literal), bb = Source(w0 >> 13, literal);
      const uint32_t dst = w1 >> 21 & 0x7F, chan = w1 >> 29 & 3;
      // A nonzero field marks the three-operand form, whose opcode is five bits wide; the
      // conditional select is the only one accepted.
      if ((w1 >> 15 & 7) != 0) {
        if ((w1 >> 13 & 0x1F) != kCndeInt) return false;
        // Selects the second operand when the first is zero, otherwise the third.
        writes.push_back({dst, chan, a == 0 ? bb : Source(w1, literal), false});
        continue;
      }
      // Generation 2 already has the later field position but still the earlier opcode numbers, so
      // this split differs from the one in the constructor.
      const uint32_t op = g_ <= 1 ? (w1 >> 8 & 0x3FF) : (w1 >> 7 & 0x7FF);
      // Computed in 64 bits so that the high half is exact.
      const uint64_t product = uint64_t{a} * bb;
      Write w{dst, chan, 0, false};
      // An operand of 3 gives 1431655765. An operand of 1 would give 2^32, which does not fit in
      // 32 bits and therefore saturates.
      if (op == ops_.rcp) {
        // floor(2^32 / a), saturated.
        w = {dst, chan, a <= 1 ? 0xFFFFFFFFu : static_cast<uint32_t>((uint64_t{1} << 32) / a), true};
      } else if (op == ops_.mullo) {
        w = {dst, chan, static_cast<uint32_t>(product), true};
      } else if (op == ops_.mulhi) {
        w = {dst, chan, static_cast<uint32_t>(product >> 32), true};
      } else if (op == kAddInt) {
        w.value = a + bb;
      } else if (op == kSubInt) {
        w.value = a - bb;
      } else if (op == kSetGeUint) {
        // All ones or zero, an unsigned comparison result that the conditional select can test.
        w.value = a >= bb ? 0xFFFFFFFFu : 0;
      } else {
        return false;
      }
      // With the write bit clear, the register number is moved out of range. The commit loop then
      // skips the register but still updates the previous result.
      if ((w1 >> 4 & 1) == 0) w.gpr = 0xFF;
      writes.push_back(w);
    }
    for (const Write& w : writes) {
      // Multiplies and the reciprocal feed the scalar result, the other operations the vector
      // result of their channel.
      if (w.trans) {
        ps_ = w.value;
      } else {
        pv_[w.chan] = w.value;
      }
      if (w.gpr < 128) gpr_[w.gpr][w.chan] = w.value;
    }
    return true;
  }

  int g_;
  OpCodes ops_;
  uint32_t gpr_[128][4];
  uint32_t pv_[4] = {};
  uint32_t ps_ = 0;
};

TEST(VliwFetchBuildersTest, ComputedInstanceIndicesDivideExactly) {
  // Powers of two, small odd numbers and values around and above 2^24, where rounding in the
  // reciprocal is most likely to show.
  const std::vector<uint32_t> divisors = {2, 4, 3, 5, 7, 10, 1000, 65537, 0x800001, 15732312, 0xFFFFFF, 0x7FFFFFFF};
  std::vector<FetchAttribute> attributes;
  for (uint32_t i = 0; i < divisors.size(); ++i) attributes.push_back(FloatAttribute(4, i, i, 0, divisors[i]));
  std::vector<uint32_t> instances = {0, 1, 2, 3, 1u << 24, (1u << 24) - 1};
  for (uint32_t d : divisors) {
    for (uint32_t k : {1u, 2u, 3u, 1000u}) {
      const uint64_t m = uint64_t{d} * k;
      // Quotients change at multiples of the divisor, so both neighbours are tried: for 3 times 2
      // the instances 5, 6 and 7 must give 1, 2 and 2. The product is 64-bit because large
      // divisors times 1000 overflow 32 bits.
      for (uint64_t id : {m - 1, m, m + 1}) {
        if (id <= (1u << 24)) instances.push_back(static_cast<uint32_t>(id));
      }
    }
  }
  uint32_t seed = 12345;
  // A fixed seed keeps the run repeatable, and the modulus includes 2^24 itself, the highest
  // instance tested.
  for (int i = 0; i < 300; ++i) instances.push_back((seed = seed * 1103515245 + 12345) % ((1u << 24) + 1));
  for (int g = 0; g <= 3; ++g) {
    const Built b = Build(g, attributes);
    ASSERT_EQ(b.ok, 1);
    const auto fetches = Fetches(b, g);
    IndexEvaluator eval(g);
    uint32_t checked = 0;
    for (uint32_t id : instances) {
      ASSERT_TRUE(eval.Run(b, id)) << g;
      for (uint32_t i = 0; i < divisors.size(); ++i) {
        const Index index = IndexOf(fetches[i]);
        // R0 supplies these indices directly; no ALU code here computes them.
        if (index.gpr == 0) continue;
        ASSERT_EQ(eval.Gpr(index.gpr, index.chan), id / divisors[i])
            << "generation " << g << " instance " << id << " divisor " << divisors[i];
        ++checked;
      }
    }
    // Exactly two divisors may be served from R0. Without this count, a builder that left more of
    // them uncomputed would pass unchecked.
    EXPECT_EQ(checked, instances.size() * (divisors.size() - 2));
  }
}

}  // namespace
}  // namespace orv::backend::test
