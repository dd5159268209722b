// Vertex programs compiled for the software-IL target through the C
// interface; the records are decoded and run by the test evaluator.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>

#include "sc/target/softil/tests/record_evaluator.h"
#include "sc/target/softil/tests/softil_fixture.h"

namespace orv::sc::testing {

constexpr const char* kStraight =
    "il_vs_2_0\n"
    "dcl_input_generic v0\n"
    "dcl_input_generic v1\n"
    "dcl_output_position o0\n"
    "dcl_output_generic o1\n"
    "dcl_literal l0, 0x3f000000, 0x40000000, 0xbf800000, 0x40400000\n"
    "mad r0, v0, l0, v1\n"
    "dp4 r1.x, r0, v1\n"
    "mul r1.yzw, r0, v0.w\n"
    "mov o0, r1\n"
    "add o1, r0, l0.yyyy\n"
    "end\n";

// A counted while loop with a conditional break and an if inside.
constexpr const char* kLoop =
    "il_vs_2_0\n"
    "dcl_input_generic v0\n"
    "dcl_output_position o0\n"
    "dcl_literal l0, 0, 1, 4, 0\n"
    "mov r0, v0\n"
    "mov r1.x, l0.x\n"
    "whileloop\n"
    "ige r2.x, r1.x, l0.z\n"
    "break_logicalnz r2.x\n"
    "ifc_relop(lt) r0.x, v0.y\n"
    "add r0.x, r0.x, v0.z\n"
    "endif\n"
    "add r0.w, r0.w, v0.w\n"
    "iadd r1.x, r1.x, l0.y\n"
    "endloop\n"
    "mov o0, r0\n"
    "end\n";

namespace {

Vec4 V(float x, float y, float z, float w) { return Vec4{{x, y, z, w}}; }

TEST(SoftIlCompile, StraightLineProgramRunsAsItsIl) {
  SoftIlCompiler s;
  const auto records = s.Compile(kStraight);
  ASSERT_EQ(s.status, 0);
  const Vec4 inputs[][2] = {{V(1, 2, 3, 4), V(0.5f, -1, 2, 1)}, {V(-3, 0, 7, 0.25f), V(2, 2, 2, 2)}};
  for (const auto& in : inputs) {
    RecordEvaluator e;
    ASSERT_TRUE(e.Run(records, {{0, in[0]}, {1, in[1]}})) << Dump(records);
    const float l0[4] = {0.5f, 2.0f, -1.0f, 3.0f};
    float r0[4];
    for (int c = 0; c < 4; ++c) r0[c] = in[0].v[c] * l0[c] + in[1].v[c];
    float dot = 0;
    for (int c = 0; c < 4; ++c) dot += r0[c] * in[1].v[c];
    const Vec4 pos = e.Output(99);  // the position is VOUTPUT 99
    EXPECT_FLOAT_EQ(pos.v[0], dot);
    for (int c = 1; c < 4; ++c) EXPECT_FLOAT_EQ(pos.v[c], r0[c] * in[0].v[3]) << c;
    bool found = false;
    for (const SoftIlRecord& r : records)
      if (DstType(r) == 11 && DstReg(r) != 99) {
        const Vec4 out = e.Output(DstReg(r));
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out.v[c], r0[c] + 2.0f) << c;
        found = true;
      }
    EXPECT_TRUE(found) << Dump(records);
  }
}

TEST(SoftIlCompile, LoopWithBreakAndIfRunsAsItsIl) {
  SoftIlCompiler s;
  const auto records = s.Compile(kLoop);
  ASSERT_EQ(s.status, 0);
  int breaks = 0, ifs = 0, loops = 0;
  for (const SoftIlRecord& r : records) {
    breaks += Opcode(r) == 7;
    ifs += Opcode(r) == 52;
    loops += Opcode(r) == 113;
  }
  EXPECT_EQ(breaks, 1) << Dump(records);
  EXPECT_EQ(ifs, 1);
  EXPECT_EQ(loops, 1);
  for (const Vec4& in : {V(0, 10, 1, 0.5f), V(0, 2.5f, 1, 1), V(5, 1, 1, -1)}) {
    RecordEvaluator e;
    ASSERT_TRUE(e.Run(records, {{0, in}})) << Dump(records);
    Vec4 r = in;
    for (int i = 0; i < 4; ++i) {
      if (r.v[0] < in.v[1]) r.v[0] += in.v[2];
      r.v[3] += in.v[3];
    }
    const Vec4 pos = e.Output(99);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(pos.v[c], r.v[c]) << c << "\n" << Dump(records);
  }
}

}  // namespace
}  // namespace orv::sc::testing
