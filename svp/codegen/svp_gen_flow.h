// The flow-control generators: per-lane if forms, loops with their break
// and continue forms, calls and returns.
//
// Contract:
// - Four lanes share one stream of code. A lane is switched off exactly
//   when one of its four counters in the batch state (ifDepth, breakDepth,
//   continueDepth, returnDepth, whole floats) is not 0.0; inactiveMask holds
//   all ones in those lanes. Real branches are taken only when no lane
//   needs the code skipped, at loop back edges and for calls.
// - Jumps are kept on the emitter's flow stacks by record number and bound
//   when the closing instruction comes. The stacks grow as needed; when
//   memory runs out the error word becomes 3, so no flow instruction ever
//   generates part of its sequence.
// - ifnz skips a lane when the raw first-lane bits of the condition's x are
//   0 or the lane already skips an if-level (the interpreter's rule for
//   every value).
// - Every loop back edge spends one unit of the group's back-edge budget
//   (kSvpBatchBackEdgeBudget, set when a group starts); at 0 the loop is
//   left as if its lanes had all broken out, so no loop runs without end.
// - A ret outside a function fails the compile with 1 (it would return
//   into the saved registers of the per-group loop).
// - The whole sequence of each generator is appended or, on an emitter
//   error, nothing that runs: a failed compile never reaches the encoder.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

// Batch-state words of the flow-control generators.
enum SvpBatchFlowOffset : int32_t {
  kSvpBatchIfDepth = 3616,
  kSvpBatchBreakDepth = 3632,
  kSvpBatchContinueDepth = 3648,
  kSvpBatchReturnDepth = 3664,
  kSvpBatchInactiveMask = kSvpInactiveMaskOffset,
  kSvpBatchBackEdgeBudget = 3712,
  kSvpBatchLoopDepth = 4060,
};
// Loop back edges one group of four vertices may take.
inline constexpr uint32_t kSvpBackEdgeBudget = 1u << 20;
// Loop records: one per open counted loop, 32 bytes each, in the loop
// registers of the file: counter (four lanes), remaining count, step.
enum SvpLoopRecordField : int32_t {
  kSvpLoopCounter = 0,
  kSvpLoopRemaining = 16,
  kSvpLoopStep = 20,
  kSvpLoopRecordShift = 5,
};

// Conditionals.
void svpGenIfNonZero(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIfc(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIfLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenIfLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenElse(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenEndIf(SvpJitContext* context, const SvpDecodedInst* inst);

// Loops.
void svpGenLoop(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenWhileLoop(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenEndLoop(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenBreak(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenBreakc(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenBreakLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenBreakLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenContinue(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenContinuec(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenContinueLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenContinueLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst);

// Calls and returns.
void svpGenFunc(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCall(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenCallNonZero(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRet(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRetDyn(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRetLogicalZ(SvpJitContext* context, const SvpDecodedInst* inst);
void svpGenRetLogicalNZ(SvpJitContext* context, const SvpDecodedInst* inst);

// The group-start state: the four counters and the mask 0, no counted loop
// open, the back-edge budget full.
void svpGenFlowGroupStart(SvpJitContext* context);

}  // namespace orv::svp
