// Value lists of instructions (through the optimiser's record seam), the
// register information word of results, the UAV bookkeeping of removed
// read-buffer projections and the chip model's used-opcode set.
#include <gtest/gtest.h>

#include "sc/core/arena.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_value_numbering.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

// Stand-in records: the instruction, the read mask and a result to compare.
struct Record {
  IRInst* inst;
  uint32_t readMask;
  uint32_t result;
};
// The count is global and shared by the tests that install gOps, so a test that checks it must set
// it to 0 first.
int gShortMade = 0;
// Allocates the record in arena 2, which EnsureArena must have set up before c->arenas[2] is read.
// The result starts at 0.
CurrentValue* MakeShort(IRInst* inst, uint32_t readMask, Compiler* c) {
  ++gShortMade;
  c->EnsureArena(2);
  auto* r = static_cast<Record*>(ArenaAlloc(c->arenas[2], sizeof(Record)));
  *r = Record{inst, readMask, 0};
  return reinterpret_cast<CurrentValue*>(r);
}
// Only the result field counts. Two records at different addresses that both hold 5 do not differ.
bool RecordsDiffer(const CurrentValue* a, const CurrentValue* b) {
  return reinterpret_cast<const Record*>(a)->result != reinterpret_cast<const Record*>(b)->result;
}
// Replaces just the two hooks the value lists need, making a record and comparing two records; the
// rest comes from TestValueNumbering.
struct ShortRecords final : TestValueNumbering {
  CurrentValue* MakeShortRecord(IRInst* inst, uint32_t readMask, Compiler* c) override {
    return MakeShort(inst, readMask, c);
  }
  bool ResultsDiffer(const CurrentValue& a, const CurrentValue& b) const override {
    return RecordsDiffer(&a, &b);
  }
};
ShortRecords gOps;

// A Record is not a CurrentValue. The cast works because the lists store and return the pointer,
// and only the hooks above look inside it.
CurrentValue* AsValue(Record* r) { return reinterpret_cast<CurrentValue*>(r); }
const Record* AsRecord(const CurrentValue* v) { return reinterpret_cast<const Record*>(v); }

TEST(IrValueLists, UnlinkedListStartsWithTheInstructionsShortRecord) {
  CfgFixture f;
  f.c->valueNumbering = &gOps;
  gShortMade = 0;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  // Asking for the list does not create it; only GetOrCreateValueList does.
  EXPECT_EQ(inst->GetCurrentValueList(f.c), nullptr);
  ArenaVector* list = inst->GetOrCreateValueList(f.c);
  ASSERT_EQ(list->size, 1u);
  EXPECT_EQ(AsRecord(inst->GetCurrentValue(0, f.c))->inst, inst);
  EXPECT_EQ(AsRecord(inst->GetCurrentValue(0, f.c))->readMask, kIdentitySwizzle);
  // The second call finds the existing list, so the count stays at 1 and no second record is made.
  EXPECT_EQ(inst->GetOrCreateValueList(f.c), list);
  EXPECT_EQ(gShortMade, 1);
  // Without linking, a store never reports a change.
  Record other{inst, 0, 9};
  // Result 9 differs from the stored record's 0, yet the answer is false because the fixture is
  // not in linked mode.
  EXPECT_FALSE(inst->StoreCurrentValue(0, AsValue(&other), f.c));
  EXPECT_FALSE(inst->SetSourceValue(3, AsValue(&other), f.c));
  // Storing at index 3 grows the list from 1 to 4 entries and leaves the skipped entries 1 and 2
  // null.
  EXPECT_EQ(list->size, 4u);
  EXPECT_EQ(inst->GetCurrentValue(3, f.c), AsValue(&other));
  EXPECT_EQ(inst->GetCurrentValue(2, f.c), nullptr);
  // Index 7 lies past the end of the 4 entries and reads as null.
  EXPECT_EQ(inst->GetCurrentValue(7, f.c), nullptr);
}

TEST(IrValueLists, PhasesKeepTheirOwnLists) {
  CfgFixture f;
  // The flag must be set before the list is created, since creation decides whether the
  // instruction's own record goes in.
  f.cfg->flags[0] |= kCfgLinkedMode;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  ArenaVector* first = inst->GetOrCreateValueList(f.c);
  EXPECT_EQ(first->size, 0u);  // linked: no record of its own
  f.c->SetVnPhase(1);
  EXPECT_EQ(inst->GetCurrentValueList(f.c), nullptr);
  ArenaVector* second = inst->GetOrCreateValueList(f.c);
  EXPECT_NE(first, second);
  // Clears the list of the current phase 1 only; phase 0 still finds its own list below.
  EXPECT_EQ(inst->SetCurrentValueList(nullptr, f.c), 1);
  EXPECT_EQ(inst->GetCurrentValueList(f.c), nullptr);
  f.c->SetVnPhase(0);
  EXPECT_EQ(inst->GetCurrentValueList(f.c), first);
  // A copy is numbered on its own.
  IRInst* copy = CloneDetached(*inst, f.c, false);
  EXPECT_EQ(copy->GetCurrentValueList(f.c), nullptr);
}

TEST(IrValueLists, LinkedStoresReportChangedResults) {
  CfgFixture f;
  f.c->valueNumbering = &gOps;
  f.cfg->flags[0] |= kCfgLinkedMode;
  IRInst* phi = NewIRInst(IrOp::IrPhi, f.c);
  // a and same hold equal results at different addresses, so a store that compared pointers alone
  // would be caught.
  Record a{phi, 0, 5}, same{phi, 0, 5}, different{phi, 0, 6};
  EXPECT_TRUE(phi->SetSourceValue(2, AsValue(&a), f.c));   // nothing there yet
  EXPECT_FALSE(phi->SetSourceValue(2, AsValue(&a), f.c));  // the same record
  EXPECT_FALSE(phi->SetSourceValue(2, AsValue(&same), f.c));
  EXPECT_TRUE(phi->SetSourceValue(2, AsValue(&different), f.c));
  // Going from a record to null counts as a change, and so does going back from null to a record.
  EXPECT_TRUE(phi->SetSourceValue(2, nullptr, f.c));
  EXPECT_TRUE(phi->SetSourceValue(2, AsValue(&a), f.c));  // after a null entry
  EXPECT_EQ(phi->GetCurrentValue(2, f.c), AsValue(&a));
}

TEST(IrValueLists, RecordsWithoutTheOptimiserFailTheCompile) {
  CfgFixture f;
  IRInst* inst = NewIRInst(IrOp::IrAddFloat, f.c);
  // No optimiser is installed here, so making the first record fails. RunArmed turns that failure
  // into a status the test can compare.
  EXPECT_EQ(f.c->RunArmed([&] { inst->GetOrCreateValueList(f.c); }), kStatusInternal);
  f.cfg->flags[0] |= kCfgLinkedMode;
  Record a{inst, 0, 1}, b{inst, 0, 2};
  // The entry is still empty, so there is nothing to compare and no optimiser is needed. The next
  // store finds a in place, has to compare results 1 and 2, and fails.
  EXPECT_TRUE(inst->StoreCurrentValue(0, AsValue(&a), f.c));
  EXPECT_EQ(f.c->RunArmed([&] { inst->StoreCurrentValue(0, AsValue(&b), f.c); }), kStatusInternal);
}

TEST(IrRegInfoWord, ResultTakesItsRegistersIndexBase) {
  CfgFixture f;
  auto* indexed = static_cast<AddrIndexedSet*>(VregFindOrCreate(f.c, 43, 3, 0));
  ASSERT_TRUE(indexed->IsAddrIndexedSet());
  // The base register is created with number 7, which is the value the information word must take.
  indexed->indexBase = VregFindOrCreate(f.c, 0, 7, 0);
  IRInst* def = NewIRInst(IrOp::IrMovFloat, f.c);
  // Starts from a value that neither register yields, so the 7 below can only come from
  // SetOperandReg.
  def->regInfoWord = 99;
  def->SetOperandReg(0, indexed, f.c);
  EXPECT_EQ(def->regInfoWord, 7u);
  EXPECT_EQ(GetOperandRegInfoWord(def, 0), 7u);
  // A plain register gives 0; sources do not touch the word.
  def->SetOperandReg(0, VregFindOrCreate(f.c, 0, 2, 0), f.c);
  EXPECT_EQ(def->regInfoWord, 0u);
  IRInst* user = NewIRInst(IrOp::IrMovFloat, f.c);
  // The word belongs to the result. Setting source 1 leaves it at 5, while the query for operand 1
  // reads 7 from the register itself.
  user->regInfoWord = 5;
  user->SetOperandReg(1, indexed, f.c);
  EXPECT_EQ(user->regInfoWord, 5u);
  EXPECT_EQ(GetOperandRegInfoWord(user, 1), 7u);
  // A linked source answers with its definition's word.
  def->regInfoWord = 11;
  // The definition's word is 11 and the indexed register would give 7, so the answer shows which
  // one the query follows. Operand 2 was never set and gives 0.
  user->SetSource(1, def, false, f.c);
  EXPECT_EQ(GetOperandRegInfoWord(user, 1), 11u);
  EXPECT_EQ(GetOperandRegInfoWord(user, 2), 0u);
}

// One access opcode and mode, with what must be left of the access after its projection has been
// removed.
struct ProjectionCase {
  uint32_t accessOpcode;
  bool linked;
  bool accessRemoved;
  uint32_t formatBit;  // bit 0 of the access's format word afterwards
};

TEST(IrRemove, ReadBufferProjectionUpdatesItsUavAccess) {
  constexpr ProjectionCase kCases[] = {
      {IrOp::IrUavReadNop, true, true, 1},    // the no-op read goes when nothing else reads it
      {IrOp::IrUavStore, true, false, 0},     // other accesses lose the read flag
      {IrOp::IrUavReadXchg, true, false, 1},  // the exchange keeps it
      {IrOp::IrUavStore, false, false, 1},    // only in linked mode
  };
  for (const ProjectionCase& k : kCases) {
    SCOPED_TRACE(k.accessOpcode);
    CfgFixture f;
    if (k.linked) f.cfg->flags[0] |= kCfgLinkedMode;
    IRInst* access = NewIRInst(k.accessOpcode, f.c);
    access->ops[0].kind = 96;
    // Sets bit 0 beforehand, so that a 0 afterwards proves it was cleared.
    access->OpWord(kWordFormat) |= 1;
    f.entry->Append(access);
    IRInst* projection = NewIRInst(IrOp::IrProjection, f.c);
    projection->ops[0].kind = 97;
    projection->SetSource(1, access, false, f.c);
    // Counts the projection as a use of the access. Removing the projection gives that use back,
    // which lets the no-op read go too.
    access->IncUseCount(f.cfg->useCountBase);
    f.entry->Append(projection);
    // The bookkeeping concerns projections that write a read buffer, so the setup must qualify
    // before the removal means anything.
    ASSERT_TRUE(WritesRbuf(projection));
    EXPECT_TRUE(projection->RemoveIfDead(f.c, false));
    EXPECT_EQ((access->flags[0] & kInstInBlock) == 0, k.accessRemoved);
    EXPECT_EQ(access->OpWord(kWordFormat) & 1, k.formatBit);
  }
}

TEST(IrRemove, TrackedNoOpReadStays) {
  CfgFixture f;
  f.cfg->flags[0] |= kCfgLinkedMode;
  IRInst* access = NewIRInst(IrOp::IrUavReadNop, f.c);
  access->ops[0].kind = 96;
  // This flag is what keeps the access in its block, although its only reader is removed.
  access->flags[0] |= kInstTracked;
  f.entry->Append(access);
  IRInst* projection = NewIRInst(IrOp::IrProjection, f.c);
  projection->ops[0].kind = 97;
  projection->SetSource(1, access, false, f.c);
  f.entry->Append(projection);
  projection->RemoveWithUses(f.c);
  EXPECT_NE(access->flags[0] & kInstInBlock, 0u);
  EXPECT_EQ(access->OpWord(kWordFormat) & 1, 1u);
}

TEST(HwLimitsBookkeeping, MarkOpcodeUsed) {
  CfgFixture f;
  HwLimits* chip = f.c->chip;
  SCHandle handle{};
  SCCompileOutput out{};
  // Every slot points to the same output, so the mark is seen in out whichever slot is used.
  for (SCCompileOutput*& slot : handle.outputSlots) slot = &out;
  f.c->handle = &handle;
  EXPECT_FALSE(chip->IsOpcodeUsed(IrOp::IrFetchTextureMap));
  chip->MarkOpcodeUsed(IrOp::IrFetchTextureMap, f.c);
  // 601 is the highest opcode the table takes and 602 the first one it ignores.
  chip->MarkOpcodeUsed(601, f.c);
  chip->MarkOpcodeUsed(602, f.c);  // beyond the table: ignored
  EXPECT_TRUE(chip->IsOpcodeUsed(IrOp::IrFetchTextureMap));
  EXPECT_TRUE(chip->IsOpcodeUsed(601));
  EXPECT_FALSE(chip->IsOpcodeUsed(IrOp::IrFetch3DNoiseMap));
  EXPECT_FALSE(chip->IsOpcodeUsed(602));
  // 601 / 32 is 18 and 601 % 32 is 25, so the mark is bit 25 of word 18.
  EXPECT_TRUE((out.usedInstructionTypes[601 / 32] >> (601 % 32)) & 1u);
  // handle and out are destroyed before the fixture, so the compiler must not keep a pointer to
  // them.
  f.c->handle = nullptr;
}

}  // namespace
}  // namespace orv::sc
