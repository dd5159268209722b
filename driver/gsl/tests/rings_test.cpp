/*
 * Checks ring surfaces and the border colour palette, which are allocated on first use and then
 * kept in the DriverContext. RingFixture connects that context to a recording hardware layer, a
 * surface device and a set of drawables. Tests read the result from the stored surfaces, the
 * hardware log and the number of resolves. Low memory is imitated by refusing mappings until
 * enough resolves have happened. Calls within a test build on the state left by earlier ones.
 */
#include <gtest/gtest.h>

#include "driver/gsl/tests/framebuffer_doubles.h"
#include "driver/iol/tests/surface_fixture.h"

namespace orv::gsl {
namespace {

using testing::DrawableFixture;
using testing::RecordingHwl;

using RingLog = std::vector<std::string>;

struct RingFixture {
  RingFixture() {
    context.hwl = &hwl;
    context.device = &device;
    context.drawables = &drawables.set;
    context.surfaces = &surfaces.context;
    device.config.ringSurfaceSize = 4096;
  }
  std::uint32_t ResolveCount() const { return static_cast<std::uint32_t>(drawables.device.log.size()); }
  // Mappings are refused until the drawables have been resolved `resolves` times.
  void FailUntilResolved(std::uint32_t resolves) {
    surfaces.context.failMapping = true;
    // The callback captures this, so the fixture must stay where it is while the drawables can
    // still call it.
    drawables.device.onResolve = [this, resolves] {
      if (ResolveCount() >= resolves) surfaces.context.failMapping = false;
    };
  }

  iol::testing::KernelDouble kernel;  // outlives the surfaces
  iol::testing::SurfaceDevice surfaces;
  RecordingHwl hwl;
  DeviceRecord device;
  DrawableFixture drawables;
  DriverContext context;
};

TEST(RingSurfaceTest, AllocatedOnceAndDescribed) {
  RingFixture f;
  std::uint32_t out[kRingDescriptionWords + 1];
  std::fill(std::begin(out), std::end(out), 0xeeeeeeeeu);
  ASSERT_EQ(RingSurface(f.context, 1, out), 1u);
  const iol::SurfaceNode* node = f.context.rings.geometry[1];
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->surface.size, 4096u);
  EXPECT_EQ(node->surface.category, kRingSurfaceKind);
  EXPECT_EQ(f.context.rings.geometry[0], nullptr);
  for (std::uint32_t i = 0; i < kRingDescriptionWords; ++i) EXPECT_EQ(out[i], f.context.rings.geometryInfo[1].words[i]);
  EXPECT_EQ(out[kRingDescriptionWords], 0xeeeeeeeeu);  // 40 bytes, no more
  EXPECT_EQ(RingSurface(f.context, 1, out), 1u);
  EXPECT_EQ(f.context.rings.geometry[1], node);
  EXPECT_EQ(f.surfaces.context.live.size(), 1u);
  // Geometry rings have indices 0 and 1, so 2 is refused.
  EXPECT_EQ(RingSurface(f.context, 2, out), 0u);
  // The drawables are resolved only when an allocation fails, which did not happen here.
  EXPECT_EQ(f.ResolveCount(), 0u);
}

TEST(RingSurfaceTest, OneRetryAfterResolvingTheDrawables) {
  struct Case {
    std::uint32_t resolvesNeeded;
    std::uint32_t result;
  };
  // Two resolves (second and primary drawable) make one ResolveAll.
  for (Case c : {Case{2, 1}, Case{5, 0}}) {
    RingFixture f;
    f.FailUntilResolved(c.resolvesNeeded);
    std::uint32_t out[kRingDescriptionWords] = {};
    EXPECT_EQ(RingSurface(f.context, 0, out), c.result) << c.resolvesNeeded;
    // With 5 resolves needed the count still stops at 2: there is one retry and no loop. The slot
    // then stays null, so a later call can try again.
    EXPECT_EQ(f.ResolveCount(), 2u);
    EXPECT_EQ(f.context.rings.geometry[0] != nullptr, c.result == 1);
  }
}

TEST(RingSurfaceTest, TessRingOnce) {
  RingFixture f;
  f.FailUntilResolved(5);
  TessRing(f.context);
  EXPECT_EQ(f.hwl.log, (RingLog{"CreateRingHandle"}));
  EXPECT_EQ(f.context.rings.tess, nullptr);
  f.surfaces.context.failMapping = false;
  TessRing(f.context);
  TessRing(f.context);
  // The first call made the handle and then failed to get memory. The handle was kept, so the
  // second call sets the ring without creating another, and the third does nothing.
  EXPECT_EQ(f.hwl.log, (RingLog{"CreateRingHandle", "SetTessRing 101"}));
  ASSERT_NE(f.context.rings.tess, nullptr);
  EXPECT_EQ(f.context.rings.tess->surface.size, kTessRingBytes);
}

TEST(RingSurfaceTest, ScratchRingsPerConfiguredSlot) {
  RingFixture f;
  f.device.ringWord = 2;
  f.device.config.scratchRingCount = 3;
  RefreshScratchRings(f.context);
  // Each slot gets its own handle, 101 to 103. The last number of the commit is 1 when rings were
  // added and 0 when the existing ones were enough, as in the next call.
  EXPECT_EQ(f.hwl.log, (RingLog{"CreateRingHandle", "SetScratchRing 0 101", "CreateRingHandle",
                                "SetScratchRing 1 102", "CreateRingHandle", "SetScratchRing 2 103",
                                "CommitScratchRings 3 65536 1"}));
  f.hwl.log.clear();
  f.device.ringWord = 5;  // the size is kept from the first time
  RefreshScratchRings(f.context);
  EXPECT_EQ(f.hwl.log, (RingLog{"CommitScratchRings 3 65536 0"}));
  EXPECT_EQ(f.context.rings.scratch[2]->surface.size, 65536u);
  // A count past the slot table is bounded by it.
  f.hwl.log.clear();
  f.device.config.scratchRingCount = 1000;
  RefreshScratchRings(f.context);
  // The three existing rings are kept, so of 8 slots only 5 are set now.
  EXPECT_EQ(f.hwl.Count("SetScratchRing"), kMaxScratchRings - 3);
  EXPECT_EQ(f.hwl.log.back(), "CommitScratchRings 8 65536 1");
}

TEST(BorderPaletteTest, FillsThenRestartsWithTheNewColourAlone) {
  RingFixture f;
  BorderPalette& palette = f.context.palette;
  // The first colour creates the surface, with one resolve of both drawables and one cache flush.
  // The colours that follow, up to the full palette, cause neither.
  EXPECT_EQ(palette.Add(f.context, 0.5f, 0, 0, 1), 0u);
  EXPECT_EQ(f.hwl.log, (RingLog{"FlushCaches 11647"}));
  EXPECT_EQ(f.ResolveCount(), 2u);
  ASSERT_NE(palette.surface, nullptr);
  EXPECT_EQ(palette.surface->surface.usage, kPaletteFormat);
  EXPECT_EQ(palette.surface->surface.category, kPaletteKind);
  for (std::uint32_t i = 1; i < kBorderPaletteColours; ++i)
    EXPECT_EQ(palette.Add(f.context, static_cast<float>(i), 0, 0, 0), i);
  EXPECT_EQ(palette.lowest, 0u);
  EXPECT_EQ(palette.highest, kBorderPaletteColours - 1);
  EXPECT_EQ(f.ResolveCount(), 2u);
  EXPECT_EQ(f.hwl.Count("FlushCaches"), 1u);

  // The palette is full, so it resolves the drawables again, taking the count from 2 to 4, and
  // reuses index 0. The other entries are zeroed and the lowest-to-highest range shrinks to 0..0.
  EXPECT_EQ(palette.Add(f.context, 7, 8, 9, 10), 0u);
  EXPECT_EQ(f.ResolveCount(), 4u);
  EXPECT_EQ(palette.colours[0], (std::array<float, 4>{7, 8, 9, 10}));
  for (std::uint32_t i = 1; i < kBorderPaletteColours; ++i)
    EXPECT_EQ(palette.colours[i], (std::array<float, 4>{})) << i;
  EXPECT_EQ(palette.lowest, 0u);
  EXPECT_EQ(palette.highest, 0u);
  EXPECT_EQ(palette.Add(f.context, 1, 1, 1, 1), 1u);
  // The restart reuses the existing surface instead of allocating a second one.
  EXPECT_EQ(f.surfaces.context.live.size(), 1u);
}

}  // namespace
}  // namespace orv::gsl
