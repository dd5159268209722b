// ALU packing average, occupancy hint and geometry word flags of the stage
// output record.
#include <gtest/gtest.h>

#include <random>

#include "sc/target/kivo/stage_output.h"

#include "sc/core/stage_output_record.h"

namespace orv::sc {
namespace {

TEST(StageOutput, AluPackingAverage) {
  const uint32_t none[5] = {};
  EXPECT_EQ(AluPackingAverage(none), 0.0f);
  const uint32_t mixed[5] = {1, 0, 0, 0, 1};  // one group of 1, one of 5
  EXPECT_EQ(AluPackingAverage(mixed), 3.0f);
  // Counts are unsigned: the largest do not turn the total negative.
  const uint32_t huge[5] = {0, 0, 0, 0xFFFFFFFFu, 0};
  EXPECT_EQ(AluPackingAverage(huge), 4.0f);
}

TEST(StageOutput, OccupancyHintWithKivoParameters) {
  const struct {
    float average;
    int32_t first, second, clauses;
    float hint;
  } cases[] = {
      {4.5f, 10, 40, 2, 0.5f},
      {4.0f, 10, 40, 2, 0.0f},  // packing must exceed four per group
      {0.0f, 10, 40, 2, 0.0f},  // no ALU groups
      {5.0f, 1, 40, 2, 0.0f},   // first count below its minimum
      {5.0f, 10, 7, 2, 0.0f},   // second count below its minimum
      {5.0f, 10, 30, 1, 0.0f},  // second / (4 x first) is 0.75: past the positive tolerance
      {5.0f, 10, 70, 1, 0.0f},  // 1.75: at the negative tolerance
      {5.0f, 10, 68, 1, 1.0f / 15.0f},  // 1.7: just inside it
      {5.0f, 10, 40, 20, 0.0f}, // too few per clause
      {4.5f, 10, 40, 0, 0.0f},  // no clauses: no division by zero
      {4.5f, 0, 40, 2, 0.0f},
  };
  for (const auto& k : cases) {
    EXPECT_NEAR(ComputeOccupancyHint(kKivoOccupancyHint, k.average, k.first, k.second, k.clauses), k.hint, 1e-5f)
        << k.average << " " << k.first << " " << k.second << " " << k.clauses;
  }
  // A zero first count is guarded even when the chip's minimum would let it through.
  OccupancyHintParams loose = kKivoOccupancyHint;
  loose.minFirstCount = 0;
  EXPECT_EQ(ComputeOccupancyHint(loose, 4.5f, 0, 40, 2), 0.0f);
}

TEST(StageOutput, GeometryWordFlags) {
  EXPECT_EQ(PackGeometryWordFlags(0x7FF), 0x07FF0000u);
  EXPECT_EQ(PackGeometryWordFlags(0x503), 0x05030000u);
  EXPECT_EQ(PackGeometryWordFlags(0xFFFFF800u), 0u);
}


TEST(StageOutput, StreamOutTableIsClampedToItsSize) {
  // The record at the end of an allocation of exactly its size: writes past
  // the stage's record would be caught.
  for (uint32_t count : {0u, 3u, 512u, 513u, 0xFFFFFFFFu}) {
    auto* block = new VertexStageBlock();
    block->streamOut[0].words[4] = 0xABCD;
    uint32_t calls = 0;
    WriteStreamOutTable(block->streamOut, &block->streamOutCount, count, [&](uint32_t i, uint32_t* words) {
      ++calls;
      for (uint32_t w = 0; w < 4; ++w) words[w] = i * 4 + w;
    });
    const uint32_t expected = count < 512 ? count : 512;
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(block->streamOutCount, expected);
    if (expected) {
      EXPECT_EQ(block->streamOut[expected - 1].words[3], (expected - 1) * 4 + 3);
      EXPECT_EQ(block->streamOut[0].words[4], 0xABCDu);  // the fifth word is untouched
    }
    for (uint32_t w : block->streamBufferWords) EXPECT_EQ(w, 0u);
    delete block;
  }
}

TEST(StageOutput, ComputeLdsWord) {
  const struct {
    uint32_t shared;
    bool fences;
    uint32_t regs, threads, wave, word;
  } cases[] = {
      {3, false, 64, 256, 64, 3},
      {3, true, 64, 256, 64, 3 + 16},  // four wavefronts
      {3, true, 64, 65, 64, 3 + 32},   // rounded up to two
      {3, true, 64, 0, 64, 3 + 64},    // no threads per group: one wavefront
      {3, true, 64, 256, 0, 3 + 64},   // no wavefront size either
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ComputeLdsWord(k.shared, k.fences, k.regs, k.threads, k.wave), k.word) << k.threads << " " << k.wave;
  }
}

TEST(StageOutput, VertexTablesRemapDeclaredInputsThroughTheClientTable) {
  ExportDescriptor declared[64] = {};
  ExportDescriptor exports[48] = {};
  auto* block = new VertexStageBlock();
  // The client's entry 5: kind 7, value -2.
  block->declaredInputs[5][0] = 7;
  block->declaredInputs[5][1] = 0xFE;
  declared[2] = ExportDescriptor{};
  declared[2].valid = 1;
  declared[2].value = 5;
  declared[2].third = 3;
  declared[2].pixelWords[5] = 0x1234;
  // Values outside the table stay unmapped.
  declared[4].valid = 1;
  declared[4].value = 32;
  declared[4].kind = 9;
  declared[6].valid = 1;
  declared[6].value = -1;
  declared[6].kind = 10;
  exports[47].valid = 1;
  exports[47].kind = 1;
  exports[47].value = 4;
  exports[47].registerBytes[0] = 12;
  exports[47].componentMap[3] = 8;
  block->exports[47].reserved = 0x5A;
  WriteVertexExportTables(declared, exports, block);

  EXPECT_EQ(declared[2].kind, 7);
  EXPECT_EQ(declared[2].value, -2);
  EXPECT_EQ(declared[2].registerBytes[0], 5);
  const uint8_t entry2[8] = {7, 0xFE, 3, 5, 0x34, 0, 0, 0};
  for (int b = 0; b < 8; ++b) EXPECT_EQ(block->declaredInputs[2][b], entry2[b]) << b;
  EXPECT_EQ(declared[4].kind, 9);
  EXPECT_EQ(declared[4].value, 32);
  EXPECT_EQ(declared[6].kind, 10);
  EXPECT_EQ(block->declaredInputCount, 3u);
  EXPECT_EQ(block->exportCount, 1u);
  EXPECT_EQ(block->exports[47].kind, 1);
  EXPECT_EQ(block->exports[47].registerByte, 12);
  EXPECT_EQ(block->exports[47].reserved, 0x5A);  // byte 3 is left alone
  EXPECT_EQ(block->exports[47].componentMap[3], 8u);
  EXPECT_EQ(block->exportMode, 0u);
  delete block;
}

// Client tables and descriptor values at random: every write stays inside
// records placed at the end of allocations of exactly their size.
TEST(StageOutput, RandomClientDataStaysInsideTheRecords) {
  std::mt19937 random(34);
  for (int round = 0; round < 200; ++round) {
    ExportDescriptor declared[64];
    ExportDescriptor exports[48];
    for (ExportDescriptor& d : declared) {
      d = ExportDescriptor{};
      d.valid = static_cast<int32_t>(random() % 2);
      d.value = static_cast<int32_t>(random());
      if (random() % 2) d.value &= 63;
      d.pixelWords[5] = static_cast<int32_t>(random());
    }
    for (ExportDescriptor& d : exports) {
      d = ExportDescriptor{};
      d.valid = static_cast<int32_t>(random() % 2);
      d.kind = static_cast<int32_t>(random());
    }
    auto* vertex = new VertexStageBlock();
    for (auto& e : vertex->declaredInputs)
      for (uint8_t& b : e) b = static_cast<uint8_t>(random());
    WriteVertexExportTables(declared, exports, vertex);
    WriteStreamOutTable(vertex->streamOut, &vertex->streamOutCount, static_cast<uint32_t>(random()) % 2048,
                        [](uint32_t i, uint32_t* words) { words[0] = words[1] = words[2] = words[3] = i; });
    EXPECT_LE(vertex->declaredInputCount, 32u);
    EXPECT_LE(vertex->streamOutCount, 512u);
    delete vertex;
    auto* compute = new ComputeStageBlock();
    for (auto& e : compute->declaredInputs)
      for (uint8_t& b : e) b = static_cast<uint8_t>(random());
    WriteComputeDeclaredInputs(declared, compute);
    EXPECT_LE(compute->declaredInputCount, 32u);
    delete compute;
  }
}

TEST(StageOutput, ColourTargetMasks) {
  const struct {
    int32_t c;
    uint32_t nibbles, bits;
  } cases[] = {
      {-1, 0, 0},
      {0, 0xF, 0x1},
      {3, 0xFFFF, 0xF},
      {7, 0xFFFFFFFFu, 0xFF},
      {8, 0x12345678u, 0x1FF},  // the nibble word is left
      {-2, 0x12345678u, 0x7FFFFFFFu},
  };
  for (const auto& k : cases) {
    uint32_t nibbles = 0x12345678u;
    uint32_t bits = 0xDEADBEEFu;
    WriteColourExportMasks(k.c, &nibbles, &bits);
    EXPECT_EQ(nibbles, k.nibbles) << k.c;
    EXPECT_EQ(bits, k.bits) << k.c;
  }
  const bool present[8] = {true, false, true, false, false, false, false, true};
  uint32_t nibbles = 0xFFFFFFFFu;
  uint32_t bits = 0xABCDEF00u | 0x42u;
  WriteColourTargetMasks(present, &nibbles, &bits);
  EXPECT_EQ(nibbles, 0xF0000F0Fu);
  EXPECT_EQ(bits, 0xABCDEF85u);
}

}  // namespace
}  // namespace orv::sc
