// A compiler over a test chip whose compile driver is this library's, with a
// test translation in place of the IL translator and an observer that runs
// the IR validator after every step.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/literals.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/tests/test_assembler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"

namespace orv::sc::testing {

// Blocks go out as they are; nothing is encoded.
class QuietAssembler final : public NullAssembler {
 public:
  void TranslateBlock(DList*, bool) override {}
};

class DriverChip final : public TestChip {
 public:
  using TestChip::TestChip;
  int32_t minPixel = 0;
  int32_t minVertex = 0;
  int32_t totalRegs = 0;
  int32_t numGprs = 128;
  bool depthDefault = false;
  // Register assignment fails with 3 while the attempt assigns registers locally.
  bool failLocalAssignment = false;
  int assignments = 0;
  int finalizeCalls = 0;
  void FinalizeOutputs(Compiler*) override { ++finalizeCalls; }
  void AssignRegisters(CFG*, Compiler* c) override {
    ++assignments;
    const CompileSettingsRow* row = c->stats.Current();
    if (failLocalAssignment && row && row->localRegisters) c->Fail(3, 0xffffffffu);
  }
  int32_t GetMinGprsPixel() override { return minPixel; }
  int32_t GetMinGprsVertex() override { return minVertex; }
  int32_t GetTotalRegsMax(Compiler*) override { return totalRegs; }
  int32_t GetNumGprs(Compiler*) override { return numGprs; }
  bool HasFeatureA() override { return depthDefault; }
  bool EmitDefaultPosition(IRInst* output, CFG* cfg, Compiler* c) override {
    return HwLimits::EmitDefaultPosition(output, cfg, c);
  }
};

class DriverHolder final : public HwChip {
 public:
  void SelectPixelStage() override {}
  void SelectVertexStage() override {}
  void SelectGeometryStage() override {}
};

class DriverParts final : public CompilerParts {
 public:
  ChipConfig chip;
  DriverConfig config;
  std::size_t ProvisionalLimitsSize() const override { return sizeof(TestChip); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override {
    return new (block) TestChip(c, ChipConfig{});
  }
  HwChip* BuildChipHolder(Compiler* c, const ChipModelRow&) const override {
    auto* holder = new (c->ClientAlloc(sizeof(DriverHolder))) DriverHolder();
    c->holder = holder;
    auto* model = new (c->ClientAlloc(sizeof(DriverChip))) DriverChip(c, chip);
    holder->vertexModel = holder->geometryModel = holder->computeModel = holder->pixelModel = model;
    model->InstallOpcodeCapTable(c);
    model->maxNestingDepth = 256;
    return holder;
  }
  std::size_t ScOpcodeTableSize() const override { return 64; }
  bool BuildScOpcodeTable(void*, Compiler*) const override { return true; }
  void ReleaseScOpcodeTable(void*) const override {}
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
  int32_t RunCompile(Compiler* c, const CompileCall& call) const override {
    return RunCompileEntry(c, call, config);
  }
};

inline MachineAssembler* MakeQuietAssembler(Compiler* c) { return ArenaMake<QuietAssembler>(c->arenas[1]); }

// What the validating observer saw.
struct StepLog {
  std::vector<std::string> steps;
  std::string findings;
  // Looks at the CFG after each step, once it validated.
  std::function<void(const std::string& step, CFG* cfg)> probe;
};

inline void ValidateAfterStep(void* user, const char* step, CFG* cfg) {
  auto* log = static_cast<StepLog*>(user);
  log->steps.emplace_back(step);
  if (!cfg) return;
  const IrReport report = ValidateIR(*cfg, {.structured = true});
  if (!report.Ok()) log->findings += std::string(step) + ":\n" + report.Text();
  if (log->probe) log->probe(step, cfg);
}

struct DriverFixture {
  TrackingClient client;
  DriverParts parts;
  StepLog log;
  Compiler* c = nullptr;
  std::unique_ptr<SCCompileOutput> output = std::make_unique<SCCompileOutput>();

  explicit DriverFixture(void (*translate)(ILReader&, CFG*)) {
    parts.chip.makeAssembler = MakeQuietAssembler;
    parts.config.passes.translate = translate;
    parts.config.observer = ValidateAfterStep;
    parts.config.observerUser = &log;
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
  }
  ~DriverFixture() {
    c->Cleanup(true);
    delete c;
  }
  DriverChip* Chip() { return static_cast<DriverChip*>(c->holder->vertexModel); }
  // Turns an option on for the compile (request bits aside).
  void EnableOption(uint32_t option) {
    c->options.bitmap[option / 8] = static_cast<uint8_t>(c->options.bitmap[option / 8] | (1u << (option % 8)));
    c->chip->HwCapSet(option);
  }
  int32_t Compile(const std::vector<uint32_t>& program) {
    return c->CompileEntry(output.get(), program.data(), static_cast<uint32_t>(program.size()), nullptr, nullptr);
  }
};

// A program of the stage (0 vertex, 1 pixel) with nothing after its header.
inline std::vector<uint32_t> EmptyProgram(uint32_t stage) { return {2, stage << 16}; }

// Entry -> body -> exit; the body's block.
inline Block* MakeBody(CFG* cfg) {
  Compiler* c = cfg->compiler;
  Block* body = NewBlock<Block>(c);
  body->cfg = cfg;
  cfg->InsertBlockBefore(cfg->exit, body);
  AddEdge(cfg->entry, body);
  AddEdge(body, cfg->exit);
  return body;
}

// An export of (kind, number) in the exit block writing the channels of
// `mask` (write-mask bytes) from a literal.
inline IRInst* MakeExport(CFG* cfg, uint32_t kind, int32_t number, uint32_t mask) {
  IrBuilder build(cfg->compiler);
  build.SetInsertPoint(cfg->exit);
  IRInst* exp = build.Create(IrOp::IrExportFloat);
  build.SetResultLocation(exp, number, kind);
  build.SetWriteMask(exp, mask);
  const TypedValue v[4] = {{kValueFloat, 1}, {kValueFloat, 2}, {kValueFloat, 3}, {kValueFloat, 4}};
  build.SetSourceLiteral(exp, 1, v);
  return exp;
}

inline constexpr uint32_t kMaskXY = 0x01010000;
inline constexpr uint32_t kMaskAll = 0;
inline constexpr uint32_t kMaskXYW = 0x00010000;

// Export register kinds (`EP`, `EC`) and the special position slot.
inline constexpr uint32_t kKindPosition = 6;
inline constexpr uint32_t kKindColour = 10;
inline constexpr uint32_t kSpecialPosition = 48;

}  // namespace orv::sc::testing
