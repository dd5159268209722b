// The variable table of an ARB program: named variables (declaration order),
// anonymous variables (literal parameters, temporaries of expansions and
// internal variables), aliases, and the literal-constant table.
//
// Contract:
// - Entries are never removed and never move (deque storage), so records
//   refer to them by pointer for the life of the parser.
// - Names are spans of the scanner's text copy; lookups are by bytes, exact
//   and case-sensitive, in time independent of the number of declarations.
// - A name sees only what was declared before it; a variable wins over an
//   alias of the same name (a redeclared alias is still added).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "arb/arb_records.h"
#include "arb/arb_token.h"

namespace orv::arb {

class ArbParser;
class ArbScanner;

struct ArbVariable {
  std::uint32_t nameStart = 0;
  std::uint32_t nameLength = 0;      // 0: anonymous
  bool isArray = false;
  std::uint32_t arraySize = 0;       // elements of an array
  std::uint32_t elementsBound = 0;   // elements given a binding so far
  bool relativelyAddressed = false;  // read or written through an address register
  bool isShort = false;              // SHORT TEMP / SHORT OUTPUT (fragment)
  bool skipAllocation = false;       // the resource stage ignores it
  ArbBinding own;                    // the binding of a variable that is no array
  std::vector<ArbBinding> elements;  // an array's bindings, as many as are bound

  bool Anonymous() const { return nameLength == 0; }
  // Element `i` of an array, else (no array, or no such element) the own binding.
  ArbBinding& Binding(std::uint32_t i = 0) { return isArray && i < elements.size() ? elements[i] : own; }
  const ArbBinding& Binding(std::uint32_t i = 0) const {
    return isArray && i < elements.size() ? elements[i] : own;
  }
  ArbBindingKind Kind() const { return Binding().kind; }
};

struct ArbAlias {
  std::uint32_t nameStart = 0;
  std::uint32_t nameLength = 0;
  ArbVariable* target = nullptr;     // null until resolved (or when unresolved)
};

class ArbVariableTable {
 public:
  // `text` is the scanner's text copy; it must outlive the table.
  explicit ArbVariableTable(std::string_view text) : text_(text) {}
  // The name maps point into the table's own lists.
  ArbVariableTable(const ArbVariableTable&) = delete;
  ArbVariableTable& operator=(const ArbVariableTable&) = delete;

  // A named variable, or an alias's target (which may be null).
  ArbVariable* Find(std::string_view name) const;
  // True when a variable or an alias has this name.
  bool Declared(std::string_view name) const;

  ArbVariable& AddNamed(std::uint32_t start, std::uint32_t length);
  ArbVariable& AddAnonymous();
  ArbAlias& AddAlias(std::uint32_t start, std::uint32_t length);

  std::string_view Name(const ArbVariable& v) const { return text_.substr(v.nameStart, v.nameLength); }
  std::string_view Name(const ArbAlias& a) const { return text_.substr(a.nameStart, a.nameLength); }

  const std::deque<ArbVariable>& Named() const { return named_; }
  std::deque<ArbVariable>& Named() { return named_; }
  const std::deque<ArbVariable>& Anonymous() const { return anonymous_; }
  std::deque<ArbVariable>& Anonymous() { return anonymous_; }
  const std::deque<ArbAlias>& Aliases() const { return aliases_; }

 private:
  std::string_view text_;
  std::deque<ArbVariable> named_;
  std::deque<ArbVariable> anonymous_;
  std::deque<ArbAlias> aliases_;
  // Names are a few bytes: an inline hash and compare beat the library's
  // general ones, which the operand lookups of every statement pay for.
  struct NameHash {
    std::size_t operator()(std::string_view name) const {
      std::size_t h = 14695981039346656037ull;
      for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      return h;
    }
  };
  struct NameEqual {
    bool operator()(std::string_view a, std::string_view b) const { return ArbSameBytes(a, b); }
  };
  std::unordered_map<std::string_view, ArbVariable*, NameHash, NameEqual> byName_;  // first declaration wins
  std::unordered_map<std::string_view, ArbAlias*, NameHash, NameEqual> aliasByName_;
};

using ArbVector4 = std::array<float, 4>;

// Literal constants: deduplicated by comparing the four floats (0.0 equals
// -0.0; a NaN equals nothing); room for `limit` entries.
class ArbConstantTable {
 public:
  explicit ArbConstantTable(std::uint32_t limit) : limit_(limit) {}
  // The index of an equal or a new entry; nullopt when the table is full.
  std::optional<std::uint32_t> Add(const ArbVector4& v);
  const std::vector<ArbVector4>& Entries() const { return entries_; }
  std::uint32_t Limit() const { return limit_; }

 private:
  std::uint32_t limit_;
  std::vector<ArbVector4> entries_;
};

// Parser rules over the table. Each reads the current token; an error is
// recorded through the scanner (first error wins) and the parse then sees
// the end of the text.

// The variable named by the current token (an alias gives its target), or
// null; "invalid variable name" when the token is no name.
ArbVariable* LookupVariable(ArbParser& parser);
// Declares the current token's name; null after "internal error" (no name),
// "reserved variable name" or "redeclared variable name". Consumes nothing.
ArbVariable* DeclareVariableName(ArbParser& parser);
ArbVariable& NewAnonymousVariable(ArbParser& parser);
// The binding to fill for the variable's next element (its own binding when
// it is no array); "too many array initializers" when the array is full.
// The binding is reset to unbound.
ArbBinding& NextBinding(ArbParser& parser, ArbVariable& variable);
// The constant-table index of `v`; "too many constants" (and 0) when full.
std::uint32_t AddConstant(ArbParser& parser, const ArbVector4& v);
// A literal parameter: an anonymous PARAM bound to the constant `v`
// (`code` kCodeLiteral or kCodeLoopConstant).
ArbVariable& NewLiteralParameter(ArbParser& parser, const ArbVector4& v, ArbBindingCode code = kCodeLiteral);
// An anonymous temporary for an expansion.
ArbVariable& NewInternalTemporary(ArbParser& parser);

// The binding-table insert of the resource stage: the index of an equal entry
// (code, index, sub-index, relative flag) or of a new one; -1 after
// failing with `message` when the table holds `limit` entries. Sets the
// binding's assigned number.
std::int32_t AddBinding(ArbScanner& scanner, std::vector<ArbBinding>& table, std::uint32_t limit,
                        std::string_view message, ArbBinding& binding);
// The index of the entry with the same state, or -1.
std::int32_t FindBinding(const std::vector<ArbBinding>& table, const ArbBinding& binding);
// A new entry whatever the table holds; -1 after failing with `message` when
// it holds `limit` entries. Sets the binding's assigned number.
std::int32_t AppendBinding(ArbScanner& scanner, std::vector<ArbBinding>& table, std::uint32_t limit,
                           std::string_view message, ArbBinding& binding);

}  // namespace orv::arb
