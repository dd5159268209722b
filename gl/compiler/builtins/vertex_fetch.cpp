// Vertex fetches: the built-in stands for an input the vertex stage has
// already declared, found by the sampler's register and the index.
#include "gl/compiler/builtins/texture_builtins.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

constexpr int kDiagVertexFetchMisused = 56;

// The special inputs an index may be, and the factor each selects.
int32_t FactorOfIndexKind(int32_t kind) {
  switch (kind) {
    case kSymQuadIndex: return 2;
    case kSymQuadIndexAlt: return 3;
    case kSymQuadIndexAlt2: return 4;
    default: return 0;
  }
}

}  // namespace

void EmitVertexFetch(GLCompiler& compiler, glsl::TIntermAggregate& node, VertexFetchLookup lookup) {
  if (node.GetSequence().size() != 2) {
    compiler.Report(kDiagVertexFetchMisused);
    return;
  }
  for (glsl::TIntermNode* argument : node.GetSequence()) {
    if (!compiler.compileOk) return;
    compiler.TraverseChild(argument);
  }
  if (!compiler.compileOk) return;
  const GLOperand index = compiler.PopOperand();
  const GLOperand sampler = compiler.PopOperand();
  const int32_t factor = index.symbol != nullptr ? FactorOfIndexKind(index.symbol->kind) : 0;
  if (factor == 0 || sampler.symbol == nullptr) {
    compiler.Report(kDiagVertexFetchMisused);
    return;
  }
  const int64_t key = int64_t{sampler.symbol->registerNumber} * factor + SelectorOf(index.components, 0);
  GLSymbol* input = lookup != nullptr ? lookup(compiler, key) : nullptr;
  if (input == nullptr) {
    // No declared input answers this sampler and index.
    compiler.Report(kDiagVertexFetchMisused);
    return;
  }
  compiler.NoteUsingFunction(*input);
  GLOperand operand;
  operand.symbol = input;
  compiler.ResetOperandSwizzle(operand);
  compiler.PushOperand(operand);
}

}  // namespace orv::SCL
