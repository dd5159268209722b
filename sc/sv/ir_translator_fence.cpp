// IRTranslator: memory fences.
//
// A fence is one `fence` instruction. It reads the state of every memory it
// orders (its IR sources, all of them memory registers) and defines each
// memory's next state: the IR projects every ordered memory out of the
// fence's token, and each projection becomes one more destination of the
// fence, so the accesses after it follow it. The wait-count step reads
// those destinations to drain the counters before the fence. A fence whose
// IR flag word is not 0 sets its flag byte (the encoder's `s_barrier`).
// Orderings with no SC memory state (the all-memory form's SR register) and
// the timer fail with 13.
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc {

namespace {

// The fence's flag word (the memories it orders, as the IL reader sets them).
constexpr uint32_t kWordFenceFlagWord = 14;
constexpr uint32_t kIrKindFenceToken = 89;  // `F_T`
constexpr uint16_t kStateBytes = 4;
constexpr uint16_t kRegisterBytes = 4;

// The memory kind an IR source of the fence names: its definition's, or
// the register's when nothing in the program defines it.
SCOperandKind OrderedKind(const IRInst* inst, uint32_t s) {
  const IRInst* def = inst->GetSourceInst(s);
  const IROperand* operand = inst->GetOperand(s);
  return MemoryStateKind(def ? def->ops[0].kind : operand ? operand->kind : 0);
}

}  // namespace

int32_t IRTranslator::EmitFenceOrTimer(IRInst* inst, int32_t, Compiler*) {
  Compiler* c = compiler;
  if (inst->Opcode() != IrOp::IrFence) NotBuilt(inst);
  const int32_t first = FirstWritten(inst);
  if (first < 0 || inst->ops[0].kind != kIrKindFenceToken) NotBuilt(inst);
  for (int32_t i = 1; i <= inst->sourceCount; ++i)
    if (OrderedKind(inst, static_cast<uint32_t>(i)) == SCOperandKind::None) NotBuilt(inst);
  auto* fence = dynamic_cast<SCInstInternalMisc*>(SCOpcodeTableOf(c)->NewInst(c, SCOpcode::fence));
  if (!fence) NotBuilt(inst);
  fence->flagByte = inst->OpWord(kWordFenceFlagWord) != 0 ? 1 : 0;
  CopyIRFlags(inst, fence);
  // The token: one index-state operand over the written channels.
  const auto registers = static_cast<uint32_t>(LastWritten(inst) - first + 1);
  const uint32_t number = static_cast<uint32_t>(first) + 4u * GetOperandRegInfoWord(inst, 0);
  fence->SetDstReg(c, 0, SCOperandKind::IndexState, static_cast<int32_t>(number),
                   static_cast<uint16_t>(registers * kRegisterBytes));
  BindWhole(inst, fence->GetDstOperand(0));
  for (int32_t i = 1; i <= inst->sourceCount; ++i) {
    const auto s = static_cast<uint32_t>(i);
    BindMemorySource(inst, s, fence, s - 1);
  }
  Place(fence);
  return 0;
}

void IRTranslator::TranslateFenceProjection(IRInst* inst, SCInst* fence) {
  Compiler* c = compiler;
  const SCOperandKind kind = MemoryStateKind(inst->ops[0].kind);
  if (kind == SCOperandKind::None || inst->outputShift || inst->clamp) NotBuilt(inst);
  const uint32_t next = fence->DstCount();
  fence->SetDstReg(c, next, kind, inst->ops[0].number, kStateBytes);
  BindWhole(inst, fence->GetDstOperand(next));
}

}  // namespace orv::sc
