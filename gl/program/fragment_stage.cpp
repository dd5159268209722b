// The fragment stage's hooks: inputs filed per vertex stream, the pairing
// with the previous stage's outputs, the fixed registers of built-in inputs
// when the fragment stage comes first, and the multi-stream input
// declarations.
#include <algorithm>
#include <string>
#include <vector>

#include "gl/compiler/linkinfo/link_undo.h"
#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/stage_hooks.h"

namespace orv::SCL {
namespace {

// An address of globalread or globalwrite that is not an int.
constexpr int kDiagGlobalAddressType = 21;

constexpr int32_t kBasicStruct = 95;
constexpr int32_t kBasicBlock = 96;
constexpr int32_t kFirstBoundaryRegister = 64;

// A row is matched by semanticCode. With perElement false, just the symbol's registerNumber is
// mapped; with true, each used element e goes to interfaceRegister + e, so code 85 with elements 0
// and 2 in use takes 7 and 9.
struct FixedInput {
  int32_t code;
  int32_t interfaceRegister;
  bool perElement;
};

// Interface registers of built-in inputs when the fragment stage is first.
constexpr FixedInput kFixedInputs[] = {
    {82, 2, false}, {83, 3, false}, {84, 6, false}, {81, 7, false}, {85, 7, true},
    {86, 23, true}, {76, 28, false}, {79, 29, false}, {80, 30, false},
};
// Built-in inputs read through their own register types.
constexpr int32_t kOwnRegisterInputs[] = {74, 75, 77, 78};

// Colour and fog inputs and the previous stage's output that feeds each.
struct ColourPair {
  int32_t inputCode;
  const char* outputName;
};
constexpr ColourPair kColourPairs[] = {
    {82, "gl_FrontColor"}, {83, "gl_FrontSecondaryColor"}, {84, "gl_FogFragCoord"}};

// Inputs written by the rasteriser that take the next interface register.
constexpr int32_t kRasteriserInputs[] = {75, 76, 79, 80, 78};

// Geometry per-vertex inputs a fragment stage of these versions never declares.
constexpr const char* kGeometryOnlyInputs[] = {
    "gl_PositionIn",     "gl_PointSizeIn",          "gl_ClipDistanceIn",       "gl_ClipVertexIn",
    "gl_FrontColorIn",   "gl_BackColorIn",          "gl_FrontSecondaryColorIn", "gl_BackSecondaryColorIn",
    "gl_TexCoordIn",     "gl_FogFragCoordIn",
};

template <class Range, class T>
bool Contains(const Range& range, const T& value) {
  return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

// An arraySize of zero or less counts as one element, so a plain symbol yields its type's register
// count. A type of 4 registers gives 4 with arraySize 0 and 12 with arraySize 3.
int32_t RegistersOf(const GLSymbol& s) {
  return s.typeDesc.RegisterCount() * std::max(s.typeDesc.arraySize, 1);
}

// Registers of one element; an unsized or zero-length array is one element.
int32_t RegistersPerElement(const GLSymbol& s) {
  const int32_t length = s.GetArrayLength() > 0 ? s.GetArrayLength() : 1;
  return RegistersOf(s) / length;
}

// The member of a "gl_out" block of `c`'s outputs named `name`.
const _ShInterfaceMemberInfo* OutBlockMember(const GLStageCompiler& c, const std::string& name) {
  // Codes 100 to 102 are the ones LinkWithPreviousStage treats as the per-vertex block. A block
  // without the member does not end the search; null comes back once no output is left to try.
  for (const auto& [key, symbol] : c.symbolTables.outputSymbols) {
    if (symbol == nullptr || (symbol->semanticCode < 100 || symbol->semanticCode > 102)) continue;
    const GLStructSymbol* block = symbol->AsStructSymbolConst();
    if (block == nullptr) continue;
    if (auto* m = RefCountedVecInterfaceElementInfo::FindByName(block->GetBlockMemberInfo().get(), name)) return m;
  }
  return nullptr;
}

// A missing name and a name stored with a null symbol both give null, so callers handle the two
// alike.
GLSymbol* Find(const std::map<std::string, GLSymbol*>& map, const std::string& name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

void GLFragmentCompiler::Reset() {
  GLStageCompiler::Reset();
  fragmentWords.clear();
}

// After the base class has done its part, input symbols are also filed by stream;
// DeclareStreamInputs later reads these lists. Output symbols and a null symbol are not filed.
GLSymbol* GLFragmentCompiler::DeclareStageOutputs(bool inputSide, GLSymbol* symbol, const glsl::TIntermSymbol* node) {
  GLStageCompiler::DeclareStageOutputs(inputSide, symbol, node);
  if (inputSide && symbol != nullptr) {
    // The flag handed to File is true just for a built-in symbol (non-zero code) while
    // tfVaryingNames is empty, the same emptiness DeclareStreamInputs asks for before it uses the
    // lists.
    const bool ownStream = symbol->semanticCode == 0 || !tfVaryingNames.empty();
    // A stream the chip does not have files nothing.
    streamSymbols.File(symbol, symbol->auxiliaryNumber, !ownStream);
  }
  return symbol;
}

// Works in two passes: built-in inputs get the registers of kFixedInputs at once, while user
// inputs (code 0) are collected first, because their order decides their interface registers.
bool GLFragmentCompiler::MapFirstStageInputs() {
  // DeclareStreamInputs picks its map by the same test on noEarlierStage; the two choices must
  // stay alike, or declarations would miss the registers set here.
  auto& remap = noEarlierStage != 0 ? boundaryRegisterRemap : symbolMaps.inputRegisterMap;
  // Without the clear, entries of an earlier call would remain for registers that this call does
  // not map.
  remap.clear();
  std::vector<GLSymbol*> user;
  for (const auto& [name, symbol] : symbolTables.inputSymbols) {
    if (symbol == nullptr) continue;
    const int32_t code = symbol->semanticCode;
    if (code == 0) {
      user.push_back(symbol);
      continue;
    }
    // These inputs get register 0 and no remap entry, since they are not read through the
    // interface registers.
    if (Contains(kOwnRegisterInputs, code)) {
      symbol->registerNumber = 0;
      continue;
    }
    const auto fixed = std::find_if(std::begin(kFixedInputs), std::end(kFixedInputs),
                                    [&](const FixedInput& f) { return f.code == code; });
    // A built-in code found in neither table keeps its register number and gets no entry.
    if (fixed == std::end(kFixedInputs)) continue;
    if (!fixed->perElement) {
      remap[symbol->registerNumber] = fixed->interfaceRegister;
      continue;
    }
    // Unused elements get no entry. For code 85 at register 10 with elements 0 and 3 in use, 10
    // maps to 7 and 13 maps to 10.
    for (int32_t e : symbol->GetUsedElements()) remap[symbol->registerNumber + e] = fixed->interfaceRegister + e;
  }
  // User inputs from 64 in the boundary remap, those with a location last.
  std::stable_partition(user.begin(), user.end(), [](const GLSymbol* s) { return s->inputLocation == -1; });
  // One counter runs through all user inputs, blocks included: an input of two registers followed
  // by one of a single register takes 64 and 65, then 66.
  int32_t next = kFirstBoundaryRegister;
  // A user block's members were numbered as the body met them: they move to
  // consecutive registers past every other input, where the block is
  // declared.
  int32_t fresh = nextInputRegister;
  // The map's values are the registers in use, so fresh must lie above the largest. With
  // nextInputRegister 5 and a highest value of 9, fresh becomes 10.
  for (const auto& [key, value] : symbolMaps.inputRegisterMap) fresh = std::max(fresh, value + 1);
  for (GLSymbol* s : user) {
    if (IsUserBlock(s) && !s->IsArray() && s->registerNumber < 0) {
      // Keeps the block's start, because the placement call moves fresh. If first is 10 and fresh
      // is 13 afterwards, registers 10, 11 and 12 take the next three interface registers; if
      // fresh did not move, the loop adds nothing.
      const int32_t first = fresh;
      PlaceInputBlockMembers(*this, *s, symbolMaps.inputRegisterMap, fresh);
      for (int32_t k = first; k < fresh; ++k) RemapInsertNew(boundaryRegisterRemap, k, next++);
      continue;
    }
    // A negative number means the symbol has no register, so there is nothing to use as a key in
    // the remap.
    if (s->registerNumber < 0) continue;
    for (int32_t k = 0; k < RegistersOf(*s); ++k) RemapInsertNew(boundaryRegisterRemap, s->registerNumber + k, next++);
  }
  return true;
}

// Matching variables meet by getting the same value in both maps: the key is a stage's own
// register, the value the interface register, and c is the next free one through all steps. With c
// at 3, a two-register output at 4 and its input at 9 give 4 to 3 and 5 to 4 in outMap, 9 to 3 and
// 10 to 4 in inMap. Later steps rely on entries the earlier ones made, so their order matters.
bool GLFragmentCompiler::LinkWithPreviousStage(GLStageCompiler& p) {
  // Without a linker there is nothing to pair or report to; both maps stay as they are and the
  // call succeeds.
  if (linker == nullptr) return true;
  GLLinker& l = *linker;
  auto& outMap = p.symbolMaps.outputRegisterMap;
  auto& inMap = symbolMaps.inputRegisterMap;
  int32_t c = 0;
  // Minus 1 means that no position is waiting; step 5 then adds no entry.
  int32_t pendingPosition = -1;
  // The output's size sets the number of registers paired. With a null input the output still uses
  // up interface registers, which is how a captured output without a reader keeps its place.
  auto pairRegisters = [&](const GLSymbol& out, const GLSymbol* in) {
    for (int32_t k = 0; k < RegistersOf(out); ++k, ++c) {
      RemapInsertNew(outMap, out.registerNumber + k, c);
      if (in != nullptr) RemapInsertNew(inMap, in->registerNumber + k, c);
    }
  };

  // 1. The previous stage's plain outputs of stream 0.
  for (const auto& [name, out] : p.symbolTables.outputSymbols) {
    // Arrays are left to step 3, and outputs of streams other than 0 are not paired with this
    // stage at all.
    if (out == nullptr || out->IsArray() || out->outputStream != 0) continue;
    const int32_t code = out->semanticCode;
    if (IsUserBlockMember(*out)) continue;  // paired with its block
    if (IsUserBlock(out)) {
      LinkUserOutputBlock(*this, l, p, *out, name, outMap, inMap, c);
      continue;
    }
    if (code == 0) {
      GLSymbol* in = Find(symbolTables.inputSymbols, name);
      if (in == nullptr) {
        // An output nobody reads is dropped with a warning, but a captured one must keep its
        // registers because capture still needs the value.
        if (!IsCapturedVarying(p, name)) {
          l.Report(kDiagUsageWarning, name.c_str());
          DropUnreadOutput(p, *out);
        } else {
          pairRegisters(*out, nullptr);
        }
      } else if (in->typeDesc.basicKind == kBasicStruct) {
        // The registers are paired without regard to how the comparison of the two element lists
        // turns out.
        l.CompareUniformLists(out->GetStructElementInfo(), in->GetStructElementInfo(), false, true, false);
        pairRegisters(*out, in);
      } else {
        l.CheckPrecisionMatch(*out, *in);
        // A block input adds no map entries here, yet c moves by the larger side, so 3 registers
        // against 5 take 5 numbers and the next output starts after them.
        if (in->typeDesc.basicKind == kBasicBlock) {
          // Member pairing belongs to the translation's block declarations.
          c += std::max(RegistersOf(*out), RegistersOf(*in));
        } else {
          l.LinkStageVariables(*out, *in);
          l.CheckInterpolationMatch(*out, *in);
          pairRegisters(*out, in);
        }
      }
    } else if (code == 100 || code == 101 || code == 102) {
      // The per-vertex block: its members against the built-in inputs; the
      // position register is mapped once every other register is.
      const GLStructSymbol* block = out->AsStructSymbolConst();
      if (block != nullptr && block->GetBlockMemberInfo())
        SCL::LinkFragmentPerVertexInputs(*this, l, p, outMap, block->GetBlockMemberInfo(), c, pendingPosition);
    } else if (code == 26 || code == 27 || code == 51 || code == 52 || code == 92) {
      // Code 92 uses up an interface register without getting an entry in outMap.
      if (code != 92) RemapInsertNew(outMap, out->registerNumber, c);
      ++c;
    } else if (code == 50) {
      // The output is mapped even when nobody reads it. An input of that name gets the same
      // number; without a reader or a capture the output is flagged through linkStateFlag instead.
      RemapInsertNew(outMap, out->registerNumber, c);
      if (GLSymbol* in = Find(symbolTables.inputSymbols, "gl_PrimitiveID")) {
        RemapInsertNew(inMap, in->registerNumber, c);
        l.CheckInterpolationMatch(*out, *in);
      } else if (!IsCapturedVarying(p, name)) {
        out->linkStateFlag = 1;
      }
      ++c;
    }
  }

  // 2. This stage's plain built-in inputs.
  for (const auto& [name, in] : symbolTables.inputSymbols) {
    if (in == nullptr || in->IsArray()) continue;
    const int32_t code = in->semanticCode;
    if (Contains(kRasteriserInputs, code)) {
      RemapInsertNew(inMap, in->registerNumber, c++);
    } else if (code == 77) {
      // When the previous stage writes gl_PrimitiveID as a plain stream 0 output, step 1 has
      // already given this input the shared number; a second one is taken only when there is no
      // such output.
      if (Find(p.symbolTables.outputSymbols, "gl_PrimitiveID") == nullptr) RemapInsertNew(inMap, in->registerNumber, c++);
    } else {
      const auto pair = std::find_if(std::begin(kColourPairs), std::end(kColourPairs),
                                     [&](const ColourPair& cp) { return cp.inputCode == code; });
      if (pair == std::end(kColourPairs)) continue;
      GLSymbol* out = Find(p.symbolTables.outputSymbols, pair->outputName);
      if (out != nullptr) {
        // Both sides of a plain colour output share its interface registers.
        if (!inMap.count(in->registerNumber)) {
          // A register the output already holds is reused and c stays put: with the output mapped
          // to 6, the input gets 6 too. Otherwise the next free number serves both.
          const int32_t shared = outMap.count(out->registerNumber) ? outMap[out->registerNumber] : c++;
          RemapInsertNew(outMap, out->registerNumber, shared);
          RemapInsertNew(inMap, in->registerNumber, shared);
        }
      } else if (OutBlockMember(p, pair->outputName) == nullptr) {
        // Reached when neither a plain output nor a per-vertex block member feeds the colour. The
        // input still gets a number of its own, unless it has one, so that reads of it have a
        // register.
        l.Report(kDiagUsageWarning, name.c_str());
        if (!inMap.count(in->registerNumber)) RemapInsertNew(inMap, in->registerNumber, c++);
      }
    }
  }

  // 3. The previous stage's user arrays of stream 0.
  for (const auto& [name, out] : p.symbolTables.outputSymbols) {
    if (out == nullptr || !out->IsArray() || out->outputStream != 0 || out->semanticCode != 0) continue;
    GLSymbol* in = Find(symbolTables.inputSymbols, name);
    if (in == nullptr && IsUserBlock(out)) {
      // No fragment stage reads a block array: its elements' members are
      // dropped with it, or keep interface registers of their own when
      // captured.
      if (!IsCapturedVarying(p, name)) {
        l.Report(kDiagUsageWarning, name.c_str());
        DropUnreadOutput(p, *out);
        DropBlockMembers(p, *out);
        continue;
      }
      // Members are found through their parent pointer, and the map's key order decides which
      // interface registers they take.
      for (const auto& [memberName, member] : p.symbolTables.outputSymbols)
        if (member != nullptr && member->parent == out) pairRegisters(*member, nullptr);
      continue;
    }
    if (in == nullptr) {
      l.Report(kDiagUsageWarning, name.c_str());
      // Unlike a plain output without a reader, an unread array is kept: each used element takes a
      // number on the output side alone.
      for (int32_t e : out->GetUsedElements()) RemapInsertNew(outMap, out->registerNumber + e, c++);
      continue;
    }
    if (in->typeDesc.basicKind == kBasicBlock) {
      // Arrays of blocks pair their members as one block does.
      if (IsUserBlock(out)) {
        MatchBlockMembers(*this, l, p, *out, *in, outMap, inMap, c);
        c += std::max(out->blockRegisterCount, in->blockRegisterCount);
      } else {
        c += std::max(RegistersOf(*out), RegistersOf(*in));
      }
      continue;
    }
    // A failed interpolation check skips LinkStageVariables, and either failure leads to just one
    // warning; the registers below are still paired.
    if (!l.CheckInterpolationMatch(*out, *in) || l.LinkStageVariables(*out, *in) == 0)
      l.Report(kDiagUsageWarning, name.c_str());
    if (!IsCapturedVarying(p, name)) l.CompareMemberLists(*out, *in);
    // Input elements are numbered first so that outputs can look them up. With c at 5, an input at
    // 8 using elements 0 and 2 maps 8 to 5 and 10 to 6; an output at 4 using 0 and 1 then maps 4
    // to 5, and element 1, which has no input entry, puts 5 and 9 both at 7.
    for (int32_t e : in->GetUsedElements()) RemapInsertNew(inMap, in->registerNumber + e, c++);
    for (int32_t e : out->GetUsedElements()) {
      const auto shared = inMap.find(in->registerNumber + e);
      if (shared != inMap.end()) {
        RemapInsertNew(outMap, out->registerNumber + e, shared->second);
      } else {
        RemapInsertNew(outMap, out->registerNumber + e, c);
        RemapInsertNew(inMap, in->registerNumber + e, c++);
      }
    }
  }

  // 4. This stage's arrays without a partner.
  for (const auto& [name, in] : symbolTables.inputSymbols) {
    if (in == nullptr || !in->IsArray()) continue;
    if (in->semanticCode == 0 && Find(p.symbolTables.outputSymbols, name) == nullptr &&
        !in->GetDeclarationText().empty())
      l.WarnUsageMismatch(*in, -1);
    else if (in->semanticCode == 78)
      RemapInsertNew(inMap, in->registerNumber, c++);
  }
  // Input blocks no output block was paired with still read registers of
  // their own.
  for (const auto& [name, in] : symbolTables.inputSymbols)
    if (IsUserBlock(in) && !in->IsArray() && in->registerNumber < 0 && in->blockRegisterCount == 0)
      PlaceInputBlockMembers(*this, *in, inMap, c);
  // 5. The position of the per-vertex block after all other registers.
  if (pendingPosition >= 0) outMap[pendingPosition] = c;
  // The result is true on each path; mismatches reach the caller through the linker's reports.
  return true;
}

void GLFragmentCompiler::DeclareStageInputs() {
  // DeclareStreamInputs refuses before it writes a token, so the base class starts from an
  // unchanged header.
  if (!DeclareStreamInputs()) GLCompiler::DeclareStageInputs();
}

// Takes over only if three things hold: no tfVaryingNames, a non-zero multiStreamLayout, and an
// input with code 81 in the list of stream 0.
bool GLFragmentCompiler::DeclareStreamInputs() {
  const std::vector<GLSymbol*>& first = streamSymbols.Of(0);
  const bool multiStream = tfVaryingNames.empty() && multiStreamLayout != 0 &&
                           std::any_of(first.begin(), first.end(), [](const GLSymbol* s) { return s->semanticCode == 81; });
  if (!multiStream) return false;
  const auto& remap = noEarlierStage != 0 ? boundaryRegisterRemap : symbolMaps.inputRegisterMap;
  auto raise = [&](int32_t reg) { highestInputRegister = std::max(highestInputRegister, reg); };
  // Writes two tokens that belong together, the declaration and then its register operand, and
  // raises highestInputRegister. Without a translation the interpolation mode is 0.
  auto declare = [&](int32_t usage, const GLSymbol& s, int32_t reg) {
    const int32_t mode = Translation() != nullptr
                             ? Translation()->InputInterpolationMode(s.interpolationMode, s.typeDesc.basicKind, false)
                             : 0;
    headerTokens.push_back(DclInput(static_cast<uint32_t>(usage), static_cast<uint32_t>(mode)));
    headerTokens.push_back(ILOperand(static_cast<uint32_t>(reg), kRegTypeInput));
    raise(reg);
  };
  // Versions 120 to 140 fall outside the test, so there the geometry names are declared like other
  // inputs.
  const bool skipGeometryNames = version == 110 || version >= 150;
  // Every stream of the layout, whether or not the chip keeps a list for it.
  for (int32_t s = 0; s < kVertexStreams; ++s) {
    headerTokens.push_back(ILToken(IlOp("dcl_stream"), static_cast<uint32_t>(s)));
    for (GLSymbol* input : streamSymbols.Of(s)) {
      if (input == nullptr) continue;
      if (skipGeometryNames && Contains(kGeometryOnlyInputs, input->name)) continue;
      const int32_t usage = BuiltInUsage(input->semanticCode);
      if (input->semanticCode == 86 && input->IsArray()) {
        // Four elements share a register, so several can lead to the same one. Elements 0, 1 and 5
        // give offsets 0, 0 and 1; the list keeps the first register from being declared twice.
        std::vector<int32_t> declared;
        for (int32_t e : input->GetUsedElements()) {
          const int32_t reg = RemapRegister(remap, input->registerNumber + e / 4);
          if (Contains(declared, reg)) continue;
          declared.push_back(reg);
          declare(kUsageClipDistance, *input, reg);
        }
        // An element above 3 lies in the second register, so the range covers two, counted from
        // the remapped register of element 0 whether or not that element is used.
        if (input->GetMaxUsedElement() > 3) DeclareIndexRange(headerTokens, RemapRegister(remap, input->registerNumber), 2, kRegTypeInput);
      } else if (input->IsArray()) {
        const int32_t n = RegistersPerElement(*input);
        int32_t low = INT32_MAX, high = -1, count = 0;
        for (int32_t e : input->GetUsedElements()) {
          // Only an element's first register is remapped; its others are taken to follow directly,
          // so a remap must keep the registers of one element consecutive.
          const int32_t first = RemapRegister(remap, input->registerNumber + e * n);
          for (int32_t k = 0; k < n; ++k) {
            declare(usage, *input, first + k);
            low = std::min(low, first + k);
            high = std::max(high, first + k);
            ++count;
          }
        }
        // The range spans lowest to highest register, gaps included: with two registers per
        // element and elements 0 and 3 at 8 to 9 and 14 to 15, it starts at 8 with length 8. A
        // single register needs no range.
        if (count > 1) DeclareIndexRange(headerTokens, low, high - low + 1, kRegTypeInput);
      } else if (input->semanticCode == 74) {
        // Code 74 bypasses declare, so it does not raise highestInputRegister.
        headerTokens.push_back(FragCoordDeclaration(input->typeDesc.fragCoordLayout));
        headerTokens.push_back(0x160000u);
      } else {
        for (int32_t k = 0; k < RegistersOf(*input); ++k)
          declare(usage, *input, RemapRegister(remap, input->registerNumber + k));
      }
    }
  }
  return true;
}

// Copies the address into a temporary so that its register can serve as an index in
// GlobalMemoryAt. The caller must have checked address.symbol. A wrong type is reported, but the
// move is still attempted.
GLSymbol* GLFragmentCompiler::MoveGlobalAddress(const GLOperand& address) {
  const int32_t basic = address.symbol->typeDesc.basicKind;
  if (basic != glsl::kTypeInt && basic != glsl::kTypeUInt) Report(kDiagGlobalAddressType);
  GLSymbol* moved = NewTempSymbol(address.symbol->typeDesc);
  if (moved == nullptr) return nullptr;
  PushOperand(address);
  PushOperand(WholeOperand(moved));
  EmitStackOp(IlOp("mov"), 2);
  PopOperand();
  return moved;
}

// The temporary serves as a carrier of the value's type: its kind is changed to kSymGlobal and the
// operand is indexed by the moved address. Callers must test the returned symbol, since a failed
// allocation yields an empty operand.
GLOperand GLFragmentCompiler::GlobalMemoryAt(const GLSymbol& movedAddress, const SCLTypeDesc& valueType) {
  GLSymbol* memory = NewTempSymbol(valueType);
  if (memory == nullptr) return {};
  memory->kind = kSymGlobal;
  GLOperand at = WholeOperand(memory);
  at.indexReg = movedAddress.registerNumber;
  return at;
}

// Returns true on each path, failures included, so the result does not tell whether code was
// emitted.
bool GLFragmentCompiler::EmitGlobalRead(glsl::TIntermUnary& node) {
  if (!compileOk) return true;
  const size_t depth = operandStack.size();
  TraverseChild(node.GetOperand());
  // If the child pushed nothing, popping would take an operand that belongs to an enclosing
  // expression.
  if (!compileOk || operandStack.size() <= depth) return true;
  const GLOperand address = PopOperand();
  if (address.symbol == nullptr) {
    ReportError("internal error: a globalread address without a symbol\n");
    return true;
  }
  const GLSymbol* moved = MoveGlobalAddress(address);
  if (moved == nullptr) return true;
  const GLOperand result = NewResultTemp(&node);
  if (result.symbol == nullptr) return true;
  const GLOperand source = GlobalMemoryAt(*moved, result.symbol->typeDesc);
  if (source.symbol == nullptr) return true;
  PushOperand(source);
  PushOperand(result);
  // No pop follows, unlike in EmitGlobalWrite: the operand left on the stack is the value of the
  // globalread for the enclosing expression.
  EmitStackOp(IlOp("mov"), 2);
  return true;
}

void GLFragmentCompiler::EmitGlobalWrite(glsl::TIntermAggregate& node) {
  const auto& arguments = node.GetSequence();
  if (arguments.size() != 2) {
    ReportError("globalwrite takes an address and a value\n");
    return;
  }
  for (glsl::TIntermNode* argument : arguments) TraverseChild(argument);
  if (!compileOk) return;
  // The address was traversed first and the value second, so the value is on top and has to be
  // popped first.
  const GLOperand value = PopOperand();
  const GLOperand address = PopOperand();
  if (address.symbol == nullptr || value.symbol == nullptr) {
    ReportError("internal error: a globalwrite operand without a symbol\n");
    return;
  }
  const GLSymbol* moved = MoveGlobalAddress(address);
  if (moved == nullptr) return;
  const GLOperand target = GlobalMemoryAt(*moved, value.symbol->typeDesc);
  if (target.symbol == nullptr) return;
  PushOperand(value);
  PushOperand(target);
  EmitStackOp(IlOp("mov"), 2);
  // A globalwrite has no value to hand on, so the operand left by the move is removed.
  PopOperand();
}

}  // namespace orv::SCL
