// The one place that wires the hardware compiler's concrete parts (chip
// models, scalar/vector opcode table, peephole patterns) into the product;
// the core reaches them only through CompilerParts.
#include "sc/core/compiler_parts.h"
#include "sc/core/sc_interface.h"

namespace orv::sc {

namespace {

// No chip model, scalar/vector opcode table or pattern builder is linked in
// yet: creation reports what cannot be built instead of inventing a model.
class ProductParts final : public CompilerParts {
 public:
  std::size_t ProvisionalLimitsSize() const override { return 0; }
  HwLimits* BuildProvisionalLimits(void*, Compiler*) const override { return nullptr; }
  HwChip* BuildChipHolder(Compiler*, const ChipModelRow&) const override { return nullptr; }
  std::size_t ScOpcodeTableSize() const override { return 0; }
  bool BuildScOpcodeTable(void*, Compiler*) const override { return false; }
  void ReleaseScOpcodeTable(void*) const override {}
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
};

}  // namespace

const CompilerParts& ProductCompilerParts() {
  static const ProductParts parts;
  return parts;
}

}  // namespace orv::sc

extern "C" orv::sc::SCHandle* SCCreateCompiler(const orv::sc::SCClientRecord* record, const void* pointer,
                                               uint32_t word) {
  return orv::sc::SCCreateCompilerWith(record, pointer, word, orv::sc::ProductCompilerParts());
}
