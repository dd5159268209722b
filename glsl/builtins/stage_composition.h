// Which generators fill which stage's built-in level, in which order, with
// which arguments and under which extension-support flags.
#pragma once

#include <cstdint>

#include "glsl/builtins/builtin_builder.h"

namespace orv::glsl::builtins {

// Stage indices of the stage tables.
enum StageIndex : int {
  kStageVertex = 0,
  kStageGeometry = 1,
  kStageFragment = 2,
  kStageTessEvaluation = 3,
  kStageTessControl = 4,
  kStageCompute = 5,
};
inline constexpr int kStageCount = 6;

// The per-compile values a first build uses.
struct StageBuildRequest {
  int32_t geometryInputSize = 0;
  int32_t tessEvaluationPatchVertices = 0;
  int32_t tessControlPatchVertices = 0;
};

// Columns of the family list that the five stage generators run.
enum class FamilyColumn : uint8_t { kVertex, kGeometryTess, kFragment };

// Runs the families of one column, each only when its flag is supported.
void RunStageFamilies(BuiltInBuilder& b, FamilyColumn column);

// Runs the all-stage generators, then the stage's own list. False for a
// stage index outside 0..5 (nothing is declared).
bool RunStageGenerators(BuiltInBuilder& b, int stage, const StageBuildRequest& request);

}  // namespace orv::glsl::builtins
