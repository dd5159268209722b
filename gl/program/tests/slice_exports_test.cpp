// The three exports over the first slice with the real hardware compiler:
// companion, front end, translation, back-end step, hardware compile,
// container and the export's reading of it. The program is linked by the
// translation's own link steps, or a link-steps double hands each stage the
// slice's hand-written IL (the IL route, independent of the translation).
// A spy around the product's collect keeps what each compile left, so the
// exports' answers can be checked against the code and the compiler's own
// stage record by routes of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <set>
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
#include "gl/program/tests/stage_evaluation.h"
#include "gl/program/translation_link_steps.h"
#include "gl/program/tests/export_answers.h"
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

enum class IlRoute { kHandWritten, kLinked };

// The link steps double: each stage gets the slice's IL; the fragment stage
// takes its override instead when one is set.
class StageIlSteps final : public LinkSteps {
 public:
  void MarkBlockMembersActive(GLStageCompiler&) override {}
  void MatchStageVariables(GLLinker&, std::span<GLStageCompiler* const>) override {}
  bool FinishStageDeclarations(GLStageCompiler& stage, GLLinker&, std::vector<uint32_t>& il, bool) override {
    const bool fragment = stage.Stage() == kStageFragment;
    if (fragment && !fragmentOverride.empty()) il = fragmentOverride;
    else il = Assemble(fragment ? sc::testing::kSlicePixelIl : sc::testing::kSliceVertexIl);
    return true;
  }
  void CollectUniformInfos(GLLinker&, std::span<GLStageCompiler* const>) override {}
  void CollectProgramInterfaces(GLLinker&, std::span<GLStageCompiler* const>) override {}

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

using Answers = testing::ExportAnswers;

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

// The statistics analyzer, run on the code, fills the record the export
// answered, field for field.
void ExpectAnalyzerAgrees(const Answers& a, const StageOutputImage& code, int chip, stats::TovanAnalyzer& analyzer) {
  ChipRecord chipRecord{};
  ASSERT_TRUE(LookupChipRecord(chip, &chipRecord));
  HwStatsRecord expected = a.record;
  ASSERT_TRUE(analyzer.ComputeStats(code.code.data(), static_cast<uint32_t>(code.code.size()), &expected, &chipRecord,
                                    PowerBySquaring(0.97f, 4 * chipRecord.unitCount[1]), 128.0f, 255, 0, 0));
  EXPECT_EQ(std::memcmp(&expected, &a.record, sizeof expected), 0);
}

// A shader of the valid corpus; empty when it cannot be read.
std::string CorpusText(const char* file) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/tests/shaders/valid/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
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
  void UseRoute(IlRoute route) {
    LinkSteps* steps = route == IlRoute::kLinked ? &TranslationLinkStepsInstance() : &steps_;
    SetProgramLinkServices({steps, &RunBackEnd});
  }
  ~SliceExportsReal() override {
    SetProgramLinkServices(previousServices_);
    backend::SetHwCompilerClient(previousClient_);
  }

  static Answers Run(const char* source, uint32_t kind, int chip, const char* companion = nullptr) {
    return testing::RunExports(source, kind, chip, companion);
  }

  // All three exports answered, from code that walks cleanly to one end of
  // program and that the statistics analyzer reads as the record says.
  // The IL export names no chip: a shader using an extension only a later
  // chip has answers there on the hardware exports alone (`ilToo` false).
  static void ExpectCheckedAnswers(const Answers& a, uint32_t outputBytes, int chip, bool ilToo = true) {
    if (ilToo) { EXPECT_EQ(a.il, 1) << a.ilText; }
    ASSERT_EQ(a.stats, 1);
    EXPECT_FALSE(HasErrorLine(a.hwText)) << a.hwText;
    const std::vector<std::string> lines = Lines(a.hwText);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("END_OF_PROGRAM")), 1) << a.hwText;
    const StageOutputImage* code = CollectSpy::Last(outputBytes);
    ASSERT_NE(code, nullptr);
    stats::TovanAnalyzer analyzer;
    ExpectAnalyzerAgrees(a, *code, chip, analyzer);
    // The statistics' code-header word is the compiler's, whichever stage's
    // record layout carries it.
    if (!IsTovanUlvanChipId(chip)) {
      EXPECT_EQ(a.record.codeHeaderWord, code->Word(backend::kivo::kOutCodeHeaderWord) & 0xFFFFu);
    }
  }

  static void ExpectCheckedCode(const std::string& source, int kind, uint32_t outputBytes, int chip) {
    CollectSpy::images.clear();
    const Answers a = Run(source.c_str(), static_cast<uint32_t>(kind), chip);
    ASSERT_EQ(a.hw, 1) << a.hwText;
    ExpectCheckedAnswers(a, outputBytes, chip);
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
  const StageOutputImage* compiled =
      CollectSpy::Last(IsTovanUlvanChipId(chip) ? backend::kivo::kVertexOutputBytes : backend::kVexanVertexOutputBytes);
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

// The highest GPR number the disassembly names ("R12.x" gives 12).
uint32_t HighestRegister(const std::string& text) {
  uint32_t highest = 0;
  for (std::size_t at = text.find('R'); at != std::string::npos; at = text.find('R', at + 1)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    std::size_t end = at + 1;
    uint32_t n = 0;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
      n = n * 10 + static_cast<uint32_t>(text[end++] - '0');
    if (end > at + 1 && end < text.size() && text[end] == '.') highest = std::max(highest, n);
  }
  return highest;
}

// The code every export answered from: disassembled with no error line (the
// walk runs the issue-rule checks) and one end of program; its statistics
// are the analyzer's on the same code and agree with the compiler's own
// counters in its stage record.
// Where a chip's fragment record keeps the stage's register count: the
// later generations put their own words behind the shared ones.
struct FragmentRecordLayout {
  uint32_t bytes;
  uint32_t registersByte;
};
FragmentRecordLayout FragmentLayoutOf(int chip) {
  if (IsTovanUlvanChipId(chip))
    return {backend::kivo::kFragmentOutputBytes,
            static_cast<uint32_t>(offsetof(sc::PixelStageBlock, registers) + sc::kStageBlockOffset)};
  return {backend::kVexanFragmentOutputBytes, 3408};
}

void CheckFragmentAnswers(const Answers& a, int chip) {
  ASSERT_EQ(a.hw, 1) << a.hwText;
  EXPECT_FALSE(HasErrorLine(a.hwText)) << a.hwText;
  const std::vector<std::string> lines = Lines(a.hwText);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("END_OF_PROGRAM")), 1) << a.hwText;
  ASSERT_EQ(a.il, 1) << a.ilText;
  EXPECT_NE(a.ilText.find("sample_resource(0)_sampler(0)"), std::string::npos) << a.ilText;
  ASSERT_EQ(a.stats, 1);

  const FragmentRecordLayout layout = FragmentLayoutOf(chip);
  const StageOutputImage* compiled = CollectSpy::Last(layout.bytes);
  ASSERT_NE(compiled, nullptr);
  ASSERT_FALSE(compiled->code.empty());
  EXPECT_EQ(compiled->Word(backend::kivo::kOutCodeSize), compiled->code.size());

  stats::TovanAnalyzer analyzer;
  ExpectAnalyzerAgrees(a, *compiled, chip, analyzer);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(a.record.aluGroupCount, analyzer.counters().aluGroups);
  EXPECT_EQ(a.record.textureFetchCount, 1) << a.hwText << a.ilText;
  EXPECT_GE(a.record.exportInstructionCount, 1);
  EXPECT_EQ(a.record.inputCount, compiled->Word(backend::kivo::kOutFragmentInputCount));
  EXPECT_EQ(a.record.codeHeaderWord, compiled->Word(backend::kivo::kOutCodeHeaderWord) & 0xFFFFu);

  // The compiler's clause count (ALU and fetch clauses) is every control-flow
  // word but the exports and the end word of the chips that have one, in this
  // straight-line code; its register count covers the highest register the
  // code names.
  const auto stageWord = [&](std::size_t offset) {
    return compiled->Word(static_cast<uint32_t>((offset + sc::kStageBlockOffset) / 4));
  };
  static const std::regex kEndWord(R"(\s*\d+ END\s*)");
  const auto endWords = static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return std::regex_match(l, kEndWord); }));
  EXPECT_EQ(endWords, ChipToDisasmTarget(chip) == DisasmTarget::Wyran ? 1 : 0) << a.hwText;
  EXPECT_EQ(stageWord(offsetof(sc::StageCommonWords, clauseCount)),
            static_cast<uint32_t>(a.record.cfInstructionCount - a.record.exportInstructionCount - endWords))
      << a.hwText;
  EXPECT_EQ(compiled->Word(layout.registersByte / 4) & 0xFFu, HighestRegister(a.hwText) + 1);

  // The compiler's packing average is operations per ALU group.
  const float average = FloatAt(*compiled, offsetof(sc::StageCommonWords, aluPackingAverage) + sc::kStageBlockOffset);
  ASSERT_GT(a.record.aluGroupCount, 0);
  EXPECT_NEAR(average, static_cast<float>(a.record.aluSlotsUsed) / a.record.aluGroupCount, 1e-5f);
}

TEST_F(SliceExportsReal, AllThreeAnswerTheSliceOnEveryVliwChip) {
  std::vector<int> chips;
  for (int chip = 32; chip <= 51; ++chip)
    if (IsTovanUlvanChipId(chip) || (chip >= 41 && chip <= 44) || chip >= 48) chips.push_back(chip);
  for (IlRoute route : {IlRoute::kLinked, IlRoute::kHandWritten}) {
    UseRoute(route);
    for (int chip : chips) {
      SCOPED_TRACE("chip " + std::to_string(chip) + (route == IlRoute::kLinked ? " linked GLSL" : " hand IL"));
      CollectSpy::images.clear();
      CheckFragmentAnswers(Run(testing::kSliceFragment, ORV_KIND_GLSL_FRAGMENT, chip), chip);
      CheckVertexCode(chip);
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
    int ilAnswer;  // the IL export needs only the IL, not the hardware compile
  } failures[] = {
      {"invalid GLSL", "void main() { gl_FragColor = vec4(1.0) + ; }\n", {}, "ERROR", 0},
      {"IL the compiler refuses", testing::kSliceFragment, unsupported, "Fragment Shader not supported by HW", 1},
      {"IL the back end cannot prepare", testing::kSliceFragment, {0u}, "Fragment shader preparation failed", 0},
      // Refused while the compiler translates, with its arenas in use.
      {"a loop closed without being opened", testing::kSliceFragment,
       Assemble("il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\nmov o0, v0\nendloop\nend\n"),
       "Fragment Shader not supported by HW", 1},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    steps_.fragmentOverride = f.il;
    const Answers bad = Run(f.source, ORV_KIND_GLSL_FRAGMENT, 32);
    EXPECT_EQ(bad.hw, 0);
    EXPECT_NE(bad.hwText.find(f.log), std::string::npos) << "[" << bad.hwText << "]";
    EXPECT_EQ(bad.il, f.ilAnswer) << bad.ilText;
    if (f.ilAnswer == 1) { EXPECT_NE(bad.ilText.find("il_ps_2_0"), std::string::npos) << bad.ilText; }
    EXPECT_EQ(bad.stats, 0);
    steps_.fragmentOverride.clear();
    CollectSpy::images.clear();
    UseRoute(IlRoute::kLinked);
    CheckFragmentAnswers(Run(testing::kSliceFragment, ORV_KIND_GLSL_FRAGMENT, 32), 32);
    UseRoute(IlRoute::kHandWritten);
  }
}

// A loop over a uniform bound through the product's link, whatever the
// hardware compiler answers for it, then the slice: the compile frees all it
// took (the leak checker at the end of the run sees any block left).
TEST_F(SliceExportsReal, ALoopOverAUniformBoundThenTheSlice) {
  UseRoute(IlRoute::kLinked);
  const char* loop =
      "uniform int count;\nuniform sampler2D tex;\nvarying vec2 uv;\n"
      "void main() {\n  vec4 sum = vec4(0.0);\n"
      "  for (int i = 0; i < count; ++i) sum += texture2D(tex, uv * float(i));\n"
      "  gl_FragColor = sum;\n}\n";
  for (int round = 0; round < 2; ++round) {
    const Answers a = Run(loop, ORV_KIND_GLSL_FRAGMENT, 32);
    EXPECT_EQ(a.hw, a.stats);
    if (a.hw == 0) {
      EXPECT_NE(a.hwText.find("Fragment Shader not supported by HW"), std::string::npos) << a.hwText;
    }
    CollectSpy::images.clear();
    CheckFragmentAnswers(Run(testing::kSliceFragment, ORV_KIND_GLSL_FRAGMENT, 32), 32);
  }
}

// Two lights whose packed attenuation members are selected in opposite
// orders: through the whole product each light's pair reads one buffer
// register of its own, each member in its own channel.
TEST_F(SliceExportsReal, PackedLightMembersBindTheirOwnLightInEitherOrder) {
  UseRoute(IlRoute::kLinked);
  const Answers a = Run(
      "void main() { gl_Position = vec4(gl_LightSource[1].linearAttenuation, gl_LightSource[2].constantAttenuation,\n"
      "                                 gl_LightSource[1].constantAttenuation, gl_LightSource[2].linearAttenuation); }\n",
      ORV_KIND_GLSL_VERTEX, 32);
  ASSERT_EQ(a.il, 1) << a.ilText;
  // The constant-buffer reads of the IL, in order, as register and channel.
  std::vector<std::pair<std::string, char>> reads;
  for (size_t at = a.ilText.find("cb0["); at != std::string::npos; at = a.ilText.find("cb0[", at + 1)) {
    const size_t dot = a.ilText.find('.', at);
    ASSERT_NE(dot, std::string::npos);
    reads.emplace_back(a.ilText.substr(at, dot - at), a.ilText[dot + 1]);
  }
  ASSERT_EQ(reads.size(), 4u) << a.ilText;
  EXPECT_EQ(reads[0].first, reads[2].first) << a.ilText;
  EXPECT_EQ(reads[1].first, reads[3].first) << a.ilText;
  EXPECT_NE(reads[0].first, reads[1].first) << a.ilText;
  EXPECT_EQ((std::string{reads[0].second, reads[1].second, reads[2].second, reads[3].second}), "yxxy") << a.ilText;
  EXPECT_EQ(a.hw, 1) << a.hwText;
  EXPECT_FALSE(HasErrorLine(a.hwText)) << a.hwText;
}

// A named fragment input block linked with the vertex stage's output block
// is declared and read from two interface registers; a written gl_PointSize
// is copied out through x of the point-size output.
// The interpolation qualifier written on a fragment input decides how the
// hardware interpolates it; an integer input declared flat draws no warning.
TEST_F(SliceExportsReal, InterpolationQualifiersReachTheInputDeclarations) {
  UseRoute(IlRoute::kLinked);
  const char* vertex =
      "#version 130\nin vec4 pos;\nsmooth out vec2 a;\nflat out vec2 b;\nnoperspective out vec2 c;\n"
      "flat out uint d;\nvoid main() { a = pos.xy; b = pos.zw; c = pos.yx; d = uint(pos.x); gl_Position = pos; }\n";
  const char* fragment =
      "#version 130\nsmooth in vec2 a;\nflat in vec2 b;\nnoperspective in vec2 c;\nflat in uint d;\nout vec4 o;\n"
      "void main() { o = vec4(a + b, c * float(d)); }\n";
  const Answers f = Run(fragment, ORV_KIND_GLSL_FRAGMENT, 32, vertex);
  ASSERT_EQ(f.hw, 1) << f.hwText;
  for (const char* text : {"dcl_input_generic_interp(linear) v0", "dcl_input_generic_interp(constant) v1",
                           "dcl_input_generic_interp(linear_noperspective) v2",
                           "dcl_input_generic_interp(constant) v3"})
    EXPECT_NE(f.ilText.find(text), std::string::npos) << text << "\n" << f.ilText;
  EXPECT_EQ(f.ilText.find("(#310)"), std::string::npos) << f.ilText;
  EXPECT_FALSE(HasErrorLine(f.hwText)) << f.hwText;
}

TEST_F(SliceExportsReal, NamedBlocksAndPointSizeReachTheHardware) {
  UseRoute(IlRoute::kLinked);
  const char* vertex =
      "#version 150\nin vec4 pos;\nout Data { vec4 color; vec2 uv; } d;\n"
      "void main() { d.color = pos * 2.0; d.uv = pos.yx; gl_PointSize = pos.z; gl_Position = pos; }\n";
  const char* fragment =
      "#version 150\nin Data { vec4 color; vec2 uv; } d;\nout vec4 o;\n"
      "void main() { o = d.color + vec4(d.uv, 0.0, 1.0); }\n";
  const Answers f = Run(fragment, ORV_KIND_GLSL_FRAGMENT, 32, vertex);
  ASSERT_EQ(f.hw, 1) << f.hwText;
  EXPECT_EQ(f.stats, 1);
  EXPECT_EQ(f.record.inputCount, 2) << f.ilText << f.hwText;
  for (const char* text : {"dcl_input_generic_interp(linear) v0", "dcl_input_generic_interp(linear) v1"})
    EXPECT_NE(f.ilText.find(text), std::string::npos) << text << "\n" << f.ilText;
  EXPECT_FALSE(HasErrorLine(f.hwText)) << f.hwText;

  const Answers v = Run(vertex, ORV_KIND_GLSL_VERTEX, 32, fragment);
  ASSERT_EQ(v.hw, 1) << v.hwText;
  const size_t at = v.ilText.find("dcl_output_pointsize o");
  ASSERT_NE(at, std::string::npos) << v.ilText;
  const std::string reg = v.ilText.substr(at + 21, v.ilText.find('\n', at) - at - 21);
  EXPECT_NE(v.ilText.find("mov " + reg + ".x___, r"), std::string::npos) << v.ilText;
  EXPECT_FALSE(HasErrorLine(v.hwText)) << v.hwText;
}

// The input registers an IL text reads ("v3") and those it declares.
std::set<std::string> ReadInputs(const std::string& il, bool declared) {
  std::set<std::string> found;
  for (const std::string& line : Lines(il)) {
    if ((line.rfind("dcl_input", 0) == 0) != declared) continue;
    for (size_t at = line.find(" v"); at != std::string::npos; at = line.find(" v", at + 1)) {
      size_t end = at + 2;
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      if (end > at + 2) found.insert(line.substr(at + 1, end - at - 1));
    }
  }
  return found;
}

// Members of nameless blocks through the exports: the vertex stage writes
// the members the fragment stage reads into the registers it declares, and
// a fragment shader linked with the generated vertex stage declares every
// input register it reads, each once.
TEST_F(SliceExportsReal, NamelessBlocksReachTheHardware) {
  UseRoute(IlRoute::kLinked);
  const char* vertex =
      "#version 150\nin vec4 pos;\nout Data { vec4 color; vec2 uv; float unused; };\nout vec4 plain;\n"
      "void main() { uv = pos.yx; plain = pos; color = pos * 2.0; gl_Position = pos; }\n";
  const char* fragment =
      "#version 150\nin Data { vec4 color; vec2 uv; float unused; };\nin vec4 plain;\nout vec4 o;\n"
      "void main() { o = color + vec4(uv, 0.0, 1.0) + plain; }\n";
  const Answers v = Run(vertex, ORV_KIND_GLSL_VERTEX, 32, fragment);
  ASSERT_EQ(v.hw, 1) << v.hwText;
  EXPECT_FALSE(HasErrorLine(v.hwText)) << v.hwText;
  // Three generic outputs, each declared once and written.
  int generic = 0;
  for (const std::string& line : Lines(v.ilText)) {
    if (line.rfind("dcl_output_generic o", 0) != 0) continue;
    ++generic;
    const std::string reg = line.substr(19);
    EXPECT_TRUE(v.ilText.find("mov " + reg + ".") != std::string::npos ||
                v.ilText.find("mov " + reg + ",") != std::string::npos)
        << line << "\n" << v.ilText;
  }
  EXPECT_EQ(generic, 3) << v.ilText;

  for (const char* companion : {vertex, static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(companion == nullptr ? "generated vertex stage" : "the vertex stage above");
    const Answers f = Run(fragment, ORV_KIND_GLSL_FRAGMENT, 32, companion);
    ASSERT_EQ(f.hw, 1) << f.hwText;
    EXPECT_FALSE(HasErrorLine(f.hwText)) << f.hwText;
    EXPECT_EQ(f.record.inputCount, 3) << f.ilText;
    EXPECT_EQ(ReadInputs(f.ilText, false), ReadInputs(f.ilText, true)) << f.ilText;
    std::map<std::string, int> declarations;
    for (const std::string& line : Lines(f.ilText))
      if (line.rfind("dcl_input", 0) == 0) ++declarations[line];
    for (const auto& [line, count] : declarations) EXPECT_EQ(count, 1) << line;
  }
}

// Structure outputs through the exports: a vertex stage writing a structure
// output and a structure member of a block, member by member; running the
// exported IL of both stages shows the values reach the fragment stage.
TEST_F(SliceExportsReal, StructureOutputsReachTheFragmentStage) {
  UseRoute(IlRoute::kLinked);
  const char* vertex =
      "#version 150\nstruct S { vec4 a; vec2 b; };\nin vec4 pos;\nout S s;\nout Data { S m; float w; } d;\n"
      "void main() { s.b = pos.yx; s.a = pos * 2.0; d.w = pos.w; d.m.a = pos; d.m.b = pos.zw;\n"
      "  gl_Position = pos; }\n";
  const char* fragment =
      "#version 150\nstruct S { vec4 a; vec2 b; };\nin S s;\nin Data { S m; float w; } d;\nout vec4 o;\n"
      "void main() { o = s.a + vec4(s.b, d.m.b) + d.m.a * d.w; }\n";
  for (int chip : {32, 36, 40}) {
    SCOPED_TRACE(chip);
    const Answers v = Run(vertex, ORV_KIND_GLSL_VERTEX, chip, fragment);
    const Answers f = Run(fragment, ORV_KIND_GLSL_FRAGMENT, chip, vertex);
    ASSERT_EQ(v.hw, 1) << v.hwText;
    ASSERT_EQ(f.hw, 1) << f.hwText;
    EXPECT_FALSE(HasErrorLine(v.hwText)) << v.hwText;
    EXPECT_FALSE(HasErrorLine(f.hwText)) << f.hwText;
    EXPECT_EQ(f.record.inputCount, 5) << f.ilText;
    const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
    const auto written = testing::RunIlText(v.ilText, {{0, {bits(1), bits(2), bits(3), bits(4)}}});
    const auto result = testing::RunIlText(f.ilText, written);
    ASSERT_EQ(result.count(0), 1u) << v.ilText << f.ilText;
    // (2,4,6,8) + (2,1,3,4) + (1,2,3,4) * 4
    const float expected[4] = {8, 13, 21, 28};
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(testing::IlEvaluator::AsFloat(result.at(0)[i]), expected[i]) << i << "\n" << v.ilText << f.ilText;
  }
}

// A geometry shader declares the members of gl_in it reads and no other.
TEST_F(SliceExportsReal, UnreadGlInMembersTakeNoInputs) {
  UseRoute(IlRoute::kLinked);
  const char* geometry =
      "#version 150\nlayout(triangles) in;\nlayout(points, max_vertices = 1) out;\n"
      "void main() { gl_Position = gl_in[1].gl_Position + vec4(gl_in[2].gl_PointSize); EmitVertex(); }\n";
  const Answers g = Run(geometry, ORV_KIND_GLSL_GEOMETRY, 32);
  ASSERT_EQ(g.hw, 1) << g.hwText;
  EXPECT_FALSE(HasErrorLine(g.hwText)) << g.hwText;
  int inputs = 0;
  for (const std::string& line : Lines(g.ilText)) inputs += line.rfind("dcl_input_", 0) == 0 && line.find("v[") != std::string::npos;
  EXPECT_EQ(inputs, 2) << g.ilText;
  EXPECT_NE(g.ilText.find("dcl_input_position v[3]["), std::string::npos) << g.ilText;
  EXPECT_NE(g.ilText.find("dcl_input_pointsize v[3]["), std::string::npos) << g.ilText;
}

// A geometry shader with the caller's fragment stage as its companion: the
// fragment text fills the fragment stage only (its input block would be an
// error in a vertex stage), and the geometry stage writes the block members
// the fragment stage declares. A fragment stage without the block leaves the
// members undeclared and unwritten.
TEST_F(SliceExportsReal, AGeometryShaderLinksWithItsFragmentCompanion) {
  UseRoute(IlRoute::kLinked);
  const char* geometry =
      "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n"
      "out Data { vec4 used; vec4 unused; };\n"
      "void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; used = vec4(1.0);\n"
      "  unused = vec4(2.0); EmitVertex(); }\n  EndPrimitive(); }\n";
  const struct {
    const char* fragment;
    int generic;  // generic outputs of stream 0
  } cases[] = {
      {"#version 150\nin Data { vec4 used; vec4 unused; };\nout vec4 c;\nvoid main() { c = used; }\n", 2},
      {"#version 150\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    const Answers g = Run(geometry, ORV_KIND_GLSL_GEOMETRY, 32, c.fragment);
    ASSERT_EQ(g.hw, 1) << g.hwText;
    ASSERT_EQ(g.il, 1) << g.ilText;
    EXPECT_EQ(g.stats, 1);
    EXPECT_FALSE(HasErrorLine(g.hwText)) << g.hwText;
    // Each output declared once and every written register among them.
    std::set<std::string> declared;
    int generic = 0;
    for (const std::string& line : Lines(g.ilText.substr(0, g.ilText.find("dcl_stream 1")))) {
      const bool isGeneric = line.rfind("dcl_output_generic o", 0) == 0;
      if (!isGeneric && line.rfind("dcl_output_position o", 0) != 0) continue;
      generic += isGeneric;
      EXPECT_TRUE(declared.insert(line.substr(line.rfind(' ') + 1)).second) << line << "\n" << g.ilText;
    }
    EXPECT_EQ(generic, c.generic) << g.ilText;
    for (const std::string& line : Lines(g.ilText)) {
      const size_t o = line.find("mov o");
      if (o == std::string::npos) continue;
      const std::string reg = line.substr(o + 4, line.find_first_of("., ", o + 4) - o - 4);
      EXPECT_EQ(declared.count(reg), 1u) << reg << "\n" << g.ilText;
    }
  }
}

// A geometry shader's input blocks are fed by its generated vertex
// companion as by a vertex shader written for it: the same input slots and
// the same machine code on every generation. Unfed, the blocks took slots
// of their own that no vertex output writes.
TEST_F(SliceExportsReal, GeometryInputsAreFedByTheGeneratedVertexStage) {
  UseRoute(IlRoute::kLinked);
  constexpr const char* kHead = "#version 150\nlayout(triangles) in;\nlayout(line_strip, max_vertices = 3) out;\n";
  constexpr const char* kTexCoords = "  for (int i = 0; i < gl_MaxTextureCoords; i++) gl_TexCoord[i] = vec4(0.0);\n}\n";
  const struct {
    const char* what;
    std::string geometry;
    std::string vertex;  // what the companion should amount to
  } cases[] = {
      {"input blocks",
       std::string(kHead) +
           "in VertexData { vec3 normal; vec4 color; } vertices[];\nin Extra { float w; } extra[3];\nout vec4 c;\n"
           "void main() { for (int i = 0; i < 3; ++i) {\n"
           "  gl_Position = gl_in[i].gl_Position + vec4(vertices[i].normal, extra[i].w);\n"
           "  c = vertices[i].color; EmitVertex(); }\n  EndPrimitive(); }\n",
       std::string("#version 150\nout VertexData { vec3 normal; vec4 color; } v;\nout Extra { float w; } e;\n"
                   "void main() {\n  gl_Position = gl_Vertex;\n  v.normal = gl_Vertex.xyz;\n"
                   "  v.color = gl_Vertex.wzyx;\n  e.w = gl_Vertex.y;\n") +
           kTexCoords},
      // A size given to a plain input is its vertex count, and an array of
      // arrays keeps only its later dimensions in the vertex stage.
      {"sized inputs and arrays of arrays",
       std::string(kHead) +
           "in vec4 color[3];\nin vec2 offsets[3][2];\nout vec4 c;\n"
           "void main() { for (int i = 0; i < 3; ++i) {\n"
           "  gl_Position = gl_in[i].gl_Position + vec4(offsets[i][1], offsets[i][0]);\n"
           "  c = color[i]; EmitVertex(); }\n  EndPrimitive(); }\n",
       std::string("#version 150\nout vec4 color;\nout vec2 offsets[2];\n"
                   "void main() {\n  gl_Position = gl_Vertex;\n  color = gl_Vertex.wzyx;\n"
                   "  offsets[0] = gl_Vertex.xy;\n  offsets[1] = gl_Vertex.zw;\n") +
           kTexCoords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int chip : {32, 41, 48}) {
      SCOPED_TRACE(chip);
      const Answers generated = Run(c.geometry.c_str(), ORV_KIND_GLSL_GEOMETRY, chip);
      const Answers written = Run(c.geometry.c_str(), ORV_KIND_GLSL_GEOMETRY, chip, c.vertex.c_str());
      ASSERT_EQ(generated.hw, 1) << generated.hwText;
      ASSERT_EQ(written.hw, 1) << written.hwText;
      EXPECT_EQ(generated.ilText, written.ilText);
      EXPECT_EQ(generated.hwText, written.hwText);
    }
  }
}

// A geometry shader that gives no output vertex count (the extension form
// takes it from the program, which the exports leave unset) fails, and the
// failure says which layout is missing.
TEST_F(SliceExportsReal, AGeometryShaderWithoutAVertexCountSaysSo) {
  UseRoute(IlRoute::kLinked);
  const char* geometry =
      "#version 120\n#extension GL_EXT_geometry_shader4 : enable\n"
      "void main() { for (int i = 0; i < gl_VerticesIn; ++i) { gl_Position = gl_PositionIn[i]; EmitVertex(); }\n"
      "  EndPrimitive(); }\n";
  const Answers g = Run(geometry, ORV_KIND_GLSL_GEOMETRY, 32);
  EXPECT_EQ(g.hw, 0);
  EXPECT_EQ(g.il, 0);
  EXPECT_EQ(g.stats, 0);
  for (const std::string* text : {&g.hwText, &g.ilText})
    EXPECT_NE(text->find("max output vertices should be set for geometry shader."), std::string::npos) << *text;
}

// The line of a failure text that says why: the first error or refusal,
// else the first line.
std::string Reason(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  for (const std::string& line : lines)
    if (line.find("ERROR") != std::string::npos || line.find("not supported") != std::string::npos ||
        line.find("failure") != std::string::npos || line.find("failed") != std::string::npos)
      return line;
  for (const std::string& line : lines)
    if (!line.empty()) return line;
  return {};
}

// The compiler's own counters in a stage record against what the code says:
// its clauses (ALU and fetch clause words of the disassembly up to the first
// end of program; a constant-cache extension word opens no clause of its
// own), its fetch clauses, its packing average against the statistics' ALU
// slots per group, and its register count against the highest register the
// program names. The packing average counts operations: the NOP word that
// fills the vector slot a trans-only word names is none, and the one-NOP
// clause some stages end on is appended after the counts are taken.
struct RecordCounterWords {
  uint32_t outputBytes;
  uint32_t registersByte;
};
void ExpectCompilerCountsAgree(const Answers& a, const StageOutputImage& code, uint32_t registersByte) {
  const std::string program = a.hwText.substr(0, a.hwText.find("END_OF_PROGRAM"));
  static const std::regex kCfLine(R"(^ *\d+ ([A-Z0-9_]+)[: ])");
  static const std::regex kRegister(R"((^|[^A-Za-z0-9_])R(\d+)(?=[.,\s]|$))");
  uint32_t clauses = 0, fetchClauses = 0, highest = 0;
  int nopWords = 0;
  std::vector<std::string> tail;  // the words after the last clause, the clause first
  bool nopGroup = false;
  for (const std::string& line : Lines(program)) {
    for (auto r = std::sregex_iterator(line.begin(), line.end(), kRegister); r != std::sregex_iterator(); ++r)
      highest = std::max(highest, static_cast<uint32_t>(std::stoul((*r)[2])));
    std::smatch m;
    if (!std::regex_search(line, m, kCfLine)) {
      if (line.find(": NOP ") != std::string::npos) {
        nopGroup = true;
        ++nopWords;
      }
      continue;
    }
    const std::string word = m[1];
    const bool fetch = word == "TEX" || word == "VTX" || word == "VTX_TC";
    const bool alu = word.rfind("ALU", 0) == 0 && word != "ALU_EXT";
    if (fetch || alu) {
      ++clauses;
      tail.clear();
      nopGroup = false;
    }
    if (fetch) ++fetchClauses;
    tail.push_back(word + (line.find("CNT(1) ") != std::string::npos ? "/1" : ""));
  }
  const bool nopClause = nopGroup && !tail.empty() && tail[0] == "ALU/1" &&
                         std::all_of(tail.begin() + 1, tail.end(), [](const std::string& w) { return w == "NOP" || w == "END"; });
  const auto commonWord = [&](std::size_t offset) {
    return code.Word(static_cast<uint32_t>((offset + sc::kStageBlockOffset) / 4));
  };
  EXPECT_EQ(commonWord(offsetof(sc::StageCommonWords, clauseCount)), clauses - (nopClause ? 1 : 0)) << program;
  EXPECT_EQ(commonWord(offsetof(sc::StageCommonWords, fetchClauseWord)), fetchClauses) << program;
  EXPECT_EQ(code.Word(registersByte / 4) & 0xFFu, highest + 1) << program;
  const float average = FloatAt(code, offsetof(sc::StageCommonWords, aluPackingAverage) + sc::kStageBlockOffset);
  const int groups = a.record.aluGroupCount - (nopClause ? 1 : 0);
  const int slots = a.record.aluSlotsUsed - nopWords;
  EXPECT_NEAR(average, groups > 0 ? static_cast<float>(slots) / groups : 0.0f, 1e-5f) << program;
}

// Every valid vertex, fragment and geometry shader of the corpus through the
// three exports on chip 32 (Kivo), chip 41 (Vexan) and chip 48 (Wyran) with
// the product's link: each answers with checked code from all three, or
// every export fails with a text saying why. Prints both lists per chip.
TEST_F(SliceExportsReal, TheValidCorpusCompilesOrSaysWhatIsMissing) {
  namespace fs = std::filesystem;
  UseRoute(IlRoute::kLinked);
  const char* root = std::getenv("ORV_SOURCE_DIR");
  const fs::path folder = fs::path(root != nullptr ? root : ".") / "tests" / "shaders" / "valid";
  std::vector<fs::path> shaders;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".vert" || e.path().extension() == ".frag" || e.path().extension() == ".geom")
      shaders.push_back(e.path());
  std::sort(shaders.begin(), shaders.end());
  ASSERT_GT(shaders.size(), 10u);

  struct KindOf {
    const char* extension;
    int kind;
    RecordCounterWords kivo, vexan;
  };
  // The register byte: the later generations keep theirs behind the shared words.
  static constexpr KindOf kKinds[] = {
      {".vert", ORV_KIND_GLSL_VERTEX, {backend::kivo::kVertexOutputBytes, 3612},
       {backend::kVexanVertexOutputBytes, 3676}},
      {".frag", ORV_KIND_GLSL_FRAGMENT, {backend::kivo::kFragmentOutputBytes, 3340},
       {backend::kVexanFragmentOutputBytes, 3408}},
      {".geom", ORV_KIND_GLSL_GEOMETRY, {backend::kivo::kGeometryOutputBytes, 3364},
       {backend::kVexanGeometryOutputBytes, 3428}},
  };
  for (int chip : {32, 41, 48}) {
    std::vector<std::string> compiled, refused;
    for (const fs::path& path : shaders) {
      const std::string name = path.filename().string();
      SCOPED_TRACE(name + " on chip " + std::to_string(chip));
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      const KindOf* kind = kKinds;
      for (const KindOf& k : kKinds)
        if (path.extension() == k.extension) kind = &k;
      CollectSpy::images.clear();
      const Answers a = Run(text.str().c_str(), kind->kind, chip);
      if (a.hw == 1) {
        // Never a success without code.
        const RecordCounterWords& words = chip == 32 ? kind->kivo : kind->vexan;
        ExpectCheckedAnswers(a, words.outputBytes, chip, chip == 32);
        if (const StageOutputImage* code = CollectSpy::Last(words.outputBytes))
          ExpectCompilerCountsAgree(a, *code, words.registersByte);
        compiled.push_back(name);
      } else {
        EXPECT_EQ(a.stats, 0);
        // The generic failure text alone says nothing of the cause.
        EXPECT_FALSE(Reason(a.hwText).empty()) << "a failure without a text";
        EXPECT_EQ(Reason(a.hwText).rfind("Internal compilation failure", 0), std::string::npos) << a.hwText;
        refused.push_back(name + ": " + Reason(a.hwText));
      }
    }
    std::printf("compiled through the three exports on chip %d (%zu):\n", chip, compiled.size());
    for (const std::string& n : compiled) std::printf("  %s\n", n.c_str());
    std::printf("not compiled yet on chip %d (%zu):\n", chip, refused.size());
    for (const std::string& n : refused) std::printf("  %s\n", n.c_str());
  }
}

// Doubles reach the Vexan and Wyran chips through their extension (GLSL 4.x
// stays refused there): checked code from the hardware exports on chips 42,
// 48 and 49.
TEST_F(SliceExportsReal, DoublesThroughTheExtensionCompileOnVexanChips) {
  UseRoute(IlRoute::kLinked);
  const char* source =
      "#version 330\n#extension GL_ARB_gpu_shader_fp64 : enable\nin vec4 p;\n"
      "void main() { dvec4 d = dvec4(p) * 2.0lf; gl_Position = vec4(d); }\n";
  for (int chip : {42, 48, 49}) {
    SCOPED_TRACE(chip);
    CollectSpy::images.clear();
    const Answers a = Run(source, ORV_KIND_GLSL_VERTEX, chip);
    ASSERT_EQ(a.hw, 1) << a.hwText;
    ExpectCheckedAnswers(a, backend::kVexanVertexOutputBytes, chip, false);
  }
}

// Shaders built on the math, geometric, matrix and packing built-ins:
// checked code from all three exports on the first and the last Kivo chip,
// four of them from the corpus.
TEST_F(SliceExportsReal, MathBuiltInShadersCompileOnKivoChips) {
  UseRoute(IlRoute::kLinked);
  const auto corpus = [](const char* file) { return CorpusText(file); };
  struct Shader {
    std::string name, source;
    int kind;
    uint32_t outputBytes;
  };
  const Shader shaders[] = {
      {"v140_rect_buffer.frag", corpus("v140_rect_buffer.frag"), ORV_KIND_GLSL_FRAGMENT,
       backend::kivo::kFragmentOutputBytes},
      {"v330_gbuffer.frag", corpus("v330_gbuffer.frag"), ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"v110_texcoords.vert", corpus("v110_texcoords.vert"), ORV_KIND_GLSL_VERTEX, backend::kivo::kVertexOutputBytes},
      {"v110_transform.vert", corpus("v110_transform.vert"), ORV_KIND_GLSL_VERTEX, backend::kivo::kVertexOutputBytes},
      {"step and clamp", "varying vec4 v;\nuniform vec4 e;\nvoid main() {\n"
       "  gl_FragColor = step(e, v) * clamp(v, 0.0, 1.0) + smoothstep(0.0, 1.0, v) + vec4(mod(v.x, 2.0));\n}\n",
       ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"packing", "#version 150\n#extension GL_ARB_shading_language_packing : enable\nin vec4 v;\nout vec4 o;\n"
       "void main() {\n  uint p = packSnorm2x16(v.zw) ^ packSnorm2x16(-v.xy);\n"
       "  o = vec4(unpackSnorm2x16(p), unpackSnorm2x16(p ^ 0x80008000u));\n}\n",
       ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"matrix functions", "#version 150\nin vec4 v;\nuniform mat4 m;\nout vec4 o;\nvoid main() {\n"
       "  mat3 n = inverse(mat3(m)) * transpose(mat3(m));\n"
       "  o = inverse(m) * v * determinant(m) + vec4(n * v.xyz, determinant(mat2(m)));\n}\n",
       ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
  };
  for (const Shader& shader : shaders) {
    ASSERT_FALSE(shader.source.empty()) << shader.name;
    for (int chip : {32, 40}) {
      SCOPED_TRACE(shader.name + " on chip " + std::to_string(chip));
      ExpectCheckedCode(shader.source, shader.kind, shader.outputBytes, chip);
    }
  }
}

// The corpus's shaders of mended miscompiles and refusals (const variables
// initialised by constructors, continues and dead code inside switches of
// loops, array constructors with constant runs, replicated trans-unit
// values, a break before an else, a chip-32 clause cut): checked code from
// all three exports on the first, a middle and the last Kivo chip.
TEST_F(SliceExportsReal, MendedMiscompileShadersCompileOnKivoChips) {
  UseRoute(IlRoute::kLinked);
  struct Shader {
    const char* file;
    int kind;
    uint32_t outputBytes;
  };
  const Shader shaders[] = {
      {"v120_const_constructors.frag", ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"v120_struct_constructor_conversions.frag", ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"v130_switch_continue.frag", ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"v110_derivatives_of_computed_values.frag", ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"v150_const_offsets_in_emit_loop.geom", ORV_KIND_GLSL_GEOMETRY, backend::kivo::kGeometryOutputBytes},
      {"v130_array_constructor_constant_runs.vert", ORV_KIND_GLSL_VERTEX, backend::kivo::kVertexOutputBytes},
      {"v110_replicated_channel_log.frag", ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"v130_break_before_else.frag", ORV_KIND_GLSL_FRAGMENT, backend::kivo::kFragmentOutputBytes},
      {"v140_coalescing_keeps_clause.vert", ORV_KIND_GLSL_VERTEX, backend::kivo::kVertexOutputBytes},
  };
  for (const Shader& shader : shaders) {
    const std::string source = CorpusText(shader.file);
    ASSERT_FALSE(source.empty()) << shader.file;
    for (int chip : {32, 36, 40}) {
      SCOPED_TRACE(std::string(shader.file) + " on chip " + std::to_string(chip));
      ExpectCheckedCode(source, shader.kind, shader.outputBytes, chip);
    }
  }
}

// Declarations far beyond the stage's limits, on every stage that can make
// them: refused with the limit's catalogue message (or, where no limit of
// the stage applies, the register file's) before any element is sized or
// listed; one element each is read or written so the symbol is made.
TEST_F(SliceExportsReal, HugeDeclarationsAreRefusedWithTheirLimit) {
  UseRoute(IlRoute::kLinked);
  constexpr const char* kGeometryHead =
      "#version 150\nlayout(triangles) in;\nlayout(triangle_strip, max_vertices = 3) out;\n";
  const struct {
    const char* what;
    std::string source;
    uint32_t kind;
    const char* log;
  } cases[] = {
      {"vertex output array", "#version 130\nout float a[2147483647];\n"
       "void main() { a[0] = 1.0; gl_Position = vec4(0.0); }\n",
       ORV_KIND_GLSL_VERTEX, "error(#381) Too many outputs are used in vertex shader."},
      {"vertex output block member", "#version 150\nout B { vec4 m1; vec4 m2[1000000000]; } o;\n"
       "void main() { o.m2[0] = vec4(1.0); gl_Position = vec4(0.0); }\n",
       ORV_KIND_GLSL_VERTEX, "error(#381) Too many outputs are used in vertex shader."},
      {"fragment input array", "#version 130\nin float a[2147483647];\nvoid main() { gl_FragColor = vec4(a[0]); }\n",
       ORV_KIND_GLSL_FRAGMENT, "error(#380) Too many inputs are used in fragment shader."},
      {"varying array", "varying vec4 v[1000000000];\nvoid main() { gl_FragColor = v[0]; }\n",
       ORV_KIND_GLSL_FRAGMENT, "error(#380) Too many inputs are used in fragment shader."},
      {"geometry input block member",
       std::string(kGeometryHead) + "in B { vec4 m[100000000]; } b[];\n"
       "void main() { gl_Position = b[0].m[0]; EmitVertex(); }\n",
       ORV_KIND_GLSL_GEOMETRY, "error(#380) Too many inputs are used in geometry shader."},
      {"geometry output array",
       std::string(kGeometryHead) + "out vec4 g[100000000];\n"
       "void main() { g[0] = vec4(1.0); gl_Position = vec4(0.0); EmitVertex(); }\n",
       ORV_KIND_GLSL_GEOMETRY, "error(#381) Too many outputs are used in geometry shader."},
      {"uniform array", "#version 130\nuniform vec4 u[1000000000];\nvoid main() { gl_Position = u[0]; }\n",
       ORV_KIND_GLSL_VERTEX, "error(#376) Too many uniforms are used in this shader."},
      {"uniform structure member", "struct S { vec4 m[1000000000]; };\nuniform S s;\n"
       "void main() { gl_FragColor = s.m[0]; }\n",
       ORV_KIND_GLSL_FRAGMENT, "error(#376) Too many uniforms are used in this shader."},
      {"uniform block member", "#version 150\nlayout(std140) uniform B { vec4 m[100000000]; } b;\n"
       "void main() { gl_Position = b.m[0]; }\n",
       ORV_KIND_GLSL_VERTEX, "'b' needs more uniform-block registers than a shader can address"},
      {"global temporary", "float g[2147483647];\nvoid main() { g[1] = 1.0; gl_FragColor = vec4(g[1]); }\n",
       ORV_KIND_GLSL_FRAGMENT, "'g' needs more registers than a shader can address"},
      {"local structure", "struct S { vec4 m[1000000000]; };\n"
       "void main() { S s; s.m[0] = vec4(1.0); gl_FragColor = s.m[0]; }\n",
       ORV_KIND_GLSL_FRAGMENT, "'s' needs more registers than a shader can address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answers a = Run(c.source.c_str(), c.kind, 32);
    EXPECT_EQ(a.hw, 0);
    EXPECT_EQ(a.il, 0);
    EXPECT_EQ(a.stats, 0);
    for (const std::string* text : {&a.hwText, &a.ilText})
      EXPECT_NE(text->find(c.log), std::string::npos) << *text;
  }
  // Within the limits the same forms still compile.
  ExpectCheckedCode("#version 130\nout float a[4];\nvoid main() { a[0] = 1.0; gl_Position = vec4(0.0); }\n",
                    ORV_KIND_GLSL_VERTEX, backend::kivo::kVertexOutputBytes, 32);
}

}  // namespace
}  // namespace orv::SCL
