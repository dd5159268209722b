// The compile driver and the release, through the counting client: both
// paths, the options that choose between them, the kind cache and region
// bookkeeping, and every allocation failure released without a leak.
#include <gtest/gtest.h>

#include <cstring>

#include "svp/pipeline/svp_build_state.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/pipeline/tests/svp_test_client.h"
#include "svp/x86/x86_inst.h"

namespace orv::svp {
namespace {

using svptest::ClientOptions;
using svptest::ClientScope;

// Status and record travel together because a failed compile does not write the result; the record
// means something only after status 0.
struct Created {
  int32_t status;
  SvpCompileRecord* record;
};

// Takes the options by reference since the driver hands the record back through them.
Created Create(SvpCompileOptions& o) {
  const int32_t status = svpCompileDriver(&o);
  return {status, o.result};
}

// Runs one compile per row, each on its own client so that the live-block count belongs to that
// row alone. Refused features must not surface as an error: the record is still made, with the
// interpreter table in place of the code-generation context.
TEST(SvpCompileDriver, PathByOptionsAndProcessor) {
  struct Case {
    const char* what;
    uint32_t flags, features;
    bool generated;
  };
  const Case cases[] = {
      {"32-bit generated code", 0x20, svptest::kFeatures, true},
      {"64-bit generated code", 0x20, svptest::kFeatures64, true},
      {"interpret option skips the check", 0x21, svptest::kFeatures64, false},
      {"features 2 are refused: interpreted, status 0", 0x20, 2, false},
  };
  for (const Case& c : cases) {
    ClientScope scope;
    SvpCompileOptions o = ClientOptions(&scope.client, false);
    o.flags = c.flags;
    o.features = c.features;
    const Created r = Create(o);
    ASSERT_EQ(r.status, 0) << c.what;
    ASSERT_NE(r.record, nullptr) << c.what;
    const SvpPipelineState& s = r.record->pipeline;
    EXPECT_EQ(r.record->generatedCode, c.generated ? 1u : 0u) << c.what;
    EXPECT_EQ(s.interpretOnly, c.generated ? 0u : 1u) << c.what;
    EXPECT_EQ(s.jitContext != nullptr, c.generated) << c.what;
    EXPECT_EQ(s.interpreterTable != nullptr, !c.generated) << c.what;
    if (!c.generated) {
      EXPECT_EQ(s.streamOps, svpStreamOpTable(kSvpStreamsGeneric)) << c.what;
      // An interpreting record keeps only the option bits within the mask.
      EXPECT_EQ(s.flags, c.flags & kSvpInterpretFlagMask) << c.what;
      EXPECT_EQ(r.record->interpreter.state.handlers, kSvpInterpHandlers) << c.what;
    } else {
      EXPECT_EQ(s.streamOps, svpStreamOpTable(kSvpStreamsSse2)) << c.what;
      // The entries are offsets, so 0 is a valid one and only a negative entry means a missing
      // routine.
      for (uint32_t slot = 0; slot < kSvpFixedRoutineCount; ++slot) EXPECT_GE(s.fixedRoutines[slot], 0) << slot;
    }
    // The record stores its own address and that of its pipeline, so a byte copy of it would still
    // point into the original.
    EXPECT_EQ(r.record->owner, r.record);
    EXPECT_EQ(r.record->pipelineAddress, &r.record->pipeline);
    svpReleasePipeline(r.record);
    EXPECT_EQ(scope.client.Live(), 0u) << c.what;
    EXPECT_EQ(scope.client.releaseMismatches, 0u) << c.what;
  }
}

// Three independent compiles, each in its own block so that the counters of one client do not run
// into the next.
TEST(SvpCompileDriver, KindCacheAndRegionBookkeeping) {
  {
    ClientScope scope;
    SvpCompileOptions o = ClientOptions(&scope.client, true);
    // Without a creation callback the driver has to set the no-cache flag itself, and the release
    // must not call the destroy callback for a cache that was not made.
    o.callbacks.cacheCreate = nullptr;
    const Created r = Create(o);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.record->pipeline.flags & kSvpOptNoKindCache);
    EXPECT_EQ(r.record->build.kindCache, nullptr);
    svpReleasePipeline(r.record);
    EXPECT_EQ(scope.client.cachesCreated, 0u);
    EXPECT_EQ(scope.client.cachesDestroyed, 0u) << "no cacheDestroy without a cache";
    EXPECT_EQ(scope.client.Live(), 0u);
  }
  {
    ClientScope scope;
    SvpCompileOptions o = ClientOptions(&scope.client, true);
    const Created r = Create(o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.record->region.enabled, 1u);
    EXPECT_EQ(r.record->region.mask, kSvpRegionMask);
    // Seven bytes cover the six letters and the terminating zero.
    EXPECT_EQ(std::memcmp(r.record->region.name, "SIL_IF\0", 7), 0);
    EXPECT_EQ(r.record->build.kindCache, &scope.client.cache);
    svpReleasePipeline(r.record);
    EXPECT_EQ(scope.client.cachesDestroyed, 1u);
    // The exact order matters: begin and end lie between registration and removal, and each call
    // appears once.
    const std::vector<std::string> want = {"register SIL_IF", "begin", "end", "unregister"};
    EXPECT_EQ(scope.client.regionCalls, want);
  }
  {
    ClientScope scope;
    SvpCompileOptions o = ClientOptions(&scope.client, true);
    // Dropping the registration callback alone switches the region off, even though the client's
    // other region callbacks are still set.
    o.callbacks.registerRegion = nullptr;
    const Created r = Create(o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.record->region.enabled, 0u);
    svpReleasePipeline(r.record);
    EXPECT_TRUE(scope.client.regionCalls.empty()) << "begin and end are never called";
  }
}

TEST(SvpCompileDriver, FirstAllocationFailingLeavesResultUntouched) {
  ClientScope scope;
  scope.client.failAt = 1;
  SvpCompileOptions o = ClientOptions(&scope.client, true);
  // A made-up address that is only compared, not dereferenced. A null start value could not show
  // whether the driver had written null on failure.
  auto* marker = reinterpret_cast<SvpCompileRecord*>(uintptr_t{0x1234});
  o.result = marker;
  EXPECT_EQ(svpCompileDriver(&o), 3);
  EXPECT_EQ(o.result, marker);
  EXPECT_EQ(scope.client.Live(), 0u);
}

// Every allocation of the set-up, made to fail in turn: status 3, the
// result untouched, and nothing left allocated.
TEST(SvpCompileDriver, EveryAllocationFailureIsReleased) {
  struct Path {
    const char* what;
    bool is64;
    uint32_t flags;
  };
  const Path paths[] = {{"interpreting", true, 0x21}, {"32-bit generated", false, 0x20},
                        {"64-bit generated, exact specials", true, 0x30}};
  for (const Path& p : paths) {
    // The first compile succeeds and only counts its allocations. The second loop repeats the same
    // compile once per allocation with the k-th one failing, which works because equal options ask
    // for the same sequence of allocations.
    uint64_t attempts = 0;
    {
      ClientScope scope;
      SvpCompileOptions o = ClientOptions(&scope.client, p.is64);
      o.flags = p.flags;
      ASSERT_EQ(svpCompileDriver(&o), 0) << p.what;
      attempts = scope.client.allocations;
      svpReleasePipeline(o.result);
      ASSERT_EQ(scope.client.Live(), 0u) << p.what;
    }
    // Guards against an empty or near-empty loop below, which would pass without testing anything.
    ASSERT_GT(attempts, 10u) << p.what;
    for (uint64_t k = 1; k <= attempts; ++k) {
      ClientScope scope;
      scope.client.failAt = k;
      SvpCompileOptions o = ClientOptions(&scope.client, p.is64);
      o.flags = p.flags;
      EXPECT_EQ(svpCompileDriver(&o), 3) << p.what << ", allocation " << k;
      EXPECT_EQ(o.result, nullptr) << p.what << ", allocation " << k;
      EXPECT_EQ(scope.client.Live(), 0u) << p.what << ", allocation " << k;
      EXPECT_EQ(scope.client.releaseMismatches, 0u) << p.what << ", allocation " << k;
      // The failure can fall before or after the cache is created, so the two counts are compared
      // with each other and not with a fixed number.
      EXPECT_EQ(scope.client.cachesCreated, scope.client.cachesDestroyed) << p.what << ", allocation " << k;
    }
  }
}

TEST(SvpCompileDriver, BuildStateFlagsAndCounter) {
  struct Case {
    uint32_t flags;
    bool split;
  };
  // On top of 0x20, which splits kinds by itself, 0x10000 turns splitting off, 0x20000 added to it
  // turns it back on, and 0x200000 turns it off. The interpreting row 0x21 does not split.
  const Case cases[] = {{0x21, false}, {0x20 | 0x10000, false}, {0x20 | 0x10000 | 0x20000, true},
                        {0x20, true},  {0x20 | 0x200000, false}};
  for (const Case& c : cases) {
    ClientScope scope;
    SvpCompileOptions o = ClientOptions(&scope.client, true);
    o.flags = c.flags;
    const Created r = Create(o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ((r.record->build.flags & kSvpBuildSplitKinds) != 0, c.split) << std::hex << c.flags;
    // The counter starts at 1 for all of these flag sets.
    EXPECT_EQ(r.record->build.programCounter, 1u);
    svpReleasePipeline(r.record);
  }
}

// With the lower processor level the compile still yields generated code, but only the required
// slots and the vector interpolation are filled; the others stay negative.
TEST(SvpCompileDriver, SseOnlyLevelBuildsTheRoutinesItCan) {
  ClientScope scope;
  SvpCompileOptions o = ClientOptions(&scope.client, false, true);  // flag 0x10: the probe would run
  o.features = 1;                                                   // SSE without SSE2
  const Created r = Create(o);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.record->generatedCode, 1u);
  const SvpPipelineState& s = r.record->pipeline;
  for (uint32_t slot = 0; slot < kSvpFixedRoutineCount; ++slot)
    EXPECT_EQ(s.fixedRoutines[slot] >= 0, slot < kSvpRequiredSlots || slot == kSvpSlotLerpVector) << slot;
  // Even though the options ask for the probe, the emitter's level must not claim
  // denormals-are-zero at this processor level.
  EXPECT_EQ(r.record->emit.flags & kX86LevelDenormalsZero, 0u);
  EXPECT_EQ(s.streamOps, svpStreamOpTable(kSvpStreamsSse));
  svpReleasePipeline(r.record);
  EXPECT_EQ(scope.client.Live(), 0u);
}

TEST(SvpCompileDriver, ReleaseOfNullDoesNothing) { EXPECT_EQ(svpReleasePipeline(nullptr), 0); }

// The software-IL compiler: made only for exactly one of the two flags with
// all three entries; a refused creation is no failure.
int gCreated = 0, gDestroyed = 0;
// Checks the client record from the compiler's side: allocation, release of a block, release of
// null and a query must all work while the driver is still setting up. The returned handle is a
// made-up address, which is enough since the other fakes do not look at it.
sc::SCHandle* FakeCreate(const sc::SCClientRecord* record, const void*, uint32_t) {
  ++gCreated;
  // The compiler's own blocks go through the record's client.
  void* block = record->alloc(record->userData, 100);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(record->release(record->userData, block), 0);
  EXPECT_EQ(record->release(record->userData, nullptr), 0);
  uint32_t value = 0;
  EXPECT_EQ(record->query(record->userData, 1, &value), 1);
  // A wrong target or family yields null, which then shows up in the test as a missing destroy
  // call.
  const bool ours = record->target == kSvpSilTarget && record->family == kSvpSilFamily;
  return ours ? reinterpret_cast<sc::SCHandle*>(uintptr_t{0x10}) : nullptr;
}
// Counts the attempt before refusing, so the test can tell a refusal from a creation that was not
// tried.
sc::SCHandle* RefusingCreate(const sc::SCClientRecord*, const void*, uint32_t) {
  ++gCreated;
  return nullptr;
}
// Exists so that all three entries are set; the test does not count its calls.
int32_t FakeCompile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*) { return 0; }
int32_t FakeDestroy(sc::SCHandle*) {
  ++gDestroyed;
  return 0;
}

TEST(SvpCompileDriver, SoftwareIlCompilerWhenAsked) {
  struct Case {
    uint32_t flags;
    SvpCreateCompilerFn create;
    bool enabled;
    int destroyed;
  };
  // Flags 0x20 and 0x2000000 enable the compiler singly but not together, and 0x21 takes the
  // interpreting path. In the refusing row the feature stays enabled while no handle exists, so
  // the release has nothing to destroy.
  const Case cases[] = {{0x20, FakeCreate, true, 1},
                        {0x2000000, FakeCreate, true, 1},
                        {0x2000020, FakeCreate, false, 0},
                        {0x0, FakeCreate, false, 0},
                        {0x20, RefusingCreate, true, 0},
                        {0x21, FakeCreate, false, 0}};
  for (const Case& c : cases) {
    // The counters are globals shared by the rows and must start from zero for each.
    gCreated = gDestroyed = 0;
    ClientScope scope;
    SvpCompileOptions o = ClientOptions(&scope.client, true);
    o.flags = c.flags;
    o.createCompiler = c.create;
    o.compileShader = FakeCompile;
    o.destroyCompiler = FakeDestroy;
    const Created r = Create(o);
    ASSERT_EQ(r.status, 0) << std::hex << c.flags;
    EXPECT_EQ(r.record->jit.silEnabled, c.enabled ? 1u : 0u) << std::hex << c.flags;
    EXPECT_EQ(gCreated, c.enabled ? 1 : 0) << std::hex << c.flags;
    svpReleasePipeline(r.record);
    // Read after the release, because that is where the handle is destroyed.
    EXPECT_EQ(gDestroyed, c.destroyed) << std::hex << c.flags;
  }
}

}  // namespace
}  // namespace orv::svp
