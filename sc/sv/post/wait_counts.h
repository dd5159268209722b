// Wait-count insertion over a physical-register program, run by the encoder
// right before it encodes: every instruction that reads a register still
// being written, or overwrites one still being read, by an outstanding
// memory, data-share or export event gets the smallest s_waitcnt before it.
// The s_waitcnt instructions already in the program are taken out and put
// back only where a wait is needed.
//
// Contract:
// - Counters: vector memory (limit 15, bits 3..0), data share and scalar
//   reads (limit 31, bits 12..8), exports and store data (limit 7, bits
//   6..4). A counter at its limit is not waited for.
// - Slots: VGPR n (0..255) is slot n, the LDS memory state slot 256, SGPR n
//   (0..103) slot 257 + n. A register dword outside the files has no slot:
//   it is neither recorded nor waited for (the encoder refuses such code).
// - Blocks are walked in reverse post-order, edges leaving a loop followed
//   first so that a loop's blocks come right after its header; a loop is
//   walked again from its header (its blocks alone) while the state its back
//   edges bring to the header differs from the one its last walk started
//   from (states compare after renumbering, so outstanding events no
//   register names do not count). An inner loop
//   entered again by an outer walk in the state of its last walk is thus
//   walked once. Each loop has a budget of walks again over the whole pass;
//   a loop that has used it up without settling waits for everything at its
//   header (s_waitcnt 0), which makes one walk enough. The walks of a loop
//   thus grow at most linearly with its nesting depth.
// - A block whose walk must start with a full wait (a subroutine's entry,
//   an unsettled loop's header) gets s_waitcnt 0 even when it holds no
//   instruction that could carry it.
// - Wait mode 2 makes every inserted wait s_waitcnt 0.
// - Never fails.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

class Compiler;
class WhileLoop;

enum class WaitCounter : int32_t { VectorMemory = 0, DataShare = 1, Export = 2 };
inline constexpr int32_t kWaitCounterCount = 3;

// Event types, each counted by one counter (WaitCountTracker::CounterOf).
enum class WaitEvent : int32_t {
  VectorMemory = 0,
  Lds = 1,
  Gds = 2,
  Unused3 = 3,
  ScalarRead = 4,
  GdsOrOtherExport = 5,
  PositionExport = 6,
  ParamExport = 7,
  StoreData = 8,
};
inline constexpr int32_t kWaitEventCount = 9;

inline constexpr int32_t kWaitVgprSlots = 257;  // 256 VGPRs and the LDS state
inline constexpr int32_t kWaitLdsSlot = 256;
inline constexpr int32_t kWaitSgprCount = 104;
inline constexpr int32_t kWaitSlotCount = kWaitVgprSlots + kWaitSgprCount;

// The s_waitcnt immediate that waits for nothing.
inline constexpr uint32_t kWaitNothing = 0x1F7F;

struct WaitCountTracker {
  bool waitAll = false;
  int32_t orderPosition = 0;
  std::array<int32_t, kWaitCounterCount> waited{};
  std::array<int32_t, kWaitCounterCount> issued{};
  std::array<int32_t, kWaitEventCount> last{};
  int32_t highestVgprSlot = 0;
  int32_t highestSgpr = 0;
  std::array<std::array<int32_t, kWaitVgprSlots>, kWaitCounterCount> vgpr{};
  std::array<int32_t, kWaitSgprCount> sgpr{};

  // -1 for an event type without a counter.
  static int32_t CounterOf(int32_t type);
  // The slot of one register dword of an operand kind, or -1.
  static int32_t DwordSlot(SCOperandKind kind, int64_t reg);

  void Reset();
  // Renumbers each counter so that waited is 0 and the oldest event still
  // named by a table or a newest-event entry is 1: events nothing names
  // can change no wait, and states that differ only in them compare equal.
  void Normalize();
  bool SameState(const WaitCountTracker& other) const;
  void RecordEvent(int32_t type, const SCInst* inst);
  void RecordRegister(int32_t slot, int32_t counter, int32_t number);
  void RecordSourceRegisters(const SCInst* inst, uint32_t src, int32_t number);
  // The counter's bit when waiting for event `number` is needed (and marks
  // it waited), else 0.
  uint32_t Require(int32_t counter, int32_t number);
  bool IsOutOfOrder(int32_t counter) const;
  bool Outstanding(int32_t type) const;
};

// What a run did, for the tests and the benchmark.
struct SCWaitStats {
  uint32_t blockWalks = 0;
  uint32_t loopsWaitingAll = 0;
  // The most walks of one loop's header.
  uint32_t maxLoopWalks = 0;
};

class SCWaitInserter {
 public:
  // waitMode: the stage settings' wait mode (2: every wait is 0).
  SCWaitInserter(Compiler* compiler, SCCFG* cfg, int32_t waitMode);

  SCWaitStats InsertWaits();

 private:
  struct LoopState {
    bool waitsAll = false;
    int32_t rewalks = 0;
    uint32_t walks = 0;
    WaitCountTracker entry;  // the header's merged state at the last walk's start
  };
  // True when the loop is to be walked again from its header.
  bool WalkAgain(const WhileLoop* loop);

  WaitCountTracker& TrackerOf(const SCBlock* block);
  WhileLoop* FindLoop(const SCBlock* block);
  // True when the edge leaves the innermost loop holding `block`.
  bool Leaves(const SCBlock* block, const SCBlock* successor);
  uint32_t LoopFirstOrder(std::vector<SCBlock*>* out);
  LoopState* StateOf(const WhileLoop* loop);
  void MergePredecessors(const SCBlock* block, WaitCountTracker* into);
  void InsertBlockWaits(SCBlock* block);
  SCInst* WaitBefore(const SCInst* inst, WaitCountTracker& t);
  void RecordEvents(const SCInst* inst, WaitCountTracker& t);

  Compiler* compiler;
  SCCFG* cfg;
  int32_t waitMode;
  int32_t epoch = 0;
  SCInst* pendingWait = nullptr;
  std::vector<WaitCountTracker> trackers;
  std::unordered_map<const SCBlock*, WhileLoop*> loops;
  std::unordered_map<const WhileLoop*, LoopState> loopStates;
  SCWaitStats stats;
};

}  // namespace orv::sc
