// GL symbols: the translator's record of one variable of a shader stage (a
// GLSL variable, temporary, literal, uniform, input or output, or built-in)
// with its registers, kind and type. The translator creates them, the linker
// and the back end read them.
//
// Four classes answer one set of virtual operations, each in its own way:
//   GLSymbol             plain
//   GLStructSymbol       struct or interface block (member lists)
//   GLArraySymbol        array (array words, used and referenced elements)
//   GLStructArraySymbol  array of structs or blocks (both parts)
// GLSymbol is a virtual base, so every holder keeps a GLSymbol* and reaches
// the struct view through AsStructSymbol.
//
// Member lists are shared and counted (shared_lists.h): operations that take
// a list take a SharedRef by value and so give the caller's reference back
// on every path; getters hand out a new reference.
//
// Element symbols made by MakeElementOperand and MakeDoubleColumnOperands
// belong to the caller (the compiler's symbol list, or delete).
//
// Out-of-range indexes are ignored or answered "not found"; no operation reads
// past a list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gl/compiler/operand.h"
#include "gl/compiler/symbols/shared_lists.h"
#include "gl/compiler/symbols/used_index_list.h"
#include "gl/compiler/type_desc.h"
#include "glsl/tree/const_value.h"

namespace orv::SCL {

class GLStructSymbol;

// What a symbol is; decides its IL register file.
enum SymbolKind : int32_t {
  kSymLiteral = 0,
  kSymFloatConstant = 1,
  kSymInput = 2,
  kSymInterpolatedInput = 3,
  kSymInterpolatedInputAlt = 4,
  kSymTemporary = 7,
  kSymIndexedTemporary = 8,
  kSymOutput = 9,
  kSymDepthOutput = 10,
  kSymStencilOutput = 13,
  kSymStencilOpOutput = 14,
  kSymOutputAlt = 15,
  kSymOutputAlt2 = 16,
  kSymWindowCoord = 17,
  kSymFace = 18,
  kSymClipOutput = 19,
  kSymPrimitiveIndex = 20,
  kSymInputAlt = 21,
  kSymInputAlt2 = 22,
  kSymQuadIndex = 23,
  kSymQuadIndexAlt = 24,
  kSymQuadIndexAlt2 = 25,
  kSymBarycentric = 26,
  kSymStageOutput = 27,
  kSymInputAlt3 = 28,
  kSymPerVertexInput = 29,
  kSymPerVertexControlInput = 30,
  kSymPerVertexControlInputAlt = 31,
  kSymConstantBuffer = 32,
  kSymUniformBlock = 33,
  kSymLiteralAlt = 34,
  kSymClipOutputAlt = 35,
  kSymSampleMask = 36,
  kSymGlobal = 37,
  kSymSharedMemory = 38,
  kSymPerVertexControlInputAlt2 = 39,
  kSymPerVertexControlOutput = 40,
  kSymPatch = 41,
  kSymOutputControlPointId = 42,
  kSymInstanceId = 43,
  kSymDomain = 44,
  kSymSampleMaskAlt = 45,
  kSymArrayBuffer = 47,
  kSymAbsoluteThreadId = 48,
  kSymThreadIdInGroup = 49,
  kSymThreadGroupId = 50,
  kSymThreadGroupIdAlt = 51,
  kSymKindCount = 52,
};

// IL register types a symbol answers.
enum ILRegType : int32_t {
  kRegFloatConstant = 1,
  kRegTemporary = 4,
  kRegBaryCoord = 8,
  kRegPrimIndex = 9,
  kRegQuadIndex = 10,
  kRegInterpolatedInput = 15,
  kRegFace = 21,
  kRegWinCoord = 22,
  kRegDepth = 26,
  kRegStencil = 27,
  kRegClip = 28,
  kRegIndexedTemporary = 30,
  kRegConstantBuffer = 31,
  kRegLiteral = 32,
  kRegInput = 33,
  kRegOutput = 34,
  kRegMask = 36,
  kRegGlobal = 38,
  kRegTidInGroup = 41,
  kRegAbsTid = 43,
  kRegThreadGroupId = 45,
  kRegMemory = 47,
  kRegInputControlPoint = 48,
  kRegPatchConstant = 49,
  kRegDomain = 50,
  kRegOutputControlPoint = 51,
  kRegOutputControlPointId = 52,
  kRegInstanceId = 53,
  kRegNone = 63,
};

// Built-in semantic code that silences the linker's per-element warning.
inline constexpr int32_t kSemanticNoElementWarning = 85;

// Answer of the element searches.
struct ElementPosition {
  bool found = false;
  size_t position = 0;  // the list length when not found
};

// Registers between two elements of an array buffer (kind 47). With the
// component-counting packing (packingMode 1) the stride is the element's
// components (doubled for doubles); otherwise its registers, tripled for
// three-row shapes, halved for doubles. The halving rounds up, so an element
// never shares its predecessor's register.
int32_t ArrayBufferStride(const SCLTypeDesc& element, int32_t packingMode);

class GLSymbol {
 public:
  GLSymbol() = default;
  GLSymbol(const GLSymbol&) = delete;
  GLSymbol& operator=(const GLSymbol&) = delete;
  virtual ~GLSymbol();

  // Symbols come from the symbol storage (symbol_storage.h): a compile
  // makes and drops them by the ten thousand.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // ---- class answers
  virtual GLStructSymbol* AsStructSymbol() { return nullptr; }
  virtual const GLStructSymbol* AsStructSymbolConst() const { return nullptr; }
  virtual bool IsArray() const { return false; }
  virtual bool IsStruct() const { return false; }
  virtual bool IsArrayKindTwo() const { return false; }
  virtual bool IsArrayKindThree() const { return false; }

  // ---- array words (setters do nothing, getters answer 0 on non-arrays)
  virtual void SetArrayValue0(int32_t) {}
  virtual int32_t GetArrayValue0() const { return 0; }
  virtual void SetArrayKind(int32_t) {}
  virtual int32_t GetArrayKind() const { return 0; }
  virtual void SetArrayLength(int32_t) {}
  virtual void SetArrayValue3(int32_t) {}
  virtual void SetArrayValue4(int32_t) {}
  virtual int32_t GetArrayLength() const { return 0; }
  virtual int32_t GetArrayValue3() const { return 0; }
  virtual int32_t GetArrayValue4() const { return 0; }

  // ---- element use
  // Keeps the larger value per key.
  virtual void RecordElementExtent(int32_t, int32_t) {}
  virtual const std::map<int32_t, int32_t>& GetElementExtents() const { return noExtents_; }
  // Adds index once, then tells the enclosing blocks (NoteMemberElementUse).
  virtual void MarkElementUsed(int32_t) {}
  // Records index in the member of the enclosing interface block that this
  // symbol (or the path below it) stands for.
  virtual void NoteMemberElementUse(std::vector<GLSymbol*>& path, int32_t index);
  virtual const std::vector<int32_t>& GetUsedElements() const { return noElements_; }
  virtual ElementPosition FindUsedElement(int32_t) const { return {}; }
  // Largest used index; -1 on an array with none, 0 on other symbols.
  virtual int32_t GetMaxUsedElement() const { return 0; }
  virtual void MarkElementReferenced(int32_t) {}
  virtual const std::vector<int32_t>& GetReferencedElements() const { return noElements_; }
  virtual ElementPosition FindReferencedElement(int32_t) const { return {}; }
  virtual int32_t GetMaxReferencedElement() const { return 0; }

  // ---- member lists (struct classes keep them; others drop the reference)
  virtual void SetMemberInfo(SharedRef<RefCountedVecUniformInfo>) {}
  virtual bool HasArrayStructElement() const { return false; }
  virtual SharedRef<RefCountedVecShStructElementInfo> GetStructElementInfo() const { return nullptr; }
  virtual void SetStructElementInfo(SharedRef<RefCountedVecShStructElementInfo>) {}
  virtual SharedRef<RefCountedVecUniformInfo> GetMemberInfo() const { return nullptr; }
  // Sets the active byte of uniform record i; indexes past the list are
  // ignored.
  virtual void SetMemberActive(size_t, uint8_t) {}
  virtual void SetBlockMemberInfo(SharedRef<RefCountedVecInterfaceElementInfo>) {}

  // ---- operands and counts
  // A new symbol for part `index` and an operand writing its full
  // registers (no components when it has no register): a matrix column
  // (plain symbols), an array element "name[k]" or a structure member
  // "name.field" (members need the type's member list, so only during the
  // compile that built the descriptor; otherwise a null symbol).
  virtual GLOperand MakeElementOperand(int32_t index) const;
  // The one or two operands of double column `index`; answers how many
  // were filled (the other stays the empty operand).
  virtual int32_t MakeDoubleColumnOperands(int32_t index, std::array<GLOperand, 2>& pair) const;
  virtual int32_t GetILRegisterType() const;
  virtual int32_t GetComponentCount() const;
  virtual bool IsOpenPerVertexArray() const { return false; }

  // ---- link state
  // Clears linkStateFlag and restores what the link steps saved.
  virtual void ResetLinkState();
  virtual void SaveArraySize() {}
  virtual void RestoreArraySize() {}
  virtual void SaveUsedElements() {}
  virtual void RestoreUsedElements() {}
  virtual void SaveMemberActivity() {}
  virtual void RestoreMemberActivity() {}
  virtual void SaveIndexingFlag() {}
  virtual void RestoreIndexingFlag() {}

  // ---- plain accessors
  void SetFullName(const std::string& text) { fullName = text; }
  std::string GetFullName() const { return fullName; }
  void SetBinding(int32_t v) { binding = v; }
  int32_t GetBinding() const { return binding; }
  void SetLocation(int32_t v) { location = v; }
  int32_t GetLocation() const { return location; }
  const std::string& GetDeclarationText() const { return declarationText; }

  // Copies up to GetComponentCount() values (missing ones stay empty); an
  // empty span changes nothing.
  void SetConstantValues(std::span<const glsl::TConstValue> values);
  // Fills each unset 3-bit component field of this symbol and its ancestors
  // from bits.
  void AddUsageBits(uint32_t bits);
  // Puts a plain record (this class exactly, not a derived one) back in the
  // state a new one has, keeping its containers' storage: the recycling of
  // unrolled rounds' temporaries, without a destruction and a construction.
  void ResetPlainRecord();
  static bool IsPerVertexArrayKind(int32_t kind) {
    return kind == kSymPerVertexInput || kind == kSymPerVertexControlInput || kind == kSymPerVertexControlInputAlt ||
           kind == kSymPerVertexControlInputAlt2 || kind == kSymPerVertexControlOutput;
  }
  bool IsPerVertexArrayKind() const { return IsPerVertexArrayKind(kind); }
  // A two-dimensional array whose elements are arrays of the second size
  // (gl_TexCoordIn); the per-vertex members of gl_in and of input blocks are
  // read per vertex instead.
  bool HasArrayElements() const;
  // An element of such an array: it keeps the array's first register and
  // its elements lie at the position it records (vertex, element base).
  bool IsPositionedElement() const { return parent != nullptr && parent->HasArrayElements(); }
  // An array member of a per-vertex block (b[v].w, gl_in[v].gl_ClipDistance):
  // the block's index chose its vertex, so its own index picks a register.
  bool IsPerVertexMemberArray() const {
    return IsArray() && IsPerVertexArrayKind() && parent != nullptr && parent->typeDesc.basicKind == kShapeBlock;
  }
  // 0 (11, 12, 14, 20, 21), 1 (15), 3 (22) or 4 from the basic kind.
  int32_t GetBasicKindClass() const;
  // The declaration without a trailing "[N];" (any number of digits), else
  // without one trailing ";".
  std::string StripArraySuffix() const;

  // ---- fields (each with its initialiser: plain records are made without
  // a zero fill first)
  std::string name;
  int32_t registerNumber = -1;
  int32_t outputStream = 0;
  int32_t dataTypeCode = 0;
  uint32_t componentUse = 0;  // four 3-bit fields, x to w
  void* translatorData = nullptr;
  int32_t translatorWord = 3;
  SCLTypeDesc typeDesc;
  int32_t kind = kSymLiteral;
  int32_t interpolationMode = 0;
  std::vector<glsl::TConstValue> constantValues;  // empty: no initialiser
  GLSymbol* parent = nullptr;
  int32_t semanticCode = 0;
  int32_t auxiliaryNumber = -1;
  int32_t isInterpolated = 0;
  int32_t isInvariant = 0;
  int32_t elementCopiedWord = 0;
  int32_t indexMode = 0;  // 1 indexed temporary, 2 plain temporary, 0 by kind
  int32_t secondaryRegister = 0;
  std::map<int32_t, int32_t> functionSet;
  // The second is auxiliary value A of the array class.
  std::array<int32_t, 3> minusOneValues = {-1, -1, -1};
  int32_t dynamicIndexing = 0;
  int32_t auxValueB = 0;
  int32_t zeroWord = 0;
  std::string fullName;
  int32_t memberIndex = -1;
  int32_t binding = 0;
  int32_t location = 0;
  int32_t packingMode = 0;
  int32_t registerTypeOverride = kRegNone;
  std::string typeName;
  std::string declarationText;
  std::array<int32_t, 2> layoutWords = {0, 0};
  int32_t imageFormat = 0;
  int32_t inputLocation = -1;
  int32_t inputLocationExtra = -1;
  int32_t inputLocationWord = 0;
  std::vector<int32_t> memberRegisterList;  // block members' registers, in order
  int32_t linkStateFlag = 0;
  // Operand-token facts: a register operands use instead of the first
  // register (-1 none), the indexed temporary array holding the symbol, the
  // vertex a per-vertex element selects and the base an element adds.
  int32_t overrideRegister = -1;
  int32_t indexedArray = 0;
  int32_t vertexIndex = 0;
  int32_t elementBase = 0;
  // Interface and declaration facts: the interpolation class per register of
  // a block, the registers of a packed block, the class given by default,
  // the skip mark of output declarations, the parameter qualifier (qualifier
  // - 26, -1 for none), the offset layout qualifier and the array-member mark
  // of a structure.
  std::vector<int32_t> registerInterpolation;
  int32_t blockRegisterCount = 0;
  int32_t defaultInterpolation = 0;
  uint8_t declareSkip = 0;
  int32_t parameterQualifier = -1;
  int32_t layoutOffset = -1;
  uint8_t hasArrayMember = 0;
  uint8_t activeFlag = 0;
  // Set by the owner's release on the first of a symbol's repeated list
  // entries, so that it is deleted once.
  uint8_t releaseMark = 0;
  // A plain temporary or literal made during a later round of an unrolled
  // loop; the round gives it back at its end unless something kept it
  // (whoever keeps such a symbol clears the mark).
  uint8_t roundScratch = 0;

 protected:
  // Values held between a save and the matching restore; the record
  // exists only while one of them is held.
  struct SavedLinkState {
    std::optional<int32_t> arraySize;
    std::optional<int32_t> indexingFlag;
    std::optional<std::vector<int32_t>> usedElements;
    std::optional<std::vector<uint8_t>> memberActivity;
    bool Empty() const { return !arraySize && !indexingFlag && !usedElements && !memberActivity; }
  };
  std::unique_ptr<SavedLinkState> saved_;
  SavedLinkState& Saved();
  // Drops the record once nothing is held in it.
  void ForgetEmptySaved();

  // The walk up to the enclosing struct: appends this to path, lets the
  // parent note the use, removes the entry. False when there is no struct
  // parent (nothing was noted).
  bool NoteUseInParent(std::vector<GLSymbol*>& path, int32_t index);
  // Records index in member `symbolName` (after its last ".") of block
  // `block` when the block is an interface block with a member list.
  static void RecordBlockMemberUse(GLSymbol* block, const std::string& symbolName, int32_t index);
  // A plain symbol with the descriptor and the fields element symbols copy.
  GLSymbol* NewElementSymbol(int32_t columnShape) const;

 private:
  static const std::vector<int32_t> noElements_;
  static const std::map<int32_t, int32_t> noExtents_;
};

class GLStructSymbol : public virtual GLSymbol {
 public:
  GLStructSymbol* AsStructSymbol() override { return this; }
  const GLStructSymbol* AsStructSymbolConst() const override { return this; }
  bool IsStruct() const override { return true; }

  void NoteMemberElementUse(std::vector<GLSymbol*>& path, int32_t index) override;
  // Marks every record anonymous exactly when this is a uniform block
  // (kind 33) without an instance name.
  void SetMemberInfo(SharedRef<RefCountedVecUniformInfo> list) override;
  bool HasArrayStructElement() const override;
  SharedRef<RefCountedVecShStructElementInfo> GetStructElementInfo() const override { return structElementInfo; }
  void SetStructElementInfo(SharedRef<RefCountedVecShStructElementInfo> list) override {
    structElementInfo = std::move(list);
  }
  SharedRef<RefCountedVecUniformInfo> GetMemberInfo() const override { return memberInfo; }
  void SetMemberActive(size_t i, uint8_t value) override;
  void SetBlockMemberInfo(SharedRef<RefCountedVecInterfaceElementInfo> list) override {
    blockMemberInfo = std::move(list);
  }
  GLOperand MakeElementOperand(int32_t index) const override;
  // The sum of the members' components (0 unless a struct).
  int32_t GetComponentCount() const override;
  void ResetLinkState() override;
  void SaveMemberActivity() override;
  void RestoreMemberActivity() override;

  // ---- own operations; the block flag only on interface blocks (96)
  bool IsBlockFlagSet() const;
  void SetBlockFlag();
  void ClearBlockFlag();
  SharedRef<RefCountedVecInterfaceElementInfo> GetBlockMemberInfo() const { return blockMemberInfo; }
  // Removes member `position`'s entries from memberRegisterList ("gl_ClipDistance"
  // takes 1, or 2 when an element from 4 on is used); never past its end.
  void DropClipDistanceMember(size_t position);
  // Registers member `member` takes in memberRegisterList.
  static int32_t MemberRegisterCount(const _ShInterfaceMemberInfo& member);

  SharedRef<RefCountedVecShStructElementInfo> structElementInfo;
  SharedRef<RefCountedVecUniformInfo> memberInfo;
  SharedRef<RefCountedVecInterfaceElementInfo> blockMemberInfo;
  uint8_t blockFlag = 0;

 protected:
  // The struct part's share of ResetLinkState and NoteMemberElementUse.
  void RestoreStructLinkState() { RestoreMemberActivity(); }
  void NoteAsStruct(std::vector<GLSymbol*>& path, int32_t index);
};

class GLArraySymbol : public virtual GLSymbol {
 public:
  bool IsArray() const override { return true; }
  bool IsArrayKindTwo() const override { return arrayKind == 2; }
  bool IsArrayKindThree() const override { return arrayKind == 3; }

  void SetArrayValue0(int32_t v) override { arrayValue0 = v; }
  int32_t GetArrayValue0() const override { return arrayValue0; }
  void SetArrayKind(int32_t v) override { arrayKind = v; }
  int32_t GetArrayKind() const override { return arrayKind; }
  void SetArrayLength(int32_t v) override { arrayLength = v; }
  void SetArrayValue3(int32_t v) override { arrayValue3 = v; }
  void SetArrayValue4(int32_t v) override { arrayValue4 = v; }
  int32_t GetArrayLength() const override { return arrayLength; }
  int32_t GetArrayValue3() const override { return arrayValue3; }
  int32_t GetArrayValue4() const override { return arrayValue4; }

  void RecordElementExtent(int32_t key, int32_t value) override;
  const std::map<int32_t, int32_t>& GetElementExtents() const override { return elementExtents; }
  void MarkElementUsed(int32_t index) override;
  void NoteMemberElementUse(std::vector<GLSymbol*>& path, int32_t index) override;
  const std::vector<int32_t>& GetUsedElements() const override { return usedElements.Values(); }
  ElementPosition FindUsedElement(int32_t index) const override;
  int32_t GetMaxUsedElement() const override { return usedElements.Max(); }
  void MarkElementReferenced(int32_t index) override { referencedElements.Add(index); }
  const std::vector<int32_t>& GetReferencedElements() const override { return referencedElements.Values(); }
  ElementPosition FindReferencedElement(int32_t index) const override;
  int32_t GetMaxReferencedElement() const override { return referencedElements.Max(); }

  GLOperand MakeElementOperand(int32_t index) const override;
  int32_t GetILRegisterType() const override;
  // One element's components times the array size.
  int32_t GetComponentCount() const override;
  // A per-vertex array whose size is still open.
  bool IsOpenPerVertexArray() const override;

  void ResetLinkState() override;
  void SaveArraySize() override;
  void RestoreArraySize() override;
  void SaveUsedElements() override;
  void RestoreUsedElements() override;
  void SaveIndexingFlag() override;
  void RestoreIndexingFlag() override;

  // ---- own operations
  void SetAuxValueA(int32_t v) { minusOneValues[1] = v; }
  int32_t GetAuxValueA() const { return minusOneValues[1]; }
  void SetAuxValueB(int32_t v) { auxValueB = v; }
  int32_t GetAuxValueB() const { return auxValueB; }

  int32_t arrayValue0 = 0;
  int32_t arrayKind = 1;
  int32_t arrayLength = 0;
  int32_t arrayValue3 = 0;
  int32_t arrayValue4 = 0;
  UsedIndexList usedElements;
  UsedIndexList referencedElements;
  std::map<int32_t, int32_t> elementExtents;

 protected:
  // The array part's share of ResetLinkState and NoteMemberElementUse.
  void RestoreArrayLinkState();
  void NoteAsArray(std::vector<GLSymbol*>& path, int32_t index);
};

class GLStructArraySymbol final : public GLStructSymbol, public GLArraySymbol {
 public:
  void NoteMemberElementUse(std::vector<GLSymbol*>& path, int32_t index) override;
  GLOperand MakeElementOperand(int32_t index) const override;
  // The struct's components times the array size.
  int32_t GetComponentCount() const override;
  // Indexing flag, used elements, array size, then member activity.
  void ResetLinkState() override;

  void SetFirstMinusOneValue(int32_t v) { minusOneValues[0] = v; }
  int32_t GetFirstMinusOneValue() const { return minusOneValues[0]; }
  int32_t GetDynamicIndexing() const { return dynamicIndexing; }
};

// A new symbol of the class the two flags name (null when memory runs out).
// The translator passes isArray = (array size above 1) and isStruct = (the
// type has members).
GLSymbol* NewGLSymbol(bool isArray, bool isStruct);

}  // namespace orv::SCL
