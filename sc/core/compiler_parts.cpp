#include "sc/core/compiler_parts.h"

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
