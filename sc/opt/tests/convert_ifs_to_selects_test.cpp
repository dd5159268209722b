// If-conversion: both branches run and the footer's phis become selects,
// with the program's results unchanged; ifs with guarded effects stay.
#include "sc/opt/convert_ifs_to_selects.h"

#include <gtest/gtest.h>

#include <string>

#include "sc/opt/tests/if_fixture.h"

namespace orv::sc::testing {
namespace {

// Lets a test decide whether the chip permits merging the branches, whatever blocks it is asked
// about.
struct MergingChip : TestChip {
  explicit MergingChip(Compiler* c) : TestChip(c, ChipConfig{}) {}
  bool CanMergeBlocks(Block*, Compiler*) override { return accept; }
  bool accept = true;
};

// Puts its own chip into the compiler for the life of the fixture. The old pointer is saved before
// the constructor body replaces it and put back in the destructor, because the chip member is gone
// by the time the base class is torn down.
struct ConvertIf : CopyIf {
  MergingChip chip{c};
  HwLimits* saved = c->chip;
  // The comma expression sets the field in the by-value parameter before the base class receives
  // it; the constructor body would be too late.
  explicit ConvertIf(IfShape s) : CopyIf((s.computeInBranches = true, s)) { c->chip = &chip; }
  ~ConvertIf() { c->chip = saved; }
};

TEST(ConvertIfsToSelects, EveryCompareCodeKeepsTheResults) {
  for (uint32_t code = 0; code < 18; ++code)
    for (bool elseFirst : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "two-source code " << code << " else first " << elseFirst);
      ConvertIf f(IfShape{true, code, elseFirst});
      // The expected text comes from the same graph before conversion, since the pass rewrites it
      // in place.
      const std::string want = f.Results();
      EXPECT_EQ(ConvertIfsToSelects(f.cfg), 1);
      EXPECT_FALSE(HasIf(f.cfg));
      f.ExpectValid();
      EXPECT_EQ(f.Results(), want);
    }
  // Code 2 is absent because a one-source greater-than is expected to stay an if, as IfsThatStay
  // checks.
  for (uint32_t code : {0u, 1u, 6u, 7u, 8u, 9u})
    for (bool elseFirst : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "one-source code " << code << " else first " << elseFirst);
      ConvertIf f(IfShape{false, code, elseFirst});
      const std::string want = f.Results();
      EXPECT_EQ(ConvertIfsToSelects(f.cfg), 1);
      f.ExpectValid();
      EXPECT_EQ(f.Results(), want);
    }
}

TEST(ConvertIfsToSelects, OneSourceTestsSelectInThenElseOrder) {
  {
    // Integer equality against zero.
    ConvertIf f(IfShape{false, 6});
    ConvertIfsToSelects(f.cfg);
    // The phi itself is turned into the select, so the pointer remains usable. Source 1 is the
    // tested value, source 2 the then-value and source 3 the else-value.
    EXPECT_EQ(f.phi->Opcode(), uint32_t{IrOp::IrCndEInt});
    EXPECT_EQ(f.phi->GetSourceInst(1), f.a);
    EXPECT_EQ(f.phi->GetSourceInst(2), f.thenValue);
    EXPECT_EQ(f.phi->GetSourceInst(3), f.elseValue);
  }
  {
    // A float zero test reads -|x|.
    ConvertIf f(IfShape{false, 0});
    ConvertIfsToSelects(f.cfg);
    EXPECT_EQ(f.phi->Opcode(), uint32_t{IrOp::IrCndGEFloat});
    EXPECT_EQ(f.phi->GetSourceInst(1), f.a);
    // With both modifiers the test -|x| >= 0 holds just for zero: x = 2 gives -2 >= 0, which is
    // false and picks the else-value, while x = 0 picks the then-value.
    EXPECT_TRUE(f.phi->GetOperandNeg(1) && f.phi->GetOperandAbs(1));
    EXPECT_EQ(f.phi->GetSourceInst(2), f.thenValue);
    EXPECT_EQ(f.phi->GetSourceInst(3), f.elseValue);
  }
}

TEST(ConvertIfsToSelects, IfsThatStay) {
  struct Case {
    const char* name;
    IfShape shape;
    void (*change)(ConvertIf&);
  };
  const Case cases[] = {
      {"the chip refuses", {true, 2}, [](ConvertIf& f) { f.chip.accept = false; }},
      {"an export in a branch", {true, 2}, [](ConvertIf& f) {
         f.build.SetInsertPoint(f.thenB);
         f.Keep(f.build.Create(IrOp::IrExportFloat, {f.a}));
       }},
      {"a kill in a branch", {true, 2}, [](ConvertIf& f) {
         f.build.SetInsertPoint(f.elseB);
         f.build.Create(IrOp::IrKillEFloat, {f.a, f.b});
       }},
      {"a one-source greater-than", {false, 2}, [](ConvertIf&) {}},
      {"static", {true, 2, false, false, false, false, true}, [](ConvertIf&) {}},
      {"not in SSA form", {true, 2}, [](ConvertIf& f) { f.cfg->flags[0] &= ~kCfgLinkedMode; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ConvertIf f(k.shape);
    k.change(f);
    // Taken after the case's change, so a difference can only come from the pass. A refused if
    // must leave no half-done edits behind.
    const std::string before = f.Listing();
    EXPECT_EQ(ConvertIfsToSelects(f.cfg), 0);
    EXPECT_EQ(f.Listing(), before);
  }
}

// A branch ending in a break leaves the if: never converted.
TEST(ConvertIfsToSelects, ConditionalBreakStays) {
  ConvertIf f(IfShape{true, 2});
  auto* loop = f.Linked<LoopHeader>();
  auto* brk = NewBlock<BreakBlock>(f.c, loop, 0);
  f.cfg->InsertBlockAfter(f.thenB, brk);
  // The old edge is replaced at both ends in its existing slot, which keeps the order of the
  // footer's predecessors that phi sources are matched against.
  f.thenB->ReplaceSuccessor(f.footer, brk);
  f.footer->ReplacePredecessor(f.thenB, brk);
  brk->AppendPredecessor(f.thenB);
  brk->AppendSuccessor(f.footer);
  f.h->thenBlock = brk;
  f.h->ReplaceSuccessor(f.thenB, brk);
  EXPECT_EQ(ConvertIfsToSelects(f.cfg), 0);
}

}  // namespace
}  // namespace orv::sc::testing
