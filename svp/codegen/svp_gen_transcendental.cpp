/*
 * Emits SSE code for exponentials, logarithms, sine and cosine, and reduction of angles. Each
 * generator loads source components into registers of its own, works on them in place and stores
 * only when the values are finished, so a destination that is also a source does no harm. The
 * splitting of floats into exponent and fraction goes through the context's stage generators, and
 * constants come from numbered rows. ln and log_vec are built from svpGenLogp by handing it
 * rewritten instructions that target scratch temporaries. A failure shows in the emitter's error
 * word, which is tested between steps.
 */
#include "svp/codegen/svp_gen_transcendental.h"

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_functions.h"
#include "svp/codegen/svp_gen_ops.h"
#include "svp/codegen/svp_gen_results.h"
#include "svp/codegen/svp_gen_support.h"
#include "svp/codegen/svp_gen_vectors.h"
#include "svp/codegen/svp_stage_functions.h"
#include "svp/codegen/svp_stage_slots.h"

namespace orv::svp {

namespace {

using gen::Failed;
using gen::Usable;
using gen::Temp;

// The w component, which the scalar generators here read after the source's swizzle has been
// applied.
constexpr uint32_t kScalarComponent = 3;
// Masks for the control value: the low two bits choose the zero rule, and the low 14 bits are what
// ln hands on to logp.
constexpr uint32_t kZeroRuleBits = 3, kControlBits = 0x3FFF;
// svpGenLogp only tells 0 from non-zero, so this value makes a zero input give -infinity.
constexpr uint32_t kZeroRuleInfinity = 2;
// Scratch row 0 holds the input.
constexpr uint32_t kScratchRowNonZero = 2, kScratchRowZeroCase = 3;
// The modes word holds the four component modes in its low eight bits, two bits each, and the
// opcode from bit 10 upwards.
constexpr uint32_t kOpcodeShift = 10;
// Selector words: every component reads z, or w.
constexpr uint32_t kAllZ = 0x8888, kAllW = 0xCCCC;
// Component k's field starts at bit 2 + 4k: three selector bits, then the negate bit. For k = 3
// that is bits 14 to 17. Reading 0x8888 from bit 2 gives 2 in each field, which is z, and 0xCCCC
// gives 3, which is w, both with negation off.
constexpr uint32_t kSelectorShift = 2, kSelectorStride = 4, kSelectorBits = 7, kNegateBit = 8;
constexpr uint32_t kLogp = il::IlOpcodeByName("logp"), kMov = il::IlOpcodeByName("mov");

// The generators overwrite their input, so the loaded component must first move to a register of
// its own; changing a loaded operand in place could spoil a register that is still in use
// elsewhere.
SvpOperand Alone(SvpJitContext* c, const SvpSourceRecord& s, uint32_t k) {
  SvpOperand a, r;
  svpLoadSourceComponent(c, s, k, &a, kSvpLoadFloat);
  svpPrepareBinaryOperands(c, &a, nullptr, &r, nullptr, 0);
  return r;
}

// Wraps a scratch register as an operand, because SvpGenResults takes operands and not bare
// registers. The register has no defined content until it is written.
SvpOperand TempOperand(SvpJitContext* c) {
  SvpOperand o;
  o.x86 = Temp(c);
  return o;
}

void Move(SvpJitContext* c, const X86Operand& d, const X86Operand& s) { svpEmitOp(c, kOpMovaps, d, s); }

// w: nothing in mode 0, 0 in mode 2, 1 in modes 1 and 3.
void WriteOneInW(SvpJitContext* c, const SvpDecodedInst& inst) {
  const uint32_t mode = SvpComponentMode(inst, 3);
  if (mode != kSvpModeSkip && !Failed(c)) svpGenWriteConstant(c, inst, 3, mode != kSvpModeZero);
}

// Stores value to component k in mode 1, the constant of modes 2 and 3.
void StoreOrConstant(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t k, const X86Operand* value) {
  // The mask has one bit for each component, so k = 2 stores with mask 4. A null value in mode 1
  // writes nothing.
  const uint32_t mode = SvpComponentMode(inst, k);
  if (Failed(c) || mode == kSvpModeSkip) return;
  if (mode == kSvpModeCompute && value) svpStoreResult(c, inst, *value, 1u << k);
  else if (mode != kSvpModeCompute) svpGenWriteConstant(c, inst, k, mode == kSvpModeOne);
}

// A copy that writes one component of a scratch temporary.
SvpDecodedInst ScratchCopy(SvpJitContext* c, const SvpDecodedInst& inst, uint32_t opcode, uint32_t scratch,
                           uint32_t component, uint32_t control) {
  // The sources stay those of the original instruction, which ln relies on; log_vec replaces them
  // afterwards.
  SvpDecodedInst copy = inst;
  copy.destination = SvpMakeWord(kSvpTypeTemp, svpScratchTemporary(c, scratch));
  // Only the one component is live. For component 2 the mode bits are 1 << 4 = 0x10, and the other
  // three components are in mode 0 and stay unwritten.
  copy.modes = (opcode << kOpcodeShift) | (kSvpModeCompute << (2 * component));
  copy.control = control;
  // The scratch temporary is addressed directly. Relative addressing left over from the original
  // destination would send the write to another register.
  copy.extraToken = copy.reserved = copy.destRelative = copy.destRelativeRegister = 0;
  return copy;
}

SvpSourceRecord ScratchSource(SvpJitContext* c, uint32_t scratch, uint32_t selectors) {
  return SvpSourceRecord{SvpMakeWord(kSvpTypeTemp, svpScratchTemporary(c, scratch)), selectors, 0, 0};
}

// Every component reads what component `component` reads: its selector
// and its negation (the source's swizzle applies).
uint32_t SelectAll(const SvpSourceRecord& s, uint32_t component) {
  // With component 1 reading negated w, the field at bit 6 is 0xB, and the loop copies 0xB to bits
  // 2, 6, 10 and 14. Bits outside the four fields are kept.
  const uint32_t lane = kSelectorBits | kNegateBit;
  const uint32_t picked = (s.modifiers >> (kSelectorShift + kSelectorStride * component)) & lane;
  uint32_t m = s.modifiers;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t shift = kSelectorShift + kSelectorStride * k;
    m = (m & ~(lane << shift)) | (picked << shift);
  }
  return m;
}

}  // namespace

// For x = 2.5 the results are 4, 0.5, about 5.657 and 1.
void svpGenExpp(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  SvpOperand x = Alone(c, inst->src[0], kScalarComponent);
  if (Failed(c)) return svpClearUseCounts(c);
  // Bounds the input of the split. A NaN does not survive either: minps returns its second operand
  // when one is NaN, so the value becomes 2^24.
  svpEmitRowOp(c, kOpMinps, x.x86, kRowTwoPow24);
  svpEmitRowOp(c, kOpMaxps, x.x86, kRowMinusTwoPow24);
  const X86Operand f = Temp(c);
  SvpExp2SplitArgs split{x.x86, f};
  // Rewrites x as 2^floor x and fills f with the fraction; 2.5 becomes 4 and 0.5. The original
  // input is gone after this.
  c->stageGenerators[kSvpStageExp2Split](c, &split);
  // 2^f = K135 (f^2 + K137 f + K136)(f^2 + K139 f + K138)(f^2 + K141 f + K140),
  // before anything is stored.
  X86Operand t[3] = {};
  // The polynomial is needed by z alone, so its four extra registers are taken only when z is
  // computed. The releases at the end test the same flag.
  const bool z = SvpComponentMode(*inst, 2) == kSvpModeCompute;
  X86Operand power = x.x86;
  if (z) {
    // Each factor is formed as (f + K) f + K', with the linear constant two rows apart from one
    // factor to the next: rows 2, 4 and 6 past kRowExpp, each with its constant term one row
    // below.
    for (uint32_t i = 0; i < 3; ++i) {
      t[i] = Temp(c);
      svpEmitRowOp(c, kOpMovaps, t[i], kRowExpp + 2 + 2 * i);
      svpEmitOp(c, kOpAddps, t[i], f);
      svpEmitOp(c, kOpMulps, t[i], f);
      svpEmitRowOp(c, kOpAddps, t[i], kRowExpp + 1 + 2 * i);
    }
    svpEmitRowOp(c, kOpMulps, t[0], kRowExpp);
    svpEmitOp(c, kOpMulps, t[1], t[2]);
    svpEmitOp(c, kOpMulps, t[0], t[1]);
    // The product goes into a copy because x itself is still to be stored as component 0.
    power = Temp(c);
    Move(c, power, x.x86);
    svpEmitOp(c, kOpMulps, power, t[0]);
  }
  StoreOrConstant(c, *inst, 0, &x.x86);
  StoreOrConstant(c, *inst, 1, &f);
  StoreOrConstant(c, *inst, 2, &power);
  WriteOneInW(c, *inst);
  for (const X86Operand& r : t)
    if (z) svpReleaseRegister(c->allocator, r);
  if (z) svpReleaseRegister(c->allocator, power);
  svpReleaseRegister(c->allocator, f);
  svpReleaseRegister(c->allocator, x.x86);
  svpClearUseCounts(c);
}

// For x = 10 the exponent is 3, the mantissa 1.25 and the logarithm about 3.3219.
void svpGenLogp(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const uint32_t rule = SvpControl(*inst) & kZeroRuleBits;
  X86Operand zeroCase;
  // Fetched before any source is loaded, so the early return has no registers or use counts to
  // give back.
  if (!svpRowOperand(c, rule == 0 ? kRowMinusFloatMax : kRowMinusInfinity, &zeroCase)) return;
  SvpOperand x = Alone(c, inst->src[0], kScalarComponent);
  if (Failed(c)) return svpClearUseCounts(c);
  const bool exactNaN = (c->pipeline->flags & kSvpFlagConstantBuffer) != 0;
  // The untouched input, for the NaN rule: in a register, since the SSE
  // split uses the scratch row for its own conversions.
  X86Operand input{};
  if (exactNaN) input = Temp(c), Move(c, input, x.x86);
  if (!(inst->src[0].modifiers & kSvpModAbs)) svpEmitRowOp(c, kOpAndps, x.x86, kRowAbsMask);
  const X86Operand mantissa = Temp(c);
  SvpLog2SplitArgs split{x.x86, mantissa, zeroCase};
  // Splits |x| into exponent and mantissa, both registers being outputs. The masking further down
  // reads scratch rows 2 and 3, so nothing emitted in between may overwrite them.
  c->stageGenerators[kSvpStageLog2Split](c, &split);
  const bool z = SvpComponentMode(*inst, 2) == kSvpModeCompute;
  X86Operand log = x.x86;
  X86Operand t[5] = {};
  if (z) {
    // log2(1 + m) = (m + K142)(K143 m + K144)(m^2 + K145 m + K146)
    //               (m^2 + K147 m + K148)(m^2 + K149 m + K150), in this order.
    const X86Operand m = Temp(c);
    // The polynomial works on mantissa - 1, in a copy because the mantissa is itself the y result.
    Move(c, m, mantissa);
    svpEmitRowOp(c, kOpSubps, m, kRowOne);
    for (uint32_t i = 0; i < 5; ++i) t[i] = Temp(c);
    svpEmitRowOp(c, kOpMovaps, t[0], kRowLogp);
    svpEmitRowOp(c, kOpMovaps, t[1], kRowLogp + 1);
    svpEmitRowOp(c, kOpMovaps, t[2], kRowLogp + 3);
    svpEmitRowOp(c, kOpMovaps, t[3], kRowLogp + 5);
    svpEmitRowOp(c, kOpMovaps, t[4], kRowLogp + 7);
    svpEmitOp(c, kOpAddps, t[0], m);
    svpEmitOp(c, kOpMulps, t[1], m);
    svpEmitOp(c, kOpAddps, t[2], m);
    svpEmitOp(c, kOpAddps, t[3], m);
    svpEmitOp(c, kOpAddps, t[4], m);
    svpEmitRowOp(c, kOpAddps, t[1], kRowLogp + 2);
    svpEmitOp(c, kOpMulps, t[2], m);
    svpEmitOp(c, kOpMulps, t[3], m);
    svpEmitOp(c, kOpMulps, t[4], m);
    // The grouping is ((t0 t1) t2)(t3 t4). Float multiplication is not associative, so regrouping
    // the factors can change the last bits of the result.
    svpEmitOp(c, kOpMulps, t[0], t[1]);
    svpEmitRowOp(c, kOpAddps, t[2], kRowLogp + 4);
    svpEmitRowOp(c, kOpAddps, t[3], kRowLogp + 6);
    svpEmitRowOp(c, kOpAddps, t[4], kRowLogp + 8);
    svpEmitOp(c, kOpMulps, t[0], t[2]);
    svpEmitOp(c, kOpMulps, t[3], t[4]);
    svpEmitOp(c, kOpMulps, t[0], t[3]);
    // Given back before log is taken, so this generator never holds more than nine registers at
    // once, the input copy included.
    svpReleaseRegister(c->allocator, m);
    log = Temp(c);
    Move(c, log, x.x86);
    svpEmitOp(c, kOpAddps, log, t[0]);
    // Zero inputs give the zero case.
    svpEmitRowOp(c, kOpAndps, log, kScratchRowNonZero);
    svpEmitRowOp(c, kOpOrps, log, kScratchRowZeroCase);
    if (exactNaN) {
      // NaN where x < 0, and where x is infinite or NaN.
      svpEmitOp(c, kOpMovaps, t[1], input);
      // Builds a mask and selects NaN or log with it. Neither +0 nor -0 is less than zero, so both
      // keep the zero case, and a NaN input compares false here and is left to the next test.
      svpEmitRowOp(c, kOpCmpps, t[1], kRowZero, kCmpLt);
      svpEmitOp(c, kOpMovaps, t[2], t[1]);
      svpEmitRowOp(c, kOpAndps, t[1], kRowNaN);
      svpEmitOp(c, kOpAndnps, t[2], log);
      svpEmitOp(c, kOpOrps, t[2], t[1]);
      svpEmitOp(c, kOpMovaps, t[1], input);
      // Keeping only the exponent bits turns infinities and NaNs alike into +infinity, so one
      // equality test finds both. Comparing the raw input would miss NaN, which equals nothing.
      svpEmitRowOp(c, kOpAndps, t[1], kRowInfinity);
      svpEmitRowOp(c, kOpCmpps, t[1], kRowInfinity, kCmpEq);
      svpEmitOp(c, kOpMovaps, log, t[1]);
      svpEmitRowOp(c, kOpAndps, t[1], kRowNaN);
      svpEmitOp(c, kOpAndnps, log, t[2]);
      svpEmitOp(c, kOpOrps, log, t[1]);
    }
  }
  // Up to here the results exist only in registers, so storing x cannot disturb the values that y
  // and z still need.
  StoreOrConstant(c, *inst, 0, &x.x86);
  StoreOrConstant(c, *inst, 1, &mantissa);
  StoreOrConstant(c, *inst, 2, &log);
  WriteOneInW(c, *inst);
  if (z) {
    for (const X86Operand& r : t) svpReleaseRegister(c->allocator, r);
    svpReleaseRegister(c->allocator, log);
  }
  if (exactNaN) svpReleaseRegister(c->allocator, input);
  svpReleaseRegister(c->allocator, mantissa);
  svpReleaseRegister(c->allocator, x.x86);
  svpClearUseCounts(c);
}

void svpGenLn(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // log2 |w| into the scratch temporary's z, then over log2 e.
  const SvpDecodedInst log = ScratchCopy(c, *inst, kLogp, 0, 2, SvpControl(*inst) & kControlBits);
  // The result passes through the scratch temporary and not a register, since svpGenLogp releases
  // the registers it used before it returns.
  svpGenLogp(c, &log);
  if (Failed(c)) return svpClearUseCounts(c);
  SvpOperand x = Alone(c, ScratchSource(c, 0, kAllZ), 2);
  // Change of base: for w = e the logarithm is about 1.4427, and dividing by the same constant
  // gives 1.
  if (!Failed(c)) svpEmitRowOp(c, kOpDivps, x.x86, kRowLog2E);
  svpStoreResult(c, *inst, x.x86, 15);
  svpReleaseRegister(c->allocator, x.x86);
  svpClearUseCounts(c);
}

// Works in two passes, and the destination is written only in the second. Scratch temporary 0 is
// reused for the input of each component, while 1 to 4 keep the results.
void svpGenLogVec(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  // Taken from the context's table, so svpFillOpcodeGenTable must have run before this generator
  // is used.
  const SvpOpcodeGenerator mov = c->opcodeGenerators[kMov];
  // Every component's log2 into scratch temporaries 1-4 first, then to
  // the destination: a source naming it reads the values from before.
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpDecodedInst pick = ScratchCopy(c, *inst, kMov, 0, 3, 0);
    // svpGenLogp reads w only, so component k is copied into the scratch temporary's w with its
    // own swizzle and negation. For a source swizzled yxzw and k = 0, that w receives y.
    pick.src[0].modifiers = SelectAll(inst->src[0], k);
    pick.src[1] = pick.src[2] = SvpSourceRecord{};
    mov(c, &pick);
    SvpDecodedInst log = ScratchCopy(c, *inst, kLogp, 1 + k, 2, kZeroRuleInfinity);
    log.src[0] = ScratchSource(c, 0, kAllW);
    log.src[1] = log.src[2] = SvpSourceRecord{};
    svpGenLogp(c, &log);
  }
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    const uint32_t mode = SvpComponentMode(*inst, k);
    if (mode == kSvpModeSkip) continue;
    if (mode != kSvpModeCompute) {
      svpGenWriteConstant(c, *inst, k, mode == kSvpModeOne);
      continue;
    }
    SvpDecodedInst put = *inst;
    // Keeps bits 8, 9 and 24 to 31 of the original modes, and replaces the opcode field and the
    // component modes. For k = 1 the low byte becomes 4, so only y is written.
    put.modes = (kMov << kOpcodeShift) | (inst->modes & ~0xFFu & ~(0x3FFFu << kOpcodeShift)) |
                (kSvpModeCompute << (2 * k));
    put.src[0] = ScratchSource(c, 1 + k, kAllZ);
    put.src[1] = put.src[2] = SvpSourceRecord{};
    mov(c, &put);
  }
  svpClearUseCounts(c);
}

void svpGenSinCos(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  SvpGenResults out;
  if (SvpComponentMode(*inst, 0) == kSvpModeCompute) {
    SvpOperand x = Alone(c, inst->src[0], kScalarComponent);
    if (!Failed(c)) {
      // Uses cos x = sin(x + pi/2), so the sine code serves both results.
      svpEmitRowOp(c, kOpAddps, x.x86, kRowHalfPi);
      svpEmitSinCore(c, x.x86);
    }
    out.Set(0, x);
  }
  if (SvpComponentMode(*inst, 1) == kSvpModeCompute && !Failed(c)) {
    // The polynomial on x unreduced.
    SvpOperand y = Alone(c, inst->src[0], kScalarComponent);
    if (!Failed(c)) svpEmitSinePolynomial(c, y.x86);
    out.Set(1, y);
  }
  out.Finish(c, *inst);
}

// Follows the half-angle identities: with constants that make Q the sine of x/2, the x result is 1
// - 2 sin^2 and the y result is 2 sin cos. The coefficients come from sources 1 and 2, so the
// accuracy depends on what the program supplies.
void svpGenDxSinCos(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  const bool wantX = SvpComponentMode(*inst, 0) == kSvpModeCompute;
  const bool wantY = SvpComponentMode(*inst, 1) == kSvpModeCompute;
  SvpGenResults out;
  if (wantX || wantY) {
    const SvpSourceRecord &c1 = inst->src[1], &c2 = inst->src[2];
    // A op= source component, loaded for the one use.
    auto with = [&](uint32_t op, const X86Operand& a, const SvpSourceRecord& s, uint32_t k) {
      // The value is only read, so it needs no register of its own. After a failure this emits
      // nothing, which lets the calls below follow each other without checks.
      SvpOperand v;
      svpLoadSourceComponent(c, s, k, &v, kSvpLoadFloat);
      if (Failed(c)) return;
      svpEmitOp(c, op, a, v.x86);
      svpReleaseRegister(c->allocator, v.x86);
    };
    SvpOperand sq = Alone(c, inst->src[0], kScalarComponent);
    if (!Failed(c)) svpEmitOp(c, kOpMulps, sq.x86, sq.x86);
    // Q = x (((S c1.x + c1.w) S + c2.x) S + c2.w)
    const X86Operand q = Temp(c);
    Move(c, q, sq.x86);
    with(kOpMulps, q, c1, 0);
    with(kOpAddps, q, c1, 3);
    svpEmitOp(c, kOpMulps, q, sq.x86);
    with(kOpAddps, q, c2, 0);
    svpEmitOp(c, kOpMulps, q, sq.x86);
    with(kOpAddps, q, c2, 3);
    // Loads the input again, since the register it first had now holds its square.
    with(kOpMulps, q, inst->src[0], kScalarComponent);
    if (wantX) {
      // c2.z - 2 Q^2
      SvpOperand g = TempOperand(c);
      // Q is copied because the y result still multiplies by it.
      Move(c, g.x86, q);
      svpEmitOp(c, kOpMulps, g.x86, g.x86);
      svpEmitOp(c, kOpAddps, g.x86, g.x86);
      // Negates first and then adds c2.z, because subtracting into g would give 2 Q^2 - c2.z with
      // the sign reversed.
      svpEmitRowOp(c, kOpMulps, g.x86, kRowMinusOne);
      with(kOpAddps, g.x86, c2, 2);
      out.Set(0, g);
    }
    if (wantY) {
      // 2 Q (((S c1.y + c1.z) S + c2.y) S + c2.z)
      SvpOperand h = TempOperand(c);
      Move(c, h.x86, sq.x86);
      with(kOpMulps, h.x86, c1, 1);
      with(kOpAddps, h.x86, c1, 2);
      svpEmitOp(c, kOpMulps, h.x86, sq.x86);
      with(kOpAddps, h.x86, c2, 1);
      svpEmitOp(c, kOpMulps, h.x86, sq.x86);
      with(kOpAddps, h.x86, c2, 2);
      svpEmitOp(c, kOpMulps, h.x86, q);
      svpEmitOp(c, kOpAddps, h.x86, h.x86);
      out.Set(1, h);
    }
    svpReleaseRegister(c->allocator, q);
    svpReleaseRegister(c->allocator, sq.x86);
  }
  out.Finish(c, *inst);
}

// For x = -4, dividing and adding 1/2 gives about -0.137, whose fraction above its floor is 0.863;
// times 2 pi, less pi, that is 2.283, which equals -4 + 2 pi.
void svpGenPiReduce(SvpJitContext* c, const SvpDecodedInst* inst) {
  if (!Usable(c, inst)) return;
  SvpGenResults out;
  for (uint32_t k = 0; k < 4 && !Failed(c); ++k) {
    if (SvpComponentMode(*inst, k) != kSvpModeCompute) continue;
    SvpOperand x = Alone(c, inst->src[0], k);
    if (Failed(c)) break;
    // The floor of x / 2 pi + 1/2, not its truncation: negative inputs
    // reduce too. Past 2^24 the fraction is 0 anyway.
    svpEmitRowOp(c, kOpDivps, x.x86, kRowTwoPi);
    svpEmitRowOp(c, kOpAddps, x.x86, kRowHalf);
    svpEmitRowOp(c, kOpMinps, x.x86, kRowTwoPow24);
    svpEmitRowOp(c, kOpMaxps, x.x86, kRowMinusTwoPow24);
    SvpFractionArgs fraction{x.x86};
    // Replaces x in place with its fraction in [0, 1), which the next two steps scale and shift to
    // the final interval.
    c->stageGenerators[kSvpStageFraction](c, &fraction);
    svpEmitRowOp(c, kOpMulps, x.x86, kRowTwoPi);
    svpEmitRowOp(c, kOpSubps, x.x86, kRowPi);
    out.Set(k, x);
  }
  out.Finish(c, *inst);
}

}  // namespace orv::svp
