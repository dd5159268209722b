// A translate stage that also declares uniform-block variables the way the
// stage symbol visit does: block instances and members of packed or
// unlaid-out anonymous blocks one at a time.
#pragma once

#include <string>

#include "gl/compiler/linkinfo/uniform_blocks.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/translate_harness.h"

namespace orv::SCL::testing {

class BlockStage : public TranslateStage {
 public:
  using TranslateStage::TranslateStage;

  bool OnSymbol(glsl::TIntermSymbol* node) override {
    const glsl::TType& type = *node->GetTypePointer();
    if (type.GetQualifier() != glsl::kQualUniformBlock || symbolsById.count(node->GetId()) != 0)
      return TranslateStage::OnSymbol(node);
    GLSymbol* symbol = NewGLSymbol(type.IsArray(), type.StructFields() != nullptr || type.BlockFields() != nullptr);
    AdoptSymbol(symbol);
    symbol->name = std::string(node->GetName());
    DescribeType(symbol->typeDesc, type);
    symbol->typeDesc.basicKind = type.GetBasicType();
    symbol->dataTypeCode = static_cast<int32_t>(GetGLTypeEnum(type));
    DeclareUniformBlockSymbol(*this, symbol, node);
    symbolsById[node->GetId()] = symbol;
    PushOperand(WholeOperand(symbol));
    return false;
  }
};

}  // namespace orv::SCL::testing
