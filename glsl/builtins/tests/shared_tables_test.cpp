// Blocks that share the process's built tables: a second block with the same
// key builds nothing, a different key (extension set, chip limits, the
// request values a stage reads) gets its own table, whatever a compile wrote
// into a table is undone before the next block takes it, and a table whose
// compile was cut short is never handed on.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "glsl/builtins/builtin_tables.h"
#include "glsl/builtins/shared_tables.h"
#include "glsl/builtins/tests/table_listing.h"

namespace orv::glsl::builtins {
namespace {

using test_support::FindVar;
using test_support::StageRequest;

constexpr auto kShared = BuiltInTables::Sharing::kProcess;

struct SharedTablesTest : ::testing::Test {
  void SetUp() override {
    DropIdleSharedStageTables();
    SetLimitsGeneration1(limits);
  }
  void TearDown() override { DropIdleSharedStageTables(); }

  std::unique_ptr<BuiltInTables> Block(const ExtensionSupport& s) {
    return std::make_unique<BuiltInTables>(limits, s, kShared);
  }
  const TSymbolTableLevel* Built(BuiltInTables& tables, int stage, const StageBuildRequest& request = StageRequest()) {
    EXPECT_EQ(tables.EnsureStageTable(stage, request), BuiltInTables::BuildResult::kBuilt);
    return tables.Stack(stage)->Level(0);
  }

  ImplementationLimits limits;
  ExtensionSupport support;
};

TEST_F(SharedTablesTest, TheSameKeyIsBuiltOnceAndTakenAfterwards) {
  const uint64_t before = BuiltInTableBuildCount();
  const TSymbolTableLevel* level = nullptr;
  int32_t ids = 0;
  {
    auto first = Block(support);
    level = Built(*first, kStageFragment);
    ids = first->Stack(kStageFragment)->LastUniqueId();
  }
  EXPECT_EQ(BuiltInTableBuildCount(), before + 1);
  EXPECT_EQ(IdleSharedStageTables(), 1u);
  auto second = Block(support);
  EXPECT_EQ(Built(*second, kStageFragment), level);
  EXPECT_EQ(second->Stack(kStageFragment)->LastUniqueId(), ids);
  EXPECT_EQ(BuiltInTableBuildCount(), before + 1);
  EXPECT_EQ(IdleSharedStageTables(), 0u);
}

TEST_F(SharedTablesTest, EveryInputOfTheBuildIsPartOfTheKey) {
  ExtensionSupport withImages = support;
  withImages.Set(13, true);
  ImplementationLimits otherChip = limits;
  SetLimitsGeneration2(otherChip);
  StageBuildRequest lines = StageRequest();
  lines.geometryInputSize = 2;
  struct Variant {
    const char* what;
    int stage;
    ImplementationLimits limits;
    ExtensionSupport support;
    StageBuildRequest request;
    bool sharesTheFirst;
  };
  const Variant variants[] = {
      {"extension set", kStageGeometry, limits, withImages, StageRequest(), false},
      {"chip limits", kStageGeometry, otherChip, support, StageRequest(), false},
      {"geometry input size", kStageGeometry, limits, support, lines, false},
      {"another stage", kStageVertex, limits, support, StageRequest(), false},
      // The vertex table reads no request value.
      {"unread request value", kStageVertex, limits, support, lines, true},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    DropIdleSharedStageTables();
    const int firstStage = v.sharesTheFirst ? v.stage : kStageGeometry;
    const TSymbolTableLevel* first = nullptr;
    {
      auto block = Block(support);
      first = Built(*block, firstStage);
    }
    BuiltInTables other(v.limits, v.support, kShared);
    const uint64_t before = BuiltInTableBuildCount();
    const TSymbolTableLevel* second = Built(other, v.stage, v.request);
    EXPECT_EQ(second == first, v.sharesTheFirst);
    EXPECT_EQ(BuiltInTableBuildCount(), before + (v.sharesTheFirst ? 0 : 1));
  }
}

TEST_F(SharedTablesTest, WhatACompileWroteIsUndoneBeforeTheNextTaker) {
  int32_t builtAttribs = 0;
  {
    auto block = Block(support);
    Built(*block, kStageGeometry);
    TSymbolStack& stack = *block->Stack(kStageGeometry);
    builtAttribs = FindVar(*stack.Level(0), "gl_MaxVertexAttribs")->ConstValuesIfAny()[0].GetInt();
    ASSERT_NE(SetGeometryVerticesIn(stack, 2), nullptr);
    ASSERT_NE(SetGeometryInArraySize(stack, 2), nullptr);
    ASSERT_NE(SetMaxVertexAttribs(stack, builtAttribs + 5), nullptr);
    FindVar(*stack.Level(0), "gl_Position")->Type().SetInvariant(1);
    for (const auto& [key, symbol] : stack.Level(0)->Symbols())
      if (symbol->IsFunction()) static_cast<TFunction*>(symbol)->SetBodySeen(1);
  }
  auto next = Block(support);
  const TSymbolTableLevel& level = *Built(*next, kStageGeometry);
  EXPECT_EQ(FindVar(level, "gl_VerticesIn")->ConstValuesIfAny()[0].GetInt(), 6);
  EXPECT_EQ(FindVar(level, "gl_in")->Type().ArraySize(0), 6);
  EXPECT_EQ(FindVar(level, "gl_MaxVertexAttribs")->ConstValuesIfAny()[0].GetInt(), builtAttribs);
  EXPECT_EQ(FindVar(level, "gl_Position")->Type().Invariant(), 0);
  for (const auto& [key, symbol] : level.Symbols()) {
    if (symbol->IsFunction()) {
      EXPECT_EQ(static_cast<TFunction*>(symbol)->BodySeen(), 0) << key;
    }
  }
}

TEST_F(SharedTablesTest, ATableWithLevelsLeftStandingIsNotHandedOn) {
  {
    auto block = Block(support);
    Built(*block, kStageVertex);
    block->Stack(kStageVertex)->PushLevel();
  }
  EXPECT_EQ(IdleSharedStageTables(), 0u);
}

TEST_F(SharedTablesTest, PrivateBlocksNeitherTakeNorGive) {
  {
    BuiltInTables shared(limits, support, kShared);
    Built(shared, kStageFragment);
  }
  const uint64_t before = BuiltInTableBuildCount();
  {
    BuiltInTables own(limits, support);
    Built(own, kStageFragment);
  }
  EXPECT_EQ(BuiltInTableBuildCount(), before + 1);
  EXPECT_EQ(IdleSharedStageTables(), 1u);
}

// Blocks on several threads take and give tables of one key at once; each
// gets a whole table of its own (a data race here shows under the thread
// sanitizer).
TEST_F(SharedTablesTest, ThreadsTakeAndGiveTablesOfOneKeyAtOnce) {
  const size_t symbols = [&] {
    auto block = Block(support);
    return Built(*block, kStageVertex)->Symbols().size();
  }();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        BuiltInTables tables(limits, support, kShared);
        if (tables.EnsureStageTable(kStageVertex, StageRequest()) != BuiltInTables::BuildResult::kBuilt) {
          ++wrong[static_cast<size_t>(t)];
          continue;
        }
        TSymbolStack& stack = *tables.Stack(kStageVertex);
        if (stack.Level(0)->Symbols().size() != symbols) ++wrong[static_cast<size_t>(t)];
        SetMaxVertexAttribs(stack, 100 + t);
        if (FindVar(*stack.Level(0), "gl_MaxVertexAttribs")->ConstValuesIfAny()[0].GetInt() != 100 + t)
          ++wrong[static_cast<size_t>(t)];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << t;
  EXPECT_LE(IdleSharedStageTables(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace orv::glsl::builtins
