// The shared services every IL translation step builds IR with: the IR
// opcode chosen for an IL opcode, the checked append of instructions to
// blocks, per-instruction temporaries, and the sampling opcode tables.
//
// Per-instruction temporaries are -1 .. -31 of kind `R`, counted afresh for
// each IL instruction; long-lived ones come from `TakeFreshNumber` (-32 and
// below), so the two never share a register. An IL instruction that needs a
// 32nd temporary fails with 13 and its offset.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/ilreader/il_hull_domain.h"

namespace orv::sc {

class Block;
class CFG;
class IRInst;

inline constexpr uint32_t kInstFirstTempDef = 0x200;  // first definition of a temporary in its IL instruction
inline constexpr int32_t kMaxInstructionTemps = 31;

// Per-IL-instruction translation state beside the CFG.
struct IlBuildState {
  CFG* cfg = nullptr;
  int32_t tempCounter = 0;
  uint32_t definedTemps = 0;  // bit n: temporary -n has its defining instruction

  explicit IlBuildState(CFG* graph) : cfg(graph) {}
  // Before each IL instruction: counter and first-definition set start empty.
  void BeginInstruction() {
    tempCounter = 0;
    definedTemps = 0;
  }
  // The next per-instruction temporary (-1, -2, ...).
  int32_t NewTemp();
  // A temporary that outlives the IL instruction (-32, -33, ...).
  int32_t NewLongLivedTemp();

  // The block the IL instruction being translated appends to (input
  // fetches go there ahead of the instruction), and the declared input
  // primitive, whose patch forms (5-36) read inputs through the chip.
  Block* currentBlock = nullptr;
  int32_t inputPrimitive = 0;

  // Index registers counted up per shader: constant (`CLI`, `CBI`), input
  // (`VLI`), temporary array (`TRI`), output (`OLI`) and per-vertex (`TBI`).
  int32_t constIndexCounter = 0;
  int32_t inputIndexCounter = 0;
  int32_t arrayIndexCounter = 0;
  int32_t outputIndexCounter = 0;
  int32_t vertexIndexCounter = 0;

  // What the translation notes for later phases.
  bool relativeOutputsUsed = false;
  bool indexedVertexInputs = false;
  bool indexedInputs = false;
  uint32_t indexedInputKind = 0;
  bool indexedTempArrays = false;
  bool loopIndexOutsideLoops = false;
  bool dynamicConstBuffers = false;
  // Temporary arrays read or written through a computed index, in first-use order.
  std::vector<uint32_t> relativeArrays;
  void NoteRelativeArray(uint32_t array);
  uint32_t loopIndexedOutputKind = 0;
  // The register number a loop-indexed register (`CLI`, `VLI`, `TRI`) counts from.
  struct IndexBase {
    uint32_t kind;
    int32_t number;
    int32_t base;
  };
  std::vector<IndexBase> indexBases;

  // Writers of each channel of `R` registers, kept once a structured UAV is
  // declared: store merging asks for the only or the latest writer of a
  // channel without walking the block again for every store.
  struct ChannelWriters {
    IRInst* last[4] = {};
    uint8_t count[4] = {};  // 0, 1, or 2 for two and more
  };
  bool trackWriters = false;
  std::unordered_map<int32_t, ChannelWriters> writers;
  void NoteWriter(IRInst* inst);

  // Hull and domain shaders: the LDS layout and the control-point declarations.
  IlTessLayout tess;
};

// A new, detached instruction of the chip model's IR opcode for the IL opcode
// token, with the opcode's adjustments (IEEE forms under hardware denormal
// handling, fine derivatives). The 24-bit integer multiplies fail with 13
// (value -1) on chips without them; an opcode past the table fails with 13.
IRInst* NewInstForILOpcode(CFG* cfg, uint32_t opcodeToken);

// Appends `inst` to `block` with the translation checks: nothing is placed in
// a break or continue block; the first definition of a per-instruction
// temporary gets kInstFirstTempDef; operands are bound to registers.
void AppendInst(IlBuildState& state, IRInst* inst, Block* block);

// Sampling opcode table: IL opcode, operand flags, IR opcode, its CA form and
// its extended form (0 where none).
struct IlSampleRow {
  uint32_t ilOpcode;
  uint32_t flags;
  uint32_t irOpcode;
  uint32_t caOpcode;
  uint32_t extOpcode;
};
// The row of an IL opcode, null when it has none.
const IlSampleRow* FindSampleRow(uint32_t ilOpcode);

bool IsCompareSample(uint32_t irOpcode);
uint32_t SampleGradientToLodOpcode(uint32_t irOpcode);
uint32_t ExtendedSampleToPlainOpcode(uint32_t irOpcode);

// High word of the double 2, 4, 8, 0.5, 0.25, 0.125 for shift scales 1-6, else 0.
uint32_t DoubleShiftFactor(uint32_t scale);

// Keys of the translator's hash tables. A semaphore key holds the id in
// bits 0-9 and the global flag in bit 10 over the other bits of `word`;
// semaphores are told apart by id alone. Function tables hash by id mod 37.
uint32_t SemaphoreKey(uint32_t word, uint32_t id, bool global);
uint32_t SemaphoreKeyHash(Slot key);
int SemaphoreKeyCompare(Slot a, Slot b);
uint32_t FunctionTableHash(Slot key);

// UAV slot of a memory operation from its opcode token.
struct UavSlot {
  uint32_t slot = 0;
  uint32_t id = 0;
  uint32_t kind = 0;
};
UavSlot ResolveUavSlot(CFG* cfg, uint32_t opcodeToken);

// Stage-value offsets: while the request holds two programs, `value` plus
// the chip model's stage value A, B or C of the geometry side (CFG flag bit
// 17, 20 or 21) or of the vertex side; otherwise `value` unchanged. The sum
// wraps as 32-bit arithmetic.
enum class StageValue : uint32_t { A, B, C };
int32_t AddStageValue(CFG* cfg, StageValue which, int32_t value);

}  // namespace orv::sc
