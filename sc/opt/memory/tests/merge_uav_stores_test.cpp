#include <gtest/gtest.h>

#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/tests/memory_fixture.h"
#include "sc/opt/tests/ir_interpreter.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kStrideWord = 11;

struct StoreMerging : MemoryFixture {
  IRInst* data = nullptr;
  StoreMerging() { data = Unknown(); }

  // Single-element stores of channel x of `data` + element to UAV 0, in
  // the order given; answers the head (the last store).
  IRInst* StoresTo(std::initializer_list<uint32_t> elements) {
    IRInst* head = nullptr;
    for (uint32_t e : elements) {
      IRInst* value = build.Create(IrOp::IrAddInt, {data, At(e)});
      head = UavStore(0, At(e), value);
    }
    return head;
  }
  std::string Memory() {
    IrInterpreter run(cfg);
    run.UavElements().SetInput(data, {1000, 2000, 3000, 4000});
    run.Run();
    return run.MemoryImage();
  }
  // The UAV memory a run leaves stays the same.
  void Merge() {
    const std::string before = Memory();
    MergeUavStores(cfg);
    ExpectValid();
    EXPECT_EQ(Memory(), before);
  }
  std::vector<IRInst*> Stores() const {
    auto out = Live(IrOp::IrUavStore);
    for (IRInst* s : Live(IrOp::IrUavStoreCombined)) out.push_back(s);
    return out;
  }
};

// The positions a store's data operand reads (bit p), and its stride.
uint32_t DataPositions(const IRInst* store) {
  uint32_t bits = 0;
  for (uint32_t p = 0; p < 4; ++p) bits |= (store->GetOperandSwizzleByte(1, p) < 4 ? 1u : 0u) << p;
  return bits;
}

TEST_F(StoreMerging, NeighbouringElementsOfARawUavUnderCombiningBecomeOneCombinedStore) {
  SetOption(c, Option::CombineUavStores);
  IRInst* head = StoresTo({8, 9});
  Merge();
  const auto stores = Stores();
  ASSERT_EQ(stores.size(), 1u);
  EXPECT_EQ(stores[0], head);
  EXPECT_EQ(head->Opcode(), IrOp::IrUavStoreCombined);
  EXPECT_EQ(DataPositions(head), 0xbu);  // x, y and the address in w
}

TEST_F(StoreMerging, RunsStridesAndGaps) {
  const struct {
    std::initializer_list<uint32_t> elements;
    bool strided;
    std::vector<uint32_t> positions;  // of the stores left, in program order
    std::vector<uint32_t> strides;
  } cases[] = {
      {{0, 1, 3}, false, {0xb}, {4}},
      {{3, 1, 0}, false, {0xb}, {4}},
      {{0, 2, 3}, true, {0xd}, {4}},
      {{0, 5}, false, {1, 1}, {0, 0}},
      {{0, 5}, true, {3}, {20}},
      {{0, 1, 2, 3, 4}, false, {0xf, 1}, {4, 0}},
  };
  for (const auto& k : cases) {
    Fresh<StoreMerging> f;
    if (k.strided) SetOption(f.c, Option::StridedUavStoreCombining);
    f.StoresTo(k.elements);
    f.Merge();
    std::vector<uint32_t> positions, strides;
    for (IRInst* s : f.Stores()) {
      positions.push_back(DataPositions(s));
      strides.push_back(s->OpWord(kStrideWord));
    }
    EXPECT_EQ(positions, k.positions);
    EXPECT_EQ(strides, k.strides);
  }
}

TEST_F(StoreMerging, TheLaterStoreToAnElementWins) {
  IRInst* first = StoresTo({4, 5});
  IRInst* again = UavStore(0, At(4), data);
  (void)first;
  Merge();
  ASSERT_EQ(Stores().size(), 1u);
  EXPECT_EQ(Stores()[0], again);
  EXPECT_EQ(DataPositions(again), 3u);
}

TEST_F(StoreMerging, AMemberWithAnotherUserEndsTheGroup) {
  IRInst* a = StoresTo({0});
  Export(UavLoad(0, At(7)));  // reads after the first store
  IRInst* b = UavStore(0, At(1), data);
  IRInst* h = UavStore(0, At(2), data);
  Merge();
  EXPECT_TRUE(IsLive(a));
  EXPECT_EQ(a->Opcode(), IrOp::IrUavStore);
  EXPECT_FALSE(IsLive(b));
  EXPECT_EQ(DataPositions(h), 3u);
  EXPECT_EQ(h->GetSourceInst(3), a);
}

TEST_F(StoreMerging, TheHeadSurvivesForTheStoresLinkedToIt) {
  IRInst* head = StoresTo({0, 1});
  // Another address form: the far store heads a group of its own.
  IRInst* far = UavStore(0, Unknown(), data);
  Merge();
  EXPECT_TRUE(IsLive(head));
  EXPECT_EQ(far->GetSourceInst(3), head);
  EXPECT_EQ(DataPositions(head), 3u);
}

TEST_F(StoreMerging, StridesThatAreNoWholeElementAreLeft) {
  IRInst* a = StoresTo({0});
  IRInst* b = UavStore(0, At(1), data, 3);
  b->OpWord(kStrideWord) = 2;  // two elements half a word apart
  Merge();
  EXPECT_TRUE(IsLive(a));
  EXPECT_TRUE(IsLive(b));
  EXPECT_EQ(b->GetSourceInst(3), a);
}

TEST_F(StoreMerging, MultiChannelStoresMergeByTheirElements) {
  // x,y at 4 (elements 4, 5) and x at 6: one store of three elements.
  IRInst* a = UavStore(0, At(4), data, 3);
  IRInst* b = UavStore(0, At(6), data, 1);
  (void)a;
  Merge();
  ASSERT_EQ(Stores().size(), 1u);
  EXPECT_EQ(Stores()[0], b);
  EXPECT_EQ(DataPositions(b), 7u);
}

TEST_F(StoreMerging, OffWithoutTheStoreMergingSwitch) {
  SetOption(c, Option::StoreMerging, false);
  StoresTo({0, 1});
  MergeUavStores(cfg);
  EXPECT_EQ(Stores().size(), 2u);
}

}  // namespace
}  // namespace orv::sc::testing
