/*
 * Runs validation passes against a recording hardware layer and compares the text log it leaves
 * with the expected calls in their expected order. ValidatorFixture wires a context, validator,
 * render state and stub programs together. A test adjusts that state, then Run sets the dirty
 * words, clears the log and calls ValidateFull. What a pass leaves in the validator carries over
 * to the next Run on the same fixture, so table-driven tests build a fresh fixture for each case.
 * ClampAnisotropy and ComputeFlushMask are also called directly.
 */
#include "driver/gsl/state_validator.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "driver/gsl/driver_context.h"
#include "driver/gsl/tests/framebuffer_doubles.h"

namespace orv::gsl {
namespace {

using testing::RecordingHwl;
using Log = std::vector<std::string>;

// A program object that only logs its binding.
class StubProgram : public ProgramObject {
 public:
  explicit StubProgram(const char* name) : name_(name) {}
  std::uint32_t Bind(DriverContext& context) override {
    // The cast holds only while context.hwl points to a RecordingHwl, which the fixture's
    // constructor sees to.
    static_cast<RecordingHwl*>(context.hwl)->log.push_back(std::string("Bind ") + name_);
    return 1;
  }
  std::uint32_t LoadFromContainer(DriverContext&, const void*, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return 0;
  }

 private:
  // Only the pointer is kept, so the name must outlive the stub; the fixture passes string
  // literals.
  const char* name_;
};

// The members point at each other once the constructor has run, so a copied fixture would still
// refer to the original's parts. Five stages start with a program that uses texture unit 0 and
// constant unit 0, with an object bound to both; the fetch program gets only a flag word.
struct ValidatorFixture {
  RecordingHwl hwl;
  DeviceRecord device;
  DriverContext context;
  StateValidator validator;
  RenderState state;
  StubProgram vertex{"vertex"}, fragment{"fragment"}, geometry{"geometry"}, hull{"hull"}, domain{"domain"},
      fetch{"fetch"};
  TextureObject texture;
  ConstantBufferObject buffer{77};

  ValidatorFixture() {
    device.handle = 3;
    // This value comes back in the logs as "SetProgramWord 0x55".
    device.programWord = 0x55;
    context.hw = 9;
    context.hwl = &hwl;
    context.device = &device;
    context.validator = &validator;
    validator.state = &state;
    state.programs[kStageVertex] = &vertex;
    state.programs[kStageFragment] = &fragment;
    state.programs[kStageGeometry] = &geometry;
    state.programs[kStageHull] = &hull;
    state.programs[kStageDomain] = &domain;
    state.programs[kStageFetch] = &fetch;
    fetch.tables.flagWord = 1;
    for (StubProgram* p : {&vertex, &fragment, &geometry, &hull, &domain}) {
      p->usage.textureMask = 0x1;
      p->usage.textureCount = 1;
      p->usage.constantMask = 0x1;
    }
    for (Stage s : {kStageVertex, kStageFragment, kStageGeometry, kStageHull, kStageDomain}) {
      state.textures[s][0] = &texture;
      state.constantBuffers[s][0] = &buffer;
    }
  }
  // Overwrites all three dirty words, so a test can't preset them, while shadows, pending masks
  // and render state must be set before the call and are kept. The log is cleared first, so the
  // result holds this pass alone. The default primitive 4 is not a patch and sends no tessellation
  // factors.
  Log Run(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t primitive = 4) {
    validator.dirtyA = a;
    validator.dirtyB = b;
    validator.dirtyC = c;
    hwl.log.clear();
    ValidateFull(context, primitive);
    return hwl.log;
  }
};

TEST(StateValidatorTest, FlushMaskOfTheDirtyBits) {
  struct Case {
    std::uint32_t a, b, pending, fetchFlags, mask;
    Log log;
  };
  // The masks are written in hex and the log prints decimal: 0x1D60 is 7520. In the row with
  // 0x27D7F the logged value is 0x7D7F, or 32127, which is the mask without 0x20000.
  const Case cases[] = {
      {0, 0, 0, 1, 0, {}},
      {0, 0, 0x40, 1, 0, {}},  // pending bits wait for their dirty bit
      {0x3, 0, 0, 1, 0x1D60, {"FlushCaches 7520"}},
      // 0x20000 resolves the drawables and is not flushed.
      {0x1F, 0, 0, 1, 0x27D7F, {"FlushCaches 32127"}},
      {0x1, 0, 0, 0, 0, {}},  // a fetch program with flag word 0 drops 0x1000
      {0x1, 0, 0, 1, 0x1000, {"FlushCaches 4096"}},
      {0, StateValidator::kBPendingFlush, 0x40, 1, 0x40, {"FlushCaches 64"}},
  };
  for (const Case& c : cases) {
    ValidatorFixture f;
    f.fetch.tables.flagWord = c.fetchFlags;
    f.validator.dirtyA = c.a;
    f.validator.dirtyB = c.b;
    f.validator.pendingFlush = c.pending;
    EXPECT_EQ(ComputeFlushMask(f.context), c.mask) << std::hex << c.a;
    EXPECT_EQ(f.hwl.log, c.log) << std::hex << c.a;
    // Pending bits are used up only by a pass that sees their dirty bit, so the clearing is
    // checked for that case alone.
    if ((c.b & StateValidator::kBPendingFlush) != 0) {
      EXPECT_EQ(f.validator.pendingFlush, 0u);
    }
  }
  // With nothing dirty the pass still announces itself, but makes no flush call.
  ValidatorFixture empty;
  EXPECT_EQ(empty.Run(0, 0, 0), (Log{"BeginValidation"}));
}

TEST(StateValidatorTest, DisabledStageGetsNothingBoundShadowsAndNoGroupSteps) {
  ValidatorFixture f;
  // Leaves a stale shadow mask and a pending texture behind, so that the pass has something to
  // overwrite and something it must hold back while the geometry stage is disabled.
  f.validator.shadows[kStageGeometry].textureMask = 1;
  f.validator.pendingTextures[kStageGeometry] = 1;
  EXPECT_EQ(f.Run(0x100 | 0x4000 | 0x4000000, 0x1000 | 0x10000000, 0), (Log{"BeginValidation", "SetProgramWord 0x55"}));
  const ProgramShadow& shadow = f.validator.shadows[kStageGeometry];
  EXPECT_EQ(shadow.textureMask, kNothingBoundMask);
  EXPECT_EQ(shadow.constantMask, kNothingBoundMask);
  EXPECT_EQ(shadow.bitmap[0], kNothingBoundBitmap);

  // Once the stage is enabled, dirty bit 0x100 alone brings out its program, sampler, textures and
  // constants. The texture entry is 2 and the constant entry 3, so the two numberings differ.
  f.state.geometryEnabled = 1;
  EXPECT_EQ(f.Run(0x100, 0, 0), (Log{"BeginValidation", "Bind geometry", "CreateSampler", "SetTextures 2 0x1",
                                     "SetConstantBuffers 3 0x1", "SetStageEnable 0x2", "SetProgramWord 0x55"}));
}

TEST(StateValidatorTest, VertexTextureAndConstantEntriesFollowTessellation) {
  struct Case {
    std::uint32_t hull, domain;
    const char* textures;
    const char* constants;
  };
  // Only hull and domain together move the vertex stage to other entries, textures from 1 to 6 and
  // constants from 1 to 2. One of them alone changes nothing.
  const Case cases[] = {
      {0, 0, "SetTextures 1 0x1", "SetConstantBuffers 1 0x1"},
      {1, 0, "SetTextures 1 0x1", "SetConstantBuffers 1 0x1"},
      {0, 1, "SetTextures 1 0x1", "SetConstantBuffers 1 0x1"},
      {1, 1, "SetTextures 6 0x1", "SetConstantBuffers 2 0x1"},
  };
  for (const Case& c : cases) {
    ValidatorFixture f;
    f.state.hullEnabled = c.hull;
    f.state.domainEnabled = c.domain;
    f.validator.pendingTextures[kStageVertex] = 1;
    f.validator.pendingConstants[kStageVertex] = 1;
    const Log log = f.Run(0x800 | 0x800000, 0, 0);
    // Stops the test here on a short log, since the next lines index up to element 3.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "CreateSampler");
    EXPECT_EQ(log[2], c.textures);
    EXPECT_EQ(log[3], c.constants);
  }
}

TEST(SamplerStateTest, AnisotropyOfANonAnisotropicFilter) {
  struct Case {
    float anisotropy;
    std::uint32_t filter, maxWord;
    std::uint32_t expectFilter, expect;
  };
  // The columns are anisotropy, filter and maximum going in, then filter and maximum coming out.
  // In the second case filter 0 becomes 5 and the maximum 20 is cut to 15, while a maximum of 15
  // in the third case stays.
  const Case cases[] = {
      {16, 1, 4, 2, 4}, {16, 0, 20, 5, 15}, {16, 9, 15, 2, 15}, {16, 3, 4, 3, 4},  // anisotropic filter: left as it is
      {0, 1, 4, 1, 4},                                                             // no anisotropy: left as it is
  };
  for (const Case& c : cases) {
    SamplerBlock block{};
    // The block holds 32-bit words, so the float goes in as its bit pattern.
    block[kSamplerAnisotropy] = std::bit_cast<std::uint32_t>(c.anisotropy);
    block[kSamplerMinFilter] = c.filter;
    block[kSamplerMaxAnisotropy] = c.maxWord;
    ClampAnisotropy(block);
    EXPECT_EQ(block[kSamplerMinFilter], c.expectFilter) << c.filter << " " << c.maxWord;
    EXPECT_EQ(block[kSamplerMaxAnisotropy], c.expect) << c.filter << " " << c.maxWord;
    // The copy and the float follow the maximum when it is lowered. Only the case with 20 gets
    // here, and it expects 15 in the copy and 15.0 in the float.
    if (c.expect != c.maxWord) {
      EXPECT_EQ(block[kSamplerAnisotropyCopy], c.expect);
      EXPECT_EQ(std::bit_cast<float>(block[kSamplerAnisotropy]), static_cast<float>(c.expect));
    }
  }

  // A sampler object's block overrides the texture's and rebuilds it.
  ValidatorFixture f;
  // Texture and sampler get different maxima, 20 and 4, so the 4 found below can only have come
  // from the sampler object.
  f.texture.sampler.textureBlock[kSamplerMaxAnisotropy] = 20;
  f.texture.sampler.textureBlock[kSamplerAnisotropy] = std::bit_cast<std::uint32_t>(16.0f);
  SamplerObject sampler;
  sampler.block[kSamplerMaxAnisotropy] = 4;
  sampler.block[kSamplerAnisotropy] = std::bit_cast<std::uint32_t>(16.0f);
  sampler.block[30] = 0xAA;  // past the override
  f.state.samplers[kStageFragment][0] = &sampler;
  f.validator.pendingTextures[kStageFragment] = 1;
  f.Run(0x1000, 0, 0);
  ASSERT_EQ(f.hwl.samplerBlocks.size(), 1u);
  EXPECT_EQ(f.hwl.samplerBlocks[0][kSamplerMaxAnisotropy], 4u);
  // Word 30 keeps the texture's 0 instead of the sampler's 0xAA, which shows that the override
  // stops before it.
  EXPECT_EQ(f.hwl.samplerBlocks[0][30], 0u);
}

TEST(StateValidatorTest, TessFactorsOnlyForPatches) {
  ValidatorFixture f;
  f.state.tessObjects[0][0] = 7;
  EXPECT_EQ(f.Run(0, StateValidator::kBTessFactors, 0, 4), (Log{"BeginValidation"}));
  // The same dirty bit now takes effect: the one object, 7, goes to slot 19 of stage entries 2, 3
  // and 4.
  EXPECT_EQ(f.Run(0, StateValidator::kBTessFactors, 0, kPatchPrimitive),
            (Log{"BeginValidation", "SetStageEntry 2 19 7", "SetStageEntry 3 19 7", "SetStageEntry 4 19 7"}));
  EXPECT_EQ(f.validator.dirtyB, 0u);
}

TEST(StateValidatorTest, CountsPastTheTablesAreBounded) {
  ValidatorFixture f;
  // Constant units 16 to 19 have no entry.
  f.vertex.usage.constantMask = 0xF0001;
  f.validator.pendingConstants[kStageVertex] = 0xF0001;
  EXPECT_EQ(f.Run(0x800000, 0, 0).back(), "SetConstantBuffers 1 0x1");

  // A resource count past 160 scans the five words; a count of 40 scans two.
  ResourceObject resource;
  for (std::uint32_t u : {3u, 40u, 70u, 159u}) f.state.resources[kStageVertex][u] = &resource;
  // A unit's word is its number divided by 32 and its bit the remainder: 40 is word 1 bit 8, 70 is
  // word 2 bit 6 and 159 is word 4 bit 31. A count of 40 scans words 0 and 1, that is units 0 to
  // 63, so unit 40 is still found and 70 is not.
  f.vertex.usage.resourceBitmap[0] = 1u << 3;
  f.vertex.usage.resourceBitmap[1] = 1u << 8;
  f.vertex.usage.resourceBitmap[2] = 1u << 6;
  f.vertex.usage.resourceBitmap[4] = 1u << 31;
  f.vertex.usage.resourceCountBounds = 1;
  const std::uint32_t counts[] = {0xFFFFFFFFu, 40u};
  const char* expected[] = {"SetResources 1 3-159", "SetResources 1 3-40"};
  for (int i = 0; i < 2; ++i) {
    f.vertex.usage.resourceCount = counts[i];
    // Refilled before both runs, so that the difference between the results comes from the count
    // alone.
    for (std::uint32_t& w : f.validator.pendingResources[kStageVertex]) w = 0xFFFFFFFFu;
    EXPECT_EQ(f.Run(0x80000, 0, 0).back(), expected[i]);
  }

  // A fetch program's stream count past 32 is bounded by the stream table.
  f.fetch.tables.streamCount = 40;
  f.state.streamMask = 0xFFFFFFFFu;
  const Log streams = f.Run(StateValidator::kAVertexStreams, 0, 0);
  // rfind with position 0 tests for a prefix, and the trailing space keeps longer call names out
  // of the count.
  EXPECT_EQ(
      std::count_if(streams.begin(), streams.end(), [](const std::string& l) { return l.rfind("SetStream ", 0) == 0; }),
      32);
  EXPECT_EQ(f.validator.streamCount, 32u);
  f.state.streamMask = 0;
  EXPECT_EQ(f.Run(StateValidator::kAVertexStreams, 0, 0).back(), "SetAllStreams 32");

  // Indexed buffers beyond the records are never read.
  f.device.config.indexedBufferCount = 1000;
  // Bit 31 of the first dirty word stands for buffer 31, the one expected in the last log line.
  f.validator.indexedDirty[0] = 0x80000000u;
  f.state.indexedBuffers[31].words[0] = 2;
  const Log indexed = f.Run(0, 0, StateValidator::kCStageBuffers);
  EXPECT_EQ(f.validator.indexedBufferCount, kIndexedBufferRecords);
  // The log length follows kIndexedBufferRecords and not the 1000 that the device asks for.
  EXPECT_EQ(indexed.size(), 1u + kIndexedBufferRecords + 1u);
  EXPECT_EQ(indexed.back(), "SetIndexedBuffer 31 0");
}

// The pass order per combination of dirty words, written from the pass's steps.
TEST(StateValidatorRouteTest, PassOrderPerDirtyCombination) {
  struct Case {
    std::uint32_t a, b, c, primitive;
    Log log;
  };
  // The logs fix the order across groups: fragment textures come after the program word although
  // the other stages' textures precede it, a reset precedes the device state, the commit comes
  // last, and a cache flush comes even before BeginValidation.
  const Case cases[] = {
      {0x20 | 0x40,
       0,
       0,
       4,
       {"BeginValidation", "Bind vertex", "CreateSampler", "SetTextures 1 0x1", "SetConstantBuffers 1 0x1",
        "Bind fragment", "SetConstantBuffers 0 0x1", "SetProgramWord 0x55", "SetTextures 0 0x1"}},
      {0,
       StateValidator::kBCommit | StateValidator::kBStateReset | StateValidator::kBInvalidate,
       StateValidator::kCDeviceState,
       4,
       {"BeginValidation", "StateReset", "SetDeviceState", "Invalidate", "Commit"}},
      {0x1,
       0x800 | 0x400 | 0x8000000 | StateValidator::kBTessObjects | StateValidator::kBTessFactors,
       0,
       kPatchPrimitive,
       {"FlushCaches 4096", "BeginValidation", "SetCountedObject 1 0 0", "SetStageEntry 1 21 0",
        "SetCountedObject 5 0 0", "SetStageEntry 2 19 0", "SetStageEntry 3 19 0", "SetStageEntry 4 19 0",
        "SetStageEntry 7 22 0", "SetStageEntry 7 23 0", "Bind fetch", "SetAllStreams 0"}},
  };
  for (const Case& c : cases) {
    ValidatorFixture f;
    EXPECT_EQ(f.Run(c.a, c.b, c.c, c.primitive), c.log) << std::hex << c.a << " " << c.b << " " << c.c;
    // ORing the three words checks at once that the pass left no dirty bit behind.
    EXPECT_EQ(f.validator.dirtyA | f.validator.dirtyB | f.validator.dirtyC, 0u);
  }
}

// The framebuffer is validated once per pass, also when a feedback step of
// the same pass raised it.
TEST(StateValidatorTest, FramebufferStepRunsAfterTheStagesAndTakesFeedback) {
  ValidatorFixture f;
  testing::TestAttachment target(9, 1), fed(4, 1);
  FramebufferObject framebuffer;
  framebuffer.defaultDrawable = &target;
  f.context.framebuffer = &framebuffer;
  // DirtyC 0x1 asks for the second table.
  Log log = f.Run(StateValidator::kAFramebuffer, StateValidator::kBCommit, StateValidator::kCSecondTable);
  // The lines below subtract up to 4 from the size, which would wrap around on a shorter log.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[log.size() - 4], "SetLayers 1");
  EXPECT_EQ(log[log.size() - 3], "SetLayerViews 1");
  EXPECT_EQ(log[log.size() - 2].rfind("SetFramebuffer 1", 0), 0u);
  EXPECT_EQ(log.back(), "Commit");

  f.device.feedsTexturesBack = true;
  FeedbackObject object;
  object.memory = &fed;
  FeedbackStage stage;
  stage.mask = 1u << 2;
  stage.objects[2] = &object;
  f.state.feedback[kStageVertex] = &stage;
  // Only a dirtyB bit is set here, yet the framebuffer step runs: the feedback step raises it
  // within the pass. Object 2, chosen by mask bit 2, lands in feedback slot 2, "SetLayers 1"
  // appears once, and dirtyA ends at 0, so nothing is left over for another pass.
  log = f.Run(0, 0x40000, 0);
  EXPECT_EQ(framebuffer.feedback[2], &fed);
  EXPECT_EQ(std::count(log.begin(), log.end(), "SetLayers 1"), 1);
  EXPECT_EQ(f.validator.dirtyA, 0u);
}

TEST(StateValidatorTest, BasicPassLeavesTheTessellationStagesAlone) {
  ValidatorFixture f;
  f.state.geometryEnabled = 1;
  f.validator.dirtyA = 0x20 | 0x100;
  f.validator.dirtyB = StateValidator::kBTessFactors;
  // Called directly because Run goes through ValidateFull. The geometry stage is enabled and dirty
  // and the primitive is a patch, yet neither a geometry binding nor a tessellation factor may
  // show up in the log.
  ValidateBasic(f.context, kPatchPrimitive);
  EXPECT_EQ(f.hwl.log, (Log{"BeginValidation", "Bind vertex", "CreateSampler", "SetTextures 1 0x1",
                            "SetConstantBuffers 1 0x1", "SetProgramWord 0x55"}));
}

}  // namespace
}  // namespace orv::gsl
