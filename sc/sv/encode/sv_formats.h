// The scalar/vector instruction formats and their fields, from
// sv_formats.def, and the word builder every encoder packs through.
//
// Contract:
// - SVWords starts with the format's fixed bits; Set refuses (and notes in
//   `overflow`) a value that does not fit its field, leaving the field 0.
// - A format has one or two words (WordCount).
#pragma once

#include <cstdint>

namespace orv::sc {

enum class SVFormat : uint8_t {
#define SV_FORMAT(format, words, hi, lo, value) format,
#include "sc/sv/encode/sv_formats.def"
};

enum class SVField : uint16_t {
#define SV_FIELD(format, field, word, hi, lo) format##field,
#include "sc/sv/encode/sv_formats.def"
};

struct SVFormatRow {
  uint8_t words;
  uint8_t hi;
  uint8_t lo;
  uint32_t value;
};

struct SVFieldRow {
  SVFormat format;
  uint8_t word;
  uint8_t hi;
  uint8_t lo;
};

inline constexpr SVFormatRow kSVFormatRows[] = {
#define SV_FORMAT(format, words, hi, lo, value) {words, hi, lo, value},
#include "sc/sv/encode/sv_formats.def"
};

inline constexpr SVFieldRow kSVFieldRows[] = {
#define SV_FIELD(format, field, word, hi, lo) {SVFormat::format, word, hi, lo},
#include "sc/sv/encode/sv_formats.def"
};

constexpr const SVFormatRow& SVFormatOf(SVFormat f) { return kSVFormatRows[static_cast<uint32_t>(f)]; }
constexpr const SVFieldRow& SVFieldOf(SVField f) { return kSVFieldRows[static_cast<uint32_t>(f)]; }

constexpr uint32_t SVFieldMask(uint8_t hi, uint8_t lo) {
  return hi - lo >= 31 ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1u);
}

struct SVWords {
  explicit constexpr SVWords(SVFormat f) : format(f) {
    const SVFormatRow& row = SVFormatOf(f);
    w[0] = row.value << row.lo;
  }
  // False (field left 0) when the value is wider than the field.
  constexpr bool Set(SVField field, uint32_t value) {
    const SVFieldRow& row = SVFieldOf(field);
    const uint32_t mask = SVFieldMask(row.hi, row.lo);
    if (row.format != format || (value & ~mask) != 0) {
      overflow = true;
      return false;
    }
    w[row.word] = (w[row.word] & ~(mask << row.lo)) | value << row.lo;
    return true;
  }
  constexpr uint32_t WordCount() const { return SVFormatOf(format).words; }

  SVFormat format;
  uint32_t w[2] = {};
  bool overflow = false;
};

}  // namespace orv::sc
