// The translator's small tree questions, asked with an analyser made on the
// stack for one question:
//   - AnalyzeLoop: can a counted `for` loop be unrolled at translation time,
//     and with which start, iteration count and step?
//   - Visit(function, true) then usesTexture: does a function body sample a
//     texture?
//
// The walk keeps its own stack, so a tree nested however deep (the front end
// accepts expressions 10,000 levels deep) cannot exhaust the call stack.
// A loop whose count reaches kMaxUnrollCount is not unrollable: such a loop
// may never end, and unrolling it would only make a huge program.
#pragma once

#include <cstdint>

#include "glsl/tree/handles.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {

class GLAnalyzer : public glsl::TCompiler {
 public:
  // Loops reaching this many iterations are not unrolled.
  static constexpr int32_t kMaxUnrollCount = 0xFFFF;

  GLAnalyzer(int32_t stage, glsl::TMessageSink* sink) : glsl::TCompiler(stage, sink) {}

  bool Compile(glsl::TIntermNode*, glsl::TSymbolStack&) override { return true; }

  // Visits node and everything below it (null does nothing). With topLevel
  // set, a call node itself is not looked into.
  void Visit(glsl::TIntermNode* node, bool topLevel);

  // True for `for (S = a; S op e; S step)` with int scalar constants a, e
  // and step, a body that never writes S (nor passes it to an out or inout
  // parameter) and holds no break, continue, return, discard or nested loop,
  // and a count below kMaxUnrollCount. init is the initialising binary node.
  bool AnalyzeLoop(glsl::TIntermNode* init, glsl::TIntermLoop* loop, int32_t& start, int32_t& count, int32_t& step);

  uint8_t analysing = 0;
  uint8_t unrollable = 0;
  int32_t loopSymbolId = 0;
  int32_t usesTexture = 0;

 private:
  void Forbid() {
    if (analysing) unrollable = 0;
  }
  bool IsLoopSymbol(const glsl::TIntermNode* node) const;
};

}  // namespace orv::SCL
