// Constant values read through a source: what each position of an operand
// reads from a constant definition after its swizzle and modifiers, float
// literals found in the shader's list, and the passes that give constant
// definitions their final numbers.
#pragma once

#include <cstdint>

#include "sc/core/regs/literals.h"

namespace orv::sc {

class CFG;
class Compiler;
class IRInst;
class VRegTable;

// `skip[p]` != 0 leaves position p out.
bool SourceIsConstSwizzled(const IRInst* inst, uint32_t i, const uint8_t skip[4], const LiteralFloat4& record);
// Values (as bits in `out->values`) of the positions read; modifiers apply
// except to the low words (x and z) when `highWordsOnly`.
bool GetSourceConstComponents(const IRInst* inst, uint32_t i, const uint8_t skip[4], bool replicate,
                              LiteralFloat4* out, bool highWordsOnly);
// The one value every selected position reads (zeros of either sign agree).
bool GetSourceConstScalar(const IRInst* inst, uint32_t i, const uint8_t skip[4], TypedValue* out);
bool GetSourceConstScalarForWritten(const IRInst* inst, uint32_t i, TypedValue* out, const Compiler* compiler);
bool SourceIsNonNegativeFloatConst(const IRInst* inst, uint32_t i);

// True when `inst` was seen before and now disagrees with `values` in one of
// its first n known channels; a new instruction joins the list.
bool CheckConstDef(VRegTable* table, IRInst* inst, uint32_t n, const uint32_t* values);
// A float literal of the table's list holding v at the positions `swizzle`
// uses; the swizzle is rewritten to read them.
IRInst* FindFloatConstInList(VRegTable* table, const float v[4], uint32_t* swizzle);

// Internal-constant numbers for the literal definitions of the list.
void BindConstDefs(CFG* cfg, Compiler* compiler);
void BindLiteralConstants(CFG* cfg, Compiler* compiler);

}  // namespace orv::sc
