// Branch removal after register allocation: shortens the branches wave
// control-flow generation left. A branch into a chain of empty blocks and
// lone s_branch blocks is retargeted to where the chain ends; a branch to
// the block that follows anyway goes; the s_cbranch_execz that skips a
// short then-part or a lone break of an if region goes (with the EXEC write
// before it when its target overwrites EXEC unread); a conditional branch
// over an unconditional one becomes the opposite conditional branch.
//
// Contract:
// - Only instructions and their label operands change; the blocks' edges
//   stay as they are (the encoder reads the labels).
// - Chains are followed at most 16 blocks; walks over empty blocks stop at
//   a block seen before, so no shape makes the pass run without end.
// - An instruction whose destination some instruction still reads is never
//   destroyed: that pattern is left alone.
// - Never fails; patterns that do not match are left as they are.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class SCRemoveBranches {
 public:
  SCRemoveBranches(Compiler* compiler, SCCFG* cfg) : compiler(compiler), cfg(cfg) {}
  virtual ~SCRemoveBranches() = default;

  // The number of branches (and EXEC writes) removed or rewritten.
  uint32_t Run();

 private:
  static SCBlock* TargetOf(const SCInst* branch);
  bool ReachedOverEmpty(const SCBlock* from, const SCBlock* target) const;
  bool FallsThroughTo(const SCBlock* from, const SCBlock* target) const;
  void Thread(SCInst* branch);
  // Removes a short then-part's or lone break's s_cbranch_execz.
  uint32_t RemoveSkip(SCBlock* block, SCInst* branch);
  uint32_t InvertOverBranch(SCBlock* block, SCInst* branch);
  bool Destroy(SCInst* inst);

  Compiler* compiler;
  SCCFG* cfg;
  // Readers of each register record, for the destruction check.
  std::unordered_map<const SCOperand*, uint32_t> readers;
};

}  // namespace orv::sc
