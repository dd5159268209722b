/*
 * Sinking values into the branch that uses them, and hoisting texture fetches out of conditional
 * code, are checked here on small hand-built graphs. Each test adds exports as users of a value,
 * because the blocks of the users decide where the value may go. It then computes dominance
 * frontiers, runs the pass and looks at the block each instruction ended in. A fetch used on one
 * side of an if should land in an any block ahead of that side, with mirror blocks on the paths
 * that skip it, while a plain move should go straight into the branch block.
 */
#include "sc/opt/any_blocks.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sc/core/cfg/dominator.h"
#include "sc/opt/classify_ifs.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// The fixture sets this by hand on the blocks outside both branches. A user in a block that
// carries it rules out sinking: SinkTarget is expected to return null once post reads the fetch.
constexpr uint32_t kOnEveryPath = 0x40;

// entry -> pre (a, fetch f, move m) -> if (a) -> then | else -> footer ->
// post -> exit, optionally with a second if nested in the then-branch.
struct SinkIf : OptFixture {
  Block *pre, *thenB, *elseB, *post;
  IfHeader* h;
  IfFooter* footer;
  IfHeader* inner = nullptr;
  Block *innerThen = nullptr, *innerElse = nullptr;
  IRInst *a, *fetch, *fetch2, *move;

  explicit SinkIf(bool nested) {
    cfg->stage = 1;
    SetOption(c, Option::CodeSinking);
    SetOption(c, Option::IgnoreFetchInControlFlow);
    pre = Plain();
    h = Linked<IfHeader>(false);
    thenB = Plain();
    // Last block of the then-region, from which the edge to the outer footer leaves. It is thenB
    // itself without nesting, and the plain block behind the inner footer with it.
    Block* thenEnd = thenB;
    AddEdge(entry, pre);
    AddEdge(pre, h);
    AddEdge(h, thenB);
    if (nested) {
      inner = Linked<IfHeader>(false);
      innerThen = Plain();
      innerElse = Plain();
      auto* innerFooter = Linked<IfFooter>(inner);
      inner->footer = innerFooter;
      inner->thenBlock = innerThen;
      inner->elseBlock = innerElse;
      thenEnd = Plain();
      AddEdge(thenB, inner);
      AddEdge(inner, innerThen);
      AddEdge(inner, innerElse);
      AddEdge(innerThen, innerFooter);
      AddEdge(innerElse, innerFooter);
      AddEdge(innerFooter, thenEnd);
    }
    elseB = Plain();
    footer = Linked<IfFooter>(h);
    post = Plain();
    h->footer = footer;
    h->thenBlock = thenB;
    h->elseBlock = elseB;
    AddEdge(h, elseB);
    // The order of these two edges matters: the then-region becomes predecessor 0 of the footer
    // and elseB predecessor 1, and the else case below looks for its mirror at predecessor 0.
    AddEdge(thenEnd, footer);
    AddEdge(elseB, footer);
    AddEdge(footer, post);
    AddEdge(post, exit);
    build.SetInsertPoint(pre);
    // The instructions below and the condition in h all read this value, so it has a user outside
    // the branches and must stay in pre. The fetches and the move have no users until a test calls
    // Use.
    a = build.Create(IrOp::IrLoadInterp);
    fetch = build.Create(IrOp::IrFetchTextureMap, {a});
    fetch2 = build.Create(IrOp::IrFetchTextureMap, {a});
    move = build.Create(IrOp::IrMovFloat, {a});
    build.SetInsertPoint(h);
    h->condition = build.Create(IrOp::IrCmp1D, {a});
    ConditionWord(h->condition) = 1;
    if (inner) {
      build.SetInsertPoint(thenB);
      inner->condition = build.Create(IrOp::IrCmp1D, {a});
      ConditionWord(inner->condition) = 6;
    }
    for (Block* b : {static_cast<Block*>(entry), pre, static_cast<Block*>(h), static_cast<Block*>(footer), post,
                     static_cast<Block*>(exit)})
      b->flags |= kOnEveryPath;
  }
  // Makes b a user of v by placing an export there. The builder is left pointing at b, so a test
  // that creates more instructions afterwards must set its own insert point.
  void Use(Block* b, IRInst* v) {
    build.SetInsertPoint(b);
    Keep(build.Create(IrOp::IrExportFloat, {v}));
  }
  // Call this after the last change to the graph or its settings, since the frontiers are computed
  // from the blocks as they stand and the pass runs right after.
  void Run() {
    c->EnsureTempArena();
    ComputeDominanceFrontiers(cfg);
    OptimizeIfConstructs(cfg);
  }
  // Takes a member predicate such as IsAny or IsMirror and adds its result, 0 or 1, for each block
  // in the order of the graph's block list.
  int Count(bool (Block::*kind)() const) const {
    int n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) n += (b->*kind)();
    return n;
  }
  // Gives null for a null block or one that is not a mirror, so a wrong block fails the comparison
  // in the test instead of being cast to the wrong type.
  static const AnyBlock* MirrorOf(const Block* b) {
    return b && b->IsMirror() ? static_cast<const MirrorBlock*>(b)->mirrored : nullptr;
  }
};

TEST(AnyBlocks, FetchUsedOnOneSideHeadsItInAnAnyBlockWithMirrors) {
  struct Case {
    const char* name;
    bool elseSide;
    bool nested;
  };
  const Case cases[] = {{"then", false, false}, {"else", true, false}, {"nested then", false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SinkIf f(k.nested);
    Block* where = k.nested ? f.innerThen : (k.elseSide ? f.elseB : f.thenB);
    f.Use(where, f.fetch);
    f.Run();
    f.ExpectValid();
    // The any block belongs to the innermost if around the user, so the nested case looks at the
    // inner header and not at h.
    IfHeader* g = k.nested ? f.inner : f.h;
    Block* side = k.elseSide ? g->elseBlock : g->thenBlock;
    ASSERT_TRUE(side->IsAny());
    auto* any = static_cast<AnyBlock*>(side);
    EXPECT_EQ(f.fetch->block, any);
    // The edge keeps its slot: the then-side is still the first successor.
    EXPECT_EQ(g->Successor(0), g->thenBlock);
    // The any block sits on the edge between the header and the old branch block, and therefore
    // dominates that block.
    EXPECT_EQ(any->Successor(0), where);
    EXPECT_EQ(where->idom, any);
    if (k.elseSide) {
      // The mirror ends the then-region, right before the footer.
      EXPECT_EQ(f.MirrorOf(g->footer->Predecessor(0)), any);
      EXPECT_EQ(g->footer->Predecessor(0)->Predecessor(0), f.thenB);
    } else {
      EXPECT_EQ(f.MirrorOf(g->elseBlock), any);
    }
    if (k.nested) {
      EXPECT_EQ(f.MirrorOf(f.h->elseBlock), any);
    }
    // One mirror is needed for each side that bypasses the fetch. A single if has one such side;
    // in the nested case both the inner else-side and the outer else-side bypass it, which gives
    // 2.
    EXPECT_EQ(f.Count(&Block::IsMirror), k.nested ? 2 : 1);
    // The interpolant other code reads stays where it is.
    EXPECT_EQ(f.a->block, f.pre);
  }
}

// The first fetch to sink creates the any block and its mirror; the second has its user in the
// same branch and must join that block, so both counts stay at 1.
TEST(AnyBlocks, AnAnyBlockTakesMoreWithoutNewMirrors) {
  SinkIf f(false);
  f.Use(f.thenB, f.fetch);
  f.Use(f.thenB, f.fetch2);
  f.Run();
  f.ExpectValid();
  ASSERT_TRUE(f.h->thenBlock->IsAny());
  EXPECT_EQ(f.fetch->block, f.h->thenBlock);
  EXPECT_EQ(f.fetch2->block, f.h->thenBlock);
  EXPECT_EQ(f.Count(&Block::IsAny), 1);
  EXPECT_EQ(f.Count(&Block::IsMirror), 1);
}

TEST(AnyBlocks, NothingMovesOutsideItsConditions) {
  struct Case {
    const char* name;
    // Runs after the export in thenB was added and before the pass. Without this change the setup
    // equals the "then" case of the first test, where the fetch does sink, so the one change is
    // what keeps it in pre.
    void (*set)(SinkIf&);
  };
  const Case cases[] = {
      {"vertex shader", [](SinkIf& f) { f.cfg->stage = 0; }},
      {"code sinking off", [](SinkIf& f) { SetOption(f.c, Option::CodeSinking, false); }},
      {"if-conversion mode 3", [](SinkIf& f) { f.c->options.ifConversionMode = 3; }},
      {"chip without ANY blocks", [](SinkIf& f) { f.c->chip->flagWord |= 0x20000; }},
      {"if may become a select", [](SinkIf& f) { f.h->flags |= kBlockIfMaySelect; }},
      {"fetch already nested", [](SinkIf& f) { f.pre->nestingLevel = 1; }},
      {"used on every path too", [](SinkIf& f) { f.Use(f.post, f.fetch); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SinkIf f(false);
    f.Use(f.thenB, f.fetch);
    k.set(f);
    f.Run();
    f.ExpectValid();
    EXPECT_EQ(f.fetch->block, f.pre);
    EXPECT_EQ(f.Count(&Block::IsAny), 0);
    EXPECT_EQ(f.Count(&Block::IsMirror), 0);
  }
}

TEST(AnyBlocks, SinkTargetIsTheUsersCommonBlockInsideAnIf) {
  SinkIf f(true);
  f.Use(f.innerThen, f.move);
  f.Use(f.innerElse, f.move);
  f.c->EnsureTempArena();
  // Computing this once is enough for the queries below, because Use adds instructions but no
  // blocks or edges.
  ComputeDominanceFrontiers(f.cfg);
  // Users in innerThen and innerElse meet at the inner header, the nearest block that dominates
  // both.
  EXPECT_EQ(SinkTarget(f.move, f.cfg), f.inner);
  f.Use(f.inner, f.move);  // a header user counts as its first predecessor
  EXPECT_EQ(SinkTarget(f.move, f.cfg), f.thenB);
  EXPECT_EQ(SinkTarget(f.fetch, f.cfg), nullptr);                  // no users
  f.Use(f.post, f.fetch);
  EXPECT_EQ(SinkTarget(f.fetch, f.cfg), nullptr);  // a user on every path
}

// A move needs no quad: it sinks into the plain branch block, and the
// program computes what it did.
TEST(AnyBlocks, SunkMoveKeepsTheResults) {
  SinkIf f(true);
  f.Use(f.innerThen, f.move);
  // Interprets the graph as it is at the time of the call, so the same lambda gives the results
  // before and after the pass. A negative, a zero and a positive input are tried.
  const auto results = [&] {
    std::string out;
    for (float v : {-1.0f, 0.0f, 2.0f}) {
      IrInterpreter run(f.cfg);
      const uint32_t u = std::bit_cast<uint32_t>(v);
      run.SetInput(f.a, Word4{u, u, u, u});
      out += run.Run() + ";";
    }
    return out;
  };
  const std::string before = results();
  f.Run();
  f.ExpectValid();
  EXPECT_EQ(f.move->block, f.innerThen);
  EXPECT_EQ(f.Count(&Block::IsAny), 0);
  EXPECT_EQ(results(), before);
}

// The block it sinks into starts with a phi: the move goes after it.
TEST(AnyBlocks, SunkInstructionGoesAfterPhis) {
  SinkIf f(true);
  Block* join = f.inner->footer;
  f.build.SetInsertPoint(join);
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  f.build.SetResultLocation(phi, 5, 0);
  // The join has two incoming edges, from innerThen and innerElse, and the phi needs one source
  // for each.
  f.build.AppendSource(phi, f.a);
  f.build.AppendSource(phi, f.a);
  f.Use(join, phi);
  f.Use(join, f.move);
  f.Run();
  f.ExpectValid();
  EXPECT_EQ(f.move->block, join);
  EXPECT_TRUE(phi->IsBefore(f.move));
}

// The fetch and the instruction computing its coordinate have to move together, or not at all. The
// three cases cover a successful hoist, a source that is not available higher up, and code that is
// already outside the ifs.
TEST(AnyBlocks, DerivativeUsersLeaveConditionalCode) {
  struct Case {
    const char* name;
    bool readsBranchValue;  // reads a value of another conditional block
    bool atFirstBlock;      // already in the program's first block
  };
  const Case cases[] = {{"hoisted", false, false}, {"source not above", true, false}, {"first block", false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SinkIf f(true);
    Block* home = k.atFirstBlock ? f.pre : f.innerThen;
    IRInst* from = f.a;
    if (k.readsBranchValue) {
      f.build.SetInsertPoint(f.thenB);
      // This value lives in thenB, which does not dominate pre, so a coordinate that reads it
      // cannot be moved there.
      from = f.build.Create(IrOp::IrMovFloat, {f.a});
    }
    f.build.SetInsertPoint(home);
    IRInst* coord = f.build.Create(IrOp::IrAddFloat, {from, f.a});
    IRInst* sample = f.build.Create(IrOp::IrFetchTextureMap, {coord});
    // The last block of the program, so that sinking leaves it alone.
    f.Use(f.post, sample);
    f.c->EnsureTempArena();
    ComputeDominanceFrontiers(f.cfg);
    const int moved = HoistDerivativeUsers(f.cfg);
    f.ExpectValid();
    const bool hoists = !k.readsBranchValue && !k.atFirstBlock;
    // The count covers both instructions, the coordinate and the fetch, hence 2.
    EXPECT_EQ(moved, hoists ? 2 : 0);
    EXPECT_EQ(sample->block, hoists ? f.pre : home);
    EXPECT_EQ(coord->block, sample->block);
    if (hoists) {
      EXPECT_TRUE(coord->IsBefore(sample));
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
