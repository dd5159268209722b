// Compiled once for every test, fuzz target and benchmark that uses the
// test stage compilers: their virtual functions and tables live here
// instead of in each file that includes the header.
#include "gl/compiler/tests/recording_compiler.h"

namespace orv::SCL::testing {

// Logs each visited node and keeps the operand stack balanced with blank operands, so traversal
// can be tested without emitting code. A visit records its node before it walks the children,
// which puts parents ahead of children in the log, and returns false because it has done the
// walking itself. Expressions leave one operand in place of those their children pushed;
// statements cut the stack back to the depth they found.
RecordingCompiler::~RecordingCompiler() = default;

// Counts the calls and returns a result the test can set, so a failing call graph can be
// simulated.
bool RecordingCompiler::FinishCallGraph() {
  ++callGraphRuns;
  return callGraphResult;
}

void RecordingCompiler::AssignInterfaceRegisters(bool side, int32_t mode) { assigned.emplace_back(side, mode); }

bool RecordingCompiler::OnSymbol(glsl::TIntermSymbol* node) {
  Record("symbol " + std::string(node->GetName()));
  PushOperand(GLOperand{});
  return false;
}

bool RecordingCompiler::OnConstantUnion(glsl::TIntermConstantUnion*) {
  Record("constant");
  PushOperand(GLOperand{});
  return false;
}

// Each child has to leave exactly one operand: the two pops and one push then replace both with a
// single result. A child that left none would make a pop take an operand belonging to an outer
// expression, or hit the empty stack error.
bool RecordingCompiler::OnBinary(bool, glsl::TIntermBinary* node) {
  Record("binary " + std::to_string(node->GetOp()));
  TraverseChild(node->GetLeft());
  TraverseChild(node->GetRight());
  PopOperand();
  PopOperand();
  PushOperand(GLOperand{});
  return false;
}

bool RecordingCompiler::OnUnary(bool, glsl::TIntermUnary* node) {
  Record("unary " + std::to_string(node->GetOp()));
  TraverseChild(node->GetOperand());
  PopOperand();
  PushOperand(GLOperand{});
  return false;
}

// The condition's operand is popped on its own. The blocks may leave operands or none, so the
// stack is cut back to the depth at entry, and only a selection with a value, such as a ternary,
// pushes a result.
bool RecordingCompiler::OnSelection(bool, glsl::TIntermSelection* node) {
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

// A sequence never leaves an operand, whatever its type says, and neither does a void call.
bool RecordingCompiler::OnAggregate(bool, glsl::TIntermAggregate* node) {
  Record("aggregate " + std::to_string(node->GetOp()));
  const size_t depth = operandStack.size();
  for (glsl::TIntermNode* child : node->GetSequence()) TraverseChild(child);
  PopOperandsTo(depth);
  if (node->GetOp() != glsl::EOpSequence && node->GetBasicType() != glsl::kTypeVoid) PushOperand(GLOperand{});
  return false;
}

bool RecordingCompiler::OnLoop(bool, glsl::TIntermLoop* node) {
  Record("loop");
  const size_t depth = operandStack.size();
  TraverseChild(node->GetTest());
  TraverseChild(node->GetBody());
  TraverseChild(node->GetTerminal());
  PopOperandsTo(depth);
  return false;
}

// The operand of a returned value is dropped again, since a branch is a statement.
bool RecordingCompiler::OnBranch(bool, glsl::TIntermBranch* node) {
  Record("branch " + std::to_string(node->GetFlowOp()));
  const size_t depth = operandStack.size();
  TraverseChild(node->GetExpression());
  PopOperandsTo(depth);
  return false;
}

// Records the switch alone; neither its condition nor its body is walked from here.
bool RecordingCompiler::OnSwitch(glsl::TIntermSwitch*) {
  Record("switch");
  return false;
}

bool RecordingCompiler::OnCase(glsl::TIntermCase*) {
  Record("case");
  return false;
}

bool RecordingCompiler::OnDefault(glsl::TIntermDefault*) {
  Record("default");
  return false;
}

}  // namespace orv::SCL::testing
