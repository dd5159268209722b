/*
 * Helpers for reading conditionals and calls from IL. One opens an if header and links it to the
 * enclosing ifs and loops. Three others carry the two sources of a float comparison as a flat word
 * array: the packer fills it, and the setter later reads each source back through the accessor to
 * fill an instruction's operands. The last saves the caller's place when reading moves into a
 * callee.
 */
#include "sc/ilreader/il_conditional_blocks.h"

#include "sc/core/arena.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_modifier_transfer.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_operand_translation.h"

namespace orv::sc {
namespace {

constexpr uint32_t kConditionDescriptor = 5;  // first source, bound directly

}  // namespace

IfHeader* OpenConditionalBlock(IlBuildState& state, ILReader& reader, IRInst* condition, int32_t nestingLevel,
                               IfHeader* parent, std::vector<IfHeader*>& ifStack,
                               std::vector<LoopHeader*>& loopStack, bool passThrough) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  IfHeader* header = NewBlock<IfHeader>(c, condition, 0u, static_cast<Block*>(nullptr));
  header->parentIf = parent;
  header->SetNestingLevel(nestingLevel);
  // The header has to exist by now, because the translation takes it as an argument.
  TranslateOperand(state, reader, kConditionDescriptor, true, condition, 1, kIdentitySwizzle, passThrough, header);
  // The condition reads one channel.
  condition->SetOperandSwizzle(1, (condition->GetOperandSwizzle(1) & 0xFF) * 0x01010101u);
  BindOperandRegisters(cfg, condition);
  // Runs before the push, while `back()` is still the enclosing if and not this header.
  if (!ifStack.empty()) {
    header->topLevel = 0;
    ifStack.back()->noNestedIf = 0;
  }
  ifStack.push_back(header);
  // Only the innermost loop counts the new if.
  if (!loopStack.empty()) ++loopStack.back()->openIfs;
  return header;
}

bool PackFloatConditionOperands(const uint32_t* source0, const uint32_t* source1, uint32_t swizzle, Compiler* c,
                                FloatConditionOperands* out) {
  // A missing source leaves `out` untouched.
  if (!source0 || !source1) return false;
  uint32_t* w = out->words;
  w[0] = static_cast<uint32_t>(ILRegisterNumber(*source0, c));
  w[1] = static_cast<uint32_t>(ILRegisterNumber(*source1, c));
  w[2] = swizzle;
  w[3] = 0;
  // Two groups of equal size start at word 4, each a count followed by the source's token words.
  uint32_t at = 4;
  for (const uint32_t* source : {source0, source1}) {
    // The modifier word follows the token when bit 22 says so.
    const uint32_t count = 1 + (source[0] >> 22 & 1);
    w[at++] = count;
    for (uint32_t i = 0; i < count; ++i) w[at++] = source[i];
    // Zero padding keeps the second group at a fixed offset even when the first source has no
    // modifier word.
    for (uint32_t i = count; i < kFloatConditionSourceWords; ++i) w[at++] = 0;
  }
  return true;
}

const uint32_t* FloatConditionSource(const uint32_t* operands, uint32_t k, uint32_t* count) {
  // Skips the four leading words and, for the second source, the first group's count and padded
  // slots. The result points into `operands`, so it lives no longer than that array.
  const uint32_t* at = operands + 4 + (k ? 1 + kFloatConditionSourceWords : 0);
  *count = at[0];
  return at + 1;
}

void SetFloatConditionSources(Compiler* c, IRInst* set, const uint32_t* operands, bool exchanged) {
  for (uint32_t k = 0; k < 2; ++k) {
    uint32_t count = 0;
    const uint32_t* source = FloatConditionSource(operands, k, &count);
    // Unexchanged, source 0 goes to operand 1 and source 1 to operand 2; `exchanged` flips both.
    const uint32_t index = (k == 0) != exchanged ? 1 : 2;
    // By number and kind: the binding finds literals in the shader's tables.
    set->SetOperandNumKindRaw(index, static_cast<int32_t>(operands[k]), RegKindForILToken(c, source, count));
    uint8_t swizzle[4];
    // The lowest byte is the first channel, so 0x03020100 unpacks to 0, 1, 2, 3. Both sources
    // share this one swizzle.
    for (uint32_t ch = 0; ch < 4; ++ch) swizzle[ch] = static_cast<uint8_t>(operands[2] >> (8 * ch));
    ApplyILSourceModifiers(c->cfg, swizzle, source, index, set);
  }
}

const uint32_t* PushScriptFrame(IlBuildState& state, const uint32_t* caller, int32_t& position, Block* current,
                                const uint32_t* callee, std::vector<ScriptFrame*>& frames) {
  Compiler* c = state.cfg->compiler;
  c->EnsureArena(2);
  // `position` is a reference, so the frame must copy the caller's value before the reset below
  // overwrites it. The frame lives in arena 2; `frames` holds only the pointer.
  frames.push_back(ArenaMake<ScriptFrame>(c->arenas[2], ScriptFrame{caller, position, current}));
  position = -1;
  return callee;
}

}  // namespace orv::sc
