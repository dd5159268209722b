// Literal packing. Every lookup goes through hash maps keyed by register and
// by value, so unrolled code with many literal reads stays linear. Each map
// keeps the first entry of a key, as the records are met.
#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>
#include <cstdint>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/link/program_link.h"

namespace orv::SCL {
namespace {

// Shrinks a stage's block of literal declarations by dropping what no operand reads and packing
// singly read values four to a register. PackLiterals checks the block's layout, marks what the
// operands read, builds new records in one NewList per register type, and patches operand tokens
// and swizzles before it swaps the block. The program stays untouched until the new count proves
// smaller, so every return of 0 leaves it as it was. Values are compared as raw words, so
// 0x00000000 and 0x80000000 stay distinct.
constexpr uint32_t kTypeConstant = 1;
constexpr size_t kDeclarationWords = 6;
using Values = std::array<uint32_t, 4>;

// A register type with a register number or one value.
uint64_t TypeKey(uint32_t type, uint32_t word) { return uint64_t{type} << 32 | word; }

struct ValuesHash {
  size_t operator()(const Values& v) const {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t x : v) h = (h ^ x) * 0x100000001B3ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};
// The type is part of the key so that equal vectors of the two register types are never merged.
struct TypedValues {
  uint32_t type;
  Values values;
  bool operator==(const TypedValues&) const = default;
};
struct TypedValuesHash {
  size_t operator()(const TypedValues& k) const { return ValuesHash{}(k.values) * 31u + k.type; }
};

struct Swizzle {
  std::array<uint32_t, 4> selectors{0, 1, 2, 3};
  bool Broadcast() const {
    return selectors[0] == selectors[1] && selectors[1] == selectors[2] && selectors[2] == selectors[3];
  }
};

// A selector is the low three bits of a nibble, so modifier 0x2222 broadcasts component 2.
// Position 0 means no modifier and gives the identity swizzle, which counts as a whole-vector
// read.
Swizzle SwizzleOf(const std::vector<uint32_t>& program, const OperandPosition& p) {
  Swizzle s;
  if (p.modifier != 0 && p.modifier < program.size())
    for (unsigned k = 0; k < 4; ++k) s.selectors[k] = (program[p.modifier] >> (4 * k)) & 7;
  return s;
}

// The maps hold indexes instead of pointers because records may reallocate as it grows. emplace
// ignores repeats, so a value resolves to its earliest record and component.
struct NewList {
  std::vector<LiteralRecord> records;
  std::unordered_map<Values, size_t, ValuesHash> byValues;            // whole-vector records
  std::unordered_map<uint32_t, std::pair<size_t, uint32_t>> byValue;  // first record and component holding a value
  void Add(LiteralRecord r) {
    byValues.emplace(r.values, records.size());
    for (uint32_t c = 0; c < 4; ++c) byValue.emplace(r.values[c], std::pair<size_t, uint32_t>{records.size(), c});
    records.push_back(r);
  }
};

}  // namespace

// Returns the number of words removed. Each operand token must be listed once, since a second
// visit would look up its new register among the old ones. literals and operands keep describing
// the old layout, so their positions are stale after a nonzero result.
int32_t PackLiterals(std::vector<uint32_t>& program, std::vector<LiteralRecord>& literals,
                     const std::vector<OperandPosition>& operands) {
  if (literals.empty()) return 0;
  // One block of literal declarations of the two packed types, or nothing.
  const size_t start = literals.front().position - 1;
  for (size_t i = 0; i < literals.size(); ++i) {
    const LiteralRecord& r = literals[i];
    if (r.registerType != kTypeConstant && r.registerType != kIlRegLiteral) return 0;
    // Records must follow each other without a gap: with start 10 their positions are 11, 17 and
    // 23. The block is later erased as one range, and a stray word inside it would be lost.
    if (r.position != start + 1 + i * kDeclarationWords || r.position + 4 >= program.size() ||
        il::IlOpcodeOf(program[r.position - 1]) != kIlOpDclLiteral)
      return 0;
  }
  for (const OperandPosition& p : operands)
    if (p.token >= program.size() || p.modifier >= program.size()) return 0;

  // Old records by (type, register) and each type's first holder of a value.
  // Linked literals are numbered one after another, so the records of a
  // type are found by register through a table over the registers' span.
  struct RegisterTable {
    // An empty table keeps first above last, so a lookup fails the range test before it indexes
    // records.
    uint32_t first = UINT32_MAX;
    uint32_t last = 0;
    std::vector<size_t> records;  // record + 1 by register - first; 0: none
  };
  std::array<RegisterTable, 2> byRegister;  // constants, literals
  auto tableOf = [&](uint32_t type) -> RegisterTable& { return byRegister[type == kTypeConstant ? 0 : 1]; };
  std::unordered_map<TypedValues, size_t, TypedValuesHash> byValues;
  std::unordered_map<uint64_t, std::pair<size_t, uint32_t>> byValue;
  byValues.reserve(literals.size());
  byValue.reserve(literals.size() * 2);
  // A token names 16 bits of register: a record past them is never read.
  constexpr uint32_t kRegisterMask = 0xFFFF;
  for (const LiteralRecord& r : literals) {
    if (r.registerNumber > kRegisterMask) continue;
    RegisterTable& t = tableOf(r.registerType);
    t.first = std::min(t.first, r.registerNumber);
    t.last = std::max(t.last, r.registerNumber);
  }
  for (RegisterTable& t : byRegister)
    if (t.first <= t.last) t.records.assign(size_t{t.last} - t.first + 1, 0);
  for (size_t i = 0; i < literals.size(); ++i) {
    const LiteralRecord& r = literals[i];
    if (r.registerNumber <= kRegisterMask) {
      RegisterTable& t = tableOf(r.registerType);
      size_t& slot = t.records[r.registerNumber - t.first];
      if (slot == 0) slot = i + 1;
    }
    byValues.emplace(TypedValues{r.registerType, r.values}, i);
    for (uint32_t c = 0; c < 4; ++c) byValue.emplace(TypeKey(r.registerType, r.values[c]), std::pair{i, c});
  }
  auto oldRecord = [&](uint32_t token) -> const LiteralRecord* {
    const uint32_t type = il::IlRegType(token);
    if (type != kTypeConstant && type != kIlRegLiteral) return nullptr;
    const RegisterTable& t = tableOf(type);
    const uint32_t reg = il::IlRegNumber(token);
    if (reg < t.first || reg > t.last) return nullptr;
    const size_t slot = t.records[reg - t.first];
    return slot == 0 ? nullptr : &literals[slot - 1];
  };

  // 1. Marking.
  for (auto& r : literals) r.used.fill(0);
  for (const OperandPosition& p : operands) {
    const uint32_t t = program[p.token];
    const uint32_t type = il::IlRegType(t);
    const Swizzle s = SwizzleOf(program, p);
    const LiteralRecord* old = oldRecord(t);
    // A mixed swizzle needs its vector kept together, so it marks all four components of the first
    // equal record. A broadcast needs one value, which any record of the type may supply; a
    // broadcast selector above 3 marks nothing.
    if (!s.Broadcast()) {
      const Values v = old != nullptr ? old->values : Values{};
      const auto found = byValues.find(TypedValues{type, v});
      if (found != byValues.end()) literals[found->second].used.fill(1);
    } else if (s.selectors[0] < 4) {
      const uint32_t x = old != nullptr ? old->values[s.selectors[0]] : 0;
      const auto found = byValue.find(TypeKey(type, x));
      if (found != byValue.end()) literals[found->second.first].used[found->second.second] = 1;
    }
  }

  // 2. Partition, one register counter for both lists.
  uint32_t next = literals.front().registerNumber;
  std::map<uint32_t, NewList> lists;  // by type
  for (const LiteralRecord& r : literals) {
    // Fully used records are placed first with their components in order, because whole-vector
    // reads are matched on all four values. Single reads can then share them.
    if (std::find(r.used.begin(), r.used.end(), 0) != r.used.end()) continue;
    LiteralRecord fresh = r;
    fresh.registerNumber = next++;
    lists[r.registerType].Add(fresh);
  }
  std::map<uint32_t, std::vector<uint32_t>> pending;
  auto flush = [&](uint32_t type) {
    std::vector<uint32_t>& group = pending[type];
    if (group.empty()) return;
    LiteralRecord fresh;
    fresh.registerType = type;
    fresh.registerNumber = next++;
    for (size_t c = 0; c < group.size(); ++c) fresh.values[c] = group[c];
    lists[type].Add(fresh);
    group.clear();
  };
  // Partly used records give up their marked values to new ones. Say A (1,2,3,4) is read whole, B
  // (5,1,6,7) only for 5 and 6, and C (8,9,5,0) only for 8 and 9: A stays, 5, 6, 8 and 9 form one
  // new record, and three declarations become two.
  for (const LiteralRecord& r : literals) {
    if (std::find(r.used.begin(), r.used.end(), 0) == r.used.end()) continue;
    for (uint32_t c = 0; c < 4; ++c) {
      if (r.used[c] == 0) continue;
      const uint32_t x = r.values[c];
      NewList& list = lists[r.registerType];
      std::vector<uint32_t>& group = pending[r.registerType];
      if (list.byValue.count(x) != 0 || std::find(group.begin(), group.end(), x) != group.end()) continue;
      group.push_back(x);
      if (group.size() == 4) flush(r.registerType);
    }
  }
  // Groups of fewer than four values need a register too, so the remainders are flushed per type.
  flush(kTypeConstant);
  flush(kIlRegLiteral);

  // 3. Only when it saves declarations.
  size_t fresh = 0;
  for (const auto& [type, list] : lists) fresh += list.records.size();
  if (fresh >= literals.size()) return 0;

  // 4. Rewriting.
  for (const OperandPosition& p : operands) {
    uint32_t& t = program[p.token];
    const uint32_t type = il::IlRegType(t);
    const Swizzle s = SwizzleOf(program, p);
    const LiteralRecord* old = oldRecord(t);
    if (old == nullptr) continue;
    NewList& list = lists[type];
    if (s.Broadcast() && s.selectors[0] < 4) {
      const auto found = list.byValue.find(old->values[s.selectors[0]]);
      if (found == list.byValue.end()) continue;
      t = (t & ~0xFFFFu) | (list.records[found->second.first].registerNumber & 0xFFFF);
      if (p.modifier != 0) {
        // Only three bits of each nibble are replaced, and its top bit survives. A value now in
        // component 2 sets all four selectors to 2.
        uint32_t& m = program[p.modifier];
        for (unsigned k = 0; k < 4; ++k) m = (m & ~(7u << (4 * k))) | (found->second.second << (4 * k));
      }
    } else if (!s.Broadcast()) {
      const auto found = list.byValues.find(old->values);
      if (found != list.byValues.end()) t = (t & ~0xFFFFu) | (list.records[found->second].registerNumber & 0xFFFF);
    }
  }
  std::vector<uint32_t> declarations;
  for (uint32_t type : {kTypeConstant, kIlRegLiteral}) {
    for (const LiteralRecord& r : lists[type].records) {
      declarations.push_back(kIlOpDclLiteral);
      declarations.push_back(il::IlOperandToken(type, r.registerNumber));
      declarations.insert(declarations.end(), r.values.begin(), r.values.end());
    }
  }
  // Operand positions index the old layout, so the block is swapped only after every operand has
  // been patched.
  const size_t oldWords = literals.size() * kDeclarationWords;
  program.erase(program.begin() + static_cast<std::ptrdiff_t>(start),
                program.begin() + static_cast<std::ptrdiff_t>(start + oldWords));
  program.insert(program.begin() + static_cast<std::ptrdiff_t>(start), declarations.begin(), declarations.end());
  return static_cast<int32_t>((literals.size() - fresh) * kDeclarationWords);
}

}  // namespace orv::SCL
