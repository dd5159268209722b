/*
 * Feeds small hand-encoded programs to the disassembler and checks the printed text and the
 * returned result. Control-flow (CF) instructions come first in a program and a clause follows
 * them, with addresses counted in 64-bit units while the error messages give bytes. Some tests
 * compare the whole output, which also fixes spacing and the closing empty line; others search for
 * one line so that unrelated text may change. Result variables start at -1, so a result that was
 * not written cannot be taken for 0 or 1. The line-limit test skips the printers and drives a
 * disassembler object directly.
 */
#include <gtest/gtest.h>

#include "analysis/vliw/tests/vliw_encode.h"

namespace orv::vliw::test {
namespace {

// The leading newline makes the output open with an empty line, which whole-text comparisons must
// include.
constexpr const char* kHeading = "\n; --------  Disassembly --------------------\n";

TEST(VliwPrint, VexanEndProgram) {
  Program p;
  // 0x08200000 is CF instruction 32 at bit 22 (0x08000000) plus the end-of-program bit 21
  // (0x00200000).
  p.Add({0, 0x08200000});
  int r = -1;
  EXPECT_EQ(Disassemble(p, DisasmTarget::Vexan, 1, &r), std::string(kHeading) + "00 END \nEND_OF_PROGRAM\n\n");
  EXPECT_EQ(r, 0);
}

TEST(VliwPrint, WyranEndIgnoresBit21) {
  Program p;
  p.Add({0, 0x08000000});  // END without bit 21
  EXPECT_EQ(Disassemble(p, DisasmTarget::Wyran), std::string(kHeading) + "00 END \nEND_OF_PROGRAM\n\n");
}

// One ALU clause after the CF program (CF 0 = ALU clause at unit 2, CF 1 = END)
// with its count field given outright.
Program AluProgram(DisasmTarget t, const Slots& slots, std::uint32_t count) {
  ClauseOptions o;
  // Clause stores the slot number minus one, so adding one here puts count into the field
  // unchanged. It also keeps slots from being 0, which would make Clause count the words itself.
  o.slots = static_cast<int>(count) + 1;
  return Clause(t, slots, o);
}

TEST(VliwPrint, LiteralWordsFollowTheirGroup) {
  // Group 0: slot 0 reads a literal on y, slot 1 on w -> four literal words.
  AluFields s0;
  s0.s0.sel = kSelLiteral;
  s0.s0.chan = 1;
  s0.dstChan = 0;
  AluFields s1;
  s1.s0.sel = kSelLiteral;
  s1.s0.chan = 3;
  s1.dstChan = 1;
  s1.last = true;
  AluFields s2;  // next group: MOV R3.x, R1.x
  s2.dstGpr = 3;
  s2.s0.sel = 1;
  s2.last = true;
  const bool ab = false;
  auto slot0 = Op2(196 - 196 + 25, s0, ab);  // MOV
  auto slot1 = Op2(25, s1, ab);
  auto slot2 = Op2(25, s2, ab);
  // A literal's channel picks the word: y takes the second (1.0f) and w the fourth (2.0f). The
  // other two words are fillers that no operand reads. Channel w needs all four words, which fill
  // two slots.
  std::vector<std::vector<std::uint32_t>> slots = {slot0, slot1, {0x11111111, 0x3F800000, 0x33333333, 0x40000000},
                                                   slot2};
  // Slots: 2 + 2 literal slots + 1 = 5 -> count 4.
  Program p = AluProgram(DisasmTarget::Vexan, slots, 4);
  const std::string text = Disassemble(p, DisasmTarget::Vexan);
  // The count field holds slots minus one, so 4 prints as CNT(5). ADDR(2) is the unit right after
  // the two CF instructions.
  EXPECT_NE(text.find("00 ALU: ADDR(2) CNT(5) \n"), std::string::npos) << text;
  EXPECT_NE(text.find("      0  x: MOV         R0.x,  (0x3F800000, 1.0f).y      \n"), std::string::npos) << text;
  EXPECT_NE(text.find("         y: MOV         R0.y,  (0x40000000, 2.0f).w      \n"), std::string::npos) << text;
  // This slot becomes group 1 only if the walk steps over both literal slots; otherwise literal
  // words would be decoded as instructions.
  EXPECT_NE(text.find("      1  x: MOV         R3.x,  R1.x      \n"), std::string::npos) << text;
  EXPECT_NE(text.find("01 END \nEND_OF_PROGRAM\n"), std::string::npos) << text;
}

TEST(VliwPrint, OutputModifierSuffixAndLiteralKinds) {
  AluFields m;
  m.omod = 2;
  m.s0.sel = kSelLiteral;
  m.s1.sel = 2;
  m.last = true;
  AluFields up = m;
  // The output modifier stays at 2 in this copy, yet the expected line has no *4 suffix: with the
  // predicate update set, the modifier is not shown.
  up.up = true;
  AluFields sgn;  // ADD_INT R0.x, literal.x, R2.x
  sgn.s0.sel = kSelLiteral;
  sgn.s1.sel = 2;
  sgn.last = true;
  // Only channel x is read, so one pair of literal words follows each group. Three instructions
  // and three pairs make six slots, hence the count field of 5 below.
  std::vector<std::vector<std::uint32_t>> slots = {Op2(1, m, true), {0x3F800000, 0}, Op2(1, up, true),
                                                   {0x3F800000, 0}, Op2(52, sgn, true), {0x3F800000, 0}};
  Program p = AluProgram(DisasmTarget::TovanA, slots, 5);
  const std::string text = Disassemble(p, DisasmTarget::TovanA);
  EXPECT_NE(text.find("x: MUL*4       R0.x,  (0x3F800000, 1.0f).x,  R2.x      \n"), std::string::npos) << text;
  EXPECT_NE(text.find("x: MUL         R0.x,  (0x3F800000, 1.0f).x,  R2.x      UPDATE_PRED \n"), std::string::npos)
      << text;
  // The same bits, 0x3F800000, print as a decimal integer here because the operation is an integer
  // one.
  EXPECT_NE(text.find("x: ADD_INT     R0.x,  1065353216,  R2.x      \n"), std::string::npos) << text;
}

TEST(VliwPrint, GroupCutByClauseEndPrintsNothing) {
  // Without the last bit the group is still open when the one-slot clause ends. The slot is then
  // left out of the text without an error, and printing goes on with the next CF instruction.
  AluFields a;  // no last bit
  Program p = AluProgram(DisasmTarget::UlvanA, {Op2(25, a, false)}, 0);
  int r = -1;
  const std::string text = Disassemble(p, DisasmTarget::UlvanA, 1, &r);
  EXPECT_EQ(text, std::string(kHeading) + "00 ALU: ADDR(2) CNT(1) \n01 NOP \nEND_OF_PROGRAM\n\n");
  EXPECT_EQ(r, 0);
}

TEST(VliwPrint, LoopIndentAndLabels) {
  Program p;
  CfFields loop;
  // The address is only printed here. It lies past this four-instruction program, and the listing
  // still continues in order.
  loop.addr = 5;
  auto l = VexanCf(6, loop);  // LOOP_DX10
  p.Add({l[0], l[1]});
  auto push = VexanCf(11);
  p.Add({push[0], push[1]});
  auto le = VexanCf(5, loop);  // ENDLOOP
  p.Add({le[0], le[1]});
  p.Add({0, 0x08200000});
  const std::string text = Disassemble(p, DisasmTarget::Vexan);
  // The loop body is indented by four columns, and ENDLOOP is back at the level of its loop start,
  // so the indent is reduced before that line is printed.
  EXPECT_EQ(text, std::string(kHeading) +
                      "00 LOOP_DX10 i0 FAIL_JUMP_ADDR(5) \n"
                      "    01 PUSH ADDR(0) \n"
                      "02 ENDLOOP i0 PASS_JUMP_ADDR(5) \n"
                      "03 END \nEND_OF_PROGRAM\n\n");
}

TEST(VliwPrint, ClauseOutOfRangeIsReported) {
  Program p;
  AluCfFields a;
  a.addr = 0x3fffff;  // far past the end
  // Both fields are at their largest. The address becomes 4194303 * 8 = 33554424 bytes, and 128
  // slots of 8 bytes give the size 1024.
  a.count = 127;
  auto cf = AluCf(kAluCf, a);
  p.Add({cf[0], cf[1]});
  int r = -1;
  const std::string text = Disassemble(p, DisasmTarget::Wyran, 1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("Error: Clause @ addr 33554424 (count=128, size=1024) falls out of program range (size=8)."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Likely incorrect clause addr or slot count specified.\n"), std::string::npos);
}

TEST(VliwPrint, TovanClauseAddressDoesNotWrap) {
  // A 32-bit addr * 8 + (count + 1) * 16 would wrap to a small number.
  Program p;
  CfFields f;
  f.addr = 0x20000000;  // * 8 = 2^32
  // One fetch takes 16 bytes. With a wrapped address the clause would end at 0 + 16 = 16, exactly
  // the code size, and would pass the range check.
  f.count = 0;
  auto cf = TovanCf(kCfTex, f);
  p.Add({cf[0], cf[1]});
  p.Add({0, 0});
  int r = -1;
  const std::string text = Disassemble(p, DisasmTarget::TovanB, 1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("Error: Clause @ addr 4294967296 (count=1, size=16)"), std::string::npos) << text;
}

TEST(VliwPrint, MissingEndStopsAtCodeEnd) {
  Program p;
  auto nop = VexanCf(0);
  // The NOP fills all 8 bytes, so the next CF instruction would start at address 8, which already
  // counts as outside. The NOP line is still printed before the error.
  p.Add({nop[0], nop[1]});
  int r = -1;
  const std::string text = Disassemble(p, DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("00 NOP \n"), std::string::npos);
  EXPECT_NE(text.find("Error: CF instruction @ addr 8 falls out of program range (size=8)."), std::string::npos);
}

TEST(VliwPrint, LiteralsPastCodeEndAreReported) {
  AluFields a;
  a.s0.sel = kSelLiteral;
  a.s0.chan = 2;  // asks for four words, none present
  a.last = true;
  // The one-slot clause itself fits: two CF instructions and one slot are 24 bytes. Only the
  // literal words behind it are out of range, so this reaches a different check from the clause
  // range test.
  Program p = AluProgram(DisasmTarget::Vexan, {Op2(25, a, false)}, 0);
  int r = -1;
  const std::string text = Disassemble(p, DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("falls out of program range (size=24)."), std::string::npos) << text;
}

// CF 0: a Vexan fetch clause (raw CF opcode) at unit 2; CF 1: END; then the clause.
Program VexanFetchClause(std::uint32_t cfRaw, std::initializer_list<std::uint32_t> clause) {
  // The count stays 0, which means one fetch instruction of four words. Unit 2 is where the clause
  // lands, after this CF instruction and END.
  CfFields f;
  f.addr = 2;
  Program p;
  Append(p, VexanCf(cfRaw, f));
  p.Add({0, 0x08200000});
  p.Add(clause);
  return p;
}

// Raw values for the Vexan CF encoding, to be passed through VexanCf and not TovanCf.
constexpr std::uint32_t kVexanCfTex = 1, kVexanCfVtx = 2;

TEST(VliwPrint, VertexFetchSecondLineAndBufInfo) {
  // fetch type 1, dst R1, selects xyzw, use const fields.
  const std::uint32_t dst = Put(1, 0) | Put(0, 9) | Put(1, 12) | Put(2, 15) | Put(3, 18) | Put(1, 21);
  // The value 1 at bit 5 of the first word is the fetch type, which is shown on a second line
  // under the instruction.
  const std::string text =
      Disassemble(VexanFetchClause(kVexanCfVtx, {Put(1, 5), dst, 0, 0}), DisasmTarget::Vexan, 0);
  EXPECT_NE(text.find("      0  VFETCH R1, R0.x, fc0  \n         FETCH_TYPE(INSTANCE_DATA) \n"), std::string::npos)
      << text;
}

TEST(VliwPrint, VertexBufInfoSetsError) {
  const std::uint32_t dst = Put(1, 0) | Put(1, 12) | Put(2, 15) | Put(3, 18) | Put(1, 21);
  int r = -1;
  const std::string text =
      Disassemble(VexanFetchClause(kVexanCfVtx, {14, dst, 0, 0}), DisasmTarget::Vexan, 0, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("\nError: Invalid vtx_inst field for a vertx fetch inst.\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      0  BUFINFO R1, fc0  \n"), std::string::npos) << text;
}

TEST(VliwPrint, GdsInTextureClauseStops) {
  // Memory read, raw op 4 -> GDS.
  int r = -1;
  const std::string text =
      Disassemble(VexanFetchClause(kVexanCfTex, {2 | Put(4, 8), 0, 0, 0}), DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NE(text.find("Error: opcode GDS cannot be placed in texture clause."), std::string::npos) << text;
  // The walk stops inside the clause, so the END that follows in the CF program is not reached.
  EXPECT_EQ(text.find("END_OF_PROGRAM"), std::string::npos);
}


TEST(VliwPrint, SubroutinesAfterTheProgramShownOnce) {
  Program p;
  CfFields call;
  call.addr = 3;
  Append(p, VexanCf(18, call));  // 00 CALL 3
  Append(p, {0, 0x08200000});    // 01 END
  Append(p, VexanCf(0));         // 02 NOP (before the subroutine)
  call.addr = 6;
  Append(p, VexanCf(18, call));  // 03 CALL 6 (raises the highest target)
  Append(p, VexanCf(20));        // 04 RET
  Append(p, VexanCf(0));         // 05 NOP
  Append(p, VexanCf(20));        // 06 RET
  Append(p, VexanCf(0));         // 07 never reached
  int r = -1;
  // After END the listing goes on at unit 2 and stops at the first RET at or past the highest call
  // target. The call at 03 raises that target from 3 to 6, so the RET at 04 is passed over and the
  // one at 06 ends the listing, leaving out unit 07.
  const std::string text = Disassemble(p, DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(text, std::string(kHeading) +
                      "00 CALL CALL_COUNT(0)  ADDR(3) \n01 END \nEND_OF_PROGRAM\n02 NOP \n"
                      "03 CALL CALL_COUNT(0)  ADDR(6) \n04 RET \n05 NOP \n06 RET \n\n");
}

TEST(VliwPrint, SubroutineWithoutReturnStopsAtCodeEnd) {
  Program p;
  CfFields call;
  call.addr = 0xffffff;  // far beyond the code
  p.words = VexanCf(18, call);
  p.Add({0, 0x08200000});
  int r = -1;
  const std::string text = Disassemble(p, DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 1);
  // The address reported is 16, the first one after END, and not the call target: the listing
  // moves forward one instruction at a time and runs out of code there.
  EXPECT_NE(text.find("Error: CF instruction @ addr 16 falls out of program range (size=16)."), std::string::npos)
      << text;
}

TEST(VliwPrint, DeepLoopNestingKeepsLinesWithinLimit) {
  Program p;
  // Every pass opens a loop that is not closed, so the indent grows by four columns a line. From
  // level 64 on, the indent alone (256) is wider than a line may be.
  for (int i = 0; i < 140; ++i) p.words.insert(p.words.end(), {0, VexanCf(4)[1]});
  p.Add({0, 0x08200000});
  int r = -1;
  const std::string text = Disassemble(p, DisasmTarget::Vexan, 1, &r);
  EXPECT_EQ(r, 0);
  std::size_t start = 0, lines = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    // The limit of 255 characters does not include the newline.
    EXPECT_LE(nl - start, 255u);
    start = nl + 1;
    ++lines;
  }
  // Empty line, heading, 140 loop lines (cut at 255 columns, each still ending its line), END,
  // END_OF_PROGRAM, closing line.
  EXPECT_EQ(lines, 1u + 1u + 140u + 2u + 1u);
  EXPECT_NE(text.find("\n    01 LOOP_AL i0 FAIL_JUMP_ADDR(0) \n"), std::string::npos);
}

TEST(VliwPrint, DecoderAndPrinterErrors) {
  // One malformed program with a piece of its expected text. The words start with the CF pairs;
  // where a case has a separate clause, its address is 2 and the clause begins at the fifth word,
  // such as the 15 of the texture opcode case.
  struct Case {
    const char* name;
    DisasmTarget t;
    std::vector<std::uint32_t> words;
    const char* message;
    // Not always 1 when an error is printed: the unfinished extended ALU instruction is reported,
    // but the listing completes and returns 0.
    int result;
  } cases[] = {
      {"export opcode above 94", DisasmTarget::Vexan, {0, Put(100, 22) | Put(1, 31)},
       "ERROR: ConvertCfRawBitsToCfExpStruct - invalid export op\n\n00 \nERROR: invalid export opcode\n", 1},
      {"extended ALU not completed", DisasmTarget::Wyran,
       {0, Put(12, 26) | Put(1, 31), 0, 0x08000000},
       "00 ALU_EXT \n\nERROR: extended alu cf is not completed\n\n01 END \n", 0},
      // The raw value stays in the opcode field (30: a texture clause), whose walk then fails.
      {"Tovan CF instruction 30", DisasmTarget::TovanA, {0, Put(30, 23), 0, Put(1, 21)},
       "\nERROR: ConvertCfRawBitsToCfNormalStruct - invalid cf inst\n\n00 TEX: ADDR(0) CNT(1) NO_BARRIER \n", 1},
      {"texture opcode 15 on Vexan", DisasmTarget::Vexan, {Put(2, 0), Put(1, 22), 0, 0x08200000, 15, 0, 0, 0},
       "      0  Invalid Tex Op (id=255) ", 1},
      {"vertex fetch type 3", DisasmTarget::UlvanA, {Put(2, 0), Put(kCfVtx, 23), 0, Put(1, 21), Put(3, 5), 0, 0, 0},
       "         \nError: Invalid fetch_type specified.\n", 1},
      {"RAT operation above 51", DisasmTarget::Vexan, {Put(60, 4), Put(86, 22) | Put(1, 31)},
       "00 MEM_RAT\nERROR: invalid export RAT opcode\n", 1},
      {"GDS operation without a line form", DisasmTarget::Vexan,
       {Put(2, 0), Put(3, 22), 0, 0x08200000, 2 | Put(4, 8), Put(20, 9), 0, 0},
       "      0  GDS_UNDEF Invalid gds_op for gds_alloc/consume R0.xxx  \n", 1},
      {"Wyran MOVA_INT to an unknown register", DisasmTarget::Wyran,
       {Put(2, 0), Put(8, 26) | Put(1, 31), 0, 0x08000000, Put(1, 31), Put(204, 7) | Put(9, 21)},
       "x: MOVA_INT    Error: unknown dst for mova_int", 1},
  };
  for (const Case& c : cases) {
    Program p;
    p.words = c.words;
    int r = -1;
    const std::string text = Disassemble(p, c.t, 1, &r);
    EXPECT_NE(text.find(c.message), std::string::npos) << c.name << "\n" << text;
    EXPECT_EQ(r, c.result) << c.name;
  }
}

TEST(VliwPrint, NullCodeOrSizePrintsOnlyTheClosingLine) {
  Collector c;
  CompileOutputView out;
  out.codeSize = 0;
  const std::uint32_t words[2] = {0, 0x08200000};
  EXPECT_EQ(PrintHwPixelShader(&c, &out, words, &c.cb, 0, DisasmTarget::Vexan), 1);
  // The size is valid now, so the null code pointer alone must cause the failure.
  out.codeSize = 8;
  EXPECT_EQ(PrintHwVertexShader(&c, &out, nullptr, &c.cb, 0, DisasmTarget::Vexan), 1);
  // One newline from each of the two calls above, with no heading.
  EXPECT_EQ(c.text, "\n\n");
  // No callback: nothing to print to, and no crash.
  EXPECT_EQ(PrintHwVertexShader(nullptr, &out, words, nullptr, 0, DisasmTarget::Vexan), 0);
}


TEST(VliwPrint, LineLimitDropsPiecesButKeepsNewlinesAndErrors) {
  struct Lines : TovanDisassembler {
    Collector col;
    // The output is set in the constructor body because col must exist first. The callback keeps
    // working on this object's own col, so the object must stay where it was built.
    Lines() { SetOutput(&col.cb, &col); }
  } d;
  const std::string wide(250, 'a');
  d.Write(wide);
  d.Write("123456");   // would reach 256: dropped whole
  d.Write("12345");    // exactly 255: kept
  d.WriteLine("x");    // no room: dropped, the line still ends
  d.Write(wide);
  // An error first ends the open line and then prints in full, though the 250 characters before it
  // leave no room. The second error starts on a fresh line, so its leading newline shows as an
  // empty line.
  d.WriteError("Error: a message that does not fit after the partial line.");
  d.WriteError("Error: short.");
  EXPECT_EQ(d.col.text, wide + "12345\n" + wide + "\nError: a message that does not fit after the partial line.\n" +
                            "\nError: short.\n");
  // A piece longer than a line is cut to 255 characters.
  d.col.text.clear();
  // Through WriteLine an oversized text is dropped and only the newline comes out, whereas Write
  // below keeps the first 255 characters.
  d.WriteLine(std::string(300, 'b'));
  EXPECT_EQ(d.col.text, "\n");
  // Clearing the collected text does not touch the disassembler's position in the line. That is
  // fine here because the previous output ended with a newline.
  d.col.text.clear();
  d.Write(std::string(300, 'c'));
  d.WriteLine("");
  EXPECT_EQ(d.col.text, std::string(255, 'c') + "\n");
}

}  // namespace
}  // namespace orv::vliw::test
