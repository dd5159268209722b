// Whole IL streams of programs with instructions: the frame around the
// translated body.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arb/tests/arb_program_fixture.h"

namespace orv::arb {
namespace {

using test::CompiledProgram;

struct Emitted {
  bool ok = false;
  std::string text;
  std::vector<std::uint32_t> tokens;
};
// EmitIL runs here after BuildSymbols has succeeded; if that fails, the caller gets ok false with
// empty text and tokens. The words go through the assembler even when EmitIL returns false, so a
// mismatch is reported on top of the caller's own check of ok.
Emitted Emit(CompiledProgram& p) {
  Emitted out;
  if (!p.BuildSymbols()) return out;
  out.ok = p.Program().EmitIL(p.inputs, p.texcoords);
  out.tokens = p.Program().Tokens().Tokens();
  out.text = il::DisassembleIlText(out.tokens);
  const test::RoundTrip back = test::AssembleBack(out.tokens);
  EXPECT_EQ(back.error, "");
  // The text carries neither the first word nor a full write mask: compare it.
  EXPECT_EQ(il::DisassembleIlText(back.tokens), out.text);
  return out;
}
bool EndsWith(const std::string& text, const std::string& tail) {
  // The size test comes first because a tail longer than the text would make the unsigned
  // subtraction wrap to a huge start position, for which compare throws.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ArbIlStream, PositionTransformClosesTheVertexProgram) {
  // Neither body writes a position, so the transform is expected with the option and without it.
  for (const char* body : {"OPTION ARB_position_invariant;\nMOV result.color, vertex.color;",
                           "MOV result.color, vertex.color;"}) {
    SCOPED_TRACE(body);
    CompiledProgram p(vp, body);
    ASSERT_TRUE(p.ok) << p.Log();
    const Emitted e = Emit(p);
    ASSERT_TRUE(e.ok) << p.Program().ErrorText();
    EXPECT_TRUE(EndsWith(e.text, "end\n")) << e.text;
    EXPECT_NE(e.text.find("dp4 o0.x"), std::string::npos) << e.text;
    EXPECT_NE(e.text.find("dp4 o0.___w"), std::string::npos) << e.text;
  }
}

TEST(ArbIlStream, FragmentWithoutResultWritesBlack) {
  CompiledProgram p(fp, "TEMP R0;\nMOV R0, fragment.color;");
  ASSERT_TRUE(p.ok) << p.Log();
  const Emitted e = Emit(p);
  ASSERT_TRUE(e.ok) << p.Program().ErrorText();
  // The 0000 swizzle reads zero in all four components, so the colour that the body left in r0
  // does not show.
  EXPECT_TRUE(EndsWith(e.text, "mov oC0, r0.0000\nend\n")) << e.text;

  CompiledProgram written(fp, "MOV result.color, fragment.color;");
  ASSERT_TRUE(written.ok);
  const Emitted w = Emit(written);
  ASSERT_TRUE(w.ok) << written.Program().ErrorText();
  EXPECT_EQ(w.text.find("r0.0000"), std::string::npos) << w.text;
}

TEST(ArbIlStream, RelativeTexcoordResultsCopiedAtTheEnd) {
  CompiledProgram p(vp, "OPTION NV_vertex_program2;\nADDRESS A0;\nTEMP R0;\nARL A0.x, R0.x;\n"
                        "MOV result.position, R0;\nMOV result.texcoord[A0.x + 1], R0;");
  ASSERT_TRUE(p.ok) << p.Log();
  const Emitted e = Emit(p);
  ASSERT_TRUE(e.ok) << p.Program().ErrorText();
  // Matching the tail pins the copy out of x0 as the last instruction before the end.
  EXPECT_TRUE(EndsWith(e.text, "mov o22, x0[15]\nend\n")) << e.text;
}

}  // namespace
}  // namespace orv::arb
