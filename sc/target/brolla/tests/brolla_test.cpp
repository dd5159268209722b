/*
 * Checks the fixed answers of the Brolla chip models: how they are built, which options and
 * operations they accept, and how their opcode capability table differs from Kivo's. Most tests
 * build a complete compiler through BrollaFixture from a model index, set option bits, and ask the
 * chip directly without compiling a shader. Indexes 6 and 7 give a plain Brolla, while 8 and 11
 * give a Tessmar, which derives from it and overrides some of the answers. Option bits stay set on
 * a fixture, so the order of the checks inside a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sc/core/chip_select.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/target/brolla/tests/brolla_fixture.h"
#include "sc/vliw/encode/low_level_assem.h"
#include "sc/vliw/sched/wyran_sched_model.h"

namespace orv::sc {
namespace {

using testing::BrollaFixture;
using testing::SetOptionBit;
using testing::TrackingClient;
using vliw::VliwGeneration;

// ---- Targets, holders and the factory ----

TEST(Brolla, TargetsBuildTheirModelInOneHolder) {
  // Target numbers and generations do not run in step: target 9 is generation 8, but target 10 is
  // generation 11.
  const struct {
    uint32_t target;
    int32_t generation;
    bool tessmar;
  } cases[] = {{7, 6, false}, {8, 7, false}, {9, 8, true}, {10, 11, true}};
  for (const auto& k : cases) {
    const auto row = ChipModelForTarget(k.target);
    ASSERT_TRUE(row);
    BrollaFixture f(row->index);
    ASSERT_EQ(f.c->status, 0) << k.target;
    HwChip* holder = f.c->holder;
    ASSERT_NE(holder, nullptr);
    // The four stage pointers must all be the compiler's one model, so state written while one
    // stage is selected is seen by the others.
    for (HwLimits* m : {holder->vertexModel, holder->pixelModel, holder->geometryModel, holder->computeModel})
      EXPECT_EQ(m, f.c->chip) << k.target;
    EXPECT_EQ(f.Model()->generation, k.generation);
    // Both bits have to be set, hence the comparison with the whole mask rather than with zero.
    EXPECT_EQ(f.c->chip->flagWord & 0x09000000u, 0x09000000u) << k.target;
    EXPECT_EQ(dynamic_cast<Tessmar*>(f.c->chip) != nullptr, k.tessmar) << k.target;
    EXPECT_NE(f.c->chip->capTable, nullptr);
    // Tessmar schedules with the four-slot model, Brolla with Kivo's.
    ASSERT_NE(f.c->chip->resourceModel, nullptr) << k.target;
    EXPECT_EQ(dynamic_cast<WyranSchedModel*>(f.c->chip->resourceModel) != nullptr, k.tessmar) << k.target;
  }
}

// Each row pairs an index with a holder kind that does not own it, such as 5, a Kivo index, with
// Brolla. The factory must return null and leave the compiler without a holder.
TEST(Brolla, FactoryRefusesIndexesOutsideTheRowFamily) {
  TrackingClient client;
  testing::BrollaParts parts;
  // Built bare, without CreateChipModel, so that a holder found afterwards could only come from
  // the refused call.
  Compiler c(client.Callbacks(), 0, 0, parts);
  for (ChipModelRow row : {ChipModelRow{6, ChipHolderKind::Kivo, 0}, ChipModelRow{5, ChipHolderKind::Brolla, 0},
                           ChipModelRow{7, ChipHolderKind::Tessmar, 0}, ChipModelRow{10, ChipHolderKind::Ondrel, 0}}) {
    EXPECT_EQ(BuildVliwChipHolder(&c, row, &parts.seams), nullptr) << row.index;
    EXPECT_EQ(c.holder, nullptr);
  }
}

// Every allocation the holder makes may be refused: the compiler fails with
// the out-of-memory status and gives everything back.
TEST(Brolla, RefusedStorageReleasesWhatWasMade) {
  for (uint32_t generation : {6u, 8u}) {
    long calls = 0;
    {
      BrollaFixture f(generation);
      // This first build refuses nothing and just counts the allocations, which gives the loop
      // below its upper end.
      calls = f.client.calls;
    }
    // The build below must ask for as many allocations as the fixture did. If it asked for fewer,
    // the last values of failAt would never trigger and the status check would fail.
    for (long failAt = 2; failAt <= calls; ++failAt) {
      TrackingClient client;
      client.failAt = failAt;
      {
        Compiler c(client.Callbacks(), 0, 0, testing::TestBrollaParts());
        c.RunArmed([&] { c.CreateChipModel(generation); });
        EXPECT_EQ(c.status, kStatusOutOfMemory) << failAt;
        // Cleanup has to cope with a model that is only partly built, since the refusal can fall
        // between any two of its allocations.
        c.Cleanup(true);
      }
      // Checked after the inner scope has closed, so what the compiler's destructor gives back is
      // counted too.
      EXPECT_TRUE(client.live.empty()) << generation << " refused at " << failAt;
    }
  }
}

// ---- Answers ----

TEST(Brolla, GenerationAnswersOverrideKivoRules) {
  // Both plain Brolla generations give the same answers. They deny being one of the early Kivo
  // revisions but do count as a later Kivo generation, so shared code that asks these questions
  // takes the later path.
  for (uint32_t generation : {6u, 7u}) {
    BrollaFixture f(generation);
    Brolla* b = f.Model();
    EXPECT_FALSE(b->IsPlainRevision());
    EXPECT_FALSE(b->IsKivoGenA());
    EXPECT_FALSE(b->IsKivoGenB());
    EXPECT_TRUE(b->IsLaterKivoGeneration());
    EXPECT_TRUE(b->IsKivoGen5());
    EXPECT_TRUE(b->HasFeatureV());
    EXPECT_EQ(b->schedulerGroupWidth, 1);
    EXPECT_EQ(b->resourceIndexLimit, 178);
    EXPECT_EQ(b->uavSlotCount, 12);
    EXPECT_EQ(b->GetScratchLimit(), 8192);
    EXPECT_EQ(b->GetConstantG(), 4);
    EXPECT_EQ(b->GetClauseLimitA(), 16);
    EXPECT_EQ(b->GetExtraRegs(f.c), 0);
    // The argument is scaled by two pi: an input of 1 becomes 6.2831855.
    EXPECT_FLOAT_EQ(b->ToTrigArgument(1.0f), 6.2831855f);
    EXPECT_EQ(b->GetLowLevelAssemblerKind(), VliwGeneration::Vexan);
  }
}

TEST(Brolla, OptionsTheGenerationRefusesOrLeavesToTessmar) {
  // The order matters, because column i of the table below belongs to option i here. Scheduling
  // holes are refused by all four models and the last option is kept by all four; the five from
  // the barrier workaround to the LDS one need a Tessmar, and option 206 needs generation 11.
  const Option requested[] = {Option::SchedulingHoles,          Option::HsBarrierWorkaround,
                              Option::DualVgtPrimIdWorkaround,  Option::BranchInNestedLoopsBug281276Workaround,
                              Option::SinCosFromTexture,        Option::DisableLdsBug298501Workaround,
                              Option::Unnamed206,               Option::GsPrimIdWorkaround};
  const struct {
    uint32_t generation;
    bool on[8];
  } cases[] = {
      {6, {false, false, false, false, false, false, false, true}},
      {7, {false, false, false, false, false, false, false, true}},
      {8, {false, true, true, true, true, true, false, true}},
      {11, {false, true, true, true, true, true, true, true}},
  };
  for (const auto& k : cases) {
    BrollaFixture f(k.generation);
    // Setting the bit is only a request. IsOption also lets the chip refuse, which is why a set
    // bit can still read as off.
    for (Option o : requested) SetOptionBit(f.c, o);
    for (size_t i = 0; i < std::size(requested); ++i)
      EXPECT_EQ(f.c->IsOption(requested[i]), k.on[i]) << k.generation << " option " << OptionNumber(requested[i]);
  }
}

// Without a descriptor the stage driver value falls back to 2 and the other answers to 0 or false.
// The indexes -1 and 12 lie just outside the twelve-word arrays and must give 0 as well.
TEST(Brolla, DescriptorAnswersWithoutADescriptor) {
  BrollaFixture f(6);
  f.stage.descriptor = nullptr;
  Brolla* b = f.Model();
  EXPECT_EQ(b->GetStageDriverValue(f.c), 2);
  EXPECT_FALSE(b->HasDescriptorFlag(f.c));
  EXPECT_EQ(b->GetSsbWordA(0, f.c), 0);
  EXPECT_EQ(b->GetSsbWordB(-1, f.c), 0);
  EXPECT_EQ(b->GetSsbWordB(12, f.c), 0);
}

TEST(Brolla, ChannelPatternLeavesItsOutputAlone) {
  BrollaFixture f(6);
  for (int32_t kind : {0, 83, 84, 86, 88}) {
    // A value no real pattern would have, so that any write to the output shows.
    uint32_t swizzle = 0xDEADBEEF;
    // The conditional binds last: kinds 83 and 84 expect 0, the others 1.
    EXPECT_EQ(f.Model()->GetChannelPattern(&swizzle, kind, f.c), kind == 83 || kind == 84 ? 0 : 1) << kind;
    EXPECT_EQ(swizzle, 0xDEADBEEFu) << kind;
  }
}

TEST(Brolla, OutputShiftRefusals) {
  BrollaFixture f(6);
  Brolla* b = f.Model();
  // Fused multiply-add refuses even a shift of 0, so the operation decides before the amount does.
  for (int32_t shift : {-1, 0, 1, 2}) EXPECT_FALSE(b->CanApplyOutputShift(shift, IrOp::IrFMA, f.c)) << shift;
  EXPECT_TRUE(b->CanApplyOutputShift(1, IrOp::IrMulAddFloat, f.c));
  EXPECT_TRUE(b->CanApplyOutputShift(1, IrOp::IrAddFloat, f.c));
  // With this option multiply-adds follow the fused rule, so the shift accepted three lines up is
  // now refused.
  SetOptionBit(f.c, Option::UseFmaForMad);
  EXPECT_FALSE(b->CanApplyOutputShift(1, IrOp::IrMulAddFloat, f.c));
  EXPECT_FALSE(b->CanApplyOutputShift(1, IrOp::IrMulAddIEEE, f.c));
  // IEEE mode: rows with bit 18 that are not of kind 10 (or are the narrowing).
  SetOptionBit(f.c, Option::IeeeFloatMode);
  // Addition was accepted before. Its row carries bit 18, which Brolla's table adds to Kivo's, and
  // IEEE mode turns that into a refusal.
  EXPECT_FALSE(b->CanApplyOutputShift(1, IrOp::IrAddFloat, f.c));
  EXPECT_FALSE(b->CanApplyOutputShift(1, IrOp::IrFlt64To32, f.c));
  EXPECT_TRUE(b->CanApplyOutputShift(1, IrOp::IrDot4, f.c));
  // Folded denormals kept: the 64-bit rows of bit 18, all but the narrowing.
  BrollaFixture g(6);
  // A second fixture, because the options set on the first would hide the effect of the denormal
  // option.
  Brolla* d = g.Model();
  EXPECT_TRUE(d->CanApplyOutputShift(1, IrOp::IrMov64, g.c));
  SetOptionBit(g.c, Option::KeepFoldedDenormals);
  EXPECT_FALSE(d->CanApplyOutputShift(1, IrOp::IrMov64, g.c));
  EXPECT_FALSE(d->CanApplyOutputShift(1, IrOp::IrSqrt64, g.c));
  EXPECT_TRUE(d->CanApplyOutputShift(1, IrOp::IrFlt64To32, g.c));
  EXPECT_TRUE(d->CanApplyOutputShift(1, IrOp::IrAddFloat, g.c));
}

TEST(Brolla, RestrictedAndSpecialOps) {
  BrollaFixture brolla(6);
  BrollaFixture tessmar(8);
  brolla.MakeCfg(0);
  tessmar.MakeCfg(0);
  // No block is passed, so the answer rests on the opcode, the model and the options.
  auto restricted = [](BrollaFixture& f, uint32_t op) {
    IRInst* inst = NewIRInst(op, f.c);
    return f.c->chip->IsRestrictedAluOp(inst, f.c, nullptr);
  };
  EXPECT_TRUE(restricted(brolla, IrOp::IrFlt32ToFlt16));
  EXPECT_FALSE(restricted(tessmar, IrOp::IrFlt32ToFlt16));
  EXPECT_TRUE(restricted(tessmar, IrOp::IrFlt32ToFlt16NegInf));
  EXPECT_FALSE(restricted(brolla, IrOp::IrFractFloat));
  // The same model answers differently after the bit is set, so options must be read at each query
  // and not stored when the chip is built.
  SetOptionBit(brolla.c, Option::FractWorkaround);
  EXPECT_TRUE(restricted(brolla, IrOp::IrFractFloat));
  EXPECT_TRUE(brolla.Model()->IsBrollaSpecialOp(IrOp::IrFMA, 0));
  EXPECT_TRUE(brolla.Model()->IsBrollaSpecialOp(IrOp::IrAddFloat, 0));
  EXPECT_FALSE(brolla.Model()->IsBrollaSpecialOp(IrOp::IrDot4, 0));
}

// The encoder does not follow the index in order: among the Kivo models 0 and 4 share one and 3
// and 5 another. The cast to Kivo holds for all rows because Brolla and Tessmar derive from it.
TEST(Brolla, EncoderColumnByModel) {
  const struct {
    uint32_t generation;
    VliwGeneration encoder;
  } cases[] = {{0, VliwGeneration::Tovan},  {3, VliwGeneration::Ulvan}, {4, VliwGeneration::Tovan},
               {5, VliwGeneration::Ulvan},  {6, VliwGeneration::Vexan}, {7, VliwGeneration::Vexan},
               {8, VliwGeneration::Wyran},  {11, VliwGeneration::Wyran}};
  for (const auto& k : cases) {
    BrollaFixture f(k.generation);
    EXPECT_EQ(static_cast<Kivo*>(f.c->chip)->GetLowLevelAssemblerKind(), k.encoder) << k.generation;
  }
}

// The geometry and compute selectors restore the float count on the one
// model every stage pointer holds.
TEST(Brolla, StageSelectorsShareTheModel) {
  BrollaFixture f(6);
  for (int32_t type : {2, 3, 1, 0}) {
    // Cleared before each selection, so the 256 below proves that this selector restored it and
    // not an earlier one.
    f.c->chip->floatConstCount = 0;
    f.c->holder->SelectStage(type, f.c);
    EXPECT_EQ(f.c->chip, f.Model());
    EXPECT_EQ(f.Model()->floatConstCount, 256) << type;
    const StageRegisterRow* map = f.Model()->stageRegisterMap;
    // Compute (type 3) has no map of its own here and shares the vertex map.
    EXPECT_EQ(map, type == 2 ? GeometryStageMap() : type == 1 ? PixelStageMap() : VertexStageMap()) << type;
  }
}

// ---- Capability table ----

TEST(Brolla, CapabilityTableEdits) {
  const OpcodeCapRow* kivo = KivoOpcodeCapTable();
  const OpcodeCapRow* brolla = BrollaOpcodeCapTable();
  int hardwareChanges = 0;
  int bit18Rows = 0;
  for (uint32_t op = 0; op < kIrOpcodeCount; ++op) {
    // Word 2 of a row repeats its own opcode, so a row put in the wrong place is caught.
    EXPECT_EQ(brolla[op].words[2], op);
    hardwareChanges += brolla[op].words[3] != kivo[op].words[3];
    // Counts bits that Brolla adds; a row where Kivo already has bit 18 does not count.
    bit18Rows += (brolla[op].words[0] & ~kivo[op].words[0] & (1u << 18)) != 0;
  }
  // An exact total, so an edit to either table that changes a hardware code by accident fails here
  // even if no row below covers it.
  EXPECT_EQ(hardwareChanges, 209);
  // The 68 float ALU rows, the 64-bit multiply-add and the five 64-bit
  // reciprocal and root rows.
  EXPECT_EQ(bit18Rows, 68 + 1 + 5);

  // Where Brolla only adds flags, the expected value is built from Kivo's row, so a change to the
  // base table carries over. Addition, for example, gains just 0x40000, which is bit 18.
  const struct {
    uint32_t op;
    uint32_t flags;
    int32_t hardware;
    uint32_t kind;
  } rows[] = {
      {IrOp::IrFMA, 0xa, 7, kivo[IrOp::IrFMA].words[4]},
      {IrOp::IrSad4, 0x43c1, 207, 3},
      {IrOp::IrF2u4, 0x1c0, 174, 3},
      {IrOp::IrLDSRead, kivo[IrOp::IrLDSRead].words[0] | 0x80280, 17, kivo[IrOp::IrLDSRead].words[4]},
      {IrOp::IrAddFloat, kivo[IrOp::IrAddFloat].words[0] | 0x40000, static_cast<int32_t>(kivo[IrOp::IrAddFloat].words[3]),
       0},
      {IrOp::IrGDSCmpXchg, kivo[IrOp::IrGDSCmpXchg].words[0] | 0x80000, 48, 0},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(brolla[r.op].words[0], r.flags) << r.op;
    EXPECT_EQ(static_cast<int32_t>(brolla[r.op].words[3]), r.hardware) << r.op;
    EXPECT_EQ(brolla[r.op].words[4], r.kind) << r.op;
  }
  EXPECT_EQ(brolla[IrOp::IrMulAddFloat].words[3], 20u);
  EXPECT_EQ(brolla[IrOp::IrSqrt64].words[4], 11u);
  EXPECT_EQ(brolla[IrOp::IrSqrt64].words[3], 153u);
  // The per-compile copy is the generation's table.
  BrollaFixture f(7);
  EXPECT_EQ(f.c->chip->capTable[IrOp::IrSad4].words[0], 0x43c1u);
}

}  // namespace
}  // namespace orv::sc
