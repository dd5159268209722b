// A translation for stage-compiler tests: registers from the compiler's
// counters, every declaration and emitter call recorded, interpolation
// classes from a small table. It stands in for the translation's
// declarations and emitters until they are bound.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/stage_translation.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/types.h"

namespace orv::SCL::testing {

// The register counters live in the compiler that is passed in, and the double itself keeps only
// the calls. One double can therefore serve several compilers in turn, with their records
// following one another in a single list.
class TranslationDouble : public StageTranslation {
 public:
  // What code and generic mean depends on what. An "emit" record has the family in code and the
  // node's operator in generic; a "warn" record has the operator in code; a "declare" record
  // leaves params and generic at their defaults.
  struct Call {
    std::string what;  // "declare", "emit", "warn"
    int32_t code = 0;  // the action, family or operator
    std::string name;
    EmitParams params;
    int32_t generic = 0;
  };

  int32_t AllocateRegisters(GLStageCompiler& c, GLSymbol& s, const glsl::TType&, RegisterSource source) override {
    const int32_t elements = s.typeDesc.arraySize > 0 ? s.typeDesc.arraySize : 1;
    const int32_t count = s.typeDesc.RegisterCount();
    switch (source) {
      case RegisterSource::kInput: return Take(c.nextInputRegister, count * elements);
      // The array size is left out here: an array of three vec4 advances the counter by 1, but by
      // 3 under kInput.
      case RegisterSource::kInputPerVertex: return Take(c.nextInputRegister, count);
      case RegisterSource::kOutput: return Take(c.nextOutputRegister, count * elements);
      case RegisterSource::kTemporary: return c.AllocateTempRegisters(s.typeDesc);
    }
    return -1;
  }
  // Kind and register are written into the caller's symbol. Actions without a branch below are
  // only recorded.
  void Declare(GLStageCompiler& c, DeclareAction action, GLSymbol& s, glsl::TIntermSymbol&, bool) override {
    calls.push_back({"declare", static_cast<int32_t>(action), s.name, {}, 0});
    if (action == DeclareAction::kTemporary || action == DeclareAction::kParameter) {
      s.kind = kSymTemporary;
      s.registerNumber = c.AllocateTempRegisters(s.typeDesc);
    } else if (action == DeclareAction::kVertexOutput) {
      s.kind = kSymStageOutput;
      s.registerNumber = Take(c.nextOutputRegister, s.typeDesc.RegisterCount() * std::max(s.typeDesc.arraySize, 1));
      // Called last, so that the symbol it receives already has its kind and register.
      c.DeclareStageOutputs(false, &s);
    } else if (action == DeclareAction::kUniform) {
      s.kind = kSymFloatConstant;
      s.registerNumber = Take(c.nextConstantRegister, s.typeDesc.RegisterCount());
    }
  }
  // 0 none -> 1 default, 1 smooth -> 3, 2 flat -> 2, 3 noperspective -> 6.
  InterpolationClass GetInterpolationMode(int32_t, int32_t interpolation) override {
    static constexpr int32_t kClass[] = {1, 3, 2, 6};
    // A number outside the table gives class 0. For example, 0 answers {1, 1}, 2 answers {2, 0}
    // and 4 answers {0, 0}.
    const int32_t mode = interpolation >= 0 && interpolation < 4 ? kClass[interpolation] : 0;
    return {mode, interpolation == 0 ? 1 : 0};
  }
  GLSymbol* GetOrCreateUniformBlock(GLStageCompiler&, glsl::TIntermSymbol&) override { return nullptr; }
  bool FillStructElementInfo(GLStageCompiler&, GLSymbol& s, const glsl::TType& type, std::string_view prefix) override {
    // Each call builds a new list, one level deep: prefix "m[0]" and field a give "m[0].a". A type
    // without fields still sets an empty list.
    auto list = SharedRef<RefCountedVecShStructElementInfo>::Make();
    const glsl::TTypeList* fields = type.StructFields() != nullptr ? type.StructFields() : type.BlockFields();
    if (fields != nullptr)
      for (const glsl::TTypeLine& line : *fields) {
        auto* e = list->AppendNew();
        e->name = std::string(prefix) + "." + std::string(line.type->GetFieldName());
        e->isArray = line.type->IsArray() ? 1 : 0;
        e->arraySize = line.type->ArraySize(0);
      }
    s.SetStructElementInfo(list);
    return false;
  }
  int32_t InputInterpolationMode(int32_t cls, int32_t, bool) override { return cls == 2 ? 1 : cls == 0 ? 0 : 2; }
  void CheckDeprecatedAttributeName(GLStageCompiler&, std::string_view, int32_t) override {}
  void Emit(GLStageCompiler& c, EmitterFamily family, glsl::TIntermAggregate& node, const EmitParams& params) override {
    // Recorded before the children are traversed, so an outer call precedes the calls nested in
    // its arguments.
    calls.push_back({"emit", static_cast<int32_t>(family), std::string(node.GetName()), params, node.GetOp()});
    // Arguments still stand on the stack for the emitters that follow.
    const size_t depth = c.operandStack.size();
    for (glsl::TIntermNode* child : node.GetSequence()) c.TraverseChild(child);
    // Drops only what the children pushed; operands of an enclosing expression lie below depth and
    // remain.
    c.PopOperandsTo(depth);
  }
  void WarnDeprecatedTextureFunction(GLStageCompiler&, glsl::TIntermAggregate& node, int32_t op, int32_t generic) override {
    calls.push_back({"warn", op, std::string(node.GetName()), {}, generic});
  }

  int Count(const std::string& what) const {
    int n = 0;
    for (const Call& c : calls) n += c.what == what;
    return n;
  }

  std::vector<Call> calls;

 private:
  // Returns the first register of the run and moves the counter past it: from 5, a count of 4
  // returns 5 and leaves 9.
  static int32_t Take(int32_t& counter, int32_t count) {
    const int32_t first = counter;
    counter += count;
    return first;
  }
};

}  // namespace orv::SCL::testing
