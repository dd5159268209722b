/*
 * Prepares and tears down the working storage that a pipeline's kind compiles share. Set-up first
 * gives the buffers their callbacks without storage, then allocates and stops at the first failure
 * with status 3; the releases skip whatever has no storage, so a half-made state can be handed to
 * them. The kind cache is created and destroyed through the client's callbacks.
 */
#include "svp/pipeline/svp_build_state.h"

#include <cstring>

#include "svp/pipeline/svp_register_file.h"
#include "svp/x86/x86_list.h"

namespace orv::svp {

namespace {
// Kind-record buffers that get storage at set-up; the rest grow on first use.
constexpr uint32_t kKindBuffersWithStorage = 6;
constexpr uint32_t kKindWorkClearBytes = 128;
}  // namespace

int svpInitKindRecord(SvpBuildState* build, SvpKindRecord* kind) {
  for (SvpBuffer& b : kind->buffers) svpInitEmptyBuffer(&b, *build->callbacks);
  for (uint32_t k = 0; k < kKindBuffersWithStorage; ++k)
    if (svpInitBuffer(&kind->buffers[k], *build->callbacks) != 0) return 3;
  return 0;
}

void svpReleaseKindRecord(SvpBuildState*, SvpKindRecord* kind) {
  for (SvpBuffer& b : kind->buffers) svpReleaseBuffer(&b);
}

int svpSetUpBuildState(SvpBuildState* b, SvpJitContext* jit, X86EmitContext* emit, SvpLivenessState* liveness,
                       SvpPipelineState* state, SvpClientCallbacks* callbacks, uint32_t flags) {
  b->liveness = liveness;
  b->jit = jit;
  b->emit = emit;
  b->pipeline = state;
  b->callbacks = callbacks;
  b->flags = flags;
  // Splitting is off for an interpreting state, for whole-program-only, and for a fixed draw
  // without deferred attributes. Flags 0x10000 alone give no split, while 0x30000 allow it.
  const bool split = !state->interpretOnly && !(state->flags & kSvpOptWholeProgramOnly) &&
                     !((state->flags & kSvpOptFixedDraw) && !(state->flags & kSvpOptDeferredAttributes));
  // The split bit follows the state, so one passed in by the caller is overwritten either way.
  b->flags = split ? b->flags | kSvpBuildSplitKinds : b->flags & ~uint32_t{kSvpBuildSplitKinds};
  b->currentKind = 0;
  // Every buffer is known before the first allocation, so the release finds them all.
  for (SvpKindRecord& kind : b->kinds)
    for (SvpBuffer& buffer : kind.buffers) svpInitEmptyBuffer(&buffer, *callbacks);
  for (SvpBuffer& buffer : b->scratch) svpInitEmptyBuffer(&buffer, *callbacks);
  for (uint32_t k = 0; k < kSvpKindCount; ++k) {
    if (int r = svpInitKindRecord(b, &b->kinds[k]); r != 0) return r;
    std::memset(b->kindWork[k] + 4, 0, kKindWorkClearBytes);
  }
  if (svpInitBuffer(&b->scratch[0], *callbacks) != 0 || svpInitBuffer(&b->scratch[1], *callbacks) != 0) return 3;
  b->flowMarks[0] = b->flowMarks[1] = 0;
  SvpInitDecodedInst(&b->defaultInst);
  std::memset(b->counters, 0, sizeof b->counters);
  std::memset(b->hitsPerKind, 0, sizeof b->hitsPerKind);
  std::memset(b->generatedPerKind, 0, sizeof b->generatedPerKind);
  b->programCounter = 1;
  if (state->flags & kSvpOptNoKindCache) {
    b->kindCache = nullptr;
  } else {
    // A missing cacheCreate ends in status 3 here, so svpCompileDriver sets kSvpOptNoKindCache
    // beforehand when the client has none.
    b->kindCache = callbacks->cacheCreate ? callbacks->cacheCreate(callbacks->userWord, kSvpCacheKeyBytes, 1) : nullptr;
    if (!b->kindCache) return 3;
  }
  if (svpInitBuffer(&b->scratch[2], *callbacks) != 0) return 3;
  return svpInitBuffer(&b->scratch[3], *callbacks);
}

int svpReleaseBuildState(SvpBuildState* b) {
  if (b->kindCache && b->callbacks && b->callbacks->cacheDestroy)
    b->callbacks->cacheDestroy(b->kindCache, b->callbacks->userWord, 1);
  // Nulling the pointer keeps a second release from destroying the cache twice.
  b->kindCache = nullptr;
  for (SvpKindRecord& kind : b->kinds) svpReleaseKindRecord(b, &kind);
  for (SvpBuffer& buffer : b->scratch) svpReleaseBuffer(&buffer);
  return 0;
}

int svpSetUpLiveness(SvpLivenessState* l, SvpClientCallbacks* callbacks, uint32_t flags) {
  constexpr uint32_t kNoFusion = 0x400000, kFuseDotProducts = 0x8;
  // 0x400000 leaves the flags as passed; without it 0x8 is added, so 0x1 becomes 0x9.
  l->flags = (flags & kNoFusion) ? flags : flags | kFuseDotProducts;
  l->nodes = SvpArena{};
  l->nodes.callbacks = &callbacks->alloc;
  for (SvpBuffer& b : l->buffers) svpInitEmptyBuffer(&b, *callbacks);
  for (SvpBuffer& b : l->buffers)
    if (svpInitBuffer(&b, *callbacks) != 0) return 3;
  return 0;
}

void svpReleaseLiveness(SvpLivenessState* l) {
  svpArenaRelease(&l->nodes);
  for (SvpBuffer& b : l->buffers) svpReleaseBuffer(&b);
}

}  // namespace orv::svp
