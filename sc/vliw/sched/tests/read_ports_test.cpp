/*
 * Checks how the source reads of an instruction group are fitted into three read cycles.
 * Instructions in five slots go through BuildReadTable, which gives each source a port code or
 * kNoPort, and FindBankSwizzle then looks for vector swizzles and a trans mode that
 * BankSwizzleFits accepts. Constants take a separate path through CollectConstantReads and
 * CheckConstantReads. Hand-made cases pin single rules; randomised ones compare the answers with
 * the disassembler's checks and with a plain enumeration, from fixed seeds so that a failing round
 * can be repeated.
 */
#include "sc/vliw/sched/read_ports.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "sc/vliw/sched/tests/group_encode.h"
#include "sc/vliw/sched/tests/sched_fixture.h"

namespace orv::sc {
namespace {

using testing::SchedFixture;
using vliw::DisasmTarget;

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
// Selector word with the same channel in all four bytes, so the slot an instruction sits in does
// not change what it reads: 2 gives 0x02020202.
uint32_t Replicate(uint32_t ch) { return ch * 0x01010101u; }

// slot holds the group under test in the order x, y, z, w, trans; previous holds the group before
// it, whose results can be read without a port. A null entry is an empty slot.
struct Slots {
  IRInst* slot[5] = {};
  IRInst* previous[5] = {};
};

TEST(ReadPorts, ThreeValuesOnOneChannelTakeThreeCycles) {
  SchedFixture f;
  IRInst* v[4] = {f.Value(), f.Value(), f.Value(), f.Value()};
  Slots s;
  const uint32_t masks[4] = {kWriteX, kWriteY, kWriteZ, kWriteW};
  for (uint32_t j = 0; j < 3; ++j) s.slot[j] = f.Inst(IrOp::IrMovFloat, masks[j], {{v[j], Replicate(0)}});
  ReadTable table;
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  // A port code is three times the channel plus the value's place among those already seen on that
  // channel, so three values on x give 0, 1 and 2.
  EXPECT_EQ(table.vector[0][0], 0);
  EXPECT_EQ(table.vector[1][0], 1);
  EXPECT_EQ(table.vector[2][0], 2);
  BankSwizzleChoice choice{};
  ASSERT_TRUE(FindBankSwizzle(table, &choice));
  EXPECT_EQ(choice.transMode, 0);
  // Source 0 reads in cycles 0, 1 and 2 under swizzles 0, 2 and 4, which keeps the three reads of
  // x apart. The empty w slot stays at 0.
  EXPECT_EQ(choice.perm[0], 0);
  EXPECT_EQ(choice.perm[1], 2);
  EXPECT_EQ(choice.perm[2], 4);
  EXPECT_EQ(choice.perm[3], 0);
  // A fourth value on the channel has no read cycle left.
  s.slot[3] = f.Inst(IrOp::IrMovFloat, kWriteW, {{v[3], Replicate(0)}});
  EXPECT_FALSE(BuildReadTable(f.c, s.slot, s.previous, &table));
  // Through the model: the fourth mov does not fit the group of the first three.
  for (uint32_t j = 0; j < 3; ++j) {
    // Each Place changes the group that the next CanPlace is judged against, so the two calls have
    // to alternate.
    ASSERT_TRUE(f.model->CanPlace(s.slot[j]));
    f.model->Place(s.slot[j]);
  }
  EXPECT_FALSE(f.model->CanPlace(s.slot[3]));
}

TEST(ReadPorts, SameValueInTwoSourcesNeedsOnePort) {
  SchedFixture f;
  IRInst* v = f.Value();
  Slots s;
  s.slot[0] = f.Inst(IrOp::IrAddFloat, kWriteX, {{v, Replicate(1)}, {v, Replicate(1)}});
  ReadTable table;
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  // First value on channel y: 3 * 1 + 0. The second source repeats both value and channel, so it
  // shares that read and gets no port.
  EXPECT_EQ(table.vector[0][0], 3);
  EXPECT_EQ(table.vector[0][1], kNoPort);
  // Another selector is another read.
  s.slot[0]->SetOperandSwizzle(2, Replicate(2));
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  // First value on channel z: 3 * 2 + 0.
  EXPECT_EQ(table.vector[0][1], 6);
}

TEST(ReadPorts, TransConstantsTakeTheEarlyCycles) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* b = f.Value();
  IRInst* c0 = f.Const(0);
  Slots s;
  s.slot[kSlotT] = f.Inst(IrOp::IrMulAddFloat, kWriteX, {{c0, 0}, {a, Replicate(0)}, {b, Replicate(1)}});
  ReadTable table;
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  // One constant claims cycle 0, so the GPR reads of the trans slot have to come in cycle 1 or
  // later.
  EXPECT_EQ(table.transConstCount, 1);
  const uint8_t zero[4] = {};
  EXPECT_FALSE(BankSwizzleFits(0, table, zero));  // source position 2 would read in cycle 0
  for (int32_t mode = 1; mode < 4; ++mode) EXPECT_TRUE(BankSwizzleFits(mode, table, zero)) << mode;
  BankSwizzleChoice choice{};
  ASSERT_TRUE(FindBankSwizzle(table, &choice));
  // Modes are tried upwards, so the lowest of the three that fit is returned.
  EXPECT_EQ(choice.transMode, 1);
}

TEST(ReadPorts, SourcesWithoutAChannelNeedNoPort) {
  SchedFixture f;
  IRInst* a = f.Value();
  Slots s;
  // All selectors 4: no channel is read.
  s.slot[kSlotT] = f.Inst(IrOp::IrAddFloat, kWriteX, {{a, kSwizzleNone}, {a, Replicate(2)}});
  ReadTable table;
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  EXPECT_EQ(table.trans[0], kNoPort);
  // Entries stay at their source's position: dropping source 0 does not move source 1 up.
  EXPECT_EQ(table.trans[1], 6);
  // A 64-bit trans read whose replacement selector reads nothing.
  s.slot[kSlotT] = f.Inst(IrOp::IrSqrt64, 0x01010000, {{a, 0x04040400}});
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  EXPECT_EQ(table.trans[0], kNoPort);
  // Vector reads past channel w are dropped too.
  s.slot[kSlotT] = nullptr;
  // Slot y picks byte 1 of each selector word, here 7 and 0xff, both beyond the 3 that stands for
  // w.
  s.slot[1] = f.Inst(IrOp::IrAddFloat, kWriteY, {{a, 0x07070707}, {a, 0xffffffff}});
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  EXPECT_EQ(table.vector[1][0], kNoPort);
  EXPECT_EQ(table.vector[1][1], kNoPort);
}

TEST(ReadPorts, PreviousResultsNeedNoPort) {
  SchedFixture f;
  IRInst* a = f.Value();
  IRInst* p = f.Inst(IrOp::IrAddFloat, kWriteX, {{a, 0}, {a, 0}});
  Slots s;
  // Being listed in the previous group is what frees p from a register read; otherwise it would
  // take a port like a does.
  s.previous[0] = p;
  s.slot[0] = f.Inst(IrOp::IrAddFloat, kWriteX, {{p, 0}, {a, Replicate(0)}});
  s.slot[kSlotT] = f.Inst(IrOp::IrAddFloat, kWriteY, {{p, 0}, {a, Replicate(1)}});
  ReadTable table;
  ASSERT_TRUE(BuildReadTable(f.c, s.slot, s.previous, &table));
  EXPECT_EQ(table.vector[0][0], kNoPort);
  EXPECT_EQ(table.trans[0], kNoPort);
  // kNoPort also stands for a source that reads nothing, so this flag is what tells a forwarded
  // trans source from an unread one.
  EXPECT_EQ(table.transForwarded[0], 1);
  EXPECT_EQ(table.vector[0][1], 0);
}

TEST(ReadPorts, InlineConstants) {
  SchedFixture f;
  IRInst* add = f.Inst(IrOp::IrAddFloat, kWriteX, {});
  IRInst* lds = f.Inst(IrOp::IrLDSRead, kWriteX, {});
  struct Case {
    uint32_t value;
    bool onAdd, onLds;
  } cases[] = {{Bits(1.0f), true, true},   {Bits(-1.0f), true, false}, {Bits(0.5f), true, true},
               {Bits(-0.5f), true, false}, {0, true, true},           {Bits(2.0f), false, false},
               {0x80000000u, false, false}};
  // The bit pattern decides, not float equality: 0x80000000 is -0.0, which compares equal to 0.0f,
  // and is still refused. The negative values pass on the add but not on the LDS read.
  for (const Case& k : cases) {
    EXPECT_EQ(IsInlineConstant(k.value, kValueFloat, add, f.c), k.onAdd) << k.value;
    EXPECT_EQ(IsInlineConstant(k.value, kValueFloat, lds, f.c), k.onLds) << k.value;
  }
  // 1.0 and -1.0 on a float add need no literal slot.
  IRInst* k = f.Const(4, {Bits(1.0f), Bits(-1.0f), Bits(3.0f), Bits(3.0f)});
  EXPECT_FALSE(NeedsLiteralSlot(0, k, add, f.c));
  EXPECT_FALSE(NeedsLiteralSlot(1, k, add, f.c));
  EXPECT_TRUE(NeedsLiteralSlot(1, k, lds, f.c));
  EXPECT_TRUE(NeedsLiteralSlot(2, k, add, f.c));
  GroupConstants lists;
  // This reads 1.0 through x and -1.0 through y, both inline on an add, so neither list may grow.
  IRInst* op = f.Inst(IrOp::IrAddFloat, kWriteX, {{k, 0}, {k, Replicate(1)}});
  ASSERT_TRUE(CollectConstantReads(op, &lists, f.c, false));
  EXPECT_EQ(lists.literalCount + lists.constCount, 0);
}

TEST(ReadPorts, ConstantPairRule) {
  auto read = [](int32_t reg, uint8_t ch, bool known = false, uint32_t value = 0) {
    return ConstRead{reg, ch, static_cast<uint8_t>(known), value};
  };
  GroupConstants lists;
  lists.constCount = 3;
  // The reads are c0.x, c0.z and c1.x: they fit as they stand but not under the pair rule.
  lists.consts[0] = read(0, 0);
  lists.consts[1] = read(0, 2);
  lists.consts[2] = read(1, 0);
  // CheckConstantReads can rewrite the lists it is given, so the first two calls work on copies.
  GroupConstants plain = lists;
  EXPECT_TRUE(CheckConstantReads(&plain, false));
  GroupConstants paired = lists;
  EXPECT_FALSE(CheckConstantReads(&paired, true));
  // c[1].x known: it becomes a literal instead.
  lists.consts[2] = read(1, 0, true, Bits(7.0f));
  // Moving c1.x to the literals leaves only c0.x and c0.z in the constant file, which the pair
  // rule accepts.
  ASSERT_TRUE(CheckConstantReads(&lists, true));
  EXPECT_EQ(lists.literalCount, 1);
  EXPECT_EQ(lists.literals[0].value, Bits(7.0f));
  // A fifth constant-file read never fits.
  GroupConstants five;
  five.constCount = 5;
  for (int32_t k = 0; k < 5; ++k) five.consts[k] = read(k, 0);
  EXPECT_FALSE(CheckConstantReads(&five, false));
}

TEST(ReadPorts, ListsStayBoundedAndLiteralsFresh) {
  SchedFixture f;
  // Fifteen distinct constant registers of one known value fill the list.
  GroupConstants lists;
  std::vector<IRInst*> consts;
  // 9.0 is not an inline constant, and equal values do not merge: each register takes its own
  // entry.
  for (int32_t n = 0; n < 16; ++n) consts.push_back(f.Const(n, {Bits(9.0f), Bits(9.0f), Bits(9.0f), Bits(9.0f)}));
  for (int32_t n = 0; n < 15; ++n) {
    IRInst* op = f.Inst(IrOp::IrMovFloat, kWriteX, {{consts[n], 0}});
    ASSERT_TRUE(CollectConstantReads(op, &lists, f.c, false)) << n;
  }
  EXPECT_EQ(lists.constCount, 15);
  IRInst* last = f.Inst(IrOp::IrMovFloat, kWriteX, {{consts[15], 0}});
  // The sixteenth read must be refused without changing the count.
  EXPECT_FALSE(CollectConstantReads(last, &lists, f.c, false));
  EXPECT_EQ(lists.constCount, 15);
  // A literal appended over a stale relocated entry is an ordinary value.
  GroupConstants stale;
  // literalCount is still 0, so this entry is only leftover storage, with value 0 and relocated
  // set. Appending has to write both fields, or the 2.0 below would pass for a relocated literal.
  stale.literals[0] = LiteralEntry{0, 1};
  // Kind 55 sends the read to the literal list, while the default kind above went to the constant
  // list although its values were known too.
  IRInst* lit = f.Const(20, {Bits(2.0f), Bits(2.0f), Bits(2.0f), Bits(2.0f)}, 55);
  IRInst* use = f.Inst(IrOp::IrMovFloat, kWriteX, {{lit, 0}});
  ASSERT_TRUE(CollectConstantReads(use, &stale, f.c, false));
  ASSERT_EQ(stale.literalCount, 1);
  EXPECT_EQ(stale.literals[0].relocated, 0u);
  EXPECT_EQ(stale.literals[0].value, Bits(2.0f));
}

TEST(ReadPorts, LdsQueueReadsNeedTheirCycle) {
  ReadTable table;
  table.Clear();
  // A kLdsQueueX read must fall in cycle 0 and a kLdsQueueOther read in cycle 1.
  // kVectorSwizzleCycles[perm][0] is the cycle in which source 0 reads, so it predicts the answer
  // for all six swizzles.
  table.vector[0][0] = kLdsQueueX;
  for (uint8_t perm = 0; perm < 6; ++perm) {
    const uint8_t p[4] = {perm, 0, 0, 0};
    EXPECT_EQ(BankSwizzleFits(0, table, p), kVectorSwizzleCycles[perm][0] == 0) << int(perm);
  }
  table.Clear();
  table.vector[1][0] = kLdsQueueOther;
  for (uint8_t perm = 0; perm < 6; ++perm) {
    const uint8_t p[4] = {0, perm, 0, 0};
    EXPECT_EQ(BankSwizzleFits(0, table, p), kVectorSwizzleCycles[perm][0] == 1) << int(perm);
  }
}

// Independent route: groups encoded as one-clause programs go through the
// disassembler's hardware issue checks.
std::string Encode(SchedFixture&, DisasmTarget t, const Slots& s, const uint8_t perm[4], uint8_t mode,
                   const std::vector<IRInst*>& values) {
  return testing::EncodeGroup(t, s.slot, perm, mode, values);
}

bool HasError(const std::string& text) { return testing::HasErrorLine(text); }

TEST(ReadPorts, AcceptedGroupsPassTheHardwareChecks) {
  const DisasmTarget targets[] = {DisasmTarget::TovanA, DisasmTarget::UlvanA, DisasmTarget::Vexan};
  std::mt19937 random(41);
  int compared = 0, accepted = 0, refused = 0;
  for (int round = 0; round < 120; ++round) {
    SchedFixture f;
    std::vector<IRInst*> values;
    for (int k = 0; k < 5; ++k) values.push_back(f.Value());
    Slots s;
    const uint32_t masks[4] = {kWriteX, kWriteY, kWriteZ, kWriteW};
    // With only five values and four channels, sources often repeat a read or compete for the same
    // channel.
    auto source = [&]() { return std::pair<IRInst*, uint32_t>{values[random() % 5], Replicate(random() % 4)}; };
    for (uint32_t j = 0; j < 4; ++j) {
      if (random() % 4 == 0) continue;
      s.slot[j] = random() % 2 ? f.Inst(IrOp::IrAddFloat, masks[j], {source(), source()})
                               : f.Inst(IrOp::IrMulAddFloat, masks[j], {source(), source(), source()});
    }
    // The hardware issues an instruction to the trans unit when the vector slot of its channel is
    // already taken. The trans add therefore writes the channel of an occupied slot; on a free
    // channel it would count as a vector instruction.
    int32_t taken = -1;
    for (uint32_t j = 0; j < 4; ++j)
      if (s.slot[j]) taken = static_cast<int32_t>(j);
    if (taken >= 0 && random() % 2) s.slot[kSlotT] = f.Inst(IrOp::IrAddFloat, masks[taken], {source(), source()});
    ReadTable table;
    const bool built = BuildReadTable(f.c, s.slot, s.previous, &table);
    BankSwizzleChoice choice{};
    const bool found = built && FindBankSwizzle(table, &choice);
    for (DisasmTarget t : targets) {
      if (found) {
        ++accepted;
        EXPECT_FALSE(HasError(Encode(f, t, s, choice.perm, choice.transMode, values))) << round;
      } else {
        ++refused;
      }
      // Both ways: a given choice fits exactly when the hardware checks pass.
      if (!built) continue;
      // The choice found above can only show that nothing wrong is accepted. Random swizzles also
      // show that nothing valid is refused. A failed build leaves no table to judge, hence the
      // skip before this loop.
      for (int trial = 0; trial < 3; ++trial) {
        const uint8_t perm[4] = {static_cast<uint8_t>(random() % 6), static_cast<uint8_t>(random() % 6),
                                 static_cast<uint8_t>(random() % 6), static_cast<uint8_t>(random() % 6)};
        const uint8_t mode = static_cast<uint8_t>(random() % 4);
        const bool fits = BankSwizzleFits(mode, table, perm);
        EXPECT_EQ(fits, !HasError(Encode(f, t, s, perm, mode, values))) << round << " " << trial;
        ++compared;
      }
    }
  }
  // Guards against a hollow pass: 120 rounds on 3 targets allow at most 360 accepted choices and
  // 1080 trials, and a good share of them must really have run.
  EXPECT_GT(accepted, 50);
  EXPECT_GT(compared, 300);
  (void)refused;
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// Shows that the encoder and the disassembler do report a port clash; if they never did, a missing
// error line in the comparison above would prove nothing. Each add names one value twice through
// x, so it needs a single read.
TEST(ReadPorts, CrossCheckSeesPortConflicts) {
  SchedFixture f;
  std::vector<IRInst*> values = {f.Value(), f.Value()};
  Slots s;
  s.slot[0] = f.Inst(IrOp::IrAddFloat, kWriteX, {{values[0], 0}, {values[0], 0}});
  s.slot[1] = f.Inst(IrOp::IrAddFloat, kWriteY, {{values[1], 0}, {values[1], 0}});
  // With swizzle 0 in both slots, two different GPRs are read through x in cycle 0. Swizzle 2
  // moves the read of slot y to cycle 1.
  const uint8_t same[4] = {0, 0, 0, 0};
  const uint8_t apart[4] = {0, 2, 0, 0};
  const std::string bad = Encode(f, DisasmTarget::TovanA, s, same, 0, values);
  const std::string good = Encode(f, DisasmTarget::TovanA, s, apart, 0, values);
  EXPECT_TRUE(HasError(bad)) << bad;
  EXPECT_FALSE(HasError(good)) << good;
  // Empty output would have no error line either, so the text must also hold a decoded add.
  EXPECT_NE(good.find("ADD"), std::string::npos) << good;
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// The search answers the first fitting combination of the full nesting
// (trans mode, then x, y, z, w), checked against a plain enumeration.
TEST(ReadPorts, SearchFindsTheFirstCombinationInNestingOrder) {
  std::mt19937 random(5);
  int fitted = 0;
  for (int round = 0; round < 2000; ++round) {
    // The table is filled directly, without instructions, so only the search and BankSwizzleFits
    // are under test.
    ReadTable table;
    table.Clear();
    auto code = [&]() -> int8_t {
      const uint32_t r = random() % 16;
      // Of 16 equally likely draws, 5 give no port, 9 a code from 0 to 11 (four channels times
      // three values) and one each an LDS queue code.
      return r < 5 ? kNoPort : r < 14 ? static_cast<int8_t>(random() % 12) : (r == 14 ? kLdsQueueX : kLdsQueueOther);
    };
    for (auto& slot : table.vector)
      for (int8_t& c : slot) c = code();
    for (int8_t& c : table.trans) c = random() % 3 ? kNoPort : static_cast<int8_t>(random() % 12);
    table.transConstCount = static_cast<int32_t>(random() % 3);
    bool transReads = false;
    for (uint32_t p = 0; p < 3; ++p) transReads |= table.trans[p] != kNoPort;
    BankSwizzleChoice expected{};
    bool found = false;
    // A trans slot without port reads must get mode 0, whatever transConstCount says, so the other
    // modes are not tried for it.
    for (int m = 0; m < (transReads ? 4 : 1) && !found; ++m)
      for (int x = 0; x < 6 && !found; ++x)
        for (int y = 0; y < 6 && !found; ++y)
          for (int z = 0; z < 6 && !found; ++z)
            for (int w = 0; w < 6 && !found; ++w) {
              const uint8_t perm[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(z),
                                       static_cast<uint8_t>(w)};
              // A slot that reads nothing is held at swizzle 0. If only x reads, 6 of the 1296
              // vector combinations remain for each mode.
              bool canonical = true;
              for (uint32_t j = 0; j < 4; ++j) {
                bool reads = false;
                for (uint32_t p = 0; p < 3; ++p) reads |= table.vector[j][p] != kNoPort;
                canonical &= reads || perm[j] == 0;
              }
              if (!canonical || !BankSwizzleFits(m, table, perm)) continue;
              // Every loop condition tests found, so the first fit in nesting order ends all five
              // loops and cannot be overwritten by a later one.
              found = true;
              expected = {{perm[0], perm[1], perm[2], perm[3]}, static_cast<uint8_t>(m)};
            }
    BankSwizzleChoice got{};
    // A table that no combination fits must be refused too, so the verdicts are compared before
    // the choices.
    ASSERT_EQ(FindBankSwizzle(table, &got), found) << round;
    if (!found) continue;
    ++fitted;
    EXPECT_EQ(got.transMode, expected.transMode) << round;
    for (uint32_t j = 0; j < 4; ++j) EXPECT_EQ(got.perm[j], expected.perm[j]) << round << " " << j;
  }
  EXPECT_GT(fitted, 100);
}

}  // namespace
}  // namespace orv::sc
