// What the IL reader benchmarks share: a pixel-stage CFG with one body block
// between entry and exit, and the Kivo translation table on its chip.
#pragma once

#include <memory>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc::bench {

inline std::unique_ptr<testing::CfgFixture> PixelFixtureWithBody() {
  auto f = std::make_unique<testing::CfgFixture>();
  Block* body = f->Plain();
  AddEdge(f->entry, body);
  AddEdge(body, f->exit);
  f->cfg->stage = 1;
  return f;
}

// The Kivo table, the pixel register map and room for 160 resources.
inline void UseKivoPixelChip(HwLimits* chip) {
  InstallIlTranslationTable(IlTableFamily::Kivo, *chip);
  chip->stageRegisterMap = PixelStageMap();
  chip->resourceIndexLimit = 160;
}

}  // namespace orv::sc::bench
