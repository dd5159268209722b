// The one entry of the stage visits into the built-ins of this folder: the
// texel fetches, gathers, size queries, sparse sampling, vertex fetches,
// image, buffer-size and atomic-counter built-ins and the integer,
// bit-field, media and barrier built-ins, each routed by its operator with
// the compile words of the compiler's translator flags. The plain sampling
// calls take their table parameters from the aggregate dispatch instead
// (PrepareSampleArguments).
#pragma once

#include <cstdint>

namespace orv::glsl {
class TIntermAggregate;
class TIntermUnary;
}  // namespace orv::glsl

namespace orv::SCL {

class GLCompiler;
struct GLOperand;

// Translates an aggregate call of these built-ins; false (nothing done) for
// any other operator.
bool EmitBuiltInAggregate(GLCompiler& compiler, glsl::TIntermAggregate& node);
// The same for the unary forms: size queries without a level, bufferSize
// and the atomic counters.
bool EmitBuiltInUnary(GLCompiler& compiler, glsl::TIntermUnary& node);

// Element k of an internal uniform array ("__ZEV_..."), declared on first
// use with `elements` vectors of `components` of `basicKind`, every element
// marked used (the values reach the shader by resource number). The empty
// operand when k is outside the array.
GLOperand InternalArrayElement(GLCompiler& compiler, const char* name, int32_t basicKind, int32_t components,
                               int32_t k);

// Descriptor k of the buffer swizzle, from the internal uniform array.
GLOperand TexBufferSwizzleElement(GLCompiler& compiler, int32_t k);

}  // namespace orv::SCL
