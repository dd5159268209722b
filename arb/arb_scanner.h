// ArbScanner: the tokenizer of ARB program text and the error slot the whole
// parser shares. It owns a copy of the text; tokens are spans of it.
//
// Contract:
// - The first recorded error wins; recording one moves the scan position to
//   the end of the text, so every later token is kEndOfText and every later
//   report is ignored. Positions run from 0 to the text's length, lines from 1.
// - Lines count LF, CR and CR LF as one break, LF CR as two, pairs taken from
//   the left; a token's line is the line of its first character.
// - A text longer than the 32-bit error position can address is refused
//   ("out of memory" at 0, line 1) and scans as empty.
// - Nothing recurses over the input; scanning is linear in the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "arb/arb_keywords.h"
#include "arb/arb_token.h"

namespace orv::arb {

// Leaves room for a line counter that can pass the length by one.
inline constexpr std::size_t kArbMaxTextBytes = 0x7ffffffe;

// The OPTION statements' flags and what they switch on in the scanner.
struct ArbOptionFlags {
  std::array<bool, kArbOptionSlots> set{};
  bool extended = false;  // the extended instruction set
  bool Has(ArbOption option) const { return set[static_cast<unsigned>(option)]; }
};

class ArbScanner {
 public:
  ArbScanner(std::string_view text, bool commentDetection, std::size_t maxTextBytes = kArbMaxTextBytes);

  const ArbToken& Token() const { return token_; }
  ArbTokenKind Kind() const { return token_.kind; }
  std::string_view TokenText() const { return std::string_view(text_).substr(token_.start, token_.length); }
  std::string_view Text() const { return text_; }
  std::uint32_t Line() const { return line_; }

  // Reads the next token; at the text's end the kind is kEndOfText and the
  // token start stays on the last real token.
  void NextToken();
  // The kind of the token after the current one; consumes nothing and keeps
  // the line counter (an error found on the way stays recorded).
  ArbTokenKind PeekToken();
  // Checks the current kind ("unexpected token" otherwise) and reads on; ";"
  // and ":" open a statement, whose first word may carry opcode suffixes.
  void Expect(ArbTokenKind kind);

  // Record at the current token, then read the next token.
  void Fail(std::string_view message);
  void FailInternal() { Fail("internal error"); }
  void FailOutOfMemory() { Fail("out of memory"); }
  // Record with an explicit position and line; reads nothing.
  void Record(std::string_view message, std::size_t position, std::uint32_t line);
  // A warning keeps the current line and no position; it fails nothing and
  // the first error replaces it.
  void Warn(std::string_view message);
  const ArbError& Error() const { return error_; }
  bool Failed() const { return error_.Failed(); }

  // Compares the text's first bytes with `header`; "invalid header" at the
  // first byte that differs, line 1. Leaves the scan position after it.
  bool CheckHeader(std::string_view header);

  // A step back over tokens already read: the token, the scan position and
  // the line counter are restored together.
  struct Mark {
    ArbToken token;
    std::size_t scan;
    std::uint32_t line;
    bool statementStart;
  };
  Mark Save() const { return {token_, scan_, line_, statementStart_}; }
  void Restore(const Mark& mark);

  ArbOptionFlags& Options() { return options_; }
  const ArbOptionFlags& Options() const { return options_; }
  void SetStatementStart() { statementStart_ = true; }
  // A "# ... cgc " comment was seen with comment detection on.
  bool ForeignHeader() const { return foreignHeader_; }

 private:
  void SkipBlanks();
  void ScanNumber();
  void ScanIdentifier();
  void LookupKeyword();
  void MoveToEnd() { scan_ = text_.size(); }
  char At(std::size_t i) const { return i < text_.size() ? text_[i] : '\0'; }

  std::string text_;
  std::size_t scan_ = 0;
  std::uint32_t line_ = 1;
  bool statementStart_ = false;
  bool commentDetection_;
  bool foreignHeader_ = false;
  ArbToken token_;
  ArbOptionFlags options_;
  ArbError error_;
};

}  // namespace orv::arb
