// Steps the flow-control generators share: the emit helpers, the flow
// stacks and the counter arithmetic. Internal to the flow generators.
#pragma once

#include <cstdint>
#include <cstring>

#include "svp/codegen/svp_gen_flow.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_run.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/svp_stage_functions.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::flow {

enum Condition : uint32_t { kCondE = 4, kCondNe = 5, kCondLe = 0xE };

// movmskps of four lanes all set.
inline constexpr uint32_t kAllLanes = 15;
// A back edge: bound, its target behind it.
inline constexpr uint32_t kBranchBackward = 1;

// Source rewrites of the logical forms: the operand reads 0.0 everywhere.
inline constexpr uint32_t kZeroTokenKeep = 0xFF84FFFF, kZeroTokenType = 0x40000;
inline constexpr uint32_t kZeroSelectKeep = 0xFFFF3333, kZeroSelect = 0x11110;
inline constexpr uint32_t kRelationBits = 7, kControlBits = 0x3FFF;

constexpr X86Operand Gpr(int32_t r) { return {r, kX86Register, 0}; }
constexpr X86Operand Ptr(int32_t r) { return {static_cast<int32_t>(r | kX86ClassGprPtr), kX86Register, 0}; }
constexpr X86Operand Batch(int32_t d) { return {kX86PtrEsi, X86ModeWord(kX86BaseDisp32), d}; }
constexpr X86Operand File(int32_t d) { return {kX86FileBase, X86ModeWord(kX86BaseDisp32), d}; }
// [ebx + index + d]
constexpr X86Operand FileIndexed(int32_t index, int32_t d) {
  return {kX86FileBase, X86ModeWord(kX86BaseIndexDisp32, uint32_t(index | kX86ClassGprPtr)), d};
}
constexpr X86Operand kNone{0, kX86NoOperand, 0};

struct Flow {
  SvpJitContext* c;
  X86EmitContext* ctx;

  explicit Flow(SvpJitContext* context) : c(context), ctx(context ? context->emitContext : nullptr) {}
  bool Usable() const { return c && ctx && c->allocator && ctx->list && ctx->error == 0; }
  bool Ok() const { return ctx->error == 0; }
  void Fail(int32_t why = 1) {
    if (ctx->error == 0) ctx->error = why;
  }

  // ---- emitting ----
  void G(uint32_t op, const X86Operand& d, const X86Operand& s = kNone, uint32_t imm = 0) {
    X86EmitWithImm(ctx, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp, imm, 0);
  }
  void V(X86GenericOp op, const X86Operand& d, const X86Operand& s) { svpEmitOp(c, ctx->genericOps[op], d, s); }
  void VRow(X86GenericOp op, const X86Operand& d, uint32_t row) { svpEmitRowOp(c, ctx->genericOps[op], d, row); }
  X86Operand Temp() {
    X86Operand t;
    svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
    return t;
  }
  void Release(const X86Operand& t) { svpReleaseRegister(c->allocator, t); }
  X86Operand Row(uint32_t row) {
    X86Operand o = File(0);
    svpRowOperand(c, row, &o);
    return o;
  }
  void Compare(const X86Operand& a, const X86Operand& b, uint32_t relation) {
    SvpCompareArgs args{a, b, relation};
    c->stageGenerators[kSvpStageCompare](c, &args);
  }
  void CompareRow(const X86Operand& a, uint32_t row, uint32_t relation) { Compare(a, Row(row), relation); }
  void LaneMask(const X86Operand& v) {
    SvpValueArgs args{v};
    c->stageGenerators[kSvpStageLaneMask](c, &args);
  }
  void CloseBlock() { svpAllocateBlock(c->allocator); }
  void DropCaches() { svpDropOperandCaches(c); }

  // A branch with its target unbound; answers its record number.
  uint32_t Jump(uint32_t op, uint32_t condition = 0) {
    const uint32_t number = ctx->recordCount;
    if (op == kX86OpJcc) X86EmitDst(ctx, kX86OpJcc, int32_t(condition), kX86Register, 0);
    else X86EmitDst(ctx, op, 0, kX86NoOperand, 0);
    return number;
  }
  // eax = the lane mask of v; then, with the block closed, je when every
  // lane is set.
  uint32_t EarlyOut(const X86Operand& v) {
    LaneMask(v);
    CloseBlock();
    G(kOpCmpImm, Gpr(kX86Eax), kNone, kAllLanes);
    return Jump(kX86OpJcc, kCondE);
  }
  void Bind(uint32_t jump, uint32_t target, uint32_t flags = 0) {
    if (!Ok()) return;
    X86Inst* r = svpFindRecord(ctx, jump);
    if (!r) return Fail();
    svpBindBranch(r, target, flags);
  }
  void BindNext(uint32_t jump) { Bind(jump, ctx->recordCount); }

  // ---- the flow stacks: pairs of 32-bit words ----
  SvpBuffer& Stack(X86AuxBuffer which) { return ctx->aux[which]; }
  size_t Entries(X86AuxBuffer which) { return Stack(which).data ? Stack(which).length / 8 : 0; }
  uint32_t* Entry(X86AuxBuffer which, size_t i) { return reinterpret_cast<uint32_t*>(Stack(which).data) + 2 * i; }
  // Grows the stack as needed: false (error 3) only when memory ran out.
  bool Push(X86AuxBuffer which, uint32_t first, uint32_t second) {
    SvpBuffer& b = Stack(which);
    if (!Ok()) return false;
    if (SvpBufferReserveAhead(&b, b.length + 8) != 0 || !b.data) {
      Fail(3);
      return false;
    }
    const uint32_t pair[2] = {first, second};
    std::memcpy(b.data + b.length, pair, 8);
    b.length += 8;
    return true;
  }
  bool Pop(X86AuxBuffer which, uint32_t* first, uint32_t* second) {
    const size_t n = Entries(which);
    if (n == 0) return false;
    const uint32_t* e = Entry(which, n - 1);
    *first = e[0];
    *second = e[1];
    Stack(which).length -= 8;
    return true;
  }

  // ---- counters ----
  // X = X != 0.0 ? X + 1.0 : 0.0
  void NestCounter(int32_t field) {
    const X86Operand t2 = Temp(), t3 = Temp();
    V(kGenMove, t2, Batch(field));
    V(kGenMove, t3, t2);
    VRow(kGenAdd, t2, kRowOne);
    CompareRow(t3, kRowZero, kRelNe);
    V(kGenAnd, t3, t2);
    V(kGenMove, Batch(field), t3);
    Release(t2);
    Release(t3);
  }
  // inactiveMask = (ifDepth | breakDepth | continueDepth | returnDepth) > 0.0,
  // from t, which holds one of them already.
  void RecomputeMask(const X86Operand& t, int32_t held) {
    for (int32_t f : {kSvpBatchIfDepth, kSvpBatchBreakDepth, kSvpBatchContinueDepth, kSvpBatchReturnDepth})
      if (f != held) V(kGenOr, t, Batch(f));
    CompareRow(t, kRowZero, kRelGt);
    V(kGenMove, Batch(kSvpBatchInactiveMask), t);
  }
  // X = X > 0.0 ? X - 1.0 : 0.0, then the mask.
  void UnnestCounter(int32_t field) {
    const X86Operand t2 = Temp(), t3 = Temp();
    V(kGenMove, t2, Batch(field));
    V(kGenMove, t3, t2);
    CompareRow(t2, kRowZero, kRelGt);
    VRow(kGenSub, t3, kRowOne);
    V(kGenAnd, t2, t3);
    V(kGenMove, Batch(field), t2);
    RecomputeMask(t2, field);
    Release(t2);
    Release(t3);
  }
  // (D, S) of the x components of sources 0 and 1 as floats.
  void LoadPair(const SvpDecodedInst& inst, SvpOperand* d, SvpOperand* s) {
    SvpOperand a, b;
    svpLoadSourceComponent(c, inst.src[0], 0, &a, kSvpLoadFloat);
    svpLoadSourceComponent(c, inst.src[1], 0, &b, kSvpLoadFloat);
    svpPrepareBinaryOperands(c, &a, &b, d, s, 0);
  }
};

// The logical forms: source `which` reads 0.0, relation eq or ne.
inline SvpDecodedInst ZeroRewrite(const SvpDecodedInst& inst, uint32_t which, uint32_t relation) {
  SvpDecodedInst f = inst;
  SvpSourceRecord& s = f.src[which];
  s.reg = ((s.reg & kZeroTokenKeep) | kZeroTokenType) & ~0xFFFFu;
  s.modifiers = (s.modifiers & kZeroSelectKeep) | kZeroSelect;
  s.relative &= ~3u;
  f.control = (f.control & ~kControlBits) | relation;
  return f;
}

}  // namespace orv::svp::flow
