// Structured control flow of the translation: the IL's if/else/endif, loops,
// break and continue and switch/case become the IR's structured blocks
// (IfHeader with then-, else- and footer blocks, LoopHeader with LoopFooter
// and PostLoopFooter, BreakBlock, ContinueBlock), inserted after the block
// cursor with their edges and nesting levels.
//
// The reader's pre-pass has already rewritten the compound forms (breakc,
// callnz, constant conditions) into these primitives and re-delivers switch
// cases so that each ends in a break. Each handler reads the current IL
// instruction from the reader and updates `IlBlockState`.
//
// Contract on bad input: a close with nothing open (else, endif, endloop,
// endswitch), a second else of one if, and a construct still open at the end
// (`FinishStructuredFlow`) fail the compile with 13 and the instruction's
// offset; nothing else in here fails except the chip model's condition hooks.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace orv::sc {

class Block;
class CallBlock;
class CFG;
class ContinueBlock;
class ILReader;
class IfHeader;
class IRInst;
class LoopHeader;
class SubrEntryBlock;
struct IlBuildState;

// One open switch: the temporary holding its value, its cases still open,
// and its case headers in order (each linked to the one before).
struct IlSwitchRecord {
  int32_t valueTemp = 0;
  int32_t openCases = 0;
  std::vector<IfHeader*> cases;
};

// What the translation counts of one loop beside its header; the counters
// and the break list go onto the header when the translation finishes.
struct IlLoopRecord {
  LoopHeader* header = nullptr;
  int32_t breaks = 0;
  int32_t continues = 0;
  bool breakAtTopLevel = false;   // option 63
  std::vector<Block*> breakBlocks;  // option 63: breaks inside an if
  uint32_t iterationLimit = 0;    // whileloop
  uint8_t repeatBytes[2] = {};    // loop_rep
  int32_t instructionCount = 0;   // the compiler's instruction count at the opening
};

// The translator's block state, kept across IL instructions.
struct IlBlockState {
  Block* current = nullptr;  // receives appended instructions
  Block* cursor = nullptr;   // new blocks go after it
  int32_t level = 0;         // loop nesting level of new blocks
  std::vector<IfHeader*> ifStack;
  std::vector<LoopHeader*> loopStack;
  std::vector<IlSwitchRecord> switchStack;
  // Subroutines (il_subroutine.cpp): entries by function id, in first-seen order.
  std::unordered_map<int32_t, SubrEntryBlock*> subroutines;
  std::vector<SubrEntryBlock*> subroutineOrder;
  std::unordered_map<SubrEntryBlock*, Block*> subroutineExits;  // SubrExitBlock per entry
  std::unordered_map<SubrEntryBlock*, SubrEntryBlock*> replacements;  // option 67
  std::unordered_map<SubrEntryBlock*, bool> laidOut;
  SubrEntryBlock* currentFunction = nullptr;
  // Function-table id -> function ids; interface id -> function-table ids.
  std::unordered_map<uint32_t, std::vector<uint32_t>> functionTables;
  std::unordered_map<uint32_t, std::vector<uint32_t>> interfaces;
  // `IrDynamicReturn` and `IrDynamicReturnSwitch` instructions made.
  std::vector<IRInst*> returnList;
  // Whether a pass after the translation turns those early exits into
  // flags and guards. Without one the back end would drop them and the
  // code would run on past the exit: the translation refuses them (13).
  bool earlyExitsFlattened = false;
  // ContinueBlocks under options 63 and 64.
  std::vector<ContinueBlock*> continueList;
  // One record per loop in opening order; the open loops' records by
  // position beside `loopStack`.
  std::vector<IlLoopRecord> loops;
  std::vector<uint32_t> openLoopRecords;

  // The innermost open loop's record.
  IlLoopRecord& InnermostLoopRecord() { return loops[openLoopRecords.back()]; }
  // The record of `header` (a scan, for inspection); null when it is no loop of this translation.
  IlLoopRecord* LoopRecordOf(const LoopHeader* header);
};

// Before the first instruction: a new block after the entry block (with the
// edge) becomes the current block and the cursor, at nesting level 0.
void BeginStructuredFlow(IlBuildState& state, IlBlockState& blocks);

// `block` (a new block) goes after the cursor at the current level and
// becomes the current block and the cursor.
void InsertAndEnter(IlBuildState& state, IlBlockState& blocks, Block* block);

// Condition kinds of `open` (the script op and the class-1 forms).
enum class IlConditionKind : uint8_t { Static, Relational, Zero, NonZero, Last, Case };

// Opens an if on the current instruction's condition: `ifnz` (static on a
// boolean constant, else a test of the register's first selected channel
// against zero where the program runs), `ifc`
// (the chip model's float condition), `if_logicalz`/`if_logicalnz`, the
// last-result form, or a switch case (the chip model's int condition against
// the case value).
IfHeader* OpenIf(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlConditionKind kind);
// Opens an if on a condition the caller built, as `open` does for the IL's own.
IfHeader* OpenIfOnCondition(IlBuildState& state, IlBlockState& blocks, IRInst* condition);
void ElseBlock(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void EndIfBlock(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
// `loop` (counted, its integer constant from source 0) or `whileloop`.
LoopHeader* OpenLoop(IlBuildState& state, ILReader& reader, IlBlockState& blocks, bool whileLoop);
// A loop of `count` iterations the translation makes itself (no IL
// constant), opened as `loop` opens one.
LoopHeader* OpenCountedLoop(IlBuildState& state, IlBlockState& blocks, int32_t count);
void EndLoopBlock(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void BreakBlockOp(IlBuildState& state, IlBlockState& blocks);
void ContinueBlockOp(IlBuildState& state, IlBlockState& blocks);
// `break` by the innermost construct: a loop breaks, a switch closes its case.
void BreakByConstruct(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void SwitchOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void EndSwitchOp(IlBuildState& state, ILReader& reader, IlBlockState& blocks);
void BreakFromSwitchOp(IlBuildState& state, IlBlockState& blocks);

// The structured-flow handler of the current opcode: true when it was one
// (if forms, else, endif, loop, whileloop, endloop, break, continue, switch,
// case, default, endswitch, the reader's break-from-switch).
bool TranslateStructuredFlow(IlBuildState& state, ILReader& reader, IlBlockState& blocks);

// After the last instruction: every if, loop and switch is closed (13
// otherwise), every called function has a body (26 otherwise), and no
// early exit is left for a flattening that does not run (13). The loop
// records' counters go onto their headers, and the break lists (option 63)
// and the continue list (options 63 and 64) onto the headers and the CFG,
// for the passes that flatten them; blocks a merged function dropped are
// left out.
void FinishStructuredFlow(IlBuildState& state, ILReader& reader, IlBlockState& blocks);

// Whether TranslateStructuredFlow handles `opcode`.
bool IsStructuredFlowOpcode(uint32_t opcode);
}  // namespace orv::sc
