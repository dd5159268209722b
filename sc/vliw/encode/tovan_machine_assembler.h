// The machine assembler of the four VLIW generations: three streams of
// machine words (CF, ALU, fetch) per program, the clause state that groups
// ALU and fetch words into clauses started by one CF word each, the CF word
// builders of the control-flow constructs, the program tail, and the layout
// that turns the streams into one code image (CF words, then the ALU section
// at a 256-byte boundary, then the fetch section at a 128-byte boundary).
//
// Every bit of every word goes through the chip model's encoder
// (TovanLowLevelAssem), so the one assembler serves all four generations.
// Compile failures go through Compiler::Fail and do not return.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/compile_request.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/vliw/encode/code_stream.h"
#include "sc/vliw/encode/low_level_assem.h"

namespace orv::sc::vliw {

// Status of a program that exceeds a field or stream limit of the words.
inline constexpr int32_t kStatusProgramLimit = 6;
// Status of a chip model or caller that breaks the assembler's contract.
inline constexpr int32_t kStatusAssemblerContract = 13;
inline constexpr int32_t kStatusRegisterBudget = 3;
inline constexpr int32_t kStatusLocalStorage = 20;

// Per program: CF section size, ALU end and fetch end offsets (bytes).
struct TovanProgramLayout {
  uint32_t cfBytes = 0;
  uint32_t aluEnd = 0;
  uint32_t fetchEnd = 0;
  // The code image FinishCode copied out (client memory) and its size.
  uint8_t* image = nullptr;
  uint32_t imageBytes = 0;
};

// What the chip model holds for the assembler: its answers for the machine
// words (filled by the Kivo-family models from their own operations) and the
// records the assembler writes back.
struct TovanTarget {
  const TovanLowLevelAssem* encoder = nullptr;
  int32_t generationIndex = 0;
  // The capability table (word 3 of a row: the hardware opcode) and its rows.
  const OpcodeCapRow* capTable = nullptr;
  uint32_t capRows = 0;
  uint32_t isaVariant = 0;
  int32_t entriesPerPush = 1;
  int32_t maxPopCount = 7;
  int32_t stackEntriesPerElement = 4;
  int32_t extraEntriesWithFlag = 0;
  int32_t extraEntriesWithoutFlag = 0;
  int32_t fixedExtraEntries = 0;
  int32_t entriesPerLoop = 4;
  int32_t entriesPerCall = 1;
  // The control-flow stack in elements (0: the chip sets no bound).
  int32_t stackElements = 0;
  // ALU words can break and continue a loop through their execute-mask field.
  bool execMaskBreak = false;
  int32_t kcacheBankCount = 2;
  bool kcacheOverlapCheck = false;
  bool megaFetch = false;
  bool separateEndWord = false;  // the program ends on an end word of its own
  int32_t fetchClauseLimit = 8;
  int32_t waveSize = 0;
  int32_t localStorageLimit = 0;
  bool extraOutput17 = false;  // set by OrderCopyOutputs
  bool extraOutput18 = false;
  bool vsExportShader = false;
  bool vsLocalShader = false;
  bool dsExportShader = false;
  // Register file: selects 0..gprCount-1 are GPRs, clause temporaries count
  // down from 127; the chip's reserved registers (clause temporaries in use).
  int32_t gprCount = 0;
  int32_t clauseTemps = 0;
  int32_t reservedRegisters = 0;
  bool transUnit = true;
  bool hasFetchShaderCall = true;  // the chip brings its own fetch-shader call
  // The chip has an ALU group-barrier instruction (else barriers are built
  // from a wave counter).
  bool aluGroupBarrier = false;
  // The stream-out declarations (the chip's table; `streamOutKnown` false:
  // the chip gave none, so a program that streams out cannot be assembled).
  bool streamOutKnown = false;
  const StreamOutElement* streamOut = nullptr;
  uint32_t streamOutCount = 0;

  // Written by the assembler.
  TovanProgramLayout layout[2];
  // Stack entries the program needs (FinishCode's formula) and the three
  // depths behind it: maximum total, maximum depth, saved maximum.
  int32_t stackSize = 0;
  int32_t stackDepths[3] = {};
  // Fetch clauses the program kept.
  int32_t fetchClauses = 0;
  int32_t ringCounter = 0;
  // The copy program of a geometry shader: how often it was built, the
  // stack entries and the highest register it needs, and the clip and cull
  // distance channels it exports (bit 4 + c: the second vector).
  int32_t copyProgramCount = 0;
  int32_t copyStackEntries = 0;
  int32_t copyRegisterCount = 0;
  uint32_t copyClipMask = 0;
  uint32_t copyCullMask = 0;
  // The clip and cull distance channels the program exports itself (bit
  // 4 + c: the second vector).
  uint32_t clipMask = 0;
  uint32_t cullMask = 0;
  // Scratch space: its size in registers, and the registers the stores reach.
  int32_t scratchTotal = 0;
  int32_t scratchSize = 0;
  int32_t paramExportCount = 0;
  // Constant buffers whose ranges met in banks 0 and 1 (symmetric).
  uint32_t overlappingBuffers[32] = {};
  // The program's immediate constant buffer, copied once per compile.
  uint32_t* immediateConstants = nullptr;
  uint32_t immediateConstantCount = 0;

  bool IsPlainRevision() const {
    return generationIndex == 0 || generationIndex == 1 || generationIndex == 2 || generationIndex == 4;
  }
};

// The shader facts and CFG services the assembler reads and the CFG counters
// it raises. The register-allocation services come from the allocator.
struct TovanShaderInfo {
  int32_t stageKind = 0;  // 0 vertex, 1 pixel, 2 geometry, 3 compute, 4 hull, 5 domain
  int32_t clientStageWord = 0;
  int32_t aluClauses = 0;
  int32_t fetchClauses = 0;
  int32_t clauseMerges = 0;
  int32_t addedInstructions = 0;
  // Compute shaders.
  uint32_t threadGroupSize = 0;
  uint32_t localStorage = 0;  // per thread
  int32_t localStorageMode = 0;
  int32_t reservedRegisters = 0;
  bool reserveFlagA = false;
  bool reserveFlagB = false;
  int32_t registerBudget = 0;
  // The highest allocated register of class 0 (-1: none).
  std::function<int32_t()> highestUsedRegister;
  // Reserves a free physical register of a class (fails the compile when none is free).
  std::function<int32_t(int32_t registerClass)> allocFixedRegister;
  // Records an input of a vertex-type or compute stage: the IL input it
  // reads, the register its load was placed in and its write-mask bytes (1:
  // channel not written), for the stage output record's declared-input
  // table. Unset: not recorded.
  std::function<void(int32_t input, int32_t reg, const uint8_t maskBytes[4])> declareInput;
};

// Clause kinds of the open clause.
enum ClauseKind : int32_t {
  kClauseNone = 0,
  kClauseAlu = 1,
  kClauseTexture = 2,
  kClauseTextureLds = 3,
  kClauseVertex = 4,
  kClauseCopyAlu = 5,
  kClauseOther = 6,
};

// Constant-cache lock of one bank.
struct KcacheLock {
  int32_t buffer = 0;
  int32_t address = 0;  // first constant
  int32_t mode = 0;     // 0 free, 1 one line, 2 two lines, 3 exact match
  int32_t indexMode = 0;
};

// A word map of up to 128 clause words: bit c set when word c is an instruction.
struct ClauseWordMap {
  uint64_t bits[2] = {};
  bool Test(uint32_t c) const { return c < 128 && ((bits[c / 64] >> (c % 64)) & 1u); }
  void Set(uint32_t c) {
    if (c < 128) bits[c / 64] |= uint64_t{1} << (c % 64);
  }
  void Clear() { bits[0] = bits[1] = 0; }
};

// Statistics counters of the stage output record the assembler raises.
enum StatCounter : int32_t {
  kStatAluInstructions = 8,
  kStatFetchWords = 9,
  kStatClauseKindTests = 10,
  kStatCfWords = 12,
  kStatConstDefinitions = 14,
  kStatConstBuffers = 19,
};
inline constexpr int kStatCount = 20;

// Export indexes of the last export of each kind.
enum LastExport : int32_t { kLastPosition = 0, kLastPixel = 1, kLastParam = 2, kLastRing = 3 };

class TovanMachineAssembler : public MachineAssembler {
 public:
  TovanMachineAssembler(Compiler* compiler, TovanTarget* target);
  ~TovanMachineAssembler() override = default;
  // The object lives in the compiler's main arena (CreateTovanMachineAssembler):
  // deleting it gives back only its own storage, the streams go with the arena.
  static void operator delete(void* p) { ArenaDelete(p); }

  // The stream part of Attach: streams of both programs, shader facts and
  // the statistics block (kStatCount counters).
  void AttachStreams(TovanShaderInfo* shader, int32_t* stats);

  // ---- MachineAssembler ----
  int32_t GetCodeSize() override;
  void FinishCode(int32_t* sizeDwords, Compiler*) override;
  int32_t EmitCondJump(bool invert, int32_t constant, bool always) override;

  // The instruction emitters come with the block translator; until then they
  // fail the compile instead of emitting nothing.
  // The jump-table word (newer two encoders; the older ones fail the
  // compile): its table of case jumps follows, the word past the table is
  // where an out-of-range selector goes.
  int32_t EmitJumpTable(IRInst* inst, int32_t, Compiler*) override;
  // The largest case value of a jump-table header (-1: no case). Negative or
  // repeated values, or fewer values than cases, fail with
  // kStatusAssemblerContract; a table that would reach past the CF
  // addresses fails with kStatusProgramLimit.
  int32_t LargestCaseValue(Block* header);
  int32_t EmitCbLoad(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitScratchLoad(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitFenceOrTimer(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitLdsLoad(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitLdsStore(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitUavStore(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitUavStoreCombined(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitUavLoad(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitGdsOp(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitLdVpmAcMask(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitScratchStore(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitScratchStoreAlt(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitScratchLoadAlt(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitAlu(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitExport(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitExportRing(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitMove(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitMoveBase(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitKill1(IRInst*, int32_t, Compiler*) override { return 0; }
  int32_t EmitKill2(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitFetch(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitTexture(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitGws(IRInst*, int32_t, Compiler*) override { return NotBuilt(); }
  int32_t EmitCalleeDef(IRInst*, int32_t, Compiler*) override { return 0; }

  // ---- Streams ----
  CodeStream& Alu(bool second = false) { return *streams_[second ? 3 : 0]; }
  CodeStream& Cf(bool second = false) { return *streams_[second ? 5 : 1]; }
  CodeStream& Fetch(bool second = false) { return *streams_[second ? 4 : 2]; }
  const TovanLowLevelAssem& Enc() const { return *target_->encoder; }

  // Hardware opcode of an IR opcode from the capability table.
  int32_t HwOpcode(uint32_t irOpcode) const;
  // Appends a CF word to the main program and resolves pending targets to it.
  uint32_t PushCf(const uint32_t* word);

  // Words of the open clause, as the group and fetch emitters append them.
  // An ALU word opens an ALU clause (kind 1, or 5 for the copy program);
  // instruction words are marked in the open word map, literal pairs not; a
  // word with LAST set ends a group. An instruction with an effect beyond its
  // registers (a kill, a local-memory or memory access) keeps its clause from
  // being dropped at the program's end.
  enum class AluWordKind : uint8_t { Literal, Instruction, EffectInstruction };
  void AppendAluWord(const uint32_t* word, AluWordKind kind, bool copyProgram = false);
  // A fetch word (dword 3 gets the padding marker) into a clause of kind k.
  void AppendFetchWord(const uint32_t* word, ClauseKind kind);
  // The whole-quad flag of the blocks being emitted.
  void SetWholeQuad(bool on) { wholeQuad_ = on; }
  void SetWaterfall() { waterfall_ = true; }
  void SetNoValidPixel() { noValidPixel_ = true; }
  void MarkRemovableHead() { removableHead_ = 1; }
  void MarkClauseWritesCfIndex() { clauseFlags_[0] = true; }
  void MarkClauseWritesKn() { clauseFlags_[2] = true; }

  // ---- Clauses ----
  ClauseKind OpenClauseKind() const { return clauseKind_; }
  int32_t ClauseSlotCount() const { return clauseSlots_; }
  // Kind of clause an instruction needs (kind k: the open one).
  ClauseKind ClauseKindOf(ClauseKind k, const IRInst* inst);
  void CloseClause();
  // Fetch words an instruction needs before it for gradient set-up: 0 or 2.
  int32_t GradientSetupSlots(const IRInst* inst) const;
  // Locks a constant-cache bank for the open ALU clause; answers the select
  // base of the bank's first constant.
  void LockKcacheBank(int32_t bank, int32_t buffer, int32_t address, int32_t mode, int32_t indexMode);
  const KcacheLock& BankLock(int i) const { return locks_[i]; }
  static int32_t KcacheModeLines(int32_t mode);
  static bool KcacheRangesOverlap(const KcacheLock& a, const KcacheLock& b);
  // Reconciles the open clause's banks with the previous clause's (read from
  // its clause word p and extension word e, or none); on success the merged
  // banks and the select delta of each new bank are given back.
  bool MergeKcacheBanks(const uint32_t* p, const uint32_t* e, KcacheLock merged[4], int32_t deltas[4]);
  void RebaseKcacheSel(uint32_t* word, int source, const int32_t deltas[4]) const;
  // Whether the previous ALU clause (clause word p) must stay apart from the next one.
  bool ClauseBlocksMerge(const uint32_t* p);
  // The group count of the last closed (or merged) ALU clause.
  int32_t KeptGroupCount() const { return keptGroupCount_; }

  // ---- CF word builders ----
  int32_t EmitPush(bool flag);
  int32_t EmitPop(int32_t n);
  int32_t EmitElse();
  int32_t EmitJump();
  int32_t EmitLoopStart(int32_t constant, bool noAddressLoop, bool dx10Loop, bool validPixel);
  void PatchToHere(uint32_t index);
  int32_t MaxPopCount(const uint32_t* word) const;
  void EmitWaitAck();
  void EmitMemWriteAck(bool memoryWriteFlagged);
  const uint32_t* PendingTargets(uint32_t* count) const {
    *count = pendingCount_;
    return pending_;
  }
  uint32_t LoopStartCount() const { return loopStarts_.size; }
  // Takes the innermost open loop's body start (the CF index after its loop
  // start word) off the loop-start list.
  uint32_t PopLoopStart();

  // ---- Stack accounting ----
  void AddStackDepth(int32_t n);
  void AddPushDepth(int32_t n, bool flag);
  bool IsStackNearlyFull() const;
  int32_t StackSize() const;
  int32_t StackDepth() const { return depth_; }
  void EnterSubroutine(int32_t baseDepth) {
    subroutine_ = true;
    baseDepth_ = baseDepth;
  }

  // ---- Program tail and copy program ----
  void EmitProgramTail(bool copyProgram);
  // One ring-fetch record of the copy program (offset in 16-byte units).
  struct RingRecord {
    int32_t offset;
  };
  void EmitRingFetchClause(const RingRecord* records, int32_t n, int32_t firstRegister, CodeStream* cf);
  void EmitDummyPositionExport(bool copyProgram);
  void EmitDummyParamExport(bool copyProgram);
  // A ring write of register 0 (into the copy program's CF stream for the copy program).
  void EmitDummyRingExport(bool copyProgram = false);
  // Copy-program outputs of kinds 1, 17, 18 (channel mask bits 0-3, value register).
  struct CopyOutput {
    int32_t kind;
    uint32_t channelMask;
    int32_t valueRegister;
  };
  void EmitCopyExports(const CopyOutput* outputs, int32_t n);
  void PatchStreamJumps(uint32_t select, uint32_t jump, uint32_t pop, uint32_t target);
  // The copy program's prologue selecting stream s (with several streams, the
  // stream id is first split off the incoming R0.x).
  void EmitStreamSelect(bool multiStream, uint32_t stream);
  // Appends CF words to the copy program; the last one is its last parameter export.
  void AppendCfWords(const uint32_t* words, uint32_t count);
  // One output of the copy program.
  struct CopyRecord {
    int32_t kind;  // 0, 1, 7, 8, 17, 18: position class
    uint32_t channelMask;
    int32_t order;
    int32_t ringOffset;
    int32_t valueRegister;
  };
  // Orders the copy program's outputs by order number (with split, the
  // position class first and each class apart); reports whether a kind-0
  // record and a record of another kind exist.
  void OrderCopyOutputs(const CopyRecord* records, int32_t n, bool split, bool* anyPosition, bool* anyOther,
                        CopyRecord* sorted);
  // The copy program of a geometry shader, from the chip's output
  // descriptors (which it replaces with the exports it makes), ending in
  // its program tail.
  void BuildCopyProgram();
  // One stream's part: ring fetches in batches of registers, position
  // exports, parameter bursts (the rasterised stream) or stream-out writes.
  void EmitCopyStream(const CopyRecord* records, int32_t n, uint32_t stream, bool rasterised, bool first);
  void EmitCopyParamBatches(const CopyRecord* records, int32_t n, int32_t firstRegister, int32_t firstParameter,
                            int32_t count, uint32_t stream);
  // One burst of `count` parameter exports from consecutive registers, into
  // the copy program or into `list` (two dwords a word).
  void EmitCopyParamExports(const int32_t* registers, int32_t m, int32_t parameter, int32_t valueRegister,
                            int32_t count, uint32_t stream, std::vector<uint32_t>* list);
  void EmitCopyPositionExport(const CopyRecord& record, bool secondVector, uint32_t stream);
  // Stream-out writes of one output (the chip's declarations of the output
  // register in `stream`), into the program's CF stream or into `list`:
  // one write per run of declarations of one buffer at consecutive offsets
  // whose masks rise and form one run of channels. A write whose first
  // channel is not x starts earlier in the buffer, or, at an offset too small
  // for that, has the register's channels rotated down around it.
  void EmitStreamOut(int32_t outputRegister, int32_t valueRegister, uint32_t stream, std::vector<uint32_t>* list);
  // Whether the program streams out (the chip's answer).
  bool StreamsOut() const;
  // Four MOVs in one group of their own clause: channel c of `reg` takes
  // channel c + by.
  void RotateChannels(uint32_t reg, uint32_t by, bool copyProgram);

  // ---- Temporaries and predicates of the block kinds ----
  // The load of a reserved temporary register (made on first use).
  IRInst* GetTempInst();
  // The predicate restore that reads it (made on first use).
  IRInst* GetTempMove();
  // Opcodes of a predicate for compare type t (0-13): the set form s and the
  // predicate p of a software branch, the predicate-set forms e with and
  // without block flag 0x1000. Other types fail the compile.
  struct PredicateOpcodes {
    uint16_t set, predicate, flagged, plain;
  };
  PredicateOpcodes PredicateOpcodesFor(int32_t compareType);
  int32_t LastExportIndex(LastExport which, bool copyProgram = false) const {
    return lastExport_[copyProgram ? 1 : 0][which];
  }
  void SetLastExportIndex(LastExport which, int32_t index, bool copyProgram = false) {
    lastExport_[copyProgram ? 1 : 0][which] = index;
  }

  // ---- Layout and code image ----
  void LayoutProgram(bool second);
  // Copies the laid-out program into a client buffer; the size in dwords.
  void CopyProgram(int32_t* sizeDwords, bool second);

  // Waves per thread group a compute shader can keep resident.
  int32_t ComputeWaveCount();

  Compiler* compiler() const { return compiler_; }
  TovanTarget* target() const { return target_; }
  int32_t Stat(int i) const { return stats_ ? stats_[i] : 0; }

 protected:
  // The program assembler above builds on the clause state directly.
  [[noreturn]] void FailLimit(uint32_t value);
  int32_t NotBuilt();
  bool Option(sc::Option o) const;
  void CheckFits(EncField f, uint64_t value);
  void SetCf(EncField f, uint32_t* w, uint64_t value);
  void AddStat(int i, int32_t n) {
    if (stats_) stats_[i] += n;
  }
  void CloseAluClause();
  bool TryMergeAluClause();
  void CloseCopyAluClause();
  void CloseFetchClause();
  void FinishAluClauseBookkeeping();
  uint32_t AppendCf(bool copyProgram, const uint32_t* word);
  void AppendNop(bool copyProgram);
  int Prog(bool copyProgram) const { return copyProgram && shader_ && shader_->stageKind == 2 ? 1 : 0; }
  bool IsNormalOp(const uint32_t* w, int32_t opcode) const;
  bool IsClauseWord(const uint32_t* w) const;
  bool IsAluForm(const uint32_t* w) const;
  void ThreadJumps(CodeStream& cf);

  HwLimits* chip() const;
  // The copy program selects its vertex's stream: the shader declared
  // streams and the chip keeps more than one.
  bool CopySeveralStreams() const;
  // The copy program exports an extra position vector: clip and cull
  // distances move one vector up.
  bool copyExtraVector_ = false;

  Compiler* compiler_;
  TovanTarget* target_;
  TovanShaderInfo* shader_ = nullptr;
  int32_t* stats_ = nullptr;
  CodeStream* streams_[6] = {};

  bool wholeQuad_ = false;
  ClauseWordMap openMap_;
  ClauseWordMap previousMap_;
  int32_t clauseSlots_ = -1;
  int32_t clauseInsts_ = -1;
  // Per program: the stream index of the open clause's first word.
  uint32_t aluClauseStart_[2] = {};
  uint32_t fetchClauseStart_[2] = {};
  // The open ALU clause holds an instruction with an effect; the last closed one did.
  bool clauseEffect_ = false;
  bool previousEffect_ = false;
  bool noValidPixel_ = false;
  bool waterfall_ = false;
  KcacheLock locks_[4];
  int32_t removableHead_ = 0;
  // Open clause writes the CF index; previous did; open writes KN; previous did.
  bool clauseFlags_[4] = {};
  int32_t keptGroupCount_ = 0;
  ClauseKind clauseKind_ = kClauseNone;

  // Stack accounting.
  int32_t maxTotal_ = 0;
  int32_t depth_ = 0;
  int32_t pushEntries_ = 0;
  int32_t baseDepth_ = 0;
  int32_t maxDepth_ = 0;
  int32_t savedMax_ = 0;
  bool subroutine_ = false;
  int32_t extraEntries_ = 0;

  int32_t lastExport_[2][4] = {{-1, -1, -1, -1}, {-1, -1, -1, -1}};
  // Pending targets: CF indexes whose address must point at the next CF word.
  uint32_t* pending_ = nullptr;
  uint32_t pendingCount_ = 0;
  uint32_t pendingCapacity_ = 0;
  // CF indexes of the open loops' first body words, innermost last.
  ArenaVector loopStarts_ = {};
  int32_t ringSlots_ = -1;
  IRInst* tempInst_ = nullptr;
  IRInst* tempMove_ = nullptr;
};

// The factory the Kivo-family chip models call to create their assembler.
MachineAssembler* CreateTovanMachineAssembler(Compiler* compiler, TovanTarget* target);

}  // namespace orv::sc::vliw
