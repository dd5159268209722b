// Preprocessor context: creation, directive dispatch, conditional groups
// and #if expressions, and the #line, #pragma, #error, #version and
// #extension directives.
#include "glsl/parse/pp_context.h"

#include <climits>
#include <string>
#include <vector>

#include "glsl/parse/pp_callbacks.h"
#include "glsl/parse/pp_macros.h"

namespace orv::glsl::pp {

namespace {

constexpr int kSupportedVersions[] = {100, 110, 120, 130, 140, 150, 330, 400, 410, 420};

// A higher precedence binds tighter. Operators of equal precedence group from the left, because
// Evaluate takes only those strictly above its minimum.
struct BinaryOperator {
  int code;
  int precedence;
};

constexpr BinaryOperator kBinaryOperators[] = {
    {kPpOrOr, 2}, {kPpAndAnd, 3}, {'|', 4}, {'^', 5}, {'&', 6}, {kPpEq, 7}, {kPpNe, 7},
    {'>', 8},     {kPpGe, 8},     {'<', 8}, {kPpLe, 8}, {kPpShl, 9}, {kPpShr, 9}, {'+', 10},
    {'-', 10},    {'*', 11},      {'/', 11}, {'%', 11},
};

// Above every binary operator, so the operand of a sign or a negation ends before any binary
// operator that follows it.
constexpr int kUnaryPrecedence = 12;

const BinaryOperator* FindBinary(int code) {
  for (const BinaryOperator& op : kBinaryOperators)
    if (op.code == code) return &op;
  return nullptr;
}

// Combines two #if operands; false for a division the evaluator must not
// carry out.
bool ApplyBinary(int code, int32_t a, int32_t b, int32_t& r) {
  // Shifts, sums, differences and products go through unsigned values so that overflow wraps
  // instead of being undefined. Both operands are already evaluated when this runs, so || and &&
  // do not short-circuit.
  const uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
  switch (code) {
    case kPpOrOr: r = (a || b); return true;
    case kPpAndAnd: r = (a && b); return true;
    case '|': r = a | b; return true;
    case '^': r = a ^ b; return true;
    case '&': r = a & b; return true;
    case kPpEq: r = (a == b); return true;
    case kPpNe: r = (a != b); return true;
    case '>': r = (a > b); return true;
    case kPpGe: r = (a >= b); return true;
    case '<': r = (a < b); return true;
    case kPpLe: r = (a <= b); return true;
    // The count is taken modulo 32, so 1 << 33 gives 2; a shift by 32 or more would be undefined.
    case kPpShl: r = static_cast<int32_t>(ua << (ub & 31)); return true;
    case kPpShr: r = a >> (ub & 31); return true;
    case '+': r = static_cast<int32_t>(ua + ub); return true;
    case '-': r = static_cast<int32_t>(ua - ub); return true;
    case '*': r = static_cast<int32_t>(ua * ub); return true;
    case '/':
    case '%':
      // Besides zero, INT32_MIN / -1 is refused because its result does not fit in 32 bits and can
      // trap on some processors.
      if (b == 0 || (a == INT32_MIN && b == -1)) return false;
      r = code == '/' ? a / b : a % b;
      return true;
    default:
      return false;
  }
}

int32_t ApplyUnary(int code, int32_t v) {
  switch (code) {
    // Subtracting from unsigned zero lets INT32_MIN negate to itself without signed overflow.
    case '-': return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
    case '~': return ~v;
    case '!': return !v;
    default: return v;
  }
}

}  // namespace

// Directive handlers; a friend of the context so the context's header stays
// about the context itself.
class PpDirectives {
 public:
  // Skip's result when it stopped at an #elif to evaluate.
  static constexpr int kElifPending = -3;

  PpDirectives(PpContext& ctx, PpToken& token) : c_(ctx), t_(token) {}

  // Handles what follows the '#'. Handlers may stop in the middle of a line and return the token
  // they stopped at; the DropLine below then reads the rest. The result is therefore '\n', -1 at
  // the end of input, or 0 when a 0 token or a handler ended the directive. A lone '#' goes
  // straight through as an empty directive.
  int Read() {
    int code = Next();
    if (code == kPpIdent) {
      const PpNameAtoms& n = c_.names_;
      const int32_t atom = t_.atom;
      if (atom == n.define) code = DefineDirective(c_, t_);
      else if (atom == n.else_) code = Else();
      else if (atom == n.elif) code = Elif();
      else if (atom == n.endif) code = Endif();
      else if (atom == n.if_) code = If();
      else if (atom == n.ifdef) code = Ifdef(true);
      else if (atom == n.ifndef) code = Ifdef(false);
      else if (atom == n.line) code = Line();
      else if (atom == n.pragma) code = Pragma();
      else if (atom == n.undef) code = UndefDirective(c_, t_);
      else if (atom == n.error) code = Error();
      else if (atom == n.version) code = Version();
      else if (atom == n.extension) code = Extension();
      else {
        c_.Report1(110, c_.atoms_.GetAtomText(atom));
        code = Next();
      }
    }
    if (code != '\n') code = DropLine(code);
    // Set after the handler has run, so a leading #version does not count itself as an earlier
    // token, while any directive before it does.
    c_.sawToken = true;
    return code;
  }

  // Opens a group and leaves the input at the first branch to be kept, or behind the #endif if
  // there is none. Ifdef also calls this when its skipped group reaches an #elif, with the input
  // standing right after that word.
  int If() {
    ++c_.elseLevel_;
    if (++c_.ifDepth > PpLimits::kMaxIfDepth) {
      c_.Report(72);
      return 0;
    }
    // Each #elif met while skipping is evaluated as a new #if, in this loop
    // rather than by recursion, so long #elif chains cost no stack.
    for (;;) {
      int32_t r = 0;
      bool e = false;
      int code = Evaluate(Next(), 0, r, e, 0);
      if (code != '\n') {
        c_.Report(64);
        code = DropLine(code);
      }
      // Fail sets r to 0, so e has to be tested as well: a group whose expression is faulty is
      // kept, not skipped.
      if (r != 0 || e) return code;
      code = Skip(true);
      if (code != kElifPending) return code;
      // Skip took both counters down before returning kElifPending, so this restores the level the
      // group had and does not nest deeper.
      ++c_.elseLevel_;
      if (++c_.ifDepth > PpLimits::kMaxIfDepth) {
        c_.Report(72);
        return 0;
      }
    }
  }

 private:
  int Next() { return c_.ScanToken(t_); }

  // Reads up to the end of the line; returns '\n', -1, or 0 when a 0 token
  // stands in the way.
  int DropLine(int code) {
    while (code != '\n' && code != -1 && code != 0) code = Next();
    return code;
  }

  // Reports a message of a directive whose line end was already read at the
  // directive's own line.
  void ReportOnDirectiveLine(int id) {
    c_.PreviousLine();
    c_.Report(id);
    c_.NextLine();
  }

  // The predefined names are not macros: __LINE__, __FILE__ and __VERSION__
  // are always defined, the profile and precision names exactly when their
  // value is 1.
  bool Defined(int32_t atom) {
    const PpNameAtoms& n = c_.names_;
    if (atom == n.lineMacro || atom == n.fileMacro || atom == n.versionMacro) return true;
    if ((atom == n.fragmentPrecisionHigh && c_.GetVersion() >= 130) ||
        (atom == n.coreProfile && c_.GetVersion() >= 150 && c_.GetProfile() == 0) ||
        (atom == n.compatibilityProfile && c_.GetVersion() >= 150 && c_.GetProfile() == 1))
      return true;
    const PpMacro* m = c_.Macros().LookUp(atom);
    // An entry can remain in the table with kUndefined set, so finding one is not enough.
    return m && !(m->flags & PpMacro::kUndefined);
  }

  // Read gets here only when the branch before the #else was being kept, so everything from here
  // to the matching #endif is skipped. An #else that ends a skipped branch is handled inside Skip.
  int Else() {
    if (c_.ElseSeen(c_.elseLevel_)) {
      c_.Report(70);
      c_.ifDepth = 0;
      c_.sawToken = true;
      return 0;
    }
    c_.ElseSeen(c_.elseLevel_) = 1;
    if (c_.ifDepth == 0) {
      c_.Report(78);
      c_.errorFlag = true;
    }
    int code = Next();
    if (code != '\n') {
      c_.Report(63);
      code = DropLine(code);
    }
    if (code == -1) return -1;
    return Skip(false);
  }

  // As with Else, the branch before was kept, so the expression is dropped without being evaluated
  // and the remaining branches are skipped.
  int Elif() {
    if (c_.ifDepth == 0) {
      c_.Report(79);
      c_.errorFlag = true;
    }
    if (DropLine(Next()) == -1) return -1;
    return Skip(false);
  }

  int Endif() {
    // The flag must be cleared before the level goes down, or the next group opened at this level
    // would have its first #else reported as a duplicate.
    c_.ElseSeen(c_.elseLevel_) = 0;
    if (c_.elseLevel_ > 0) --c_.elseLevel_;
    if (c_.ifDepth > 0) {
      --c_.ifDepth;
    } else {
      c_.Report(80);
      c_.errorFlag = true;
    }
    return DropLine(Next());
  }

  int Ifdef(bool wanted) {
    int code = Next();
    if (++c_.ifDepth > PpLimits::kMaxIfDepth) {
      c_.Report(72);
      return 0;
    }
    ++c_.elseLevel_;
    if (code != kPpIdent) {
      c_.Report(73);
      return code;
    }
    const bool defined = Defined(t_.atom);
    // The name's atom was used in the line above because this read overwrites the token.
    code = Next();
    if (code != '\n') {
      c_.Report(65);
      code = DropLine(code);
    }
    if (defined == wanted) return code;
    if (code == -1) return -1;
    code = Skip(true);
    // Skip has already closed this group in the counters, and If opens it again as it evaluates
    // the #elif expression.
    return code == kElifPending ? If() : code;
  }

  // Skips the rest of a group whose condition failed (elseWanted) or whose
  // branch was already taken.
  int Skip(bool elseWanted) {
    const PpNameAtoms& n = c_.names_;
    // Counts the groups opened inside the skipped text. For a nested #if, its #endif and then the
    // outer #endif it goes 1, 0, -1, and the negative value marks the #endif that ends the skipped
    // group.
    int depth = 0;
    for (;;) {
      int code = Next();
      if (code == -1) return -1;
      // Only a '#' that is the first token of a line starts a directive; other lines are dropped
      // whole.
      if (code != '#') {
        if (DropLine(code) == -1) return -1;
        continue;
      }
      code = Next();
      if (code != kPpIdent) {
        if (DropLine(code) == -1) return -1;
        continue;
      }
      const int32_t atom = t_.atom;
      if (atom == n.if_ || atom == n.ifdef || atom == n.ifndef) {
        // Nested groups are counted without evaluating their conditions, and also without the
        // depth check, so the level may pass the limit here; ElseSeen grows to match.
        ++c_.ifDepth;
        ++c_.elseLevel_;
        ++depth;
      } else if (atom == n.endif) {
        c_.ElseSeen(c_.elseLevel_) = 0;
        if (c_.elseLevel_ > 0) --c_.elseLevel_;
        if (--depth < 0) {
          if (c_.ifDepth > 0) --c_.ifDepth;
          // The rest of the #endif line is still unread. The returned identifier code makes Read
          // drop it.
          return code;
        }
        if (c_.ifDepth > 0) --c_.ifDepth;
      } else if (elseWanted && depth == 0 && atom == n.else_) {
        code = Next();
        if (code != '\n') {
          c_.Report(63);
          code = DropLine(code);
        }
        // The #else branch is the one to keep, so reading resumes on the line after it with the
        // group still open.
        return code;
      } else if (elseWanted && depth == 0 && atom == n.elif) {
        // Closes the group in both counters because the caller continues through If's counting,
        // which opens it again.
        if (c_.ifDepth > 0) {
          --c_.ifDepth;
          if (c_.elseLevel_ > 0) --c_.elseLevel_;
        }
        return kElifPending;
      } else if (atom == n.else_) {
        // Reached for nested groups and when no branch is wanted any more; the #else does not stop
        // the skipping but is still checked for duplicates.
        if (c_.ElseSeen(c_.elseLevel_)) {
          c_.Report(70);
          c_.errorFlag = true;
        } else {
          c_.ElseSeen(c_.elseLevel_) = 1;
        }
      }
      if (DropLine(Next()) == -1) return -1;
    }
  }

  // Hands the code back unchanged so that the callers can drop the line from there. They return at
  // once when e is set, so error 71 is reported once per expression.
  int Fail(int code, int32_t& r, bool& e) {
    c_.Report(71);
    e = true;
    r = 0;
    return code;
  }

  // Evaluates one #if operand and the binary operators above `minPrecedence`
  // that follow it; returns the token after them.
  int Evaluate(int code, int minPrecedence, int32_t& r, bool& e, int depth) {
    // Nested parentheses, signs and right-hand operands each recurse, so the depth is bounded to
    // protect the stack.
    if (depth > PpLimits::kMaxExpressionDepth) return Fail(code, r, e);
    // Loops only for macros: after an expansion the operand is read again from the replaced input.
    for (;;) {
      if (code == kPpIdent && t_.atom != c_.names_.defined) {
        if (c_.MacroExpand(t_.atom, t_)) {
          if (c_.aborted) return Fail(0, r, e);
          code = Next();
          continue;
        }
        // A name that does not expand counts as 0.
        r = 0;
        code = Next();
        break;
      }
      // The name after "defined" is taken straight from the scanner and never passed to
      // MacroExpand, so a macro is tested, not replaced. Both forms, with and without parentheses,
      // are accepted.
      if (code == kPpIdent) {  // defined
        code = Next();
        const bool paren = code == '(';
        if (paren) code = Next();
        if (code != kPpIdent) return Fail(code, r, e);
        r = Defined(t_.atom) ? 1 : 0;
        code = Next();
        if (paren) {
          if (code != ')') return Fail(code, r, e);
          code = Next();
        }
        break;
      }
      if (code == kPpInt) {
        r = t_.value;
        code = Next();
        break;
      }
      if (code == '(') {
        // Parentheses start over at precedence 0, so the inner call runs up to the closing one.
        code = Evaluate(Next(), 0, r, e, depth + 1);
        if (e) return code;
        if (code != ')') return Fail(code, r, e);
        code = Next();
        break;
      }
      if (code == '+' || code == '-' || code == '~' || code == '!') {
        const int op = code;
        // In -2 * 3 the inner call returns after the 2, the sign is applied, and the loop below
        // multiplies -2 by 3.
        code = Evaluate(Next(), kUnaryPrecedence, r, e, depth + 1);
        if (e) return code;
        r = ApplyUnary(op, r);
        break;
      }
      return Fail(code, r, e);
    }
    while (code != ')' && code != '\n') {
      const BinaryOperator* op = FindBinary(code);
      // In 1 + 2 * 3 the right side of + is evaluated with minimum 10; * has 11, so it is taken
      // there and gives 6, then 7. In 8 - 4 - 2 the second - does not exceed 10, so the inner call
      // returns 4 and this loop computes 4, then 2.
      if (!op || op->precedence <= minPrecedence) break;
      int32_t rhs = 0;
      code = Evaluate(Next(), op->precedence, rhs, e, depth + 1);
      if (e) return code;
      // r is both the left operand and the result; the operand is passed by value, so writing the
      // result cannot disturb it.
      if (!ApplyBinary(op->code, r, rhs, r)) {
        // The line end after the operand is already read: report on the
        // directive's line.
        if (code == '\n') c_.PreviousLine();
        Fail(code, r, e);
        if (code == '\n') c_.NextLine();
        return code;
      }
    }
    return code;
  }

  int Line() {
    int code = Next();
    if (code == '\n') {
      ReportOnDirectiveLine(74);
      return code;
    }
    if (code != kPpInt) {
      c_.Report(74);
      return code;
    }
    c_.SetLine(t_.value - 1);
    code = Next();
    if (code == kPpInt) {
      c_.SetStringNumber(t_.value);
      code = Next();
    }
    if (code != '\n') c_.Report(74);
    return code;
  }

  int Pragma() {
    int code = Next();
    if (code == '\n') {
      ReportOnDirectiveLine(75);
      return code;
    }
    // Collects the line as separate words for HandlePragma, numbers in their written form. If the
    // input ends before the line does, 104 is reported and the words are discarded.
    std::vector<std::string> words;
    while (code != '\n') {
      if (code == -1 || code == 0) {
        c_.Report(104);
        return -1;
      }
      if (code == kPpInt || code == kPpFloat) words.push_back(t_.text);
      else if (code == kPpIdent) words.emplace_back(c_.atoms_.GetAtomText(t_.atom));
      else words.emplace_back(1, static_cast<char>(code));
      code = Next();
    }
    if (TParseState* state = c_.ParseState()) HandlePragma(*state, words);
    return '\n';
  }

  int Error() {
    // Reads characters instead of tokens, so the message keeps its text as written after the
    // leading blanks.
    int c = c_.GetChar(t_);
    while (c == ' ' || c == '\t' || c == '\r') c = c_.GetChar(t_);
    std::string text;
    while (c != '\n' && c != -1) {
      // Characters beyond the limit are dropped but still read, since the loop has to reach the
      // line end.
      if (text.size() < kMaxStringLength) text.push_back(static_cast<char>(c));
      c = c_.GetChar(t_);
    }
    c_.UngetChar(c, t_);
    c_.AppendErrorText(text);
    c_.Report1(102, c_.GetErrorText());  // the pushed-back line end keeps the directive's line
    c_.ClearErrorText();
    c_.errorFlag = true;
    // The line end is back in the input for the next scan; this result only tells Read that
    // nothing is left to drop.
    return '\n';
  }

  int Version() {
    int code = Next();
    // Reported, but the directive is still carried out.
    if (c_.sawToken) c_.Report(105);
    if (code == '\n') {
      ReportOnDirectiveLine(76);
      return code;
    }
    // Stays 0 for a number that is not in kSupportedVersions, so a profile word after it reports
    // 308.
    int version = 0;
    if (code != kPpInt) {
      c_.Report(76);
      c_.Report(106);
    } else {
      for (int v : kSupportedVersions)
        if (v == t_.value) version = v;
      if (version) {
        if (TParseState* state = c_.ParseState()) SetShaderVersion(*state, version);
      } else {
        c_.Report(106);
      }
    }
    code = Next();
    if (code == '\n') return code;
    if (code == kPpIdent) {
      // Compares the number written on the line, not the state's version, which SetShaderVersion
      // may have replaced. So "150 core" sets the profile, and "120 core" reports 308.
      if (version >= 150) c_.SetProfile(c_.atoms_.GetAtomText(t_.atom));
      else c_.Report(308);
      code = Next();
      if (code != '\n') c_.Report(76);
      return code;
    }
    c_.Report(76);
    return code;
  }

  int Extension() {
    int code = Next();
    if (code == '\n') {
      ReportOnDirectiveLine(107);
      return code;
    }
    // A first token that is not a name is reported but does not end the directive; its atom text
    // stands in as the name.
    if (code != kPpIdent) c_.Report(77);
    // Extension names are at most 79 characters.
    std::string name = code == kPpIdent ? c_.atoms_.GetAtomText(t_.atom) : c_.atoms_.GetAtomText(code);
    if (name.size() > 79) name.resize(79);
    code = Next();
    if (code != ':') {
      c_.Report(108);
      return code;
    }
    code = Next();
    if (code != kPpIdent) {
      c_.Report(109);
      return code;
    }
    const std::string behavior = c_.atoms_.GetAtomText(t_.atom);
    // Applied before the end of the line is checked, so trailing tokens report 77 but do not
    // cancel the change.
    if (TParseState* state = c_.ParseState()) UpdateExtensionBehavior(*state, name, behavior);
    code = Next();
    if (code != '\n') c_.Report(77);
    return code;
  }

  PpContext& c_;
  PpToken& t_;
};

std::unique_ptr<PpContext> PpContext::Create() {
  try {
    // Only running out of memory becomes a null result; any other exception passes through to the
    // caller.
    return std::make_unique<PpContext>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PpContext::PpContext() : macros_(std::make_unique<PpMacroTable>()) {
  ClearInput();
  static constexpr const char* kNames[] = {
      "bind", "const", "default", "define", "defined", "elif", "else", "endif", "if", "ifdef",
      "ifndef", "include", "line", "pragma", "texunit", "undef", "error", "__LINE__", "__FILE__",
      "__VERSION__", "version", "extension", "GL_FRAGMENT_PRECISION_HIGH", "GL_core_profile",
      "GL_compatibility_profile"};
  // Must list the fields in exactly the order of kNames, because the loop below pairs the two
  // arrays by index. The assertion checks only the number of names against the struct, so swapped
  // entries would go unnoticed and send directives to the wrong handler.
  int32_t* slots[] = {&names_.bind, &names_.const_, &names_.default_, &names_.define, &names_.defined,
                      &names_.elif, &names_.else_, &names_.endif, &names_.if_, &names_.ifdef,
                      &names_.ifndef, &names_.include, &names_.line, &names_.pragma, &names_.texunit,
                      &names_.undef, &names_.error, &names_.lineMacro, &names_.fileMacro,
                      &names_.versionMacro, &names_.version, &names_.extension,
                      &names_.fragmentPrecisionHigh, &names_.coreProfile, &names_.compatibilityProfile};
  static_assert(std::size(kNames) == sizeof(PpNameAtoms) / sizeof(int32_t));
  // atoms_ is built without its fixed "error" atom, so that word gets an ordinary name atom here
  // like the others.
  for (size_t i = 0; i < std::size(kNames); ++i) *slots[i] = atoms_.LookUpAddString(kNames[i]);
  ResetState();
}

PpContext::~PpContext() {
  ClearInput();
  currentInput_.reset();
}

void PpContext::ResetState() {
  parseState_ = nullptr;
  // Back to the context's own word, so no pointer into a scanner is kept once the parse state is
  // detached.
  location_ = &ownLocation_;
  errorFlag = false;
  ifDepth = 0;
  elseLevel_ = 0;
  // One entry more than the limit, because level 0 stands for text outside any group.
  elseSeen_.assign(PpLimits::kMaxIfDepth + 1, 0);
  producedText = false;
  ownLocation_ = 0;
  previousToken = '\n';
  sawToken = false;
  commentState = 0;
}

// The returned reference is good only until the next call, which may grow the vector and move its
// elements. Negative levels share entry 0.
uint8_t& PpContext::ElseSeen(int level) {
  if (level < 0) level = 0;
  if (static_cast<size_t>(level) >= elseSeen_.size()) elseSeen_.resize(static_cast<size_t>(level) + 1, 0);
  return elseSeen_[static_cast<size_t>(level)];
}

// The handler object lives for one directive; whatever must last beyond the line is kept in the
// context.
int PpContext::ReadDirectiveLine(PpToken& token) { return PpDirectives(*this, token).Read(); }

}  // namespace orv::glsl::pp
