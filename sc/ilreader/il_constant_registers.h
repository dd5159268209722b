// Constant-register sources: a float constant loaded from the literal
// constant buffer into a temporary (or copied from the values a literal
// definition of the program gave it), clamped for the first eight constants
// when the options ask for it.
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class DList;
class IRInst;
struct IlBuildState;
struct SCCompileInput;

inline constexpr int32_t kStatusConstantRange = 1;

// Loads constant register `token` names (IL type c) into a new long-lived
// temporary, the instructions appended to `list`, and rewrites the token to
// name the temporary; returns its number. With `relative` (the relative-index
// token of an address-relative constant) the index is the address register's
// selected channel converted to an integer, rounding to nearest when
// `addressRounds` (how the address register was loaded), else down, plus
// the constant's number. A constant-buffer id or index past the chip's range
// fails with 1 (value -1); a channel selector above w with 13.
int32_t LoadConstantOperand(IlBuildState& state, DList& list, uint32_t* token, const uint32_t* relative,
                            bool addressRounds);

// Known values of the constant register (IL type, number): type 0
// (boolean) takes values[0] in all four channels as a boolean, type 1 its
// first `count` channels as floats, types 2 and 32 as integers. With `create`
// the register and its definition are made when missing; without, an absent
// register is left alone, and so is a definition already holding other
// values. An IL type the stage does not map fails with 13.
void SetKnownLiteralValues(CFG* cfg, uint32_t ilType, int32_t number, uint32_t count, const uint32_t* values,
                           bool create);

// The client's constants of the stage (set 1 for pixel and compute shaders,
// 0 for the others) become the known values of the constant registers the
// shader has: boolean i, integer i and each float constant by its register.
void ApplyClientConstantLiterals(CFG* cfg, const SCCompileInput& input);

// The definition of literal register (`K`) `number`; fails with 13 (value
// -1) when the register does not exist.
IRInst* LiteralDefFor(CFG* cfg, int32_t number);

// Operand `index` reads the integer zero literal, swizzle xxxx.
void UseZeroLiteral(CFG* cfg, IRInst* inst, uint32_t index);

}  // namespace orv::sc
