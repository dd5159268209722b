// Register tracking after allocation: through each chain of blocks that fall
// into each other, follows what every VGPR and SGPR holds (the register or
// constant it was last copied from, whether that source still holds the same
// value, whether the copy has been read) to forward reads of a copy to its
// source, remove moves of a value the register already holds, and delete
// moves overwritten before anyone read them.
//
// Contract:
// - Slots: VGPR n (0..255) is slot n, SGPR n (0..103) slot 256 + n. A
//   register dword outside the files has no slot: it is never tracked, and
//   a move into it is never removed.
// - A move is v_mov_b32 or s_mov_b32 without the no-code flag. Removed moves
//   are marked removed during the walk and destroyed at its end; readers of
//   a removed move are rewritten to the move that stands for it. A removed
//   move that some instruction still reads at the end stays (unmarked, not
//   counted): no reader is left naming a destroyed instruction.
// - Tracking forgets everything at a block that another block does not
//   simply fall into, at calls, and at writes to EXEC.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"

namespace orv::sc {

inline constexpr int32_t kTrackVgprSlots = 256;
inline constexpr int32_t kTrackSgprSlots = 104;
inline constexpr int32_t kTrackSlotCount = kTrackVgprSlots + kTrackSgprSlots;

struct RegTrackElement {
  virtual ~RegTrackElement() = default;
  // Every field but the register number and kind to zero.
  void Clear();

  SCOperand* value = nullptr;
  uint16_t valueOffset = 0;
  uint16_t valueSize = 0;
  SCInst* mergeUser = nullptr;
  int32_t valueId = 0;
  int32_t copiedId = 0;
  SCInst* lastMove = nullptr;
  uint16_t registerNumber = 0;
  int32_t kind = 0;  // 1 VGPR, 2 SGPR
  bool read = false;
};

class SCRegisterTracking {
 public:
  SCRegisterTracking(Compiler* compiler, SCCFG* cfg);
  virtual ~SCRegisterTracking() = default;

  // The number of moves removed.
  uint32_t Run();

  // The slot of one dword of a register operand, or -1.
  static int32_t SlotOf(SCOperandKind kind, int64_t reg);
  static int32_t SlotOf(const SCOperand* operand);

 private:
  bool SameValue(const SCInst* inst, uint32_t i) const;
  uint32_t Kill(int32_t slot);
  uint32_t VisitMove(SCInst* move);
  void RewriteMergeSource(SCInst* inst, uint32_t i);
  void VisitMerge(SCInst* merge);
  uint32_t VisitOther(SCInst* inst);
  void Remove(SCInst* inst);
  void ClearAll();
  void MarkRead(int32_t slot);
  int32_t SourceSlot(const SCInst* inst, uint32_t i) const;

  Compiler* compiler;
  SCCFG* cfg;
  int32_t counter = 1;
  std::array<RegTrackElement, kTrackSlotCount> elements;
  std::vector<SCInst*> removed;
  // Per instruction of the walk: the move a removed move followed.
  std::unordered_map<const SCInst*, SCInst*> followed;
};

}  // namespace orv::sc
