// Arbitrary text through the compile entry. The first byte picks the chip
// index and the request kind (the ARB kinds 0 and 1 with the product's
// drivers and the stage's limits, the GLSL kinds 2 to 7, 10 and 11); the
// rest is the source. Every answer must be a result whose log is
// terminated: status 0 or 1, or for an ARB program one of the back end's
// refusals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "analysis/frontend/resource_limits.h"
#include "gl/program/arb_compile.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"

namespace {

using namespace orv;

constexpr int32_t kKinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11};
constexpr int32_t kChips[] = {0, 17, 22, 26};
// What an ARB compile may answer besides 0 and 1: too many ALU or fetch
// instructions, out of input registers, a stage the hardware refused.
constexpr int32_t kArbRefusals[] = {7, 8, 9, 12};

bool Allowed(int32_t kind, int32_t status) {
  if (status == 0 || status == 1) return true;
  if (kind != SCL::kKindArbVertex && kind != SCL::kKindArbFragment) return false;
  for (int32_t s : kArbRefusals)
    if (s == status) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool installed = [] {
    SCL::CompileHandlers handlers = SCL::GetCompileHandlers();
    handlers.arbVertex = &SCL::CompileArbVertexProgram;
    handlers.arbFragment = &SCL::CompileArbFragmentProgram;
    SCL::SetCompileHandlers(handlers);
    return true;
  }();
  (void)installed;
  static ResourceLimits vertexLimits{}, fragmentLimits{};
  static const bool limitsSet = (SetResourceLimits(LimitValueSet::A, vertexLimits, fragmentLimits), true);
  (void)limitsSet;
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
  request.kind = kKinds[data[0] % std::size(kKinds)];
  const void* limits = request.kind == SCL::kKindArbVertex     ? &vertexLimits
                       : request.kind == SCL::kKindArbFragment ? &fragmentLimits
                                                               : nullptr;
  ShaderCompileRecord record;
  record.Init();
  SCL::SCLCompileResult* result = SCL::SCLCompileShader(context, request, record, limits);
  if (result == nullptr) std::abort();
  if (!Allowed(request.kind, result->status)) std::abort();
  if ((result->status != 0) != (result->errorFlag != 0)) std::abort();
  const uint32_t length = result->log.Length();
  if (length != 0 && result->log.Text()[length - 1] != '\0') std::abort();
  SCL::FreeCompileResult(context, result);
  return 0;
}
