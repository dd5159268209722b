// Shift pairs of one kind, the scalar zero of a 64-bit xor, and the output
// modifiers of a move pushed into its source's definer or a following add.
#include <cmath>
#include <cstring>
#include <limits>

#include "sc/core/compiler.h"
#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/rule_access.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::rules {

namespace {

// Whether the output modifier of the instruction acts: it does only with
// the IEEE mode off, the shader's answer unless the instruction is exempt
// from the relaxed-float flag.
bool IeeeMode(const Compiler* compiler, const SCInst* inst) {
  if (!compiler->scShaderInfo || compiler->scShaderInfo->IsIeeeMode()) return true;
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  return v && v->relaxedExempt;
}

bool ScaleInRange(int32_t scale) { return scale >= -1 && scale <= 2; }

}  // namespace

bool ShiftPairSumPredicate(PeepholeMatch& m) {
  return (MatchedImm(m, 0, 1) & 31) + (MatchedImm(m, 1, 1) & 31) < 32;
}

void ShiftPairSumHook(PeepholeMatch& m) {
  if (SCInst* x = NewInst(m, 0)) {
    x->SetSrcImmed(1, (MatchedImm(m, 0, 1) & 31) + (MatchedImm(m, 1, 1) & 31), m.GetCompiler());
  }
}

void SXorToMovHook(PeepholeMatch& m) {
  SCInst* x = NewInst(m, 0);
  if (x && x->opcode == SCOpcode::s_mov_b64) x->SetSrcImmed64(0, 0, 0, m.GetCompiler());
}

bool CanPushDownOutputModifiers(PeepholeMatch& m) {
  const SCInst* mov = BoundInst(m, 0);
  const SCInstVectorAlu* mv = mov ? mov->AsVectorAlu() : nullptr;
  if (!mv || (!mv->clamp && mv->outputShift == 0)) return false;
  const SCOperand* x = mov->GetSrcOperand(0);
  if (!x || PeepholeUseCount(x) >= 2) return false;
  const SCInst* def = x->definer;
  if (!def || !def->block || !def->IsVectorAlu() || def->IsInterp()) return false;
  if (SCRow(def->opcode).dstType != SCType::Float) return false;
  const SCInstVectorAlu* dv = def->AsVectorAlu();
  if (!dv) return false;
  // The modifiers must act alike in both places.
  const Compiler* compiler = m.GetCompiler();
  if (IeeeMode(compiler, def) != IeeeMode(compiler, mov)) return false;
  if (dv->clamp && mv->outputShift != 0) return false;
  return ScaleInRange(int32_t{dv->outputShift} + mv->outputShift);
}

void PushDownOutputModifiersHook(PeepholeMatch& m) {
  const SCInst* mov = BoundInst(m, 0);
  const SCOperand* x = mov ? mov->GetSrcOperand(0) : nullptr;
  SCInst* def = x ? x->definer : nullptr;
  SCInstVectorAlu* dv = def ? def->AsVectorAlu() : nullptr;
  const SCInstVectorAlu* mv = mov ? mov->AsVectorAlu() : nullptr;
  if (!dv || !mv) return;
  dv->clamp = static_cast<uint8_t>(dv->clamp || mv->clamp);
  dv->outputShift = static_cast<int8_t>(dv->outputShift + mv->outputShift);
}

// Rescaling k is only right where both scales act.
bool MovScaleAddPredicate(PeepholeMatch& m) {
  const SCInst* mov = BoundInst(m, 0);
  const SCInst* add = BoundInst(m, 1);
  const SCInstVectorAlu* mv = mov ? mov->AsVectorAlu() : nullptr;
  const SCInstVectorAlu* av = add ? add->AsVectorAlu() : nullptr;
  if (!mv || !av) return false;
  const Compiler* compiler = m.GetCompiler();
  if (IeeeMode(compiler, mov) || IeeeMode(compiler, add)) return false;
  return ScaleInRange(int32_t{mv->outputShift} + av->outputShift);
}

void MovScaleAddHook(PeepholeMatch& m) {
  const SCInst* mov = BoundInst(m, 0);
  const SCInst* add = BoundInst(m, 1);
  SCInst* x = NewInst(m, 0);
  const SCInstVectorAlu* mv = mov ? mov->AsVectorAlu() : nullptr;
  const SCInstVectorAlu* av = add ? add->AsVectorAlu() : nullptr;
  SCInstVectorAlu* xv = x ? x->AsVectorAlu() : nullptr;
  if (!mv || !av || !xv) return;
  static constexpr long double kFactor[] = {2.0L, 1.0L, 0.5L, 0.25L};  // by the move's scale -1..2
  const int32_t a = mv->outputShift;
  if (a < -1 || a > 2) return;
  const uint32_t bits = MatchedImm(m, 1, 1);
  float k = 0;
  std::memcpy(&k, &bits, sizeof k);
  // Scaling by a power of two; a result past the float range is the
  // infinity the float product gives.
  const long double scaled = static_cast<long double>(k) * kFactor[a + 1];
  const float bound = std::numeric_limits<float>::max();
  const float kScaled = std::isnan(scaled)      ? k
                        : scaled > bound        ? std::numeric_limits<float>::infinity()
                        : scaled < -bound       ? -std::numeric_limits<float>::infinity()
                                                : static_cast<float>(scaled);
  x->SetSrcFloat(1, kScaled, m.GetCompiler());
  xv->outputShift = static_cast<int8_t>(a + av->outputShift);
}

}  // namespace orv::sc::rules
