// The control-flow graph of one shader: its blocks in layout order, the
// cached block orders, the set of tracked instructions and the shader-wide
// words the IR, the passes and the back ends share.
#pragma once

#include <cstdint>
#include <vector>

#include "sc/core/arena_hash.h"
#include "sc/core/arena_vector.h"
#include "sc/core/cfg/input_layout.h"
#include "sc/core/dlist.h"
#include "sc/core/simplify/rule_stats.h"
#include "sc/core/stage_output_facts.h"

namespace orv::sc {

class Block;
struct BitVector;
class Compiler;
class IRInst;
class Interference;
class VRegInfo;
class VRegTable;
struct CurrentValue;
struct MachineAssemblerDriver;
struct DivideExpansion;
struct ResourceReadOps;
struct RegisterGroup;
struct SpillTables;

// The register allocator's node tables and pool words. Nodes below the
// physical offset stand for registers already in use when the pools were set
// up; the rest are the values to colour. The machine assembler reads the
// outcome back through CFG::AllocatedRegister.
inline constexpr int32_t kRegisterClassCount = 4;
struct RegisterTables {
  int32_t* assignment = nullptr;   // node -> physical register, -1 = none yet
  int32_t* nodeClass = nullptr;    // node -> class 0..3
  int32_t* pinnedLocal = nullptr;  // pinned physical number -> position in its class
  int32_t* unionFind = nullptr;    // node -> parent, read when readMode is 2
  int32_t capacity = 0;
  int32_t classStart[kRegisterClassCount] = {};
  int32_t classEnd[kRegisterClassCount] = {};
  int32_t physicalOffset = 0;
  int32_t firstNodeOffset = 0;
  int32_t virtualCount = 0;
  int32_t nodeCount = 0;
  int32_t nextFixedNode = 0;
  int32_t spillStoreCount = 0;
  int32_t colouredNodeCount = 0;
  int32_t simplifyPasses = 0;
  int32_t preferenceHits = 0;
  int32_t phase = 0;  // 4 after renumbering, 5 after coalescing
  int32_t stage = 0;  // 6 once colouring has run
  // Highest virtual register number in use (-1: none).
  int32_t registerCounter = -1;
  int32_t extraRegisters = 0;
  // Table mode 1 widens the node tables; read mode 1 keeps pinned results'
  // own numbers, read mode 2 maps numbers through the union-find array.
  int32_t tableMode = 0;
  int32_t readMode = 0;
  // Coalescing counters.
  int32_t coalescePasses = 0;
  int32_t failedMerges = 0;
  int32_t coalescedMoves = 0;
  int32_t mergedChainOperands = 0;
  int32_t copiesMade = 0;
  int32_t gatherCopies = 0;
  int32_t buildStatistics[3] = {};
  int32_t spillAttempts = 0;
  // Coalescing limits. The passes are bounded: each one rebuilds the whole
  // graph, and a few passes settle every shader seen so far.
  int32_t maxCoalescePasses = 32;
  int32_t maxCoalescedMoves = 0x7fffffff;
  // Instructions with a higher id were made after the phi copies; the
  // previous-result marking leaves them alone. Unlimited until set.
  int32_t instIdMark = 0x7fffffff;
  // The graph of the allocation attempt under way (null outside one).
  Interference* graph = nullptr;
};

// CFG flag bits the IR reads and sets.
inline constexpr uint32_t kCfgKeepExitEdges = 0x1;     // bit 0: bypassing keeps edges into the exit
inline constexpr uint32_t kCfgLinkedMode = 0x4;         // bit 2: operands link to definitions
inline constexpr uint32_t kCfgUnbound = 0x8;            // bit 3: register bindings cleared
inline constexpr uint32_t kCfgUseLists = 0x40;          // use lists kept
inline constexpr uint32_t kCfgHasFetch = 0x400000;      // a texture-clause or constant-buffer load exists
inline constexpr uint32_t kCfgHasScratchOrCb = 0x2000000;
inline constexpr uint32_t kCfgRegisterPoolChanged = 0x2000;
inline constexpr uint32_t kCfgAllocationStarted = 0x200;  // flag 9
inline constexpr uint32_t kCfgSpillTables = 0x400;
inline constexpr uint32_t kCfgLivenessBuilt = 0x1000;
inline constexpr uint32_t kCfgPinnedInputsSpilled = 0x800000;

inline constexpr uint32_t kSpecialInstCount = 51;
// Entries of the special-instruction table: the colour/parameter and the
// position allocation instructions.
inline constexpr uint32_t kSpecialColourAllocInst = 35;
inline constexpr uint32_t kSpecialPositionAllocInst = 36;

// Per-resource record of the IL translation.
struct CfgResourceRecord {
  int32_t type;
  int32_t sampler;
  int32_t words[4];
};
static_assert(sizeof(CfgResourceRecord) == 24);

// Record of the chip model's second resource table.
struct CfgChipResourceRecord {
  int32_t words[17];
};
static_assert(sizeof(CfgChipResourceRecord) == 68);

// One UAV id's record as the declarations and the translation leave it:
// kind (0 undeclared, 1 raw, 2 structured, 3 typed), dimension, format,
// format word and the access flag (the UAV is read through the read buffer;
// the memory-order passes call it the UAV's return word).
struct CfgUavRecord {
  int32_t kind = 0;
  int32_t dimension = 0;
  int32_t format = 0;
  int32_t formatWord = 0;
  int32_t access = 0;
  // Writes go through the cache (the cached RAT write) rather than straight to memory.
  int32_t cached = 0;
};

class CFG {
 public:
  // A bare record (no containers); the IR's unit tests use it as is.
  CFG() = default;
  // The per-shader graph: containers in arena 1.
  explicit CFG(Compiler* owner);
  CFG(const CFG&) = delete;
  CFG& operator=(const CFG&) = delete;
  ~CFG();

  bool TestFlag(uint32_t n) const { return n < 64 && ((flags[n / 32] >> (n % 32)) & 1u); }
  void SetFlag(uint32_t n) { if (n < 64) flags[n / 32] |= 1u << (n % 32); }
  void ClearFlag(uint32_t n) { if (n < 64) flags[n / 32] &= ~(1u << (n % 32)); }
  bool LinkedMode() const { return (flags[0] & kCfgLinkedMode) != 0; }
  bool KeepsUseLists() const { return (flags[0] & kCfgUseLists) != 0; }

  // Block list; linking a block drops the cached orders.
  void InsertBlockAfter(Block* position, Block* block);
  void InsertBlockBefore(Block* position, Block* block);
  // Appends at the end of the list (the builders' form of InsertBlockAfter).
  void AppendBlock(Block* block);
  Block* FirstBlock() const;
  Block* NextBlock(const Block* block) const;
  void InvalidateOrders();
  bool HasBranches() const;
  int32_t CountInstructionNodes() const;
  void AccumulateSubroutineSizes();
  int32_t NumBlockIds() const;
  uint32_t NumBlocks() const { return blocks.Count(); }

  // Cached orders, 1-based; element 0 carries nothing.
  Block** DfsOrder();
  Block** PostOrder();
  Block** ReverseDfsOrder();
  int32_t OrderCount() const { return orderCount; }
  void SetDfsOrder(Block* const* order, int32_t count);
  void SetPostOrder(Block* const* order, int32_t count);

  // Literal numbers of the IL program are offset when the two compile-input
  // words that bound them differ and the numbering flags ask for it.
  bool LiteralNumbersShifted() const;
  bool ShiftsPivoNumbers() const;

  // Tracked instructions.
  void TrackInstruction(IRInst* inst);
  int32_t UntrackInstruction(IRInst* inst);
  bool IsTracked(const IRInst* inst) const;
  void AddToInstVector(IRInst* inst);
  // The first live memory export (IrExportFloat of a MEM register) in the
  // set's iteration order; null when none.
  IRInst* FindMemoryExport() const;
  bool RecordedInstWritesX() const;
  bool RecordedInstWritesY() const;
  // Registers an instruction (the CFG's second instruction vector).
  void AppendToSecondVector(IRInst* inst);

  // Resource tables sized by the chip model (zeroed records).
  void MakeResourceTables();
  // The record of resource id, null outside the table.
  CfgResourceRecord* ResourceRecord(int32_t id) const;
  // Reports a texture-reading instruction's sampler, resource and written
  // channels to the chip model.
  void RecordTextureResources(const IRInst* inst);

  // System values (made on first use).
  VRegInfo* GetGridSizeReg();
  VRegInfo* GetGroupSizeReg();
  // The shared value of uninitialised temporaries, defined in `block`.
  CurrentValue* DefaultTempValue(Block* block, VRegInfo* reg);

  Compiler* compiler = nullptr;
  uint32_t flags[2] = {};
  int32_t stage = 0;  // 0 vertex, 1 pixel, 2 geometry, 3 compute, 4 hull, 5 domain
  int32_t useCountBase = 0;
  int32_t phiCounter = 0;
  // Dead-code removal: its runs so far, and the instructions each run removed
  // (runs from the last slot on share it).
  static constexpr uint32_t kRemovalRunSlots = 32;
  uint32_t removalRuns = 0;
  int32_t removedByRun[kRemovalRunSlots] = {};
  // Blocks removed for having no predecessors.
  int32_t removedOrphanBlocks = 0;
  // Offset of the IL instruction being translated; copied into inserted instructions.
  int32_t ilPosition = 0;
  ArenaVector* firstVector = nullptr;
  ArenaVector* secondVector = nullptr;
  IRInst* declInsertPoint = nullptr;
  IRInst* special[kSpecialInstCount] = {};

  DList blocks;
  Block** dfsOrder = nullptr;
  Block** reverseDfsOrder = nullptr;
  Block** postOrder = nullptr;
  Block** depthOrder = nullptr;
  Block** extraOrder = nullptr;
  int32_t orderCount = 0;
  Block* entry = nullptr;
  Block* exit = nullptr;

  VRegTable* regTable = nullptr;
  // Immediate constant buffer data of the IL program (words and their count).
  const uint32_t* icbWords = nullptr;
  uint32_t icbCount = 0;
  HashTable instSet = {};
  int32_t highestTrackedId = 0;

  // Literal constants of the IL program (recorded by the IL translation).
  int32_t literalOffset = 0;
  uint32_t literalBounds[2] = {};
  HashMap* literalRegs = nullptr;
  HashMap* literalSwizzles = nullptr;

  // Output bookkeeping of the IL declarations: per-channel defaults of the
  // temporaries and of the other register types (`dcldef`), the output
  // topology of each geometry stream, and the export of the output declared
  // with usage code 1 (point size).
  uint8_t dclDefaults[2][4] = {};
  int32_t streamTopology[4] = {};
  // Geometry shaders: the declared input primitive (0 points, 1 lines, 2
  // triangles, ...), the iteration count of the loop around the emits, and
  // the input fetches in the order they were made.
  int32_t inputPrimitive = 0;
  int32_t geometryLoopCount = 0;
  ArenaVector* inputInsts = nullptr;
  // Geometry shaders whose output vertices each come from a thread of their
  // own (flag 20): per emit, up to four, the output instructions that write
  // its vertex.
  static constexpr uint32_t kEmitOutputCopyRecords = 4;
  std::vector<IRInst*> emitOutputCopies[kEmitOutputCopyRecords];
  IRInst* usage1OutputInst = nullptr;
  // Code 0 or 1 stores itself, 2 stores 2, 3 keeps the default; channels
  // and codes past their range change nothing.
  void SetDclDefMode(uint32_t ilType, uint32_t channel, uint32_t code);
  // Stream -1 sets every stream's entry; streams past 3 change nothing.
  void SetStreamValue(int32_t value, int32_t stream);
  void SetUsage1OutputInst(IRInst* inst) { usage1OutputInst = inst; }

  // Highest number of the interpolated inputs and outputs (`PIVO`) made so
  // far, as the IL numbers them; a chip pass that adds one takes the next.
  int32_t inputCounter = 0;

  // Internal constant shared by the while loops of the shader (-1: none yet).
  int32_t whileConstNumber = -1;

  // Compute dispatch shape (recorded by the IL translation; 0: unknown).
  int32_t groupSize[3] = {};
  int32_t groupSizeProduct = 0;
  int32_t gridSize[3] = {};
  int32_t threadIdMode = 0;  // 0 until first needed
  VRegInfo* gridSizeReg = nullptr;
  VRegInfo* groupSizeReg = nullptr;
  // Loads of physical registers, by physical index.
  ArenaVector* physicalLoads = nullptr;
  IRInst* defaultValueInst = nullptr;
  uint8_t hasFogExport = 0;      // an `EF` export exists
  uint8_t hasSpecialExport = 0;  // an `ES` export exists
  // Set by the chip's stage scan: [0] a fetch reads G/P or a UAV/RBUF
  // (the VLIW assembler reads it), [1] a store writes G/P or a UAV.
  uint8_t scanFlags[2] = {};
  uint32_t defaultPolicy[4] = {};  // per channel: 0 undefined, 1 zero, 2 one
  // Installed by the IL translation: its unsigned divide and remainder.
  const DivideExpansion* divide = nullptr;
  // Installed by the IL translation: its resource records as fetches read them.
  const ResourceReadOps* resourceReads = nullptr;
  // Registers some block reads before writing them (by liveness index), and
  // whether memory (MEM) is read; value numbering asks and clears the set.
  BitVector* nonLocalRegisters = nullptr;
  uint8_t readsMemory = 0;
  // Per stage (vertex, pixel, geometry): the instruction whose result is the
  // base that writes of index registers add; null when none.
  IRInst* indexBaseInst[3] = {};
  // Fills the non-local set, the memory-read byte, the registers' flag bit 0
  // and every block's function entry.
  void FindNonLocalRegisters();
  // Per-block use, def, live-in and live-out sets of temporaries (R),
  // indexed by liveness index, left on the blocks.
  void ComputeTempLiveness();

  // Register allocation: node tables, counters and the read-back.
  RegisterTables regs;
  // Before the first allocation attempt: moves scratch buffers that fit
  // into free registers; true when one moved.
  bool PromoteScratchToRegisters();
  // Before the inputs are pinned: inputs pinned so high that fewer than 16
  // registers stay free are saved to a scratch buffer and reloaded where
  // used. Answers the register budget; once per CFG.
  int32_t SpillPinnedInputs();
  // On chips that spill to scratch: marks (second-word bit 1) the values the
  // spill code may compute again where they are read; answers how many.
  int32_t MarkRematerialisable();
  // The chip's merging passes by stage (vertex, geometry, hull and domain:
  // ring exports; pixel: colour exports; then every stage: memory stores),
  // each adding the consecutive-register groups it makes.
  void RunPreAllocationPasses(std::vector<RegisterGroup>* groups);
  // The physical register given to the instruction's result (its own number
  // where the result was not allocated).
  int32_t AllocatedRegister(const IRInst* inst) const;
  // The class of the result's node; -1 when it has none.
  int32_t RegisterClassOf(const IRInst* inst) const;
  int32_t RegisterClassStart(int32_t cls) const;
  int32_t RegisterClassEnd(int32_t cls) const;

  // Resource tables: `resourceCount` + 1 and `chipRecordCount` + 1 records;
  // three more chip records under option 176.
  CfgResourceRecord* resources = nullptr;
  int32_t resourceCount = 0;
  CfgChipResourceRecord* chipRecords = nullptr;
  int32_t chipRecordCount = 0;
  ArenaVector* chipRecordVector = nullptr;
  CfgChipResourceRecord* optionRecords = nullptr;
  // The UAV table: `uavCount` records by UAV id (none before the IL
  // translation publishes it), and the UAV record of an id or null.
  CfgUavRecord* uavs = nullptr;
  int32_t uavCount = 0;
  CfgUavRecord* UavRecord(int64_t id) const {
    return uavs && id >= 0 && id < uavCount ? &uavs[id] : nullptr;
  }
  // Set by the memory-order pass: a placed UAV write has a non-zero return word.
  bool uavReturnFlag = false;
  // The second UAV table, by the 16-bit table index of indexed UAV accesses
  // (none unless built), and its record of an index or null.
  CfgUavRecord* indexedUavs = nullptr;
  int32_t indexedUavCount = 0;
  CfgUavRecord* IndexedUavRecord(int64_t index) const {
    return indexedUavs && index >= 0 && index < indexedUavCount ? &indexedUavs[index] : nullptr;
  }
  // UAVs the machine code accesses and those it writes (bit = UAV id).
  uint32_t uavUsedMask = 0;
  uint32_t uavWrittenMask = 0;
  // GDS resources the program declares: a GDS access through a relative
  // index loops over them.
  int32_t gdsResourceCount = 0;
  // Block ranges (function bodies) of the IL translation, keyed by their
  // structure (BlockRange records) so that equal bodies are found again.
  ArenaVector* regionVector = nullptr;
  HashTable regionTable = {};

  IRInst* barrierInst = nullptr;
  int32_t barrierBlockCount = 0;
  // The last merge of the preloaded vertex-fetch inputs (null until made).
  IRInst* fetchSetupInst = nullptr;
  // The output instruction of output slot 0 once the chip renumbers its
  // output slots; null until then.
  IRInst* firstOutputInst = nullptr;
  // Constant registers shared by folded sources: entry k is the IrLoadConst
  // of register k + 1 (kind ENC); null where none yet.
  ArenaVector* sharedConstRegisters = nullptr;
  // Per-vertex input loads by vertex slot (0-3), each indexed by input
  // register (IRInst*, null where none); made by the IL translation.
  ArenaVector* inputLoads[4] = {};
  // Indexed-input fetches (list 0) and, at the same positions, the
  // placeholders of their copies 1-3 (null where a copy is not wanted);
  // IRInst* slots, filled by the IL translation.
  ArenaVector* indexedInputs[4] = {};
  // Registers shared by the waves of a group, and the LDS a thread uses.
  int32_t sharedTempCount = 0;
  int32_t ldsSizePerThread = 0;
  int32_t ldsSharingMode = 0;
  // LDS bytes the shader's own areas take, and the offset of the area the
  // software derivatives exchange values through (-1 until made).
  int32_t ldsBytesUsed = 0;
  int32_t derivativeAreaOffset = -1;

  // Physical registers still free and those the allocator may use; made
  // with the rest of the register bookkeeping when the CFG is built from IL.
  BitVector* freeRegisters = nullptr;
  BitVector* allocatableRegisters = nullptr;
  // Scratch buffers (`SMB` registers): the numbers in use, sized by the
  // capacity word; the allocator's two sets of the same capacity (the first
  // marks buffers it made); the register count of each number (0 when
  // free, so a freed buffer takes no room). Buffer n lies after buffers
  // 0..n-1. All made on first use by the scratch-buffer code below.
  BitVector* scratchBufferNumbers = nullptr;
  BitVector* allocatorScratchBuffers[2] = {};
  ArenaVector* scratchBufferSizes = nullptr;
  uint32_t scratchBufferCapacity = 32;
  // The spill buffer's opening instruction (null until made), and the spill
  // slots the allocator still has to initialise (a slot's declaration clears its bit).
  IRInst* spillScratchInit = nullptr;
  BitVector* spillSlotsToInit = nullptr;
  // The allocator's spill tables (null before the first spill; freed with the CFG).
  SpillTables* spillTables = nullptr;
  // The lowest free buffer number, marked used with size 0.
  int32_t AllocScratchBuffer();
  // Marks buffer n used (size 0), growing every set past n; numbers at or
  // above kMaxScratchBufferNumber fail the compile.
  int32_t EnsureScratchBuffer(int32_t n);
  void MarkScratchBufferUsed(int32_t n);
  // Sets the opening instruction's size words and the size of its buffer.
  void SetScratchBufferSize(IRInst* memInit, uint32_t size);
  // Registers taken by buffers 0..n-1; past the chip's scratch limit the
  // compile fails with status 5 (as the machine assembler does).
  int32_t ScratchBufferOffset(int32_t n);
  // The spill buffer's opening instruction, made on first call.
  IRInst* GetSpillScratchInit();
  // Bit 0: scratch buffers stay in memory (no rewrite into temporaries).
  uint8_t scratchRewriteOff = 0;
  // Buffers (bit per number) that stay in memory whatever their accesses.
  uint32_t keptScratchBuffers = 0;
  // A scratch buffer's initialiser is gone: its number is free again and
  // its size 0.
  void ReleaseScratchBuffer(int32_t number);
  // Physical registers given to pixel inputs, one bit each; registers past
  // the word's 32 bits cannot be recorded and are left out.
  uint32_t inputMask = 0;
  void MarkInputLaidOut(int32_t physical);
  // Input packing's reserved range: with either flag bit (0, 1) set, only
  // inputs whose register lies strictly between the bounds are packed.
  uint8_t reservedInputFlags = 0;
  int32_t reservedInputLow = 0;
  int32_t reservedInputHigh = 0;
  // Declared input ranges and their layout onto physical registers.
  InputLayoutState inputLayout;
  // Takes a physical register out of the free set; the pool has changed.
  void MarkRegisterUsed(int32_t physical);
  // Physical register pools (numbers outside the pools answer false / do nothing).
  void MarkRegisterFree(int32_t physical);
  bool IsRegisterFree(int32_t physical) const;
  void ClearAllocatable(int32_t physical);
  void SetAllocatable(int32_t physical);
  bool IsAllocatable(int32_t physical) const;
  // Highest register of the class that is in use, as an offset from the
  // class start; -1 when none.
  int32_t HighestUsedRegister(int32_t cls) const;
  int32_t CountUsedInClass(int32_t cls) const;
  int32_t CountUsedRegisters() const;
  // A fixed node on the next register of class 0 or 1 (class 1 counts from
  // 32); fails with 3 when that register is taken.
  int32_t AllocFixedRegister(int32_t cls);
  // Makes room for node n in the node tables (new entries -1); fails with 3
  // when the chip has no registers.
  void GrowNodeTables(int32_t n);
  // Class ranges, node counters and fresh node tables; makes the pools when
  // the CFG has none yet. Fails with 3 when the chip has no registers.
  void InitRegisterPools();
  int32_t visitEpoch = 0;
  // Advanced by each run of the list scheduler; blocks it finished carry it.
  int32_t schedStamp = 1;
  // Source copies the scheduling models' preparation placed.
  int32_t insertedCopyCount = 0;
  // Firing counts of the rewrite rules.
  RuleStats ruleStats;
  // Copies propagated into their users (bounded by the compiler's limit).
  int32_t copyPropagations = 0;
  // Totals of the machine assembler's seven counters over the runs.
  int32_t assemblyTotals[7] = {};
  // What the stage output record reads of the compiled program.
  StageOutputFacts outputFacts;
  // Adds a run's counters to the totals and tells the assembler.
  void AddAssemblerStatistics(const MachineAssemblerDriver* record);
  // Early exits the translation made (returns from inlined functions and
  // subroutines, breaks out of switch cases), in making order, and the if
  // headers that open switch cases: the pass that turns the exits into flags
  // reads them. Unless `flattensEarlyExits` the translation refuses exits.
  std::vector<IRInst*> earlyExits;
  std::vector<Block*> switchCaseHeaders;
  // Continue blocks the translation made, for continue flattening.
  std::vector<Block*> continueBlocks;
  bool flattensEarlyExits = false;

 private:
  Block** CopyOrder(Block** previous, Block* const* order, int32_t count);
};

// Instructions hash by id (mod 100019).
uint32_t IRInstIdHash(Slot inst);

// Tracked instructions leaving the set together: the set ends as after
// `CFG::UntrackInstruction` on each in turn, but the lookups run back to
// back at Flush (also on destruction) with their buckets fetched ahead,
// not each between the removal of records that push the set out of the
// caches. Each instruction's tracked flag clears at once; nothing may read
// the set before Flush.
class UntrackBatch {
 public:
  explicit UntrackBatch(CFG* cfg) : cfg_(cfg) {}
  ~UntrackBatch() { Flush(); }
  UntrackBatch(const UntrackBatch&) = delete;
  UntrackBatch& operator=(const UntrackBatch&) = delete;

  // As: if the flag is set or IsTracked holds, UntrackInstruction and
  // clear the flag.
  void Untrack(IRInst* inst);
  void Flush();

 private:
  struct Pending {
    IRInst* inst;
    uint32_t bucket;  // where a lookup would search
  };
  CFG* cfg_;
  std::vector<Pending> pending_;
};

// Hands a block to the driver's assembler before the block is emitted.
void CallBeginBlock(MachineAssemblerDriver* driver, Block* block);

}  // namespace orv::sc
