// The per-program compile on interpreting records: kind images through the
// client's kind cache, hits, stored keys, releases, and the failures that
// must leave nothing behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "svp/pipeline/svp_compile_driver.h"
#include "svp/program/svp_compile_program.h"
#include "svp/program/svp_generate_kind.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::Vs;
using svptest::CacheMap;

// One compile record of the svp client's first pair; one alive at a time.
struct Record {
  // The scope is a member, so it outlives the destructor body, and the client is still there while
  // the record is released and the live blocks are counted.
  svptest::ClientScope scope;
  SvpCompileRecord* record = nullptr;
  explicit Record(bool interpretOnly = true) {
    // Flags and kind cache are set on the options before the driver runs, because the record is
    // made from them in that call.
    SvpCompileOptions o = svptest::ClientOptions(&scope.client, true);
    if (interpretOnly) o.flags |= kSvpOptInterpretOnly;
    svptest::UseKindCache(&o);
    // A constructor cannot use the ASSERT macros, which return from the enclosing function, so a
    // failed driver is only reported here and the test body still runs.
    EXPECT_EQ(svpCompileDriver(&o), 0);
    record = o.result;
  }
  ~Record() {
    // The pipeline goes first and the count follows, as the record's own blocks are still live
    // until then. A block that any test leaves behind fails here.
    svpReleasePipeline(record);
    EXPECT_EQ(scope.client.Live(), 0u);
  }
  int Compile(const std::vector<uint32_t>& tokens, SvpProgramRequest* out, uint32_t flags = 0,
              uint32_t clientArea = 0) {
    // The request keeps a bare pointer into the vector, so the tokens must live until the call
    // returns. A temporary passed as the argument does, since it lasts to the end of the full
    // expression. The count is in words, not bytes.
    out->owner = record;
    out->flags = flags;
    out->tokens = tokens.data();
    out->tokenCount = uint32_t(tokens.size());
    out->clientAreaSize = clientArea;
    return svpCompileProgram(out);
  }
  CacheMap& Cache() { return scope.client.cache; }
};

const char* kBody = "dcl_input_generic v0\ndcl_output_position o0\ndcl_output_generic o1\n"
                    "mul r0, v0, c0\nmov o0, r0\nmov o1, v0\n";

TEST(SvpCompileProgram, InterpretOnlyProgramGetsAnImageThroughTheCache) {
  Record r;
  const auto tokens = Vs(kBody);
  SvpProgramRequest first;
  ASSERT_EQ(r.Compile(tokens, &first, 0, 800), 0);
  SvpCompiledProgram* a = first.result;
  ASSERT_NE(a, nullptr);
  // The low four bits hold one bit per kind, bit k standing for images[k]. The value 1 therefore
  // means kind 0 alone, and the loop below checks that the other three pointers are null.
  EXPECT_EQ(a->flags & 0xF, 1u);
  ASSERT_NE(a->images[0], nullptr);
  for (uint32_t k = 1; k < 4; ++k) EXPECT_EQ(a->images[k], nullptr);
  const SvpKindImage& image = *a->images[0];
  // An interpreted image carries the decoded instructions and their side tables in place of
  // machine code. Generated images are the reverse, as GeneratedCodeRecordsCompileAndHitTheCache
  // checks.
  EXPECT_EQ(image.sections[kSvpSectionCode], nullptr);
  EXPECT_NE(image.sections[kSvpSectionDecoded], nullptr);
  EXPECT_NE(image.sections[kSvpSectionTokenLengths], nullptr);
  EXPECT_NE(image.sections[kSvpSectionSystemValues], nullptr);
  EXPECT_EQ(image.instructionCount, 3u);
  // The id joins the program's number with the tag of its kind. A new record numbers from 1, so
  // this program takes 1 and the counter stands at 2 afterwards.
  EXPECT_EQ(image.kindId, 1u | kSvpKindTags[0]);
  EXPECT_EQ(image.inCache, 1u);
  EXPECT_EQ(a->outputCount, 8u);
  // The client area lies inside the program's own block, at an offset from its start. The second
  // request below asks for no area and gets a null pointer instead.
  EXPECT_EQ(a->clientArea, reinterpret_cast<uint8_t*>(a) + a->clientAreaOffset);
  EXPECT_EQ(r.Cache().size(), 1u);
  EXPECT_EQ(r.record->build.programCounter, 2u);

  // The same program again: a hit, nothing generated, the same image.
  SvpProgramRequest second;
  ASSERT_EQ(r.Compile(tokens, &second), 0);
  EXPECT_EQ(second.result->images[0], a->images[0]);
  EXPECT_EQ(a->images[0]->referenceCount, 2u);
  EXPECT_EQ(r.record->build.hitsPerKind[0], 1u);
  EXPECT_EQ(r.record->build.generatedPerKind[0], 1u);
  EXPECT_EQ(second.result->clientArea, nullptr);

  // Releases: the last one takes the image out of the cache.
  EXPECT_EQ(svpReleaseCompiledProgram(r.record, a), 0);
  EXPECT_EQ(r.Cache().size(), 1u);
  EXPECT_EQ(svpReleaseCompiledProgram(r.record, second.result), 0);
  EXPECT_TRUE(r.Cache().empty());
}

TEST(SvpCompileProgram, NoCacheFlagInsertsNothing) {
  Record r;
  // The flag is set on the finished record rather than in the options, so the compile has to read
  // it from the record on each request.
  r.record->pipeline.flags |= kSvpOptNoKindCache;
  const auto tokens = Vs(kBody);
  SvpProgramRequest a, b;
  ASSERT_EQ(r.Compile(tokens, &a), 0);
  ASSERT_EQ(r.Compile(tokens, &b), 0);
  EXPECT_TRUE(r.Cache().empty());
  // Equal tokens give two separate images here, each generated on its own, so neither release can
  // affect the other program.
  EXPECT_NE(a.result->images[0], b.result->images[0]);
  EXPECT_EQ(a.result->images[0]->inCache, 0u);
  EXPECT_EQ(r.record->build.generatedPerKind[0], 2u);
  svpReleaseCompiledProgram(r.record, a.result);
  svpReleaseCompiledProgram(r.record, b.result);
}

TEST(SvpCompileProgram, StoredKeys) {
  Record r;
  const auto tokens = Vs(kBody);
  SvpProgramRequest built;
  ASSERT_EQ(r.Compile(tokens, &built), 0);
  SvpKindKey key;
  // The key is copied out of the image so that a variant can be made from it below without
  // touching the cached one.
  std::memcpy(key.words, built.result->images[0]->key, sizeof key.words);

  SvpProgramRequest stored;
  // Only slot 1 is filled by the test, yet the image must come back as kind 0's.
  stored.storedKeys[1] = &key;
  ASSERT_EQ(r.Compile(tokens, &stored, kSvpRequestStoredKeys), 0);
  EXPECT_EQ(stored.result->images[0], built.result->images[0]);
  EXPECT_EQ(built.result->images[0]->referenceCount, 2u);

  SvpKindKey missing = key;
  // One flipped bit gives a key that no cached image has. With stored keys a miss is refused with
  // 2 and nothing is generated in its place, although the tokens themselves would compile.
  missing.words[0] ^= 1;
  SvpProgramRequest refused;
  refused.storedKeys[0] = &missing;
  // Two programs are still alive at this point, so the count is compared with this baseline and
  // not with zero.
  const size_t live = r.scope.client.Live();
  EXPECT_EQ(r.Compile(tokens, &refused, kSvpRequestStoredKeys), 2);
  EXPECT_EQ(refused.result, nullptr);
  EXPECT_EQ(r.scope.client.Live(), live);  // the block of the failed compile is freed
  SvpProgramRequest none;
  EXPECT_EQ(r.Compile(tokens, &none, kSvpRequestStoredKeys), 2);  // no key for kind 0
  svpReleaseCompiledProgram(r.record, built.result);
  svpReleaseCompiledProgram(r.record, stored.result);
  EXPECT_TRUE(r.Cache().empty());
}

TEST(SvpCompileProgram, FailuresLeaveNothingAndKeepTheCounter) {
  Record r;
  struct Case {
    const char* what;
    std::vector<uint32_t> tokens;
    int status;
  } cases[] = {
      {"three tokens", {0, 0x200, 40}, 2},
      {"opcode 210", {0, 0x200, 210, 40}, 4},
      {"unsupported opcode", {0, 0x200, 209, 40}, 1},
      {"no end", {0, 0x200, 71, 0x40000, 0x40001}, 2},
  };
  // The baseline is taken once for all cases, so a leak in an early case also shows in the later
  // ones.
  const size_t live = r.scope.client.Live();
  for (const Case& c : cases) {
    SvpProgramRequest req;
    EXPECT_EQ(r.Compile(c.tokens, &req), c.status) << c.what;
    EXPECT_EQ(req.result, nullptr) << c.what;
    EXPECT_EQ(r.scope.client.Live(), live) << c.what;
  }
  // A refused program uses up no number: after four failures the next good one would still be
  // number 1.
  EXPECT_EQ(r.record->build.programCounter, 1u);
  // Compile() would set the pointer from a vector, so this request is filled by hand, with a
  // nonzero count and the token pointer left at its default.
  SvpProgramRequest nullTokens;
  nullTokens.owner = r.record;
  nullTokens.tokenCount = 10;
  EXPECT_EQ(svpCompileProgram(&nullTokens), 1);
}

// Calls nested `depth` deep: main calls 1, 1 calls 2, ... ; `back` makes the
// last function call `back` again.
std::string CallChain(uint32_t depth, uint32_t back = 0) {
  // Functions are numbered from 1, which lets 0 mean no back call. CallChain(3, 2) gives main
  // calling 1, 1 calling 2, 2 calling 3 and 3 calling 2 again; CallChain(0) is just the body and
  // endmain.
  std::string s = kBody;
  s += depth ? "call 1\nendmain\n" : "endmain\n";
  for (uint32_t f = 1; f <= depth; ++f) {
    s += "func " + std::to_string(f) + "\nadd r0, r0, c1\n";
    if (f < depth) s += "call " + std::to_string(f + 1) + "\n";
    if (f == depth && back) s += "call " + std::to_string(back) + "\n";
    s += "ret\n";
  }
  return s;
}

TEST(SvpCompileProgram, InterpretOnlyCallsNestAtMostSixteenDeep) {
  struct Case {
    std::string body;
    int status;
  };
  const Case cases[] = {
      {CallChain(16), 0},
      {CallChain(17), 1},
      {CallChain(1, 1), 1},   // a function calling itself
      {CallChain(3, 2), 1},   // 2 -> 3 -> 2
      {std::string(kBody) + "call 9\nendmain\n", 0},  // no such function: the walk ends there
      // A cycle that main never reaches is refused all the same.
      {std::string(kBody) + "endmain\nfunc 1\ncall 1\nret\n", 1},
  };
  for (const Case& c : cases) {
    // A new record for each case keeps one program's outcome from depending on the programs before
    // it.
    Record r;
    SvpProgramRequest request;
    ASSERT_EQ(r.Compile(Vs(c.body), &request), c.status) << c.body;
    if (c.status == 0) {
      EXPECT_EQ(svpReleaseCompiledProgram(r.record, request.result), 0);
    }
  }
}

TEST(SvpCompileProgram, ProgramCounterWrapsAfter8191) {
  Record r;
  // 0x1FFF is 8191, the last number before the wrap. The program takes the old value for its id
  // and the counter then steps to 0, not to 0x2000.
  r.record->build.programCounter = 0x1FFF;
  SvpProgramRequest req;
  ASSERT_EQ(r.Compile(Vs(kBody), &req), 0);
  EXPECT_EQ(req.result->images[0]->kindId, 0x1FFFu | kSvpKindTags[0]);
  EXPECT_EQ(r.record->build.programCounter, 0u);
  svpReleaseCompiledProgram(r.record, req.result);
}

TEST(SvpCompileProgram, SignatureFoldsEveryProgram) {
  Record r;
  // The programs must differ: the same one twice would cancel to 0 in the exclusive or. Both folds
  // give the same result in either order, and the sum wraps at 32 bits.
  const auto a = Vs(kBody), b = Vs("mov r0, r1\n");
  SvpProgramRequest x, y;
  ASSERT_EQ(r.Compile(a, &x), 0);
  ASSERT_EQ(r.Compile(b, &y), 0);
  // The hash takes its length in bytes, hence the factor of 4 on the word counts.
  const uint32_t ha = svpHashTokens(a.data(), a.size() * 4), hb = svpHashTokens(b.data(), b.size() * 4);
  EXPECT_EQ(r.record->signatures[0], ha ^ hb);
  EXPECT_EQ(r.record->signatures[2], ha + hb);
  svpReleaseCompiledProgram(r.record, x.result);
  svpReleaseCompiledProgram(r.record, y.result);
}

TEST(SvpCompileProgram, GeneratedCodeRecordsCompileAndHitTheCache) {
  Record r(false);
  SvpProgramRequest first, second;
  const size_t live = r.scope.client.Live();
  ASSERT_EQ(r.Compile(Vs(kBody), &first), 0);
  ASSERT_NE(first.result, nullptr);
  const SvpKindImage* image = first.result->images[0];
  ASSERT_NE(image, nullptr);
  EXPECT_NE(image->sections[kSvpSectionCode], nullptr);
  EXPECT_GT(image->codeSize, 0u);
  EXPECT_EQ(uintptr_t(image->sections[kSvpSectionCode]) % 64, 0u);
  EXPECT_EQ(image->sections[kSvpSectionDecoded], nullptr);
  EXPECT_EQ(image->sections[kSvpSectionSystemValues], nullptr);
  // The count is saved and compared after the second compile, so the check shows a hit without
  // assuming how many generations the first one took.
  const uint32_t generated = r.record->build.generatedPerKind[0];
  // The tokens are assembled anew into another vector, so the hit has to come from their contents
  // and not from their address.
  ASSERT_EQ(r.Compile(Vs(kBody), &second), 0);
  EXPECT_EQ(second.result->images[0], image);
  EXPECT_EQ(r.record->build.generatedPerKind[0], generated);
  svpReleaseCompiledProgram(r.record, second.result);
  svpReleaseCompiledProgram(r.record, first.result);
  EXPECT_TRUE(r.Cache().empty());
  // Nothing the generation needed stays on the record.
  EXPECT_EQ(r.scope.client.Live(), live);
}

// A split record generates every kind of the mask; a program that fuses
// into one mmul is marked as such.
TEST(SvpCompileProgram, GeneratedKindsOfASplitRecord) {
  struct Case {
    const char* body;
    // Both kinds and singleMmul are masks with bit k for kind k. The same body yields 0xF when the
    // request is unnarrowed and 0x7 otherwise, where kind 3 is left out.
    uint32_t requestFlags, kinds, singleMmul;
  } cases[] = {
      {kBody, kSvpRequestUnnarrowed, 0xF, 0},
      {kBody, 0, 0x7, 0},
      // Kind 2 writes nothing, so only the whole program is compiled.
      {"dcl_input_generic v0\ndcl_output_position o0\nmmul o0, v0, c4\n", 0, 0x1, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Record r(false);
    // The split is switched on in the record's build state, and this has to happen before the
    // compile that reads it.
    r.record->build.flags |= kSvpBuildSplitKinds;
    SvpProgramRequest req;
    ASSERT_EQ(r.Compile(Vs(c.body), &req, c.requestFlags), 0);
    EXPECT_EQ(req.result->flags & 0xF, c.kinds);
    for (uint32_t k = 0; k < 4; ++k) {
      const SvpKindImage* image = req.result->images[k];
      // A kind outside the mask must have no image at all. With 0x7, for example, k = 3 tests bit
      // 0x8, finds it clear and expects null.
      if (!(c.kinds & (1u << k))) {
        EXPECT_EQ(image, nullptr);
        continue;
      }
      ASSERT_NE(image, nullptr) << k;
      EXPECT_GT(image->codeSize, 0u) << k;
      // Both bits are compared at once, so an image that was generated but not encoded fails too.
      EXPECT_EQ(image->flags & (kSvpKindGenerated | kSvpKindEncoded), kSvpKindGenerated | kSvpKindEncoded) << k;
      EXPECT_EQ((image->flags & kSvpKindSingleMmul) != 0, ((c.singleMmul >> k) & 1) != 0) << k;
    }
    svpReleaseCompiledProgram(r.record, req.result);
  }
}

// An instruction the generators refuse fails the compile with 1 and leaves nothing.
TEST(SvpCompileProgram, RefusedInstructionLeavesNothing) {
  Record r(false);
  SvpProgramRequest req;
  // The baseline is taken before the compile, so working memory that a refused generation fails to
  // give back is counted as well as the program's block.
  const size_t live = r.scope.client.Live();
  EXPECT_EQ(r.Compile(Vs("dcl_input_generic v0\ndcl_output_position o0\nacos r0, v0\nmov o0, r0\n"), &req), 1);
  EXPECT_EQ(req.result, nullptr);
  EXPECT_EQ(r.scope.client.Live(), live);
  EXPECT_TRUE(r.Cache().empty());
}

}  // namespace
}  // namespace orv::svp
