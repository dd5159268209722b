/*
 * Exercises `UpdateFramebufferTextures` in its two modes. When the device feeds textures back, the
 * objects of the masked units become extra attachments of the framebuffer and a rebuild is
 * flagged; otherwise, if shadow recording is on, the stage's table is filled and bound ranges are
 * reported to the shadow. FeedbackFixture wires one stage with objects at units 3 and 5 to a
 * recording hardware layer and a recording shadow, and each test then sets the device switches and
 * the mask.
 */
#include <gtest/gtest.h>

#include "driver/gsl/tests/framebuffer_doubles.h"

namespace orv::gsl {
namespace {

using testing::RecordingHwl;
using testing::TestAttachment;

// Keeps the unit and byte range of each report and drops the memory object; a test checks that
// object through the hardware layer's `resident` list.
class RecordingShadow : public FeedbackShadow {
 public:
  void RecordFeedbackRange(std::uint32_t unit, const MemObject*, std::uint64_t offset, std::uint64_t size) override {
    ranges.push_back({unit, offset, size});
  }
  struct Range {
    std::uint32_t unit;
    std::uint64_t offset;
    std::uint64_t size;
  };
  std::vector<Range> ranges;
};

struct FeedbackFixture {
  // Object 5 has a bound memory object with a range while object 3 has none, so one fixture covers
  // both paths. The array index in `stage.objects` is the unit number.
  FeedbackFixture() : memory3(3, 3), memory5(5, 1) {
    context.hwl = &hwl;
    context.device = &device;
    context.framebuffer = &framebuffer;
    context.shadow = &shadow;
    framebuffer.defaultDrawable = &target;
    object3.memory = &memory3;
    object3.hwHandle = 33;
    object3.kind = 2;
    object5.memory = &memory5;
    object5.hwHandle = 55;
    object5.kind = 4;
    object5.bound = &bound;
    object5.rangeOffset = 16;
    object5.rangeSize = 64;
    stage.objects[3] = &object3;
    stage.objects[5] = &object5;
  }
  RecordingHwl hwl;
  RecordingShadow shadow;
  DeviceRecord device;
  FramebufferObject framebuffer;
  Attachment target;
  TestAttachment memory3, memory5;
  ProxyMemObject bound{kDefaultCreationDescriptor, 1};
  FeedbackObject object3, object5;
  FeedbackStage stage;
  DriverContext context;
};

TEST(FramebufferFeedbackTest, FedBackTexturesBecomeExtraAttachments) {
  FeedbackFixture f;
  f.device.feedsTexturesBack = true;
  // A stale entry: unit 9 is in the mask but has no object, so the update must clear what an
  // earlier pass left there.
  f.framebuffer.feedback[9] = &f.memory5;
  f.stage.mask = 1u << 3 | 1u << 9;  // unit 9 has no object now
  std::uint32_t dirtyA = 0x100;
  UpdateFramebufferTextures(f.context, f.stage, &dirtyA);
  EXPECT_EQ(f.framebuffer.feedback[3], &f.memory3);
  EXPECT_EQ(f.framebuffer.feedback[5], nullptr);  // not in the mask
  EXPECT_EQ(f.framebuffer.feedback[9], nullptr);
  EXPECT_EQ(f.framebuffer.flags, kRebuildExtra);
  EXPECT_EQ(dirtyA, 0x100u | kDirtyAFramebuffer);
  EXPECT_EQ(f.framebuffer.layerCount, 1u);
  EXPECT_EQ(f.stage.table[3], (WordRecord<2>{}));
  EXPECT_EQ(f.hwl.log, (std::vector<std::string>{"CreateA", "CreateB", "CreateC", "CreateD"}));

  // The next build adds them as colour slots.
  f.framebuffer.extraMask = f.stage.mask;
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(f.framebuffer.layers[0].colourCount, 1u);
  EXPECT_EQ(f.framebuffer.layers[0].colour[0].head[0], 300u);

  // With an empty mask neither the dirty word nor the flags may change, even though `feedback[3]`
  // was set by the first call.
  f.stage.mask = 0;
  dirtyA = 0;
  UpdateFramebufferTextures(f.context, f.stage, &dirtyA);
  EXPECT_EQ(dirtyA, 0u);
  EXPECT_EQ(f.framebuffer.flags, 0u);
}

TEST(FramebufferFeedbackTest, ShadowModeFillsTheStageTable) {
  FeedbackFixture f;
  f.stage.mask = 1u << 3 | 1u << 5 | 1u << 7;  // unit 7 has no object
  std::uint32_t dirtyA = 0;
  UpdateFramebufferTextures(f.context, f.stage, &dirtyA);  // shadow recording off: nothing
  EXPECT_EQ(f.stage.table[3], (WordRecord<2>{}));
  f.device.config.shadowRecording = 1;
  UpdateFramebufferTextures(f.context, f.stage, &dirtyA);
  EXPECT_EQ(dirtyA, 0u);
  EXPECT_EQ(f.stage.table[3], (WordRecord<2>{33, 2}));
  EXPECT_EQ(f.stage.table[5], (WordRecord<2>{55, 4}));
  EXPECT_EQ(f.stage.table[7], (WordRecord<2>{}));
  // Units 3 and 5 both get table entries, but only object 5 was given a bound object, so there is
  // a single residency call and a single recorded range.
  EXPECT_EQ(f.hwl.log, (std::vector<std::string>{"MakeResidentSurface"}));
  ASSERT_EQ(f.hwl.resident.size(), 1u);
  EXPECT_EQ(f.hwl.resident[0], &f.bound);
  ASSERT_EQ(f.shadow.ranges.size(), 1u);
  EXPECT_EQ(f.shadow.ranges[0].unit, 5u);
  EXPECT_EQ(f.shadow.ranges[0].offset, 16u);
  EXPECT_EQ(f.shadow.ranges[0].size, 64u);
  // In this mode the objects must not also turn into attachments.
  EXPECT_EQ(f.framebuffer.feedback[3], nullptr);
}

}  // namespace
}  // namespace orv::gsl
