#include "svp/codegen/svp_stage_slots.h"

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_stage_functions.h"
#include "svp/codegen/svp_stage_matrix.h"
#include "svp/codegen/svp_stage_stores.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

constexpr X86Operand Mmx(int32_t n) { return {kX86Mm0 + n, kX86Register, 0}; }

// cmpps predicate of each IL relation. ge and gt are le and lt with the
// operands swapped: false where either side is NaN, as the interpreter's
// relations (nlt and nle would be true there).
struct RelationPredicate {
  uint32_t predicate;
  bool swapped;
};
constexpr RelationPredicate kRelationPredicate[] = {
    {kCmpNe, false}, {kCmpEq, false}, {kCmpLe, true}, {kCmpLt, true}, {kCmpLe, false}, {kCmpLt, false}};

// T1 = x < trunc(x) as 1.0; T0 = trunc(x) - T1 (the floor); X -= T0.
void FloorTail(SvpJitContext* c, const X86Operand& x, const X86Operand& t0, const X86Operand& t1) {
  svpEmitOp(c, kOpCmpps, t1, t0, kCmpLt);
  svpEmitRowOp(c, kOpAndps, t1, kRowOne);
  svpEmitOp(c, kOpSubps, t0, t1);
  svpEmitOp(c, kOpSubps, x, t0);
}

}  // namespace

void svpGenLoadBroadcast(SvpJitContext* c, const void* argsIn) {
  const auto* args = static_cast<const SvpBroadcastArgs*>(argsIn);
  if (!args) return svpSetError(c);
  svpEmitOp(c, kOpMovss, args->destination, args->source);
  svpEmitOp(c, kOpShuffle, args->destination, args->destination, 0x00);
}

void svpGenFractionSse2(SvpJitContext* c, const void* argsIn) {
  const auto* args = static_cast<const SvpFractionArgs*>(argsIn);
  if (!args) return svpSetError(c);
  X86Operand t0, t1;
  svpAllocTempRegister(c->allocator, &t0, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &t1, kSvpNoKey);
  svpEmitOp(c, kOpCvttps2dq, t0, args->value);
  svpEmitOp(c, kOpMovaps, t1, args->value);
  svpEmitOp(c, kOpCvtdq2ps, t0, t0);
  FloorTail(c, args->value, t0, t1);
  svpReleaseRegister(c->allocator, t0);
  svpReleaseRegister(c->allocator, t1);
}

void svpGenFractionSse(SvpJitContext* c, const void* argsIn) {
  const auto* args = static_cast<const SvpFractionArgs*>(argsIn);
  if (!args) return svpSetError(c);
  X86Operand t0, t1;
  svpAllocTempRegister(c->allocator, &t0, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &t1, kSvpNoKey);
  svpEmitOp(c, kOpMovaps, t0, args->value);
  svpEmitOp(c, kOpMovaps, t1, args->value);
  svpEmitOp(c, kOpCvttps2pi, Mmx(0), t0);
  svpEmitOp(c, kOpMovhlps, t0, t0);
  svpEmitOp(c, kOpCvttps2pi, Mmx(1), t0);
  svpEmitOp(c, kOpCvtpi2ps, t0, Mmx(1));
  svpEmitOp(c, kOpMovlhps, t0, t0);
  svpEmitOp(c, kOpCvtpi2ps, t0, Mmx(0));
  FloorTail(c, args->value, t0, t1);
  svpReleaseRegister(c->allocator, t0);
  svpReleaseRegister(c->allocator, t1);
}

void svpGenCompare(SvpJitContext* c, const void* argsIn) {
  const auto* args = static_cast<const SvpCompareArgs*>(argsIn);
  if (!args) return svpSetError(c);
  const uint32_t* g = c->emitContext->genericOps;
  const uint32_t r = args->relation;
  if (r >= std::size(kRelationPredicate)) {
    svpEmitOp(c, kOpXorps, args->a, args->a);
    return;
  }
  const RelationPredicate& p = kRelationPredicate[r];
  if (!p.swapped) return svpEmitOp(c, kOpCmpps, args->a, args->b, p.predicate);
  X86Operand t;
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  svpEmitOp(c, g[kGenMove], t, args->b);
  svpEmitOp(c, kOpCmpps, t, args->a, p.predicate);
  svpEmitOp(c, g[kGenMove], args->a, t);
  svpReleaseRegister(c->allocator, t);
}

void svpFillStageGenTable(SvpJitContext* c, bool sse2) {
  c->stageGenerators[kSvpStageBroadcast] = svpGenLoadBroadcast;
  c->stageGenerators[kSvpStageFraction] = sse2 ? svpGenFractionSse2 : svpGenFractionSse;
  c->stageGenerators[kSvpStageCompare] = svpGenCompare;
  svpFillFunctionStages(c, sse2);
  svpFillStoreStages(c, sse2);
  c->stageGenerators[kSvpStageMatrixProduct] = svpGenMatrixProduct;
  // The mov hook is empty in both sets; mov tests it for null.
  c->stageGenerators[kSvpStageMovHook] = nullptr;
}

}  // namespace orv::svp
