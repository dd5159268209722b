/*
 * Implements the scanning helpers as single forward passes over plain characters, with no
 * tokenizer behind them. The functions keep no state between calls: results come back as new
 * strings or through reference parameters, and the cursor functions move the caller's own pointer.
 * ParseVersionDirective relies on DecimalValue for its number, and TrimString chains the two
 * one-sided trims.
 */
#include "analysis/companion/text_scan.h"

#include <climits>
#include <cstring>

namespace orv {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

namespace {
bool IsTrimmed(char c) { return IsBlank(c) || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
}  // namespace

std::string StripComments(const char* text, bool dropCarriageReturns) {
  std::string out;
  if (text == nullptr) return out;
  const char* p = text;
  while (*p != '\0') {
    if (p[0] == '/' && p[1] == '/') {
      // With no line feed left, the comment runs to the end of the text and nothing more is
      // copied.
      const char* eol = std::strchr(p + 2, '\n');
      if (eol == nullptr) break;
      p = eol;  // the line feed itself is copied below
      continue;
    }
    if (p[0] == '/' && p[1] == '*') {
      const char* close = std::strstr(p + 2, "*/");
      if (close == nullptr) break;
      p = close + 2;
      continue;
    }
    if (!(*p == '\r' && dropCarriageReturns)) out.push_back(*p);
    ++p;
  }
  return out;
}

int DecimalValue(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping at INT_MAX + 1 on every digit keeps value far from the long long limit however many
    // digits follow. The extra 1 is needed because -(INT_MAX + 1) is exactly INT_MIN; the positive
    // case is cut back to INT_MAX at the end.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      value = static_cast<long long>(INT_MAX) + 1;
    }
  }
  if (negative) return static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

bool ParseVersionDirective(const char* text, int& version, std::string& profile) {
  // The defaults are set before any early return, so the outputs are defined even when the result
  // is false.
  version = 130;
  profile.clear();
  if (text == nullptr) return false;
  const char* at = std::strstr(text, "#version ");
  if (at == nullptr) return false;
  // 9 is the length of "#version " with its blank.
  const char* number = at + 9;
  const char* end = number;
  while (*end != '\0' && *end != ' ' && *end != '\t' && !IsLineEnd(*end)) ++end;
  version = DecimalValue(std::string(number, end).c_str());
  if (*end == ' ' || *end == '\t') {
    const char* rest = end + 1;
    const char* eol = rest;
    while (*eol != '\0' && !IsLineEnd(*eol)) ++eol;
    profile.assign(rest, eol);
  }
  return true;
}

std::string RemoveVersionDirectives(const std::string& text) {
  std::string out = text;
  // The search resumes at the same index because erase has moved the following text there.
  for (std::size_t at = out.find("#version"); at != std::string::npos; at = out.find("#version", at)) {
    const std::size_t eol = out.find_first_of("\n\r", at);
    out.erase(at, eol == std::string::npos ? std::string::npos : eol - at);
  }
  return out;
}

std::string TrimLeft(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsTrimmed(text[i])) ++i;
  return text.substr(i);
}

std::string TrimRight(const std::string& text) {
  std::size_t n = text.size();
  while (n > 0 && IsTrimmed(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string TrimString(const std::string& text) { return TrimRight(TrimLeft(text)); }

void SplitString(const std::string& text, std::vector<std::string>& out, const char* delimiters,
                 std::vector<char>* ends) {
  std::size_t start = text.find_first_not_of(delimiters);
  while (start != std::string::npos) {
    // The piece holds at least one character, since start is never on a delimiter.
    const std::size_t end = text.find_first_of(delimiters, start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (ends != nullptr) ends->push_back(end == std::string::npos ? '\0' : text[end]);
    if (end == std::string::npos) break;
    start = text.find_first_not_of(delimiters, end);
  }
}

void SkipBlanks(const char*& cursor, char& last) {
  while (*cursor != '\0' && IsBlank(*cursor)) last = *cursor++;
}

void SkipToken(const char*& cursor, char& last) {
  while (*cursor != '\0' && !IsBlank(*cursor)) last = *cursor++;
}

}  // namespace orv
