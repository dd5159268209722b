// The scalar/vector register allocator: every scalar and vector register
// operand of the program gets a physical register.
//
// Contract:
// - Runs after wave control flow, on the compiler's SC program. Scalars
//   (class 0) are coloured first, then vectors (class 1), each by one greedy
//   first-fit walk in reverse block order from the block's live-in
//   registers. Scalar liveness follows ordinary and wave edges, vector
//   liveness ordinary edges only.
// - A value live in a block coloured before its definition (set in a loop,
//   read past the loop's exit) gets its register there and keeps it.
// - Budgets are the target's register limits capped at the files (104
//   SGPRs, 256 VGPRs); the scalar class loses its reserve at the top.
// - Phi registers avoid what a predecessor with other successors keeps
//   live: the phi copies run on every path out of it.
// - With option 57 copies are recoloured on the interference graph of the
//   class's dwords (break and continue update their mask in place: a
//   write); a recolouring that would break the phi rule is dropped.
// - Phis are lowered to copies at the end of their predecessors; after the
//   assignment, phi copies and merges become sequential moves (a spare
//   register or exclusive-ors break cycles). An exchange never lands
//   between an SCC write and its reader: with no spare register there it
//   fails the compile with code 3.
// - A class that does not fit its budget fails with code 3 when option 108
//   is off. With it on the class spills (sc_ra_spill.cpp): values chosen
//   where the pressure passes the budget are stored once after their
//   definition and reloaded in front of each reader (or, when
//   rematerialisable within the depth setting, recomputed there), and the
//   class is coloured again. Scalars go to lanes of a vector register
//   (v_writelane_b32 / v_readlane_b32; those registers are live over wave
//   edges too, and a lane write never lands on a register holding a vector
//   value that lanes outside EXEC keep across it), vectors to a scratch record of the stage
//   (buffer_store_dword / buffer_load_dword; byte offsets of 4096 and up
//   through a v_mov_b32 into the class's last register, which the vector
//   class then reserves). Option 58 first recomputes large scalar loads
//   where more than budget - 12 dwords are live. When nothing is left to
//   spill and the class still does not fit, code 3.
// - Scratch inputs (with option 108): they keep their registers up to a
//   merge right after them, whose destinations vector spill code reads;
//   after the rewrite the merge takes registers no value uses (room the
//   scalar reserve keeps). Without a vector spill the merge goes, and the
//   inputs too when the program itself never reads them
//   (ProgramReadsScratchInputs).
// - Subroutine calls: a subroutine's registers are those its blocks hold
//   or write. Every dword live into a call's return block is saved before
//   the call into registers the callee leaves alone and restored at the
//   return block's start; callee results (callrtn) are copied in there
//   first. The return address takes the register of the callee entry's
//   phi of the call sites' links (made here for one call site too).
//   Callees are linked before their callers; a recursive call graph, or a
//   program with calls that would spill, fails with code 3. A value wider
//   than 64 dwords fails with code 3 too.
// - Afterwards no operand of kinds 7, 8, 9, 10 is left; identity moves carry
//   0x40; removed instructions are unlinked (init_opnd stays). Phase-data
//   pointers the allocator hung on instructions and blocks are cleared.
// - Registers used per class stay readable after Run (RegistersUsed).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class Compiler;

// The allocator's register classes (the interference graph numbers them
// the other way).
enum class SCRegClass : int32_t { kScalar = 0, kVector = 1 };
inline constexpr int32_t kSCRegClassCount = 2;
inline constexpr int32_t kSCScalarFileSize = 104;
inline constexpr int32_t kSCVectorFileSize = 256;
// The compile's status when a class does not fit its budget.
inline constexpr int32_t kSCStatusOutOfRegisters = 3;
// Values wider than this many dwords are not allocated.
inline constexpr int32_t kSCMaxValueDwords = 64;
// Classes with this many virtual dwords or more skip the copy recolouring.
inline constexpr int32_t kSCRecolourLimit = 46340;

// Recolouring modes from client word 2624.
enum class SCRecolourMode : int32_t { kGrow = 0, kKeepUsed = 1, kWholeFile = 2 };

// The colours the recolouring may use, given the colours used and the
// class's room (its budget less its reserve).
int32_t SCRecolourLimit(SCRecolourMode mode, int32_t used, int32_t room);

// Record flags of an instruction.
enum SCRAInstFlag : uint32_t {
  kSCRAHasScalar = 0x1,
  kSCRAHasVector = 0x2,
  kSCRARematerialisable = 0x4,
  kSCRAReservedWrite = 0x8,
  kSCRAReturnSource = 0x10,
  kSCRACallSaveRestore = 0x20,
  kSCRACallReturnMerge = 0x40,
  kSCRANotAllocated = 0x100,
  kSCRANeverDead = 0x200,
  kSCRAEntryVectorBeforeMerge = 0x400,
  kSCRAExecMaskPhi = 0x800,
  kSCRAScratchOffsetMove = 0x1000,
  // A store, reload or clone the spiller placed: never spilled again.
  kSCRASpillCode = 0x2000,
};

// Fields of a destination word.
inline constexpr uint32_t kSCRAAlignMask = 0x1F;
inline constexpr uint32_t kSCRATiedShift = 5;
inline constexpr uint32_t kSCRAPreferredShift = 9;
inline constexpr uint32_t kSCRAFieldMask = 0xF;
inline constexpr uint32_t kSCRANumbered = 0x2000;

// A bit set over register or value numbers.
class SCRABits {
 public:
  void Resize(int32_t n) { words_.assign(static_cast<size_t>((n + 63) / 64), 0); n_ = n; }
  int32_t Size() const { return n_; }
  bool Test(int32_t i) const { return i >= 0 && i < n_ && (words_[static_cast<size_t>(i) / 64] >> (i % 64) & 1); }
  void Set(int32_t i) {
    if (i >= 0 && i < n_) words_[static_cast<size_t>(i) / 64] |= 1ull << (i % 64);
  }
  void Clear(int32_t i) {
    if (i >= 0 && i < n_) words_[static_cast<size_t>(i) / 64] &= ~(1ull << (i % 64));
  }
  void ClearAll() { std::fill(words_.begin(), words_.end(), 0); }
  // this = a & b (over this set's size).
  void AssignAnd(const SCRABits& a, const SCRABits& b);
  // this |= other; true when a bit was added.
  bool Or(const SCRABits& o);
  // this |= (a & ~b); true when a bit was added.
  bool OrAndNot(const SCRABits& a, const SCRABits& b);
  template <class F>
  void ForEach(F f) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      for (uint64_t bits = words_[w]; bits; bits &= bits - 1) f(static_cast<int32_t>(w * 64) + __builtin_ctzll(bits));
    }
  }
  // First index at a multiple of `alignment` that starts `length` clear bits
  // below `limit`, or -1.
  int32_t FindFreeRun(int32_t length, int32_t alignment, int32_t limit) const;

 private:
  std::vector<uint64_t> words_;
  int32_t n_ = 0;
};

// A set of value numbers for the backward walks: membership, insertion and
// removal in constant time, iteration and clearing in the set's size.
class SCRASparseSet {
 public:
  void Resize(int32_t n) {
    index_.assign(static_cast<size_t>(n), -1);
    members_.clear();
  }
  bool Test(int32_t v) const { return v >= 0 && v < static_cast<int32_t>(index_.size()) && index_[static_cast<size_t>(v)] >= 0; }
  void Set(int32_t v) {
    if (v < 0 || v >= static_cast<int32_t>(index_.size()) || index_[static_cast<size_t>(v)] >= 0) return;
    index_[static_cast<size_t>(v)] = static_cast<int32_t>(members_.size());
    members_.push_back(v);
  }
  void Clear(int32_t v) {
    if (!Test(v)) return;
    const int32_t at = index_[static_cast<size_t>(v)];
    const int32_t last = members_.back();
    members_[static_cast<size_t>(at)] = last;
    index_[static_cast<size_t>(last)] = at;
    members_.pop_back();
    index_[static_cast<size_t>(v)] = -1;
  }
  void ClearAll() {
    for (const int32_t v : members_) index_[static_cast<size_t>(v)] = -1;
    members_.clear();
  }
  const std::vector<int32_t>& Members() const { return members_; }

 private:
  std::vector<int32_t> index_;
  std::vector<int32_t> members_;
};

struct SCRegisterAllocatorPhaseData : SCInstPhaseData {
  uint32_t flags = 0;
  std::vector<uint32_t> dstWord;
  std::vector<uint64_t> dstDead;     // per destination: dwords dead after the definition
  std::vector<uint64_t> srcLastUse;  // per source: dwords last read here
  SCInst* linked = nullptr;          // the phi a phi copy belongs to
  // A scalar spill's lane write: the other vector dwords live across it,
  // counting those only lanes outside EXEC still hold (wave edges).
  std::vector<int32_t> liveAcross;
};

// Sources read after the instruction has written its destination (the
// second step of a two-step interpolation reads j once the first step has
// written the result): such a source never shares the destination's
// registers, even at its last use.
struct SCRALateSource {
  SCOpcode opcode;
  uint32_t source;
};
inline constexpr SCRALateSource kSCRALateSources[] = {{SCOpcode::v_interp_mac2_f32, 2}};

// Registers per class (scalar, vector) a subroutine touches or a call
// finds in use.
struct SCRACallRegisters {
  SCRABits regs[2];
};

struct SCRegisterAllocatorPhaseBlockData : SCBlockPhaseData {
  SCRABits liveIn, liveOut, defs;
  // Vector class with scalar spill lanes: liveness over ordinary and wave
  // edges, and the values lanes waiting outside EXEC keep through the whole
  // block (a definition here is masked: it ends nothing for them).
  SCRABits waveIn, waveOut, held;
  bool changed = false;
  std::vector<SCInst*> merges;
  std::vector<SCInst*> phiCopies;
  // A call block: the callee's entry and the registers in use at the call.
  SCBlock* callee = nullptr;
  SCRACallRegisters inUseAtCall;
  // A subroutine entry: its call blocks and the registers used inside.
  std::vector<SCBlock*> callBlocks;
  SCRACallRegisters usedInside;
  // The entry block of the enclosing function (null: the main function).
  SCBlock* functionEntry = nullptr;
};

class SCRegisterAllocator {
 public:
  SCRegisterAllocator(Compiler* compiler, SCCFG* cfg);
  ~SCRegisterAllocator();
  SCRegisterAllocator(const SCRegisterAllocator&) = delete;
  SCRegisterAllocator& operator=(const SCRegisterAllocator&) = delete;

  void Run();

  bool ClassSpilled(SCRegClass c) const { return spilled_[Index(c)]; }
  int32_t SpillArray() const { return scratchIndex_; }
  // Whether the program itself reads the scratch inputs (spill code aside).
  bool ProgramReadsScratchInputs() const { return readsScratchInputs_; }
  const SCRABits& RegistersUsed(SCRegClass c) const { return used_[Index(c)]; }
  int32_t Budget(SCRegClass c) const { return budget_[Index(c)]; }
  // The class's spare register after the run (-1 when none was free).
  int32_t SpareRegister(SCRegClass c) const { return spare_[Index(c)]; }

 private:
  static size_t Index(SCRegClass c) { return static_cast<size_t>(c); }
  static size_t Index(int32_t c) { return static_cast<size_t>(c); }

  // Setup, numbering, liveness, last uses.
  void Setup();
  void RematerialiseM0();
  SCRegisterAllocatorPhaseData* NewRecord(SCInst* inst);
  void Number(int32_t c);
  void ComputeLiveness(int32_t c);
  void ScanLastUses(int32_t c);
  // Colouring and rewriting.
  bool Colour(int32_t c);
  bool LinkCalls(int32_t c);
  bool LinkCallSite(int32_t c, SCBlock* entry, SCBlock* callBlock);
  std::vector<SCBlock*> CalleesBeforeCallers(bool* cyclic) const;
  void SetupCalls();
  void PrepareCallReturns();
  void SaveAroundCalls(int32_t c);
  void SaveAroundCall(int32_t c, SCBlock* callBlock, const std::vector<std::pair<SCOperand*, int32_t>>& definers);
  void ExpandCallMerge(SCBlock* b, SCInst* merge);
  void Rewrite(int32_t c);
  bool SharesEdgeWithOthers(const SCBlock* p, int32_t c) const;
  void ForEachEdgeRegister(SCBlock* p, int32_t c, const std::function<void(int32_t)>& f) const;
  void AddEdgeCopyConflicts(SCBlock* b, int32_t c, SCRABits* busy) const;
  bool PhiCopiesFit(int32_t c) const;
  void ReservePixelPair();
  // The scratch inputs (sc_ra_scratch_inputs.cpp).
  void NoteScratchInputReads(const SCInst* inst);
  void MakeScratchInputMerge();
  void RemoveScratchInputs();
  void ReserveScratchInputs();
  void SetScratchInputSources(SCInst* access, uint32_t first);
  bool InFrontOfScratchMerge(const SCInst* inst) const;
  // Spilling (sc_ra_spill.cpp).
  struct SpillChoice {
    SCInst* def;
    uint32_t dst;
  };
  // Where one dword of a spilled value went: the lane-holding vector
  // register (scalar class) or the store's memory state and byte offset.
  struct SpillSlot {
    SCOperand* record;
    uint64_t byteOffset;
  };
  void SpillClass(int32_t c);
  bool Spillable(const SCInst* def, uint32_t dst, int32_t c) const;
  std::vector<SpillChoice> ChooseSpills(int32_t c, int32_t target, bool largeLoadsOnly);
  void PlaceSpillCode(int32_t c, const std::vector<SpillChoice>& chosen, bool rematerialiseOnly);
  bool Rematerialisable(const SCInst* inst, int32_t c, int32_t depth) const;
  SCInst* CloneForUse(SCInst* def, SCBlock* block, SCInst* before, bool withSources);
  SCInst* SpillInsertionPoint(SCInst* user) const;
  void StoreSpill(int32_t c, SCInst* def, uint32_t dst, std::vector<SpillSlot>* slots);
  SCOperand* Reload(int32_t c, const SCOperand* value, const std::vector<SpillSlot>& slots, SCInst* before);
  SCOperand* ScratchOffset(uint64_t byteOffset, SCBlock* block, SCInst* before);
  void PrepareScratch();
  std::vector<SpillSlot> SpillPhi(SCInst* phi);
  void Renumber(int32_t c);
  void RematerialiseLargeLoads();
  void ComputeWaveLiveness(int32_t n);
  // The blocks the wave runs while lanes that left `from` wait at `join`:
  // reached from `from` over ordinary and wave edges without passing
  // `join`, and reaching `join`. Lists them in `regionBlocks_`.
  void WaitRegion(const std::vector<SCBlock*>& from, SCBlock* join);
  void AddWaveLivePhis();
  void HoldForWaitingLanes(const SCRABits& lanes);
  void RecordLiveAcrossLaneWrites();
  // Copy recolouring on the interference graph.
  bool IsCopyOfClass(const SCInst* inst, int32_t c) const;
  void RecolourCopies(int32_t c);
  // Preparation, copies, phis, clean-up.
  void Prepare();
  void LowerPhi(SCInst* phi);
  SCInst* NewCopy(SCOperandKind kind, uint32_t dwords);
  void TieReturnToData(SCBlock* b, SCInst* atomic);
  void ExpandMergesAndCopies();
  // One dword of a parallel copy: register dst of class c takes the dword
  // of `src` at byte `offset` (a register value or an immediate).
  struct Move {
    int32_t c;
    int32_t dst;
    SCOperand* src;
    uint16_t offset;
    bool IsRegister() const { return src && src->kind != SCOperandKind::Immediate; }
    int32_t SourceRegister() const { return src->number + offset / 4; }
    bool SameRegister(SCOperandKind dstKind) const {
      return IsRegister() && src->kind == dstKind && SourceRegister() == dst;
    }
  };
  // Emits the moves in front of the anchor (null: before the block's
  // closing control flow); `written` maps each destination register to
  // the record that last wrote it.
  void SequentializeCopies(SCBlock* block, SCInst* anchor, std::vector<Move> moves,
                           std::vector<std::pair<int32_t, SCOperand*>>* written);
  void FinalSweep();

  // Operand queries.
  static int32_t ClassOfKind(SCOperandKind k);
  bool PhysicalInFile(const SCOperand* r) const;
  static uint32_t Dwords(uint32_t bytes) { return (bytes + 3) / 4; }
  SCRegisterAllocatorPhaseData* Rec(const SCInst* inst) const {
    return static_cast<SCRegisterAllocatorPhaseData*>(inst->phaseData);
  }
  SCRegisterAllocatorPhaseBlockData* Rec(const SCBlock* b) const {
    return static_cast<SCRegisterAllocatorPhaseBlockData*>(b->phaseData);
  }
  bool Allocated(const SCInst* inst) const;
  // The register (number + offset) source i reads when it is of class c with
  // an allocated definer (and, when asked, a numbered destination); else -1.
  int32_t SourceRegister(const SCInst* inst, uint32_t i, int32_t c, bool requireNumbered) const;
  uint32_t SourceDwords(const SCInst* inst, uint32_t i) const;
  int32_t DefiningDstIndex(const SCOperand* r) const;
  std::vector<SCBlock*> BlockOrder(int32_t c);
  SCInst* ClosingControlFlow(SCBlock* b) const;

  Compiler* compiler_;
  SCCFG* cfg_;
  bool hints_ = true;
  SCRecolourMode recolourMode_ = SCRecolourMode::kGrow;
  std::vector<SCBlock*> order_[kSCRegClassCount];
  int32_t next_[kSCRegClassCount] = {};
  int32_t globals_[kSCRegClassCount] = {};
  int32_t firstVirtual_[kSCRegClassCount] = {};
  int32_t budget_[kSCRegClassCount] = {};
  int32_t reserved_[kSCRegClassCount] = {};
  int32_t spare_[kSCRegClassCount] = {-1, -1};
  bool spilled_[kSCRegClassCount] = {};
  bool coloured_[kSCRegClassCount] = {};
  SCRABits used_[kSCRegClassCount];
  SCRABits reservedRegs_[kSCRegClassCount];
  std::vector<int32_t> table_[kSCRegClassCount];
  bool hasCalls_ = false;
  // Called subroutine entry blocks (the main function is never one).
  std::vector<SCBlock*> callList_;
  bool savedAroundCalls_[kSCRegClassCount] = {};
  std::unordered_set<const SCOperand*> linkNumbered_;
  bool readsScratchInputs_ = false;
  bool readsScratchSource_ = false;
  // The merge holding the scratch inputs' values for spill code, its
  // destination per input (null: no such input) and the first input's
  // source definer.
  SCInst* scratchMerge_ = nullptr;
  SCOperand* scratchValue_[2] = {};
  // The first input's source as its readers see it (the record they
  // share, whichever copy defines it after the preparation).
  SCOperand* scratchSource_ = nullptr;
  std::unordered_set<const SCInst*> inFrontOfScratchMerge_;
  int32_t m0Definitions_ = 0;
  std::deque<SCRegisterAllocatorPhaseData> records_;
  std::deque<SCRegisterAllocatorPhaseBlockData> blockRecords_;
  std::vector<SCInst*> removed_;
  std::vector<SCInst*> liveMaskInsts_;
  std::vector<Move> pendingPhiMoves_;
  int32_t livePair_ = -1;
  int32_t colourEpoch_ = 0;
  // The vector spill record: its index, base dword and memory state.
  int32_t scratchIndex_ = -1;
  uint64_t scratchBase_ = 0;
  uint64_t spilledDwords_ = 0;
  SCInst* scratchInit_ = nullptr;
  std::unordered_set<const SCOperand*> spilledValues_;
  // Per vector dword: the lane values whose lane write it lives across.
  std::vector<std::vector<int32_t>> laneWritesAcross_;
  // Wait regions: the block order's index, and per block the epochs of
  // the last forward walk that reached it and the last region holding it.
  std::unordered_map<const SCBlock*, size_t> orderIndex_;
  std::vector<int32_t> ahead_, inRegion_;
  int32_t regionEpoch_ = 0;
  std::vector<SCBlock*> regionBlocks_;
};

// What later passes read of an allocation (plain values: the allocator and
// its records are gone by then).
struct SCAllocationSummary {
  bool vectorSpilled = false;
  bool readsScratchInputs = false;
  int32_t highestUsed[kSCRegClassCount] = {};  // 0 when none
  int32_t spillArray = -1;                     // the vector spill record
};

// The driver's row: allocates the compiler's program.
void SCRunRegisterAllocation(Compiler* compiler, SCCFG* cfg, SCAllocationSummary* summary);
void SCRunRegisterAllocation(Compiler* compiler, SCCFG* cfg, bool* vectorSpilled);

}  // namespace orv::sc
