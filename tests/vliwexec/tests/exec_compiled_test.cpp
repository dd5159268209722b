// Programs the hardware compiler makes from small IL, run on the executor on
// chips 32, 36 and 40 (the TovanA and UlvanA encodings) with results worked
// out by hand: a while loop with a per-lane break and an if/else, indexed
// temporaries through scratch memory, constant-buffer fetches, the
// transcendental unit with its angle reduction; the software forms of loops
// and ifs that a small client stack forces, against the IL evaluator.
#include <cmath>
#include <memory>

#include "analysis/chips/chip_table.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "ilasm/tests/assemble_helper.h"
#include "sc/core/chip_select.h"
#include "sc/core/compile_request.h"
#include "sc/core/compiler.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "tests/vliwexec/tests/exec_builder.h"

namespace orv::vliwexec::test {
namespace {

struct Compiled {
  std::vector<std::uint8_t> code;
  std::vector<std::uint8_t> copy;  // a geometry shader's copy program
  DisasmTarget target = DisasmTarget::TovanA;
};

// `stackElements` > 0: the client's stage state names that control-flow
// stack (its target description's stack word); 0 compiles without a
// description, so the stack is unbounded.
Compiled Compile(const std::string& text, int chipId, std::uint32_t stackElements = 0) {
  Compiled out;
  const tamsel::test::Assembled il = tamsel::test::Assemble(text);
  EXPECT_EQ(il.result, 1) << il.error;
  ChipRecord chip{};
  EXPECT_TRUE(LookupChipRecord(chipId, &chip));
  out.target = ChipToDisasmTarget(static_cast<std::uint32_t>(chipId));
  orv::sc::testing::TrackingClient client;
  client.record.target = orv::sc::ChipToSCTarget(chip.family, chip.revision);
  orv::sc::SCHandle* handle = ::SCCreateCompiler(&client.record, &client, 0);
  if (handle == nullptr) {
    ADD_FAILURE() << "no compiler for chip " << chipId;
    return out;
  }
  orv::sc::SCCompileInput input{};
  input.program = il.words.data();
  input.programWord = static_cast<std::uint32_t>(il.words.size());
  std::vector<std::uint32_t> description;
  if (stackElements > 0) {
    description.assign(orv::sc::TargetDescriptionWord::kStackSize + 1, 0);
    description[orv::sc::TargetDescriptionWord::kStackSize] = stackElements;
    input.targetDescription = description.data();
    input.targetDescriptionWords = static_cast<std::uint32_t>(description.size());
  }
  auto output = std::make_unique<orv::sc::SCCompileOutput>();
  EXPECT_EQ(::SCCompileShader(handle, &input, output.get()), 0) << "chip " << chipId;
  if (output->code) out.code.assign(output->code, output->code + output->codeBytes);
  if (output->copyShaderCode)
    out.copy.assign(output->copyShaderCode, output->copyShaderCode + output->copyShaderCodeBytes);
  client.record.release(client.record.userData, output->code);
  client.record.release(client.record.userData, output->copyShaderCode);
  EXPECT_EQ(::SCDestroyCompiler(handle), 0);
  return out;
}

ExecResult RunCompiled(const Compiled& c, const ExecEnvironment& env, orv::vliw::StageKind stage) {
  ExecProgram p;
  p.target = c.target;
  p.code = c.code.data();
  p.size = static_cast<std::uint32_t>(c.code.size());
  p.stage = stage;
  return RunProgram(p, env);
}

constexpr int kChips[] = {32, 36, 40};

// Pixel input v0 arrives in R0.
ExecEnvironment PixelLanes(std::uint32_t n, std::vector<Vec4> v0) {
  ExecEnvironment env;
  env.strict = true;
  for (std::uint32_t i = 0; i < n; ++i) env.laneInputs.push_back({{0, v0[i]}});
  return env;
}

// Counts i up to v0.y (at most 4), adding 1 to r0 each trip; then doubles
// or square-roots by the sum: lanes leave the loop on different trips and
// take both sides of the if.
TEST(ExecCompiled, WhileLoopWithBreakAndIfElse) {
  const std::string il =
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\n"
      "dcl_literal l0, 0, 1, 4, 2\n"
      "dcl_literal l1, 0.0, 1.0, 4.0, 2.0\n"
      "mov r0, v0\n"
      "mov r1, l0\n"
      "whileloop\n"
      "  ilt r2.x, r1.z, r1.x\n"
      "  break_logicalnz r2.x\n"
      "  add r0, r0, l1.y\n"
      "  iadd r1.x, r1.x, r1.y\n"
      "  ige r3.x, r1.x, v0.y\n"
      "  if_logicalnz r3.x\n"
      "    break\n"
      "  endif\n"
      "endloop\n"
      "ge r4.x, r0.x, l1.w\n"
      "if_logicalnz r4.x\n"
      "  mul r0, r0, l1.z\n"
      "else\n"
      "  sqrt r0.y, r0.y\n"
      "endif\n"
      "mov o0, r0\n"
      "end\n";
  // v0.x is the start value, v0.y (an integer) the trip limit.
  const std::vector<Vec4> in = {{F(-3.0f), 1, F(9.0f), F(1.0f)},
                                {F(0.0f), 2, F(16.0f), F(1.0f)},
                                {F(-10.0f), 3, F(4.0f), F(1.0f)},
                                {F(5.0f), 9, F(2.0f), F(1.0f)}};
  for (int chip : kChips) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    ASSERT_FALSE(c.code.empty());
    const ExecResult r = RunCompiled(c, PixelLanes(4, in), orv::vliw::kStagePixel);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      // Trips: min(v0.y, 5) where the ilt test stops at i > 4.
      const int trips = std::min<int>(static_cast<int>(in[l][1]), 5);
      float x, y, z, w;
      std::memcpy(&x, &in[l][0], 4);
      std::memcpy(&z, &in[l][2], 4);
      std::memcpy(&w, &in[l][3], 4);
      std::uint32_t yIn = in[l][1];
      std::memcpy(&y, &yIn, 4);
      x += trips, y += trips, z += trips, w += trips;
      float out[4];
      if (x >= 2.0f) {
        out[0] = x * 4, out[1] = y * 4, out[2] = z * 4, out[3] = w * 4;
      } else {
        out[0] = x, out[1] = std::sqrt(y), out[2] = z, out[3] = w;
      }
      const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
      ASSERT_NE(e, nullptr);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(e->value[k], F(out[k])) << "lane " << l << " channel " << k;
    }
  }
}

// A subroutine called under a per-lane test that returns from inside its
// loop on some lanes: a returned lane keeps what it had, skips the rest of
// the loop and the code after it; the others run the loop out.
TEST(ExecCompiled, SubroutineReturningFromInsideALoop) {
  const std::string il =
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\n"
      "dcl_literal l0, 0.0, 1.0, 2.0, 4.0\n"
      "dcl_literal l1, -1.0, -1.0, -1.0, -1.0\n"
      "mov r0, v0\n"
      "ge r1.x, r0.y, l0.x\n"
      "if_logicalnz r1.x\n"
      "  call 1\n"
      "endif\n"
      "mov o0, r0\n"
      "endmain\n"
      "func 1\n"
      "  whileloop\n"
      "    ge r2.x, r0.z, l0.w\n"
      "    break_logicalnz r2.x\n"
      "    lt r2.y, r0.w, l0.x\n"
      "    if_logicalnz r2.y\n"
      "      ret_dyn\n"
      "    endif\n"
      "    add r0.x, r0.x, l0.y\n"
      "    add r0.z, r0.z, l0.y\n"
      "    add r0.w, r0.w, l1.x\n"
      "  endloop\n"
      "  mul r0.y, r0.y, l0.z\n"
      "ret\n"
      "end\n";
  struct Lane {
    float in[4], out[4];
  };
  const Lane lanes[] = {
      {{0, 1, 0, 10}, {4, 2, 4, 6}},            // runs the loop out
      {{0, 1, 0, 1.5f}, {2, 1, 2, -0.5f}},      // returns on the third trip
      {{5, -1, 0, 0}, {5, -1, 0, 0}},           // not called
      {{0, 3, 3.5f, -1}, {0, 3, 3.5f, -1}},     // returns on the first trip
  };
  std::vector<Vec4> in;
  for (const Lane& l : lanes) in.push_back({F(l.in[0]), F(l.in[1]), F(l.in[2]), F(l.in[3])});
  for (int chip : kChips) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    ASSERT_FALSE(c.code.empty());
    const ExecResult r = RunCompiled(c, PixelLanes(4, in), orv::vliw::kStagePixel);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
      ASSERT_NE(e, nullptr);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(e->value[k], F(lanes[l].out[k])) << "lane " << l << " channel " << k;
    }
  }
}

// An indexed temporary array: four rows written, one overwritten through a
// run-time index, one read back through another.
TEST(ExecCompiled, IndexedTemporariesThroughScratch) {
  const std::string il =
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\n"
      "dcl_literal l0, 0, 1, 2, 3\n"
      "dcl_indexed_temp_array x0[4]\n"
      "ftoi r1, v0\n"
      "mov x0[0], v0\n"
      "mov x0[1], v0.yzwx\n"
      "mov x0[2], v0.zwxy\n"
      "mov x0[3], v0.wxyz\n"
      "mov x0[r1.x], l0\n"
      "mov o0, x0[r1.y]\n"
      "end\n";
  const std::vector<Vec4> in = {{F(0.0f), F(0.0f), F(7.0f), F(8.0f)},
                                {F(1.0f), F(2.0f), F(7.0f), F(8.0f)},
                                {F(3.0f), F(3.0f), F(7.0f), F(8.0f)},
                                {F(2.0f), F(1.0f), F(7.0f), F(8.0f)}};
  for (int chip : kChips) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    ASSERT_FALSE(c.code.empty());
    ExecEnvironment env = PixelLanes(4, in);
    env.scratchElements = 16;
    const ExecResult r = RunCompiled(c, env, orv::vliw::kStagePixel);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const std::uint32_t wi = static_cast<std::uint32_t>(std::lround(std::bit_cast<float>(in[l][0])));
      const std::uint32_t ri = static_cast<std::uint32_t>(std::lround(std::bit_cast<float>(in[l][1])));
      Vec4 expected;
      if (wi == ri) {
        expected = {0, 1, 2, 3};
      } else {
        for (int k = 0; k < 4; ++k) expected[k] = in[l][(k + ri) % 4];
      }
      const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value, expected) << "lane " << l;
    }
  }
}

// Constant buffers through fetches with a run-time row; the vertex stage's
// fetch-shader call is a no-op here and v0 arrives in R1.
TEST(ExecCompiled, ConstantBufferFetches) {
  const std::string il =
      "il_vs_2_0\n"
      "dcl_input_generic v0\n"
      "dcl_output_position o0\n"
      "dcl_cb cb1[8]\n"
      "dcl_cb cb0[4]\n"
      "ftoi r1, v0\n"
      "mov r0, cb1[r1.x+1]\n"
      "add r0, r0, cb0[2]\n"
      "add r0, r0, cb1[3]\n"
      "mov o0, r0\n"
      "end\n";
  for (int chip : kChips) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    ASSERT_FALSE(c.code.empty());
    ExecEnvironment env;
    env.fetchShaderNoOp = true;
    for (std::uint32_t i = 0; i < 4; ++i) env.laneInputs.push_back({{1, {F(float(i)), 0, 0, 0}}});
    for (std::uint32_t b = 0; b < 2; ++b)
      for (std::uint32_t row = 0; row < 8; ++row)
        env.constantBuffers[b].push_back({F(100.0f * b + row), F(1.0f), 0, F(-1.0f)});
    const ExecResult r = RunCompiled(c, env, orv::vliw::kStageVertex);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Position, 60);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->value[0], F((100.0f + l + 1) + 2.0f + 103.0f)) << l;
      EXPECT_EQ(e->value[1], F(3.0f));
      EXPECT_EQ(e->value[3], F(-3.0f));
    }
  }
}

// A vertex shader whose inputs fill the register file up to its last
// sixteen registers: the inputs are saved to scratch at the start, sixteen
// registers a write, and read back where used; every input must reach the
// sum (strict: an unwritten register stops the run). The saved inputs lie
// closed up in declaration order from the declared range's first register
// (R1 for a range from v0): an input only dead code reads takes none.
TEST(ExecCompiled, CrowdingInputsSavedToScratchInRunsOfRegisters) {
  constexpr int kLast = 119;
  const struct {
    int first;  // the first input declared
    int dead;   // an input only dead code reads, or -1
  } cases[] = {{0, -1}, {0, 7}, {3, -1}};
  for (const auto& k : cases) {
    std::string il = "il_vs_2_0\n";
    for (int i = k.first; i <= kLast; ++i) il += "dcl_input_generic v" + std::to_string(i) + "\n";
    il += "dcl_output_position o0\n";
    il += "mov r0, v" + std::to_string(k.first) + "\n";
    for (int i = k.first + 1; i <= kLast; ++i)
      il += (i == k.dead ? "mov r1, v" : "add r0, r0, v") + std::to_string(i) + "\n";
    il += "mov o0, r0\nend\n";
    std::vector<int> live;
    for (int i = k.first; i <= kLast; ++i)
      if (i != k.dead) live.push_back(i);
    float sum = 0;
    for (int i : live) sum += float(i + 1);
    const auto count = static_cast<float>(live.size());
    for (int chip : kChips) {
      SCOPED_TRACE("chip " + std::to_string(chip) + " from v" + std::to_string(k.first) + " dead " +
                   std::to_string(k.dead));
      const Compiled c = Compile(il, chip);
      ASSERT_FALSE(c.code.empty());
      ExecEnvironment env;
      env.strict = true;
      env.fetchShaderNoOp = true;
      env.scratchElements = 128;
      for (std::uint32_t l = 0; l < 4; ++l) {
        std::vector<LaneGpr> lane;
        auto r = static_cast<std::uint32_t>(k.first == 0 ? 1 : k.first);
        for (int i : live) lane.push_back({r++, {F(float(i + 1)), F(float(l)), F(1.0f), 0}});
        env.laneInputs.push_back(lane);
      }
      const ExecResult r = RunCompiled(c, env, orv::vliw::kStageVertex);
      ASSERT_TRUE(r.ok) << r.error;
      for (std::uint32_t l = 0; l < 4; ++l) {
        const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Position, 60);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->value[0], F(sum)) << l;
        EXPECT_EQ(e->value[1], F(float(l) * count)) << l;
        EXPECT_EQ(e->value[2], F(count)) << l;
      }
      // The inputs did go through scratch: without it the run stops.
      env.scratchElements = 0;
      const ExecResult none = RunCompiled(c, env, orv::vliw::kStageVertex);
      EXPECT_FALSE(none.ok);
      EXPECT_NE(none.error.find("scratch element"), std::string::npos) << none.error;
    }
  }
}

// sin and cos of radians: the Tovan chips reduce to [-pi, pi] and take
// radians, the Ulvan chips scale to turns; both must agree with the math.
TEST(ExecCompiled, TrigonometryWithAngleReduction) {
  const std::string il =
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\n"
      "sin_vec r0.x, v0.x\n"
      "cos_vec r0.y, v0.y\n"
      "exp_vec r0.z, v0.z\n"
      "log_vec r0.w, v0.w\n"
      "mov o0, r0\n"
      "end\n";
  const float angles[4] = {0.5f, -2.0f, 7.0f, 100.0f};
  std::vector<Vec4> in;
  for (float a : angles) in.push_back({F(a), F(a), F(a / 10.0f), F(a < 0 ? 2.0f : a)});
  for (int chip : kChips) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    ASSERT_FALSE(c.code.empty());
    const ExecResult r = RunCompiled(c, PixelLanes(4, in), orv::vliw::kStagePixel);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
      ASSERT_NE(e, nullptr);
      const float a = angles[l];
      EXPECT_NEAR(std::bit_cast<float>(e->value[0]), std::sin(a), 1e-4) << l;
      EXPECT_NEAR(std::bit_cast<float>(e->value[1]), std::cos(a), 1e-4) << l;
      EXPECT_NEAR(std::bit_cast<float>(e->value[2]), std::exp2(a / 10.0f), 1e-3 * std::exp2(a / 10.0f)) << l;
      EXPECT_NEAR(std::bit_cast<float>(e->value[3]), std::log2(a < 0 ? 2.0f : a), 1e-5) << l;
    }
  }
}

// A geometry shader writing a position and a parameter per vertex to the
// ring, with a cut after the first vertex; the copy program reads the ring
// back per vertex and exports both. Vertex inputs come from fetch resource 0
// at the offsets the hardware leaves in R0 (x, y, w for a triangle).
TEST(ExecCompiled, GeometryRingAndCopyProgram) {
  const std::string il =
      "il_gs_2_0\ndcl_input_primitive_triangle\ndcl_output_topology_triangle_strip\n"
      "dcl_max_output_vertex_count(3)\ndcl_input_position v0\ndcl_input_generic v1\n"
      "dcl_output_position o0\ndcl_output_generic o1\n"
      "mov o0, v[0][0]\nmov o1, v[0][1]\nemit\ncut\n"
      "mov o0, v[1][0]\nadd o1, v[1][1], v[2][1]\nemit\n"
      "mov o0, v[2][0]\nmov o1, v[2][1]\nemit\nend\n";
  for (int chip : kChips) {
    SCOPED_TRACE("chip " + std::to_string(chip));
    const Compiled c = Compile(il, chip);
    ASSERT_FALSE(c.code.empty());
    ASSERT_FALSE(c.copy.empty());
    ExecEnvironment env;
    env.strict = true;
    // Two lanes' primitives: lane l's vertex v at buffer index 3l + v.
    for (std::uint32_t l = 0; l < 4; ++l) env.laneInputs.push_back({{0, {3 * l, 3 * l + 1, 0, 3 * l + 2}}});
    ExecBuffer& in = env.buffers[0];
    in.stride = 32;
    auto pos = [](std::uint32_t v) { return Vec4{F(float(v)), F(1.0f), F(2.0f), F(1.0f)}; };
    auto par = [](std::uint32_t v) { return Vec4{F(10.0f * v), F(0.5f), 0, F(-1.0f)}; };
    for (std::uint32_t v = 0; v < 12; ++v) {
      for (std::uint32_t w : pos(v)) in.words.push_back(w);
      for (std::uint32_t w : par(v)) in.words.push_back(w);
    }
    env.copyProgram.target = c.target;
    env.copyProgram.code = c.copy.data();
    env.copyProgram.size = static_cast<std::uint32_t>(c.copy.size());
    env.copyProgram.stage = orv::vliw::kStageVertex;
    ExecProgram gs;
    gs.target = c.target;
    gs.code = c.code.data();
    gs.size = static_cast<std::uint32_t>(c.code.size());
    gs.stage = orv::vliw::kStageGeometry;
    const ExecResult r = RunGeometry(gs, env);
    ASSERT_TRUE(r.ok) << r.error;
    for (std::uint32_t l = 0; l < 4; ++l) {
      const auto& verts = r.lanes[l].vertices;
      ASSERT_EQ(verts.size(), 3u) << l;
      EXPECT_TRUE(verts[0].cutAfter);
      EXPECT_FALSE(verts[1].cutAfter);
      const std::uint32_t v0 = 3 * l, v1 = v0 + 1, v2 = v0 + 2;
      const Vec4 expectPos[3] = {pos(v0), pos(v1), pos(v2)};
      const Vec4 sum = {F(10.0f * v1 + 10.0f * v2), F(1.0f), 0, F(-2.0f)};
      const Vec4 expectPar[3] = {par(v0), sum, par(v2)};
      for (int k = 0; k < 3; ++k) {
        LaneResult probe;
        probe.exports = verts[k].exports;
        const ExportRecord* p = probe.FindExport(ExportKind::Position, 60);
        const ExportRecord* q = probe.FindExport(ExportKind::Parameter, 0);
        ASSERT_NE(p, nullptr) << "lane " << l << " vertex " << k;
        ASSERT_NE(q, nullptr) << "lane " << l << " vertex " << k;
        EXPECT_EQ(p->value, expectPos[k]) << "lane " << l << " vertex " << k;
        EXPECT_EQ(q->value, expectPar[k]) << "lane " << l << " vertex " << k;
      }
    }
  }
}

// Loops and ifs nested past a small client stack take their software forms
// (predicate state in the assembler's temporary, no stack words): breaks,
// continues and conditional breaks out of software loops, software ifs with
// else parts under hardware loops and the reverse. Each stack size moves
// the switch to another level; the executor's exports must equal the IL
// evaluator's outputs lane by lane, and the code must decode cleanly.
TEST(ExecCompiled, SoftwareFormsPastASmallStackAgreeWithTheIl) {
  const char* kPrograms[] = {
      // Three nested while loops (the outer two counted by v0.w, so they stay
      // while loops): the inner one breaks and continues per lane.
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\n"
      "dcl_literal l0, 0, 1, 2, 3\n"
      "dcl_literal l1, 0.0, 1.0, 0.5, 2.0\n"
      "mov r0, l1.x\n"
      "mov r5, v0\n"
      "mov r1.x, l0.x\n"
      "whileloop\n"
      "  ige r2.x, r1.x, r5.w\n"
      "  break_logicalnz r2.x\n"
      "  iadd r1.x, r1.x, l0.y\n"
      "  mov r1.y, l0.x\n"
      "  whileloop\n"
      "    ige r2.y, r1.y, r5.w\n"
      "    break_logicalnz r2.y\n"
      "    iadd r1.y, r1.y, l0.y\n"
      "    mov r1.z, l0.x\n"
      "    whileloop\n"
      "      ige r2.z, r1.z, l0.w\n"
      "      break_logicalnz r2.z\n"
      "      iadd r1.z, r1.z, l0.y\n"
      "      lt r3.x, r5.x, r0.x\n"
      "      if_logicalnz r3.x\n"
      "        break\n"
      "      endif\n"
      "      add r0.x, r0.x, l1.z\n"
      "      lt r3.y, r5.y, r0.x\n"
      "      if_logicalnz r3.y\n"
      "        add r0.y, r0.y, l1.y\n"
      "        continue\n"
      "      else\n"
      "        add r0.z, r0.z, l1.y\n"
      "      endif\n"
      "      add r0.w, r0.w, l1.w\n"
      "    endloop\n"
      "    add r0.w, r0.w, l1.y\n"
      "  endloop\n"
      "endloop\n"
      "mov o0, r0\n"
      "end\n",
      // Ifs and else parts three deep inside a loop, a break and a continue
      // at the bottom, a nested loop under the else part.
      "il_ps_2_0\n"
      "dcl_input_generic_interp(linear) v0\n"
      "dcl_output_generic o0\n"
      "dcl_literal l0, 0, 1, 4, 2\n"
      "dcl_literal l1, 0.0, 1.0, 0.5, -0.25\n"
      "mov r0, l1.x\n"
      "mov r5, v0\n"
      "mov r1.x, l0.x\n"
      "whileloop\n"
      "  iadd r1.x, r1.x, l0.y\n"
      "  ilt r2.x, l0.z, r1.x\n"
      "  break_logicalnz r2.x\n"
      "  lt r3.x, l1.x, r5.x\n"
      "  if_logicalnz r3.x\n"
      "    add r0.x, r0.x, r5.x\n"
      "    lt r3.y, r5.y, r0.x\n"
      "    if_logicalnz r3.y\n"
      "      add r0.y, r0.y, l1.y\n"
      "      lt r3.z, r5.z, r0.y\n"
      "      if_logicalnz r3.z\n"
      "        break\n"
      "      else\n"
      "        add r0.z, r0.z, l1.z\n"
      "      endif\n"
      "    else\n"
      "      add r0.w, r0.w, l1.w\n"
      "      continue\n"
      "    endif\n"
      "    mul r5.x, r5.x, l1.z\n"
      "  else\n"
      "    add r5.x, r5.x, l1.y\n"
      "    mov r1.y, l0.x\n"
      "    whileloop\n"
      "      iadd r1.y, r1.y, l0.y\n"
      "      ilt r2.y, r5.w, r1.y\n"
      "      break_logicalnz r2.y\n"
      "      add r0.z, r0.z, l1.w\n"
      "    endloop\n"
      "  endif\n"
      "  add r0.z, r0.z, l1.w\n"
      "endloop\n"
      "mov o0, r0\n"
      "end\n",
  };
  // w: an integer trip count.
  const std::vector<Vec4> in = {{F(1.0f), F(0.25f), F(-1.0f), I(2)},
                                {F(2.5f), F(1.75f), F(0.5f), I(3)},
                                {F(-0.5f), F(-2.0f), F(3.0f), I(1)},
                                {F(0.75f), F(4.0f), F(1.5f), I(2)}};
  using orv::SCL::testing::IlEvaluator;
  for (const char* program : kPrograms) {
    const tamsel::test::Assembled il = tamsel::test::Assemble(program);
    ASSERT_EQ(il.result, 1) << il.error;
    std::vector<Vec4> expected;
    for (const Vec4& v : in) {
      IlEvaluator e;
      e.strictReads = true;
      e.SetInput(IlEvaluator::kInputType, 0, v);
      ASSERT_TRUE(e.RunProgram(il.words));
      const IlEvaluator::Value& o = e.Reg(IlEvaluator::kOutputType, 0);
      expected.push_back({o[0], o[1], o[2], o[3]});
    }
    for (int chip : kChips)
      for (const std::uint32_t stack : {0u, 2u, 3u, 4u}) {
        SCOPED_TRACE("chip " + std::to_string(chip) + ", stack " + std::to_string(stack) + "\n" + program);
        const Compiled c = Compile(program, chip, stack);
        ASSERT_FALSE(c.code.empty());
        Program image;
        image.words.resize(c.code.size() / 4);
        std::memcpy(image.words.data(), c.code.data(), image.words.size() * 4);
        int result = -1;
        const std::string text = Disassemble(image, c.target, 1, &result);
        EXPECT_EQ(result, 0) << text;
        EXPECT_EQ(text.find("rror"), std::string::npos) << text;
        // Software forms only where the stack is bounded.
        EXPECT_EQ(text.find("PRED_POP") != std::string::npos, stack != 0) << text;
        // Not strict: a lane a software level has turned off still runs the
        // next level's push, reading a condition its counter then ignores.
        ExecEnvironment env = PixelLanes(4, in);
        env.strict = false;
        const ExecResult r = RunCompiled(c, env, orv::vliw::kStagePixel);
        ASSERT_TRUE(r.ok) << r.error << "\n" << text;
        for (std::uint32_t l = 0; l < 4; ++l) {
          const ExportRecord* e = r.lanes[l].FindExport(ExportKind::Pixel, 0);
          ASSERT_NE(e, nullptr);
          EXPECT_EQ(e->value, expected[l]) << "lane " << l << "\n" << text;
        }
      }
  }
}

}  // namespace
}  // namespace orv::vliwexec::test
