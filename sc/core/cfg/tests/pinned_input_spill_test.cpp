// Inputs pinned high in the register file saved to scratch and reloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kKindGpr = 0;

struct SpillFixture : CfgFixture {
  IrBuilder build{c};
  Block* body;
  std::vector<IRInst*> inputs;

  explicit SpillFixture(int32_t gprs = 128) {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    cfg->stage = 0;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    static_cast<TestChip*>(c->chip)->numGprsOverride = gprs;
    c->chip->flagWord |= 0x8000;
    cfg->InitRegisterPools();
  }
  IRInst* Input(int32_t r) {
    build.SetInsertPoint(entry);
    IRInst* in = build.Create(IrOp::IrLoadInterp);
    in->SetOperandNumKind(0, r, kKindGpr, c);
    in->SetFlag(6);
    inputs.push_back(in);
    return in;
  }
  void Inputs(int32_t from, int32_t to) {
    for (int32_t r = from; r <= to; ++r) Input(r);
  }
  IRInst* Read(Block* b, IRInst* value) {
    build.SetInsertPoint(b);
    return build.Create(IrOp::IrMovFloat, {value});
  }
  std::vector<IRInst*> All(Block* b, uint32_t opcode) const {
    std::vector<IRInst*> out;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->Opcode() == opcode) out.push_back(i);
    return out;
  }
};

TEST(PinnedInputSpill, InputsLeavingFewerThanSixteenFreeRegistersGoToScratch) {
  struct Case {
    int32_t highest;
    bool reversed;  // the highest input met first
    std::size_t stores;
  };
  for (const Case k : {Case{110, false, 0}, Case{111, false, 7}, Case{111, true, 7}}) {
    SpillFixture f;
    if (k.reversed) f.Input(k.highest);
    f.Inputs(0, k.reversed ? k.highest - 1 : k.highest);
    f.Read(f.body, f.inputs.back());
    f.cfg->SpillPinnedInputs();
    const std::vector<IRInst*> stores = f.All(f.body, IrOp::IrScratchStore);
    ASSERT_EQ(stores.size(), k.stores) << k.highest;
    if (stores.empty()) {
      EXPECT_TRUE(f.All(f.body, IrOp::IrScratchLoad).empty());
      continue;
    }
    const int32_t buffer = stores[0]->ops[0].number;
    for (std::size_t s = 0; s < stores.size(); ++s) {
      IRInst* store = stores[s];
      EXPECT_EQ(store->ops[0].kind, kKindScratchBuffer);
      EXPECT_EQ(store->OpWord(15), 15u) << s;  // 16 registers a store
      EXPECT_EQ(store->sourceCount, 3 + 15) << s;
      // Source 1 the first register of the group, then the ones after it.
      const int32_t base = store->GetSourceInst(1)->ops[0].number;
      EXPECT_EQ(base, static_cast<int32_t>(16 * s));
      EXPECT_EQ(store->GetSourceInst(4)->ops[0].number, base + 1);
      EXPECT_EQ(store->GetSourceInst(18)->ops[0].number, base + 15);
      if (s > 0) {
        EXPECT_EQ(store->GetSourceInst(3), stores[s - 1]);
      }
    }
    IRInst* init = stores[0]->GetSourceInst(3);
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->Opcode(), IrOp::IrMemInit);
    EXPECT_EQ(init->ops[0].number, buffer);
    EXPECT_EQ(init->OpWord(kWordScratchSize), 112u);
    EXPECT_TRUE(BitVectorTest(f.cfg->allocatorScratchBuffers[0], static_cast<uint32_t>(buffer)));
    EXPECT_TRUE(f.cfg->flags[0] & kCfgPinnedInputsSpilled);
    // The reader reads a reload of its input after the saves.
    const std::vector<IRInst*> loads = f.All(f.body, IrOp::IrScratchLoad);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->GetSourceInst(1), stores.back());
    EXPECT_TRUE(stores.back()->IsBefore(loads[0]));

    // A second call (the next allocation attempt) saves nothing again.
    f.cfg->SpillPinnedInputs();
    EXPECT_EQ(f.All(f.body, IrOp::IrScratchStore).size(), k.stores);
  }
}

TEST(PinnedInputSpill, ReloadsAreSharedWithinABlockOnly) {
  SpillFixture f;
  f.Inputs(0, 111);
  IRInst* in = f.inputs[40];
  IRInst* a = f.Read(f.body, in);
  IRInst* b = f.Read(f.body, in);
  Block* later = f.Plain();
  AddEdge(f.body, later);
  IRInst* c = f.Read(later, in);
  IRInst* other = f.Read(later, f.inputs[41]);
  f.cfg->SpillPinnedInputs();

  IRInst* shared = a->GetSourceInst(1);
  ASSERT_NE(shared, in);
  EXPECT_EQ(shared->Opcode(), IrOp::IrScratchLoad);
  EXPECT_EQ(b->GetSourceInst(1), shared);
  EXPECT_EQ(f.All(f.body, IrOp::IrScratchLoad).size(), 1u);
  IRInst* own = c->GetSourceInst(1);
  EXPECT_NE(own, shared);
  EXPECT_EQ(own->Opcode(), IrOp::IrScratchLoad);
  EXPECT_EQ(own->block, later);
  EXPECT_NE(other->GetSourceInst(1), own);  // another input, another reload
  EXPECT_EQ(f.All(later, IrOp::IrScratchLoad).size(), 2u);
  EXPECT_NE(own->ops[0].number, shared->ops[0].number);
}

// Inputs defined in the block after the entry (the entry's instructions
// moved there): the saves follow the last input, a reader before them keeps
// the register, readers after them reload.
TEST(PinnedInputSpill, InputsAfterAnEmptyEntryAreSavedAfterTheLastOne) {
  SpillFixture f;
  f.build.SetInsertPoint(f.body);
  std::vector<IRInst*> inputs;
  IRInst* early = nullptr;
  for (int32_t r = 0; r <= 111; ++r) {
    IRInst* in = f.build.Create(IrOp::IrLoadInterp);
    in->SetOperandNumKind(0, r, kKindGpr, f.c);
    in->SetFlag(6);
    inputs.push_back(in);
    if (r == 50) early = f.Read(f.body, inputs[0]);
    f.build.SetInsertPoint(f.body);
  }
  IRInst* late = f.Read(f.body, inputs[0]);
  f.cfg->SpillPinnedInputs();
  const std::vector<IRInst*> stores = f.All(f.body, IrOp::IrScratchStore);
  ASSERT_EQ(stores.size(), 7u);
  EXPECT_TRUE(inputs.back()->IsBefore(stores.front()));
  EXPECT_EQ(early->GetSourceInst(1), inputs[0]);
  IRInst* reload = late->GetSourceInst(1);
  ASSERT_EQ(reload->Opcode(), IrOp::IrScratchLoad);
  EXPECT_TRUE(stores.back()->IsBefore(reload));
}

// A vertex shader's declared input range decides whether its inputs crowd
// the file, and the inputs close up from the range's first register in the
// order they are met, unless that would take a register held by another.
TEST(PinnedInputSpill, AVertexShadersDeclaredRangeDecidesAndItsInputsCloseUp) {
  struct Case {
    const char* what;
    RegisterRange declared;
    std::vector<int32_t> registers;  // the pinned inputs, in entry order
    std::vector<int32_t> renumbered;
    std::size_t stores;
    uint32_t size;       // of the save buffer
    int32_t taken = -1;  // a register something else holds
  };
  auto span = [](int32_t from, int32_t to, int32_t skip = -1) {
    std::vector<int32_t> v;
    for (int32_t r = from; r <= to; ++r)
      if (r != skip) v.push_back(r);
    return v;
  };
  std::vector<int32_t> reversed = span(1, 110);
  reversed.insert(reversed.begin(), 111);
  const Case cases[] = {
      // A dead input leaves a hole at 61: 110 inputs in 7 runs, not 8.
      {"hole", {1, 111}, span(1, 111, 61), span(1, 110), 7, 112},
      // The live inputs end low; the declared range still crowds the file.
      {"range end", {1, 112}, span(1, 20), span(1, 20), 2, 113},
      {"entry order", {1, 111}, reversed, span(1, 111), 7, 112},
      // A range that cannot hold every input one register each is no guide.
      {"too narrow", {1, 5}, span(0, 111), span(0, 111), 7, 112},
      {"register held", {1, 111}, span(2, 111), span(2, 111), 7, 112, 1},
  };
  for (const Case& k : cases) {
    SpillFixture f;
    f.cfg->inputLayout.declared[1] = k.declared;
    if (k.taken >= 0) f.cfg->MarkRegisterUsed(k.taken);
    for (int32_t r : k.registers) f.cfg->MarkRegisterUsed(f.Input(r)->ops[0].number);
    IRInst* reader = f.Read(f.body, f.inputs.back());
    f.cfg->SpillPinnedInputs();
    std::vector<int32_t> numbers;
    for (IRInst* in : f.inputs) numbers.push_back(in->ops[0].number);
    EXPECT_EQ(numbers, k.renumbered) << k.what;
    const std::vector<IRInst*> stores = f.All(f.body, IrOp::IrScratchStore);
    ASSERT_EQ(stores.size(), k.stores) << k.what;
    EXPECT_EQ(stores[0]->GetSourceInst(1)->ops[0].number, *std::min_element(k.renumbered.begin(), k.renumbered.end()))
        << k.what;
    EXPECT_EQ(stores[0]->GetSourceInst(3)->OpWord(kWordScratchSize), k.size) << k.what;
    // The reload reads the slot of the input's new register.
    IRInst* reload = reader->GetSourceInst(1);
    ASSERT_EQ(reload->Opcode(), IrOp::IrScratchLoad) << k.what;
    EXPECT_EQ(GetConstComponent(reload->GetSourceInst(2), ChannelByte(reload->GetOperandSwizzle(2), 0)),
              static_cast<uint32_t>(f.inputs.back()->ops[0].number))
        << k.what;
    // Registers left behind are free again, the new ones taken.
    for (int32_t r : k.registers)
      EXPECT_EQ(f.cfg->IsRegisterFree(r),
                std::find(k.renumbered.begin(), k.renumbered.end(), r) == k.renumbered.end())
          << k.what << " " << r;
  }
}

TEST(PinnedInputSpill, ARangeWiderThanTheRegisterFileFails) {
  SpillFixture f(16);
  f.Inputs(0, 20);
  EXPECT_EQ(f.c->RunArmed([&] { f.cfg->SpillPinnedInputs(); }), 21);
}

TEST(PinnedInputSpill, OnlyVertexAndPixelShadersOnChipsThatTrade) {
  for (const bool trade : {false, true}) {
    SpillFixture f;
    f.cfg->stage = trade ? 2 : 0;
    if (!trade) f.c->chip->flagWord &= ~0x8000u;
    f.Inputs(0, 120);
    f.Read(f.body, f.inputs[3]);
    f.cfg->SpillPinnedInputs();
    EXPECT_TRUE(f.All(f.body, IrOp::IrScratchStore).empty()) << trade;
  }
}

}  // namespace
}  // namespace orv::sc::testing
