// The flow pre-pass: what the translator receives of IL programs written as
// text and assembled with the project's assembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sc/core/sc_interface.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/tests/il_reader_test_support.h"

namespace orv::sc::testing {
namespace {

using Names = std::vector<std::string>;

std::string PixelIl(const std::string& body) { return "il_ps_2_0\n" + body + "end\n"; }

TEST(IlFlow, ConditionalBreakBecomesIfBreakEndif) {
  ReaderFixture f;
  const auto words = AssembleIl(PixelIl("whileloop\nbreakc_relop(eq) r0.x, r1.x\nmov r2, r3\nendloop\n"));
  std::vector<uint32_t> ifcWords;
  ReaderRun run = RunReader(f, words, [&](ILReader& r) {
    if (r.CurrentOpcode() == 52) ifcWords.assign(r.TokenAt(0), r.TokenAt(0) + r.TokenIndex());
  });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.delivered, (Names{"whileloop", "ifc", "break", "endif", "mov", "endloop"}));
  // The same relation and operands as the breakc (words 3.. of the stream).
  ASSERT_EQ(ifcWords.size(), 5u);
  EXPECT_EQ(ifcWords[0], 52u | (1u << 16));
  EXPECT_EQ(std::vector<uint32_t>(ifcWords.begin() + 1, ifcWords.end()),
            std::vector<uint32_t>(words.begin() + 4, words.begin() + 8));
}

TEST(IlFlow, ConditionalCallBecomesIfCallEndif) {
  ReaderFixture f;
  SetOption(f.compiler, Option::InlineCalls, false);
  uint32_t calledFunction = 0;
  ReaderRun run = RunReader(f, AssembleIl("il_vs_2_0\ncallnz r0, 3\nendmain\nfunc 3\nmov r1, r2\nret\nend\n"),
                            [&](ILReader& r) {
                              if (r.CurrentOpcode() == 8) calledFunction = *r.TokenAt(1);
                            });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.delivered, (Names{"ifnz", "call", "endif", "endmain", "func", "mov"}));
  EXPECT_EQ(calledFunction, 3u);

  ReaderFixture inlined;
  EXPECT_EQ(Delivered(inlined, "il_vs_2_0\ncallnz r0, 3\nendmain\nfunc 3\nmov r1, r2\nret\nend\n"),
            (Names{"ifnz", "mov", "endif"}));
}

TEST(IlFlow, ConstantConditionsAreDecided) {
  const std::string defs = "def c0, 1.0, 2.0, 3.0, 4.0\ndef c1, 1.0, 5.0, 6.0, 7.0\ndef c2, 2.0, 2.0, 2.0, 2.0\n";
  const std::string branches = "mov r0, r1\nelse\nadd r2, r3, r4\nendif\n";
  struct Case {
    std::string condition;
    Names expected;
  };
  const Case cases[] = {
      {"ifc_relop(eq) c0, c1\n", {"def", "def", "def", "mov"}},
      {"ifc_relop(eq) c0, c2\n", {"def", "def", "def", "add"}},
      {"ifc_relop(lt) c0, c2\n", {"def", "def", "def", "mov"}},
      {"ifc_relop(eq) c0.y, c2\n", {"def", "def", "def", "mov"}},
      // No literal recorded under c5: delivered.
      {"ifc_relop(eq) c0, c5\n", {"def", "def", "def", "ifc", "mov", "else", "add", "endif"}},
      // A relatively addressed constant is not the constant its number names.
      {"ifc_relop(eq) c[a0.x+1], c1\n", {"def", "def", "def", "ifc", "mov", "else", "add", "endif"}},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    EXPECT_EQ(Delivered(f, PixelIl(defs + c.condition + branches)), c.expected) << c.condition;
  }
  ReaderFixture off;  // literals not recorded
  SetOption(off.compiler, Option::RecordLiteralDefinitions, false);
  EXPECT_EQ(Delivered(off, PixelIl(defs + "ifc_relop(eq) c0, c1\n" + branches)),
            (Names{"def", "def", "def", "ifc", "mov", "else", "add", "endif"}));
}

TEST(IlFlow, BooleanConditionsAreDecidedOnBooleanRegistersOnly) {
  const std::string branches = "mov r0, r1\nelse\nadd r2, r3, r4\nendif\n";
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, PixelIl("defb b0, 0\nifnz b0\n" + branches)), (Names{"defb", "add"}));
  EXPECT_EQ(Delivered(f, PixelIl("defb b0, 1\nifnz b0\n" + branches)), (Names{"defb", "mov"}));
  // r0 shares b0's number but is no boolean constant.
  EXPECT_EQ(Delivered(f, PixelIl("defb b0, 1\nifnz r0\n" + branches)),
            (Names{"defb", "ifnz", "mov", "else", "add", "endif"}));
}

TEST(IlFlow, SwitchCasesEachEndInABreak) {
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, PixelIl("switch r0\n"
                            "case 1\nmov r1, r1\n"
                            "case 2\nadd r2, r2, r2\nbreak\n"
                            "case 3\nmul r3, r3, r3\nbreak\n"
                            "default\nmad r4, r4, r4, r4\nbreak\n"
                            "endswitch\n")),
            (Names{"switch", "case", "mov", "add", "break", "case", "add", "break", "case", "mul", "break",
                   "default", "mad", "endswitch"}));
}

// Code after the break that ends a case never runs: none of it is
// delivered, whatever it holds.
TEST(IlFlow, CodeAfterTheBreakOfACaseIsDropped) {
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, PixelIl("switch r0\n"
                            "case 1\nmov r1, r1\nbreak\nadd r9, r9, r9\nif_logicalnz r9.x\nmov r8, r8\nendif\n"
                            "switch r9\ndefault\nbreak\nendswitch\n"
                            "case 2\nmov r2, r2\nbreak\nmul r7, r7, r7\n"
                            "default\nmov r3, r3\nbreak\nmov r6, r6\n"
                            "endswitch\nmad r4, r4, r4, r4\n")),
            (Names{"switch", "case", "mov", "break", "case", "mov", "break", "default", "mov", "endswitch", "mad"}));
}

TEST(IlFlow, SwitchDefaultLeftFromPushedTokens) {
  // The break that leaves the default section comes from a rewritten breakc.
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, PixelIl("def c0, 1.0, 1.0, 1.0, 1.0\ndef c1, 1.0, 1.0, 1.0, 1.0\n"
                            "switch r0\ncase 1\nmov r1, r1\nbreak\n"
                            "default\nbreakc_relop(eq) c0, c1\nadd r2, r2, r2\nbreak\n"
                            "endswitch\nmul r3, r3, r3\n")),
            (Names{"def", "def", "switch", "case", "mov", "break", "default", "endswitch", "mul"}));
}

// A continue straight in a case leaves the case as a break does (the
// default's skips to the endswitch); under an if of the case it drops the
// rest of the if's block as in a loop.
TEST(IlFlow, ContinueInACaseEndsTheCase) {
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, PixelIl("whileloop\nswitch r0\n"
                            "case 1\nmov r1, r1\ncontinue\nmov r9, r9\n"
                            "case 2\nif_logicalnz r2.x\ncontinue\nmov r2, r2\nendif\nadd r2, r2, r2\nbreak\n"
                            "case 3\nswitch r3\ncase 4\ncontinue\ndefault\nbreak\nendswitch\nbreak\n"
                            "default\ncontinue\nmov r4, r4\nbreak\n"
                            "endswitch\nmul r5, r5, r5\nendloop\n")),
            (Names{"whileloop", "switch", "case", "mov", "continue", "break",
                   "case", "if_logicalnz", "continue", "endif", "add", "break",
                   "case", "switch", "case", "continue", "break", "default", "endswitch", "break",
                   "default", "continue", "endswitch", "mul", "endloop"}));
  // With no case around it the default's continue always jumps: the rest of
  // the loop's body is dropped as after a continue outside a switch.
  ReaderFixture g;
  EXPECT_EQ(Delivered(g, PixelIl("whileloop\nswitch r0\ndefault\ncontinue\nmov r1, r1\nendswitch\nmov r2, r2\n"
                            "endloop\nadd r3, r3, r3\n")),
            (Names{"whileloop", "switch", "default", "continue", "endswitch", "endloop", "add"}));
}

TEST(IlFlow, BreakDropsTheRestOfItsBlock) {
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, PixelIl("whileloop\nbreak\nmov r0, r0\nifnz r0\nmov r1, r1\nendif\nendloop\nadd r2, r2, r2\n")),
            (Names{"whileloop", "break", "endloop", "add"}));
}

TEST(IlFlow, InlinedCalls) {
  ReaderFixture f;
  const std::string body = "endmain\nfunc 1\nmov r0, r1\nret\nend\n";
  EXPECT_EQ(Delivered(f, "il_vs_2_0\ncall 1\nadd r5, r5, r5\n" + body), (Names{"mov", "add"}));

  // A function called twice is scanned once: the second call costs its call
  // and body words (and one more scanned word), no second scan.
  uint32_t once = 0, twice = 0;
  RunReader(f, AssembleIl("il_vs_2_0\ncall 1\n" + body), [&](ILReader& r) { once = r.DecodedCount(); });
  RunReader(f, AssembleIl("il_vs_2_0\ncall 1\ncall 1\n" + body), [&](ILReader& r) { twice = r.DecodedCount(); });
  EXPECT_EQ(twice - once, 1u + 1u + 2u);
}

TEST(IlFlow, DynamicReturnInsideAnInlinedFunction) {
  ReaderFixture f;
  std::vector<uint32_t> trailing;
  ReaderRun run = RunReader(
      f, AssembleIl("il_vs_2_0\ncall 1\nendmain\nfunc 1\nifnz r0\nret_dyn\nendif\nmov r1, r1\nret\nend\n"),
      [&](ILReader& r) {
        if (r.CurrentOpcode() == 115 || r.CurrentOpcode() == 110) trailing.push_back(*r.TokenAt(r.OperandEnd()));
      });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.delivered, (Names{"ifnz", "ret_dyn", "endif", "mov", "endfunc"}));
  EXPECT_EQ(trailing, (std::vector<uint32_t>{1, 1}));  // inline depth, depth after return + 1
}

// With nothing open a dynamic return is a plain `ret` and goes as one does:
// delivered, it would end the main program before the code after it.
TEST(IlFlow, DynamicReturnWithNothingOpenGoesAsAPlainReturn) {
  ReaderFixture f;
  SetOption(f.compiler, Option::InlineCalls, false);
  const std::string rest = "init_shared_registers\nmov r1, r1\nend\n";
  const Names plain = Delivered(f, "il_cs_2_0\nret\n" + rest);
  EXPECT_EQ(Delivered(f, "il_cs_2_0\nret_dyn\n" + rest), plain);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "ret"), 0);
}

TEST(IlFlow, ReturnsInAHullPhaseAndWithDeclaredFunctionBodies) {
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, "il_hs_2_0\nhs_fork_phase 1\nifnz r0\nret_dyn\nendif\nmov r1, r1\nret\nendphase\nend\n"),
            (Names{"hs_fork_phase", "ifnz", "ret_dyn", "endif", "mov", "endfunc", "endphase"}));
  EXPECT_EQ(Delivered(f, "il_hs_2_0\nhs_fork_phase 1\nmov r1, r1\nret\nendphase\nend\n"),
            (Names{"hs_fork_phase", "mov", "endphase"}));
  // Declared function bodies keep their calls even when calls are inlined.
  EXPECT_EQ(Delivered(f, "il_vs_2_0\ndcl_function_body 1\ncall 1\nendmain\nfunc 1\nmov r0, r0\nret\nend\n"),
            (Names{"dcl_function_body", "call", "endmain", "func", "mov"}));
}

TEST(IlFlow, EqualHullPhasesMerge) {
  ReaderFixture f;
  EXPECT_EQ(Delivered(f, PixelIl("hs_fork_phase 1\nmov r0, r0\nendphase\nhs_fork_phase 1\nadd r1, r1, r1\nendphase\n"
                            "hs_fork_phase 2\nmul r2, r2, r2\nendphase\n")),
            (Names{"hs_fork_phase", "mov", "add", "endphase", "hs_fork_phase", "mul", "endphase"}));
}

TEST(IlFlow, SharedRegisterSetUpIsSynthesised) {
  ReaderFixture f;
  const std::vector<uint32_t> words = {0, 0x00030000, 210, 40};
  EXPECT_EQ(RunReader(f, words).delivered,
            (Names{"dcl_cb", "mov", "whileloop", "ige", "if_logicalnz", "break", "endif",
                   "init_shared_registers", "endloop"}));
}

// Programs whose constructs do not balance, and calls that cannot be
// resolved, fail instead of reaching the translator.
TEST(IlFlow, ClientConstantsOfTheStageSet) {
  const int32_t bools0[] = {0, 5}, bools1[] = {1};
  const int32_t ints1[][4] = {{1, 2, 3, 4}};
  const SCConstFloatEntry floats1[] = {{0, 9, {1.5f, 2, 3, 4}}};
  SCCompileInput input{};
  input.boolArrays[0] = bools0;
  input.boolCounts[0] = 2;
  input.boolArrays[1] = bools1;
  input.boolCounts[1] = 1;
  input.int4Tables[1] = ints1;
  input.int4Counts[1] = 1;
  input.floatTables[1] = floats1;
  input.floatCounts[1] = 1;
  ReaderFixture f;
  ILReader vertex(nullptr, 0, f.compiler), pixel(nullptr, 0, f.compiler);
  LoadClientConstants(0, input, vertex);
  LoadClientConstants(1, input, pixel);
  EXPECT_EQ(vertex.FindBoolConstant(0), 0);
  EXPECT_EQ(vertex.FindBoolConstant(1), 1);
  EXPECT_EQ(pixel.FindBoolConstant(0), 1);
  EXPECT_EQ(pixel.FindBoolConstant(1), -1);
  int32_t i4[4];
  EXPECT_TRUE(pixel.FindIntConstant(0, i4));
  EXPECT_EQ(i4[3], 4);
  float v[4];
  EXPECT_TRUE(pixel.FindFloatConstant(9, v, 0));
  EXPECT_FLOAT_EQ(v[2], 1.5f);
  EXPECT_FALSE(vertex.FindFloatConstant(9, v, 0));
}

TEST(IlFlow, UnbalancedProgramsFail) {
  struct Case {
    std::string text;
    int32_t status;
  };
  const Case cases[] = {
      {PixelIl("endif\n"), 13},
      {PixelIl("else\n"), 13},
      {PixelIl("endloop\n"), 13},
      {PixelIl("endswitch\n"), 13},
      {PixelIl("case 1\n"), 13},
      {PixelIl("default\n"), 13},
      {PixelIl("break\n"), 13},
      {PixelIl("whileloop\n"), 13},
      {PixelIl("ifnz r0\nmov r0, r0\n"), 13},
      {PixelIl("switch r0\nendloop\n"), 13},
      {PixelIl("whileloop\nendswitch\n"), 13},
      {"il_vs_2_0\ncall 1\nendmain\nfunc 1\nwhileloop\nret\nendloop\nret\nend\n", 13},
      {"il_vs_2_0\ncall 7\nendmain\nfunc 1\nret\nend\n", kStatusUnknownFunction},
      {"il_vs_2_0\ncall 1\nendmain\nfunc 1\nret\nfunc 1\nret\nend\n", kStatusFunctionRedefined},
      // The function scan never meets `end`.
      {"il_vs_2_0\ncall 1\nendmain\nfunc 1\nret\n", 13},
      // The look past endphase finds the end of the program.
      {"il_ps_2_0\nhs_fork_phase 1\nendphase\n", 13},
      // A constant-false if whose endif never comes.
      {PixelIl("defb b0, 0\nifnz b0\nmov r0, r0\n"), 13},
      // A constant-true if whose else section never ends, a default section
      // skipped to an endswitch that never comes.
      {PixelIl("defb b0, 1\nifnz b0\nmov r0, r0\nelse\nmov r1, r1\n"), 13},
      {PixelIl("switch r0\ndefault\nmov r0, r0\n"), 13},
      // An if of a case still open at endswitch: the case that fell through
      // would be re-delivered around it without end.
      {PixelIl("switch r0\ncase 1\nmov r1, r1\ncase 2\nifnz r0\nmov r2, r2\ndefault\nbreak\nendswitch\n"), 13},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    ReaderRun run = RunReader(f, AssembleIl(c.text));
    EXPECT_EQ(run.status, c.status) << c.text;
    // Each is refused where it goes wrong, not after the work budget.
    EXPECT_LT(run.delivered.size(), 20u) << c.text;
  }
}

TEST(IlFlow, NestedCallsAreBoundedByTheWorkBudget) {
  // Each function calls the next twice: 2^20 bodies.
  std::string text = "il_vs_2_0\ncall 0\nendmain\n";
  for (int i = 0; i < 20; ++i)
    text += "func " + std::to_string(i) + "\ncall " + std::to_string(i + 1) + "\ncall " + std::to_string(i + 1) +
            "\nret\n";
  text += "func 20\nmov r0, r0\nret\nend\n";
  ReaderFixture f;
  const auto words = AssembleIl(text);
  const int32_t status = f.compiler->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.compiler);
    reader.SetDecodeBudget(100000);
    while (reader.NextInstruction()) {
    }
  });
  EXPECT_EQ(status, 13);
}

}  // namespace
}  // namespace orv::sc::testing
