/*
 * Tests the Wyran model, which has no trans slot: trans-only and integer multiply instructions
 * spread over several vector slots instead. WyranFixture adds a restricting chip and a Wyran model
 * to the shared fixture, and placed groups are also encoded and disassembled to see whether the
 * disassembler reports errors. Further tests cover the counters, the rule that keeps the two
 * restricted kinds apart, and the preparation around LDS barriers. That last part has an order:
 * PrepareProgram records projections in the model and FinishProgram retires them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/vliw/tests/vliw_encode.h"
#include "sc/core/regs/vreg.h"
#include "sc/vliw/sched/tests/sched_fixture.h"
#include "sc/vliw/sched/wyran_sched_model.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;

// Register kind the tests give to an LDS result and to the fence operand, so that the barrier and
// the operation before it meet on the same kind.
constexpr uint32_t kKindLds = 90;

// A chip that treats every operation of either restricted kind as
// restricted and keeps the word the model hands it.
class RestrictingChip : public testing::TestChip {
 public:
  explicit RestrictingChip(Compiler* c) : TestChip(c, testing::ChipConfig{}) {}
  bool IsRestrictedAluOp(IRInst* inst, Compiler*, Block*) override {
    // The kind is still taken from the opcode, so turning restrictAll off lifts the restriction
    // without changing any instruction.
    return restrictAll && RestrictedKindOf(inst) != RestrictedKind::None;
  }
  void SetTessmarField(int32_t v) override {
    field = v;
    ++fieldWrites;
  }
  bool restrictAll = true;
  // Starts at -1, a value no case expects, so a field that was never set cannot pass for 0.
  int32_t field = -1;
  int32_t fieldWrites = 0;
};

struct WyranFixture : SchedFixture {
  // Declared before the model, since members are built in this order and the model takes the
  // chip's address.
  RestrictingChip chip{c};
  WyranSchedModel wyran{c, &chip, nullptr};

  WyranFixture() {
    SetRow(IrOp::IrMulLowInt, 0x11C, 0);
    SetRow(IrOp::IrAddFlt64, 0x29A, 10);
    SetRow(IrOp::IrLDSAdd, 0xA, 0);
    SetRow(IrOp::IrLDSWriteByte, 0xA, 0);
    // The restricted-block classification runs with this off; RestrictedBlockClassification turns
    // it on to see the pass skipped.
    testing::SetOption(c, Option::DisableLdsBug298501Workaround, false);
  }

  // Slots (x, y, z, w) the model has given inst.
  std::string SlotsOf(const IRInst* inst) const {
    // Covers the four vector slots only, so the trans slot needs a check of its own.
    std::string s;
    for (uint32_t j = 0; j < 4; ++j)
      if (wyran.slots[j] == inst) s += "xyzw"[j];
    return s;
  }

  // Both sources read v at x, so any two of these differ only in the channels they write.
  IRInst* Add(IRInst* v, uint32_t mask) { return Inst(IrOp::IrAddFloat, mask, {{v, 0}, {v, 0}}); }
};

// The open group as a one-clause Wyran program: every slot an instruction
// occupies gets its word (trans-only operations replicated, only the written
// channel's copy writes); values become GPRs 1, 2, ...
std::string EncodeWyranGroup(const WyranSchedModel& m, const std::vector<IRInst*>& values) {
  using namespace vliw::test;
  auto gpr = [&](const IRInst* def) {
    auto it = std::find(values.begin(), values.end(), def);
    // Numbering starts at 1, which leaves register 0 for a source that is not in the list.
    return it == values.end() ? 0u : static_cast<uint32_t>(it - values.begin() + 1);
  };
  struct Raw {
    uint32_t opcode, raw;
  };
  // An opcode without a row keeps raw value 0 and is encoded like IrAddFloat, so a test that
  // places another operation needs a row here first.
  constexpr Raw kRaw[] = {{IrOp::IrAddFloat, 0}, {IrOp::IrSqrt, 129}, {IrOp::IrExp, 129}, {IrOp::IrMulLowInt, 143}};
  // Finds the highest occupied slot, because the word for that slot has to carry the mark that
  // ends the group.
  int32_t last = -1;
  for (int32_t j = 0; j < 4; ++j)
    if (m.slots[j]) last = j;
  std::vector<std::vector<uint32_t>> words;
  for (uint32_t j = 0; j < 4; ++j) {
    IRInst* inst = m.slots[j];
    if (!inst) continue;
    // An operation in two neighbouring slots counts as spread. Its copies must all read the same
    // channel, while a plain operation reads the one its own slot selects.
    const bool spread = (j > 0 && m.slots[j - 1] == inst) || (j < 3 && m.slots[j + 1] == inst);
    AluFields a;
    a.dstGpr = 100;
    a.dstChan = j;
    // Every occupied slot gets a word, but only a channel the instruction really writes gets the
    // write bit. For sqrt.x in slots x to z that is the first word alone.
    a.wm = inst->GetWriteMaskByte(j) != kMaskKeep;
    a.last = static_cast<int32_t>(j) == last;
    Src* src[2] = {&a.s0, &a.s1};
    // The two-source word format has room for two operands, and an instruction with fewer leaves
    // the rest at their defaults.
    for (uint32_t i = 1; i <= 2 && static_cast<int32_t>(i) <= inst->NumSources(); ++i) {
      const uint32_t sw = inst->GetOperandSwizzle(i);
      const int32_t ch = spread ? FirstUsedSelector(sw) : static_cast<int32_t>(ChannelByte(sw, j));
      src[i - 1]->sel = gpr(inst->GetSourceInst(i));
      // Masking keeps the channel in the range 0 to 3 even for a selector that names no channel.
      src[i - 1]->chan = static_cast<uint32_t>(ch) & 3;
    }
    uint32_t raw = 0;
    for (const Raw& r : kRaw)
      if (r.opcode == inst->Opcode()) raw = r.raw;
    words.push_back(Op2(raw, a, false));
  }
  return Disassemble(Clause(vliw::DisasmTarget::Wyran, words), vliw::DisasmTarget::Wyran, 1);
}

// The disassembler puts its findings into the text, so a search for the word is the whole check.
bool ReportsError(const std::string& text) { return text.find("Error") != std::string::npos; }

TEST(WyranGroups, TransOnlyAndIntegerMultipliesSpreadOverVectorSlots) {
  WyranFixture f;
  IRInst* v = f.Value();
  struct Case {
    uint32_t opcode;
    uint32_t mask;
    int32_t unitClass;
    // A trans-only operation takes x to z and adds w only when w is the channel it writes. The
    // integer multiply takes the four slots whatever it writes.
    const char* slots;
  } cases[] = {
      {IrOp::IrSqrt, kWriteX, 7, "xyz"},     {IrOp::IrExp, kWriteY, 7, "xyz"},
      {IrOp::IrSqrt, kWriteW, 7, "xyzw"},    {IrOp::IrMulLowInt, kWriteZ, 3, "xyzw"},
      {IrOp::IrAddFloat, kWriteZ, 4, "z"},   {IrOp::IrLDSRead, kWriteX, 6, "x"},
  };
  for (const Case& k : cases) {
    IRInst* i = f.Inst(k.opcode, k.mask, {{v, 0}, {v, 0}});
    EXPECT_EQ(f.wyran.GetUnitClass(i), k.unitClass) << k.opcode;
    // Clears the slots left by the case before, which would otherwise make CanPlace refuse.
    f.wyran.ResetGroup();
    ASSERT_TRUE(f.wyran.CanPlace(i)) << k.opcode;
    f.wyran.Place(i);
    EXPECT_EQ(f.SlotsOf(i), k.slots) << k.opcode;
    EXPECT_EQ(f.wyran.slots[kSlotT], nullptr);
  }
  EXPECT_EQ(f.wyran.GetUnitClass(f.Inst(IrOp::IrFetchVertex, kWriteAll, {})), 0);
}

TEST(WyranGroups, NoTransSlotToFallBackOn) {
  WyranFixture f;
  IRInst* v = f.Value();
  IRInst* first = f.Add(v, kWriteX);
  IRInst* second = f.Add(v, kWriteX);
  f.wyran.Place(first);
  EXPECT_FALSE(f.wyran.CanPlace(second));
  // On Tovan the same pair would send the second writer to the trans slot and set this flag.
  EXPECT_FALSE(second->TestFlag(kInstFlagTransPlaced));
  // A transcendental needs x-z free.
  EXPECT_FALSE(f.wyran.CanPlace(f.Inst(IrOp::IrSqrt, kWriteW, {{v, 0}})));
  // Together with the add in x this fills the four vector slots, which is already a full group
  // here.
  for (uint32_t mask : {kWriteY, kWriteZ, kWriteW}) f.wyran.Place(f.Add(v, mask));
  EXPECT_TRUE(f.wyran.IsGroupFull());
  SchedHole hole;
  EXPECT_FALSE(f.wyran.DescribeGroup(&hole));
  EXPECT_EQ(hole.freeSlot[kSlotT], 0);
  EXPECT_EQ(hole.allMayUseTrans, 0);
  // Closing the group makes all slots free again, so the same query now succeeds.
  f.wyran.CloseGroup();
  EXPECT_TRUE(f.wyran.IsGroupEmpty());
  EXPECT_TRUE(f.wyran.DescribeGroup(&hole));
}

TEST(WyranGroups, PlacedGroupsPassTheHardwareChecks) {
  struct Case {
    const char* name;
    uint32_t opcode;
    uint32_t mask;
    uint32_t addMask;  // a plain add beside it, kWriteNone for none
  } cases[] = {
      {"sqrt.x + add.w", IrOp::IrSqrt, kWriteX, kWriteW},
      {"exp.w", IrOp::IrExp, kWriteW, kWriteNone},
      {"mullo.y", IrOp::IrMulLowInt, kWriteY, kWriteNone},
  };
  for (const Case& k : cases) {
    WyranFixture f;
    IRInst* a = f.Value();
    IRInst* b = f.Value();
    IRInst* t = f.Inst(k.opcode, k.mask, {{a, 0x00000000}, {b, 0x01010101}});
    ASSERT_TRUE(f.wyran.CanPlace(t)) << k.name;
    f.wyran.Place(t);
    if (k.addMask != kWriteNone) {
      // The sqrt holds x to z although it writes only x, so w is the one slot left for the add.
      IRInst* add = f.Inst(IrOp::IrAddFloat, k.addMask, {{b, kIdentitySwizzle}, {b, kIdentitySwizzle}});
      ASSERT_TRUE(f.wyran.CanPlace(add)) << k.name;
      f.wyran.Place(add);
    }
    const std::string text = EncodeWyranGroup(f.wyran, {a, b});
    EXPECT_FALSE(ReportsError(text)) << k.name << "\n" << text;
  }
  // The checks are live: a transcendental in two slots only is refused.
  WyranFixture f;
  IRInst* a = f.Value();
  IRInst* t = f.Inst(IrOp::IrSqrt, kWriteX, {{a, 0}});
  // Written straight into the slots, since CanPlace and Place would spread the instruction over
  // three.
  f.wyran.slots[0] = f.wyran.slots[1] = t;
  const std::string two = EncodeWyranGroup(f.wyran, {a});
  EXPECT_TRUE(ReportsError(two)) << two;
}

TEST(WyranGroups, BucketsByFirstWrittenChannel) {
  WyranFixture f;
  IRInst* v = f.Value();
  SchedNode* overflow[4] = {};
  SchedNode sqrtW{f.Inst(IrOp::IrSqrt, kWriteW, {{v, 0}})};
  // The zero bytes of the mask start at y, so the node is filed under channel 1.
  SchedNode addY{f.Add(v, 0x00000001)};  // y, z, w
  SchedNode fetch{f.Inst(IrOp::IrFetchVertex, kWriteZ, {})};
  SchedNode none{f.Inst(IrOp::IrAddFloat, kWriteNone, {{v, 0}})};
  SchedNode konst{f.Inst(IrOp::IrLoadConst, kWriteAll, {})};
  ReadyBucket bucket;
  // The bucket does not own this array; it only gets a pointer and the number of entries it may
  // use.
  bucket.overflow = overflow;
  bucket.overflowCapacity = 4;
  for (SchedNode* n : {&sqrtW, &addY, &fetch, &none, &konst}) f.wyran.BucketReadyNode(n, &bucket);
  // Filed by the channel it writes, although placing it would take the slots from x upward.
  EXPECT_EQ(bucket.slots[3], &sqrtW);
  EXPECT_EQ(bucket.slots[1], &addY);
  // A fetch needs the whole group and goes to the first bucket, even though its mask starts at z.
  EXPECT_EQ(bucket.slots[0], &fetch);
  EXPECT_EQ(bucket.slots[kSlotT], nullptr);
  ASSERT_EQ(bucket.overflowCount, 2u);
  // No written channel means no bucket, so the node goes to the overflow list and its instruction
  // is flagged. The constant load after it has no slot at all and joins it there, in the order
  // they were handed in.
  EXPECT_EQ(overflow[0], &none);
  EXPECT_TRUE(none.inst->TestFlag(kInstFlagNoChannel));
  EXPECT_EQ(overflow[1], &konst);
}

TEST(WyranEstimates, CountersAndEstimates) {
  struct Case {
    int32_t a, c, groups;
  } cases[] = {{3, 4, 4}, {5, 4, 5}, {0, 7, 1}, {2, 2, 2}};
  WyranFixture f;
  // Counters A and C are set and B is left at zero, since CountIn on this chip does not use it.
  for (const Case& k : cases) {
    f.wyran.counterA = k.a;
    f.wyran.counterC = k.c;
    EXPECT_EQ(f.wyran.EstimateGroups(), k.groups) << k.a << "," << k.c;
  }
  f.wyran.ClearCounters();
  IRInst* v = f.Value();
  SchedNode movable{f.Add(v, 0x01000000)};  // x, y, z
  // A movable node is counted by channels in C, three for this mask, and not in A.
  movable.movableChannel = true;
  SchedNode fixed{f.Inst(IrOp::IrSqrt, kWriteX, {{v, 0}})};
  fixed.unitGroup = 2;  // counted in A whatever its group
  SchedNode lds{f.Inst(IrOp::IrLDSRead, kWriteX, {{v, 0}})};
  for (SchedNode* n : {&movable, &fixed, &lds}) f.wyran.CountIn(n);
  EXPECT_EQ(f.wyran.counterA, 2);
  EXPECT_EQ(f.wyran.counterB, 0);
  EXPECT_EQ(f.wyran.counterC, 3);
  // The three nodes all write x.
  EXPECT_EQ(f.wyran.channelCounters[0], 3);
  EXPECT_EQ(f.wyran.EstimateNodeLength(&fixed), 2);
  // C plus four times A, over the four slots: 11 / 4 = 2. The LDS read starts one group later, as
  // on Tovan.
  EXPECT_EQ(f.wyran.EstimateNodeStart(&fixed), (3 + 8) / 4);
  EXPECT_EQ(f.wyran.EstimateNodeStart(&lds), (3 + 8) / 4 + 1);
  // CountOut has to mirror CountIn exactly, or the counts would drift while nodes are scheduled.
  for (SchedNode* n : {&movable, &fixed, &lds}) f.wyran.CountOut(n);
  EXPECT_EQ(f.wyran.counterA + f.wyran.counterC, 0);
  for (int32_t n : f.wyran.channelCounters) EXPECT_EQ(n, 0);
  EXPECT_FALSE(f.wyran.CanUseTransSlot(fixed.inst));
  EXPECT_EQ(f.wyran.GetTightThreshold(), 100);
}

TEST(WyranRestricted, KindsNeverShareAGroup) {
  WyranFixture f;
  // Needed for the second half: a first-kind operation is turned away from a group holding a
  // second-kind one under this option.
  testing::SetOption(f.c, Option::Unnamed206);
  IRInst* v = f.Value();
  IRInst* single = f.Add(v, kWriteX);
  IRInst* dbl = f.Inst(IrOp::IrAddFlt64, 0x01010000, {{v, 0}, {v, 0}});
  IRInst* integer = f.Inst(IrOp::IrAddInt, kWriteW, {{v, 0}, {v, 0}});
  EXPECT_EQ(RestrictedKindOf(single), RestrictedKind::First);
  EXPECT_EQ(RestrictedKindOf(dbl), RestrictedKind::Second);
  EXPECT_EQ(RestrictedKindOf(integer), RestrictedKind::None);
  // A second-kind operation after any restricted one waits for the next group.
  f.wyran.Place(single);
  EXPECT_TRUE(f.wyran.restricted);
  // Asked directly because single and dbl also compete for channel x, which alone could make
  // CanPlace refuse.
  EXPECT_FALSE(f.wyran.FitsRestrictedRules(dbl));
  EXPECT_FALSE(f.wyran.CanPlace(dbl));
  f.wyran.CloseGroup();
  f.wyran.Place(dbl);
  // A first-kind operation beside a second-kind one is refused under 206.
  IRInst* single2 = f.Add(v, kWriteZ);
  EXPECT_FALSE(f.wyran.CanPlace(single2));
  SchedNode node{single2};
  // The rule has to hold on the direct placement paths too, not only in CanPlace.
  EXPECT_EQ(f.wyran.PlaceNode(&node, nullptr, 2), nullptr);
  EXPECT_FALSE(f.wyran.PlaceNodeAtChannel(&node, 2));
  f.wyran.CloseGroup();
  // Without the chip's say-so nothing is restricted.
  f.chip.restrictAll = false;
  f.wyran.Place(dbl);
  EXPECT_TRUE(f.wyran.CanPlace(single2));
}

TEST(WyranRestricted, FirstRestrictedOpAvoidsReadersOfTheTopPinnedRegisters) {
  WyranFixture f;
  // Register numbers count from 0, so this is the last but one; with 128 registers it would be
  // 126.
  const int32_t top = f.chip.GetTotalRegs(f.c) - 2;
  for (int32_t number : {top, top - 1}) {
    IRInst* pinned = f.Value();
    pinned->ops[0].number = number;
    pinned->SetFlag(6);
    // An integer add is of neither restricted kind, so the operation tested next is the first
    // restricted one in the group.
    IRInst* reader = f.Inst(IrOp::IrAddInt, kWriteX, {{pinned, 0}, {pinned, 0}});
    IRInst* restricted = f.Add(pinned, kWriteY);
    f.wyran.ResetGroup();
    f.wyran.Place(reader);
    // Refused when the group reads register top, accepted for the one below it. The two
    // instructions write different channels, so slots play no part.
    EXPECT_EQ(f.wyran.FitsRestrictedRules(restricted), number < top) << number;
  }
}

// Blocks of the given kinds (1 first, 2 second, 3 both) between entry and exit.
std::vector<Block*> KindBlocks(WyranFixture& f, std::initializer_list<int32_t> kinds) {
  std::vector<Block*> blocks;
  for (int32_t k : kinds) {
    Block* b = f.Plain();
    // The kinds work as bits, so 3 appends operations of both kinds to the block.
    if (k & 1) f.Append(b, IrOp::IrAddFloat);
    if (k & 2) f.Append(b, IrOp::IrAddFlt64);
    // A mixed block ends up with one first-kind and two second-kind operations.
    if (k == 3) f.Append(b, IrOp::IrAddFlt64);
    blocks.push_back(b);
  }
  return blocks;
}

TEST(WyranPrepare, RestrictedBlockClassification) {
  struct Case {
    std::initializer_list<int32_t> kinds;
    // A block holding both kinds is marked, and so is the odd one out: in 1, 1, 2 the third block
    // differs from the other two.
    std::vector<bool> marked;  // per block of the list
    int32_t field;
  } cases[] = {
      {{2, 2}, {false, false}, kTessmarFieldSecondKind},
      {{1, 1, 2}, {false, false, true}, 0},
      {{2, 2, 1}, {false, false, true}, kTessmarFieldSecondKind},
      {{3}, {true}, 0},
      {{1}, {false}, 0},
  };
  for (const Case& k : cases) {
    WyranFixture f;
    const std::vector<Block*> blocks = KindBlocks(f, k.kinds);
    f.wyran.PrepareProgram(f.cfg);
    // Read after PrepareProgram, which leaves its verdict in the block flags and passes the field
    // to the chip.
    for (size_t i = 0; i < blocks.size(); ++i)
      EXPECT_EQ((blocks[i]->flags & kBlockRestrictedMix) != 0, k.marked[i]) << i;
    EXPECT_EQ(f.chip.field, k.field);
  }
  // With option 202 on and 206 off the classification does not run.
  WyranFixture f;
  KindBlocks(f, {3});
  testing::SetOption(f.c, Option::DisableLdsBug298501Workaround);
  f.wyran.PrepareProgram(f.cfg);
  // Counting the writes shows that the pass was skipped, which a field value alone could not. The
  // mixed block would have been marked had it run.
  EXPECT_EQ(f.chip.fieldWrites, 0);
}

// entry -> body (the LDS operation) -> barrier -> exit.
struct BarrierProgram {
  Block* barrier;
  IRInst* fence;
  IRInst* lds;
};

BarrierProgram MakeBarrierProgram(WyranFixture& f, uint32_t ldsOpcode) {
  IRInst* address = f.Value();
  IRInst* lds = f.Inst(ldsOpcode, kWriteX, {{address, 0}, {address, 0}});
  // Marks the result as LDS, the kind the fence operand below refers to.
  lds->ops[0].kind = kKindLds;
  IRInst* fence = NewIRInst(IrOp::IrTimer, f.c);
  // A value of 1 makes the barrier wait; LdsSetsCrossLoopsAndStopBehindBarriers sets 0 to get one
  // that does not.
  fence->OpWord(kWordAux) = 1;
  fence->SetOperandReg(1, VregFindOrCreate(f.c, kKindLds, 0, 0), f.c);
  fence->sourceCount = 1;
  auto* barrier = NewBlock<SyncBarrierBlock>(f.c, fence);
  // Two separate steps: this one places the block in the program's list, the next one splits the
  // edge from body to exit so that control really passes through it.
  f.cfg->InsertBlockAfter(f.body, barrier);
  f.body->InsertOnEdge(f.exit, barrier);
  return {barrier, fence, lds};
}

TEST(WyranPrepare, BarrierAfterAnLdsAddWaitsForItsReturn) {
  WyranFixture f;
  BarrierProgram p = MakeBarrierProgram(f, IrOp::IrLDSAdd);
  // Compared afterwards to show that this case is solved inside the block, without the extra block
  // a byte write needs.
  const uint32_t blocks = f.cfg->NumBlocks();
  f.wyran.PrepareProgram(f.cfg);
  // The same instruction is switched to the form that returns a value, and the projection right
  // behind it reads that value, giving the barrier something to wait for.
  EXPECT_EQ(p.lds->Opcode(), IrOp::IrLDSReadAdd);
  ASSERT_EQ(f.wyran.barrierProjections.size(), 1u);
  IRInst* projection = f.wyran.barrierProjections[0];
  EXPECT_EQ(projection->Opcode(), IrOp::IrProjection);
  EXPECT_EQ(projection->GetSourceInst(1), p.lds);
  EXPECT_EQ(f.body->NextInst(p.lds), projection);
  EXPECT_EQ(projection->GetWriteMask(), kWriteX);
  EXPECT_EQ(f.cfg->NumBlocks(), blocks);
  f.wyran.FinishProgram();
  // The projection is needed only until the program is finished. Then it loses its write mask and
  // gets flag 4, and the model forgets it.
  EXPECT_EQ(projection->GetWriteMask(), kWriteNone);
  EXPECT_TRUE(projection->TestFlag(4));
  EXPECT_TRUE(f.wyran.barrierProjections.empty());
}

TEST(WyranPrepare, BarrierAfterAByteWriteGetsADummyRead) {
  WyranFixture f;
  BarrierProgram p = MakeBarrierProgram(f, IrOp::IrLDSWriteByte);
  // Computes the order on purpose, so that a cached one exists and the new block has to invalidate
  // it.
  Block** before = f.cfg->DfsOrder();
  ASSERT_NE(before, nullptr);
  const int32_t orderedBefore = f.cfg->OrderCount();
  f.wyran.PrepareProgram(f.cfg);
  // The write keeps its opcode and no projection is recorded, so a separate read in a block of its
  // own has to do the waiting.
  EXPECT_EQ(p.lds->Opcode(), IrOp::IrLDSWriteByte);
  EXPECT_TRUE(f.wyran.barrierProjections.empty());
  ASSERT_EQ(p.barrier->NumPredecessors(), 1u);
  Block* middle = p.barrier->Predecessor(0);
  ASSERT_NE(middle, f.body);
  // The new block must fit both views of the program: it follows body in the list and is the only
  // way from body to the barrier.
  EXPECT_EQ(f.cfg->NextBlock(f.body), middle);
  ASSERT_EQ(middle->NumPredecessors(), 1u);
  EXPECT_EQ(middle->Predecessor(0), f.body);
  ASSERT_EQ(f.body->NumSuccessors(), 1u);
  EXPECT_EQ(f.body->Successor(0), middle);
  IRInst* read = middle->FirstInst();
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Opcode(), IrOp::IrLDSRead);
  EXPECT_EQ(read->GetWriteMask(), kWriteX);
  // Address -1, read on x; the barrier's LDS operand orders it.
  const IRInst* address = read->GetSourceInst(1);
  ASSERT_NE(address, nullptr);
  ASSERT_TRUE(HasConstComponent(address, 0));
  EXPECT_EQ(GetConstComponent(address, 0), 0xFFFFFFFFu);
  EXPECT_EQ(OperandKind(read, 2), kKindLds);
  // The cached orders were dropped and come back with the new block.
  f.cfg->DfsOrder();
  EXPECT_EQ(f.cfg->OrderCount(), orderedBefore + 1);
  EXPECT_TRUE(f.Validate().Ok()) << f.Validate().Text();
}

TEST(WyranPrepare, LdsSetsCrossLoopsAndStopBehindBarriers) {
  // A loop around the LDS operation: the sets settle within the block count.
  {
    WyranFixture f;
    BarrierProgram p = MakeBarrierProgram(f, IrOp::IrLDSAdd);
    // An edge from the block to itself, so the pending set flows back into the block it comes from
    // and the pass has to reach a fixed point.
    AddEdge(f.body, f.body);
    f.wyran.PrepareProgram(f.cfg);
    EXPECT_EQ(p.lds->Opcode(), IrOp::IrLDSReadAdd);
  }
  // body -> first barrier (not waited on) -> empty block -> second barrier:
  // the block behind the first barrier starts with nothing pending.
  WyranFixture f;
  BarrierProgram p = MakeBarrierProgram(f, IrOp::IrLDSAdd);
  // The first barrier no longer asks for a wait but still ends what is pending.
  p.fence->OpWord(kWordAux) = 0;
  Block* middle = NewBlock<Block>(f.c);
  f.cfg->InsertBlockAfter(p.barrier, middle);
  p.barrier->InsertOnEdge(f.exit, middle);
  IRInst* fence = NewIRInst(IrOp::IrTimer, f.c);
  fence->OpWord(kWordAux) = 1;
  auto* second = NewBlock<SyncBarrierBlock>(f.c, fence);
  f.cfg->InsertBlockAfter(middle, second);
  middle->InsertOnEdge(f.exit, second);
  f.wyran.PrepareProgram(f.cfg);
  // The second barrier does wait, yet the add lies behind the first one and is out of its reach,
  // so it stays as it was.
  EXPECT_EQ(p.lds->Opcode(), IrOp::IrLDSAdd);
  EXPECT_TRUE(f.wyran.barrierProjections.empty());
  // Waited on by the first barrier, it is switched once.
  p.fence->OpWord(kWordAux) = 1;
  // Run again on the same program. Both barriers now wait, but only the first can see the add, so
  // one projection is recorded.
  f.wyran.PrepareProgram(f.cfg);
  EXPECT_EQ(p.lds->Opcode(), IrOp::IrLDSReadAdd);
  EXPECT_EQ(f.wyran.barrierProjections.size(), 1u);
}

// The caller's walk shares the model's unless the barrier pass may change
// instructions after it.
TEST(WyranPrepare, SharesTheWalkOnlyWithoutBarrierBlocks) {
  // Without captures the lambda converts to a function pointer, and the counter is reached through
  // the void pointer.
  auto count = [](void* n, Block*, IRInst*) { ++*static_cast<int32_t*>(n); };
  for (bool barrier : {false, true}) {
    WyranFixture f;
    f.Add(f.Value(), kWriteX);
    if (barrier) MakeBarrierProgram(f, IrOp::IrLDSAdd);
    int32_t visits = 0;
    const bool shared = f.wyran.PrepareProgram(f.cfg, ResourceModel::ProgramVisitor{count, &visits});
    EXPECT_EQ(shared, !barrier);
    // With a barrier present the visitor must not have run at all, since instructions seen early
    // could still be switched by the barrier pass.
    EXPECT_EQ(visits > 0, !barrier);
  }
}

}  // namespace
}  // namespace orv::sc
