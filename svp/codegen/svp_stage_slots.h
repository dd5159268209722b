// Stage generators the opcode generators call: the scalar broadcast load
// (slot 5), the fraction (slot 12) and the comparison (slot 13), and the
// fill of the stage table of either generator set.
//
// Contract:
// - svpGenLoadBroadcast: movss V, S; shuffle V, V, 0 (S a scalar home).
// - svpGenFractionSse2 / svpGenFractionSse: X becomes X - floor(X) for
//   |X| below 2^31 (callers clamp first); the SSE member converts through
//   MMX registers (the function's tail ends with emms).
// - svpGenCompare: a becomes the lane mask of `a relation b` (IL relations
//   ne, eq, ge, gt, le, lt); any other relation gives 0. ge and gt are
//   false where either side is NaN, as the interpreter's relations.
// - svpFillStageGenTable installs the slots built so far over the refusing
//   entries; the others keep refusing.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

enum SvpStageSlotNumber : uint32_t {
  kSvpStageBroadcast = 5,
  kSvpStageFraction = 12,
  kSvpStageCompare = 13,
  kSvpStageMovHook = 17,
};

struct SvpBroadcastArgs {
  X86Operand destination;
  X86Operand source;
};
struct SvpFractionArgs {
  X86Operand value;
};
struct SvpCompareArgs {
  X86Operand a;
  X86Operand b;
  uint32_t relation;
};

void svpGenLoadBroadcast(SvpJitContext* context, const void* args);
void svpGenFractionSse2(SvpJitContext* context, const void* args);
void svpGenFractionSse(SvpJitContext* context, const void* args);
void svpGenCompare(SvpJitContext* context, const void* args);

void svpFillStageGenTable(SvpJitContext* context, bool sse2);

}  // namespace orv::svp
