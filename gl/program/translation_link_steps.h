// The product's link steps: the GL compiler's link-time consolidation and
// program assembly (gl/compiler/link) behind the linker's LinkSteps, with
// the stage hooks of this layer (interface pairing, stage properties,
// uniforms a stage places itself) handed in. What is not linked yet fails
// the link with a message naming it.
#pragma once

#include "gl/program/linker.h"

namespace orv::SCL {

class TranslationLinkSteps final : public LinkSteps {
 public:
  void MarkBlockMembersActive(GLStageCompiler& stage) override;
  void MatchStageVariables(GLLinker& linker, std::span<GLStageCompiler* const> stages) override;
  bool FinishStageDeclarations(GLStageCompiler& stage, GLLinker& linker, std::vector<uint32_t>& il,
                               bool lastBeforeFragment) override;
  void CollectUniformInfos(GLLinker& linker, std::span<GLStageCompiler* const> stages) override;
  void CollectProgramInterfaces(GLLinker& linker, std::span<GLStageCompiler* const> stages) override;
};

// The one shared instance (stateless); the link driver's default steps.
LinkSteps& TranslationLinkStepsInstance();

}  // namespace orv::SCL
