/*
 * Emits the jump that ends the main program, first settling register and cache state so that none
 * of it carries over into the code behind.
 */
#include "svp/codegen/svp_gen_endmain.h"

#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

void svpGenEndMain(SvpJitContext* c, const SvpDecodedInst*) {
  if (!c || !c->emitContext || !c->allocator || !c->emitContext->list) {
    if (c) svpSetError(c);
    return;
  }
  X86EmitContext* ctx = c->emitContext;
  if (ctx->error != 0) return;
  ctx->flowWord = 0;
  svpDropOperandCaches(c);
  svpAllocateBlock(c->allocator);
  ctx->currentLabel = kX86NoLabel;
  // The list index finds the jump again for binding, while the record number is what branches
  // refer to; both are read before the append changes them.
  const uint32_t at = uint32_t(X86RecordCount(ctx->list));
  const uint32_t number = ctx->recordCount;
  X86EmitDst(ctx, kX86OpJmp, 0, kX86NoOperand, 0);
  if (ctx->error != 0 || at >= X86RecordCount(ctx->list)) return;
  ctx->mainExitRecord = number;
  svpBindBranch(&X86Records(ctx->list)[at], ctx->recordCount, 0);
}

}  // namespace orv::svp
