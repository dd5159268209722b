// The GLSL lexer: turns the preprocessor's output text into the parser's
// tokens. It classifies identifiers against the symbol table, converts
// constants, gates reserved and double-precision keywords by version and
// extension, and keeps the after-type state the grammar relies on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::glsl {

class TParseState;
class TPoolString;
class TSymbol;

namespace pp {
class PpContext;
}

// What the lexer stores in the parser's value record for a token.
struct TTokenValue {
  int32_t line = 0;  // location word
  union {
    int32_t i;
    uint32_t u;
    float f;
    double d;
    bool b;
    const TPoolString* name;  // IDENTIFIER, TYPE_NAME, FIELD_SELECTION
  } literal{};
  TSymbol* symbol = nullptr;
};

class TLexer {
 public:
  // The input is refilled with at most this many bytes at a time.
  static constexpr int kReadSize = 8192;

  TLexer() = default;

  void ResetStartCondition();
  // Starts a new scan: drops buffered text and any open start condition.
  void Restart();
  void SetParseState(TParseState* state) { state_ = state; }
  void SetPreprocessor(pp::PpContext* preprocessor) { preprocessor_ = preprocessor; }
  pp::PpContext* Preprocessor() const { return preprocessor_; }

  // Line in the low 16 bits, source-string number in the high 16 bits.
  int32_t& LocationWord() { return location_; }
  int32_t LocationWord() const { return location_; }

  // Next token code; 0 at the end of input and for a rejected lexeme.
  int Lex(TTokenValue& value);
  // Text of the last token matched.
  const std::string& TokenText() const { return text_; }

 private:
  bool Refill();
  int LexInitial(TTokenValue& value);
  int LexWord(size_t length, TTokenValue& value);
  int LexNumber(TTokenValue& value);
  int LexOperator(int token, TTokenValue& value);
  int SkipBlockComment();
  int Stamp(int token, TTokenValue& value);

  TParseState* state_ = nullptr;
  pp::PpContext* preprocessor_ = nullptr;
  int32_t location_ = 0;
  std::string buffer_;
  size_t position_ = 0;
  std::string text_;
  std::vector<int> startStack_;
  bool fieldCondition_ = false;
  bool endOfInput_ = false;
};

// The parser's entry; ScanShaderStrings runs it once per scan.
using ParseShaderFn = int (*)(TParseState& state);

// Preprocesses and parses one set of shader strings with the parse state's
// scanner and preprocessor. 0 on success, 1 on failure.
int ScanShaderStrings(const char* const* strings, const int* lengths, int count, TParseState& state,
                      ParseShaderFn parse);

// The parser's token source.
int CallLexer(TTokenValue& value, TParseState& state);

// The parser's syntax-error report.
void ReportParseError(TParseState& state, const char* message);

// IDENTIFIER or TYPE_NAME for a name; stores the interned name and symbol.
int ClassifyIdentifier(std::string_view name, TParseState& state, TTokenValue& value);

}  // namespace orv::glsl
