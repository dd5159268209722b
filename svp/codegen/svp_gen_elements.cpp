/*
 * Emits the code that moves a finished group of four vertices from the register file to the output
 * streams. Components are copied into fresh temporaries, because the generators change them in
 * place, and then go to a stage generator or, for partial masks, straight to memory through
 * WriteComponent. The position takes the longest path: into scratch rows, through Project, out to
 * its stream, then through ClipCode and StoreClipCode. That path has run-time branches, so vector
 * values cross them in scratch rows, not in registers. Row 1 holds x first and the clip code
 * later, so the position must be stored before ClipCode runs.
 */
#include "svp/codegen/svp_gen_elements.h"

#include <climits>

#include "svp/codegen/svp_gen_frame.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_stage_functions.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/codegen/svp_stage_stores.h"
#include "svp/pipeline/svp_register_file.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum ElementOp : uint32_t {
  kOpMovImmGpr = 1,
  kOpTest = 14,
  kOpJcc = 19,
  kOpTestImm = 31,
  kOpDec = 40,
  kOpMovups = 68,
};
enum Cond : uint32_t { kCondE = 4, kCondNe = 5, kCondBe = 6 };
constexpr uint32_t kBranchBackward = 1;

enum ElementRow : uint32_t {
  kRowScratch0 = 0,
  kRowScale255 = 126,
  kRowUserPlaneBits = kSvpRowPowersOfTwo + 10,  // 2^11 for plane 0
};
// Scratch rows that carry the position across the blocks (rows 2 and 3
// are the SSE reciprocal's own scratch).
constexpr uint32_t kPositionRows[4] = {1, 4, 5, 6};
constexpr uint32_t kClipCodeRow = 1;
constexpr uint32_t kMaxUserPlanes = 6;
constexpr int32_t kPlaneBytes = 64;

// The clip tests against w: bit, component, and whether it is "< -w".
struct PlaneTest {
  uint32_t bit;        // power of two index: 2^bit
  uint32_t component;  // 0 x, 1 y, 2 z
  bool belowMinusW;
  int32_t scale;       // batch offset of the scale vector, 0 for none
};
// With w = 4, x = -5 passes x < -w and sets 2^1 = 0x2, while x = 5 passes x > w and sets 0x4. The
// last four repeat the x and y tests on values first multiplied by a clip scale vector.
constexpr PlaneTest kPlaneTests[] = {
    {1, 0, true, 0},
    {2, 0, false, 0},
    {3, 1, true, 0},
    {4, 1, false, 0},
    {5, 2, true, 0},
    {6, 2, false, 0},
    {7, 0, true, kSvpBatchClipScale + 16},
    {8, 0, false, kSvpBatchClipScale},
    {9, 1, true, kSvpBatchClipScale + 48},
    {10, 1, false, kSvpBatchClipScale + 32},
};

constexpr X86Operand Reg(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand Mem(int32_t base, int32_t disp) { return {base, X86ModeWord(kX86BaseDisp32), disp}; }
constexpr X86Operand MemIndex(int32_t base, int32_t index, int32_t disp) {
  return {base, X86ModeWord(kX86BaseIndexDisp32, uint32_t(index)), disp};
}
constexpr X86Operand kNone{0, kX86NoOperand, 0};

// Emits the operands exactly as given, without going through svpEmitOp; once an error is set
// nothing more is added.
void G(SvpJitContext* c, uint32_t op, const X86Operand& d, const X86Operand& s = kNone, uint32_t imm = 0) {
  if (c->emitContext->error != 0) return;
  X86EmitWithImm(c->emitContext, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp, imm, 0);
}
uint32_t Move(const SvpJitContext* c) { return c->emitContext->genericOps[kGenMove]; }

// The list index of a new conditional branch.
uint32_t Branch(SvpJitContext* c, uint32_t cond) {
  // Taken before the jump is appended, so the index names the jump itself. Bind fills in the
  // target once it is known.
  const uint32_t at = uint32_t(X86RecordCount(c->emitContext->list));
  if (c->emitContext->error == 0) X86EmitDst(c->emitContext, kOpJcc, int32_t(cond), kX86Register, 0);
  return at;
}
void Bind(SvpJitContext* c, uint32_t at, uint32_t target, uint32_t flags = 0) {
  X86EmitContext* ctx = c->emitContext;
  // After an error the branch may not have been emitted, and then its index can lie past the end
  // of the list.
  if (ctx->error == 0 && at < X86RecordCount(ctx->list)) svpBindBranch(&X86Records(ctx->list)[at], target, flags);
}

const SvpOutputElement* RecordOf(SvpJitContext* c, const void* element) {
  if (!c || !c->emitContext || !c->allocator || !c->pipeline) return nullptr;
  const auto* e = static_cast<const SvpOutputElement*>(element);
  // Offsets stop 16 short of INT32_MAX so that offset + 4 * component, at most 12 more, still fits
  // a signed displacement.
  if (!e || e->buffer >= kSvpOutputStreams || e->offset > uint32_t(INT32_MAX) - 16) {
    svpSetError(c);
    return nullptr;
  }
  return e;
}

// The home of a component of a register with a lane per vertex.
bool HomeOf(SvpJitContext* c, uint32_t reg, uint32_t component, int32_t* home) {
  const uint32_t token = SvpWithComponent(reg & 0x7FFFFF, component);
  // The 16 bytes at a home are one float for each of the four vertices, and all of them must lie
  // inside the worker's file.
  if (SvpIsSharedType(SvpWordType(token)) || !svpFileAddress(c, token, home) ||
      uint64_t(*home) + 16 > c->pipeline->workerFileBytes) {
    svpSetError(c);
    return false;
  }
  return true;
}

// A fresh temporary holding the component's present value (a register
// that holds it newer than the file, or the file).
bool LoadComponent(SvpJitContext* c, uint32_t reg, uint32_t component, X86Operand* t) {
  int32_t home = 0;
  if (!HomeOf(c, reg, component, &home)) return false;
  X86Operand v;
  const int held = svpLookupKey(c->allocator, &v, uint32_t(home), false);
  if (held) svpNoteSlotUse(c, v);
  svpAllocTempRegister(c->allocator, t, kSvpNoKey);
  svpEmitOp(c, Move(c), *t, v);
  if (held) svpReleaseRegister(c->allocator, v);
  return true;
}

// On failure HomeOf or the lookup of the home has left the error set, so callers simply return.
bool LoadFour(SvpJitContext* c, uint32_t reg, X86Operand (&v)[4]) {
  for (uint32_t k = 0; k < 4; ++k)
    if (!LoadComponent(c, reg, k, &v[k])) return false;
  return true;
}
void ReleaseAll(SvpJitContext* c, const X86Operand* v, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k) svpReleaseRegister(c->allocator, v[k]);
  svpClearUseCounts(c);
}

X86Operand Row(SvpJitContext* c, uint32_t row) {
  X86Operand o{};
  svpRowOperand(c, row, &o);
  return o;
}

// Component `component` of each of the four vertices at the stream's
// write pointer + offset + 4 component, vertices a stride apart.
void WriteComponent(SvpJitContext* c, const SvpOutputElement& e, uint32_t component, const X86Operand& t) {
  const int32_t s = int32_t(e.buffer);
  // Offset 16 and component 2 give 24, so vertex 3 is written at pointer + 3 * stride + 24. Only
  // edi moves; the stream pointer in the batch stays put for the other elements of the same
  // stream.
  const int32_t at = int32_t(e.offset) + 4 * int32_t(component);
  G(c, kOpMovGpr, Reg(kX86PtrEdi), Mem(kX86PtrEsi, kSvpBatchOutputPointers + 8 * s));
  G(c, kOpMovGpr, Reg(kX86Eax), Mem(kX86PtrEsi, kSvpBatchOutputStrides + 4 * s));
  const bool scalar = (c->emitContext->tuning & kX86TuneScalarOutput) != 0;
  X86Operand lane;
  if (scalar) svpAllocTempRegister(c->allocator, &lane, kSvpNoKey);
  else svpEmitOp(c, kOpMovaps, Row(c, kRowScratch0), t);
  const X86Operand scratch = Row(c, kRowScratch0);
  for (int32_t v = 0; v < 4; ++v) {
    if (v > 0) G(c, kOpAddGpr, Reg(kX86PtrEdi), Reg(kX86PtrEax));
    if (scalar) {
      svpEmitOp(c, kOpMovaps, lane, t);
      // 0x55 * v repeats the two-bit lane number in all four fields: v = 2 gives 0xAA, which
      // brings lane 2 down to lane 0, the one movss stores.
      svpEmitOp(c, kOpShuffle, lane, lane, 0x55u * uint32_t(v));
      svpEmitOp(c, kOpMovss, Mem(kX86PtrEdi, at), lane);
    } else {
      G(c, kOpMovGpr, Reg(kX86Edx), {scratch.reg, scratch.mode, scratch.disp + 4 * v});
      G(c, kOpMovGpr, Mem(kX86PtrEdi, at), Reg(kX86Edx));
    }
  }
  if (scalar) svpReleaseRegister(c->allocator, lane);
}

// Step 2 of the position: the projection, in place in the scratch rows,
// only for batches whose pipeline flags ask for it.
void Project(SvpJitContext* c) {
  // Values that exist on only one side of a run-time branch must not stay with the allocator. One
  // block therefore ends before the branch, and another before the point where both paths meet.
  svpAllocateBlock(c->allocator);
  G(c, kOpTestImm, Mem(kX86PtrEsi, kSvpBatchPipelineFlags), kNone, kSvpBatchFlagProject);
  const uint32_t skip = Branch(c, kCondE);
  X86Operand v[4];
  for (uint32_t k = 0; k < 4; ++k) {
    svpAllocTempRegister(c->allocator, &v[k], kSvpNoKey);
    svpEmitOp(c, Move(c), v[k], Row(c, kPositionRows[k]));
  }
  SvpValueArgs w{v[3]};
  // The reciprocal replaces w in its register and then multiplies x, y and z. With x = 2, w = 4,
  // scale 100 and offset 50 the result is 2 * 0.25 * 100 + 50 = 100.
  c->stageGenerators[kSvpStageReciprocal](c, &w);
  for (int32_t k = 0; k < 3; ++k) {
    svpEmitOp(c, kOpMulps, v[k], v[3]);
    svpEmitOp(c, kOpMulps, v[k], Mem(kX86PtrEsi, kSvpBatchViewScale + 16 * k));
    svpEmitOp(c, kOpAddps, v[k], Mem(kX86PtrEsi, kSvpBatchViewOffsets + 16 * k));
  }
  for (uint32_t k = 0; k < 4; ++k) svpEmitOp(c, kOpMovaps, Row(c, kPositionRows[k]), v[k]);
  ReleaseAll(c, v, 4);
  // Closed before the bind, so that whatever the allocator writes here is skipped together with
  // the projection.
  svpAllocateBlock(c->allocator);
  Bind(c, skip, c->emitContext->recordCount);
}

// Steps 4 and 5: the clip code of the untransformed position into the
// clip-code row.
void ClipCode(SvpJitContext* c, uint32_t reg) {
  X86Operand p[4], negW, code, t;
  // Read from the register file again, because the scratch rows may hold the projected position by
  // now.
  if (!LoadFour(c, reg, p)) return;
  svpAllocTempRegister(c->allocator, &negW, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &code, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  svpEmitOp(c, kOpMovaps, negW, p[3]);
  svpEmitRowOp(c, kOpXorps, negW, kRowSignMask);
  svpEmitOp(c, kOpXorps, code, code);
  for (const PlaneTest& test : kPlaneTests) {
    svpEmitOp(c, kOpMovaps, t, p[test.component]);
    if (test.scale) svpEmitOp(c, kOpMulps, t, Mem(kX86PtrEsi, test.scale));
    SvpCompareArgs cmp{t, test.belowMinusW ? negW : p[3], test.belowMinusW ? kRelLt : kRelGt};
    c->stageGenerators[kSvpStageCompare](c, &cmp);
    // The compare leaves a full mask and the AND keeps only the bit of this test. The first row of
    // the table is 2^1, hence the - 1.
    svpEmitRowOp(c, kOpAndps, t, kSvpRowPowersOfTwo + test.bit - 1);
    svpEmitOp(c, kOpOrps, code, t);
  }
  svpEmitOp(c, kOpMovaps, Row(c, kClipCodeRow), code);
  const X86Operand done[] = {p[0], p[1], p[2], p[3], negW, code, t};
  ReleaseAll(c, done, std::size(done));
  svpAllocateBlock(c->allocator);

  // The user planes, the last first: ecx counts them down.
  G(c, kOpMovGpr, Reg(kX86Ecx), Mem(kX86PtrEsi, kSvpBatchUserPlaneCount));
  // The unsigned compare also brings a count with its top bit set down to six. Six planes of 64
  // bytes from 3104 end at 3488, where the running clip AND begins.
  G(c, kOpCmpImm, Reg(kX86Ecx), kNone, kMaxUserPlanes);
  const uint32_t fits = Branch(c, kCondBe);
  G(c, kOpMovImmGpr, Reg(kX86Ecx), kNone, kMaxUserPlanes);
  Bind(c, fits, c->emitContext->recordCount);
  // The loop tests at its end, so a count of zero has to skip it, or dec would wrap ecx around.
  G(c, kOpTest, Reg(kX86Ecx), Reg(kX86Ecx));
  const uint32_t none = Branch(c, kCondE);
  const uint32_t top = c->emitContext->recordCount;
  // edx = 64 (k + 1), eax = 16 (k + 1) for plane k.
  G(c, kOpMovGpr, Reg(kX86Edx), Reg(kX86Ecx));
  // For plane 5 ecx is 6: edx = 384, less 64, is 320, the start of its vectors; eax = 96, less 16,
  // is 80, five rows past 2^11 and so 2^16.
  G(c, kOpShlImm, Reg(kX86Edx), kNone, 6);
  G(c, kOpMovGpr, Reg(kX86Eax), Reg(kX86Ecx));
  G(c, kOpShlImm, Reg(kX86Eax), kNone, 4);
  X86Operand q[4];
  // Loaded anew on each pass, because the products overwrite these temporaries. Nothing emitted
  // between here and the dec may change ecx, the loop counter.
  if (!LoadFour(c, reg, q)) return;
  for (int32_t k = 0; k < 4; ++k) {
    svpEmitOp(c, kOpMulps, q[k], MemIndex(kX86PtrEsi, kX86PtrEdx, kSvpBatchPlanes + 16 * k - kPlaneBytes));
    if (k > 0) svpEmitOp(c, kOpAddps, q[0], q[k]);
  }
  // q[0] now holds A x + B y + C z + D w, and a negative sum puts the vertex outside the plane.
  SvpCompareArgs below{q[0], Row(c, kRowZero), kRelLt};
  c->stageGenerators[kSvpStageCompare](c, &below);
  const X86Operand bits = Row(c, kRowUserPlaneBits);
  svpEmitOp(c, kOpAndps, q[0], {bits.reg, X86ModeWord(kX86BaseIndexDisp32, uint32_t(kX86PtrEax)), bits.disp - 16});
  svpEmitOp(c, kOpOrps, q[0], Row(c, kClipCodeRow));
  svpEmitOp(c, kOpMovaps, Row(c, kClipCodeRow), q[0]);
  const X86Operand looped[] = {q[0], q[1], q[2], q[3]};
  ReleaseAll(c, looped, std::size(looped));
  // Ends the block so that no pass relies on registers left by the one before. It stands ahead of
  // the dec because code placed between dec and the jump could disturb the flags.
  svpAllocateBlock(c->allocator);
  G(c, kOpDec, Reg(kX86Ecx));
  Bind(c, Branch(c, kCondNe), top, kBranchBackward);
  Bind(c, none, c->emitContext->recordCount);
}

// Step 6: the clip codes out, the flag-word pointer on, the running AND and OR.
void StoreClipCode(SvpJitContext* c) {
  X86Operand code, t;
  svpAllocTempRegister(c->allocator, &code, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  svpEmitOp(c, Move(c), code, Row(c, kClipCodeRow));
  if (!(c->pipeline->stageFlags & kSvpStageNoStores)) {
    G(c, kOpMovGpr, Reg(kX86PtrEdi), Mem(kX86PtrEsi, kSvpBatchFlagWords));
    svpEmitOp(c, kOpMovups, Mem(kX86PtrEdi, 0), code);
  }
  // Moves on even when nothing is stored, so that each group keeps its own four words.
  G(c, kOpAddImm, Mem(kX86PtrEsi, kSvpBatchFlagWords), kNone, 16);
  // The lanes accumulate separately: a bit stays in the AND only while every group has it set in
  // that lane, and enters the OR as soon as one group has.
  svpEmitOp(c, kOpMovups, t, Mem(kX86PtrEsi, kSvpBatchClipAnd));
  svpEmitOp(c, kOpAndps, t, code);
  svpEmitOp(c, kOpMovups, Mem(kX86PtrEsi, kSvpBatchClipAnd), t);
  svpEmitOp(c, kOpMovups, t, Mem(kX86PtrEsi, kSvpBatchClipOr));
  svpEmitOp(c, kOpOrps, t, code);
  svpEmitOp(c, kOpMovups, Mem(kX86PtrEsi, kSvpBatchClipOr), t);
  const X86Operand done[] = {code, t};
  ReleaseAll(c, done, 2);
}

}  // namespace

void svpGenColourElement(SvpJitContext* c, const void* element, const void*) {
  const SvpOutputElement* e = RecordOf(c, element);
  if (!e) return;
  SvpStoreArgs args{{e->buffer, int32_t(e->offset)}, {}};
  if (!LoadFour(c, e->source, args.vectors)) return;
  for (const X86Operand& v : args.vectors) {
    // The maximum has to come first: for NaN maxps answers its second operand, so NaN turns into 0
    // here, whereas minps first would turn it into 1.
    svpEmitRowOp(c, kOpMaxps, v, kRowZero);
    svpEmitRowOp(c, kOpMinps, v, kRowOne);
    svpEmitRowOp(c, kOpMulps, v, kRowScale255);
  }
  c->stageGenerators[kSvpStageStoreColour](c, &args);
  ReleaseAll(c, args.vectors, 4);
}

void svpGenOutputElement(SvpJitContext* c, const void* element, const void*) {
  const SvpOutputElement* e = RecordOf(c, element);
  if (!e || (c->pipeline->stageFlags & (kSvpStageNoStores | kSvpStageNoOutputs))) return;
  const uint32_t mask = e->mask & 0xF;
  if (mask == 0xF) {
    SvpStoreArgs args{{e->buffer, int32_t(e->offset)}, {}};
    if (!LoadFour(c, e->source, args.vectors)) return;
    c->stageGenerators[kSvpStageStoreTransposed](c, &args);
    return ReleaseAll(c, args.vectors, 4);
  }
  // Components keep their places: mask 5 writes x at the offset and z at offset + 8 and leaves the
  // bytes of y and w alone.
  for (uint32_t k = 0; k < 4; ++k) {
    if (!(mask & (1u << k))) continue;
    X86Operand t;
    if (!LoadComponent(c, e->source, k, &t)) return;
    WriteComponent(c, *e, k, t);
    ReleaseAll(c, &t, 1);
  }
}

void svpGenPositionElement(SvpJitContext* c, const void* element, const void* unused) {
  const SvpOutputElement* e = RecordOf(c, element);
  if (!e || (c->pipeline->stageFlags & kSvpStageNoOutputs)) return;
  if ((c->jitFlags & kSvpJitKindMask) == kSvpJitKindUnnarrowedCode) return svpGenOutputElement(c, element, unused);
  // The position into the scratch rows, then the projection there.
  X86Operand p[4];
  if (!LoadFour(c, e->source, p)) return;
  for (uint32_t k = 0; k < 4; ++k) svpEmitOp(c, kOpMovaps, Row(c, kPositionRows[k]), p[k]);
  ReleaseAll(c, p, 4);
  Project(c);
  if (!(c->pipeline->stageFlags & kSvpStageNoStores)) {
    SvpStoreArgs args{{e->buffer, int32_t(e->offset)}, {}};
    for (uint32_t k = 0; k < 4; ++k) {
      svpAllocTempRegister(c->allocator, &args.vectors[k], kSvpNoKey);
      svpEmitOp(c, Move(c), args.vectors[k], Row(c, kPositionRows[k]));
    }
    // Set around this one store and cleared right after, so that other stores do not run with it.
    c->jitFlags |= kSvpJitWritingPosition;
    c->stageGenerators[kSvpStageStoreTransposed](c, &args);
    c->jitFlags &= ~kSvpJitWritingPosition;
    ReleaseAll(c, args.vectors, 4);
  }
  // Runs with or without stores, since the batch's running AND and OR have to take in every group.
  ClipCode(c, e->source);
  StoreClipCode(c);
}

}  // namespace orv::svp
