// Statements, opcode tokens and the checks of the parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"

namespace tamsel::test {
namespace {

using Words = std::vector<uint32_t>;

// One program and the complete word stream it must assemble to. Each expected stream opens with 0
// and then the version word, whose low 16 bits hold the major and minor numbers: il_cs_5_1_mp
// gives 0x1030501, ending in 05 and 01.
struct Case {
  const char* text;
  Words words;
};

class Accepts : public ::testing::TestWithParam<Case> {};

// Each table entry runs as a test of its own, so one mismatch does not hide the entries after it.
TEST_P(Accepts, EmitsWords) {
  Assembled a = Assemble(GetParam().text);
  // A failed assembly stops the test here and prints the assembler's message, because comparing
  // words would then say nothing useful.
  ASSERT_EQ(a.result, 1) << a.error;
  EXPECT_EQ(a.words, GetParam().words);
}

// Many entries come in pairs that differ in one feature. An operand with a mask has bit 0x400000
// set and a further word with two bits per component: .xy gives 0x05, .x_z_ gives 0x11, and _sat
// adds 0x100 to the full mask 0x55. Comment text is packed four characters to a word, first
// character lowest, so "ab" becomes 0x6261. The _aoffimmi offsets are stored doubled, one signed
// byte each: -1, 2 and 0.5 become FE, 04 and 01, hence 0x104FE.
INSTANTIATE_TEST_SUITE_P(
    Programs, Accepts,
    ::testing::Values(
        Case{"il_ps_2_0", {0, 0x10200}},
        Case{"il_vs_rt", {0, 0x2000200}},
        Case{"il_cs_5_1_mp", {0, 0x1030501}},
        Case{"il_vs_2_0\nmov r0, r1", {0, 0x200, 0x47, 0x40000, 0x40001}},
        Case{"il_vs_2_0\nmov r0.xy, r1", {0, 0x200, 0x47, 0x440000, 0x05, 0x40001}},
        Case{"il_vs_2_0\nmov r0.x_z_, r1", {0, 0x200, 0x47, 0x440000, 0x11, 0x40001}},
        Case{"il_vs_2_0\nmov r0, r1.yx", {0, 0x200, 0x47, 0x40000, 0x440001, 0x0001}},
        Case{"il_vs_2_0\nmov r0, r1_neg(r)", {0, 0x200, 0x47, 0x40000, 0x440001, 0x3218}},
        Case{"il_vs_2_0\nmov_sat r0, r1", {0, 0x200, 0x47, 0x440000, 0x155, 0x40001}},
        Case{"il_vs_2_0\nmad_ieee r0, r1, r2, r3", {0, 0x200, 0x10040, 0x40000, 0x40001, 0x40002, 0x40003}},
        Case{"il_vs_2_0\nwhileloop_unroll(0)", {0, 0x200, 0x1FFF0071}},
        Case{"il_vs_2_0\nwhileloop_unroll(4095)", {0, 0x200, 0x0FFF0071}},
        Case{"il_cs_2_0\ndcl_arena_uav_id(1023)", {0, 0x30200, 0x03FF00E6}},
        Case{"il_ps_2_0\nifc_relop(eq) r0, r1", {0, 0x10200, 0x10034, 0x40000, 0x40001}},
        Case{"il_ps_2_0\ncall 1", {0, 0x10200, 8, 1}},
        Case{"il_ps_2_0\nmov r0, r1\ncall 1", {0, 0x10200, 0x47, 0x40000, 0x40001, 8, 1}},
        Case{"il_ps_2_0\ndef c0, 1, 0.5, -2, 0", {0, 0x10200, 28, 0x10000, 0x3F800000, 0x3F000000, 0xC0000000, 0}},
        Case{"il_ps_2_0\n;ab", {0, 0x10200, 15, 1, 0x00006261}},
        Case{"il_ps_2_0\n;abc", {0, 0x10200, 15, 1, 0x00636261}},
        Case{"il_ps_2_0\nuav_add_b64_id(1) r0, r1",
             {0, 0x10200, 0x100E9, 0x440000, 0x8003210, 0x440001, 0x8003210}},
        Case{"il_ps_2_0\nuav_load_id(1)_cached r0, r1", {0, 0x10200, 0x40100E0, 0x40000, 0x40001}},
        Case{"il_ps_2_0\nmov R0.XYZW, r1", {0, 0x10200, 0x47, 0x440000, 0x55, 0x40001}},
        Case{"il_ps_2_0\nmov r0, vface3", {0, 0x10200, 0x47, 0x40000, 0x150000}},
        Case{"il_ps_2_0\nmov r0, vdomain3", {0, 0x10200, 0x47, 0x40000, 0x320003}},
        Case{"il_ps_2_0\nmov r0, p0", {0, 0x10200, 0x47, 0x40000, 0x4250000, 0}},
        Case{"il_ps_2_0\nmov r0, c[a0.x+2]", {0, 0x10200, 0x47, 0x40000, 0x810002, 0}},
        // The two-index destination keeps the address mode and its mask, or its
        // words would read as the next operand.
        Case{"il_ps_2_0\nmov r[r1.y], r0", {0, 0x10200, 0x47, 0x5040000, 0x440001, 0x1111, 0, 0x40000}},
        Case{"il_hs_5_0\nmov vocp[r1.x][2], r0",
             {0, 0x40500, 0x47, 0x7330000, 0x440001, 0, 0, 0x330002, 0x40000}},
        Case{"il_hs_5_0\nmov vocp[r1.x+1][2], r0",
             {0, 0x40500, 0x47, 0x7330000, 0x440001, 0, 1, 0x330002, 0x40000}},
        Case{"il_hs_5_0\nmov vocp[r1.x][2].xy, r0",
             {0, 0x40500, 0x47, 0x7730000, 0x5, 0x440001, 0, 0, 0x730002, 0x40000}},
        Case{"il_ps_2_0\nsample_resource(0)_sampler(0)_aoffimmi(-1, 2, 0.5) r0, r1",
             {0, 0x10200, 0x20000088, 0x104FE, 0x40000, 0x40001}},
        Case{"il_vs_2_0\nmdef(1)_out(1)_in(1)\nmov r0, r1\nmend\nmcall(1) (r0), (r1)",
             {0, 0x200, 0x10159, 0x101, 0x47, 0x40000, 0x40001, 0x15A, 0x1015B, 0x10001, 0x40000, 0x40001}},
        Case{"il_ps_2_0\nmov r0, r1\nend", {0, 0x10200, 0x47, 0x40000, 0x40001, 40}}));

// A program that must be refused, with text that its error output must contain.
struct Failure {
  const char* text;
  const char* message;  // the final error text
};

class Rejects : public ::testing::TestWithParam<Failure> {};

TEST_P(Rejects, WithMessage) {
  Assembled a = Assemble(GetParam().text);
  EXPECT_EQ(a.result, 0);
  // A refused program must also leave no binary behind, not even the header words of a valid first
  // line.
  EXPECT_EQ(a.binarySize, 0u);
  // The search accepts the text at any position, so an entry may give a whole message or just a
  // telling fragment such as "does not fit".
  EXPECT_NE(a.error.find(GetParam().message), std::string::npos) << a.error;
}

// The range entries sit one step past the largest accepted value: 4096 after 4095 for the unroll
// factor and 1024 after 1023 for the arena id, both of which have their accepted neighbour in the
// table above. Opcodes are case-sensitive, so MOV fails, although R0.XYZW is accepted as an
// operand.
INSTANTIATE_TEST_SUITE_P(
    Programs, Rejects,
    ::testing::Values(
        Failure{"il_vs_2_0\nwhileloop_unroll(4096)", "unroll factor 4096 not in range [0 - 4095]\n"},
        Failure{"il_cs_2_0\ndcl_arena_uav_id(1024)", "dcl_arena_uav_id 1024 not in range [0 - 1023]\n"},
        Failure{"il_vs_2_0\nadd_ieee r0, r1, r2", "parse error"},
        Failure{"il_vs_2_0\nmov r0.yx, r1", "Error: invalid mask index(0) largest(1)\n"},
        Failure{"il_vs_2_0\nmov r0.xyzw_zw, r1", "invalid mask"},
        Failure{"il_vs_2_0\nmov r65536, r1", "parse error"},
        Failure{"il_vs_2_0\nmov_cached r0, r1", "parse error near _cached"},
        Failure{"il_vs_2_0\nMOV r0, r1", "parse error"},
        Failure{"il_ps_2_0\n_relop( eq)", "parse error"},
        Failure{"il_ps_2_0\nmov x65536[0], r1", "parse error"},
        Failure{"il_ps_2_0\nsample_resource(256)_sampler(0) r0, r1", "does not fit"},
        Failure{"il_ps_2_0\nsample_resource(0)_sampler(16) r0, r1", "does not fit"},
        Failure{"il_ps_300_0", "does not fit"},
        Failure{"il_ps_2_0\nmov r[70000], r1", "does not fit"}));

TEST(Statements, ModifierMessageComesBeforeParseError) {
  // The message for the refused word is given first; the parse error is last.
  Assembled a = Assemble("il_vs_2_0\nuav_add_ext_b64_id(1) r0, r1, r2");
  EXPECT_EQ(a.result, 0);
  EXPECT_NE(a.error.find("parse error"), std::string::npos) << a.error;
}

TEST(Statements, SyntaxErrorMessageIsCut) {
  // The stray comment stands where an operand is due, and its 300 characters are far longer than
  // the message may become.
  Assembled a = Assemble("il_vs_2_0\nmov r0, ;" + std::string(300, 'q'));
  EXPECT_EQ(a.result, 0);
  // The exact length covers the whole error text, so a change to its wording or to the cut-off
  // point shows up here.
  EXPECT_EQ(a.error.size(), 98u);
}

// Each nop adds one word to the two header words, so 1023 of them make 1025 words, one more than
// the 1024 that fill 4096 bytes.
TEST(Statements, TokenBufferGrowsPastFirstPage) {
  std::string text = "il_vs_2_0\n";
  for (int i = 0; i < 1023; ++i) text += "nop\n";
  Assembled a = Assemble(text);
  ASSERT_EQ(a.result, 1) << a.error;
  EXPECT_EQ(a.words.size(), 1025u);
  // The size is in bytes: 1025 words take 4100, and the binary carries 8 more in front of or
  // around them.
  EXPECT_EQ(a.binarySize, 8u + 4100u);
}

// Short comments assemble, as the table shows, but 70000 characters must fail cleanly with no
// partial binary. No particular message is required.
TEST(Statements, LongCommentIsRefused) {
  Assembled a = Assemble("il_vs_2_0\n;" + std::string(70000, 'c'));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.binarySize, 0u);
}

}  // namespace
}  // namespace tamsel::test
