// Fixed-function passes of the pre-fragment patcher, one table per pass.
#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// Maps position and fog alone. Cases that need a clip vertex or a secondary colour add that word
// in their setUp, so every other output stays unmapped.
StageResourceMap PreFragmentVertexMap() {
  StageResourceMap m;
  m.SetWord(mapword::kPosition, 0);
  m.SetWord(mapword::kFog, 5);
  return m;
}

// Runs one vertex program after setUp has adjusted the run. setUp is called without a check, so it
// must not be empty; pass a lambda that does nothing when the defaults suffice. The status is left
// in the result for the caller.
Patched RunVertex(const std::function<void(PreFragmentRun&)>& setUp, const char* program) {
  PreFragmentRun run;
  run.map = PreFragmentVertexMap();
  setUp(run);
  return run.Run(program);
}

// Clip distances are packed four to an output register, one component per enabled plane. Without a
// written clip vertex, the patcher computes one from the position input as w*c0 + z*c1 + y*c2 +
// x*c3 and takes its dot product with each plane.
TEST(PreFragmentPasses, ClipDistances) {
  Patched five = RunVertex(
      [](PreFragmentRun& r) {
        // Five planes fill o1.x to o1.w and spill into o2.x. They start at o1 because the program
        // declares o0 itself.
        r.options.userClipPlaneMask = 0x1F;
        r.creatorWord = 1;
        r.positionInput = 0;
      },
      "il_vs_2_0\ndcl_output_position o0\nmov o0, v0\nend\n");
  EXPECT_EQ(five.text,
            Lines({"il_vs_2_0", "dcl_output_position o0", "dcl_output_clipdistance o1.x___",
                   "dcl_output_clipdistance o1._y__", "dcl_output_clipdistance o1.__z_",
                   "dcl_output_clipdistance o1.___w", "dcl_output_clipdistance o2.x___",
                   "mov r3500, v0", "mov o0, r3500", "mul r3507, v0.w, c0",
                   "mad r3507, v0.z, c1, r3507", "mad r3507, v0.y, c2, r3507",
                   "mad r3507, v0.x, c3, r3507", "dp4 o1.x___, r3507, c4",
                   "dp4 o1._y__, r3507, c5", "dp4 o1.__z_, r3507, c6", "dp4 o1.___w, r3507, c7",
                   "dp4 o2.x___, r3507, c8", "end"}));
  // Four matrix rows and five planes make nine literals, with the planes starting at entry 4. With
  // the test context's layout, plane 4 has the key 800 + 4 * 4 = 816.
  ASSERT_EQ(five.literals.size(), 9u);
  EXPECT_EQ(five.literals[4].index, 800) << "plane 0";
  EXPECT_EQ(five.literals[8].index, 816) << "plane 4";

  Patched written = RunVertex(
      [](PreFragmentRun& r) {
        // The outputs close the gap but the constants don't: plane 2 is the second enabled plane,
        // so it writes o0._y__ from c1, while its key stays 800 + 4 * 2 = 808.
        r.options.userClipPlaneMask = 0x5;  // planes 0 and 2
        r.map.SetWord(mapword::kClipVertex, 4);
      },
      "il_vs_2_0\nmov o0, v0\nmov o4, v1\nend\n");
  EXPECT_EQ(written.text,
            Lines({"il_vs_2_0", "dcl_output_clipdistance o0.x___",
                   "dcl_output_clipdistance o0._y__", "mov r3500, v0", "mov r3507, v1",
                   "mov o0, r3500", "dp4 o0.x___, r3507, c0", "dp4 o0._y__, r3507, c1", "end"}))
      << "a written clip vertex needs no transform";
  EXPECT_EQ(written.literals[1].index, 808) << "plane 2";
}

// The fog distance is the absolute value of dot(c0, position input). The mode turns it into a
// factor, which is clamped to 0..1 and written to the x of the fog temp, so the ordinary end copy
// carries it to o5.
TEST(PreFragmentPasses, VertexFog) {
  auto fog = [](int32_t mode) {
    return [mode](PreFragmentRun& r) {
      r.options.fogMode = mode;
      r.options.fogEnable = 1;
      r.options.fogOutputEnable = 1;
      r.options.fogOutput = 1;
      r.positionInput = 0;
    };
  };
  // Only the instructions between the distance and the clamp differ from mode to mode, so a case
  // lists just those.
  struct Case {
    int32_t mode;
    std::vector<const char*> factor;
  };
  // Mode 1 is linear: with c1.z = -0.1 and c1.w = 1, a distance of 4 gives 0.6. Mode 2 takes exp
  // of minus c1.x times the distance. Mode 3 squares the product with c1.y before negating it.
  const Case cases[] = {
      {1, {"mad r3526, c1.z, r3526.x, c1.w"}},
      {2, {"mul r3526, c1.x, r3526.x", "exp r3526, r3526.x_neg(xyzw)"}},
      {3, {"mul r3526, c1.y, r3526.x", "mul r3526, r3526.x, r3526.x",
           "exp r3526, r3526.x_neg(xyzw)"}},
  };
  for (const Case& k : cases) {
    Patched p = RunVertex(fog(k.mode), "il_vs_2_0\nmov o0, v0\nend\n");
    std::string expected = Lines({"il_vs_2_0", "dcl_input_fog v0", "mov r3500, v0",
                                  "dp4 r3526, c0, v0", "abs r3526, r3526"});
    for (const char* l : k.factor) expected += std::string(l) + "\n";
    expected += Lines({"max r3526, r3526.x, r3526.0000", "min r3505.x___, r3526.x, r3526.1111",
                       "mov o0, r3500", "mov o5, r3505", "end"});
    EXPECT_EQ(p.text, expected) << "mode " << k.mode;
  }
  // Without the fog output the factor goes to the secondary colour's w.
  Patched secondary = RunVertex(
      [&](PreFragmentRun& r) {
        // Starts from the linear settings and then overrides them, so the order matters: fog(1)
        // itself sets fogOutput to 1. The shared map has no secondary colour, so it is added here
        // as o3.
        fog(1)(r);
        r.options.fogOutput = 0;
        r.map.SetWord(mapword::kSecondaryColor, 3);
      },
      "il_vs_2_0\nmov o0, v0\nend\n");
  EXPECT_NE(secondary.text.find("dcl_output_generic o3\n"), std::string::npos) << secondary.text;
  EXPECT_NE(secondary.text.find("min r3502.___w, r3526.x, r3526.1111\n"), std::string::npos);
  EXPECT_NE(secondary.text.find("mov o3, r3502\n"), std::string::npos);
}

// Both reads of vIndex must use the single ftoi result in r3526. The conversion stands ahead of
// the program's first instruction, so the value is ready for any later read.
TEST(PreFragmentPasses, VertexIndexIsConvertedOnce) {
  Patched p = RunVertex([](PreFragmentRun&) {},
                        "il_vs_2_0\nmov r0, vIndex\nadd r1, r0, vIndex\nmov o0, v0\nend\n");
  EXPECT_EQ(p.text, Lines({"il_vs_2_0", "ftoi r3526, vIndex0", "mov r0, r3526",
                           "add r1, r0, r3526", "mov r3500, v0", "mov o0, r3500", "end"}));
}

// The program uses v0, so the flags get the next inputs, v1 and v2, each with its own declaration.
// The edge flag writes 1 or 0, while the second flag has no else and can only raise the result:
// v1.x = 0 with v2.x = 1 still ends as 1.
TEST(PreFragmentPasses, EdgeAndExtraFlagsTakeInputsOfTheirOwn) {
  Patched p = RunVertex(
      [](PreFragmentRun& r) {
        r.options.edgeFlag = 1;
        r.options.secondFlag = 1;
      },
      "il_vs_2_0\ndcl_input_generic v0\nmov o0, v0\nend\n");
  EXPECT_EQ(p.text,
            Lines({"il_vs_2_0", "dcl_input_generic v0",
                   "dcl_literal l0, 0x00000001, 0x00000001, 0x00000001, 0x00000001",
                   "dcl_literal l1, 0x00000000, 0x00000000, 0x00000000, 0x00000000",
                   "dcl_input_generic v1",
                   "dcl_literal l2, 0x00000001, 0x00000001, 0x00000001, 0x00000001",
                   "dcl_input_edge_tessfactor v2", "mov r3500, v0", "if_logicalnz v1.x",
                   "    mov oEdgeFlag0.x___, l0", "else", "    mov oEdgeFlag0.x___, l1", "endif",
                   "if_logicalnz v2.x", "    mov oEdgeFlag0.x___, l2", "endif", "mov o0, r3500",
                   "end"}));
}

}  // namespace
}  // namespace orv::backend::test

namespace orv::backend::test {
namespace {

// With scalar outputs on, o0 and o1 start as (0, 0, 0, 1) before the program's own code, so
// components the program leaves unwritten have a defined value.
TEST(PreFragmentPasses, ScalarGenerationStartsTempsAndOutputs) {
  PreFragmentRun run;
  run.context.family = 120;
  run.context.scalarOutputs = true;
  run.map.SetWord(mapword::kPosition, 0);
  Patched p = run.Run("il_vs_2_0\ndcl_output_generic o1\nmov o0, v0\nmov o1, r2\nend\n");
  EXPECT_EQ(p.text, Lines({"il_vs_2_0", "dcl_output_generic o1", "mov r0, r0.0001",
                           "mov r1, r0.0001", "mov o0, r0.0001", "mov o1, r0.0001",
                           "mov r3500, v0", "mov o1, r2", "mov o0, r3500", "end"}));
  // The family stays at 120, so this shows that the output start depends on ScalarOutputs(). The
  // second program never writes o1, which means that a "mov o1, r0" could only come from the
  // patcher.
  run.context.scalarOutputs = false;
  EXPECT_EQ(run.Run("il_vs_2_0\ndcl_output_generic o1\nmov o0, v0\nend\n").text.find("mov o1, r0"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::backend::test
