// Compilers with Brolla-family models for the Brolla tests: parts that build
// the holder of every Kivo-family row (Kivo, Brolla, Tessmar), and a fixture with a
// compile request, a stage descriptor and an empty CFG (KivoFixture's).
#pragma once

#include "sc/target/brolla/brolla.h"
#include "sc/target/brolla/tessmar.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc::testing {

class BrollaParts final : public CompilerParts {
 public:
  KivoSeams seams{};

  std::size_t ProvisionalLimitsSize() const override { return sizeof(Kivo); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override { return new (block) Kivo(c, 0, &seams); }
  HwChip* BuildChipHolder(Compiler* c, const ChipModelRow& row) const override {
    return BuildVliwChipHolder(c, row, &seams);
  }
  std::size_t ScOpcodeTableSize() const override { return 8; }
  bool BuildScOpcodeTable(void*, Compiler*) const override { return true; }
  void ReleaseScOpcodeTable(void*) const override {}
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
};

inline const BrollaParts& TestBrollaParts() {
  static const BrollaParts parts;
  return parts;
}

// A compiler whose chip is the model of generation index 6, 7, 8 or 11.
struct BrollaFixture : KivoFixture {
  explicit BrollaFixture(uint32_t generation = 6) : KivoFixture(generation, &TestBrollaParts()) {}
  Brolla* Model() const { return static_cast<Brolla*>(c->chip); }
};

}  // namespace orv::sc::testing
