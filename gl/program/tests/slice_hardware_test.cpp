// The IL the stage compilers translate for the slice goes into the hardware
// compiler through its C interface on chip 32: its IL reader must accept
// it. How far the compile gets after translation belongs to the hardware
// compiler's own tests; here both stages must compile through every step
// (the vertex stage's two-channel output and partly written temporary read
// channels nothing wrote: SSA construction gives them entry values).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gl/program/compiler_translation.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/hardware_compile.h"
#include "gl/program/tests/slice_shaders.h"
#include "glsl/parse/tests/front_end_harness.h"

namespace orv::SCL {
namespace {

using testing::CompileOnChip;
using testing::HardwareCompile;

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
    EXPECT_TRUE(c.Ran("TranslateIl"));
    EXPECT_TRUE(c.Ran("ScheduleInstructions"));
    EXPECT_EQ(c.internalStatus, 0);
    EXPECT_EQ(c.value, 0u);
    EXPECT_TRUE(c.Ran("WriteStageOutputRecord"));
  }
}

}  // namespace
}  // namespace orv::SCL
