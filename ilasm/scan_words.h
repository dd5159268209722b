// Fixed vocabularies of the scanner: register names, opcode keywords and the
// value of every underscore word and argument keyword. The scanner's rules
// decide which words exist; these tables give each word its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tamsel {

// Longest text the opcode-name rule matches (its pattern repeats the count),
// so that scanning never looks far ahead of a position however long a run of
// letters is. It exceeds every row name, so a longer word is no row and only
// its cuts at "_" count, and those lie within the first kWordScanLimit
// characters. A fixed word longer than this must have no prefix that names a
// row and ends before an "_": its rule would otherwise take over a cut that
// the unbounded rule made (the tests check this).
inline constexpr size_t kWordScanLimit = 24;

struct RegisterName {
  const char* name;
  uint32_t type;
};

// Sorted by name for binary search.
inline constexpr RegisterName kRegisterTable[] = {
    {"a", 3},          {"al", 318},     {"b", 0},          {"c", 1},
    {"cb", 31},        {"i", 2},        {"in", 61},        {"l", 32},
    {"o", 11},         {"oc", 25},      {"ointerp", 15},   {"opricolor", 18},
    {"oseccolor", 19}, {"ot", 17},      {"out", 62},       {"ovtxout", 11},
    {"p", 37},         {"r", 4},        {"sr", 40},        {"this", 54},
    {"v", 5},          {"vcoveragemask", 58}, {"vdomain", 50}, {"vicp", 48},
    {"vinterp", 15},   {"vlinestipple", 60}, {"vobjindex", 7}, {"vocp", 51},
    {"voutputcontrolpointid", 52}, {"vpc", 49}, {"vpixin", 12}, {"vpricolor", 18},
    {"vseccolor", 19}, {"vt", 17},      {"x", 30},
};

// What an opcode keyword does to the scanner besides returning its token.
enum class KeywordEffect : uint8_t { kNone, kDclMode, kDclDef, kVertexDecl, kMemexport, kFence, kDeclRegister };

struct KeywordWord {
  const char* text;
  int token;  // parser token code
  uint32_t value;
  KeywordEffect effect;
};

// A word with a fixed value; `flags` bit 0 marks a system-value selector.
struct ValueWord {
  const char* text;
  uint32_t value;
  uint32_t flags;
};

inline constexpr uint32_t kSysValue = 1;

// Register type of the name at the start of `text` (its leading letters,
// case-folded), or 0 when unknown; `letters` receives their count.
uint32_t LookupRegister(const char* text, size_t length, size_t* letters);

const KeywordWord* FindKeyword(const char* text, size_t length);
// All opcode keywords of the scanner.
std::span<const KeywordWord> Keywords();
// Value word in `table` with this (case-folded) text, or null.
const ValueWord* FindValueWord(const ValueWord* table, size_t count, const char* text, size_t length);

// The named tables, selected by the scanner rule that matched.
enum class WordTable : uint8_t {
  kControl,      // checked CONTROLOP words
  kRegisterFixed,
  kShiftScale, kRound, kDenorm, kDstSize, kSrcMod,
  kRelop, kZeroop, kMatrix, kUsage, kShadow, kCoordMode, kResType, kNeg, kDivComp,
  kFilter, kFmt, kInterp, kCoordType, kCompSel, kSharing, kFence, kSize, kAccess,
  kFlag, kUnchecked,
};
const ValueWord* FindWord(WordTable table, const char* text, size_t length);

// Number conversions of the scanner.
uint32_t DecimalValue(const char* text, size_t length);     // leading digits, 32-bit wrap
uint64_t DecimalValue64(const char* text, size_t length);   // saturates at 2^64-1
uint32_t HexValue(const char* text, size_t length);         // after "0x", 32-bit wrap
uint32_t FloatBits(const char* text, size_t length);        // C float literal
uint32_t FixedPoint71(const char* text, size_t length);     // 7 integer bits, 1 fraction bit

}  // namespace tamsel
