/*
 * Takes one stage's IL through the hardware compiler client and turns the answer into a
 * StageResult with a container, information words and a status. CompileProgram and CompileIL both
 * run CompileToHardware and then the result steps, which branch on hwCompileStatus_: zero reads
 * the compiler's output, nonzero rebuilds the records from front-end data. A refused program goes
 * through ReportUnsupported, which runs those same steps before writing its container. The free
 * functions at the end build and drive these objects, either for one block of IL or for a
 * program's stage set. LinkSymbolSlots needs symbolRecords, so it belongs after the result steps.
 */
#include "gl/backend/backend_object.h"

#include <algorithm>
#include <cstring>

#include "analysis/os/memory.h"
#include "gl/backend/stage_records.h"
#include "gl/backend/uniform_layout.h"

namespace orv::backend {

namespace {
constexpr int kHeapTag = 1;
constexpr uint32_t kLiteralCapacity = 256;
// A record word the fragment's hardware record carries unread.
constexpr uint32_t kWordFragmentRecordCopy = 246;
}  // namespace

// The result owns its container, so code that replaces the pointer has to free the old block
// first, as StoreContainer and ReportUnsupported do.
StageResult::~StageResult() { os::MemFree(kHeapTag, container); }

BackendOptions BackendOptions::From(const ShaderCompileRecord& record) {
  using W = ShaderCompileRecord::Word;
  BackendOptions o;
  // Flag words collapse to bool, so any nonzero value counts as set; the remaining words keep
  // their value unchanged.
  o.flatOutput = record.words[W::kWordFlatOutput] != 0;
  o.constantKind = record.words[W::kWordConstantKind] != 0;
  o.pointSize = record.words[W::kWordPointSize];
  o.recordWord246 = record.words[kWordFragmentRecordCopy];
  o.stageMode = record.words[W::kWordStageMode];
  o.softwareVertex = record.words[W::kWordSoftwareVertexA] != 0;
  o.optionWords[0] = record.words[W::kWordFirstOption];
  o.optionWords[1] = record.words[W::kWordSecondOption];
  o.fragmentResultA = record.words[W::kWordFragmentResultA];
  o.fragmentResultB = record.words[W::kWordFragmentResultB];
  o.vertexLimitB = record.words[W::kWordVertexLimitB];
  o.hullInfoWord = record.words[W::kWordHullInfo];
  for (uint32_t i = 0; i < 4; ++i) o.computeWords[i] = record.words[W::kWordComputeWords + i];
  o.tessellationRequest = record.words[W::kWordTessellation];
  return o;
}

const char* UnsupportedText(BackendStage stage) {
  switch (stage) {
    case BackendStage::kVertex: return "Vertex shader not supported by hardware";
    case BackendStage::kGeometry: return "Geometry shader not supported by hardware";
    case BackendStage::kHull: return "Tessellation Control Shader not supported by HW";
    case BackendStage::kDomain: return "Domain Shader not supported by HW";
    case BackendStage::kCompute: return "Compute shader not supported by hardware";
    // Fragment leaves the switch for the final return, which also gives a value outside the
    // enumeration a text.
    case BackendStage::kFragment: break;
  }
  return "Fragment Shader not supported by HW";
}

BeiBase::BeiBase(BackendStage stage, const BackendContext& context, const BackendOptions& options,
                 StageResult* result)
    : stage_(stage), context_(context), options_(options), result_(result) {
  // After this, result_ points at a usable result, while ownedResult_ is set only when the object
  // made it. That difference decides who frees it.
  if (!result_) {
    ownedResult_ = std::make_unique<StageResult>();
    result_ = ownedResult_.get();
  }
  hwInfo.Init();
  // The handle may be null. Construction still succeeds, and RunHardwareCompiler later turns the
  // null into kStatusNoCompiler.
  compiler_ = CreateHwCompilerClient(context.familyCode, context.revision, context.targetCode);
}

BeiBase::~BeiBase() {
  softVapIl.Release();
  hwInfo.Release();
  // This has to happen in the destructor body, while output_ still holds the record; the member
  // itself is destroyed afterwards.
  if (output_) ReleaseStageCode(*output_);
  if (compiler_) {
    const HwCompilerClient& client = GetHwCompilerClient();
    if (client.destroy) client.destroy(compiler_);
  }
}

// Null keeps the current result. Otherwise the object's own result is destroyed together with
// anything already written to it, and pointers obtained from Result() before the call go stale.
// The new result stays the caller's to free.
void BeiBase::ReuseResult(StageResult* earlier) {
  if (!earlier) return;
  ownedResult_.reset();
  result_ = earlier;
}

StageResult* BeiBase::TakeResult() {
  StageResult* r = result_;
  // Gives up ownership without deleting. For a caller's result ownedResult_ is already empty and
  // this does nothing. result_ keeps pointing at the result, so the object can still use it while
  // the new owner keeps it alive.
  ownedResult_.release();
  return r;
}

// Copies both token arrays. The compile input holds a raw pointer into il_, so a call after
// RunILScan makes that pointer stale until the next scan.
void BeiBase::SetIl(std::span<const uint32_t> patched, std::span<const uint32_t> unpatched) {
  il_.assign(patched.begin(), patched.end());
  unpatchedIl_.assign(unpatched.begin(), unpatched.end());
}

// The column follows the result's kind, not stage_, so resultKind must be set before the symbols
// step runs.
StageColumn BeiBase::Column() const { return ColumnForResultKind(result_->resultKind); }

RequestFamily BeiBase::Family() const {
  switch (stage_) {
    case BackendStage::kFragment: return RequestFamily::kFragment;
    case BackendStage::kGeometry: return RequestFamily::kGeometry;
    // Hull, domain and compute share the vertex family's request words.
    default: return RequestFamily::kVertex;
  }
}

// ---- flow
namespace {

// A stage that ends without describing itself (its preparation failed, or it
// threw) still lets the next stage of a threaded set describe.
class ChainPass {
 public:
  explicit ChainPass(BeiHelper& helper) : helper_(helper) {}
  ~ChainPass() {
    if (helper_.chain) helper_.chain->Pass(helper_);
  }
  // A copy would call Pass a second time for the same stage.
  ChainPass(const ChainPass&) = delete;
  ChainPass& operator=(const ChainPass&) = delete;

 private:
  BeiHelper& helper_;
};

}  // namespace

// Ends after the result steps without storing a container on success; that takes a separate
// StoreContainer call. A failed preparation returns even earlier, with the status in the result
// but no container or unsupported text.
int32_t BeiBase::CompileProgram(BeiHelper& helper) {
  const ChainPass pass(helper);
  status_ = PrepareFromIL();
  if (status_ != 0) {
    result_->status = status_;
    return status_;
  }
  status_ = CompileToHardware(helper);
  if (status_ != 0) {
    ReportUnsupported();
    log_.Append(result_->log.CStr());
    return status_;
  }
  status_ = CollectHardwareResults();
  if (status_ != 0) log_.Append(result_->log.CStr());
  return status_;
}

// Skips PrepareFromIL, so SetIl and SetProgramInfo must have been called first. Unlike
// CompileProgram, it stores the container itself.
int32_t BeiBase::CompileIL(BeiHelper& helper) {
  const ChainPass pass(helper);
  status_ = CompileToHardware(helper);
  if (status_ != 0) {
    ReportUnsupported();
    log_.Append(result_->log.CStr());
    return status_;
  }
  status_ = CollectHardwareResults();
  if (status_ == 0) status_ = StoreContainer();
  return status_;
}

// Any compiler failure is returned as status 12, while the precise cause stays in
// hwCompileStatus_. For example, a missing compiler leaves 3 there and a compile without machine
// code leaves 13.
int32_t BeiBase::CompileToHardware(BeiHelper& helper) {
  RunILScan(helper);
  AllocateStageOutput();
  // The scan and allocation steps return nothing, so an overriding class reports failure through
  // status_. It must therefore be 0 on entry, or the compile is skipped.
  if (status_ != 0) {
    // The compiler never ran: the result steps take their fallbacks.
    hwCompileStatus_ = kStatusNoMachineCode;
    return status_;
  }
  RunHardwareCompiler();
  if (hwCompileStatus_ == 0 && !CollectStageOutput()) hwCompileStatus_ = kStatusNoMachineCode;
  return hwCompileStatus_ != 0 ? kStatusHwCompileFailed : 0;
}

void BeiBase::RunILScan(BeiHelper& helper) {
  // Starts from a cleared record because the free-constant bits are ORed in below: register 10
  // sets bit 2 of byte 1. The record holds raw pointers to il_, requests_ and the helper's
  // description, all of which must stay alive and unchanged until the compile has run.
  input_ = sc::SCCompileInput{};
  input_.program = il_.data();
  input_.programWord = static_cast<uint32_t>(il_.size());
  // The compile input carries one 256-bit set: the constants the program leaves free.
  if (info_)
    for (uint32_t r = 0; r < 256; ++r)
      if (info_->freeConstants.test(r)) input_.programInfo[r / 8] |= static_cast<uint8_t>(1u << (r % 8));
  // Filling, the scan hook and fetching the description all stay between Begin and End, so that
  // stages sharing a chain do not mix their descriptions.
  if (helper.chain) helper.chain->Begin(helper);
  FillTargetDescription(helper);
  if (info_) helper.ScanHook(*info_);
  const std::span<const uint32_t> description = helper.GetTargetDescription();
  if (helper.chain) helper.chain->End(helper);
  input_.targetDescription = description.empty() ? nullptr : description.data();
  input_.targetDescriptionWords = static_cast<uint32_t>(description.size());
  // Kept in a member because optionWords points at it after this function returns.
  requests_ = RequestBitsFor(Family(), context_);
  input_.optionWords = requests_.data();
}

void BeiBase::AllocateStageOutput() {
  // A repeated compile on the same object must release the previous output's code before the
  // record is replaced.
  if (output_) ReleaseStageCode(*output_);
  output_ = NewStageOutput(StageRecordBytes());
  // The lists and tables live in this object's vectors and the output record only borrows them.
  // The pointers are taken after assign, which may move the storage, and the capacities must match
  // the sizes assigned.
  for (uint32_t i = 0; i < 3; ++i) {
    listStorage_[i].assign(kLiteralCapacity, sc::SCLiteralEntry{});
    tableStorage_[i].assign(kLiteralCapacity, sc::SCLiteralRow{});
    output_->listCapacity[i] = kLiteralCapacity;
    output_->tableCapacity[i] = kLiteralCapacity;
    output_->lists[i] = listStorage_[i].data();
    output_->tables[i] = tableStorage_[i].data();
  }
}

void BeiBase::RunHardwareCompiler() {
  const HwCompilerClient& client = GetHwCompilerClient();
  if (!compiler_ || !client.compile) {
    hwCompileStatus_ = kStatusNoCompiler;
    return;
  }
  hwCompileStatus_ = client.compile(compiler_, &input_, output_.get());
}

bool BeiBase::CollectStageOutput() {
  const HwCompilerClient& client = GetHwCompilerClient();
  // Cleared first so that code from an earlier compile cannot pass for this one's.
  image_ = StageOutputImage{};
  if (!client.collect || !client.collect(compiler_, output_.get(), StageRecordBytes(), image_)) return false;
  return !image_.code.empty();
}

int32_t BeiBase::CollectHardwareResults() {
  // The vertex stage also compiles for the software vertex path when asked.
  if (stage_ == BackendStage::kVertex)
    RunSoftwareVertexCompile(options_.softwareVertex, context_.softwareVertexSlot, il_, softVapIl);
  // The order matters: the constants step may append internal symbols, and the symbols step then
  // prunes the list and builds symbolRecords from it. Moved later, those symbols would be missing
  // from the records.
  ResultConstantsStep();
  ResultInterfaceStep();
  ResultSymbolsStep();
  ResultInterfaceRecordsStep();
  ResultHwInfoStep();
  if (hwCompileStatus_ == 0) CollectGenerationResults();
  StoreResultInfo();
  return result_->status;
}

// After a refused compile the counts and flags are reset to fixed values; after a successful one
// the generation class fills them in.
void BeiBase::ResultHwInfoStep() {
  // Information words the stage steps set or reset.
  constexpr uint32_t kWordCompiled = 53, kWordVertexLimit = 11;
  uint32_t* w = hwInfo.words;
  const bool fragment = stage_ == BackendStage::kFragment;
  if (hwCompileStatus_ != 0) {
    // Compute keeps its information words untouched when refused.
    if (stage_ == BackendStage::kCompute) return;
    // Clears words 0 to 9, except that the fragment stage keeps words 6 and 7.
    for (uint32_t n = 0; n <= 9; ++n)
      if (!fragment || (n != 6 && n != 7)) w[n] = 0;
    w[kWordCompiled] = 0;
    if (fragment)
      w[HwShaderInfo::kWordPixelMask] = 15;
    else
      w[kWordVertexLimit] = static_cast<uint32_t>(options_.vertexLimitB);
    return;
  }
  // Set before the generation's step, which can therefore still override it.
  if (stage_ != BackendStage::kVertex) w[kWordCompiled] = 1;
  BuildGenerationHwInfo();
}

void BeiBase::StoreResultInfo() {
  std::array<int32_t, ShaderInfoWords::kCount>& w = result_->shaderInfo.words;
  if (stage_ == BackendStage::kVertex && info_) w[ShaderInfoWords::kVertexInputs] = info_->inputCount;
  if (stage_ == BackendStage::kFragment) {
    // The first result counts only while the second is 0: A = 5, B = 0 stores 5 and 0, while A =
    // 5, B = 3 stores 0 and 3.
    w[ShaderInfoWords::kFragmentResultA] = options_.fragmentResultB == 0 ? options_.fragmentResultA : 0;
    w[ShaderInfoWords::kFragmentResultB] = options_.fragmentResultB;
  }
}

void BeiBase::ResultConstantsStep() {
  // Without usable compiler output, the records come from the front end's literal declarations
  // alone.
  if (hwCompileStatus_ != 0 || !output_) {
    BuildConstantRecords();
    return;
  }
  LiteralCollectOptions o;
  // Kind 7 is what CreateBeiStageSet gives compute, so a compute stage there is forced even when
  // stageMode is 1.
  o.forced = options_.stageMode != 1 || result_->resultKind == 7;
  o.flatOutput = options_.flatOutput;
  o.constantKind = options_.constantKind;
  o.windowBiasRegister = context_.fixed.windowBiasRegister;
  o.derivativeBiasRegister = context_.fixed.derivativeBiasRegister;
  std::vector<InternalConstantRequest> internal;
  CollectLiteralConstants(*output_, literals, o, constants, &internal);
  // Constants the compiler asked for itself become ordinary symbols here, ahead of the symbols
  // step.
  for (const InternalConstantRequest& r : internal) AddInternalConstantSymbol(r.code, r.location, symbols);
}

void BeiBase::BuildConstantRecords() {
  static constexpr uint32_t kMappedKind[3] = {1, 2, 0};  // supplied, state-bound, program literal
  for (const LiteralDeclaration& d : literals) {
    // Other kinds have no entry in the three-element table and are skipped.
    if (d.kind < 0 || d.kind > 2) continue;
    const uint32_t kind = kMappedKind[d.kind];
    const uint32_t index = static_cast<uint32_t>(d.index), location = static_cast<uint32_t>(d.location);
    constants.constants.push_back({kind, index, location, d.value});
    // Each vector also yields four scalar records. A declaration of kind 1, index 3, location 7
    // gives one vector record {2, 3, 7} and scalars for components 0 to 3, all with kind 2, index
    // 3 and location 7.
    for (uint32_t c = 0; c < 4; ++c) constants.scalars.push_back({kind, index, c, location, c, d.value[c]});
  }
  // Relabels the vector records alone; the scalar records keep their mapped kind and original
  // index.
  if (options_.constantKind)
    for (ConstantRecord& r : constants.constants) {
      r.kind = 2;
      r.index = r.location;
    }
}

void BeiBase::ResultInterfaceStep() {
  if (hwCompileStatus_ == 0) {
    BuildSemanticMaps();
    return;
  }
  // On refusal the list is rebuilt from front-end data. Stages other than vertex and fragment end
  // with no input records.
  inputs.clear();
  if (stage_ == BackendStage::kVertex) BuildVertexInputRecords(attributeMap, inputs);
  else if (stage_ == BackendStage::kFragment && info_) BuildFragmentInputRecords(*info_, inputs);
}

void BeiBase::ResultInterfaceRecordsStep() {
  if (hwCompileStatus_ == 0) {
    BuildGenerationInterfaceRecords();
    return;
  }
  // On refusal, fragment and compute are left with no output records.
  outputs.clear();
  if (stage_ != BackendStage::kFragment && stage_ != BackendStage::kCompute && info_) BuildOutputRecords(*info_, outputs);
}

void BeiBase::BuildGenerationInterfaceRecords() {
  // The base class builds outputs for the fragment stage only; other stages keep their list as it
  // was unless a generation class overrides this.
  if (stage_ == BackendStage::kFragment && info_) {
    outputs.clear();
    BuildFragmentOutputRecords(*info_, renderTargetStates, outputs);
  }
}

void BeiBase::ResultSymbolsStep() {
  // Usage masks exist only after a successful compile, so a refused program keeps its full symbol
  // list. Pruning has to precede the record building, which reads the pruned list.
  if (hwCompileStatus_ == 0 && output_) PruneUnusedUniforms(symbols, Column(), OutputUsageMasks(*output_));
  BuildSymbolRecords();
}

void BeiBase::BuildSymbolRecords() {
  symbolRecords.clear();
  for (const BeiSymbol& s : symbols) {
    BeiSymbolRecord r;
    BeiSymbolRecordFrom(s, r, stage_ != BackendStage::kCompute);
    symbolRecords.push_back(r);
  }
}

void BeiBase::ReportUnsupported() {
  // The fallback steps still give the container a reader can take.
  CollectHardwareResults();
  // Status 0 or 12 means the hardware refused the program, and a fallback container is written.
  // Any other status came from an earlier step and is passed on with the object's log instead.
  if (status_ == 0 || status_ == kStatusHwCompileFailed) {
    // A container stored by an earlier success is kept, though the status still becomes 12 below.
    if (result_->container == nullptr || result_->status != 0) {
      const ContainerImage image = WriteContainer();
      // The old container is freed only once a replacement exists.
      if (image.data) {
        os::MemFree(kHeapTag, result_->container);
        result_->container = image.data;
        result_->containerSize = image.size;
      }
    }
    result_->status = kStatusHwCompileFailed;
    result_->log.Append(UnsupportedText(stage_));
  } else {
    result_->status = status_;
    result_->log.Append(log_.CStr());
  }
}

ContainerImage BeiBase::WriteContainer() {
  // Indexed by the BackendStage value, so the entries must stay in the order of that enumeration.
  static constexpr ContainerStage kContainerStage[] = {ContainerStage::kVertex, ContainerStage::kFragment,
                                                       ContainerStage::kGeometry, ContainerStage::kHull,
                                                       ContainerStage::kDomain, ContainerStage::kCompute};
  // Gathers what the result steps left in the object, so those steps must have run first.
  StageContainerContent c;
  c.code = hwOutput;
  c.inputs = inputs;
  c.outputs = outputs;
  c.constants = constants.constants;
  c.loopConstants = constants.loops;
  c.info = &hwInfo;
  c.symbols = symbolRecords;
  c.scalarConstants = constants.scalars;
  c.unpatchedIl = unpatchedIl_;
  c.patchedIl = il_;
  // Only the vertex stage runs the software vertex compile, so only it has this code to hand over.
  if (stage_ == BackendStage::kVertex) c.softVapIl = &softVapIl;
  return WriteStageContainer(kContainerStage[static_cast<int>(stage_)], context_.familyCode, c);
}

int32_t BeiBase::StoreContainer() {
  if (status_ != 0) return status_;
  // Repeating the call after a success keeps the stored container and writes nothing new.
  if (result_->container && result_->status == 0) return 0;
  // The base WriteFlatOutput returns an empty image, so a flat-output request on a class that does
  // not override it ends in the failure branch below.
  const ContainerImage image = options_.flatOutput ? WriteFlatOutput() : WriteContainer();
  // An empty image is no output: report it as a failure instead of success.
  if (!image.data || image.size == 0) {
    // An image can have a block but zero size, and nothing else would take ownership of that
    // block.
    os::MemFree(kHeapTag, image.data);
    result_->status = kStatusHwCompileFailed;
    result_->log.Append(UnsupportedText(stage_));
    status_ = kStatusHwCompileFailed;
    return status_;
  }
  os::MemFree(kHeapTag, result_->container);
  result_->container = image.data;
  result_->containerSize = image.size;
  result_->status = 0;
  return 0;
}

void BeiBase::MarkUnexpectedError() {
  // Any nonzero value sends the later result steps to their fallbacks; status_ is left as it was.
  hwCompileStatus_ = 1;
  log_.Append("unexpected error.\n");
}

// A fallback container carries status 12, so it does not count as compiled.
bool BeiBase::HasCompiledResult() const { return result_ && result_->container && result_->status == 0; }

// Ids start at 150 or 154 and grow by 2 per UAV in the mask. With generation 1, mode 0, base 150
// and mask 0b101, entries 0, 1 and 2 become 150, 152 and 152: an unused bit gets the id the next
// used one will take.
void BeiBase::MapUavIds(int mode) {
  // The early return on an empty mask also protects the bit scan below, since __builtin_clz is
  // undefined for 0.
  if (!info_ || info_->uavMask == 0) return;
  // The extra table's length is the generation's; ids for UAVs past it have no entry.
  const uint32_t tableLength = context_.generation == 1 ? 8u : context_.generation == 2 ? 32u : 0u;
  // A table that already exists keeps its size; only an empty one gets the generation's length.
  if (info_->extraTable.empty()) info_->extraTable.assign(tableLength, 0);
  const uint32_t mask = info_->uavMask;
  const uint32_t base = (context_.familyCode >= 110 && context_.familyCode <= 125) ? 154u : 150u;
  uint32_t id = mode == 2 ? 154u : base;
  // For mask 0b101 the count of leading zeros is 29, so the highest bit is 2.
  const uint32_t highest = 31u - static_cast<uint32_t>(__builtin_clz(mask));
  for (uint32_t bit = 0; bit <= highest; ++bit) {
    if (bit < info_->extraTable.size()) info_->extraTable[bit] = id;
    if ((mask >> bit) & 1u) {
      id += 2;
      // Outside mode 2, ids that reach 158 continue after the constant buffers. From base 150,
      // four UAVs take 150 to 156, and with 3 constant buffers the fifth gets 131.
      if (mode != 2 && id >= 158) id = static_cast<uint32_t>(info_->constantBufferCount) + 128u;
    }
  }
}

// ---- IL factories
std::vector<uint32_t> TokensFromBytes(const void* bytes, uint32_t length) {
  // Length 10 gives two tokens and drops two bytes; a null pointer gives none whatever the length.
  std::vector<uint32_t> tokens(bytes ? length / 4 : 0);
  // Copying bytes works for a source of any alignment, which reading it as 32-bit words would not.
  if (!tokens.empty()) std::memcpy(tokens.data(), bytes, tokens.size() * 4);
  return tokens;
}

namespace {
StageResult* CompileIlStage(BackendStage stage, int32_t kind, const ShaderCompileRecord& record, const void* bytes,
                            uint32_t length, const BackendContext& context, StageObjectFactory factory) {
  auto result = std::make_unique<StageResult>();
  result->resultKind = kind;
  const std::vector<uint32_t> tokens = TokensFromBytes(bytes, length);
  if (context.generation == 2 || (context.generation == 1 && !factory)) {
    // The newest generation's classes do not exist here; the third and
    // fourth generations' come from their factory.
    result->status = kStatusHwCompileFailed;
    result->log.Append(UnsupportedText(stage));
    return result.release();
  }
  // The map, tokens and helper are declared outside the inner scope, so they outlive the object
  // that uses them.
  StageResourceMap map;
  auto info = std::make_unique<ILProgramInfo>(std::span<const uint32_t>(tokens), 0, map, 0);
  BeiHelper helper(context);
  {
    const BackendOptions options = BackendOptions::From(record);
    std::unique_ptr<BeiBase> object = factory ? factory(stage, context, options, nullptr) : nullptr;
    // A factory that returns null falls back to the generation-independent object here, whereas
    // CreateBeiStageSet leaves such a stage out.
    if (!object) object = std::make_unique<BeiBase>(stage, context, options, nullptr);
    // Points the object at the result held by this function, so destroying the object at the end
    // of the scope does not free it.
    object->ReuseResult(result.get());
    object->Result()->resultKind = kind;
    object->SetIl(tokens, tokens);
    object->SetProgramInfo(std::move(info));
    // The returned status is dropped because the caller reads the outcome from the result.
    object->CompileIL(helper);
  }
  return result.release();
}
}  // namespace

StageResult* CompileILVertexBackEnd(const ShaderCompileRecord& record, const void* bytes, uint32_t length,
                                    const BackendContext& context, StageObjectFactory factory) {
  return CompileIlStage(BackendStage::kVertex, 8, record, bytes, length, context, factory);
}
StageResult* CompileILFragmentBackEnd(const ShaderCompileRecord& record, const void* bytes, uint32_t length,
                                      const BackendContext& context, StageObjectFactory factory) {
  return CompileIlStage(BackendStage::kFragment, 9, record, bytes, length, context, factory);
}

// ---- the program's stage set
void CreateBeiStageSet(BeiStageSet& set, const StageSetRequest& request) {
  static constexpr BackendStage kStage[BeiStageSet::kStages] = {BackendStage::kVertex, BackendStage::kFragment,
                                                                BackendStage::kGeometry, BackendStage::kHull,
                                                                BackendStage::kDomain, BackendStage::kCompute};
  // Kinds do not follow the set's order: fragment is 4 and geometry is 3, so index plus 2 would
  // swap them.
  static constexpr int32_t kKind[BeiStageSet::kStages] = {2, 4, 3, 5, 6, 7};
  // Destroys any objects, helpers and unsupported results the set held before.
  set = BeiStageSet{};
  set.context = request.context;
  set.flagWord = request.flagWord;
  // The oldest generation has vertex, fragment and geometry classes; the
  // third and fourth generations have every stage's, and so has the newest
  // when its classes come from the request's factory.
  auto hasClass = [&](int i) {
    const int32_t g = request.context.generation;
    return g == 1 || (g == 2 && request.factory) || (g == 0 && i <= 2);
  };
  for (int i = 0; i < BeiStageSet::kStages; ++i) {
    if (request.counts[i] <= 0) continue;
    if (!hasClass(i)) {
      // The Kivo generation has no hull, domain or compute stage at all.
      if (request.context.generation == 0) continue;
      // A stage the program has but the generation lacks still gets a failed result, so the
      // failure can be reported without an object.
      auto r = std::make_unique<StageResult>();
      r->resultKind = kKind[i];
      r->status = kStatusHwCompileFailed;
      r->log.Append(UnsupportedText(kStage[i]));
      set.unsupported[i] = std::move(r);
      continue;
    }
    std::unique_ptr<BeiBase> object =
        request.factory ? request.factory(kStage[i], request.context, request.options, request.factoryUser)
                        : std::make_unique<BeiBase>(kStage[i], request.context, request.options, nullptr);
    // A null from the factory leaves the stage without an object, a presence bit or an unsupported
    // result.
    if (!object) continue;
    object->Result()->resultKind = kKind[i];
    if (request.earlierResults && request.earlierResults[i]) object->ReuseResult(request.earlierResults[i]);
    set.stages[i] = std::move(object);
    set.presence |= 1u << i;
  }
  // Bits 0 and 1 are vertex and fragment. Vertex with geometry gives presence 5, and 5 & 3 is 1,
  // so that set stays on one shared helper.
  set.threaded = request.context.backendThreading && (set.presence & 3u) == 3u;
  auto makeHelper = [&] {
    return request.helperFactory ? request.helperFactory(request.context)
                                 : std::make_unique<BeiHelper>(request.context);
  };
  if (set.threaded) {
    const int helpers = request.context.generation == 0 ? BeiStageSet::kStages - 1 : BeiStageSet::kStages;
    // Helpers are made for absent stages too, so the slots do not depend on presence.
    for (int i = 0; i < helpers; ++i) set.stageHelpers[i] = makeHelper();
  } else {
    set.sharedHelper = makeHelper();
  }
}

void LinkSymbolSlots(BeiStageSet& set) {
  // Stage-set order -> symbol-record column.
  static constexpr uint32_t kColumn[BeiStageSet::kStages] = {0, 2, 1, 3, 4, 5};
  constexpr int kVertex = 0, kFragment = 1;
  if (!set.stages[kVertex] || !set.stages[kFragment]) return;
  if (set.stages[kVertex]->symbolRecords.empty() || set.stages[kFragment]->symbolRecords.empty()) return;
  // Position b is taken to be the same symbol in every stage's list, so the walk stops at the
  // shortest list.
  std::size_t common = set.stages[kFragment]->symbolRecords.size();
  for (const auto& stage : set.stages)
    if (stage) common = std::min(common, stage->symbolRecords.size());
  const auto& fragment = set.stages[kFragment]->symbolRecords;
  for (std::size_t b = 0; b < common; ++b) {
    if (fragment[b].symbolClass == 66) break;
    if (fragment[b].symbolClass != 0) continue;
    for (int j = 0; j < BeiStageSet::kStages; ++j) {
      // Stage j's verdict is read from its own column in its own records. If the fragment stage
      // has binding -1 in column 2 of record b, column 2 of that record becomes -1 in the other
      // present stages as well. A stage's own column is never written here, so the order of the
      // stages does not matter.
      if (!set.stages[j] || set.stages[j]->symbolRecords[b].stageSlots[kColumn[j]].binding != -1) continue;
      for (int k = 0; k < BeiStageSet::kStages; ++k)
        if (k != j && set.stages[k]) set.stages[k]->symbolRecords[b].stageSlots[kColumn[j]].binding = -1;
    }
  }
}

}  // namespace orv::backend
