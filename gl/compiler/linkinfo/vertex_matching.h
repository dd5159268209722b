// Per-vertex interface matching: the outputs of the stage before a
// geometry or tessellation stage (the producer) and the inputs of that
// stage (the consumer) are given the same locations through the producer's
// output register map and the consumer's input register map.
//
// Everything the matchers change outside the register maps (register
// counters, block registers and counts, interpolation lists, used and skip
// marks) is noted in the compiler's linkUndo, so Reset leaves a cached
// compiler as it was before the link.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace orv::SCL {

class GLCompiler;
class GLSymbol;
class LinkServices;

using RegisterMap = std::map<int32_t, int32_t>;
using NamedSymbols = std::map<std::string, GLSymbol*>;

inline constexpr int kDiagUsageMismatch = 276;  // warning
inline constexpr int kDiagUsageMismatchError = 277;
inline constexpr int kDiagLocationAmbiguity = 384;

// True (1) when nothing in the kept-output list keeps the output: the list
// is empty, or no entry equals the name, contains "name[" (entries with a
// "["), or has the name before its first "." (entries with a ".").
bool IsOutputNotKept(std::span<const std::string> kept, std::string_view name);

// The consumer input of a producer output: by explicit location when the
// output has one (warning 384 when another input carries the output's
// name), else by name. Null when none.
GLSymbol* FindMatchingInput(LinkServices& linker, const NamedSymbols& inputs, const GLSymbol& output);
// The first consumer block, in name order, of the output block's block
// type name (null for other outputs or when none).
GLSymbol* FindMatchingBlock(const NamedSymbols& inputs, const GLSymbol& output);

// An input block no output block was paired with: its member records take
// consecutive registers from `next` in `map` (which advances), the block
// stands at its first member and counts them all. Undone by Reset.
void PlaceInputBlockMembers(GLCompiler& consumer, GLSymbol& inputBlock, RegisterMap& map, int32_t& next);

// Pairs the members of the producer's output block with the consumer's
// input block by name from location `first`: matched pairs first, then
// the unmatched outputs (producer side) and inputs (consumer side). 276
// for each output without a partner, 277 when no pair matched. Block
// register counts and both compilers' counters grow by each side's total.
void MatchBlockMembers(GLCompiler& consumer, LinkServices& linker, GLCompiler& producer, GLSymbol& outputBlock,
                       GLSymbol& inputBlock, RegisterMap& producerMap, RegisterMap& consumerMap, int32_t first);

// Links the producer's gl_out block into a geometry stage: gl_in by
// members, then the old "In" names; `running` advances by what was given.
void LinkGeometryInputs(GLCompiler& geometry, LinkServices& linker, GLCompiler& producer, RegisterMap& producerMap,
                        GLSymbol& producerBlock, int32_t& running);

// Links the producer's outputs into a tessellation stage. False (277
// reported) when a user input of the consumer has no output of its name.
bool LinkPerVertexInputs(GLCompiler& consumer, LinkServices& linker, GLCompiler& producer);

}  // namespace orv::SCL
