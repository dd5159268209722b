/*
 * Splits preprocessed shader text into tokens for the parser. ScanShaderStrings binds the parse
 * state, loads the strings and starts the parse; CallLexer then hands each token request to Lex.
 * The lexer pulls text from the preprocessor one chunk at a time and scans it by rules for words,
 * numbers, operators and comments, with a separate mode for the name after a dot. Flags in the
 * parse state, above all lastTokenWasType, carry context between tokens and decide whether a name
 * is a type or an identifier.
 */
#include "glsl/parse/lexer.h"

#include <cstring>

#include "glsl/parse/extensions.h"
#include "glsl/parse/float_text.h"
#include "glsl/parse/lexer_tables.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/pp_context.h"
#include "glsl/parse/tokens.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool_string.h"
#include "glsl/tree/symbol_table.h"

namespace orv::glsl {

namespace {

using namespace lexer_tables;

bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Newline is left out on purpose of this set: in Lex it ends a pending field selection, while the
// other blanks are skipped.
bool IsFieldBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool IsBlank(int c) { return IsFieldBlank(c) || c == '\n'; }

// Evaluation-shader coordinate names and the primitive kind each implies.
struct TessName {
  std::string_view name;
  int32_t kind;
};
constexpr TessName kTessNames[] = {
    {"gl_BarycentricCoord", 2}, {"gl_VertexTriangleIndex", 2}, {"gl_VertexIndex", 2},
    {"gl_XXXCoord", 1},         {"gl_VertexLineIndex", 1},     {"gl_UVCoord", 3},
    {"gl_VertexQuadIndex", 3},
};

// Unsigned conversion with automatic base, saturating at 32 bits.
// All ones, with `overflow` set, when the value needs more than 32 bits.
uint32_t ToUnsigned(std::string_view digits, int base, bool& overflow) {
  // The value is at most 32 bits wide before each step, so even base 16 stays within 36 bits and
  // the test below sees every overflow.
  uint64_t v = 0;
  overflow = false;
  for (char c : digits) {
    // Setting bit 0x20 folds upper case to lower, so both 'F' and 'f' give 15.
    const int d = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xffffffffu) {
      overflow = true;
      return 0xffffffffu;
    }
  }
  return static_cast<uint32_t>(v);
}

// Length of an exponent part ([eE][+-]?digits) at s, 0 when there is none.
size_t ExponentLength(std::string_view s) {
  if (s.empty() || (s[0] != 'e' && s[0] != 'E')) return 0;
  size_t i = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t digits = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // A bare "e" or "e+" is no exponent: "1e+" has length 0 here, and the "e" is left for the next
  // token.
  return i > digits ? i : 0;
}

size_t DigitRun(std::string_view s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

}  // namespace

void TLexer::ResetStartCondition() {
  fieldCondition_ = false;
  startStack_.clear();
}

// Must run before a new set of strings: endOfInput_ stays set once the input has ended, and Refill
// would go on returning false. The location is not reset here; ScanShaderStrings sets it.
void TLexer::Restart() {
  buffer_.clear();
  position_ = 0;
  text_.clear();
  endOfInput_ = false;
  ResetStartCondition();
}

// Replaces the whole buffer, so callers use it only when position_ has reached the end, and views
// into the old text must not be used afterwards.
bool TLexer::Refill() {
  if (endOfInput_ || !preprocessor_) return false;
  char chunk[kReadSize];
  const int n = preprocessor_->TokenPump(chunk, kReadSize);
  // A token text as long as the whole read cannot be taken; the input ends.
  if (n <= 0 || n >= kReadSize) {
    endOfInput_ = true;
    return false;
  }
  buffer_.assign(chunk, static_cast<size_t>(n));
  // The added blank ends the chunk's last word or number, which therefore cannot join with the
  // text of the next chunk.
  buffer_.push_back(' ');
  position_ = 0;
  return true;
}

int TLexer::Stamp(int token, TTokenValue& value) {
  value.line = location_;
  return token;
}

int TLexer::Lex(TTokenValue& value) {
  for (;;) {
    if (position_ >= buffer_.size() && !Refill()) {
      if (state_) state_->endOfInput = 1;
      buffer_.clear();
      position_ = 0;
      return kTokEnd;
    }
    const int c = static_cast<unsigned char>(buffer_[position_]);
    if (!fieldCondition_) return LexInitial(value);
    if (IsFieldBlank(c)) {
      ++position_;
      continue;
    }
    if (IsLetter(c)) {
      // The name after a dot is not looked up as a keyword or symbol, so in "v.sample" the second
      // word is a plain FIELD_SELECTION.
      size_t end = position_;
      while (end < buffer_.size() && (IsLetter(buffer_[end]) || IsDigit(buffer_[end]))) ++end;
      text_.assign(buffer_, position_, end - position_);
      position_ = end;
      // The stack cannot be empty here: fieldCondition_ is set only by the DOT case in
      // LexOperator, which pushes first, and ResetStartCondition clears both together.
      fieldCondition_ = startStack_.back() != 0;
      startStack_.pop_back();
      value.literal.name = InternString(text_);
      return Stamp(FIELD_SELECTION, value);
    }
    // Anything else ends the field selection and is scanned as usual.
    fieldCondition_ = startStack_.back() != 0;
    startStack_.pop_back();
  }
}

int TLexer::LexInitial(TTokenValue& value) {
  for (;;) {
    if (position_ >= buffer_.size() && !Refill()) {
      if (state_) state_->endOfInput = 1;
      return kTokEnd;
    }
    // Built anew on each turn, because Refill replaces the text it points into.
    const std::string_view rest(buffer_.data() + position_, buffer_.size() - position_);
    const int c = static_cast<unsigned char>(rest[0]);
    if (IsBlank(c)) {
      ++position_;
      continue;
    }
    if (rest.substr(0, 2) == "//") {
      const size_t newline = rest.find('\n');
      // The comment is skipped only if its newline lies in the current buffer; otherwise the rules
      // below see the slash.
      if (newline != std::string_view::npos) {
        position_ += newline + 1;
        continue;
      }
    }
    if (IsLetter(c)) {
      size_t n = 1;
      while (n < rest.size() && (IsLetter(rest[n]) || IsDigit(rest[n]))) ++n;
      return LexWord(n, value);
    }
    // A point starts a number only when a digit follows: ".5" is one token, while the point in
    // "a.x" goes to the operators.
    if (IsDigit(c) || (c == '.' && rest.size() > 1 && IsDigit(rest[1]))) return LexNumber(value);
    if (rest.substr(0, 2) == "/*") {
      position_ += 2;
      if (SkipBlockComment() == 0) return kTokEnd;
      continue;
    }
    if (const Operator* op = MatchOperator(rest)) {
      text_.assign(op->text);
      position_ += op->text.size();
      return LexOperator(op->token, value);
    }
    // A byte no rule takes (a multi-byte character or a stray byte) fails
    // the compile.
    size_t n = 1;
    while (c >= 0x80 && n < rest.size() && static_cast<unsigned char>(rest[n]) >= 0x80) ++n;
    // A run of bytes from 0x80 up is reported as one piece, so a multi-byte character appears
    // whole in the message.
    text_.assign(rest.substr(0, n));
    position_ += n;
    if (state_) state_->Report(60, text_.c_str());
    return kTokEnd;
  }
}

int TLexer::SkipBlockComment() {
  for (;;) {
    if (position_ >= buffer_.size() && !Refill()) {
      if (state_) state_->Report(135);
      return 0;
    }
    const char c = buffer_[position_++];
    // Counted in unsigned arithmetic, since overflow of a signed line number would be undefined.
    if (c == '\n') location_ = static_cast<int32_t>(static_cast<uint32_t>(location_) + 1);
    if (c == '*') {
      // If no text follows the star, the loop's own refill fails as well, and the open comment is
      // reported there.
      if (position_ >= buffer_.size() && !Refill()) continue;
      if (buffer_[position_] == '/') {
        ++position_;
        return 1;
      }
    }
  }
}

int TLexer::LexOperator(int token, TTokenValue& value) {
  TParseState* s = state_;
  switch (token) {
    case SEMICOLON:
    case LEFT_BRACE:
    case EQUAL:
      // After these tokens a type name may appear again, so the next user-defined name can be read
      // as TYPE_NAME.
      if (s) s->lastTokenWasType = false;
      break;
    case COMMA:
      // In "S a, b" the name after the comma is another variable, so the flag stays set; in a
      // parameter list such as "(S a, T b)" a new type may follow, so it is cleared.
      if (s && s->inParentheses) s->lastTokenWasType = false;
      break;
    case LEFT_PAREN:
      if (s) {
        s->lastTokenWasType = false;
        s->inParentheses = true;
      }
      break;
    case RIGHT_PAREN:
      if (s) s->inParentheses = false;
      break;
    case DOT:
      // Saves the current mode, which Lex restores after the field name or at the first character
      // that cannot start one.
      startStack_.push_back(fieldCondition_ ? 1 : 0);
      fieldCondition_ = true;
      return DOT;  // carries no location
    default:
      break;
  }
  return Stamp(token, value);
}

int TLexer::LexWord(size_t length, TTokenValue& value) {
  text_.assign(buffer_, position_, length);
  position_ += length;
  TParseState* s = state_;
  // Keywords that leave the switch by break are treated as ordinary names by ClassifyIdentifier at
  // the end, which depends on version, profile and extensions.
  const Keyword* k = FindKeyword(text_);
  if (k && s) {
    const bool es = s->esProfile;
    const bool doubles = s->doublePrecisionSupported;
    const bool v400 = s->version >= 400;
    auto reserved = [&] {
      s->Report(133, text_.c_str());
      // The end token stops the parse at the reserved word.
      return kTokEnd;
    };
    auto afterType = [&](int token) {
      // Marks that a type was just read, so the next name is an IDENTIFIER even if it is also the
      // name of a structure.
      s->lastTokenWasType = true;
      return Stamp(token, value);
    };
    switch (k->kind) {
      case kPlain:
        return Stamp(k->token, value);
      case kAfterType:
        return afterType(k->token);
      case kTrue:
      case kFalse:
        value.literal.b = k->kind == kTrue;
        return Stamp(BOOLCONSTANT, value);
      case kDouble:
      case kDoubleMatrix:
      case kDoubleVector:
        if (es) return reserved();
        if (doubles) {
          // Below version 400 doubles also need the extension; the check does not hold back the
          // token.
          if (!v400) s->CheckExtension(location_, text_.c_str(), ExtensionBit(kExtGpuShaderFp64));
          return afterType(k->token);
        }
        if (v400) {
          s->lastTokenWasType = true;
          const std::string quoted = "'" + text_ + "'";
          // From version 400 the word is a keyword even without support for doubles, so the error
          // is reported but the parser still gets its token.
          s->ReportAt(366, quoted.c_str(), location_);
          return Stamp(k->token, value);
        }
        if (k->kind == kDoubleMatrix) break;  // an ordinary identifier
        return reserved();
      case kDoublePrecision:
        if (doubles) return Stamp(k->token, value);
        return reserved();
      case kBuffer:
        if (s->GetExtensionBehavior(ExtensionName(kExtBufferZev)) == kBehaviorDisable) return reserved();
        return Stamp(k->token, value);
      case kReserved:
        return reserved();
      case kInline:
        s->Report(379, text_.c_str());
        return INLINE;
      case kSampleLike:
        // Below version 400 the extension must be both enabled and not set to behave as none;
        // otherwise the word stays usable as a name.
        if (v400 || ((s->enabledExtensions & ExtensionBit(kExtGpuShader5)) &&
                     s->GetExtensionBehavior(ExtensionName(kExtGpuShader5)) != kBehaviorNone))
          return Stamp(k->token, value);
        break;
    }
  } else if (k && k->kind != kDoubleMatrix && k->kind != kSampleLike) {
    // Without a parse state every keyword is just its token.
    if (k->kind == kTrue || k->kind == kFalse) value.literal.b = k->kind == kTrue;
    return Stamp(k->token, value);
  }
  if (!s) {
    value.literal.name = InternString(text_);
    return Stamp(IDENTIFIER, value);
  }
  return Stamp(ClassifyIdentifier(text_, *s, value), value);
}

// Measures the longest integer and the longest floating literal at this position and takes the
// longer, with a tie going to the integer. For "1.5e3f" that is 1 against 6, so it is a float;
// "0x1F" is 4 against 0, so it is an integer.
int TLexer::LexNumber(TTokenValue& value) {
  const std::string_view rest(buffer_.data() + position_, buffer_.size() - position_);

  // Integer candidates.
  size_t intLength = 0;
  int base = 10;
  bool badOctal = false;
  size_t digitsBegin = 0, digitsEnd = 0;
  if (IsDigit(rest[0])) {
    // Without a hex digit after it the "x" is not taken: "0xg" yields the integer 0 and then a
    // word.
    if (rest[0] == '0' && rest.size() > 2 && (rest[1] == 'x' || rest[1] == 'X') && IsHexDigit(rest[2])) {
      size_t i = 2;
      while (i < rest.size() && IsHexDigit(rest[i])) ++i;
      base = 16;
      digitsBegin = 2;
      digitsEnd = intLength = i;
    } else {
      const size_t end = DigitRun(rest, 0);
      digitsEnd = intLength = end;
      if (rest[0] == '0') {
        base = 8;
        // Only noted here, since the integer may still lose: "089.5" is a valid float, and "089"
        // alone is refused below.
        badOctal = rest.substr(0, end).find_first_of("89") != std::string_view::npos;
      }
    }
  }
  const bool suffix = intLength && intLength < rest.size() && (rest[intLength] == 'u' || rest[intLength] == 'U');
  // The suffix counts towards the token's length but not towards digitsEnd, so it is not converted
  // as a digit.
  if (suffix) ++intLength;

  // Floating candidates.
  size_t floatLength = 0;
  {
    const size_t digits = DigitRun(rest, 0);
    if (digits > 0 && ExponentLength(rest.substr(digits))) floatLength = digits + ExponentLength(rest.substr(digits));
    if (digits < rest.size() && rest[digits] == '.' && (digits > 0 || (rest.size() > 1 && IsDigit(rest[1])))) {
      const size_t fraction = DigitRun(rest, digits + 1);
      if (digits > 0 || fraction > digits + 1) {
        const size_t length = fraction + ExponentLength(rest.substr(fraction));
        if (length > floatLength) floatLength = length;
      }
    }
  }
  size_t floatTotal = floatLength;
  bool isDouble = false;
  // Suffixes count only after a floating form, so "1f" is the integer 1 followed by the word "f".
  if (floatLength) {
    const std::string_view after = rest.substr(floatLength);
    if (after.substr(0, 2) == "lf" || after.substr(0, 2) == "LF") {
      floatTotal += 2;
      isDouble = true;
    } else if (!after.empty() && (after[0] == 'f' || after[0] == 'F')) {
      floatTotal += 1;
    }
  }

  if (intLength >= floatTotal) {
    text_.assign(rest.substr(0, intLength));
    position_ += intLength;
    if (badOctal) {
      if (state_) state_->Report(129, text_.c_str());
      return kTokEnd;
    }
    const std::string_view digits = rest.substr(digitsBegin, digitsEnd - digitsBegin);
    bool overflow = false;
    // Beyond 32 bits this is all ones: 0xffffffff with a u suffix, -1 for a hex literal without
    // one.
    const uint32_t unsignedValue = ToUnsigned(digits, base, overflow);
    if (suffix) {
      value.literal.u = unsignedValue;
      return Stamp(UINTCONSTANT, value);
    }
    // A literal of 32 bits keeps its bit pattern (2147483648 is INT_MIN); a
    // longer decimal one, already reported, clamps.
    if (base == 10 && overflow) value.literal.i = 0x7fffffff;
    else value.literal.i = static_cast<int32_t>(unsignedValue);
    return Stamp(INTCONSTANT, value);
  }
  text_.assign(rest.substr(0, floatTotal));
  position_ += floatTotal;
  // Converted without its suffix, which is covered by floatTotal but not by floatLength.
  const long double v = ConvertFloatText(rest.substr(0, floatLength));
  if (isDouble) {
    value.literal.d = static_cast<double>(v);
    return Stamp(DOUBLECONSTANT, value);
  }
  value.literal.f = static_cast<float>(v);
  return Stamp(FLOATCONSTANT, value);
}

int ClassifyIdentifier(std::string_view name, TParseState& state, TTokenValue& value) {
  value.literal.name = InternString(name);
  for (const TessName& t : kTessNames) {
    if (t.name != name) continue;
    // Names of one kind may be mixed freely. After gl_UVCoord (3), gl_VertexLineIndex (1) is
    // reported, and the later kind is the one kept.
    if (state.barycentricKind != 0 && state.barycentricKind != t.kind) state.Report(134);
    state.barycentricKind = t.kind;
  }
  if (state.barycentricKind == 0) state.barycentricFlag = 0;
  TSymbol* symbol = state.symbols ? state.symbols->Lookup(name) : nullptr;
  if (!symbol && state.blockScopes) {
    // A block name counts when exactly one of the input and output scopes
    // holds it.
    TSymbolTableLevel* in = state.blockScopes[kInputBlockScope];
    TSymbolTableLevel* out = state.blockScopes[kOutputBlockScope];
    TSymbol* inSymbol = in ? in->Find(name) : nullptr;
    TSymbol* outSymbol = out ? out->Find(name) : nullptr;
    // True when exactly one of the two is null; a name found in both scopes stays unresolved.
    if (!inSymbol != !outSymbol) symbol = inSymbol ? inSymbol : outSymbol;
  }
  // May be null for an undeclared name, so users of the token have to test it.
  value.symbol = symbol;
  // Directly after a type a name is being declared: in "S S;" the first is TYPE_NAME, the second
  // IDENTIFIER.
  if (state.lastTokenWasType) return IDENTIFIER;
  if (symbol && symbol->IsVariable() && static_cast<TVariable*>(symbol)->UserType() != 0) {
    state.lastTokenWasType = true;
    return TYPE_NAME;
  }
  return IDENTIFIER;
}

// Returns 0 on success and 1 on failure, including a missing scanner, preprocessor or string. Both
// the preprocessor and the lexer are reset before parsing, because they keep their state from one
// call to the next.
int ScanShaderStrings(const char* const* strings, const int* lengths, int count, TParseState& state,
                      ParseShaderFn parse) {
  TLexer* lexer = state.scanner;
  if (!lexer || !lexer->Preprocessor()) return 1;
  pp::PpContext& pp = *lexer->Preprocessor();
  pp.SetParseState(&state);
  lexer->SetParseState(&state);
  if (count <= 0 || !strings) return 1;
  // Every pointer is tested before the first string is scanned or measured.
  for (int i = 0; i < count; ++i) {
    if (!strings[i]) {
      state.ReportAt(130, 0);
      return 1;
    }
  }
  pp.ClearInput();
  pp.ScanFromString(strings[0]);
  const int firstLength = lengths ? lengths[0] : static_cast<int>(std::strlen(strings[0]));
  lexer->Restart();
  state.endOfInput = 0;
  pp.SetStrings(strings, lengths, count);
  pp.sawToken = false;
  // Every string set starts at the beginning of a line, whatever the last
  // one ended with.
  pp.previousToken = '\n';
  lexer->LocationWord() = 1;
  if (firstLength >= 0) {
    if (parse) parse(state);
    // The outcome is read from the error state of the preprocessor and the parse, not from a
    // result of the parse function.
    if (pp.errorFlag || state.errorFlag || state.errorCount > 0) return 1;
  }
  return 0;
}

int CallLexer(TTokenValue& value, TParseState& state) { return state.scanner ? state.scanner->Lex(value) : kTokEnd; }

void ReportParseError(TParseState& state, const char* message) {
  // A stray byte, a reserved word or a bad octal number also yields the end token but leaves
  // endOfInput at 0, so those cases come here and quote the offending text.
  if (!state.endOfInput) {
    const char* text = state.scanner ? state.scanner->TokenText().c_str() : "";
    state.Report(132, text, message);
    return;
  }
  pp::PpContext* pp = state.scanner ? state.scanner->Preprocessor() : nullptr;
  // An expansion cap that ended the input has said why; the end it made is
  // no syntax error of the source.
  if (pp && pp->producedText && !pp->aborted) state.Report(131, message);
}

}  // namespace orv::glsl
