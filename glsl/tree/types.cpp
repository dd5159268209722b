/*
 * Builds, copies, compares and prints GLSL types. A TType keeps its shape in bit-fields and points
 * to member lists and interned names. Plain copies share those lists, while DeepCopy rebuilds
 * structure lists through a map so that types which shared a list still share its copy.
 * Signatures, component counts and Equals recurse through structure members. Two results are kept
 * after the first request, the signature on the type and the component count on the list, so shape
 * and members should be complete before either is asked for.
 */
#include "glsl/tree/types.h"

#include <algorithm>

namespace orv::glsl {

namespace {

// Multiplies two counts, treating a negative one as 0 and stopping at kMaxComponentCount.
int64_t SaturatingMul(int64_t a, int64_t b) {
  a = std::max<int64_t>(a, 0);
  b = std::max<int64_t>(b, 0);
  // Dividing the limit tests for overflow before multiplying. For a = b = 65536, 2147483647 /
  // 65536 is 32767, which is less than b, so the limit is returned. The test for a != 0 guards the
  // division.
  if (a != 0 && b > TType::kMaxComponentCount / a) return TType::kMaxComponentCount;
  return std::min(a * b, TType::kMaxComponentCount);
}

// A null name stays null, so a type without a name does not gain one by being copied.
const TPoolString* Reintern(const TPoolString* s) { return s == nullptr ? nullptr : InternString(s->View()); }

std::string_view ViewOf(const TPoolString* s) { return s == nullptr ? std::string_view() : s->View(); }

// Qualifiers whose description starts with the interpolation name.
constexpr int kInterpolatedQualifiers[] = {5, 6, 7, 8, 60, 67, 69, 72};

}  // namespace

// The bit-fields have no default initializers, unlike the other members, so a constructor has to
// run this before it sets or reads them. A new bit-field belongs here and in CopyFrom.
void TType::ClearWords() {
  basicType_ = 0;
  qualifier_ = 0;
  precision_ = 0;
  blockPacking_ = 0;
  matrixLayout_ = 0;
  memoryQualifier_ = 0;
  imageAccess_ = 0;
  imageSizeClass_ = 0;
  fragCoordLayout_ = 0;
  depthLayout_ = 0;
  interpolation_ = 0;
  invariant_ = 0;
  precise_ = 0;
  size_ = 0;
  matrixCols_ = 0;
  isMatrix_ = 0;
  isArray_ = 0;
}

TType::TType() { ClearWords(); }

TType::TType(TBasicType basic, int32_t qualifier, int size, int cols, bool isMatrix, bool isArray) {
  ClearWords();
  basicType_ = static_cast<uint32_t>(basic);
  qualifier_ = static_cast<uint32_t>(qualifier);
  size_ = size;
  matrixCols_ = cols;
  isMatrix_ = isMatrix;
  isArray_ = isArray;
  // An array starts with one dimension of size 0, because arraySize_ is not set here. The caller
  // gives the size later.
  arrayDims_ = isArray ? 1 : 0;
}

TType::TType(TPrecision precision, TBasicType basic, int32_t qualifier, int size, int cols, bool isMatrix,
             bool isArray)
    : TType(basic, qualifier, size, cols, isMatrix, isArray) {
  // Set last, since the delegated constructor clears the precision along with the other
  // bit-fields.
  precision_ = static_cast<uint32_t>(precision);
}

TType::TType(TTypeList* fields, std::string_view typeName, bool isArray)
    : TType(kTypeStruct, kQualTemporary, 1, 1, false, isArray) {
  // The list is kept by pointer, not copied, so it must outlive this type, and later changes to it
  // show here.
  structFields_ = fields;
  typeName_ = InternString(typeName);
}

// Copies member by member, since the copy constructor and the assignment both rely on it. A field
// left out here would be indeterminate in a copy-constructed type if it is a bit-field, or keep
// its default otherwise.
void TType::CopyFrom(const TType& other) {
  if (this == &other) return;
  basicType_ = other.basicType_;
  qualifier_ = other.qualifier_;
  precision_ = other.precision_;
  blockPacking_ = other.blockPacking_;
  matrixLayout_ = other.matrixLayout_;
  memoryQualifier_ = other.memoryQualifier_;
  imageAccess_ = other.imageAccess_;
  imageSizeClass_ = other.imageSizeClass_;
  fragCoordLayout_ = other.fragCoordLayout_;
  depthLayout_ = other.depthLayout_;
  interpolation_ = other.interpolation_;
  invariant_ = other.invariant_;
  precise_ = other.precise_;
  size_ = other.size_;
  matrixCols_ = other.matrixCols_;
  isMatrix_ = other.isMatrix_;
  isArray_ = other.isArray_;
  imageFormat_ = other.imageFormat_;
  arrayDims_ = other.arrayDims_;
  std::copy(std::begin(other.arraySize_), std::end(other.arraySize_), arraySize_);
  auxWord_ = other.auxWord_;
  // Lists and the types they hold are shared with the source, and so is the component count cached
  // on the list.
  structFields_ = other.structFields_;
  blockFields_ = other.blockFields_;
  std::copy(std::begin(other.usedSize_), std::end(other.usedSize_), usedSize_);
  nextType_ = other.nextType_;
  fieldName_ = other.fieldName_;
  signatureCache_ = other.signatureCache_;
  auxName_ = other.auxName_;
  typeName_ = other.typeName_;
  blockName_ = other.blockName_;
  binding_ = other.binding_;
  offset_ = other.offset_;
  layoutExtra_ = other.layoutExtra_;
  stream_ = other.stream_;
  location_ = other.location_;
  index_ = other.index_;
}

TType* TType::DeepCopy(const TType& other, TStructureMap& map) {
  TType* copy = PoolMake<TType>();
  copy->CopyFrom(other);
  copy->fieldName_ = Reintern(other.fieldName_);
  copy->signatureCache_ = Reintern(other.signatureCache_);
  copy->auxName_ = Reintern(other.auxName_);
  copy->typeName_ = Reintern(other.typeName_);
  copy->blockName_ = Reintern(other.blockName_);
  // The link to the next type is dropped, so the copy stands alone rather than pointing into the
  // source's chain.
  copy->nextType_ = nullptr;
  if (other.structFields_ != nullptr) {
    // Two fields of the same structure type point to one list. The first field copies it and
    // records it in the map, and the second takes the recorded copy, which keeps the pointer
    // comparison in SameShape true between the copied fields.
    auto it = map.find(other.structFields_);
    if (it != map.end()) {
      copy->structFields_ = it->second;
    } else {
      TTypeList* list = PoolMake<TTypeList>();
      list->reserve(other.structFields_->size());
      for (const TTypeLine& field : *other.structFields_)
        list->push_back({field.type == nullptr ? nullptr : DeepCopy(*field.type, map), field.line});
      // The list is recorded after its members are copied, so a list must not contain itself,
      // directly or through a nested structure. The new list starts with an empty count cache.
      map.emplace(other.structFields_, list);
      copy->structFields_ = list;
    }
  }
  return copy;
}

void TType::SetBasic(TBasicType basic, int size, int cols, bool isMatrix, const TType* from) {
  basicType_ = static_cast<uint32_t>(basic);
  size_ = size;
  matrixCols_ = cols;
  isMatrix_ = isMatrix;
  // Only the structure list is taken from the other type. With no such type the present list
  // stays, as does the array state.
  if (from != nullptr) structFields_ = from->structFields_;
}

void TType::SetArraySize3(TBasicType basic, int size, int cols, bool isMatrix, int32_t s0, int32_t s1, int32_t s2) {
  SetBasic(basic, size, cols, isMatrix);
  isArray_ = true;
  arrayDims_ = 3;
  arraySize_[0] = s0;
  arraySize_[1] = s1;
  arraySize_[2] = s2;
}

void TType::SetArraySize2(TBasicType basic, int size, int cols, bool isMatrix, int32_t s0, int32_t s1) {
  SetBasic(basic, size, cols, isMatrix);
  isArray_ = true;
  arrayDims_ = 2;
  arraySize_[0] = s0;
  arraySize_[1] = s1;
}

void TType::SetArraySize1(TBasicType basic, int size, int cols, bool isMatrix, int32_t s0) {
  SetBasic(basic, size, cols, isMatrix);
  isArray_ = true;
  arrayDims_ = 1;
  arraySize_[0] = s0;
}

void TType::SetStructName(std::string_view name) { typeName_ = InternString(name); }
void TType::SetFieldName(std::string_view name) { fieldName_ = InternString(name); }
std::string_view TType::GetStructName() const { return ViewOf(typeName_); }
std::string_view TType::GetFieldName() const { return ViewOf(fieldName_); }

bool TType::IsScalar() const {
  // The range test depends on enum order: codes 1 to 5 are double, float, uint, int and bool,
  // while void at 0 falls outside.
  return size_ == 1 && !isArray_ && basicType_ >= kTypeDouble && basicType_ <= kTypeBool;
}

bool TType::IsInterStageIO() const {
  // Ranges of raw qualifier codes, both ends included. Code 11, kQualFragmentOut, is accepted and
  // code 12, kQualUniform, is not.
  return (qualifier_ >= 4 && qualifier_ <= 11) || (qualifier_ >= 59 && qualifier_ <= 72);
}

// Writes a shape letter, the basic type, any members, the size and the array sizes, in that order.
// A vector of 3 gives "v", its type code and "3". A matrix of 4 columns and 3 rows gives "m", the
// code and "4x3".
bool TType::AppendSignature(std::string& out, bool withFieldName) const {
  if (isMatrix_)
    out += 'm';
  else if (IsVector())
    out += 'v';

  const TTypeList* members = nullptr;
  switch (basicType_) {
    case kTypeStruct:
      out += "struct-";
      out += ViewOf(typeName_);
      members = structFields_;
      break;
    case kTypeInterfaceBlock:
      out += "interface-";
      out += ViewOf(blockName_);
      members = blockFields_;
      break;
    default:
      out += GetBasicTypeSignatureCode(static_cast<int>(basicType_));
      break;
  }
  if (members != nullptr) {
    for (const TTypeLine& member : *members) {
      out += '-';
      if (member.type != nullptr && !member.type->AppendSignature(out, withFieldName)) return false;
      // Checked after each member so that deeply nested structures stop growing the text early.
      // The false result passes up through every enclosing call.
      if (out.size() > kMaxSignatureLength) return false;
    }
  }

  if (isMatrix_) {
    out += static_cast<char>('0' + matrixCols_);
    out += 'x';
  }
  // One character is enough because size_ is a 4-bit signed field whose largest value is 7.
  // Scalars write "1".
  out += static_cast<char>('0' + size_);
  if (isArray_) {
    // The array flag can be set while arrayDims_ is still 0, so at least one bracket pair is
    // written. The upper bound keeps the index inside arraySize_.
    const int dims = std::clamp(arrayDims_, 1, 3);
    for (int d = 0; d < dims; ++d) {
      out += '[';
      out += std::to_string(arraySize_[d]);
      out += ']';
    }
  }
  if (withFieldName && fieldName_ != nullptr && !fieldName_->empty()) {
    out += '-';
    out += fieldName_->View();
    out += '-';
  }
  return out.size() <= kMaxSignatureLength;
}

bool TType::MakeSignatureName(std::string& out, bool withFieldName) const {
  const size_t start = out.size();
  // Built apart from the caller's string so that the length limit counts this signature alone and
  // not text already in out.
  std::string text;
  const bool ok = AppendSignature(text, withFieldName);
  out.resize(start);
  out += text;
  return ok;
}

std::string TType::Signature() const {
  std::string text;
  MakeSignatureName(text, false);
  return text;
}

const TPoolString* TType::SignatureCache() {
  if (signatureCache_ == nullptr) {
    std::string text;
    // A signature over the limit returns null and stores nothing, so the next call tries again.
    if (!MakeSignatureName(text, false)) return nullptr;
    text += ';';
    signatureCache_ = InternString(text);
  }
  return signatureCache_;
}

std::string TType::Describe() const {
  std::string out;
  auto piece = [&out](std::string_view text) {
    // Pieces such as "array of " already end in a space, so none is added after them. An array of
    // 3-vectors reads "array of 3-component vector of " and then the type name.
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += text;
  };
  for (int q : kInterpolatedQualifiers) {
    if (static_cast<int>(qualifier_) == q) {
      piece(GetInterpolationName(static_cast<int>(interpolation_)));
      break;
    }
  }
  // Temporary and global are the ordinary cases and are left out of the text.
  if (qualifier_ != kQualTemporary && qualifier_ != kQualGlobal) piece(GetQualifierString(static_cast<int>(qualifier_)));
  if (precision_ != 0) piece(GetPrecisionName(static_cast<int>(precision_)));
  if (isArray_) piece("array of ");
  if (isMatrix_)
    piece(std::to_string(matrixCols_) + "X" + std::to_string(size_) + " matrix of ");
  else if (size_ > 1)
    piece(std::to_string(size_) + "-component vector of ");
  piece(GetBasicTypeName(static_cast<int>(basicType_)));
  return out;
}

int64_t TType::ComponentCount() const {
  int64_t count;
  if (basicType_ == kTypeStruct) {
    count = 0;
    if (structFields_ != nullptr) {
      // Zero means not yet counted, so a structure that counts 0 is walked again on each call. The
      // stored sum leaves out the array size of the type that uses the list.
      if (structFields_->cachedComponentCount == 0) {
        int64_t sum = 0;
        for (const TTypeLine& field : *structFields_)
          if (field.type != nullptr) sum = std::min(sum + field.type->ComponentCount(), kMaxComponentCount);
        structFields_->cachedComponentCount = sum;
      }
      count = structFields_->cachedComponentCount;
    }
  } else {
    count = isMatrix_ ? SaturatingMul(size_, matrixCols_) : std::max<int64_t>(size_, 0);
  }
  if (isArray_) {
    // The larger of used and declared size counts, so an array declared without a size but used up
    // to 4 elements counts 4. A structure of a 3-vector and a float[4] has 7 components, and an
    // array of two of them 14.
    count = SaturatingMul(count, std::max(usedSize_[0], arraySize_[0]));
    if (arrayDims_ == 2 || arrayDims_ == 3) count = SaturatingMul(count, std::max(usedSize_[1], arraySize_[1]));
    if (arrayDims_ == 3) count = SaturatingMul(count, std::max(usedSize_[2], arraySize_[2]));
  }
  return count;
}

// Compares array form, basic type and size, then members in order. Precision and names take no
// part, and the qualifier only decides whether a layout is compared.
bool TType::Equals(const TType& other) const {
  if (isArray_ != other.isArray_ || arrayDims_ != other.arrayDims_ || auxWord_ != other.auxWord_) return false;
  for (int d = 0; d < 3; ++d)
    if (arraySize_[d] != other.arraySize_[d]) return false;
  if (qualifier_ == kQualDepthOut && depthLayout_ != other.depthLayout_) return false;
  // Only a layout set on this side has to match: 0 here accepts 2 there, but 2 here refuses 0
  // there. The order of the operands therefore matters.
  if (qualifier_ == kQualFragCoord && fragCoordLayout_ != 0 && fragCoordLayout_ != other.fragCoordLayout_)
    return false;
  if (basicType_ != other.basicType_ || size_ != other.size_ || isMatrix_ != other.isMatrix_) return false;
  if (isMatrix_ && other.isMatrix_ && matrixCols_ != other.matrixCols_) return false;
  // A shared list, or none on both sides, settles the matter without walking the members.
  if (structFields_ == other.structFields_) return true;
  if (structFields_ == nullptr || other.structFields_ == nullptr) return false;
  if (structFields_->size() != other.structFields_->size()) return false;
  for (size_t i = 0; i < structFields_->size(); ++i) {
    const TType* a = (*structFields_)[i].type;
    const TType* b = (*other.structFields_)[i].type;
    if (a == b) continue;
    if (a == nullptr || b == nullptr || !a->Equals(*b)) return false;
  }
  return true;
}

// Ignores arrays, and compares structure lists by pointer. A deep copy of a structure can thus be
// Equals to its source without having the same shape.
bool TType::SameShape(const TType& other) const {
  return basicType_ == other.basicType_ && size_ == other.size_ && matrixCols_ == other.matrixCols_ &&
         isMatrix_ == other.isMatrix_ && structFields_ == other.structFields_;
}

std::string_view TType::BlockName() {
  // Interning on first use gives the view a string to point to, which is why this getter is not
  // const.
  if (blockName_ == nullptr) blockName_ = InternString("");
  return blockName_->View();
}

void TType::SetBlockName(std::string_view name) { blockName_ = InternString(name); }

const char* TType::BasicTypeName() const { return GetBasicTypeName(static_cast<int>(basicType_)); }
const char* TType::QualifierName() const { return GetQualifierString(static_cast<int>(qualifier_)); }

}  // namespace orv::glsl
