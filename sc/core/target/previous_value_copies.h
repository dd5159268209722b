// Previous-value copies before an instruction group. A partial write keeps
// its register's previous value as its last source (flag 0x100); an
// assembler whose records write only their own channels needs that value
// in the instruction's own register. PrepareGroup inserts the IrMovFloat
// copies that put it there, or computes the write into a scratch register
// taken once per run and copies it back after the group.
//
// Contract:
// - `p` starts a group (its predecessor does not continue into it); groups
//   run while the previous instruction has flag 0x04 and the block's exit
//   marker is not reached. Copies are placed in p's block.
// - Statistics counter 1 (record->statistics[0]) counts copies, counter 2
//   (statistics[1]) scratch-register uses; record->index keeps the scratch
//   register node (-1 until one is taken).
// - Without a free register for the scratch copy the compile fails with 3.
// - Attachment words (instructions carrying extra register information)
//   are not copied: this IR has no such word.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;
class IRInst;
struct MachineAssemblerDriver;

struct PrepareGroupAnswer {
  IRInst* copy = nullptr;  // a copy that was inserted
  bool restart = false;    // the caller continues its walk at `copy`
};

PrepareGroupAnswer PrepareGroup(IRInst* p, MachineAssemblerDriver* record);

// A new IrMovFloat into x's result register from `previous`, writing only
// channels x leaves unwritten (of those the previous-value chain writes).
IRInst* GroupCopy(IRInst* x, IRInst* previous, Compiler* c);
// A new IrMovFloat into `scratch` (of `kind`) from `previous`; x's result
// number becomes `scratch`.
IRInst* ScratchCopy(uint32_t kind, IRInst* x, int32_t scratch, IRInst* previous, Compiler* c);
// Some source of x is defined in register `reg` (kinds with register-type
// flag bit 7 do not count).
bool ReadsRegister(const IRInst* x, int32_t reg, Compiler* c);

}  // namespace orv::sc
