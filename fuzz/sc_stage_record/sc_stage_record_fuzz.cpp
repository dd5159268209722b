/*
 * Turns fuzz bytes into the state a Kivo chip's stage output record is written from, has the chip
 * write the record, and aborts if the size in the record's header grew. The first word picks the
 * stage and the fixture's argument. Later reads fill descriptors, chip fields, CFG facts, export
 * tables and finally the record's own starting contents. All of them draw on one cursor, so
 * adding, dropping or reordering a read changes what an existing input means.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sc/core/stage_output_record.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace {

using namespace orv::sc;

// Reads the input as a stream of words; past its end every word is 0.
struct Words {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint32_t Next() {
    uint32_t w = 0;
    // Low byte first; a word cut short by the end keeps the bytes it got, so a final 34 12 (hex)
    // reads as 0x1234.
    for (int i = 0; i < 4 && at < size; ++i) w |= static_cast<uint32_t>(data[at++]) << (8 * i);
    return w;
  }
  void Fill(void* out, std::size_t bytes) {
    auto* p = static_cast<uint8_t*>(out);
    for (std::size_t i = 0; i < bytes; ++i) p[i] = at < size ? data[at++] : 0;
  }
};

template <class StageBlock>
void WriteRecord(testing::KivoFixture& f, Words& in) {
  auto record = std::make_unique<StageOutputRecord<StageBlock>>();
  // Stale contents go in before the write; the header is set afterwards with the block's true
  // size, the limit checked below.
  in.Fill(&record->stage, sizeof record->stage);
  record->head.size = kRecordSizeOf<StageBlock>;
  record->head.occupancyFirstCount = in.Next();
  record->head.occupancySecondCount = in.Next();
  for (SCCompileOutput*& out : f.request.outputs) out = &record->head;
  // The status is dropped, so a write that ends in a compile failure is no finding by itself.
  f.c->RunArmed([&] { f.Chip()->WriteStageOutputRecord(&record->head, 0, f.c); });
  if (record->head.size > kRecordSizeOf<StageBlock>) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Words in{data, size};
  const uint32_t head = in.Next();
  // A first word of 0x0203 (515) gives stage 5 and fixture argument 2.
  const auto stage = static_cast<int32_t>(head % 6);
  testing::KivoFixture f((head >> 8) % 6);
  f.MakeCfg(stage);
  auto pixelSide = std::make_unique<StageDescriptor>();
  // Stops short of streamOut, so input bytes never reach that member or those after it.
  in.Fill(&f.descriptor, offsetof(StageDescriptor, streamOut));
  in.Fill(pixelSide.get(), sizeof *pixelSide);
  StageRecord pixelRecord{};
  pixelRecord.descriptor = pixelSide.get();
  f.request.pixelSide = &pixelRecord;

  Kivo* chip = f.Chip();
  chip->highestExportSlot = static_cast<int32_t>(in.Next());
  // Ranges from -1 to 4094.
  chip->highestExportRegister = static_cast<int32_t>(in.Next() % 4096) - 1;
  chip->exportDSlot = static_cast<int32_t>(in.Next());
  chip->cfStackEntries = static_cast<int32_t>(in.Next());
  chip->stackGranularity = static_cast<int32_t>(in.Next());
  for (int32_t& d : chip->stackDepths) d = static_cast<int32_t>(in.Next());
  const uint32_t present = in.Next();
  chip->exportAPresent = present & 1;
  chip->exportCPresent = (present >> 1) & 1;
  chip->exportMPresent = (present >> 2) & 1;
  chip->exportNPresent = (present >> 3) & 1;
  chip->exportSPresent = (present >> 4) & 1;
  chip->exportASlot = chip->exportCSlot = chip->exportMSlot = static_cast<int32_t>(in.Next());
  chip->geometryWord = static_cast<int32_t>(in.Next());
  CFG* cfg = f.cfg;
  for (uint32_t& g : cfg->outputFacts.aluGroupsBySize) g = in.Next();
  cfg->outputFacts.clauseCount = static_cast<int32_t>(in.Next());
  cfg->outputFacts.colourExportWord = static_cast<int32_t>(in.Next());
  cfg->outputFacts.streamTopology = static_cast<int32_t>(in.Next());
  cfg->outputFacts.computeRegisterCount = static_cast<int32_t>(in.Next());
  cfg->groupSizeProduct = static_cast<int32_t>(in.Next());
  cfg->barrierBlockCount = static_cast<int32_t>(in.Next());
  for (int32_t& g : cfg->gridSize) g = static_cast<int32_t>(in.Next());

  // The tables last: the scalar words above are reached by short inputs.
  in.Fill(chip->pixelExports, sizeof chip->pixelExports);
  in.Fill(chip->exports, sizeof chip->exports);

  switch (stage) {
    case 1:
      WriteRecord<PixelStageBlock>(f, in);
      break;
    case 2:
      WriteRecord<GeometryStageBlock>(f, in);
      break;
    case 3:
      WriteRecord<ComputeStageBlock>(f, in);
      break;
    default:
      // Stages 0, 4 and 5 share this block type.
      WriteRecord<VertexStageBlock>(f, in);
      break;
  }
  return 0;
}
