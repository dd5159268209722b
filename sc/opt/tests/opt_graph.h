// A CFG in linked form with use lists, built with the IR builder (no test
// framework: the fuzz target builds on it too).
#pragma once

#include <string>
#include <vector>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc::testing {

struct OptGraph : CfgFixture {
  IrBuilder build{c};

  OptGraph() { cfg->flags[0] = kCfgLinkedMode | kCfgUseLists; }

  // An instruction that must stay (an output or store).
  IRInst* Keep(IRInst* inst) {
    inst->flags[0] |= kInstTracked;
    cfg->TrackInstruction(inst);
    return inst;
  }
  // One plain block between entry and exit, the builder inserting into it.
  Block* OnlyBlock() {
    Block* b = Plain();
    AddEdge(entry, b);
    AddEdge(b, exit);
    build.SetInsertPoint(b);
    return b;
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
};

}  // namespace orv::sc::testing
