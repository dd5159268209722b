// The fragment patcher: its temps, its declaration and register hooks, and a
// program with every option off through the whole pass order.
#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// The expected texts in these tests name temps by number, so this order fixes them all. Eight
// colour targets start at 3500, depth follows at 3508, sixteen coordinates run from 3509 to 3524,
// and the fourteen single temps end at 3538. Inserting a temp shifts every later number.
TEST(FragmentPatcher, TempsAreTakenInTheirOrder) {
  TestContext context;
  PatchTargetOptions options;
  std::vector<uint32_t> tokens = Assemble("il_ps_2_0\nend\n");
  ILProgramInfo info(tokens, 0, {}, 0);
  std::vector<LiteralDeclaration> literals;
  FragmentStageResult result;
  FragmentILPatcher p(context, tokens, info, literals, options, result, 1, 0, 0);
  for (int i = 0; i < kRenderTargets; ++i) EXPECT_EQ(p.colorTargetTemps[i], 3500 + i);
  EXPECT_EQ(p.depthTemp, 3508);
  for (int i = 0; i < kTexCoords; ++i) EXPECT_EQ(p.texCoordTemps[i], 3509 + i);
  // The entries stand in allocation order: fogTemp is at position 10 and so gets 3535, and
  // maskTemp at position 13 gets 3538.
  const int32_t rest[] = {p.primaryColorTemp,  p.secondaryColorTemp, p.backPrimaryTemp,
                          p.backSecondaryTemp, p.faceTemp,           p.coverageAlphaTemp,
                          p.spriteSampleTemp,  p.spriteCoordTemp,    p.smoothTempA,
                          p.smoothTempB,       p.fogTemp,            p.mappedInputATemp,
                          p.mappedInputBTemp,  p.maskTemp};
  for (size_t i = 0; i < std::size(rest); ++i) EXPECT_EQ(rest[i], 3525 + static_cast<int>(i));
  // 3539 is the first scratch register, which is why passes that need a working value show r3539
  // in their expected text.
  EXPECT_EQ(p.NextTemp(), 3539);
  EXPECT_EQ(p.GetStageCode(), 4);
}

// Inputs v1 and v2 become the two colours and v3 the fog. The entry in secondArray sends v4 to the
// first coordinate temp, so a program reading v4 is rewritten to read r3509.
StageResourceMap ColourMap() {
  StageResourceMap m;
  m.SetWord(mapword::kPrimaryColorInput, 1);
  m.SetWord(mapword::kSecondaryColorInput, 2);
  m.SetWord(mapword::kFogInput, 3);
  m.secondArray[0] = 4;
  return m;
}

// Even with no option set, outputs are redirected to temps and copied out at the end, and mapped
// inputs are copied to temps after the declarations. The derivative case multiplies only the dsy
// result by c0; dsx is left as it was.
TEST(FragmentPatcher, EveryOptionOff) {
  struct Case {
    const char* name;
    std::vector<const char*> program;
    std::vector<const char*> expected;
  };
  const Case cases[] = {
      {"no colour written: the output still gets its defaults",
       {"mov r0, r1"},
       {"mov r0, r1", "mov oC0.0001, r3500"}},
      {"fog declaration dropped, reads through the fog temp",
       {"dclpi vFog0", "mov oC0, vFog0"},
       {"mov r3535, v3.x001", "mov r3500, r3535", "mov oC0, r3500"}},
      {"colour and coordinate inputs, depth and mask through temps",
       {"dcl_input_generic v1", "dcl_input_generic v4", "add oC0, v1, v4", "mov oDepth, r2",
        "mov oMask, r3"},
       {"dcl_input_generic v1", "dcl_input_generic v4", "mov r3525, v1", "mov r3509, v4",
        "add r3500, r3525, r3509", "mov r3508, r2", "mov r3538, r3", "mov oC0, r3500",
        "mov oDepth0.x___, r3508.x", "mov oMask0, r3538"}},
      {"vertical derivative follows the window direction",
       {"dsy r2, r0", "dsx r3, r0"},
       {"dsy r2, r0", "mul r2, r2, c0", "dsx r3, r0", "mov oC0.0001, r3500"}},
  };
  for (const Case& k : cases) {
    FragmentRun run;
    run.map = ColourMap();
    // The single entry makes target 0 active. That is why oC0 is written in each case, with 0, 0,
    // 0, 1 when the program itself never writes it.
    run.options.renderTargetRemap = {1};
    std::string text = "il_ps_2_0\n";
    for (const char* l : k.program) text += std::string(l) + "\n";
    Patched p = run.Run(text + "end\n");
    std::string expected = "il_ps_2_0\n";
    for (const char* l : k.expected) expected += std::string(l) + "\n";
    EXPECT_EQ(p.status, 0) << k.name;
    EXPECT_EQ(p.text, expected + "end\n") << k.name;
  }
}

TEST(FragmentPatcher, WindowPositionIsEmulated) {
  FragmentRun run;
  run.options.renderTargetRemap = {1};
  // Both convention bits set on the declaration: origin flipped off, centre on.
  run.edit = [](std::vector<uint32_t>& t) { t[2] |= 3u << 26; };
  Patched p = run.Run("il_ps_2_0\ndclpi vWinCoord\nmov oC0, vWinCoord\nend\n");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.tokens[2], IlOp("dclpi")) << "origin and centre bits removed";
  // The position is rebuilt in r3539: w becomes its reciprocal, x is offset by c0.x, and y is
  // scaled by c0.z and offset by c0.y. The literal 0xBF000000 is -0.5, so a centre at 10.5 ends up
  // at 10.
  EXPECT_EQ(p.text, Lines({"il_ps_2_0", "dclpi_x(-)_y(-)_z(-)_w(-) vWinCoord0",
                           "mov r3539, vWinCoord0",
                           "rcp_zeroop(fltmax) r3539.___w, vWinCoord0.w",
                           "add r3539.x___, r3539.x, c0.x", "mad r3539._y__, r3539.y, c0.z, c0.y",
                           "dcl_literal l0, 0xBF000000, 0xBF000000, 0x00000000, 0x00000000",
                           "add r3539.xy__, r3539.xyxx, l0.xyyy", "mov r3500, r3539",
                           "mov oC0, r3500", "end"}));
  ASSERT_EQ(p.literals.size(), 1u);
  EXPECT_EQ(p.literals[0].index, 2100) << "kind 21 for the lower-left origin";
}

// The colour sits in r3500 until the copy to oC0, so the copy has to stand before the early
// ret_dyn as well as before the end. With only the last one, fragments leaving through the branch
// would have no colour written.
TEST(FragmentPatcher, ReturnsGetTheEpilogue) {
  FragmentRun run;
  run.options.renderTargetRemap = {1};
  Patched p = run.Run("il_ps_2_0\nmov oC0, r1\nifnz r0\nret_dyn\nendif\nend\n");
  EXPECT_EQ(p.text, Lines({"il_ps_2_0", "mov r3500, r1", "ifnz r0", "    mov oC0, r3500",
                           "    ret_dyn", "endif", "mov oC0, r3500", "end"}));
}

}  // namespace
}  // namespace orv::backend::test
