// The option system that gates every pass, workaround and rewrite of the
// hardware compiler: a client's request bits plus a table of default levels
// become the option bitmap, which the chip model's capability bits further limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv::sc {

inline constexpr uint32_t kOptionCount = 216;
inline constexpr uint32_t kRequestBitCount = 97;
inline constexpr uint32_t kRequestWordCount = (kRequestBitCount + 31) / 32;
inline constexpr uint32_t kNumericSettingCount = 39;

// The internal options and numeric settings by name, made from options.def.
enum class Option : uint8_t {
#define SC_OPTION(name, number, level) name = number,
#define SC_SETTING(...)
#include "sc/core/options.def"
};

enum class NumericSetting : uint8_t {
#define SC_OPTION(...)
#define SC_SETTING(name, number, value) name = number,
#include "sc/core/options.def"
};

constexpr uint32_t OptionNumber(Option option) { return static_cast<uint32_t>(option); }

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

constexpr RequestEffect SwitchOn(Option option) { return {RequestOp::On, static_cast<uint8_t>(option)}; }
constexpr RequestEffect SwitchOff(Option option) { return {RequestOp::Off, static_cast<uint8_t>(option)}; }
constexpr RequestEffect IfConversionMode(uint8_t mode) { return {RequestOp::IfConversion, mode}; }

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
  bool IsOption(Option option, const OptionCapabilities& chip) const;
  // The same by number, for checks of the table itself.
  bool IsOption(uint32_t option, const OptionCapabilities& chip) const;
  // The bitmap alone, before the chip's capability bit.
  bool BitmapOption(uint32_t option) const;
  bool IsOptionMode(uint32_t which, int32_t value) const;
  uint32_t Level(uint32_t option) const;
  int32_t& Setting(NumericSetting s) { return settings[static_cast<std::size_t>(s)]; }
  int32_t Setting(NumericSetting s) const { return settings[static_cast<std::size_t>(s)]; }
};

}  // namespace orv::sc
