// Interpolation in the ALU: the parameter select names the attribute, the
// barycentric pair comes from a register. Only encoders with parameter
// selects have these words; elsewhere the compile fails.
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kKindPrimitiveConstant = 39;  // PRIMC: the position parameter
constexpr uint32_t kParamSelectBase = 448;
constexpr uint8_t kSwizzlePairs = 5;   // VEC_210: the pair is read in the last cycle
constexpr uint8_t kSwizzleLoad = 0;
constexpr uint32_t kKindSr = 82;
constexpr uint32_t kKindSbi = 95;
constexpr uint32_t OmodCode(int32_t shift) { return shift == -1 ? 3u : (shift >= 0 && shift <= 2 ? uint32_t(shift) : 0u); }

}  // namespace

void TovanProgramAssembler::EmitInterpolation(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const bool pairs = op == IrOp::IrInterpXY || op == IrOp::IrInterpZW;
  const int32_t hw = HwOpcode(op);
  if ((!pairs && op != IrOp::IrInterpLoadP0) || hw < 0 || inst->NumSources() < (pairs ? 2 : 1))
    c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst);
  // The words have no source modifiers to carry.
  for (uint32_t k = 1; k <= (pairs ? 2u : 1u); ++k)
    if (inst->GetOperandNeg(k) || inst->GetOperandAbs(k)) c->Fail(kStatusAssemblerContract, op);
  IRInst* param = inst->GetSourceInst(1);
  // The position parameter's number is the chip model's (not given for
  // these chips): it is refused rather than guessed.
  if (!param || ResultKind(param) == kKindPrimitiveConstant) c->Fail(kStatusAssemblerContract, op);
  const int32_t p = HasPlainRegisterResult(param) ? c->cfg->AllocatedRegister(param) : param->ops[0].number;
  // Older encoders have no parameter selects (the select would read a GPR or constant).
  if (p < 0 || !Enc().HasField(EncField::AluLdsOp) ||
      !Enc().FieldFits(EncField::AluSrc0Sel, static_cast<uint32_t>(p) + kParamSelectBase))
    c->Fail(kStatusAssemblerContract, op);
  const int32_t r = DestGpr(inst);
  const uint32_t kind = ResultKind(inst);
  const bool toTemp = r == 127 - target()->reservedRegisters && kind != kKindSr && kind != kKindSbi;
  const bool plain = HasPlainRegisterResult(inst);
  const uint32_t omod = OmodCode(inst->outputShift);
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const bool written = Writes(inst, slot);
    if (!pairs && !written) continue;
    if (slotMask_ & (1u << slot)) c->Fail(kStatusAssemblerContract, op);
    uint32_t* w = Word(static_cast<int32_t>(slot));
    w[0] = w[1] = 0;
    const bool write = written && r >= 0 && !toTemp;
    Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(hw));
    Enc().Set(EncField::AluDstGpr, w, write ? static_cast<uint32_t>(r) : 0u);
    Enc().Set(EncField::AluDstChan, w, slot);
    Enc().Set(EncField::AluWriteMask, w, write ? 1u : 0u);
    Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
    // The pair forms scale and clamp on the even slots only.
    const bool modifiers = !pairs || (slot & 1u) == 0;
    Enc().Set(EncField::AluOmod, w, modifiers ? omod : 0u);
    Enc().Set(EncField::AluClamp, w, modifiers && inst->clamp ? 1u : 0u);
    if (pairs) {
      // Odd slots read the pair's x, even slots its y; each slot the parameter's own channel.
      SetSource(w, 0, EncodeSource(inst, 2, (slot & 1u) ? 0u : 1u), false, false);
      SetSource(w, 1, AluSource{}, false, false);
      Enc().SetInterpSel(w, 1, static_cast<uint32_t>(p));
      Enc().SetInterpChan(w, 1, slot);
    } else {
      SetSource(w, 1, AluSource{}, false, false);
      Enc().SetInterpSel(w, 0, static_cast<uint32_t>(p));
      Enc().SetInterpChan(w, 0, slot);
    }
    slotMask_ |= 1u << slot;
    twoSourceMask_ |= 1u << slot;
    fixedSwizzleMask_ |= 1u << slot;
    fixedSwizzle_[slot] = pairs ? kSwizzlePairs : kSwizzleLoad;
    SetSlotResult(static_cast<int32_t>(slot), write && plain ? r : -1, write && plain ? static_cast<int32_t>(slot) : -1);
  }
}

}  // namespace orv::sc::vliw
