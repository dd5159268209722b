// The IL translation driver: one IL program, pulled instruction by
// instruction from the reader, becomes IR in the blocks of a CFG.
//
// `ILInstTranslate` runs the set-up, the loop and the epilogue. The loop
// dispatches each opcode by the translation class of the chip model's IL
// opcode table:
//   class 0 and 1: the opcode's hand-written handler (declarations, control
//                  flow, subroutines, sampling, ...), looked up in the
//                  handler table of il_handler_table.cpp;
//   class 3:       fails with status 19;
//   class 5 and 8: the one-to-one translation here (one IR instruction, or
//                  one per written channel);
//   class 6:       the expansion-script interpreter;
//   class 9 and 10: the UAV translation (il_uav_memory.cpp);
//   others:        nothing.
// A class-0/1 opcode without a registered handler fails with status 13 and
// the instruction's offset rather than translate to nothing. The script
// interpreter's block ops run on the construct stacks (the hull-shader
// phases in il_hull_phases.cpp) and its LDS/GDS address ops on the declared
// allocations.
//
// Adding a handler: write `bool TranslateXxx(IlTranslator&)` and add a row
// {IL opcode, &TranslateXxx} to kIlHandlerRows in il_handler_table.cpp (the
// declaration, structured-flow, subroutine and sampling groups register
// there by their own opcode lists). The handler reads the current
// instruction through `reader`, appends through `Append` / `build`, opens and
// closes structured blocks through `blocks`, reads and fills `decls` (or its
// view `resources`), and may push onto `destinations` and `sources`. It returns true when it
// completes normally (the destination list is then appended and the
// `prefix` mask cleared), false when it returns early (declarations).
//
// Failures end the compile through Compiler::Fail; stream values that index
// tables are checked first (status 13 and the instruction's offset).
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sc/core/dlist.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_decl.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_uav_memory.h"

namespace orv::sc {

class Block;
class CFG;
class Compiler;
class IfHeader;
class ILReader;
class IRInst;
class LoopHeader;
class IlTranslator;

inline constexpr int32_t kStatusUnsupportedOpcode = 19;
inline constexpr uint32_t kIlOpEmit = 132;
inline constexpr uint32_t kIlOpReflect = 82;
inline constexpr uint32_t kOutputValueSlots = 32;

using IlOpcodeHandler = bool (*)(IlTranslator&);

struct IlHandlerRow {
  uint32_t opcode;
  IlOpcodeHandler handler;
};

// The registered handler of an IL opcode; null when none is registered.
IlOpcodeHandler IlRegisteredHandler(uint32_t opcode);

// Translations of whole classes, registered by their own files; null until then.
struct IlClassTranslations {
  IlOpcodeHandler script = nullptr;  // class 6
  IlOpcodeHandler uav = nullptr;     // classes 9 and 10
};
const IlClassTranslations& IlRegisteredClassTranslations();

class IlTranslator {
 public:
  IlTranslator(CFG* graph, ILReader& ilReader);
  IlTranslator(const IlTranslator&) = delete;
  IlTranslator& operator=(const IlTranslator&) = delete;

  // Set-up, the instruction loop and the epilogue.
  void Run();

  // Appends with the translation checks to the current block.
  void Append(IRInst* inst);
  // A new block after the cursor, with the edge cursor -> block; it becomes
  // the current block and the cursor.
  void ContinueIn(Block* block);

  // ---- working state ----
  CFG* cfg;
  Compiler* compiler;
  ILReader& reader;
  IlBuildState build;
  // The structured blocks, the declaration tables and the resource view
  // over them: one of each for every handler.
  IlBlockState blocks;
  IlDeclTables decls;
  IlResourceTable resources{decls};
  DList destinations;
  DList sources;
  uint32_t channelSet = 0;  // per instruction
  // Declared semaphores: id -> `SemaphoreKey`.
  std::unordered_map<uint32_t, uint32_t> semaphores;
  // The integer constant register (-1) barrier fences read; -1 until made.
  int32_t ldsFenceConstant = -1;
  // The structured store later ones may merge into.
  PendingScratchStore pendingStore;
  int32_t emitCount = 0;
  // The main program reached the exit block through `ret` or `endmain`.
  bool mainEnded = false;
  // The values a following program reads from this one's outputs.
  std::array<IRInst*, kOutputValueSlots> outputValues{};
  // Temporaries (`r`) the program writes.
  std::unordered_set<int32_t> writtenTemps;
  // Handlers by opcode and the class translations, taken from the registry
  // (tests may replace entries before Run).
  std::array<IlOpcodeHandler, kIlOpcodeRowCount> handlers{};
  IlClassTranslations classTranslations;

 private:
  void SetUp();
  void Loop();
  bool TranslateDirect(uint32_t translationClass);
  void ReadTimerBehindBarrier(IRInst* move);
  // At an `emit` that ends the translation: every open if, loop and switch
  // is closed, innermost first, as its closing instruction would.
  void CloseOpenConstructs();
  void ProgramBoundary();
  void Epilogue();
};

// Translates the reader's program into `cfg`, which has its entry and exit
// blocks and its register table; the reader stands before the first instruction.
void ILInstTranslate(CFG* cfg, ILReader& reader);

}  // namespace orv::sc
