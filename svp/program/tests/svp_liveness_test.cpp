// The liveness pass over parsed programs: which instructions each class
// keeps, how write modes narrow, nesting limits, and the programs it leaves
// unsplit.
#include <gtest/gtest.h>

#include <string>

#include "svp/program/svp_liveness.h"
#include "svp/program/svp_queries.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::Operand;
using programtest::ParseFixture;
using programtest::Vs;
using namespace programtest::types;

// Prepended to each body: o0 is the position, and o1 stands for the attributes.
const char* kDecl = "dcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n";

// Parses a body and runs the liveness pass on its forms in place, so the accessors below show the
// program after the pass.
struct Live {
  ParseFixture f;
  SvpLivenessResult result;
  int status = -1;
  explicit Live(const std::string& body, uint32_t fusion = kSvpFusionEnabled) {
    EXPECT_EQ(f.Parse(Vs(kDecl + body)), 0) << body;
    status = svpLivenessPass(svpKindForms(f.kind), f.Count(), f.kind.positionRegister, f.kind.positionMask, fusion,
                             &result);
  }
  // Kept instructions move up to close the gaps, so i counts survivors and not places in the
  // source. The position and attribute lists use the same numbering.
  const SvpDecodedInst& Kept(uint32_t i) const { return f.Form(i); }
  uint32_t Opcode(uint32_t i) const { return SvpOpcode(f.Form(i)); }
};

using List = std::vector<uint32_t>;

TEST(SvpLiveness, PositionOnlyProgramHasNoAttributes) {
  Live x("mul r0, v0, c0\nadd r1, v0, c1\nmov r2.xy, r0.zw\nmov o0, r0\n");
  ASSERT_EQ(x.status, 0);
  EXPECT_EQ(x.result.keptCount, 2u);  // the add and the unread mov are gone
  // The mov to o0 was fourth in the source and is now 1, behind the mul.
  EXPECT_EQ(x.result.positionList, (List{0, 1}));
  EXPECT_TRUE(x.result.attributeList.empty());
  EXPECT_EQ(x.Opcode(0), 73u);
  EXPECT_EQ(x.Opcode(1), 71u);
  EXPECT_EQ(x.result.outputWriteCount, 1u);
}

TEST(SvpLiveness, ClassesSplitAndWritesNarrow) {
  // r0.x feeds the position, r0.y an attribute; r0.zw nothing.
  Live x("mul r0, v0, c0\nmov o0, r0.xxxx\nmov o1, r0.yyyy\n");
  ASSERT_EQ(x.status, 0);
  ASSERT_EQ(x.result.keptCount, 3u);
  // The two movs read x and y of r0, so the mul narrows from 0xF to 1 + 2 = 3.
  EXPECT_EQ(svpWrittenMask(x.Kept(0)), 0x3u);
  // Instruction 0 is in both lists because each class needs one of its components.
  EXPECT_EQ(x.result.positionList, (List{0, 1}));
  EXPECT_EQ(x.result.attributeList, (List{0, 2}));
}

TEST(SvpLiveness, LaterOutputWritesTakeComponentsFromEarlierOnes) {
  // A later write takes over a component just when it is sure to replace it: o1.x after a full mov
  // leaves 0xF - 1 = 0xE. A cmov, another block or a possible return between the writes leaves the
  // first one whole.
  struct Case {
    const char* what;
    std::string body;
    // Counts flow instructions too: the ifnz case keeps two movs, the ifnz and the endif.
    uint32_t kept;
    uint32_t firstMask;  // of the first kept instruction
  } cases[] = {
      {"whole overwrite drops the first", "mov o1, v0\nmov o1, c0\n", 1, 0xF},
      {"partial overwrite narrows the first", "mov o1, v0\nmov o1.x, c0\n", 2, 0xE},
      {"a later cmov takes nothing", "mov o1, v0\ncmov o1, r3, c0\n", 2, 0xF},
      {"a write in another block takes nothing", "mov o1, v0\nifnz v0.x\nmov o1, c0\nendif\n", 4, 0xF},
      // Lanes that return early keep the first write.
      {"a conditional return between", "mov o1, v0\nifnz v0.x\nret_dyn\nendif\nmov o1, c0\n", 5, 0xF},
  };
  for (const Case& c : cases) {
    Live x(c.body);
    ASSERT_EQ(x.status, 0) << c.what;
    EXPECT_EQ(x.result.keptCount, c.kept) << c.what;
    EXPECT_EQ(svpWrittenMask(x.Kept(0)), c.firstMask) << c.what;
  }
}

TEST(SvpLiveness, TemporaryWrittenInALoopKeepsEverything) {
  Live x("whileloop\nmov r0, v0\nbreak\nendloop\nmov o0.x, r0.x\n");
  ASSERT_EQ(x.status, 0);
  ASSERT_EQ(x.result.keptCount, 5u);
  EXPECT_EQ(x.Opcode(1), 71u);
  // Only r0.x is read after the loop, yet the write is not narrowed.
  EXPECT_EQ(svpWrittenMask(x.Kept(1)), 0xFu);
  const List& p = x.result.positionList;
  const List& a = x.result.attributeList;
  // The mov is in the attribute list too, although nothing writes o1.
  EXPECT_NE(std::find(p.begin(), p.end(), 1u), p.end());
  EXPECT_NE(std::find(a.begin(), a.end(), 1u), a.end());
}

TEST(SvpLiveness, BreakMakesTheBlockNeedEverything) {
  // Nothing in the loop writes an output, yet the break keeps the loop.
  Live x("whileloop\nbreakc_relop(eq) v0.x, c0.x\nendloop\nmov o0, v0\n");
  ASSERT_EQ(x.status, 0);
  EXPECT_EQ(x.result.keptCount, 4u);
  EXPECT_EQ(x.result.positionList.size(), 4u);
  // The loop's three instructions count as attribute work without any attribute write; just the
  // mov to o0 is left out.
  EXPECT_EQ(x.result.attributeList, (List{0, 1, 2}));
}

TEST(SvpLiveness, ConditionWritersStay) {
  Live x("add r0, v0, c0\nifnz r0.x\nmov o1, v0\nendif\nmov o0, v0\n");
  ASSERT_EQ(x.status, 0);
  EXPECT_EQ(x.result.keptCount, 5u);
  // Nothing but the ifnz reads r0, which is enough to keep the add, narrowed to the tested x.
  EXPECT_EQ(svpWrittenMask(x.Kept(0)), 0x1u);
}

TEST(SvpLiveness, NestingLimitAndBalance) {
  // Wraps one attribute write in n balanced ifs, so the depth alone decides the status.
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ifnz v0.x\n";
    s += "mov o1, v0\n";
    for (int i = 0; i < n; ++i) s += "endif\n";
    return s + "mov o0, v0\n";
  };
  EXPECT_EQ(Live(nested(55)).status, 0);
  EXPECT_EQ(Live(nested(56)).status, 1);
  // An endif without an if and an if without an endif both give 1, the same status as nesting too
  // deep.
  EXPECT_EQ(Live("mov o0, v0\nendif\n").status, 1);
  EXPECT_EQ(Live("ifnz v0.x\nmov o0, v0\n").status, 1);
  SvpLivenessResult r;
  // A missing program gives 2, which sets it apart from bad nesting.
  EXPECT_EQ(svpLivenessPass(nullptr, 0, 0, 15, 0, &r), 2);
}

TEST(SvpLiveness, FusionMergesDotProductsIntoTheKeptProgram) {
  Live x("dp4 r0.x, v0, c4\ndp4 r0._y, v0, c5\ndp4 r0.__z, v0, c6\ndp4 r0.___w, v0, c7\nmov o0, r0\n");
  ASSERT_EQ(x.status, 0);
  ASSERT_EQ(x.result.keptCount, 2u);
  // Four dp4s that share v0, use c4 to c7 in turn and write x, y, z and w of r0 become one
  // instruction with opcode 69 that writes all four.
  EXPECT_EQ(x.Opcode(0), 69u);
  EXPECT_EQ(svpWrittenMask(x.Kept(0)), 0xFu);
  // With fusion disabled both dp4s and the mov remain.
  Live off("dp4 r0.x, v0, c4\ndp4 r0._y, v0, c5\nmov o0, r0\n", kSvpFusionDisabled);
  EXPECT_EQ(off.result.keptCount, 3u);
}

TEST(SvpLiveness, ProgramsItCannotFollowStayWhole) {
  std::string longSearch = "mov r0, v0\n";
  // Each add reads the r1.x written by the one before, so finding the writers behind o0 means
  // walking back through 300 links.
  for (int i = 0; i < 300; ++i) longSearch += "add r1.x, r0.x, r1.x\n";
  longSearch += "mov o0, r1\nmov r7, v0\n";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"a subroutine call", "call 1\nmov o0, v0\nmov r3, v0\nendmain\nfunc 1\nmov r0, r1\nret\n"},
      {"writer searches past their budget", longSearch},
  };
  for (const Case& c : cases) {
    Live x(c.body);
    ASSERT_EQ(x.status, 0) << c.what;
    EXPECT_TRUE(x.result.flags & kSvpLivenessUnsplit) << c.what;
    // Even the unread movs to r3 and r7 survive, and both lists name the whole program.
    EXPECT_EQ(x.result.keptCount, x.f.Count()) << c.what;
    EXPECT_EQ(x.result.positionList.size(), x.f.Count()) << c.what;
    EXPECT_EQ(x.result.attributeList.size(), x.f.Count()) << c.what;
    EXPECT_EQ(svpWrittenMask(x.Kept(x.f.Count() - 1)), 0xFu) << c.what;  // nothing narrowed
  }
}

}  // namespace
}  // namespace orv::svp
