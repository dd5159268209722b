// Local data share: through the fetch path the data-sharing read word (only
// the data-sharing revisions decode it), through the ALU the index operation
// of slot x (only encoders with the local-memory operation field have it).
// Elsewhere the compile fails rather than emit a word the chip would reject.
#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/sc_interface.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kKindLocalMemory = 90;  // LDS
constexpr uint32_t kFetchMemory = 2;
// The read word's operation field: local memory, or the global share.
constexpr uint32_t kReadLocal = 5;
constexpr uint32_t kReadGlobal = 7;
constexpr uint32_t kInstNoValidPixel = 0x1000;
// The instruction word whose bytes 0, 2 and 3 carry the read's flags
// (broadcast mode, the uniform-address marks).
constexpr uint32_t kWordReadFlags = 11;
// Opcodes whose first resource word is a local-memory offset; the word's
// scattered offset bits hold six.
constexpr uint8_t kLdsOffsetFlag = 0x40;
constexpr uint32_t kLdsOffsetLimit = 63;

// An address selector as the word takes it: the two constant selectors
// move down one.
uint32_t AddressSelect(uint32_t selector) {
  if (selector == 5) return 4;
  if (selector == 6) return 5;
  return selector;
}

}  // namespace

int32_t TovanProgramAssembler::EmitLdsLoad(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler();
  if (target()->IsPlainRevision()) c->Fail(kStatusAssemblerContract, inst->Opcode());
  RequireDirectOperands(inst);
  const int32_t dst = DestGpr(inst);
  if (dst < 0 || dst > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const IRInst* memory = inst->GetSourceInst(1);
  const IRInst* address = inst->GetSourceInst(2);
  const int32_t addressGpr = address && HasPlainRegisterResult(address) ? DestGpr(address) : -1;
  if (addressGpr < 0 || addressGpr > 127) c->Fail(kStatusAssemblerContract, inst->Opcode());
  const bool local = memory && ResultKind(memory) == kKindLocalMemory;

  BeginMemoryRead(inst, false);
  Enc().Set(EncField::LdsRdOpcode, fetch_, kFetchMemory);
  Enc().Set(EncField::LdsRdOperation, fetch_, local ? kReadLocal : kReadGlobal);
  Enc().Set(EncField::LdsRdAddrReg, fetch_, static_cast<uint32_t>(addressGpr));
  Enc().Set(EncField::LdsRdAddrRel, fetch_, 0);
  const uint32_t swizzle = inst->GetOperandSwizzle(2);
  Enc().Set(EncField::LdsRdAddrSelX, fetch_, AddressSelect(swizzle & 0xffu));
  Enc().Set(EncField::LdsRdAddrSelY, fetch_, AddressSelect((swizzle >> 8) & 0xffu));
  Enc().Set(EncField::LdsRdDstGpr, fetch_, static_cast<uint32_t>(dst));
  Enc().Set(EncField::LdsRdDstRel, fetch_, 0);
  constexpr EncField kWrite[4] = {EncField::LdsRdWriteX, EncField::LdsRdWriteY, EncField::LdsRdWriteZ,
                                  EncField::LdsRdWriteW};
  const uint32_t written = WrittenChannels(inst);
  for (uint32_t ch = 0; ch < 4; ++ch) Enc().Set(kWrite[ch], fetch_, (written >> ch) & 1u);
  const uint32_t flags = inst->OpWord(kWordReadFlags);
  const uint32_t byte0 = flags & 0xffu, byte2 = (flags >> 16) & 0xffu, byte3 = flags >> 24;
  Enc().Set(EncField::LdsRdFlag16, fetch_, byte2 != 0 ? 1u : 0u);
  Enc().Set(EncField::LdsRdFlag17, fetch_, byte0 == 0 && byte3 == 0 ? 1u : 0u);
  Enc().Set(EncField::LdsRdFlags20, fetch_, byte0 != 0 ? 1u : 0u);
  if ((inst->flags[0] & kInstNoValidPixel) && local) SetNoValidPixel();
  NoteWrittenRegister(static_cast<uint32_t>(dst));
  return 0;
}

void TovanProgramAssembler::EmitLdsAluOp(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const int32_t hw = HwOpcode(op);
  const int32_t n = inst->NumSources();
  // The operation sits in slot x alone; its word has no room for modifiers
  // (the negate, clamp and GPR bits carry the operation and the offset).
  if (hw < 0 || !Enc().HasField(EncField::AluLdsOp) || (slotMask_ & 1u) || n > 3)
    c->Fail(kStatusAssemblerContract, op);
  for (int32_t k = 1; k <= n; ++k)
    if (inst->GetOperandNeg(static_cast<uint32_t>(k)) || inst->GetOperandAbs(static_cast<uint32_t>(k)))
      c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst, true);
  uint32_t* w = Word(0);
  w[0] = w[1] = 0;
  Enc().Set(EncField::AluInst3, w, static_cast<uint32_t>(hw));
  Enc().Set(EncField::AluDstChan, w, 0);
  Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
  for (int32_t p = 0; p < 3; ++p) {
    const auto k = static_cast<uint32_t>(p + 1);
    const AluSource s = static_cast<int32_t>(k) > n ? AluSource{} : EncodeSource(inst, k, 0);
    if (s.negate) c->Fail(kStatusAssemblerContract, op);
    SetSource(w, p, s, false, false);
  }
  Enc().SetLdsOpFromIrOpcode(w, op);
  if (inst->info && (inst->info->FlagByte(21) & kLdsOffsetFlag)) {
    const uint32_t offset = inst->OpWord(kWordTextureResource);
    if (offset > kLdsOffsetLimit) c->Fail(kStatusAssemblerContract, offset);
    if (offset != 0) Enc().SetLdsOffset(w, offset);
  }
  slotMask_ |= 1u;
  SetSlotResult(0, -1, -1);
}

}  // namespace orv::sc::vliw
