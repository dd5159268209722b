// Arbitrary pairs of shaders through the link entry: the input splits at its
// first NUL byte into a vertex and a fragment shader (all of it is the
// vertex shader when there is none). The link runs over the link-steps
// double and a back-end double; every answer must be six results or the
// program's stages, each of status 0 or 1 with a terminated log, and every
// failed link must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/tests/link_steps_double.h"

namespace {

using namespace orv;

SCL::SCLLinkResult* BackEnd(SCL::SCLContext& context, SCL::GLLinker&, ShaderCompileRecord&,
                            const SCL::StageShaderCounts& counts, const SCL::SCLLinkResult*) {
  auto* link = new SCL::SCLLinkResult;
  for (SCL::Stage stage : SCL::kAllStages) {
    if (counts[static_cast<size_t>(SCL::StageNumber(stage, SCL::StageOrder::kProgramSources))] == 0) continue;
    link->At(stage) = context.NewResult();
  }
  return link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SCL::SCLContext* context = nullptr;
  static SCL::testing::LinkStepsDouble* steps = new SCL::testing::LinkStepsDouble;
  if (context == nullptr) {
    SCL::SCLCapabilityBlock capabilities;
    capabilities.Init();
    SCL::SCLOptionBlock options;
    SCL::InitOptionBlock(options);
    context = SCL::SCLContext::GetOrCreate(capabilities, options, SCL::SCLChipKey{22, 1, 1});
    if (context == nullptr) std::abort();
    SCL::SetProgramLinkServices({steps, &BackEnd});
  }
  const char* text = reinterpret_cast<const char*>(data);
  const void* split = std::memchr(data, 0, size);
  const size_t vertexSize = split != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(split) - data) : size;
  const std::string vertex(text, vertexSize);
  const std::string fragment = split != nullptr ? std::string(text + vertexSize + 1, size - vertexSize - 1) : "";

  ProgramSources sources;
  sources.Init();
  for (auto [slot, source] : {std::pair{ProgramSources::kVertexSlot, &vertex}, {ProgramSources::kFragmentSlot, &fragment}}) {
    if (source->empty()) continue;
    sources.slots[slot].shaderCount = 1;
    sources.slots[slot].sources.InitSized(1);
    sources.slots[slot].sources[0].PushCStr(source->c_str());
  }
  ShaderCompileRecord record;
  record.Init();
  SCL::SCLLinkResult* link = SCL::SCLLinkProgram(context, sources, record);
  if (link == nullptr) std::abort();
  bool any = false;
  for (SCL::SCLCompileResult* r : link->results) {
    if (r == nullptr) continue;
    any = true;
    if (r->status != 0 && r->status != 1) std::abort();
    if (r->status != 0 && r->log.Length() == 0) std::abort();
    const uint32_t length = r->log.Length();
    if (length != 0 && r->log.Text()[length - 1] != '\0') std::abort();
    SCL::FreeCompileResult(context, r);
  }
  if (!any && (!vertex.empty() || !fragment.empty())) std::abort();
  delete link;
  sources.Destroy();
  return 0;
}
