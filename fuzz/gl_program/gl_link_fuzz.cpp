// Arbitrary programs through the link entry: the input splits at its NUL
// bytes into a vertex, a fragment, a geometry, a tessellation-control and a
// tessellation-evaluation shader, in that order (all of it is the vertex
// shader when there is none; missing ones are absent). The link runs over the link-steps
// double or the translation's own steps, and the real back-end step with a
// hardware compiler double (whose answer, whether it leaves code, and the
// steps the first byte picks); every answer
// must be six results or the program's stages, each with a terminated log,
// a container for a success and none for a failure other than a stage the
// compiler refused (which keeps its fallback container), and every failed
// front end or link must say why. The same bytes also go through the attribute mapping
// and the transform-feedback layout as bindings, names and modes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <string_view>
#include <vector>

#include "gl/backend/hw_compiler_glue.h"
#include "gl/backend/transform_feedback.h"
#include "gl/backend/vertex_attributes.h"
#include "gl/program/backend_step.h"
#include "gl/program/compile_entries.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/translation_link_steps.h"
#include "gl/program/tests/link_steps_double.h"

namespace {

using namespace orv;

int g_answer = 0;
bool g_leaveCode = true;
uint8_t g_fill = 0xFF;
sc::SCHandle g_handle{};
sc::SCHandle* Create(const sc::SCClientRecord*, const void*, uint32_t) { return &g_handle; }
int32_t Compile(sc::SCHandle*, sc::SCCompileInput*, sc::SCCompileOutput*) { return g_answer; }
int32_t Destroy(sc::SCHandle*) { return 0; }
bool Collect(sc::SCHandle*, const sc::SCCompileOutput*, uint32_t size, backend::StageOutputImage& image) {
  if (!g_leaveCode) return false;
  // Every count and bit number as large as it gets, or all zero (the
  // records are then built whole).
  image.record.assign(size, g_fill);
  image.code.assign(8, 0);
  return true;
}

constexpr uint32_t kTypes[] = {0x1406, 0x8B52, 0x8B5C, 0x8F48, 0x8F47, 0x8B5E, 0x1404, 0x8B65};

// Attributes, bindings and varyings from the bytes: nothing may be written
// outside its table, whatever they say.
void MapAndLayOut(const uint8_t* data, size_t size) {
  std::vector<backend::LinkedAttribute> attributes;
  std::vector<backend::AttributeBinding> bindings;
  static const char* const kNames[] = {"gl_Vertex", "a", "b", "gl_VertexID", "gl_MultiTexCoord3", "c"};
  for (size_t i = 0; i + 2 < size && attributes.size() < 12; i += 3) {
    const char* name = kNames[data[i] % 6];
    attributes.push_back({name, kTypes[data[i + 1] % 8], static_cast<int8_t>(data[i + 2]) / 2, 0,
                          (data[i] & 0x80) ? static_cast<int8_t>(data[i + 1]) : -1});
    if (data[i] & 0x40) bindings.push_back({name, static_cast<int8_t>(data[i + 2])});
  }
  backend::AttributeRequest request;
  request.attributes = attributes;
  request.bindings = bindings;
  request.limit = size > 0 ? data[0] % 40 : 16;
  request.fogCoordinate = size > 1 && (data[1] & 1);
  std::vector<int32_t> map;
  std::vector<backend::BeiSymbol> symbols;
  const int32_t status = backend::AssignVertexAttributes(request, map, symbols);
  if ((status != 0 && status != 9) || map.size() != backend::kAttributeSlots + 1) std::abort();
  if (size > 2 && backend::AddEdgeFlagSlot(map, static_cast<int8_t>(data[2]), 8, symbols) > 9) std::abort();

  std::vector<backend::StageOutputVarying> outputs;
  std::vector<std::string_view> names;
  static const char* const kVaryings[] = {"a", "b", "gl_NextBuffer", "gl_SkipComponents3", "gl_Position",
                                          "gl_PerVertex.gl_Position", "zz"};
  for (size_t i = 0; i + 1 < size && names.size() < 700; i += 2) {
    names.push_back(kVaryings[data[i] % 7]);
    if (outputs.size() < 8) outputs.push_back({kVaryings[data[i + 1] % 7], kTypes[data[i + 1] % 8], data[i], 0});
  }
  backend::TransformFeedbackRequest tf;
  tf.names = names;
  tf.bufferMode = size > 3 ? data[3] % 3 : 0;
  auto layout = std::make_unique<backend::StreamOutLayout>();
  backend::StreamOutInfo info;
  int32_t tfStatus = 0;
  GrowString log;
  const int32_t laid = backend::DescribeVaryings(backend::StreamStage::kVertex, outputs, tf, *layout, info, tfStatus, log);
  if (layout->count > backend::kStreamOutLimit || (laid == 0 && tfStatus == 0)) std::abort();
  for (uint32_t i = 0; i < layout->count; ++i)
    if (layout->elements[i].buffer >= backend::kStreamOutBuffers) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The newest generation (the Zelvan stage classes) and a large Vexan
  // chip, picked by the first byte.
  static SCL::SCLContext* contexts[2] = {nullptr, nullptr};
  static SCL::testing::LinkStepsDouble* steps = new SCL::testing::LinkStepsDouble;
  if (contexts[0] == nullptr) {
    SCL::SCLCapabilityBlock capabilities;
    capabilities.Init();
    SCL::SCLOptionBlock options;
    SCL::InitOptionBlock(options);
    const int32_t chips[2] = {22, 19};
    for (int i = 0; i < 2; ++i) {
      contexts[i] = SCL::SCLContext::GetOrCreate(capabilities, options, SCL::SCLChipKey{chips[i], 1, 1});
      if (contexts[i] == nullptr) std::abort();
    }
    SCL::SetProgramLinkServices({steps, &SCL::RunBackEnd});
    backend::SetHwCompilerClient({&Create, &Compile, &Destroy, &Collect});
  }
  SCL::SCLContext* context = contexts[size > 0 && (data[0] & 4) ? 1 : 0];
  // The translation's own link steps reach the stages' link and
  // declaration hooks; the double stops before them.
  SCL::SetProgramLinkServices(
      {size > 0 && (data[0] & 8) ? &SCL::TranslationLinkStepsInstance() : steps, &SCL::RunBackEnd});
  MapAndLayOut(data, size);
  g_answer = size > 0 && (data[0] & 1) ? 7 : 0;
  g_leaveCode = size > 0 && (data[0] & 2);
  g_fill = size > 0 && (data[0] & 16) ? 0 : 0xFF;
  // Program-source slots of the parts, in input order.
  constexpr int kHullSlot = 3, kDomainSlot = 4;
  constexpr int kPartSlots[] = {ProgramSources::kVertexSlot, ProgramSources::kFragmentSlot,
                                ProgramSources::kGeometrySlot, kHullSlot, kDomainSlot};
  std::vector<std::string> parts;
  const char* text = reinterpret_cast<const char*>(data);
  for (size_t at = 0; parts.size() < std::size(kPartSlots);) {
    const void* split = std::memchr(data + at, 0, size - at);
    const size_t end = split != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(split) - data) : size;
    parts.emplace_back(text + at, end - at);
    if (split == nullptr) break;
    at = end + 1;
  }
  bool anySource = false;
  ProgramSources sources;
  sources.Init();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    anySource = true;
    const int slot = kPartSlots[i];
    sources.slots[slot].shaderCount = 1;
    sources.slots[slot].sources.InitSized(1);
    sources.slots[slot].sources[0].PushCStr(parts[i].c_str());
  }
  ShaderCompileRecord record;
  record.Init();
  SCL::SCLLinkResult* link = SCL::SCLLinkProgram(context, sources, record);
  if (link == nullptr) std::abort();
  bool any = false;
  bool failed = false;  // a front-end, link or preparation failure: not every stage reached the compiler
  for (SCL::SCLCompileResult* r : link->results)
    if (r != nullptr && r->status == 1) failed = true;
  for (SCL::SCLCompileResult* r : link->results) {
    if (r == nullptr) continue;
    any = true;
    // A container only for a stage that succeeded or that the hardware
    // refused (its fallback container), and every stage that succeeded has
    // one unless the program failed before the back end; a failure in the GL
    // layers (status 1) says why.
    if (r->container != nullptr && r->status != 0 && r->status != SCL::kStatusStageUnsupported) std::abort();
    if (!failed && r->status == 0 && r->container == nullptr) std::abort();
    if (r->status == 1 && r->log.Length() == 0) std::abort();
    const uint32_t length = r->log.Length();
    if (length != 0 && r->log.Text()[length - 1] != '\0') std::abort();
    SCL::FreeCompileResult(context, r);
  }
  if (!any && anySource) std::abort();
  delete link;
  sources.Destroy();
  return 0;
}
