// switch statements with their case and default labels. The checks on the
// body's first and last items use the positions where labels were written,
// never a look at raw words (a register number can read like a label).
#include <algorithm>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {
namespace {

enum : int {
  kDiagSwitchNotScalar = 41,
  kDiagImplicitCast = 283,
  kDiagLabelAtEnd = 316,
  kDiagStatementBeforeLabel = 317,
};

// Gates just the statement-before-label check; a label at the end of the body is reported at every
// version.
constexpr int32_t kFirstLabelCheckVersion = 150;

// One component named: x alone, y alone, or at most one of z and w.
bool NamesOneComponent(uint32_t components) {
  const uint32_t x = SelectorOf(components, 0), y = SelectorOf(components, 1), z = SelectorOf(components, 2),
                 w = SelectorOf(components, 3);
  if (x != 0) return y == 0 && z == 0 && w == 0;
  if (y != 0) return z == 0 && w == 0;
  // With x and y empty, z alone, w alone or no component at all passes; only z and w together
  // fail.
  return z == 0 || w == 0;
}

// Label positions are offsets into this stream. Without a stream the count is 0 both before and
// after the body, so OnSwitch skips its two label checks.
size_t InstructionCount(GLCompiler& c) {
  const auto* stream = c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions);
  return stream == nullptr ? 0 : stream->size();
}

}  // namespace

bool GLCompiler::OnSwitch(glsl::TIntermSwitch* node) {
  if (node == nullptr || !compileOk) return false;
  const size_t depth = operandStack.size();
  TraverseChild(node->GetCondition());
  if (!compileOk || operandStack.size() <= depth) return false;
  GLOperand condition = operandStack.back();
  if (!NamesOneComponent(condition.components)) Report(kDiagSwitchNotScalar);
  if (!compileOk) {
    PopOperandsTo(depth);
    return false;
  }
  if (condition.symbol != nullptr && condition.symbol->typeDesc.basicKind == glsl::kTypeFloat) {
    Report2(kDiagImplicitCast, "float", "int");
    // The one selected component, read in every field.
    uint32_t selected = kSelX;
    // For v.z the loop stops at i = 2 and the z selector goes into all four fields, so the x
    // result of the conversion reads z.
    for (int i = 0; i < 4; ++i)
      if (SelectorOf(condition.components, i) != 0) {
        selected = SelectorOf(condition.components, i);
        break;
      }
    operandStack.back().SetSwizzle(selected, selected, selected, selected);
    GLOperand converted = WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeInt));
    converted.SetSwizzle(kSelX, 0, 0, 0);
    PushOperand(converted);
    EmitConversionFromStack(IlOp("ftoi"));
  }
  EmitUnaryFromStack(IlOp("switch"));
  PopOperandsTo(depth);

  // Taken after the switch word, so a label that opens the body starts exactly here. With start 40
  // and end 60, a label starting at 40 passes the first check, and a last label ending at 60 has
  // nothing after it and is reported.
  const size_t start = InstructionCount(*this);
  const size_t outerLabels = switchLabels_.size();
  TraverseChild(node->GetBody());
  PopOperandsTo(depth);
  const size_t end = InstructionCount(*this);
  if (end > start) {
    const auto first = std::find_if(switchLabels_.begin() + static_cast<std::ptrdiff_t>(outerLabels),
                                    switchLabels_.end(), [&](const LabelSpan& l) { return l.start == start; });
    if (version >= kFirstLabelCheckVersion && first == switchLabels_.end()) Report(kDiagStatementBeforeLabel);
    if (switchLabels_.size() > outerLabels && switchLabels_.back().end == end) Report(kDiagLabelAtEnd);
  }
  // Nested switches share this vector. Cutting it back to its size on entry keeps an inner
  // switch's labels from being taken for the outer switch's last one.
  switchLabels_.resize(outerLabels);
  EmitControlWord(IlOp("endswitch"));
  return false;
}

bool GLCompiler::OnCase(glsl::TIntermCase* node) {
  if (node == nullptr || !compileOk) return false;
  const size_t start = InstructionCount(*this);
  EmitControlWord(IlOp("case"));
  // A negative label keeps its two's complement bits: -1 is written as 0xFFFFFFFF.
  EmitControlWord(static_cast<uint32_t>(node->GetLabel()));
  switchLabels_.push_back({start, InstructionCount(*this)});
  return false;
}

// Records its span as a case does, so a default can open the body but is reported when it ends it.
bool GLCompiler::OnDefault(glsl::TIntermDefault* node) {
  if (node == nullptr || !compileOk) return false;
  const size_t start = InstructionCount(*this);
  EmitControlWord(IlOp("default"));
  switchLabels_.push_back({start, InstructionCount(*this)});
  return false;
}

}  // namespace orv::SCL
