// Kind slicing against the interpreter: random straight-line and structured
// programs run whole, as the position program (the position list) and as
// the attribute program (the attribute list) after the liveness pass; the
// position output of the first and the other outputs of the second equal
// the whole program's bit for bit. The decoded forms go back to IL tokens
// and run through the interpreter's own test decoder and walk, so the
// parse's decoding is checked on the way.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "driver/runtime/tests/svp_test_program.h"
#include "svp/program/svp_il_info.h"
#include "svp/program/svp_liveness.h"
#include "svp/program/svp_queries.h"
#include "svp/program/tests/svp_program_fixture.h"
#include "svp/program/tests/svp_random_programs.h"

namespace orv::svp {
namespace {

using programtest::ParseFixture;
using programtest::EncodeForm;
using programtest::Generator;
using programtest::Vs;

test::TestProgram ProgramOf(const ParseFixture& f, const std::vector<uint32_t>* only, uint32_t count) {
  std::vector<uint32_t> words;
  if (only) {
    for (uint32_t i : *only) EncodeForm(f.Form(i), words);
  } else {
    for (uint32_t i = 0; i < count; ++i) EncodeForm(f.Form(i), words);
  }
  return test::BuildProgram(words);
}

struct Outputs {
  uint32_t lanes[3][4][4];
};

Outputs RunOn(const test::TestProgram& p, uint32_t seed) {
  test::TestMachine m;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  for (uint32_t r = 0; r < 2; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t L = 0; L < 4; ++L) m.Lane(kSvpTypeInput, r, c, L) = SvpBits(L == 1 && c == 0 ? 0.0f : value(rng));
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 4; ++c) m.Shared(kSvpTypeFloatConst, r, c) = SvpBits(value(rng));
  for (uint32_t c = 0; c < 4; ++c) m.Shared(kSvpTypeFloatConst, 8, c) = SvpBits(3.0f);
  EXPECT_EQ(test::Run(m, p), test::WalkEnd::kEnd);
  Outputs o{};
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 4; ++c)
      for (uint32_t L = 0; L < 4; ++L) o.lanes[r][c][L] = m.Lane(kSvpTypeOutput, r, c, L);
  return o;
}

void CheckSlices(const std::string& body, uint32_t seed) {
  ParseFixture f;
  f.limits.words[kSvpLimitTemps] = 16 + 32;  // the interpreter's machine has 16 temporaries
  const std::string text = "dcl_input_generic v0\ndcl_input_generic v1\ndcl_output_position o0\n"
                           "dcl_output_generic o1\ndcl_output_generic o2\n" + body;
  ASSERT_EQ(f.Parse(Vs(text)), 0) << body;
  const uint32_t count = f.Count();
  const test::TestProgram whole = ProgramOf(f, nullptr, count);
  ASSERT_TRUE(whole.error.empty()) << body;
  const Outputs expected = RunOn(whole, seed);

  SvpLivenessResult r;
  ASSERT_EQ(svpLivenessPass(svpKindForms(f.kind), count, f.kind.positionRegister, f.kind.positionMask,
                            kSvpFusionEnabled, &r),
            0)
      << body;
  const Outputs position = RunOn(ProgramOf(f, &r.positionList, 0), seed);
  const Outputs attribute = RunOn(ProgramOf(f, &r.attributeList, 0), seed);
  for (uint32_t c = 0; c < 4; ++c)
    for (uint32_t L = 0; L < 4; ++L) {
      EXPECT_EQ(position.lanes[0][c][L], expected.lanes[0][c][L]) << "o0." << c << " lane " << L << "\n" << body;
      for (uint32_t o = 1; o < 3; ++o)
        EXPECT_EQ(attribute.lanes[o][c][L], expected.lanes[o][c][L]) << "o" << o << "." << c << " lane " << L << "\n"
                                                                      << body;
    }
}

TEST(SvpKindSlicing, StraightLineSlicesMatchTheWholeProgram) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    Generator g(seed);
    CheckSlices(g.Program(false), seed);
    if (HasFailure()) return;
  }
}

TEST(SvpKindSlicing, StructuredSlicesMatchTheWholeProgram) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    Generator g(1000 + seed);
    CheckSlices(g.Program(true), seed);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orv::svp
