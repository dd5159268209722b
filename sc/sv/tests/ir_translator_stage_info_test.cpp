// The stage information the translator fills from the IR program and the
// chip before any block: a pixel shader's input table (the chip's input
// declarations, by which the driver routes the previous stage's
// parameters), the outputs and stride of a vertex shader writing memory, a
// compute shader's thread-group shape (which bounds the vector registers
// each wave may take) and the data share that compute and pixel shaders
// declared.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sc/core/target/export_tables.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/sv/target_info.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::stage_info_test {
namespace {

using translator_testing::Program;

constexpr int32_t kStageVertex = 0;
constexpr int32_t kStagePixel = 1;
constexpr int32_t kStageCompute = 3;

TEST(IRTranslatorStageInfo, ComputeGroupShapeComesFromTheProgram) {
  struct Case {
    int32_t declared[3];  // the dimensions the program declared (0: none)
    int32_t threads;      // its thread count
    uint32_t size[3];
    uint32_t vectorLimit;  // of a 256-register file
  };
  const Case cases[] = {
      {{1024, 1, 1}, 1024, {1024, 1, 1}, 64},
      {{16, 8, 4}, 512, {16, 8, 4}, 128},
      {{8, 8, 4}, 256, {8, 8, 4}, 256},
      // Declared by its thread count alone.
      {{0, 0, 0}, 320, {320, 0, 0}, 128},
      {{0, 0, 0}, 0, {0, 0, 0}, 256},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.threads);
    Program p(kStageCompute);
    p.words[2] = 256;
    for (uint32_t d = 0; d < 3; ++d) p.ir->groupSize[d] = k.declared[d];
    p.ir->groupSizeProduct = k.threads;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    const auto* cs = static_cast<const SCShaderInfoCS*>(p.compiler.scShaderInfo);
    for (uint32_t d = 0; d < 3; ++d) EXPECT_EQ(cs->threadGroupSize[d], k.size[d]) << d;
    ASSERT_NE(p.compiler.scTargetInfo, nullptr);
    EXPECT_EQ(p.compiler.scTargetInfo->GetVectorRegisterLimit(), k.vectorLimit);
  }
}

TEST(IRTranslatorStageInfo, ComputeAndPixelShadersTakeTheirDataShare) {
  struct Case {
    int32_t stage;
    int32_t declared;
    uint32_t recorded;
  };
  for (const Case& k : {Case{kStageCompute, 257, 257}, Case{kStagePixel, 4096, 4096}, Case{kStageCompute, 0, 0},
                        Case{kStageVertex, 64, 0}}) {
    SCOPED_TRACE(k.stage);
    Program p(k.stage);
    p.ir->ldsBytesUsed = k.declared;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.compiler.scShaderInfo->ldsBytes, k.recorded);
  }
}

// Two declarations: a flat input (format class 1: selectors 0, 0, 0, 1) and
// a smooth one read through a descriptor. Each becomes an input record and
// then an entry of the pixel record's table with its register, flags and
// format class.
TEST(IRTranslatorStageInfo, PixelInputDeclarationsMakeTheInputTable) {
  Program p(kStagePixel);
  auto* chip = static_cast<testing::TestChip*>(p.compiler.chip);
  const uint8_t flatTypes[4] = {5, 5, 5, 6};
  FillPixelExportDescriptor(chip->pixelExports[0], 3, 4, 1, /*notFlag*/ 1, /*e*/ 0, /*flat*/ 1, 0, 0xF, 0, flatTypes);
  FillPixelExportDescriptor(chip->pixelExports[1], 0, 4, 0, /*notFlag*/ 0, 0, 0, 0, 0x3, 0, nullptr);
  chip->pixelExports[2] = chip->pixelExports[0];
  chip->pixelExports[2].valid = 0;
  chip->pixelExportCount = 3;
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  const SCShaderInfo* info = p.compiler.scShaderInfo;
  ASSERT_EQ(info->inputCount, 2);
  EXPECT_EQ(info->inputs[0].words[kIORecordThird], 3);
  EXPECT_EQ(info->inputs[0].words[kIORecordValue], 1);
  EXPECT_EQ(info->inputs[0].words[kIORecordMask], 0xF);
  EXPECT_EQ(info->inputs[1].words[kIORecordHighestComponent], 1);

  auto record = std::make_unique<ZelvanStageRecord<ZelvanPixelBlock>>();
  record->head.size = kZelvanRecordSize<ZelvanPixelBlock>;
  ASSERT_EQ(p.compiler.RunArmed([&] { p.compiler.scShaderInfo->WriteOutput(&record->head); }), 0);
  const ZelvanPixelBlock& b = record->stage;
  ASSERT_EQ(b.inputEntryCount, 2u);
  // Sorted by kind, then value: the register-0 input first.
  EXPECT_EQ(b.inputs[0], 4u | 0u << 8 | 0u << 16 | 1u << 27);
  EXPECT_EQ(b.inputs[1], 4u | 1u << 8 | 3u << 16 | 1u << 24 | 1u << 26);
}

// A vertex shader on hardware stage LS writes its outputs to memory: the
// chip's output declarations become its output records, and each output
// takes 16 bytes of the stride. On any other hardware stage neither.
TEST(IRTranslatorStageInfo, AVertexShaderWritingMemoryRecordsItsOutputs) {
  constexpr uint32_t kHardwareVS = 4;
  for (const uint32_t hardware : {0u, kHardwareVS}) {
    SCOPED_TRACE(hardware);
    Program p(kStageVertex);
    p.words[21] = hardware;
    auto* chip = static_cast<testing::TestChip*>(p.compiler.chip);
    chip->AppendExportDescriptor(1, 4, 0, 0xF, 0);
    chip->AppendExportDescriptor(2, 4, 1, 0x3, 0);
    p.ir->outputFacts.vertexLdsOutputCount = 2;
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    const auto* vs = static_cast<const SCShaderInfoVS*>(p.compiler.scShaderInfo);
    if (hardware != 0) {
      EXPECT_EQ(vs->outputStride, 0u);
      continue;
    }
    EXPECT_EQ(vs->outputStride, 48u);
    ASSERT_GE(vs->outputCount, 2);
    EXPECT_EQ(vs->outputs[0].words[kIORecordSlot], 1);
    EXPECT_EQ(vs->outputs[1].words[kIORecordSlot], 2);
    EXPECT_EQ(vs->outputs[1].words[kIORecordMask], 0x3);
    EXPECT_EQ(vs->highestOutputSlot, 2);
  }
}

// The program's global flags allow relaxed float: with the compiler's
// option for it the stage leaves IEEE mode, without the flag it keeps it.
TEST(IRTranslatorStageInfo, TheProgramsRelaxedFloatFlagReachesTheFloatMode) {
  constexpr uint32_t kRelaxedFloat = 31;
  for (const int32_t stage : {kStageVertex, kStagePixel, kStageCompute}) {
    for (const bool relaxed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << stage << " " << relaxed);
      Program p(stage);
      testing::SetOption(&p.compiler, Option::RelaxedFloatFlag);
      testing::SetOption(&p.compiler, Option::UseNonIeeeOps, false);
      if (relaxed) p.ir->SetFlag(kRelaxedFloat);
      ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
      EXPECT_EQ(p.compiler.scShaderInfo->relaxedFloat, relaxed ? 1 : 0);
      EXPECT_EQ(p.compiler.scShaderInfo->IsIeeeMode(), !relaxed);
    }
  }
}

}  // namespace
}  // namespace orv::sc::stage_info_test
