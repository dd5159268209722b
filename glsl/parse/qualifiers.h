// Qualifiers and layouts of GLSL declarations: the parser's type-and-
// qualifier record, the layout identifier tables, the rules that fold a
// qualifier sequence into one record, and the stage-wide layout statements.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "glsl/builtins/limits.h"

namespace orv::glsl {

class TParseState;
class TPoolString;
class TType;

// Kinds of qualifier a record holds.
enum TQualifierKind : uint32_t {
  kKindStorage = 0x1,
  kKindAuxiliary = 0x2,
  kKindLayout = 0x4,
  kKindInterpolation = 0x8,
  kKindParameter = 0x10,
  kKindPrecision = 0x20,
  kKindInvariant = 0x40,
  kKindPrecise = 0x80,
  kKindMemory = 0x100,
};

// Layout set-flags.
enum TLayoutFlag : uint64_t {
  kLayoutPacking = 0x1,
  kLayoutMatrix = 0x2,
  kLayoutTessMode = 0x4,
  kLayoutPointMode = 0x8,
  kLayoutSpacing = 0x10,
  kLayoutOrder = 0x20,
  kLayoutVertices = 0x40,
  kLayoutPrimitive = 0x80,
  kLayoutMaxVertices = 0x100,
  kLayoutInvocations = 0x200,
  kLayoutStream = 0x400,
  kLayoutFragCoord = 0x800,
  kLayoutDepth = 0x1000,
  kLayoutEarlyTests = 0x2000,
  kLayoutIndex = 0x4000,
  kLayoutFormat = 0x8000,
  kLayoutSizeClass = 0x10000,
  kLayoutLocation = 0x20000,
  kLayoutBinding = 0x40000,
  kLayoutOffset = 0x80000,
  kLayoutWorkDimensions = 0x100000,
};

// Storage keywords as written.
enum TStorageKeyword : uint8_t {
  kKeyNone, kKeyConst, kKeyIn, kKeyOut, kKeyUniform, kKeyVarying, kKeyAttribute, kKeyBuffer, kKeyConstBuffer,
  kKeySubroutine, kKeySubroutineUniform, kKeyBindableUniform, kKeyVaryingIn, kKeyVaryingOut,
};

// The parser's record of one type specifier and its qualifiers; copied by
// value through the parser's stack.
struct TQualifierRecord {
  uint8_t basicType;
  uint8_t storage;  // TType qualifier code
  uint8_t precision;
  uint8_t memory;
  uint8_t imageAccess;  // memory qualifier written after the type
  uint8_t imageSizeClass;
  uint8_t auxiliary;
  uint8_t blockPacking;
  uint8_t matrixLayout;
  uint8_t interpolation;
  uint8_t invariant;
  uint8_t precise;
  uint8_t storageKeyword;
  uint8_t tessMode;
  uint8_t parameter;
  uint8_t tessSpacing;
  uint8_t vertexOrder;
  uint8_t fragCoordLayout;
  uint8_t depthLayout;
  uint8_t arrayDimensions;
  bool pointMode;
  bool earlyFragmentTests;
  bool isMatrix;
  bool isArray;
  int32_t imageFormat;
  const TPoolString* primitive;
  int32_t maxVertices;  // also work_dimensions
  int32_t vertices;
  int32_t invocations;
  int32_t stream;
  // The full location word, so reports keep the source-string number.
  int32_t line;
  uint16_t typeExtra;
  uint16_t columns;
  uint16_t size;
  int32_t index;
  std::array<int32_t, 3> arraySizes;
  TType* structType;
  int32_t location;
  int32_t binding;
  int32_t offset;
  uint64_t layoutFlags;
  uint32_t kinds;

  void Init(int basic, int storageQualifier, int32_t atLine, int invariantBit, int interpolationCode);
  void Reset() { Init(0, 0, 0, 0, 0); }
  void SetShape(int vectorSize, bool matrix, int columnCount);
  void SetArraySizes(bool array, int32_t first, bool secondGiven, int32_t second);
};

// Stage-wide layout results handed to the GL layer as five words.
struct TLayoutResult {
  uint16_t setMask = 0;
  uint8_t subroutines = 0;
  uint8_t earlyFragmentTests = 0;
  std::array<uint32_t, 4> words{};
};

// The compile's chip limits; all zero when the parse state has none.
const ImplementationLimits& CurrentLimits(const TParseState& state);

// Each check returns true when it reported an error.
bool CheckGlobalScope(TParseState& state, int32_t line, const char* text);
bool SetLayoutIdentifier(TParseState& state, int32_t line, TQualifierRecord& record, std::string_view identifier);
bool SetLayoutValue(TParseState& state, int32_t line, TQualifierRecord& record, std::string_view identifier,
                    uint32_t value);
bool MergeQualifiers(TParseState& state, TQualifierRecord& result, const TQualifierRecord& accumulated,
                     const TQualifierRecord& added);
// True when the keyword and auxiliary combine.
bool MergeAuxiliaryStorage(TParseState& state, int32_t line, TQualifierRecord& record, int keyword, int auxiliary);

// Applies the accumulated qualifiers to a type specifier's record.
bool ApplyQualifiers(TParseState& state, TQualifierRecord& destination, const TQualifierRecord& accumulated,
                     const TQualifierRecord& specifier);

// Stage layout statements.
void MergeTessellationLayout(TParseState& state, const TQualifierRecord& record, int32_t line);
void SetMaxVertices(TParseState& state, int32_t value, int32_t line);
void SetGeometryOutputPrimitive(TParseState& state, std::string_view name, int32_t line);
void SetCurrentStream(TParseState& state, int32_t stream);
void SetGeometryInputPrimitive(TParseState& state, std::string_view name, int32_t line);
void SetOutputPatchVertices(TParseState& state, const TQualifierRecord& record, int32_t line);
void SetEarlyFragmentTests(TParseState& state);
void SetWorkDimensions(TParseState& state, const TQualifierRecord& record);

// A pool type of the record's basic type, qualifier, shape, arrays and
// structure fields.
TType* MakeTypeFromRecord(const TQualifierRecord& record);

// `structMember` selects the wording for a member of a structure.
bool CheckBindingLayout(TParseState& state, int32_t line, const TQualifierRecord& record, bool structMember = false);
bool CheckOpaqueQualifier(TParseState& state, int32_t line, const TQualifierRecord& record);
// Precision on int and float: below 1.30 the first use of the process warns
// (unless quiet); doublep turns a float into a double.
void ApplyPrecision(TParseState& state, int32_t line, TQualifierRecord& record, int precision, bool quiet);
// An image's format (a size class may turn into one) must fit its kind;
// true after reporting 370.
bool CheckImageFormat(TParseState& state, int basic, int sizeClass, int32_t& format, int32_t line);
// The same for a function parameter's type.
void ApplyParameterPrecision(TParseState& state, int32_t line, TType& type, int precision, bool quiet);
bool WarnNonSquareMatrix(TParseState& state, int32_t line, const TQualifierRecord& record);
bool CheckNotOpaque(TParseState& state, int32_t line, const TQualifierRecord& record, const char* text);
bool CheckArrayOfArrays(TParseState& state, int32_t line, const TQualifierRecord& record);
// Arrays of attributes and vertex inputs before 1.50, and of fragment
// outputs before 1.30, draw 187.
bool CheckArrayQualifier(TParseState& state, int32_t line, const TQualifierRecord& record);
bool WarnKeywordVersion(TParseState& state, int32_t line, std::string_view keyword);

}  // namespace orv::glsl
