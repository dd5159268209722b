// A CFG over the test chip with the Kivo-family IL translation table, for the
// IR building services of the IL reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_reader.h"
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
    const IrReport report = ValidateIR(*cfg, {.structured = true});
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

// The reader positioned on the first instruction of a pixel shader body.
struct OneInstruction {
  std::vector<uint32_t> words;
  std::unique_ptr<ILReader> reader;
  OneInstruction(IlBuildFixture& f, const std::string& body) {
    const tamsel::test::Assembled a = tamsel::test::Assemble("il_ps_2_0\n" + body + "\nend\n");
    EXPECT_EQ(a.result, 1) << a.error;
    words = a.words;
    EXPECT_EQ(f.Armed([&] {
                reader = std::make_unique<ILReader>(words.data(), static_cast<uint32_t>(words.size()), f.c);
                EXPECT_TRUE(reader->NextInstruction());
              }),
              0);
    // The stage's model replaced the chip model: give it the table and map again.
    InstallIlTranslationTable(IlTableFamily::Kivo, *f.c->chip);
    f.c->chip->stageRegisterMap = PixelStageMap();
    f.cfg->stage = 1;
  }
};

}  // namespace orv::sc::testing
