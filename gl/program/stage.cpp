#include "gl/program/stage.h"

namespace orv::SCL {
namespace {

constexpr int kOrderCount = 9;

// Row per stage (enumeration order), column per StageOrder.
constexpr int8_t kNumbers[kStageCount][kOrderCount] = {
    //          comp src link bei il  cont kind bit back
    /* vertex   */ {0, 1, 0, 0, 0, 1, 2, 2, 4},
    /* hull     */ {4, 3, 1, 3, 4, 4, 5, 5, 3},
    /* domain   */ {3, 4, 2, 4, 5, 5, 6, 6, 2},
    /* geometry */ {1, 2, 3, 2, 2, 2, 3, 3, 1},
    /* fragment */ {2, 0, 4, 1, 1, 0, 4, 4, 0},
    /* compute  */ {5, 5, 5, 5, 3, 6, 7, -1, 5},
};

// The request kinds that name a stage a second time.
constexpr int32_t kSecondVertexKind = 10;
constexpr int32_t kSecondFragmentKind = 11;

}  // namespace

int32_t StageNumber(Stage stage, StageOrder order) {
  const auto row = static_cast<size_t>(stage);
  const auto column = static_cast<size_t>(order);
  if (row >= kStageCount || column >= kOrderCount) return -1;
  return kNumbers[row][column];
}

std::optional<Stage> StageFromNumber(StageOrder order, int32_t number) {
  if (order == StageOrder::kSourceKind) {
    if (number == kSecondVertexKind) return Stage::kVertex;
    if (number == kSecondFragmentKind) return Stage::kFragment;
  }
  if (number < 0) return std::nullopt;
  for (Stage stage : kAllStages) {
    if (StageNumber(stage, order) == number) return stage;
  }
  return std::nullopt;
}

}  // namespace orv::SCL
