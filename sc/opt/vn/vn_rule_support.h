// What the value-numbering rules read of a record: the value numbers its
// key gives each source per channel (a constant's number includes the
// operand's modifiers, other values carry them as bits), the written
// channels, and the rewrites every rule family shares. A rule that applies
// ends with the record re-evaluated; one that does not leaves instruction
// and record as they were.
#pragma once

#include <cstdint>

#include "sc/core/regs/channels.h"
#include "sc/opt/vn/current_value.h"

namespace orv::sc {

class VnSession;

namespace vnrule {

// Result kinds some rules must not rewrite.
inline constexpr uint32_t kKindSpecialResult = 82;
inline constexpr uint32_t kKindSpecialMoveResult = 95;

bool Written(const CurrentValue& v, uint32_t c);
bool AnyWritten(const CurrentValue& v);
// Source i's value number in channel c; 0 when the key has no such slot.
int32_t SourceVn(const CurrentValue& v, uint32_t i, uint32_t c);
// The constant source i reads in channel c, modifiers applied.
bool SourceBits(const CurrentValue& v, uint32_t i, uint32_t c, uint32_t* bits);
// Source i reads `bits` in every written channel (scalar-operand opcodes:
// source 1 in channel w, source 2 in channel x).
bool SourceEquals(const CurrentValue& v, uint32_t i, uint32_t bits);
// One constant in every written channel of source i (scalar-operand
// opcodes as above).
bool SourceUniformConstant(const CurrentValue& v, uint32_t i, uint32_t* bits);
// Sources a and b read one value that is not a constant in channel c, with
// equal absolute-value bits and negate bits equal (`negated` off) or
// different (on).
bool TwinsAt(const CurrentValue& v, uint32_t a, uint32_t b, uint32_t c, bool negated);
bool Twins(const CurrentValue& v, uint32_t a, uint32_t b, bool negated);
// The sign and range classes source i reads in channel c: a constant's from
// its bits (read as operand `typeOperand` is typed), another value's from
// what its maker published for the channel, else its channel record,
// through the operand's absolute-value and negate bits. Numbers that name
// no value give 0. `fromValue` tells a class that did not come from a
// constant.
struct SourceClasses {
  uint32_t sign = 0;
  uint32_t range = 0;
  bool fromValue = false;
  bool modified = false;  // the operand has absolute value or negate in c
};
SourceClasses ClassesOfSource(const CurrentValue& v, uint32_t i, uint32_t c, uint32_t typeOperand);
// A class read through a modifier is refused where the chip keeps
// denormals (the modifier's result may differ from the class's).
bool ClassUsable(const CurrentValue& v, const SourceClasses& k);
// Condition codes that read the bits as an integer (6 and 7, the integer
// zero tests, and 8 on).
bool IntegerTest(uint32_t code);
// Source i's sign class in channel c as a compare or select with condition
// `code` may use it: 0 when a modifier makes it untrustworthy, or when it is
// a value's zero class under an integer test (-0.0 is zero as a float
// only). Sets *fromValue when the class came from a value rather than a
// constant.
uint32_t CompareSourceClass(const CurrentValue& v, uint32_t i, uint32_t c, uint32_t typeOperand, uint32_t code,
                            bool* fromValue);
// Results the rules marked so must leave alone.
bool SpecialResult(const CurrentValue& v);
// The instruction may become a move of source i without changing how it
// treats denormals.
bool MoveAllowed(const CurrentValue& v, uint32_t i);

// Where an opcode reads its sources. Scalar-operand opcodes (capability
// bit 2) compute one value from source 1 at position w, source 2 at x and
// source 3 at z, and write it to every written channel; the others read
// each written channel at its own position. A rewrite that changes the
// opcode or moves an operand to another source keeps what is read by
// taking the selectors out before and placing them after.
bool ScalarOperandOpcode(Compiler* compiler, uint32_t opcode);
struct Selectors {
  uint32_t at[4] = {kSelectorUnused, kSelectorUnused, kSelectorUnused, kSelectorUnused};
};
// The selector source i of inst reads in each written channel.
Selectors SelectorsRead(const IRInst* inst, uint32_t i, Compiler* compiler);
// `opcode` can read `sel` in every written channel of inst: a scalar-operand
// opcode only one selector for all of them.
bool SelectorsFit(const IRInst* inst, uint32_t opcode, const Selectors& sel, Compiler* compiler);
// Source i's swizzle set so that inst, under its opcode now, reads `sel`.
void PlaceSelectors(IRInst* inst, uint32_t i, const Selectors& sel, Compiler* compiler);

// Rewrites; each counts one against the session's budget and re-evaluates.
bool MoveOfSource(CurrentValue& v, uint32_t i);
bool ShiftedMoveOfSource(CurrentValue& v, uint32_t i, int32_t shift);
bool LiteralEverywhere(CurrentValue& v, uint32_t bits);
// The two-source `opcode` of source `keep` and a literal of `bits` in all
// channels (integer constants travel as float-typed literals). Not applied
// when `opcode` reads scalar operands and the written channels read source
// `keep` at different selectors.
bool BinaryWithLiteral(CurrentValue& v, uint32_t opcode, uint32_t keep, uint32_t bits);

}  // namespace vnrule
}  // namespace orv::sc
