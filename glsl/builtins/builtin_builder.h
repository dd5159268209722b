// Declares built-in functions, variables and constants into the top level of
// a stage's symbol stack in the one entry shape every generator shares, with
// the gating fields (extension mask, minimum version) and the chip's limits
// and extension support at hand.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "glsl/builtins/extension_support.h"
#include "glsl/builtins/limits.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/symbols.h"
#include "glsl/tree/types.h"

namespace orv::glsl::builtins {

// Shape of a built-in type: basic type, rows (or vector size), columns,
// matrix flag.
struct Ty {
  TBasicType basic;
  int8_t size;
  int8_t cols;
  bool matrix;
};

constexpr Ty kVoidTy{kTypeVoid, 1, 1, false};
constexpr Ty VecOf(TBasicType basic, int n) { return {basic, static_cast<int8_t>(n), 1, false}; }
constexpr Ty FloatN(int n) { return VecOf(kTypeFloat, n); }
constexpr Ty DoubleN(int n) { return VecOf(kTypeDouble, n); }
constexpr Ty IntN(int n) { return VecOf(kTypeInt, n); }
constexpr Ty UIntN(int n) { return VecOf(kTypeUInt, n); }
constexpr Ty BoolN(int n) { return VecOf(kTypeBool, n); }
// A matrix of `cols` columns and `rows` rows (matCxR).
constexpr Ty MatOf(TBasicType basic, int cols, int rows) {
  return {basic, static_cast<int8_t>(rows), static_cast<int8_t>(cols), true};
}
constexpr Ty Sampler(int basic) { return {static_cast<TBasicType>(basic), 1, 1, false}; }

struct Param {
  std::string_view name;
  Ty type;
  int32_t qualifier = kQualIn;
  // Non-zero: the parameter is an array of this many elements (array flag
  // and first size only).
  int32_t arraySize = 0;
};

inline Param In(std::string_view name, Ty type) { return {name, type, kQualIn, 0}; }
inline Param Out(std::string_view name, Ty type) { return {name, type, kQualOut, 0}; }

struct Gate {
  uint64_t mask = 0;
  int32_t minVersion = TSymbol::kDefaultMinVersion;
};

constexpr uint64_t ExtBit(int k) { return uint64_t{1} << k; }
constexpr Gate kNoGate{};
constexpr Gate ExtGate(uint64_t mask, int32_t minVersion = TSymbol::kDefaultMinVersion) { return {mask, minVersion}; }

// The nine matrix shapes in their declaration order, as {columns, rows}.
struct MatShape {
  int cols;
  int rows;
};
inline constexpr MatShape kMatShapes[9] = {{2, 2}, {3, 3}, {4, 4}, {2, 3}, {2, 4}, {3, 2}, {3, 4}, {4, 2}, {4, 3}};

class BuiltInBuilder {
 public:
  BuiltInBuilder(TSymbolStack& stack, const ImplementationLimits& limits, const ExtensionSupport& support)
      : stack_(stack), limits_(limits), support_(support) {}

  TSymbolStack& Stack() { return stack_; }
  const ImplementationLimits& Limits() const { return limits_; }
  bool Supports(int extension) const { return support_.Supports(extension); }
  // `yes` when the chip supports the extension, else `no`.
  int32_t VersionIf(int extension, int32_t yes, int32_t no) const { return Supports(extension) ? yes : no; }

  // A function entry; false when the level already holds the signature.
  bool Function(std::string_view name, Ty ret, std::initializer_list<Param> params, Gate gate = kNoGate,
                int32_t op = 0);
  // A variable entry with a copy of `type`.
  TVariable* Variable(std::string_view name, const TType& type, Gate gate = kNoGate, int32_t userType = 0);
  // An int constant (qualifier const) with one element.
  TVariable* IntConstant(std::string_view name, int32_t value, Gate gate = kNoGate);

  static TType MakeType(Ty ty, int32_t qualifier, bool isArray = false) {
    return TType(ty.basic, qualifier, ty.size, ty.cols, ty.matrix, isArray);
  }

 private:
  TSymbolStack& stack_;
  const ImplementationLimits& limits_;
  const ExtensionSupport& support_;
};

// Writes `value` as element 0 (type int) of the variable's constants.
TConstValue* WriteIntConstant(TVariable& variable, int32_t value);

}  // namespace orv::glsl::builtins
