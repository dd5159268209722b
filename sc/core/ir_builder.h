// Builds IR instructions at an insertion point. Whoever creates IR (the IL
// reader, the optimiser's passes, the tests) goes through it instead of
// setting instruction fields by hand, so that operands, registers, literals
// and write masks are set up one way and use tracking stays consistent.
//
// Contract:
// - Every instruction comes from `NewIRInst` (ids, free list and use lists as
//   usual) and is placed at the insertion point; with no insertion point it
//   stays detached and the caller places it.
// - Source links are tracked: the definition's use list (when the CFG keeps
//   use lists) and its use count follow every link and every relink.
// - Nothing here checks the IR; `ValidateIR` (ir_validate.h) does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"

namespace orv::sc {

class Block;
class Compiler;
class IRInst;
class VRegInfo;

// A source read from a register: the register and its swizzle.
struct RegRead {
  VRegInfo* reg;
  uint32_t swizzle = kIdentitySwizzle;
};

class IrBuilder {
 public:
  explicit IrBuilder(Compiler* compiler) : compiler_(compiler) {}

  // Insertion point. At the end of a block (before its exit marker), before
  // an instruction, or after one: the instructions made after it then
  // follow one another in creation order.
  void SetInsertPoint(Block* block);
  void SetInsertBefore(IRInst* position);
  void SetInsertAfter(IRInst* position);
  // New instructions stay detached.
  void ClearInsertPoint();
  Block* InsertBlock() const { return block_; }

  // A new instruction placed at the insertion point.
  IRInst* Create(uint32_t opcode);
  // The same with sources 1.. linked to the given definitions.
  IRInst* Create(uint32_t opcode, std::initializer_list<IRInst*> sources);
  // Register form: the result register with its write mask and the sources
  // as registers with their swizzles.
  IRInst* Create(uint32_t opcode, VRegInfo* result, uint32_t writeMask, std::initializer_list<RegRead> sources);

  // A constant definition, one known value of `type` per channel; channels
  // past the values repeat the last one.
  IRInst* Constant(std::span<const uint32_t> values, uint32_t type = kValueInt);

  // Result operand.
  void SetResult(IRInst* inst, VRegInfo* reg, uint32_t writeMask);
  // A result located by number and kind, without a register object.
  void SetResultLocation(IRInst* inst, int32_t number, uint32_t kind);
  void SetWriteMask(IRInst* inst, uint32_t writeMask);

  // Source i reads def (relinking drops the former link's use); without a
  // swizzle the operand keeps the one its opcode set up.
  void LinkSource(IRInst* inst, uint32_t i, IRInst* def);
  void LinkSource(IRInst* inst, uint32_t i, IRInst* def, uint32_t swizzle);
  // A further source linked to def, for the opcodes whose source count
  // grows with the instruction (phis, calls).
  void AppendSource(IRInst* inst, IRInst* def, uint32_t swizzle = kIdentitySwizzle);
  // Source i reads a register.
  void SetSourceReg(IRInst* inst, uint32_t i, RegRead read);
  void SetModifiers(IRInst* inst, uint32_t i, bool negate, bool absolute);
  // Source i reads the literal values, position c reading values[c], through
  // the shader's literal tables.
  void SetSourceLiteral(IRInst* inst, uint32_t i, const TypedValue values[4]);

 private:
  void Place(IRInst* inst);

  Compiler* compiler_;
  Block* block_ = nullptr;
  // Null: the end of block_.
  IRInst* position_ = nullptr;
  bool after_ = false;
};

}  // namespace orv::sc
