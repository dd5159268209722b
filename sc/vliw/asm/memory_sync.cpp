// Memory synchronisation and the execution mask. A fence or timer that the
// memory-order pass found behind unacknowledged writes waits for them. The
// read of the execution mask puts its low and high words in x and y of the
// instruction's register; the words are read under a push whose ALU clause
// pops after itself, so the mask the program sees is the one of the threads
// that reach the read.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

// Source selects of the execution mask's two words.
constexpr uint32_t kSelExecMaskLow = 230;
constexpr uint32_t kSelExecMaskHigh = 229;
constexpr uint32_t kAluPopAfter = 10;
constexpr uint32_t kInstWholeQuadFlag = 0x1000;
// The memory-order pass's words on a fence: it orders memory, and it waits
// for the writes before it.
constexpr uint32_t kWordFenceMemory = 14;
constexpr uint32_t kWordFenceAck = 15;

}  // namespace

int32_t TovanProgramAssembler::EmitFenceOrTimer(IRInst* inst, int32_t, Compiler*) {
  if (!inst->info || !inst->info->Has(OpProp::IsFenceOrTimer)) return 0;
  if (inst->OpWord(kWordFenceMemory) == 0 || inst->OpWord(kWordFenceAck) == 0) return 0;
  // The wait is a CF word: nothing of the group may be pending.
  if (slotMask_ != 0 || fetchPending_) compiler()->Fail(kStatusAssemblerContract, inst->Opcode());
  for (SlotResult& r : previous_) r = SlotResult{};
  for (SlotResult& r : current_) r = SlotResult{};
  if (OpenClauseKind() != kClauseNone) CloseClause();
  EmitWaitAck();
  return 0;
}

int32_t TovanProgramAssembler::EmitLdVpmAcMask(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  const int32_t d = DestGpr(inst);
  // The two words need a register of their own, written in x and y.
  if (d < 0 || d > 127 || slotMask_ != 0) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const int32_t mov = HwOpcode(IrOp::IrMovFloat);
  if (mov < 0) c->Fail(kStatusAssemblerContract, IrOp::IrMovFloat);
  if (OpenClauseKind() != kClauseNone) CloseClause();
  for (SlotResult& r : previous_) r = SlotResult{};
  ClearGroupState();

  const int32_t entries = target()->entriesPerPush;
  AddPushDepth(entries, false);
  uint32_t push[2] = {};
  Enc().Set(EncField::CfInst, push, static_cast<uint32_t>(Enc().Query(EncQuery::CfPush)));
  Enc().Set(EncField::CfCond, push, 0);
  Enc().Set(EncField::CfValidPixelMode, push, 1);
  SetCf(EncField::CfAddr, push, uint64_t{Cf().size()} + 2);
  Enc().Set(EncField::CfPopCnt, push, 0);
  Enc().Set(EncField::CfBarrier, push, 1);
  PushCf(push);

  const uint32_t selects[2] = {kSelExecMaskLow, kSelExecMaskHigh};
  for (uint32_t ch = 0; ch < 2; ++ch) {
    uint32_t w[2] = {};
    Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(mov));
    Enc().Set(EncField::AluSrc0Sel, w, selects[ch]);
    Enc().Set(EncField::AluSrc1Sel, w, kSelInline0);
    Enc().Set(EncField::AluDstGpr, w, static_cast<uint32_t>(d));
    Enc().Set(EncField::AluDstChan, w, ch);
    Enc().Set(EncField::AluWriteMask, w, 1);
    Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
    if (ch == 1) Enc().Set(EncField::AluLast, w, 1);
    AppendAluWord(w, AluWordKind::Instruction);
  }
  NoteWrittenRegister(static_cast<uint32_t>(d));
  // The clause pops the push above when it ends.
  depth_ -= entries;
  pushEntries_ -= entries;
  const bool wholeQuad = wholeQuad_;
  if ((inst->flags[0] & kInstWholeQuadFlag) != 0) wholeQuad_ = true;
  CloseClause();
  wholeQuad_ = wholeQuad;
  SetLastAluCfOpcode(kAluPopAfter);
  return 0;
}

}  // namespace orv::sc::vliw
