/*
 * Checks the handle classes through small concrete subclasses: casts between handle kinds, default
 * settings, and the info log reached through whichever sink a handle exposes. Compilers and
 * linkers are given a sink by the caller, who writes messages to it directly, while the uniform
 * map owns its own. The patch vertex limit is global state, read when a request is constructed, so
 * it has to be set first and put back afterwards.
 */
#include "glsl/tree/handles.h"

#include <gtest/gtest.h>

namespace orv::glsl {
namespace {

// Smallest usable compiler: Compile does no work, so the tests see just what the base class sets
// up.
class StageCompiler : public TCompiler {
 public:
  using TCompiler::TCompiler;
  bool Compile(TIntermNode*, TSymbolStack&) override { return true; }
};

class ProgramLinker : public TLinker {
 public:
  using TLinker::TLinker;
  bool Link() override { return true; }
};

// Has two bases, so AsUniformMap converts to the second one, and GetMessageSink must be overridden
// for the log lookup to find the sink held here.
class UniformMap : public TShHandleBase, public TUniformMap {
 public:
  TUniformMap* AsUniformMap() override { return this; }
  TMessageSink* GetMessageSink() override { return &sink; }
  TMessageSink sink;
};

TEST(Handles, CompilerDefaults) {
  TMessageSink sink;
  StageCompiler compiler(2, &sink);
  EXPECT_EQ(compiler.AsCompiler(), &compiler);
  EXPECT_EQ(compiler.AsLinker(), nullptr);
  EXPECT_EQ(compiler.AsUniformMap(), nullptr);
  EXPECT_EQ(compiler.GetMessageSink(), &sink);
  EXPECT_EQ(compiler.Stage(), 2);
  EXPECT_EQ(compiler.version, 110);
  EXPECT_EQ(compiler.singleSource, 1);
  EXPECT_EQ(compiler.HandleFlagByte(), 0);
  EXPECT_STREQ(GetHandleInfoLog(&compiler), "");

  const TCompileInfo& r = compiler.Request();
  EXPECT_EQ(r.constantMode, 1);
  EXPECT_EQ(r.maxVertices[3], 6);
  EXPECT_EQ(r.geometryInputSize, 6);
  EXPECT_EQ(r.outputPrimitive[0], 3);
  EXPECT_EQ(r.defaultOneWord, 1);
  EXPECT_EQ(r.singleSourceResult, 1);
  EXPECT_EQ(r.allowVectorTruncationWord, 1);
  EXPECT_EQ(r.debugBits, 0);

  // Messages that are not errors or warnings stay out of the info log.
  sink.Message(kMsgInfo, "x", kNoLocation);
  EXPECT_STREQ(GetHandleInfoLog(&compiler), "");
  sink.Message(kMsgError, "bad\n", MakeLocation(0, 1));
  EXPECT_STREQ(GetHandleInfoLog(&compiler), "ERROR: 0:1: bad\n");
  // A null handle gives null, whereas a plain handle without a sink of its own gives an empty
  // string.
  EXPECT_EQ(GetHandleInfoLog(nullptr), nullptr);

  // Zero leaves the settings alone; one clears both singleSource and the request's constantMode.
  compiler.ApplyBlockUse(0);
  EXPECT_EQ(compiler.singleSource, 1);
  compiler.ApplyBlockUse(1);
  EXPECT_EQ(compiler.Request().constantMode, 0);
  EXPECT_EQ(compiler.singleSource, 0);
  ASSERT_NE(compiler.Lock(), nullptr);
  os::LockGuard a(compiler.Lock());
  // A second guard on the same thread would deadlock on a plain mutex; here the count rises to 2.
  os::LockGuard b(compiler.Lock());  // re-entrant
  EXPECT_EQ(os::LockCount(compiler.Lock()), 2u);
}

TEST(Handles, PatchVertexDefaultsFollowTheGlobalLimit) {
  // Saved because the limit outlives this test and would alter the defaults seen by others.
  const int32_t old = GetMaxPatchVertices();
  SetMaxPatchVertices(32);
  TCompileInfo info;
  EXPECT_EQ(info.controlPatchVertices, 32);
  EXPECT_EQ(info.evaluationPatchVertices, 32);
  info.text = "abc";
  info.buffer = {1, 2, 3};
  TCompileInfo copy = info;  // deep copy
  // Changes the source after the copy was taken, so shared storage would show up in the copy.
  info.text[0] = 'x';
  EXPECT_EQ(copy.text, "abc");
  EXPECT_EQ(copy.buffer.size(), 3u);
  SetMaxPatchVertices(old);
}

TEST(Handles, LinkerAndUniformMap) {
  TMessageSink sink;
  ProgramLinker linker(&sink);
  EXPECT_EQ(linker.AsCompiler(), nullptr);
  EXPECT_EQ(linker.AsLinker(), &linker);
  sink.Message(kMsgWarning, "w\n", kNoLocation);
  EXPECT_STREQ(GetHandleInfoLog(&linker), "WARNING: w\n");

  linker.SetOption0(5);
  linker.SetOption1(6);
  // The value is split over two options: the low half, 8, goes to option 2 and the high half, 7,
  // to option 3.
  EXPECT_EQ(linker.SetOption64(0x0000000700000008ull), 0x0000000700000008ull);
  EXPECT_EQ(linker.Option(0), 5);
  EXPECT_EQ(linker.Option(2), 8);
  EXPECT_EQ(linker.Option(3), 7);

  TLinkOptions defaults = linker.CopyLinkOptions();
  EXPECT_EQ(defaults.words[13], 3u);
  EXPECT_EQ(defaults.words[21], 3u);
  EXPECT_EQ(defaults.words[22], 3u);
  EXPECT_EQ(defaults.words[23], 2u);
  for (size_t i = 15; i <= 20; ++i) EXPECT_EQ(defaults.FloatWord(i), 1.0f);
  // Edits the caller's copy; the linker sees the change once SetLinkOptions hands it back.
  defaults.words[0] = 77;
  linker.SetLinkOptions(defaults);
  EXPECT_EQ(linker.CopyLinkOptions().words[0], 77u);

  linker.CopyRequestFlag(3);
  EXPECT_TRUE(sink.RequestFlag());
  // 3 sets the flag and 2 clears it, so being nonzero is not enough; the two differ in their low
  // bit.
  linker.CopyRequestFlag(2);
  EXPECT_FALSE(sink.RequestFlag());

  UniformMap map;
  map.sink.Message(kMsgError, "u\n", kNoLocation);
  EXPECT_STREQ(GetHandleInfoLog(&map), "ERROR: u\n");
  TShHandleBase plain;
  EXPECT_STREQ(GetHandleInfoLog(&plain), "");
}

}  // namespace
}  // namespace orv::glsl
