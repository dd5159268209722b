// Fixed-function passes of the fragment patcher, one table per pass.
#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// One row of a pass table. With a nonzero status only the status is compared, so such rows leave
// expected empty.
struct PassCase {
  const char* name;
  std::function<void(FragmentRun&)> setUp;
  std::vector<const char*> expected;  // between the header and end
  int32_t status = 0;
};

// The colour write is redirected to r3500. None of the cases run on this program sets
// renderTargetRemap, so their expected texts end without a copy to oC0.
constexpr const char* kWritesRt0 = "il_ps_2_0\nmov oC0, r1\nend\n";

void RunPasses(const char* program, const std::vector<PassCase>& cases) {
  for (const PassCase& k : cases) {
    // A fresh run for each row keeps options, map entries and stage results of one case from
    // reaching the next.
    FragmentRun run;
    if (k.setUp) k.setUp(run);
    Patched p = run.Run(program);
    EXPECT_EQ(p.status, k.status) << k.name;
    // A failed patch has no text worth comparing, so the row ends once its status has matched.
    if (k.status != 0) continue;
    std::string expected = "il_ps_2_0\n";
    for (const char* l : k.expected) expected += std::string(l) + "\n";
    EXPECT_EQ(p.text, expected + "end\n") << k.name;
  }
}

// The code is captured by value because the returned setup runs after this call has ended.
std::function<void(FragmentRun&)> AlphaTest(int32_t function) {
  return [function](FragmentRun& r) {
    r.options.alphaTestEnable = 1;
    r.options.alphaFunction = function;
  };
}

// The fragment is discarded when the comparison gives zero. Less-or-equal is written as reference
// >= alpha, so it needs only ge with its operands swapped. The swizzle in r0.0000 reads constant
// zeros, which makes that discard unconditional whatever r0 holds. The disabled row uses code 0,
// which would discard everything if the enable flag were ignored.
TEST(FragmentPasses, AlphaTest) {
  RunPasses(kWritesRt0, {
      {"always emits nothing", AlphaTest(7), {"mov r3500, r1"}},
      {"never discards every fragment", AlphaTest(0),
       {"mov r3500, r1", "discard_logicalz r0.0000"}},
      {"codes past the table test nothing", AlphaTest(8), {"mov r3500, r1"}},
      {"negative codes test nothing", AlphaTest(-1), {"mov r3500, r1"}},
      {"less compares alpha with the reference", AlphaTest(1),
       {"mov r3500, r1", "lt r3539.x___, r3500.w, c0.x", "if_logicalz r3539.x",
        "    discard_logicalz r0.0000", "endif"}},
      {"less-or-equal swaps the operands", AlphaTest(3),
       {"mov r3500, r1", "ge r3539.x___, c0.x, r3500.w", "if_logicalz r3539.x",
        "    discard_logicalz r0.0000", "endif"}},
      {"disabled", [](FragmentRun& r) { r.options.alphaFunction = 0; }, {"mov r3500, r1"}},
  });
}

// The program writes only xyz of target 1, so the copy from r3501 supplies 1 for alpha, while the
// unwritten target 0 is given 0, 0, 0, 1 from r3500.
TEST(FragmentPasses, ColorOutputRemap) {
  RunPasses("il_ps_2_0\nmov oC1.xyz_, r1\nend\n", {
      {"RT0 defaults to slot 0, RT1 to slot 1",
       [](FragmentRun& r) { r.options.renderTargetRemap = {1, 2}; },
       {"mov r3501.xyz_, r1", "mov oC0.0001, r3500", "mov oC1.xyz1, r3501"}},
      {"an unwritten target with entry 2 writes nothing; the gaps below get RT0",
       [](FragmentRun& r) {
         r.options.renderTargetRemap = {2, 1};
         // Target 1 now goes to slot 2. Slots 0 and 1 lie below it and would stay unwritten, so
         // both are filled from r3500 with the default colour.
         r.context.slots = {0, 2};
       },
       {"mov r3501.xyz_, r1", "mov oC2.xyz1, r3501", "mov oC0.0001, r3500",
        "mov oC1.0001, r3500"}},
      {"generic outputs, clamped",
       [](FragmentRun& r) {
         // Entry 0 switches target 0 off, so only target 1 is written, and it lands in o0. The
         // clamp shows up as the _sat on that copy.
         r.options.renderTargetRemap = {0, 1};
         r.options.fragmentColorClamp = 1;
         r.stageResult.outputForm = FragmentStageResult::kGenericOutputForm;
       },
       {"mov r3501.xyz_, r1", "mov_sat o0.xyz1, r3501"}},
  });
}

// The fog coordinate is read from v5 into r3535, turned into a factor in r3539.x, and used to
// blend the saturated colour with c1. A factor of 1 keeps the colour and 0 gives c1; the xyz mask
// leaves alpha alone. In linear mode a coordinate of 4 with c0.z at -0.1 and c0.w at 1 gives 0.6.
// In squared mode a coordinate of 3 with c0.y at 0.5 gives 1.5, then 2.25, which is negated for
// the exponential.
TEST(FragmentPasses, Fog) {
  auto fog = [](int32_t mode) {
    return [mode](FragmentRun& r) {
      r.fogMode = mode;
      r.options.fragmentColorClamp = 1;
      // Without this entry the patcher would have no input register to take the coordinate from; 5
      // is what appears as v5 in the expected text.
      r.map.SetWord(mapword::kFogInput, 5);
    };
  };
  RunPasses(kWritesRt0, {
      {"linear", fog(1),
       {"dcl_input_generic_interp(linear) v5", "mov r3535, v5.x001", "mov r3500, r1",
        "mad_sat r3539.x___, r3535.x, c0.z, c0.w", "mov_sat r3540, r3500",
        "lrp r3500.xyz_, r3539.x, r3540, c1_clamp"}},
      {"exponential", fog(2),
       {"dcl_input_generic_interp(linear) v5", "mov r3535, v5.x001", "mov r3500, r1",
        "mul r3539, r3535, c0.x", "exp_sat r3539.x___, r3539.x_neg(xyzw)",
        "mov_sat r3540, r3500", "lrp r3500.xyz_, r3539.x, r3540, c1_clamp"}},
      {"squared exponential squares before the exponential", fog(3),
       {"dcl_input_generic_interp(linear) v5", "mov r3535, v5.x001", "mov r3500, r1",
        "mul r3539, r3535, c0.y", "mul r3539.x___, r3539, r3539",
        "exp_sat r3539.x___, r3539.x_neg(xyzw)", "mov_sat r3540, r3500",
        "lrp r3500.xyz_, r3539.x, r3540, c1_clamp"}},
  });
}

// Each pass here changes only the w component of r3500, after the program's own write. The last
// case takes the dot product of the colour with itself and no square root, so a colour of 0.5,
// 0.5, 0 gets alpha 0.5.
TEST(FragmentPasses, AlphaTransformAndConversion) {
  RunPasses(kWritesRt0, {
      {"linear transform",
       [](FragmentRun& r) {
         r.options.alphaTransformMode = 1;
         // The values reach the literal as 2, 3 and -4, the third with its sign turned, followed
         // by 1. The mad uses the first two as scale and offset, so an alpha of 0.5 becomes 0.5 *
         // 2 + 3 = 4.
         r.options.alphaTransformValues = {2, 3, 4};
       },
       {"dcl_literal l0, 0x40000000, 0x40400000, 0xC0800000, 0x3F800000", "mov r3500, r1",
        "mad r3500.___w, r3500.w, l0.x, l0.y"}},
      {"the derivative form adds nothing", [](FragmentRun& r) { r.options.alphaTransformMode = 2; },
       {"mov r3500, r1"}},
      {"alpha from the colour's length", [](FragmentRun& r) { r.options.alphaConversionA = 1; },
       {"mov r3500, r1", "dp3 r3539, r3500, r3500", "mov r3500.___w, r3539.x"}},
  });
}

// Front and back colours are first copied to r3525 and r3527, then the compare keeps the front one
// where the face value in r3529 is at least 0 and takes the back one otherwise. The program's read
// is redirected to r3525, so the select has to come before the body.
TEST(FragmentPasses, TwoSidedColour) {
  RunPasses("il_ps_2_0\ndcl_input_generic v1\nmov oC0, v1\nend\n", {
      {"a missing back register takes the front colour's",
       [](FragmentRun& r) {
         r.options.twoSided = 1;
         // Only the front register is mapped, so v1 is copied to both temps and the select yields
         // the same colour for either face.
         r.map.SetWord(mapword::kPrimaryColorInput, 1);
       },
       {"dcl_input_generic v1", "dcl_input_generic_interp(linear) v1",
        "dcl_input_isfrontface_interp(constant) v31", "mov r3525, v1", "mov r3529, v31",
        "mov r3527, v1", "cmp_relop(ge)_cmpval(0.0) r3525, r3529.x, r3525, r3527",
        "mov r3500, r3525"}},
      {"the bank's own back register, flat on the oldest generation",
       [](FragmentRun& r) {
         r.options.twoSided = 1;
         // This changes the interpolation of the added back colour declaration from linear, as in
         // the case above, to constant.
         r.generation = 0;
         r.map.SetWord(mapword::kPrimaryColorInput, 1);
         // Word 5 of the map supplies the back register, so v6 is declared and copied to r3527 in
         // place of v1.
         r.map.SetWord(5, 6);
       },
       {"dcl_input_generic v1", "dcl_input_generic_interp(constant) v6",
        "dcl_input_isfrontface_interp(constant) v31", "mov r3525, v1", "mov r3529, v31",
        "mov r3527, v6", "cmp_relop(ge)_cmpval(0.0) r3525, r3529.x, r3525, r3527",
        "mov r3500, r3525"}},
  });
}

// Stipple and smoothing share r3530 as the coverage value: it is tested by a kill and then
// multiplied into alpha.
TEST(FragmentPasses, CoverageShaping) {
  // Declaring all sixteen coordinates leaves none unused, so every case that needs one for itself
  // must fail with status 3.
  std::string allCoords = "il_ps_2_0\n";
  for (int i = 0; i < 16; ++i) allCoords += "dclpi vT" + std::to_string(i) + "\n";
  allCoords += "mov oC0, r1\nend\n";
  auto options = [](int32_t bits, int32_t smoothing) {
    return [bits, smoothing](FragmentRun& r) {
      r.options.positionToTexCoord = 1;
      r.options.stippleModeBits = bits;
      r.options.smoothing = smoothing;
    };
  };
  RunPasses(allCoords.c_str(), {
      {"pattern on a used coordinate", options(8, 0), {}, 3},
      {"combined pattern on a used coordinate", options(1, 0), {}, 3},
      {"smoothing with an extra input on a used coordinate", options(4, 1), {}, 3},
  });
  // Point smoothing maps the primitive coordinate from 0..1 to -c0.x..c0.x and subtracts its
  // distance from the centre from c0.x. With c0.x at 4, the middle gives 4 and the corner 1, 1
  // gives about 4 - 5.66 = -1.66, which is killed. What survives is offset by c0.y and saturated
  // before it scales alpha.
  RunPasses(kWritesRt0, {
      {"unknown smoothing mode", options(3, 1), {}, 1},
      {"point smoothing",
       options(1, 1),
       {"mov r3500, r1", "mad r3533.xy__, vPrimCoord0, c0.x_x2, c0.x_neg(xy)",
        "dp2 r3530, r3533, r3533", "sqrt r3530, r3530", "sub r3530, c0.x, r3530.x",
        "kill_stage(0) r3530", "add_sat r3530, r3530, c0.y", "mul r3500.___w, r3500, r3530.x"}},
      {"polygon stipple",
       [](FragmentRun& r) {
         r.options.positionToTexCoord = 1;
         r.options.stippleModeBits = 4;
         // The 7 travels as a raw integer in l2.y and ends in the w of the sample coordinate. The
         // window position is scaled by 0x3D000000, which is 1/32, so x = 48 samples at 1.5.
         // Subtracting a tiny bias from y turns a zero sample negative, so the kill that follows
         // removes the fragment.
         r.options.polygonStipple = 7;
       },
       {"dcl_literal l0, 0x3727C5AC, 0x3727C5AC, 0x3727C5AC, 0x3727C5AC",
        "dclpi_x(*)_y(*)_z(*)_w(*)_center vWinCoord0",
        "dclpt_type(4c)_coordmode(normalized)_stage(15)", "mov r3539, vWinCoord0",
        "dcl_literal l1, 0x3D000000, 0x3D000000, 0x3F800000, 0x3F800000",
        "mul r3539, r3539, l1",
        "dcl_literal l2, 0x3F200000, 0x00000007, 0x00000000, 0x00000000",
        "mov r3539.__zw, l2.00xy", "sample_resource(15)_sampler(15) r3530, r3539",
        "sub r3530._y__, r3530, l0", "kill_stage(0) r3530", "mov r3500, r1",
        "mul r3500.___w, r3500, r3530.x"}},
  });
}

// The sampled colour kills the fragment when one of its xyz components is zero. The small bias
// turns such a component negative: a texel of 0.2, 0, 0.3 fails in y. Setting w to 1 beforehand
// keeps the texture's alpha out of the decision.
TEST(FragmentPasses, TextureKill) {
  std::string eightCoords = "il_ps_2_0\n";
  // Coordinates 1 to 8 are taken here, which pushes the kill coordinate out of range. With none
  // declared, the run below settles on vT8.
  for (int i = 1; i <= 8; ++i) eightCoords += "dclpi vT" + std::to_string(i) + "\n";
  eightCoords += "mov oC0, r1\nend\n";
  auto on = [](FragmentRun& r) { r.options.spriteTextureKill = 1; };
  // First free coordinate 9: the kill coordinate would be 16, past the flags.
  RunPasses(eightCoords.c_str(), {{"coordinate past the flags", on, {}, 13}});
  // This case is run by hand because the table runner drops its FragmentRun, and the sampler flag
  // has to be read from it afterwards.
  FragmentRun run;
  on(run);
  Patched p = run.Run(kWritesRt0);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.text, Lines({"il_ps_2_0",
                           "dcl_literal l0, 0x3727C5AC, 0x3727C5AC, 0x3727C5AC, 0x3727C5AC",
                           "dcl_literal l1, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000",
                           "dclpt_type(4c)_coordmode(normalized)_stage(15)",
                           "dclpi_x(*)_y(*)_z(*)_w(*)_center_bias_invert vT8",
                           "sample_resource(15)_sampler(15) r3531, vT8", "mov r3531.___w, l1",
                           "sub r3531.xyz_, r3531, l0", "mov r3500, r1", "kill_stage(0) r3531",
                           "end"}));
  EXPECT_EQ(run.stageResult.samplerUse[15], 1);
}

// The depth mode alone does not choose the output register; the family and generation also count.
// With mode 4 on family 81 the min keeps the value at or below the window depth, as the LE output
// requires: a shader depth of 0.8 at window depth 0.5 is written as 0.5.
TEST(FragmentPasses, DepthOutput) {
  RunPasses("il_ps_2_0\nmov oDepth, r1\nend\n", {
      {"clamped against the window depth on families 81 and 82",
       [](FragmentRun& r) {
         r.depthMode = 4;
         r.context.family = 81;
       },
       {"dclpi_x(*)_y(*)_z(*)_w(*)_center vWinCoord0", "mov r3508, r1",
        "min r3508, r3508, vWinCoord0.z", "mov oDepthLE0.x___, r3508.x"}},
      {"greater-equal form on the third generation", [](FragmentRun& r) { r.depthMode = 2; },
       {"mov r3508, r1", "mov oDepthGE0.x___, r3508.x"}},
      {"plain depth elsewhere",
       [](FragmentRun& r) {
         r.depthMode = 2;
         // The mode is the same as in the case before. The lower generation alone turns oDepthGE
         // into plain oDepth.
         r.generation = 2;
       },
       {"mov r3508, r1", "mov oDepth0.x___, r3508.x"}},
  });
}

}  // namespace
}  // namespace orv::backend::test

namespace orv::backend::test {
namespace {

// These cases need a program each, so they have their own table, and expected includes the header
// line. In the face case the second colour is overwritten with 0, 0, 0, 1 only after the select
// has read it; the other order would lose the back colour. The product case multiplies x, y and z,
// so 0.5 in each gives alpha 0.125.
TEST(FragmentPasses, InputSide) {
  struct Case {
    const char* name;
    std::function<void(FragmentRun&)> setUp;
    const char* program;
    std::vector<const char*> expected;  // whole text without "end"
  };
  const Case cases[] = {
      {"mapped inputs, the second scaled to the window",
       [](FragmentRun& r) {
         r.map.SetWord(mapword::kMappedInputA, 6);
         // The second mapped input gets the position transform, an offset in x and a scale and
         // offset in y, and is then multiplied by c1.xy. The first is copied unchanged.
         r.map.SetWord(mapword::kMappedInputB, 7);
       },
       "il_ps_2_0\ndcl_input_generic v6\ndcl_input_generic v7\nadd r0, v6, v7\nend\n",
       {"il_ps_2_0", "dcl_input_generic v6", "dcl_input_generic v7", "mov r3536, v6",
        "mov r3537, v7", "add r3537.x___, r3537.x, c0.x", "mad r3537._y__, r3537.y, c0.z, c0.y",
        "mul r3537.xy__, r3537, c1.xyyy", "add r0, r3536, r3537"}},
      {"coverage input masked by the driver's sample mask",
       nullptr,
       "il_ps_2_0\ndcl_input_sample_coverage v5\nmov r0, v5\nend\n",
       {"il_ps_2_0", "dcl_input_sample_coverage v5", "iand r3539, v5.x, c0.x", "mov r0, r3539"}},
      {"the face selects between the two colours",
       [](FragmentRun& r) {
         r.options.faceSelectsColor = 1;
         r.map.SetWord(mapword::kPrimaryColorInput, 1);
         r.map.SetWord(mapword::kSecondaryColorInput, 2);
       },
       "il_ps_2_0\ndcl_input_generic v1\ndcl_input_generic v2\nadd r0, v1, v2\nend\n",
       {"il_ps_2_0", "dcl_input_generic v1", "dcl_input_generic v2", "mov r3525, v1",
        "mov r3526, v2", "mov r3529, v31",
        "cmp_relop(ge)_cmpval(0.0) r3525, r3529.x, r3525, r3526", "mov r3526, r3526.0001",
        "add r0, r3525, r3526"}},
      {"global flags",
       [](FragmentRun& r) { r.options.globalFlags = 1; },
       "il_ps_2_0\nmov r0, r1\nend\n",
       {"il_ps_2_0", "dcl_global_flags forceEarlyDepthStencil", "mov r0, r1"}},
      {"alpha from the colour's product",
       [](FragmentRun& r) { r.options.alphaConversionB = 1; },
       "il_ps_2_0\nmov oC0, r1\nend\n",
       {"il_ps_2_0", "mov r3500, r1", "mul r3539, r3500.x, r3500.y", "mul r3539, r3539, r3500.z",
        "mov r3500.___w, r3539.x"}},
  };
  for (const Case& k : cases) {
    FragmentRun run;
    // The coverage case has no setup, and calling an empty std::function would throw.
    if (k.setUp) k.setUp(run);
    Patched p = run.Run(k.program);
    std::string expected;
    for (const char* l : k.expected) expected += std::string(l) + "\n";
    EXPECT_EQ(p.status, 0) << k.name;
    EXPECT_EQ(p.text, expected + "end\n") << k.name;
  }
}

}  // namespace
}  // namespace orv::backend::test
