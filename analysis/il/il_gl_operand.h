// What the IL encoders read of an operand of the GL compiler layer. The GL
// compiler's operand record implements this view; the encoders never see the
// compiler's own types, so the token format does not depend on that layer.
#pragma once

#include <cstdint>

namespace orv::il {

class GlOperandView {
 public:
  virtual ~GlOperandView() = default;

  // Four 3-bit component selectors in bits 0-11.
  virtual uint32_t SwizzleWord() const = 0;
  // 1 for an indexed operand, else the number of non-zero selector fields (0-4).
  virtual int ComponentCount() const = 0;
  // Register number of the symbol the operand names (a sampler's resource number).
  virtual uint32_t SymbolRegister() const = 0;
  // Kind of the symbol the operand names.
  virtual int SymbolKind() const = 0;
  // Third word of the operand: for a sampler non-zero when the instruction must
  // carry the resource-type word; for an indexed operand the register base.
  virtual int32_t RegisterBase() const = 0;
  virtual int32_t RegisterOffset() const = 0;
  // The sampler is addressed with texel (unnormalised) coordinates.
  virtual bool IsUnnormalizedSampler() const = 0;
  // IL resource-type code of the symbol's sampler or image type (0-13).
  virtual uint32_t ResourceTypeCode() const = 0;
};

}  // namespace orv::il
