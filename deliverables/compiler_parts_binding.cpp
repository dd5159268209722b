// The one place that wires the hardware compiler's concrete parts (chip
// models, scalar/vector opcode table, peephole patterns) into the product;
// the core reaches them only through CompilerParts.
#include <new>

#include "sc/core/compiler.h"
#include "sc/core/compiler_parts.h"
#include "sc/core/sc_interface.h"
#include "sc/driver/cfg_passes.h"
#include "sc/driver/compile_driver.h"
#include "sc/opt/convert_ifs_to_selects.h"
#include "sc/opt/inputs/pixel_inputs.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/small_passes.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/unroll_loops.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/core/target/hw_limits.h"
#include "sc/peephole/peephole_pattern.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/target/brolla/tessmar.h"
#include "sc/target/faskel/faskel.h"
#include "sc/target/kivo/kivo.h"
#include "sc/target/softil/softil.h"

namespace orv::sc {

namespace {

// The bodies the Kivo model reaches through its seams: the driver's grouping
// of special input reads (from the vertex stage pass) and the optimiser's
// pixel input registers, constant value numbers, dead-code removal, branch
// swapping and the copies of indexed-input fetches. A seam still empty leaves
// the IR as it is, or fails the compile that needs it with an internal status.
constexpr KivoSeams MakeKivoSeams() {
  KivoSeams seams{};
  seams.groupSpecialInputReads = GroupSpecialInputReads;
  seams.assignInputRegisters = AssignPixelInputs;
  seams.constantValue = ChipConstantValue;
  seams.inlineConstantValue = ChipInlineConstant;
  seams.removeUnusedInstructions = [](CFG* cfg, bool check) { RemoveUnusedInstructions(cfg, check); };
  // No opcode of the table carries a copy index.
  seams.replicateIndexedInputs = [](CFG* cfg) { ReplicateIndexedInputs(cfg, nullptr); };
  // A refused swap leaves the if as it was; the walk goes on from it.
  seams.swapBranches = [](Block* header, CFG* cfg) -> Block* {
    SwapBranches(cfg, static_cast<IfHeader*>(header));
    return nullptr;
  };
  seams.unrollLoop = [](CFG* cfg, LoopHeader* loop) { UnrollLoop(cfg, loop); };
  seams.convertIfsToSelects = [](CFG* cfg) { ConvertIfsToSelects(cfg); };
  return seams;
}
constexpr KivoSeams kKivoSeams = MakeKivoSeams();

class ProductParts final : public CompilerParts {
 public:
  std::size_t ProvisionalLimitsSize() const override { return sizeof(Kivo); }
  // Generation 0 without tables: it answers capability questions until the
  // client names its chip.
  HwLimits* BuildProvisionalLimits(void* block, Compiler* compiler) const override {
    return new (block) Kivo(compiler, 0, &kKivoSeams);
  }
  HwChip* BuildChipHolder(Compiler* compiler, const ChipModelRow& row) const override {
    const auto index = static_cast<int32_t>(row.index);
    if (row.holder == ChipHolderKind::Ondrel) return OndrelChip::Create(compiler, index, GroupSpecialInputReads);
    if (row.holder == ChipHolderKind::Faskel) return FaskelChip::Create(compiler, index, GroupSpecialInputReads);
    if (row.holder == ChipHolderKind::SoftIL) return SoftILChip::Create(compiler, GroupSpecialInputReads);
    return BuildVliwChipHolder(compiler, row, &kKivoSeams);
  }
  // Every compiler builds the scalar/vector opcode table, whatever its target.
  std::size_t ScOpcodeTableSize() const override { return sizeof(SCOpcodeTable); }
  bool BuildScOpcodeTable(void* block, Compiler* compiler) const override {
    return (new (block) SCOpcodeTable())->Build(compiler);
  }
  void ReleaseScOpcodeTable(void* block) const override { static_cast<SCOpcodeTable*>(block)->Release(); }
  // Only compilers with the scalar/vector back end run the pass, so only
  // they pay for the patterns.
  void BuildPeepholeTable(PeepholePatternTable* table, Compiler* compiler) const override {
    if (compiler->chip && compiler->chip->SupportsScalarBackEnd()) PeepholeTableInit(table);
  }
  int32_t RunCompile(Compiler* compiler, const CompileCall& call) const override {
    return RunCompileEntry(compiler, call, ProductDriverConfig());
  }
};

}  // namespace

const KivoSeams& ProductKivoSeams() { return kKivoSeams; }

const CompilerParts& ProductCompilerParts() {
  static const ProductParts parts;
  return parts;
}

}  // namespace orv::sc

extern "C" orv::sc::SCHandle* SCCreateCompiler(const orv::sc::SCClientRecord* record, const void* pointer,
                                               uint32_t word) {
  return orv::sc::SCCreateCompilerWith(record, pointer, word, orv::sc::ProductCompilerParts());
}
