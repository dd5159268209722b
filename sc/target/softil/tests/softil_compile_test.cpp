// Vertex programs compiled for the software-IL target through the C
// interface; the records are decoded and run by the test evaluator.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <memory>

#include "sc/target/softil/tests/record_evaluator.h"
#include "sc/target/softil/tests/softil_fixture.h"

namespace orv::sc::testing {

// Compiles small IL vertex programs, runs the resulting records in RecordEvaluator and compares
// the outputs with the same arithmetic written in plain C++. A test hands a program to
// SoftIlCompiler, which returns the records and keeps the status beside them, so the status is
// checked before the records are used. One program is also compared word by word with a fixed
// array, so a change in register numbering, literal order or record splitting shows even while the
// results stay right. The remaining tests cover how long the record array lives and what a refused
// program leaves behind.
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

// The expected values follow the IL line by line. For the first input r0 is (1, 3, -1, 13), its
// dot product with v1 is 8.5, and the position is (8.5, 12, -4, 52), as y, z and w are scaled by
// v0.w = 4.
TEST(SoftIlCompile, StraightLineProgramRunsAsItsIl) {
  SoftIlCompiler s;
  const auto records = s.Compile(kStraight);
  ASSERT_EQ(s.status, 0);
  const Vec4 inputs[][2] = {{V(1, 2, 3, 4), V(0.5f, -1, 2, 1)}, {V(-3, 0, 7, 0.25f), V(2, 2, 2, 2)}};
  for (const auto& in : inputs) {
    RecordEvaluator e;
    ASSERT_TRUE(e.Run(records, {{0, in[0]}, {1, in[1]}})) << Dump(records);
    // The same four floats that kStraight declares as bit patterns; the two must be changed
    // together.
    const float l0[4] = {0.5f, 2.0f, -1.0f, 3.0f};
    float r0[4];
    for (int c = 0; c < 4; ++c) r0[c] = in[0].v[c] * l0[c] + in[1].v[c];
    float dot = 0;
    for (int c = 0; c < 4; ++c) dot += r0[c] * in[1].v[c];
    const Vec4 pos = e.Output(99);  // the position is VOUTPUT 99
    EXPECT_FLOAT_EQ(pos.v[0], dot);
    for (int c = 1; c < 4; ++c) EXPECT_FLOAT_EQ(pos.v[c], r0[c] * in[0].v[3]) << c;
    bool found = false;
    // The generic output's register number is not assumed: whatever VOUTPUT register other than 99
    // the records write is taken as o1. The values are read after the whole run, so several
    // records writing parts of one register just repeat the same check.
    for (const SoftIlRecord& r : records)
      if (DstType(r) == 11 && DstReg(r) != 99) {
        const Vec4 out = e.Output(DstReg(r));
        for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(out.v[c], r0[c] + 2.0f) << c;
        found = true;
      }
    // Without this the loop above would pass on records that never write o1.
    EXPECT_TRUE(found) << Dump(records);
  }
}

// The counter is compared with 4 at the top of the loop, before the body, so the body runs for
// counts 0 to 3.
TEST(SoftIlCompile, LoopWithBreakAndIfRunsAsItsIl) {
  SoftIlCompiler s;
  const auto records = s.Compile(kLoop);
  ASSERT_EQ(s.status, 0);
  int breaks = 0, ifs = 0, loops = 0;
  // The break must come out as a single breakc. Left as an ifc around a plain break, it would
  // raise the ifc count to 2 and leave no opcode 7.
  for (const SoftIlRecord& r : records) {
    breaks += Opcode(r) == 7;
    ifs += Opcode(r) == 52;
    loops += Opcode(r) == 113;
  }
  EXPECT_EQ(breaks, 1) << Dump(records);
  EXPECT_EQ(ifs, 1);
  EXPECT_EQ(loops, 1);
  // The inputs take the if differently: with 0 < 10 it is taken on all four passes and x ends at
  // 4; with the limit 2.5 it is taken three times and x stops at 3; with 5 against 1 it is never
  // taken. In w the sum runs on every pass, so it ends at five times the input.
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

namespace orv::sc::testing {
namespace {

// The pool fills in order of first use, not in the order of l0: 0, 3, 0.5, then 1, as words 7 to
// 10 of the first golden record show. Reordering instructions here therefore changes selectors in
// the golden words too. The gt test becomes a set of v0.x >= dot and an ifc taken when that result
// equals 0.
constexpr const char* kGolden =
    "il_vs_2_0\n"
    "dcl_input_generic v0\n"
    "dcl_output_position o0\n"
    "dcl_literal l0, 0, 1, 3, 0x3f000000\n"
    "mad r0, v0, v0.wwww, v0\n"
    "mov r1.x, l0.x\n"
    "whileloop\n"
    "ige r2.x, r1.x, l0.z\n"
    "break_logicalnz r2.x\n"
    "dp4 r3.x, r0, v0\n"
    "ifc_relop(gt) r3.x, v0.x\n"
    "mul r0, r0, l0.w\n"
    "endif\n"
    "iadd r1.x, r1.x, l0.y\n"
    "endloop\n"
    "mov o0, r0\n"
    "end\n";

// mad, the literal, the loop with its breakc, dp4, the if and the export.
constexpr uint32_t kGoldenWords[][kSoftIlRecordWords] = {
    {0x200040, 0x1e400, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x3, 0x3f000000, 0x1, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40002, 0x10055, 0x0, 0x0, 0x0, 0x0, 0x0, 0x50000, 0xc840, 0x0, 0x0, 0x50000, 0xcccc, 0x0, 0x0, 0x50000, 0xc840, 0x0, 0x0},
    {0x40001, 0x11c01, 0x0, 0x0, 0x0, 0x0, 0x0, 0x200040, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x0, 0x1c400, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40000, 0x26001, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40001, 0x0, 0x0, 0x0, 0x200040, 0x4444, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x0, 0x1c00, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40000, 0x0, 0x0, 0x0, 0x40000, 0x11110, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40000, 0x8c01, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40002, 0xc840, 0x0, 0x0, 0x50000, 0xc840, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40000, 0x15840, 0x2, 0x0, 0x0, 0x0, 0x0, 0x50000, 0x0, 0x0, 0x0, 0x40000, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x0, 0xd000, 0x1, 0x0, 0x0, 0x0, 0x0, 0x40000, 0xcccc, 0x0, 0x0, 0x40000, 0x11110, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40002, 0x12401, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40002, 0x0, 0x0, 0x0, 0x200040, 0x8888, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40002, 0x12404, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40002, 0x4444, 0x0, 0x0, 0x200040, 0x8888, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40002, 0x12410, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40002, 0x8888, 0x0, 0x0, 0x200040, 0x8888, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40002, 0x12440, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40002, 0xcccc, 0x0, 0x0, 0x200040, 0x8888, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x0, 0xa400, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x40001, 0x24401, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40001, 0x0, 0x0, 0x0, 0x200040, 0xcccc, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0x0, 0xa800, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
    {0xb0063, 0x11c55, 0x0, 0x0, 0x0, 0x0, 0x0, 0x40002, 0xc840, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0, 0x0},
};

// The whole array byte for byte: 76-byte little-endian records, the
// literal record in front.
TEST(SoftIlCompile, GoldenRecords) {
  SoftIlCompiler s;
  const auto records = s.Compile(kGolden);
  ASSERT_EQ(s.status, 0);
  // Seventeen records of 76 bytes make 1292. A wrong size has to stop the test here, since the
  // loop below reads as many bytes as the golden array holds.
  ASSERT_EQ(s.output->head.softIlRecordBytes, sizeof kGoldenWords);
  const auto* bytes = s.output->head.softIlRecords;
  for (size_t i = 0; i < sizeof kGoldenWords / 4; ++i) {
    // Built from single bytes so that the check does not depend on the host's byte order: 40 00 20
    // 00 reads as 0x200040. The top byte is widened first because, promoted to int, a value of
    // 0x80 or more would be shifted into the sign bit.
    const uint32_t word = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    EXPECT_EQ(word, kGoldenWords[i / kSoftIlRecordWords][i % kSoftIlRecordWords])
        << "record " << i / kSoftIlRecordWords << " word " << i % kSoftIlRecordWords << "\n" << Dump(records);
  }
  // And it computes what the IL does.
  for (const Vec4& in : {V(1, 2, 3, 1), V(4, -1, 0.5f, 2), V(0, 0, 0, 0)}) {
    RecordEvaluator e;
    // The loop ends through ige writing -1, whose bits are a NaN when read as a float. The breakc
    // has control 0, a != b, and a NaN differs from 0, so the break is taken.
    ASSERT_TRUE(e.Run(records, {{0, in}}));
    Vec4 r;
    for (int c = 0; c < 4; ++c) r.v[c] = in.v[c] * in.v[3] + in.v[c];
    for (int i = 0; i < 3; ++i) {
      float dot = 0;
      for (int c = 0; c < 4; ++c) dot += r.v[c] * in.v[c];
      // For the input (1, 2, 3, 1) r starts as (2, 4, 6, 2) and the dot products are 30, 15 and
      // 7.5, all above 1, so r is halved three times to (0.25, 0.5, 0.75, 0.25). The zero input
      // takes the other path, as 0 > 0 is false.
      if (dot > in.v[0])
        for (float& x : r.v) x *= 0.5f;
    }
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(e.Output(99).v[c], r.v[c]) << c;
  }
}

// The array stays the compiler's: the next compile and the compiler's end
// give it back, and nothing is left with the client.
TEST(SoftIlCompile, TheCompilerOwnsTheArray) {
  auto s = std::make_unique<SoftIlCompiler>();
  s->Compile(kGolden);
  ASSERT_EQ(s->status, 0);
  // Borrowed from the compiler and valid only until the next compile; after that the pointer
  // serves as a key into the client's live blocks and is not read through.
  const uint8_t* first = s->output->head.softIlRecords;
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(s->client.live.count(const_cast<uint8_t*>(first)));
  s->Compile(kStraight);
  ASSERT_EQ(s->status, 0);
  EXPECT_FALSE(s->client.live.count(const_cast<uint8_t*>(first)));
  EXPECT_TRUE(s->client.live.count(s->output->head.softIlRecords));
  // The client belongs to the fixture, not to the compiler, so its list of live blocks can still
  // be examined after the compiler is gone. The handle is cleared because it now names a destroyed
  // compiler.
  SCDestroyCompiler(s->handle);
  s->handle = nullptr;
  EXPECT_TRUE(s->client.live.empty());
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// What the software-IL target cannot take ends in a status, and the
// compiler goes on compiling what it can.
TEST(SoftIlCompile, RefusedProgramsEndInAStatus) {
  struct Case {
    const char* il;
    int32_t status;
  };
  // The expected codes go through MapStatus because the interface reports mapped statuses, not the
  // internal ones that RunArmed answers.
  const Case cases[] = {
      // Kill and derivatives expand through scripts only the hardware families have.
      {"il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\nfwidth r0, v0\nmov o0, r0\nend\n",
       SCHandle::MapStatus(kStatusInternal)},
      {"il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\nkill v0\nmov o0, v0\nend\n",
       SCHandle::MapStatus(kStatusInternal)},
      // The records go to the vertex stage only.
      {"il_ps_2_0\ndcl_input_generic v0\nmov o0, v0\nend\n", SCHandle::MapStatus(kStatusInternal)},
      {"il_gs_2_0\nemit\nend\n", SCHandle::MapStatus(kStatusInternal)},
  };
  // One compiler serves all the cases, so each good compile below runs on state that a refused
  // program has just left.
  SoftIlCompiler s;
  for (const Case& k : cases) {
    s.Compile(k.il);
    // Checked before the next Compile, which replaces the status.
    EXPECT_EQ(s.status, k.status) << k.il;
    EXPECT_EQ(s.Compile(kStraight).size() > 0, true) << k.il;
  }
}

}  // namespace
}  // namespace orv::sc::testing
