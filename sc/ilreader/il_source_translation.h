// Source translation: what an IL source asks for that an IR operand cannot
// carry (relative addressing, constant-buffer and indexed-array reads,
// constant selectors 0 and 1, invert, bias, x2, sign, divide by a component,
// integer and mixed negation, clamp) becomes a source prologue of IR
// instructions, and the source token is rewritten in place to name the value
// the main instruction reads. Negation, absolute value and the swizzle the
// operand can carry stay in the token for `ApplyILSourceModifiers`.
//
// Stream values checked here fail with 13 at the instruction's offset:
// selectors 6 and 7, operand-token bit 31, a loop-relative source of a type
// without an index register; an address-relative source of a type other
// than `c` fails with 15. Control-point and patch-constant inputs (and the
// hull control-point phase's inputs) become LDS reads (il_hull_domain.h).
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class Block;
class DList;
class ILReader;
class IRInst;
class LoopHeader;
struct IlBuildState;

inline constexpr uint32_t kRegKindUndecided = 124;
inline constexpr int32_t kStatusBadRelativeSource = 15;

// Returns the register kind the main instruction reads; `index` is the
// 1-based source position. `passThrough` goes to the vertex-input fetch.
uint32_t TranslateILSource(IlBuildState& state, DList& prologue, uint32_t opcodeToken, uint32_t* source,
                           uint32_t index, std::vector<LoopHeader*>& loopStack, bool passThrough);

// Every operand of the reader's current instruction for `inst`: each
// destination through TranslateILDestination (its epilogue pushed on
// `epilogue`, which stays with the caller) and bound as operand 0; each
// source through TranslateILSource and bound as operand 1, 2, ... with the
// kind it reports. The source prologue is then appended to `block` with the
// translation checks, in order. The caller applies the modifiers the
// operands carry (ApplyILSourceModifiers, ApplyILDestModifiers).
void TranslateILOperands(IlBuildState& state, ILReader& reader, IRInst* inst, DList& epilogue, DList& prologue,
                         std::vector<LoopHeader*>& loopStack, bool passThrough, Block* block);

}  // namespace orv::sc
