// The component walk over scalar/vector blocks along predecessor edges, as
// block value numbering runs it: against the textbook recursive search on
// random graphs, and over a deep chain without recursion.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "sc/opt/scc/scc_base.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/vn/sc_vn_pass.h"
#include "sc/sv/vn/sc_value_numbering.h"

namespace orv::sc::testing {
namespace {

// Components of the blocks along predecessor edges, as ids in popping
// order, walks started from the last block backwards.
class PredecessorScc final : public SccBase<SCBlock> {
 public:
  // Keeps a reference to the vector, which must outlive the walk and stay unchanged during it.
  explicit PredecessorScc(std::vector<SCBlock*>& blocks) : blocks_(blocks) {}
  std::vector<std::vector<int32_t>> components;

 protected:
  void Init() override { ResetNodes(blocks_.size(), 1 + static_cast<int32_t>(blocks_.size())); }
  // Starts from the last block and skips those already visited. The reference search uses the same
  // order, and the component lists would not compare equal without it.
  void Drive() override {
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it)
      if (!Visited(*it)) Walk(*it);
  }
  int32_t FirstEdge(SCBlock*) override { return 0; }
  // The edge range includes its last index, so a block without predecessors gives -1, an empty
  // range.
  int32_t LastEdge(SCBlock* b) override { return static_cast<int32_t>(b->PredCount()) - 1; }
  bool EdgeValid(SCBlock*, int32_t) override { return true; }
  SCBlock* EdgeTarget(SCBlock* b, int32_t i) override { return SCBlockPredecessor(b, i); }
  void ProcessSCC() override {
    std::vector<int32_t> ids;
    for (SCBlock* b : CurrentSCC()) ids.push_back(b->id);
    components.push_back(ids);
  }

 private:
  std::vector<SCBlock*>& blocks_;
};

// The recursive search over the same edges and start order.
std::vector<std::vector<int32_t>> Tarjan(const std::vector<SCBlock*>& blocks) {
  // Arrays are indexed by block id, so the id of each block must equal its position in the vector.
  const size_t n = blocks.size();
  std::vector<int32_t> index(n, -1), low(n, 0);
  std::vector<bool> onStack(n, false);
  std::vector<int32_t> stack;
  std::vector<std::vector<int32_t>> out;
  int32_t next = 0;
  std::function<void(int32_t)> visit = [&](int32_t v) {
    index[static_cast<size_t>(v)] = low[static_cast<size_t>(v)] = next++;
    stack.push_back(v);
    onStack[static_cast<size_t>(v)] = true;
    const SCBlock* b = blocks[static_cast<size_t>(v)];
    for (uint32_t i = 0; i < b->PredCount(); ++i) {
      const int32_t w = SCBlockPredecessor(b, static_cast<int32_t>(i))->id;
      if (index[static_cast<size_t>(w)] < 0) {
        visit(w);
        low[static_cast<size_t>(v)] = std::min(low[static_cast<size_t>(v)], low[static_cast<size_t>(w)]);
      } else if (onStack[static_cast<size_t>(w)]) {
        // Only blocks still on the stack count. Any other visited block belongs to a component
        // that is already finished.
        low[static_cast<size_t>(v)] = std::min(low[static_cast<size_t>(v)], index[static_cast<size_t>(w)]);
      }
    }
    // The block is the root of its component when nothing it reaches on the stack is older. For a
    // loop of 0 and 1 the search starts at 1 with index 0, block 0 gets index 1 and low 0, and
    // back at 1 both are popped as {0, 1}.
    if (low[static_cast<size_t>(v)] == index[static_cast<size_t>(v)]) {
      std::vector<int32_t> comp;
      int32_t w;
      do {
        w = stack.back();
        stack.pop_back();
        onStack[static_cast<size_t>(w)] = false;
        comp.push_back(w);
      } while (w != v);
      out.push_back(comp);
    }
  };
  // The decrement sits in the test so that the unsigned counter visits n - 1 down to 0 and then
  // stops.
  for (size_t k = n; k-- > 0;)
    if (index[k] < 0) visit(static_cast<int32_t>(k));
  return out;
}

TEST(SCSccWalkTest, BlocksAlongPredecessorsMatchTheRecursiveSearch) {
  std::mt19937 rng(201);
  for (int round = 0; round < 200; ++round) {
    SvFixture f;
    SCCFG* cfg = f.Cfg();
    const int n = 1 + static_cast<int>(rng() % 30);
    std::vector<SCBlock*> blocks;
    for (int i = 0; i < n; ++i) blocks.push_back(cfg->NewBlock());
    // The reference search needs ids that run from 0 to n - 1 in vector order.
    ASSERT_EQ(blocks.back()->id, n - 1);
    const int edges = static_cast<int>(rng() % static_cast<unsigned>(3 * n + 1));
    for (int e = 0; e < edges; ++e) {
      SCBlock* a = blocks[rng() % static_cast<unsigned>(n)];
      SCBlock* b = blocks[rng() % static_cast<unsigned>(n)];
      // Repeated edges are left out, but a block may be its own predecessor.
      if (!SCBlockHasEdge(a, b)) SCBlockAddEdge(a, b);
    }
    PredecessorScc scc(blocks);
    scc.Run();
    // Compares the order of the components and of the ids within them, not just the sets.
    ASSERT_EQ(scc.components, Tarjan(blocks)) << "round " << round;
  }
}

// A long chain of blocks and a long chain of copies: nothing recurses.
TEST(SCSccWalkTest, DeepProgramsNumberWithoutRecursion) {
  ProgramBuilder p;
  SCOperand* v = ProgramBuilder::D(p.laneFloat);
  for (int i = 0; i < 20000; ++i) {
    SCBlock* b = p.Block(p.main);
    SCBlockAddEdge(p.cur, b);
    p.cur = b;
    // Each block copies the value of the block before it, so blocks and copies both form chains of
    // 20000.
    v = ProgramBuilder::D(p.Vec(SCOpcode::v_mov_b32, {v}));
  }
  SCInst* last = p.Vec(SCOpcode::v_add_f32, {v, nullptr}, {1.0f});
  p.Export(0, {ProgramBuilder::D(last)});
  // The chain was added by hand, so the function's exit has to be moved to its last block.
  p.main->exit = p.cur;
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  SCRunRedundancyFinish(vn);
  SCEndValueNumbering(vn);
  // The add must now read the original input directly, past all 20000 copies.
  EXPECT_EQ(last->GetSrcOperand(0), ProgramBuilder::D(p.laneFloat));
}

}  // namespace
}  // namespace orv::sc::testing
