// Which instructions need their coordinates valid in every pixel of the quad.
#include <gtest/gtest.h>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc::testing {
namespace {

TEST(QuadGradients, ImplicitDerivativeSamplesAndExplicitLodUnderTheChipRule) {
  struct Case {
    const char* name;
    uint32_t opcode;
    bool plain, withExplicitLodRule;
  };
  const Case cases[] = {
      {"sample with implicit derivatives", IrOp::IrFetchTextureMap, true, true},
      {"comparison sample", IrOp::IrSampleC, true, true},
      {"CF index setter", IrOp::IrSetCFIndex, true, true},
      {"explicit-LOD sample", IrOp::IrSampleL, false, true},
      {"move", IrOp::IrMovFloat, false, false},
  };
  CfgFixture f;
  Block* b = f.Plain();
  for (const Case& k : cases) {
    IRInst* inst = f.Append(b, k.opcode);
    // The cases share one chip, and the previous round left this bit set, so it has to be cleared
    // before the plain check.
    f.c->chip->flagWord &= ~0x800000u;
    EXPECT_EQ(UsesQuadGradients(inst, f.c->chip), k.plain) << k.name;
    // A null chip is allowed and gives the same answer as a chip without the rule.
    EXPECT_EQ(UsesQuadGradients(inst, nullptr), k.plain) << k.name;
    f.c->chip->flagWord |= 0x800000u;
    // Only the explicit-LOD sample changes its answer, from false to true; the move stays false
    // under either setting.
    EXPECT_EQ(UsesQuadGradients(inst, f.c->chip), k.withExplicitLodRule) << k.name;
  }
}

}  // namespace
}  // namespace orv::sc::testing
