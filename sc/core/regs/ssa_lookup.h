// The value of a virtual register that reaches a block during SSA renaming:
// entry definitions, the climb out of subroutines through their call sites
// and the phis that merge the values of several call sites.
#pragma once

#include <cstdint>

namespace orv::sc {

class Block;
class Compiler;
class IRInst;
class VRegInfo;
struct CurrentValue;

// The records come from the installed value numbering (sc/core/value_numbering.h).
// The register's entry definition in `block` (null for classes without one);
// the instruction goes through the block's declaration insertion.
CurrentValue* CreateEntryDef(VRegInfo* reg, Block* block, Compiler* compiler);
CurrentValue* LookupCurrentDef(VRegInfo* reg, Block* block, Compiler* compiler);

// Block-side bookkeeping that needs the records' instructions.
void RecordFirstDef(Block* block, VRegInfo* reg, CurrentValue* value, Compiler* compiler);
void SaveDefTops(Block* block, Compiler* compiler);
void RestoreDefTops(Block* block, Compiler* compiler);

}  // namespace orv::sc
