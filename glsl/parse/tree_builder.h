// The one factory of GLSL tree nodes: plain node creation, the implicit and
// explicit conversions of operands, folding of nodes over constants at build
// time, and the dropping of dead branches under constant conditions.
#pragma once

#include <cstdint>
#include <string_view>

#include "glsl/tree/const_value.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/types.h"

namespace orv::glsl {

class TParseState;

// Swizzle component offsets as the field selection produces them.
struct TVectorFields {
  int32_t offsets[4] = {0, 0, 0, 0};
  int32_t num = 0;
};

// Where the tree dump goes after it is written to the sink: the translator's
// debug dump streams. Null in the builder means no dump streams exist.
class TDebugDumpOutput {
 public:
  virtual ~TDebugDumpOutput() = default;
  virtual void Write(int stream, std::string_view text) = 0;
  virtual void FlushAll() = 0;
};

// Constructor operator of a type, or 0 (EOpNull) when it has none.
int GetConstructorOp(const TType& type);

class TTreeBuilder {
 public:
  TTreeBuilder(TMessageSink* sink, TParseState* parseState) : sink(sink), parseState(parseState) {}

  TIntermSymbol* NewSymbolNode(int32_t id, std::string_view name, const TType& type, int32_t line,
                               TConstValue* values = nullptr);
  TIntermConstantUnion* NewConstantNode(TConstValue* values, const TType& type, int32_t line);
  // The node, a conversion node or constant, or null when not convertible.
  TIntermTyped* ConvertNode(int op, const TType& target, TIntermTyped* node);
  TIntermTyped* MakeOperatorAggregate(TIntermNode* node, int op, int32_t line);
  TIntermAggregate* AppendToAggregate(TIntermNode* left, TIntermNode* right, int32_t line);
  TIntermAggregate* NewAggregate(TIntermNode* node, int32_t line);
  TIntermTyped* NewCommaNode(TIntermTyped* left, TIntermTyped* right, int32_t line);
  TIntermAggregate* NewSwizzleAggregate(const TVectorFields& fields, int32_t line);
  TIntermBinary* NewIndexNode(int op, TIntermTyped* base, TIntermTyped* index, int32_t line);
  TIntermTyped* NewUnaryNode(int op, TIntermNode* operand, int32_t line, TSymbolStack* symbols = nullptr);
  TIntermTyped* NewSelectionNode(TIntermTyped* condition, TIntermTyped* trueExpr, TIntermTyped* falseExpr,
                                 int32_t line);
  TIntermNode* NewIfNode(TIntermTyped* condition, TIntermNode* thenNode, TIntermNode* elseNode, int32_t line);
  TIntermLoop* NewLoopNode(TIntermNode* body, TIntermTyped* test, TIntermTyped* terminal, bool testFirst,
                           int32_t line);
  TIntermBranch* NewBranchNode(int op, TIntermTyped* expression, int32_t line);
  TIntermBranch* NewBranchNode(int op, int32_t line) { return NewBranchNode(op, nullptr, line); }
  void DumpTree(TIntermNode* root, TDebugDumpOutput* output);
  bool MakeRootSequence(TIntermNode* root);

  // Two-operand operators and assignments, with the parse state's checks
  // (defined with the expression checks).
  TIntermTyped* NewBinaryOperator(int op, TIntermTyped* left, TIntermTyped* right, int32_t line,
                                  TSymbolStack* symbols = nullptr);
  TIntermTyped* NewAssignment(int op, TIntermTyped* target, TIntermTyped* value, bool atGlobalScope, int32_t line);

  // Folding entry points over the builder's sink.
  TIntermConstantUnion* FoldConversion(int basic, TIntermTyped* node);
  TConstValue* ConvertConstArray(int basic, const TConstValue* array, const TType& type, int32_t line);
  TIntermConstantUnion* FoldBuiltInCall(int op, const TIntermAggregate::Sequence& args);
  bool ParseConstTree(int32_t line, TIntermNode* root, TConstValue* target, int op, const TType& type,
                      bool singleArgument);

  TMessageSink* sink;
  TParseState* parseState;

 private:
  TIntermTyped* WrapCondition(TIntermTyped* condition, int32_t line);
};

}  // namespace orv::glsl
