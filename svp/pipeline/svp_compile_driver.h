// The compile driver: one pipeline record per call, set up through the
// client's callbacks on the interpreting or the generated-code path, and
// its release.
//
// svpCompileDriver answers 0 with options.result set, or a failure status
// (3 an allocation failed, 2 no generator tables for the level, 1 a fixed
// routine missing) with options.result untouched and nothing of the record
// left allocated. svpReleasePipeline frees any record the driver handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svp/pipeline/svp_client.h"
#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// The compiler target and chip family of the software-IL optimisation.
inline constexpr uint32_t kSvpSilTarget = 13;
inline constexpr uint32_t kSvpSilFamily = 0xFF10;
// What the svp client stores in the program request after creation.
inline constexpr uint32_t kSvpClientAreaSize = 800;

int32_t svpCompileDriver(SvpCompileOptions* options);
int32_t svpReleasePipeline(SvpCompileRecord* record);

// The hardware compiler for the software-IL optimisation: created when the
// options ask for it; a refusal leaves silCompiler null and is no failure.
// 1 when a handle was made.
uint32_t svpCreateSilCompiler(SvpJitContext* jit);
// Compiles one program's IL tokens (tokenCount words, the compiler needs
// the length) with the software-IL compiler into
// 76-byte decoded records. 0: count and instructions set (the array is the
// compiler's until its next compile; count 0 only when it honestly made
// none); 1: no compiler, a null argument, a failed compile, or an answer
// that is no whole array of records; 3: a record for the call could not be
// allocated; 4: a shader type other than 0, or the compiler reported 4.
// On any status other than 0 the outputs are 0 and null.
inline constexpr uint32_t kSvpSilRecordBytes = 76;
int32_t svpRunSilCompile(SvpJitContext* jit, const uint32_t* tokens, uint32_t tokenCount, uint32_t shaderType,
                         uint32_t* count, const uint8_t** instructions);

// The compiler's allocation callbacks: blocks of the record's client, with
// the JIT context as the user data. Freeing null does nothing.
void* svpSilAlloc(void* user, size_t size);
int svpSilFree(void* user, void* block);

}  // namespace orv::svp
