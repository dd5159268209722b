// The compile driver: one pipeline record per call, set up through the
// client's callbacks on the interpreting or the generated-code path, and
// its release.
//
// svpCompileDriver answers 0 with options.result set, or a failure status
// (3 an allocation failed, 2 no generator tables for the level, 1 a fixed
// routine missing) with options.result untouched and nothing of the record
// left allocated. svpReleasePipeline frees any record the driver handed out.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_client.h"
#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// The compiler target of the software-IL optimisation.
inline constexpr uint32_t kSvpSilTarget = 13;
// What the svp client stores in the program request after creation.
inline constexpr uint32_t kSvpClientAreaSize = 800;

int32_t svpCompileDriver(SvpCompileOptions* options);
int32_t svpReleasePipeline(SvpCompileRecord* record);

// The hardware compiler for the software-IL optimisation: created when the
// options ask for it; a refusal leaves silCompiler null and is no failure.
void svpCreateSilCompiler(SvpJitContext* jit, SvpClientCallbacks* callbacks);

}  // namespace orv::svp
