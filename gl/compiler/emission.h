// Emission of one logical operation: the destination and sources are
// prepared (run-time indexed columns and components, swizzled destinations
// written packed into a temporary), the operation is expanded over the
// registers of the destination (and over components when split, always for
// doubles), each step goes through the instruction writer, and prepared
// destinations are written back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/operand.h"

namespace orv::SCL {

class GLCompiler;

class ILEmitter {
 public:
  ILEmitter(GLCompiler& compiler, std::vector<uint32_t>& stream) : compiler_(compiler), stream_(stream) {}

  void emitInstruction(const il::IlInstruction& record, const GLOperand& destination, const GLOperand* sources,
                       int count, bool split);
  // Record from the opcode (and sources[0]), then emitInstruction.
  void EmitOp(uint32_t opcode, const GLOperand& destination, const GLOperand* sources, int count, bool split = false);
  // An instruction without destination; `control` goes into bits 16-18.
  void EmitSourceOnly(uint32_t opcode, const GLOperand& source, uint32_t control = 0, const GLOperand* second = nullptr);
  // A token with nothing after it (else, endif).
  void EmitWord(uint32_t word) { stream_.push_back(word); }

  GLOperand PrepareIndexedDestination(const GLOperand& destination, bool& substituted);
  GLOperand PrepareMaskedDestination(const GLOperand& destination, bool& substituted);
  GLOperand PrepareSource(const GLOperand& source, const GLSymbol* destination = nullptr);
  // A double uniform or input read at run-time indexes under emulation:
  // loaded through the conversion into the emulated form, into a temporary
  // (the destination's matrix shape, else as many doubles as the source
  // selects) that keeps the source's negation and component index.
  GLOperand LoadConvertedDouble(const GLOperand& source, const GLSymbol* destination);
  // The internal double load (555), which the writer expands.
  void EmitDoubleLoad(const GLOperand& destination, const GLOperand& source);
  GLOperand LoadIndexedColumnSource(const GLOperand& source);
  GLOperand LoadElementSource(const GLOperand& source);
  // The doubles a swizzled double vector selects, moved one by one into a
  // temporary read in order.
  GLOperand MoveDoubleSelection(const GLOperand& source);
  void MoveSelectedDoubles(const GLOperand& source, const GLOperand& target);
  // The value's leading doubles moved into the doubles the target's
  // selection names.
  void MoveIntoDoubleSelection(const GLOperand& value, const GLOperand& target);
  // Double `from` of the source's registers (counted from its register
  // offset, selectors ignored) into double `to` of the target's.
  void MoveOneDouble(const GLOperand& target, int32_t to, const GLOperand& source, int32_t from);
  // The value an array-buffer operand names, read with `load` from the
  // buffer into a new temporary that takes the operand's selectors (one
  // component when a component index addressed it).
  GLOperand ReadArrayBuffer(const GLOperand& source);
  void ReadArrayBufferInto(const GLOperand& source, const GLOperand& target, bool component, bool oneColumn);
  // An int scalar temporary holding factor * (offset + first register),
  // plus the element index and the column index times the column stride.
  GLOperand ComputeArrayBufferAddress(const GLOperand& source, int32_t offset, int32_t factor);
  // A split double value negated: every mantissa word (y, w) negated, the
  // exponent words kept, register by register into a new temporary.
  GLOperand NegateSplitDouble(const GLOperand& source);
  // The double a run-time component index picks, into a new scalar.
  GLOperand LoadDoubleComponent(const GLOperand& source);
  // The scalar double value into the target's double that the mask
  // (index - (0, 1, 2, 3)) leaves zero; the others keep theirs.
  void StoreDoubleComponent(const GLOperand& value, const GLOperand& target, const GLOperand& selectMask);
  static void RemapDestinationSwizzle(GLOperand& destination, GLOperand* sources, int count);
  // Answers whether a selection mask was made (into mask).
  bool WriteBackMasked(const GLOperand& temporary, const GLOperand& target, GLOperand& mask);
  void WriteBackIndexedColumn(const GLOperand& temporary, const GLOperand* mask, const GLOperand& target);

 private:
  // A full-register operand of a symbol.
  static GLOperand Whole(GLSymbol* symbol);
  // The int literal (0, 1, 2, 3) and the index register viewed as a scalar.
  GLOperand IndexLiteral();
  GLOperand IndexView(int32_t reg);
  void Unsupported(const char* what);
  // dmov, or mov of the words when doubles are emulated.
  uint32_t DoubleMoveOpcode() const;
  // One instruction straight to the writer: no preparation, no expansion.
  void WritePlain(uint32_t opcodeWord, const GLOperand& destination, std::initializer_list<GLOperand> sources);

  GLCompiler& compiler_;
  std::vector<uint32_t>& stream_;
};

}  // namespace orv::SCL
