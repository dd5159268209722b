// A stand-in for the translation loop, shared by the tests, the fuzz target
// and the benchmark of the declaration, structured-flow and subroutine
// handlers: each instruction the reader delivers goes to them; any other
// becomes a marker move `IrMovFloat r0:<opcode>` in the current block.
#pragma once

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/ilreader/il_decl.h"
#include "sc/ilreader/il_flow_blocks.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_subroutine.h"

namespace orv::sc::testing {

inline void TranslateWithStandIn(IlBuildState& state, ILReader& reader, IlBlockState& blocks, IlDeclTables& tables) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  BeginStructuredFlow(state, blocks);
  BeginDeclarations(state, tables);
  while (reader.NextInstruction()) {
    state.BeginInstruction();
    cfg->ilPosition = static_cast<int32_t>(reader.InstructionOffset());
    if (TranslateDeclaration(state, reader, blocks, tables)) continue;
    if (TranslateStructuredFlow(state, reader, blocks)) continue;
    if (TranslateSubroutineOp(state, reader, blocks)) continue;
    IRInst* marker = NewIRInst(IrOp::IrMovFloat, c);
    marker->SetOperandNumKind(0, static_cast<int32_t>(reader.CurrentOpcode()), 0, c);
    marker->SetOperandNumKind(1, 0, 0, c);
    AppendInst(state, marker, blocks.current);
  }
  // The main program falls through to the exit.
  if (!cfg->exit->HasPredecessors() && !blocks.current->HasSuccessors()) AddEdge(blocks.current, cfg->exit);
  FinishStructuredFlow(state, reader, blocks);
}

}  // namespace orv::sc::testing
