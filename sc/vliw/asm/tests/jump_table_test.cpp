// Jump tables through the assembly driver on a third-generation chip: the
// table of case jumps after the jump-table word, the case entries patched
// as the case blocks start, the exits joined at the footer, and the case
// values a table cannot hold refused.
#include <cstdio>
#include <string>
#include <vector>

#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tests/asm_fixture.h"
#include "sc/vliw/asm/tests/flow_rig.h"

namespace orv::sc::vliw::testing {
namespace {

using Names = std::vector<std::string>;

struct TableFixture : FlowRig {
  TableFixture() {
    chip = 41;
    target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
    target.generationIndex = 6;
  }
  // A table over `values`, one case block of work each.
  JumpTableHeader* Table(const std::vector<int32_t>& values) {
    IRInst* jump = NewIRInst(IrOp::IrJumpTable, c);
    jump->SetFlag(0);
    jump->SetOperandNumKind(1, 0, kKindTemp, c);
    auto* h = NewBlock<JumpTableHeader>(c, jump);
    Place(h);
    auto* footer = NewBlock<JumpTableFooter>(c, h);
    for (uint32_t i = 0; i < values.size(); ++i) {
      Block* k = Place(NewBlock<Block>(c));
      AddEdge(h, k);
      h->SetCaseValue(i, values[i]);
      Work(k, 2 + static_cast<int32_t>(i % 6));
      AddEdge(k, footer);
    }
    Place(footer);
    return h;
  }
};

// Case values {0, 2}: JUMP, NOP, JUMP after the jump-table word, each case
// jump landing on its case and each case leaving for the footer.
TEST(JumpTables, TableOfCaseJumps) {
  TableFixture f;
  f.Table({2, 0});
  f.ExportFrom(f.in);
  ASSERT_EQ(f.Run(), 0);
  const std::string text = f.Text();
  if (getenv("SHOW")) std::printf("%s\n", text.c_str());
  EXPECT_EQ(f.Problems(), "");
  const Names words = f.CfNames();
  ASSERT_EQ(words.size(), 9u) << text;
  EXPECT_EQ(Names(words.begin() + 1, words.begin() + 4), (Names{"JUMP", "NOP", "JUMP"})) << text;
  // The jump-table word goes past the table when the selector is out of range.
  EXPECT_EQ(f.Cf(0, EncField::JumpTableAddr), 4u);
  // Value 0 is the second successor (its case block comes second), value 2 the first.
  EXPECT_EQ(f.Cf(1, EncField::CfAddr), 6u);
  EXPECT_EQ(f.Cf(3, EncField::CfAddr), 4u);
  EXPECT_EQ(words[5], "JUMP");
  EXPECT_EQ(words[7], "JUMP");
  EXPECT_EQ(f.Cf(5, EncField::CfAddr), 8u);
  EXPECT_EQ(f.Cf(7, EncField::CfAddr), 8u);
}

// Values a table cannot hold fail cleanly: a negative one would write before
// the table, a repeated one leaves a jump no case takes, a huge one reaches
// past the CF addresses (and would emit that many words).
TEST(JumpTables, RefusedCaseValues) {
  struct Case {
    std::vector<int32_t> values;
    int32_t status;
  };
  const Case cases[] = {
      {{0, -1}, kStatusAssemblerContract},
      {{1, 1}, kStatusAssemblerContract},
      {{0, 1 << 24}, kStatusProgramLimit},
      {{0, 0x7fffffff}, kStatusProgramLimit},
  };
  for (const Case& k : cases) {
    TableFixture f;
    f.Table(k.values);
    f.ExportFrom(f.in);
    EXPECT_EQ(f.Run(), k.status) << k.values[1];
  }
  // The older encoders have no jump-table word.
  TableFixture old;
  old.chip = 32;
  old.target.encoder = VliwEncoderFor(VliwGeneration::Tovan);
  old.target.generationIndex = 0;
  old.Table({0, 1});
  old.ExportFrom(old.in);
  EXPECT_EQ(old.Run(), kStatusAssemblerContract);
}

}  // namespace
}  // namespace orv::sc::vliw::testing
