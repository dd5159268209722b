// The sampling, fetch and resource-query handlers and the expansion-script
// interpreter over arbitrary token streams. Input: an option byte (bit 0
// IgnoreUndeclaredResources, bit 1 a scalar back end, bit 2
// ArraySampleFixup, bit 3 the CFG follows another program, bits 4-5 the
// table family), a byte whose bits declare resources 0-7, a byte seeding
// their dimension codes, then little-endian tokens (leading word, version
// token, instructions). Every run ends with the program read or a failure
// status.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_expansion.h"
#include "sc/ilreader/il_fetch_vertex.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_resource_query.h"
#include "sc/ilreader/il_sample.h"
#include "sc/ilreader/il_sample_resources.h"
#include "sc/ilreader/il_translation_table.h"

namespace {

using namespace orv::sc;

// Two limits bound a run: the reader gets this decode budget, and the main loop stops after
// kMaxInstructions translated instructions.
constexpr uint32_t kFuzzDecodeBudget = 20000;
constexpr uint32_t kMaxInstructions = 64;

// The order of the tests decides the handler: fixed opcodes first, then rows of the script class,
// then sampling rows. Only an opcode that matches none of them has its sources scanned for vertex
// fetches.
void Translate(IlBuildState& state, ILReader& reader, IlResourceTable& table, Block* block) {
  const uint32_t op = reader.CurrentOpcode();
  switch (op) {
    case 135: return TranslateResinfo(state, reader, table, block);
    case 200: return TranslateSampleinfo(state, reader, table, block);
    case 207: return TranslateSamplepos(state, reader, block);
    case 318: return TranslateBufinfo(state, reader, table, block);
    case 337: case 338: case 339: return TranslateEvaluation(state, reader, block);
    case 260: case 261: return TranslateSrvLoad(state, reader, table, 0, block);
    case 460: return TranslateSampleReturnCode(state, reader, block);
    default: break;
  }
  constexpr auto kScript = static_cast<uint32_t>(IlTranslationClass::Script);
  // The opcode comes straight from the input, so the range test must stand before the row lookup.
  if (op < kIlOpcodeRowCount && IlModelRow(*state.cfg->compiler->chip, op).translationClass == kScript) {
    // The interpreter gets the address of this local copy, so a block it stores there is dropped
    // and the next instruction starts in the caller's block again.
    Block* current = block;
    return TranslateScriptOpcode(state, reader, table, 0, IlScriptHooks{}, &current);
  }
  if (FindSampleRow(op)) return TranslateSampleOp(state, reader, table, block);
  // Any two-dimensional source goes through the per-vertex fetch.
  for (uint32_t i = 0; i < ILReader::kMaxSources; ++i) {
    const uint32_t* g = reader.SourceGroup(i);
    // A null group is skipped before its word is read; bit 25 marks the two-dimensional source.
    if (!g || !(*g >> 25 & 1)) continue;
    int32_t reg = 0;
    uint32_t type = 0;
    FetchVertexInput(state, block, g, &reg, &type, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t options = data[0], declared = data[1], dimensions = data[2];
  // One to three bytes left over at the end are ignored: 12 input bytes give 9 / 4 = 2 words.
  std::vector<uint32_t> words((size - 3) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 3, words.size() * 4);

  testing::CfgFixture f;
  Block* body = f.Plain();
  // Stage 1 goes with the PixelStageMap installed below; change both together.
  f.cfg->stage = 1;
  if (options & 8) f.cfg->SetFlag(17);
  volatile uint32_t sink = 0;
  f.c->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.c);
    reader.SetDecodeBudget(kFuzzDecodeBudget);
    HwLimits* chip = f.c->chip;
    // Two option bits give 0 to 3, and the modulo keeps the cast within the existing families.
    InstallIlTranslationTable(static_cast<IlTableFamily>((options >> 4 & 3) % kIlTableFamilyCount), *chip);
    chip->stageRegisterMap = PixelStageMap();
    chip->resourceIndexLimit = 160;
    chip->uavSlotCount = 12;
    auto& config = static_cast<testing::TestChip*>(chip)->config;
    config.scalarBackEnd = options & 2;
    config.driverConst1 = 1;
    config.driverDword1 = 4;
    config.driverConst2 = 2;
    testing::SetOption(f.c, Option::IgnoreUndeclaredResources, options & 1);
    testing::SetOption(f.c, Option::ArraySampleFixup, options & 4);
    IlResourceTable table(f.cfg);
    for (int32_t id = 0; id < 8; ++id) {
      IlResourceRecord* r = table.Resource(id);
      r->kind = 1 + (id & 1);
      // Steps of 3 modulo 14 give the eight resources eight different codes: a seed of 200 gives
      // id 0 code 4 and id 7 code 221 % 14 = 11.
      r->dimension = (dimensions + 3u * static_cast<uint32_t>(id)) % 14;
      r->samplerClass = 1 + static_cast<uint32_t>(id) % 3;
      r->strideDwords = id;
      // Undeclared ids keep their filled record, so handlers can also meet a described but
      // undeclared resource. A byte of 5 declares ids 0 and 2.
      if (declared >> id & 1) table.Declare(id);
      table.Uav(id)->kind = static_cast<uint32_t>(id) % 4;
    }
    IlBuildState state(f.cfg);
    uint32_t n = 0;
    // The count is tested first, so a 65th instruction is never read.
    while (n++ < kMaxInstructions && reader.NextInstruction()) {
      state.BeginInstruction();
      f.cfg->ilPosition = static_cast<int32_t>(reader.InstructionOffset());
      Translate(state, reader, table, body);
      sink = sink + reader.CurrentOpcode();
    }
  });
  return 0;
}
