/*
 * Checks the table that turns spellings into atom numbers and back, the directive names a new
 * context registers in it, and the stream that records tokens and plays them back. The stream test
 * uses one table for writing and reading, because identifiers travel as atoms and need that table
 * to recover their text. Atom numbers are compared exactly, so the results depend on the order in
 * which strings are added.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "glsl/parse/pp_atoms.h"
#include "glsl/parse/pp_context.h"
#include "glsl/parse/pp_token_stream.h"

namespace orv::glsl::pp {
namespace {

TEST(AtomTable, FixedAndNewAtoms) {
  PpAtomTable atoms;
  EXPECT_EQ(atoms.LookUpAddString("+="), kPpAddAssign);
  EXPECT_EQ(atoms.LookUpAddString("<<="), kPpShlAssign);
  EXPECT_EQ(atoms.LookUpAddString(";"), ';');
  // The first string that isn't built in gets 290 and new ones count up from there, while a
  // repeated string returns the number it already has.
  EXPECT_EQ(atoms.LookUpAddString("foo"), 290);
  EXPECT_EQ(atoms.LookUpAddString("bar"), 291);
  EXPECT_EQ(atoms.LookUpAddString("foo"), 290);
  EXPECT_STREQ(atoms.GetAtomText(290), "foo");
  EXPECT_STREQ(atoms.GetAtomText('@'), "<undefined>");
  EXPECT_STREQ(atoms.GetAtomText(kPpString), "<string-const>");
  EXPECT_STREQ(atoms.GetAtomText(kPpBadString), "<undefined>");
  EXPECT_STREQ(atoms.GetAtomString(0), "<null atom>");
  EXPECT_STREQ(atoms.GetAtomString(-1), "<EOF>");
  EXPECT_STREQ(atoms.GetAtomString(100000), "<invalid atom>");
  EXPECT_STREQ(atoms.GetAtomText(100000), "");
  EXPECT_STREQ(atoms.GetAtomText(-5), "");
}

TEST(AtomTable, ErrorAtomOption) {
  PpAtomTable atoms(true);
  EXPECT_STREQ(atoms.GetAtomText(kPpBadString), "error");
}

TEST(AtomTable, DirectiveNamesTakeFirstFreeAtoms) {
  auto ctx = PpContext::Create();
  ASSERT_NE(ctx, nullptr);
  // The context adds its directive names before any shader text, so 290 to 314 are taken and the
  // first new identifier, here main, gets 315.
  EXPECT_EQ(ctx->Names().bind, 290);
  EXPECT_EQ(ctx->Names().define, 293);
  EXPECT_EQ(ctx->Names().compatibilityProfile, 314);
  EXPECT_EQ(ctx->Atoms().LookUpAddString("main"), 315);
}

TEST(AtomTable, ManyAtomsKeepNumbersAndDistinctKeys) {
  PpAtomTable atoms;
  std::set<uint32_t> keys;
  for (int i = 0; i < 20000; ++i) {
    const int32_t atom = atoms.LookUpAddString("id" + std::to_string(i));
    ASSERT_EQ(atom, 290 + i);
    keys.insert(atoms.GetAtomKey(atom));
  }
  EXPECT_EQ(keys.size(), 20000u);
  EXPECT_EQ(atoms.LookUpAddString("id123"), 290 + 123);
  // The expected keys are the atom numbers with their 32 bits in reverse order: 3 is binary 11, so
  // its key has the top two bits set, 0xC0000000.
  EXPECT_EQ(atoms.GetAtomKey(0), 0u);
  EXPECT_EQ(atoms.GetAtomKey(1), 0x80000000u);
  EXPECT_EQ(atoms.GetAtomKey(2), 0x40000000u);
  EXPECT_EQ(atoms.GetAtomKey(3), 0xC0000000u);
}

TEST(TokenStream, RoundTrip) {
  PpAtomTable atoms;
  PpTokenStream stream(&atoms, "my.file/name!");
  EXPECT_EQ(stream.Name(), "my_file_name");
  PpToken t;
  t.text = "0x1Fu";
  stream.RecordToken(kPpInt, t);
  // Value must survive recording for '(' tokens, so the two parentheses carry 1 and 0 to tell them
  // apart on reading.
  t.value = 1;
  stream.RecordToken('(', t);
  t.value = 0;
  stream.RecordToken('(', t);
  t.atom = atoms.LookUpAddString("name");
  stream.RecordToken(kPpIdent, t);
  t.text = "1.5e3f";
  stream.RecordToken(kPpFloat, t);
  stream.RecordToken(kPpShlAssign, t);
  t.atom = atoms.LookUpAddString("\xC3\xA9");
  stream.RecordToken(kPpMultiByte, t);
  t.text = "010";
  stream.RecordToken(kPpInt, t);

  PpToken r;
  EXPECT_EQ(stream.ReadToken(r), kPpInt);
  EXPECT_EQ(r.text, "0x1Fu");
  // The value is worked out from the recorded text: 0x1F is 31 whatever the u suffix, and the
  // later 010 is octal and gives 8.
  EXPECT_EQ(r.value, 31);
  EXPECT_EQ(stream.ReadToken(r), '(');
  EXPECT_EQ(r.value, 1);
  EXPECT_EQ(stream.ReadToken(r), '(');
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(stream.ReadToken(r), kPpIdent);
  EXPECT_STREQ(atoms.GetAtomText(r.atom), "name");
  EXPECT_EQ(stream.ReadToken(r), kPpFloat);
  EXPECT_EQ(r.text, "1.5e3f");
  EXPECT_EQ(r.floatValue, 1500.0);
  EXPECT_EQ(stream.ReadToken(r), kPpShlAssign);
  EXPECT_EQ(stream.ReadToken(r), kPpMultiByte);
  EXPECT_STREQ(atoms.GetAtomText(r.atom), "\xC3\xA9");
  EXPECT_EQ(stream.ReadToken(r), kPpInt);
  EXPECT_EQ(r.value, 8);
  EXPECT_EQ(stream.ReadToken(r), -1);
  stream.Rewind();
  EXPECT_EQ(stream.ReadToken(r), kPpInt);
}

TEST(TokenStream, IntegerTextValues) {
  EXPECT_EQ(IntegerTextValue("0x10"), 16);
  EXPECT_EQ(IntegerTextValue("0XfFu"), 255);
  EXPECT_EQ(IntegerTextValue("017"), 15);
  EXPECT_EQ(IntegerTextValue("42u"), 42);
  EXPECT_EQ(IntegerTextValue("0"), 0);
  EXPECT_EQ(IntegerTextValue("4294967297"), 1);  // decimal wraps
}

}  // namespace
}  // namespace orv::glsl::pp
