// IRTranslator: kills.
//
// `IrKillEInt` / `IrKillNEInt` (a, b) drop the lanes where a equals / differs
// from b. The SC kill takes a lane mask, `killz` dropping the lanes where it
// is clear and `killnz` those where it is set, so with b = 0 the mask is a
// itself when a compare made it, else a != 0. The kill's result is the
// pixel shader's live mask; the kills it follows come after the condition as
// further sources, so their order holds.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

namespace {

constexpr uint32_t kIrKindKill = 36;
constexpr uint16_t kLiveMaskBytes = 8;
constexpr uint32_t kConditionSource = 1;
constexpr uint32_t kAgainstSource = 2;

}  // namespace

// Value numbering defines the live mask on entry with a load whose result
// keeps its register's kind only there: no location was ever bound to it.
bool IsKillResult(const IRInst* inst) {
  if (!inst) return false;
  if (inst->ops[0].kind == kIrKindKill) return true;
  const VRegInfo* reg = inst->ops[0].reg;
  return inst->Opcode() == static_cast<uint32_t>(IrOp::IrLoadTemp) && !(inst->flags[0] & kInstFixedDest) && reg &&
         reg->kind == kIrKindKill;
}

int32_t LiveMaskNumber(const IRInst* inst) {
  const VRegInfo* reg = inst->ops[0].reg;
  return inst->ops[0].kind == kIrKindKill || !reg ? inst->ops[0].number : reg->number;
}

// The live mask as the pixel shader starts: the first kill reads it, so it
// drops lanes from the lanes the hardware started.
void IRTranslator::TranslateLiveMaskInput(IRInst* inst) {
  Compiler* c = compiler;
  if (!info->IsPS()) NotBuilt(inst);
  SCInst* input = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd);
  CopyIRFlags(inst, input);
  input->SetDstReg(c, 0, SCOperandKind::LiveMask, LiveMaskNumber(inst), kLiveMaskBytes);
  SCBlockPrepend(current, input);
  BindWhole(inst, input->GetDstOperand(0));
}

void IRTranslator::TranslateKill(IRInst* inst) {
  Compiler* c = compiler;
  const int32_t scOpcode = IrToScOpcode(inst->Opcode());
  // Only a pixel shader drops lanes; the float and ordered kill forms have
  // no SC kill of their own.
  if (scOpcode < 0 || !info->IsPS() || inst->NumSources() < 2) NotBuilt(inst);
  const uint32_t channel = inst->GetOperandSwizzleByte(kConditionSource, 0);
  // The SC kill tests against 0: a kill against anything else is not built.
  IRInst* against = DefinitionOf(inst->GetSourceInst(kAgainstSource), inst->GetOperandSwizzleByte(kAgainstSource, 0));
  const uint32_t againstChannel = inst->GetOperandSwizzleByte(kAgainstSource, 0);
  if (!IsImmediateLiteral(against) || !(against->knownBits & (1u << againstChannel)) ||
      GetConstComponent(against, againstChannel) != 0 || inst->GetOperandNeg(kAgainstSource))
    NotBuilt(inst);

  const SCOpcodeTable* table = SCOpcodeTableOf(c);
  SCInst* kill = table->NewInst(c, static_cast<SCOpcode>(scOpcode));
  CopyIRFlags(inst, kill);
  kill->SetDstReg(c, 0, SCOperandKind::LiveMask, LiveMaskNumber(inst), kLiveMaskBytes);
  bindings[inst].whole = kill->GetDstOperand(0);

  IRInst* def = DefinitionOf(inst->GetSourceInst(kConditionSource), channel);
  SCOperand* bound = def ? BoundOperand(def, channel) : nullptr;
  const bool mask = bound && (bound->kind == SCOperandKind::VirtualLaneMask || bound->kind == SCOperandKind::Vcc);
  if (mask && !inst->GetOperandNeg(kConditionSource) && !inst->GetOperandAbs(kConditionSource)) {
    kill->SetSrcOperand(0, bound, c);
  } else {
    SCInst* compare = table->NewInst(c, SCOpcode::v_cmp_i32);
    static_cast<SCInstVectorOpc*>(compare)->condition = static_cast<int32_t>(SCCondition::Neq);
    compare->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualLaneMask,
                               NextVirtualRegister(c, SCOperandKind::VirtualLaneMask));
    BindSourceChannel(inst, kConditionSource, compare, 0, 0);
    compare->SetSrcImmed(1, 0, c);
    Place(compare);
    kill->SetSrcOperand(0, compare->GetDstOperand(0), c);
  }
  // The first kill-kind source and everything after it.
  uint32_t next = 1;
  bool following = false;
  for (int32_t i = kAgainstSource + 1; i <= inst->sourceCount; ++i) {
    const IRInst* source = inst->GetSourceInst(static_cast<uint32_t>(i));
    following = following || IsKillResult(source);
    if (!following) continue;
    if (!IsKillResult(source)) {
      BindSourceChannel(inst, static_cast<uint32_t>(i), kill, next++, 0);
      continue;
    }
    // An earlier kill is read whole; one not translated yet is not built.
    SCOperand* earlier = BoundOperand(source, 0);
    if (!earlier) NotBuilt(inst);
    kill->SetSrcOperand(next++, earlier, c);
  }
  Place(kill);
  static_cast<SCShaderInfoPS*>(info)->discard = 1;
}

}  // namespace orv::sc
