/*
 * Checks how a message sink builds its text and where it puts it. The kind selects the prefix, the
 * log and whether the error count rises, and the location adds string and line numbers. Catalogue
 * entries take the same path after being formatted, with their kind looked up by number. Clearing
 * resets the logs, the count and the spare strings together.
 */
#include "glsl/tree/info_sink.h"

#include <gtest/gtest.h>

#include "glsl/tree/diagnostics.h"

namespace orv::glsl {
namespace {

TEST(MessageSink, PrefixesLocationsAndLogs) {
  struct Case {
    int kind;
    int32_t location;
    const char* text;
    // Selects the log that must hold the text; the other one must stay empty.
    bool toInfo;
    int errors;
    const char* want;
  };
  const Case cases[] = {
      {kMsgError, MakeLocation(0, 12), "e\n", true, 1, "ERROR: 0:12: e\n"},
      {kMsgError, MakeLocation(3, 0), "e\n", true, 1, "ERROR: 3:? : e\n"},
      {kMsgError, kNoLocation, "e\n", true, 1, "ERROR: e\n"},
      {kMsgWarning, MakeLocation(1, 7), "w\n", true, 0, "WARNING: 1:7: w\n"},
      {kMsgInfo, kNoLocation, "i", false, 0, "i"},
      {kMsgInternalError, MakeLocation(0, 1), "x", false, 0, "INTERNAL ERROR: 0:1: x"},
      {kMsgUnimplemented, kNoLocation, "x", false, 0, "UNIMPLEMENTED: x"},
      {kMsgNote, kNoLocation, "x", false, 0, "NOTE: x"},
      {5, kNoLocation, "x", false, 0, "UNKOWN ERROR: x"},
      {-3, kNoLocation, "x", false, 0, "UNKOWN ERROR: x"},
      // The string number is the unsigned high half.
      {kMsgError, MakeLocation(65535, 65534), "", true, 1, "ERROR: 65535:65534: "},
  };
  for (const Case& c : cases) {
    // A fresh sink for each row keeps text and counts from one case out of the next.
    TMessageSink sink;
    sink.Message(c.kind, c.text, c.location);
    EXPECT_EQ(c.toInfo ? sink.InfoLog() : sink.DebugLog(), c.want);
    EXPECT_EQ((c.toInfo ? sink.DebugLog() : sink.InfoLog()), "");
    EXPECT_EQ(sink.ErrorCount(), c.errors);
  }
}

TEST(MessageSink, CatalogueEntriesThroughTheSink) {
  TMessageSink sink;
  const std::string text = FormatDiagnostic1(143, "x");
  sink.Message(DiagnosticMessageKind(143), text, MakeLocation(0, 12));
  EXPECT_EQ(sink.InfoLog(), "ERROR: 0:12: error(#143) Undeclared identifier x\n");
  EXPECT_EQ(sink.ErrorCount(), 1);

  sink.Message(DiagnosticMessageKind(143), text, MakeLocation(0, 0));
  sink.Message(DiagnosticMessageKind(143), text, kNoLocation);
  // Warnings and deprecations are not counted.
  sink.Message(DiagnosticMessageKind(62), FormatDiagnostic1(62, "GL_foo"), MakeLocation(0, 2));
  // A deprecation is passed on as a warning, so it gets that prefix ahead of its own label.
  sink.Message(DiagnosticMessageKind(262), FormatDiagnostic2(262, "a", "b"), kNoLocation);
  EXPECT_EQ(sink.ErrorCount(), 3);
  EXPECT_EQ(sink.InfoLog(),
            "ERROR: 0:12: error(#143) Undeclared identifier x\n"
            "ERROR: 0:? : error(#143) Undeclared identifier x\n"
            "ERROR: error(#143) Undeclared identifier x\n"
            "WARNING: 0:2: warning(#62) enable/warn/disable extension isn't found, extension 'GL_foo' is not supported\n"
            "WARNING: deprecated130(#262) 'a' is deprecated since GLSL1.3, we suggest to use b\n");

  // Returns a reference to a stored string, so the assignment lasts until Clear empties it.
  sink.Spare(5, 7) = "spare";
  sink.Message(kMsgInfo, "dbg", kNoLocation);
  sink.Clear();
  EXPECT_EQ(sink.ErrorCount(), 0);
  EXPECT_EQ(sink.InfoLog(), "");
  EXPECT_EQ(sink.DebugLog(), "");
  EXPECT_EQ(sink.Spare(5, 7), "");
  // The first index stops at 5; a larger one throws instead of reaching outside the storage.
  EXPECT_THROW(sink.Spare(6, 0), std::out_of_range);
}

}  // namespace
}  // namespace orv::glsl
