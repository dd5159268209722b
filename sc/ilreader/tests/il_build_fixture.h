// A CFG over the test chip with the Kivo-family IL translation table, for the
// IR building services of the IL reader.
#pragma once

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc::testing {

struct IlBuildFixture : CfgFixture {
  Block* body;
  IlBuildFixture() {
    InstallIlTranslationTable(IlTableFamily::Kivo, *c->chip);
    c->chip->stageRegisterMap = PixelStageMap();
    cfg->stage = 1;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
  }
  // Status of `fn` run as an armed frame (0 when it completes).
  template <class F>
  int32_t Armed(F&& fn) {
    return c->RunArmed(fn);
  }
  void ExpectValid() const {
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

}  // namespace orv::sc::testing
