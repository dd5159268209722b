// The second chip of the newest generation: an Ondrel in every answer, with
// a class and generation index (12) of its own, by which the scalar/vector
// back end picks its target description.
#pragma once

#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

inline constexpr int32_t kFaskelGeneration = 12;

class Faskel final : public Ondrel {
 public:
  Faskel(Compiler* compiler, bool buildTables, int32_t generationIndex)
      : Ondrel(compiler, buildTables, generationIndex) {}
};

// The holder of one Faskel model, which all four stage pointers name.
class FaskelChip final : public VliwChipHolder {
 public:
  static FaskelChip* Create(Compiler* compiler, int32_t generationIndex,
                            void (*groupSpecialInputReads)(CFG*) = nullptr);
};

}  // namespace orv::sc
