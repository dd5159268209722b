// Primitive index conversion over any type, vertex count and index size:
// converters write exactly what the converted count says and nothing past
// it, within the buffer count, and answer the input list, the output list or
// null as their type says; counts of huge draws never wrap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/formats/prim_convert.h"

using namespace orv::formats;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const uint32_t type = data[0] % 20;  // past 9 now and then
  const uint32_t indexBytes = data[1] & 1 ? 4 : 2;
  const uint32_t huge = 0xFFFFFFFFu - (uint32_t(data[2]) | uint32_t(data[3]) << 8);
  if (PrimConvertedCount(type, huge) > PrimBufferCount(type, huge) && type >= 2 && type != 4) std::abort();
  if (type < kPrimTypeCount && huge > kPrimFirst[type] && PrimBufferCount(type, huge) < PrimBufferCount(type, huge - 1))
    std::abort();
  const std::vector<uint8_t> in(data + 4, data + size);
  const uint32_t n = std::min<uint32_t>(data[2], uint32_t(in.size() / indexBytes));
  const uint64_t buffer = PrimBufferCount(type, n), written = PrimConvertedCount(type, n);
  std::vector<uint8_t> out((buffer + 8) * indexBytes, 0xA5);
  const PrimIndexConvertFn fn = kPrimConverters[2 * (type % kPrimTypeCount) + (indexBytes == 4)];
  const void* result = fn(type, in.data(), out.data(), n);
  if (type >= kPrimTypeCount) {
    if (result) std::abort();
    return 0;
  }
  const bool identity = type == kPrimPoints || type == kPrimLines || type == kPrimTriangles;
  if (result != (identity ? static_cast<const void*>(in.data()) : out.data())) std::abort();
  if (!identity && written > buffer) std::abort();
  for (size_t i = identity ? 0 : written * indexBytes; i < out.size(); ++i)
    if (out[i] != 0xA5) std::abort();
  return 0;
}
