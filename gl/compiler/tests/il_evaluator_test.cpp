// The IL evaluator on whole IL programs written as text: strict reads, the
// declarations and register files, textures, the quad's derivatives, and the
// IL-specific readings of a few operations.
#include "gl/compiler/tests/il_evaluator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "ilasm/tests/assemble_helper.h"

namespace orv::SCL::testing {
namespace {

using Value = IlEvaluator::Value;
constexpr uint32_t kInput = IlEvaluator::kInputType, kOutput = IlEvaluator::kOutputType;
uint32_t F(float f) { return IlEvaluator::F(f); }

std::vector<uint32_t> Image(const std::string& text) {
  const tamsel::test::Assembled a = tamsel::test::Assemble(text);
  EXPECT_EQ(a.result, 1) << a.error << "\n" << text;
  return a.words;
}

// The known miscompile of a constant vector initialised by a constructor:
// main copies a temporary nothing wrote. Only strict reads see it.
TEST(IlEvaluatorStrictReads, NameTheUnwrittenRegisterAndTheInstruction) {
  const std::vector<uint32_t> miscompiled = Image(
      "il_ps_2_0\ndcl_output_generic o0\nmov r2, r1\nmov o0, r2\nendmain\n");
  IlEvaluator lenient;
  EXPECT_TRUE(lenient.RunProgram(miscompiled)) << lenient.error;
  EXPECT_EQ(lenient.Reg(kOutput, 0), Value{});  // silently zero

  IlEvaluator strict;
  strict.strictReads = true;
  EXPECT_FALSE(strict.RunProgram(miscompiled));
  EXPECT_NE(strict.error.find("r1.x"), std::string::npos) << strict.error;
  EXPECT_NE(strict.error.find("mov"), std::string::npos) << strict.error;
  EXPECT_NE(strict.error.find("instruction 0"), std::string::npos) << strict.error;

  // The same program with the constant written reads cleanly.
  IlEvaluator fixed;
  fixed.strictReads = true;
  ASSERT_TRUE(fixed.RunProgram(Image("il_ps_2_0\ndcl_output_generic o0\n"
                                     "dcl_literal l0, 0x00000000, 0x3F800000, 0x00000000, 0x3F800000\n"
                                     "mov r1, l0\nmov r2, r1\nmov o0, r2\nendmain\n")))
      << fixed.error;
  EXPECT_EQ(fixed.Reg(kOutput, 0), (Value{0, F(1), 0, F(1)}));
}

// Only channels that feed a written result count.
TEST(IlEvaluatorStrictReads, CountOnlyTheChannelsUsed) {
  struct Case {
    const char* code;
    const char* fault;  // null: runs
  } cases[] = {
      {"mov r1.x___, v0.x\nmov o0.x___, r1.xxxx\n", nullptr},
      {"mov r1.x___, v0.x\nmov o0.xy__, r1.xyyy\n", "r1.y"},
      {"mov r1.x___, v0.x\nmov o0.xy__, r1.xx\n", nullptr},
      {"mov r1.___w, v0.x\nrcp r2, r1.xyzw\nmov o0, r2\n", nullptr},  // scalar: the w select
      {"mov r1.x___, v0.x\nrcp r2, r1\nmov o0, r2\n", "r1.w"},
      {"mov r1.xyz_, v0\ndp3 r2.x___, r1, r1\nmov o0.x___, r2.x\n", nullptr},
      {"mov r1.xyz_, v0\ndp4 r2.x___, r1, r1\nmov o0.x___, r2.x\n", "r1.w"},
      {"mov o0, v1\n", "v1.x"},  // an input the test did not give
      {"mov x0[0], v0\nmov o0, x0[1]\n", "x0[1].x"},
  };
  for (const Case& c : cases) {
    IlEvaluator e;
    e.strictReads = true;
    e.SetInput(kInput, 0, {F(1), F(2), F(3), F(4)});
    const bool ran = e.RunProgram(
        Image(std::string("il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
                          "dcl_indexed_temp_array x0[2]\n") +
              c.code + "endmain\n"));
    EXPECT_EQ(ran, c.fault == nullptr) << c.code << e.error;
    if (c.fault != nullptr) {
      EXPECT_NE(e.error.find(c.fault), std::string::npos) << c.code << e.error;
    }
  }
}

// Declarations, inputs, constant buffers (plain and relative), indexed
// temporaries, textures through the shared procedural texture, size
// queries, and discard, in one program as the hardware compiler receives it.
TEST(IlEvaluatorProgram, RunsTheWholeImage) {
  const std::vector<uint32_t> image = Image(
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\ndcl_output_generic o1\ndcl_output_generic o2\ndcl_output_generic o3\n"
      "dcl_resource_id(1)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "dcl_resource_id(2)_type(2darray)_fmtx(sint)_fmty(sint)_fmtz(sint)_fmtw(sint)\n"
      "dcl_resource_id(3)_type(cubemap)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "dcl_cb cb0[4]\n"
      "dcl_indexed_temp_array x0[3]\n"
      "dcl_literal l0, 0x00000001, 0x00000002, 0x3F000000, 0x00000000\n"
      "sample_l_resource(1)_sampler(1) r1, v0.xyyy, l0.z\n"
      "mov x0[1], r1\n"
      "mov r2.x___, l0.x\n"
      "mov r3, x0[r2.x]\n"
      "add r5, r3, cb0[r2.x+1]\n"
      "mov o0, r5\n"
      "resinfo_resource(1)_uint r6, l0.x\n"
      "mov o1, r6\n"
      "mov r7, l0.xyxw\n"
      "load_resource(2)_sampler(0) r8, r7\n"
      "mov o2, r8\n"
      "sample_c_resource(3)_sampler(3) r9, v0.xyzz, cb0[0].x\n"
      "mov o3, r9\n"
      "lt r10.x___, v0.z, l0.w\n"
      "discard_logicalnz r10.x\n"
      "endmain\n");
  for (const float z : {1.0f, -1.0f}) {
    const auto prepare = [z](IlEvaluator& e) {
      e.strictReads = true;
      e.SetInput(kInput, 0, {F(0.25f), F(0.75f), F(z), F(1)});
      e.SetConstant(0, 0, {F(0.4f), 0, 0, 0});
      e.SetConstant(0, 2, {F(1), F(2), F(3), F(4)});
    };
    IlEvaluator e;
    prepare(e);
    ASSERT_TRUE(e.RunProgram(image)) << e.error;
    EXPECT_EQ(e.discarded, z < 0);

    eval::SampleRequest r;
    r.coords[0] = 0.25f;
    r.coords[1] = 0.75f;
    r.mode = eval::LodMode::Explicit;
    r.lod = 0.5f;
    const eval::Word4 texel = eval::Sample(1, eval::TexDim::D2, r);
    Value expected{};
    for (size_t i = 0; i < 4; ++i) expected[i] = eval::FAdd(texel[i], F(static_cast<float>(i + 1)));
    EXPECT_EQ(e.Reg(kOutput, 0), expected);
    EXPECT_EQ(e.Reg(kOutput, 1), (Value{8, 4, 0, 5}));  // level 1 of the 16x8 chain
    const int32_t at[4] = {1, 2, 1, 0};
    EXPECT_EQ(e.Reg(kOutput, 2), eval::Texel(2, eval::TexDim::D2Array, at, 0, eval::TexFormat::Int));
    eval::SampleRequest cube;
    cube.coords[0] = 0.25f;
    cube.coords[1] = 0.75f;
    cube.coords[2] = z;
    EXPECT_EQ(e.Reg(kOutput, 3), eval::SampleCompare(3, eval::TexDim::Cube, cube, F(0.4f)));

    // With the sampler's compare mode off, sample_c is a plain sample.
    IlEvaluator off;
    prepare(off);
    off.compareMode = false;
    ASSERT_TRUE(off.RunProgram(image)) << off.error;
    EXPECT_EQ(off.Reg(kOutput, 3), eval::Sample(3, eval::TexDim::Cube, cube));
  }
}

// Per-vertex inputs by vertex and register; every emit records the outputs.
TEST(IlEvaluatorProgram, GeometryEmitsAndCuts) {
  const std::vector<uint32_t> image = Image(
      "il_gs_2_0\ndcl_input_generic v[2][1]\ndcl_stream 0\ndcl_output_topology_line_strip\n"
      "dcl_max_output_vertex_count(2)\ndcl_output_generic o0\ndcl_input_primitive_line\n"
      "dcl_literal l0, 0x00000000, 0x00000002, 0x00000001, 0x00000000\n"
      "mov r1.x___, l0.x\nwhileloop\nilt r2.x___, r1.x, l0.y\nbreak_logicalz r2.x\n"
      "mov o0, v[r1.x+0][1]\nemit_stream 0\niadd r1.x___, r1.x, l0.z\nendloop\ncut_stream 0\nendmain\n");
  IlEvaluator e;
  e.strictReads = true;
  e.SetInput(kInput, (0u << 16) + 1, {F(1), F(2), F(3), F(4)});
  e.SetInput(kInput, (1u << 16) + 1, {F(5), F(6), F(7), F(8)});
  ASSERT_TRUE(e.RunProgram(image)) << e.error;
  ASSERT_EQ(e.emits.size(), 3u);
  EXPECT_EQ(e.emits[0].outputs.at(0), (Value{F(1), F(2), F(3), F(4)}));
  EXPECT_EQ(e.emits[1].outputs.at(0), (Value{F(5), F(6), F(7), F(8)}));
  EXPECT_TRUE(e.emits[2].cut);
}

TEST(IlEvaluatorProgram, FailsOnWhatItDoesNotModel) {
  const char* cases[] = {
      "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "fetch4_resource(0)_sampler(0) r1, v0\n",        // gathers
      "sample_resource(5)_sampler(5) r1, v0\n",        // an undeclared resource
      "dsx r1, v0\n",                                  // a derivative outside a quad
  };
  for (const char* code : cases) {
    IlEvaluator e;
    e.SetInput(kInput, 0, {});
    EXPECT_FALSE(e.RunProgram(Image(std::string("il_ps_2_0\ndcl_input_generic_interp(linear) v0\n") + code +
                                    "endmain\n")))
        << code;
    EXPECT_FALSE(e.error.empty());
  }
}

// Lanes 0-3 are the quad's top-left, top-right, bottom-left and
// bottom-right pixels.
TEST(IlEvaluatorQuad, DerivativesAcrossTheQuad) {
  const std::vector<uint32_t> image = Image(
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\ndcl_output_generic o1\ndcl_output_generic o2\ndcl_output_generic o3\n"
      "dsx r1, v0\ndsy r2, v0\nfwidth r3, v0\ndsx_fine r4, v0\n"
      "mov o0, r1\nmov o1, r2\nmov o2, r3\nmov o3, r4\nendmain\n");
  std::array<IlEvaluator, 4> lanes;
  // x: 2 per column step, 3 per row step; y: a value only the bottom-right lane changes.
  const float values[4][2] = {{0, 0}, {2, 0}, {3, 0}, {5, 10}};
  for (size_t l = 0; l < 4; ++l) {
    lanes[l].strictReads = true;
    lanes[l].SetInput(kInput, 0, {F(values[l][0]), F(values[l][1]), 0, 0});
  }
  std::string error;
  ASSERT_TRUE(IlEvaluator::RunQuad(lanes, image, &error)) << error;
  for (size_t l = 0; l < 4; ++l) {
    EXPECT_EQ(lanes[l].Reg(kOutput, 0)[0], F(2)) << l;  // coarse: the top row for every lane
    EXPECT_EQ(lanes[l].Reg(kOutput, 1)[0], F(3)) << l;
    EXPECT_EQ(lanes[l].Reg(kOutput, 2)[0], F(5)) << l;
    EXPECT_EQ(lanes[l].Reg(kOutput, 0)[1], 0u) << l;
    EXPECT_EQ(lanes[l].Reg(kOutput, 3)[1], F(l >= 2 ? 10 : 0)) << l;  // fine: each its own row
  }
}

// Evaluations at the centroid (the centre) and at an offset along the
// quad's gradients, each lane from its own value.
TEST(IlEvaluatorQuad, EvaluationsAtTheCentroidAndAtAnOffset) {
  const std::vector<uint32_t> image = Image(
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\ndcl_output_generic o1\n"
      "dcl_literal l0, 0x3E800000, 0xBF000000, 0x00000000, 0x00000000\n"
      "eval_centroid r1, v0\neval_snapped r2, v0, l0\nmov o0, r1\nmov o1, r2\nendmain\n");
  std::array<IlEvaluator, 4> lanes;
  // 4 per column step, 8 per row step.
  const float values[4] = {1, 5, 9, 13};
  for (size_t l = 0; l < 4; ++l) {
    lanes[l].strictReads = true;
    lanes[l].SetInput(kInput, 0, {F(values[l]), F(values[l]), F(values[l]), F(values[l])});
  }
  std::string error;
  ASSERT_TRUE(IlEvaluator::RunQuad(lanes, image, &error)) << error;
  for (size_t l = 0; l < 4; ++l) {
    EXPECT_EQ(lanes[l].Reg(kOutput, 0)[0], F(values[l])) << l;
    EXPECT_EQ(lanes[l].Reg(kOutput, 1)[0], F(values[l] + 4 * 0.25f - 8 * 0.5f)) << l;  // offset (0.25, -0.5)
  }
}

TEST(IlEvaluatorQuad, DerivativeInDivergentFlowFails) {
  const std::vector<uint32_t> image =
      Image("il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
            "if_logicalnz v0.w\ndsx r1, v0\nmov o0, r1\nendif\nendmain\n");
  std::array<IlEvaluator, 4> lanes;
  for (size_t l = 0; l < 4; ++l) lanes[l].SetInput(kInput, 0, {0, 0, 0, l == 3 ? 0u : 1u});
  std::string error;
  EXPECT_FALSE(IlEvaluator::RunQuad(lanes, image, &error));
  EXPECT_NE(error.find("divergent"), std::string::npos) << error;
  // A discarding lane keeps running as a helper, so the quad still derives.
  const std::vector<uint32_t> helper =
      Image("il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
            "discard_logicalnz v0.w\ndsx r1, v0\nmov o0, r1\nendmain\n");
  std::array<IlEvaluator, 4> quad;
  for (size_t l = 0; l < 4; ++l) quad[l].SetInput(kInput, 0, {F(static_cast<float>(l)), 0, 0, l == 0 ? 1u : 0u});
  ASSERT_TRUE(IlEvaluator::RunQuad(quad, helper, &error)) << error;
  EXPECT_TRUE(quad[0].discarded);
  EXPECT_EQ(quad[3].Reg(kOutput, 0)[0], F(1));
}

// Where the IL reads an operation its own way.
TEST(IlEvaluatorOperations, IlReadings) {
  struct Case {
    const char* line;  // r1 from v0
    Value input;
    uint32_t expected;  // r1.x
  } cases[] = {
      {"rcp_zeroop(fltmax) r1, v0.x", {0, 0, 0, 0}, F(FLT_MAX)},
      {"rcp_zeroop(zero) r1, v0.x", {0, 0, 0, 0}, 0},
      {"rcp_zeroop(infinity) r1, v0.x", {0, 0, 0, 0}, 0x7f800000u},
      {"log_zeroop(fltmax) r1, v0.x", {0, 0, 0, 0}, F(-FLT_MAX)},
      {"div_zeroop(fltmax) r1, v0.x, v0.y", {F(-0.5f), 0, 0, 0}, F(-FLT_MAX * 0.5f)},
      {"div_zeroop(inf_else_max) r1, v0.x, v0.y", {F(-2), 0, 0, 0}, 0xff800000u},
      {"div_zeroop(zero) r1, v0.x, v0.y", {F(2), 0x7f800000u, 0, 0}, 0},
      {"sqrt r1, v0", {F(4), 0, 0, F(9)}, F(3)},  // scalar: the w select, every component
      {"mod r1, v0.x, v0.y", {F(-7), F(3), 0, 0}, F(-1)},
      {"mod r1, v0.x, v0.y", {F(-7), 0, 0, 0}, F(-7)},
      {"round_nearest r1, v0", {F(2.5f), 0, 0, 0}, F(2)},
      {"clg r1, v0", {F(-0.5f), 0, 0, 0}, 0x80000000u},
      {"ftoi r1, v0", {0x7fc00000u, 0, 0, 0}, 0},
      {"ftou r1, v0", {F(-5), 0, 0, 0}, 0},
      {"ishl r1, v0.x, v0.y", {1, 33, 0, 0}, 2},
      {"udiv r1, v0.x, v0.y", {7, 0, 0, 0}, 0xffffffffu},
      {"min r1, v0.x, v0.y", {0x7fc00000u, F(1), 0, 0}, F(1)},
      {"mov r1, v0_abs", {F(-2), 0, 0, 0}, F(2)},
      {"mov r1, v0.xyzw_divcomp(w)", {F(3), 0, 0, F(2)}, F(1.5f)},
      // A select of bit patterns whose negate is a float one: the sign bit flips.
      {"cmov_logical r1, v0.x, v0.y_neg(xyzw), v0.z", {1, 5, 0, 0}, 0x80000005u},
      {"cmov_logical r1, v0.x, v0.y, v0.z_neg(xyzw)", {0, 0, 0, 0}, 0x80000000u},
  };
  for (const Case& c : cases) {
    IlEvaluator e;
    e.SetInput(kInput, 0, c.input);
    ASSERT_TRUE(e.RunProgram(Image(std::string("il_ps_2_0\ndcl_input_generic_interp(linear) v0\n") + c.line +
                                   "\nendmain\n")))
        << c.line << ": " << e.error;
    EXPECT_EQ(e.Reg(4, 1)[0], c.expected) << c.line << std::hex << " gave " << e.Reg(4, 1)[0];
  }
}

}  // namespace
}  // namespace orv::SCL::testing
