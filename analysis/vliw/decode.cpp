// Decoders from raw VLIW words to the normalised records.
#include <cstring>

#include "analysis/vliw/disassembler.h"
#include "analysis/vliw/names.h"

namespace orv::vliw {
namespace {

// DS and GDS relative modes: raw 1 is the loop index (5), raw 2 the second mode (6).
constexpr std::uint8_t kDsRelMode[4] = {0, 5, 6, 0};

}  // namespace

// Decodes a two-word control flow instruction. The record is cleared before the target check, so a
// rejected target leaves defaults behind. A bad opcode is reported but does not stop the decode:
// the raw number stays in the record and the remaining fields are still filled.
void TovanDisassembler::ConvertCfRawBitsToCfNormalStruct(const std::uint32_t* w, CfNormalStruct* out,
                                                         DisasmTarget t) {
  *out = {};
  if (!IsValidTarget(t)) {
    Fail("ERROR: ConvertCfRawBitsToCfNormalStruct - invalid target\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  out->encoding = static_cast<std::uint8_t>(Bits(w1, 28, 2));
  out->popCount = static_cast<std::uint8_t>(Bits(w1, 0, 3));
  out->cfConst = static_cast<std::uint8_t>(Bits(w1, 3, 5));
  out->cond = static_cast<std::uint8_t>(Bits(w1, 8, 2));
  out->barrier = Bit(w1, 31);
  // The two families share the fields read above but place the rest differently in word 1: the
  // opcode is 7 bits from bit 23 here and 8 bits from bit 22 below, and the valid pixel flag sits
  // at bit 22 here and at bit 20 below.
  if (IsTovanGroup(t)) {
    out->addr = w0;
    std::uint32_t count = Bits(w1, 10, 3);
    // Ulvan targets keep a fourth count bit apart from the low three. Low bits of 5 with bit 19
    // set give 5 | 8 = 13.
    if (IsUlvanTarget(t)) count |= Bits(w1, 19, 1) << 3;
    out->count = static_cast<std::uint8_t>(count);
    out->callCount = static_cast<std::uint8_t>(Bits(w1, 13, 6));
    out->validPixel = Bit(w1, 22);
    out->endOfProgram = Bit(w1, 21);
    out->wholeQuad = Bit(w1, 30);
    const std::uint32_t raw = Bits(w1, 23, 7);
    out->opcode = static_cast<std::uint8_t>(raw);
    if (raw >= 30) {
      Fail("ERROR: ConvertCfRawBitsToCfNormalStruct - invalid cf inst\n");
    }
    // Must leave here, since the code below would read the same words with the other family's bit
    // positions and overwrite the record.
    return;
  }
  // The address is the low 24 bits of word 0 here, while the Tovan group takes the whole word.
  out->addr = Bits(w0, 0, 24);
  out->count = static_cast<std::uint8_t>(Bits(w1, 10, 6));
  // One 6-bit field serves as both counts in this layout, so both members get the same value.
  out->callCount = out->count;
  out->validPixel = Bit(w1, 20);
  const std::uint32_t raw = Bits(w1, 22, 8);
  // An 8-bit raw opcode can reach 255, so the bound must be tested before it indexes the table. An
  // out-of-range number is stored unmapped.
  if (raw >= static_cast<std::uint32_t>(kVexanCfRawCount)) {
    out->opcode = static_cast<std::uint8_t>(raw);
    Fail("ERROR: ConvertCfRawBitsToCfNormalStruct - invalid cf inst\n");
  } else {
    out->opcode = kVexanCfMap[raw];
  }
  if (t == DisasmTarget::Vexan) {
    out->endOfProgram = Bit(w1, 21);
    out->wholeQuad = Bit(w1, 30);
  } else {
    // No end bit is read for the other targets of this group; the end is a separate opcode. The
    // test compares the stored opcode, so it has to come after the table lookup above.
    out->endOfProgram = out->opcode == kCfEnd;
    out->wholeQuad = false;
  }
}

// Decodes the control flow instruction that starts an ALU clause. The constant bank, mode and line
// fields are read first, then the extended form takes its own path because it reuses word 0 bits
// that otherwise hold the clause address.
void TovanDisassembler::ConvertCfRawBitsToCfAluStruct(const std::uint32_t* w, CfAluStruct* out,
                                                      DisasmTarget t) {
  *out = {};
  if (!IsValidTarget(t)) {
    Fail("ERROR: ConvertCfRawBitsToCfAluStruct - invalid target\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  out->encoding = static_cast<std::uint8_t>(Bits(w1, 28, 2));
  // This 4-bit field overlaps the encoding: its top two bits are bits 28 and 29. An encoding of 2
  // with bits 26 and 27 holding 1 gives opcode 2 * 4 + 1 = 9.
  out->opcode = static_cast<std::uint8_t>(Bits(w1, 26, 4));
  out->bank[0] = static_cast<std::uint8_t>(Bits(w0, 22, 4));
  out->bank[1] = static_cast<std::uint8_t>(Bits(w0, 26, 4));
  out->mode[0] = static_cast<std::uint8_t>(Bits(w0, 30, 2));
  out->mode[1] = static_cast<std::uint8_t>(Bits(w1, 0, 2));
  out->lineAddr[0] = static_cast<std::uint8_t>(Bits(w1, 2, 8));
  out->lineAddr[1] = static_cast<std::uint8_t>(Bits(w1, 10, 8));
  // In the extended form bits 4 to 11 of word 0 hold four 2-bit index modes, at bits 4, 6, 8 and
  // 10. Returning early keeps them from being read as part of the address; address, count, whole
  // quad and barrier stay at their cleared values.
  if (out->opcode == kAluCfExtended && IsVexanGroup(t)) {
    for (int i = 0; i < 4; ++i) out->bankIndexMode[i] = static_cast<std::uint8_t>(Bits(w0, 4 + 2 * i, 2));
    return;
  }
  out->addr = Bits(w0, 0, 22);
  out->count = static_cast<std::uint8_t>(Bits(w1, 18, 7));
  // Bit 25 means different things per target, so it goes into separate fields and the one not
  // chosen stays false.
  if (IsTovanTarget(t))
    out->usesWaterfall = Bit(w1, 25);
  else
    out->unprintedFlag = Bit(w1, 25);
  out->wholeQuad = Bit(w1, 30);
  out->barrier = Bit(w1, 31);
}

// Decodes the export and memory write form of a control flow instruction. The order matters: the
// raw opcode is mapped first, because the mapped opcode then decides how the low bits of both
// words are split.
void TovanDisassembler::ConvertCfRawBitsToCfExpStruct(const std::uint32_t* w, CfExpStruct* out,
                                                      DisasmTarget t) {
  *out = {};
  if (!IsValidTarget(t)) {
    Fail("ERROR: ConvertCfRawBitsToCfExpStruct - invalid target\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  const bool vexan = IsVexanGroup(t);
  out->encoding = static_cast<std::uint8_t>(Bits(w1, 28, 2));
  out->type = static_cast<std::uint8_t>(Bits(w0, 13, 2));
  out->rwGpr = static_cast<std::uint8_t>(Bits(w0, 15, 7));
  out->rwRel = Bit(w0, 22);
  out->indexGpr = static_cast<std::uint8_t>(Bits(w0, 23, 7));
  out->elemSize = static_cast<std::uint8_t>(Bits(w0, 30, 2));
  out->barrier = Bit(w1, 31);

  std::uint32_t raw;
  if (vexan) {
    out->burstCount = static_cast<std::uint8_t>(Bits(w1, 16, 4));
    // Bit 21 counts as the end of program on Vexan alone within this group; for its other targets
    // the flag stays false.
    out->endOfProgram = t == DisasmTarget::Vexan && Bit(w1, 21);
    out->validPixel = Bit(w1, 20);
    out->mark = Bit(w1, 30);
    raw = Bits(w1, 22, 8);
  } else {
    out->burstCount = static_cast<std::uint8_t>(Bits(w1, 17, 4));
    out->endOfProgram = Bit(w1, 21);
    out->validPixel = Bit(w1, 22);
    out->wholeQuad = Bit(w1, 30);
    raw = Bits(w1, 23, 7);
  }
  // Each family has its own table, so the limit comes from the table about to be indexed. Raw
  // opcodes are up to 8 bits wide in one layout and 7 in the other.
  const std::uint32_t limit = vexan ? kVexanExpMap.size() : kTovanExpMap.size();
  if (raw >= limit) {
    out->opcode = static_cast<std::uint8_t>(raw);
    Fail("ERROR: ConvertCfRawBitsToCfExpStruct - invalid export op\n");
  } else {
    out->opcode = vexan ? kVexanExpMap[raw] : kTovanExpMap[raw];
  }

  const unsigned op = out->opcode;
  // The low 13 bits of word 0 are either split into RAT fields or taken whole as the array base.
  // With 0x23 there, a RAT form gives id 3 and instruction 2, while another form gives base 35.
  if (vexan && IsRatForm(op)) {
    out->ratId = static_cast<std::uint8_t>(Bits(w0, 0, 4));
    out->ratInst = static_cast<std::uint8_t>(Bits(w0, 4, 6));
    out->ratIndexMode = static_cast<std::uint8_t>(Bits(w0, 11, 2));
  } else {
    out->arrayBase = static_cast<std::uint16_t>(Bits(w0, 0, 13));
  }
  // Export forms use the low 12 bits of word 1 as four 3-bit channel selects and always have a
  // full mask. Other forms hold an array size there and a mask in bits 12 to 15, so their selects
  // are filled with the identity order 0, 1, 2, 3.
  if (IsExportForm(op)) {
    for (int i = 0; i < 4; ++i) out->sel[i] = static_cast<std::uint8_t>(Bits(w1, 3 * i, 3));
    out->compMask = 0xF;
  } else {
    out->arraySize = static_cast<std::uint16_t>(Bits(w1, 0, 12));
    out->compMask = static_cast<std::uint8_t>(Bits(w1, 12, 4));
    for (int i = 0; i < 4; ++i) out->sel[i] = static_cast<std::uint8_t>(i);
  }
  // Runs last, so the record is already complete when one of these RAT instructions is reported on
  // Wyran.
  if (t == DisasmTarget::Wyran && IsRatForm(op)) {
    switch (out->ratInst) {
      case 2: case 3: case 5: case 6: case 17: case 35: case 37: case 38: case 49:
        WriteErrorf("ERROR: ConvertCfRawBitsToCfExpStruct rat op %s is not supported on post Vexan targets\n",
                    RatOpName(out->ratInst));
        // The message needs the operation's name and goes through the formatted writer, so the
        // error flag is set here directly.
        error_ = true;
        break;
      default:
        break;
    }
  }
}

// Decodes a jump table instruction, which exists for the Vexan group alone; for another target the
// record stays cleared. The 24-bit address shares word 0 with the select, which occupies the three
// bits just above it.
void TovanDisassembler::ConvertCfRawBitsToJumpTableStruct(const std::uint32_t* w, JumpTableStruct* out,
                                                          DisasmTarget t) {
  *out = {};
  if (!IsVexanGroup(t)) {
    Fail("ERROR: JUMPTABLE OP is for Vexan+ only\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  const bool vexan = t == DisasmTarget::Vexan;
  out->barrier = Bit(w1, 31);
  // Whole quad and end of program are taken from the word on Vexan and stay false on the other
  // targets of the group.
  out->wholeQuad = vexan && Bit(w1, 30);
  out->validPixel = Bit(w1, 20);
  out->endOfProgram = vexan && Bit(w1, 21);
  out->cfConst = static_cast<std::uint8_t>(Bits(w1, 3, 5));
  out->cond = static_cast<std::uint8_t>(Bits(w1, 8, 2));
  out->addr = Bits(w0, 0, 24);
  out->select = static_cast<std::uint8_t>(Bits(w0, 24, 3));
}

// Decodes a global wave sync instruction. The fields are filled before the opcode is checked, so a
// mismatch sets the error flag but still leaves a complete record for the caller.
void TovanDisassembler::ConvertCfRawBitsToGwsOpStruct(const std::uint32_t* w, GwsOpStruct* out,
                                                      DisasmTarget t) {
  *out = {};
  if (!IsVexanGroup(t)) {
    Fail("ERROR: GWS OP is for Vexan up only\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  out->value = static_cast<std::uint16_t>(Bits(w0, 0, 10));
  out->resourceId = static_cast<std::uint8_t>(Bits(w0, 16, 5));
  out->isSigned = Bit(w0, 25);
  out->valueIndexMode = static_cast<std::uint8_t>(Bits(w0, 26, 2));
  out->resourceIndexMode = static_cast<std::uint8_t>(Bits(w0, 28, 2));
  out->operation = static_cast<std::uint8_t>(Bits(w0, 30, 2));
  out->barrier = Bit(w1, 31);
  out->cond = static_cast<std::uint8_t>(Bits(w1, 8, 2));
  const std::uint32_t raw = Bits(w1, 22, 8);
  // A raw opcode beyond the table is compared as it stands, which avoids reading past the table's
  // end. The message below prints the raw number, not the mapped one.
  const unsigned mapped = raw < static_cast<std::uint32_t>(kVexanCfRawCount) ? kVexanCfMap[raw] : raw;
  if (mapped != kCfGlobalWaveSync) {
    WriteLinef("ERROR: gws_op cf_inst(%u) is not equal to TovanPLUS_CF_INST_GLOBAL_WAVE_SYNC(%d)\n", raw,
               static_cast<int>(kCfGlobalWaveSync));
    error_ = true;
  }
}

// Decodes one two-word ALU instruction. Operands 0 and 1 and the destination sit at the same bits
// in both forms and are read first; word 1 then splits into a two-operand form with modifiers or a
// three-operand form. The LDS index operation undoes part of the shared decode at the end.
void TovanDisassembler::ConvertAluRawBitsToAluStruct(const std::uint32_t* w, AluStruct* out, DisasmTarget t) {
  *out = {};
  if (!IsValidTarget(t)) {
    Fail("ERROR: ConvertAluRawBitsToAluStruct - invalid target\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  const bool vexan = IsVexanGroup(t);
  const std::uint32_t indexMode = Bits(w0, 26, 3);
  // One 3-bit index mode applies to the whole instruction, and an operand's own bit says whether
  // it uses it. The stored value is the mode plus one so that 0 can mean not relative: mode 4
  // becomes 5 with the bit set and 0 without it.
  auto relMode = [indexMode](bool relBit) { return static_cast<std::uint8_t>(relBit ? indexMode + 1 : 0); };
  auto select = [vexan](std::uint32_t raw) {
    // Moves two select ranges of the Vexan group above the 9-bit raw range, so they cannot be
    // confused with the same raw numbers on other targets. Raw 256 becomes 768 and raw 481 becomes
    // 993, while raw 320 is unchanged.
    if (vexan && ((raw >= 256 && raw <= 319) || (raw >= 448 && raw <= 481))) raw += 512;
    return static_cast<std::uint16_t>(raw);
  };

  // The final false is the absolute value flag. It has a bit in the two-operand form alone and is
  // filled in there.
  out->src[0] = {select(Bits(w0, 0, 9)), relMode(Bit(w0, 9)), static_cast<std::uint8_t>(Bits(w0, 10, 2)),
                 Bit(w0, 12), false};
  out->src[1] = {select(Bits(w0, 13, 9)), relMode(Bit(w0, 22)), static_cast<std::uint8_t>(Bits(w0, 23, 2)),
                 Bit(w0, 25), false};
  out->predSel = static_cast<std::uint8_t>(Bits(w0, 29, 2));
  out->last = Bit(w0, 31);
  // Zero in bits 15 to 17 marks the two-operand form. In the other form these bits are the top of
  // the opcode, so they cannot all be zero there.
  out->isOp2 = Bits(w1, 15, 3) == 0;
  out->bankSwizzle = static_cast<std::uint8_t>(Bits(w1, 18, 3));
  out->dst.gpr = static_cast<std::uint16_t>(Bits(w1, 21, 7));
  out->dst.rel = relMode(Bit(w1, 28));
  out->dst.chan = static_cast<std::uint8_t>(Bits(w1, 29, 2));
  out->dst.clamp = Bit(w1, 31);

  if (out->isOp2) {
    out->src[0].abs = Bit(w1, 0);
    out->src[1].abs = Bit(w1, 1);
    out->updateExecMask = Bit(w1, 2);
    out->updatePred = Bit(w1, 3);
    out->dst.writeMask = Bit(w1, 4);
    std::uint32_t raw;
    // The fog merge bit pushes the output modifier and the opcode up by one bit on Tovan targets.
    // Both opcode fields end at bit 17, and since bits 15 to 17 are zero here, raw is at most 127
    // in this layout and 255 in the other.
    if (IsTovanTarget(t)) {
      out->fogMerge = Bit(w1, 5);
      out->dst.omod = static_cast<std::uint8_t>(Bits(w1, 6, 2));
      raw = Bits(w1, 8, 10);
    } else {
      out->dst.omod = static_cast<std::uint8_t>(Bits(w1, 5, 2));
      // On Wyran the same two bits are stored under both meanings; the decoder does not choose
      // between them.
      if (t == DisasmTarget::Wyran) out->execMaskOp = static_cast<std::uint8_t>(Bits(w1, 5, 2));
      raw = Bits(w1, 7, 11);
    }
    const std::uint32_t limit = vexan ? 226 : 126;
    // The limit is the last accepted opcode, not a count, and must be tested before the table is
    // indexed. A larger number is kept raw in the record.
    if (raw > limit) {
      out->opcode = static_cast<std::uint16_t>(raw);
      Fail("ERROR: ConvertAluRawBitsToAluStruct - invalid alu op2\n");
    } else if (vexan) {
      out->opcode = kVexanOp2Map[raw];
    } else {
      // Outside the Vexan group the raw number is already the normalised one, apart from a gap: 83
      // and 96 pass unchanged, while 84 to 95 become the invalid opcode.
      out->opcode = (raw >= 84 && raw <= 95) ? kAluOpInvalid : static_cast<std::uint16_t>(raw);
    }
    return;
  }

  // Bits 15 to 17 are not all zero on this path, so raw lies between 4 and 31.
  const std::uint32_t raw = Bits(w1, 13, 5);
  out->opcode = vexan ? kVexanOp3Map[raw] : kTovanOp3Map[raw];
  out->src[2] = {select(Bits(w1, 0, 9)), relMode(Bit(w1, 9)), static_cast<std::uint8_t>(Bits(w1, 10, 2)),
                 Bit(w1, 12), false};
  // The three-operand form has no write mask bit, because bit 4 of word 1 belongs to the third
  // source's select. The result is therefore marked as written.
  out->dst.writeMask = true;
  if (vexan && out->opcode == kOp3LdsIdx) {
    // The LDS index operation reuses the negate, GPR and clamp bits.
    out->ldsOp = static_cast<std::uint8_t>(Bits(w1, 21, 6));
    // Gathers a 6-bit offset from scattered bits, lowest first: word 1 bits 27, 12, 28 and 31,
    // then word 0 bits 12 and 25. With word 1 bit 28 and word 0 bit 12 set, the offset is 4 + 16 =
    // 20.
    out->ldsOffset = static_cast<std::uint8_t>(Bits(w1, 27, 1) | Bits(w1, 12, 1) << 1 | Bits(w1, 28, 1) << 2 |
                                               Bits(w1, 31, 1) << 3 | Bits(w0, 12, 1) << 4 |
                                               Bits(w0, 25, 1) << 5);
    // The shared decode above has already read these bits as negates, destination register,
    // relative mode and clamp. Clearing them keeps operation and offset bits from showing up as
    // operand modifiers.
    for (auto& s : out->src) s.neg = false;
    out->dst.gpr = 0;
    out->dst.rel = 0;
    out->dst.clamp = false;
    out->dst.writeMask = false;
  }
}

// Decodes a three-word texture fetch. Word 0 holds the operation, resource and source register,
// word 1 the destination and coordinate flags, and word 2 the offsets, sampler and source selects.
void TovanDisassembler::ConvertTexRawBitsToTexStruct(const std::uint32_t* w, TexStruct* out, DisasmTarget t) {
  *out = {};
  if (!IsValidTarget(t)) {
    Fail("ERROR: ConvertTexRawBitsToTexStruct - invalid target\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1], w2 = w[2];
  const bool vexan = IsVexanGroup(t);
  const std::uint32_t raw = Bits(w0, 0, 5);
  out->opcode = vexan ? kVexanTexMap[raw] : static_cast<std::uint8_t>(raw);
  // Bits 5 and 6 form a modifier on the Vexan group, while other targets use bit 5 alone as a
  // flag. The index modes are read for the Vexan group and stay 0 elsewhere.
  if (vexan) {
    out->instMod = static_cast<std::uint8_t>(Bits(w0, 5, 2));
    out->resourceIndexMode = static_cast<std::uint8_t>(Bits(w0, 25, 2));
    out->samplerIndexMode = static_cast<std::uint8_t>(Bits(w0, 27, 2));
  } else {
    out->fracMode = Bit(w0, 5);
  }
  if (IsUlvanTarget(t)) out->unprintedFlag = Bit(w0, 24);
  out->fetchWholeQuad = Bit(w0, 7);
  out->resourceId = static_cast<std::uint8_t>(Bits(w0, 8, 8));
  out->src.gpr = static_cast<std::uint16_t>(Bits(w0, 16, 7));
  // A single bit expands to relative mode 5, the loop index number that the DS table above also
  // uses.
  out->src.rel = Bit(w0, 23) ? 5 : 0;
  out->dst.gpr = static_cast<std::uint16_t>(Bits(w1, 0, 7));
  out->dst.rel = Bit(w1, 7) ? 5 : 0;
  for (int i = 0; i < 4; ++i) {
    out->dst.sel[i] = static_cast<std::uint8_t>(Bits(w1, 9 + 3 * i, 3));
    out->coordNormalised[i] = Bit(w1, 28 + i);
    out->src.sel[i] = static_cast<std::uint8_t>(Bits(w2, 20 + 3 * i, 3));
  }
  // The bias and the offsets below are stored as raw bit fields without sign extension, so a 5-bit
  // offset with every bit set arrives as 31.
  out->lodBias = static_cast<std::uint8_t>(Bits(w1, 21, 7));
  for (int i = 0; i < 3; ++i) out->offset[i] = static_cast<std::uint8_t>(Bits(w2, 5 * i, 5));
  out->samplerId = static_cast<std::uint8_t>(Bits(w2, 15, 5));
}

void TovanDisassembler::ConvertVtxRawBitsToVtxStruct(const std::uint32_t* w, VtxStruct* out, DisasmTarget t) {
  *out = {};
  if (!IsValidTarget(t)) {
    Fail("ERROR: ConvertVtxRawBitsToVtxStruct - invalid target\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1], w2 = w[2];
  const bool vexan = IsVexanGroup(t);
  const std::uint32_t raw = Bits(w0, 0, 5);
  // On the Vexan group raw 3 to 13 are replaced by 255 as a marker for no valid operation. Other
  // numbers, and every number on the remaining targets, pass through unchanged.
  out->opcode = (vexan && raw >= 3 && raw <= 13) ? 255 : static_cast<std::uint8_t>(raw);
  out->fetchType = static_cast<std::uint8_t>(Bits(w0, 5, 2));
  out->fetchWholeQuad = Bit(w0, 7);
  out->bufferId = static_cast<std::uint8_t>(Bits(w0, 8, 8));
  out->src.gpr = static_cast<std::uint16_t>(Bits(w0, 16, 7));
  out->src.rel = Bit(w0, 23) ? 5 : 0;
  out->src.sel[0] = static_cast<std::uint8_t>(Bits(w0, 24, 2));
  // Wyran has no mega fetch count: bit 31, the top bit of that count elsewhere, is the coalesced
  // read flag. The count stays 0 and mega fetch is set as a fixed value.
  if (t == DisasmTarget::Wyran) {
    out->coalescedRead = Bit(w0, 31);
    out->megaFetch = true;
  } else {
    out->megaFetchCount = static_cast<std::uint8_t>(Bits(w0, 26, 6));
    out->megaFetch = Bit(w2, 19);
  }
  out->dst.gpr = static_cast<std::uint16_t>(Bits(w1, 0, 7));
  out->dst.rel = Bit(w1, 7) ? 5 : 0;
  // The semantic id covers the same eight bits as the destination register and its relative bit,
  // and both readings are stored. A low byte of 0x85 gives register 5 with relative mode 5, and
  // semantic id 133.
  out->semanticId = static_cast<std::uint8_t>(Bits(w1, 0, 8));
  for (int i = 0; i < 4; ++i) out->dst.sel[i] = static_cast<std::uint8_t>(Bits(w1, 9 + 3 * i, 3));
  out->useConstFields = Bit(w1, 21);
  out->dataFormat = static_cast<std::uint8_t>(Bits(w1, 22, 6));
  out->numFormat = static_cast<std::uint8_t>(Bits(w1, 28, 2));
  out->formatComp = Bit(w1, 30);
  out->srcMode = Bit(w1, 31);
  out->offset = static_cast<std::uint16_t>(Bits(w2, 0, 16));
  out->endianSwap = static_cast<std::uint8_t>(Bits(w2, 16, 2));
  out->constBufNoStride = Bit(w2, 18);
  if (IsUlvanTarget(t) || vexan) out->unprintedFlag = Bit(w2, 20);
  if (vexan) out->bufferIndexMode = static_cast<std::uint8_t>(Bits(w2, 21, 2));
}

// Decodes a three-word memory read for Ulvan targets and the Vexan group. Either check that fails
// returns with the record still cleared.
void TovanDisassembler::ConvertMemRdRawBitsToMemRdStruct(const std::uint32_t* w, MemRdStruct* out,
                                                         DisasmTarget t) {
  *out = {};
  if (!IsUlvanTarget(t) && !IsVexanGroup(t)) {
    Fail("ERROR: Mem Read Inst for Lunsk and later\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1], w2 = w[2];
  if (IsUlvanTarget(t) && Bits(w0, 0, 5) != kVtxMem) {
    Fail("ERROR: Mem Read Inst needs vtx_inst set to vtx_inst_mem\n");
    return;
  }
  const std::uint32_t rawOp = Bits(w0, 8, 3);
  // The 3-bit operation is numbered differently in the two families, so each has its own table,
  // indexed with 0 to 7.
  out->memOp = IsVexanGroup(t) ? kVexanMemOpMap[rawOp] : kUlvanMemOpMap[rawOp];
  out->elemSize = static_cast<std::uint8_t>(Bits(w0, 5, 2));
  out->fetchWholeQuad = Bit(w0, 7);
  out->uncached = Bit(w0, 11);
  out->indexed = Bit(w0, 12);
  out->src.gpr = static_cast<std::uint16_t>(Bits(w0, 16, 7));
  out->src.rel = Bit(w0, 23) ? 5 : 0;
  out->src.sel[0] = static_cast<std::uint8_t>(Bits(w0, 24, 2));
  out->burstCount = static_cast<std::uint8_t>(Bits(w0, 26, 4));
  if (t == DisasmTarget::Wyran) out->coalescedRead = Bit(w0, 31);
  out->dst.gpr = static_cast<std::uint16_t>(Bits(w1, 0, 7));
  out->dst.rel = Bit(w1, 7) ? 5 : 0;
  for (int i = 0; i < 4; ++i) out->dst.sel[i] = static_cast<std::uint8_t>(Bits(w1, 9 + 3 * i, 3));
  out->dataFormat = static_cast<std::uint8_t>(Bits(w1, 22, 6));
  out->numFormat = static_cast<std::uint8_t>(Bits(w1, 28, 2));
  out->formatComp = Bit(w1, 30);
  out->srcMode = Bit(w1, 31);
  out->arrayBase = static_cast<std::uint16_t>(Bits(w2, 0, 13));
  out->endianSwap = static_cast<std::uint8_t>(Bits(w2, 16, 2));
  out->arraySize = static_cast<std::uint16_t>(Bits(w2, 20, 12));
}

// Decodes a data sharing read, which is accepted on Ulvan targets alone and must carry the memory
// opcode in its low five bits. If either condition fails, the record stays cleared.
void TovanDisassembler::ConvertMemDsrRawBitsToMemDsrStruct(const std::uint32_t* w, MemDsrStruct* out,
                                                           DisasmTarget t) {
  *out = {};
  if (!IsUlvanTarget(t)) {
    Fail("ERROR: Data sharing read is valid only for Lunsk.");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  if (Bits(w0, 0, 5) != kVtxMem) {
    Fail("ERROR: Data sharing read needs vtx_inst set to vtx_inst_mem\n");
    return;
  }
  out->memOp = static_cast<std::uint8_t>(Bits(w0, 8, 3));
  out->src.gpr = static_cast<std::uint16_t>(Bits(w0, 11, 7));
  // The 2-bit raw mode goes through the table to reach the shared numbering: 1 becomes 5, 2
  // becomes 6, and both 0 and 3 become 0.
  out->src.rel = kDsRelMode[Bits(w0, 18, 2)];
  out->src.sel[0] = static_cast<std::uint8_t>(Bits(w0, 20, 3));
  out->src.sel[1] = static_cast<std::uint8_t>(Bits(w0, 23, 3));
  out->readOffset = static_cast<std::uint8_t>(Bits(w0, 26, 6));
  out->dstGpr = static_cast<std::uint16_t>(Bits(w1, 0, 7));
  out->dstRel = kDsRelMode[Bits(w1, 7, 2)];
  for (int i = 0; i < 4; ++i) out->writeEnable[i] = Bit(w1, 9 + i);
  out->broadcast = Bit(w1, 16);
  out->waterfall = Bit(w1, 17);
  out->readMode = static_cast<std::uint8_t>(Bits(w1, 20, 3));
}

// Decodes a data sharing write, with the same preconditions as the read. The source register and
// relative mode sit at the same bits as in the read, but the rest of the words is laid out
// differently.
void TovanDisassembler::ConvertMemDswRawBitsToMemDswStruct(const std::uint32_t* w, MemDswStruct* out,
                                                           DisasmTarget t) {
  *out = {};
  if (!IsUlvanTarget(t)) {
    Fail("ERROR: DS Write is for Nostrel up and CS only\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1];
  if (Bits(w0, 0, 5) != kVtxMem) {
    Fail("ERROR: Data sharing write needs vtx_inst set to vtx_inst_mem\n");
    return;
  }
  out->memOp = static_cast<std::uint8_t>(Bits(w0, 8, 3));
  out->src.gpr = static_cast<std::uint16_t>(Bits(w0, 11, 7));
  out->src.rel = kDsRelMode[Bits(w0, 18, 2)];
  // Four selects fill bits 20 to 31 of word 0; the read has two selects there, followed by its
  // offset.
  for (int i = 0; i < 4; ++i) out->src.sel[i] = static_cast<std::uint8_t>(Bits(w0, 20 + 3 * i, 3));
  out->writeValue = static_cast<std::uint8_t>(Bits(w1, 0, 6));
  out->stride = static_cast<std::uint8_t>(Bits(w1, 16, 7));
  out->simdRelative = Bit(w1, 31);
}

// Decodes a three-word GDS operation for the Vexan group. Once the target is accepted, errors are
// reported without stopping, so the record is filled to the end even when the memory opcode or the
// operation is wrong.
void TovanDisassembler::ConvertGdsOpRawBitsToGdsOpStruct(const std::uint32_t* w, GdsOpStruct* out,
                                                         DisasmTarget t) {
  *out = {};
  if (!IsVexanGroup(t)) {
    Fail("ERROR: GDS OP is for Vexan up only\n");
    return;
  }
  const std::uint32_t w0 = w[0], w1 = w[1], w2 = w[2];
  const std::uint32_t inst = Bits(w0, 0, 5);
  if (inst != kVtxMem) {
    WriteLinef("ERROR: gds_op mem_inst(%u) is not equal to SQ_MEM_INST_MEM(%d)\n", inst, 2);
    error_ = true;
  }
  const std::uint32_t rawOp = Bits(w0, 8, 3);
  // The raw operation falls into three cases: 0 to 3 are already normalised, 4 and 5 are
  // translated by the table, and 6 and 7 are reported and stored as invalid.
  if (rawOp == 6 || rawOp == 7) {
    Fail("ERROR: ConvertGdsOpRawBitsToGdsOpStruct - invalid gds_op mem_op\n");
    out->memOp = kMemInvalid;
  } else if (rawOp == 4 || rawOp == 5) {
    out->memOp = kVexanMemOpMap[rawOp];
  } else {
    out->memOp = static_cast<std::uint8_t>(rawOp);
  }
  out->src.gpr = static_cast<std::uint16_t>(Bits(w0, 11, 7));
  out->src.rel = kDsRelMode[Bits(w0, 18, 2)];
  for (int i = 0; i < 3; ++i) out->src.sel[i] = static_cast<std::uint8_t>(Bits(w0, 20 + 3 * i, 3));
  out->dst.gpr = static_cast<std::uint16_t>(Bits(w1, 0, 7));
  out->dst.rel = kDsRelMode[Bits(w1, 7, 2)];
  const std::uint32_t gdsOp = Bits(w1, 9, 6);
  // Accepts 0 to 19, 32 to 57 and 63, and stores 255 for the gaps between them. So 57 stays 57,
  // while 20 and 58 become 255.
  out->gdsOp = (gdsOp <= 19 || (gdsOp >= 32 && gdsOp <= 57) || gdsOp == 63) ? static_cast<std::uint8_t>(gdsOp) : 255;
  out->offset = static_cast<std::uint8_t>(Bits(w1, 16, 7));
  out->unprinted2 = static_cast<std::uint8_t>(Bits(w1, 24, 2));
  out->uavId = static_cast<std::uint8_t>(Bits(w1, 26, 3));
  out->allocConsume = Bit(w1, 30);
  out->unprintedFlag = Bit(w1, 31);
  // The destination selects start at bit 0 of word 2 here, because word 1 holds the operation at
  // bit 9, where the fetch decoders above find their destination selects.
  for (int i = 0; i < 4; ++i) out->dst.sel[i] = static_cast<std::uint8_t>(Bits(w2, 3 * i, 3));
}

}  // namespace orv::vliw
