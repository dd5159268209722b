/*
 * Checks how a Brolla model turns the client's stream-out table and descriptor words into
 * per-stream state, and how that state ends up in the output record of a stage. StreamFixture
 * fills the descriptor, BeginShader collects the tables from it, the recording calls change the
 * model, and the tests then read either the model's fields or the record written through
 * WriteStageOutputRecord. The descriptor therefore has to be filled before BeginShader runs. Many
 * cases use indexes just outside a table, and the last test drives the same path with seeded
 * random words.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <tuple>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/target/brolla/brolla_output_record.h"
#include "sc/target/brolla/tests/brolla_fixture.h"

namespace orv::sc {
namespace {

using testing::BrollaFixture;

// A bit index, not a mask: it is shifted into cfg->flags[0]. While that bit is clear,
// GetRingItemSize answers 0 whatever streams are marked.
constexpr uint32_t kFlagSeveralStreams = 28;

// The writer compares head.size with the size the stage needs and leaves a smaller record
// untouched, so the size must be set before the record is handed over.
template <class Block>
std::unique_ptr<StageOutputRecord<Block>> NewRecord() {
  auto record = std::make_unique<StageOutputRecord<Block>>();
  record->head.size = kRecordSizeOf<Block>;
  return record;
}

// A Brolla compile of one stage; `streams` turns the client's output streams on.
struct StreamFixture : BrollaFixture {
  // MakeCfg has to come first, because the register pools belong to the cfg it creates. Stages 0
  // to 3 are vertex, pixel, geometry and compute here, so the default is a geometry compile.
  explicit StreamFixture(int32_t stage = 2) {
    MakeCfg(stage);
    cfg->InitRegisterPools();
  }
  // Call before BeginShader, which derives selectedStream from these words. With the flag off the
  // value is ignored and no stream is selected.
  void UseStreams(int32_t value, bool pixelFlag) {
    descriptor.stream = 1;
    descriptor.streamValue = value;
    descriptor.pixelDescriptorFlag = pixelFlag ? 1u : 0u;
  }
  // The count becomes the highest index written plus one and never shrinks, so elements may be set
  // in any order: Element(6, ...) alone gives a count of 7. The index itself is not checked here
  // and must lie inside the table.
  void Element(uint32_t i, uint32_t stream, uint32_t reg) {
    descriptor.streamOut[i].stream = stream;
    descriptor.streamOut[i].outputRegister = reg;
    descriptor.streamOutCount = std::max(descriptor.streamOutCount, i + 1);
  }
  // A failure inside the body comes back as the returned status, so tests can expect
  // kStatusInternal as well as 0.
  int32_t Run(const std::function<void()>& body) { return c->RunArmed(body); }
  int32_t Write(SCCompileOutput* record) {
    // All output slots point at the one record, so the tests need not know which slot a stage
    // uses.
    for (SCCompileOutput*& out : request.outputs) out = record;
    return Run([&] { Model()->WriteStageOutputRecord(record, 0, c); });
  }
};

// With streams on, bit 0 of the word is set and the stream goes in from bit 4: stream 2 gives (2
// << 4) | 1 = 0x21, stream 0 gives 0x01, and no selection stores 4, giving 0x41.
TEST(BrollaStreams, SelectedStreamAndStreamWord) {
  // (uses streams, pixel descriptor flag, stream value) -> selected stream, record stream word.
  struct Case {
    bool streams;
    bool pixelFlag;
    int32_t value;
    int32_t selected;
    uint32_t word;
  };
  const Case cases[] = {
      {false, false, 3, 0, 0x00},  // no streams: nothing in the word
      {true, false, 2, -1, 0x41},  // none selected: value 4 in bits 4-6
      {true, true, 2, 2, 0x21},
      {true, true, 0, 0, 0x01},
  };
  for (const Case& k : cases) {
    StreamFixture f(0);
    if (k.streams) f.UseStreams(k.value, k.pixelFlag);
    ASSERT_EQ(f.Run([&] { f.Model()->BeginShader(f.c); }), 0);
    Brolla* b = f.Model();
    EXPECT_EQ(b->selectedStream, k.selected);
    // No stream-out element was set, so each stream must start empty: highest slot -1 and no bit
    // in the mask.
    for (int32_t s = 0; s < kBrollaStreamCount; ++s) {
      EXPECT_EQ(b->streamHighestSlot[s], -1);
      EXPECT_EQ(b->streamSlotMask[s], 0u);
    }
    auto record = NewRecord<BrollaVertexBlock>();
    ASSERT_EQ(f.Write(&record->head), 0);
    EXPECT_EQ(record->head.size, kBrollaVertexRecordSize);
    EXPECT_EQ(record->stage.streamWord, k.word) << k.streams << k.pixelFlag << k.value;
  }
}

// Elements are judged one by one: the bad ones in the middle are dropped, yet element 6 after them
// is still collected. None of the dropped ones may leave a trace in the mask or the highest slot
// of its stream.
TEST(BrollaStreams, CollectSkipsElementsWithoutAPlace) {
  StreamFixture f;
  f.UseStreams(0, true);
  f.Element(0, 1, 3);
  f.Element(1, 1, 7);
  f.Element(2, 4, 2);            // stream past the four
  f.Element(3, 0xFFFFFFFFu, 2);  // likewise
  f.Element(4, 2, 32);           // slot past the mask
  f.Element(5, 3, 0xFFFFFFFFu);  // no register
  f.Element(6, 0, 31);
  ASSERT_EQ(f.Run([&] { f.Model()->BeginShader(f.c); }), 0);
  Brolla* b = f.Model();
  EXPECT_EQ(b->streamHighestSlot[0], 31);
  // Register 31 is the last that fits the 32-bit mask, so it lands on the top bit.
  EXPECT_EQ(b->streamSlotMask[0], 0x80000000u);
  EXPECT_EQ(b->streamHighestSlot[1], 7);
  // Registers 3 and 7 add up: 0x08 | 0x80 = 0x88.
  EXPECT_EQ(b->streamSlotMask[1], 0x88u);
  EXPECT_EQ(b->streamHighestSlot[2], -1);
  EXPECT_EQ(b->streamHighestSlot[3], -1);
}

// The arguments are stream, kind, slot and component mask. What happens depends on whether the
// stream is the selected one (1 here) and, if it is not, on whether the client's table marked the
// slot; element 0 marks slot 5 of stream 2 for that purpose.
TEST(BrollaStreams, RecordOutputUse) {
  StreamFixture f;
  f.UseStreams(1, true);
  f.Element(0, 2, 5);
  ASSERT_EQ(f.Run([&] { f.Model()->BeginShader(f.c); }), 0);
  Brolla* b = f.Model();
  ASSERT_EQ(b->selectedStream, 1);
  // Inactive stream, unmarked slot: nothing.
  b->RecordOutputUse(2, 7, 4, 0x1, f.c);
  EXPECT_EQ(b->GetOutputCountAt(2), 0);
  // Inactive stream, marked slot: appended, then merged.
  b->RecordOutputUse(2, 7, 5, 0x1, f.c);
  // Same stream, kind and slot as the call before, so no second descriptor is made; the component
  // masks are joined, 0x1 | 0x4 = 0x5.
  b->RecordOutputUse(2, 7, 5, 0x4, f.c);
  ASSERT_EQ(b->GetOutputCountAt(2), 1);
  const ExportDescriptor& d = b->GetOutputRecordAt(2)[0];
  EXPECT_EQ(d.kind, 7);
  EXPECT_EQ(d.value, 5);
  EXPECT_EQ(d.third, 5);
  EXPECT_EQ(d.componentMask, 0x5);
  EXPECT_EQ(d.registerBytes[3], 5);
  // Active stream: the slot gets marked.
  b->RecordOutputUse(1, 3, 9, 0xF, f.c);
  // The client's table never named slot 9. Recording on the selected stream adds it by itself and
  // lifts the highest slot from -1 to 9.
  EXPECT_EQ(b->streamSlotMask[1], 1u << 9);
  EXPECT_EQ(b->streamHighestSlot[1], 9);
  EXPECT_EQ(b->GetOutputCountAt(1), 1);
  // Streams and slots the tables lack are ignored.
  for (auto [stream, slot] : {std::pair{-1, 0}, {4, 0}, {1, -1}, {1, 32}, {0x7fffffff, 3}})
    b->RecordOutputUse(stream, 3, slot, 0xF, f.c);
  // Streams 1 and 2 hold one descriptor each from the calls above, so a count of 2 would show that
  // a bad index had been folded onto a real stream.
  for (int32_t s = 0; s < kBrollaStreamCount; ++s) EXPECT_LE(b->GetOutputCountAt(s), 1);
  EXPECT_EQ(b->GetOutputRecordAt(4), nullptr);
  // A 49th descriptor of one stream fails the compile instead of writing past the table.
  int32_t status = f.Run([&] {
    // Each pass uses a new kind, so nothing merges. Stream 1 already holds the descriptor of kind
    // 3, so the table is full one pass before the end and the last pass is the one that fails.
    for (int32_t key = 0; key < kBrollaStreamOutputs; ++key) b->RecordOutputUse(1, 100 + key, 9, 1, f.c);
  });
  EXPECT_EQ(status, kStatusInternal);
  // The refused descriptor must not be counted, or later readers would walk past the table.
  EXPECT_EQ(b->GetOutputCountAt(1), kBrollaStreamOutputs);
}

// The ring item size names the used stream when there is just one: marking 2 gives 2, and marking
// 0 beside it turns the answer back to -1.
TEST(BrollaStreams, RingItemSizeAndStreamExportCount) {
  StreamFixture f;
  Brolla* b = f.Model();
  ASSERT_EQ(f.Run([&] { b->BeginShader(f.c); }), 0);
  EXPECT_EQ(b->GetRingItemSize(f.c), 0);  // one stream of outputs
  f.cfg->flags[0] |= 1u << kFlagSeveralStreams;
  EXPECT_EQ(b->GetRingItemSize(f.c), -1);  // none used
  b->MarkStreamUsed(2);
  EXPECT_EQ(b->GetRingItemSize(f.c), 2);
  b->MarkStreamUsed(0);
  EXPECT_EQ(b->GetRingItemSize(f.c), -1);
  // Marks outside the stream range must be dropped. Shifting by -1 or 40 would be undefined, and a
  // wrapped index would mark a real stream.
  b->MarkStreamUsed(-1);
  b->MarkStreamUsed(40);
  EXPECT_FALSE(b->IsStreamUsed(-1));
  EXPECT_FALSE(b->IsStreamUsed(40));
  // Set directly to test the count alone: slots run from 0 to the highest, so a highest slot of 6
  // means 7 exports. An empty stream's -1 gives 0 by the same sum.
  b->streamHighestSlot[3] = 6;
  EXPECT_EQ(b->GetStreamExportCount(3, f.c), 7);
  EXPECT_EQ(b->GetStreamExportCount(9, f.c), 0);
  EXPECT_FALSE(b->IsStreamComponentUsed(3, 40));
}

// EmitKivoLoad is where the model notes which exports a pixel shader makes. The stream-id export
// and a barycentric destination are told apart from ordinary exports, and neither may raise
// highestExportSlot.
TEST(BrollaStreams, PixelExportTracking) {
  StreamFixture f(1);
  Brolla* b = f.Model();
  ASSERT_EQ(f.Run([&] { b->BeginShader(f.c); }), 0);
  IRInst* id = NewIRInst(IrOp::IrExportFloat, f.c);
  id->ops[0].number = 6;
  // A zero byte in the mask means the channel is written, and the lowest byte is x, so 0x01010100
  // writes x alone.
  id->ops[0].swizzle = 0x01010100;
  SetComponentInfo(id, 0, 22, 0);
  b->EmitKivoLoad(id, f.c);
  EXPECT_EQ(b->streamIdExportPresent, 1);
  EXPECT_EQ(b->streamIdExportSlot, 6);
  // A barycentric destination is no export.
  IRInst* bary = NewIRInst(IrOp::IrExportFloat, f.c);
  bary->ops[0].number = 9;
  bary->ops[0].kind = 104;
  bary->ops[0].swizzle = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) SetComponentInfo(bary, ch, 0, 0);
  b->EmitKivoLoad(bary, f.c);
  EXPECT_EQ(b->exportAPresent, 0);
  // Still -1 after exports numbered 6 and 9, since neither was an ordinary one.
  EXPECT_EQ(b->highestExportSlot, -1);

  auto record = NewRecord<BrollaPixelBlock>();
  ASSERT_EQ(f.Write(&record->head), 0);
  EXPECT_EQ(record->head.size, kBrollaPixelRecordSize);
  // The slot sits in the low bits and bit 8 says that the export is present: 0x100 | 6 = 0x106.
  EXPECT_EQ(record->stage.streamIdWord, 0x106u);
  EXPECT_TRUE(record->stage.exportWord & (1u << 29));
  EXPECT_EQ(record->stage.exportFormatWord, 1u);  // none written: 1, and bit 28
  EXPECT_TRUE(record->stage.exportWord & (1u << 28));
  b->pixelExportFormat = 0x23;
  // The writer reads the model's current fields, so the same shader can be written twice. A fresh
  // record makes sure that a clear bit 28 comes from this write.
  auto second = NewRecord<BrollaPixelBlock>();
  ASSERT_EQ(f.Write(&second->head), 0);
  EXPECT_EQ(second->stage.exportFormatWord, 0x23u);
  EXPECT_FALSE(second->stage.exportWord & (1u << 28));
}

TEST(BrollaStreams, RecordsOfEveryStage) {
  // Each stage's record: its size, and nothing written into a record the
  // client made smaller.
  for (int32_t stage : {0, 1, 2, 3, 4, 5}) {
    StreamFixture f(stage);
    f.cfg->groupSizeProduct = 100;
    f.cfg->outputFacts.maxThreadsPerGroup = 256;
    ASSERT_EQ(f.Run([&] { f.Model()->BeginShader(f.c); }), 0);
    const uint32_t size = f.Model()->GetStageRecordSize(stage);
    // The 64 extra bytes hold a pattern so that a write past the record shows. Only the header is
    // zeroed, which gives the writer defined fields to read while the rest keeps the pattern.
    std::vector<uint8_t> bytes(size + 64, 0xA5);
    std::memset(bytes.data(), 0, sizeof(SCCompileOutput));
    auto* out = reinterpret_cast<SCCompileOutput*>(bytes.data());
    // One byte short is already too small. The write still reports success, but neither the size
    // nor the last byte may change.
    out->size = size - 1;
    ASSERT_EQ(f.Write(out), 0);
    EXPECT_EQ(out->size, size - 1);
    EXPECT_EQ(bytes[size - 1], 0xA5);
    out->size = size;
    ASSERT_EQ(f.Write(out), 0);
    EXPECT_EQ(out->size, size);
    EXPECT_EQ(bytes[size], 0xA5) << "stage " << stage;
    if (stage == 3) {
      testing::SetOptionBit(f.c, Option::IeeeFloatMode);
      testing::SetOptionBit(f.c, Option::KeepFoldedDenormals);
      ASSERT_EQ(f.Write(out), 0);
      const auto* block = StageBlockOf<BrollaComputeBlock>(out);
      EXPECT_EQ(block->modeBits, 0xF0u);
      EXPECT_EQ(block->maxThreads[0], 256u);
      EXPECT_EQ(block->maxThreads[1], 256u);
      EXPECT_EQ(block->threadsPerGroup, 100u);
      // The wave count is stored from bit 14 up and rounds up: 100 threads fill one wave of 64 and
      // start a second.
      EXPECT_EQ(block->ldsWord >> 14, 2u);  // 100 threads in waves of 64
    }
  }
  EXPECT_EQ(kBrollaVertexRecordSize, 3744u);
  EXPECT_EQ(kBrollaPixelRecordSize, 3452u);
  EXPECT_EQ(kBrollaGeometryRecordSize, 3476u);
  EXPECT_EQ(kBrollaComputeRecordSize, 2600u);
}

// BeginShader is not run here, because it puts the field back to 0 and the value under test would
// be lost before the record is written.
TEST(BrollaStreams, LaterGenerationModeBitsFollowItsField) {
  // Under option 206 the field decides bits 6-7, whatever option 180 says.
  for (auto [field, denormals, bits] : {std::tuple{0, true, 0x00u}, {1, false, 0xC0u}, {0, false, 0x00u}}) {
    BrollaFixture f(11);
    f.MakeCfg(3);
    f.cfg->InitRegisterPools();
    testing::SetOptionBit(f.c, Option::Unnamed206);
    if (denormals) testing::SetOptionBit(f.c, Option::KeepFoldedDenormals);
    f.Model()->SetTessmarField(field);
    auto record = NewRecord<BrollaComputeBlock>();
    for (SCCompileOutput*& out : f.request.outputs) out = &record->head;
    ASSERT_EQ(f.c->RunArmed([&] { f.Model()->WriteStageOutputRecord(&record->head, 0, f.c); }), 0);
    EXPECT_EQ(record->stage.modeBits & 0xC0u, bits) << field << denormals;
  }
}

// The stage driver value is 2 until the client sets a word, and 2 again once the descriptor is
// gone.
TEST(BrollaStreams, DescriptorWordsAreBounded) {
  StreamFixture f;
  Brolla* b = f.Model();
  EXPECT_EQ(b->GetStageDriverValue(f.c), 2);
  f.descriptor.brolla.stageDriverValue = 5;
  f.descriptor.brolla.ssbWordsB[11] = 77;
  // The array starts at constant 15, so its element 15 is constant 30.
  f.descriptor.brolla.driverConst15To30[15] = 30;
  EXPECT_EQ(b->GetStageDriverValue(f.c), 5);
  EXPECT_EQ(b->GetSsbWordB(11, f.c), 77);
  EXPECT_EQ(b->GetDriverConst30(f.c), 30);
  for (int32_t i : {-1, 12, 0x7fffffff})
    for (BrollaArray a : {BrollaArray::OperandA, BrollaArray::OperandB, BrollaArray::OperandC, BrollaArray::SsbA})
      EXPECT_FALSE(BrollaDescriptorArrayWord(a, i, f.c).has_value());
  // The words are read through the stage's pointer at each call, so clearing it takes effect at
  // once, without another BeginShader.
  f.stage.descriptor = nullptr;
  EXPECT_FALSE(BrollaDescriptorWord(BrollaWord::LiteralCbId, f.c).has_value());
  EXPECT_EQ(b->GetStageDriverValue(f.c), 2);
}

// The last channel written picks the array, but only when both the option and the format flag are
// on; otherwise the first array is used.
TEST(BrollaStreams, ChipResourceEncodingReadsTheOperandArrays) {
  // (option 199, format flag, write mask) -> the array the element comes from.
  struct Case {
    bool extended, format;
    uint32_t mask;
    int32_t base;
  };
  const Case cases[] = {
      {false, true, 0x01010000, 100},  // without the option always the first array
      {true, false, 0x01010000, 100},  // nor without the format flag
      {true, true, 0x01010100, 100},   // x last
      {true, true, 0x01010000, 200},   // y last
      {true, true, 0x00010101, 300},   // w last
  };
  for (const Case& k : cases) {
    StreamFixture f(3);
    // Each array gets its own hundred, so one number tells both the array and the element: element
    // 11 of the second reads 211.
    for (int32_t i = 0; i < kBrollaArrayWords; ++i) {
      f.descriptor.brolla.operandWordsA[i] = static_cast<uint32_t>(100 + i);
      f.descriptor.brolla.operandWordsB[i] = static_cast<uint32_t>(200 + i);
      f.descriptor.brolla.operandWordsC[i] = static_cast<uint32_t>(300 + i);
    }
    if (k.extended) testing::SetOptionBit(f.c, Option::UavExtendedCaching);
    IRInst* load = nullptr;
    ASSERT_EQ(f.Run([&] { load = IrBuilder(f.c).Create(IrOp::IrUavLoad); }), 0);
    load->SetOperandSwizzle(0, k.mask);
    if (k.format) load->OpWord(13) |= 0x40;
    EXPECT_EQ(f.Model()->EncodeBrollaOperand(load, 11, f.c), k.base + 11) << k.extended << k.format << k.mask;
    // An element outside the arrays, or no descriptor at all, has no encoding.
    for (int32_t i : {-1, 12, 0x7fffffff}) EXPECT_EQ(f.Model()->EncodeBrollaOperand(load, i, f.c), -1) << i;
    f.stage.descriptor = nullptr;
    EXPECT_EQ(f.Model()->EncodeBrollaOperand(load, 0, f.c), -1);
  }
}

TEST(BrollaStreams, ChipResourceMarksGoToTheRecordsMaskWord) {
  StreamFixture f(3);
  auto record = NewRecord<BrollaComputeBlock>();
  SCHandle handle{};
  for (SCCompileOutput*& slot : handle.outputSlots) slot = &record->head;
  f.c->handle = &handle;
  // The bit is the resource number modulo 32, so 37 falls on bit 5, which is already set, and -1
  // falls on bit 31.
  for (int32_t n : {0, 5, 37, -1}) f.Model()->MarkBrollaResource(n, f.c);
  // Word 587 of the client's record: byte 36 of the stage block.
  const uint32_t& word = reinterpret_cast<const uint32_t*>(&record->stage)[587 - kStageBlockOffset / 4];
  EXPECT_EQ(word, (1u << 0) | (1u << 5) | (1u << 31));
  // A record too short for the stage's common words is left alone.
  record->head.size = 2348;
  f.Model()->MarkBrollaResource(1, f.c);
  EXPECT_EQ(word & 2u, 0u);
  // The handle is a local that dies before the fixture does, so the compiler must not keep
  // pointing at it.
  f.c->handle = nullptr;
}

TEST(BrollaStreams, SeededClientTablesStayInBounds) {
  // Random stream-out tables and descriptor words through the whole stream
  // path and every stage's record.
  std::mt19937 rng(86);
  // Plain random words would rarely hit the limits, so three quarters of the draws are chosen:
  // small numbers, values just below the 32-bit wrap, and single bits.
  const auto word = [&] {
    const uint32_t r = rng();
    switch (r % 4) {
      case 0: return r % 8;
      case 1: return 0xFFFFFFFFu - r % 4;
      case 2: return 1u << (r % 32);
      default: return r;
    }
  };
  for (int round = 0; round < 60; ++round) {
    const int32_t stage = static_cast<int32_t>(rng() % 6);
    StreamFixture f(stage);
    auto* d = reinterpret_cast<uint32_t*>(&f.descriptor);
    for (std::size_t i = 0; i < offsetof(StageDescriptor, streamOut) / 4; ++i) d[i] = word();
    f.descriptor.streamOutCount = rng() % 700;
    // Element does not check its index, so that one is kept inside the table, while stream and
    // register may be anything. The count above can only grow here.
    for (uint32_t i = 0; i < 64; ++i) f.Element(rng() % kStreamOutElementMax, word(), word());
    auto* area = reinterpret_cast<uint32_t*>(&f.descriptor.brolla);
    for (std::size_t i = 0; i < sizeof(BrollaDescriptorArea) / 4; ++i) area[i] = word();
    f.cfg->flags[0] = word();
    for (int32_t& t : f.cfg->streamTopology) t = static_cast<int32_t>(word());
    const int32_t status = f.Run([&] {
      Brolla* b = f.Model();
      b->BeginShader(f.c);
      b->GetStageWordE();
      for (int k = 0; k < 200; ++k) {
        b->RecordOutputUse(static_cast<int32_t>(word()), static_cast<int32_t>(rng() % 4),
                           static_cast<int32_t>(word()), static_cast<int32_t>(rng() % 16), f.c);
        b->MarkStreamUsed(static_cast<int32_t>(word()));
      }
      b->GetRingItemSize(f.c);
      b->RunKivoStagePassI(f.c);
    });
    // Random input may fail the compile, but only with the internal status; other codes are
    // errors.
    EXPECT_TRUE(status == 0 || status == kStatusInternal) << status;
    const uint32_t size = f.Model()->GetStageRecordSize(stage);
    // The buffer has exactly the record's size, so an overrun leaves the allocation, where a
    // memory checker can see it.
    std::vector<uint8_t> bytes(size, 0);
    auto* out = reinterpret_cast<SCCompileOutput*>(bytes.data());
    out->size = size;
    // The record must be writable even after a round whose compile failed.
    EXPECT_EQ(f.Write(out), 0);
  }
}

}  // namespace
}  // namespace orv::sc
