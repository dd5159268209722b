/*
 * Builds one callable routine that fetches all inputs of a group of four vertices. The public
 * function checks the record and owns two temporary buffers; Build then appends instruction
 * records element by element, through Fill for constants or the installed generator for stream
 * data. Register allocation follows, then the code that advances the stream pointers, and the list
 * is encoded and copied into the pipeline's code buffer. Errors collect in the emit context and
 * are turned into a status between these stages, so the code buffer grows only when everything
 * succeeded.
 */
#include "svp/fetch/svp_group_fetch.h"

#include <bitset>
#include <climits>
#include <cstring>

#include "svp/codegen/svp_operand_load.h"
#include "svp/fetch/svp_fetch_float.h"
#include "svp/fetch/svp_fetch_table.h"
#include "svp/x86/x86_capability.h"
#include "svp/x86/x86_encoder.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum RoutineOp : uint32_t { kOpMov = 0, kOpAdd = 5, kOpRet = 16, kOpShl = 22 };
// Shifting left by 2 multiplies by four: a stride of 20 bytes advances the pointer by 80.
constexpr uint32_t kFourStrides = 2;  // shift
constexpr uint32_t kListBytes = 4096;
constexpr uint32_t kRoutineAlignment = 64;

constexpr X86Operand Reg(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand Mem(int32_t base, int32_t disp) { return {base, X86ModeWord(kX86BaseDisp32), disp}; }
constexpr X86Operand kNone{0, kX86NoOperand, 0};

void E(X86EmitContext* ctx, uint32_t op, const X86Operand& d, const X86Operand& s = kNone, uint32_t imm = 0) {
  X86EmitWithImm(ctx, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp, imm, 0);
}

// 0.0 or 1.0 into the components of the element's mask.
void Fill(SvpJitContext* c, const SvpVertexElement& e) {
  const uint32_t row = e.fill == kSvpFillZero ? kRowZero : kRowOne;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(e.componentMask & (1u << k))) continue;
    const uint32_t token = SvpWithComponent(e.destination, k);
    int32_t home = 0;
    // A shared type has no lane per vertex, and a home whose 16 bytes pass the end of the file
    // would be written out of bounds.
    if (SvpIsSharedType(SvpWordType(token)) || !svpFileAddress(c, token, &home) ||
        uint64_t(home) + 16 > c->pipeline->workerFileBytes) {
      svpSetError(c);
      return;
    }
    // The constant is only bound to its home as dirty here; the store itself comes from the block
    // allocation in Build.
    X86Operand t;
    svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
    svpEmitRowOp(c, c->emitContext->genericOps[kGenMove], t, row);
    svpBindRegister(c->allocator, t, uint32_t(home), true);
    svpReleaseRegister(c->allocator, t);
  }
  svpClearUseCounts(c);
}

// The element's generator, or null when the selected set has none.
SvpFormatGenerator GeneratorOf(const SvpJitContext* c, const SvpVertexElement& e) {
  // A code past the table yields null like an empty slot, so Build rejects both with status 1.
  const uint32_t code = e.formatWord & kSvpFormatCodeMask;
  return code < kSvpFetchFormatCount ? c->formatGenerators[code] : nullptr;
}

// The routine's bytes appended to the code buffer, 64-byte aligned.
int32_t Append(SvpPipelineState* s, const uint8_t* bytes, size_t n, int* status) {
  SvpBuffer& code = s->codeBuffer;
  // Rounds up to the next multiple of 64: a length of 100 gives 128, and the 28 bytes between are
  // filled with 0xCC below.
  const size_t at = (code.length + kRoutineAlignment - 1) & ~size_t{kRoutineAlignment - 1};
  if (at + n > size_t(INT32_MAX) || SvpBufferReserveAhead(&code, at + n) != 0 || !code.data) {
    *status = 3;
    return -1;
  }
  std::memset(code.data + code.length, 0xCC, at - code.length);
  std::memcpy(code.data + at, bytes, n);
  code.length = at + n;
  return int32_t(at);
}

int32_t Build(SvpPipelineState* s, const SvpVertexElement* elements, uint32_t count, SvpBuffer* list,
              SvpBuffer* out, int* status) {
  SvpJitContext* c = s->jitContext;
  X86EmitContext* ctx = s->emitContext;
  if (X86BeginProgram(ctx, list, 0, nullptr, 0, nullptr, nullptr, 0) != 0) {
    *status = 3;
    return -1;
  }
  svpResetAllocator(c->allocator);
  // The routine runs for every lane: no flow state of an earlier compile
  // may make its stores merge with a lane mask.
  ctx->flowWord = 0;
  ctx->mainExitRecord = 0;
  ctx->currentLabel = kX86NoLabel;
  // One bit per stream, so a stream read by several elements is still advanced once.
  std::bitset<kSvpStreamCount> streams;
  for (uint32_t k = 0; k < count && ctx->error == 0; ++k) {
    const SvpVertexElement& e = elements[k];
    if (e.fill == kSvpFillZero || e.fill == kSvpFillOne) {
      Fill(c, e);
      continue;
    }
    const SvpFormatGenerator g = GeneratorOf(c, e);
    // The stream test must come before streams.set, whose index has to be below the bitset's size.
    if (e.fill != kSvpFillFetch || !g || e.stream >= kSvpStreamCount) {
      *status = 1;
      return -1;
    }
    g(c, &e, nullptr);
    streams.set(e.stream);
  }
  // Checked before anything more is appended: an append after a failure
  // turns its code into 3.
  if (ctx->error != 0) {
    *status = ctx->error == 3 ? 3 : 1;
    return -1;
  }
  // Writes the dirty components home. It must precede the return, or values would be left in
  // vector registers.
  svpAllocateBlock(c->allocator);
  for (uint32_t n = 0; n < kSvpStreamCount; ++n) {
    if (!streams.test(n)) continue;
    // Strides are 4 bytes apart in the batch state and stream pointers 8 bytes apart, in either
    // code mode.
    E(ctx, kOpMov, Reg(kX86Eax), Mem(kX86PtrEsi, kSvpBatchStreamStrides + 4 * int32_t(n)));
    E(ctx, kOpShl, Reg(kX86PtrEax), kNone, kFourStrides);
    E(ctx, kOpAdd, Mem(kX86PtrEsi, kSvpBatchStreamPointers + 8 * int32_t(n)), Reg(kX86PtrEax));
  }
  E(ctx, kOpRet, kNone);
  if (ctx->error != 0) {
    *status = ctx->error == 3 ? 3 : 1;
    return -1;
  }
  const size_t n = X86EncodeList(ctx, list, out);
  if (ctx->error == 0 && n != 0) X86PatchBranches(ctx, list);
  if (ctx->error != 0 || n == 0) {
    *status = ctx->error == 1 ? 1 : 3;
    return -1;
  }
  return Append(s, out->data, n, status);
}

}  // namespace

int32_t svpBuildGroupFetchRoutine(SvpPipelineState* s, const SvpVertexElement* elements, uint32_t count,
                                  int* statusOut) {
  int ignored = 0;
  int* status = statusOut ? statusOut : &ignored;
  *status = 1;
  // A null element array is accepted when count is 0; the routine then fetches nothing and just
  // returns.
  if (!s || s->interpretOnly || !s->jitContext || !s->emitContext || !s->jitContext->allocator ||
      !(s->jitContext->jitFlags & kSvpJitTablesSelected) || !s->callbacks || count > kSvpMaxFetchElements ||
      (count != 0 && !elements))
    return -1;
  *status = 0;
  SvpBuffer list, out;
  SvpBuffer::Init(&list, &s->callbacks->alloc, 0);
  SvpBuffer::Init(&out, &s->callbacks->alloc, 0);
  int32_t result = -1;
  if (SvpBufferReserve(&list, kListBytes) != 0) *status = 3;
  else result = Build(s, elements, count, &list, &out, status);
  if (result < 0 && *status == 0) *status = 1;
  // The context is left closed, as after every routine built outside a compile.
  s->emitContext->list = nullptr;
  // With the error set and no list attached, the next user has to begin a program before emitting.
  s->emitContext->error = 1;
  SvpBufferRelease(&list);
  SvpBufferRelease(&out);
  return result;
}

}  // namespace orv::svp
