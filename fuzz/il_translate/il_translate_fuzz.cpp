// The IL translation driver over arbitrary token streams. Input: one option
// byte (bit 0 two-dimensional constant buffers, bit 1 literals kept inline,
// bit 2 outputs through temporaries, bit 3 one-channel adds and
// reciprocals, bit 4 the Ondrel family's translation table, bit 5 a chip with
// the scalar back end and room for LDS and GDS allocations, bit 6 a chip
// with UAV slots, 64-wide waves and the thread's position, bit 7 the
// tessellation layout's driver words with the descriptor flag), then
// little-endian tokens (leading word, version token, instructions). Every run ends in a CFG the IR validator accepts or in a
// failure status; never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translation_table.h"

namespace {

using namespace orv::sc;

// Keeps one run short; the reader's own budget is far larger.
constexpr uint32_t kFuzzDecodeBudget = 20000;

const StageRegisterRow* MapFor(int32_t stage) {
  switch (stage) {
    case 1: return PixelStageMap();
    case 2: return GeometryStageMap();
    default: return VertexStageMap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<uint32_t> words((size - 1) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);

  testing::CfgFixture f;
  const int32_t status = f.c->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.c);
    reader.SetDecodeBudget(kFuzzDecodeBudget);
    HwLimits& chip = *f.c->chip;
    InstallIlTranslationTable((options & 16) ? IlTableFamily::Ondrel : IlTableFamily::Kivo, chip);
    chip.stageRegisterMap = MapFor(f.cfg->stage);
    auto& config = static_cast<testing::TestChip&>(chip).config;
    config.constBufferIdLimit = 16;
    config.driverCbId = 2;
    if (options & 32) {
      config.scalarBackEnd = true;
      config.scratchLimit = 1024;
    }
    if (options & 64) {
      chip.uavSlotCount = 12;
      config.wavefrontSize = 64;
      config.threadIndexRegister = 0;
    }
    if (options & 128) {
      config.descriptorFlag = true;
      const int32_t words[14] = {3, 1, 4, 2, 5, 3, 6, 0, 8, 1, 9, 2, 11, 3};
      std::memcpy(config.tessWords, words, sizeof words);
    }
    if (options & 1) chip.flagWord |= 0x8;
    if (options & 8) {
      chip.flagWord |= kChipFlagOpcodeCapBit2;
      chip.GetOpcodeCapTable()[IrOp::IrAddFloat].words[0] |= 1u << 2;
      chip.GetOpcodeCapTable()[IrOp::IrRecipIEEE].words[0] |= 1u << 2;
    }
    IlTranslator translator(f.cfg, reader);
    if (options & 4) f.cfg->flags[0] |= 0x100000;
    translator.Run();
  });
  if (status == 0) {
    const IrReport report = ValidateIR(*f.cfg, {.structured = true});
    if (!report.Ok()) {
      std::fprintf(stderr, "%s\n", report.Text().c_str());
      std::abort();
    }
  }
  return 0;
}
