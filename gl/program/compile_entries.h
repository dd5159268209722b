// The compile and link entries of a front-end context and the records the
// answers come back in. Both entries serialise on lock 1 of the global locks
// and never let an exception out: a compile that throws answers an error
// result, a link that throws six results with "unexpected error.\n", and
// results made before the throw are freed rather than lost.
//
// ARB, IL and fetch-shader requests go to handlers that other parts of the
// stack install; a handler that is not installed answers a failure result
// that names it. The program link driver is installed the same way.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "analysis/frontend/front_end.h"
#include "analysis/frontend/resource_limits.h"
#include "analysis/frontend/shader_compile_record.h"
#include "analysis/util/named_slots.h"
#include "analysis/util/string_array.h"
#include "gl/program/stage.h"
#include "glsl/parse/qualifiers.h"
#include "glsl/tree/handles.h"

namespace orv::os {
struct LockObject;
}

namespace orv::SCL {

class GLStageCompiler;
class SCLContext;
class ScannerWorkspace;

// Source kinds of a compile request.
enum SourceKind : int32_t {
  kKindArbVertex = 0,
  kKindArbFragment = 1,
  kKindGlslVertex = 2,
  kKindGlslGeometry = 3,
  kKindGlslFragment = 4,
  kKindGlslHull = 5,
  kKindGlslDomain = 6,
  kKindGlslCompute = 7,
  kKindIlVertex = 8,
  kKindIlFragment = 9,
  kKindGlslVertexAlt = 10,
  kKindGlslFragmentAlt = 11,
  kKindFetchShader = 12,
};

// Status words of a result.
inline constexpr int32_t kStatusSuccess = 0;
inline constexpr int32_t kStatusFailure = 1;
inline constexpr int32_t kStatusStageUnsupported = 12;
inline constexpr char kUnexpectedErrorText[] = "unexpected error.\n";

// Attribute descriptions of a fetch-shader request: at most 32 of 40 bytes.
inline constexpr uint32_t kMaxFetchAttributes = 32;
inline constexpr uint32_t kFetchAttributeBytes = 40;

struct SCLSourceString {
  uint32_t length = 0;
  const char* text = nullptr;
  uint32_t valid = 0;  // the text pointer is valid
  uint32_t word = 0;
};

struct SCLCompileRequest {
  const char* text = nullptr;
  uint32_t length = 0;
  int32_t kind = 0;
  int32_t word = 0;
  uint32_t stringCount = 0;
  const SCLSourceString* strings = nullptr;
};

// Per-shader information the back end fills; the five tables are owned.
struct SCLShaderInfo {
  explicit SCLShaderInfo(int32_t outputSlots);

  std::array<int32_t, 19> counters{};
  std::array<int32_t, 4> words{-1, -1, -1, -1};
  std::vector<int32_t> table32;
  std::vector<std::array<int32_t, 2>> pairs32;
  std::vector<int32_t> outputTable;
  std::vector<int32_t> outputZeros;
  std::vector<std::array<int32_t, 2>> outputPairs;
  std::array<int32_t, 16> trailing{};
  uint16_t halfWord = 0;
};

// The result of one shader. The seam's part (container, size, errorFlag,
// log) is what the export layer reads; errorFlag is set whenever status is
// not 0 by the time an entry hands the result over.
struct SCLCompileResult : orv::SCLCompileResult {
  explicit SCLCompileResult(int32_t outputSlots) : shaderInfo(outputSlots) {}

  SCLShaderInfo shaderInfo;
  glsl::TLayoutResult frontEndRecord;
  int32_t status = kStatusSuccess;
  int32_t errorWord = -1;
  int32_t resultKind = 0;
  GLStageCompiler* keptCompiler = nullptr;
  int32_t lastWord = 0;

  // Status 1, error word 0, empty log.
  void MakeError();
  // errorFlag from status.
  void SyncErrorFlag() { errorFlag = status != kStatusSuccess ? 1u : 0u; }
};

// Frees the container (heap), the kept compiler, the log and the record;
// null is ignored.
void FreeResult(SCLCompileResult* result);

// A copy of a result owned by the context's pending set (container, log,
// shader information and record; no kept compiler).
SCLCompileResult* CopyResult(SCLContext& context, const SCLCompileResult& from);

// One program's results, slot per stage in the link-result order (vertex,
// hull, domain, geometry, fragment, compute); null for a missing stage.
struct SCLLinkResult {
  std::array<SCLCompileResult*, kStageCount> results{};
  SCLCompileResult*& At(Stage stage) { return results[static_cast<size_t>(StageNumber(stage, StageOrder::kLinkResult))]; }
};

// Six new error results (kinds 2, 5, 6, 3, 4, 7, status 1, error word 0)
// logging `text`; made through the context so that they are freed if the
// making fails half way.
SCLLinkResult* MakeLinkError(SCLContext& context, const char* text = kUnexpectedErrorText);

// ---- handlers of the other request kinds and the program link driver
using ArbCompileFn = SCLCompileResult* (*)(SCLContext& context, const SCLCompileRequest& request,
                                           ShaderCompileRecord& record, const void* extra);
using IlCompileFn = SCLCompileResult* (*)(SCLContext& context, ShaderCompileRecord& record, const char* text,
                                          uint32_t length);
// 1 with code and size set, else 0. The option words are the compile
// record's: the three fetch option words and the 131 words of the VLIW
// fetch options.
using FetchShaderFn = int (*)(const void* attributes, int32_t generation, uint32_t count, void** code,
                              uint32_t* size, int32_t fetchFlag, const int32_t* fetchOptionWords,
                              const int32_t* vliwOptionWords);
using LinkProgramStagesFn = SCLLinkResult* (*)(SCLContext& context, const ProgramSources& sources,
                                               ShaderCompileRecord& record, const void* earlierCompilers,
                                               const SCLLinkResult* earlierResult, ScannerWorkspace& workspace);

struct CompileHandlers {
  ArbCompileFn arbVertex = nullptr;
  ArbCompileFn arbFragment = nullptr;
  IlCompileFn ilVertex = nullptr;
  IlCompileFn ilFragment = nullptr;
  FetchShaderFn fetchShader = nullptr;
  LinkProgramStagesFn linkProgramStages = nullptr;
};
// Every handler by name (the product check lists the empty ones).
inline constexpr NamedSlot<CompileHandlers> kCompileHandlerSlots[] = {
    {"arbVertex", &SlotBound<&CompileHandlers::arbVertex>},
    {"arbFragment", &SlotBound<&CompileHandlers::arbFragment>},
    {"ilVertex", &SlotBound<&CompileHandlers::ilVertex>},
    {"ilFragment", &SlotBound<&CompileHandlers::ilFragment>},
    {"fetchShader", &SlotBound<&CompileHandlers::fetchShader>},
    {"linkProgramStages", &SlotBound<&CompileHandlers::linkProgramStages>},
};
static_assert(RowsCoverRecord(kCompileHandlerSlots), "a handler of CompileHandlers has no row");
// Installs handlers (unset ones answer a failure naming them); returns the
// previous set.
CompileHandlers SetCompileHandlers(const CompileHandlers& handlers);
const CompileHandlers& GetCompileHandlers();

// ---- the entries
// Null for an unknown kind or a fetch-shader request that fails.
SCLCompileResult* SCLCompileShader(SCLContext* context, const SCLCompileRequest& request,
                                   ShaderCompileRecord& record, const void* extra);
SCLLinkResult* SCLLinkProgram(SCLContext* context, const ProgramSources& sources, ShaderCompileRecord& record,
                              const void* earlierCompilers = nullptr, const SCLLinkResult* earlierResult = nullptr);
// Frees a result handed out by the entries; null is ignored.
void FreeCompileResult(SCLContext* context, SCLCompileResult* result);
// The lock the entries serialise on (re-entrant).
os::LockObject* EntriesLock();

// The body of the compile entry, for callers that hold the entry lock.
SCLCompileResult* CompileShader(SCLContext& context, const SCLCompileRequest& request, ShaderCompileRecord& record,
                                const void* extra, ScannerWorkspace* workspace);
// One GLSL shader of a stage code.
SCLCompileResult* CompileGLSLShader(SCLContext& context, int32_t stageCode, const SCLCompileRequest& request,
                                    ShaderCompileRecord& record, ScannerWorkspace& workspace);

// ---- the front end's compile information
// Record words the program layer reads beyond the named ones.
inline constexpr uint32_t kRecordWordSeparableProgram = 43;
inline constexpr uint32_t kRecordWordPipelineStages = 44;
// The compile information's three stage-position flags.
struct StagePosition {
  int32_t noEarlierStage = 0;
  int32_t noLaterStage = 0;
  int32_t lastBeforeRasterisation = 0;
};
StagePosition GetStagePosition(const glsl::TCompileInfo& info);
void SetStagePosition(glsl::TCompileInfo& info, const StagePosition& position);

void FillCompileInfo(const SCLContext& context, glsl::TCompileInfo& info, const ShaderCompileRecord& record);
// Stage bits: 2 vertex, 3 geometry, 4 fragment, 5 hull, 6 domain.
void SetSeparableStageFlags(glsl::TCompileInfo& info, int32_t stageBit, uint32_t stageMask,
                            const ShaderCompileRecord& record);
// Fetch generation of a chip (family code, chip index).
int32_t FetchGeneration(int32_t familyCode, int32_t chipIndex);

}  // namespace orv::SCL
