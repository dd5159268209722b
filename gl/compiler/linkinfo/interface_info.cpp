/*
 * Flattens the input and output symbols of the reporting compilers into two lists of plain
 * records. BuildInterfaceInfo reads the linker's options and picks the array and location rules
 * for each stage, then hands over one symbol map at a time to CollectInterfaceVariables, which
 * turns symbols into entries. Entries are only appended, so a second call on the same lists would
 * repeat them.
 */
#include "gl/compiler/linkinfo/interface_info.h"

#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/link/link_services.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

// Recorded for blocks and their members whatever their declared type; only plain variables report
// their own basicKind.
constexpr int32_t kBasicFloat = 2;

std::optional<std::string> StructTypeName(const GLSymbol& s) {
  const int32_t basic = s.typeDesc.basicKind;
  if (basic != kShapeStruct && basic != kShapeBlock) return std::nullopt;
  return s.declarationText;
}

}  // namespace

void CollectInterfaceVariables(const std::map<std::string, GLSymbol*>& symbols, InterfaceInfoList& list,
                               bool perVertex, bool registerLocations) {
  for (const auto& [name, s] : symbols) {
    if (s == nullptr || s->semanticCode != 0) continue;
    // The front end keeps no flag from bit 21 of the type on a symbol.
    const uint8_t flagWord = 0;
    if (s->typeDesc.basicKind == kShapeBlock) {
      const GLStructSymbol* block = s->AsStructSymbolConst();
      // A block without a struct view or member list still gets its own entry below, just no
      // member entries.
      const auto members = block != nullptr ? block->GetBlockMemberInfo() : nullptr;
      if (members) {
        for (const auto& m : *members) {
          ShInterfaceVariableInfo e;
          e.name = m->name;
          e.shape = m->typeDesc.shape;
          e.basicKind = kBasicFloat;
          e.arrayLength = m->arrayLength;
          e.precision = m->typeDesc.precision;
          e.invariant = m->isInvariant == 1 ? 1 : 0;
          e.flagWord = flagWord;
          e.interpolation = m->interpolationMode;
          // Without registers a member reports -1, while the block entry below carries
          // inputLocation in both modes.
          e.location = registerLocations ? m->registerNumber : -1;
          e.blockTypeName = s->typeName;
          list.push_back(std::move(e));
        }
      }
      // The block follows its members: three members give four entries, the last with isBlock set
      // and arrayLength left at 0.
      ShInterfaceVariableInfo e;
      e.name = s->name;
      e.shape = kShapeBlock;
      e.basicKind = kBasicFloat;
      e.precision = s->typeDesc.precision;
      e.invariant = s->isInvariant != 0 ? 1 : 0;
      e.flagWord = flagWord;
      e.isBlock = 1;
      e.interpolation = s->interpolationMode;
      e.location = s->inputLocation;
      e.blockTypeName = s->typeName;
      e.typeName = s->declarationText;
      list.push_back(std::move(e));
      continue;
    }
    ShInterfaceVariableInfo e;
    e.name = s->name;
    e.shape = s->typeDesc.shape;
    e.basicKind = s->typeDesc.basicKind;
    e.arrayLength = perVertex ? s->GetArrayValue3() : s->GetArrayLength();
    e.precision = s->typeDesc.precision;
    e.invariant = s->isInvariant != 0 ? 1 : 0;
    e.flagWord = flagWord;
    e.isStruct = s->typeDesc.basicKind == kShapeStruct ? 1 : 0;
    e.interpolation = s->interpolationMode;
    // Unlike a block member, a plain variable falls back to its explicit location.
    e.location = registerLocations ? s->registerNumber : s->inputLocation;
    e.blockTypeName = s->typeName;
    e.typeName = StructTypeName(*s);
    list.push_back(std::move(e));
  }
}

void BuildInterfaceInfo(LinkServices& linker, std::span<GLCompiler* const> compilers) {
  if (linker.InterfaceInfoOption() == 0) return;
  InterfaceInfoList* inputs = linker.InputInterfaceInfo();
  InterfaceInfoList* outputs = linker.OutputInterfaceInfo();
  const bool registers = linker.RegisterLocationOption() != 0;
  if (inputs != nullptr) {
    for (GLCompiler* c : compilers) {
      if (c == nullptr || c->translatorFlags.inputInterfaceReport == 0) continue;
      const int32_t stage = c->Stage();
      const bool perVertex = stage == kStageGeometry || stage == kStageTessEvaluation || stage == kStageTessControl;
      CollectInterfaceVariables(c->symbolTables.inputSymbols, *inputs, perVertex, registers);
    }
  }
  if (outputs != nullptr) {
    for (GLCompiler* c : compilers) {
      if (c == nullptr || c->translatorFlags.outputInterfaceReport == 0) continue;
      // Among outputs only tessellation control has an outer array size that counts vertices; a
      // geometry stage emits its vertices one by one, so its outputs keep the plain length.
      CollectInterfaceVariables(c->symbolTables.outputSymbols, *outputs, c->Stage() == kStageTessControl, registers);
    }
  }
}

}  // namespace orv::SCL
