// Per-vertex inputs fetched into temporaries: the fetch forms by addressing,
// the load cache of export stages and the vertex indexes it can hold.
#include "sc/ilreader/il_fetch_vertex.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/block.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/tests/test_chip.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_sample_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

constexpr uint32_t kTypeInput = 0;  // v#

// v[vertex][register], both direct.
std::vector<uint32_t> Direct(uint32_t vertex, uint32_t reg) {
  return {il::IlOperandToken(kTypeInput, vertex) | 1u << 25, il::IlOperandToken(kTypeInput, reg)};
}

// v[vertex][r<addr>.x + offset]: the register part through an address operand.
std::vector<uint32_t> Relative(uint32_t vertex, uint32_t addr, int32_t offset) {
  const uint32_t immediate = offset ? 1u << 26 : 0;
  std::vector<uint32_t> w = {il::IlOperandToken(kTypeInput, vertex) | 1u << 25,
                             il::IlOperandToken(kTypeInput, 0) | 2u << 23 | immediate, il::IlOperandToken(4, addr)};
  if (offset) w.push_back(static_cast<uint32_t>(offset));
  return w;
}

// The value source i reads in position 0 (a literal).
uint32_t LiteralAt(CFG* cfg, const IRInst* inst, uint32_t i) {
  const IRInst* def = FindOrCreateConstDef(cfg->regTable, inst->ops[i].kind, inst->ops[i].number);
  return GetConstComponent(def, inst->GetOperandSwizzleByte(i, 0));
}

struct VertexRun {
  IlBuildFixture f;
  IlBuildState state{f.cfg};
  VertexRun() {
    // Every vertex gets its own load slot (no deferred bits).
    f.c->chip->deferredBits = ~0u;
    state.BeginInstruction();
  }
  int32_t Fetch(const std::vector<uint32_t>& operand, int32_t* reg, uint32_t* type = nullptr) {
    uint32_t t = 0;
    const int32_t status = f.Armed([&] { FetchVertexInput(state, f.body, operand.data(), reg, &t, nullptr); });
    if (type) *type = t;
    return status;
  }
};

TEST(IlFetchVertex, ExportStageReusesOneLoadPerVertexAndRegister) {
  VertexRun run;
  run.f.cfg->SetFlag(17);
  int32_t a = 0, b = 0, other = 0;
  uint32_t type = 0;
  ASSERT_EQ(run.Fetch(Direct(1, 3), &a, &type), 0);
  ASSERT_EQ(run.Fetch(Direct(1, 3), &b), 0);
  ASSERT_EQ(run.Fetch(Direct(2, 3), &other), 0);
  EXPECT_EQ(type, kIlTypeTemporary);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  EXPECT_TRUE(Opcodes(run.f.body).empty());
  EXPECT_EQ(Opcodes(run.f.entry), (std::vector<uint32_t>{IrLoad, IrLoad}));
  IRInst* load = run.f.entry->FirstInst();
  EXPECT_EQ(load->ops[0].number, a);
  EXPECT_FALSE(load->flags[0] & 0x8000u);
  ASSERT_NE(run.f.cfg->inputLoads[2], nullptr);  // vertex 1 in slot 2
  run.f.ExpectValid();
}

TEST(IlFetchVertex, DirectAndRelativeFetches) {
  {
    VertexRun run;
    int32_t reg = 0;
    ASSERT_EQ(run.Fetch(Direct(0, 5), &reg), 0);
    ASSERT_EQ(Opcodes(run.f.body), (std::vector<uint32_t>{IrFetchVertex}));
    IRInst* fetch = run.f.body->FirstInst();
    EXPECT_EQ(fetch->ops[0].number, reg);
    EXPECT_EQ(GetResourceId(fetch), 5);
    EXPECT_EQ(fetch->ops[1].kind, 34u);
    run.f.ExpectValid();
  }
  {
    // Register through r2.x plus 3, vertex direct: (r2.x << D) + (3 << D) +
    // the vertex's address; D is 8 on this chip (offsets x 256).
    VertexRun run;
    static_cast<TestChip*>(run.f.c->chip)->config.constantD = 8;
    int32_t reg = 0;
    ASSERT_EQ(run.Fetch(Relative(1, 2, 3), &reg), 0);
    ASSERT_EQ(Opcodes(run.f.body), (std::vector<uint32_t>{IrLshlInt, IrAddInt, IrAddInt, IrFetchVertex}))
        << IrListing(*run.f.cfg);
    IRInst* shl = run.f.body->FirstInst();
    const int32_t d = 8;
    EXPECT_EQ(shl->ops[1].number, 2);
    EXPECT_EQ(LiteralAt(run.f.cfg, shl, 2), static_cast<uint32_t>(d));
    EXPECT_EQ(LiteralAt(run.f.cfg, run.f.body->NextInst(shl), 2), 3u << d);
    run.f.ExpectValid();
  }
}

// The load cache holds vertex slots 0-3 (vertex + 1): vertex 3 and above
// fail there; a chip that defers the vertex keeps them all in slot 0.
TEST(IlFetchVertex, VertexIndexesPastTheLoadCacheFail) {
  {
    VertexRun run;
    run.f.cfg->SetFlag(20);
    run.f.c->chip->deferredBits = 0;
    int32_t reg = 0;
    EXPECT_EQ(run.Fetch(Direct(5, 1), &reg), 0);
    EXPECT_NE(run.f.cfg->inputLoads[0], nullptr);
  }
  for (uint32_t vertex : {3u, 7u, 0xFFFFu}) {
    VertexRun run;
    run.f.cfg->SetFlag(20);
    int32_t reg = 0;
    EXPECT_EQ(run.Fetch(Direct(vertex, 1), &reg), kStatusInternal) << vertex;
    EXPECT_EQ(run.f.c->failureValue, static_cast<uint32_t>(run.f.cfg->ilPosition));
    EXPECT_TRUE(Opcodes(run.f.entry).empty());
  }
  // Not two-dimensional, a vertex relative to a register, relative mode 3.
  const std::vector<std::vector<uint32_t>> bad = {
      {il::IlOperandToken(kTypeInput, 1)},
      {il::IlOperandToken(kTypeInput, 1) | 1u << 25 | 1u << 23, 0, il::IlOperandToken(kTypeInput, 2)},
      {il::IlOperandToken(kTypeInput, 1) | 1u << 25, il::IlOperandToken(kTypeInput, 2) | 3u << 23},
  };
  for (const std::vector<uint32_t>& operand : bad) {
    VertexRun run;
    int32_t reg = 0;
    EXPECT_EQ(run.Fetch(operand, &reg), kStatusInternal);
  }
}

}  // namespace
}  // namespace orv::sc::testing
