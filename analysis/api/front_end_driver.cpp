#include "analysis/api/front_end_driver.h"

#include <memory>
#include <string>

#include "analysis/companion/companion_shader.h"
#include "analysis/companion/shader_kind.h"
#include "analysis/frontend/shader_compile_record.h"
#include "analysis/util/string_array.h"

namespace orv {
namespace {

// Process globals of the export layer; calls never overlap.
FrontEndContext* g_instance = nullptr;
ResourceLimits g_vertexLimits{};
ResourceLimits g_fragmentLimits{};

FrontEndOptions MakeFrontEndOptions() {
  FrontEndOptions options{};
  options.vertexLimits = g_vertexLimits;
  options.fragmentLimits = g_fragmentLimits;
  options.one = 1;
  options.minusOnes[0] = -1;
  options.minusOnes[1] = -1;
  return options;  // the three threading switches stay off
}

// Words the export path sets after Init; the unnamed ones are reserved words
// whose meaning belongs to the back end.
struct ExportWord {
  std::uint32_t word;
  std::int32_t value;
};
constexpr ExportWord kExportWords[] = {
    {15, 0},
    {16, 0},
    {17, 0},
    {ShaderCompileRecord::kWordPointSize, 1},
    {27, 1},
    {ShaderCompileRecord::kWordSoftwareVertexA, 0},
    {188, 8},
    {189, 4},
    {190, 0},
};

void SetExportRecordWords(ShaderCompileRecord& record) {
  for (const ExportWord& w : kExportWords) record.words[w.word] = w.value;
}

void PutInSlot(ProgramSources& sources, int slot, const char* text) {
  ProgramSources::Slot& s = sources.slots[slot];
  s.shaderCount = 1;
  s.sources.InitSized(1);
  s.sources[0].PushCStr(text);
}

const char* CompanionOr(const char* given, const char* source, bool makeFragment, std::string& built) {
  if (given != nullptr) return given;
  BuildCompanionShader(source, makeFragment, built);
  return built.c_str();
}

// Per kind: the caller's stage in a link result and the other stages whose
// error logs follow the failure text, in order.
struct LinkStages {
  int main;
  int others[2];
  int otherCount;
};
LinkStages StagesOf(ShaderKind kind) {
  switch (kind) {
    case ShaderKind::GlslVertex: return {LinkResultHolder::kVertex, {LinkResultHolder::kFragment, 0}, 1};
    case ShaderKind::GlslGeometry:
      return {LinkResultHolder::kGeometry, {LinkResultHolder::kVertex, LinkResultHolder::kFragment}, 2};
    default: return {LinkResultHolder::kFragment, {LinkResultHolder::kVertex, 0}, 1};
  }
}

SCLCompileResult* LinkAndPickResult(FrontEndContext& context, ShaderKind kind, const ProgramSources& sources,
                                    ShaderCompileRecord& record) {
  std::unique_ptr<LinkResultHolder> holder(context.LinkProgram(sources, record));
  if (!holder) return nullptr;
  const LinkStages stages = StagesOf(kind);
  SCLCompileResult* main = holder->stages[stages.main];
  // A failed stage with an empty log would leave the caller without a word
  // of why: it gets the failure text too, whatever its error flag says.
  if (main != nullptr && main->container == nullptr && main->log.Length() <= 1) {
    main->log.AssignCStr(kCompileFailureText);
    for (int i = 0; i < stages.otherCount; ++i) {
      const SCLCompileResult* other = holder->stages[stages.others[i]];
      if (other != nullptr && other->errorFlag != 0) {
        main->log.Append("\n\n");
        main->log.Append(other->log.Text());
      }
    }
  }
  return main;
}

}  // namespace

const ResourceLimits& CurrentVertexLimits() { return g_vertexLimits; }
const ResourceLimits& CurrentFragmentLimits() { return g_fragmentLimits; }

SCLCompileResult* CompileShaderText(const ChipKey& key, std::uint32_t limitClass, ShaderKind kind, const char* source,
                                    std::uint32_t length, const char* companionSource, int compileOnly) {
  SetResourceLimitsForClass(limitClass, g_vertexLimits, g_fragmentLimits);
  CapabilityBlock capabilities;
  capabilities.Init();
  if (g_instance == nullptr) {
    g_instance = GetFrontEndFactory().GetOrCreate(capabilities, MakeFrontEndOptions(), key);
    if (g_instance == nullptr) return nullptr;
  }
  const ShaderSourceDesc desc{source, length, kind, {0, 0, 0}};

  ShaderCompileRecord record;
  record.Init();
  if (kind == ShaderKind::GlslFragment) ScanFragmentOutputs(source, record);
  SetExportRecordWords(record);

  if (IsArbKind(kind)) {
    SCLCompileResult* result = g_instance->CompileShader(
        desc, record, kind == ShaderKind::ArbFragment ? &g_fragmentLimits : &g_vertexLimits);
    // An ARB compile may fail without a word (a vertex program without an
    // instruction): the caller gets the failure text, as a silent link does.
    if (result != nullptr && result->container == nullptr && result->log.Length() <= 1) {
      result->log.AssignCStr(kCompileFailureText);
    }
    return result;
  }

  ProgramSources sources;
  sources.Init();
  std::string builtVertex;
  std::string builtFragment;
  switch (kind) {
    case ShaderKind::GlslVertex:
      PutInSlot(sources, ProgramSources::kVertexSlot, source);
      PutInSlot(sources, ProgramSources::kFragmentSlot, CompanionOr(companionSource, source, true, builtFragment));
      break;
    case ShaderKind::GlslGeometry: {
      // One text cannot serve as both stages (a fragment shader's input block
      // or gl_FragColor is an error in a vertex shader): the caller's
      // companion fills the stage it is written for, a vertex shader the
      // vertex slot and anything else the fragment slot, and the other stage
      // is built from the geometry shader as without a companion.
      const bool vertexCompanion =
          companionSource != nullptr && DetectShaderKind(companionSource) == ShaderKind::GlslVertex;
      const char* vertexGiven = vertexCompanion ? companionSource : nullptr;
      const char* fragmentGiven = vertexCompanion ? nullptr : companionSource;
      if (vertexGiven == nullptr) BuildGeometryVertexCompanion(source, builtVertex);
      PutInSlot(sources, ProgramSources::kVertexSlot, vertexGiven != nullptr ? vertexGiven : builtVertex.c_str());
      PutInSlot(sources, ProgramSources::kGeometrySlot, source);
      PutInSlot(sources, ProgramSources::kFragmentSlot, CompanionOr(fragmentGiven, source, true, builtFragment));
      record.words[ShaderCompileRecord::kWordFirstOption] = 1;  // a geometry shader
      break;
    }
    default:
      PutInSlot(sources, ProgramSources::kVertexSlot, CompanionOr(companionSource, source, false, builtVertex));
      PutInSlot(sources, ProgramSources::kFragmentSlot, source);
      break;
  }

  SCLCompileResult* result = nullptr;
  if (compileOnly != 0) {
    const ResourceLimits* limits = kind == ShaderKind::GlslVertex     ? &g_vertexLimits
                                   : kind == ShaderKind::GlslFragment ? &g_fragmentLimits
                                                                      : nullptr;
    result = g_instance->CompileShader(desc, record, limits);
  } else {
    result = LinkAndPickResult(*g_instance, kind, sources, record);
  }
  sources.Destroy();
  record.Destroy();
  return result;
}

void ReleaseCompileResult(SCLCompileResult* result) {
  if (g_instance != nullptr && result != nullptr) g_instance->ReleaseResult(result);
}

void ReleaseFrontEndInstance() {
  if (g_instance == nullptr) return;
  FrontEndContext* instance = g_instance;
  g_instance = nullptr;
  instance->Release();
}

}  // namespace orv
