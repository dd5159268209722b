// Ring writes merged before the first allocation attempt: which neighbours
// join, that the ring receives the same words afterwards, and that the
// colouring gives a burst's copies consecutive registers.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace merge_ring {
namespace {

constexpr uint32_t kAll = 0;          // write mask: every channel
constexpr uint32_t kXY = 0x01010000;  // x and y
constexpr uint32_t kZW = 0x00000101;  // z and w
constexpr uint32_t kKindMemory = 49;

class RingChip : public RegallocChip {
 public:
  using RegallocChip::RegallocChip;
  void MergeRingExports(std::vector<RegisterGroup>* groups, Compiler* c) override {
    MergeRingExportsKivo(c->cfg, groups, c);
  }
};

struct RingFixture : RegallocFixture {
  RingFixture(int32_t stage, bool option, int32_t gprs = 16) : RegallocFixture(gprs) {
    auto* merge = new RingChip(c, ChipConfig{});
    merge->capTable = original->capTable;
    merge->numGprsOverride = gprs;
    merge->kivo = true;
    c->chip = merge;
    chip->capTable = nullptr;
    delete chip;
    chip = merge;
    cfg->stage = stage;
    const auto bit = static_cast<uint32_t>(Option::MergeRingExports);
    if (option) {
      c->options.bitmap[bit / 8] = static_cast<uint8_t>(c->options.bitmap[bit / 8] | 1u << (bit % 8));
      merge->HwCapSet(bit);
    } else {
      c->options.bitmap[bit / 8] = static_cast<uint8_t>(c->options.bitmap[bit / 8] & ~(1u << (bit % 8)));
    }
  }
  // A ring write of value to `offset`, chained on the write before it.
  IRInst* Ring(Block* b, uint32_t offset, IRInst* value, uint32_t mask = kAll, uint32_t stream = 0) {
    if (!chain) {
      chain = Input(b, 0);
      chain->ops[0].kind = kKindMemory;
    }
    IRInst* e = Emit(b, IrOp::IrExportRing, 0, mask, {{value, kIdentitySwizzle}, {chain, 0}});
    e->ops[0].kind = kKindMemory;
    e->sourceCount = 2;
    e->OpWord(kWordExportRingSlot) = offset;
    e->OpWord(kWordOutputStream) = stream;
    chain = e;
    return e;
  }
  std::string ValidateStrict() {
    IrValidateOptions options;
    options.fragment = true;
    options.strict = true;
    const IrReport report = ValidateIR(*cfg, options);
    return report.Ok() ? std::string() : report.Text();
  }
  std::vector<RegisterGroup> Run() {
    std::vector<RegisterGroup> groups;
    MergeRingExportsKivo(cfg, &groups, c);
    return groups;
  }
  IRInst* chain = nullptr;
};

std::vector<IRInst*> RingWrites(Block* b) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i->TestFlag(0) && i->Opcode() == IrOp::IrExportRing) out.push_back(i);
  return out;
}

// What the ring holds after the block, word by word: the (input, channel)
// each written word comes from. A burst writes register k (source 1, then
// the sources before the chained write) to offset + k.
using Word = std::pair<int32_t, uint32_t>;
std::map<std::pair<int64_t, uint32_t>, Word> RingImage(Block* b) {
  std::map<const IRInst*, std::array<Word, 4>> values;
  std::map<std::pair<int64_t, uint32_t>, Word> ring;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
    if (!i->TestFlag(0)) continue;
    if (i->Opcode() == IrOp::IrMovFloat) {
      IRInst* from = i->GetSourceInst(1);
      std::array<Word, 4> v{};
      if (IRInst* before = i->GetPredicateSource()) v = values[before];
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (i->GetWriteMaskByte(ch) == 0)
          v[ch] = from ? values[from][i->GetOperandSwizzleByte(1, ch) & 3] : Word{i->id, ch};
      values[i] = v;
    } else if (i->Opcode() == IrOp::IrExportRing) {
      const int32_t end = i->sourceCount - (i->GetPredicateSource() ? 1 : 0);
      for (uint32_t k = 0; k <= i->mergedRegisters; ++k) {
        IRInst* reg = i->GetSourceInst(k == 0 ? 1 : static_cast<uint32_t>(end) - i->mergedRegisters + k);
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (i->GetWriteMaskByte(ch) == 0)
            ring[{static_cast<int32_t>(i->OpWord(kWordExportRingSlot)) + k, ch}] =
                values[reg][i->GetOperandSwizzleByte(1, ch) & 3];
      }
    }
  }
  return ring;
}

// Per case two writes in program order (offset, mask, stream) and what is
// left: the writes, the first one's merged registers and offset, groups.
TEST(MergeRingExports, NeighboursJoinByOffsetAndMask) {
  struct Write {
    uint32_t offset;
    uint32_t mask = kAll;
    uint32_t stream = 0;
  };
  struct Case {
    const char* name;
    int32_t stage;
    std::vector<Write> writes;
    size_t left;
    uint32_t merged = 0;
    uint32_t offset = 0;  // of the merged write
    bool option = true;
  } cases[] = {
      {"4 5: a burst of two", 0, {{4}, {5}}, 1, 1, 4},
      {"5 6: the lower offset is odd", 0, {{5}, {6}}, 2},
      {"4 5 with the option off", 0, {{4}, {5}}, 2, 0, 0, false},
      {"5 4: the higher first", 0, {{5}, {4}}, 2},
      {"4 5, masks differ", 0, {{4, kXY}, {5}}, 2},
      {"one offset, masks apart", 0, {{3, kXY}, {3, kZW}}, 1, 0, 3},
      {"one offset, masks overlap", 0, {{3, kXY}, {3}}, 2},
      {"geometry 4 5, one stream", 2, {{4, kAll, 1}, {5, kAll, 1}}, 1, 1, 4},
      {"geometry 4 5, two streams", 2, {{4, kAll, 0}, {5, kAll, 1}}, 2},
      {"4 5 6 7: two bursts", 5, {{4}, {5}, {6}, {7}}, 2, 1, 4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RingFixture f(k.stage, k.option);
    Block* b = f.Plain();
    f.Chain({b});
    std::vector<IRInst*> values;
    for (size_t i = 0; i < k.writes.size(); ++i) values.push_back(f.Input(b, 10 + static_cast<int32_t>(i)));
    for (size_t i = 0; i < k.writes.size(); ++i)
      f.Ring(b, k.writes[i].offset, values[i], k.writes[i].mask, k.writes[i].stream);
    const auto before = RingImage(b);
    const std::vector<RegisterGroup> groups = f.Run();
    const std::vector<IRInst*> left = RingWrites(b);
    ASSERT_EQ(left.size(), k.left);
    EXPECT_EQ(left[0]->mergedRegisters, k.merged);
    EXPECT_EQ(groups.size(), k.merged != 0 ? k.left : 0u);
    if (k.left < k.writes.size()) {
      EXPECT_EQ(left[0]->OpWord(kWordExportRingSlot), k.offset);
    }
    for (const RegisterGroup& g : groups) {
      EXPECT_EQ(g.count, 2);
      EXPECT_EQ(g.ids[1], g.ids[0] + 1);
    }
    if (k.merged != 0) {
      ASSERT_EQ(left[0]->mergedSourceCount, 2);
      EXPECT_EQ(left[0]->mergedSources[0].offset, static_cast<int32_t>(k.offset) + 1);  // R's first
      EXPECT_EQ(left[0]->mergedSources[1].offset, static_cast<int32_t>(k.offset));
    }
    EXPECT_EQ(RingImage(b), before);
    EXPECT_EQ(f.ValidateStrict(), "");
  }
}

// Through the whole allocator, with registers to spare and with barely
// enough: a burst's two copies take consecutive registers, and a joined
// write's register holds both values' channels.
TEST(MergeRingExports, TheColouringKeepsABurstSideBySide) {
  for (int32_t gprs : {5, 16}) {
    SCOPED_TRACE(gprs);
    RingFixture f(0, true, gprs);
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* v0 = f.Input(b, 10);
    IRInst* v1 = f.Input(b, 11);
    IRInst* v2 = f.Input(b, 12);
    IRInst* sum = f.Add(b, 13, v0, v1);
    f.Ring(b, 2, v0, kXY);
    f.Ring(b, 2, v2, kZW);
    f.Ring(b, 8, sum);
    f.Ring(b, 9, v1);
    const auto before = RingImage(b);
    ASSERT_EQ(f.Allocate(), 0) << DumpProgram(f.cfg);
    EXPECT_EQ(RingImage(b), before);
    const std::vector<IRInst*> left = RingWrites(b);
    ASSERT_EQ(left.size(), 2u);
    IRInst* burst = left[1];
    ASSERT_EQ(burst->mergedRegisters, 1);
    const int32_t first = f.cfg->AllocatedRegister(burst->GetSourceInst(1));
    EXPECT_EQ(f.cfg->AllocatedRegister(burst->GetSourceInst(static_cast<uint32_t>(burst->sourceCount))),
              first + 1);
    EXPECT_EQ(CheckAllocation(f.cfg, true), std::vector<std::string>{});
    EXPECT_EQ(f.Validate(), "");
  }
}

}  // namespace
}  // namespace merge_ring
}  // namespace orv::sc::testing
