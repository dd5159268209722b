/*
 * Turns a chip's limit class into the numeric limits of the vertex and fragment stages. A class
 * picks a value set, the set picks a column of one constant table, and each table row is copied
 * into the same word number of both stages. Rows do not cover every word, so a fresh pair is
 * cleared first and then filled; otherwise the skipped words keep whatever they held.
 */
#include "analysis/frontend/resource_limits.h"

#include <climits>
#include <cstring>

namespace orv {
namespace {

constexpr std::int32_t MAX = INT_MAX;

// Per written word: vertex A, B, C, then fragment A, B, C.
struct LimitRow {
  std::uint32_t word;
  std::int32_t vertex[3];
  std::int32_t fragment[3];
};

// Each row names its target word, so gaps in the numbering are allowed, but a word number must
// stay below kWordCount.
constexpr LimitRow kLimitRows[] = {
    {0, {MAX, MAX, MAX}, {MAX, MAX, MAX}},
    {1, {MAX, MAX, MAX}, {MAX, MAX, MAX}},
    {2, {160, 320, 320}, {160, 320, 320}},
    {3, {128, 256, 256}, {128, 256, 256}},
    {4, {256, 256, 256}, {256, 256, 256}},
    {5, {256, 256, 256}, {256, 256, 256}},
    {6, {16, 16, 16}, {18, 18, 18}},
    {7, {16, 16, 16}, {18, 18, 18}},
    {8, {512, 512, 512}, {512, 512, 512}},
    {9, {256, 256, 256}, {256, 256, 256}},
    {10, {1, 1, 1}, {0, 0, 0}},
    {11, {1, 1, 1}, {0, 0, 0}},
    {12, {MAX, MAX, MAX}, {MAX, MAX, MAX}},
    {13, {MAX, MAX, MAX}, {MAX, MAX, MAX}},
    {14, {0, 0, 0}, {MAX, MAX, MAX}},
    {15, {0, 0, 0}, {MAX, MAX, MAX}},
    {16, {0, 0, 0}, {MAX, MAX, MAX}},
    {17, {0, 0, 0}, {128, 128, 128}},
    {18, {16, 16, 16}, {16, 16, 16}},
    {19, {16, 16, 16}, {16, 16, 16}},
    {20, {0, 0, 0}, {0, 0, 0}},
    {21, {7, 7, 7}, {7, 7, 7}},
    {22, {-8, -8, -8}, {-8, -8, -8}},
    {26, {32, 32, 32}, {32, 32, 32}},
    {27, {64, 64, 64}, {64, 64, 64}},
    {28, {64, 64, 64}, {64, 64, 64}},
    {29, {4096, 4096, 4096}, {4096, 4096, 4096}},
    {30, {1024, 1024, 1024}, {1024, 1024, 1024}},
    {31, {32768, 32768, 32768}, {32768, 32768, 32768}},
    {34, {0, 0, -32}, {0, 0, -32}},
    {35, {0, 0, 31}, {0, 0, 31}},
    {36, {0, 0, 4}, {0, 0, 4}},
};

// Limit class 0..5 -> value set.
constexpr LimitValueSet kClassSets[] = {LimitValueSet::A, LimitValueSet::B, LimitValueSet::A,
                                        LimitValueSet::A, LimitValueSet::B, LimitValueSet::C};

}  // namespace

// The count is one short of kWordCount, so 37 words are zeroed.
void ResourceLimits::Clear() { std::memset(words, 0, sizeof(std::int32_t) * (kWordCount - 1)); }

void ResourceLimitPair::Init() {
  vertex.Clear();
  fragment.Clear();
}

void SetResourceLimits(LimitValueSet set, ResourceLimits& vertex, ResourceLimits& fragment) {
  // The enum order A, B, C is the column order 0, 1, 2; reordering LimitValueSet would silently
  // swap the sets.
  const int column = static_cast<int>(set);
  for (const LimitRow& row : kLimitRows) {
    vertex.words[row.word] = row.vertex[column];
    fragment.words[row.word] = row.fragment[column];
  }
}

void SetResourceLimitsForClass(std::uint32_t limitClass, ResourceLimits& vertex, ResourceLimits& fragment) {
  if (limitClass >= sizeof kClassSets / sizeof kClassSets[0]) return;
  // Class 4 gives set B, column 1, so word 2 becomes 320 in both stages.
  SetResourceLimits(kClassSets[limitClass], vertex, fragment);
}

}  // namespace orv
