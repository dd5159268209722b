/*
 * Emits the x86 code for the if, else and endif forms and for the counter reset that starts a
 * group. Opening an if raises ifDepth by 1.0 in lanes that must skip, ors them into inactiveMask
 * and pushes its early-out jump on kAuxIfStack. Else binds that jump, swaps the lanes this if
 * decided and leaves its own jump in the same entry; endif pops the entry and takes the level off
 * again. The generators therefore have to be called in the program's nesting order, and at run
 * time the reset must precede the group's first if.
 */
#include "svp/codegen/svp_gen_flow.h"

#include "svp/codegen/svp_flow_steps.h"

namespace orv::svp {

using namespace flow;

namespace {

// The body of ifc and the logical if forms: a lane skips when it already
// skips an if-level or its x condition fails.
void IfCompare(SvpJitContext* context, const SvpDecodedInst& inst) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  f.CloseBlock();
  SvpOperand d, s;
  f.LoadPair(inst, &d, &s);
  if (!f.Ok()) return;
  f.Compare(d.x86, s.x86, inst.control & kRelationBits);
  // The comparison mask is flipped to mark failing lanes, then cut down to 1.0 in those lanes and
  // 0.0 elsewhere.
  f.VRow(kGenXor, d.x86, kRowAllOnes);
  f.VRow(kGenAnd, d.x86, kRowOne);
  const X86Operand t3 = f.Temp(), t4 = f.Temp();
  f.V(kGenMove, t3, Batch(kSvpBatchIfDepth));
  f.V(kGenMove, t4, t3);
  f.CompareRow(t3, kRowZero, kRelNe);
  f.VRow(kGenAnd, t3, kRowOne);
  // Both sides are 0.0 or 1.0, so the OR raises the depth by at most one level: depth 0.0 with a
  // failed condition becomes 1.0, and depth 2.0 becomes 3.0 whatever the condition says.
  f.V(kGenOr, t3, d.x86);
  f.V(kGenAdd, t4, t3);
  f.V(kGenMove, Batch(kSvpBatchIfDepth), t4);
  f.CompareRow(t4, kRowZero, kRelNe);
  // An if can only switch lanes off, so OR-ing into the old mask is enough and keeps lanes stopped
  // by break, continue or return.
  f.V(kGenOr, t4, Batch(kSvpBatchInactiveMask));
  f.V(kGenMove, Batch(kSvpBatchInactiveMask), t4);
  const uint32_t jump = f.EarlyOut(t4);
  f.Push(kAuxIfStack, jump, kX86IfPerLane);
  for (const X86Operand& t : {t3, t4, d.x86, s.x86}) f.Release(t);
  svpClearUseCounts(context);
}

}  // namespace

void svpGenIfNonZero(SvpJitContext* context, const SvpDecodedInst* inst) {
  Flow f(context);
  if (!f.Usable() || !inst) return f.c ? svpSetError(f.c) : void();
  int32_t at = 0;
  if (!svpFileAddress(context, SvpWithComponent(inst->src[0].reg & 0x3FFFFF, 0), &at)) return f.Fail();
  f.CloseBlock();
  // eax = all ones when the first lane's raw x bits are not 0, broadcast
  // through internal row 0.
  f.G(kOpMovGpr, Gpr(kX86Eax), File(at));
  // neg sets the carry for any nonzero value and sbb spreads it over eax, so nothing that changes
  // flags may come between them. The bits of -0.0 (0x80000000) count as true.
  f.G(kOpNegGpr, Gpr(kX86Eax));
  f.G(kOpSbbGpr, Gpr(kX86Eax), Gpr(kX86Eax));
  const X86Operand scratch = f.Row(0);
  for (int32_t lane = 0; lane < 4; ++lane) f.G(kOpMovGpr, File(scratch.disp + 4 * lane), Gpr(kX86Eax));
  const X86Operand t4 = f.Temp(), t5 = f.Temp();
  f.V(kGenMove, t4, scratch);
  f.VRow(kGenXor, t4, kRowAllOnes);
  // A lane skips on a false condition or when it already skips a level.
  f.V(kGenMove, t5, Batch(kSvpBatchIfDepth));
  f.CompareRow(t5, kRowZero, kRelNe);
  f.V(kGenOr, t4, t5);
  f.V(kGenMove, t5, t4);
  f.V(kGenOr, t5, Batch(kSvpBatchInactiveMask));
  f.V(kGenMove, Batch(kSvpBatchInactiveMask), t5);
  f.VRow(kGenAnd, t4, kRowOne);
  f.V(kGenAdd, t4, Batch(kSvpBatchIfDepth));
  f.V(kGenMove, Batch(kSvpBatchIfDepth), t4);
  f.CompareRow(t4, kRowZero, kRelNe);
  const uint32_t jump = f.EarlyOut(t4);
  f.Push(kAuxIfStack, jump, kX86IfUniform);
  f.Release(t4);
  f.Release(t5);
  svpClearUseCounts(context);
}

void svpGenIfc(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  IfCompare(context, *inst);
}

void svpGenIfLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  IfCompare(context, ZeroRewrite(*inst, 1, kRelEq));
}

void svpGenIfLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst) {
  if (!inst) return context ? svpSetError(context) : void();
  IfCompare(context, ZeroRewrite(*inst, 1, kRelNe));
}

void svpGenElse(SvpJitContext* context, const SvpDecodedInst*) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  if (f.Entries(kAuxIfStack) == 0) return;
  f.DropCaches();
  f.CloseBlock();
  uint32_t* top = f.Entry(kAuxIfStack, f.Entries(kAuxIfStack) - 1);
  // The if's jump must land before the depth swap: when no lane ran the if side, the swap is what
  // switches the else lanes on.
  f.BindNext(top[0]);
  // Depth 0.0 becomes 1.0, 1.0 becomes 0.0, deeper levels stay.
  const X86Operand t6 = f.Temp(), t7 = f.Temp(), t8 = f.Temp();
  f.V(kGenMove, t6, Batch(kSvpBatchIfDepth));
  f.V(kGenMove, t7, f.Row(kRowOne));
  // With depth 2.0, 1.0 - 2.0 is negative, so the lane keeps 2.0: it was already skipping outside
  // this if and must run neither side.
  f.V(kGenSub, t7, t6);
  f.V(kGenMove, t8, t7);
  f.CompareRow(t8, kRowZero, kRelGe);
  f.V(kGenAnd, t7, t8);
  f.VRow(kGenXor, t8, kRowAllOnes);
  f.V(kGenAnd, t8, t6);
  f.V(kGenOr, t8, t7);
  f.V(kGenMove, Batch(kSvpBatchIfDepth), t8);
  f.V(kGenMove, t6, t8);
  // Lanes may come back on here, so the mask has to be rebuilt; OR-ing could only add lanes.
  f.RecomputeMask(t6, kSvpBatchIfDepth);
  f.CompareRow(t8, kRowZero, kRelNe);
  const uint32_t jump = f.EarlyOut(t8);
  // The stack may have moved: the entry is found again.
  if (f.Ok() && f.Entries(kAuxIfStack) != 0) f.Entry(kAuxIfStack, f.Entries(kAuxIfStack) - 1)[0] = jump;
  for (const X86Operand& t : {t6, t7, t8}) f.Release(t);
  svpClearUseCounts(context);
}

void svpGenEndIf(SvpJitContext* context, const SvpDecodedInst*) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  if (f.Entries(kAuxIfStack) == 0) return;
  f.DropCaches();
  f.CloseBlock();
  uint32_t jump = 0, kind = 0;
  f.Pop(kAuxIfStack, &jump, &kind);
  // Bound ahead of the unnesting, so the jumped path lowers the depth as well.
  f.BindNext(jump);
  f.UnnestCounter(kSvpBatchIfDepth);
  svpClearUseCounts(context);
}

void svpGenFlowGroupStart(SvpJitContext* context) {
  Flow f(context);
  if (!f.Usable()) return f.c ? svpSetError(f.c) : void();
  const X86Operand zero = f.Temp();
  f.VRow(kGenMove, zero, kRowZero);
  for (int32_t field : {kSvpBatchIfDepth, kSvpBatchBreakDepth, kSvpBatchContinueDepth, kSvpBatchReturnDepth,
                        kSvpBatchInactiveMask})
    f.V(kGenMove, Batch(field), zero);
  f.Release(zero);
  // Loop depth and budget are single words for the whole group, not one value per lane.
  f.G(kOpMovImm, Batch(kSvpBatchLoopDepth), kNone, 0);
  f.G(kOpMovImm, Batch(kSvpBatchBackEdgeBudget), kNone, kSvpBackEdgeBudget);
  svpClearUseCounts(context);
}

}  // namespace orv::svp
