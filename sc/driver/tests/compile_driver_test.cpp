// The attempt loop end to end: a test translation stands in for the IL
// translator; the IR validator runs after every step.
#include <gtest/gtest.h>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/compiler.h"
#include "sc/driver/tests/driver_fixture.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc::testing {
namespace {

void VertexWithPositionXY(ILReader&, CFG* cfg) {
  MakeBody(cfg);
  cfg->special[kSpecialPosition] = MakeExport(cfg, kKindPosition, 0, kMaskXY);
}

void PixelWithoutExports(ILReader&, CFG* cfg) { MakeBody(cfg); }

void FailsWithUnknownFunction(ILReader&, CFG* cfg) { cfg->compiler->Fail(26, 0); }

TEST(CompileDriver, VertexAndPixelShadersCompileWithValidIrAfterEveryStep) {
  for (auto [stage, translate] : {std::pair{0u, &VertexWithPositionXY}, std::pair{1u, &PixelWithoutExports}}) {
    DriverFixture f(translate);
    EXPECT_EQ(f.Compile(EmptyProgram(stage)), 0) << stage;
    EXPECT_EQ(f.log.findings, "") << stage;
    EXPECT_EQ(f.output->shaderType, stage);
    const std::vector<std::string> expected = {"TranslateIl", "PrepareDefinitions", "CreateAllocationInstructions",
                                               "AssignRegisters", "AssembleProgram", "WriteStageOutputRecord"};
    for (const std::string& step : expected)
      EXPECT_NE(std::find(f.log.steps.begin(), f.log.steps.end(), step), f.log.steps.end()) << step;
    // Every block of the compile is back with the client, the compiler's own aside.
    EXPECT_EQ(f.c->cfg, nullptr);
    EXPECT_EQ(f.c->arenas[1], nullptr);
  }
}

TEST(CompileDriver, ProductOptimiserRunsAndPixelOutputsAreFinalizedThroughIt) {
  for (const uint32_t stage : {0u, 1u}) {
    DriverFixture f(stage == 0 ? &VertexWithPositionXY : &PixelWithoutExports);
    const DriverConfig product = ProductDriverConfig();
    f.parts.config.passes.optimizeCfg = product.passes.optimizeCfg;
    f.parts.config.passes.removeUnusedInstructions = product.passes.removeUnusedInstructions;
    EXPECT_EQ(f.Compile(EmptyProgram(stage)), 0);
    EXPECT_EQ(f.log.findings, "");
    // The default options run the optimiser; only pixel shaders finalize outputs.
    for (const char* step : {"RemoveUnusedInstructions", "OptimizeCFG"})
      EXPECT_NE(std::find(f.log.steps.begin(), f.log.steps.end(), step), f.log.steps.end()) << step;
    EXPECT_EQ(f.Chip()->finalizeCalls, stage == 1 ? 1 : 0) << stage;
  }
}

TEST(CompileDriver, MissingProgramSteps) {
  // No translator: the compile fails with 13 rather than succeed without code.
  DriverFixture none(nullptr);
  EXPECT_EQ(none.Compile(EmptyProgram(1)), kStatusInternal);
  // No program, or a lone word: 13 before anything is read.
  DriverFixture f(&PixelWithoutExports);
  EXPECT_EQ(f.c->CompileEntry(f.output.get(), nullptr, 5, nullptr, nullptr), kStatusInternal);
  const uint32_t one = 7;
  EXPECT_EQ(f.c->CompileEntry(f.output.get(), &one, 1, nullptr, nullptr), kStatusInternal);
  // No machine assembler: the assembly step fails with 13.
  f.parts.chip.makeAssembler = nullptr;
  f.Chip()->config.makeAssembler = nullptr;
  EXPECT_EQ(f.Compile(EmptyProgram(1)), kStatusInternal);
}

TEST(CompileDriver, ScalarVectorChipFailsWith13) {
  DriverFixture f(&PixelWithoutExports);
  f.Chip()->config.scalarBackEnd = true;
  EXPECT_EQ(f.Compile(EmptyProgram(1)), kStatusInternal);
  EXPECT_EQ(f.Chip()->assignments, 0);
  EXPECT_EQ(f.log.findings, "");
}

TEST(CompileDriver, FailureWithoutRetryEndsAfterOneAttempt) {
  DriverFixture f(&FailsWithUnknownFunction);
  EXPECT_EQ(f.Compile(EmptyProgram(1)), 26);
  EXPECT_EQ(f.c->stats.count, 0u);
  EXPECT_EQ(f.c->stats.lastEvent, 26);
  EXPECT_EQ(f.c->stats.settingsRows, nullptr);
}

TEST(CompileDriver, VertexShaderWithoutPositionFailsWith17) {
  DriverFixture f(&PixelWithoutExports);
  EXPECT_EQ(f.Compile(EmptyProgram(0)), 17);
}

TEST(CompileDriver, EveryFailedClientAllocationGivesEveryBlockBack) {
  // No block the compile took is left with the client (the compiler may give
  // back arenas it held before).
  for (long k = 1;; ++k) {
    DriverFixture f(&VertexWithPositionXY);
    const auto before = f.client.live;
    f.client.failAt = f.client.calls + k;
    const int32_t status = f.Compile(EmptyProgram(0));
    for (const auto& [block, size] : f.client.live) EXPECT_TRUE(before.count(block)) << k;
    if (status == 0) break;
    EXPECT_EQ(status, 2) << k;
    ASSERT_LT(k, 10000);
  }
}

TEST(CompileDriver, RegisterFailureRetriesWithRelaxedSettings) {
  DriverFixture f(&VertexWithPositionXY);
  f.c->chip->HwCapSet(static_cast<uint32_t>(Option::LocalRegisterAssignment));
  f.Chip()->failLocalAssignment = true;
  EXPECT_EQ(f.Compile(EmptyProgram(0)), 0);
  EXPECT_EQ(f.Chip()->assignments, 2);
  EXPECT_EQ(f.log.findings, "");
}

TEST(CompileDriver, ShaderTypeFromStageBits) {
  const struct {
    uint32_t bits, type;
  } cases[] = {{0x6, 1}, {0x2, 0}, {0x4, 1}, {0x10, 2}, {0x40, 3}, {0x80, 5}, {0x100, 4}, {0x180, 5}, {0, 0}};
  for (const auto& k : cases) EXPECT_EQ(ShaderTypeForStageBits(k.bits), k.type) << k.bits;
}

// Reads the program through the IL reader as the translator will, counting
// the instructions it is handed.
int readInstructions = 0;
void ReadThenPixelBody(ILReader& reader, CFG* cfg) {
  readInstructions = 0;
  while (reader.NextInstruction()) ++readInstructions;
  MakeBody(cfg);
}

TEST(CompileDriver, AssembledIlGoesThroughTheReaderAndEveryStep) {
  // The slice's pixel shader: two interpolated inputs, one sample, a few
  // ALU operations, one colour output.
  const tamsel::test::Assembled il = tamsel::test::Assemble(
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_input_generic_interp(linear) v1\n"
      "dcl_output_generic o0\n"
      "sample_resource(0)_sampler(0) r0, v0\n"
      "mul r1, r0, v1\n"
      "add r1, r1, v1\n"
      "mov o0, r1\n"
      "end\n");
  ASSERT_EQ(il.result, 1) << il.error;
  DriverFixture f(&ReadThenPixelBody);
  // The reader sizes instructions by the chip's IL translation table.
  InstallIlTranslationTable(IlTableFamily::Kivo, *f.c->chip);
  EXPECT_EQ(f.Compile(il.words), 0);
  EXPECT_EQ(readInstructions, 7);
  EXPECT_EQ(f.log.findings, "");
  EXPECT_EQ(f.output->shaderType, 1u);
}

TEST(CompileDriver, StatsInitFailureGives2) {
  DriverFixture f(&PixelWithoutExports);
  f.client.failAt = f.client.calls + 2;  // the second row array
  EXPECT_EQ(f.Compile(EmptyProgram(1)), 2);
  f.client.failAt = 0;
  EXPECT_EQ(f.Compile(EmptyProgram(1)), 0);
}

}  // namespace
}  // namespace orv::sc::testing
