/*
 * Creates instructions and places them at a remembered point: a block alone means its end, and a
 * position means before or after that instruction. The Create forms make and place the instruction
 * first and then fill its operands. Operand 0 is the result, whose swizzle field holds the write
 * mask, and sources count from 1.
 */
#include "sc/core/ir_builder.h"

#include "sc/core/cfg/block.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

void IrBuilder::SetInsertPoint(Block* block) {
  block_ = block;
  position_ = nullptr;
  after_ = false;
}

// A null or detached position leaves no block, so later instructions stay detached.
void IrBuilder::SetInsertBefore(IRInst* position) {
  block_ = position ? position->block : nullptr;
  position_ = position;
  after_ = false;
}

void IrBuilder::SetInsertAfter(IRInst* position) {
  block_ = position ? position->block : nullptr;
  position_ = position;
  after_ = true;
}

void IrBuilder::ClearInsertPoint() { SetInsertPoint(nullptr); }

void IrBuilder::Place(IRInst* inst) {
  if (!block_) return;
  if (!position_) {
    block_->Append(inst);
  } else if (after_) {
    block_->InsertAfter(position_, inst);
    // Moving the position on keeps creation order: A then B after P gives P, A, B. The before case
    // needs no move, as each new instruction lands directly in front of P.
    position_ = inst;
  } else {
    block_->InsertBefore(position_, inst);
  }
}

IRInst* IrBuilder::Create(uint32_t opcode) {
  IRInst* inst = NewIRInst(opcode, compiler_);
  Place(inst);
  return inst;
}

IRInst* IrBuilder::Create(uint32_t opcode, std::initializer_list<IRInst*> sources) {
  IRInst* inst = Create(opcode);
  uint32_t i = 1;
  for (IRInst* def : sources) LinkSource(inst, i++, def);
  return inst;
}

IRInst* IrBuilder::Create(uint32_t opcode, VRegInfo* result, uint32_t writeMask,
                          std::initializer_list<RegRead> sources) {
  IRInst* inst = Create(opcode);
  SetResult(inst, result, writeMask);
  uint32_t i = 1;
  for (const RegRead& read : sources) SetSourceReg(inst, i++, read);
  return inst;
}

IRInst* IrBuilder::Constant(std::span<const uint32_t> values, uint32_t type) {
  IRInst* k = Create(IrOp::IrLoadConst);
  uint32_t last = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    // Values {5, 7} fill the channels as 5, 7, 7, 7; an empty span gives four zeros.
    if (c < values.size()) last = values[c];
    SetConstComponent(k, c, type, last);
  }
  return k;
}

void IrBuilder::SetResult(IRInst* inst, VRegInfo* reg, uint32_t writeMask) {
  inst->SetOperandReg(0, reg, compiler_);
  inst->ops[0].swizzle = writeMask;
}

void IrBuilder::SetResultLocation(IRInst* inst, int32_t number, uint32_t kind) {
  inst->ops[0].number = number;
  inst->ops[0].kind = kind;
}

void IrBuilder::SetWriteMask(IRInst* inst, uint32_t writeMask) { inst->ops[0].swizzle = writeMask; }

// Index 0 is the result operand and is ignored. Linking doesn't raise sourceCount; AppendSource
// does that itself.
void IrBuilder::LinkSource(IRInst* inst, uint32_t i, IRInst* def) {
  if (i != 0) inst->SetSource(i, def, true, compiler_);
}

void IrBuilder::LinkSource(IRInst* inst, uint32_t i, IRInst* def, uint32_t swizzle) {
  if (i == 0) return;
  inst->SetSource(i, def, true, compiler_);
  inst->GetOperand(i)->swizzle = swizzle;
}

void IrBuilder::AppendSource(IRInst* inst, IRInst* def, uint32_t swizzle) {
  const auto i = static_cast<uint32_t>(++inst->sourceCount);
  LinkSource(inst, i, def, swizzle);
}

void IrBuilder::SetSourceReg(IRInst* inst, uint32_t i, RegRead read) {
  if (i == 0) return;
  inst->SetOperandReg(i, read.reg, compiler_);
  inst->GetOperand(i)->swizzle = read.swizzle;
}

void IrBuilder::SetModifiers(IRInst* inst, uint32_t i, bool negate, bool absolute) {
  inst->SetOperandNeg(i, negate);
  inst->SetOperandAbs(i, absolute);
}

void IrBuilder::SetSourceLiteral(IRInst* inst, uint32_t i, const TypedValue values[4]) {
  // The qualified name picks the free function, which this member would otherwise hide. Without a
  // CFG the operand is left as it was.
  if (compiler_->cfg) orv::sc::SetSourceLiteral(inst, compiler_->cfg, i, values);
}

}  // namespace orv::sc
