/*
 * Checks that `PackInputDeclarations` merges a three-channel and a one-channel input load into one
 * four-channel load and turns the members into moves from it. Each test builds declarations in the
 * entry block through the `Declarations` fixture, sometimes adds a reader, runs the pass once and
 * compares its result with the expected number of packs. The component info and swizzles then show
 * where each channel went.
 */
#include "sc/opt/inputs/pack_inputs.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kParameterKind = 41;  // PIVO
constexpr uint32_t kTexCoord = 24;   // INTEX

struct Declarations : CfgFixture {
  IrBuilder build{c};
  Declarations() { cfg->flags[0] |= kCfgLinkedMode; }
  IRInst* Declare(uint32_t kind, uint32_t mask, uint32_t attributes = 0) {
    IRInst* d = NewIRInst(IrOp::IrLoadInterp, c);
    d->ops[0].kind = kind;
    // The instruction's own id serves as its register number, so no two declarations share a
    // destination.
    d->ops[0].number = d->id;
    d->ops[0].swizzle = mask;
    d->OpWord(kWordAux) = attributes;
    // Each channel's value depends on its position (x 10, y 11, z 12, w 13), so a test can tell
    // which channel was moved.
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(d, ch, 3, 1, 10 + ch);
    entry->InsertDeclaration(d);
    return d;
  }
  IRInst* Read(IRInst* value) {
    build.SetInsertPoint(entry);
    return build.Create(IrOp::IrMovFloat, {value});
  }
  // Only the entry block is walked, where `Declare` inserts; a member rewritten to a move drops
  // out of the count.
  int32_t DeclarationCount() const {
    int32_t n = 0;
    for (IRInst* i = entry->FirstInst(); i; i = entry->NextInst(i)) n += i->Opcode() == IrOp::IrLoadInterp;
    return n;
  }
};

// One byte per channel, x in the lowest; a zero byte means written. In 0x01010001 only the second
// byte is zero, hence y.
constexpr uint32_t kXYZ = 0x01000000, kY = 0x01010001, kZW = 0x00000101;

TEST(PackInputDeclarations, ThreeAndOneChannelsShareTheTwoStaysAlone) {
  Declarations f;
  IRInst* three = f.Declare(kParameterKind, kXYZ);
  IRInst* one = f.Declare(kParameterKind, kY);
  IRInst* two = f.Declare(kParameterKind, kZW);
  IRInst* reader = f.Read(one);
  EXPECT_EQ(PackInputDeclarations(f.cfg), 1);
  EXPECT_EQ(two->Opcode(), IrOp::IrLoadInterp);  // untouched
  ASSERT_EQ(three->Opcode(), IrOp::IrMovFloat);
  ASSERT_EQ(one->Opcode(), IrOp::IrMovFloat);
  IRInst* packed = three->GetSourceInst(1);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(one->GetSourceInst(1), packed);
  EXPECT_EQ(packed->GetWriteMask(), kWriteAll);
  // Channels x, y, z of the first member, then y of the second.
  EXPECT_EQ(packed->GetOperandSwizzle(1), PackChannels(0, 1, 2, 1));
  EXPECT_EQ(GetComponentValue16(packed, 3), 11u);
  EXPECT_EQ(GetComponentTag(packed, 3), 3u);
  // Selector 4 fills the channels a member does not write. The y of `one` reads channel 3, where
  // the packed load holds it.
  EXPECT_EQ(three->GetOperandSwizzle(1), PackChannels(0, 1, 2, 4));
  EXPECT_EQ(one->GetOperandSwizzle(1), PackChannels(4, 3, 4, 4));
  // The member still comes before the code that reads it.
  EXPECT_TRUE(one->IsBefore(reader));
  // The packed load and the untouched `two`.
  EXPECT_EQ(f.DeclarationCount(), 2);
}

// With a reserved-input flag set only inputs strictly inside the bounds
// are packed; without one the bounds are not read.
TEST(PackInputDeclarations, ReservedInputBoundsLimitTheCandidates) {
  struct Case {
    uint8_t flags;
    int32_t low, high;
    int32_t packed;
  };
  // The inputs are 2 and 3. Bounds 1 and 4 admit both; a low of 2 or a high of 3 excludes one,
  // leaving the other no partner.
  for (const Case& k : {Case{0, 5, 6, 1}, Case{1, 1, 4, 1}, Case{2, 1, 4, 1}, Case{1, 2, 4, 0}, Case{3, 1, 3, 0}}) {
    Declarations f;
    f.cfg->reservedInputFlags = k.flags;
    f.cfg->reservedInputLow = k.low;
    f.cfg->reservedInputHigh = k.high;
    IRInst* three = f.Declare(kParameterKind, kXYZ);
    IRInst* one = f.Declare(kParameterKind, kY);
    three->OpWord(9) = 2;  // input registers 2 and 3
    one->OpWord(9) = 3;
    f.Read(one);
    EXPECT_EQ(PackInputDeclarations(f.cfg), k.packed) << int{k.flags} << " " << k.low << " " << k.high;
  }
}

// The channel counts alone would fit (three and one), so only the kind or the attribute word keeps
// these apart.
TEST(PackInputDeclarations, DifferentKindsOrAttributesNeverShare) {
  Declarations f;
  f.Declare(kParameterKind, kXYZ);
  f.Declare(kTexCoord, kY);
  f.Declare(kParameterKind, kY, 1);
  EXPECT_EQ(PackInputDeclarations(f.cfg), 0);
  EXPECT_EQ(f.DeclarationCount(), 3);
}

}  // namespace
}  // namespace orv::sc::testing
