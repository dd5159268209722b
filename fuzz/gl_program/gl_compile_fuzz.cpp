// Arbitrary text through the compile entry. The first byte picks the chip
// index and the request kind (the GLSL kinds 2 to 7, 10 and 11); the rest is
// the source. Every answer must be a result of status 0 or 1 whose log is
// terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gl/program/compile_entries.h"
#include "gl/program/context.h"

namespace {

using namespace orv;

constexpr int32_t kKinds[] = {2, 3, 4, 5, 6, 7, 10, 11};
constexpr int32_t kChips[] = {0, 17, 22, 26};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // One context per chip for the whole run, so built-in tables are made once.
  static SCL::SCLContext* contexts[4] = {};
  SCL::SCLContext*& context = contexts[(data[0] >> 3) % 4];
  if (context == nullptr) {
    SCL::SCLCapabilityBlock capabilities;
    capabilities.Init();
    SCL::SCLOptionBlock options;
    SCL::InitOptionBlock(options);
    context = SCL::SCLContext::GetOrCreate(capabilities, options, SCL::SCLChipKey{kChips[(data[0] >> 3) % 4], 1, 1});
    if (context == nullptr) std::abort();
  }

  const std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  SCL::SCLCompileRequest request;
  request.text = source.data();
  request.length = static_cast<uint32_t>(source.size());
  request.kind = kKinds[data[0] % 8];
  ShaderCompileRecord record;
  record.Init();
  SCL::SCLCompileResult* result = SCL::SCLCompileShader(context, request, record, nullptr);
  if (result == nullptr) std::abort();
  if (result->status != 0 && result->status != 1) std::abort();
  if ((result->status != 0) != (result->errorFlag != 0)) std::abort();
  const uint32_t length = result->log.Length();
  if (length != 0 && result->log.Text()[length - 1] != '\0') std::abort();
  SCL::FreeCompileResult(context, result);
  return 0;
}
