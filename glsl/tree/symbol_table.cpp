/*
 * Keeps the symbols of nested scopes and finds the function a call means. Each level is an ordered
 * map in which functions sit under keys starting with "name(", so the overloads of one name are
 * neighbours and a prefix scan visits them all. The stack searches from the innermost level down
 * to level 0 and mostly takes the first hit; ResolveCall instead collects candidates across levels
 * and ranks them. Levels and symbols live in pool memory, so leaving a scope runs destructors but
 * frees nothing.
 */
#include "glsl/tree/symbol_table.h"

#include <string>

namespace orv::glsl {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool HasMember(const TTypeList* list, std::string_view memberName) {
  if (list == nullptr) return false;
  for (const TTypeLine& entry : *list)
    if (entry.type != nullptr && entry.type->GetFieldName() == memberName) return true;
  return false;
}

}  // namespace

// The pool runs no destructors, so they are called by hand. The level thereby owns its symbols,
// and a symbol must not be entered in two levels.
TSymbolTableLevel::~TSymbolTableLevel() {
  for (auto& entry : symbols_)
    if (entry.second != nullptr) entry.second->~TSymbol();
  symbols_.clear();
  // These point to symbols already destroyed above, so the list is only emptied.
  variables_.clear();
}

template <class F>
void TSymbolTableLevel::ForEachOverload(std::string_view name, F&& f) const {
  // The parenthesis keeps longer names out: "min(" does not match "minimum(". In the sorted map
  // the matches are contiguous, so the scan starts at the lower bound and ends at the first key
  // without the prefix. f returns false to stop early.
  std::string prefix(name);
  prefix += '(';
  for (auto it = symbols_.lower_bound(std::string_view(prefix));
       it != symbols_.end() && StartsWith(std::string_view(it->first), prefix); ++it) {
    if (it->second != nullptr && it->second->IsFunction()) {
      if (!f(static_cast<TFunction*>(it->second))) return;
    }
  }
}

bool TSymbolTableLevel::Insert(TSymbol* symbol, int levelIndex) {
  if (symbol == nullptr) return false;
  // Above the built-in level a variable may not share its name with a function of the same level.
  if (levelIndex > 0 && symbol->IsVariable()) {
    const auto* variable = static_cast<const TVariable*>(symbol);
    bool conflict = false;
    std::string prefix(symbol->Name());
    prefix += '(';
    for (auto it = symbols_.lower_bound(std::string_view(prefix));
         it != symbols_.end() && StartsWith(std::string_view(it->first), prefix); ++it) {
      // The one exception is a subroutine uniform next to functions whose return type carries the
      // same qualifier. A single function without it is a conflict.
      const bool bothSubroutine =
          variable->Type().GetQualifier() == kQualSubroutineUniform && it->second != nullptr &&
          it->second->IsFunction() &&
          static_cast<const TFunction*>(it->second)->ReturnType().GetQualifier() == kQualSubroutineUniform;
      if (!bothSubroutine) {
        conflict = true;
        break;
      }
    }
    if (conflict) return false;
  }

  const std::string_view key = symbol->SignatureName();
  auto it = symbols_.find(key);
  if (it == symbols_.end()) {
    symbols_.emplace(TPoolStdString(key.data(), key.size(), symbols_.get_allocator()), symbol);
    if (symbol->IsVariable()) variables_.push_back(static_cast<TVariable*>(symbol));
    return true;
  }
  // A second function with the same signature is refused without comparing the two.
  if (symbol->IsFunction()) return false;

  TSymbol* existing = it->second;
  if (existing == nullptr || !existing->IsVariable() || !symbol->IsVariable()) return false;
  auto* old = static_cast<TVariable*>(existing);
  const auto* incoming = static_cast<const TVariable*>(symbol);
  // A global repeated by another source must agree in type, location and index to count as the
  // same variable.
  if (!old->Type().Equals(incoming->Type()) || old->Type().Location() != incoming->Type().Location() ||
      old->Type().Index() != incoming->Type().Index())
    return false;
  bool added = false;
  // With owner 1 stored and owner 2 incoming, the stored variable ends up with both and the call
  // succeeds. The incoming symbol itself is not kept, so the caller must look the name up to get
  // the one in the table.
  for (int32_t id : incoming->OwnerIds()) {
    if (old->HasOwnerId(id)) return false;  // redefinition within one source
    old->AddOwnerId(id);
    added = true;
  }
  return added;
}

// Takes the full key: a bare function name finds nothing, because function keys contain a
// parenthesis.
TSymbol* TSymbolTableLevel::Find(std::string_view key) const {
  auto it = symbols_.find(key);
  return it == symbols_.end() ? nullptr : it->second;
}

void TSymbolTableLevel::SetOperatorByName(std::string_view name, int32_t op) {
  ForEachOverload(name, [op](TFunction* f) {
    f->SetOperator(op);
    return true;
  });
}

TVariable* TSymbolTableLevel::FindVariableWithMember(std::string_view variableName,
                                                     std::string_view memberName) const {
  TSymbol* symbol = Find(variableName);
  if (symbol == nullptr || !symbol->IsVariable()) return nullptr;
  auto* variable = static_cast<TVariable*>(symbol);
  const TType& type = variable->Type();
  if (type.GetBasicType() == kTypeStruct && HasMember(type.StructFields(), memberName)) return variable;
  // A block may list its members in either of two places, so both are searched.
  if (type.GetBasicType() == kTypeInterfaceBlock &&
      (HasMember(type.BlockFields(), memberName) || HasMember(type.StructFields(), memberName)))
    return variable;
  return nullptr;
}

// matchState is written only when a compatible function turns up; after an exact hit or no match
// it still holds the caller's value.
TFunction* TSymbolTableLevel::FindFunction(const TFunction& call, int& matchState) const {
  if (TSymbol* exact = Find(call.MangledName()); exact != nullptr && exact->IsFunction())
    return static_cast<TFunction*>(exact);
  TFunction* found = nullptr;
  bool ambiguous = false;
  ForEachOverload(call.Name(), [&](TFunction* f) {
    if (!TFunction::IsCallCompatible(*f, call, false)) return true;
    if (found == nullptr) {
      found = f;
      matchState = 1;
      return true;
    }
    // A second compatible function settles the matter, so the scan stops and the result is null.
    matchState = 2;
    ambiguous = true;
    return false;
  });
  return ambiguous ? nullptr : found;
}

TFunction* TSymbolTableLevel::FindFunctionCandidates(const TFunction& call, int32_t version,
                                                     uint64_t enabledExtensions,
                                                     std::vector<TFunction*>& candidates) const {
  // An exact match that fails the gate falls through to the scan, where the same gate drops it
  // again.
  if (TSymbol* exact = Find(call.MangledName());
      exact != nullptr && exact->IsFunction() && exact->PassesGate(version, enabledExtensions))
    return static_cast<TFunction*>(exact);
  ForEachOverload(call.Name(), [&](TFunction* f) {
    if (f->PassesGate(version, enabledExtensions) && TFunction::IsCallCompatible(*f, call, true))
      candidates.push_back(f);
    return true;
  });
  return nullptr;
}

bool TSymbolStack::Insert(TSymbol* symbol) {
  if (symbol == nullptr || levels_.empty()) return false;
  // The ids are given before the level decides, so a refused symbol uses up a number too. The
  // owner id has to be there first, because merging a repeated global reads it.
  idCounter_ += 1;
  symbol->SetUniqueId(idCounter_);
  symbol->AddOwnerId(ownerId_);
  return levels_.back()->Insert(symbol, static_cast<int>(levels_.size()) - 1);
}

TSymbol* TSymbolStack::Lookup(std::string_view name, bool* builtIn, bool* topLevel) const {
  for (int i = static_cast<int>(levels_.size()) - 1; i >= 0; --i) {
    if (TSymbol* s = levels_[static_cast<size_t>(i)]->Find(name)) {
      if (builtIn != nullptr) *builtIn = i == 0;
      if (topLevel != nullptr) *topLevel = i == static_cast<int>(levels_.size()) - 1;
      return s;
    }
  }
  if (builtIn != nullptr) *builtIn = false;
  if (topLevel != nullptr) *topLevel = false;
  return nullptr;
}

TSymbol* TSymbolStack::LookupInLevel(std::string_view name, int levelIndex) const {
  TSymbolTableLevel* level = Level(levelIndex);
  return level == nullptr ? nullptr : level->Find(name);
}

TVariable* TSymbolStack::FindVariableWithMember(std::string_view variableName, std::string_view memberName) const {
  for (auto it = levels_.rbegin(); it != levels_.rend(); ++it)
    if (TVariable* v = (*it)->FindVariableWithMember(variableName, memberName)) return v;
  return nullptr;
}

void TSymbolStack::PushLevel() { levels_.push_back(PoolMake<TSymbolTableLevel>()); }

void TSymbolStack::PopLevel() {
  if (levels_.empty()) return;
  TSymbolTableLevel* top = levels_.back();
  levels_.pop_back();
  // The level was made in the pool, so its destructor is called directly and delete must not be
  // used.
  top->~TSymbolTableLevel();
}

bool TSymbolStack::AdoptBaseLevel(TSymbolTableLevel* level, int32_t lastUniqueId) {
  if (level == nullptr || !levels_.empty()) return false;
  levels_.push_back(level);
  // If the adopted level used ids up to 500, the next symbol gets 501.
  idCounter_ = lastUniqueId;
  return true;
}

TSymbolTableLevel* TSymbolStack::ReleaseBaseLevel() {
  if (levels_.size() != 1) return nullptr;
  TSymbolTableLevel* level = levels_.back();
  levels_.clear();
  // The counter is lost here, so a caller that wants to adopt the level again must read
  // LastUniqueId before this call.
  idCounter_ = 0;
  ownerId_ = 0;
  return level;
}

TSymbolTableLevel* TSymbolStack::Level(int index) const {
  if (index < 0 || index >= static_cast<int>(levels_.size())) return nullptr;
  return levels_[static_cast<size_t>(index)];
}

// The innermost level with a single match wins, even if a lower level has an exact one.
TFunction* TSymbolStack::FindFunction(const TFunction& call, bool* builtIn, int& matchState, bool* topLevel) const {
  for (int i = static_cast<int>(levels_.size()) - 1; i >= 0; --i) {
    if (TFunction* f = levels_[static_cast<size_t>(i)]->FindFunction(call, matchState)) {
      if (builtIn != nullptr) *builtIn = i == 0;
      if (topLevel != nullptr) *topLevel = i == static_cast<int>(levels_.size()) - 1;
      return f;
    }
  }
  if (builtIn != nullptr) *builtIn = false;
  if (topLevel != nullptr) *topLevel = false;
  return nullptr;
}

// An exact match in any level returns at once, ahead of convertible candidates from inner levels.
// Without one, the winner must beat all other candidates.
TFunction* TSymbolStack::ResolveCall(const TFunction& call, int32_t version, uint64_t enabledExtensions,
                                     bool* builtIn, int* state, bool* topLevel) const {
  std::vector<TFunction*> candidates;
  size_t userCount = 0;
  if (builtIn != nullptr) *builtIn = false;
  if (topLevel != nullptr) *topLevel = false;
  for (int i = static_cast<int>(levels_.size()) - 1; i >= 0; --i) {
    TFunction* exact =
        levels_[static_cast<size_t>(i)]->FindFunctionCandidates(call, version, enabledExtensions, candidates);
    // Level 0 is visited last, so its candidates follow the users' ones. With 2 from upper levels
    // and 3 built-in, userCount is 2 and index 2 is the first built-in; with level 0 alone it
    // stays 0.
    if (i == 1) userCount = candidates.size();
    if (exact != nullptr) {
      if (state != nullptr) *state = 0;
      if (builtIn != nullptr) *builtIn = i == 0;
      if (topLevel != nullptr) *topLevel = i == static_cast<int>(levels_.size()) - 1;
      return exact;
    }
  }

  const size_t n = candidates.size();
  size_t j = 0;
  while (j < n) {
    bool wins = true;
    size_t next = j + 1;
    for (size_t k = 0; k < n; ++k) {
      if (k == j) continue;
      const int r = CompareOverloads(*candidates[j], *candidates[k], call);
      if (r != 1) {
        wins = false;
        // Candidates between j and k have just lost to j and cannot win, so the search jumps to k.
        // If 0 beats 1 and 2 but loses to 3, the next one tried is 3.
        if (r == -1 && k > j) next = k;
        break;
      }
    }
    if (wins) {
      if (state != nullptr) *state = 1;
      if (builtIn != nullptr) *builtIn = j >= userCount;
      return candidates[j];
    }
    j = next;
  }
  // Nothing found gives state 0 like an exact match, so callers tell them apart by the null
  // result.
  if (state != nullptr) *state = n > 0 ? 2 : 0;
  return nullptr;
}

}  // namespace orv::glsl
