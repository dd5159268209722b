// Kivo's stage output record as the compile driver has it written: each
// record is the last object of an allocation of exactly its size, so a write
// past the stage's record is an error under the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/stage_output_record.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/inputs/pixel_inputs.h"
#include "sc/target/kivo/tests/kivo_fixture.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc {
namespace {

using testing::KivoFixture;

template <class StageBlock>
std::unique_ptr<StageOutputRecord<StageBlock>> NewRecord() {
  auto record = std::make_unique<StageOutputRecord<StageBlock>>();
  record->head.size = kRecordSizeOf<StageBlock>;
  return record;
}

// A Kivo compile of one stage whose request names `record` for every stage.
struct RecordFixture : KivoFixture {
  explicit RecordFixture(int32_t stage, uint32_t generation = 0) : KivoFixture(generation) {
    MakeCfg(stage);
    cfg->InitRegisterPools();
  }
  void Write(SCCompileOutput* record) {
    for (SCCompileOutput*& out : request.outputs) out = record;
    const int32_t status = c->RunArmed([&] { Chip()->WriteStageOutputRecord(record, 0, c); });
    ASSERT_EQ(status, 0);
  }
};

uint32_t Bits(uint32_t word, uint32_t first, uint32_t width) { return (word >> first) & ((1u << width) - 1u); }

TEST(KivoStageRecord, PixelShaderOfOneColourExport) {
  RecordFixture f(1);
  Kivo* chip = f.Chip();
  auto record = NewRecord<PixelStageBlock>();
  PixelStageBlock& r = record->stage;
  record->head.occupancyFirstCount = 10;
  record->head.occupancySecondCount = 40;
  record->head.pixelInputWord = 0x77;
  // Groups of 4 and 5 operations, evenly: 4.5 per group, two clauses.
  f.cfg->outputFacts.aluGroupsBySize[3] = 3;
  f.cfg->outputFacts.aluGroupsBySize[4] = 3;
  f.cfg->outputFacts.clauseCount = 2;
  f.cfg->outputFacts.colourExportWord = 0;
  f.cfg->outputFacts.highestWrittenRegister = 2;
  f.cfg->MarkRegisterUsed(0);
  f.cfg->MarkRegisterUsed(2);
  chip->stackDepths[1] = 17;
  chip->cfStackEntries = 5;
  chip->stackGranularity = 4;
  chip->fetchClauseWord = 9;
  chip->highestExportSlot = 0;
  chip->assemblerFlag = 1;
  chip->exportPairing[15] = 0xAB;
  ASSERT_TRUE(chip->AppendPixelExport(2, 0, 0, 0, 0, 0, 0, 0xF, 0, nullptr));
  f.Write(&record->head);

  EXPECT_EQ(record->head.size, kPixelRecordSize);
  EXPECT_EQ(r.common.d, 17u);
  EXPECT_EQ(r.common.stackDepths[1], 2);
  EXPECT_EQ(r.common.fetchClauseWord, 9u);
  EXPECT_FLOAT_EQ(r.common.aluPackingAverage, 4.5f);
  EXPECT_EQ(r.common.clauseCount, 2u);
  EXPECT_FLOAT_EQ(r.common.occupancyHint, 0.5f);
  EXPECT_EQ(r.common.assemblerFlag, 1u);
  EXPECT_EQ(r.registerCount, 3u);
  EXPECT_EQ(r.inputWord, 0x77u);
  EXPECT_EQ(r.registers, 3);
  EXPECT_EQ(r.stackEntries, 2);  // five entries in fours, rounded up
  EXPECT_EQ(Bits(r.pixelWord, 0, 5), 2u);

  // The export: kind 0, register 2, not a depth-only write.
  EXPECT_EQ(r.exportCount, 1u);
  EXPECT_EQ(r.exports[0].registerByte, 2);
  EXPECT_EQ(r.exports[0].reserved, 0x08);  // bit 27: counted as a descriptor
  EXPECT_EQ(r.exports[0].componentMap[3], 3u);
  EXPECT_EQ(Bits(r.exportWord, 0, 6), 1u);
  EXPECT_EQ(Bits(r.exportWord, 26, 6), 0x4u);  // P2; one descriptor of one export
  EXPECT_EQ(r.killWord, 0u);
  EXPECT_EQ(r.specialOutputWord, 0x10u);
  EXPECT_EQ(r.colourTargetNibbles, 0xFu);
  EXPECT_EQ(r.colourTargetBits, 0x1u);
  EXPECT_EQ(r.exportPairing[15], 0xABu);
}

TEST(KivoStageRecord, PixelWordsWithoutExportsAndWithAnAddedDepthRegister) {
  RecordFixture f(1);
  f.descriptor.exportDRequest = 1;
  f.cfg->MarkRegisterUsed(4);
  auto record = NewRecord<PixelStageBlock>();
  PixelStageBlock& r = record->stage;
  r.exportWord = 0x3Fu;
  r.colourTargetNibbles = 0x1234;
  f.Write(&record->head);

  EXPECT_EQ(Bits(r.exportWord, 0, 6), 0u);
  EXPECT_EQ(Bits(r.exportWord, 26, 2), 0x1u);  // bit 26 set, 27 clear
  // No export-D export: it takes the register after the others.
  EXPECT_EQ(Bits(r.specialExportWord, 17, 7), 5u);
  EXPECT_EQ(r.registers, 6);
  EXPECT_EQ(r.colourTargetNibbles, 0u);  // no colour export
  EXPECT_EQ(r.colourTargetBits, 0u);
  EXPECT_EQ(r.exportCount, 0u);
}

TEST(KivoStageRecord, ExtendedRevisionsMaskThePresentColourTargets) {
  RecordFixture f(1, 3);
  Kivo* chip = f.Chip();
  IRInst* placed = NewIRInst(IrOp::IrExportFloat, f.c);
  placed->flags[0] |= kInstInBlock;
  IRInst* removed = NewIRInst(IrOp::IrExportFloat, f.c);
  removed->flags[0] &= ~kInstInBlock;
  chip->outputInsts[0] = placed;
  chip->outputInsts[2] = placed;
  chip->outputInsts[5] = removed;  // no longer in a block: dropped
  auto record = NewRecord<PixelStageBlock>();
  record->stage.colourTargetBits = 0xFF00u;
  f.Write(&record->head);
  EXPECT_EQ(record->stage.colourTargetNibbles, 0xF0Fu);
  EXPECT_EQ(record->stage.colourTargetBits, 0xFF05u);
  EXPECT_EQ(chip->outputInsts[5], nullptr);
}

// Pixel inputs reach the record's input table through the input pass: one
// entry per tagged input in declaration order, with its register, the
// channels it reads and its interpolation bits; the aux input and inputs
// without tagged channels get registers but no entry.
TEST(KivoStageRecord, PixelInputsFillTheInputTable) {
  constexpr uint32_t kParameter = 41, kAux = 20;
  constexpr uint32_t kWriteXY = 0x01010000;
  struct Row {
    uint32_t kind;
    uint32_t writeMask;
    uint32_t tag;
    uint32_t attributes;  // the declaration's attribute bits 0-3
    bool listed;
    uint32_t map2;  // component map of z: 2 when read, 8 when not
    uint8_t bits;   // bits 26-29 of word 0
  };
  constexpr Row kRows[] = {
      {kParameter, kWriteAll, 3, 0x0, true, 2, 0x2},
      {kParameter, kWriteXY, 3, 0x4, true, 8, 0x3},
      {kParameter, kWriteAll, 3, 0x9, true, 2, 0x4},
      {kParameter, kWriteAll, 3, 0x2, true, 2, 0xA},
      {kParameter, kWriteAll, 0, 0x0, false, 0, 0},
      {kAux, kWriteAll, 3, 0x0, false, 0, 0},
  };
  RecordFixture f(1);
  std::vector<IRInst*> declarations;
  for (uint32_t i = 0; i < std::size(kRows); ++i) {
    IRInst* d = NewIRInst(IrOp::IrLoadInterp, f.c);
    d->ops[0].kind = kRows[i].kind;
    d->ops[0].number = static_cast<int32_t>(i);
    d->ops[0].swizzle = kRows[i].writeMask;
    d->OpWord(kWordAux) = kRows[i].attributes;
    for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo4(d, ch, kRows[i].tag, 1, 10 + i);
    f.cfg->entry->InsertDeclaration(d);
    declarations.push_back(d);
  }
  ASSERT_EQ(f.c->RunArmed([&] { AssignPixelInputs(f.cfg); }), 0);
  auto record = NewRecord<PixelStageBlock>();
  f.Write(&record->head);
  const PixelStageBlock& r = record->stage;

  uint32_t k = 0;
  for (uint32_t i = 0; i < std::size(kRows); ++i) {
    if (!kRows[i].listed) continue;
    SCOPED_TRACE(i);
    ASSERT_LT(k, r.exportCount);
    const StageExportEntry& e = r.exports[k++];
    EXPECT_EQ(e.kind, static_cast<uint8_t>(MapChannelCode(1)));
    EXPECT_EQ(e.value, 10 + i);
    EXPECT_EQ(e.registerByte, declarations[i]->ops[0].number);
    EXPECT_EQ(Bits(e.reserved, 2, 4), kRows[i].bits);
    EXPECT_EQ(e.componentMap[0], 0u);
    EXPECT_EQ(e.componentMap[2], kRows[i].map2);
  }
  EXPECT_EQ(r.exportCount, k);
  // The kill input sets the second kill flag; every interpolated one counts.
  EXPECT_EQ(Bits(r.exportWord, 31, 1), 1u);
  EXPECT_EQ(Bits(r.exportWord, 26, 2), 0x2u);  // 3 descriptors < 4 entries
}

TEST(KivoStageRecord, VertexStageWords) {
  RecordFixture f(0);
  Kivo* chip = f.Chip();
  StageDescriptor pixelSide{};
  StageRecord pixelRecord{};
  pixelRecord.descriptor = &pixelSide;
  f.request.pixelSide = &pixelRecord;
  pixelSide.vertexFlags = 0x4 | 0x8;
  pixelSide.streamOutCount = 3;
  for (uint32_t i = 0; i < 3; ++i) pixelSide.streamOut[i] = {10 + i, 20 + i, 30 + i, 40 + i, 1};
  pixelSide.streamBuffers[2] = 0x99;
  pixelSide.stream = 1;
  f.descriptor.recordMode = 2;
  chip->exportMasks[0] = 0x3;
  chip->exportMasks[1] = 0x10;
  chip->flagF1 = 1;
  chip->highestExportRegister = 1;
  chip->pixelExports[0].valid = 1;  // a declared input naming the client's entry 4
  chip->pixelExports[0].value = 4;
  chip->exports[1].valid = 1;
  chip->exports[1].kind = 5;
  auto record = NewRecord<VertexStageBlock>();
  VertexStageBlock& r = record->stage;
  r.declaredInputs[4][0] = 3;
  r.streamOut[1].words[4] = 0x5151;

  // A vertex shader feeding the pixel stage keeps its own output slots.
  f.Write(&record->head);
  EXPECT_EQ(record->head.size, kVertexRecordSize);
  EXPECT_EQ(r.exportBytes, 32u);
  EXPECT_EQ(r.recordMode, 2u);
  EXPECT_EQ(r.exportMaskWord, 0x1003u | 1u << 22 | 1u << 23 | 1u << 21);
  EXPECT_EQ(r.vertexFlagWord, 0xCu);
  EXPECT_EQ(r.exportMode, 2u);
  EXPECT_EQ(r.word3604, 1u);
  EXPECT_EQ(r.usesOutputStreams, 1u);
  EXPECT_EQ(r.streamOutCount, 3u);
  EXPECT_EQ(r.streamOut[1].words[0], 11u);
  EXPECT_EQ(r.streamOut[1].words[3], 41u);
  EXPECT_EQ(r.streamOut[1].words[4], 0x5151u);  // the fifth word is the client's
  EXPECT_EQ(r.streamBufferWords[2], 0x99u);
  EXPECT_EQ(r.declaredInputCount, 1u);
  EXPECT_EQ(r.declaredInputs[0][0], 3);
  EXPECT_EQ(r.declaredInputs[0][3], 4);
  EXPECT_EQ(r.exportCount, 1u);
  EXPECT_EQ(r.exports[1].kind, 5);

  // Exporting to the geometry stage: no slots of its own, only the flags.
  f.descriptor.vertexExportMode = 1;
  r.exportMaskWord = 0x0F;
  f.Write(&record->head);
  EXPECT_EQ(r.exportMaskWord, 0x0Fu | 1u << 21);
  EXPECT_EQ(r.exportMode, 3u);
}

// What the machine assembler kept reaches the record: the stack entries (in
// units of the granularity) and the depths behind them, the fetch clauses,
// the parameter exports and the constant-buffer pairs.
TEST(KivoStageRecord, AssemblerStateReachesTheRecord) {
  RecordFixture f(0);
  Kivo* chip = f.Chip();
  ASSERT_EQ(f.c->RunArmed([&] { chip->BeginShader(f.c); }), 0);
  vliw::TovanTarget target;
  target.stackSize = 9;
  target.stackDepths[0] = 17;
  target.stackDepths[1] = 9;
  target.stackDepths[2] = -3;
  target.fetchClauses = 2;
  target.paramExportCount = 5;
  target.overlappingBuffers[1] = 1u << 3 | 1u << 20;
  target.overlappingBuffers[3] = 1u << 1;
  target.overlappingBuffers[20] = 1u << 1;
  chip->assemblerTarget = &target;
  auto record = NewRecord<VertexStageBlock>();
  f.Write(&record->head);
  const VertexStageBlock& r = record->stage;
  EXPECT_EQ(r.common.d, 17u);
  EXPECT_EQ(r.common.stackDepths[0], 2);
  EXPECT_EQ(r.common.stackDepths[1], 1);
  EXPECT_EQ(r.common.stackDepths[2], 0);
  EXPECT_EQ(r.common.fetchClauseWord, 2u);
  EXPECT_EQ(r.assemblerCounter, 5u);
  EXPECT_EQ(r.stackEntries, 3u);  // 9 entries in elements of 4, rounded up
  // Buffers past the sixteenth have no row or column.
  EXPECT_EQ(r.exportPairing[1], 1u << 3);
  EXPECT_EQ(r.exportPairing[3], 1u << 1);
  EXPECT_EQ(chip->assemblerTarget, nullptr);  // the record took the image
}

TEST(KivoStageRecord, HullAndDomainGetCommonFieldsAndExportsOnly) {
  for (int32_t stage : {4, 5}) {
    RecordFixture f(stage);
    f.Chip()->exports[0].valid = 1;
    f.Chip()->fetchClauseWord = 6;
    f.cfg->MarkRegisterUsed(7);
    f.descriptor.domainExportMode = 2;
    auto record = NewRecord<VertexStageBlock>();
    record->head.size = 0x5555 + kVertexRecordSize;  // the client's, kept
    f.Write(&record->head);
    EXPECT_EQ(record->head.size, 0x5555 + kVertexRecordSize);
    EXPECT_EQ(record->stage.registers, 0);
    EXPECT_EQ(record->stage.common.fetchClauseWord, 6u);
    EXPECT_EQ(record->stage.exportCount, 1u);
    EXPECT_EQ(record->stage.exportMode, stage == 5 ? 1u : 0u) << stage;
  }
}

TEST(KivoStageRecord, GeometryTopologyAndWords) {
  const struct {
    int32_t topology;
    uint32_t before, after;
  } cases[] = {
      {0, 0xFF, 0xC0}, {1, 0xFE, 0xC1}, {2, 0xFD, 0xC2}, {3, 0x3F, 0x00}, {4, 0x2A, 0x2A}, {-1, 0x15, 0x15},
  };
  for (const auto& k : cases) {
    RecordFixture f(2);
    Kivo* chip = f.Chip();
    f.cfg->outputFacts.streamTopology = k.topology;
    f.cfg->outputFacts.maxOutputVertices = 12;
    chip->geometryWord = 0x7FF;
    chip->geometryFlags = 0x1;
    chip->stackWords[2] = 33;
    chip->assemblerWords[0] = 0x1FE;
    auto record = NewRecord<GeometryStageBlock>();
    record->stage.topologyWord = k.before;
    f.Write(&record->head);
    EXPECT_EQ(record->stage.topologyWord, k.after) << k.topology;
    EXPECT_EQ(record->head.size, kGeometryRecordSize);
    EXPECT_EQ(record->stage.geometryWord, 0x07FF0001u);
    EXPECT_EQ(record->stage.largestStackWord, 33u);
    EXPECT_EQ(record->stage.stackWords[2], 4);
    EXPECT_EQ(record->stage.assemblerWord, 0xFE);
    EXPECT_EQ(record->stage.maxOutputVertices, 12u);
  }
}

TEST(KivoStageRecord, ComputeWords) {
  RecordFixture f(3);
  f.cfg->gridSize[0] = 0x10000;
  f.cfg->gridSize[1] = 2;
  f.cfg->gridSize[2] = 1;
  f.cfg->barrierBlockCount = 1;  // with no thread-group size: one wavefront
  f.cfg->sharedTempCount = 3;
  f.cfg->outputFacts.computeRegisterCount = 20;
  f.cfg->threadIdMode = 2;
  auto record = NewRecord<ComputeStageBlock>();
  f.Write(&record->head);
  const ComputeStageBlock& r = record->stage;
  EXPECT_EQ(record->head.size, kComputeRecordSize);
  EXPECT_EQ(r.fullGroupRowX, 1u);
  EXPECT_EQ(r.totalGroups, 0x20000u);
  EXPECT_EQ(r.ldsWord, 23u);
  EXPECT_EQ(r.sharedTempCount, 3u);
  EXPECT_EQ(r.threadIdWord, 1u);
  EXPECT_EQ(r.usesLds, 1u);
  EXPECT_EQ(r.computeRegisters, 20u);
}

TEST(KivoStageRecord, ARecordSmallerThanItsStageGetsNoStageBlock) {
  // A record of the pixel stage's size named for a vertex compile, and a
  // bare head: nothing past what the client allocated is written.
  RecordFixture f(0);
  f.Chip()->exports[0].valid = 1;
  auto pixelSized = NewRecord<PixelStageBlock>();
  f.Write(&pixelSized->head);
  EXPECT_EQ(pixelSized->head.size, kPixelRecordSize);
  auto head = std::make_unique<SCCompileOutput>();
  f.Write(head.get());
  EXPECT_EQ(head->size, 0u);
}

// Descriptor, declared-input and stream-out words and the chip's tracking
// vary at random; every record stays inside its allocation and its counts
// inside their tables.
TEST(KivoStageRecord, RandomClientDataStaysInsideTheRecord) {
  std::mt19937 rng(20261213);
  auto word = [&] { return static_cast<uint32_t>(rng()); };
  auto small = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)) - n / 2; };
  for (int round = 0; round < 60; ++round) {
    const int32_t stage = static_cast<int32_t>(rng() % 6);
    RecordFixture f(stage, rng() % 6);
    Kivo* chip = f.Chip();
    auto* d = reinterpret_cast<uint32_t*>(&f.descriptor);
    for (std::size_t i = 0; i < offsetof(StageDescriptor, streamOut) / 4; ++i) d[i] = rng() % 4 ? rng() % 8 : word();
    f.descriptor.streamOutCount = rng() % 2 ? word() : rng() % 600;
    for (auto& e : f.descriptor.streamOut) e = {word(), word(), word(), word(), word()};
    for (auto& e : chip->pixelExports) {
      e.valid = static_cast<int32_t>(rng() % 2);
      e.value = rng() % 3 ? small(80) : static_cast<int32_t>(word());
      e.kind = small(8);
      for (int32_t& w : e.pixelWords) w = small(6);
    }
    for (auto& e : chip->exports) e.valid = static_cast<int32_t>(rng() % 2);
    chip->highestExportSlot = small(200);
    chip->exportDSlot = small(300);
    chip->exportCPresent = chip->exportAPresent = chip->exportMPresent = static_cast<int32_t>(rng() % 2);
    chip->exportCSlot = chip->exportASlot = static_cast<int32_t>(word());
    chip->cfStackEntries = small(100);
    chip->stackGranularity = small(10);
    f.cfg->outputFacts.colourExportWord = small(20);
    f.cfg->outputFacts.streamTopology = small(10);
    f.cfg->groupSizeProduct = small(300);
    f.cfg->barrierBlockCount = small(3);
    for (int32_t& g : f.cfg->gridSize) g = static_cast<int32_t>(word());

    auto run = [&](auto record) {
      for (auto& row : record->stage.exportPairing) row = word();
      f.Write(&record->head);
      EXPECT_LE(record->head.size, kRecordSizeOf<typename std::remove_reference_t<decltype(record->stage)>>);
      return record;
    };
    switch (stage) {
      case 1: {
        auto r = run(NewRecord<PixelStageBlock>());
        EXPECT_LE(r->stage.exportCount, kExportTableEntries);
        break;
      }
      case 2: {
        auto r = run(NewRecord<GeometryStageBlock>());
        EXPECT_LE(r->stage.streamOutCount, kStreamOutElementLimit);
        break;
      }
      case 3: {
        auto r = std::make_unique<ComputeOutputRecord>();
        r->head.size = kComputeRecordSize;
        for (auto& entry : r->stage.declaredInputs)
          for (uint8_t& b : entry) b = static_cast<uint8_t>(rng());
        r = run(std::move(r));
        EXPECT_LE(r->stage.declaredInputCount, kDeclaredInputEntries);
        break;
      }
      default: {
        auto r = std::make_unique<VertexOutputRecord>();
        r->head.size = kVertexRecordSize;
        for (auto& entry : r->stage.declaredInputs)
          for (uint8_t& b : entry) b = static_cast<uint8_t>(rng());
        r = run(std::move(r));
        EXPECT_LE(r->stage.streamOutCount, kStreamOutElementLimit);
        EXPECT_LE(r->stage.declaredInputCount, kDeclaredInputEntries);
        // Declared inputs naming no client entry keep their own kind.
        for (uint32_t k = 0; k < kDeclaredInputEntries; ++k) {
          const ExportDescriptor& e = chip->pixelExports[k];
          if (e.valid && (e.value < 0 || e.value >= 32)) {
            EXPECT_EQ(r->stage.declaredInputs[k][0], static_cast<uint8_t>(e.kind));
          }
        }
        break;
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc
