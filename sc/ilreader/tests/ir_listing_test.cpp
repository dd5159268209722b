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

// An export counts no result but writes its target; its value is read
// through the register record alone, as the IL translation makes exports
// (the position register makes its own, at the exit).
TEST(IrListing, ExportsListTheirTargetAndTheRegisterTheyRead) {
  IlBuildFixture f;
  VRegInfo* position = VregFindOrCreate(f.c, 6, 0, 0);
  VRegInfo* value = position->Resolve(kWriteAll, f.cfg);
  ASSERT_NE(value, nullptr);
  VRegInfo* memory = VregFindOrCreate(f.c, 49, 0, 0);
  IRInst* ring = NewIRInst(IrOp::IrExportRing, f.c);
  ring->ops[0].reg = memory;
  ring->ops[0].kind = 49;
  ring->ops[0].number = 0;
  ring->ops[0].swizzle = kWriteX;
  ring->ops[1].reg = value;
  ring->ops[1].swizzle = 0x03020100;
  f.body->Append(ring);
  const std::string read = "r0:" + std::to_string(value->number);
  EXPECT_EQ(IrListing(*f.cfg), "ENTRY:\n"
                               "SIMPLE:\n"
                               "  IrExportRing r49:0.x___, " + read + ".xyzw\n"
                               "EXIT:\n"
                               "  IrExportFloat r6:0.xyzw, " + read + ".xyzw\n");
}

}  // namespace
}  // namespace orv::sc::testing
