// The build state of a compile record (one kind record per pipeline kind,
// scratch buffers, counters and the client's kind cache) and the liveness
// state's set-up and release.
//
// Both releases free only what exists, so they follow a set-up that
// stopped at any point.
#pragma once

#include <cstdint>

#include "svp/pipeline/svp_pipeline.h"

namespace orv::svp {

// 0, or 3 when a buffer or the kind cache cannot be had.
int svpSetUpBuildState(SvpBuildState* build, SvpJitContext* jit, X86EmitContext* emit, SvpLivenessState* liveness,
                       SvpPipelineState* state, SvpClientCallbacks* callbacks, uint32_t flags);
int svpInitKindRecord(SvpBuildState* build, SvpKindRecord* kind);
int svpReleaseBuildState(SvpBuildState* build);
void svpReleaseKindRecord(SvpBuildState* build, SvpKindRecord* kind);

// 0, or 3 when a buffer cannot be had.
int svpSetUpLiveness(SvpLivenessState* liveness, SvpClientCallbacks* callbacks, uint32_t flags);
void svpReleaseLiveness(SvpLivenessState* liveness);

}  // namespace orv::svp
