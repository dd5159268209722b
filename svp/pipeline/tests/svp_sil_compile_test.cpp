// The software-IL compile step: real vertex IL through the hardware
// compiler's software-IL target, the compiler's answers mapped to statuses,
// and the call's own records freed on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/sc.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/tests/svp_test_client.h"

namespace orv::svp {
namespace {

using svptest::ClientOptions;
using svptest::ClientScope;

// Position in o0 and a generic output in o1 that a position-only or an
// attribute-only compile can drop.
const char* const kVertexProgram =
    "il_vs_2_0\n"
    "dcl_input_generic v0\n"
    "dcl_input_generic v1\n"
    "dcl_output_position o0\n"
    "dcl_output_generic o1\n"
    "dcl_literal l0, 0x3f000000, 0x40000000, 0xbf800000, 0x40400000\n"
    "mul r0, v0, l0.y\n"
    "add r0, r0, l0.z\n"
    "mov o0, r0\n"
    "mad r1, v1, l0.x, l0.w\n"
    "mov o1, r1\n"
    "end\n";

std::vector<uint32_t> Tokens(const char* text) {
  const tamsel::test::Assembled il = tamsel::test::Assemble(text);
  EXPECT_EQ(il.result, 1) << il.error;
  return il.words;
}

// A generated-code record with the real compiler behind its software-IL step.
struct SilRecord {
  ClientScope scope;
  SvpCompileRecord* record = nullptr;
  SilRecord() {
    SvpCompileOptions o = ClientOptions(&scope.client, true);
    o.flags = kSvpOptSilA;
    o.createCompiler = SCCreateCompiler;
    o.compileShader = SCCompileShader;
    o.destroyCompiler = SCDestroyCompiler;
    EXPECT_EQ(svpCompileDriver(&o), 0);
    record = o.result;
  }
  ~SilRecord() {
    svpReleasePipeline(record);
    EXPECT_EQ(scope.client.Live(), 0u);
  }
  SvpJitContext* Jit() const { return &record->jit; }
};

struct Answer {
  int32_t status;
  uint32_t count;
  const uint8_t* instructions;
};
Answer SilRun(SvpJitContext* jit, const std::vector<uint32_t>* tokens, uint32_t shaderType = 0) {
  Answer a{-1, 99, reinterpret_cast<const uint8_t*>(uintptr_t{1})};
  a.status = svpRunSilCompile(jit, tokens ? tokens->data() : nullptr, tokens ? uint32_t(tokens->size()) : 0,
                              shaderType, &a.count, &a.instructions);
  return a;
}

TEST(SvpSilCompile, RealVertexProgramByKind) {
  SilRecord r;
  ASSERT_NE(r.Jit()->silCompiler, nullptr);
  const std::vector<uint32_t> tokens = Tokens(kVertexProgram);
  const size_t live = r.scope.client.Live();
  struct Case {
    const char* what;
    uint32_t kind;
  };
  uint32_t counts[3] = {};
  const Case cases[] = {{"whole program", 0}, {"position kind", kSvpJitKindPosition},
                        {"attribute kind", kSvpJitKindAttribute}};
  for (uint32_t i = 0; i < 3; ++i) {
    r.Jit()->jitFlags = (r.Jit()->jitFlags & ~kSvpJitKindMask) | cases[i].kind;
    const Answer a = SilRun(r.Jit(), &tokens);
    ASSERT_EQ(a.status, 0) << cases[i].what;
    ASSERT_GT(a.count, 0u) << cases[i].what;
    ASSERT_NE(a.instructions, nullptr) << cases[i].what;
    // The compiler's array is readable in full (the sanitizers see an overrun).
    std::vector<uint8_t> copy(a.instructions, a.instructions + a.count * kSvpSilRecordBytes);
    counts[i] = a.count;
    // Only the compiler's own array outlives the call.
    EXPECT_LE(r.scope.client.Live(), live + 1) << cases[i].what;
  }
  // Each kind's request keeps only its own outputs' work.
  EXPECT_LT(counts[1], counts[0]);
  EXPECT_LT(counts[2], counts[0]);
}

TEST(SvpSilCompile, OtherShaderTypesAndMissingPieces) {
  SilRecord r;
  const std::vector<uint32_t> tokens = Tokens(kVertexProgram);
  const size_t live = r.scope.client.Live();
  for (uint32_t type : {1u, 2u, 3u, 9u}) {
    const Answer a = SilRun(r.Jit(), &tokens, type);
    EXPECT_EQ(a.status, 4) << type;
    EXPECT_EQ(a.count, 0u) << type;
    EXPECT_EQ(a.instructions, nullptr) << type;
    EXPECT_EQ(r.scope.client.Live(), live) << type;
  }
  EXPECT_EQ(SilRun(r.Jit(), nullptr).status, 1);
  const std::vector<uint32_t> none;
  EXPECT_EQ(SilRun(r.Jit(), &none).status, 1);
  EXPECT_EQ(SilRun(nullptr, &tokens).status, 1);
  uint32_t count = 0;
  EXPECT_EQ(svpRunSilCompile(r.Jit(), tokens.data(), uint32_t(tokens.size()), 0, &count, nullptr), 1);
  sc::SCHandle* const handle = r.Jit()->silCompiler;
  r.Jit()->silCompiler = nullptr;
  EXPECT_EQ(SilRun(r.Jit(), &tokens).status, 1);
  r.Jit()->silCompiler = handle;
}

// The compiler's answers, through a stand-in compile.
struct Reply {
  int32_t result;
  bool array;
  uint32_t bytes;
};
Reply gReply;
alignas(8) uint8_t gArray[4 * 76];
int32_t ReplyingCompile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput* out) {
  out->softIlRecords = gReply.array ? gArray : nullptr;
  out->softIlRecordBytes = gReply.bytes;
  return gReply.result;
}

TEST(SvpSilCompile, CompilerAnswersToStatus) {
  struct Case {
    const char* what;
    Reply reply;
    int32_t status;
    uint32_t count;
  };
  const Case cases[] = {
      {"152 bytes are two records", {0, true, 152}, 0, 2},
      {"an honest empty program", {0, true, 0}, 0, 0},
      {"compiler reports 4", {4, true, 152}, 4, 0},
      {"compiler reports 7", {7, true, 152}, 1, 0},
      {"success without an array", {0, false, 0}, 1, 0},
      {"success without an array but a size", {0, false, 152}, 1, 0},
      {"a size that is no whole record", {0, true, 150}, 1, 0},
  };
  SilRecord r;
  r.Jit()->compileShader = ReplyingCompile;
  const std::vector<uint32_t> tokens = Tokens(kVertexProgram);
  const size_t live = r.scope.client.Live();
  for (const Case& c : cases) {
    gReply = c.reply;
    const Answer a = SilRun(r.Jit(), &tokens);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.count, c.count) << c.what;
    EXPECT_EQ(a.instructions, c.status == 0 ? gArray : nullptr) << c.what;
    EXPECT_EQ(r.scope.client.Live(), live) << c.what;
  }
}

// A refused record is a failure (3), never an empty success that would
// build a kind without instructions.
TEST(SvpSilCompile, AllocationFailureIsStatus3) {
  SilRecord r;
  const std::vector<uint32_t> tokens = Tokens(kVertexProgram);
  for (uint64_t k = 1; k <= 2; ++k) {
    const size_t live = r.scope.client.Live();
    r.scope.client.failAt = r.scope.client.allocations + k;
    const Answer a = SilRun(r.Jit(), &tokens);
    r.scope.client.failAt = 0;
    EXPECT_EQ(a.status, 3) << k;
    EXPECT_EQ(a.count, 0u) << k;
    EXPECT_EQ(a.instructions, nullptr) << k;
    EXPECT_EQ(r.scope.client.Live(), live) << k;
  }
  // The compiler is still usable afterwards.
  EXPECT_EQ(SilRun(r.Jit(), &tokens).status, 0);
}

}  // namespace
}  // namespace orv::svp
