#include "sc/core/regs/vreg.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

TEST(VReg, UsesAreRecordedOncePerInstruction) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 5, 0);
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->ops[1].reg = r;
  inst->ops[1].swizzle = 0x04040100;  // x, y
  inst->ops[3].reg = r;
  inst->ops[3].swizzle = 0x03030303;  // w
  r->AddUse(1, inst, f.c);
  r->AddUse(3, inst, f.c);
  EXPECT_EQ(r->NumUses(), 1u);
  EXPECT_EQ(r->readMask, 0xbu);
  EXPECT_TRUE(r->flags & kVRegUsed);
  // Source 1 of another instruction is always recorded.
  IRInst* other = NewIRInst(IrOp::IrAddFloat, f.c);
  other->ops[1].reg = r;
  r->AddUse(1, other, f.c);
  EXPECT_EQ(r->NumUses(), 2u);
  r->ReplaceUse(other, inst);
  EXPECT_EQ(r->uses.vector->data[1], reinterpret_cast<Slot>(inst));
  r->RemoveUse(inst);
  EXPECT_EQ(r->NumUses(), 1u);
}

TEST(VReg, DefinitionListTurnsIntoAHashTableAtThe102nd) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 1, 0);
  std::vector<IRInst*> defs;
  for (int i = 0; i < 102; ++i) {
    defs.push_back(NewIRInst(IrOp::IrAddFloat, f.c));
    r->AddDef(defs.back(), f.c);
    if (i == 100) {
      EXPECT_EQ(r->defs.table, nullptr);
      EXPECT_EQ(r->defs.vector->size, 101u);
    }
  }
  ASSERT_NE(r->defs.table, nullptr);
  EXPECT_TRUE(r->flags & kVRegDefsHashed);
  EXPECT_EQ(r->NumDefs(), 102u);
  // The table lives with the register, so passes that free their own arena
  // leave it whole.
  EXPECT_EQ(r->defs.table->arena, f.c->arenas[1]);
  f.c->EnsureArena(2);
  ArenaReleaseAll(f.c->arenas[2]);
  IRInst* late = NewIRInst(IrOp::IrAddFloat, f.c);
  r->AddDef(late, f.c);
  EXPECT_TRUE(r->HasDef(late));
  r->RemoveDef(late);
  for (IRInst* d : defs) EXPECT_TRUE(r->HasDef(d));
  r->RemoveDef(defs[7]);
  EXPECT_FALSE(r->HasDef(defs[7]));
  EXPECT_EQ(r->NumDefs(), 101u);
  for (IRInst* d : defs) d->flags[0] &= ~kInstInBlock;
  EXPECT_EQ(r->FirstLiveDefHashed(), nullptr);
  defs[50]->flags[0] |= kInstInBlock;
  EXPECT_EQ(r->FirstLiveDefHashed(), defs[50]);
}

// A long definition list is filled on first query; its table must be the
// one inserting and removing eagerly makes, since the first live
// definition follows its bucket order (a split reverses buckets). Additions
// and removals interleave, with queries before, between and after them.
TEST(VReg, HashedDefinitionListsMatchTheEagerTable) {
  CfgFixture f;
  std::vector<IRInst*> pool;
  for (int i = 0; i < 3000; ++i) {
    pool.push_back(NewIRInst(IrOp::IrAddFloat, f.c));
    pool.back()->flags[0] |= kInstInBlock;
  }
  auto order = [](const HashBuckets* table) {
    std::vector<Slot> out;
    HashTableIterator it;
    for (HashTableIterator::IterBegin(&it, table); it.current; HashTableIterator::IterNext(&it)) out.push_back(it.current);
    return out;
  };
  for (int queryAt : {-1, 150, 1400}) {
    VRegInfo* r = VregFindOrCreate(f.c, 0, 40 + queryAt, 0);
    HashTable eager{};
    eager.Init(f.c->arenas[1], ComparePointers, IRInstIdHash, 4);
    uint32_t seed = 7;
    for (int step = 0; step < 2500; ++step) {
      seed = seed * 1103515245u + 12345u;
      IRInst* inst = pool[(seed >> 8) % pool.size()];
      const bool remove = step > 101 && (seed >> 4) % 4 == 0;
      if (remove) {
        r->RemoveDef(inst);
        eager.Remove(reinterpret_cast<Slot>(inst));
      } else {
        r->AddDef(inst, f.c);
        if (step >= 101) eager.Insert(reinterpret_cast<Slot>(inst));
      }
      if (step == 100) {  // the first 101 went to the vector; the eager table starts from them
        for (uint32_t i = 0; i < r->defs.vector->size; ++i) eager.Insert(r->defs.vector->data[i]);
      }
      if (step == queryAt) {
        EXPECT_EQ(r->NumDefs(), eager.elementCount);
      }
    }
    ASSERT_NE(r->defs.table, nullptr);
    EXPECT_EQ(r->GetDefInst(), reinterpret_cast<IRInst*>(order(&eager).front()));
    EXPECT_EQ(order(r->defs.table), order(&eager)) << "query at " << queryAt;
    EXPECT_EQ(r->NumDefs(), eager.elementCount);
  }
}

TEST(VReg, CurrentDefinitionStackKeepsOneEntryPerBlockEpoch) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 2, 0);
  Block* a = f.Plain();
  Block* b = f.Plain();
  auto* v1 = reinterpret_cast<CurrentValue*>(0x1000);
  auto* v2 = reinterpret_cast<CurrentValue*>(0x2000);
  auto* v3 = reinterpret_cast<CurrentValue*>(0x3000);
  r->PushCurrentDef(a, v1);
  r->PushCurrentDef(a, v2);
  EXPECT_EQ(r->StackDepth(), 1u);
  EXPECT_EQ(r->TopCurrentDef(), v2);
  r->PushCurrentDef(b, v3);
  EXPECT_EQ(r->StackDepth(), 2u);
  r->PopCurrentDef();
  EXPECT_EQ(r->epochBlock, -1);
  EXPECT_EQ(r->TopCurrentDef(), v2);
  // After a pop the same block pushes anew.
  r->PushCurrentDef(a, v1);
  EXPECT_EQ(r->StackDepth(), 2u);
  r->PopCurrentDef();
  r->PopCurrentDef();
  r->PopCurrentDef();  // empty: nothing to remove
  EXPECT_EQ(r->StackDepth(), 0u);

  // Blocks record each register once and pop the last defined first.
  VRegInfo* s = VregFindOrCreate(f.c, 0, 3, 0);
  a->RecordDef(r, v1);
  a->RecordDef(s, v2);
  a->RecordDef(r, v3);
  EXPECT_EQ(a->NumDefinedRegs(), 2u);
  EXPECT_EQ(r->TopCurrentDef(), v3);
  EXPECT_EQ(r->StackDepth(), 1u);
  a->PopDefs();
  EXPECT_EQ(r->StackDepth(), 0u);
  EXPECT_EQ(s->StackDepth(), 0u);
}

TEST(VRegTable, CreateOfKindMakesTheRowsClassWithoutTheTable) {
  CfgFixture f;
  VRegInfo* t = VRegInfo::CreateOfKind(7, 0, 2, f.c);
  EXPECT_TRUE(t->IsTempValue());
  EXPECT_EQ(t->number, 7);
  EXPECT_EQ(t->extra, 2u);
  EXPECT_EQ(f.cfg->regTable->Find(0, 7, 2), nullptr);
  EXPECT_TRUE(VRegInfo::CreateOfKind(3, 35, 0, f.c)->IsResource());
  EXPECT_EQ(f.c->RunArmed([&] { VRegInfo::CreateOfKind(0, 123, 0, f.c); }), 13);
  // The row's factory is the one the creation runs.
  ASSERT_NE(RegKindFactory(35), nullptr);
  EXPECT_TRUE(RegKindFactory(35)(4, 35, 0, f.c)->IsResource());
  EXPECT_EQ(RegKindFactory(123), nullptr);
  EXPECT_EQ(RegKindFactory(200), nullptr);
}

TEST(VRegTable, FindCreateAndKeyCanonicalisation) {
  CfgFixture f;
  VRegTable* t = f.cfg->regTable;
  VRegInfo* a = VregFindOrCreate(f.c, 0, 9, 0);
  EXPECT_EQ(VregFindOrCreate(f.c, 0, 9, 0), a);
  EXPECT_NE(VregFindOrCreate(f.c, 0, 9, 1), a);
  VRegInfo* hidden = t->Create(0, 9, 0);
  EXPECT_NE(hidden, a);
  EXPECT_EQ(t->Find(0, 9, 0), hidden);

  t->positionNumbers[0] = 4;
  t->positionNumbers[1] = 5;
  VRegInfo* pos = VregFindOrCreate(f.c, 41, 4, 0);
  EXPECT_EQ(pos->kind, 6u);
  EXPECT_EQ(pos->number, 0);
  EXPECT_EQ(VregFindOrCreate(f.c, 41, 5, 0)->kind, 7u);

  // Literal and position-input numbers move when the literal bounds differ.
  f.cfg->literalBounds[0] = 1;
  f.cfg->literalOffset = 10;
  EXPECT_TRUE(f.cfg->ShiftsPivoNumbers());
  EXPECT_EQ(VregFindOrCreate(f.c, 41, 2, 0)->number, 34);
  f.cfg->SetFlag(20);
  EXPECT_EQ(VregFindOrCreate(f.c, 13, 3, 0)->number, 14);
  EXPECT_EQ(VregFindOrCreate(f.c, 13, -3, 0)->number, -3);
  f.cfg->SetFlag(0);  // no adjustment at all
  EXPECT_EQ(VregFindOrCreate(f.c, 13, 3, 0)->number, 3);

  EXPECT_TRUE(VRegTable::IsMemoryExportKind(67));
  EXPECT_FALSE(VRegTable::IsMemoryExportKind(71));
  // The unset kind has no class: asking for it ends the compile.
  EXPECT_NE(f.c->RunArmed([&] { t->Create(123, 0, 0); }), 0);
  EXPECT_NE(f.c->RunArmed([&] { t->Create(200, 0, 0); }), 0);

  const uint32_t before = t->registers.elementCount;
  EXPECT_GT(before, 0u);
  t->DestroyAll();
  EXPECT_EQ(t->registers.elementCount, 0u);
  EXPECT_EQ(t->Find(0, 9, 0), nullptr);
}

// Find keeps recent answers; they must stay the table's own answers while
// the table grows (a split reorders a bucket holding two registers of one
// key) and after a register's number is changed in place.
TEST(VRegTable, FindAnswersAsTheTableDoesWhileItGrows) {
  CfgFixture f;
  VRegTable* t = f.cfg->regTable;
  auto tableAnswer = [&](int32_t number) {
    VRegInfo probe(number, 0u, 0u, f.c);
    return reinterpret_cast<VRegInfo*>(t->registers.Lookup(reinterpret_cast<Slot>(&probe)));
  };
  VRegInfo* first = VregFindOrCreate(f.c, 0, 5, 0);
  EXPECT_EQ(t->Find(0, 5, 0), first);
  VRegInfo* second = t->Create(0, 5, 0);
  EXPECT_EQ(t->Find(0, 5, 0), second);
  const uint32_t buckets = t->registers.bucketCount;
  for (int32_t n = 100; n < 400; ++n) {
    VregFindOrCreate(f.c, 0, n, 0);
    for (int32_t probe : {5, 100, n}) ASSERT_EQ(t->Find(0, probe, 0), tableAnswer(probe)) << n;
  }
  EXPECT_GT(t->registers.bucketCount, buckets);

  VRegInfo* moved = t->Find(0, 200, 0);
  moved->number = 1200;
  EXPECT_EQ(t->Find(0, 200, 0), tableAnswer(200));
  EXPECT_NE(t->Find(0, 200, 0), moved);
  // A number the register's bucket also holds under later splits: once the
  // new key is noted, Find answers it as the table does.
  const auto renumbered = static_cast<int32_t>(200 + t->registers.bucketCount);
  moved->number = renumbered;
  t->NoteKey(moved);
  for (int32_t n = 400; t->registers.bucketCount < 4 * buckets; ++n) VregFindOrCreate(f.c, 0, n, 0);
  EXPECT_EQ(tableAnswer(renumbered), moved);
  EXPECT_EQ(t->Find(0, renumbered, 0), moved);
  EXPECT_EQ(t->Find(0, 100000, 0), nullptr);
}

// Temporaries below zero are keyed densely, apart from the other keys: the
// table's answer holds across the growth of that map, for renumbered
// registers, beside registers of other kinds or extras with the same numbers,
// and after every register is destroyed.
TEST(VRegTable, NegativeTemporariesAreFoundAsTheTableHoldsThem) {
  CfgFixture f;
  VRegTable* t = f.cfg->regTable;
  auto tableAnswer = [&](uint32_t kind, int32_t number, uint32_t extra) {
    VRegInfo probe(number, kind, extra, f.c);
    return reinterpret_cast<VRegInfo*>(t->registers.Lookup(reinterpret_cast<Slot>(&probe)));
  };
  VRegInfo* other = VregFindOrCreate(f.c, 0, -40, 3);  // same number, another extra
  for (int32_t n = -32; n > -3000; n -= 3) {
    EXPECT_EQ(t->Find(0, n, 0), nullptr) << n;
    VRegInfo* made = VregFindOrCreate(f.c, 0, n, 0);
    ASSERT_EQ(t->Find(0, n, 0), made) << n;
  }
  for (int32_t n = -1; n > -3100; --n) ASSERT_EQ(t->Find(0, n, 0), tableAnswer(0, n, 0)) << n;
  EXPECT_EQ(t->Find(0, -40, 3), other);
  EXPECT_EQ(t->Find(13, -32, 0), nullptr);  // a literal with a temporary's number

  // Renumbered within its bucket, past the map's end: found once noted.
  VRegInfo* moved = t->Find(0, -35, 0);
  const int32_t renumbered = -35 - 64 * static_cast<int32_t>(t->registers.bucketCount);
  moved->number = renumbered;
  t->NoteKey(moved);
  EXPECT_EQ(tableAnswer(0, renumbered, 0), moved);
  EXPECT_EQ(t->Find(0, renumbered, 0), moved);
  EXPECT_EQ(t->Find(0, -35, 0), tableAnswer(0, -35, 0));

  t->DestroyAll();
  EXPECT_EQ(t->Find(0, -32, 0), nullptr);
  EXPECT_EQ(t->Find(0, -40, 3), nullptr);
  VRegInfo* again = VregFindOrCreate(f.c, 0, -32, 0);
  EXPECT_EQ(t->Find(0, -32, 0), again);
}

// Past the vector limit the use list is an unordered set: counts,
// membership, replacement and removal carry on as before.
TEST(VReg, LongUseListsKeepCountsAndMembership) {
  CfgFixture f;
  VRegInfo* r = VregFindOrCreate(f.c, 0, 6, 0);
  std::vector<IRInst*> users;
  for (int i = 0; i < 300; ++i) {
    users.push_back(NewIRInst(IrOp::IrAddFloat, f.c));
    users.back()->ops[1].reg = r;
    r->AddUse(1, users.back(), f.c);
  }
  EXPECT_TRUE(r->flags & kVRegUsesHashed);
  EXPECT_EQ(r->NumUses(), 300u);
  IRInst* outsider = NewIRInst(IrOp::IrAddFloat, f.c);
  EXPECT_FALSE(r->HasUse(outsider));
  r->ReplaceUse(users[10], outsider);
  EXPECT_TRUE(r->HasUse(outsider));
  EXPECT_FALSE(r->HasUse(users[10]));
  for (int i = 0; i < 300; i += 3) r->RemoveUse(users[i]);
  r->RemoveUse(users[0]);  // already gone: nothing changes
  EXPECT_EQ(r->NumUses(), 200u);
  for (int i = 1; i < 300; ++i) EXPECT_EQ(r->HasUse(users[i]), i % 3 != 0 && i != 10) << i;
}

struct LocationRow {
  uint32_t kind;
  int32_t number;
  int32_t location;  // kTempLocation: the next temporary
  bool fixed;
};
constexpr int32_t kTempLocation = -100;

TEST(VRegClasses, LocationsAndPredicates) {
  const LocationRow rows[] = {
      {0, 7, kTempLocation, false},     // R: temporary
      {83, 7, kTempLocation, false},    // I_TID: thread info counts as temporary
      {59, 7, 7, false},                // Vx
      {82, 7, 7, false},                // SR
      {19, 7, 7, true},                 // P: physical
      {5, 7, 7 + (5 << 16), false},     // SLOT: resource
      {43, 7, 7, false},                // CBI
      {44, 7, 7, false},                // LOOP
      {48, 7, 32, true},                // ADDR
      {49, 7, 7, true},                 // MEM
      {72, 7, -1, false},               // icb
      {2, 7, 7, false},                 // C
      {6, 7, -1, false},                // EP
      {23, 7, -1, false},               // IN outside a pixel shader
  };
  for (const LocationRow& row : rows) {
    SCOPED_TRACE(row.kind);
    CfgFixture f;
    // Thread ids are computed from the chip's thread-index register.
    static_cast<testing::TestChip*>(f.c->chip)->config.threadIndexRegister = 0;
    const int32_t nextTemp = f.cfg->regTable->tempCounter;
    VRegInfo* r = VregFindOrCreate(f.c, row.kind, row.number, 0);
    EXPECT_EQ(r->location, row.location == kTempLocation ? nextTemp : row.location);
    EXPECT_EQ((r->flags & kVRegFixedLocation) != 0, row.fixed);
    EXPECT_EQ(r->IsTempValue(), row.location == kTempLocation);
  }
  CfgFixture f;
  VRegTable* t = f.cfg->regTable;
  VRegInfo* c = VregFindOrCreate(f.c, 2, 12, 0);
  EXPECT_TRUE(c->IsVertexOrFixed());
  EXPECT_EQ(c->Number(), 12);
  EXPECT_EQ(t->fixedValueCount, 1);
  EXPECT_TRUE(VregFindOrCreate(f.c, 5, 0, 0)->IsResource());
  EXPECT_TRUE(VregFindOrCreate(f.c, 6, 0, 0)->IsExportValue());
  EXPECT_TRUE(VregFindOrCreate(f.c, 95, 0, 0)->IsAddrIndexedSet());
  // Each loop-indexed family numbers its own sets.
  EXPECT_EQ(VregFindOrCreate(f.c, 45, 8, 0)->location, 0);
  EXPECT_EQ(VregFindOrCreate(f.c, 45, 9, 0)->location, 1);
  EXPECT_EQ(VregFindOrCreate(f.c, 77, 8, 0)->location, 0);
  EXPECT_TRUE(VregFindOrCreate(f.c, 46, 8, 0)->IsLoopIndexedSet());
  VRegInfo* t1 = VregFindOrCreate(f.c, 0, 100, 0);
  VRegInfo* t2 = VregFindOrCreate(f.c, 0, 101, 0);
  EXPECT_EQ(t2->location, t1->location + 1);
  EXPECT_EQ(t2->secondNumber, t2->location);
  EXPECT_EQ(t2->serial, t1->serial + 1);
  // Pixel inputs of a general-purpose kind sit at their number.
  f.cfg->stage = 1;
  VRegInfo* in = VregFindOrCreate(f.c, 23, 3, 0);
  EXPECT_TRUE(in->IsInterpolator());
  EXPECT_EQ(in->location, 3);
  EXPECT_EQ(in->secondNumber, t2->location + 1);
}

TEST(VRegClasses, PhysicalRegistersLeaveTheFreeSet) {
  CfgFixture f;
  f.cfg->freeRegisters = BitVector::Create(64, f.c->arenas[1]);
  for (uint32_t i = 0; i < 64; ++i) BitVectorSet(f.cfg->freeRegisters, i);
  VRegInfo* p = VregFindOrCreate(f.c, 19, 5, 0);
  EXPECT_EQ(p->location, 5);
  EXPECT_TRUE(p->flags & kVRegFixedLocation);
  EXPECT_FALSE(BitVectorTest(f.cfg->freeRegisters, 5));
  EXPECT_TRUE(BitVectorTest(f.cfg->freeRegisters, 4));
  EXPECT_TRUE(f.cfg->flags[0] & kCfgRegisterPoolChanged);
  // Numbers outside the set only mark the pool.
  VregFindOrCreate(f.c, 19, 64, 0);
  VregFindOrCreate(f.c, 19, -3, 0);
  uint32_t clear = 0;
  for (uint32_t i = 0; i < 64; ++i) clear += !BitVectorTest(f.cfg->freeRegisters, i);
  EXPECT_EQ(clear, 1u);
}

TEST(VRegClasses, ConstantKindOfASourceFollowsItsLink) {
  CfgFixture f;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  inst->ops[1].kind = 2;  // C
  inst->ops[2].kind = 0;  // R
  EXPECT_TRUE(IsSourceConstantKind(inst, 1));
  EXPECT_FALSE(IsSourceConstantKind(inst, 2));
  IRInst* literal = NewIRInst(IrOp::IrLoadConst, f.c);
  literal->ops[0].kind = 13;
  inst->SetSource(2, literal, false, f.c);
  EXPECT_TRUE(IsSourceConstantKind(inst, 2));
  inst->ops[0].kind = 44;  // the result reads its own kind
  EXPECT_TRUE(IsSourceConstantKind(inst, 0));
  EXPECT_FALSE(IsSourceConstantKind(inst, 9));
  EXPECT_EQ(f.cfg->regTable->chipLimit, f.c->chip->clientLimit);
}

TEST(BitRuns, FindFreeRun) {
  CfgFixture f;
  BitVector* bits = BitVector::Create(16, f.c->arenas[1]);
  bits->SetRange(0, 8);
  EXPECT_EQ(BitVectorFindFreeRun(bits, 2, 4, 1), 9);
  EXPECT_EQ(BitVectorFindFreeRun(bits, 3, 0, 5), 8);
  EXPECT_EQ(BitVectorFindFreeRun(bits, 0, 4, 2), 2);  // length 0: the first candidate
  EXPECT_EQ(BitVectorFindFreeRun(bits, 9, 0, 0), -1);  // past the bit count
  EXPECT_EQ(BitVectorFindFreeRun(bits, 8, 8, 0), 8);
  BitVector* full = BitVector::Create(64, f.c->arenas[1]);
  full->SetRange(0, 64);
  EXPECT_EQ(BitVectorFindFreeRun(full, 1, 0, 0), -1);

  BitVector* small = BitVector::Create(32, f.c->arenas[1]);
  BitVectorCopyWords(small, full);
  EXPECT_EQ(small->words()[0], 0xffffffffu);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(VReg, ResultLocations) {
  CfgFixture f;
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  VregFindOrCreate(f.c, 48, 0, 0)->StampResultLocation(a);  // ADDR: fixed at 32
  EXPECT_EQ(a->ops[0].number, 32);
  EXPECT_EQ(a->ops[0].kind, 48u);
  EXPECT_TRUE(a->flags[0] & kInstFixedDest);
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  VregFindOrCreate(f.c, 0, 3, 0)->StampResultLocation(b);
  EXPECT_EQ(b->ops[0].number, b->id);
  EXPECT_EQ(b->ops[0].kind, 0u);
}

}  // namespace
}  // namespace orv::sc
