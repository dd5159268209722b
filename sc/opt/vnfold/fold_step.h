// Evaluation of one instruction by value numbering: the constant helpers,
// folding an instruction whose sources are known constants, rewriting a
// fully folded instruction into a move of its constant, and one round of
// per-opcode simplification.
//
// Contract:
// - The value record is the value numbering's; these operations see it only
//   through `FoldView`, which the value numbering implements on its record
//   (tests implement it over linked constant definitions).
// - `FoldConstants` only reads the IR; it writes the known values into the
//   `KnownValue` and the folded constants through the view.
// - `FoldStep` and `SimplifyRound` may rewrite the instruction in place; after
//   every rewrite they have the view re-evaluate the record. The IR stays
//   valid (use lists and counts, predicate kept).
// - A materialised move yields exactly the folded value: the folded values
//   already carry the instruction's output shift and clamp, so the move
//   carries neither (a derived constant's own shift excepted).
#pragma once

#include <cstdint>

#include "sc/core/opcodes/opcode_info.h"

namespace orv::sc {

class Compiler;
class IRInst;
struct OpcodeCapRow;

// ---- Constant helpers: 32-bit patterns, float reads IEEE single.

uint32_t ApplyAbsModifier(const IRInst* inst, uint32_t i, uint32_t bits);
uint32_t ApplyNegModifier(const IRInst* inst, uint32_t i, uint32_t bits);
// bits * 2^shift of the instruction; unchanged for shift 0.
uint32_t ApplyOutputShift(const IRInst* inst, uint32_t bits);
// Clamped instructions: above 1 gives 1.0, below 0 gives +0; NaN unchanged.
uint32_t ApplyResultClamp(const IRInst* inst, uint32_t bits);
// 2^k for k in [-3, 3]; 1 outside.
float OutputShiftFactor(int32_t k);
// -3..3 for exactly 0.125 .. 8; 0 otherwise.
int32_t PowerOfTwoExponent(uint32_t bits);
bool PowerOfTwoExponentExact(uint32_t bits, int32_t* exponent);
bool IsShiftableFloat(uint32_t bits);

// IrLit channels: which are foldable from the known sources, and the value.
// `x`, `y`, `w` are the source values the channel reads (unknown ones are
// passed as kUnknownValue).
bool LitChannelFoldable(uint32_t c, bool xKnown, bool yKnown, bool wKnown);
uint32_t FoldLitChannel(uint32_t c, uint32_t x, uint32_t y, uint32_t w);

// Where a constant can be read from, as the value numbering's constant
// records know it.
struct ConstantPlace {
  bool literal = false;        // may be written as a literal
  IRInst* holder = nullptr;    // an instruction whose result holds it
  uint32_t channel = 0;        // the holder's channel
  // A constant the chip model derives from another: base, then negated
  // and/or scaled by 2^shift.
  bool derived = false;
  uint32_t base = 0;
  bool negated = false;
  bool shifted = false;
  int32_t shift = 0;
};

// What folding needs of the value record of one instruction.
class FoldView {
 public:
  virtual ~FoldView() = default;
  virtual IRInst* Instruction() = 0;
  virtual Compiler* GetCompiler() = 0;
  // The constant source i (1-3) reads at position c, modifiers applied;
  // false when that value is not a constant.
  virtual bool SourceConstant(uint32_t i, uint32_t c, uint32_t* bits) = 0;
  // Whether source i reads a known constant at any position (asked of
  // every instruction before anything folds).
  virtual bool AnySourceConstant(uint32_t i);
  // Channel c of the result is the constant `bits` (known) or not known.
  virtual void SetFoldedConstant(uint32_t c, bool known, uint32_t bits) = 0;
  // The instruction changed: recompute the record.
  virtual void Reevaluate() = 0;
  // Where the constant sits; a place with neither literal nor holder when
  // nowhere.
  virtual ConstantPlace PlaceOf(uint32_t bits) = 0;
  // The opcode's capability row (`OpcodeCapRowOf` by default).
  virtual const OpcodeCapRow* CapRow(uint32_t op);
  // The chip writes both words of a 64-bit fold into a channel pair.
  virtual bool FoldWritesWordPair() { return true; }
  // The rewrite budget of the pass.
  virtual bool RewriteBudgetLeft() { return true; }
  virtual void CountRewrite() {}
  virtual void CountFoldFailure() {}
  // Splits channel c off the instruction (it then writes only c); the
  // default rewrites the IR (SplitChannelOff) and re-evaluates.
  virtual void SplitChannel(uint32_t c);
  // The record the opcode's Simplify body receives.
  virtual CurrentValue* Record() { return nullptr; }
  // The per-opcode rule list after the Simplify body: 0 ends the round with
  // false, 1 with true, anything else goes on.
  virtual int32_t RunOpcodeRules(KnownValue* /*kv*/) { return 3; }
};

// Folds what the known sources allow. Answers false exactly when every
// written channel got a known constant (also when nothing is written is
// true). *clampChanged: the clamp changed a written channel's value.
bool FoldConstants(FoldView& view, KnownValue* kv, bool* clampChanged);

// Rewrites the instruction into a move of the constant every written channel
// holds; null when no form is found (the IR is then unchanged).
IRInst* MaterializeConstants(FoldView& view, const KnownValue& kv);

// One folding step: true when the instruction became a move of constants.
bool FoldStep(FoldView& view, KnownValue* kv);

// One round of simplification: true when the instruction changed into
// another arithmetic form that should get another round.
bool SimplifyRound(FoldView& view);
// Rounds while they ask for another, at most 16; answers the rounds run.
uint32_t SimplifyRounds(FoldView& view);

}  // namespace orv::sc
