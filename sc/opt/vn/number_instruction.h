// The per-instruction value-numbering step that a block walk in dominator
// order runs on every instruction, with the parts it is made of.
//
// Contract:
// - A `VnSession` is installed on the compiler (value_tables.h) and the walk
//   has pushed a scope for the instruction's block.
// - `NumberInstruction` answers true when the instruction was removed or
//   replaced; `v` then names the record that stands for it. On false the
//   instruction stays and `v` is its published record: the walk records it
//   as the current definition of the instruction's result register.
// - Without option 7 only the plain form runs: nothing is rewritten or
//   removed.
// - Rewrite rules owned by the rule set answer "not applied" until it is
//   bound; copy propagation is limited to full writes in register form.
#pragma once

#include "sc/opt/vn/current_value.h"

namespace orv::sc {

class Block;
class CFG;

bool NumberInstruction(CFG* cfg, CurrentValue*& v);
bool NumberInstructionPlain(CFG* cfg, CurrentValue*& v);
bool ReplaceInstruction(CFG* cfg, CurrentValue* kept, IRInst* inst, Block* block);
bool CanReuseForOri(CFG* cfg, CurrentValue* v, CurrentValue* other);
// Removes a plain full-write move whose source register still holds the
// value it copies: the result register's current definition becomes the
// source's record. Register form only.
bool PropagateCopy(CFG* cfg, CurrentValue*& v);
// Scratch-buffer stores met during the walk go when no scratch load was read
// anywhere in it; run once the walk has finished.
void DropDeadScratchStores(CFG* cfg);

}  // namespace orv::sc
