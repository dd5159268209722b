// The pre-fragment patcher: output redirection, the copies at the end, before
// every return or before every emit, and the passes around them.
#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// Gives each output register its meaning for the vertex cases: o0 position, o1 and o2 the two
// colours, o5 fog, o3 the first texture coordinate. Registers left out, such as o7, count as
// unmapped, and one case below depends on that.
StageResourceMap VertexMap() {
  StageResourceMap m;
  m.SetWord(mapword::kPosition, 0);
  m.SetWord(mapword::kPrimaryColor, 1);
  m.SetWord(mapword::kSecondaryColor, 2);
  m.SetWord(mapword::kFog, 5);
  m.firstArray[0] = 3;
  return m;
}

// One row of a table: an IL program, the run settings it needs and the exact text the patcher must
// produce. setUp may be null when the defaults are enough.
struct StageCase {
  const char* name;
  std::function<void(PreFragmentRun&)> setUp;
  const char* program;
  std::vector<const char*> expected;  // whole text without "end"
};

// Patches each case in a fresh PreFragmentRun, so options never leak from one case to the next.
// The vertex map is installed before setUp runs, which lets a case replace it completely, as the
// geometry cases do.
void RunStages(const std::vector<StageCase>& cases) {
  for (const StageCase& k : cases) {
    PreFragmentRun run;
    run.map = VertexMap();
    if (k.setUp) k.setUp(run);
    Patched p = run.Run(k.program);
    std::string expected;
    for (const char* l : k.expected) expected += std::string(l) + "\n";
    EXPECT_EQ(p.status, 0) << k.name;
    EXPECT_EQ(p.text, expected + "end\n") << k.name;
  }
}

// Only constructs the patcher and runs no pass, so the temps are already fixed at construction.
// The expected texts in this file spell these numbers out: r3500 is position, r3505 fog, r3510 the
// first texture coordinate.
TEST(PreFragmentPatcher, TempsAreTakenInTheirOrder) {
  TestContext context;
  PatchTargetOptions options;
  std::vector<uint32_t> tokens = Assemble("il_vs_2_0\nend\n");
  ILProgramInfo info(tokens, 0, {}, 0);
  std::vector<LiteralDeclaration> literals;
  PreFragmentILPatcher p(context, tokens, info, literals, options, PreFragmentILPatcher::kVertex, 1);
  const int32_t order[] = {p.positionTemp,      p.primaryColorTemp, p.secondaryColorTemp,
                           p.backPrimaryTemp,   p.backSecondaryTemp, p.fogTemp,
                           p.pointSizeTemp,     p.clipVertexTemp,   p.extraOutputATemp,
                           p.extraOutputBTemp};
  // The ten named temps are consecutive from 3500 in the listed order, so fogTemp, at index 5,
  // must be 3505. The texture coordinates follow directly from 3510.
  for (size_t i = 0; i < std::size(order); ++i) EXPECT_EQ(order[i], 3500 + static_cast<int>(i));
  for (int i = 0; i < kTexCoords; ++i) EXPECT_EQ(p.texCoordTemps[i], 3510 + i);
  EXPECT_EQ(p.GetStageCode(), 2);
}

// Writes to a mapped output go to its temp, and the real output is written once at the end. An
// output written only in part needs its temp started first: with just x and y written, z and w
// would otherwise reach the final copy undefined.
TEST(PreFragmentPatcher, OutputRedirection) {
  RunStages({
      {"a generic output written in x and y starts as (0, 0, 0, 1) and is copied whole",
       nullptr,
       "il_vs_2_0\ndcl_output_generic o3\nmov o3.xy__, v0\nmov o0, v0\nend\n",
       {"il_vs_2_0", "dcl_output_generic o3", "mov r3510, r0.0001", "mov r3510.xy__, v0",
        "mov r3500, v0", "mov o0, r3500", "mov o3, r3510"}},
      {"clamping saturates only the colour outputs",
       [](PreFragmentRun& r) { r.options.vertexColorClamp = 1; },
       "il_vs_2_0\nmov o0, v0\nmov o1, v0\nmov o2, v0\nmov o3, v0\nend\n",
       {"il_vs_2_0", "mov r3500, v0", "mov r3501, v0", "mov r3502, v0", "mov r3510, v0",
        "mov o0, r3500", "mov_sat o1, r3501", "mov_sat o2, r3502", "mov o3, r3510"}},
      {"unmapped outputs are written directly",
       nullptr,
       "il_vs_2_0\nmov o0, v0\nmov o7.x___, v0\nend\n",
       {"il_vs_2_0", "mov r3500, v0", "mov o7.x___, v0", "mov o0, r3500"}},
      {"a program that reads and declares no input gets the workaround copy",
       nullptr,
       "il_vs_2_0\nmov o0, r0\nend\n",
       {"il_vs_2_0", "dcl_input_fog v0", "mov r3500, r0", "mov r3511, v0", "mov o0, r3500",
        "mov o8, r3511"}},
      {"a declared input keeps the workaround from declaring another",
       nullptr,
       "il_vs_2_0\ndclv v2\nmov o0, r0\nend\n",
       {"il_vs_2_0", "dclv_elem(0) v2", "mov r3500, r0", "mov r3511, v0",
        "mov o0, r3500", "mov o8, r3511"}},
      {"epilogue options: reciprocal w, colour depth, fog scale, position copy",
       [](PreFragmentRun& r) {
         // The reciprocal of w goes to r3526 and scales fog. A depth of 5 bits gives the colour
         // factor 1 / (2^5 - 1) = 1/31, which is 0x3D042108 as a float, in the first component of
         // l0 only. Position is copied a second time to o9, which the patcher has to declare.
         r.options.divideByW = 1;
         r.options.colorBitDepth = 5;
         r.options.fogOutput = 1;
         r.options.positionToTexCoord = 1;
         r.options.spriteTexCoordIndex = 2;
       },
       "il_vs_2_0\nmov o0, v0\nmov o1, v0\nmov o5, v0\nend\n",
       {"il_vs_2_0", "dcl_literal l0, 0x3D042108, 0x3F800000, 0x3F800000, 0x3F800000",
        "dcl_output_generic o9", "mov r3500, v0", "mov r3501, v0", "mov r3505, v0",
        "mov o0, r3500", "rcp_zeroop(fltmax) r3526, r3500", "mul o2, r3501, l0",
        "mul o5, r3505, r3526", "mov o9, r3500"}},
  });
}

// An emit takes the output values as they stand, so the copy from the temp has to come before each
// one. A copy after the last emit would reach no vertex, hence nothing is expected in front of
// "end".
TEST(PreFragmentPatcher, GeometryCopiesBeforeEveryEmit) {
  RunStages({
      {"three emits, three copies, none at the end",
       [](PreFragmentRun& r) {
         r.stageCode = PreFragmentILPatcher::kGeometry;
         r.map = StageResourceMap{};
         r.map.SetWord(mapword::kGsPosition, 0);
       },
       "il_gs_2_0\nmov o0, v0\nemit\nmov o0, v1\nemit\nmov o0, v2\nemit\nend\n",
       {"il_gs_2_0", "mov r3500, v0", "mov o0, r3500", "emit", "mov r3500, v1", "mov o0, r3500",
        "emit", "mov r3500, v2", "mov o0, r3500", "emit"}},
      {"divide-by-w leaves a geometry program's fog unscaled",
       [](PreFragmentRun& r) {
         // These are the two options that make a vertex program multiply fog by the reciprocal of
         // w. Here o4 must get a plain mov and no rcp may appear.
         r.stageCode = PreFragmentILPatcher::kGeometry;
         r.map = StageResourceMap{};
         r.map.SetWord(mapword::kGsPosition, 0);
         r.map.SetWord(mapword::kGsFog, 4);
         r.options.divideByW = 1;
         r.options.fogOutput = 1;
       },
       "il_gs_2_0\nmov o0, v0\nmov o4, v1\nemit\nend\n",
       {"il_gs_2_0", "mov r3500, v0", "mov r3505, v1", "mov o0, r3500", "mov o4, r3505",
        "emit"}},
  });
}

}  // namespace
}  // namespace orv::backend::test
