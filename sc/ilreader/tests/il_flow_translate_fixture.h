// Translation of assembled IL programs through the stand-in loop
// (il_flow_translate_loop.h), with the CFG's listing, layout and validation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/target/hw_chip.h"
#include "sc/ilreader/il_decl.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_subroutine.h"
#include "sc/ilreader/il_translation_table.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_flow_translate_loop.h"

namespace orv::sc::testing {

struct FlowTranslation : CfgFixture {
  std::vector<uint32_t> words;
  std::unique_ptr<ILReader> reader;
  std::unique_ptr<IlBuildState> state;
  IlBlockState blocks;
  IlDeclTables tables;
  int32_t status = 0;
  uint32_t failedOpcode = 0;  // the opcode being translated when the run failed

  FlowTranslation() {
    // Resource, UAV and constant-buffer limits of a small chip.
    Chip().resourceIndexLimit = 16;
    Chip().resourceCount = 16;
    Chip().uavSlotCount = 12;
    Chip().config.constBufferIdLimit = 16;
  }
  TestChip& Chip() { return *static_cast<TestChip*>(c->chip); }

  // Assembles and translates `text`; the status of the run (0 when it completes).
  int32_t Run(const std::string& text) {
    return RunWords(Assemble(text));
  }
  static std::vector<uint32_t> Assemble(const std::string& text) {
    const tamsel::test::Assembled a = tamsel::test::Assemble(text);
    EXPECT_EQ(a.result, 1) << a.error << "\n" << text;
    return a.words;
  }
  int32_t RunWords(std::vector<uint32_t> program) {
    words = std::move(program);
    status = c->RunArmed([&] {
      reader = std::make_unique<ILReader>(words.data(), static_cast<uint32_t>(words.size()), c);
      Prepare();
      state = std::make_unique<IlBuildState>(cfg);
      TranslateWithStandIn(*state, *reader, blocks, tables);
    });
    if (status != 0 && reader) failedOpcode = reader->CurrentOpcode();
    return status;
  }

  // The stage's model replaced the chip model: give it the table and the stage's map again.
  void Prepare() {
    InstallIlTranslationTable(IlTableFamily::Kivo, *c->chip);
    c->chip->stageRegisterMap = cfg->stage == 1 ? PixelStageMap() : VertexStageMap();
  }

  std::string Listing() const { return IrListing(*cfg); }
  // Block names in layout order, one line.
  std::string Layout() const {
    std::string s;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      if (!s.empty()) s += ' ';
      s += b->Name();
    }
    return s;
  }
  // Subroutines are laid out after the exit block, which the validator's
  // structure rule does not expect: that one finding is left out for them.
  void ExpectValid() const {
    const IrReport report = ValidateIR(*cfg, {.structured = true});
    EXPECT_TRUE(report.Ok()) << report.Text() << Listing();
  }
};

// A pixel or vertex shader of the given IL body.
inline std::string Ps(const std::string& body) { return "il_ps_2_0\n" + body + "end\n"; }
inline std::string Vs(const std::string& body) { return "il_vs_2_0\n" + body + "end\n"; }

}  // namespace orv::sc::testing
