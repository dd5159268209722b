// Folds driven by the constants value numbering found, the removal of an
// unread scratch-buffer opening, and the SCC value-numbering run with global
// code motion.
//
// Contract:
// - The folds read value numbers through the installed session
//   (value_tables.h) and work on linked instructions; a source without a
//   single constant in the channels read leaves the instruction unchanged.
// - Indexes computed from constants are range-checked: an index outside its
//   table or register range reads 0 (registers: register 0).
#pragma once

#include <cstdint>

namespace orv::sc {

class CFG;
class IRInst;

// Registers of kind C the constant-index fold may address.
inline constexpr int64_t kConstRegisterLimit = 256;

// The run's two objects: block value numbering and global code motion, and
// the numbering's intake of instructions the folds make while it runs.
struct SccGcmParts {
  bool (*sccBlk)(CFG* cfg, bool loopMode) = nullptr;
  void (*gcm)(CFG* cfg) = nullptr;
  void (*newInstruction)(CFG* cfg, IRInst* inst) = nullptr;
};
// Under option 22, when the exit block has no successors: both parts in the
// temporary arena, which is released afterwards. While it runs, a constant
// load the index fold adds to the entry block is handed to `newInstruction`.
void RunSccGcm(CFG* cfg, const SccGcmParts& parts);

void DropUnusedScratchInit(CFG* cfg);

void FoldWithValueNumbers(CFG* cfg, IRInst* inst);
void FoldConstantIndexSources(CFG* cfg, IRInst* inst);
bool FoldConstantSelect(CFG* cfg, IRInst* inst);
bool FoldImmediateConstLoad(CFG* cfg, IRInst* inst);
// Constant resource (and sampler) index operands of extended loads and
// samples fold into the instruction, which takes its plain opcode; an id
// that would leave the CFG's resource table is not folded.
bool FoldConstantResourceIndex(CFG* cfg, IRInst* inst);

// The constant-index register an index value gives: base + index (floats
// rounded or truncated), 0 when outside [0, limit) or not a number.
int32_t ConstantIndexRegister(uint32_t base, uint32_t bits, bool integer, bool round, int64_t limit);
// Word k of entry i of a table of n words; 0 outside the table.
uint32_t ImmediateTableWord(const uint32_t* words, uint32_t n, uint32_t i, uint32_t k);

}  // namespace orv::sc
