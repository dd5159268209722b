// Loops, break and continue, calls and returns.
#include "svp/codegen/svp_flow_steps.h"
#include "svp/codegen/svp_gen_flow.h"

namespace orv::svp {

using namespace flow;

namespace {

// Loop-register row 0: the record of the outermost counted loop.
bool LoopRecordBase(SvpJitContext* c, int32_t* base) {
  // This is the record of depth 0. svpGenLoop and svpGenEndLoop add the depth, shifted by
  // kSvpLoopRecordShift, to reach the record of a deeper loop.
  return svpFileAddress(c, SvpMakeWord(kSvpTypeLoop, 0, 0), base);
}

// The body of break and continue: every running lane counts one more
// level on `counter` and all lanes are off; answers the early-out jump,
// taken when every lane has left and skips no if-level.
uint32_t LaneExit(Flow& f, int32_t counter) {
  // Values still waiting in registers have to be written under the mask as it stands, before the
  // lanes are turned off below.
  f.CloseBlock();
  const X86Operand t3 = f.Temp(), t4 = f.Temp();
  f.V(kGenMove, t3, Batch(kSvpBatchInactiveMask));
  // Inverting the mask and keeping the bits of 1.0 gives 1.0 in running lanes and 0.0 in the rest,
  // so lanes that are already off keep their count. With lanes 0 and 1 running and counters (0, 0,
  // 1, 0), the new counters are (1, 1, 1, 0).
  f.VRow(kGenXor, t3, kRowAllOnes);
  f.VRow(kGenAnd, t3, kRowOne);
  f.V(kGenAdd, t3, Batch(counter));
  f.V(kGenMove, Batch(counter), t3);
  f.V(kGenMove, t4, f.Row(kRowAllOnes));
  f.V(kGenMove, Batch(kSvpBatchInactiveMask), t4);
  // A lane that is off with its counter at 0.0 was not stopped by this counter and may run again
  // further on, so it blocks the jump. Lane 3 of the example above does so.
  f.CompareRow(t3, kRowZero, kRelNe);
  f.V(kGenMove, t4, Batch(kSvpBatchIfDepth));
  f.CompareRow(t4, kRowZero, kRelEq);
  f.V(kGenAnd, t3, t4);
  const uint32_t jump = f.EarlyOut(t3);
  f.Release(t3);
  f.Release(t4);
  return jump;
}

// The conditional forms: lanes whose condition holds and whose own counter
// is 0.0 leave; the early-out is taken when all four leave here.
uint32_t ConditionalLaneExit(Flow& f, const SvpDecodedInst& inst, int32_t counter) {
  f.CloseBlock();
  SvpOperand d, s;
  f.LoadPair(inst, &d, &s);
  if (!f.Ok()) return 0;
  const X86Operand t3 = f.Temp();
  f.Compare(d.x86, s.x86, inst.control & kRelationBits);
  // The compare mask becomes an increment of 1.0, which is then cut to lanes whose counter is 0.0
  // so that no lane is counted twice. A condition true in lanes 0 and 1 with counters (0, 1, 0, 0)
  // gives increments (1, 0, 0, 0) and counters (1, 1, 0, 0).
  f.VRow(kGenAnd, d.x86, kRowOne);
  f.V(kGenMove, t3, Batch(counter));
  f.CompareRow(t3, kRowZero, kRelEq);
  f.V(kGenAnd, d.x86, t3);
  // t3 keeps the increments because d takes in the old counters next, while the jump at the end
  // must test who leaves here, not who has left so far.
  f.V(kGenMove, t3, d.x86);
  f.V(kGenAdd, d.x86, Batch(counter));
  f.V(kGenMove, Batch(counter), d.x86);
  f.CompareRow(d.x86, kRowZero, kRelNe);
  f.V(kGenOr, d.x86, Batch(kSvpBatchInactiveMask));
  f.V(kGenMove, Batch(kSvpBatchInactiveMask), d.x86);
  f.CompareRow(t3, kRowZero, kRelNe);
  const uint32_t jump = f.EarlyOut(t3);
  for (const X86Operand& t : {t3, d.x86, s.x86}) f.Release(t);
  return jump;
}

enum class Leave { kBreak, kContinue };

void GenLeave(SvpJitContext* context, Leave which) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  const bool isBreak = which == Leave::kBreak;
  const uint32_t jump = LaneExit(f, isBreak ? kSvpBatchBreakDepth : kSvpBatchContinueDepth);
  // The jump has no target yet. svpGenEndLoop pops the entry and binds a break to the loop's exit
  // code and a continue to the counter reset.
  f.Push(kAuxLoopStack, isBreak ? kX86LoopBreak : kX86LoopContinue, jump);
  svpClearUseCounts(context);
}

void GenConditionalLeave(SvpJitContext* context, const SvpDecodedInst* inst, Leave which) {
  Flow f(context);
  if (!f.Usable() || !inst) return f.c ? svpSetError(f.c) : void();
  const bool isBreak = which == Leave::kBreak;
  if (!isBreak) f.DropCaches();
  const uint32_t jump = ConditionalLaneExit(f, *inst, isBreak ? kSvpBatchBreakDepth : kSvpBatchContinueDepth);
  f.Push(kAuxLoopStack, isBreak ? kX86LoopBreak : kX86LoopContinue, jump);
  svpClearUseCounts(context);
}

// The kind of the innermost open loop: 3 counted, 4 while, 0 none.
uint32_t InnermostLoopKind(Flow& f) {
  // The search runs from the top of the stack, past break and continue entries. The index is
  // tested before it is decremented, so an empty stack ends the search without wrapping.
  for (size_t i = f.Entries(kAuxLoopStack); i-- > 0;) {
    const uint32_t kind = f.Entry(kAuxLoopStack, i)[0];
    if (kind == kX86LoopCounted || kind == kX86LoopWhile) return kind;
  }
  return kX86LoopSkip;
}

// The function table's record of `label`, first match.
bool FunctionRecord(Flow& f, uint32_t label, uint32_t* record) {
  for (size_t i = 0, n = f.Entries(kAuxFunctionTable); i < n; ++i) {
    const uint32_t* e = f.Entry(kAuxFunctionTable, i);
    if (e[0] == label) {
      *record = e[1];
      return true;
    }
  }
  // *record is left untouched when nothing matches.
  return false;
}

// Binds the call to its function, or keeps it for the func to come.
void ResolveCall(Flow& f, uint32_t label, uint32_t call) {
  uint32_t record = 0;
  // The call is already emitted here and only lacks its target. An unknown label waits in the
  // pending list until svpGenFunc meets it.
  if (FunctionRecord(f, label, &record)) f.Bind(call, record);
  else f.Push(kAuxPendingCalls, label, call);
}

// Mode 1 of the lane-wise returns: running lanes whose x compares with 0.0
// under the cmpps predicate in the control field get returnDepth + 1.0.
void LaneReturn(SvpJitContext* context, const SvpDecodedInst& inst) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  // Values still waiting in registers are written under the mask as it
  // was: the returning lanes computed them.
  f.CloseBlock();
  SvpOperand a;
  svpLoadSourceComponent(context, inst.src[0], 0, &a, kSvpLoadFloat);
  if (!f.Ok()) return;
  const X86Operand t1 = f.Temp(), t2 = f.Temp();
  // cmpps overwrites its first operand, so the compare works on a copy of the loaded source.
  f.V(kGenMove, t2, a.x86);
  svpEmitRowOp(context, kOpCmpps, t2, kRowZero, inst.control & kRelationBits);
  f.V(kGenMove, t1, Batch(kSvpBatchInactiveMask));
  f.VRow(kGenXor, t1, kRowAllOnes);
  // Lanes that are off must not be counted again. With x = (0, 0, 5, 0), the predicate equal and
  // lane 1 off, the compare picks lanes 0, 1 and 3, and only 0 and 3 return.
  f.V(kGenAnd, t1, t2);
  f.V(kGenMove, t2, t1);
  f.VRow(kGenAnd, t1, kRowOne);
  f.V(kGenAdd, t1, Batch(kSvpBatchReturnDepth));
  f.V(kGenMove, Batch(kSvpBatchReturnDepth), t1);
  // t2 still holds the full lane mask, whereas t1 was reduced to 1.0 values for the counter.
  f.V(kGenOr, t2, Batch(kSvpBatchInactiveMask));
  f.V(kGenMove, Batch(kSvpBatchInactiveMask), t2);
  f.Release(t1);
  f.Release(t2);
  f.ctx->flowWord = 1;
  svpClearUseCounts(context);
}

}  // namespace

void svpGenLoop(SvpJitContext* context, const SvpDecodedInst* inst) {
  Flow f(context);
  if (!f.Usable() || !inst) return f.c ? svpSetError(f.c) : void();
  // Count, initial value and step: x, y, z of the constant as stored.
  int32_t param[3] = {};
  const uint32_t reg = inst->src[0].reg & 0x3FFFFF;
  // The addresses are resolved before any code of the loop is emitted, so a failure here leaves no
  // half-built loop head.
  for (uint32_t k = 0; k < 3; ++k)
    if (!svpFileAddress(context, SvpWithComponent(reg, k), &param[k])) return f.Fail();
  int32_t base = 0;
  if (!LoopRecordBase(context, &base)) return f.Fail();
  const bool repeat = (inst->control & kControlBits) != 0;
  f.DropCaches();
  f.CloseBlock();
  // A count of 0 jumps over the set-up and the body. It must also pass the exit code of
  // svpGenEndLoop, which takes back a depth and a nesting that this path did not add.
  f.G(kOpCmpImm, File(param[0]), kNone, 0);
  const uint32_t skip = f.Jump(kX86OpJcc, kCondE);
  // edx = the record of this depth.
  f.G(kX86OpPush, Ptr(kX86Ecx));
  // The depth is raised only after the record is filled, so the outermost loop uses record 0.
  f.G(kOpMovGpr, Gpr(kX86Edx), Batch(kSvpBatchLoopDepth));
  f.G(kOpShlImm, Gpr(kX86Edx), kNone, kSvpLoopRecordShift);
  f.G(kOpAddImm, Gpr(kX86Edx), kNone, uint32_t(base));
  f.G(kOpMovGpr, Gpr(kX86Ecx), File(param[0]));
  f.G(kOpMovGpr, FileIndexed(kX86Edx, kSvpLoopRemaining), Gpr(kX86Ecx));
  if (!repeat) {
    f.G(kOpMovGpr, Gpr(kX86Ecx), File(param[1]));
  } else {
    // A repeat loop counts on from the enclosing counted loop's counter,
    // or from its own start at depth 0 (as the interpreter), with step 0.
    f.G(kOpMovGpr, Gpr(kX86Ecx), File(param[1]));
    f.G(kOpCmpImm, Batch(kSvpBatchLoopDepth), kNone, 0);
    f.CloseBlock();
    const uint32_t outermost = f.Jump(kX86OpJcc, kCondE);
    // One record size below this record lies the counter of the enclosing loop. At depth 0 that
    // would be an address before row 0, hence the jump around it.
    f.G(kOpMovGpr, Gpr(kX86Ecx), FileIndexed(kX86Edx, kSvpLoopCounter - (1 << kSvpLoopRecordShift)));
    f.BindNext(outermost);
  }
  // The counter is stored once per lane with the same value. svpGenEndLoop steps lane 0 and copies
  // the sum to the four lanes.
  for (int32_t lane = 0; lane < 4; ++lane) f.G(kOpMovGpr, FileIndexed(kX86Edx, kSvpLoopCounter + 4 * lane), Gpr(kX86Ecx));
  if (!repeat) f.G(kOpMovGpr, Gpr(kX86Ecx), File(param[2]));
  else f.G(kOpMovImm, Gpr(kX86Ecx), kNone, 0);
  f.G(kOpMovGpr, FileIndexed(kX86Edx, kSvpLoopStep), Gpr(kX86Ecx));
  f.G(kX86OpPop, Ptr(kX86Ecx));
  // The UnnestCounter pair in svpGenEndLoop undoes these two. They come before the recorded start
  // of the body, so the back edge does not nest again.
  f.NestCounter(kSvpBatchBreakDepth);
  f.NestCounter(kSvpBatchContinueDepth);
  f.G(kOpAddImm, Batch(kSvpBatchLoopDepth), kNone, 1);
  f.CloseBlock();
  // The skip entry goes below the loop marker, so svpGenEndLoop reaches it after the marker and
  // stops there.
  f.Push(kAuxLoopStack, kX86LoopSkip, skip);
  f.Push(kAuxLoopStack, kX86LoopCounted, f.ctx->recordCount);
  svpClearUseCounts(context);
}

void svpGenWhileLoop(SvpJitContext* context, const SvpDecodedInst*) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  f.DropCaches();
  f.NestCounter(kSvpBatchBreakDepth);
  f.NestCounter(kSvpBatchContinueDepth);
  f.CloseBlock();
  // The back edge lands behind the nesting steps. No skip entry is pushed, because a while loop
  // has no entry test, so this marker itself ends the popping in svpGenEndLoop.
  f.Push(kAuxLoopStack, kX86LoopWhile, f.ctx->recordCount);
  svpClearUseCounts(context);
}

void svpGenEndLoop(SvpJitContext* context, const SvpDecodedInst*) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  const uint32_t kind = InnermostLoopKind(f);
  f.DropCaches();
  f.CloseBlock();
  // Continue jumps land on the reset: lanes that continued this pass (1.0)
  // run again.
  const uint32_t continueTarget = f.ctx->recordCount;
  const X86Operand t = f.Temp(), ones = f.Temp();
  f.V(kGenMove, t, Batch(kSvpBatchContinueDepth));
  f.V(kGenMove, ones, t);
  // andnps clears the counters that equal 1.0 and keeps the others: (1, 0, 2, 1) becomes (0, 0, 2,
  // 0).
  f.CompareRow(ones, kRowOne, kRelEq);
  svpEmitOp(context, kOpAndnps, ones, t);
  f.V(kGenMove, Batch(kSvpBatchContinueDepth), ones);
  // Clearing the counter alone would leave the continued lanes off, so the mask is rebuilt after
  // the new counters are stored.
  f.RecomputeMask(ones, kSvpBatchContinueDepth);
  f.Release(t);
  f.Release(ones);
  svpClearUseCounts(context);
  f.CloseBlock();
  // The group's back-edge budget: spent, the loop is left.
  f.G(kOpSubImm, Batch(kSvpBatchBackEdgeBudget), kNone, 1);
  // The jump tests the flags of the subtraction: a budget of 1 drops to 0 and leaves the loop. It
  // comes before ecx is pushed, so the stack is level on this path too.
  const uint32_t spent = f.Jump(kX86OpJcc, kCondLe);
  uint32_t back = 0, allOff = 0;
  bool haveAllOff = false;
  if (kind == kX86LoopCounted) {
    int32_t base = 0;
    if (!LoopRecordBase(context, &base)) return f.Fail();
    f.G(kX86OpPush, Ptr(kX86Ecx));
    f.G(kOpMovGpr, Gpr(kX86Edx), Batch(kSvpBatchLoopDepth));
    // svpGenLoop raised the depth after filling its record, so a depth of 1 belongs to record 0.
    f.G(kOpSubImm, Gpr(kX86Edx), kNone, 1);
    f.G(kOpShlImm, Gpr(kX86Edx), kNone, kSvpLoopRecordShift);
    f.G(kOpAddImm, Gpr(kX86Edx), kNone, uint32_t(base));
    // The record address moves to ecx, which frees edx to hold the step plus the counter.
    f.G(kOpMovGpr, Gpr(kX86Ecx), Gpr(kX86Edx));
    f.G(kOpMovGpr, Gpr(kX86Edx), FileIndexed(kX86Ecx, kSvpLoopStep));
    f.G(kOpAddGpr, Gpr(kX86Edx), FileIndexed(kX86Ecx, kSvpLoopCounter));
    for (int32_t lane = 0; lane < 4; ++lane) f.G(kOpMovGpr, FileIndexed(kX86Ecx, kSvpLoopCounter + 4 * lane), Gpr(kX86Edx));
    // This subtraction sets the flags for the jump back, and the pop in between does not change
    // them. A count of 3 goes to 2, 1 and 0, which makes two jumps back and three passes.
    f.G(kOpSubImm, FileIndexed(kX86Ecx, kSvpLoopRemaining), kNone, 1);
    f.G(kX86OpPop, Ptr(kX86Ecx));
    f.CloseBlock();
    back = f.Jump(kX86OpJcc, kCondNe);
  } else {
    // A while loop ends once every lane is off.
    const X86Operand mask = f.Temp();
    f.V(kGenMove, mask, Batch(kSvpBatchInactiveMask));
    allOff = f.EarlyOut(mask);
    haveAllOff = true;
    f.Release(mask);
    svpClearUseCounts(context);
    back = f.Jump(kX86OpJmp);
  }
  const uint32_t exitTarget = f.ctx->recordCount;
  // The spent budget, the breaks and the normal end meet here, so the depth and the nesting are
  // taken back once on each way out of a loop that was entered.
  f.Bind(spent, exitTarget);
  if (haveAllOff) f.Bind(allOff, exitTarget);
  if (kind == kX86LoopCounted) f.G(kOpSubImm, Batch(kSvpBatchLoopDepth), kNone, 1);
  f.UnnestCounter(kSvpBatchBreakDepth);
  f.UnnestCounter(kSvpBatchContinueDepth);
  svpClearUseCounts(context);
  f.CloseBlock();
  const uint32_t after = f.ctx->recordCount;
  uint32_t entryKind = 0, record = 0;
  // Entries above this loop's marker are its own breaks and continues, since an inner endloop has
  // popped those of its loop. A counted marker does not end the popping, because its skip entry is
  // still below.
  while (f.Ok() && f.Pop(kAuxLoopStack, &entryKind, &record)) {
    if (entryKind == kX86LoopSkip) {
      f.Bind(record, after);
      break;
    }
    if (entryKind == kX86LoopBreak) f.Bind(record, exitTarget);
    else if (entryKind == kX86LoopContinue) f.Bind(record, continueTarget);
    else if (entryKind == kX86LoopCounted) f.Bind(back, record, kBranchBackward);
    if (entryKind == kX86LoopWhile) {
      f.Bind(back, record, kBranchBackward);
      break;
    }
  }
}

void svpGenBreak(SvpJitContext* context, const SvpDecodedInst*) { GenLeave(context, Leave::kBreak); }
void svpGenContinue(SvpJitContext* context, const SvpDecodedInst*) { GenLeave(context, Leave::kContinue); }
void svpGenBreakc(SvpJitContext* context, const SvpDecodedInst* inst) {
  GenConditionalLeave(context, inst, Leave::kBreak);
}
void svpGenContinuec(SvpJitContext* context, const SvpDecodedInst* inst) {
  GenConditionalLeave(context, inst, Leave::kContinue);
}
void svpGenBreakLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  // The copy compares with zero and then takes the path of breakc. Its relation is an IL one,
  // where equal is 1, unlike the cmpps numbers of the ret forms.
  const SvpDecodedInst f = ZeroRewrite(*inst, 1, kRelEq);
  GenConditionalLeave(context, &f, Leave::kBreak);
}
void svpGenBreakLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  const SvpDecodedInst f = ZeroRewrite(*inst, 1, kRelNe);
  GenConditionalLeave(context, &f, Leave::kBreak);
}
void svpGenContinueLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  const SvpDecodedInst f = ZeroRewrite(*inst, 1, kRelEq);
  GenConditionalLeave(context, &f, Leave::kContinue);
}
void svpGenContinueLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  const SvpDecodedInst f = ZeroRewrite(*inst, 1, kRelNe);
  GenConditionalLeave(context, &f, Leave::kContinue);
}

void svpGenFunc(SvpJitContext* context, const SvpDecodedInst* inst) {
  Flow f(context);
  if (!f.Usable() || !inst) return f.c ? svpSetError(f.c) : void();
  f.DropCaches();
  f.CloseBlock();
  const uint32_t label = inst->extraToken;
  // The first func of a label is the one every call runs, as in the
  // interpreter: a repeated label binds nothing.
  uint32_t known = 0;
  // This is set before the check for a repeated label, so a ret_dyn in the repeated body still
  // finds a current function.
  f.ctx->currentLabel = int32_t(label);
  if (FunctionRecord(f, label, &known)) return;
  // Bound calls stay in the list. They are not bound twice, because a later func with the same
  // label has returned above.
  for (size_t i = 0, n = f.Entries(kAuxPendingCalls); i < n; ++i) {
    const uint32_t* e = f.Entry(kAuxPendingCalls, i);
    if (e[0] == label) f.Bind(e[1], f.ctx->recordCount);
  }
  f.Push(kAuxFunctionTable, label, f.ctx->recordCount);
}

void svpGenCall(SvpJitContext* context, const SvpDecodedInst* inst) {
  Flow f(context);
  if (!f.Usable() || !inst) return f.c ? svpSetError(f.c) : void();
  f.DropCaches();
  f.CloseBlock();
  // The caller nests the return counter, and svpGenRet emits the matching UnnestCounter ahead of
  // the callee's ret instruction.
  f.NestCounter(kSvpBatchReturnDepth);
  svpClearUseCounts(context);
  f.CloseBlock();
  const uint32_t call = f.Jump(kX86OpCallRel);
  ResolveCall(f, inst->extraToken, call);
}

void svpGenCallNonZero(SvpJitContext* context, const SvpDecodedInst* inst) {
  Flow f(context);
  if (!f.Usable() || !inst) return f.c ? svpSetError(f.c) : void();
  int32_t at = 0;
  if (!svpFileAddress(context, SvpWithComponent(inst->src[0].reg & 0x3FFFFF, 0), &at)) return f.Fail();
  f.DropCaches();
  f.CloseBlock();
  f.G(kOpCmpImm, File(at), kNone, 0);
  // One test of the constant's x decides for the whole batch. The jump passes the nesting as well
  // as the call, since no ret would undo it.
  const uint32_t skip = f.Jump(kX86OpJcc, kCondE);
  f.NestCounter(kSvpBatchReturnDepth);
  svpClearUseCounts(context);
  f.CloseBlock();
  const uint32_t call = f.Jump(kX86OpCallRel);
  f.BindNext(skip);
  ResolveCall(f, inst->extraToken, call);
}

void svpGenRet(SvpJitContext* context, const SvpDecodedInst*) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  // In the main program a ret would return into the per-group loop's
  // saved registers.
  if (f.ctx->mainExitRecord == 0) return f.Fail();
  f.ctx->flowWord = 0;
  f.DropCaches();
  f.CloseBlock();
  // Until the next func there is no current function, so a ret_dyn in between takes the lane-wise
  // form.
  f.ctx->currentLabel = kX86NoLabel;
  f.UnnestCounter(kSvpBatchReturnDepth);
  svpClearUseCounts(context);
  f.CloseBlock();
  f.G(kOpRet, kNone);
  // Each ret moves the main program's exit to the record behind it, so after the last ret that
  // exit passes over the function bodies.
  f.Bind(f.ctx->mainExitRecord, f.ctx->recordCount);
}

void svpGenRetDyn(SvpJitContext* context, const SvpDecodedInst* inst) {
  Flow f(context);
  if (!f.Usable() || !inst) return f.c ? svpSetError(f.c) : void();
  // Inside an open if or loop, or outside a function, a real ret cannot stand for the instruction,
  // so lanes are switched off instead.
  const bool laneWise = f.ctx->currentLabel == kX86NoLabel || f.Entries(kAuxIfStack) != 0 ||
                        f.Entries(kAuxLoopStack) != 0;
  if (!laneWise) return svpGenRet(context, inst);
  // Source 0 is replaced by zero and compared with 0.0, which holds in every lane, so all running
  // lanes return.
  LaneReturn(context, ZeroRewrite(*inst, 0, kCmpEq));
}

void svpGenRetLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  SvpDecodedInst f = *inst;
  // LaneReturn passes this field straight to cmpps, so it needs the cmpps number for equal, 0, and
  // not kRelEq, which is 1.
  f.control = (f.control & ~kControlBits) | kCmpEq;
  LaneReturn(context, f);
}

void svpGenRetLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  SvpDecodedInst f = *inst;
  // The cmpps not-equal predicate also holds for NaN, so a lane whose x is NaN returns here but
  // not in the form for zero.
  f.control = (f.control & ~kControlBits) | kCmpNe;
  LaneReturn(context, f);
}

}  // namespace orv::svp
