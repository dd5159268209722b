// The one place that wires the hardware compiler's concrete parts (chip
// models, scalar/vector opcode table, peephole patterns) into the product;
// the core reaches them only through CompilerParts.
#include <new>

#include "sc/core/compiler.h"
#include "sc/core/compiler_parts.h"
#include "sc/core/sc_interface.h"
#include "sc/driver/compile_driver.h"
#include "sc/target/kivo/kivo.h"

namespace orv::sc {

namespace {

// The bodies the Kivo model reaches through its seams. The model brings its
// own IL opcode table, register allocation and machine assembler when a seam
// is empty; the value-number constants and the input placement are not linked
// in yet: a compile that needs one fails with an internal status. The IL
// translation, the scheduler and the other passes come with the driver's
// product configuration (ProductDriverConfig).
constexpr KivoSeams kKivoSeams{};

// The scalar/vector opcode table and the peephole patterns come with the
// scalar/vector back end; no Kivo path reads them, so the holder is empty.
struct ScOpcodeTableHolder {
  void* table = nullptr;
};

class ProductParts final : public CompilerParts {
 public:
  std::size_t ProvisionalLimitsSize() const override { return sizeof(Kivo); }
  // Generation 0 without tables: it answers capability questions until the
  // client names its chip.
  HwLimits* BuildProvisionalLimits(void* block, Compiler* compiler) const override {
    return new (block) Kivo(compiler, 0, &kKivoSeams);
  }
  HwChip* BuildChipHolder(Compiler* compiler, const ChipModelRow& row) const override {
    if (row.holder != ChipHolderKind::Kivo || row.index >= kKivoGenerationCount) return nullptr;
    return KivoChip::Create(compiler, static_cast<int32_t>(row.index), &kKivoSeams);
  }
  std::size_t ScOpcodeTableSize() const override { return sizeof(ScOpcodeTableHolder); }
  bool BuildScOpcodeTable(void* block, Compiler*) const override {
    new (block) ScOpcodeTableHolder();
    return true;
  }
  void ReleaseScOpcodeTable(void* block) const override { static_cast<ScOpcodeTableHolder*>(block)->~ScOpcodeTableHolder(); }
  // The default table: compiler, 0, -1, 0, 0, 0, -1 as placed by the compiler.
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
  int32_t RunCompile(Compiler* compiler, const CompileCall& call) const override {
    return RunCompileEntry(compiler, call, ProductDriverConfig());
  }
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
