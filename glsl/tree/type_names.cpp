// Name tables of basic types and qualifiers.
#include <array>

#include "glsl/tree/types.h"

namespace orv::glsl {

namespace {

struct BasicTypeRow {
  const char* name;  // null: prints "unknown type"
  // The type part of a signature: "f" becomes "f1" for a scalar and "vf3" for a vector of three.
  // It is returned without a null test, so every row needs one.
  const char* signatureCode;
};

// Indexed directly by the basic type code, with the number behind each row giving its index. A row
// added or removed in the middle shifts all later types, and with them the number ranges and lists
// further down. Too many rows fail to compile, but too few leave null entries at the end. A row
// without a name still has a signature code, as with 9, which prints as "unknown type" but signs
// as "sck".
constexpr std::array<BasicTypeRow, kBasicTypeCount> kBasicTypes = {{
    {"void", "void"},  // 0
    {"double", "d"},  // 1
    {"float", "f"},  // 2
    {"unsigned int", "u"},  // 3
    {"int", "i"},  // 4
    {"bool", "b"},  // 5
    {"sampler1D", "s1"},  // 6
    {"sampler2D", "s2"},  // 7
    {"sampler3D", "s3"},  // 8
    {nullptr, "sck"},  // 9
    {"samplerCube", "sc"},  // 10
    {"sampler1DShadow", "ss1"},  // 11
    {"sampler2DShadow", "ss2"},  // 12
    {"sampler2DRect", "sr2"},  // 13
    {"sampler2DRectShadow", "ssr2"},  // 14
    {"samplerCubeShadow", "sscb"},  // 15
    {nullptr, "mss2"},  // 16
    {"sampler1DArray", "s1a"},  // 17
    {"sampler2DArray", "s2a"},  // 18
    {"samplerCubeArray", "sca"},  // 19
    {"sampler1DArrayShadow", "ss1a"},  // 20
    {"sampler2DArrayShadow", "ss2a"},  // 21
    {"samplerCubeArrayShadow", "scas"},  // 22
    {"samplerRenderbuffer", "srb"},  // 23
    {"sampler2DMS", "s2ms"},  // 24
    {"sampler2DMSArray", "s2ams"},  // 25
    {"isampler1D", "is1"},  // 26
    {"isampler2D", "is2"},  // 27
    {"isampler3D", "is3"},  // 28
    {"isamplerCube", "isc"},  // 29
    {"isampler2DRect", "isr2"},  // 30
    {"isampler1DArray", "is1a"},  // 31
    {"isampler2DArray", "is2a"},  // 32
    {"isamplerCubeArray", "isca"},  // 33
    {"isamplerRenderbuffer", "isrb"},  // 34
    {"isampler2DMS", "is2ms"},  // 35
    {"isampler2DMSArray", "is2ams"},  // 36
    {"usampler1D", "us1"},  // 37
    {"usampler2D", "us2"},  // 38
    {"usampler3D", "us3"},  // 39
    {"usamplerCube", "usc"},  // 40
    {"usampler2DRect", "usr2"},  // 41
    {"usampler1DArray", "us1a"},  // 42
    {"usampler2DArray", "us2a"},  // 43
    {"usamplerCubeArray", "usca"},  // 44
    {"usamplerRenderbuffer", "usrb"},  // 45
    {"usampler2DMS", "us2ms"},  // 46
    {"usampler2DMSArray", "us2ams"},  // 47
    {"dsampler1D", "ds1"},  // 48
    {"dsampler2D", "ds2"},  // 49
    {"dsampler3D", "ds3"},  // 50
    {"dsamplerCube", "dsc"},  // 51
    {"dsampler2DRect", "dsr2"},  // 52
    {"dsampler1DArray", "ds1a"},  // 53
    {"dsampler2DArray", "ds2a"},  // 54
    {"samplerVertex", "sv"},  // 55
    {"isamplerVertex", "isv"},  // 56
    {"usamplerVertex", "usv"},  // 57
    {"isamplerBuffer", "isb"},  // 58
    {"usamplerBuffer", "usb"},  // 59
    {"dsamplerBuffer", "dsb"},  // 60
    {"samplerBuffer", "sb"},  // 61
    {"image1D", "i1"},  // 62
    {"image2D", "i2"},  // 63
    {"image3D", "i3"},  // 64
    {"image2DRect", "ir"},  // 65
    {"imageCube", "icm"},  // 66
    {"imageBuffer", "ib"},  // 67
    {"image1DArray", "i1a"},  // 68
    {"image2DArray", "i2a"},  // 69
    {"imageCubeArray", "icma"},  // 70
    {"image2DMS", "i2ms"},  // 71
    {"image2DMSArray", "i2msa"},  // 72
    {"iimage1D", "ii1"},  // 73
    {"iimage2D", "ii2"},  // 74
    {"iimage3D", "ii3"},  // 75
    {"iimage2DRect", "iir"},  // 76
    {"iimageCube", "iicm"},  // 77
    {"iimageBuffer", "iib"},  // 78
    {"iimage1DArray", "ii1a"},  // 79
    {"iimage2DArray", "ii2a"},  // 80
    {"iimageCubeArray", "iicma"},  // 81
    {"iimage2DMS", "ii2ms"},  // 82
    {"iimage2DMSArray", "ii2msa"},  // 83
    {"uimage1D", "ui1"},  // 84
    {"uimage2D", "ui2"},  // 85
    {"uimage3D", "ui3"},  // 86
    {"uimage2DRect", "uir"},  // 87
    {"uimageCube", "uicm"},  // 88
    {"uimageBuffer", "uib"},  // 89
    {"uimage1DArray", "ui1a"},  // 90
    {"uimage2DArray", "ui2a"},  // 91
    {"uimageCubeArray", "uicma"},  // 92
    {"uimage2DMS", "ui2ms"},  // 93
    {"uimage2DMSArray", "ui2msa"},  // 94
    {"structure", "struct-"},  // 95
    {nullptr, "interface-"},  // 96
    {"functionPointer", ""},  // 97
    {nullptr, "atomic_uint"},  // 98
}};

// Bit values, tested with a mask, so a row could belong to both sets. No row does so at present.
enum StageSet : uint8_t { kIn = 1, kOut = 2 };

struct QualifierRow {
  const char* name;  // null: prints "unknown qualifier"
  // Tells whether the qualifier counts as a shader input or output; 0 means neither. It is kept
  // apart from the name because names do not settle it: rows 5 and 7 are both "varying", one an
  // input and the other an output, and row 59 reads "in" but has no stage.
  uint8_t stageSet;
};

// Indexed by qualifier code, so the order is as binding as in the type table. Rows without a name
// may still carry a stage, such as 9 and 10, and must not be dropped as unused.
constexpr std::array<QualifierRow, kQualifierCount> kQualifiers = {{
    {nullptr, 0},  // 0
    {"Temporary", 0},  // 1
    {"Global", 0},  // 2
    {"const", 0},  // 3
    {"attribute", 0},  // 4
    {"varying", kIn},  // 5
    {"centroid varying", kIn},  // 6
    {"varying", kOut},  // 7
    {"centroid varying", kOut},  // 8
    {nullptr, kIn},  // 9
    {nullptr, kOut},  // 10
    {"varying out", 0},  // 11
    {"uniform", 0},  // 12
    {"bindable uniform", 0},  // 13
    {nullptr, 0},  // 14
    {"subroutine uniform", 0},  // 15
    {nullptr, 0},  // 16
    {nullptr, 0},  // 17
    {nullptr, 0},  // 18
    {nullptr, 0},  // 19
    {nullptr, 0},  // 20
    {nullptr, 0},  // 21
    {nullptr, 0},  // 22
    {nullptr, 0},  // 23
    {"input", 0},  // 24
    {"output", 0},  // 25
    {"in", 0},  // 26
    {"out", 0},  // 27
    {"inout", 0},  // 28
    {"const in", 0},  // 29
    {"Position", kOut},  // 30
    {"PointSize", kOut},  // 31
    {"ClipVertex", kOut},  // 32
    {"Face", 0},  // 33
    {"FragCoord", 0},  // 34
    {nullptr, kIn},  // 35
    {nullptr, 0},  // 36
    {nullptr, 0},  // 37
    {nullptr, 0},  // 38
    {"StreamID", kIn},  // 39
    {"FragColor", 0},  // 40
    {"FragDepth", 0},  // 41
    {"FragData", 0},  // 42
    {"FragStencilRef", 0},  // 43
    {"FragStencilOp", 0},  // 44
    {nullptr, 0},  // 45
    {"PrimitiveID", kIn},  // 46
    {"PrimitiveID", kOut},  // 47
    {"Layer", kOut},  // 48
    {"ViewportIndex", kOut},  // 49
    {nullptr, kIn},  // 50
    {nullptr, 0},  // 51
    {nullptr, 0},  // 52
    {nullptr, 0},  // 53
    {nullptr, 0},  // 54
    {nullptr, 0},  // 55
    {nullptr, 0},  // 56
    {nullptr, 0},  // 57
    {nullptr, 0},  // 58
    {"in", 0},  // 59
    {"out", kOut},  // 60
    {nullptr, kIn},  // 61
    {"out", kOut},  // 62
    {"in", kIn},  // 63
    {"out", kOut},  // 64
    {"in", kIn},  // 65
    {"out", kOut},  // 66
    {"in", kIn},  // 67
    {"out", kOut},  // 68
    {"centroid out", kOut},  // 69
    {"centroid out", kOut},  // 70
    {"centroid out", kIn},  // 71
    {"centroid in", kIn},  // 72
    {nullptr, kIn},  // 73
    {nullptr, kOut},  // 74
    {nullptr, kOut},  // 75
    {"patch in", kIn},  // 76
    {"patch out", kOut},  // 77
    {nullptr, 0},  // 78
    {nullptr, 0},  // 79
    {"const buffer", 0},  // 80
}};

// Shared by the qualifier lookups, so callers get printable text and never null.
constexpr const char* kUnknownQualifier = "unknown qualifier";

// These codes are a numbering of their own and must not be mixed with the qualifier codes above:
// "const" is 1 here and 3 there, "uniform" is 4 here and 12 there.
constexpr const char* kStorageKeywords[] = {nullptr,     "const",        "in",         "out",
                                            "uniform",   "varying",      "attribute",  "buffer",
                                            "const buffer", "subroutine", "subroutine uniform",
                                            "bindable uniform", "varying in", "varying out"};
// Code 0 has no word in this table, so it prints as the unknown qualifier.
constexpr const char* kAuxiliaryQualifiers[] = {nullptr, "centroid", "sample", "patch"};
constexpr const char* kPrecisions[] = {nullptr, "doublep", "highp", "mediump", "lowp"};
// Here code 0 does have a word, unlike in the neighbouring tables, so only a code outside 0 to 3
// gives the unknown text.
constexpr const char* kInterpolations[] = {"default", "smooth", "flat", "noperspective"};
// "in out" (5) and "inout" (6) are two codes with different spellings; merging them would change
// what is printed.
constexpr const char* kParameterQualifiers[] = {nullptr, "const", "const in", "in", "out", "in out", "inout"};
constexpr const char* kMemoryQualifiers[] = {nullptr, "coherent", "volatile", "restrict", "writeonly", "readonly"};

// Takes the table by reference so that its length N is deduced and the bound follows when a word
// is added. For example, code 3 among the five precisions gives "mediump", while code 4 among the
// four interpolations is out of range.
template <size_t N>
const char* Lookup(const char* const (&table)[N], int code) {
  // The null test reads the table and therefore has to come after both range tests.
  if (code < 0 || static_cast<size_t>(code) >= N || table[code] == nullptr) return kUnknownQualifier;
  return table[code];
}

// Row numbers of the rectangle, renderbuffer and multisample samplers in the type table, in their
// plain, shadow, i, u and d forms where such rows exist. For instance, 13 is sampler2DRect and 52
// is dsampler2DRect. The buffer samplers 58 to 61 are not included. The list has to be renumbered
// whenever the rows of the table move.
constexpr int kUnnormalizedSamplers[] = {13, 14, 23, 24, 25, 30, 34, 35, 36, 41, 45, 46, 47, 52};

}  // namespace

// A code out of range and a row without a name give the same text, so the result cannot tell the
// two apart. The returned pointer refers to a string literal that the caller must not free.
const char* GetBasicTypeName(int basic) {
  if (basic < 0 || basic >= kBasicTypeCount || kBasicTypes[static_cast<size_t>(basic)].name == nullptr)
    return "unknown type";
  return kBasicTypes[static_cast<size_t>(basic)].name;
}

// Differs from the name lookup in its fallback: a code out of range adds nothing to a signature,
// and rows without a name still return their code.
const char* GetBasicTypeSignatureCode(int basic) {
  if (basic < 0 || basic >= kBasicTypeCount) return "";
  return kBasicTypes[static_cast<size_t>(basic)].signatureCode;
}

// Several codes share a word, such as 60, 62 and 64 with "out", so the text cannot be mapped back
// to a code.
const char* GetQualifierString(int qualifier) {
  if (qualifier < 0 || qualifier >= kQualifierCount || kQualifiers[static_cast<size_t>(qualifier)].name == nullptr)
    return kUnknownQualifier;
  return kQualifiers[static_cast<size_t>(qualifier)].name;
}

const char* GetStorageKeywordName(int code) { return Lookup(kStorageKeywords, code); }
const char* GetAuxiliaryQualifierName(int code) { return Lookup(kAuxiliaryQualifiers, code); }
const char* GetPrecisionName(int code) { return Lookup(kPrecisions, code); }
const char* GetInterpolationName(int code) { return Lookup(kInterpolations, code); }
const char* GetParameterQualifierName(int code) { return Lookup(kParameterQualifiers, code); }
const char* GetMemoryQualifierName(int code) { return Lookup(kMemoryQualifiers, code); }

// Compares against the list and never indexes with the argument, so codes outside the type table
// simply give false.
bool IsUnnormalizedSamplerType(int basic) {
  for (int b : kUnnormalizedSamplers)
    if (b == basic) return true;
  return false;
}

// Relies on the image rows forming one block, from image1D at 62 to uimage2DMSArray at 94. A new
// image type placed elsewhere would not be recognised.
bool IsImageType(int basic) { return basic >= 62 && basic <= 94; }
// The block from sampler1D at 6 to samplerBuffer at 61. It takes in rows 9 and 16, which have no
// printable name.
bool IsSamplerType(int basic) { return basic >= 6 && basic <= 61; }

bool IsShaderInputQualifier(int qualifier) {
  // The range tests come first because the row is read with an unchecked index.
  return qualifier >= 0 && qualifier < kQualifierCount && (kQualifiers[static_cast<size_t>(qualifier)].stageSet & kIn);
}

bool IsShaderOutputQualifier(int qualifier) {
  return qualifier >= 0 && qualifier < kQualifierCount && (kQualifiers[static_cast<size_t>(qualifier)].stageSet & kOut);
}

// Compares enumerator values, so the parameter qualifiers must stay consecutive with kQualIn
// lowest and kQualConstIn highest. In the table they are the rows "in", "out", "inout" and "const
// in"; the next row, "Position", is already outside.
bool IsParameterQualifier(int qualifier) { return qualifier >= kQualIn && qualifier <= kQualConstIn; }

}  // namespace orv::glsl
