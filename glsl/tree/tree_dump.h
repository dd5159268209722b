// Text dump of a GLSL tree: one indented line per node, written as
// information messages to a message sink's debug log, or streamed to a
// writer as it is produced.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"

namespace orv::glsl {

// Receives the dump text piece by piece.
using TDumpWriter = std::function<void(std::string_view)>;

// Depth up to which a line is indented by two blanks per level; deeper lines
// start with their depth in brackets instead ("[4000] "), so the dump of a
// deep expression grows with its node count, not with the square of it.
inline constexpr int32_t kDumpIndentDepthLimit = 64;

class TOutputTraverser : public TIntermTraverser {
 public:
  // With a writer, the sink's debug log is handed to it whenever it has
  // grown past a few pages, and emptied.
  explicit TOutputTraverser(TMessageSink& sink, const TDumpWriter* writer = nullptr)
      : TIntermTraverser(true, false, false), sink_(sink), writer_(writer) {}

  // Hands what is left in the sink to the writer.
  void Flush();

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
  // Location of the node and two blanks per level of depth (or the depth).
  void Indent(const TIntermNode* node);
  void Text(std::string_view text);
  // A labelled child line then its tree; `missing` stands in for an absent
  // child, or nothing is written when it is null too.
  void Child(const TIntermNode* node, TIntermNode* child, const char* label, const char* missing);
  void InternalError(int diagnosticId, int32_t location);

  TMessageSink& sink_;
  const TDumpWriter* writer_;
};

// Dumps the tree under root into the sink (nothing for null).
void DumpTree(TIntermNode* root, TMessageSink& sink);

// Dumps the tree under root to `write` as it goes, holding at most a few
// pages of text at a time (nothing for null).
void DumpTree(TIntermNode* root, const TDumpWriter& write);

}  // namespace orv::glsl
