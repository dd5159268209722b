// A compiler with the real scalar/vector opcode table over a tracked client,
// and small helpers to make instructions and registers.
#pragma once

#include <new>

#include "sc/core/compiler.h"
#include "sc/core/tests/test_chip.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"

namespace orv::sc::testing {

class SvParts final : public CompilerParts {
 public:
  // Has to match the type that BuildProvisionalLimits constructs, because that method places a
  // TestChip straight into the block it receives.
  std::size_t ProvisionalLimitsSize() const override { return sizeof(TestChip); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override {
    return new (block) TestChip(c, ChipConfig{});
  }
  HwChip* BuildChipHolder(Compiler*, const ChipModelRow&) const override { return nullptr; }
  std::size_t ScOpcodeTableSize() const override { return sizeof(SCOpcodeTable); }
  bool BuildScOpcodeTable(void* block, Compiler* c) const override {
    return (new (block) SCOpcodeTable())->Build(c);
  }
  // The table was placed in a block owned elsewhere, so it is asked to release what it holds and
  // is not deleted here.
  void ReleaseScOpcodeTable(void* block) const override { static_cast<SCOpcodeTable*>(block)->Release(); }
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
};

struct SvFixture {
  TrackingClient client;
  SvParts parts;
  // Declared after client and parts because members are built in declaration order and the
  // compiler takes both in its initialiser.
  Compiler compiler{client.Callbacks(), 0, 0, parts};

  SCCFG* cfg = nullptr;

  Compiler* C() { return &compiler; }
  // Built on first use from the shader arena, then shared by later calls in the same fixture.
  SCCFG* Cfg() {
    if (!cfg) cfg = ArenaMake<SCCFG>(compiler.arenas[kSCShaderArena], &compiler);
    return cfg;
  }
  SCOpcodeTable* Table() { return SCOpcodeTableOf(&compiler); }
  SCInst* New(SCOpcode op) { return Table()->NewInst(&compiler, op); }
  template <class T>
  T* NewAs(SCOpcode op) {
    // The cast is unchecked, so T must be the class, or a base of the class, that the table
    // creates for this opcode.
    return static_cast<T*>(New(op));
  }
  // An instruction defining a fresh virtual register of `kind`.
  SCInst* Def(SCOperandKind kind, SCOpcode op = SCOpcode::v_mov_b32) {
    SCInst* inst = New(op);
    inst->SetDstRegAutoSize(&compiler, 0, kind, NextVirtualRegister(&compiler, kind));
    return inst;
  }
};

}  // namespace orv::sc::testing
