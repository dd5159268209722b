// Short stage names the ARB tests share.
#pragma once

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

}  // namespace orv::arb
