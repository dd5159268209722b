/*
 * Stores what a program declares and hands out the numbers its bindings are known by. The parser
 * functions look at the scanner's current token, check the name and then use the variable table,
 * reporting trouble through the scanner. A variable's bindings are obtained from NextBinding, one
 * call per element, and filled in by the caller. AddBinding and AppendBinding later place such
 * bindings in a table and write the slot back into them. Slots and constant indices are positions
 * in their tables, so entries must not be reordered or removed.
 */
#include "arb/arb_variables.h"

#include <array>

#include "arb/arb_parser.h"

namespace orv::arb {
namespace {

// The lists differ by stage: "vertex" is free as a name in a fragment program, and "fragment" and
// "texture" are free in a vertex program.
constexpr std::array<std::string_view, 4> kReservedVertex = {"program", "result", "state", "vertex"};
constexpr std::array<std::string_view, 5> kReservedFragment = {"fragment", "program", "result", "state", "texture"};

bool Reserved(ArbStage stage, std::string_view name) {
  if (stage == ArbStage::kVertex) {
    for (std::string_view r : kReservedVertex)
      if (r == name) return true;
  } else {
    for (std::string_view r : kReservedFragment)
      if (r == name) return true;
  }
  return false;
}

}  // namespace

ArbInstructionBuffer::ArbInstructionBuffer() {
  records_.reserve(kInitialCapacity);
  bytes_.reserve(kInitialCapacity);
}

// Adds a record and its byte together, which keeps the two lists equally long. Growth past the
// reserved capacity can move the records, so do not hold the returned reference across another
// Append.
ArbInstruction& ArbInstructionBuffer::Append() {
  bytes_.push_back(0);
  return records_.emplace_back();
}

// Null has two meanings: the name is unknown, or it is an alias without a target. Declared tells
// them apart.
ArbVariable* ArbVariableTable::Find(std::string_view name) const {
  if (auto it = byName_.find(name); it != byName_.end()) return it->second;
  if (auto it = aliasByName_.find(name); it != aliasByName_.end()) return it->second->target;
  return nullptr;
}

bool ArbVariableTable::Declared(std::string_view name) const {
  return byName_.contains(name) || aliasByName_.contains(name);
}

ArbVariable& ArbVariableTable::AddNamed(std::uint32_t start, std::uint32_t length) {
  ArbVariable& v = named_.emplace_back();
  v.nameStart = start;
  v.nameLength = length;
  // The key is cut from the text by start and length, so both must be set before this line.
  // emplace leaves an existing entry for the same name alone.
  byName_.emplace(Name(v), &v);
  return v;
}

ArbVariable& ArbVariableTable::AddAnonymous() { return anonymous_.emplace_back(); }

ArbAlias& ArbVariableTable::AddAlias(std::uint32_t start, std::uint32_t length) {
  ArbAlias& a = aliases_.emplace_back();
  a.nameStart = start;
  a.nameLength = length;
  aliasByName_.emplace(Name(a), &a);
  return a;
}

std::optional<std::uint32_t> ArbConstantTable::Add(const ArbVector4& v) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const ArbVector4& e = entries_[i];
    if (e[0] == v[0] && e[1] == v[1] && e[2] == v[2] && e[3] == v[3]) return static_cast<std::uint32_t>(i);
  }
  // Checked after the search, so a full table still gives the index of a constant it already
  // holds.
  if (entries_.size() >= limit_) return std::nullopt;
  entries_.push_back(v);
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

ArbVariable* LookupVariable(ArbParser& parser) {
  ArbScanner& scanner = parser.Scanner();
  if (scanner.Kind() != ArbTokenKind::kName) {
    scanner.Fail("invalid variable name");
    return nullptr;
  }
  return parser.Variables().Find(scanner.TokenText());
}

ArbVariable* DeclareVariableName(ArbParser& parser) {
  ArbScanner& scanner = parser.Scanner();
  if (scanner.Kind() != ArbTokenKind::kName) {
    scanner.FailInternal();
    return nullptr;
  }
  const std::string_view name = scanner.TokenText();
  if (Reserved(parser.Input().stage, name)) {
    scanner.Fail("reserved variable name");
    return nullptr;
  }
  // Asks Declared and not Find, because an alias with a null target would look like a free name.
  if (parser.Variables().Declared(name)) {
    scanner.Fail("redeclared variable name");
    return nullptr;
  }
  return &parser.Variables().AddNamed(scanner.Token().start, scanner.Token().length);
}

ArbVariable& NewAnonymousVariable(ArbParser& parser) { return parser.Variables().AddAnonymous(); }

// With an array of size 2, the first two calls return elements 0 and 1 and the third fails.
// Elements live in a vector, so a returned reference is good only until the next call for that
// variable.
ArbBinding& NextBinding(ArbParser& parser, ArbVariable& variable) {
  ArbBinding* binding = &variable.own;
  if (variable.isArray) {
    // Elements are made as they are bound: a declared size costs nothing
    // until its initialisers are written.
    if (variable.elementsBound < variable.arraySize) {
      binding = &variable.elements.emplace_back();
      ++variable.elementsBound;
    } else {
      // The pointer still refers to the variable's own binding, so the caller gets something valid
      // to write to after the error.
      parser.Scanner().Fail("too many array initializers");
    }
  }
  *binding = ArbBinding{};
  // Must follow the reset, which would clear it.
  binding->inIndexedArray = variable.relativelyAddressed;
  return *binding;
}

std::uint32_t AddConstant(ArbParser& parser, const ArbVector4& v) {
  if (std::optional<std::uint32_t> index = parser.Constants().Add(v)) return *index;
  parser.Scanner().Fail("too many constants");
  return 0;
}

ArbVariable& NewLiteralParameter(ArbParser& parser, const ArbVector4& v, ArbBindingCode code) {
  ArbVariable& variable = NewAnonymousVariable(parser);
  ArbBinding& binding = NextBinding(parser, variable);
  binding.kind = ArbBindingKind::kParam;
  binding.code = code;
  binding.index = AddConstant(parser, v);
  return variable;
}

ArbVariable& NewInternalTemporary(ArbParser& parser) {
  ArbVariable& variable = NewAnonymousVariable(parser);
  variable.own.kind = ArbBindingKind::kTemp;
  variable.own.code = kCodeTemp;
  return variable;
}

// Kind, address and offset are not compared: two relative bindings through different address
// variables match when these four fields agree.
std::int32_t FindBinding(const std::vector<ArbBinding>& table, const ArbBinding& binding) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    const ArbBinding& e = table[i];
    if (e.code == binding.code && e.index == binding.index && e.subIndex == binding.subIndex &&
        e.relative == binding.relative)
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t AppendBinding(ArbScanner& scanner, std::vector<ArbBinding>& table, std::uint32_t limit,
                           std::string_view message, ArbBinding& binding) {
  if (table.size() >= limit) {
    scanner.Fail(message);
    return -1;
  }
  // The number is set before the copy is pushed, so the table entry carries it too. With 5 entries
  // the new one gets 5.
  binding.assigned = static_cast<std::uint32_t>(table.size());
  table.push_back(binding);
  return static_cast<std::int32_t>(binding.assigned);
}

std::int32_t AddBinding(ArbScanner& scanner, std::vector<ArbBinding>& table, std::uint32_t limit,
                        std::string_view message, ArbBinding& binding) {
  const std::int32_t found = FindBinding(table, binding);
  if (found < 0) return AppendBinding(scanner, table, limit, message, binding);
  // A match only numbers the caller's binding; the table does not grow, so this works even when it
  // is full.
  binding.assigned = static_cast<std::uint32_t>(found);
  return found;
}

}  // namespace orv::arb
