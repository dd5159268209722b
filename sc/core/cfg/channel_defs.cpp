/*
 * Follows one result channel backwards through the IR until it reaches the instruction that
 * supplies it. FindChannelDef repeats Advance, which moves an instruction and channel pair through
 * copies, scratch stores and chained operands. ChannelHasDefinition walks the chained operands
 * alone and keeps the same channel throughout.
 */
#include "sc/core/cfg/channel_defs.h"

#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"

namespace orv::sc {
namespace {

bool OpHas(const IRInst* inst, OpProp p) { return inst->info && inst->info->Has(p); }

// The channel belongs to the state because a copy's swizzle can change it, so meeting an
// instruction again with another channel is not yet a loop.
struct Step {
  IRInst* inst;
  uint32_t channel;
  bool operator==(const Step&) const = default;
};

// One step of the trace: done with the answer, or the next state.
bool Advance(Step* s, IRInst** answer) {
  IRInst* inst = s->inst;
  const uint32_t c = s->channel;
  // A fully written channel ends the trace if flag bit 0 is set. Otherwise only a move can be
  // followed, through source 1: if channel 0 selects byte 2, the search goes on with channel 2. A
  // selector of 4 or more names no channel and gives null.
  if (inst->GetWriteMaskByte(c) == 0) {
    if (inst->TestFlag(0)) {
      *answer = inst;
      return false;
    }
    if (!OpHas(inst, OpProp::IsMove)) {
      *answer = nullptr;
      return false;
    }
    const uint32_t sel = inst->GetOperandSwizzleByte(1, c);
    s->channel = sel < 4 ? sel : c;
    if (sel >= 4) {
      *answer = nullptr;
      return false;
    }
    s->inst = inst->GetSourceInst(1);
  } else if (OpHas(inst, OpProp::IsScratchStore)) {
    s->inst = inst->GetSourceInst(3);
  } else if (inst->TestFlag(8)) {
    s->inst = ChainedPredecessor(inst);
  } else {
    *answer = nullptr;
    return false;
  }
  if (!s->inst) {
    *answer = nullptr;
    return false;
  }
  return true;
}

}  // namespace

IRInst* ChainedPredecessor(const IRInst* inst) {
  if (!inst->TestFlag(8) || inst->sourceCount < 1) return nullptr;
  return inst->GetSourceInst(static_cast<uint32_t>(inst->sourceCount));
}

IRInst* FindChannelDef(IRInst* inst, uint32_t c, uint32_t* outChannel) {
  if (!inst || c > 3) return nullptr;
  // Brent's cycle detection: a damaged chain that loops ends with null.
  Step s{inst, c};
  Step saved = s;
  uint64_t power = 1, length = 0;
  IRInst* answer = nullptr;
  while (Advance(&s, &answer)) {
    // The saved state is renewed after 1, 3, 7 and so on steps, so the window eventually outgrows
    // a loop of whatever length.
    if (s == saved) return nullptr;
    if (++length == power) {
      saved = s;
      power *= 2;
      length = 0;
    }
  }
  if (answer && outChannel) *outChannel = s.channel;
  return answer;
}

bool ChannelHasDefinition(const IRInst* inst, uint32_t c) {
  if (!inst || c > 3) return false;
  const IRInst* saved = inst;
  uint64_t power = 1, length = 0;
  while (inst) {
    if (inst->GetWriteMaskByte(c) == 0) return true;
    if (!inst->TestFlag(8)) return false;
    inst = ChainedPredecessor(inst);
    if (inst == saved) return false;
    if (++length == power) {
      saved = inst;
      power *= 2;
      length = 0;
    }
  }
  return false;
}

}  // namespace orv::sc
