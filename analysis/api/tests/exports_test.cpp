/*
 * Drives the exported calls ORV_CalcHWStats, ORV_DisassembleHWShader and ORV_DisassembleILShader
 * end to end, with a scripted front end standing in for a real compiler. A fixture test shapes the
 * stage plans of `fe`, calls an export, then checks the return value, the caller's buffer or
 * record, and what `fe` observed on the way. The statistics path also ends in an analyzer
 * callback, whose arguments land in the global g_analyzer that SetUp clears. The size argument is
 * the capacity on entry and the needed length on return, so it has to be set again before a buffer
 * is reused. Separate tests cover the input-record helpers and the behaviour with no usable front
 * end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/api.h"
#include "analysis/api/export_input.h"
#include "analysis/api/stats_seam.h"
#include "analysis/api/tests/test_front_end.h"
#include "analysis/companion/external_preprocessor.h"
#include "analysis/frontend/front_end.h"
#include "analysis/frontend/tests/unavailable_front_end.h"
#include "analysis/il/il_disassembler.h"
#include "analysis/output/dispatch.h"

namespace orv {
namespace {

constexpr const char* kVertexSource = "void main(){ gl_Position = vec4(0.0); }";
constexpr const char* kFragmentSource = "varying vec2 uv;\nvoid main(){ gl_FragColor = vec4(uv, 0.0, 1.0); }";
constexpr const char* kGeometrySource = "void main(){ gl_Position = vec4(0.0); EmitVertex(); }";

// The two token streams differ in their header word, payload and length, so the printed text shows
// which of the two sections an export read.
const std::vector<std::uint32_t> kPlainIl = {0, 0x00000200, 0x12345678};
const std::vector<std::uint32_t> kPatchedIl = {0, 0x00010200, 0x0BADF00D, 0xCAFEBABE};

// Zeroes the whole record first, so fields a test does not set are 0 or null. Zero tuning values
// fall outside their accepted ranges and therefore select the defaults, and a zero kind leaves the
// stage to be detected from the source.
ShaderAnalysisInput Input(const char* source, std::uint32_t version = 286) {
  ShaderAnalysisInput in;
  std::memset(&in, 0, sizeof in);
  in.version = version;
  in.source = source;
  return in;
}

// What the statistics analyzer was given.
struct AnalyzerCall {
  int calls = 0;
  std::vector<std::uint8_t> code;
  float weight = 0;
  float averageLoopIterations = 0;
  int maxLoopIterations = 0;
  std::uint32_t chipId = 0;
  bool answer = true;
};
// The analyzer is installed as a plain function pointer and cannot carry state of its own, so its
// observations go into this global. SetUp replaces it with a fresh value, which also sets `answer`
// back to true.
AnalyzerCall g_analyzer;

// Copies the code bytes instead of keeping the pointer, so a test can compare them after the
// export has returned. It writes two statistics fields before giving its answer, even when that
// answer is false; AnalyzerFailureFails depends on this.
bool RecordingAnalyzer(const std::uint8_t* code, std::uint32_t size, HwStatsRecord* stats, const ChipRecord* chip,
                       float weight, float avg, int max, int unused, int fetchCost) {
  ++g_analyzer.calls;
  g_analyzer.code.assign(code, code + size);
  g_analyzer.weight = weight;
  g_analyzer.averageLoopIterations = avg;
  g_analyzer.maxLoopIterations = max;
  g_analyzer.chipId = chip->id;
  EXPECT_EQ(unused, 0);
  EXPECT_EQ(fetchCost, 0);
  stats->aluGroupCount = 7;
  stats->emitInstructionCount = 3;
  return g_analyzer.answer;
}

class Exports : public ::testing::Test {
 protected:
  // Points the preprocessor module variable at a folder that is not expected to exist, so results
  // do not depend on what the test machine has installed.
  void SetUp() override {
    setenv(kPreprocessorModuleEnv, "/nonexistent-orv-folder", 1);
    g_analyzer = AnalyzerCall{};
    SetStatsAnalyzer(&RecordingAnalyzer);
    // The same container goes into the single-compile plan and the three link plans, so a test
    // works whichever route and stage the export picks. A test then changes just the plan it is
    // about.
    for (test::StagePlan* p : {&fe.compile, &fe.vertex, &fe.geometry, &fe.fragment}) {
      p->container.text = test::TextSection(test::EndProgram(DisasmTarget::TovanA));
      p->container.il = kPlainIl;
      p->container.patchedIl = kPatchedIl;
    }
  }
  // Checks the ownership balance after each test: every context created was released and no
  // compile result is left. This covers failure paths too, such as a front end that throws halfway
  // through a call.
  void TearDown() override {
    SetStatsAnalyzer(nullptr);
    unsetenv(kPreprocessorModuleEnv);
    EXPECT_EQ(fe.creates, fe.releases);
    EXPECT_EQ(fe.liveResults, 0);
  }
  // Every stage plan at once.
  template <typename F>
  void AllStages(F f) {
    for (test::StagePlan* p : {&fe.compile, &fe.vertex, &fe.geometry, &fe.fragment}) f(*p);
  }
  // Binds itself as the front end factory when the fixture is constructed, before SetUp runs, and
  // puts the previous factory back when the fixture is destroyed, after TearDown.
  test::TestFrontEnd fe;
};

// The 0xA5 fill makes skipped fields visible: an unwritten 16-bit field reads 0xA5A5 and an
// unwritten float has the bits 0xA5A5A5A5. The version is set after the fill because the export
// reads it to decide which fields exist.
HwStatsRecord Filled(std::uint32_t version) {
  HwStatsRecord s;
  std::memset(&s, 0xA5, sizeof s);
  s.version = version;
  return s;
}

// Runs the statistics export on a filled record, expects the record back
// byte for byte, and returns the export's result.
int StatsOnUntouchedRecord(const ShaderAnalysisInput& in, int chip) {
  HwStatsRecord s = Filled(287);
  const HwStatsRecord before = s;
  const int result = ORV_CalcHWStats(&in, chip, &s);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << chip;
  return result;
}

// -- acceptance --

TEST_F(Exports, RejectedChipsLeaveEverythingUntouched) {
  const ShaderAnalysisInput in = Input(kVertexSource);
  // Besides unsupported chip numbers the list holds zero, a negative and a far too large value.
  // None of them may reach the front end, which the zero creation count below confirms.
  for (int chip : {31, 45, 46, 47, 52, 1, 2, 4, 8, 16, 17, 18, 0, -1, 1000}) {
    EXPECT_EQ(StatsOnUntouchedRecord(in, chip), 0) << chip;
    char buffer[8] = "xxxxxxx";
    int size = sizeof buffer;
    EXPECT_EQ(ORV_DisassembleHWShader(&in, chip, buffer, &size), 0) << chip;
    EXPECT_STREQ(buffer, "xxxxxxx");
    // The size still holds the capacity passed in. A rejected chip does not even report a length,
    // unlike a compile that fails.
    EXPECT_EQ(size, 8);
  }
  EXPECT_EQ(fe.creates, 0);
}

TEST_F(Exports, NullArgumentsFailWithoutCompiling) {
  ShaderAnalysisInput in = Input(kVertexSource);
  HwStatsRecord s = Filled(287);
  char buffer[16];
  int size = sizeof buffer;
  EXPECT_EQ(ORV_CalcHWStats(nullptr, 32, &s), 0);
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, nullptr), 0);
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, nullptr, &size), 0);
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, buffer, nullptr), 0);
  EXPECT_EQ(ORV_DisassembleILShader(nullptr, buffer, &size), 0);
  // A record without source text counts as a missing argument as well, for statistics and for IL.
  in.source = nullptr;
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 0);
  EXPECT_EQ(ORV_DisassembleILShader(&in, buffer, &size), 0);
  EXPECT_EQ(fe.creates, 0);
}

// -- input record --

TEST(ExportInput, TuningValuesFallBackOutsideTheirRanges) {
  struct Case {
    std::uint32_t version;
    float efficiency, average;
    std::uint32_t max;
    float expectEfficiency, expectAverage;
    std::uint32_t expectMax;
  };
  // Efficiency is accepted strictly between 0 and 1, so 0.5 stays while 0, 1, -0.5 and NaN become
  // 0.97. The average is accepted above 0 and up to 255, so 255 stays while 255.5 becomes 128. The
  // maximum is accepted from 1 to 255, so 0 and 256 become 255. Version 257 ignores all three
  // values and version 260 reads just the efficiency.
  const Case cases[] = {
      {287, 0.5f, 10.0f, 20, 0.5f, 10.0f, 20},      {287, 1.0f, 255.0f, 255, 0.97f, 255.0f, 255},
      {287, 0.0f, 255.5f, 0, 0.97f, 128.0f, 255},   {287, -0.5f, 0.0f, 256, 0.97f, 128.0f, 255},
      {287, NAN, NAN, 1, 0.97f, 128.0f, 1},         {257, 0.5f, 10.0f, 20, 0.97f, 128.0f, 255},
      {260, 0.5f, 10.0f, 20, 0.5f, 128.0f, 255},
  };
  for (const Case& c : cases) {
    ShaderAnalysisInput in = Input(kVertexSource, c.version);
    in.efficiencyFactor = c.efficiency;
    in.averageLoopIterations = c.average;
    in.maxLoopIterations = c.max;
    const ExportOptions o = ReadExportOptions(in);
    EXPECT_EQ(o.efficiencyFactor, c.expectEfficiency) << c.version << " " << c.efficiency;
    EXPECT_EQ(o.averageLoopIterations, c.expectAverage) << c.version << " " << c.average;
    EXPECT_EQ(o.maxLoopIterations, c.expectMax) << c.version << " " << c.max;
  }
}

TEST(ExportInput, KindAndCompileOptionsByVersion) {
  // Version 285 ignores the given kind and detects a fragment shader from the text, while 286
  // accepts kind 1 as a vertex shader.
  ShaderAnalysisInput in = Input(kFragmentSource, 285);
  in.shaderKind = 1;
  in.compileOnly = 1;
  in.companionSource = "c";
  EXPECT_EQ(ReadExportOptions(in).kind, ShaderKind::GlslFragment);  // detected, not given
  in.version = 286;
  EXPECT_EQ(ReadExportOptions(in).kind, ShaderKind::GlslVertex);
  // Kind 6 is not accepted as a given kind, so detection takes over and the answer follows the
  // source text.
  in.shaderKind = 6;
  EXPECT_EQ(ReadExportOptions(in).kind, ShaderKind::GlslFragment);  // detected again
  in.source = kVertexSource;
  EXPECT_EQ(ReadExportOptions(in).kind, ShaderKind::GlslVertex);
  EXPECT_EQ(ReadExportOptions(in).compileOnly, 1u);
  EXPECT_STREQ(ReadExportOptions(in).companionSource, "c");
  // At version 279 the compile-only flag and the companion source are ignored although both are
  // still set in the record.
  in.version = 279;
  EXPECT_EQ(ReadExportOptions(in).compileOnly, 0u);
  EXPECT_EQ(ReadExportOptions(in).companionSource, nullptr);
}

TEST(ExportInput, HelpersAndBounds) {
  EXPECT_EQ(PowerBySquaring(0.5f, 0), 1.0f);
  EXPECT_EQ(PowerBySquaring(0.5f, 16), std::ldexp(1.0f, -16));
  // Float products round at each step, so exact equality needs the same order of multiplication.
  // The expected values repeat the squaring steps: power 16 is x8 * x8, and power 12, binary 1100,
  // is x4 * x8.
  const float x2 = 0.97f * 0.97f;
  const float x4 = x2 * x2;
  const float x8 = x4 * x4;
  EXPECT_EQ(PowerBySquaring(0.97f, 16), x8 * x8);
  EXPECT_EQ(PowerBySquaring(0.97f, 12), x4 * x8);
  // Three bytes cannot hold the four-byte header size that starts a section.
  const std::uint8_t shortSection[3] = {0, 0, 0};
  MachineCode code;
  EXPECT_FALSE(SplitCodeSection(shortSection, 3, code));
  // The header claims 9 bytes but the section has 8, so the split is refused.
  const std::uint8_t overlong[8] = {9, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_FALSE(SplitCodeSection(overlong, 8, code));
  // A header that fills the whole section is valid and leaves an empty code part.
  const std::uint8_t exact[8] = {8, 0, 0, 0, 1, 2, 3, 4};
  ASSERT_TRUE(SplitCodeSection(exact, 8, code));
  EXPECT_EQ(code.size, 0u);
  std::uint16_t v = 0;
  // Offset 6 covers the last two bytes, 3 and 4, which read as little-endian 0x0403. Offset 7
  // would need a ninth byte and fails.
  EXPECT_TRUE(ReadSectionU16(exact, 8, 6, v));
  EXPECT_EQ(v, 0x0403);
  EXPECT_FALSE(ReadSectionU16(exact, 8, 7, v));
  // The fragment kinds select printer stage 1, and geometry shares stage 0 with the vertex kinds.
  // That is why the geometry disassembly test can compare against the vertex printer's text.
  EXPECT_EQ(PrinterStageForKind(ShaderKind::GlslGeometry), 0u);
  EXPECT_EQ(PrinterStageForKind(ShaderKind::GlslVertex), 0u);
  EXPECT_EQ(PrinterStageForKind(ShaderKind::ArbVertex), 0u);
  EXPECT_EQ(PrinterStageForKind(ShaderKind::GlslFragment), 1u);
  EXPECT_EQ(PrinterStageForKind(ShaderKind::ArbFragment), 1u);
}

// -- statistics --

TEST_F(Exports, StatisticsReadTheCodeAfterTheHeader) {
  // The two counts add up to the 5 inputs expected for fragment shaders. The other plans keep 0,
  // so a count taken from the wrong stage would show.
  fe.fragment.container.inputCount = 2;
  fe.fragment.container.fetchInputCount = 3;
  struct Case {
    int chip;
    const char* source;
    std::uint16_t headerWord;
    std::uint16_t inputs;
  };
  // The fixture header stores at each probed offset a value spelled like the offset, so 0x1556
  // means that offset 1556 was read. Chip 32 reads 1556 for a vertex shader and 1560 for a
  // fragment shader, whereas chip 41 reads 1560 for a vertex shader: the offset depends on both
  // chip and stage.
  const Case cases[] = {{32, kVertexSource, 0x1556, 0},
                        {32, kFragmentSource, 0x1560, 5},
                        {41, kVertexSource, 0x1560, 0},
                        {41, kGeometrySource, 0x1588, 0},
                        {50, kFragmentSource, 0x1572, 5}};
  for (const Case& c : cases) {
    ShaderAnalysisInput in = Input(c.source, 287);
    in.efficiencyFactor = 0.5f;
    in.averageLoopIterations = 10.0f;
    in.maxLoopIterations = 20;
    HwStatsRecord s = Filled(287);
    EXPECT_EQ(ORV_CalcHWStats(&in, c.chip, &s), 1) << c.chip;
    EXPECT_EQ(s.codeHeaderWord, c.headerWord) << c.chip;
    EXPECT_EQ(s.inputCount, c.inputs) << c.chip;
    EXPECT_EQ(s.reservedZero, 0);
    EXPECT_EQ(s.aluGroupCount, 7);
    EXPECT_EQ(g_analyzer.chipId, static_cast<std::uint32_t>(c.chip));
    ChipRecord chip;
    ASSERT_EQ(LookupChipRecord(c.chip, &chip), 1);
    // The weight is the efficiency factor raised to four times the chip's second unit count. With
    // a count of 4, for example, 0.5 would become 2 to the power -16.
    EXPECT_EQ(g_analyzer.weight, PowerBySquaring(0.5f, 4 * chip.unitCount[1]));
    EXPECT_EQ(g_analyzer.averageLoopIterations, 10.0f);
    EXPECT_EQ(g_analyzer.maxLoopIterations, 20);
    const auto end = test::EndProgram(DisasmTarget::TovanA);
    // The analyzer gets just the words after the 1600-byte header, with its size in bytes, hence
    // four per word.
    ASSERT_EQ(g_analyzer.code.size(), end.size() * 4);
    EXPECT_EQ(std::memcmp(g_analyzer.code.data(), end.data(), g_analyzer.code.size()), 0);
    // The gaps stay as they were.
    EXPECT_EQ(s.gap16[0], 0xA5);
    EXPECT_EQ(s.gap26[5], 0xA5);
  }
  EXPECT_EQ(fe.key.targetIndex, 20u);  // the key of the last call, chip 50
}

TEST_F(Exports, CodeHeaderWordOnlyFromVersion276) {
  ShaderAnalysisInput in = Input(kVertexSource);
  for (std::uint32_t version : {265u, 270u, 275u}) {
    HwStatsRecord s = Filled(version);
    EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 1);
    // These versions end before the header word, so the fill pattern survives, while the
    // analyzer's fields are still delivered.
    EXPECT_EQ(s.codeHeaderWord, 0xA5A5) << version;
    EXPECT_EQ(s.emitInstructionCount, 3);
  }
}

TEST_F(Exports, AnalyzerFailureFails) {
  ShaderAnalysisInput in = Input(kVertexSource);
  HwStatsRecord s = Filled(287);
  // RecordingAnalyzer has already written its two fields when it returns false. An unchanged
  // record therefore shows that results reach the caller only after the analyzer succeeds.
  g_analyzer.answer = false;
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 0);
  // Nothing of the record changes on failure, not even the fields read from the container.
  const HwStatsRecord untouched = Filled(287);
  EXPECT_EQ(std::memcmp(&s, &untouched, sizeof s), 0);
}

// The built-in analyzer over a program of one CF instruction.
TEST_F(Exports, BuiltInAnalyzerCountsTheProgram) {
  // Passing null replaces the recording analyzer from SetUp with the built-in one.
  SetStatsAnalyzer(nullptr);
  ShaderAnalysisInput in = Input(kVertexSource);
  HwStatsRecord s = Filled(287);
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 1);
  EXPECT_EQ(s.cfInstructionCount, 1);
  EXPECT_EQ(s.aluGroupCount, 0);
  EXPECT_EQ(s.codeHeaderWord, 0x1556);
  EXPECT_EQ(s.gap16[0], 0xA5);
}

// Older statistics records keep the fields their version does not have.
TEST_F(Exports, BuiltInAnalyzerHonoursRecordVersions) {
  SetStatsAnalyzer(nullptr);
  ShaderAnalysisInput in = Input(kVertexSource);
  const std::uint32_t untouched = 0xA5A5A5A5u;
  // Compares bit patterns instead of float values, so the check for an unwritten field is exact;
  // memcpy reads the bits without breaking the aliasing rules.
  auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  // Each step adds fields: 265 has neither throughput nor items per clock, 270 adds throughput,
  // and 275 adds itemsPerClock14 but still has no code header word.
  HwStatsRecord s = Filled(265);
  ASSERT_EQ(ORV_CalcHWStats(&in, 32, &s), 1);
  EXPECT_EQ(bits(s.throughput), untouched);
  EXPECT_EQ(bits(s.itemsPerClock), untouched);
  EXPECT_EQ(s.codeHeaderWord, 0xA5A5);
  EXPECT_NE(s.emitInstructionCount, 0xA5A5);
  s = Filled(270);
  ASSERT_EQ(ORV_CalcHWStats(&in, 32, &s), 1);
  EXPECT_NE(bits(s.throughput), untouched);
  EXPECT_EQ(bits(s.itemsPerClock14), untouched);
  s = Filled(275);
  ASSERT_EQ(ORV_CalcHWStats(&in, 32, &s), 1);
  EXPECT_NE(bits(s.itemsPerClock14), untouched);
  EXPECT_EQ(s.codeHeaderWord, 0xA5A5);
}

// A section too short for its header, or for the header word, fails before
// anything is written.
TEST_F(Exports, ShortCodeSectionsFail) {
  const std::vector<std::vector<std::uint8_t>> sections = {
      {1, 2},                                            // no room for the header size
      {0xff, 0xff, 0, 0, 1, 2, 3, 4},                    // header longer than the section
      test::TextSection(test::EndProgram(DisasmTarget::TovanA), 1000),  // header word past the end
  };
  ShaderAnalysisInput in = Input(kVertexSource);
  for (const auto& text : sections) {
    AllStages([&](test::StagePlan& p) {
      p.container.text = text;
      p.container.rawText = true;
    });
    EXPECT_EQ(StatsOnUntouchedRecord(in, 32), 0);
  }
  // The section checks come before the analyzer, so none of the three malformed sections reaches
  // it.
  EXPECT_EQ(g_analyzer.calls, 0);
}

TEST_F(Exports, CompileOnlySucceedsWithoutStatistics) {
  ShaderAnalysisInput in = Input(kVertexSource);
  in.compileOnly = 1;
  // Compile-only takes the single-compile route, so this plan answers and not the vertex plan. A
  // missing container is acceptable here because no statistics are read from it.
  fe.compile.withContainer = false;
  EXPECT_EQ(StatsOnUntouchedRecord(in, 32), 1);
  HwStatsRecord s = Filled(287);
  EXPECT_EQ(fe.compiles, 1);
  fe.compile.errorFlag = 1;
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 0);
  // Without compile-only a result without a container is a failure.
  in.compileOnly = 0;
  // With compile-only off the shader is linked, so the vertex plan decides the outcome.
  fe.vertex.withContainer = false;
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 0);
}

// -- hardware disassembly --

std::string VertexPrinterText(DisasmTarget target) {
  // Builds the expected text by calling the printer directly on the bare code. The export has to
  // reach the same text through the container and the section header.
  const auto end = test::EndProgram(target);
  vliw::test::Collector c;
  vliw::CompileOutputView out;
  out.codeSize = static_cast<std::uint32_t>(end.size() * 4);
  vliw::PrintHwVertexShader(&c, &out, end.data(), &c.cb, 0, target);
  return c.text;
}

TEST_F(Exports, HardwareTextFollowsTheSizeProtocol) {
  ShaderAnalysisInput in = Input(kGeometrySource);
  char one[1] = {'z'};
  // One byte holds just the terminator: the call fails, stores an empty string and reports the
  // text length plus one. Passing exactly that size to the second call succeeds.
  int size = 1;
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, one, &size), 0);
  EXPECT_EQ(one[0], '\0');
  const std::string expected = VertexPrinterText(DisasmTarget::TovanA);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(size, static_cast<int>(expected.size() + 1));
  std::vector<char> buffer(static_cast<std::size_t>(size));
  int again = size;
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, buffer.data(), &again), 1);
  EXPECT_EQ(again, size);
  EXPECT_EQ(std::string(buffer.data()), expected);
  // Each call links anew, so asking for the size first costs a second link.
  EXPECT_EQ(fe.links, 2);
  EXPECT_EQ(fe.slotTexts[ProgramSources::kGeometrySlot], kGeometrySource);
}

// A capacity below 1 only counts: nothing is written, the size is reported.
TEST_F(Exports, CapacityBelowOneOnlyCounts) {
  ShaderAnalysisInput in = Input(kVertexSource);
  char guard[4] = {'#', '#', '#', '#'};
  int size = 0;
  EXPECT_EQ(ORV_DisassembleILShader(&in, guard, &size), 0);
  EXPECT_EQ(size, static_cast<int>(il::DisassembleIlText(kPatchedIl).size() + 1));
  // A negative capacity is treated like zero; it must not turn into a huge unsigned length.
  size = -5;
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, guard, &size), 0);
  EXPECT_GT(size, 1);
  for (char c : guard) EXPECT_EQ(c, '#');
}

TEST_F(Exports, HardwareTextForVexanChips) {
  // The code has to be encoded for the chip's own decoding group, and chip 42 belongs to the Vexan
  // one, so the default Tovan program is replaced.
  AllStages([](test::StagePlan& p) { p.container.text = test::TextSection(test::EndProgram(DisasmTarget::Vexan)); });
  ShaderAnalysisInput in = Input(kFragmentSource);
  std::vector<char> buffer(4096);
  int size = static_cast<int>(buffer.size());
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 42, buffer.data(), &size), 1);
  EXPECT_NE(std::string(buffer.data()).find("END_OF_PROGRAM"), std::string::npos) << buffer.data();
  EXPECT_EQ(fe.key.targetIndex, 10u);
  EXPECT_EQ(fe.key.revisionCode, 20);
}

TEST_F(Exports, HardwareCompileFailureDeliversTheLog) {
  fe.vertex.errorFlag = 1;
  fe.vertex.log = "ERROR: 0:1: something\n";
  ShaderAnalysisInput in = Input(kVertexSource);
  char buffer[256];
  int size = sizeof buffer;
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, buffer, &size), 0);
  EXPECT_STREQ(buffer, "ERROR: 0:1: something\n");
  // The log has 22 characters including its newline, and the terminator makes 23. The size follows
  // the usual protocol although the call returns 0.
  EXPECT_EQ(size, 23);
}

TEST_F(Exports, UnreadableContainerGivesNoText) {
  AllStages([](test::StagePlan& p) {
    p.container.text = {1, 2};
    p.container.rawText = true;
  });
  ShaderAnalysisInput in = Input(kVertexSource);
  char buffer[64] = "junk";
  int size = sizeof buffer;
  // The compile itself succeeded and left no log, so there is nothing to show: the old buffer
  // content is replaced by an empty string and the size covers its terminator.
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(size, 1);
}

TEST_F(Exports, FrontEndExceptionIsAFailure) {
  // The fake throws std::bad_alloc from inside the link. The export has to turn that into a 0
  // result and still release the context, or the balance check in TearDown fails.
  fe.throwOnCompile = true;
  ShaderAnalysisInput in = Input(kVertexSource);
  char buffer[64] = "junk";
  int size = sizeof buffer;
  EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
  HwStatsRecord s = Filled(287);
  EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 0);
  size = sizeof buffer;
  EXPECT_EQ(ORV_DisassembleILShader(&in, buffer, &size), 0);
}

// -- IL disassembly --

std::string IlText(const std::vector<std::uint32_t>& tokens) { return il::DisassembleIlText(tokens); }

TEST_F(Exports, IlPrefersThePatchedSection) {
  ShaderAnalysisInput in = Input(kVertexSource);
  std::vector<char> buffer(4096);
  int size = static_cast<int>(buffer.size());
  EXPECT_EQ(ORV_DisassembleILShader(&in, buffer.data(), &size), 1);
  EXPECT_EQ(std::string(buffer.data()), IlText(kPatchedIl));
  // This export takes no chip argument, so it compiles with a fixed key: target 0, revision 1.
  EXPECT_EQ(fe.key.targetIndex, 0u);
  EXPECT_EQ(fe.key.revisionCode, 1);

  // An empty vector makes the container writer leave the section out, and the export falls back to
  // the plain IL.
  AllStages([](test::StagePlan& p) { p.container.patchedIl.clear(); });
  size = static_cast<int>(buffer.size());
  EXPECT_EQ(ORV_DisassembleILShader(&in, buffer.data(), &size), 1);
  EXPECT_EQ(std::string(buffer.data()), IlText(kPlainIl));
  EXPECT_EQ(size, static_cast<int>(IlText(kPlainIl).size() + 1));
}

// A failed hardware compile still leaves the container with the IL: the IL
// answer does not depend on it. Without a container the log is the answer.
TEST_F(Exports, IlAnswersFromTheContainerWhateverTheErrorFlag) {
  fe.vertex.errorFlag = 1;
  fe.vertex.log = "vertex failed";
  ShaderAnalysisInput in = Input(kVertexSource);
  std::vector<char> buffer(4096);
  int size = static_cast<int>(buffer.size());
  EXPECT_EQ(ORV_DisassembleILShader(&in, buffer.data(), &size), 1);
  EXPECT_EQ(std::string(buffer.data()), IlText(kPatchedIl));

  fe.vertex.withContainer = false;
  size = static_cast<int>(buffer.size());
  EXPECT_EQ(ORV_DisassembleILShader(&in, buffer.data(), &size), 0);
  EXPECT_STREQ(buffer.data(), "vertex failed");
}

TEST_F(Exports, IlWithoutIlSectionsFails) {
  // The code section is still present, but the IL export does not use it as a substitute and fails
  // with empty text.
  AllStages([](test::StagePlan& p) {
    p.container.il.clear();
    p.container.patchedIl.clear();
  });
  ShaderAnalysisInput in = Input(kVertexSource);
  char buffer[64];
  int size = sizeof buffer;
  EXPECT_EQ(ORV_DisassembleILShader(&in, buffer, &size), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(Exports, CallsAreSerialised) {
  ShaderAnalysisInput in = Input(kVertexSource);
  std::vector<std::thread> threads;
  // The initial -1 tells a thread that never stored its result from one whose export failed. Each
  // thread writes its own element and the vector is not resized, so the results need no lock.
  std::vector<int> results(8, -1);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> buffer(4096);
      int size = static_cast<int>(buffer.size());
      results[t] = t % 2 == 0 ? ORV_DisassembleILShader(&in, buffer.data(), &size)
                              : ORV_DisassembleHWShader(&in, 36, buffer.data(), &size);
    });
  }
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
  // The fake records the highest number of threads seen inside a compile or link at one time. Its
  // other counters are plain integers, so this test also relies on the exports' own locking.
  EXPECT_EQ(fe.maxInside.load(), 1);
  EXPECT_EQ(fe.creates, 8);
}

// Without a front end (none bound, or one that fails) the exports fail with
// the library's failure text.
TEST(ExportsUnavailable, FailWithTheFailureText) {
  for (bool bound : {false, true}) {
    // The optional lets one loop body cover both situations: no factory bound at all, and a bound
    // one that cannot deliver. The caller sees the same text in both.
    std::optional<test_support::UnavailableFrontEnd> unavailable;
    if (bound) unavailable.emplace();
    setenv(kPreprocessorModuleEnv, "/nonexistent-orv-folder", 1);
    ShaderAnalysisInput in = Input(kVertexSource);
    std::vector<char> buffer(1024);
    int size = static_cast<int>(buffer.size());
    EXPECT_EQ(ORV_DisassembleHWShader(&in, 32, buffer.data(), &size), 0);
    EXPECT_STREQ(buffer.data(), kCompileFailureText);
    size = static_cast<int>(buffer.size());
    EXPECT_EQ(ORV_DisassembleILShader(&in, buffer.data(), &size), 0);
    EXPECT_STREQ(buffer.data(), kCompileFailureText);
    HwStatsRecord s = Filled(287);
    EXPECT_EQ(ORV_CalcHWStats(&in, 32, &s), 0);
    unsetenv(kPreprocessorModuleEnv);
  }
}

}  // namespace
}  // namespace orv
