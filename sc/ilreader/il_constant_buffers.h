// Sources that name memory rather than registers (constant buffers `cb`, the
// immediate constant buffer `icb` read through an address, the object
// buffer `this`, indexed temporary arrays `x`, private `p` and global `g`
// arrays) become one load into a fresh long-lived temporary.
//
// Buffer numbers from the stream are checked before they are used: a
// constant buffer (with the stage's base added) at or past the chip's
// constant-buffer id limit fails with 1 and the instruction's offset, as the
// literal buffer does; operand-token bit 31 fails with 13.
#pragma once

#include <cstdint>
#include <vector>

#include "sc/ilreader/il_operand.h"

namespace orv::sc {

class DList;
class LoopHeader;
struct IlBuildState;

inline constexpr uint32_t kIlTypeDynamicCb = 63;  // a constant buffer picked at run time

// Where a loaded source now lives: a temporary (IL type 4) after a load.
struct IlLoadedSource {
  int32_t number = 0;
  uint32_t ilType = 0;
};

// The index register that a loop-relative source was given (`present` false
// for none).
struct IlIndexRegister {
  int32_t number = 0;
  uint32_t kind = 0;
  bool present = false;
};

// Works out the buffer the operand at `source` reads, records buffer use and
// builds the load (pushed on `prologue`).
IlLoadedSource TranslateConstantSource(IlBuildState& state, DList& prologue, const uint32_t* source,
                                       std::vector<LoopHeader*>& loopStack, IlIndexRegister loopIndex);

// The load of `element` from buffer (`bufferNumber`, `bufferType`).
IlLoadedSource BuildIndexedLoad(IlBuildState& state, DList& prologue, const IlOperandPart& element,
                                int32_t bufferNumber, uint32_t bufferType, std::vector<LoopHeader*>& loopStack,
                                IlIndexRegister loopIndex);

}  // namespace orv::sc
