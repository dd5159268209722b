// Allocation liveness, base and Kivo bodies.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace {

struct LiveFixture : RegallocFixture {
  std::unique_ptr<Interference> graph;
  void Solve(bool kivo, int32_t counter) {
    chip->kivo = kivo;
    cfg->regs.registerCounter = counter;
    cfg->InitRegisterPools();
    graph = std::make_unique<Interference>(cfg, c);
    chip->ComputeLiveSets(graph.get(), cfg, false, c);
  }
  bool In(Block* b, int32_t node, uint32_t c) { return LiveSetHasChannel(graph->LiveSets(b).liveIn, node, c); }
  bool Out(Block* b, int32_t node, uint32_t c) { return LiveSetHasChannel(graph->LiveSets(b).liveOut, node, c); }
  bool Def(Block* b, int32_t node, uint32_t c) { return LiveSetHasChannel(graph->LiveSets(b).defs, node, c); }
};

// Sets keep only their non-empty words, in order, however far apart.
TEST(Liveness, SetsMergeWordsFarApart) {
  using Elements = std::vector<int32_t>;
  auto make = [](const Elements& elements) {
    LiveSet set;
    for (int32_t e : elements) set.Set(e / 4, static_cast<uint32_t>(e % 4));
    return set;
  };
  auto elements = [](const LiveSet& set) {
    Elements out;
    set.ForEach([&](int32_t e) { out.push_back(e); });
    return out;
  };
  struct Case {
    const char* name;
    Elements into, from, kill, merged, orAndNot;
  } cases[] = {
      {"disjoint words, interleaved", {1, 4000}, {70, 9000}, {}, {1, 70, 4000, 9000}, {1, 70, 4000, 9000}},
      {"one word shared", {3}, {2, 3, 63}, {2}, {2, 3, 63}, {3, 63}},
      {"all killed or present", {5}, {5, 700}, {700}, {5, 700}, {5}},
      {"into empty", {}, {8, 4095}, {}, {8, 4095}, {8, 4095}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LiveSet merged = make(k.into);
    merged.OrWith(make(k.from));
    EXPECT_EQ(elements(merged), k.merged);
    LiveSet masked = make(k.into);
    EXPECT_EQ(masked.OrAndNot(make(k.from), make(k.kill)), k.orAndNot != k.into);
    EXPECT_EQ(elements(masked), k.orAndNot);
    for (int32_t e : k.orAndNot) EXPECT_TRUE(masked.Test(e / 4, static_cast<uint32_t>(e % 4))) << e;
    for (int32_t e : k.orAndNot) masked.Reset(e / 4, static_cast<uint32_t>(e % 4));
    EXPECT_TRUE(masked.Words().empty());
  }
}

TEST(Liveness, ReadsOfEarlierBlocksAreLiveInAndFlowBackwards) {
  LiveFixture f;
  Block* b1 = f.Plain();
  Block* b2 = f.Plain();
  f.Chain({b1, b2});
  IRInst* v = f.Input(b1, 1, 0x01010000);  // x, y
  f.Emit(b2, IrOp::IrAddFloat, 2, 0, {{v, 0x00000000}, {v, 0x01010101}});  // reads x and y
  f.Solve(false, 2);
  EXPECT_TRUE(f.In(b2, 1, 0));
  EXPECT_TRUE(f.In(b2, 1, 1));
  EXPECT_FALSE(f.In(b2, 1, 2));
  EXPECT_TRUE(f.Out(b1, 1, 0));
  EXPECT_FALSE(f.In(b1, 1, 0));
  EXPECT_TRUE(f.Def(b1, 1, 0));
  EXPECT_TRUE(f.cfg->flags[0] & kCfgLivenessBuilt);
}

TEST(Liveness, SameGroupDefinitionAddsNoRead) {
  for (bool kivo : {false, true}) {
    LiveFixture f;
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* a = f.Input(b, 1, 0, /*grouped=*/true);
    f.Add(b, 2, a, a);
    // A read in an earlier group of a value defined later is upward exposed.
    IRInst* late = f.Input(f.Plain(), 3);
    (void)late;
    f.Solve(kivo, 3);
    EXPECT_FALSE(f.In(b, 1, 0)) << kivo;
  }
}

TEST(Liveness, ChainedPredecessorChannelsDifferBetweenBodies) {
  for (bool kivo : {false, true}) {
    LiveFixture f;
    Block* b1 = f.Plain();
    Block* b2 = f.Plain();
    f.Chain({b1, b2});
    IRInst* x = f.Input(b1, 1);
    IRInst* p = f.Input(b1, 2, 0x00000101);  // writes z, w
    f.Partial(b2, 3, x, p, 0x01010000);      // writes x, y; keeps z, w of p
    f.Solve(kivo, 3);
    int32_t defs = 0;
    for (uint32_t c = 0; c < 4; ++c) defs += f.Def(b2, 3, c);
    EXPECT_EQ(defs, kivo ? 2 : 4);
    EXPECT_EQ(f.In(b2, 2, 2), !kivo);
    EXPECT_EQ(f.In(b2, 2, 3), !kivo);
    EXPECT_FALSE(f.In(b2, 2, 0));
  }
}

TEST(Liveness, KivoLooksThroughCoalescedMoves) {
  LiveFixture f;
  Block* b1 = f.Plain();
  Block* b2 = f.Plain();
  f.Chain({b1, b2});
  IRInst* v = f.Input(b1, 1);
  IRInst* m = f.Copy(b2, 2, v, 0x00010203);  // w z y x
  m->ClearFlag(0);                           // taken out by coalescing
  f.Emit(b2, IrOp::IrAddFloat, 3, 0, {{m, 0x00000000}, {m, 0x00000000}});  // reads m.x = v.w
  f.Solve(true, 3);
  EXPECT_TRUE(f.In(b2, 1, 3));
  EXPECT_FALSE(f.In(b2, 1, 0));
  EXPECT_FALSE(f.In(b2, 2, 0));
}

TEST(Liveness, LoopKeepsValuesLiveAroundTheBackEdge) {
  LiveFixture f;
  Block* pre = f.Plain();
  Block* header = f.Plain();
  Block* body = f.Plain();
  Block* after = f.Plain();
  AddEdge(f.entry, pre);
  AddEdge(pre, header);
  AddEdge(header, body);
  AddEdge(body, header);
  AddEdge(header, after);
  AddEdge(after, f.exit);
  IRInst* v = f.Input(pre, 1);
  f.Add(body, 2, v, v);
  f.Solve(false, 2);
  EXPECT_TRUE(f.In(header, 1, 0));
  EXPECT_TRUE(f.Out(body, 1, 0));
  EXPECT_FALSE(f.Out(after, 1, 0));
}

// Each level's value is read at its loop's latch, after the inner loops:
// it reaches the innermost body only over every inner back edge, one pass
// per level, through blocks that changed nothing in the passes before.
TEST(Liveness, ValuesReachTheInnermostOfNestedLoops) {
  LiveFixture f;
  constexpr int kDepth = 8;
  std::vector<Block*> header, latch, after;
  std::vector<IRInst*> value;
  Block* into = f.entry;
  for (int k = 0; k < kDepth; ++k) {
    Block* pre = f.Plain();
    header.push_back(f.Plain());
    AddEdge(into, pre);
    AddEdge(pre, header[k]);
    value.push_back(f.Input(pre, k + 1));
    into = header[k];
  }
  Block* inner = f.Plain();
  AddEdge(into, inner);
  Block* next = inner;
  for (int k = kDepth - 1; k >= 0; --k) {
    latch.insert(latch.begin(), f.Plain());
    after.insert(after.begin(), f.Plain());
    AddEdge(next, latch[0]);
    f.Use(latch[0], value[k]);
    AddEdge(latch[0], header[k]);
    AddEdge(header[k], after[0]);
    next = after[0];
  }
  AddEdge(next, f.exit);
  f.Solve(false, kDepth + 1);
  for (int k = 0; k < kDepth; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(f.In(inner, k + 1, 0));
    for (int j = k; j < kDepth; ++j) {
      EXPECT_TRUE(f.In(header[j], k + 1, 0));
      EXPECT_TRUE(f.Out(latch[j], k + 1, 0));
    }
    EXPECT_FALSE(f.In(after[k], k + 1, 0));
  }
}

// Random graphs (a chain with extra forward and back edges, values defined
// and read in random blocks) against whole sets solved by plain sweeps:
// blocks revisited with only what their successors gained end with the same
// live-in and live-out sets.
TEST(Liveness, ChangesHandedOnGiveTheSetsOfWholeSweeps) {
  constexpr int kBlocks = 14, kValues = 70;  // nodes across several words
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    LiveFixture f;
    std::vector<Block*> blocks;
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(f.Plain());
    AddEdge(f.entry, blocks[0]);
    std::vector<std::vector<int>> succ(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
      const int next = i + 1;
      if (next < kBlocks) AddEdge(blocks[i], blocks[next]), succ[i].push_back(next);
      else AddEdge(blocks[i], f.exit);
      if (rng() % 2) {
        const int to = static_cast<int>(rng() % kBlocks);
        if (to != next) AddEdge(blocks[i], blocks[to]), succ[i].push_back(to);
      }
    }
    std::vector<std::vector<IRInst*>> defsOf(kValues + 1);
    std::vector<std::vector<char>> gen(kBlocks, std::vector<char>(kValues + 1)), kill = gen;
    for (int i = 0; i < kBlocks; ++i)
      for (int n = 0; n < 6; ++n) {
        const int v = 1 + static_cast<int>(rng() % kValues);
        if (rng() % 2 || defsOf[v].empty()) {
          defsOf[v].push_back(f.Input(blocks[i], v));
          kill[i][v] = 1;
        } else {
          f.Use(blocks[i], defsOf[v][rng() % defsOf[v].size()]);
          if (!kill[i][v]) gen[i][v] = 1;
        }
      }
    std::vector<std::vector<char>> in = gen, out(kBlocks, std::vector<char>(kValues + 1));
    for (bool changed = true; changed;) {
      changed = false;
      for (int i = kBlocks; i-- > 0;)
        for (int v = 1; v <= kValues; ++v) {
          char o = 0;
          for (int t : succ[i]) o |= in[t][v];
          const char n = gen[i][v] | (o & !kill[i][v]);
          changed |= o != out[i][v] || n != in[i][v];
          out[i][v] = o, in[i][v] = n;
        }
    }
    f.Solve(false, kValues + 1);
    for (int i = 0; i < kBlocks; ++i)
      for (int v = 1; v <= kValues; ++v)
        for (uint32_t c = 0; c < 4; ++c) {
          ASSERT_EQ(f.In(blocks[i], v, c), in[i][v] != 0) << "block " << i << " value " << v;
          ASSERT_EQ(f.Out(blocks[i], v, c), out[i][v] != 0) << "block " << i << " value " << v;
        }
  }
}

TEST(Liveness, SubroutineExitTakesItsReturnPointsInTheSecondSweep) {
  LiveFixture f;
  Block* before = f.Plain();
  auto* call = f.Linked<CallBlock>(nullptr);
  Block* ret = f.Plain();
  auto* subr = f.Linked<SubrEntryBlock>(1);
  Block* body = f.Plain();
  auto* subrExit = f.Linked<SubrExitBlock>();
  call->callee = subr;
  subr->AddCallSite(call);
  AddEdge(f.entry, before);
  AddEdge(before, call);
  AddEdge(call, ret);
  AddEdge(call, subr);
  AddEdge(ret, f.exit);
  AddEdge(subr, body);
  AddEdge(body, subrExit);
  IRInst* v = f.Input(before, 1);
  IRInst* w = f.Input(body, 2);
  f.Use(ret, v);
  f.Use(ret, w);
  f.Solve(false, 2);
  // The exit of the subroutine sees what its return point reads.
  EXPECT_TRUE(f.Out(subrExit, 1, 0));
  EXPECT_TRUE(f.Out(subrExit, 2, 0));
  EXPECT_TRUE(f.In(body, 1, 0));
  EXPECT_FALSE(f.In(body, 2, 0));  // defined in the subroutine
  // The call defines what the subroutine defines.
  EXPECT_TRUE(f.Def(subr, 2, 0));
  EXPECT_TRUE(f.Def(call, 2, 0));
  EXPECT_TRUE(f.In(ret, 2, 0));
  EXPECT_FALSE(f.In(call, 2, 0));
}

TEST(InterferenceBuild, CopyInterferesWithItsLiveSourceOnlyInTheKivoBody) {
  for (bool kivo : {false, true}) {
    LiveFixture f;
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* x = f.Input(b, 1);
    IRInst* m = f.Copy(b, 2, x);
    f.Use(b, m);
    f.Use(b, x);
    f.Solve(kivo, 2);
    f.chip->BuildInterferenceGraph(f.graph.get(), f.cfg, false, f.c);
    EXPECT_EQ(f.graph->Interferes(1, 2), kivo);
  }
}

TEST(InterferenceBuild, KivoKeepsMovesReadByTheNextGroup) {
  LiveFixture f;
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* x = f.Input(b, 1);
  IRInst* m = f.Copy(b, 2, x);
  IRInst* y = f.Add(b, 3, m, m);
  IRInst* m2 = f.Copy(b, 4, y);
  f.Input(b, 5);
  IRInst* z = f.Add(b, 6, m2, m2);  // a group between: m2 is not read by the next group
  f.Use(b, z);
  f.Solve(true, 6);
  f.chip->BuildInterferenceGraph(f.graph.get(), f.cfg, false, f.c);
  EXPECT_TRUE(m->TestFlag(28));
  EXPECT_FALSE(m2->TestFlag(28));
  // A clause start on the reading group leaves the move alone.
  m->ClearFlag(28);
  y->SetFlag(10);
  f.chip->BuildInterferenceGraph(f.graph.get(), f.cfg, false, f.c);
  EXPECT_FALSE(m->TestFlag(28));
}

// A mirror block: the values of its any block's lists are live into it, the
// second list's are written inside the enclosing if, dead entries leave the
// lists, and a value a gradient instruction after the any block reads joins
// the second list. The Kivo build makes the second list interfere with what
// is live at the top of the mirror block.
TEST(Liveness, MirrorBlockTakesItsAnyBlockLists) {
  for (bool kivo : {false, true}) {
    SCOPED_TRACE(kivo);
    LiveFixture f;
    auto* header = f.Linked<IfHeader>(false);
    auto* any = f.Linked<AnyBlock>();
    auto* mirror = f.Linked<MirrorBlock>(any);
    f.Chain({header, any, mirror});
    IRInst* first = f.Input(any, 1);
    IRInst* second = f.Input(any, 2, 0x01010000);  // x, y
    IRInst* dead = f.Input(any, 3);
    IRInst* coordinate = f.Input(any, 4);
    dead->ClearFlag(0);
    any->MoveToFirstList(first);
    any->MoveToFirstList(dead);
    any->MoveToSecondList(second);
    IRInst* index = f.Emit(mirror, IrOp::IrSetCFIndex, 5, 0, {{coordinate, kIdentitySwizzle}});
    IRInst* live = f.Input(mirror, 6);
    f.Use(mirror, live);
    f.Use(mirror, index);
    f.Solve(kivo, 6);
    const int32_t o = f.cfg->regs.physicalOffset;
    auto inList = [](ArenaVector* v, IRInst* inst) {
      for (uint32_t i = 0; i < v->size; ++i) {
        Slot slot;
        if (ArenaVectorTryGet(v, i, &slot) && reinterpret_cast<IRInst*>(slot) == inst) return true;
      }
      return false;
    };
    EXPECT_FALSE(inList(any->firstList, dead));
    EXPECT_TRUE(inList(any->secondList, coordinate));
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_TRUE(f.In(mirror, 1 + o, c));
      EXPECT_EQ(f.In(mirror, 2 + o, c), c < 2);
      EXPECT_EQ(f.Def(header, 2 + o, c), c < 2);
      EXPECT_TRUE(f.Def(header, 4 + o, c));
      EXPECT_FALSE(f.Def(header, 1 + o, c));
    }
  }
}

// The Kivo build writes the second list at the top of the mirror block: it
// interferes with what is live there even where no path shows it.
TEST(Liveness, KivoBuildWritesTheSecondListAtTheMirrorTop) {
  LiveFixture f;
  auto* header = f.Linked<IfHeader>(false);
  auto* mirror = f.Linked<MirrorBlock>(static_cast<AnyBlock*>(nullptr));
  auto* any = f.Linked<AnyBlock>();
  mirror->mirrored = any;
  f.Chain({header, mirror, any});
  IRInst* early = f.Input(header, 1);
  f.Use(mirror, early);
  IRInst* second = f.Input(any, 2);
  f.Use(any, second);
  any->MoveToSecondList(second);
  f.Solve(true, 2);
  const int32_t o = f.cfg->regs.physicalOffset;
  // Only the mirror block may show the two together: the header's live-out
  // set forgets the any block's value.
  LiveSet& out = f.graph->LiveSets(header).liveOut;
  for (uint32_t c = 0; c < 4; ++c) out.Reset(2 + o, c);
  f.chip->BuildInterferenceGraph(f.graph.get(), f.cfg, false, f.c);
  EXPECT_TRUE(f.graph->Interferes(1 + o, 2 + o));
}

// The Kivo body over plain result numbers, with the caller's bit count, into
// the sets of the allocation attempt under way; nothing without one.
TEST(Liveness, RebuildOverPlainNumbers) {
  LiveFixture f;
  Block* b1 = f.Plain();
  Block* b2 = f.Plain();
  f.Chain({b1, b2});
  IRInst* v = f.Input(b1, 3, 0x01010000);
  f.Use(b2, v);
  f.chip->kivo = true;
  f.chip->RebuildLiveness(f.cfg, f.c, 64);  // no attempt: nothing happens
  f.Solve(true, 3);
  f.cfg->regs.graph = f.graph.get();
  f.chip->RebuildLiveness(f.cfg, f.c, 16);
  f.cfg->regs.graph = nullptr;
  EXPECT_TRUE(f.In(b2, 3, 0));
  EXPECT_TRUE(f.In(b2, 3, 1));
  EXPECT_FALSE(f.In(b2, 3, 2));
  EXPECT_EQ(f.graph->LiveSets(b2).liveIn.Words().size(), 1u);
}

}  // namespace
}  // namespace orv::sc::testing
