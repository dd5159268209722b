/*
 * Prepares a token program for interpretation and walks it for one group of lanes. The build step
 * turns instruction lengths into token offsets and resolves structured flow into one jump target
 * per instruction; the walk then needs only these tables and the code each handler returns. The
 * program owns both tables but borrows tokens, lengths and switches, which must outlive it.
 */
#include "svp/run/svp_interpreted_walk.h"

#include <vector>

#include "svp/program/svp_flow_roles.h"

namespace orv::svp {
namespace {

using Flow = SvpFlowRole;

// Meant for a buffer that owns nothing, as its old pointer is dropped without a free. Zero bytes
// succeed with no data.
bool Grow(SvpBuffer* buffer, const SvpClientCallbacks& callbacks, size_t bytes) {
  svpInitEmptyBuffer(buffer, callbacks);
  if (bytes == 0) return true;
  buffer->data = static_cast<uint8_t*>(SvpAllocAligned(callbacks.alloc, bytes, 64));
  if (!buffer->data) return false;
  buffer->capacity = buffer->length = bytes;
  return true;
}

struct Open {
  uint32_t index;
  bool loop;
  std::vector<uint32_t> exits;  // breaks, and continues of a loop
};

}  // namespace

// Any earlier content of p must have been released, because it is overwritten. Answers 1 for
// missing tokens or bad lengths and 3 when memory runs out, with nothing left to release.
int svpBuildRunProgram(const SvpClientCallbacks& callbacks, const uint32_t* tokens, uint32_t tokenCount,
                       const uint32_t* lengths, uint32_t count, const SvpSwitchEntry* switches,
                       uint32_t switchCount, SvpRunProgram* p) {
  *p = SvpRunProgram{};
  svpInitEmptyBuffer(&p->offsets, callbacks);
  svpInitEmptyBuffer(&p->targets, callbacks);
  if (!tokens && count) return 1;
  if (!Grow(&p->offsets, callbacks, size_t{count} * 4) || !Grow(&p->targets, callbacks, size_t{count} * 4)) {
    svpReleaseRunProgram(p);
    return 3;
  }
  auto* offsets = reinterpret_cast<uint32_t*>(p->offsets.data);
  auto* targets = reinterpret_cast<uint32_t*>(p->targets.data);
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Every instruction has at least its opcode token, and none may reach past the stream.
    if (lengths[i] == 0 || at + lengths[i] > tokenCount) {
      svpReleaseRunProgram(p);
      return 1;
    }
    offsets[i] = uint32_t(at);
    targets[i] = count;  // unbound flow ends the program
    at += lengths[i];
  }
  std::vector<uint32_t> ifs;
  std::vector<Open> open;
  std::vector<std::pair<uint32_t, uint32_t>> funcs, calls;  // {label, instruction}
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t* t = tokens + offsets[i];
    const uint32_t opcode = t[0] & 0xFFFF;
    const Flow flow = svpFlowRole(opcode);
    switch (flow) {
      case Flow::kIf: ifs.push_back(i); break;
      case Flow::kElse:
        // The else takes the place of its if as the pending entry: if at 2, else at 5 and endif at
        // 8 give targets 5 for the if and 8 for the else.
        if (!ifs.empty()) targets[ifs.back()] = i, ifs.back() = i;
        break;
      case Flow::kEndif:
        if (!ifs.empty()) targets[ifs.back()] = i, ifs.pop_back();
        break;
      case Flow::kCountedLoop:
      case Flow::kWhileLoop: open.push_back({i, true, {}}); break;
      case Flow::kSwitch: open.push_back({i, false, {}}); break;
      case Flow::kEndloop:
      case Flow::kEndswitch:
        if (!open.empty() && open.back().loop == (flow == Flow::kEndloop)) {
          // A loop at 3 with its end at 9 gets target 9, and the end gets 4, the first instruction
          // of the body. Breaks and continues land on the end itself.
          if (open.back().loop) targets[open.back().index] = i, targets[i] = open.back().index + 1;
          for (uint32_t e : open.back().exits) targets[e] = i;
          open.pop_back();
        }
        break;
      case Flow::kBreak:
        if (!open.empty()) open.back().exits.push_back(i);
        break;
      case Flow::kContinue:
        // Searches outward past open switches, since a continue belongs to the nearest loop.
        for (auto it = open.rbegin(); it != open.rend(); ++it)
          if (it->loop) {
            it->exits.push_back(i);
            break;
          }
        break;
      case Flow::kFunc:
        if (lengths[i] > 1) funcs.push_back({t[1], i});
        break;
      case Flow::kCall:
        if (lengths[i] > 1) calls.push_back({t[1], i});
        break;
      case Flow::kCallnz: calls.push_back({t[lengths[i] - 1], i}); break;
      case Flow::kRet:
      case Flow::kEndmain:
      case Flow::kNone: break;
    }
  }
  // Resolved last because a call may come before its function. The first function with the label
  // wins, and an unmatched call keeps the target that ends the program.
  for (auto [label, call] : calls)
    for (auto [name, func] : funcs)
      if (name == label) {
        targets[call] = func;
        break;
      }
  p->view.tokens = tokens;
  p->view.tokenLengths = lengths;
  p->view.jumpTargets = targets;
  p->view.instructionCount = count;
  p->view.switchTable = switches;
  p->view.switchCount = switches ? switchCount : 0;
  return 0;
}

void svpReleaseRunProgram(SvpRunProgram* p) {
  svpReleaseBuffer(&p->offsets);
  svpReleaseBuffer(&p->targets);
  p->view = SvpProgramView{};
}

// The caller resets the flow state first, as RunInterpretedGroup does. The budget bounds the
// instructions run, so an endless loop ends with 1.
int svpWalkGroup(SvpInterpState& s, const SvpRunProgram& p, uint32_t budget) {
  const SvpProgramView& view = p.view;
  const auto* offsets = reinterpret_cast<const uint32_t*>(p.offsets.data);
  s.program = view;
  int result = 0;
  uint32_t pc = 0;
  for (uint32_t steps = 0; pc < view.instructionCount; ++steps) {
    if (steps == budget) {
      result = 1;
      break;
    }
    s.currentInstruction = pc;
    const uint32_t* tokens = view.tokens + offsets[pc];
    const uint32_t code = SvpInterpHandlerFor(s, tokens[0] & 0xFFFF)(s, tokens);
    // Tested before the returned code, so a failed handler cannot steer the walk any further.
    if (s.failure) {
      result = 1;
      break;
    }
    if (code == kSvpEnd) break;
    if (code == kSvpJump) {
      pc = view.jumpTargets[pc];
    } else if (code == kSvpCall) {
      // All 16 return entries in use: the batch ends rather than restarting.
      if (s.callDepth >= kSvpReturnStackDepth) {
        result = 1;
        break;
      }
      // A call at 7 returns to 8.
      s.returnStack[s.callDepth++] = pc + 1;
      pc = view.jumpTargets[pc];
    } else if (code == kSvpReturn) {
      // A return outside any call ends the program successfully.
      if (s.callDepth == 0) break;
      pc = s.returnStack[--s.callDepth];
    } else if (code == kSvpSwitch) {
      pc = s.switchTarget;
    } else {
      ++pc;
    }
  }
  SvpInterpRet(s, nullptr);
  return result;
}

}  // namespace orv::svp
