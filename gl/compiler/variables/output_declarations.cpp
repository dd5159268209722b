// Entering interface variables into the symbol maps (per-vertex built-ins
// gathered into gl_in/gl_out blocks, backing stores of outputs), the
// dcl_output declarations and the fixed numbering of built-in outputs.
#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"
#include "glsl/tree/intermediate.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/symbols.h"

namespace orv::SCL {
namespace {

// Interface variables enter the input and output maps here, then get their final output registers
// and declaration tokens. DeclareInterfaceSymbol strips the block part from a name and files the
// symbol in a gl_in/gl_out block, in a declared block through EnterBlockMember, or directly under
// its own name. The first entry of a block member makes a record and, for most stages' outputs, a
// backing store; later entries copy their registers from that record. BuildOutputSemanticMap turns
// the records into a register map, which DeclareStageOutputs reads, so the map has to be built
// before the declarations are written.
constexpr std::array<std::string_view, 10> kPerVertexNames = {
    "gl_Position",  "gl_PointSize",           "gl_ClipDistance",         "gl_ClipVertex", "gl_FrontColor",
    "gl_BackColor", "gl_FrontSecondaryColor", "gl_BackSecondaryColor", "gl_TexCoord",   "gl_FogFragCoord",
};

bool IsPerVertexName(std::string_view name) {
  return std::find(kPerVertexNames.begin(), kPerVertexNames.end(), name) != kPerVertexNames.end();
}

// The usage is shifted into its field and then masked, so a value too wide for the field cannot
// spill into the opcode bits.
uint32_t OutputOpcodeWord(int32_t usage) {
  return kIlDclOutput | ((static_cast<uint32_t>(usage) << kRegTypeShift) & kUsageFieldMask);
}

uint32_t OutputRegisterWord(int64_t reg) { return kOutputRegisterWord | (static_cast<uint32_t>(reg) & 0xFFFFu); }

// Storage codes of the two per-vertex input forms of the control stages.
constexpr int32_t kQualControlInput = 61;
constexpr int32_t kQualControlInputAlt = 63;

bool IsBlockSymbol(const GLSymbol& s) { return s.typeDesc.basicKind == kShapeBlock; }

// Registers per element of an array member: the used length stands in for
// an unsized declaration.
int32_t RegistersPerElement(const _ShInterfaceMemberInfo& member) {
  // registerCount covers the whole array, so 8 registers over a length of 4 give 2 per element.
  // When neither the declared length nor the used indexes give a positive length, the recorded
  // element size is returned, which also avoids a division by zero.
  int32_t length = member.arrayLength;
  if (length <= 0) length = member.usedElements.Max() + 1;
  if (length <= 0) return member.elementRegisterCount;
  return std::max(member.registerCount / length, 0);
}

// A member record made from the member's symbol.
std::unique_ptr<_ShInterfaceMemberInfo> NewMemberRecord(GLSymbol& symbol, int32_t builtInCode, int32_t invariant) {
  // The caller owns the record until it is appended to a block's list. The backing store, the
  // indexed array, the stream and the used mark are not set here; the callers fill them in.
  auto record = std::make_unique<_ShInterfaceMemberInfo>();
  record->name = symbol.name;
  record->semanticCode = builtInCode;
  record->basicCode = symbol.typeDesc.basicKind;
  record->typeDesc = symbol.typeDesc;
  record->kind = symbol.kind;
  record->isInvariant = invariant;
  record->interpolationMode = symbol.interpolationMode;
  record->precision = symbol.typeDesc.precision;
  SetWriteMaskForShape(symbol.typeDesc, record->componentUse);
  record->isArray = symbol.IsArray() ? 1 : 0;
  record->arrayLength = symbol.IsArray() ? symbol.typeDesc.arraySize : 0;
  for (int32_t k : symbol.GetUsedElements()) record->usedElements.Add(k);
  record->componentCount = symbol.GetComponentCount();
  const int32_t perElement = symbol.typeDesc.RegisterCount();
  // The product is formed in 64 bits and clamped: 4 registers times 1,000,000,000 elements would
  // overflow 32 bits, and is stored as 2147483647 instead of a negative count.
  record->registerCount =
      static_cast<int32_t>(std::min<int64_t>(int64_t{perElement} * symbol.typeDesc.arraySize, INT32_MAX));
  record->elementRegisterCount = perElement;
  record->registerNumber = symbol.registerNumber;
  return record;
}

// The user-declared interface block variable that declares `name`: the
// variable itself when its type is a block, else the variable the front end
// declares for the nameless block of the member's type. Null for built-in
// declarations and names outside blocks.
const glsl::TVariable* FindDeclaringBlock(const glsl::TSymbolStack& table, const std::string& name,
                                          const glsl::TType& nodeType) {
  // The lookup accepts only a variable of block type from a level that is not built-in, so a
  // redeclared name that resolves to a built-in is treated as not found.
  auto block = [&](std::string_view lookup) -> const glsl::TVariable* {
    bool builtIn = false;
    const glsl::TSymbol* found = table.Lookup(lookup, &builtIn);
    if (found == nullptr || !found->IsVariable() || builtIn) return nullptr;
    const auto* variable = static_cast<const glsl::TVariable*>(found);
    return variable->Type().GetBasicType() == glsl::kTypeInterfaceBlock ? variable : nullptr;
  };
  // A hit here means the name is the block variable itself. The caller compares the names to tell
  // this case from a member of a nameless block.
  if (const glsl::TVariable* direct = block(name)) return direct;
  const std::string_view typeName = const_cast<glsl::TType&>(nodeType).BlockName();
  if (typeName.empty()) return nullptr;
  // For a member whose type reports the block name Light, the variable looked up is gl_WexLight.
  return block("gl_Wex" + std::string(typeName));
}

}  // namespace

void SplitInterfaceName(const std::string& full, std::string& block, std::string& member) {
  const size_t dot = full.find('.');
  if (dot == std::string::npos) {
    member = full;
    block.clear();
    return;
  }
  // A bracket counts only when it stands before the dot: a.b[2] keeps a as the block and b[2] as
  // the member. When there is no bracket, npos is never below dot, so the dot ends the block name.
  const size_t bracket = full.find('[');
  block = full.substr(0, bracket < dot ? bracket : dot);
  member = full.substr(dot + 1);
}

// Returns what the map now holds for the variable: the enclosing block for a member, otherwise the
// symbol. When a block cannot be made or used, the symbol itself comes back without having been
// entered.
GLSymbol* GLCompiler::DeclareInterfaceSymbol(SymbolMap& map, GLSymbol*& symbol, const glsl::TIntermSymbol* node) {
  if (symbol == nullptr) return nullptr;
  // The side is decided by the identity of the map, not by the symbol's kind. Any other map takes
  // the symbol under its full, unsplit name.
  const bool inputSide = &map == &symbolTables.inputSymbols;
  const bool outputSide = &map == &symbolTables.outputSymbols;
  if (!inputSide && !outputSide) {
    map[symbol->name] = symbol;
    return symbol;
  }
  std::string blockName;
  std::string memberName;
  SplitInterfaceName(symbol->name, blockName, memberName);
  // From here on the symbol carries the bare member name, which is also the key for finding its
  // record; the block part survives only in blockName.
  symbol->name = memberName;
  // Outputs of tessellation control get no backing store here, and neither do inputs; the backed
  // branches below are skipped for them.
  const bool backed = outputSide && Stage() != kStageTessControl;
  const int32_t nodeStream = node != nullptr ? (*node->GetTypePointer()).Stream() : 0;

  // In the fragment stage these names are not gathered into a block, so a fragment gl_TexCoord
  // goes on to the ordinary entry below.
  if (IsPerVertexName(memberName) && Stage() != kStageFragment) {
    if (blockName.empty()) blockName = inputSide ? "gl_in" : "gl_out";
    // The lookup inserts a null entry for a new block, and slot refers to that entry, so assigning
    // to it later files the block without a second lookup.
    GLSymbol*& slot = map[blockName];
    if (slot == nullptr) {
      GLSymbol* block = NewGLSymbol(false, true);
      if (block == nullptr) {
        ReportError("not enough memory to declare '" + blockName + "'\n");
        return symbol;
      }
      block->name = blockName;
      block->typeName = "gl_PerVertex";
      block->typeDesc.basicKind = kShapeBlock;
      block->typeDesc.shape = kShapeBlock;
      block->registerNumber = -1;
      block->inputLocation = -1;
      block->kind = inputSide ? kSymInputAlt3 : kSymStageOutput;
      // These codes are what makes BuildOutputSemanticMap walk the block's members for their fixed
      // slots. Inputs and tessellation control outputs are left without one.
      if (outputSide) {
        if (Stage() == kStageVertex) block->semanticCode = kBuiltInVertexOut;
        if (Stage() == kStageGeometry) block->semanticCode = kBuiltInGeometryOut;
        if (Stage() == kStageTessEvaluation) block->semanticCode = kBuiltInEvaluationOut;
      }
      block->AsStructSymbol()->SetBlockFlag();
      AdoptSymbol(block);
      slot = block;
    }
    GLStructSymbol* block = slot->AsStructSymbol();
    if (block == nullptr) return symbol;
    auto list = block->GetBlockMemberInfo();
    // A block with no list yet takes the register number of the first member entered into it.
    if (!list) {
      list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
      block->registerNumber = symbol->registerNumber;
    }
    // Several symbols can name one member. They must share the first one's registers, because the
    // write-back reads only the store kept in the record and would miss values written to another.
    _ShInterfaceMemberInfo* member = RefCountedVecInterfaceElementInfo::FindByName(list.get(), memberName);
    if (member != nullptr) {
      symbol->registerNumber = member->registerNumber;
      if (backed) {
        // For an array member this repeats the mode GiveBackingStore chose when the record was
        // made: 2 for a run of plain temporaries, 1 for an indexed array.
        symbol->indexMode = (member->isArray != 0 || symbol->hasArrayMember != 0) && translatorFlags.plainTemporaries != 0 ? 2 : 1;
        symbol->overrideRegister = member->secondaryRegister;
        symbol->indexedArray = member->indexedArray;
      }
    } else {
      auto record = NewMemberRecord(*symbol, BuiltInCodeOf(memberName), symbol->isInvariant == 1 ? 1 : 0);
      if (backed) {
        // No shared block is passed, so each built-in array gets its own place instead of joining
        // the other members' array.
        GiveBackingStore(*symbol, record->isArray != 0, record->semanticCode, nullptr);
        record->secondaryRegister = symbol->overrideRegister;
        record->indexedArray = symbol->indexedArray;
      }
      if (Stage() == kStageGeometry) record->stream = nodeStream;
      member = record.get();
      list->Append(std::move(record));
    }
    NoteUsingFunctionIn(member->functionSet);
    // Only members marked used are declared and written back.
    member->used = 1;
    block->SetBlockMemberInfo(list);
    symbol->parent = block;
    return block;
  }

  if (blockName.empty() && node != nullptr && symbolTable != nullptr) {
    const glsl::TVariable* declaring = FindDeclaringBlock(*symbolTable, symbol->name, *node->GetTypePointer());
    // A different name means the symbol is a member of a nameless block. An equal name is the
    // block variable itself, which is entered below like any other variable.
    if (declaring != nullptr && declaring->Name() != symbol->name)
      return EnterBlockMember(map, *symbol, *declaring, *node, inputSide, backed);
  }

  // A block gets no store of its own at this point, since GiveBackingStore works from the shape of
  // a single variable.
  if (backed && !IsBlockSymbol(*symbol)) GiveBackingStore(*symbol, symbol->IsArray(), symbol->semanticCode, nullptr);
  if ((Stage() == kStageGeometry && outputSide) || (Stage() == kStageFragment && inputSide))
    symbol->outputStream = nodeStream;
  map[symbol->name] = symbol;
  return symbol;
}

// This is the declared-block counterpart of the per-vertex path: the block is keyed by its
// variable's name, made on the first member seen, and described from the block's type rather than
// from the member.
GLSymbol* GLCompiler::EnterBlockMember(SymbolMap& map, GLSymbol& symbol, const glsl::TVariable& declaring,
                                       const glsl::TIntermSymbol& node, bool inputSide, bool backed) {
  const std::string blockName(declaring.Name());
  const glsl::TType& blockType = declaring.Type();
  GLSymbol*& slot = map[blockName];
  if (slot == nullptr) {
    GLSymbol* block = NewGLSymbol(false, true);
    if (block == nullptr) {
      // The lookup above has already inserted a null entry; it is removed so that the map does not
      // keep a name without a symbol.
      map.erase(blockName);
      ReportError("not enough memory to declare '" + blockName + "'\n");
      return &symbol;
    }
    block->name = blockName;
    block->typeName = std::string(const_cast<glsl::TType&>(blockType).BlockName());
    DescribeType(block->typeDesc, blockType);
    block->typeDesc.basicKind = kShapeBlock;
    const int32_t qualifier = (*node.GetTypePointer()).GetQualifier();
    block->interpolationMode = GetInterpolationMode(qualifier, blockType.Interpolation(), &block->defaultInterpolation);
    if (Stage() == kStageGeometry || (Stage() == kStageFragment && inputSide)) block->outputStream = blockType.Stream();
    // Negative locations of every value are folded to -1, the mark for no location.
    block->inputLocation = blockType.Location() >= 0 ? blockType.Location() : -1;
    block->registerNumber = -1;
    if (!inputSide) {
      block->kind = kSymStageOutput;
    } else {
      // The two control-stage storage codes select their own per-vertex kinds; other inputs share
      // the general input kind.
      block->kind = qualifier == kQualControlInput ? kSymPerVertexControlInput
                    : qualifier == kQualControlInputAlt ? kSymPerVertexControlInputAlt
                                                       : kSymInputAlt3;
    }
    AdoptSymbol(block);
    slot = block;
  }
  GLStructSymbol* block = slot->AsStructSymbol();
  if (block == nullptr || slot->typeDesc.basicKind != kShapeBlock) {
    // A plain variable of the block's name was entered first.
    ReportError("'" + symbol.name + "': its interface block '" + blockName + "' is entered as a plain variable\n");
    return &symbol;
  }
  auto list = block->GetBlockMemberInfo();
  if (!list) list = SharedRef<RefCountedVecInterfaceElementInfo>::Make();
  _ShInterfaceMemberInfo* member = RefCountedVecInterfaceElementInfo::FindByName(list.get(), symbol.name);
  if (member != nullptr) {
    symbol.registerNumber = member->registerNumber;
    if (backed) {
      symbol.indexMode =
          (member->isArray != 0 || symbol.hasArrayMember != 0) && translatorFlags.plainTemporaries != 0 ? 2 : 1;
      symbol.overrideRegister = member->secondaryRegister;
      symbol.indexedArray = member->indexedArray;
    }
  } else {
    // A member of a declared block is recorded with built-in code 0, and its invariance comes from
    // the block's type, not from the symbol as on the per-vertex path.
    auto record = NewMemberRecord(symbol, 0, blockType.Invariant() ? 1 : 0);
    if (backed) {
      // Members of one block share its indexed array.
      GiveBackingStore(symbol, record->isArray != 0, 0, block);
      record->secondaryRegister = symbol.overrideRegister;
      record->indexedArray = symbol.indexedArray;
    }
    if (Stage() == kStageGeometry) record->stream = (*node.GetTypePointer()).Stream();
    // Fragment inputs take the stream of the block, while geometry members take it from their own
    // node.
    if (Stage() == kStageFragment && inputSide) record->stream = block->outputStream;
    member = record.get();
    list->Append(std::move(record));
  }
  NoteUsingFunctionIn(member->functionSet);
  member->used = 1;
  // The stage files the member's symbol by its stream.
  if (Stage() == kStageGeometry) symbol.outputStream = member->stream;
  block->SetBlockMemberInfo(list);
  symbol.parent = block;
  return block;
}

// Picks where the body writes an output: ordinary temporaries for a plain variable, a run of whole
// registers for an array when plainTemporaries is set, or a range of an indexed array otherwise. A
// variable that exceeds the register limit is reported and leaves overrideRegister untouched.
void GLCompiler::GiveBackingStore(GLSymbol& symbol, bool isArray, int32_t builtInCode, GLSymbol* sharedBlock) {
  symbol.indexMode = 1;
  if (!isArray && symbol.hasArrayMember == 0 && !symbol.HasArrayStructElement()) {
    symbol.overrideRegister = AllocateTempRegisters(symbol.typeDesc);
    return;
  }
  // The count is 64-bit so that a huge array reaches the limit test below with its true size
  // instead of a wrapped one.
  int64_t n = int64_t{symbol.typeDesc.RegisterCount()} * symbol.typeDesc.arraySize;
  // Clip distances are packed four to a register, so indexes 0 to 7 fit in two registers, whatever
  // the declared array would otherwise take.
  if (builtInCode == kBuiltInEvaluationClipDistance) n = 2;
  if (n > kMaxRegisterNumber) {
    ReportError("'" + symbol.name + "' needs more registers than a shader can address\n");
    return;
  }
  if (translatorFlags.plainTemporaries != 0) {
    // The run is described as n four-component float registers, so each register is reserved whole
    // whatever the element shape. Three elements of 4 registers become a run of 12.
    SCLTypeDesc run = symbol.typeDesc;
    run.arraySize = 1;
    run.shape = kShapeVec4;
    run.basicKind = glsl::kTypeFloat;
    run.arraySize = static_cast<int32_t>(n);
    symbol.overrideRegister = AllocateTempRegisters(run);
    symbol.indexMode = 2;
    return;
  }
  int32_t first = nextIndexedTempRegister;
  // The counter advances by n even when each variable has an array of its own, so the numbers
  // handed out here stay distinct.
  nextIndexedTempRegister = static_cast<int32_t>(first + n);
  const bool oneArray = translatorFlags.oneArrayPerVariable != 0;
  if (sharedBlock == nullptr) {
    symbol.indexedArray = indexedTempArray;
    // With one array per variable, the variable starts at register 0 of its array and the next
    // variable gets the next array number.
    if (oneArray) {
      first = 0;
      ++indexedTempArray;
    }
  } else {
    // Members of one declared block share its array.
    if (sharedBlock->secondaryRegister == 0 && sharedBlock->elementBase == 0) {
      sharedBlock->indexedArray = indexedTempArray;
      // The base is stored plus one so that zero can mean that the block has no array yet. The
      // first member to arrive here fixes both the array and the base for the members that follow.
      sharedBlock->elementBase = first + 1;
      if (oneArray) ++indexedTempArray;
    }
    symbol.indexedArray = sharedBlock->indexedArray;
    // Turns the running number into an offset within the block's array. If the first member
    // started at 10 and took 4 registers, elementBase is 11: that member gets 10 - 10 = 0 and the
    // next one 14 - 10 = 4.
    if (oneArray) first -= sharedBlock->elementBase - 1;
  }
  // The list keeps the symbol's address, so the symbol has to outlive it.
  symbolTables.indexedTempSymbols.push_back(&symbol);
  symbol.overrideRegister = first;
}

void GLCompiler::DeclareStageOutputs() {
  for (auto& [name, s] : symbolTables.outputSymbols) {
    if (s == nullptr || s->declareSkip != 0) continue;
    if (Stage() == kStageFragment && s->kind != kSymOutput) continue;
    const uint32_t w1 = OutputOpcodeWord(BuiltInUsage(s->semanticCode));
    if (s->IsArray()) {
      // Only used elements are declared, each with its own map lookup. With register 4, 2
      // registers per element and k = 3, register 10 is looked up and two registers from the
      // result are declared.
      const int32_t r = IsBlockSymbol(*s) ? s->blockRegisterCount : s->typeDesc.RegisterCount();
      for (int32_t k : s->GetUsedElements()) {
        const int32_t base = RegisterMapLookup(symbolMaps.outputRegisterMap, s->registerNumber + k * r);
        for (int32_t i = 0; i < r; ++i) AppendOutputDecl(declarationTokens, w1, OutputRegisterWord(int64_t{base} + i));
      }
    } else if (s->name != "gl_out") {
      const int64_t n = IsBlockSymbol(*s) ? s->blockRegisterCount
                                          : int64_t{s->typeDesc.RegisterCount()} * s->typeDesc.arraySize;
      // Only the first register is looked up; the rest are taken to follow it, so the map must
      // place such a variable in consecutive registers.
      const int32_t base = RegisterMapLookup(symbolMaps.outputRegisterMap, s->registerNumber);
      for (int64_t i = 0; i < n; ++i) AppendOutputDecl(declarationTokens, w1, OutputRegisterWord(base + i));
    } else if (GLStructSymbol* block = s->AsStructSymbol()) {
      // Members of gl_out can map to unrelated registers and have different usages, so they are
      // declared one by one.
      DeclareBlockOutputs(declarationTokens, *block);
    }
  }
}

void GLCompiler::DeclareBlockOutputs(std::vector<uint32_t>& tokens, GLStructSymbol& block) {
  const auto list = block.GetBlockMemberInfo();
  if (!list) return;
  for (const auto& member : *list) {
    if (member == nullptr || member->used == 0) continue;
    const uint32_t w1 = OutputOpcodeWord(BuiltInUsage(member->semanticCode));
    if (member->isArray == 0) {
      const int32_t base = RegisterMapLookup(symbolMaps.outputRegisterMap, member->registerNumber);
      for (int32_t i = 0; i < member->registerCount; ++i) AppendOutputDecl(tokens, w1, OutputRegisterWord(int64_t{base} + i));
      continue;
    }
    const bool clip = IsClipDistanceCode(member->semanticCode);
    const int32_t e = RegistersPerElement(*member);
    for (int32_t k : member->usedElements.Values()) {
      // Clip distance 5 lies in the second register, 5 / 4 = 1, while an ordinary element 5 starts
      // 5 * e registers in.
      const int64_t offset = clip ? k / 4 : int64_t{k} * e;
      const int32_t base = RegisterMapLookup(symbolMaps.outputRegisterMap, static_cast<int32_t>(member->registerNumber + offset));
      for (int32_t t = 0; t < e; ++t) {
        if (clip) {
          // The mask has two bits per component, so distance 5, component 1 of its register, gives
          // 1 << 2 = 4. Distances in one register are thus declared separately, each with its own
          // component.
          AppendOutputDeclWithMask(tokens, w1, OutputRegisterWord(base) | kModifierFollowsBit, 1u << (2 * (k & 3)));
        } else {
          AppendOutputDecl(tokens, w1, OutputRegisterWord(int64_t{base} + t));
        }
      }
    }
  }
}

// Fixed built-in slots go in first, then the two outputs that take any free slot, then the
// remaining interface variables. Both maps are cleared, but this method itself fills only the one
// locationOutputs selects.
bool GLCompiler::BuildOutputSemanticMap() {
  symbolMaps.outputRegisterMap.clear();
  symbolMaps.locationMap.clear();
  RegisterMap& target = translatorFlags.locationOutputs != 0 ? symbolMaps.locationMap : symbolMaps.outputRegisterMap;
  GLSymbol* primitiveId = nullptr;
  GLSymbol* layer = nullptr;
  for (auto& [name, s] : symbolTables.outputSymbols) {
    if (s == nullptr) continue;
    // These two are only remembered here: placed during the walk, they could take a slot that a
    // later built-in needs.
    if (s->semanticCode == kBuiltInGeometryPrimitiveId) primitiveId = s;
    if (s->semanticCode == kBuiltInGeometryLayer) layer = s;
    const bool perVertexBlock = s->semanticCode == kBuiltInVertexOut || s->semanticCode == kBuiltInEvaluationOut ||
                                s->semanticCode == kBuiltInGeometryOut;
    GLStructSymbol* block = perVertexBlock ? s->AsStructSymbol() : nullptr;
    if (block == nullptr || !block->GetBlockMemberInfo()) continue;
    for (const auto& member : *block->GetBlockMemberInfo()) {
      if (member == nullptr) continue;
      const int32_t slot = BuiltInOutputSlot(member->semanticCode);
      // A negative slot means the built-in has no fixed place, so it gets no entry in this loop.
      if (slot < 0) continue;
      if (member->isArray == 0) {
        target[member->registerNumber] = slot;
      } else if (IsClipDistanceCode(member->semanticCode)) {
        target[member->registerNumber] = slot;
        // A used index above 3 reaches the second register of the packed distances, so that
        // register is mapped too; with indexes 0 to 3 alone it is not.
        if (member->usedElements.Max() > 3) target[member->registerNumber + 1] = slot + 1;
      } else {
        for (int32_t k : member->usedElements.Values()) target[member->registerNumber + k] = slot + k;
      }
    }
  }
  // Each search sees the entries made before it, so the layer cannot land on the slot just given
  // to the primitive id.
  for (GLSymbol* s : {primitiveId, layer})
    if (s != nullptr) target[s->registerNumber] = FindFreeRegisterRun(target, 1, 0);
  AssignInterfaceRegisters(false, translatorFlags.locationOutputs != 0 ? 1 : 0);
  return true;
}

}  // namespace orv::SCL
