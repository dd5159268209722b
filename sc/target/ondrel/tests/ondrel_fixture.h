// Compilers whose chip is an Ondrel-family model: parts that build the
// Ondrel holder for index 10 (and nothing else), and a fixture with a
// compile request, a stage descriptor and an empty CFG.
#pragma once

#include <memory>
#include <new>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc::testing {

class OndrelParts final : public CompilerParts {
 public:
  std::size_t ProvisionalLimitsSize() const override { return sizeof(Ondrel); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override {
    return new (block) Ondrel(c, false, 0);
  }
  HwChip* BuildChipHolder(Compiler* c, const ChipModelRow& row) const override {
    if (row.holder != ChipHolderKind::Ondrel) return nullptr;
    return OndrelChip::Create(c, static_cast<int32_t>(row.index));
  }
  std::size_t ScOpcodeTableSize() const override { return 8; }
  bool BuildScOpcodeTable(void*, Compiler*) const override { return true; }
  void ReleaseScOpcodeTable(void*) const override {}
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
};

inline void TurnOnOption(Compiler* c, Option o) {
  const uint32_t n = OptionNumber(o);
  c->options.bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
}

struct OndrelFixture {
  TrackingClient client;
  OndrelParts parts;
  Compiler* c = nullptr;
  CFG* cfg = nullptr;
  std::unique_ptr<StageDescriptor> descriptor = std::make_unique<StageDescriptor>();
  StageRecord stage{};
  CompileRequest request{};

  explicit OndrelFixture(uint32_t index = kOndrelGeneration, const CompilerParts* other = nullptr) {
    c = new Compiler(client.Callbacks(), 0, 0, other ? *other : parts);
    c->RunArmed([&] { c->CreateChipModel(index); });
    stage.descriptor = descriptor.get();
    stage.registerBudget = 128;
    request.current = request.vertexSide = request.pixelSide = &stage;
    c->request = &request;
  }
  ~OndrelFixture() {
    if (cfg) {
      c->cfg = nullptr;
      cfg->~CFG();
    }
    c->Cleanup(true);
    delete c;
  }
  Ondrel* Chip() const { return static_cast<Ondrel*>(c->chip); }
  ScalarDescriptorArea& Scalar() { return descriptor->scalar; }

  // An empty CFG of the stage (0 vertex, 1 pixel, ...): entry, one plain
  // block, exit.
  CFG* MakeCfg(int32_t stageKind) {
    c->EnsureArena(1);
    c->BuildOpcodeTable();
    c->ResetShaderState();
    cfg = ArenaMake<CFG>(c->arenas[1], c);
    c->cfg = cfg;
    cfg->stage = stageKind;
    // The stage's register map, as the compile selects it.
    c->holder->SelectStage(stageKind, c);
    auto* entry = NewBlock<EntryBlock>(c);
    auto* exit = NewBlock<ExitBlock>(c);
    cfg->AppendBlock(entry);
    cfg->AppendBlock(exit);
    cfg->entry = entry;
    cfg->exit = exit;
    Block* body = NewBlock<Block>(c);
    cfg->InsertBlockBefore(exit, body);
    AddEdge(entry, body);
    AddEdge(body, exit);
    return cfg;
  }
  // The compile's status of a call (0 when it does not fail).
  template <typename F>
  int32_t Status(F&& f) {
    return c->RunArmed(std::forward<F>(f));
  }
};

}  // namespace orv::sc::testing
