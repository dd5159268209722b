// IRTranslator: float compare-selects and IrMerge.
//
// A compare-select compares into a lane mask and selects per lane:
// `v_cndmask_b32 (mask, a, b)` gives b where the mask is set. The
// comparisons keep the IR's folding on NaN: equal, greater and greater or
// equal fail, and so does not equal (ordered, so `Lg`).
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint32_t kChannels = 4;
constexpr uint32_t kFloatZero = 0;
constexpr uint32_t kFloatOne = 0x3f800000;
constexpr uint16_t kRegisterBytes = 4;
// IrMerge sources lie within this many registers of the first.
constexpr int32_t kMergeRegisterSpan = 64;

// Cnd forms compare source 1 with 0.0 and pick source 2 where it holds,
// else source 3; Set forms compare sources 1 and 2 and give 1.0 or 0.0.
struct FloatSelect {
  uint32_t irOpcode;
  SCCondition condition;
  bool againstZero;
};
constexpr FloatSelect kFloatSelects[] = {
    {IrOp::IrCndEFloat, SCCondition::Eq, true},   {IrOp::IrCndGEFloat, SCCondition::Ge, true},
    {IrOp::IrCndGTFloat, SCCondition::Gt, true},  {IrOp::IrSetEFloat, SCCondition::Eq, false},
    {IrOp::IrSetGTFloat, SCCondition::Gt, false}, {IrOp::IrSetGEFloat, SCCondition::Ge, false},
    {IrOp::IrSetNEFloat, SCCondition::Lg, false},
};

constexpr const FloatSelect* FloatSelectOf(uint32_t irOpcode) {
  for (const FloatSelect& row : kFloatSelects)
    if (row.irOpcode == irOpcode) return &row;
  return nullptr;
}

}  // namespace

bool IsFloatCompareSelect(uint32_t irOpcode) { return FloatSelectOf(irOpcode) != nullptr; }

void IRTranslator::TranslateCompareSelect(IRInst* inst) {
  Compiler* c = compiler;
  const FloatSelect* row = FloatSelectOf(inst->Opcode());
  if (!row) NotBuilt(inst);
  const SCOpcodeTable* table = SCOpcodeTableOf(c);
  // Channels the write mask sets to 0 or 1 have no translation.
  if (HasConstantChannel(inst) || FirstWritten(inst) < 0) NotBuilt(inst);
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    SCInst* compare = table->NewInst(c, SCOpcode::v_cmp_f32);
    static_cast<SCInstVectorOpc*>(compare)->condition = static_cast<int32_t>(row->condition);
    compare->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualLaneMask,
                               NextVirtualRegister(c, SCOperandKind::VirtualLaneMask));
    BindSourceChannel(inst, 1, compare, 0, ch);
    if (row->againstZero) compare->SetSrcImmed(1, kFloatZero, c);
    else BindSourceChannel(inst, 2, compare, 1, ch);
    Place(compare);

    SCInst* select = table->NewInst(c, SCOpcode::v_cndmask_b32);
    CopyIRFlags(inst, select);
    BindResult(inst, select, static_cast<int32_t>(ch), 0);
    select->SetSrcOperand(0, compare->GetDstOperand(0), c);
    if (row->againstZero) {
      BindSourceChannel(inst, 3, select, 1, ch);
      BindSourceChannel(inst, 2, select, 2, ch);
    } else {
      select->SetSrcImmed(1, kFloatZero, c);
      select->SetSrcImmed(2, kFloatOne, c);
    }
    Place(select);
  }
}

// One merge for the whole result. A geometry shader's sources are one
// channel each; otherwise source i's channels go to the slots of its
// register counted from the first source's, gaps repeating the source
// before them.
void IRTranslator::TranslateMerge(IRInst* inst) {
  Compiler* c = compiler;
  const int32_t sources = inst->sourceCount;
  if (sources < 1) NotBuilt(inst);
  // A source's register is its definition's result register.
  auto registerOf = [inst](uint32_t i) -> int64_t {
    const IRInst* def = inst->GetSourceInst(i);
    return def ? def->ops[0].number : inst->GetOperandNum(i);
  };
  SCInst* merge = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
  uint32_t slots = 0;
  if (info->IsGS()) {
    // As many slots as the other form can fill; more would not fit the size.
    if (sources > kMergeRegisterSpan * static_cast<int32_t>(kChannels)) NotBuilt(inst);
    for (int32_t i = 1; i <= sources; ++i) BindSourceChannel(inst, static_cast<uint32_t>(i), merge, slots++, 0);
  } else {
    const int64_t first = registerOf(1);
    int64_t previous = first - 1;
    for (int32_t i = 1; i <= sources; ++i) {
      const int64_t reg = registerOf(static_cast<uint32_t>(i));
      // A lower, repeated or far register would put its slots before the
      // first or past any sane size.
      if (reg <= previous || reg - first >= kMergeRegisterSpan) NotBuilt(inst);
      const auto base = static_cast<uint32_t>(reg - first) * kChannels;
      for (; slots < base; ++slots)
        BindSourceChannel(inst, static_cast<uint32_t>(i - 1), merge, slots, slots % kChannels);
      for (uint32_t ch = 0; ch < kChannels; ++ch) BindSourceChannel(inst, static_cast<uint32_t>(i), merge, slots++, ch);
      previous = reg;
    }
  }
  merge->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                   static_cast<uint16_t>(slots * kRegisterBytes));
  CopyIRFlags(inst, merge);
  Place(merge);
  ResultBinding& binding = bindings[inst];
  binding.whole = merge->GetDstOperand(0);
}

}  // namespace orv::sc
