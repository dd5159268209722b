// Compilers with Kivo models for the Kivo tests: parts that build the Kivo
// holder for indexes 0-5 with seams of the test's choosing, and a fixture
// with a compile request, a stage descriptor and an empty CFG.
#pragma once

#include <new>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/target/kivo/kivo.h"

namespace orv::sc::testing {

class KivoParts final : public CompilerParts {
 public:
  KivoSeams seams{};

  std::size_t ProvisionalLimitsSize() const override { return sizeof(Kivo); }
  HwLimits* BuildProvisionalLimits(void* block, Compiler* c) const override { return new (block) Kivo(c, 0, &seams); }
  HwChip* BuildChipHolder(Compiler* c, const ChipModelRow& row) const override {
    if (row.holder != ChipHolderKind::Kivo) return nullptr;
    return KivoChip::Create(c, static_cast<int32_t>(row.index), &seams);
  }
  std::size_t ScOpcodeTableSize() const override { return 8; }
  bool BuildScOpcodeTable(void*, Compiler*) const override { return true; }
  void ReleaseScOpcodeTable(void*) const override {}
  void BuildPeepholeTable(PeepholePatternTable*, Compiler*) const override {}
};

// Turns a compile option on as the client would.
inline void SetOptionBit(Compiler* c, Option o) {
  const uint32_t n = OptionNumber(o);
  c->options.bitmap[n / 8] |= static_cast<uint8_t>(1u << (n % 8));
}

struct KivoFixture {
  TrackingClient client;
  KivoParts parts;
  Compiler* c = nullptr;
  CFG* cfg = nullptr;
  StageDescriptor descriptor{};
  StageRecord stage{};
  CompileRequest request{};
  SCCompileOutput output{};

  explicit KivoFixture(uint32_t generation = 0) : KivoFixture(generation, nullptr) {}
  // With another build's parts (the product's) in place of the test's.
  KivoFixture(uint32_t generation, const CompilerParts* other) {
    c = new Compiler(client.Callbacks(), 0, 0, other ? *other : parts);
    c->RunArmed([&] { c->CreateChipModel(generation); });
    stage.descriptor = &descriptor;
    stage.registerBudget = 128;
    request.current = request.vertexSide = request.pixelSide = &stage;
    c->request = &request;
  }
  ~KivoFixture() {
    if (cfg) {
      c->cfg = nullptr;
      cfg->~CFG();
    }
    c->Cleanup(true);
    delete c;
  }
  Kivo* Chip() const { return static_cast<Kivo*>(c->chip); }

  // An empty CFG of the stage (0 vertex, 1 pixel, ...): entry, one plain
  // block, exit.
  CFG* MakeCfg(int32_t stageKind) {
    c->EnsureArena(1);
    c->BuildOpcodeTable();
    c->ResetShaderState();
    cfg = ArenaMake<CFG>(c->arenas[1], c);
    c->cfg = cfg;
    cfg->stage = stageKind;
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
};

// The memory export register kind.
inline constexpr uint32_t kKindMem = 49;

}  // namespace orv::sc::testing
