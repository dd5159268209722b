// The optimiser's value numbering as the compiler core sees it: one interface
// that the value numbering implements and installs on the compiler
// (`Compiler::valueNumbering`) while it runs. The IR keeps its records in the
// instructions' value lists, SSA renaming makes and merges them, and the
// per-opcode Simplify bodies choose which rules to try, in which order, and
// what to answer; the record and every rule body belong to the optimiser.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class Compiler;
class IRInst;

// The optimiser's record of one instruction's value; opaque to the core.
struct CurrentValue;

class ValueNumbering {
 public:
  virtual ~ValueNumbering() = default;

  // ---- Records

  // A record of `inst` in the pass arena, evaluated and published.
  virtual CurrentValue* MakeRecord(IRInst* inst, Compiler* compiler) = 0;
  // A short-form record of `inst` (the read mask given) in the pass arena.
  virtual CurrentValue* MakeShortRecord(IRInst* inst, uint32_t readMask, Compiler* compiler) = 0;
  // A value list was made for `inst` without a record (linked form): the
  // numbering that made it may have to clear it when its arena goes.
  virtual void ListMadeWithoutRecord(IRInst* /*inst*/) {}
  // The instruction the record describes.
  virtual IRInst* Instruction(const CurrentValue& record) const = 0;
  // The instruction the record notes as producing the value of source i;
  // null when it notes none.
  virtual IRInst* SourceProducer(const CurrentValue& record, uint32_t i) const = 0;
  // Whether the two records publish different results.
  virtual bool ResultsDiffer(const CurrentValue& a, const CurrentValue& b) const = 0;

  // ---- Phis that SSA renaming places

  // Stores `record` as the value that source `i` of the phi reads.
  virtual void SetPhiSourceValue(IRInst* phi, uint32_t i, CurrentValue* record) = 0;
  // Stores the record the phi's value replaces.
  virtual void SetPhiPreviousValue(IRInst* phi, CurrentValue* record) = 0;
  // The phi's own record.
  virtual CurrentValue* PhiRecord(IRInst* phi, Compiler* compiler) = 0;

  // ---- Numbering inside SSA construction's dominator-tree walk

  // Open and close the scope of one block of the walk: what is numbered in
  // a scope is found only while it is open, so only by the blocks its block
  // dominates.
  virtual void EnterScope() = 0;
  virtual void LeaveScope() = 0;
  // Numbers `inst`, whose sources are linked, in the open scopes. *own gets
  // its record; the answer is the record of an earlier instruction there
  // with the same key (null when none), which the caller may let stand for
  // `inst` once it has compared the two results.
  virtual CurrentValue* NumberInScope(IRInst* inst, Compiler* compiler, CurrentValue** own) = 0;
  // A call has left its callee's result in `inst`, an instruction of a body
  // numbered once for all its call sites. Its readers from here on read a
  // record whose channels, known constants aside, are values new to this
  // call, so nothing read after one call equals what was read after
  // another. Null when `inst` has no record.
  virtual CurrentValue* NewValueAtCall(IRInst* inst, Compiler* compiler) = 0;
  // Whether `earlier` publishes the value of `record` in every channel a
  // reader of `record` may read, each of them a known value.
  virtual bool SameKnownResult(const CurrentValue& earlier, const CurrentValue& record) const = 0;
  // The bits of channel `c` of the record's result when it is a known
  // constant, and the instruction noted as defining that constant (null
  // when none); false otherwise (and for numberings that keep no constants).
  virtual bool KnownChannelConstant(const CurrentValue& /*record*/, uint32_t /*c*/, uint32_t* /*bits*/,
                                    IRInst** /*definition*/) const {
    return false;
  }

  // ---- Facts a two-way branch proves in the blocks it guards

  // Notes on the header's then- and else-target (each entered only from the
  // header) what the header's zero test proves of the values behind it.
  virtual void RecordBranchValues(Block* /*header*/) {}
  // Files the block's pending records in the scope just opened for it.
  virtual void EnterBlockValues(Block* /*block*/) {}
  // The header's zero test, decided by the tested value's sign class, reads
  // a literal of its outcome; answers whether it was decided.
  virtual bool DecideBranchByClass(Block* /*header*/) { return false; }

  // ---- Rules the Simplify bodies choose from

  // The value-numbering step's counter in the CFG has reached the compiler's
  // limit for it.
  virtual bool StepLimitReached(const CurrentValue& record) const = 0;

  // Each rule answers true when it applied; it has then rewritten the
  // record's instruction or set the value numbers of the channels it proved
  // and re-evaluated the record. False leaves everything unchanged. The forms
  // with a channel act on that channel only.

  // Adds.
  virtual bool SimplifyAddOfNegation(CurrentValue& record) = 0;
  virtual bool AddOfNegationAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool SimplifyAddFloatZero(CurrentValue& record) = 0;
  // Zero in channel c of a source; negative zero counts unless `integer`.
  virtual bool SimplifyAddOfZero(CurrentValue& record, uint32_t c, bool integer) = 0;
  virtual bool SimplifyAddOfSame(CurrentValue& record) = 0;
  virtual bool AddOfSameAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool SimplifyAddZero(CurrentValue& record) = 0;

  // Shifts and masks.
  virtual bool SimplifyShiftByZero(CurrentValue& record) = 0;
  virtual bool ShiftByZeroAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool SimplifyAndConst(CurrentValue& record) = 0;
  virtual bool AndConstAt(CurrentValue& record, uint32_t c) = 0;

  // Compares.
  virtual bool SimplifyCompare(CurrentValue& record) = 0;
  virtual bool SimplifyCompareOperands(CurrentValue& record) = 0;
  virtual bool FoldCompareAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool CompareOfSameAt(CurrentValue& record, uint32_t c) = 0;

  // Explicit level-of-detail samples.
  virtual bool DropZeroLod(CurrentValue& record) = 0;

  // Integer multiplies.
  virtual bool SimplifyMulByOneOrZero(CurrentValue& record) = 0;
  virtual bool MulToShift(CurrentValue& record) = 0;
  virtual bool TryMulToShift(CurrentValue& record, uint32_t c) = 0;

  // Unsigned division and remainder.
  virtual bool UDivByZeroOrOne(CurrentValue& record) = 0;
  virtual bool UDivByConstant(CurrentValue& record) = 0;
  virtual bool UDivByZeroOrOneAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool UDivByConstantAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool UModByZeroOrOne(CurrentValue& record) = 0;
  virtual bool UModByPowerOfTwo(CurrentValue& record) = 0;
  virtual bool UModByConstant(CurrentValue& record) = 0;
  virtual bool UModByZeroOrOneAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool UModByPowerOfTwoAt(CurrentValue& record, uint32_t c) = 0;
  virtual bool UModByConstantAt(CurrentValue& record, uint32_t c) = 0;

  // Rebuilds the record's instruction as a move of source i; answers it.
  virtual IRInst* ConvertToMove(CurrentValue& record, uint32_t i) = 0;
  // Recomputes the record after its instruction changed.
  virtual void Reevaluate(CurrentValue& record) = 0;
};

// The installed value numbering; fails the compile with the internal status
// when none is installed (records exist only while it runs).
ValueNumbering& InstalledValueNumbering(Compiler* compiler);

}  // namespace orv::sc
