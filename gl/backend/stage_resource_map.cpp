/*
 * Keeps a stage's slot assignment in typed fields and maps one flat word number onto them. Init
 * sets the unassigned state, and CopyFrom or Assign replaces it whole. Word and SetWord use the
 * same ranges, so a change to one needs the same change in the other; the two vector words are
 * reached through ArrayAt instead.
 */
#include "gl/backend/stage_resource_map.h"

#include <cstddef>

namespace orv::backend {

void StageResourceMap::Init() {
  leadSlots.fill(-1);
  middleSlots.fill(-1);
  tailSlots.fill(-1);
  firstArray.assign(kSlotCount, -1);
  secondArray.assign(kSlotCount, -1);
  limit = 31;
  lastSlot = -1;
}

void StageResourceMap::CopyFrom(const StageResourceMap& other) {
  if (this == &other) return;
  leadSlots = other.leadSlots;
  middleSlots = other.middleSlots;
  tailSlots = other.tailSlots;
  firstArray = other.firstArray;
  secondArray = other.secondArray;
  limit = other.limit;
  lastSlot = other.lastSlot;
}

void StageResourceMap::Assign(const StageResourceMap& other) {
  if (this == &other) return;
  firstArray.clear();
  secondArray.clear();
  CopyFrom(other);
}

void StageResourceMap::SetFragmentOnlyDefaults() {
  // Word 2 is listed with its own current value, so the loop leaves it unchanged.
  const int32_t lead[8] = {0, 1, leadSlots[2], 2, 3, 4, 5, 6};
  for (int i = 0; i < 8; ++i) leadSlots[i] = lead[i];
  middleSlots[10] = 2;
  middleSlots[11] = 3;
  middleSlots[12] = 6;
  limit = 31;
}

int32_t StageResourceMap::Word(int n) const {
  if (n >= 0 && n < 8) return leadSlots[n];
  // Word 9 is entry 0 and word 21 is entry 12, the last one.
  if (n >= 9 && n <= 21) return middleSlots[n - 9];
  if (n == 23 || n == 24) return tailSlots[n - 23];
  if (n == kLimitWord) return limit;
  if (n == 26) return lastSlot;
  return -1;
}

void StageResourceMap::SetWord(int n, int32_t value) {
  // A number outside these ranges, 8 and 22 included, is dropped without a sign.
  if (n >= 0 && n < 8) leadSlots[n] = value;
  else if (n >= 9 && n <= 21) middleSlots[n - 9] = value;
  else if (n == 23 || n == 24) tailSlots[n - 23] = value;
  else if (n == kLimitWord) limit = value;
  else if (n == 26) lastSlot = value;
}

std::vector<int32_t>* StageResourceMap::ArrayAt(int n) {
  if (n == kFirstArrayWord) return &firstArray;
  if (n == kSecondArrayWord) return &secondArray;
  return nullptr;
}

const std::vector<int32_t>* StageResourceMap::ArrayAt(int n) const {
  return const_cast<StageResourceMap*>(this)->ArrayAt(n);
}

int32_t StageResourceMap::ArrayEntry(int n, int i) const {
  const std::vector<int32_t>* array = ArrayAt(n);
  // An unassigned entry also reads -1, so the answer does not tell it from a bad index.
  if (!array || i < 0 || static_cast<size_t>(i) >= array->size()) return -1;
  return (*array)[i];
}

}  // namespace orv::backend
