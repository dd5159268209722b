// The four symbol classes: factory, register types, counts, element lists,
// member lists and the link-state saves.
#include "gl/compiler/symbols/gl_symbol.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

#include "gl/compiler/symbols/symbol_storage.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

// IL register type by symbol kind; kinds without a file answer none.
constexpr std::array<int32_t, kSymKindCount> kKindRegisterTypes = [] {
  // Built at compile time: the table starts as kRegNone throughout and the rows fill in the kinds
  // they name. A new kind without a row therefore answers kRegNone, and a kind named in two rows
  // would keep the later one.
  std::array<int32_t, kSymKindCount> t{};
  t.fill(kRegNone);
  struct Row {
    int32_t regType;
    std::initializer_list<int32_t> kinds;
  };
  const Row rows[] = {
      {kRegLiteral, {kSymLiteral, kSymLiteralAlt}},
      {kRegFloatConstant, {kSymFloatConstant}},
      {kRegInput, {kSymInput, kSymInputAlt, kSymInputAlt2, kSymInputAlt3, kSymPerVertexInput}},
      {kRegInterpolatedInput, {kSymInterpolatedInput, kSymInterpolatedInputAlt}},
      {kRegTemporary, {kSymTemporary, kSymArrayBuffer}},
      {kRegIndexedTemporary, {kSymIndexedTemporary}},
      {kRegOutput, {kSymOutput, kSymOutputAlt, kSymOutputAlt2, kSymStageOutput}},
      {kRegDepth, {kSymDepthOutput}},
      {kRegStencil, {kSymStencilOutput, kSymStencilOpOutput}},
      {kRegWinCoord, {kSymWindowCoord}},
      {kRegFace, {kSymFace}},
      {kRegClip, {kSymClipOutput, kSymClipOutputAlt}},
      {kRegPrimIndex, {kSymPrimitiveIndex}},
      {kRegQuadIndex, {kSymQuadIndex, kSymQuadIndexAlt, kSymQuadIndexAlt2}},
      {kRegBaryCoord, {kSymBarycentric}},
      {kRegInputControlPoint,
       {kSymPerVertexControlInput, kSymPerVertexControlInputAlt, kSymPerVertexControlInputAlt2}},
      {kRegConstantBuffer, {kSymConstantBuffer, kSymUniformBlock}},
      {kRegMask, {kSymSampleMask, kSymSampleMaskAlt}},
      {kRegGlobal, {kSymGlobal}},
      {kRegMemory, {kSymSharedMemory}},
      {kRegOutputControlPoint, {kSymPerVertexControlOutput}},
      {kRegPatchConstant, {kSymPatch}},
      {kRegOutputControlPointId, {kSymOutputControlPointId}},
      {kRegInstanceId, {kSymInstanceId}},
      {kRegDomain, {kSymDomain}},
      {kRegAbsTid, {kSymAbsoluteThreadId}},
      {kRegTidInGroup, {kSymThreadIdInGroup}},
      {kRegThreadGroupId, {kSymThreadGroupId, kSymThreadGroupIdAlt}},
  };
  for (const Row& row : rows)
    for (int32_t kind : row.kinds) t[static_cast<size_t>(kind)] = row.regType;
  return t;
}();

// Kinds whose file an array cannot live in.
constexpr std::array<int32_t, 5> kNoArrayKinds = {kSymSampleMaskAlt, kSymAbsoluteThreadId, kSymThreadIdInGroup,
                                                  kSymThreadGroupId, kSymThreadGroupIdAlt};

// Kinds outside the table, negative ones included, answer kRegNone instead of reading past it.
int32_t KindRegisterType(int32_t kind) {
  return kind >= 0 && kind < kSymKindCount ? kKindRegisterTypes[static_cast<size_t>(kind)] : kRegNone;
}

// Clamps rather than wraps. Four components times 3 elements give 12, a negative array size gives
// 0, and 4 times 0x40000000 gives the largest int32_t.
int32_t SaturatedProduct(int64_t a, int64_t b) {
  const int64_t p = a * b;  // both within 32 bits
  return static_cast<int32_t>(std::clamp<int64_t>(p, 0, std::numeric_limits<int32_t>::max()));
}

// A position at or beyond the list's size means the index was not found, so the second value is a
// valid position only when the first is true.
ElementPosition FindIn(const UsedIndexList& list, int32_t index) {
  const size_t at = list.Find(index);
  return {at < list.Size(), at};
}

}  // namespace

const std::vector<int32_t> GLSymbol::noElements_;
const std::map<int32_t, int32_t> GLSymbol::noExtents_;

GLSymbol::~GLSymbol() = default;

// Every field below must be reset here: a field added to GLSymbol changes
// the record's size and stops the build until it is.
static_assert(sizeof(void*) != 8 || sizeof(GLSymbol) == 528, "ResetPlainRecord must reset every GLSymbol field");

// Covers the fields of GLSymbol alone; what the array and struct classes add is not touched here.
// Saved link state is discarded at the end, not restored, and parent is only forgotten, not freed.
void GLSymbol::ResetPlainRecord() {
  name.clear();
  registerNumber = -1;
  outputStream = 0;
  dataTypeCode = 0;
  componentUse = 0;
  translatorData = nullptr;
  translatorWord = 3;
  typeDesc = SCLTypeDesc{};
  kind = kSymLiteral;
  interpolationMode = 0;
  constantValues.clear();
  parent = nullptr;
  semanticCode = 0;
  auxiliaryNumber = -1;
  isInterpolated = 0;
  isInvariant = 0;
  elementCopiedWord = 0;
  indexMode = 0;
  secondaryRegister = 0;
  functionSet.clear();
  minusOneValues = {-1, -1, -1};
  dynamicIndexing = 0;
  auxValueB = 0;
  zeroWord = 0;
  fullName.clear();
  memberIndex = -1;
  binding = 0;
  location = 0;
  packingMode = 0;
  registerTypeOverride = kRegNone;
  typeName.clear();
  declarationText.clear();
  layoutWords = {0, 0};
  imageFormat = 0;
  inputLocation = -1;
  inputLocationExtra = -1;
  inputLocationWord = 0;
  memberRegisterList.clear();
  linkStateFlag = 0;
  overrideRegister = -1;
  indexedArray = 0;
  vertexIndex = 0;
  elementBase = 0;
  registerInterpolation.clear();
  blockRegisterCount = 0;
  defaultInterpolation = 0;
  declareSkip = 0;
  parameterQualifier = -1;
  layoutOffset = -1;
  hasArrayMember = 0;
  activeFlag = 0;
  releaseMark = 0;
  roundScratch = 0;
  saved_.reset();
}

// The allocator is told a size and no alignment, so even the class that joins the array and struct
// parts must be content with the ordinary maximum.
static_assert(alignof(GLStructArraySymbol) <= alignof(std::max_align_t));

// This form must not return null, since a plain new expression does not check for it before
// running the constructor.
void* GLSymbol::operator new(size_t size) {
  void* p = AllocateSymbolStorage(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Null passes through here, and the new expression then skips the constructor and yields null.
// Declaring any operator new in the class hides the global ones, so NewGLSymbol needs this form to
// be spelled out.
void* GLSymbol::operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateSymbolStorage(size); }
void GLSymbol::operator delete(void* p) noexcept { ReleaseSymbolStorage(p); }
// The language calls this form when a constructor throws after the nothrow allocation, so it must
// release to the same storage.
void GLSymbol::operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseSymbolStorage(p); }

// Returns null when storage runs out, so callers must check. The new symbol is not recorded
// anywhere here; the caller holds the only pointer.
GLSymbol* NewGLSymbol(bool isArray, bool isStruct) {
  if (isArray && isStruct) return new (std::nothrow) GLStructArraySymbol();
  if (isArray) return new (std::nothrow) GLArraySymbol();
  if (isStruct) return new (std::nothrow) GLStructSymbol();
  // Every field has its initialiser: no zero fill of the record first.
  return new (std::nothrow) GLSymbol;
}

// ---- register types

int32_t GLSymbol::GetILRegisterType() const {
  // A nonzero indexMode of 1 or 2 moves the symbol into temporaries whatever its kind; only other
  // modes reach the kind table.
  if (indexMode == 1) {
    // minusOneValues starts at -1, so a value of zero or more means it has been set since, and
    // that counts only while packingMode is 0.
    const bool indexed = registerTypeOverride == kRegIndexedTemporary || dynamicIndexing != 0 ||
                         (packingMode == 0 && minusOneValues[0] >= 0) || HasArrayStructElement();
    return indexed ? kRegIndexedTemporary : kRegTemporary;
  }
  if (indexMode == 2) return kRegTemporary;
  return KindRegisterType(kind);
}

int32_t GLArraySymbol::GetILRegisterType() const {
  // Unlike a plain symbol, an array in mode 1 is an indexed temporary without further conditions.
  if (indexMode == 1) return kRegIndexedTemporary;
  if (indexMode == 2) return kRegTemporary;
  // Tested after the modes, so an array of such a kind can still live in temporaries.
  // kSymThreadGroupId has a register type as a plain symbol but answers kRegNone as an array.
  if (std::find(kNoArrayKinds.begin(), kNoArrayKinds.end(), kind) != kNoArrayKinds.end()) return kRegNone;
  return KindRegisterType(kind);
}

// ---- component counts

int32_t GLSymbol::GetComponentCount() const { return ComponentCountForShape(typeDesc.shape, 1); }

int32_t GLArraySymbol::GetComponentCount() const {
  return SaturatedProduct(ComponentCountForShape(typeDesc.shape, 1), typeDesc.arraySize);
}

int32_t GLStructSymbol::GetComponentCount() const {
  // A shape that is not a struct counts as 0 here, and so does an array of it.
  if (typeDesc.shape != kShapeStruct) return 0;
  // The stored total is used when the type's members are known, and also when there is no element
  // list to fall back on.
  if (typeDesc.members != nullptr || !structElementInfo) return typeDesc.memberComponents;
  // Without the type's members the element list still tells the leaves.
  int64_t sum = 0;
  // Null entries are skipped and a negative array size counts as 0. The sum is kept in 64 bits and
  // capped on return, so many large elements cannot wrap it.
  for (const auto& e : *structElementInfo)
    if (e != nullptr) sum += ComponentCountForShape(e->shape, e->isArray != 0 ? std::max(e->arraySize, 0) : 1);
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

int32_t GLStructArraySymbol::GetComponentCount() const {
  // The qualified call gets the count of a single struct. With 10 components in the struct and an
  // array size of 3 the result is 30.
  return SaturatedProduct(GLStructSymbol::GetComponentCount(), typeDesc.arraySize);
}

// ---- plain operations

void GLSymbol::SetConstantValues(std::span<const glsl::TConstValue> values) {
  // No input leaves the present values as they are; it does not clear them.
  if (values.data() == nullptr || values.empty()) return;
  // The symbol's own component count fixes the length: surplus values are cut and missing ones
  // stay default constructed. With a count of 4 and two values given, the last two entries are
  // defaults.
  const size_t count = static_cast<size_t>(std::max(GetComponentCount(), 0));
  std::vector<glsl::TConstValue> copy(count);
  std::copy_n(values.begin(), std::min(count, values.size()), copy.begin());
  // The old values are replaced only after the copy is complete, so the span may point into
  // constantValues itself.
  constantValues = std::move(copy);
}

void GLSymbol::AddUsageBits(uint32_t bits) {
  // A parent chain is as deep as the struct nesting; the bound only keeps a
  // damaged chain from looping.
  constexpr int kMaxAncestors = 4 * kMaxStructNesting;
  // Each ancestor receives the same bits but judges them against its own componentUse, so a field
  // already taken in the child may still be free in the parent.
  int steps = 0;
  for (GLSymbol* s = this; s != nullptr && steps <= kMaxAncestors; s = s->parent, ++steps) {
    // Each three-bit field takes the bits' field only while it is empty.
    const uint32_t used = s->componentUse;
    // Folds each three-bit field onto its lowest bit (0x249 selects bits 0, 3, 6 and 9), then
    // multiplies by 7 to widen it to a full mask. With used 0x008 the second field is taken and
    // the mask is 0x038; adding bits 0x012 then contributes only 0x002, giving 0x00A.
    const uint32_t taken = ((used | used >> 1 | used >> 2) & 0x249u) * 7u;
    s->componentUse = used | (bits & 0xFFFu & ~taken);
  }
}

int32_t GLSymbol::GetBasicKindClass() const {
  // No kind answers 2, and a kind not listed falls to 4, so a new basic kind needs a case unless 4
  // suits it.
  switch (typeDesc.basicKind) {
    case 11:
    case 12:
    case 14:
    case 20:
    case 21:
      return 0;
    case 15:
      return 1;
    case 22:
      return 3;
    default:
      return 4;
  }
}

std::string GLSymbol::StripArraySuffix() const {
  // Works on a copy, so declarationText keeps its suffix. "float a[4];" becomes "float a", and of
  // several dimensions only the last goes: "a[2][3];" becomes "a[2]".
  std::string text = declarationText;
  const size_t n = text.size();
  if (n >= 2 && text[n - 2] == ']' && text[n - 1] == ';') {
    const size_t open = text.rfind('[', n - 2);
    // Counts the characters between the brackets. A missing '[' gives 0, which the numeric test
    // refuses just as it does empty brackets.
    const size_t digits = open == std::string::npos ? 0 : n - 2 - open - 1;
    const bool numeric = digits > 0 && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(open) + 1,
                                                   text.begin() + static_cast<std::ptrdiff_t>(n) - 2,
                                                   [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      text.resize(open);
      return text;
    }
  }
  // Without a purely numeric size only the semicolon is dropped: "a[N];" becomes "a[N]" and "a[];"
  // becomes "a[]".
  if (n >= 1 && text[n - 1] == ';') text.pop_back();
  return text;
}

void GLSymbol::ResetLinkState() { linkStateFlag = 0; }

// ---- array part

void GLArraySymbol::RecordElementExtent(int32_t key, int32_t value) {
  // Keeps the largest value seen for each key. Recording 3, then 7, then 5 under one key leaves 7,
  // and the first value is stored whatever it is.
  auto [at, inserted] = elementExtents.emplace(key, value);
  if (!inserted && value > at->second) at->second = value;
}

void GLArraySymbol::MarkElementUsed(int32_t index) {
  usedElements.Add(index);
  std::vector<GLSymbol*> path;
  NoteMemberElementUse(path, index);
}

ElementPosition GLArraySymbol::FindUsedElement(int32_t index) const { return FindIn(usedElements, index); }

ElementPosition GLArraySymbol::FindReferencedElement(int32_t index) const {
  return FindIn(referencedElements, index);
}

// Either sign is enough for a per-vertex array to count as open: arrayKind 2, or an arrayValue0 of
// 0. Arrays of other kinds are never open by this test.
bool GLArraySymbol::IsOpenPerVertexArray() const {
  return IsPerVertexArrayKind() && (arrayKind == 2 || arrayValue0 == 0);
}

// Creates the record on first use, so a symbol that has saved nothing carries only a null pointer.
// The reference lasts until a restore empties the record.
GLSymbol::SavedLinkState& GLSymbol::Saved() {
  if (saved_ == nullptr) saved_ = std::make_unique<SavedLinkState>();
  return *saved_;
}

// Called after each restore has taken its part out. The record goes away with the last part, so
// every restore must check saved_ for null itself.
void GLSymbol::ForgetEmptySaved() {
  if (saved_ != nullptr && saved_->Empty()) saved_.reset();
}

void GLArraySymbol::SaveArraySize() {
  // The first save wins until it is restored. If size 0 is saved, the size becomes 8 and a second
  // save follows, a restore still gives back 0.
  if (!Saved().arraySize) saved_->arraySize = typeDesc.arraySize;
}

void GLArraySymbol::RestoreArraySize() {
  // Without a save this does nothing, so a link-state reset may be repeated or run on a symbol
  // that was never saved.
  if (saved_ == nullptr || !saved_->arraySize) return;
  typeDesc.arraySize = *saved_->arraySize;
  saved_->arraySize.reset();
  ForgetEmptySaved();
}

void GLArraySymbol::SaveUsedElements() {
  // An empty list is saved as well: the optional then holds an empty vector, and restoring it
  // removes every element marked since.
  if (!Saved().usedElements) saved_->usedElements = usedElements.Values();
}

void GLArraySymbol::RestoreUsedElements() {
  if (saved_ == nullptr || !saved_->usedElements) return;
  usedElements.Clear();
  for (int32_t index : *saved_->usedElements) usedElements.Add(index);
  // Dropped only after the loop, which reads from the saved vector.
  saved_->usedElements.reset();
  ForgetEmptySaved();
}

void GLArraySymbol::SaveIndexingFlag() {
  if (!Saved().indexingFlag) saved_->indexingFlag = dynamicIndexing;
}

void GLArraySymbol::RestoreIndexingFlag() {
  if (saved_ == nullptr || !saved_->indexingFlag) return;
  dynamicIndexing = *saved_->indexingFlag;
  saved_->indexingFlag.reset();
  ForgetEmptySaved();
}

void GLArraySymbol::RestoreArrayLinkState() {
  // The three parts are independent, and each restore copes with the record having been freed by
  // the one before.
  RestoreIndexingFlag();
  RestoreUsedElements();
  RestoreArraySize();
}

void GLArraySymbol::ResetLinkState() {
  GLSymbol::ResetLinkState();
  RestoreArrayLinkState();
}

// ---- struct part

void GLStructSymbol::SetMemberInfo(SharedRef<RefCountedVecUniformInfo> list) {
  memberInfo = std::move(list);
  if (!memberInfo) return;
  // Decided once from the present kind and fullName, so both must be set before the list is handed
  // over; a later change does not update the records.
  const uint8_t anonymous = kind == kSymUniformBlock && fullName.empty() ? 1 : 0;
  for (const auto& record : *memberInfo)
    if (record != nullptr) record->anonymousBlockMember = anonymous;
}

bool GLStructSymbol::HasArrayStructElement() const { return HasArrayElement(structElementInfo.get()); }

void GLStructSymbol::SetMemberActive(size_t i, uint8_t value) {
  if (!memberInfo) return;
  // A null record is skipped without notice, so an index with nothing behind it changes nothing.
  if (ShUniformInfo* record = memberInfo->At(i)) record->active = value;
}

void GLStructSymbol::SaveMemberActivity() {
  // As with the array saves, a second save before the restore keeps the older bytes. A symbol
  // without a member list saves an empty vector, which still counts as saved.
  if (Saved().memberActivity) return;
  std::vector<uint8_t> bytes;
  if (memberInfo) {
    bytes.reserve(memberInfo->Size());
    // A null record takes a 0 so that later bytes keep the positions of their members, since the
    // restore matches them by index.
    for (const auto& record : *memberInfo) bytes.push_back(record != nullptr ? record->active : 0);
  }
  saved_->memberActivity = std::move(bytes);
}

void GLStructSymbol::RestoreMemberActivity() {
  if (saved_ == nullptr || !saved_->memberActivity) return;
  // A list replaced since the save gets back what it still has room for.
  const std::vector<uint8_t>& bytes = *saved_->memberActivity;
  if (memberInfo) {
    // With 3 bytes saved and a new list of 5 members, the first three are restored and the other
    // two keep their present values.
    const size_t n = std::min(bytes.size(), memberInfo->Size());
    for (size_t i = 0; i < n; ++i)
      if (ShUniformInfo* record = memberInfo->At(i)) record->active = bytes[i];
  }
  // Must follow the loop, because bytes refers to the vector that is destroyed here.
  saved_->memberActivity.reset();
  ForgetEmptySaved();
}

void GLStructSymbol::ResetLinkState() {
  GLSymbol::ResetLinkState();
  RestoreStructLinkState();
}

// The basic kind is checked on reading as well as on writing, so a flag left from a time when the
// symbol was an interface block does not count once its type has changed.
bool GLStructSymbol::IsBlockFlagSet() const { return typeDesc.basicKind == glsl::kTypeInterfaceBlock && blockFlag == 1; }

void GLStructSymbol::SetBlockFlag() {
  if (typeDesc.basicKind == glsl::kTypeInterfaceBlock) blockFlag = 1;
}

void GLStructSymbol::ClearBlockFlag() {
  if (typeDesc.basicKind == glsl::kTypeInterfaceBlock) blockFlag = 0;
}

// ---- array of structs

void GLStructArraySymbol::ResetLinkState() {
  // Calls the common reset once and then the restores of both parts. Going through the two
  // parents' own ResetLinkState would run the common reset twice.
  GLSymbol::ResetLinkState();
  RestoreArrayLinkState();
  RestoreStructLinkState();
}

}  // namespace orv::SCL
