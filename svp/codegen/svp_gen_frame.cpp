#include "svp/codegen/svp_gen_frame.h"

#include "svp/pipeline/svp_register_file.h"

#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

// Operation numbers of the opcode table the frame uses.
enum Op : uint32_t {
  kMov = 0, kMovImm = 1, kLea = 4, kAdd = 5, kOr = 6, kXor = 7, kAnd = 8, kSub = 9, kNeg = 11, kTest = 14, kRet = 16, kPush = 17, kPop = 18, kJcc = 19, kShl = 22, kShr = 23,
  kTestImm = 31, kAndImm = 34, kXorImm = 36, kAddImm = 37, kSubImm = 38, kDec = 40, kCmpImm = 41, kRetImm = 43,
  kJmp = 44, kRepMovsd = 46, kMovaps = 67, kMovups = 68, kStmxcsr = 88, kLdmxcsr = 89, kEmms = 91,
  kPrefetchNta = 181,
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
// [base + index x scale + disp]
constexpr X86Operand MI(int32_t base, int32_t index, uint32_t scale, int32_t disp) {
  const uint32_t mode = scale == 1   ? kX86BaseIndexDisp32
                        : scale == 2 ? kX86BaseIndex2Disp32
                        : scale == 4 ? kX86BaseIndex4Disp32
                                     : kX86BaseIndex8Disp32;
  return {Ptr(base), X86ModeWord(mode, uint32_t(Ptr(index))), disp};
}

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
  uint32_t Jump() {
    const uint32_t at = uint32_t(X86RecordCount(ctx->list));
    X86EmitDst(ctx, kJmp, 0, kX86NoOperand, 0);
    return at;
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

// The output pointer of stream s moves on by four vertices.
void AdvanceStream(Emitter& e, uint32_t s) {
  e.E(kMov, R(kEax), M(kEsi, kSvpBatchOutputStrides + 4 * int32_t(s)));
  e.E(kShl, R(Ptr(kEax)), kNone, 2);
  e.E(kAdd, M(kEsi, kSvpBatchOutputPointers + 8 * int32_t(s)), R(Ptr(kEax)));
}

// ecx = the vertex size when bit 0 of the flag word at [edx + 4v] is set,
// else 0.
void FlaggedSize(Emitter& e, int32_t v) {
  e.E(kMov, R(kEcx), M(kEdx, 4 * v));
  e.E(kAndImm, R(kEcx), kNone, 1);
  e.E(kNeg, R(kEcx));
  e.E(kAnd, R(kEcx), R(kEax));
}

// The group's flagged vertices from the linear area to the linear output
// buffer, which moves on one vertex per vertex.
void CopyFlaggedVertices(Emitter& e) {
  e.E(kPush, R(Ptr(kEbp)));
  e.E(kMov, R(Ptr(kEbp)), R(Ptr(kEsi)));
  e.E(kMov, R(Ptr(kEdi)), M(kEsi, kSvpBatchLinearOutput));
  e.E(kMov, R(Ptr(kEdx)), M(kEsi, kSvpBatchFlagWords));
  e.E(kSubImm, R(Ptr(kEdx)), kNone, 16);
  e.E(kMov, R(kEax), M(kEsi, kSvpBatchLinearVertexBytes));
  FlaggedSize(e, 0);
  for (int32_t v = 0; v < 4; ++v) {
    e.E(kShr, R(kEcx), kNone, 2);
    // Vertex v of the linear area: 896 + v x the vertex size.
    if (v == 0) e.E(kLea, R(Ptr(kEsi)), M(kEsi, kSvpBatchLinearArea));
    else e.E(kLea, R(Ptr(kEsi)), MI(kEsi, kEax, v == 1 ? 1 : 2, kSvpBatchLinearArea));
    if (v == 3) e.E(kAdd, R(Ptr(kEsi)), R(Ptr(kEax)));
    e.E(kRepMovsd, kNone);
    e.E(kMov, R(Ptr(kEsi)), R(Ptr(kEbp)));
    e.E(kAdd, M(kEsi, kSvpBatchLinearOutput), R(Ptr(kEax)));
    if (v < 3) {
      e.E(kMov, R(Ptr(kEdi)), M(kEsi, kSvpBatchLinearOutput));
      FlaggedSize(e, v + 1);
    }
  }
  e.E(kPop, R(Ptr(kEbp)));
}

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

void svpEmitKind2Batch(SvpJitContext* c, const void* argsIn) {
  auto* args = static_cast<SvpBatchTestArgs*>(const_cast<void*>(argsIn));
  if (args) args->result = 0;
  if (!Usable(c) || (c->jitFlags & kSvpJitKindMask) != kSvpJitKindAttribute) return;
  X86EmitContext* ctx = c->emitContext;
  const uint32_t n = c->pipeline->positionStream;
  if (n >= kSvpOutputStreams) {
    ctx->error = 1;
    return;
  }
  Emitter e{ctx, (ctx->flags & kX86Level64) != 0};
  // eax = 1 when none of the group's four flag words has bit 0.
  e.E(kMov, R(Ptr(kEdi)), M(kEsi, kSvpBatchFlagWords));
  e.E(kMov, R(kEax), M(kEdi, 0));
  e.E(kMov, R(kEdx), M(kEdi, 4));
  e.E(kAddImm, R(Ptr(kEdi)), kNone, 16);
  e.E(kOr, R(kEax), M(kEdi, -8));
  e.E(kOr, R(kEdx), M(kEdi, -4));
  e.E(kMov, M(kEsi, kSvpBatchFlagWords), R(Ptr(kEdi)));
  e.E(kOr, R(kEax), R(kEdx));
  e.E(kAndImm, R(kEax), kNone, 1);
  e.E(kXorImm, R(kEax), kNone, 1);
  e.E(kAdd, M(kEsi, kSvpBatchSkippedGroups), R(kEax));
  if (c->allocator) svpAllocateBlock(c->allocator);
  e.E(kTest, R(kEax), R(kEax));
  const uint32_t skip = e.Branch(kNe);
  // The group's positions, four x, y, z, w vectors, to four vertices of the
  // position stream.
  e.E(kMov, R(Ptr(kEdi)), M(kEsi, kSvpBatchOutputPointers + 8 * int32_t(n)));
  e.E(kMov, R(kEax), M(kEsi, kSvpBatchOutputStrides + 4 * int32_t(n)));
  e.E(kMov, R(Ptr(kEdx)), M(kEsi, kSvpBatchPositionPointer));
  const X86Operand destinations[4] = {M(kEdi, 0), MI(kEdi, kEax, 1, 0), MI(kEdi, kEax, 2, 0), MI(kEdi, kEax, 2, 0)};
  for (int32_t k = 0; k < 4; ++k) {
    e.E(kMovaps, R(kX86Xmm0), M(kEdx, 16 * k));
    if (k == 3) e.E(kAdd, R(Ptr(kEdi)), R(Ptr(kEax)));
    e.E(kMovups, destinations[k], R(kX86Xmm0));
  }
  if (args) args->result = skip;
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
  const bool kind2 = kind == kSvpJitKindAttribute;
  const uint32_t position = c->pipeline->positionStream;
  for (uint32_t i = 0; i < count; ++i)
    if (args->streams[i] >= kSvpOutputStreams) {
      ctx->error = 1;
      return;
    }
  if (kind2 && position >= kSvpOutputStreams) {
    ctx->error = 1;
    return;
  }
  if (direct || kind == kSvpJitKindUnnarrowed) {
    result = ctx->recordCount;
    bool positionListed = false;
    for (uint32_t i = 0; i < count; ++i) {
      AdvanceStream(e, args->streams[i]);
      positionListed |= args->streams[i] == position;
    }
    if (kind2 && !positionListed) AdvanceStream(e, position);
  } else if (kind2) {
    CopyFlaggedVertices(e);
    const uint32_t over = e.Jump();
    // The batch test's target: a skipped group still takes four vertices.
    result = ctx->recordCount;
    e.E(kMov, R(kEax), M(kEsi, kSvpBatchLinearVertexBytes));
    e.E(kShl, R(Ptr(kEax)), kNone, 2);
    e.E(kAdd, M(kEsi, kSvpBatchLinearOutput), R(Ptr(kEax)));
    e.Bind(over, ctx->recordCount);
  }
  if (kind2) {
    e.E(kMov, R(kEdi), M(kEsi, kSvpBatchPositionAdvance));
    e.E(kAdd, R(Ptr(kEdi)), M(kEsi, kSvpBatchPositionPointer));
    e.E(kPrefetchNta, M(kEdi, 64));
    e.E(kMov, M(kEsi, kSvpBatchPositionPointer), R(Ptr(kEdi)));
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
