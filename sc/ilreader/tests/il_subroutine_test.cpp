// Subroutines: call blocks, function entries and exits laid out after the
// main program, equal bodies merged under option 67, indirect calls.
#include "sc/ilreader/il_subroutine.h"

#include <gtest/gtest.h>

#include "analysis/il/il_opcode_lookup.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/ilreader/tests/il_flow_translate_fixture.h"

namespace orv::sc::testing {
namespace {

std::vector<CallBlock*> Calls(const CFG& cfg) {
  std::vector<CallBlock*> out;
  for (Block* b = cfg.FirstBlock(); b; b = cfg.NextBlock(b))
    if (b->IsCall()) out.push_back(static_cast<CallBlock*>(b));
  return out;
}

TEST(IlSubroutine, CallsAndFunctionsAfterTheMainProgram) {
  FlowTranslation f;
  ASSERT_EQ(f.Run("il_vs_2_0\ncall 1\ncall 2\nmov r0, r0\nendmain\n"
                  "func 1\nmov r1, r1\nret\nfunc 2\nadd r2, r2, r2\nret\nend\n"),
            0)
      << f.failedOpcode;
  EXPECT_EQ(f.Layout(),
            "ENTRY SIMPLE CALL_BLOCK SIMPLE CALL_BLOCK SIMPLE EXIT SUBR_ENTRY SIMPLE SUBR_EXIT SUBR_ENTRY SIMPLE "
            "SUBR_EXIT");
  const auto calls = Calls(*f.cfg);
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_NE(calls[0]->callee, nullptr);
  EXPECT_EQ(calls[0]->callee->subroutineNumber, 1);
  EXPECT_EQ(calls[1]->callee->subroutineNumber, 2);
  EXPECT_EQ(calls[0]->callee->CallSiteIndex(calls[0]), 0);
  // Each body ends in its own exit block, though the reader drops a plain `ret`.
  Block* exit1 = f.blocks.subroutineExits.at(calls[0]->callee);
  EXPECT_EQ(exit1->subroutineEntry, calls[0]->callee);
  EXPECT_EQ(exit1->Predecessor(0)->Predecessor(0), calls[0]->callee);
  EXPECT_NE(f.blocks.subroutineExits.at(calls[1]->callee), nullptr);
  f.ExpectValid();
}

TEST(IlSubroutine, EqualFunctionsMergeUnderTheOption) {
  const std::string program =
      "il_vs_2_0\ncall 1\ncall 2\nendmain\n"
      "func 1\nmov r1, r1\nret\nfunc 2\nmov r1, r1\nret\nend\n";
  FlowTranslation f;
  SetOption(f.c, Option::MergeIdenticalFunctions);
  ASSERT_EQ(f.Run(program), 0) << f.failedOpcode;
  EXPECT_EQ(f.Layout(), "ENTRY SIMPLE CALL_BLOCK SIMPLE CALL_BLOCK SIMPLE EXIT SUBR_ENTRY SIMPLE SUBR_EXIT");
  const auto calls = Calls(*f.cfg);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]->callee, calls[1]->callee);
  EXPECT_EQ(calls[0]->callee->subroutineNumber, 1);
  ASSERT_NE(calls[0]->callee->callSites, nullptr);
  EXPECT_EQ(calls[0]->callee->callSites->size, 2u);
  f.ExpectValid();

  FlowTranslation different;
  SetOption(different.c, Option::MergeIdenticalFunctions);
  ASSERT_EQ(different.Run("il_vs_2_0\ncall 1\ncall 2\nendmain\n"
                          "func 1\nmov r1, r1\nret\nfunc 2\nadd r1, r1, r1\nret\nend\n"),
            0);
  EXPECT_NE(Calls(*different.cfg)[0]->callee, Calls(*different.cfg)[1]->callee);
}

// A reader standing on the `nth` delivery of `program`.
std::unique_ptr<ILReader> ReaderAt(FlowTranslation& f, const std::string& program, int nth) {
  f.words = FlowTranslation::Assemble(program);
  std::unique_ptr<ILReader> reader;
  EXPECT_EQ(f.c->RunArmed([&] {
    reader = std::make_unique<ILReader>(f.words.data(), static_cast<uint32_t>(f.words.size()), f.c);
    f.Prepare();
    for (int i = 0; i < nth; ++i) EXPECT_TRUE(reader->NextInstruction());
  }),
            0);
  return reader;
}

TEST(IlSubroutine, SecondBodyAndMissingBodyFail) {
  // The reader's scan refuses such programs; the handlers hold on their own.
  FlowTranslation f;
  ASSERT_EQ(f.Run("il_vs_2_0\nmov r0, r0\nend\n"), 0);
  auto onFunc = ReaderAt(f, "il_vs_2_0\ncall 4\nendmain\nfunc 4\nmov r0, r0\nret\nend\n", 3);
  ASSERT_EQ(onFunc->CurrentOpcode(), il::IlOpcodeByName("func"));
  EXPECT_EQ(f.c->RunArmed([&] {
    FuncOp(*f.state, *onFunc, f.blocks);
    FuncOp(*f.state, *onFunc, f.blocks);
  }),
            kStatusFunctionRedefined);

  FlowTranslation g;
  ASSERT_EQ(g.Run("il_vs_2_0\nmov r0, r0\nend\n"), 0);
  auto onCall = ReaderAt(g, "il_vs_2_0\ncall 9\nendmain\nfunc 9\nret\nend\n", 1);
  EXPECT_EQ(g.c->RunArmed([&] {
    CallOp(*g.state, *onCall, g.blocks);
    FinishSubroutines(*g.state, *onCall, g.blocks);
  }),
            kStatusUnknownFunction);
  EXPECT_EQ(g.c->failureValue, 9u);
}

// A body met while the main program still runs would join main's own
// path, entered with no call: refused whether calls are inlined or kept.
TEST(IlSubroutine, BodyBeforeTheMainProgramEndsFails) {
  for (const bool inlined : {false, true}) {
    FlowTranslation f;
    SetOption(f.c, Option::InlineCalls, inlined);
    EXPECT_EQ(f.Run("il_ps_2_0\nfunc 1\nmov r1, r1\nret\nendfunc\ncall 1\nmov r0, r1\nend\n"), 13) << inlined;
    FlowTranslation after;
    SetOption(after.c, Option::InlineCalls, inlined);
    EXPECT_EQ(after.Run("il_ps_2_0\ncall 1\nmov r0, r1\nendmain\nfunc 1\nmov r1, r1\nret\nendfunc\nend\n"), 0)
        << inlined << " " << after.failedOpcode;
    after.ExpectValid();
  }
}

TEST(IlSubroutine, IndirectCallBuildsAJumpTable) {
  const std::string tables =
      "il_vs_2_0\n"
      "dcl_function_body 10\ndcl_function_body 11\ndcl_function_body 12\ndcl_function_body 13\n"
      "dcl_function_table_id(0) = { 10, 11 }\n"
      "dcl_function_table_id(1) = { 12, 13 }\n"
      "dcl_interface_ptr_id(2)_dynamic(0)[1][2] = { 1, 0 }\n";
  const std::string bodies = "endmain\nfunc 10\nmov r0, r0\nret\nfunc 11\nret\nfunc 12\nret\nfunc 13\nret\nend\n";
  FlowTranslation f;
  f.Chip().config.scalarBackEnd = true;
  ASSERT_EQ(f.Run(tables + "fcall_id(2) r5, 1\n" + bodies), 0) << f.failedOpcode << " " << f.c->failureValue;
  const auto calls = Calls(*f.cfg);
  ASSERT_EQ(calls.size(), 2u);
  // In the interface's order: table 1 first, then table 0; slot 1 of each.
  EXPECT_EQ(calls[0]->callee->subroutineNumber, 13);
  EXPECT_EQ(calls[1]->callee->subroutineNumber, 11);
  JumpTableHeader* header = nullptr;
  for (Block* b = f.cfg->FirstBlock(); b; b = f.cfg->NextBlock(b))
    if (b->IsJumpTableHeader()) header = static_cast<JumpTableHeader*>(b);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->NumSuccessors(), 2u);
  EXPECT_EQ(header->CaseValue(0), 1);
  EXPECT_EQ(header->CaseValue(1), 0);
  f.ExpectValid();

  // Without the scalar back end the index is picked out of its vector and goes through CF_INDEX.
  FlowTranslation vector;
  ASSERT_EQ(vector.Run(tables + "fcall_id(2) r5, 1\n" + bodies), 0);
  EXPECT_EQ(Calls(*vector.cfg).size(), 2u);
  vector.ExpectValid();

  struct Case {
    std::string call;
    int32_t status;
  };
  const Case bad[] = {{"fcall_id(3) r5, 1\n", 13}, {"fcall_id(2) r5, 2\n", 13}};
  for (const Case& k : bad) {
    FlowTranslation g;
    g.Chip().config.scalarBackEnd = true;
    EXPECT_EQ(g.Run(tables + k.call + bodies), k.status) << k.call;
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(IlSubroutine, DynamicReturnsAndInlinedFunctionEnds) {
  // Kept subroutines: a return inside a loop becomes an IrDynamicReturn of
  // the function (for a flattening after the translation).
  const char* const keptProgram =
      "il_vs_2_0\ncall 1\nendmain\nfunc 1\nwhileloop\nret_dyn\nendloop\nmov r0, r0\nret\nend\n";
  FlowTranslation kept;
  kept.blocks.earlyExitsFlattened = true;
  ASSERT_EQ(kept.Run(keptProgram), 0)
      << kept.failedOpcode;
  ASSERT_EQ(kept.blocks.returnList.size(), 1u);
  EXPECT_EQ(kept.blocks.returnList[0]->Opcode(), IrOp::IrDynamicReturn);
  EXPECT_EQ(kept.blocks.returnList[0]->OpWord(13), 1u);
  kept.ExpectValid();

  // With no flattening to come the early exit would be dropped: refused.
  FlowTranslation unflattened;
  EXPECT_EQ(unflattened.Run(keptProgram), 13);

  // Inlined: the function's end is marked by its own block.
  FlowTranslation inlined;
  inlined.blocks.earlyExitsFlattened = true;
  SetOption(inlined.c, Option::InlineCalls);
  ASSERT_EQ(inlined.Run("il_vs_2_0\ncall 1\nendmain\nfunc 1\nifnz r0\nret_dyn\nendif\nmov r1, r1\nret\nend\n"), 0)
      << inlined.failedOpcode;
  EXPECT_NE(inlined.Layout().find("INLINE_FUNC_END"), std::string::npos) << inlined.Layout();
  inlined.ExpectValid();
  // The return names the inlined body its end block closes, and the CFG
  // keeps the exits for the pass after the translation.
  ASSERT_EQ(inlined.cfg->earlyExits.size(), 1u);
  IRInst* ret = inlined.cfg->earlyExits[0];
  EXPECT_EQ(ret->Opcode(), IrOp::IrDynamicReturn);
  const InlineFuncEndBlock* end = nullptr;
  for (Block* b = inlined.cfg->FirstBlock(); b; b = inlined.cfg->NextBlock(b))
    if (b->IsInlineFuncEnd()) end = static_cast<const InlineFuncEndBlock*>(b);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(static_cast<int32_t>(ret->OpWord(13)), end->value);

  // A flattening pass announced on the CFG lets the translation keep them.
  FlowTranslation announced;
  announced.cfg->flattensEarlyExits = true;
  EXPECT_EQ(announced.Run(keptProgram), 0) << announced.failedOpcode;
  EXPECT_EQ(announced.cfg->earlyExits.size(), 1u);
}

}  // namespace
}  // namespace orv::sc::testing
