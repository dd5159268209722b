// Float modes of an ALU clause (the chips whose models ask for them): an
// instruction that needs another mode A or mode B value than the clause
// holds gets a mode word first, in a free slot of its group, or as a group
// of its own before the group when no slot is free (never splitting it).
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kBlockModeB = 0x80000;
constexpr int32_t kClassModeB = 16;

struct ModeRow {
  uint32_t opcode;
  int32_t a, b;
};
constexpr ModeRow kModeRows[] = {
    {IrOp::IrFractFloat, 3, -1},          {IrOp::IrFract, 3, -1},
    {IrOp::IrFlt32ToFlt16, 3, -1},        {IrOp::IrFlt32ToFlt16NegInf, 2, -1},
    {IrOp::IrFlt32ToFlt16PlusInf, 1, -1}, {IrOp::IrFractFlt64, -1, 3},
};

bool IsAluMember(const IRInst* m) { return m->TestFlag(0) && m->info && (m->info->FlagByte(16) & 0x80); }

}  // namespace

TovanProgramAssembler::ModeNeed TovanProgramAssembler::FloatModeNeed(IRInst* m) {
  ModeNeed need;
  Compiler* c = compiler();
  HwLimits* chip = c->chip;
  if (!chip || !IsAluMember(m)) return need;
  const bool restricted = chip->IsRestrictedAluOp(m, c, m->block);
  const bool special = chip->IsBrollaSpecialOp(static_cast<uint32_t>(m->info->classCode), 0);
  if (!restricted && !special) return need;
  for (const ModeRow& r : kModeRows)
    if (r.opcode == m->Opcode()) {
      need.a = r.a;
      need.b = r.b;
    }
  const uint8_t b24 = m->info->FlagByte(24);
  if (m->block && (m->block->flags & kBlockModeB) && (b24 & 0x3)) need.b = (b24 & 0x1) ? 0 : 12;
  if (special && need.a < 0 && need.b < 0) {
    if (m->info->classCode == kClassModeB) need.b = 0;
    else need.a = 0;
  }
  return need;
}

void TovanProgramAssembler::ResetFloatModes() {
  HwLimits* chip = compiler()->chip;
  modeA_ = 0;
  modeB_ = chip ? chip->GetTessmarField() : 0;
}

void TovanProgramAssembler::PlanModeWords(IRInst* first, IRInst* end) {
  modePlanCount_ = 0;
  auto plan = [this](bool isA, int32_t value) {
    // Two changes per member at most: more than the words a group holds.
    if (modePlanCount_ == kMaxModeWords) compiler()->Fail(kStatusAssemblerContract, 0);
    modePlan_[modePlanCount_++] = ModeWord{-1, isA, value};
  };
  uint32_t channels = 0;
  bool conflict = false;
  int32_t a = modeA_, b = modeB_;
  for (IRInst* m = first; m && m != end; m = Next(m)) {
    if (!m->TestFlag(0) || !m->info) continue;
    const ModeNeed need = FloatModeNeed(m);
    if (need.a >= 0 && need.a != a) plan(true, a = need.a);
    if (need.b >= 0 && need.b != b) plan(false, b = need.b);
    if (IsAluMember(m)) {
      const uint32_t written = WrittenChannels(m);
      conflict = conflict || (channels & written) != 0;
      channels |= written;
    }
  }
  if (modePlanCount_ == 0) return;
  // The first slot whose channel the group does not write; t last, and not
  // when two members write one channel.
  uint32_t taken = channels;
  bool fits = true;
  for (uint32_t i = 0; i < modePlanCount_; ++i) {
    ModeWord& w = modePlan_[i];
    for (int32_t s = 0; s < 4 && w.slot < 0; ++s)
      if (!(taken & (1u << s))) w.slot = s;
    if (w.slot < 0 && target()->transUnit && !conflict && !(taken & (1u << kSlotTrans))) w.slot = kSlotTrans;
    if (w.slot < 0) fits = false;
    else taken |= 1u << w.slot;
  }
  modeA_ = a;
  modeB_ = b;
  if (fits) return;
  // No room in the group: each word goes out alone, before the group.
  for (uint32_t i = 0; i < modePlanCount_; ++i) {
    ModeWord& w = modePlan_[i];
    ClearGroupState();
    w.slot = 0;
    BuildModeWord(w);
    FlushGroup();
  }
  modePlanCount_ = 0;
  ClearGroupState();
}

void TovanProgramAssembler::PlaceModeWords() {
  for (uint32_t i = 0; i < modePlanCount_; ++i) {
    const ModeWord& w = modePlan_[i];
    // A member took the slot the channels left free (a multi-slot form).
    if (slotMask_ & (1u << w.slot)) compiler()->Fail(kStatusAssemblerContract, 0);
    BuildModeWord(w);
  }
  modePlanCount_ = 0;
}

void TovanProgramAssembler::BuildModeWord(const ModeWord& mode) {
  const int32_t op = Enc().Query(EncQuery::ModeWordAluOpcode);
  if (op <= 0) compiler()->Fail(kStatusAssemblerContract, 0);
  uint32_t* w = Word(mode.slot);
  w[0] = w[1] = 0;
  Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(op));
  Enc().Set(mode.isA ? EncField::AluSrc0Sel : EncField::AluSrc1Sel, w, static_cast<uint32_t>(mode.value));
  Enc().Set(EncField::AluDstChan, w, mode.slot == kSlotTrans ? 0u : static_cast<uint32_t>(mode.slot));
  Enc().Set(EncField::AluWriteMask, w, 0);
  slotMask_ |= 1u << mode.slot;
  twoSourceMask_ |= 1u << mode.slot;
  SetSlotResult(mode.slot, -1, -1);
}

}  // namespace orv::sc::vliw
