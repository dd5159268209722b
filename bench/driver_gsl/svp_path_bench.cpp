// Load and bind of a software-vertex program object should grow linearly with
// the container (the complexity fit is read off the report), and a
// ValidateFull with every dirty bit set should stay under 20 us on the
// counting hardware layer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/container/tests/container_fixtures.h"
#include "driver/gsl/driver_context.h"
#include "driver/gsl/program_object.h"
#include "driver/gsl/state_validator.h"
#include "driver/gsl/tests/counting_hwl.h"
#include "driver/gsl/tests/framebuffer_doubles.h"

namespace {

using namespace orv;
using namespace orv::gsl;

// Stands in for the software-vertex binder at almost no cost, so the load and bind figures hold
// little binder work. Each bind gets the same non-null handle, and releasing it does nothing.
class BenchBinder : public SvpBinder {
 public:
  SvpBinding* BindProgram(const SvpBindRequest&) override { return reinterpret_cast<SvpBinding*>(&token_); }
  void ReleaseProgram(SvpBinding*) override {}
  ProgramObject* ProgramObjectOf(const SvpBinding*, bool) override { return nullptr; }
  std::uint32_t OutputCount(const SvpBinding*) override { return 8; }

 private:
  // Only its address is used, as the handle BindProgram gives out. No SvpBinding lives there, so
  // the handle must never be dereferenced.
  int token_ = 0;
};

// The argument sizes the passThru and text sections alike, so an argument of 1024 puts 2048 bytes
// of section data in the image, which is written once before the clock runs.
void BM_LoadAndBind(benchmark::State& state) {
  orv::testing::VertexFixture vertex;
  const auto bytes = static_cast<std::uint32_t>(state.range(0));
  vertex.passThru.assign(bytes, 0x90);
  vertex.text.assign(bytes, 0xC3);
  vertex.s2hMap = {{0, 2, 0, 0, 0, 0, 0}, {4, 5, 1, 0, 0, 0, 0}, {0, 7, 1, 0, 0, 0, 0}};
  const orv::testing::Image image = vertex.Write();
  gsl::testing::CountingHwl hwl;
  BenchBinder binder;
  DeviceRecord device;
  DriverContext context;
  context.hwl = &hwl;
  context.device = &device;
  context.svpDevice = &binder;
  context.mode = kModeHardwareVertex | kModeSoftVertex;
  // Declared after the context, layer, device and binder, so it is destroyed before them. One
  // object serves all iterations, so from the second on each load meets an object already loaded
  // and bound.
  SVPVertexProgramObject program;
  for (auto _ : state) {
    if (program.LoadFromContainer(context, image.bytes.data(), image.Size(), 1, 0) != 1) {
      state.SkipWithError("load failed");
      break;
    }
    program.Bind(context);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * image.Size());
  // The fit runs over the whole image's size rather than the benchmark's argument, which counts
  // just one of the two sections.
  state.SetComplexityN(image.Size());
}
BENCHMARK(BM_LoadAndBind)->RangeMultiplier(4)->Range(1 << 10, 1 << 20)->Complexity(benchmark::oN);

// Every stage bound and enabled, all units used.
struct FullState {
  // The constructor links these members by raw pointer, so a FullState must stay where it was
  // built: a copy would still point into the original.
  gsl::testing::CountingHwl hwl;
  DeviceRecord device;
  DriverContext context;
  StateValidator validator;
  RenderState state;
  FramebufferObject framebuffer;
  gsl::testing::TestAttachment target{9, 1};
  // Sized once here; state.programs keeps pointers to the elements, so the vector must not grow
  // afterwards.
  std::vector<SVPVertexProgramObject> programs = std::vector<SVPVertexProgramObject>(kStageCount);
  TextureObject texture;
  ConstantBufferObject buffer{5};
  ResourceObject resource;
  CountedObject counted{3};

  FullState() {
    device.config.indexedBufferCount = 8;
    context.hwl = &hwl;
    context.device = &device;
    context.validator = &validator;
    context.framebuffer = &framebuffer;
    framebuffer.defaultDrawable = &target;
    validator.state = &state;
    state.geometryEnabled = state.hullEnabled = state.domainEnabled = 1;
    state.streamMask = 0xFFFF;
    for (std::uint32_t s = 0; s < kStageCount; ++s) {
      SVPVertexProgramObject& p = programs[s];
      p.usage.textureMask = 0xFFFFFFFFu;
      p.usage.textureCount = kTextureUnits;
      p.usage.constantMask = 0xFFFF;
      for (std::uint32_t& w : p.usage.resourceBitmap) w = 0xFFFFFFFFu;
      p.tables.streamCount = 16;
      p.tables.flagWord = 1;
      state.programs[s] = &p;
      state.countedObjects[s] = &counted;
      // Every unit of every stage shares one texture, and likewise one buffer and one resource.
      for (std::uint32_t u = 0; u < kTextureUnits; ++u) state.textures[s][u] = &texture;
      for (std::uint32_t u = 0; u < kConstantBufferUnits; ++u) state.constantBuffers[s][u] = &buffer;
      for (std::uint32_t u = 0; u < kResourceUnits; ++u) state.resources[s][u] = &resource;
    }
  }
};

void BM_ValidateFullEveryDirtyBit(benchmark::State& state) {
  FullState full;
  for (auto _ : state) {
    // The masks are set again before each pass, so each starts from the same full set whatever the
    // last one left. These stores are part of the measured time.
    full.validator.dirtyA = full.validator.dirtyB = full.validator.dirtyC = 0xFFFFFFFFu;
    for (std::uint32_t s = 0; s < kStageCount; ++s) {
      full.validator.pendingTextures[s] = 0xFFFFFFFFu;
      full.validator.pendingConstants[s] = 0xFFFFFFFFu;
      for (std::uint32_t& w : full.validator.pendingResources[s]) w = 0xFFFFFFFFu;
    }
    full.validator.indexedDirty[0] = full.validator.indexedDirty[1] = 0xFF;
    ValidateFull(full.context, kPatchPrimitive);
  }
  // The layer's count runs over all passes, so it is divided by the iterations: 5000 calls in 100
  // passes would report 50.
  state.counters["hwl_calls_per_pass"] =
      benchmark::Counter(static_cast<double>(full.hwl.calls) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ValidateFullEveryDirtyBit)->Unit(benchmark::kMicrosecond);

}  // namespace
