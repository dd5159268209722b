#include "gl/program/type_lookup.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace orv::SCL {

namespace {

bool NameMatches(const DeclaredType& e, const GLSymbol& s) {
  return e.name == s.name || (e.isArray && e.name + "[0]" == s.name);
}

// Whether some enclosing symbol of `symbol` has an entry. The lookup of an
// enclosing symbol a answers an entry when one of a's shape carries its
// name, or when an entry of another shape exists and some symbol enclosing
// a has one: worked out once per level from the outermost symbol down.
bool EnclosingHasEntry(std::span<const DeclaredType> types, const GLSymbol& symbol) {
  std::vector<const GLSymbol*> chain;
  for (const GLSymbol* p = symbol.parent; p; p = p->parent) chain.push_back(p);
  bool above = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const GLSymbol& a = **it;
    bool direct = false, otherShape = false;
    for (const DeclaredType& e : types) {
      if (e.shape == a.typeDesc.shape) direct = direct || NameMatches(e, a);
      else otherShape = true;
    }
    above = above || direct || (otherShape && above);
  }
  return above;
}

}  // namespace

int32_t FindTypeIndex(std::span<const DeclaredType> types, const GLSymbol& symbol) {
  if (types.empty()) return -1;
  std::optional<bool> enclosing;  // asked once, when first needed
  for (size_t k = 0; k < types.size(); ++k) {
    const DeclaredType& e = types[k];
    if (e.shape == symbol.typeDesc.shape) {
      if (NameMatches(e, symbol)) return static_cast<int32_t>(k);
    } else {
      if (!enclosing) enclosing = EnclosingHasEntry(types, symbol);
      if (*enclosing) return static_cast<int32_t>(k);
    }
  }
  return -1;
}

}  // namespace orv::SCL
