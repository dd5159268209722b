// The pattern notation as data: `MATCH => REPLACEMENT` rows parsed by one
// constexpr parser, so a malformed row fails to compile (static_assert on
// ParsePattern(...).error) and the same parse drives the builder at run time.
//
// Match side: `opc(s0, s1, ...)` nodes, the outermost the root; `a|b` lists
// alternative opcodes; a node written as a source is a def-use edge and must
// carry `@n`, its use limit; `t = opc(...)` names an inner result, `d, c =`
// names destinations (`?c` optional, `_` anonymous). Leaves: `a` any operand,
// `#a` an immediate, `a:7|1` kinds, literals (`0`, `-1`, `0x3f`, `1.0`), `?a`
// optional, `-a` and `|a|` modifiers, `a[o=8]`, `a[s=4]`, `a{neg any}`,
// `a{abs any}`, `a{mods}` (a replacement copy also takes the modifiers).
// Fields: `{cond=GE}`, `{omod=1}`, `{clamp=1}`, `{any cond}`, ...
//
// Replacement side: nodes separated by `;`, producers first. A destination
// named like a match result (`d`, `t`) takes that result over; any other is a
// new register `n:kind` (kinds 7-10) with an optional `[s=N]` size. Sources:
// a match variable (a copy of the examined source where it first occurs, or
// `a<n.k>` for match node n, source k), an earlier replacement's register,
// a literal, `#(...)` (a value the hook computes), `-a`, `|a|`.
//
// Match nodes are numbered children first, so the root is the last one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "sc/sv/sc_opcodes.h"

namespace orv::sc::notation {

enum class Error : uint8_t {
  None,
  Syntax,
  UnknownOpcode,
  // Also reported when an opcode list has more than kMaxAlternatives entries.
  TooManyNodes,
  // Also reported for more than 12 sources on one node or more than 4 settings.
  TooManyOperands,
  InnerWithoutLimit,
  UnknownVariable,
  // Also covers an unknown condition name and an unknown word in an operand's braces.
  UnknownField,
  AlternativesTooLong,
  // The register is produced by the same or a later replacement node.
  LaterProducer,
  NewDestinationKind,
  NotAVariable,
};

// A slice of the row's text, kept as offsets, so it is meaningful only together with that text.
// Length 0 means no name.
struct Text {
  uint16_t pos = 0;
  uint16_t len = 0;
};

enum class Form : uint8_t { Variable, Literal, Inner, Computed };

struct Operand {
  Form form = Form::Variable;
  Text name{};
  // 0 when the row gives no kind; `#a` sets 28. In `a:7|1` the kind is 7 and extra[0] is 1.
  int8_t kind = 0;
  uint8_t extraCount = 0;
  int8_t extra[3] = {};
  bool optional = false;
  bool neg = false;
  bool abs = false;
  bool negAny = false;
  bool absAny = false;
  bool copyMods = false;
  bool isFloat = false;
  // Set for hexadecimal literals of more than 8 digits; otherwise hi is 0.
  bool wide = false;
  // -1 in offset or size means the row states none.
  int16_t offset = -1;
  int16_t size = -1;
  uint32_t lo = 0;
  uint32_t hi = 0;
  int8_t inner = -1;     // Inner: match node index
  // -1 means the operand is resolved by name instead of by node and source index.
  int8_t copyNode = -1;  // explicit copy source
  int8_t copySrc = -1;
};

// Class fields a row may set or release.
enum class Field : uint8_t { Cond, Omod, Clamp, Offset0, Offset1, Offset, Offen, Idxen, Glc, Slc, Gds, Denorm, Round, Precise, Lds };

struct FieldName {
  const char* name;
  Field field;
  // OR-ed into Node::release by `{any name}`; the builder puts it into word 0 of the node's mask.
  uint32_t releaseBit;
};

inline constexpr FieldName kFields[] = {
    {"cond", Field::Cond, 0x2},          {"omod", Field::Omod, 0x20},       {"denorm", Field::Denorm, 0x40},
    {"round", Field::Round, 0x80},       {"clamp", Field::Clamp, 0x100},    {"precise", Field::Precise, 0x200},
    {"gds", Field::Gds, 0x1000},         {"offset0", Field::Offset0, 0x2000}, {"offset1", Field::Offset1, 0x8000},
    {"glc", Field::Glc, 0x20000},        {"slc", Field::Slc, 0x40000},      {"idxen", Field::Idxen, 0x80000},
    {"offen", Field::Offen, 0x100000},   {"offset", Field::Offset, 0x200000}, {"lds", Field::Lds, 0x400000},
};

// The index is the condition code, so the order matters, and the lookup in Fields relies on there
// being 13 names.
inline constexpr const char* kConditionNames[] = {"F",  "EQ",  "NE",  "GT",  "GE",  "LT", "LE",
                                                  "LG", "NGT", "NGE", "NLT", "NLE", "NLG"};

struct Setting {
  Field field = Field::Cond;
  int32_t value = 0;
};

// Fixed arrays let the parser run in a constant expression without allocating. The node limit
// applies to each side of the row, while the operand limit is shared by both sides.
inline constexpr int kMaxNodes = 12;
inline constexpr int kMaxOperands = 64;
inline constexpr int kMaxAlternatives = 16;

struct Node {
  uint16_t opcodes[kMaxAlternatives] = {};
  uint8_t opcodeCount = 0;
  // The node's sources are the srcCount consecutive entries of Pattern::ops that start here.
  uint8_t firstSrc = 0;
  uint8_t srcCount = 0;
  uint8_t dstCount = 0;
  bool explicitDsts = false;
  Text dst[2]{};
  bool dstOptional[2] = {};
  // One kind and one size serve the whole node; with two new destinations the last one given
  // applies to both.
  int8_t dstKind = 0;  // replacement: a new register's kind
  int16_t dstSize = 0;
  // -1 when no `@n` was written, which is accepted on the root only.
  int32_t useLimit = -1;
  uint32_t release = 0;
  uint8_t settingCount = 0;
  Setting settings[4]{};
};

struct Pattern {
  Node match[kMaxNodes]{};
  uint8_t matchCount = 0;
  Node repl[kMaxNodes]{};
  uint8_t replCount = 0;
  Operand ops[kMaxOperands]{};
  uint8_t opCount = 0;
  Error error = Error::None;
  uint16_t errorPos = 0;
};

namespace detail {

constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsWord(char c) { return IsAlpha(c) || IsDigit(c); }

// If z is shorter than the slice, its terminator already differs from the word character, so the
// loop does not read past it. The final test rejects a longer z: "of" does not equal "offset".
constexpr bool Equal(const char* s, Text t, const char* z) {
  for (uint16_t i = 0; i < t.len; ++i) {
    if (z[i] != s[t.pos + i]) return false;
  }
  return z[t.len] == '\0';
}
constexpr bool Equal(const char* s, Text a, Text b) {
  if (a.len != b.len) return false;
  for (uint16_t i = 0; i < a.len; ++i) {
    if (s[a.pos + i] != s[b.pos + i]) return false;
  }
  return true;
}

// Run time (the builder parses every row once per compiler): the opcodes by
// mnemonic, sorted once; compile time: a plain scan.
int FindOpcodeSorted(const char* s, Text t);

constexpr int FindOpcode(const char* s, Text t) {
  // Constant evaluation cannot call the sorted lookup, which is not constexpr, so the scan below
  // serves that case.
  if (!std::is_constant_evaluated()) return FindOpcodeSorted(s, t);
  for (uint32_t i = 0; i < kSCOpcodeCount; ++i) {
    if (Equal(s, t, kSCOpcodeRows[i].mnemonic)) return static_cast<int>(i);
  }
  return -1;
}

// A recursive descent parser with one cursor `i` and results stored straight into the Pattern.
// Each rule returns false once an error is recorded, and its callers unwind without reading
// further.
class Parser {
 public:
  constexpr Parser(const char* text, Pattern& out) : s(text), p(out) {}

  constexpr void Run() {
    Skip();
    Node root{};
    if (!MatchNode(root, true)) return;
    Skip();
    if (!(s[i] == '=' && s[i + 1] == '>')) return Fail(Error::Syntax);
    i += 2;
    Skip();
    inRepl = true;
    for (;;) {
      if (p.replCount >= kMaxNodes) return Fail(Error::TooManyNodes);
      // The node is filled in place but counted only once it has parsed, so replCount never
      // includes a broken node.
      Node& n = p.repl[p.replCount];
      if (!ReplNode(n)) return;
      ++p.replCount;
      Skip();
      if (s[i] == ';') {
        ++i;
        Skip();
        continue;
      }
      break;
    }
    if (s[i] != '\0') return Fail(Error::Syntax);
    // Names are checked after the whole text is read, since the checks need every match and
    // replacement node.
    Resolve();
  }

 private:
  constexpr void Fail(Error e) {
    // The first error wins, so failures reported while unwinding do not hide the cause. Errors
    // found by Resolve carry the end of the text as their position.
    if (p.error == Error::None) {
      p.error = e;
      p.errorPos = static_cast<uint16_t>(i);
    }
  }
  constexpr bool Ok() const { return p.error == Error::None; }
  constexpr void Skip() {
    while (s[i] == ' ' || s[i] == '\t' || s[i] == '\n') ++i;
  }
  // May return an empty slice; callers find that out through the lookup that follows or by testing
  // the first character beforehand.
  constexpr Text Word() {
    Text t{static_cast<uint16_t>(i), 0};
    while (IsWord(s[i])) ++i;
    t.len = static_cast<uint16_t>(i - t.pos);
    return t;
  }
  constexpr bool Expect(char c) {
    Skip();
    if (s[i] != c) {
      Fail(Error::Syntax);
      return false;
    }
    ++i;
    Skip();
    return true;
  }
  // Skips no blanks, so a minus must be followed directly by a digit.
  constexpr bool Number(int64_t& v) {
    bool neg = false;
    if (s[i] == '-') {
      neg = true;
      ++i;
    }
    if (!IsDigit(s[i])) {
      Fail(Error::Syntax);
      return false;
    }
    v = 0;
    while (IsDigit(s[i])) v = v * 10 + (s[i++] - '0');
    if (neg) v = -v;
    return true;
  }

  // Whether an opcode list (`a|b|c(`) or a named node (`t =`) starts at i.
  constexpr bool NodeAhead() const {
    // Looks ahead with its own index and leaves the cursor alone. `a|b(` and `t =` are nodes,
    // while `a,` and `a:7|1` stop at a character that makes them leaves. A leading `|`, as in
    // `|a|`, is not a letter and is a leaf too.
    std::size_t j = i;
    for (;;) {
      if (!IsAlpha(s[j])) return false;
      while (IsWord(s[j])) ++j;
      while (s[j] == ' ') ++j;
      if (s[j] == '(') return true;
      if (s[j] == '=' && s[j + 1] != '>') return true;
      if (s[j] != '|') return false;
      ++j;
    }
  }

  constexpr bool Opcodes(Node& n) {
    for (;;) {
      const Text t = Word();
      const int op = FindOpcode(s, t);
      if (op < 0) {
        Fail(Error::UnknownOpcode);
        return false;
      }
      if (n.opcodeCount >= kMaxAlternatives) {
        Fail(Error::TooManyNodes);
        return false;
      }
      n.opcodes[n.opcodeCount++] = static_cast<uint16_t>(op);
      // No blanks are allowed around the bar: after one the list ends, and the source list then
      // expects `(`.
      if (s[i] != '|') return true;
      ++i;
    }
  }

  constexpr bool Destinations(Node& n) {
    // `d =`, `d, ?c =` (only when followed by `=` that is not `=>`).
    const std::size_t save = i;
    // Works on a copy because names are only known to be destinations once `=` appears. Until then
    // `op(a)` looks the same as `d = op(a)`; without an `=` the cursor goes back and n stays
    // untouched.
    Node tmp = n;
    for (;;) {
      Skip();
      bool optional = false;
      if (s[i] == '?') {
        optional = true;
        ++i;
      }
      if (!IsAlpha(s[i])) break;
      const Text t = Word();
      Skip();
      if (s[i] == '(' || s[i] == '|') break;
      if (tmp.dstCount >= 2) break;
      tmp.dst[tmp.dstCount] = t;
      tmp.dstOptional[tmp.dstCount] = optional;
      ++tmp.dstCount;
      // Kinds and sizes are read on the replacement side alone, as in `n:7[s=4] = ...`.
      if (inRepl && s[i] == ':') {
        ++i;
        int64_t k = 0;
        if (!Number(k)) return false;
        tmp.dstKind = static_cast<int8_t>(k);
        if (s[i] == '[') {
          i += 1;
          if (!(s[i] == 's' && s[i + 1] == '=')) {
            Fail(Error::Syntax);
            return false;
          }
          i += 2;
          int64_t size = 0;
          if (!Number(size)) return false;
          tmp.dstSize = static_cast<int16_t>(size);
          if (!Expect(']')) return false;
        }
        Skip();
      }
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] == '=' && s[i + 1] != '>') {
        ++i;
        Skip();
        tmp.explicitDsts = true;
        n = tmp;
        return true;
      }
      break;
    }
    // Not a destination list: the same text is read again as the opcode list.
    i = save;
    return true;
  }

  constexpr bool Fields(Node& n) {
    Skip();
    while (s[i] == '{') {
      ++i;
      for (;;) {
        Skip();
        bool release = false;
        Text t = Word();
        // `any` is a keyword here, so a field cannot have that name.
        if (Equal(s, t, "any")) {
          release = true;
          Skip();
          t = Word();
        }
        // An index, not a pointer: sanitizer builds cannot compare a
        // global's address with null in a constant expression.
        int found = -1;
        for (int k = 0; k < static_cast<int>(std::size(kFields)); ++k) {
          if (Equal(s, t, kFields[k].name)) found = k;
        }
        if (found < 0) {
          Fail(Error::UnknownField);
          return false;
        }
        const FieldName* f = &kFields[found];
        if (release) {
          n.release |= f->releaseBit;
        } else {
          if (!Expect('=')) return false;
          int64_t v = 0;
          if (f->field == Field::Cond) {
            const Text c = Word();
            // Conditions are given by name: `{cond=GE}` stores 4, whereas `{cond=4}` matches no
            // name and fails.
            v = -1;
            for (int k = 0; k < 13; ++k) {
              if (Equal(s, c, kConditionNames[k])) v = k;
            }
            if (v < 0) {
              Fail(Error::UnknownField);
              return false;
            }
          } else if (!Number(v)) {
            return false;
          }
          if (n.settingCount >= 4) {
            Fail(Error::TooManyOperands);
            return false;
          }
          n.settings[n.settingCount++] = Setting{f->field, static_cast<int32_t>(v)};
        }
        Skip();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        if (!Expect('}')) return false;
        break;
      }
      Skip();
    }
    return true;
  }

  constexpr bool Literal(Operand& o, bool negative) {
    o.form = Form::Literal;
    if (s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
      i += 2;
      uint64_t v = 0;
      int digits = 0;
      for (;; ++i, ++digits) {
        const char c = s[i];
        int d = -1;
        if (IsDigit(c)) d = c - '0';
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        v = v * 16 + static_cast<uint64_t>(d);
      }
      if (digits == 0 || digits > 16) {
        Fail(Error::Syntax);
        return false;
      }
      // Two's complement: `-0x1` gives lo = 0xFFFFFFFF.
      if (negative) v = ~v + 1;
      // Width follows the number of digits, not the value: `0x00000000ffffffff` is a 64-bit
      // literal with hi = 0.
      o.wide = digits > 8;
      o.lo = static_cast<uint32_t>(v);
      o.hi = o.wide ? static_cast<uint32_t>(v >> 32) : 0;
      return true;
    }
    uint64_t whole = 0;
    while (IsDigit(s[i])) whole = whole * 10 + static_cast<uint64_t>(s[i++] - '0');
    if (s[i] == '.') {
      ++i;
      double v = static_cast<double>(whole);
      double scale = 0.1;
      while (IsDigit(s[i])) {
        v += scale * (s[i++] - '0');
        scale /= 10;
      }
      if (negative) v = -v;
      o.isFloat = true;
      // A decimal point makes the literal a single-precision float kept as bits: `1.0` gives lo =
      // 0x3F800000. Negating the double first makes `-0.0` keep its sign bit.
      o.lo = std::bit_cast<uint32_t>(static_cast<float>(v));
      return true;
    }
    // `-1` gives lo = 0xFFFFFFFF. Decimal integers keep their low 32 bits and are never wide.
    const uint64_t v = negative ? ~whole + 1 : whole;
    o.lo = static_cast<uint32_t>(v);
    return true;
  }

  // Prefixes are accepted in one order: `?`, `-`, `|`, `#`.
  constexpr bool Leaf(Operand& o) {
    Skip();
    if (s[i] == '?') {
      o.optional = true;
      ++i;
    }
    bool minus = false;
    if (s[i] == '-') {
      minus = true;
      ++i;
    }
    // Before a digit the minus belongs to the value, so neg stays false and `-1` is an immediate
    // rather than a negated 1.
    if (IsDigit(s[i])) return Literal(o, minus) && Suffixes(o);
    o.neg = minus;
    bool abs = false;
    if (s[i] == '|') {
      abs = true;
      ++i;
    }
    o.abs = abs;
    if (s[i] == '#' && s[i + 1] == '(') {
      // A value the replace hook computes.
      o.form = Form::Computed;
      int depth = 0;
      // The first increment steps from `#` onto the opening parenthesis, making the depth 1. The
      // text inside is skipped with its parentheses balanced, so `#(f(x))` ends at the second `)`.
      for (++i; s[i]; ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) break;
      }
      if (s[i] != ')') {
        Fail(Error::Syntax);
        return false;
      }
      ++i;
      // A computed value takes no suffixes, so just the closing bar of `|#(...)|` is left to read.
      return !abs || Close();
    }
    if (s[i] == '#') {
      o.kind = 28;
      ++i;
    }
    if (!IsAlpha(s[i])) {
      Fail(Error::Syntax);
      return false;
    }
    o.form = Form::Variable;
    o.name = Word();
    if (s[i] == ':') {
      ++i;
      int64_t k = 0;
      if (!Number(k) || k < 0 || k > 29) {
        Fail(Error::Syntax);
        return false;
      }
      o.kind = static_cast<int8_t>(k);
      // The digit test tells another kind from the closing bar: in `|a:7|,` the bar ends the
      // absolute value.
      while (s[i] == '|' && IsDigit(s[i + 1])) {
        ++i;
        if (!Number(k) || o.extraCount >= 3) {
          Fail(Error::Syntax);
          return false;
        }
        o.extra[o.extraCount++] = static_cast<int8_t>(k);
      }
    }
    // The bar closes before `<n.k>` and the suffixes, so the written form is `|a|<0.1>{mods}`.
    if (abs && !Close()) return false;
    if (s[i] == '<') {
      ++i;
      int64_t node = 0;
      int64_t src = 0;
      if (!Number(node) || s[i] != '.') {
        Fail(Error::Syntax);
        return false;
      }
      ++i;
      if (!Number(src) || !Expect('>')) return false;
      o.copyNode = static_cast<int8_t>(node);
      o.copySrc = static_cast<int8_t>(src);
    }
    return Suffixes(o);
  }
  constexpr bool Close() {
    if (s[i] != '|') {
      Fail(Error::Syntax);
      return false;
    }
    ++i;
    return true;
  }
  constexpr bool Suffixes(Operand& o) {
    // Suffixes may come in any number and order, without blanks before them; a repeated offset or
    // size replaces the former one.
    for (;;) {
      if (s[i] == '[') {
        ++i;
        const char which = s[i];
        if (!((which == 'o' || which == 's') && s[i + 1] == '=')) {
          Fail(Error::Syntax);
          return false;
        }
        i += 2;
        int64_t v = 0;
        if (!Number(v)) return false;
        (which == 'o' ? o.offset : o.size) = static_cast<int16_t>(v);
        if (s[i] != ']') {
          Fail(Error::Syntax);
          return false;
        }
        ++i;
      } else if (s[i] == '{') {
        ++i;
        Skip();
        const Text a = Word();
        Skip();
        if (Equal(s, a, "mods")) {
          o.copyMods = true;
        } else {
          const Text b = Word();
          if (!Equal(s, b, "any")) {
            Fail(Error::UnknownField);
            return false;
          }
          if (Equal(s, a, "neg")) {
            o.negAny = true;
          } else if (Equal(s, a, "abs")) {
            o.absAny = true;
          } else {
            Fail(Error::UnknownField);
            return false;
          }
        }
        Skip();
        if (s[i] != '}') {
          Fail(Error::Syntax);
          return false;
        }
        ++i;
      } else {
        return true;
      }
    }
  }

  // Parses sources into a local list, then stores them contiguously.
  constexpr bool Sources(Node& n, bool match) {
    // Inner nodes append their own operands to p.ops while this list is still being read.
    // Collecting locally keeps a node's sources contiguous: in `f(g(x), y)` x takes entry 0 and
    // f's two sources take 1 and 2.
    Operand local[12]{};
    uint8_t count = 0;
    if (!Expect('(')) return false;
    if (s[i] != ')') {
      for (;;) {
        Skip();
        if (count >= 12) {
          Fail(Error::TooManyOperands);
          return false;
        }
        Operand& o = local[count++];
        // Nesting exists on the match side only; a replacement uses a named register instead.
        if (match && NodeAhead()) {
          Node inner{};
          if (!MatchNode(inner, false)) return false;
          o.form = Form::Inner;
          // The child was appended last by the call above, so its index is matchCount - 1.
          o.inner = static_cast<int8_t>(p.matchCount - 1);
        } else if (!Leaf(o)) {
          return false;
        }
        Skip();
        if (s[i] == ',') {
          ++i;
          continue;
        }
        break;
      }
    }
    if (!Expect(')')) return false;
    if (p.opCount + count > kMaxOperands) {
      Fail(Error::TooManyOperands);
      return false;
    }
    n.firstSrc = p.opCount;
    n.srcCount = count;
    for (uint8_t k = 0; k < count; ++k) p.ops[p.opCount++] = local[k];
    return true;
  }

  constexpr bool MatchNode(Node& n, bool root) {
    if (!Destinations(n)) return false;
    if (!Opcodes(n)) return false;
    if (!Sources(n, true)) return false;
    if (!Fields(n)) return false;
    Skip();
    if (s[i] == '@') {
      ++i;
      int64_t v = 0;
      if (!Number(v) || v < 0) {
        Fail(Error::Syntax);
        return false;
      }
      n.useLimit = static_cast<int32_t>(v);
    } else if (!root) {
      Fail(Error::InnerWithoutLimit);
      return false;
    }
    // Whether an unnamed result exists is read from the first alternative alone, so the
    // alternatives should agree on having one.
    if (!n.explicitDsts && kSCOpcodeRows[n.opcodes[0]].dstSize > 0) {
      n.dstCount = 1;
      if (root) n.dst[0] = Text{0, 0};  // the root's result is `d`
    }
    if (p.matchCount >= kMaxNodes) {
      Fail(Error::TooManyNodes);
      return false;
    }
    // Appended after its sources were parsed, which gives children lower indices than their parent
    // and puts the root last.
    p.match[p.matchCount++] = n;
    return true;
  }

  constexpr bool ReplNode(Node& n) {
    if (!Destinations(n)) return false;
    if (!Opcodes(n)) return false;
    if (!Sources(n, false)) return false;
    return Fields(n);
  }

  // Whether `name` is a destination of a match node: its index, else -1.
  constexpr int MatchResult(Text name, int* slot) const {
    for (int m = 0; m < p.matchCount; ++m) {
      const Node& n = p.match[m];
      for (int k = 0; k < n.dstCount; ++k) {
        // Same rule as the builder's matchResult; the two must stay in step, or a row accepted
        // here could fail to build.
        const bool rootD = m == p.matchCount - 1 && !n.explicitDsts && k == 0 && Equal(s, name, "d");
        if (rootD || (n.dst[k].len > 0 && Equal(s, name, n.dst[k]))) {
          *slot = k;
          return m;
        }
      }
    }
    return -1;
  }
  constexpr bool MatchVariable(Text name) const {
    for (int m = 0; m < p.matchCount; ++m) {
      const Node& n = p.match[m];
      for (int k = 0; k < n.srcCount; ++k) {
        const Operand& o = p.ops[n.firstSrc + k];
        if (o.form == Form::Variable && Equal(s, name, o.name)) return true;
      }
    }
    return false;
  }

  constexpr void Resolve() {
    int longest = 0;
    for (int m = 0; m < p.matchCount; ++m) {
      if (p.match[m].opcodeCount > longest) longest = p.match[m].opcodeCount;
    }
    for (int r = 0; r < p.replCount; ++r) {
      const Node& n = p.repl[r];
      // With match lists of 3 and 2 opcodes, a replacement list of 3 passes and one of 4 fails.
      if (n.opcodeCount >= 2 && n.opcodeCount > longest) return Fail(Error::AlternativesTooLong);
      for (int k = 0; k < n.dstCount; ++k) {
        int slot = 0;
        if (MatchResult(n.dst[k], &slot) >= 0) continue;
        // A name without a kind has dstKind 0 and fails here, which also catches a misspelt match
        // result.
        if (n.dstKind < 7 || n.dstKind > 10) return Fail(Error::NewDestinationKind);
      }
      for (int k = 0; k < n.srcCount; ++k) {
        const Operand& o = p.ops[n.firstSrc + k];
        if (o.form != Form::Variable) continue;
        if (o.copyNode >= 0) {
          // Checked here because the copy is parsed before the number of match nodes is final on
          // the match side, and the builder indexes with these values directly.
          if (o.copyNode >= p.matchCount || o.copySrc >= p.match[o.copyNode].srcCount) {
            return Fail(Error::UnknownVariable);
          }
          continue;
        }
        int slot = 0;
        if (MatchVariable(o.name) || MatchResult(o.name, &slot) >= 0) continue;
        bool earlier = false;
        bool later = false;
        for (int q = 0; q < p.replCount; ++q) {
          for (int j = 0; j < p.repl[q].dstCount; ++j) {
            // A node's own destination counts as later, so `n:7 = op(n)` is reported as
            // LaterProducer.
            if (Equal(s, o.name, p.repl[q].dst[j])) (q < r ? earlier : later) = true;
          }
        }
        if (earlier) continue;
        return Fail(later ? Error::LaterProducer : Error::UnknownVariable);
      }
    }
  }

  const char* s;
  Pattern& p;
  std::size_t i = 0;
  bool inRepl = false;
};

}  // namespace detail

// Always returns a Pattern; its contents are usable only when error is None.
constexpr Pattern ParsePattern(const char* text) {
  Pattern p{};
  detail::Parser(text, p).Run();
  return p;
}

constexpr bool IsWellFormed(const char* text) { return ParsePattern(text).error == Error::None; }

// A parsed row as the builder reads it: its nodes and operands only.
struct PatternView {
  const Node* match = nullptr;
  const Node* repl = nullptr;
  const Operand* ops = nullptr;
  uint8_t matchCount = 0;
  uint8_t replCount = 0;
  // Starts as Syntax, so a view that was never filled is rejected by the builder.
  Error error = Error::Syntax;
};

// The view owns nothing: p must outlive it.
constexpr PatternView ViewOf(const Pattern& p) { return {p.match, p.repl, p.ops, p.matchCount, p.replCount, p.error}; }

// A parse kept at its own size, for tables parsed at compile time.
template <std::size_t M, std::size_t R, std::size_t O>
struct CompactPattern {
  // M, R and O must be at least the parse's node and operand counts. The counts are copied
  // unchanged, and readers rely on them to index these arrays.
  Node match[M]{};
  Node repl[R]{};
  Operand ops[O]{};
  uint8_t matchCount = 0;
  uint8_t replCount = 0;
  Error error = Error::Syntax;

  constexpr explicit CompactPattern(const Pattern& p) : matchCount(p.matchCount), replCount(p.replCount), error(p.error) {
    for (std::size_t k = 0; k < p.matchCount && k < M; ++k) match[k] = p.match[k];
    for (std::size_t k = 0; k < p.replCount && k < R; ++k) repl[k] = p.repl[k];
    for (std::size_t k = 0; k < p.opCount && k < O; ++k) ops[k] = p.ops[k];
  }
  // Points into this object, so the table that holds it must live as long as the view is used.
  constexpr PatternView View() const { return {match, repl, ops, matchCount, replCount, error}; }
};

}  // namespace orv::sc::notation
