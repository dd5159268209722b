// Input read counts and compacted lists, output-element records, and the
// marks of subroutines called under run-time-dependent flow.
#include <gtest/gtest.h>

#include "svp/program/svp_divergent_calls.h"
#include "svp/program/svp_io_lists.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::Operand;
using programtest::ParseFixture;
using programtest::Stream;
using programtest::Vs;
using namespace programtest::types;

// Output declaration of a register with a usage code and the listed components.
std::vector<uint32_t> DclOutput(uint32_t usage, uint32_t reg, uint32_t fields = 0xFF) {
  // Leaving fields at 0xFF gives a two-token declaration. Any other value sets bit 22 of the
  // operand and appends fields as a third token, so an explicit 0xFF can't be told from the
  // default.
  if (fields == 0xFF) return {125u | usage << 16, Operand(34, reg)};
  // fields holds two bits per component, x lowest: 0x33 is 00 11 00 11 in binary, so x and z; 0x03
  // is x alone.
  return {125u | usage << 16, Operand(34, reg) | 1u << 22, fields};
}

// Joins hand-encoded parts of two or three tokens in the order given, between two leading words
// and a closing 40, so a declaration can carry a component mask.
std::vector<uint32_t> Program(std::initializer_list<std::vector<uint32_t>> parts) {
  std::vector<uint32_t> t = {0, 0x200};
  for (const auto& p : parts) t.insert(t.end(), p.begin(), p.end());
  t.push_back(40);
  return t;
}

TEST(SvpIoLists, ReadCountsAndCompactedInputs) {
  ParseFixture f;
  ASSERT_EQ(f.Parse(Vs("dcl_input_generic v0\ndcl_input_generic v1\ndcl_input_generic v2\ndcl_output_position o0\n"
                       "mov r0, v0.xxyy\nadd r0, r0, v1.0z01\nmov o0, r0\n")),
            0);
  SvpKindIo io;
  svpCountIoUsage(f.kind, svpKindForms(f.kind), f.Count(), f.limits.words[kSvpLimitInputs], &io);
  // Reads count selectors, not instructions: v0.xxyy names x twice, so one mov gives 2 and sets
  // the read-twice bit.
  EXPECT_EQ(io.usage[0][0].reads, 2);
  EXPECT_EQ(io.usage[0][0].usage, kSvpUsageDeclared | kSvpUsageRead | kSvpUsageReadTwice);
  EXPECT_EQ(io.usage[0][2].reads, 0);
  EXPECT_EQ(io.usage[0][2].usage, kSvpUsageDeclared | kSvpUsageNeverRead);
  // The constant selectors in v1.0z01 read nothing, leaving z as the one component of v1 with a
  // count.
  EXPECT_EQ(io.usage[1][2].reads, 1);
  EXPECT_EQ(io.usage[2][0].usage, kSvpUsageDeclared | kSvpUsageNeverRead);
  svpBuildIoLists(f.kind, f.limits.words[kSvpLimitInputs], f.limits.words[kSvpLimitOutputs], &io);
  ASSERT_EQ(io.inputs.size(), 3u);  // v0.x, v0.y, v1.z
  // Bits 23 and 24 of reg hold the component, so v1.z gives 2.
  EXPECT_EQ(io.inputs[2].reg >> 23 & 3, 2u);
  // Bits 8 to 15 of first repeat the usage flags counted above, which is why counting must come
  // before the lists are built.
  EXPECT_EQ((io.inputs[0].first >> 8) & 0xFF, uint32_t(io.usage[0][0].usage));
  EXPECT_EQ(io.outputs.size(), 4u);
}

TEST(SvpIoLists, RelativeInputReadsCountEveryLaterRegister) {
  ParseFixture f;
  f.limits.words[kSvpLimitInputs] = 4;
  // Bit 23 makes the source operand relative to v1. The tokens name v1 and v3 but not v2, which
  // must be counted all the same.
  ASSERT_EQ(f.Parse(Stream({26, Operand(kInput, 1), 26, Operand(kInput, 3), 71, Operand(kTemp, 0),
                            Operand(kInput, 1) | 1u << 23, 0})),
            0);
  SvpKindIo io;
  svpCountIoUsage(f.kind, svpKindForms(f.kind), f.Count(), 4, &io);
  // The index is unknown until run time, so each register from the base v1 up to the limit of 4
  // may be the one read. v0 lies below the base and stays at 0.
  for (uint32_t r = 1; r < 4; ++r) EXPECT_EQ(io.usage[r][3].reads, 1) << r;
  EXPECT_EQ(io.usage[0][3].reads, 0);
}

TEST(SvpIoLists, OutputElementsMergeClassifyAndOrder) {
  ParseFixture f;
  // o0 position; o1 x and z only; o2 a colour; o3 plain.
  ASSERT_EQ(f.Parse(Program({DclOutput(0, 0), DclOutput(5, 1, 0x33), DclOutput(2, 2, 0x03), DclOutput(6, 3)})), 0);
  for (uint32_t flags : {0u, 8u}) {
    SvpKindIo io;
    // Flag 8 turns the colour treatment off. Without it o2 is a colour with mask 15 although just
    // x was declared; with it o2 is a plain float and keeps its declared mask of 1.
    svpBuildOutputElements(f.kind, flags, &io);
    ASSERT_EQ(io.elements.size(), 4u);
    EXPECT_EQ(io.elements[0].buffer, 1);
    // Mask bits follow the components: x is 1 and z is 4, together 5.
    EXPECT_EQ(io.elements[0].mask, 5);  // x and z merge
    EXPECT_EQ(io.elements[0].source, Operand(kOutput, 1));
    EXPECT_EQ(io.elements[1].buffer, 2);
    EXPECT_EQ(io.elements[1].kind, flags ? uint32_t(kSvpOutputFloat) : uint32_t(kSvpOutputColor));
    EXPECT_EQ(io.elements[1].mask, flags ? 1 : 15);
    EXPECT_EQ(io.elements[2].buffer, 3);
    EXPECT_EQ(io.elements[3].buffer, 0);  // position last
    EXPECT_EQ(io.elements[3].kind, uint32_t(kSvpOutputPosition));
    // The slots stay in register order, unlike the elements, where o0 moves to the end.
    EXPECT_EQ(io.usedSlots, (std::vector<uint32_t>{0, 1, 2, 3}));
  }
}

// Returns 99 for a label that was not recorded, so a missing function fails the comparison instead
// of passing as unmarked.
uint32_t MarkOf(const std::vector<SvpCalledFunction>& called, uint32_t label) {
  for (const SvpCalledFunction& f : called)
    if (f.label == label) return f.mark;
  return 99;
}

TEST(SvpDivergentCalls, MarksFollowTheFlowAroundCalls) {
  ParseFixture f;
  ASSERT_EQ(f.Parse(Vs("if_logicalnz r0.x\ncall 1\nendif\nifnz r0.x\ncall 2\nendif\ncall 3\n"
                       "whileloop\nbreak\ncall 4\nendloop\nendmain\n"
                       "func 1\ncall 5\nret\nfunc 2\nret\nfunc 3\ncall 5\nret\nfunc 4\nret\nfunc 5\nret\n")),
            0);
  std::vector<SvpCalledFunction> called;
  ASSERT_EQ(svpMarkDivergentCalls(svpKindForms(f.kind), f.Count(), &called), 0);
  // Calls 1 and 2 test the same r0.x; the kind of if decides the mark, not the operand.
  EXPECT_EQ(MarkOf(called, 1), 1u);  // under if_logicalnz
  EXPECT_EQ(MarkOf(called, 2), 0u);  // under ifnz
  EXPECT_EQ(MarkOf(called, 3), 0u);
  EXPECT_EQ(MarkOf(called, 4), 1u);  // after a break
  // Function 1 is marked and hands its mark on to 5; the unmarked call from function 3 does not
  // clear it.
  EXPECT_EQ(MarkOf(called, 5), 1u);  // reached both ways: the mark wins
}

TEST(SvpDivergentCalls, CyclesDepthAndMissingLabelsAreRefused) {
  // Builds n functions that each call the next, the last calling none. chain(2) is main to 1 to 2,
  // with no cycle, so depth alone decides the result.
  auto chain = [](int n) {
    std::string s = "call 1\nendmain\n";
    for (int i = 1; i <= n; ++i) s += "func " + std::to_string(i) + "\n" + (i < n ? "call " + std::to_string(i + 1) + "\n" : "") + "ret\n";
    return s;
  };
  // The last case separates a repeated call from recursion: meeting a function again is an error
  // just when it is still being walked.
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"a self-call", "call 1\nendmain\nfunc 1\ncall 1\nret\n", 1},
      {"a cycle through two", "call 1\nendmain\nfunc 1\ncall 2\nret\nfunc 2\ncall 1\nret\n", 1},
      {"an undeclared label", "call 7\nendmain\nfunc 1\nret\n", 1},
      {"56 deep", chain(56), 0},
      {"57 deep", chain(57), 1},
      {"one function called twice", "call 1\ncall 1\nendmain\nfunc 1\nret\n", 0},
  };
  for (const Case& c : cases) {
    ParseFixture f;
    // Parsing accepts cycles and undeclared labels; the refusal comes from the marking pass.
    ASSERT_EQ(f.Parse(Vs(c.body)), 0) << c.what;
    std::vector<SvpCalledFunction> called;
    EXPECT_EQ(svpMarkDivergentCalls(svpKindForms(f.kind), f.Count(), &called), c.status) << c.what;
  }
}

}  // namespace
}  // namespace orv::svp
