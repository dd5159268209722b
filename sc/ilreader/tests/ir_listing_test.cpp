// The compact IR listing the translation tests compare.
#include "sc/ilreader/ir_listing.h"

#include <gtest/gtest.h>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

TEST(IrListing, BlocksInstructionsOperandsAndModifiers) {
  IlBuildFixture f;
  IrBuilder build(f.c);
  build.SetInsertPoint(f.body);
  VRegInfo* r0 = VregFindOrCreate(f.c, 0, 0, 0);
  VRegInfo* r1 = VregFindOrCreate(f.c, 0, -3, 0);
  IRInst* add = build.Create(IrOp::IrAddFloat, r1, 0x03010200, {{r0, 0x06050100}, {r0, 0x01010101}});
  add->clamp = 1;
  add->outputShift = -1;
  build.SetModifiers(add, 1, true, false);
  build.SetModifiers(add, 2, true, true);
  build.Create(IrOp::IrMovFloat, r0, kWriteY, {{r1, 0x04040404}});
  EXPECT_EQ(IrListing(*f.cfg),
            "ENTRY:\n"
            "SIMPLE:\n"
            "  IrAddFloat r0:-3.x0_1 sat shift(-1), -r0:0.xy01, -|r0:0|.yyyy\n"
            "  IrMovFloat r0:0._y__, r0:-3.____\n"
            "EXIT:\n");
}

}  // namespace
}  // namespace orv::sc::testing
