// Build-time evaluation of operators, one-argument built-ins and basic-type
// conversions over constants, with the front end's own arithmetic; what
// cannot be folded yields null and at most an internal message.
#pragma once

#include <cstdint>

#include "glsl/tree/const_value.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/types.h"

namespace orv::glsl {

// The float factors of degrees() and radians(): the generated code
// multiplies by the same words, so a folded call and a computed one agree.
inline constexpr uint32_t kDegreesPerRadianBits = 0x42652EE1u;  // 180 / pi
inline constexpr uint32_t kRadiansPerDegreeBits = 0x3C8EFA35u;  // pi / 180

// A pool array of n records, each float 0.0.
TConstValue* NewConstArray(int64_t n);

// Folds `op` over constant operands (right null for unary operators).
TIntermConstantUnion* FoldConstants(int op, TIntermTyped* left, TIntermTyped* right, TMessageSink& sink);

// Converts every record of a constant of `type` to the basic type `basic`.
TConstValue* ConvertConstArray(int basic, const TConstValue* array, const TType& type, int32_t line,
                               TMessageSink& sink);
// A constant node of the node's type with basic type `basic`, or null.
TIntermConstantUnion* FoldConversion(int basic, TIntermTyped* node, TMessageSink& sink);

// Record-wise equality of two constants of `type`, member by member for
// structures and element by element for arrays.
bool ConstArraysEqual(const TType& type, const TConstValue* a, const TConstValue* b);

// Float to half and back as the folder does them (truncating, no
// infinities).
uint32_t FloatToHalfBits(float f);
float HalfBitsToFloat(uint32_t h);

}  // namespace orv::glsl
