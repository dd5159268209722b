// Colour exports merged before the first allocation attempt: which runs
// join, which stay apart, where the merged export goes, and that the
// colouring gives the copies consecutive registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace merge_kivo {
namespace {

constexpr uint32_t kAll = 0;            // write mask: every channel
constexpr uint32_t kXY = 0x01010000;    // x and y
constexpr uint32_t kXYZ1 = 0x05020100;  // x, y, z and the constant 1 in w
constexpr uint32_t kKindColour = 10;

class MergeChip : public RegallocChip {
 public:
  using RegallocChip::RegallocChip;
  void MergeColourExports(std::vector<RegisterGroup>* groups, Compiler* c) override {
    MergeColourExportsKivo(c->cfg, groups, c);
  }
};

struct MergeFixture : RegallocFixture {
  explicit MergeFixture(int32_t gprs = 16, bool option = true) : RegallocFixture(gprs) {
    ChipConfig config;
    config.foldsIntoSources = true;
    auto* merge = new MergeChip(c, config);
    merge->capTable = original->capTable;
    merge->numGprsOverride = gprs;
    merge->kivo = true;
    c->chip = merge;
    chip->capTable = nullptr;
    delete chip;
    chip = merge;
    cfg->stage = 1;
    const auto bit = static_cast<uint32_t>(Option::MergeColourExports);
    if (option) {
      c->options.bitmap[bit / 8] = static_cast<uint8_t>(c->options.bitmap[bit / 8] | 1u << (bit % 8));
      merge->HwCapSet(bit);
    } else {
      c->options.bitmap[bit / 8] = static_cast<uint8_t>(c->options.bitmap[bit / 8] & ~(1u << (bit % 8)));
    }
  }
  IRInst* Export(Block* b, int32_t target, IRInst* value, uint32_t mask = kAll,
                 uint32_t swizzle = kIdentitySwizzle) {
    IRInst* e = Emit(b, IrOp::IrExportFloat, target, mask, {{value, swizzle}});
    e->ops[0].kind = kKindColour;
    return e;
  }
  std::vector<RegisterGroup> Run() {
    std::vector<RegisterGroup> groups;
    MergeColourExportsKivo(cfg, &groups, c);
    return groups;
  }
};

std::vector<IRInst*> Exports(Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i->TestFlag(0) && i->Opcode() == IrOp::IrExportFloat) out.push_back(i);
  return out;
}

// Which exports of a run join: per case the targets in program order, the
// write mask and swizzle of each, and the merged exports expected (target,
// registers) in program order.
TEST(MergeColourExports, RunsOfConsecutiveTargetsWithOneMaskJoin) {
  struct Member {
    int32_t target;
    uint32_t mask = kAll, swizzle = kIdentitySwizzle;
  };
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::vector<std::pair<int32_t, uint32_t>> merged;  // target, registers beyond the first
    bool option = true;
  } cases[] = {
      {"0 1 2", {{0}, {1}, {2}}, {{0, 2}}},
      {"option off", {{0}, {1}, {2}}, {}, false},
      {"another mask on 1", {{0}, {1, kXY}, {2}}, {}},
      {"2 0 1 sorted", {{2}, {0}, {1}}, {{0, 2}}},
      {"0 2: not consecutive", {{0}, {2}}, {}},
      {"0 1 3 4", {{0}, {1}, {3}, {4}}, {{0, 1}, {3, 1}}},
      {"one target twice", {{0}, {1}, {0}}, {}},
      {"one constant channel, alike", {{0, kAll, kXYZ1}, {1, kAll, kXYZ1}}, {{0, 1}}},
      {"one constant channel on 1 only", {{0}, {1, kAll, kXYZ1}}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    MergeFixture f(16, k.option);
    Block* b = f.Plain();
    f.Chain({b});
    std::vector<IRInst*> values;
    for (size_t i = 0; i < k.members.size(); ++i) values.push_back(f.Input(b, 10 + static_cast<int32_t>(i)));
    for (size_t i = 0; i < k.members.size(); ++i)
      f.Export(b, k.members[i].target, values[i], k.members[i].mask, k.members[i].swizzle);
    const std::vector<RegisterGroup> groups = f.Run();
    std::vector<std::pair<int32_t, uint32_t>> merged;
    for (IRInst* e : Exports(b))
      if (e->mergedRegisters) merged.emplace_back(e->ops[0].number, e->mergedRegisters);
    EXPECT_EQ(merged, k.merged);
    ASSERT_EQ(groups.size(), k.merged.size());
    for (size_t g = 0; g < groups.size(); ++g) EXPECT_EQ(groups[g].count, static_cast<int32_t>(k.merged[g].second) + 1);
    EXPECT_EQ(f.Validate(), "");
  }
}

// A merged export reads copies of its members' values in new consecutive
// registers, made where the exports were, and goes after the last copy.
TEST(MergeColourExports, TheMergedExportReadsCopiesInARowAfterTheLast) {
  MergeFixture f;
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* v0 = f.Input(b, 10);
  IRInst* v1 = f.Input(b, 11);
  IRInst* v2 = f.Input(b, 12);
  IRInst* e1 = f.Export(b, 1, v1, kAll, 0x00010203);  // reads wzyx
  IRInst* e0 = f.Export(b, 0, v0);
  f.Export(b, 2, v2);
  const std::vector<RegisterGroup> groups = f.Run();
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(Exports(b).size(), 1u);
  IRInst* d = Exports(b)[0];
  EXPECT_EQ(d, e0);  // the lowest target leads
  EXPECT_EQ(d->ops[0].number, 0);
  EXPECT_EQ(d->mergedRegisters, 2);
  EXPECT_EQ(d->GetOperandSwizzle(1), kIdentitySwizzle);
  // Copies of v1 (its swizzle kept), v0, v2 in program order, then the export.
  std::vector<IRInst*> order;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i->TestFlag(0)) order.push_back(i);
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order.back(), d);
  IRInst* m1 = order[3];
  IRInst* m0 = order[4];
  IRInst* m2 = order[5];
  for (IRInst* m : {m0, m1, m2}) {
    EXPECT_EQ(m->Opcode(), IrOp::IrMovFloat);
    // Only the copy that moves channels is never coalesced away: the burst
    // has one swizzle. None is kept from spilling.
    EXPECT_EQ(m->TestFlag(28), m == m1);
    EXPECT_FALSE(m->TestFlag(32 + 0));
  }
  EXPECT_EQ(m1->GetSourceInst(1), v1);
  EXPECT_EQ(m1->GetOperandSwizzle(1), 0x00010203u);
  EXPECT_EQ(m0->GetSourceInst(1), v0);
  EXPECT_EQ(m2->GetSourceInst(1), v2);
  EXPECT_EQ(m1->ops[0].number, m0->ops[0].number + 1);
  EXPECT_EQ(m2->ops[0].number, m0->ops[0].number + 2);
  EXPECT_EQ(d->GetSourceInst(1), m0);
  EXPECT_EQ(d->GetSourceInst(static_cast<uint32_t>(d->sourceCount) - 1), m1);
  EXPECT_EQ(d->GetSourceInst(static_cast<uint32_t>(d->sourceCount)), m2);
  const int32_t p = f.cfg->CountUsedRegisters();
  EXPECT_EQ(groups[0].ids[0], p + m0->ops[0].number);
  EXPECT_EQ(groups[0].ids[2], p + m2->ops[0].number);
  (void)e1;
  EXPECT_EQ(f.Validate(), "");
}

// Exports in two blocks merge within their own block: the merged export
// never reads a copy made in another block or before it is made.
TEST(MergeColourExports, EachBlockMergesItsOwnRun) {
  MergeFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  f.Chain({a, b});
  IRInst* v0 = f.Input(a, 10);
  IRInst* v1 = f.Input(a, 11);
  f.Export(a, 0, v0);
  f.Export(a, 1, v1);
  IRInst* v2 = f.Input(b, 12);
  IRInst* v3 = f.Input(b, 13);
  f.Export(b, 3, v3);
  f.Export(b, 2, v2);
  EXPECT_EQ(f.Run().size(), 2u);
  for (Block* blk : {a, b}) {
    ASSERT_EQ(Exports(blk).size(), 1u);
    IRInst* d = Exports(blk)[0];
    EXPECT_EQ(d->mergedRegisters, 1);
    for (int32_t s = 1; s <= d->sourceCount; ++s) {
      IRInst* m = d->GetSourceInst(static_cast<uint32_t>(s));
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->block, blk);
      EXPECT_TRUE(m->IsBefore(d));
    }
  }
  EXPECT_EQ(Exports(b)[0]->ops[0].number, 2);
  EXPECT_EQ(f.Validate(), "");
}

// Through the whole allocator, with registers to spare and with barely
// enough: the export's sources take consecutive registers in the order it
// reads them. Copies fold into their values unless the value already holds
// another place of the run, sits in a fixed register, or is read through
// other channels; each such copy stays as a move.
TEST(MergeColourExports, TheColouringKeepsTheCopiesSideBySide) {
  struct Case {
    const char* name;
    bool twice = false;     // target 4 exports the value of target 0 again
    bool pinned = false;    // the value of target 1 sits in a fixed register
    bool swizzled = false;  // target 2 exports its value as wzyx
    int32_t copiesLeft = 0;
    // Barely enough registers: a value whose copy stays is live beside the
    // copies made before it, so the run cannot take its register.
    int32_t fewest = 6;
  } cases[] = {
      {"distinct values", false, false, false, 0},
      {"one value twice", true, false, false, 1, 7},
      {"a fixed register", false, true, false, 1, 7},
      {"channels moved", false, false, true, 1, 7},
  };
  for (const Case& k : cases)
    for (int32_t gprs : {k.fewest, 16}) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(gprs));
      MergeFixture f(gprs);
      Block* b = f.Plain();
      f.Chain({b});
      std::vector<IRInst*> values;
      for (int32_t i = 0; i < 4; ++i)
        values.push_back(k.pinned && i == 2 ? f.Pinned(b, 1) : f.Input(b, 10 + i));
      IRInst* sum = f.Add(b, 20, values[0], values[1]);
      for (int32_t i = 0; i < 4; ++i)
        f.Export(b, 3 - i, values[static_cast<size_t>(i)], kAll,
                 k.swizzled && i == 1 ? 0x00010203u : kIdentitySwizzle);
      f.Export(b, 4, k.twice ? values[3] : sum);
      if (k.twice) f.Use(b, sum);
      ASSERT_EQ(f.Allocate(), 0) << DumpProgram(f.cfg);
      ASSERT_EQ(Exports(b).size(), 1u);
      IRInst* d = Exports(b)[0];
      EXPECT_EQ(d->mergedRegisters, 4);
      const int32_t first = f.cfg->AllocatedRegister(d->GetSourceInst(1));
      for (uint32_t j = 1; j <= 4; ++j)
        EXPECT_EQ(f.cfg->AllocatedRegister(d->GetSourceInst(static_cast<uint32_t>(d->sourceCount) - 4 + j)),
                  first + static_cast<int32_t>(j));
      int32_t copies = 0;
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
        copies += i->TestFlag(0) && i->Opcode() == IrOp::IrMovFloat && i->GetSourceInst(1) ? 1 : 0;
      // The last copy feeds the export's group directly: read as a
      // previous result, it stays as well.
      EXPECT_EQ(copies, k.copiesLeft + 1) << DumpProgram(f.cfg);
      EXPECT_EQ(CheckAllocation(f.cfg, true), std::vector<std::string>{});
      EXPECT_EQ(f.Validate(), "");
    }
}

}  // namespace
}  // namespace merge_kivo
}  // namespace orv::sc::testing
