// Keyword and operator tables of the lexer, in rule order.
#pragma once

#include <cstddef>
#include <string_view>

#include "glsl/parse/tokens.h"

namespace orv::glsl::lexer_tables {

// How a keyword becomes a token.
enum KeywordKind : unsigned char {
  // Only the kind and the token together settle how a word is treated, so code that uses a row has
  // to look at both.
  kPlain,            // the token
  kAfterType,        // the token; a type name follows
  // The rows for "true" and "false" share one token, BOOLCONSTANT, so this kind and the next are
  // all that tells the two values apart.
  kTrue,             // BOOLCONSTANT 1
  kFalse,            // BOOLCONSTANT 0
  kDouble,           // "double": gated by the double-precision switch
  kDoubleMatrix,     // dmat*: an identifier where doubles are unknown
  kDoubleVector,     // dvec*: reserved where doubles are unknown
  kDoublePrecision,  // the maker's double-precision qualifier
  kBuffer,           // the maker's buffer qualifier, behind its extension
  // Rows of this kind hold kTokEnd as a filler in the token field, so the kind has to be tested
  // before the token is used.
  kReserved,         // error 133, token 0
  kInline,           // warning 379, INLINE
  kSampleLike,       // keyword from 4.00 or with its extension, else identifier
};

// One spelling of a keyword. Several rows may share a token: "mat2" and "mat2x2" both give MAT2,
// so a token can't be turned back into the text the shader used.
struct Keyword {
  std::string_view text;
  int token;
  KeywordKind kind;
};

// Each text must be non-empty and start with an ASCII byte, since KeywordBucket reads the first
// byte and keeps its low seven bits. Rows may be added without touching the index, which is
// rebuilt from this table at compile time. The exception is a row added or removed above "float",
// whose position 26 is checked by an assertion at the end.
inline constexpr Keyword kKeywords[] = {
    {"attribute", ATTRIBUTE, kPlain},
    {"const", CONST, kPlain},
    {"uniform", UNIFORM, kPlain},
    {"varying", VARYING, kPlain},
    {"centroid", CENTROID, kPlain},
    {"flat", FLAT, kPlain},
    {"noperspective", NOPERSPECTIVE, kPlain},
    {"smooth", SMOOTH, kPlain},
    {"invariant", INVARIANT, kPlain},
    {"bindable", BINDABLE, kPlain},
    {"subroutine", SUBROUTINE, kPlain},
    {"layout", LAYOUT, kPlain},
    {"break", BREAK, kPlain},
    {"continue", CONTINUE, kPlain},
    {"do", DO, kPlain},
    {"for", FOR, kPlain},
    {"while", WHILE, kPlain},
    {"if", IF, kPlain},
    {"else", ELSE, kPlain},
    {"switch", SWITCH, kPlain},
    {"default", DEFAULT, kPlain},
    {"case", CASE, kPlain},
    {"in", IN, kPlain},
    {"out", OUT, kPlain},
    {"inout", INOUT, kPlain},
    {"double", DOUBLE, kDouble},
    {"float", FLOAT, kAfterType},
    {"int", INT, kAfterType},
    {"unsigned", UNSIGNED, kAfterType},
    {"void", VOID, kAfterType},
    {"bool", BOOL, kAfterType},
    {"true", BOOLCONSTANT, kTrue},
    {"false", BOOLCONSTANT, kFalse},
    {"discard", DISCARD, kPlain},
    {"return", RETURN, kPlain},
    {"dmat2", DMAT2, kDoubleMatrix},
    {"dmat3", DMAT3, kDoubleMatrix},
    {"dmat4", DMAT4, kDoubleMatrix},
    {"dmat2x2", DMAT2, kDoubleMatrix},
    {"dmat3x3", DMAT3, kDoubleMatrix},
    {"dmat4x4", DMAT4, kDoubleMatrix},
    {"dmat2x3", DMAT2X3, kDoubleMatrix},
    {"dmat3x2", DMAT3X2, kDoubleMatrix},
    {"dmat2x4", DMAT2X4, kDoubleMatrix},
    {"dmat4x2", DMAT4X2, kDoubleMatrix},
    {"dmat3x4", DMAT3X4, kDoubleMatrix},
    {"dmat4x3", DMAT4X3, kDoubleMatrix},
    {"mat2", MAT2, kAfterType},
    {"mat3", MAT3, kAfterType},
    {"mat4", MAT4, kAfterType},
    {"mat2x2", MAT2, kAfterType},
    {"mat3x3", MAT3, kAfterType},
    {"mat4x4", MAT4, kAfterType},
    {"mat2x3", MAT2X3, kAfterType},
    {"mat3x2", MAT3X2, kAfterType},
    {"mat2x4", MAT2X4, kAfterType},
    {"mat4x2", MAT4X2, kAfterType},
    {"mat3x4", MAT3X4, kAfterType},
    {"mat4x3", MAT4X3, kAfterType},
    {"dvec2", DVEC2, kDoubleVector},
    {"dvec3", DVEC3, kDoubleVector},
    {"dvec4", DVEC4, kDoubleVector},
    {"vec2", VEC2, kAfterType},
    {"vec3", VEC3, kAfterType},
    {"vec4", VEC4, kAfterType},
    {"ivec2", IVEC2, kAfterType},
    {"ivec3", IVEC3, kAfterType},
    {"ivec4", IVEC4, kAfterType},
    {"uint", UINT, kAfterType},
    {"uvec2", UVEC2, kAfterType},
    {"uvec3", UVEC3, kAfterType},
    {"uvec4", UVEC4, kAfterType},
    {"bvec2", BVEC2, kAfterType},
    {"bvec3", BVEC3, kAfterType},
    {"bvec4", BVEC4, kAfterType},
    {"sampler1D", SAMPLER1D, kAfterType},
    {"sampler2D", SAMPLER2D, kAfterType},
    {"msSampler2D", MSSAMPLER2D, kAfterType},
    {"sampler3D", SAMPLER3D, kAfterType},
    {"samplerCK", SAMPLERCK, kAfterType},
    {"samplerCube", SAMPLERCUBE, kAfterType},
    {"sampler1DShadow", SAMPLER1DSHADOW, kAfterType},
    {"sampler2DShadow", SAMPLER2DSHADOW, kAfterType},
    {"samplerCubeShadow", SAMPLERCUBESHADOW, kAfterType},
    {"sampler2DRect", SAMPLER2DRECT, kAfterType},
    {"sampler2DRectShadow", SAMPLER2DRECTSHADOW, kAfterType},
    {"samplerBuffer", SAMPLERBUFFER, kAfterType},
    {"isamplerBuffer", ISAMPLERBUFFER, kAfterType},
    {"usamplerBuffer", USAMPLERBUFFER, kAfterType},
    {"dsamplerBuffer", DSAMPLERBUFFER, kAfterType},
    {"samplerRenderbuffer", SAMPLERRENDERBUFFER, kAfterType},
    {"isamplerRenderbuffer", ISAMPLERRENDERBUFFER, kAfterType},
    {"usamplerRenderbuffer", USAMPLERRENDERBUFFER, kAfterType},
    {"sampler2DMS", SAMPLER2DMS, kAfterType},
    {"isampler2DMS", ISAMPLER2DMS, kAfterType},
    {"usampler2DMS", USAMPLER2DMS, kAfterType},
    {"sampler2DMSArray", SAMPLER2DMSARRAY, kAfterType},
    {"isampler2DMSArray", ISAMPLER2DMSARRAY, kAfterType},
    {"usampler2DMSArray", USAMPLER2DMSARRAY, kAfterType},
    {"__bufferZEV", BUFFERZEV, kBuffer},
    {"__samplerVertexZEV", SAMPLERVERTEXZEV, kAfterType},
    {"__isamplerVertexZEV", ISAMPLERVERTEXZEV, kAfterType},
    {"__usamplerVertexZEV", USAMPLERVERTEXZEV, kAfterType},
    {"__samplerVertexZEVX", SAMPLERVERTEXZEVX, kAfterType},
    {"__isamplerVertexZEVX", ISAMPLERVERTEXZEVX, kAfterType},
    {"__usamplerVertexZEVX", USAMPLERVERTEXZEVX, kAfterType},
    {"atomic_uint", ATOMIC_UINT, kAfterType},
    {"isampler1D", ISAMPLER1D, kAfterType},
    {"isampler2D", ISAMPLER2D, kAfterType},
    {"isampler3D", ISAMPLER3D, kAfterType},
    {"isamplerCube", ISAMPLERCUBE, kAfterType},
    {"isampler2DRect", ISAMPLER2DRECT, kAfterType},
    {"usampler1D", USAMPLER1D, kAfterType},
    {"usampler2D", USAMPLER2D, kAfterType},
    {"usampler3D", USAMPLER3D, kAfterType},
    {"usamplerCube", USAMPLERCUBE, kAfterType},
    {"usampler2DRect", USAMPLER2DRECT, kAfterType},
    {"dsampler1D", DSAMPLER1D, kAfterType},
    {"dsampler2D", DSAMPLER2D, kAfterType},
    {"dsampler3D", DSAMPLER3D, kAfterType},
    {"dsamplerCube", DSAMPLERCUBE, kAfterType},
    {"dsampler2DRect", DSAMPLER2DRECT, kAfterType},
    {"image1D", IMAGE1D, kAfterType},
    {"image2D", IMAGE2D, kAfterType},
    {"image3D", IMAGE3D, kAfterType},
    {"image2DRect", IMAGE2DRECT, kAfterType},
    {"imageCube", IMAGECUBE, kAfterType},
    {"imageBuffer", IMAGEBUFFER, kAfterType},
    {"image1DArray", IMAGE1DARRAY, kAfterType},
    {"image2DArray", IMAGE2DARRAY, kAfterType},
    {"imageCubeArray", IMAGECUBEARRAY, kAfterType},
    {"image2DMS", IMAGE2DMS, kAfterType},
    {"image2DMSArray", IMAGE2DMSARRAY, kAfterType},
    {"iimage1D", IIMAGE1D, kAfterType},
    {"iimage2D", IIMAGE2D, kAfterType},
    {"iimage3D", IIMAGE3D, kAfterType},
    {"iimage2DRect", IIMAGE2DRECT, kAfterType},
    {"iimageCube", IIMAGECUBE, kAfterType},
    {"iimageBuffer", IIMAGEBUFFER, kAfterType},
    {"iimage1DArray", IIMAGE1DARRAY, kAfterType},
    {"iimage2DArray", IIMAGE2DARRAY, kAfterType},
    {"iimageCubeArray", IIMAGECUBEARRAY, kAfterType},
    {"iimage2DMS", IIMAGE2DMS, kAfterType},
    {"iimage2DMSArray", IIMAGE2DMSARRAY, kAfterType},
    {"uimage1D", UIMAGE1D, kAfterType},
    {"uimage2D", UIMAGE2D, kAfterType},
    {"uimage3D", UIMAGE3D, kAfterType},
    {"uimage2DRect", UIMAGE2DRECT, kAfterType},
    {"uimageCube", UIMAGECUBE, kAfterType},
    {"uimageBuffer", UIMAGEBUFFER, kAfterType},
    {"uimage1DArray", UIMAGE1DARRAY, kAfterType},
    {"uimage2DArray", UIMAGE2DARRAY, kAfterType},
    {"uimageCubeArray", UIMAGECUBEARRAY, kAfterType},
    {"uimage2DMS", UIMAGE2DMS, kAfterType},
    {"uimage2DMSArray", UIMAGE2DMSARRAY, kAfterType},
    {"sampler1DArray", SAMPLER1DARRAY, kAfterType},
    {"sampler2DArray", SAMPLER2DARRAY, kAfterType},
    {"sampler1DArrayShadow", SAMPLER1DARRAYSHADOW, kAfterType},
    {"sampler2DArrayShadow", SAMPLER2DARRAYSHADOW, kAfterType},
    {"isampler1DArray", ISAMPLER1DARRAY, kAfterType},
    {"isampler2DArray", ISAMPLER2DARRAY, kAfterType},
    {"usampler1DArray", USAMPLER1DARRAY, kAfterType},
    {"usampler2DArray", USAMPLER2DARRAY, kAfterType},
    {"dsampler1DArray", DSAMPLER1DARRAY, kAfterType},
    {"dsampler2DArray", DSAMPLER2DARRAY, kAfterType},
    {"samplerCubeArray", SAMPLERCUBEARRAY, kAfterType},
    {"samplerCubeArrayShadow", SAMPLERCUBEARRAYSHADOW, kAfterType},
    {"isamplerCubeArray", ISAMPLERCUBEARRAY, kAfterType},
    {"usamplerCubeArray", USAMPLERCUBEARRAY, kAfterType},
    {"struct", STRUCT, kAfterType},
    {"lowp", LOWP, kPlain},
    {"mediump", MEDIUMP, kPlain},
    {"highp", HIGHP, kPlain},
    {"__doublepZEV", DOUBLEPZEV, kDoublePrecision},
    {"precision", PRECISION, kPlain},
    {"patch", PATCH, kPlain},
    {"coherent", COHERENT, kPlain},
    {"volatile", VOLATILE, kPlain},
    {"restrict", RESTRICT, kPlain},
    {"readonly", READONLY, kPlain},
    {"writeonly", WRITEONLY, kPlain},
    {"asm", kTokEnd, kReserved},
    {"class", kTokEnd, kReserved},
    {"union", kTokEnd, kReserved},
    {"enum", kTokEnd, kReserved},
    {"typedef", kTokEnd, kReserved},
    {"template", kTokEnd, kReserved},
    {"this", kTokEnd, kReserved},
    {"goto", kTokEnd, kReserved},
    {"inline", INLINE, kInline},
    {"noinline", kTokEnd, kReserved},
    {"public", kTokEnd, kReserved},
    {"static", kTokEnd, kReserved},
    {"extern", kTokEnd, kReserved},
    {"external", kTokEnd, kReserved},
    {"interface", kTokEnd, kReserved},
    {"long", kTokEnd, kReserved},
    {"short", kTokEnd, kReserved},
    {"half", kTokEnd, kReserved},
    {"fixed", kTokEnd, kReserved},
    {"input", kTokEnd, kReserved},
    {"output", kTokEnd, kReserved},
    {"hvec2", kTokEnd, kReserved},
    {"hvec3", kTokEnd, kReserved},
    {"hvec4", kTokEnd, kReserved},
    {"fvec2", kTokEnd, kReserved},
    {"fvec3", kTokEnd, kReserved},
    {"fvec4", kTokEnd, kReserved},
    {"sampler3DRect", kTokEnd, kReserved},
    {"sizeof", kTokEnd, kReserved},
    {"cast", kTokEnd, kReserved},
    {"namespace", kTokEnd, kReserved},
    {"using", kTokEnd, kReserved},
    {"sample", SAMPLE, kSampleLike},
    {"precise", PRECISE, kSampleLike},
};

// One operator spelling. The two-character forms "<%", "%>", "<:" and ":>" carry the same tokens
// as the braces and brackets they stand for, so the parser sees no difference.
struct Operator {
  std::string_view text;
  int token;
};

// Longest texts first, so the first hit is the longest match.
inline constexpr Operator kOperators[] = {
    {"<<=", LEFT_ASSIGN}, {">>=", RIGHT_ASSIGN},
    {"+=", ADD_ASSIGN}, {"-=", SUB_ASSIGN}, {"*=", MUL_ASSIGN}, {"/=", DIV_ASSIGN}, {"%=", MOD_ASSIGN},
    {"&=", AND_ASSIGN}, {"^=", XOR_ASSIGN}, {"|=", OR_ASSIGN}, {"++", INC_OP}, {"--", DEC_OP},
    {"&&", AND_OP}, {"||", OR_OP}, {"^^", XOR_OP}, {"<=", LE_OP}, {">=", GE_OP}, {"==", EQ_OP},
    {"!=", NE_OP}, {"<<", LEFT_OP}, {">>", RIGHT_OP}, {"<%", LEFT_BRACE}, {"%>", RIGHT_BRACE},
    {"<:", LEFT_BRACKET}, {":>", RIGHT_BRACKET},
    {";", SEMICOLON}, {"{", LEFT_BRACE}, {"}", RIGHT_BRACE}, {",", COMMA}, {":", COLON}, {"=", EQUAL},
    {"(", LEFT_PAREN}, {")", RIGHT_PAREN}, {"[", LEFT_BRACKET}, {"]", RIGHT_BRACKET}, {".", DOT},
    {"!", BANG}, {"-", DASH}, {"~", TILDE}, {"+", PLUS}, {"*", STAR}, {"/", SLASH}, {"%", PERCENT},
    {"<", LEFT_ANGLE}, {">", RIGHT_ANGLE}, {"|", VERTICAL_BAR}, {"^", CARET}, {"&", AMPERSAND},
    {"?", QUESTION},
};

// Keyword buckets by (length, first byte), built from kKeywords at compile
// time; table order is kept inside a bucket so the first entry still wins.
inline constexpr size_t kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);

// Scans the whole table, so a longer keyword widens the index by itself. The longest text now is
// "samplerCubeArrayShadow" with 22 characters.
constexpr size_t MaxKeywordLength() {
  size_t m = 0;
  for (const Keyword& k : kKeywords) m = k.text.size() > m ? k.text.size() : m;
  return m;
}
// Sizes KeywordIndex::start and bounds the words FindKeyword will look up. At 22 it gives 23 * 128
// + 1 = 2945 entries in start.
inline constexpr size_t kMaxKeywordLength = MaxKeywordLength();

// A flat bucket table: start holds offsets and order holds the keyword numbers, grouped by bucket.
// The one extra entry in start lets the last bucket find its end at start[b + 1] like the others.
struct KeywordIndex {
  // Bucket b = length * 128 + first byte spans order[start[b], start[b + 1]).
  unsigned short start[(kMaxKeywordLength + 1) * 128 + 1] = {};
  // Positions in kKeywords, not copies of rows. An unsigned short limits the table to 65536
  // keywords.
  unsigned short order[kKeywordCount] = {};
};

// The text must not be empty, and must be no longer than kMaxKeywordLength if the result is to
// index start. The mask keeps the byte part below 128, so lengths never overlap. For "float" the
// bucket is 5 * 128 + 102 = 742, which "false", "fixed" and "fvec2" share.
constexpr size_t KeywordBucket(std::string_view text) {
  return text.size() * 128 + (static_cast<unsigned char>(text[0]) & 0x7f);
}

// A counting sort in three passes: count the keywords of each bucket, turn the counts into
// offsets, then place the keyword numbers. It runs during constant evaluation, so an index out of
// range stops the build.
constexpr KeywordIndex BuildKeywordIndex() {
  KeywordIndex ix;
  // Each count goes one slot past its own bucket, so that the running sum below leaves start[b] as
  // the number of keywords in lower buckets. The highest bucket, 22 * 128 + 127 = 2943, still fits
  // because start has one entry more.
  for (const Keyword& k : kKeywords) ++ix.start[KeywordBucket(k.text) + 1];
  // With counts of 0, 2, 1 in the first three slots the sums are 0, 2, 3: bucket 0 spans entries 0
  // and 1, and bucket 1 spans entry 2.
  for (size_t b = 1; b < sizeof(ix.start) / sizeof(ix.start[0]); ++b) ix.start[b] += ix.start[b - 1];
  // How many keywords each bucket has received so far; start itself must stay unchanged, since it
  // is part of the result.
  unsigned short fill[sizeof(ix.start) / sizeof(ix.start[0])] = {};
  // Going up through the table is what keeps table order inside a bucket.
  for (size_t i = 0; i < kKeywordCount; ++i) {
    const size_t b = KeywordBucket(kKeywords[i].text);
    ix.order[ix.start[b] + fill[b]++] = static_cast<unsigned short>(i);
  }
  return ix;
}
// A constexpr object, so the index is ready before any code runs and does not depend on the order
// of static initialisation.
inline constexpr KeywordIndex kKeywordIndex = BuildKeywordIndex();

// Finds a whole word, case-sensitively, and returns its row or null. The caller has to cut the
// word out first, as a mere prefix does not match: "floa" lands in bucket 4 * 128 + 102 = 614,
// where "flat" is the only entry and differs. The pointer refers to the static table and stays
// valid for the whole run.
constexpr const Keyword* FindKeyword(std::string_view word) {
  // The empty test has to come before word[0] is read, and the length test keeps b + 1 inside
  // start.
  if (word.empty() || word.size() > kMaxKeywordLength || static_cast<unsigned char>(word[0]) >= 0x80)
    return nullptr;
  const size_t b = KeywordBucket(word);
  // An empty bucket has equal offsets at both ends, so the loop body does not run.
  for (size_t i = kKeywordIndex.start[b]; i < kKeywordIndex.start[b + 1]; ++i) {
    const Keyword& k = kKeywords[kKeywordIndex.order[i]];
    // Sharing a bucket proves only equal length and first byte, so the full text still has to be
    // compared.
    if (k.text == word) return &k;
  }
  return nullptr;
}

// Must not exceed 255, because OperatorIndex stores positions in one byte and keeps 0xff as its
// end mark.
inline constexpr size_t kOperatorCount = sizeof(kOperators) / sizeof(kOperators[0]);

// Operator candidates by first byte, in table order (longest first);
// 0xff ends a list.
struct OperatorIndex {
  // Eight slots hold at most seven candidates plus the end mark. The fullest row is the one for
  // '<', with six.
  unsigned char byFirst[128][8] = {};
};

// Appends each operator's position to the row of its first byte. Going up through kOperators
// carries its longest-first order into each row, which MatchOperator depends on.
constexpr OperatorIndex BuildOperatorIndex() {
  OperatorIndex ix;
  // The zeros from the initialiser would read as position 0, the "<<=" operator, so each slot is
  // set to the end mark first.
  for (auto& row : ix.byFirst)
    for (unsigned char& e : row) e = 0xff;
  for (size_t i = 0; i < kOperatorCount; ++i) {
    // The first byte indexes 128 rows, so operator texts must start with an ASCII character.
    unsigned char* row = ix.byFirst[static_cast<unsigned char>(kOperators[i].text[0])];
    size_t n = 0;
    while (row[n] != 0xff) ++n;
    // Slots fill from the left without gaps, which is why the first 0xff reliably ends the list.
    row[n] = static_cast<unsigned char>(i);
  }
  return ix;
}
inline constexpr OperatorIndex kOperatorIndex = BuildOperatorIndex();

// Because rows fill from the left, a last slot that is still 0xff shows that the row kept its end
// mark.
constexpr bool OperatorRowsEnded() {
  for (const auto& row : kOperatorIndex.byFirst)
    if (row[7] != 0xff) return false;
  return true;
}
static_assert(OperatorRowsEnded(), "an operator row needs room for its end mark");

// The longest operator that prefixes rest, or null.
constexpr const Operator* MatchOperator(std::string_view rest) {
  // Bytes from 0x80 up have no row, and an empty rest has no first byte to look up.
  if (rest.empty() || static_cast<unsigned char>(rest[0]) >= 0x80) return nullptr;
  // For "<x" the row is tried as "<<=", "<=", "<<", "<%", "<:" and finally "<", which matches. The
  // matched length is the size of the returned operator's text.
  for (const unsigned char i : kOperatorIndex.byFirst[static_cast<unsigned char>(rest[0])]) {
    if (i == 0xff) break;
    const Operator& op = kOperators[i];
    // Near the end of the input substr returns fewer characters, so a longer operator compares
    // unequal instead of reading past the end.
    if (rest.substr(0, op.text.size()) == op.text) return &op;
  }
  return nullptr;
}

// Ties the index to a known row: 26 is the position of "float" counted from zero, and changes with
// any row inserted or removed above it.
static_assert(FindKeyword("float") == &kKeywords[26]);
static_assert(FindKeyword("floa") == nullptr);
// The three-character form must win over "<<" and "<"; a null result would also fail the build
// here.
static_assert(MatchOperator("<<=1")->token == LEFT_ASSIGN);
static_assert(MatchOperator("<x")->token == LEFT_ANGLE);

}  // namespace orv::glsl::lexer_tables
