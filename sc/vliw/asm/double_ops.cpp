// 64-bit operations: a double occupies a channel pair (x, y or z, w; low word
// first), and the words of one operation read the halves crosswise.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

// Each value stands for one pattern of slots and operand halves, which EmitDoubleOp turns into
// reads. Multiply and Frexp fill all four slots; the other real forms fill one channel pair. None
// marks an opcode with no pattern here.
enum class DoubleForm : uint8_t { TwoOperand, Conversion, FromSingle, Move, Multiply, Frexp, None };

// The two range tests rely on the order of the IrOp enumerators: an opcode inserted inside either
// range becomes TwoOperand without any change here.
DoubleForm FormOf(uint32_t op) {
  using enum IrOp;
  if (op == IrAddFlt64 || (op >= IrPredSetGT64 && op <= IrPredSetGE64) || (op >= IrSetE64 && op <= IrSetGE64) ||
      op == IrMaxFlt64 || op == IrMinFlt64)
    return DoubleForm::TwoOperand;
  if (op == IrFlt64To32 || op == IrLDEXP64 || op == IrFractFlt64) return DoubleForm::Conversion;
  if (op == IrFlt32To64) return DoubleForm::FromSingle;
  if (op == IrMov64) return DoubleForm::Move;
  if (op == IrMulFlt64 || op == IrMuladd64) return DoubleForm::Multiply;
  if (op == IrFREXP64) return DoubleForm::Frexp;
  return DoubleForm::None;
}

// One source of one slot: operand k (0: none) at channel position c.
struct Read {
  // Counts from 1, so a zero-initialised Read means no source and SetSource gets an empty one.
  uint32_t operand;
  uint32_t position;
};

}  // namespace

// Encodes one 64-bit operation as two or four words of the current group, then marks their slots
// in slotMask_ and, for two-source opcodes, twoSourceMask_. Occupied slots are tested before the
// first word is written.
void TovanProgramAssembler::EmitDoubleOp(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const DoubleForm form = FormOf(op);
  if (form == DoubleForm::None) NotYet();
  RequireDirectOperands(inst, true);
  const int32_t hw = HwOpcode(op);
  if (hw < 0) c->Fail(kStatusAssemblerContract, op);
  const bool twoSource = OpcodeCapFlag(c, op, 0x10);
  // First slot of the destination pair: 0 if x or y is written, otherwise 2, which also covers an
  // instruction that writes no channel.
  const uint32_t p = (Writes(inst, 0) || Writes(inst, 1)) ? 0u : 2u;
  const bool all = form == DoubleForm::Multiply || form == DoubleForm::Frexp;
  const uint32_t first = all ? 0u : p;
  const uint32_t last = all ? 3u : p + 1;
  for (uint32_t slot = first; slot <= last; ++slot)
    if (slotMask_ & (1u << slot)) c->Fail(kStatusAssemblerContract, op);
  const int32_t r = DestGpr(inst);
  const bool plain = HasPlainRegisterResult(inst);
  const int32_t temp = 127 - target()->reservedRegisters;
  // A shift of -1 becomes 3; other values keep their low two bits, so 1 stays 1 and 2 stays 2.
  const uint32_t omod = inst->outputShift == -1 ? 3u : static_cast<uint32_t>(inst->outputShift & 3);
  for (uint32_t slot = first; slot <= last; ++slot) {
    const bool high = slot == p + 1;  // the slot that reads the low halves
    Read reads[3] = {};
    // The sign of a double sits in its high word, so negate and absolute value belong on a slot
    // that reads position 1. The crosswise forms do that in slot p; Move changes this below.
    uint32_t modifierSlot = p;
    switch (form) {
      case DoubleForm::TwoOperand:
        reads[0] = {1, high ? 0u : 1u};
        reads[1] = {2, high ? 0u : 1u};
        break;
      case DoubleForm::Conversion:
        reads[0] = {1, high ? 0u : 1u};
        // The second operand is a single 32-bit value, so both slots read position 0 instead of
        // crossing halves.
        if (op == IrOp::IrLDEXP64) reads[1] = {2, 0};
        break;
      case DoubleForm::FromSingle:
        if (!high) reads[0] = {1, 0};
        break;
      case DoubleForm::Move:
        // Move reads straight, not crosswise: slot p+1 gets the high word and therefore carries
        // the modifiers.
        reads[0] = {1, high ? 1u : 0u};
        modifierSlot = p + 1;
        break;
      case DoubleForm::Multiply: {
        // Slots 0, 1 and 2 read the high words and slot 3 alone reads the low ones, which is why
        // slot 3 takes no modifiers further down.
        const uint32_t half = slot == 3 ? 0u : 1u;
        reads[0] = {1, half};
        reads[1] = {2, half};
        if (op == IrOp::IrMuladd64) reads[2] = {3, half};
        break;
      }
      case DoubleForm::Frexp:
        reads[0] = {1, (slot == 1 || slot == 3) ? 0u : 1u};
        modifierSlot = 0;
        break;
      case DoubleForm::None: break;
    }
    uint32_t* w = Word(static_cast<int32_t>(slot));
    w[0] = w[1] = 0;
    const bool writes = Writes(inst, slot);
    const bool even = (slot & 1u) == 0;
    bool noWrite = r < 0 || !writes;
    if (twoSource) {
      // A result bound for the temp register is dropped through the write mask, unless the result
      // kind is 82.
      if (r == temp && ResultKind(inst) != 82) noWrite = true;
      Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(hw));
      Enc().Set(EncField::AluOmod, w, even ? omod : 0u);
      Enc().Set(EncField::AluWriteMask, w, noWrite ? 0u : 1u);
    } else {
      // The three-source word gets no separate output modifier: it is added to the opcode, so a
      // shift of -1 selects hw + 3. Unlike the two-source case, this applies in every slot.
      Enc().Set(EncField::AluInst3, w, static_cast<uint32_t>(hw) + omod);
    }
    uint32_t dst = noWrite ? 0u : static_cast<uint32_t>(r);
    // No write mask is set for this layout, so a slot whose channel is not wanted is pointed at
    // the temp register, where its result does no harm to live registers.
    if (!twoSource && !writes) dst = static_cast<uint32_t>(temp);
    Enc().Set(EncField::AluDstGpr, w, dst);
    Enc().Set(EncField::AluDstChan, w, slot);
    Enc().Set(EncField::AluClamp, w, (even && inst->clamp) ? 1u : 0u);
    Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
    for (int32_t s = 0; s < (twoSource ? 2 : 3); ++s) {
      const Read& rd = reads[s];
      if (rd.operand == 0 || static_cast<int32_t>(rd.operand) > inst->NumSources()) {
        SetSource(w, s, AluSource{}, false, false);
        continue;
      }
      // Absolute value is encoded only for two-source words, so a three-source operand that asks
      // for it is rejected rather than losing it.
      if (!twoSource && inst->GetOperandAbs(rd.operand)) c->Fail(kStatusAssemblerContract, op);
      bool modifiers = slot == modifierSlot;
      if (form == DoubleForm::Multiply) modifiers = slot != 3;
      const bool neg = modifiers && inst->GetOperandNeg(rd.operand);
      // In a multiply, absolute value follows the high-word slots 0 to 2; other forms use their
      // one modifier slot.
      const bool abs = twoSource && inst->GetOperandAbs(rd.operand) &&
                       (form == DoubleForm::Multiply ? op == IrOp::IrMulFlt64 && slot != 3 : modifiers);
      SetSource(w, s, EncodeSource(inst, rd.operand, rd.position), neg, abs);
    }
    slotMask_ |= 1u << slot;
    if (twoSource) twoSourceMask_ |= 1u << slot;
    // Records register and channel only for a plain result that is really written; -1 in both says
    // the slot offers none.
    SetSlotResult(static_cast<int32_t>(slot), plain && !noWrite ? r : -1, plain && !noWrite ? static_cast<int32_t>(slot) : -1);
  }
}

}  // namespace orv::sc::vliw

namespace orv::sc::vliw {

// Encodes a 64-bit bit count as two adjacent words with different opcodes for the even and odd
// slot. Only operand 1 is encoded.
void TovanProgramAssembler::EmitPairOp(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  // The pair forms exist where the encoder has opcodes for them (0 elsewhere).
  const bool mbcnt = op == IrOp::IrMbcnt64;
  const int32_t even = Enc().Query(mbcnt ? EncQuery::Mbcnt64Even : EncQuery::Bcnt64Even);
  const int32_t odd = Enc().Query(mbcnt ? EncQuery::Mbcnt64Odd : EncQuery::Bcnt64Odd);
  if ((!mbcnt && op != IrOp::IrBcnt64) || even <= 0 || odd <= 0 || inst->NumSources() < 1)
    c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst, true);
  const uint32_t p = (Writes(inst, 0) || Writes(inst, 1)) ? 0u : 2u;
  // One pair of words holds the result: a write into both pairs has no encoding.
  if (p == 0 && (Writes(inst, 2) || Writes(inst, 3))) c->Fail(kStatusAssemblerContract, op);
  for (uint32_t slot = p; slot <= p + 1; ++slot)
    if (slotMask_ & (1u << slot)) c->Fail(kStatusAssemblerContract, op);
  const int32_t r = DestGpr(inst);
  const bool plain = HasPlainRegisterResult(inst);
  const uint32_t kind = ResultKind(inst);
  // Such a result is not written, but both words are still emitted and both slots stay taken.
  const bool toTemp = r == 127 - target()->reservedRegisters && kind != 82 && kind != 95;
  const bool neg = inst->GetOperandNeg(1), abs = inst->GetOperandAbs(1);
  for (uint32_t slot = p; slot <= p + 1; ++slot) {
    uint32_t* w = Word(static_cast<int32_t>(slot));
    w[0] = w[1] = 0;
    const bool write = Writes(inst, slot) && r >= 0 && !toTemp;
    Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>((slot & 1u) == 0 ? even : odd));
    Enc().Set(EncField::AluDstGpr, w, write ? static_cast<uint32_t>(r) : 0u);
    Enc().Set(EncField::AluDstChan, w, slot);
    Enc().Set(EncField::AluWriteMask, w, write ? 1u : 0u);
    Enc().Set(EncField::AluClamp, w, inst->clamp ? 1u : 0u);
    Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
    // The source position equals the slot, so halves are not crossed: the pair z, w reads
    // positions 2 and 3. Both words carry the same modifiers.
    SetSource(w, 0, EncodeSource(inst, 1, slot), neg, abs);
    SetSource(w, 1, AluSource{}, false, false);
    slotMask_ |= 1u << slot;
    twoSourceMask_ |= 1u << slot;
    SetSlotResult(static_cast<int32_t>(slot), write && plain ? r : -1, write && plain ? static_cast<int32_t>(slot) : -1);
  }
}

}  // namespace orv::sc::vliw
