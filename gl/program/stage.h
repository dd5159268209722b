// One enumeration of the six shader stages and its conversion to and from
// every numbering the program layer and the back end use. Code that moves a
// stage between two of these orders converts through here, never by raw
// index.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace orv::SCL {

enum class Stage : uint8_t { kVertex, kHull, kDomain, kGeometry, kFragment, kCompute };
inline constexpr int kStageCount = 6;

// The numberings. kSourceKind is the GLSL source kind of a compile request
// (its second vertex and fragment kinds, 10 and 11, also map back); kStageBit
// is a stage's bit in the separable-program stage masks (compute has none).
enum class StageOrder : uint8_t {
  kCompilerStage,   // GL compiler stage code: vertex, geometry, fragment, domain, hull, compute
  kProgramSources,  // program-source slots: fragment, vertex, geometry, hull, domain, compute
  kLinkResult,      // link-result slots: vertex, hull, domain, geometry, fragment, compute
  kBackEndSet,      // back-end stage set: vertex, fragment, geometry, hull, domain, compute
  kIlShaderType,    // IL program header: vertex 0, pixel 1, geometry 2, compute 3, hull 4, domain 5
  kContainerStage,  // container: fragment 0, vertex 1, geometry 2, hull 4, domain 5, compute 6
  kSourceKind,      // compile request kinds 2 to 7
  kStageBit,        // 2 vertex, 3 geometry, 4 fragment, 5 hull, 6 domain
  kBackEndCompileOrder,  // order the back-end step compiles in: fragment, geometry, domain, hull, vertex, compute
};

// The stage's number in an order; -1 where the order has no number for it.
int32_t StageNumber(Stage stage, StageOrder order);
// The stage a number of an order names; none for numbers outside it.
std::optional<Stage> StageFromNumber(StageOrder order, int32_t number);

// Every stage in enumeration order, for loops.
inline constexpr std::array<Stage, kStageCount> kAllStages = {Stage::kVertex,   Stage::kHull,     Stage::kDomain,
                                                             Stage::kGeometry, Stage::kFragment, Stage::kCompute};

}  // namespace orv::SCL
