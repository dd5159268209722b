// Targets 11 and 12 through the product: SCCreateCompiler builds the
// scalar/vector chips' models, and a compile ends with the internal status
// (in the translation after the hand-over, not part of this build), with
// the IR valid after every step it took, no code and nothing leaked.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ilasm/tests/assemble_helper.h"
#include "sc/core/ir_validate.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/scalar_back_end_chip.h"
#include "sc/core/tests/test_chip.h"
#include "sc/core/zelvan_stage_record.h"
#include "sc/driver/compile_driver.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::testing {
namespace {

struct Steps {
  std::vector<std::string> names;
  std::string invalid;
};

void Observe(void* user, const char* step, CFG* cfg) {
  auto* steps = static_cast<Steps*>(user);
  steps->names.emplace_back(step);
  if (!cfg || !steps->invalid.empty()) return;
  const IrReport report = ValidateIR(*cfg);
  if (!report.Ok()) steps->invalid = std::string(step) + ": " + report.Text();
}

// A compiler for one target made through the product; going out of scope it
// is destroyed and must have handed back all it took from the client.
struct OndrelTarget {
  TrackingClient client;
  SCHandle* handle = nullptr;

  explicit OndrelTarget(uint32_t target) {
    client.record.target = target;
    handle = SCCreateCompiler(&client.record, &client, 0);
  }
  OndrelTarget(const OndrelTarget&) = delete;
  OndrelTarget& operator=(const OndrelTarget&) = delete;
  ~OndrelTarget() {
    if (!handle) return;
    EXPECT_EQ(SCDestroyCompiler(handle), 0);
    EXPECT_TRUE(client.live.empty());
  }
  void Release(const SCCompileOutput& output) {
    if (output.code) client.record.release(&client, output.code);
  }
};

// The input of a compile of `il`, with the client's description when one is
// given (an empty one: none).
SCCompileInput ProgramInput(const tamsel::test::Assembled& il, const std::vector<uint32_t>* description = nullptr) {
  SCCompileInput input{};
  input.program = il.words.data();
  input.programWord = static_cast<uint32_t>(il.words.size());
  if (description) {
    input.targetDescription = description->empty() ? nullptr : description->data();
    input.targetDescriptionWords = static_cast<uint32_t>(description->size());
  }
  return input;
}

struct ObservedCompile {
  int32_t result = 0;
  Steps steps;
  std::unique_ptr<SCCompileOutput> output = std::make_unique<SCCompileOutput>();
  bool Reached(const char* step) const {
    return std::find(steps.names.begin(), steps.names.end(), step) != steps.names.end();
  }
};

// One compile with the IR validated after every step it takes.
ObservedCompile CompileObserved(SCHandle* handle, SCCompileInput input) {
  ObservedCompile r;
  SetProductDriverObserver(&Observe, &r.steps);
  r.result = SCCompileShader(handle, &input, r.output.get());
  SetProductDriverObserver(nullptr, nullptr);
  return r;
}

// One program assembled and compiled on targets 11 and 12, the IR valid
// after every step; `check` looks at each finished compile.
template <typename Check>
void CompileOnBothTargets(const std::string& text, Check check) {
  const tamsel::test::Assembled il = tamsel::test::Assemble(text);
  ASSERT_EQ(il.result, 1) << il.error;
  for (uint32_t chip : {11u, 12u}) {
    SCOPED_TRACE(chip);
    OndrelTarget target(chip);
    SCHandle* handle = target.handle;
    ASSERT_NE(handle, nullptr);
    const ObservedCompile r = CompileObserved(handle, ProgramInput(il));
    EXPECT_TRUE(r.steps.invalid.empty()) << r.steps.invalid;
    check(r, *handle->compiler, il);
    target.Release(*r.output);
  }
}

void ExpectCode(const ObservedCompile& r, const Compiler& c, const tamsel::test::Assembled&) {
  EXPECT_EQ(r.result, 0) << "stopped with " << c.status << " value " << c.failureValue;
  EXPECT_NE(r.output->code, nullptr);
}

struct Case {
  uint32_t target;
  int32_t generation;
  const char* il;
};

TEST(OndrelCompile, TargetsBuildTheModelAndStopWithTheInternalStatus) {
  const Case cases[] = {
      {11, 10, "il_ps_2_0\nmov r0, r1\nend\n"},
      {12, 12, "il_ps_2_0\nmov r0, r1\nend\n"},
      {11, 10, "il_vs_2_0\nmov o0, v0\nend\n"},
      {12, 12, "il_vs_2_0\nmov o0, v0\nend\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "target " << k.target << "\n" << k.il);
    const tamsel::test::Assembled il = tamsel::test::Assemble(k.il);
    ASSERT_EQ(il.result, 1) << il.error;
    OndrelTarget target(k.target);
    SCHandle* handle = target.handle;
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->compiler->status, 0);
    HwLimits* chip = handle->compiler->chip;
    ASSERT_NE(chip, nullptr);
    ASSERT_NE(chip->AsScalarBackEndChip(), nullptr);
    EXPECT_EQ(chip->AsScalarBackEndChip()->GenerationIndex(), k.generation);
    EXPECT_EQ(chip->flagWord & 0x09000000u, 0x09000000u);

    // With and without a description (word 21 ES or LS, stream-out enabled
    // with one element).
    std::vector<uint32_t> words(2616, 0);
    words[2] = 256;  // the register files
    words[3] = 104;
    words[4] = 16;  // user registers, inline or table descriptors
    words[20] = 0x3;
    words[40] = 16;  // entries the list holds
    words[22] = 0x8;
    words[49] = 1;
    for (int32_t hardwareStage : {-1, 2, 0}) {
      const bool described = hardwareStage >= 0;
      if (described) words[21] = static_cast<uint32_t>(hardwareStage);
      const ObservedCompile r = CompileObserved(handle, ProgramInput(il, described ? &words : nullptr));
      const int32_t status = handle->compiler->status;
      EXPECT_EQ(r.result, SCHandle::MapStatus(status));
      // The chip's steps are all done; the back end either finishes, handing
      // the code over in the record's head, or stops where a step is not
      // built (13) or the registers do not fit without spilling (3).
      ASSERT_FALSE(r.steps.names.empty());
      EXPECT_TRUE(r.Reached("CreateAllocationInstructions"));
      EXPECT_TRUE(r.steps.invalid.empty()) << r.steps.invalid;
      if (status == 0) {
        EXPECT_EQ(r.steps.names.back(), "WriteStageOutputRecord");
        ASSERT_NE(r.output->code, nullptr);
        EXPECT_GT(r.output->codeBytes, 0u);
        target.Release(*r.output);
      } else {
        EXPECT_TRUE(status == kStatusInternal || status == 3) << status;
        EXPECT_EQ(r.output->code, nullptr);
      }
    }
  }
}

// Programs that reach the model's translation hooks (conditions, kills,
// division, indexed arrays, calls, vertex inputs and constant buffers), and
// client descriptions of any content: a compile finishes or fails with its
// status, never crashes, and the IR is valid after every step it took.
constexpr const char* kPrograms[] = {
    "il_ps_2_0\nmov r0, r1\nend\n",
    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\nmov r0, v0\nif_logicalnz r0.x\n"
    "add r0, r0, v0\nelse\nmul r0, r0, v0\nendif\nmov o0, r0\nend\n",
    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\ndiscard_logicalnz v0.x\nmov o0, v0\nend\n",
    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\nftoi r0, v0\nudiv r1, r0, r0.yxzw\n"
    "umod r2, r0, r1\nifc_relop(lt) r1.x, r2.y\nmov r1, r2\nendif\nmov o0, r1\nend\n",
    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\ndcl_indexed_temp_array x0[8]\n"
    "ftoi r0, v0\nmov x0[r0.x+1], v0.yxzw\nadd r1, x0[r0.x+2], v0\nmov o0, r1\nend\n",
    "il_vs_2_0\ndcl_cb cb0[4]\ndcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
    "dcl_output_generic o1\nmul r0, cb0[0], v0.xxxx\nmad o0, cb0[3], v0.wwww, r0\nmov o1, v1\nend\n",
    "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\ncall 1\nmov o0, v0\nendmain\n"
    "func 1\nmov r1, v0\nret\nendfunc\nend\n",
};

TEST(OndrelCompile, ProgramsAndRandomDescriptionsEndCleanly) {
  std::mt19937 rng(109);
  for (const char* text : kPrograms) {
    SCOPED_TRACE(text);
    const tamsel::test::Assembled il = tamsel::test::Assemble(text);
    if (il.result != 1) {
      ADD_FAILURE() << il.error;
      continue;
    }
    for (uint32_t chip : {11u, 12u}) {
      OndrelTarget target(chip);
      ASSERT_NE(target.handle, nullptr);
      for (int round = 0; round < 4; ++round) {
        std::vector<uint32_t> words(round == 0 ? 0 : rng() % 2700);
        for (uint32_t& w : words) w = rng() % 3 ? rng() % 8 : rng();
        const ObservedCompile r = CompileObserved(target.handle, ProgramInput(il, &words));
        // A finished compile hands its code over; a failed one none.
        EXPECT_EQ(r.output->code != nullptr, r.result == 0);
        target.Release(*r.output);
        EXPECT_TRUE(r.steps.invalid.empty()) << r.steps.invalid;
      }
    }
  }
}

// Dot products are expanded before SSA on these chips and samples become
// image instructions: such programs get through the translation (and any
// later stop is not the translator's 13).
TEST(OndrelCompile, SamplesAndDotProductsGetThroughTheTranslation) {
  const char* programs[] = {
      "il_vs_2_0\ndcl_cb cb0[4]\ndcl_input_generic v0\ndcl_output_position o0\n"
      "dp4 o0.x, cb0[0], v0\ndp3 r0.x, cb0[1], v0\ndp4_ieee r1.x, cb0[2], v0\nmov o0.yzw, r0.xxx\nadd o0.y, r1.x, r0.x\nend\n",
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
      "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)\n"
      "dcl_literal l1, 0x00000000, 0x00000000, 0x00000000, 0x00000000\n"
      "sample_resource(0)_sampler(0) r1, v0.xyyy\n"
      "sample_resource(0)_sampler(0)_aoffimmi(1.0,-1.0,0.0) r2, v0.xyyy\n"
      "dsx r3.xy__, v0.xyyy\ndsy r4.xy__, v0.xyyy\n"
      "sample_g_resource(0)_sampler(0) r5, v0.xyyy, r3.xyyy, r4.xyyy\n"
      "resinfo_resource(0)_uint r6.xy__, l1.z\n"
      "dp3_ieee r7.x, r1, r2\nadd r1, r1, r5\nmul r1, r1, r7.xxxx\nitof r6, r6\nadd o0, r1, r6.xyxy\nend\n",
  };
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    CompileOnBothTargets(text, [](const ObservedCompile& r, const Compiler& c, const tamsel::test::Assembled&) {
      EXPECT_TRUE(r.Reached("TranslateProgram")) << "stopped with " << c.status << " value " << c.failureValue;
      EXPECT_EQ(r.output->code != nullptr, r.result == 0);
    });
  }
}

// The instance id (a system value in the input vector registers), the
// window position read at x, y and w (packed registers) and a compute
// shader's absolute thread id (thread and group ids) compile to code.
TEST(OndrelCompile, SystemValuesAndPackedPositionsCompile) {
  const char* programs[] = {
      "il_cs_2_0\ndcl_num_thread_per_group 64, 1, 1\ndcl_raw_uav_id(0)\nmov r0, vAbsTid\n"
      "uav_raw_store_id(0) mem.x, r0.x, r0.y\nend\n",
      "il_vs_2_0\ndcl_input_instanceid v0\ndcl_input_generic v1\ndcl_output_position o0\n"
      "dcl_output_generic o1\nitof r0.x, v0.x\nmul o0, v1, r0.xxxx\nmov o1, v0.xxxx\nend\n",
      "il_ps_2_0\ndclpi_x(*)_y(*)_z(*)_w(*)_center_invert vWinCoord0\ndcl_output_generic o0\n"
      "mov r0.x, vWinCoord0.x\nadd r0.y, vWinCoord0.y, vWinCoord0.w\nmov o0, r0.xyxy\nend\n",
  };
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    CompileOnBothTargets(text, ExpectCode);
  }
}

// A geometry shader reads its input vertices from the ES-GS ring, writes
// each vertex to the GS-VS ring and sends its emits, cut and done message:
// it compiles to code (no stage record is asked for, so no copy shader).
TEST(OndrelCompile, AGeometryShaderCompilesToCode) {
  const char* programs[] = {
      "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
      "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_output_position o0\n"
      "mov o0, v[0][0]\nemit\nmov o0, v[1][0]\nemit\nmov o0, v[2][0]\nemit\ncut\nend\n",
      // The vertex index a loop counter: the vertex offsets go through scratch.
      "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
      "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_output_position o0\n"
      "dcl_literal l0, 1, 0, 3, 0\nmov r3.x, l0.y\nwhileloop\nilt r4.x, r3.x, l0.z\nbreak_logicalz r4.x\n"
      "add o0, v[r3.x+0][0], v[1][0]\nemit\niadd r3.x, r3.x, l0.x\nendloop\nend\n",
  };
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    CompileOnBothTargets(text, ExpectCode);
  }
}

// A pixel shader's record lists the inputs it declared, by which the driver
// routes the previous stage's parameters; the constant one is marked flat.
TEST(OndrelCompile, APixelShadersRecordListsItsInputs) {
  const tamsel::test::Assembled il = tamsel::test::Assemble(
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_input_generic_interp(constant) v1\n"
      "dcl_output_generic o0\nadd o0, v0, v1\nend\n");
  ASSERT_EQ(il.result, 1) << il.error;
  constexpr uint32_t kFlat = 1u << 26;
  for (uint32_t chip : {11u, 12u}) {
    SCOPED_TRACE(chip);
    OndrelTarget target(chip);
    ASSERT_NE(target.handle, nullptr);
    auto record = std::make_unique<ZelvanStageRecord<ZelvanPixelBlock>>();
    record->head.size = kZelvanRecordSize<ZelvanPixelBlock>;
    SCCompileInput input = ProgramInput(il);
    ASSERT_EQ(SCCompileShader(target.handle, &input, &record->head), 0);
    const ZelvanPixelBlock& b = record->stage;
    ASSERT_EQ(b.inputEntryCount, 2u);
    EXPECT_NE(b.inputs[0] & kFlat, b.inputs[1] & kFlat);
    EXPECT_NE(b.inputs[0] >> 16 & 0xff, b.inputs[1] >> 16 & 0xff);  // their registers
    target.Release(record->head);
  }
}

// Geometry, compute, hull and domain shaders get past the hand-over; the
// IR is valid after every step.
TEST(OndrelCompile, OtherStagesReachTheHandOver) {
  const struct {
    const char* il;
    const char* lastStep;
    uint32_t value;  // 0: past the chip
  } cases[] = {
      {"il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
       "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_output_position o0\n"
       "mov o0, v[0][0]\nemit\nmov o0, v[1][0]\nemit\nmov o0, v[2][0]\nemit\ncut\nend\n",
       "CreateAllocationInstructions", 0},
      // The vertex index a loop counter: the vertex offsets go through scratch.
      {"il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
       "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_output_position o0\n"
       "dcl_literal l0, 1, 0, 3, 0\nmov r3.x, l0.y\nwhileloop\nilt r4.x, r3.x, l0.z\nbreak_logicalz r4.x\n"
       "add o0, v[r3.x+0][0], v[1][0]\nemit\niadd r3.x, r3.x, l0.x\nendloop\nend\n",
       "CreateAllocationInstructions", 0},
      {"il_cs_2_0\nmov r0, r1\nend\n", "CreateAllocationInstructions", 0},
      {"il_hs_2_0\nmov r0, r1\nend\n", "CreateAllocationInstructions", 0},
      {"il_ds_5_0\nmov r0, r1\nend\n", "CreateAllocationInstructions", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.il);
    const tamsel::test::Assembled il = tamsel::test::Assemble(k.il);
    ASSERT_EQ(il.result, 1) << il.error;
    for (uint32_t chip : {11u, 12u}) {
      OndrelTarget target(chip);
      SCHandle* handle = target.handle;
      ASSERT_NE(handle, nullptr);
      const ObservedCompile r = CompileObserved(handle, ProgramInput(il));
      const int32_t status = handle->compiler->status;
      EXPECT_EQ(r.result, SCHandle::MapStatus(status));
      // Finished, or stopped at a back-end step not built yet.
      EXPECT_TRUE(status == 0 || status == kStatusInternal) << status;
      EXPECT_TRUE(r.steps.invalid.empty()) << r.steps.invalid;
      ASSERT_FALSE(r.steps.names.empty());
      EXPECT_TRUE(r.Reached(k.lastStep));
      if (k.value != 0) {
        EXPECT_EQ(handle->compiler->failureValue, k.value);
      }
      EXPECT_EQ(r.output->code != nullptr, status == 0);
      target.Release(*r.output);
    }
  }
}

// Domain shaders with the descriptor flag (description word 22 bit 1) get
// the LDS copy of their body; as export and as vertex-stage shaders every
// step keeps the IR valid and the compile gets past the hand-over. The patch cull check (option 205) needs the
// driver's buffer, which no description word names: it fails with 13.
TEST(OndrelCompile, DomainShaderBranchesReachTheHandOver) {
  const char* programs[] = {
      "il_ds_5_0\nmov r0, r1\nend\n",
      "il_ds_5_0\ndcl_output_generic o1\nmov o1, vDomain\nend\n",
  };
  for (const char* text : programs) {
    const tamsel::test::Assembled il = tamsel::test::Assemble(text);
    ASSERT_EQ(il.result, 1) << il.error;
    for (uint32_t chip : {11u, 12u}) {
      for (uint32_t hardwareStage : {2u, 4u}) {
        for (bool cull : {false, true}) {
          SCOPED_TRACE(::testing::Message() << text << chip << " " << hardwareStage << " " << cull);
          OndrelTarget target(chip);
          SCHandle* handle = target.handle;
          ASSERT_NE(handle, nullptr);
          std::vector<uint32_t> words(64, 0);
          words[2] = 256;
          words[3] = 104;
          words[4] = 16;
          words[20] = 0x3;
          words[40] = 16;
          words[21] = hardwareStage;
          words[22] = 0x2;
          std::vector<uint32_t> options(97, 0);
          constexpr uint32_t kCullRequest = 89;  // option 205
          if (cull) options[kCullRequest / 32] |= 1u << (kCullRequest % 32);
          SCCompileInput input = ProgramInput(il, &words);
          input.optionWords = options.data();
          const ObservedCompile r = CompileObserved(handle, input);
          const int32_t status = handle->compiler->status;
          EXPECT_EQ(r.result, SCHandle::MapStatus(status));
          EXPECT_TRUE(r.steps.invalid.empty()) << r.steps.invalid;
          if (cull) {
            EXPECT_EQ(status, kStatusInternal);
          } else {
            EXPECT_TRUE(status == 0 || status == kStatusInternal) << status;
            EXPECT_TRUE(r.Reached("CreateAllocationInstructions"));
          }
          target.Release(*r.output);
        }
      }
    }
  }
}

// Calls, one nested in a subroutine: both targets run the call-depth guard
// and keep the IR valid through every later step.
TEST(OndrelCompile, CallsAreGuarded) {
  const tamsel::test::Assembled il = tamsel::test::Assemble(
      "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\nmov r1, v0\ncall 1\ncall 2\n"
      "mov o0, r1\nendmain\nfunc 1\ncall 2\nadd r1, r1, v0\nret\nendfunc\nfunc 2\nmul r1, r1, v0\nret\n"
      "endfunc\nend\n");
  ASSERT_EQ(il.result, 1) << il.error;
  for (uint32_t chip : {11u, 12u}) {
    SCOPED_TRACE(chip);
    OndrelTarget target(chip);
    SCHandle* handle = target.handle;
    ASSERT_NE(handle, nullptr);
    const ObservedCompile r = CompileObserved(handle, ProgramInput(il));
    // Calls are linked, but a program with calls that would spill ends in 3.
    const int32_t status = handle->compiler->status;
    EXPECT_TRUE(status == 0 || status == 3 || status == kStatusInternal) << status;
    EXPECT_TRUE(r.steps.invalid.empty()) << r.steps.invalid;
    EXPECT_TRUE(r.Reached("GuardCallDepth"));
    EXPECT_TRUE(r.Reached("CreateAllocationInstructions"));
    target.Release(*r.output);
  }
}

// Pixel shaders with functions as the front end writes them: main's
// `endmain`, then the bodies, the calls inlined through the search for them.
// The driver's IL patch closes the program with `end` and then both targets
// compile to code; without it the search runs out of program and the compile
// fails with 13 at the instruction it stopped at, as on every target.
TEST(OndrelCompile, FrontEndFunctionsCompile) {
  const struct {
    const char* what;
    const char* il;
  } programs[] = {
      {"void calls in both arms of a selection",
       "il_ps_2_0\ndcl_output_generic o0\ndcl_literal l1, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000\n"
       "dcl_literal l2, 0, 0, 0, 0\nif_logicalnz cb0[0].x\ncall 0\nelse\ncall 1\nendif\nmov o0, r1\nendmain\n"
       "func 0\nmov r1, l1\nendfunc\nfunc 1\nmov r1, l2\nendfunc\n"},
      {"a call under two loops and an if, returning through ret_dyn",
       "il_ps_2_0\ndcl_input_generic_interp(linear) v0\ndcl_output_generic o0\n"
       "dcl_literal l1, 0, 0, 0, 0\ndcl_literal l5, 1, 1, 1, 1\ndcl_literal l6, 0, 0xFFFFFFFF, 6, 0\n"
       "mov r4, l1\nmov r8.x___, l1.x\nwhileloop\niadd r8.x___, l5, r8.x\nmov r15.x___, l1.x\nwhileloop\n"
       "mov r16.x___, l1.x\nilt r17.x___, r15.x, l5.x\nif_logicalnz r17.x\ncall 0\nilt r19.x___, r15.x, r3.x\n"
       "if_logicalnz r19.x\nmov r16.x___, l6.y\nendif\nendif\nbreak_logicalz r16.x\nadd r4, r4, v0\n"
       "iadd r15.x___, l5, r15.x\nendloop\nilt r21.x___, r8.x, l6.z\nbreak_logicalz r21.x\nendloop\n"
       "mov o0, r4\nendmain\nfunc 0\nmov r1.x___, l1.x\niadd r1.x___, l5, r1.x\nmov r3.x___, r1.x\nret_dyn\n"
       "endfunc\n"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.what);
    CompileOnBothTargets(std::string(p.il) + "end\n", ExpectCode);
    CompileOnBothTargets(p.il, [](const ObservedCompile& r, const Compiler& c, const tamsel::test::Assembled& il) {
      EXPECT_NE(r.result, 0);
      EXPECT_EQ(c.status, kStatusInternal);
      EXPECT_EQ(c.failureValue, il.words.size());
      EXPECT_EQ(r.output->code, nullptr);
    });
  }
}

// Client descriptions of any content are bounded: a compile fails with its
// status, never crashes.
TEST(OndrelCompile, RandomDescriptionsFailCleanly) {
  const tamsel::test::Assembled il = tamsel::test::Assemble("il_ps_2_0\nmov r0, r1\nend\n");
  ASSERT_EQ(il.result, 1) << il.error;
  std::mt19937 rng(109);
  for (uint32_t chip : {11u, 12u}) {
    OndrelTarget target(chip);
    SCHandle* handle = target.handle;
    ASSERT_NE(handle, nullptr);
    for (int round = 0; round < 8; ++round) {
      std::vector<uint32_t> words(rng() % 2700);
      for (uint32_t& w : words) w = rng() % 3 ? rng() % 8 : rng();
      SCCompileInput input = ProgramInput(il, &words);
      auto output = std::make_unique<SCCompileOutput>();
      // A description without room for the user data fails with the
      // client-capacity status, one without registers with 3; anything else
      // finishes or stops at a step not built.
      const int32_t result = SCCompileShader(handle, &input, output.get());
      const int32_t status = handle->compiler->status;
      EXPECT_TRUE(status == 0 || status == 3 || status == kStatusInternal || status == kStatusClientCapacity)
          << status;
      EXPECT_EQ(result, SCHandle::MapStatus(status));
      target.Release(*output);
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing
