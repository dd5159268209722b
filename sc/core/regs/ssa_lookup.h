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

// What the register code needs of the optimiser's value records; the value
// numbering installs it in the CFG (`CFG::valueRecords`).
struct ValueRecordOps {
  IRInst* (*instructionOf)(const CurrentValue* record);
  // A record for `inst` in the pass arena, evaluated and published.
  CurrentValue* (*make)(IRInst* inst, Compiler* compiler);
  // Stores `record` as the value that source `i` of the phi reads.
  void (*setSourceValue)(IRInst* phi, uint32_t i, CurrentValue* record);
  // Stores the record the phi's value replaces.
  void (*setPreviousValue)(IRInst* phi, CurrentValue* record);
  // The phi's own record.
  CurrentValue* (*phiRecord)(IRInst* phi);
  // The instruction the record notes as producing the value of source i.
  IRInst* (*sourceProducer)(const CurrentValue* record, uint32_t i);
};

// The register's entry definition in `block` (null for classes without one);
// the instruction goes through the block's declaration insertion.
CurrentValue* CreateEntryDef(VRegInfo* reg, Block* block, Compiler* compiler);
CurrentValue* LookupCurrentDef(VRegInfo* reg, Block* block, Compiler* compiler);

// Block-side bookkeeping that needs the records' instructions.
void RecordFirstDef(Block* block, VRegInfo* reg, CurrentValue* value, Compiler* compiler);
void SaveDefTops(Block* block, Compiler* compiler);
void RestoreDefTops(Block* block, Compiler* compiler);

}  // namespace orv::sc
