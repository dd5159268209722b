// Ifs opened from prepared compares, and script frames.
#include "sc/ilreader/il_conditional_blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(IlConditionalBlocks, TopLevelNestedAndInsideLoop) {
  IlBuildFixture f;
  OneInstruction one(f, "if_logicalnz r3.y\nendif");
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  std::vector<IfHeader*> ifs;
  std::vector<LoopHeader*> loops;
  IfHeader* outer = nullptr;
  IfHeader* inner = nullptr;
  // Made without sources: opening the block fills operand 1 from the instruction the reader stands
  // on, here r3.y, and places the compare in the header.
  IRInst* cond = NewIRInst(IrOp::IrCmp1D, f.c);
  ASSERT_EQ(f.Armed([&] { outer = OpenConditionalBlock(state, *one.reader, cond, 0, nullptr, ifs, loops, false); }), 0);
  EXPECT_EQ(outer->condition, cond);
  EXPECT_EQ(cond->block, outer);
  EXPECT_NE(outer->thenBlock, nullptr);
  EXPECT_EQ(outer->topLevel, 1);
  EXPECT_EQ(cond->ops[1].number, 3);
  EXPECT_EQ(cond->ops[1].kind, RegKindForILType(f.c, 4));
  EXPECT_EQ(cond->GetOperandSwizzle(1), 0x01010101u);  // y in every channel
  EXPECT_NE(cond->GetOperandReg(1), nullptr);          // bound
  // The new header is pushed on the caller's stack of open ifs, which the nested call below
  // extends.
  EXPECT_EQ(ifs, std::vector<IfHeader*>{outer});

  // The test puts this loop on the stack of open loops without connecting it to the graph; being
  // on that stack is enough for its open ifs to be counted.
  LoopHeader* loop = NewBlock<LoopHeader>(f.c);
  loops.push_back(loop);
  IRInst* cond2 = NewIRInst(IrOp::IrCmp1D, f.c);
  ASSERT_EQ(f.Armed([&] { inner = OpenConditionalBlock(state, *one.reader, cond2, 1, outer, ifs, loops, false); }), 0);
  EXPECT_EQ(inner->topLevel, 0);
  EXPECT_EQ(inner->parentIf, outer);
  // Opening the inner if clears the mark on its parent, while the inner one, with nothing inside
  // it yet, keeps its own.
  EXPECT_EQ(outer->noNestedIf, 0);
  EXPECT_EQ(inner->noNestedIf, 1);
  // The count is 1 and not 2 because the outer if was opened before the loop was on the stack.
  EXPECT_EQ(loop->openIfs, 1);
  EXPECT_EQ(ifs, (std::vector<IfHeader*>{outer, inner}));
}

TEST(IlConditionalBlocks, ScriptFrames) {
  IlBuildFixture f;
  IlBuildState state(f.cfg);
  const uint32_t caller[] = {1, 2, 3}, callee[] = {4};
  int32_t position = 2;
  std::vector<ScriptFrame*> frames;
  // The call returns the script to go on with and saves where the caller stood. Position is passed
  // by reference: the old value 2 must reach the frame before the variable is reset to -1.
  EXPECT_EQ(PushScriptFrame(state, caller, position, f.body, callee, frames), callee);
  EXPECT_EQ(position, -1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]->script, caller);
  EXPECT_EQ(frames[0]->position, 2);
  EXPECT_EQ(frames[0]->block, f.body);
}

}  // namespace
}  // namespace orv::sc::testing
