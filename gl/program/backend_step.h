// The back-end step of a linked program, on the calling thread: builds the
// program's stage set (the chip generation's back-end objects), compiles
// fragment, geometry, domain, hull, vertex and compute in that order (each
// stage that lacks a good result; the fragment stage hands its state to the
// vertex stage's record first), gives every stage that compiled its
// container or flat output, and answers the program's link result. It is the
// program link driver's back-end service.
//
// Only a stage whose own status is 0 gets a container: a stage whose
// preparation failed never reached the hardware compiler and keeps its
// failure. A stage the hardware compiler refused keeps status 12 and the
// text of its kind ("Fragment Shader not supported by HW" and the others).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gl/backend/backend_object.h"
#include "gl/backend/stage_preparation.h"
#include "gl/backend/uniform_layout.h"
#include "gl/program/link_driver.h"

namespace orv::SCL {

// The back-end context of a front-end context's chip.
backend::BackendContext BackendContextFor(const SCLContext& context);

// Moves a back-end result (container, log, status, kind, shader
// information) into a new result of the context; a log that does not end
// a line gets its newline.
SCLCompileResult* ToLinkResult(SCLContext& context, backend::StageResult& from);

// Compiles the set's present stages on one thread in the step's order and
// answers the objects it compiled, in that order.
std::vector<backend::BeiBase*> RunStageSetOnOneThread(backend::BeiStageSet& set, backend::BeiHelper& helper);

class BackEndWorkers;
// The same on the context's back-end workers (one helper per stage), with
// the same code: the fragment stage's state reaches the vertex stage before
// it compiles, and each stage's helper starts from the description the stage
// before it left. A stage whose worker cannot start runs on the calling
// thread and sets `workerFailed`.
std::vector<backend::BeiBase*> RunStageSetThreaded(backend::BeiStageSet& set, BackEndWorkers& workers,
                                                   bool& workerFailed);

// Gives every compiled object whose own status and hardware status are 0 and
// whose result is not good yet its output (flat form or container).
void StoreCompiledOutputs(const std::vector<backend::BeiBase*>& compiled);

// With the context's back-end flags or the set's flag word set, every good
// result of vertex, hull, geometry and fragment is marked (its last word 1);
// the domain result is left unmarked (0).
void MarkResults(const backend::BeiStageSet& set, SCLLinkResult& link);

// The linked program's samplers as the back end reads them: the sampler
// table's entries, each stage column's unit the resource number there; the
// shadow types marked.
std::vector<backend::LinkedSampler> LinkedSamplers(const GLLinker& linker);
// The linked uniform records as the back end reads them, each with its
// index in the list; initial values keep their 32-bit words. The records and
// `values` (one word list per uniform) must outlive the answer.
std::vector<backend::LinkedUniform> LinkedUniforms(const GLLinker& linker, std::vector<std::vector<uint32_t>>& values);
// The fragment outputs with their GL types and colour locations.
std::vector<backend::FragmentOutputItem> LinkedFragmentOutputs(const GLLinker& linker);

// The step itself (BackEndStepFn).
SCLLinkResult* RunBackEnd(SCLContext& context, GLLinker& linker, ShaderCompileRecord& record,
                          const StageShaderCounts& counts, const SCLLinkResult* earlierResults);

}  // namespace orv::SCL
