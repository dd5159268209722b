// GL resource limits the front end is created with: 38 words per stage, set
// from one of three value sets chosen by the chip's limit class.
#pragma once

#include <cstdint>

namespace orv {

struct ResourceLimits {
  static constexpr std::uint32_t kWordCount = 38;
  // Words the ARB program compiler reads.
  enum Word : std::uint32_t {
    kWordTemporaries = 2,
    kWordProgramParameters = 4,  // also the literal-constant and parameter-binding capacity
    kWordAttributes = 6,
    kWordLocalParameters = 8,
    kWordEnvironmentParameters = 9,
    kWordAddressRegisters = 10,
    kWordTextureIndirections = 16,
  };
  std::int32_t words[kWordCount];
  // Zeroes words 0-36; word 37 is left alone.
  void Clear();
};

// Vertex and fragment limits, both cleared.
struct ResourceLimitPair {
  ResourceLimits vertex;
  ResourceLimits fragment;
  void Init();
};

enum class LimitValueSet { A, B, C };

// Writes the words of one value set; words 23-25, 32, 33 and 37 are not touched.
void SetResourceLimits(LimitValueSet set, ResourceLimits& vertex, ResourceLimits& fragment);
// Classes 0, 2, 3 -> A; 1, 4 -> B; 5 -> C; a class above 5 changes nothing.
void SetResourceLimitsForClass(std::uint32_t limitClass, ResourceLimits& vertex, ResourceLimits& fragment);

}  // namespace orv
