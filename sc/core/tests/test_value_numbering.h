// A value numbering for tests: records are whatever a test makes them, and
// every operation a test does not override gives the neutral answer (no
// record, nothing noted, no rule applies). Tests override what they observe.
#pragma once

#include "sc/core/compiler.h"
#include "sc/core/value_numbering.h"

namespace orv::sc {

// Overrides each pure virtual of ValueNumbering, so a test can instantiate it as it is or derive
// from it and replace only a few members. The operations the interface gives a body of its own,
// such as RecordBranchValues and KnownChannelConstant, keep those defaults. The class holds no
// state; whatever a test wants counted or remembered belongs in its subclass.
class TestValueNumbering : public ValueNumbering {
 public:
  // The central hook: PhiRecord and NumberInScope both come here through the virtual call, so
  // overriding this one method changes what all three hand out. MakeShortRecord does not, and
  // needs its own override.
  CurrentValue* MakeRecord(IRInst*, Compiler*) override { return nullptr; }
  CurrentValue* MakeShortRecord(IRInst*, uint32_t, Compiler*) override { return nullptr; }
  IRInst* Instruction(const CurrentValue&) const override { return nullptr; }
  IRInst* SourceProducer(const CurrentValue&, uint32_t) const override { return nullptr; }
  // Together with SameKnownResult below, this claims nothing about a pair of records: they are
  // neither different nor known to be equal.
  bool ResultsDiffer(const CurrentValue&, const CurrentValue&) const override { return false; }

  void SetPhiSourceValue(IRInst*, uint32_t, CurrentValue*) override {}
  void SetPhiPreviousValue(IRInst*, CurrentValue*) override {}
  // Without records of their own, phis get a fresh one.
  CurrentValue* PhiRecord(IRInst* phi, Compiler* compiler) override { return MakeRecord(phi, compiler); }

  // Scopes are not tracked, so an unbalanced EnterScope and LeaveScope goes unnoticed unless a
  // test overrides both and counts.
  void EnterScope() override {}
  void LeaveScope() override {}
  // Nothing is ever found: every instruction just gets its record.
  CurrentValue* NumberInScope(IRInst* inst, Compiler* compiler, CurrentValue** own) override {
    *own = MakeRecord(inst, compiler);
    // Null means that no earlier instruction has the same key, so the caller has nothing to let
    // stand for inst. The record still goes out through own, which is written unconditionally and
    // must not be null.
    return nullptr;
  }
  bool SameKnownResult(const CurrentValue&, const CurrentValue&) const override { return false; }
  CurrentValue* NewValueAtCall(IRInst*, Compiler*) override { return nullptr; }

  // The limit never cuts a Simplify body short, so the rules it tries depend on the rule answers
  // alone.
  bool StepLimitReached(const CurrentValue&) const override { return false; }
  // False from a rule promises that nothing was changed. An override that answers true takes on
  // the other half of the contract and has to do the rewriting or renumbering itself.
  bool SimplifyAddOfNegation(CurrentValue&) override { return false; }
  bool AddOfNegationAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyAddFloatZero(CurrentValue&) override { return false; }
  bool SimplifyAddOfZero(CurrentValue&, uint32_t, bool) override { return false; }
  bool SimplifyAddOfSame(CurrentValue&) override { return false; }
  bool AddOfSameAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyAddZero(CurrentValue&) override { return false; }
  bool SimplifyShiftByZero(CurrentValue&) override { return false; }
  bool ShiftByZeroAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyAndConst(CurrentValue&) override { return false; }
  bool AndConstAt(CurrentValue&, uint32_t) override { return false; }
  bool SimplifyCompare(CurrentValue&) override { return false; }
  bool SimplifyCompareOperands(CurrentValue&) override { return false; }
  bool FoldCompareAt(CurrentValue&, uint32_t) override { return false; }
  bool CompareOfSameAt(CurrentValue&, uint32_t) override { return false; }
  bool DropZeroLod(CurrentValue&) override { return false; }
  bool SimplifyMulByOneOrZero(CurrentValue&) override { return false; }
  bool MulToShift(CurrentValue&) override { return false; }
  bool TryMulToShift(CurrentValue&, uint32_t) override { return false; }
  bool UDivByZeroOrOne(CurrentValue&) override { return false; }
  bool UDivByConstant(CurrentValue&) override { return false; }
  bool UDivByZeroOrOneAt(CurrentValue&, uint32_t) override { return false; }
  bool UDivByConstantAt(CurrentValue&, uint32_t) override { return false; }
  bool UModByZeroOrOne(CurrentValue&) override { return false; }
  bool UModByPowerOfTwo(CurrentValue&) override { return false; }
  bool UModByConstant(CurrentValue&) override { return false; }
  bool UModByZeroOrOneAt(CurrentValue&, uint32_t) override { return false; }
  bool UModByPowerOfTwoAt(CurrentValue&, uint32_t) override { return false; }
  bool UModByConstantAt(CurrentValue&, uint32_t) override { return false; }
  // No move is built here, so a test whose code goes on to use the answered instruction has to
  // override this.
  IRInst* ConvertToMove(CurrentValue&, uint32_t) override { return nullptr; }
  void Reevaluate(CurrentValue&) override {}
};

}  // namespace orv::sc
