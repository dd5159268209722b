// A test-only stage compiler: its visits record what they see, translate
// their children through TraverseChild and keep the operand stack balanced
// (an expression leaves one operand, a statement none).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/operators.h"

namespace orv::SCL::testing {

class RecordingCompiler : public GLCompiler {
 public:
  explicit RecordingCompiler(int32_t stage = kStageVertex) : GLCompiler(stage) {}
  ~RecordingCompiler() override;

  bool FinishCallGraph() override;
  void AssignInterfaceRegisters(bool side, int32_t mode) override;
  bool OnSymbol(glsl::TIntermSymbol* node) override;
  bool OnConstantUnion(glsl::TIntermConstantUnion*) override;
  bool OnBinary(bool, glsl::TIntermBinary* node) override;
  bool OnUnary(bool, glsl::TIntermUnary* node) override;
  bool OnSelection(bool, glsl::TIntermSelection* node) override;
  bool OnAggregate(bool, glsl::TIntermAggregate* node) override;
  bool OnLoop(bool, glsl::TIntermLoop* node) override;
  bool OnBranch(bool, glsl::TIntermBranch* node) override;
  bool OnSwitch(glsl::TIntermSwitch*) override;
  bool OnCase(glsl::TIntermCase*) override;
  bool OnDefault(glsl::TIntermDefault*) override;

  std::vector<std::string> seen;
  std::vector<int32_t> lines;
  std::vector<std::pair<bool, int32_t>> assigned;
  int callGraphRuns = 0;
  bool callGraphResult = true;
  int deepestNesting = 0;

 private:
  void Record(std::string what) {
    seen.push_back(std::move(what));
    lines.push_back(currentLine);
    if (WalkNesting() > deepestNesting) deepestNesting = WalkNesting();
  }
};

}  // namespace orv::SCL::testing
