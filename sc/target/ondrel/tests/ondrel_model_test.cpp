// The Ondrel model as the chip factory builds it: limits, flag word, the
// two tables, the per-shader reset, inline constants, the opcode rules and
// the stage-descriptor answers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <span>

#include "sc/core/regs/literals.h"
#include "sc/ilreader/il_script_words.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/target_info.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kFactoryBits = 0x01000000u | 0x08000000u;

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

TEST(OndrelModel, BuiltByTheFactory) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  ASSERT_NE(chip, nullptr);
  ASSERT_NE(f.c->holder, nullptr);
  // One model in all four stage pointers.
  EXPECT_EQ(f.c->holder->pixelModel, chip);
  EXPECT_EQ(f.c->holder->geometryModel, chip);
  EXPECT_EQ(f.c->holder->computeModel, chip);
  EXPECT_TRUE(chip->SupportsScalarBackEnd());
  ASSERT_EQ(chip->AsScalarBackEndChip(), static_cast<ScalarBackEndChip*>(chip));
  EXPECT_EQ(chip->AsScalarBackEndChip()->GenerationIndex(), 10);
  EXPECT_EQ(chip->GetResourceModel(), nullptr);

  EXPECT_EQ(chip->flagWord, 0x2450925Cu | kFactoryBits);
  EXPECT_EQ(chip->GetMovaOpcode(), static_cast<uint32_t>(IrOp::IrMovaFloorInt));
  EXPECT_EQ(chip->schedulerGroupWidth, 1);
  EXPECT_EQ(chip->resourceIndexLimit, 178);
  EXPECT_EQ(chip->uavSlotCount, 1024);
  EXPECT_EQ(chip->GetWavefrontSize(f.c), 64);
  EXPECT_EQ(chip->GetNumGprs(f.c), 64);
  EXPECT_EQ(chip->GetMaxGprs(f.c), 128);
  EXPECT_EQ(chip->GetDriverLimitB(f.c), 1280);
  EXPECT_EQ(chip->GetConstBufferIdLimit(), 4096);
  EXPECT_EQ(chip->GetScratchLimit(), 8192);
  EXPECT_FLOAT_EQ(chip->ToTrigArgument(1.0f), 6.2831855f);

  // The installed capability table is the scalar/vector table, copied.
  uint32_t size = 0;
  const OpcodeCapRow* table = GetIrToScOpcodeTable(&size);
  ASSERT_EQ(size, kIrOpcodeCount * sizeof(OpcodeCapRow));
  ASSERT_NE(chip->capTable, nullptr);
  EXPECT_NE(chip->capTable, table);
  EXPECT_EQ(std::memcmp(chip->capTable, table, size), 0);
  EXPECT_EQ(chip->capTable[176].words[0], 0x48013u);
  // The IL opcode table is the Ondrel family's.
  const auto& rows = IlTranslationTable(IlTableFamily::Ondrel);
  for (uint32_t op = 0; op < kIlOpcodeRowCount; ++op)
    ASSERT_EQ(std::memcmp(chip->ilOpcodeTable[op], &rows[op], 16), 0) << "IL opcode " << op;
}

TEST(OndrelModel, ShaderResetAndPerShaderOptions) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  for (uint32_t n : {167u, 168u, 169u, 170u}) EXPECT_FALSE(chip->HwCapTest(n)) << n;
  chip->BeginShader(f.c);
  EXPECT_EQ(chip->flagWord, 0x2450925Cu | kFactoryBits | 0x40000000u);
  for (uint32_t n : {167u, 168u, 169u, 170u}) EXPECT_TRUE(chip->HwCapTest(n)) << n;
  for (uint32_t n : {102u, 103u, 104u, 142u, 143u, 144u}) EXPECT_FALSE(chip->HwCapTest(n)) << n;

  // Slots 2..127: the 127th request of a shader fails with 10.
  for (int32_t slot = 2; slot <= 127; ++slot) ASSERT_EQ(chip->AllocateInternalConst(14, 0, -9, false, f.c), slot);
  EXPECT_EQ(chip->AllocateInternalConst(14, 0, -9, true, f.c), -1);
  EXPECT_EQ(f.Status([&] { chip->AllocateInternalConst(14, 0, -9, false, f.c); }), 10);
  // K with flag 0 never touches the allocator.
  EXPECT_EQ(chip->AllocateInternalConst(13, 0, 55, false, f.c), 55);

  // Per-shader state set during one shader is gone in the next.
  chip->RequestLiteralCb();
  chip->SetStreamId(3);
  chip->SetOutputFlag(1);
  chip->MarkSpecialInputUsed();
  uint32_t swizzle = 0;
  chip->GetSystemValueSwizzleA(&swizzle, f.c);
  chip->deferredBits = 0xff;
  chip->PushOutputRecord(40);
  chip->PushOutputRecord(41);
  chip->PushOutputRecord(42);
  EXPECT_EQ(chip->GetOutputRecordCount(), 3);
  chip->BeginShader(f.c);
  EXPECT_EQ(chip->GetOutputRecordCount(), 0);
  EXPECT_FALSE(chip->IsLiteralCbRequested());
  EXPECT_EQ(chip->GetStreamId(), 0);
  EXPECT_FALSE(chip->GetOutputFlag());
  EXPECT_FALSE(chip->UsesSystemValueA());
  EXPECT_EQ(chip->GetExportCount(), 0);
  EXPECT_TRUE(chip->TakeNextDeferredBit());  // the queue starts empty
  EXPECT_EQ(chip->AllocateInternalConst(15, 0, -9, false, f.c), 2);
}

TEST(OndrelModel, MatchInlineConstant) {
  OndrelFixture f;
  constexpr uint32_t kXY = 0x04040100;  // z and w unused
  constexpr uint32_t kX = 0x04040400;
  struct Case {
    float x, y;
    uint32_t swizzle;
    bool xUnknown;
    bool result;
    int32_t code;
    float fill;  // what the unused channels hold afterwards
  };
  const Case cases[] = {
      {1.0f, 1.0f, kXY, false, true, 1, 1.0f},   {1.0f, 1.5f, kXY, false, true, 4, 0.0f},
      {1.5f, 9.0f, kX, false, true, 2, 1.5f},    {0.0f, 1.0f, kXY, false, true, 4, 0.0f},
      {3.0f, 3.0f, kXY, false, true, 4, 3.0f},   {3.0f, 5.0f, kXY, false, true, 4, 0.0f},
      {3.0f, 1.0f, kXY, false, true, 4, 0.0f},   {1.0f, 1.0f, kXY, true, false, 0, 7.0f},
      {1.0f, 1.0f, 0x04040404, false, false, 0, 7.0f},
  };
  for (const Case& k : cases) {
    LiteralFloat4 literal(k.x, k.y, 7.0f, 7.0f);
    literal.flags[2] = literal.flags[3] = 1;
    if (k.xUnknown) literal.flags[0] = 1;
    int32_t code = -7;
    const bool result = f.Chip()->MatchInlineConstant(&literal, &code, k.swizzle, 0);
    SCOPED_TRACE(::testing::Message() << k.x << ", " << k.y << " swizzle " << std::hex << k.swizzle);
    EXPECT_EQ(result, k.result);
    if (!result) {
      EXPECT_EQ(code, -7);
      continue;
    }
    EXPECT_EQ(code, k.code);
    EXPECT_EQ(Bits(literal.values[3]), Bits(k.fill));
    EXPECT_EQ(literal.flags[3] & 1, 0);
  }
}

TEST(OndrelModel, ClampAndOutputShiftRules) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  // Whatever their rows say.
  for (uint32_t op : {IrOp::IrFREXP64, IrOp::IrInterpXY, IrOp::IrInterpZW, IrOp::IrInterpLoadP0})
    EXPECT_FALSE(chip->CanApplyClamp(op, 0)) << op;
  EXPECT_TRUE(chip->CanApplyClamp(IrOp::IrAddFloat, 0));
  EXPECT_FALSE(chip->CanApplyOutputShift(1, IrOp::IrFMA, f.c));
  EXPECT_TRUE(chip->CanApplyOutputShift(1, IrOp::IrMulAddFloat, f.c));
  EXPECT_FALSE(chip->CanApplyOutputShift(3, IrOp::IrAddFloat, f.c));  // past the shift range
  TurnOnOption(f.c, Option::UseFmaForMad);
  EXPECT_FALSE(chip->CanApplyOutputShift(1, IrOp::IrMulAddFloat, f.c));
  EXPECT_TRUE(chip->CanApplyOutputShift(1, IrOp::IrAddFloat, f.c));
  // IEEE mode refuses the rows with the IEEE bit (an add has it).
  ASSERT_NE(chip->capTable[IrOp::IrAddFloat].words[0] & 0x40000u, 0u);
  TurnOnOption(f.c, Option::IeeeFloatMode);
  EXPECT_FALSE(chip->CanApplyOutputShift(1, IrOp::IrAddFloat, f.c));
}

TEST(OndrelModel, SimpleAnswers) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  uint32_t s = 0;
  const uint32_t groups[6] = {0, 0x01010101, 0x03030303, 0, 0x01010101, 0x02020202};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(*chip->GetSwizzleForIndex(&s, i, 0), groups[i]) << i;
  for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(chip->GetChannelDefault(i, nullptr), i >= 3 && i <= 5 ? 1 : 0) << i;
  const struct {
    int32_t stage;
    uint32_t swizzle;
  } systemValues[] = {{4, 0}, {5, 0x03030303}, {0, 0x02020202}, {1, 0x02020202}};
  for (const auto& k : systemValues) {
    f.MakeCfg(k.stage);
    EXPECT_EQ(chip->GetSystemValueSwizzleA(&s, f.c), 0);
    EXPECT_EQ(s, k.swizzle) << k.stage;
    EXPECT_TRUE(chip->UsesSystemValueA());
    f.c->cfg = nullptr;
    f.cfg->~CFG();
    f.cfg = nullptr;
  }
  EXPECT_EQ(chip->GetChannelPattern(&s, 83, f.c), 0);
  EXPECT_EQ(chip->GetChannelPattern(&s, 84, f.c), 0);
  EXPECT_EQ(chip->GetChannelPattern(&s, 1, f.c), 1);
  EXPECT_EQ(chip->GetSamplerIdFromToken(1, 0x0A3B0000u), 0xA);
  EXPECT_EQ(chip->GetSamplerIdFromToken(0, 0x0A3B0000u), 0x3B);
  EXPECT_TRUE(chip->AllowsOperandCombination(0, true));
  EXPECT_FALSE(chip->AllowsOperandCombination(1, true));
}

// The operations whose set-up this build leaves out fail the compile with
// the internal status instead of leaving a shader half made.
TEST(OndrelModel, StepsNotBuiltFailWithTheInternalStatus) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  f.MakeCfg(0);
  EXPECT_EQ(f.Status([&] { chip->FinishStageTranslation(0, f.c); }), 0);
  EXPECT_EQ(f.Status([&] { chip->WriteStageOutputRecord(nullptr, 0, f.c); }), kStatusInternal);
  EXPECT_EQ(f.Status([&] { chip->AssignRegisters(f.cfg, f.c); }), kStatusInternal);
}

// Setting up value numbering registers the seven foldable constants first,
// in their order, and marks 0.0 and 1.0 as inline; registering again makes
// no new numbers.
TEST(OndrelModel, ValueNumberingStartsWithTheChipConstants) {
  OndrelFixture f;
  f.MakeCfg(0);
  const struct {
    float value;
    bool inlined;
  } want[] = {{-1.0f, false}, {-0.5f, false}, {0.5f, false}, {0.0f, true},
              {1.0f, true},   {2.0f, false},  {4.0f, false}};
  EXPECT_EQ(f.Status([&] {
              ScopedValueNumbering vn(f.c);
              EXPECT_EQ(vn.session().ConstantCount(), std::size(want));
              f.Chip()->RegisterConstantValues(f.c);
              f.Chip()->RegisterInlineConstants(f.c);
              EXPECT_EQ(vn.session().ConstantCount(), std::size(want));
              int32_t number = -3;
              for (const auto& w : want) {
                const ConstantVN* k = vn.session().ConstantValueNumber(Bits(w.value));
                SCOPED_TRACE(w.value);
                EXPECT_EQ(k->vn, number--);
                EXPECT_EQ(k->defKind, w.inlined ? kConstantInline : kConstantUnplaced);
                EXPECT_EQ(k->defValue, w.inlined ? Bits(w.value) : kUnknownConstant);
              }
            }),
            0);
  EXPECT_EQ(f.c->valueNumbering, nullptr);
}

// Options 7 and 173 choose the udiv and umod rows per shader: the family's
// scripts with 7 on and 173 off; the other choices the model's own, with a
// float reciprocal under 173 and the value-numbering division under 7
// (their results: OndrelDivision).
TEST(OndrelModel, UnsignedDivisionRowsFollowTheOptions) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  const auto& family = IlTranslationTable(IlTableFamily::Ondrel);
  auto set = [&](Option o, bool on) {
    const uint32_t n = OptionNumber(o);
    if (on) f.c->options.bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
    else f.c->options.bitmap[n / 8] &= static_cast<uint8_t>(~(1u << (n % 8)));
  };
  // Whether the script builds an instruction of `op`.
  auto builds = [](std::span<const int32_t> words, uint32_t op) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == script_words::N && static_cast<uint32_t>(words[i + 1]) == op) return true;
    return false;
  };
  const struct {
    bool option7, option173, familyScripts;
  } cases[] = {{true, false, true}, {false, false, false}, {false, true, false}, {true, true, false},
               {true, false, true}};
  std::set<uint32_t> own;
  for (const auto& k : cases) {
    set(Option::ValueSimplification, k.option7);
    set(Option::UDivThroughFloat, k.option173);
    chip->InitStageTables(f.c);
    for (const bool quotient : {true, false}) {
      const char* name = quotient ? "udiv" : "umod";
      SCOPED_TRACE(::testing::Message() << name << " " << k.option7 << k.option173);
      const uint32_t op = IlTableOpcode(name);
      IlTranslationRow row;
      std::memcpy(&row, chip->ilOpcodeTable[op], sizeof row);
      EXPECT_EQ(row.translationClass, family[op].translationClass);
      EXPECT_EQ(row.script == family[op].script, k.familyScripts);
      if (k.familyScripts) continue;
      own.insert(row.script);
      const std::span<const int32_t> words = chip->GetChipScript(row.script);
      ASSERT_FALSE(words.empty());
      EXPECT_EQ(builds(words, IrOp::IrRecipIEEE), k.option173);
      EXPECT_EQ(builds(words, IrOp::IrRecipUInt), !k.option173);
      EXPECT_EQ(builds(words, quotient ? IrOp::IrUDivPreVn : IrOp::IrUModPreVn), k.option7);
    }
  }
  EXPECT_EQ(own.size(), 6u);
}

// ---- Stage-descriptor answers ----

TEST(OndrelQueries, StageKindsFromTheHardwareStage) {
  using H = HardwareStage;
  struct Case {
    H hardware;
    int32_t stage;
    bool vsExport, vsLocal, dsExport, exportSlot;
  };
  const Case cases[] = {
      // No word: the stage's own, which exports (mode 1).
      {H::None, 0, false, false, false, true},  {H::None, 5, false, false, false, true},
      {H::VS, 0, false, false, false, true},    {H::ES, 0, true, false, false, false},
      {H::LS, 0, false, true, false, false},    {H::ES, 5, false, false, true, false},
      {H::LS, 5, false, false, false, true},    {H::ES, 1, false, false, false, false},
      {H::PS, 1, false, false, false, false},
  };
  for (const Case& k : cases) {
    OndrelFixture f;
    f.Scalar().hardwareStage = k.hardware;
    f.MakeCfg(k.stage);
    Ondrel* chip = f.Chip();
    SCOPED_TRACE(::testing::Message() << "hardware " << static_cast<int32_t>(k.hardware) << " stage " << k.stage);
    EXPECT_EQ(chip->IsVsExportShader(f.c), k.vsExport);
    EXPECT_EQ(chip->IsVsLocalShader(f.c), k.vsLocal);
    EXPECT_EQ(chip->IsDsExportShader(f.c), k.dsExport);
    EXPECT_EQ(chip->NeedsExportSlot(f.cfg, f.c), k.exportSlot);
    EXPECT_EQ(chip->GetExportOpcode(f.c),
              k.vsExport || k.dsExport ? uint32_t{IrOp::IrExportRing} : uint32_t{IrOp::IrExportFloat});
  }
}

TEST(OndrelQueries, DriverConstantsAndStreamWords) {
  OndrelFixture f;
  Ondrel* chip = f.Chip();
  f.MakeCfg(2);
  int32_t dword = 0;
  // Without descriptor values: no location, but always dword 128.
  EXPECT_EQ(chip->GetDriverConst1(&dword, f.c), -1);
  EXPECT_EQ(dword, 128);
  ScalarDescriptorArea& s = f.Scalar();
  s.driverValue1 = 7;
  s.driverValue2 = 8;
  s.driverValue8 = 9;
  s.driverCbId = 11;
  s.literalCbId = 12;
  s.driverCbSlot = 13;
  s.immediateCbId = 14;
  s.descriptorValueA = 15;
  s.descriptorFlags = 0x2;
  dword = 0;
  EXPECT_EQ(chip->GetDriverConst1(&dword, f.c), 7);
  EXPECT_EQ(dword, 128);
  EXPECT_EQ(chip->GetDriverConst2(f.c), 8);
  EXPECT_EQ(chip->GetDriverConst8(f.c), 9);
  EXPECT_EQ(chip->GetDriverCbId(f.c), 11);
  EXPECT_EQ(chip->GetLiteralCbId(f.c), 12);
  EXPECT_EQ(chip->MapDriverCbId(f.c), 13);
  EXPECT_EQ(chip->GetImmediateCbId(f.c), 14);
  EXPECT_EQ(chip->GetDescriptorValueA(f.c), 15);
  EXPECT_TRUE(chip->HasDescriptorFlag(f.c));
  EXPECT_FALSE(chip->UsesOutputStreams(f.c));
  EXPECT_EQ(chip->GetDriverConst9(f.c), 4098);
  EXPECT_EQ(chip->GetDriverConst10(f.c), 4099);
  // The fixed (offset, component) pairs.
  const int32_t pairs[][2] = {{chip->GetDriverConst13(f.c), chip->GetDriverConst14(f.c)},
                              {chip->GetDriverConst23(f.c), chip->GetDriverConst24(f.c)},
                              {chip->GetDriverConst25(f.c), chip->GetDriverConst26(f.c)}};
  const int32_t expected[][2] = {{0, 0}, {1, 0}, {1, 1}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pairs[i][0] * 4 + pairs[i][1], expected[i][0] * 4 + expected[i][1]) << i;

  // Stream-select word 2: a mask of streams; 1: one stream.
  s.streamSelect = 2;
  EXPECT_TRUE(chip->HasStreamSelect(f.c));
  EXPECT_TRUE(chip->UsesStreamMask(f.c));
  s.streamSelect = 1;
  EXPECT_TRUE(chip->HasStreamSelect(f.c));
  EXPECT_FALSE(chip->UsesStreamMask(f.c));

  // Stream-out elements past the count, and buffers outside 0-3, read 0.
  f.descriptor->streamOutCount = 1;
  f.descriptor->streamOut[0] = {5, 6, 7, 8, 2};
  f.descriptor->streamOut[1] = {9, 9, 9, 9, 3};
  f.descriptor->streamBuffers[3] = 44;
  EXPECT_EQ(chip->GetStreamOutElementRegister(0, f.c), 5u);
  EXPECT_EQ(chip->GetStreamOutElementStream(0, f.c), 2u);
  EXPECT_EQ(chip->GetStreamOutElementRegister(1, f.c), 0u);
  EXPECT_EQ(chip->GetStreamOutElementWord3(1, f.c), 0u);
  EXPECT_TRUE(chip->HasStreamOutRegister(5, f.c));
  EXPECT_FALSE(chip->HasStreamOutRegister(9, f.c));
  EXPECT_EQ(chip->GetStreamBufferWord(3, f.c), 44u);
  for (int32_t bad : {-1, 4, 1 << 30}) EXPECT_EQ(chip->GetStreamBufferWord(bad, f.c), 0u) << bad;
  f.descriptor->streamOutCount = 0xFFFFFFFFu;  // client noise: held to the table
  EXPECT_EQ(chip->GetStreamOutElementCount(f.c), kStreamOutElementMax);
}

// The scalar chips' target description: word 21 the hardware stage, word 22
// the flags, 23 the literal buffer, 49 and on the stream-out elements, 2614
// and 2615 the stream words.
TEST(OndrelQueries, TargetDescriptionWords) {
  std::vector<uint32_t> words(2616, 0);
  words[21] = 2;
  words[22] = 0x8 | 0x1 | 0x30;
  words[23] = 5;
  words[49] = 2;
  const uint32_t first[5] = {3, 10, 1, 0xF, 1};
  const uint32_t second[5] = {4, 11, 2, 0x3, 2};
  std::copy(first, first + 5, words.begin() + 50);
  std::copy(second, second + 5, words.begin() + 55);
  words[2614] = 2;
  words[2615] = 5;
  StageDescriptor d{};
  ReadScalarTargetDescription(words.data(), static_cast<uint32_t>(words.size()), d);
  EXPECT_EQ(d.scalar.hardwareStage, HardwareStage::ES);
  EXPECT_EQ(d.scalar.descriptorFlags, 0x9u);
  EXPECT_EQ(d.streamOutCount, 2u);
  EXPECT_EQ(d.streamOut[1].outputRegister, 4u);
  EXPECT_EQ(d.streamOut[1].stream, 2u);
  EXPECT_EQ(d.scalar.streamSelect, 2);
  EXPECT_EQ(d.streamValue, 5);
  EXPECT_EQ(d.scalar.literalCbId, 5);
  EXPECT_EQ(d.scalar.driverCbId, -1);

  // A stage word outside 0-6 is none; a huge count is held to the table;
  // a short description reads 0 past its end, and 0 names buffer 0; an id
  // past the chip's buffers is kept for the chip to refuse when it loads.
  words[21] = 7;
  words[49] = 0xFFFFFFFFu;
  words[23] = 0xFFFFFFFFu;
  ReadScalarTargetDescription(words.data(), static_cast<uint32_t>(words.size()), d);
  EXPECT_EQ(d.scalar.hardwareStage, HardwareStage::None);
  EXPECT_EQ(d.streamOutCount, kStreamOutElementMax);
  EXPECT_EQ(d.scalar.literalCbId, -1);
  ReadScalarTargetDescription(words.data(), 22, d);
  EXPECT_EQ(d.scalar.hardwareStage, HardwareStage::None);
  EXPECT_EQ(d.scalar.descriptorFlags, 0u);
  EXPECT_EQ(d.streamOutCount, 0u);
  EXPECT_EQ(d.scalar.literalCbId, 0);
  ReadScalarTargetDescription(nullptr, 0, d);
  EXPECT_EQ(d.scalar.hardwareStage, HardwareStage::None);
  EXPECT_EQ(d.scalar.literalCbId, -1);
}

// The machine assembler is the translator: an empty compute program becomes
// an SC program with the chip's target, and the stage record is written
// from the translation's stage information.
TEST(OndrelModel, TranslatesAndWritesTheStageRecord) {
  {
    OndrelFixture f;
    f.MakeCfg(3);
    f.c->EnsureArena(2);
    ASSERT_EQ(f.Status([&] { TranslateProgram(f.cfg); }), 0);
    ASSERT_NE(f.c->scCfg, nullptr);
    EXPECT_EQ(f.c->scTargetInfo->GetChipVariant(), 1);
    auto* cs = static_cast<SCShaderInfoCS*>(f.c->scShaderInfo);
    cs->threadGroupSize[0] = 64;
    ZelvanStageRecord<ZelvanComputeBlock> record{};
    record.head.size = kZelvanComputeRecordSize;
    EXPECT_EQ(f.Status([&] { f.Chip()->WriteStageOutputRecord(&record.head, 0, f.c); }), 0);
    EXPECT_EQ(record.stage.threadGroupSize[0], 64u);
    EXPECT_EQ(record.stage.common.vectorRegisters, 3u);  // a compute shader's minimum
  }
}

}  // namespace
}  // namespace orv::sc::testing
