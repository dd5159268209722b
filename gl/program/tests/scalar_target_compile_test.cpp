// Corpus shaders translated by the stage compilers go into the hardware
// compiler on the scalar/vector targets (11 and 12): the IL is read, the
// chip sets the stage up after translation, and the compile stops with the
// internal status at the first step not built yet (the translation after
// the hand-over), with the IR valid after every step it took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl/program/tests/slice_shaders.h"
#include "gl/program/tests/stage_translation_fixture.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_validate.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"

namespace orv::SCL {
namespace {

struct ScalarCompile {
  std::vector<std::string> steps;
  std::string invalid;
  int32_t status = 0;
  uint32_t value = 0;
};

void ObserveScalarStep(void* user, const char* step, sc::CFG* cfg) {
  auto* out = static_cast<ScalarCompile*>(user);
  out->steps.emplace_back(step);
  if (cfg == nullptr || !out->invalid.empty()) return;
  const sc::IrReport report = sc::ValidateIR(*cfg);
  if (!report.Ok()) out->invalid = std::string(step) + ": " + report.Text();
}

ScalarCompile CompileOnTarget(std::vector<uint32_t> il, uint32_t target) {
  ScalarCompile out;
  sc::testing::TrackingClient client;
  client.record.target = target;
  sc::SCHandle* handle = ::SCCreateCompiler(&client.record, &client, 0);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return out;
  sc::SetProductDriverObserver(&ObserveScalarStep, &out);
  sc::SCCompileInput input{};
  input.program = il.data();
  input.programWord = static_cast<uint32_t>(il.size());
  auto output = std::make_unique<sc::SCCompileOutput>();
  ::SCCompileShader(handle, &input, output.get());
  sc::SetProductDriverObserver(nullptr, nullptr);
  out.status = handle->compiler->status;
  // A finished compile hands its code over in the record's head; a failed
  // one none.
  EXPECT_EQ(output->code != nullptr, out.status == 0);
  if (output->code) client.record.release(&client, output->code);
  out.value = handle->compiler->failureValue;
  EXPECT_EQ(::SCDestroyCompiler(handle), 0);
  EXPECT_TRUE(client.live.empty());
  return out;
}

class ScalarTargetCompile : public testing::StageTranslationTest {};

void ExpectStop(const ScalarCompile& c, int32_t stage) {
  EXPECT_TRUE(c.invalid.empty()) << c.invalid;
  ASSERT_FALSE(c.steps.empty());
  // Past the chip: the whole back end, or a stop after the hand-over where
  // a step is not built yet (13) or the registers need spilling (3).
  EXPECT_NE(std::find(c.steps.begin(), c.steps.end(), "CreateAllocationInstructions"), c.steps.end()) << stage;
  if (c.status == 0) {
    EXPECT_EQ(c.steps.back(), "WriteStageOutputRecord") << stage;
  } else {
    EXPECT_TRUE(c.status == 13 || c.status == 3) << c.status;
  }
}

// The slice's shaders, which compile through every step on the VLIW
// targets, reach the stops.
TEST_F(ScalarTargetCompile, SliceShadersReachTheFirstStepNotBuilt) {
  for (int32_t stage : {kStageFragment, kStageVertex}) {
    const std::vector<uint32_t> il =
        Translate(stage, stage == kStageFragment ? testing::kSliceFragment : testing::kSliceVertex);
    ASSERT_FALSE(il.empty());
    for (uint32_t target : {11u, 12u}) {
      SCOPED_TRACE(::testing::Message() << "stage " << stage << " target " << target);
      ExpectStop(CompileOnTarget(il, target), stage);
    }
  }
}

// Corpus shaders: the scalar/vector targets get at least as far as target 1
// (several of these stop in the IL reader on every target), fail with a
// status, and leave valid IR after every step.
TEST_F(ScalarTargetCompile, CorpusShadersGetAsFarAsOnTheVliwTarget) {
  const struct {
    const char* file;
    int32_t stage;
  } cases[] = {
      {"v110_blur.frag", kStageFragment},
      {"v110_deep_else_if.frag", kStageFragment},
      {"v120_legacy_lookup.frag", kStageFragment},
      {"v120_array_constructors.frag", kStageFragment},
      {"v330_gbuffer.frag", kStageFragment},
      {"v110_transform.vert", kStageVertex},
      {"v110_texcoords.vert", kStageVertex},
      {"v120_skinning.vert", kStageVertex},
  };
  for (const auto& k : cases) {
    const std::string source = testing::CorpusShader(k.file);
    ASSERT_FALSE(source.empty()) << k.file;
    const std::vector<uint32_t> il = Translate(k.stage, source);
    ASSERT_FALSE(il.empty()) << k.file;
    const ScalarCompile vliw = CompileOnTarget(il, 1);
    for (uint32_t target : {11u, 12u}) {
      SCOPED_TRACE(std::string(k.file) + " on target " + std::to_string(target));
      const ScalarCompile c = CompileOnTarget(il, target);
      EXPECT_TRUE(c.invalid.empty()) << c.invalid;
      if (vliw.status == 0) {
        ExpectStop(c, k.stage);
      } else {
        EXPECT_GE(c.steps.size(), vliw.steps.size());
      }
    }
  }
}

}  // namespace
}  // namespace orv::SCL
