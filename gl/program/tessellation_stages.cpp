// The two tessellation stages' hooks: the control stage's header, its
// two-dimensional control-point inputs, per-vertex and patch outputs and the
// fixed level registers; the evaluation stage's pairing with the control
// stage and its input declarations.
#include <algorithm>
#include <bit>
#include <climits>
#include <string>

#include "gl/compiler/link/link_services.h"
#include "gl/compiler/linkinfo/link_undo.h"
#include "gl/compiler/linkinfo/stream_linking.h"
#include "gl/compiler/linkinfo/vertex_matching.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/variables/interface_registers.h"
#include "gl/program/linker.h"
#include "gl/program/stage_compilers.h"
#include "gl/program/stage_hooks.h"

namespace orv::SCL {
namespace {

// Written into the header as raw IEEE bits rather than as an integer; 64.0f becomes the word
// 0x42800000.
constexpr float kMaxTessellationLevel = 64.0f;

// Header controls by layout code; the last entry stands for "not given".
constexpr uint32_t kDomainControl[] = {1, 2, 0, 0};     // _tri, _quad, _isoline
// The code is the index: 0 gives 0, 1 gives 2, 2 gives 3. The trailing 0 is what Control returns
// for a code outside that range, so a new layout code has to go in before it, not after.
constexpr uint32_t kPartitionControl[] = {0, 2, 3, 0};  // _integer, _fractional_odd, _fractional_even
// Only the two winding orders have codes here. The final 0 covers an absent order and equals the
// value that point mode forces in WriteTessellationHeader.
constexpr uint32_t kPrimitiveControl[] = {2, 3, 0};     // _triangle_cw, _triangle_ccw, _point
constexpr uint32_t kLineControl = 1;
// Must stay equal to the isoline index in kDomainControl, because the header tests primitiveMode
// against it to replace the winding control with the line control.
constexpr int32_t kIsolines = 2;

constexpr uint32_t kRegTypeControlPoint = 48;  // vicp
constexpr uint32_t kRegTypePatch = 49;         // vpc
constexpr uint32_t kRegTypeDomain = 50;        // vDomain
constexpr uint32_t kRegTypePrimitiveId = 9;
constexpr uint32_t kRegTypeOutputControlPointId = 52;
constexpr uint32_t kRegTypeInstanceId = 53;
// A usage code, compared with the result of BuiltInUsage. It has the same number as
// kRegTypePrimitiveId, but that one is an operand register type, so the two are not
// interchangeable.
constexpr int32_t kUsagePrimitiveIdCode = 9;

// Built-in codes of the levels and per-vertex blocks of both stages.
constexpr int32_t kHullTessLevelInner = 56, kHullTessLevelOuter = 57, kHullOut = 58;
constexpr int32_t kDomainPrimitiveId = 60, kDomainTessCoord = 61;
constexpr int32_t kDomainTessLevelInner = 62, kDomainTessLevelOuter = 63;

// A negative or too large code falls back to the last entry: code 7 in the four-entry domain table
// reads index 3 and gives 0. The table must not be empty, since size() - 1 would wrap around.
uint32_t Control(std::span<const uint32_t> table, int32_t code) {
  const size_t at = code >= 0 && static_cast<size_t>(code) < table.size() ? static_cast<size_t>(code) : table.size() - 1;
  return table[at];
}

uint32_t InputWord(int32_t usage) { return DclInput(static_cast<uint32_t>(usage), 0); }

// Looks up without inserting. A name stored with a null pointer gives the same result as a missing
// name, so callers need a single null test.
GLSymbol* Find(const std::map<std::string, GLSymbol*>& map, const std::string& name) {
  const auto found = map.find(name);
  return found == map.end() ? nullptr : found->second;
}

int32_t RegistersOf(const GLSymbol& s) { return SymbolRegisterCount(s); }

// Registers of one element of an array. A per-vertex array's size counts
// one element (its length is the vertex count); a zero-length array counts
// as one element, so nothing divides by zero.
int32_t RegistersPerElement(const GLSymbol& s) {
  // With arraySize 12 and length 4 the element takes 3 times RegisterCount(). With arraySize 1 and
  // length 32 the integer division gives 0, which the outer max raises to 1 so that the element
  // still gets its registers.
  const int32_t length = std::max(s.GetArrayLength(), 1);
  return s.typeDesc.RegisterCount() * std::max(s.typeDesc.arraySize / length, 1);
}

bool IsClip(const _ShInterfaceMemberInfo& m) { return m.name == "gl_ClipDistance"; }

// Goes by member name, not by semantic code. A member with any other name is declared as generic.
int32_t MemberUsage(const _ShInterfaceMemberInfo& m) {
  if (m.name == "gl_Position") return kUsagePosition;
  if (m.name == "gl_PointSize") return kUsagePointSize;
  if (IsClip(m)) return kUsageClipDistance;
  return kUsageGeneric;
}

// The component mask of a shape: x 1, y 4, z 16, w 64.
uint32_t ShapeMask(const SCLTypeDesc& type) {
  // SetWriteMaskForShape fills a three-bit field per component, and a nonzero field c becomes bit
  // 2 * c here. If the fields of x, y and z are set, the result is 1 + 4 + 16 = 21; with all four
  // it is 0x55, the constant used for user patch arrays.
  uint32_t use = 0;
  SetWriteMaskForShape(type, use);
  uint32_t mask = 0;
  for (uint32_t c = 0; c < 4; ++c)
    if (((use >> (3 * c)) & 7u) != 0) mask |= 1u << (2 * c);
  return mask;
}

// Per-control-point inputs: the opcode, the dimension word with the vertex
// count and the register word, for each register of the symbol's elements.
void DeclareControlPointInputs(GLStageCompiler& c, std::vector<uint32_t>& tokens, GLSymbol& s, int32_t vertices,
                               uint32_t opcode) {
  const auto& remap = c.symbolMaps.inputRegisterMap;
  // The register type sits from bit 16 upwards and the vertex count in the low 16 bits. For 32
  // vertices that part of the word is 0x00300020, with the two-dimensional flag added. The mask
  // keeps an oversized count from spilling into the type.
  const uint32_t dimension = kTwoDimensionalBit | (kRegTypeControlPoint << 16) | (static_cast<uint32_t>(vertices) & 0xFFFFu);
  auto declare = [&](int32_t first, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
      c.AppendDeclTokens(tokens, opcode, dimension, ILOperand(static_cast<uint32_t>(first + k), kRegTypeControlPoint));
  };
  const int32_t perElement = RegistersPerElement(s);
  if (s.IsArrayKindTwo()) {
    // Elements are remapped one at a time because the map may send neighbouring elements to
    // registers that are not neighbours.
    for (int32_t e : s.GetReferencedElements()) declare(RemapRegister(remap, s.registerNumber + e), perElement);
    return;
  }
  // A block ignores the opcode passed in: each used member gets a word from its own name, so
  // position and generic members of one block are declared with different usages. Without member
  // info nothing is declared.
  if (s.typeDesc.basicKind == kShapeBlock) {
    const GLStructSymbol* block = s.AsStructSymbolConst();
    const auto members = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
    if (!members) return;
    for (const auto& m : *members) {
      if (m == nullptr || m->used == 0) continue;
      const uint32_t word = InputWord(MemberUsage(*m));
      const int32_t first = RemapRegister(remap, m->registerNumber);
      // Clip distances take two registers whatever registerCount says; for other members a count
      // of 0 is raised to 1. The registers follow on from the remapped first one.
      const int32_t count = IsClip(*m) ? 2 : std::max(m->registerCount, 1);
      for (int32_t k = 0; k < count; ++k)
        c.AppendDeclTokens(tokens, word, dimension, ILOperand(static_cast<uint32_t>(first + k), kRegTypeControlPoint));
    }
    return;
  }
  declare(RemapRegister(remap, s.registerNumber), perElement);
}

// Index ranges over a struct input with array elements and over each array
// member of a block input.
void DeclareInputRanges(std::vector<uint32_t>& tokens, const GLSymbol& s, const std::map<int32_t, int32_t>& remap) {
  // Indexing with a value known only at run time needs a declared range of registers. The range
  // starts at the remapped register and assumes that the rest follow it without gaps.
  const int32_t first = RemapRegister(remap, s.registerNumber);
  if (s.typeDesc.basicKind == kShapeStruct && s.HasArrayStructElement())
    DeclareIndexRange(tokens, first, RegistersOf(s), kRegTypeInput);
  if (s.typeDesc.basicKind != kShapeBlock) return;
  const GLStructSymbol* block = s.AsStructSymbolConst();
  const auto members = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
  if (!members) return;
  for (const auto& m : *members)
    if (m != nullptr && m->isArray != 0)
      DeclareIndexRange(tokens, RemapRegister(remap, m->registerNumber), m->registerCount, kRegTypeInput);
}

// The fixed level registers: outer r..r+3 -> 0..3, inner r, r+1 -> 4, 5.
void MapLevels(const std::map<std::string, GLSymbol*>& symbols, int32_t innerCode, int32_t outerCode,
               std::map<int32_t, int32_t>& map) {
  // The two levels are found by semantic code, and either may be absent. With outer at register 12
  // and inner at 16, the map gets 12..15 -> 0..3 and 16, 17 -> 4, 5. Both stages call this with
  // their own codes and get the same targets, so levels agree without being matched by name.
  for (const auto& [name, s] : symbols) {
    if (s == nullptr) continue;
    if (s->semanticCode == outerCode) RegisterMapInsertRange(map, s->registerNumber, 0, 4, false);
    if (s->semanticCode == innerCode) RegisterMapInsertRange(map, s->registerNumber, 4, 2, false);
  }
}

}  // namespace

// The vertex counts and the maximum factor each follow their opcode as a separate word, while
// domain, partition and primitive are folded into the opcode token itself. The order of the pushes
// is the order in the token stream.
void WriteTessellationHeader(std::vector<uint32_t>& tokens, const TessellationLayout& layout) {
  tokens.push_back(IlOp("dcl_num_icp"));
  tokens.push_back(static_cast<uint32_t>(layout.inputVertices));
  tokens.push_back(IlOp("dcl_num_ocp"));
  tokens.push_back(static_cast<uint32_t>(layout.outputVertices));
  tokens.push_back(ILToken(IlOp("dcl_ts_domain"), Control(kDomainControl, layout.primitiveMode)));
  tokens.push_back(ILToken(IlOp("dcl_ts_partition"), Control(kPartitionControl, layout.spacing)));
  // Isolines take the line control whatever the vertex order is. Point mode is tested afterwards,
  // so it wins over both: isolines give 1, but isolines with point mode give 0.
  uint32_t primitive = layout.primitiveMode == kIsolines ? kLineControl : Control(kPrimitiveControl, layout.vertexOrder);
  if (layout.pointMode != 0) primitive = 0;
  tokens.push_back(ILToken(IlOp("dcl_ts_output_primitive"), primitive));
  tokens.push_back(IlOp("dcl_max_tessfactor"));
  tokens.push_back(std::bit_cast<uint32_t>(kMaxTessellationLevel));
}

// ---- tessellation control

bool GLHullCompiler::LinkWithPreviousStage(GLStageCompiler& previous) {
  // Without a linker there is nothing to match and the step counts as a success. Otherwise the
  // result is that of the per-vertex matching.
  if (linker == nullptr) return true;
  return LinkPerVertexInputs(*this, *linker, previous);
}

bool GLHullCompiler::MapFirstStageInputs() {
  auto& remap = symbolMaps.inputRegisterMap;
  // Everything already in the input map is dropped here, including registers assigned by
  // LinkWithPreviousStage, so the two are alternatives and must not run in that order.
  remap.clear();
  if (GLSymbol* gin = Find(symbolTables.inputSymbols, "gl_in"))
    if (const GLStructSymbol* block = gin->AsStructSymbolConst()) MapBuiltInOutputSemantics(remap, *block);
  AssignInputs();
  return true;
}

bool GLHullCompiler::BuildOutputSemanticMap() {
  auto& remap = symbolMaps.outputRegisterMap;
  // Clearing also removes whatever the evaluation stage's LinkWithPreviousStage wrote into this
  // map, so this must not run after that link.
  remap.clear();
  std::map<int32_t, int32_t> levels;
  // The level registers are collected in a map of their own and handed to MapPatchRegisters at the
  // end, instead of being put into the output map directly.
  MapLevels(symbolTables.outputSymbols, kHullTessLevelInner, kHullTessLevelOuter, levels);
  if (GLSymbol* gout = Find(symbolTables.outputSymbols, "gl_out"))
    if (const GLStructSymbol* block = gout->AsStructSymbolConst()) MapBuiltInOutputSemantics(remap, *block);
  AssignInterfaceRegisters(false, 0);
  MapPatchRegisters(symbolTables.outputSymbols, levels, remap);
  return true;
}

void GLHullCompiler::DeclareStageInputs() {
  std::vector<uint32_t>& tokens = declarationTokens;
  WriteTessellationHeader(tokens, layout);
  const auto& remap = symbolMaps.inputRegisterMap;
  for (const auto& [name, s] : symbolTables.inputSymbols) {
    if (s == nullptr) continue;
    const int32_t usage = BuiltInUsage(s->semanticCode);
    if (s->IsArray()) {
      // Input arrays run over the vertices of the incoming patch, hence inputVertices; the
      // evaluation stage passes outputVertices to the same helper.
      DeclareControlPointInputs(*this, tokens, *s, layout.inputVertices, InputWord(usage));
      continue;
    }
    // Later tests override earlier ones, so the symbol kinds for the output control point and the
    // instance win over a primitive id usage. The type goes into the operand only; the register
    // number still comes from the map.
    uint32_t type = kRegTypeInput;
    if (usage == kUsagePrimitiveIdCode || s->kind == kSymPrimitiveIndex) type = kRegTypePrimitiveId;
    if (s->kind == kSymOutputControlPointId) type = kRegTypeOutputControlPointId;
    if (s->kind == kSymInstanceId) type = kRegTypeInstanceId;
    const int32_t first = RemapRegister(remap, s->registerNumber);
    for (int32_t k = 0; k < RegistersOf(*s); ++k)
      AppendInputDecl(tokens, InputWord(usage), ILOperand(static_cast<uint32_t>(first + k), type));
    DeclareInputRanges(tokens, *s, remap);
  }
}

// The result is dropped here, but a failure is not lost: DeclareStageOutputRegisters clears
// assemblyOk and reports through the linker if there is one.
void GLHullCompiler::DeclareStageOutputs() { DeclareStageOutputRegisters(); }

bool GLHullCompiler::DeclareStageOutputRegisters() {
  std::vector<uint32_t>& tokens = declarationTokens;
  const auto& remap = symbolMaps.outputRegisterMap;
  // A register the link did not map has no interface register: declaring
  // it anywhere would put it on top of another output.
  bool mapped = true;
  // Gives -1 for an unmapped register, and the callers then emit nothing for it. Only the first
  // miss is reported, so one broken link does not flood the log, but each miss leaves the whole
  // method returning false.
  auto lookup = [&](int32_t key, const std::string& name) {
    const auto found = remap.find(key);
    if (found != remap.end()) return found->second;
    if (mapped && linker != nullptr) linker->Fail("internal error: output '" + name + "' has no interface register\n");
    mapped = false;
    return -1;
  };
  auto declare = [&](uint32_t word, int32_t reg) {
    if (reg >= 0) AppendOutputDecl(tokens, word, ILOperand(static_cast<uint32_t>(reg), kRegTypeOutput));
  };
  // Per-vertex outputs.
  for (const auto& [name, s] : symbolTables.outputSymbols) {
    if (s == nullptr || s->declareSkip != 0 || s->linkStateFlag != 0 || s->kind == kSymPatch) continue;
    const uint32_t word = DclOutput(static_cast<uint32_t>(BuiltInUsage(s->semanticCode)));
    if (s->typeDesc.basicKind == kShapeBlock) {
      const GLStructSymbol* block = s->AsStructSymbolConst();
      const auto members = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
      if (!members) continue;
      for (const auto& m : *members) {
        if (m == nullptr || m->used == 0) continue;
        // Members of the built-in gl_out block carry their own semantic codes. Members of any
        // other block share the code of the block.
        const uint32_t memberWord =
            DclOutput(static_cast<uint32_t>(BuiltInUsage(s->semanticCode == kHullOut ? m->semanticCode : s->semanticCode)));
        const int32_t count = IsClip(*m) ? 2 : std::max(m->registerCount, 1);
        if (IsClip(*m)) {
          // Each clip register is looked up by itself, so the second may lie apart from the first,
          // and a miss on either one fails the declaration. Other members look up only their first
          // register and count on from it.
          for (int32_t k = 0; k < count; ++k) declare(memberWord, lookup(m->registerNumber + k, m->name));
        } else {
          const int32_t first = lookup(m->registerNumber, m->name);
          for (int32_t k = 0; k < count && first >= 0; ++k) declare(memberWord, first + k);
        }
      }
      continue;
    }
    if (s->IsArray()) {
      // Each invocation writes its own control point: one element's
      // registers, where the link put the output.
      const int32_t first = lookup(s->registerNumber, s->name);
      for (int32_t k = 0; k < RegistersPerElement(*s) && first >= 0; ++k) declare(word, first + k);
      continue;
    }
    const int32_t first = lookup(s->registerNumber, s->name);
    for (int32_t k = 0; k < RegistersOf(*s) && first >= 0; ++k) declare(word, first + k);
  }
  // Patch outputs.
  for (const auto& [name, s] : symbolTables.outputSymbols) {
    // linkStateFlag is not tested here, unlike in the per-vertex loop. The link sets it on patch
    // outputs that the evaluation stage does not read, yet still gives them registers, and they
    // are declared all the same.
    if (s == nullptr || s->declareSkip != 0 || s->kind != kSymPatch) continue;
    const uint32_t word = DclOutput(static_cast<uint32_t>(BuiltInUsage(s->semanticCode)));
    auto declarePatch = [&](uint32_t opcode, int32_t reg, uint32_t modifier) {
      if (reg < 0) return;
      tokens.insert(tokens.end(), {opcode, ILOperand(static_cast<uint32_t>(reg), kRegTypePatch) | kOperandModifierBit, modifier});
      // Keeps the running maximum over all patch declarations, levels included.
      highestPatchRegister = std::max(highestPatchRegister, reg);
    };
    if (s->IsArray()) {
      const int32_t perElement = RegistersPerElement(*s);
      // Built-in patch arrays use one component per register, so the mask is x alone; user arrays
      // declare all four. The evaluation stage picks its modifier by the same rule, and the two
      // must stay in step.
      const uint32_t modifier = s->semanticCode != 0 ? 1u : 0x55u;
      for (int32_t e : s->GetUsedElements()) {
        // A fresh copy for each element, so a change made by AdjustTessFactorDeclaration cannot
        // carry over to the next one. When it returns false the element is left out.
        uint32_t opcode = word;
        if (linker != nullptr && !linker->AdjustTessFactorDeclaration(opcode, e)) continue;
        // Elements lie perElement apart in the symbol's own numbering: with registerNumber 20, two
        // registers per element and e = 3, the key is 26. Only this first register is looked up.
        const int32_t first = lookup(s->registerNumber + e * perElement, s->name);
        for (int32_t k = 0; k < perElement && first >= 0; ++k) declarePatch(opcode, first + k, modifier);
      }
      continue;
    }
    const uint32_t modifier = ShapeMask(s->typeDesc);
    const int32_t first = lookup(s->registerNumber, s->name);
    for (int32_t k = 0; k < RegistersOf(*s) && first >= 0; ++k) declarePatch(word, first + k, modifier);
  }
  if (!mapped) assemblyOk = 0;
  return mapped;
}

// ---- tessellation evaluation

bool GLDomainCompiler::LinkWithPreviousStage(GLStageCompiler& p) {
  // Assigns registers to both stages at once, writing each number into the previous stage's output
  // map and this stage's input map. The previous stage need not be a control stage; then patch
  // numbering starts at 0 and the per-vertex work goes to LinkPerVertexInputs.
  if (linker == nullptr) return true;
  GLLinker& l = *linker;
  auto& outMap = p.symbolMaps.outputRegisterMap;
  auto& inMap = symbolMaps.inputRegisterMap;
  const bool afterControl = p.Stage() == kStageTessControl;
  int32_t c = afterControl ? kFirstPatchOutput : 0;
  auto flagUnread = [&](GLSymbol& out, const std::string& name) {
    // A varying that is captured still has a consumer although this stage does not read it, so it
    // is left unflagged. NoteSymbolLinkFields runs before the flag is written; keep that order.
    if (IsCapturedVarying(p, name)) return;
    NoteSymbolLinkFields(p, out);
    out.linkStateFlag = 1;
  };
  // Patch outputs that are not arrays, then the user patch arrays.
  for (const auto& [name, out] : p.symbolTables.outputSymbols) {
    if (out == nullptr || out->kind != kSymPatch || out->IsArray()) continue;
    GLSymbol* in = Find(symbolTables.inputSymbols, name);
    const int32_t r = RegistersOf(*out);
    if (in == nullptr) {
      // The control stage still writes it: it keeps a register of its own.
      RegisterMapInsertRange(outMap, out->registerNumber, c, r, true);
      c += r;
      flagUnread(*out, name);
      continue;
    }
    l.CheckInterpolationMatch(*out, *in);
    l.LinkStageVariables(*out, *in);
    // Both maps receive the same start c, which is what connects the two stages. The counter then
    // moves on by the full size of the output, so the next one cannot overlap it.
    RegisterMapInsertRange(outMap, out->registerNumber, c, r, true);
    RegisterMapInsertRange(inMap, in->registerNumber, c, r, true);
    c += r;
  }
  for (const auto& [name, out] : p.symbolTables.outputSymbols) {
    if (out == nullptr || out->kind != kSymPatch || !out->IsArray()) continue;
    // The levels have fixed registers, which MapLevels adds below, so they must not use up numbers
    // from c.
    if (out->semanticCode == kHullTessLevelInner || out->semanticCode == kHullTessLevelOuter) continue;
    GLSymbol* in = Find(symbolTables.inputSymbols, name);
    const int32_t k = std::max(out->typeDesc.RegisterCount(), 1);
    if (in == nullptr) {
      for (int32_t e : out->GetUsedElements()) RemapInsertNew(outMap, out->registerNumber + e, c++);
      flagUnread(*out, name);
      continue;
    }
    l.CheckInterpolationMatch(*out, *in);
    l.LinkStageVariables(*out, *in);
    // Used elements are packed without holes. With k = 2, elements 0 and 3 used and c = 20,
    // offsets 0, 1 go to 20, 21 and offsets 6, 7 go to 22, 23, leaving c at 24. Unused elements
    // get no entry. The output's used elements decide, not the input's.
    for (int32_t e : out->GetUsedElements()) {
      for (int32_t j = 0; j < k; ++j) {
        RemapInsertNew(outMap, out->registerNumber + k * e + j, c + j);
        RemapInsertNew(inMap, in->registerNumber + k * e + j, c + j);
      }
      c += k;
    }
  }
  if (!afterControl) return LinkPerVertexInputs(*this, l, p);
  MapLevels(p.symbolTables.outputSymbols, kHullTessLevelInner, kHullTessLevelOuter, outMap);
  MapLevels(symbolTables.inputSymbols, kDomainTessLevelInner, kDomainTessLevelOuter, inMap);
  // Per-vertex inputs need an output of their name in the control stage.
  for (const auto& [name, in] : symbolTables.inputSymbols) {
    // User patch inputs without a matching output are let through here. The primitive id and the
    // tessellation coordinate, skipped next, do not come from an output of the control stage
    // either.
    if (in == nullptr || (in->kind == kSymPatch && in->semanticCode == 0)) continue;
    const int32_t code = in->semanticCode;
    if (code == kDomainPrimitiveId || code == kDomainTessCoord) continue;
    bool needsPartner = code == 0 || code == kDomainTessLevelInner || code == kDomainTessLevelOuter;
    std::string partner = name;
    // The per-vertex block has a different name on each side, so the search has to use gl_out.
    if (name == "gl_in") {
      needsPartner = true;
      partner = "gl_out";
    }
    if (!needsPartner || Find(p.symbolTables.outputSymbols, partner) != nullptr) continue;
    // At this point the patch and level registers are already in both maps, so a failed link
    // leaves them partly filled.
    l.ReportUsageMismatch(*in, -1);
    return false;
  }
  // Per-vertex registers count from 0 independently of the patch counter. Equal numbers do not
  // clash in the declarations, because patch operands carry their own register type.
  int32_t v = 0;
  for (const auto& [name, out] : p.symbolTables.outputSymbols) {
    if (out == nullptr || out->kind == kSymPatch || !out->IsArray()) continue;
    if (out->semanticCode != 0 && out->semanticCode != kHullOut) continue;
    const bool block = out->typeDesc.basicKind == kShapeBlock;
    GLSymbol* in = block ? (out->semanticCode == kHullOut ? Find(symbolTables.inputSymbols, "gl_in")
                                                          : FindMatchingBlock(symbolTables.inputSymbols, *out))
                         : Find(symbolTables.inputSymbols, name);
    const int32_t r = RegistersPerElement(*out);
    // An output that nobody reads still needs registers: it is not flagged, so the control stage
    // goes on to declare it and would fail on an unmapped one.
    if (in == nullptr) {
      if (block) {
        MapSymbolRegisters(p, outMap, *out, v);
        v += out->blockRegisterCount;
      } else {
        RegisterMapInsertRange(outMap, out->registerNumber, v, r, true);
        v += r;
      }
      continue;
    }
    if (block && in->typeDesc.basicKind == kShapeBlock) {
      l.CheckPrecisionMatch(*out, *in);
      MatchBlockMembers(*this, l, p, *out, *in, outMap, inMap, v);
      // The two blocks may differ in size, so the counter passes the larger one. If the output
      // takes 3 registers and the input 5, v grows by 5 and the next output starts clear of both.
      v += std::max(out->blockRegisterCount, in->blockRegisterCount);
      continue;
    }
    if (in->typeDesc.basicKind == kShapeStruct) {
      l.CompareUniformLists(out->GetStructElementInfo(), in->GetStructElementInfo(), false, true, false);
    } else {
      l.CheckInterpolationMatch(*out, *in);
      l.LinkStageVariables(*out, *in);
    }
    RegisterMapInsertRange(outMap, out->registerNumber, v, r, true);
    RegisterMapInsertRange(inMap, in->registerNumber, v, r, true);
    v += r;
  }
  return true;
}

bool GLDomainCompiler::MapFirstStageInputs() {
  auto& remap = symbolMaps.inputRegisterMap;
  // As in the control stage, this discards any registers from an earlier link. It serves the case
  // where inputs are numbered without a previous stage's map.
  remap.clear();
  std::map<int32_t, int32_t> levels;
  if (GLSymbol* gin = Find(symbolTables.inputSymbols, "gl_in"))
    if (const GLStructSymbol* block = gin->AsStructSymbolConst()) MapBuiltInOutputSemantics(remap, *block);
  MapLevels(symbolTables.inputSymbols, kDomainTessLevelInner, kDomainTessLevelOuter, levels);
  AssignInputs();
  MapPatchRegisters(symbolTables.inputSymbols, levels, remap);
  return true;
}

void GLDomainCompiler::DeclareStageInputs() {
  std::vector<uint32_t>& tokens = declarationTokens;
  const auto& remap = symbolMaps.inputRegisterMap;
  for (const auto& [name, s] : symbolTables.inputSymbols) {
    if (s == nullptr) continue;
    const int32_t usage = BuiltInUsage(s->semanticCode);
    const uint32_t opcode = InputWord(usage);
    if (!s->IsArray()) {
      // The last matching test wins: a patch input overrides the primitive id type, and the domain
      // kind overrides both.
      uint32_t type = kRegTypeInput;
      if (usage == kUsagePrimitiveIdCode || s->kind == kSymPrimitiveIndex) type = kRegTypePrimitiveId;
      if (s->kind == kSymPatch) type = kRegTypePatch;
      if (s->kind == kSymDomain) type = kRegTypeDomain;
      const uint32_t modifier = ShapeMask(s->typeDesc);
      const int32_t first = RemapRegister(remap, s->registerNumber);
      for (int32_t k = 0; k < RegistersOf(*s); ++k)
        AppendPatchInputDecl(tokens, opcode, ILOperand(static_cast<uint32_t>(first + k), type) | kOperandModifierBit,
                             modifier);
      DeclareInputRanges(tokens, *s, remap);
      continue;
    }
    if (s->kind != kSymPatch) {
      // The control points read here are those the control stage produced, so the dimension is the
      // output vertex count.
      DeclareControlPointInputs(*this, tokens, *s, layout.outputVertices, opcode);
      continue;
    }
    // Patch arrays: the used elements the link gave a register.
    const int32_t perElement = RegistersPerElement(*s);
    const uint32_t modifier = s->semanticCode != 0 ? 1u : 0x55u;
    for (int32_t e : s->GetUsedElements()) {
      // Searches the map directly instead of calling RemapRegister, so that an element without a
      // register can be told apart and skipped. That is normal here, since the link maps only
      // elements the control stage uses; on the output side a missing register is an error.
      const auto found = remap.find(s->registerNumber + e * perElement);
      if (found == remap.end()) continue;
      for (int32_t k = 0; k < perElement; ++k)
        AppendPatchInputDecl(tokens, opcode,
                             ILOperand(static_cast<uint32_t>(found->second + k), kRegTypePatch) | kOperandModifierBit,
                             modifier);
    }
  }
}

}  // namespace orv::SCL
