/*
 * Checks the diagnostic catalogue against a text fixture and then the functions that format and
 * classify messages by id. The fixture loader turns each line into a record, counting the %s
 * conversions itself, so that the catalogue's stored argument counts are tested against the texts.
 * Ids double as catalogue indexes, which means both tables must keep the same order without gaps.
 * Ids outside the catalogue give empty text and severity 0.
 */
#include "glsl/tree/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orv::glsl {
namespace {

// Without ORV_SOURCE_DIR the path is relative to the working directory, so the test must then run
// from the source root.
std::string DataPath(const char* name) {
  const char* root = std::getenv("ORV_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/glsl/tree/tests/data/" + name;
}

struct FixtureRecord {
  int id;
  int category;
  int severity;
  int argCount;
  std::string text;
};

// Lines: "<id> <category> <E|W|D> <text>", a backslash-n standing for a newline.
std::vector<FixtureRecord> LoadFixture() {
  // A file that can't be opened reads as no lines; the size assertion in the catalogue test then
  // stops it.
  std::ifstream in(DataPath("diagnostics.txt"));
  std::vector<FixtureRecord> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // The braces zero argCount, which is only incremented below.
    FixtureRecord rec{};
    char sev = 0;
    fields >> rec.id >> rec.category >> sev;
    // Skips exactly one separator after the severity letter, so further leading spaces stay part
    // of the text. The line must have that separator, because substr throws when its start lies
    // past the end.
    std::string raw = line.substr(static_cast<size_t>(fields.tellg()) + 1);
    for (size_t i = 0; i < raw.size(); ++i) {
      // A backslash that is last on the line or not followed by n is kept as it is.
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'n') {
        rec.text += '\n';
        ++i;
      } else {
        rec.text += raw[i];
      }
    }
    // An unknown letter becomes -1, distinct from the three known severities.
    rec.severity = sev == 'E' ? 2 : sev == 'W' ? 1 : sev == 'D' ? 3 : -1;
    for (size_t p = rec.text.find("%s"); p != std::string::npos; p = rec.text.find("%s", p + 2)) ++rec.argCount;
    out.push_back(rec);
  }
  return out;
}

TEST(Diagnostics, CatalogueMatchesReferenceTable) {
  const std::vector<FixtureRecord> fixture = LoadFixture();
  // Both sizes are asserted, not just expected, because the loop indexes the two tables with one
  // counter.
  ASSERT_EQ(fixture.size(), 403u);
  auto catalogue = DiagnosticCatalogue();
  ASSERT_EQ(catalogue.size(), 403u);
  // Indexed by the catalogue's own numbers, so severities must lie in 0 to 4 and categories in 0
  // to 2. Each set of totals below adds up to 403, for example 361 + 40 + 2.
  int counts[5] = {};
  int categories[3] = {};
  for (size_t i = 0; i < fixture.size(); ++i) {
    const DiagnosticRecord& rec = catalogue[i];
    const FixtureRecord& want = fixture[i];
    SCOPED_TRACE(want.id);
    EXPECT_EQ(rec.id, static_cast<int>(i));
    EXPECT_EQ(rec.id, want.id);
    EXPECT_EQ(rec.category, want.category);
    EXPECT_EQ(rec.severity, want.severity);
    EXPECT_EQ(rec.argCount, want.argCount);
    EXPECT_EQ(std::string(rec.format), want.text);
    ++counts[rec.severity];
    ++categories[rec.category];
  }
  EXPECT_EQ(counts[2], 361);
  EXPECT_EQ(counts[1], 40);
  EXPECT_EQ(counts[3], 2);
  EXPECT_EQ(counts[0] + counts[4], 0);
  EXPECT_EQ(categories[0], 298);
  EXPECT_EQ(categories[1], 82);
  EXPECT_EQ(categories[2], 23);
}

TEST(Diagnostics, Formatting) {
  struct Case {
    std::string got, want;
  };
  // Id 55 prints a word of its own in front although its severity is 1. Id 289 has no conversion,
  // so its argument is dropped. An argument that itself contains %s is copied and not expanded
  // again. The last valid id is 402; 403 and -1 give an empty string.
  const Case cases[] = {
      {FormatDiagnostic1(143, "x"), "error(#143) Undeclared identifier x\n"},
      {FormatDiagnostic(270), "error(#270) Internal error - Wrong symbol table level\n"},
      // The no-argument form copies the format, conversions included.
      {FormatDiagnostic(55), "deprecated130(#55) '%s' is deprecated since GLSL1.3, we suggest to use '%s'\n"},
      {FormatDiagnostic2(55, "texture2D", "texture"),
       "deprecated130(#55) 'texture2D' is deprecated since GLSL1.3, we suggest to use 'texture'\n"},
      {FormatDiagnostic3(327, "4.00", "GL_X", "dmat2"), "warning(#327) GLSL version 4.00 or extension 'GL_X' is required for dmat2"},
      {FormatDiagnostic1(273, "2"), "error(#273) 2 compilation errors.  No code generated\n\n"},
      {FormatDiagnostic1(289, "ignored"), "error(#289) Constant folding cannot be done for \"/\"\n"},
      // Too few arguments: the rest print as empty texts.
      {FormatDiagnostic1(160, "int"), "error(#160) Cannot convert from 'int' to ''\n"},
      {FormatDiagnostic1(143, nullptr), "error(#143) Undeclared identifier (null)\n"},
      {FormatDiagnostic1(143, "%s"), "error(#143) Undeclared identifier %s\n"},
      {FormatDiagnostic(403), ""},
      {FormatDiagnostic1(-1, "x"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);

  // A 600-character argument must come through whole, so the formatter may not cut text at a
  // smaller fixed length.
  const std::string longText(600, 'a');
  EXPECT_EQ(FormatDiagnostic1(102, longText.c_str()), "error(#102) #error " + longText + "\n");
}

TEST(Diagnostics, SeverityAndKind) {
  struct Case {
    int id, severity, kind;
  };
  // In these rows the kind equals the severity, and ids on either side of the catalogue give 0 for
  // both.
  const Case cases[] = {{143, 2, 2}, {62, 1, 1}, {55, 1, 1}, {262, 1, 1}, {402, 1, 1}, {-5, 0, 0}, {403, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetDiagnosticSeverity(c.id), c.severity) << c.id;
    EXPECT_EQ(DiagnosticMessageKind(c.id), c.kind) << c.id;
  }
  // An unknown severity must give an empty string and not null, which EXPECT_STREQ tells apart.
  EXPECT_STREQ(SeverityWord(4), "arb_compatibility");
  EXPECT_STREQ(SeverityWord(9), "");
}

}  // namespace
}  // namespace orv::glsl
