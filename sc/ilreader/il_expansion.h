// The expansion-script interpreter: runs the script of a class-6 IL opcode
// (il_scripts.h) for the reader's current instruction. Operands come from
// the IL instruction through the operand descriptors, from temporaries
// T0-T8 (per-instruction temporaries) and from literals; sub-scripts are
// chosen by the control field; parts of a script are skipped under
// conditions known at translation time; `sample` runs the sampling op.
//
// Structured-control-flow ops (open, else, endif, loops, break, continue,
// switch steps, hull phases) and the LDS/GDS allocation ops belong to the
// translation driver's construct stacks: they go through `IlScriptHooks`,
// and fail with 13 where no hook is given.
//
// Bad input: a control field that selects past a sub-script group, a
// `firstbit` form above 2, `res` of a resource id past the table (5), LDS
// sizes whose product does not fit 32 bits, or a script that runs past its
// end or pops an empty stack fail with 13 (or 5) and the instruction's
// offset.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "sc/ilreader/il_scripts.h"

namespace orv::sc {

class Block;
class ILReader;
class IlResourceTable;
class LoopHeader;
struct IlBuildState;

inline constexpr uint32_t kMaxScriptCallDepth = 64;
inline constexpr uint32_t kScriptTemporaries = 9;

struct IlScriptHooks {
  void* context = nullptr;
  // Runs block op `op` (with its argument, 0 for none); may replace the
  // current block. Null: the op fails with 13.
  void (*blockOp)(void* context, int32_t op, int32_t argument, Block** current) = nullptr;
  // Byte address of an LDS (ops 123/138) or GDS (151) allocation: its
  // offset and stride; false when the id was never declared.
  bool (*allocation)(void* context, bool gds, uint32_t id, uint32_t* offset, uint32_t* stride) = nullptr;
  // The reader's instruction flag byte (condition 102).
  uint32_t instructionFlags = 0;
  // The open loops, for loop-relative operands (none when null), and the
  // set of temporaries the program writes (not kept when null).
  std::vector<LoopHeader*>* loopStack = nullptr;
  std::unordered_set<int32_t>* writtenTemps = nullptr;
};

// Runs `script` for the reader's current instruction, appending to *block
// (which block ops may replace). `preciseMask` is the `prefix` channel mask.
// First every IL destination and source (and every register copy of a
// widened operand) goes through the destination and source translation, as
// for a one-to-one opcode: what they need besides the instruction (buffer
// and indexed loads, modifiers, output shifts) is built once, and the
// script's operand ops read the rewritten tokens.
void RunExpansionScript(IlBuildState& state, ILReader& reader, IlResourceTable& resources, IlScript script,
                        uint32_t preciseMask, const IlScriptHooks& hooks, Block** block);

// The translation driver's entry for class-6 rows: the script the chip
// model's table names for the current opcode; 13 when it has none.
void TranslateScriptOpcode(IlBuildState& state, ILReader& reader, IlResourceTable& resources,
                           uint32_t preciseMask, const IlScriptHooks& hooks, Block** block);

}  // namespace orv::sc
