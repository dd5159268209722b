// The polygon clipper over random lines and triangles, user planes, guard
// bands, attributes, colours, outcodes that need not match the positions and
// non-finite values, with the plain and the generated-routine set-ups. The
// clip ends, emits at most the pool's records inside the emit array and
// returns every record and slot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/runtime/svp_clip.h"
#include "fuzz/common/fuzz_reader.h"

using namespace orv::svp;

namespace {

using Reader = orv::fuzz::FuzzReader;

float Float(Reader& in) {
  const uint32_t w = in.Word();
  // Small integers often, so that planes are crossed; raw bits otherwise.
  if ((w & 3) == 0) return float(int32_t(w) >> 24) / 16.0f;
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

void Emit(void* user, const uint8_t*, const void*, uint32_t count, uint32_t bytes, uint32_t) {
  if (uint64_t{count} * bytes > kSvpClipEmitBytes || count > kSvpClipRecords) std::abort();
  ++*static_cast<uint32_t*>(user);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  Reader in{data, size};
  const uint32_t control = in.Word();
  auto st = std::make_unique<SvpClipperState>();
  SvpClipperSetup(control & (kSvpCapSse | kSvpCapSse2), *st);
  uint32_t emitted = 0;
  st->emit = Emit;
  st->emitUser = &emitted;
  st->userPlaneCount = (control >> 4) & 15;
  st->flatColors = (control >> 8) & 1;
  st->attributeWords = (control >> 9) & 0x7F;
  st->attributeOffset = 4;
  for (uint32_t c = 0; c < 4; ++c) st->colorOffsets[c] = (control >> (16 + c)) & 1 ? c + 1 : 0;
  st->vertexBytes = (control >> 20) * 4;
  SvpClipContext context;
  context.programFlags = control & 0x80000000u ? kSvpProgramFloatAttributes : 0;
  for (float& g : st->guardBandBlock) g = Float(in);
  for (auto& plane : st->userPlanes)
    for (float& c : plane) c = Float(in);
  const uint32_t count = control & 0x4 ? 3 : 2;
  float positions[3][4];
  uint32_t vertices[3][4 + 128] = {};
  uint32_t outcodes[3];
  const void* v[3];
  const float* p[3];
  for (uint32_t k = 0; k < 3; ++k) {
    for (float& x : positions[k]) x = Float(in);
    for (uint32_t w = 0; w < 4 + 16; ++w) vertices[k][w] = in.Word();
    outcodes[k] = in.Word();
    v[k] = vertices[k];
    p[k] = positions[k];
  }
  svpClipPolygon(context, *st, outcodes, v, p, count);
  if (st->count != 0 || st->usedSlots != 0 || emitted > 1) std::abort();
  return 0;
}
