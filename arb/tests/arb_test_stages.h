// Short stage names the ARB tests share.
#pragma once

#include "arb/arb_token.h"

namespace orv::arb {

inline constexpr ArbStage vp = ArbStage::kVertex, fp = ArbStage::kFragment;

}  // namespace orv::arb
