// The GLSL preprocessor context: one per compile. It owns the atom table,
// the macro table and the input stack, reads shader strings into
// preprocessor tokens, carries out directives and macro expansion, and hands
// the lexer the text of each surviving token. Everything it learns about the
// shader (version, extensions, pragmas, diagnostics) goes to the parse state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "glsl/parse/pp_atoms.h"
#include "glsl/parse/pp_token.h"

namespace orv::glsl {
class TParseState;
}

namespace orv::glsl::pp {

class PpMacroTable;

// Bounds on work an input can demand; each is reported as an error.
struct PpLimits {
  static constexpr int kMaxIfDepth = 64;           // open #if groups (error 72)
  static constexpr int kMaxExpressionDepth = 256;  // #if operand nesting (error 71)
  static constexpr int kMaxExpansionDepth = 128;   // nested argument pre-expansion (error 103)
  static constexpr int64_t kMaxExpansions = 100000;  // macro expansions per context (error 103)
  static constexpr int64_t kMaxMacroTokens = 2000000;  // tokens replayed from macros (error 103)
};

// Atoms of the directive and predefined names, entered in this order right
// after the fixed atoms.
struct PpNameAtoms {
  int32_t bind, const_, default_, define, defined, elif, else_, endif, if_, ifdef, ifndef, include,
      line, pragma, texunit, undef, error, lineMacro, fileMacro, versionMacro, version, extension,
      fragmentPrecisionHigh, coreProfile, compatibilityProfile;
};

class PpContext {
 public:
  // CreatePreprocessor: null when the context cannot be set up.
  static std::unique_ptr<PpContext> Create();
  PpContext();
  ~PpContext();
  PpContext(const PpContext&) = delete;
  PpContext& operator=(const PpContext&) = delete;

  PpAtomTable& Atoms() { return atoms_; }
  PpMacroTable& Macros() { return *macros_; }
  const PpNameAtoms& Names() const { return names_; }

  // ---- input stack and byte scanner
  PpInputSource* CurrentInput() const { return currentInput_.get(); }
  void PushInput(std::unique_ptr<PpInputSource> source);
  // Pops the top source (never the end-of-input source) and hands it back,
  // so a source may pop itself and stay alive until it returns.
  std::unique_ptr<PpInputSource> PopInput();
  // Drops every source above the end-of-input source.
  void ClearInput();
  // Next token of the input stack.
  int ScanToken(PpToken& token);
  int GetChar(PpToken& token);
  void UngetChar(int c, PpToken& token);
  void UngetToken(int code, const PpToken& token);
  void ScanFromString(const char* text);
  void PushEmptySource();
  void PopEmptySource();
  // The strings of the current scan; the first one is read next.
  void SetStrings(const char* const* strings, const int* lengths, int count);
  int ByteScan(PpToken& token);
  int ScanFloatConstant(std::string& text, int c, PpToken& token);
  // The lexer's input callback: the text of the next output token, its
  // length returned; 0 at the end of input or after a fatal error.
  int TokenPump(char* buffer, int capacity);

  // ---- directives and conditionals
  int ReadDirectiveLine(PpToken& token);

  // ---- macros
  int MacroExpand(int32_t atom, PpToken& token);

  // ---- callbacks into the parse state
  void SetParseState(TParseState* state);
  TParseState* ParseState() const { return parseState_; }
  int Report(int id);
  int Report1(int id, const char* a);
  int Report3(int id, const char* a, const char* b, const char* c);
  // Location word: line in the low 16 bits, string number in the high 16.
  void SetLocationWord(int32_t* word) { location_ = word ? word : &ownLocation_; }
  int32_t LocationWord() const { return *location_; }
  void SetLine(int n);
  void SetStringNumber(int n);
  int GetLine() const;
  int GetStringNumber() const;
  void NextLine();
  void PreviousLine();
  int GetVersion() const;
  void SetProfile(const char* name);
  int GetProfile() const;
  const char* GetErrorText();
  void AppendErrorText(std::string_view text);
  void ClearErrorText();

  void SetTokenLocation(int32_t string, int32_t line) { tokenString_ = string, tokenLine_ = line; }

  // Counts one token replayed from a macro body or argument; false once the
  // budget is spent (reported once, and the input ends).
  bool ChargeMacroToken();
  // Stops preprocessing after a spent budget: error 103 and the error flag.
  void Abort();

  // ---- state shared by the parts of the preprocessor
  int32_t previousToken = '\n';
  int32_t commentState = 0;
  bool sawToken = false;
  bool errorFlag = false;
  bool producedText = false;
  // Set once a budget is spent: the pump ends the input.
  bool aborted = false;
  int32_t ifDepth = 0;
  int32_t stringIndex = 0;
  int32_t stringCount = 0;
  const char* const* strings = nullptr;
  const int* lengths = nullptr;

 private:
  friend class PpDirectives;
  friend class PpMacroExpander;

  void ResetState();

  // Else-seen flag of a nesting level; grows on demand, so levels beyond
  // the #if limit (reached through skipped groups) stay in bounds.
  uint8_t& ElseSeen(int level);

  PpAtomTable atoms_;
  std::unique_ptr<PpMacroTable> macros_;
  PpNameAtoms names_{};
  std::unique_ptr<PpInputSource> currentInput_;
  std::vector<uint8_t> elseSeen_;
  int32_t elseLevel_ = 0;
  int32_t tokenString_ = 0;
  int32_t tokenLine_ = 0;
  TParseState* parseState_ = nullptr;
  int32_t ownLocation_ = 0;
  int32_t* location_ = &ownLocation_;
  std::string errorText_;
  int64_t expansions_ = 0;
  int64_t macroTokens_ = 0;
  int expansionDepth_ = 0;
};

}  // namespace orv::glsl::pp
