// Whole export calls through the adapter, with the link-driver double in
// place of the program link driver.
#include "gl/program/front_end_adapter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "analysis/api.h"
#include "gl/program/context.h"
#include "gl/program/tests/link_driver_double.h"

namespace orv::SCL {
namespace {

constexpr const char* kAdapterVertex = "void main() { gl_Position = vec4(0.0); }\n";
constexpr const char* kAdapterFragment = "varying vec2 uv;\nvoid main() { gl_FragColor = vec4(uv, 0.0, 1.0); }\n";
// Parses, but uses an undeclared identifier, so the log holds a name that a test can search for.
constexpr const char* kAdapterBroken = "void main() { gl_FragColor = undefinedName; }\n";

ShaderAnalysisInput Input(const char* source, uint32_t kind, uint32_t compileOnly) {
  ShaderAnalysisInput in;
  // Clears every field not set below, so no call reads leftover stack bytes as a pointer or an
  // option.
  std::memset(&in, 0, sizeof in);
  in.version = 286;
  in.source = source;
  in.shaderKind = kind;
  in.compileOnly = compileOnly;
  return in;
}

class AdapterTest : public ::testing::Test {
 protected:
  // Hands back only the call's return value; the statistics are dropped. The input and the record
  // carry different version words, 286 and 287.
  int Stats(const char* source, uint32_t kind, uint32_t compileOnly = 1) {
    const ShaderAnalysisInput in = Input(source, kind, compileOnly);
    HwStatsRecord stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = 287;
    return ORV_CalcHWStats(&in, 32, &stats);
  }
  // The text export's answer and its text.
  std::pair<int, std::string> Disassemble(const char* source, uint32_t kind) {
    const ShaderAnalysisInput in = Input(source, kind, 0);
    std::string out(4096, '\0');
    int size = static_cast<int>(out.size());
    const int result = ORV_DisassembleHWShader(&in, 32, out.data(), &size);
    // Building from c_str() cuts the text at its first NUL. A plain copy of the buffer would stay
    // 4096 characters long and never equal an 18-character message such as "unexpected error.\n".
    return {result, std::string(out.c_str())};
  }

  ProgramFrontEndInstall install_;
  // Declared after install_, so the baseline is read with the front end already installed. Tests
  // compare against it at their end to show that a call left no context behind.
  int live_ = LiveContextCount();
};

TEST_F(AdapterTest, CompileOnlyAnswersTheFrontEndsVerdict) {
  EXPECT_EQ(Stats(kAdapterVertex, 1), 1);
  EXPECT_EQ(Stats(kAdapterFragment, 2), 1);
  EXPECT_EQ(Stats(kAdapterBroken, 2), 0);
  // A syntax error, where the case before it is a name error; both must come back as 0, not as a
  // crash or a partial success.
  EXPECT_EQ(Stats("void main() { gl_Position = ; }", 1), 0);
  EXPECT_EQ(GetFrontEndCapabilityCounts().tableEntries, 32u);
  EXPECT_EQ(GetFrontEndCapabilityCounts().intTableDefaults, 8u);
  EXPECT_EQ(LiveContextCount(), live_);
}

// The double returns a link normally here, holding one failed fragment result. The 0 therefore
// comes from that stage's status, and the text from its log.
TEST_F(AdapterTest, AFailedStagesLogReachesTheTextExport) {
  testing::LinkDoubleScope driver;
  const auto [result, text] = Disassemble(kAdapterBroken, 2);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(testing::LinkDouble::calls, 1);
  EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("undefinedName"), std::string::npos) << text;
  EXPECT_EQ(LiveContextCount(), live_);
}

TEST_F(AdapterTest, ALinkThatThrowsAnswersUnexpectedError) {
  // One result exists when the double throws. It deletes its link but leaves the result with the
  // context, so the count check below also covers cleanup on the exception path.
  testing::LinkDoubleScope driver(/*throwAfter=*/1);
  const auto [result, text] = Disassemble(kAdapterFragment, 2);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "unexpected error.\n");
  EXPECT_EQ(LiveContextCount(), live_);
}

TEST_F(AdapterTest, ContextAndResultsThroughTheSeam) {
  CapabilityBlock capabilities;
  capabilities.Init();
  FrontEndOptions options{};
  InitOptionBlock(options);
  FrontEndContext* context = GetFrontEndFactory().GetOrCreate(capabilities, options, ChipKey{0, 1, 1});
  ASSERT_NE(context, nullptr);
  ShaderCompileRecord record;
  record.Init();
  // The length, 15, counts the characters without the terminator: 11 for the first line with its
  // newline and 4 for "END\n".
  const ShaderSourceDesc arb{"!!ARBvp1.0\nEND\n", 15, ShaderKind::ArbVertex, {0, 0, 0}};
  orv::SCLCompileResult* compiled = context->CompileShader(arb, record, nullptr);
  // A failed compile still yields a result object, marked by errorFlag, which has to be released
  // like a good one; releasing null is accepted too.
  ASSERT_NE(compiled, nullptr);
  EXPECT_EQ(compiled->errorFlag, 1u);
  context->ReleaseResult(compiled);
  context->ReleaseResult(nullptr);

  // Link results not handed back go with the context.
  testing::LinkDoubleScope driver;
  ProgramSources sources;
  sources.Init();
  for (auto [slot, text] : {std::pair{ProgramSources::kVertexSlot, kAdapterVertex}, {ProgramSources::kFragmentSlot, kAdapterFragment}}) {
    sources.slots[slot].shaderCount = 1;
    sources.slots[slot].sources.InitSized(1);
    sources.slots[slot].sources[0].PushCStr(text);
  }
  std::unique_ptr<LinkResultHolder> holder(context->LinkProgram(sources, record));
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->stages[LinkResultHolder::kVertex], nullptr);
  ASSERT_NE(holder->stages[LinkResultHolder::kFragment], nullptr);
  EXPECT_EQ(holder->stages[LinkResultHolder::kVertex]->errorFlag, 0u);
  EXPECT_EQ(holder->stages[LinkResultHolder::kGeometry], nullptr);
  // Only the vertex result is handed back. The fragment result is deliberately kept, so that
  // releasing the context has something left to clean up.
  context->ReleaseResult(holder->stages[LinkResultHolder::kVertex]);
  sources.Destroy();
  context->Release();
  EXPECT_EQ(LiveContextCount(), live_);
}

}  // namespace
}  // namespace orv::SCL
