// Source operand loading: one source component of a decoded instruction
// resolved, with its selector and modifiers, into an operand a generator
// can compute with (an allocator register, a register-file home or a
// built-in constant row), and the shaping of two operands into the written
// register and the source of a two-operand SSE instruction.
//
// Contract:
// - svpLoadSourceComponent answers with the operand placed, or sets the
//   emitter's error word to 1 and leaves it unplaced (mode
//   kSvpOperandUnplaced): a selector of 6 or 7, a register type generated
//   code does not read, a register without storage, or an indexed form it
//   does not generate (loop-register indexing; address-register indexing
//   of anything but float constants; per-vertex indexing of anything but
//   temporaries, inputs and constant buffers). An unplaced operand never
//   reaches an instruction.
// - Known constants (selector 4 and 5) are the homes of rows 74 and 78
//   with the known-value bits set; x2 and sign skip them, abs of a known
//   minus one makes it the known one.
// - Modifier order: invert, bias (adds row 73, -0.5: the interpreter
//   subtracts 0.5), x2, sign, abs, clamp (negating first), then the
//   negation unless jitFlags bit 0 leaves it pending.
// - Literals are not folded: the compile record carries no literal list
//   yet; a literal is read like a constant-buffer value.
// - A register is modified only after svpMakeRegisterWritable, so a
//   register another key shares is never changed in place.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// Address mode of an operand not placed yet.
inline constexpr uint32_t kSvpOperandUnplaced = 27;

enum SvpOperandState : uint32_t {
  kSvpOperandNegate = 0x2,
  kSvpKnownShift = 2,
  kSvpKnownMask = 0xC,
};
enum SvpKnownValue : uint32_t { kSvpKnownNone = 0, kSvpKnownZero = 1, kSvpKnownOne = 2, kSvpKnownMinusOne = 3 };
enum SvpLoadKind : uint32_t { kSvpLoadRaw = 0, kSvpLoadFloat = 1, kSvpLoadInteger = 2 };

// jitFlags bits the loading reads.
enum SvpJitLoadFlag : uint32_t {
  kSvpJitNegatePending = 0x1,
  kSvpJitNoLiteralFolding = 0x20,
};

// svpPrepareBinaryOperands flags.
enum SvpPrepareFlag : uint32_t {
  kSvpPrepareCommutative = 1u << 30,
  kSvpPrepareBothRegisters = 1u << 31,
};

// Built-in constant rows the generators name (type 63).
enum SvpRow : uint32_t {
  kRowMinusOne = 72,
  kRowMinusHalf = 73,
  kRowZero = 74,
  kRowHalf = 75,
  kRowQuarter = 76,
  kRowEighth = 77,
  kRowOne = 78,
  kRowLog2E = 81,
  kRowTwoPow24 = 84,
  kRowMinusTwoPow24 = 85,
  kRowFloatMax = 88,
  kRowMinusFloatMax = 89,
  kRowInfinity = 90,
  kRowMinusInfinity = 91,
  kRowNaN = 92,
  kRowAllOnes = 94,
  kRowAbsMask = 95,
  kRowSignMask = 96,
  kRowIntOne = 97,
  kRowPi = 122,
  kRowHalfPi = 123,
  kRowTwoPi = 124,
  kRowInverseTwoPi = 125,
  kRowExpp = 135,  // 135-141: the expp polynomial's coefficients
  kRowLogp = 142,  // 142-150: the logp polynomial's coefficients
  kRowSine = 151,  // 151-157: the sine polynomial's coefficients
};

struct SvpOperand {
  uint32_t token = 0;
  X86Operand x86{0, kSvpOperandUnplaced, 0};
  uint32_t state = 0;
};

constexpr uint32_t SvpKnown(const SvpOperand& o) { return (o.state & kSvpKnownMask) >> kSvpKnownShift; }
constexpr bool SvpNegated(const SvpOperand& o) { return (o.state & kSvpOperandNegate) != 0; }
constexpr bool SvpIsPlaced(const SvpOperand& o) { return X86ModeByte(o.x86.mode) != kSvpOperandUnplaced; }
constexpr bool SvpIsRegisterOperand(const SvpOperand& o) { return X86ModeByte(o.x86.mode) == kX86Register; }

void svpLoadSourceComponent(SvpJitContext* context, const SvpSourceRecord& source, uint32_t component,
                            SvpOperand* out, uint32_t kind);
void svpApplySourceModifiers(SvpOperand* operand, SvpJitContext* context, const SvpSourceRecord& source,
                             uint32_t kind);
void svpApplyNegate(SvpJitContext* context, SvpOperand* operand, uint32_t kind);
void svpApplyAbs(SvpJitContext* context, SvpOperand* operand, uint32_t kind);
// `b` and `source` may be null (a single operand).
void svpPrepareBinaryOperands(SvpJitContext* context, SvpOperand* a, SvpOperand* b, SvpOperand* destination,
                              SvpOperand* source, uint32_t flags);

// Shared helpers of the generators.
// The register-file displacement of a register component (an indexed float
// constant: its broadcast row), or false when it has no storage.
bool svpFileAddress(const SvpJitContext* context, uint32_t token, int32_t* out);
// [ebx + d] of built-in row n; false (error 1) when the file has no such row.
bool svpRowOperand(SvpJitContext* context, uint32_t row, X86Operand* out);
// Appends op dst, src (imm for the ops that take one).
void svpEmitOp(SvpJitContext* context, uint32_t op, const X86Operand& dst, const X86Operand& src, uint32_t imm = 0);
// op dst, [row n]
void svpEmitRowOp(SvpJitContext* context, uint32_t op, const X86Operand& dst, uint32_t row, uint32_t imm = 0);
// The operand in a register of the key of its token, loaded by a move (or
// an xor when it is the zero row), made writable.
void svpLoadIntoRegister(SvpJitContext* context, SvpOperand* operand);
// Every slot's use count back to 0 (the end of every generator). Slots
// older than the previous clear must have been noted with svpNoteSlotUse
// when a lookup handed them out.
void svpClearUseCounts(SvpJitContext* context);
void svpNoteSlotUse(SvpJitContext* context, const X86Operand& operand);
void svpSetError(SvpJitContext* context);

}  // namespace orv::svp
