// Register-file addressing, clamping, aligned blocks, buffers and colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "driver/runtime/svp_runtime.h"
#include "driver/runtime/tests/svp_test_program.h"

namespace orv::svp {
namespace {

using test::TestMachine;

// Checks the runtime's low-level helpers against values worked out by hand, without running a
// program. The register tests build a TestMachine, whose layout supplies the base of each area,
// and compare the address or clamped index of a register word with plain arithmetic. The later
// tests need no machine: they pass values, a buffer or a callback table to a helper and look at
// what comes back. AllocLog records its calls in static members, so the allocation test clears
// them before it starts.
TEST(SvpRegisterAddress, LayoutByType) {
  TestMachine m;
  SvpRegisterLayout& l = m.layout;
  const uint64_t r = l.typeBase[kSvpTypeTemp];
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeTemp, 3, 2)), r + 3 * 64 + 2 * 16);
  // Integer constants are shared by the four lanes and take one word a component: register 2,
  // component 1 is word 4 * 2 + 1 = 9, 36 bytes in.
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeIntConst, 2, 1)), l.typeBase[2] + 4 * (4 * 2 + 1));
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeBool, 5, 3)), l.typeBase[0] + 4 * 5);
  // A loop register spans eight words, so register 1, component 2 is word 10.
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeLoop, 1, 2)), l.typeBase[6] + 4 * (8 + 2));
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeInternal, 9, 3)), l.typeBase[63] + 16 * 9);
  // Constant-buffer and immediate-buffer registers share the literal area.
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeConstBuffer, 4, 1)), l.typeBase[32] + 4 * 17);
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeImmConstBuffer, 4, 1)), l.typeBase[32] + 4 * 17);
  // The bank selects a block of perBank constants.
  l.constantBank = 1;
  // With 17 constants a bank, constant 2 of bank 1 is constant 19 overall, and its component 1 is
  // word 4 * 19 + 1 = 77.
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeFloatConst, 2, 1)), l.typeBase[1] + 4 * (4 * (17 + 2) + 1));
  EXPECT_EQ(SvpRegisterTypeBase(l, SvpMakeWord(kSvpTypeFloatConst, 0)), l.typeBase[1] + 17 * 16);
  // A flat layout puts every component at offset 0; input arrays add the vertex.
  l.flatComponents = 1;
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeTemp, 3, 2)), r + 3 * 64);
  l.flatComponents = 0;
  l.inputArraySwitch = 0;
  // The vertex number sits in the word from bit 25 up. Vertex 2 skips two blocks of 16 inputs at
  // 64 bytes each, 2048 bytes, on top of the 64 for input 1.
  EXPECT_EQ(svpRegisterAddress(l, SvpMakeWord(kSvpTypeInput, 1, 0) | 2u << 25),
            l.typeBase[5] + 64 + 2 * 16 * 64);
}

TEST(SvpRegisterAddress, IndexedConstantAddressesInternalRegister) {
  TestMachine m;
  // An entry keeps the constant's index in its low half and the component from bit 16, so the
  // first one names constant 5, component 2.
  const uint32_t list[] = {5 | 2u << 16, 6};
  m.layout.indexedConstantSwitch = 1;
  m.layout.indexedConstants = list;
  m.layout.indexedConstantCount = 2;
  EXPECT_EQ(SvpFindIndexedConstant(m.layout, SvpMakeWord(kSvpTypeFloatConst, 5, 2)), 0);
  // List position 0 lands in internal register 7, not in the float constant area.
  EXPECT_EQ(svpRegisterAddress(m.layout, SvpMakeWord(kSvpTypeFloatConst, 5, 2)),
            svpRegisterAddress(m.layout, SvpMakeWord(kSvpTypeInternal, 7)));
  EXPECT_EQ(SvpFindIndexedConstant(m.layout, SvpMakeWord(kSvpTypeFloatConst, 5, 1)), -1);
  m.layout.indexedConstantCount = 0;
  EXPECT_EQ(SvpFindIndexedConstant(m.layout, SvpMakeWord(kSvpTypeFloatConst, 5, 2)), -1);
}

TEST(SvpRegisterAddress, RegistersWithoutStorageHaveNoAddress) {
  TestMachine m;
  // Past the count, a type without an area, and the float constants of a pipeline without any.
  EXPECT_EQ(svpRegisterAddress(m.layout, SvpMakeWord(kSvpTypeTemp, 16)), kSvpNoRegister);
  EXPECT_EQ(svpRegisterAddress(m.layout, SvpMakeWord(40, 0)), kSvpNoRegister);
  EXPECT_EQ(svpRegisterAddress(m.layout, SvpMakeWord(kSvpTypeInputV, 0)), kSvpNoRegister);
  // The machine still reserves 16 bytes for float constants here, so the missing address comes
  // from the count of 0 and not from a base of 0.
  TestMachine none(0);
  EXPECT_EQ(svpRegisterAddress(none.layout, SvpMakeWord(kSvpTypeFloatConst, 0)), kSvpNoRegister);
  // With a count of 0 there is no last register to clamp to, so the word comes back unchanged.
  EXPECT_EQ(svpClampRegisterIndex(none.layout, SvpMakeWord(kSvpTypeFloatConst, 3)),
            SvpMakeWord(kSvpTypeFloatConst, 3));
}

TEST(SvpClampRegisterIndex, CountsByType) {
  TestMachine m(257);
  struct Case {
    uint32_t type, index, expected;
  } cases[] = {
      {kSvpTypeConstBuffer, 60000, 60000},  // never clamped
      {40, 9, 0},                           // other types hold one register
      {kSvpTypeFloatConst, 300, 256},
      {kSvpTypeTemp, 15, 15},
      {kSvpTypeTemp, 16, 15},
      {kSvpTypeInternal, 400, 351},
      {kSvpTypeAbsolute, 77, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SvpWordIndex(svpClampRegisterIndex(m.layout, SvpMakeWord(c.type, c.index, 2))), c.expected)
        << "type " << c.type;
}

TEST(SvpColor, PackAndUnpack) {
  // Alpha is the top byte, then red, green and blue. Values are clamped to 0..1 and truncated, not
  // rounded: 0.5 * 255 = 127.5 gives 0x7F.
  EXPECT_EQ(SvpPackColor(1.0f, 0.5f, -0.2f, 2.0f), 0xFFFF7F00u);
  // NaN packs as 0, and the huge values must be clamped before the conversion to an integer, which
  // C++ leaves undefined out of range. 0.999 * 255 = 254.7 gives 254.
  EXPECT_EQ(SvpPackColor(NAN, 1e30f, -1e30f, 0.999f), 0x0000FF00u | 254u << 24);
  float rgba[4];
  SvpUnpackColor(rgba, 0xFF000000u);
  EXPECT_EQ(rgba[0], 0.0f);
  EXPECT_EQ(rgba[1], 0.0f);
  EXPECT_EQ(rgba[2], 0.0f);
  EXPECT_EQ(rgba[3], 1.0f);
}

TEST(SvpValues, SignTestsAndClamp) {
  // Negative zero has its sign bit set but is not counted, while a NaN with the sign bit set is,
  // although a float comparison with 0 would be false for it.
  EXPECT_EQ(SvpIsNegativeNonZero(0x80000000u), 0);
  EXPECT_EQ(SvpIsNegativeNonZero(0xBF800000u), 1);
  EXPECT_EQ(SvpIsNegativeNonZero(0xFFC00000u), 1);
  EXPECT_EQ(SvpClamp(-2.0f, -1.0f, 1.0f), -1.0f);
  EXPECT_TRUE(std::isnan(SvpClamp(NAN, -1.0f, 1.0f)));
  // Differences in bits 8-15 and 24-31 of the second word do not matter; the next line changes
  // bits 16-23, and they do.
  EXPECT_EQ(SvpSameOperand(1, 0x00AB00CD, 3, 1, 0xFFABFFCD, 3), 1);
  EXPECT_EQ(SvpSameOperand(1, 0x00AB00CD, 3, 1, 0x00AC00CD, 3), 0);
  // Both outputs start at 9 so that one left unwritten would show. Component 1 has its selector
  // from bit 6 and its negate flag at bit 9.
  uint32_t sel = 9, neg = 9;
  EXPECT_EQ(SvpSourceComponent(SvpMakeWord(4, 1), 3u << 6 | 1u << 9, 1, &sel, &neg), SvpMakeWord(4, 1, 3));
  EXPECT_EQ(sel, 3u);
  EXPECT_EQ(neg, 1u);
}

struct AllocLog {
  static inline std::vector<size_t> asked;
  static inline std::vector<std::pair<void*, size_t>> released;
  static void* Alloc(size_t n) {
    asked.push_back(n);
    return std::calloc(1, n);
  }
  static void Release(void* p, size_t n) {
    released.push_back({p, n});
    std::free(p);
  }
};

TEST(SvpAlignedAlloc, HeaderAndSizes) {
  SvpAllocCallbacks cb;
  cb.allocZeroed = AllocLog::Alloc;
  cb.release = AllocLog::Release;
  AllocLog::asked.clear();
  AllocLog::released.clear();
  void* block = SvpAllocAligned(cb, 100, 16);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(AllocLog::asked.size(), 1u);
  // 100 bytes grow by 31: 16 for the header in front of the block and up to 15 to reach the
  // alignment.
  EXPECT_EQ(AllocLog::asked[0], 131u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  SvpFreeAligned(cb, block);
  ASSERT_EQ(AllocLog::released.size(), 1u);
  // The release callback gets the size the caller asked for, not the padded 131.
  EXPECT_EQ(AllocLog::released[0].second, 100u);
  EXPECT_LE(static_cast<uint8_t*>(AllocLog::released[0].first) + 16, static_cast<uint8_t*>(block));
  // No executable callback, a padded size past the header's words, a bad alignment.
  EXPECT_EQ(SvpAllocAlignedExecutable(cb, 16, 16), nullptr);
  EXPECT_EQ(SvpAllocAligned(cb, SIZE_MAX - 8, 16), nullptr);
  EXPECT_EQ(SvpAllocAligned(cb, 16, 24), nullptr);
  // Still one request, so the refused ones never reached Alloc.
  EXPECT_EQ(AllocLog::asked.size(), 1u);
  SvpFreeAligned(cb, nullptr);
}

TEST(SvpBuffer, RoomNeverWraps) {
  SvpBuffer b;
  SvpBuffer::Init(&b, nullptr, 0);
  EXPECT_EQ(b.alignment, 64u);
  EXPECT_EQ(SvpBuffer::End(&b), nullptr);
  b.capacity = 100;
  b.length = 90;
  EXPECT_EQ(SvpBuffer::HasRoom(&b, 9), 1);
  // A request that would fill the buffer exactly is refused: 90 + 10 is not below 100.
  EXPECT_EQ(SvpBuffer::HasRoom(&b, 10), 0);
  // Added to the length of 90 this would wrap round to 39 and seem to fit.
  EXPECT_EQ(SvpBuffer::HasRoom(&b, SIZE_MAX - 50), 0);
  EXPECT_EQ(SvpBuffer::CheckRoom(&b, SIZE_MAX), 3);
  EXPECT_EQ(SvpBuffer::HasRoom(nullptr, 1), 0);
  EXPECT_EQ(SvpBuffer::Length(nullptr), 0u);
}

TEST(SvpRegisterInterface, StoresNameAndStateBit) {
  SvpAllocCallbacks cb;
  SvpInterfaceRecord rec;
  SvpRegisterInterface(rec, cb, "SIL_IF", 0x8000000);
  EXPECT_EQ(rec.present, 0u);
  // Static so that the lambda can name it without a capture; one with captures would not convert
  // to a plain function pointer. Just its address matters.
  static int token;
  cb.getInterface = [](uint32_t, const char*) -> void* { return &token; };
  SvpRegisterInterface(rec, cb, "A_VERY_LONG_INTERFACE_NAME", 0x8000000);
  EXPECT_EQ(rec.present, 1u);
  EXPECT_EQ(rec.stateBit, 0x8000000u);
  // The name is cut to 15 characters and stays null-terminated.
  EXPECT_STREQ(rec.name, "A_VERY_LONG_INT");
}

}  // namespace
}  // namespace orv::svp
