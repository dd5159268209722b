// The option system that gates every pass, workaround and rewrite of the
// hardware compiler: a client's request bits plus a table of default levels
// become the option bitmap, which the chip model's capability bits further limit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace orv::sc {

inline constexpr uint32_t kOptionCount = 216;
inline constexpr uint32_t kRequestBitCount = 97;
inline constexpr uint32_t kRequestWordCount = (kRequestBitCount + 31) / 32;
inline constexpr uint32_t kNumericSettingCount = 39;
inline constexpr uint32_t kSettingMaxAttempts = 31;
inline constexpr uint32_t kSettingComputeRegThreshold = 32;

bool BitArrayTest(const uint32_t* words, uint32_t n);
void BitArrayAssign(uint32_t* words, uint32_t n, uint32_t on);

// What the options need of the chip model: its capability bit per option.
class OptionCapabilities {
 public:
  virtual bool HwCapTest(uint32_t option) const = 0;

 protected:
  ~OptionCapabilities() = default;
};

// Effect of one request bit on the option bitmap.
enum class RequestOp : uint8_t { None, On, Off, IfConversion };

struct RequestEffect {
  RequestOp op;
  uint8_t arg;  // option number, or if-conversion mode
};

struct RequestBit {
  const char* name;  // "SCOption_..."; null for the unnamed last bit
  std::array<RequestEffect, 6> effects;
};

const std::array<RequestBit, kRequestBitCount>& RequestBitTable();
// Name of request bit n, empty for unnamed or out-of-range bits.
std::string_view RequestBitName(uint32_t n);
// Default level 0..3 of option n (3 for any number outside 0..215).
uint32_t OptionDefaultLevel(uint32_t option);

// The option part of the compiler object.
struct CompilerOptions {
  std::array<uint8_t, kOptionCount / 8> bitmap{};
  std::array<uint8_t, kOptionCount / 4> levels{};
  int32_t ifConversionMode = 0;
  int32_t secondMode = 0;
  int32_t mode = 0;
  std::array<int32_t, kNumericSettingCount> settings{};

  // At construction: level table and numeric settings.
  void InitDefaults();
  // Per compile attempt; a null request reads as no bits set.
  void InitOptions(const uint32_t* request);
  bool IsOption(uint32_t option, const OptionCapabilities& chip) const;
  // The bitmap alone, before the chip's capability bit.
  bool BitmapOption(uint32_t option) const;
  bool IsOptionMode(uint32_t which, int32_t value) const;
  uint32_t Level(uint32_t option) const;
};

}  // namespace orv::sc
