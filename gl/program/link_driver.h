// The program link driver on the calling thread: compiles every shader of
// every stage (or reuses the caller's earlier compilers and results),
// checks the geometry layout, links the stages and hands the linked program
// to the back-end step. It is the compile entries' link handler.
//
// The back-end step and the translation's link steps are bound through
// ProgramLinkServices; a driver without a back-end step answers a link
// failure that names it, after compiling and linking.
#pragma once

#include <array>
#include <cstdint>

#include "gl/program/compile_entries.h"
#include "gl/program/linker.h"

namespace orv::SCL {

// Shader counts handed to the back end: fragment, vertex, geometry, hull,
// domain, compute (the program-source order).
using StageShaderCounts = std::array<int32_t, ProgramSources::kSlotCount>;

// Compiles the linked stages into their results; never null.
using BackEndStepFn = SCLLinkResult* (*)(SCLContext& context, GLLinker& linker, ShaderCompileRecord& record,
                                         const StageShaderCounts& counts, const SCLLinkResult* earlierResults);

struct ProgramLinkServices {
  LinkSteps* steps = nullptr;
  BackEndStepFn backEnd = nullptr;
};
// Installs the services; returns the previous ones.
ProgramLinkServices SetProgramLinkServices(const ProgramLinkServices& services);

// Record words the driver reads beyond the named ones.
inline constexpr uint32_t kRecordWordReuseResults = 45;
// The hardware path; 1 is the default path (0 in a cleared record reads as 1).
inline constexpr uint32_t kRecordWordHardwarePath = 46;

// Which stages must be compiled again rather than reused: fragment, vertex,
// geometry, hull, domain. A separable program recompiles all five; a
// hardware path other than the default recompiles vertex and fragment; the
// others are reused.
struct RecompileFlags {
  bool fragment = false, vertex = false, geometry = false, hull = false, domain = false;
};
RecompileFlags ComputeRecompileFlags(const ShaderCompileRecord& record);

// Every one of the vertex, fragment, geometry, hull and domain stages with
// shaders has a result in `earlier`.
bool HaveEarlierResults(const ProgramSources& sources, const SCLLinkResult* earlier);

// Compiles the shaders of one stage; 1 when every shader compiled. Each
// piece is copied without its terminator and followed by a newline; a piece
// whose length is 0 or 1 becomes "\n".
int CompileStageSources(GLStageCompiler& compiler, glsl::TCompileInfo& info, const ProgramSources::Slot& slot,
                        ScannerWorkspace& workspace);

// The driver, with the signature of the compile entries' link handler.
SCLLinkResult* LinkProgramStages(SCLContext& context, const ProgramSources& sources, ShaderCompileRecord& record,
                                 const void* earlierCompilers, const SCLLinkResult* earlierResults,
                                 ScannerWorkspace& workspace);

}  // namespace orv::SCL
