// The IL encoders' view of a translator operand.
#include "gl/compiler/operand_view.h"

#include "gl/compiler/operand_tokens.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {

uint32_t GLOperandView::SymbolRegister() const {
  return static_cast<uint32_t>(SymbolRegisterBase(operand_.symbol));
}

int GLOperandView::SymbolKind() const { return operand_.symbol != nullptr ? operand_.symbol->kind : 0; }

}  // namespace orv::SCL
