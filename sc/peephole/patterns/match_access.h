// What the pattern predicates and hooks of the first families read from a
// match: examined instructions by pattern node, the operands bound to
// pattern sources, immediates as 64-bit values, and the float-strict test.
#pragma once

#include <cstdint>

#include "sc/peephole/peephole_optimizer.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::patterns {

inline SCInst* MatchedNode(const PeepholeMatch& m, uint32_t node) {
  return m.Matched(m.pattern->matchNodes[node]);
}
inline SCInst* MatchedRoot(const PeepholeMatch& m) { return m.Matched(m.pattern->root); }
inline SCInst* Replacement(const PeepholeMatch& m, uint32_t node) {
  return m.Matched(m.pattern->replaceNodes[node]);
}

// The examined operand bound to source `src` of match node `node`.
inline const SCOperand* BoundSource(const PeepholeMatch& m, uint32_t node, uint32_t src) {
  return m.Bound(m.pattern->matchNodes[node]->GetSrcOperand(src));
}

inline bool IsImmediate(const SCOperand* o) { return o && o->kind == SCOperandKind::Immediate; }

// Both value words of an immediate, low first; 0 for anything else.
inline uint64_t Immediate64(const SCOperand* o) { return IsImmediate(o) ? o->Value64() : 0; }
inline uint32_t ImmediateLow(const SCOperand* o) { return static_cast<uint32_t>(Immediate64(o)); }
inline uint32_t ImmediateHigh(const SCOperand* o) { return static_cast<uint32_t>(Immediate64(o) >> 32); }

inline uint64_t BoundImmediate(const PeepholeMatch& m, uint32_t node, uint32_t src) {
  return Immediate64(BoundSource(m, node, src));
}

inline void SetCondition(SCInst* inst, int32_t condition) {
  if (auto* c = dynamic_cast<SCInstVectorOpc*>(inst)) c->condition = condition;
  if (auto* c = dynamic_cast<SCInstConditional*>(inst)) c->condition = condition;
}

// Float results must stay exact: the shader is strict, or the instruction
// is exempt from relaxed float.
inline bool InstFloatStrict(Compiler* compiler, const SCInst* inst) {
  if (!compiler->scShaderInfo || compiler->scShaderInfo->IsIeeeMode()) return true;
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v && v->relaxedExempt;
}

}  // namespace orv::sc::patterns
