// Scoped symbol table of one shader stage: level 0 holds the built-ins, level
// 1 the globals of the stage's sources, further levels function bodies and
// blocks. Functions are keyed by mangled name; calls resolve by exact
// signature first, then by the overload ranking.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "glsl/tree/pool.h"
#include "glsl/tree/symbols.h"

namespace orv::glsl {

using TSymbolKeyLess = TPoolStringLess;

class TSymbolTableLevel {
 public:
  using Map = TPoolMap<TPoolStdString, TSymbol*, TSymbolKeyLess>;

  TSymbolTableLevel() = default;
  // Runs the destructor of every symbol; the memory stays with the pool.
  virtual ~TSymbolTableLevel();
  TSymbolTableLevel(const TSymbolTableLevel&) = delete;
  TSymbolTableLevel& operator=(const TSymbolTableLevel&) = delete;

  // False when the symbol conflicts with one already in the level; the
  // symbol is then not entered (a repeated global of another source only
  // adds its owner id to the existing one).
  bool Insert(TSymbol* symbol, int levelIndex);
  TSymbol* Find(std::string_view key) const;
  void SetOperatorByName(std::string_view name, int32_t op);
  TVariable* FindVariableWithMember(std::string_view variableName, std::string_view memberName) const;

  // Exact key, else the one function compatible without relaxing; matchState
  // becomes 1 on a single compatible function, 2 when there are several.
  TFunction* FindFunction(const TFunction& call, int& matchState) const;
  // Exact key passing the gate, else appends the gated, relaxed-compatible
  // functions to candidates and returns null.
  TFunction* FindFunctionCandidates(const TFunction& call, int32_t version, uint64_t enabledExtensions,
                                    std::vector<TFunction*>& candidates) const;

  const Map& Symbols() const { return symbols_; }
  // The variables among Symbols(), in the order they were entered.
  const TPoolVector<TVariable*>& Variables() const { return variables_; }

 private:
  // Calls f(function) for every function whose key starts with "name(".
  template <class F>
  void ForEachOverload(std::string_view name, F&& f) const;

  Map symbols_;
  TPoolVector<TVariable*> variables_;
};

class TSymbolStack {
 public:
  TSymbolStack() = default;
  TSymbolStack(const TSymbolStack&) = delete;
  TSymbolStack& operator=(const TSymbolStack&) = delete;

  // Gives the symbol a unique id and the current owner id, then enters it
  // into the top level. False when there is no level or the level refuses.
  bool Insert(TSymbol* symbol);
  TSymbol* Lookup(std::string_view name, bool* builtIn = nullptr, bool* topLevel = nullptr) const;
  TSymbol* LookupInLevel(std::string_view name, int levelIndex) const;
  TVariable* FindVariableWithMember(std::string_view variableName, std::string_view memberName) const;

  void PushLevel();
  void PopLevel();
  // A built-in level made elsewhere becomes level 0 of this empty stack, ids
  // going on from `lastUniqueId`; false (nothing changes) when the stack has
  // levels. ReleaseBaseLevel takes it back out of a stack holding only it
  // (null otherwise) without destroying it.
  bool AdoptBaseLevel(TSymbolTableLevel* level, int32_t lastUniqueId);
  TSymbolTableLevel* ReleaseBaseLevel();
  bool AtBuiltInLevel() const { return levels_.size() == 1; }
  bool IsGlobalScope() const { return levels_.size() < 3; }
  int LevelCount() const { return static_cast<int>(levels_.size()); }
  TSymbolTableLevel* Level(int index) const;
  TSymbolTableLevel* TopLevel() const { return levels_.empty() ? nullptr : levels_.back(); }

  TFunction* FindFunction(const TFunction& call, bool* builtIn, int& matchState, bool* topLevel) const;
  // state: 0 exact (or nothing found), 1 resolved by ranking, 2 ambiguous.
  TFunction* ResolveCall(const TFunction& call, int32_t version, uint64_t enabledExtensions, bool* builtIn,
                         int* state, bool* topLevel) const;

  int32_t OwnerId() const { return ownerId_; }
  void SetOwnerId(int32_t id) { ownerId_ = id; }
  int32_t LastUniqueId() const { return idCounter_; }
  // An id for a symbol that lives outside the stack (interface-block names).
  int32_t NewUniqueId() { return ++idCounter_; }

 private:
  std::vector<TSymbolTableLevel*> levels_;
  int32_t idCounter_ = 0;
  int32_t ownerId_ = 0;
};

}  // namespace orv::glsl
