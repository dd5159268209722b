// Declarations, structured control flow and subroutines over arbitrary token
// streams. Input: one option byte (bit 0 merges equal functions, bit 1 the
// scalar back end, bit 2 loop cloning with its continue list, bit 3 keeps
// calls as subroutines), then little-endian tokens (leading word, version
// token, instructions). Every run ends translated or with a failure status;
// never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/tests/il_flow_translate_loop.h"

namespace {

using namespace orv::sc;

constexpr uint32_t kFuzzDecodeBudget = 200000;

// A compare reading one temporary, as a test chip builds its conditions.
IRInst* Condition(int32_t reg, Compiler* c) {
  IRInst* cmp = NewIRInst(IrOp::IrCmp1D, c);
  cmp->SetOperandNumKind(1, reg, 0, c);
  return cmp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  std::vector<uint32_t> words((size - 1) / 4);
  if (!words.empty()) std::memcpy(words.data(), data + 1, words.size() * 4);

  testing::CfgFixture f;
  auto& chip = *static_cast<testing::TestChip*>(f.c->chip);
  chip.resourceIndexLimit = 128;
  chip.resourceCount = 128;
  chip.uavSlotCount = 12;
  chip.config.constBufferIdLimit = 16;
  chip.config.scalarBackEnd = options & 2;
  chip.config.floatCondition = [](int32_t, const uint32_t* operands, Block*, Compiler* c) {
    return Condition(static_cast<int32_t>(operands[0] & 0xFFFF), c);
  };
  chip.config.intCondition = [](int32_t, int32_t reg, int32_t, int32_t, uint32_t, Block*, Compiler* c) {
    return Condition(reg, c);
  };
  chip.config.declareInput = [](CFG*, const uint32_t*, Compiler*) {};
  testing::SetOption(f.c, Option::MergeIdenticalFunctions, options & 1);
  testing::SetOption(f.c, Option::LoopCloning, options & 4);
  testing::SetOption(f.c, Option::LoopContinueList, options & 4);
  testing::SetOption(f.c, Option::InlineCalls, !(options & 8));
  f.c->RunArmed([&] {
    ILReader reader(words.data(), static_cast<uint32_t>(words.size()), f.c);
    reader.SetDecodeBudget(kFuzzDecodeBudget);
    InstallIlTranslationTable(IlTableFamily::Kivo, *f.c->chip);
    f.c->chip->stageRegisterMap = f.cfg->stage == 1 ? PixelStageMap() : VertexStageMap();
    IlBuildState state(f.cfg);
    IlBlockState blocks;
    IlDeclTables tables;
    testing::TranslateWithStandIn(state, reader, blocks, tables);
  });
  return 0;
}
