/*
 * Checks the table of register kinds through its accessors, which take a kind number and answer
 * its name, flag word, class code and class. A sample of rows is compared field by field first.
 * Sweeps from 0 up to kRegKindCount then hold the class codes and flag tests against explicit
 * lists, so a kind that gains or loses a bit is reported by number. The last test covers numbers
 * that have no row.
 */
#include "sc/core/regs/register_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orv::sc {
namespace {

TEST(RegisterKinds, Rows) {
  struct Case {
    uint32_t kind;
    const char* name;
    uint32_t flags;
    uint32_t classCode;
    VRegClass cls;
  };
  const Case cases[] = {
      {0, "R", 0x201, 0, VRegClass::TempValue},          {2, "C", 0x2d0, 0, VRegClass::FixedValue},
      {5, "SLOT", 0x802, 0, VRegClass::Resource},        {19, "P", 0x201, 0, VRegClass::Physical},
      {23, "IN", 0xb03, 0, VRegClass::Interpolator},     {25, "INC0", 0x703, 0, VRegClass::Interpolator},
      {43, "CBI", 0x2c0, 0x402, VRegClass::AddrIndexedSet}, {44, "LOOP", 0x80, 0x301, VRegClass::LoopRegister},
      {46, "VLI", 0x300, 0x201, VRegClass::LoopIndexedInputSet},
      {47, "OLI", 0x2, 0x101, VRegClass::LoopIndexedOutputSet},
      {59, "Vx", 0x340, 0, VRegClass::VertexRegister},   {74, "kc_al", 0x80, 0x401, VRegClass::Resource},
      {77, "TRI", 0x0, 0x301, VRegClass::LoopIndexedTempSet}, {79, "P", 0x0, 0, VRegClass::ExportSlot},
      {82, "SR", 0x200, 0, VRegClass::SharedRegister},   {94, "AR", 0x0, 0x600, VRegClass::Resource},
      {95, "SBI", 0x0, 0x502, VRegClass::AddrIndexedSet}, {106, "OCP_ID", 0x101, 0, VRegClass::OutputCPID},
      {108, "GS_INSTANCE_ID", 0x1, 0, VRegClass::GsInstanceId},
      {122, "STENCIL_OP", 0x2, 0, VRegClass::ExportValue},
      {123, "REGTYPE_UNSET", 0x0, 0, VRegClass::None},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(RegKindName(c.kind), c.name) << c.kind;
    EXPECT_EQ(RegKindFlags(c.kind), c.flags) << c.kind;
    EXPECT_EQ(RegKindExtra(c.kind), c.classCode) << c.kind;
    EXPECT_EQ(RegKindClass(c.kind), c.cls) << c.kind;
  }
  // Kind 34 is held to the length of its name, two characters, and not to its spelling.
  EXPECT_EQ(std::string(RegKindName(34)).size(), 2u);
  EXPECT_EQ(RegKindClass(34), VRegClass::StandardIndex);
}

TEST(RegisterKinds, NonZeroClassCodes) {
  const std::set<uint32_t> withCode = {43, 44, 45, 46, 47, 62, 74, 76, 77, 94, 95};
  // The comparison works both ways: a listed kind with a zero code fails, and so does an unlisted
  // kind with a non-zero one.
  for (uint32_t k = 0; k < kRegKindCount; ++k) EXPECT_EQ(RegKindExtra(k) != 0, withCode.count(k) == 1) << k;
}

TEST(RegisterKinds, FlagTestsMatchTheirKindLists) {
  const std::set<uint32_t> bit6 = {2,  3,  4,  12, 13, 14, 15,  43,  45,  54,  55,  56,  59,
                                   98, 99, 100, 101, 109, 110, 115, 116, 117, 118};
  const std::set<uint32_t> bit7 = {2, 13, 14, 15, 43, 44, 45, 55, 56, 72, 73, 74};
  const std::set<uint32_t> special = {6, 7, 68, 69, 111};
  for (uint32_t k = 0; k < kRegKindCount; ++k) {
    const uint32_t f = RegKindFlags(k);
    // The helper must answer exactly 0 or 1, as count() does; returning the masked bit, 0x40,
    // would fail.
    EXPECT_EQ(RegKindFlagBit6(k), bit6.count(k)) << k;
    EXPECT_EQ(RegKindFlagBit7(k), bit7.count(k)) << k;
    EXPECT_EQ(RegKindIsSpecialExport(k), special.count(k)) << k;
    EXPECT_EQ(RegKindFlagBit0(k), f & 1u) << k;
    // Kind 2 is the exception: its flags are 0x2d0, with bit 0 clear, yet the answer must be 1.
    EXPECT_EQ(RegKindFlagMask11(k), (f & 1u) || k == 2 ? 1u : 0u) << k;
    EXPECT_EQ(RegKindFlagBit8(k), (f >> 8) & 1u) << k;
    EXPECT_EQ(RegKindFlagBit9(k), (f >> 9) & 1u) << k;
  }
}

TEST(RegisterKinds, KindsWithoutARowAnswerNothing) {
  // An unknown kind must answer null, zero or None rather than index past the table, even for
  // 0xffffffff.
  for (uint32_t k : {kRegKindEmptyExtension, 125u, 0xffffffffu}) {
    EXPECT_EQ(RegKindRowOf(k), nullptr);
    EXPECT_EQ(RegKindName(k), nullptr);
    EXPECT_EQ(RegKindFlags(k), 0u);
    EXPECT_EQ(RegKindExtra(k), 0u);
    EXPECT_EQ(RegKindClass(k), VRegClass::None);
    EXPECT_EQ(RegKindFlagBit0(k), 0u);
    EXPECT_EQ(RegKindFlagBit7(k), 0u);
  }
}

}  // namespace
}  // namespace orv::sc
