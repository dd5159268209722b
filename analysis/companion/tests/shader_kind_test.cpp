/*
 * Pins down how shader text and caller-supplied numbers become a ShaderKind. A parameterized test
 * feeds a table of short shader texts to DetectShaderKind and compares each result with the kind
 * stored in the same row. Two plain tests cover null text and the numeric mapping of
 * MapCallerShaderKind. Input that settles nothing is expected to come out as GlslFragment from
 * both functions.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/companion/shader_kind.h"

namespace orv {
namespace {

// One row of the table. The name becomes part of the gtest case name, so it must be unique among
// the rows and use only characters that fit an identifier.
struct KindCase {
  const char* name;
  const char* text;
  ShaderKind kind;
};

class DetectKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(DetectKind, FromText) { EXPECT_EQ(DetectShaderKind(GetParam().text), GetParam().kind); }

// Rows holding more than one marker fix the precedence: gl_Position alone gives GlslVertex, but
// together with EmitVertex and EndPrimitive it gives GlslGeometry. The closing lambda names each
// case after its row, where gtest would otherwise print an index.
INSTANTIATE_TEST_SUITE_P(
    Texts, DetectKind,
    ::testing::Values(
        KindCase{"ArbFragment", "!!ARBfp1.0\nMOV result.color, fragment.color;\nEND", ShaderKind::ArbFragment},
        KindCase{"ArbVertex", "!!ARBvp1.0\nMOV result.position, vertex.position;\nEND", ShaderKind::ArbVertex},
        // A header decides, whatever a comment mentions later.
        KindCase{"ArbVertexMentioningFragData", "!!ARBvp1.0\n# writes gl_FragData? no\nEND", ShaderKind::ArbVertex},
        KindCase{"ArbAfterBlanks", "\n  !!ARBfp1.0\nEND", ShaderKind::ArbFragment},
        KindCase{"GlslFragment", "void main(){ gl_FragColor = vec4(1.0); }", ShaderKind::GlslFragment},
        KindCase{"GlslFragData", "void main(){ gl_FragData[1] = vec4(1.0); }", ShaderKind::GlslFragment},
        KindCase{"GlslFragDepth", "void main(){ gl_FragDepth = 0.5; }", ShaderKind::GlslFragment},
        KindCase{"GlslVertex", "void main(){ gl_Position = vec4(0.0); }", ShaderKind::GlslVertex},
        KindCase{"GlslGeometry", "void main(){ gl_Position = vec4(0.0); EmitVertex(); EndPrimitive(); }",
                 ShaderKind::GlslGeometry},
        KindCase{"GeometryEndPrimitiveOnly", "void main(){ EndPrimitive(); }", ShaderKind::GlslGeometry},
        KindCase{"NothingKnown", "void main(){}", ShaderKind::GlslFragment},
        KindCase{"Empty", "", ShaderKind::GlslFragment},
        // Comments and longer identifiers no longer count.
        KindCase{"VertexWithFragColorInLineComment", "// gl_FragColor\nvoid main(){ gl_Position = vec4(0.0); }",
                 ShaderKind::GlslVertex},
        KindCase{"VertexWithFragColorInBlockComment",
                 "/* gl_FragColor */ void main(){ gl_Position = vec4(0.0); }", ShaderKind::GlslVertex},
        KindCase{"VertexWithHelperNamedLikeEmit",
                 "void myEmitVertexHelper(){}\nvoid main(){ gl_Position = vec4(0.0); }", ShaderKind::GlslVertex},
        KindCase{"IdentifierContainingFragColor", "vec4 my_gl_FragColor;\nvoid main(){ gl_Position = vec4(0.0); }",
                 ShaderKind::GlslVertex}),
    [](const auto& info) { return std::string(info.param.name); });

// Null must behave like the "Empty" row above instead of being dereferenced.
TEST(ShaderKind, NullTextIsFragment) { EXPECT_EQ(DetectShaderKind(nullptr), ShaderKind::GlslFragment); }

TEST(ShaderKind, CallerKindsMap) {
  EXPECT_EQ(MapCallerShaderKind(1), ShaderKind::GlslVertex);
  EXPECT_EQ(MapCallerShaderKind(2), ShaderKind::GlslFragment);
  EXPECT_EQ(MapCallerShaderKind(3), ShaderKind::GlslGeometry);
  EXPECT_EQ(MapCallerShaderKind(4), ShaderKind::ArbVertex);
  EXPECT_EQ(MapCallerShaderKind(5), ShaderKind::ArbFragment);
  // Probes both sides of the known range 1 to 5, plus the largest 32-bit value.
  for (std::uint32_t other : {0u, 6u, 0xffffffffu}) EXPECT_EQ(MapCallerShaderKind(other), ShaderKind::GlslFragment);
}

}  // namespace
}  // namespace orv
