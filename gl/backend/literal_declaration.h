// One entry of a back-end object's literal list (13 words): a constant
// register with a known value, or one fed from a driver-state location.
#pragma once

#include <array>
#include <cstdint>

namespace orv::backend {

struct LiteralDeclaration {
  // kind: 0 value supplied with the program, 1 state-bound register, 2 literal written in the program.
  static constexpr int32_t kSupplied = 0, kStateBound = 1, kProgramLiteral = 2;

  int32_t kind = 0;
  int32_t index = 0;           // constant register, or the driver-state location (kind 1)
  int32_t componentType = 0;   // 0..3
  int32_t location = 0;        // constant register of the stage's program receiving the value
  int32_t componentType2 = 0;  // 0..3
  std::array<uint32_t, 4> value{};
  uint32_t loopFlag = 0;       // low byte non-zero: also a loop constant
  int32_t sourceIndex = 0;
  int32_t columnCount = 0;
  int32_t reserved = 0;
};
static_assert(sizeof(LiteralDeclaration) == 13 * 4);

}  // namespace orv::backend
