// The assembler's vocabulary: every IL mnemonic that is not a scanner keyword,
// with its opcode word, operand shape (the parser token it scans as) and the
// underscore controls it allows, plus the control-word names those masks test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsel {

// Operand shape of a row; the value is the parser token the row scans as.
enum class Cls : int32_t {
  kNone = 0,
  kIoOpcode10 = 1001, kIoOpcode11, kIoOpcode12, kIoOpcode13, kIoOpcode14, kIoOpcode15, kIoOpcode16,
  kDefMacro = 1008, kMacroCall = 1009,
  kOpcode10 = 1010, kOpcode11, kOpcode12, kOpcode13, kOpcode14,
  kOpcode00 = 1015, kOpcode00L, kOpcode01, kOpcode01L, kOpcode02, kOpcode03, kOpcode04,
  kOpcode00Int = 1022, kOpcode00Fmt4 = 1023,
};

struct OpcodeRow {
  const char* name;
  uint32_t opcodeWord;         // IL opcode in bits 0-15, variant bits above
  Cls tokenClass;
  uint32_t allowedModifiers;   // bits of kModKeywords
  uint32_t requiredControls;   // only the zeroop bit is ever tested
};

struct ModKeyword {
  const char* text;
  uint32_t bit;
};

inline constexpr int kOpcodeRowCount = 545;
inline constexpr int kModKeywordCount = 36;
inline constexpr uint32_t kRequiresZeroop = 0x2;

extern const OpcodeRow kOpcodeTable[kOpcodeRowCount];
extern const ModKeyword kModKeywords[kModKeywordCount];

// Row whose name equals `name` exactly (case-sensitive), or -1.
int LookupOpcode(std::string_view name);

// No row name is longer; the scanner's word rule relies on it.
inline constexpr size_t kLongestOpcodeName = 23;

// The prefixes of `text` that name a row: bit j-1 is set when the first j
// characters do (j up to kLongestOpcodeName). One walk over a sorted index,
// so a word costs the same whichever of its prefixes the scanner asks about.
uint64_t OpcodePrefixLengths(std::string_view text);

// Bit of the first control word with this exact text, or 0 when unknown.
uint32_t LookupModKeyword(std::string_view text);

}  // namespace tamsel
