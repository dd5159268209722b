// The translation's link steps for linker tests: each step counted, the
// stage declarations answered with one token per stage, a type mismatch on
// request.
#pragma once

#include <span>
#include <vector>

#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"

namespace orv::SCL::testing {

class LinkStepsDouble : public LinkSteps {
 public:
  void MarkBlockMembersActive(GLStageCompiler&) override { ++marked; }
  void MatchStageVariables(GLLinker& l, std::span<GLStageCompiler* const>) override {
    if (failMatch) l.Report(kDiagTypesDiffer, "v");
  }
  bool FinishStageDeclarations(GLStageCompiler& s, GLLinker&, std::vector<uint32_t>& il, bool last) override {
    il.push_back(static_cast<uint32_t>(s.Stage()));
    lastFlags.push_back(last);
    return true;
  }
  void CollectUniformInfos(GLLinker&, std::span<GLStageCompiler* const>) override { ++uniformSteps; }
  void CollectProgramInterfaces(GLLinker&, std::span<GLStageCompiler* const>) override { ++interfaceSteps; }

  int marked = 0, uniformSteps = 0, interfaceSteps = 0;
  bool failMatch = false;
  std::vector<bool> lastFlags;
};

}  // namespace orv::SCL::testing
