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
        const std::vector<SCOperand*> before = carried;
        std::vector<SCOperand*> thenValues;
        const auto thenBody = [&] {
          Statements(depth - 1, false);
          thenValues = carried;
        };
        const auto elseBody = [&] {
          carried = before;
          if (Pick(3)) Statements(depth - 1, false);
        };
        if (kind == kIf) {
          p.IfElse(Mask(), thenBody, elseBody);
        } else {
          p.IfElseUniform(Any(), SCCondition::Gt, Imm() * 8.0f, thenBody, elseBody);
        }
        for (size_t i = 0; i < carried.size(); ++i) {
          if (thenValues[i] != carried[i]) {
            carried[i] = ProgramBuilder::D(p.Phi(p.lastJoin, {thenValues[i], carried[i]}));
          }
        }
      } else if (kind == kLoop) {
        p.CountedLoop(static_cast<int32_t>(1 + Pick(4)), &carried, [&] { Statements(depth - 1, true); });
      } else {
        p.LeaveIf(Mask(), &carried, kind == kBreak, [&] { Statements(0, false); });
      }
    }
  }
};

}  // namespace orv::sc::testing
