// The slice's two shaders and the assembly of a translated stage as the
// link lays it out (no link: registers stay as the stage declared them).
#pragma once

#include <cstdint>
#include <vector>

#include "gl/compiler/il_ops.h"
#include "gl/program/stage_compilers.h"

namespace orv::SCL::testing {

// Two interpolated inputs, one 2D sample, operators, swizzles and
// constructors, one colour output.
inline constexpr char kSliceFragment[] =
    "uniform sampler2D tex;\n"
    "varying vec2 uv;\n"
    "varying vec4 tint;\n"
    "void main() {\n"
    "  vec4 c = texture2D(tex, uv * 2.0);\n"
    "  gl_FragColor = vec4(c.rgb * tint.rgb, c.a) + tint.zyxw * 0.5;\n"
    "}\n";

// Its generated companion without the closing loop over gl_TexCoord.
inline constexpr char kSliceVertex[] =
    "varying vec2 uv;\n"
    "varying vec4 tint;\n"
    "void main(){ \n"
    "  gl_Position = gl_Vertex;\n"
    "uv = vec2(gl_Vertex * vec4(0.0));\n"
    "tint = vec4(gl_Vertex * vec4(1.0));\n"
    "}";

// Language and version tokens, the declarations, main's literals and body,
// the output write-back and endmain.
inline std::vector<uint32_t> AssembleSliceStage(GLStageCompiler& stage) {
  GLCompiler& translator = stage;  // the stage's own overloads hide these
  translator.DeclareStageInputs();
  translator.DeclareStageOutputs();
  translator.DeclareSamplerResources();
  translator.DeclareIndexedTempArrays();
  translator.WriteBackOutputs(stage.Stage() == kStageVertex);
  GLFunction* main = stage.MainFunction();
  std::vector<uint32_t> words = {1, stage.Stage() == kStageFragment ? 0x10200u : 0x200u};
  words.insert(words.end(), stage.declarationTokens.begin(), stage.declarationTokens.end());
  words.insert(words.end(), main->growable.begin(), main->growable.end());
  // Main's record is framed by `func` 0xFFFFFFFF ... `endmain`; the program
  // takes its body, then the epilogue and one `endmain`.
  auto first = main->body.begin();
  auto last = main->body.end();
  if (last - first >= 2 && first[0] == IlOp("func") && first[1] == 0xFFFFFFFFu) first += 2;
  if (last != first && last[-1] == IlOp("endmain")) --last;
  words.insert(words.end(), first, last);
  words.insert(words.end(), stage.mainEpilogueTokens.begin(), stage.mainEpilogueTokens.end());
  words.push_back(IlOp("endmain"));
  return words;
}

}  // namespace orv::SCL::testing
