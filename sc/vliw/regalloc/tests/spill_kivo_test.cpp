// Spill code of the Kivo family: where values are stored and reloaded, slots
// shared between disjoint channels, the slots numbered densely at the end,
// and, independently of the allocator, a run of the allocated program with
// registers and spill memory that checks every read finds its value.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sc/core/cfg/channel_defs.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/spill_tables.h"
#include "sc/core/options.h"
#include "sc/vliw/regalloc/tests/regalloc_fixture.h"

namespace orv::sc::testing {
namespace spill_kivo {
namespace {

constexpr uint32_t kX = 0x01010100;  // write masks: x only, y only
constexpr uint32_t kY = 0x01010001;
constexpr uint32_t kFixed = 32 + 0;  // second-word bit 0: never spilled

class SpillChip : public RegallocChip {
 public:
  using RegallocChip::RegallocChip;
  // After each round: slots that declarations still name, found free in the tables.
  std::vector<int32_t> freedInUse;
  void InsertSpillCode(Interference* g, CFG* cfg, Compiler* c) override {
    InsertSpillCodeKivo(g, cfg, c);
    for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i)) {
      if (i->Opcode() != IrOp::IrMemIndex || i->HasNoUses(cfg)) continue;
      const auto slot = static_cast<int32_t>(i->OpWord(kWordMemIndexSlot));
      if (cfg->spillTables->freeSlots[static_cast<size_t>(slot)]) freedInUse.push_back(slot);
    }
  }
  int32_t LegalizeAfterSpill(CFG* cfg, Interference* g, int32_t, int32_t) override {
    return LegalizeAfterSpillKivo(cfg, g, cfg->compiler);
  }
  void MarkPreviousGroupReads(IRInst* inst, Compiler* c) override { MarkPreviousGroupReadsKivo(inst, c); }
};

struct SpillFixture : RegallocFixture {
  SpillChip* spill;
  explicit SpillFixture(int32_t gprs) : RegallocFixture(gprs) {
    ChipConfig config;
    config.foldsIntoSources = true;
    spill = new SpillChip(c, config);
    spill->capTable = original->capTable;
    spill->numGprsOverride = gprs;
    spill->kivo = true;
    spill->flagWord |= kChipFlagSpilling;
    c->chip = spill;
    chip->capTable = nullptr;
    delete chip;
    chip = spill;
    const auto option = static_cast<uint32_t>(Option::RegisterSpilling);
    c->options.bitmap[option / 8] = static_cast<uint8_t>(c->options.bitmap[option / 8] | 1u << (option % 8));
    spill->HwCapSet(option);
    // The fixture's inputs read no register, so any would be recomputed:
    // the cases that store them keep recomputation off (depth limit 1).
    c->options.Setting(NumericSetting::RematerializationDepth) = 1;
  }
  IRInst* Fixed(IRInst* inst) {
    inst->SetFlag(kFixed);
    return inst;
  }
};

bool IsReload(const IRInst* i) { return i->Opcode() == IrOp::IrScratchLoad && i->TestFlag(32 + 6); }

std::vector<IRInst*> Linked(Block* b, uint32_t opcode) {
  std::vector<IRInst*> out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
    if (i->TestFlag(0) && i->Opcode() == opcode) out.push_back(i);
  return out;
}

// Which original value each register channel of a source holds: per
// source, per channel, the definition of that channel (null: none).
using Expected = std::map<IRInst*, std::vector<std::array<const IRInst*, 4>>>;

// Runs a straight-line allocated block: each register channel holds the
// original value it was given, stores copy register channels into spill
// slots, reloads copy them back and the copies the spill code makes copy
// channels. A source channel is read where its own definition put it (the
// Kivo reading). Answers the reads that find another value than the one
// the program read before spilling.
// A recomputation (second-word bit 2) holds the value of the original
// whose tag it copied (the first fetch word, which a move leaves unused),
// given in `origins`.
std::vector<std::string> RunWithMemory(CFG* cfg, Block* b, const Expected& reads,
                                       const std::map<int32_t, const IRInst*>& origins = {}) {
  std::map<int64_t, const IRInst*> regs, memory;  // register or slot x 4 + channel -> value owner
  std::vector<std::string> faults;
  auto held = [&](IRInst* source, uint32_t ch) -> const IRInst* {
    uint32_t at = 0;
    IRInst* d = FindChannelDef(source, ch, &at);
    return d && HasPlainRegisterResult(d) ? regs[int64_t{cfg->AllocatedRegister(d)} * 4 + at] : nullptr;
  };
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
    if (!i->TestFlag(0)) continue;
    if (i->Opcode() == IrOp::IrScratchStore) {
      const IRInst* slot = i->GetSourceInst(2);
      for (uint32_t ch = 0; ch < 4; ++ch)
        if (i->GetWriteMaskByte(ch) == 0) memory[int64_t{slot->ops[0].number} * 4 + ch] = held(i->GetSourceInst(1), ch);
      continue;
    }
    if (auto it = reads.find(i); it != reads.end()) {
      for (size_t k = 0; k < it->second.size(); ++k) {
        IRInst* source = i->GetSourceInst(static_cast<uint32_t>(k + 1));
        if (!source || !HasPlainRegisterResult(source)) continue;
        for (uint32_t ch = 0; ch < 4; ++ch)
          if (const IRInst* wanted = it->second[k][ch]; wanted && held(source, ch) != wanted)
            faults.push_back("inst " + std::to_string(i->id) + " source " + std::to_string(k + 1) + " channel " +
                             std::to_string(ch));
      }
    }
    if (!HasPlainRegisterResult(i)) continue;
    const int64_t reg = cfg->AllocatedRegister(i);
    const bool spillCopy = i->Opcode() == IrOp::IrMovFloat && i->TestFlag(kFixed) && i->GetSourceInst(1);
    std::array<const IRInst*, 4> written{};
    for (uint32_t ch = 0; ch < 4; ++ch) {
      if (i->GetWriteMaskByte(ch) != 0) continue;
      if (IsReload(i))
        written[ch] = memory[int64_t{i->GetSourceInst(2)->ops[0].number} * 4 + ch];
      else if (spillCopy)
        written[ch] = held(i->GetSourceInst(1), i->GetOperandSwizzleByte(1, ch));
      else if (i->TestFlag(32 + 2) && origins.count(i->fetchWords[0]))
        written[ch] = origins.at(i->fetchWords[0]);
      else
        written[ch] = i;
    }
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (i->GetWriteMaskByte(ch) == 0) regs[reg * 4 + ch] = written[ch];
  }
  return faults;
}

// Before spilling: which original value each source channel of each reader reads.
Expected Reads(Block* b) {
  Expected out;
  for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
    const int32_t last = i->sourceCount - (i->TestFlag(8) ? 1 : 0);  // a previous value reads nothing
    for (int32_t k = 1; k <= last; ++k) {
      IRInst* source = i->GetSourceInst(static_cast<uint32_t>(k));
      std::array<const IRInst*, 4> channels{};
      for (uint32_t ch = 0; ch < 4 && source; ++ch) {
        uint32_t at = 0;
        IRInst* d = FindChannelDef(source, ch, &at);
        if (d && at == ch) channels[ch] = d;
      }
      out[i].push_back(channels);
    }
  }
  return out;
}

// A value read by the group right after its own stays in its register;
// a reader further on, past the pressure, reads a reload.
TEST(SpillKivo, NearReaderReadsTheValueAndAFarOneAReload) {
  SpillFixture f(2);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* a = f.Fixed(f.Input(b, 1));
  IRInst* x = f.Input(b, 2);
  IRInst* near = f.Use(b, x);
  IRInst* y = f.Fixed(f.Input(b, 3));
  IRInst* sum = f.Fixed(f.Add(b, 4, a, y));
  f.Use(b, sum);
  IRInst* far = f.Use(b, x);
  const auto reads = Reads(b);
  ASSERT_EQ(f.Allocate(), 0);
  EXPECT_EQ(near->GetSourceInst(1), x);
  IRInst* reload = far->GetSourceInst(1);
  ASSERT_TRUE(IsReload(reload));
  EXPECT_EQ(reload->GetSourceInst(2)->Opcode(), IrOp::IrMemIndex);
  // One store, right after the value's group, and one reload shared by both sources.
  const auto stores = Linked(b, IrOp::IrScratchStore);
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(b->NextInst(x), stores[0]);
  EXPECT_EQ(stores[0]->GetSourceInst(1), x);
  EXPECT_EQ(far->GetSourceInst(2), reload);
  EXPECT_EQ(Linked(b, IrOp::IrScratchLoad).size(), 1u);
  EXPECT_EQ(f.cfg->regs.spillStoreCount, 1);
  EXPECT_EQ(f.Validate(), "");
  EXPECT_EQ(RunWithMemory(f.cfg, b, reads), std::vector<std::string>{});
  EXPECT_EQ(CheckAllocation(f.cfg, true), std::vector<std::string>{});
}

// Two spilled values of disjoint channels share one slot; the slots are
// numbered densely and the spill buffer holds just that one.
TEST(SpillKivo, DisjointChannelsShareASlot) {
  for (bool sharingOff : {false, true}) {
    SCOPED_TRACE(sharingOff);
    SpillFixture f(2);
    if (sharingOff) {
      const auto option = static_cast<uint32_t>(Option::JoinLaterScratchStores);
      f.c->options.bitmap[option / 8] = static_cast<uint8_t>(f.c->options.bitmap[option / 8] | 1u << (option % 8));
      f.spill->HwCapSet(option);
    }
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* a = f.Fixed(f.Input(b, 1));
    IRInst* x = f.Input(b, 2, kX);
    IRInst* y = f.Input(b, 3, kY);
    IRInst* c = f.Fixed(f.Input(b, 4));
    f.Use(b, f.Fixed(f.Add(b, 5, a, c)));
    f.Use(b, x);
    f.Use(b, y);
    const auto reads = Reads(b);
    ASSERT_EQ(f.Allocate(), 0);
    std::map<const IRInst*, int32_t> slotOf;
    for (IRInst* store : Linked(b, IrOp::IrScratchStore))
      slotOf[store->GetSourceInst(1)] = store->GetSourceInst(2)->ops[0].number;
    ASSERT_TRUE(slotOf.count(x) && slotOf.count(y));
    EXPECT_EQ(slotOf[x] == slotOf[y], !sharingOff);
    // Numbered densely: the buffer holds the slots in use and no more.
    std::set<int32_t> slots;
    for (const auto& [value, slot] : slotOf) slots.insert(slot);
    EXPECT_EQ(*slots.rbegin() + 1, static_cast<int32_t>(slots.size()));
    EXPECT_EQ(f.cfg->spillTables->slotCount, static_cast<int32_t>(slots.size()));
    EXPECT_EQ(f.cfg->ScratchBufferOffset(f.cfg->spillScratchInit->ops[0].number + 1),
              static_cast<int32_t>(slots.size()));
    EXPECT_EQ(RunWithMemory(f.cfg, b, reads), std::vector<std::string>{});
  }
}

// Many values alive at once on four registers: every read finds its value
// through the spill memory. Values of one channel each share slots over
// several rounds; a slot another value still holds is never handed out again.
TEST(SpillKivo, LongStraightLineWithManyLiveValues) {
  constexpr uint32_t kMasks[] = {kX, kY, kX, 0x01000101, kY};
  for (int32_t count : {8, 24, 40}) {
    for (bool singleChannels : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (singleChannels ? " single channels" : ""));
      SpillFixture f(4);
      Block* b = f.Plain();
      f.Chain({b});
      std::vector<IRInst*> values;
      IRInst* in = f.Fixed(f.Input(b, 1));
      for (int32_t i = 0; i < count; ++i) {
        const uint32_t mask = singleChannels ? kMasks[i % 5] : 0;
        values.push_back(f.Add(b, 2 + i, in, singleChannels ? in : (i ? values.back() : in), mask));
      }
      IRInst* sum = values.back();
      for (int32_t i = 0; i < count; ++i) f.Use(b, values[static_cast<size_t>(i)]);
      f.Use(b, sum);
      const auto reads = Reads(b);
      ASSERT_EQ(f.Allocate(), 0);
      if (count > 8) {
        EXPECT_GT(f.cfg->regs.spillStoreCount, 0);
      }
      EXPECT_EQ(f.Validate(), "");
      EXPECT_EQ(RunWithMemory(f.cfg, b, reads), std::vector<std::string>{});
      EXPECT_EQ(CheckAllocation(f.cfg, true), std::vector<std::string>{});
      EXPECT_EQ(f.spill->freedInUse, std::vector<int32_t>{});
    }
  }
}

// Values whose y channel extends, in another register, an x value that
// stays live on its own (so the two are never merged), read whole far on
// past more values than the registers hold: a reader whose channels come
// from a spilled value and from another definition reads copies gathering
// each channel (from its reload or its register) into one register, and
// every channel still finds its value.
TEST(SpillKivo, ChannelsFromSeveralDefinitionsAreGatheredByCopies) {
  for (int32_t count : {4, 8, 16}) {
    SCOPED_TRACE(count);
    SpillFixture f(4);
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* in = f.Fixed(f.Input(b, 1));
    std::vector<IRInst*> xs, xys;
    for (int32_t i = 0; i < count; ++i) {
      xs.push_back(f.Add(b, 2 + 2 * i, in, in, kX));
      xys.push_back(f.Partial(b, 3 + 2 * i, in, xs.back(), kY));
    }
    for (int32_t i = 0; i < count; ++i) f.Use(b, f.Copy(b, 2 + 2 * count + i, xys[static_cast<size_t>(i)]));
    for (IRInst* x : xs) f.Use(b, x);
    const auto reads = Reads(b);
    ASSERT_EQ(f.Allocate(), 0);
    EXPECT_GT(f.cfg->regs.spillStoreCount, 0);
    int32_t copies = 0;
    for (IRInst* m : Linked(b, IrOp::IrMovFloat))
      if (m->TestFlag(kFixed) && m->TestFlag(28) && m->GetSourceInst(1)) ++copies;
    EXPECT_GT(copies, 0);
    EXPECT_EQ(f.Validate(), "");
    EXPECT_EQ(RunWithMemory(f.cfg, b, reads), std::vector<std::string>{});
    EXPECT_EQ(CheckAllocation(f.cfg, true), std::vector<std::string>{});
  }
}

// The x values are reloaded where their y extensions are made, and those
// are spilled in a later round: a copy gathering a channel of such an
// extension far on reloads the slot itself rather than read the earlier
// round's reload, which no round can spill, from afar.
TEST(SpillKivo, AGatherReloadsAnEarlierRoundsValueAtItsReader) {
  for (int32_t count : {6, 12, 24}) {
    SCOPED_TRACE(count);
    SpillFixture f(4);
    Block* b = f.Plain();
    f.Chain({b});
    IRInst* in = f.Fixed(f.Input(b, 1));
    std::vector<IRInst*> xs, xys;
    for (int32_t i = 0; i < count; ++i) xs.push_back(f.Add(b, 2 + i, in, in, kX));
    for (int32_t i = 0; i < count; ++i)
      xys.push_back(f.Partial(b, 2 + count + i, in, xs[static_cast<size_t>(i)], kY));
    for (int32_t i = 0; i < count; ++i) f.Use(b, f.Copy(b, 2 + 2 * count + i, xys[static_cast<size_t>(i)]));
    for (IRInst* x : xs) f.Use(b, x);
    const auto reads = Reads(b);
    ASSERT_EQ(f.Allocate(), 0);
    // A gather copy reads a reload placed among the copies and reloads right before it.
    for (IRInst* m : Linked(b, IrOp::IrMovFloat)) {
      if (!m->TestFlag(kFixed) || !m->TestFlag(28) || !m->GetSourceInst(1) || !IsReload(m->GetSourceInst(1))) continue;
      bool near = false;
      for (IRInst* p = b->FirstInst(); p && p != m; p = b->NextInst(p))
        if (p == m->GetSourceInst(1))
          near = true;
        else if (p->TestFlag(0) && !IsReload(p) && !p->TestFlag(28))
          near = false;
      EXPECT_TRUE(near) << "copy " << m->id << " reads reload " << m->GetSourceInst(1)->id;
    }
    EXPECT_EQ(f.Validate(), "");
    EXPECT_EQ(RunWithMemory(f.cfg, b, reads), std::vector<std::string>{});
    EXPECT_EQ(CheckAllocation(f.cfg, true), std::vector<std::string>{});
  }
}

// Values that read no register are computed again at their far readers
// instead of being stored: no store, one recomputation per reader group,
// and the originals nobody reads any more are gone. With the depth limit
// at 1 the same program stores them.
TEST(SpillKivo, ValuesReadingNoRegisterAreRecomputed) {
  for (bool recompute : {true, false}) {
    SCOPED_TRACE(recompute);
    SpillFixture f(4);
    if (recompute) f.c->options.Setting(NumericSetting::RematerializationDepth) = 2;
    Block* b = f.Plain();
    f.Chain({b});
    std::vector<IRInst*> values;
    std::map<int32_t, const IRInst*> origins;
    for (int32_t i = 0; i < 12; ++i) {
      values.push_back(f.Input(b, 1 + i));
      values.back()->fetchWords[0] = 1000 + i;
      origins[1000 + i] = values.back();
    }
    for (IRInst* v : values) f.Use(b, v);
    for (IRInst* v : values) f.Use(b, v);
    const auto reads = Reads(b);
    ASSERT_EQ(f.Allocate(), 0);
    int32_t clones = 0, left = 0;
    for (IRInst* m : Linked(b, IrOp::IrMovFloat)) {
      clones += m->TestFlag(32 + 2) ? 1 : 0;
      left += origins.count(m->fetchWords[0]) && !m->TestFlag(32 + 2) ? 1 : 0;
    }
    if (recompute) {
      EXPECT_EQ(f.cfg->regs.spillStoreCount, 0);
      EXPECT_GT(clones, 0);
      EXPECT_LT(left, 12);
      EXPECT_EQ(Linked(b, IrOp::IrScratchLoad).size(), 0u);
    } else {
      EXPECT_GT(f.cfg->regs.spillStoreCount, 0);
      EXPECT_EQ(clones, 0);
    }
    EXPECT_EQ(f.Validate(), "");
    EXPECT_EQ(RunWithMemory(f.cfg, b, reads, origins), std::vector<std::string>{});
    EXPECT_EQ(CheckAllocation(f.cfg, true), std::vector<std::string>{});
  }
}

// With every slot taken the spill code cannot place a value: code 3.
TEST(SpillKivo, NoFreeSlotFailsWithCode3) {
  SpillFixture f(2);
  Block* b = f.Plain();
  f.Chain({b});
  IRInst* a = f.Fixed(f.Input(b, 1));
  IRInst* x = f.Input(b, 2);
  IRInst* y = f.Fixed(f.Input(b, 3));
  f.Use(b, f.Fixed(f.Add(b, 4, a, y)));
  f.Use(b, x);
  f.cfg->spillTables = new SpillTables;
  f.cfg->spillTables->freeSlots.assign(kSpillSlotCount, false);
  EXPECT_EQ(f.Allocate(), 3);
  EXPECT_EQ(f.c->failureValue, 0xffffffffu);
}

// The assignment mode that records moves into caller lists has none to
// record into: refused.
TEST(SpillKivo, RecordingAssignmentModeIsRefused) {
  SpillFixture f(2);
  f.cfg->regs.readMode = 1;
  Interference g(f.cfg, f.c);
  EXPECT_EQ(f.c->RunArmed([&] { InsertSpillCodeKivo(&g, f.cfg, f.c); }), 3);
  EXPECT_EQ(f.cfg->spillScratchInit, nullptr);
}

TEST(SpillKivo, SlotsAreNumberedDenselyInEntryOrder) {
  RegallocFixture f;
  IRInst* spill = f.cfg->GetSpillScratchInit();
  const int32_t n = spill->ops[0].number;
  // Prepended: the entry reads them in the reverse order of making.
  IRInst* d12 = NewScratchMemIndex(f.cfg, n, 12);
  IRInst* other = NewScratchMemIndex(f.cfg, n + 1, 9);
  IRInst* d7b = NewScratchMemIndex(f.cfg, n, 7);
  IRInst* d3 = NewScratchMemIndex(f.cfg, n, 3);
  IRInst* d7 = NewScratchMemIndex(f.cfg, n, 7);
  NumberSpillSlotsDensely(f.cfg);
  const struct {
    IRInst* decl;
    int32_t slot;
  } expect[] = {{d7, 0}, {d3, 1}, {d7b, 0}, {other, 9}, {d12, 2}};
  for (const auto& e : expect) {
    EXPECT_EQ(e.decl->ops[0].number, e.slot);
    EXPECT_EQ(e.decl->OpWord(kWordMemIndexSlot), static_cast<uint32_t>(e.slot));
  }
  EXPECT_EQ(spill->OpWord(kWordScratchDeclaredSize), 3u);
  EXPECT_EQ(f.cfg->ScratchBufferOffset(n + 1), 3);
}

}  // namespace
}  // namespace spill_kivo
}  // namespace orv::sc::testing
