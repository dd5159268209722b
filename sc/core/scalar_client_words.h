// The scalar/vector back end's view of the client's compile-input record:
// the words of SCCompileInput::targetDescription of input slot 0, read with
// bounds. A word past the description's end reads 0. Without any
// description the register-file words (2 vector, 3 scalar, 4 input) answer
// the whole files, as the driver gives a request without a stage record the
// whole file, so bare compiles still have registers to work with.
#pragma once

#include <cstdint>

namespace orv::sc {

class Compiler;

struct ScalarClientWord {
  static constexpr uint32_t kLimit0 = 0;
  static constexpr uint32_t kLimit1 = 1;
  static constexpr uint32_t kVectorRegisters = 2;
  static constexpr uint32_t kScalarRegisters = 3;
  static constexpr uint32_t kInputRegisters = 4;
  static constexpr uint32_t kInputRegisterBase = 5;
  static constexpr uint32_t kWord6 = 6;
  static constexpr uint32_t kInterfaceFlags = 20;
  static constexpr uint32_t kHardwareStage = 21;
  static constexpr uint32_t kStageFlags = 22;
  static constexpr uint32_t kLimit25 = 25;
  static constexpr uint32_t kUserDataEntryLimit = 40;  // entries the client's list holds
  static constexpr uint32_t kPixelVariants = 41;  // 41-48, one per input table
  static constexpr uint32_t kStreamOutCount = 49;
  static constexpr uint32_t kStreamOutEntries = 50;  // five words each
  static constexpr uint32_t kStreamSelect = 2614;
  static constexpr uint32_t kSettings = 2617;  // 2617-2636
  static constexpr uint32_t kVectorBudget = 2617;
  static constexpr uint32_t kScalarBudget = 2618;
  static constexpr uint32_t kSchedulingMode = 2623;
  static constexpr uint32_t kWord2624 = 2624;
  static constexpr uint32_t kSchedulerParameters = 2629;  // 2629-2634
};
inline constexpr uint32_t kScalarClientSettingCount = 20;

// The full register files a compile without description gets.
inline constexpr uint32_t kFullVectorFile = 256;
inline constexpr uint32_t kFullScalarFile = 104;
inline constexpr uint32_t kFullInputFile = 16;
// Without a description the driver takes descriptors inline or through a
// table address (interface flag bits 0 and 1), never an extended table.
inline constexpr uint32_t kDefaultInterfaceFlags = 0x3;

bool HasScalarClientDescription(const Compiler* c);
uint32_t ReadScalarClientWord(const Compiler* c, uint32_t word);

}  // namespace orv::sc
