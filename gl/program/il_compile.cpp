/*
 * Both entry points run one helper and differ only in the back-end function they pass to it. The
 * helper picks a stage factory by the context's chip generation, runs that function on the raw
 * bytes and turns the stage result into the context's own result type. It owns the stage result,
 * which is freed on return, after the conversion.
 */
#include "gl/program/il_compile.h"

#include <memory>

#include "gl/backend/backend_object.h"
#include "gl/backend/kivo/kivo_stages.h"
#include "gl/backend/vexan/vexan_stages.h"
#include "gl/program/backend_step.h"

namespace orv::SCL {

namespace {

// The generation's IL-source stage objects; none for a generation whose
// classes do not exist (the factories then answer its refusal).
constexpr backend::StageObjectFactory kIlStageFactory[] = {&backend::kivo::MakeKivoIlStage,
                                                           &backend::vexan::MakeVexanIlStage};

using IlBackEndFn = backend::StageResult* (*)(const ShaderCompileRecord&, const void*, uint32_t,
                                              const backend::BackendContext&, backend::StageObjectFactory);

SCLCompileResult* CompileIlProgram(IlBackEndFn backEnd, SCLContext& context, const ShaderCompileRecord& record,
                                   const char* text, uint32_t length) {
  const backend::BackendContext backendContext = BackendContextFor(context);
  const auto generation = static_cast<std::size_t>(backendContext.generation);
  // The generation number indexes the table, so the table's order must follow it: 0 picks Kivo, 1
  // picks Vexan. With two entries, 2 or more gives a null factory, as does a negative number,
  // which the unsigned cast makes huge.
  const backend::StageObjectFactory factory =
      generation < std::size(kIlStageFactory) ? kIlStageFactory[generation] : nullptr;
  // Without text there are no tokens: the back end fails it.
  const std::unique_ptr<backend::StageResult> result(backEnd(record, text, length, backendContext, factory));
  return ToLinkResult(context, *result);
}

}  // namespace

SCLCompileResult* CompileIlVertexProgram(SCLContext& context, ShaderCompileRecord& record, const char* text,
                                         uint32_t length) {
  return CompileIlProgram(&backend::CompileILVertexBackEnd, context, record, text, length);
}

SCLCompileResult* CompileIlFragmentProgram(SCLContext& context, ShaderCompileRecord& record, const char* text,
                                           uint32_t length) {
  return CompileIlProgram(&backend::CompileILFragmentBackEnd, context, record, text, length);
}

}  // namespace orv::SCL
