// Input side of the preprocessor: the input stack, the string source, the
// byte scanner that forms preprocessor tokens and the token pump that feeds
// the lexer.
#include <cstdlib>
#include <cstring>

#include "glsl/parse/pp_context.h"
#include "glsl/parse/pp_token_stream.h"

namespace orv::glsl::pp {

namespace {

// Bottom of every input stack, and the bracket of argument replays.
class EndOfInputSource : public PpInputSource {
 public:
  int Scan(PpContext&, PpToken&) override { return -1; }
};

// Answers -1 and stays on the stack, so a reader replaying a recorded stream above it sees an end
// here instead of running on into the text below. PopEmptySource has to take it off afterwards.
class EmptySource : public PpInputSource {
 public:
  int Scan(PpContext&, PpToken&) override { return -1; }
  bool IsEmptySource() const override { return true; }
};

// Reads the shader strings of the current scan one after the other; the
// string boundary is not a token boundary.
class StringSource : public PpInputSource {
 public:
  explicit StringSource(const char* text) { Reset(text); }

  int Scan(PpContext& ctx, PpToken& token) override { return ctx.ByteScan(token); }

  int GetChar(PpContext& ctx, PpToken&) override {
    // A held-back character goes out before more text is read. UngetChar took its line off the
    // counters, so a line end is counted again here.
    if (pushback_ >= 0) {
      const int c = pushback_;
      pushback_ = -1;
      if (c == '\n') CountLine(ctx);
      return c;
    }
    for (;;) {
      const unsigned char c0 = *position_;
      // Inside a comment a backslash before a line end can join two lines. In a // comment (state
      // 1) that holds from version 420 on and is reported; below 420 the line end closes the
      // comment as usual. Block comments (state 2) join at any version. Reading position_[1] stays
      // in bounds because c0 is not the terminator.
      if (ctx.commentState != 0 && c0 == '\\' && position_[1] == '\n') {
        if (ctx.commentState == 2 || ctx.GetVersion() >= 420) {
          if (ctx.commentState == 1) ctx.Report(400);
          CountLine(ctx);
          position_ += 2;
          continue;
        }
      }
      // Outside comments a backslash is not handed on. At the end of a string it is dropped,
      // before a line end it joins the lines, and elsewhere it is reported, flagged as an error
      // and skipped.
      if (ctx.commentState == 0 && c0 == '\\') {
        const unsigned char c1 = position_[1];
        if (c1 == 0) {
          ++position_;
          continue;
        }
        if (c1 == '\n' || c1 == '\r') {
          CountLine(ctx);
          ++position_;
          // position_ now stands on the first line-end byte. CR LF and LF CR are one line end, so
          // both bytes go; otherwise the LF of a CR LF pair would be read as a second line end.
          if ((position_[0] == '\r' && position_[1] == '\n') || (position_[0] == '\n' && position_[1] == '\r'))
            position_ += 2;
          else
            ++position_;
          continue;
        }
        ctx.Report(397);
        ctx.errorFlag = true;
        ++position_;
        continue;
      }
      if (c0 == 0) {
        if (++ctx.stringIndex >= ctx.stringCount) {
          ctx.stringIndex = 0;
          // This method is still running inside the object that PopInput unlinks, so `self` keeps
          // it alive until the return.
          auto self = ctx.PopInput();
          return -1;
        }
        ctx.SetStringNumber(ctx.stringIndex);
        ctx.SetLine(1);
        // The next string continues this source.
        Reset(ctx.strings[ctx.stringIndex] ? ctx.strings[ctx.stringIndex] : "");
        // ByteScan takes token locations from the source's own number and line, so these must move
        // along with the context's counters.
        stringNumber = ctx.stringIndex;
        line = 1;
        continue;
      }
      ++position_;
      if (c0 == '\n') CountLine(ctx);
      return c0;
    }
  }

  void UngetChar(PpContext& ctx, int c, PpToken&) override {
    // Callers put back whatever they read last without looking at it, so an end-of-input -1 has to
    // be ignored.
    if (c < 0) return;
    if (position_ > start_ && position_[-1] == c)
      --position_;
    else
      pushback_ = c;  // never written into the caller's text
    if (c == '\n') {
      --line;
      ctx.PreviousLine();
    }
  }

 private:
  void Reset(const char* text) {
    start_ = position_ = reinterpret_cast<const unsigned char*>(text);
    pushback_ = -1;
  }
  void CountLine(PpContext& ctx) {
    ++line;
    ctx.NextLine();
  }

  const unsigned char* start_ = nullptr;
  const unsigned char* position_ = nullptr;
  // One held-back character, or -1 for none, which cannot clash with a byte value. A second one
  // before the next read would overwrite it.
  int pushback_ = -1;
};

struct OperatorRow {
  char first, second, third;
  int code;
};

// Multi-character operators; a three-character row follows its two-character
// prefix's row.
constexpr OperatorRow kOperators[] = {
    {'!', '=', 0, kPpNe},        {'%', '=', 0, kPpModAssign}, {'%', '>', 0, kPpPercentGt},
    {'&', '&', 0, kPpAndAnd},    {'&', '=', 0, kPpAndAssign}, {'*', '=', 0, kPpMulAssign},
    {'+', '+', 0, kPpInc},       {'+', '=', 0, kPpAddAssign}, {'-', '-', 0, kPpDec},
    {'-', '=', 0, kPpSubAssign}, {':', '>', 0, kPpColonGt},   {'<', '%', 0, kPpLtPercent},
    {'<', ':', 0, kPpLtColon},   {'<', '<', 0, kPpShl},       {'<', '<', '=', kPpShlAssign},
    {'<', '=', 0, kPpLe},        {'=', '=', 0, kPpEq},        {'>', '>', 0, kPpShr},
    {'>', '>', '=', kPpShrAssign}, {'>', '=', 0, kPpGe},      {'^', '^', 0, kPpXorXor},
    {'^', '=', 0, kPpXorAssign}, {'|', '|', 0, kPpOrOr},      {'|', '=', 0, kPpOrAssign},
};

// strchr also finds the terminating zero, hence the c > 0 test. '/' is not in the set because
// ByteScan handles it together with comments.
bool IsOperatorStart(int c) { return c > 0 && c < 128 && std::strchr("!%&*+-:<=>^|", c) != nullptr; }
constexpr bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool EndsIntoFloat(int c) { return c == '.' || c == 'e' || c == 'E' || c == 'f' || c == 'h' || c == 'x'; }

// Characters past the limit are dropped while the caller reads on, so an overlong literal still
// ends as one token.
void AppendBounded(std::string& text, int c) {
  if (text.size() < kMaxNumberLength) text.push_back(static_cast<char>(c));
}

// For example 0xC3 is 11000011 and gives 2, while an ASCII byte gives 0.
int LeadingOnes(int byte) {
  int n = 0;
  for (int bit = 0x80; bit && (byte & bit); bit >>= 1) ++n;
  return n;
}

}  // namespace

// Each source owns the one below it, so the stack is a chain of owners that starts at
// currentInput_.
void PpContext::PushInput(std::unique_ptr<PpInputSource> source) {
  source->previous = std::move(currentInput_);
  currentInput_ = std::move(source);
}

// The popped source goes to the caller because sources pop themselves from inside Scan or GetChar
// and must live until that call returns. Its link is moved out first, so dropping the result frees
// that one source and not the chain below.
std::unique_ptr<PpInputSource> PpContext::PopInput() {
  if (!currentInput_->previous) return nullptr;  // the end-of-input source stays
  std::unique_ptr<PpInputSource> top = std::move(currentInput_);
  currentInput_ = std::move(top->previous);
  return top;
}

void PpContext::ClearInput() {
  if (!currentInput_) {
    currentInput_ = std::make_unique<EndOfInputSource>();
    return;
  }
  // One source at a time: a long chain must not be released recursively.
  while (currentInput_->previous) PopInput();
}

int PpContext::ScanToken(PpToken& token) {
  for (;;) {
    // A source that returns kSourceEnded has already popped itself, so the loop asks the new top.
    // -1 passes through to the caller.
    const int code = currentInput_->Scan(*this, token);
    if (code != PpInputSource::kSourceEnded) return code;
  }
}

int PpContext::GetChar(PpToken& token) { return currentInput_->GetChar(*this, token); }
void PpContext::UngetChar(int c, PpToken& token) { currentInput_->UngetChar(*this, c, token); }

// The source keeps the pointer, so the text must be zero-terminated and outlive the scan. When it
// runs out, GetChar goes on with the entry after stringIndex, so right after SetStrings this text
// stands for entry 0.
void PpContext::ScanFromString(const char* text) {
  auto source = std::make_unique<StringSource>(text);
  source->stringNumber = 0;
  source->line = 1;
  PushInput(std::move(source));
}

void PpContext::PushEmptySource() { PushInput(std::make_unique<EmptySource>()); }

void PpContext::PopEmptySource() {
  // Something else can be on top after an abort in the middle of a replay; the stack is then left
  // alone.
  if (currentInput_->IsEmptySource()) PopInput();
}

void PpContext::SetStrings(const char* const* list, const int* lens, int count) {
  strings = list;
  lengths = lens;
  stringCount = count;
  stringIndex = 0;
}

// Expects c to be the first character not yet in text: ".5" arrives with an empty text and '.',
// "1e3" with "1" and 'e'. Fraction, exponent and suffix are each optional, and the first character
// that fits none of them is put back.
int PpContext::ScanFloatConstant(std::string& text, int c, PpToken& token) {
  bool tooLong = false;
  auto append = [&](int ch) {
    if (text.size() < kMaxNumberLength) {
      text.push_back(static_cast<char>(ch));
    } else if (!tooLong) {
      Report(83);
      tooLong = true;
    }
  };
  if (c == '.') {
    append(c);
    c = GetChar(token);
    while (IsDigit(c)) {
      append(c);
      c = GetChar(token);
    }
  }
  if (c == 'e' || c == 'E') {
    append(c);
    c = GetChar(token);
    if (c == '+' || c == '-') {
      append(c);
      c = GetChar(token);
    }
    // "1e" is reported but still becomes a float: strtod reads the 1 and stops at the bare e. It
    // stops at a suffix too, so "1.5f" gives 1.5 while the text keeps the f.
    if (!IsDigit(c)) Report(84);
    while (IsDigit(c)) {
      append(c);
      c = GetChar(token);
    }
  }
  if (c == 'l' || c == 'L') {
    append(c);
    c = GetChar(token);
  }
  if (c == 'f' || c == 'F') {
    append(c);
    c = GetChar(token);
  }
  UngetChar(c, token);
  token.text = text;
  token.floatValue = std::strtod(text.c_str(), nullptr);
  return kPpFloat;
}

int PpContext::ByteScan(PpToken& token) {
  for (;;) {
    token.value = 0;
    int c = GetChar(token);
    while (c == ' ' || c == '\t' || c == '\r') {
      // DefineDirective needs this flag to tell F(x) from F (x).
      token.value = 1;
      c = GetChar(token);
    }
    SetTokenLocation(currentInput_->stringNumber, currentInput_->line);

    if (IsOperatorStart(c)) {
      const int c2 = GetChar(token);
      const OperatorRow* pair = nullptr;
      const OperatorRow* triple = nullptr;
      // The whole table is searched, so a shared prefix fills both pointers: "<<" sets pair to
      // kPpShl and triple to kPpShlAssign. A following '=' then picks the triple, and any other
      // character is put back.
      for (const OperatorRow& row : kOperators) {
        if (row.first != c || row.second != c2) continue;
        if (row.third) triple = &row;
        else pair = &row;
      }
      if (!pair) {
        UngetChar(c2, token);
        return c;
      }
      if (triple) {
        const int c3 = GetChar(token);
        if (c3 == triple->third) return triple->code;
        UngetChar(c3, token);
      }
      return pair->code;
    }

    if (c == '"') {
      std::string text;
      c = GetChar(token);
      while (c != '"' && c != '\n' && c != -1) {
        if (text.size() < kMaxStringLength) text.push_back(static_cast<char>(c));
        c = GetChar(token);
      }
      if (c == '"') {
        token.atom = atoms_.LookUpAddString(text);
        return kPpString;
      }
      UngetChar(c, token);  // the line end still ends the line
      Report(90);
      return kPpBadString;
    }

    if (c == '.') {
      const int c2 = GetChar(token);
      if (IsDigit(c2)) {
        // ScanFloatConstant reads the digits after the dot itself, so this one has to go back
        // first.
        UngetChar(c2, token);
        std::string text;
        return ScanFloatConstant(text, '.', token);
      }
      // ".." is two dots; it does not end the input.
      UngetChar(c2, token);
      return '.';
    }

    if (c == '/') {
      const int c2 = GetChar(token);
      if (c2 == '/') {
        // GetChar treats backslashes by commentState, so it must be set before the comment's text
        // is read and cleared on each way out. The line end that closes the comment is returned as
        // a token, so a directive with a trailing comment still ends there.
        commentState = 1;
        do c = GetChar(token);
        while (c != '\n' && c != -1);
        commentState = 0;
        return c == -1 ? -1 : '\n';
      }
      if (c2 == '*') {
        commentState = 2;
        bool newline = false;
        c = GetChar(token);
        for (;;) {
          if (c == -1) {
            Report(89);
            commentState = 0;
            return -1;
          }
          if (c == '\n') newline = true;
          if (c == '*') {
            c = GetChar(token);
            if (c == '/') break;
            continue;
          }
          c = GetChar(token);
        }
        commentState = 0;
        // However many lines the comment spans, one line-end token comes out; GetChar has already
        // counted the lines.
        if (newline) return '\n';
        continue;  // a comment without a line end is white space
      }
      if (c2 == '=') return kPpDivAssign;
      UngetChar(c2, token);
      return '/';
    }

    if (IsDigit(c)) {
      std::string text;
      if (c == '0') {
        const int c2 = GetChar(token);
        if (c2 == 'x' || c2 == 'X') {
          text = "0";
          text.push_back(static_cast<char>(c2));
          uint32_t value = 0;
          bool overflow = false;
          c = GetChar(token);
          if (!IsHexDigit(c)) Report(86);
          while (IsHexDigit(c)) {
            AppendBounded(text, c);
            const uint32_t d = IsDigit(c) ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
            // 268435455 is 0x0FFFFFFF, the largest value that can take another hex digit in 32
            // bits. Later digits are read but not added, so 0x123456789 gives 0x12345678.
            if (value > 268435455u) {
              if (!overflow) Report(85);
              overflow = true;
            } else {
              value = value * 16 + d;
            }
            c = GetChar(token);
          }
          if (c == 'u' || c == 'U') AppendBounded(text, c);
          else UngetChar(c, token);
          token.value = static_cast<int32_t>(value);
          token.text = text;
          return kPpInt;
        }
        if (c2 >= '0' && c2 <= '7') {
          text = "0";
          uint32_t value = 0;
          bool overflow = false;
          c = c2;
          while (c >= '0' && c <= '7') {
            AppendBounded(text, c);
            // The same bound for octal: 536870911 * 8 + 7 is 4294967295, the largest 32-bit value.
            if (value > 536870911u) {
              if (!overflow) Report(87);
              overflow = true;
            } else {
              value = value * 8 + uint32_t(c - '0');
            }
            c = GetChar(token);
          }
          if (EndsIntoFloat(c)) return ScanFloatConstant(text, c, token);
          if (c == 'u' || c == 'U') AppendBounded(text, c);
          else UngetChar(c, token);
          token.value = static_cast<int32_t>(value);
          token.text = text;
          return kPpInt;
        }
        // A 0 not followed by an octal digit: decimal, with that 0 kept.
        UngetChar(c2, token);
        // c is still '0' and the loop below appends it again, so 0 becomes "00" and 0.5 becomes
        // "00.5". The value is unaffected, and a plain zero gets its single digit back further
        // down.
        text.assign(1, '0');
      }
      {
        while (IsDigit(c)) {
          AppendBounded(text, c);
          c = GetChar(token);
        }
        if (EndsIntoFloat(c)) return ScanFloatConstant(text, c, token);
        bool suffix = false;
        if (c == 'u' || c == 'U') {
          suffix = true;
        } else {
          UngetChar(c, token);
        }
        // Any literal whose bits fit in 32 is taken, signed or not: its bit
        // pattern is the value, so 2147483648 and 4294967295 are negative ints.
        const uint32_t limit = 429496729u;
        const uint32_t lastMax = 5u;
        uint32_t value = 0;
        bool overflow = false;
        for (char ch : text) {
          const uint32_t d = uint32_t(ch - '0');
          // limit and lastMax are 4294967295 split before its last digit. 4294967295 arrives here
          // with value at limit and d = 5 and passes; 4294967296 has d = 6, is reported and wraps
          // to 0.
          if (!overflow && (value > limit || (value == limit && d > lastMax))) {
            Report(88);
            overflow = true;
          }
          value = value * 10 + d;
        }
        if (value == 0 && !overflow) text = "0";  // a wrapped long literal keeps its digits
        if (suffix) AppendBounded(text, c);  // 0u stays unsigned
        token.value = static_cast<int32_t>(value);
        token.text = text;
        return kPpInt;
      }
    }

    if (IsLetter(c)) {
      std::string text;
      while (IsLetter(c) || IsDigit(c)) {
        // The rest of an overlong name is still consumed, so names that agree in their first 383
        // characters become the same name.
        if (text.size() < kMaxIdentifierLength) text.push_back(static_cast<char>(c));
        c = GetChar(token);
      }
      UngetChar(c, token);
      token.atom = atoms_.LookUpAddString(text);
      return kPpIdent;
    }

    if (c >= 0x80) {
      // Multi-byte character; any other high byte stands alone so that the
      // lexer rejects it.
      std::string text(1, static_cast<char>(c));
      const int n = LeadingOnes(c);
      // Bytes 0x80 to 0xBF continue the character. The first byte outside that range is put back,
      // so a character cut short does not swallow the text after it.
      if (n >= 2 && n <= 6) {
        for (int i = 0; i < n; ++i) {
          const int next = GetChar(token);
          if (next < 0x80 || next >= 0xC0) {
            UngetChar(next, token);
            break;
          }
          if (text.size() < 5) text.push_back(static_cast<char>(next));
        }
      }
      token.atom = atoms_.LookUpAddString(text);
      return kPpMultiByte;
    }

    return c;  // -1, line ends, '#', brackets, punctuation, control characters
  }
}

// Hands out the text of one token per call, without a terminator, and returns its length; 0 means
// that the input ended or was stopped. Directives and macro calls are dealt with inside the loop.
int PpContext::TokenPump(char* buffer, int capacity) {
  PpToken token;
  for (;;) {
    if (aborted) return 0;
    const int code = ScanToken(token);
    if (code == -1) break;
    if (code == '#') {
      if (previousToken != '\n' && previousToken != 0) {
        Report(91);
        return 0;
      }
      // previousToken is not touched for a directive, so it still holds a line end or 0 and a
      // directive on the next line is accepted.
      if (ReadDirectiveLine(token) == -1) break;
      continue;
    }
    previousToken = code;
    if (code == '\n') continue;
    sawToken = true;
    const char* text;
    switch (code) {
      case kPpInt:
      case kPpFloat:
        text = token.text.c_str();
        break;
      case kPpIdent:
        // Nonzero means that the name was dealt with and any replacement waits on the input stack,
        // so scanning goes on from there. Zero leaves the name as it is.
        if (MacroExpand(token.atom, token)) continue;
        // An expansion cap ends the input here, before the name it refused.
        if (aborted) return 0;
        text = atoms_.GetAtomText(token.atom);
        break;
      case kPpMultiByte:
        text = atoms_.GetAtomText(token.atom);
        break;
      default:
        text = atoms_.GetAtomText(code);
        break;
    }
    const size_t length = std::strlen(text);
    // A length of 0 would read as the end of input, so an empty text is passed over.
    if (length == 0) continue;
    producedText = true;
    // A text that does not fit is not copied. Copied texts are shorter than capacity, so this
    // result cannot be taken for one of their lengths.
    if (length >= static_cast<size_t>(capacity)) return capacity;
    std::memcpy(buffer, text, length);
    return static_cast<int>(length);
  }
  if (ifDepth > 0) {
    Report(92);
    errorFlag = true;
  }
  return 0;
}

}  // namespace orv::glsl::pp
