// Preprocessor atom table: every identifier, operator and string text gets a
// small integer (its atom). Atoms 1-288 are fixed (characters and the
// multi-character operators share their token codes); later atoms follow in
// order of first appearance and never change.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::glsl::pp {

class PpAtomTable {
 public:
  static constexpr int32_t kFirstFreeAtom = 289;

  // `errorAtom` enters "error" as atom 266 (off in the preprocessor).
  explicit PpAtomTable(bool errorAtom = false);

  int32_t LookUpAddString(std::string_view text);
  // Text for messages: "<null atom>", "<EOF>", "<invalid atom>" outside.
  const char* GetAtomString(int32_t atom) const;
  // Text for output: "" for atoms without a string slot.
  const char* GetAtomText(int32_t atom) const;
  // Ordering key of the macro table: the atom's significant bits reversed
  // and left-aligned in 32 bits; distinct for every distinct atom.
  uint32_t GetAtomKey(int32_t atom) const;
  int32_t NextAtom() const { return static_cast<int32_t>(atomText_.size()); }

 private:
  int32_t AddText(std::string_view text);
  void AddFixedAtom(std::string_view text, int32_t atom);

  std::deque<std::string> texts_;  // stable storage; index 0 unused
  std::unordered_map<std::string_view, int32_t> slots_;  // text -> texts_ index
  std::vector<int32_t> slotAtom_;  // texts_ index -> atom (0: none yet)
  std::vector<int32_t> atomText_;  // atom -> texts_ index
};

}  // namespace orv::glsl::pp
