// Global code motion: which instructions merge across blocks, where they
// land, what stays; then random programs with loads, loops and ifs export
// the same values in the interpreter before and after, the program check
// holding after.
#include "sc/sv/vn/sc_vn_gcm.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/vn/sc_value_numbering.h"
#include "sc/sv/vn/sc_vn_pass.h"

namespace orv::sc::testing::gcm {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

// Tests hold raw instruction pointers across the pass and read this flag afterwards to see whether
// an instruction was merged away.
bool Live(const SCInst* inst) { return (inst->flags & kSCInstRemoved) == 0; }

// Two calls with the same addr, res and offset give the tests their equal loads. Cases that need
// separate loads from one address pass different offsets.
SCInst* Load(P& p, SCOperand* addr, SCOperand* res, int32_t offset = 0) {
  auto* l = static_cast<SCInstMemBuf*>(p.f.Def(SCOperandKind::VirtualVector, O::buffer_load_dword));
  l->SetSrcOperand(0, addr, p.f.C());
  l->SetSrcOperand(1, res, p.f.C());
  l->offset = offset;
  return p.Emit(l);
}

// Value numbering tells resources apart by the operand they read, and a
// constant resource would be rewritten per load: an input keeps them equal.
SCOperand* Resource(P& p) { return P::D(p.laneFloat); }

SCInst* Add(P& p, SCOperand* a, SCOperand* b) {
  SCInst* inst = p.f.Def(SCOperandKind::VirtualVector, O::v_add_i32);
  inst->SetSrcOperand(0, a, p.f.C());
  inst->SetSrcOperand(1, b, p.f.C());
  return p.Emit(inst);
}

// Answers -1 when inst is not in the block. That sorts before every real position, so an order
// check means something only beside a check of the block.
int32_t IndexIn(const SCBlock* b, const SCInst* inst) {
  int32_t k = 0;
  for (const SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i), ++k)
    if (i == inst) return k;
  return -1;
}

// Runs numbering and code motion with option 22 on, checks the program and
// its exports against the run before.
void RunAndCompare(P& p, int32_t unrolledLoops = 0, bool finish = false) {
  // The option has to be on before numbering and motion run. The listing below is taken as text
  // now, because the passes change the program in place and a failure message shows both forms.
  SetOption(p.f.C(), Option::CodeMotion);
  const std::string listing = SCListProgram(p.cfg);
  const SCInterpreter before = p.Run();
  // An interpreter error here means the test built a bad program, so the passes are not run on it.
  // ASSERT leaves only this helper; the caller goes on.
  ASSERT_EQ(before.Error(), "") << listing;
  // The numbering result is the state that code motion and the optional finish work on, so it is
  // ended only after both.
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  SCRunCodeMotion(vn, unrolledLoops);
  if (finish) SCRunRedundancyFinish(vn);
  SCEndValueNumbering(vn);
  std::string problem;
  // The structure is checked before the program runs again, so a malformed result is reported as
  // such and not as a wrong export.
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem << "\n" << listing << "\nafter:\n" << SCListProgram(p.cfg);
  const SCInterpreter after = p.Run();
  ASSERT_EQ(after.Error(), "") << listing << "\nafter:\n" << SCListProgram(p.cfg);
  EXPECT_TRUE(after.Exports() == before.Exports()) << listing << "\nafter:\n" << SCListProgram(p.cfg);
}

// One row of the table test. build runs before Finish and the pass; the function it returns runs
// after them, so it has to carry along whatever it compares.
struct MotionCase {
  const char* what;
  int32_t unrolledLoops;
  // Builds the program (exported and finished by the test) and answers the
  // check to make after the pass.
  std::function<std::function<void()>(P&)> build;
};

TEST(SCCodeMotionTest, WhatMergesAndWhereItLands) {
  const MotionCase cases[] = {
      {"equal loads in both arms become one in the if's entry", 0,
       [](P& p) {
         SCOperand* addr = P::D(p.laneInput);
         SCOperand* res = Resource(p);
         SCInst *a = nullptr, *b = nullptr;
         // Taken before IfElse, which moves p.cur on; the check finds the if's header from this
         // block.
         SCBlock* entry = p.cur;
         p.IfElse(P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), 20.0f)),
                  [&] { a = Load(p, addr, res); }, [&] { b = Load(p, addr, res); });
         p.Export(0, {P::D(p.Phi(p.lastJoin, {P::D(a), P::D(b)}))});
         // Captured by copy: a, b and entry are locals of build and are gone when the check runs.
         // The arms above may capture by reference because they run inside IfElse.
         return std::function<void()>([=] {
           EXPECT_TRUE(Live(a));
           EXPECT_FALSE(Live(b));
           // The if's header: the entry's successor, ending with the test.
           ASSERT_EQ(entry->SuccCount(), 1u);
           SCBlock* header = SCBlockSuccessor(entry, 0);
           EXPECT_EQ(a->block, header);
           // The surviving load must stand directly before the header's closing control flow, so
           // it is the last thing computed before the split.
           EXPECT_EQ(SCBlock::Next(a), SCBlockLastControlFlowInst(header));
         });
       }},
      {"equal adds in both arms stay apart", 0,
       [](P& p) {
         // Same shape as the load case, with an add in each arm. The home blocks are recorded
         // before the pass, so the check can tell staying from moving.
         SCOperand* x = P::D(p.laneInput);
         SCInst *a = nullptr, *b = nullptr;
         p.IfElse(P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), 20.0f)),
                  [&] { a = Add(p, x, x); }, [&] { b = Add(p, x, x); });
         SCBlock *ab = a->block, *bb = b->block;
         p.Export(0, {P::D(p.Phi(p.lastJoin, {P::D(a), P::D(b)}))});
         return std::function<void()>([=] {
           EXPECT_TRUE(Live(a) && Live(b));
           EXPECT_EQ(a->block, ab);
           EXPECT_EQ(b->block, bb);
         });
       }},
      {"an invariant load leaves the loop in order, an add stays", 0,
       [](P& p) {
         SCOperand* addr = P::D(p.laneInput);
         SCOperand* res = Resource(p);
         // The block in front of the loop, noted before CountedLoop opens new ones; both invariant
         // loads are expected to land here.
         SCBlock* pre = p.cur;
         SCInst *l1 = nullptr, *l2 = nullptr, *add = nullptr, *inner = nullptr;
         std::vector<SCOperand*> carried{addr};
         p.CountedLoop(3, &carried, [&] {
           // Both loads read only operands defined outside the loop. The offsets 4 and 8 keep them
           // distinct, so their order after the move can be checked.
           l1 = Load(p, addr, res, 4);
           l2 = Load(p, addr, res, 8);
           // Once l1 and l2 have left the loop, both operands of this add are available outside
           // too. Its staying therefore shows that the pass declines to move it, not that it could
           // not.
           add = Add(p, P::D(l1), P::D(l2));
           inner = Load(p, carried[0], res);  // reads the loop's phi
           carried[0] = P::D(Add(p, P::D(add), P::D(inner)));
         });
         p.Export(0, carried);
         SCBlock* body = add->block;
         return std::function<void()>([=] {
           EXPECT_EQ(l1->block, pre);
           EXPECT_EQ(l2->block, pre);
           EXPECT_LT(IndexIn(pre, l1), IndexIn(pre, l2));
           EXPECT_EQ(add->block, body);
           EXPECT_EQ(inner->block, body);
         });
       }},
      {"with an unrolled loop a dominating load stays", 1,
       [](P& p) {
         SCOperand* addr = P::D(p.laneInput);
         SCOperand* res = Resource(p);
         SCInst* l = nullptr;
         std::vector<SCOperand*> carried{addr};
         p.CountedLoop(2, &carried, [&] {
           // As invariant as the loads of the case before; what keeps it in the loop is the
           // unrolled-loop count of 1 handed to the pass.
           l = Load(p, addr, res);
           carried[0] = P::D(Add(p, P::D(l), carried[0]));
         });
         p.Export(0, carried);
         SCBlock* body = l->block;
         return std::function<void()>([=] { EXPECT_EQ(l->block, body); });
       }},
      {"flags 0x8 and 0x2 keep loads in place and apart", 0,
       [](P& p) {
         SCOperand* addr = P::D(p.laneInput);
         SCOperand* res = Resource(p);
         SCInst *a = nullptr, *b = nullptr, *c = nullptr;
         std::vector<SCOperand*> carried{addr};
         p.CountedLoop(2, &carried, [&] {
           // a and b read the same address, resource and offset, so only their flag keeps them
           // apart. c carries the other flag and has offset 4; its operands are invariant as well,
           // yet it must stay in the loop.
           a = Load(p, addr, res);
           a->flags |= kSCInstIrFloatFlag;
           c = Load(p, addr, res, 4);
           c->flags |= kSCInstIrFlag1;
           carried[0] = P::D(Add(p, P::D(a), P::D(c)));
         });
         p.IfElse(P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), 20.0f)),
                  [&] { b = Load(p, addr, res); b->flags |= kSCInstIrFloatFlag; }, [] {});
         p.Export(0, {carried[0], P::D(p.Phi(p.lastJoin, {P::D(b), addr}))});
         SCBlock *ab = a->block, *bb = b->block, *cb = c->block;
         return std::function<void()>([=] {
           EXPECT_TRUE(Live(a) && Live(b) && Live(c));
           EXPECT_EQ(a->block, ab);
           EXPECT_EQ(b->block, bb);
           EXPECT_EQ(c->block, cb);
         });
       }},
      {"equal data-share reads in both arms stay apart and in place", 0,
       [](P& p) {
         SCOperand* addr = P::D(p.laneInput);
         SCInst *a = nullptr, *b = nullptr;
         // Both arms read the same address, as in the first case, but through ds_read_b32 instead
         // of a buffer load, and here nothing may merge or move.
         auto read = [&] {
           SCInst* r = p.f.Def(SCOperandKind::VirtualVector, O::ds_read_b32);
           r->SetSrcOperand(0, addr, p.f.C());
           return p.Emit(r);
         };
         p.IfElse(P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), 20.0f)), [&] { a = read(); },
                  [&] { b = read(); });
         SCBlock *ab = a->block, *bb = b->block;
         p.Export(0, {P::D(p.Phi(p.lastJoin, {P::D(a), P::D(b)}))});
         return std::function<void()>([=] {
           EXPECT_TRUE(Live(a) && Live(b));
           EXPECT_EQ(a->block, ab);
           EXPECT_EQ(b->block, bb);
         });
       }},
  };
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh program for each case. It has to outlive check(), which follows pointers into it.
    P p;
    std::function<void()> check = c.build(p);
    p.Finish();
    RunAndCompare(p, c.unrolledLoops);
    check();
  }
}

// ---- Random programs with loads ----

struct LoadProgram {
  // Grows a random program statement by statement. values and loads hold only what is defined on
  // every path to the current point, so any pick is a legal operand; arms and loop bodies cut both
  // lists back when they end. values must start with at least one entry.
  P& p;
  std::mt19937& rng;
  std::vector<SCOperand*> values;
  std::vector<SCOperand*> resources;
  std::vector<SCInst*> loads;

  // n must not be zero; picks from loads are guarded by an emptiness test first.
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
  SCOperand* Value() { return values[Pick(static_cast<uint32_t>(values.size()))]; }

  void Statement(int depth) {
    // At depth 0 only kinds 0 to 3 are drawn, which ends the recursion. Otherwise two of eight
    // draws open an if and two a loop. Kind 1 with no load made yet falls through to the add.
    const uint32_t kind = depth > 0 ? Pick(8) : Pick(4);
    if (kind == 0) {
      // Two of three loads use values[0] as address, and offsets are just 0, 4 or 8, so equal
      // loads turn up often enough to merge.
      SCInst* l = Load(p, Pick(3) ? values[0] : Value(), resources[Pick(static_cast<uint32_t>(resources.size()))],
                       static_cast<int32_t>(Pick(3) * 4));
      loads.push_back(l);
      values.push_back(P::D(l));
    } else if (kind == 1 && !loads.empty()) {
      // Again a load made before, wherever it stands.
      SCInst* old = loads[Pick(static_cast<uint32_t>(loads.size()))];
      SCInst* l = Load(p, old->GetSrcOperand(0), old->GetSrcOperand(1), static_cast<SCInstMemBuf*>(old)->offset);
      values.push_back(P::D(l));
    } else if (kind <= 3) {
      values.push_back(P::D(Add(p, Value(), Value())));
    } else if (kind <= 5) {
      SCOperand *t = nullptr, *e = nullptr;
      auto arm = [&](SCOperand** out) {
        return [&, out] {
          // Sizes before the arm. With 3 values before and 2 added inside, the resize to 3 drops
          // those 2, as they are not defined on the other path; only *out leaves, through the phi.
          const size_t n = values.size(), nl = loads.size();
          Statements(depth - 1);
          *out = P::D(Add(p, Value(), Value()));
          values.resize(n);
          loads.resize(nl);
        };
      };
      p.IfElse(P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, P::D(p.laneFloat), static_cast<float>(Pick(64)))),
               arm(&t), arm(&e));
      values.push_back(P::D(p.Phi(p.lastJoin, {t, e})));
    } else {
      std::vector<SCOperand*> carried{Value()};
      // One to three passes. Inside the body carried[0] is the loop's phi, so it joins the pool
      // there.
      p.CountedLoop(static_cast<int32_t>(1 + Pick(3)), &carried, [&] {
        const size_t n = values.size(), nl = loads.size();
        values.push_back(carried[0]);
        Statements(depth - 1);
        // Picked before the lists are cut back, so the next pass can receive a value computed in
        // this body.
        carried[0] = Value();
        values.resize(n);
        loads.resize(nl);
      });
      values.push_back(carried[0]);
    }
  }
  void Statements(int depth) {
    // One to four statements at each level.
    for (uint32_t k = 1 + Pick(4); k > 0; --k) Statement(depth);
  }
};

TEST(SCCodeMotionTest, RandomProgramsKeepTheirResults) {
  std::mt19937 rng(22113);
  int merged = 0, moved = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    P p;
    // The pool starts with laneInput alone, which makes it values[0], the favoured load address.
    LoadProgram g{p, rng, {P::D(p.laneInput)}, {}, {}};
    // Two resources, so loads that agree in address and offset can still differ.
    g.resources = {P::D(p.laneInput), P::D(p.laneFloat)};
    g.Statements(3);
    p.Export(0, {g.Value(), g.Value(), g.Value(), g.values.back()});
    p.Finish();
    // Records where each instruction stands before the pass, for comparison afterwards.
    std::vector<std::pair<SCInst*, SCBlock*>> where;
    for (DListNode* x = p.cfg->blocks.head.next; x != p.cfg->blocks.End(); x = x->next) {
      auto* b = static_cast<SCBlock*>(x);
      for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) where.emplace_back(i, b);
    }
    // Odd rounds also run the redundancy finish, so both endings are covered.
    RunAndCompare(p, 0, round % 2 == 1);
    // A failed ASSERT returns only from the helper, so the loop has to stop here itself.
    if (::testing::Test::HasFailure()) return;
    for (const auto& [inst, block] : where) {
      // Counts an instruction as merged whichever step removed it; only live ones can count as
      // moved.
      if (!Live(inst)) ++merged;
      else if (inst->block != block) ++moved;
    }
  }
  // The programs gave the pass work of both kinds.
  EXPECT_GT(merged, 50);
  // Without these floors the test would also pass if the pass did nothing.
  EXPECT_GT(moved, 50);
}

}  // namespace
}  // namespace orv::sc::testing::gcm
