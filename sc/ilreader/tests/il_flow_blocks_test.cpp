// Structured control flow: the blocks, edges and nesting levels the IL's
// ifs, loops, breaks, continues and switches become.
#include "sc/ilreader/il_flow_blocks.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/tests/il_flow_translate_fixture.h"

namespace orv::sc::testing {
namespace {

// The translation's record of `loop`; an empty one (and a failure) when it has none.
const IlLoopRecord& RecordOf(IlBlockState& blocks, const LoopHeader* loop) {
  // Static, so the reference returned for a missing record stays valid after the call. ADD_FAILURE
  // does not stop the test, and the caller goes on to read this empty record instead of a null
  // pointer.
  static const IlLoopRecord kNone;
  const IlLoopRecord* record = blocks.LoopRecordOf(loop);
  if (!record) ADD_FAILURE() << "no record for the loop";
  return record ? *record : kNone;
}


// Walks the CFG's block chain from its first block and returns the match that follows `skip`
// earlier ones, so 0 gives the first and 1 the second. Returns null when there are too few
// matches. The cast is unchecked: `is` has to be the predicate that belongs to T. The &&
// short-circuits, so `skip` counts down on matching blocks and not on the others.
template <class T>
T* First(const CFG& cfg, bool (Block::*is)() const, int skip = 0) {
  for (Block* b = cfg.FirstBlock(); b; b = cfg.NextBlock(b))
    if ((b->*is)() && skip-- == 0) return static_cast<T*>(b);
  return nullptr;
}

// Plugged into the test chip as config.intCondition, where the translation of a switch gets the
// compare for each case. It ignores the unnamed arguments, writes a fixed condition word and keeps
// just the register and the case value. The literal goes straight into an operand word, so a test
// can read it back without looking up a constant definition.
IRInst* CaseCompare(int32_t, int32_t reg, int32_t, int32_t literal, uint32_t, Block*, Compiler* c) {
  IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
  ConditionWord(cmp) = 7;
  cmp->SetOperandNumKind(1, reg, 0, c);
  cmp->OpWord(14) = static_cast<uint32_t>(literal);  // the case value, for the test to see
  return cmp;
}

// The IL has no else here, yet the header must still have an else block, so that the footer is
// reached by two separate edges.
TEST(IlFlowBlocks, IfWithoutElseGetsAnEmptyElseBlock) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("if_logicalnz r0.y\nmov r1, r1\nendif\nadd r2, r2, r2\n")), 0);
  // Of the two SIMPLE blocks between header and footer, one is the then block with the mov and the
  // other the else block made for the missing else. The SIMPLE after the footer takes the add.
  EXPECT_EQ(f.Layout(), "ENTRY SIMPLE IF_HEADER SIMPLE SIMPLE IF_FOOTER SIMPLE EXIT");
  auto* header = First<IfHeader>(*f.cfg, &Block::IsIfHeader);
  ASSERT_NE(header, nullptr);
  // if_logicalnz gives condition word 7; the nested test below expects 6 for if_logicalz.
  EXPECT_EQ(ConditionWord(header->condition), 7u);
  // The selected component is repeated in all four swizzle bytes: y is component 1, hence 0x01
  // four times.
  EXPECT_EQ(header->condition->GetOperandSwizzle(1), 0x01010101u);
  ASSERT_NE(header->elseBlock, nullptr);
  EXPECT_EQ(header->footer->NumPredecessors(), 2u);
  EXPECT_EQ(header->footer->NumSuccessors(), 1u);
  EXPECT_TRUE(f.blocks.ifStack.empty());
  f.ExpectValid();
}

// The inner if opens and closes inside the outer's then path. It must link to its parent and clear
// the outer's noNestedIf, while the outer's own footer still gets one edge from each arm.
TEST(IlFlowBlocks, NestedIfsAndElse) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("if_logicalz r0.x\nif_logicalnz r1.x\nmov r1, r1\nendif\nelse\nmov r2, r2\nendif\n")), 0);
  auto* outer = First<IfHeader>(*f.cfg, &Block::IsIfHeader);
  auto* inner = First<IfHeader>(*f.cfg, &Block::IsIfHeader, 1);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(ConditionWord(outer->condition), 6u);
  EXPECT_EQ(inner->parentIf, outer);
  EXPECT_EQ(inner->topLevel, 0);
  EXPECT_EQ(outer->noNestedIf, 0);
  EXPECT_EQ(outer->footer->NumPredecessors(), 2u);
  f.ExpectValid();
}

// A header carries the level of the code around the loop, its footer the level of the body, and
// the post-footer returns to the outside level. For the inner loop that is 1, 2 and 1; the outer
// header and post-footer are both at 0.
TEST(IlFlowBlocks, LoopsNestingLevelsAndEdges) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("whileloop\nmov r0, r0\nwhileloop\nmov r1, r1\nendloop\nendloop\nadd r2, r2, r2\n")), 0);
  auto* outer = First<LoopHeader>(*f.cfg, &Block::IsLoopHeader);
  auto* inner = First<LoopHeader>(*f.cfg, &Block::IsLoopHeader, 1);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer->nestingLevel, 0);
  EXPECT_EQ(inner->nestingLevel, 1);
  EXPECT_EQ(inner->footer->nestingLevel, 2);
  EXPECT_EQ(inner->postFooter->nestingLevel, 1);
  EXPECT_EQ(outer->postFooter->nestingLevel, 0);
  // Back edge footer -> header, and the header's way out through the post-footer.
  EXPECT_EQ(inner->footer->Successor(0), inner);
  // Each endloop has to undo the level its loop added, so two opened and closed loops end at 0
  // with an empty stack.
  EXPECT_EQ(f.blocks.level, 0);
  EXPECT_TRUE(f.blocks.loopStack.empty());
  f.ExpectValid();
}

// Nothing reaches the end of this body, so the footer is left without edges in either direction.
// The block still exists, and code that walks loops must cope with a footer that has no successor.
TEST(IlFlowBlocks, BreakAtTheEndOfALoopBodyLeavesNoBackEdge) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("whileloop\nmov r0, r0\nbreak\nendloop\n")), 0);
  auto* loop = First<LoopHeader>(*f.cfg, &Block::IsLoopHeader);
  EXPECT_EQ(loop->footer->NumPredecessors(), 0u);
  EXPECT_EQ(loop->footer->NumSuccessors(), 0u);
  auto* brk = First<BreakBlock>(*f.cfg, &Block::IsBreak);
  ASSERT_NE(brk, nullptr);
  // `target` names the loop by its header, while the edge itself goes to the post-footer; the two
  // are different blocks.
  EXPECT_EQ(brk->target, loop);
  EXPECT_EQ(brk->Successor(0), loop->postFooter);
  EXPECT_EQ(RecordOf(f.blocks, loop).breaks, 1);
  f.ExpectValid();
}

// Both jumps sit under an if, so each becomes a block of its own, and the path through the final
// mov still reaches the footer and keeps the back edge.
TEST(IlFlowBlocks, BreakAndContinueInsideAnIf) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("whileloop\nif_logicalnz r0.x\ncontinue\nendif\nif_logicalz r1.x\nbreak\nendif\n"
                     "mov r0, r0\nendloop\n")),
            0);
  auto* loop = First<LoopHeader>(*f.cfg, &Block::IsLoopHeader);
  auto* cont = First<ContinueBlock>(*f.cfg, &Block::IsContinue);
  ASSERT_NE(cont, nullptr);
  // A continue goes to the footer, which holds the back edge, and not directly to the header.
  EXPECT_EQ(cont->Successor(0), loop->footer);
  EXPECT_EQ(cont->value, 1);  // one if open
  auto* first = First<IfHeader>(*f.cfg, &Block::IsIfHeader);
  // The then path ends in the continue: only the else path reaches the footer.
  EXPECT_EQ(first->footer->NumPredecessors(), 1u);
  EXPECT_EQ(RecordOf(f.blocks, loop).continues, 1);
  EXPECT_EQ(RecordOf(f.blocks, loop).breaks, 1);
  EXPECT_EQ(loop->footer->Successor(0), loop);
  f.ExpectValid();
}

// Outside any if, the end of the straight-line body leads to the footer anyway, which is where a
// continue would jump, so no ContinueBlock is expected.
TEST(IlFlowBlocks, ContinueAtTheLoopsTopLevelProducesNothing) {
  FlowTranslation f;
  ASSERT_EQ(f.Run(Ps("whileloop\nmov r0, r0\ncontinue\nmov r1, r1\nendloop\n")), 0);
  EXPECT_EQ(First<Block>(*f.cfg, &Block::IsContinue), nullptr);
  f.ExpectValid();
}

TEST(IlFlowBlocks, WhileLimitAndRepeatBytes) {
  struct Case {
    uint32_t opcodeToken;
    uint32_t limit;
  };
  // The expected limit is the low 13 bits of the token's upper half. 0x1FFF gives 8191, the
  // largest value, and 0x2FFF & 0x1FFF gives 0xFFF, which shows that bit 29 is not part of the
  // limit.
  const Case cases[] = {{0x00050000u, 5}, {0x0FFF0000u, 0xFFF}, {0x1FFF0000u, 8191}, {0x2FFF0000u, 0xFFF}};
  for (const Case& k : cases) {
    FlowTranslation f;
    // This run is here to provide the state, reader and CFG that the second opening below works
    // on.
    f.Run(Ps("whileloop\nendloop\n"));
    // Re-run the opening on a token with the limit bits set.
    IlBlockState blocks;
    ASSERT_EQ(f.c->RunArmed([&] {
      // A fresh IlBlockState is set up before a loop is opened on it, the order the other direct
      // handler calls in these tests follow too.
      BeginStructuredFlow(*f.state, blocks);
      *f.reader->TokenAt(0) = (k.opcodeToken & 0xFFFF0000u) | il::IlOpcodeByName("whileloop");
      LoopHeader* h = OpenLoop(*f.state, *f.reader, blocks, true);
      EXPECT_EQ(RecordOf(blocks, h).iterationLimit, k.limit) << std::hex << k.opcodeToken;
    }),
              0);
  }
  FlowTranslation rep;
  ASSERT_EQ(rep.Run(Ps("loop_rep i0\nmov r0, r0\nendloop\n")), 0);
  auto* loop = First<LoopHeader>(*rep.cfg, &Block::IsLoopHeader);
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(RecordOf(rep.blocks, loop).repeatBytes[0], 1);
  EXPECT_EQ(RecordOf(rep.blocks, loop).repeatBytes[1], 1);
  // The header repeats a fixed count (the machine's loop without index).
  EXPECT_EQ(loop->repeat, 1);
  EXPECT_STREQ(loop->Name(), "REP_HEADER");
  FlowTranslation counted;
  ASSERT_EQ(counted.Run(Ps("loop i0\nmov r0, r0\nendloop\n")), 0);
  // The plain `loop` form takes the same i0 operand but must not be marked as a repeat loop.
  EXPECT_EQ(First<LoopHeader>(*counted.cfg, &Block::IsLoopHeader)->repeat, 0);
}

// A switch becomes a chain of ifs: each case is a header whose condition compares the switch
// register with the case value. For r0 = 2 the compare with 1 fails, control enters the first
// header's else block, and from there reaches the compare with 2.
TEST(IlFlowBlocks, SwitchOfTwoCasesNestsTheSecondInTheFirstsElse) {
  FlowTranslation f;
  // Has to be set before Run, because the compares are requested from the chip while the switch is
  // translated.
  f.Chip().config.intCondition = CaseCompare;
  ASSERT_EQ(f.Run(Ps("switch r0\ncase 1\nmov r1, r1\nbreak\ncase 2\nmov r2, r2\nbreak\nendswitch\n"
                     "add r3, r3, r3\n")),
            0);
  auto* first = First<IfHeader>(*f.cfg, &Block::IsIfHeader);
  auto* second = First<IfHeader>(*f.cfg, &Block::IsIfHeader, 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->condition->OpWord(14), 1u);
  EXPECT_EQ(second->condition->OpWord(14), 2u);
  EXPECT_EQ(second->parentIf, first);
  EXPECT_TRUE(Block::HasPredecessor(first, first->elseBlock));
  EXPECT_EQ(first->elseBlock->Successor(0), second);
  EXPECT_TRUE(f.blocks.ifStack.empty());
  EXPECT_TRUE(f.blocks.switchStack.empty());
  f.ExpectValid();
}

// Status 13 is the result for badly nested flow. The handlers are called directly here, since a
// whole program of this kind would be stopped before it reached them.
TEST(IlFlowBlocks, UnbalancedClosesFail) {
  // The reader's pre-pass refuses most unbalanced programs; the handlers
  // refuse on their own when called on an empty stack.
  FlowTranslation f;
  // A balanced program, run to get a valid state and reader for the direct calls below.
  ASSERT_EQ(f.Run(Ps("mov r0, r0\n")), 0);
  using Op = void (*)(IlBuildState&, ILReader&, IlBlockState&);
  const Op closes[] = {ElseBlock, EndIfBlock, EndLoopBlock, EndSwitchOp};
  for (Op op : closes) {
    // New for each handler, so all its stacks are empty and no earlier failure can affect the
    // result.
    IlBlockState blocks;
    EXPECT_EQ(f.c->RunArmed([&] {
      BeginStructuredFlow(*f.state, blocks);
      op(*f.state, *f.reader, blocks);
    }),
              13);
  }
  // A second else of one if, and an if left open at the end.
  IlBlockState blocks;
  EXPECT_EQ(f.c->RunArmed([&] {
    BeginStructuredFlow(*f.state, blocks);
    IRInst* cond = NewIRInst(IrOp::IrCmp1D, f.c);
    // The header is pushed by hand, without the code that opens an if, so this if has seen no else
    // yet and the first ElseBlock call is the one allowed.
    blocks.ifStack.push_back(NewBlock<IfHeader>(f.c, cond, 0u, static_cast<Block*>(nullptr)));
    ElseBlock(*f.state, *f.reader, blocks);
    ElseBlock(*f.state, *f.reader, blocks);
  }),
            13);
  // Uses the same `blocks` as the run above, whose if was never closed; finishing with it on the
  // stack must fail.
  EXPECT_EQ(f.c->RunArmed([&] { FinishStructuredFlow(*f.state, *f.reader, blocks); }), 13);
}

TEST(IlFlowBlocks, CrossedConstructsFail) {
  // An if and a loop closed in the wrong order, also behind a switch's case:
  // each would tie the block chain into a cycle.
  const char* programs[] = {
      "if_logicalnz r0\nwhileloop\nendif\nendloop\n",
      "whileloop\nif_logicalnz r0\nendloop\nendif\n",
      "if_logicalnz r0\nwhileloop\nelse\nendloop\nendif\n",
      "if_logicalnz r0.y\nswitch r0\ncase 0\nwhileloop\nendif\nendloop\nelse\nelse\nendif\n",
  };
  for (const char* p : programs) {
    FlowTranslation f;
    // The last program contains a switch, which needs a compare from the chip; with it in place,
    // the crossed nesting is what makes the run fail.
    f.Chip().config.intCondition = CaseCompare;
    EXPECT_EQ(f.Run(Ps(p)), 13) << p;
  }
}

// Without a floatCondition in the test chip the translation ends with status 14, distinct from the
// 13 of unbalanced flow. With one, the condition instruction it returns becomes the header's
// condition.
TEST(IlFlowBlocks, RelationalConditionComesFromTheChipModel) {
  FlowTranslation base;
  EXPECT_EQ(base.Run(Ps("ifc_relop(lt) r0.x, r1.x\nmov r0, r0\nendif\n")), 14);
  FlowTranslation f;
  f.Chip().config.floatCondition = [](int32_t relation, const uint32_t* operands, Block*, Compiler* c) {
    IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
    ConditionWord(cmp) = static_cast<uint32_t>(relation);
    cmp->SetOperandNumKind(1, static_cast<int32_t>(operands[0]), 0, c);
    cmp->SetOperandNumKind(2, static_cast<int32_t>(operands[1]), 0, c);
    return cmp;
  };
  // Two different registers, 3 and 5, so that swapped operands would be noticed.
  ASSERT_EQ(f.Run(Ps("ifc_relop(lt) r3.x, r5.x\nmov r0, r0\nendif\n")), 0);
  auto* header = First<IfHeader>(*f.cfg, &Block::IsIfHeader);
  EXPECT_EQ(header->condition->GetOperandNum(1), 3);
  EXPECT_EQ(header->condition->GetOperandNum(2), 5);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(IlFlowBlocks, SwitchDefaultsAndSwitchInsideALoop) {
  // In turn: a default alone, a default ahead of a case, a case that falls through into the next,
  // and a switch in a loop, where the breaks in its sections leave the switch and the one after
  // endswitch leaves the loop.
  const std::string programs[] = {
      "switch r0\ndefault\nmov r1, r1\nbreak\nendswitch\n",
      "switch r0\ndefault\nmov r1, r1\nbreak\ncase 1\nmov r2, r2\nbreak\nendswitch\n",
      "switch r0\ncase 1\nmov r2, r2\ncase 2\nmov r3, r3\nbreak\ndefault\nmov r4, r4\nbreak\nendswitch\n",
      "whileloop\nswitch r0\ncase 1\nbreak\ndefault\nbreak\nendswitch\nbreak\nendloop\n",
  };
  for (const std::string& p : programs) {
    FlowTranslation f;
    f.Chip().config.intCondition = CaseCompare;
    EXPECT_EQ(f.Run(Ps(p)), 0) << p << f.failedOpcode;
    EXPECT_TRUE(f.blocks.ifStack.empty()) << p;
    f.ExpectValid();
  }
}

// A continue in a case jumps to the loop's footer from inside the case's if;
// the break after it closes the case, and the code after the switch is left
// to the other paths.
TEST(IlFlowBlocks, ContinueInACaseOfASwitchInsideALoop) {
  FlowTranslation f;
  f.Chip().config.intCondition = CaseCompare;
  ASSERT_EQ(f.Run(Ps("whileloop\nswitch r0\ncase 1\nmov r1, r1\ncontinue\ndefault\nbreak\nendswitch\n"
                     "mov r2, r2\nif_logicalz r3.x\nbreak\nendif\nendloop\n")),
            0)
      << f.failedOpcode;
  auto* loop = First<LoopHeader>(*f.cfg, &Block::IsLoopHeader);
  auto* cont = First<ContinueBlock>(*f.cfg, &Block::IsContinue);
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(cont, nullptr);
  EXPECT_EQ(cont->Successor(0), loop->footer);
  EXPECT_EQ(RecordOf(f.blocks, loop).continues, 1);
  auto* caseIf = First<IfHeader>(*f.cfg, &Block::IsIfHeader);
  ASSERT_NE(caseIf, nullptr);
  // The then path ends at the continue block itself: the break that closes the case adds no
  // further jump behind it.
  EXPECT_EQ(caseIf->ThenPathEnd(), cont);
  // Only the default's path reaches the case's footer.
  EXPECT_EQ(caseIf->footer->NumPredecessors(), 1u);
  EXPECT_TRUE(f.blocks.ifStack.empty());
  EXPECT_TRUE(f.blocks.switchStack.empty());
  f.ExpectValid();
}

// The loop counters go onto the headers when the translation ends; the
// break lists (option 63) and the continue list (options 63 and 64) name
// the jumps inside ifs, for the passes that flatten them.
TEST(IlFlowBlocks, LoopCountersAndExitListsReachTheCfg) {
  // The outer loop has one continue and one break, each in an if. The inner has a break and a
  // continue in ifs, plus a final break outside them, which separates the counters from the lists.
  const std::string program = Ps(
      "whileloop\nif_logicalnz r0.x\ncontinue\nendif\nif_logicalz r1.x\nbreak\nendif\n"
      "whileloop\nif_logicalnz r2.x\nbreak\nendif\nif_logicalnz r3.x\ncontinue\nendif\nmov r4, r4\nbreak\nendloop\n"
      "mov r0, r0\nendloop\n");
  struct Case {
    bool breakLists, continueList;
    uint32_t continues;  // entries of the CFG's continue list
  };
  // The continue list needs both options, so either one alone leaves it empty. With both it holds
  // 2 entries, one conditional continue from each loop.
  const Case cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.breakLists) + std::to_string(k.continueList));
    FlowTranslation f;
    SetOption(f.c, Option::LoopCloning, k.breakLists);
    SetOption(f.c, Option::LoopContinueList, k.continueList);
    ASSERT_EQ(f.Run(program), 0);
    auto* outer = First<LoopHeader>(*f.cfg, &Block::IsLoopHeader);
    auto* inner = First<LoopHeader>(*f.cfg, &Block::IsLoopHeader, 1);
    auto* outerBreak = First<BreakBlock>(*f.cfg, &Block::IsBreak);
    // In chain order the second break is the inner loop's conditional one; its final break comes
    // after that.
    auto* innerBreak = First<BreakBlock>(*f.cfg, &Block::IsBreak, 1);
    ASSERT_TRUE(outer && inner && outerBreak && innerBreak);
    // The counters are filled in whatever the options are, and they include jumps outside ifs: the
    // inner loop counts 2 breaks although its list holds 1.
    EXPECT_EQ(outer->breakCount, 1);
    EXPECT_EQ(outer->continueCount, 1);
    EXPECT_EQ(inner->breakCount, 2);
    EXPECT_EQ(inner->continueCount, 1);
    // The inner loop's last break lies outside every if.
    EXPECT_EQ(outer->topLevelBreak, 0);
    // Recorded along with the break lists, so it stays 0 when LoopCloning is off even though the
    // inner loop has such a break.
    EXPECT_EQ(inner->topLevelBreak, k.breakLists ? 1 : 0);
    if (k.breakLists) {
      ASSERT_TRUE(outer->breakList && inner->breakList);
      ASSERT_EQ(outer->breakList->size, 1u);
      // The list stores its entries as untyped data, so the block pointer has to be cast back.
      EXPECT_EQ(reinterpret_cast<Block*>(outer->breakList->data[0]), outerBreak);
      ASSERT_EQ(inner->breakList->size, 1u);
      EXPECT_EQ(reinterpret_cast<Block*>(inner->breakList->data[0]), innerBreak);
    } else {
      // With the option off the list pointers are null, not empty lists; readers must test them
      // before use.
      EXPECT_EQ(outer->breakList, nullptr);
      EXPECT_EQ(inner->breakList, nullptr);
    }
    ASSERT_EQ(f.cfg->continueBlocks.size(), k.continues);
    for (Block* b : f.cfg->continueBlocks) EXPECT_TRUE(b->IsContinue() && !b->deleted);
    f.ExpectValid();
  }
}

// A function body dropped for an equal one leaves none of its jumps in the
// lists; the kept body's jumps stay.
TEST(IlFlowBlocks, ExitListsLeaveOutTheJumpsOfAMergedFunction) {
  // Used for both functions, so the two bodies are equal and one of them can be dropped.
  const std::string body = "whileloop\nif_logicalnz r1.x\nbreak\nendif\nif_logicalnz r2.x\ncontinue\nendif\n"
                           "mov r1, r1\nendloop\nret\n";
  FlowTranslation f;
  SetOption(f.c, Option::MergeIdenticalFunctions);
  SetOption(f.c, Option::LoopCloning);
  SetOption(f.c, Option::LoopContinueList);
  ASSERT_EQ(f.Run("il_vs_2_0\ncall 1\ncall 2\nendmain\nfunc 1\n" + body + "func 2\n" + body + "end\n"), 0);
  int loops = 0;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b)) {
    if (!b->IsLoopHeader()) continue;
    ++loops;
    auto* loop = static_cast<LoopHeader*>(b);
    ASSERT_NE(loop->breakList, nullptr);
    // One entry, from the kept body; the deleted copy's break would make it two or leave a pointer
    // to a deleted block.
    ASSERT_EQ(loop->breakList->size, 1u);
    EXPECT_FALSE(reinterpret_cast<Block*>(loop->breakList->data[0])->deleted);
  }
  // Shows that the merge took place and that the checks in the walk above ran at all; without it
  // an empty walk would pass.
  EXPECT_EQ(loops, 1);
  ASSERT_EQ(f.cfg->continueBlocks.size(), 1u);
  EXPECT_FALSE(f.cfg->continueBlocks[0]->deleted);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
