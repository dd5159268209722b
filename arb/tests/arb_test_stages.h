// Short stage names the ARB tests share.
#pragma once

#include "analysis/frontend/resource_limits.h"
#include "arb/arb_parser.h"
#include "arb/arb_token.h"

namespace orv::arb {

inline constexpr ArbStage vp = ArbStage::kVertex, fp = ArbStage::kFragment;

// A compile input over borrowed limits; the switches stay clear.
inline ArbCompileInput TestCompileInput(ArbStage stage, const ResourceLimits& limits, bool generation0) {
  ArbCompileInput in;
  in.stage = stage;
  in.limits = &limits;
  in.chipGeneration0 = generation0;
  return in;
}

// The stage's limits of value set A.
inline ResourceLimits TestStageLimits(ArbStage stage) {
  ResourceLimits vertex{}, fragment{};
  SetResourceLimits(LimitValueSet::A, vertex, fragment);
  return stage == vp ? vertex : fragment;
}

// As above, with the given switches.
inline ArbCompileInput TestCompileInput(ArbStage stage, const ResourceLimits& limits,
                                        const ArbCompileSwitches& switches, bool generation0) {
  ArbCompileInput in = TestCompileInput(stage, limits, generation0);
  in.switches = switches;
  return in;
}

}  // namespace orv::arb
