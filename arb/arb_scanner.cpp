/*
 * Splits the text of an ARB program into tokens, one for each call of NextToken, which skips
 * blanks and comments and then picks a path by the first character. Words go through the keyword
 * table, where the enabled options decide whether a keyword is allowed. The current token, scan
 * position, line and statement-start flag form the shared state that Restore and PeekToken put
 * back. Errors all pass through Record, which keeps the first one and sends the scan to the end,
 * so a parser sees end of text instead of more input. CheckHeader compares from the first byte and
 * so belongs before any token is read.
 */
#include "arb/arb_scanner.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

namespace orv::arb {
namespace {

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// One load a byte in the identifier loop, the scanner's hottest.
constexpr std::array<bool, 256> BuildNameChars() {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c)
    table[c] = IsLetter(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '_' || c == '$';
  return table;
}
constexpr std::array<bool, 256> kNameChars = BuildNameChars();
// The cast matters where char is signed: a byte above 127 would otherwise be a negative index.
bool IsNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

// Bytes that SkipBlanks acts on.
constexpr std::array<bool, 256> BuildBlankStarts() {
  std::array<bool, 256> table{};
  for (const char c : {' ', '\t', '\n', '\r', '#'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kBlankStarts = BuildBlankStarts();

struct Punctuation {
  char c;
  ArbTokenKind kind;
};
// The full stop is absent because it needs a look ahead: it may start a number, a ".." or stand
// alone. NextToken deals with it before using this table.
constexpr Punctuation kPunctuationRows[] = {
    {'(', ArbTokenKind::kLeftParen},    {')', ArbTokenKind::kRightParen}, {'+', ArbTokenKind::kPlus},
    {',', ArbTokenKind::kComma},        {'-', ArbTokenKind::kMinus},      {':', ArbTokenKind::kColon},
    {';', ArbTokenKind::kSemicolon},    {'=', ArbTokenKind::kEquals},     {'[', ArbTokenKind::kLeftBracket},
    {']', ArbTokenKind::kRightBracket}, {'{', ArbTokenKind::kLeftBrace},  {'|', ArbTokenKind::kBar},
    {'}', ArbTokenKind::kRightBrace},
};
// By byte: the punctuation kind, kEndOfText for any other byte.
constexpr std::array<ArbTokenKind, 256> BuildPunctuation() {
  std::array<ArbTokenKind, 256> kinds{};
  // Filled explicitly, since zero-initialised entries would mean whichever kind has the value 0.
  kinds.fill(ArbTokenKind::kEndOfText);
  for (const Punctuation& p : kPunctuationRows) kinds[static_cast<unsigned char>(p.c)] = p.kind;
  return kinds;
}
constexpr std::array<ArbTokenKind, 256> kPunctuation = BuildPunctuation();

// Keywords refused outside the extended set; the value range covers the
// opcodes that set adds to the ordinary instruction kinds.
bool NeedsExtendedSet(const ArbKeyword& k) {
  switch (k.kind) {
    case ArbTokenKind::kArr:
    case ArbTokenKind::kAra:
    case ArbTokenKind::kFlow:
    case ArbTokenKind::kPushPop:
    case ArbTokenKind::kCondition:
      return true;
    case ArbTokenKind::kVectorBinary:
    case ArbTokenKind::kScalarUnary:
    case ArbTokenKind::kTernary:
    case ArbTokenKind::kVectorUnary:
      return k.value >= kOpAra && k.value <= kCondLast;
    default:
      return false;
  }
}

bool NeedsRandomAccess(const ArbKeyword& k) {
  return k.kind == ArbTokenKind::kBufferAccess ||
         (k.kind == ArbTokenKind::kVectorUnary && (k.value == kOpFtoi || k.value == kOpItof));
}

// Exponents stop growing here: 10^1000 is finite in extended precision, so
// "1e400" is an infinite double rather than undefined arithmetic.
constexpr unsigned kExponentCap = 1000;
constexpr std::uint64_t kExactDigitsBelow = 100000000000000000ull;  // another digit stays below 2^63
constexpr long double kTwoTo32 = 4294967296.0L;
constexpr long double kTwoTo63 = 9223372036854775808.0L;

}  // namespace

std::string FormatArbLog(const ArbError& error) {
  if (error.line < 0 || error.line > 9999) return error.message;
  return "line " + std::to_string(error.line) + ": " + error.message;
}

ArbScanner::ArbScanner(std::string_view text, bool commentDetection, std::size_t maxTextBytes)
    : commentDetection_(commentDetection) {
  if (text.size() > maxTextBytes) {
    Record("out of memory", 0, 1);
    return;
  }
  text_.assign(text.data(), text.size());
}

// Only the first error is kept; later calls just move to the end again. The current token is not
// replaced, so callers that want end of text in its place call NextToken afterwards.
void ArbScanner::Record(std::string_view message, std::size_t position, std::uint32_t line) {
  if (!error_.Failed()) {
    error_.message.assign(message);
    error_.position = static_cast<std::int32_t>(position);
    error_.line = static_cast<std::int32_t>(line);
  }
  MoveToEnd();
}

// Unlike Record, this sets no position and lets scanning go on. It never overwrites an error.
void ArbScanner::Warn(std::string_view message) {
  if (error_.Failed()) return;
  error_.message.assign(message);
  error_.line = static_cast<std::int32_t>(line_);
}

// Blames the current token, then replaces it, so the parser's next look at the token finds end of
// text.
void ArbScanner::Fail(std::string_view message) {
  Record(message, token_.start, line_);
  NextToken();
}

void ArbScanner::Restore(const Mark& mark) {
  token_ = mark.token;
  scan_ = mark.scan;
  line_ = mark.line;
  statementStart_ = mark.statementStart;
  // Nothing after an error may be read again.
  if (error_.Failed()) MoveToEnd();
}

bool ArbScanner::CheckHeader(std::string_view header) {
  for (std::size_t i = 0; i < header.size(); ++i, ++scan_) {
    // The size test catches a text shorter than the header. With header "!!ARBvp1.0", a text
    // starting "!!ARBfp1.0" fails at position 5. On success no token has been read yet.
    if (At(i) != header[i] || i >= text_.size()) {
      Record("invalid header", i, 1);
      NextToken();
      return false;
    }
  }
  return true;
}

// Breaks pair from the left: CR LF is one, LF CR two. They are counted when
// the next character is reached, so the counter holds the line of the
// character that starts the next token and breaks at the text's end count
// for nothing.
void ArbScanner::SkipBlanks() {
  bool inComment = false;
  std::uint32_t pending = 0;
  auto flush = [&] {
    line_ += pending;
    pending = 0;
  };
  const std::size_t end = text_.size();
  for (; scan_ < end; ++scan_) {
    const char c = text_[scan_];
    if (c == ' ' || c == '\t') {
      flush();
    } else if (c == '\n' || c == '\r') {
      ++pending;
      // LF CR LF therefore counts three: the first two bytes are taken together as two breaks,
      // then the last LF adds one.
      if (At(scan_ + 1) == (c == '\n' ? '\r' : '\n')) {
        ++scan_;
        if (c == '\n') ++pending;
      }
      inComment = false;
    } else if (c == '#') {
      flush();
      if (commentDetection_ && !inComment) {
        // Looks only as far as the first 'c' on the comment's line: "#cgc version" is recognised,
        // while "# code cgc " is not, because the search stops at "code".
        std::size_t i = scan_;
        while (i < end && text_[i] != '\n' && text_[i] != 'c') ++i;
        if (i + 4 <= end && std::string_view(text_).substr(i, 4) == "cgc ") foreignHeader_ = true;
      }
      inComment = true;
    } else {
      flush();
      if (!inComment) return;
    }
  }
}

void ArbScanner::NextToken() {
  for (;;) {
    // Tokens mostly follow one another directly or after one space.
    if (scan_ < text_.size() && text_[scan_] == ' ') ++scan_;
    if (scan_ < text_.size() && kBlankStarts[static_cast<unsigned char>(text_[scan_])]) SkipBlanks();
    if (scan_ >= text_.size()) {
      // Only kind and length change here; start and line stay those of the last token, which gives
      // errors at the end of the text a place to point to.
      token_.kind = ArbTokenKind::kEndOfText;
      token_.length = 0;
      return;
    }
    token_.start = static_cast<std::uint32_t>(scan_);
    token_.line = line_;
    token_.value = 0;
    token_.number = 0;
    token_.suffixFlags = 0;
    const char c = text_[scan_];
    // Lets "2D" be read as a word. Only a single digit directly before the D qualifies: "13D" goes
    // to ScanNumber and fails there on its suffix.
    if (IsLetter(c) || c == '_' || c == '$' || (c >= '1' && c <= '3' && At(scan_ + 1) == 'D')) {
      ScanIdentifier();
      return;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(At(scan_ + 1)))) {
      ScanNumber();
      return;
    }
    if (c == '.') {
      const bool pair = At(scan_ + 1) == '.';
      token_.kind = pair ? ArbTokenKind::kDotDot : ArbTokenKind::kDot;
      scan_ += pair ? 2 : 1;
      token_.length = pair ? 2 : 1;
      return;
    }
    const ArbTokenKind punctuation = kPunctuation[static_cast<unsigned char>(c)];
    if (punctuation != ArbTokenKind::kEndOfText) {
      token_.kind = punctuation;
      token_.length = 1;
      ++scan_;
      return;
    }
    // The end-of-text token that follows keeps this character's position.
    token_.length = 0;
    // Record has moved the scan to the end, so the next turn of the loop returns end of text.
    Record("invalid character", scan_, line_);
  }
}

void ArbScanner::ScanIdentifier() {
  const std::size_t start = scan_;
  const char* const bytes = text_.data();
  const std::size_t end = text_.size();
  std::size_t at = scan_;
  while (at < end && IsNameChar(bytes[at])) ++at;
  scan_ = at;
  token_.length = static_cast<std::uint32_t>(scan_ - start);
  LookupKeyword();
}

void ArbScanner::LookupKeyword() {
  std::string_view word = TokenText();
  // Only the first word of a statement may have an opcode suffix split off; the flag is used up by
  // that word, so operand names are looked up whole.
  if (statementStart_) {
    statementStart_ = false;
    std::uint8_t flags = 0;
    const std::size_t base = StripArbOpcodeSuffix(std::string_view(text_).substr(token_.start), token_.length, flags);
    // A base length of 0 means there is no suffix to strip: any flags are dropped and the full
    // word is looked up.
    token_.suffixFlags = base ? flags : 0;
    if (base) word = word.substr(0, base);
  }
  const ArbKeyword* keyword = FindArbKeyword(word);
  if (!keyword) {
    token_.kind = ArbTokenKind::kName;
    token_.value = kWordUser;
    return;
  }
  token_.kind = keyword->kind;
  token_.value = keyword->value;
  // Fail calls NextToken from within the NextToken that led here. The scan is at the end by then,
  // so the inner call only turns the refused keyword into end of text.
  if ((!options_.extended && NeedsExtendedSet(*keyword)) ||
      (!options_.Has(ArbOption::kRandomAccessTarget) && NeedsRandomAccess(*keyword)))
    Fail("invalid statement");
}

void ArbScanner::ScanNumber() {
  const std::size_t start = scan_;
  // Whole digits gather exactly in 64 bits, as extended precision would.
  std::uint64_t whole = 0;
  while (IsDigit(At(scan_)) && whole < kExactDigitsBelow) whole = whole * 10 + (text_[scan_++] - '0');
  // `whole` has at most 18 significant digits here. Digits beyond that are gathered in floating
  // point and may round.
  long double value = static_cast<long double>(whole);
  bool isFloat = false;
  while (IsDigit(At(scan_))) value = value * 10 + (text_[scan_++] - '0');
  // A second full stop means a range: "0..3" gives the integer 0, then "..", then 3.
  if (At(scan_) == '.' && At(scan_ + 1) != '.') {
    ++scan_;
    isFloat = true;
    long double f = 0.1L;
    for (; IsDigit(At(scan_)); ++scan_, f *= 0.1L) value += (text_[scan_] - '0') * f;
  }
  bool failed = false;
  if (At(scan_) == 'E' || At(scan_) == 'e') {
    ++scan_;
    const bool negative = At(scan_) == '-';
    if (negative || At(scan_) == '+') ++scan_;
    if (!IsDigit(At(scan_))) {
      token_.length = static_cast<std::uint32_t>(scan_ - start);
      Record("Invalid scientific notation.", start, line_);
      failed = true;
    } else {
      unsigned n = 0;
      // The cap is applied at every digit, which also keeps n from overflowing however long the
      // exponent is.
      for (; IsDigit(At(scan_)); ++scan_) n = std::min(n * 10 + static_cast<unsigned>(text_[scan_] - '0'), kExponentCap);
      long double scale = 1;
      // Scales in steps of 10^8 to save multiplications: exponent 19 takes two such steps and then
      // three by 10.
      if (n >= 8)
        for (unsigned g = 0; g < n / 8; ++g) scale *= 1e8L;
      for (unsigned r = 0; r < (n >= 8 ? n % 8 : n); ++r) scale *= 10;
      value = negative ? value * (1 / scale) : value * scale;
      isFloat = true;
    }
  }
  // After a bad exponent or suffix the token is still completed as a number below; the failure
  // shows in error_ and in the end of text that follows.
  if (!failed) {
    token_.length = static_cast<std::uint32_t>(scan_ - start);
    const char next = At(scan_);
    if (IsLetter(next) || next == '_' || next == '$') Record("invalid suffix on number", start, line_);
  }
  // Converting a value beyond the range of double would be undefined, hence the explicit infinity.
  token_.number = value > DBL_MAX ? HUGE_VAL : static_cast<double>(value);
  // Converted only in range: a value past 64 bits has no integer reading.
  token_.value = value < kTwoTo63 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)) : 0;
  // Comparing with the truncated value rejects what 32 bits cannot hold: 4294967297 leaves 1 in
  // token_.value and becomes a float. A fraction point or exponent also makes a float, so "1e2" is
  // one even though its value is whole.
  const bool wholeUnsigned = value < kTwoTo32 && value == static_cast<long double>(token_.value);
  token_.kind = !isFloat && wholeUnsigned ? ArbTokenKind::kInteger : ArbTokenKind::kFloat;
}

// Scans the next token for its kind, then puts the current token, line and statement flag back.
// After an error the scan position is left at the end, so the offending text is not read a second
// time.
ArbTokenKind ArbScanner::PeekToken() {
  const Mark mark = Save();
  NextToken();
  const ArbTokenKind kind = token_.kind;
  const bool failed = error_.Failed();
  token_ = mark.token;
  line_ = mark.line;
  statementStart_ = mark.statementStart;
  if (!failed) scan_ = mark.scan;
  return kind;
}

void ArbScanner::Expect(ArbTokenKind kind) {
  if (token_.kind == kind) {
    // Must be set before NextToken below, which already looks up the following word. A colon
    // counts too, since an opcode can follow a label; any other expected token clears the flag.
    statementStart_ = kind == ArbTokenKind::kSemicolon || kind == ArbTokenKind::kColon;
  } else {
    Record("unexpected token", token_.start, line_);
  }
  NextToken();
}

}  // namespace orv::arb
