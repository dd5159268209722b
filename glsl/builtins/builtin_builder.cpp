/*
 * Creates built-in functions, variables and integer constants as pool objects and enters them in
 * the builder's symbol stack. Functions and variables get their extension mask and minimum version
 * from the gate before insertion. A constant is made as a const-qualified variable first, and its
 * value is written into that variable's own storage afterwards.
 */
#include "glsl/builtins/builtin_builder.h"

#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"

namespace orv::glsl::builtins {

bool BuiltInBuilder::Function(std::string_view name, Ty ret, std::initializer_list<Param> params, Gate gate,
                              int32_t op) {
  auto* fn = PoolMake<TFunction>(name, MakeType(ret, kQualTemporary), op);
  for (const Param& p : params) {
    TType* type = PoolMake<TType>(MakeType(p.type, p.qualifier));
    // Each parameter has its own type object, so the size set here touches no other parameter; 0
    // means not an array.
    if (p.arraySize != 0) type->SetArrayWithFirstSize(p.arraySize);
    fn->AppendParam(TParameter{InternString(p.name), type});
  }
  fn->SetExtensionMask(gate.mask);
  fn->SetMinVersion(gate.minVersion);
  return stack_.Insert(fn);
}

TVariable* BuiltInBuilder::Variable(std::string_view name, const TType& type, Gate gate, int32_t userType) {
  auto* var = PoolMake<TVariable>(name, type, userType);
  var->SetExtensionMask(gate.mask);
  var->SetMinVersion(gate.minVersion);
  stack_.Insert(var);
  return var;
}

TVariable* BuiltInBuilder::IntConstant(std::string_view name, int32_t value, Gate gate) {
  TVariable* var = Variable(name, TType(kTypeInt, kQualConst), gate);
  WriteIntConstant(*var, value);
  return var;
}

TConstValue* WriteIntConstant(TVariable& variable, int32_t value) {
  TConstValue* values = variable.ConstValues();
  // Without a value slot nothing is written and the answer is null.
  if (values == nullptr || variable.ConstValueCount() < 1) return nullptr;
  values[0].SetInt(value);
  return &values[0];
}

}  // namespace orv::glsl::builtins
