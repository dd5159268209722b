// What the Ondrel family (and Faskel after it) supports before any shader:
// the compiler options it honours (its capability bitmap), its flag word,
// the options every shader turns on, and its own allocator of internal
// constant slots. The chip model's constructor and per-shader reset apply
// these; they stand alone so the bitmap and the allocator can be checked
// without the rest of the model.
//
// Contract:
// - ApplyOndrelCapabilities leaves exactly the family's bits 0-215 set,
//   whatever the bitmap held before.
// - OndrelInternalConstants hands out slots 2, 3, ... 127 in order for
//   kinds K (13, only with flag 1), KI (14) and KB (15) and the default for
//   any other request; once none is left it fails the compile with 10 unless
//   told not to fail (then -1). Reset frees them all.
#pragma once

#include <cstdint>

#include "sc/core/target/hw_limits.h"

namespace orv::sc {

// Kivo's flag word without 0x800.
inline constexpr uint32_t kOndrelFlagWord = 0x24509A5Cu & ~0x800u;
// Added to the flag word by every shader's reset.
inline constexpr uint32_t kOndrelShaderFlag = 0x40000000u;
// The highest option number of the bitmap.
inline constexpr uint32_t kOndrelLastOption = 215;

void ApplyOndrelCapabilities(HwLimits* chip);
// Options 167-170: on from the first shader for the rest of the model's life.
void TurnOnOndrelShaderOptions(HwLimits* chip);

// Register kinds of the internal constants.
inline constexpr int32_t kInternalConstFloat = 13;  // K
inline constexpr int32_t kInternalConstInt = 14;    // KI
inline constexpr int32_t kInternalConstBool = 15;   // KB

class OndrelInternalConstants {
 public:
  OndrelInternalConstants() { Reset(); }
  void Reset();
  int32_t Allocate(int32_t kind, int32_t flag, int32_t fallback, bool noFail, Compiler* compiler);

 private:
  uint32_t freeMask[8] = {};  // bit set: slot free
  int32_t next = 0;           // where the search starts; -1 when exhausted
};

}  // namespace orv::sc
