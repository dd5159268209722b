// The three exports over the first slice with the real hardware compiler:
// companion, front end, translation, back-end step, hardware compile,
// container and the export's reading of it. Until the translation's link
// steps are bound, a link-steps double hands each stage its IL: the slice's
// hand-written IL, or the stage's own translation assembled without a link.
// A spy around the product's collect keeps what each compile left, so the
// exports' answers can be checked against the code and the compiler's own
// stage record by routes of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/api.h"
#include "analysis/api/export_input.h"
#include "analysis/chips/chip_table.h"
#include "analysis/stats/tovan_analyzer.h"
#include "analysis/vliw/printers.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/backend/kivo/kivo_records.h"
#include "gl/program/backend_step.h"
#include "gl/program/front_end_adapter.h"
#include "gl/program/link_driver.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/slice_shaders.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/stage_output_record.h"
#include "sc/driver/tests/slice_il.h"

namespace orv::SCL {
namespace {

using backend::StageOutputImage;

std::vector<uint32_t> Assemble(const char* text) {
  tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error;
  return a.words;
}

enum class IlRoute { kHandWritten, kTranslated };

// The link steps double: each stage's IL as the route gives it; a stage with
// an override takes that instead.
class StageIlSteps final : public LinkSteps {
 public:
  void MarkBlockMembersActive(GLStageCompiler&) override {}
  void MatchStageVariables(GLLinker&, std::span<GLStageCompiler* const>) override {}
  bool FinishStageDeclarations(GLStageCompiler& stage, GLLinker&, std::vector<uint32_t>& il, bool) override {
    const bool fragment = stage.Stage() == kStageFragment;
    if (fragment && !fragmentOverride.empty()) il = fragmentOverride;
    else if (route == IlRoute::kTranslated) il = testing::AssembleSliceStage(stage);
    else il = Assemble(fragment ? sc::testing::kSlicePixelIl : sc::testing::kSliceVertexIl);
    return true;
  }
  void CollectUniformInfos(GLLinker&, std::span<GLStageCompiler* const>) override {}
  void CollectProgramInterfaces(GLLinker&, std::span<GLStageCompiler* const>) override {}

  IlRoute route = IlRoute::kHandWritten;
  std::vector<uint32_t> fragmentOverride;
};

// The product's collect, keeping a copy of what each compile left.
struct CollectSpy {
  static inline std::vector<StageOutputImage> images;
  static bool Collect(sc::SCHandle* h, const sc::SCCompileOutput* out, uint32_t size, StageOutputImage& image) {
    const bool taken = backend::CollectCompiledStage(h, out, size, image);
    if (taken) images.push_back(image);
    return taken;
  }
  // The last compile of a stage record of that size.
  static const StageOutputImage* Last(uint32_t recordBytes) {
    for (auto it = images.rbegin(); it != images.rend(); ++it)
      if (it->record.size() == recordBytes) return &*it;
    return nullptr;
  }
};

struct Answers {
  int hw = 0, il = 0, stats = 0;
  std::string hwText, ilText;
  HwStatsRecord record{};
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool HasErrorLine(const std::string& text) {
  for (std::string line : Lines(text)) {
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    if (line.find("error") != std::string::npos) return true;
  }
  return false;
}

class SliceExportsReal : public ::testing::Test {
 protected:
  SliceExportsReal() {
    CollectSpy::images.clear();
    backend::HwCompilerClient client = backend::ProductHwCompilerClient();
    client.collect = &CollectSpy::Collect;
    previousClient_ = backend::SetHwCompilerClient(client);
    previousServices_ = SetProgramLinkServices({&steps_, &RunBackEnd});
  }
  ~SliceExportsReal() override {
    SetProgramLinkServices(previousServices_);
    backend::SetHwCompilerClient(previousClient_);
  }

  static Answers Run(const char* source, uint32_t kind, int chip) {
    ShaderAnalysisInput in;
    std::memset(&in, 0, sizeof in);
    in.version = 286;
    in.source = source;
    in.shaderKind = kind;
    Answers a;
    std::string out(1 << 16, '\0');
    int size = static_cast<int>(out.size());
    a.hw = ORV_DisassembleHWShader(&in, chip, out.data(), &size);
    a.hwText = out.c_str();
    size = static_cast<int>(out.size());
    a.il = ORV_DisassembleILShader(&in, out.data(), &size);
    a.ilText = out.c_str();
    a.record.version = 287;
    a.stats = ORV_CalcHWStats(&in, chip, &a.record);
    return a;
  }

  backend::HwCompilerClient previousClient_{};
  ProgramLinkServices previousServices_{};
  StageIlSteps steps_;
  ProgramFrontEndInstall install_;
};

float FloatAt(const StageOutputImage& image, uint32_t byte) {
  float f = 0;
  if (const uint8_t* p = image.Bytes(byte, 4)) std::memcpy(&f, p, 4);
  return f;
}

int CollectText(void* user, const char*, const char* text, void*) {
  *static_cast<std::string*>(user) += text;
  return 0;
}

// The vertex companion's code from its compile: a clean walk with one end of
// program, and code the statistics analyzer takes.
void CheckVertexCode(int chip) {
  const StageOutputImage* compiled = CollectSpy::Last(backend::kivo::kVertexOutputBytes);
  ASSERT_NE(compiled, nullptr);
  ASSERT_FALSE(compiled->code.empty());
  vliw::CompileOutputView view;
  view.codeSize = static_cast<uint32_t>(compiled->code.size());
  std::string text;
  const vliw::OutputCallback sink{&CollectText};
  EXPECT_EQ(vliw::PrintHwVertexShader(&text, &view, compiled->code.data(), &sink, 0, ChipToDisasmTarget(chip)), 0)
      << text;
  EXPECT_FALSE(HasErrorLine(text)) << text;
  const std::vector<std::string> lines = Lines(text);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("END_OF_PROGRAM")), 1) << text;
  ChipRecord chipRecord{};
  ASSERT_TRUE(LookupChipRecord(chip, &chipRecord));
  stats::TovanAnalyzer analyzer;
  HwStatsRecord record{};
  record.version = 287;
  EXPECT_TRUE(analyzer.ComputeStats(compiled->code.data(), static_cast<uint32_t>(compiled->code.size()), &record,
                                    &chipRecord, 1.0f, 128.0f, 255, 0, 0));
  EXPECT_GE(analyzer.counters().exports, 1u);
}

// The code every export answered from: disassembled with no error line (the
// walk runs the issue-rule checks) and one end of program; its statistics
// are the analyzer's on the same code and agree with the compiler's own
// counters in its stage record.
void CheckFragmentAnswers(const Answers& a, int chip) {
  ASSERT_EQ(a.hw, 1) << a.hwText;
  EXPECT_FALSE(HasErrorLine(a.hwText)) << a.hwText;
  const std::vector<std::string> lines = Lines(a.hwText);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("END_OF_PROGRAM")), 1) << a.hwText;
  ASSERT_EQ(a.il, 1) << a.ilText;
  EXPECT_NE(a.ilText.find("sample_resource(0)_sampler(0)"), std::string::npos) << a.ilText;
  ASSERT_EQ(a.stats, 1);

  const StageOutputImage* compiled = CollectSpy::Last(backend::kivo::kFragmentOutputBytes);
  ASSERT_NE(compiled, nullptr);
  ASSERT_FALSE(compiled->code.empty());
  EXPECT_EQ(compiled->Word(backend::kivo::kOutCodeSize), compiled->code.size());

  ChipRecord chipRecord{};
  ASSERT_TRUE(LookupChipRecord(chip, &chipRecord));
  stats::TovanAnalyzer analyzer;
  HwStatsRecord expected = a.record;
  ASSERT_TRUE(analyzer.ComputeStats(compiled->code.data(), static_cast<uint32_t>(compiled->code.size()), &expected,
                                    &chipRecord, PowerBySquaring(0.97f, 4 * chipRecord.unitCount[1]), 128.0f, 255,
                                    0, 0));
  EXPECT_EQ(std::memcmp(&expected, &a.record, sizeof expected), 0);
  EXPECT_EQ(a.record.aluGroupCount, analyzer.counters().aluGroups);
  EXPECT_EQ(a.record.textureFetchCount, 1) << a.hwText << a.ilText;
  EXPECT_GE(a.record.exportInstructionCount, 1);
  EXPECT_EQ(a.record.inputCount, compiled->Word(backend::kivo::kOutFragmentInputCount));
  EXPECT_EQ(a.record.codeHeaderWord, compiled->Word(backend::kivo::kOutCodeHeaderWord) & 0xFFFFu);

  // The compiler's packing average is operations per ALU group.
  const float average = FloatAt(*compiled, offsetof(sc::StageCommonWords, aluPackingAverage) + sc::kStageBlockOffset);
  ASSERT_GT(a.record.aluGroupCount, 0);
  EXPECT_NEAR(average, static_cast<float>(a.record.aluSlotsUsed) / a.record.aluGroupCount, 1e-5f);
}

TEST_F(SliceExportsReal, AllThreeAnswerTheSliceOnEveryKivoChip) {
  for (IlRoute route : {IlRoute::kHandWritten, IlRoute::kTranslated}) {
    steps_.route = route;
    for (int chip = 32; chip <= 40; ++chip) {
      SCOPED_TRACE("chip " + std::to_string(chip) + (route == IlRoute::kTranslated ? " translated" : " hand IL"));
      CollectSpy::images.clear();
      CheckFragmentAnswers(Run(testing::kSliceFragment, ORV_KIND_GLSL_FRAGMENT, chip), chip);
      // The translated companion reads built-in uniforms at registers only
      // the link's renumbering makes valid: its code is checked on the
      // hand-written route.
      if (route == IlRoute::kHandWritten) CheckVertexCode(chip);
      if (HasFailure()) return;
    }
  }
}

// Bad input ends in the export's failure answer with a clear log and leaves
// the library usable: each failing call is followed by the slice.
TEST_F(SliceExportsReal, AFailingCallLeavesTheLibraryReadyForTheSlice) {
  // A subroutine call, which the machine assembler does not take yet.
  const std::vector<uint32_t> unsupported = Assemble(
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
      "func 1\nmov r1, v0\nret\nendfunc\ncall 1\nmov o0, v0\nend\n");
  const struct {
    const char* what;
    const char* source;
    std::vector<uint32_t> il;
    const char* log;
  } failures[] = {
      {"invalid GLSL", "void main() { gl_FragColor = vec4(1.0) + ; }\n", {}, "ERROR"},
      {"IL the compiler refuses", testing::kSliceFragment, unsupported, "Fragment Shader not supported by HW"},
      {"IL the back end cannot prepare", testing::kSliceFragment, {0u}, "Fragment shader preparation failed"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    steps_.fragmentOverride = f.il;
    const Answers bad = Run(f.source, ORV_KIND_GLSL_FRAGMENT, 32);
    EXPECT_EQ(bad.hw, 0);
    EXPECT_NE(bad.hwText.find(f.log), std::string::npos) << "[" << bad.hwText << "]";
    EXPECT_EQ(bad.il, 0);
    EXPECT_EQ(bad.stats, 0);
    steps_.fragmentOverride.clear();
    CollectSpy::images.clear();
    CheckFragmentAnswers(Run(testing::kSliceFragment, ORV_KIND_GLSL_FRAGMENT, 32), 32);
  }
}

}  // namespace
}  // namespace orv::SCL
