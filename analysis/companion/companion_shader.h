// Companion shaders for a lone GLSL stage: a pass-through vertex shader that
// feeds every input of a fragment or geometry shader (input blocks
// included), or a fragment shader that reads every output of a vertex
// shader, built from a light scan of declarations.
// Also marks which fragment outputs a fragment shader writes.
#pragma once

#include <string>

namespace orv {

struct ShaderCompileRecord;

// Arrays longer than this get no companion lines (a declaration's size text
// is the caller's, and one line is written per element).
inline constexpr int kMaxCompanionArraySize = 1024;

// Leaves out unchanged for a null or empty source.
void BuildCompanionShader(const char* source, bool makeFragment, std::string& out);
inline void BuildFragmentCompanion(const char* source, std::string& out) { BuildCompanionShader(source, true, out); }
inline void BuildVertexCompanion(const char* source, std::string& out) { BuildCompanionShader(source, false, out); }
// The vertex companion of a geometry shader: each input's first dimension is
// its vertex, so the vertex stage writes one value per vertex.
void BuildGeometryVertexCompanion(const char* source, std::string& out);

// Sets int-table entries 0-3 of the record to 1 for the fragment outputs the
// source writes (gl_FragColor counts as output 0); never clears an entry.
void ScanFragmentOutputs(const char* source, ShaderCompileRecord& record);

}  // namespace orv
