/*
 * Takes a small linked program through stage preparation and compilation to a finished container,
 * with plain functions in place of the hardware compiler. The fixture installs those functions,
 * fills the program with IL, a uniform, a sampler and a fragment output, and restores the earlier
 * client afterwards. Its tests build a BeiProgramStage over that program, call CompileProgram and
 * then check status, symbols or container. The answer of the fake compile is a global that a test
 * sets before compiling. The last test uses the product compiler client and the fragment IL entry
 * point instead.
 */
#include "gl/backend/stage_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/os/memory.h"
#include "gl/backend/tests/container_test_support.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::backend {
namespace {

// Uses EXPECT because a fatal assertion can't be used in a function that returns a value. A bad
// program is reported with its text, and the words are returned anyway.
std::vector<uint32_t> Assemble(const std::string& text) {
  tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error << "\n" << text;
  return a.words;
}

// A linked program held in plain vectors that tests can edit. The accessors return spans over
// those vectors, so the object must outlive any stage built on it, and the vectors must not be
// resized while a span is in use.
struct ProgramDouble final : LinkedProgramView {
  std::vector<uint32_t> fragmentIl, vertexIl;
  StageResourceMap map;
  std::vector<LinkedUniform> uniforms;
  std::vector<LinkedSampler> samplers;
  std::vector<InterfaceItem> extra[2];
  std::vector<FragmentOutputItem> fragmentOutputs;
  std::vector<LinkedBlock> blocks;
  std::span<const LinkedBlock> Blocks(BackendStage) const override { return blocks; }

  std::span<const uint32_t> StageIl(BackendStage stage) const override {
    if (stage == BackendStage::kFragment) return fragmentIl;
    if (stage == BackendStage::kVertex) return vertexIl;
    // Stages other than fragment and vertex have no IL. The preparation failure test relies on
    // this by asking for geometry.
    return {};
  }
  const StageResourceMap& ResourceMap() const override { return map; }
  std::span<const LinkedUniform> Uniforms() const override { return uniforms; }
  std::span<const LinkedSampler> Samplers() const override { return samplers; }
  // The mask keeps any index within the two lists.
  std::span<const InterfaceItem> ExtraList(int which) const override { return extra[which & 1]; }
  std::span<const FragmentOutputItem> FragmentOutputs() const override { return fragmentOutputs; }
};

sc::SCHandle g_handle{};
// The compile callback has no parameter for test data, so its answer is passed through this
// global. SetUp resets it to 0, which means success.
int32_t g_answer = 0;
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
// Marks the registers as read before answering, whatever the answer is. Register 2 is among them,
// which is what keeps the "tint" uniform in the symbol records.
int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput* output) {
  output->bitSetA[0] = 0xffffffffu;  // registers 0-31 read
  return g_answer;
}
int32_t Destroy(sc::SCHandle*) { return 0; }
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
  image.record.assign(size, 0);
  image.code = {1, 2, 3, 4};
  return true;
}

class StagePreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answer = 0;
    previous_ = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
    context_.familyCode = 70;
    options_.stageMode = 1;
    program_.fragmentIl = Assemble("il_ps_2_0\ndcl_input_generic v1\nmov oC0, v1\nend\n");
    program_.vertexIl = Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n");
    LinkedUniform u;
    u.name = "tint";
    u.glType = 0x8B52;
    // One register per stage slot, with -1 where the uniform has none. Only slot 2 is bound, and
    // the fragment test reads it back through stageSlots[2].
    u.registers = {-1, -1, 2, -1, -1, -1};
    program_.uniforms = {u};
    LinkedSampler s;
    s.name = "tex";
    s.glType = 0x8B5E;
    s.units = {-1, -1, 0, -1, -1, -1};
    program_.samplers = {s};
    program_.fragmentOutputs = {{"colour", 0x8B52, 0}};
  }
  void TearDown() override { SetHwCompilerClient(previous_); }

  HwCompilerClient previous_{};
  BackendContext context_;
  BackendOptions options_;
  ProgramDouble program_;
};

// The same program must compile for both stages, each with its own result kind and section layout.
// Sections are checked by position, so a new or moved section in the container changes the indexes
// used here.
TEST_F(StagePreparation, FragmentAndVertexOfAProgramCompileIntoContainers) {
  for (BackendStage stage : {BackendStage::kFragment, BackendStage::kVertex}) {
    StageResult result;
    BeiProgramStage object(stage, context_, options_, program_, PatchTargetOptions{}, &result);
    BeiHelper helper(context_);
    ASSERT_EQ(object.CompileProgram(helper), 0) << result.log.CStr();
    ASSERT_EQ(object.StoreContainer(), 0);
    ASSERT_NE(result.container, nullptr);
    const auto sections = testing::Sections(result.container, result.containerSize);
    ASSERT_GE(sections.size(), 10u);
    if (stage == BackendStage::kFragment) {
      EXPECT_EQ(result.resultKind, 4);
      // The sampler sits on unit 0, so the mask of used units is 1 << 0 = 1.
      EXPECT_EQ(object.samplerTables.usedMask, 1u);
      // tint, tex and the fragment output; the uniform stays (register 2 is read).
      ASSERT_EQ(object.symbolRecords.size(), 3u);
      EXPECT_EQ(object.symbolRecords[0].stageSlots[2].binding, 2);
      EXPECT_EQ(object.symbolRecords[2].symbolClass, 66);
      EXPECT_EQ(sections[8].name, ".il");
    } else {
      EXPECT_EQ(result.resultKind, 2);
      EXPECT_EQ(sections[11].name, ".patchedil");
    }
  }
}

// Block symbols come only on the newer generations.
TEST_F(StagePreparation, BlockSymbolsOnlyOnTheNewerGenerations) {
  program_.blocks = {{"Lights", 0, nullptr, 1, true, false, {}}};
  for (int32_t generation : {0, 1}) {
    // A copy, so that the generation set here does not alter the fixture's context.
    BackendContext context = context_;
    context.generation = generation;
    StageResult result;
    BeiProgramStage object(BackendStage::kFragment, context, options_, program_, PatchTargetOptions{}, &result);
    BeiHelper helper(context);
    object.CompileProgram(helper);
    const bool hasBlock = std::any_of(object.symbols.begin(), object.symbols.end(),
                                      [](const BeiSymbol& s) { return s.symbolClass == 69; });
    EXPECT_EQ(hasBlock, generation == 1) << generation;
  }
}

// Geometry has no IL in this program, so CompileProgram stops with kStatusNoStageIl, both returned
// and stored in the result. The container pointer keeps the null it started with.
TEST_F(StagePreparation, PreparationFailureKeepsTheContainerPointer) {
  StageResult result;
  BeiProgramStage object(BackendStage::kGeometry, context_, options_, program_, PatchTargetOptions{}, &result);
  BeiHelper helper(context_);
  EXPECT_EQ(object.CompileProgram(helper), kStatusNoStageIl);
  EXPECT_EQ(result.status, kStatusNoStageIl);
  EXPECT_EQ(result.container, nullptr);
}

// A non-zero answer from the compiler counts as a refusal. Unlike missing IL, this still leaves a
// container in the result, without the test calling StoreContainer.
TEST_F(StagePreparation, RefusedProgramStillHasAFallbackContainer) {
  g_answer = 4;
  StageResult result;
  BeiProgramStage object(BackendStage::kVertex, context_, options_, program_, PatchTargetOptions{}, &result);
  BeiHelper helper(context_);
  EXPECT_EQ(object.CompileProgram(helper), kStatusHwCompileFailed);
  EXPECT_EQ(result.status, kStatusHwCompileFailed);
  ASSERT_NE(result.container, nullptr);
  // The fallback output list of a pre-fragment stage: position alone.
  ASSERT_EQ(object.outputs.size(), 1u);
  EXPECT_EQ(object.outputs[0].kind, 0u);
  EXPECT_STREQ(result.log.CStr(), "Vertex shader not supported by hardware");
}

}  // namespace
}  // namespace orv::backend

namespace orv::backend {
namespace {

// Through the hardware compiler itself: whatever it answers, the result has
// a status and a container that lists every section.
TEST(ProductCompiler, FragmentIlEndsWithAStatusAndAContainer) {
  const HwCompilerClient previous = SetHwCompilerClient(ProductHwCompilerClient());
  const std::vector<uint32_t> il = Assemble("il_ps_2_0\ndcl_input_generic v1\nmov oC0, v1\nend\n");
  BackendContext context;
  context.familyCode = 70;
  context.targetCode = 1;
  ShaderCompileRecord record;
  record.words[ShaderCompileRecord::kWordStageMode] = 1;
  std::unique_ptr<StageResult> result(
      CompileILFragmentBackEnd(record, il.data(), static_cast<uint32_t>(il.size() * 4), context));
  // Restored before the checks, so a fatal assertion can't leave the product client installed for
  // later tests.
  SetHwCompilerClient(previous);
  // Both outcomes are accepted, since the test does not fix what the real compiler answers. The
  // container must have its ten sections either way.
  EXPECT_TRUE(result->status == 0 || result->status == kStatusHwCompileFailed) << result->status;
  ASSERT_NE(result->container, nullptr);
  EXPECT_EQ(testing::Sections(result->container, result->containerSize).size(), 10u);
}

}  // namespace
}  // namespace orv::backend
