// IR opcode choice for IL opcodes, the checked append, temporaries and the
// sampling opcode tables.
#include "sc/ilreader/il_inst_building.h"

#include <gtest/gtest.h>

#include "sc/core/arena_hash.h"

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/options.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

// Exercises the helpers below the translator one at a time on a hand-built graph, without
// assembling IL text. Calls that may fail run inside Armed, which turns the failure into a status,
// while failureValue keeps the detail. Options and chip settings changed in the middle of a test
// stay in force for the rest of it, so the order of the checks matters. The key and slot tests pin
// bit layouts by feeding in values with neighbouring bits set.
constexpr uint32_t kIeeeBit = 1u << 16;
constexpr uint32_t kIlMul = 73, kIlDsy = 38, kIlImad24 = 392;

TEST(IlInstBuilding, OpcodeForIlOpcode) {
  IlBuildFixture f;
  // Taken from the chip's own table instead of being written out, so the check follows whatever
  // opcode the model assigns.
  const uint32_t plainMul = IlModelRow(*f.c->chip, kIlMul).irOpcode;
  IRInst* inst = nullptr;
  ASSERT_EQ(f.Armed([&] { inst = NewInstForILOpcode(f.cfg, kIlMul); }), 0);
  EXPECT_EQ(inst->Opcode(), plainMul);
  ASSERT_EQ(f.Armed([&] { inst = NewInstForILOpcode(f.cfg, kIlMul | kIeeeBit); }), 0);
  EXPECT_EQ(inst->Opcode(), IrOp::IrMulIEEE);
  // Without hardware denormal handling the table's opcode stays.
  SetOption(f.c, Option::UseNonIeeeOps);
  ASSERT_EQ(f.Armed([&] { inst = NewInstForILOpcode(f.cfg, kIlMul | kIeeeBit); }), 0);
  EXPECT_EQ(inst->Opcode(), plainMul);

  // The shift binds tighter than the or, so this is opcode 38 with bit 23 set; that bit arrives as
  // 1 in word 9.
  ASSERT_EQ(f.Armed([&] { inst = NewInstForILOpcode(f.cfg, kIlDsy | 1u << 23); }), 0);
  EXPECT_EQ(inst->OpWord(9), 1u);
  ASSERT_EQ(f.Armed([&] { inst = NewInstForILOpcode(f.cfg, kIlDsy); }), 0);
  EXPECT_EQ(inst->OpWord(9), 0u);

  // Cleared so that the all-ones value expected below can only come from this failure.
  f.c->failureValue = 0;
  EXPECT_EQ(f.Armed([&] { NewInstForILOpcode(f.cfg, kIlImad24); }), kStatusInternal);
  EXPECT_EQ(f.c->failureValue, 0xFFFFFFFFu);
  // The same opcode is refused or accepted depending on this chip setting alone. The unknown
  // opcode 0xFFFF still fails with it on.
  static_cast<TestChip*>(f.c->chip)->config.mulInt24 = true;
  EXPECT_EQ(f.Armed([&] { NewInstForILOpcode(f.cfg, kIlImad24); }), 0);
  EXPECT_EQ(f.Armed([&] { NewInstForILOpcode(f.cfg, 0xFFFF); }), kStatusInternal);
}

// Returns a move that is in no block yet. Its operands are filled in directly, and AppendInst is
// left to bind the destination. The source is r5 throughout, so no move reads a temporary that
// another one defines.
IRInst* TempWrite(IlBuildFixture& f, int32_t number) {
  IRInst* inst = NewIRInst(IrOp::IrMovFloat, f.c);
  inst->ops[0].kind = 0;
  inst->ops[0].number = number;
  inst->ops[1].kind = 0;  // reads r5
  inst->ops[1].number = 5;
  return inst;
}

// The mark belongs to the first append of each temporary number since BeginInstruction: the second
// write of -1 goes without it, while -2 gets its own. Number -32 lies in the long-lived range and
// is not marked even on its first write.
TEST(IlInstBuilding, AppendMarksFirstTemporaryDefinitionPerIlInstruction) {
  IlBuildFixture f;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  IRInst* first = TempWrite(f, -1);
  IRInst* second = TempWrite(f, -1);
  IRInst* other = TempWrite(f, -2);
  IRInst* longLived = TempWrite(f, -32);
  for (IRInst* i : {first, second, other, longLived}) AppendInst(state, i, f.body);
  EXPECT_TRUE(first->flags[0] & kInstFirstTempDef);
  EXPECT_FALSE(second->flags[0] & kInstFirstTempDef);
  EXPECT_TRUE(other->flags[0] & kInstFirstTempDef);
  EXPECT_FALSE(longLived->flags[0] & kInstFirstTempDef);
  EXPECT_EQ(first->block, f.body);
  EXPECT_NE(first->GetOperandReg(0), nullptr);  // bound

  state.BeginInstruction();
  IRInst* next = TempWrite(f, -1);
  AppendInst(state, next, f.body);
  EXPECT_TRUE(next->flags[0] & kInstFirstTempDef);

  // After a break nothing is placed.
  LoopHeader* loop = f.Linked<LoopHeader>();
  Block* brk = f.Linked<BreakBlock>(static_cast<Block*>(loop), 0);
  // The loop's footer blocks have to be in the layout too, otherwise the graph handed to
  // ExpectValid at the end would be incomplete.
  f.cfg->InsertBlockBefore(f.exit, loop->footer);
  f.cfg->InsertBlockBefore(f.exit, loop->postFooter);
  IRInst* dead = TempWrite(f, -3);
  // The append is dropped silently: the instruction keeps a null block and no mark, although -3
  // was not written before. Callers cannot assume that an appended instruction has a block.
  AppendInst(state, dead, brk);
  EXPECT_EQ(dead->block, nullptr);
  EXPECT_EQ(brk->FirstInst(), nullptr);
  EXPECT_FALSE(dead->flags[0] & kInstFirstTempDef);
  f.ExpectValid();
}

TEST(IlInstBuilding, TemporariesNeverMeetLongLivedNumbers) {
  IlBuildFixture f;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  // Numbers run down from -1, and the limit stops them before the long-lived range, which starts
  // at -32 or lower. One request past the limit fails and reports the current ilPosition, here 12.
  for (int32_t n = 1; n <= kMaxInstructionTemps; ++n) EXPECT_EQ(state.NewTemp(), -n);
  f.cfg->ilPosition = 12;
  f.c->failureValue = 0;
  EXPECT_EQ(f.Armed([&] { state.NewTemp(); }), kStatusInternal);
  EXPECT_EQ(f.c->failureValue, 12u);
  state.BeginInstruction();
  EXPECT_EQ(state.NewTemp(), -1);
  // Declarators are evaluated from left to right, so a receives the first number and b the next
  // one down.
  const int32_t a = state.NewLongLivedTemp(), b = state.NewLongLivedTemp();
  EXPECT_LE(a, -32);
  EXPECT_EQ(b, a - 1);
}

TEST(IlInstBuilding, SamplingOpcodeTables) {
  using enum IrOp;
  EXPECT_EQ(ExtendedSampleToPlainOpcode(IrSample_LZ_EXT), uint32_t{IrSampleL});
  EXPECT_EQ(ExtendedSampleToPlainOpcode(IrFetch4Ext), uint32_t{IrFetch4});
  EXPECT_EQ(ExtendedSampleToPlainOpcode(IrGetBufferInfoExt), uint32_t{IrGetBufferInfo});
  // An opcode that is not an extended sample answers 0, which callers must treat as no match and
  // not as an opcode.
  EXPECT_EQ(ExtendedSampleToPlainOpcode(IrMovFloat), 0u);
  EXPECT_EQ(ExtendedSampleToPlainOpcode(0), 0u);
  EXPECT_EQ(SampleGradientToLodOpcode(IrSampleCG), uint32_t{IrSampleCL});
  EXPECT_EQ(SampleGradientToLodOpcode(IrSampleG), uint32_t{IrSampleL});
  // The two groups interleave (270 and 273 compare, 271 and 274 do not), so a simple range test
  // could not replace the lookup.
  for (uint32_t op : {270u, 273u, 275u, 277u, 298u, 302u, 313u, 317u}) EXPECT_TRUE(IsCompareSample(op)) << op;
  for (uint32_t op : {271u, 274u, 297u, 303u, 312u, 318u}) EXPECT_FALSE(IsCompareSample(op)) << op;
  ASSERT_NE(FindSampleRow(321), nullptr);
  EXPECT_EQ(FindSampleRow(321)->flags, 0x5160u);
  EXPECT_EQ(FindSampleRow(0), nullptr);
  EXPECT_EQ(DoubleShiftFactor(4), 0x3FE00000u);
  EXPECT_EQ(DoubleShiftFactor(7), 0u);
}

// The translator's table keys, in the tables they serve.
TEST(IlInstBuilding, SemaphoreAndFunctionTableKeys) {
  // Bits 0 to 9 hold the id, bit 10 the flag, and the bits above come from the first argument. The
  // old low 11 bits are replaced: 0xFFFFFFFF with id 5 and the flag gives 0xFFFFFC05.
  EXPECT_EQ(SemaphoreKey(0xFFFFF800u | 0x7FFu, 0x5, true), 0xFFFFF805u | 0x400u);
  EXPECT_EQ(SemaphoreKey(0x1234F000u, 0x7FF, false), 0x1234F3FFu);  // the id keeps 10 bits
  IlBuildFixture f;
  Arena* arena = f.c->arenas[1];
  HashTable semaphores;
  semaphores.Init(arena, SemaphoreKeyCompare, SemaphoreKeyHash, 4);
  semaphores.Insert(SemaphoreKey(0, 7, false));
  semaphores.Insert(SemaphoreKey(0, 300, true));
  // Found by id whatever the flag and the upper bits; another id is not.
  EXPECT_EQ(semaphores.Lookup(SemaphoreKey(0xABC00000u, 7, true)), SemaphoreKey(0, 7, false));
  // Lookup returns the stored key, not the one asked for, so the flag given at insertion can be
  // read back from it. A result of 0 means absent, as the next check shows.
  EXPECT_EQ(semaphores.Lookup(SemaphoreKey(0, 300, false)), SemaphoreKey(0, 300, true));
  EXPECT_EQ(semaphores.Lookup(SemaphoreKey(0, 8, false)), 0u);
  EXPECT_LT(SemaphoreKeyCompare(3, 9), 0);
  // 0x403 is id 3 with the flag set, and it compares equal to plain id 3.
  EXPECT_EQ(SemaphoreKeyCompare(0x403, 3), 0);

  EXPECT_EQ(FunctionTableHash(36), 36u);
  EXPECT_EQ(FunctionTableHash(37), 0u);
  // The remainder must be taken unsigned: this gives 6, where a signed -1 would give a negative
  // index.
  EXPECT_EQ(FunctionTableHash(0xFFFFFFFFu), 0xFFFFFFFFu % 37u);
  HashMap tables;
  // Ids 1, 38 and 75 all hash to 1 (38 - 37, 75 - 74), so only the comparison function can tell
  // them apart.
  tables.Init(arena, ComparePointers, FunctionTableHash, 32);
  for (Slot id : {1u, 38u, 75u}) tables.Insert(id, id * 10);  // one bucket, three tables
  for (Slot id : {1u, 38u, 75u}) EXPECT_EQ(tables.Lookup(id), id * 10);
}

TEST(IlInstBuilding, UavSlots) {
  IlBuildFixture f;
  struct Case {
    uint32_t token;
    uint32_t slot, id, kind;
  } cases[] = {
      {5u << 16 | 100, 5, 5, 0},
      {5u << 16 | 231, 8, 5, 0},
      {1u << 31 | 2u << 26 | 5u << 16 | 100, 10, 5, 2},
      {1u << 31 | 1u << 26 | 5u << 16 | 100, 9, 5, 1},
      {1u << 31 | 3u << 26 | 5u << 16 | 100, 8, 5, 3},
  };
  // Every token has 5 in the bits from 16 up, and id stays 5 even where the slot differs. With bit
  // 31 set, the field at bit 26 becomes the kind: 1 goes to slot 9, 2 to slot 10 and 3 to slot 8.
  for (const Case& k : cases) {
    const UavSlot s = ResolveUavSlot(f.cfg, k.token);
    EXPECT_EQ(s.slot, k.slot) << std::hex << k.token;
    EXPECT_EQ(s.id, k.id) << std::hex << k.token;
    EXPECT_EQ(s.kind, k.kind) << std::hex << k.token;
  }
  // Set after the loop so that the rows above see the default. The option changes the id to 8 for
  // low bits 232, while 100 keeps id 5.
  SetOption(f.c, Option::ArenaUavsAlias);
  EXPECT_EQ(ResolveUavSlot(f.cfg, 5u << 16 | 232).id, 8u);
  EXPECT_EQ(ResolveUavSlot(f.cfg, 5u << 16 | 100).id, 5u);
}

}  // namespace
}  // namespace orv::sc::testing
