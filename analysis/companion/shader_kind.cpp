/*
 * Sorts a shader into one of the five kinds, either from the caller's number or from its text.
 * Text detection tries the ARB headers at the start of the raw text first, then strips comments
 * and searches for marker words in a fixed order, where the first hit decides. Null text, and text
 * with no marker, ends as a GLSL fragment shader. Nothing is kept between calls.
 */
#include "analysis/companion/shader_kind.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/companion/text_scan.h"

namespace orv {
namespace {

constexpr std::array<std::string_view, 3> kFragmentWords = {"gl_FragColor", "gl_FragDepth", "gl_FragData"};
constexpr std::array<std::string_view, 2> kGeometryWords = {"EmitVertex", "EndPrimitive"};

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// An occurrence of word that is not part of a longer identifier.
bool ContainsWord(std::string_view text, std::string_view word) {
  // A refused hit does not end the search: in "my_gl_Position gl_Position" the first hit fails on
  // the "_" before it, and the search resumes one character later and accepts the second.
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && IsIdentifierChar(text[at - 1]);
    const std::size_t end = at + word.size();
    const bool after = end < text.size() && IsIdentifierChar(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

template <std::size_t N>
bool ContainsAnyWord(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (ContainsWord(text, w)) return true;
  }
  return false;
}

// Needs non-null text. Text shorter than the header compares unequal at its NUL, so strncmp does
// not read past the end.
bool StartsWithArbHeader(const char* text, std::string_view header) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f') ++text;
  return std::strncmp(text, header.data(), header.size()) == 0;
}

}  // namespace

bool IsArbKind(ShaderKind kind) { return kind == ShaderKind::ArbVertex || kind == ShaderKind::ArbFragment; }

ShaderKind MapCallerShaderKind(std::uint32_t callerKind) {
  // Caller kinds 0..5; 0 and anything above 5 read as a GLSL fragment shader.
  constexpr std::array<ShaderKind, 6> kCallerKinds = {ShaderKind::GlslFragment, ShaderKind::GlslVertex,
                                                      ShaderKind::GlslFragment, ShaderKind::GlslGeometry,
                                                      ShaderKind::ArbVertex,    ShaderKind::ArbFragment};
  return callerKind < kCallerKinds.size() ? kCallerKinds[callerKind] : ShaderKind::GlslFragment;
}

bool IsFragmentShaderText(const char* text) {
  // The null test must come first, because building a string_view from a null pointer is
  // undefined.
  return text != nullptr && ContainsAnyWord(text, kFragmentWords);
}

bool IsGeometryShaderText(const char* text) {
  return text != nullptr && ContainsAnyWord(text, kGeometryWords);
}

bool IsVertexShaderText(const char* text) {
  // Geometry shaders write gl_Position too, so without the last test DetectShaderKind, which asks
  // for vertex before geometry, would call them vertex shaders.
  return text != nullptr && ContainsWord(text, "gl_Position") && !IsGeometryShaderText(text);
}

ShaderKind DetectShaderKind(const char* text) {
  if (text == nullptr) return ShaderKind::GlslFragment;
  if (StartsWithArbHeader(text, "!!ARBfp1.0")) return ShaderKind::ArbFragment;
  if (StartsWithArbHeader(text, "!!ARBvp1.0")) return ShaderKind::ArbVertex;
  // The rest keeps the order of the plain tests, on text without comments.
  const std::string code = StripComments(text, false);
  if (code.find("!!ARBfp1.0") != std::string::npos) return ShaderKind::ArbFragment;
  // Order matters here: comment-free text holding both gl_FragColor and a later "!!ARBvp1.0" is a
  // GLSL fragment shader, while a later "!!ARBfp1.0" has already won above.
  if (IsFragmentShaderText(code.c_str())) return ShaderKind::GlslFragment;
  if (code.find("!!ARBvp1.0") != std::string::npos) return ShaderKind::ArbVertex;
  if (IsVertexShaderText(code.c_str())) return ShaderKind::GlslVertex;
  if (IsGeometryShaderText(code.c_str())) return ShaderKind::GlslGeometry;
  return ShaderKind::GlslFragment;
}

}  // namespace orv
