/*
 * Checks how IL register types and operands become register kinds and virtual registers, and how
 * later edits of instructions and use lists keep to them. The mapping tests install a stage map on
 * the chip and query it, while the binding tests fill in raw operand fields, call
 * BindOperandRegisters and read back the registers it attached. Expected failures run inside
 * RunArmed, which returns the failure code so the test can go on.
 */
#include "sc/core/cfg/cfg_bind.h"

#include <gtest/gtest.h>

#include "sc/core/arena_hash.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/use_list.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

// Gives every type a row with kind -1, meaning unmapped, and then maps three of them. The chip
// keeps only a pointer to the rows, so the object must outlive the queries.
struct StageMap {
  StageRegisterRow rows[64];
  StageMap() {
    for (int32_t t = 0; t < 64; ++t) rows[t] = {t, -1};
    rows[4] = {4, 0};    // temporaries
    rows[1] = {1, 2};    // float constants
    rows[30] = {30, 0};  // mapped to R, though loop-relative operands ignore it
  }
};

// Packs a register token: type from bit 16, modifier flag at bit 22, relative mode from bit 23.
// Nothing is masked, so a type of 64 or more would spill into the modifier bit.
constexpr uint32_t Token(uint32_t ilType, uint32_t relative, bool modifier) {
  return (ilType << 16) | (relative << 23) | (modifier ? 1u << 22 : 0u);
}

TEST(IlRegisterKinds, StageMapAndRelativeOperands) {
  CfgFixture f;
  StageMap map;
  f.c->chip->stageRegisterMap = map.rows;
  EXPECT_EQ(RegKindForILType(f.c, 4), 0u);
  // An unmapped type and one past the 64 rows fail with the same code.
  EXPECT_EQ(f.c->RunArmed([&] { RegKindForILType(f.c, 9); }), 13);
  EXPECT_EQ(f.c->RunArmed([&] { RegKindForILType(f.c, 64); }), 13);

  // The available field says how many of the words may be read, so a case can cut the stream
  // short.
  struct Case {
    uint32_t words[3];
    uint32_t available;
    uint32_t kind;
  };
  const Case cases[] = {
      {{Token(30, 1, false), 1u << 16, 0}, 2, 77},  // loop-relative temp array
      {{Token(1, 1, true), 0, 1u << 16}, 3, 45},    // index word after the modifier token
      {{Token(5, 1, false), 1u << 16, 0}, 2, 46},
      {{Token(1, 1, false), 0, 0}, 2, 2},           // plain relative: the stage map
      {{Token(4, 0, false), 1u << 16, 0}, 2, 0},    // not relative
      {{Token(1, 1, false), 0, 0}, 1, 2},           // stream cut short
  };
  for (const Case& k : cases) EXPECT_EQ(RegKindForILToken(f.c, k.words, k.available), k.kind);
}

TEST(IlRegisterKinds, StaticTables) {
  EXPECT_EQ(ILTypeForKind(0), 4);
  EXPECT_EQ(ILTypeForKind(122), 27);
  EXPECT_EQ(ILTypeForKind(1), -1);
  EXPECT_EQ(ILTypeForKind(124), -1);
  // A code without a mapping gives -1 in these tables, where RegKindForILType fails instead.
  EXPECT_EQ(MapILUsageCode(25), 23);
  EXPECT_EQ(MapILUsageCode(26), -1);
  EXPECT_EQ(MapILRegisterType(7), 21);
  EXPECT_EQ(MapILRegisterType(0), 6);
  EXPECT_EQ(MapILRegisterType(59), 22);
  EXPECT_EQ(MapILRegisterType(60), -1);
  EXPECT_EQ(MapChannelCode(23), 25);
  EXPECT_EQ(MapChannelCode(25), -1);
  EXPECT_EQ(MapKindToILCode(6), 0);  // EP: IL type 14
  EXPECT_EQ(MapKindToILCode(1), -1);
}

TEST(OperandBinding, DefinitionsUsesAndFreshNumbers) {
  CfgFixture f;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->ops[0].kind = 0;
  inst->ops[0].number = 3;
  inst->ops[1].kind = 31;  // SPRITE
  inst->ops[1].number = 0;
  inst->ops[2].kind = 31;
  inst->ops[2].number = 0;
  // Read before binding, because the first operand takes this number and the counter then moves
  // downwards. Both sources name number 0 of the same kind and still get separate registers.
  const int32_t fresh = f.c->vnWords[0];
  BindOperandRegisters(f.cfg, inst);
  VRegInfo* result = inst->GetOperandReg(0);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->HasDef(inst));
  EXPECT_EQ(inst->ops[1].number, fresh);
  // Making the first register may take fresh numbers of its own (an
  // output's value register): the second is fresh all the same.
  EXPECT_LT(inst->ops[2].number, fresh);
  ASSERT_NE(inst->GetOperandReg(1), nullptr);
  EXPECT_NE(inst->GetOperandReg(1), inst->GetOperandReg(2));
  EXPECT_TRUE(inst->GetOperandReg(1)->HasUse(inst));

  // Unbinding clears the sources and the register table.
  f.entry->Append(inst);
  ArenaVector* values = ArenaVectorNew(f.c->arenas[1]);
  inst->SetCurrentValueList(values, f.c);
  UnbindAllRegisters(f.cfg);
  EXPECT_EQ(inst->GetCurrentValueList(f.c), nullptr);
  EXPECT_EQ(inst->ops[1].kind, 124u);
  EXPECT_EQ(inst->ops[1].number, -1);
  EXPECT_EQ(inst->ops[1].reg, nullptr);
  // Only the sources are reset; the result keeps its number.
  EXPECT_EQ(inst->ops[0].number, 3);
  EXPECT_TRUE(f.cfg->TestFlag(3));
  EXPECT_EQ(f.cfg->regTable->registers.elementCount, 0u);
}

TEST(OperandBinding, IlLiteralsComeFromTheLiteralMaps) {
  CfgFixture f;
  Arena* arena = f.c->arenas[1];
  f.cfg->literalRegs = ArenaMake<HashMap>(arena);
  f.cfg->literalRegs->Init(arena, ComparePointers, WangHashPointer, 16);
  f.cfg->literalSwizzles = ArenaMake<HashMap>(arena);
  f.cfg->literalSwizzles->Init(arena, ComparePointers, WangHashPointer, 16);
  VRegInfo* lit = VregFindOrCreate(f.c, 13, 2, 0);
  f.cfg->literalRegs->Insert(2, reinterpret_cast<Slot>(lit));
  f.cfg->literalSwizzles->Insert(2, 0x00010203);  // (w, z, y, x)

  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->ops[1].kind = 13;
  inst->ops[1].number = 2;
  inst->ops[1].swizzle = 0x00000001;  // (y, x, x, x)
  inst->ops[2].kind = 0;
  inst->ops[2].number = 1;
  BindOperandRegisters(f.cfg, inst);
  EXPECT_EQ(inst->GetOperandReg(1), lit);
  // The two swizzles are combined, lowest byte first. The operand picks y, then x three times; the
  // map holds w for x and z for y, so the result is z, w, w, w, or 0x03030302.
  EXPECT_EQ(inst->GetOperandSwizzle(1), 0x03030302u);
  EXPECT_EQ(lit->NumUses(), 0u);

  IRInst* missing = NewIRInst(IrOp::IrAddFloat, f.c);
  missing->ops[1].kind = 13;
  missing->ops[1].number = 7;
  EXPECT_EQ(f.c->RunArmed([&] { BindOperandRegisters(f.cfg, missing); }), 25);
  EXPECT_EQ(f.c->failureValue, 7u);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(InstEdits, KeptChannelsKillResultsAndFlagBit5) {
  CfgFixture f;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->ops[0].swizzle = 0;
  SetChannelKept(inst, 2);
  SetChannelKept(inst, 4);  // no such channel
  // Byte 2 is the only one changed; index 4 lies past the four channels and is ignored.
  EXPECT_EQ(inst->GetWriteMask(), 0x00020000u);
  SetFlagBit5(inst, true);
  EXPECT_TRUE(inst->flags[0] & 0x20);
  SetFlagBit5(inst, false);
  EXPECT_FALSE(inst->flags[0] & 0x20);

  IRInst* kill = NewIRInst(IrOp::IrKillEFloat, f.c);
  kill->ops[0].kind = 36;
  EXPECT_TRUE(ResultKindIs36(kill));
  kill->ops[0].kind = 0;
  EXPECT_FALSE(ResultKindIs36(kill));
  inst->ops[0].kind = 36;
  EXPECT_FALSE(ResultKindIs36(inst));  // not a kill
}

TEST(InstEdits, ClassCodeRefinesTheOpcodeRow) {
  CfgFixture f;
  int fetches = 0;
  for (uint32_t op = 0; op < 600; ++op) {
    const OpcodeInfo* info = f.c->GetOpcodeInfo(op);
    if (!info || info->classCode != 15 || !(info->FlagByte(16) & 1)) continue;
    IRInst* inst = NewIRInst(op, f.c);
    EXPECT_EQ(ClassCode(inst, f.c), 9) << op;  // sampling rows read as fetches
    ++fetches;
  }
  // Guards against a loop that skipped every opcode and so checked nothing.
  EXPECT_GT(fetches, 0);
}

TEST(InstEdits, LastSourceRegisterIsReadsTheAllocationOfTheLastSource) {
  CfgFixture f;
  f.cfg->flags[0] |= kCfgLinkedMode;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  ASSERT_EQ(add->NumSources(), 2);
  // Results on nodes 1 and 2, which the allocation puts on 100 + the id.
  a->SetOperandNumKindRaw(0, 1, 0);
  b->SetOperandNumKindRaw(0, 2, 0);
  // Indexed by node number; entry 0 is unused. Adding the ids to 100 keeps the two registers
  // distinct.
  int32_t assignment[3] = {-1, 100 + a->id, 100 + b->id};
  add->SetSource(1, a, false, f.c);
  add->SetSource(2, b, false, f.c);
  // Before allocation no register is assigned to anything.
  EXPECT_FALSE(LastSourceRegisterIs(add, 100 + b->id, f.c));
  f.cfg->regs.assignment = assignment;
  f.cfg->regs.capacity = 3;
  EXPECT_TRUE(LastSourceRegisterIs(add, 100 + b->id, f.c));
  EXPECT_FALSE(LastSourceRegisterIs(add, 100 + a->id, f.c));  // the first source is not the last
  // A source without a defining instruction has no allocated register.
  add->SetSource(2, nullptr, false, f.c);
  EXPECT_FALSE(LastSourceRegisterIs(add, 100 + b->id, f.c));
  // A missing source must not be taken for an instruction with id 0, which would give 100.
  EXPECT_FALSE(LastSourceRegisterIs(add, 100, f.c));
  // The array is a local that dies before the fixture, so the graph must drop its pointer first.
  f.cfg->regs.assignment = nullptr;
}

TEST(UseLists, OutliveThePassArena) {
  CfgFixture f;
  // Set before the instructions are made, since a new instruction gets its use list only in this
  // mode.
  f.cfg->flags[0] |= kCfgUseLists | kCfgLinkedMode;
  IRInst* def = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
  ASSERT_NE(def->useList, nullptr);
  EXPECT_EQ(def->useList->arena, f.c->arenas[1]);
  user->SetSource(1, def, true, f.c);
  // The pass arena goes back to the client (which frees it) between passes.
  f.c->EnsureArena(2);
  ArenaReleaseAll(f.c->arenas[2]);
  IRInst* other = NewIRInst(IrOp::IrAddFloat, f.c);
  other->SetSource(1, def, true, f.c);
  other->SetSource(2, def, true, f.c);
  EXPECT_GE(UseListCount(def), 2u);
  // The user recorded before the release must still be readable, which it would not be in arena 2.
  EXPECT_EQ(FirstUser(def), user);
}

TEST(CfgInputs, InputMaskRecordsOnlyRegistersItCanHold) {
  CfgFixture f;
  for (int32_t p : {2, 3, 4, 31, 32, 100, -1}) f.cfg->MarkInputLaidOut(p);
  // Bits 2, 3 and 4 give 0x1c and bit 31 gives 0x80000000; 32, 100 and -1 do not fit a 32-bit mask
  // and leave no mark.
  EXPECT_EQ(f.cfg->inputMask, 0x8000001cu);
}

}  // namespace
}  // namespace orv::sc
