// What the value-numbering rules read of a record: the value numbers its
// key gives each source per channel (a constant's number includes the
// operand's modifiers, other values carry them as bits), the written
// channels, and the rewrites every rule family shares. A rule that applies
// ends with the record re-evaluated; one that does not leaves instruction
// and record as they were.
#pragma once

#include <cstdint>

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

// Rewrites; each counts one against the session's budget and re-evaluates.
bool MoveOfSource(CurrentValue& v, uint32_t i);
bool ShiftedMoveOfSource(CurrentValue& v, uint32_t i, int32_t shift);
bool LiteralEverywhere(CurrentValue& v, uint32_t bits);
// The two-source `opcode` of source `keep` and a literal of `bits` in all
// channels (integer constants travel as float-typed literals).
bool BinaryWithLiteral(CurrentValue& v, uint32_t opcode, uint32_t keep, uint32_t bits);

}  // namespace vnrule
}  // namespace orv::sc
