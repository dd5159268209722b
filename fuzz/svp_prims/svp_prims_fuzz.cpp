// Random draw descriptions (primitive type, index size and list, counts,
// conversion record, base and maximum vertex) through svpConvertPrimitiveIndices
// and svpIndexRange, then the converted or original list through the 64-bit
// fixed triangle, line and point routines with flag words sized to the
// vertex count. Nothing may read or write outside the buffers (the
// sanitizers watch the host code; guard words watch the generated code).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/common/fuzz_reader.h"
#include "svp/pipeline/svp_compile_driver.h"
#include "svp/pipeline/svp_fixed_routines.h"
#include "svp/pipeline/svp_pipeline_state.h"
#include "svp/pipeline/svp_register_file.h"
#include "svp/pipeline/tests/svp_client_record.h"

using namespace orv::svp;

namespace {

using Reader = orv::fuzz::FuzzReader;

constexpr uint32_t kGuard = 0xA5A5A5A5;

using Pipeline = svptest::ClientRecord;

Pipeline& Shared() {
  static Pipeline* pipeline = new Pipeline(true);
  return *pipeline;
}

// Runs one list routine over `count` primitives of the list.
void RunList(SvpPipelineState& s, uint32_t slot, const void* indices, uint32_t count, uint32_t perPrimitive,
             uint32_t indexSize, uint32_t base, std::vector<uint32_t>& flags, uint32_t vertices, Reader& in) {
  void* entry = svpFixedRoutineEntry(&s, slot);
  if (!entry || vertices == 0) return;
  std::vector<uint8_t> output(size_t(count) * perPrimitive * indexSize + 64, 0xCC);
  std::vector<uint8_t> dataIn(count + 1, 0x5A), dataOut(count + 1, 0xCC);
  std::vector<float> positions(size_t(vertices) * 4);
  for (float& p : positions) p = float(int32_t(in.Byte()) - 128) / 16.0f;
  SvpPrimitiveBlock b{};
  b.indexBase = base;
  b.indices = const_cast<void*>(indices);
  b.output = output.data();
  b.primitiveDataIn = dataIn.data();
  b.primitiveDataOut = dataOut.data();
  b.flagWords = flags.data();
  b.positions = positions.data();
  b.maxVertex = vertices - 1;
  b.cullSense = in.Byte() & 1;
  b.primitiveCount = count;
  b.indexSize = indexSize;
  reinterpret_cast<void (*)(SvpPrimitiveBlock*)>(entry)(&b);
  if (b.outputCount > count || b.clipCount > b.outputCount) std::abort();
  if (flags[vertices] != kGuard) std::abort();
  if (dataOut[count] != 0xCC) std::abort();
  for (size_t k = size_t(count) * perPrimitive * indexSize; k < output.size(); ++k)
    if (output[k] != 0xCC) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  Pipeline& p = Shared();
  svptest::CountingClient::Current() = &p.scope.client;
  SvpPipelineState& s = p.record->pipeline;
  const uint32_t type = in.Byte() % 14;  // one past the last type
  const uint32_t indexSize = in.Byte() & 1 ? 4 : 2;
  const uint32_t indexed = in.Byte() & 3;
  const uint32_t count = in.Byte() % 200;
  const uint32_t vertices = in.Byte() % 300;
  std::vector<uint8_t> list(size_t(count) * indexSize);
  for (uint8_t& b : list) b = uint8_t(in.Byte());
  uint32_t record = 0;
  s.draw = SvpDrawFields{};
  s.draw.primitiveType = type;
  s.draw.indexSize = indexSize;
  s.draw.indices = indexed ? list.data() : nullptr;
  s.draw.indexCount = count;
  s.draw.vertexCount = indexed ? vertices : (in.Byte() & 1 ? vertices : in.Word() % 100000);
  s.draw.primitiveCount = in.Byte() % 4 == 0 ? in.Byte() : 0;
  s.draw.conversionRecord = in.Byte() & 1 ? &record : nullptr;
  const int status = svpConvertPrimitiveIndices(&s);
  if (status != 0 && status != 2 && status != 3) std::abort();
  if (s.converted && s.draw.indices != s.convertedIndices.data) std::abort();

  // The index range of whatever list the draw now has.
  if (s.draw.indices && s.draw.indexCount) {
    const uint32_t n = s.draw.indices == list.data() ? count : uint32_t(s.convertedIndices.length / s.draw.indexSize);
    uint32_t lo = 0xFFFFFFFF, hi = 0;
    svpIndexRange(&s, std::min(n, s.draw.indexCount), s.draw.indices, s.draw.indexSize, &lo, &hi);
  }

  // The routines over the original list, with flag words for the vertices only.
  std::vector<uint32_t> flags(vertices + 1, 0);
  for (uint32_t v = 0; v < vertices; ++v) flags[v] = in.Word() & 0x1FFFF;
  flags[vertices] = kGuard;
  const uint32_t base = in.Byte() % 4 == 0 ? in.Word() : in.Byte();
  const uint32_t pick = in.Byte();
  const SvpTriangleVariant v{indexSize, bool(pick & 1), bool(pick & 2), bool(pick & 4), bool(pick & 8),
                             bool(pick & 16)};
  RunList(s, svpTriangleSlot(v), list.data(), count / 3, 3, indexSize, base, flags, vertices, in);
  RunList(s, svpLineSlot(indexSize, pick & 1, pick & 2, pick & 4), list.data(), count / 2, 2, indexSize, base, flags,
          vertices, in);
  // Indexed points read the list in their output size.
  if (void* entry = svpFixedRoutineEntry(&s, svpPointSlot(true, indexSize, pick & 32)); entry && vertices) {
    std::vector<uint8_t> output(size_t(count) * indexSize + 64, 0xCC);
    SvpPointBlock b{list.data(), output.data(), flags.data(), base, count, 0, vertices - 1};
    reinterpret_cast<void (*)(SvpPointBlock*)>(entry)(&b);
    if (b.outputCount > count || flags[vertices] != kGuard) std::abort();
    for (size_t k = size_t(count) * indexSize; k < output.size(); ++k)
      if (output[k] != 0xCC) std::abort();
  }
  return 0;
}
