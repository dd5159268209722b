// Small copy-only ifs become selects; the classification decides which
// ifs may.
#include "sc/opt/fold_compare_if.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/core/simplify/rule_support.h"
#include "sc/opt/classify_ifs.h"
#include "sc/opt/tests/if_fixture.h"

namespace orv::sc::testing {
namespace {

// The reference is computed before the fold because the pass rewrites the fixture in place; the
// same graph is then run again, so a select with its two sides swapped would show up as a
// different result.
TEST(FoldCompareIf, CopyOnlyIfsBecomeSelects) {
  struct Case {
    const char* name;
    // Filled by position: two-source compare, condition code, else edge first at the footer,
    // then-block doing more than copying, phi reading a value from before the if, no phi, static
    // if. Trailing values left out keep their defaults.
    IfShape shape;
  };
  const Case cases[] = {
      {"zero test, float", {false, 0}},
      {"non-zero test, float", {false, 1}},
      {"zero test, integer", {false, 6}},
      {"non-zero test, integer", {false, 7}},
      {"integer equality", {false, 8}},
      {"integer inequality", {false, 9}},
      {"two-source greater", {true, 2}},
      {"two-source less", {true, 4}},
      {"two-source equal", {true, 0}},
      {"footer joins else first", {false, 1, true}},
      {"two-source, else first", {true, 3, true}},
      {"phi reads a value from before the if", {false, 0, false, false, true}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CopyIf f(k.shape);
    const std::string want = f.Results();
    FoldCompareIf(f.cfg, f.h);
    EXPECT_FALSE(HasIf(f.cfg));
    ASSERT_NE(f.phi, nullptr);
    // The phi instruction itself lives on: the same pointer must now sit in the block before the
    // if.
    EXPECT_EQ(f.phi->block, f.pre);
    f.ExpectValid();
    EXPECT_EQ(f.Results(), want);
  }
}

TEST(FoldCompareIf, IfsThatStay) {
  struct Case {
    const char* name;
    IfShape shape;
    uint32_t flags;
  };
  // The first four rows start from the non-zero float test {false, 1}, which folds in the test
  // above, and change one thing, so that change alone must stop the fold.
  const Case cases[] = {
      {"kept as a branch by the classification", {false, 1}, kBlockIfStaysBranch},
      {"then-block does more than copy", {false, 1, false, true}, 0},
      {"no phi", {false, 1, false, false, false, true}, 0},
      {"static if", {false, 1, false, false, false, false, true}, 0},
      // Neither a zero nor a non-zero test of the value.
      {"one-source greater-than", {false, 2}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CopyIf f(k.shape);
    f.h->flags |= k.flags;
    const std::string before = f.Listing();
    FoldCompareIf(f.cfg, f.h);
    // Comparing listings is stricter than comparing results: even a rewrite that computes the same
    // values fails here.
    EXPECT_EQ(f.Listing(), before);
  }
}

TEST(FoldCompareIf, RunsOnUseCountersWithoutLists) {
  CopyIf f(IfShape{false, 1});
  RecountUses(f.cfg, false);
  // With the use-list bit cleared, the fold has only the recounted use counters to go by.
  f.cfg->flags[0] &= ~kCfgUseLists;
  const std::string want = f.Results();
  FoldCompareIf(f.cfg, f.h);
  EXPECT_FALSE(HasIf(f.cfg));
  EXPECT_EQ(f.Results(), want);
}

// Conditions on interpolants and texture results may become selects,
// unless a single-block branch holds a fetch itself.
TEST(ClassifyIfs, InterpolantAndTextureConditions) {
  struct Case {
    const char* name;
    bool texture, interpolant, fetchInBranch, staticIf;
    uint32_t want;
  };
  const Case cases[] = {
      {"both", true, true, false, false, kBlockIfMaySelect},
      {"both, a branch fetches", true, true, true, false, kBlockIfStaysBranch},
      {"interpolant only", false, true, false, false, kBlockIfStaysBranch},
      {"texture only", true, false, false, false, kBlockIfStaysBranch},
      {"static", true, true, false, true, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CopyIf f(IfShape{false, 1, false, false, false, false, k.staticIf});
    f.build.SetInsertPoint(f.pre);
    IRInst* v = k.interpolant ? f.a : f.Const(1);
    IRInst* fetch = f.build.Create(IrOp::IrFetchTextureMap, {f.Const(0)});
    // With both, the sum is fetch + a; texture only gives fetch + constant, interpolant only a +
    // a.
    IRInst* w = k.texture ? f.build.Create(IrOp::IrAddFloat, {fetch, v}) : f.build.Create(IrOp::IrAddFloat, {v, v});
    // Through a copy: the walk follows every source.
    IRInst* cond = f.build.Create(IrOp::IrMovFloat, {w});
    f.h->condition->GetOperand(1)->source = nullptr;
    f.build.LinkSource(f.h->condition, 1, cond);
    // The condition's fetch sits before the if, so only this one belongs to a branch.
    if (k.fetchInBranch) {
      f.build.SetInsertPoint(f.thenB);
      f.Keep(f.build.Create(IrOp::IrFetchTextureMap, {f.Const(0)}));
    }
    OptimizeIfConstructs(f.cfg);
    // The mask ignores unrelated header flags, while equality also fails if both bits are set.
    EXPECT_EQ(f.h->flags & (kBlockIfMaySelect | kBlockIfStaysBranch), k.want);
  }
}

}  // namespace
}  // namespace orv::sc::testing
