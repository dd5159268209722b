// The compiler object: Compile's paths, reports by severity, the set-once
// words, the interface side guard, Reset and the compile handles.
#include <gtest/gtest.h>

#include <string>

#include "analysis/os/lock.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/tests/recording_compiler.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbol_table.h"

namespace orv::SCL {
namespace {

using testing::RecordingCompiler;

// Drives the compiler through RecordingCompiler and checks the fields, counters and message logs
// that each call leaves behind. The fixture supplies the memory pool in which the tests make tree
// nodes and the symbol table that Compile takes by reference. Table-driven tests build a new
// compiler for each case, because results such as compileOk and the logs carry over from one call
// to the next. Small subclasses near the end watch the moments of reset and deletion for the
// handle functions.
class CompilerTest : public ::testing::Test {
 protected:
  CompilerTest() : pool_(false, 8192, glsl::TPool::kMinAlignment), scope_(&pool_) {}
  // This body runs before any member is destroyed, so the pool is emptied while scope_ and table_
  // still exist. The tests never delete the nodes they make with PoolMake.
  ~CompilerTest() override { pool_.PopAll(); }

  // Order matters: pool_ must be constructed before scope_, which takes its address, and is
  // destroyed after it.
  glsl::TPool pool_;
  glsl::TPoolScope scope_;
  glsl::TSymbolStack table_;
};

// With no tree to walk, the call graph's result decides the outcome: when graphOk is false,
// Compile, the compile result and the handle flag all report failure although compileOk started at
// 1.
TEST_F(CompilerTest, NullRootStillBuildsTheCallGraph) {
  for (const bool graphOk : {true, false}) {
    RecordingCompiler compiler;
    compiler.callGraphResult = graphOk;
    EXPECT_EQ(compiler.Compile(nullptr, table_), graphOk);
    EXPECT_EQ(compiler.callGraphRuns, 1);
    EXPECT_EQ(compiler.GetCompileResult(), graphOk ? 1 : 0);
    EXPECT_EQ(compiler.HandleFlagByte(), graphOk ? 1 : 0);
    // The table is kept by address, and it is set on the failing pass too.
    EXPECT_EQ(compiler.symbolTable, &table_);
  }
}

TEST_F(CompilerTest, FailedObjectNeitherWalksNorBuildsTheCallGraph) {
  auto* root = glsl::PoolMake<glsl::TIntermConstantUnion>(nullptr, glsl::TType(glsl::kTypeFloat, glsl::kQualConst), 3);
  // The null tree is tried as well because a null root normally still builds the call graph; an
  // earlier failure has to stop that path too.
  for (glsl::TIntermNode* tree : {static_cast<glsl::TIntermNode*>(root), static_cast<glsl::TIntermNode*>(nullptr)}) {
    RecordingCompiler compiler;
    compiler.compileOk = 0;
    EXPECT_FALSE(compiler.Compile(tree, table_));
    EXPECT_TRUE(compiler.seen.empty());
    EXPECT_EQ(compiler.callGraphRuns, 0);
    EXPECT_EQ(compiler.GetCompileResult(), 0);
  }
}

TEST_F(CompilerTest, CompileWalksTheRootAtItsLineAndTakesTheEmulationWord) {
  auto* root = glsl::PoolMake<glsl::TIntermConstantUnion>(nullptr, glsl::TType(glsl::kTypeFloat, glsl::kQualConst), 9);
  RecordingCompiler compiler;
  compiler.Request().doubleEmulationRequested = 1;
  // This is still the starting value, so the 0 seen after Compile shows that Compile itself copies
  // the request word.
  EXPECT_EQ(compiler.emulateDoubles, 1);
  compiler.Request().doubleEmulationRequested = 0;
  EXPECT_TRUE(compiler.Compile(root, table_));
  EXPECT_EQ(compiler.emulateDoubles, 0);
  // An ASSERT, so that lines[0] is not read when nothing was visited.
  ASSERT_EQ(compiler.seen, std::vector<std::string>{"constant"});
  EXPECT_EQ(compiler.lines[0], 9);
  EXPECT_EQ(compiler.callGraphRuns, 1);
}

TEST_F(CompilerTest, ReportsGoOutAtTheirSeverityLevel) {
  struct Case {
    int id;
    const char* log;  // "info" or "debug"
    const char* text;
    bool failsCompile;
  };
  const Case cases[] = {
      {63, "info",
       "WARNING: 0:7: warning(#63) Unexpected tokens following #else preprocessor directive - expected a newline\n",
       false},
      {17, "info", "ERROR: 0:7: error(#17) Internal error unexpected operator\n", true},
      {55, "info", "WARNING: 0:7: deprecated130(#55) 'a' is deprecated since GLSL1.3, we suggest to use 'b'\n", false},
      // Ids without an entry have no severity: information level, empty text.
      {9000, "debug", "0:7: ", false},
  };
  // A fresh compiler keeps each log to a single message and starts compileOk at 1, so only the
  // error, id 17, brings it to 0; warnings and unknown ids leave it alone.
  for (const Case& c : cases) {
    RecordingCompiler compiler;
    compiler.currentLine = glsl::MakeLocation(0, 7);
    // The text of id 55 has two places to fill, 'a' and 'b', so it needs the two-argument form.
    if (c.id == 55)
      compiler.Report2(c.id, "a", "b");
    else
      compiler.Report(c.id);
    const std::string& log =
        std::string(c.log) == "info" ? compiler.messages.InfoLog() : compiler.messages.DebugLog();
    EXPECT_EQ(log, c.text) << c.id;
    EXPECT_EQ(compiler.compileOk, c.failsCompile ? 0 : 1) << c.id;
  }
}

TEST_F(CompilerTest, ReportWithOneArgument) {
  RecordingCompiler compiler;
  // A nonzero first number shows that both parts of the location are printed: (1, 4) becomes 1:4.
  compiler.currentLine = glsl::MakeLocation(1, 4);
  compiler.Report1(62, "GL_X");
  EXPECT_EQ(compiler.messages.InfoLog(),
            "WARNING: 1:4: warning(#62) enable/warn/disable extension isn't found, extension 'GL_X' is not "
            "supported\n");
  EXPECT_EQ(compiler.compileOk, 1);
}

TEST_F(CompilerTest, SetOnceWordsAreNeverCleared) {
  struct Case {
    std::vector<uint8_t> flags;
    int32_t result;
  };
  // {1, 0} shows that a later zero does not clear the word, and {0, 7, 0} that a nonzero flag is
  // stored as 1 rather than as its own value.
  const Case cases[] = {{{}, 0}, {{0}, 0}, {{1}, 1}, {{1, 0}, 1}, {{0, 7, 0}, 1}};
  for (const Case& c : cases) {
    RecordingCompiler compiler;
    for (uint8_t f : c.flags) {
      compiler.MarkPerSampleShading(f);
      compiler.RequestDoubleEmulation(f);
    }
    EXPECT_EQ(compiler.Request().perSampleShading, c.result);
    EXPECT_EQ(compiler.Request().doubleEmulationRequested, c.result);
  }
}

TEST_F(CompilerTest, SetCompileOptionsCopiesTheRequestAndTheSinkFlag) {
  RecordingCompiler compiler;
  glsl::TCompileInfo options;
  options.contextWords[0] = 5;
  options.shaderModel5 = 1;
  options.text = "kept";
  compiler.SetCompileOptions(options);
  EXPECT_EQ(compiler.Request().shaderModel5, 1);
  EXPECT_EQ(compiler.Request().text, "kept");
  EXPECT_TRUE(compiler.messages.RequestFlag());
  // 5 and 4 differ only in the lowest bit, so the sink's flag follows that bit and not whether the
  // word is nonzero. The second call also shows that the flag can be cleared again, unlike the
  // set-once words.
  options.contextWords[0] = 4;
  compiler.SetCompileOptions(options);
  EXPECT_FALSE(compiler.messages.RequestFlag());
}

TEST_F(CompilerTest, InterfaceSideGuardByStage) {
  struct Case {
    int32_t stage;
    bool side;
    bool assigns;
  };
  // In these cases the fragment stage assigns only for side true, its inputs, and the other stages
  // only for side false, their outputs.
  const Case cases[] = {
      {kStageFragment, true, true},   {kStageFragment, false, false}, {kStageVertex, true, false},
      {kStageVertex, false, true},    {kStageGeometry, false, true},  {kStageGeometry, true, false},
      {kStageTessControl, false, true}, {kStageCompute, true, false},
  };
  for (const Case& c : cases) {
    RecordingCompiler compiler(c.stage);
    EXPECT_EQ(compiler.AssignInterfaceForSide(c.side), c.assigns) << c.stage << c.side;
    if (c.assigns) {
      ASSERT_EQ(compiler.assigned.size(), 1u);
      // The second number is 1 for a call that came through the guard; the direct calls below
      // record 0.
      EXPECT_EQ(compiler.assigned[0], std::make_pair(c.side, 1));
    } else {
      EXPECT_TRUE(compiler.assigned.empty());
    }
  }
  // AssignInputs and AssignOutputs bypass the guard, so a vertex compiler records both sides,
  // while the ForSide forms refuse its inputs.
  RecordingCompiler vertex(kStageVertex);
  vertex.AssignInputs();
  vertex.AssignOutputs();
  EXPECT_EQ(vertex.assigned, (std::vector<std::pair<bool, int32_t>>{{true, 0}, {false, 0}}));
  EXPECT_FALSE(vertex.AssignInputsForSide());
  EXPECT_TRUE(vertex.AssignOutputsForSide());
}

// Other tests build on some of these values: the report cases need compileOk at 1, and the double
// emulation test needs emulateDoubles at 1.
TEST_F(CompilerTest, StartsWithTheDocumentedValues) {
  RecordingCompiler compiler(kStageGeometry);
  EXPECT_EQ(compiler.Stage(), kStageGeometry);
  EXPECT_EQ(compiler.GetInfoSink(), &compiler.messages);
  EXPECT_EQ(compiler.GetMessageSink(), &compiler.messages);
  EXPECT_EQ(compiler.compileOk, 1);
  EXPECT_EQ(compiler.compileSucceeded, 0);
  EXPECT_EQ(compiler.nextTempRegister, 1);
  EXPECT_EQ(compiler.nextBindableRegister, 4096);
  EXPECT_EQ(compiler.emulateDoubles, 1);
  EXPECT_EQ(compiler.assemblyOk, 1);
  EXPECT_EQ(compiler.firstSequenceFlag, 1);
  EXPECT_EQ(compiler.lightSpotRegs[7], -1);
  EXPECT_EQ(compiler.stateGroupRegs[0], -1);
  EXPECT_EQ(compiler.indexDepthStack, std::vector<int32_t>{0});
  EXPECT_EQ(compiler.linkOptions.inputControlPoints, 3);
  EXPECT_EQ(compiler.Request().constantMode, 1);
  EXPECT_TRUE(compiler.preVisit);
  EXPECT_FALSE(compiler.postVisit);
  EXPECT_FALSE(compiler.rightToLeft);
  EXPECT_EQ(compiler.version, 110);
  EXPECT_TRUE(compiler.CheckOutputs());
}

// Fills compile state and link state with values unlike their starting ones, so that after Reset
// each check can tell kept from cleared.
TEST_F(CompilerTest, ResetKeepsTheCompileAndClearsTheLink) {
  RecordingCompiler compiler;
  auto* function = reinterpret_cast<GLFunction*>(&compiler);  // opaque record, never dereferenced
  compiler.functions.push_back(function);
  compiler.nextTempRegister = 12;
  compiler.symbolMaps.inputRegisterMap[1] = 2;
  compiler.symbolMaps.uniformPositions[3] = UniformPosition{1, 16, 0, 2};
  compiler.symbolTables.blockMemberNames.push_back("m");
  for (auto* tokens : {&compiler.declarationTokens, &compiler.conversionTokens, &compiler.codeTokens,
                       &compiler.mainEpilogueTokens, &compiler.mainEndTokens, &compiler.programTokens})
    tokens->assign(3, 7u);
  compiler.assemblyOk = 0;
  compiler.callGraph.byName["main("] = function;
  compiler.callGraph.callOrder.push_back(function);
  compiler.nextCloneId = 5;
  compiler.messages.Message(glsl::kMsgError, "kept", glsl::kNoLocation);
  for (int group = 0; group < glsl::TMessageSink::kSpareGroups; ++group) compiler.messages.Spare(group, 2) = "s";

  compiler.Reset();
  EXPECT_EQ(compiler.functions.size(), 1u);
  EXPECT_EQ(compiler.nextTempRegister, 12);
  EXPECT_EQ(compiler.symbolTables.blockMemberNames.size(), 1u);
  EXPECT_TRUE(compiler.symbolMaps.inputRegisterMap.empty());
  EXPECT_TRUE(compiler.symbolMaps.uniformPositions.empty());
  for (auto* tokens : {&compiler.declarationTokens, &compiler.conversionTokens, &compiler.codeTokens,
                       &compiler.mainEpilogueTokens, &compiler.mainEndTokens, &compiler.programTokens}) {
    EXPECT_TRUE(tokens->empty());
    // The lists must be emptied without giving up their storage; replacing them with new vectors
    // would fail here.
    EXPECT_GE(tokens->capacity(), 3u);
  }
  EXPECT_EQ(compiler.assemblyOk, 1);
  EXPECT_TRUE(compiler.callGraph.byName.empty());
  EXPECT_TRUE(compiler.callGraph.callOrder.empty());
  EXPECT_EQ(compiler.nextCloneId, 0);
  EXPECT_EQ(compiler.messages.InfoLog(), "ERROR: kept");
  // Of the sink's spare groups, 0 to 3 survive the reset and those from 4 on are emptied.
  for (int group = 0; group < glsl::TMessageSink::kSpareGroups; ++group)
    EXPECT_EQ(compiler.messages.Spare(group, 2), group >= 4 ? "" : "s") << group;
}

// Records the lock's count at the moment of the reset.
class ResetWatcher : public RecordingCompiler {
 public:
  void Reset() override {
    // Read before the base Reset runs, so it shows whether the caller still holds the lock.
    lockCountAtReset = os::LockCount(Lock());
    RecordingCompiler::Reset();
  }
  // Starts at a count the test does not expect, so a Reset that never ran cannot pass for 1.
  uint32_t lockCountAtReset = 99;
};

// Sets the caller's bool on destruction, so that bool must outlive the object.
class FlagOnDelete : public RecordingCompiler {
 public:
  explicit FlagOnDelete(bool* deleted) : deleted_(deleted) {}
  ~FlagOnDelete() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// A handle that is not a compiler. The base constructor receives the address of sink_ before sink_
// is constructed, so it may keep the pointer but must not use the sink yet.
class TestLinker : public glsl::TLinker {
 public:
  TestLinker() : TLinker(&sink_) {}
  bool Link() override { return true; }
  glsl::TMessageSink sink_;
};

TEST_F(CompilerTest, CompileHandles) {
  // Null and linker handles both answer 0, so the nonzero values set on the compiler below can
  // only come from its own fields.
  EXPECT_EQ(GetBarycentricKind(nullptr), 0);
  EXPECT_EQ(GetBarycentricFlag(nullptr), 0);
  TestLinker linker;
  EXPECT_EQ(GetBarycentricKind(&linker), 0);
  EXPECT_EQ(GetBarycentricFlag(&linker), 0);
  RecordingCompiler compiler;
  compiler.barycentricKind = 2;
  compiler.barycentricFlag = 5;
  EXPECT_EQ(GetBarycentricKind(&compiler), 2);
  EXPECT_EQ(GetBarycentricFlag(&compiler), 5);

  DestroyShaderHandle(nullptr);
  bool deleted = false;
  DestroyShaderHandle(new FlagOnDelete(&deleted));
  EXPECT_TRUE(deleted);

  ResetWatcher cached;
  // ReleaseShaderHandle is called with the lock held: it resets first, at count 1, and unlocks
  // afterwards, leaving 0.
  os::LockAcquire(cached.Lock());
  cached.programTokens.push_back(1);
  ReleaseShaderHandle(&cached);
  EXPECT_EQ(cached.lockCountAtReset, 1u);
  EXPECT_EQ(os::LockCount(cached.Lock()), 0u);
  EXPECT_TRUE(cached.programTokens.empty());
  // Neither a null handle nor a linker has anything to check afterwards; the calls only have to
  // return.
  ReleaseShaderHandle(nullptr);
  ReleaseShaderHandle(&linker);
}

}  // namespace
}  // namespace orv::SCL
