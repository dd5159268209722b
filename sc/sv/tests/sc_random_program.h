// Random structured programs for the equivalence checks of the passes that
// lower or allocate them.
#pragma once

#include <iterator>
#include <random>
#include <vector>

#include "sc/sv/tests/sc_program_builder.h"

namespace orv::sc::testing {

// The choices random program generators share: a number below n, a small
// immediate, a carried value or the lane's float input, and a lane mask
// comparing one of them.
struct RandomChoices {
  ProgramBuilder& p;
  std::mt19937& rng;
  std::vector<SCOperand*>& carried;

  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
  float Imm() { return static_cast<float>(static_cast<int>(Pick(41)) - 20) * 0.25f; }
  SCOperand* Any() {
    const uint32_t k = Pick(static_cast<uint32_t>(carried.size()) + 1);
    return k == carried.size() ? ProgramBuilder::D(p.laneFloat) : carried[k];
  }
  SCOperand* Mask() {
    static constexpr SCCondition kConds[] = {SCCondition::Lt, SCCondition::Ge, SCCondition::Nle, SCCondition::Lg};
    return ProgramBuilder::D(p.LaneMask(SCOpcode::v_cmp_f32, kConds[Pick(std::size(kConds))], Any(), Imm() * 8.0f));
  }
};

// An if/else over a generator's carried values: divergent on a lane mask,
// or uniform on a compare of one value. `arm` builds an arm's statements;
// the else arm starts from the values before the if and is left empty a
// third of the time; values the arms leave different meet in phis at the
// join. `g` offers p, carried, Pick, Any, Imm and Mask.
template <class Generator, class Arm>
void IfElseOverCarried(Generator& g, bool divergent, Arm arm) {
  const std::vector<SCOperand*> before = g.carried;
  std::vector<SCOperand*> thenValues;
  const auto thenBody = [&] {
    arm();
    thenValues = g.carried;
  };
  const auto elseBody = [&] {
    g.carried = before;
    if (g.Pick(3)) arm();
  };
  if (divergent) {
    g.p.IfElse(g.Mask(), thenBody, elseBody);
  } else {
    g.p.IfElseUniform(g.Any(), SCCondition::Gt, g.Imm() * 8.0f, thenBody, elseBody);
  }
  for (size_t i = 0; i < g.carried.size(); ++i) {
    if (thenValues[i] != g.carried[i]) {
      g.carried[i] = ProgramBuilder::D(g.p.Phi(g.p.lastJoin, {thenValues[i], g.carried[i]}));
    }
  }
}

// Random structured programs: float arithmetic, divergent and uniform
// if/else with joins, counted loops, and breaks and continues at a loop's
// top level, nested a few deep, inside and outside loops.
struct RandomProgram : RandomChoices {
  void Arithmetic() {
    static constexpr SCOpcode kOps[] = {SCOpcode::v_add_f32, SCOpcode::v_sub_f32, SCOpcode::v_mul_f32, SCOpcode::v_max_f32, SCOpcode::v_min_f32};
    const uint32_t j = Pick(static_cast<uint32_t>(carried.size()));
    carried[j] = ProgramBuilder::D(p.Vec(kOps[Pick(std::size(kOps))], {carried[j], Pick(2) ? Any() : nullptr},
                                         {Imm()}));
  }
  enum Kind : uint32_t { kArith, kIf, kUniformIf, kLoop, kContinue, kBreak };

  void Statements(int depth, bool loopTop) {
    const uint32_t n = 1 + Pick(3);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t kind = depth > 0 ? Pick(loopTop ? kBreak + 1 : kContinue) : kArith;
      if (kind == kArith) {
        Arithmetic();
      } else if (kind == kIf || kind == kUniformIf) {
        IfElseOverCarried(*this, kind == kIf, [&] { Statements(depth - 1, false); });
      } else if (kind == kLoop) {
        p.CountedLoop(static_cast<int32_t>(1 + Pick(4)), &carried, [&] { Statements(depth - 1, true); });
      } else {
        p.LeaveIf(Mask(), &carried, kind == kBreak, [&] { Statements(0, false); });
      }
    }
  }
};

}  // namespace orv::sc::testing
