/*
 * Checks how a read of a register finds its current definition while blocks are renamed.
 * LookupCurrentDef can return the top record of the register's stack, make a definition in the
 * entry block when the stack is empty, or put in a phi or an IrCalleeDef when the value crosses a
 * subroutine boundary. Records come from a test implementation of value numbering that the fixture
 * hangs on the compiler, and a shared count of records made shows when one was reused. Later tests
 * cover saved stack tops, constant checks and immediate constant buffer data.
 */
#include "sc/core/regs/ssa_lookup.h"

#include <gtest/gtest.h>

#include <map>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/tests/test_records.h"
#include "sc/core/regs/vreg.h"

namespace orv {
namespace sc {
namespace {

using testing::CfgFixture;
using testing::TestRecord;
int& gMade = testing::gRecordsMade;

TestRecord* R(CurrentValue* v) { return reinterpret_cast<TestRecord*>(v); }

// The producer of source 2 that each test record notes.
std::map<const CurrentValue*, IRInst*> gSource2;

testing::TestRecords gRecords([](const CurrentValue* r, uint32_t i) -> IRInst* {
  auto it = gSource2.find(r);
  return i == 2 && it != gSource2.end() ? it->second : nullptr;
});

CurrentValue* Record(CfgFixture& f, IRInst* inst) { return gRecords.MakeRecord(inst, f.c); }

// Installs the value records that the lookup can't work without and restarts the record count,
// which is shared by the tests.
struct SsaFixture : CfgFixture {
  SsaFixture() {
    c->valueNumbering = &gRecords;
    gMade = 0;
  }
};

TEST(SsaLookup, EmptyStackMakesOneEntryDefinition) {
  SsaFixture f;
  Block* b = f.Plain();
  VRegInfo* c3 = VregFindOrCreate(f.c, 2, 3, 0);  // its constant load is made with it
  const uint32_t defs = c3->NumDefs();
  CurrentValue* v = LookupCurrentDef(c3, b, f.c);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(R(v)->inst->Opcode(), IrOp::IrLoadConst);
  EXPECT_EQ(R(v)->inst->block, f.entry);
  // The register already had the load made with it, so the entry definition is one more; the
  // repeated lookup below must find it on the stack and add nothing.
  EXPECT_EQ(c3->NumDefs(), defs + 1);
  EXPECT_EQ(c3->TopCurrentDef(), v);
  EXPECT_EQ(f.entry->NumDefinedRegs(), 1u);
  EXPECT_EQ(LookupCurrentDef(c3, b, f.c), v);
  EXPECT_EQ(c3->NumDefs(), defs + 1);

  // A resource loads its slot; a fixed-location slot takes its location.
  VRegInfo* mem = VregFindOrCreate(f.c, 49, 2, 0);
  CurrentValue* m = LookupCurrentDef(mem, b, f.c);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(R(m)->inst->Opcode(), IrOp::IrMemInit);
  EXPECT_EQ(R(m)->inst->ops[0].number, 2);
  EXPECT_EQ(R(m)->inst->ops[0].kind, 49u);
  // A zero mask byte means written, so the slot's definition covers the four channels.
  EXPECT_EQ(R(m)->inst->GetWriteMask(), 0u);
}

// The chip's load of a `V` value: a vertex fetch of the register number.
IRInst* LoadV(int32_t number, Compiler* c) {
  IRInst* load = NewIRInst(IrOp::IrLoad, c);
  // The offset of 1000 makes the chip's load recognisable: register 5 must show up as 1005.
  load->OpWord(10) = static_cast<uint32_t>(number) + 1000;
  load->ops[0].swizzle = 0x01010101;  // the caller sets the result
  return load;
}

TEST(SsaLookup, VertexValuesAreLoadedByTheChipOnEntry) {
  SsaFixture f;
  static_cast<testing::TestChip*>(f.c->chip)->makeLoad = LoadV;
  Block* b = f.Plain();
  IRInst* existing = NewIRInst(IrOp::IrLoadConst, f.c);
  f.entry->InsertDeclaration(existing);
  VRegInfo* v = VregFindOrCreate(f.c, 29, 5, 0);
  ASSERT_TRUE(v->IsTempValue());
  CurrentValue* rec = LookupCurrentDef(v, b, f.c);
  ASSERT_NE(rec, nullptr);
  IRInst* load = R(rec)->inst;
  EXPECT_EQ(load->Opcode(), IrOp::IrLoad);
  EXPECT_EQ(load->OpWord(10), 1005u);
  EXPECT_EQ(load->GetOperandReg(0), v);
  // LoadV left the four channels masked, so a zero mask proves that the result was set after the
  // chip made the load.
  EXPECT_EQ(load->GetWriteMask(), 0u);
  // A temporary's result is the instruction itself.
  EXPECT_EQ(load->ops[0].number, load->id);
  EXPECT_EQ(load->ops[0].kind, 0u);
  // With the declarations of the entry block, after the earlier ones.
  EXPECT_EQ(load->block, f.entry);
  EXPECT_EQ(f.entry->NextInst(existing), load);
  EXPECT_TRUE(v->HasDef(load));
  EXPECT_EQ(v->TopCurrentDef(), rec);
  EXPECT_EQ(gMade, 1);
  EXPECT_EQ(LookupCurrentDef(v, b, f.c), rec);
  EXPECT_EQ(gMade, 1);
}

TEST(SsaLookup, ChipWithoutAVertexLoadGivesNoEntryDefinition) {
  SsaFixture f;
  Block* b = f.Plain();
  VRegInfo* v = VregFindOrCreate(f.c, 29, 1, 0);
  // No load can be made here, so the lookup must answer null and leave neither a definition nor an
  // instruction behind.
  EXPECT_EQ(LookupCurrentDef(v, b, f.c), nullptr);
  EXPECT_EQ(v->NumDefs(), 0u);
  EXPECT_EQ(f.entry->FirstInst(), nullptr);
}

TEST(SsaLookup, MainProgramTemporariesReadTheTopOfTheStack) {
  SsaFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  VRegInfo* r = VregFindOrCreate(f.c, 0, 4, 0);
  IRInst* def = f.Append(a, 17);
  CurrentValue* v = Record(f, def);
  a->RecordDef(r, v);
  EXPECT_EQ(LookupCurrentDef(r, b, f.c), v);
}

TEST(SsaLookup, SubroutineReadsGetAPhiOverTheCallSites) {
  SsaFixture f;
  Block* main1 = f.Plain();
  auto* call0 = f.Linked<CallBlock>(nullptr);
  auto* call1 = f.Linked<CallBlock>(nullptr);
  auto* subr = f.Linked<SubrEntryBlock>(1);
  Block* body = f.Plain();
  // subroutineEntry says which routine a block belongs to: these three point to the program's
  // entry, while the body below points to subr.
  for (Block* blk : {main1, static_cast<Block*>(call0), static_cast<Block*>(call1)}) blk->subroutineEntry = f.entry;
  body->subroutineEntry = subr;
  subr->AddCallSite(call0);
  subr->AddCallSite(call1);
  subr->renamingEpoch = 1;  // entered through call 1
  body->renamingEpoch = 1;

  VRegInfo* r = VregFindOrCreate(f.c, 0, 4, 0);
  IRInst* def = f.Append(main1, 17);
  CurrentValue* v = Record(f, def);
  main1->RecordDef(r, v);

  CurrentValue* merged = LookupCurrentDef(r, body, f.c);
  ASSERT_NE(merged, nullptr);
  IRInst* phi = R(merged)->inst;
  EXPECT_EQ(phi->Opcode(), IrOp::IrPhi);
  EXPECT_EQ(phi->block, subr);
  EXPECT_EQ(subr->FirstInst(), phi);
  EXPECT_EQ(phi->GetOperandReg(0), r);
  // Operand 0 is the result, so call site n has source n + 1. The renaming epoch is 1, which fills
  // source 2; source 1, for call 0, is still empty.
  EXPECT_EQ(phi->GetSourceInst(2), def);  // position of call 1
  EXPECT_EQ(phi->GetSourceInst(1), nullptr);
  EXPECT_TRUE(r->HasDef(phi));
  EXPECT_EQ(r->TopCurrentDef(), merged);
}

TEST(SsaLookup, DefinitionsInsideASubroutineReachTheCallerThroughACalleeDef) {
  SsaFixture f;
  auto* call = f.Linked<CallBlock>(nullptr);
  Block* after = f.Plain();
  auto* subr = f.Linked<SubrEntryBlock>(1);
  Block* body = f.Plain();
  AddEdge(call, after);
  call->subroutineEntry = f.entry;
  after->subroutineEntry = f.entry;
  body->subroutineEntry = subr;
  subr->AddCallSite(call);
  subr->renamingEpoch = 0;

  VRegInfo* r = VregFindOrCreate(f.c, 0, 6, 0);
  IRInst* def = f.Append(body, 17);
  // The definition is recorded inside the subroutine, while the read comes from the block after
  // the call, so the caller gets an IrCalleeDef that wraps it.
  body->RecordDef(r, Record(f, def));

  CurrentValue* v = LookupCurrentDef(r, after, f.c);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(R(v)->inst->Opcode(), IrOp::IrCalleeDef);
  EXPECT_EQ(R(v)->inst->block, after);
  EXPECT_EQ(after->FirstInst(), R(v)->inst);
  EXPECT_EQ(R(v)->inst->GetSourceInst(1), def);
  EXPECT_EQ(R(v)->inst->GetWriteMask(), 0u);
  // While the call is being renamed, the value inside is read as it is.
  call->pendingCount = 1;
  EXPECT_EQ(R(LookupCurrentDef(r, after, f.c))->inst, R(v)->inst);
}

TEST(SsaLookup, BlocksSaveAndRestoreTheirDefinitionTops) {
  SsaFixture f;
  Block* a = f.Plain();
  VRegInfo* r = VregFindOrCreate(f.c, 0, 1, 0);
  IRInst* d1 = NewIRInst(IrOp::IrAddFloat, f.c);
  RecordFirstDef(a, r, Record(f, d1), f.c);
  RecordFirstDef(a, r, Record(f, NewIRInst(IrOp::IrAddFloat, f.c)), f.c);  // already defined here
  EXPECT_EQ(r->StackDepth(), 1u);
  IRInst* d2 = NewIRInst(IrOp::IrAddFloat, f.c);
  a->RecordDef(r, Record(f, d2));
  SaveDefTops(a, f.c);
  ASSERT_EQ(a->defValues.size, 1u);
  // Tops are saved as instructions, not records, so restoring has to make a record again; that is
  // why the count below goes up by one.
  EXPECT_EQ(a->defValues.data[0], reinterpret_cast<Slot>(d2));
  a->PopDefs();
  EXPECT_EQ(r->StackDepth(), 0u);
  const int made = gMade;
  RestoreDefTops(a, f.c);
  EXPECT_EQ(gMade, made + 1);
  EXPECT_EQ(R(r->TopCurrentDef())->inst, d2);
}

TEST(SsaLookup, ConstDefsAboveChecksEachRecordOverTheStop) {
  SsaFixture f;
  gSource2.clear();
  // Records whose source 2 comes from a move of a constant holding `value`
  // in x; one (value < 0) from a move of nothing constant.
  auto recordOf = [&](int32_t value) {
    // The constant sits behind a move, so the check has to go from the record through source 2 and
    // the move to the constant's x component.
    IRInst* move = NewIRInst(IrOp::IrMovFloat, f.c);
    if (value >= 0) {
      IRInst* k = FindOrCreateConstDef(f.cfg->regTable, 2, value);
      SetConstComponent(k, 0, 3, static_cast<uint32_t>(value));
      move->SetOperandSource(1, k, f.c);
    }
    CurrentValue* rec = Record(f, NewIRInst(IrOp::IrAddFloat, f.c));
    gSource2[rec] = move;
    return rec;
  };
  VRegInfo* r = VregFindOrCreate(f.c, 0, 9, 0);
  CurrentValue* r5 = recordOf(5);
  CurrentValue* r7 = recordOf(7);
  f.Plain()->RecordDef(r, r5);
  f.Plain()->RecordDef(r, r7);
  // The stack holds 5 under 7. The check asks whether each constant above the stop differs from
  // the number: 9 differs from both, 5 equals the lower one. It is no order test, since 5 passes
  // below with 7 alone above the stop.
  EXPECT_TRUE(r->ConstDefsAbove(9, nullptr));
  EXPECT_FALSE(r->ConstDefsAbove(5, nullptr));
  EXPECT_TRUE(r->ConstDefsAbove(5, r5));   // only the record above the stop counts
  EXPECT_FALSE(r->ConstDefsAbove(7, r5));
  EXPECT_TRUE(r->ConstDefsAbove(7, r7));   // nothing above the top
  f.Plain()->RecordDef(r, recordOf(-1));
  // A record with no known constant could hold anything, so 9, which passed before, now fails.
  EXPECT_FALSE(r->ConstDefsAbove(9, nullptr));
}

TEST(SsaLookup, WithoutValueRecordsTheLookupEndsTheCompile) {
  CfgFixture f;
  VRegInfo* c3 = VregFindOrCreate(f.c, 2, 3, 0);
  // The plain fixture has no value numbering, so the lookup ends the compile with status 13
  // instead of returning.
  EXPECT_EQ(f.c->RunArmed([&] { LookupCurrentDef(c3, f.entry, f.c); }), 13);
}

}  // namespace
}  // namespace sc
}  // namespace orv

namespace orv::sc {
namespace {

TEST(SsaLookup, ImmediateConstantBufferEntriesStopAtTheirData) {
  SsaFixture f;
  const uint32_t words[6] = {10, 11, 12, 13, 14, 15};
  f.cfg->icbWords = words;
  f.cfg->icbCount = 6;
  VRegInfo* e0 = VregFindOrCreate(f.c, 72, 0, 0);
  VRegInfo* e1 = VregFindOrCreate(f.c, 72, 1, 0);
  // Entry n takes words 4n to 4n + 3: entry 0 holds 10 to 13, and entry 1 starts at 14.
  IRInst* d0 = R(LookupCurrentDef(e0, f.entry, f.c))->inst;
  IRInst* d1 = R(LookupCurrentDef(e1, f.entry, f.c))->inst;
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(GetConstComponent(d0, c), 10 + c);
    EXPECT_TRUE(HasConstComponent(d0, c));
  }
  // Words 6 and 7 lie past the data.
  EXPECT_EQ(GetConstComponent(d1, 0), 14u);
  EXPECT_EQ(GetConstComponent(d1, 1), 15u);
  // icbCount is 6, so the entry's last two components read as 0 instead of running past the array.
  EXPECT_EQ(GetConstComponent(d1, 2), 0u);
  EXPECT_EQ(GetConstComponent(d1, 3), 0u);
}

}  // namespace
}  // namespace orv::sc
