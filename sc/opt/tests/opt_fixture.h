// A CFG in linked form with use lists, built with the IR builder, and the
// checks every optimiser test runs after a pass.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc::testing {

struct OptFixture : CfgFixture {
  IrBuilder build{c};

  OptFixture() { cfg->flags[0] = kCfgLinkedMode | kCfgUseLists; }

  // An instruction that must stay (an output or store).
  IRInst* Keep(IRInst* inst) {
    inst->flags[0] |= kInstTracked;
    cfg->TrackInstruction(inst);
    return inst;
  }
  IRInst* Const(uint32_t v) {
    const uint32_t values[] = {v};
    return build.Constant(values);
  }
  // Opcodes of the live instructions, block by block ("|" between blocks).
  std::string Listing() const {
    std::string out;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
      out += std::string(b->Name()) + ":";
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) out += " " + std::to_string(i->Opcode());
      out += "|";
    }
    return out;
  }
  void ExpectValid(bool useLists = false) const {
    // Use lists and counts are only checked while the CFG keeps use lists.
    (void)useLists;
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

}  // namespace orv::sc::testing
