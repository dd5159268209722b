// A compiler with the test chip model and a CFG of entry and exit blocks in
// arena 1, for the block, CFG and dominator tests.
#pragma once

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/target/hw_limits.h"
#include "sc/core/tests/test_chip.h"

namespace orv::sc::testing {

struct CfgFixture {
  TrackingClient client;
  TestParts parts;
  Compiler* c;
  CFG* cfg;
  EntryBlock* entry;
  ExitBlock* exit;

  CfgFixture() {
    c = new Compiler(client.Callbacks(), 0, 0, parts);
    c->RunArmed([&] { c->CreateChipModel(6); });
    c->BuildOpcodeTable();
    // Room for the constants the tests make.
    c->chip->floatConstCount = 256;
    c->chip->boolConstCount = 32;
    c->chip->intConstCount = 32;
    for (uint32_t& w : c->chip->intConstMask) w = 0xffffffffu;
    for (uint32_t& w : c->chip->floatConstMask) w = 0xffffffffu;
    c->ResetShaderState();
    c->EnsureArena(1);
    cfg = ArenaMake<CFG>(c->arenas[1], c);
    c->cfg = cfg;
    entry = NewBlock<EntryBlock>(c);
    exit = NewBlock<ExitBlock>(c);
    cfg->AppendBlock(entry);
    cfg->AppendBlock(exit);
    cfg->entry = entry;
    cfg->exit = exit;
  }
  ~CfgFixture() {
    c->cfg = nullptr;
    cfg->~CFG();
    c->Cleanup(true);
    delete c;
  }
  // A plain block linked just before the exit block.
  Block* Plain() {
    Block* b = NewBlock<Block>(c);
    cfg->InsertBlockBefore(exit, b);
    return b;
  }
  // A new instruction of `opcode` at the end of `b`.
  IRInst* Append(Block* b, uint32_t opcode) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    return build.Create(opcode);
  }
  template <class T, class... Args>
  T* Linked(Args&&... args) {
    T* b = NewBlock<T>(c, std::forward<Args>(args)...);
    cfg->InsertBlockBefore(exit, b);
    return b;
  }
};

}  // namespace orv::sc::testing
