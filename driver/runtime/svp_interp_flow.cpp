// Interpreter flow control: four lanes share one instruction stream, so a
// lane that must skip code is masked and the stream jumps only when no lane
// needs the skipped code. Per-lane counters (if, break, continue, return
// depth) keep a lane masked; the run-loop code says where to go next.
#include <cmath>

#include "driver/runtime/svp_interp.h"
#include "driver/runtime/svp_interp_lanes.h"

namespace orv::svp {

using namespace detail;

namespace {

using Counter = uint32_t[kSvpLanes];

// These opcodes are resolved from their IL names at compile time. The first is used to build a
// case label as an instruction of its own; the other two let SvpInterpRetDyn tell its forms apart.
constexpr uint32_t kOpCase = il::IlOpcodeByName("case");
constexpr uint32_t kOpRetDyn = il::IlOpcodeByName("ret_dyn");
constexpr uint32_t kOpRetLogicalz = il::IlOpcodeByName("ret_logicalz");

// A lane runs only while all four counters are zero. Code that brings a counter down must come
// through here instead of clearing the mask, since another counter may still hold the lane off.
void Recompute(SvpInterpState& s, uint32_t L) {
  s.masked[L] = (s.ifDepth[L] | s.breakDepth[L] | s.returnDepth[L] | s.continueDepth[L]) ? 1 : 0;
}

// Entering a nested construct raises only counters that are already nonzero, so the end of the
// construct can take one level off everywhere. A lane at break depth 1 goes to 2 on entering an
// inner loop and back to 1 at its end, and so stays masked in the outer loop.
void DeepenOpen(Counter& c) {
  for (uint32_t L = 0; L < kSvpLanes; ++L)
    if (c[L]) ++c[L];
}

uint32_t Fail(SvpInterpState& s, SvpInterpFailure why) {
  s.failure = why;
  return kSvpEnd;
}

// Relations of the control field; 6 and 7 are no relation.
using RelFn = bool (*)(float a, float b);
// Indexed by the low three bits of the control field. With a NaN operand only entry 0, the
// inequality, holds.
constexpr RelFn kRelations[8] = {
    [](float a, float b) { return a != b; }, [](float a, float b) { return a == b; },
    [](float a, float b) { return a >= b; }, [](float a, float b) { return a > b; },
    [](float a, float b) { return a <= b; }, [](float a, float b) { return a < b; },
    nullptr, nullptr,
};

// A lane's condition of the compare and logical forms.
enum class Test { kRelation, kZero, kNonZero };

// Holds raw lane bits. While ok is false neither a nor b has been filled, and b is filled only for
// Test::kRelation.
struct Condition {
  bool ok = false;
  Lanes a, b;
  uint32_t relation = 0;
};

Condition ReadCondition(SvpInterpState& s, const uint32_t* tokens, Test test) {
  Condition c;
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, tokens, &f)) return c;
  svpReadSource(s, f, f.src[0], 0, c.a);
  if (test == Test::kRelation) svpReadSource(s, f, f.src[1], 0, c.b);
  c.relation = SvpControl(f) & 7;
  c.ok = true;
  return c;
}

// For an if, relations 6 and 7 always hold; for a break or continue never.
bool Holds(const Condition& c, Test test, uint32_t L, bool noRelationHolds) {
  // The test is made on float values, so negative zero counts as zero and NaN passes kNonZero.
  const float a = SvpFloat(c.a[L]);
  switch (test) {
    case Test::kZero: return a == 0.0f;
    case Test::kNonZero: return a != 0.0f;
    default: {
      const RelFn rel = kRelations[c.relation];
      return rel ? rel(a, SvpFloat(c.b[L])) : noRelationHolds;
    }
  }
}

// Lanes already off because of an if only go one level deeper, and their condition is not looked
// at. With depths 2,0,0,0 and a condition that fails in lane 1 alone, the result is 3,1,0,0 and n
// is 2, so the stream goes on for lanes 2 and 3.
uint32_t IfCompare(SvpInterpState& s, const uint32_t* tokens, Test test) {
  const Condition c = ReadCondition(s, tokens, test);
  if (!c.ok) return kSvpEnd;
  // Counted whether or not a lane enters the body. SvpInterpEndif lowers it, and SvpInterpRetDyn
  // tests it before taking its short way out.
  ++s.ifCount;
  uint32_t n = 0;
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (s.ifDepth[L]) {
      ++s.ifDepth[L];
      ++n;
    } else if (!Holds(c, test, L, true)) {
      s.ifDepth[L] = 1;
      s.masked[L] = 1;
      ++n;
    }
  }
  return n == kSvpLanes ? kSvpJump : kSvpNext;
}

uint32_t CondBreak(SvpInterpState& s, const uint32_t* tokens, Test test, Counter& counter) {
  const Condition c = ReadCondition(s, tokens, test);
  if (!c.ok) return kSvpEnd;
  uint32_t n = 0;
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (counter[L] == 0 && Holds(c, test, L, false)) {
      counter[L] = 1;
      s.masked[L] = 1;
      ++n;
    }
  }
  // n counts only the lanes that leave at this instruction. If some left earlier, the stream goes
  // on, and the masks keep those lanes idle.
  return n == kSvpLanes ? kSvpJump : kSvpNext;
}

// Serves the unconditional break and continue. An unmasked lane has all counters at zero, so its
// counter becomes 1 here.
uint32_t Leave(SvpInterpState& s, Counter& counter) {
  uint32_t n = 0;
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (!s.masked[L]) ++counter[L], s.masked[L] = 1;
    // A lane with an if depth still needs the else or endif ahead, so it must hold back the jump.
    // If lanes 0 and 1 break inside an if that lanes 2 and 3 failed, n is 2 and the stream reaches
    // the else, where 2 and 3 wake up.
    if (counter[L] && !s.ifDepth[L]) ++n;
  }
  return n == kSvpLanes ? kSvpJump : kSvpNext;
}

// The raw lane-0 test of ifnz and callnz: component x as stored, any bit set.
bool Lane0NonZero(const SvpInterpState& s, const SvpDecodedInst& f) {
  return SvpReadRawLane0(s, SvpWithComponent(f.src[0].reg & 0x3FFFFF, 0)) != 0;
}

}  // namespace

uint32_t Ret0Stub(SvpInterpState&, const uint32_t*) { return kSvpNext; }
// Ends the program without recording a failure, whereas SvpInterpUnknownOpcode records
// kSvpFailOpcode.
uint32_t ReturnFiveStub(SvpInterpState&, const uint32_t*) { return kSvpEnd; }
uint32_t SvpInterpUnknownOpcode(SvpInterpState& s, const uint32_t*) { return Fail(s, kSvpFailOpcode); }

// ---- if ----------------------------------------------------------------------

uint32_t SvpInterpIfnz(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  ++s.ifCount;
  // Lane 0 decides for all lanes, so no lane is tested by itself. When the body is entered, only
  // lanes already off have to remember the extra level.
  if (Lane0NonZero(s, f)) {
    DeepenOpen(s.ifDepth);
    return kSvpNext;
  }
  // Every lane goes one level deeper, including those already off. Depths 0,0,1,0 become 1,1,2,1,
  // so a following else wakes lanes 0, 1 and 3 but not lane 2.
  for (uint32_t L = 0; L < kSvpLanes; ++L) ++s.ifDepth[L], s.masked[L] = 1;
  return kSvpJump;
}

uint32_t SvpInterpIfc(SvpInterpState& s, const uint32_t* t) { return IfCompare(s, t, Test::kRelation); }
uint32_t SvpInterpIfLogicalz(SvpInterpState& s, const uint32_t* t) { return IfCompare(s, t, Test::kZero); }
uint32_t SvpInterpIfLogicalnz(SvpInterpState& s, const uint32_t* t) { return IfCompare(s, t, Test::kNonZero); }

// Depth 0 means the lane was not held off by this if, so it sits out the else part; depth 1 means
// this if turned it off, so it may resume. Deeper lanes belong to an outer if and are left alone.
// Depths 0,1,2,0 become 1,0,2,1.
uint32_t SvpInterpElse(SvpInterpState& s, const uint32_t*) {
  uint32_t n = 0;
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (s.ifDepth[L] == 0) {
      s.ifDepth[L] = 1;
      s.masked[L] = 1;
      ++n;
    } else if (s.ifDepth[L] == 1) {
      s.ifDepth[L] = 0;
      // The lane may still be off through a break, continue or return, so the mask is derived
      // again from all counters.
      Recompute(s, L);
    }
  }
  return n == kSvpLanes ? kSvpJump : kSvpNext;
}

uint32_t SvpInterpEndif(SvpInterpState& s, const uint32_t*) {
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (s.ifDepth[L] == 1) {
      s.ifDepth[L] = 0;
      Recompute(s, L);
    } else if (s.ifDepth[L] > 1) {
      --s.ifDepth[L];
    }
  }
  // The guard keeps the unsigned count from wrapping below zero, which would shut off the short
  // way out in SvpInterpRetDyn.
  if (s.ifCount) --s.ifCount;
  return kSvpNext;
}

// ---- loops -------------------------------------------------------------------

uint32_t SvpInterpLoop(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  const uint32_t depth = s.loopDepth;
  uint32_t* counter = SvpLoopRegisterWord(s, depth, 0);
  // This check must come before the first write through counter, which may be null.
  if (depth >= kSvpMaxLoopDepth || !counter) return Fail(s, kSvpFailLoopDepth);
  // Word 0 of the loop register is the counter value, word 4 the passes remaining and word 5 the
  // step. SvpInterpEndloop relies on the same places.
  uint32_t* remaining = counter + 4;
  uint32_t* step = counter + 5;
  counter[6] = 0;
  // Count, start and step: components x, y, z of an integer constant as stored.
  uint32_t params[3];
  for (uint32_t c = 0; c < 3; ++c) params[c] = SvpReadRawLane0(s, SvpWithComponent(f.src[0].reg & 0x3FFFFF, c));
  const bool allMasked = s.masked[0] && s.masked[1] && s.masked[2] && s.masked[3];
  // Done ahead of the early jump as well, because SvpInterpEndloop lowers these counters and the
  // loop depth again. With a remaining count of 0 it then leaves instead of repeating.
  DeepenOpen(s.breakDepth);
  DeepenOpen(s.continueDepth);
  s.loopIsWhile[depth] = 0;
  s.loopDepth = depth + 1;
  if (allMasked || params[0] == 0) {
    *remaining = 0;
    return kSvpJump;
  }
  *remaining = params[0];
  if (SvpControl(f) == 0) {
    counter[0] = params[1];
    *step = params[2];
  } else {
    // With a nonzero control field, the loop copies the counter value of the enclosing level and
    // holds it with a step of 0. At the outermost level there is nothing to copy, so the start
    // from the constant is used.
    const uint32_t* outer = depth ? SvpLoopRegisterWord(s, depth - 1, 0) : nullptr;
    counter[0] = outer ? outer[0] : params[1];
    *step = 0;
  }
  return kSvpNext;
}

// No loop register is set up, as there is no count: the loop repeats until SvpInterpEndloop finds
// all four lanes masked.
uint32_t SvpInterpWhileloop(SvpInterpState& s, const uint32_t*) {
  if (s.loopDepth >= kSvpMaxLoopDepth) return Fail(s, kSvpFailLoopDepth);
  s.loopIsWhile[s.loopDepth] = 1;
  ++s.loopDepth;
  s.whileloopFlag = 1;
  DeepenOpen(s.breakDepth);
  DeepenOpen(s.continueDepth);
  return kSvpNext;
}

uint32_t SvpInterpEndloop(SvpInterpState& s, const uint32_t*) {
  if (s.loopDepth == 0) return Fail(s, kSvpFailLoopDepth);
  uint32_t n = 0;
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    // Continue depth 1 belongs to this loop, so the lane rejoins before the masked lanes are
    // counted. Otherwise a pass in which every lane continued would end the loop.
    if (s.continueDepth[L] == 1) s.continueDepth[L] = 0, Recompute(s, L);
    n += s.masked[L];
  }
  // The innermost loop's own kind decides, not the whileloop flag.
  const uint32_t inner = s.loopDepth - 1;
  if (s.loopIsWhile[inner]) {
    if (n < kSvpLanes) return kSvpJump;
  } else if (uint32_t* counter = SvpLoopRegisterWord(s, inner, 0)) {
    // The pass just finished is still in the count, hence the comparison with 1. Count 3, start 5
    // and step 2 give passes with counter values 5, 7 and 9, and the third arrives here with 1
    // remaining.
    if (counter[4] > 1 && n < kSvpLanes) {
      --counter[4];
      counter[0] += counter[5];
      return kSvpJump;
    }
  }
  // Reached only when the loop is left. Lanes that broke out of it drop to 0 and resume, while
  // those off in an outer loop keep their remaining levels. On a repeat the break depths stay, so
  // a lane that has left sits out the later passes.
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (s.breakDepth[L]) --s.breakDepth[L];
    if (s.continueDepth[L]) --s.continueDepth[L];
    Recompute(s, L);
  }
  s.loopDepth = inner;
  return kSvpNext;
}

uint32_t SvpInterpBreak(SvpInterpState& s, const uint32_t*) { return Leave(s, s.breakDepth); }
uint32_t SvpInterpContinue(SvpInterpState& s, const uint32_t*) { return Leave(s, s.continueDepth); }
uint32_t SvpInterpBreakc(SvpInterpState& s, const uint32_t* t) {
  return CondBreak(s, t, Test::kRelation, s.breakDepth);
}
uint32_t SvpInterpContinuec(SvpInterpState& s, const uint32_t* t) {
  return CondBreak(s, t, Test::kRelation, s.continueDepth);
}
uint32_t SvpInterpBreakLogicalz(SvpInterpState& s, const uint32_t* t) {
  return CondBreak(s, t, Test::kZero, s.breakDepth);
}
uint32_t SvpInterpBreakLogicalnz(SvpInterpState& s, const uint32_t* t) {
  return CondBreak(s, t, Test::kNonZero, s.breakDepth);
}
uint32_t SvpInterpContinueLogicalz(SvpInterpState& s, const uint32_t* t) {
  return CondBreak(s, t, Test::kZero, s.continueDepth);
}
uint32_t SvpInterpContinueLogicalnz(SvpInterpState& s, const uint32_t* t) {
  return CondBreak(s, t, Test::kNonZero, s.continueDepth);
}

// ---- switch ------------------------------------------------------------------

uint32_t SvpInterpSwitch(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  Lanes v;
  svpReadSource(s, f, f.src[0], 0, v);
  const float value = SvpFloat(v[0]);
  const SvpProgramView& p = s.program;
  bool chosen = false, ended = false, haveDefault = false;
  uint32_t target = 0, defaultTarget = 0;
  for (uint32_t e = 0; p.switchTable && e < p.switchCount && !chosen && !ended; ++e) {
    const SvpSwitchEntry& entry = p.switchTable[e];
    // The table is shared by the program's switches, so entries are matched to this one by
    // instruction index.
    if (entry.switchIndex != s.currentInstruction) continue;
    if (entry.flags & kSvpSwitchEnd) {
      // The end entry stops the scan; its target is used when no case matched and no default was
      // seen.
      target = entry.target;
      ended = true;
    } else if (entry.flags & kSvpSwitchCase) {
      const uint32_t caseTokens[4] = {kOpCase, entry.caseTokens[0], entry.caseTokens[1],
                                      entry.caseTokens[2]};
      SvpDecodedInst caseForm;
      SvpInitDecodedInst(&caseForm);
      // SvpOpcode reads the opcode from this place in modes. Setting it by hand gives the form its
      // opcode even if no decode callback is present.
      caseForm.modes |= caseTokens[0] << 10;
      if (s.decode && !s.decode(s, caseTokens, 4, &caseForm)) return Fail(s, kSvpFailDecode);
      Lanes c;
      svpReadSource(s, caseForm, caseForm.src[0], 0, c);
      // Compared as floats, so a NaN value matches no case. If lane 0 is masked, neither a case
      // nor the default is taken and the scan runs on to the end entry.
      if (SvpFloat(c[0]) == value && !s.masked[0]) target = entry.target, chosen = true;
    } else if ((entry.flags & kSvpSwitchDefault) && !s.masked[0]) {
      defaultTarget = entry.target;
      haveDefault = true;
    }
  }
  // A default alone is not enough: without a matching case, the table must supply an end entry.
  if (!chosen && !ended) return Fail(s, kSvpFailSwitchTable);
  if (!chosen && haveDefault) target = defaultTarget;
  // A target equal to the instruction count, just past the last instruction, is accepted.
  if (target > p.instructionCount) return Fail(s, kSvpFailSwitchTarget);
  // A break inside a switch uses the same counter as one inside a loop, so the switch is a nesting
  // level too. SvpInterpEndswitch takes it off again.
  DeepenOpen(s.breakDepth);
  s.switchTarget = target;
  return kSvpSwitch;
}

// Lanes that broke out of this switch go from 1 to 0 and resume; lanes that left an outer loop or
// switch stay off.
uint32_t SvpInterpEndswitch(SvpInterpState& s, const uint32_t*) {
  for (uint32_t L = 0; L < kSvpLanes; ++L)
    if (s.breakDepth[L]) --s.breakDepth[L], Recompute(s, L);
  return kSvpNext;
}

// ---- calls and returns -------------------------------------------------------

uint32_t SvpInterpCall(SvpInterpState& s, const uint32_t*) {
  if (s.callDepth >= kSvpReturnStackDepth) return Fail(s, kSvpFailCallDepth);
  DeepenOpen(s.returnDepth);
  return kSvpCall;
}

uint32_t SvpInterpCallnz(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  return Lane0NonZero(s, f) ? SvpInterpCall(s, t) : kSvpNext;
}

// Taking one level off lets lanes that returned early from this subroutine resume in the caller.
uint32_t SvpInterpRet(SvpInterpState& s, const uint32_t*) {
  for (uint32_t L = 0; L < kSvpLanes; ++L)
    if (s.returnDepth[L]) --s.returnDepth[L], Recompute(s, L);
  return kSvpReturn;
}

// Handles three forms: ret_dyn returns without a condition, ret_logicalz returns on zero, and any
// other opcode that arrives here returns on nonzero.
uint32_t SvpInterpRetDyn(SvpInterpState& s, const uint32_t* t) {
  SvpDecodedInst f;
  if (!svpDecodeInstruction(s, t, &f)) return kSvpEnd;
  const uint32_t opcode = SvpOpcode(f);
  const bool dyn = opcode == kOpRetDyn;
  const bool zeroTest = opcode == kOpRetLogicalz;
  Lanes c = {};
  if (!dyn) svpReadSource(s, f, f.src[0], 0, c);
  for (uint32_t L = 0; L < kSvpLanes; ++L) {
    if (s.masked[L]) continue;
    // Inside a call with no loop or if open, all unmasked lanes return together, so the stream can
    // return at once. This is decided at the first unmasked lane, before any counter has changed.
    if (dyn && s.callDepth > 0 && s.loopDepth == 0 && s.ifCount == 0) return SvpInterpRet(s, t);
    const float v = SvpFloat(c[L]);
    // Otherwise the lane is only masked and the stream goes on. The SvpInterpRet at the end lowers
    // the depth and wakes it.
    if (dyn || (zeroTest ? v == 0.0f : v != 0.0f)) ++s.returnDepth[L], s.masked[L] = 1;
  }
  return kSvpNext;
}

}  // namespace orv::svp
