// The scalar and vector ALU encoders: each picks the shortest format that
// expresses its instruction's operands and modifiers.
#include "sc/core/compiler.h"
#include "sc/core/options.h"
#include "sc/sv/encode/sv_assembler.h"
#include "sc/sv/encode/sv_inline_constant.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/target_info.h"

namespace orv::sc {

namespace {

// Adding the base to a short-format opcode gives the same instruction in the two-word VOP3 format:
// VOP2 opcode 3 becomes 256 + 3 = 259, and VOP1 opcode 3 becomes 384 + 3 = 387.
inline constexpr uint32_t kVop3Vop2Base = 256;
inline constexpr uint32_t kVop3Vop1Base = 384;
inline constexpr uint32_t kOpSopkMove = 0;
inline constexpr uint32_t kOpSopkCmov = 2;
inline constexpr uint32_t kOpSopkAdd = 15;
inline constexpr uint32_t kOpSopkMul = 16;
inline constexpr uint32_t kOpSopkFork = 17;
inline constexpr uint32_t kOpVop3Lshl64 = 353;
// These two words are complete except for their scalar register, which the caller ORs in at bit
// 16.
inline constexpr uint32_t kGetRegModeWord = 0xB9000801u;
inline constexpr uint32_t kSetRegRoundWord = 0xB9800801u;
// The long jump takes five words (getpc, add, literal, addc, jump). A branch offset counts from
// the word after the branch, so 5 lands just behind the jump.
inline constexpr uint32_t kLongSkipWords = 5;

int32_t Hw(const SCInst* inst) { return inst->Row().hwOpcode; }
// A row whose hardware opcode is negative gives 0, so that the result can go straight into
// unsigned field arithmetic.
uint32_t HwU(const SCInst* inst) { return Hw(inst) < 0 ? 0 : static_cast<uint32_t>(Hw(inst)); }
uint32_t HwOf(SCOpcode op) { return static_cast<uint32_t>(SCRow(op).hwOpcode); }

bool IsKind(const SCOperand* op, SCOperandKind kind) { return op && op->kind == kind; }
bool IsVgpr(const SCOperand* op) { return SCOperand::IsKind1Or7(op); }

// The sign extension of the low 16 bits gives the 32-bit immediate back.
bool FitsSimm16(const SCOperand* op) {
  // 0xFFFF8000 passes, since its low half 0x8000 extends back to the same value. 0x00008000 does
  // not: its low half also extends to 0xFFFF8000, which differs.
  return IsKind(op, SCOperandKind::Immediate) &&
         static_cast<int32_t>(static_cast<int16_t>(op->valueLow & 0xFFFF)) == static_cast<int32_t>(op->valueLow);
}

// The modifier bits of sources 0..n-1 (n at most 3), read at once from the
// class fields rather than source by source.
uint32_t AbsBits(const SCInst* inst, uint32_t n) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  // With n = 2 the mask is (1 << 2) - 1 = 3, which drops the bit of source 2. An instruction
  // without vector ALU fields counts as having no modifiers.
  return v ? v->absBits & ((1u << n) - 1u) : 0;
}
uint32_t NegBits(const SCInst* inst, uint32_t n) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v ? v->negBits & ((1u << n) - 1u) : 0;
}
uint32_t Clamp(const SCInst* inst) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v && v->clamp ? 1 : 0;
}
// Stricter than testing AbsBits and NegBits: clamp and output shift must be clear too, because the
// one-word formats have fields for none of the four.
bool NoModifiers(const SCInst* inst, uint32_t n) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  const uint32_t mask = (1u << n) - 1u;
  return !v || ((v->absBits & mask) == 0 && (v->negBits & mask) == 0 && v->clamp == 0 && v->outputShift == 0);
}

// Maps the output shift, a power of two applied to the result, to the field code. Doubling (1) is
// code 1, and halving (-1) is code 3.
struct OmodRow {
  int8_t shift;
  uint32_t code;
};
inline constexpr OmodRow kOmods[] = {{0, 0}, {1, 1}, {2, 2}, {-1, 3}};

// The opposite condition of a conditional branch skipping a long jump.
struct OppositeRow {
  SCOpcode branch;
  SCOpcode opposite;
};
// The pairs run in both directions, so EncodeBranch needs a single lookup by the branch it was
// given. A conditional branch added to the instruction set needs two rows here, or its long form
// fails.
inline constexpr OppositeRow kOpposites[] = {
    {SCOpcode::s_cbranch_execnz, SCOpcode::s_cbranch_execz}, {SCOpcode::s_cbranch_execz, SCOpcode::s_cbranch_execnz},
    {SCOpcode::s_cbranch_scc0, SCOpcode::s_cbranch_scc1},     {SCOpcode::s_cbranch_scc1, SCOpcode::s_cbranch_scc0},
    {SCOpcode::s_cbranch_vccnz, SCOpcode::s_cbranch_vccz},   {SCOpcode::s_cbranch_vccz, SCOpcode::s_cbranch_vccnz},
};

// The opcodes that EncodeBranch accepts without a destination, where the branch is a single word
// with a 16-bit offset.
inline constexpr SCOpcode kShortBranches[] = {
    SCOpcode::s_barrier,      SCOpcode::s_branch,       SCOpcode::s_cbranch_execnz, SCOpcode::s_cbranch_execz,
    SCOpcode::s_cbranch_scc0, SCOpcode::s_cbranch_scc1, SCOpcode::s_cbranch_vccnz,  SCOpcode::s_cbranch_vccz,
    SCOpcode::s_endpgm,
};

// `code` forms the low bits of the message operand, and `stream` says whether the stream number
// goes in at bit 8. Kind 2 on stream 1 gives 0x22 | 1 << 8 = 0x122.
struct MessageRow {
  int32_t kind;
  uint32_t code;
  bool stream;
};
inline constexpr MessageRow kMessages[] = {
    {1, 0x3, false}, {2, 0x22, true}, {3, 0x12, true}, {4, 0x32, true}, {5, 0x1, false},
};

// Rounding mode of v_cvt_f16_f32 to the FP32 rounding bits.
struct RoundRow {
  int32_t roundMode;
  uint32_t bits;
};
inline constexpr RoundRow kRoundBits[] = {{2, 1}, {3, 2}, {4, 3}};

// A mode without a row gives 0.
uint32_t RoundBits(int32_t mode) {
  for (const RoundRow& r : kRoundBits)
    if (r.roundMode == mode) return r.bits;
  return 0;
}

// Same opcode and rounding mode, at least three destinations, and the same
// save and value registers: one bracket covers both conversions.
bool MatchingCvt(const SCInst* a, const SCInst* b) {
  // EncodeVop1 asks this of both neighbours. In a run A, B of matching conversions, A sees B and
  // leaves the bracket open, and B sees A and does not open a second one. Both questions must use
  // the same test, or a bracket would stay open or be closed twice. A null neighbour, at a block's
  // edge, never matches.
  if (!a || a->opcode != SCOpcode::v_cvt_f16_f32 || a->DstCount() < 3 || b->DstCount() < 3) return false;
  const SCInstVectorAlu* va = a->AsVectorAlu();
  const SCInstVectorAlu* vb = b->AsVectorAlu();
  // Destination 1 holds the saved mode and destination 2 the rounding value. If either register
  // differed, the closing word would restore from a register that the opening word had not filled.
  for (uint32_t d = 1; d <= 2; ++d) {
    const SCOperand* x = a->GetDstOperand(d);
    const SCOperand* y = b->GetDstOperand(d);
    if (!x || !y || x->kind != y->kind || x->number != y->number) return false;
  }
  return va && vb && va->roundMode == vb->roundMode;
}

}  // namespace

// A shift outside the table, such as 3, cannot be expressed and fails the compile. No vector
// fields means no output modifier.
uint32_t SCAssembler::Omod(const SCInstVectorAlu* v) {
  if (!v) return 0;
  for (const OmodRow& r : kOmods)
    if (r.shift == v->outputShift) return r.code;
  Fail();
  return 0;
}

// A v_cvt_f16_f32 that rounds other than to nearest even has no rounding field of its own, so it
// is bracketed: save the mode, load the rounding bits into a scalar register, write them to the
// mode, convert, restore.
void SCAssembler::EncodeVop1(SCInst* inst) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  const bool cvt = inst->opcode == SCOpcode::v_cvt_f16_f32 && v && v->roundMode != kRoundNearestEven;
  uint32_t saveReg = 0;
  if (cvt) {
    // Encoded even when the previous conversion has already opened the bracket, because this one
    // may be the one that closes it and then needs the save register.
    saveReg = EncodeScalarDst(inst, 1);
    const uint32_t valueReg = EncodeScalarDst(inst, 2);
    if (!MatchingCvt(PrevInBlock(inst), inst)) {
      EmitWord(kGetRegModeWord | saveReg << 16);
      EmitSopk(kOpSopkMove, valueReg, RoundBits(v->roundMode));
      EmitWord(kSetRegRoundWord | valueReg << 16);
    }
  }
  uint32_t vdst = 0;
  if (inst->opcode == SCOpcode::v_movreld_b32) {
    const SCOperand* d = inst->GetDstOperand(0);
    vdst = d && d->number >= 0 ? static_cast<uint32_t>(d->number) : 0;
  } else if (inst->opcode == SCOpcode::v_readfirstlane_b32) {
    // The result is a scalar register although the format calls the field vdst, so the scalar
    // encoder checks and counts it.
    vdst = EncodeScalarDst(inst, 0);
  } else {
    vdst = EncodeVectorDst(inst, 0);
  }
  // One word is enough without modifiers. The two-word form has no room for a literal, so a
  // modified source must be a register or an inline constant; EmitWordPair fails otherwise.
  if (NoModifiers(inst, 1)) {
    EmitVop1(HwU(inst), vdst, EncodeSrc9(inst, 0));
  } else {
    EmitVop3(HwU(inst) + kVop3Vop1Base, vdst, EncodeSrc9(inst, 0), 0, 0, AbsBits(inst, 1), Clamp(inst),
             NegBits(inst, 1), Omod(v));
  }
  // Must follow the emission, which itself lowers the countdown by one. Set earlier, the hazard
  // window would be one emission shorter.
  if (inst->opcode == SCOpcode::v_readfirstlane_b32) SetSgprHazard(inst);
  if (cvt && !MatchingCvt(SCBlock::Next(inst), inst)) EmitWord(kSetRegRoundWord | saveReg << 16);
}

void SCAssembler::EncodeVop2(SCInst* inst) {
  // A negative index means that the instruction has no carry-out destination.
  const int32_t c = inst->CarryOutDstIndex();
  const SCOperand* carry = c >= 0 ? inst->GetDstOperand(static_cast<uint32_t>(c)) : nullptr;
  const bool carryVcc = c < 0 || IsKind(carry, SCOperandKind::Vcc);
  const bool noSrcMods = AbsBits(inst, 2) == 0 && NegBits(inst, 2) == 0;
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  const bool noMods = noSrcMods && (!v || (v->clamp == 0 && v->outputShift == 0));
  // The short form has no carry field and implies VCC, and its second source field holds a vector
  // register number alone. Any other carry register, a scalar second source or a modifier needs
  // the long form.
  if (noMods && IsVgpr(inst->GetSrcOperand(1)) && carryVcc) {
    const uint32_t vdst = EncodeVectorDst(inst, 0);
    const uint32_t vsrc1 = EncodeVgpr(inst, 1);
    EmitVop2(HwU(inst), vdst, vsrc1, EncodeSrc9(inst, 0));
    return;
  }
  const SCOpcode op = inst->opcode;
  // None of these four has a long form here, so one that reaches this point fails.
  if (op == SCOpcode::v_madak_f32 || op == SCOpcode::v_madmk_f32 || op == SCOpcode::v_readlane_b32 ||
      op == SCOpcode::v_writelane_b32)
    Fail();
  // Vop3b is the layout with a scalar destination. The three integer add and subtract opcodes take
  // it even without a carry destination, and then name VCC in that field.
  SVWords w(c < 0 && op != SCOpcode::v_add_i32 && op != SCOpcode::v_subrev_i32 && op != SCOpcode::v_sub_i32
                ? SVFormat::Vop3a
                : SVFormat::Vop3b);
  const bool a = w.format == SVFormat::Vop3a;
  w.Set(a ? SVField::Vop3aOp : SVField::Vop3bOp, HwU(inst) + kVop3Vop2Base);
  w.Set(a ? SVField::Vop3aVdst : SVField::Vop3bVdst, EncodeVectorDst(inst, 0));
  // The two layouts part here: Vop3a carries abs and clamp, while Vop3b carries the register that
  // receives the carry.
  if (a) {
    w.Set(SVField::Vop3aAbs, AbsBits(inst, 2));
    w.Set(SVField::Vop3aClamp, Clamp(inst));
  } else {
    w.Set(SVField::Vop3bSdst, c < 0 ? kVccOperandCode : EncodeLaneMaskDst(inst, static_cast<uint32_t>(c)));
  }
  w.Set(a ? SVField::Vop3aSrc0 : SVField::Vop3bSrc0, EncodeSrc9(inst, 0));
  w.Set(a ? SVField::Vop3aSrc1 : SVField::Vop3bSrc1, EncodeSrc9(inst, 1));
  w.Set(a ? SVField::Vop3aNeg : SVField::Vop3bNeg, NegBits(inst, 2));
  w.Set(a ? SVField::Vop3aOmod : SVField::Vop3bOmod, Omod(v));
  Emit(w);
}

void SCAssembler::EncodeVop3(SCInst* inst) {
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  const uint32_t n = inst->SrcCount();
  // A multiply-add whose addend is also its destination becomes a multiply-accumulate, one word
  // instead of two: v_mad_f32 v3, v1, v2, v3 turns into v_mac_f32 v3, v1, v2. The source offset is
  // in bytes, so an addend at v2 with offset 4 also counts as v3.
  if (inst->opcode == SCOpcode::v_mad_f32 || inst->opcode == SCOpcode::v_mad_legacy_f32) {
    const SCOperand* d = inst->GetDstOperand(0);
    const SCOperand* s2 = inst->GetSrcOperand(2);
    const bool twoAddress = NoModifiers(inst, 3) && IsKind(d, SCOperandKind::Vgpr) &&
                            IsKind(s2, SCOperandKind::Vgpr) &&
                            d->number == s2->number + inst->GetSrcOffset(2) / 4 && d->size == inst->GetSrcSize(2) &&
                            (IsKind(inst->GetSrcOperand(0), SCOperandKind::Vgpr) ||
                             IsKind(inst->GetSrcOperand(1), SCOperandKind::Vgpr));
    if (twoAddress) {
      const SCOpcode mac = inst->opcode == SCOpcode::v_mad_f32 ? SCOpcode::v_mac_f32 : SCOpcode::v_mac_legacy_f32;
      const auto macOp = static_cast<uint32_t>(SCRow(mac).hwOpcode);
      const uint32_t vdst = EncodeVectorDst(inst, 0);
      const bool s1Vgpr = IsKind(inst->GetSrcOperand(1), SCOperandKind::Vgpr);
      // The vsrc1 field takes vector registers alone. The product does not depend on the order of
      // its factors, so when source 1 is not a vector register the two change places, and the
      // wider src0 field takes the scalar or constant.
      const uint32_t vsrc1 = EncodeVgpr(inst, s1Vgpr ? 1 : 0);
      EmitVop2(macOp, vdst, vsrc1, EncodeSrc9(inst, s1Vgpr ? 0 : 1));
      return;
    }
  }
  const uint32_t vdst = EncodeVectorDst(inst, 0);
  const uint32_t abs = AbsBits(inst, n > 2 ? 3 : 2);
  const uint32_t src0 = EncodeSrc9(inst, 0);
  const uint32_t src1 = EncodeSrc9(inst, 1);
  // A two-source instruction still has the third field, which is filled with the code of the
  // inline constant 0.
  const uint32_t src2 = n >= 3 ? EncodeSrc9(inst, 2) : kSVIntZeroCode;
  EmitVop3(HwU(inst), vdst, src0, src1, src2, abs, Clamp(inst), NegBits(inst, 3), Omod(v));
}

// Source 3 has no field in the encoding: the hardware reads VCC. A condition held elsewhere is
// therefore copied into VCC first, which overwrites what VCC held.
void SCAssembler::EncodeVop3ReadsVcc(SCInst* inst) {
  if (!IsKind(inst->GetSrcOperand(3), SCOperandKind::Vcc)) {
    SVWords w(SVFormat::Sop1);
    w.Set(SVField::Sop1Op, HwOf(SCOpcode::s_mov_b64));
    w.Set(SVField::Sop1Sdst, kVccOperandCode);
    w.Set(SVField::Sop1Ssrc0, EncodeScalarSrc(inst, 3));
    Emit(w);
  }
  EncodeVop3(inst);
}

// For instructions that exist only in the long form and also write a scalar result. Without such a
// destination the field names VCC.
void SCAssembler::EncodeVop3b(SCInst* inst) {
  const int32_t c = inst->CarryOutDstIndex();
  SVWords w(SVFormat::Vop3b);
  w.Set(SVField::Vop3bOp, HwU(inst));
  w.Set(SVField::Vop3bVdst, EncodeVectorDst(inst, 0));
  w.Set(SVField::Vop3bSdst, c < 0 ? kVccOperandCode : EncodeScalarDst(inst, static_cast<uint32_t>(c)));
  w.Set(SVField::Vop3bSrc0, EncodeSrc9(inst, 0));
  w.Set(SVField::Vop3bSrc1, EncodeSrc9(inst, 1));
  w.Set(SVField::Vop3bSrc2, inst->SrcCount() >= 3 ? EncodeSrc9(inst, 2) : kSVIntZeroCode);
  w.Set(SVField::Vop3bNeg, NegBits(inst, 3));
  w.Set(SVField::Vop3bOmod, Omod(inst->AsVectorAlu()));
  Emit(w);
}

void SCAssembler::EncodeVMovB64(SCInst* inst) {
  const SCOperand* s = inst->GetSrcOperand(0);
  const uint32_t vdst = EncodeVectorDst(inst, 0);
  // No 64-bit literal exists, so the value is written as two 32-bit moves, low half into vdst and
  // high half into vdst + 1. Each half picks its own encoding: for 0x0000000500001234 the low half
  // takes a literal and the high half is the inline constant 5, three words in all.
  if (NeedsLiteral(s)) {
    const uint32_t words[2] = {s->valueLow, s->valueHigh};
    for (uint32_t k = 0; k < 2; ++k) {
      const uint32_t code = EncodeInlineConstant(words[k]);
      if (code == kSVLiteralCode) {
        // Must be set before the word is emitted: EmitWord appends the pending literal right
        // behind it and clears the flag.
        literalPending = true;
        literalValue = words[k];
      }
      EmitVop1(HwOf(SCOpcode::v_mov_b32), vdst + k, code);
    }
    return;
  }
  // A 64-bit left shift by 0 copies both halves in one instruction.
  EmitVop3(kOpVop3Lshl64, vdst, EncodeSrc9(inst, 0), kSVIntZeroCode, 0, 0, 0, 0, 0);
}

// The condition is source 0 here but the last operand in hardware, so the values, sources 1 and 2,
// move down one place in both forms. The short form implies VCC as the condition.
void SCAssembler::EncodeCndmask(SCInst* inst) {
  const bool noMods = AbsBits(inst, 3) == 0 && NegBits(inst, 3) == 0;
  if (IsKind(inst->GetSrcOperand(0), SCOperandKind::Vcc) && IsVgpr(inst->GetSrcOperand(2)) && noMods) {
    const uint32_t vdst = EncodeVectorDst(inst, 0);
    const uint32_t vsrc1 = EncodeVgpr(inst, 2);
    EmitVop2(HwU(inst), vdst, vsrc1, EncodeSrc9(inst, 1));
    return;
  }
  const uint32_t vdst = EncodeVectorDst(inst, 0);
  const uint32_t src0 = EncodeSrc9(inst, 1);
  const uint32_t src1 = EncodeSrc9(inst, 2);
  const uint32_t src2 = EncodeSrc9(inst, 0);
  // Shifting by one lines the modifier bits up with the moved sources: abs bits 110 for sources 2
  // and 1 become 11 for src1 and src0.
  const uint32_t abs = AbsBits(inst, 3) >> 1;
  const uint32_t neg = (NegBits(inst, 3) >> 1) & 3u;
  EmitVop3(HwU(inst) + kVop3Vop2Base, vdst, src0, src1, src2, abs & 3u, Clamp(inst), neg,
           Omod(inst->AsVectorAlu()));
}

// The short form reads its carry from VCC and writes it to VCC, so both must be there. Otherwise
// Vop3b names them in src2 and sdst.
void SCAssembler::EncodeCarryIn(SCInst* inst) {
  const int32_t c = inst->CarryOutDstIndex();
  const bool carryVcc = c < 0 || IsKind(inst->GetDstOperand(static_cast<uint32_t>(c)), SCOperandKind::Vcc);
  if (IsKind(inst->GetSrcOperand(2), SCOperandKind::Vcc) && IsVgpr(inst->GetSrcOperand(1)) && carryVcc) {
    const uint32_t vdst = EncodeVectorDst(inst, 0);
    const uint32_t vsrc1 = EncodeVgpr(inst, 1);
    EmitVop2(HwU(inst), vdst, vsrc1, EncodeSrc9(inst, 0));
    return;
  }
  SVWords w(SVFormat::Vop3b);
  w.Set(SVField::Vop3bOp, HwU(inst) + kVop3Vop2Base);
  w.Set(SVField::Vop3bVdst, EncodeVectorDst(inst, 0));
  w.Set(SVField::Vop3bSdst, c < 0 ? kVccOperandCode : EncodeLaneMaskDst(inst, static_cast<uint32_t>(c)));
  w.Set(SVField::Vop3bSrc0, EncodeSrc9(inst, 0));
  w.Set(SVField::Vop3bSrc1, EncodeSrc9(inst, 1));
  w.Set(SVField::Vop3bSrc2, EncodeSrc9(inst, 2));
  Emit(w);
}

// Uses the VOP2 layout with other register kinds: the vdst field holds the scalar destination and
// vsrc1 the scalar lane select. The hazard is noted after the emission, as in EncodeVop1.
void SCAssembler::EncodeReadlane(SCInst* inst) {
  if (!NoModifiers(inst, 2) || !IsVgpr(inst->GetSrcOperand(0))) Fail();
  const uint32_t sdst = EncodeScalarDst(inst, 0);
  const uint32_t src0 = EncodeSrc9(inst, 0);
  EmitVop2(HwU(inst), sdst, EncodeScalarSrc(inst, 1), src0);
  SetSgprHazard(inst);
}

void SCAssembler::EncodeWritelane(SCInst* inst) {
  const SCOperand* s0 = inst->GetSrcOperand(0);
  // Zero is the one constant let through as the written value, with both halves of the immediate
  // compared.
  const bool zero = IsKind(s0, SCOperandKind::Immediate) && s0->valueLow == 0 && s0->valueHigh == 0;
  if (!NoModifiers(inst, 2) || !(SCOperand::IsKind2Or8Or9(s0) || zero)) Fail();
  const uint32_t vdst = EncodeVectorDst(inst, 0);
  const uint32_t src0 = EncodeSrc9(inst, 0);
  EmitVop2(HwU(inst), vdst, EncodeScalarSrc(inst, 1), src0);
}

void SCAssembler::EncodeCompare(SCInst* inst) {
  // The opcode comes from the target's comparison table, chosen from the instruction itself rather
  // than from its opcode row.
  const int32_t a = target->VopcOpcode(inst);
  if (a < 0) Fail();
  const uint32_t op = a < 0 ? 0 : static_cast<uint32_t>(a);
  const VopcTableEntry* entry = a < 0 ? nullptr : target->VopcEntry(a);
  const bool noMods = AbsBits(inst, 2) == 0 && NegBits(inst, 2) == 0;
  if (IsKind(inst->GetDstOperand(0), SCOperandKind::Vcc) && noMods) {
    if (IsVgpr(inst->GetSrcOperand(1))) {
      SVWords w(SVFormat::Vopc);
      w.Set(SVField::VopcOp, op);
      w.Set(SVField::VopcVsrc1, EncodeVgpr(inst, 1));
      w.Set(SVField::VopcSrc0, EncodeSrc9(inst, 0));
      Emit(w);
      return;
    }
    // The first source is a vector register and the second is not, so the sources are exchanged
    // and the mirrored comparison is used: v1 < s0 becomes s0 > v1. A table entry without a mirror
    // goes on to the long form.
    if (IsVgpr(inst->GetSrcOperand(0)) && entry && entry->swappedOpcode >= 0) {
      SVWords w(SVFormat::Vopc);
      w.Set(SVField::VopcOp, static_cast<uint32_t>(entry->swappedOpcode));
      w.Set(SVField::VopcVsrc1, EncodeVgpr(inst, 0));
      w.Set(SVField::VopcSrc0, EncodeSrc9(inst, 1));
      Emit(w);
      return;
    }
  }
  // In the long form the vdst field holds the scalar pair that receives the lane mask.
  EmitVop3(op, EncodeLaneMaskDst(inst, 0), EncodeSrc9(inst, 0), EncodeSrc9(inst, 1), 0, AbsBits(inst, 2), 0,
           NegBits(inst, 2), Omod(inst->AsVectorAlu()));
}

// The operand number counts components, four to an attribute: 13 is attribute 13 / 4 = 3, channel
// 13 % 4 = 1.
void SCAssembler::EncodeInterp(SCInst* inst) {
  const SCOperand* attr = inst->GetSrcOperand(0);
  const uint32_t slot = attr && attr->number >= 0 ? static_cast<uint32_t>(attr->number) : 0;
  auto interp = [&](uint32_t op, uint32_t vsrc) {
    SVWords w(SVFormat::Vintrp);
    w.Set(SVField::VintrpOp, op);
    w.Set(SVField::VintrpVdst, EncodeVectorDst(inst, 0));
    w.Set(SVField::VintrpAttr, slot / 4);
    w.Set(SVField::VintrpAttrChan, slot % 4);
    w.Set(SVField::VintrpVsrc, vsrc);
    Emit(w);
  };
  if (inst->opcode == SCOpcode::v_interp_mov_f32) {
    const SCOperand* p = inst->GetSrcOperand(1);
    interp(2, IsKind(p, SCOperandKind::Immediate) ? p->valueLow & 0xFF : 0);
  } else if (inst->opcode == SCOpcode::v_interp_mac2_f32) {
    // The two steps must stay in this order with the same destination, because the second
    // accumulates onto the result of the first.
    interp(0, EncodeVgpr(inst, 1));
    interp(1, EncodeVgpr(inst, 2));
  } else {
    Fail();
  }
}

void SCAssembler::EncodeSop1(SCInst* inst) {
  // A 16-bit immediate fits in the instruction word: moving 1000 takes one word instead of a move
  // and its literal.
  if (inst->opcode == SCOpcode::s_mov_b32 && FitsSimm16(inst->GetSrcOperand(0))) {
    EmitSopk(kOpSopkMove, EncodeScalarDst(inst, 0), inst->GetSrcOperand(0)->valueLow);
    return;
  }
  if (inst->opcode != SCOpcode::s_cbranch_fork) {
    const uint32_t sdst = inst->opcode == SCOpcode::s_cbranch_join ? 0 : EncodeScalarDst(inst, 0);
    EmitSop1(HwU(inst), sdst, EncodeScalarSrc(inst, 0));
    return;
  }
  // A fork with a second destination is the long form. The jump sequence writes the destination
  // register, so a mask held in that same register is first copied to VCC.
  if (inst->DstCount() > 1) {
    const SCOperand* d0 = inst->GetDstOperand(0);
    const SCOperand* s0 = inst->GetSrcOperand(0);
    if (d0 && s0 && d0->number == s0->number) {
      EmitSop1(HwOf(SCOpcode::s_mov_b64), kVccOperandCode, EncodeScalarSrc(inst, 0));
      // The copy has pushed the jump back by a word. FixBranches patches at this position, so it
      // must point at the jump and not at the copy.
      if (currentBlock) InfoOf(currentBlock)->controlFlowPosition = codePosition;
    }
    EmitLongJump(inst);
    return;
  }
  // The offset stays 0 until FixBranches fills the low 16 bits.
  EmitSopk(kOpSopkFork, EncodeScalarSrc(inst, 0), 0);
}

void SCAssembler::EncodeSop2(SCInst* inst) {
  const bool addOrMul = inst->opcode == SCOpcode::s_add_i32 || inst->opcode == SCOpcode::s_mul_i32;
  const SCOperand* d = inst->GetDstOperand(0);
  const SCOperand* s0 = inst->GetSrcOperand(0);
  // The immediate form has one register field for both source and destination, so it fits only
  // when the two are the same: s_add_i32 s4, s4, 1000 takes one word.
  if (addOrMul && d && s0 && d->kind == s0->kind && d->number == s0->number && inst->GetSrcOffset(0) == 0 &&
      FitsSimm16(inst->GetSrcOperand(1))) {
    EmitSopk(inst->opcode == SCOpcode::s_add_i32 ? kOpSopkAdd : kOpSopkMul, EncodeScalarDst(inst, 0),
             inst->GetSrcOperand(1)->valueLow);
    return;
  }
  const uint32_t sdst = EncodeScalarDst(inst, 0);
  const uint32_t ssrc0 = EncodeScalarSrc(inst, 0);
  const uint32_t ssrc1 = EncodeScalarSrc(inst, 1);
  EmitSop2(HwU(inst), sdst, ssrc0, ssrc1);
}

void SCAssembler::EncodeSopk(SCInst* inst) {
  const SCOperand* s0 = inst->GetSrcOperand(0);
  if (!IsKind(s0, SCOperandKind::Immediate)) Fail();
  EmitSopk(HwU(inst), EncodeScalarDst(inst, 0), IsKind(s0, SCOperandKind::Immediate) ? s0->valueLow : 0);
}

// A compare-and-select becomes two instructions joined by SCC, so nothing that writes SCC may come
// between them.
void SCAssembler::EncodeSopc(SCInst* inst) {
  const SCOpcode o = inst->opcode;
  const bool select = o == SCOpcode::s_cmpsel_i32 || o == SCOpcode::s_cmpsel_u32;
  uint32_t op = HwU(inst);
  if (o == SCOpcode::s_cmp_i32 || o == SCOpcode::s_cmp_u32 || select) {
    const int32_t a = target->VopcOpcode(inst);
    if (a < 0) Fail();
    op = a < 0 ? 0 : static_cast<uint32_t>(a);
  }
  const uint32_t ssrc0 = EncodeScalarSrc(inst, 0);
  const uint32_t ssrc1 = EncodeScalarSrc(inst, 1);
  EmitSopc(op, ssrc0, ssrc1);
  if (!select) return;
  const SCOperand* d = inst->GetDstOperand(0);
  const SCOperand* s3 = inst->GetSrcOperand(3);
  // The value for a false comparison is already in the destination, so a conditional move of the
  // immediate is enough: it writes only when SCC is set.
  if (d && s3 && d->kind == s3->kind && d->number == s3->number && inst->GetSrcOffset(3) == 0 &&
      FitsSimm16(inst->GetSrcOperand(2))) {
    EmitSopk(kOpSopkCmov, EncodeScalarDst(inst, 0), inst->GetSrcOperand(2)->valueLow);
    return;
  }
  const uint32_t sdst = EncodeScalarDst(inst, 0);
  const uint32_t a = EncodeScalarSrc(inst, 2);
  const uint32_t b = EncodeScalarSrc(inst, 3);
  EmitSop2(HwOf(SCOpcode::s_cselect_b32), sdst, a, b);
}

// Without a destination the branch is one word whose offset FixBranches fills in. With one, the
// destination is the register pair for a long jump that can reach any distance.
void SCAssembler::EncodeBranch(SCInst* inst) {
  const SCOperand* d = inst->GetDstOperand(0);
  if (!d || d->kind == SCOperandKind::None) {
    bool known = false;
    for (SCOpcode o : kShortBranches) known = known || o == inst->opcode;
    if (!known) Fail();
    EmitSopp(HwU(inst), 0);
    return;
  }
  bool conditional = false;
  for (const OppositeRow& r : kOpposites) {
    if (r.branch != inst->opcode) continue;
    // The long jump has no condition of its own, so the opposite condition steps over it: a far
    // s_cbranch_scc0 becomes s_cbranch_scc1 past five words, followed by the jump.
    EmitSopp(static_cast<uint32_t>(SCRow(r.opposite).hwOpcode), kLongSkipWords);
    conditional = true;
  }
  const SCOpcode o = inst->opcode;
  if (!conditional && o != SCOpcode::s_branch && o != SCOpcode::s_endpgm && o != SCOpcode::s_barrier) {
    Fail();
    EmitSopp(0, 0);
  }
  if (o == SCOpcode::s_endpgm || o == SCOpcode::s_barrier) return;
  // Moves the recorded position past the skipping branch, so that FixBranches patches the long
  // jump and leaves the fixed skip of 5 alone.
  if (currentBlock) InfoOf(currentBlock)->controlFlowPosition = codePosition;
  EmitLongJump(inst);
}

void SCAssembler::EncodeSoppMisc(SCInst* inst) {
  const SCOpcode o = inst->opcode;
  uint32_t simm = 0;
  if (o == SCOpcode::s_nop || o == SCOpcode::s_setprio || o == SCOpcode::s_waitcnt) {
    const SCOperand* s0 = inst->GetSrcOperand(0);
    if (IsKind(s0, SCOperandKind::Immediate)) {
      simm = s0->valueLow & 0xFFFF;
    } else {
      Fail();
    }
  } else if (o == SCOpcode::s_sendmsg) {
    const auto* m = static_cast<const SCInstScalarOppMisc*>(inst);
    bool known = false;
    for (const MessageRow& r : kMessages) {
      if (r.kind != m->messageKind) continue;
      // The stream has two bits.
      known = m->stream >= 0 && m->stream <= 3;
      simm = r.code | (r.stream ? static_cast<uint32_t>(m->stream) << 8 : 0);
    }
    if (!known) Fail();
  } else {
    Fail();
  }
  EmitSopp(HwU(inst), simm & 0xFFFF);
}

}  // namespace orv::sc
