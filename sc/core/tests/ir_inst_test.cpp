/*
 * Checks single instructions and the queries over them in a small setting without blocks: a
 * compiler, a chip model made from adjustable parts, and a CFG that belongs to the fixture.
 * NewIRInst gives an instruction the starting state of its opcode, SetSource and its relatives
 * connect it to definitions, and the queries walk those connections through moves, previous values
 * and constants. The flags handed to the fixture choose linked mode and use lists, which changes
 * where uses are recorded. Tests that change the chip parts call CreateChipModel again before they
 * create an instruction.
 */
#include "sc/core/ir_inst.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_chip.h"
#include "sc/core/use_list.h"

namespace orv::sc {
namespace {

using testing::TestParts;
using testing::TrackingClient;

// Owns the objects that the compiler points to. They are members, so they outlive the compiler,
// which the destructor deletes before the members go. The chip model and the opcode table have to
// exist before the first NewIRInst.
struct IrFixture {
  TrackingClient client;
  TestParts parts;
  Compiler* c;
  CFG cfg;
  explicit IrFixture(uint32_t cfgFlags = 0) {
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    EXPECT_EQ(c->RunArmed([&] { c->CreateChipModel(6); }), 0);
    c->BuildOpcodeTable();
    cfg.flags[0] = cfgFlags;
    c->cfg = &cfg;
  }
  ~IrFixture() {
    // The CFG is a member here and not the compiler's to free, so it is detached before the
    // clean-up runs.
    c->cfg = nullptr;
    c->Cleanup(true);
    delete c;
  }
  // True for exactly one entry in the list; a user listed twice gives false, so a doubled
  // registration is caught as well as a missing one.
  bool Uses(IRInst* def, IRInst* user) {
    uint32_t n = 0;
    for (const IRInst* u : UsersOf(def)) n += u == user;
    return n == 1;
  }
};

// A new instruction takes the current nextInstId and moves the counter on by one. It carries the
// in-block flag from the start, before a block holds it.
TEST(IrInst, ConstructionDefaults) {
  IrFixture f;
  const int32_t id = f.c->nextInstId;
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  EXPECT_EQ(add->id, id);
  EXPECT_EQ(f.c->nextInstId, id + 1);
  EXPECT_EQ(add->flags[0], kInstInBlock);
  EXPECT_EQ(add->ops[0].kind, kRegKindUnset);
  EXPECT_EQ(add->ops[0].number, -1);
  EXPECT_EQ(add->ops[1].kind, kRegKindEmptyExtension);
  EXPECT_EQ(add->ops[1].swizzle, kIdentitySwizzle);
  EXPECT_EQ(add->channelMap, kIdentitySwizzle);
  EXPECT_EQ(add->ilPosition, -1);
  EXPECT_EQ(add->useList, nullptr);
  EXPECT_EQ(add->Opcode(), IrOp::IrAddFloat);
  // The instruction itself holds operands 0 to 5; 6 is the first that needs an extension record,
  // and none exists yet.
  EXPECT_EQ(add->GetOperand(6), nullptr);
}

// With capability bit 2 set, source 1 of the add starts as wwww and source 2 as xxxx instead of
// the identity. Code that links a source without giving a swizzle inherits this.
TEST(IrInst, CapabilityBit2SourceSwizzles) {
  IrFixture f;
  f.parts.chip.capWord0 = 0x4;
  f.c->CreateChipModel(6);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  EXPECT_EQ(inst->ops[1].swizzle, 0x03030303u);
  EXPECT_EQ(inst->ops[2].swizzle, 0u);
  // 17 rows cover the opcodes 0 to 16, so opcode 17 is the first without one. Bit 2 is still set
  // in capWord0, but the missing row brings back the identity, and the two word lookups answer
  // with -1 and 0.
  f.parts.chip.capRows = 17;  // opcode 17 beyond the chip's table
  f.c->CreateChipModel(6);
  EXPECT_EQ(NewIRInst(IrOp::IrAddFloat, f.c)->ops[1].swizzle, kIdentitySwizzle);
  EXPECT_EQ(OpcodeCapWord3(f.c, 17), -1);
  EXPECT_EQ(OpcodeCapWord4(f.c, 17), 0);
  EXPECT_EQ(OpcodeCapWord3(f.c, 3), 3);
}

// The class code the compiler uses: the table's code, with 0 and the
// derivative code 15 resolved by capability bit 2 and the texture bit.
TEST(IrQueries, ClassCodeByCapabilityAndTextureBit) {
  // The rows for IrDsx and IrDsy show the derivative code: without the chip flag it becomes 9
  // whatever bit 2 says, and with the flag it is treated like code 0, giving 0 or 1 by bit 2.
  // Codes such as the 2 of IrLit pass through unchanged.
  const struct {
    uint32_t opcode;
    uint32_t capWord0;
    uint32_t chipFlags;
    int32_t code;
  } cases[] = {
      {IrOp::IrAddFloat, 0, 0, 0},
      {IrOp::IrAddFloat, 0x4, 0, 1},
      {IrOp::IrLit, 0x4, 0, 2},
      {IrOp::IrFetchTextureMap, 0, 0, 9},
      {IrOp::IrDsx, 0, 0, 9},
      {IrOp::IrDsx, 0x4, 0, 9},
      {IrOp::IrDsy, 0, kChipFlagAluDerivatives, 0},
      {IrOp::IrDsy, 0x4, kChipFlagAluDerivatives, 1},
  };
  for (const auto& k : cases) {
    IrFixture f;
    // The fixture has already built a chip model, so the parts are changed and the model is made
    // once more for the new words to count.
    f.parts.chip.capWord0 = k.capWord0;
    f.parts.chip.flagWord = k.chipFlags;
    ASSERT_EQ(f.c->RunArmed([&] { f.c->CreateChipModel(6); }), 0);
    IRInst* inst = NewIRInst(k.opcode, f.c);
    EXPECT_EQ(GetClassCode(f.c, inst), k.code) << k.opcode << " cap " << k.capWord0;
  }
}

// A fixed destination is registered with the CFG once, however often it is set.
TEST(IrInst, MakeFixedDestRegistersOnce) {
  IrFixture f;
  // MakeFixedDest appends to this vector, so it must exist before the first call.
  f.cfg.secondVector = ArenaVectorNew(f.c->arenas[1]);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->resultCount = 1;
  inst->MakeFixedDest(&f.cfg, 12, 5);
  // The second call replaces number and kind but must not add another entry. The result count
  // drops to 0 and stays there, as a fixed destination no longer counts as a result.
  inst->MakeFixedDest(&f.cfg, 13, 6);
  EXPECT_EQ(inst->ops[0].number, 13);
  EXPECT_EQ(inst->ops[0].kind, 6u);
  EXPECT_EQ(inst->resultCount, 0);
  EXPECT_EQ(inst->flags[0] & 0x52u, 0x52u);
  ASSERT_EQ(f.cfg.secondVector->size, 1u);
  EXPECT_EQ(f.cfg.secondVector->data[0], reinterpret_cast<Slot>(inst));
}

TEST(IrInst, GrowingOperandsCreatesExtensionRecords) {
  IrFixture f;
  IRInst* inst = NewIRInst(IrOp::IrPhi, f.c);
  // Even a null source makes the operand exist. Reaching operand 8 from 5 creates the records 6, 7
  // and 8, hence an extension count of 3.
  inst->SetOperandSource(8, nullptr, f.c);
  for (uint32_t i = 6; i <= 8; ++i) {
    const IROperand* op = inst->GetOperand(i);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->number, -1);
    EXPECT_EQ(op->kind, 124u);
    EXPECT_EQ(op->swizzle, kIdentitySwizzle);
    EXPECT_EQ(op->source, nullptr);
  }
  EXPECT_EQ(inst->GetOperand(9), nullptr);
  EXPECT_EQ(inst->extensionCount, 3);
  inst->SetOperandNumKind(8, 42, 0, f.c);
  EXPECT_EQ(inst->GetOperand(8)->number, 42);
  EXPECT_EQ(inst->extensionCount, 3);
  // The setters that take no compiler cannot grow the operands, so a missing record makes them do
  // nothing. A caller that needs the value kept has to create the operand first, as
  // SetOperandNumKind does for operand 8 above.
  inst->SetOperandSwizzle(12, 5);  // no record: ignored
  EXPECT_EQ(inst->GetOperand(12), nullptr);
  inst->SetOperandNumKindRaw(10, 1, 1);
  EXPECT_EQ(inst->GetOperand(10), nullptr);
}

// Setting the operand to the definition it already reads must change neither count nor list.
// Counting it again would leave b with a use that no operand stands for, and it could not become
// dead.
TEST(IrInst, SetSourceTwiceRaisesUseCountOnce) {
  IrFixture f(kCfgUseLists | kCfgLinkedMode);
  IRInst* b = NewIRInst(IrOp::IrMovFloat, f.c);
  IRInst* user = NewIRInst(IrOp::IrAddFloat, f.c);
  ASSERT_NE(b->useList, nullptr);
  const int32_t before = b->UseCount(&f.cfg);
  user->SetSource(1, b, true, f.c);
  user->SetSource(1, b, true, f.c);
  EXPECT_EQ(b->UseCount(&f.cfg), before + 1);
  EXPECT_TRUE(f.Uses(b, user));
  EXPECT_TRUE(b->HasSingleUse(&f.cfg));
  IRInst* other = NewIRInst(IrOp::IrMovFloat, f.c);
  user->SetSource(1, other, true, f.c);
  EXPECT_EQ(b->UseCount(&f.cfg), before);
  EXPECT_EQ(UseListCount(b), 0u);
  // Raising the base forgets every count at once.
  f.cfg.useCountBase = 100;
  // Uses are counted above the base: the counter of other is 1, below the base of 100, and reads
  // as no uses. The next raise first lifts it to the base, giving 101 and not 2, so stale counts
  // need no reset of their own.
  EXPECT_TRUE(other->HasNoUses(&f.cfg));
  other->IncUseCount(f.cfg.useCountBase);
  EXPECT_EQ(other->useCounter, 101);
  EXPECT_TRUE(other->HasSingleUse(&f.cfg));
  other->flags[0] |= kInstNoSingleUse;
  // The counter still shows one use; the flag makes the checked form refuse it.
  EXPECT_FALSE(other->HasSingleUseChecked(&f.cfg));
}

// The batch retarget leaves every list and count as SetSource one slot at a
// time does: users reading the old value twice, users it keeps, a second old
// source, and the slot shapes that take the plain path.
TEST(IrInst, RetargetSourcesMatchesSetSourceInTurn) {
  // The slots to move, named by user index and operand, so that the same case can be played on two
  // separate sets of instructions.
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> slots;  // user index, operand
  };
  const Case cases[] = {
      {"all readers", {{0, 1}, {1, 1}, {1, 2}, {2, 1}, {3, 2}}},
      {"some readers", {{1, 2}, {3, 2}}},
      {"two old sources", {{0, 1}, {4, 1}, {2, 1}}},
      {"a slot named twice", {{0, 1}, {0, 1}, {2, 1}}},
      {"a slot already moved", {{5, 1}, {1, 1}}},
      {"an operand not grown yet", {{2, 3}, {2, 3}}},
  };
  // A complete set of definitions and users with its own compiler. User 1 and user 3 read old
  // twice, user 4 reads other, and user 5 already reads to, so its slot is the one where nothing
  // should change.
  struct World {
    IrFixture f{kCfgUseLists | kCfgLinkedMode};
    IRInst* old = nullptr;
    IRInst* other = nullptr;
    IRInst* to = nullptr;
    std::vector<IRInst*> users;
    World() {
      old = NewIRInst(IrOp::IrMovFloat, f.c);
      other = NewIRInst(IrOp::IrMovFloat, f.c);
      to = NewIRInst(IrOp::IrMovFloat, f.c);
      for (int k = 0; k < 6; ++k) users.push_back(NewIRInst(IrOp::IrMad, f.c));
      users[0]->SetSource(1, old, true, f.c);
      users[1]->SetSource(1, old, true, f.c);
      users[1]->SetSource(2, old, true, f.c);
      users[2]->SetSource(1, old, true, f.c);
      users[3]->SetSource(1, old, true, f.c);
      users[3]->SetSource(2, old, true, f.c);
      users[4]->SetSource(1, other, true, f.c);
      users[5]->SetSource(1, to, true, f.c);
    }
    // Gives the list of a definition as user indices, in list order and with repeats. Pointers
    // differ between two worlds, but indices can be compared, and a changed order shows up too.
    std::vector<int> List(IRInst* def) const {
      std::vector<int> out;
      for (const IRInst* listed : UsersOf(def))
        for (size_t u = 0; u < users.size(); ++u) {
          if (listed == users[u]) out.push_back(static_cast<int>(u));
        }
      return out;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both worlds start alike. One is changed slot by slot through SetSource and serves as the
    // expected answer, the other by a single RetargetSources call.
    World one, batch;
    std::vector<SourceSlot> slots;
    for (auto [u, op] : c.slots) {
      one.users[u]->SetSource(op, one.to, true, one.f.c);
      slots.push_back({batch.users[u], op});
    }
    RetargetSources(slots.data(), slots.size(), batch.to, true, batch.f.c);
    // The pointers to members pick the same definition in both worlds, so the lists and raw
    // counters of old, other and to are compared in turn.
    for (auto pick : {&World::old, &World::other, &World::to}) {
      EXPECT_EQ(one.List(one.*pick), batch.List(batch.*pick));
      EXPECT_EQ((one.*pick)->useCounter, (batch.*pick)->useCounter);
    }
    for (size_t u = 0; u < one.users.size(); ++u)
      for (uint32_t op = 1; op <= 3; ++op) {
        const IROperand* a = one.users[u]->GetOperand(op);
        const IROperand* b = batch.users[u]->GetOperand(op);
        // The operand must exist in both worlds or in neither; the batch call may not skip growing
        // one that SetSource would grow.
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a) {
          EXPECT_EQ(a->source == one.to, b->source == batch.to);
        }
      }
  }
}

// Outside linked mode the result is reset to kind 123 and a source to 124; in linked mode the
// source gets 123 too. The low two modifier bits are cleared and the rest kept, so 0x7 becomes
// 0x4.
TEST(IrInst, ResetOperandKindsByMode) {
  {
    IrFixture f;
    IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
    inst->ops[1].modifiers = 0x7;
    inst->ResetOperand(0, f.c);
    inst->ResetOperand(1, f.c);
    EXPECT_EQ(inst->ops[0].kind, 123u);
    EXPECT_EQ(inst->ops[1].kind, 124u);
    EXPECT_EQ(inst->ops[1].modifiers, 0x4u);
    EXPECT_EQ(inst->ops[1].swizzle, kIdentitySwizzle);
  }
  IrFixture linked(kCfgLinkedMode);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, linked.c);
  inst->ResetOperand(1, linked.c);
  EXPECT_EQ(inst->ops[1].kind, 123u);
}

TEST(IrInst, CloneDetachedGivesIdBack) {
  IrFixture f;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  a->SetOperandNumKind(7, 9, 0, f.c);
  a->useCounter = 5;
  // The clone gets its own extension records, so changing operand 7 of one does not reach the
  // other. Uses are not copied, since nobody reads the clone yet.
  IRInst* clone = CloneDetached(*a, f.c, true);
  EXPECT_EQ(clone->Opcode(), IrOp::IrAddFloat);
  EXPECT_EQ(clone->GetOperand(7)->number, 9);
  EXPECT_NE(clone->GetOperand(7), a->GetOperand(7));
  EXPECT_EQ(clone->useCounter, 0);
  EXPECT_EQ(clone->block, nullptr);
  IRInst* next = NewIRInst(IrOp::IrAddFloat, f.c);
  // The id goes back to the compiler, so the next instruction carries the same one as the clone.
  // An id is therefore no unique key while a detached clone is around.
  EXPECT_EQ(next->id, clone->id);
}

// The predicate is stored as one more source behind the others: the add has 2, so it becomes
// source 3 and the flag marks the last place as special. Its selector reads no channel.
TEST(IrInst, PredicateOperand) {
  IrFixture f(kCfgUseLists | kCfgLinkedMode);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* p = NewIRInst(IrOp::IrMovFloat, f.c);
  IRInst* q = NewIRInst(IrOp::IrMovFloat, f.c);
  inst->SetPredicate(p, true, f.c);
  EXPECT_EQ(inst->sourceCount, 3);
  EXPECT_TRUE(inst->flags[0] & kInstPredicateLast);
  EXPECT_EQ(inst->GetOperandSwizzle(3), kNoChannelSwizzle);
  EXPECT_EQ(inst->GetPredicateSource(), p);
  EXPECT_EQ(p->UseCount(&f.cfg), 1);
  inst->SetPredicate(q, true, f.c);
  // A new predicate replaces the old one in the same slot, so the count stays at 3 and the use
  // moves from p to q.
  EXPECT_EQ(inst->sourceCount, 3);
  EXPECT_EQ(p->UseCount(&f.cfg), 0);
  EXPECT_EQ(q->UseCount(&f.cfg), 1);

  // An appended source goes before the predicate, which keeps the last place.
  IRInst* extra = NewIRInst(IrOp::IrMovFloat, f.c);
  inst->AppendSourceCopy(extra, f.c);
  EXPECT_EQ(inst->sourceCount, 4);
  EXPECT_EQ(inst->GetSourceInst(3), extra);
  EXPECT_EQ(inst->GetOperandSwizzle(3), kIdentitySwizzle);
  EXPECT_EQ(inst->GetPredicateSource(), q);
  EXPECT_EQ(inst->GetOperandSwizzle(4), kNoChannelSwizzle);
  EXPECT_EQ(q->UseCount(&f.cfg), 1);
  EXPECT_EQ(extra->UseCount(&f.cfg), 1);
  EXPECT_TRUE(HasExtraSource(inst));
  // Taking out source 3 lets the predicate slide back from 4 to 3 with its use intact. The second
  // attempt finds no such source and returns false.
  EXPECT_TRUE(inst->RemoveSourceInst(extra, f.c));
  EXPECT_EQ(inst->sourceCount, 3);
  EXPECT_EQ(inst->GetPredicateSource(), q);
  EXPECT_EQ(extra->UseCount(&f.cfg), 0);
  EXPECT_FALSE(inst->RemoveSourceInst(extra, f.c));
}

// Sources past the fixed ones must stay behind the fixed ones of the new opcode. Going from 1
// fixed source to 3 moves x from slot 2 to slot 4 and leaves 2 and 3 empty for the caller to fill;
// going back returns it to 2.
TEST(IrInst, ChangeOpcodeMovesExtraSources) {
  IrFixture f;
  IRInst* inst = NewIRInst(IrOp::IrMovFloat, f.c);  // one fixed source
  IRInst* s1 = NewIRInst(IrOp::IrMovFloat, f.c);
  IRInst* x = NewIRInst(IrOp::IrMovFloat, f.c);
  inst->SetSource(1, s1, false, f.c);
  inst->sourceCount = 2;
  inst->SetSource(2, x, false, f.c);  // an extra source
  inst->ChangeOpcode(IrOp::IrMulAddFloat, f.c);  // three fixed sources
  EXPECT_EQ(inst->sourceCount, 4);
  EXPECT_EQ(inst->GetSourceInst(1), s1);
  EXPECT_EQ(inst->GetSourceInst(2), nullptr);
  EXPECT_EQ(inst->GetSourceInst(3), nullptr);
  EXPECT_EQ(inst->GetSourceInst(4), x);
  inst->ChangeOpcode(IrOp::IrMovFloat, f.c);
  EXPECT_EQ(inst->sourceCount, 2);
  EXPECT_EQ(inst->GetSourceInst(2), x);
  EXPECT_EQ(inst->GetSourceInst(4), nullptr);
  // The truncating form cuts the sources to the fixed number of the new opcode instead of moving
  // extras: 2 for the add, then 1 for the move, which clears slot 2.
  inst->ChangeOpcodeTruncate(IrOp::IrAddFloat, f.c);
  EXPECT_EQ(inst->sourceCount, 2);
  inst->ChangeOpcodeTruncate(IrOp::IrMovFloat, f.c);
  EXPECT_EQ(inst->sourceCount, 1);
  EXPECT_EQ(inst->GetSourceInst(2), nullptr);
}

TEST(IrInst, RemoveOperandAcrossTheExtension) {
  IrFixture f;
  IRInst* phi = NewIRInst(IrOp::IrPhi, f.c);
  for (uint32_t i = 1; i <= 8; ++i) phi->SetOperandNumKind(i, static_cast<int32_t>(i * 10), 0, f.c);
  phi->sourceCount = 8;
  // The operands behind slot 3 move down by one across the border between the instruction and its
  // extension: the 60 from record 6 lands in the built-in slot 5. The freed last slot goes back to
  // -1.
  phi->RemoveOperand(3);
  EXPECT_EQ(phi->sourceCount, 7);
  EXPECT_EQ(phi->GetOperandNum(3), 40);
  EXPECT_EQ(phi->GetOperandNum(5), 60);
  EXPECT_EQ(phi->GetOperandNum(6), 70);
  EXPECT_EQ(phi->GetOperandNum(7), 80);
  EXPECT_EQ(phi->GetOperandNum(8), -1);
  // The result is not a source and 99 is past the end, so both calls leave the count alone.
  phi->RemoveOperand(0);
  phi->RemoveOperand(99);
  EXPECT_EQ(phi->sourceCount, 7);
}

TEST(IrInst, ModifiersSwizzlesAndCounters) {
  IrFixture f;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->SetOperandNeg(1, true);
  inst->SetOperandAbs(2, true);
  EXPECT_TRUE(inst->GetOperandNeg(1));
  EXPECT_FALSE(inst->GetOperandAbs(1));
  EXPECT_TRUE(inst->HasOperandModifier(2));
  IRInst* phi = NewIRInst(IrOp::IrPhi, f.c);
  // A phi has no source modifiers; the request is ignored and reads back as false.
  phi->SetOperandNeg(1, true);
  EXPECT_FALSE(phi->GetOperandNeg(1));
  // Byte 2 of the mask belongs to channel z, so setting it to 1 gives 0x00010000 and stops the
  // write of z.
  inst->SetWriteMaskByte(2, 1);
  EXPECT_EQ(inst->GetWriteMask(), 0x00010000u);
  EXPECT_EQ(inst->GetOperandSwizzleByte(1, 4), 0);
  IRCounterRecord saved;
  inst->useCounter = 9;
  // The mask 3 asks for both the use counter and the id. Restoring writes them back and clears the
  // mask, which marks the record as used up.
  inst->SaveCounters(3, &saved);
  inst->useCounter = 1;
  inst->id = 77;
  inst->RestoreCounters(&saved);
  EXPECT_EQ(inst->useCounter, 9);
  EXPECT_NE(inst->id, 77);
  EXPECT_EQ(saved.mask, 0u);
}

TEST(IrQueries, FamiliesAndComponentWords) {
  IrFixture f;
  EXPECT_EQ(SampleLzOpcode(IrOp::IrSampleCLZ), 272u);
  EXPECT_EQ(SampleLzOpcode(IrOp::IrSampleCL_CA), 299u);
  IRInst* set = NewIRInst(IrOp::IrSetGEInt, f.c);
  EXPECT_TRUE(IsIntCompare(set));
  EXPECT_FALSE(IsFloatCompare(set));
  IRInst* cnd = NewIRInst(IrOp::IrCndGT, f.c);
  EXPECT_TRUE(IsCnd(cnd));
  // The kind keeps 8 bits and the value 16, so 0x1ff is cut to 0xff and 0x12345 to 0x2345. Larger
  // numbers are lost without a message.
  SetComponentInfo4(cnd, 1, 2, 0x1ff, 0x12345);
  EXPECT_EQ(GetComponentTag(cnd, 1), 2u);
  EXPECT_EQ(GetComponentKind(cnd, 1), 0xffu);
  EXPECT_EQ(GetComponentValue16(cnd, 1), 0x2345u);
  SetComponentInfo4(cnd, 0, 1, 0, 0);
  // Each byte is 4 plus the tag of its channel. Tags 1, 2, 0 and 0 for x to w give 05, 06, 04 and
  // 04, written from the low byte up.
  EXPECT_EQ(ComponentTagSwizzle(cnd), 0x04040605u);
  EXPECT_EQ(GetComponentTag(cnd, 4), 0u);
  IRInst* k = NewIRInst(IrOp::IrLoadConst, f.c);
  SetConstComponent(k, 2, 3, 255);
  EXPECT_TRUE(HasConstComponent(k, 2));
  EXPECT_FALSE(HasConstComponent(k, 1));
  EXPECT_EQ(GetConstComponent(k, 2), 255u);
  EXPECT_TRUE(IsConstDef(k));
  // Fixed point with 4 fraction bits multiplies by 16, and the result is held between -64 and 62:
  // 1.5 gives 24, while 100.0 and -8.0 hit the two ends.
  EXPECT_EQ(FloatToFixed(100.0f, 3, 4), 62);
  EXPECT_EQ(FloatToFixed(-8.0f, 3, 4), -64);
  EXPECT_EQ(FloatToFixed(1.5f, 3, 4), 24);
  EXPECT_EQ(RegKindCanonicalInput(0), 0u);
  KnownValueRecord v{};
  KnownValueSetAllF(&v, 1.0f);
  EXPECT_EQ(v.values[3], 0x3f800000u);
  EXPECT_EQ(v.flags[3] & 1, 0);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// Makes a constant with the same value in x, y, z and w, so a test of one channel does not depend
// on the swizzle that reads it.
IRInst* Const(IrFixture& f, uint32_t value) {
  IRInst* k = NewIRInst(IrOp::IrLoadConst, f.c);
  for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(k, ch, 3, value);
  return k;
}

// The questions are about what can be proved, so false means not proved rather than too wide. Each
// case pairs a width that holds with a narrower one, or another signedness, that does not.
TEST(IrQueries, ValueFits) {
  IrFixture f(kCfgLinkedMode);
  IRInst* k255 = Const(f, 255);
  EXPECT_TRUE(ValueFitsUnsigned(k255, 0, f.c, 8));
  EXPECT_FALSE(ValueFitsUnsigned(k255, 0, f.c, 7));
  IRInst* kMinus1 = Const(f, 0xffffffff);
  // In two's complement -1 is a row of ones at whatever width, so even a single signed bit holds
  // it; read unsigned it needs 32.
  for (uint32_t n = 1; n <= 32; ++n) EXPECT_TRUE(ValueFitsSigned(kMinus1, 0, f.c, n)) << n;
  EXPECT_FALSE(ValueFitsUnsigned(kMinus1, 0, f.c, 31));

  // IrAddInt needs both sources one bit narrower.
  IRInst* add = NewIRInst(IrOp::IrAddInt, f.c);
  add->SetSource(1, k255, false, f.c);
  add->SetSource(2, k255, false, f.c);
  // 255 + 255 is 510, which needs 9 bits. Asking for 9 requires 8 from each source, which 255 has;
  // asking for 8 requires 7, which it lacks.
  EXPECT_TRUE(ValueFitsUnsigned(add, 0, f.c, 9));
  EXPECT_FALSE(ValueFitsUnsigned(add, 0, f.c, 8));
  // A source selector that reads no channel proves nothing.
  add->SetOperandSwizzle(1, kNoChannelSwizzle);
  EXPECT_FALSE(ValueFitsUnsigned(add, 0, f.c, 31));

  // IrAndInt with one narrow source.
  IRInst* wide = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* andInst = NewIRInst(IrOp::IrAndInt, f.c);
  andInst->SetSource(1, wide, false, f.c);
  andInst->SetSource(2, k255, false, f.c);
  // The result of the and cannot exceed 255, whatever the wide source holds. That takes 8 bits
  // unsigned, and one more when a sign bit has to stay 0.
  EXPECT_TRUE(ValueFitsSigned(andInst, 0, f.c, 9));
  EXPECT_FALSE(ValueFitsSigned(andInst, 0, f.c, 8));
  EXPECT_TRUE(ValueFitsUnsigned(andInst, 0, f.c, 8));

  // Shifts: only the low five bits of a known amount count.
  IRInst* shr = NewIRInst(IrOp::IrLshrInt, f.c);
  shr->SetSource(1, wide, false, f.c);
  // A shift right by 24 leaves 32 - 24 = 8 bits. An amount of 32 has zero in its low five bits, so
  // nothing is shifted out and no narrow width can be proved.
  shr->SetSource(2, Const(f, 24), false, f.c);
  EXPECT_TRUE(ValueFitsUnsigned(shr, 0, f.c, 8));
  EXPECT_FALSE(ValueFitsUnsigned(shr, 0, f.c, 7));
  shr->SetSource(2, Const(f, 32), false, f.c);
  EXPECT_FALSE(ValueFitsUnsigned(shr, 0, f.c, 8));

  IRInst* cmp = NewIRInst(IrOp::IrSetEInt, f.c);
  // An integer compare gives 0 or -1. One signed bit is enough for that, while -1 read unsigned
  // fills the word.
  EXPECT_TRUE(ValueFitsSigned(cmp, 0, f.c, 1));
  EXPECT_FALSE(ValueFitsUnsigned(cmp, 0, f.c, 1));
  IRInst* extract = NewIRInst(IrOp::IrBitExtractInt, f.c);
  // Source 3 is the width of the field. A signed extract of 4 bits gives -8 to 7, which fits 4
  // signed bits but is not unsigned.
  extract->SetSource(3, Const(f, 4), false, f.c);
  EXPECT_TRUE(ValueFitsSigned(extract, 0, f.c, 4));
  EXPECT_FALSE(ValueFitsUnsigned(extract, 0, f.c, 31));
  // A masked channel answers through the previous value.
  IRInst* partial = NewIRInst(IrOp::IrMovFloat, f.c);
  partial->SetWriteMaskByte(1, 1);
  EXPECT_FALSE(ValueFitsSigned(partial, 1, f.c, 16));
  // Channel y is masked off, so the move says nothing about it until there is a previous value to
  // ask; 255 then answers with 8 bits.
  partial->SetPredicate(k255, false, f.c);
  EXPECT_TRUE(ValueFitsUnsigned(partial, 1, f.c, 8));
}

TEST(IrQueries, KindsAndSelections) {
  IrFixture f(kCfgLinkedMode);
  IRInst* proj = NewIRInst(IrOp::IrProjection, f.c);
  proj->ops[0].kind = 43;
  EXPECT_TRUE(WritesIndexReg(proj));
  IRInst* lds = NewIRInst(IrOp::IrAddFloat, f.c);
  lds->ops[0].kind = 90;
  // The questions about source 1 look at the result kind of the instruction it links to, 90 here,
  // and not at the projection itself.
  proj->SetSource(1, lds, false, f.c);
  EXPECT_TRUE(IsSrc1Lds(proj));
  EXPECT_FALSE(IsSrc1Gds(proj));
  lds->resultCount = 1;
  EXPECT_TRUE(WritesMemory(lds));
  EXPECT_TRUE(IsMemoryKindResult(lds));
  IRInst* gds = NewIRInst(IrOp::IrGdsAlloc, f.c);
  gds->ops[0].kind = 91;
  EXPECT_FALSE(WritesMemory(gds));
  IRInst* store = NewIRInst(IrOp::IrUavStore, f.c);
  EXPECT_FALSE(HasMemoryDependency(store));
  EXPECT_TRUE(HasMemoryDependency(NewIRInst(IrOp::IrUavLoad, f.c)));
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, f.c);
  // The count is raised by hand so that operand 2 is seen as a source; the move then depends on
  // memory through that extra source.
  mov->sourceCount = 2;
  mov->SetSource(2, lds, false, f.c);
  EXPECT_TRUE(HasMemoryDependency(mov));
  IRInst* read = NewIRInst(IrOp::IrLDSRead, f.c);  // an LDS read takes its first source from operand 2
  IRInst* a = NewIRInst(IrOp::IrMovFloat, f.c);
  read->SetFirstSource(a, false, f.c);
  EXPECT_EQ(read->GetSourceInst(2), a);
  EXPECT_EQ(GetSwappableSourceA(read), a);
  EXPECT_EQ(GetAddrSourceInst(read), a);
  EXPECT_TRUE(AddFloatsAlikeInMulSource(NewIRInst(IrOp::IrAddFloat, f.c), NewIRInst(IrOp::IrAddFloat, f.c)));
  // Operand 7 does not exist on the move yet, so this setter has to grow the operands before it
  // links a.
  EXPECT_TRUE(SetOperandByTarget(mov, 7, a, 3, 0, kIdentitySwizzle, f.c));
  EXPECT_EQ(mov->GetOperand(7)->source, a);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// The swizzle is passed through each skipped move. m2 reads x of m1, and x of m1 is w of value, so
// the identity becomes wwww. The caller must use the rewritten swizzle together with the returned
// instruction.
TEST(IrQueries, SkippingMoves) {
  IrFixture f(kCfgLinkedMode);
  IRInst* value = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* m1 = NewIRInst(IrOp::IrMovFloat, f.c);
  m1->SetSource(1, value, false, f.c);
  m1->SetOperandSwizzle(1, 0x00010203);  // wzyx
  IRInst* m2 = NewIRInst(IrOp::IrMovFloat, f.c);
  m2->SetSource(1, m1, false, f.c);
  m2->SetOperandSwizzle(1, 0x00000000);  // xxxx
  uint32_t swizzle = 0x03020100;
  EXPECT_EQ(SkipPlainMoves(m2, &swizzle), value);
  EXPECT_EQ(swizzle, 0x03030303u);
  m1->SetOperandNeg(1, true);
  // The call above rewrote the swizzle, so it has to be set again. The negation makes m1 more than
  // a copy, and the walk stops at it.
  swizzle = 0x03020100;
  EXPECT_EQ(SkipPlainMoves(m2, &swizzle), m1);
  // A read of channels the move leaves alone goes to the previous value.
  IRInst* partial = NewIRInst(IrOp::IrAddFloat, f.c);
  // With x the one written channel, a read of y gets the value that was there before and moves on
  // to value, while a read of x has to stay at partial.
  partial->ops[0].swizzle = 0x01010100;  // writes x only
  partial->SetPredicate(value, false, f.c);
  swizzle = 0x01010101;  // reads y
  EXPECT_EQ(SkipSwizzleMoves(partial, &swizzle), value);
  swizzle = 0x00000000;
  EXPECT_EQ(SkipSwizzleMoves(partial, &swizzle), partial);
  // A cycle of moves ends.
  IRInst* loopA = NewIRInst(IrOp::IrMovFloat, f.c);
  IRInst* loopB = NewIRInst(IrOp::IrMovFloat, f.c);
  loopA->SetSource(1, loopB, false, f.c);
  loopB->SetSource(1, loopA, false, f.c);
  swizzle = 0x03020100;
  // Which of the two moves is returned is left open; the check is that the walk comes back at all
  // and not with null.
  EXPECT_NE(SkipPlainMoves(loopA, &swizzle), nullptr);
}

// Logarithms are followed through their previous values to the one writing
// the channel alone; anything else on the way ends the walk.
TEST(IrQueries, FindLogClampSourceWalksLogarithms) {
  IrFixture f(kCfgLinkedMode);
  // Builds a logarithm with the given write mask, where a byte of 1 leaves the channel alone, and
  // puts the previous value in the predicate's place.
  auto log = [&](uint32_t opcode, uint32_t mask, IRInst* previous) {
    IRInst* inst = NewIRInst(opcode, f.c);
    inst->ops[0].swizzle = mask;
    if (previous) inst->SetPredicate(previous, false, f.c);
    return inst;
  };
  IRInst* logY = log(IrOp::IrLogClamp, 0x01010001, nullptr);   // writes y
  IRInst* logX = log(IrOp::IrLogClamp, 0x01010100, logY);      // writes x, keeps y
  IRInst* logXY = log(IrOp::IrLogClamp, 0x01010000, nullptr);  // writes x and y
  IRInst* ieeeY = log(IrOp::IrLogIEEE, 0x01010001, nullptr);   // the chip handles denormals
  IRInst* addY = NewIRInst(IrOp::IrAddFloat, f.c);
  addY->ops[0].swizzle = 0x01010001;
  IRInst* overAdd = log(IrOp::IrLogClamp, 0x01010100, addY);
  IRInst* overIeee = log(IrOp::IrLogClamp, 0x01010100, ieeeY);
  IRInst* unrelated = NewIRInst(IrOp::IrAddFloat, f.c);
  // From logX a question about y passes on to logY, as logX keeps y. logXY fails because it writes
  // a second channel, z is written by nobody on the way, and selector 4 names no channel.
  const struct {
    IRInst* start;
    uint32_t selector;
    IRInst* found;  // null: not found
  } cases[] = {
      {logX, 0, logX},      {logX, 1, logY},   {logY, 1, logY},      {logXY, 0, nullptr},
      {ieeeY, 1, nullptr},  {overAdd, 1, nullptr}, {overIeee, 1, nullptr}, {logX, 2, nullptr},
      {logX, 4, nullptr},   {unrelated, 0, nullptr},
  };
  for (const auto& k : cases) {
    IRInst* inst = k.start;
    EXPECT_EQ(FindLogClampSource(&inst, k.selector, f.c), k.found != nullptr) << k.start->id << "/" << k.selector;
    // The pointer moves to the logarithm on success alone; after a failure the caller still holds
    // the instruction it started with.
    EXPECT_EQ(inst, k.found ? k.found : k.start) << k.start->id << "/" << k.selector;
  }
  IRInst* none = nullptr;
  EXPECT_FALSE(FindLogClampSource(&none, 0, f.c));
  // A cycle of previous values ends.
  IRInst* cycleA = log(IrOp::IrLogClamp, 0x01010100, nullptr);
  IRInst* cycleB = log(IrOp::IrLogClamp, 0x01010100, cycleA);
  cycleA->SetPredicate(cycleB, false, f.c);
  IRInst* start = cycleA;
  // Both logarithms write x and keep y, so the search for y would go round between them for ever
  // without a bound.
  EXPECT_FALSE(FindLogClampSource(&start, 1, f.c));
}

// The defining instruction comes from the definition vector while it is
// short and from the hashed lookup (skipping removed ones) afterwards.
TEST(IrQueries, GetDefInstFromVectorAndHashedLookup) {
  IrFixture f;
  VRegInfo* r = VRegInfo::CreateOfKind(5, 0, 0, f.c);
  EXPECT_EQ(r->GetDefInst(), nullptr);
  IRInst* first = NewIRInst(IrOp::IrAddFloat, f.c);
  r->AddDef(first, f.c);
  r->AddDef(NewIRInst(IrOp::IrAddFloat, f.c), f.c);
  EXPECT_EQ(r->GetDefInst(), first);
  // The two definitions above plus the limit go past what the vector may hold, which makes the
  // register switch to hashing.
  for (uint32_t k = 0; k < kVRegListVectorLimit; ++k) r->AddDef(NewIRInst(IrOp::IrAddFloat, f.c), f.c);
  ASSERT_TRUE(r->flags & kVRegDefsHashed);
  IRInst* def = r->GetDefInst();
  ASSERT_NE(def, nullptr);
  EXPECT_TRUE(r->HasDef(def));
  // Clearing the flag makes the definition look removed without taking it from the register, so
  // the lookup itself has to skip it.
  def->flags[0] &= ~kInstInBlock;
  EXPECT_NE(r->GetDefInst(), def);
}

}  // namespace
}  // namespace orv::sc
