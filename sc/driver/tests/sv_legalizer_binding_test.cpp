// The product's scalar pass order runs the target's legaliser and the move
// clean-up in their slots.
#include <gtest/gtest.h>

#include "sc/driver/compile_driver.h"
#include "sc/driver/sv_backend_driver.h"
#include "sc/sv/legalize/tests/legalize_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(ProductScalarPasses, LegaliserSlotsRunTheTargetsLegaliserAndTheCleanup) {
  const DriverConfig config = ProductDriverConfig();
  const SCBackEndPasses& p = config.scalar.passes;
  ASSERT_TRUE(p.legalizer);
  ASSERT_TRUE(p.legalizerMoveCleanup);
  LegalizeFixture f;
  // Each VOP3 mad gets the literal through its own scalar move.
  for (int k = 0; k < 2; ++k) f.Op(SCOpcode::v_mad_f32, {f.VV(), f.VV(), nullptr}, {0x449A5000u});
  SCBackEndContext context;
  context.compiler = f.C();
  context.cfg = f.cfg;
  EXPECT_TRUE(p.legalizer(context));
  EXPECT_EQ(f.Count(SCOpcode::s_mov_b32), 2);
  EXPECT_TRUE(p.legalizerMoveCleanup(context));
  EXPECT_EQ(f.Count(SCOpcode::s_mov_b32), 1);
  EXPECT_FALSE(p.legalizerMoveCleanup(context));
}

}  // namespace
}  // namespace orv::sc::testing
