// GLSL types of the front end: basic type, qualifiers, shape, array
// dimensions, structure and block members and layout numbers, with the name
// tables, the readable description and the signature ("mangled") form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"

namespace orv::glsl {

// The numbers matter: IsScalar tests a range of them and the name functions take them as codes.
// Codes without an enumerator, such as 27 to 36, are still below kBasicTypeCount. A code must fit
// the 8 bits of basicType_.
enum TBasicType : int32_t {
  kTypeVoid = 0,
  kTypeDouble = 1,
  kTypeFloat = 2,
  kTypeUInt = 3,
  kTypeInt = 4,
  kTypeBool = 5,
  kTypeSampler1D = 6,
  kTypeSampler2D = 7,
  kTypeSampler3D = 8,
  kTypeSamplerCK = 9,
  kTypeSamplerCube = 10,
  kTypeSampler1DShadow = 11,
  kTypeSampler2DShadow = 12,
  kTypeSampler2DRect = 13,
  kTypeSampler2DRectShadow = 14,
  kTypeSamplerCubeShadow = 15,
  kTypeMsSampler2D = 16,
  kTypeSampler1DArray = 17,
  kTypeSampler2DArray = 18,
  kTypeSamplerCubeArray = 19,
  kTypeSampler1DArrayShadow = 20,
  kTypeSampler2DArrayShadow = 21,
  kTypeSamplerCubeArrayShadow = 22,
  kTypeSamplerRenderbuffer = 23,
  kTypeSampler2DMS = 24,
  kTypeSampler2DMSArray = 25,
  kTypeISampler1D = 26,
  kTypeUSampler1D = 37,
  kTypeDSampler1D = 48,
  kTypeSamplerVertex = 55,
  kTypeISamplerBuffer = 58,
  kTypeUSamplerBuffer = 59,
  kTypeDSamplerBuffer = 60,
  kTypeSamplerBuffer = 61,
  kTypeImage1D = 62,
  kTypeUImage2DMSArray = 94,
  kTypeStruct = 95,
  kTypeInterfaceBlock = 96,
  kTypeFunctionPointer = 97,
  kTypeAtomicUint = 98,
};
// One more than the highest code, kTypeAtomicUint at 98. A new type at the end has to raise it.
inline constexpr int kBasicTypeCount = 99;

// Storage qualifier codes that the front end names; the others are plain
// numbers of the parser and GL layers.
enum TQualifier : int32_t {
  // Values are fixed numbers, since IsInterStageIO tests the ranges 4 to 11 and 59 to 72 and
  // Describe lists single codes. Renumbering one means checking both.
  kQualNone = 0,
  kQualTemporary = 1,
  kQualGlobal = 2,
  kQualConst = 3,
  kQualAttribute = 4,
  kQualVaryingIn = 5,
  kQualCentroidVaryingIn = 6,
  kQualVaryingOut = 7,
  kQualCentroidVaryingOut = 8,
  kQualFragmentOut = 11,
  kQualUniform = 12,
  kQualBindableUniform = 13,
  kQualUniformBlock = 14,
  kQualSubroutineUniform = 15,
  kQualInput = 24,
  kQualOutput = 25,
  kQualIn = 26,
  kQualOut = 27,
  kQualInOut = 28,
  kQualConstIn = 29,
  kQualPosition = 30,
  kQualPointSize = 31,
  kQualClipVertex = 32,
  kQualFace = 33,
  // For this qualifier Equals also looks at the fragment coordinate layout.
  kQualFragCoord = 34,
  kQualFragColor = 40,
  kQualFragDepth = 41,
  kQualFragData = 42,
  // For this qualifier Equals also looks at the depth layout.
  kQualDepthOut = 68,
  kQualPatchIn = 76,
  kQualPatchOut = 77,
  kQualConstBuffer = 80,
};
// One more than the highest named code, kQualConstBuffer at 80.
inline constexpr int kQualifierCount = 81;

enum TPrecision : int32_t {
  // Zero doubles as the cleared state, and Describe prints no precision for it.
  kPrecisionNone = 0,
  kPrecisionDouble = 1,
  kPrecisionHigh = 2,
  kPrecisionMedium = 3,
  kPrecisionLow = 4,
};

class TType;

// One member and the source line stored with it. The type may be null, and the code that walks a
// list checks for that.
struct TTypeLine {
  TType* type;
  int32_t line;
};

// Fields of a structure or members of a block. The component count of the
// structure is cached here, so every type sharing the list shares the cache.
class TTypeList : public TPoolVector<TTypeLine> {
 public:
  using TPoolVector<TTypeLine>::TPoolVector;
  // Zero means not computed. TType::ComponentCount fills this in even though it is const, because
  // the list is reached through a pointer to non-const. Members added after that are not counted,
  // so the list should be complete first.
  int64_t cachedComponentCount = 0;
};

// Copies of structure lists already made during one deep copy.
using TStructureMap = TPoolMap<const TTypeList*, TTypeList*>;

// Copying a type is shallow: both objects then point to the same member lists, and a change to a
// list shows in both. DeepCopy is the way to get separate structure lists. The type deletes
// nothing it points to.
class TType final {  // final: its many virtual queries bind statically
 public:
  // Longest signature form built; deeper nesting is refused.
  static constexpr size_t kMaxSignatureLength = 1u << 16;
  // Component counts saturate here instead of wrapping.
  static constexpr int64_t kMaxComponentCount = INT32_MAX;

  // Leaves all bit-fields 0, which reads as void with no qualifier and size 0, not as a scalar of
  // size 1.
  TType();
  // The defaults describe a scalar: size 1, one column, neither matrix nor array.
  TType(TBasicType basic, int32_t qualifier, int size = 1, int cols = 1, bool isMatrix = false,
        bool isArray = false);
  // The first argument's enum type selects this overload, because one unscoped enum does not
  // convert to another.
  TType(TPrecision precision, TBasicType basic, int32_t qualifier, int size = 1, int cols = 1,
        bool isMatrix = false, bool isArray = false);
  TType(TTypeList* fields, std::string_view typeName, bool isArray);
  // The bit-fields are indeterminate on entry, which works because CopyFrom assigns each of them
  // and reads none of this object's.
  TType(const TType& other) { CopyFrom(other); }
  TType& operator=(const TType& other) {
    CopyFrom(other);
    return *this;
  }
  // The pointers are raw, so destroying a type leaves its lists and names in place for other types
  // that share them.
  virtual ~TType() = default;

  void CopyFrom(const TType& other);
  // A fresh pool copy with names interned again and structure lists copied
  // once per distinct list.
  static TType* DeepCopy(const TType& other, TStructureMap& map);

  // Changes basic type and shape but leaves qualifiers and array state alone. Pass from to take
  // over its structure list.
  virtual void SetBasic(TBasicType basic, int size, int cols, bool isMatrix, const TType* from = nullptr);
  virtual void SetArraySize3(TBasicType basic, int size, int cols, bool isMatrix, int32_t s0, int32_t s1,
                             int32_t s2);
  virtual void SetArraySize2(TBasicType basic, int size, int cols, bool isMatrix, int32_t s0, int32_t s1);
  virtual void SetArraySize1(TBasicType basic, int size, int cols, bool isMatrix, int32_t s0);
  virtual void SetStructName(std::string_view name);
  virtual void SetFieldName(std::string_view name);
  virtual std::string_view GetStructName() const;
  virtual std::string_view GetFieldName() const;
  virtual int GetBasicType() const { return basicType_; }
  virtual int GetQualifier() const { return qualifier_; }
  // Keeps the low 8 bits, so a code has to lie in 0 to 255.
  virtual void SetQualifier(int32_t q) { qualifier_ = static_cast<uint32_t>(q); }
  virtual int GetNominalSize() const { return size_; }
  // For a matrix size_ holds the rows, so this equals the nominal size. A matrix of 4 columns and
  // 3 rows has size_ 3 and matrixCols_ 4.
  virtual int GetRows() const { return size_; }
  virtual int GetMatrixCols() const { return matrixCols_; }
  // Counts one element's own shape, 12 for a matrix of 4 columns and 3 rows. Array sizes and
  // structure members are left out; ComponentCount includes them.
  virtual int GetComponentCount() const { return isMatrix_ ? size_ * matrixCols_ : size_; }
  virtual bool IsMatrix() const { return isMatrix_; }
  virtual bool IsArray() const { return isArray_; }
  // Accepts 0 dimensions as well, because SetIsArray and SetArrayWithFirstSize raise the flag
  // without touching arrayDims_.
  virtual bool IsArray1D() const { return isArray_ && arrayDims_ <= 1; }
  virtual bool IsArray2D() const { return isArray_ && arrayDims_ == 2; }
  virtual bool IsArray3D() const { return isArray_ && arrayDims_ == 3; }
  virtual bool IsScalar() const;
  // A matrix also has size_ above 1, so it has to be excluded here.
  virtual bool IsVector() const { return size_ > 1 && !isMatrix_; }
  virtual bool IsInterStageIO() const;

  // Appends the signature form; false when it would exceed
  // kMaxSignatureLength (the text is then incomplete).
  bool MakeSignatureName(std::string& out, bool withFieldName) const;
  // Does not report an overlong signature: the text is then cut short. Use MakeSignatureName where
  // that matters.
  std::string Signature() const;
  std::string Describe() const;
  // Total scalar components, saturating at kMaxComponentCount.
  int64_t ComponentCount() const;
  // Not symmetric for fragment coordinate layouts, so keep the order of the operands when changing
  // a call.
  bool Equals(const TType& other) const;
  bool NotEquals(const TType& other) const { return !Equals(other); }
  bool operator==(const TType& other) const { return Equals(other); }
  bool SameShape(const TType& other) const;

  // Not const, since a missing name is filled in on the first call.
  std::string_view BlockName();
  void SetBlockName(std::string_view name);
  const char* BasicTypeName() const;
  const char* QualifierName() const;

  // Field access for the parser, the builders and the GL layers.
  TBasicType Basic() const { return static_cast<TBasicType>(basicType_); }
  int Precision() const { return precision_; }
  // The setters for packed fields do not check their range. Precision has 4 bits and takes 0 to
  // 15, while block packing has 3 bits and takes 0 to 7.
  void SetPrecision(int v) { precision_ = static_cast<uint32_t>(v); }
  int BlockPacking() const { return blockPacking_; }
  void SetBlockPacking(int v) { blockPacking_ = static_cast<uint32_t>(v); }
  int MatrixLayout() const { return matrixLayout_; }
  void SetMatrixLayout(int v) { matrixLayout_ = static_cast<uint32_t>(v); }
  int MemoryQualifier() const { return memoryQualifier_; }
  void SetMemoryQualifier(int v) { memoryQualifier_ = static_cast<uint32_t>(v); }
  int ImageAccess() const { return imageAccess_; }
  void SetImageAccess(int v) { imageAccess_ = static_cast<uint32_t>(v); }
  int ImageSizeClass() const { return imageSizeClass_; }
  void SetImageSizeClass(int v) { imageSizeClass_ = static_cast<uint32_t>(v); }
  int FragCoordLayout() const { return fragCoordLayout_; }
  void SetFragCoordLayout(int v) { fragCoordLayout_ = static_cast<uint32_t>(v); }
  int DepthLayout() const { return depthLayout_; }
  void SetDepthLayout(int v) { depthLayout_ = static_cast<uint32_t>(v); }
  int Interpolation() const { return interpolation_; }
  void SetInterpolation(int v) { interpolation_ = static_cast<uint32_t>(v); }
  int Invariant() const { return invariant_; }
  void SetInvariant(int v) { invariant_ = static_cast<uint32_t>(v); }
  bool Precise() const { return precise_; }
  void SetPrecise(bool v) { precise_ = v; }
  // The field is 4 bits and signed, so it holds -8 to 7 and larger sizes do not survive.
  void SetNominalSize(int v) { size_ = v; }
  void SetMatrixCols(int v) { matrixCols_ = v; }
  void SetMatrix(bool v) { isMatrix_ = v; }
  // Changes the flag alone. Dimension count and sizes stay and apply again if the flag is set
  // later.
  void SetIsArray(bool v) { isArray_ = v; }
  // Sets isArray and the first dimension's size.
  void SetArrayWithFirstSize(int32_t size) {
    // arrayDims_ is not changed: 0 is then read as one dimension, but an earlier 2 stays 2.
    isArray_ = true;
    arraySize_[0] = size;
  }
  int32_t ImageFormat() const { return imageFormat_; }
  void SetImageFormat(int32_t v) { imageFormat_ = v; }
  int32_t ArrayDims() const { return arrayDims_; }
  void SetArrayDims(int32_t v) { arrayDims_ = v; }
  // dim 0..2; other indices read 0 and write nothing.
  int32_t ArraySize(int dim) const { return dim >= 0 && dim < 3 ? arraySize_[dim] : 0; }
  void SetArraySize(int dim, int32_t v) {
    if (dim >= 0 && dim < 3) arraySize_[dim] = v;
  }
  // Size found from use, as opposed to the declared size. ComponentCount takes the larger of the
  // two.
  int32_t UsedSize(int dim) const { return dim >= 0 && dim < 3 ? usedSize_[dim] : 0; }
  void SetUsedSize(int dim, int32_t v) {
    if (dim >= 0 && dim < 3) usedSize_[dim] = v;
  }
  int32_t AuxWord() const { return auxWord_; }
  void SetAuxWord(int32_t v) { auxWord_ = v; }
  TTypeList* StructFields() const { return structFields_; }
  // Stores the pointer only. The component count cached on the list comes with it.
  void SetStructFields(TTypeList* list) { structFields_ = list; }
  TTypeList* BlockFields() const { return blockFields_; }
  void SetBlockFields(TTypeList* list) { blockFields_ = list; }
  TType* NextType() const { return nextType_; }
  void SetNextType(TType* t) { nextType_ = t; }
  // May be null when no name was set, whereas GetFieldName returns an empty view in that case.
  const TPoolString* FieldNameString() const { return fieldName_; }
  const TPoolString* TypeNameString() const { return typeName_; }
  const TPoolString* AuxName() const { return auxName_; }
  void SetAuxName(std::string_view name) { auxName_ = InternString(name); }
  // The signature form plus ";", built on first use.
  const TPoolString* SignatureCache();
  // Stays -1 until set, which keeps an explicit binding of 0 distinct from none.
  int32_t Binding() const { return binding_; }
  void SetBinding(int32_t v) { binding_ = v; }
  int32_t Offset() const { return offset_; }
  void SetOffset(int32_t v) { offset_ = v; }
  int32_t LayoutExtra() const { return layoutExtra_; }
  int32_t Stream() const { return stream_; }
  void SetStream(int32_t v) { stream_ = v; }
  int32_t Location() const { return location_; }
  void SetLocation(int32_t v) { location_ = v; }
  int32_t Index() const { return index_; }
  void SetIndex(int32_t v) { index_ = v; }

 private:
  // Has to come first in a constructor, as it would wipe fields set earlier.
  void ClearWords();
  // Recursive worker of MakeSignatureName. It measures the whole of out, so out should hold
  // nothing but the signature being built.
  bool AppendSignature(std::string& out, bool withFieldName) const;

  // First packed word.
  uint32_t basicType_ : 8;
  // The fields of this word take 8 + 8 + 4 + 3 + 3 + 4 = 30 of 32 bits, leaving 2 to spare.
  uint32_t qualifier_ : 8;
  uint32_t precision_ : 4;
  uint32_t blockPacking_ : 3;
  uint32_t matrixLayout_ : 3;
  uint32_t memoryQualifier_ : 4;
  // Second packed word.
  uint32_t imageAccess_ : 4;
  uint32_t imageSizeClass_ : 4;
  uint32_t fragCoordLayout_ : 3;
  uint32_t depthLayout_ : 4;
  uint32_t interpolation_ : 4;
  uint32_t invariant_ : 2;
  uint32_t precise_ : 1;
  // Signed, with a range of -8 to 7. AppendSignature depends on this to print the size as a single
  // digit.
  int32_t size_ : 4;
  int32_t matrixCols_ : 4;
  uint32_t isMatrix_ : 1;
  // The last free bit: the second word's fields add up to exactly 32, so widening one of them
  // makes the object's packed part grow.
  uint32_t isArray_ : 1;

  int32_t imageFormat_ = 0;
  // Has meaning only while isArray_ is set. Readers treat 0 as one dimension.
  int32_t arrayDims_ = 0;
  int32_t arraySize_[3] = {0, 0, 0};
  // Takes part in Equals, so types that differ only here are unequal.
  int32_t auxWord_ = 0;
  TTypeList* structFields_ = nullptr;
  // Read for the signature of an interface block, where a structure uses structFields_.
  TTypeList* blockFields_ = nullptr;
  int32_t usedSize_[3] = {0, 0, 0};
  TType* nextType_ = nullptr;
  const TPoolString* fieldName_ = nullptr;
  // Null until SignatureCache first succeeds. A plain copy takes the pointer along.
  const TPoolString* signatureCache_ = nullptr;
  const TPoolString* auxName_ = nullptr;
  const TPoolString* typeName_ = nullptr;
  const TPoolString* blockName_ = nullptr;
  // The layout numbers take no part in Equals or in the signature, so types that differ only in
  // them still match.
  int32_t binding_ = -1;
  int32_t offset_ = -1;
  int32_t layoutExtra_ = -1;
  int32_t stream_ = 0;
  int32_t location_ = -1;
  int32_t index_ = -1;
};

// Name tables; codes outside a table print "unknown type" or
// "unknown qualifier".
const char* GetBasicTypeName(int basic);
// AppendSignature adds this text for types other than structures and blocks. Two types with the
// same code would get the same signature.
const char* GetBasicTypeSignatureCode(int basic);
const char* GetQualifierString(int qualifier);
const char* GetStorageKeywordName(int code);
const char* GetAuxiliaryQualifierName(int code);
// Describe builds a string_view from these names, so the name functions it calls must not return
// null.
const char* GetPrecisionName(int code);
const char* GetInterpolationName(int code);
const char* GetParameterQualifierName(int code);
const char* GetMemoryQualifierName(int code);

bool IsUnnormalizedSamplerType(int basic);
bool IsImageType(int basic);
bool IsSamplerType(int basic);
bool IsShaderInputQualifier(int qualifier);
bool IsShaderOutputQualifier(int qualifier);
bool IsParameterQualifier(int qualifier);

}  // namespace orv::glsl
