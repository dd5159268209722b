// SCCleanCFExec: drops what wave control-flow generation left redundant: a
// conditional branch whose target is reached anyway through empty blocks,
// and an EXEC write ending a block when every following block overwrites
// EXEC before reading it.
//
// Contract:
// - Walks the blocks last to first; each block gets an SCCleanCFExecMark in
//   its phase-data field (pass arena), which stays there afterwards.
// - A successor without a mark (reached by a back edge) counts as reading
//   EXEC: the conservative answer.
// - FallsThroughTo ends on any graph: a walk that comes back to a block it
//   passed (a cycle of empty blocks) answers false.
#pragma once

#include <cstdint>

#include "sc/sv/sc_block.h"

namespace orv::sc {

class Compiler;

struct SCCleanCFExecMark final : SCBlockPhaseData {
  uint8_t execDeadOnEntry = 0;
  uint8_t branchRemoved = 0;
};

// A leading phi of the block defines a vector register.
bool SCBlockHasVectorPhi(const SCBlock* block);

class SCCleanCFExec {
 public:
  explicit SCCleanCFExec(Compiler* compiler) : compiler(compiler) {}
  virtual ~SCCleanCFExec() = default;

  void Run();
  bool FallsThroughTo(SCBlock* start, SCBlock* target) const;

  Compiler* compiler;
};

}  // namespace orv::sc
