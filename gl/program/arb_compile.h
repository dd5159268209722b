// The ARB vertex and fragment program drivers: parse and compile the text,
// then either answer a failed result or hand the program object to the back
// end, whose stage result becomes the answer.
//
// Contract:
// - A recorded error (parse or compile) answers status 1, its byte position
//   and the log "line %d: %s" (lines 0-9999) or the bare message; a warning
//   alone does not stop the compile.
// - A stage that fails without recording an error (an allocation) answers
//   status 1 with "out of memory": a half-built program never reaches the
//   back end.
// - A vertex program with no instruction and no position-invariant option
//   answers status 1 with an empty log and position -1; the back end is not
//   called.
// - Otherwise the back end's stage result is moved into a result of the
//   context (as a linked stage's is).
// - Results are made through the context; bad input never throws out of a
//   driver except what the entry itself catches.
#pragma once

#include <cstdint>
#include <string_view>

#include "analysis/frontend/resource_limits.h"
#include "analysis/frontend/shader_compile_record.h"
#include "arb/arb_parser.h"
#include "gl/backend/arb_program.h"
#include "gl/backend/backend_object.h"
#include "gl/program/compile_entries.h"

namespace orv::SCL {

// The log of a compile that ran out of memory.
inline constexpr char kArbOutOfMemoryText[] = "out of memory";
// The log of an ARB request without the stage's resource limits.
inline constexpr char kArbNoLimitsText[] = "the ARB compiler needs the stage's resource limits.\n";

// What the back end is handed besides the program.
struct ArbBackEndCall {
  SCLContext& context;
  const ShaderCompileRecord& record;
  const ResourceLimits& limits;  // the stage's limits
  arb::ArbStage stage;
};
// Compiles the program into `result` and answers its status.
using ArbBackEndFn = int32_t (*)(const ArbBackEndCall& call, backend::ArbProgram& program,
                                 backend::StageResult& result);

// The product's back end: the context's generation picks the stage class
// (0 Kivo, 1 Vexan); a generation without ARB classes answers status 12
// with the stage's not-supported text.
int32_t CompileArbBackEnd(const ArbBackEndCall& call, backend::ArbProgram& program, backend::StageResult& result);

// The exact-position transform's chips: indices 4, 5, 9, 11, 17, 22, 26,
// 27 and the family set A.
bool IsExactPositionChip(const SCLContext& context);

// The compile input of a request: the context's generation 0 and the
// caller's switches, the exact-position switch kept only on its chips.
arb::ArbCompileInput ArbCompileInputFor(const SCLContext& context, arb::ArbStage stage, const ResourceLimits& limits,
                                        const arb::ArbCompileSwitches& switches);

// One driver call over a text of `stage`.
SCLCompileResult* CompileArbProgramText(SCLContext& context, arb::ArbStage stage, std::string_view text,
                                        const ShaderCompileRecord& record, const ResourceLimits& limits,
                                        const arb::ArbCompileSwitches& switches, ArbBackEndFn backEnd);

// The compile entry's handlers (ArbCompileFn): `extra` is the stage's
// const ResourceLimits*; the switches are all clear.
SCLCompileResult* CompileArbVertexProgram(SCLContext& context, const SCLCompileRequest& request,
                                          ShaderCompileRecord& record, const void* extra);
SCLCompileResult* CompileArbFragmentProgram(SCLContext& context, const SCLCompileRequest& request,
                                            ShaderCompileRecord& record, const void* extra);

}  // namespace orv::SCL
