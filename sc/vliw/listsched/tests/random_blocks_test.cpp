// Random blocks of ALU work, fetches, constant-cache reads, index-register
// reads, cross-block values and exports, scheduled under every combination of options 47, 51,
// 106 and 107, with previous-result forwarding on and off, and checked by the
// independent schedule checker and the IR validator.
#include <gtest/gtest.h>

#include <random>

#include "sc/vliw/listsched/tests/listsched_fixture.h"

namespace orv::sc::testing {
namespace {

using Pair = std::pair<IRInst*, uint32_t>;

constexpr uint32_t kMasks[] = {kWriteAll, kWriteX, PackChannels(1, 0, 1, 1), PackChannels(1, 1, 0, 1),
                               PackChannels(1, 1, 1, 0), PackChannels(0, 0, 1, 1)};
constexpr uint32_t kSwizzles[] = {kIdentitySwizzle, 0x00000000u, 0x01010101u, 0x03020100u, 0x00010203u,
                                  0x02020202u};
constexpr uint32_t kAluOps[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMaxFloat, IrOp::IrMovFloat,
                                IrOp::IrMulAddFloat, IrOp::IrMulIEEE};

// A swizzle that reads only channels the definition writes.
uint32_t ReadableSwizzle(const IRInst* def, uint32_t wanted) {
  const uint32_t mask = def->GetWriteMask();
  uint32_t s = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    uint32_t sel = ChannelByte(wanted, c);
    if (ChannelByte(mask, sel) == kMaskKeep) sel = static_cast<uint32_t>(WriteMaskFirstChannel(mask));
    s |= sel << (8 * c);
  }
  return s;
}

// With `chains`, some results write one channel and keep the others of an
// earlier full-width value (partial writes chained through flag bit 8).
void BuildRandomBlock(ListSchedFixture& f, std::mt19937& rng, int count, bool chains = false) {
  std::vector<IRInst*> values;
  IRInst* picked = nullptr;
  auto pick = [&]() { return picked = values[rng() % values.size()]; };
  auto sw = [&](uint32_t wanted) { return ReadableSwizzle(picked, wanted); };
  for (int i = 0; i < 3; ++i) values.push_back(f.Input());
  for (int i = 0; i < count; ++i) {
    const uint32_t roll = rng() % 20;
    IRInst* v;
    if (roll == 0) {
      IRInst* coords = pick();
      v = f.Sample(coords, static_cast<int32_t>(rng() % 8));
      v->ops[1].swizzle = sw(kIdentitySwizzle);
    } else if (roll == 1) {
      IRInst* cr = f.CacheRead(static_cast<int32_t>(rng() % 160), static_cast<int32_t>(rng() % 3));
      IRInst* other = pick();
      v = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{cr, kIdentitySwizzle}, Pair{other, sw(kIdentitySwizzle)}});
    } else if (roll == 2) {
      // An index-register writer and a read through it.
      constexpr uint32_t kIndexKinds[] = {43, 94, 62};
      IRInst* base = pick();
      IRInst* w = f.Alu(IrOp::IrProjection, kWriteAll, {Pair{base, sw(0x01010101u * (rng() % 4))}});
      w->ops[0].kind = kIndexKinds[rng() % std::size(kIndexKinds)];
      IRInst* other = pick();
      v = f.Alu(IrOp::IrAddFloat, kWriteAll, {Pair{w, kIdentitySwizzle}, Pair{other, sw(kIdentitySwizzle)}});
    } else {
      const uint32_t op = kAluOps[rng() % std::size(kAluOps)];
      const uint32_t mask = kMasks[rng() % std::size(kMasks)];
      IRInst* a = pick();
      const uint32_t sa = sw(kSwizzles[rng() % std::size(kSwizzles)]);
      IRInst* b = pick();
      const uint32_t sb = sw(kSwizzles[rng() % std::size(kSwizzles)]);
      IRInst* c = pick();
      const uint32_t sc = sw(0);
      if (op == IrOp::IrMovFloat)
        v = f.Alu(op, mask, {Pair{a, sa}});
      else if (op == IrOp::IrMulAddFloat)
        v = f.Alu(op, mask, {Pair{a, sa}, Pair{b, sb}, Pair{c, sc}});
      else
        v = f.Alu(op, mask, {Pair{a, sa}, Pair{b, sb}});
      if (chains && rng() % 6 == 0) {
        IRInst* kept = pick();
        if (kept->GetWriteMask() == kWriteAll && kept->Opcode() != IrOp::IrProjection) {
          v->ops[0].swizzle = WithChannelByte(kWriteNone, rng() % 4, 0);
          v->SetPredicate(kept, true, f.c);
          v->SetFlag(8);
        }
      }
      if (rng() % 25 == 0) v->SetFlag(5);
      // Flagged instructions: held back (pixel shaders) or pre-paired (107).
      if (rng() % 15 == 0) v->SetFlag(1);
    }
    values.push_back(v);
    if (rng() % 12 == 0) {
      IRInst* e = pick();
      f.Export(e)->ops[1].swizzle = sw(kIdentitySwizzle);
    }
  }
  picked = values.back();
  f.Export(picked)->ops[1].swizzle = sw(kIdentitySwizzle);
}

constexpr uint32_t kSeeds = 12;

TEST(ListSchedulerRandom, EverySchedulePassesTheChecker) {
  int scheduled = 0, packed = 0;
  for (uint32_t options = 0; options < 32; ++options) {
    for (uint32_t seed = 0; seed < kSeeds; ++seed) {
      ListSchedFixture f;
      const bool scheduler = options & 1;
      f.Option(Option::Scheduler, scheduler);
      f.Option(Option::MovableChannels, (options & 2) != 0);
      f.Option(Option::FusedOperandPairs, (options & 4) != 0);
      f.Option(Option::PrePairFlaggedNodes, (options & 8) != 0);
      f.cfg->stage = static_cast<int32_t>(seed % 2);
      // Constant reads may move into earlier groups' free slots.
      f.Option(Option::SchedulingHoles, seed % 3 == 0);
      const bool forwarding = (options & 16) != 0;
      f.model->SetForwarding(forwarding);
      std::mt19937 rng(seed * 977 + options);
      BuildRandomBlock(f, rng, 20 + static_cast<int>(seed) * 25);
      const auto incoming = LiveInstructions(f.body);
      ASSERT_EQ(f.Run(), 0) << "options " << options << " seed " << seed;
      EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, !scheduler, forwarding), "") << "options " << options << " seed " << seed;
      const IrReport report = f.Validate();
      EXPECT_TRUE(report.Ok()) << report.Text();
      ++scheduled;
      for (const auto& g : GroupsOf(f.body))
        if (g.size() > 1) ++packed;
    }
  }
  EXPECT_EQ(scheduled, 32 * static_cast<int>(kSeeds));
  // With the scheduler on, independent work shares groups.
  EXPECT_GT(packed, 0);
}

// Long blocks are cut into size windows whose barriers order the graph: two
// windows' worth of random work, with values read across windows, under the
// same checker (a fresh model per group, so without forwarding).
TEST(ListSchedulerRandom, BlocksCutIntoSizeWindowsPassTheChecker) {
  for (const bool movable : {false, true}) {
    ListSchedFixture f;
    f.Option(Option::Scheduler, true);
    f.Option(Option::MovableChannels, movable);
    f.model->SetForwarding(false);
    std::mt19937 rng(movable ? 31 : 17);
    BuildRandomBlock(f, rng, 7200);
    const auto incoming = LiveInstructions(f.body);
    ASSERT_GE(incoming.size(), 8192u);
    ASSERT_EQ(f.Run(), 0);
    EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false), "");
    const IrReport report = f.Validate();
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
}

// Random blocks under the switch with the channel, fold and fusion options:
// every schedule passes the checker and the IR stays well formed.
TEST(RegisterAssignment, RandomBlocksUnderTheSwitchPassTheChecker) {
  int completed = 0, chained = 0;
  for (uint32_t options = 0; options < 8; ++options) {
    for (uint32_t seed = 0; seed < 8; ++seed) {
      ListSchedFixture f;
      f.Option(Option::Scheduler, true);
      f.attempt.registerAssignment = true;
      f.chip->clauseTempRegs = seed % 2 ? 4 : 0;
      f.Option(Option::MovableChannels, (options & 1) != 0);
      f.Option(Option::FoldLdsQueueCopies, (options & 2) != 0);
      f.Option(Option::FusedOperandPairs, (options & 4) != 0);
      const bool forwarding = seed % 4 < 2;
      f.model->SetForwarding(forwarding);
      std::mt19937 rng(seed * 131 + options);
      BuildRandomBlock(f, rng, 20 + static_cast<int>(seed) * 20, true);
      const auto incoming = LiveInstructions(f.body);
      const int32_t status = f.Run();
      // Out of registers ends the attempt cleanly; the retry turns the
      // switch off.
      ASSERT_TRUE(status == 0 || status == 3) << "options " << options << " seed " << seed;
      if (status) continue;
      ++completed;
      for (IRInst* inst = f.body->FirstInst(); inst; inst = f.body->NextInst(inst))
        if (inst->TestFlag(0) && inst->TestFlag(8) && inst->TestFlag(6)) ++chained;
      EXPECT_EQ(CheckSchedule(f.body, incoming, f.c, false, forwarding), "") << "options " << options << " seed " << seed << "\n" << DumpGroups(f.body);
      const IrReport report = f.Validate();
      EXPECT_TRUE(report.Ok()) << report.Text();
      EXPECT_EQ(CheckLocalRegisters(f.body), "") << "options " << options << " seed " << seed << "\n"
                                                  << DumpGroups(f.body);
    }
  }
  EXPECT_EQ(completed, 64);
  // Partial writes took registers of their own choosing.
  EXPECT_GT(chained, 0);
}

}  // namespace
}  // namespace orv::sc::testing
