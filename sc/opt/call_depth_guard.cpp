/*
 * Wraps each call block in an if that lets the call run only while a shared counter register is
 * below the limit. GuardCallDepth clears the counter in the entry block, collects the calls and
 * hands each to Guard, which builds the blocks, reroutes the call's edges through them and then
 * fills in the compare, increment and decrement. The counter is one register number used
 * everywhere, so a nested call sees the count its callers have raised.
 */
#include "sc/opt/call_depth_guard.h"

#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

constexpr uint32_t kTempKind = 0;  // `R`
constexpr uint32_t kCondNonZero = 7;
constexpr uint32_t kSwizzleAllX = 0;  // x in every position

// An instruction writing x of `result` (kind R), literal or register sources.
IRInst* NewIntInst(CFG* cfg, uint32_t opcode, int32_t result) {
  IRInst* inst = NewIRInst(opcode, cfg->compiler);
  inst->SetOperandNumKindRaw(0, result, kTempKind);
  inst->ops[0].swizzle = kWriteX;
  return inst;
}

// The value is repeated in all four components, so the identity swizzle reads the same number
// whichever channel is used.
void SetLiteral(CFG* cfg, IRInst* inst, uint32_t i, int32_t value) {
  TypedValue values[4];
  for (TypedValue& v : values) v = {kValueInt, static_cast<uint32_t>(value)};
  inst->SetOperandSwizzle(i, kIdentitySwizzle);
  IrBuilder(cfg->compiler).SetSourceLiteral(inst, i, values);
}

void SetRegister(IRInst* inst, uint32_t i, int32_t number) {
  inst->SetOperandNumKindRaw(i, number, kTempKind);
  inst->SetOperandSwizzle(i, kSwizzleAllX);
}

void Place(CFG* cfg, Block* b, IRInst* inst) {
  b->Append(inst);
  BindOperandRegisters(cfg, inst);
}

Block* NewAt(CFG* cfg, Block* b, int32_t level) {
  b->SetNestingLevel(level);
  b->cfg = cfg;
  return b;
}

void Guard(CFG* cfg, CallBlock* call, int32_t counter) {
  Compiler* c = cfg->compiler;
  const int32_t level = call->nestingLevel;
  Block* test = NewAt(cfg, NewBlock<Block>(c), level);
  auto* header = static_cast<IfHeader*>(NewAt(cfg, NewBlock<IfHeader>(c, false), level));
  Block* raise = NewAt(cfg, NewBlock<Block>(c), level);
  Block* lower = NewAt(cfg, NewBlock<Block>(c), level);
  Block* skip = NewAt(cfg, NewBlock<Block>(c), level);
  auto* footer = static_cast<IfFooter*>(NewAt(cfg, NewBlock<IfFooter>(c, header), level));
  header->thenBlock = raise;
  header->elseBlock = skip;
  header->footer = footer;

  // Edges in their positions: the call's way in now enters the test, its
  // way out leaves the footer.
  for (uint32_t i = call->NumPredecessors(); i-- > 0;) {
    Block* p = call->Predecessor(i);
    p->ReplaceSuccessor(call, test);
    test->AppendPredecessor(p);
  }
  // The neighbours already point at the test and the footer, so only the call's own lists are
  // emptied; the AddEdge calls below then give it raise as its one way in and lower as its one way
  // out.
  call->predecessors.size = 0;
  for (uint32_t i = call->NumSuccessors(); i-- > 0;) {
    Block* s = call->Successor(i);
    s->ReplacePredecessor(call, footer);
    footer->AppendSuccessor(s);
  }
  call->successors.size = 0;
  AddEdge(test, header);
  AddEdge(header, raise);
  AddEdge(header, skip);
  AddEdge(raise, call);
  AddEdge(call, lower);
  AddEdge(lower, footer);
  AddEdge(skip, footer);

  // Each insertion is anchored on a block already in the list, giving the order test, header,
  // raise, call, lower, skip, footer.
  cfg->InsertBlockBefore(call, test);
  cfg->InsertBlockAfter(test, header);
  cfg->InsertBlockAfter(header, raise);
  cfg->InsertBlockAfter(call, lower);
  cfg->InsertBlockAfter(lower, skip);
  cfg->InsertBlockAfter(skip, footer);

  // Computes 32 > counter. With 31 calls active the test holds, raise makes it 32 and the call
  // runs; with 32 active it fails and control passes through skip, leaving the counter unchanged.
  const int32_t room = TakeFreshNumber(c);
  IRInst* compare = NewIntInst(cfg, IrOp::IrSetGTInt, room);
  SetLiteral(cfg, compare, 1, kMaxActiveCalls);
  SetRegister(compare, 2, counter);
  Place(cfg, test, compare);

  IRInst* cond = NewIRInst(IrOp::IrCmp1D, c);
  ConditionWord(cond) = kCondNonZero;
  SetRegister(cond, 1, room);
  Place(cfg, header, cond);
  header->condition = cond;

  IRInst* up = NewIntInst(cfg, IrOp::IrAddInt, counter);
  SetRegister(up, 1, counter);
  SetLiteral(cfg, up, 2, 1);
  Place(cfg, raise, up);
  // Only the path through the call reaches this, so each increment is paired with one decrement.
  IRInst* down = NewIntInst(cfg, IrOp::IrAddInt, counter);
  SetRegister(down, 1, counter);
  SetLiteral(cfg, down, 2, -1);
  Place(cfg, lower, down);
}

}  // namespace

void GuardCallDepth(CFG* cfg) {
  Compiler* c = cfg->compiler;
  const int32_t counter = TakeFreshNumber(c);
  IRInst* clear = NewIntInst(cfg, IrOp::IrMovFloat, counter);
  SetLiteral(cfg, clear, 1, 0);
  Place(cfg, cfg->entry, clear);

  // Calls are collected before any is guarded, because Guard inserts blocks into the list being
  // walked.
  std::vector<CallBlock*> calls;
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsCall()) calls.push_back(static_cast<CallBlock*>(b));
  for (CallBlock* call : calls) Guard(cfg, call, counter);
  if (!calls.empty()) cfg->InvalidateOrders();
}

}  // namespace orv::sc
