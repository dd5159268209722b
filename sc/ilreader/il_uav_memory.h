// UAV operations of translation classes 9 and 10: in the first family raw
// and structured loads and stores on chips that keep every UAV in scratch
// memory, with the merging of structured stores into one store of several
// channels; in the second family loads and stores of UAV memory.
//
// Contract:
// - The UAV id (opcode-token bits 16-25) is checked against the declared
//   table before it indexes anything: an id at or past the limit fails
//   with 5 and the instruction's offset.
// - On chips without their own UAV memory (no `HasFeatureA`) raw and
//   structured loads become `IrScratchLoad` and stores `IrScratchStore` at a
//   dword address. Every other first-family form (typed loads and stores,
//   atomics, the arena and extended forms, the read-buffer path of chips
//   with UAV memory) fails with 13: dropping it would lose a write or leave
//   a destination unwritten.
// - The second family's loads (typed, raw, structured, byte and short)
//   become `IrUavLoad` and its stores `IrUavStore` at byte addresses, with
//   the size and signedness in the access word (the format word); its
//   atomics without a result become the UAV operation of their name on a
//   declared UAV, addressed as the UAV is declared. Compare-and-store,
//   atomics with a result and the arena and extended forms fail with 13, as
//   do the
//   options whose address adjustments read driver words not loaded yet
//   (the in-shader bounds check, the buffer base offset).
// - A structured store is merged into the pending one only when both name
//   the same UAV slot and id, the same index register channel and offsets
//   within one four-dword row, and nothing in the block between them writes
//   the index or the pending store's data. Structured loads, raw loads and
//   raw stores end the pending store (all UAVs share one scratch memory, so
//   moving the first store past them could change what is read or kept).
#pragma once

#include <cstdint>

namespace orv::sc {

class IRInst;
class IlTranslator;

// The structured store later stores may still merge into.
struct PendingScratchStore {
  IRInst* inst = nullptr;  // null when none
  uint32_t indexKind = 0;
  int32_t indexNumber = 0;
  uint32_t indexSelector = 0;
  int64_t offset = 0;  // bytes
  uint32_t uavSlot = 0;
  uint32_t uavId = 0;
};

// Classes 9 and 10.
bool TranslateUavOperation(IlTranslator& t);

}  // namespace orv::sc
