// The link sequence's translation steps over the real stage compilers.
#include "gl/program/translation_link_steps.h"

#include <algorithm>
#include <vector>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/linkinfo/interface_info.h"
#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"

namespace orv::SCL {
namespace {

std::vector<GLCompiler*> AsCompilers(std::span<GLStageCompiler* const> stages) {
  return {stages.begin(), stages.end()};
}

// The fragment stage's colour outputs placed; the colour count.
bool CheckColourOutputs(GLFragmentCompiler& fragment, GLLinker& linker, int32_t& colourCount) {
  FragmentOutputSettings settings;
  settings.maxDrawBuffers = linker.Limits().maxDrawBuffers;
  settings.maxDualSourceDrawBuffers = linker.Limits().maxDualSourceDrawBuffers;
  settings.interfaceReport = fragment.translatorFlags.outputInterfaceReport != 0;
  ColourOutputs colours;
  if (!CheckFragmentOutputs(fragment, settings, colours)) return false;
  fragment.fragmentOutputs.clear();
  for (const ColourOutput& c : colours.list) fragment.fragmentOutputs.push_back({c.name, c.word, c.location});
  colourCount = colours.count;
  return true;
}

// A fragment stage after a geometry stage of several vertex streams that
// reads gl_StreamID takes its inputs once per stream.
bool ReadsStreams(const GLFragmentCompiler& fragment, const GLStageCompiler& previous) {
  return previous.Stage() == kStageGeometry && previous.vertexStreamCount > 1 &&
         fragment.symbolTables.inputSymbols.count("gl_StreamID") != 0;
}

// Links each stage's inputs to the outputs of the stage before it; the last
// stage maps its outputs to their semantics. Answers the colour count.
int32_t LinkStageInterfaces(GLLinker& linker, std::span<GLStageCompiler* const> stages) {
  int32_t colourCount = 0;
  GLStageCompiler* previous = nullptr;
  for (GLStageCompiler* stage : stages) {
    auto* fragment = dynamic_cast<GLFragmentCompiler*>(stage);
    if (!(fragment != nullptr ? CheckColourOutputs(*fragment, linker, colourCount) : stage->CheckOutputs()))
      linker.success = 0;
    if (previous == nullptr) {
      stage->MapFirstStageInputs();
    } else if (fragment != nullptr && ReadsStreams(*fragment, *previous)) {
      LinkFragmentInputsByStream(*fragment, linker, *previous);
    } else {
      if (!stage->LinkWithPreviousStage(*previous)) linker.success = 0;
      // Stream 0 is what the stage after a geometry stage reads.
      if (previous->Stage() == kStageGeometry && fragment != nullptr) previous->MapExtraStreamOutputs();
    }
    previous = stage;
  }
  if (previous != nullptr && previous->Stage() == kStageGeometry) previous->MapExtraStreamOutputs();
  if (previous != nullptr && !previous->BuildOutputSemanticMap()) linker.success = 0;
  return colourCount;
}

}  // namespace

void TranslationLinkSteps::MarkBlockMembersActive(GLStageCompiler& stage) { MarkOutputBlockMembersUsed(stage); }

void TranslationLinkSteps::MatchStageVariables(GLLinker& linker, std::span<GLStageCompiler* const> stages) {
  for (GLStageCompiler* stage : stages) PruneUnreachedSymbols(*stage);
  const int32_t colourCount = LinkStageInterfaces(linker, stages);
  if (linker.success != 1) return;
  const std::vector<GLCompiler*> compilers = AsCompilers(stages);
  ReconcileUniforms(linker, compilers);
  if (linker.success != 1) return;
  for (GLStageCompiler* stage : stages) {
    AssignConstantRegisters(*stage, 0, [stage](GLSymbol& s, int32_t next) { return stage->MapStageUniform(s, next); });
    // The uniform tables read the placement through the stage's own remap.
    for (const auto& [from, to] : stage->symbolMaps.patchRegisterMap) stage->uniformRegisterRemap[from] = to;
  }
  if (!NumberSamplers(linker, compilers)) linker.success = 0;
  if (linker.success != 1) return;
  NumberImages(linker, compilers, colourCount);
}

bool TranslationLinkSteps::FinishStageDeclarations(GLStageCompiler& stage, GLLinker& linker,
                                                   std::vector<uint32_t>& il, bool lastBeforeFragment) {
  // The stage's own declarations (fragment stream inputs, geometry and
  // compute properties) collect in headerTokens, and its own register
  // marks beside the compiler's.
  stage.headerTokens.clear();
  stage.GLStageCompiler::highestInputRegister = -1;
  stage.GLStageCompiler::highestOutputRegister = -1;
  StageLinkHooks hooks;
  hooks.declareProperties = [&stage](std::vector<uint32_t>& tokens) {
    stage.DeclareStageHeader();
    tokens.insert(tokens.end(), stage.headerTokens.begin(), stage.headerTokens.end());
    GLCompiler& base = stage;
    base.highestInputRegister = std::max(base.highestInputRegister, stage.GLStageCompiler::highestInputRegister);
    base.highestOutputRegister = std::max(base.highestOutputRegister, stage.GLStageCompiler::highestOutputRegister);
  };
  GLLinkOptions options = stage.linkOptions;
  if (auto* geometry = dynamic_cast<GLGeometryCompiler*>(&stage)) {
    options.maxStreamVertices = geometry->layout.maxVertices;
    geometry->EmitOutputWrites(lastBeforeFragment);
    hooks.streamEmitTokens = [geometry](uint32_t s) -> const std::vector<uint32_t>* {
      return s < static_cast<uint32_t>(kVertexStreams) ? geometry->StreamTokens(static_cast<int>(s)) : nullptr;
    };
  }
  const int32_t within = AssembleProgram(stage, options, il, linker, lastBeforeFragment, hooks);
  if (stage.assemblyOk == 0) linker.success = 0;
  return within != 0;
}

void TranslationLinkSteps::CollectUniformInfos(GLLinker& linker, std::span<GLStageCompiler* const> stages) {
  BuildUniformInfo(linker, AsCompilers(stages));
}

void TranslationLinkSteps::CollectProgramInterfaces(GLLinker& linker, std::span<GLStageCompiler* const> stages) {
  const std::vector<GLCompiler*> compilers = AsCompilers(stages);
  BuildInterfaceInfo(linker, compilers);
}

LinkSteps& TranslationLinkStepsInstance() {
  static TranslationLinkSteps steps;
  return steps;
}

}  // namespace orv::SCL
