// Rewrites during scheduling: a move popping the LDS queue for a single ALU
// reader folds into that reader under its option.
#include <gtest/gtest.h>

#include "sc/vliw/listsched/tests/listsched_fixture.h"

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

// Holds only when operand i exists, carries kModPopsQueue and has a source whose result kind is
// 102. A null operand or source gives false, so it can be asked of an operand whose source may be
// gone.
bool PopsQueue(const IRInst* inst, uint32_t i) {
  const IROperand* op = inst->GetOperand(i);
  return op && (op->modifiers & kModPopsQueue) && op->source && ResultKind(op->source) == 102;
}

TEST(ListSchedulerRewrites, QueuePopMoveFoldsIntoItsOnlyReader) {
  struct Case {
    bool option;
    int readers;
    bool folds;
  };
  // The fold needs both conditions: the option on and exactly one reader. The second case drops
  // the option, the third adds a reader, and in both the move must survive.
  for (const Case k : {Case{true, 1, true}, Case{false, 1, false}, Case{true, 2, false}}) {
    SCOPED_TRACE(std::to_string(k.option) + " " + std::to_string(k.readers));
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.Option(Option::FoldLdsQueueCopies, k.option);
    IRInst* addr = f.Input();
    IRInst* b = f.Input();
    IRInst* read = f.Alu(IrOp::IrLDSRead, kWriteX, {Pair{addr, 0}});
    std::vector<IRInst*> sums;
    for (int i = 0; i < k.readers; ++i)
      sums.push_back(f.Alu(IrOp::IrAddFloat, kWriteX, {Pair{read, 0}, Pair{b, 0}}));
    IRInst* out = sums[0];
    // With two readers the product uses both sums, so each of them reaches the export.
    if (k.readers > 1) out = f.Alu(IrOp::IrMulFloat, kWriteX, {Pair{sums[0], 0}, Pair{sums[1], 0}});
    f.Export(out);
    // Taken before Run rewrites the body, because CheckSchedule compares the result with what came
    // in.
    const auto incoming = LiveInstructions(f.body);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "") << DumpGroups(f.body);
    EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
    int moves = 0;
    // Only linked moves (flag 0) that pop the queue count: none after a fold, exactly one
    // otherwise.
    for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst))
      if (inst->TestFlag(0) && inst->Opcode() == IrOp::IrMovFloat && PopsQueue(inst, 1)) ++moves;
    EXPECT_EQ(moves, k.folds ? 0 : 1) << DumpGroups(f.body);
    // Folded: the reader pops the queue itself, reading its channel x.
    EXPECT_EQ(PopsQueue(sums[0], 1), k.folds);
    if (k.folds) { EXPECT_EQ(ChannelByte(sums[0]->GetOperandSwizzle(1), 0), 0u); }
  }
}

}  // namespace
}  // namespace orv::sc::testing
