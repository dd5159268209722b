/*
 * Turns emit calls into numbered 40-byte records at the end of the context's list and grows the
 * buffers that hold them. A builder fills the context's pending slot and submits it; the two
 * macro-operations are first expanded into real ones. An append copies the slot, updates the
 * allocator's slots for the virtual registers it names, and may go back to mark an earlier record
 * for write-back. Positions count list entries while numbers count appends, so they drift apart
 * once unnumbered records are inserted.
 */
#include "svp/x86/x86_list.h"

#include <algorithm>
#include <cstring>

#include "svp/x86/x86_opcode_table.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

// Capacity grows by whole 4096-byte steps: with 4096 bytes held, a request for 4136 lacks 40 and
// yields 8192. Growth moves the contents, so pointers into the buffer go stale. On failure the old
// storage is freed as well and the earlier contents are lost.
int SvpBufferReserve(SvpBuffer* buffer, size_t n) {
  if (!buffer) return 3;
  if (n <= buffer->capacity && buffer->data) return 0;
  if (n <= buffer->capacity && n == 0) return 0;
  size_t grown = 0;
  if (n <= kSvpBufferLimit) {
    const size_t step = 4096;
    const size_t more = n > buffer->capacity ? n - buffer->capacity : 0;
    grown = buffer->capacity + (more + step - 1) / step * step;
  }
  uint8_t* block = nullptr;
  if (grown != 0 && grown <= kSvpBufferLimit && buffer->allocator)
    block = static_cast<uint8_t*>(SvpAlignedAlloc(*buffer->allocator, grown, buffer->alignment,
                                                  buffer->executable ? kSvpAllocExecutable : 0));
  if (!block) {
    SvpBufferRelease(buffer);
    return 3;
  }
  if (buffer->data) {
    std::memcpy(block, buffer->data, buffer->length);
    SvpFreeAligned(*buffer->allocator, buffer->data);
  }
  buffer->data = block;
  buffer->capacity = grown;
  return 0;
}

int SvpBufferReserveAhead(SvpBuffer* buffer, size_t n) {
  if (!buffer) return 3;
  if (n <= buffer->capacity && buffer->data) return 0;
  // With 4096 bytes held, a request for 4120 takes 8192. Doubling is capped at the limit, and a
  // request past the limit is passed on unchanged so that the reserve rejects it.
  const size_t doubled = buffer->capacity <= kSvpBufferLimit / 2 ? buffer->capacity * 2 : kSvpBufferLimit;
  return SvpBufferReserve(buffer, n > kSvpBufferLimit ? n : std::max(n, doubled));
}

void SvpBufferRelease(SvpBuffer* buffer) {
  if (!buffer) return;
  if (buffer->data && buffer->allocator) SvpFreeAligned(*buffer->allocator, buffer->data);
  buffer->data = nullptr;
  buffer->capacity = 0;
  buffer->length = 0;
}

namespace {

void Submit(X86EmitContext* ctx) {
  if (ctx->pending.op >= kX86OpShuffleMacro)
    X86ExpandMacroOp(ctx);
  else
    X86AppendInstruction(ctx);
}

void Fill(X86EmitContext* ctx, uint32_t op, X86Operand dst, X86Operand src, uint32_t immLow, uint32_t immHigh) {
  X86Inst& p = ctx->pending;
  p.op = uint16_t(op);
  p.dst = dst;
  p.src = src;
  p.imm[0] = immLow;
  p.imm[1] = immHigh;
}

constexpr X86Operand kNone{0, kX86NoOperand, 0};

// Broadcast selectors done with an unpack pair when shuffling in place.
struct UnpackBroadcast {
  uint8_t selector;
  uint16_t first;
  uint16_t second;
};
// For lanes a b c d, selector 0x55 unpacks the low pair to a a b b, then movhlps copies the high
// half down to give b b b b. The high unpack serves selectors 0xAA and 0xFF in the same way.
constexpr UnpackBroadcast kUnpackBroadcasts[] = {
    {0x00, kX86OpUnpcklps, kX86OpMovlhps},
    {0x55, kX86OpUnpcklps, kX86OpMovhlps},
    {0xAA, kX86OpUnpckhps, kX86OpMovlhps},
    {0xFF, kX86OpUnpckhps, kX86OpMovhlps},
};

void PutMark(X86Operand& operand, uint32_t mark) { operand.mode = X86WithMarks(operand.mode, mark); }

// Mark 0x10 on the operand naming virtual register v in the record at pos.
void MarkWriteBack(X86EmitContext* ctx, uint32_t pos, int32_t v) {
  if (pos >= X86RecordCount(ctx->list)) return;
  X86Inst& r = X86Records(ctx->list)[pos];
  X86Operand* named = nullptr;
  if (X86ModeByte(r.dst.mode) == kX86Register && r.dst.reg == v)
    named = &r.dst;
  else if (X86ModeByte(r.src.mode) == kX86Register && r.src.reg == v)
    named = &r.src;
  // The bit is added to the marks that the operand received when its own record was appended.
  if (named) PutMark(*named, X86MarkByte(named->mode) | kX86MarkWriteBack);
}

bool IsVirtualRegister(const X86Operand& o) { return X86ModeByte(o.mode) == kX86Register && X86IsVirtual(o.reg); }

bool IsHomeSide(const X86Operand& o) { return X86ModeByte(o.mode) == kX86BaseDisp32 && o.reg == kX86FileBase; }

const uint32_t* PairWords(const SvpBuffer& b, size_t* count) {
  *count = b.data ? b.length / 8 : 0;
  return reinterpret_cast<const uint32_t*>(b.data);
}

}  // namespace

void X86EmitWithImm(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp,
                    int32_t srcReg, uint32_t srcMode, int32_t srcDisp, uint32_t immLow, uint32_t immHigh) {
  Fill(ctx, op, {dstReg, dstMode, dstDisp}, {srcReg, srcMode, srcDisp}, immLow, immHigh);
  Submit(ctx);
}

void X86Emit(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp,
             int32_t srcReg, uint32_t srcMode, int32_t srcDisp) {
  X86EmitWithImm(ctx, op, dstReg, dstMode, dstDisp, srcReg, srcMode, srcDisp, 0, 0);
}

void X86EmitDstImm(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp,
                   uint32_t immLow, uint32_t immHigh) {
  Fill(ctx, op, {dstReg, dstMode, dstDisp}, kNone, immLow, immHigh);
  Submit(ctx);
}

void X86EmitDst(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp) {
  X86EmitDstImm(ctx, op, dstReg, dstMode, dstDisp, 0, 0);
}

void X86EmitImmOnly(X86EmitContext* ctx, uint32_t op, uint32_t immLow, uint32_t immHigh) {
  Fill(ctx, op, kNone, kNone, immLow, immHigh);
  Submit(ctx);
}

// An append leaves pending unchanged, so this adds the same instruction again under a new number.
// After a macro-operation has expanded, pending holds the last real record instead of the macro.
void X86Resubmit(X86EmitContext* ctx) { Submit(ctx); }

bool X86IsVectorMoveOp(const X86EmitContext* ctx, uint32_t op) {
  return op == ctx->genericOps[kGenMove] || op == kX86OpVectorMove || op == kX86OpMovups || op == kX86OpMovntps;
}

bool X86IsHome(const X86Operand& o) {
  return o.reg == kX86FileBase && X86ModeByte(o.mode) == kX86BaseDisp32 && X86IndexByte(o.mode) == 0;
}

bool X86SameOperandExactly(const X86Operand& a, const X86Operand& b) {
  return a.reg == b.reg && X86ModeByte(a.mode) == X86ModeByte(b.mode) &&
         X86IndexByte(a.mode) == X86IndexByte(b.mode) && a.disp == b.disp;
}

bool X86InFlowControl(const X86EmitContext* ctx) {
  size_t n = 0;
  const uint32_t* w = PairWords(ctx->aux[kAuxIfStack], &n);
  for (size_t i = 0; i < n; ++i)
    if (w[2 * i + 1] == kX86IfPerLane) return true;
  w = PairWords(ctx->aux[kAuxLoopStack], &n);
  for (size_t i = 0; i < n; ++i)
    if (w[2 * i] == kX86LoopBreak || w[2 * i] == kX86LoopContinue) return true;
  if (ctx->flowWord != 0) return true;
  // With no flow construct open, only a function body can still be conditional, and only once
  // mainExitRecord is set.
  if (ctx->mainExitRecord == 0) return false;
  if (ctx->currentLabel == kX86NoLabel) return false;
  w = PairWords(ctx->aux[kAuxLabelFlags], &n);
  for (size_t i = 0; i < n; ++i)
    if (int32_t(w[2 * i]) == ctx->currentLabel) return (w[2 * i + 1] & 1) != 0;
  // A function without a flags entry counts as conditional, so its records are marked as masked.
  return true;
}

// The source is handled before the destination, because one record may name the same virtual
// register on both sides and reads the old value first. A slot's key is the displacement of the
// home the register caches; it is also left in the register operand's disp, which addresses
// nothing there.
void X86NoteRegisterCache(X86EmitContext* ctx, X86Inst* r, uint32_t position) {
  SvpRegAllocator* a = ctx->allocator;
  if (!a || !ctx->list || !ctx->list->data || ctx->error != 0) return;
  const bool moveOp = X86IsVectorMoveOp(ctx, r->op);
  const size_t slotCount = SvpSlotCount(a);
  if (IsVirtualRegister(r->src) && X86VirtualSlot(r->src.reg) < slotCount) {
    SvpValueSlot& s = SvpSlots(a)[X86VirtualSlot(r->src.reg)];
    if (moveOp && IsHomeSide(r->dst)) {
      // The register is about to stand for another home, so an unsaved value for the old one is
      // marked for write-back at the record that last used it.
      if ((s.flags & kSvpSlotDirty) && s.key != uint32_t(r->dst.disp)) MarkWriteBack(ctx, s.lastPosition, r->src.reg);
      svpSetSlotKey(a, X86VirtualSlot(r->src.reg), uint32_t(r->dst.disp));
      s.flags = (s.flags & ~kSvpSlotDirty) | kSvpSlotValid;
      PutMark(r->src, kX86MarkSetClean);
    }
    // When the destination is the same register, the code below still needs the previous position
    // for its write-back mark and stores the new one itself.
    if (r->src.reg != r->dst.reg) s.lastPosition = position;
    r->src.disp = int32_t(s.key);
  }
  if (IsVirtualRegister(r->dst) && X86VirtualSlot(r->dst.reg) < slotCount) {
    SvpValueSlot& s = SvpSlots(a)[X86VirtualSlot(r->dst.reg)];
    uint32_t mark = 0;
    if (moveOp && IsHomeSide(r->src)) {
      svpSetSlotKey(a, X86VirtualSlot(r->dst.reg), uint32_t(r->src.disp));
      s.flags = (s.flags & ~kSvpSlotDirty) | kSvpSlotValid;
      mark = kX86MarkSetClean;
    } else if (!X86Row(r->op).Has(kX86AttrReadOnly)) {
      // Any other write produces a value that belongs to no home yet, so the key is dropped after
      // a dirty old value has been marked for saving.
      if (s.flags & kSvpSlotDirty) MarkWriteBack(ctx, s.lastPosition, r->dst.reg);
      s.flags &= ~(kSvpSlotValid | kSvpSlotDirty);
      svpSetSlotKey(a, X86VirtualSlot(r->dst.reg), kSvpNoKey);
      mark = kX86MarkClear;
    }
    s.lastPosition = position;
    r->dst.disp = int32_t(s.key);
    PutMark(r->dst, mark);
  }
}

void X86AppendInstruction(X86EmitContext* ctx) {
  if (ctx->error != 0) {
    ctx->error = 3;
    return;
  }
  // Numbers are 16 bits wide and kX86Unnumbered is taken.
  if (ctx->recordCount + 1 >= kX86MaxNumbered) {
    ctx->error = 1;
    return;
  }
  SvpBuffer* list = ctx->list;
  const size_t count = X86RecordCount(list);
  // Room is made before the cache is noted: the bookkeeping does nothing while the list has no
  // storage, and a failed reserve leaves the slots untouched.
  if (!list || SvpBufferReserveAhead(list, (count + 1) * sizeof(X86Inst)) != 0) {
    ctx->error = 3;
    return;
  }
  X86Inst r = ctx->pending;
  r.index = uint16_t(ctx->recordCount);
  PutMark(r.src, 0);
  PutMark(r.dst, 0);
  X86NoteRegisterCache(ctx, &r, uint32_t(count));
  // Added after the bookkeeping, which replaces the whole mark byte of a virtual destination.
  if (X86InFlowControl(ctx)) PutMark(r.dst, X86MarkByte(r.dst.mode) | kX86MarkMasked);
  // The low half keeps the target number and the high half becomes 2: target 7 is stored as
  // 0x00020007 until svpBindBranch clears the flag.
  if (X86Row(r.op).Has(kX86AttrBranch))
    r.src.reg = int32_t((uint32_t(r.src.reg) & 0xFFFF) | (kX86BranchUnbound << 16));
  std::memcpy(list->data + count * sizeof(X86Inst), &r, sizeof r);
  list->length = (count + 1) * sizeof(X86Inst);
  ++ctx->recordCount;
}

void X86ExpandMacroOp(X86EmitContext* ctx) {
  // Copied because each emitted record overwrites pending.
  const X86Inst s = ctx->pending;
  auto emit = [&](uint32_t op, X86Operand dst, X86Operand src, uint32_t immLow, uint32_t immHigh) {
    Fill(ctx, op, dst, src, immLow, immHigh);
    X86AppendInstruction(ctx);
  };
  if (s.op == kX86OpShuffleMacro) {
    const bool inPlace = (ctx->flags & kX86LevelSse2) && X86SameOperandExactly(s.src, s.dst);
    if (inPlace && (ctx->tuning & kX86TunePshufd)) {
      emit(kX86OpPshufd, s.dst, s.src, s.imm[0], s.imm[1]);
      return;
    }
    // The unpack pair reads only the destination, so it fits only a shuffle of an operand with
    // itself.
    if (inPlace && (ctx->tuning & kX86TuneUnpackBroadcast) && s.imm[1] == 0 && s.imm[0] <= 0xFF) {
      for (const UnpackBroadcast& u : kUnpackBroadcasts) {
        if (u.selector != s.imm[0]) continue;
        emit(u.first, s.dst, s.dst, 0, 0);
        emit(u.second, s.dst, s.dst, 0, 0);
        return;
      }
    }
    emit(kX86OpShufps, s.dst, s.src, s.imm[0], s.imm[1]);
    return;
  }
  if (s.op == kX86OpAndNotMacro) {
    if (ctx->flags & kX86LevelSse2) {
      emit(kX86OpAndnps, s.dst, s.src, 0, 0);
      return;
    }
    // Here ~dst & src takes two steps: xor with a row of ones inverts dst, then the context's
    // and-operation combines it with src. The row is reached by a signed 32-bit displacement from
    // the file base, so a larger address is an error.
    const uint64_t allOnes = ctx->layout ? svpRegisterAddress(*ctx->layout, SvpMakeWord(kSvpTypeInternal, kX86AllOnesRow))
                                         : kSvpNoRegister;
    if (allOnes == kSvpNoRegister || allOnes > uint64_t(INT32_MAX)) {
      ctx->error = 1;
      return;
    }
    emit(kX86OpXorps, s.dst, {kX86FileBase, X86ModeWord(kX86BaseDisp32), int32_t(allOnes)}, 0, 0);
    emit(ctx->genericOps[kGenAnd], s.dst, s.src, 0, 0);
    return;
  }
  X86AppendInstruction(ctx);
}

// Records numbered 0, 1, unnumbered and 2 give the map 0, 1, 3, 4; the extra last entry resolves a
// target equal to recordCount to the list's end. The map goes stale once records move.
std::vector<uint32_t> X86NumberPositions(const X86EmitContext* ctx) {
  const size_t count = X86RecordCount(ctx->list);
  std::vector<uint32_t> map(size_t(ctx->recordCount) + 1, kX86NoPosition);
  const X86Inst* r = X86Records(ctx->list);
  for (size_t i = 0; i < count; ++i)
    if (r[i].index != kX86Unnumbered && r[i].index < ctx->recordCount) map[r[i].index] = uint32_t(i);
  map[ctx->recordCount] = uint32_t(count);
  return map;
}

}  // namespace orv::svp
