/*
 * Turns a compile or link request into a result record under one global lock. An entry notes how
 * many results the context has pending, runs the request through the handler table or the GLSL
 * front end, sets the error flags from the statuses, then settles the pending list so that just
 * the results handed to the caller survive. Work below the entries makes its results through the
 * context, which is why a throw half way loses none of them. The compile path may first swap the
 * request for a replacement source, and the GLSL path fills the compile information before it sets
 * the separable-stage flags.
 */
#include "gl/program/compile_entries.h"

#include <cstring>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "analysis/os/global_locks.h"
#include "analysis/os/lock.h"
#include "analysis/os/memory.h"
#include "gl/backend/fetch/fetch_shader.h"
#include "gl/program/compiler_translation.h"
#include "gl/program/context.h"
#include "gl/program/link_driver.h"
#include "gl/program/stage_compilers.h"
#include "glsl/parse/compile_driver.h"
#include "glsl/tree/pool.h"

namespace orv::SCL {
namespace {

constexpr int kEntryLock = 1;
// Containers are allocated and freed under this one tag, so a fetch-shader handler's code buffer
// must come from the same heap: FreeResult releases it like a container made here.
constexpr int kMemTag = 0;

// The program link driver is this layer's own; the other handlers come from
// the layers that build them. Constant-initialised, so a binding installed
// while libraries load is never overwritten.
constexpr CompileHandlers DefaultHandlers() {
  // The ARB and IL slots stay null here, so those kinds end in MissingHandler until
  // SetCompileHandlers fills them.
  CompileHandlers handlers;
  handlers.linkProgramStages = &LinkProgramStages;
  handlers.fetchShader = &backend::FetchShaderHandler;
  return handlers;
}

constinit CompileHandlers g_handlers = DefaultHandlers();
// The VLIW fetch options run on from the slot map into the word after it.
static_assert(ShaderCompileRecord::kWordSlotMap + backend::kVliwFetchOptionWords <= ShaderCompileRecord::kWordCount);

os::LockObject* EntryLock() { return os::GetGlobalLocks()->locks[kEntryLock]; }

bool Among(int32_t value, std::initializer_list<int32_t> values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// A failure result for a request whose handler is not installed.
SCLCompileResult* MissingHandler(SCLContext& context, const char* what) {
  SCLCompileResult* result = context.NewResult();
  // MakeError empties the log, so the text has to be assigned after it.
  result->MakeError();
  std::string text = what;
  text += " is not available.\n";
  result->log.AssignCStr(text.c_str());
  return result;
}

// The separable-stage rule per stage bit: the stage-mask bits whose absence
// makes each of the first two flags, and for the third either a constant or
// the pipeline bits whose absence sets it.
struct SeparableRule {
  // A stage bit appears in at most one row, since the lookup stops at the first match. The first
  // two masks are tested against the stage mask passed in, the raster mask against the record's
  // pipeline word.
  int32_t stageBit;
  uint32_t earlierMask;  // 0: the flag is 0
  uint32_t laterMask;    // 0: the flag is 0
  uint32_t rasterPipelineMask;
  int32_t rasterConstant;  // used when rasterPipelineMask is 0
};
// Bits({3, 4, 5, 6}) is 8 + 16 + 32 + 64 = 120.
constexpr uint32_t Bits(std::initializer_list<int> bits) {
  uint32_t mask = 0;
  for (int b : bits) mask |= 1u << b;
  return mask;
}
// Geometry has the constant 1 because nothing but the fragment stage follows it. Vertex is last
// before rasterisation when the pipeline has neither geometry nor domain, and domain when it has
// no geometry. A stage bit without a row keeps the zero flags set by FillCompileInfo.
constexpr SeparableRule kSeparableRules[] = {
    {2, 0, Bits({3, 4, 5, 6}), Bits({3, 6}), 0},
    {3, Bits({2, 6}), Bits({4}), 0, 1},
    {4, Bits({2, 3, 5, 6}), 0, 0, 0},
    {5, Bits({2}), Bits({3, 6}), 0, 0},
    {6, Bits({2, 5}), Bits({3, 4}), Bits({3}), 0},
};

}  // namespace

// ---- records

SCLShaderInfo::SCLShaderInfo(int32_t outputSlots)
    : table32(32, -1),
      pairs32(32, {-1, -1}),
      outputTable(static_cast<size_t>(outputSlots), -1),
      outputZeros(static_cast<size_t>(outputSlots), 0),
      outputPairs(static_cast<size_t>(outputSlots), {-1, -1}) {}

// Leaves the container, the kind and errorFlag as they are; SyncErrorFlag must still run before
// the result is handed over.
void SCLCompileResult::MakeError() {
  status = kStatusFailure;
  errorWord = 0;
  log.AssignCStr("");
}

// Does not touch the context's pending list, so FreeCompileResult takes the result off that list
// before it comes here.
void FreeResult(SCLCompileResult* result) {
  if (result == nullptr) return;
  if (result->container != nullptr) os::MemFree(kMemTag, result->container);
  result->container = nullptr;
  DestroyShaderHandle(result->keptCompiler);
  delete result;
}

// The container is duplicated because FreeResult frees it with its result; two results sharing one
// buffer would free it twice. The kept compiler is left out for the same reason.
SCLCompileResult* CopyResult(SCLContext& context, const SCLCompileResult& from) {
  SCLCompileResult* result = context.NewResult();
  result->shaderInfo = from.shaderInfo;
  result->frontEndRecord = from.frontEndRecord;
  result->status = from.status;
  result->errorWord = from.errorWord;
  result->resultKind = from.resultKind;
  result->lastWord = from.lastWord;
  result->errorFlag = from.errorFlag;
  result->log.Append(from.log.CStr());
  if (from.container != nullptr && from.containerSize > 0) {
    result->container = static_cast<uint8_t*>(os::MemAlloc(kMemTag, from.containerSize));
    // The half-filled copy is already on the pending list, so the entry that catches this frees
    // it.
    if (result->container == nullptr) throw std::bad_alloc();
    std::memcpy(result->container, from.container, from.containerSize);
    result->containerSize = from.containerSize;
  }
  return result;
}

SCLLinkResult* MakeLinkError(SCLContext& context, const char* text) {
  // The unique_ptr guards just the slot array, as SCLLinkResult has no destructor that frees its
  // results. Those belong to the pending list until the entry settles it.
  auto link = std::make_unique<SCLLinkResult>();
  for (Stage stage : kAllStages) {
    SCLCompileResult* result = context.NewResult();
    result->MakeError();
    // The kind and the slot use different stage orders: hull is kind 5 but sits in slot 1.
    result->resultKind = StageNumber(stage, StageOrder::kSourceKind);
    result->log.AssignCStr(text);
    result->SyncErrorFlag();
    link->At(stage) = result;
  }
  return link.release();
}

CompileHandlers SetCompileHandlers(const CompileHandlers& handlers) {
  const CompileHandlers previous = g_handlers;
  // Replaces the whole table. To add one handler, start from a copy of GetCompileHandlers(), or
  // the default link driver and fetch-shader builder are dropped.
  g_handlers = handlers;
  return previous;
}

const CompileHandlers& GetCompileHandlers() { return g_handlers; }

// ---- compile information

StagePosition GetStagePosition(const glsl::TCompileInfo& info) {
  // The word order here must match SetStagePosition below, which writes the same three words.
  return {info.spare50[0], info.spare50[1], info.spare50[2]};
}

void SetStagePosition(glsl::TCompileInfo& info, const StagePosition& position) {
  info.spare50 = {position.noEarlierStage, position.noLaterStage, position.lastBeforeRasterisation};
}

void FillCompileInfo(const SCLContext& context, glsl::TCompileInfo& info, const ShaderCompileRecord&) {
  const int32_t g0 = context.IsChipGeneration(0);
  const int32_t g12 = context.IsChipGeneration(1) || context.IsChipGeneration(2);
  const int32_t g2 = context.IsChipGeneration(2);
  const int32_t setA = context.IsFamilyInSetA();
  const int32_t index = context.ChipIndex();
  info.generateCode = 1;
  info.allowDoubleUnderscoreWord = 0;
  info.spare2 = 0;
  // A set A chip gets both this word and the emulation request below; a listed chip outside the
  // set gets this word alone.
  info.doublePrecisionWord = Among(index, {4, 5, 9, 11, 17, 22, 26, 27}) || setA;
  info.spare4 = setA;
  // These chips have no double opcodes: their shaders run the emulation.
  info.doubleEmulationRequested = setA;
  info.unreadFlagWord = g12;
  info.spare6 = g0;
  info.constantMode = context.HasCompileInfoSet();
  info.spare8 = context.HasCompileInfoSet();
  info.allowVersion420 = g2;
  info.spare10 = g2;
  info.spare54[0] = g2;
  info.spare54[1] = index >= 17 && !context.IsChipIndex19to21();
  // Clears the three position flags, so SetSeparableStageFlags has to run after this function or
  // its answer is lost.
  SetStagePosition(info, StagePosition{});
}

void SetSeparableStageFlags(glsl::TCompileInfo& info, int32_t stageBit, uint32_t stageMask,
                            const ShaderCompileRecord& record) {
  // CompileGLSLShader uses -1 for a stage code it cannot map, and a shift by a negative count or
  // by 32 and more would be undefined.
  if (stageBit < 0 || stageBit > 31) return;
  // A program that is not separable, or a stage absent from the mask, keeps the flags it came
  // with.
  if (record.words[kRecordWordSeparableProgram] == 0 || (stageMask & (1u << stageBit)) == 0) return;
  const auto pipeline = static_cast<uint32_t>(record.words[kRecordWordPipelineStages]);
  for (const SeparableRule& rule : kSeparableRules) {
    if (rule.stageBit != stageBit) continue;
    StagePosition position;
    // Example: a vertex shader compiled alone passes stageMask 4. Its earlier mask is 0, so
    // noEarlierStage is 0; 4 & 120 is 0, so noLaterStage is 1. With pipeline bits 2 and 4 (20), 20
    // & 72 is 0 and lastBeforeRasterisation is 1; adding geometry gives 28 & 72 = 8 and the flag
    // becomes 0.
    position.noEarlierStage = rule.earlierMask != 0 && (stageMask & rule.earlierMask) == 0;
    position.noLaterStage = rule.laterMask != 0 && (stageMask & rule.laterMask) == 0;
    position.lastBeforeRasterisation =
        rule.rasterPipelineMask != 0 ? (pipeline & rule.rasterPipelineMask) == 0 : rule.rasterConstant;
    SetStagePosition(info, position);
    return;
  }
}

int32_t FetchGeneration(int32_t familyCode, int32_t chipIndex) {
  switch (familyCode) {
    case 71: return 1;
    case 81:
    case 85: return 2;
    case 90:
    case 95: return 3;
    case 100:
    // The chip index splits these families: index 20 gives 3, index 22 gives 4. For the other
    // families it has no effect.
    case 105: return chipIndex >= 19 && chipIndex <= 21 ? 3 : 4;
    case 110: return 5;
    case 120:
    case 125: return 6;
    // An unknown family is not refused here; the 0 goes on to the fetch-shader handler.
    default: return 0;
  }
}

// ---- one GLSL shader

SCLCompileResult* CompileGLSLShader(SCLContext& context, int32_t stageCode, const SCLCompileRequest& request,
                                    ShaderCompileRecord& record, ScannerWorkspace& workspace) {
  glsl::TCompileInfo info;
  // The caller's strings, each NUL-terminated. A request without descriptors
  // that carries text compiles that text as its one string.
  std::vector<std::string> copies;
  // A nonzero stringCount with a null descriptor array compiles no strings at all, even when the
  // request carries text.
  if (request.stringCount == 0 || request.strings == nullptr) {
    if (request.stringCount == 0 && request.text != nullptr) copies.emplace_back(request.text, request.length);
  } else {
    copies.reserve(request.stringCount);
    for (uint32_t i = 0; i < request.stringCount; ++i) {
      const SCLSourceString& s = request.strings[i];
      if (s.valid != 0 && s.text != nullptr) {
        copies.emplace_back(s.text, s.length);
      } else {
        // An invalid descriptor still takes a place as an empty string, so the strings after it
        // keep their index.
        copies.emplace_back();
      }
    }
  }
  // The pointers are taken once `copies` is complete: if the vector grew afterwards, its strings
  // could move and leave them dangling.
  std::vector<const char*> strings;
  strings.reserve(copies.size());
  for (const std::string& copy : copies) strings.push_back(copy.c_str());

  FillCompileInfo(context, info, record);
  const std::optional<Stage> stage = StageFromNumber(StageOrder::kCompilerStage, stageCode);
  const int32_t stageBit = stage ? StageNumber(*stage, StageOrder::kStageBit) : -1;
  // The mask holds this stage alone, as no other stage of the program is known when one shader is
  // compiled.
  if (stageBit >= 0) SetSeparableStageFlags(info, stageBit, 1u << stageBit, record);

  // Destroys the compiler on every way out, exceptions included, unless it is released to the
  // result below.
  std::unique_ptr<GLStageCompiler, void (*)(GLStageCompiler*)> compiler(
      CreateStageCompiler(stageCode), [](GLStageCompiler* c) { DestroyShaderHandle(c); });
  SCLCompileResult* result = context.NewResult();
  if (!compiler) {
    result->MakeError();
    result->log.AssignCStr("not enough memory for the stage compiler.\n");
    return result;
  }
  BindCompilerTranslation(*compiler, info);
  // Just the address is stored, so the limits must outlive a compiler that is kept.
  compiler->limits = &context.Limits();
  const int ok = glsl::CompileShaderFrontEnd(workspace.Block(), compiler.get(), strings.data(),
                                             static_cast<int>(strings.size()), info, 0, 1, &result->frontEndRecord);
  result->status = ok ? kStatusSuccess : kStatusFailure;
  result->errorWord = ok ? -1 : 0;
  // The log is copied on success too, so front-end messages reach the caller even with status 0.
  result->log.Append(glsl::GetHandleInfoLog(compiler.get()));
  if (ok && SwitchOn(context.Options(), Switch::kKeepCompilers) && info.singleSourceResult == 1) {
    compiler->ResetFunctionState();
    // Ownership moves to the result, and FreeResult destroys the compiler with it.
    result->keptCompiler = compiler.release();
  }
  return result;
}

// ---- dispatch

SCLCompileResult* CompileShader(SCLContext& context, const SCLCompileRequest& given, ShaderCompileRecord& record,
                                const void* extra, ScannerWorkspace* workspace) {
  context.SetLeadingWords({0, 0});
  EnsureThreadPool();
  // A substitution edits this copy; the caller's request stays as it was.
  SCLCompileRequest request = given;
  // IL and fetch-shader requests are not sources: never substituted.
  const bool substitutable =
      request.kind != kKindIlVertex && request.kind != kKindIlFragment && request.kind != kKindFetchShader;
  // The lookup goes by `text`, so a source given through descriptors alone is not matched.
  if (substitutable && request.text != nullptr) {
    if (const SourceSubstitution* s =
            context.FindSourceSubstitution(request.kind, request.word, {request.text, request.length})) {
      request.kind = s->replacementKind;
      request.word = s->replacementKeyWord;
      request.text = s->replacementText.c_str();
      request.length = static_cast<uint32_t>(s->replacementText.size());
      // With the descriptors left in place, CompileGLSLShader would compile the caller's strings
      // instead of the replacement text.
      request.stringCount = 0;
      request.strings = nullptr;
    }
  }
  ScannerWorkspace& ws = workspace != nullptr ? *workspace : context.Workspace();
  // The front end allocates from the pool of this context's threading mode.
  glsl::TPoolScope scope(CurrentCompilePool());

  SCLCompileResult* result = nullptr;
  switch (request.kind) {
    case kKindArbVertex:
      result = g_handlers.arbVertex ? g_handlers.arbVertex(context, request, record, extra)
                                    : MissingHandler(context, "the ARB vertex program compiler");
      break;
    case kKindArbFragment:
      result = g_handlers.arbFragment ? g_handlers.arbFragment(context, request, record, extra)
                                      : MissingHandler(context, "the ARB fragment program compiler");
      break;
    case kKindIlVertex:
      result = g_handlers.ilVertex ? g_handlers.ilVertex(context, record, request.text, request.length)
                                   : MissingHandler(context, "the IL vertex back end");
      break;
    case kKindIlFragment:
      result = g_handlers.ilFragment ? g_handlers.ilFragment(context, record, request.text, request.length)
                                     : MissingHandler(context, "the IL fragment back end");
      break;
    case kKindFetchShader: {
      const uint32_t count = request.length;
      // The length counts attribute descriptions; they must fit the limit
      // and, when a descriptor gives the buffer's size, the buffer.
      if (count > kMaxFetchAttributes || (count > 0 && request.text == nullptr)) return nullptr;
      // The first descriptor's length is the buffer size in bytes: 4 attributes need 160, the
      // limit of 32 needs 1280.
      if (request.stringCount > 0 && request.strings != nullptr &&
          uint64_t{count} * kFetchAttributeBytes > request.strings[0].length) {
        return nullptr;
      }
      if (g_handlers.fetchShader == nullptr) {
        result = MissingHandler(context, "the fetch-shader builder");
        break;
      }
      void* code = nullptr;
      uint32_t size = 0;
      const int built = g_handlers.fetchShader(
          request.text, FetchGeneration(context.FamilyCode(), context.ChipIndex()), count, &code, &size,
          record.words[ShaderCompileRecord::kWordFetchShaderRequest],
          record.words + ShaderCompileRecord::kWordZelvanFetchOptions, record.words + ShaderCompileRecord::kWordSlotMap);
      if (built != 1) {
        // A handler may have set a buffer before it failed, and no result owns it yet.
        if (code != nullptr) os::MemFree(kMemTag, code);
        return nullptr;
      }
      // Until the result exists nothing else owns the code buffer, so a throw from NewResult has
      // to free it here.
      try {
        result = context.NewResult();
      } catch (...) {
        os::MemFree(kMemTag, code);
        throw;
      }
      result->container = static_cast<uint8_t*>(code);
      result->containerSize = size;
      break;
    }
    default: {
      const std::optional<Stage> stage = StageFromNumber(StageOrder::kSourceKind, request.kind);
      // A kind that maps to no stage answers null, not a failure result with a log.
      if (!stage) return nullptr;
      result = CompileGLSLShader(context, StageNumber(*stage, StageOrder::kCompilerStage), request, record, ws);
      break;
    }
  }
  // This is the kind after substitution, which can differ from the one the caller asked for.
  if (result != nullptr) result->resultKind = request.kind;
  return result;
}

// ---- entries

SCLCompileResult* SCLCompileShader(SCLContext* context, const SCLCompileRequest& request,
                                   ShaderCompileRecord& record, const void* extra) {
  if (context == nullptr) return nullptr;
  os::LockGuard guard(EntryLock());
  context->SettleThreadingFallback();
  // Results made after this mark belong to this call; settling from it leaves older pending
  // results alone.
  const size_t mark = context->PendingMark();
  try {
    SCLCompileResult* result = CompileShader(*context, request, record, extra, nullptr);
    if (result != nullptr) result->SyncErrorFlag();
    SCLCompileResult* const kept[] = {result};
    context->SettlePending(mark, kept);
    return result;
  } catch (...) {
    // Frees whatever the failed compile made before the error result is built.
    context->SettlePending(mark, {});
  }
  try {
    SCLCompileResult* result = context->NewResult();
    result->MakeError();
    // The exception path reports the caller's own kind, as a substituted one is lost with the
    // throw.
    result->resultKind = request.kind;
    result->SyncErrorFlag();
    SCLCompileResult* const kept[] = {result};
    context->SettlePending(mark, kept);
    return result;
  } catch (...) {
    // Even the small error result could not be made, so null is the last answer left.
    context->SettlePending(mark, {});
    return nullptr;
  }
}

SCLLinkResult* SCLLinkProgram(SCLContext* context, const ProgramSources& sources, ShaderCompileRecord& record,
                              const void* earlierCompilers, const SCLLinkResult* earlierResult) {
  if (context == nullptr) return nullptr;
  os::LockGuard guard(EntryLock());
  context->SettleThreadingFallback();
  const size_t mark = context->PendingMark();
  // Shared by the normal and the error answer, so both get their flags set and their results taken
  // out of the pending cleanup. Slots of missing stages are null and are skipped.
  auto handOver = [&](SCLLinkResult* link) {
    for (SCLCompileResult* result : link->results) {
      if (result != nullptr) result->SyncErrorFlag();
    }
    context->SettlePending(mark, link->results);
    return link;
  };
  try {
    context->SetLeadingWords({0, 0});
    EnsureThreadPool();
    glsl::TPoolScope scope(CurrentCompilePool());
    SCLLinkResult* link =
        g_handlers.linkProgramStages
            ? g_handlers.linkProgramStages(*context, sources, record, earlierCompilers, earlierResult,
                                           context->Workspace())
            : MakeLinkError(*context, "the program link driver is not available.\n");
    // A null answer from the driver is treated like a throw: its results are freed and the six
    // error results below take its place.
    if (link != nullptr) return handOver(link);
    context->SettlePending(mark, {});
  } catch (...) {
    context->SettlePending(mark, {});
  }
  try {
    return handOver(MakeLinkError(*context));
  } catch (...) {
    context->SettlePending(mark, {});
    return nullptr;
  }
}

os::LockObject* EntriesLock() { return EntryLock(); }

void FreeCompileResult(SCLContext* context, SCLCompileResult* result) {
  if (result == nullptr) return;
  if (context != nullptr) {
    // The pending list is the entries' too: another thread may be in one.
    os::LockGuard guard(EntryLock());
    // Taken off the list before the free, so that a later settle cannot reach a deleted result.
    // The guard ends with this block, and the free itself runs outside it.
    context->Forget(result);
  }
  FreeResult(result);
}

}  // namespace orv::SCL
