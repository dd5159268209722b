/*
 * Checks how the per-stage shader info objects gather facts about a shader and pack them into the
 * record a client reads back. The fixture supplies a compiler and a client description that tests
 * fill word by word, and MakeSCShaderInfo creates the object for a stage and registers it with
 * that compiler. Tests then set fields or call the recording methods, and WriteOutput turns that
 * state into bit fields, tables and counts. Expected failures run inside RunArmed, which hands
 * them back as a status, with 0 for success.
 */
#include "sc/sv/shader_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/tests/sv_client_fixture.h"

namespace orv::sc {
namespace {

using testing::SvClientFixture;

// A zero-filled client record of the stage whose size word says it is whole.
template <class Block>
struct ClientRecord {
  // The initializer of r runs before this body, so the record already exists here. The size must
  // be set before WriteOutput, which leaves a record smaller than the stage's own untouched.
  ClientRecord() { r->head.size = kZelvanRecordSize<Block>; }
  SCCompileOutput* Out() { return &r->head; }
  Block& B() { return r->stage; }
  std::unique_ptr<ZelvanStageRecord<Block>> r = std::make_unique<ZelvanStageRecord<Block>>();
};

TEST(SCShaderInfo, StagesAndRegistration) {
  SvClientFixture f;
  struct Case {
    int32_t stage;
    bool vertexStage;
    bool alsoVertex;
  };
  // One compiler serves all the cases, so stages 2 and 5 each replace the vertex entry that an
  // earlier case left behind.
  for (const Case k : {Case{0, true, false}, Case{1, false, false}, Case{2, false, true}, Case{3, false, false},
                       Case{4, false, false}, Case{5, true, true}}) {
    SCShaderInfo* info = MakeSCShaderInfo(f.C(), k.stage);
    EXPECT_EQ(info->GetStage(), k.stage);
    EXPECT_EQ(info->IsVertexStage(), k.vertexStage) << k.stage;
    EXPECT_EQ(f.C()->scShaderInfo, info);
    EXPECT_EQ(f.C()->scStageInfo[k.stage], info);
    if (k.alsoVertex) {
      EXPECT_EQ(f.C()->scStageInfo[kSCStageVertex], info);
    }
  }
  // Stages run from 0 to 5, so 6 is the first number refused.
  EXPECT_EQ(f.C()->RunArmed([&] { MakeSCShaderInfo(f.C(), 6); }), kStatusInternal);
}

TEST(SCShaderInfo, PixelRecordWithoutScratchLdsOrInputs) {
  SvClientFixture f;
  auto* ps = static_cast<SCShaderInfoPS*>(MakeSCShaderInfo(f.C(), kSCStagePixel));
  ps->inputRegisterCount = 3;
  ClientRecord<ZelvanPixelBlock> r;
  EXPECT_EQ(ps->WriteOutput(r.Out()), 0);
  EXPECT_EQ(r.Out()->size, 3836u);
  // The input register count sits from bit 1 up: 3 << 1 = 6. Bit 0 stays clear without scratch,
  // and so does the data share field from bit 8.
  EXPECT_EQ(r.B().registerWord, 6u);
  EXPECT_EQ(r.B().inputCountWord, 0u);
  EXPECT_EQ(r.B().four, 4u);
  EXPECT_EQ(r.B().exportControl, 1u << 4);  // no early test, no memory writes
  // A table nobody filled holds 0xffffffff in place of a code offset, and its variant words start
  // out as no-ops.
  EXPECT_EQ(r.B().variantTables[0][0], 0xffffffffu);
  EXPECT_EQ(r.B().variantTables[0][1], kSCNopEncoding);
  // Scratch and data share show in the register word.
  ps->AddScratchArray(3, 2);
  ps->ldsBytes = 257;
  ps->WriteOutput(r.Out());
  EXPECT_EQ(r.B().common.scratchDwords, 8u);  // 6 dwords rounded to 4
  // Bit 0 now reports scratch, 6 is still the three input registers, and 257 bytes of data share
  // round up to 2 units at bit 8.
  EXPECT_EQ(r.B().registerWord, 1u | 6u | 2u << 8);
}

TEST(SCShaderInfo, ComputeDataShareUnits) {
  SvClientFixture f;
  auto* cs = static_cast<SCShaderInfoCS*>(MakeSCShaderInfo(f.C(), kSCStageCompute));
  cs->threadGroupSize[0] = 64;
  for (const auto& [bytes, units] : {std::pair{1u, 1u}, {256u, 1u}, {257u, 2u}, {0u, 0u}}) {
    cs->ldsBytes = bytes;
    ClientRecord<ZelvanComputeBlock> r;
    cs->WriteOutput(r.Out());
    // The nine bits from bit 15 count 256-byte units, rounded up: 256 bytes still fit one unit,
    // 257 need two, and 0 bytes give 0.
    EXPECT_EQ((r.B().registerWord >> 15) & 0x1ff, units) << bytes;
    EXPECT_EQ(r.B().threadGroupSize[0], 64u);
    EXPECT_EQ(r.Out()->size, kZelvanComputeRecordSize);
  }
}

TEST(SCShaderInfo, RecordsTheClientMadeSmallerAreLeftAlone) {
  SvClientFixture f;
  for (int32_t stage = 0; stage < kSCStageCount; ++stage) {
    SCShaderInfo* info = MakeSCShaderInfo(f.C(), stage);
    info->inputRegisterCount = 5;
    // The largest record, with a size word one short of the stage's own.
    ClientRecord<ZelvanGeometryBlock> r;
    const uint32_t sizes[kSCStageCount] = {kZelvanVertexRecordSize,   kZelvanPixelRecordSize,
                                          kZelvanGeometryRecordSize, kZelvanComputeRecordSize,
                                          kZelvanHullRecordSize,     kZelvanVertexRecordSize};
    r.Out()->size = sizes[stage] - 1;
    // The pattern makes a stray write visible. It covers just the stage block, so the size word
    // set above in the head survives.
    std::memset(&r.B(), 0xab, sizeof(ZelvanGeometryBlock));
    info->WriteOutput(r.Out());
    EXPECT_EQ(r.Out()->size, sizes[stage] - 1) << stage;
    EXPECT_EQ(r.B().registerWord, 0xababababu) << stage;
    EXPECT_EQ(r.B().common.scratchDwords, 0xababababu) << stage;
  }
}

TEST(SCShaderInfo, InputRegisterRecordsSortedReportedAndBounded) {
  SvClientFixture f;
  // An entry takes four words, so this holds 16 entries and the second one starts at buffer[4].
  std::vector<uint32_t> buffer(4 * 16, 0);
  f.input.inputRegisterEntries = buffer.data();
  f.input.inputRegisterCapacity = 16;
  SCShaderInfo* info = MakeSCShaderInfo(f.C(), kSCStageVertex);
  info->AddInputRegRecord(11, 12, 4, 2, true);
  info->AddInputRegRecord(21, 22, 0, 4, true);
  info->AddInputRegRecord(31, 32, 9, 1, false);
  ClientRecord<ZelvanVertexBlock> r;
  info->WriteOutput(r.Out());
  EXPECT_EQ(r.B().common.inputRegisterCount, 2u);
  // Entries are ordered by the third argument, the first register, not by the order of the calls:
  // the record at register 0 precedes the one at 4.
  EXPECT_EQ(buffer[0], 21u);
  EXPECT_EQ(buffer[2], 0u);
  EXPECT_EQ(buffer[4], 11u);
  EXPECT_EQ(buffer[6], 4u);
  // Unreported records still raise the count.
  EXPECT_EQ(info->inputRegisterCount, 10u);
  EXPECT_EQ(r.B().registerWord >> 1 & 31, 10u);

  // Past the client's capacity the compile fails with 30.
  f.input.inputRegisterCapacity = 1;
  EXPECT_EQ(f.C()->RunArmed([&] { info->WriteOutput(r.Out()); }), kStatusClientCapacity);
}

TEST(SCShaderInfo, InterfaceRecordsAreBounded) {
  SvClientFixture f;
  SCShaderInfo* vs = MakeSCShaderInfo(f.C(), kSCStageVertex);
  for (int32_t i = 0; i < 32; ++i) vs->RecordInterface(i, 2, i, 0, 0, 0, 0, 0, 0x7, 0);
  // Mask 0x7 covers components 0 to 2, so the highest is 2.
  EXPECT_EQ(vs->outputs[5].words[kIORecordHighestComponent], 2);
  EXPECT_EQ(vs->highestOutputSlot, 31);
  // Slots 0 to 31 are taken, and the refused call must leave those 32 outputs intact for the write
  // below.
  EXPECT_EQ(f.C()->RunArmed([&] { vs->RecordInterface(32, 2, 0, 0, 0, 0, 0, 0, 1, 0); }), kStatusInternal);
  ClientRecord<ZelvanVertexBlock> r;
  vs->WriteOutput(r.Out());
  EXPECT_EQ(r.B().outputEntryCount, 32u);
  EXPECT_EQ(r.B().outputSlotBytes, 128u);

  SCShaderInfo* ps = MakeSCShaderInfo(f.C(), kSCStagePixel);
  for (int32_t i = 0; i < 32; ++i) ps->RecordInterface(i, 1, i, 0, 0, 0, 0, 0, 0xf, 0);
  EXPECT_EQ(ps->inputs[0].words[kIORecordInterpP1Zero], 1);
  // System inputs share the input table with interface records, so a table filled by 32 of those
  // has no room for one more.
  EXPECT_EQ(f.C()->RunArmed([&] { ps->RecordSystemInput(3, 0, 0x01010100); }), kStatusInternal);

  SCShaderInfo* cs = MakeSCShaderInfo(f.C(), kSCStageCompute);
  cs->RecordInterface(0, 1, 0, 0, 0, 0, 0, 0, 0xf, 0);
  // A compute shader has no stage interface, so the record is dropped without a failure.
  EXPECT_EQ(cs->inputCount + cs->outputCount, 0);
}

TEST(SCShaderInfo, SystemInputMaskFromSwizzleBytes) {
  SvClientFixture f;
  SCShaderInfo* ps = MakeSCShaderInfo(f.C(), kSCStagePixel);
  // A zero byte selects its component and a 1 leaves it out. Only byte 1 is zero here, giving mask
  // 0x2 and highest component 1; the all-zero word further down selects all four.
  ps->RecordSystemInput(9, 4, 0x01010001);  // bytes 0 = 1, 1 = 0, 2 = 1, 3 = 1
  EXPECT_EQ(ps->inputs[0].words[kIORecordKind], 6);
  EXPECT_EQ(ps->inputs[0].words[kIORecordMask], 0x2);
  EXPECT_EQ(ps->inputs[0].words[kIORecordHighestComponent], 1);
  ps->RecordSystemInput(9, 4, 0x00000000);
  EXPECT_EQ(ps->inputs[1].words[kIORecordMask], 0xf);
  EXPECT_EQ(ps->inputs[1].words[kIORecordHighestComponent], 3);
}

TEST(SCShaderInfo, PixelCodePatchStaysInsideTheCode) {
  SvClientFixture f;
  auto* ps = static_cast<SCShaderInfoPS*>(MakeSCShaderInfo(f.C(), kSCStagePixel));
  std::vector<uint32_t> code(8, 0);
  ps->code = code.data();
  ps->codeBytes = 32;
  // Word 0 of a table is the word offset of the patch in the code; the four words of variant v
  // follow from index 1 + 4 * v.
  for (uint32_t v = 0; v < kSCPixelVariants; ++v)
    for (uint32_t k = 0; k < 4; ++k) ps->variantTables[0][1 + 4 * v + k] = 100 * v + k;
  std::memcpy(ps->variantTables[1], ps->variantTables[0], sizeof(ps->variantTables[0]));
  std::memcpy(ps->variantTables[2], ps->variantTables[0], sizeof(ps->variantTables[0]));
  ps->variantTables[0][0] = 4;  // the last four words
  ps->variantTables[1][0] = 5;  // one word past the end
  ps->variantTables[2][0] = 0;
  // Words 41 to 43 choose the variant for tables 0 to 2.
  f.words[41] = 3;
  f.words[42] = 3;
  f.words[43] = 10;  // no such variant
  ClientRecord<ZelvanPixelBlock> r;
  ps->WriteOutput(r.Out());
  // Table 0 writes variant 3 to words 4 to 7, which just fits the eight words. Table 1 would end
  // at word 9 and table 2 names a missing variant, so both are skipped and words 0 to 3 stay zero.
  EXPECT_EQ(code, (std::vector<uint32_t>{0, 0, 0, 0, 300, 301, 302, 303}));
}

TEST(SCShaderInfo, StreamMarksAndScratchBounds) {
  SvClientFixture f;
  auto* gs = static_cast<SCShaderInfoGS*>(MakeSCShaderInfo(f.C(), kSCStageGeometry));
  gs->MarkStreamOutput(1, 5);
  // Stream 4, slot 32 and stream -1 are each just outside the range, and such marks are ignored
  // without a failure.
  gs->MarkStreamOutput(4, 1);
  gs->MarkStreamOutput(0, 32);
  gs->MarkStreamOutput(-1, 0);
  EXPECT_EQ(gs->streamSlotMask[1], 1u << 5);
  EXPECT_EQ(gs->streamHighestSlot[1], 5);
  EXPECT_EQ(gs->streamSlotMask[0], 0u);
  EXPECT_EQ(gs->AddScratchArray(0x10000, 4), 0u);
  EXPECT_EQ(gs->GetScratchSize(), 0x40000u);
  // 0x80000000 * 4 does not fit in 32 bits. The compile fails before the array is recorded, so the
  // count below stays 1.
  EXPECT_EQ(f.C()->RunArmed([&] { gs->AddScratchArray(0x80000000u, 4); }), kStatusInternal);
  EXPECT_EQ(gs->ScratchRecordCount(), 1u);
}

TEST(SCShaderInfo, GeometryRecordCarriesItsCopyShader) {
  SvClientFixture f;
  auto* gs = static_cast<SCShaderInfoGS*>(MakeSCShaderInfo(f.C(), kSCStageGeometry));
  gs->streamOutStream = 0;
  gs->RecordInterface(2, 5, 9, 0, 0, 0, 0, 0, 0x3, 0);
  ClientRecord<ZelvanGeometryBlock> r;
  EXPECT_EQ(f.C()->RunArmed([&] { gs->WriteOutput(r.Out()); }), 0);
  ASSERT_NE(r.Out()->copyShaderCode, nullptr);
  EXPECT_GT(r.Out()->copyShaderCodeBytes, 0u);
  // The copy shader's parameter 0 is the geometry output of slot 2.
  const ZelvanVertexBlock& copy = r.B().copyRecord.vertex;
  ASSERT_EQ(copy.outputEntryCount, 1u);
  // The low byte is the second argument of RecordInterface, the next byte the third, and the
  // parameter number starts at bit 16.
  EXPECT_EQ(copy.outputs[0], 5u | 9u << 8 | 0u << 16);
  EXPECT_EQ(gs->outputCount, 1);
}

TEST(SCShaderInfo, GeometryPrimitivesAndStreamBytes) {
  SvClientFixture f;
  auto* gs = static_cast<SCShaderInfoGS*>(MakeSCShaderInfo(f.C(), kSCStageGeometry));
  gs->streamMask = 0x3;
  gs->streamPrimitive[0] = gs->streamPrimitive[1] = 2;
  gs->streamPrimitive[3] = 1;  // stream 3 is unused
  gs->streamOutStream = 0;
  gs->RecordInterface(3, 2, 0, 0, 0, 0, 0, 0, 0xf, 0);
  ClientRecord<ZelvanGeometryBlock> r;
  gs->WriteOutput(r.Out());
  // Bit 31 says that the streams in use differ in primitive. Streams 0 and 1 both have 2, and
  // stream 3 is outside mask 0x3, so its 1 must not set the bit.
  EXPECT_EQ(r.B().primitiveWord >> 31, 0u);
  EXPECT_EQ(r.B().primitiveWord & 0x3f, 2u);
  EXPECT_EQ(r.B().copyRecord.vertex.outputEntryCount, 1u);
  gs->streamPrimitive[1] = 1;
  gs->WriteOutput(r.Out());
  EXPECT_EQ(r.B().primitiveWord >> 31, 1u);
  // Stream-out enabled without several streams: stream 0 gets the slots.
  f.words[22] = 0x8;
  gs->WriteOutput(r.Out());
  EXPECT_EQ(r.B().streamBytes[0], 16u);
}

TEST(SCShaderInfo, StreamOutEntriesAreBounded) {
  SvClientFixture f;
  SCShaderInfo* vs = MakeSCShaderInfo(f.C(), kSCStageVertex);
  f.words[49] = 100000;
  // Entries start at word 50 and take five words each, so this is word 2 of entry 3. The count in
  // word 49 is cut to the maximum when read.
  f.words[50 + 5 * 3 + 2] = 77;
  EXPECT_EQ(vs->GetStreamOutCount(), kSCStreamOutEntryMax);
  EXPECT_EQ(vs->GetStreamOutEntry(3, 2), 77u);
  EXPECT_EQ(vs->GetStreamOutEntry(600, 0), 0u);
  EXPECT_EQ(vs->GetStreamOutEntry(3, 5), 0u);
  // The description ends long before entry 511: the words read 0.
  EXPECT_EQ(vs->GetStreamOutEntry(511, 4), 0u);
}

TEST(SCShaderInfo, HardwareStageDefaultsToTheStagesOwn) {
  SvClientFixture f;
  f.NoDescription();
  const uint32_t own[kSCStageCount] = {4, 5, 3, 6, 1, 4};
  for (int32_t stage = 0; stage < kSCStageCount; ++stage)
    EXPECT_EQ(MakeSCShaderInfo(f.C(), stage)->GetHardwareStage(), own[stage]) << stage;
  f.Describe();
  // The description is back and its words are zero. That 0 counts as the client's choice of
  // hardware stage and not as a missing value, so the default of 4 no longer applies.
  EXPECT_EQ(MakeSCShaderInfo(f.C(), kSCStageVertex)->GetHardwareStage(), 0u);
  EXPECT_TRUE(f.C()->scShaderInfo->WritesOutputRing());
}

}  // namespace
}  // namespace orv::sc
