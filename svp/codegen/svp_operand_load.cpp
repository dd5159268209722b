/*
 * Turns a source component of a decoded instruction into an operand that emitted code can use.
 * svpLoadSourceComponent decodes the selector, finds the value in a register, in the register file
 * or in a constant row, then passes it to svpApplySourceModifiers, which emits the modifiers in a
 * fixed order. svpPrepareBinaryOperands later picks which of two operands is overwritten. Failures
 * travel through the emit context's error word: once it is set, svpEmitOp appends nothing, so
 * callers may run on to a convenient exit. Slots handed out by lookups are noted so that
 * svpClearUseCounts can reset them cheaply.
 */
#include "svp/codegen/svp_operand_load.h"

#include <vector>

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_relative.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/x86/x86_list.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

// Component k's negate bit is bit 5 + 4k, so component 3 uses bit 17.
constexpr uint32_t kNegateShift = 5;
constexpr uint32_t kRowStride = 16;
// Indexed constant p has its four lanes in internal row p + 7.
constexpr uint32_t kIndexedCopyRow = 7;
// Negation is left out on purpose: a source with nothing but a negation skips the modifier block,
// and while negations are pending it can stay in memory.
constexpr uint32_t kAnyModifier =
    kSvpModInvert | kSvpModBias | kSvpModTimesTwo | kSvpModSign | kSvpModAbs | kSvpModClamp;
constexpr uint32_t kRelativeModeMask = 3;
enum RelativeMode : uint32_t { kDirect = 0, kByAddressRegister = 1, kPerVertex = 2 };
// Token bits kept from the decoded operand: index and type; the component
// goes in bits 23-24, bits 25-31 stay.
constexpr uint32_t kTokenRegisterBits = 0x7FFFFF;
constexpr uint32_t kTokenHighBits = 0xFE000000u;

constexpr X86Operand Home(int32_t d) { return {kX86FileBase, X86ModeWord(kX86BaseDisp32), d}; }

uint32_t MakeToken(uint32_t reg, uint32_t component) {
  return (reg & kTokenRegisterBits & ~(3u << 23)) | ((component & 3) << 23) | (reg & kTokenHighBits);
}

bool TokenAddress(const SvpJitContext* c, uint32_t token, int32_t* out) { return svpFileAddress(c, token, out); }

// Replaces bits 2 and 3 only, so a pending negation in bit 1 survives. Known one, value 2, is
// stored as 0x8.
void SetKnown(SvpOperand* o, uint32_t known) { o->state = (o->state & ~kSvpKnownMask) | (known << kSvpKnownShift); }

// A scalar at [ebx + d] broadcast into a fresh register.
void Broadcast(SvpJitContext* c, SvpOperand* out, int32_t d) {
  svpAllocTempRegister(c->allocator, &out->x86, kSvpNoKey);
  SvpBroadcastArgs args{out->x86, Home(d)};
  c->stageGenerators[kSvpStageBroadcast](c, &args);
}

// The value of a per-vertex indexed source. The file must hold every
// register's latest value first: the access reads memory by lanes.
void PerVertex(SvpJitContext* c, const SvpSourceRecord& s, SvpOperand* out, uint32_t e) {
  svpFlushSlots(c->allocator);
  svpLoadPerVertexRelative(c, s, out, e);
}

}  // namespace

bool svpFileAddress(const SvpJitContext* c, uint32_t token, int32_t* out) {
  // Keeps the index, type and component and drops bits 25 to 31, which play no part in the
  // address.
  token &= 0x1FFFFFF;
  uint64_t d = kSvpNoRegister;
  const int32_t copy = SvpWordType(token) == kSvpTypeFloatConst && SvpWordIndex(token) < SvpRegisterCount(c->pipeline->layout, kSvpTypeFloatConst)
                           ? SvpFindIndexedConstant(c->pipeline->layout, token)
                           : -1;
  const int64_t rows = c->pipeline->typeStart[kSvpTypeInternal];
  if (copy >= 0) {
    // An indexed constant lives in its broadcast row, which only the
    // generators' view of the file has.
    const uint64_t row = uint64_t(copy) + kIndexedCopyRow;
    // With copy 2 the row is 9, which lies 144 bytes past the start of the internal rows.
    if (rows >= 0 && row < kSvpInternalRegisters) d = uint64_t(rows) + kRowStride * row;
  } else {
    d = svpRegisterAddress(c->pipeline->layout, token);
  }
  if (d == kSvpNoRegister || d > uint64_t(INT32_MAX)) return false;
  *out = int32_t(d);
  return true;
}

void svpSetError(SvpJitContext* c) {
  // An error code set earlier is not replaced by 1.
  if (c && c->emitContext && c->emitContext->error == 0) c->emitContext->error = 1;
}

bool svpRowOperand(SvpJitContext* c, uint32_t row, X86Operand* out) {
  // The rows are the generators' own: the interpreter's layout gives them
  // no storage.
  const int64_t start = c->pipeline->typeStart[kSvpTypeInternal];
  const int64_t d = start + int64_t{kRowStride} * row;
  // On failure the caller still gets a well-formed operand, Home(0). It reaches no instruction,
  // because the error set here makes svpEmitOp append nothing.
  if (start < 0 || row >= kSvpInternalRegisters || d > INT32_MAX) {
    svpSetError(c);
    *out = Home(0);
    return false;
  }
  *out = Home(int32_t(d));
  return true;
}

void svpEmitOp(SvpJitContext* c, uint32_t op, const X86Operand& d, const X86Operand& s, uint32_t imm) {
  // After a failure nothing more is appended: the first error stands.
  if (c->emitContext->error != 0) return;
  X86EmitWithImm(c->emitContext, op, d.reg, d.mode, d.disp, s.reg, s.mode, s.disp, imm, 0);
}

void svpEmitRowOp(SvpJitContext* c, uint32_t op, const X86Operand& d, uint32_t row, uint32_t imm) {
  X86Operand r;
  if (svpRowOperand(c, row, &r)) svpEmitOp(c, op, d, r, imm);
}

namespace {

// Slots whose use count a generator may have raised: those made since the
// last clear, and older ones it looked up (noted as they are handed out),
// so clearing after every instruction does not walk the whole block.
struct UseCountTracker {
  const SvpRegAllocator* allocator = nullptr;
  // The slot count at the last clear; slots from this index on are newer and are reset without
  // having been noted.
  size_t mark = 0;
  std::vector<uint32_t> touched;
};
// One tracker per thread, so threads generating code at the same time do not mix their slot lists.
thread_local UseCountTracker gUseCounts;

}  // namespace

void svpNoteSlotUse(SvpJitContext* c, const X86Operand& o) {
  if (X86ModeByte(o.mode) != kX86Register || !X86IsVirtual(o.reg)) return;
  // A use under another allocator need not be recorded: the next clear sees the mismatch and walks
  // all slots.
  if (gUseCounts.allocator == c->allocator) gUseCounts.touched.push_back(X86VirtualSlot(o.reg));
}

void svpClearUseCounts(SvpJitContext* c) {
  SvpRegAllocator* a = c->allocator;
  const size_t n = SvpSlotCount(a);
  SvpValueSlot* slots = SvpSlots(a);
  // The notes describe one allocator and a slot list that has not shrunk below the mark. Otherwise
  // they prove nothing about older slots, so every slot is reset.
  if (gUseCounts.allocator != a || gUseCounts.mark > n) {
    for (size_t i = 0; i < n; ++i) slots[i].useCount = 0;
  } else {
    for (uint32_t i : gUseCounts.touched)
      if (i < n) slots[i].useCount = 0;
    for (size_t i = gUseCounts.mark; i < n; ++i) slots[i].useCount = 0;
  }
  gUseCounts.allocator = a;
  gUseCounts.mark = n;
  gUseCounts.touched.clear();
}

void svpLoadIntoRegister(SvpJitContext* c, SvpOperand* o) {
  if (c->emitContext->error != 0) return;
  if (!SvpIsPlaced(*o)) return svpSetError(c);
  if (!SvpIsRegisterOperand(*o)) {
    const X86Operand old = o->x86;
    X86Operand zero;
    // Recognises the zero row by its address, so that a register can be zeroed with an xor instead
    // of a memory read.
    const bool isZero = svpRowOperand(c, kRowZero, &zero) && X86SameOperandExactly(old, zero);
    svpAllocTempRegister(c->allocator, &o->x86, kSvpNoKey);
    if (isZero) svpEmitOp(c, kOpXorps, o->x86, o->x86);
    else svpEmitOp(c, c->emitContext->genericOps[kGenMove], o->x86, old);
  }
  // Also runs for an operand that was already in a register, since callers modify the result in
  // place.
  svpMakeRegisterWritable(c->allocator, &o->x86);
}

void svpApplyNegate(SvpJitContext* c, SvpOperand* o, uint32_t kind) {
  if (!SvpNegated(*o)) return;
  svpLoadIntoRegister(c, o);
  if (kind == kSvpLoadFloat) {
    svpEmitRowOp(c, c->emitContext->genericOps[kGenXor], o->x86, kRowSignMask);
  } else if (kind == kSvpLoadInteger) {
    // Two's complement negation: 5 inverts to -6, and adding 1 gives -5.
    svpEmitRowOp(c, c->emitContext->genericOps[kGenXor], o->x86, kRowAllOnes);
    svpEmitRowOp(c, kOpPaddd, o->x86, kRowIntOne);
  }
  o->state &= ~kSvpOperandNegate;
  // The negation of a known value is known too.
  if (SvpKnown(*o) == kSvpKnownOne) SetKnown(o, kSvpKnownMinusOne);
  else if (SvpKnown(*o) == kSvpKnownMinusOne) SetKnown(o, kSvpKnownOne);
}

void svpApplyAbs(SvpJitContext* c, SvpOperand* o, uint32_t kind) {
  const uint32_t known = SvpKnown(*o);
  // A known zero or one is its own absolute value and can stay in its row with no code emitted.
  if (known != kSvpKnownNone) {
    // |-1| is 1; the row stays -1, so the one row takes its place.
    if (known == kSvpKnownMinusOne && kind == kSvpLoadFloat) {
      svpLoadIntoRegister(c, o);
      svpEmitRowOp(c, c->emitContext->genericOps[kGenMove], o->x86, kRowOne);
      SetKnown(o, kSvpKnownOne);
    }
    return;
  }
  svpLoadIntoRegister(c, o);
  const uint32_t* g = c->emitContext->genericOps;
  if (kind == kSvpLoadFloat) {
    svpEmitRowOp(c, g[kGenAnd], o->x86, kRowAbsMask);
  } else if (kind == kSvpLoadInteger) {
    X86Operand t;
    svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
    // t becomes all ones where the value is negative and 0 elsewhere; the xor and the added 1 then
    // negate just those lanes. For -5 the xor gives 4 and the add 5. 0x80000000 has no positive
    // counterpart and comes out unchanged.
    svpEmitOp(c, g[kGenMove], t, o->x86);
    svpEmitRowOp(c, kOpPand, t, kRowSignMask);
    svpEmitRowOp(c, kOpPcmpeqd, t, kRowSignMask);
    svpEmitOp(c, kOpPxor, o->x86, t);
    svpEmitRowOp(c, kOpPand, t, kRowIntOne);
    svpEmitOp(c, kOpPaddd, o->x86, t);
    svpReleaseRegister(c->allocator, t);
  }
}

void svpApplySourceModifiers(SvpOperand* o, SvpJitContext* c, const SvpSourceRecord& s, uint32_t kind) {
  const uint32_t m = s.modifiers;
  const uint32_t* g = c->emitContext->genericOps;
  if (m & kAnyModifier) {
    svpLoadIntoRegister(c, o);
    if (m & kSvpModInvert) {
      // Flipping the sign and adding 1.0 gives 1 - x, so 0.25 becomes 0.75. A pending negation is
      // not part of x here and applies to the result.
      svpEmitRowOp(c, g[kGenXor], o->x86, kRowSignMask);
      svpEmitRowOp(c, g[kGenAdd], o->x86, kRowOne);
      SetKnown(o, SvpKnown(*o) == kSvpKnownZero ? kSvpKnownOne : kSvpKnownNone);
    }
    if (m & kSvpModBias) {
      // x - 0.5, as the interpreter reads it.
      svpEmitRowOp(c, g[kGenAdd], o->x86, kRowMinusHalf);
      SetKnown(o, kSvpKnownNone);
    }
    // Taken after invert and bias, which can change or drop the known state, so x2 and sign judge
    // the value as it now stands.
    const bool constant = SvpKnown(*o) != kSvpKnownNone;
    if ((m & kSvpModTimesTwo) && !constant) svpEmitOp(c, g[kGenAdd], o->x86, o->x86);
    if ((m & kSvpModSign) && !constant) {
      X86Operand zero;
      svpRowOperand(c, kRowZero, &zero);
      // The compare leaves all ones where x is below 0, which the and turns into -1.0. Or-ing 1.0
      // into -1.0 changes no bit, while a lane of 0 becomes 1.0; a computed 0.0 therefore gives
      // 1.0.
      SvpCompareArgs args{o->x86, zero, kRelLt};
      c->stageGenerators[kSvpStageCompare](c, &args);
      svpEmitRowOp(c, g[kGenAnd], o->x86, kRowMinusOne);
      svpEmitRowOp(c, g[kGenOr], o->x86, kRowOne);
    }
    if (m & kSvpModAbs) svpApplyAbs(c, o, kind);
    if (m & kSvpModClamp) {
      // The clamp must see the signed value: a negated 0.5 has to end as 0.0, whereas negating
      // after the clamp would give -0.5, outside the range. The negate bit is cleared here, so the
      // last line does not apply it twice.
      svpApplyNegate(c, o, kind);
      svpEmitRowOp(c, g[kGenMin], o->x86, kRowOne);
      svpEmitRowOp(c, g[kGenMax], o->x86, kRowZero);
    }
  }
  // With the flag set the caller receives the negate bit and must fold it into its own arithmetic
  // or call svpApplyNegate.
  if (!(c->jitFlags & kSvpJitNegatePending)) svpApplyNegate(c, o, kind);
}

void svpLoadSourceComponent(SvpJitContext* c, const SvpSourceRecord& s, uint32_t comp, SvpOperand* out,
                            uint32_t kind) {
  comp &= 3;
  *out = SvpOperand{};
  if (c->emitContext->error != 0) return;
  const uint32_t selector = SvpSelectOf(s, comp);
  // The negate bit belongs to the component asked for, not to the one its selector picks: reading
  // y through selector x tests bit 9.
  const bool negate = (s.modifiers >> (kNegateShift + 4 * comp)) & 1;
  if (selector > kSvpSelectOne) return svpSetError(c);
  uint32_t known = selector == kSvpSelectZero ? kSvpKnownZero : selector == kSvpSelectOne ? kSvpKnownOne : kSvpKnownNone;
  const uint32_t e = selector < 4 ? selector : comp;
  out->token = MakeToken(s.reg, e);
  const uint32_t type = SvpWordType(s.reg);
  const uint32_t relative = s.relative & kRelativeModeMask;
  const bool literal = type == kSvpTypeLiteral;
  if (known == kSvpKnownNone) {
    int32_t d = 0;
    switch (type) {
      case kSvpTypeFloatConst:
      case kSvpTypeConstBuffer:
      case kSvpTypeLiteral:
      case kSvpTypeImmConstBuffer:
        if (relative == kPerVertex && (type == kSvpTypeConstBuffer || type == kSvpTypeImmConstBuffer)) {
          PerVertex(c, s, out, e);
          break;
        }
        if (relative == kByAddressRegister && type == kSvpTypeFloatConst) {
          svpLoadRelativeConstant(c, s, out, e);
          break;
        }
        if (relative != kDirect || !TokenAddress(c, out->token, &d)) return svpSetError(c);
        // An indexed constant's address is a row with the value in all four lanes, so it can be
        // looked up like any vector. Other constants are only searched for among the values
        // already held, and broadcast when absent.
        if (type == kSvpTypeFloatConst && SvpFindIndexedConstant(c->pipeline->layout, out->token & 0x1FFFFFF) >= 0) {
          svpLookupKey(c->allocator, &out->x86, uint32_t(d), false);
          svpNoteSlotUse(c, out->x86);
        } else if (svpLookupKey(c->allocator, &out->x86, uint32_t(d), true)) {
          svpNoteSlotUse(c, out->x86);
        } else {
          // One value for all four vertices. Left unbound: the home holds a
          // scalar, never a vector the allocator could reload.
          Broadcast(c, out, d);
        }
        break;
      case kSvpTypeTemp:
      case kSvpTypeInput:
      case kSvpTypeAddress:
      case kSvpTypeOutput:
      case kSvpTypeOutputO:
        if ((type == kSvpTypeTemp || type == kSvpTypeInput) && relative == kPerVertex) {
          PerVertex(c, s, out, e);
          break;
        }
        // Inputs indexed by the loop register come with the relative loads.
        if (type == kSvpTypeInput && relative == kByAddressRegister) return svpSetError(c);
        if (!TokenAddress(c, out->token, &d)) return svpSetError(c);
        svpLookupKey(c->allocator, &out->x86, uint32_t(d), false);
        svpNoteSlotUse(c, out->x86);
        break;
      default:
        return svpSetError(c);
    }
  }
  if (negate) out->state |= kSvpOperandNegate;
  if (known != kSvpKnownNone) {
    // Zero has the same bits as float and as integer, so one row serves both; one does not, and an
    // integer literal needs the integer row.
    const uint32_t row = known == kSvpKnownZero ? kRowZero : (literal && kind == kSvpLoadInteger) ? kRowIntOne : kRowOne;
    out->token = SvpMakeWord(kSvpTypeInternal, row);
    if (!svpRowOperand(c, row, &out->x86)) return;
  }
  SetKnown(out, known);
  svpApplySourceModifiers(out, c, s, kind);
}

// Chooses the operand to overwrite so that as few loads as possible are emitted: first one already
// in a register, then one whose home value some register holds, and last a fresh load of a.
// Operands are exchanged only under kSvpPrepareCommutative. On an error the outputs are left
// untouched.
void svpPrepareBinaryOperands(SvpJitContext* c, SvpOperand* a, SvpOperand* b, SvpOperand* destination,
                              SvpOperand* source, uint32_t flags) {
  SvpRegAllocator* alloc = c->allocator;
  const bool commutative = (flags & kSvpPrepareCommutative) != 0;
  if (c->emitContext->error != 0) return;
  if (!SvpIsPlaced(*a) || (b && !SvpIsPlaced(*b))) return svpSetError(c);
  SvpOperand d = *a;
  SvpOperand s = b ? *b : SvpOperand{};
  // Swaps a memory home for the register that already holds its value, if there is one. Only the
  // x86 part changes; token and state, with any pending negation, stay.
  auto probe = [&](SvpOperand* o) {
    if (!X86IsHome(o->x86)) return false;
    X86Operand held;
    if (!svpLookupKey(alloc, &held, uint32_t(o->x86.disp), true)) return false;
    svpNoteSlotUse(c, held);
    o->x86 = held;
    return true;
  };
  if (SvpIsRegisterOperand(*a)) {
  } else if (commutative && b && SvpIsRegisterOperand(*b)) {
    d = *b;
    s = *a;
  } else if (probe(&d)) {
  } else if (commutative && b && source && probe(&s)) {
    // Whole operands are exchanged, so each pending negation and known value stays with its own
    // operand.
    std::swap(d, s);
  } else {
    svpLoadIntoRegister(c, &d);
  }
  if ((flags & kSvpPrepareBothRegisters) && b && !SvpIsRegisterOperand(s)) {
    if (!probe(&s)) svpLoadIntoRegister(c, &s);
  }
  // Last, once the choice is settled: d may be a register that also stands for another key's
  // value, and the caller is about to overwrite it.
  svpMakeRegisterWritable(alloc, &d.x86);
  *destination = d;
  if (source) *source = s;
}

}  // namespace orv::svp
