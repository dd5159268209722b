// Literal values of constant-defining instructions in the stage output record.
#include <gtest/gtest.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/literals.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/literal_recording.h"
#include "sc/core/tests/test_assembler.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc {
namespace {

// Points every output slot of the handle at one output record, backed by three lists of 8 entries
// and three tables of 4 rows. RecordInstLiterals is checked through the lists, EmitLiteralOperand
// through the table rows.
struct LiteralFixture : testing::CfgFixture {
  SCHandle handle{};
  SCCompileOutput out{};
  SCLiteralEntry lists[3][8] = {};
  SCLiteralRow rows[3][4] = {};
  testing::NullAssembler assembler;
  LiteralFixture() {
    for (auto& slot : handle.outputSlots) slot = &out;
    for (int k = 0; k < 3; ++k) {
      out.lists[k] = lists[k];
      out.listCapacity[k] = 8;
      out.tables[k] = rows[k];
      out.tableCapacity[k] = 4;
    }
    c->handle = &handle;
  }
  // The handle is a member and dies before the base fixture, so the compiler must let go of it
  // first.
  ~LiteralFixture() { c->handle = nullptr; }
  // A constant definition of (kind, number) with per-channel {type, value}
  // and the known channels.
  IRInst* Def(uint32_t kind, int32_t number, const TypedValue (&values)[4], uint8_t known) {
    IRInst* inst = NewIRInst(IrOp::IrMovFloat, c);
    inst->GetOperand(0)->kind = kind;
    inst->GetOperand(0)->number = number;
    // Each channel takes two words, type then value: x uses words 13 and 14, w uses 19 and 20.
    for (uint32_t ch = 0; ch < 4; ++ch) {
      inst->OpWord(13 + 2 * ch) = values[ch].type;
      inst->OpWord(14 + 2 * ch) = values[ch].value;
    }
    inst->knownBits = known;
    return inst;
  }
};

TEST(RecordInstLiterals, IntegerConstantWithTwoKnownChannels) {
  LiteralFixture f;
  const TypedValue v[4] = {{kValueInt, 7}, {kValueInt, 8}, {kValueInt, 9}, {kValueInt, 10}};
  // Kind 14 goes to list 1. Known bits 0b0101 select x and z, giving two entries with the register
  // number in word 0, the channel in word 1 and the value in word 6.
  RecordInstLiterals(f.Def(14, 3, v, 0b0101), &f.assembler, f.c);
  ASSERT_EQ(f.out.listCount[1], 2u);
  EXPECT_EQ(f.lists[1][0].words[0], 3u);
  EXPECT_EQ(f.lists[1][0].words[1], 0u);
  EXPECT_EQ(f.lists[1][0].words[6], 7u);
  EXPECT_EQ(f.lists[1][1].words[1], 2u);
  EXPECT_EQ(f.lists[1][1].words[6], 9u);
  EXPECT_EQ(f.out.listCount[0] + f.out.listCount[2], 0u);
}

TEST(RecordInstLiterals, RawBitsSplitIntoSignExtendedHalves) {
  LiteralFixture f;
  const TypedValue v[4] = {{kValueBits, 0x8001FFFEu}, {}, {}, {kValueFloat, 0x3F800000u}};
  // Only w is marked known, yet x is expected too: a raw-bits channel is recorded without its
  // known bit. Its low half 0xFFFE is -2 as a 16-bit number, hence 0xFFFFFFFE.
  RecordInstLiterals(f.Def(13, 5, v, 0b1000), &f.assembler, f.c);
  ASSERT_EQ(f.out.listCount[0], 2u);
  const SCLiteralEntry& bits = f.lists[0][0];
  EXPECT_EQ(bits.words[0], 5u);
  EXPECT_EQ(bits.words[1], 0u);
  EXPECT_EQ(bits.words[2], 0xFFFFFFFEu);  // low half, sign-extended
  EXPECT_EQ(bits.words[4], 0xFFFF8001u);  // high half
  EXPECT_EQ(f.lists[0][1].words[1], 3u);
  EXPECT_EQ(f.lists[0][1].words[6], 0x3F800000u);
}

TEST(RecordInstLiterals, OtherKindsAndNoRecordRecordNothing) {
  LiteralFixture f;
  const TypedValue v[4] = {{kValueInt, 1}, {kValueInt, 1}, {kValueInt, 1}, {kValueInt, 1}};
  RecordInstLiterals(f.Def(0, 1, v, 0xF), &f.assembler, f.c);  // a temporary
  f.c->handle = nullptr;
  // Kind 14 would be recorded if a handle were attached; without one the call must return and
  // leave the counts at zero.
  RecordInstLiterals(f.Def(14, 1, v, 0xF), &f.assembler, f.c);
  for (uint32_t n : f.out.listCount) EXPECT_EQ(n, 0u);
}

TEST(EmitLiteralOperand, BooleanConstantRecordsWrittenChannelsOnly) {
  LiteralFixture f;
  const TypedValue v[4] = {{kValueInt, 1}, {kValueInt, 0}, {kValueInt, 1}, {kValueInt, 7}};
  IRInst* def = f.Def(3, 2, v, 0xF);
  // Mask bytes are inverted: 1 means the channel is not written, 0 that it is.
  def->SetWriteMaskByte(2, 1);  // z is not written
  f.assembler.Attach(nullptr, 0, f.c);
  f.assembler.EmitLiteralOperand(def);
  ASSERT_EQ(f.out.tableCount[kLiteralBool], 1u);
  const SCLiteralRow& row = f.rows[kLiteralBool][0];
  EXPECT_EQ(row.xyzw[0], 1u);
  EXPECT_EQ(row.xyzw[1], 0u);
  EXPECT_EQ(row.xyzw[2], 0u);  // left alone
  EXPECT_EQ(row.xyzw[3], 0u);  // 7 is not 1
  // A zero in z could also have been stored there, so a nonzero marker shows that a second
  // emission does not touch the channel.
  f.rows[kLiteralBool][0].xyzw[2] = 0x55;
  f.assembler.EmitLiteralOperand(def);
  EXPECT_EQ(row.xyzw[2], 0x55u);
}

TEST(EmitLiteralOperand, LiteralBufferTakesAllFourChannelsUnderTheResultNumber) {
  LiteralFixture f;
  static_cast<testing::TestChip*>(f.c->chip)->config.literalCbRequested = true;
  const TypedValue v[4] = {{kValueFloat, 1}, {kValueFloat, 2}, {kValueFloat, 3}, {kValueFloat, 4}};
  IRInst* def = f.Def(13, 9, v, 0xF);
  // With every channel masked off, the four values can reach the row only through the literal
  // buffer path.
  for (uint32_t ch = 0; ch < 4; ++ch) def->SetWriteMaskByte(ch, 1);  // nothing written
  f.assembler.Attach(nullptr, 0, f.c);
  f.assembler.EmitLiteralOperand(def);
  ASSERT_EQ(f.out.tableCount[kLiteralFloat], 1u);
  const SCLiteralRow& row = f.rows[kLiteralFloat][0];
  EXPECT_EQ(row.reg, 9u);
  // The values are raw words, not converted floats, so channel ch holds the integer ch + 1.
  for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(row.xyzw[ch], ch + 1);
  // Without the buffer no channel of it is written.
  static_cast<testing::TestChip*>(f.c->chip)->config.literalCbRequested = false;
  f.out.tableCount[kLiteralFloat] = 0;
  f.assembler.EmitLiteralOperand(def);
  EXPECT_EQ(f.out.tableCount[kLiteralFloat], 0u);
}

}  // namespace
}  // namespace orv::sc
