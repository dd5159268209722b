/*
 * Holds the running state of one shader parse and turns diagnostic ids into messages for the sink.
 * Report uses the scanner's location and ReportAt a given one; both end in Deliver, which also
 * keeps the error state. The extension and version gates report along the same path. Default
 * precisions sit on a stack whose base entry the constructor chooses by stage.
 */
#include "glsl/parse/parse_state.h"

#include <cstdio>

#include "glsl/parse/extensions.h"
#include "glsl/parse/lexer.h"
#include "glsl/tree/diagnostics.h"
#include "glsl/tree/info_sink.h"

namespace orv::glsl {

namespace {

constexpr int32_t kStageFragment = 2;
// Extensions whose use through warn behaviour draws warning 365 once.
constexpr uint64_t kWarnOnceAtStart = ExtensionBit(11) | ExtensionBit(35);

// Deprecation notices go out as warnings, and unlisted severities as plain information.
int SinkKind(int severity) {
  switch (severity) {
    case kSeverityError: return kMsgError;
    case kSeverityWarning:
    case kSeverityDeprecated130: return kMsgWarning;
    default: return kMsgInfo;
  }
}

}  // namespace

TParseState::TParseState(TSymbolStack* symbolStack, TSymbolTableLevel** scopes, TLexer* lexer, TTreeBuilder* builder,
                         int32_t stageIndex, TMessageSink* messageSink, int32_t index, int32_t maximumVersion)
    : treeBuilder(builder),
      symbols(symbolStack),
      blockScopes(scopes),
      scanner(lexer),
      sink(messageSink),
      stage(stageIndex),
      shaderIndex(index),
      warnOnceExtensions(kWarnOnceAtStart),
      maxVersion(maximumVersion) {
  if (symbols) symbols->SetOwnerId(shaderIndex);
  // The fields are int precision, float precision and enclosing entry, so a fragment shader starts
  // with medium ints and no float default.
  if (stage == kStageFragment)
    precisionStack_.push_back({kPrecisionMedium, kPrecisionNone, 0});
  else
    precisionStack_.push_back({kPrecisionHigh, kPrecisionHigh, 0});
}

int32_t TParseState::CurrentLocation() const { return scanner ? scanner->LocationWord() : kNoLocation; }

// An id without a record is sent as information and does not count as an error. Errors are counted
// even when there is no sink.
void TParseState::Deliver(int id, const std::string& text, int32_t line) {
  const DiagnosticRecord* record = FindDiagnostic(id);
  const int severity = record ? record->severity : kSeverityInfo;
  if (sink) sink->Message(SinkKind(severity), text, line);
  if (severity == kSeverityError) {
    ++errorCount;
    errorFlag = true;
  }
}

void TParseState::Report(int id) { Deliver(id, FormatDiagnostic(id), CurrentLocation()); }
void TParseState::Report(int id, const char* s1) { Deliver(id, FormatDiagnostic1(id, s1), CurrentLocation()); }
void TParseState::Report(int id, const char* s1, const char* s2) {
  Deliver(id, FormatDiagnostic2(id, s1, s2), CurrentLocation());
}
void TParseState::Report(int id, const char* s1, const char* s2, const char* s3) {
  Deliver(id, FormatDiagnostic3(id, s1, s2, s3), CurrentLocation());
}
void TParseState::ReportAt(int id, int32_t line) { Deliver(id, FormatDiagnostic(id), line); }
void TParseState::ReportAt(int id, const char* s1, int32_t line) { Deliver(id, FormatDiagnostic1(id, s1), line); }
void TParseState::ReportAt(int id, const char* s1, const char* s2, int32_t line) {
  Deliver(id, FormatDiagnostic2(id, s1, s2), line);
}
void TParseState::ReportAt(int id, const char* s1, const char* s2, const char* s3, int32_t line) {
  Deliver(id, FormatDiagnostic3(id, s1, s2, s3), line);
}

int32_t TParseState::GetExtensionBehavior(std::string_view name) const {
  auto it = extensionBehavior.find(name);
  return it == extensionBehavior.end() ? kBehaviorDisable : it->second;
}

// One enabled extension out of the mask is enough to pass. Returns true only when none is enabled,
// after reporting 201.
bool TParseState::CheckExtension(int32_t line, const char* feature, uint64_t mask) {
  if ((mask & enabledExtensions) == 0) {
    std::string names;
    for (int i = 0; i < 64; ++i)
      if (mask & (uint64_t{1} << i)) names += ExtensionName(i);
    ReportAt(201, feature, names.c_str(), line);
    return true;
  }
  for (int i = 0; i < 44; ++i) {
    const uint64_t bit = ExtensionBit(i);
    if (!(mask & enabledExtensions & bit)) continue;
    const std::string name(ExtensionName(i));
    const int32_t behavior = GetExtensionBehavior(name);
    // An unrecorded extension reads as disabled and draws no warning here. Clearing the bit below
    // keeps a second use quiet.
    if ((behavior == kBehaviorNone || behavior == kBehaviorWarn) && (warnOnceExtensions & bit)) {
      ReportAt(365, feature, name.c_str(), line);
      warnOnceExtensions &= ~bit;
    }
  }
  return false;
}

bool TParseState::CheckVersionOrExtension(int32_t line, const char* feature, int32_t minVersion, uint64_t mask) {
  // When minVersion is beyond maxVersion, the declared version is not consulted and only an
  // extension can admit the feature.
  if (minVersion > maxVersion) {
    if (mask) return CheckExtension(line, feature, mask);
    ReportAt(366, feature, line);
    return true;
  }
  if (version >= minVersion) return false;
  if (mask & enabledExtensions) {
    // Called for its one-time warning; the result is known to be false, since a bit of the mask is
    // enabled.
    CheckExtension(line, feature, mask);
    return false;
  }
  char text[32];
  // 400 becomes "4.00" and 130 becomes "1.30"; the padding keeps the second zero.
  std::snprintf(text, sizeof text, "%d.%02d", minVersion / 100, minVersion % 100);
  ReportAt(363, text, feature, line);
  return false;
}

// The new scope starts with a copy of the current defaults, so changes made inside it vanish when
// it is popped.
void TParseState::PushPrecisionScope() {
  PrecisionEntry entry = precisionStack_[static_cast<size_t>(precisionCurrent_)];
  entry.enclosing = precisionCurrent_;
  precisionStack_.push_back(entry);
  precisionCurrent_ = static_cast<int32_t>(precisionStack_.size() - 1);
}

void TParseState::PopPrecisionScope() {
  // The base entry stays, so precisionCurrent_ always has an entry to index.
  if (precisionStack_.size() <= 1) return;
  precisionStack_.pop_back();
  --precisionCurrent_;
}

void TParseState::SetDefaultPrecision(TBasicType basic, int32_t precision) {
  PrecisionEntry& entry = precisionStack_[static_cast<size_t>(precisionCurrent_)];
  if (basic == kTypeFloat) entry.floatPrecision = precision;
  else if (basic == kTypeInt) entry.intPrecision = precision;
}

int32_t TParseState::GetDefaultPrecision(TBasicType basic) const {
  const PrecisionEntry& entry = precisionStack_[static_cast<size_t>(precisionCurrent_)];
  if (basic == kTypeFloat) return entry.floatPrecision;
  if (basic == kTypeInt) return entry.intPrecision;
  return kPrecisionNone;
}

// A mask of zero means the symbol needs no extension.
bool TParseState::CheckSymbolExtension(int32_t line, const TSymbol& symbol) {
  if (symbol.ExtensionMask() == 0) return false;
  const std::string name(symbol.Name());
  return CheckExtension(line, name.c_str(), symbol.ExtensionMask());
}

// Only int and uint values for a float type change. Large ones round: 16777217 becomes
// 16777216.0f.
void TParseState::ConvertInitConstant(const TType& type, TConstValue& value) {
  if (type.GetBasicType() != kTypeFloat) return;
  if (value.Tag() == TConstValue::kInt) value.SetFloat(static_cast<float>(value.GetInt()));
  else if (value.Tag() == TConstValue::kUInt) value.SetFloat(static_cast<float>(value.GetUInt()));
}

}  // namespace orv::glsl
