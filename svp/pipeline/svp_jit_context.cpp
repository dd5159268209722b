/*
 * Prepares what code generation starts from: a register allocator bound to an emitter and the
 * pipeline's register layout, and a context whose tables map opcodes, formats and stages to
 * generator functions. Table selection writes defaults, then overlays the generators of the SSE2
 * or SSE level found in the emitter's flags. The context only borrows the emitter, allocator and
 * pipeline, so they must outlive its use. Cached relative operands can later be dropped, which
 * gives their homes back to that same allocator.
 */
#include "svp/pipeline/svp_jit_context.h"

#include "svp/codegen/svp_gen_elements.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/fetch/svp_fetch_table.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

int svpInitRegisterAllocator(SvpRegAllocator* allocator, X86EmitContext* emit, SvpPipelineState* state) {
  svpInitAllocator(allocator, emit, &state->layout);
  // The slot buffer has its first storage now, as every buffer of the record.
  if (SvpBufferReserve(&allocator->slots, kSvpInitialCapacity) != 0) return 3;
  return 0;
}

int svpSelectCodegenTables(SvpJitContext* c, X86EmitContext* emit, SvpRegAllocator* allocator,
                           SvpPipelineState* state) {
  c->jitFlags = 0;
  c->emitContext = emit;
  c->allocator = allocator;
  c->pipeline = state;
  // The opcode, stage and fetch generators come with the generator sets;
  // until a set exists its entries refuse.
  svpFillOpcodeGenTable(c);
  svpFillFlowGenTable(c);
  const SvpFormatGenerator nothing = svpGenNothing;
  for (SvpFormatGenerator& g : c->formatGenerators) g = nullptr;
  for (uint32_t k = kSvpFirstNothingEntry; k <= kSvpLastNothingEntry; ++k) c->formatGenerators[k] = nothing;
  c->formatGenerators[kSvpNothingEntry94] = nothing;
  c->formatGenerators[kSvpColourElement] = svpGenColourElement;
  c->formatGenerators[kSvpOutputElement] = svpGenOutputElement;
  c->formatGenerators[kSvpPositionElement] = svpGenPositionElement;
  c->copyGenerator = svpGenFormatNotBuilt;
  // Leaving here keeps jitFlags at 0, so kSvpJitTablesSelected marks only a context that got past
  // this check.
  if (!(emit->flags & (kX86LevelSse2 | kX86LevelSse))) return 2;
  svpInstallFetchGenerators(c, (emit->flags & kX86LevelSse2) != 0);
  // The defaults go in first because the assignments below replace single slots; filling
  // afterwards would wipe them.
  for (SvpStageGenerator& g : c->stageGenerators) g = svpGenStageNotBuilt;
  // The frame is the same in both generator sets.
  c->stageGenerators[kSvpStageHead] = svpEmitFunctionHead;
  c->stageGenerators[kSvpStageTail] = svpGenEpilogue;
  c->stageGenerators[kSvpStageBatchTest] = svpEmitKind2Batch;
  svpFillStageGenTable(c, (emit->flags & kX86LevelSse2) != 0);
  c->jitFlags |= kSvpJitTablesSelected;
  return 0;
}

void svpForgetCachedOperands(SvpJitContext* c, uint32_t type, uint32_t index, uint32_t component) {
  constexpr uint32_t kLoopType = 6, kAllTypes = 63;
  if (type == kLoopType) component = 0;
  // kSvpAnyIndex ignores the component as well as the index.
  auto matches = [&](const SvpRegRef& a) {
    return type == kAllTypes || (index == kSvpAnyIndex && a.type == type) ||
           (a.type == type && a.index == index && a.component == component);
  };
  auto drop = [&](auto& entry) {
    // The home is released before the entry is cleared, since clearing resets it to 0.
    if (c->allocator) svpForgetKey(c->allocator, entry.home);
    entry = {};
  };
  for (SvpRelConstantEntry& e : c->relConstants)
    if (e.inUse && matches(e.address)) drop(e);
  for (SvpRelIndexEntry& e : c->relIndices)
    if (e.inUse && matches(e.address)) drop(e);
}

}  // namespace orv::svp
