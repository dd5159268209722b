// IL source and destination modifiers carried onto IR operands and instructions.
#include "sc/ilreader/il_modifier_transfer.h"

#include <gtest/gtest.h>

#include "analysis/il/il_tokens.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kModifierBit = 1u << 22;
constexpr uint32_t kIdentityIl = 0x3210;  // IL selectors x, y, z, w

uint32_t Swizzle(const IRInst* inst, uint32_t i) { return inst->GetOperandSwizzle(i); }

TEST(IlModifierTransfer, SourceNegateAbsAndSwizzleComposition) {
  IlBuildFixture f;
  IRInst* add = f.Append(f.body, IrOp::IrAddFloat);
  uint8_t caller[4] = {0, 1, 2, 3};

  // All four negates toggle an operand already negated; x alone leaves it.
  uint32_t all[2] = {il::IlOperandToken(4, 0) | kModifierBit, kIdentityIl | 0x8888};
  add->SetOperandNeg(1, true);
  ApplyILSourceModifiers(f.cfg, caller, all, 1, add);
  EXPECT_FALSE(add->GetOperandNeg(1));
  uint32_t xOnly[2] = {il::IlOperandToken(4, 0) | kModifierBit, kIdentityIl | 0x0008 | (1u << 20)};
  add->SetOperandNeg(2, true);
  ApplyILSourceModifiers(f.cfg, caller, xOnly, 2, add);
  EXPECT_TRUE(add->GetOperandNeg(2));
  EXPECT_TRUE(add->GetOperandAbs(2));

  // Caller yyyy over IL wzyx reads zzzz; the caller's swizzle is reset.
  uint32_t wzyx[2] = {il::IlOperandToken(4, 0) | kModifierBit, 0x0123};
  uint8_t yyyy[4] = {1, 1, 1, 1};
  ApplyILSourceModifiers(f.cfg, yyyy, wzyx, 1, add);
  EXPECT_EQ(Swizzle(add, 1), 0x02020202u);
  EXPECT_EQ(yyyy[0] | yyyy[1] << 8 | yyyy[2] << 16 | yyyy[3] << 24, kIdentitySwizzle);

  // Without a token the caller's swizzle stands.
  uint8_t wxyz[4] = {3, 0, 1, 2};
  ApplyILSourceModifiers(f.cfg, wxyz, nullptr, 2, add);
  EXPECT_EQ(Swizzle(add, 2), 0x02010003u);

  // A phi's negate is set, never toggled off.
  IRInst* phi = f.Append(f.body, IrOp::IrPhi);
  IrBuilder(f.c).AppendSource(phi, add);
  phi->GetOperand(1)->modifiers |= kModNegate;
  ApplyILSourceModifiers(f.cfg, caller, all, 1, phi);
  EXPECT_TRUE(phi->GetOperand(1)->modifiers & kModNegate);
}

TEST(IlModifierTransfer, SwizzleToOperandMapsConstantsAndResetsToken) {
  IlBuildFixture f;
  IRInst* mov = f.Append(f.body, IrOp::IrMovFloat);
  uint32_t src[2] = {il::IlOperandToken(4, 0) | kModifierBit, 4 | 5 << 4 | 0 << 8 | 1 << 12 | 0x8000};
  ApplyILSwizzleToOperand(f.cfg, src, mov, 1);
  EXPECT_EQ(Swizzle(mov, 1), 0x01000605u);
  EXPECT_EQ(src[1], kIdentityIl | 0x8000u);  // other bits kept
}

TEST(IlModifierTransfer, DestinationShiftRoundingClampAndMasks) {
  IlBuildFixture f;
  IRInst* mov = f.Append(f.body, IrOp::IrMovFloat);
  const uint8_t none[4] = {0, 0, 0, 0};
  // Write modes x written, y off, z zero, w one; clamp, d2, _rtz, _fin.
  uint32_t dst[2] = {il::IlOperandToken(4, 1) | kModifierBit, 1 | 0 << 2 | 2 << 4 | 3 << 6 | 1u << 8 | 4u << 9 | 4u << 13 | 3u << 16};
  ApplyILDestModifiers(f.cfg, none, dst, mov, false);
  EXPECT_EQ(mov->outputShift, -1);
  EXPECT_EQ(mov->clamp, 1);
  EXPECT_EQ(mov->roundMode, 4);
  EXPECT_EQ(mov->flushMode, 3);
  EXPECT_EQ(mov->GetWriteMask(), 0x03020100u);

  // Shift 0 keeps the output shift; the caller's nonzero bytes win unless
  // the IL masked channels are kept.
  mov->outputShift = 2;
  uint32_t plain[2] = {il::IlOperandToken(4, 1) | kModifierBit, 1 | 0 << 2 | 1 << 4 | 1 << 6};
  const uint8_t caller[4] = {2, 0, 1, 0};
  ApplyILDestModifiers(f.cfg, caller, plain, mov, false);
  EXPECT_EQ(mov->outputShift, 2);
  EXPECT_EQ(mov->GetWriteMask(), 0x00010102u);
  const uint8_t written[4] = {0, 0, 3, 0};
  ApplyILDestModifiers(f.cfg, written, plain, mov, true);
  EXPECT_EQ(mov->GetWriteMask(), 0x00030100u);
  ApplyILDestModifiers(f.cfg, written, nullptr, mov, false);
  EXPECT_EQ(mov->GetWriteMask(), 0x00030000u);
  f.ExpectValid();
}

TEST(IlModifierTransfer, LiteralChannels) {
  IlBuildFixture f;
  bool from[4] = {true, true, false, false};
  uint8_t map[4] = {9, 9, 9, 9};
  EXPECT_EQ(IlLiteralChannel(f.cfg, 4, 0, from, map), 0u);
  EXPECT_EQ(IlLiteralChannel(f.cfg, 5, 1, from, map), 0x3F800000u);
  EXPECT_EQ(IlLiteralChannel(f.cfg, 2, 2, from, map), 0u);
  EXPECT_FALSE(from[0]);
  EXPECT_FALSE(from[1]);
  EXPECT_TRUE(from[2]);
  EXPECT_EQ(map[2], 2);
  EXPECT_EQ(map[0], 9);
}

// Stream fields past their tables are malformed IL: 13 at the instruction's offset.
TEST(IlModifierTransfer, OutOfRangeStreamFieldsFail) {
  IlBuildFixture f;
  IRInst* mov = f.Append(f.body, IrOp::IrMovFloat);
  f.cfg->ilPosition = 41;
  const uint8_t none[4] = {0, 0, 0, 0};
  struct Case {
    const char* what;
    uint32_t modifier;
    bool destination;
  } cases[] = {
      {"selector 6", 0x3216, false},
      {"selector 7 on w", 0x7210, false},
      {"shift 7", 0x55 | 7u << 9, true},
      {"shift 15", 0x55 | 15u << 9, true},
      {"rounding 5", 0x55 | 5u << 13, true},
      {"flush 7", 0x55 | 7u << 16, true},
  };
  for (const Case& k : cases) {
    uint32_t token[2] = {il::IlOperandToken(4, 0) | kModifierBit, k.modifier};
    f.c->failureValue = 0;
    const int32_t status = f.Armed([&] {
      if (k.destination) {
        ApplyILDestModifiers(f.cfg, none, token, mov, false);
      } else {
        uint8_t s[4] = {0, 1, 2, 3};
        ApplyILSourceModifiers(f.cfg, s, token, 1, mov);
      }
    });
    EXPECT_EQ(status, kStatusInternal) << k.what;
    EXPECT_EQ(f.c->failureValue, 41u) << k.what;
  }
  uint32_t token[2] = {il::IlOperandToken(4, 0) | kModifierBit, 0x3216};
  EXPECT_EQ(f.Armed([&] { ApplyILSwizzleToOperand(f.cfg, token, mov, 1); }), kStatusInternal);
  uint8_t high[4] = {0, 4, 2, 3};
  EXPECT_EQ(f.Armed([&] { ApplyILSourceModifiers(f.cfg, high, nullptr, 1, mov); }), kStatusInternal);
  bool from[4];
  uint8_t map[4];
  EXPECT_EQ(f.Armed([&] { IlLiteralChannel(f.cfg, 6, 0, from, map); }), kStatusInternal);
}

}  // namespace
}  // namespace orv::sc::testing
