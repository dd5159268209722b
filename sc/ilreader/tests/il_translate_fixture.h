// A whole IL program translated by the driver into a CFG of the test chip
// (Kivo-family IL table), with the IR listing and the validator's report.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_translate_driver.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/ir_listing.h"

namespace orv::sc::testing {

struct IlTranslateFixture : CfgFixture {
  std::vector<uint32_t> words;
  std::unique_ptr<ILReader> reader;
  // Kept after the run for the state it noted.
  std::unique_ptr<IlTranslator> translator;
  // Runs on the translator before the loop (handlers of tests, CFG flags).
  std::function<void(IlTranslator&)> prepare;
  // Runs on the stage's chip model once the reader has chosen it.
  std::function<void(HwLimits&)> chipSetup;

  // Translates `body` as a program of `header` (e.g. "il_ps_2_0"); returns the status.
  int32_t Translate(const std::string& body, const std::string& header = "il_ps_2_0") {
    const tamsel::test::Assembled a = tamsel::test::Assemble(header + "\n" + body + "\nend\n");
    EXPECT_EQ(a.result, 1) << a.error;
    words = a.words;
    return Words(words);
  }
  int32_t Words(const std::vector<uint32_t>& program) {
    words = program;
    return c->RunArmed([&] {
      reader = std::make_unique<ILReader>(words.data(), static_cast<uint32_t>(words.size()), c);
      InstallIlTranslationTable(IlTableFamily::Kivo, *c->chip);
      c->chip->stageRegisterMap = cfg->stage == 1   ? PixelStageMap()
                                  : cfg->stage == 2 ? GeometryStageMap()
                                                    : VertexStageMap();
      if (chipSetup) chipSetup(*c->chip);
      translator = std::make_unique<IlTranslator>(cfg, *reader);
      if (prepare) prepare(*translator);
      translator->Run();
    });
  }
  std::string Listing() const { return IrListing(*cfg); }
  void ExpectValid() const {
    const IrReport report = ValidateIR(*cfg, {.structured = true});
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

}  // namespace orv::sc::testing
