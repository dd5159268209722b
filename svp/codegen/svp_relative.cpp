/*
 * Emits x86 code that reads or writes a register whose index comes from another register,
 * separately for each of four vertices. Prepare turns the four lane indices into clamped byte
 * offsets, and the load and store loops pass them one at a time through edx to address the
 * register file. Float constants take their own path, which clamps each lane with a compare and
 * cmov and keeps gathered values in c->relConstants. Failures are reported through svpSetError,
 * and edx is overwritten throughout, as is ecx in the constant path.
 */
#include "svp/codegen/svp_relative.h"

#include "svp/codegen/svp_gen_ops.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

enum RelativeOp : uint32_t {
  kOpPshufd = 147,
};
// Lanes 1, 2, 3 moved down one.
constexpr uint32_t kNextLane = 0xF9;
constexpr uint32_t kSharedShift = 4;     // a constant-buffer register: 16 bytes
constexpr uint32_t kRegisterShift = 6;   // a register of four 16-byte components
constexpr uint32_t kComponentBytes = 16;
// Twelve bits from bit 19 of relativeRegister, so an operand's bound is at most 4095.
constexpr uint32_t kBoundShift = 19, kBoundMask = 0xFFF;
constexpr uint32_t kOffsetShift = 2, kOffsetMask = 0xFFF;

constexpr X86Operand Gpr(int32_t r) { return {r, kX86Register, 0}; }
// Addresses file base + edx + disp, so edx must already hold a byte offset limited to the
// register's range.
constexpr X86Operand At(int32_t disp) {
  return {kX86FileBase, X86ModeWord(kX86BaseIndexDisp32, uint32_t(kX86PtrEdx)), disp};
}

void E(SvpJitContext* c, uint32_t op, const X86Operand& d, const X86Operand& s, uint32_t imm = 0) {
  svpEmitOp(c, op, d, s, imm);
}

// t = v in all four lanes.
void Splat(SvpJitContext* c, const X86Operand& t, uint32_t v) {
  // The constant travels through edx, so no lane offset may be live there across a call.
  E(c, kOpMovImm, Gpr(kX86Edx), {0, kX86NoOperand, 0}, v);
  E(c, kOpMovdXmm, t, Gpr(kX86Edx));
  E(c, kOpPshufd, t, t, 0x00);
}

// Vertex k finds its value at file base + index lane k + displacement + k * laneStep.
struct Access {
  X86Operand index;     // byte offsets, lane k for vertex k
  int32_t displacement;  // of lane 0
  int32_t laneStep;      // displacement change from vertex to vertex
};

// The index register's lanes plus base, zero where outside [0, bound),
// as byte offsets; false (error 1) when the form cannot be generated.
bool Prepare(SvpJitContext* c, uint32_t type, uint32_t base, uint32_t offset, uint32_t bound, uint32_t indexWord,
             uint32_t component, Access* out) {
  if (!(c->emitContext->flags & kX86LevelSse2) || c->emitContext->error != 0) {
    svpSetError(c);
    return false;
  }
  const bool shared = type == kSvpTypeConstBuffer || type == kSvpTypeImmConstBuffer;
  const SvpRegisterLayout& layout = c->pipeline->layout;
  // Both constant-buffer types are addressed from the literal type's base, while the count below
  // is still looked up for the type itself.
  const uint64_t start = layout.typeBase[shared ? uint32_t{kSvpTypeLiteral} : type];
  const uint32_t count = SvpRegisterCount(layout, type);
  if (start == 0 || count == 0) {
    svpSetError(c);
    return false;
  }
  // Constant buffers: the operand's bound, within the file.
  if (shared) {
    const uint64_t end = c->pipeline->workerFileBytes;
    // One 16-byte row must fit, because rejected indices are sent to register 0.
    if (end < start + kComponentBytes) {
      svpSetError(c);
      return false;
    }
    // With 160 bytes between start and end, an operand bound of 32 drops to 10.
    bound = uint32_t(std::min<uint64_t>(bound, (end - start) / kComponentBytes));
  } else {
    bound = count;
  }
  // Constant buffers pack components 4 bytes apart; the other types give each component a 16-byte
  // row of four lanes. Component 2 therefore lies at +8 or at +32.
  const uint64_t displacement = start + (shared ? 4 * component : kComponentBytes * component);
  // Leaves room for the lane steps, 12 bytes at most, that the loops add to this signed 32-bit
  // displacement.
  if (displacement > uint64_t(INT32_MAX) - 64) {
    svpSetError(c);
    return false;
  }
  // The index register's component, its four lanes.
  int32_t home = 0;
  if (!svpFileAddress(c, SvpMakeWord(kSvpTypeTemp, indexWord & 0xFFFF, (indexWord >> 16) & 3), &home)) {
    svpSetError(c);
    return false;
  }
  X86Operand held;
  svpLookupKey(c->allocator, &held, uint32_t(home), false);
  svpNoteSlotUse(c, held);
  X86Operand& i = out->index;
  // Works on a copy, since the steps below and the callers' lane rotation destroy i, while held
  // belongs to the index component itself.
  svpAllocTempRegister(c->allocator, &i, kSvpNoKey);
  E(c, c->emitContext->genericOps[kGenMove], i, held);
  svpReleaseRegister(c->allocator, held);
  X86Operand t, keep;
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &keep, kSvpNoKey);
  // The base goes in before the range test, so the final register number is what gets tested: base
  // 2 with index -3 gives -1 and becomes register 0, not register 2.
  Splat(c, t, base + offset);
  E(c, kOpPaddd, i, t);
  // keep = (bound > i) and (i > -1)
  Splat(c, keep, bound);
  // The comparison is signed and overwrites its first operand, hence the bound in keep here and
  // the copy of i in t below.
  E(c, kOpPcmpgtd, keep, i);
  X86Operand minusOne;
  svpRowOperand(c, kRowAllOnes, &minusOne);
  E(c, c->emitContext->genericOps[kGenMove], t, i);
  E(c, kOpPcmpgtd, t, minusOne);
  E(c, kOpPand, keep, t);
  E(c, kOpPand, i, keep);
  // Shifting after the mask means only numbers below the bound are scaled. Register 5 becomes
  // offset 320 for a temporary, 80 for a constant buffer.
  E(c, kOpPslld, i, i, shared ? kSharedShift : kRegisterShift);
  svpReleaseRegister(c->allocator, t);
  svpReleaseRegister(c->allocator, keep);
  out->displacement = int32_t(displacement);
  // One constant serves all four vertices, whereas other types hold a separate 4-byte lane for
  // each.
  out->laneStep = shared ? 0 : 4;
  return true;
}

enum ConstantOp : uint32_t { kOpCmovcc = 20 };
constexpr uint32_t kCondAboveEqual = 3;
constexpr uint32_t kRelConstantHome = 3056, kRelConstantStride = 16;
constexpr uint32_t kLoopBit = 1u << 10;

}  // namespace

// Bits 0 to 6 of relativeRegister select the address register and bits 7 and 8 its component. A
// cache entry matching both constant and address supplies the value without a new gather.
void svpLoadRelativeConstant(SvpJitContext* c, const SvpSourceRecord& s, SvpOperand* value, uint32_t e) {
  const uint32_t rr = s.relativeRegister;
  if ((rr & kLoopBit) || c->emitContext->error != 0) return svpSetError(c);
  const SvpRegRef constant{kSvpTypeFloatConst, SvpWordIndex(s.reg), e};
  const SvpRegRef address{kSvpTypeAddress, rr & 0x7F, (rr >> 7) & 3};
  int32_t arHome = 0;
  if (!svpFileAddress(c, SvpMakeWord(address.type, address.index, address.component), &arHome))
    return svpSetError(c);
  auto same = [](const SvpRegRef& a, const SvpRegRef& b) {
    return a.type == b.type && a.index == b.index && a.component == b.component;
  };
  for (SvpRelConstantEntry& entry : c->relConstants) {
    if (!entry.inUse || !same(entry.constant, constant) || !same(entry.address, address)) continue;
    svpLookupKey(c->allocator, &value->x86, entry.home, false);
    svpNoteSlotUse(c, value->x86);
    entry.stored = 1;
    return;
  }
  const SvpRegisterLayout& layout = c->pipeline->layout;
  const uint32_t count = SvpRegisterCount(layout, kSvpTypeFloatConst);
  const uint64_t base = layout.typeBase[kSvpTypeFloatConst];
  // Banks follow one another in whole sets of count constants: bank 1 of 256 constants starts 4096
  // bytes past base.
  const uint64_t bank = uint64_t{layout.constantBank} * count;
  const uint64_t d = base + kComponentBytes * bank + 4 * e;
  if (count == 0 || base == 0 || d + uint64_t{kComponentBytes} * count > uint64_t(INT32_MAX)) return svpSetError(c);
  // The address register as the file holds it: a newer value in a register goes home first.
  X86Operand held;
  if (svpLookupKey(c->allocator, &held, uint32_t(arHome), true)) {
    svpWriteBackSlot(c->allocator, X86VirtualSlot(held.reg));
    svpReleaseRegister(c->allocator, held);
  }
  X86Operand& v = value->x86;
  X86Operand t;
  svpAllocTempRegister(c->allocator, &v, kSvpNoKey);
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  const X86Operand none{0, kX86NoOperand, 0};
  // Lanes 0, 2, 1, 3 as the gather assembles them; each index clamped to
  // the zeroed last constant (unsigned: negative offsets too).
  constexpr uint32_t kLanes[4] = {0, 2, 1, 3};
  for (uint32_t lane : kLanes) {
    E(c, kOpMovGpr, Gpr(kX86Edx), {kX86FileBase, X86ModeWord(kX86BaseDisp32), arHome + int32_t(4 * lane)});
    // Both terms are bytes: constant 5 with an address value of 32 gives 80 + 32 = 112, which is
    // constant 7.
    E(c, kOpAddImm, Gpr(kX86Edx), none, kComponentBytes * SvpWordIndex(s.reg));
    E(c, kOpMovImm, Gpr(kX86Ecx), none, kComponentBytes * (count - 1));
    E(c, kOpCmpImm, Gpr(kX86Edx), none, kComponentBytes * count);
    // Replaces edx when it is at least 16 * count, unsigned. With 256 constants, -16 compares as
    // 0xFFFFFFF0 and becomes 4080.
    E(c, kOpCmovcc, Gpr(kX86Edx), Gpr(kX86Ecx), kCondAboveEqual);
    const X86Operand at = At(int32_t(d));
    if (lane == 0) {
      // A movss from memory clears lanes 1 to 3, which the merges below rely on.
      E(c, kOpMovss, v, at);
      continue;
    }
    E(c, kOpMovss, t, at);
    if (lane == 2) {
      // Overwrites the whole high half of v, so lane 3 can only be merged afterwards.
      E(c, kOpMovlhps, v, t);
      continue;
    }
    // Lane 1 or 3 alone, the other lanes zero, or-ed in: exact for every value.
    E(c, kOpShuffle, t, t, lane == 1 ? 0xF3 : 0x3F);
    E(c, kOpOrps, v, t);
  }
  svpReleaseRegister(c->allocator, t);
  // If no entry is free, the value is still returned but not cached.
  for (uint32_t k = 0; k < kSvpRelativeCacheEntries; ++k) {
    SvpRelConstantEntry& entry = c->relConstants[k];
    if (entry.inUse) continue;
    entry = {1, 0, constant, address, kRelConstantHome + kRelConstantStride * k, c->emitContext->recordCount};
    svpBindRegister(c->allocator, v, entry.home, true);
    break;
  }
}

void svpLoadPerVertexRelative(SvpJitContext* c, const SvpSourceRecord& s, SvpOperand* value, uint32_t component) {
  const uint32_t type = SvpWordType(s.reg);
  if (type != kSvpTypeTemp && type != kSvpTypeInput && type != kSvpTypeConstBuffer &&
      type != kSvpTypeImmConstBuffer)
    return svpSetError(c);
  const bool shared = type != kSvpTypeTemp && type != kSvpTypeInput;
  const uint32_t offset = shared ? (s.relative >> kOffsetShift) & kOffsetMask : 0;
  const uint32_t bound = (s.relativeRegister >> kBoundShift) & kBoundMask;
  Access a;
  // On false the error is already set and value has not been touched.
  if (!Prepare(c, type, SvpWordIndex(s.reg), offset, bound, s.relativeRegister, component, &a)) return;
  X86Operand& v = value->x86;
  svpAllocTempRegister(c->allocator, &v, kSvpNoKey);
  E(c, kOpPxor, v, v);
  X86Operand t;
  svpAllocTempRegister(c->allocator, &t, kSvpNoKey);
  for (int32_t k = 0; k < 4; ++k) {
    E(c, kOpMovdXmm, Gpr(kX86Edx), a.index);
    // Brings the next vertex's offset into lane 0, the only lane movd reads.
    if (k < 3) E(c, kOpPshufd, a.index, a.index, kNextLane);
    E(c, kOpMovdXmm, t, At(a.displacement + k * a.laneStep));
    // movd cleared the upper lanes, so the byte shift leaves the value alone in lane k and por can
    // merge it.
    if (k) E(c, kOpPslldq, t, t, uint32_t(4 * k));
    E(c, kOpPor, v, t);
  }
  svpReleaseRegister(c->allocator, t);
  svpReleaseRegister(c->allocator, a.index);
}

void svpStorePerVertexRelative(SvpJitContext* c, const SvpDecodedInst& inst, const X86Operand& value,
                               uint32_t component) {
  const uint32_t type = SvpWordType(inst.destination);
  if (type != kSvpTypeTemp && type != kSvpTypeOutput) return svpSetError(c);
  Access a;
  // The zero bound is not used: for temporaries and outputs Prepare takes the register count
  // instead.
  if (!Prepare(c, type, SvpWordIndex(inst.destination), 0, 0, inst.destRelativeRegister, component, &a)) return;
  // The lanes rotate through the value; a copy keeps the caller's register.
  X86Operand v;
  svpAllocTempRegister(c->allocator, &v, kSvpNoKey);
  E(c, c->emitContext->genericOps[kGenMove], v, value);
  for (int32_t k = 0; k < 4; ++k) {
    E(c, kOpMovdXmm, Gpr(kX86Edx), a.index);
    E(c, kOpMovdXmm, At(a.displacement + k * a.laneStep), v);
    if (k < 3) {
      E(c, kOpPshufd, a.index, a.index, kNextLane);
      E(c, kOpPshufd, v, v, kNextLane);
    }
  }
  svpReleaseRegister(c->allocator, v);
  svpReleaseRegister(c->allocator, a.index);
}

}  // namespace orv::svp
