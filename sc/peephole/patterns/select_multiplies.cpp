// Multiplies and selects: the float rows that drop IEEE products (0 x inf,
// the sign of a zero, flushed denormals) apply only where the multiply keeps
// all denormals or the shader's float rules are relaxed for it.
#include "sc/peephole/patterns/arithmetic_patterns.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/shader_info.h"

namespace orv::sc {

bool MultiplyFloatRulesRelaxed(PeepholeMatch& match) {
  const SCInst* root = match.Matched(match.pattern->root);
  const SCInstVectorAlu* v = root ? root->AsVectorAlu() : nullptr;
  if (!v) return false;
  if (v->denormMode == kDenormKeepAll) return true;
  const Compiler* compiler = match.GetCompiler();
  const bool strict = !compiler->scShaderInfo || compiler->scShaderInfo->IsIeeeMode() || v->relaxedExempt;
  return !strict;
}

}  // namespace orv::sc
