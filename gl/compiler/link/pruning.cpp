// Symbols only unreached functions use leave the stage's maps before the
// stage is linked, so they take no register, resource or interface slot.
#include <set>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

void PruneSymbolMap(GLCompiler::SymbolMap& map, const std::set<int32_t>& reached) {
  for (auto it = map.begin(); it != map.end();) {
    const GLSymbol* s = it->second;
    bool used = false;
    if (s != nullptr)
      for (const auto& [function, flag] : s->functionSet) used |= reached.count(function) != 0;
    // Interface blocks keep their members until member pruning is built.
    const bool block = s != nullptr && s->typeDesc.basicKind == glsl::kTypeInterfaceBlock &&
                       s->kind != kSymFloatConstant && s->kind != kSymConstantBuffer && s->kind != kSymUniformBlock;
    if (used || block) {
      ++it;
    } else {
      it = map.erase(it);
    }
  }
}

}  // namespace

void PruneUnreachedSymbols(GLCompiler& c) {
  // Positions in `functions` of the reached records (the use sets' keys).
  std::set<int32_t> reached;
  for (GLFunction* f : c.callGraph.callOrder)
    for (size_t i = 0; i < c.functions.size(); ++i)
      if (c.functions[i] == f) reached.insert(static_cast<int32_t>(i));
  PruneSymbolMap(c.symbolTables.uniformSymbols, reached);
  PruneSymbolMap(c.symbolTables.inputSymbols, reached);
  PruneSymbolMap(c.symbolTables.outputSymbols, reached);
  PruneSymbolMap(c.symbolTables.samplerSymbols, reached);
}

}  // namespace orv::SCL
