// The assembly driver: block order, structured words, the checks after the
// run and what it adds to the CFG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/core/tests/test_assembler.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;
using testing::TestChip;

// What the recording assembler writes and how it behaves; the chip makes
// the assembler through a plain function, so the settings live here.
struct Script {
  // One text entry per call in the order the driver made them, so a test can compare the whole run
  // with a list of strings.
  std::vector<std::string> program;
  bool takeConditionalBreaks = false;
  bool failed = false;
  int32_t statistics[7] = {};
  // Counts destructor calls; the tests expect 1 after a run, also when the compile fails.
  int destroyed = 0;
};
// Set and cleared by DriverFixture, so only one fixture may be alive at a time, and the recorder
// must be destroyed before its fixture because its destructor writes here.
Script* script = nullptr;

// Writes one word per block it translates and per structured word it emits.
class Recorder final : public testing::NullAssembler {
 public:
  ~Recorder() override { ++script->destroyed; }
  void Attach(MachineAssemblerDriver* record, int32_t value, Compiler* c) override {
    MachineAssembler::Attach(record, value, c);
    script->program.push_back("attach " + std::to_string(value));
  }
  void BeginProgram() override { script->program.push_back("begin"); }
  void EndProgram() override {
    script->program.push_back("end");
    // Filled in at the end of the program, to be found by the driver when it adds the counters to
    // the CFG's totals.
    for (int i = 0; i < 7; ++i) driver->statistics[i] = script->statistics[i];
  }
  bool HasAssemblyFailed() override { return script->failed; }
  void FinishCode(int32_t* sizeDwords, Compiler* c) override {
    // Logs the size as it came in, then replaces it with 3 so a test can see the new value reach
    // the caller. A wrong compiler changes the text and so fails the comparison.
    script->program.push_back("finish " + std::to_string(*sizeDwords) + (c == compiler ? "" : " other compiler"));
    *sizeDwords = 3;
  }
  void TranslateBlock(DList* list, bool) override {
    script->program.push_back("block " + std::to_string(BlockOf(list)->id));
  }
  void EmitIfHeader(Block* b, DList*, Compiler*) override { script->program.push_back("if " + std::to_string(b->id)); }
  void EmitIfFooter(Block* b, DList*, Compiler*) override {
    script->program.push_back("endif " + std::to_string(b->id));
  }
  void EmitBreakBlock(Block* b, DList*, Compiler*) override {
    script->program.push_back("break " + std::to_string(b->id));
  }
  bool EmitConditionalBreak(Block* b, DList*, int32_t isContinue, int32_t, uint32_t data) override {
    // A refusal makes the driver emit the construct piece by piece; acceptance makes it skip the
    // blocks involved. The two conditional-break tests cover one answer each.
    if (!script->takeConditionalBreaks) return false;
    script->program.push_back("cbreak " + std::to_string(b->id) + " " + std::to_string(isContinue) + " " +
                              std::to_string(data));
    return true;
  }
  void BeginElse(Block* b, uint32_t, Compiler*) override { script->program.push_back("else " + std::to_string(b->id)); }
  int32_t EmitCondJump(bool invert, int32_t constant, bool always) override {
    script->program.push_back("jump " + std::to_string(invert) + " " + std::to_string(constant) + " " +
                              std::to_string(always));
    // The handle depends on how many entries are logged, this jump included: as the fifth entry it
    // returns 45. The footer's text can then show which jump it closes.
    return 40 + static_cast<int32_t>(script->program.size());
  }
  void EmitIfFooterStatic() override {
    // Pops the handle from the driver's own stack, so the logged number proves that the driver
    // pushed what EmitCondJump returned.
    script->program.push_back("endif static " + std::to_string(ArenaVectorPop(driver->pendingBranches)));
  }

 private:
  // The block whose instruction list this is.
  Block* BlockOf(const DList* list) const {
    // The hook receives only the list, so the block is found by comparing addresses. If none
    // matches, the test is marked as failed, but a block is still returned so the run can finish.
    for (Block* b = driver->cfg->FirstBlock(); b; b = driver->cfg->NextBlock(b)) {
      if (&b->instructions == list) return b;
    }
    ADD_FAILURE() << "a list of no block";
    return driver->cfg->FirstBlock();
  }
};

MachineAssembler* MakeRecorder(Compiler* c) { return ArenaMake<Recorder>(c->arenas[1]); }

// A controller that asks for another attempt when told to, counting its calls.
struct Controller final : AfterAssemblyCheck {
  bool ask = false;
  int calls = 0;
  bool AsksAnotherAttempt(Compiler*, CFG*) override {
    ++calls;
    return ask;
  }
};

struct DriverFixture : CfgFixture {
  Script s;
  Controller controller;
  DriverFixture() {
    script = &s;
    chip()->config.makeAssembler = MakeRecorder;
    // The limit the nesting test probes from both sides, with depths 256 and 257.
    chip()->maxNestingDepth = 256;
  }
  ~DriverFixture() { script = nullptr; }
  TestChip* chip() { return static_cast<TestChip*>(c->chip); }
  // 5 goes in and shows up as "finish 5"; after a successful run the recorder has changed it to 3.
  int32_t sizeDwords = 5;
  // Returns the compile status, 0 on success. RunArmed turns a failure raised inside the driver
  // into that number, so a test can go on and inspect what was logged. The 9 is the value expected
  // in "attach 9".
  int32_t Run() {
    return c->RunArmed([&] { AssembleProgram(cfg, &sizeDwords, 9, &controller); });
  }
  std::string Id(const Block* b) { return std::to_string(b->id); }
};

TEST(AssemblyDriver, EntryAndExitOnly) {
  DriverFixture f;
  ASSERT_EQ(f.Run(), 0);
  const std::vector<std::string> expected = {"attach 9", "begin", "block " + f.Id(f.entry), "block " + f.Id(f.exit),
                                             "end", "finish 5"};
  EXPECT_EQ(f.s.program, expected);
  for (int32_t t : f.cfg->assemblyTotals) EXPECT_EQ(t, 0);
  EXPECT_EQ(f.sizeDwords, 3);
  EXPECT_EQ(f.s.destroyed, 1);
}

TEST(AssemblyDriver, StatisticsAddUpOverRuns) {
  DriverFixture f;
  // Seven different values, 1 to 7, so a mixed-up counter would show. Two runs must give 2 to 14,
  // which fails if the second run overwrites the totals instead of adding to them.
  for (int i = 0; i < 7; ++i) f.s.statistics[i] = i + 1;
  ASSERT_EQ(f.Run(), 0);
  f.sizeDwords = 5;
  ASSERT_EQ(f.Run(), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(f.cfg->assemblyTotals[i], 2 * (i + 1)) << i;
}

TEST(AssemblyDriver, NestingLimitIsCheckedAfterTheRunOnEveryBlock) {
  struct Case {
    bool exitBlock;  // the deep block is the exit block, else a plain block
    int32_t depth;
    // A depth equal to the limit of 256 still passes; 257 ends with status 6.
    int32_t status;
  } cases[] = {{false, 256, 0}, {false, 257, 6}, {true, 256, 0}, {true, 257, 6}};
  for (const Case& k : cases) {
    DriverFixture f;
    Block* deep = k.exitBlock ? f.exit : f.Plain();
    deep->SetNestingLevel(k.depth);
    EXPECT_EQ(f.Run(), k.status) << k.depth;
    // The whole program went out first; only a failed compile skips FinishCode.
    ASSERT_GE(f.s.program.size(), 2u);
    // The deep block is found only after EndProgram, so a failed run ends its log with "end" and
    // never reaches "finish 5".
    EXPECT_EQ(f.s.program.back(), k.status ? "end" : "finish 5");
    EXPECT_EQ(f.s.destroyed, 1);
  }
}

TEST(AssemblyDriver, FailuresAfterTheRun) {
  struct Case {
    bool failed;
    bool ask;
    int32_t wavefront;
    int32_t status;
    // Shows whether the controller was reached at all, which the status alone cannot tell: 0 and 1
    // calls both occur with status 0.
    int controllerCalls;
  } cases[] = {
      {true, true, 64, 4, 0},   // a failed assembly wins over the controller
      {false, true, 64, 23, 1}, // another attempt
      {false, true, 1, 0, 0},   // chips of wavefront size 1 are never asked
      {false, false, 64, 0, 1},
  };
  for (const Case& k : cases) {
    DriverFixture f;
    f.s.failed = k.failed;
    f.controller.ask = k.ask;
    f.chip()->config.wavefrontSize = k.wavefront;
    EXPECT_EQ(f.Run(), k.status);
    EXPECT_EQ(f.controller.calls, k.controllerCalls);
    EXPECT_EQ(f.s.destroyed, 1);
  }
}

TEST(AssemblyDriver, NoAssemblerFailsTheCompile) {
  DriverFixture f;
  f.chip()->config.makeAssembler = nullptr;
  EXPECT_EQ(f.Run(), kStatusInternal);
}

// entry, if header, then, break, else, footer, after, exit: a conditional break.
struct ConditionalBreak {
  IfHeader* h;
  Block* brk;
  Block* els;
  Block* after;
  explicit ConditionalBreak(DriverFixture& f) {
    IRInst* cond = NewIRInst(IrOp::IrAddFloat, f.c);
    h = f.Linked<IfHeader>(cond, 9u, nullptr);
    f.cfg->InsertBlockBefore(f.exit, h->thenBlock);
    brk = f.Linked<BreakBlock>(nullptr, 0);
    // The then path leaves through the break, so it gets no edge to the footer; only the else
    // block joins there.
    AddEdge(h->thenBlock, brk);
    els = f.Plain();
    h->SetElseBlock(els);
    AddEdge(h, els);
    AddEdge(els, h->footer);
    // Blocks are written in list order, so the footer goes in after the else block and before the
    // block that follows the construct.
    f.cfg->InsertBlockBefore(f.exit, h->footer);
    after = f.Plain();
  }
};

TEST(AssemblyDriver, ConditionalBreakTakenWholeSkipsItsBlocks) {
  DriverFixture f;
  ConditionalBreak g(f);
  f.s.takeConditionalBreaks = true;
  ASSERT_EQ(f.Run(), 0);
  // The header, then, break, else and footer blocks leave no entry of their own. The single cbreak
  // entry stands for them, with 0 for a break rather than a continue, and output resumes at the
  // block after the footer.
  const std::vector<std::string> expected = {
      "attach 9", "begin", "block " + f.Id(f.entry), "cbreak " + f.Id(g.h) + " 0 9", "block " + f.Id(g.after),
      "block " + f.Id(f.exit), "end", "finish 5"};
  EXPECT_EQ(f.s.program, expected);
}

TEST(AssemblyDriver, ElseWordPrecedesTheElseBlock) {
  DriverFixture f;
  ConditionalBreak g(f);
  ASSERT_EQ(f.Run(), 0);
  // takeConditionalBreaks keeps its default of false here, so the driver falls back to separate
  // words. The else word carries the header's id, not the else block's, and the footer shows up
  // only as its endif.
  const std::vector<std::string> expected = {"attach 9",
                                             "begin",
                                             "block " + f.Id(f.entry),
                                             "if " + f.Id(g.h),
                                             "block " + f.Id(g.h->thenBlock),
                                             "break " + f.Id(g.brk),
                                             "else " + f.Id(g.h),
                                             "block " + f.Id(g.els),
                                             "endif " + f.Id(g.h->footer),
                                             "block " + f.Id(g.after),
                                             "block " + f.Id(f.exit),
                                             "end",
                                             "finish 5"};
  EXPECT_EQ(f.s.program, expected);
}

// A static if in the assembler's base form: the header's instructions, a
// jump on the boolean constant's register (inverted unless the condition
// kind is 1) whose handle the footer pops, then the branch and the footer.
TEST(AssemblyDriver, StaticIfJumpsOnItsConstant) {
  struct Case {
    uint32_t conditionKind;
    bool linked;  // the constant comes from an instruction (its allocated register)
    const char* jump;
  };
  // Condition kind 2 differs from the first case only in the invert digit. The linked case expects
  // 7, the defining instruction's register, where the others expect the operand's own number 5.
  // The last digit is 0 because the jump is conditional.
  for (const Case& k : {Case{1, false, "jump 0 5 0"}, Case{2, false, "jump 1 5 0"}, Case{1, true, "jump 0 7 0"}}) {
    DriverFixture f;
    IRInst* cond = NewIRInst(IrOp::IrCmp1D, f.c);
    ConditionWord(cond) = k.conditionKind;
    cond->sourceCount = 1;
    if (k.linked) {
      IRInst* constant = NewIRInst(IrOp::IrLoadConst, f.c);
      constant->ops[0].number = 7;
      // The constant is put in the entry block ahead of the header, so it belongs to the program
      // when its register is looked up.
      f.entry->Append(constant);
      cond->SetSource(1, constant, false, f.c);
    } else {
      cond->ops[1].number = 5;
    }
    auto* h = f.Linked<IfHeaderStatic>(cond, 0u);
    f.cfg->InsertBlockBefore(f.exit, h->thenBlock);
    AddEdge(h->thenBlock, h->footer);
    f.cfg->InsertBlockBefore(f.exit, h->footer);
    ASSERT_EQ(f.Run(), 0) << k.jump;
    // The jump is the fifth entry, after attach, begin and two blocks, so its handle is 45. An
    // extra entry before the jump changes this number too.
    const std::string handle = std::to_string(40 + 5);
    const std::vector<std::string> expected = {"attach 9",
                                               "begin",
                                               "block " + f.Id(f.entry),
                                               "block " + f.Id(h),
                                               k.jump,
                                               "block " + f.Id(h->thenBlock),
                                               "endif static " + handle,
                                               "block " + f.Id(h->footer),
                                               "block " + f.Id(f.exit),
                                               "end",
                                               "finish 5"};
    EXPECT_EQ(f.s.program, expected);
  }
}

}  // namespace
}  // namespace orv::sc
