/*
 * Routes the textures a stage reads back either into the framebuffer's feedback attachments,
 * flagged for the next layer build, or, with shadow recording on, into the stage's table along
 * with residency and range records.
 */
#include "driver/gsl/framebuffer_feedback.h"

#include "driver/gsl/driver_context.h"

namespace orv::gsl {

void UpdateFramebufferTextures(DriverContext& context, FeedbackStage& stage, std::uint32_t* dirtyA) {
  if (context.device == nullptr) return;
  if (context.device->feedsTexturesBack) {
    FramebufferObject& framebuffer = *context.framebuffer;
    for (std::uint32_t u = 0; u < kFeedbackUnits; ++u) {
      if ((stage.mask >> u & 1) == 0) continue;
      const FeedbackObject* object = stage.objects[u];
      // A masked unit without an object detaches its old attachment and still asks for a rebuild;
      // units outside the mask keep theirs.
      framebuffer.feedback[u] = object != nullptr ? object->memory : nullptr;
      if (object != nullptr) framebuffer.UpdateLayerCount(context);
      framebuffer.flags |= kRebuildExtra;
      *dirtyA |= kDirtyAFramebuffer;
    }
    return;
  }
  if (context.device->config.shadowRecording == 0) return;
  for (std::uint32_t u = 0; u < kFeedbackUnits; ++u) {
    const FeedbackObject* object = stage.objects[u];
    if ((stage.mask >> u & 1) == 0 || object == nullptr) continue;
    stage.table[u] = {object->hwHandle, object->kind};
    // The table entry stands even without bound memory; only residency and the range record need
    // it.
    if (object->bound == nullptr) continue;
    context.hwl->HwlMakeResidentSurface(context.hw, object->bound);
    if (context.shadow != nullptr)
      context.shadow->RecordFeedbackRange(u, object->bound, object->rangeOffset, object->rangeSize);
  }
}

}  // namespace orv::gsl
