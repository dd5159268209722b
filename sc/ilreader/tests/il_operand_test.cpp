// Operand-token queries, modifier edits and the decoding of one operand group.
#include <gtest/gtest.h>

#include "analysis/il/il_tokens.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/tests/il_reader_test_support.h"

namespace orv::sc::testing {
namespace {

// Checks how IL operand tokens are read and edited, from single bit fields up to a whole operand
// group. A token holds the register number and type plus flags that announce further words: bit 22
// a modifier word, bit 25 a second dimension, bit 26 an immediate. The query tests cover tokens
// with and without the modifier word, because its absence means defaults rather than an error. The
// last test feeds complete groups to DecodeILOperand and checks both the recorded parts and the
// returned end pointer.
constexpr uint32_t kMod = 1u << 22, kDim = 1u << 25, kImm = 1u << 26;

TEST(IlOperand, RegisterNumbers) {
  // Bit 27 marks the 16-bit number as negative: 0xFFFF reads as -1 with it and as 65535 without
  // it.
  const uint32_t minusOne = il::IlOperandToken(4, 0xFFFF) | (1u << 27);
  EXPECT_EQ(ILRegisterNumber(minusOne, nullptr), -1);
  EXPECT_EQ(ILRegisterNumber(il::IlOperandToken(4, 0xFFFF), nullptr), 0xFFFF);
  // A relatively addressed operand has no fixed register, so the answer is -1 and not the 3 in the
  // token.
  EXPECT_EQ(ILOperandRegisterNumber(il::IlOperandToken(34, 3) | (2u << 23), nullptr), -1);

  ReaderFixture f;
  const uint32_t fog = il::IlOperandToken(16, 2);
  EXPECT_EQ(ILRegisterNumber(fog, f.compiler), 2);
  // The remapping of number 2 to 15 depends on this chip flag, so a call without a compiler keeps
  // the number as written.
  f.compiler->chip->flagWord |= 0x80;
  EXPECT_EQ(ILRegisterNumber(fog, f.compiler), 15);
  EXPECT_EQ(ILRegisterNumber(fog, nullptr), 2);

  uint32_t token = il::IlOperandToken(4, 5);
  IlSetRegisterNumber(&token, -2);
  EXPECT_EQ(token, il::IlOperandToken(4, 0xFFFE) | (1u << 27));
  // Going back to a positive number must also clear bit 27, hence the comparison of the whole
  // token.
  IlSetRegisterNumber(&token, 3);
  EXPECT_EQ(token, il::IlOperandToken(4, 3));
  EXPECT_TRUE(IlIsIndexableRegType(il::IlOperandToken(31, 0)));
  EXPECT_FALSE(IlIsIndexableRegType(il::IlOperandToken(4, 0)));
}

TEST(IlOperand, SourceModifierQueriesAndEdits) {
  uint32_t plain[1] = {il::IlOperandToken(4, 0)};
  EXPECT_EQ(ILSwizzleSelector(plain, 2), 2);
  // Without a modifier word channel i selects i, but a channel past w still gives -1.
  EXPECT_EQ(ILSwizzleSelector(plain, 4), -1);
  EXPECT_EQ(ILSourceNegateBits(plain), 0u);
  EXPECT_EQ(ILSourceX2(plain), -1);
  ILSourceSetNegate(plain, true, true, true, true);  // no modifier word: nothing changes
  EXPECT_EQ(plain[0], il::IlOperandToken(4, 0));

  // Each channel has four bits, the selector in the low three and negate on top. So 0x0123 makes x
  // read w, and 0x8008 negates x and w.
  uint32_t src[2] = {il::IlOperandToken(4, 0) | kMod, 0x0123 | 0x8008 | (1u << 20) | (1u << 18)};
  EXPECT_EQ(ILSwizzleSelector(src, 0), 3);
  EXPECT_EQ(ILSwizzleSelector(src, 3), 0);
  EXPECT_EQ(ILSourceNegateBits(src), 0x8008u);
  EXPECT_TRUE(ILSourceAbs(src));
  EXPECT_EQ(ILSourceX2(src), 1);
  // The four flags replace the old ones: negate on x and w goes away and only y, 0x0080, remains.
  ILSourceSetNegate(src, false, true, false, false);
  EXPECT_EQ(ILSourceNegateBits(src), 0x0080u);
  ILSourceClearNegate(src);
  ILSourceClearAbs(src);
  EXPECT_FALSE(ILSourceHasNegate(src));
  EXPECT_FALSE(ILSourceAbs(src));
  src[1] |= 0x4545;  // selectors 5, 4, 5, 4 over the old ones
  // The selector bits are 0x4567 here, so the reset has to overwrite each field; merging 0x3210 in
  // would leave stale bits.
  ILSourceResetSwizzle(src);
  EXPECT_EQ(src[1] & 0xFFFF, 0x3210u);
  EXPECT_EQ(src[1] >> 16 & 0xFF, 1u << 2);  // x2 kept
}

TEST(IlOperand, DestinationWriteModes) {
  uint32_t plain[1] = {il::IlOperandToken(4, 0)};
  EXPECT_EQ(ILDstWriteMode(plain, 1), 1u);
  EXPECT_FALSE(ILDstWritesConstant(plain));
  uint32_t dst[2] = {il::IlOperandToken(4, 0) | kMod, 0b01'00'11'01};  // x, y written 1, z off, w
  EXPECT_EQ(ILDstWriteMode(dst, 0), 1u);
  EXPECT_EQ(ILDstWriteMode(dst, 1), 3u);
  EXPECT_EQ(ILDstWriteMode(dst, 2), 0u);
  // A channel past w reads as written, the same answer as for a token without a modifier word.
  EXPECT_EQ(ILDstWriteMode(dst, 5), 1u);
  EXPECT_TRUE(ILDstWritesConstant(dst));
}

TEST(IlOperand, OperandKindsByOpcode) {
  EXPECT_TRUE(IlOperandIsInteger(145, 1));   // iadd
  EXPECT_FALSE(IlOperandIsInteger(3, 1));    // add
  EXPECT_TRUE(IlOperandIsInteger(196, 2));   // dldexp: the exponent
  EXPECT_FALSE(IlOperandIsInteger(196, 1));
  EXPECT_TRUE(IlOperandIsDouble(196, 1));
  EXPECT_TRUE(IlOperandIsDouble(553, 0));    // dsub
  EXPECT_EQ(IlHasExtendedResourceForm(136u | (1u << 28)), 1u << 28);
  EXPECT_EQ(IlHasExtendedResourceForm(200u | (1u << 26)), 1u << 26);
  EXPECT_EQ(IlHasExtendedResourceForm(200u | (1u << 28)), 0u);
  EXPECT_EQ(IlHasExtendedResourceForm(3u | (1u << 28)), 0u);
  // The three values fit n - 1 kept to two bits, so 0 wraps round to 3.
  EXPECT_EQ(IlSamplerFieldCode(1), 0u);
  EXPECT_EQ(IlSamplerFieldCode(2), 1u);
  EXPECT_EQ(IlSamplerFieldCode(0), 3u);
}

TEST(IlOperand, DecodingOneGroup) {
  IlOperandPart parts[2];
  // r7 with a modifier: one part, index = the number.
  const uint32_t simple[] = {il::IlOperandToken(4, 7) | kMod, 0x3210, 99};
  // The returned pointer is the start of the next group; the trailing 99 must stay unread.
  EXPECT_EQ(DecodeILOperand(simple, parts), simple + 2);
  EXPECT_EQ(parts[0].modifier, simple + 1);
  EXPECT_EQ(parts[0].index, 7);
  EXPECT_TRUE(parts[0].hasIndex);

  // cb1[a0.x + 4] with the address operand's modifier, then a second
  // dimension with its own modifier and an immediate.
  const uint32_t address = il::IlOperandToken(3, 0) | kMod;
  const uint32_t second = il::IlOperandToken(0, 0) | kMod | kImm;
  const uint32_t twoDim[] = {il::IlOperandToken(31, 1) | kMod | kDim | kImm | (2u << 23),
                             0x3210, address, 0, 4, second, 0x1111, 6, 99};
  // Eight words are consumed: token, modifier, address, its modifier, immediate 4, second token,
  // its modifier, immediate 6.
  EXPECT_EQ(DecodeILOperand(twoDim, parts), twoDim + 8);
  EXPECT_EQ(parts[0].address, twoDim + 2);
  EXPECT_EQ(parts[0].addressModifier, twoDim + 3);
  EXPECT_EQ(parts[0].index, 4);
  EXPECT_EQ(parts[1].token, twoDim + 5);
  // The second dimension's modifier word is stepped over but not recorded; index 6 comes from the
  // word after it.
  EXPECT_EQ(parts[1].modifier, nullptr);
  EXPECT_EQ(parts[1].index, 6);

  // An address operand without bit 22 has no modifier word.
  const uint32_t bare[] = {il::IlOperandToken(31, 0) | (2u << 23), il::IlOperandToken(3, 0), 99};
  EXPECT_EQ(DecodeILOperand(bare, parts), bare + 2);
  // parts still holds the previous decode, so null and false here also show that old fields are
  // reset.
  EXPECT_EQ(parts[0].addressModifier, nullptr);
  EXPECT_FALSE(parts[0].hasIndex);

  // A negative temporary as index.
  const uint32_t negative[] = {il::IlOperandToken(4, 0xFFFE) | (1u << 27)};
  DecodeILOperand(negative, parts);
  EXPECT_EQ(parts[0].index, -2);
}

}  // namespace
}  // namespace orv::sc::testing
