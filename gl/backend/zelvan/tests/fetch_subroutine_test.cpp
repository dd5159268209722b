// The scalar/vector fetch subroutine: the documented example programs word
// for word, the requests it refuses, the reciprocal literal, and the request
// that wraps it into a container. Every program is read back with the
// scalar/vector word decoder.
#include "gl/backend/zelvan/fetch_subroutine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "analysis/container/container_reader.h"
#include "analysis/os/memory.h"
#include "gl/backend/fetch/fetch_shader.h"
#include "sc/sv/tests/sv_word_decoder.h"

namespace orv::backend::test {
namespace {

using sc::testing::DecodeAll;
using sc::testing::DecodedFormat;
using sc::testing::DecodedInst;

// Opcode field (bits 8 to 15) of the program's closing word. In 0xBE822102 it is 0x21, and both
// the destination and the source field name s2, so the jump overwrites the return pair it reads.
constexpr uint32_t kSop1ReturnJump = 0x21;
constexpr uint32_t kSoppNop = 0;

// The copy length comes from a.select, so select must hold at least that many words; the callers
// here pass four. The attribute starts out mapped, and a test clears that field to turn it into an
// index attribute.
FetchAttribute Attribute(uint32_t elementType, std::vector<uint32_t> select, uint32_t slot, uint32_t buffer = 0) {
  FetchAttribute a{};
  a.elementType = elementType;
  std::memcpy(a.select, select.data(), sizeof a.select);
  for (uint32_t& one : a.ones) one = 1;
  a.slot = slot;
  a.bufferIndex = buffer;
  a.stride = 16;
  a.mapped = 1;
  return a;
}
FetchAttribute Float4(uint32_t slot, uint32_t buffer = 0, uint32_t divisor = 0) {
  FetchAttribute a = Attribute(3, {0, 1, 2, 3}, slot, buffer);
  // Divisor 0 fetches per vertex, from v0 plus s0. From 1 up the element follows v3 divided by the
  // divisor, plus s1, which is why only the example with divisors reports system register 3.
  a.divisor = divisor;
  return a;
}

// A copy of the built block that outlives the builder's allocation. After a refusal bytes stays
// empty and the accessors do no bounds check, so a test must establish ok before it calls them.
struct Block {
  int ok = 0;
  std::vector<uint8_t> bytes;
  // Takes a word index, not a byte offset, so the header enumerators can be passed directly:
  // kZelvanFetchCodeBytes is 2 and reads bytes 8 to 11.
  uint32_t Word(uint32_t i) const {
    uint32_t w;
    std::memcpy(&w, bytes.data() + 4 * i, 4);
    return w;
  }
  std::vector<uint32_t> Code() const {
    std::vector<uint32_t> code(Word(kZelvanFetchCodeBytes) / 4);
    std::memcpy(code.data(), bytes.data() + kZelvanFetchCodeOffset, code.size() * 4);
    return code;
  }
  // The table offset is in bytes and is turned into words first: buffer 7 reads words 8 + 14 = 22
  // and 23.
  std::pair<uint32_t, uint32_t> Entry(uint32_t buffer) const {
    return {Word(kZelvanFetchTableOffset / 4 + 2 * buffer), Word(kZelvanFetchTableOffset / 4 + 2 * buffer + 1)};
  }
};

// With null options the builder uses s2 for the return pair and s4 for the table pointer, as the
// expected words of the example programs show.
Block Build(const std::vector<FetchAttribute>& attributes, const FetchOptionWords* options = nullptr) {
  const FetchShaderRequest request{5, 0, options, nullptr};
  Block b;
  // Starts as a non-null dummy so that the null check below proves a refusal writes the pointer
  // instead of leaving it untouched.
  void* block = reinterpret_cast<void*>(1);
  uint32_t size = 0;
  b.ok = BuildZelvanFetchSubroutine(request, static_cast<uint32_t>(attributes.size()), attributes.data(), &block,
                                    &size);
  if (b.ok == 1) {
    EXPECT_EQ(size, kZelvanFetchBlockBytes);
    // The bytes must be copied out before the block is released on the next line.
    b.bytes.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    FreeZelvanFetchSubroutine(block);
  } else {
    EXPECT_EQ(block, nullptr);
  }
  return b;
}

// Every word decodes, loads are loads, registers stay within the counts the
// header reports (the caller's return and table registers aside), and the
// program ends in the return jump.
::testing::AssertionResult DecodesCleanly(const Block& b) {
  const std::vector<uint32_t> code = b.Code();
  const std::vector<DecodedInst> insts = DecodeAll(code);
  // Only the last instruction is tested for being unknown here; one further forward would end in
  // the default branch of the switch below.
  if (insts.empty() || insts.back().format == DecodedFormat::Unknown)
    return ::testing::AssertionFailure() << "undecodable word";
  const DecodedInst& last = insts.back();
  // The jump is a single word, so position + 1 equal to the code size means that no word follows
  // it.
  if (last.format != DecodedFormat::Sop1 || last["OP"] != kSop1ReturnJump || last.position + 1 != code.size())
    return ::testing::AssertionFailure() << "does not end in the return jump";
  const uint32_t vectors = b.Word(kZelvanFetchVectorCount);
  for (const DecodedInst& d : insts) {
    auto fail = [&](const char* what) { return ::testing::AssertionFailure() << what << " at " << d.position; };
    switch (d.format) {
      case DecodedFormat::Mtbuf:
        // Opcodes 0 to 3 load one to four components, so VDATA + OP is the last register written.
        // For the plain float4 that is v4 + 3 = v7, below the reported count of 9.
        if (d["OP"] > 3) return fail("not a load");
        if (d["IDXEN"] != 1 || d["OFFSET"] != 0) return fail("addressing");
        if (d["VADDR"] >= vectors || d["VDATA"] + d["OP"] >= vectors) return fail("vector register");
        break;
      case DecodedFormat::Vop1:
      case DecodedFormat::Vop2:
        if (d["VDST"] >= vectors) return fail("vector destination");
        break;
      case DecodedFormat::Smrd:
        // A descriptor load fills four scalar registers: a destination of s28 reaches s31, which
        // just fits a count of 32.
        if (d["SDST"] + 3 >= b.Word(kZelvanFetchScalarCount)) return fail("scalar destination");
        break;
      // Neither format is checked against the counts: the waits name no register, and the return
      // jump names the caller's pair, which may lie above the scalar count.
      case DecodedFormat::Sopp:
      case DecodedFormat::Sop1:
        break;
      default:
        return fail("unexpected format");
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(ZelvanFetchSubroutine, ExamplePrograms) {
  // An unmapped attribute replaces the vertex index itself: its load reads and writes v0, and a
  // wait follows before the next attribute adds s0 to v0. That is why its program has a wait in
  // the middle and no add in front of the first load.
  FetchAttribute index = Attribute(16, {0, 4, 4, 5}, 0, 1);
  index.mapped = 0;
  index.numberKind = 1;
  // The swapped selectors rule out loading straight into v4 to v7. The data goes to v8 to v11 and
  // is then moved, v10 to v4 first, with v12 holding the element index; hence 13 vector registers.
  FetchAttribute bytes = Attribute(6, {2, 1, 0, 3}, 0);
  FetchAttribute scaled = Attribute(19, {0, 1, 2, 3}, 0);
  scaled.isSigned = 1;
  scaled.numberKind = 2;
  scaled.convertToFloat = 1;
  struct Case {
    const char* name;
    std::vector<FetchAttribute> attributes;
    std::vector<uint32_t> code;
    uint32_t entries, vectors, system;
  };
  // Slot n owns v(4 + 4n) to v(7 + 4n), and scratch registers come from what the slots leave free.
  // With four slots the inputs end at v19, so divisor 3 computes its index in v20: convert v3 to
  // float, multiply by the literal 0x3EAAAAAB, convert back, add s1. The second attribute with
  // divisor 3 reuses v20 without recomputing it. Divisor 1 only adds s1, into v21, and divisor 4
  // shifts right by 2 first, in v22, giving 23 registers.
  const Case cases[] = {
      {"one float4",
       {Float4(0)},
       {0xC08E0500, 0x4A100000, 0xBF8C007F, 0xEBF32000, 0x80070408, 0xBF8C1F70, 0xBE822102},
       1, 9, 0},
      {"xy01 in slot 1",
       {Attribute(1, {0, 1, 4, 5}, 1)},
       {0xC08E0500, 0x4A080000, 0xBF8C007F, 0xEBD92000, 0x80070804, 0x7E140280, 0x7E1602F2, 0xBF8C1F70,
        0xBE822102},
       1, 12, 0},
      {"bytes zyxw through temporaries",
       {bytes},
       {0xC08E0500, 0x4A180000, 0xBF8C007F, 0xE8532000, 0x8007080C, 0xBF8C1F70, 0x7E08030A, 0x7E0A0309,
        0x7E0C0308, 0x7E0E030B, 0xBF8C1F70, 0xBE822102},
       1, 13, 0},
      {"divisors 3, 3, 1, 4",
       {Float4(0, 0, 3), Float4(1, 1, 3), Float4(2, 2, 1), Float4(3, 3, 4)},
       {0xC08E0500, 0x7E280D03, 0x102828FF, 0x3EAAAAAB, 0x7E280F14, 0x4A282801, 0xBF8C007F, 0xEBF32000,
        0x80070414, 0xC08E0504, 0xBF8C007F, 0xEBF32000, 0x80070814, 0xC08E0508, 0x4A2A0601, 0xBF8C007F,
        0xEBF32000, 0x80070C15, 0xC08E050C, 0x2C2C0682, 0x4A2C2C01, 0xBF8C007F, 0xEBF32000, 0x80071016,
        0xBF8C1F70, 0xBE822102},
       4, 23, 3},
      {"scaled signed integers",
       {scaled},
       {0xC08E0500, 0x4A180000, 0xBF8C007F, 0xE9F32000, 0x8007080C, 0xBF8C1F70, 0x7E080B08, 0x7E0A0B09,
        0x7E0C0B0A, 0x7E0E0B0B, 0xBF8C1F70, 0xBE822102},
       1, 13, 0},
      {"an index attribute first",
       {index, Float4(1)},
       {0xC08E0504, 0xBF8C007F, 0xEA202000, 0x80070000, 0xBF8C1F70, 0xC08E0500, 0x4A080000, 0xBF8C007F,
        0xEBF32000, 0x80070804, 0xBF8C1F70, 0xBE822102},
       2, 12, 0},
      {"buffer 7 alone", {Float4(0, 7)}, {0xC08E051C, 0x4A100000, 0xBF8C007F, 0xEBF32000, 0x80070408, 0xBF8C1F70,
                                           0xBE822102},
       8, 9, 0},
  };
  for (const Case& k : cases) {
    const Block b = Build(k.attributes);
    // Fatal, because Code() and Word() below would read an empty vector after a refusal.
    ASSERT_EQ(b.ok, 1) << k.name;
    EXPECT_EQ(b.Code(), k.code) << k.name;
    EXPECT_TRUE(DecodesCleanly(b)) << k.name;
    EXPECT_EQ(b.Word(kZelvanFetchTotalBytes), 1312u);
    EXPECT_EQ(b.Word(kZelvanFetchCodeStart), 288u);
    EXPECT_EQ(b.Word(kZelvanFetchTableStart), 32u);
    EXPECT_EQ(b.Word(kZelvanFetchEntryCount), k.entries) << k.name;
    EXPECT_EQ(b.Word(kZelvanFetchVectorCount), k.vectors) << k.name;
    // The same for every example, since each descriptor is loaded into s28 to s31 in turn, however
    // many buffers are used.
    EXPECT_EQ(b.Word(kZelvanFetchScalarCount), 32u) << k.name;
    EXPECT_EQ(b.Word(kZelvanFetchSystemRegister), k.system) << k.name;
    // Nothing past the code: the block is handed on whole.
    for (uint32_t at = kZelvanFetchCodeOffset + 4 * static_cast<uint32_t>(k.code.size());
         at < kZelvanFetchBlockBytes; ++at)
      ASSERT_EQ(b.bytes[at], 0) << k.name << " " << at;
  }
  const Block one = Build({Float4(0)});
  // The first word is the stride shifted left by 16 (16 gives 0x00100000). The second, 4012, packs
  // the selectors 4, 5, 6 and 7 into three bits each: 4 + 40 + 384 + 3584.
  EXPECT_EQ(one.Entry(0), std::make_pair(0x00100000u, 4012u));
  const Block seven = Build({Float4(0, 7)});
  // The entry count is the highest buffer index plus one, so buffer 7 alone reports 8 and the
  // unused entries below it stay zero.
  EXPECT_EQ(seven.Entry(6), std::make_pair(0u, 0u));
  EXPECT_EQ(seven.Entry(7), std::make_pair(0x00100000u, 4012u));
  // Two attributes of one buffer share its entry, the later one's stride
  // kept to 14 bits.
  FetchAttribute wide = Float4(1, 2);
  // 0x14020 masked to 14 bits is 0x20, which gives 0x00200000 in the entry; unmasked, the extra
  // bits would spill into the fields above the stride.
  wide.stride = 0x14020;
  const Block shared = Build({Float4(0, 2), wide});
  ASSERT_EQ(shared.ok, 1);
  EXPECT_EQ(shared.Word(kZelvanFetchEntryCount), 3u);
  EXPECT_EQ(shared.Entry(2), std::make_pair(0x00200000u, 4012u));
  EXPECT_EQ(shared.Entry(0), std::make_pair(0u, 0u));
}

TEST(ZelvanFetchSubroutine, RefusedRequests) {
  // Changes a single field of an otherwise accepted attribute, so that a refusal can only come
  // from that field.
  auto with = [](auto change) {
    FetchAttribute a = Float4(0);
    change(a);
    return a;
  };
  FetchAttribute constantIndex = Float4(0);
  constantIndex.mapped = 0;
  constantIndex.select[0] = kSelectOne;
  struct Case {
    const char* name;
    std::vector<FetchAttribute> attributes;
    FetchOptionWords options;
    int ok;
  };
  // Slot 62 ends at 4 + 4 * 62 + 3 = 255. The scalar file ends at s103, so a return pair at 102 is
  // the last that fits. With descriptors held in registers from s96, buffer 1 takes s100 to s103
  // and buffer 2 would start at s104. An empty options entry is still passed by address, so those
  // rows do not take the null-options path.
  const Case cases[] = {
      {"buffer 31", {with([](FetchAttribute& a) { a.bufferIndex = 31; })}, {}, 1},
      {"buffer 32", {with([](FetchAttribute& a) { a.bufferIndex = 32; })}, {}, 0},
      {"slot 62 ends at v255", {with([](FetchAttribute& a) { a.slot = 62; })}, {}, 1},
      {"slot 63 passes v255", {with([](FetchAttribute& a) { a.slot = 63; })}, {}, 0},
      {"selector 6", {with([](FetchAttribute& a) { a.select[3] = 6; })}, {}, 0},
      {"no component fetched", {with([](FetchAttribute& a) { std::fill_n(a.select, 4, kSelectZero); })}, {}, 0},
      {"constant index selector", {constantIndex}, {}, 0},
      {"return pair at the file's end", {Float4(0)}, {2, 102, 4}, 1},
      {"return pair past the file", {Float4(0)}, {2, 104, 4}, 0},
      {"odd return register", {Float4(0)}, {2, 3, 4}, 0},
      {"negative table register", {Float4(0)}, {2, 2, -2}, 0},
      {"registers hold the descriptors", {with([](FetchAttribute& a) { a.bufferIndex = 1; })}, {1, 2, 96}, 1},
      {"descriptors past the file", {with([](FetchAttribute& a) { a.bufferIndex = 2; })}, {1, 2, 96}, 0},
      {"unaligned descriptor registers", {Float4(0)}, {1, 2, 6}, 0},
  };
  for (const Case& k : cases) {
    const Block b = Build(k.attributes, &k.options);
    EXPECT_EQ(b.ok, k.ok) << k.name;
    if (b.ok == 1) {
      EXPECT_TRUE(DecodesCleanly(b)) << k.name;
    }
  }
  // The code area holds 256 words: 28 attributes through temporaries fit
  // (255 words), 29 do not.
  std::vector<FetchAttribute> many;
  // Each attribute costs nine words: descriptor load, wait, two for the fetch, wait, four moves.
  // The index add, final wait and jump come once, so 28 attributes need 28 * 9 + 3 = 255 words and
  // 29 need 264.
  for (uint32_t slot = 0; slot < 29; ++slot) many.push_back(Attribute(6, {2, 1, 0, 3}, slot));
  const Block tooMany = Build(many);
  EXPECT_EQ(tooMany.ok, 0);
  many.pop_back();
  const Block fits = Build(many);
  ASSERT_EQ(fits.ok, 1);
  EXPECT_EQ(fits.Word(kZelvanFetchCodeBytes), 255u * 4);
  EXPECT_TRUE(DecodesCleanly(fits));
}

TEST(ZelvanFetchSubroutine, OptionsAndTheCallersRegisters) {
  // Descriptors in registers from s8: no loads, buffer 1 at s12.
  const FetchOptionWords inRegisters{1, 2, 8};
  const Block direct = Build({Float4(0, 1)}, &inRegisters);
  ASSERT_EQ(direct.ok, 1);
  // The descriptor field in 0x80030408 counts in fours: 3 is s12, which is 8 + 4 * 1. With no
  // descriptor load there is also no wait ahead of the fetch.
  EXPECT_EQ(direct.Code(), (std::vector<uint32_t>{0x4A100000, 0xEBF32000, 0x80030408, 0xBF8C1F70, 0xBE822102}));
  // No descriptor block is taken, so the count stops at s28, where that block would otherwise
  // begin.
  EXPECT_EQ(direct.Word(kZelvanFetchScalarCount), 28u);
  // A return pair where the descriptor block would go moves the block on.
  const FetchOptionWords high{2, 28, 4};
  // The return pair occupies s28 and s29, and the descriptor needs four aligned registers, so it
  // goes to s32 to s35 and the count rises to 36.
  const Block moved = Build({Float4(0)}, &high);
  ASSERT_EQ(moved.ok, 1);
  EXPECT_EQ(moved.Code()[0], 0xC0900500u);  // s[32:35]
  EXPECT_EQ(moved.Code().back(), 0xBE9C211Cu);
  EXPECT_EQ(moved.Word(kZelvanFetchScalarCount), 36u);
  EXPECT_TRUE(DecodesCleanly(moved));
  // No return register: a single s_nop and no counts.
  const FetchOptionWords none{2, 511, 4};
  const Block nop = Build({Float4(0)}, &none);
  ASSERT_EQ(nop.ok, 1);
  EXPECT_EQ(nop.Code(), (std::vector<uint32_t>{0xBF800000}));
  const std::vector<DecodedInst> insts = DecodeAll(nop.Code());
  ASSERT_EQ(insts.size(), 1u);
  EXPECT_EQ(insts[0]["OP"], kSoppNop);
  for (uint32_t w : {kZelvanFetchEntryCount, kZelvanFetchVectorCount, kZelvanFetchScalarCount})
    EXPECT_EQ(nop.Word(w), 0u);
}

TEST(ZelvanFetchSubroutine, ReciprocalIsRoundedOnce) {
  // Expected values from the exact quotient; the last two are divisors
  // where rounding through a double first gives the neighbour.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 0x3F800000},          {2, 0x3F000000},          {3, 0x3EAAAAAB},          {7, 0x3E124925},
      {1000, 0x3A83126F},       {65537, 0x377FFF00},      {0x80000000u, 0x30000000}, {0xFFFFFFFFu, 0x2F800000},
      {846731599, 0x30A25129},  {1614112203, 0x302A4BF1},
  };
  // For 65537 the quotient lies about 2^-32 below 2^-16, which is 256 steps at that magnitude:
  // 0x37800000 - 0x100 = 0x377FFF00.
  for (const auto& [divisor, bits] : cases) EXPECT_EQ(ZelvanReciprocalBits(divisor), bits) << divisor;
  // In the program the literal follows the multiply.
  const Block b = Build({Float4(0, 0, 846731599)});
  ASSERT_EQ(b.ok, 1);
  // Word 3, as in the divisor 3 example: descriptor load, conversion and multiply come first.
  EXPECT_EQ(b.Code()[3], 0x30A25129u);
}

// 16.16 fixed-point attributes arrive as their values: each converted
// component is scaled by 2^-16 (normalized: into the signed 32-bit range),
// as the VLIW builders do; constant components are not scaled.
TEST(ZelvanFetchSubroutine, FixedPointComponentsAreScaled) {
  for (const uint32_t normalize : {0u, 1u}) {
    FetchAttribute fixed = Attribute(18, {0, 1, 2, 5}, 0);
    fixed.isSigned = 1;
    fixed.numberKind = 1;
    fixed.convertToFloat = 1;
    fixed.fixedNormalize = normalize;
    const Block b = Build({fixed});
    ASSERT_EQ(b.ok, 1);
    EXPECT_TRUE(DecodesCleanly(b));
    const std::vector<uint32_t> code = b.Code();
    // 0x37800000 is 2^-16, so a raw 0x10000 becomes 1.0. 0x30000100 is 2^-31 + 2^-46, slightly
    // more than 2^-31, so that a raw 0x7FFF0000 comes out as 1.0.
    const uint32_t factor = normalize ? 0x30000100u : 0x37800000u;
    // The temporaries v8..v10 are read by v_cvt_f32_i32 into v4..v6.
    for (uint32_t i = 0; i < 3; ++i) {
      // For i = 0 this gives 0x7E080B08, a conversion of v8 into v4, the same word as in the
      // scaled integer example.
      const uint32_t convert = 0x7E000A00u | (4 + i) << 17 | (0x100 + 8 + i);
      const auto at = std::find(code.begin(), code.end(), convert);
      ASSERT_NE(at, code.end()) << i;
      // Guards the two reads past the match: the multiply and its literal must still lie inside
      // the code.
      ASSERT_LE(at + 3, code.end());
      // The multiply works in place: the converted register is both its source and its
      // destination, and the factor is the literal word that follows.
      EXPECT_EQ(at[1], 0x100000FFu | (4 + i) << 17 | (4 + i) << 9) << i;
      EXPECT_EQ(at[2], factor) << i;
    }
    // w is the constant 1.0, unscaled, and the code ends in the return jump.
    EXPECT_EQ(code[code.size() - 3], 0x7E0E02F2u);
    // Exactly three factors for four components shows that the constant w gets no multiply.
    EXPECT_EQ(std::count(code.begin(), code.end(), factor), 3);
  }
}

TEST(ZelvanFetchSubroutine, RequestsOfGenerationsFiveAndSix) {
  FetchDescription d{};
  d.componentCount = 4;
  d.formatCode = 6;
  d.stride = 16;
  d.mapped = 1;
  // The comparison program below is built for generation 5 in both rounds, so generation 6 has to
  // produce identical code.
  for (int g : {5, 6}) {
    void* image = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(BuildFetchShader(g, 1, &d, &image, &size, 0, nullptr, nullptr), 1) << g;
    uint16_t machine = 0;
    std::memcpy(&machine, static_cast<uint8_t*>(image) + 18, 2);
    EXPECT_EQ(machine, 125u);
    gsl::LoadedProgramBinary loaded;
    ASSERT_TRUE(loaded.Load(image, size)) << g;
    Block b;
    b.ok = 1;
    b.bytes.assign(loaded.output.code, loaded.output.code + loaded.output.codeSize);
    ASSERT_EQ(b.bytes.size(), kZelvanFetchBlockBytes);
    EXPECT_EQ(b.Code(), Build({Float4(0)}).Code());
    EXPECT_EQ(loaded.fetchInputs.count, 1u);
    // Released last, so that nothing reached through loaded is read after the image is gone.
    os::MemFree(0, image);
  }
  // The request's option words reach the builder.
  const int32_t options[3] = {2, 511, 4};
  void* image = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(FetchShaderHandler(&d, 6, 1, &image, &size, 0, options, nullptr), 1);
  gsl::LoadedProgramBinary loaded;
  ASSERT_TRUE(loaded.Load(image, size));
  uint32_t codeBytes = 0;
  std::memcpy(&codeBytes, loaded.output.code + 4 * kZelvanFetchCodeBytes, 4);
  EXPECT_EQ(codeBytes, 4u);
  os::MemFree(0, image);
}

}  // namespace
}  // namespace orv::backend::test
