/*
 * Turns a finished Kivo compile into what the driver needs: semantic inputs, output records,
 * hardware-information words, the hardware shader record and, for vertex and fragment, a flat
 * output. BeiKivoStage overrides steps of its base class, and the steps share members such as
 * image_, inputs, attributeMap, texCoordMap and inputUsageMask. Vertex attributes are mapped
 * during preparation, before the compile. Afterwards BuildSemanticMaps has to precede the
 * hardware-information and record steps, which read the inputs and maps it leaves. The free
 * functions decode tables of the output record or decide small questions for the class, and the
 * creation functions at the end serve linked programs, IL sources and ARB programs.
 */
#include "gl/backend/kivo/kivo_stages.h"

#include <algorithm>

#include "gl/backend/il_patcher.h"
#include "sc/core/stage_output_record.h"
#include "gl/backend/kivo/flat_output.h"
#include "gl/backend/kivo/kivo_helper.h"

namespace orv::backend::kivo {

namespace {

// Hardware-information words (the "info" block) the Kivo classes fill.
enum InfoWord : uint32_t {
  // Several output words are stored twice: those at 0, 1 and 4 appear again at 38, 40 and 46. A
  // change to one copy needs the same change to the other.
  kInfoHwA = 0, kInfoHwB = 1, kInfoHwC = 2, kInfoHwD = 4, kInfoValue1 = 9, kInfoResourceMasks = 17,
  kInfoUsedResources = 22, kInfoCodeHeader = 23, kInfoHwA2 = 38, kInfoHwB2 = 40, kInfoHwD2 = 46,
  kInfoValue2 = 48, kInfoValue3 = 50, kInfoFlags = 53, kInfoStageModeNot1 = 56, kInfoProgramWord = 57,
  kInfoTexCoordMask = 8, kInfoValue4 = 64, kInfoVertexWord = 65, kInfoGeometryLast = 79, kInfoFragmentDepth = 90,
};
// Output words the hardware information reads beyond the record's.
enum InfoOutWord : uint32_t {
  // The meaning of an output word depends on the stage: 833 is read here for fragments, while the
  // geometry stage uses the same index for its export count.
  kOutInfoB = 9, kOutInfoValue = 131, kOutFragmentMask = 831, kOutFragmentDepth = 833, kOutVertexInfo = 899,
  kOutConstantWord = 7,
};

// Stages other than fragment and geometry count as vertex here, including hull, domain and
// compute. Code that must tell those apart tests stage_ instead of kind_.
KivoStage KindOf(BackendStage stage) {
  return stage == BackendStage::kFragment ? KivoStage::kFragment
         : stage == BackendStage::kGeometry ? KivoStage::kGeometry
                                            : KivoStage::kVertex;
}

// Stands in where there is no linked program, so that the stage code can query its program view
// without a null check.
class EmptyView final : public LinkedProgramView {
 public:
  std::span<const uint32_t> StageIl(BackendStage) const override { return {}; }
  const StageResourceMap& ResourceMap() const override { return map_; }
  std::span<const LinkedUniform> Uniforms() const override { return {}; }
  std::span<const LinkedSampler> Samplers() const override { return {}; }
  std::span<const InterfaceItem> ExtraList(int) const override { return {}; }
  std::span<const FragmentOutputItem> FragmentOutputs() const override { return {}; }

 private:
  // Kept as a member because ResourceMap returns a reference, which must outlive the call.
  StageResourceMap map_;
};

}  // namespace

// The caller's four values land in words 9, 48, 50 and 64, in that order. Words not named here are
// left as they were, so the caller adds its stage-specific words after this call.
void FillHwShaderInfoFromOutput(HwShaderInfo& info, const StageOutputImage& out, const uint32_t values[4]) {
  uint32_t* w = info.words;
  w[kInfoHwA] = out.Word(kOutHwWordA);
  w[kInfoHwB] = out.Word(kOutInfoB);
  w[kInfoHwC] = out.Word(kOutHwWordB);
  w[3] = 0;
  w[kInfoHwD] = out.Word(kOutHwWordA + 1);
  // This clears word 8 too, the fragment's texture-coordinate mask, so that mask has to be written
  // after this function has run.
  for (uint32_t i = 5; i <= 8; ++i) w[i] = 0;
  w[kInfoValue1] = values[0];
  for (uint32_t i = 0; i < 4; ++i) w[kInfoResourceMasks + i] = out.Word(kOutResourceMasks + i);
  w[kInfoUsedResources] = out.Word(kOutUsedResourceMask);
  w[kInfoCodeHeader] = out.Word(kOutCodeHeaderWord);
  w[kInfoHwA2] = out.Word(kOutHwWordA);
  w[kInfoHwB2] = out.Word(kOutInfoB);
  w[kInfoHwD2] = out.Word(kOutHwWordA + 1);
  w[kInfoValue2] = values[1];
  w[kInfoValue3] = values[2];
  w[kInfoFlags] = 1;
  w[kInfoValue4] = values[3];
}

bool IsDoubleGLType(uint8_t flag, uint32_t glType) {
  // GL_DOUBLE, then the double matrix types and the double vectors of two to four components. A
  // non-zero flag answers true whatever the type.
  return flag != 0 || glType == 0x140A || (glType >= 0x8F46 && glType <= 0x8F4E) ||
         (glType >= 0x8FFC && glType <= 0x8FFE);
}

bool IsStageModeNot1(int32_t stageMode) { return stageMode != 1; }

int32_t TexCoordIndexOfInput(std::span<const int32_t> texCoordInputs, int32_t reg) {
  constexpr std::size_t kTexCoords = 16;
  // The first match wins when several coordinates share a register: for {3, 5, 3} and register 3
  // the answer is 0.
  for (std::size_t i = 0; i < texCoordInputs.size() && i < kTexCoords; ++i)
    if (texCoordInputs[i] == reg) return static_cast<int32_t>(i);
  return -1;
}

// Unlike TexCoordIndexOfInput, this collects every matching coordinate among the first 32. With
// inputs {3, 5, 3} and an input mask of 0x8, coordinates 0 and 2 match and the result is 0x5.
// Registers that no coordinate uses leave no trace in the result.
uint32_t TexCoordMaskOfInputs(uint32_t& inputMask, std::span<const int32_t> texCoordInputs) {
  uint32_t mask = 0;
  for (int32_t r = 0; r < 32; ++r) {
    if (!((inputMask >> r) & 1u)) continue;
    for (std::size_t i = 0; i < texCoordInputs.size() && i < 32; ++i)
      if (texCoordInputs[i] == r) mask |= 1u << i;
  }
  // Cleared so that the registers are not translated twice; a second call with the same mask gives
  // 0.
  inputMask = 0;
  return mask;
}

void GetStageState(const FragmentStateWords& fragment, StageStateRecord& record) {
  // The flag is only ever raised, so one set earlier in the record survives a fragment without it.
  // The output word is overwritten each time.
  if (fragment.flag != 0) record.flag = 1;
  record.outputWord = fragment.outputWord;
}

bool MatchesStageState(const FragmentStateWords& fragment, const StageStateRecord& record) {
  // The match is one-sided: a record with the flag satisfies a fragment without it, but not the
  // reverse. An output word of -1 in the fragment accepts any value in the record.
  if (fragment.flag != 0 && record.flag == 0) return false;
  return record.outputWord == fragment.outputWord || fragment.outputWord == -1;
}

BeiKivoStage::BeiKivoStage(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                           const LinkedProgramView& program, const PatchTargetOptions& targetOptions,
                           StageResult* result)
    : BeiProgramStage(stage, context, options, program, targetOptions, result), kind_(KindOf(stage)) {
  // Copies the options that are known at construction. The remaining fields keep their defaults
  // here; texCoordMap is filled in by CollectGenerationResults, just before the record is built.
  recordOptions.pointSize = options.pointSize;
  recordOptions.stageMode = options.stageMode;
  recordOptions.recordWord246 = options.recordWord246;
  recordOptions.edgeFlagOption = targetOptions.edgeFlag;
  recordOptions.secondFlagOption = targetOptions.secondFlag;
}

void BeiKivoStage::GetStageState(StageStateRecord& record) const {
  // For other stages the record is left untouched. The kivo:: qualifier is needed because the
  // member function hides the free function of the same name.
  if (kind_ == KivoStage::kFragment) kivo::GetStageState(fragmentState, record);
}

std::vector<InputDeclaration> InputDeclarations(KivoStage stage, const StageOutputImage& output) {
  std::vector<InputDeclaration> declarations;
  const bool fragment = stage == KivoStage::kFragment;
  if (stage == KivoStage::kGeometry) return declarations;
  const uint32_t limit = fragment ? kEntryCount : sc::kDeclaredInputEntries;
  // The count comes from the output record, so it is cut to the table size before it is used as a
  // loop bound.
  const uint32_t count = std::min(output.Word(fragment ? kOutFragmentInputCount : kOutVertexInputCount), limit);
  for (uint32_t k = 0; k < count; ++k) {
    // Fragment entries are 20 bytes apart and vertex entries 8, so entry 2 starts at 2356 + 40 =
    // 2396 for a fragment and at 2368 + 16 = 2384 for a vertex stage.
    const uint8_t* e = fragment ? output.Bytes(kFragmentInputs + kEntryBytes * k, kEntryBytes)
                                : output.Bytes(kVertexDeclaredInputs + 8 * k, 8);
    // A record too short for an entry ends the list, and the declarations found so far are
    // returned.
    if (!e) break;
    // Fragment entries: usage, index, input; vertex entries: kind, value, -, register.
    declarations.push_back(fragment ? InputDeclaration{e[0], e[1], e[2]} : InputDeclaration{e[0], e[1], e[3]});
  }
  return declarations;
}

int32_t BeiKivoStage::PrepareFromIL() {
  const int32_t status = BeiProgramStage::PrepareFromIL();
  // Returns a failed base preparation unchanged, and stops here for stages other than vertex,
  // which have no attributes to assign.
  if (status != 0 || stage_ != BackendStage::kVertex) return status;
  AttributeRequest request;
  request.attributes = Program().Attributes();
  request.limit = context_.fixed.attributeLimit;
  request.coordinateAttributes = options_.optionWords[0] != 0;
  // Fills attributeMap, which BuildSemanticMaps and WriteFlatOutput read after the compile. A
  // non-zero answer ends preparation before the flag slots are added.
  if (const int32_t r = AssignVertexAttributes(request, attributeMap, symbols)) return r;
  return AddFlagSlots();
}

DescribeCode DescribeCodeFor(KivoStage stage, const BackendOptions& options, int32_t secondProgramWord) {
  switch (stage) {
    case KivoStage::kVertex:
      // The option word takes precedence: when it is set, the second program word is not looked
      // at.
      if (options.optionWords[0] != 0) return DescribeCode::kVertexCoordinates;
      return secondProgramWord != 0 ? DescribeCode::kVertexSecondWord : DescribeCode::kVertex;
    case KivoStage::kGeometry: return DescribeCode::kGeometry;
    case KivoStage::kFragment: break;
  }
  return options.optionWords[0] != 0 ? DescribeCode::kFragmentOption : DescribeCode::kFragment;
}

void BeiKivoStage::FillTargetDescription(BeiHelper& helper) {
  // The program layer hands over no program words: the second one reads 0.
  auto* kivoHelper = dynamic_cast<BeiKivoHelper*>(&helper);
  // The cast gives null when the helper is of another class. The description is then skipped, but
  // the varyings are still laid out below, so a refused layout still fails the stage.
  if (kivoHelper) kivoHelper->DescribeStage(DescribeCodeFor(kind_, options_, 0));
  if (kind_ != KivoStage::kFragment) DescribeStageVaryings(kivoHelper);
}

void BeiKivoStage::DescribeStageVaryings(BeiKivoHelper* kivoHelper) {
  const TransformFeedbackRequest request = Program().TransformFeedback();
  // Chosen by stage_ rather than kind_, because kind_ would report a domain stage as vertex.
  const StreamStage stage = stage_ == BackendStage::kGeometry ? StreamStage::kGeometry
                            : stage_ == BackendStage::kDomain ? StreamStage::kDomain
                                                              : StreamStage::kVertex;
  int32_t status = 0;
  // An answer of 0 means the layout was refused. If no specific status came with it, 1 is used, so
  // that the failure cannot pass for success.
  if (DescribeVaryings(stage, Program().StageOutputs(stage_), request, *streamOut, streamOutInfo, status,
                       result_->log) == 0)
    status_ = status != 0 ? status : 1;
  // The helper gets a bare pointer while this object keeps ownership, so the layout must stay
  // alive for as long as the helper uses it.
  if (kivoHelper) kivoHelper->DescribeStreamOut(streamOut.get());
}

void BeiKivoStage::AllocateStageOutput() {
  BeiBase::AllocateStageOutput();
  // The base has to allocate the output first, since the numbering writes into that block.
  if (kind_ == KivoStage::kVertex) NumberDeclaredInputs(kVertexOutputBytes);
}

sc::VertexStageBlock* BeiKivoStage::NumberDeclaredInputs(uint32_t recordBytes) {
  auto* block = sc::SharedStageBlockOf<sc::VertexStageBlock>(output_.get(), recordBytes);
  if (!block) return nullptr;
  // Slot k: kind 0, value k, no register yet (255, 255).
  for (uint32_t k = 0; k < sc::kDeclaredInputEntries; ++k) {
    uint8_t* entry = block->declaredInputs[k];
    entry[0] = 0;
    entry[1] = static_cast<uint8_t>(k);
    entry[2] = entry[3] = 255;
  }
  return block;
}

// Gives the usages the hardware record will carry without changing the output. The point-size
// substitution is made on the returned copy, so the list is the same whether or not BuildVertex
// has already rewritten the record. With the point size clear, an export {1, 4} is listed as {6,
// 4}.
std::vector<HardwareOutput> HardwareOutputs(KivoStage stage, const StageOutputImage& output, int32_t pointSize) {
  std::vector<HardwareOutput> list;
  if (stage == KivoStage::kFragment) return list;
  const bool vertex = stage == KivoStage::kVertex;
  const uint32_t count = std::min(output.Word(vertex ? kOutVertexParamCount : kOutGeometryExportCount), kEntryCount);
  for (uint32_t k = 0; k < count; ++k) {
    const uint8_t* e = output.Bytes((vertex ? kVertexExports : kGeometryExports) + kEntryBytes * k, kEntryBytes);
    if (!e) break;
    const uint8_t usage = vertex && pointSize == 0 && e[0] == kUsagePointSize ? kUsageGeneric : e[0];
    list.push_back({usage, e[1]});
  }
  return list;
}

uint32_t UsedResourceMask(const StageOutputImage& output) {
  return output.Word(kOutUsedResourceMask) | output.Word(kOutResourceMasks);
}

void BeiKivoStage::BuildSemanticMaps() {
  // The list is rebuilt from scratch and in a fixed order: the stage's own inputs, then resources,
  // then symbol slots.
  inputs.clear();
  // Hull, domain and compute describe only their resources.
  if (stage_ == BackendStage::kVertex) {
    BuildVertexSemanticInputs(InputDeclarations(kind_, image_), attributeMap, inputs);
  } else if (stage_ == BackendStage::kFragment) {
    const std::vector<InputDeclaration> declarations = InputDeclarations(kind_, image_);
    FragmentInputContext context;
    // The usage mask and the map are reset first so that nothing from an earlier run of this step
    // mixes with the new declarations.
    inputUsageMask = 0;
    texCoordMap.clear();
    BuildFragmentSemanticInputs(declarations, context, inputs, texCoordMap, inputUsageMask);
  }
  // Every stage: the resources the code uses, the linked ones by their unit first.
  const uint32_t column = static_cast<uint32_t>(Column());
  std::vector<int32_t> units;
  for (const LinkedSampler& s : Program().Samplers()) units.push_back(s.units[column]);
  const uint32_t used[1] = {UsedResources()};
  BuildResourceInputs(units, used, samplerTables.dimension, inputs);
  if (IsStageModeNot1(options_.stageMode)) {
    // Without a patcher the driver-constant condition counts as false, and the symbols' slots are
    // still added.
    const ILPatcher* patcher = Patcher();
    AddSymbolSlotInputs(symbols, Column(), patcher && patcher->UsedDriverConstants() == 1, inputs);
  }
}

void BeiKivoStage::BuildGenerationInterfaceRecords() {
  if (kind_ == KivoStage::kFragment) {
    BeiBase::BuildGenerationInterfaceRecords();
    return;
  }
  // Kept as a member rather than a local, so that the export list the records came from remains
  // available afterwards.
  outputTable = HardwareOutputs(kind_, image_, options_.pointSize);
  outputs.clear();
  BuildStreamOutputRecords(outputTable, Program().LinkedVaryings(stage_), false, outputs);
}

// Picks the stage's four values, lets FillHwShaderInfoFromOutput write the shared words, then adds
// the stage's own. The vertex case stores the size of inputs, so BuildSemanticMaps must have run
// before.
void BeiKivoStage::BuildGenerationHwInfo() {
  const StageOutputImage& out = image_;
  uint32_t* w = hwInfo.words;
  const bool modeNot1 = IsStageModeNot1(options_.stageMode);
  switch (kind_) {
    case KivoStage::kVertex: {
      const uint32_t v[4] = {out.Word(kOutInfoValue), static_cast<uint32_t>(constants.constants.size()),
                             static_cast<uint32_t>(inputs.size()), 0};
      FillHwShaderInfoFromOutput(hwInfo, out, v);
      w[kInfoStageModeNot1] = modeNot1;
      w[kInfoVertexWord] = out.Word(kOutVertexInfo);
      break;
    }
    case KivoStage::kGeometry: {
      const uint32_t v[4] = {out.Word(kOutInfoValue), static_cast<uint32_t>(constants.constants.size()),
                             out.Word(kOutConstantWord), 0};
      FillHwShaderInfoFromOutput(hwInfo, out, v);
      w[kInfoStageModeNot1] = modeNot1;
      w[kInfoGeometryLast] = 1;
      break;
    }
    case KivoStage::kFragment: {
      // The scalar count is divided by four to give whole groups; the division rounds down, so 10
      // scalars count as 2.
      const uint32_t v[4] = {out.Word(kOutFragmentMask) | out.Word(kOutUsedResourceMask),
                             static_cast<uint32_t>(constants.scalars.size() / 4), out.Word(kOutConstantWord), 0};
      FillHwShaderInfoFromOutput(hwInfo, out, v);
      w[HwShaderInfo::kWordPixelMask] = 15;
      // Until here inputUsageMask holds input bits; now it becomes a mask of texture coordinates.
      // This should happen once per compile, since a second pass would take coordinate numbers for
      // registers. Without the stage map or its array, the mask stays as it was.
      if (info_)
        if (const std::vector<int32_t>* texCoords = info_->stageMap.ArrayAt(mapword::kTexCoordInputArray))
          inputUsageMask = TexCoordMaskOfInputs(inputUsageMask, *texCoords);
      w[kInfoTexCoordMask] = inputUsageMask;
      w[kInfoStageModeNot1] = modeNot1;
      w[kInfoProgramWord] = 0;
      w[kInfoFragmentDepth] = out.Word(kOutFragmentDepth) != 0 ? 1u : 0u;
      break;
    }
  }
}

void BeiKivoStage::StoreResultInfo() {
  std::array<int32_t, ShaderInfoWords::kCount>& w = result_->shaderInfo.words;
  const StageOutputImage& out = image_;
  if (kind_ == KivoStage::kFragment) {
    // Relies on BuildGenerationHwInfo having already translated the mask to texture coordinates.
    w[ShaderInfoWords::kTexCoordMask] = static_cast<int32_t>(inputUsageMask);
    // The fragment stage combines its own mask word with the used-resource mask, the same value
    // that goes into hardware-information word 9. The other stages use output word 83 in its
    // place.
    w[ShaderInfoWords::kUsedResources] = static_cast<int32_t>(out.Word(kOutFragmentMask) | out.Word(kOutUsedResourceMask));
  } else {
    w[ShaderInfoWords::kUsedResources] = static_cast<int32_t>(out.Word(kOutUsedResourceMask) | out.Word(kOutResourceMasks));
  }
  BeiBase::StoreResultInfo();
}

void BeiKivoStage::CollectGenerationResults() {
  // Without machine code no hardware record is built, and hwOutput stays as it was.
  if (image_.code.empty()) return;
  // The options hold a view, not a copy, so it is taken right before use; a later change to the
  // vector could leave it pointing at freed memory.
  recordOptions.texCoordMap = texCoordMap;
  hwOutput = BuildHardwareShaderRecord(kind_, image_, recordOptions);
}

ContainerImage BeiKivoStage::WriteFlatOutput() {
  // Geometry has no flat form, so it answers with an empty image, as does a compile that produced
  // no code.
  if (kind_ == KivoStage::kGeometry || image_.code.empty()) return {};
  FlatOutputSource source;
  source.output = &image_;
  // Uses the record made by CollectGenerationResults, so that step has to come first.
  source.hwRecord = hwOutput;
  // The number of entries is limited to the list's capacity, because a count above it would make
  // the span run past the storage. Without an output the list stays empty.
  if (output_) source.list1 = std::span<const sc::SCLiteralEntry>(
                    output_->lists[1], std::min(output_->listCount[1], output_->listCapacity[1]));
  source.symbols = symbolRecords;
  source.slotMap = attributeMap;
  if (const ILPatcher* p = Patcher())
    source.patchFlag = kind_ == KivoStage::kVertex ? p->GetPatchFlagA() : p->GetPatchFlagB();
  return kind_ == KivoStage::kVertex ? WriteVertexFlatOutput(source) : WriteFragmentFlatOutput(source);
}

std::unique_ptr<BeiKivoStage> CreateKivoStage(BackendStage stage, const BackendContext& context,
                                              const BackendOptions& options, const LinkedProgramView& program,
                                              const PatchTargetOptions& targetOptions, StageResult* result) {
  return CreateVliwStage<BeiKivoStage>(stage, context, options, program, targetOptions, result);
}

std::unique_ptr<BeiBase> MakeKivoIlStage(BackendStage stage, const BackendContext& context,
                                         const BackendOptions& options, const void*) {
  // An IL source has no linked program, so the object gets the shared empty view, default target
  // options and no caller result. The untyped last argument is not used.
  return CreateKivoStage(stage, context, options, EmptyProgramView(), PatchTargetOptions{}, nullptr);
}

int32_t CompileKivoArbStage(BackendStage stage, const BackendContext& context, const ShaderCompileRecord& record,
                            ArbProgram& program, const ResourceLimits* vertexLimits, StageResult& result) {
  // Geometry is turned away here although CreateKivoStage would accept it. The test also ensures
  // that the object used below is not null.
  if (stage != BackendStage::kVertex && stage != BackendStage::kFragment) return 0;
  auto object = CreateKivoStage(stage, context, BackendOptions::From(record), EmptyProgramView(),
                                PatchTargetOptions{}, &result);
  // The limits are optional; without them the object keeps the ones it was created with.
  if (vertexLimits) object->vertexLimits = *vertexLimits;
  BeiKivoHelper helper(context);
  return object->CompileArbProgram(program, helper);
}

const LinkedProgramView& EmptyProgramView() {
  // Created on the first call and kept until the program ends, so stage objects can hold the
  // reference for as long as they live.
  static const EmptyView view;
  return view;
}

}  // namespace orv::backend::kivo
