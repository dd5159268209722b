// Tokens of ARB vertex and fragment program text, and the error record the
// whole parser shares. The token kinds keep the numbers the keyword table
// stores, so statements can be written against names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::arb {

enum class ArbStage : std::uint8_t { kVertex, kFragment };

enum class ArbTokenKind : std::uint8_t {
  kName = 0,             // user identifier or lower-case word (value: word code, 0 for a user name)
  kOptionName = 1,
  kAlias = 2,
  kArl = 3,
  kArr = 4,
  kAra = 5,
  kVectorBinary = 6,
  kScalarBinary = 7,     // POW
  kBuf = 8,
  kDeclaration = 9,
  kEnd = 10,
  kOption = 11,
  kKil = 12,
  kScalarUnary = 13,
  kSwz = 14,
  kTexture = 15,
  kTxd = 16,
  kTernary = 17,
  kVectorUnary = 18,
  kTextureTarget = 19,
  kInteger = 21,
  kFloat = 22,
  kFlow = 23,
  kPushPop = 24,
  kCondition = 25,
  kDot = 26,
  kDotDot = 27,
  kComma = 28,
  kColon = 29,
  kSemicolon = 30,
  kLeftBracket = 31,
  kRightBracket = 32,
  kLeftBrace = 33,
  kRightBrace = 34,
  kLeftParen = 35,
  kRightParen = 36,
  kPlus = 37,
  kMinus = 38,
  kEquals = 39,
  kBar = 40,
  kPrecision = 41,       // SHORT, LONG
  kBufferAccess = 42,
  kEndOfText = 43,
};

// Opcode suffix bits of an instruction token.
enum ArbSuffix : std::uint8_t {
  kSuffixR = 0x01,
  kSuffixH = 0x02,
  kSuffixX = 0x04,
  kSuffixC = 0x08,
  kSuffixC0 = 0x10,
  kSuffixC1 = 0x20,
  kSuffixSat = 0x40,
  kSuffixSsat = 0x80,
};

// One token: a span of the scanner's text copy. An integer token keeps its
// value unsigned (0 to 4294967295) so index rules compare it unsigned.
struct ArbToken {
  ArbTokenKind kind = ArbTokenKind::kEndOfText;
  std::uint32_t value = 0;   // integer value, or keyword value
  double number = 0;         // value of a number token
  std::uint32_t start = 0;   // byte offset into the text
  std::uint32_t length = 0;
  std::uint32_t line = 1;    // line of the token's first character
  std::uint8_t suffixFlags = 0;  // ArbSuffix bits, for the opcode that starts a statement
};

// The first error wins; position and line stay -1 while none is recorded.
// A warning (line set, position -1) may sit here without failing the parse.
struct ArbError {
  std::string message;
  std::int32_t position = -1;
  std::int32_t line = -1;
  bool Failed() const { return position >= 0; }
};

// Byte equality of two words. Inline: words are a few bytes, a library call
// costs more than the loop.
inline bool ArbSameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The compile log of an error: "line N: message", or the bare message when
// the line is outside 0..9999 (also when nothing was recorded).
std::string FormatArbLog(const ArbError& error);

}  // namespace orv::arb
