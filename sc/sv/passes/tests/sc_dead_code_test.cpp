// Dead-code removal: only what the pinned instructions read survives,
// copies fold into their readers, phis of one value go; random programs
// with copies and unused work export the same before and after.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_random_program.h"

namespace orv::sc::testing::dead_code {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

uint32_t CountInsts(const SCCFG* cfg, O op = O::sc_op_unknown) {
  uint32_t n = 0;
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next) {
    for (const SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (op == O::sc_op_unknown || i->opcode == op) ++n;
    }
  }
  return n;
}

TEST(SCDeadCodeTest, WithNothingPinnedEveryInstructionGoes) {
  P p;
  std::vector<SCOperand*> carried{P::D(p.laneFloat)};
  p.CountedLoop(4, &carried, [&] { carried[0] = P::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f})); });
  p.Export(0, carried);
  p.Finish();
  // The builder pins its tests; nothing else is.
  std::vector<SCInst*> pinned;
  for (const DListNode* x = p.cfg->blocks.head.next; x != p.cfg->blocks.End(); x = x->next)
    for (SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i))
      if (p.cfg->IsPinned(i)) pinned.push_back(i);
  for (SCInst* i : pinned) p.cfg->Unpin(i);
  ASSERT_GT(CountInsts(p.cfg), 0u);
  EXPECT_TRUE(p.cfg->RemoveDeadCode());
  EXPECT_EQ(CountInsts(p.cfg), 0u);
  // Once empty, nothing more changes.
  EXPECT_FALSE(p.cfg->RemoveDeadCode());
}

// Phis in a loop header whose second source is the back edge value.
TEST(SCDeadCodeTest, PhisOfOneValueAreReplacedByIt) {
  struct Case {
    const char* what;
    bool selfLoop;        // phi(v, itself)
    bool twoOffsets;      // phi(v at 0, v at 4): two values
    bool chained;         // a second phi redundant only once the first goes
    uint32_t phisLeft;    // of the ones made here
  };
  const Case cases[] = {
      {"phi of itself and v", true, false, false, 0},
      {"v at two offsets", false, true, false, 1},
      {"redundant after another phi goes", true, false, true, 0},
  };
  for (const Case& c : cases) {
    P p;
    SCInst* wide = p.Vec(O::v_mov_b64, {nullptr}, {0.0f});
    wide->GetDstOperand(0)->size = 8;
    wide->SetSrcImmed64(0, 0x40000000u, 0x3f800000u, p.f.C());
    SCInst* v = p.Vec(O::v_add_f32, {P::D(p.laneFloat), nullptr}, {3.0f});
    std::vector<SCOperand*> carried{P::D(p.laneFloat)};
    SCInst* first = nullptr;
    SCInst* second = nullptr;
    P::Loop loop = p.CountedLoop(3, &carried, [&] {
      carried[0] = P::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f}));
    });
    // Phis made by hand in the header after the builder's.
    first = p.f.Def(SCOperandKind::VirtualVector, O::phi);
    if (c.twoOffsets) {
      first->SetSrcOperandPart(0, P::D(wide), 0, 4, p.f.C());
      first->SetSrcOperandPart(1, P::D(wide), 4, 4, p.f.C());
    } else {
      first->SetSrcOperand(0, P::D(v), p.f.C());
      first->SetSrcOperand(1, P::D(first), p.f.C());
    }
    SCBlockInsertAfterPhis(loop.header, first);
    SCOperand* exported = P::D(first);
    if (c.chained) {
      // phi(v, first): two values until first becomes v.
      second = p.f.Def(SCOperandKind::VirtualVector, O::phi);
      second->SetSrcOperand(0, P::D(v), p.f.C());
      second->SetSrcOperand(1, P::D(first), p.f.C());
      SCBlockInsertAfterPhis(loop.header, second);
      exported = P::D(second);
    }
    SCInst* use = p.Vec(O::v_mul_f32, {exported, carried[0]});
    p.cfg->Pin(p.Export(0, {P::D(use)}));
    p.Finish();
    const SCInterpreter before = p.Run();
    ASSERT_EQ(before.Error(), "") << c.what;
    EXPECT_TRUE(p.cfg->RemoveDeadCode()) << c.what;
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << c.what << ": " << problem << SCListProgram(p.cfg);
    uint32_t left = 0;
    for (const SCInst* i = loop.header->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i == first || i == second) ++left;
    }
    EXPECT_EQ(left, c.phisLeft) << c.what << SCListProgram(p.cfg);
    if (!c.twoOffsets) {
      EXPECT_EQ(use->GetSrcOperand(0), P::D(v)) << c.what;
    }
    const SCInterpreter after = p.Run();
    ASSERT_EQ(after.Error(), "") << c.what;
    EXPECT_TRUE(after.Exports() == before.Exports()) << c.what;
  }
}

// A copy read only by the instruction copy propagation rewrote is never
// marked and goes; so does work nobody reads.
TEST(SCDeadCodeTest, CopiesFoldIntoTheirReadersAndGo) {
  P p;
  SCInst* sum = p.Vec(O::v_add_f32, {P::D(p.laneFloat), nullptr}, {2.0f});
  SCInst* copy = p.Vec(O::v_mov_b32, {P::D(sum)});
  SCInst* copy2 = p.Vec(O::v_mov_b32, {P::D(copy)});
  SCInst* unused = p.Vec(O::v_mul_f32, {P::D(copy), nullptr}, {5.0f});
  SCInst* user = p.Vec(O::v_sub_f32, {P::D(copy2), nullptr}, {1.0f});
  p.cfg->Pin(p.Export(0, {P::D(user)}));
  p.Finish();
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "");
  EXPECT_TRUE(p.cfg->RemoveDeadCode());
  EXPECT_EQ(user->GetSrcOperand(0), P::D(sum));
  EXPECT_EQ(CountInsts(p.cfg, O::v_mov_b32), 0u);
  EXPECT_EQ(CountInsts(p.cfg, O::v_mul_f32), 0u);
  (void)unused;
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  const SCInterpreter after = p.Run();
  ASSERT_EQ(after.Error(), "");
  EXPECT_TRUE(after.Exports() == before.Exports());
  // A second run finds nothing left to do.
  EXPECT_FALSE(p.cfg->RemoveDeadCode());
}

// A pinned phi nobody reads has no reader to make its record: it stays,
// and a phi of one value that is pinned is still folded into its readers.
TEST(SCDeadCodeTest, APinnedPhiNobodyReadsStays) {
  P p;
  std::vector<SCOperand*> carried{P::D(p.laneFloat)};
  P::Loop loop = p.CountedLoop(2, &carried, [&] {
    carried[0] = P::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f}));
  });
  SCInst* lonely = p.f.Def(SCOperandKind::VirtualVector, O::phi);
  lonely->SetSrcOperand(0, P::D(p.laneFloat), p.f.C());
  lonely->SetSrcOperand(1, carried[0], p.f.C());
  SCBlockInsertAfterPhis(loop.header, lonely);
  p.cfg->Pin(lonely);
  p.cfg->Pin(p.Export(0, carried));
  p.Finish();
  p.cfg->RemoveDeadCode();
  bool found = false;
  for (const SCInst* i = loop.header->FirstInst(); i; i = SCBlock::Next(i)) found = found || i == lonely;
  EXPECT_TRUE(found);
  std::string problem;
  EXPECT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
}

// Random structured programs with copies in front of readers and unused
// work scattered through them: the same exports after the pass, and a
// valid program.
TEST(SCDeadCodeTest, RandomProgramsExportTheSameAfterThePass) {
  uint32_t compared = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    P p;
    std::mt19937 rng(seed);
    std::vector<SCOperand*> carried{P::D(p.laneFloat), P::D(p.Vec(O::v_mul_f32, {P::D(p.laneFloat), nullptr}, {0.5f}))};
    RandomProgram g{{p, rng, carried}};
    g.Statements(3, false);
    p.cfg->Pin(p.Export(0, carried));
    p.Finish();
    // Copies before readers, chains of them, and unused work.
    std::vector<SCInst*> insts;
    for (const DListNode* x = p.cfg->blocks.head.next; x != p.cfg->blocks.End(); x = x->next)
      for (SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i)) insts.push_back(i);
    for (SCInst* i : insts) {
      if (i->opcode == O::phi || i->opcode == O::init_opnd) continue;
      for (uint32_t s = 0; s < i->SrcCount(); ++s) {
        SCOperand* r = i->GetSrcOperand(s);
        if (!r || r->kind != SCOperandKind::VirtualVector || rng() % 3) continue;
        for (uint32_t k = 0, n = 1 + rng() % 2; k < n; ++k) {
          SCInst* copy = p.f.Def(SCOperandKind::VirtualVector, O::v_mov_b32);
          copy->SetSrcOperand(0, r, p.f.C());
          SCBlockInsertBefore(i->block, i, copy);
          r = copy->GetDstOperand(0);
        }
        i->SetSrcOperand(s, r, p.f.C());
      }
      if (i->GetDstOperand(0) && i->GetDstOperand(0)->kind == SCOperandKind::VirtualVector && rng() % 4 == 0) {
        SCInst* unused = p.f.Def(SCOperandKind::VirtualVector, O::v_add_f32);
        unused->SetSrcOperand(0, i->GetDstOperand(0), p.f.C());
        unused->SetSrcFloat(1, 1.5f, p.f.C());
        if (i->opcode == O::phi) {
          SCBlockInsertBefore(i->block, SCBlockFirstNonPhi(i->block), unused);
        } else {
          SCBlockInsertAfter(i->block, i, unused);
        }
      }
    }
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
    const SCInterpreter before = p.Run();
    if (!before.Error().empty()) continue;
    const uint32_t size = CountInsts(p.cfg);
    p.cfg->RemoveDeadCode();
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem << SCListProgram(p.cfg);
    EXPECT_LT(CountInsts(p.cfg), size);
    EXPECT_EQ(CountInsts(p.cfg, O::v_mov_b32), 0u);
    const SCInterpreter after = p.Run();
    ASSERT_EQ(after.Error(), "") << SCListProgram(p.cfg);
    EXPECT_TRUE(after.Exports() == before.Exports());
    ++compared;
  }
  EXPECT_GT(compared, 40u);
}

}  // namespace
}  // namespace orv::sc::testing::dead_code
