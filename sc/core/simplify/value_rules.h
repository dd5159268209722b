// The value-numbering rules that the per-opcode Simplify bodies choose from,
// seen as an interface of the optimiser's per-instruction record. The record
// implements them; the bodies only decide which to try, in which order, and
// what to answer.
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;

class ValueNumberingRules {
 public:
  virtual ~ValueNumberingRules() = default;

  // The instruction the record describes.
  virtual IRInst* Instruction() const = 0;
  // The value-numbering step's counter in the CFG has reached the compiler's
  // limit for it.
  virtual bool StepLimitReached() const = 0;

  // Each rule answers true when it applied; it has then rewritten the
  // instruction or set the value numbers of the channels it proved and
  // re-evaluated the record. False leaves everything unchanged. The forms
  // with a channel act on that channel only.

  // Adds.
  virtual bool SimplifyAddOfNegation() = 0;
  virtual bool AddOfNegationAt(uint32_t c) = 0;
  virtual bool SimplifyAddFloatZero() = 0;
  // Zero in channel c of a source; negative zero counts unless `integer`.
  virtual bool SimplifyAddOfZero(uint32_t c, bool integer) = 0;
  virtual bool SimplifyAddOfSame() = 0;
  virtual bool AddOfSameAt(uint32_t c) = 0;
  virtual bool SimplifyAddZero() = 0;

  // Shifts and masks.
  virtual bool SimplifyShiftByZero() = 0;
  virtual bool ShiftByZeroAt(uint32_t c) = 0;
  virtual bool SimplifyAndConst() = 0;
  virtual bool AndConstAt(uint32_t c) = 0;

  // Compares.
  virtual bool SimplifyCompare() = 0;
  virtual bool SimplifyCompareOperands() = 0;
  virtual bool FoldCompareAt(uint32_t c) = 0;
  virtual bool CompareOfSameAt(uint32_t c) = 0;

  // Explicit level-of-detail samples.
  virtual bool DropZeroLod() = 0;

  // Integer multiplies.
  virtual bool SimplifyMulByOneOrZero() = 0;
  virtual bool MulToShift() = 0;
  virtual bool TryMulToShift(uint32_t c) = 0;

  // Unsigned division and remainder.
  virtual bool UDivByZeroOrOne() = 0;
  virtual bool UDivByConstant() = 0;
  virtual bool UDivByZeroOrOneAt(uint32_t c) = 0;
  virtual bool UDivByConstantAt(uint32_t c) = 0;
  virtual bool UModByZeroOrOne() = 0;
  virtual bool UModByPowerOfTwo() = 0;
  virtual bool UModByConstant() = 0;
  virtual bool UModByZeroOrOneAt(uint32_t c) = 0;
  virtual bool UModByPowerOfTwoAt(uint32_t c) = 0;
  virtual bool UModByConstantAt(uint32_t c) = 0;

  // Rebuilds the instruction as a move of source i; answers it.
  virtual IRInst* ConvertToMove(uint32_t i) = 0;
  // Recomputes the record after its instruction changed.
  virtual void Reevaluate() = 0;
};

// The optimiser's record of one instruction's value. Its value-numbering
// state belongs to the optimiser; the compiler core needs only the rules.
struct CurrentValue : ValueNumberingRules {};

}  // namespace orv::sc
