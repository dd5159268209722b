// Decoded-instruction queries, dot-product fusion and the hot-source list,
// over programs the assembler writes and the parse decodes.
#include <gtest/gtest.h>

#include <string>

#include "svp/program/svp_il_info.h"
#include "svp/program/svp_queries.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::Operand;
using programtest::ParseFixture;
using programtest::Vs;

using namespace programtest::types;

// Parses the body and runs the fusion over every instruction.
struct Fused {
  ParseFixture f;
  std::vector<uint32_t> flags;
  std::vector<uint32_t> masks;
  // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand in a
  // constructor. After a failed parse both vectors may be empty, so a caller that reads
  // masks.back() needs its own check first.
  explicit Fused(const std::string& body, uint32_t fusionFlags = kSvpFusionEnabled) {
    EXPECT_EQ(f.Parse(Vs(body)), 0) << body;
    flags.assign(f.Count(), 0);
    // The state points into flags, so the vector must have its final size before this line and
    // must not be resized during the walk.
    SvpFusionState state{fusionFlags, flags.data(), f.Count()};
    // Backwards, as the liveness pass walks; merged instructions are gone.
    masks.assign(f.Count(), 0);
    // The decrement sits in the test so that the unsigned index can reach 0 and still end the
    // loop.
    for (uint32_t i = f.Count(); i-- > 0;)
      if (!(flags[i] & kSvpFusionMerged)) masks[i] = svpFuseDotProducts(state, svpKindForms(f.kind), i);
  }
  const SvpDecodedInst& Form(uint32_t i) { return f.Form(i); }
};

const char* kFourDp4 =
    "dcl_input_generic v0\n"
    "dp4 r0.x, v0, c4\ndp4 r0._y, v0, c5\ndp4 r0.__z, v0, c6\ndp4 r0.___w, v0, c7\n";

// The walk starts at the last dp4, which takes in the three before it. It is rewritten in place as
// the matrix multiply and the others are marked merged.
TEST(SvpFusion, FourDotProductsBecomeOneMatrixMultiply) {
  Fused x(kFourDp4);
  ASSERT_EQ(x.masks.size(), 4u);
  EXPECT_EQ(x.masks[3], 0xFu);
  const SvpDecodedInst& m = x.Form(3);
  EXPECT_EQ(SvpOpcode(m), 69u);
  EXPECT_EQ(SvpControl(m), 0u);  // 4x4
  EXPECT_EQ(m.src[0].reg, Operand(kInput, 0));
  EXPECT_EQ(m.src[1].reg, Operand(kConst, 4));  // the matrix's first row
  EXPECT_EQ(svpWrittenMask(m), 0xFu);
  // One vector and four matrix rows. The form stores the first row, c4, and source 4 is derived
  // from it: 4 + 3 = 7.
  EXPECT_EQ(svpReadSourceCount(m), 5u);
  EXPECT_EQ(svpSourceRegister(m, 4), 7u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(x.flags[i] & kSvpFusionMerged) << i;
  EXPECT_FALSE(x.flags[3] & kSvpFusionMerged);
}

TEST(SvpFusion, PartnersThatDoNotQualifyStayApart) {
  struct Case {
    const char* what;
    std::string body;
    // The mask returned at the last instruction. It is 0 when that instruction cannot start a
    // fusion, as with the dp3 that writes two components, and its own component, 0x2 for y, when
    // it could but found no partner.
    uint32_t lastMask;
    uint32_t merged;  // bit i: instruction i marked
  } cases[] = {
      {"one writes r1", "dcl_input_generic v0\ndp4 r0.x, v0, c4\ndp4 r1._y, v0, c5\ndp4 r0.__z, v0, c6\ndp4 r0.___w, v0, c7\n",
       0xD, 0x5},
      {"a dp3 writing two components", "dcl_input_generic v0\ndp3 r0.x, v0, c4\ndp3 r0._yz, v0, c5\n", 0, 0},
      {"matrix rows not consecutive", "dcl_input_generic v0\ndp4 r0.x, v0, c4\ndp4 r0._y, v0, c9\n", 0x2, 0},
      {"a partner ten back", std::string("dcl_input_generic v0\ndp4 r0.x, v0, c4\n") +
                                 "mov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\n"
                                 "mov r5, r6\nmov r5, r6\ndp4 r0._y, v0, c5\n",
       0x2, 0},
      {"a partner nine back", "dcl_input_generic v0\ndp4 r0.x, v0, c4\n"
                              "mov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\nmov r5, r6\n"
                              "mov r5, r6\ndp4 r0._y, v0, c5\n",
       0x3, 0x1},
      {"the shared vector rewritten between", "dcl_input_generic v0\ndp4 r0.x, r2, c4\nmov r2, v0\ndp4 r0._y, r2, c5\n",
       0x2, 0},
  };
  // The instruction writing r1 shows that a gap does not end the search: x, z and w still join,
  // giving mask 0xD, with instructions 0 and 2 marked, 0x5. The distance cases place the partner
  // at indices 10 and 9 before the last dp4, so nine back is the furthest accepted.
  for (const Case& c : cases) {
    Fused x(c.body);
    ASSERT_FALSE(x.masks.empty()) << c.what;
    EXPECT_EQ(x.masks.back(), c.lastMask) << c.what;
    uint32_t merged = 0;
    for (uint32_t i = 0; i < x.flags.size(); ++i)
      if (x.flags[i] & kSvpFusionMerged) merged |= 1u << i;
    EXPECT_EQ(merged, c.merged) << c.what;
  }
}

TEST(SvpFusion, DisabledStateFusesNothing) {
  // The second value sets both bits, which shows that the disabling bit wins over the enabling
  // one.
  for (uint32_t flags : {0u, uint32_t(kSvpFusionEnabled | kSvpFusionDisabled)}) {
    Fused x(kFourDp4, flags);
    EXPECT_EQ(x.masks.back(), 0u);
    EXPECT_EQ(SvpOpcode(x.Form(3)), 35u);
  }
}

// The sub-operation depends on the dot product and the number of rows: two dp3 rows give 4 and
// three give 3, while two or three dp4 rows both give 1.
TEST(SvpFusion, Dp3RowsGiveTheirSubOperation) {
  struct Case {
    const char* body;
    uint32_t subOp;
  } cases[] = {
      {"dcl_input_generic v0\ndp3 r0.x, v0, c4\ndp3 r0._y, v0, c5\n", 4},
      {"dcl_input_generic v0\ndp3 r0.x, v0, c4\ndp3 r0._y, v0, c5\ndp3 r0.__z, v0, c6\n", 3},
      {"dcl_input_generic v0\ndp4 r0.x, v0, c4\ndp4 r0._y, v0, c5\ndp4 r0.__z, v0, c6\n", 1},
      // The matrix in the first source: the sources are exchanged.
      {"dcl_input_generic v0\ndp4 r0.x, c4, v0\ndp4 r0._y, c5, v0\n", 1},
  };
  for (const Case& c : cases) {
    Fused x(c.body);
    // The backward walk leaves the result at the last instruction of the run, not the first.
    const SvpDecodedInst& m = x.Form(x.f.Count() - 1);
    EXPECT_EQ(SvpOpcode(m), 69u) << c.body;
    EXPECT_EQ(SvpControl(m), c.subOp) << c.body;
    EXPECT_EQ(m.src[1].reg, Operand(kConst, 4)) << c.body;
    EXPECT_EQ(m.src[0].reg, Operand(kInput, 0)) << c.body;
  }
}

// Modes 0x55 compute all four components, but the sub-operation limits how many rows exist: 4 has
// two rows, so the mask is 0x3 and the sources are 1 + 2 = 3. Modes 0xD5 and 0xF5 write 1.0 to the
// components beyond the rows, which therefore count as written.
TEST(SvpQueries, MatrixMultiplyWrittenMaskAndSourceCounts) {
  struct Case {
    uint32_t subOp, modes, mask, sources;
  } cases[] = {
      {0, 0x55, 0xF, 5}, {1, 0x55, 0x7, 4}, {1, 0xD5, 0xF, 4}, {3, 0x55, 0x7, 4},
      {4, 0x55, 0x3, 3}, {4, 0xF5, 0xF, 3}, {2, 0x55, 0xF, 5}, {5, 0x55, 0xF, 0},
  };
  for (const Case& c : cases) {
    SvpDecodedInst f;
    svpInitDecodedInst(&f);
    f.modes = kSvpIlMmul << 10 | c.modes;
    f.control = c.subOp;
    EXPECT_EQ(svpWrittenMask(f), c.mask) << c.subOp;
    EXPECT_EQ(svpReadSourceCount(f), c.sources) << c.subOp;
  }
}

TEST(SvpQueries, SourceComponentsFollowTheWrittenComponents) {
  ParseFixture f;
  ASSERT_EQ(f.Parse(Vs("dcl_input_generic v0\ncrs r0.xy, v0, r1\ndp3 r2.x, v0, r1\nmov r3.__z, v0.0yz1\n")), 0);
  // crs x reads y and z of both sources, y reads x and z.
  uint32_t crs = 0;
  // The query answers for one source component position at a time, so the union over all four
  // gives what the instruction reads: y and z for x, x and z for y, together 0x7.
  for (uint32_t c = 0; c < 4; ++c) crs |= svpSourceComponentsForWrites(f.Form(0), 1, c);
  EXPECT_EQ(crs, 0x7u);
  // A dp3 reads three components, so position 3 gives nothing although the source's swizzle has a
  // w.
  EXPECT_EQ(svpSourceComponentsForWrites(f.Form(1), 0, 3), 0u);
  EXPECT_EQ(svpSourceComponentsForWrites(f.Form(1), 0, 2), 4u);
  EXPECT_EQ(svpSourceComponentsForWrites(f.Form(2), 0, 0), 0u);  // x selects 0.0
  EXPECT_EQ(svpSourceComponentsForWrites(f.Form(2), 0, 2), 4u);
  EXPECT_TRUE(svpWritesSourceOf(f.Form(0), f.Form(0), 1) == false);
  // Two components from crs, one from dp3 and one from mov.
  EXPECT_EQ(svpCountWrittenComponents(f.Count(), svpKindForms(f.kind)), 4u);
  EXPECT_EQ(svpCountWrittenComponents(3, nullptr), 0u);
}

// c3.y comes first in the program but is read by 3 instructions against 10 for c2.x, so the order
// follows the counts.
TEST(SvpHotSources, MostReadConstantComponentsComeFirst) {
  std::string body;
  for (int i = 0; i < 3; ++i) body += "mov r1, c3.yyyy\n";
  for (int i = 0; i < 10; ++i) body += "add r0, r0, c2.xxxx\n";
  body += "mov r2, c[a0.x+2]\n";  // relative reads do not count
  ParseFixture f;
  ASSERT_EQ(f.Parse(Vs(body)), 0);
  ASSERT_EQ(svpBuildHotSourceList(&f.kind, false), 2u);
  // An entry holds the register in its low half and the component from bit 16.
  EXPECT_EQ(f.kind.hotSources[0], 2u | 0u << 16);
  EXPECT_EQ(f.kind.hotSources[1], 3u | 1u << 16);
  // The count is set by hand to a value the builder would not produce here, so a result of 7 shows
  // that the stored count came back without a rebuild.
  f.kind.hotSourceCount = 7;
  EXPECT_EQ(svpBuildHotSourceList(&f.kind, true), 7u);  // flat components leave the list
}

// All counted pairs tie at one read and keep their order of appearance, which puts c0 to c63 in
// the list. If c199 were counted, its two reads would place it first.
TEST(SvpHotSources, ListHoldsAtMost64OfTheFirst128Pairs) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += "mov r0, c" + std::to_string(i) + ".xxxx\n";
  body += "mov r0, c199.xxxx\n";  // a pair past the first 128 is never counted
  ParseFixture f;
  ASSERT_EQ(f.Parse(Vs(body)), 0);
  EXPECT_EQ(svpBuildHotSourceList(&f.kind, false), 64u);
  EXPECT_EQ(f.kind.hotSources[0], 0u);
  EXPECT_EQ(f.kind.hotSources[63], 63u);
}

}  // namespace
}  // namespace orv::svp
