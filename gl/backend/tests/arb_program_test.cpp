// The ARB program path of the vertex and fragment objects, over an ARB
// program double and a hardware compiler double.
#include <gtest/gtest.h>

#include <cstring>

#include "gl/backend/stage_preparation.h"
#include "gl/backend/tests/container_test_support.h"
#include "ilasm/tests/assemble_helper.h"

namespace orv::backend {
namespace {

// A failed assembly is reported with its error and source text, but the test carries on with
// whatever words came out, because EXPECT does not stop it.
std::vector<uint32_t> Assemble(const std::string& text) {
  tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error << "\n" << text;
  return a.words;
}

// A linked program with nothing in it: every list is empty and the map keeps its constructed state
// of -1 slots, so what a test sees comes from the ARB program.
struct NoProgram final : LinkedProgramView {
  std::span<const uint32_t> StageIl(BackendStage) const override { return {}; }
  const StageResourceMap& ResourceMap() const override { return map; }
  std::span<const LinkedUniform> Uniforms() const override { return {}; }
  std::span<const LinkedSampler> Samplers() const override { return {}; }
  std::span<const InterfaceItem> ExtraList(int) const override { return {}; }
  std::span<const FragmentOutputItem> FragmentOutputs() const override { return {}; }
  StageResourceMap map;
};

// Answers with recognisable fixed values and records how it was called. The tests read released,
// fillCalls and limitsSeen to learn which steps ran, and set symbolsAnswer or slotsUsed to make a
// step fail.
struct ArbDouble final : ArbProgram {
  std::vector<uint32_t> tokens;
  std::vector<ArbParameterBinding> parameters;
  std::array<int32_t, 3> inputs{0, -1, -1};
  int32_t slotsUsed = 2;
  int released = 0;
  ArbStepStatus symbolsAnswer;
  int fillCalls = 0;
  const ResourceLimits* limitsSeen = nullptr;
  std::array<float, 4> literal{1.0f, 2.0f, 3.0f, 4.0f};

  std::span<const uint32_t> Tokens() const override { return tokens; }
  // The offset of 1000 makes the source of a copied word visible: a value of 1012 found later can
  // be traced to the ArbWord numbered 12.
  int32_t Word(ArbWord word) const override { return 1000 + static_cast<int32_t>(word); }
  uint8_t FlagByte() const override { return 0x5A; }
  std::span<const ArbParameterBinding> Parameters() const override { return parameters; }
  std::array<int32_t, 3> InputNumbers() const override { return inputs; }
  std::array<uint8_t, 32> FreeConstants(int which) const override {
    std::array<uint8_t, 32> bits{};
    // Set 0 has bits 0 to 3 free and the other set bits 4 to 7, so a mix-up of the two sets shows
    // as a wrong bit.
    bits[0] = which == 0 ? 0x0F : 0xF0;
    return bits;
  }
  ArbStepStatus FillSlots(std::vector<int32_t>& slotMap, std::span<int32_t>, StageResourceMap& map) override {
    ++fillCalls;
    // With the usual slotsUsed of 2 this appends 0, 1 and then the closing -1, the exact list the
    // vertex test expects in attributeMap.
    for (int32_t k = 0; k < slotsUsed; ++k) slotMap.push_back(k);
    slotMap.push_back(-1);
    map.SetWord(0, 7);
    return {};
  }
  ArbStepStatus AppendSymbols(std::vector<int32_t>&, std::span<int32_t> scratch, std::vector<BeiSymbol>& symbols,
                              const ResourceLimits* limits) override {
    // The scratch span must already have its full length when the symbols are appended.
    EXPECT_EQ(scratch.size(), ArbProgram::kSlotEntries);
    limitsSeen = limits;
    BeiSymbol s;
    s.symbolClass = 0;
    s.name = "program.env[0]";
    symbols.push_back(s);
    // The symbol is added before the answer is given, so a failing answer still leaves one symbol
    // behind.
    return symbolsAnswer;
  }
  void SetSamplerTypes(SamplerTables& tables) override { tables.usedMask = 0b11; }
  void ReleaseOwnedArrays() override { ++released; }
};

sc::SCHandle g_handle{};
// What the compile double answers; 0 is success. SetUp sets it back to 0, since it outlives a
// single test.
int32_t g_answer = 0;
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*) { return g_answer; }
int32_t Destroy(sc::SCHandle*) { return 0; }
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
  // Leaves four bytes of code and a zeroed record of the requested size, so that a compile
  // answering 0 also has machine code to show.
  image.record.assign(size, 0);
  image.code = {1, 2, 3, 4};
  return true;
}

class ArbPath : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answer = 0;
    // The client is shared by the whole process, so the earlier one is kept here and put back in
    // TearDown.
    previous_ = SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
    context_.familyCode = 70;
    options_.stageMode = 1;
    fragment_.tokens = Assemble("il_ps_2_0\ndcl_input_generic v1\nmov oC0, v1\nend\n");
    vertex_.tokens = Assemble("il_vs_2_0\ndcl_output_position o0\nmov o0, v1\nend\n");
  }
  void TearDown() override { SetHwCompilerClient(previous_); }

  HwCompilerClient previous_{};
  BackendContext context_;
  BackendOptions options_;
  PatchTargetOptions targetOptions_;
  NoProgram none_;
  ArbDouble fragment_, vertex_;
};

TEST_F(ArbPath, VertexProgramCompilesWithItsParametersAndCounters) {
  static const float kValue[4] = {0.5f, 0.25f, 2.0f, -1.0f};
  // The first number of each binding picks its kind. Here 3 gives a state-bound literal in block
  // 3, 64 a supplied one and 80 a literal of the program itself; the checks below follow these
  // three in order.
  vertex_.parameters = {{3, 2, 4, nullptr, 0}, {64, 5, 0, nullptr, 1}, {80, 6, 0, kValue, 2}, {99, 1, 0, nullptr}};
  // Position is on input 0 and the fog coordinate on input 3; both numbers must turn up in the
  // program information.
  vertex_.inputs = {0, 3, -1};
  StageResult result;
  BeiProgramStage object(BackendStage::kVertex, context_, options_, none_, targetOptions_, &result);
  BeiHelper helper(context_);
  ASSERT_EQ(object.CompileArbProgram(vertex_, helper), 0) << result.log.CStr();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.resultKind, 0);
  ASSERT_NE(result.container, nullptr);
  // Compares addresses: the symbol step must get the object's own vertex limits, not a copy of
  // them.
  EXPECT_EQ(vertex_.limitsSeen, &object.vertexLimits);

  ASSERT_GE(object.literals.size(), 3u);
  const StateBlockLayout block3 = FixedStateLayout(3);
  EXPECT_EQ(object.literals[0].kind, LiteralDeclaration::kStateBound);
  // Element 2 of block 3 with offset 4, counted from the base of the block in steps of its stride.
  EXPECT_EQ(object.literals[0].index, block3.base + 2 * block3.stride + 4);
  EXPECT_EQ(object.literals[1].kind, LiteralDeclaration::kSupplied);
  EXPECT_EQ(object.literals[1].index, 5);
  // Each value goes to the parameter's own constant register.
  EXPECT_EQ(object.literals[0].location, 0);
  EXPECT_EQ(object.literals[1].location, 1);
  EXPECT_EQ(object.literals[2].location, 2);
  EXPECT_EQ(object.literals[2].kind, LiteralDeclaration::kProgramLiteral);
  float value[4];
  // The literal is copied out byte by byte, so its stored form does not matter to the float
  // comparison.
  std::memcpy(value, object.literals[2].value.data(), sizeof value);
  EXPECT_EQ(value[3], -1.0f);

  ASSERT_NE(object.ProgramInfo(), nullptr);
  EXPECT_EQ(object.ProgramInfo()->positionInput, 0);
  EXPECT_EQ(object.ProgramInfo()->fogCoordInput, 3);
  EXPECT_EQ(object.ProgramInfo()->fogCoordInputFixed, 1);
  // The second set was given as 0xF0 in its first byte, so bit 4 is free and bit 0 is not.
  EXPECT_TRUE(object.ProgramInfo()->freeSecondConstants.test(4));
  EXPECT_FALSE(object.ProgramInfo()->freeSecondConstants.test(0));
  EXPECT_EQ(object.attributeMap, (std::vector<int32_t>{0, 1, -1}));
  EXPECT_EQ(object.samplerTables.usedMask, 0b11u);
  // Less the double's 1000, these three words come from the ArbWords numbered 12, 14 and 176.
  EXPECT_EQ(object.hwInfo.words[37], 1012u);
  EXPECT_EQ(object.hwInfo.words[42], 1014u);
  EXPECT_EQ(object.hwInfo.words[51], 1176u);
  EXPECT_EQ(object.hwInfo.words[54], 0x5Au);
}

TEST_F(ArbPath, FragmentPreparationFailureIsAnInternalError) {
  fragment_.tokens = {0xFFFFFFFFu};  // no header: the patcher refuses it
  StageResult result;
  // Text is put in first to show that a fragment failure replaces the log instead of adding to it.
  result.log.Append("earlier text");
  BeiProgramStage object(BackendStage::kFragment, context_, options_, none_, targetOptions_, &result);
  BeiHelper helper(context_);
  const int32_t status = object.CompileArbProgram(fragment_, helper);
  EXPECT_NE(status, 0);
  EXPECT_EQ(result.status, status);
  EXPECT_STREQ(result.log.CStr(), kArbInternalError);
  // The fragment path gives the program's arrays back once, even though the preparation failed.
  EXPECT_EQ(fragment_.released, 1);
  EXPECT_EQ(result.container, nullptr);
}

TEST_F(ArbPath, VertexPreparationFailureKeepsTheLog) {
  // Every slot taken: the edge flag has none.
  targetOptions_.edgeFlag = 1;
  vertex_.slotsUsed = ArbProgram::kSlotEntries + 1;
  StageResult result;
  result.log.Append("earlier text");
  BeiProgramStage object(BackendStage::kVertex, context_, options_, none_, targetOptions_, &result);
  BeiHelper helper(context_);
  EXPECT_EQ(object.CompileArbProgram(vertex_, helper), 9);
  EXPECT_EQ(result.status, 9);
  // Unlike the fragment path, the vertex path leaves the earlier text in place and does not
  // release the program's arrays.
  EXPECT_STREQ(result.log.CStr(), "earlier text");
  EXPECT_EQ(vertex_.released, 0);
}

TEST_F(ArbPath, ProgramOutOfInputRegistersFailsWithItsLine) {
  vertex_.symbolsAnswer = {kArbStatusOutOfInputs, "out of input registers"};
  g_answer = 1;  // a compile would be refused: it must not be reached
  StageResult result;
  BeiProgramStage object(BackendStage::kVertex, context_, options_, none_, targetOptions_, &result);
  BeiHelper helper(context_);
  EXPECT_EQ(object.CompileArbProgram(vertex_, helper), kArbStatusOutOfInputs);
  EXPECT_EQ(result.status, kArbStatusOutOfInputs);
  // The line break is added on the way into the log; the message given above has none.
  EXPECT_STREQ(result.log.CStr(), "out of input registers\n");
  // Symbols are appended before slots are filled, so a failure there must end the work with no
  // fill call.
  EXPECT_EQ(vertex_.fillCalls, 0);
  EXPECT_EQ(result.container, nullptr);
}

TEST_F(ArbPath, RefusedCompilesAnswerTheirMessages) {
  struct Case {
    int32_t answer;
    int32_t status;
    const char* text;
  };
  // Answers 7 and 8 keep their number as the status and get their own text, while 5 becomes the
  // general status 12.
  const Case cases[] = {{7, 7, kArbTooManyAlu}, {8, 8, kArbTooManyFetches}, {5, 12, "Fragment Shader not supported by HW"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    g_answer = k.answer;
    StageResult result;
    // Each round works on a fresh copy, so calls made in one round leave no trace in the next.
    ArbDouble program = fragment_;
    BeiProgramStage object(BackendStage::kFragment, context_, options_, none_, targetOptions_, &result);
    BeiHelper helper(context_);
    EXPECT_EQ(object.CompileArbProgram(program, helper), k.status);
    EXPECT_EQ(result.status, k.status);
    EXPECT_EQ(result.resultKind, 1);
    EXPECT_STREQ(result.log.CStr(), k.text);
    EXPECT_STREQ(object.Log().CStr(), k.text);
  }
}

TEST_F(ArbPath, OtherStagesDoNothing) {
  StageResult result;
  BeiProgramStage object(BackendStage::kGeometry, context_, options_, none_, targetOptions_, &result);
  BeiHelper helper(context_);
  // The double would add a symbol if asked, so the empty symbol list below proves that the
  // geometry stage returned before that step.
  EXPECT_EQ(object.CompileArbProgram(vertex_, helper), 0);
  EXPECT_EQ(result.container, nullptr);
  EXPECT_TRUE(object.symbols.empty());
}

}  // namespace
}  // namespace orv::backend
