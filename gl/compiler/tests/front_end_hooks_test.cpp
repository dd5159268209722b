// Source normalisation, substitution matching and clearing a compile's
// marks from a symbol-table level.
#include <gtest/gtest.h>

#include <string>

#include "gl/compiler/front_end_hooks.h"
#include "glsl/tree/pool.h"
#include "glsl/tree/symbol_table.h"
#include "glsl/tree/symbols.h"

namespace orv::SCL {
namespace {

// Checks three helpers around a compile. NormalizeShaderSource strips a source down to the compact
// text that SourceSubstitution::Matches compares, so the entry in the second test is already
// written in that form. The last test builds a pool-allocated symbol-table level and checks which
// marks ClearParseMarks removes and which it keeps.
TEST(FrontEndHooksTest, NormalizeDropsBlanksAndDirectives) {
  struct Case {
    const char* text;
    const char* normalized;
  };
  // A directive runs from its # to the end of the line, even when it starts mid-line. A lone
  // carriage return ends it, so "b" survives in the third case, and without any line end it
  // reaches the end of the text.
  const Case cases[] = {
      {"void main() {\n\tgl_Position = vec4(1);\r\n}\n", "voidmain(){gl_Position=vec4(1);}"},
      {"#version 120\nuniform float k;\n", "uniformfloatk;"},
      {"a # define X 1\rb", "ab"},
      {"x;#pragma at the end", "x;"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(NormalizeShaderSource(out, c.text), c.normalized) << c.text;
  }
  // The result is appended to the string passed in, so a caller who wants only the new text must
  // pass an empty one.
  std::string appended = "pre";
  EXPECT_EQ(NormalizeShaderSource(appended, "a b"), "preab");
}

TEST(FrontEndHooksTest, SubstitutionMatchesKindKeyAndWholeText) {
  SourceSubstitution entry{2, 7, "voidmain(){}", 2, 7, "void main() { }"};
  struct Case {
    int32_t kind, key;
    std::string text;
    bool match;
  };
  // Besides a wrong kind or key, the texts are one character short, one too long, and equal in
  // length with a different last character. The 13 counts the twelve characters plus an embedded
  // zero byte, which a plain literal would lose; comparing as C strings would wrongly match it.
  const Case cases[] = {
      {2, 7, "voidmain(){}", true},
      {3, 7, "voidmain(){}", false},
      {2, 8, "voidmain(){}", false},
      {2, 7, "voidmain(){", false},
      {2, 7, "voidmain(){}x", false},
      {2, 7, std::string("voidmain(){}\0", 13), false},
      {2, 7, "voidmain(){)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(entry.Matches(c.kind, c.key, c.text), c.match) << c.text;
}

TEST(FrontEndHooksTest, ClearParseMarks) {
  glsl::TPool pool(false, 8192, glsl::TPool::kMinAlignment);
  {
    glsl::TPoolScope scope(&pool);
    auto* level = glsl::PoolMake<glsl::TSymbolTableLevel>();
    glsl::TType unsized(glsl::kTypeFloat, glsl::kQualGlobal, 1, 1, false, true);
    unsized.SetUsedSize(0, 4);
    unsized.SetInvariant(1);
    unsized.SetFragCoordLayout(5);
    glsl::TType sized(glsl::kTypeFloat, glsl::kQualGlobal, 1, 1, false, true);
    // A declared size makes the difference: this variable keeps its used size of 2, while the
    // unsized one goes from 4 back to 0.
    sized.SetArraySize(0, 3);
    sized.SetUsedSize(0, 2);
    sized.SetInvariant(2);
    auto* a = glsl::PoolMake<glsl::TVariable>("a", unsized);
    auto* b = glsl::PoolMake<glsl::TVariable>("b", sized);
    // Any non-null pointer serves here, as the test only checks that the list is cleared on both
    // variables.
    a->SetUseList(&a->Type());
    b->SetUseList(&b->Type());
    ASSERT_TRUE(level->Insert(a, 1));
    ASSERT_TRUE(level->Insert(b, 1));
    ClearParseMarks(*level);
    EXPECT_EQ(a->Type().UsedSize(0), 0);
    EXPECT_EQ(a->Type().Invariant(), 0);
    EXPECT_EQ(a->Type().FragCoordLayout(), 0);
    EXPECT_EQ(a->UseList(), nullptr);
    EXPECT_EQ(b->Type().UsedSize(0), 2);
    // Only the invariant value 1 is reset; 2 stays.
    EXPECT_EQ(b->Type().Invariant(), 2);
    EXPECT_EQ(b->UseList(), nullptr);
    // The level was made in pool memory, so its destructor is called by hand, before the scope
    // ends and PopAll releases the pool.
    level->~TSymbolTableLevel();
  }
  pool.PopAll();
}

}  // namespace
}  // namespace orv::SCL
