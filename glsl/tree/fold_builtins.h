// Build-time evaluation of built-in calls with two or more constant
// arguments, and the walk that writes the values of a constant constructor
// or initialiser into a target array.
#pragma once

#include <cstdint>

#include "glsl/tree/const_value.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/types.h"

namespace orv::glsl {

// A constant node for the call `op` over constant arguments, or null (never
// reports).
TIntermConstantUnion* FoldBuiltInCall(int op, const TIntermAggregate::Sequence& args, TMessageSink& sink);

// True when the aggregate is a constructor and every child has constant
// values.
bool IsConstantConstructor(TIntermAggregate* aggregate);

// Walks `root` writing the values for `type` into `target` (sized for the
// type's component count). True when a node that cannot be constant was met.
bool ParseConstTree(TIntermNode* root, TConstValue* target, int op, const TType& type, bool singleArgument,
                    TMessageSink& sink);

class TConstTraverser : public TIntermTraverser {
 public:
  TConstTraverser(TConstValue* target, const TType& type, int op, bool singleArgument, TMessageSink& sink);

  bool OnSymbol(TIntermSymbol* node) override;
  bool OnConstantUnion(TIntermConstantUnion* node) override;
  bool OnBinary(bool pre, TIntermBinary* node) override;
  bool OnUnary(bool pre, TIntermUnary* node) override;
  bool OnSelection(bool pre, TIntermSelection* node) override;
  bool OnAggregate(bool pre, TIntermAggregate* node) override;
  bool OnLoop(bool pre, TIntermLoop* node) override;
  bool OnBranch(bool pre, TIntermBranch* node) override;
  bool OnSwitch(TIntermSwitch*) override { return false; }
  bool OnCase(TIntermCase*) override { return false; }
  bool OnDefault(TIntermDefault*) override { return false; }

  bool Error() const { return error_; }
  int64_t Index() const { return index_; }

 private:
  void Copy(const TConstValue* source, int64_t count);
  void Fail(int kind, const std::string& text, int32_t line, bool setError);

  int64_t index_ = 0;
  TConstValue* target_;
  TType type_;
  int64_t targetCount_;
  int constructorOp_;
  bool singleArgument_;
  TMessageSink& sink_;
  bool error_ = false;
  int64_t constructorSize_ = 0;
  bool constructorIsMatrix_ = false;
  int constructorRows_ = 0;
  int constructorColumns_ = 0;
};

}  // namespace orv::glsl
