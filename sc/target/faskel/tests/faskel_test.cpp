// Faskel answers as an Ondrel of generation index 12.
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "sc/target/faskel/faskel.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

// Supplies the pieces both fixtures build their compilers from. An Ondrel of index 0 without
// tables stands in as the provisional limits, and the row's holder kind then picks the real chip,
// with null for a kind this test does not use.
class FaskelParts final : public CompilerParts {
 public:
  std::size_t ProvisionalLimitsSize() const override { return sizeof(Ondrel); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override { return new (block) Ondrel(c, false, 0); }
  HwChip* BuildChipHolder(Compiler* c, const ChipModelRow& row) const override {
    if (row.holder == ChipHolderKind::Faskel) return FaskelChip::Create(c, static_cast<int32_t>(row.index));
    if (row.holder == ChipHolderKind::Ondrel) return OndrelChip::Create(c, static_cast<int32_t>(row.index));
    return nullptr;
  }
  std::size_t ScOpcodeTableSize() const override { return 8; }
  bool BuildScOpcodeTable(void*, Compiler*) const override { return true; }
  void ReleaseScOpcodeTable(void*) const override {}
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
};

TEST(Faskel, AnswersAsOndrelOfIndexTwelve) {
  FaskelParts parts;
  OndrelFixture faskel(kFaskelGeneration, &parts);
  OndrelFixture ondrel(kOndrelGeneration, &parts);
  Ondrel* a = faskel.Chip();
  Ondrel* b = ondrel.Chip();
  ASSERT_NE(dynamic_cast<Faskel*>(a), nullptr);
  EXPECT_EQ(dynamic_cast<Faskel*>(b), nullptr);
  ASSERT_NE(a->AsScalarBackEndChip(), nullptr);
  EXPECT_EQ(a->AsScalarBackEndChip()->GenerationIndex(), 12);
  EXPECT_EQ(faskel.c->holder->computeModel, a);

  // Each model is begun with the compiler that owns it, and the comparisons below look at the
  // state this reset leaves.
  for (Ondrel* chip : {a, b}) chip->BeginShader(chip == a ? faskel.c : ondrel.c);
  EXPECT_EQ(a->flagWord, b->flagWord);
  for (uint32_t n = 0; n < kOptionCount; ++n) EXPECT_EQ(a->HwCapTest(n), b->HwCapTest(n)) << n;
  // capTable is a pointer, so its length is spelled out as rows times row size, while
  // ilOpcodeTable is an array member and sizeof covers it whole.
  EXPECT_EQ(std::memcmp(a->capTable, b->capTable, kIrOpcodeCount * sizeof(OpcodeCapRow)), 0);
  EXPECT_EQ(std::memcmp(a->ilOpcodeTable, b->ilOpcodeTable, sizeof a->ilOpcodeTable), 0);
  EXPECT_TRUE(a->SupportsScalarBackEnd());
  EXPECT_EQ(a->GetDriverLimitB(faskel.c), b->GetDriverLimitB(ondrel.c));
  EXPECT_EQ(a->GetNumGprs(faskel.c), b->GetNumGprs(ondrel.c));
  EXPECT_EQ(a->resourceIndexLimit, b->resourceIndexLimit);
  EXPECT_EQ(a->uavSlotCount, b->uavSlotCount);
  // The loop takes slots 2 to 127 in order, 126 requests in all, which empties the pool. ASSERT
  // stops at the first slot out of order, since the next check needs a full pool: one more request
  // must fail with status 10.
  for (int32_t slot = 2; slot <= 127; ++slot) ASSERT_EQ(a->AllocateInternalConst(14, 0, 0, false, faskel.c), slot);
  EXPECT_EQ(faskel.Status([&] { a->AllocateInternalConst(14, 0, 0, false, faskel.c); }), 10);
}

}  // namespace
}  // namespace orv::sc::testing
