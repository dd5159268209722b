#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

TEST(ProgramAssembler, SlicePixelShader) {
  AsmProgramFixture f(1);
  IRInst* uv = f.Input(0);
  IRInst* colour = f.Input(1);
  IRInst* tex = f.Sample(2, uv, Swz(0, 1, 1, 1), 0);
  IRInst* mul = f.Op(IrOp::IrMulFloat, 3, kXyzw, {{tex, kIdentitySwizzle}, {colour, kIdentitySwizzle}});
  IRInst* k = f.Literal({0.25f, 0.25f, 0.25f, 1.0f});
  IRInst* add = f.Op(IrOp::IrAddFloat, 3, kXyzw, {{mul, kIdentitySwizzle}, {k, kIdentitySwizzle}});
  f.Export(kKindColour, 0, add);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  std::printf("%s\n", f.Text().c_str());
}

}  // namespace
}  // namespace orv::sc::vliw::testing
