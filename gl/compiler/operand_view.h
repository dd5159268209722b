// The IL encoders' view of a translator operand (sampler words of resource
// instructions, component counts of opcode controls, the index register a
// mova loads).
#pragma once

#include "analysis/il/il_gl_operand.h"
#include "gl/compiler/operand.h"

namespace orv::SCL {

class GLOperandView final : public il::GlOperandView {
 public:
  explicit GLOperandView(const GLOperand& operand) : operand_(operand) {}

  uint32_t SwizzleWord() const override { return operand_.components & operand_bits::kSelectorMask; }
  int ComponentCount() const override { return operand_.ComponentCount(); }
  uint32_t SymbolRegister() const override;
  int SymbolKind() const override;
  // The one index register of the operand: the encoders add base and offset,
  // so the offset is always 0 and never moves the register a mova loads.
  int32_t RegisterBase() const override { return operand_.indexReg > 0 ? operand_.indexReg : operand_.altIndexReg; }
  int32_t RegisterOffset() const override { return 0; }
  // Sampler resource types arrive with the sampler declarations; no emitter
  // writes resource instructions before then, so these answer the plain case.
  bool IsUnnormalizedSampler() const override { return false; }
  uint32_t ResourceTypeCode() const override { return 0; }

 private:
  const GLOperand& operand_;
};

}  // namespace orv::SCL
