// Translation of one IL operand into an IR operand by a small descriptor
// index: which of the reader's token groups it reads, whether it is the
// destination, whether a float-constant source is bound directly and whether
// a partially written destination is written directly.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class ILReader;
class IRInst;
struct IlBuildState;

struct IlOperandDescriptor {
  uint32_t position;  // the destination, or source 0-5
  uint32_t flags;     // kIlOperand*
  uint32_t copy;      // register k of a widened (matrix) operand
};
inline constexpr uint32_t kIlOperandDestination = 0x1;
inline constexpr uint32_t kIlOperandConstDirect = 0x2;
inline constexpr uint32_t kIlOperandPartialDirect = 0x4;
inline constexpr uint32_t kIlOperandDescriptorCount = 19;

const IlOperandDescriptor& IlOperandDescriptorRow(uint32_t descriptor);

// Moves the translation made besides the instruction, detached, in the order
// the caller appends them after the instruction: the move out of the
// redirect temporary first, then the copy of a one-channel result to the
// other channels it was asked to write.
struct TranslatedOperand {
  IRInst* first = nullptr;
  IRInst* second = nullptr;
};

// Operand `index` of `inst` from the descriptor's IL operand. `swizzleOrMask`
// holds the caller's four selector bytes (sources) or write-mask bytes (the
// destination); `keepMasked` goes to the destination modifiers. A
// float-constant source not bound directly is moved into a temporary at
// once (appended to `block`) and the IL source is rewritten to name it.
// A descriptor past the table or a group the instruction lacks fails with 13.
TranslatedOperand TranslateOperand(IlBuildState& state, ILReader& reader, uint32_t descriptor, bool asSource,
                                   IRInst* inst, uint32_t index, uint32_t swizzleOrMask, bool keepMasked,
                                   Block* block);

}  // namespace orv::sc
