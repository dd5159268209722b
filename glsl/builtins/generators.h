// The generators that fill a stage's built-in level: common functions,
// stage variables, constants and uniform state, version 4.00 additions, the
// integer, packing, media, carry, atomic-counter and compute families and
// each stage's own functions. Each declares into the builder's top level.
#pragma once

#include <cstdint>

#include "glsl/builtins/builtin_builder.h"

namespace orv::glsl::builtins {

// Common math, geometric, matrix and vector-relational functions.
void BuildBuiltInCommonFunctions(BuiltInBuilder& b);

// Constants, limits and fixed-function uniform state (every stage but compute).
void BuildBuiltInConstants(BuiltInBuilder& b);

// Stage variables.
void BuildVertexInputVariables(BuiltInBuilder& b);
void BuildVertexVaryingOutputs(BuiltInBuilder& b);
void BuildVertexSpecialOutputs(BuiltInBuilder& b);
void BuildGeometryInputVariables(BuiltInBuilder& b, int32_t inputVertices);
void BuildGeometryVaryingOutputs(BuiltInBuilder& b);
void BuildGeometrySpecialOutputs(BuiltInBuilder& b);
void BuildGeometryVerticesInConstant(BuiltInBuilder& b, int32_t inputVertices);
void BuildPerVertexInputBlock(BuiltInBuilder& b, int32_t qualifier);
void BuildTessControlInputVariables(BuiltInBuilder& b, int32_t patchSize);
void BuildTessControlOutputVariables(BuiltInBuilder& b);
void BuildTessControlSpecialInputs(BuiltInBuilder& b, int32_t patchVertices);
void BuildTessControlVerticesOut(BuiltInBuilder& b, int32_t outputVertices);
void BuildTessEvaluationInputVariables(BuiltInBuilder& b, int32_t patchSize);
void BuildTessEvaluationVaryingOutputs(BuiltInBuilder& b);
void BuildTessEvaluationSpecialInputs(BuiltInBuilder& b, int32_t patchVertices);
void BuildTessEvaluationSpecialOutputs(BuiltInBuilder& b);
void BuildFragmentSpecialInputs(BuiltInBuilder& b);
void BuildFragmentVaryingInputs(BuiltInBuilder& b);
void BuildFragmentOutputs(BuiltInBuilder& b);
void BuildMaxSampleIdConstant(BuiltInBuilder& b);

// Version 4.00 additions.
void BuildBuiltInGLSL400Functions(BuiltInBuilder& b);
void BuildBuiltInInterpolationFunctions(BuiltInBuilder& b);
void BuildBuiltInStreamFunctions(BuiltInBuilder& b);
void BuildBuiltInInvocationIdVariable(BuiltInBuilder& b);
void BuildBuiltInSampleMaskInVariable(BuiltInBuilder& b);

// Integer, packing, media, carry, atomic-counter and compute families.
void BuildBuiltInHalfConversionFunctions(BuiltInBuilder& b);
void BuildBuiltInBitOpFunctions(BuiltInBuilder& b);
void BuildBuiltInCarryFunctions(BuiltInBuilder& b);
void BuildBuiltInMediaFunctions(BuiltInBuilder& b);
void BuildBuiltInAtomicCounterFunctions(BuiltInBuilder& b);
void BuildBuiltInSnormPackingFunctions(BuiltInBuilder& b);
void BuildBuiltInHalfPackingFunctions(BuiltInBuilder& b);
void BuildBuiltInMinMaxMid3Functions(BuiltInBuilder& b);
void BuildBuiltInComputeBarrierFunction(BuiltInBuilder& b);
void BuildBuiltInComputeVariables(BuiltInBuilder& b);

// Each stage's own functions followed by its family list.
void BuildVertexStageBuiltIns(BuiltInBuilder& b);
void BuildGeometryStageBuiltIns(BuiltInBuilder& b);
void BuildTessControlStageBuiltIns(BuiltInBuilder& b);
void BuildTessEvaluationStageBuiltIns(BuiltInBuilder& b);
void BuildFragmentStageBuiltIns(BuiltInBuilder& b);

}  // namespace orv::glsl::builtins
