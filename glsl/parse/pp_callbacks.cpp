// Preprocessor callbacks into the parse state: reporting, the location
// word, pragmas, version and profile, #error text and extension behaviour.
#include "glsl/parse/pp_callbacks.h"

#include <string>

#include "glsl/parse/extensions.h"
#include "glsl/parse/lexer.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/pp_context.h"
#include "glsl/tree/diagnostics.h"

namespace orv::glsl {

namespace {

struct NamedCode {
  std::string_view name;
  int code;
};

constexpr NamedCode kBehaviors[] = {
    {"__none__", kBehaviorNone}, {"require", kBehaviorRequire}, {"enable", kBehaviorEnable},
    {"disable", kBehaviorDisable}, {"warn", kBehaviorWarn},
};

constexpr NamedCode kProfiles[] = {{"core", 0}, {"compatibility", 1}};

// The extensions a pre-4.00 version makes "warn" when the chip has them, in
// this order.
constexpr int kImplicitWarnExtensions[] = {29, 26, 24, 16, 22, 25};

// Messages of the pragmas of the shape NAME ( on|off ).
struct SwitchPragma {
  std::string_view name;
  int countError, openError, valueError, closeError;
  bool TParseState::*flag;
};

constexpr SwitchPragma kSwitchPragmas[] = {
    {"optimize", 114, 115, 116, 117, &TParseState::pragmaOptimize},
    {"debug", 118, 119, 120, 121, &TParseState::pragmaDebug},
    {"demulate", 118, 119, 120, 121, &TParseState::doubleEmulationRequested},
};

}  // namespace

void HandlePragma(TParseState& state, const std::vector<std::string>& t) {
  if (t.empty()) return;
  for (const SwitchPragma& p : kSwitchPragmas) {
    if (t[0] != p.name) continue;
    if (t.size() != 4) return state.Report(p.countError);
    if (t[1] != "(") return state.Report(p.openError);
    if (t[2] != "on" && t[2] != "off") return state.Report(p.valueError);
    // Stored before the last word is checked, so the switch takes effect even when closeError is
    // reported.
    state.*p.flag = t[2] == "on";
    if (t[3] != ")") return state.Report(p.closeError);
    return;
  }
  if (t[0] == "STDGL") {
    if (t.size() == 1) return;
    if (t.size() != 5) return state.Report(122);
    if (t[1] != "invariant") return state.Report(123);
    if (t[2] != "(") return state.Report(124);
    if (t[3] != "all") return state.Report(125);
    state.invariantAll = true;
    if (t[4] != ")") return state.Report(126);
  }
}

int GetExtensionBehaviorCode(TParseState& state, std::string_view text) {
  for (const NamedCode& b : kBehaviors)
    if (b.name == text) return b.code;
  state.Report(127, std::string(text).c_str());
  return kBehaviorDisable;
}

int GetProfileKind(TParseState& state, std::string_view text) {
  for (const NamedCode& p : kProfiles)
    if (p.name == text) return p.code;
  state.Report(307, std::string(text).c_str());
  return 0;
}

// An ES shader is held to 100. Otherwise a number above maxVersion is reported and replaced by
// 150: with a maximum of 410, a request for 420 continues as 150 and, being below 400, also gets
// the implicit warnings.
void SetShaderVersion(TParseState& state, int v) {
  if (state.esProfile) {
    if (v != 100) {
      state.Report(106);
      state.version = 100;
    }
    return;
  }
  if (v > state.maxVersion) {
    state.Report(106);
    state.version = 150;
  } else {
    state.version = v;
  }
  if (state.version < 400) {
    // This takes the same path as a written #extension line, so the names must already be in
    // extensionBehavior; a missing one would report 62.
    for (int index : kImplicitWarnExtensions)
      if (state.ExtensionSupported(index)) UpdateExtensionBehavior(state, ExtensionName(index), "warn");
  }
}

void UpdateExtensionBehavior(TParseState& state, std::string_view written, std::string_view behaviorText) {
  // An unknown behaviour word reports 127 here and then carries on as disable.
  const int behavior = GetExtensionBehaviorCode(state, behaviorText);
  std::string name(written);
  // The lookup uses the prefixed form, so a name written without GL_ reaches the same entry as the
  // full one. Messages still quote the name as written.
  if (name.rfind("GL_", 0) != 0 && name != "all") name = "GL_" + name;
  if (name == "all") {
    if (behavior == kBehaviorRequire || behavior == kBehaviorEnable) return state.Report(128);
    for (auto& entry : state.extensionBehavior) entry.second = behavior;
    if (behavior == kBehaviorWarn) {
      // Every entry now says warn, but only extensions the chip supports may get their enabled
      // bit.
      for (int i = 0; i < kExtensionCount; ++i)
        if (state.ExtensionSupported(i)) state.enabledExtensions |= ExtensionBit(i);
    } else if (behavior == kBehaviorNone || behavior == kBehaviorDisable) {
      state.enabledExtensions = 0;
    }
    return;
  }
  auto it = state.extensionBehavior.find(name);
  if (it == state.extensionBehavior.end()) {
    const std::string quoted(written);
    // A name that is not in the map is an error of its own (61) only when required. Enable, warn
    // and disable give 62, and none passes silently.
    if (behavior == kBehaviorRequire) state.Report(61, quoted.c_str());
    else if (behavior != kBehaviorNone) state.Report(62, quoted.c_str());
    return;
  }
  it->second = behavior;
  for (int i = 0; i < 44; ++i) {
    if (ExtensionName(i) != name) continue;
    if (behavior == kBehaviorDisable) state.enabledExtensions &= ~ExtensionBit(i);
    else state.enabledExtensions |= ExtensionBit(i);
  }
}

void TParseState::ResetExtensionStates() {
  // Only supported extensions are entered, which is why UpdateExtensionBehavior can treat a failed
  // lookup as an extension that is not available.
  for (int i = 0; i < kExtensionCount; ++i)
    if (ExtensionSupported(i))
      extensionBehavior[std::string(ExtensionName(i))] = kBehaviorDisable;
  enabledExtensions = 0;
}

namespace pp {

void PpContext::SetParseState(TParseState* state) {
  parseState_ = state;
  // Preprocessor and scanner then share one location word, so a line change made here is seen by
  // both. Without a scanner the context falls back to its own word.
  SetLocationWord(state && state->scanner ? &state->scanner->LocationWord() : nullptr);
}

int PpContext::Report(int id) {
  // The severity is returned even when no parse state is attached to receive the message.
  if (parseState_) parseState_->Report(id);
  return GetDiagnosticSeverity(id);
}

int PpContext::Report1(int id, const char* a) {
  if (parseState_) parseState_->Report(id, a);
  return GetDiagnosticSeverity(id);
}

int PpContext::Report3(int id, const char* a, const char* b, const char* c) {
  if (parseState_) parseState_->Report(id, a, b, c);
  return GetDiagnosticSeverity(id);
}

// Replaces the low half only: with the word at 0x00020005, SetLine(9) gives 0x00020009, still
// string 2. Higher bits of n are masked off so they cannot spill into the string number.
void PpContext::SetLine(int n) {
  *location_ = static_cast<int32_t>((static_cast<uint32_t>(*location_) & 0xffff0000u) | (static_cast<uint32_t>(n) & 0xffffu));
}

void PpContext::SetStringNumber(int n) {
  *location_ = static_cast<int32_t>((static_cast<uint32_t>(*location_) & 0xffffu) | (static_cast<uint32_t>(n) << 16));
}

int PpContext::GetLine() const { return static_cast<int>(static_cast<uint32_t>(*location_) & 0xffffu); }
// The shift is done unsigned because a string number of 0x8000 or more makes the word negative,
// and a signed shift would return a negative number.
int PpContext::GetStringNumber() const { return static_cast<int>(static_cast<uint32_t>(*location_) >> 16); }

// The line saturates at 65535 rather than carrying into the string number.
void PpContext::NextLine() {
  if (GetLine() < 0xffff) *location_ = static_cast<int32_t>(static_cast<uint32_t>(*location_) + 1);
}

void PpContext::PreviousLine() {
  // Stops at 0, since a borrow would change the string number.
  if (GetLine() != 0) *location_ = static_cast<int32_t>(static_cast<uint32_t>(*location_) - 1);
}

// Without a parse state the version counts as 110, which is below the versions at which the
// profile and precision names become defined.
int PpContext::GetVersion() const { return parseState_ ? parseState_->version : 110; }

void PpContext::SetProfile(const char* name) {
  if (parseState_) parseState_->profile = GetProfileKind(*parseState_, name);
}

int PpContext::GetProfile() const { return parseState_ ? parseState_->profile : 0; }

const char* PpContext::GetErrorText() {
  // Hands out a copy, so the returned pointer survives ClearErrorText; it holds until the next
  // call of this method.
  errorText_ = parseState_ ? parseState_->directiveText : std::string();
  return errorText_.c_str();
}

void PpContext::AppendErrorText(std::string_view text) {
  if (!parseState_) return;
  // A space goes before each piece, the first one included.
  parseState_->directiveText += ' ';
  parseState_->directiveText += text;
}

void PpContext::ClearErrorText() {
  if (parseState_) parseState_->directiveText.clear();
}

}  // namespace pp

}  // namespace orv::glsl
