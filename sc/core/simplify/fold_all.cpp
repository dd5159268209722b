// Whole-instruction constant folding: an add, multiply or truncation whose
// sources are all known constants becomes a move of one float literal.
#include <array>
#include <bit>
#include <cmath>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_bodies.h"
#include "sc/core/simplify/rule_support.h"

namespace orv::sc {

namespace {

uint32_t ApplyAbsModifier(const IRInst* inst, uint32_t i, uint32_t v) {
  return inst->GetOperandAbs(i) ? (v & 0x7fffffffu) : v;
}
uint32_t ApplyNegModifier(const IRInst* inst, uint32_t i, uint32_t v) {
  return inst->GetOperandNeg(i) ? (v ^ 0x80000000u) : v;
}

// The constant of every source at every written channel, modifiers applied;
// false unless all are known.
bool ReadAllConstants(const IRInst* inst, int32_t sources, std::array<std::array<uint32_t, 3>, 4>* out) {
  for (int32_t k = 1; k <= sources; ++k)
    if (!IsConstDef(inst->GetSourceInst(static_cast<uint32_t>(k)))) return false;
  bool any = false;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    for (int32_t k = 1; k <= sources; ++k) {
      const auto i = static_cast<uint32_t>(k);
      uint32_t v = 0;
      if (!SourceConstAt(inst, i, c, &v)) return false;
      (*out)[c][i] = ApplyNegModifier(inst, i, ApplyAbsModifier(inst, i, v));
    }
    any = true;
  }
  return any;
}

// The first channel computed fills all four positions; later ones their own.
void ReplaceByFloatLiteral(IRInst* inst, const std::array<uint32_t, 4>& values, Compiler* compiler) {
  // The modifiers were applied in the fold: the literal is read as it is.
  for (int32_t k = 1; k <= inst->NumSources(); ++k) {
    inst->SetSource(static_cast<uint32_t>(k), nullptr, true, compiler);
    inst->ResetOperand(static_cast<uint32_t>(k), compiler);
  }
  inst->SetOperandSwizzle(1, kIdentitySwizzle);
  inst->ChangeOpcode(IrOp::IrMovFloat, compiler);
  SetSourceLiteralFloat(inst, RuleCfg(compiler), 1, std::bit_cast<float>(values[0]), std::bit_cast<float>(values[1]),
                        std::bit_cast<float>(values[2]), std::bit_cast<float>(values[3]));
}

template <class Fold>
bool FoldWritten(IRInst* inst, int32_t sources, Compiler* compiler, Fold fold) {
  std::array<std::array<uint32_t, 3>, 4> constants{};
  if (!ReadAllConstants(inst, sources, &constants)) return false;
  std::array<uint32_t, 4> values{};
  bool first = true;
  for (uint32_t c = 0; c < 4; ++c) {
    if (!IsWrittenChannel(inst, c)) continue;
    uint32_t v = 0;
    if (!fold(constants[c].data(), &v)) return false;
    if (first) values.fill(v);
    values[c] = v;
    first = false;
  }
  ReplaceByFloatLiteral(inst, values, compiler);
  return true;
}

}  // namespace

bool FoldAllAddMul(IRInst* inst, Compiler* compiler) {
  return FoldWritten(inst, inst->NumSources(), compiler, [&](const uint32_t* sources, uint32_t* out) {
    return inst->info->FoldComponent(out, sources, compiler);
  });
}

bool FoldAllTrunc(IRInst* inst, Compiler* compiler) {
  return FoldWritten(inst, 1, compiler, [](const uint32_t* sources, uint32_t* out) {
    const float v = std::bit_cast<float>(sources[1]);
    const float down = std::floor(v);
    *out = std::bit_cast<uint32_t>(down >= 0.0f ? down : std::ceil(v));
    return true;
  });
}

}  // namespace orv::sc
