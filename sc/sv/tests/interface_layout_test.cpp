/*
 * Checks how shader inputs are spread over the user registers, the extended table and the client's
 * entry list. A test registers kinds, ids and offsets with their sizes, adjusts the limits and
 * calls Place, which runs Layout and then Emit on the same limits. The outcome is read from three
 * sides: the modes and places on the descriptors, the init_opnd instructions in the entry block,
 * and the words in the client's list. Limits therefore have to be final before Place is called.
 * The closing test replaces fixed expectations with invariants checked over random inputs.
 */
#include "sc/sv/interface_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sv_client_fixture.h"

namespace orv::sc {
namespace {

constexpr uint32_t kBothModes = kUserDataInlineAllowed | kUserDataPointerAllowed;

// A plain struct rather than a gtest fixture, so that one test can build a fresh compiler and
// layout for each case or round.
struct Layouts : testing::SvClientFixture {
  SCInterfaceLayout* layout = nullptr;
  SCUserDataLimits limits;
  // The 0xdeadbeef fill makes an entry that was not written recognisable.
  std::vector<uint32_t> entryList = std::vector<uint32_t>(kUserDataEntryWords * 16, 0xdeadbeef);
  uint32_t written = 0;

  Layouts() {
    compiler.EnsureArena(1);
    compiler.EnsureArena(2);
    compiler.BuildOpcodeTable();
    // The arena must exist before the layout is made in it, hence the EnsureArena calls first.
    layout = ArenaMake<SCInterfaceLayout>(compiler.arenas[kSCShaderArena], &compiler);
    limits.budget = 16;
    limits.flags = kBothModes;
    limits.maxEntries = 16;
    // `limits` keeps a raw pointer into `entryList`, so the vector must not be resized afterwards.
    limits.entryList = entryList.data();
    limits.entryListCapacity = 16;
  }
  void Id(int32_t kind, int32_t id, int32_t size) { layout->GetInterfaceId(kind, id)->SetSize(size); }
  // Returns 0 or the status of the failure. `written` is assigned only once Emit has returned, so
  // after a failure it says nothing about that run.
  int32_t Place() {
    return compiler.RunArmed([&] {
      layout->Layout(limits);
      written = layout->Emit(Cfg(), Entry(), limits);
    });
  }
  // The block is made on first use and then reused, so Inits looks at the same block Emit was
  // given.
  SCBlock* Entry() {
    if (!entry) entry = Cfg()->NewBlock();
    return entry;
  }
  // The opcode test comes before the cast, which relies on init_opnd instructions being
  // SCInstInternalOp0 objects.
  std::vector<SCInstInternalOp0*> Inits() {
    std::vector<SCInstInternalOp0*> out;
    for (SCInst* i = Entry()->FirstInst(); i; i = SCBlock::Next(i))
      if (i->opcode == SCOpcode::init_opnd) out.push_back(static_cast<SCInstInternalOp0*>(i));
    return out;
  }
  SCBlock* entry = nullptr;
};

struct LayoutTest : Layouts, ::testing::Test {};

TEST_F(LayoutTest, IdsAndOffsetsStaySortedAndFindCreatesNothing) {
  SCInterfaceKindDescriptor* kind = layout->GetInterfaceKind(kIfConstantBuffer);
  // 2 comes twice and in no sorted position: five calls must leave four ids in ascending order.
  for (int32_t id : {7, 2, 9, 4, 2}) kind->FindOrAddId(id);
  ASSERT_EQ(kind->IdCount(), 4u);
  for (uint32_t i = 0; i + 1 < kind->IdCount(); ++i) EXPECT_LT(kind->IdAt(i)->key, kind->IdAt(i + 1)->key);
  EXPECT_EQ(kind->FindId(3), nullptr);
  EXPECT_EQ(kind->IdCount(), 4u);
  EXPECT_EQ(kind->FindOrAddId(4), kind->FindId(4));
  for (int32_t offset : {12, 0, 5}) layout->GetInterfaceOffset(kIfConstantBuffer, 4, offset);
  EXPECT_EQ(layout->FindInterfaceOffset(kIfConstantBuffer, 4, 1), nullptr);
  EXPECT_EQ(layout->FindInterfaceOffset(kIfConstantBuffer, 5, 0), nullptr);
  EXPECT_EQ(kind->FindId(5), nullptr);
  SCInterfaceIdDescriptor* id = kind->FindId(4);
  ASSERT_EQ(id->OffsetCount(), 3u);
  EXPECT_EQ(id->OffsetAt(0)->key, 0);
  EXPECT_EQ(id->OffsetAt(2)->key, 12);
  // An offset without a value of its own reads its id's, then its kind's.
  kind->SetValue(3);
  EXPECT_TRUE(id->OffsetAt(1)->HasValue());
  EXPECT_EQ(id->OffsetAt(1)->GetValue(), 3);
}

TEST_F(LayoutTest, EntryTypesOfModes) {
  // -1 marks modes without an entry type: 0, 20 and 27 here.
  const std::pair<int32_t, int32_t> cases[] = {{1, 0}, {6, 5}, {10, 9}, {11, 16}, {19, 24},
                                                {28, 25}, {31, 28}, {0, -1}, {20, -1}, {27, -1}};
  for (auto [mode, type] : cases) EXPECT_EQ(UserDataEntryType(mode), type) << mode;
}

TEST_F(LayoutTest, ResourcesDemoteToATableBeforeConstantBuffers) {
  // The resources would take 160 dwords inline against a budget of 16. As a table they cost one
  // two-register address, which leaves room for both four-register buffer descriptors: 2 + 4 + 4 =
  // 10.
  for (int32_t r = 0; r < 20; ++r) Id(kIfResource, r, 8);
  Id(kIfConstantBuffer, 0, 4);
  Id(kIfConstantBuffer, 1, 4);
  ASSERT_EQ(Place(), 0);
  EXPECT_EQ(layout->FindInterfaceKind(kIfResource)->value, 12);
  SCInterfaceKindDescriptor* buffers = layout->FindInterfaceKind(kIfConstantBuffer);
  EXPECT_EQ(buffers->value, 3);
  EXPECT_EQ(buffers->FindId(0)->value, 3);
  EXPECT_EQ(Inits().size(), 3u);  // the table address and two buffers
  EXPECT_EQ(written, 0u);
}

// Without the extended table, ids the pointer bit would have put in memory
// are placed inline after all: counted so, a kind that cannot fit becomes a
// table instead of failing the compile.
TEST_F(LayoutTest, InlineIdsThatCannotFitWithoutTheExtendedTableDemote) {
  // Inline, the resources need 72 registers and the samplers 36. As two tables and one buffer
  // descriptor the total is 2 + 2 + 4 = 8, within the budget of 16.
  for (int32_t r = 0; r < 9; ++r) Id(kIfResource, r, 8);
  for (int32_t s = 0; s < 9; ++s) Id(kIfSampler, s, 4);
  Id(kIfConstantBuffer, 0, 4);
  ASSERT_EQ(Place(), 0);
  EXPECT_EQ(layout->FindInterfaceKind(kIfResource)->value, 12);
  EXPECT_EQ(layout->FindInterfaceKind(kIfSampler)->value, 14);
  EXPECT_LE(layout->userRegisters, limits.budget);
}

TEST_F(LayoutTest, WithoutTheInlineBitEveryKindIsATable) {
  limits.flags = kUserDataPointerAllowed;
  Id(kIfResource, 0, 8);
  Id(kIfSampler, 0, 4);
  Id(kIfConstantBuffer, 2, 4);
  ASSERT_EQ(Place(), 0);
  EXPECT_EQ(layout->FindInterfaceKind(kIfResource)->value, 12);
  EXPECT_EQ(layout->FindInterfaceKind(kIfSampler)->value, 14);
  EXPECT_EQ(layout->FindInterfaceKind(kIfConstantBuffer)->value, 15);
  // Eight bytes is a two-register address, so no descriptor was delivered inline.
  for (SCInstInternalOp0* init : Inits()) EXPECT_EQ(init->GetDstOperand(0)->size, 8u);
}

TEST_F(LayoutTest, SizesLandAtTheirAlignments) {
  limits.firstRegister = 1;
  Id(kIfResource, 0, 8);
  Id(kIfConstantBuffer, 0, 4);
  Id(kIfSampler, 0, 2);
  Id(kIfTypedLiteral, 0, 1);
  ASSERT_EQ(Place(), 0);
  EXPECT_EQ(layout->FindInterfaceKind(kIfResource)->FindId(0)->place, 4);
  EXPECT_EQ(layout->FindInterfaceKind(kIfConstantBuffer)->FindId(0)->place, 8);
  EXPECT_EQ(layout->FindInterfaceKind(kIfSampler)->FindId(0)->place, 2);
  EXPECT_EQ(layout->FindInterfaceKind(kIfTypedLiteral)->FindId(0)->place, 1);
  EXPECT_EQ(layout->userRegisters, 12u);
}

TEST_F(LayoutTest, OneKnownConstantArrivesItself) {
  layout->GetInterfaceOffset(kIfConstantBuffer, 3, 5);
  layout->GetInterfaceId(kIfConstantBuffer, 3)->SetSize(4);
  // A whole buffer keeps its descriptor even with one constant.
  layout->GetInterfaceOffset(kIfConstantBuffer, 4, 1);
  layout->GetInterfaceId(kIfConstantBuffer, 4)->SetSize(4);
  layout->GetInterfaceId(kIfConstantBuffer, 4)->whole = 1;
  ASSERT_EQ(Place(), 0);
  SCInterfaceIdDescriptor* single = layout->FindInterfaceKind(kIfConstantBuffer)->FindId(3);
  EXPECT_EQ(single->value, kIfModeSingleConstant);
  std::vector<std::pair<int32_t, int32_t>> delivered;
  for (SCInstInternalOp0* init : Inits()) delivered.push_back({init->inputKind, init->inputIndex});
  // The pairs are input kind and index. For the single constant the index is its offset, 5, not
  // the buffer's id; for the whole buffer it is the id, 4.
  EXPECT_EQ(delivered, (std::vector<std::pair<int32_t, int32_t>>{{6, 5}, {3, 4}}));
}

TEST_F(LayoutTest, WhatDoesNotFitFailsWithThirty) {
  struct Case {
    const char* what;
    uint32_t budget, maxEntries;
    int32_t kind, ids, size;
    uint32_t firstRegister;
  };
  // The columns are budget, maxEntries, kind, ids, size and first register. In the misaligned case
  // registers 1 to 4 are free, but a four-register descriptor would have to start at 4 and end at
  // 7. In the last case 120 literals exceed the 104 scalar registers, however large the budget
  // claims to be.
  const Case cases[] = {
      {"table address past the budget", 1, 16, kIfVertexInput, 0, 0, 0},
      {"more fixed entries than allowed", 16, 0, kIfStreamOutTable, 0, 0, 0},
      {"an inline id past a tiny budget", 2, 16, kIfTypedLiteral, 3, 1, 0},
      // Four free registers, but not at a start aligned to 4.
      {"a descriptor with only a misaligned run", 5, 16, kIfConstantBuffer, 1, 4, 1},
      // Description words the register file cannot honour.
      {"first user register past the budget", 16, 16, kIfConstantBuffer, 1, 4, 0xfffffff0u},
      {"a huge budget is the register file", 0xffffffffu, 200, kIfTypedLiteral, 120, 1, 0},
  };
  for (const Case& k : cases) {
    Layouts fresh;
    fresh.limits.budget = k.budget;
    fresh.limits.maxEntries = k.maxEntries;
    fresh.limits.firstRegister = k.firstRegister;
    // Zero ids means the kind is used as a whole, without naming any id.
    if (k.ids == 0) fresh.layout->GetInterfaceKind(k.kind);
    for (int32_t i = 0; i < k.ids; ++i) fresh.Id(k.kind, i, k.size);
    EXPECT_EQ(fresh.Place(), kStatusClientCapacity) << k.what;
  }
}

TEST_F(LayoutTest, MemoryEntriesStayWithinTheClientList) {
  limits.flags = kBothModes | kUserDataExtendedAllowed | kUserDataMemoryEntries;
  limits.extendedCapacity = 8;
  limits.extendedBytes = 64;
  limits.budget = 4;
  Id(kIfResource, 0, 8);
  Id(kIfSampler, 0, 4);
  Id(kIfUav, 0, 8);
  // The vector really has room for 16 entries, so a write past the stated capacity of 1 would land
  // in memory owned here and show up as a changed fill word.
  limits.entryListCapacity = 1;
  EXPECT_EQ(Place(), kStatusClientCapacity);
  EXPECT_EQ(entryList[kUserDataEntryWords], 0xdeadbeefu);
}

// Random uses, budgets and flags: a layout either fails with 30 or keeps
// every register item inside the budget, aligned, apart from the others, and
// gives it exactly one init_opnd; memory items stay in the extended table.
TEST(InterfaceLayoutRandom, InvariantsHold) {
  // The seed is fixed and values are taken with % instead of a library distribution, so the same
  // rounds come up on each platform.
  std::mt19937 random(110);
  int succeeded = 0;
  for (int round = 0; round < 300; ++round) {
    Layouts t;
    t.limits.firstRegister = random() % 4;
    t.limits.budget = random() % 16 == 0 ? 0xffffffffu : 2 + random() % 16;
    t.limits.flags = random() % 128;
    t.limits.maxEntries = random() % 20;
    t.limits.extendedCapacity = random() % 3 ? random() % 16 : 0;
    t.limits.extendedBytes = 4 * (random() % 64);
    t.limits.scratch = random() % 4 == 0;
    for (int n = random() % 8; n > 0; --n) {
      const int32_t kind = static_cast<int32_t>(random() % kIfKindCount);
      if (kind == kIfExtendedTable) continue;
      if (random() % 3 == 0) {
        t.layout->GetInterfaceKind(kind);
        continue;
      }
      SCInterfaceIdDescriptor* id = t.layout->GetInterfaceId(kind, static_cast<int32_t>(random() % 6));
      // An id drawn twice in a round keeps its first size.
      if (!id->size) id->SetSize(static_cast<int32_t>(1 + random() % 8));
      if (kind == kIfConstantBuffer && random() % 2) id->FindOrAddOffset(static_cast<int32_t>(random() % 64));
    }
    const int32_t status = t.Place();
    if (status != 0) {
      EXPECT_EQ(status, kStatusClientCapacity);
      continue;
    }
    ++succeeded;
    // A budget above the 104 scalar registers counts as 104; this also bounds the ownership table.
    const uint32_t budget = std::min(t.limits.budget, 104u);
    // -1 is a free register, 0 one below firstRegister, and a positive number the init_opnd that
    // claimed it. A second claim on a register therefore shows up as anything other than -1.
    std::vector<int> owner(budget, -1);
    for (uint32_t r = 0; r < t.limits.firstRegister && r < budget; ++r) owner[r] = 0;
    int n = 0;
    for (SCInstInternalOp0* init : t.Inits()) {
      ++n;
      const SCOperand* dst = init->GetDstOperand(0);
      const int32_t dwords = dst->size / 4;
      // Operand sizes are in bytes. This has to be an ASSERT, because the registers index `owner`
      // further down.
      ASSERT_LE(static_cast<uint32_t>(dst->number + dwords), budget) << round;
      const int32_t align = dwords >= 4 ? 4 : dwords >= 2 ? 2 : 1;
      // These input kinds are exempt from the alignment check, but still have to stay in the
      // budget and clear of the others.
      const bool fixedTable = init->inputKind == 11 || init->inputKind == 16 || init->inputKind == 17 ||
                              init->inputKind == 19;
      if (!fixedTable) {
        EXPECT_EQ(dst->number % align, 0) << round << " kind " << init->inputKind;
      }
      for (int32_t r = dst->number; r < dst->number + dwords; ++r) {
        EXPECT_EQ(owner[r], -1) << round << " register " << r;
        owner[r] = n;
      }
    }
    EXPECT_LE(t.written, t.limits.entryListCapacity);
    for (uint32_t e = 0; e < t.written; ++e) {
      const uint32_t* entry = &t.entryList[kUserDataEntryWords * e];
      // Word 2 is the entry's start and word 3 its length, both in dwords. A length of 0 is
      // counted as 1, so even an empty entry must start inside the table.
      EXPECT_LE(entry[2] + std::max(entry[3], 1u), t.limits.extendedBytes / 4) << round;
    }
  }
  // Failing rounds skip the checks, so without a floor on successes the test could pass having
  // checked almost nothing.
  EXPECT_GT(succeeded, 30);
}

}  // namespace
}  // namespace orv::sc
