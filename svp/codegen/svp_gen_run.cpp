/*
 * Drives the generation of one run of instructions, handing each to the generator its opcode
 * selects. The instruction list and index kept in the context let a generator look ahead. Cached
 * operands are dropped at both ends of a run, so none carries over into the next.
 */
#include "svp/codegen/svp_gen_run.h"

#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

template <typename Entry>
void DropAll(SvpJitContext* c, Entry (&entries)[kSvpRelativeCacheEntries]) {
  for (Entry& e : entries) {
    // The allocator must forget the key before the entry is cleared, because the home is lost with
    // it.
    if (e.inUse && c->allocator) svpForgetKey(c->allocator, e.home);
    e = {};
  }
}

}  // namespace

void svpDropOperandCaches(SvpJitContext* c) {
  DropAll(c, c->relConstants);
  DropAll(c, c->relIndices);
}

void svpEndRun(SvpJitContext* c) {
  svpDropOperandCaches(c);
  if (c->allocator) svpAllocateBlock(c->allocator);
  c->generating = 0;
}

int32_t svpGenerateRun(SvpJitContext* c, const SvpDecodedInst* instructions, uint32_t count) {
  if (!c || !c->emitContext) return 1;
  X86EmitContext* emit = c->emitContext;
  if (count && !instructions) return emit->error = 1;
  c->instructions = instructions;
  c->instructionCount = count;
  c->currentInstruction = 0;
  if (c->allocator) svpAllocateBlock(c->allocator);
  // A run that ended in an error never dropped its entries: a value cached
  // there belongs to code that is no longer being built.
  svpDropOperandCaches(c);
  c->generating = 1;
  const bool skip = c->pipeline && (c->pipeline->stageFlags & kSvpStageSkipGeneration);
  for (uint32_t i = 0; i < count && !skip; ++i) {
    c->currentInstruction = i;
    const uint32_t opcode = SvpOpcode(instructions[i]);
    if (opcode >= kSvpHandlerCount) return emit->error = 1;
    c->opcodeGenerators[opcode](c, &instructions[i]);
    // The first error stops the run and skips svpEndRun.
    if (emit->error != 0) return emit->error;
  }
  svpEndRun(c);
  return emit->error;
}

}  // namespace orv::svp
