// The encoder's operand codes and words, its refusals of fields that do not
// fit, branch and done-bit fix-ups, all read back through the independent
// word decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/tests/sv_encoder_fixture.h"

namespace orv::sc::testing {
namespace {

// Copying the bytes with memcpy gives the bit pattern without reading a float through an integer
// pointer, which the language leaves undefined. 0.5f becomes 0x3F000000, the value one of the
// cases below spells out by hand.
uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
// The 64-bit counterpart of FloatBits, for immediates of size 8: 2.0 becomes 0x4000000000000000,
// so its low word is zero and the high word alone tells it apart from other constants.
uint64_t DoubleBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return u;
}

// Every word belongs to exactly one instruction and nothing is left over.
void ExpectDecodes(const std::vector<uint32_t>& words) {
  // The assertion on an empty result guards d.back() below. As this is a void helper, a failed
  // ASSERT leaves only the helper, and the calling test goes on with its own checks.
  const std::vector<DecodedInst> d = DecodeAll(words);
  ASSERT_FALSE(d.empty());
  EXPECT_NE(d.back().format, DecodedFormat::Unknown);
  // Adding up the word counts catches a literal or second word that was emitted but not claimed by
  // an instruction, and one that was claimed but is not there.
  uint32_t total = 0;
  for (const DecodedInst& i : d) total += i.words;
  EXPECT_EQ(total, words.size());
}

// The SOPP opcode of s_waitcnt.
constexpr uint32_t kSoppWaitcnt = 12;

// The waits the assembler adds before a read of a loaded register, left out
// where a test checks the other words.
std::vector<DecodedInst> WithoutWaits(std::vector<DecodedInst> d) {
  // The format is tested before the opcode because opcode numbers repeat between formats: a 12 in
  // the OP field means a wait only in a SOPP word.
  std::erase_if(d, [](const DecodedInst& i) { return i.format == DecodedFormat::Sopp && i["OP"] == kSoppWaitcnt; });
  return d;
}

// Drives the constant encoder twice: first through whole s_mov_b64 instructions, then by direct
// calls to EncodeInlineConstant and NeedsLiteral.
TEST(SVInlineConstants, CodesLiteralsAndRefusals) {
  struct Case {
    uint64_t value;
    uint16_t size;
    uint32_t code;
    bool literal;  // a literal word follows
    int32_t result;
    uint32_t literalValue = 0;
  };
  // Integers 0 to 64 take codes 128 to 192 and -1 to -16 take 193 to 208, so 64 gives 128 + 64 =
  // 192 and -16 gives 192 + 16 = 208. 65 is the first integer past the range and falls to code 255
  // with a literal word. The size matters as well: 65 succeeds with four bytes and fails with
  // eight.
  const Case cases[] = {
      {64, 4, 192, false, 0},
      {static_cast<uint32_t>(-16), 4, 208, false, 0},
      {65, 4, 255, true, 0, 65},
      {0x3F000000u, 4, 240, false, 0},
      {FloatBits(-4.0f), 4, 247, false, 0},
      {static_cast<uint64_t>(-16), 8, 208, false, 0},
      {DoubleBits(2.0), 8, 244, false, 0},
      {65, 8, 255, true, 1, 0},  // no 64-bit literal: failed, the word keeps its place
      {7, 2, 106, false, 1},   // no other immediate size
  };
  for (const Case& k : cases) {
    EncoderFixture f;
    // The null source makes Inst take the immediate and its size from the two lists. The opcode
    // stays the same in every row, so the differences come from the immediate alone.
    f.Add(f.Inst(SCOpcode::s_mov_b64, {f.S(2, 8)}, {nullptr}, {k.value}, {k.size}));
    EXPECT_EQ(f.Assemble(), k.result) << k.value;
    // The word is decoded for the failing rows too, since a refused operand still leaves an
    // instruction of the right format behind.
    const DecodedInst d = DecodeAt(f.words, 0);
    ASSERT_EQ(d.format, DecodedFormat::Sop1) << k.value;
    EXPECT_EQ(d["SSRC0"], k.code) << k.value;
    EXPECT_EQ(d.hasLiteral, k.literal) << k.value;
    if (k.literal) {
      EXPECT_EQ(d.literal, k.literalValue);
    }
  }
  EXPECT_EQ(EncodeInlineConstant(0), 128u);
  EXPECT_EQ(EncodeInlineConstant(FloatBits(0.5f)), 240u);
  // 3.0 is not among the inline floats (0.5, 1, 2, 4 and their negatives), so the encoder answers
  // with the code that announces a literal.
  EXPECT_EQ(EncodeInlineConstant(FloatBits(3.0f)), kSVLiteralCode);
  SCOperand imm;
  imm.kind = SCOperandKind::Immediate;
  imm.size = 8;
  // With eight bytes both halves count. A high word of 1 belongs to no inline constant, while a
  // high word of all ones over a low word of -3 is the sign-extended 64-bit -3 and needs no
  // literal.
  imm.valueHigh = 1;
  EXPECT_TRUE(NeedsLiteral(&imm));
  imm.valueHigh = 0xFFFFFFFFu;
  imm.valueLow = static_cast<uint32_t>(-3);
  EXPECT_FALSE(NeedsLiteral(&imm));
  // The value words stay as they were and just the kind changes, which shows that a register
  // operand asks for no literal whatever its value fields hold.
  imm.kind = SCOperandKind::Sgpr;
  EXPECT_FALSE(NeedsLiteral(&imm));
}

TEST(SVInlineConstants, VccAtAnOffsetAndExecHalves) {
  EncoderFixture f;
  SCInst* a = f.Add(f.Inst(SCOpcode::s_mov_b32, {f.S(1)}, {f.Reg(SCOperandKind::Vcc, 0, 8)}));
  // The operand is the full 8-byte pair; the offset of 4 and the size of 4 narrow this one use to
  // its upper half without changing the operand's register number.
  a->SetSrcOffset(0, 4);
  a->SetSrcSize(0, 4);
  SCInst* b = f.Add(f.Inst(SCOpcode::s_mov_b32, {f.S(2)}, {f.Reg(SCOperandKind::Exec, 0, 8)}));
  b->SetSrcOffset(0, 4);
  b->SetSrcSize(0, 4);
  ASSERT_EQ(f.Assemble(), 0);
  ASSERT_EQ(f.words.size(), 2u);
  // The two registers are expected to behave differently at offset 4: VCC keeps code 106, while
  // EXEC moves from 126 to 127. Code that treats both the same way would break one of these lines.
  EXPECT_EQ(DecodeAt(f.words, 0)["SSRC0"], 106u);
  EXPECT_EQ(DecodeAt(f.words, 1)["SSRC0"], 127u);
}

// Compares complete words, so the choice of format, the opcode and each field are pinned together.
// Reserved or unused bits that changed would fail here as well.
TEST(SVAluEncoding, WordsOfTheShortAndLongForms) {
  struct Case {
    const char* name;
    std::function<void(EncoderFixture&)> build;
    std::vector<uint32_t> words;
  };
  // In the vector source fields a VGPR is 256 plus its number and an SGPR is its plain number,
  // hence 256 + 2 for v2. The pair move's second word 0x00010104 holds 260 (v4) in its low nine
  // bits and 128, the inline 0, in the next nine. The add of 40000 needs a literal because SOPK's
  // signed 16-bit field ends at 32767.
  const Case cases[] = {
      {"v_mov_b64 of 2^32 + 5: two moves",
       [](EncoderFixture& f) {
         // The value splits into a low half of 5 and a high half of 1, giving codes 133 and 129
         // for v8 and v9. Each half is inline, so neither move carries a literal.
         f.Add(f.Inst(SCOpcode::v_mov_b64, {f.V(8, 8)}, {nullptr}, {(1ull << 32) + 5}, {8}));
       },
       {0x7E000200u | 8u << 17 | 133u, 0x7E000200u | 9u << 17 | 129u}},
      {"v_mov_b64 of a pair: a 64-bit shift by 0",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::v_mov_b64, {f.V(8, 8)}, {f.V(4, 8)})); },
       {0xD2C20008u, 0x00010104u}},
      {"v_mad_f32 into its addend: v_mac_f32",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::v_mad_f32, {f.V(1)}, {f.V(2), f.V(3), f.V(1)})); },
       {31u << 25 | 1u << 17 | 3u << 9 | (256u + 2)}},
      {"s_add_i32 of a 16-bit immediate: SOPK add",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::s_add_i32, {f.S(5)}, {f.S(5), nullptr}, {1000})); },
       {0xB78503E8u}},
      {"s_add_i32 of 40000: SOP2 and its literal",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::s_add_i32, {f.S(5)}, {f.S(5), nullptr}, {40000})); },
       {0x80000000u | 2u << 23 | 5u << 16 | 255u << 8 | 5u, 40000u}},
      {"s_mov_b32 of -3: SOPK move",
       [](EncoderFixture& f) {
         // -3 also has an inline code, 195, but the expected word is the SOPK form with the low 16
         // bits 0xFFFD, which the hardware sign-extends back to -3.
         f.Add(f.Inst(SCOpcode::s_mov_b32, {f.S(7)}, {nullptr}, {static_cast<uint32_t>(-3)}));
       },
       {0xB0000000u | 7u << 16 | 0xFFFDu}},
      {"s_cmpsel_i32 into its fallback: compare, then the conditional SOPK move",
       [](EncoderFixture& f) {
         // The last source is s5, the destination itself. When the compare fails s5 already holds
         // the wanted value, so one conditional move is enough and no second move is expected.
         auto* c = f.AddAs<SCInstScalarOpc>(f.Inst(SCOpcode::s_cmpsel_i32, {f.S(5)},
                                                   {f.S(1), f.S(2), nullptr, f.S(5)}, {static_cast<uint32_t>(-3)}));
         c->condition = static_cast<int32_t>(SCCondition::Eq);
       },
       {0xBF000000u | 2u << 8 | 1u, 0xB1000000u | 5u << 16 | 0xFFFDu}},
      {"v_add_i32 with an SGPR second source: VOP3b, SDST VCC",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::v_add_i32, {f.V(1)}, {f.V(2), f.S(3)})); },
       {0xD0000000u | (256u + 37) << 17 | 106u << 8 | 1u, (256u + 2) | 3u << 9}},
      {"v_cndmask_b32 on VCC: VOP2 with the set value in VSRC1",
       [](EncoderFixture& f) {
         // Sources 1 and 2 land in SRC0 and VSRC1. The hardware picks VSRC1 for lanes whose VCC
         // bit is set, so v2 is the value for set lanes and v1 for clear ones; swapping them would
         // invert the selection.
         f.Add(f.Inst(SCOpcode::v_cndmask_b32, {f.V(0)}, {f.Reg(SCOperandKind::Vcc, 0, 8), f.V(1), f.V(2)}));
       },
       {0u << 25 | 0u << 17 | 2u << 9 | (256u + 1)}},
  };
  for (const Case& k : cases) {
    EncoderFixture f;
    k.build(f);
    EXPECT_EQ(f.Assemble(), 0) << k.name;
    EXPECT_EQ(f.words, k.words) << k.name;
    ExpectDecodes(f.words);
  }
}

// Uses the same operands as the v_mac_f32 row above, where the destination is the addend. The
// two-source short form has no clamp bit, so shortening this one would silently drop the clamp.
TEST(SVAluEncoding, MadWithClampStaysVop3) {
  EncoderFixture f;
  SCInst* mad = f.Add(f.Inst(SCOpcode::v_mad_f32, {f.V(1)}, {f.V(2), f.V(3), f.V(1)}));
  // Modifiers are set on the instruction after it joins the block. That is early enough, because
  // the words are made later, in Assemble.
  mad->AsVectorAlu()->clamp = 1;
  ASSERT_EQ(f.Assemble(), 0);
  const DecodedInst d = DecodeAt(f.words, 0);
  ASSERT_EQ(d.format, DecodedFormat::Vop3);
  EXPECT_EQ(d["OP"], 321u);
  EXPECT_EQ(d["CLAMP"], 1u);
  EXPECT_EQ(d["VDST"], 1u);
  EXPECT_EQ(d["SRC0"], 258u);
  EXPECT_EQ(d["SRC1"], 259u);
  EXPECT_EQ(d["SRC2"], 257u);
}

// Source modifiers force the long form and land in ABS/NEG by source;
// bits past an instruction's sources are no modifiers of it.
TEST(SVAluEncoding, SourceModifiersByPosition) {
  // abs and neg are the bits put on the instruction, with bit n standing for source n; absField
  // and negField are what the decoded word must show.
  struct Case {
    const char* name;
    SCOpcode opcode;
    uint32_t srcs;
    uint8_t abs;
    uint8_t neg;
    DecodedFormat format;
    uint32_t absField;
    uint32_t negField;
  };
  // In the add row abs 2 is bit 1, so source 1, and neg 1 is bit 0, so source 0. In the rows with
  // bits past the sources the short format is expected, which proves that such bits are dropped
  // before the format is chosen.
  const Case cases[] = {
      {"v_mov_b32, negated", SCOpcode::v_mov_b32, 1, 0, 1, DecodedFormat::Vop3, 0, 1},
      {"v_mov_b32, a bit past its source", SCOpcode::v_mov_b32, 1, 2, 4, DecodedFormat::Vop1, 0, 0},
      {"v_add_f32, |src1| and -src0", SCOpcode::v_add_f32, 2, 2, 1, DecodedFormat::Vop3, 2, 1},
      {"v_add_f32, a bit past its sources", SCOpcode::v_add_f32, 2, 4, 4, DecodedFormat::Vop2, 0, 0},
      {"v_mad_f32, |src2| and -src1", SCOpcode::v_mad_f32, 3, 4, 2, DecodedFormat::Vop3, 4, 2},
      {"v_mad_f32 into its addend, -src0: no mac", SCOpcode::v_mad_f32, 3, 0, 1, DecodedFormat::Vop3, 0, 1},
  };
  for (const Case& k : cases) {
    EncoderFixture f;
    // One list serves all opcodes: resizing keeps v2 for a move, v2 and v3 for an add, and all
    // three for a multiply-add.
    std::vector<SCOperand*> srcs = {f.V(2), f.V(3), f.V(1)};
    srcs.resize(k.srcs);
    // Only the multiply-add row with no abs bits gets v1 as its destination, the same register as
    // its addend. That row would qualify for v_mac_f32 but for the negation; the others write v5.
    SCInst* inst = f.Add(f.Inst(k.opcode, {f.V(k.opcode == SCOpcode::v_mad_f32 && k.abs == 0 ? 1 : 5)}, srcs));
    inst->AsVectorAlu()->absBits = k.abs;
    inst->AsVectorAlu()->negBits = k.neg;
    ASSERT_EQ(f.Assemble(), 0) << k.name;
    ExpectDecodes(f.words);
    const DecodedInst d = DecodeAt(f.words, 0);
    ASSERT_EQ(d.format, k.format) << k.name;
    // ABS and NEG exist in the long form alone. For the short rows the format check is the whole
    // test, since those words have nowhere to hold a modifier.
    if (k.format == DecodedFormat::Vop3) {
      EXPECT_EQ(d["ABS"], k.absField) << k.name;
      EXPECT_EQ(d["NEG"], k.negField) << k.name;
      EXPECT_EQ(d["SRC0"], 258u) << k.name;
    }
  }
}

TEST(SVAluEncoding, SendMessageAndConversionBracket) {
  EncoderFixture f;
  auto* msg = f.AddAs<SCInstScalarOppMisc>(f.Inst(SCOpcode::s_sendmsg, {}, {}));
  msg->messageKind = 2;
  // The stream number goes in from bit 8 up, so stream 1 supplies the 0x100 in the expected 0x122.
  msg->stream = 1;
  for (int i = 0; i < 2; ++i) {
    // The conversions name two scalar registers besides their result: s10 keeps the old mode and
    // s11 carries the new one. Both conversions ask for the same rounding, so they can share one
    // save and one restore.
    SCInst* cvt = f.Add(f.Inst(SCOpcode::v_cvt_f16_f32, {f.V(4 + i), f.S(10), f.S(11)}, {f.V(1 + i)}));
    cvt->AsVectorAlu()->roundMode = 4;
  }
  ASSERT_EQ(f.Assemble(), 0);
  ExpectDecodes(f.words);
  // Seven words: the message, three to save and set the mode, two conversions and one restore. A
  // bracket around each conversion would double the four mode words.
  const std::vector<uint32_t> expected = {
      0xBF800000u | 16u << 16 | 0x122u,  // s_sendmsg
      0xB9000801u | 10u << 16,           // save the mode
      0xB0000000u | 11u << 16 | 3u,      // toward zero
      0xB9800801u | 11u << 16,           // set it
      0x7E000000u | 4u << 17 | 10u << 9 | 257u,
      0x7E000000u | 5u << 17 | 10u << 9 | 258u,
      0xB9800801u | 10u << 16,  // restore once, after the second
  };
  EXPECT_EQ(f.words, expected);
}

// The short compare takes a VGPR in its second source and writes VCC implicitly. An SGPR in second
// place can be cured by swapping the operands, but a destination other than VCC forces the long
// form.
TEST(SVAluEncoding, CompareSwapsOrGoesLong) {
  EncoderFixture f;
  // v_cmp_lt_f32 (1) swaps to v_cmp_gt_f32 (4) when the VGPR is first.
  auto* a = f.AddAs<SCInstVectorOpc>(
      f.Inst(SCOpcode::v_cmp_f32, {f.Reg(SCOperandKind::Vcc, 0, 8)}, {f.V(5), f.S(6)}));
  a->condition = static_cast<int32_t>(SCCondition::Lt);
  auto* b = f.AddAs<SCInstVectorOpc>(f.Inst(SCOpcode::v_cmp_f32, {f.S(20, 8)}, {f.V(5), f.S(6)}));
  b->condition = static_cast<int32_t>(SCCondition::Lt);
  ASSERT_EQ(f.Assemble(), 0);
  const std::vector<DecodedInst> d = DecodeAll(f.words);
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(d[0].format, DecodedFormat::Vopc);
  // The expected opcode comes from the target's own table, so this line checks that the swapped
  // entry is used. v5 < s6 turns into s6 > v5, with the operands exchanged in the two checks
  // below.
  EXPECT_EQ(d[0]["OP"], static_cast<uint32_t>(f.target->VopcEntry(f.target->VopcOpcode(a))->swappedOpcode));
  EXPECT_EQ(d[0]["SRC0"], 6u);
  EXPECT_EQ(d[0]["VSRC1"], 5u);
  ASSERT_EQ(d[1].format, DecodedFormat::Vop3);
  EXPECT_EQ(d[1]["VDST"], 20u);
  // The long form accepts an SGPR as its second source, so nothing is swapped: SRC0 is 256 + 5 and
  // SRC1 is 6.
  EXPECT_EQ(d[1]["SRC0"], 261u);
  EXPECT_EQ(d[1]["SRC1"], 6u);
}

// Registers outside the files, unallocated registers and values wider than
// their fields fail the encoding instead of landing on other registers.
TEST(SVEncodingRefusals, OutOfRangeAndVirtualOperandsFail) {
  struct Case {
    const char* name;
    std::function<void(EncoderFixture&)> build;
  };
  // The last usable registers are s103 and v255. A pair is judged by its last register, so a start
  // that is in range can still fail.
  const Case cases[] = {
      {"SGPR 104 as a source (would read VCC)",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::s_mov_b32, {f.S(1)}, {f.S(104)})); }},
      {"SGPR 103 at dword offset 1",
       [](EncoderFixture& f) {
         // The register number itself is in range. The byte offset of 4 adds one dword, so the
         // register really read is 103 + 1 = 104.
         SCInst* i = f.Add(f.Inst(SCOpcode::s_mov_b32, {f.S(1)}, {f.S(103, 8)}));
         i->SetSrcOffset(0, 4);
       }},
      {"SGPR 110 as a destination", [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::s_mov_b32, {f.S(110)}, {f.S(1)})); }},
      {"VGPR 256", [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::v_mov_b32, {f.V(256)}, {f.V(1)})); }},
      {"the pair s[103:104] (its high half would be VCC)",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::s_mov_b64, {f.S(103, 8)}, {f.S(2, 8)})); }},
      {"the pair v[255:256]",
       [](EncoderFixture& f) { f.Add(f.Inst(SCOpcode::v_mov_b64, {f.V(255, 8)}, {f.V(2, 8)})); }},
      {"a message stream of 4",
       [](EncoderFixture& f) {
         auto* m = f.AddAs<SCInstScalarOppMisc>(f.Inst(SCOpcode::s_sendmsg, {}, {}));
         m->messageKind = 2;
         m->stream = 4;
       }},
      {"a virtual VGPR source",
       [](EncoderFixture& f) {
         // The number 3 would be a fine physical register; it is the operand's kind that must be
         // refused, because it has no hardware number yet.
         f.Add(f.Inst(SCOpcode::v_mov_b32, {f.V(1)}, {f.Reg(SCOperandKind::VirtualVector, 3)}));
       }},
      {"a virtual SGPR destination",
       [](EncoderFixture& f) {
         f.Add(f.Inst(SCOpcode::s_mov_b32, {f.Reg(SCOperandKind::VirtualScalar, 3)}, {f.S(1)}));
       }},
      {"parameter export 32",
       [](EncoderFixture& f) {
         // Parameter targets start at 32 in a six-bit target field. Parameter 31 gives 63, the
         // last value that fits, and parameter 32 would give 64.
         auto* e = f.AddAs<SCInstExport>(f.Inst(SCOpcode::exp, {f.Reg(SCOperandKind::ExportParam, 32, 16)}, {f.V(0)}));
         e->channels[0] = 1;
       }},
      {"position export 4",
       [](EncoderFixture& f) {
         // Position targets are 12 to 15, so index 3 is the last one and index 4 would name a
         // target outside the group.
         auto* e =
             f.AddAs<SCInstExport>(f.Inst(SCOpcode::exp, {f.Reg(SCOperandKind::ExportPosition, 4, 16)}, {f.V(0)}));
         e->channels[0] = 1;
       }},
      {"scalar load offset of 1024 bytes",
       [](EncoderFixture& f) {
         // The immediate offset is stored in dwords in eight bits: 1024 / 4 = 256 is one more than
         // the field holds.
         f.Add(f.Inst(SCOpcode::s_load_dword, {f.S(8)}, {f.S(4, 8), nullptr}, {1024}));
       }},
      {"buffer offset 4096",
       [](EncoderFixture& f) {
         auto* b = f.AddAs<SCInstMemBuf>(
             f.Inst(SCOpcode::buffer_load_dword, {f.V(1)}, {f.V(0), f.S(8, 16), f.S(2)}));
         // The offset field has 12 bits, so 4095 is the largest that fits; the mixed program at
         // the end encodes that very value.
         b->offset = 4096;
       }},
      {"data-share offset 65536",
       [](EncoderFixture& f) {
         auto* d = f.AddAs<SCInstDataShare>(f.Inst(SCOpcode::ds_read_b32, {f.V(1)}, {f.V(0)}));
         d->offset0 = 65536;
       }},
      {"two-address data-share offset 256",
       [](EncoderFixture& f) {
         // The two-address form splits the 16 offset bits into two fields of eight, so each offset
         // ends at 255 although a single offset may reach 65535.
         auto* d = f.AddAs<SCInstDataShare>(f.Inst(SCOpcode::ds_read2_b32, {f.V(1, 8)}, {f.V(0)}));
         d->offset1 = 256;
       }},
      {"interpolation attribute 64",
       [](EncoderFixture& f) {
         // An interpolation operand's number is attribute times 4 plus channel. 64 * 4 therefore
         // means attribute 64, channel 0, and the six-bit field ends at 63.
         f.Add(f.Inst(SCOpcode::v_interp_mov_f32, {f.V(1)}, {f.Reg(SCOperandKind::LdsParam, 64 * 4), nullptr}, {2}));
       }},
      {"resource group not a multiple of 4",
       [](EncoderFixture& f) {
         // The resource field counts groups of four SGPRs, so s8 is stored as 2. s6 has no such
         // number, and rounding it down would read the descriptor from s4.
         f.Add(f.Inst(SCOpcode::buffer_load_dword, {f.V(1)}, {f.V(0), f.S(6, 16), f.S(2)}));
       }},
  };
  // A refusal is reported through the result and does not cut the stream short, so both are
  // checked for each case.
  for (const Case& k : cases) {
    EncoderFixture f;
    k.build(f);
    EXPECT_EQ(f.Assemble(), 1) << k.name;
    // The words keep their places: the stream still decodes.
    ExpectDecodes(f.words);
  }
}

TEST(SVMemoryEncoding, ScalarLoadsAndTypedBuffers) {
  EncoderFixture f;
  // The destination's size chooses the load width: 32 bytes are eight dwords, s8 to s15. The base
  // pair s4 is stored as 4 / 2 = 2 and the 16-byte offset as 16 / 4 = 4.
  f.Add(f.Inst(SCOpcode::s_load_dword, {f.S(8, 32)}, {f.S(4, 8), nullptr}, {16}));
  f.Add(f.Inst(SCOpcode::tbuffer_load_format_xyz, {f.V(4, 12)}, {f.V(0), f.S(8, 16), f.S(2)}));
  ASSERT_EQ(f.Assemble(), 0);
  std::vector<DecodedInst> d = DecodeAll(f.words);
  // The buffer load reads the descriptor the scalar load brings: the
  // assembler waits for it (lgkm 0, the other counters left open).
  ASSERT_EQ(d.size(), 3u);
  ASSERT_EQ(d[1].format, DecodedFormat::Sopp);
  EXPECT_EQ(d[1]["OP"], kSoppWaitcnt);
  // 0x7F sets the vector-memory counter (low four bits) and the export counter (next three) to
  // their maximum, which means no wait, and leaves the scalar-memory counter at 0.
  EXPECT_EQ(d[1]["SIMM16"], 0x007Fu);
  // Taking the wait out moves the buffer load from index 2 to index 1, so the indices below count
  // just the two instructions the test added.
  d = WithoutWaits(d);
  ASSERT_EQ(d[0].format, DecodedFormat::Smrd);
  EXPECT_EQ(d[0]["OP"], 3u);
  EXPECT_EQ(d[0]["SDST"], 8u);
  EXPECT_EQ(d[0]["SBASE"], 2u);
  EXPECT_EQ(d[0]["IMM"], 1u);
  EXPECT_EQ(d[0]["OFFSET"], 4u);
  ASSERT_EQ(d[1].format, DecodedFormat::Mtbuf);
  EXPECT_EQ(d[1]["DFMT"], 13u);
  EXPECT_EQ(d[1]["NFMT"], 7u);
  EXPECT_EQ(d[1]["VDATA"], 4u);
  EXPECT_EQ(d[1]["VADDR"], 0u);
  EXPECT_EQ(d[1]["SRSRC"], 2u);
  EXPECT_EQ(d[1]["SOFFSET"], 2u);
  // The counts are one more than the highest register touched, with whole operands counted: v4 to
  // v6 gives 7 and s8 to s15 gives 16.
  EXPECT_EQ(f.info->vectorRegisterCount, 7u);
  EXPECT_EQ(f.info->scalarRegisterCount, 16u);

  EncoderFixture g;
  // Twelve bytes are three dwords, and scalar loads come in 1, 2, 4, 8 or 16 dwords. The encoder
  // must fail here rather than load a different amount.
  g.Add(g.Inst(SCOpcode::s_buffer_load_dword, {g.S(8, 12)}, {g.S(4, 8), nullptr}, {0}));
  EXPECT_EQ(g.Assemble(), 1);
}

// Covers float, 64-bit and plain integer atomics, since the destination has to reach VDST whatever
// the operation or width.
TEST(SVMemoryEncoding, ReturningDataShareAtomicsWriteTheirDestination) {
  struct Case {
    SCOpcode op;
    uint16_t size;
  };
  const Case cases[] = {{SCOpcode::ds_max_rtn_f32, 4}, {SCOpcode::ds_min_rtn_f32, 4}, {SCOpcode::ds_add_rtn_u64, 8},
                        {SCOpcode::ds_add_rtn_u32, 4}};
  for (const Case& k : cases) {
    EncoderFixture f;
    // For the 64-bit row both the result and the data are pairs, v12 to v13 and v6 to v7; the
    // fields hold just the first register of each.
    f.Add(f.Inst(k.op, {f.V(12, k.size)}, {f.V(3), f.V(6, k.size)}));
    ASSERT_EQ(f.Assemble(), 0) << SCRow(k.op).mnemonic;
    const DecodedInst d = DecodeAt(f.words, 0);
    ASSERT_EQ(d.format, DecodedFormat::Ds);
    EXPECT_EQ(d["VDST"], 12u) << SCRow(k.op).mnemonic;
    EXPECT_EQ(d["ADDR"], 3u);
    EXPECT_EQ(d["DATA0"], 6u);
  }
  // Without a returned value VDST stays 0.
  EncoderFixture f;
  // The non-returning form has a memory operand where the others have a register. Its number must
  // not end up in VDST.
  f.Add(f.Inst(SCOpcode::ds_add_u32, {f.Reg(SCOperandKind::MemLds, 0)}, {f.V(3), f.V(6)}));
  ASSERT_EQ(f.Assemble(), 0);
  EXPECT_EQ(DecodeAt(f.words, 0)["VDST"], 0u);
}

TEST(SVMemoryEncoding, ReadArrayLoopsOverTheIndices) {
  EncoderFixture f;
  // Beside the result v7, the destinations supply the loop's working registers: s10 for the index
  // read from one lane, and the pairs s12 and s14 for masks. v2 holds the index of each lane and
  // v30 is the first register of the array.
  f.Add(f.Inst(SCOpcode::read_array, {f.V(7), f.S(10), f.S(12, 8), f.S(14, 8)}, {f.V(2), f.V(30)}));
  ASSERT_EQ(f.Assemble(), 0);
  ASSERT_EQ(f.words.size(), 9u);
  const std::vector<DecodedInst> d = DecodeAll(f.words);
  // Eight instructions make nine words because the compare at index 4 is a long form of two words.
  // Instruction and word positions therefore differ from there on.
  ASSERT_EQ(d.size(), 8u);
  // The leading skip lands past the loop; the loop's branch on the first move.
  ASSERT_EQ(d[0].format, DecodedFormat::Sopp);
  EXPECT_EQ(d[0]["OP"], 8u);
  // A branch counts from the word after it. The skip is word 0, so its offset is 8 to reach word
  // 9, the end of the code.
  EXPECT_EQ(1 + static_cast<int16_t>(d[0]["SIMM16"]), 9);
  ASSERT_EQ(d[7].format, DecodedFormat::Sopp);
  EXPECT_EQ(d[7]["OP"], 9u);
  // The closing branch is instruction 7 but word 8, so it counts from word 9 and needs -8 to
  // return to word 1. The skip at word 0 stays outside the loop.
  EXPECT_EQ(9 + static_cast<int16_t>(d[7]["SIMM16"]), 1);
  EXPECT_EQ(d[1].format, DecodedFormat::Vop1);
  EXPECT_EQ(d[1]["VDST"], 10u);
  EXPECT_EQ(d[1]["SRC0"], 258u);
  EXPECT_EQ(d[4].format, DecodedFormat::Vop3);
  EXPECT_EQ(d[4]["OP"], 146u);
  EXPECT_EQ(d[4]["VDST"], 14u);
  EXPECT_EQ(d[5]["OP"], 67u);
  EXPECT_EQ(d[5]["VDST"], 7u);
  EXPECT_EQ(d[5]["SRC0"], 256u + 30);
}

// Builds a colour export of v4 to v7, with bit i of the mask enabling channel i. The registers in
// temps follow the export target as extra destinations and serve as scratch for packing.
SCInstExport* ColourExport(EncoderFixture& f, uint32_t mask, std::vector<int32_t> temps) {
  std::vector<SCOperand*> dsts = {f.Reg(SCOperandKind::ExportColour, 0, 16)};
  for (int32_t t : temps) dsts.push_back(f.V(t));
  auto* e = f.AddAs<SCInstExport>(f.Inst(SCOpcode::exp, dsts, {f.V(4), f.V(5), f.V(6), f.V(7)}));
  for (uint32_t i = 0; i < 4; ++i) e->channels[i] = (mask >> i) & 1;
  return e;
}

TEST(SVExportEncoding, PackedColourExports) {
  {
    EncoderFixture f(kSCStagePixel);
    ColourExport(f, 0xF, {8, 9, 10});
    ASSERT_EQ(f.Assemble(), 0);
    const std::vector<DecodedInst> d = DecodeAll(f.words);
    ASSERT_EQ(d.size(), 3u);
    // Each pack joins two 16-bit halves: v4 and v5 go to v8 here, and v6 and v7 to v9 in the next
    // word. The export is then compressed and reads two registers instead of four.
    EXPECT_EQ(f.words[0], 47u << 25 | 8u << 17 | 5u << 9 | 260u);
    EXPECT_EQ(f.words[1], 47u << 25 | 9u << 17 | 7u << 9 | 262u);
    ASSERT_EQ(d[2].format, DecodedFormat::Exp);
    EXPECT_EQ(d[2]["COMPR"], 1u);
    EXPECT_EQ(d[2]["EN"], 15u);
    EXPECT_EQ(d[2]["VSRC0"], 8u);
    EXPECT_EQ(d[2]["VSRC1"], 9u);
    // The pixel stage keeps all ten variants with the code position.
    auto* ps = static_cast<SCShaderInfoPS*>(f.info);
    // Slot 0 of the table is the word position of the export sequence, here 0 because the first
    // pack opens the program. The variants follow with four words each.
    EXPECT_EQ(ps->variantTables[0][0], 0u);
    // The last colour export's variants carry the done bit, the code not.
    EXPECT_EQ(ps->variantTables[0][1 + 4 * 4 + 2], f.words[2] | kSVDoneBit);
    EXPECT_EQ(f.words[2] & kSVDoneBit, 0u);
  }
  {
    // Only z and w: the pack result must reach the export through VSRC1.
    EncoderFixture f(kSCStagePixel);
    // A compressed export takes x and y from VSRC0 and z and w from VSRC1. With z and w alone the
    // remaining pack uses the first scratch register, v8, and the export must name it in the
    // second field.
    ColourExport(f, 0xC, {8, 9, 10});
    ASSERT_EQ(f.Assemble(), 0);
    const DecodedInst e = DecodeAt(f.words, 2);
    ASSERT_EQ(e.format, DecodedFormat::Exp);
    EXPECT_EQ(e["EN"], 0xCu);
    EXPECT_EQ(e["VSRC1"], 8u);
    EXPECT_EQ(DecodeAt(f.words, 1)["VDST"], 8u);
  }
  {
    // The first scratch register is the second pack's input: the first pack
    // writes elsewhere, whatever channels x and y are.
    EncoderFixture f(kSCStagePixel);
    // The scratch list starts with v6, which is also the z input. If the first pack wrote v6, the
    // second would pack that result instead of the original z.
    auto* e = f.AddAs<SCInstExport>(f.Inst(SCOpcode::exp, {f.Reg(SCOperandKind::ExportColour, 0, 16), f.V(6), f.V(9),
                                                          f.V(10)},
                                           {f.V(4), f.V(5), f.V(6), f.V(7)}));
    for (int i = 0; i < 4; ++i) e->channels[i] = 1;
    ASSERT_EQ(f.Assemble(), 0);
    const DecodedInst first = DecodeAt(f.words, 0);
    const DecodedInst second = DecodeAt(f.words, 1);
    EXPECT_NE(first["VDST"], 6u);
    EXPECT_NE(first["VDST"], 7u);
    // The results must also be kept in different registers, because the export reads both after
    // the two packs have run.
    EXPECT_NE(second["VDST"], first["VDST"]);
    const DecodedInst x = DecodeAt(f.words, 2);
    EXPECT_EQ(x["VSRC0"], first["VDST"]);
    EXPECT_EQ(x["VSRC1"], second["VDST"]);
  }
}

TEST(SVExportEncoding, DoneBitsGoToTheLastExports) {
  {
    EncoderFixture f(kSCStageVertex);
    for (int i = 0; i < 2; ++i) {
      auto* e = f.AddAs<SCInstExport>(
          f.Inst(SCOpcode::exp, {f.Reg(SCOperandKind::ExportPosition, i, 16)}, {f.V(0), f.V(1), f.V(2), f.V(3)}));
      for (int c = 0; c < 4; ++c) e->channels[c] = 1;
    }
    ASSERT_EQ(f.Assemble(), 0);
    // An export takes two words, so the second one starts at word 2. Its target is 12 + 1 = 13,
    // and it alone carries the done bit.
    EXPECT_EQ(DecodeAt(f.words, 0)["DONE"], 0u);
    EXPECT_EQ(DecodeAt(f.words, 2)["DONE"], 1u);
    EXPECT_EQ(DecodeAt(f.words, 2)["TGT"], 13u);
  }
  {
    EncoderFixture f(kSCStagePixel);
    static_cast<SCShaderInfoPS*>(f.info)->exportFlags[0] = 1;  // depth as 32-bit red
    ColourExport(f, 0xF, {8, 9, 10});
    // The depth export comes after the colour export, so it is the last one of the pixel program
    // and takes over the done bit.
    auto* z = f.AddAs<SCInstExport>(f.Inst(SCOpcode::exp, {f.Reg(SCOperandKind::ExportDepth, 0, 16)}, {f.V(1)}));
    z->channels[0] = 1;
    f.Add(f.Inst(SCOpcode::s_endpgm, {}, {}));
    ASSERT_EQ(f.Assemble(), 0);
    const std::vector<DecodedInst> d = DecodeAll(f.words);
    // Counting over the whole stream rather than looking at one word also catches a done bit left
    // behind on the colour export.
    uint32_t done = 0;
    for (const DecodedInst& i : d)
      if (i.format == DecodedFormat::Exp && i["DONE"]) {
        ++done;
        EXPECT_EQ(i["TGT"], 8u);
        EXPECT_EQ(i["VM"], 1u);
      }
    EXPECT_EQ(done, 1u);
    // The colour export's variants keep their done bit clear.
    auto* ps = static_cast<SCShaderInfoPS*>(f.info);
    // The index is variant 9: one leading slot, nine variants of four words, then the third word,
    // which is the first word of the export after its two packing words.
    EXPECT_EQ(ps->variantTables[0][1 + 4 * 9 + 2] & kSVDoneBit, 0u);
  }
}

TEST(SVExportEncoding, NullExportOnlyBeforeTheEnd) {
  // Both runs share the colour export, the wait and the program end; the move in between is the
  // only difference.
  for (bool last : {true, false}) {
    EncoderFixture f(kSCStagePixel);
    ColourExport(f, 0x1, {8});
    // A wait between the export and the end does not stop the export from counting as the last
    // one, as the run without the move shows.
    f.Add(f.Inst(SCOpcode::s_waitcnt, {}, {nullptr}, {0}));
    // With a real instruction in between, the export no longer stands at the end, so its variant 0
    // turns into plain no-ops and its VM bit stays clear.
    if (!last) f.Add(f.Inst(SCOpcode::v_mov_b32, {f.V(1)}, {f.V(2)}));
    f.Add(f.Inst(SCOpcode::s_endpgm, {}, {}));
    ASSERT_EQ(f.Assemble(), 0);
    const uint32_t* variant0 = &static_cast<SCShaderInfoPS*>(f.info)->variantTables[0][1];
    EXPECT_EQ(variant0[0], kSVNopWord);
    // The expected export word has no channels enabled and target 9, the null target. It exists to
    // carry the VM and done bits when no colour is written.
    EXPECT_EQ(variant0[2], last ? 0xF8001090u | kSVDoneBit : kSVNopWord) << last;
    // The emitted export carries VM only when it is the last.
    EXPECT_EQ(DecodeAt(f.words, 2)["VM"], last ? 1u : 0u);
  }
}

TEST(SVAluEncoding, Interpolation) {
  EncoderFixture f;
  // One instruction here becomes two hardware steps, the first reading v0 and the second v1. The
  // operand number 4 * 5 + 2 = 22 splits into attribute 5 and channel 2.
  f.Add(f.Inst(SCOpcode::v_interp_mac2_f32, {f.V(9)}, {f.Reg(SCOperandKind::LdsParam, 4 * 5 + 2), f.V(0), f.V(1)}));
  // 4 * 63 + 3 = 255 is the highest attribute and channel that can be encoded, one step below the
  // refused attribute 64. The immediate 2 goes into VSRC as it is.
  f.Add(f.Inst(SCOpcode::v_interp_mov_f32, {f.V(10)}, {f.Reg(SCOperandKind::LdsParam, 4 * 63 + 3), nullptr}, {2}));
  ASSERT_EQ(f.Assemble(), 0);
  const std::vector<DecodedInst> d = DecodeAll(f.words);
  ASSERT_EQ(d.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(d[i].format, DecodedFormat::Vintrp);
  EXPECT_EQ(d[0]["OP"], 0u);
  EXPECT_EQ(d[0]["VSRC"], 0u);
  EXPECT_EQ(d[1]["OP"], 1u);
  EXPECT_EQ(d[1]["VSRC"], 1u);
  EXPECT_EQ(d[1]["ATTR"], 5u);
  EXPECT_EQ(d[1]["ATTRCHAN"], 2u);
  EXPECT_EQ(d[1]["VDST"], 9u);
  EXPECT_EQ(d[2]["OP"], 2u);
  EXPECT_EQ(d[2]["ATTR"], 63u);
  EXPECT_EQ(d[2]["ATTRCHAN"], 3u);
  EXPECT_EQ(d[2]["VSRC"], 2u);
}

// Branch offsets: a short branch counts from the word after it; a long jump
// adds (or subtracts) the byte distance to its program counter.
struct BranchProgram {
  // The program owns its fixture, and the two pointers below refer to objects made through it.
  // They may be used only while this object lives.
  EncoderFixture f;
  SCBlock* target = nullptr;
  SCInst* branch = nullptr;

  // The branch's block, `gap` filler words, then the target block; or the
  // target first for a backward branch.
  BranchProgram(int32_t gap, bool backward, bool longJump) {
    SCBlock* first = f.cur;
    auto filler = [&](int32_t n) {
      for (int32_t i = 0; i < n; ++i) f.Add(f.Inst(SCOpcode::s_nop, {}, {nullptr}, {0}));
    };
    // For a backward branch the first block is both the target and the home of the filler, so the
    // branch has to move to a block of its own.
    if (backward) {
      target = first;
      filler(gap);
      f.NextBlock();
    }
    std::vector<SCOperand*> dst;
    // A register pair as destination is what asks for a long jump; the jump computes its address
    // there. Without one the branch takes the short form.
    if (longJump) dst.push_back(f.S(20, 8));
    branch = f.Add(f.Inst(SCOpcode::s_branch, dst, {}));
    // A new block starts right after the branch so that the branch ends its own block.
    f.NextBlock();
    if (!backward) {
      filler(gap);
      f.NextBlock();
      target = f.cur;
    }
    f.Add(f.Inst(SCOpcode::s_endpgm, {}, {}));
    // The label is set last because a forward target does not exist until the filler has been
    // added.
    branch->SetSrcLabel(0, target, f.C());
  }
};

TEST(SVBranchFixup, ShortBranchRange) {
  struct Case {
    int32_t gap;
    bool backward;
    int32_t result;
    int32_t offset;
  };
  // The offset is a signed 16-bit count of words, so both ends of the range and the first value
  // past each end are tried. In the refused rows the field is left at 0.
  const Case cases[] = {
      {0, false, 0, 0},
      {32767, false, 0, 32767},
      {32768, false, 1, 0},
      {32767, true, 0, -32768},  // 32767 fillers and the branch itself
      {32768, true, 1, 0},
  };
  for (const Case& k : cases) {
    BranchProgram p(k.gap, k.backward, false);
    EXPECT_EQ(p.f.Assemble(), k.result) << k.gap << " " << k.backward;
    // Each filler is one word, so a backward branch sits at word `gap` and a forward one at word
    // 0.
    const uint32_t at = k.backward ? static_cast<uint32_t>(k.gap) : 0;
    const DecodedInst d = DecodeAt(p.f.words, at);
    ASSERT_EQ(d.format, DecodedFormat::Sopp);
    EXPECT_EQ(static_cast<int16_t>(d["SIMM16"]), k.offset);
    // Adding the offset to the word after the branch must give the start of an instruction. For
    // 32767 fillers backward that is 32767 + 1 - 32768 = 0.
    if (k.result == 0) {
      const std::vector<DecodedInst> all = DecodeAll(p.f.words);
      EXPECT_TRUE(IsInstructionStart(all, static_cast<uint32_t>(static_cast<int32_t>(at) + 1 + k.offset),
                                     static_cast<uint32_t>(p.f.words.size())));
    }
  }
}

TEST(SVBranchFixup, LongJumps) {
  {
    BranchProgram p(10, false, true);
    ASSERT_EQ(p.f.Assemble(), 0);
    const std::vector<DecodedInst> d = DecodeAll(p.f.words);
    ASSERT_GE(d.size(), 4u);
    EXPECT_EQ(d[0].format, DecodedFormat::Sop1);  // s_getpc_b64
    EXPECT_EQ(d[0]["OP"], 31u);
    ASSERT_EQ(d[1].format, DecodedFormat::Sop2);
    EXPECT_EQ(d[1]["OP"], 0u);
    // s_getpc_b64 returns the address after itself, byte 4. The jump takes words 0 to 4 and the
    // filler words 5 to 14, so the target is word 15, byte 60, and 60 - 4 = 56.
    EXPECT_EQ(d[1].literal, 56u);
    EXPECT_EQ(d[2]["OP"], 4u);  // s_addc_u32
    EXPECT_EQ(d[3]["OP"], 32u);  // s_setpc_b64
    EXPECT_EQ(d[3]["SSRC0"], 20u);
  }
  {
    // Five filler words and the jump's five: 10 words back.
    BranchProgram p(5, true, true);
    ASSERT_EQ(p.f.Assemble(), 0);
    const std::vector<DecodedInst> d = DecodeAll(p.f.words);
    ASSERT_GE(d.size(), 9u);
    EXPECT_EQ(d[6]["OP"], 1u);  // the unsigned subtract
    // The jump starts at word 5, so the program counter it reads is word 6, byte 24. The target is
    // byte 0, which leaves 24 to subtract; the borrow goes into the high half next.
    EXPECT_EQ(d[6].literal, 24u);
    EXPECT_EQ(d[7]["OP"], 5u);  // s_subb_u32
    EXPECT_EQ(d[8]["OP"], 32u);
  }
}

TEST(SVAssemble, FetchShaderCallComesFirst) {
  {
    EncoderFixture f(kSCStageVertex);
    // This flag makes the vertex stage call a fetch shader. The declarations are added in the
    // wrong order on purpose, with the address last, so that the checks below can see them being
    // moved.
    static_cast<SCShaderInfoVS*>(f.info)->flag = 1;
    auto* other = f.AddAs<SCInstInternalOp0>(f.Inst(SCOpcode::init_opnd, {f.V(0)}, {}));
    other->inputKind = 0;
    auto* second = f.AddAs<SCInstInternalOp0>(f.Inst(SCOpcode::init_opnd, {f.S(4)}, {}));
    second->inputKind = 16;
    auto* address = f.AddAs<SCInstInternalOp0>(f.Inst(SCOpcode::init_opnd, {f.S(2, 8)}, {}));
    address->inputKind = 11;
    f.Add(f.Inst(SCOpcode::s_endpgm, {}, {}));
    ASSERT_EQ(f.Assemble(), 0);
    // The call uses s[2:3] as both source and destination: it jumps to the address in the pair and
    // leaves the return address there. The declarations themselves produce no words.
    EXPECT_EQ(f.words, (std::vector<uint32_t>{0xBE802100u | 2u << 16 | 2u, 0xBF810000u}));
    EXPECT_EQ(f.cur->FirstInst(), address);
    EXPECT_EQ(SCBlock::Next(address), second);
    // Two of the three declarations are recorded, the scalar ones; the VGPR input is not among the
    // user registers.
    EXPECT_EQ(f.info->InputRegRecordCount(), 2u);
  }
  {
    // Without the second declaration there is nothing to call.
    EncoderFixture f(kSCStageVertex);
    static_cast<SCShaderInfoVS*>(f.info)->flag = 1;
    auto* address = f.AddAs<SCInstInternalOp0>(f.Inst(SCOpcode::init_opnd, {f.S(2, 8)}, {}));
    address->inputKind = 11;
    f.Add(f.Inst(SCOpcode::s_endpgm, {}, {}));
    EXPECT_EQ(f.Assemble(), 1);
    // The failed call adds no word of its own, so the program end is all that remains.
    EXPECT_EQ(f.words, (std::vector<uint32_t>{0xBF810000u}));
  }
  {
    // Input registers past SGPR 15 are refused.
    EncoderFixture f;
    // The pair begins at s15, which is allowed, but its second half is s16. The whole extent is
    // checked, not just the first register.
    auto* decl = f.AddAs<SCInstInternalOp0>(f.Inst(SCOpcode::init_opnd, {f.S(15, 8)}, {}));
    decl->inputKind = 3;
    EXPECT_EQ(f.Assemble(), 1);
  }
  {
    // A system value after sixteen user registers is only counted.
    EncoderFixture f;
    auto* decl = f.AddAs<SCInstInternalOp0>(f.Inst(SCOpcode::sys_input, {f.S(16)}, {}));
    decl->inputKind = kSystemInputKind;
    f.Add(f.Inst(SCOpcode::s_endpgm, {}, {}));
    EXPECT_EQ(f.Assemble(), 0);
    EXPECT_EQ(f.info->InputRegRecordCount(), 0u);
    // Even without a record the register has to be covered by the count, and s16 needs at least
    // 17.
    EXPECT_GE(f.info->scalarRegisterCount, 17u);
  }
}

TEST(SVAssemble, SkipCheckBracketsIndexedResources) {
  EncoderFixture f;
  auto* load = f.AddAs<SCInstImage>(f.Inst(SCOpcode::image_load, {f.V(4, 16)}, {f.V(0, 8), f.S(16, 32)}));
  load->channels[0] = 1;
  // This flag asks for the skip check around an instruction. Both resources below carry it, so
  // each access gets its own test before and its own clearing word after.
  load->flags |= kSCInstBracket;
  auto* buf = f.AddAs<SCInstMemBuf>(f.Inst(SCOpcode::buffer_load_dword, {f.V(1)}, {f.V(0), f.S(8, 16), f.S(2)}));
  buf->flags |= kSCInstBracket;
  ASSERT_EQ(f.Assemble(), 0);
  ExpectDecodes(f.words);
  // s19 is the fourth dword of the descriptor at s16, and 0x9F is the inline constant 31, so bit
  // 31 is tested. The register is inverted for the test and inverted again right after, which
  // leaves the descriptor as it was for the load.
  const std::vector<uint32_t> expectedHead = {0xBE800700u | 19u << 16 | 19u, 0xBF109F00u | 19u,
                                              0xBE800700u | 19u << 16 | 19u};
  ASSERT_EQ(f.words.size(), 3u + 2 + 1 + 1 + 2 + 1);
  EXPECT_EQ(std::vector<uint32_t>(f.words.begin(), f.words.begin() + 3), expectedHead);
  EXPECT_EQ(DecodeAt(f.words, 3).format, DecodedFormat::Mimg);
  EXPECT_EQ(f.words[5], kSVClearSkipWord);
  // The buffer's test reads s11, the fourth dword of the descriptor at s8. There is no inversion
  // here, so a set bit skips the buffer load whereas a clear bit skips the image load.
  EXPECT_EQ(f.words[6], 0xBF109F00u | 11u);
  EXPECT_EQ(DecodeAt(f.words, 7).format, DecodedFormat::Mubuf);
  EXPECT_EQ(f.words[9], kSVClearSkipWord);
}

TEST(SVAssemble, FloatModeSwitchesAroundARun) {
  EncoderFixture f;
  for (int i = 0; i < 2; ++i) {
    // s30 is a scratch register for the mode value. Neither addition uses it as a result; it is
    // overwritten once before the run and once after it.
    SCInst* add = f.Add(f.Inst(SCOpcode::v_add_f32, {f.V(1 + i), f.S(30)}, {f.V(2), f.V(3)}));
    add->AsVectorAlu()->roundRequest = 4;
  }
  ASSERT_EQ(f.Assemble(), 0);
  // Two words set the mode, two add and two set it back. Switching for each addition separately
  // would take ten words.
  ASSERT_EQ(f.words.size(), 6u);
  EXPECT_EQ(f.words[0], 0xB0000000u | 30u << 16 | 3u);  // FP32 rounding toward zero
  EXPECT_EQ(f.words[1], 0xB9803801u | 30u << 16);
  EXPECT_EQ(DecodeAt(f.words, 2).format, DecodedFormat::Vop2);
  EXPECT_EQ(DecodeAt(f.words, 3).format, DecodedFormat::Vop2);
  EXPECT_EQ(f.words[4], 0xB0000000u | 30u << 16);  // back to the default
  EXPECT_EQ(f.words[5], 0xB9803801u | 30u << 16);
}

TEST(SVAssemble, KillAndBreakBranchesLandOnTheirBlocks) {
  EncoderFixture f;
  SCBlock* first = f.cur;
  // A kill that is not its block's end jumps to the exit when no lane lives.
  f.Add(f.Inst(SCOpcode::killnz, {f.S(2, 8)}, {f.S(4, 8), f.S(2, 8)}));
  f.Add(f.Inst(SCOpcode::v_mov_b32, {f.V(1)}, {f.V(2)}));
  // A short break: clear the leaving lanes, branch when none remain.
  SCInst* brk = f.Add(f.Inst(SCOpcode::break_, {}, {nullptr, f.S(6, 8), f.S(8, 8)}, {0}));
  SCBlock* middle = f.NextBlock();
  f.Add(f.Inst(SCOpcode::v_mov_b32, {f.V(3)}, {f.V(4)}));
  SCBlock* exit = f.NextBlock();
  f.Add(f.Inst(SCOpcode::s_endpgm, {}, {}));
  // The break was added before the exit block existed, with a zero immediate holding the label's
  // place in source 0; the real target is filled in here.
  brk->SetSrcLabel(0, exit, f.C());
  // The blocks run in a straight chain, and these calls state their dominators by hand because the
  // fixture's NextBlock adds edges only.
  SCBlockSetImmediateDominator(first, middle);
  SCBlockSetImmediateDominator(middle, exit);
  ASSERT_EQ(f.Assemble(), 0);
  ExpectDecodes(f.words);
  const std::vector<DecodedInst> d = DecodeAll(f.words);
  // The exit block holds a single one-word s_endpgm, so its start is the last word of the code.
  const auto exitStart = static_cast<uint32_t>(f.words.size() - 1);
  ASSERT_EQ(d[0].format, DecodedFormat::Sop2);
  EXPECT_EQ(d[0]["OP"], 21u);  // s_andn2_b64 live, live, kill
  EXPECT_EQ(d[0]["SDST"], 2u);
  EXPECT_EQ(d[0]["SSRC0"], 2u);
  EXPECT_EQ(d[0]["SSRC1"], 4u);
  ASSERT_EQ(d[1].format, DecodedFormat::Sopp);
  EXPECT_EQ(d[1]["OP"], 4u);  // s_cbranch_scc0 to the exit
  EXPECT_EQ(d[1].position + 1 + d[1]["SIMM16"], exitStart);
  EXPECT_EQ(d[2]["OP"], 15u);  // s_and_b64 EXEC
  EXPECT_EQ(d[2]["SDST"], 126u);
  // The break's branch, the last word of the first block, also reaches the exit.
  const DecodedInst& b = d[d.size() - 3];
  ASSERT_EQ(b.format, DecodedFormat::Sopp);
  EXPECT_EQ(b["OP"], 4u);
  EXPECT_EQ(b.position + 1 + static_cast<int16_t>(b["SIMM16"]), exitStart);
  // Counted from the end, the instructions are the program end, the middle block's move, the
  // break's branch and then this mask update. s8 is the break's last source, the lanes taken out
  // of the loop.
  EXPECT_EQ(d[d.size() - 4]["OP"], 21u);
  EXPECT_EQ(d[d.size() - 4]["SSRC1"], 8u);
}

TEST(SVAssemble, RegisterCountsAndHazards) {
  {
    EncoderFixture f(kSCStageGeometry);
    auto* gs = static_cast<SCShaderInfoGS*>(f.info);
    gs->programValue = 4;
    gs->instanceCount = 1;
    f.Add(f.Inst(SCOpcode::v_mov_b32, {f.V(1)}, {f.V(0)}));
    ASSERT_EQ(f.Assemble(), 0);
    // The code touches only v0 and v1, which alone would give 2. The larger count comes from the
    // values set for the geometry stage, so it cannot be derived from the instructions.
    EXPECT_EQ(gs->vectorRegisterCount, 8u);
  }
  {
    // A scalar load right after a lane read of its base waits out the hazard.
    EncoderFixture f;
    // The option has to be set before Assemble, which is where the words, and with them the extra
    // no-op, are made.
    SetOption(f.C(), Option::ReadlaneSmrdBug343479Workaround);
    f.Add(f.Inst(SCOpcode::v_readlane_b32, {f.S(10)}, {f.V(3), f.S(41)}));
    // The base pair s[10:11] includes the s10 written just before, and this overlap is what
    // triggers the wait. An s_nop with operand 3 idles for four cycles.
    f.Add(f.Inst(SCOpcode::s_load_dword, {f.S(20)}, {f.S(10, 8), nullptr}, {0}));
    ASSERT_EQ(f.Assemble(), 0);
    ASSERT_EQ(f.words.size(), 3u);
    EXPECT_EQ(f.words[1], 0xBF800000u | 3u);  // s_nop 3
    EXPECT_EQ(DecodeAt(f.words, 2).format, DecodedFormat::Smrd);
  }
}

// A mixed physical-register program read back by the decoder: each word
// belongs to one instruction and the fields are the operands.
TEST(SVDecoderRoute, MixedProgramFieldsMatchOperands) {
  EncoderFixture f;
  // Loads s8 to s11, which the buffer store below uses as its descriptor. The instructions depend
  // on each other in this way on purpose, so the assembler adds waits that the test removes before
  // indexing.
  f.Add(f.Inst(SCOpcode::s_load_dword, {f.S(8, 16)}, {f.S(2, 8), f.S(12)}));
  auto* sample = f.AddAs<SCInstImage>(
      f.Inst(SCOpcode::image_sample, {f.V(20, 16)}, {f.V(2, 8), f.S(16, 32), f.S(28, 16)}));
  // Enabling x and z gives mask 1 + 4 = 5, a mask with a gap, which tells a true channel mask from
  // a mere channel count.
  sample->channels[0] = sample->channels[2] = 1;
  sample->tfe = 1;
  f.Add(f.Inst(SCOpcode::v_add_f32, {f.V(3)}, {nullptr, f.V(20)}, {FloatBits(1.5f)}));
  f.Add(f.Inst(SCOpcode::v_readlane_b32, {f.S(40)}, {f.V(3), f.S(41)}));
  auto* store = f.AddAs<SCInstMemBuf>(
      f.Inst(SCOpcode::buffer_store_dword, {f.Reg(SCOperandKind::MemUav, 0)}, {f.V(1), f.V(3), f.S(8, 16), f.S(5)}));
  store->offen = 1;
  store->offset = 4095;
  auto* ds = f.AddAs<SCInstDataShare>(f.Inst(SCOpcode::ds_read2_b32, {f.V(30, 8)}, {f.V(1)}));
  ds->offset0 = 3;
  ds->offset1 = 200;
  ASSERT_EQ(f.Assemble(), 0);
  ExpectDecodes(f.words);
  const std::vector<DecodedInst> d = WithoutWaits(DecodeAll(f.words));
  // Six instructions were added; the seventh is the move that clears a register ahead of the
  // sample.
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0]["IMM"], 0u);
  // With IMM at 0 the offset field holds the number of the SGPR, s12, and not a distance in
  // dwords.
  EXPECT_EQ(d[0]["OFFSET"], 12u);
  // TFE: the word past the last channel is cleared first (up to z: VDATA + 3).
  EXPECT_EQ(d[1].format, DecodedFormat::Vop1);
  EXPECT_EQ(d[1]["VDST"], 23u);
  EXPECT_EQ(d[1]["SRC0"], 128u);
  ASSERT_EQ(d[2].format, DecodedFormat::Mimg);
  EXPECT_EQ(d[2]["DMASK"], 5u);
  EXPECT_EQ(d[2]["TFE"], 1u);
  EXPECT_EQ(d[2]["VADDR"], 2u);
  EXPECT_EQ(d[2]["VDATA"], 20u);
  // Descriptors are numbered in groups of four registers: the image at s16 is 4 and the sampler at
  // s28 is 7.
  EXPECT_EQ(d[2]["SRSRC"], 4u);
  EXPECT_EQ(d[2]["SSAMP"], 7u);
  EXPECT_EQ(d[2]["R128"], 0u);
  ASSERT_EQ(d[3].format, DecodedFormat::Vop2);
  EXPECT_TRUE(d[3].hasLiteral);
  EXPECT_EQ(d[3].literal, FloatBits(1.5f));
  EXPECT_EQ(d[3]["SRC0"], 255u);
  EXPECT_EQ(d[3]["VSRC1"], 20u);
  ASSERT_EQ(d[4].format, DecodedFormat::Vop2);
  // The lane read is a vector instruction with a scalar result, so its VDST and VSRC1 hold the
  // plain SGPR numbers 40 and 41.
  EXPECT_EQ(d[4]["VDST"], 40u);
  EXPECT_EQ(d[4]["SRC0"], 259u);
  EXPECT_EQ(d[4]["VSRC1"], 41u);
  ASSERT_EQ(d[5].format, DecodedFormat::Mubuf);
  EXPECT_EQ(d[5]["OFFSET"], 4095u);
  EXPECT_EQ(d[5]["OFFEN"], 1u);
  EXPECT_EQ(d[5]["VADDR"], 1u);
  EXPECT_EQ(d[5]["VDATA"], 3u);
  EXPECT_EQ(d[5]["SRSRC"], 2u);
  EXPECT_EQ(d[5]["SOFFSET"], 5u);
  ASSERT_EQ(d[6].format, DecodedFormat::Ds);
  EXPECT_EQ(d[6]["OFFSET0"], 3u);
  EXPECT_EQ(d[6]["OFFSET1"], 200u);
  EXPECT_EQ(d[6]["VDST"], 30u);
  // The highest VGPR is v31, the second half of the last read's result. The scalar count comes
  // from s41, which is only ever read, so sources count as much as destinations.
  EXPECT_EQ(f.info->vectorRegisterCount, 32u);
  EXPECT_EQ(f.info->scalarRegisterCount, 41u + 1);
}

}  // namespace
}  // namespace orv::sc::testing
