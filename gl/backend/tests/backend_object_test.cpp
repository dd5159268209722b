/*
 * Runs the IL back end from raw bytes to a finished container, with a compiler double installed in
 * place of the hardware compiler. The fixture resets the double's switches, a test changes one of
 * them and compiles, and the container's sections are then read back. The later tests skip the
 * compile and work on back-end objects and stage sets directly. There a result the object made for
 * itself has to be taken with TakeResult and deleted, while a result passed in stays with the
 * test.
 */
#include "gl/backend/backend_object.h"

#include <gtest/gtest.h>

#include "analysis/os/memory.h"
#include "gl/backend/tests/container_test_support.h"

namespace orv::backend {
namespace {

using testing::Names;
using testing::Sections;

// The compiler double: a handle of its own, a compile that answers `answer`
// and marks register 0 used.
struct CompilerDouble {
  // The client takes plain functions, so the double's state has to be static. SetUp resets the
  // switches and counters; lastInput keeps the input of the latest compile.
  static inline int32_t answer = 0;
  static inline bool refuseCreate = false;
  static inline int created = 0, destroyed = 0;
  static inline sc::SCCompileInput lastInput{};
  static inline sc::SCHandle handle{};

  static sc::SCHandle* Create(const sc::SCClientRecord* record, const void* pointer, uint32_t) {
    // A null handle is how a missing compiler shows itself. Refused calls are not counted, so
    // created and destroyed can be compared directly.
    if (refuseCreate || !record || !pointer) return nullptr;
    ++created;
    return &handle;
  }
  static int32_t Compile(sc::SCHandle*, sc::SCCompileInput* input, sc::SCCompileOutput* output) {
    // Copies only the structure itself. Pointers inside it still refer to the caller's storage, so
    // the tests compare them with null and do not follow them.
    lastInput = *input;
    // The register is marked only on success; a refused compile leaves the output as it came in.
    if (answer == 0) output->bitSetA[0] |= 1u;
    return answer;
  }
  static int32_t Destroy(sc::SCHandle*) {
    ++destroyed;
    return 0;
  }
  static inline bool leaveCode = true;
  static bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, StageOutputImage& image) {
    // Returns before touching the image, which gives a compile that answered 0 but has no code.
    if (!leaveCode) return false;
    image.record.assign(size, 0);
    image.code = {0xAA, 0xBB, 0xCC, 0xDD};
    return true;
  }
};

class BackendObject : public ::testing::Test {
 protected:
  void SetUp() override {
    CompilerDouble::answer = 0;
    CompilerDouble::refuseCreate = false;
    CompilerDouble::leaveCode = true;
    CompilerDouble::created = CompilerDouble::destroyed = 0;
    // The client is process-wide, so TearDown has to put the earlier one back for tests outside
    // this fixture.
    previous_ = SetHwCompilerClient(
        {&CompilerDouble::Create, &CompilerDouble::Compile, &CompilerDouble::Destroy, &CompilerDouble::Collect});
    context_.familyCode = 70;
    context_.chipIndex = 0;
    record_.words[ShaderCompileRecord::kWordStageMode] = 1;
  }
  void TearDown() override { SetHwCompilerClient(previous_); }

  std::unique_ptr<StageResult> Fragment(std::vector<uint8_t> bytes) {
    // The back end hands over a raw pointer that the caller owns; wrapping it at once frees it
    // even when an ASSERT leaves the test early.
    return std::unique_ptr<StageResult>(
        CompileILFragmentBackEnd(record_, bytes.data(), static_cast<uint32_t>(bytes.size()), context_));
  }

  HwCompilerClient previous_{};
  BackendContext context_;
  ShaderCompileRecord record_;
};

// Nine bytes: the tokens 1 and 2, low byte first, and one byte that does not fill a token.
std::vector<uint8_t> SomeIl() { return {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0x03}; }

TEST_F(BackendObject, IlFragmentCompilesIntoAContainer) {
  auto result = Fragment(SomeIl());
  ASSERT_EQ(result->status, 0);
  EXPECT_EQ(result->resultKind, 9);
  ASSERT_NE(result->container, nullptr);
  const auto s = Sections(result->container, result->containerSize);
  ASSERT_EQ(s.size(), 10u);
  EXPECT_EQ(s[8].name, ".il");
  EXPECT_EQ(s[8].size, 4u + 8u);  // two whole tokens; the trailing byte is dropped
  EXPECT_EQ(CompilerDouble::created, 1);
  // Each handle created must also be destroyed, here after a compile that succeeded.
  EXPECT_EQ(CompilerDouble::destroyed, 1);
  // The program reaches the compiler with its request words.
  EXPECT_NE(CompilerDouble::lastInput.optionWords, nullptr);
  EXPECT_EQ(CompilerDouble::lastInput.programWord, 2u);
}

// A compile that answers 0 but leaves no machine code is refused, never a
// success without code.
TEST_F(BackendObject, CompileWithoutMachineCodeIsRefused) {
  CompilerDouble::leaveCode = false;
  auto result = Fragment(SomeIl());
  EXPECT_EQ(result->status, kStatusHwCompileFailed);
  EXPECT_STREQ(result->log.CStr(), "Fragment Shader not supported by HW");
  // The refusal still produces a container; its .text section, where there is one, must be empty.
  ASSERT_NE(result->container, nullptr);
  for (const auto& section : Sections(result->container, result->containerSize))
    if (section.name == ".text") {
      EXPECT_EQ(section.size, 0u);
    }
}

TEST_F(BackendObject, RefusedCompileStillWritesAContainerWithStatus12) {
  // Answer 7 is not passed on here: in the IL path it turns into the general failure status, and
  // the container keeps its ten sections.
  CompilerDouble::answer = 7;
  auto result = Fragment(SomeIl());
  EXPECT_EQ(result->status, kStatusHwCompileFailed);
  ASSERT_NE(result->container, nullptr);
  EXPECT_EQ(Sections(result->container, result->containerSize).size(), 10u);
  EXPECT_STREQ(result->log.CStr(), "Fragment Shader not supported by HW");
}

// The "info" words the hardware-information step sets: the compiled flag
// after a compile, the reset words after a refused one.
TEST_F(BackendObject, HardwareInformationAfterCompiledAndRefusedStages) {
  // This 9 is what a refused vertex compile is expected to show in info word 11 below.
  record_.words[ShaderCompileRecord::kWordVertexLimitB] = 9;
  // Reads word n of the "info" section. A section that is absent or too short gives 0xDEAD, which
  // matches none of the expected values, so it cannot pass by chance.
  auto infoWord = [](const StageResult& r, uint32_t n) -> uint32_t {
    for (const auto& s : Sections(r.container, r.containerSize))
      if (s.name == "info" && s.size >= 4 * (n + 1)) return testing::U32(s.data + 4 * n);
    return 0xDEADu;
  };
  struct Case {
    bool vertex;
    int32_t answer;
    uint32_t word, value;
  };
  // Word 53 becomes 1 only for the fragment that compiled. It is 0 after a refusal, and for the
  // vertex stage it stays 0 even after a success.
  const Case cases[] = {
      {false, 0, 53, 1},  {false, 7, 53, 0}, {false, 7, 7, 15},
      {true, 7, 11, 9},   {true, 7, 53, 0},  {true, 0, 53, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << (k.vertex ? "vertex" : "fragment") << " answer " << k.answer << " word "
                                    << k.word);
    CompilerDouble::answer = k.answer;
    const std::vector<uint8_t> bytes = SomeIl();
    std::unique_ptr<StageResult> result(
        k.vertex ? CompileILVertexBackEnd(record_, bytes.data(), static_cast<uint32_t>(bytes.size()), context_)
                 : CompileILFragmentBackEnd(record_, bytes.data(), static_cast<uint32_t>(bytes.size()), context_));
    ASSERT_NE(result->container, nullptr);
    EXPECT_EQ(infoWord(*result, k.word), k.value);
  }
}

TEST_F(BackendObject, NoCompilerTakesTheUnsupportedPath) {
  CompilerDouble::refuseCreate = true;
  std::vector<uint8_t> bytes(8, 0);
  auto result = std::unique_ptr<StageResult>(CompileILVertexBackEnd(record_, bytes.data(), 8, context_));
  EXPECT_EQ(result->status, kStatusHwCompileFailed);
  // The kind tells the stage: 8 for an IL vertex shader here, 9 for the fragment shader above.
  EXPECT_EQ(result->resultKind, 8);
  EXPECT_STREQ(result->log.CStr(), "Vertex shader not supported by hardware");
  ASSERT_NE(result->container, nullptr);
  // The section name table is written last, so finding it at the end shows that the container was
  // completed without a compiler.
  EXPECT_EQ(Names(Sections(result->container, result->containerSize)).back(), ".shstrtab");
}

TEST_F(BackendObject, TokensFromBytes) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  // Up to three bytes cannot fill a token, so the result is empty.
  for (uint32_t n = 0; n <= 3; ++n) EXPECT_TRUE(TokensFromBytes(bytes, n).empty());
  // Bytes 1, 2, 3, 4 form one token with the first byte lowest; the fifth byte is dropped.
  EXPECT_EQ(TokensFromBytes(bytes, 5), (std::vector<uint32_t>{0x04030201u}));
  EXPECT_TRUE(TokensFromBytes(nullptr, 8).empty());
}

TEST_F(BackendObject, FlatOutputWithoutAFlatRecordIsAFailure) {
  // Asks for flat output while nothing supplies the record for it. Unlike a refused compile, this
  // failure leaves no container at all.
  record_.words[ShaderCompileRecord::kWordFlatOutput] = 1;
  auto result = Fragment(SomeIl());
  EXPECT_NE(result->status, 0);
  EXPECT_EQ(result->container, nullptr);
}

TEST_F(BackendObject, StoreContainerKeepsAnEarlierContainer) {
  StageResult result;
  result.container = static_cast<uint8_t*>(os::MemAlloc(1, 4));
  result.containerSize = 4;
  uint8_t* earlier = result.container;
  BeiBase object(BackendStage::kFragment, context_, BackendOptions::From(record_), &result);
  // A result that already has a container is not an error: the answer is 0, and both pointer and
  // size stay as they were.
  EXPECT_EQ(object.StoreContainer(), 0);
  EXPECT_EQ(result.container, earlier);
  EXPECT_EQ(result.containerSize, 4u);
}

TEST_F(BackendObject, MapUavIds) {
  const std::vector<uint32_t> tokens;
  struct Case {
    int generation, mode;
    uint32_t mask;
    // Ids go up by 2 for each used UAV, from 150 in mode 0 and from 154 in mode 2. An unused entry
    // shows the id the next used UAV will get: mask 0b101 gives 154 to UAV 0, and 156 to both the
    // gap and UAV 2.
    std::vector<uint32_t> ids;
  } cases[] = {
      {1, 2, 0b101, {154, 156, 156}},
      {1, 0, 0b11, {150, 152}},
      // UAV 15 has an id but no entry in the 8-entry table.
      {1, 2, 1u << 15, {154, 154, 154, 154, 154, 154, 154, 154}},
      {0, 2, 0b1, {}},
  };
  for (const Case& c : cases) {
    BackendContext ctx = context_;
    ctx.generation = c.generation;
    BeiBase object(BackendStage::kFragment, ctx, {}, nullptr);
    auto info = std::make_unique<ILProgramInfo>(std::span<const uint32_t>(tokens), 0, StageResourceMap{}, 0);
    info->uavMask = c.mask;
    // The object takes over the information here, so from now on it is read through ProgramInfo.
    object.SetProgramInfo(std::move(info));
    object.MapUavIds(c.mode);
    // Takes as many entries as the case lists, but no more than the table holds.
    std::vector<uint32_t> got(object.ProgramInfo()->extraTable.begin(),
                              object.ProgramInfo()->extraTable.begin() +
                                  std::min(c.ids.size(), object.ProgramInfo()->extraTable.size()));
    EXPECT_EQ(got, c.ids) << c.generation << " " << c.mode;
    EXPECT_LE(object.ProgramInfo()->extraTable.size(), 8u);
    delete object.TakeResult();
  }
}

TEST_F(BackendObject, StageSets) {
  StageSetRequest request;
  request.context = context_;
  // Asks for every stage, so whatever is absent afterwards was left out because of the generation
  // and not the request.
  for (int32_t& c : request.counts) c = 1;
  BeiStageSet kivo;
  CreateBeiStageSet(kivo, request);
  EXPECT_EQ(kivo.presence, 0b111u);  // vertex, fragment, geometry; no hull, domain or compute
  for (int i = 3; i < 6; ++i) {
    EXPECT_EQ(kivo.stages[i], nullptr);
    // Stages this generation lacks are simply absent; they get no result that reports a failure.
    EXPECT_EQ(kivo.unsupported[i], nullptr);
  }
  for (int i = 0; i < 3; ++i) delete kivo.stages[i]->TakeResult();
  // One thread: one shared helper.
  EXPECT_FALSE(kivo.threaded);
  EXPECT_NE(kivo.sharedHelper, nullptr);
  for (const auto& h : kivo.stageHelpers) EXPECT_EQ(h, nullptr);

  // Back-end threading with vertex and fragment present: a helper per stage,
  // none for compute in the oldest generation; the factory's helpers.
  static int made = 0;
  made = 0;
  StageSetRequest threadedRequest;
  threadedRequest.context = context_;
  threadedRequest.context.backendThreading = true;
  threadedRequest.counts[0] = threadedRequest.counts[1] = 1;
  threadedRequest.helperFactory = [](const BackendContext& c) {
    ++made;
    return std::make_unique<BeiHelper>(c);
  };
  BeiStageSet threaded;
  CreateBeiStageSet(threaded, threadedRequest);
  EXPECT_TRUE(threaded.threaded);
  EXPECT_EQ(threaded.sharedHelper, nullptr);
  // Helpers follow the generation and not the counts: only two stages are requested, yet indexes 0
  // to 4 each have one.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(threaded.stageHelpers[i] != nullptr, i < 5) << i;
  EXPECT_EQ(made, 5);
  for (int i = 0; i < 2; ++i) delete threaded.stages[i]->TakeResult();
  // Threading stays switched on in the context, so the missing fragment stage alone brings the
  // shared helper back.
  threadedRequest.counts[1] = 0;  // no fragment: one shared helper
  BeiStageSet vertexOnly;
  CreateBeiStageSet(vertexOnly, threadedRequest);
  EXPECT_FALSE(vertexOnly.threaded);
  EXPECT_NE(vertexOnly.sharedHelper, nullptr);
  delete vertexOnly.stages[0]->TakeResult();

  // Earlier results are reused only where one is given.
  StageResult earlier;
  // Only the fragment stage is given a result. It lives on the stack, so below only the results of
  // stages 0 and 2 are taken and deleted.
  StageResult* earlierResults[6] = {nullptr, &earlier, nullptr, nullptr, nullptr, nullptr};
  request.earlierResults = earlierResults;
  BeiStageSet reuse;
  CreateBeiStageSet(reuse, request);
  EXPECT_EQ(reuse.stages[1]->Result(), &earlier);
  EXPECT_NE(reuse.stages[2]->Result(), nullptr);
  delete reuse.stages[0]->TakeResult();
  delete reuse.stages[2]->TakeResult();

  request.context.generation = 2;
  request.earlierResults = nullptr;
  BeiStageSet newest;
  CreateBeiStageSet(newest, request);
  EXPECT_EQ(newest.presence, 0u);
  for (int i = 0; i < 6; ++i) {
    // In this generation no stage is present, and each of the six gets a result with the failure
    // status and a text naming its stage.
    ASSERT_NE(newest.unsupported[i], nullptr);
    EXPECT_EQ(newest.unsupported[i]->status, kStatusHwCompileFailed);
  }
  EXPECT_STREQ(newest.unsupported[2]->log.CStr(), "Geometry shader not supported by hardware");
}

}  // namespace
}  // namespace orv::backend

namespace orv::backend {
namespace {

// The vertex and fragment records are compared position by position, and a symbol the vertex stage
// does not read loses its binding in the fragment stage too. Positions line up only up to the
// first output record, here the one of class 66.
TEST_F(BackendObject, LinkSymbolSlotsMarksUnusedAcrossStages) {
  StageSetRequest request;
  request.context = context_;
  request.counts[0] = request.counts[1] = 1;
  BeiStageSet set;
  CreateBeiStageSet(set, request);
  BeiSymbolRecord used, unusedInVertex, output, after;
  used.symbolClass = unusedInVertex.symbolClass = after.symbolClass = 0;
  output.symbolClass = 66;
  unusedInVertex.stageSlots[0].binding = -1;  // the vertex stage does not read it
  after.stageSlots[0].binding = -1;           // past the output record: left alone
  set.stages[0]->symbolRecords = {used, unusedInVertex, output, after};
  set.stages[1]->symbolRecords = {used, used, output};  // shorter: compared over common positions
  // A binding of 7 differs from both the default 0 and the expected -1, so the check shows that it
  // was really overwritten.
  set.stages[1]->symbolRecords[1].stageSlots[0].binding = 7;
  LinkSymbolSlots(set);
  EXPECT_EQ(set.stages[1]->symbolRecords[1].stageSlots[0].binding, -1);
  // Used in both stages, so it keeps the default binding of 0.
  EXPECT_EQ(set.stages[1]->symbolRecords[0].stageSlots[0].binding, 0);
}

}  // namespace
}  // namespace orv::backend
