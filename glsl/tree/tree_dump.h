// Text dump of a GLSL tree: one indented line per node, written as
// information messages to a message sink's debug log.
#pragma once

#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"

namespace orv::glsl {

class TOutputTraverser : public TIntermTraverser {
 public:
  explicit TOutputTraverser(TMessageSink& sink) : TIntermTraverser(true, false, false), sink_(sink) {}

  bool OnSymbol(TIntermSymbol* node) override;
  bool OnConstantUnion(TIntermConstantUnion* node) override;
  bool OnBinary(bool pre, TIntermBinary* node) override;
  bool OnUnary(bool pre, TIntermUnary* node) override;
  bool OnSelection(bool pre, TIntermSelection* node) override;
  bool OnAggregate(bool pre, TIntermAggregate* node) override;
  bool OnLoop(bool pre, TIntermLoop* node) override;
  bool OnBranch(bool pre, TIntermBranch* node) override;
  bool OnSwitch(TIntermSwitch* node) override;
  bool OnCase(TIntermCase* node) override;
  bool OnDefault(TIntermDefault* node) override;

 private:
  // Location of the node and two blanks per level of depth.
  void Indent(const TIntermNode* node);
  void Text(std::string_view text);
  // A labelled child line then its tree; `missing` stands in for an absent
  // child, or nothing is written when it is null too.
  void Child(const TIntermNode* node, TIntermNode* child, const char* label, const char* missing);
  void InternalError(int diagnosticId, int32_t location);

  TMessageSink& sink_;
};

// Dumps the tree under root into the sink (nothing for null).
void DumpTree(TIntermNode* root, TMessageSink& sink);

}  // namespace orv::glsl
