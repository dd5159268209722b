// IRTranslator: loop counters and phis.
//
// A counted loop runs while its scalar counter, set to the trip count before
// the loop and decremented in the footer, is above 0; the whole wave leaves
// together, lanes that broke out wait at the exit. An indexed loop carries
// its index beside the counter, advanced by the step.
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/sv/interface_layout.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

constexpr uint32_t kChannels = 4;
constexpr uint16_t kRegisterBytes = 4;
constexpr uint32_t kIrKindSmi = 64;

// Components of a loop constant.
enum LoopComponent : uint32_t { kTripCount = 0, kStartIndex = 1, kStep = 2 };

bool IsLoopStart(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  return op == static_cast<uint32_t>(IrOp::IrLoopStart) || op == static_cast<uint32_t>(IrOp::IrWhileStart);
}

// The loop start the header holds in its list, or null.
IRInst* LoopStartOf(Block* header) {
  for (IRInst* inst = header->FirstInst(); inst; inst = header->NextInst(inst))
    if (inst->TestFlag(0) && IsLoopStart(inst)) return inst;
  return nullptr;
}

bool HoldsLoopIndex(Block* header) {
  for (IRInst* inst = header->FirstInst(); inst; inst = header->NextInst(inst))
    if (inst->TestFlag(0) && inst->Opcode() == static_cast<uint32_t>(IrOp::IrLoopIndex)) return true;
  return false;
}

bool KnownComponent(const IRInst* constant, uint32_t c) {
  return constant && constant->Opcode() == static_cast<uint32_t>(IrOp::IrLoadConst) &&
         constant->ops[0].kind != kIrKindSmi && HasConstComponent(constant, c);
}

constexpr uint64_t kLoopConstantBytes = 16;

}  // namespace

bool IsIndexedLoop(Block* block) { return static_cast<LoopHeader*>(block)->usesLoopIndex || HoldsLoopIndex(block); }

bool LoopCounterKnown(Block* block) {
  auto* header = static_cast<LoopHeader*>(block);
  const bool indexed = IsIndexedLoop(block);
  const IRInst* constant = header->LoopConstDef();
  for (uint32_t comp = kTripCount; comp <= (indexed ? kStep : kTripCount); ++comp)
    if (!KnownComponent(constant, comp)) return false;
  return true;
}

// The loop's constant record (trip count, start, step) from the integer
// constant buffer, loaded at the end of `before`.
SCOperand* IRTranslator::LoadLoopConstant(Block* block, IRInst* start, SCBlock* before, bool indexed) {
  Compiler* c = compiler;
  const int32_t buffer = c->chip->GetIntConstCbId(c);
  const int32_t reg = static_cast<LoopHeader*>(block)->LoopConstRegNumber();
  if (buffer < 0 || reg < 0) NotBuilt(start);
  const uint64_t offset = kLoopConstantBytes * static_cast<uint32_t>(reg);
  if (offset > UINT32_MAX) c->Fail(kStatusInternal, start->Opcode());
  HwLimits::MarkConstBufferUsed(static_cast<uint32_t>(buffer), c);
  SCOperand* descriptor = LoadDescriptor(kIfConstantBuffer, buffer);
  SCInst* load = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::s_buffer_load_dword);
  load->SetDstReg(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar),
                  static_cast<uint16_t>(indexed ? kLoopConstantBytes : kRegisterBytes));
  load->SetSrcOperand(0, descriptor, c);
  load->SetSrcImmed(1, static_cast<uint32_t>(offset), c);
  SCBlockInsertBeforeControlFlow(before, load);
  return load->GetDstOperand(0);
}

void IRTranslator::TranslateLoopHeader(Block* block) {
  Compiler* c = compiler;
  TranslateInstructions(block);
  auto* header = static_cast<LoopHeader*>(block);
  IRInst* start = LoopStartOf(block);
  if (!start) return;
  const int32_t at = positionById[block->id];
  CFRegion* region = regionAt[at];
  if (!region || !region->IsWhileLoop()) c->Fail(kStatusInternal, start->Opcode());
  auto* loop = static_cast<WhileLoop*>(region);

  // The counter's values come from a known constant, else from the
  // integer-constant buffer.
  const bool indexed = IsIndexedLoop(block);
  const IRInst* constant = header->LoopConstDef();
  const bool known = LoopCounterKnown(block);

  const SCOpcodeTable* table = SCOpcodeTableOf(c);
  // The block before the loop sets the counter: it must not be the loop's
  // own footer.
  SCBlock* before = header->NumPredecessors() > 0 ? BlockOf(header->Predecessor(0)) : nullptr;
  if (!before || before == loop->footer) NotBuilt(start);
  auto scalarMove = [&](uint32_t value) {
    SCInst* move = table->NewInst(c, SCOpcode::s_mov_b32);
    move->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar));
    move->SetSrcImmed(0, value, c);
    SCBlockInsertBeforeControlFlow(before, move);
    return move->GetDstOperand(0);
  };
  // Each value is (operand, byte offset) of a scalar.
  struct Part {
    SCOperand* operand;
    uint16_t offset;
  };
  Part tripCount{}, startIndex{};
  if (known) {
    tripCount = {scalarMove(GetConstComponent(constant, kTripCount)), 0};
    if (indexed) startIndex = {scalarMove(GetConstComponent(constant, kStartIndex)), 0};
  } else {
    SCOperand* record = LoadLoopConstant(block, start, before, indexed);
    tripCount = {record, kTripCount * kRegisterBytes};
    startIndex = {record, kStartIndex * kRegisterBytes};
  }

  auto test = [&](Part counter) {
    SCInst* branch = table->NewInst(c, SCOpcode::if_wv_u32);
    static_cast<SCInstConditional*>(branch)->condition = static_cast<int32_t>(SCCondition::Gt);
    branch->SetSrcOperandPart(0, counter.operand, counter.offset, kRegisterBytes, c);
    branch->SetSrcImmed(1, 0, c);
    branch->sourceIndex = start->ilPosition;
    SCBlockAppend(current, branch);
    scCfg->Pin(branch);
  };
  SCBlock* footer = loop->footer;
  if (!footer || footer->SuccCount() == 0) {
    test(tripCount);
    return;
  }
  // Every way into the header but the back edge must come from the block
  // that set the counter.
  for (uint32_t i = 0; i < current->PredCount(); ++i) {
    SCBlock* from = SCBlockPredecessor(current, static_cast<int32_t>(i));
    if (from != footer && from != before) NotBuilt(start);
  }
  // phi (initial value from outside, `next` from the footer); `next` is made
  // in the footer from the phi's own result.
  // The step is an immediate, or a part of the loaded record.
  auto carried = [&](Part initial, SCOpcode stepOpcode, uint32_t stepValue, const Part* stepPart) {
    SCInst* phi = table->NewInst(c, SCOpcode::phi);
    phi->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar));
    SCBlockInsertAfterPhis(current, phi);
    SCInst* next = table->NewInst(c, stepOpcode);
    next->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualScalar, NextVirtualRegister(c, SCOperandKind::VirtualScalar));
    next->SetSrcOperand(0, phi->GetDstOperand(0), c);
    if (stepPart) next->SetSrcOperandPart(1, stepPart->operand, stepPart->offset, kRegisterBytes, c);
    else next->SetSrcImmed(1, stepValue, c);
    SCBlockInsertBeforeControlFlow(footer, next);
    for (uint32_t i = 0; i < current->PredCount(); ++i) {
      const bool back = SCBlockPredecessor(current, static_cast<int32_t>(i)) == footer;
      if (back) phi->SetSrcOperandPart(i, next->GetDstOperand(0), 0, kRegisterBytes, c);
      else phi->SetSrcOperandPart(i, initial.operand, initial.offset, kRegisterBytes, c);
    }
    return Part{phi->GetDstOperand(0), 0};
  };
  const Part counter = carried(tripCount, SCOpcode::s_sub_i32, 1, nullptr);
  if (indexed) {
    const Part loadedStep{startIndex.operand, kStep * kRegisterBytes};
    SCOperand* index = carried(startIndex, SCOpcode::s_add_i32, known ? GetConstComponent(constant, kStep) : 0,
                               known ? nullptr : &loadedStep)
                           .operand;
    // The header's loop-index reads take the index.
    for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst))
      if (inst->TestFlag(0) && inst->Opcode() == static_cast<uint32_t>(IrOp::IrLoopIndex))
        bindings[inst].whole = index;
  }
  test(counter);
}

void IRTranslator::TranslatePhi(IRInst* inst) {
  Compiler* c = compiler;
  // A phi has one source per predecessor, whatever its opcode's fixed count.
  const int32_t sources = inst->sourceCount;
  if (sources < 0 || static_cast<uint32_t>(sources) < current->PredCount()) NotBuilt(inst);
  if (MemoryStateKind(inst->ops[0].kind) != SCOperandKind::None) {
    // A memory state's phi is made once, for every channel.
    SCInst* phi = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::phi);
    BindResult(inst, phi, -1, 0);
    SCBlockInsertAfterPhis(current, phi);
    for (uint32_t s = 0; s < current->PredCount() && s < static_cast<uint32_t>(sources); ++s)
      BindMemorySource(inst, s + 1, phi, s);
    return;
  }
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (inst->GetWriteMaskByte(ch) != kMaskWrite) {
      if (inst->GetWriteMaskByte(ch) != kMaskKeep) NotBuilt(inst);
      continue;
    }
    SCInst* phi = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::phi);
    BindResult(inst, phi, static_cast<int32_t>(ch), 0);
    SCBlockInsertAfterPhis(current, phi);
    for (int32_t i = 1; i <= sources; ++i) {
      const auto s = static_cast<uint32_t>(i - 1);
      // Sources past the predecessors are never read.
      if (s >= current->PredCount()) break;
      placeAtEndOf = SCBlockPredecessor(current, static_cast<int32_t>(s));
      BindSourceChannel(inst, static_cast<uint32_t>(i), phi, s, ch);
      placeAtEndOf = nullptr;
    }
  }
}

}  // namespace orv::sc
