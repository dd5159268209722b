/*
 * Exercises the chip's capability bitmap, the search for free entries in bit masks, internal
 * constant allocation, export descriptors and several small queries. Tests that need a chip build
 * a ChipFixture and call the chip its compiler holds. Masks and flag words are set by hand before
 * a call and read back after it, because the chip keeps its state in those fields. Errors raised
 * inside a call come back as the code RunArmed returns.
 */
#include "sc/core/target/hw_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sc/core/compiler.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

using testing::ChipConfig;
using testing::TestChip;
using testing::TestParts;
using testing::TrackingClient;

// The chip pointer is borrowed from the compiler, so the destructor deletes just the compiler,
// after Cleanup. The client and parts are members and so outlive the compiler that was built on
// them.
struct ChipFixture {
  TrackingClient client;
  TestParts parts;
  Compiler* c;
  TestChip* chip;
  ChipFixture() {
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    chip = static_cast<TestChip*>(c->chip);
  }
  ~ChipFixture() {
    c->Cleanup(true);
    delete c;
  }
};

TEST(HwLimits, CapabilityBitmap) {
  ChipFixture f;
  f.chip->ResetCapabilities();
  EXPECT_TRUE(f.chip->HwCapTest(79));
  EXPECT_FALSE(f.chip->HwCapTest(80));
  f.chip->HwCapSet(146);
  f.chip->HwCapClear(1);
  EXPECT_TRUE(f.chip->HwCapTest(146));
  EXPECT_FALSE(f.chip->HwCapTest(1));
  EXPECT_FALSE(f.chip->HwCapTest(216));
  f.chip->HwCapSet(9999);  // ignored
}

TEST(HwLimits, FindAvailableEntryBounds) {
  uint32_t mask[8] = {};
  mask[0] = 0x88;  // bits 3 and 7
  EXPECT_EQ(HwLimits::FindAvailableEntry(mask, 0, 1), 3);
  EXPECT_EQ(HwLimits::FindAvailableEntry(mask, 4, 1), 7);
  // Eight words hold bits 0 to 255, so 256 and -1 are both outside the mask.
  EXPECT_EQ(HwLimits::FindAvailableEntry(mask, 256, 1), -1);
  EXPECT_EQ(HwLimits::FindAvailableEntry(mask, -1, 1), -1);
  EXPECT_EQ(HwLimits::FindAvailableEntry(mask, 8, 1), -1);
}

TEST(HwLimits, InternalConstantsRunOutPerKind) {
  ChipFixture f;
  f.chip->floatConstMask[0] = 0x88;
  EXPECT_EQ(f.chip->AllocateInternalConst(13, 1, 5, false, f.c), 3);
  EXPECT_EQ(f.chip->AllocateInternalConst(13, 1, 5, false, f.c), 7);
  // The fourth argument picks how exhaustion is reported: true returns -1, false raises error 10.
  EXPECT_EQ(f.chip->AllocateInternalConst(13, 1, 5, true, f.c), -1);
  EXPECT_EQ(f.c->RunArmed([&] { f.chip->AllocateInternalConst(13, 1, 5, false, f.c); }), 10);
  f.chip->floatConstMask[1] = 1;  // found no more: the search position stays exhausted
  EXPECT_EQ(f.chip->AllocateInternalConst(13, 1, 5, true, f.c), -1);
  EXPECT_EQ(f.chip->AllocateInternalConst(7, 1, 5, false, f.c), 5);
}

TEST(HwLimits, MarkConstantUsedAndExportDescriptors) {
  ChipFixture f;
  f.chip->floatConstMask[7] = 0xffffffff;
  // Constant 256 is one past the last bit, so the mask must not change. Constant 255 is bit 31 of
  // word 7 (255 / 32 = 7), and marking it used clears that bit.
  f.chip->MarkConstantUsed(2, 256, f.c);
  EXPECT_EQ(f.chip->floatConstMask[7], 0xffffffffu);
  f.chip->MarkConstantUsed(2, 255, f.c);
  EXPECT_EQ(f.chip->floatConstMask[7], 0x7fffffffu);
  f.chip->AppendExportDescriptor(9, 4, 1, 0x5, 2);
  f.chip->AppendExportDescriptor(9, 3, 1, 0x5, 2);
  EXPECT_EQ(f.chip->exportCount, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.chip->exports[0].componentMap[i], 0);
  // The two calls differ in the second argument alone: with 4 the map stays zero, with 3 it
  // follows mask 0x5, where bits 0 and 2 keep their index and the others get 8.
  const uint8_t map[4] = {0, 8, 2, 8};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f.chip->exports[1].componentMap[i], map[i]);
  EXPECT_EQ(f.chip->exports[1].registerBytes[3], 9);
  EXPECT_EQ(f.chip->exports[1].valid, 1);
}

TEST(HwLimits, SmallAnswers) {
  // A zero byte means used, and the answer is the last used index plus one: c uses just component
  // 3 and gives 4.
  const uint8_t a[4] = {0, 1, 1, 1}, b[4] = {1, 1, 1, 1}, c[4] = {1, 1, 1, 0};
  EXPECT_EQ(CountUsedComponents(a), 1);
  EXPECT_EQ(CountUsedComponents(b), 0);
  EXPECT_EQ(CountUsedComponents(c), 4);
  ChipFixture f;
  EXPECT_EQ(f.chip->SanitizeFoldedDouble(-0.0, f.c), 0.0);
  // 0.0 and -0.0 compare equal, so the sign needs its own check.
  EXPECT_FALSE(std::signbit(f.chip->SanitizeFoldedDouble(-0.0, f.c)));
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(f.chip->SanitizeFoldedDouble(-tiny, f.c), 0.0);
  EXPECT_EQ(f.chip->SanitizeFoldedDouble(tiny, f.c), tiny);
  EXPECT_EQ(f.chip->SanitizeFoldedDouble(-1.0, f.c), -1.0);
  EXPECT_TRUE(f.chip->CanApplyOutputShift(2, 17, f.c));
  EXPECT_FALSE(f.chip->CanApplyOutputShift(3, 17, f.c));
  EXPECT_EQ(f.chip->GetMovaOpcode(), IrOp::IrMovaFloorGprInt);
  f.chip->flagWord = 0x01000000;
  EXPECT_EQ(f.chip->GetMovaOpcode(), IrOp::IrMovaFloorInt);
  f.chip->deferredBits = 0x2;
  EXPECT_TRUE(f.chip->TakeNextDeferredBit());
  EXPECT_FALSE(f.chip->TakeNextDeferredBit());
  uint32_t s = 0;
  EXPECT_EQ(*f.chip->GetInterpolatorSwizzle(&s), 0x01010100u);
  EXPECT_EQ(f.chip->GetTotalRegs(f.c), 0);
  EXPECT_EQ(f.c->RunArmed([&] { f.chip->DeclareInput(nullptr, nullptr, f.c); }), 13);
}

}  // namespace
}  // namespace orv::sc
