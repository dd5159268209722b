// The rewrites every patcher applies: sampler fix-ups, the compare blend,
// cube-array sizes, the square-root floor, relative bases and inputs, and
// register initialisation. One table per rewrite; each case a small program.
#include "gl/backend/il_opcodes.h"
#include "gl/backend/tests/patch_test_support.h"

namespace orv::backend::test {
namespace {

// Cases list a declaration like this in both program and expected, because the patch must carry it
// through as written. Any dcl_literal the patch adds comes after it and before the first rewritten
// instruction.
constexpr const char* kDcl2d =
    "dcl_resource_id(0)_type(2d)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)";
constexpr const char* kDcl2dArray =
    "dcl_resource_id(0)_type(2darray)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)";

// One row of a table. A null setUp leaves the FragmentRun at its defaults. Each string holds one
// line without its newline, since RunTable adds the header, the newlines and the closing end.
struct RewriteCase {
  const char* name;
  std::function<void(FragmentRun&)> setUp;
  std::vector<const char*> program;   // between the header and end
  std::vector<const char*> expected;  // between the header and end
};

// Builds a fresh FragmentRun for every case, so options and register allocation never carry over
// from one row to the next. That is why new temps start again at r3539 and new literals at l0 in
// each row. The whole output text is compared, so an extra, missing or reordered instruction fails
// the row.
void RunTable(const std::vector<RewriteCase>& cases) {
  for (const RewriteCase& k : cases) {
    FragmentRun run;
    // Rows that pass nullptr hold an empty std::function, and calling one would throw
    // std::bad_function_call.
    if (k.setUp) k.setUp(run);
    std::string text = "il_ps_2_0\n";
    for (const char* l : k.program) text += std::string(l) + "\n";
    Patched p = run.Run(text + "end\n");
    std::string expected = "il_ps_2_0\n";
    for (const char* l : k.expected) expected += std::string(l) + "\n";
    // EXPECT rather than ASSERT lets the later rows run after a failure, and the name tells which
    // row it was.
    EXPECT_EQ(p.status, 0) << k.name;
    EXPECT_EQ(p.text, expected + "end\n") << k.name;
  }
}

TEST(CommonRewrites, SamplingFixupsAndCompareBlend) {
  auto emulate = [](FragmentRun& r) { r.options.shadowEmulation = 1; };
  // Four component codes of 1 keep x, y, z and w, and the trailing 1 keeps the comparison. The row
  // therefore reaches the blend without shadowEmulation.
  auto compareRow = [](FragmentRun& r) {
    r.options.samplerFixups[fixuprow::kFragment][0] = SamplerFixup{{1, 1, 1, 1}, 1};
  };
  // The blend computes c0.x * (l0 - r4) + r4, with 0x3F800000 being 1.0 in l0.x. With r4.x = 0.25
  // and c0.x = 0.5, sub gives 0.75 and mad gives 0.625; c0.x = 0 returns the sampled value
  // unchanged. The work happens in new temps, and the last mov repeats the original write mask, so
  // components the program did not write stay untouched. In the component code rows, {1, 2, 3, 0}
  // turns into the swizzle x01w: keep x, write 0, write 1, leave w.
  RunTable({
      {"compare without a fix-up row drops its reference",
       nullptr,
       {kDcl2d, "sample_c_resource(0)_sampler(0) r4.xy__, r1, r2"},
       {kDcl2d, "sample_resource(0)_sampler(0) r4.xy__, r1"}},
      {"compare lod without a fix-up row becomes sample_l",
       nullptr,
       {kDcl2d, "sample_c_l_resource(0)_sampler(0) r4, r1, r2, r3"},
       {kDcl2d, "sample_l_resource(0)_sampler(0) r4, r1, r3"}},
      {"shadow emulation takes the compare path with an empty row",
       emulate,
       {kDcl2d, "sample_c_resource(0)_sampler(0) r4.xy__, r1, r2"},
       {kDcl2d, "dcl_literal l0, 0x3F800000, 0x00000000, 0x00000000, 0x00000000",
        "sample_c_resource(0)_sampler(0) r4.xy__, r1, r2", "mov r4.xy__, r4",
        "sub r3539, l0, r4", "mad r3540, c0.x, r3539, r4", "mov r4.xy__, r3540"}},
      {"emulated compare lod on a shadow 2D array is a plain lookup",
       emulate,
       {kDcl2dArray, "sample_c_l_resource(0)_sampler(0) r4, r1, r2, r3"},
       {kDcl2dArray, "sample_l_resource(0)_sampler(0) r4, r1, r3"}},
      {"a row that keeps the comparison blends it",
       compareRow,
       {kDcl2d, "sample_c_resource(0)_sampler(0) r4, r1, r2"},
       {kDcl2d, "dcl_literal l0, 0x3F800000, 0x00000000, 0x00000000, 0x00000000",
        "sample_c_resource(0)_sampler(0) r4, r1, r2", "mov r4, r4", "sub r3539, l0, r4",
        "mad r3540, c0.x, r3539, r4", "mov r4, r3540"}},
      {"component codes keep, write 0, write 1, leave",
       [](FragmentRun& r) { r.options.samplerFixups[1][1] = SamplerFixup{{1, 2, 3, 0}, 0}; },
       {"sample_resource(1)_sampler(1) r3, r1"},
       {"sample_resource(1)_sampler(1) r3, r1", "mov r3.x01w, r3"}},
      {"a fix-up row of another stage does not apply",
       [](FragmentRun& r) { r.options.samplerFixups[0][1] = SamplerFixup{{1, 2, 3, 0}, 0}; },
       {"sample_resource(1)_sampler(1) r3, r1"},
       {"sample_resource(1)_sampler(1) r3, r1"}},
  });
}

// The extra mov is added only when the destination carries a modifier that writes z; with xy__, or
// with no modifier at all, the query is copied as it is. The mov must follow resinfo, which would
// otherwise overwrite z again, and its __z_ mask protects the x and y results of the query.
TEST(CommonRewrites, CubeArraySizeQuery) {
  const char* kDcl =
      "dcl_resource_id(3)_type(cubemaparray)_fmtx(float)_fmty(float)_fmtz(float)_fmtw(float)";
  RunTable({
      {"no destination modifier", nullptr, {kDcl, "resinfo_resource(3) r0, r1"},
       {kDcl, "resinfo_resource(3) r0, r1"}},
      {"z not written", nullptr, {kDcl, "resinfo_resource(3) r0.xy__, r1"},
       {kDcl, "resinfo_resource(3) r0.xy__, r1"}},
      {"z written", nullptr, {kDcl, "resinfo_resource(3) r0.xyz_, r1"},
       {kDcl, "resinfo_resource(3) r0.xyz_, r1", "mov r0.__z_, c0.w"}},
  });
}

// The literal 0x38D1B717 is about 0.0001 as a 32-bit float, so an input of 0 becomes 0.0001 and
// its root about 0.01. Both square roots share l0 but take a temp each. Source modifiers such as
// _abs move to the max, so the floor applies after them, while _sat and the write mask stay on the
// sqrt.
TEST(CommonRewrites, SquareRootFloor) {
  auto on = [](FragmentRun& r) { r.options.sqrtFloor = 1; };
  RunTable({
      {"off", nullptr, {"sqrt r0.x___, r1.y"}, {"sqrt r0.x___, r1.y"}},
      {"on: every selected component is floored",
       on,
       {"sqrt r0.x___, r1.y", "sqrt_sat r2, r3_abs"},
       {"dcl_literal l0, 0x38D1B717, 0x00000000, 0x00000000, 0x00000000",
        "max r3539, r1.y, l0.x", "sqrt r0.x___, r3539", "max r3540, r3_abs, l0.x",
        "sqrt_sat r2, r3540"}},
  });
}

TEST(CommonRewrites, IndexedArraysAndInputs) {
  // The assembler writes relatively addressed inputs with the older register
  // code; the stage IL uses the generic one.
  auto genericInputs = [](FragmentRun& r) {
    r.edit = [](std::vector<uint32_t>& t) {
      // An operand matches when its register code (bits 16 to 21) is the indexed temp, bits 23 and
      // 24 hold 2 and its number is 9, as in x9[r1.x+1]. The mask clears the register code and the
      // low byte, so number 9 becomes 0 and the addressing bits survive.
      for (uint32_t& w : t)
        if ((w >> 16 & 0x3F) == reg::kIndexedTemp && (w >> 23 & 3) == 2 && (w & 0xFFFF) == 9)
          w = (w & ~0x3F00FFu) | reg::kInput << 16;
    };
  };
  // A relative read can reach any input at run time, so all inputs up to the highest declared one
  // are copied: v0 and v2 give x0[3], including v1, which has no declaration. Element i holds
  // input i, so the offsets stay as they were. In the last row r2 is the highest temp read, so r0
  // and r1 are initialised and r2 is not.
  RunTable({
      {"arrays start as (0, 0, 0, 1)",
       nullptr,
       {"dcl_indexed_temp_array x0[2]", "dcl_indexed_temp_array x1[1]", "mov r0, x1[0]"},
       {"dcl_indexed_temp_array x0[2]", "dcl_indexed_temp_array x1[1]", "mov x0[0], r0.0001",
        "mov x0[1], r0.0001", "mov x1[0], r0.0001", "mov r0, x1[0]"}},
      {"two relative input reads share one array",
       genericInputs,
       {"dcl_input_generic v0", "dcl_input_generic v2", "mov r0, x9[r1.x+1]",
        "add r0, r0, x9[r2.y+0]"},
       {"dcl_input_generic v0", "dcl_input_generic v2", "dcl_indexed_temp_array x0[3]",
        "mov x0[0], v0", "mov x0[1], v1", "mov x0[2], v2", "mov r0, x0[r1.x+1]",
        "add r0, r0, x0[r2.y+0]"}},
      {"scalar generation starts every temp below the highest read",
       [](FragmentRun& r) { r.context.family = 110; },
       {"mov r0, r2"},
       {"mov r0, r0.0001", "mov r1, r0.0001", "mov r0, r2"}},
  });
}

TEST(CommonRewrites, OversizedIndexedArraysFail) {
  FragmentRun run;
  Patched p = run.Run("il_ps_2_0\ndcl_indexed_temp_array x0[100000]\nmov r0, x0[1]\nend\n");
  EXPECT_EQ(p.status, StatusCode(PatchStatus::kIndexedTempsTooLarge));
  FragmentRun negative;
  // The header takes tokens 0 and 1, the opcode 2 and the operand 3, so token 4 is the array
  // length. As a signed number it becomes -1, which must be refused just like a length that is too
  // large.
  negative.edit = [](std::vector<uint32_t>& t) { t[4] = 0xFFFFFFFF; };
  EXPECT_EQ(negative.Run("il_ps_2_0\ndcl_indexed_temp_array x0[1]\nend\n").status,
            StatusCode(PatchStatus::kIndexedTempsTooLarge));
}

// Offsets are 16-bit, so 65533 means -3. The patch adds -3.0 (0xC0400000) to the index before the
// mova and raises each offset that uses this a0 by 3: 65533 becomes 0 and 1 becomes 4. The second
// mova has no negative offset after it, so its index and its offset of 1 stay the same.
TEST(CommonRewrites, NegativeRelativeBasesAreRebased) {
  PreFragmentRun run;
  Patched p = run.Run(
      "il_vs_2_0\nmov r5, v0\nmova a0.x, r1\nmov r0, c[a0.x+65533]\nmov r0, c[a0.x+1]\n"
      "mova a0.x, r2\nmov r0, c[a0.x+1]\nend\n");
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.text, Lines({"il_vs_2_0",
                           "dcl_literal l0, 0xC0400000, 0x00000000, 0x00000000, 0x00000000",
                           "mov r5, v0", "add r3526.x___, l0.x, r1.x", "mova a0.x___, r3526",
                           "mov r0, c[a0]", "mov r0, c[a0+4]", "mova a0.x___, r2",
                           "mov r0, c[a0+1]", "end"}));
  // The fragment patcher allocates no base literals and leaves the offsets alone.
  FragmentRun fragment;
  Patched f = fragment.Run("il_ps_2_0\nmova a0.x, r1\nmov r0, c[a0.x+65533]\nend\n");
  EXPECT_EQ(f.text, Lines({"il_ps_2_0", "mova a0.x___, r1", "mov r0, c[a0+65533]", "end"}));
}

}  // namespace
}  // namespace orv::backend::test
