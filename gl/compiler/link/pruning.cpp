// Symbols only unreached functions use leave the stage's maps before the
// stage is linked, so they take no register, resource or interface slot.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <utility>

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

// A uniform array read by reached and unreached functions keeps the elements
// the reached ones read: its used list becomes 0 .. n - 1, n the largest
// element count a reached function recorded, when that differs from the
// list's length. A reached user with no recorded count read the array as a
// whole (passed it on, compared it), so it counts the declared size. The
// compiler's linkUndo restores the list for the next link.
void RecountUsedElements(GLCompiler& c, GLSymbol& s, const std::set<int32_t>& reached) {
  if ((s.kind != kSymFloatConstant && s.kind != kSymConstantBuffer) || !s.IsArray()) return;
  bool unreachedUser = false;
  for (const auto& [function, flag] : s.functionSet)
    if (reached.count(function) == 0) unreachedUser = true;
  if (!unreachedUser) return;
  auto* array = dynamic_cast<GLArraySymbol*>(&s);
  if (array == nullptr) return;
  const std::map<int32_t, int32_t>& extents = array->GetElementExtents();
  int32_t n = 0;
  for (const auto& [function, flag] : s.functionSet) {
    if (reached.count(function) == 0) continue;
    const auto extent = extents.find(function);
    n = std::max(n, extent != extents.end() ? extent->second : std::max(s.typeDesc.arraySize, 1));
  }
  if (static_cast<size_t>(n) == array->GetUsedElements().size()) return;
  c.linkUndo.push_back([array, saved = array->usedElements] { array->usedElements = saved; });
  array->usedElements = UsedIndexList();
  for (int32_t k = 0; k < n; ++k) array->usedElements.Add(k);
}

void PruneSymbolMap(GLCompiler& c, GLCompiler::SymbolMap& map, const std::set<int32_t>& reached) {
  for (auto it = map.begin(); it != map.end();) {
    GLSymbol* s = it->second;
    bool keep = s != nullptr && UsedBy(s->functionSet, reached);
    if (keep) RecountUsedElements(c, *s, reached);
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
