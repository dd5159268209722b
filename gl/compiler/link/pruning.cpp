// Symbols only unreached functions use leave the stage's maps before the
// stage is linked, so they take no register, resource or interface slot.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "gl/compiler/link/program_link.h"
#include "gl/compiler/symbols/gl_symbol.h"

namespace orv::SCL {
namespace {

bool UsedBy(const std::map<int32_t, int32_t>& functionSet, const std::set<int32_t>& reached) {
  for (const auto& [function, flag] : functionSet)
    if (reached.count(function) != 0) return true;
  return false;
}

bool IsUniformKind(int32_t kind) {
  return kind == kSymFloatConstant || kind == kSymConstantBuffer || kind == kSymUniformBlock;
}

// An interface block keeps the members reached functions use, each with only
// those functions; false when none remains.
bool PruneBlockMembers(GLSymbol& block, const std::set<int32_t>& reached) {
  const GLStructSymbol* view = block.AsStructSymbolConst();
  const SharedRef<RefCountedVecInterfaceElementInfo> members = view != nullptr ? view->GetBlockMemberInfo() : nullptr;
  if (!members) return UsedBy(block.functionSet, reached);
  for (size_t i = members->Size(); i-- > 0;) {
    _ShInterfaceMemberInfo* m = members->At(i);
    if (m == nullptr) continue;
    for (auto it = m->functionSet.begin(); it != m->functionSet.end();)
      it = reached.count(it->first) != 0 ? std::next(it) : m->functionSet.erase(it);
    if (m->functionSet.empty()) members->Erase(i);
  }
  return !members->Empty();
}

void PruneSymbolMap(GLCompiler& c, GLCompiler::SymbolMap& map, const std::set<int32_t>& reached) {
  for (auto it = map.begin(); it != map.end();) {
    GLSymbol* s = it->second;
    bool keep = s != nullptr && UsedBy(s->functionSet, reached);
    if (!keep && s != nullptr && s->kind == kSymUniformBlock && !s->fullName.empty()) {
      auto& names = c.symbolTables.blockMemberNames;
      const auto name = std::find(names.begin(), names.end(), it->first);
      if (name != names.end()) names.erase(name);
    } else if (!keep && s != nullptr && s->typeDesc.basicKind == glsl::kTypeInterfaceBlock && !IsUniformKind(s->kind)) {
      keep = PruneBlockMembers(*s, reached);
    }
    it = keep ? std::next(it) : map.erase(it);
  }
}

}  // namespace

void PruneUnreachedSymbols(GLCompiler& c) {
  // Positions in `functions` of the reached records (the use sets' keys).
  std::set<int32_t> reached;
  for (GLFunction* f : c.callGraph.callOrder)
    for (size_t i = 0; i < c.functions.size(); ++i)
      if (c.functions[i] == f) reached.insert(static_cast<int32_t>(i));
  PruneSymbolMap(c, c.symbolTables.uniformSymbols, reached);
  PruneSymbolMap(c, c.symbolTables.inputSymbols, reached);
  PruneSymbolMap(c, c.symbolTables.outputSymbols, reached);
  PruneSymbolMap(c, c.symbolTables.samplerSymbols, reached);
}

void MarkOutputBlockMembersUsed(GLCompiler& c) {
  for (const auto& [name, s] : c.symbolTables.outputSymbols) {
    if (s == nullptr || s->typeDesc.basicKind != glsl::kTypeInterfaceBlock) continue;
    const GLStructSymbol* view = s->AsStructSymbolConst();
    const SharedRef<RefCountedVecInterfaceElementInfo> members = view != nullptr ? view->GetBlockMemberInfo() : nullptr;
    if (!members) continue;
    for (size_t i = 0; i < members->Size(); ++i)
      if (_ShInterfaceMemberInfo* m = members->At(i)) m->used = 1;
  }
}

}  // namespace orv::SCL
