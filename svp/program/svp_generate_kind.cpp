/*
 * Generates the x86 record list for one kind of a program and encodes it into machine code.
 * svpGenerateKind lends the kind's settings to the shared compile record while Generate emits the
 * head, the once-per-batch entry code, the group loop and the tail, then runs the list passes.
 * svpEncodeKind afterwards turns the finished list into bytes and patches its branches. Emitters
 * report failure through the context's error word, which is checked between stages; status 3 means
 * a buffer could not be reserved, and other failures mostly give 1.
 */
#include "svp/program/svp_generate_kind.h"

#include <cstring>
#include <vector>

#include "svp/codegen/svp_gen_elements.h"
#include "svp/codegen/svp_gen_flow.h"
#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/fetch/svp_fetch_float.h"
#include "svp/program/svp_divergent_calls.h"
#include "svp/program/svp_flow_check.h"
#include "svp/program/svp_il_info.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/pipeline/svp_jit_context.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum EntryOp : uint32_t { kOpMov = 0, kOpMovImm = 1, kOpXor = 7, kOpPaddd = 141 };

constexpr uint32_t kListBytesPerInstruction = 1024;
constexpr uint32_t kListBytesFixed = 16384;  // head, entry code, elements and tail
// An x86 instruction is at most 15 bytes long, so this covers a record that encodes to one
// instruction. A list of 100 records reserves 2524 bytes with the fixed part.
constexpr uint32_t kCodeBytesPerRecord = 15;
constexpr uint32_t kCodeBytesFixed = 1024;
constexpr uint32_t kEntryAlignment = 64;
constexpr uint32_t kHotRow = 7;
constexpr uint32_t kCounterStepRow = 190;
constexpr uint32_t kLaneCounterRow = 181;
constexpr uint32_t kBoundsWords = 12;
constexpr uint32_t kBoundsMinBits = 0x7DCCCCCE;  // about 3.4e37: every fetched value folds below it
constexpr uint32_t kBoundsMaxBits = 0xFDCCCCCE;
// Indexed by the low two bits of the kind index; index 0 sets no kind bit at all.
constexpr uint32_t kKindCodes[4] = {0, kSvpJitKindPosition, kSvpJitKindAttribute, kSvpJitKindUnnarrowed};
constexpr uint32_t kLabelFlagBytes = 8;

constexpr X86Operand Reg(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand Mem(int32_t base, int32_t disp) { return {base, X86ModeWord(kX86BaseDisp32), disp}; }
constexpr X86Operand kNone{0, kX86NoOperand, 0};

void E(X86EmitContext* ctx, uint32_t op, const X86Operand& d, const X86Operand& s = kNone) {
  X86Emit(ctx, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp);
}
void StoreImm(X86EmitContext* ctx, int32_t base, int32_t disp, uint32_t value) {
  X86EmitDstImm(ctx, kOpMovImm, base, X86ModeWord(kX86BaseDisp32), disp, value, 0);
}

// The component's home in the register file, or false (error 1 set).
bool Home(SvpJitContext* c, uint32_t token, int32_t* home) {
  // A component takes 16 bytes, one 4-byte value for each of four lanes. In a 4096-byte file the
  // last home that fits is 4080.
  if (!svpFileAddress(c, token, home) || uint64_t(*home) + 16 > c->pipeline->workerFileBytes) {
    svpSetError(c);
    return false;
  }
  return true;
}

// Vector register `v` into every masked component of the register.
void StoreComponents(SvpJitContext* c, uint32_t reg, uint32_t mask, const X86Operand& v) {
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(mask & (1u << k))) continue;
    int32_t home = 0;
    if (!Home(c, SvpWithComponent(reg, k), &home)) return;
    svpEmitOp(c, c->emitContext->genericOps[kGenMove], Mem(kX86FileBase, home), v);
  }
}

bool WritesComponent(const SvpDecodedInst& f, uint32_t k) { return SvpComponentMode(f, k) != kSvpModeSkip; }

// A mov of a constant into an output that nothing else writes: its value is
// the same for every group, so it is generated once before the loop.
bool Hoistable(const SvpDecodedInst* forms, uint32_t count, uint32_t i) {
  // Only a fixed output register fed by a constant with no relative index qualifies, because an
  // index could differ from group to group.
  const SvpDecodedInst& f = forms[i];
  if (SvpOpcode(f) != kSvpIlMov || SvpWordType(f.destination) != kSvpTypeOutput || f.destRelative != 0) return false;
  if (SvpWordType(f.src[0].reg) != kSvpTypeFloatConst || (f.src[0].relative & 3) != 0) return false;
  for (uint32_t j = 0; j < count; ++j) {
    if (j == i) continue;
    const SvpDecodedInst& o = forms[j];
    if (svpIlOpcodeInfo(SvpOpcode(o)).flags & kSvpInfoNoDestination) continue;
    if (SvpWordType(o.destination) != kSvpTypeOutput) continue;
    // A relative write could land on any output row, so it rules out hoisting altogether.
    if (o.destRelative != 0) return false;
    if (SvpWordIndex(o.destination) != SvpWordIndex(f.destination)) continue;
    // Overlap is judged by component: a mov to o1.xy can be hoisted beside a write of o1.zw, but
    // not beside one of o1.yz.
    for (uint32_t k = 0; k < 4; ++k)
      if (WritesComponent(f, k) && WritesComponent(o, k)) return false;
  }
  return true;
}

void HoistConstantOutputs(const SvpGenerateInput& in, SvpJitContext* c) {
  SvpDecodedInst* forms = svpKindForms(*in.kind);
  const uint32_t count = in.kind->decodedCount;
  for (uint32_t i = 0; i < count && c->emitContext->error == 0; ++i) {
    if (!Hoistable(forms, count, i)) continue;
    // The mov generator is called outside svpGenerateRun here, so the instruction list and
    // position it may consult are set by hand and cleared after the loop.
    c->instructions = forms;
    c->instructionCount = count;
    c->currentInstruction = i;
    c->opcodeGenerators[kSvpIlMov](c, &forms[i]);
    if (c->emitContext->error != 0) return;
    forms[i] = SvpDecodedInst{};
    // The form becomes a skip in place, its opcode held from bit 10 up, so the loop body does not
    // repeat the store. decodedCount and the positions of the other forms stay as they were.
    forms[i].modes = kSvpIlSkip << 10;
  }
  c->instructions = nullptr;
  c->instructionCount = 0;
  c->currentInstruction = 0;
}

// The layout and program word 2 must change together. The layout borrows the kind's hotSources
// pointer, which svpGenerateKind takes out again before it returns.
void SetHotConstants(SvpJitContext* c, const SvpKindProgram& kind, bool on) {
  SvpRegisterLayout& layout = c->pipeline->layout;
  layout.indexedConstantSwitch = on ? 1 : 0;
  layout.indexedConstants = on ? kind.hotSources : nullptr;
  layout.indexedConstantCount = on ? kind.hotSourceCount : 0;
  c->pipeline->programWords[2] = on ? 1 : 0;
}

// The called-function marks the flow generators read.
int MarkCalls(const SvpGenerateInput& in, X86EmitContext* ctx) {
  std::vector<SvpCalledFunction> called;
  if (int s = svpMarkDivergentCalls(svpKindForms(*in.kind), in.kind->decodedCount, &called); s != 0) return s;
  SvpBuffer& flags = ctx->aux[kAuxLabelFlags];
  // Emptied before the early return, so a program without calls does not inherit the marks of a
  // kind generated earlier.
  flags.length = 0;
  if (called.empty()) return 0;
  if (SvpBufferReserve(&flags, called.size() * kLabelFlagBytes) != 0 || !flags.data) return 3;
  for (size_t i = 0; i < called.size(); ++i) {
    const uint32_t pair[2] = {called[i].label, called[i].mark};
    std::memcpy(flags.data + i * kLabelFlagBytes, pair, kLabelFlagBytes);
  }
  flags.length = called.size() * kLabelFlagBytes;
  return 0;
}

int Generate(const SvpGenerateInput& in, SvpBuffer* list) {
  SvpCompileRecord* r = in.record;
  SvpJitContext* c = &r->jit;
  X86EmitContext* ctx = &r->emit;
  SvpKindProgram& kind = *in.kind;
  c->jitFlags = (c->jitFlags & ~kSvpJitKindMask) | kKindCodes[in.kindIndex & 3];

  const size_t bytes = size_t(kind.decodedCount) * kListBytesPerInstruction + kListBytesFixed;
  if (SvpBufferReserve(list, bytes) != 0 || !list->data) return 3;
  list->length = 0;
  if (X86BeginProgram(ctx, list, kind.decodedCount, kind.declarationRecords.data, kind.declarationRecordCount,
                      &kind.indexedRecords, kind.hotSources, kind.hotSourceCount) != 0)
    return ctx->error ? ctx->error : 3;
  svpResetAllocator(c->allocator);
  // The merge under the inactive mask reads the generators' internal rows.
  c->allocator->internalRows = c->pipeline->typeStart[kSvpTypeInternal];
  ctx->mainExitRecord = 0;
  ctx->flowWord = 0;
  ctx->currentLabel = kX86NoLabel;
  // Comes before the shape check, which leaves call cycles and undeclared labels to this analysis.
  // Both run before any flow code is generated.
  if (int s = MarkCalls(in, ctx); s != 0) return s;
  const SvpDecodedInst* forms = svpKindForms(kind);
  if (int s = svpCheckFlowShape(forms, kind.decodedCount, SvpRegisterCount(c->pipeline->layout, kSvpTypeLoop)); s != 0)
    return s;

  c->stageGenerators[kSvpStageHead](c, nullptr);
  if (ctx->error != 0) return ctx->error;
  if (int s = svpGenerateEntryCode(in, true); s != 0) return s;
  if (int s = svpGenerateSystemValueCode(in, 1); s != 0) return s;
  // Records from here on repeat for each group. The instance value is the same for the whole batch
  // and is stored before this point, while the vertex counter has to advance inside the loop.
  c->loopHead = ctx->recordCount;
  if (int s = svpGenerateSystemValueCode(in, 0); s != 0) return s;
  SetHotConstants(c, kind, true);

  SvpBatchTestArgs test;
  c->stageGenerators[kSvpStageBatchTest](c, &test);

  // Each group's vertices come in through the kind's fetch routine.
  svpAllocateBlock(c->allocator);
  E(ctx, kOpMov, Reg(kX86PtrEax), Mem(kX86PtrEsi, kSvpBatchGroupFetch));
  X86EmitDst(ctx, kX86OpCallIndirect, kX86PtrEax, kX86Register, 0);
  // Every group starts with all lanes on and no loop open.
  if (svpHasFlow(forms, kind.decodedCount)) svpGenFlowGroupStart(c);
  if (ctx->error != 0) return ctx->error;

  if (int s = svpGenerateRun(c, svpKindForms(kind), kind.decodedCount); s != 0) return s;
  svpEndRun(c);
  for (const SvpOutputElement& e : in.io->elements) {
    const uint32_t slot = kSvpColourElement + e.kind;
    // An element kind past the generator table is treated like an empty slot, and the program is
    // refused with 1.
    SvpFormatGenerator g = slot < kSvpFormatGeneratorCount ? c->formatGenerators[slot] : nullptr;
    if (!g) return 1;
    g(c, &e, nullptr);
    if (ctx->error != 0) return ctx->error;
  }

  svpAllocateBlock(c->allocator);
  SvpEpilogueArgs tail;
  tail.streams = in.io->usedSlots.data();
  tail.count = uint32_t(in.io->usedSlots.size());
  c->stageGenerators[kSvpStageTail](c, &tail);
  svpAllocateBlock(c->allocator);
  if (ctx->error != 0) return ctx->error;
  // The batch test's forward branch could not be bound when it was emitted, since its target is a
  // record the tail has only now produced. A zero result means there is no branch to bind.
  if (test.result) {
    X86Inst* branch = svpFindRecord(ctx, test.result);
    if (!branch) return 1;
    svpBindBranch(branch, tail.result, 1);
  }

  if (X86RecordCount(list) != 0 && !(r->pipeline.flags & kSvpPassNone)) {
    ctx->blockList.context = ctx;
    // The passes run only once the block list is built. If that fails without setting the error
    // word, the list is kept as generated and the kind still succeeds.
    if (X86ComputeBlockList(&ctx->blockList) == 0) {
      ctx->blockList.word = 0;
      ctx->noRemoval = 0;
      svpForwardStores(ctx);
      svpRemoveDeadWrites(ctx);
      svpSinkStores(ctx);
      if (r->pipeline.flags & kSvpPassSortStores) svpSortStores(ctx);
      if (r->pipeline.flags & kSvpPassScheduleList) svpScheduleList(ctx);
    }
  }
  if (ctx->error != 0) return ctx->error;
  // The single-mmul bit is cleared first so that an earlier result cannot linger. Hoisted movs
  // still count as forms: one mmul beside one hoisted mov has decodedCount 2 and does not get the
  // bit.
  kind.flags = (kind.flags | kSvpKindGenerated) & ~uint32_t{kSvpKindSingleMmul};
  if (kind.decodedCount == 1 && SvpOpcode(svpKindForms(kind)[0]) == kSvpIlMmul) kind.flags |= kSvpKindSingleMmul;
  return 0;
}

}  // namespace

int svpGenerateEntryCode(const SvpGenerateInput& in, bool hoist) {
  SvpJitContext* c = &in.record->jit;
  X86EmitContext* ctx = c->emitContext;
  const SvpKindProgram& kind = *in.kind;
  // Hot constants stay off in the layout until their rows are filled below. They go back on before
  // hoisting, so that hoisted movs are generated under the same layout as the loop body.
  SetHotConstants(c, kind, false);

  // Inputs the program reads start as (0, 0, 0, 1); the fetch overwrites
  // what the vertex format supplies.
  if (kind.shaderType == 0) {
    X86Operand zero, one;
    svpAllocTempRegister(c->allocator, &zero, kSvpNoKey);
    svpAllocTempRegister(c->allocator, &one, kSvpNoKey);
    svpEmitRowOp(c, ctx->genericOps[kGenMove], zero, kRowZero);
    svpEmitRowOp(c, ctx->genericOps[kGenMove], one, kRowOne);
    const int32_t inputs = in.record->pipeline.limits[kSvpLimitInputs];
    for (int32_t row = 0; row < inputs && row < int32_t(kSvpTableRows); ++row)
      for (uint32_t k = 0; k < 4; ++k) {
        // Only components that are both declared and read get a default. For an input read as .xw,
        // x is set to zero and w to one, and y and z get no store.
        if (!kind.inputs[row][k].component || in.io->usage[row][k].reads == 0) continue;
        StoreComponents(c, SvpMakeWord(kSvpTypeInput, uint32_t(row)), 1u << k, k == 3 ? one : zero);
      }
    svpReleaseRegister(c->allocator, zero);
    svpReleaseRegister(c->allocator, one);
    svpClearUseCounts(c);
  }

  // Hot constants splatted into their rows.
  for (uint32_t i = 0; i < kind.hotSourceCount && ctx->error == 0; ++i) {
    // The low 16 bits hold the constant's register and bits 16 and 17 its component. Entry
    // 0x00020005 is component z of constant 5; for i = 0 it is copied into all four lanes of row
    // 7.
    const uint32_t entry = kind.hotSources[i];
    int32_t from = 0;
    X86Operand to;
    if (!Home(c, SvpMakeWord(kSvpTypeFloatConst, entry & 0xFFFF, (entry >> 16) & 3), &from) ||
        !svpRowOperand(c, kHotRow + i, &to))
      break;
    E(ctx, kOpMov, Reg(kX86Eax), Mem(kX86FileBase, from));
    for (int32_t k = 0; k < 4; ++k) E(ctx, kOpMov, Mem(kX86FileBase, to.disp + 4 * k), Reg(kX86Eax));
  }
  if (ctx->error != 0) return ctx->error;
  SetHotConstants(c, kind, true);

  if (hoist) HoistConstantOutputs(in, c);
  if (ctx->error != 0) return ctx->error;

  // Zero and all ones are the neutral starting values for OR and AND, so the first value combined
  // into each word passes through unchanged. Both registers must survive until the lane loop below
  // is done.
  E(ctx, kOpXor, Reg(kX86Eax), Reg(kX86Eax));
  X86EmitDstImm(ctx, kOpMovImm, kX86Edx, kX86Register, 0, 0xFFFFFFFFu, 0);
  if (kind.shaderType == 0 && in.kindIndex == 2) E(ctx, kOpMov, Mem(kX86PtrEsi, kSvpBatchSkippedGroups), Reg(kX86Eax));
  if ((kind.shaderType == 0 && in.kindIndex != 3) || kind.shaderType == 2)
    for (uint32_t lane = 0; lane < in.record->pipeline.groupSize && lane < 4; ++lane) {
      E(ctx, kOpMov, Mem(kX86PtrEsi, kSvpBatchClipAnd + 4 * int32_t(lane)), Reg(kX86Edx));
      E(ctx, kOpMov, Mem(kX86PtrEsi, kSvpBatchClipOr + 4 * int32_t(lane)), Reg(kX86Eax));
    }

  X86Operand counter;
  svpAllocTempRegister(c->allocator, &counter, kSvpNoKey);
  svpEmitRowOp(c, ctx->genericOps[kGenMove], counter, kLaneCounterRow);
  svpEmitOp(c, ctx->genericOps[kGenMove], Mem(kX86PtrEsi, kSvpBatchVertexCounter), counter);
  svpReleaseRegister(c->allocator, counter);
  svpClearUseCounts(c);
  // The bounds start inverted, with the minimum high and the maximum low, so the first value
  // folded in replaces both.
  for (uint32_t w = 0; w < kBoundsWords; ++w) {
    StoreImm(ctx, kX86PtrEsi, kSvpBatchBoundsMin + 4 * int32_t(w), kBoundsMinBits);
    StoreImm(ctx, kX86PtrEsi, kSvpBatchBoundsMax + 4 * int32_t(w), kBoundsMaxBits);
  }
  svpAllocateBlock(c->allocator);
  X86EmitImmOnly(ctx, kX86OpAlign, kEntryAlignment, 0);
  return ctx->error;
}

int svpGenerateSystemValueCode(const SvpGenerateInput& in, uint32_t which) {
  SvpJitContext* c = &in.record->jit;
  X86EmitContext* ctx = c->emitContext;
  // Below the SSE2 level no system value code is emitted, and this counts as success unless an
  // error was already set.
  if (!(ctx->flags & kX86LevelSse2)) return ctx->error;
  const SvpSystemValue* values = in.kind->systemValues;
  if (which == 0) {
    const SvpSystemValue* v = values[kSvpSysVertexId].inUse      ? &values[kSvpSysVertexId]
                              : values[kSvpSysVertexIdAlt].inUse ? &values[kSvpSysVertexIdAlt]
                                                                 : nullptr;
    if (!v) return ctx->error;
    X86Operand counter;
    svpAllocTempRegister(c->allocator, &counter, kSvpNoKey);
    // The counter lives in batch memory between groups. The current value is stored to the
    // register before the step is added, so the first group sees the starting value written by the
    // entry code.
    svpEmitOp(c, ctx->genericOps[kGenMove], counter, Mem(kX86PtrEsi, kSvpBatchVertexCounter));
    StoreComponents(c, v->reg, v->mask, counter);
    svpEmitRowOp(c, kOpPaddd, counter, kCounterStepRow);
    svpEmitOp(c, ctx->genericOps[kGenMove], Mem(kX86PtrEsi, kSvpBatchVertexCounter), counter);
    svpReleaseRegister(c->allocator, counter);
    svpClearUseCounts(c);
    return ctx->error;
  }
  const SvpSystemValue& v = values[kSvpSysInstanceId];
  if (!v.inUse) return ctx->error;
  // One instance word serves the whole batch, so it is copied to all four lanes of each masked
  // component.
  E(ctx, kOpMov, Reg(kX86Eax), Mem(kX86PtrEsi, kSvpBatchInstanceWord));
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(v.mask & (1u << k))) continue;
    int32_t home = 0;
    if (!Home(c, SvpWithComponent(v.reg, k), &home)) break;
    for (int32_t lane = 0; lane < 4; ++lane) E(ctx, kOpMov, Mem(kX86FileBase, home + 4 * lane), Reg(kX86Eax));
  }
  return ctx->error;
}

int svpGenerateKind(const SvpGenerateInput& in, SvpBuffer* list) {
  if (!in.record || !in.kind || !in.io || !list || in.record->pipeline.interpretOnly) return 1;
  SvpJitContext* c = &in.record->jit;
  // Generate calls straight through the context's stage and opcode generator tables, so they must
  // have been selected beforehand.
  if (!c->allocator || !(c->jitFlags & kSvpJitTablesSelected)) return 1;
  // The layout's hot-constant words and the kind bits are the kind's only
  // while it is generated.
  const SvpRegisterLayout saved = c->pipeline->layout;
  const uint32_t savedWord = c->pipeline->programWords[2];
  const int s = Generate(in, list);
  // Restored on success and failure alike. Only the three hot-constant fields go back, so other
  // layout changes made during generation are kept.
  c->pipeline->layout.indexedConstantSwitch = saved.indexedConstantSwitch;
  c->pipeline->layout.indexedConstants = saved.indexedConstants;
  c->pipeline->layout.indexedConstantCount = saved.indexedConstantCount;
  c->pipeline->programWords[2] = savedWord;
  c->jitFlags &= ~kSvpJitKindMask;
  // A failed list is detached here. After success the context keeps its list, because
  // svpEncodeKind still has to work on it.
  if (s != 0) {
    in.record->emit.list = nullptr;
    in.record->emit.error = 1;
  }
  return s;
}

int svpEncodeKind(SvpCompileRecord* r, SvpBuffer* list, SvpBuffer* code, uint32_t* codeSize) {
  X86EmitContext* ctx = &r->emit;
  *codeSize = 0;
  int status = 0;
  const size_t bytes = X86RecordCount(list) * kCodeBytesPerRecord + kCodeBytesFixed;
  if (SvpBufferReserve(code, bytes) != 0 || !code->data) {
    status = 3;
  } else {
    code->length = 0;
    const size_t n = X86EncodeList(ctx, list, code);
    // Branch distances depend on the final byte positions, so they are patched only after the
    // whole list has been encoded without error.
    if (ctx->error == 0 && n != 0) X86PatchBranches(ctx, list);
    if (ctx->error != 0 || n == 0 || n > UINT32_MAX) {
      // Out of memory keeps its own status 3; other errors, an empty result and a size beyond 32
      // bits all become 1, and the reported size stays 0.
      status = ctx->error == 3 ? 3 : 1;
    } else {
      *codeSize = uint32_t(n);
      r->pipeline.outputFlags &= ~1u;
      r->build.counters[kSvpCounterGeneratedBytes] += uint32_t(n);
    }
  }
  // The context is closed after success too, left with no list and error 1, just as
  // svpGenerateKind leaves it after a failure.
  ctx->list = nullptr;
  ctx->error = 1;
  return status;
}

}  // namespace orv::svp
