/*
 * Compiles the text of an ARB vertex or fragment program into a result of the context. The text is
 * parsed and compiled to a program object, an adapter presents that object to a back end passed in
 * as a function, and the stage result that comes back is converted into the answer. Front-end
 * failures are answered through one helper before the back end is reached. The back end defined
 * here chooses stage code by chip generation and runs a single stage, with no linked program
 * around it.
 */
#include "gl/program/arb_compile.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "arb/arb_compiler.h"
#include "gl/backend/kivo/kivo_helper.h"
#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/vexan/vexan_helper.h"
#include "gl/backend/vexan/vexan_stages.h"
#include "gl/program/arb_backend_program.h"
#include "gl/program/backend_step.h"
#include "gl/program/context.h"

namespace orv::SCL {
namespace {

constexpr int32_t kExactPositionChips[] = {4, 5, 9, 11, 17, 22, 26, 27};

backend::BackendStage BackendStageOf(arb::ArbStage stage) {
  return stage == arb::ArbStage::kVertex ? backend::BackendStage::kVertex : backend::BackendStage::kFragment;
}

int32_t KindOf(arb::ArbStage stage) { return stage == arb::ArbStage::kVertex ? kKindArbVertex : kKindArbFragment; }

// A failed result of the context: status 1, `position`, `log`.
SCLCompileResult* Failed(SCLContext& context, arb::ArbStage stage, int32_t position, const std::string& log) {
  SCLCompileResult* result = context.NewResult();
  result->resultKind = KindOf(stage);
  result->status = kStatusFailure;
  result->errorWord = position;
  result->log.Free();
  result->log.Append(log.c_str());
  // Called once the other fields are in place, the same order ToLinkResult keeps.
  result->SyncErrorFlag();
  return result;
}

}  // namespace

bool IsExactPositionChip(const SCLContext& context) {
  return std::ranges::find(kExactPositionChips, context.ChipIndex()) != std::end(kExactPositionChips) ||
         context.IsFamilyInSetA();
}

arb::ArbCompileInput ArbCompileInputFor(const SCLContext& context, arb::ArbStage stage, const ResourceLimits& limits,
                                        const arb::ArbCompileSwitches& switches) {
  arb::ArbCompileInput input;
  input.stage = stage;
  // Only the address is stored, so the caller's limits must outlive the input and whatever is
  // built from it.
  input.limits = &limits;
  input.switches = switches;
  // The translation reads the switch as "exact position on this chip".
  input.switches.exactPosition = switches.exactPosition && IsExactPositionChip(context);
  input.chipGeneration0 = context.IsChipGeneration(0);
  return input;
}

// BackendContextFor sets the generation to 0, 1 or 2, so generation 2 is the one that falls
// through to the unsupported answer. Each path leaves its outcome in `result` and also returns a
// status.
int32_t CompileArbBackEnd(const ArbBackEndCall& call, backend::ArbProgram& program, backend::StageResult& result) {
  const backend::BackendContext context = BackendContextFor(call.context);
  const backend::BackendStage stage = BackendStageOf(call.stage);
  const bool vertex = call.stage == arb::ArbStage::kVertex;
  if (context.generation == 0)
    return backend::kivo::CompileKivoArbStage(stage, context, call.record, program, vertex ? &call.limits : nullptr,
                                              result);
  if (context.generation == 1) {
    // The object gets an empty program view because an ARB program is not part of a linked one. It
    // is given the caller's result to work on, so that result must outlive it.
    auto object = backend::vexan::CreateVexanStage(stage, context, backend::BackendOptions::From(call.record),
                                                   backend::kivo::EmptyProgramView(), backend::PatchTargetOptions{},
                                                   &result);
    // Only a vertex stage receives limits, matching the null passed for a fragment stage in the
    // generation 0 call.
    if (vertex) object->vertexLimits = call.limits;
    backend::vexan::BeiVexanHelper helper(context);
    return object->CompileArbProgram(program, helper);
  }
  // No ARB stage classes for this generation.
  result.resultKind = KindOf(call.stage);
  result.status = kStatusStageUnsupported;
  result.log.Free();
  result.log.Append(backend::UnsupportedText(stage));
  return result.status;
}

SCLCompileResult* CompileArbProgramText(SCLContext& context, arb::ArbStage stage, std::string_view text,
                                        const ShaderCompileRecord& record, const ResourceLimits& limits,
                                        const arb::ArbCompileSwitches& switches, ArbBackEndFn backEnd) {
  // These three are declared outside the try block because the parser and compiler die at its end,
  // while the error and the program are still needed below.
  std::unique_ptr<arb::ArbProgram> program;
  arb::ArbError error;
  bool compiled = false;
  try {
    const arb::ArbCompileInput input = ArbCompileInputFor(context, stage, limits, switches);
    arb::ArbParser parser(input, text);
    arb::ArbCompiler compiler(parser);
    // A failed parse skips the compile. The compiler works on the parser, so the single read of
    // parser.Error() afterwards serves for both steps.
    compiled = parser.Parse() && compiler.Compile();
    error = parser.Error();
    // Taken even when a step failed; the checks after the try block decide whether the program may
    // be used.
    program = compiler.TakeProgram();
  } catch (const std::bad_alloc&) {
    return Failed(context, stage, -1, kArbOutOfMemoryText);
  }
  // The error position decides; a stage that failed without one could not
  // allocate, and its half-built program goes no further.
  if (error.Failed()) return Failed(context, stage, error.position, arb::FormatArbLog(error));
  if (!compiled || !program) return Failed(context, stage, -1, kArbOutOfMemoryText);
  program->SetCompiled(true);
  // A failing error has already returned, so what is stored here is at most a warning. The adapter
  // can later read the program's text for its own failure messages.
  program->SetError(arb::FormatArbLog(error), error.position);
  // The cast depends on the stage being tested first and on the program having been compiled for
  // that same stage.
  if (stage == arb::ArbStage::kVertex && static_cast<const arb::ArbVertexProgram&>(*program).Empty())
    return Failed(context, stage, -1, "");

  // The adapter holds a reference to *program. Being declared later, it is destroyed before the
  // program it borrows.
  ArbBackendProgram adapter(*program);
  backend::StageResult stageResult;
  // The returned status is not needed, since ToLinkResult reads the one in stageResult.
  backEnd({context, record, limits, stage}, adapter, stageResult);
  return ToLinkResult(context, stageResult);
}

namespace {

SCLCompileResult* CompileRequest(SCLContext& context, arb::ArbStage stage, const SCLCompileRequest& request,
                                 ShaderCompileRecord& record, const void* extra) {
  const auto* limits = static_cast<const ResourceLimits*>(extra);
  if (!limits) return Failed(context, stage, -1, kArbNoLimitsText);
  // A null text becomes an empty view whatever the length says, so the parser never gets a null
  // pointer with a non-zero length.
  const std::string_view text =
      request.text ? std::string_view(request.text, request.length) : std::string_view();
  return CompileArbProgramText(context, stage, text, record, *limits, arb::ArbCompileSwitches{}, &CompileArbBackEnd);
}

}  // namespace

SCLCompileResult* CompileArbVertexProgram(SCLContext& context, const SCLCompileRequest& request,
                                          ShaderCompileRecord& record, const void* extra) {
  return CompileRequest(context, arb::ArbStage::kVertex, request, record, extra);
}

SCLCompileResult* CompileArbFragmentProgram(SCLContext& context, const SCLCompileRequest& request,
                                            ShaderCompileRecord& record, const void* extra) {
  return CompileRequest(context, arb::ArbStage::kFragment, request, record, extra);
}

}  // namespace orv::SCL
