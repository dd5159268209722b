// The translator's program build over hand-made IR graphs: blocks, edges,
// dominators and regions, the default exports, and its failures. Each
// translated program must pass the SC program check.
#include "sc/sv/ir_translator.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"
#include "sc/sv/tests/ir_translator_fixture.h"

namespace orv::sc {
namespace {

// Translates hand-linked block graphs and checks the SC control flow graph built from them:
// blocks, dominators, regions, default exports and failure codes. A test links its blocks and
// edges in a TranslatorFixture, sets any stage word or generation it needs, then calls Translate
// and reads the result from the compiler's scCfg, scShaderInfo and scTargetInfo. Loops are made in
// two steps, Loop and later CloseLoop, so that more blocks can be put inside them first.
// Structured blocks need both their edges and their header and footer pointers.
TEST(IRTranslator, StraightProgramBuildsBlocksEdgesAndTheMainFunction) {
  TranslatorFixture f;
  Block* body = f.Plain();
  AddEdge(f.entry, body);
  AddEdge(body, f.exit);
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  SCCFG* sc = f.compiler.scCfg;
  SCBlock* entry = sc->GetMainEntryBlock();
  SCBlock* exit = sc->GetMainExitBlock();
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(entry->SuccCount(), 1u);
  EXPECT_EQ(exit->idom, SCBlockSuccessor(entry, 0));
  EXPECT_TRUE(f.compiler.scShaderInfo->IsPS());
  ASSERT_NE(f.compiler.scTargetInfo, nullptr);
  EXPECT_EQ(f.compiler.scTargetInfo->GetChipVariant(), 1);
  // A pixel shader gets no default exports.
  EXPECT_FALSE(SCBlockHasInstructions(exit));
}

TEST(IRTranslator, GenerationElevenFailsBeforeAnyBlock) {
  TranslatorFixture f;
  AddEdge(f.entry, f.exit);
  // The generation is a global that each Translate reads afresh, so one fixture can first fail and
  // then succeed.
  gGeneration = 11;
  EXPECT_EQ(f.Translate(), kStatusUnknownTarget);
  // The target is refused before the graph is created, so the failed compile leaves no half-built
  // one behind.
  EXPECT_EQ(f.compiler.scCfg, nullptr);
  gGeneration = 12;
  // The second run uses the same fixture and IR, which shows that the early failure does not spoil
  // a later translation.
  EXPECT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.compiler.scTargetInfo->GetChipVariant(), 2);
}

// entry -> a -> loop { body -> if (then: [break] | else) -> footer } -> post -> exit
void IfInLoop(TranslatorFixture& f, bool withBreak) {
  Block* a = f.Plain();
  AddEdge(f.entry, a);
  Block* post = nullptr;
  LoopHeader* loop = nullptr;
  // Returns the loop's body and leaves its footer pending until CloseLoop, which is why the if can
  // still be placed between them.
  Block* body = f.Loop(a, &post, &loop);
  // The if's blocks go between the body and the loop footer.
  auto* h = NewBlock<IfHeader>(&f.compiler, false);
  // Each insertion goes right before the loop footer, so the list order becomes body, header,
  // then, else, if footer, loop footer.
  f.ir->InsertBlockBefore(loop->footer, h);
  AddEdge(body, h);
  Block* then = withBreak ? static_cast<Block*>(NewBlock<BreakBlock>(&f.compiler, loop, 0))
                          : NewBlock<Block>(&f.compiler);
  f.ir->InsertBlockBefore(loop->footer, then);
  Block* otherwise = NewBlock<Block>(&f.compiler);
  f.ir->InsertBlockBefore(loop->footer, otherwise);
  auto* footer = NewBlock<IfFooter>(&f.compiler, h);
  f.ir->InsertBlockBefore(loop->footer, footer);
  // The edges alone do not tell which successor is the then side or where the if ends; these
  // pointers do.
  h->footer = footer;
  h->thenBlock = then;
  h->elseBlock = otherwise;
  AddEdge(h, then);
  AddEdge(h, otherwise);
  // A break leaves for the post-loop block, outside the loop, so the if footer is then reached
  // from the else side only.
  if (withBreak) AddEdge(then, post);
  else AddEdge(then, footer);
  AddEdge(otherwise, footer);
  // The if footer is the last block of the loop's body, so the loop is closed from there.
  f.CloseLoop(footer);
  AddEdge(post, f.exit);
}

TEST(IRTranslator, IfWithABreakAndPlainIfRegions) {
  for (const bool withBreak : {true, false}) {
    TranslatorFixture f;
    IfInLoop(f, withBreak);
    ASSERT_EQ(f.Translate(), 0) << withBreak;
    EXPECT_EQ(f.Problem(), "") << withBreak;
    int ifs = 0, breaks = 0, loops = 0;
    for (DListNode* n = f.compiler.scCfg->blocks.head.next; n != f.compiler.scCfg->blocks.End(); n = n->next) {
      const CFRegion* r = static_cast<SCBlock*>(n)->region;
      ASSERT_NE(r, nullptr);
      // A region can hold several blocks, so it is counted only at its entry block; otherwise one
      // loop would add to the total once per block.
      if (static_cast<SCBlock*>(n) != r->entry) continue;
      ifs += r->IsIfThenElse();
      breaks += r->IsSEME();
      loops += r->IsWhileLoop();
    }
    // An if with a branch that breaks has a second way out, so it must become a SEME region and
    // not an if-then-else. With the break the counts are 1 and 0, without it 0 and 1.
    EXPECT_EQ(breaks, withBreak ? 1 : 0);
    EXPECT_EQ(ifs, withBreak ? 0 : 1);
    EXPECT_EQ(loops, 1);
  }
}

TEST(IRTranslator, NestedLoopsGetDepthsFromTheOutside) {
  TranslatorFixture f;
  Block* a = f.Plain();
  AddEdge(f.entry, a);
  Block* outerPost = nullptr;
  Block* outerBody = f.Loop(a, &outerPost);
  // The inner loop's blocks sit inside the outer one's, before its footer.
  LoopFooter* outerFooter = f.pendingFooters.back().first;
  auto* inner = NewBlock<LoopHeader>(&f.compiler);
  f.ir->InsertBlockBefore(outerFooter, inner);
  AddEdge(outerBody, inner);
  Block* innerBody = NewBlock<Block>(&f.compiler);
  f.ir->InsertBlockBefore(outerFooter, innerBody);
  AddEdge(inner, innerBody);
  auto* innerFooter = NewBlock<LoopFooter>(&f.compiler, inner);
  f.ir->InsertBlockBefore(outerFooter, innerFooter);
  auto* innerPost = NewBlock<PostLoopFooter>(&f.compiler, inner);
  f.ir->InsertBlockBefore(outerFooter, innerPost);
  inner->footer = innerFooter;
  inner->postFooter = innerPost;
  AddEdge(innerBody, innerFooter);
  // The back edge; the edge from the inner header to its post footer below is the way out of the
  // loop.
  AddEdge(innerFooter, inner);
  AddEdge(inner, innerPost);
  // The outer body ends where the inner loop has been left, so the inner post footer leads on to
  // the outer footer.
  f.CloseLoop(innerPost);
  AddEdge(outerPost, f.exit);
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  std::vector<int32_t> depths;
  for (DListNode* n = f.compiler.scCfg->blocks.head.next; n != f.compiler.scCfg->blocks.End(); n = n->next) {
    const CFRegion* r = static_cast<SCBlock*>(n)->region;
    // Only a loop's entry block reports its depth. The outer header comes first in the list, which
    // gives 1 and then 2.
    if (r && r->IsWhileLoop() && r->entry == static_cast<SCBlock*>(n)) depths.push_back(r->LoopDepth());
  }
  EXPECT_EQ(depths, (std::vector<int32_t>{1, 2}));
  // Only the main function is a top-level region.
  EXPECT_TRUE(f.compiler.scCfg->regions.HasOneNode());
}

TEST(IRTranslator, VertexShaderWithoutExportsGetsPinnedDefaults) {
  struct Case {
    int32_t stage;
    uint32_t hardwareStage;
    int exports;
  };
  // Word 21: 4 VS, 0 LS, 2 ES.
  for (const Case k : {Case{0, 4, 2}, Case{0, 0, 0}, Case{0, 2, 0}, Case{5, 4, 2}, Case{5, 2, 0}, Case{3, 6, 0}}) {
    TranslatorFixture f(k.stage);
    // Must be set before Translate, because the same stage gets exports or none depending on this
    // word: stage 0 gets two with 4 and none with 0 or 2.
    f.words[21] = k.hardwareStage;
    AddEdge(f.entry, f.exit);
    ASSERT_EQ(f.Translate(), 0);
    EXPECT_EQ(f.Problem(), "");
    SCBlock* exit = f.compiler.scCfg->GetMainExitBlock();
    int exports = 0;
    for (SCInst* i = exit->FirstInst(); i; i = SCBlock::Next(i)) {
      // The exit block may hold nothing but exports.
      ASSERT_EQ(i->opcode, SCOpcode::exp);
      EXPECT_TRUE(f.compiler.scCfg->IsPinned(i));
      const SCOperand* target = i->GetDstOperand(0);
      const bool position = target->kind == SCOperandKind::ExportPosition;
      // The position export comes first, and whatever follows it must be a parameter export.
      EXPECT_EQ(target->kind, exports == 0 ? SCOperandKind::ExportPosition : SCOperandKind::ExportParam);
      // The first component is 0.0 for the position and 1.0 for the parameter, while the fourth is
      // 1.0 for both.
      EXPECT_EQ(i->GetSrcOperand(0)->valueLow, std::bit_cast<uint32_t>(position ? 0.0f : 1.0f));
      EXPECT_EQ(i->GetSrcOperand(3)->valueLow, std::bit_cast<uint32_t>(1.0f));
      ++exports;
    }
    EXPECT_EQ(exports, k.exports) << k.stage << " " << k.hardwareStage;
    // A lower bound that holds even when no export is made: three vector registers for stage 3,
    // four for the other stages here.
    EXPECT_GE(f.compiler.scShaderInfo->vectorRegisterCount, k.stage == 3 ? 3u : 4u);
  }
}

TEST(IRTranslator, InstructionsFailCleanlyUntilTheirTranslationExists) {
  {
    // A loop index outside every loop fails with 16.
    TranslatorFixture f;
    Block* body = f.Plain();
    AddEdge(f.entry, body);
    AddEdge(body, f.exit);
    IrBuilder build(&f.compiler);
    build.SetInsertPoint(body);
    build.Create(IrOp::IrLoopIndex);
    EXPECT_EQ(f.Translate(), kStatusLoopIndexOutsideLoop);
  }
  {
    // Any other instruction of the list ends the compile with 13 and its
    // opcode; one outside the block list produces nothing.
    TranslatorFixture f;
    Block* body = f.Plain();
    AddEdge(f.entry, body);
    AddEdge(body, f.exit);
    IrBuilder build(&f.compiler);
    build.SetInsertPoint(body);
    IRInst* add = build.Create(IrOp::IrAddFloat);
    // Clearing bit 0 takes the add out of what is translated, so the first run succeeds; setting
    // it again makes the same graph fail.
    add->flags[0] &= ~1u;
    EXPECT_EQ(f.Translate(), 0);
    add->flags[0] |= 1u;
    EXPECT_EQ(f.Translate(), kStatusInternal);
    EXPECT_EQ(f.compiler.failureValue, static_cast<uint32_t>(IrOp::IrAddFloat));
  }
}

TEST(IRTranslator, FootersWithoutTheirHeaderFail13) {
  {
    TranslatorFixture f;
    auto* h = NewBlock<IfHeader>(&f.compiler, false);
    // The footer is linked and reachable, but since its header is never visited, no if is open
    // when the footer is met.
    auto* footer = f.Linked<IfFooter>(h);  // its header is in no list
    AddEdge(f.entry, footer);
    AddEdge(footer, f.exit);
    EXPECT_EQ(f.Translate(), kStatusInternal);
  }
  {
    // A post-loop footer closing an if.
    TranslatorFixture f;
    auto* h = f.Linked<IfHeader>(false);
    auto* loop = NewBlock<LoopHeader>(&f.compiler);
    // Its own loop header is in no list, so the construct still open when this footer is reached
    // is the if, which is of the wrong kind.
    auto* post = f.Linked<PostLoopFooter>(loop);
    AddEdge(f.entry, h);
    AddEdge(h, post);
    AddEdge(post, f.exit);
    EXPECT_EQ(f.Translate(), kStatusInternal);
  }
}

}  // namespace
}  // namespace orv::sc
