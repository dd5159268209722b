// SCHandleLargeBranch: estimates code positions (two per instruction) and
// marks the branches the encoder must emit as long jumps by giving them a
// 64-bit virtual scalar destination. Under option 211 a backward
// s_cbranch_fork gets its register pair (and VCC) in any case.
//
// Contract:
// - Every block gets a BlockCodeRange in its phase-data field (pass arena).
// - Programs of three blocks or fewer are left alone.
// - Run answers true when some branch was marked because of its distance
//   or its jump-table region; the driver ignores the answer.
#pragma once

#include <cstdint>

#include "sc/sv/sc_block.h"

namespace orv::sc {

class Compiler;

struct BlockCodeRange final : SCBlockPhaseData {
  int32_t start = -1;
  int32_t end = -1;
};

// Short branches reach -16384..16383 positions from their block's end.
inline constexpr int32_t kShortBranchPositions = 16384;

class SCHandleLargeBranch {
 public:
  explicit SCHandleLargeBranch(Compiler* compiler) : compiler(compiler) {}
  virtual ~SCHandleLargeBranch() = default;

  bool Run();

  Compiler* compiler;
};

}  // namespace orv::sc
