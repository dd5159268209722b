// Shader kinds inside the library, the caller's numbering, and the detection
// of a kind from the shader text when the caller does not give one.
#pragma once

#include <cstdint>

namespace orv {

enum class ShaderKind : std::uint32_t {
  ArbVertex = 0,
  ArbFragment = 1,
  GlslVertex = 2,
  GlslGeometry = 3,
  GlslFragment = 4,
};

bool IsArbKind(ShaderKind kind);

// Caller kinds 1 GLSL vertex, 2 GLSL fragment, 3 GLSL geometry, 4 ARB vertex,
// 5 ARB fragment; anything else maps to GLSL fragment.
ShaderKind MapCallerShaderKind(std::uint32_t callerKind);

// Text beginning (after blanks) with "!!ARBfp1.0" or "!!ARBvp1.0" is an ARB
// program whatever it says later. Otherwise the GLSL tests run on the text
// without its comments, matching whole identifiers only.
ShaderKind DetectShaderKind(const char* text);

// Whole-identifier tests on comment-free text.
bool IsFragmentShaderText(const char* text);  // gl_FragColor, gl_FragDepth, gl_FragData
bool IsVertexShaderText(const char* text);    // gl_Position and no geometry words
bool IsGeometryShaderText(const char* text);  // EmitVertex or EndPrimitive

}  // namespace orv
