// Struct-element lists and interface member records of struct and block
// symbols, made when the symbol visit creates the symbol. The linker and the
// back end read them later.
#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/program/stage_compilers.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

constexpr int32_t kBasicStruct = 95;
constexpr int32_t kBasicBlock = 96;

// Each side is gated by its own word: an output block passes only with declaresOutputs at 1, an
// input block only with declaresInputs at 1. Other storage does not pass, so such blocks get no
// member records.
bool IsStageInterfaceBlock(const GLStageCompiler& c, int32_t storage) {
  return (glsl::IsShaderOutputQualifier(storage) && c.visitWords.declaresOutputs == 1) ||
         (glsl::IsShaderInputQualifier(storage) && c.visitWords.declaresInputs == 1);
}

// Elements of an array member; unsized and zero-length members count as one.
int32_t ElementsOf(const glsl::TType& type) {
  if (!type.IsArray()) return 1;
  return type.ArraySize(0) > 0 ? type.ArraySize(0) : 1;
}

}  // namespace

// The answer speaks only of the struct-element list; the member records are a side effect, and
// false also comes back for a symbol that is neither struct nor block. Each new record advances
// the stage's register counters, so the order of members fixes their registers.
bool GLStageCompiler::BuildStructAndBlockInfo(glsl::TIntermSymbol& node, GLSymbol& symbol) {
  glsl::TType& type = *node.GetTypePointer();
  const int32_t basic = type.GetBasicType();
  if (basic != kBasicStruct && basic != kBasicBlock) return false;
  GLStructSymbol* view = symbol.AsStructSymbol();
  if (view == nullptr) return false;

  bool hasArrayMember = false;
  if (translation_ != nullptr) {
    translation_->FillStructElementInfo(*this, symbol, type, node.GetName());
    hasArrayMember = symbol.HasArrayStructElement();
  }

  const int32_t storage = type.GetQualifier();
  const glsl::TTypeList* members = type.BlockFields() != nullptr ? type.BlockFields() : type.StructFields();
  if (basic == kBasicBlock && members != nullptr && IsStageInterfaceBlock(*this, storage) && symbol.kind != 1 &&
      symbol.kind != kSymConstantBuffer && symbol.kind != kSymUniformBlock) {
    // A list already on the symbol is extended, not replaced. Together with the name test in the
    // loop, this keeps a repeated call from taking registers twice for the same member.
    SharedRef<RefCountedVecInterfaceElementInfo> list = view->GetBlockMemberInfo();
    if (!list) {
      list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
      view->SetBlockMemberInfo(list);
    }
    const bool input = glsl::IsShaderInputQualifier(storage);
    bool firstOutput = true;
    int32_t firstOffset = 0;
    for (const glsl::TTypeLine& line : *members) {
      if (line.type == nullptr) continue;
      const glsl::TType& memberType = *line.type;
      const std::string memberName(memberType.GetFieldName());
      if (RefCountedVecInterfaceElementInfo::FindByName(list.get(), memberName) != nullptr) continue;
      auto record = std::make_unique<_ShInterfaceMemberInfo>();
      _ShInterfaceMemberInfo& m = *record;
      m.name = memberName;
      m.semanticCode = BuiltInCode(memberName);
      m.basicCode = memberType.GetBasicType();
      m.isArray = memberType.IsArray() ? 1 : 0;
      const int32_t elements = ElementsOf(memberType);
      // Keeps the raw size, while elements is at least 1: an unsized member whose ArraySize(0) is
      // 0 records length 0 yet still takes registers for one element.
      m.arrayLength = memberType.IsArray() ? memberType.ArraySize(0) : 0;
      m.componentCount = static_cast<int32_t>(std::min<int64_t>(memberType.ComponentCount(), INT32_MAX));
      m.precision = memberType.Precision();
      m.isInvariant = memberType.Invariant();
      m.interpolationMode = InterpolationOf(storage, memberType.Interpolation()).mode;
      if (memberType.IsArray())
        for (int32_t i = 0; i < elements; ++i) m.usedElements.Add(i);
      DescribeType(m.typeDesc, memberType);
      SetWriteMaskForShape(m.typeDesc, m.componentUse);
      // Read only after DescribeType has filled typeDesc. With 2 registers per element and an
      // array of 3, registerCount is 6 and the side's counter moves on by 6.
      m.elementRegisterCount = m.typeDesc.RegisterCount();
      m.registerCount = m.elementRegisterCount * elements;
      if (input) {
        m.registerNumber = nextInputRegister;
        // Array members of gl_in (gl_TexCoord, gl_ClipDistance) keep all
        // their elements: the next member's keys must not overlap them.
        nextInputRegister += m.registerCount;
      } else {
        m.registerNumber = nextOutputRegister;
        nextOutputRegister += m.registerCount;
      }
      NoteUsingFunction(symbol);
      m.functionSet = symbol.functionSet;
      if (memberType.GetBasicType() == kBasicStruct && translation_ != nullptr) {
        // One group per element, "m[i]", or one group "m".
        m.structElementInfo = SharedRef<RefCountedVecShStructElementInfo>::Make();
        // A scratch symbol that collects the elements and is destroyed at the end of this branch,
        // so they are copied into the member's own list. If it cannot be made, that list stays
        // empty.
        auto holder = std::unique_ptr<GLSymbol>(NewGLSymbol(false, true));
        if (holder != nullptr) {
          for (int32_t i = 0; i < (m.isArray ? elements : 1); ++i) {
            const std::string group = m.isArray ? memberName + "[" + std::to_string(i) + "]" : memberName;
            translation_->FillStructElementInfo(*this, *holder, memberType, group);
            if (auto filled = holder->GetStructElementInfo()) {
              for (const auto& e : *filled) {
                auto copy = std::make_unique<ShStructElementInfo>(*e);
                m.structElementInfo->Append(std::move(copy));
              }
            }
          }
        }
      }
      if (!input && Stage() != kStageTessControl) {
        view->blockFlag = 1;
        // Plain means no array at the member itself nor inside its nested struct. Such members get
        // a temporary; the others get one only when outputTemporaries is set, and constant
        // registers otherwise.
        const bool plain = !m.isArray && !HasArrayElement(m.structElementInfo.get());
        if (plain) {
          m.secondaryRegister = nextTempRegister;
          nextTempRegister += m.registerCount;
        } else if (visitWords.outputTemporaries != 0) {
          m.secondaryRegister = nextTempRegister;
          nextTempRegister += m.registerCount;
          view->blockFlag = 2;
        } else {
          m.secondaryRegister = nextConstantRegister;
          nextConstantRegister += m.registerCount;
          // Only the first member to reach this branch files the block and advances the
          // identifier, so earlier plain members do not count. With outputIdentifier set, offsets
          // become relative: members given constant registers 8 and 10 store 0 and 2, as
          // firstOffset is 8. Without it they store 8 and 10.
          if (firstOutput) {
            firstOffset = m.secondaryRegister;
            outputBlocks.push_back(&symbol);
            if (visitWords.outputIdentifier != 0) {
              m.secondaryRegister = 0;
              ++nextOutputIdentifier;
            }
          } else if (visitWords.outputIdentifier != 0) {
            m.secondaryRegister -= firstOffset;
          }
          firstOutput = false;
        }
      }
      list->Append(std::move(record));
    }
    view->SetBlockMemberInfo(list);
  }

  if (type.SignatureCache() != nullptr) symbol.declarationText = std::string(type.SignatureCache()->View());
  return hasArrayMember;
}

}  // namespace orv::SCL
