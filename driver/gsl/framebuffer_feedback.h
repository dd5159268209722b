// Textures a stage reads back from the framebuffer: with a device that feeds
// textures back they become the framebuffer's extra attachments; otherwise,
// in shadow mode, their hardware handles go to the stage's feedback table.
#pragma once

#include <array>
#include <cstdint>

#include "analysis/util/grow_array.h"
#include "driver/gsl/framebuffer_state.h"

namespace orv::gsl {

struct FeedbackObject {
  Attachment* memory = nullptr;  // its memory object as the framebuffer attaches it
  std::uint32_t hwHandle = 0;
  std::uint32_t kind = 0;
  const MemObject* bound = nullptr;  // the memory object bound to it, if any
  std::uint64_t rangeOffset = 0;
  std::uint64_t rangeSize = 0;
};

struct FeedbackStage {
  std::uint32_t mask = 0;
  std::array<const FeedbackObject*, kFeedbackUnits> objects{};
  // Hardware handle and kind per unit.
  std::array<WordRecord<2>, kFeedbackUnits> table{};
};

// What the state shadow records of a feedback unit; the validator's shadow
// implements it.
class FeedbackShadow {
 public:
  virtual ~FeedbackShadow() = default;
  virtual void RecordFeedbackRange(std::uint32_t unit, const MemObject* memory, std::uint64_t offset,
                                   std::uint64_t size) = 0;
};

inline constexpr std::uint32_t kDirtyAFramebuffer = 0x4;

// dirtyA receives the framebuffer bit when the framebuffer changed.
void UpdateFramebufferTextures(DriverContext& context, FeedbackStage& stage, std::uint32_t* dirtyA);

}  // namespace orv::gsl
