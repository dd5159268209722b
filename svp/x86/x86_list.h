// Building x86 instruction records: the builders, the append with its
// register-cache bookkeeping, the expansion of the two macro-operations
// (206 shuffle, 207 and-not) by the context's level and tuning, and the
// growth rule of the growable buffers.
//
// Nothing here returns a failure: the context's error word records it
// (3 out of memory or an append while closed; 1 when the record counter
// would pass kX86MaxNumbered - 1 or the all-ones constant has no address).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "svp/x86/x86_inst.h"

namespace orv::svp {

// Grows the buffer to hold n bytes (capacity grows in 4096-byte steps, the
// contents are kept): 0, or 3 when memory ran out or n is past 1 GiB; the
// buffer then has no storage.
inline constexpr size_t kSvpBufferLimit = size_t{1} << 30;
int SvpBufferReserve(SvpBuffer* buffer, size_t n);
// Reserve for a buffer that keeps growing: at least n, and double the present
// capacity, so repeated appends copy the contents a bounded number of times.
int SvpBufferReserveAhead(SvpBuffer* buffer, size_t n);
// Frees the buffer's storage.
void SvpBufferRelease(SvpBuffer* buffer);

// Builders: fill `pending` (its number is left alone) and submit it.
void X86EmitWithImm(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp,
                    int32_t srcReg, uint32_t srcMode, int32_t srcDisp, uint32_t immLow, uint32_t immHigh);
void X86Emit(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp,
             int32_t srcReg, uint32_t srcMode, int32_t srcDisp);
void X86EmitDstImm(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp,
                   uint32_t immLow, uint32_t immHigh);
void X86EmitDst(X86EmitContext* ctx, uint32_t op, int32_t dstReg, uint32_t dstMode, int32_t dstDisp);
void X86EmitImmOnly(X86EmitContext* ctx, uint32_t op, uint32_t immLow, uint32_t immHigh);
void X86Resubmit(X86EmitContext* ctx);

// Appends `pending`: numbers it, notes its virtual registers in the
// allocator's slots, marks it when emitted under run-time flow and marks a
// label branch's target unbound.
void X86AppendInstruction(X86EmitContext* ctx);
// Expands a pending 206/207 into real records; anything else is appended.
void X86ExpandMacroOp(X86EmitContext* ctx);
// The append-time cache bookkeeping, for the record about to go to `position`.
void X86NoteRegisterCache(X86EmitContext* ctx, X86Inst* record, uint32_t position);
// True when the record being emitted runs only on some paths.
bool X86InFlowControl(const X86EmitContext* ctx);

// Whether a record moves a vector between a register and the file base's
// home [ebx + d] (the context's move, 66, 68 or 69).
bool X86IsVectorMoveOp(const X86EmitContext* ctx, uint32_t op);
bool X86IsHome(const X86Operand& operand);
bool X86SameOperandExactly(const X86Operand& a, const X86Operand& b);

// Record number -> list position of the context's list: entry n for every
// number handed out, recordCount itself maps to the list's end, numbers
// without a record map to kX86NoPosition.
inline constexpr uint32_t kX86NoPosition = 0xFFFFFFFFu;
std::vector<uint32_t> X86NumberPositions(const X86EmitContext* ctx);

}  // namespace orv::svp
