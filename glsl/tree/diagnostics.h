// The numbered diagnostics catalogue shared by the GLSL front end, the
// GLSL-to-IL translator and the program linker, and the formatters that turn
// an entry into message text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orv::glsl {

enum DiagnosticSeverity : int32_t {
  kSeverityInfo = 0,
  kSeverityWarning = 1,
  kSeverityError = 2,
  kSeverityDeprecated130 = 3,
  kSeverityArbCompatibility = 4,
};

// category: 0 front end, 1 IL translation and stage interfaces, 2 link.
struct DiagnosticRecord {
  int32_t id;
  int32_t category;
  int32_t severity;
  int32_t argCount;  // number of "%s" conversions in format
  const char* format;
};

inline constexpr int kDiagnosticCount = 403;

std::span<const DiagnosticRecord> DiagnosticCatalogue();

// The record for id, or null when id is outside the catalogue.
const DiagnosticRecord* FindDiagnostic(int id);

// "<severity word>(#<id>) <text>". The no-argument form copies the format
// verbatim; the others substitute each "%s" in turn (missing ones by the empty
// text). An id outside the catalogue yields the empty text.
std::string FormatDiagnostic(int id);
std::string FormatDiagnostic1(int id, const char* a);
std::string FormatDiagnostic2(int id, const char* a, const char* b);
std::string FormatDiagnostic3(int id, const char* a, const char* b, const char* c);

// The record's severity, deprecated130 answered as warning; 0 outside.
int GetDiagnosticSeverity(int id);

// Message kind of an entry for TMessageSink::Message: 1 for warnings and
// deprecations, 2 for errors, 0 otherwise.
int DiagnosticMessageKind(int id);

const char* SeverityWord(int severity);

}  // namespace orv::glsl
