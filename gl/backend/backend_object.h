// The back-end object: binds one stage's IL to one chip generation, carries
// it through the hardware compiler and leaves a compiled-shader container and
// a status in the stage's result. One object per stage and compile.
//
// Flow: PrepareFromIL, then CompileToHardware (IL scan, stage output,
// compile), then the result steps (each with a fallback that works from the
// front-end information alone when the hardware refused the program), then
// StoreContainer. Status 12 means the hardware compile failed; a container
// is still written from the fallback steps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/container/container_writer.h"
#include "analysis/container/hw_shader_records.h"
#include "analysis/frontend/front_end.h"
#include "gl/backend/backend_records.h"
#include "gl/backend/container_sections.h"
#include "gl/backend/description_chain.h"
#include "gl/backend/hw_compiler_glue.h"
#include "gl/backend/il_program_info.h"
#include "gl/backend/literal_declaration.h"
#include "gl/backend/software_vertex.h"

namespace orv::backend {

inline constexpr int32_t kStatusOk = 0;
inline constexpr int32_t kStatusHwCompileFailed = 12;
// What SCCompileShader answers on a null handle.
inline constexpr int32_t kStatusNoCompiler = 3;
// A compile that answered 0 but left no machine code, or never ran: refused
// like any other.
inline constexpr int32_t kStatusNoMachineCode = 13;

// The stage state the fragment stage hands to the vertex stage's compile
// record before the vertex stage compiles: a flag and an output word.
struct StageStateRecord {
  int32_t flag = 0;
  int32_t reserved[2] = {0, 0};
  int32_t outputWord = -1;
};

// The shader-information words a stage leaves in its result (the program
// layer's result record carries them to the caller): words 0-18 start at 0,
// 19-22 at -1.
struct ShaderInfoWords {
  static constexpr uint32_t kCount = 23;
  enum Word : uint32_t {
    kFragmentResultA = 8,  // the compile record's fragment result while its second one is 0
    kFragmentResultB = 9,
    kVertexInputs = 10,    // vertex: one more than the highest input register declared
    kTexCoordMask = 12,    // fragment: the texture coordinates its inputs read
    kUsedResources = 13,   // resources the compiled code uses
    kOutputWords = 19,     // 19-22
  };
  std::array<int32_t, kCount> words{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1};
};

// The stage's result as the back end fills it: the container, the status,
// the source kind (0 ARB vertex ... 9 IL fragment), the shader information
// and the flag MarkResults sets.
struct StageResult : orv::SCLCompileResult {
  int32_t status = kStatusOk;
  int32_t resultKind = 0;
  ShaderInfoWords shaderInfo;
  int32_t flagWord = 0;
  ~StageResult();
};

// The compile-record words the back end reads, copied at construction.
struct BackendOptions {
  bool flatOutput = false;
  bool constantKind = false;
  int32_t pointSize = 0;
  int32_t recordWord246 = 0;
  int32_t stageMode = 0;
  bool softwareVertex = false;
  int32_t optionWords[2] = {0, 0};
  int32_t fragmentResultA = 0, fragmentResultB = 0;
  int32_t vertexLimitB = 0;  // the vertex limit word its information keeps
  int32_t hullInfoWord = 0;  // the hull information's word, copied unread
  int32_t computeWords[4] = {0, 0, 0, 0};  // the domain and compute information's four words, unread
  int32_t tessellationRequest = 0;  // hull and domain: asks for the tessellation flag
  static BackendOptions From(const ShaderCompileRecord& record);
};

enum class BackendStage { kVertex, kFragment, kGeometry, kHull, kDomain, kCompute };

// Target description owner: the helper a compile operation is given.
class BeiHelper {
 public:
  explicit BeiHelper(const BackendContext& context) : context_(context) {}
  virtual ~BeiHelper() = default;
  const BackendContext& Context() const { return context_; }
  virtual void ScanHook(const ILProgramInfo&) {}
  // The target description the compile input points at (empty: none). It
  // stays valid until the helper describes another stage.
  virtual std::span<const uint32_t> GetTargetDescription() { return {}; }
  // Takes over the description a helper of the same generation left
  // (nothing here, nor from a helper of another class).
  virtual void AdoptDescription(const BeiHelper&) {}
  // The threaded stage set's chain this helper describes in (null: none).
  DescriptionChain* chain = nullptr;

 private:
  BackendContext context_;
};

class BeiBase {
 public:
  // `result` is shared with the caller and never freed here; null makes a
  // new result that TakeResult hands over.
  BeiBase(BackendStage stage, const BackendContext& context, const BackendOptions& options, StageResult* result);
  virtual ~BeiBase();
  BeiBase(const BeiBase&) = delete;
  BeiBase& operator=(const BeiBase&) = delete;

  // The three entries of an IL source: the IL factories prepare the object
  // (tokens, program information) before CompileIL.
  void SetIl(std::span<const uint32_t> patched, std::span<const uint32_t> unpatched);
  void SetProgramInfo(std::unique_ptr<ILProgramInfo> info) { info_ = std::move(info); }

  int32_t CompileProgram(BeiHelper& helper);
  int32_t CompileIL(BeiHelper& helper);
  int32_t CompileToHardware(BeiHelper& helper);
  int32_t CollectHardwareResults();
  int32_t StoreContainer();
  bool HasCompiledResult() const;
  // UAV ids into the program information's extra table (bounded by the table).
  void MapUavIds(int mode);

  // A compile that threw on a worker: the hardware compile counts as failed.
  void MarkUnexpectedError();
  int32_t Status() const { return status_; }
  int32_t HwCompileStatus() const { return hwCompileStatus_; }
  StageResult* Result() const { return result_; }
  // Uses the caller's earlier result instead of the object's own.
  void ReuseResult(StageResult* earlier);
  // The result; the caller owns it when the object made it.
  StageResult* TakeResult();
  const GrowString& Log() const { return log_; }
  const sc::SCCompileInput& CompileInput() const { return input_; }
  const RequestWords& Requests() const { return requests_; }
  BackendStage Stage() const { return stage_; }
  const BackendOptions& Options() const { return options_; }
  // The fragment stage's state for the vertex stage (nothing in other stages).
  virtual void GetStageState(StageStateRecord&) const {}
  ILProgramInfo* ProgramInfo() const { return info_.get(); }

  std::vector<LiteralDeclaration> literals;
  std::vector<BeiSymbol> symbols;
  std::vector<InterfaceInputRecord> inputs;
  std::vector<InterfaceOutputRecord> outputs;
  ConstantLists constants;
  std::vector<BeiSymbolRecord> symbolRecords;
  HwShaderInfo hwInfo{};
  std::vector<uint8_t> hwOutput;  // the stage's hardware shader record (".text")
  std::vector<int32_t> attributeMap;        // vertex: hardware slot per attribute, -1 ends it
  std::vector<int32_t> renderTargetStates;  // fragment: the compile record's per-target states
  StageStateRecord stageState;              // vertex: what the fragment stage reported
  SoftVapIl softVapIl{};                    // vertex: the software vertex compile's code

 protected:
  // ---- steps a stage or generation class gives
  virtual int32_t PrepareFromIL() { return 0; }
  virtual void RunILScan(BeiHelper& helper);
  // The generation's description of the stage in the helper (nothing here).
  virtual void FillTargetDescription(BeiHelper&) {}
  virtual void AllocateStageOutput();
  virtual void RunHardwareCompiler();
  // After a compile that answered 0: takes what the compile left for the
  // stage through the client table; false when it left no machine code.
  virtual bool CollectStageOutput();
  virtual uint32_t StageRecordBytes() const { return 0; }
  // After a successful compile: the ".text" content (the bare code here; the
  // generation classes build their hardware shader record).
  virtual void CollectGenerationResults() { hwOutput = image_.code; }
  virtual void ReportUnsupported();
  virtual ContainerImage WriteContainer();
  virtual ContainerImage WriteFlatOutput() { return {}; }
  // After a successful compile: inputs from the generation's declarations
  // and the stage's output records.
  virtual void BuildSemanticMaps() {}
  virtual void BuildGenerationInterfaceRecords();
  virtual void BuildGenerationHwInfo() {}
  // The last result step: the shader-information words of the stage.
  virtual void StoreResultInfo();

  // ---- result steps and their fallbacks
  void ResultConstantsStep();
  void ResultInterfaceStep();
  void ResultInterfaceRecordsStep();
  void ResultSymbolsStep();
  void BuildConstantRecords();
  void BuildSymbolRecords();
  // The hardware information's step: flags after a compile, reset words
  // after a refused one.
  void ResultHwInfoStep();

  StageColumn Column() const;
  RequestFamily Family() const;

  BackendStage stage_;
  BackendContext context_;
  BackendOptions options_;
  int32_t status_ = 0;
  GrowString log_;
  StageResult* result_;
  std::unique_ptr<StageResult> ownedResult_;
  std::vector<uint32_t> il_;
  std::vector<uint32_t> unpatchedIl_;
  std::unique_ptr<ILProgramInfo> info_;
  sc::SCHandle* compiler_ = nullptr;
  sc::SCCompileInput input_{};
  RequestWords requests_{};
  StageOutputPtr output_;
  StageOutputImage image_;
  std::vector<sc::SCLiteralEntry> listStorage_[3];
  std::vector<sc::SCLiteralRow> tableStorage_[3];
  int32_t hwCompileStatus_ = 0;
};

// ---- factories
// The text a stage without hardware support reports.
const char* UnsupportedText(BackendStage stage);

// Makes the object of a stage (the generation's class); null: the stage has
// no class.
using StageObjectFactory = std::unique_ptr<BeiBase> (*)(BackendStage stage, const BackendContext& context,
                                                        const BackendOptions& options, const void* user);

// Compiles caller-supplied IL bytes (four per token; trailing bytes ignored)
// for the vertex or fragment stage, with the generation's object when a
// factory is given (else the generation-independent one). The caller owns
// the result.
StageResult* CompileILVertexBackEnd(const ShaderCompileRecord& record, const void* bytes, uint32_t length,
                                    const BackendContext& context, StageObjectFactory factory = nullptr);
StageResult* CompileILFragmentBackEnd(const ShaderCompileRecord& record, const void* bytes, uint32_t length,
                                      const BackendContext& context, StageObjectFactory factory = nullptr);
// The IL token array of a byte string.
std::vector<uint32_t> TokensFromBytes(const void* bytes, uint32_t length);

// Makes the generation's helper (null: the generation-independent one).
using HelperFactory = std::unique_ptr<BeiHelper> (*)(const BackendContext& context);

// The program's back-end objects, one per present stage, and their helpers:
// one shared helper on one thread, or one per stage when the stages run on
// back-end workers.
struct BeiStageSet {
  static constexpr int kStages = 6;  // vertex, fragment, geometry, hull, domain, compute
  std::unique_ptr<BeiBase> stages[kStages];
  // Results of stages present in the program with no class for the generation.
  std::unique_ptr<StageResult> unsupported[kStages];
  std::unique_ptr<BeiHelper> sharedHelper;
  std::unique_ptr<BeiHelper> stageHelpers[kStages];
  uint32_t presence = 0;
  bool threaded = false;
  BackendContext context;
  uint32_t flagWord = 0;  // the request's; with the context's back-end flags it marks the results
};

struct StageSetRequest {
  BackendContext context;
  StageObjectFactory factory = nullptr;  // null: the generation-independent objects
  HelperFactory helperFactory = nullptr;
  const void* factoryUser = nullptr;
  BackendOptions options;
  int32_t counts[BeiStageSet::kStages] = {};  // vertex, fragment, geometry, hull, domain, compute
  // Earlier results to reuse (null: none given), same order.
  StageResult* const* earlierResults = nullptr;
  uint32_t flagWord = 0;
};

// Builds the objects the generation has classes for, and the helpers: with
// back-end threading on and both vertex and fragment present, one per stage
// (the oldest generation: none for compute), else one shared helper.
void CreateBeiStageSet(BeiStageSet& set, const StageSetRequest& request);

// A symbol one present stage does not use is marked unused for that stage
// in every stage's records (vertex and fragment must both be present). Lists
// of different lengths are compared over their common positions only.
void LinkSymbolSlots(BeiStageSet& set);

}  // namespace orv::backend
