#include "svp/codegen/svp_gen_frame.h"

#include "svp/pipeline/svp_register_file.h"

#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

// Operation numbers of the opcode table the frame uses.
enum Op : uint32_t {
  kMov = 0, kMovImm = 1, kAdd = 5, kXor = 7, kRet = 16, kPush = 17, kPop = 18, kJcc = 19, kShl = 22, kShr = 23,
  kTestImm = 31, kAndImm = 34, kSubImm = 38, kDec = 40, kCmpImm = 41, kRetImm = 43, kMovaps = 67,
  kStmxcsr = 88, kLdmxcsr = 89, kEmms = 91,
};
enum Cond : uint32_t { kE = 4, kNe = 5 };
// A backward branch: bound, flagged so the encoder knows its target is behind.
constexpr uint32_t kBranchBackward = 1;

constexpr int32_t Ptr(int32_t r) { return 0x40 | r; }
constexpr int32_t kEax = kX86Eax, kEcx = kX86Ecx, kEdx = kX86Edx, kEbx = kX86Ebx, kEsp = kX86Esp, kEbp = kX86Ebp,
                  kEsi = kX86Esi, kEdi = kX86Edi;
constexpr X86Operand R(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand M(int32_t base, int32_t disp) { return {Ptr(base), X86ModeWord(kX86BaseDisp32), disp}; }
constexpr X86Operand kNone{0, kX86NoOperand, 0};

// The 64-bit frame: ten saved vector registers (xmm6-xmm15) below the old
// stack pointer, kept at the frame's top.
constexpr uint32_t kSavedVectors = 10;
constexpr int32_t kFrameBytes = 168, kFrameOldStack = 160, kFirstSavedVector = 6;
// The 32-bit stack argument, above the return address and the saved ebp.
constexpr int32_t kStackArgument = 8;

struct Emitter {
  X86EmitContext* ctx;
  bool is64;
  void E(uint32_t op, X86Operand dst, X86Operand src = kNone, uint32_t imm = 0) {
    X86EmitWithImm(ctx, op, dst.reg, dst.mode, dst.disp, src.reg, src.mode, src.disp, imm, 0);
  }
  uint32_t Branch(uint32_t cond) {
    const uint32_t at = uint32_t(X86RecordCount(ctx->list));
    X86EmitDst(ctx, kJcc, int32_t(cond), kX86Register, 0);
    return at;
  }
  void Bind(uint32_t at, uint32_t target, uint32_t flags = 0) {
    if (at < X86RecordCount(ctx->list)) svpBindBranch(&X86Records(ctx->list)[at], target, flags);
  }
};

bool Usable(const SvpJitContext* c) { return c && c->emitContext && c->emitContext->list && c->pipeline; }

}  // namespace

void svpEmitFunctionHead(SvpJitContext* c, const void*) {
  if (!Usable(c)) return;
  X86EmitContext* ctx = c->emitContext;
  Emitter e{ctx, (ctx->flags & kX86Level64) != 0};
  // Internal row 0: the scratch row the new MXCSR goes through.
  const int64_t scratch = c->pipeline->typeStart[kSvpInternalType];
  if (scratch < 0 || scratch > INT32_MAX) {
    ctx->error = 1;
    return;
  }
  if (e.is64) {
    for (int32_t r : {kEbp, kEsi, kEdi, kEbx}) e.E(kPush, R(Ptr(r)));
    e.E(kMov, R(Ptr(kEbx)), R(Ptr(kEsp)));
    e.E(kSubImm, R(Ptr(kEsp)), kNone, kFrameBytes);
    e.E(kAndImm, R(Ptr(kEsp)), kNone, 0xFFFFFFF0u);
    e.E(kMov, M(kEsp, kFrameOldStack), R(Ptr(kEbx)));
    for (uint32_t k = 0; k < kSavedVectors; ++k)
      e.E(kMovaps, M(kEsp, int32_t(16 * k)), R(kX86Xmm0 + kFirstSavedVector + int32_t(k)));
    // The host's argument registers: file, vertex count, batch state.
    e.E(kMov, R(Ptr(kEbx)), R(Ptr(kEdi)));
    e.E(kMov, R(kEcx), R(kEsi));
    e.E(kMov, R(Ptr(kEsi)), R(Ptr(kEdx)));
  } else {
    e.E(kPush, R(Ptr(kEbp)));
    e.E(kMov, R(Ptr(kEbp)), R(Ptr(kEsp)));
    for (int32_t r : {kEbx, kEsi, kEdi}) e.E(kPush, R(Ptr(r)));
    e.E(kMov, R(Ptr(kEbx)), R(Ptr(kEcx)));
    e.E(kMov, R(kEcx), R(kEdx));
    e.E(kMov, R(Ptr(kEsi)), M(kEbp, kStackArgument));
  }
  e.E(kShr, R(kEcx), kNone, 2);
  e.E(kMov, M(kEsi, kSvpBatchGroupCount), R(kEcx));
  if (!(ctx->flags & kX86LevelSse2)) e.E(kEmms, kNone);

  // A caller's flush-to-zero, rounding or unmasked exceptions would change
  // results or trap: load the defined MXCSR whenever the caller's differs
  // (its sticky status bits aside).
  const uint32_t wanted =
      kSvpMxcsrDefined | ((ctx->flags & kX86LevelDenormalsZero) ? kSvpMxcsrDenormalsZero : 0);
  e.E(kXor, R(kEax), R(kEax));
  e.E(kMov, M(kEsi, kSvpBatchMxcsrLoaded), R(kEax));
  e.E(kStmxcsr, M(kEsi, kSvpBatchSavedMxcsr));
  e.E(kMov, R(kEax), M(kEsi, kSvpBatchSavedMxcsr));
  e.E(kAndImm, R(kEax), kNone, ~kSvpMxcsrStatusBits);
  e.E(kCmpImm, R(kEax), kNone, wanted);
  const uint32_t same = e.Branch(kE);
  e.E(kMovImm, M(kEbx, int32_t(scratch)), kNone, wanted);
  e.E(kLdmxcsr, M(kEbx, int32_t(scratch)));
  e.E(kMovImm, M(kEsi, kSvpBatchMxcsrLoaded), kNone, 1);
  e.Bind(same, ctx->recordCount);
  if (c->allocator) svpAllocateBlock(c->allocator);
  c->loopHead = ctx->recordCount;
}

void svpGenEpilogue(SvpJitContext* c, const void* argsIn) {
  if (!Usable(c)) return;
  X86EmitContext* ctx = c->emitContext;
  auto* args = static_cast<SvpEpilogueArgs*>(const_cast<void*>(argsIn));
  const uint32_t count = args ? args->count : 0;
  if (count && !args->streams) {
    ctx->error = 1;
    return;
  }
  Emitter e{ctx, (ctx->flags & kX86Level64) != 0};
  const uint32_t kind = c->jitFlags & kSvpJitKindMask;
  const bool direct = (c->pipeline->outputFlags & kSvpOutputDirect) != 0;
  uint32_t result = 0;
  if (kind == kSvpJitKindAttribute) {
    // The linear-area copy of kind 2 comes with its batch test.
    ctx->error = 1;
    return;
  }
  if (direct || kind == kSvpJitKindUnnarrowed) {
    result = ctx->recordCount;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t s = args->streams[i];
      if (s >= kSvpOutputStreams) {
        ctx->error = 1;
        return;
      }
      e.E(kMov, R(kEax), M(kEsi, kSvpBatchOutputStrides + 4 * int32_t(s)));
      e.E(kShl, R(Ptr(kEax)), kNone, 2);
      e.E(kAdd, M(kEsi, kSvpBatchOutputPointers + 8 * int32_t(s)), R(Ptr(kEax)));
    }
  }
  if (c->allocator) svpAllocateBlock(c->allocator);
  e.E(kDec, M(kEsi, kSvpBatchGroupCount));
  e.Bind(e.Branch(kNe), c->loopHead, kBranchBackward);
  e.E(kTestImm, M(kEsi, kSvpBatchMxcsrLoaded), kNone, 1);
  const uint32_t keep = e.Branch(kE);
  e.E(kLdmxcsr, M(kEsi, kSvpBatchSavedMxcsr));
  e.Bind(keep, ctx->recordCount);
  if (!(ctx->flags & kX86LevelSse2)) e.E(kEmms, kNone);
  if (e.is64) {
    for (uint32_t k = 0; k < kSavedVectors; ++k)
      e.E(kMovaps, R(kX86Xmm0 + kFirstSavedVector + int32_t(k)), M(kEsp, int32_t(16 * k)));
    e.E(kMov, R(Ptr(kEsp)), M(kEsp, kFrameOldStack));
    for (int32_t r : {kEbx, kEdi, kEsi, kEbp}) e.E(kPop, R(Ptr(r)));
    e.E(kRet, kNone);
  } else {
    for (int32_t r : {kEdi, kEsi, kEbx, kEbp}) e.E(kPop, R(Ptr(r)));
    e.E(kRetImm, kNone, kNone, 4);
  }
  if (args) args->result = result;
}

}  // namespace orv::svp
