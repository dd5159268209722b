/*
 * Reads single pieces of GLSL text, already cut at ";" or "{" by the caller, and picks out integer
 * constants, interface variables, input block heads and block members. It is a light scan by
 * prefix and word, not a full parser. Interface variables and block heads share FindKeyword, which
 * finds the storage word; interface variables and block members share ReadTypeAndNames, which
 * reads what follows. Results gather in the caller's VaryingDeclaration, whose name and size lists
 * must stay the same length.
 */
#include "analysis/companion/declarations.h"

#include <array>
#include <cstring>
#include <string_view>

#include "analysis/companion/text_scan.h"

namespace orv {
namespace {

// Each entry ends in a blank, so "flat " does not match the start of a longer word such as
// "flatness".
constexpr std::array<std::string_view, 5> kQualifiers = {"centroid ", "invariant ", "smooth ", "flat ",
                                                         "noperspective "};
// These have no blank because they are compared with a whole token.
constexpr std::array<std::string_view, 3> kPrecisions = {"lowp", "mediump", "highp"};

// The compare ends at the text's terminator, so a text shorter than the prefix simply does not
// match.
bool StartsWith(const char* text, std::string_view prefix) {
  return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

// A "(" with a ")" somewhere after it marks a function or an expression.
bool HasParenthesis(const char* text) {
  const char* open = std::strchr(text, '(');
  return open != nullptr && std::strchr(open, ')') != nullptr;
}

std::string TakeToken(const char*& cursor) {
  const char* start = cursor;
  char last = 0;
  SkipToken(cursor, last);
  return std::string(start, cursor);
}

// One name of a declaration list: "name", "name[SIZE]" or "name [SIZE]".
void AddDeclaredName(std::string piece, VaryingDeclaration& out) {
  std::size_t lead = 0;
  while (lead < piece.size() && IsBlank(piece[lead])) ++lead;
  piece.erase(0, lead);
  const std::size_t bracket = piece.find('[');
  // Every path adds one entry to each of the four lists, because callers use one index for the
  // name and its sizes.
  out.laterSizeTexts.emplace_back();
  if (bracket == std::string::npos) {
    out.names.push_back(piece);
    out.arraySizeTexts.emplace_back();
    out.arraySizes.push_back(0);
    return;
  }
  const std::size_t space = piece.find(' ');
  // For "a [4]" the blank comes before the bracket and ends the name; for "a[4]" the search finds
  // no blank and the bracket ends it.
  const std::size_t nameEnd = space < bracket ? space : bracket;
  out.names.push_back(TrimString(piece.substr(0, nameEnd)));
  std::size_t close = piece.find(']', bracket + 1);
  // The size is kept as text too, since it may name a constant that the caller looks up. Without a
  // "]" the text runs to the end of the piece.
  out.arraySizeTexts.push_back(
      TrimString(piece.substr(bracket + 1, close == std::string::npos ? std::string::npos : close - bracket - 1)));
  out.arraySizes.push_back(DecimalValue(piece.c_str() + bracket + 1));
  // Further "[SIZE]" groups right after the first make an array of arrays.
  while (close != std::string::npos) {
    std::size_t open = close + 1;
    while (open < piece.size() && IsBlank(piece[open])) ++open;
    if (open >= piece.size() || piece[open] != '[') break;
    close = piece.find(']', open + 1);
    // For "a[2][3]" the first size text is "2" and this list receives "3".
    out.laterSizeTexts.back().push_back(
        TrimString(piece.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1)));
  }
}

// Keywords inside preprocessor lines ("#error ... in a core shader") are
// not declarations: a '#' that opens a line skips to that line's end.
bool SkipDirectiveLine(const char*& p, bool lineStart) {
  // The cursor stops on the line end, not past it, so the calling loop sees it and marks a new
  // line start.
  if (!lineStart || *p != '#') return false;
  while (*p != '\0' && *p != '\n' && *p != '\r') ++p;
  return true;
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

}  // namespace

void VaryingDeclaration::Clear() { *this = VaryingDeclaration{}; }

// Name and value may be filled in even when the result is false: "const float K = 2.0" still
// stores K. Callers use them only after true.
bool ParseConstIntDeclaration(const char* text, std::string& name, int& value) {
  name.clear();
  if (text == nullptr || HasParenthesis(text)) return false;
  const char* p = text;
  char remembered = 0;
  bool lineStart = true;
  while (true) {
    if (*p == '\0') return false;
    if (IsBlank(*p)) {
      lineStart = lineStart || IsLineEnd(*p);
      remembered = *p++;
      continue;
    }
    if (SkipDirectiveLine(p, lineStart)) continue;
    lineStart = false;
    if ((remembered == 0 || IsBlank(remembered)) && StartsWith(p, "const ")) break;
    ++p;
  }
  p += 6;
  char last = 0;
  SkipBlanks(p, last);
  const std::string type = TakeToken(p);
  SkipBlanks(p, last);
  const char* equals = std::strchr(p, '=');
  if (equals != nullptr) {
    const char* space = std::strchr(p, ' ');
    // The name ends at the first blank or at "=", whichever comes first, so "N = 4" and "N=4" both
    // give "N".
    const char* nameEnd = space != nullptr && space < equals ? space : equals;
    name.assign(p, nameEnd);
    value = DecimalValue(equals + 1);
  } else {
    // Not valid GLSL; give the constant a defined value rather than none.
    name.assign(p);
    value = 0;
  }
  return type == "int";
}

namespace {

// Scans to the storage keyword as ParseVaryingDeclaration describes and
// records it; the cursor after the keyword, or null when there is none.
const char* FindKeyword(const char* text, bool allowInOut, bool isFragmentInput, VaryingDeclaration& out) {
  const char* p = text;
  char remembered = 0;
  bool lineStart = true;
  while (true) {
    if (*p == '\0') return nullptr;
    if (IsBlank(*p)) {
      lineStart = lineStart || IsLineEnd(*p);
      remembered = *p++;
      continue;
    }
    if (SkipDirectiveLine(p, lineStart)) continue;
    lineStart = false;
    const bool varying = StartsWith(p, "varying ");
    const bool inout = StartsWith(p, "inout ") && allowInOut;
    const bool in = StartsWith(p, "in ") && allowInOut && isFragmentInput && !inout;
    const bool outKeyword = StartsWith(p, "out ") && allowInOut && !isFragmentInput && !inout;
    // The keyword must start a word. This keeps the "out " inside "inout " from matching, because
    // the character before it is an "n".
    if ((remembered == 0 || IsBlank(remembered)) && (varying || in || outKeyword)) {
      // The offset counts from the start of the text, so the caller can replace just this keyword
      // in its own copy.
      out.keywordOffset = static_cast<std::size_t>(p - text);
      out.keyword = varying ? VaryingKeyword::Varying : in ? VaryingKeyword::In : VaryingKeyword::Out;
      // The lengths include the blank after the keyword: 8 for "varying ", 3 for "in " and 4 for
      // "out ".
      return p + (varying ? 8 : in ? 3 : 4);
    }
    bool qualifier = false;
    for (std::string_view q : kQualifiers) {
      if (StartsWith(p, q)) {
        p += q.size();
        // The qualifier's own blank has just been skipped, so it is recorded here to let the next
        // word count as a word start.
        remembered = ' ';
        qualifier = true;
        break;
      }
    }
    if (!qualifier) remembered = *p++;
  }
}

// The precision word, the type word and the declared names after them.
bool ReadTypeAndNames(const char* p, VaryingDeclaration& out) {
  char last = 0;
  SkipBlanks(p, last);
  std::string word = TakeToken(p);
  bool isPrecision = false;
  for (std::string_view q : kPrecisions) isPrecision = isPrecision || word == q;
  // The precision word is optional; when the first word is not one, it is already the type.
  if (isPrecision) {
    out.precision = word;
    SkipBlanks(p, last);
    word = TakeToken(p);
  }
  out.type = word;
  ParseDeclaredNames(p, out);
  return !out.names.empty() && !out.names[0].empty();
}

}  // namespace

// Appends to the lists without clearing them, so the caller passes a fresh or cleared declaration.
void ParseDeclaredNames(const char* text, VaryingDeclaration& out) {
  std::vector<std::string> pieces;
  SplitString(text, pieces, ",");
  for (const std::string& piece : pieces) AddDeclaredName(piece, out);
}

bool ParseVaryingDeclaration(const char* text, bool allowInOut, bool isFragmentInput, VaryingDeclaration& out) {
  out.Clear();
  if (text == nullptr || *text == '\0' || HasParenthesis(text)) return false;
  const char* p = FindKeyword(text, allowInOut, isFragmentInput, out);
  return p != nullptr && ReadTypeAndNames(p, out);
}

// The caller passes the text before "{". "in Name" is a head, while "in vec4 x" is refused because
// text remains after the first word, though blockName then still holds "vec4".
bool ParseInputBlockHead(const char* text, std::string& blockName, std::size_t& keywordOffset) {
  blockName.clear();
  if (text == nullptr || *text == '\0' || HasParenthesis(text)) return false;
  VaryingDeclaration decl;
  const char* p = FindKeyword(text, true, true, decl);
  if (p == nullptr || decl.keyword != VaryingKeyword::In) return false;
  char last = 0;
  SkipBlanks(p, last);
  blockName = TakeToken(p);
  SkipBlanks(p, last);
  keywordOffset = decl.keywordOffset;
  return !blockName.empty() && *p == '\0';
}

bool ParseBlockMember(const char* text, VaryingDeclaration& out) {
  out.Clear();
  if (text == nullptr || *text == '\0' || HasParenthesis(text)) return false;
  const char* p = text;
  char last = 0;
  // Qualifiers may stack in any order, as in "flat centroid vec4 a", so passes repeat until one
  // removes nothing.
  for (bool skipped = true; skipped;) {
    SkipBlanks(p, last);
    skipped = false;
    for (std::string_view q : kQualifiers) {
      if (StartsWith(p, q)) {
        p += q.size();
        skipped = true;
        break;
      }
    }
  }
  return ReadTypeAndNames(p, out);
}

}  // namespace orv
