#include "svp/codegen/svp_result_store.h"

#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_relative.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

constexpr uint32_t kDestinationRegisterBits = 0x7FFFFF & ~(3u << 23);
enum DestinationMode : uint32_t { kDestDirect = 0, kDestByLoop = 1, kDestPerVertex = 2, kDestPlain = 3 };

// Opcodes whose result is a move, or a double's words: never flushed.
constexpr uint32_t kMoveOpcodes[] = {12, 71, 72, 173, 189, 191, 192, 193, 195, 196, 197, 198, 203, 204, 205, 206, 208};
// The one opcode that writes an address register: mova.
constexpr uint32_t kAddressLoad = 72;

// Where a result lands like a temporary's: temporaries, and the address
// registers of mova.
constexpr bool StoresLikeTemporary(uint32_t type, uint32_t opcode) {
  return type == kSvpTypeTemp || (type == kSvpTypeAddress && opcode == kAddressLoad);
}

constexpr bool IsMoveOpcode(uint32_t op) {
  for (uint32_t m : kMoveOpcodes)
    if (m == op) return true;
  return false;
}

// Result shift codes 1-6: additions of the value to itself, or a multiply.
struct ShiftStep {
  uint32_t doublings;
  uint32_t row;  // 0: none
};
constexpr ShiftStep kShiftSteps[16] = {
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, kRowHalf}, {0, kRowQuarter}, {0, kRowEighth},
};

// The key of destination component i, or false.
bool DestinationKey(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t i, uint32_t* key) {
  const uint32_t token = (inst.destination & kDestinationRegisterBits) | ((i & 3) << 23);
  const uint64_t d = svpRegisterAddress(c->pipeline->layout, token);
  if (d == kSvpNoRegister || d >= kSvpNoKey) return false;
  *key = uint32_t(d);
  return true;
}

uint32_t OneRow(const SvpDecodedInst& inst) {
  return SvpIsIntegerResultOpcode(SvpOpcode(inst)) ? uint32_t{kRowIntOne} : uint32_t{kRowOne};
}

// Write mode, shift and clamp on a register that holds the value.
void Shape(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t mode, const X86Operand& r) {
  const uint32_t* g = c->emitContext->genericOps;
  if (mode == kSvpModeZero) {
    svpEmitRowOp(c, g[kGenMove], r, kRowZero);
    return;
  }
  if (mode == kSvpModeOne) svpEmitRowOp(c, g[kGenMove], r, OneRow(inst));
  const ShiftStep& step = kShiftSteps[SvpShiftCode(inst)];
  for (uint32_t k = 0; k < step.doublings; ++k) svpEmitOp(c, g[kGenAdd], r, r);
  if (step.row) svpEmitRowOp(c, g[kGenMul], r, step.row);
  if (inst.modes & kSvpSaturateBit) {
    svpEmitRowOp(c, g[kGenMin], r, kRowOne);
    svpEmitRowOp(c, g[kGenMax], r, kRowZero);
  }
}

bool Modifies(const SvpDecodedInst& inst, uint32_t mode) {
  return mode != kSvpModeCompute || SvpShiftCode(inst) != 0 || (inst.modes & kSvpSaturateBit);
}

}  // namespace

void svpFlushDenormalResult(const SvpDecodedInst& inst, SvpJitContext* c, const X86Operand& value) {
  const uint32_t op = SvpOpcode(inst);
  if (!(c->emitContext->flags & kX86LevelDenormalsZero) || SvpIsIntegerResultOpcode(op) || IsMoveOpcode(op)) return;
  svpEmitRowOp(c, c->emitContext->genericOps[kGenAdd], value, kRowZero);
}

void svpStoreConstantComponent(uint32_t i, SvpJitContext* c, const SvpDecodedInst& inst, bool one) {
  if (c->emitContext->error != 0) return;
  const uint32_t type = SvpWordType(inst.destination);
  if (!StoresLikeTemporary(type, SvpOpcode(inst)) && type != kSvpTypeOutput) {
    if (type == kSvpTypeAddress) svpSetError(c);
    return;
  }
  uint32_t key = 0;
  if (!DestinationKey(c, inst, i, &key)) return svpSetError(c);
  X86Operand r;
  svpAllocTempRegister(c->allocator, &r, key);
  svpNoteSlotUse(c, r);
  if (one) svpEmitRowOp(c, c->emitContext->genericOps[kGenMove], r, OneRow(inst));
  else svpEmitOp(c, kOpXorps, r, r);
  svpBindRegister(c->allocator, r, key, true);
  if (type == kSvpTypeOutput) {
    svpWriteBackSlot(c->allocator, X86VirtualSlot(r.reg));
    svpReleaseRegister(c->allocator, r);
  }
}

void svpStoreResult(SvpJitContext* c, const SvpDecodedInst& inst, const X86Operand& value, uint32_t mask) {
  if (c->emitContext->error != 0) return;
  if (X86ModeByte(value.mode) != kX86Register) return svpSetError(c);
  const uint32_t relative = inst.destRelative & 3;
  const uint32_t type = SvpWordType(inst.destination);
  const uint32_t* g = c->emitContext->genericOps;
  SvpRegAllocator* a = c->allocator;
  uint32_t pending = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if ((mask >> i) & 1 && SvpComponentMode(inst, i) != kSvpModeSkip) ++pending;
  // Later components copy the value as it came, so the first one's shift
  // or constant must not reach them.
  X86Operand original = value;
  bool first = true;
  for (uint32_t i = 0; i < 4 && c->emitContext->error == 0; ++i) {
    if (!((mask >> i) & 1)) continue;
    const uint32_t mode = SvpComponentMode(inst, i);
    if (mode == kSvpModeSkip) continue;
    --pending;
    if (mode != kSvpModeCompute && relative == kDestDirect) {
      svpStoreConstantComponent(i, c, inst, mode == kSvpModeOne);
      continue;
    }
    if (type == kSvpTypeAddress && !StoresLikeTemporary(type, SvpOpcode(inst))) return svpSetError(c);
    if (!StoresLikeTemporary(type, SvpOpcode(inst)) && type != kSvpTypeOutput) return;
    // Outputs indexed by the loop register come with the relative stores.
    if (type == kSvpTypeOutput && relative == kDestByLoop) return svpSetError(c);
    uint32_t key = 0;
    if (relative != kDestPerVertex && !DestinationKey(c, inst, i, &key)) return svpSetError(c);
    X86Operand r = value;
    if (first) {
      if (pending && Modifies(inst, mode)) {
        svpAllocTempRegister(a, &original, kSvpNoKey);
        svpEmitOp(c, g[kGenMove], original, value);
      }
    } else {
      svpAllocTempRegister(a, &r, kSvpNoKey);
      svpEmitOp(c, g[kGenMove], r, original);
    }
    first = false;
    Shape(c, inst, mode, r);
    if (relative == kDestPerVertex) {
      // Written by lanes into memory: every register's value goes home
      // first and none stays cached over the write.
      svpFlushDenormalResult(inst, c, r);
      svpFlushSlots(a);
      svpStorePerVertexRelative(c, inst, r, i);
      continue;
    }
    if (relative == kDestDirect) svpFlushDenormalResult(inst, c, r);
    svpBindRegister(a, r, key, true);
    if (type == kSvpTypeOutput) {
      svpWriteBackSlot(a, X86VirtualSlot(r.reg));
      if (X86VirtualSlot(r.reg) < SvpSlotCount(a)) SvpSlots(a)[X86VirtualSlot(r.reg)].useCount = 0;
    }
  }
  if (original.reg != value.reg) svpReleaseRegister(a, original);
}

}  // namespace orv::svp
