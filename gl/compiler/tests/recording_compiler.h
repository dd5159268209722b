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

  bool FinishCallGraph() override {
    ++callGraphRuns;
    return callGraphResult;
  }
  void AssignInterfaceRegisters(bool side, int32_t mode) override { assigned.emplace_back(side, mode); }

  bool OnSymbol(glsl::TIntermSymbol* node) override {
    Record("symbol " + std::string(node->GetName()));
    PushOperand(GLOperand{});
    return false;
  }
  bool OnConstantUnion(glsl::TIntermConstantUnion*) override {
    Record("constant");
    PushOperand(GLOperand{});
    return false;
  }
  bool OnBinary(bool, glsl::TIntermBinary* node) override {
    Record("binary " + std::to_string(node->GetOp()));
    TraverseChild(node->GetLeft());
    TraverseChild(node->GetRight());
    PopOperand();
    PopOperand();
    PushOperand(GLOperand{});
    return false;
  }
  bool OnUnary(bool, glsl::TIntermUnary* node) override {
    Record("unary " + std::to_string(node->GetOp()));
    TraverseChild(node->GetOperand());
    PopOperand();
    PushOperand(GLOperand{});
    return false;
  }
  bool OnSelection(bool, glsl::TIntermSelection* node) override {
    Record("selection");
    const size_t depth = operandStack.size();
    TraverseChild(node->GetCondition());
    PopOperand();
    TraverseChild(node->GetTrueBlock());
    TraverseChild(node->GetFalseBlock());
    PopOperandsTo(depth);
    if (node->GetBasicType() != glsl::kTypeVoid) PushOperand(GLOperand{});
    return false;
  }
  bool OnAggregate(bool, glsl::TIntermAggregate* node) override {
    Record("aggregate " + std::to_string(node->GetOp()));
    const size_t depth = operandStack.size();
    for (glsl::TIntermNode* child : node->GetSequence()) TraverseChild(child);
    PopOperandsTo(depth);
    if (node->GetOp() != glsl::EOpSequence && node->GetBasicType() != glsl::kTypeVoid) PushOperand(GLOperand{});
    return false;
  }
  bool OnLoop(bool, glsl::TIntermLoop* node) override {
    Record("loop");
    const size_t depth = operandStack.size();
    TraverseChild(node->GetTest());
    TraverseChild(node->GetBody());
    TraverseChild(node->GetTerminal());
    PopOperandsTo(depth);
    return false;
  }
  bool OnBranch(bool, glsl::TIntermBranch* node) override {
    Record("branch " + std::to_string(node->GetFlowOp()));
    const size_t depth = operandStack.size();
    TraverseChild(node->GetExpression());
    PopOperandsTo(depth);
    return false;
  }
  bool OnSwitch(glsl::TIntermSwitch*) override {
    Record("switch");
    return false;
  }
  bool OnCase(glsl::TIntermCase*) override {
    Record("case");
    return false;
  }
  bool OnDefault(glsl::TIntermDefault*) override {
    Record("default");
    return false;
  }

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
