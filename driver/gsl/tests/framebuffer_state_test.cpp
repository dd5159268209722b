/*
 * Covers the framebuffer object from attachment lookup to the hardware calls that submit it.
 * Attachments sit in entries, draw maps name those entries by one-based numbers, and `Validate`
 * sizes the layer array from the current target's slice count, rebuilds the layers as the flags
 * ask and hands them to the hardware layer. The tests read the results from marks: a description's
 * head word is the attachment's mark times 100 plus the layer, so 302 is mark 3, layer 2. The last
 * test drives the same path through the validator step, with the context's dirty words and
 * fragment flags.
 */
#include <gtest/gtest.h>

#include "driver/gsl/tests/framebuffer_doubles.h"

namespace orv::gsl {
namespace {

using testing::RecordingHwl;
using testing::TestAttachment;

struct FramebufferFixture {
  // The default drawable is a one-layer attachment with mark 9. It serves as the current target,
  // and so decides the layer count, until a test fills a target entry.
  FramebufferFixture() : target(9, 1) {
    context.hwl = &hwl;
    context.device = &device;
    context.framebuffer = &framebuffer;
    framebuffer.defaultDrawable = &target;
  }
  // Attachment i (one-based number i + 1) in colour entry i.
  void Attach(std::uint32_t entry, Attachment* a) { framebuffer.entries[entry].words[0] = a; }

  RecordingHwl hwl;
  DeviceRecord device;
  FramebufferObject framebuffer;
  TestAttachment target;
  DriverContext context;
};

TEST(FramebufferAttachmentTest, AttachmentForCode) {
  FramebufferObject fb;
  Attachment a[10];
  for (std::uint32_t e = 0; e < 10; ++e)
    for (std::uint32_t w = 0; w < 3; ++w) fb.entries[e].words[w] = &a[(e + w) % 10];
  // Numbers are one-based with 0 for none, so code 0 reads 3 and lands on entry 2. The third and
  // fourth values sit on both sides of the last entry: the first of them is valid but empty, the
  // next is past the end.
  fb.drawMaps[0] = {3, 0, kAttachmentEntries, kAttachmentEntries + 1, 0xffffffffu, 0, 0, 1};
  fb.drawMaps[1] = {2, 0, 0, 0, 0, 0, 0, 5};
  fb.drawMaps[2] = {4, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    std::uint32_t code;
    Attachment* expected;
  };
  const Case cases[] = {
      {0, &a[2]},          // map 0 names entry 3 - 1
      {1, nullptr},        // number 0: no attachment, never entry -1
      {2, nullptr},        // entry 29 exists but holds nothing
      {3, nullptr},        // past the entries
      {4, nullptr},
      {7, &a[0]},
      {8, &a[8]},          // depth
      {9, &a[9]},          // stencil
      {10, &a[1]},         // second map, first word
      {17, &a[4]},
      {11, nullptr},
      {18, &a[9]},         // depth entry's second object
      {19, &a[9]},
      {20, &a[4]},         // third map, second word
      {28, &a[0]},         // stencil entry's second and third words
      {29, &a[1]},
      {30, nullptr},
      {0xffffffffu, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(fb.AttachmentForCode(c.code), c.expected) << c.code;
}

// Fills the candidates from the weakest to the strongest, so each step shows the new one taking
// over: default drawable, target entry, parent target entry while the parent's flag is set, and
// finally the colour entry at `drawIndex`. An empty or out-of-range draw index falls back to the
// next candidate.
TEST(FramebufferAttachmentTest, CurrentTargetOrder) {
  FramebufferObject fb;
  Attachment colour, parentTarget, target, drawable;
  FramebufferParent parent;
  fb.parent = &parent;
  EXPECT_EQ(fb.CurrentTarget(), nullptr);
  fb.defaultDrawable = &drawable;
  EXPECT_EQ(fb.CurrentTarget(), &drawable);
  fb.entries[kTargetEntry].words[0] = &target;
  EXPECT_EQ(fb.CurrentTarget(), &target);
  fb.entries[kParentTargetEntry].words[0] = &parentTarget;
  EXPECT_EQ(fb.CurrentTarget(), &target);  // only with the parent's flag
  parent.flagWord = 1;
  EXPECT_EQ(fb.CurrentTarget(), &parentTarget);
  fb.drawIndex = 3;
  EXPECT_EQ(fb.CurrentTarget(), &parentTarget);  // no colour entry there
  fb.entries[3].words[0] = &colour;
  EXPECT_EQ(fb.CurrentTarget(), &colour);
  fb.drawIndex = 40;  // not a colour entry
  EXPECT_EQ(fb.CurrentTarget(), &parentTarget);
}

// The layer count is the target's slice count plus one, so a target without slices still gets one
// layer with its four hardware objects.
TEST(FramebufferLayerTest, SliceCountZeroBuildsOneLayer) {
  FramebufferFixture f;
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(f.framebuffer.layerCount, 1u);
  EXPECT_EQ(f.framebuffer.builtLayers, 1u);
  ASSERT_EQ(f.framebuffer.layerEntries.Count(), 1u);
  const WordRecord<5>& entry = f.framebuffer.layerEntries[0];
  // Objects A to D were made in order (101 to 104) and stored in words 1, 0, 2, 3.
  EXPECT_EQ(entry, (WordRecord<5>{102, 101, 103, 104, 0}));
  const LayerRecord& layer = f.framebuffer.layers[0];
  EXPECT_EQ(layer.header.word44, 1u);
  EXPECT_EQ(layer.header.surface.format, kNewLayerFormat);
  EXPECT_EQ(f.hwl.log, (std::vector<std::string>{"CreateA", "CreateB", "CreateC", "CreateD", "SetLayers 1",
                                                 "SetFramebuffer 1 0"}));
  EXPECT_EQ(f.hwl.lastLayers, f.framebuffer.layers);
}

TEST(FramebufferLayerTest, GrowthKeepsBuiltLayersAndShrinkKeepsTheArray) {
  FramebufferFixture f;
  // This local attachment hides the fixture's member of the same name. Stored in the target entry,
  // it takes precedence over the default drawable.
  TestAttachment target(4, 5);
  f.framebuffer.entries[kTargetEntry].words[0] = &target;
  target.sliceCount = 1;
  f.framebuffer.UpdateLayerCount(f.context);
  ASSERT_EQ(f.framebuffer.layerCount, 2u);
  // Markers for the growth that follows: a plain word and an array with contents of its own. Both
  // must be carried over when the records move to a larger array.
  f.framebuffer.layers[1].tail[7] = 77;
  f.framebuffer.layers[1].samplerViews[2].wordArray.Push(5);
  target.sliceCount = 3;
  f.framebuffer.UpdateLayerCount(f.context);
  ASSERT_EQ(f.framebuffer.layerCount, 4u);
  EXPECT_EQ(f.hwl.Count("CreateA"), 4u);  // only the two new layers got objects
  EXPECT_EQ(f.framebuffer.layers[1].tail[7], 77u);
  ASSERT_EQ(f.framebuffer.layers[1].samplerViews[2].wordArray.Count(), 1u);
  EXPECT_EQ(f.framebuffer.layers[1].samplerViews[2].wordArray[0], 5u);
  EXPECT_EQ(f.framebuffer.layers[3].header.word44, 1u);
  // Each layer takes four handles starting at 101 and object A is made first, so layer 3 starts at
  // 101 + 3 * 4 = 113.
  EXPECT_EQ(f.framebuffer.layerEntries[3][kLayerObjectA], 113u);

  target.sliceCount = 0;
  // A lower slice count only reduces the layers in use. The four built records stay, so growing
  // back needs no new hardware objects.
  f.framebuffer.UpdateLayerCount(f.context);
  EXPECT_EQ(f.framebuffer.layerCount, 1u);
  EXPECT_EQ(f.framebuffer.builtLayers, 4u);
  EXPECT_EQ(f.hwl.Count("CreateA"), 4u);
  // Shrinking the records takes the layer count with it: validation never
  // walks records that are gone.
  target.sliceCount = 3;
  f.framebuffer.UpdateLayerCount(f.context);
  // Unlike a lower slice count, this gives up records, so `layerCount` has to come down from 4 to
  // 2 with them.
  ASSERT_TRUE(f.framebuffer.ResizeLayers(2));
  EXPECT_EQ(f.framebuffer.layerCount, 2u);
  EXPECT_EQ(f.framebuffer.layers[1].tail[7], 77u);
  f.framebuffer.ResizeLayers(0);
  EXPECT_EQ(f.framebuffer.layers, nullptr);
  EXPECT_EQ(f.framebuffer.builtLayers, 0u);
  EXPECT_EQ(f.framebuffer.layerCount, 0u);
  // After everything was released, one validation must build the layers again from the slice count
  // of 3 and submit four of them.
  f.framebuffer.flags = kRebuildColour;
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(f.framebuffer.layerCount, 4u);
  EXPECT_EQ(f.hwl.log.back(), "SetFramebuffer 4 0");
}

TEST(FramebufferLayerTest, UngrowableLayerArrayKeepsTheOld) {
  // A slice count of all ones wrapped to zero layers; a count whose records
  // cannot be had must leave the built layers and their count alone.
  for (std::uint32_t slices : {0xffffffffu, 0xfffffffeu, 0x10000000u}) {
    FramebufferFixture f;
    f.target.sliceCount = 2;
    f.framebuffer.Validate(f.context);
    ASSERT_EQ(f.framebuffer.layerCount, 3u);
    const LayerRecord* before = f.framebuffer.layers;
    f.target.sliceCount = slices;
    f.framebuffer.Validate(f.context);
    // Comparing addresses shows that the array was neither moved nor replaced; the submit that
    // follows still uses the three old layers.
    EXPECT_EQ(f.framebuffer.layers, before) << slices;
    EXPECT_EQ(f.framebuffer.builtLayers, 3u);
    EXPECT_EQ(f.framebuffer.layerCount, 3u);
    EXPECT_EQ(f.hwl.log.back(), "SetFramebuffer 3 0");
    EXPECT_EQ(f.hwl.Count("CreateA"), 3u);
  }
}

// Colour slot s of layer 0: the head word of the description copied there.
std::uint32_t SlotMark(const LayerRecord& layer, std::uint32_t s) { return layer.colour[s].head[0]; }

TEST(FramebufferBuildTest, EmptySlotSkippedMissingAttachmentClearsTheRest) {
  FramebufferFixture f;
  TestAttachment a(1, 1), b(2, 1), c(3, 1);
  f.Attach(0, &a);
  f.Attach(1, &b);
  f.Attach(2, &c);
  // Slot 1 is empty: slots 0 and 2 fill colour slots 0 and 1.
  f.framebuffer.drawMaps[0] = {1, 0, 3, 0, 0, 0, 0, 0};
  f.framebuffer.flags = kRebuildColour;
  f.framebuffer.Validate(f.context);
  const LayerRecord& layer = f.framebuffer.layers[0];
  EXPECT_EQ(layer.colourCount, 2u);
  // The write mask has four bits per colour slot, so two filled slots give 0xFF and one gives 0xF.
  EXPECT_EQ(layer.writeMask, 0xFFu);
  EXPECT_EQ(SlotMark(layer, 0), 100u);
  EXPECT_EQ(SlotMark(layer, 1), 300u);
  // Colour slot 1 was filled from the third attachment, whose layout word and sampler mark are 3
  // and whose texture mark is 1003. This shows that the layout word and both views moved down
  // together with the surface.
  EXPECT_EQ(layer.slotLayout[1], 3u);
  EXPECT_EQ(layer.samplerViews[1].head[0], 3u);
  EXPECT_EQ(layer.textureViews[1].head[0], 1003u);
  EXPECT_EQ(f.framebuffer.flags, 0u);

  // Slot 1 names entry 5, which holds nothing: slots 1 to 7 are cleared and
  // the attachment of slot 2 is not reached.
  f.framebuffer.drawMaps[0] = {1, 5, 3, 0, 0, 0, 0, 0};
  f.framebuffer.flags = kRebuildColour;
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(layer.colourCount, 1u);
  EXPECT_EQ(layer.writeMask, 0xFu);
  EXPECT_EQ(SlotMark(layer, 0), 100u);
  for (std::uint32_t s = 1; s < kColourSlots; ++s) {
    EXPECT_EQ(layer.colour[s].format, kClearedSlotFormat) << s;
    EXPECT_EQ(SlotMark(layer, s), 0u) << s;
    EXPECT_EQ(layer.samplerViews[s].head[0], 0u) << s;
    EXPECT_EQ(layer.slotLayout[s], 0u) << s;
  }
}

TEST(FramebufferBuildTest, RemapPastTheSlotsIsSkipped) {
  FramebufferFixture f;
  TestAttachment a(1, 1), b(2, 1);
  f.Attach(0, &a);
  f.Attach(1, &b);
  f.framebuffer.drawMaps[0] = {1, 2, 0, 0, 0, 0, 0, 0};
  // A skipped attachment does not advance the count, so both attachments look up `slotRemap[0]`,
  // which is past the slots 0 to 7.
  f.framebuffer.slotRemap = {8, 5, 2, 3, 4, 5, 6, 7};
  f.framebuffer.flags = kRebuildColour;
  f.framebuffer.Validate(f.context);
  const LayerRecord& layer = f.framebuffer.layers[0];
  // The first attachment names slot 8 and is skipped; the second takes the
  // remapped slot of count 0, which is slot 8 again.
  EXPECT_EQ(layer.colourCount, 0u);
  EXPECT_EQ(layer.writeMask, 0u);
  // Now the first attachment goes to slot 5 and the count becomes 1, so the second looks up
  // `slotRemap[1]`, which is out of range. The mask follows the remapped slot and not the count: 5
  // * 4 = 20 bits of shift.
  f.framebuffer.slotRemap = {5, 0xffffffffu, 2, 3, 4, 5, 6, 7};
  f.framebuffer.flags = kRebuildColour;
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(layer.colourCount, 1u);
  EXPECT_EQ(layer.writeMask, 0xFu << 20);
  EXPECT_EQ(SlotMark(layer, 5), 100u);
}

TEST(FramebufferBuildTest, LayersTakeTheirOwnDescriptions) {
  FramebufferFixture f;
  // The second attachment has one description fewer than there are layers. It must drop out of
  // layer 2 alone and not be read past its surfaces.
  TestAttachment a(1, 3), shortOne(2, 2), depth(6, 3);
  f.target.sliceCount = 2;
  f.Attach(0, &a);
  f.Attach(1, &shortOne);
  f.Attach(kDepthEntry, &depth);
  f.framebuffer.drawMaps[0] = {1, 2, 0, 0, 0, 0, 0, 0};
  f.framebuffer.flags = kRebuildColour;
  f.framebuffer.Validate(f.context);
  ASSERT_EQ(f.framebuffer.layerCount, 3u);
  for (std::uint32_t l = 0; l < 3; ++l) {
    const LayerRecord& layer = f.framebuffer.layers[l];
    EXPECT_EQ(SlotMark(layer, 0), 100u + l) << l;
    // The view was asked to describe this layer, and not layer 0 for each of them.
    EXPECT_EQ(layer.samplerViews[0].head[1], l) << l;
    EXPECT_EQ(layer.depth.surface.head[0], 600u + l) << l;
    EXPECT_EQ(layer.depthWord, 1u);
    // No stencil attachment was set, so its record holds the cleared format beside a filled depth
    // record.
    EXPECT_EQ(layer.stencil.surface.format, kClearedSlotFormat);
    // The second attachment has descriptions for layers 0 and 1 only.
    EXPECT_EQ(layer.colourCount, l < 2 ? 2u : 1u) << l;
  }
}

TEST(FramebufferBuildTest, ExtraAttachmentsAndSampleWords) {
  FramebufferFixture f;
  TestAttachment a(1, 1), fb3(3, 1), fb5(5, 1);
  FramebufferParent parent;
  parent.layerWord = 1;
  f.framebuffer.parent = &parent;
  f.device.sampleWords[1] = 1;  // the target is not of kind 1
  fb5.sampleWord = 4;
  f.Attach(0, &a);
  f.framebuffer.drawMaps[0] = {1, 0, 0, 0, 0, 0, 0, 0};
  f.framebuffer.feedback[3] = &fb3;
  f.framebuffer.feedback[5] = &fb5;
  f.framebuffer.extraMask = 1u << 3 | 1u << 5 | 1u << 7;  // unit 7 holds nothing
  // The count of 3 is the one attachment of the draw map plus units 3 and 5. The units follow the
  // draw map's slots in ascending order, and the empty unit 7 adds none.
  f.framebuffer.flags = kRebuildExtra;
  f.framebuffer.Validate(f.context);
  const LayerRecord& layer = f.framebuffer.layers[0];
  EXPECT_EQ(layer.colourCount, 3u);
  EXPECT_EQ(SlotMark(layer, 1), 300u);
  EXPECT_EQ(SlotMark(layer, 2), 500u);
  EXPECT_EQ(layer.multiSample, 1u);
  EXPECT_EQ(layer.sampleWords[0], 1u);
  EXPECT_EQ(layer.sampleWords[1], 1u);
  EXPECT_EQ(f.hwl.log.back(), "SetFramebuffer 1 1");

  // Bit 0 restarts the count first: the feedback units alone.
  f.framebuffer.extraMask |= 1;
  f.framebuffer.flags = kRebuildExtra;
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(layer.colourCount, 2u);
  EXPECT_EQ(SlotMark(layer, 0), 300u);
  EXPECT_EQ(layer.writeMask, 0xFFu);
}

TEST(FramebufferValidateTest, FlagsDecideBuildAndSecondTable) {
  FramebufferFixture f;
  TestAttachment stencil(8, 1);
  f.Attach(kStencilEntry, &stencil);
  Drawable primary, second;
  f.device.primary = &primary;
  f.device.second = &second;
  // A target of kind 1 goes with the device's sample word 0, seen as the last number of the
  // "SetFramebuffer" lines below.
  f.target.kind = 1;
  f.device.sampleWords[0] = 1;

  f.framebuffer.flags = kSecondTable;
  f.framebuffer.Validate(f.context);
  // Validation notes which drawables it last saw, refreshes the attachment and clears the flags,
  // so the next call starts with nothing pending.
  EXPECT_EQ(f.framebuffer.seenDrawables[0], &primary);
  EXPECT_EQ(f.framebuffer.seenDrawables[1], &second);
  EXPECT_EQ(stencil.refreshes, 1u);
  EXPECT_EQ(f.framebuffer.flags, 0u);
  EXPECT_EQ(f.framebuffer.layers[0].stencil.surface.head[0], 800u);
  f.hwl.log.clear();
  // With no flags set, the layers are still submitted, but the view table is left out.
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(f.hwl.log, (std::vector<std::string>{"SetLayers 1", "SetFramebuffer 1 1"}));
  f.hwl.log.clear();
  // Together with a rebuild flag, the second table is sent between the layers and the framebuffer.
  f.framebuffer.flags = kSecondTable | kRebuildColour;
  f.framebuffer.Validate(f.context);
  EXPECT_EQ(f.hwl.log, (std::vector<std::string>{"SetLayers 1", "SetLayerViews 1", "SetFramebuffer 1 1"}));
}

TEST(FramebufferValidateTest, ValidatorStep) {
  FramebufferFixture f;
  TestAttachment a(1, 1), b(2, 1);
  ProxyMemObject buffer(kDefaultCreationDescriptor, 1);
  // Only this attachment has a resident buffer, so a single "MakeResident" is expected although
  // two are attached.
  a.residentBuffer = &buffer;
  f.Attach(0, &a);
  f.Attach(1, &b);
  FragmentProgramWords program;
  program.layerWord = 1;
  program.flags = kFragmentThirdFlag;
  f.context.fragmentProgram = &program;

  ValidateFramebuffer(f.context, true);
  EXPECT_EQ(f.context.dirtyB, 0u);
  EXPECT_EQ(f.context.fragmentFlags, kFragmentThirdFlag);
  EXPECT_EQ(f.hwl.resident.size(), 0u);  // the buffer-texture switch is off
  // Cleared by hand so that the check below can tell whether the step raised a rebuild by itself.
  // The program's flags equal those the context already holds, so it must not.
  f.framebuffer.flags = 0;
  // Passing false marks the miscellaneous state dirty; the call above with true left `dirtyB` at
  // 0.
  ValidateFramebuffer(f.context, false);
  EXPECT_EQ(f.context.dirtyB, kDirtyBMiscState);
  EXPECT_EQ(f.framebuffer.flags, 0u);  // the third flag did not change

  f.device.config.bufferTextureSwitch = 1;
  // The context's copy of the fragment flags has to follow the program down to 0 as well, or a
  // later comparison would work from an old value.
  program.flags = 0;
  f.hwl.log.clear();
  ValidateFramebuffer(f.context, true);
  EXPECT_EQ(f.context.fragmentFlags, 0u);
  // Residency comes last, after the framebuffer was submitted.
  EXPECT_EQ(f.hwl.log, (std::vector<std::string>{"SetLayers 1", "SetFramebuffer 1 0", "MakeResident"}));
  ASSERT_EQ(f.hwl.resident.size(), 1u);
  EXPECT_EQ(f.hwl.resident[0], &buffer);
}

}  // namespace
}  // namespace orv::gsl
