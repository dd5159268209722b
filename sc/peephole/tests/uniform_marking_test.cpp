// Uniform marking: what depends on lane inputs or runs under a thread-bit
// branch is varying; everything else gets the uniform flag.
#include <gtest/gtest.h>

#include "sc/peephole/tests/equivalence.h"
#include "sc/peephole/tests/peephole_programs.h"
#include "sc/sv/target_info.h"

namespace orv::sc::testing {
namespace {

// Runs the pass on small programs and reads what it decided: the uniform flag on instructions and,
// for phis, whether the result became a scalar or a vector. The row table is empty in every test,
// so the changes come from the marking and phi steps and not from rewrites. Each program is
// finished and its table set before the run. The phi tests also replace the target, because its
// scalar register count sets how many bytes of phis may become scalar.
bool Uniform(const SCInst* i) { return i->flags & kSCInstUniform; }

TEST(PeepholeUniform, LaneValuesAndThreadBitRegionsAreVarying) {
  PeepholeRig r;
  SCOperand* x = r.D(r.b.laneInput);
  SCInst* k = r.Op(SCOpcode::v_mov_b32, {nullptr}, {7});
  // Varies through x alone; its other source is a uniform constant.
  SCInst* y = r.Op(SCOpcode::v_add_i32, {x, r.D(k)});
  SCInst* s = r.Op(SCOpcode::s_add_i32, {nullptr, nullptr}, {1, 2}, SCOperandKind::VirtualScalar);
  SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f);
  SCInst *inThen = nullptr, *inElse = nullptr;
  r.b.IfElse(r.D(mask), [&] { inThen = r.Op(SCOpcode::v_mov_b32, {nullptr}, {1}); },
             [&] { inElse = r.Op(SCOpcode::v_mov_b32, {nullptr}, {2}); });
  SCInst* after = r.Op(SCOpcode::v_mov_b32, {nullptr}, {3});
  r.b.Export(0, {r.D(y), r.D(inThen), r.D(inElse), r.D(after)});
  r.b.Finish();
  r.TableOf(nullptr, 0);
  r.Run();
  EXPECT_TRUE(r.problems.empty());
  EXPECT_FALSE(Uniform(r.b.laneInput));
  EXPECT_FALSE(Uniform(y));
  EXPECT_FALSE(Uniform(mask));
  EXPECT_TRUE(Uniform(k));
  EXPECT_TRUE(Uniform(s));
  // Blocks inside the branch's region run under part of the wave.
  EXPECT_FALSE(Uniform(inThen));
  EXPECT_FALSE(Uniform(inElse));
  // The join lies outside the branch's region, where the whole wave runs again, so a constant
  // there is uniform once more.
  EXPECT_TRUE(Uniform(after));
}

// Random structured programs (chains, selects, nested thread-bit ifs) on
// lane-distinct inputs: every instruction marked uniform has one value in
// all lanes that wrote it.
TEST(PeepholeUniform, MarkedValuesAreTheSameInEveryLane) {
  uint32_t checked = 0;
  for (uint32_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    PeepholeRig r;
    std::mt19937 rng(seed);
    PeepholeProgramGenerator gen{r, [&] { return static_cast<uint32_t>(rng()); }};
    gen.Make(80);
    r.TableOf(nullptr, 0);
    r.Run();
    SCInterpreter interp = r.b.Run();
    ASSERT_EQ(interp.Error(), "");
    for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
      for (SCInst* inst = static_cast<const SCBlock*>(b)->FirstInst(); inst; inst = SCBlock::Next(inst)) {
        const SCOperand* d = inst->GetDstOperand(0);
        if (!Uniform(inst) || !SCOperand::IsKind1Or7(d)) continue;
        ++checked;
        // All ones doubles as "no value yet", which works because lanes holding it are skipped:
        // (none, 4, 4) takes 4 as the reference and compares the rest with it.
        uint64_t first = ~0ull;
        for (int l = 0; l < kWaveLanes; ++l) {
          const uint64_t v = interp.ValueOf(d, l);
          if (v == ~0ull) continue;
          if (first == ~0ull) first = v;
          EXPECT_EQ(v, first) << SCListInst(inst);
        }
      }
    }
  }
  // Guards against a pass that marks nothing, in which case the loop above would have compared no
  // values.
  EXPECT_GT(checked, 20u);
}

// A branch on thread bits in an if-with-break outside any loop: the walk to
// the enclosing loop stops at the function, whose instructions all vary.
TEST(PeepholeUniform, ABreakOutsideALoopMarksItsFunction) {
  PeepholeRig r;
  SCInst* k = r.Op(SCOpcode::v_mov_b32, {nullptr}, {7});
  SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f);
  // The region is put together by hand: its parent is the function itself, so no loop encloses the
  // break.
  auto* region = ArenaMake<IfWithBreak>(r.b.arena, nullptr, nullptr);
  region->parent = r.b.main;
  SCBlock* header = r.b.Block(region);
  region->entry = header;
  // The edge must be added while the cursor is still on the preceding block; only then does the
  // cursor move, so that the lane test lands in the header.
  SCBlockAddEdge(r.b.cur, header);
  r.b.cur = header;
  r.b.TestLanes(r.D(mask));
  SCBlock* taken = r.b.Block(region);
  SCBlock* after = r.b.Block(r.b.main);
  // The footer belongs to the function, not to the region, and is reached both from the header and
  // from the taken block.
  region->footer = after;
  SCBlockAddEdge(header, taken);
  SCBlockAddEdge(header, after);
  SCBlockAddEdge(taken, after);
  r.b.cur = after;
  SCInst* late = r.Op(SCOpcode::v_mov_b32, {nullptr}, {9});
  SCInst* scalar = r.Op(SCOpcode::s_mov_b32, {nullptr}, {1}, SCOperandKind::VirtualScalar);
  r.b.Export(0, {r.D(k), r.D(late)});
  r.b.Finish();
  r.TableOf(nullptr, 0);
  r.Run();
  // Defined before the branch, yet varying, since the marking covers the function's instructions
  // and not just those after the break.
  EXPECT_FALSE(Uniform(k));
  EXPECT_FALSE(Uniform(late));
  // A scalar instruction has one value for the wave, so it keeps the flag even in a function
  // marked varying.
  EXPECT_TRUE(Uniform(scalar));
}

// A target whose scalar register count the test chooses.
class CountedTarget final : public SCOndrelInfo {
 public:
  CountedTarget(Compiler* c, uint32_t scalars) : SCOndrelInfo(c), scalars(scalars) {}
  uint32_t GetScalarRegisterLimit() const override { return scalars; }
  uint32_t scalars;
};

struct PhiRig : PeepholeRig {
  CountedTarget target;
  SCBlock* join = nullptr;
  SCOperand* thenValue = nullptr;
  SCOperand* elseValue = nullptr;
  // 12 scalars: half is 6 bytes, one 4-byte phi.
  explicit PhiRig(uint32_t scalars = 12) : target(c, scalars) { c->scTargetInfo = &target; }

  // A uniform if whose arms make a vector (or scalar) constant each.
  void UniformIf(bool thenScalar, bool elseScalar) {
    auto arm = [&](bool scalar, uint32_t v) {
      return scalar ? D(Op(SCOpcode::s_mov_b32, {nullptr}, {v}, SCOperandKind::VirtualScalar))
                    : D(Op(SCOpcode::v_mov_b32, {nullptr}, {v}));
    };
    // The arms are built during this call, which fills both values; the join is saved straight
    // after, before another if can replace lastJoin.
    b.IfElseUniform(
        D(b.laneFloat), SCCondition::Lt, 1000.0f, [&] { thenValue = arm(thenScalar, 3); },
        [&] { elseValue = arm(elseScalar, 4); });
    join = b.lastJoin;
  }
  std::vector<SCInst*> Reads(SCBlock* block) {
    // Keeps program order, so callers may index the result.
    std::vector<SCInst*> out;
    for (SCInst* i = block->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == SCOpcode::v_readfirstlane_b32) out.push_back(i);
    }
    return out;
  }
};

TEST(PeepholePhis, UniformPhisBecomeScalarWithinTheBudget) {
  PhiRig r;
  // Both inputs are already scalar, so the register budget alone decides what happens to the two
  // phis.
  r.UniformIf(true, true);
  SCInst* p1 = r.b.Phi(r.join, {r.thenValue, r.elseValue}, SCOperandKind::VirtualVector);
  SCInst* p2 = r.b.Phi(r.join, {r.thenValue, r.elseValue}, SCOperandKind::VirtualVector);
  r.b.Export(0, {r.D(p1), r.D(p2)});
  r.b.Finish();
  r.TableOf(nullptr, 0);
  r.Run();
  EXPECT_TRUE(r.problems.empty());
  // The first fits (4 of 6), the second would not (8).
  EXPECT_EQ(r.D(p1)->kind, SCOperandKind::VirtualScalar);
  EXPECT_EQ(r.D(p2)->kind, SCOperandKind::VirtualVector);
}

TEST(PeepholePhis, ScalarPhisWithVectorInputsAreRepaired) {
  {
    SCOPED_TRACE("only vector inputs, a scalar user reading twice and one reading 8 bytes");
    // Half of 24 is 12, the 4 and 8 bytes of the two phis together, so the vector inputs are what
    // is tested here and not the budget.
    PhiRig r(24);
    r.UniformIf(false, false);
    SCInst* phi = r.b.Phi(r.join, {r.thenValue, r.elseValue});
    SCInst* wide = r.b.Phi(r.join, {r.thenValue, r.elseValue});
    // Widened by hand, with the user's source size set to match, to get a read that needs two
    // dwords.
    r.D(wide)->size = 8;
    SCInst* user = r.Op(SCOpcode::s_add_i32, {r.D(phi), r.D(phi)}, {}, SCOperandKind::VirtualScalar);
    SCInst* user64 = r.Op(SCOpcode::s_mov_b64, {r.D(wide)}, {}, SCOperandKind::VirtualScalar);
    user64->SetSrcSize(0, 8);
    r.b.Finish();
    r.TableOf(nullptr, 0);
    r.Run();
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    EXPECT_EQ(r.D(phi)->kind, SCOperandKind::VirtualVector);
    EXPECT_EQ(r.D(wide)->kind, SCOperandKind::VirtualVector);
    // One read per dword used: both positions of the first user read it,
    // the 8-byte read joins two.
    const auto reads = r.Reads(r.join);
    ASSERT_EQ(reads.size(), 3u);
    // Both positions share one operand, so the repeated read costs a single first-lane read.
    EXPECT_EQ(user->GetSrcOperand(0), user->GetSrcOperand(1));
    EXPECT_EQ(user->GetSrcOperand(0)->definer->opcode, SCOpcode::v_readfirstlane_b32);
    const SCInst* join = user64->GetSrcOperand(0)->definer;
    ASSERT_EQ(join->opcode, SCOpcode::merge);
    // Each half of the merge reads its own dword, at byte offsets 0 and 4, low half first.
    EXPECT_EQ(join->GetSrcOperand(0)->definer->GetSrcOffset(0), 0);
    EXPECT_EQ(join->GetSrcOperand(1)->definer->GetSrcOffset(0), 4);
    EXPECT_EQ(user64->GetSrcSize(0), 8);
  }
  {
    SCOPED_TRACE("no scalar user");
    PhiRig r;
    r.UniformIf(false, false);
    SCInst* phi = r.b.Phi(r.join, {r.thenValue, r.elseValue});
    r.b.Export(0, {r.D(phi)});
    r.b.Finish();
    r.TableOf(nullptr, 0);
    r.Run();
    EXPECT_EQ(r.D(phi)->kind, SCOperandKind::VirtualVector);
    // With no scalar user there is nothing to repair, so the phi stays a vector and no read is
    // added.
    EXPECT_TRUE(r.Reads(r.join).empty());
  }
  {
    SCOPED_TRACE("mixed inputs with a scalar user");
    PhiRig r;
    r.UniformIf(false, true);
    SCInst* phi = r.b.Phi(r.join, {r.thenValue, r.elseValue});
    r.Op(SCOpcode::s_add_i32, {r.D(phi), nullptr}, {1}, SCOperandKind::VirtualScalar);
    r.b.Finish();
    r.TableOf(nullptr, 0);
    r.Run();
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    EXPECT_EQ(r.D(phi)->kind, SCOperandKind::VirtualScalar);
    // Predecessor 0 pairs with phi source 0, the vector value of the then arm. The read goes into
    // that block, so the phi can take a scalar from it; the else value is scalar already.
    SCBlock* pred = SCBlockPredecessor(r.join, 0);
    const auto reads = r.Reads(pred);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(phi->GetSrcOperand(0), r.D(reads[0]));
    EXPECT_EQ(reads[0]->GetSrcOperand(0), r.thenValue);
  }
  {
    SCOPED_TRACE("more sources than predecessors: the vector path");
    PhiRig r;
    r.UniformIf(false, true);
    // The vector value is the third source of a join with two predecessors, so no block matches it
    // and a read can't be placed ahead of the phi.
    SCInst* phi = r.b.Phi(r.join, {r.elseValue, r.elseValue, r.thenValue});
    r.Op(SCOpcode::s_add_i32, {r.D(phi), nullptr}, {1}, SCOperandKind::VirtualScalar);
    r.b.Finish();
    r.TableOf(nullptr, 0);
    r.Run();
    EXPECT_EQ(r.D(phi)->kind, SCOperandKind::VirtualVector);
    // The phi stays a vector, and a single read after it in the join serves the scalar add.
    EXPECT_EQ(r.Reads(r.join).size(), 1u);
  }
}

}  // namespace
}  // namespace orv::sc::testing
