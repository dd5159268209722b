// Structure member selection: no instruction, the base operand is replaced
// by the member's operand (its registers follow the members before it). The
// scalar members of the fixed-function state structures share registers,
// one component each; sampler and image members take sampler and image
// numbers. Members of the per-vertex input block are read at their vertex;
// members of output blocks (and of each element of an output block array)
// are outputs of their own; members of other stage-interface blocks are not
// translated yet.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/compiler/variables/member_info.h"
#include "glsl/tree/intermediate.h"

namespace orv::SCL {

int32_t ConstantIndexValue(const glsl::TIntermTyped* node);

namespace {

// These marks are set in the numbers of opaque members of temporaries, which are counted per
// function, and so tell them from the stage-wide numbers: count 3 becomes 0x83 for a sampler and
// 0x103 for an image.
constexpr int32_t kSamplerNumberMark = 0x80;
constexpr int32_t kImageNumberMark = 0x100;
// Bounds what LightNumber answers, and with it the index into lightAttenuationRegs and
// lightSpotRegs.
constexpr int32_t kLights = 8;

// The order matters: from kPointAttenuation on, the distance from that value is the index into
// stateGroupRegs, so kPointAttenuation uses slot 0 and kDepthRange slot 3. The first two groups
// are indexed by light number instead.
enum class StateGroup : uint8_t { kAttenuation, kSpot, kPointAttenuation, kPointSize, kFog, kDepthRange };

// One packed member: the structure, the member, its component (0 keeps the
// member's own selection) and its register group.
struct StateMember {
  std::string_view structure;
  std::string_view member;
  uint32_t component;
  StateGroup group;
};

// Members of one group end up in one register, so their components must not overlap. The entry for
// spotDirection keeps its own selection and leaves w to spotCosCutoff.
constexpr StateMember kStateMembers[] = {
    {"gl_LightSource", "constantAttenuation", kSelX, StateGroup::kAttenuation},
    {"gl_LightSource", "linearAttenuation", kSelY, StateGroup::kAttenuation},
    {"gl_LightSource", "quadraticAttenuation", kSelZ, StateGroup::kAttenuation},
    {"gl_LightSource", "spotExponent", kSelW, StateGroup::kAttenuation},
    {"gl_LightSource", "spotDirection", 0, StateGroup::kSpot},
    {"gl_LightSource", "spotCosCutoff", kSelW, StateGroup::kSpot},
    {"gl_Point", "distanceConstantAttenuation", kSelX, StateGroup::kPointAttenuation},
    {"gl_Point", "distanceLinearAttenuation", kSelY, StateGroup::kPointAttenuation},
    {"gl_Point", "distanceQuadraticAttenuation", kSelZ, StateGroup::kPointAttenuation},
    {"gl_Point", "size", kSelX, StateGroup::kPointSize},
    {"gl_Point", "sizeMin", kSelY, StateGroup::kPointSize},
    {"gl_Point", "sizeMax", kSelZ, StateGroup::kPointSize},
    {"gl_Point", "fadeThresholdSize", kSelW, StateGroup::kPointSize},
    {"gl_Fog", "density", kSelX, StateGroup::kFog},
    {"gl_Fog", "start", kSelY, StateGroup::kFog},
    {"gl_Fog", "end", kSelZ, StateGroup::kFog},
    {"gl_Fog", "scale", kSelW, StateGroup::kFog},
    {"gl_DepthRange", "near", kSelX, StateGroup::kDepthRange},
    {"gl_DepthRange", "far", kSelY, StateGroup::kDepthRange},
    {"gl_DepthRange", "diff", kSelZ, StateGroup::kDepthRange},
};

bool IsSamplerShape(int32_t shape) { return shape >= kShapeFirstSampler && shape <= kShapeLastSampler; }
bool IsImageShape(int32_t shape) { return shape >= kShapeFirstImage && shape <= kShapeLastImage; }
// The kinds for which OnIndexDirectStruct consults the state table and marks member registers
// active.
bool IsUniformKind(int32_t kind) {
  return kind == kSymFloatConstant || kind == kSymConstantBuffer || kind == kSymUniformBlock;
}

// "blk[2].color" gives "blk". Without a bracket, find answers npos and substr keeps the whole
// name.
std::string_view BaseName(std::string_view name) { return name.substr(0, name.find('[')); }

// The light number: the one digit after "[" (-1 without one).
int32_t LightNumber(std::string_view name) {
  // "gl_LightSource[3].spotExponent" gives 3; an 8, a 9 or a character that is not a digit gives
  // -1.
  const size_t open = name.find('[');
  if (open == std::string_view::npos || open + 1 >= name.size()) return -1;
  const char digit = name[open + 1];
  return digit >= '0' && digit < '0' + kLights ? digit - '0' : -1;
}

bool IsPerVertexInputKind(int32_t kind) {
  return kind == kSymInputAlt3 || kind == kSymPerVertexInput || kind == kSymPerVertexControlInput ||
         kind == kSymPerVertexControlInputAlt;
}

// A selected output member carries the interpolation and invariance written on the selection.
void TakeMemberQualifiers(GLSymbol& m, const glsl::TIntermBinary* node) {
  if (node->GetLeft() == nullptr) return;
  const glsl::TType& type = *node->GetTypePointer();
  // The qualifier comes from the block on the left, while interpolation and invariance come from
  // the type of the selection itself.
  m.interpolationMode = GetInterpolationMode((*node->GetLeft()->GetTypePointer()).GetQualifier(),
                                             type.Interpolation(), &m.defaultInterpolation);
  m.isInvariant = type.Invariant() ? 1 : 0;
}

}  // namespace

void GLCompiler::SelectPerVertexBlockMember(glsl::TIntermBinary* node, const GLOperand& base) {
  GLSymbol* symbol = base.symbol;
  const int32_t field = ConstantIndexValue(node->GetRight());
  GLOperand part = symbol->MakeElementOperand(field);
  if (part.symbol == nullptr) {
    ReportError("internal error: no member " + std::to_string(field) + " of '" + symbol->name + "'\n");
    // An operand is pushed even on failure: the caller has popped the base, and the expression
    // around this one expects a value in its place.
    PushOperand(NewResultTemp(node));
    return;
  }
  // The block's members are declared with the stage inputs; the member
  // takes its registers from there and every vertex reads them.
  const std::string blockName{BaseName(symbol->name)};
  // The text after the last dot. Without a dot, npos + 1 wraps to 0 and the whole name is kept.
  const std::string memberName = part.symbol->name.substr(part.symbol->name.rfind('.') + 1);
  GLSymbol* m = part.symbol;
  // Adopted before the record lookup, so the symbol has an owner even if the function leaves with
  // the error below.
  AdoptSymbol(m);
  // The block is declared once under its plain name, so the element's bracket has to be dropped
  // before the lookup.
  const auto known = symbolTables.inputSymbols.find(blockName);
  GLStructSymbol* block = known != symbolTables.inputSymbols.end() && known->second != nullptr
                              ? known->second->AsStructSymbol()
                              : nullptr;
  // The decltype expression only makes an empty list of the accessor's own type, so one test below
  // covers a missing block, a missing list and a missing member.
  const auto list = block != nullptr ? block->GetBlockMemberInfo() : decltype(block->GetBlockMemberInfo()){};
  _ShInterfaceMemberInfo* record = list ? RefCountedVecInterfaceElementInfo::FindByName(list.get(), memberName) : nullptr;
  if (record == nullptr) {
    ReportError("a member of the interface block '" + symbol->name + "' is not translated yet\n");
    PushOperand(NewResultTemp(node));
    return;
  }
  // Only the member record changes: the input map keeps the block alone.
  m->name = memberName;
  m->kind = symbol->kind;
  m->registerNumber = record->registerNumber;
  m->parent = block;
  // The use is marked on the block's record, which all selections of this member share, whereas m
  // is made anew for each selection.
  record->used = 1;
  NoteUsingFunctionIn(record->functionSet);
  // The vertex comes over from the element's symbol, the index registers below from the base
  // operand; without them the member would no longer say which vertex it is read at.
  m->vertexIndex = symbol->vertexIndex;
  MarkSymbolActive(m, true);
  GLOperand member = WholeOperand(m);
  member.indexReg = base.indexReg;
  member.outerIndexReg = base.outerIndexReg;
  PushOperand(member);
}

// The one store of a geometry stage's output block array: every element's
// members at element k x the element's registers, so a run-time element and
// the constant ones write the same place.
bool GLCompiler::GiveBlockArrayStore(GLSymbol& arrayBlock) {
  // An array that already has its store keeps it. A second store would strand the members entered
  // earlier, whose registers point into the first.
  if (arrayBlock.indexMode != 0 && arrayBlock.overrideRegister >= 0) return true;
  GiveBackingStore(arrayBlock, true, 0, nullptr);
  return compileOk && arrayBlock.overrideRegister >= 0;
}

// Enters member `field` of element k as an output of its own, or gives the new symbol the
// registers of the one entered before. Null means that the error is already reported; the caller
// still has to push an operand.
GLSymbol* GLCompiler::EnterElementMember(glsl::TIntermBinary* node, GLSymbol& arrayBlock, const GLSymbol& element,
                                         int32_t k, int32_t field) {
  GLSymbol* m = element.MakeElementOperand(field).symbol;
  if (m == nullptr) {
    ReportError("internal error: no member " + std::to_string(field) + " of '" + element.name + "'\n");
    return nullptr;
  }
  AdoptSymbol(m);
  const std::string blockName{BaseName(arrayBlock.name)};
  // The element number moves behind the member name, so "blk[1].color" becomes "color[1]" and the
  // elements do not collide in the output table.
  const std::string memberName = m->name.substr(m->name.rfind('.') + 1) + "[" + std::to_string(k) + "]";
  m->kind = arrayBlock.kind;
  TakeMemberQualifiers(*m, node);
  const auto known = symbolTables.outputSymbols.find(memberName);
  GLSymbol* entered = known != symbolTables.outputSymbols.end() ? known->second : nullptr;
  // The parent tells a repeated selection from an unrelated output that happens to have the same
  // name, which is an error below.
  if (entered != nullptr && entered->parent == &arrayBlock) {
    // Selected before: the same registers and place in the store.
    m->name = memberName;
    m->registerNumber = entered->registerNumber;
    m->indexMode = entered->indexMode;
    m->overrideRegister = entered->overrideRegister;
    m->indexedArray = entered->indexedArray;
    m->registerTypeOverride = entered->registerTypeOverride;
    m->parent = &arrayBlock;
    // Noted on the entered symbol, because that is the one the output table holds; m only mirrors
    // it.
    NoteUsingFunction(*entered);
    return m;
  }
  if (entered != nullptr) {
    ReportError("'" + blockName + "." + memberName + "': an output named '" + memberName +
                "' already exists in this stage\n");
    return nullptr;
  }
  // An array member takes its element's registers times its length: two registers and three
  // elements make 6. The product is 64-bit so that the limit test sees the true value.
  const int64_t registers = int64_t{m->typeDesc.RegisterCount()} * std::max(m->typeDesc.arraySize, 1);
  if (int64_t{nextOutputRegister} + registers > kMaxRegisterNumber) {
    ReportError("'" + m->name + "' needs more registers than a shader can address\n");
    return nullptr;
  }
  m->registerNumber = nextOutputRegister;
  nextOutputRegister += static_cast<int32_t>(registers);
  const glsl::TTypeList* members = arrayBlock.typeDesc.members;
  // With the store at register 40, elements of 5 registers and 2 registers ahead of the member,
  // element 3's member lies at 40 + 15 + 2 = 57.
  const int64_t at = int64_t{arrayBlock.overrideRegister} + int64_t{k} * arrayBlock.typeDesc.RegisterCount() +
                     (members != nullptr ? SumMemberRegisters(*members, field) : 0);
  m->indexMode = arrayBlock.indexMode;
  m->overrideRegister = static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
  m->indexedArray = arrayBlock.indexedArray;
  // The member has to be addressed with the same register type as the store it lies in.
  if (arrayBlock.GetILRegisterType() == kRegIndexedTemporary) m->registerTypeOverride = kRegIndexedTemporary;
  m->name = memberName;
  m->outputStream = 0;
  symbolTables.outputSymbols[memberName] = m;
  // The array block declares its elements' members and writes them back.
  m->parent = &arrayBlock;
  // Written back whole from the store: later selections (and a run-time
  // element) write through other symbols, whose components never reach it.
  uint32_t whole = 0;
  SetWriteMaskForShape(m->typeDesc, whole);
  m->AddUsageBits(whole & operand_bits::kSelectorMask);
  NoteUsingFunction(*m);
  return m;
}

void GLCompiler::SelectOutputBlockMember(glsl::TIntermBinary* node, const GLOperand& base) {
  GLSymbol* symbol = base.symbol;
  // A bracket in the name marks an element already picked from a block array, and IsArray the
  // array itself; both need the shared store of the array path.
  if (symbol->name.find('[') != std::string::npos || symbol->IsArray()) {
    SelectOutputBlockArrayMember(node, base);
    return;
  }
  const int32_t field = ConstantIndexValue(node->GetRight());
  GLOperand member = symbol->MakeElementOperand(field);
  GLSymbol* m = member.symbol;
  if (m == nullptr) {
    ReportError("internal error: no member " + std::to_string(field) + " of '" + symbol->name + "'\n");
    PushOperand(NewResultTemp(node));
    return;
  }
  // Adopted before the name and register checks, so their early returns leave no symbol without an
  // owner.
  AdoptSymbol(m);
  const std::string blockName{BaseName(symbol->name)};
  const std::string memberName = m->name.substr(m->name.rfind('.') + 1);
  m->kind = symbol->kind;
  TakeMemberQualifiers(*m, node);
  const auto known = symbolTables.outputSymbols.find(memberName);
  GLSymbol* entered = known != symbolTables.outputSymbols.end() ? known->second : nullptr;
  // Parents are compared by base name rather than by pointer, so a repeat is recognised even if
  // the block is reached through another symbol.
  const bool sameBlock =
      entered != nullptr && entered->parent != nullptr && BaseName(entered->parent->name) == blockName;
  // An entry that is the block symbol itself, as when a member has the block's name, is neither a
  // repeat nor a clash and goes on to the last branch.
  if (entered != nullptr && entered != symbol && sameBlock) {
    // Selected before: the member keeps its registers and backing store, so
    // every write reaches the one store written back at the end.
    m->name = memberName;
    m->registerNumber = entered->registerNumber;
    m->indexMode = entered->indexMode;
    m->overrideRegister = entered->overrideRegister;
    m->indexedArray = entered->indexedArray;
    m->parent = entered->parent;
    NoteUsingFunction(*entered);
  } else if (entered != nullptr && entered != symbol) {
    ReportError("'" + blockName + "." + memberName + "': an output named '" + memberName +
                "' already exists in this stage\n");
    PushOperand(NewResultTemp(node));
    return;
  } else {
    const int64_t registers = int64_t{m->typeDesc.RegisterCount()} * std::max(m->typeDesc.arraySize, 1);
    // Tested before the counter moves, so a member that does not fit leaves it unchanged.
    if (int64_t{nextOutputRegister} + registers > kMaxRegisterNumber) {
      ReportError("'" + m->name + "' needs more registers than a shader can address\n");
      PushOperand(NewResultTemp(node));
      return;
    }
    m->registerNumber = nextOutputRegister;
    nextOutputRegister += static_cast<int32_t>(registers);
    m->parent = symbol;
    GLSymbol* enteredSymbol = m;
    DeclareInterfaceSymbol(symbolTables.outputSymbols, enteredSymbol, nullptr);
    // Set both before and after the declaration, so the parent is this block whatever the call
    // does with it. The sameBlock test of a later selection depends on it.
    m->parent = symbol;
    NoteUsingFunction(*m);
  }
  member.indexReg = base.indexReg;
  member.outerIndexReg = base.outerIndexReg;
  ResetOperandSwizzle(member);
  PushOperand(member);
}

void GLCompiler::SelectOutputBlockArrayMember(glsl::TIntermBinary* node, const GLOperand& base) {
  GLSymbol* symbol = base.symbol;
  glsl::TIntermTyped* left = node->GetLeft();
  glsl::TIntermBinary* element = left != nullptr ? left->AsBinary() : nullptr;
  // The index has to be both a direct one and a constant node, since its value is read as k below.
  const bool constantElement = !symbol->IsArray() && element != nullptr && element->GetOp() == glsl::EOpIndexDirect &&
                               element->GetRight() != nullptr && element->GetRight()->AsConstantUnion() != nullptr;
  // A run-time element is accepted only if the base operand already has an index register.
  const bool runTimeElement = !symbol->IsArray() && element != nullptr && element->GetOp() == glsl::EOpIndexIndirect &&
                              base.indexReg > 0;
  // The symbol is just one element; the array it belongs to is entered among the outputs under the
  // name without the bracket.
  const auto known = symbolTables.outputSymbols.find(std::string(BaseName(symbol->name)));
  GLSymbol* arrayBlock = known != symbolTables.outputSymbols.end() ? known->second : nullptr;
  auto fail = [&](const std::string& text) {
    ReportError(text);
    PushOperand(NewResultTemp(node));
  };
  if (Stage() != kStageGeometry || arrayBlock == nullptr || !arrayBlock->IsArray()) {
    fail("a member of the output block array '" + symbol->name + "' is not translated yet\n");
    return;
  }
  if (!constantElement && !runTimeElement) {
    fail("a member of an element of the output block array '" + std::string(BaseName(symbol->name)) +
         "' chosen at run time is not translated yet\n");
    return;
  }
  // Must come before any member is entered, because EnterElementMember works out each place from
  // the array's overrideRegister.
  if (!GiveBlockArrayStore(*arrayBlock)) {
    fail("'" + arrayBlock->name + "': no store for its elements' members\n");
    return;
  }
  const int32_t field = ConstantIndexValue(node->GetRight());
  if (constantElement) {
    const int32_t k = ConstantIndexValue(element->GetRight());
    GLSymbol* m = EnterElementMember(node, *arrayBlock, *symbol, k, field);
    if (m == nullptr) {
      PushOperand(NewResultTemp(node));
      return;
    }
    GLOperand member = WholeOperand(m);
    // The element number is already part of the member's register, so unlike the run-time case no
    // indexReg is passed on here.
    member.outerIndexReg = base.outerIndexReg;
    ResetOperandSwizzle(member);
    PushOperand(member);
    return;
  }
  // Any element may be written: every element's member is an output, and
  // the operand is element 0's place in the store, offset by the index
  // register (already scaled by the element's registers).
  const int32_t count = std::max(arrayBlock->typeDesc.arraySize, 1);
  GLSymbol* first = nullptr;
  // For an array of 3 and a member "color", this enters "color[0]", "color[1]" and "color[2]".
  for (int32_t k = 0; k < count; ++k) {
    GLSymbol* elementK = arrayBlock->MakeElementOperand(k).symbol;
    if (elementK == nullptr) {
      fail("internal error: no element of '" + arrayBlock->name + "'\n");
      return;
    }
    AdoptSymbol(elementK);
    GLSymbol* m = EnterElementMember(node, *arrayBlock, *elementK, k, field);
    if (m == nullptr) {
      PushOperand(NewResultTemp(node));
      return;
    }
    // The later index on an array member may pick any of its elements.
    if (m->IsArray())
      for (int32_t e = 0; e < m->typeDesc.arraySize; ++e) m->MarkElementUsed(e);
    if (k == 0) first = m;
  }
  // The count is at least 1 and a null member returns early, so `first` is set by now.
  GLOperand member = WholeOperand(first);
  member.indexReg = base.indexReg;
  member.outerIndexReg = base.outerIndexReg;
  ResetOperandSwizzle(member);
  PushOperand(member);
}

// Translates the left operand itself and leaves the member's operand on the stack. The answer is
// false on every path, so the traversal is not asked to go on into the node's children, which
// would translate the left side twice.
bool GLCompiler::OnIndexDirectStruct(glsl::TIntermBinary* node) {
  if (node == nullptr || !compileOk) return false;
  // The depth taken beforehand shows whether the left side pushed a value. Without it, the pop
  // could take an operand that belongs to an outer expression.
  const size_t depth = operandStack.size();
  TraverseLeftOperand(node);
  if (!compileOk || operandStack.size() <= depth) return false;
  const GLOperand base = PopOperand();
  GLSymbol* symbol = base.symbol;
  glsl::TIntermTyped* left = node->GetLeft();
  auto fail = [&](const std::string& text) {
    ReportError(text);
    PushOperand(NewResultTemp(node));
  };
  if (symbol == nullptr) {
    fail("internal error: a member of a value without a symbol\n");
    return false;
  }
  // Interface blocks are sorted by the base symbol's kind: per-vertex inputs first, then outputs.
  // Uniform blocks pass all three tests and are handled like ordinary structures below.
  if (left != nullptr && left->GetBasicType() == glsl::kTypeInterfaceBlock && IsPerVertexInputKind(symbol->kind)) {
    SelectPerVertexBlockMember(node, base);
    return false;
  }
  if (left != nullptr && left->GetBasicType() == glsl::kTypeInterfaceBlock &&
      (symbol->kind == kSymStageOutput || symbol->kind == kSymPerVertexControlOutput)) {
    SelectOutputBlockMember(node, base);
    return false;
  }
  if (left != nullptr && left->GetBasicType() == glsl::kTypeInterfaceBlock && !IsUniformKind(symbol->kind)) {
    fail("a member of the interface block '" + symbol->name + "' is not translated yet\n");
    return false;
  }
  const int32_t field = ConstantIndexValue(node->GetRight());
  GLOperand member = symbol->MakeElementOperand(field);
  if (member.symbol == nullptr) {
    fail("internal error: no member " + std::to_string(field) + " of '" + symbol->name + "'\n");
    return false;
  }
  GLSymbol* m = member.symbol;
  m->parent = symbol;
  // With the store at register 20 and 3 registers of members ahead, the member lies at 23.
  if (symbol->indexMode != 0 && symbol->overrideRegister >= 0 && symbol->typeDesc.members != nullptr) {
    // A member of a backed output lives in the backing store, the members
    // before it ahead of it: the write-back copies the store out.
    const int64_t at = int64_t{symbol->overrideRegister} + SumMemberRegisters(*symbol->typeDesc.members, field);
    m->overrideRegister = static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
    m->indexedArray = symbol->indexedArray;
    if (symbol->GetILRegisterType() == kRegIndexedTemporary) m->registerTypeOverride = kRegIndexedTemporary;
  }

  // Opaque members leave the common path here, since BindStructOpaqueMember numbers the member,
  // adopts it and pushes its operand itself.
  if (IsSamplerShape(m->typeDesc.shape) || IsImageShape(m->typeDesc.shape)) {
    if (base.indexReg > 0) {
      AdoptSymbol(m);
      std::string why;
      // Has to run before the binding: it enters every element's samplers, so the binding finds
      // this one by name and does not take the next free number.
      if (!NumberElementSamplers(base, m->typeDesc.shape, why)) {
        fail("'" + symbol->name + "': " + why + "\n");
        return false;
      }
      // Element k's sampler is k element strides past element 0's: the
      // sample reads the accumulator's sampler offset (its y).
      BindStructOpaqueMember(base, member);
      return false;
    }
    BindStructOpaqueMember(base, member);
    return false;
  }
  // Done before the push, because it may change the member's register and the operand's component
  // selection.
  if (IsUniformKind(m->kind)) PlaceStateMember(member);

  // Uniform usage: aggregates keep the base as parent, plain members mark
  // their registers active in it.
  if (IsUniformKind(symbol->kind) && !m->IsArray() && m->typeDesc.basicKind != glsl::kTypeStruct) {
    const glsl::TTypeList* members = symbol->typeDesc.members;
    // Counted from the base's first register: with 4 registers of members ahead, a one-register
    // member marks only the register at offset 4.
    const int32_t offset = members != nullptr ? SumMemberRegisters(*members, field) : 0;
    MarkMemberRegistersActive(symbol, offset, m->typeDesc.RegisterCount() * std::max(m->typeDesc.arraySize, 1));
  }
  AdoptSymbol(m);
  member.indexReg = base.indexReg;
  member.outerIndexReg = base.outerIndexReg;
  PushOperand(member);
  return false;
}

void GLCompiler::PlaceStateMember(GLOperand& member) {
  GLSymbol* m = member.symbol;
  if (m == nullptr) return;
  const std::string_view name = m->name;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return;
  // "gl_LightSource[2].spotExponent" is split at its last dot and the bracket dropped, giving
  // "gl_LightSource" and "spotExponent" for the table. A name that is not in the table leaves the
  // operand as it was.
  const std::string_view structure = BaseName(name.substr(0, dot));
  const std::string_view memberName = name.substr(dot + 1);
  for (const StateMember& entry : kStateMembers) {
    if (entry.structure != structure || entry.member != memberName) continue;
    // A negative slot means that no member of the group has been selected yet. If "gl_Fog.start"
    // comes first with register 12, a later "gl_Fog.end" gives up its own number for 12.
    int32_t* slot = nullptr;
    const int32_t light = LightNumber(name);
    switch (entry.group) {
      case StateGroup::kAttenuation:
      case StateGroup::kSpot:
        // Without a light number there is no slot to share, so the member keeps its own register.
        if (light < 0) return;
        slot = entry.group == StateGroup::kAttenuation ? &lightAttenuationRegs[static_cast<size_t>(light)]
                                                       : &lightSpotRegs[static_cast<size_t>(light)];
        break;
      default:
        slot = &stateGroupRegs[static_cast<size_t>(entry.group) - static_cast<size_t>(StateGroup::kPointAttenuation)];
        break;
    }
    // The first member selected keeps its register; the others share it.
    if (*slot < 0)
      *slot = m->registerNumber;
    else
      m->registerNumber = *slot;
    // Only the low three bits of the selection are replaced: "gl_Fog.end" gets the z selector
    // there, and the other bits stay as they were.
    if (entry.component != 0) member.components = (member.components & ~7u) | entry.component;
    return;
  }
}

// Sees to it that the samplers of all elements are evenly spaced, so a run-time element can be
// reached as element 0's number plus the index times the stride. On false, `why` holds the reason
// and the caller reports it.
bool GLCompiler::NumberElementSamplers(const GLOperand& base, int32_t memberShape, std::string& why) {
  const GLSymbol* element = base.symbol;
  const GLSymbol* array = element != nullptr ? element->parent : nullptr;
  // The array is reached through the element's parent, so that link must be in place; without a
  // uniform array of structures there are no elements to number.
  if (IsImageShape(memberShape) || array == nullptr || !array->IsArray() || array->typeDesc.members == nullptr ||
      !IsUniformKind(array->kind)) {
    why = "a sampler or image member of a structure element chosen at run time is not translated yet";
    return false;
  }
  // The element's sampler members, in order, with their registers.
  struct Member {
    std::string name;
    int32_t field;
    int32_t registers;
  };
  std::vector<Member> members;
  int64_t perElement = 0;
  int32_t field = -1;
  for (const glsl::TTypeLine& line : *array->typeDesc.members) {
    // Advanced before the tests below, because MakeElementOperand is later given the position in
    // the full member list, not the position among the samplers.
    ++field;
    if (line.type == nullptr) continue;
    SCLTypeDesc d;
    DescribeType(d, *line.type);
    if (!IsSamplerShape(d.shape)) continue;
    const int32_t registers = static_cast<int32_t>(
        std::min<int64_t>(int64_t{d.RegisterCount()} * std::max(d.arraySize, 1), INT32_MAX));
    members.push_back({std::string(line.type->GetFieldName()), field, registers});
    perElement += registers;
  }
  // The sum covers direct sampler members only. If the array type counts a different number, it is
  // not the whole stride from one element to the next.
  if (perElement != array->typeDesc.memberSamplerRegisters) {
    why = "a sampler of a nested structure in an element chosen at run time is not translated yet";
    return false;
  }
  const int32_t count = std::max(array->typeDesc.arraySize, 1);
  auto nameOf = [&](int32_t k, const Member& m) { return array->name + "[" + std::to_string(k) + "]." + m.name; };
  SymbolMap& table = symbolTables.samplerSymbols;
  // All or nothing: if even one sampler is already entered, none is numbered here, and the check
  // at the end decides whether the existing numbers fit.
  bool anyKnown = false;
  for (int32_t k = 0; k < count && !anyKnown; ++k)
    for (const Member& m : members) anyKnown = anyKnown || table.count(nameOf(k, m)) != 0;
  if (!anyKnown) {
    // Numbered element by element, so element k's samplers lie k strides on.
    for (int32_t k = 0; k < count; ++k) {
      GLOperand e = array->MakeElementOperand(k);
      // The element symbol is needed only to reach its samplers and is freed at the end of each
      // round.
      std::unique_ptr<GLSymbol> ownedElement(e.symbol);
      for (size_t j = 0; j < members.size(); ++j) {
        GLSymbol* sampler = nullptr;
        if (e.symbol != nullptr) sampler = e.symbol->MakeElementOperand(members[j].field).symbol;
        if (sampler == nullptr) {
          why = "internal error: no sampler member of an element";
          return false;
        }
        // The parent has to be the array, since the element symbol the sampler was made from is
        // about to be freed.
        sampler->parent = const_cast<GLSymbol*>(array);
        // For two elements with samplers of 1 and 2 registers and the counter at 5, element 0 gets
        // 5 and 6, element 1 gets 8 and 9, and the counter ends at 11. The stride is 3.
        sampler->registerNumber = nextResourceIndex;
        nextResourceIndex = static_cast<int32_t>(std::min<int64_t>(int64_t{nextResourceIndex} + members[j].registers, INT32_MAX));
        table[sampler->name] = sampler;
        AdoptSymbol(sampler);
        NoteUsingFunction(*sampler);
      }
    }
  }
  // Needed for samplers entered earlier, whose numbers follow the order in which they were
  // selected. Each must lie exactly k strides past the same sampler of element 0: at stride 3 with
  // element 0 at 5, element 2 must be at 11.
  for (int32_t k = 0; k < count; ++k) {
    for (const Member& m : members) {
      const auto first = table.find(nameOf(0, m));
      const auto at = table.find(nameOf(k, m));
      if (first == table.end() || at == table.end() || first->second == nullptr || at->second == nullptr ||
          int64_t{at->second->registerNumber} != int64_t{first->second->registerNumber} + int64_t{k} * perElement) {
        why = "its elements' samplers were numbered apart (an element's sampler was used at a constant index "
              "first), so one chosen at run time is not translated yet";
        return false;
      }
      // Any element may be the one sampled at run time, so the current function is noted as a user
      // of every one.
      NoteUsingFunction(*at->second);
    }
  }
  return true;
}

void GLCompiler::BindStructOpaqueMember(const GLOperand& base, GLOperand& member) {
  GLSymbol* m = member.symbol;
  const bool image = IsImageShape(m->typeDesc.shape);
  SymbolMap& table = image ? symbolTables.imageSymbols : symbolTables.samplerSymbols;
  // Members of temporaries are numbered per function and marked, the others by the stage-wide
  // counters.
  const bool temporary = base.symbol->kind == kSymIndexedTemporary || base.symbol->kind == kSymTemporary;
  if (temporary) m->kind = kSymTemporary;
  const int64_t registers = int64_t{m->typeDesc.RegisterCount()} * std::max(m->typeDesc.arraySize, 1);
  // The table is keyed by the full member name, so selecting the same member again reuses its
  // number and leaves the counter alone.
  const auto known = table.find(m->name);
  if (known != table.end() && known->second != nullptr) {
    m->registerNumber = known->second->registerNumber;
    NoteUsingFunction(*known->second);
  } else {
    // Held by reference, so the update below reaches whichever counter was chosen.
    int32_t& counter = temporary ? FunctionOpaqueNumber(currentFunction, image)
                                 : (image ? nextImageIndex : nextResourceIndex);
    m->registerNumber = temporary ? (counter | (image ? kImageNumberMark : kSamplerNumberMark)) : counter;
    // Advanced without the mark, so the counter stays a plain count, and by all elements of an
    // opaque array so that the next member starts behind them.
    counter = static_cast<int32_t>(std::min<int64_t>(counter + registers, INT32_MAX));
    table[m->name] = m;
    NoteUsingFunction(*m);
  }
  AdoptSymbol(m);
  member.indexReg = base.indexReg;
  if (base.indexReg > 0 && base.symbol->kind == kSymFloatConstant) {
    // Offsets into the constant file are floats; a sampler index is an int.
    GLOperand offset = WholeOperand(NewTempAtRegister(kShapeVec2, base.indexReg));
    GLOperand converted = WholeOperand(NewTempOfKind(kShapeVec2, glsl::kTypeInt));
    EmitOperation(IlOp("ftoi"), converted, {offset});
    // The operand has to switch to the converted register, as the original one still holds the
    // float offsets.
    member.indexReg = converted.symbol != nullptr ? converted.symbol->registerNumber : 0;
  }
  ResetOperandSwizzle(member);
  PushOperand(member);
}

}  // namespace orv::SCL
