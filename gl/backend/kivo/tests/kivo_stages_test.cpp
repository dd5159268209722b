// The Kivo stage predicates and the stage state the fragment stage reports.
#include "gl/backend/kivo/kivo_stages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace orv::backend::kivo {
namespace {

TEST(KivoStages, DoubleTypes) {
  EXPECT_TRUE(IsDoubleGLType(0, 0x8F4E));
  EXPECT_TRUE(IsDoubleGLType(0, 0x140A));
  EXPECT_TRUE(IsDoubleGLType(0, 0x8FFD));
  EXPECT_FALSE(IsDoubleGLType(0, 0x1406));
  EXPECT_TRUE(IsDoubleGLType(1, 0x1406));
}

TEST(KivoStages, TexCoords) {
  const int32_t inputs[] = {3, 5, 3};
  EXPECT_EQ(TexCoordIndexOfInput(inputs, 5), 1);
  EXPECT_EQ(TexCoordIndexOfInput(inputs, 4), -1);
  uint32_t mask = 0;
  EXPECT_EQ(TexCoordMaskOfInputs(mask, inputs), 0u);
  mask = 1u << 3;
  EXPECT_EQ(TexCoordMaskOfInputs(mask, inputs), 0b101u);
  EXPECT_EQ(mask, 0u);
}

TEST(KivoStages, StageState) {
  StageStateRecord r;
  GetStageState({1, 6}, r);
  EXPECT_EQ(r.flag, 1);
  EXPECT_EQ(r.outputWord, 6);
  EXPECT_TRUE(MatchesStageState({1, 6}, r));
  EXPECT_FALSE(MatchesStageState({0, 7}, r));
  // An output word of -1 matches unless the flag test fails.
  EXPECT_TRUE(MatchesStageState({0, -1}, r));
  StageStateRecord cleared;
  EXPECT_FALSE(MatchesStageState({1, -1}, cleared));
}

}  // namespace
}  // namespace orv::backend::kivo

namespace orv::backend::kivo {
namespace {

// Declaration counts come from the compiler: at most the table's entries.
TEST(KivoStages, InputDeclarationCountsAreBounded) {
  for (KivoStage stage : {KivoStage::kVertex, KivoStage::kFragment}) {
    StageOutputImage o;
    o.record.assign(OutputRecordBytes(stage), 0);
    const uint32_t countWord = stage == KivoStage::kFragment ? kOutFragmentInputCount : kOutVertexInputCount;
    for (int i = 0; i < 4; ++i) o.record[4 * countWord + i] = 0xFF;
    EXPECT_EQ(InputDeclarations(stage, o).size(), stage == KivoStage::kFragment ? 48u : 32u);
    o.record.resize(kFragmentInputs + 20 * 3);  // a short record: only what is there
    if (stage == KivoStage::kFragment) {
      EXPECT_EQ(InputDeclarations(stage, o).size(), 0u);
    }
  }
}

}  // namespace
}  // namespace orv::backend::kivo

#include "gl/backend/tests/container_test_support.h"
#include "gl/backend/tests/test_program_view.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::backend::kivo {
namespace {

sc::SCHandle g_handle{};
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*) { return 0; }
int32_t Destroy(sc::SCHandle*) { return 0; }
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
  image.record.assign(size, 0);
  image.code = {1, 2, 3, 4, 5, 6, 7, 8};
  return true;
}

// An IL-source stage of the oldest generation writes its hardware shader
// record as ".text": the header, then the code.
TEST(KivoStages, IlStagesWriteTheirHardwareShaderRecord) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  ShaderCompileRecord record;
  record.words[ShaderCompileRecord::kWordStageMode] = 1;
  BackendContext context;
  context.familyCode = 70;
  const uint32_t tokens[] = {0x1, 0x2};
  for (bool fragment : {false, true}) {
    std::unique_ptr<StageResult> result(
        fragment ? CompileILFragmentBackEnd(record, tokens, sizeof tokens, context, &MakeKivoIlStage)
                 : CompileILVertexBackEnd(record, tokens, sizeof tokens, context, &MakeKivoIlStage));
    ASSERT_EQ(result->status, 0) << result->log.Text();
    bool found = false;
    for (const auto& s : testing::Sections(result->container, result->containerSize)) {
      if (s.name != ".text") continue;
      found = true;
      const uint32_t header = fragment ? kFragmentHeaderBytes : kVertexHeaderBytes;
      ASSERT_EQ(s.size, header + 8);
      EXPECT_EQ(testing::U32(s.data), header);
      EXPECT_EQ(s.data[header], 1);
    }
    EXPECT_TRUE(found);
  }
  SetHwCompilerClient(previous);
}

// A minimal ARB program: its IL and nothing else.
struct MinimalArb final : ArbProgram {
  std::vector<uint32_t> tokens;
  std::span<const uint32_t> Tokens() const override { return tokens; }
  int32_t Word(ArbWord) const override { return 0; }
  uint8_t FlagByte() const override { return 0; }
  std::span<const ArbParameterBinding> Parameters() const override { return {}; }
  std::array<int32_t, 3> InputNumbers() const override { return {0, -1, -1}; }
  std::array<uint8_t, 32> FreeConstants(int) const override { return {}; }
  ArbStepStatus FillSlots(std::vector<int32_t>& slotMap, std::span<int32_t>, StageResourceMap&) override {
    slotMap.push_back(-1);
    return {};
  }
  ArbStepStatus AppendSymbols(std::vector<int32_t>&, std::span<int32_t>, std::vector<BeiSymbol>&,
                              const ResourceLimits*) override {
    return {};
  }
  void SetSamplerTypes(SamplerTables&) override {}
  void ReleaseOwnedArrays() override {}
};

// ARB programs compile with the generation's classes into the caller's
// result, with the generation's hardware shader record.
TEST(KivoStages, ArbProgramsCompileIntoKivoRecords) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  ShaderCompileRecord record;
  record.words[ShaderCompileRecord::kWordStageMode] = 1;
  BackendContext context;
  context.familyCode = 70;
  for (BackendStage stage : {BackendStage::kVertex, BackendStage::kFragment, BackendStage::kGeometry}) {
    MinimalArb program;
    const char* text = stage == BackendStage::kFragment ? "il_ps_2_0\ndcl_input_generic v1\nmov oC0, v1\nend\n"
                                                         : "il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n";
    tamsel::test::Assembled a = tamsel::test::Assemble(text);
    ASSERT_EQ(a.result, 1) << a.error;
    program.tokens = a.words;
    StageResult result;
    const int32_t status = CompileKivoArbStage(stage, context, record, program, nullptr, result);
    if (stage == BackendStage::kGeometry) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(result.container, nullptr);  // nothing to do for other stages
      continue;
    }
    ASSERT_EQ(status, 0) << result.log.Text();
    EXPECT_EQ(result.resultKind, stage == BackendStage::kVertex ? 0 : 1);
    bool found = false;
    for (const auto& s : testing::Sections(result.container, result.containerSize))
      if (s.name == ".text") {
        found = true;
        const uint32_t header = stage == BackendStage::kFragment ? kFragmentHeaderBytes : kVertexHeaderBytes;
        EXPECT_EQ(s.size, header + 8);
      }
    EXPECT_TRUE(found);
  }
  SetHwCompilerClient(previous);
}

}  // namespace
}  // namespace orv::backend::kivo

namespace orv::backend::kivo {
namespace {

using FeedbackProgram = testing::TestProgramView;

int g_compiles = 0;
std::vector<uint32_t> g_description;  // what the last compile's input pointed at
int32_t CountingCompile(sc::SCHandle*, sc::SCCompileInput* input, sc::SCCompileOutput*) {
  ++g_compiles;
  g_description.assign(input->targetDescription, input->targetDescription + input->targetDescriptionWords);
  return 0;
}

TEST(KivoStages, TransformFeedbackIsLaidOutBeforeTheCompile) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &CountingCompile, &Destroy, &Collect});
  BackendContext context;
  context.familyCode = 70;
  BackendOptions options;
  options.stageMode = 1;
  FeedbackProgram program;
  program.il = tamsel::test::Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n").words;
  program.outputs = {{"tint", 0x8B52, 3, 0}};
  program.names = {"tint"};
  {
    g_compiles = 0;
    auto object = CreateKivoStage(BackendStage::kVertex, context, options, program, {}, nullptr);
    BeiHelper helper(context);
    EXPECT_EQ(object->CompileProgram(helper), 0);
    EXPECT_EQ(g_compiles, 1);
    EXPECT_EQ(object->streamOut->count, 1u);
    EXPECT_EQ(object->streamOut->elements[0].reg, 3u);
    EXPECT_EQ(object->streamOutInfo.strides[0], 4);
  }
  {
    // The compile input points at the helper's description: the vertex
    // stage's words and the laid-out element at their numbers.
    g_description.clear();
    auto object = CreateKivoStage(BackendStage::kVertex, context, options, program, {}, nullptr);
    BeiKivoHelper helper(context);
    EXPECT_EQ(object->CompileProgram(helper), 0);
    using W = TargetDescriptionWord;
    ASSERT_EQ(g_description.size(), W::kCount);
    EXPECT_EQ(g_description[W::kStage], 2u);
    EXPECT_EQ(g_description[W::kLimitB], 124u);
    EXPECT_EQ(g_description[W::kStreamOutEnabled], 1u);
    EXPECT_EQ(g_description[W::kStreamOutCount], 1u);
    EXPECT_EQ(g_description[W::kStreamOutElements], 3u);      // register
    EXPECT_EQ(g_description[W::kStreamOutElements + 3], 15u);  // component mask
    // A fragment stage compiled next with the same helper carries no
    // stream output of the vertex stage.
    auto fragment = CreateKivoStage(BackendStage::kFragment, context, options, program, {}, nullptr);
    fragment->CompileProgram(helper);
    ASSERT_EQ(g_description.size(), W::kCount);
    EXPECT_EQ(g_description[W::kStreamOutCount], 0u);
    EXPECT_EQ(g_description[W::kStreamOutEnabled], 0u);
    EXPECT_EQ(g_description[W::kStreamOutElements], 0u);
  }
  {
    // A name the stage does not write fails the stage before the compile.
    program.names = {"tint", "missing"};
    g_compiles = 0;
    auto object = CreateKivoStage(BackendStage::kVertex, context, options, program, {}, nullptr);
    BeiHelper helper(context);
    EXPECT_EQ(object->CompileProgram(helper), 1);
    EXPECT_EQ(g_compiles, 0);
    EXPECT_EQ(object->Result()->status, 1);
    EXPECT_STREQ(object->Result()->log.Text(), "missing was not declared as an output in current vertex shader!\n");
    EXPECT_EQ(object->Result()->container, nullptr);
  }
  SetHwCompilerClient(previous);
}

}  // namespace
}  // namespace orv::backend::kivo

namespace orv::backend::kivo {
namespace {

// A vertex program with a sampler, a uniform and two linked varyings.
class InterfaceProgram final : public LinkedProgramView {
 public:
  InterfaceProgram() {
    sampler.name = "s";
    sampler.glType = 0x8B5E;
    sampler.units[0] = 3;
    uniform.name = "u";
    uniform.glType = 0x8B52;
    uniform.registers[0] = 4;
  }
  std::span<const uint32_t> StageIl(BackendStage) const override { return il; }
  const StageResourceMap& ResourceMap() const override { return map; }
  std::span<const LinkedUniform> Uniforms() const override { return {&uniform, 1}; }
  std::span<const LinkedSampler> Samplers() const override { return {&sampler, 1}; }
  std::span<const InterfaceItem> ExtraList(int) const override { return {}; }
  std::span<const FragmentOutputItem> FragmentOutputs() const override { return {}; }
  std::span<const LinkedVarying> LinkedVaryings(BackendStage) const override { return varyings; }

  std::vector<uint32_t> il;
  StageResourceMap map;
  LinkedSampler sampler;
  LinkedUniform uniform;
  std::vector<LinkedVarying> varyings = {{"gl_Position", 5, 0, 0, 0}, {"tint", 9, 2, 6, 0}};
};

void PutWord(std::vector<uint8_t>& r, uint32_t byte, uint32_t v) { std::memcpy(r.data() + byte, &v, 4); }

// Exports position, point size and generic 2; uses resources 0 and 3.
bool CollectExports(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
  image.record.assign(size, 0);
  image.code = {1, 2, 3, 4, 5, 6, 7, 8};
  PutWord(image.record, 4 * kOutVertexParamCount, 3);
  const uint8_t exports[3][2] = {{0, 0}, {1, 0}, {6, 2}};
  for (uint32_t k = 0; k < 3; ++k) {
    image.record[kVertexExports + kEntryBytes * k] = exports[k][0];
    image.record[kVertexExports + kEntryBytes * k + 1] = exports[k][1];
  }
  PutWord(image.record, 4 * kOutUsedResourceMask, 0b1001);
  return true;
}

// After a compile the vertex stage describes what it writes from the
// compile's export list (named by the linked varyings) and what it reads:
// the used resources, the linked sampler's unit first; with the stage-mode
// word not 1 also its symbols' slots.
TEST(KivoStages, CompiledStageDescribesItsExportsAndResources) {
  const HwCompilerClient previous = SetHwCompilerClient({&Create, &Compile, &Destroy, &CollectExports});
  BackendContext context;
  context.familyCode = 70;
  InterfaceProgram program;
  program.il = tamsel::test::Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n").words;
  for (int32_t mode : {1, 2}) {
    BackendOptions options;
    options.stageMode = mode;
    auto object = CreateKivoStage(BackendStage::kVertex, context, options, program, {}, nullptr);
    BeiHelper helper(context);
    ASSERT_EQ(object->CompileProgram(helper), 0) << object->Result()->log.Text();

    // The point-size flag is clear: the point-size export reads as generic.
    ASSERT_EQ(object->outputTable.size(), 3u);
    EXPECT_EQ(object->outputTable[1].usage, 6);
    struct Out {
      uint32_t kind, index, location, extra;
      const char* name;
    };
    const Out expected[] = {{0, 0, 0, 5, "gl_Position"}, {4, 0, 0, 0, nullptr}, {4, 2, 0, 9, "tint"}};
    ASSERT_EQ(object->outputs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const InterfaceOutputRecord& o = object->outputs[i];
      EXPECT_EQ(o.kind, expected[i].kind) << i;
      EXPECT_EQ(o.index, expected[i].index) << i;
      EXPECT_EQ(o.location, expected[i].location) << i;
      EXPECT_EQ(o.extra, expected[i].extra) << i;
      EXPECT_STREQ(o.name ? o.name : "", expected[i].name ? expected[i].name : "") << i;
    }

    std::vector<std::array<uint32_t, 3>> inputs;
    for (const InterfaceInputRecord& r : object->inputs) inputs.push_back({r.kind, r.index, r.location});
    std::vector<std::array<uint32_t, 3>> want = {{7, 3, 3}, {5, 3, 3}, {4, 0, 0}};
    if (mode != 1) want.push_back({6, 0, 0});  // the uniform's slot
    EXPECT_EQ(inputs, want) << "stage mode " << mode;
  }
  SetHwCompilerClient(previous);
}

// The export count comes from the compiler: at most the list's 48 entries.
TEST(KivoStages, ExportListCountIsBounded) {
  StageOutputImage o;
  o.record.assign(OutputRecordBytes(KivoStage::kGeometry), 0);
  PutWord(o.record, 4 * kOutGeometryExportCount, 0xFFFFFFFFu);
  EXPECT_EQ(HardwareOutputs(KivoStage::kGeometry, o, 0).size(), 48u);
  o.record.resize(kGeometryExports + kEntryBytes * 2);
  EXPECT_EQ(HardwareOutputs(KivoStage::kGeometry, o, 0).size(), 0u);  // the count word is gone too
  EXPECT_TRUE(HardwareOutputs(KivoStage::kFragment, o, 0).empty());
}

}  // namespace
}  // namespace orv::backend::kivo
