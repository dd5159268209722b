// Geometry shaders whose vertices come from threads of their own: the loop
// around the emits becomes a counted loop for the unroller (a double here),
// and each emit becomes the output copies of its vertex. The IR is built by
// hand in the form the translation leaves; the validator runs after the pass.
#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/unroll_loops.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kKindThreadPosition = 34;
constexpr uint32_t kWordCondition = 13;
constexpr uint32_t kConditionZero = 6;
constexpr uint32_t kConditionNonZero = 7;
constexpr uint32_t kHeaderVertexGuard = 0x400;

// What the unroller double saw: the loop it was handed and, at that moment,
// its start instruction's opcode and count.
struct UnrollCall {
  int32_t calls = 0;
  LoopHeader* loop = nullptr;
  uint32_t opcode = 0;
  int32_t count = 0;
  bool known = false;
};
UnrollCall unrollCall;

void RecordUnroll(CFG*, LoopHeader* loop) {
  ++unrollCall.calls;
  unrollCall.loop = loop;
  unrollCall.opcode = loop->loopStart ? loop->loopStart->Opcode() : 0;
  unrollCall.count = loop->LoopCountConst();
  unrollCall.known = loop->HasKnownLoopConst();
}

struct OutputsRig : KivoFixture {
  OutputsRig() {
    unrollCall = {};
    parts.seams.unrollLoop = RecordUnroll;
    MakeCfg(2);
    cfg->SetFlag(20);
    body = cfg->NextBlock(cfg->entry);
    ring = VregFindOrCreate(c, kKindMem, 0, 0);
  }
  Block* body = nullptr;
  VRegInfo* ring = nullptr;
  std::vector<IRInst*> writes;  // record j's output write

  Block* Plain(Block* after, int32_t level) {
    Block* b = NewBlock<Block>(c);
    b->SetNestingLevel(level);
    cfg->InsertBlockAfter(after, b);
    return b;
  }
  IRInst* Emit(Block* b) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    IRInst* e = build.Create(IrOp::IrEmit, ring, kWriteX, {{ring, 0}});
    e->OpWord(kWordOutputStream) = 0;
    return e;
  }
  // A move into the vertex's output value, appended to b.
  IRInst* Write(Block* b, float v) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    IRInst* w = build.Create(IrOp::IrMovFloat);
    build.SetResult(w, FreshTemporary(c), kWriteAll);
    SetSourceLiteralFloat(w, cfg, 1, v, v, v, v);
    return w;
  }
  // Output-copy record j: one write placed in the entry block.
  void FillRecords(int32_t n) {
    for (int32_t j = 0; j < n; ++j) {
      writes.push_back(Write(cfg->entry, static_cast<float>(j + 1)));
      cfg->emitOutputCopies[j] = {writes.back()};
    }
  }

  // The translation's shape of `whileloop; breakc; <emits>; endloop`
  // between the body block and the exit.
  struct Loop {
    LoopHeader* header;
    IfHeader* breakIf;
    Block* breakBlock;
    Block* emitsBlock;
    Block* exitPath;
  };
  Loop BuildLoop(int32_t emitCount) {
    RemoveEdge(body, cfg->exit);
    cfg->whileConstNumber = 0;  // the shared constant the while loop reads
    auto* loop = NewBlock<LoopHeader>(c, 0, 0u, true);
    loop->SetNestingLevel(0);
    cfg->InsertBlockAfter(body, loop);
    AddEdge(body, loop);
    Block* first = Plain(loop, 1);
    AddEdge(loop, first);
    IRInst* flag = Write(first, 0.0f);
    IrBuilder build(c);
    IRInst* cond = build.Create(IrOp::IrCmp1D);
    build.SetSourceReg(cond, 1, {flag->ops[0].reg, 0});
    cond->OpWord(kWordCondition) = kConditionNonZero;
    auto* breakIf = NewBlock<IfHeader>(c, cond, 0u, static_cast<Block*>(nullptr));
    breakIf->SetNestingLevel(1);
    cfg->InsertBlockAfter(first, breakIf);
    AddEdge(first, breakIf);
    Block* then = breakIf->thenBlock;
    then->SetNestingLevel(1);
    cfg->InsertBlockAfter(breakIf, then);
    auto* k = NewBlock<BreakBlock>(c, static_cast<Block*>(loop), 1);
    k->SetNestingLevel(1);
    cfg->InsertBlockAfter(then, k);
    AddEdge(then, k);
    AddEdge(k, loop->postFooter);
    ++loop->breakCount;
    Block* otherwise = Plain(k, 1);
    breakIf->SetElseBlock(otherwise);
    AddEdge(breakIf, otherwise);
    IfFooter* footer = breakIf->footer;
    footer->SetNestingLevel(1);
    cfg->InsertBlockAfter(otherwise, footer);
    AddEdge(otherwise, footer);
    Block* emits = Plain(footer, 1);
    AddEdge(footer, emits);
    for (int32_t i = 0; i < emitCount; ++i) Emit(emits);
    LoopFooter* loopFooter = loop->footer;
    loopFooter->SetNestingLevel(1);
    cfg->InsertBlockAfter(emits, loopFooter);
    AddEdge(emits, loopFooter);
    AddEdge(loopFooter, loop);
    Block* exitPath = Plain(loopFooter, 0);
    AddEdge(loop, exitPath);
    PostLoopFooter* post = loop->postFooter;
    post->SetNestingLevel(0);
    cfg->InsertBlockAfter(exitPath, post);
    AddEdge(exitPath, post);
    Block* next = Plain(post, 0);
    AddEdge(post, next);
    AddEdge(next, cfg->exit);
    return {loop, breakIf, k, emits, exitPath};
  }

  int32_t Lower() { return c->RunArmed([&] { Chip()->LowerStageOutputs(c); }); }
  std::vector<IRInst*> PlacedOf(uint32_t op) const {
    std::vector<IRInst*> found;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) found.push_back(i);
    return found;
  }
  bool InGraph(const Block* x) const {
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      if (b == x) return true;
    return false;
  }
  int32_t CountBlocks(bool (Block::*kind)() const) const {
    int32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) n += (b->*kind)();
    return n;
  }
  void ExpectValid() const {
    const IrReport report = ValidateIR(*cfg, {.structured = true});
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

// A copy of `original` (same opcode, result and first source register) placed
// in `b`, other than the original.
bool HoldsCopyOf(const Block* b, const IRInst* original) {
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i != original && (i->flags[0] & kInstInBlock) && i->Opcode() == original->Opcode() &&
        i->ops[0].reg == original->ops[0].reg && i->ops[1].reg == original->ops[1].reg)
      return true;
  return false;
}

TEST(KivoStageOutputs, ALoopOfTwoEmitsRunsTwiceForTheUnrollerAndItsRecordsRepeat) {
  OutputsRig r;
  r.FillRecords(2);
  const OutputsRig::Loop loop = r.BuildLoop(2);
  r.ExpectValid();
  ASSERT_EQ(r.Lower(), 0);

  EXPECT_EQ(unrollCall.calls, 1);
  EXPECT_EQ(unrollCall.loop, loop.header);
  EXPECT_EQ(unrollCall.opcode, IrOp::IrLoopStart);
  EXPECT_EQ(unrollCall.count, 2);
  EXPECT_TRUE(unrollCall.known);
  EXPECT_FALSE(loop.header->isWhile);
  EXPECT_EQ(loop.header->breakCount, 0);
  // The break went: its then-path ends at the if's footer, and only the
  // loop's own exit path reaches the post-loop footer.
  EXPECT_FALSE(r.InGraph(loop.breakBlock));
  EXPECT_EQ(r.CountBlocks(&Block::IsBreak), 0);
  EXPECT_EQ(loop.breakIf->thenBlock->Successor(0), loop.breakIf->footer);
  EXPECT_EQ(loop.breakIf->footer->Predecessor(0), loop.breakIf->thenBlock);
  ASSERT_EQ(loop.header->postFooter->NumPredecessors(), 1u);
  EXPECT_EQ(loop.header->postFooter->Predecessor(0), loop.exitPath);
  // Records 0 and 1 serve the second iteration's vertices as 2 and 3.
  for (uint32_t j = 0; j < 2; ++j) {
    EXPECT_EQ(r.cfg->emitOutputCopies[j + 2], r.cfg->emitOutputCopies[j]) << j;
    EXPECT_EQ(r.cfg->emitOutputCopies[j], std::vector<IRInst*>{r.writes[j]}) << j;
  }
  EXPECT_TRUE(r.PlacedOf(IrOp::IrEmit).empty());
  r.ExpectValid();
}

// With the real unroller the loop goes: its body is there once per round,
// and the four emits become the copies of records 0, 1, 0, 1.
TEST(KivoStageOutputs, TheUnrollerCopiesALoopOfTwoEmitsOncePerRound) {
  OutputsRig r;
  r.parts.seams.unrollLoop = [](CFG* cfg, LoopHeader* loop) { UnrollLoop(cfg, loop); };
  r.FillRecords(2);
  r.BuildLoop(2);
  ASSERT_EQ(r.Lower(), 0);
  EXPECT_EQ(r.CountBlocks(&Block::IsLoopHeader), 0);
  EXPECT_EQ(r.CountBlocks(&Block::IsLoopFooter), 0);
  EXPECT_TRUE(r.PlacedOf(IrOp::IrEmit).empty());
  for (uint32_t j = 0; j < 2; ++j) {
    int32_t copies = 0;
    for (Block* b = r.cfg->FirstBlock(); b; b = r.cfg->NextBlock(b)) copies += HoldsCopyOf(b, r.writes[j]);
    EXPECT_EQ(copies, 2) << "record " << j << " serves one vertex per round";
  }
  r.ExpectValid();
}

TEST(KivoStageOutputs, LoopsOfOneToFourEmitsRunFourDividedByTheEmitCount) {
  for (const auto& [emits, count] : {std::pair{1, 4}, {3, 1}, {4, 1}}) {
    OutputsRig r;
    r.FillRecords(emits);
    r.BuildLoop(emits);
    ASSERT_EQ(r.Lower(), 0);
    EXPECT_EQ(unrollCall.calls, 1) << emits;
    EXPECT_EQ(unrollCall.count, count) << emits;
    // One emit: record 0 for all four vertices; more leave no second round.
    for (int32_t j = emits; j < 4; ++j)
      EXPECT_EQ(r.cfg->emitOutputCopies[j], emits == 1 ? r.cfg->emitOutputCopies[0] : std::vector<IRInst*>{})
          << emits << " " << j;
    r.ExpectValid();
  }
}

// Four divided by five emits is no iteration at all: the loop would vanish
// with its emits. It stays as it is; the first four emits still become
// copies and the fifth is left.
TEST(KivoStageOutputs, ALoopOfMoreThanFourEmitsStaysALoop) {
  OutputsRig r;
  r.FillRecords(4);
  const OutputsRig::Loop loop = r.BuildLoop(5);
  IRInst* start = loop.header->loopStart;
  const std::vector<IRInst*> emits = r.PlacedOf(IrOp::IrEmit);
  ASSERT_EQ(emits.size(), 5u);
  ASSERT_EQ(r.Lower(), 0);

  EXPECT_EQ(unrollCall.calls, 0);
  EXPECT_EQ(loop.header->loopStart, start);
  EXPECT_EQ(start->Opcode(), IrOp::IrWhileStart);
  EXPECT_TRUE(start->flags[0] & kInstInBlock);
  EXPECT_TRUE(loop.header->isWhile);
  EXPECT_EQ(loop.header->breakCount, 1);
  EXPECT_TRUE(r.InGraph(loop.breakBlock));
  EXPECT_TRUE(r.InGraph(loop.header->footer));
  EXPECT_EQ(r.PlacedOf(IrOp::IrEmit), std::vector<IRInst*>{emits[4]});
  EXPECT_TRUE(r.cfg->emitOutputCopies[0] == std::vector<IRInst*>{r.writes[0]});
  r.ExpectValid();
}

// A break outside every if of the loop has no footer to lead to: the loop
// stays as it is rather than lose its only way out.
TEST(KivoStageOutputs, ALoopWithABreakOutsideAnyIfStaysALoop) {
  OutputsRig r;
  r.FillRecords(2);
  RemoveEdge(r.body, r.cfg->exit);
  r.cfg->whileConstNumber = 0;
  auto* loop = NewBlock<LoopHeader>(r.c, 0, 0u, true);
  r.cfg->InsertBlockAfter(r.body, loop);
  AddEdge(r.body, loop);
  Block* first = r.Plain(loop, 1);
  AddEdge(loop, first);
  r.Emit(first);
  r.Emit(first);
  auto* k = NewBlock<BreakBlock>(r.c, static_cast<Block*>(loop), 0);
  k->SetNestingLevel(1);
  r.cfg->InsertBlockAfter(first, k);
  AddEdge(first, k);
  AddEdge(k, loop->postFooter);
  loop->footer->SetNestingLevel(1);
  r.cfg->InsertBlockAfter(k, loop->footer);
  Block* exitPath = r.Plain(loop->footer, 0);
  AddEdge(loop, exitPath);
  r.cfg->InsertBlockAfter(exitPath, loop->postFooter);
  AddEdge(exitPath, loop->postFooter);
  AddEdge(loop->postFooter, r.cfg->exit);
  IRInst* start = loop->loopStart;
  ASSERT_EQ(r.Lower(), 0);

  EXPECT_EQ(unrollCall.calls, 0);
  EXPECT_EQ(loop->loopStart, start);
  EXPECT_EQ(start->Opcode(), IrOp::IrWhileStart);
  EXPECT_TRUE(r.InGraph(k));
  EXPECT_EQ(k->Successor(0), loop->postFooter);
}

// Emit 0 becomes record 0's copies where it stood; emits 1-3 test the
// thread's vertex number (y of register 34) against 2, 0 and 3 and copy
// their records on the else-path of an if after their block, the code that
// followed each emit going on after the if's footer. A fifth emit stays.
TEST(KivoStageOutputs, EmitsBecomeTheCopiesOfTheirVertexGuardedByTheThreadsNumber) {
  OutputsRig r;
  r.FillRecords(4);
  std::vector<IRInst*> emits, after;
  for (int32_t i = 0; i < 5; ++i) {
    emits.push_back(r.Emit(r.body));
    after.push_back(r.Write(r.body, 10.0f + static_cast<float>(i)));
  }
  ASSERT_EQ(r.Lower(), 0);

  EXPECT_EQ(unrollCall.calls, 0);
  EXPECT_EQ(r.PlacedOf(IrOp::IrEmit), std::vector<IRInst*>{emits[4]});
  // Record 0's copy stands where emit 0 stood, before the write after it.
  const IRInst* first = r.body->FirstInst();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(HoldsCopyOf(r.body, r.writes[0]));
  EXPECT_EQ(r.body->NextInst(first), after[0]);

  constexpr int32_t kCodes[4] = {1, 2, 0, 3};
  Block* b = r.body;
  for (uint32_t i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The block ends with the test of the thread's number.
    IRInst* set = nullptr;
    for (IRInst* x = b->FirstInst(); x; x = b->NextInst(x)) set = x;
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->Opcode(), IrOp::IrSetEInt);
    EXPECT_EQ(set->ops[1].kind, kKindThreadPosition);
    EXPECT_EQ(set->ops[1].number, 0);
    EXPECT_EQ(set->ops[1].swizzle, 0x01010101u);
    const IRInst* literal = set->GetOperandReg(2)->GetDefInst();
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(GetConstComponent(literal, set->GetOperandSwizzleByte(2, 0)), static_cast<uint32_t>(kCodes[i]));
    ASSERT_EQ(b->NumSuccessors(), 1u);
    Block* h = b->Successor(0);
    ASSERT_TRUE(h->IsIfHeader());
    auto* header = static_cast<IfHeader*>(h);
    EXPECT_TRUE(header->flags & kHeaderVertexGuard);
    ASSERT_NE(header->condition, nullptr);
    EXPECT_EQ(header->condition->Opcode(), IrOp::IrCmp1D);
    EXPECT_EQ(header->condition->OpWord(kWordCondition), kConditionZero);
    EXPECT_EQ(header->condition->ops[1].reg, set->ops[0].reg);
    EXPECT_EQ(header->condition->ops[1].swizzle, 0u);
    EXPECT_EQ(header->thenBlock->FirstInst(), nullptr);
    EXPECT_TRUE(HoldsCopyOf(header->elseBlock, r.writes[i]));
    EXPECT_EQ(header->Successor(0), header->thenBlock);
    EXPECT_EQ(header->Successor(1), header->elseBlock);
    // The footer leads to the code after the emit.
    ASSERT_EQ(header->footer->NumSuccessors(), 1u);
    b = header->footer->Successor(0);
    EXPECT_EQ(b->FirstInst(), after[i]);
  }
  EXPECT_EQ(b->Successor(0), r.cfg->exit);
  r.ExpectValid();
}

// An emit that is the last instruction of its block: the footer leads on to
// the block's former successor, on the edge the block had.
TEST(KivoStageOutputs, AGuardAtTheEndOfABlockLeadsToItsFormerSuccessor) {
  OutputsRig r;
  r.FillRecords(2);
  r.Emit(r.body);
  Block* second = r.Plain(r.body, 0);
  RemoveEdge(r.body, r.cfg->exit);
  AddEdge(r.body, second);
  AddEdge(second, r.cfg->exit);
  r.Emit(second);
  ASSERT_EQ(r.Lower(), 0);

  EXPECT_TRUE(r.PlacedOf(IrOp::IrEmit).empty());
  ASSERT_TRUE(second->Successor(0)->IsIfHeader());
  auto* header = static_cast<IfHeader*>(second->Successor(0));
  EXPECT_EQ(header->footer->Successor(0), r.cfg->exit);
  EXPECT_EQ(r.cfg->exit->Predecessor(0), header->footer);
  EXPECT_TRUE(HoldsCopyOf(header->elseBlock, r.writes[1]));
  r.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
