// Dead-code removal: use counts are recomputed from the instructions that
// must stay (the CFG's tracked set), every instruction nothing reaches goes,
// and returning LDS/GDS atomics whose value nobody reads any more become
// their non-returning forms.
//
// Contract:
// - After a run every surviving instruction's use count equals the number of
//   reached instructions that read it; opcodes with flag byte 17 bits 0x18
//   are never removed.
// - Every tracked live instruction is a root, also one that writes no
//   channel: its sources stay, so nothing left links a removed instruction.
// - An atomic changes form only when no reached reader of it remains.
// - The walk uses an explicit stack: depth of the IR is no limit.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace orv::sc {

class CFG;
class IRInst;

// Removes many instructions with the result of IRInst::RemoveWithUses
// (`full`) or RemoveKeepUses each, use lists included, but edits each
// source's use list once: removing readers one at a time rescans a widely
// read source's list per reader. The lists are edited by Flush (also on
// destruction); counts and everything else change at once.
class RemovalBatch {
 public:
  explicit RemovalBatch(CFG* cfg);
  ~RemovalBatch() { Flush(); }
  RemovalBatch(const RemovalBatch&) = delete;
  RemovalBatch& operator=(const RemovalBatch&) = delete;

  void Remove(IRInst* inst, bool full);
  void Flush();

 private:
  CFG* cfg_;
  bool lists_;
  std::vector<std::pair<IRInst*, IRInst*>> drops_;  // (source, reader)
};

// True unless `check` is set and some surviving instruction's use count
// differs from its count before the run.
bool RemoveUnusedInstructions(CFG* cfg, bool check);

// The non-returning form of a returning LDS or GDS atomic; every other
// opcode (and the GDS inc, dec and masked-or forms) maps to itself.
uint32_t LdsNonReturningOpcode(uint32_t opcode);
uint32_t GdsNonReturningOpcode(uint32_t opcode);

}  // namespace orv::sc
