/*
 * Checks the words built for IL operands by reading them back as text. A register or source
 * operand is placed in a minimal stream around one mov, the disassembler decodes it, and the
 * resulting line is compared, so register type, number, swizzle, sign, mask and index are all seen
 * together. Condition rules and the ALU opcode table are plain lookups and are checked directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/il/il_disassembler.h"
#include "arb/arb_il_opcodes.h"
#include "arb/arb_il_operands.h"
#include "arb/arb_keywords.h"

namespace orv::arb {
namespace {

// "mov dst, src" in a vertex stream, disassembled: the builders' words are
// read back by the IL decoders, not by this file.
std::string MovLine(const ArbTokens& dst, const ArbTokens& src) {
  // The destination goes before the source, and the end opcode closes the stream. A wrong operand
  // length would make the decoder take the following words for something else, which is why the
  // error count and the reached end are checked along with the text.
  ArbTokens words = {1, 0x200, kIlMov};
  words.insert(words.end(), dst.begin(), dst.end());
  words.insert(words.end(), src.begin(), src.end());
  words.push_back(il::kIlOpEnd);
  il::IlDisasmOutcome outcome;
  const std::string text = il::DisassembleIlText(words, &outcome);
  EXPECT_EQ(outcome.errorCount, 0u) << text;
  EXPECT_TRUE(outcome.reachedEnd) << text;
  // Cuts out the one instruction line without its newline; a suffix such as _sat stays in the
  // result.
  const std::size_t start = text.find("mov");
  return text.substr(start, text.find('\n', start) - start);
}

// Serves destinations and sources alike; the modifier word passed in decides which, holding write
// bits for one and a swizzle for the other.
ArbTokens Register(std::uint32_t type, std::uint32_t number, std::uint32_t modifier) {
  ArbTokens out;
  AppendArbRegister(out, type, number, modifier);
  return out;
}
ArbTokens Source(const ArbIlSource& s, std::uint32_t modifier) {
  ArbTokens out;
  AppendArbSourceOperand(out, s, modifier);
  return out;
}
// Writes all four components, which the disassembler prints as plain r0 without a mask.
const ArbTokens kR0 = Register(kIlTypeTemp, 0, ArbIlWriteBits(kMaskXyzw));

TEST(ArbIlOperands, SourceModifiers) {
  struct Case {
    ArbSwizzle swizzle;
    bool negate, absolute;
    std::uint32_t type;
    const char* text;
  };
  // The last row asks for -y, -z, w, -x of a register that holds only x. The first three become
  // the constants 0, 0 and 1, the minus signs on y and z are dropped, and only the final x keeps
  // its sign, giving 001x_neg(w).
  const Case cases[] = {
      {kIdentitySwizzle, false, false, kIlTypeTemp, "mov r0, r1"},
      {{kSelW, kSelZ, kSelY, kSelX}, false, false, kIlTypeTemp, "mov r0, r1.wzyx"},
      // Constants and negated selectors of an extended swizzle.
      {{kSelZero, kSelOne, kSelNegY, kSelNegOne}, false, false, kIlTypeTemp, "mov r0, r1.01y1_neg(zw)"},
      // A negated operand flips every negate bit, so -(-y) reads y.
      {{kSelX, kSelNegY, kSelZ, kSelW}, true, false, kIlTypeTemp, "mov r0, r1_neg(xzw)"},
      {{kSelX, kSelX, kSelX, kSelX}, false, true, kIlTypeTemp, "mov r0, r1.x_abs"},
      // Type 16 keeps x only: y and z read 0.0, w 1.0 (a vertex stream names it oFog).
      {kIdentitySwizzle, false, false, kIlTypeFog, "mov r0, oFog1.x001"},
      {{kSelNegY, kSelNegZ, kSelW, kSelNegX}, false, false, kIlTypeFog, "mov r0, oFog1.001x_neg(w)"},
  };
  // The type is passed twice because the modifier depends on it: the same swizzle gives different
  // selectors for a temp and for type 16.
  for (const Case& c : cases)
    EXPECT_EQ(MovLine(kR0, Register(c.type, 1, MakeArbSourceModifier(c.swizzle, c.negate, c.absolute, c.type))),
              c.text);
}

TEST(ArbIlOperands, DestinationModifiers) {
  const ArbTokens r1 = Register(kIlTypeTemp, 1, kArbIlIdentitySwizzle);
  EXPECT_EQ(MovLine(Register(kIlTypeTemp, 0, MakeArbDestinationModifier(kMaskX | kMaskW, false, kIlTypeTemp)), r1),
            "mov r0.x__w, r1");
  EXPECT_EQ(MovLine(Register(kIlTypeTemp, 0, MakeArbDestinationModifier(kMaskXyzw, true, kIlTypeTemp)), r1),
            "mov_sat r0, r1");
  // result.depth.z: the scalar output's x, always clamped.
  EXPECT_EQ(MovLine(Register(kIlTypeDepthOut, 0, MakeArbDestinationModifier(kMaskXyzw, false, kIlTypeDepthOut)), r1),
            "mov_sat oDepth0.x___, r1");
  // The requested y mask turns into x here, just as the full mask did for depth, and the clamp
  // appears although saturation was not asked for.
  EXPECT_EQ(MovLine(Register(kIlTypeStencilOut, 0, MakeArbDestinationModifier(kMaskY, false, kIlTypeStencilOut)), r1),
            "mov_sat oStencil0.x___, r1");
}

TEST(ArbIlOperands, OperandForms) {
  const std::uint32_t identity = kArbIlIdentitySwizzle;
  ArbIlSource cb;
  cb.type = kIlTypeConstBuffer;
  cb.number = 5;
  EXPECT_EQ(MovLine(kR0, Source(cb, identity)), "mov r0, cb0[5]");
  // Once the operand is relative, the offset comes from immediate and number no longer shows: 5
  // gives way to r7.x+3. In the register mode below, number stays the offset, as in c[a0+4].
  cb.relative = true;
  cb.relativeMode = kIlRelativeAddress;
  cb.addressRegister = 7;
  cb.immediate = 3;
  EXPECT_EQ(MovLine(kR0, Source(cb, ArbIlReplicate(kIlSelY))), "mov r0, cb0[r7.x+3].y");
  ArbIlSource c;
  c.type = kIlTypeConst;
  c.number = 4;
  c.relative = true;
  c.relativeMode = kIlRelativeRegister;
  EXPECT_EQ(MovLine(kR0, Source(c, identity)), "mov r0, c[a0+4]");
  ArbIlSource x;
  x.type = kIlTypeIndexedTemp;
  x.relative = true;
  x.relativeMode = kIlRelativeAddress;
  x.addressRegister = 3;
  x.addressComponent = 2;
  x.immediate = 48;
  // An indexed temp is used as a destination here, so the source builder receives write bits
  // instead of a swizzle. Component 2 selects z of the address register.
  EXPECT_EQ(MovLine(Source(x, ArbIlWriteBits(kMaskXyzw)), Register(kIlTypeTemp, 1, identity)), "mov x0[r3.z+48], r1");
  // Mode 3 carries no word: the stream stays walkable, the text shows no index.
  c.relativeMode = kIlRelativeBinding;
  EXPECT_EQ(MovLine(kR0, Source(c, identity)), "mov r0, c");
}

TEST(ArbIlOperands, ConditionRules) {
  struct Case {
    std::uint16_t rule;
    std::uint32_t conditionRegister, relation;
    bool always;
  };
  // A plain rule reads condition register 0; adding kCondSet0 or kCondSet1 moves it to 1 or 2 and
  // leaves the relation alone. TR and FL come back as Eq and Ne with always set, so a caller must
  // look at always to tell them from real EQ and NE tests.
  const Case cases[] = {
      {kCondEq, 0, kIlRelationEq, false},         {kCondGe, 0, kIlRelationGe, false},
      {kCondGt, 0, kIlRelationGt, false},         {kCondLe, 0, kIlRelationLe, false},
      {kCondLt, 0, kIlRelationLt, false},         {kCondNe, 0, kIlRelationNe, false},
      {kCondTr, 0, kIlRelationEq, true},          {kCondFl, 0, kIlRelationNe, true},
      {kCondGt + kCondSet0, 1, kIlRelationGt, false}, {kCondLt + kCondSet1, 2, kIlRelationLt, false},
      {kCondFl + kCondSet1, 2, kIlRelationNe, true},
  };
  for (const Case& c : cases) {
    const ArbConditionRelation r = ArbConditionRelationOf(c.rule);
    EXPECT_TRUE(r.valid) << c.rule;
    EXPECT_EQ(r.conditionRegister, c.conditionRegister) << c.rule;
    EXPECT_EQ(r.relation, c.relation) << c.rule;
    EXPECT_EQ(r.always, c.always) << c.rule;
  }
  // Zero and the value after kCondLast lie just outside the valid rules on either side.
  EXPECT_FALSE(ArbConditionRelationOf(0).valid);
  EXPECT_FALSE(ArbConditionRelationOf(kCondLast + 1).valid);
}

TEST(ArbIlOperands, AluTableCoversBothStagesWithoutGaps) {
  // Every row names IL in at least one stage; opcodes the parser expands
  // away (PK2H ...) and the non-ALU groups have no row.
  for (unsigned op = 0; op < 148; ++op) {
    const ArbAluRow* row = FindArbAluRow(static_cast<std::uint16_t>(op));
    // Opcodes without a row are skipped, so this loop checks only the rows that exist; the lines
    // after it name opcodes that must have none.
    if (!row) continue;
    EXPECT_EQ(row->opcode, op);
    EXPECT_TRUE(row->vertexIl != kIlNone || row->fragmentIl != kIlNone) << op;
    EXPECT_GE(row->sources, 1) << op;
    EXPECT_LE(row->sources, 3) << op;
  }
  for (const std::uint16_t op : {kOpTex, kOpKil, kOpPk2h, kOpIf, kOpUavAdd}) EXPECT_EQ(FindArbAluRow(op), nullptr) << op;
  // These two rows exist for one stage only, so a caller has to compare the IL of its stage with
  // kIlNone even after a row was found.
  EXPECT_EQ(FindArbAluRow(kOpCmp)->vertexIl, kIlNone);
  EXPECT_EQ(FindArbAluRow(kOpExp)->fragmentIl, kIlNone);
}

}  // namespace
}  // namespace orv::arb
