// The IL vertex and fragment program handlers of the compile entry: the
// request's bytes (four per token) go to the back end's IL factories with
// the context's chip generation classes, and the back end's stage result
// becomes the answer (as a linked stage's is). A generation without stage
// classes answers its refusal text; bad IL fails with its status.
#pragma once

#include <cstdint>

#include "analysis/frontend/shader_compile_record.h"
#include "gl/program/compile_entries.h"

namespace orv::SCL {

SCLCompileResult* CompileIlVertexProgram(SCLContext& context, ShaderCompileRecord& record, const char* text,
                                         uint32_t length);
SCLCompileResult* CompileIlFragmentProgram(SCLContext& context, ShaderCompileRecord& record, const char* text,
                                           uint32_t length);

}  // namespace orv::SCL
