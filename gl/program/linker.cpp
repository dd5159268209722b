// The link sequence of the program linker and its message writer.
#include "gl/program/linker.h"

#include "gl/program/stage_compilers.h"
#include "glsl/tree/diagnostics.h"

namespace orv::SCL {

// Without a context's limits a linker checks against the most generous
// generation's set; the link driver copies the context's own in.
GLLinker::GLLinker() : glsl::TLinker(&sink) { glsl::SetLimitsGeneration2(limits); }

// steps_ is a plain pointer that is not deleted here, so whoever calls SetSteps keeps the steps
// alive for as long as Link may run.
GLLinker::~GLLinker() = default;

int GLLinker::Report(int number, const char* first, const char* second, const char* third) {
  // Every argument up to the last given one is formatted; a null one reads "".
  const char* a = first != nullptr ? first : "";
  const char* b = second != nullptr ? second : "";
  const char* c = third != nullptr ? third : "";
  std::string text;
  if (third != nullptr)
    text = glsl::FormatDiagnostic3(number, a, b, c);
  else if (second != nullptr)
    text = glsl::FormatDiagnostic2(number, a, b);
  else if (first != nullptr)
    text = glsl::FormatDiagnostic1(number, a);
  else
    text = glsl::FormatDiagnostic(number);
  // A number without a catalogue record, or with a severity not tested below, goes out as
  // information and leaves success alone.
  int kind = glsl::kMsgInfo;
  if (const glsl::DiagnosticRecord* record = glsl::FindDiagnostic(number)) {
    if (record->severity == glsl::kSeverityWarning || record->severity == glsl::kSeverityDeprecated130) {
      kind = glsl::kMsgWarning;
    } else if (record->severity == glsl::kSeverityError) {
      kind = glsl::kMsgError;
      success = 0;
    }
  }
  sink.Message(kind, text, glsl::kNoLocation);
  // The answer is 0 whatever the severity, so a caller learns of an error from success.
  return 0;
}

void GLLinker::Fail(const std::string& text) {
  success = 0;
  sink.Message(glsl::kMsgError, text, glsl::kNoLocation);
}

// The pointer refers to the linker's own list, whose tokens the next link may change.
const std::vector<uint32_t>* GLLinker::GetStageILTokens(int32_t code) const {
  if (code < 0 || code >= kStageILLists) return nullptr;
  return &stageIL[static_cast<size_t>(code)];
}

// Link does not set success back to 1, so an error recorded before the call still fails it. Every
// early return leaves inProgress at 1.
bool GLLinker::Link(std::span<GLStageCompiler* const> stages) {
  inProgress = 1;
  lastBeforeFragment.assign(stages.size(), false);
  for (GLStageCompiler* stage : stages) {
    if (stage == nullptr) {
      Fail("a program stage is missing\n");
      return false;
    }
    stage->linker = this;
    if (!stage->FinishCallGraph()) {
      success = 0;
      return false;
    }
    // Missing steps are passed over here and reported after the loop, so a missing stage or a
    // failed call graph is answered first.
    if (steps_ != nullptr) steps_->MarkBlockMembersActive(*stage);
  }
  if (steps_ == nullptr) {
    Fail("the link steps of the GLSL translation are not available\n");
    return false;
  }
  steps_->MatchStageVariables(*this, stages);
  if (success == 0) return false;
  // This runs before the declarations are finished because it fills the uniform positions they
  // read.
  CheckUniformBlocks(stages);
  if (success == 0) return false;

  const size_t n = stages.size();
  const bool endsInFragment = n > 0 && stages[n - 1]->Stage() == kStageFragment;
  bool hasDomain = false, hasHull = false;
  for (size_t i = 0; i < n; ++i) {
    GLStageCompiler& stage = *stages[i];
    const int32_t code = stage.Stage();
    // True for the stage just before a closing fragment stage, or for a final stage that is not a
    // fragment one. With vertex, geometry, fragment (n = 3) only i = 1 gets it; a lone vertex
    // stage gets it at i = 0, a lone fragment stage does not.
    const bool last = (i + 2 == n && endsInFragment) || (i + 1 == n && code != kStageFragment);
    lastBeforeFragment[i] = last;
    std::vector<uint32_t>* il = code >= 0 && code < kStageILLists ? &stageIL[static_cast<size_t>(code)] : nullptr;
    if (il == nullptr || !steps_->FinishStageDeclarations(stage, *this, *il, last)) return false;
    // A failed stage does not end the loop: the later stages and the tables are still worked
    // through, and the last line answers false.
    if (stage.GetCompileResult() == 0) success = 0;
    hasDomain |= code == kStageTessEvaluation;
    hasHull |= code == kStageTessControl;
  }
  // Decided after the loop, since both flags need the whole stage list.
  if (hasDomain && !hasHull) BuildDefaultHullProgram();
  auto first = [&](int32_t code) { return FindStage(stages, code); };
  BuildAttributeTable(first(kStageVertex));
  steps_->CollectUniformInfos(*this, stages);
  BuildUniformTables(stages);
  if (GLStageCompiler* vertex = first(kStageVertex)) vertex->CollectVertexResources();
  BuildVertexResourceTable(first(kStageVertex));
  BuildVaryingTable(vertexVaryings, first(kStageVertex));
  BuildVaryingTable(geometryVaryings, first(kStageGeometry));
  BuildVaryingTable(domainVaryings, first(kStageTessEvaluation));
  CopyFragmentOutputs(stages);
  FindFlatFragmentInput(stages);
  for (GLStageCompiler* stage : stages)
    if (stage->Stage() == kStageFragment) fragmentStageValue = stage->fragmentStageValue;
  FindPrimitiveIdInput(stages);
  FindPointSizeOutput(stages);
  BuildImageTable(stages);
  BuildSamplerTable(stages);
  BuildStageResourceTables(stages);
  CollectBuiltInVaryingRegisters(stages);
  if (CopyLinkOptions().words[kLinkWordSeparable] != 0) steps_->CollectProgramInterfaces(*this, stages);
  if (success == 1) inProgress = 0;
  return success == 1;
}

}  // namespace orv::SCL
