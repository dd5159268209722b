// The program link driver: stages compiled on the calling thread or on the
// front-end workers, then the geometry check, the link and the back end.
#include "gl/program/link_driver.h"

#include <memory>
#include <string>
#include <vector>

#include "gl/program/compiler_translation.h"
#include "gl/program/context.h"
#include "gl/program/front_end_threads.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/translation_link_steps.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/diagnostics.h"
#include "analysis/os/lock.h"
#include "glsl/tree/pool.h"

namespace orv::SCL {
namespace {

constexpr int kDiagGeometryLayout = 333;
constexpr int kDiagNoObjectCode = 280;

// The translation's own link steps unless a caller installs others. Made on
// first use: a binding may install its services while the program loads,
// before this file's globals would be made, and must not be overwritten.
ProgramLinkServices& Services() {
  static ProgramLinkServices services{&TranslationLinkStepsInstance(), nullptr};
  return services;
}

// The six stages in program-source order.
constexpr Stage kSourceOrder[] = {Stage::kFragment, Stage::kVertex, Stage::kGeometry,
                                  Stage::kHull,     Stage::kDomain, Stage::kCompute};
// The order of the stage list handed to the linker.
constexpr Stage kLinkOrder[] = {Stage::kVertex, Stage::kHull, Stage::kDomain,
                                Stage::kGeometry, Stage::kFragment, Stage::kCompute};

// The front end numbers the vertex order 0 ccw, 1 cw, 2 not given; the
// layout 0 clockwise, 1 counter-clockwise, 2 not given.
constexpr TessellationLayout kTessUnset{};
constexpr int32_t kFrontEndOrderUnset = 2;
int32_t LayoutVertexOrder(int32_t frontEndOrder) {
  constexpr int32_t kOrders[] = {1, 0};
  return frontEndOrder == 0 || frontEndOrder == 1 ? kOrders[frontEndOrder] : kTessUnset.vertexOrder;
}

// Link-option words 13-24: vertex counts, six levels, primitive mode,
// spacing, vertex order and point mode.
void SetTessellationLayout(glsl::TLinkOptions& options, const TessellationLayout& layout) {
  options.words[13] = static_cast<uint32_t>(layout.inputVertices);
  options.words[14] = static_cast<uint32_t>(layout.outputVertices);
  options.words[21] = static_cast<uint32_t>(layout.primitiveMode);
  options.words[22] = static_cast<uint32_t>(layout.spacing);
  options.words[23] = static_cast<uint32_t>(layout.vertexOrder);
  options.words[24] = static_cast<uint32_t>(layout.pointMode);
}

size_t SourceSlot(Stage stage) { return static_cast<size_t>(StageNumber(stage, StageOrder::kProgramSources)); }

bool Recompile(const RecompileFlags& flags, Stage stage) {
  switch (stage) {
    case Stage::kFragment: return flags.fragment;
    case Stage::kVertex: return flags.vertex;
    case Stage::kGeometry: return flags.geometry;
    case Stage::kHull: return flags.hull;
    case Stage::kDomain: return flags.domain;
    case Stage::kCompute: return false;
  }
  return true;
}

struct StageState {
  GLStageCompiler* compiler = nullptr;
  bool compiled = true;
  bool reused = false;
  bool compileNeeded = false;
  int32_t shaderCount = 0;
  glsl::TCompileInfo info;  // the stage's own copy
};

// Releases the stage compilers: reused ones are unlocked, the others destroyed.
class StageSet {
 public:
  ~StageSet() { Release(); }
  StageState& operator[](Stage s) { return states_[static_cast<size_t>(s)]; }
  void Release() {
    for (StageState& s : states_) {
      if (s.compiler == nullptr) continue;
      if (s.reused)
        ReleaseShaderHandle(s.compiler);
      else
        DestroyShaderHandle(s.compiler);
      s.compiler = nullptr;
    }
  }

 private:
  std::array<StageState, kStageCount> states_;
};

SCLCompileResult* NewStageResult(SCLContext& context, Stage stage) {
  SCLCompileResult* result = context.NewResult();
  result->resultKind = StageNumber(stage, StageOrder::kSourceKind);
  return result;
}

// The failure results of a request: six results, each failed stage with its
// compiler's log. The stage set releases the compilers when the request
// ends (reused ones reset and unlocked, the others destroyed).
SCLLinkResult* MakeCompileFailureResult(SCLContext& context, StageSet& stages) {
  auto link = std::make_unique<SCLLinkResult>();
  for (Stage stage : kAllStages) {
    SCLCompileResult* result = NewStageResult(context, stage);
    link->At(stage) = result;
    const StageState& s = stages[stage];
    if (!s.compiled) {
      result->MakeError();
      if (s.compiler != nullptr) result->log.Append(glsl::GetHandleInfoLog(s.compiler));
    }
  }
  return link.release();
}

// Six error results with the linker's log; the compilers are released as
// above, the linker with its frame. What a stage reported while linking sits
// in its own log: it follows the linker's, as after a good link.
SCLLinkResult* MakeLinkFailureResult(SCLContext& context, GLLinker& linker, StageSet& stages) {
  SCLLinkResult* link = MakeLinkError(context, linker.sink.InfoLog().c_str());
  for (Stage stage : kAllStages)
    if (SCLCompileResult* result = link->At(stage); result != nullptr && stages[stage].compiler != nullptr)
      result->log.Append(glsl::GetHandleInfoLog(stages[stage].compiler));
  return link;
}

// The threaded front end: every stage with shaders to compile goes to its
// front-end worker (vertex, geometry, fragment, hull, domain, compute); a
// stage whose worker cannot start compiles on the calling thread and the
// context falls back to one thread at its next entry. Every worker is joined
// before this returns, also when the calling thread's compile throws.
template <typename CompileHere>
void CompileStagesOnWorkers(SCLContext& context, StageSet& stages, const ProgramSources& sources,
                            CompileHere& compileHere) {
  static constexpr Stage kThreadOrder[] = {Stage::kVertex, Stage::kGeometry, Stage::kFragment,
                                           Stage::kHull,   Stage::kDomain,   Stage::kCompute};
  FrontEndWorkers& workers = context.FrontEndWorkerSet();
  std::lock_guard<std::mutex> program(workers.Lock());
  struct Joiner {
    StageSet& stages;
    std::array<SCLFECThread*, kStageCount> running{};
    ~Joiner() {
      for (Stage stage : kThreadOrder) {
        SCLFECThread*& worker = running[static_cast<size_t>(stage)];
        if (worker == nullptr) continue;
        worker->WaitDone(SCLThread::kWaitForever);
        stages[stage].compiled = worker->result == 1;
        worker->compiler = nullptr;
        worker->info = nullptr;
        worker->slot = nullptr;
        worker = nullptr;
      }
    }
  } joiner{stages};
  std::vector<Stage> here;
  for (Stage stage : kThreadOrder) {
    StageState& s = stages[stage];
    if (!s.compileNeeded) continue;
    SCLFECThread& worker = workers.At(StageThreadSlot(StageNumber(stage, StageOrder::kSourceKind)));
    if (!worker.Start()) {
      here.push_back(stage);
      continue;
    }
    worker.compiler = s.compiler;
    worker.info = &s.info;
    worker.slot = &sources.slots[SourceSlot(stage)];
    worker.result = 0;
    worker.SignalWork();
    joiner.running[static_cast<size_t>(stage)] = &worker;
  }
  if (!here.empty()) context.RecordThreadingFallback();
  for (Stage stage : here) compileHere(stage);
}

bool CheckAndLinkStages(GLLinker& linker, const std::vector<GLStageCompiler*>& list) {
  if (list.empty()) return false;
  for (GLStageCompiler* c : list)
    if (c == nullptr) return false;
  linker.sink = glsl::TMessageSink();
  for (GLStageCompiler* c : list) {
    if (c->GetCompileResult() == 0) {
      linker.sink.Message(glsl::kMsgError, glsl::FormatDiagnostic(kDiagNoObjectCode), glsl::kNoLocation);
      linker.success = 0;
      return false;
    }
  }
  glsl::TPool* pool = glsl::GetThreadPoolAllocator();
  if (pool != nullptr) pool->Push();
  const bool linked = linker.Link(list);
  if (pool != nullptr) pool->Pop();
  return linked;
}

}  // namespace

ProgramLinkServices SetProgramLinkServices(const ProgramLinkServices& services) {
  const ProgramLinkServices previous = Services();
  Services() = services;
  return previous;
}

RecompileFlags ComputeRecompileFlags(const ShaderCompileRecord& record) {
  RecompileFlags flags;
  if (record.words[kRecordWordSeparableProgram] != 0) return RecompileFlags{true, true, true, true, true};
  const int32_t path = record.words[kRecordWordHardwarePath];
  if (path != 0 && path != 1) flags.vertex = flags.fragment = true;
  return flags;
}

bool HaveEarlierResults(const ProgramSources& sources, const SCLLinkResult* earlier) {
  if (earlier == nullptr) return false;
  for (Stage stage : {Stage::kVertex, Stage::kFragment, Stage::kGeometry, Stage::kHull, Stage::kDomain}) {
    if (sources.slots[SourceSlot(stage)].shaderCount == 0) continue;
    if (earlier->results[static_cast<size_t>(StageNumber(stage, StageOrder::kLinkResult))] == nullptr) return false;
  }
  return true;
}

int CompileStageSources(GLStageCompiler& compiler, glsl::TCompileInfo& info, const ProgramSources::Slot& slot,
                        ScannerWorkspace& workspace) {
  const uint32_t shaders = slot.sources.Count();
  const int32_t count = std::min<int32_t>(slot.shaderCount, static_cast<int32_t>(shaders));
  for (int32_t j = 0; j < count; ++j) {
    const StringArray& pieces = slot.sources[static_cast<uint32_t>(j)];
    std::vector<std::string> copies;
    copies.reserve(pieces.Count());
    for (uint32_t p = 0; p < pieces.Count(); ++p) {
      const GrowString& piece = pieces[p];
      // The length counts the terminator; 0 and 1 both mean an empty piece.
      const uint32_t text = piece.Length() > 1 ? piece.Length() - 1 : 0;
      std::string copy = text > 0 && piece.CStr() != nullptr ? std::string(piece.CStr(), text) : std::string();
      copy += '\n';
      copies.push_back(std::move(copy));
    }
    std::vector<const char*> strings;
    for (const std::string& c : copies) strings.push_back(c.c_str());
    if (!glsl::CompileShaderFrontEnd(workspace.Block(), &compiler, strings.data(), static_cast<int>(strings.size()),
                                     info, j, count, nullptr))
      return 0;
  }
  return 1;
}

SCLLinkResult* LinkProgramStages(SCLContext& context, const ProgramSources& sources, ShaderCompileRecord& record,
                                 const void* earlierCompilers, const SCLLinkResult* earlierResults,
                                 ScannerWorkspace& workspace) {
  // 1. Earlier results: copies go back, the caller keeps its own.
  if (record.words[kRecordWordReuseResults] != 0 && HaveEarlierResults(sources, earlierResults)) {
    auto link = std::make_unique<SCLLinkResult>();
    for (Stage stage : {Stage::kVertex, Stage::kHull, Stage::kDomain, Stage::kGeometry, Stage::kFragment}) {
      const SCLCompileResult* earlier = earlierResults->results[static_cast<size_t>(StageNumber(stage, StageOrder::kLinkResult))];
      if (earlier != nullptr) link->At(stage) = CopyResult(context, *earlier);
    }
    return link.release();
  }

  // 2. Compile information shared by the stages, with the geometry layout unset.
  glsl::TCompileInfo info;
  FillCompileInfo(context, info, record);
  info.maxVertices = {0, 0, 0, 0};
  info.geometryInputPrimitive = 6;
  info.outputPrimitive = {3, 3, 3, 3};
  info.tessMode = kTessUnset.primitiveMode;
  info.tessSpacing = kTessUnset.spacing;
  info.tessOrder = kFrontEndOrderUnset;
  info.tessPointMode = 0;
  TessellationLayout tessLayout;
  const RecompileFlags recompile = ComputeRecompileFlags(record);
  const auto* earlier = static_cast<glsl::TShHandleBase* const*>(earlierCompilers);
  const bool keep = SwitchOn(context.Options(), Switch::kKeepCompilers);

  uint32_t stageMask = 0;
  for (Stage stage : kAllStages) {
    const int32_t bit = StageNumber(stage, StageOrder::kStageBit);
    if (bit >= 0 && sources.slots[SourceSlot(stage)].shaderCount > 0) stageMask |= 1u << bit;
  }

  // 3. Each stage's compiler and its own copy of the compile information;
  // the copies are merged back in the program-source order once compiled.
  StageSet stages;
  auto prepare = [&](Stage stage) {
    StageState& s = stages[stage];
    const ProgramSources::Slot& slot = sources.slots[SourceSlot(stage)];
    s.shaderCount = slot.shaderCount;
    glsl::TShHandleBase* previous =
        earlier != nullptr ? earlier[StageNumber(stage, StageOrder::kLinkResult)] : nullptr;
    glsl::TCompiler* previousCompiler = previous != nullptr ? previous->AsCompiler() : nullptr;
    if (keep && previousCompiler != nullptr && !Recompile(recompile, stage)) {
      s.compiler = dynamic_cast<GLStageCompiler*>(previousCompiler);
      if (s.compiler != nullptr) {
        s.reused = true;
        os::LockAcquire(s.compiler->Lock());
        if (stage == Stage::kFragment || stage == Stage::kVertex || stage == Stage::kCompute)
          s.compiler->SetCompileOptions(info);
        return;
      }
    }
    s.compiler = CreateStageCompiler(StageNumber(stage, StageOrder::kCompilerStage));
    if (s.compiler == nullptr) {
      s.compiled = false;
      return;
    }
    s.info = info;
    const int32_t bit = StageNumber(stage, StageOrder::kStageBit);
    if (bit >= 0 && slot.shaderCount > 0) SetSeparableStageFlags(s.info, bit, stageMask, record);
    BindCompilerTranslation(*s.compiler, s.info);
    s.compiler->limits = &context.Limits();
    s.compiler->noEarlierStage = static_cast<uint8_t>(GetStagePosition(s.info).noEarlierStage != 0);
    s.compiler->lastBeforeRasterisation = static_cast<uint8_t>(GetStagePosition(s.info).lastBeforeRasterisation != 0);
    s.compileNeeded = slot.shaderCount > 0;
  };
  auto merge = [&](Stage stage) {
    StageState& s = stages[stage];
    if (s.reused) {
      // A kept tessellation stage brings the layout its compile found.
      if (const auto* hull = dynamic_cast<const GLHullCompiler*>(s.compiler))
        tessLayout.outputVertices = hull->layout.outputVertices;
      if (const auto* domain = dynamic_cast<const GLDomainCompiler*>(s.compiler)) {
        const int32_t outputVertices = tessLayout.outputVertices;
        tessLayout = domain->layout;
        tessLayout.outputVertices = outputVertices;
      }
      return;
    }
    if (s.compiler == nullptr) return;
    const glsl::TCompileInfo& stageInfo = s.info;
    if (stage == Stage::kGeometry) {
      // The geometry layout the front end found comes back in the stage's copy.
      info.maxVertices = stageInfo.maxVertices;
      info.geometryInputPrimitive = stageInfo.geometryInputPrimitive;
      info.outputPrimitive = stageInfo.outputPrimitive;
      info.invocations = stageInfo.invocations;
      // The stage layout the declarations read: per-stream vertex counts and
      // topologies, the input primitive and the invocation count.
      if (auto* g = dynamic_cast<GLGeometryCompiler*>(s.compiler)) {
        g->layout.maxVertices = stageInfo.maxVertices;
        g->layout.outputTopology = stageInfo.outputPrimitive;
        g->layout.inputTopology = stageInfo.geometryInputPrimitive;
        g->layout.invocations = stageInfo.invocations;
      }
    }
    // The control stage's vertex count and the evaluation stage's primitive
    // layout describe the one tessellator both stages drive.
    if (stage == Stage::kHull && stageInfo.evaluationPatchVertices > 0)
      tessLayout.outputVertices = stageInfo.evaluationPatchVertices;
    if (stage == Stage::kDomain) {
      tessLayout.primitiveMode = stageInfo.tessMode;
      tessLayout.spacing = stageInfo.tessSpacing;
      tessLayout.vertexOrder = LayoutVertexOrder(stageInfo.tessOrder);
      tessLayout.pointMode = stageInfo.tessPointMode;
    }
  };
  auto compileHere = [&](Stage stage) {
    StageState& s = stages[stage];
    s.compiled = CompileStageSources(*s.compiler, s.info, sources.slots[SourceSlot(stage)], workspace) == 1;
  };

  const bool threaded = SwitchOn(context.Options(), Switch::kFrontEndThreads) &&
                        record.words[kRecordWordSeparableProgram] == 0 && !context.ThreadingFallbackPending();
  if (!threaded) {
    for (Stage stage : kSourceOrder) {
      prepare(stage);
      if (stages[stage].compileNeeded) compileHere(stage);
      merge(stage);
    }
  } else {
    for (Stage stage : kSourceOrder) prepare(stage);
    CompileStagesOnWorkers(context, stages, sources, compileHere);
    for (Stage stage : kSourceOrder) merge(stage);
  }

  // 5. Geometry layout.
  StageState& geometry = stages[Stage::kGeometry];
  if (geometry.shaderCount > 0 && geometry.compiled && geometry.compiler != nullptr) {
    const struct {
      bool unset;
      const char* what;
    } checks[] = {{info.maxVertices[0] == 0, "max output vertices"},
                  {info.geometryInputPrimitive == 6, "input topology"},
                  {info.outputPrimitive[0] == 3, "output topology"}};
    for (const auto& check : checks) {
      if (!geometry.compiled || !check.unset) continue;
      geometry.compiler->Report1(kDiagGeometryLayout, check.what);
      geometry.compiled = false;
    }
  }

  // 7. A stage failed.
  for (Stage stage : kAllStages)
    if (!stages[stage].compiled) return MakeCompileFailureResult(context, stages);

  // 8. Link.
  if (stages[Stage::kVertex].compiler != nullptr) {
    context.SetLeadingWords({stages[Stage::kVertex].compiler->barycentricKind,
                             stages[Stage::kVertex].compiler->barycentricFlag});
  }
  std::vector<GLStageCompiler*> list;
  for (Stage stage : kLinkOrder)
    if (stages[stage].shaderCount > 0) list.push_back(stages[stage].compiler);
  GLLinker linker;
  linker.limits = context.Limits();
  linker.SetSteps(Services().steps);
  glsl::TLinkOptions options = linker.CopyLinkOptions();
  options.words[kLinkWordSeparable] = record.words[kRecordWordSeparableProgram] != 0 ? 1u : 0u;
  SetTessellationLayout(options, tessLayout);
  if (auto* hull = dynamic_cast<GLHullCompiler*>(stages[Stage::kHull].compiler)) {
    hull->layout = tessLayout;
    hull->linkOptions.inputControlPoints = tessLayout.inputVertices;
    hull->linkOptions.outputControlPoints = tessLayout.outputVertices;
  }
  if (auto* domain = dynamic_cast<GLDomainCompiler*>(stages[Stage::kDomain].compiler)) domain->layout = tessLayout;
  linker.SetLinkOptions(options);
  if (!CheckAndLinkStages(linker, list)) return MakeLinkFailureResult(context, linker, stages);
  if (Services().backEnd == nullptr) {
    linker.Fail("the back end of the program link is not available\n");
    return MakeLinkFailureResult(context, linker, stages);
  }
  StageShaderCounts counts{};
  for (Stage stage : kSourceOrder) counts[SourceSlot(stage)] = stages[stage].shaderCount;
  if (counts[SourceSlot(Stage::kDomain)] > 0 && counts[SourceSlot(Stage::kHull)] == 0) counts[SourceSlot(Stage::kHull)] = 1;
  SCLLinkResult* link = Services().backEnd(context, linker, record, counts, earlierResults);
  if (link == nullptr) return MakeLinkFailureResult(context, linker, stages);
  for (Stage stage : kAllStages) {
    SCLCompileResult* result = link->At(stage);
    GLStageCompiler* c = stages[stage].compiler;
    if (result != nullptr && c != nullptr) result->log.Append(glsl::GetHandleInfoLog(c));
  }
  for (Stage stage : {Stage::kFragment, Stage::kVertex})
    if (SCLCompileResult* result = link->At(stage); result != nullptr && !linker.sink.InfoLog().empty())
      result->log.Append(linker.sink.InfoLog().c_str());
  return link;
}

}  // namespace orv::SCL
