/*
 * Exercises the Kivo chip model one test at a time, checking the path from a chip id to a
 * generation and then the tables, register limits, stage data, shared IR routines and assembler
 * parameters that depend on it. Most tests build a KivoFixture, whose compiler owns a chip model
 * and which also holds a stage record, descriptor, request and output; they write those words,
 * call the model and read back its answers or the IR it built. Values that belong to one shader
 * are refreshed by BeginShader, so a changed descriptor word is followed by another BeginShader
 * where such a value is read. Calls that may fail run inside RunArmed, which returns the compile
 * status, with 0 for success. Two tests build a Compiler directly so that they can supply their
 * own seams or count and refuse client allocations.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>

#include "analysis/chips/chip_table.h"
#include "sc/core/arena_bits.h"
#include "sc/core/chip_select.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/tests/kivo_fixture.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc {
namespace {

using testing::KivoFixture;
using testing::KivoParts;
using testing::TrackingClient;

// ---- Chips, targets and generations ----

TEST(Kivo, ChipIdsReachTheirGeneration) {
  // Each row follows one chip id through two lookups, first to the target number and then to the
  // generation index, with a flag for chips disassembled as Ulvan. None of the ids reaches target
  // 5, so that target is checked by family and revision after the loop.
  const struct {
    int chipId;
    uint32_t target;
    uint32_t generation;
    bool ulvan;
  } cases[] = {
      {32, 1, 0, false}, {33, 2, 1, false}, {34, 2, 1, false}, {35, 3, 2, false}, {36, 4, 3, true},
      {40, 4, 3, true},  {37, 6, 5, true},  {38, 6, 5, true},  {39, 6, 5, true},
  };
  for (const auto& k : cases) {
    ChipRecord chip{};
    ASSERT_EQ(LookupChipRecord(k.chipId, &chip), 1) << k.chipId;
    // The target comes from the record's family and revision, not from the chip id, so two ids can
    // share one: 36 and 40 both give target 4 and therefore generation 3.
    const uint32_t target = ChipToSCTarget(chip.family, chip.revision);
    EXPECT_EQ(target, k.target) << k.chipId;
    const auto row = ChipModelForTarget(target);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->holder, ChipHolderKind::Kivo);
    EXPECT_EQ(row->index, k.generation) << k.chipId;
    // The disassembler takes its target straight from the chip id, on a path separate from the
    // generation lookup. Both must agree with the same ulvan column, or the encoder and the
    // disassembler would work on different encodings.
    const DisasmTarget disasm = ChipToDisasmTarget(static_cast<uint32_t>(k.chipId));
    EXPECT_EQ(disasm == DisasmTarget::UlvanA || disasm == DisasmTarget::UlvanB, k.ulvan) << k.chipId;
    KivoFixture f(k.generation);
    // The Ulvan encoder serves generations 3 and 5.
    EXPECT_EQ(f.Chip()->IsKivoGen3or5(), k.ulvan) << k.chipId;
  }
  // Family 75 with revision 0 is the way into generation 4, which the chip ids above do not cover.
  EXPECT_EQ(ChipToSCTarget(75, 0), 5u);
  EXPECT_EQ(ChipModelForTarget(5)->index, 4u);
  ChipRecord first{};
  ASSERT_EQ(LookupChipRecord(32, &first), 1);
  EXPECT_EQ(first.family, 70u);
  EXPECT_EQ(first.revision, 3u);
}

TEST(Kivo, FlagWordAndMovaOpcodeByGeneration) {
  // Generations 0 and 1 differ in bit 25 of the flag word (top byte 0x24 against 0x26) and still
  // use the same opcode. The other opcode goes with the word 0x2D509A5C, which generations 2, 3
  // and 5 share; generation 4 has the word and opcode of generation 1.
  const struct {
    uint32_t generation;
    uint32_t flags;
    uint32_t mova;
  } cases[] = {
      {0, 0x24509A5C, IrOp::IrMovaFloorGprInt}, {1, 0x26509A5C, IrOp::IrMovaFloorGprInt},
      {2, 0x2D509A5C, IrOp::IrMovaFloorInt},    {3, 0x2D509A5C, IrOp::IrMovaFloorInt},
      {4, 0x26509A5C, IrOp::IrMovaFloorGprInt}, {5, 0x2D509A5C, IrOp::IrMovaFloorInt},
  };
  for (const auto& k : cases) {
    KivoFixture f(k.generation);
    ASSERT_EQ(f.c->status, 0);
    EXPECT_EQ(f.Chip()->generation, static_cast<int32_t>(k.generation));
    EXPECT_EQ(f.Chip()->flagWord, k.flags) << k.generation;
    EXPECT_EQ(f.Chip()->GetMovaOpcode(), k.mova) << k.generation;
  }
}

TEST(Kivo, OptionsTheChipHonours) {
  for (uint32_t generation = 0; generation < kKivoGenerationCount; ++generation) {
    KivoFixture f(generation);
    Kivo* chip = f.Chip();
    for (Option o : {Option::GroupSpecialInputReads, Option::ErrorOnDoubleMemExport}) {
      // The option is first switched off through the helper and then its bit is set by hand, so a
      // true answer must come from the bitmap. Option n lives in byte n / 8 at bit n % 8.
      testing::SetOption(f.c, o, false);
      f.c->options.bitmap[OptionNumber(o) / 8] |= static_cast<uint8_t>(1u << (OptionNumber(o) % 8));
      EXPECT_TRUE(f.c->IsOption(o)) << OptionNumber(o);
    }
    // For these numbers a set bit is not enough: the query also takes the chip, and the answer
    // stays false. Option 98, for example, has bit 2 of byte 12 set here and still reads as off.
    for (uint32_t n : {98u, 104u, 106u, 125u, 206u}) {
      f.c->options.bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
      EXPECT_FALSE(f.c->options.IsOption(n, *chip)) << n;
    }
    EXPECT_TRUE(chip->HwCapTest(79));
    EXPECT_FALSE(chip->HwCapTest(80));
    // This has to be read before BeginShader, which turns capabilities 168 to 170 on. After that
    // call the same question answers true.
    EXPECT_FALSE(chip->HwCapTest(168));
    chip->BeginShader(f.c);
    for (uint32_t n : {168u, 169u, 170u}) EXPECT_TRUE(chip->HwCapTest(n)) << n;
    // Capabilities 116 and 117 belong to generations 3 and 5, the two that the chip id test ties
    // to the Ulvan encoder. Generation 4 is numbered higher than 3 and still lacks them.
    const bool later = generation == 3 || generation == 5;
    EXPECT_EQ(chip->HwCapTest(116), later) << generation;
    EXPECT_EQ(chip->HwCapTest(117), later) << generation;
  }
}

TEST(Kivo, GenerationZeroAnswers) {
  KivoFixture f(0);
  Kivo* k = f.Chip();
  f.Chip()->BeginShader(f.c);
  EXPECT_EQ(k->registerClassCount, 4);
  EXPECT_EQ(k->schedulerGroupWidth, 4);
  EXPECT_EQ(k->schedulerNestingThreshold, 9);
  EXPECT_EQ(k->boolConstCount, 32);
  EXPECT_EQ(k->intConstCount, 32);
  EXPECT_EQ(k->floatConstCount, 256);
  EXPECT_EQ(k->instructionBudget, 2048);
  EXPECT_EQ(k->maxNestingDepth, 256);
  EXPECT_EQ(k->resourceIndexLimit, 160);
  EXPECT_EQ(k->minOutputShift, -1);
  EXPECT_EQ(k->maxOutputShift, 2);
  EXPECT_EQ(k->uavSlotCount, 12);
  EXPECT_TRUE(k->KeepsLiteralsInline());
  EXPECT_EQ(k->GetConstBufferIdLimit(), 16);
  EXPECT_EQ(k->GetExportOpcode(f.c), IrOp::IrExportFloat);
  EXPECT_EQ(k->GetWavefrontSize(f.c), 64);
  EXPECT_EQ(k->stackGranularity, 4);
  // The seven values go to the assembler's stack accounting in this order: entries per push, per
  // element, per loop and per call, then two extra counts and a fixed one.
  // AssemblerTakesTheStackParameters at the end checks that they arrive.
  const int32_t params[7] = {1, 4, 4, 1, 2, 2, 0};
  EXPECT_EQ(std::memcmp(k->assemblerParams, params, sizeof params), 0);
  EXPECT_EQ(k->GetSharedTempCount(f.c), 38);
  EXPECT_EQ(k->ToTrigArgument(1.0f), 1.0f);
  EXPECT_EQ(k->GetScratchLimit(), 0);
  EXPECT_EQ(k->GetReservedRegsC(f.c), 2);
  EXPECT_EQ(k->GetMaxGprs(f.c), 128);
  EXPECT_EQ(k->GetExtraRegs(f.c), 0);
  EXPECT_FALSE(k->HasFeatureR());

  // The stack values are worked out from the wave width when a shader begins, so each new width
  // needs its own BeginShader before the fields are read.
  f.descriptor.wavefront = 32;
  k->BeginShader(f.c);
  EXPECT_EQ(k->stackGranularity, 8);
  f.descriptor.wavefront = 16;
  k->BeginShader(f.c);
  EXPECT_EQ(k->stackGranularity, 8);
  // Width 16 has the same granularity as width 32 but needs two entries per call instead of one,
  // so the two widths cannot be treated as one case.
  EXPECT_EQ(k->assemblerParams[3], 2);
  // A width the hardware lacks gets the 64-wide values, never a granularity of 0.
  f.descriptor.wavefront = 48;
  k->BeginShader(f.c);
  EXPECT_EQ(k->stackGranularity, 4);
  EXPECT_EQ(k->assemblerParams[3], 1);

  KivoFixture g3(3);
  // Generation 0 hands a trigonometric argument of 1.0 back unchanged, while generation 3 scales
  // it to 2 pi. Code that prepares sine and cosine operands has to ask the model and not assume a
  // unit.
  EXPECT_EQ(g3.Chip()->ToTrigArgument(1.0f), 6.2831855f);
  EXPECT_EQ(g3.Chip()->GetScratchLimit(), 4096);
  // With a group of 64-wide waves the sum is 1024 / 64 / 2 = 8, plus 32, giving 40; generation 0
  // answers 38 to the same question.
  EXPECT_EQ(g3.Chip()->GetSharedTempCount(g3.c), 1024 / 64 / 2 + 32);
}

// ---- Capability table ----

TEST(Kivo, CapabilityTable) {
  KivoFixture f(0);
  const OpcodeCapRow* rows = f.Chip()->GetOpcodeCapTable();
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(rows, KivoOpcodeCapTable());  // the compiler's own copy
  uint32_t size = 0;
  f.Chip()->GetStaticOpcodeCapTable(&size);
  EXPECT_EQ(size, 12040u);
  int trivial = 0;
  for (uint32_t op = 0; op < kIrOpcodeCount; ++op) {
    // Word 2 of a row repeats its own index. Rows are looked up directly by opcode, so one
    // inserted or dropped row would shift the rest and show up here.
    EXPECT_EQ(rows[op].words[2], op);
    const OpcodeCapRow& r = rows[op];
    // A trivial row has no flags, no alternative opcode, no hardware code (all ones) and kind 0.
    // Counting such rows catches an entry that is lost or filled in by accident anywhere in the
    // table.
    if (r.words[0] == 0 && r.words[1] == 0 && r.words[3] == 0xffffffffu && r.words[4] == 0) ++trivial;
  }
  EXPECT_EQ(trivial, 163);

  // The columns are not in the row's word order: flags are word 0, the alternative is word 1, the
  // hardware code word 3 and the kind word 4. IrMad shows how the two middle ones combine, since
  // it has no hardware code of its own and names IrMulAddFloat as its alternative.
  const struct {
    uint32_t op, flags, hw, kind, alternative;
  } cases[] = {
      {IrOp::IrAddFloat, 0x1B, 0, 0, 0},
      {IrOp::IrExp, 0x11C, 97, 5, 0},
      {IrOp::IrMad, 0xC, 0xffffffffu, 5, IrOp::IrMulAddFloat},
      {IrOp::IrF2Int, 0x811C, 107, 0, 0},
      {IrOp::IrMovaFloorGprInt, 0x411C, 96, 0, 0},
      {IrOp::IrRecipIEEEAlias, 0x11C, 102, 5, 0},
      {IrOp::IrMov64, 0x29A, 25, 10, 0},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(rows[k.op].words[0], k.flags) << k.op;
    EXPECT_EQ(rows[k.op].words[1], k.alternative) << k.op;
    EXPECT_EQ(rows[k.op].words[3], k.hw) << k.op;
    EXPECT_EQ(rows[k.op].words[4], k.kind) << k.op;
  }

  Kivo* k = f.Chip();
  EXPECT_FALSE(k->CanApplyOutputShift(1, IrOp::IrF2Int, f.c));
  EXPECT_FALSE(k->CanApplyClamp(IrOp::IrF2Int, 0));
  // For IrFREXP64 even a shift of 0 is refused, so a caller cannot take a zero shift as permitted
  // for every opcode.
  EXPECT_FALSE(k->CanApplyOutputShift(0, IrOp::IrFREXP64, f.c));
  EXPECT_FALSE(k->CanApplyClamp(IrOp::IrFREXP64, 0));
  // Shift 2 equals the maxOutputShift that generation 0 reports, and 3 is one past it, so this
  // pair of checks pins the upper edge of the range.
  EXPECT_TRUE(k->CanApplyOutputShift(2, IrOp::IrAddFloat, f.c));
  EXPECT_FALSE(k->CanApplyOutputShift(3, IrOp::IrAddFloat, f.c));
  // The shift and the clamp are decided separately: this opcode refuses the shift and accepts the
  // clamp.
  EXPECT_FALSE(k->CanApplyOutputShift(1, IrOp::IrCndEFloat, f.c));  // 0x800
  EXPECT_TRUE(k->CanApplyClamp(IrOp::IrCndEFloat, 0));

  // Installing again replaces the copy: one live block for the table.
  const std::size_t before = f.client.live.size();
  // The live block count stays the same only if the old copy is given back when the new one is
  // made. The row read afterwards shows that the new copy is filled.
  k->InstallOpcodeCapTable(f.c);
  EXPECT_EQ(f.client.live.size(), before);
  EXPECT_EQ(k->GetOpcodeCapTable()[IrOp::IrExp].words[3], 97u);
}

TEST(Kivo, ShiftRowsByGeneration) {
  for (uint32_t generation = 0; generation < kKivoGenerationCount; ++generation) {
    KivoFixture f(generation);
    // The shift rows are adjusted in the compiler's own copy by this call. The static table is
    // shared by compilers of different generations, so writing to it would leak one generation's
    // flags into another.
    f.Chip()->InitStageTables(f.c);
    const uint32_t want = generation == 3 || generation == 5 ? 0x401A : 0x411C;
    for (uint32_t op : {IrOp::IrAshrInt, IrOp::IrLshrInt, IrOp::IrLshlInt})
      EXPECT_EQ(f.Chip()->GetOpcodeCapTable()[op].words[0], want) << generation << " " << op;
    EXPECT_EQ(KivoOpcodeCapTable()[IrOp::IrLshlInt].words[0], 0x411Cu);  // the static table stays
  }
}

// ---- Register files ----

TEST(Kivo, GprBudget) {
  // With a barrier and 256 threads there are 256 / 64 = 4 waves, so the budget is (128 - 3) / 4 =
  // 31, rounded down. The LDS row gives up one register instead of three and also ends at 31,
  // since (128 - 1) / 4 rounds down to the same number. The row with 10 reserved gives 128 - 10 -
  // 2 = 116.
  const struct {
    int32_t budget, threads, reserved, lds;
    bool barrier;
    int32_t expect;
  } cases[] = {
      {128, 256, 0, 0, true, 31},   // 768 / 64 / 4 = 3 kept for the barrier, the rest split four ways
      {128, 0, 0, 0, false, 126},   // no group: min(128 - 0 - 2, 128)
      {100, 0, 5, 0, false, 100},   // min(121, 100)
      {128, 0, 10, 0, true, 116},
      {128, 64, 0, 0, true, 126},   // one wave: no barrier share
      {128, 256, 0, 4, true, 31},   // LDS beyond the scratch limit: one register
  };
  for (const auto& k : cases) {
    KivoFixture f(0);
    CFG* cfg = f.MakeCfg(3);
    f.stage.registerBudget = k.budget;
    f.descriptor.reservedRegisters = k.reserved;
    cfg->groupSizeProduct = k.threads;
    cfg->barrierBlockCount = k.barrier ? 1 : 0;
    cfg->ldsSizePerThread = k.lds;
    // Starting at -1, a value no row expects, shows that the call stored a result and did not just
    // leave with status 0.
    int32_t n = -1;
    EXPECT_EQ(f.c->RunArmed([&] { n = f.Chip()->GetNumGprs(f.c); }), 0);
    EXPECT_EQ(n, k.expect) << k.budget << " " << k.threads << " " << k.lds;
    // Pool 0 must repeat the GPR budget, so that the allocator and the callers of GetNumGprs work
    // to one limit. The last pool holds the two registers that GetReservedRegsC also reports for
    // generation 0.
    int32_t pools[4] = {};
    f.Chip()->GetRegisterPools(pools, f.c);
    EXPECT_EQ(pools[0], k.expect);
    EXPECT_EQ(pools[3], 2);
  }
  // A budget that leaves no register fails the compile with status 3 instead of returning zero or
  // a negative count.
  for (int32_t budget : {0, -5, 2}) {
    KivoFixture f(0);
    f.MakeCfg(0);
    f.stage.registerBudget = budget;
    f.descriptor.reservedRegisters = 4;  // clause temporaries
    // With a stage budget of 2 the failure has to come from the reservation: 128 - 126 - 2 = 0
    // registers remain. The budgets 0 and -5 reserve nothing and fail by themselves.
    f.descriptor.reservedRegisters = budget == 2 ? 126 : 0;
    EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->GetNumGprs(f.c); }), 3) << budget;
  }
}

TEST(Kivo, InternalConstants) {
  KivoFixture f(0);
  Kivo* k = f.Chip();
  // The set bits are the constant numbers that may be handed out, here 3 and 7. They are given
  // lowest first and each is used up when taken.
  f.stage.floatConstMask[0] = (1u << 3) | (1u << 7);
  k->BeginShader(f.c);
  EXPECT_EQ(k->AllocateInternalConst(13, 0, 55, false, f.c), 55);  // not asked for with flag 1
  EXPECT_EQ(k->AllocateInternalConst(13, 1, 55, false, f.c), 3);
  EXPECT_EQ(k->AllocateInternalConst(13, 1, 55, false, f.c), 7);
  // Once both numbers are gone the fourth argument chooses the outcome: true returns -1 so that
  // the caller can do without, and false fails the compile with status 10.
  EXPECT_EQ(k->AllocateInternalConst(13, 1, 55, true, f.c), -1);
  EXPECT_EQ(f.c->RunArmed([&] { k->AllocateInternalConst(13, 1, 55, false, f.c); }), 10);
  k->BeginShader(f.c);  // a new shader copies the masks again
  EXPECT_EQ(k->AllocateInternalConst(13, 1, 55, false, f.c), 3);
}

// The repairs after spill code run on Kivo (the base repairs nothing): the
// recording assignment mode, which no caller serves, fails the compile.
TEST(Kivo, RepairsAfterSpillCodeAreTheFamilyBody) {
  KivoFixture f(0);
  CFG* cfg = f.MakeCfg(1);
  // The starting value of -1 separates a pass that ran and made nothing, which returns 0, from one
  // that left before storing a result.
  int32_t made = -1;
  EXPECT_EQ(f.c->RunArmed([&] { made = f.Chip()->LegalizeAfterSpill(cfg, nullptr, 0, 0); }), 0);
  EXPECT_EQ(made, 0);
  cfg->regs.readMode = 1;
  EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->LegalizeAfterSpill(cfg, nullptr, 0, 0); }), 3);
  // The qualified name skips virtual dispatch and runs the base body. The same readMode that
  // failed the family body just above returns status 0 here.
  EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->HwLimits::LegalizeAfterSpill(cfg, nullptr, 0, 0); }), 0);
}

TEST(Kivo, InlineConstants) {
  KivoFixture f(0);
  // Each swizzle byte stands for one channel, lowest byte first, and 4 marks a channel that is not
  // read. The 9.0f entries sit in such channels: a match overwrites them, as in the row 1, 0, 9,
  // 9, where w becomes 0. In the last row nothing is read, so there is no match and both the code
  // and the value stay as they were.
  const struct {
    float v[4];
    uint32_t swizzle;
    bool match;
    int32_t code;
    float filled;
  } cases[] = {
      {{1.0f, 1.0f, 9.0f, 1.0f}, 0x03040100, true, 1, 1.0f},
      {{1.0f, 0.0f, 9.0f, 9.0f}, 0x04040100, true, 4, 0.0f},
      {{3.0f, 3.0f, 9.0f, 9.0f}, 0x04040100, true, 4, 3.0f},
      {{3.0f, 5.0f, 9.0f, 9.0f}, 0x04040100, true, 4, 0.0f},
      {{1.5f, 1.5f, 1.5f, 9.0f}, 0x04020100, true, 2, 1.5f},
      {{9.0f, 9.0f, 9.0f, 9.0f}, 0x04040404, false, -1, 9.0f},
  };
  for (const auto& k : cases) {
    LiteralFloat4 literal(k.v[0], k.v[1], k.v[2], k.v[3]);
    int32_t code = -1;
    EXPECT_EQ(f.Chip()->MatchInlineConstant(&literal, &code, k.swizzle, 0), k.match) << k.v[0];
    EXPECT_EQ(code, k.code) << k.v[0] << "," << k.v[1];
    // The index picks an unread channel. Swizzle 0x03040100 leaves out z, so element 2 is
    // examined; the other swizzles leave out w, so element 3 is.
    EXPECT_EQ(literal.values[3 - (k.swizzle == 0x03040100 ? 1 : 0)], k.filled) << k.v[0] << "," << k.v[1];
  }
  LiteralFloat4 undefined(1.0f, 1.0f, 1.0f, 1.0f);
  // A nonzero flag marks y as undefined. All four values are 1.0 and all four are read, so the
  // flag alone must prevent the match.
  undefined.flags[1] = 1;
  int32_t code = -1;
  EXPECT_FALSE(f.Chip()->MatchInlineConstant(&undefined, &code, 0x03020100, 0));
}

// ---- Stage selection ----

TEST(Kivo, StageSelection) {
  KivoFixture f(0);
  HwChip* holder = f.c->holder;
  Kivo* k = f.Chip();
  // The register kind is found by its name so that the test does not depend on its number. If the
  // name were missing the lambda would return 0.
  const uint32_t primc = [] {
    for (uint32_t n = 0; n < kRegKindCount; ++n)
      if (std::strcmp(RegKindName(n), "PRIMC") == 0) return n;
    return 0u;
  }();
  // An odd value is planted first, so reading 256 afterwards shows that selecting a stage sets the
  // constant count again and does not rely on what the previous stage left.
  k->floatConstCount = 7;
  holder->SelectStage(1, f.c);
  EXPECT_EQ(f.c->chip, k);
  EXPECT_EQ(k->floatConstCount, 256);
  EXPECT_EQ(k->stageRegisterMap[23].kind, static_cast<int32_t>(primc));
  EXPECT_EQ(k->stageRegisterMap[28].kind, -1);
  holder->SelectStage(2, f.c);
  EXPECT_EQ(k->stageRegisterMap, GeometryStageMap());
  EXPECT_STREQ(RegKindName(static_cast<uint32_t>(k->stageRegisterMap[34].kind)), "TPL");
  // Stage types 0, 4 and 5 share the vertex map. The constant count is spoiled before each round,
  // so each type has to restore it by itself.
  for (int32_t type : {0, 4, 5}) {
    k->floatConstCount = 1;
    holder->SelectStage(type, f.c);
    EXPECT_EQ(k->stageRegisterMap, VertexStageMap());
    EXPECT_EQ(k->stageRegisterMap[23].kind, -1);
    EXPECT_STREQ(RegKindName(static_cast<uint32_t>(k->stageRegisterMap[7].kind)), "AV");
    EXPECT_EQ(k->floatConstCount, 256);
  }
  holder->SelectStage(9, f.c);  // unknown: nothing changes
  EXPECT_EQ(k->stageRegisterMap, VertexStageMap());
  // Row t must carry IL register type t, because the maps are indexed by that type directly,
  // without a search.
  for (uint32_t t = 0; t < kStageMapRows; ++t) EXPECT_EQ(PixelStageMap()[t].ilType, static_cast<int32_t>(t));
  EXPECT_EQ(PixelStageMap()[6].kind, 34);
  EXPECT_EQ(PixelStageMap()[37].kind, 79);
}

TEST(Kivo, ChannelPatternsAndSwizzles) {
  KivoFixture f(0);
  Kivo* k = f.Chip();
  // The starting value differs from all three patterns, so a call that forgot to write its output
  // would be noticed.
  uint32_t s = 7;
  EXPECT_EQ(k->GetChannelPattern(&s, 86, f.c), 0);
  EXPECT_EQ(s, 0x01010101u);
  EXPECT_EQ(k->GetChannelPattern(&s, 88, f.c), 0);
  EXPECT_EQ(s, 0x03030303u);
  EXPECT_EQ(k->GetChannelPattern(&s, 0, f.c), 0);
  EXPECT_EQ(s, 0u);
  // The table gives the swizzle for six consecutive slots: x, y and w for the first three, then x,
  // y and z. The default changes from 0 to 1 at slot 3, where the second group begins.
  const uint32_t bySlot[6] = {0, 0x01010101, 0x03030303, 0, 0x01010101, 0x02020202};
  for (int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(*k->GetSwizzleForIndex(&s, i, 0), bySlot[i]);
    EXPECT_EQ(k->GetChannelDefault(i, nullptr), i >= 3 ? 1 : 0);
  }
  // The first argument selects the field to read. In 0xAB120000 bits 24 to 27 hold 0xB and bits 16
  // to 23 hold 0x12; the 0xA above them is ignored.
  EXPECT_EQ(k->GetSamplerIdFromToken(1, 0xAB120000u), 0xB);
  EXPECT_EQ(k->GetSamplerIdFromToken(0, 0xAB120000u), 0x12);
}

// ---- Output bookkeeping ----

TEST(Kivo, ResourceBookkeepingGoesToTheStageOutput) {
  KivoFixture f(0);
  f.MakeCfg(1);
  SCHandle handle{};
  // Pointing each slot at one output lets the test read the marks without knowing which slot the
  // current stage writes to.
  for (SCCompileOutput*& slot : handle.outputSlots) slot = &f.output;
  f.c->handle = &handle;

  // Resource 300 falls in word 300 / 32 = 9 at bit 12. The high query counts from 256, which is
  // why the same resource answers to 44 there.
  HwLimits::MarkResourceUsed(300, f.c);
  EXPECT_TRUE((f.output.usedResources[300 / 32] >> (300 % 32)) & 1u);
  EXPECT_TRUE(HwLimits::IsResourceUsedHigh(44, f.c));
  f.output = SCCompileOutput{};
  // With this option on, resource 300 leaves no mark while resource 3 is still recorded.
  testing::SetOption(f.c, Option::SinCosFromTexture);
  HwLimits::MarkResourceUsed(300, f.c);
  HwLimits::MarkResourceUsed(3, f.c);
  EXPECT_FALSE((f.output.usedResources[300 / 32] >> (300 % 32)) & 1u);
  EXPECT_TRUE(f.output.usedResources[0] & 8u);
  EXPECT_FALSE(HwLimits::IsStageResourceFlagged(300, f.c));

  // Past the sets: nothing written, queries answer false.
  f.output = SCCompileOutput{};
  testing::SetOption(f.c, Option::SinCosFromTexture, false);
  // Index 256 is the first one past the high set, and the calls after it each step just outside
  // some other table. An unchecked write would land in a neighbouring field, so the whole output
  // is compared with an empty one.
  HwLimits::MarkResourceUsedHigh(256, f.c);
  HwLimits::MarkResourceChannelUsed(2, 256, f.c);
  HwLimits::MarkResourceChannelUsed(4, 1, f.c);
  HwLimits::MarkResourceInSet(kResourceSetCount, 1, f.c);
  HwLimits::CountResourceUse(256, f.c);
  HwLimits::MarkSamplerUsed(1024, f.c);
  EXPECT_FALSE(HwLimits::IsResourceUsedHigh(256, f.c));
  EXPECT_FALSE(HwLimits::IsStageResourceFlagged(256, f.c));
  const SCCompileOutput empty{};
  EXPECT_EQ(std::memcmp(&f.output, &empty, sizeof empty), 0);
  HwLimits::MarkInstructionTypeUsed(601, f.c);
  EXPECT_TRUE((f.output.usedInstructionTypes[601 / 32] >> (601 % 32)) & 1u);
  // Buffer 33 sets bit 1, giving the value 2, so buffer 32 corresponds to bit 0.
  HwLimits::MarkConstBufferUsed(33, f.c);
  EXPECT_EQ(f.output.usedConstBuffers, 2u);

  // Two programs in the request: only the per-program marks are written.
  f.output = SCCompileOutput{};
  StageRecord other{};
  // A second stage record in the request makes it a two-program compile. The resource, use-count
  // and sampler-slot calls then write nothing, and the sampler mark still goes in at bit 9.
  f.request.pixelSide = &other;
  HwLimits::MarkResourceUsed(5, f.c);
  HwLimits::CountResourceUse(5, f.c);
  HwLimits::MarkSamplerSlotUsed(1, f.c);
  HwLimits::MarkSamplerUsed(9, f.c);
  EXPECT_EQ(f.output.usedResources[0], 0u);
  EXPECT_EQ(f.output.resourceUses[5], 0u);
  EXPECT_EQ(f.output.usedSamplerSlots, 0u);
  EXPECT_EQ(f.output.usedSamplers[0], 1u << 9);
  // The handle is a local declared after the fixture and is destroyed first. The pointer is
  // cleared so that the compiler's teardown does not see a dead object.
  f.c->handle = nullptr;
}

TEST(Kivo, PixelExportsAndOutputSlots) {
  KivoFixture f(0);
  Kivo* k = f.Chip();
  k->BeginShader(f.c);
  const uint8_t types[4] = {6, 6, 6, 5};
  // The descriptor does not keep the argument order. The three register-like values 11, 12 and 13
  // end up in words 4, 0 and 2, with the arguments 1 and 2 in words 1 and 3.
  ASSERT_TRUE(k->AppendPixelExport(3, 1, 2, 0, 11, 12, 13, 0x5, 9, types));
  const ExportDescriptor& d = k->pixelExports[0];
  EXPECT_EQ(d.kind, 1);
  EXPECT_EQ(d.pixelWords[0], 12);
  EXPECT_EQ(d.pixelWords[1], 1);
  EXPECT_EQ(d.pixelWords[2], 13);
  EXPECT_EQ(d.pixelWords[3], 2);
  EXPECT_EQ(d.pixelWords[4], 11);
  EXPECT_EQ(d.componentMap[1], 8);
  EXPECT_EQ(d.componentMap[2], 2);
  // A zero byte means that the component is present. Bytes 0, 1, 0, 1 therefore turn into a
  // component mask with bits 0 and 2 set, which is 0x5.
  const uint8_t mask[4] = {0, 1, 0, 1};
  // Counting starts at 1 because the export added above already took entry 0. Both append calls
  // fill the same array and share one count, so the limit holds for their sum.
  for (int i = 1; i < kKivoPixelExportMax; ++i) ASSERT_TRUE(k->AppendDeclaredInputDescriptor(4, 5, 6, mask));
  EXPECT_EQ(k->pixelExports[1].componentMask, 0x5);
  EXPECT_EQ(k->pixelExports[1].pixelWords[5], 4);
  // The 65th is refused, by either path.
  EXPECT_FALSE(k->AppendDeclaredInputDescriptor(4, 5, 6, mask));
  EXPECT_FALSE(k->AppendPixelExport(3, 1, 2, 0, 0, 0, 0, 0xf, 0, types));
  EXPECT_EQ(k->pixelExportCount, kKivoPixelExportMax);

  // Output instructions go to slots 0-7 only.
  f.MakeCfg(1);
  IRInst* inside = NewIRInst(IrOp::IrExportFloat, f.c);
  IRInst* outside = NewIRInst(IrOp::IrExportFloat, f.c);
  // The destination number of an output instruction is its slot. Slot 7 is the last one kept,
  // while 8 and then -1 test both sides of the range without a write outside the array.
  inside->ops[0].number = 7;
  outside->ops[0].number = 8;
  k->RecordOutputInst(inside);
  k->RecordOutputInst(outside);
  EXPECT_EQ(k->outputInsts[7], inside);
  outside->ops[0].number = -1;
  k->RecordOutputInst(outside);
  // Index 40 does not fit the mask and is dropped, whereas index 3 sets 1 << 3 = 8. Shifting by 40
  // without a check would be undefined for a 32-bit word.
  k->MarkOutputIndex(40, 0);
  k->MarkOutputIndex(3, 0);
  EXPECT_EQ(k->writtenOutputMask, 8u);
  k->BeginShader(f.c);
  EXPECT_EQ(k->outputInsts[7], nullptr);
  EXPECT_EQ(k->pixelExportCount, 0);
}

TEST(Kivo, PixelExportTracking) {
  KivoFixture f(0);
  f.MakeCfg(1);
  Kivo* k = f.Chip();
  k->BeginShader(f.c);
  EXPECT_EQ(k->highestExportSlot, -1);
  EXPECT_EQ(k->exportDSlot, -1);
  // x: colour (code 0), y: code 9, z: code 4, w masked.
  IRInst* colour = NewIRInst(IrOp::IrExportFloat, f.c);
  colour->ops[0].number = 5;
  // A swizzle byte of 1 masks that channel, so x, y and z are written and w is not. Code 18 in w
  // must therefore leave no trace.
  colour->ops[0].swizzle = 0x01000000;
  const uint32_t codes[4] = {0, 9, 4, 18};
  for (uint32_t c = 0; c < 4; ++c) SetComponentInfo(colour, c, codes[c], 0);
  // One instruction can feed several records at once. Here code 0 in x, 9 in y and 4 in z each
  // mark their own field, and those that keep a slot store 5.
  k->EmitKivoLoad(colour, f.c);
  EXPECT_EQ(k->exportAPresent, 1);
  EXPECT_EQ(k->exportASlot, 5);
  EXPECT_EQ(k->exportAZeroChannel, 1);
  EXPECT_EQ(k->exportMPresent, 1);
  EXPECT_EQ(k->exportMComponent, 1);
  EXPECT_EQ(k->exportDSlot, 5);
  EXPECT_EQ(k->exportSPresent, 0);  // its channel is masked
  EXPECT_EQ(k->highestExportSlot, 5);
  // Codes 19-21 record their slot and nothing else.
  IRInst* other = NewIRInst(IrOp::IrExportFloat, f.c);
  other->ops[0].number = 9;
  // Only x is written here, so code 21 is the single code seen. Its slot 9 is larger than 5 and
  // still does not raise highestExportSlot.
  other->ops[0].swizzle = 0x01010100;
  SetComponentInfo(other, 0, 21, 0);
  k->EmitKivoLoad(other, f.c);
  EXPECT_EQ(k->exportNPresent, 1);
  EXPECT_EQ(k->exportNSlot, 9);
  EXPECT_EQ(k->highestExportSlot, 5);
  k->BeginShader(f.c);
  EXPECT_EQ(k->exportAPresent + k->exportMPresent + k->exportNPresent, 0);
}

TEST(Kivo, DescriptorWordsItReads) {
  KivoFixture f(0);
  Kivo* k = f.Chip();
  StageDescriptor vertex{};
  StageRecord vertexRecord{};
  vertexRecord.descriptor = &vertex;
  // Value A is read from the vertex-side record, while B and C come from the current stage's own
  // descriptor. Giving the two descriptors different numbers, 11 and 22, shows which one was used.
  f.request.vertexSide = &vertexRecord;
  vertex.stageValues[0] = 11;
  f.descriptor.stageValues[0] = 22;
  f.descriptor.stageValues[1] = 200;
  EXPECT_EQ(k->GetStageValueA(f.c, 0), 11);
  EXPECT_EQ(k->GetStageValueB(f.c, 2), 22);
  // The stored word is 200 and the answer is 72, which is 128 less.
  EXPECT_EQ(k->GetStageValueC(f.c, 2), 72);
  EXPECT_EQ(k->GetStageValueA(f.c, 1), 0);
  for (int32_t i = 0; i < 7; ++i) f.descriptor.driverConst[i] = 40 + i;
  int32_t index = 0;
  EXPECT_EQ(k->GetDriverConst1(&index, f.c), 40);
  EXPECT_EQ(index, 128);
  EXPECT_EQ(k->GetDriverConst7(f.c), 46);
  // The mode is binary 101. Each call looks at the next bit up and answers true when that bit is
  // clear, giving false, true and false.
  f.descriptor.stageMode = 0x5;
  k->BeginShader(f.c);
  EXPECT_FALSE(k->TakeNextDeferredBit());  // bit 0 set
  EXPECT_TRUE(k->TakeNextDeferredBit());
  EXPECT_FALSE(k->TakeNextDeferredBit());

  const struct {
    // Bit 3 takes precedence over bit 2: 0x8 and 0xC both give 0x100000, and 0x4 alone gives
    // 0x200000. Bits 1 and 5 add up instead, so 0x22 gives 0x20000 and 0x20000000 together. Bit 0
    // sets nothing.
    uint32_t word, flags;
  } cases[] = {{0x8, 0x100000}, {0xC, 0x100000}, {0x4, 0x200000}, {0x2, 0x20000}, {0x22, 0x20020000}, {0x1, 0}};
  for (const auto& c : cases) {
    KivoFixture g(0);
    CFG* cfg = g.MakeCfg(1);
    g.descriptor.interpolationFlags = c.word;
    // The flags are cleared first, because the comparison is with the whole word and MakeCfg may
    // have set bits of its own.
    cfg->flags[0] = 0;
    g.Chip()->ApplyInterpolationFlags(cfg);
    EXPECT_EQ(cfg->flags[0], c.flags) << c.word;
  }
}

TEST(Kivo, DeclareOutputByStage) {
  const struct {
    int32_t stage, exportMode;
    // The first two numbers are the lengths of the two export lists, and a declaration goes into
    // just one of them: the pixel list for stage 1 and the general list for the others. The third
    // is what GetExportCount answers, which is not the length of either list.
    int32_t exports, pixelExports, exportCount;
  } cases[] = {
      {0, 0, 1, 0, 0},  // a vertex shader that does not export to geometry
      {0, 1, 1, 0, 6},
      {1, 0, 0, 1, 0},
      {2, 0, 1, 0, 6},
  };
  for (const auto& k : cases) {
    KivoFixture f(0);
    CFG* cfg = f.MakeCfg(k.stage);
    f.descriptor.vertexExportMode = k.exportMode;
    f.Chip()->BeginShader(f.c);
    const int32_t values[11] = {5, 1, 2, 0, 0, 0, 0, 0xf, 0, 0, 0};
    f.Chip()->DeclareOutput(values, cfg);
    EXPECT_EQ(f.Chip()->exportCount, k.exports) << k.stage;
    EXPECT_EQ(f.Chip()->pixelExportCount, k.pixelExports) << k.stage;
    // One recorded export answers 6 for a vertex shader that exports to geometry and for stage 2.
    // A plain vertex shader also records one but answers 0.
    EXPECT_EQ(f.Chip()->GetExportCount(), k.exportCount) << k.stage;
    EXPECT_EQ(f.Chip()->GetExportOpcode(f.c),
              k.stage == 0 && k.exportMode == 1 ? IrOp::IrExportRing : IrOp::IrExportFloat);
  }
}

TEST(Kivo, StreamOutTableIsClamped) {
  KivoFixture f(0);
  Kivo* k = f.Chip();
  f.descriptor.streamOutCount = 0xffffffffu;
  // Element 511 is the last one in the table. The register comes first and the stream last, so
  // they read back as 77 and 4, and index 512 answers 0 without a read past the end.
  f.descriptor.streamOut[511] = {77, 1, 2, 3, 4};
  EXPECT_EQ(k->GetStreamOutElementCount(f.c), kStreamOutElementMax);
  EXPECT_EQ(k->GetStreamOutElementRegister(511, f.c), 77u);
  EXPECT_EQ(k->GetStreamOutElementStream(511, f.c), 4u);
  EXPECT_EQ(k->GetStreamOutElementRegister(512, f.c), 0u);
  EXPECT_EQ(k->GetStreamOutElementWord1(0xffffffffu, f.c), 0u);
  EXPECT_TRUE(k->HasStreamOutRegister(77, f.c));
  // The entry at 511 still holds register 77, but with a count of 2 it is no longer part of the
  // table. Lookups have to respect the count as well as the array size.
  f.descriptor.streamOutCount = 2;
  EXPECT_FALSE(k->HasStreamOutRegister(77, f.c));
  EXPECT_EQ(k->GetStreamOutElementRegister(511, f.c), 0u);
  EXPECT_EQ(k->GetStreamBufferWord(4, f.c), 0u);
}

// ---- Shared routines ----

TEST(Kivo, DefaultPositionForAVertexShaderThatKeepsItsSlots) {
  KivoFixture f(0);
  CFG* cfg = f.MakeCfg(0);
  EXPECT_TRUE(f.Chip()->NeedsExportSlot(cfg, f.c));
  EXPECT_TRUE(f.Chip()->EmitDefaultPosition(nullptr, cfg, f.c));
  IRInst* position = cfg->special[48];
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(position->ops[0].number, 0);
  EXPECT_EQ(position->ops[0].kind, 6u);
  EXPECT_EQ(position->GetWriteMask(), 0u);
  // The move goes into the block that leads to the exit, so it has run by the time the program
  // leaves.
  EXPECT_EQ(position->block, cfg->exit->Predecessor(0));
  const VRegInfo* reg = position->GetOperandReg(1);
  ASSERT_NE(reg, nullptr);
  const IRInst* literal = reg->GetDefInst();
  ASSERT_NE(literal, nullptr);
  // The constant is read through the operand's swizzle, because its components may be stored in
  // any order or shared. What must hold is that the channels come out as 0, 0, 0, 1.
  uint32_t swizzle = position->GetOperandSwizzle(1);
  const float want[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  for (uint32_t c = 0; c < 4; ++c) {
    const uint32_t sel = (swizzle >> (8 * c)) & 0xff;
    ASSERT_LT(sel, 4u);
    EXPECT_EQ(GetConstComponent(literal, sel), std::bit_cast<uint32_t>(want[c])) << c;
  }

  // Exporting to geometry, or a pixel shader: no default position.
  KivoFixture g(0);
  g.descriptor.vertexExportMode = 1;
  CFG* exporting = g.MakeCfg(0);
  EXPECT_FALSE(g.Chip()->EmitDefaultPosition(nullptr, exporting, g.c));
  EXPECT_EQ(exporting->special[48], nullptr);
  KivoFixture p(0);
  CFG* pixel = p.MakeCfg(1);
  EXPECT_FALSE(p.Chip()->EmitDefaultPosition(nullptr, pixel, p.c));
  KivoFixture d(0);
  EXPECT_TRUE(d.Chip()->NeedsExportSlot(d.MakeCfg(5), d.c));
}

TEST(Kivo, BlockCostCountsUnitsAndChannels) {
  KivoFixture f(0);
  CFG* cfg = f.MakeCfg(0);
  Block* body = cfg->entry->Successor(0);
  // An empty block costs nothing, which gives a baseline before instructions are added.
  EXPECT_EQ(f.Chip()->GetBlockCost(body), 0);
  IrBuilder build(f.c);
  build.SetInsertPoint(body);
  int32_t expect = 0;
  int32_t channels = 0;
  for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrFetchTextureMap, IrOp::IrExp}) {
    IRInst* inst = build.Create(op);
    // The expected cost is worked out from the opcode table instead of being written down. Bit
    // 0x20 adds one whole unit, and bit 0x80 adds four channels that count as one unit after the
    // division by 4; an opcode with both bits counts twice.
    const uint8_t units = inst->info->FlagByte(16);
    if (units & 0x20) ++expect;
    if (units & 0x80) channels += 4;
  }
  EXPECT_EQ(f.Chip()->GetBlockCost(body), expect + channels / 4);
}

TEST(Kivo, FetchInputsArePreloadedOncePerShader) {
  const struct {
    int32_t mode;
    uint32_t firstSources, secondSources;
  } cases[] = {{0, 1, 0}, {2, 3, 0}, {3, 3, 2}, {4, 3, 4}, {7, 0, 0}};
  for (const auto& k : cases) {
    KivoFixture f(0);
    CFG* cfg = f.MakeCfg(0);
    Block* body = cfg->entry->Successor(0);
    ASSERT_EQ(f.c->RunArmed([&] { f.Chip()->PreloadFetchInputs(cfg, k.mode, f.c); }), 0);
    IRInst* last = cfg->fetchSetupInst;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Opcode(), IrOp::IrMerge);
    // When there are two merges the first one is the last source of the second, so it can be
    // reached from fetchSetupInst. With one merge, that merge is itself the recorded instruction.
    IRInst* first = k.secondSources ? last->GetSourceInst(k.secondSources) : last;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(first->NumSources()), k.firstSources) << k.mode;
    EXPECT_EQ(first->ops[0].number, 0);
    if (k.secondSources) {
      EXPECT_EQ(static_cast<uint32_t>(last->NumSources()), k.secondSources) << k.mode;
      EXPECT_EQ(last->ops[0].number, 1);
    }
    // Moves into x of physical registers 2 onwards, each declared in the entry.
    int32_t moves = 0;
    for (IRInst* inst = body->FirstInst(); inst; inst = body->NextInst(inst)) {
      if (inst->Opcode() != IrOp::IrMovFloat) continue;
      EXPECT_EQ(inst->ops[0].number, 2 + moves);
      EXPECT_EQ(inst->GetWriteMask(), 0x01010100u);
      uint32_t swizzle = 0;
      EXPECT_EQ(inst->GetOperandSwizzle(1), *f.Chip()->GetSwizzleForIndex(&swizzle, moves, 0));
      EXPECT_EQ(inst->ops[1].kind, 34u);
      ++moves;
    }
    // One source of the second merge is the first merge and not a register, so it is taken off.
    // Mode 4 therefore loads 3 + 4 - 1 = 6 registers and mode 3 loads 3 + 2 - 1 = 4.
    const uint32_t registers = k.firstSources + (k.secondSources ? k.secondSources - 1 : 0);
    EXPECT_EQ(moves, static_cast<int32_t>(registers)) << k.mode;
    int32_t declarations = 0;
    for (IRInst* inst = cfg->entry->FirstInst(); inst; inst = cfg->entry->NextInst(inst))
      declarations += inst->Opcode() == IrOp::IrLoadTemp;
    EXPECT_EQ(declarations, moves);
    // Once per CFG.
    f.Chip()->PreloadFetchInputs(cfg, k.mode, f.c);
    EXPECT_EQ(cfg->fetchSetupInst, last);
    // The routine writes into two blocks, with declarations in the entry and moves in the body, so
    // the finished graph is validated as a whole.
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
}

TEST(Kivo, FetchPreloadNeedsFreeRegisters) {
  KivoFixture f(0);
  CFG* cfg = f.MakeCfg(0);
  cfg->freeRegisters = BitVector::Create(16, f.c->arenas[1]);
  cfg->freeRegisters->SetRange(0, 16);
  // A set bit means a free register. Mode 4 needs six registers starting at 2, that is 2 to 7, so
  // taking register 6 away makes it fail with status 21.
  BitVectorClear(cfg->freeRegisters, 6);
  EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->PreloadFetchInputs(cfg, 4, f.c); }), 21);
  KivoFixture g(0);
  CFG* ok = g.MakeCfg(0);
  ok->freeRegisters = BitVector::Create(16, g.c->arenas[1]);
  ok->freeRegisters->SetRange(0, 16);
  // Mode 3 needs four registers, 2 to 5. They must be taken out of the free set so that later
  // placement does not hand them out again, and register 6 must stay free.
  EXPECT_EQ(g.c->RunArmed([&] { g.Chip()->PreloadFetchInputs(ok, 3, g.c); }), 0);
  for (uint32_t r = 2; r <= 5; ++r) EXPECT_FALSE(BitVectorTest(ok->freeRegisters, r)) << r;
  EXPECT_TRUE(BitVectorTest(ok->freeRegisters, 6));
}

TEST(Kivo, InputLoadsTakeTheFreeRegistersFromOne) {
  for (bool freeSet : {false, true}) {
    KivoFixture f(0);
    CFG* cfg = f.MakeCfg(0);
    if (freeSet) {
      cfg->freeRegisters = BitVector::Create(16, f.c->arenas[1]);
      cfg->freeRegisters->SetRange(0, 16);
      // Register 2 is taken beforehand, so the second load has to skip it and land in 3. Without a
      // free set the numbers simply run 1, 2.
      BitVectorClear(cfg->freeRegisters, 2);
    }
    IrBuilder build(f.c);
    build.SetInsertPoint(cfg->entry);
    IRInst* a = build.Create(IrOp::IrLoad);
    IRInst* placed = build.Create(IrOp::IrLoad);
    // A load with a fixed destination keeps its register and uses up none of the numbers given to
    // the others.
    placed->flags[0] |= kInstFixedDest;
    placed->ops[0].number = 99;
    IRInst* b = build.Create(IrOp::IrLoad);
    f.Chip()->PlaceLoads(cfg);
    EXPECT_EQ(a->ops[0].number, 1);
    EXPECT_EQ(b->ops[0].number, freeSet ? 3 : 2);
    EXPECT_EQ(placed->ops[0].number, 99);
    // Placing a load also marks its destination as fixed, the same mark that protected the middle
    // load.
    EXPECT_NE(b->flags[0] & kInstFixedDest, 0u);
    if (freeSet) {
      EXPECT_FALSE(BitVectorTest(cfg->freeRegisters, 3));
    }
  }
}

// ---- Bodies behind seams ----

// A one-block pixel shader through the assembly driver with the model's own
// capability table: a sample, a multiply, the colour export.
TEST(Kivo, AssemblesAStraightLinePixelShader) {
  KivoFixture f(0);
  f.stage.registerBudget = 64;
  CFG* cfg = f.MakeCfg(1);
  cfg->flags[0] |= kCfgLinkedMode;
  Block* body = cfg->NextBlock(cfg->entry);
  IrBuilder build(f.c);
  build.SetInsertPoint(body);
  // No register allocation runs before the assembler here, so the helper writes the destination
  // register, its kind and its write mask by hand. The source swizzles are set to identity
  // explicitly.
  auto make = [&](uint32_t op, int32_t reg, IRInst* a, IRInst* b) {
    IRInst* inst = build.Create(op);
    inst->SetFlag(0);
    inst->ops[0].number = reg;
    inst->ops[0].kind = 0;
    inst->ops[0].swizzle = 0;
    if (a) inst->SetSource(1, a, false, f.c), inst->SetOperandSwizzle(1, kIdentitySwizzle);
    if (b) inst->SetSource(2, b, false, f.c), inst->SetOperandSwizzle(2, kIdentitySwizzle);
    return inst;
  };
  // The two loads stand for the shader's inputs in registers 0 and 1. The sample reads the first,
  // and the multiply combines its result with the second.
  IRInst* uv = make(IrOp::IrLoad, 0, nullptr, nullptr);
  IRInst* colour = make(IrOp::IrLoad, 1, nullptr, nullptr);
  IRInst* tex = make(IrOp::IrFetchTextureMap, 2, uv, nullptr);
  tex->SetResourceId(0);
  IRInst* mul = make(IrOp::IrMulFloat, 3, tex, colour);
  IRInst* out = make(IrOp::IrExportFloat, 0, mul, nullptr);
  out->ops[0].kind = 10;  // EC
  int32_t size = 0;
  EXPECT_EQ(f.c->RunArmed([&] { AssembleProgram(cfg, &size, 0, nullptr); }), 0);
  EXPECT_GT(size, 0);
}

// The model makes the family's VLIW assembler, which attaches to its register file.
TEST(Kivo, CreatesTheVliwAssembler) {
  for (int32_t budget : {128, 64}) {
    KivoFixture f(0);
    f.stage.registerBudget = budget;
    f.descriptor.reservedRegisters = 4;  // clause temporaries
    f.MakeCfg(1);
    Kivo* k = f.Chip();
    // AssembleProgram is not used in this test, so the driver record that the assembler attaches
    // to is filled in by hand with the compiler and its CFG.
    MachineAssemblerDriver record;
    record.compiler = f.c;
    record.cfg = f.c->cfg;
    MachineAssembler* as = nullptr;
    EXPECT_EQ(f.c->RunArmed([&] { as = k->CreateMachineAssembler(f.c); }), 0);
    ASSERT_NE(as, nullptr);
    const int32_t status = f.c->RunArmed([&] {
      as->Attach(&record, 0, f.c);
      as->BeginProgram();
      as->EndProgram();
    });
    int32_t gprs = 0, temps = 0;
    // GetNumGprs can fail the compile, so even this plain query runs inside RunArmed.
    f.c->RunArmed([&] {
      gprs = k->GetNumGprs(f.c);
      temps = k->GetReservedRegsA(f.c);
    });
    // The model keeps two selects between the GPRs and the clause temporaries.
    EXPECT_LE(gprs + temps + 2, 128) << budget;
    // With a budget of 128 and four registers reserved, the rule from GprBudget gives 128 - 4 - 2
    // = 122 GPRs. That leaves exactly four temporaries and the two selects below the limit of 128.
    EXPECT_EQ(status, 0) << budget;
  }
}

TEST(Kivo, MissingBodiesFailWithTheInternalStatus) {
  KivoFixture f(0);
  CFG* cfg = f.MakeCfg(1);
  Kivo* k = f.Chip();
  // The fixture supplies no seam for this pass or for the constant values, so the model stops the
  // compile with the internal status instead of carrying on with registers that were not assigned.
  EXPECT_EQ(f.c->RunArmed([&] { k->RunCfgPassA(cfg); }), kStatusInternal);
  EXPECT_EQ(f.c->RunArmed([&] { k->RegisterConstantValues(f.c); }), kStatusInternal);
  k->FixPixelFlags(cfg);  // nothing to do without the replication flag
  // This is the flag that ApplyInterpolationFlags sets for interpolation word 0x4. Once it is on,
  // FixPixelFlags has work to do and fails here, where a moment ago it returned quietly.
  cfg->flags[0] |= 0x200000u;
  EXPECT_EQ(f.c->RunArmed([&] { k->FixPixelFlags(cfg); }), kStatusInternal);
  // Without a seam the model copies the Kivo family's IL translation table.
  for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op) {
    const IlTranslationRow got = IlModelRow(*k, op);
    const IlTranslationRow& want = IlTranslationTable(IlTableFamily::Kivo)[op];
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "IL opcode " << op;
  }
}

TEST(Kivo, SeamsAreCalledWhenPresent) {
  // The counter and the table are static so that lambdas without captures can reach the counter
  // and the table outlives the compiler that reads it.
  static int calls = 0;
  static uint8_t table[kIlOpcodeRowCount][16];
  table[5][3] = 9;
  TrackingClient client;
  KivoParts parts;
  parts.seams.ilOpcodeTable = table;
  parts.seams.assignInputRegisters = [](CFG*) { ++calls; };
  parts.seams.constantValue = [](uint32_t, Compiler*) -> ConstantVN* {
    ++calls;
    return nullptr;
  };
  Compiler c(client.Callbacks(), 0, 0, parts);
  ASSERT_EQ(c.RunArmed([&] { c.CreateChipModel(2); }), 0);
  auto* k = static_cast<Kivo*>(c.chip);
  EXPECT_EQ(k->ilOpcodeTable[5][3], 9);
  // A null CFG is enough here, since the seam ignores its argument.
  k->RunCfgPassA(nullptr);
  k->RegisterConstantValues(&c);
  // The count covers both seams together, the input register assignment and the constant values.
  // Registering one constant more or fewer changes it.
  EXPECT_EQ(calls, 8);
  // Cleanup runs by hand before the check, so the live list can be seen empty. The model pointer
  // taken above is not valid after this point.
  c.Cleanup(true);
  EXPECT_TRUE(client.live.empty());
}

// The scheduling models come from the client: a refused block fails the
// creation with the out-of-memory status and nothing is left behind.
TEST(Kivo, SchedulingModelAllocationFailure) {
  long total = 0;
  {
    TrackingClient client;
    KivoParts parts;
    Compiler c(client.Callbacks(), 0, 0, parts);
    // The allocations made by the constructor are left out, so total covers CreateChipModel alone.
    const long before = client.calls;
    ASSERT_EQ(c.RunArmed([&] { c.CreateChipModel(0); }), 0);
    total = client.calls - before;
    EXPECT_NE(c.chip->GetResourceModel(), nullptr);
    EXPECT_NE(c.chip->threadModel, nullptr);
    c.Cleanup(true);
  }
  ASSERT_EQ(total, 5);  // holder, model, two scheduling models, capability table
  // Each of the five allocations is refused in turn, with a fresh client and compiler. With k = 3,
  // for example, the holder and the model already exist when the first scheduling model fails, and
  // Cleanup must give both back.
  for (long k = 1; k <= total; ++k) {
    TrackingClient client;
    KivoParts parts;
    Compiler c(client.Callbacks(), 0, 0, parts);
    // The point of failure is an absolute call number, so the calls already made by the
    // constructor are added.
    client.failAt = client.calls + k;
    EXPECT_EQ(c.RunArmed([&] { c.CreateChipModel(0); }), 2) << k;
    c.Cleanup(true);
    EXPECT_TRUE(client.live.empty()) << k;
  }
}

// ---- Client words ----

// Whatever the descriptor and stage-record words hold, the answers stay
// defined: listed failures only, no division by zero, no read outside the
// tables (checked under the sanitizers).
TEST(Kivo, RandomDescriptorWords) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20261212);
  for (int round = 0; round < 300; ++round) {
    KivoFixture f(static_cast<uint32_t>(round % kKivoGenerationCount));
    CFG* cfg = f.MakeCfg(round % 6);
    auto* words = reinterpret_cast<uint32_t*>(&f.descriptor);
    // Only the words in front of the stream-out table are overwritten; the table itself keeps what
    // the fixture put there.
    const std::size_t count = offsetof(StageDescriptor, streamOut) / sizeof(uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
      // Three draws out of four give an edge value: zero, all ones, or the sign bit alone. These
      // break divisions, counts and signed arithmetic far more often than plain random words
      // would.
      const uint32_t pick = random() % 4;
      words[i] = pick == 0 ? 0u : pick == 1 ? 0xffffffffu : pick == 2 ? 0x80000000u : static_cast<uint32_t>(random());
    }
    f.stage.registerBudget = static_cast<int32_t>(random());
    cfg->groupSizeProduct = static_cast<int32_t>(random());
    cfg->ldsSizePerThread = static_cast<int32_t>(random());
    cfg->ldsSharingMode = static_cast<int32_t>(random() % 3) - 1;
    cfg->barrierBlockCount = static_cast<int32_t>(random() % 2);
    cfg->sharedTempCount = static_cast<int32_t>(random());
    Kivo* k = f.Chip();
    const int32_t status = f.c->RunArmed([&] {
      k->BeginShader(f.c);
      // Later code divides by the granularity and the wave size, so both must stay above zero for
      // any descriptor word, including a wave width that the hardware lacks.
      EXPECT_GT(k->stackGranularity, 0);
      EXPECT_GT(k->GetWavefrontSize(f.c), 0);
      k->GetSharedTempCount(f.c);
      int32_t index = 0;
      k->GetDriverConst1(&index, f.c);
      k->GetStageValueC(f.c, 2);
      k->ApplyInterpolationFlags(cfg);
      // Indices 511 and 512 lie on the two sides of the table's end, and the random one covers the
      // rest of the 32-bit range.
      for (uint32_t i : {0u, 1u, 511u, 512u, static_cast<uint32_t>(random())}) {
        k->GetStreamOutElementRegister(i, f.c);
        k->GetStreamOutElementWord3(i, f.c);
        k->GetStreamBufferWord(i, f.c);
      }
      k->HasStreamOutRegister(static_cast<uint32_t>(random()), f.c);
      k->GetExportOpcode(f.c);
      k->NeedsExportSlot(cfg, f.c);
      // This call comes last because it can fail, and a failure leaves the lambda at once, which
      // would skip any checks placed after it.
      EXPECT_GT(k->GetNumGprs(f.c), 0);
    });
    // Status 3 is the failure that GprBudget expects when no register is left, which a random
    // budget can easily cause. Any other nonzero status is an error.
    EXPECT_TRUE(status == 0 || status == 3) << status;
  }
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

using testing::KivoFixture;

// ---- Fetch set-up, folded constants, plain inputs ----

// After the preload, each call projects the fetch address into a TBI
// register and copies it into x of the destination.
TEST(Kivo, FetchSetupProjectsTheAddressEveryCall) {
  KivoFixture f(0);
  CFG* cfg = f.MakeCfg(0);
  // The stage has to be selected first, since its register map is what turns the type in a
  // register token into a register kind.
  f.c->holder->SelectStage(0, f.c);
  Block* body = cfg->entry->Successor(0);
  // The token holds the register type from bit 16 up and the number in the low bits: type 4 and
  // number 3.
  const uint32_t address[] = {4u << 16 | 3u};  // r3
  ASSERT_EQ(f.c->RunArmed([&] {
    // The two calls differ in the fifth argument, 1 and then 0, and in the destination register, 7
    // and then 8. The first also triggers the preload, and the second must reuse it.
    f.Chip()->EmitFetchSetup(cfg, body, address, 0, 1, 7, 4, 4);
    f.Chip()->EmitFetchSetup(cfg, body, address, 0, 0, 8, 4, 4);
  }), 0);
  int32_t projections = 0, merges = 0;
  IRInst* last = nullptr;
  for (IRInst* inst = body->FirstInst(); inst; inst = body->NextInst(inst)) {
    merges += inst->Opcode() == IrOp::IrMerge;
    if (inst->Opcode() == IrOp::IrProjection) {
      ++projections;
      EXPECT_EQ(inst->ops[0].kind, 62u);  // TBI
      EXPECT_EQ(inst->ops[1].number, 3);
      EXPECT_EQ(inst->ops[1].kind, 0u);
      EXPECT_EQ(inst->GetOperandSwizzle(1), kIdentitySwizzle);
      // The low byte of this word follows the fifth argument of the call: 3 when it is 1, and 2
      // when it is 0.
      EXPECT_EQ(inst->OpWord(9) & 0xff, projections == 1 ? 3u : 2u);
      IRInst* move = body->NextInst(inst);
      ASSERT_NE(move, nullptr);
      EXPECT_EQ(move->Opcode(), IrOp::IrMovFloat);
      EXPECT_EQ(move->ops[0].number, projections == 1 ? 7 : 8);
      EXPECT_EQ(move->GetWriteMask(), 0x01010100u);
      // The move right after a projection must read the register that this projection wrote, and
      // the check below makes sure that two projections do not share one.
      EXPECT_EQ(move->ops[1].number, inst->ops[0].number);
      EXPECT_EQ(move->ops[1].kind, 62u);
      if (last) {
        EXPECT_NE(last->ops[0].number, inst->ops[0].number);
      }
      last = inst;
    }
  }
  EXPECT_EQ(projections, 2);
  EXPECT_EQ(merges, 2);  // mode 4: both merges, made once
  // A missing address token fails the compile with the internal status and is not dereferenced.
  EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->EmitFetchSetup(cfg, body, nullptr, 0, 0, 8, 4, 4); }),
            kStatusInternal);
}

TEST(Kivo, FoldOperandSharesOneConstantRegister) {
  KivoFixture f(0);
  CFG* cfg = f.MakeCfg(0);
  Block* body = cfg->entry->Successor(0);
  IrBuilder build(f.c);
  build.SetInsertPoint(body);
  // The components are 1.0, 2.0, 1.0 and 0. x and z are equal on purpose, so that two different
  // swizzles can lead to one folded constant.
  const uint32_t values[] = {0x3F800000u, 0x40000000u, 0x3F800000u, 0};
  IRInst* k = build.Constant(values, 2);
  k->ops[0].kind = 13;  // K
  IRInst* a = build.Create(IrOp::IrMulFloat, {k, k});
  IRInst* b = build.Create(IrOp::IrAddFloat, {k, k});
  a->SetOperandSwizzle(1, 0x00000000);
  b->SetOperandSwizzle(2, 0x02020202);
  Kivo* chip = f.Chip();
  // In this mask a byte of 1 means that the position is ignored, so only the first position has to
  // hold a single value.
  uint32_t onlyX = 0x01010100;  // positions y, z, w ignored
  EXPECT_TRUE(chip->FoldOperand(a, 1, &onlyX, f.c));
  IRInst* shared = a->GetSourceInst(1);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->Opcode(), IrOp::IrLoadConst);
  EXPECT_EQ(shared->ops[0].number, 1);
  EXPECT_EQ(shared->ops[0].kind, 55u);
  EXPECT_EQ(shared->block, cfg->entry);
  // The read position now selects x, and the ignored ones are set to 4, the code for an unread
  // channel.
  EXPECT_EQ(a->GetOperandSwizzle(1), 0x04040400u);
  // The value fills all four components of the new constant, so any selector on it would give 1.0.
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(GetConstComponent(shared, i), 0x3F800000u);
  // z of the same constant holds the same value: the register is reused.
  EXPECT_TRUE(chip->FoldOperand(b, 2, &onlyX, f.c));
  EXPECT_EQ(b->GetSourceInst(2), shared);
  // x and y are two different constants; nothing read is no fold either.
  a->SetSource(2, k, true, f.c);
  a->SetOperandSwizzle(2, 0x01010100);
  // Now positions x and y are both read and select 1.0 and 2.0. One folded register cannot supply
  // two values, so the operand is left alone.
  uint32_t xy = 0x01010000;
  EXPECT_FALSE(chip->FoldOperand(a, 2, &xy, f.c));
  uint32_t none = 0x01010101;
  EXPECT_FALSE(chip->FoldOperand(a, 2, &none, f.c));
  // Another value takes the next register.
  a->SetOperandSwizzle(2, 0x01010101);
  EXPECT_TRUE(chip->FoldOperand(a, 2, &onlyX, f.c));
  EXPECT_EQ(a->GetSourceInst(2)->ops[0].number, 2);
  // Operand 0 is the destination and 9 is past the last source, and neither may be folded.
  EXPECT_FALSE(chip->FoldOperand(a, 0, &onlyX, f.c));
  EXPECT_FALSE(chip->FoldOperand(a, 9, &onlyX, f.c));
}

TEST(Kivo, PlainInputDeclarations) {
  const struct {
    uint32_t token;
    int32_t number;
  } cases[] = {
      {1u << 16 | 5u, 5},              // plain register
      {4u << 16 | 0xFFFEu, -2},        // a temporary is sign-extended
      {34u << 16 | 2u << 23 | 7u, -1},  // addressed through a register
  };
  for (const auto& k : cases) {
    KivoFixture f(0);
    CFG* cfg = f.MakeCfg(0);
    f.c->holder->SelectStage(0, f.c);
    Block* body = cfg->entry->Successor(0);
    ASSERT_EQ(f.c->RunArmed([&] { f.Chip()->DeclarePlainInput(cfg, k.token, body, f.c); }), 0);
    IRInst* load = nullptr;
    // The loop runs to the end and keeps the last instruction, which is where the new declaration
    // is appended.
    for (IRInst* inst = body->FirstInst(); inst; inst = body->NextInst(inst)) load = inst;
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Opcode(), IrOp::IrLoad);
    EXPECT_EQ(static_cast<int32_t>(load->OpWord(9)), k.number);
    EXPECT_EQ(load->flags[0] & 0x8000u, 0u);
    EXPECT_NE(load->ops[0].reg, nullptr);
  }
}

// ---- What the scheduling models and the assembler read ----

TEST(Kivo, SchedulingRulesByGeneration) {
  for (uint32_t g = 0; g < kKivoGenerationCount; ++g) {
    KivoFixture f(g);
    Kivo* k = f.Chip();
    const TovanChipRules& rules = k->schedRules;
    // The pair rule holds for generation 5 alone, while generations 3 and 5 both stop index
    // writers from sharing a group. Neither rule can be derived from the other.
    EXPECT_EQ(rules.UsesConstantPairRule(), g == 5) << g;
    EXPECT_EQ(rules.IndexWritersShareGroup(), g != 3 && g != 5) << g;
    EXPECT_FALSE(rules.PairsDependentMultiplies()) << g;
    EXPECT_NE(k->GetResourceModel(), nullptr);
  }
  KivoFixture f(0);
  f.descriptor.streamOutCount = 1;
  f.descriptor.streamOut[0].outputRegister = 9;
  EXPECT_TRUE(f.Chip()->schedRules.IsStreamOutput(9));
  EXPECT_FALSE(f.Chip()->schedRules.IsStreamOutput(8));
  // An interpolation reading a z/w declaration reads z w w w.
  CFG* cfg = f.MakeCfg(1);
  IrBuilder build(f.c);
  build.SetInsertPoint(cfg->entry->Successor(0));
  IRInst* declaration = build.Create(IrOp::IrLoadInterp);
  // Masking x and y leaves a declaration that provides z and w. The second declaration provides
  // all four channels and acts as the control.
  declaration->ops[0].swizzle = 0x00000101;
  IRInst* other = build.Create(IrOp::IrLoadInterp);
  other->ops[0].swizzle = 0;
  for (IRInst* source : {declaration, other}) {
    IRInst* interp = build.Create(IrOp::IrInterpXY, {source, source});
    interp->SetOperandSwizzle(2, kIdentitySwizzle);
    f.Chip()->schedRules.AdjustInterpolator(interp);
    // The adjustment depends on a flag in the opcode table as well as on the mask, so the expected
    // value is taken from that table. When it applies, 0x03030302 reads as z, w, w, w from the low
    // byte up.
    const bool zw = (declaration->info->FlagByte(18) & 0x10) && source == declaration;
    EXPECT_EQ(interp->GetOperandSwizzle(2), zw ? 0x03030302u : kIdentitySwizzle);
  }
}

// The client's stack size in elements bounds the assembler's control flow;
// odd values mean no bound.
TEST(Kivo, AssemblerTakesTheStackSize) {
  for (int32_t words : {0, 16, -5}) {
    KivoFixture f(0);
    f.descriptor.stageWords[1] = words;
    f.MakeCfg(1);
    ASSERT_EQ(f.c->RunArmed([&] { f.Chip()->CreateMachineAssembler(f.c); }), 0);
    ASSERT_NE(f.Chip()->assemblerTarget, nullptr);
    // Zero stands for no bound, so a negative word must turn into 0 and not reach the assembler as
    // a limit.
    EXPECT_EQ(f.Chip()->assemblerTarget->stackElements, words > 0 ? words : 0);
  }
}

// The shader's stack parameters, by wave width, reach the assembler's stack
// accounting: entries per push, per element, per loop and per call, then the
// extra and fixed entries.
TEST(Kivo, AssemblerTakesTheStackParameters) {
  struct Case {
    int32_t wave, perElement, perCall;
  };
  // These are the values that GenerationZeroAnswers reads from the model: the element size doubles
  // below width 64, and the cost of a call doubles only at width 16.
  for (const Case& k : {Case{64, 4, 1}, Case{32, 8, 1}, Case{16, 8, 2}}) {
    KivoFixture f(0);
    f.descriptor.wavefront = k.wave;
    f.MakeCfg(1);
    ASSERT_EQ(f.c->RunArmed([&] {
      // BeginShader has to come first, since it derives the stack parameters from the wave width
      // and the assembler's target takes them over when it is created.
      f.Chip()->BeginShader(f.c);
      f.Chip()->CreateMachineAssembler(f.c);
    }), 0);
    const vliw::TovanTarget* t = f.Chip()->assemblerTarget;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->entriesPerPush, 1) << k.wave;
    EXPECT_EQ(t->stackEntriesPerElement, k.perElement) << k.wave;
    // A loop takes as many entries as one whole element, so this value follows the wave width as
    // well.
    EXPECT_EQ(t->entriesPerLoop, k.perElement) << k.wave;
    EXPECT_EQ(t->entriesPerCall, k.perCall) << k.wave;
    EXPECT_EQ(t->extraEntriesWithFlag, 2);
    EXPECT_EQ(t->extraEntriesWithoutFlag, 2);
    EXPECT_EQ(t->fixedExtraEntries, 0);
  }
}

}  // namespace
}  // namespace orv::sc
