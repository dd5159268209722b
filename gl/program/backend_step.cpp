/*
 * Takes a linked GL program through the back end and gathers the results of its stages. The
 * linker's tables are first turned into view types that stage objects read; the stages that need
 * compiling then form a set that runs on one thread or on workers. Symbol slots are linked over
 * the whole set before finished containers are stored, and each stage's outcome is then moved into
 * a result of the context. A good earlier result is copied instead of being compiled again. Many
 * view entries point at strings inside the linker, so it must stay alive and unchanged throughout.
 */
#include "gl/program/backend_step.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "gl/backend/compile_record_copy.h"
#include "gl/backend/kivo/kivo_helper.h"
#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/backend/vexan/vexan_stages.h"
#include "gl/backend/zelvan/zelvan_helper.h"
#include "gl/backend/zelvan/zelvan_stages.h"
#include "gl/program/context.h"
#include "sc/core/chip_select.h"

namespace orv::SCL {

namespace {

using backend::BackendStage;
using backend::BeiBase;
using backend::BeiStageSet;

// Stage-set positions.
constexpr int kSetVertex = 0, kSetFragment = 1, kSetGeometry = 2, kSetHull = 3, kSetDomain = 4, kSetCompute = 5;
// Indexed by set position, which is also the numeric value of BackendStage: StageIl indexes it
// with a BackendStage and RunBackEnd casts positions back to one. The set positions, this table
// and the enum must therefore change together.
constexpr std::array<Stage, BeiStageSet::kStages> kSetStage = {Stage::kVertex, Stage::kFragment, Stage::kGeometry,
                                                                Stage::kHull,   Stage::kDomain,   Stage::kCompute};

// The linker's columns are hull, domain, geometry, fragment, vertex, compute.
constexpr backend::StageColumn kColumn[kStageColumns] = {
    backend::StageColumn::kHull,     backend::StageColumn::kDomain, backend::StageColumn::kGeometry,
    backend::StageColumn::kFragment, backend::StageColumn::kVertex, backend::StageColumn::kCompute};

// The shadow sampler types: 1D, 2D, 2D rectangle, 1D array, 2D array, cube
// and cube array.
constexpr uint32_t kShadowSamplerTypes[] = {0x8B61, 0x8B62, 0x8B64, 0x8DC3, 0x8DC4, 0x8DC5, 0x900D};

// The linked program as the back end reads it: the stages' IL and the
// resource-slot map; the uniform tables reach it as they are built.
class LinkerProgramView final : public backend::LinkedProgramView {
 public:
  // Builds all the lists once, so later changes to the linker's tables would not show in them.
  // Names taken with c_str() still point into the linker's own strings, which is why the linker
  // has to outlive the view and keep its entries in place.
  explicit LinkerProgramView(const GLLinker& linker) : linker_(linker) {
    // An attribute the translation gave no input register is not read.
    for (const AttributeEntry& a : linker.attributes)
      if (a.registerNumber >= 0)
        attributes_.push_back({a.name, static_cast<uint32_t>(a.dataTypeCode), a.registerNumber, a.isDouble, a.location});
    for (const VaryingEntry& v : linker.vertexVaryings)
      vertexOutputs_.push_back({v.name, static_cast<uint32_t>(v.typeCode), v.registerNumber, 0});
    for (const VaryingEntry& v : linker.geometryVaryings)
      geometryOutputs_.push_back({v.name, static_cast<uint32_t>(v.typeCode), v.registerNumber, 0});
    // The output records name the exports: the varying's IL usage is its
    // link kind, its output register the index; the table keeps no
    // component count, so no record is added for a varying on its own.
    for (const VaryingEntry& v : linker.vertexVaryings)
      vertexVaryings_.push_back({v.name.c_str(), static_cast<uint32_t>(v.extra), v.registerNumber, v.ilUsage, 0});
    for (const VaryingEntry& v : linker.geometryVaryings)
      geometryVaryings_.push_back({v.name.c_str(), static_cast<uint32_t>(v.extra), v.registerNumber, v.ilUsage, 0});
    // An image has one unit for the whole program, and only the columns of stages that use it
    // receive that unit; the rest keep their default. With unit 3 and only e.stages[3] set,
    // kColumn[3] puts 3 in the fragment column alone.
    for (const ImageEntry& e : linker.images) {
      backend::LinkedImage image;
      image.name = e.name.c_str();
      image.glType = e.imageType;
      image.glFormat = e.format;
      image.index = e.unit;
      for (int k = 0; k < kStageColumns; ++k)
        if (e.stages[static_cast<std::size_t>(k)]) image.bindings[static_cast<uint32_t>(kColumn[k])] = e.unit;
      images_.push_back(image);
    }
    samplers_ = LinkedSamplers(linker);
    fragmentOutputs_ = LinkedFragmentOutputs(linker);
    // LinkedUniforms also fills uniformValues_, the word lists behind the initial values. They are
    // kept as a member so that they live as long as the uniforms set from them.
    uniforms_ = LinkedUniforms(linker, uniformValues_);
  }
  std::span<const uint32_t> StageIl(BackendStage stage) const override {
    // The back end's stage becomes a linker Stage, then the number the linker's IL table uses. A
    // stage without IL answers null there and an empty span here.
    const Stage s = kSetStage[static_cast<std::size_t>(stage)];
    const std::vector<uint32_t>* il = linker_.GetStageILTokens(StageNumber(s, StageOrder::kCompilerStage));
    return il ? std::span<const uint32_t>(*il) : std::span<const uint32_t>();
  }
  const backend::StageResourceMap& ResourceMap() const override { return linker_.ResourceMap(); }
  std::span<const backend::LinkedUniform> Uniforms() const override { return uniforms_; }
  std::span<const backend::LinkedSampler> Samplers() const override { return samplers_; }
  std::span<const backend::LinkedImage> Images() const override { return images_; }
  std::span<const backend::InterfaceItem> ExtraList(int) const override { return {}; }
  std::span<const backend::FragmentOutputItem> FragmentOutputs() const override { return fragmentOutputs_; }
  std::span<const backend::LinkedAttribute> Attributes() const override { return attributes_; }
  // The compile record carries no transform-feedback request yet: nothing
  // is laid out.
  std::span<const backend::StageOutputVarying> StageOutputs(BackendStage stage) const override {
    // Any stage other than geometry gets the vertex list, here and in LinkedVaryings.
    return stage == BackendStage::kGeometry ? std::span<const backend::StageOutputVarying>(geometryOutputs_)
                                            : std::span<const backend::StageOutputVarying>(vertexOutputs_);
  }
  std::span<const backend::LinkedVarying> LinkedVaryings(BackendStage stage) const override {
    return stage == BackendStage::kGeometry ? std::span<const backend::LinkedVarying>(geometryVaryings_)
                                            : std::span<const backend::LinkedVarying>(vertexVaryings_);
  }

 private:
  const GLLinker& linker_;
  std::vector<backend::LinkedVarying> vertexVaryings_, geometryVaryings_;
  std::vector<backend::LinkedAttribute> attributes_;
  std::vector<backend::StageOutputVarying> vertexOutputs_, geometryOutputs_;
  std::vector<backend::LinkedImage> images_;
  std::vector<backend::LinkedSampler> samplers_;
  std::vector<backend::FragmentOutputItem> fragmentOutputs_;
  std::vector<std::vector<uint32_t>> uniformValues_;
  std::vector<backend::LinkedUniform> uniforms_;
};

// Reaches MakeStageObject as an untyped pointer, so both must agree on this type. It does not own
// the view, and both must remain alive while stage objects are being made.
struct FactoryData {
  const backend::LinkedProgramView* view;
  backend::PatchTargetOptions targetOptions;
};

// The compile record's per-render-target states (0 none, 2 only when
// written, other always): the fragment patcher's colour-output remap and
// the fragment output records' states.
std::vector<int32_t> RenderTargetStates(const ShaderCompileRecord& record) {
  std::vector<int32_t> states(record.intTable.Count());
  for (uint32_t i = 0; i < record.intTable.Count(); ++i) states[i] = static_cast<int32_t>(record.intTable.Data()[i]);
  return states;
}

// The factory the stage set calls for each stage it needs. An unknown generation gives null rather
// than an error, and RunBackEnd turns a present stage without an object into a refusal. Objects of
// all three generations are held through the Kivo stage type, which is what lets the fragment line
// below serve each of them.
std::unique_ptr<BeiBase> MakeStageObject(BackendStage stage, const backend::BackendContext& context,
                                         const backend::BackendOptions& options, const void* user) {
  const auto& data = *static_cast<const FactoryData*>(user);
  std::unique_ptr<backend::kivo::BeiKivoStage> object;
  if (context.generation == 0)
    object = backend::kivo::CreateKivoStage(stage, context, options, *data.view, data.targetOptions, nullptr);
  else if (context.generation == 1)
    object = backend::vexan::CreateVexanStage(stage, context, options, *data.view, data.targetOptions, nullptr);
  else if (context.generation == 2)
    object = backend::zelvan::CreateZelvanStage(stage, context, options, *data.view, data.targetOptions, nullptr);
  // The states reach a fragment object twice: inside the target options for the patcher, and here
  // for its output records.
  if (object && stage == BackendStage::kFragment) object->renderTargetStates = data.targetOptions.renderTargetRemap;
  return object;
}

// Unlike the stage factory, this never answers null: an unknown generation gets the base helper.
std::unique_ptr<backend::BeiHelper> MakeHelper(const backend::BackendContext& context) {
  if (context.generation == 0) return std::make_unique<backend::kivo::BeiKivoHelper>(context);
  if (context.generation == 1) return std::make_unique<backend::vexan::BeiVexanHelper>(context);
  if (context.generation == 2) return std::make_unique<backend::zelvan::BeiZelvanHelper>(context);
  return std::make_unique<backend::BeiHelper>(context);
}

// Success alone is not enough: without a container there would be nothing to reuse, so such a
// stage is compiled again.
bool IsGood(const SCLCompileResult* r) { return r && r->container && r->status == kStatusSuccess; }

// A stage that failed before the hardware compiler (its preparation) leaves
// only a status: give the caller a line that names the stage and the status
// instead of an empty log.
void NameSilentFailure(BackendStage stage, backend::StageResult& result) {
  // Indexed by set position, in the same order as kSetStage.
  static constexpr const char* kNames[BeiStageSet::kStages] = {"Vertex", "Fragment", "Geometry",
                                                               "Hull",   "Domain",   "Compute"};
  const char* log = result.log.CStr();
  // A success or an existing message is left alone, so the generic line never sits on top of a
  // real diagnosis. A hull stage with status 5 and an empty log gets "Hull shader preparation
  // failed with status 5".
  if (result.status == kStatusSuccess || (log && *log)) return;
  const std::string line = std::string(kNames[static_cast<int>(stage)]) + " shader preparation failed with status " +
                           std::to_string(result.status) + "\n";
  result.log.Append(line.c_str());
}

}  // namespace

std::vector<backend::LinkedSampler> LinkedSamplers(const GLLinker& linker) {
  std::vector<backend::LinkedSampler> samplers;
  for (const UniformEntry& u : linker.samplers) {
    // A type with no sampler code is left out, so positions in the answer need not match those in
    // linker.samplers.
    if (!backend::SamplerCodeForGlType(u.glType)) continue;
    backend::LinkedSampler s;
    s.name = u.name.c_str();
    s.glType = u.glType;
    s.shadow = std::find(std::begin(kShadowSamplerTypes), std::end(kShadowSamplerTypes), u.glType) !=
               std::end(kShadowSamplerTypes);
    // Registers are stored in the linker's column order and must be moved to the back end's:
    // registers[0] goes to the hull column and registers[4] to the vertex column.
    for (int k = 0; k < kStageColumns; ++k) s.units[static_cast<uint32_t>(kColumn[k])] = u.registers[static_cast<size_t>(k)];
    samplers.push_back(s);
  }
  return samplers;
}

// Converts the uniform records and fills `values` with their initial words. The column order
// differs from kColumn: index 0 is vertex here but hull there, so using one table for the other
// would give stages each other's registers.
std::vector<backend::LinkedUniform> LinkedUniforms(const GLLinker& linker, std::vector<std::vector<uint32_t>>& values) {
  // The records' stage order: vertex, geometry, fragment, tessellation
  // evaluation, tessellation control, compute.
  static constexpr backend::StageColumn kUniformColumn[kStageColumns] = {
      backend::StageColumn::kVertex, backend::StageColumn::kGeometry, backend::StageColumn::kFragment,
      backend::StageColumn::kDomain, backend::StageColumn::kHull,     backend::StageColumn::kCompute};
  const UniformInfoList& records = linker.uniformInfoList;
  // One list per record, sized before the loop so that no list moves after a uniform has been set
  // from it. The caller must keep `values` as long as the uniforms.
  values.assign(records.size(), {});
  std::vector<backend::LinkedUniform> uniforms;
  uniforms.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ShUniformInfo* r = records[i].get();
    if (!r) continue;
    backend::LinkedUniform u;
    u.name = r->name.c_str();
    u.baseName = r->baseName ? r->baseName->c_str() : nullptr;
    u.glType = r->glType;
    u.arraySize = r->arraySize;
    u.elementIndex = r->elementIndex;
    u.arrayElement = r->isArray != 0;
    u.dynamicallyIndexed = r->active != 0;
    u.byteSize = r->byteSize;
    for (int j = 0; j < kStageColumns; ++j) {
      const UniformStageSlot& slot = r->stages[static_cast<std::size_t>(j)];
      const uint32_t c = static_cast<uint32_t>(kUniformColumn[j]);
      u.buffers[c] = slot.bufferIndex;
      u.registers[c] = slot.location;
      u.typeWords[c] = slot.component;
    }
    // Null records are skipped, so the place in the answer can differ from the place in the
    // linker's list. If the second of three records is null, the two uniforms made carry source
    // indices 0 and 2.
    u.sourceIndex = static_cast<int32_t>(i);
    u.blockName = r->blockName ? r->blockName->c_str() : nullptr;
    u.member = r->isMember != 0;
    // The translation keeps no initial values for built-in uniforms.
    u.builtin = r->name.rfind("gl_", 0) == 0;
    // The values are the initialiser's words, kept bit for bit in floats.
    std::vector<uint32_t>& words = values[i];
    words.resize(r->defaultValues.size());
    // A plain copy keeps the bit pattern: an integer 1 held in a float's bits comes out as 1,
    // where a numeric conversion would give 0. The test avoids calling memcpy with the null
    // pointers an empty vector may have.
    if (!words.empty()) std::memcpy(words.data(), r->defaultValues.data(), words.size() * sizeof(uint32_t));
    u.initialValues = words;
    uniforms.push_back(u);
  }
  return uniforms;
}

std::vector<backend::FragmentOutputItem> LinkedFragmentOutputs(const GLLinker& linker) {
  std::vector<backend::FragmentOutputItem> outputs;
  for (const FragmentOutputEntry& o : linker.fragmentOutputs) outputs.push_back({o.name.c_str(), o.glType, o.second});
  return outputs;
}

backend::BackendContext BackendContextFor(const SCLContext& context) {
  backend::BackendContext c;
  c.familyCode = static_cast<uint32_t>(context.FamilyCode());
  c.revision = static_cast<uint32_t>(context.Chip().revision);
  c.chipIndex = context.ChipIndex();
  // Reads the family and revision from the context being built, so both must be assigned before
  // this line.
  c.targetCode = sc::ChipToSCTarget(c.familyCode, c.revision);
  // Generation 0 is also the fallback: a chip that is neither generation 1 nor 2 is treated as 0.
  c.generation = context.IsChipGeneration(1) ? 1 : context.IsChipGeneration(2) ? 2 : 0;
  // RunBackEnd overrides this for its own request when threads are allowed; the ARB path leaves it
  // off.
  c.backendThreading = false;  // the one-thread form
  // Points into the SCLContext, which must therefore outlive this one.
  c.softwareVertexSlot = &context.SoftwareVertex();
  const SCLOptionBlock& options = context.Options();
  c.optionMinusOnes[0] = options.minusOnes[0];
  c.optionMinusOnes[1] = options.minusOnes[1];
  c.lastOptionWord = options.trailingZeros[1];
  return c;
}

// Moves a stage result into a new result of the context. The source is spent afterwards: its
// container is null and its size 0, so only one of the two ever holds the container. Its log is
// copied rather than taken.
SCLCompileResult* ToLinkResult(SCLContext& context, backend::StageResult& from) {
  SCLCompileResult* to = context.NewResult();
  to->container = std::exchange(from.container, nullptr);
  to->containerSize = std::exchange(from.containerSize, 0u);
  to->log.AppendString(from.log);
  // The stage's text is a line of its own: the link's messages follow it.
  const std::string text = to->log.CStr() ? to->log.CStr() : "";
  // An empty log stays empty, and text that already ends its line gets no second newline.
  if (!text.empty() && text.back() != '\n') to->log.Append("\n");
  to->status = from.status;
  to->resultKind = from.resultKind;
  // Success carries -1, meaning no position; a failure carries 0, as a stage result has no source
  // position to give.
  to->errorWord = from.status == kStatusSuccess ? -1 : 0;
  // Shader-information words 0-18 are its counters, 19-22 its four words.
  const auto& info = from.shaderInfo.words;
  for (std::size_t n = 0; n < to->shaderInfo.counters.size(); ++n) to->shaderInfo.counters[n] = info[n];
  for (std::size_t n = 0; n < to->shaderInfo.words.size(); ++n)
    to->shaderInfo.words[n] = info[backend::ShaderInfoWords::kOutputWords + n];
  to->SyncErrorFlag();
  return to;
}

// Compiles the stages still pending and returns them in compile order; the pointers are borrowed
// from the set. Fragment goes first because the vertex stage takes state from it, so a set with
// both gives {fragment, vertex}. Stages that already have a compiled result are skipped and do not
// appear in the list.
std::vector<BeiBase*> RunStageSetOnOneThread(BeiStageSet& set, backend::BeiHelper& helper) {
  std::vector<BeiBase*> compiled;
  auto pending = [&](int i) { return set.stages[i] && !set.stages[i]->HasCompiledResult(); };
  if (pending(kSetFragment)) {
    set.stages[kSetFragment]->CompileProgram(helper);
    compiled.push_back(set.stages[kSetFragment].get());
    // Has to happen before the loop reaches the vertex stage, which would otherwise compile
    // without the fragment stage's state. It is skipped when the fragment stage is absent or was
    // not compiled in this call.
    if (pending(kSetVertex)) set.stages[kSetFragment]->GetStageState(set.stages[kSetVertex]->stageState);
  }
  for (int i : {kSetGeometry, kSetDomain, kSetHull, kSetVertex, kSetCompute}) {
    if (!pending(i)) continue;
    set.stages[i]->CompileProgram(helper);
    compiled.push_back(set.stages[i].get());
  }
  return compiled;
}

// An object stores its container only if both its own status and the hardware compiler's are 0. A
// failed one is passed over, and its status is what later reaches the caller.
void StoreCompiledOutputs(const std::vector<BeiBase*>& compiled) {
  for (BeiBase* object : compiled)
    if (object->Status() == 0 && object->HwCompileStatus() == 0 && !object->HasCompiledResult())
      object->StoreContainer();
}

// Does nothing unless one of the two flag words is set. Good results at positions 0, 1, 3 and 4
// then get 1 and position 2 gets 0, while position 5 keeps its value. The test for 2 must come
// first, since 2 also satisfies k <= 4.
void MarkResults(const BeiStageSet& set, SCLLinkResult& link) {
  if (set.context.fixed.backendFlags == 0 && set.flagWord == 0) return;
  for (std::size_t k = 0; k < link.results.size(); ++k) {
    SCLCompileResult* r = link.results[k];
    if (!r || r->status != kStatusSuccess) continue;
    // Link-result positions: vertex, hull, domain, geometry, fragment, compute.
    if (k == 2) r->lastWord = 0;
    else if (k <= 4) r->lastWord = 1;
  }
}

// Returns a link result that the caller owns. `earlierResults` may be null, in which case every
// stage present is compiled. The view and factory data are declared before the stage set, so they
// are destroyed after the objects that were built from them.
SCLLinkResult* RunBackEnd(SCLContext& context, GLLinker& linker, ShaderCompileRecord& record,
                          const StageShaderCounts& counts, const SCLLinkResult* earlierResults) {
  // The step's own options record: the defaults, then the caller's record.
  ShaderCompileRecord options;
  backend::InitCompileRecordFrom(options, record);
  const LinkerProgramView view(linker);
  FactoryData data{&view, {}};
  data.targetOptions.renderTargetRemap = RenderTargetStates(options);
  // The patchers' point-size option is the record's point-size flag: with it
  // clear a written gl_PointSize would be declared and never copied out.
  data.targetOptions.pointSize = options.words[ShaderCompileRecord::kWordPointSize];
  backend::StageSetRequest request;
  request.context = BackendContextFor(context);
  // Asks for workers only when the option switch is on and no earlier threading failure is
  // pending; BackendContextFor had set this to false.
  request.context.backendThreading =
      SwitchOn(context.Options(), Switch::kBackEndThreads) && !context.ThreadingFallbackPending();
  request.options = backend::BackendOptions::From(options);
  request.factory = &MakeStageObject;
  request.factoryUser = &data;
  request.helperFactory = &MakeHelper;
  std::array<const SCLCompileResult*, BeiStageSet::kStages> earlier{};
  for (int i = 0; i < BeiStageSet::kStages; ++i) {
    const Stage stage = kSetStage[static_cast<std::size_t>(i)];
    // The set, the source counts and the link results each number the stages differently, so each
    // array is indexed through StageNumber with its own order. A plain `i` would pick another
    // stage's entry.
    request.counts[i] = counts[static_cast<std::size_t>(StageNumber(stage, StageOrder::kProgramSources))];
    if (earlierResults) {
      const SCLCompileResult* e = earlierResults->results[static_cast<std::size_t>(StageNumber(stage, StageOrder::kLinkResult))];
      // A good earlier result is kept as it is: no object, no compile.
      if (request.counts[i] > 0 && IsGood(e)) {
        earlier[static_cast<std::size_t>(i)] = e;
        // A count of 0 tells the set that there is nothing to build. The pointer saved in
        // `earlier` is what keeps the stage from vanishing from the results further down.
        request.counts[i] = 0;
      }
    }
  }
  BeiStageSet set;
  backend::CreateBeiStageSet(set, request);
  std::vector<BeiBase*> compiled;
  // The set's own flag decides, not the request. The one-thread path uses the set's shared helper.
  if (set.threaded) {
    bool workerFailed = false;
    compiled = RunStageSetThreaded(set, context.BackEndWorkerSet(), workerFailed);
    // This step may run where workers cannot be torn down: the entries do it.
    if (workerFailed) context.RecordThreadingFallback();
  } else {
    compiled = RunStageSetOnOneThread(set, *set.sharedHelper);
  }
  // Works over the whole set, so it waits until the compiles are done, and it comes before any
  // container is stored so that storing follows the linking.
  backend::LinkSymbolSlots(set);
  StoreCompiledOutputs(compiled);

  auto link = std::make_unique<SCLLinkResult>();
  // The first source that applies fills the slot: an earlier result, a compiled object, an
  // unsupported answer from the set, then a refusal made here. A stage that is not present matches
  // none of them and its slot is left alone.
  for (int i = 0; i < BeiStageSet::kStages; ++i) {
    SCLCompileResult*& slot = link->At(kSetStage[static_cast<std::size_t>(i)]);
    if (const SCLCompileResult* e = earlier[static_cast<std::size_t>(i)]) {
      // The earlier result is only borrowed, so the new link gets a copy of its own.
      slot = CopyResult(context, *e);
    } else if (set.stages[i]) {
      // A reference into the stage object; ToLinkResult empties its container, so it must not be
      // used as a finished result afterwards.
      backend::StageResult& result = *set.stages[i]->Result();
      NameSilentFailure(static_cast<BackendStage>(i), result);
      slot = ToLinkResult(context, result);
    } else if (set.unsupported[i]) {
      slot = ToLinkResult(context, *set.unsupported[i]);
    } else if (request.counts[i] > 0) {
      // Present, but the generation has no class for it: refused, not lost.
      backend::StageResult refused;
      refused.resultKind = StageNumber(kSetStage[static_cast<std::size_t>(i)], StageOrder::kSourceKind);
      refused.status = kStatusStageUnsupported;
      refused.log.Append(backend::UnsupportedText(static_cast<BackendStage>(i)));
      slot = ToLinkResult(context, refused);
    }
  }
  // Needs the slots filled, because it marks only results that exist and succeeded.
  MarkResults(set, *link);
  // Until this release the unique_ptr frees the link if an earlier step throws; from here the
  // caller must free it.
  return link.release();
}

}  // namespace orv::SCL
