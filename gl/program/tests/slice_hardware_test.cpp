// The IL the stage compilers translate for the slice goes into the hardware
// compiler through its C interface on chip 32: its IL reader must accept
// it. How far the compile gets after translation belongs to the hardware
// compiler's own tests; here both stages must compile through every step
// (the vertex stage's two-channel output and partly written temporary read
// channels nothing wrote: SSA construction gives them entry values).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "analysis/chips/chip_table.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/slice_shaders.h"
#include "glsl/parse/tests/front_end_harness.h"
#include "sc/core/chip_select.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/driver/compile_driver.h"

namespace orv::SCL {
namespace {

constexpr int kChip = 32;

struct HardwareCompile {
  int32_t internalStatus = 0;
  uint32_t value = 0;
  std::vector<std::string> steps;
};

void Record(void* user, const char* step, sc::CFG*) { static_cast<HardwareCompile*>(user)->steps.emplace_back(step); }

HardwareCompile CompileOnChip(std::vector<uint32_t> il) {
  HardwareCompile out;
  ChipRecord chip{};
  EXPECT_TRUE(LookupChipRecord(kChip, &chip));
  sc::testing::TrackingClient client;
  client.record.target = sc::ChipToSCTarget(chip.family, chip.revision);
  sc::SCHandle* handle = ::SCCreateCompiler(&client.record, &client, 0);
  EXPECT_NE(handle, nullptr);
  if (handle == nullptr) return out;
  sc::SetProductDriverObserver(&Record, &out);
  sc::SCCompileInput input{};
  input.program = il.data();
  input.programWord = static_cast<uint32_t>(il.size());
  auto output = std::make_unique<sc::SCCompileOutput>();
  ::SCCompileShader(handle, &input, output.get());
  sc::SetProductDriverObserver(nullptr, nullptr);
  client.record.release(client.record.userData, output->code);
  client.record.release(client.record.userData, output->copyShaderCode);
  out.internalStatus = handle->compiler->status;
  out.value = handle->compiler->failureValue;
  EXPECT_EQ(::SCDestroyCompiler(handle), 0);
  return out;
}

class SliceHardware : public ::testing::Test, public glsl::FrontEndHarness {
 protected:
  SliceHardware() { request_.generateCode = 1; }

  std::vector<uint32_t> Translate(int32_t stage, const char* source) {
    compiler_.reset(CreateStageCompiler(stage));
    if (!compiler_) return {};
    BindCompilerTranslation(*compiler_, request_);
    EXPECT_EQ(CompileOne(compiler_.get(), source), 1) << compiler_->messages.InfoLog();
    return testing::AssembleSliceStage(*compiler_);
  }

  std::unique_ptr<GLStageCompiler> compiler_;
};

TEST_F(SliceHardware, TranslatedSliceGetsPastTheIlReader) {
  const struct {
    int32_t stage;
    const char* source;
  } stages[] = {{kStageFragment, testing::kSliceFragment}, {kStageVertex, testing::kSliceVertex}};
  for (const auto& s : stages) {
    SCOPED_TRACE(s.source);
    const HardwareCompile c = CompileOnChip(Translate(s.stage, s.source));
    auto ran = [&](const char* step) { return std::find(c.steps.begin(), c.steps.end(), step) != c.steps.end(); };
    EXPECT_TRUE(ran("TranslateIl"));
    EXPECT_TRUE(ran("ScheduleInstructions"));
    EXPECT_EQ(c.internalStatus, 0);
    EXPECT_EQ(c.value, 0u);
    EXPECT_TRUE(ran("WriteStageOutputRecord"));
  }
}

}  // namespace
}  // namespace orv::SCL
