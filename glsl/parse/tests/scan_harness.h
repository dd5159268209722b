// Runs the preprocessor and lexer over small sources and renders the token
// stream and the message log as text, for table-driven tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "glsl/parse/lexer.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/pp_context.h"
#include "glsl/parse/tests/token_names.h"
#include "glsl/tree/info_sink.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/pool_string.h"

namespace orv::glsl::test_support {

// Settings for one harness, with defaults that suit most tests. Callers name just the fields they
// change, as in {.maxVersion = 330}, and designated initializers must follow the order of
// declaration.
struct ScanOptions {
  int maxVersion = 420;
  int stage = 0;
  bool es = false;
  bool doubles = false;
  // The chip's extension support (none by default).
  ExtensionSupportBytes supported{};
};

// Owns what a scan needs and keeps it between calls to Scan, so macros, extension states and the
// log build up over the object's life. Only the token text is cleared for each scan.
class ScanHarness {
 public:
  explicit ScanHarness(ScanOptions options = {})
      : pool_(false, 8192, TPool::kMinAlignment),
        scope_(&pool_),
        pp_(pp::PpContext::Create()),
        supported_(options.supported),
        state_(nullptr, nullptr, &lexer_, nullptr, options.stage, &sink_, 0, options.maxVersion) {
    // The state keeps a pointer, so it gets the member copy: the options parameter is gone once
    // the constructor returns.
    state_.extensionSupport = &supported_;
    pool_.PushBaseMark();
    pool_.Push();
    lexer_.ResetStartCondition();
    lexer_.SetPreprocessor(pp_.get());
    state_.ResetExtensionStates();
    state_.doublePrecisionSupported = options.doubles;
    // ES starts at version 100 before any #version line has been read.
    if (options.es) {
      state_.esProfile = true;
      state_.version = 100;
    }
  }
  ~ScanHarness() { pool_.PopAll(); }

  // Tokens as "NAME[:value]@string:line", separated by blanks.
  std::string Scan(const std::vector<std::string>& sources) {
    // These pointers borrow from sources, which outlives the call, so no text is copied.
    std::vector<const char*> strings;
    for (const std::string& s : sources) strings.push_back(s.c_str());
    tokens_.clear();
    // Collect is a plain function with no argument for the harness, so it finds it here. Scans
    // must therefore not nest or run on several threads.
    current_ = this;
    status_ = ScanShaderStrings(strings.data(), nullptr, static_cast<int>(strings.size()), state_, &Collect);
    current_ = nullptr;
    return tokens_;
  }
  std::string Scan(const std::string& source) { return Scan(std::vector<std::string>{source}); }

  int Status() const { return status_; }
  std::string Log() const { return sink_.InfoLog(); }
  std::string DebugLog() const { return sink_.DebugLog(); }
  TParseState& State() { return state_; }
  TLexer& Lexer() { return lexer_; }
  pp::PpContext& Pp() { return *pp_; }

 private:
  static int Collect(TParseState& state) {
    ScanHarness& h = *current_;
    for (;;) {
      TTokenValue value;
      // Marks the line as not set. If the lexer leaves it alone, Append prints @? instead of a
      // position.
      value.line = -1;
      const int code = CallLexer(value, state);
      if (code == 0) return 0;
      h.Append(code, value);
    }
  }

  void Append(int code, const TTokenValue& v) {
    std::string item = TokenName(code);
    char number[64];
    switch (code) {
      case IDENTIFIER:
      case TYPE_NAME:
      case FIELD_SELECTION:
        item += ":" + std::string(v.literal.name->View());
        break;
      case INTCONSTANT:
        item += ":" + std::to_string(v.literal.i);
        break;
      case UINTCONSTANT:
        item += ":" + std::to_string(v.literal.u);
        break;
      case BOOLCONSTANT:
        item += v.literal.b ? ":1" : ":0";
        break;
      case FLOATCONSTANT:
        // Nine significant digits are enough to tell any two floats apart, and the 17 below do the
        // same for doubles.
        std::snprintf(number, sizeof number, ":%.9g", static_cast<double>(v.literal.f));
        item += number;
        break;
      case DOUBLECONSTANT:
        std::snprintf(number, sizeof number, ":%.17g", v.literal.d);
        item += number;
        break;
      default:
        break;
    }
    if (v.line == -1) {
      item += "@?";
    } else {
      // The string number is in the upper 16 bits and the line in the lower 16, so 0x00030005
      // prints as 3:5.
      const uint32_t word = static_cast<uint32_t>(v.line);
      item += "@" + std::to_string(word >> 16) + ":" + std::to_string(word & 0xffffu);
    }
    if (!tokens_.empty()) tokens_ += ' ';
    tokens_ += item;
  }

  static inline ScanHarness* current_ = nullptr;
  // Members are built in this order and destroyed in reverse. The pool comes first so that it
  // outlives the rest, and state_ comes after the sink and lexer whose addresses it receives.
  TPool pool_;
  TPoolScope scope_;
  TMessageSink sink_;
  TLexer lexer_;
  std::unique_ptr<pp::PpContext> pp_;
  ExtensionSupportBytes supported_;
  TParseState state_;
  std::string tokens_;
  int status_ = -1;
};

}  // namespace orv::glsl::test_support
