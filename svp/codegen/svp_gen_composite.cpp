/*
 * Builds each function by running simpler generators on edited copies of the decoded instruction,
 * passing values from step to step in scratch temporaries. Intermediate copies write one scratch
 * component without clamp, and the real destination is written only by the last step, so it may
 * also be a source. exp, log and pow work in scratch 0, exn adds scratch 1 and lit uses 4 to 7, so
 * lit's values survive the pow it calls. After a failed step the use counts are cleared and the
 * rest is skipped.
 */
#include "svp/codegen/svp_gen_composite.h"

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_float.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_support.h"
#include "svp/codegen/svp_gen_transcendental.h"
#include "svp/codegen/svp_gen_vectors.h"
#include "svp/codegen/svp_result_store.h"
#include "svp/codegen/svp_stage_slots.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Usable;
using gen::Temp;

constexpr uint32_t kShiftBits = 0x3C000;
// The modes word holds two bits per component from bit 0, with the clamp at bit 8. Clearing 0x1EF
// and setting 0x10 leaves z as the one computed component; 0x1BF and 0x40 do the same for w.
constexpr uint32_t kOnlyZClampOff = 0x1EF, kModeZ = 0x10;
constexpr uint32_t kOnlyWClampOff = 0x1BF, kModeW = 0x40;
// One hex digit per lane selects the component read: 0 is x, 4 is y, 8 is z and C is w.
constexpr uint32_t kAllZ = 0x8888, kAllW = 0xCCCC;
constexpr uint32_t kOpcodeShift = 10, kOpcodeBits = 0x3FFFu << 10;
constexpr uint32_t kMul = il::IlOpcodeByName("mul"), kMov = il::IlOpcodeByName("mov");
constexpr uint32_t kExponentMax = 82, kExponentMin = 83;  // rows: 127.0, -127.0

uint32_t Scratch(const SvpJitContext* c, uint32_t n) { return SvpMakeWord(kSvpTypeTemp, svpScratchTemporary(c, n)); }

SvpDecodedInst WithOpcode(SvpDecodedInst inst, uint32_t opcode) {
  inst.modes = (inst.modes & ~kOpcodeBits) | (opcode << kOpcodeShift);
  return inst;
}

// exp and log: the function into scratch 0's z (the shift applied, no
// clamp), then moved to the destination with its modes and clamp.
void ThroughScratchZ(SvpJitContext* c, const SvpDecodedInst& inst, SvpOpcodeGenerator function) {
  SvpDecodedInst into = inst;
  into.destination = Scratch(c, 0);
  // The scratch register is addressed directly, so relative addressing of the real destination
  // must not carry over.
  into.destRelative = into.destRelativeRegister = 0;
  into.modes = (inst.modes & ~kOnlyZClampOff) | kModeZ;
  function(c, &into);
  if (Failed(c)) return svpClearUseCounts(c);
  SvpDecodedInst out = WithOpcode(inst, kMov);
  // The function has already applied the shift, so the move must not repeat it: 2^3 with a scale
  // of 2 is 16, and a second pass would give 32. The clamp is still in modes and acts here, after
  // the scale.
  out.control &= ~kShiftBits;
  out.src[0] = SvpSourceRecord{Scratch(c, 0), kAllZ, 0, 0};
  out.src[1] = out.src[2] = SvpSourceRecord{};
  c->opcodeGenerators[kMov](c, &out);
}

SvpOperand Alone(SvpJitContext* c, const SvpSourceRecord& s, uint32_t k) {
  SvpOperand a, r;
  svpLoadSourceComponent(c, s, k, &a, kSvpLoadFloat);
  svpPrepareBinaryOperands(c, &a, nullptr, &r, nullptr, 0);
  return r;
}

// Stores v into component k of scratch temporary n, as a move.
void Keep(SvpJitContext* c, const X86Operand& v, uint32_t n, uint32_t k) {
  // Zero-initialised, so the stored value gets no shift, clamp or relative addressing.
  SvpDecodedInst hold{};
  hold.destination = Scratch(c, n);
  hold.modes = (kMov << kOpcodeShift) | (kSvpModeCompute << (2 * k));
  svpStoreResult(c, hold, v, 1u << k);
}

}  // namespace

void svpGenExp(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (Usable(c, inst)) ThroughScratchZ(c, *inst, svpGenExpp);
}

void svpGenLog(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (Usable(c, inst)) ThroughScratchZ(c, *inst, svpGenLogp);
}

void svpGenPow(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // log2 |w0| into scratch 0's w, times w1 there, then 2 to that power.
  SvpDecodedInst l = *inst;
  // A scale on the logarithm would act on the exponent: for 3^2, doubling log2 3 would end in 81
  // rather than 9. The shift is left to the final exp, which starts again from the caller's
  // instruction.
  l.control &= ~kShiftBits;
  l.destination = Scratch(c, 0);
  l.destRelative = l.destRelativeRegister = 0;
  l.modes = (inst->modes & ~kOnlyWClampOff) | kModeW;
  svpGenLog(c, &l);
  if (Failed(c)) return svpClearUseCounts(c);
  // Copied from l, so the product also lands unscaled and unclamped in scratch 0's w.
  SvpDecodedInst m = WithOpcode(l, kMul);
  m.src[0] = SvpSourceRecord{Scratch(c, 0), kAllW, 0, 0};
  m.src[1] = inst->src[1];
  svpGenMul(c, &m);
  if (Failed(c)) return svpClearUseCounts(c);
  SvpDecodedInst e = *inst;
  e.src[0] = SvpSourceRecord{Scratch(c, 0), kAllW, 0, 0};
  e.src[1] = e.src[2] = SvpSourceRecord{};
  svpGenExp(c, &e);
}

void svpGenExn(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // w log2 e into scratch 1's w, then 2 to that power.
  SvpOperand x = Alone(c, inst->src[0], 3);
  if (Failed(c)) return svpClearUseCounts(c);
  // For w = 1 the product is about 1.4427, and 2 to that power is about 2.718.
  svpEmitRowOp(c, kOpMulps, x.x86, kRowLog2E);
  Keep(c, x.x86, 1, 3);
  svpReleaseRegister(c->allocator, x.x86);
  svpClearUseCounts(c);
  SvpDecodedInst e = *inst;
  e.src[0] = SvpSourceRecord{Scratch(c, 1), kAllW, 0, 0};
  e.src[1] = e.src[2] = SvpSourceRecord{};
  svpGenExp(c, &e);
}

void svpGenLit(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const bool y = SvpComponentMode(*inst, 1) == kSvpModeCompute;
  const bool z = SvpComponentMode(*inst, 2) == kSvpModeCompute;
  // Scratch 4: y's value (y), the lanes of the power (x); scratch 5 the
  // power's base (w), scratch 6 its exponent (w), scratch 7 the power (z).
  if (y || z) {
    SvpOperand d = Alone(c, inst->src[0], 0);
    const X86Operand m = Temp(c);
    if (Failed(c)) return svpClearUseCounts(c);
    // m starts as zero and becomes the lane mask of 0 < x; ANDing x with it leaves x or 0.0.
    svpEmitOp(c, kOpXorps, m, m);
    SvpCompareArgs positive{m, d.x86, kRelLt};
    c->stageGenerators[kSvpStageCompare](c, &positive);
    svpEmitOp(c, kOpAndps, d.x86, m);
    if (y) Keep(c, d.x86, 4, 1);
    svpReleaseRegister(c->allocator, d.x86);
    if (z) {
      SvpOperand base = Alone(c, inst->src[0], 1), power = Alone(c, inst->src[0], 3);
      const X86Operand t = Temp(c);
      svpEmitOp(c, kOpXorps, t, t);
      SvpCompareArgs basePositive{t, base.x86, kRelLt};
      c->stageGenerators[kSvpStageCompare](c, &basePositive);
      svpEmitOp(c, kOpAndps, m, t);
      svpReleaseRegister(c->allocator, t);
      // An exponent of 200 becomes 127. minps returns its second operand when either is NaN, so a
      // NaN exponent becomes 127 too.
      svpEmitRowOp(c, kOpMinps, power.x86, kExponentMax);
      svpEmitRowOp(c, kOpMaxps, power.x86, kExponentMin);
      // m now means x > 0 and y > 0. Everything the power needs goes to scratch, so the registers
      // can be released before pow allocates its own.
      Keep(c, m, 4, 0);
      Keep(c, base.x86, 5, 3);
      Keep(c, power.x86, 6, 3);
      svpReleaseRegister(c->allocator, base.x86);
      svpReleaseRegister(c->allocator, power.x86);
    }
    svpReleaseRegister(c->allocator, m);
    svpClearUseCounts(c);
  }
  if (z && !Failed(c)) {
    SvpDecodedInst p{};
    p.destination = Scratch(c, 7);
    p.modes = (il::IlOpcodeByName("pow") << kOpcodeShift) | kModeZ;
    p.src[0] = SvpSourceRecord{Scratch(c, 5), kAllW, 0, 0};
    p.src[1] = SvpSourceRecord{Scratch(c, 6), kAllW, 0, 0};
    svpGenPow(c, &p);
  }
  // The stores, from the scratch values: lanes outside the mask get 0.0.
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    const uint32_t mode = SvpComponentMode(*inst, k);
    if (mode == kSvpModeSkip) continue;
    // A computed x or w is the constant 1.0, so it shares this path with the constant modes; only
    // the zero mode writes 0.0.
    if (mode != kSvpModeCompute || k == 0 || k == 3) {
      svpGenWriteConstant(c, *inst, k, mode != kSvpModeZero);
      continue;
    }
    SvpOperand r = Alone(c, SvpSourceRecord{Scratch(c, k == 1 ? 4 : 7), k == 1 ? 0x4444u : kAllZ, 0, 0}, k);
    if (Failed(c)) break;
    if (k == 2) {
      SvpOperand mask;
      // Loaded raw because the component holds mask bits, not a number. The mask matters since pow
      // works on |y|: base -2 with exponent 3 yields 8 there, and the AND turns it into 0.0.
      svpLoadSourceComponent(c, SvpSourceRecord{Scratch(c, 4), 0, 0, 0}, 0, &mask, kSvpLoadRaw);
      svpEmitOp(c, kOpAndps, r.x86, mask.x86);
      svpReleaseRegister(c->allocator, mask.x86);
    }
    svpStoreResult(c, *inst, r.x86, 1u << k);
    svpReleaseRegister(c->allocator, r.x86);
  }
  svpClearUseCounts(c);
}

}  // namespace orv::svp
