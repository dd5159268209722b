// The token reader: instruction decode, widened matrix forms, trailing data,
// constant lookups, stage selection, two programs, and damaged streams.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/il/il_tokens.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/tests/il_reader_test_support.h"

namespace orv::sc::testing {
namespace {

// Drives ILReader over hand-built and assembled token streams and checks what it hands on. A
// stream has two leading words, the second being the version token, so the first instruction sits
// at offset 2. The reader rewrites some instructions while decoding, which is why the tests
// compare the decoded tokens and the stream position separately. Other tests cover the constant
// tables, chip model selection and two programs read in a row. The last ones feed damaged,
// truncated or overlong input, where a failure ends the armed call with a status and a failure
// value.
constexpr uint32_t kPixel = 0x00010000;  // version token of a pixel shader
constexpr uint32_t kEnd = 40, kMov = 71, kBit22 = 1u << 22;

uint32_t Operand(uint32_t type, uint32_t number) { return il::IlOperandToken(type, number); }

// Decodes the first instruction of `words` and hands the reader to `check`.
template <class Check>
int32_t DecodeFirst(ReaderFixture& f, const std::vector<uint32_t>& words, Check check) {
  // The reader lives only inside the armed call, so checks on its tokens have to run there too. A
  // failed ASSERT_TRUE leaves just the lambda and skips check; a decode failure shows up as a
  // nonzero status, which callers compare with 0.
  return f.compiler->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.compiler);
    uint32_t t = 0;
    ASSERT_TRUE(reader.DecodeInstruction(&t));
    check(reader, t);
  });
}

TEST(IlReader, ScalarOperandsGetAModifierWord) {
  ReaderFixture f;
  // mov oDepth, vFace: both scalar types, neither with a modifier word.
  const std::vector<uint32_t> words = {0, kPixel, kMov, Operand(26, 0), Operand(21, 0), kEnd};
  EXPECT_EQ(DecodeFirst(f, words,
                        [](ILReader& r, uint32_t t) {
                          // Three stream words become five tokens, one modifier word being
                          // inserted after each operand. The stream position is also 5, but for
                          // another reason: two leading words plus the three words read.
                          EXPECT_EQ(t, 5u);
                          EXPECT_EQ(*r.TokenAt(1), Operand(26, 0) | kBit22);
                          EXPECT_EQ(*r.TokenAt(2), 1u);  // x only
                          // The inserted destination modifier moves the source from token 2 to
                          // token 3, so groups must be looked up and not computed from stream
                          // offsets.
                          EXPECT_EQ(r.SourceGroup(0), r.TokenAt(3));
                          EXPECT_EQ(*r.TokenAt(3), Operand(21, 0) | kBit22);
                          EXPECT_EQ(*r.TokenAt(4), 0u);  // xxxx
                          EXPECT_EQ(r.StreamPosition(), 5u);
                        }),
            0);
}

TEST(IlReader, MatrixFormIsWidenedToOneGroupPerRegister) {
  ReaderFixture f;
  const auto words = AssembleIl("il_ps_2_0\nmmul_matrix(3x4) r0, r1, r5\nend\n");
  EXPECT_EQ(DecodeFirst(f, words,
                        [](ILReader& r, uint32_t) {
                          // The opcode delivered for this form is 558, with the matrix operand
                          // repeated for r5 to r8.
                          EXPECT_EQ(r.CurrentOpcode(), 558u);
                          EXPECT_EQ(ILRegisterNumber(*r.SourceGroup(0), nullptr), 1);
                          // Group numbers advance by six per register. The vector is group 0 and
                          // the matrix registers are groups 1, 7, 13 and 19, which leaves 6 empty.
                          EXPECT_EQ(r.SourceGroup(6), nullptr);
                          for (uint32_t k = 0; k < 4; ++k) {
                            ASSERT_NE(r.SourceGroup(1 + 6 * k), nullptr);
                            EXPECT_EQ(ILRegisterNumber(*r.SourceGroup(1 + 6 * k), nullptr), 5 + int(k));
                          }
                        }),
            0);
}

TEST(IlReader, NegativeTemporaryCopyCrossingZeroClearsItsSign) {
  ReaderFixture f;
  // transpose r0, r-1: the three copies name r0, r1, r2.
  const uint32_t minusOne = Operand(4, 0xFFFF) | (1u << 27);
  const std::vector<uint32_t> words = {0, kPixel, 98, Operand(4, 0), minusOne, kEnd};
  EXPECT_EQ(DecodeFirst(f, words,
                        [&](ILReader& r, uint32_t) {
                          EXPECT_EQ(ILRegisterNumber(*r.SourceGroup(0), nullptr), -1);
                          // Adding one to 0xFFFF wraps the 16-bit number to 0. Comparing the whole
                          // token shows a sign bit left behind, which a check of the number alone
                          // might hide.
                          EXPECT_EQ(*r.SourceGroup(6), Operand(4, 0));  // bit 27 cleared
                          EXPECT_EQ(ILRegisterNumber(*r.SourceGroup(12), nullptr), 1);
                          // The destination is repeated in the same steps of six, so group 18 is
                          // r0 plus 18 / 6, that is r3.
                          EXPECT_EQ(ILRegisterNumber(*r.DestinationGroup(18), nullptr), 3);
                        }),
            0);
}

TEST(IlReader, TexelOffsetWordIsCounted) {
  ReaderFixture f;
  const auto words = AssembleIl("il_ps_2_0\nsample_resource(0)_sampler(0)_aoffimmi(1, 2, 0) r0, r1\nend\n");
  EXPECT_EQ(DecodeFirst(f, words,
                        [&](ILReader& r, uint32_t) {
                          EXPECT_TRUE(r.HasOffsetWord());
                          // Only the final end word is left. If the offset word were not counted,
                          // the position would be one lower and the next decode would take that
                          // word for an opcode.
                          EXPECT_EQ(r.StreamPosition(), words.size() - 1);
                        }),
            0);
}

TEST(IlReader, ImmediateConstantBufferAndCommentPayloadsAreSkipped) {
  ReaderFixture f;
  const std::vector<uint32_t> cb = {0, kPixel, 118u | (1u << 31), 5, 10, 11, 12, 13, 14, kEnd};
  EXPECT_EQ(DecodeFirst(f, cb,
                        [&](ILReader& r, uint32_t) {
                          // The instruction takes seven words: the opcode, the count and five data
                          // words.
                          EXPECT_EQ(r.StreamPosition(), 2u + 7u);
                          // The trailing pointer aims into the caller's stream, at the count word
                          // and not at the first data word.
                          EXPECT_EQ(r.TrailingDataPointer(0), &cb[3]);
                          EXPECT_EQ(*r.TrailingDataPointer(0), 5u);
                        }),
            0);
  // The low half of the second word is the payload length, 3; the high half is carried through
  // unchanged.
  const std::vector<uint32_t> comment = {0, kPixel, 15, 0x00AB0003, 1, 2, 3, kEnd};
  EXPECT_EQ(DecodeFirst(f, comment,
                        [&](ILReader& r, uint32_t t) {
                          EXPECT_EQ(t, 3u);
                          // The decoded form is cut to a length of 1 and a single zero word, while
                          // the stream still moves past all three payload words.
                          EXPECT_EQ(*r.TokenAt(1), 0x00AB0001u);
                          EXPECT_EQ(*r.TokenAt(2), 0u);
                          EXPECT_EQ(r.StreamPosition(), 2u + 5u);
                        }),
            0);
}

TEST(IlReader, FloatConstantsThroughSourceModifiers) {
  ReaderFixture f;
  // The constant tables work without a program, so an empty stream is enough here.
  ILReader reader(nullptr, 0, f.compiler);
  const float first[4] = {2.0f, -4.0f, 0.5f, 8.0f}, second[4] = {9, 9, 9, 9};
  reader.AddFloatConstant(3, first);
  reader.AddFloatConstant(3, second);  // the first record of a key wins
  struct Case {
    uint32_t modifier;
    float expected[4];
  };
  // The order of steps shows in the numbers. Bias then x2 turns 2 into (2 - 0.5) x 2 = 3, where
  // doubling first would give 3.5. Invert is 1 - v, so -4 becomes 5. The division field holds the
  // component index, here 1 for y: 2 / -4 = -0.5.
  const Case cases[] = {
      {0, {2, 2, 2, 2}},                                   // token 0: x everywhere
      {0x3210, {2, -4, 0.5f, 8}},                          // identity
      {0x5432, {0.5f, 8, 0, 1}},                           // z w 0 1
      {0x3210 | 0x0088, {-2, 4, 0.5f, 8}},                 // negate x, y
      {0x3210 | (1u << 16), {-1, 5, 0.5f, -7}},            // invert
      {0x3210 | (1u << 19), {1, -1, 1, 1}},                // sign
      {0x3210 | (1u << 20) | 0x8000, {2, 4, 0.5f, -8}},    // abs, then negate w
      {0x3210 | (1u << 21), {-0.5f, 1, -0.125f, -2}},      // divide by y
      {0x3210 | (1u << 17) | (1u << 18), {3, -9, 0, 15}},  // bias then x2
  };
  for (const Case& c : cases) {
    float out[4];
    ASSERT_TRUE(reader.FindFloatConstant(3, out, c.modifier)) << std::hex << c.modifier;
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]) << std::hex << c.modifier << " " << i;
  }
  float out[4];
  // Selectors 4 and 5 stand for the constants 0 and 1, so 6 and 7 are the first ones without a
  // meaning. The lookup reports them by returning false and does not raise a failure.
  EXPECT_FALSE(reader.FindFloatConstant(3, out, 0x6));            // selector 6
  EXPECT_FALSE(reader.FindFloatConstant(3, out, 0x7000));         // selector 7 in w
  EXPECT_FALSE(reader.FindFloatConstant(3, out, 4u << 21));       // divide component 4
  EXPECT_FALSE(reader.FindFloatConstant(4, out, 0));              // absent key
  reader.AddBoolConstant(1, 0);
  reader.AddBoolConstant(1, 1);
  EXPECT_EQ(reader.FindBoolConstant(1), 0);
  // An absent key gives -1, because 0 is a valid stored value.
  EXPECT_EQ(reader.FindBoolConstant(2), -1);
}

TEST(IlReader, TwoProgramsAreReadOneAfterTheOther) {
  ReaderFixture f;
  const auto first = AssembleIl("il_vs_2_0\nmov r0, r1\nendmain\nend\n");
  const auto second = AssembleIl("il_ps_2_0\nadd r0, r1, r2\nendmain\nend\n");
  std::vector<std::string> delivered;
  const int32_t status = f.compiler->RunArmed([&] {
    ILReader reader(first.data(), static_cast<uint32_t>(first.size()), f.compiler);
    // The second program has to be attached before the loop starts, since the reader goes on to it
    // when the first one ends.
    reader.SetFollowingProgram(second.data(), static_cast<uint32_t>(second.size()));
    while (reader.NextInstruction()) delivered.push_back(OpcodeName(reader.CurrentOpcode()));
  });
  EXPECT_EQ(status, 0);
  // The end tokens are not delivered, and neither is the second program's endmain; the first
  // program's endmain is.
  EXPECT_EQ(delivered, (std::vector<std::string>{"mov", "endmain", "add"}));
}

TEST(IlReader, StageSelectionAndProgramDescriptor) {
  // The index is the shader type in the high half of the version token. Type 6 is past the known
  // stages and gives no stage bit.
  const uint32_t expected[] = {2, 4, 16, 64, 256, 128, 0};
  for (uint32_t type = 0; type < 7; ++type) {
    const uint32_t words[] = {0, type << 16};
    ShaderProgramDescriptor d = MakeProgramDescriptor(words, 2, nullptr);
    EXPECT_EQ(d.stageBit, expected[type]) << type;
    EXPECT_EQ(d.programCount, 1u);
    // The descriptor points at the caller's words and does not copy them, so they must outlive it.
    EXPECT_EQ(d.program0, words);
    ReleaseProgramDescriptor(d);
  }
  ReaderFixture f;
  // This must be set before CreateChipModel, which builds the holder; the pixel and vertex models
  // are then separate objects.
  f.parts.chip.distinctPixelModel = true;
  f.compiler->CreateChipModel(0);
  ASSERT_NE(f.compiler->holder, nullptr);
  auto* holder = static_cast<TestHolder*>(f.compiler->holder);
  SelectStageChipModel(1u << 16, f.compiler);
  EXPECT_EQ(f.compiler->chip, holder->pixelModel);
  EXPECT_EQ(holder->lastStage, 1);
  // This runs after the pixel selection, so it also shows that the compiler switches back to the
  // vertex model.
  SelectStageChipModel(5u << 16, f.compiler);  // domain shaders use the vertex model
  EXPECT_EQ(f.compiler->chip, holder->vertexModel);
  EXPECT_EQ(holder->lastStage, 0);
}

// Damaged streams fail with status 13 and the offset of the instruction at
// fault; nothing is read outside the program.
TEST(IlReader, DamagedStreamsFailWithTheirOffset) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    int32_t status;
    uint32_t value;
  };
  const uint32_t r0 = Operand(4, 0), r1 = Operand(4, 1);
  // A fault in the first instruction reports offset 2; one found after a complete three-word mov
  // reports 5. The macro call row differs: its status is 28 and its value is the 7 from the opcode
  // token's high half, not an offset.
  const Case cases[] = {
      {"no end", {0, kPixel, kMov, r0, r1}, 13, 5},
      {"operand past the end", {0, kPixel, kMov, r0}, 13, 2},
      {"reader opcode in the stream", {0, kPixel, kMov, r0, r1, 556, r0, r1, r1, kEnd}, 13, 5},
      {"marker in the stream", {0, kPixel, 0xFFFFFFFF, kEnd}, 13, 2},
      {"constant block past the end", {0, kPixel, 118u | (1u << 31), 50, 1, 2, kEnd}, 13, 2},
      {"comment past the end", {0, kPixel, 15, 9, 1, kEnd}, 13, 2},
      {"thread counts beyond the buffer", {0, kPixel, 212u | (16383u << 16), kEnd}, 13, 2},
      {"unknown matrix form", {0, kPixel, 69u | (5u << 16), r0, r1, r1, kEnd}, 13, 2},
      {"macro call", {0, kPixel, 347u | (7u << 16), kEnd}, 28, 7},
  };
  for (const Case& c : cases) {
    // Each case gets its own fixture, so a failure value from one row cannot satisfy the next.
    ReaderFixture f;
    ReaderRun run = RunReader(f, c.words);
    EXPECT_EQ(run.status, c.status) << c.what;
    if (c.status != 0) {
      EXPECT_EQ(run.value, c.value) << c.what;
    }
  }
}

// Every cut of a program with calls, a switch, constants and resource
// operations fails with 13; the vector is sized to the cut, so a read past it
// would be caught by the address sanitizer.
TEST(IlReader, EveryTruncationFails) {
  const auto words = AssembleIl(
      "il_vs_2_0\ndcl_cb cb0[4]\ndef c0, 1.0, 2.0, 3.0, 4.0\ncall 1\nswitch r0\ncase 1\nmov r1, cb0[1]\n"
      "break\ndefault\nsample_resource(0)_sampler(1) r0, r1\nbreak\nendswitch\nendmain\nfunc 1\n"
      "whileloop\nbreak_logicalz r0\nifc_relop(eq) c0, c0\nret_dyn\nendif\nendloop\nret\nend\n");
  {
    ReaderFixture f;
    // The whole program has to read without error first; otherwise the failures below would say
    // nothing about the cuts.
    ASSERT_EQ(RunReader(f, words).status, 0);
  }
  for (size_t cut = 0; cut + 1 < words.size(); ++cut) {
    ReaderFixture f;
    const std::vector<uint32_t> prefix(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(cut));
    // Cuts of zero or one word lack the version token and count as an empty program with status 0,
    // not as damage.
    const int32_t expected = cut < 2 ? 0 : 13;  // fewer than two words: nothing to read
    EXPECT_EQ(RunReader(f, prefix).status, expected) << "cut at " << cut;
  }
}

TEST(IlReader, DecodeBudgetBoundsTheWork) {
  ReaderFixture f;
  std::vector<uint32_t> words = {0, kPixel};
  for (int i = 0; i < 100; ++i) words.insert(words.end(), {kMov, Operand(4, 0), Operand(4, 1)});
  words.push_back(kEnd);
  const int32_t status = f.compiler->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.compiler);
    // The stream is well formed with 100 moves, so status 13 can only come from the budget.
    reader.SetDecodeBudget(50);
    // The loop does not run to its natural end: the budget failure leaves the armed call from
    // inside NextInstruction.
    while (reader.NextInstruction()) {
    }
  });
  EXPECT_EQ(status, 13);
  // Fifty moves of three words are accepted, so the failure lies at the 51st, offset 2 + 150 =
  // 152.
  EXPECT_EQ(f.compiler->failureValue, 2u + 50u * 3u);
}

}  // namespace
}  // namespace orv::sc::testing
