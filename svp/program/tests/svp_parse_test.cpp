// The program parse: statuses of bad and truncated streams, the rewrites,
// declarations into the kind's tables, splits and flow records, and the
// interpret-only raw form.
#include <gtest/gtest.h>

#include "svp/program/svp_il_info.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::Operand;
using programtest::ParseFixture;
using programtest::Stream;
using programtest::Vs;
using programtest::kWithModifier;

using namespace programtest::types;

// Builds a complete stream of n moves where move i writes temporary 4096 + i, so n distinct high
// register numbers are in use in one program. The two leading tokens and the closing 40 are added
// by hand because the length varies, which Stream's initializer list cannot express.
std::vector<uint32_t> IndexedTemporaries(uint32_t n) {
  std::vector<uint32_t> t = {0, 0x200};
  for (uint32_t i = 0; i < n; ++i) t.insert(t.end(), {71, Operand(kTemp, 4096 + i), Operand(kTemp, 0)});
  t.push_back(40);
  return t;
}

// Status 2 means the tokens ran out, 1 that an instruction or operand is refused, and 4 is the
// answer to opcode 210. Several limits are tried from both sides. Special destination 15, for
// example, lands on row 8 + register: register 23 gives row 31, the last of 32, and passes, while
// register 30 gives row 38 and is refused.
TEST(SvpParse, StatusOfBadStreams) {
  struct Case {
    const char* what;
    // The whole stream, with its two leading tokens. The streams spelled out without Stream, apart
    // from the first, omit the closing 40, so that the count ends inside an instruction and no
    // later token can stand in for the missing word.
    std::vector<uint32_t> tokens;
    int status;
  } cases[] = {
      {"three tokens, the third the end", {0, 0x200, 40}, 2},
      {"opcode 209", Stream({209}), 1},
      {"opcode 210", Stream({210}), 4},
      {"no end instruction", Stream({71, Operand(kTemp, 0), Operand(kTemp, 1)}, false), 2},
      {"operand runs past the count", {0, 0x200, 71, Operand(kTemp, 0) | kWithModifier}, 2},
      {"extended source chain runs past the count", {0, 0x200, 71, Operand(kTemp, 0), Operand(kTemp, 1) | 1u << 25}, 2},
      {"selector 6", Stream({71, Operand(kTemp, 0), Operand(kTemp, 1) | kWithModifier, 0x6}), 1},
      {"selector 7 on w", Stream({71, Operand(kTemp, 0), Operand(kTemp, 1) | kWithModifier, 0x7000}), 1},
      {"skip past the count", Stream({15, 100}), 2},
      {"inline constants past the count", Stream({118u | 1u << 31, 100}), 2},
      {"system-value chain past the count", {0, 0x200, 126, 1u << 25, 1u << 25}, 2},
      {"endswitch without switch", Stream({109}), 1},
      {"case without switch", Stream({105, 3}), 1},
      {"sixth address-mode register", Stream({25, 25, 25, 25, 25, 25}), 1},
      {"five address-mode registers", Stream({25, 25, 25, 25, 25}), 0},
      {"special destination past the output rows", Stream({71, Operand(15, 30), Operand(kTemp, 1)}), 1},
      {"special destination on the last row", Stream({71, Operand(15, 23), Operand(kTemp, 1)}), 0},
      {"opcode 22 past the output rows", Stream({22u | 0xFF << 16, 24}), 1},
      {"opcode 22 on the last row", Stream({22u | 0xFF << 16, 23}), 0},
      {"input declaration of register 32", Stream({26, Operand(kInput, 32)}), 1},
      {"output declaration of register 40", Stream({27, Operand(kOutput, 40)}), 1},
      {"constant beyond its limit", Stream({71, Operand(kTemp, 0), Operand(kConst, 300)}), 1},
      {"output beyond the table", Stream({71, Operand(kOutput, 32), Operand(kTemp, 0)}), 1},
      {"constant-buffer row leaving 16 bits", Stream({71, Operand(kTemp, 0), Operand(31, 10)}), 1},
      {"constant-buffer row inside 16 bits", Stream({71, Operand(kTemp, 0), Operand(31, 2)}), 0},
      {"29 indexed temporaries", IndexedTemporaries(29), 1},
      {"28 indexed temporaries", IndexedTemporaries(28), 0},
      {"call_logicalz decoded", Stream({103, Operand(kTemp, 0)}), 1},
      {"temporary arrays below the register file", Stream({119, Operand(30, 0), 5000}), 1},
      {"temporary array inside the register file", Stream({119, Operand(30, 0), 4000}), 0},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps declarations, output entries and indexed rows of one
    // stream from deciding the status of the next.
    ParseFixture f;
    EXPECT_EQ(f.Parse(c.tokens), c.status) << c.what;
  }
  // The loop's fixtures are destroyed by now, which matters because one fixture at a time may be
  // alive on a thread.
  ParseFixture f;
  // Called directly because Parse passes a vector's own pointer and size. A null stream is refused
  // with 1 even though the count claims ten tokens.
  EXPECT_EQ(svpParseProgram(f.setup, &f.kind, nullptr, 10), 1);
}

// Follows one small program into each table it touches: the declarations fill inputs, outputs and
// the literal records, and the move becomes the single decoded form.
TEST(SvpParse, AssembledProgramFillsTablesAndForms) {
  ParseFixture f;
  const auto tokens = Vs("dcl_input_generic v0\ndcl_output_position o0\ndcl_literal l0, 1, 2, 3, 4\nmov o0, v0\n");
  ASSERT_EQ(f.Parse(tokens), 0);
  EXPECT_TRUE(f.kind.flags & kSvpKindParsed);
  // The three declarations and the end token leave no forms, so the move is form 0.
  ASSERT_EQ(f.Count(), 1u);
  EXPECT_EQ(f.kind.decodedCount, 1u);
  const SvpDecodedInst& mov = f.Form(0);
  EXPECT_EQ(SvpOpcode(mov), 71u);
  EXPECT_EQ(mov.destination, Operand(kOutput, 0));
  EXPECT_EQ(mov.src[0].reg, Operand(kInput, 0));
  // The selects sit above two low bits, so the identity swizzle 0x3210 is stored as 0x3210 << 2 =
  // 0xC840.
  EXPECT_EQ(mov.src[0].modifiers, 0xC840u);
  EXPECT_EQ(f.kind.positionRegister, 0);
  EXPECT_EQ(f.kind.positionMask, 15u);
  // Entries are counted by component, not by register: one full register gives 4.
  EXPECT_EQ(f.kind.inputCount, 4u);
  EXPECT_EQ(f.kind.outputCount, 4u);
  EXPECT_EQ(f.kind.inputs[0][2].component, 3);
  EXPECT_EQ(f.kind.outputs[0][3].usage, 0);
  // One literal takes 16 bytes, four 32-bit words. The values are kept as the integers written, so
  // the last word is 4 and not the bits of 4.0.
  ASSERT_EQ(f.kind.indexedRecords.length, 16u);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(f.kind.indexedRecords.data)[3], 4u);
  EXPECT_NE(f.kind.parseHash, 0u);
}

TEST(SvpParse, InvariantMoveIsDecodedAsMovInThePrivateCopy) {
  ParseFixture f;
  const auto tokens = Vs("invariant_move r0, r1\n");
  // Index 2 is the first token after the language and version tokens. Using at() matters here:
  // Assemble returns an empty vector when the text does not assemble, and at() then throws instead
  // of reading past the end.
  ASSERT_EQ(tokens.at(2), 189u);
  ASSERT_EQ(f.Parse(tokens), 0);
  EXPECT_EQ(SvpOpcode(f.Form(0)), 71u);
  EXPECT_EQ(tokens[2], 189u);  // the caller's stream is untouched
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(f.kind.tokens.data)[2], 71u);
}

// The write modes take two bits for each component, x lowest: 0x39 is binary 00 11 10 01, which
// gives x = 1, y = 2, z = 3 and w = 0.
TEST(SvpParse, CmovLastSourceFollowsTheWriteModes) {
  ParseFixture f;
  // Modes x compute, y write 0.0, z write 1.0, w skip.
  ASSERT_EQ(f.Parse(Stream({12, Operand(kTemp, 2) | kWithModifier, 0x39, Operand(kTemp, 0), Operand(kTemp, 1)})), 0);
  // The stream carries two sources. The third is made by the parse from the destination register,
  // so that a component whose condition fails can keep its old value. Components that are not
  // computed select a constant instead, and the skipped w selects zero like y.
  const SvpSourceRecord& last = f.Form(0).src[2];
  EXPECT_EQ(last.reg, Operand(kTemp, 2));
  EXPECT_EQ(SvpSelectOf(last, 0), 0u);
  EXPECT_EQ(SvpSelectOf(last, 1), uint32_t(kSvpSelectZero));
  EXPECT_EQ(SvpSelectOf(last, 2), uint32_t(kSvpSelectOne));
  EXPECT_EQ(SvpSelectOf(last, 3), uint32_t(kSvpSelectZero));
}

// The five 71 tokens inside the skip are bait: if the skip covered too few words, they would be
// taken for moves and the count of one form would not hold. The high half 0xFFFF of the length
// token must be ignored for the same reason.
TEST(SvpParse, SkipAndInlineConstantsConsumeTheirWords) {
  ParseFixture f;
  // A skip whose second token's low half is 5 covers 7 tokens; an inline
  // buffer of 2 words covers 4.
  ASSERT_EQ(f.Parse(Stream({15, 0xFFFF0005, 71, 71, 71, 71, 71, 118u | 1u << 31, 2, 0xAAAA, 0xBBBB, 71,
                            Operand(kTemp, 0), Operand(kTemp, 1)})),
            0);
  ASSERT_EQ(f.Count(), 1u);
  EXPECT_EQ(f.Form(0).src[0].reg, Operand(kTemp, 1));
  // Two words of payload are 8 bytes; the opcode and the length token are not stored.
  ASSERT_EQ(f.kind.literals.length, 8u);
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(f.kind.literals.data)[1], 0xBBBBu);
}

TEST(SvpParse, SpecialDestinationsBindOutputRows) {
  struct Case {
    // The operand type and register as written in the stream, then the output row, usage and aux
    // value that the parse must give them. Types 15 and 17 share the rows from 8 up: register 3 of
    // type 15 goes to row 8 + 3 = 11, and register 2 of type 17 to row 10.
    uint32_t type, reg, row, usage, aux;
  } cases[] = {
      {14, 0, 0, 0, 0}, {13, 0, 2, 1, 0}, {16, 0, 1, 4, 0}, {15, 3, 11, 6, 3},
      {17, 2, 10, 6, 2}, {18, 0, 3, 2, 0}, {18, 1, 4, 3, 0}, {19, 0, 5, 2, 1},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    ASSERT_EQ(f.Parse(Stream({71, Operand(c.type, c.reg), Operand(kTemp, 1)})), 0) << c.type;
    // The decoded form already names an ordinary output register, so code that reads the forms
    // does not meet the special type here.
    EXPECT_EQ(f.Form(0).destination, Operand(kOutput, c.row)) << c.type;
    EXPECT_EQ(f.kind.outputCount, 4u);
    for (uint32_t k = 0; k < 4; ++k) {
      const SvpOutputEntry& e = f.kind.outputs[c.row][k];
      EXPECT_EQ(e.component, 3);
      EXPECT_EQ(e.usage, c.usage) << c.type;
      EXPECT_EQ(e.aux, c.aux) << c.type;
      // The entry packs the type from bit 16, the row in the low bits and the component from bit
      // 23, so the four entries of a row differ in that last field.
      EXPECT_EQ(e.reg, (kOutput << 16 | c.row | k << 23));
    }
    EXPECT_TRUE(f.kind.flags & kSvpKindSpecialDestination);
  }
  // A second write of the same row counts no new entries.
  ParseFixture f;
  ASSERT_EQ(f.Parse(Stream({71, Operand(14, 0), Operand(kTemp, 1), 71, Operand(14, 0), Operand(kTemp, 2)})), 0);
  EXPECT_EQ(f.kind.outputCount, 4u);
}

TEST(SvpParse, SelfOverlappingWriteIsSplitThroughATemporary) {
  // mov r1.xy, r1.yx: y would read the x just written.
  const auto tokens = Stream({71, Operand(kTemp, 1) | kWithModifier, 0x5, Operand(kTemp, 1) | kWithModifier, 0x1});
  {
    ParseFixture f;
    ASSERT_EQ(f.Parse(tokens), 0);
    // With a limit of 4096 + 32 = 4128 temporaries, the split uses row 4097. That lies below the
    // 28 rows from 4100 up that indexed temporaries take, so the two uses cannot collide.
    const uint32_t row = f.limits.Temps() - 31;
    ASSERT_EQ(f.Count(), 2u);
    EXPECT_EQ(f.kind.decodedCount, 2u);
    EXPECT_EQ(f.Form(0).destination, Operand(kTemp, row));
    EXPECT_EQ(f.Form(0).src[0].reg, Operand(kTemp, 1));
    EXPECT_EQ(SvpOpcode(f.Form(1)), 71u);
    EXPECT_EQ(f.Form(1).destination, Operand(kTemp, 1));
    // Mode value 1 in the two lowest fields, 0x5, keeps the copy back to x and y; r1.zw must
    // survive the split.
    EXPECT_EQ(f.Form(1).modes & 0xFF, 0x5u);
    EXPECT_EQ(f.Form(1).src[0].reg, Operand(kTemp, row));
    // The first move has already applied the swizzle, so the copy back reads the temporary with
    // the identity. Applying yx again would undo the exchange.
    EXPECT_EQ(f.Form(1).src[0].modifiers, 0xC840u);
  }
  {
    ParseFixture f(kSvpParseInterpretOnly);
    ASSERT_EQ(f.Parse(tokens), 0);
    const uint32_t row = f.limits.Temps() - 31;
    // The same split as tokens: two five-token moves, the first with the original swizzle word 0x1
    // and the second with the identity 0x3210.
    const std::vector<uint32_t> raw = {71, Operand(kTemp, row) | kWithModifier, 0x5, Operand(kTemp, 1) | kWithModifier, 0x1,
                                       71, Operand(kTemp, 1) | kWithModifier, 0x5, Operand(kTemp, row) | kWithModifier,
                                       0x3210};
    EXPECT_EQ(f.Raw(), raw);
    EXPECT_EQ(f.Lengths(), (std::vector<uint32_t>{5, 5}));
  }
  // Swizzles that read only unwritten or later components stay whole.
  ParseFixture f;
  // The swizzle word 0x32 makes x read z and y read w. Neither is written under mask 0x5, so no
  // component can see a new value.
  ASSERT_EQ(f.Parse(Stream({71, Operand(kTemp, 1) | kWithModifier, 0x5, Operand(kTemp, 1) | kWithModifier, 0x32})), 0);
  EXPECT_EQ(f.Count(), 1u);
}

// Instruction 103 is refused when forms are decoded, but here its two tokens become three
// instructions: 111 with the condition operand, 8 with the 5 from the high half, and 41. Their
// lengths are 2, 1 and 1, and the move after them keeps its 3 tokens.
TEST(SvpParse, InterpretOnlyKeepsRawTokensAndRewritesCallLogical) {
  ParseFixture f(kSvpParseInterpretOnly);
  const auto tokens = Stream({103u | 5u << 16, Operand(kTemp, 0), 71, Operand(kTemp, 0), Operand(kTemp, 1)});
  ASSERT_EQ(f.Parse(tokens), 0);
  EXPECT_EQ(f.Raw(), (std::vector<uint32_t>{111, Operand(kTemp, 0), 8u | 5u << 16, 41, 71, Operand(kTemp, 0),
                                            Operand(kTemp, 1)}));
  EXPECT_EQ(f.Lengths(), (std::vector<uint32_t>{2, 1, 1, 3}));
  // In this mode the decoded buffer holds raw tokens, so Count(), which divides by the size of a
  // form, would be meaningless; decodedCount gives the number of instructions.
  EXPECT_EQ(f.kind.decodedCount, 4u);
  EXPECT_EQ(tokens[2], 103u | 5u << 16);
}

TEST(SvpParse, SwitchRecordsNameTheirSwitch) {
  ParseFixture f;
  const auto tokens = Vs("switch r0.x\ncase 3\nmov r1, r2\nbreak\ndefault\nbreak\nendswitch\n");
  ASSERT_EQ(f.Parse(tokens), 0);
  // Case, default and endswitch leave a record each; the switch itself and the two breaks leave
  // none.
  ASSERT_EQ(f.kind.flowRecords.length, 3 * sizeof(SvpFlowRecord));
  const auto* r = reinterpret_cast<const SvpFlowRecord*>(f.kind.flowRecords.data);
  EXPECT_EQ(r[0].kind, uint32_t(kSvpFlowCase));
  EXPECT_EQ(r[0].caseToken, 3u);
  EXPECT_EQ(r[0].instruction, 1u);
  EXPECT_EQ(r[1].kind, uint32_t(kSvpFlowDefault));
  // Instructions are numbered with the switch as 0, then case 1, mov 2, break 3 and default 4.
  EXPECT_EQ(r[1].instruction, 4u);
  EXPECT_EQ(r[2].kind, uint32_t(kSvpFlowEndswitch));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].switchIndex, 0u);
  EXPECT_TRUE(f.kind.flags & kSvpKindHasFlow);
}

TEST(SvpParse, IndexedTemporariesTakeTheTopRows) {
  ParseFixture f;
  ASSERT_EQ(f.Parse(Stream({71, Operand(kTemp, 5000), Operand(kTemp, 0), 71, Operand(kTemp, 1), Operand(kTemp, 5000),
                            71, Operand(kTemp, 2), Operand(kTemp, 6000)})),
            0);
  // The first of the 28 top rows, 4128 - 28 = 4100. Register 5000 receives it on its first write,
  // and the later read must find the same row.
  const uint32_t first = f.limits.Temps() - 28;
  EXPECT_EQ(f.Form(0).destination, Operand(kTemp, first));
  EXPECT_EQ(f.Form(1).src[0].reg, Operand(kTemp, first));
  EXPECT_EQ(f.Form(2).src[0].reg, Operand(kTemp, 0));  // read before any write
}

// The program combines declarations, a literal, a split move and a switch, so that the failing
// allocation can fall in many different parts of the parse. k rises until a parse succeeds, which
// means its allocations ended before the one told to fail.
TEST(SvpParse, FailedAllocationsGiveStatus3AndLeakNothing) {
  const auto tokens = Vs("dcl_input_generic v0\ndcl_output_position o0\ndcl_literal l0, 1, 2, 3, 4\n"
                         "mov r1.xy, r1.yx\nswitch r0.x\ncase 3\nbreak\nendswitch\nmov o0, v0\n");
  bool reachedSuccess = false;
  for (uint64_t k = 1; k < 40 && !reachedSuccess; ++k) {
    ParseFixture f;
    f.scope.client.failAt = k;
    const int status = f.Parse(tokens);
    EXPECT_TRUE(status == 0 || status == 3) << k;
    reachedSuccess = status == 0;
    // Released by hand so that the live count can be checked while the client still exists. The
    // fixture's destructor releases the kind again, so a second release must be harmless.
    svpReleaseKindProgram(&f.kind);
    EXPECT_EQ(f.scope.client.Live(), 0u) << k;
  }
  // Shows that the loop ended with a success and not at its bound of 39 attempts.
  EXPECT_TRUE(reachedSuccess);
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

using namespace programtest::types;

// Places a single move's source. Literal 4 goes to row 5, one up, and offset 7 of the immediate
// buffer to 1024 + 7 = 1031. For constant buffer 1, shader kind 2 moves the row up by another
// 4096.
TEST(SvpFinish, SourcesArePlacedInTheRegisterFile) {
  struct Case {
    const char* what;
    uint32_t type, reg, mode, offset, shaderKind;
    int32_t wantType, wantReg;  // -1: refused
  } cases[] = {
      {"program input", 33, 3, 0, 0, 0, 5, 3},
      {"output read back", 34, 2, 0, 0, 0, 11, 2},
      {"constant buffer", 31, 1, 0, 5, 0, 31, 2 * 4096 + 5 + 5120},
      {"constant buffer of kind 2", 31, 1, 0, 5, 2, 31, 3 * 4096 + 5 + 5120},
      {"constant buffer past 16 bits", 31, 10, 0, 0, 0, -1, -1},
      {"literal", 32, 4, 0, 0, 0, 32, 5},
      {"immediate buffer", 35, 0, 0, 7, 0, 35, 1031},
      {"array element", 30, 0, 0, 2, 0, 4, 102},
      {"array element past the end", 30, 0, 0, 4, 0, -1, -1},
      {"undeclared array", 30, 1, 0, 0, 0, -1, -1},
      {"temporary with an offset", 4, 4, 0, 3, 0, 4, 7},
      {"temporary under the arrays", 4, 99, 0, 0, 0, 4, 99},
      {"temporary among the arrays", 4, 100, 0, 0, 0, -1, -1},
      {"constant past its limit", 1, 300, 0, 0, 0, -1, -1},
      {"constant with an offset past its limit", 1, 250, 0, 10, 0, -1, -1},
  };
  programtest::Limits limits;
  // Array 0 has 4 elements from row 100, so offset 2 is row 102 and offset 4 is refused. A plain
  // temporary may use row 99 but not row 100, where the array begins.
  const SvpTempArray arrays[] = {{0, 4, 100}};
  for (const Case& c : cases) {
    SvpMapContext map;
    map.limits = limits.words;
    map.shaderKind = c.shaderKind;
    map.arrays = arrays;
    map.arrayCount = 1;
    SvpDecodedInst f;
    svpInitDecodedInst(&f);
    f.modes |= 71u << 10;
    f.destination = Operand(kTemp, 0);
    f.src[0].reg = Operand(c.type, c.reg);
    // The addressing mode takes the two low bits and the offset starts above them.
    f.src[0].relative = c.mode | c.offset << 2;
    const int32_t op = svpFinishDecodedInst(map, &f);
    if (c.wantType < 0) {
      EXPECT_EQ(op, -1) << c.what;
      // Nothing is checked in a refused form, whose source has no agreed content.
      continue;
    }
    EXPECT_EQ(op, 71) << c.what;
    EXPECT_EQ(f.src[0].reg, Operand(uint32_t(c.wantType), uint32_t(c.wantReg))) << c.what;
    EXPECT_EQ(f.src[0].relative, c.mode) << c.what;  // offsets are placed, not kept
  }
}

TEST(SvpFinish, DestinationsArePlacedInTheRegisterFile) {
  programtest::Limits limits;
  const SvpTempArray arrays[] = {{2, 8, 200}};
  SvpIndexedTemp temps[kSvpIndexedTemps];
  // The third field is the row handed out. Rows start at 4100 here, so the first new number must
  // get 4100 and the second 4101.
  for (uint32_t i = 0; i < kSvpIndexedTemps; ++i) temps[i] = {0, 0, 4100 + i};
  SvpMapContext map{temps, limits.words, 6, 0, arrays, 1};
  // The map is captured by reference, so the rows given to high temporaries last from one call to
  // the next. The checks on 5000, 5001 and 5000 again depend on that order.
  auto finish = [&](uint32_t type, uint32_t reg, uint32_t offset) {
    SvpDecodedInst f;
    svpInitDecodedInst(&f);
    f.modes |= 71u << 10;
    f.destination = Operand(type, reg);
    f.destRelativeRegister = offset << 19;
    // A plain source that can be placed, so that a refusal comes from the destination.
    f.src[0].reg = Operand(kTemp, 1);
    return svpFinishDecodedInst(map, &f) < 0 ? ~0u : f.destination;
  };
  EXPECT_EQ(finish(kOutput, 99, 0), Operand(kOutput, 6));
  EXPECT_EQ(finish(34, 3, 0), Operand(kOutput, 3));
  EXPECT_EQ(finish(30, 2, 5), Operand(kTemp, 205));
  // Array 2 has 8 elements from row 200: offset 5 gives row 205, and offset 8 is one past the
  // last.
  EXPECT_EQ(finish(30, 2, 8), ~0u);
  EXPECT_EQ(finish(kTemp, 5000, 0), Operand(kTemp, 4100));
  EXPECT_EQ(finish(kTemp, 5001, 0), Operand(kTemp, 4101));
  EXPECT_EQ(finish(kTemp, 5000, 0), Operand(kTemp, 4100));  // the same number, the same row
  EXPECT_EQ(finish(kOutput, 32, 0), ~0u);
}

TEST(SvpDecode, WideOffsetsAndDecoderTable) {
  SvpDecodedInst f;
  svpInitDecodedInst(&f);
  // Bit 26 of the operand announces a separate offset word. The form keeps 12 bits of it, so 0xFFF
  // fits and 0x1000 is refused rather than cut to 0.
  const uint32_t wide[] = {71, Operand(kTemp, 0), Operand(kConst, 0) | 1u << 26, 0x1000};
  EXPECT_EQ(svpDecodeIlInstruction(wide, 4, &f), -1);
  const uint32_t fits[] = {71, Operand(kTemp, 0), Operand(kConst, 0) | 1u << 26, 0xFFF};
  svpInitDecodedInst(&f);
  EXPECT_EQ(svpDecodeIlInstruction(fits, 4, &f), 4);
  EXPECT_EQ((f.src[0].relative >> 2) & 0xFFF, 0xFFFu);
  for (uint32_t category : {0u, 1u, 2u}) EXPECT_EQ(svpDecoderFor(category), svpDecodeIlInstruction);
  EXPECT_EQ(svpDecoderFor(6), svpDecodeStreamInstruction);
  for (uint32_t category : {3u, 4u, 5u, 7u, 8u}) EXPECT_EQ(svpDecoderFor(category), nullptr);
  EXPECT_EQ(svpDecodedSize(false, 71, 3, false), 76u);
  // A split doubles the 76 bytes of a form. In raw mode the size is counted in token words: the
  // two tokens of instruction 103 become four, hence 16 bytes.
  EXPECT_EQ(svpDecodedSize(false, 71, 3, true), 152u);
  EXPECT_EQ(svpDecodedSize(true, 71, 3, true), 28u);
  EXPECT_EQ(svpDecodedSize(true, 103, 2, false), 16u);
}

}  // namespace
}  // namespace orv::svp

namespace orv::svp {
namespace {

using namespace programtest::types;

// The hook decodes and places in one call: type 33 arrives as an input register, and literal 2 as
// row 3. It answers false for a missing modifier word, for a declaration and for opcode 210.
TEST(SvpDecode, InterpreterHookDecodesAndPlaces) {
  SvpInterpState state;
  SvpDecodedInst f;
  svpInitDecodedInst(&f);
  // mul r1.x, v0 (as the translator writes it), l2
  const uint32_t mul[] = {73, Operand(kTemp, 1) | programtest::kWithModifier, 0x1, Operand(33, 0), Operand(32, 2)};
  ASSERT_TRUE(svpDecodeForInterpreter(state, mul, 5, &f));
  EXPECT_EQ(SvpOpcode(f), 73u);
  EXPECT_EQ(f.modes & 0xFF, 0x1u);
  EXPECT_EQ(f.src[0].reg, Operand(kInput, 0));
  EXPECT_EQ(f.src[1].reg, Operand(32, 3));
  const uint32_t truncated[] = {73, Operand(kTemp, 1) | programtest::kWithModifier};
  EXPECT_FALSE(svpDecodeForInterpreter(state, truncated, 2, &f));
  const uint32_t declaration[] = {26, Operand(kInput, 0)};
  EXPECT_FALSE(svpDecodeForInterpreter(state, declaration, 2, &f));
  const uint32_t past[] = {210};
  EXPECT_FALSE(svpDecodeForInterpreter(state, past, 1, &f));
}

}  // namespace
}  // namespace orv::svp
