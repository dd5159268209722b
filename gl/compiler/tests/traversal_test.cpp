// The tree walk: TraverseChild's guards, the nesting bound on hostile
// trees, the pool the visits allocate from and failures inside a visit.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gl/compiler/tests/recording_compiler.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbol_table.h"

namespace orv::SCL {
namespace {

using testing::RecordingCompiler;

// Builds small expression trees in a pool, compiles them with a recording compiler and checks what
// the walk visited, how deep it nested and what it reported. The fixture's scope makes its pool
// the thread's current one, so every PoolMake in a test allocates there, and Compile hands the
// same pool on to the worker thread that walks the tree. The later tests check that hand-over, the
// way back for exceptions, and several walks running at once from separate threads.
class TraversalTest : public ::testing::Test {
 protected:
  TraversalTest() : pool_(false, 1 << 16, glsl::TPool::kMinAlignment), scope_(&pool_) {}
  ~TraversalTest() override { pool_.PopAll(); }

  glsl::TIntermConstantUnion* Leaf(int32_t line) {
    return glsl::PoolMake<glsl::TIntermConstantUnion>(nullptr, glsl::TType(glsl::kTypeFloat, glsl::kQualConst),
                                                      line);
  }
  // ((t1 + t2) + t3) + ... as the parser builds it, without recursion.
  glsl::TIntermTyped* Sum(int terms) {
    glsl::TIntermTyped* node = Leaf(1);
    // Each round puts the old sum on the left of a new add, so n terms give n leaves and n - 1
    // adds, with the first leaf n - 1 levels below the root.
    for (int i = 1; i < terms; ++i) {
      auto* add = glsl::PoolMake<glsl::TIntermBinary>(glsl::EOpAdd, 1);
      add->SetLeft(node);
      add->SetRight(Leaf(1));
      node = add;
    }
    return node;
  }

  // Declared before scope_, so the scope is undone before the pool itself is destroyed.
  glsl::TPool pool_;
  glsl::TPoolScope scope_;
  glsl::TSymbolStack table_;
};

TEST_F(TraversalTest, TraverseChildSkipsNullAndFailedCompiles) {
  RecordingCompiler compiler;
  compiler.currentLine = 4;
  compiler.TraverseChild(nullptr);
  // A null child returns before currentLine is set, so the line stays 4.
  EXPECT_TRUE(compiler.seen.empty());
  EXPECT_EQ(compiler.currentLine, 4);
  compiler.TraverseChild(Leaf(8));
  EXPECT_EQ(compiler.seen, std::vector<std::string>{"constant"});
  EXPECT_EQ(compiler.currentLine, 8);
  // From here the guard on compileOk stops the child: neither the record nor the line moves on to
  // 9.
  compiler.compileOk = 0;
  compiler.TraverseChild(Leaf(9));
  EXPECT_EQ(compiler.seen.size(), 1u);
  EXPECT_EQ(compiler.currentLine, 8);
}

TEST_F(TraversalTest, ModerateNestingTranslates) {
  RecordingCompiler compiler;
  EXPECT_TRUE(compiler.Compile(Sum(1000), table_)) << compiler.messages.InfoLog();
  // 1000 leaves plus 999 adds. The root is entered at nesting 0 without TraverseChild, so the
  // first leaf sits at 999.
  EXPECT_EQ(compiler.seen.size(), 1999u);
  EXPECT_EQ(compiler.deepestNesting, 999);
  // Every add has consumed its two operands, leaving only the result of the whole sum.
  EXPECT_EQ(compiler.operandStack.size(), 1u);
  EXPECT_EQ(compiler.WalkNesting(), 0);
}

TEST_F(TraversalTest, HugeSumFailsWithAMessage) {
  RecordingCompiler compiler;
  EXPECT_FALSE(compiler.Compile(Sum(200000), table_));
  EXPECT_EQ(compiler.deepestNesting, GLCompiler::kMaxWalkNesting);
  EXPECT_EQ(compiler.callGraphRuns, 0);
  // One message, however many children are refused while the walk unwinds; the call graph step is
  // not reached after a failed walk.
  EXPECT_EQ(compiler.messages.ErrorCount(), 1);
  EXPECT_EQ(compiler.messages.InfoLog(),
            "ERROR: 0:1: expression or statement nesting deeper than 4096 levels cannot be translated\n");
  EXPECT_EQ(compiler.GetCompileResult(), 0);
}

TEST_F(TraversalTest, NullChildWhereAValueIsExpectedFailsTheCompile) {
  // The right operand is left unset. TraverseChild skips null without a word, so the error has to
  // come from the step that needs the operand's value.
  auto* add = glsl::PoolMake<glsl::TIntermBinary>(glsl::EOpAdd, glsl::MakeLocation(0, 6));
  add->SetLeft(Leaf(glsl::MakeLocation(0, 6)));
  RecordingCompiler compiler;
  EXPECT_FALSE(compiler.Compile(add, table_));
  EXPECT_EQ(compiler.messages.InfoLog(), "ERROR: 0:6: error(#17) Internal error unexpected operator\n");
  EXPECT_EQ(compiler.callGraphRuns, 0);
}

// A compiler whose constant visit allocates from the current pool, or throws.
class PoolProbe : public RecordingCompiler {
 public:
  bool OnConstantUnion(glsl::TIntermConstantUnion* node) override {
    // Thrown on the worker thread; RunWalk stores it in the job and Walk rethrows it on the thread
    // that called Compile.
    if (fail) throw std::runtime_error("visit failed");
    pool = glsl::GetThreadPoolAllocator();
    return RecordingCompiler::OnConstantUnion(node);
  }
  glsl::TPool* pool = nullptr;
  bool fail = false;
};

TEST_F(TraversalTest, VisitsAllocateFromTheCallersPoolAndFailuresReachTheCaller) {
  PoolProbe probe;
  EXPECT_TRUE(probe.Compile(Leaf(1), table_));
  EXPECT_EQ(probe.pool, &pool_);

  PoolProbe failing;
  failing.fail = true;
  EXPECT_THROW(failing.Compile(Leaf(1), table_), std::runtime_error);

  // Walks reuse their threads: a later walk sees its own caller's pool.
  glsl::TPool other(false, 1 << 16, glsl::TPool::kMinAlignment);
  {
    glsl::TPoolScope otherScope(&other);
    PoolProbe later;
    EXPECT_TRUE(later.Compile(Leaf(1), table_));
    EXPECT_EQ(later.pool, &other);
  }
  other.PopAll();
}

// Compiles on several threads at once, each nesting close to the bound and
// each after a walk that hit it, translate as they would alone.
TEST(TraversalThreadsTest, ConcurrentDeepWalksTranslate) {
  constexpr int kThreads = 4;
  // One int per thread, so the threads write to separate elements and need no lock.
  std::vector<int> translated(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &translated] {
      glsl::TPool pool(false, 1 << 16, glsl::TPool::kMinAlignment);
      {
        glsl::TPoolScope scope(&pool);
        glsl::TSymbolStack table;
        auto leaf = [] {
          return glsl::PoolMake<glsl::TIntermConstantUnion>(nullptr, glsl::TType(glsl::kTypeFloat, glsl::kQualConst),
                                                            1);
        };
        auto sum = [&leaf](int terms) {
          glsl::TIntermTyped* node = leaf();
          for (int i = 1; i < terms; ++i) {
            auto* add = glsl::PoolMake<glsl::TIntermBinary>(glsl::EOpAdd, 1);
            add->SetLeft(node);
            add->SetRight(leaf());
            node = add;
          }
          return node;
        };
        for (int round = 0; round < 3; ++round) {
          RecordingCompiler tooDeep;
          // A compile that wrongly succeeds skips the count, and the final check for 3 then fails.
          if (tooDeep.Compile(sum(GLCompiler::kMaxWalkNesting + 10), table)) continue;
          RecordingCompiler compiler;
          // As many terms as the bound put the deepest leaf at one less than the bound, which must
          // still translate right after a walk that was cut off.
          if (compiler.Compile(sum(GLCompiler::kMaxWalkNesting), table) &&
              compiler.deepestNesting == GLCompiler::kMaxWalkNesting - 1 && compiler.WalkNesting() == 0)
            ++translated[t];
        }
      }
      pool.PopAll();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(translated[t], 3) << "thread " << t;
}

}  // namespace
}  // namespace orv::SCL
