// Kind preparation: which instructions, write modes and declarations each
// derived kind takes from the compacted whole program.
#include <gtest/gtest.h>

#include "svp/program/svp_fingerprint.h"
#include "svp/program/svp_kind_prepare.h"
#include "svp/program/svp_queries.h"
#include "svp/program/tests/svp_program_fixture.h"

namespace orv::svp {
namespace {

using programtest::Operand;
using programtest::ParseFixture;
using programtest::Vs;
using namespace programtest::types;

// Parses body into kinds[0], derives the kinds chosen by mask and keeps the status for the test.
// It owns the kinds and releases them at the end, so it must not be copied.
struct Prepared {
  ParseFixture f;
  SvpProgramKinds p;
  SvpPrepareSetup setup;
  int status = -1;
  Prepared(const std::string& body, uint32_t mask) {
    svpInitProgramKinds(&p, &f.callbacks.alloc);
    // The two Vs temporaries live until the call returns, so the token pointer is good for the
    // length of the parse.
    EXPECT_EQ(svpParseProgram(f.setup, &p.kinds[0], Vs(body).data(), uint32_t(Vs(body).size())), 0) << body;
    setup.limits = f.limits.words;
    setup.fusionFlags = kSvpFusionEnabled;
    // Bit k of mask asks for kind k: 0xF is kinds 0 to 3, 0x9 is kinds 0 and 3.
    status = svpPrepareKinds(setup, &p, mask);
  }
  ~Prepared() { svpReleaseProgramKinds(&p); }
  const SvpDecodedInst& Form(uint32_t k, uint32_t i) const { return svpKindForms(p.kinds[k])[i]; }
};

// r0.x feeds the position and r0.y feeds o1, so the mul is shared. The add takes x of o1 over from
// the mov before it, and r5 is never read.
const char* kProgram =
    "dcl_input_generic v0\ndcl_input_generic v1\ndcl_input_generic v2\ndcl_output_position o0\n"
    "dcl_output_generic o1\n"
    "mul r0, v0, c0\nmov o0, r0.xxxx\nmov o1, r0.yyyy\nadd o1.x, v1, c1\nmov r5, v2\n";

TEST(SvpKindPrepare, KindsTakeTheirInstructionsAndWriteModes) {
  Prepared x(kProgram, 0xF);
  ASSERT_EQ(x.status, 0);
  EXPECT_EQ(x.p.kinds[0].decodedCount, 4u);  // the unread mov is gone
  // The mul and the mov to o0.
  ASSERT_EQ(x.p.kinds[1].decodedCount, 2u);
  EXPECT_EQ(svpWrittenMask(x.Form(1, 0)), 0x1u);  // the mul for the position: x only
  // The mul, the mov to o1 and the add.
  ASSERT_EQ(x.p.kinds[2].decodedCount, 3u);
  EXPECT_EQ(svpWrittenMask(x.Form(2, 0)), 0x2u);  // for the attributes: y only
  ASSERT_EQ(x.p.kinds[3].decodedCount, 3u);
  EXPECT_EQ(svpWrittenMask(x.Form(3, 0)), 0x3u);  // kind 3 is not narrowed
  for (uint32_t k = 1; k < 4; ++k) {
    EXPECT_TRUE(x.p.kinds[k].flags & kSvpKindParsed);
    // Narrowed write modes change the forms, so each derived kind needs a hash over its own
    // instructions rather than that of kind 0.
    EXPECT_EQ(x.p.kinds[k].decodedHash,
              svpHashTokens(x.p.kinds[k].decoded.data, x.p.kinds[k].decodedCount * sizeof(SvpDecodedInst)));
  }
  // One component from the narrowed mul plus four from the mov to o0.
  EXPECT_EQ(x.p.kinds[1].writtenComponents, 5u);
}

TEST(SvpKindPrepare, DerivedKindsInheritWhatTheyUse) {
  Prepared x(kProgram, 0xF);
  ASSERT_EQ(x.status, 0);
  const SvpKindProgram& position = x.p.kinds[1];
  const SvpKindProgram& attributes = x.p.kinds[2];
  // Kind 1 reads v0 (its selectors name all four components) and writes the position.
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(position.inputs[0][c].component, 3) << c;
  EXPECT_EQ(position.inputCount, 4u);
  // Just the add reads v1, and it is not part of the position program.
  EXPECT_EQ(position.inputs[1][0].component, 0);
  EXPECT_EQ(position.outputCount, 4u);
  EXPECT_EQ(position.outputs[1][0].component, 0);
  // Kind 2 reads v0 and v1, writes o1 and has no position entries.
  EXPECT_EQ(attributes.inputs[1][3].component, 3);
  // v2 feeds nothing but the removed mov to r5, so its declaration is not inherited.
  EXPECT_EQ(attributes.inputs[2][0].component, 0);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(attributes.outputs[0][c].component, 0) << c;
  EXPECT_EQ(attributes.outputs[1][3].component, 3);
  EXPECT_EQ(attributes.outputCount, 4u);
  for (const SvpOutputElement& el : x.p.io[2].elements) EXPECT_NE(el.kind, uint32_t(kSvpOutputPosition));
}

TEST(SvpKindPrepare, MaskLimitsTheKindsBuilt) {
  Prepared x(kProgram, 0x9);
  ASSERT_EQ(x.status, 0);
  // Kinds outside the mask stay empty, and kind 3 comes out the same without them.
  EXPECT_EQ(x.p.kinds[1].decodedCount, 0u);
  EXPECT_EQ(x.p.kinds[2].decodedCount, 0u);
  EXPECT_EQ(x.p.kinds[3].decodedCount, 3u);
  EXPECT_EQ(svpWrittenMask(x.Form(3, 0)), 0x3u);
}

TEST(SvpKindPrepare, PositionReadingACompareIsFedBack) {
  // The position depends on the result of sgn, which sets the feedback bit. The second program
  // differs just in using mov there and reports nothing.
  Prepared x("dcl_input_generic v0\ndcl_output_position o0\nsgn r0, v0\nmov o0, r0\n", 0x7);
  ASSERT_EQ(x.status, 0);
  EXPECT_EQ(x.p.feedback, uint32_t(kSvpFeedbackPositionReadsCompare));
  Prepared y("dcl_input_generic v0\ndcl_output_position o0\nmov r0, v0\nmov o0, r0\n", 0x7);
  EXPECT_EQ(y.p.feedback, 0u);
}

TEST(SvpKindPrepare, LivenessFailuresPassThrough) {
  // The stray endif gets through the parse; the liveness pass refuses it with 1, and preparation
  // returns that status unchanged.
  Prepared x("dcl_output_position o0\nendif\n", 0x7);
  EXPECT_EQ(x.status, 1);
}

}  // namespace
}  // namespace orv::svp
