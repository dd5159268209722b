// A subroutine-uniform array element chosen at run time. The call was
// written with its table index moved into a temporary from a literal; the
// index expression, translated after the call, is cut from the end of the
// stream and put, with a move of its value into that temporary, where the
// literal move was. Inside an implementation, a sampler array parameter
// indexed at run time adds the number its caller passed.
#include <string>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/functions/function_links.h"
#include "gl/compiler/functions/subroutines.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {

void GLCompiler::IndexFunctionArrayIndirect(glsl::TIntermBinary* node) {
  if (node == nullptr || !compileOk) return;
  const SubroutineIndexMove move = lastSubroutineIndexMove;
  std::vector<uint32_t>* stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr || move.temp < 0 || move.begin == SIZE_MAX || move.end > stream->size() ||
      move.begin >= move.end) {
    ReportError("internal error: a subroutine index without its call\n");
    return;
  }
  const size_t mark = stream->size();
  const size_t depth = operandStack.size();
  GLOperand index;
  if (!TranslateIndexValue(node, depth, "subroutine", &index)) return;

  GLSymbol* slot = NewTempAtRegister(kShapeScalar, move.temp);
  slot->typeDesc.basicKind = glsl::kTypeInt;
  EmitOperation(IlOp("mov"), WholeOperand(slot), {index});
  if (!compileOk) return;
  // The index code can itself hold calls; the stream may have moved.
  stream = FunctionTokens(currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr || stream->size() < mark) {
    ReportError("internal error: a subroutine index lost its code\n");
    return;
  }
  std::vector<uint32_t> code(stream->begin() + static_cast<std::ptrdiff_t>(mark), stream->end());
  stream->resize(mark);
  stream->erase(stream->begin() + static_cast<std::ptrdiff_t>(move.begin),
                stream->begin() + static_cast<std::ptrdiff_t>(move.end));
  stream->insert(stream->begin() + static_cast<std::ptrdiff_t>(move.begin), code.begin(), code.end());
  lastSubroutineIndexMove = {};
}

int32_t GLCompiler::AddPassedSamplerNumber(const GLSymbol& array, int32_t offsetRegister) {
  const int32_t shape = array.typeDesc.shape;
  if (!compileOk || offsetRegister <= 0 || !array.IsArray() || array.kind != kSymTemporary ||
      shape < kShapeFirstSampler || shape > kShapeLastSampler)
    return offsetRegister;
  const SubroutineType* type = CurrentSubroutineType();
  const FunctionView view = ViewFunction(currentFunction);
  if (type == nullptr || view.parameters == nullptr) return offsetRegister;
  // The parameter itself, or the structure parameter it is a member of.
  const size_t cut = array.name.find_first_of(".[");
  const std::string owner = array.name.substr(0, cut);
  const std::vector<GLSymbol*>& parameters = *view.parameters;
  const GLSymbol* number = nullptr;
  for (size_t k = 0; k < parameters.size() && k < type->parameters.size(); ++k) {
    const GLSymbol* p = parameters[k];
    if (p == &array) {
      number = type->parameters[k];
      break;
    }
    if (p != nullptr && cut != std::string::npos && p->name == owner) {
      const size_t from = array.name[cut] == '.' ? cut + 1 : cut;
      number = FindMemberParameter(array.name.substr(from), static_cast<int32_t>(k), *type);
      break;
    }
  }
  if (number == nullptr) return offsetRegister;
  SCLTypeDesc cleared;
  cleared.basicKind = glsl::kTypeInt;
  GLSymbol* passed = NewTempFromDescAtRegister(cleared, number->registerNumber);
  GLSymbol* offset = NewTempAtRegister(kShapeVec2, offsetRegister);
  offset->typeDesc.basicKind = glsl::kTypeInt;
  EmitOperation(IlOp("iadd"), WholeOperand(offset), {WholeOperand(offset), WholeOperand(passed)});
  return offsetRegister;
}

}  // namespace orv::SCL
