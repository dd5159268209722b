// Structured-control-flow bookkeeping of the translation: opening an if from
// a prepared compare, and entering a sub-script of the expansion scripts.
#pragma once

#include <cstdint>
#include <vector>

namespace orv::sc {

class Block;
class Compiler;
class ILReader;
class IfHeader;
class IRInst;
class LoopHeader;
struct IlBuildState;

// Makes an `IfHeader` of `condition` (its then-block made with it), binds the
// current IL instruction's condition operand as its source 1 reading one
// channel, and makes it the innermost open if: its top-level flag is cleared
// when another if is open (which then has an if nested in it), and the
// innermost loop counts one more open if.
IfHeader* OpenConditionalBlock(IlBuildState& state, ILReader& reader, IRInst* condition, int32_t nestingLevel,
                               IfHeader* parent, std::vector<IfHeader*>& ifStack,
                               std::vector<LoopHeader*>& loopStack, bool passThrough);

// The operand words a relational IL condition hands the chip model's float
// condition: the register numbers of IL sources 0 and 1, the swizzle the
// compare reads them with (before their own), then each source's words
// (operand token, and its modifier word when it has one), each preceded by
// its count. The sources have been through the source translation, so no
// index or address words remain.
inline constexpr uint32_t kFloatConditionSourceWords = 2;
inline constexpr uint32_t kFloatConditionWords = 4 + 2 * (1 + kFloatConditionSourceWords);
struct FloatConditionOperands {
  uint32_t words[kFloatConditionWords] = {};
};
// False when a source is missing.
bool PackFloatConditionOperands(const uint32_t* source0, const uint32_t* source1, uint32_t swizzle, Compiler* c,
                                FloatConditionOperands* out);
// The words of IL source `k` (0 or 1) in a packed operand array, and their count.
const uint32_t* FloatConditionSource(const uint32_t* operands, uint32_t k, uint32_t* count);
// Binds both packed IL sources to sources 1 and 2 of the chip model's compare
// `set` (exchanged: source 0 goes to 2), by number and kind, with the packed
// swizzle and each source's own modifiers.
void SetFloatConditionSources(Compiler* c, IRInst* set, const uint32_t* operands, bool exchanged);

// Where the script interpreter was when it entered a sub-script.
struct ScriptFrame {
  const uint32_t* script;
  int32_t position;
  Block* block;
};

// Saves (caller, position, block) on the frame stack, sets the position to -1
// (the interpreter advances before reading) and returns the callee.
const uint32_t* PushScriptFrame(IlBuildState& state, const uint32_t* caller, int32_t& position, Block* current,
                                const uint32_t* callee, std::vector<ScriptFrame*>& frames);

}  // namespace orv::sc
