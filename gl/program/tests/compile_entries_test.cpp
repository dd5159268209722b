/*
 * Drives the compile and link entries, SCLCompileShader and SCLLinkProgram, and checks the results
 * they hand back: status, log, error word and flag, kind and container. Requests come from
 * Request, link sources from TwoStages, and a result goes back through FreeCompileResult with the
 * context that made it. Compile handlers and link services are installed outside the context, so a
 * test that swaps them keeps the previous set and puts it back for the tests that follow. The last
 * tests call the stage flag and compile info helpers directly and check that a compiler can stay
 * attached to its result.
 */
#include "gl/program/compile_entries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "analysis/os/global_locks.h"
#include "analysis/container/container_reader.h"
#include "analysis/os/memory.h"
#include "gl/backend/fetch/tests/fetch_test_support.h"
#include "gl/backend/zelvan/fetch_subroutine.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/tests/link_driver_double.h"

namespace orv::SCL {
namespace {

using testing::ContextScope;
using testing::LinkDoubleScope;

constexpr const char* kEntryVertex = "void main() { gl_Position = vec4(0.0); }\n";
constexpr const char* kEntryFragment = "void main() { gl_FragColor = vec4(1.0); }\n";
constexpr const char* kEntryBroken = "void main() { gl_FragColor = undefinedName; }\n";

// Measures the text as a C string and treats null as length 0. The descriptor fields keep their
// defaults, so the text pointer is the source unless a test adds strings. Fetch shader requests
// carry binary data, so those tests overwrite the length afterwards.
SCLCompileRequest Request(const char* text, int32_t kind) {
  SCLCompileRequest request;
  request.text = text;
  request.length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
  request.kind = kind;
  return request;
}

// gtest builds a new fixture for each test, so a record changed by one test cannot reach the next.
// The context is for chip index 0.
class CompileEntriesTest : public ::testing::Test {
 protected:
  CompileEntriesTest() { record_.Init(); }
  SCLCompileResult* Compile(const SCLCompileRequest& request, const void* extra = nullptr) {
    return SCLCompileShader(context_.get(), request, record_, extra);
  }
  ContextScope context_{0};
  ShaderCompileRecord record_;
};

TEST_F(CompileEntriesTest, GlslKindsCompileAsTheirStage) {
  struct Case {
    int32_t kind;
    const char* text;
    int32_t status;
  };
  // Both numbers of a GLSL stage are listed because the result must carry the kind that was asked
  // for, not a common one for the stage.
  const Case cases[] = {
      {kKindGlslVertex, kEntryVertex, 0},     {kKindGlslVertexAlt, kEntryVertex, 0},
      {kKindGlslFragment, kEntryFragment, 0}, {kKindGlslFragmentAlt, kEntryFragment, 0},
      {kKindGlslFragment, kEntryBroken, 1},   {kKindGlslFragmentAlt, kEntryBroken, 1},
      // A vertex built-in is no fragment output.
      {kKindGlslFragment, kEntryVertex, 1},
  };
  for (const Case& c : cases) {
    SCLCompileResult* result = Compile(Request(c.text, c.kind));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->resultKind, c.kind);
    EXPECT_EQ(result->status, c.status) << c.kind << " " << c.text << result->log.Text();
    // Success is errorWord -1 with errorFlag 0, failure is errorWord 0 with errorFlag 1. For
    // kEntryBroken as a fragment shader the status is 1, the word 0, the flag 1, and the log
    // contains "ERROR".
    EXPECT_EQ(result->errorWord, c.status == 0 ? -1 : 0);
    EXPECT_EQ(result->errorFlag, c.status == 0 ? 0u : 1u);
    // A single GLSL compile yields no container even when it succeeds, unlike a fetch shader
    // request, which returns one directly.
    EXPECT_EQ(result->container, nullptr);
    if (c.status != 0) {
      EXPECT_NE(std::string(result->log.Text()).find("ERROR"), std::string::npos);
    }
    EXPECT_EQ(result->keptCompiler, nullptr);
    FreeCompileResult(context_.get(), result);
  }
}

TEST_F(CompileEntriesTest, SourceStrings) {
  // No descriptors and no text: nothing to compile, success.
  SCLCompileResult* empty = Compile(Request(nullptr, kKindGlslVertex));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->status, 0);
  EXPECT_EQ(empty->errorWord, -1);
  FreeCompileResult(context_.get(), empty);

  // Descriptors: the text pointer of the request is ignored; an invalid
  // descriptor is an empty string.
  const std::string head = "void main() {";
  const std::string tail = " gl_Position = vec4(0.0); }\nTRAILING";
  // The pieces are joined in order. The head is "void main() {", the middle one adds nothing, and
  // the tail is cut by the 8 characters of "TRAILING", so the compiler sees one complete shader.
  // Reading the tail up to its terminator would add a stray word after the closing brace and fail.
  const SCLSourceString strings[] = {
      {static_cast<uint32_t>(head.size()), head.data(), 1, 0},
      {0, "garbage", 0, 0},
      {static_cast<uint32_t>(tail.size() - 8), tail.data(), 1, 0},
  };
  // The request text is the broken shader on purpose: status 0 can only come from the descriptors
  // being used in its place.
  SCLCompileRequest request = Request(kEntryBroken, kKindGlslVertex);
  request.stringCount = 3;
  request.strings = strings;
  SCLCompileResult* pieces = Compile(request);
  EXPECT_EQ(pieces->status, 0) << pieces->log.Text();
  FreeCompileResult(context_.get(), pieces);

  // The request's length bounds its text.
  SCLCompileRequest cut = Request(kEntryVertex, kKindGlslVertex);
  // Ten characters leave "void main(", which cannot parse, so status 1 shows that the compiler
  // stopped at the length and not at the terminator.
  cut.length = 10;
  SCLCompileResult* truncated = Compile(cut);
  EXPECT_EQ(truncated->status, 1);
  FreeCompileResult(context_.get(), truncated);
}

TEST_F(CompileEntriesTest, UnknownKindsGiveNoResult) {
  // An unknown kind is answered with null and not with an error result, so there is no log to read
  // and nothing to free.
  for (int32_t kind : {13, -1, 100}) EXPECT_EQ(Compile(Request(kEntryVertex, kind)), nullptr) << kind;
}

TEST_F(CompileEntriesTest, MissingHandlersAreNamed) {
  struct Case {
    int32_t kind;
    const char* name;
  };
  // These kinds are known but have no handler installed, which gives an error result naming the
  // kind instead of null. The test relies on that state, so a test that installs one of these
  // handlers has to restore the previous set.
  const Case cases[] = {{kKindArbVertex, "ARB vertex"}, {kKindArbFragment, "ARB fragment"},
                        {kKindIlVertex, "IL vertex"},   {kKindIlFragment, "IL fragment"}};
  for (const Case& c : cases) {
    SCLCompileResult* result = Compile(Request("x", c.kind));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->status, 1);
    EXPECT_EQ(result->resultKind, c.kind);
    EXPECT_NE(std::string(result->log.Text()).find(c.name), std::string::npos) << result->log.Text();
    FreeCompileResult(context_.get(), result);
  }
}

// Replaces the fetch shader builder and notes the arguments it was called with. The handler is a
// plain function pointer without state of its own, so the notes live in static members and outlast
// a test. The return value is the verdict: 1 for built, 0 for failed.
struct FetchCall {
  static inline int32_t generation = -1;
  static inline uint32_t count = 0;
  static inline int answer = 1;
  static int Build(const void*, int32_t g, uint32_t n, void** code, uint32_t* size, int32_t, const int32_t*,
                   const int32_t*) {
    generation = g;
    count = n;
    *code = os::MemAlloc(0, 16);
    *size = 16;
    return answer;
  }
};

TEST(FetchShaderTest, GenerationAndAttributeCount) {
  CompileHandlers handlers;
  handlers.fetchShader = &FetchCall::Build;
  const CompileHandlers previous = SetCompileHandlers(handlers);
  ShaderCompileRecord record;
  record.Init();
  const std::string attributes(kMaxFetchAttributes * kFetchAttributeBytes, '\0');
  struct Case {
    int32_t chipIndex;
    int32_t generation;
  };
  // The chip index does not rise with the generation: 17 is generation 4, 20 is 3, 22 is 5 and 26
  // is 4 again. Neighbouring cases expect different generations, so a value left in FetchCall by
  // the previous call cannot pass for the new one.
  for (const Case& c : {Case{20, 3}, Case{17, 4}, Case{0, 0}, Case{1, 1}, Case{4, 2}, Case{9, 3}, Case{22, 5},
                        Case{28, 6}, Case{26, 4}}) {
    ContextScope context(c.chipIndex);
    SCLCompileRequest request = Request(attributes.data(), kKindFetchShader);
    // For this kind the length counts attributes, not bytes, and reaches the builder as its count
    // argument.
    request.length = 2;
    SCLCompileResult* result = SCLCompileShader(context.get(), request, record, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(FetchCall::generation, c.generation) << c.chipIndex;
    EXPECT_EQ(FetchCall::count, 2u);
    EXPECT_EQ(result->resultKind, kKindFetchShader);
    EXPECT_EQ(result->containerSize, 16u);
    FreeCompileResult(context.get(), result);
  }
  ContextScope context(17);
  SCLCompileRequest tooMany = Request(attributes.data(), kKindFetchShader);
  // One attribute above the limit is refused with a null result.
  tooMany.length = kMaxFetchAttributes + 1;
  EXPECT_EQ(SCLCompileShader(context.get(), tooMany, record, nullptr), nullptr);
  // A descriptor bounds the attribute buffer.
  const SCLSourceString buffer[] = {{kFetchAttributeBytes * 2, attributes.data(), 1, 0}};
  SCLCompileRequest beyond = Request(attributes.data(), kKindFetchShader);
  // The descriptor holds the bytes of two attributes while the length claims three, so the request
  // is refused rather than read past the buffer.
  beyond.length = 3;
  beyond.stringCount = 1;
  beyond.strings = buffer;
  EXPECT_EQ(SCLCompileShader(context.get(), beyond, record, nullptr), nullptr);
  SCLCompileRequest none = Request(nullptr, kKindFetchShader);
  // A count of one without any buffer is refused as well.
  none.length = 1;
  EXPECT_EQ(SCLCompileShader(context.get(), none, record, nullptr), nullptr);
  // A builder that reports failure also leads to a null result, not to an error result with a log.
  // The answer is static, so it is set back to 1 below.
  FetchCall::answer = 0;
  SCLCompileRequest failing = Request(attributes.data(), kKindFetchShader);
  failing.length = 1;
  EXPECT_EQ(SCLCompileShader(context.get(), failing, record, nullptr), nullptr);
  FetchCall::answer = 1;
  // InstalledBuilderPerGeneration needs the real builder back. With FetchCall still in place it
  // would receive 16 bytes that no one filled in.
  SetCompileHandlers(previous);
}

// The installed builder: a container the reader accepts, its code that of
// the chip's generation (the scalar/vector chips' a subroutine block ending
// in the return jump).
TEST(FetchShaderTest, InstalledBuilderPerGeneration) {
  ShaderCompileRecord record;
  record.Init();
  backend::FetchDescription descriptions[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    descriptions[i] = {0, 4, 6, 0, 16, i, i, 0, i * 3, 1};
  }
  struct Case {
    int32_t chipIndex;
    int generation;
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4, 2}, Case{9, 3}, Case{17, 4}, Case{22, 5}, Case{28, 6},
                       Case{30, 6}}) {
    ContextScope context(c.chipIndex);
    // The attribute descriptions travel as raw bytes through the text pointer, hence the cast and
    // the length of 2 set by hand.
    SCLCompileRequest request = Request(reinterpret_cast<const char*>(descriptions), kKindFetchShader);
    request.length = 2;
    SCLCompileResult* result = SCLCompileShader(context.get(), request, record, nullptr);
    ASSERT_NE(result, nullptr) << c.chipIndex;
    EXPECT_EQ(result->status, kStatusSuccess);
    gsl::LoadedProgramBinary loaded;
    ASSERT_TRUE(loaded.Load(result->container, result->containerSize)) << c.chipIndex;
    EXPECT_EQ(loaded.fetchInputs.count, 2u);
    // Generations 5 and 6 produce a block of fixed size with the code inside it, so they are
    // checked by layout. Up to generation 4 the whole output is code and can be decoded from its
    // first byte.
    if (c.generation > 4) {
      ASSERT_EQ(loaded.output.codeSize, backend::kZelvanFetchBlockBytes) << c.chipIndex;
      uint32_t codeBytes = 0;
      uint32_t last = 0;
      // The byte length of the code is a 32-bit word inside the block, and the code starts at
      // kZelvanFetchCodeOffset. With a length of 20, the last instruction word is read 16 bytes
      // after that start. The check for at least 4 keeps the subtraction from landing before the
      // code. memcpy avoids any demand on the alignment of the byte pointer.
      std::memcpy(&codeBytes, loaded.output.code + 4 * backend::kZelvanFetchCodeBytes, 4);
      ASSERT_GE(codeBytes, 4u);
      std::memcpy(&last, loaded.output.code + backend::kZelvanFetchCodeOffset + codeBytes - 4, 4);
      EXPECT_EQ(last, 0xBE822102u) << c.chipIndex;  // s_swappc_b64 s[2:3], s[2:3]
      FreeCompileResult(context.get(), result);
      continue;
    }
    backend::test::Built code;
    // These bytes come from the loaded container and not from the test helpers, so the success
    // mark is set by hand before decoding.
    code.ok = 1;
    code.bytes.assign(loaded.output.code, loaded.output.code + loaded.output.codeSize);
    EXPECT_TRUE(backend::test::DecodesCleanly(code, c.generation)) << c.chipIndex;
    FreeCompileResult(context.get(), result);
  }
}

TEST_F(CompileEntriesTest, ThrowingHandlerGivesAnErrorResult) {
  CompileHandlers handlers;
  // The lambda captures nothing, so it converts to the plain function pointer the handler table
  // holds.
  handlers.arbVertex = [](SCLContext& context, const SCLCompileRequest&, ShaderCompileRecord&,
                          const void*) -> SCLCompileResult* {
    context.NewResult();  // made, then lost to the throw: freed by the entry
    throw std::runtime_error("arb");
  };
  const CompileHandlers previous = SetCompileHandlers(handlers);
  SCLCompileResult* result = Compile(Request("!!ARBvp1.0\nEND\n", kKindArbVertex));
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->status, 1);
  EXPECT_EQ(result->errorWord, 0);
  EXPECT_EQ(result->errorFlag, 1u);
  EXPECT_EQ(result->resultKind, kKindArbVertex);
  // The exception text "arb" has three characters, so a limit of one proves that it does not leak
  // into the log.
  EXPECT_EQ(result->log.Length() <= 1, true);
  FreeCompileResult(context_.get(), result);
  SetCompileHandlers(previous);
}

// Puts one shader with one source string into the vertex slot and one into the fragment slot; the
// others stay as Init left them. The caller owns the returned sources and must call Destroy on
// them after the link.
ProgramSources TwoStages(const char* vertex, const char* fragment) {
  ProgramSources sources;
  sources.Init();
  for (auto [slot, text] : {std::pair{ProgramSources::kVertexSlot, vertex}, {ProgramSources::kFragmentSlot, fragment}}) {
    sources.slots[slot].shaderCount = 1;
    sources.slots[slot].sources.InitSized(1);
    sources.slots[slot].sources[0].PushCStr(text);
  }
  return sources;
}

// Frees the stage results through their context before deleting the link that holds the pointers.
// Stages that took no part are null here, which FreeCompileResult accepts.
void FreeLink(SCLContext* context, SCLLinkResult* link) {
  for (SCLCompileResult* r : link->results) FreeCompileResult(context, r);
  delete link;
}

TEST_F(CompileEntriesTest, LinkThatThrowsGivesSixErrorResultsAndFreesTheLock) {
  for (int throwAfter : {0, 1, 2}) {
    LinkDoubleScope driver(throwAfter);
    ProgramSources sources = TwoStages(kEntryVertex, kEntryFragment);
    SCLLinkResult* link = SCLLinkProgram(context_.get(), sources, record_);
    ASSERT_NE(link, nullptr);
    // The kind expected at each position of the results array, which does not run in numeric
    // order: position 1 carries kind 5 and position 3 carries kind 3. A throw fills all six
    // positions, although only two stages had sources.
    const int32_t kinds[] = {2, 5, 6, 3, 4, 7};
    for (int i = 0; i < kStageCount; ++i) {
      SCLCompileResult* r = link->results[static_cast<size_t>(i)];
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->status, 1);
      EXPECT_EQ(r->errorFlag, 1u);
      EXPECT_EQ(r->resultKind, kinds[i]);
      EXPECT_STREQ(r->log.Text(), kUnexpectedErrorText);
    }
    FreeLink(context_.get(), link);
    sources.Destroy();
    // A count of zero on the entry lock shows that the exception released it on the way out.
    EXPECT_EQ(os::LockCount(os::GetGlobalLocks()->locks[1]), 0u);
  }
  // Another thread gets the entry lock and links.
  LinkDoubleScope driver;
  // Written by the other thread and read only after join, which orders the two accesses. If this
  // thread still held the lock from the links above, the other one would wait for it and join
  // would not return.
  SCLLinkResult* link = nullptr;
  std::thread other([&] {
    ProgramSources sources = TwoStages(kEntryVertex, kEntryBroken);
    link = SCLLinkProgram(context_.get(), sources, record_);
    sources.Destroy();
  });
  other.join();
  ASSERT_NE(link, nullptr);
  SCLLinkResult& l = *link;
  EXPECT_EQ(l.At(Stage::kVertex)->status, 0);
  EXPECT_EQ(l.At(Stage::kFragment)->status, 1);
  EXPECT_EQ(l.At(Stage::kFragment)->errorFlag, 1u);
  // When the driver returns normally, a stage without sources stays null. Only the link that
  // throws fills every position.
  EXPECT_EQ(l.At(Stage::kGeometry), nullptr);
  FreeLink(context_.get(), link);
}

TEST_F(CompileEntriesTest, ResultsADriverMakesButDoesNotAnswerAreFreed) {
  // Starts from the installed handlers, so only the link driver is replaced and the others stay
  // usable.
  CompileHandlers handlers = GetCompileHandlers();
  handlers.linkProgramStages = [](SCLContext& context, const ProgramSources&, ShaderCompileRecord&, const void*,
                                  const SCLLinkResult*, ScannerWorkspace&) {
    auto* link = new SCLLinkResult;
    // This result is in no position of the returned link, so FreeLink cannot reach it and the
    // entry has to free it.
    context.NewResult();  // dropped on the way
    link->At(Stage::kVertex) = context.NewResult();
    return link;
  };
  const CompileHandlers previous = SetCompileHandlers(handlers);
  ProgramSources sources = TwoStages(kEntryVertex, kEntryFragment);
  SCLLinkResult* link = SCLLinkProgram(context_.get(), sources, record_);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->At(Stage::kVertex)->status, 0);
  EXPECT_EQ(link->At(Stage::kVertex)->errorFlag, 0u);
  FreeLink(context_.get(), link);
  sources.Destroy();
  SetCompileHandlers(previous);
}

TEST_F(CompileEntriesTest, WithoutALinkDriverOrItsStepsTheLinkFailsHonestly) {
  ProgramSources sources = TwoStages(kEntryVertex, kEntryFragment);
  // The driver is in place; the translation's link steps are unbound.
  const ProgramLinkServices services = SetProgramLinkServices({});
  SCLLinkResult* link = SCLLinkProgram(context_.get(), sources, record_);
  // Restored before the assertion, because a failing ASSERT leaves the test at once and would
  // otherwise leave the services empty for later tests.
  SetProgramLinkServices(services);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->At(Stage::kVertex)->status, 1);
  EXPECT_NE(std::string(link->At(Stage::kVertex)->log.Text()).find("link steps"), std::string::npos);
  FreeLink(context_.get(), link);
  // With its own steps the link gets as far as the missing back end.
  SetProgramLinkServices({services.steps, nullptr});
  link = SCLLinkProgram(context_.get(), sources, record_);
  ASSERT_NE(link, nullptr);
  EXPECT_NE(std::string(link->At(Stage::kVertex)->log.Text()).find("back end"), std::string::npos)
      << link->At(Stage::kVertex)->log.Text();
  FreeLink(context_.get(), link);
  SetProgramLinkServices(services);
  CompileHandlers none = GetCompileHandlers();
  // The third way to fail: no driver at all. The entry still returns a link with a readable log,
  // so callers need not treat this case as null.
  none.linkProgramStages = nullptr;
  const CompileHandlers previous = SetCompileHandlers(none);
  link = SCLLinkProgram(context_.get(), sources, record_);
  SetCompileHandlers(previous);
  EXPECT_NE(std::string(link->At(Stage::kVertex)->log.Text()).find("link driver"), std::string::npos);
  FreeLink(context_.get(), link);
  sources.Destroy();
  // Null is accepted on both sides: freeing a null result does nothing harmful, and compiling
  // without a context gives a null result.
  FreeCompileResult(context_.get(), nullptr);
  EXPECT_EQ(SCLCompileShader(nullptr, Request(kEntryVertex, 2), record_, nullptr), nullptr);
}

TEST(SeparableFlagsTest, FollowTheStageTable) {
  struct Case {
    int32_t bit;
    uint32_t mask;
    int32_t pipeline;
    StagePosition expected;
  };
  // Builds a stage mask from bit numbers: m({2, 5, 6}) is 4 + 32 + 64 = 100.
  const auto m = [](std::initializer_list<int> bits) {
    uint32_t v = 0;
    for (int b : bits) v |= 1u << b;
    return v;
  };
  // The stage bit is looked up among the program's own stages in the mask and the stages of the
  // pipeline word. Stage 3 alone, mask 8, has no neighbours and gets all three flags. Stage 5 in
  // mask 100 has stages on both sides and gets none.
  const Case cases[] = {
      {2, m({2}), 0, {0, 1, 1}},
      {2, m({2, 4}), static_cast<int32_t>(m({3})), {0, 0, 0}},
      {2, m({2, 6}), static_cast<int32_t>(m({6})), {0, 0, 0}},
      {3, m({3}), 0, {1, 1, 1}},
      {3, m({2, 3, 4}), 0, {0, 0, 1}},
      {3, m({3, 6}), 0, {0, 1, 1}},
      {4, m({4}), 0, {1, 0, 0}},
      {4, m({4, 5}), 0, {0, 0, 0}},
      {5, m({5}), 0, {1, 1, 0}},
      {5, m({2, 5, 6}), 0, {0, 0, 0}},
      {6, m({6}), 0, {1, 1, 1}},
      {6, m({5, 6, 4}), static_cast<int32_t>(m({3})), {0, 0, 0}},
      {6, m({2, 6}), 0, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    ShaderCompileRecord record;
    record.Init();
    record.words[kRecordWordSeparableProgram] = 1;
    record.words[kRecordWordPipelineStages] = c.pipeline;
    glsl::TCompileInfo info;
    // The expected values are 0 and 1, so a 7 that survives shows a field that was not written.
    SetStagePosition(info, {7, 7, 7});
    SetSeparableStageFlags(info, c.bit, c.mask, record);
    const StagePosition got = GetStagePosition(info);
    EXPECT_EQ(got.noEarlierStage, c.expected.noEarlierStage) << c.bit << " " << c.mask;
    EXPECT_EQ(got.noLaterStage, c.expected.noLaterStage) << c.bit << " " << c.mask;
    EXPECT_EQ(got.lastBeforeRasterisation, c.expected.lastBeforeRasterisation) << c.bit << " " << c.mask;
  }
  // Not separable, or the stage not in the mask: nothing changes.
  ShaderCompileRecord record;
  record.Init();
  glsl::TCompileInfo info;
  SetStagePosition(info, {7, 7, 7});
  SetSeparableStageFlags(info, 2, m({2}), record);
  record.words[kRecordWordSeparableProgram] = 1;
  SetSeparableStageFlags(info, 3, m({2}), record);
  // Bit 40 lies outside a 32-bit mask, where a plain shift would be undefined, so it must count as
  // absent even with all bits set. One check after the three calls is enough, since a write by any
  // of them would replace the 7.
  SetSeparableStageFlags(info, 40, ~0u, record);
  EXPECT_EQ(GetStagePosition(info).noEarlierStage, 7);
}

TEST(FillCompileInfoTest, ChipWords) {
  ShaderCompileRecord record;
  record.Init();
  struct Case {
    int32_t index;
    int32_t doubles, setA, newer, oldest, infoSet, newest, late;
  };
  // Among these chips only index 0 sets the oldest column and only 22 the newest one. Index 17
  // differs from 10 and 20 by having late set and setA clear; setA is checked in two words, spare4
  // and doubleEmulationRequested.
  const Case cases[] = {
      {0, 0, 0, 0, 1, 0, 0, 0}, {10, 1, 1, 1, 0, 1, 0, 0}, {17, 1, 0, 1, 0, 1, 0, 1},
      {20, 1, 1, 1, 0, 1, 0, 0}, {22, 1, 0, 1, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    ContextScope context(c.index);
    glsl::TCompileInfo info;
    FillCompileInfo(*context, info, record);
    EXPECT_EQ(info.generateCode, 1);
    EXPECT_EQ(info.doublePrecisionWord, c.doubles) << c.index;
    EXPECT_EQ(info.spare4, c.setA) << c.index;
    EXPECT_EQ(info.doubleEmulationRequested, c.setA) << c.index;
    EXPECT_EQ(info.unreadFlagWord, c.newer) << c.index;
    EXPECT_EQ(info.spare6, c.oldest) << c.index;
    EXPECT_EQ(info.constantMode, c.infoSet) << c.index;
    EXPECT_EQ(info.allowVersion420, c.newest) << c.index;
    EXPECT_EQ(info.spare54[1], c.late) << c.index;
  }
}

TEST(KeepCompilersTest, AKeptCompilerRidesWithTheResult) {
  SCLCapabilityBlock capabilities;
  capabilities.Init();
  SCLOptionBlock options;
  InitOptionBlock(options);
  // The switch has to be set before GetOrCreate, which receives the option block.
  SetSwitch(options, Switch::kKeepCompilers, true);
  SCLContext* context = SCLContext::GetOrCreate(capabilities, options, SCLChipKey{2, 1, 1});
  ShaderCompileRecord record;
  record.Init();
  SCLCompileResult* kept = SCLCompileShader(context, Request(kEntryVertex, kKindGlslVertex), record, nullptr);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->keptCompiler, nullptr);
  EXPECT_EQ(kept->keptCompiler->Stage(), kStageVertex);
  SCLCompileResult* failed = SCLCompileShader(context, Request(kEntryBroken, kKindGlslFragment), record, nullptr);
  // A failed compile keeps no compiler even with the switch on, so users of keptCompiler must
  // check for null.
  EXPECT_EQ(failed->keptCompiler, nullptr);
  FreeCompileResult(context, kept);
  FreeCompileResult(context, failed);
  // Released last, because freeing the results above still needs the context.
  SCLContext::Release(context);
}

}  // namespace
}  // namespace orv::SCL
