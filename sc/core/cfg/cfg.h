// The control-flow graph of one shader, as far as the IR needs it so far: its
// flag words, stage, use-count base and the vector of instructions registered
// with it. Blocks, orders and the register table join it with the CFG code.
#pragma once

#include <cstdint>

#include "sc/core/arena_vector.h"

namespace orv::sc {

class IRInst;

// CFG flag bits the IR reads and sets.
inline constexpr uint32_t kCfgLinkedMode = 0x4;         // bit 2: operands link to definitions
inline constexpr uint32_t kCfgUseLists = 0x40;          // use lists kept
inline constexpr uint32_t kCfgHasFetch = 0x400000;      // a texture-clause or constant-buffer load exists
inline constexpr uint32_t kCfgHasScratchOrCb = 0x2000000;

class CFG {
 public:
  bool TestFlag(uint32_t n) const { return (flags[n / 32] >> (n % 32)) & 1u; }
  void SetFlag(uint32_t n) { flags[n / 32] |= 1u << (n % 32); }
  void ClearFlag(uint32_t n) { flags[n / 32] &= ~(1u << (n % 32)); }
  bool LinkedMode() const { return (flags[0] & kCfgLinkedMode) != 0; }
  bool KeepsUseLists() const { return (flags[0] & kCfgUseLists) != 0; }

  // Registers an instruction (the CFG's second instruction vector).
  void AppendToSecondVector(IRInst* inst);

  uint32_t flags[2] = {};
  int32_t stage = 0;  // 0 vertex, 1 pixel, 2 geometry, 3 compute, 4 hull, 5 domain
  int32_t useCountBase = 0;
  int32_t phiCounter = 0;
  ArenaVector* secondVector = nullptr;
  IRInst* declInsertPoint = nullptr;
};

}  // namespace orv::sc
