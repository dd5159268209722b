// Token sequences of the scanner: longest match, the opcode-name give-up,
// argument contexts and the float flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ilasm/assembler.h"
#include "ilasm/context.h"
#include "ilasm/opcode_table.h"
#include "ilasm/scan_words.h"
#include "parser.hpp"

namespace tamsel {
namespace {

using Tokens = std::vector<std::pair<int, uint32_t>>;

// Calls Lex until it returns 0 and keeps each token code with its numeric value. The same Value
// object serves every call, so the zeros expected for punctuation also show that no value is left
// over from the token before. Text values are not kept; MaskForms reads those itself.
Tokens Scan(const std::string& text, bool floatFlag = false) {
  Callbacks callbacks;
  callbacks.allocate = [](void*, size_t n) { return std::malloc(n ? n : 1); };
  callbacks.release = [](void*, void* p) { std::free(p); };
  Context ctx(callbacks);
  Assembler as(ctx, text.c_str(), text.size());
  // Has to be set before the first Lex call to apply to the whole text.
  as.scan.floatFlag = floatFlag;
  Tokens out;
  Value v;
  for (int token; (token = as.Lex(&v)) != 0;) out.emplace_back(token, v.u);
  return out;
}

// A name without a row becomes 0xFFFFFFFF, which matches no expected token value.
uint32_t Row(const char* name) { return static_cast<uint32_t>(LookupOpcode(name)); }

TEST(Scanner, SequencesOfTheRules) {
  // Several cases sit on a boundary: 65535 is the last register number that fits the low 16 bits,
  // and 65536 gives an error token. A space directly inside "_relop(" is a token of its own, while
  // spaces between statement words give none.
  const struct {
    const char* text;
    // Some values are converted while scanning. Offsets in _aoffimmi are doubled and cut to eight
    // bits: -1 becomes 0xFE, 2 becomes 4 and 0.5 becomes 1. _prec(xw) is 1 + 8 = 9, and without an
    // argument all four components give 15. "2d" is 2 << 24 after _type but plain 2 after
    // _resourcetype. ".01" is a mask, not a number, because 0 and 1 are mask characters.
    Tokens tokens;
  } cases[] = {
      {"mov_sat r0, r1",
       {{TK_OPCODE11, Row("mov")}, {TK_CLAMP, 1}, {TK_REG, 0x40000}, {',', 0}, {TK_REG, 0x40001}}},
      {"r65535", {{TK_REG, 0x4FFFF}}},
      {"r65536", {{TK_Kw_error, 0}}},
      {"il_ps_2_0", {{TK_SHADER_TYPE_PS, 0}, {'_', 0}, {TK_INTEGER_LITERAL, 2}, {'_', 0}, {TK_INTEGER_LITERAL, 0}}},
      {"_relop(eq)", {{TK_Kw_relop, 0}, {'(', 0}, {TK_CONTROLOP, 0x10000}, {')', 0}}},
      {"_relop( eq)", {{TK_Kw_relop, 0}, {'(', 0}, {' ', 0}, {TK_CONTROLOP, 0x10000}, {')', 0}}},
      {"_aoffimmi(-1, 2, 0.5)",
       {{TK_Kw_aoff, 0}, {'(', 0}, {TK_INTEGER_LITERAL, 0xFE}, {',', 0}, {TK_INTEGER_LITERAL, 4}, {',', 0},
        {TK_INTEGER_LITERAL, 1}, {')', 0}}},
      {"p0", {{TK_PTEMP, 0}, {TK_INTEGER_LITERAL, 0}}},
      {"vface vface3 vdomain vdomain3",
       {{TK_REG, 0x150000}, {TK_REG, 0x150000}, {TK_REG, 0x320000}, {TK_REG, (50u << 16) | 3}}},
      {"dcl_input_primitive_triangle", {{TK_OPCODE_NO_OPS, 120}, {TK_CONTROLOP, 0x20000}}},
      {"MOV", {{'M', 0}, {'O', 0}, {'V', 0}}},
      {"12 -3 0x1F 1.5 .5 .01 1e2", {{TK_INTEGER_LITERAL, 12}, {TK_INTEGER_LITERAL, 0xFFFFFFFD},
                                     {TK_UINTEGER_LITERAL, 0x1F}, {TK_FLOAT_LITERAL, 0x3FC00000},
                                     {TK_FLOAT_LITERAL, 0x3F000000}, {TK_MASK_SWIZZLE, 0},
                                     {TK_FLOAT_LITERAL, 0x42C80000}}},
      {"_prec(xw) _prec", {{TK_PRECISE_OP, 9}, {TK_PRECISE_OP, 15}}},
      {"cb[ r[ x3 cb2 icb", {{TK_INDIRECTREG, 31u << 16}, {TK_INDIRECTREG, 4u << 16}, {TK_ITEMP, 3},
                              {TK_CONSTBUFF, 2}, {TK_ICONSTBUFF, 0}}},
      {"_type(2d) _resourcetype(2d)", {{TK_Kw_type, 0}, {'(', 0}, {TK_CONTROLOP, 2u << 24}, {')', 0},
                                       {TK_Kw_restype, 0}, {'(', 0}, {TK_EXTRESTYPE, 2}, {')', 0}}},
      {"_xoffset(1.5)_mag(linear)", {{TK_SECMOD, 3}, {TK_PRIMOD, 2}}},
      {"_elem(99999)", {{TK_Kw_error, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
}

// The flag changes decimal integers only: 1 becomes the bits of 1.0f, 0x3F800000, while 0x10 stays
// an integer.
TEST(Scanner, FloatFlagReadsIntegersAsFloats) {
  EXPECT_EQ(Scan("1 -2 0x10", true),
            (Tokens{{TK_FLOAT_LITERAL, 0x3F800000}, {TK_FLOAT_LITERAL, 0xC0000000}, {TK_UINTEGER_LITERAL, 16}}));
}

TEST(Scanner, MaskForms) {
  Callbacks callbacks;
  callbacks.allocate = [](void*, size_t n) { return std::malloc(n ? n : 1); };
  callbacks.release = [](void*, void* p) { std::free(p); };
  Context ctx(callbacks);
  const std::string text = ".x_z_ R0.XYZW";
  Assembler as(ctx, text.c_str(), text.size());
  Value v;
  // A mask with gaps arrives in two tokens, and the first leaves out the dot. The order of the
  // reads matters, since each Lex call overwrites v.
  ASSERT_EQ(as.Lex(&v), TK_MASK_SWIZZLE);
  EXPECT_EQ(std::string(v.text, v.len), "x");
  ASSERT_EQ(as.Lex(&v), TK_MASK_TAIL);
  EXPECT_EQ(std::string(v.text, v.len), "_z_");
  ASSERT_EQ(as.Lex(&v), TK_REG);
  EXPECT_EQ(v.u, 0x40000u);
  ASSERT_EQ(as.Lex(&v), TK_MASK_SWIZZLE);
  EXPECT_EQ(std::string(v.text, v.len), "XYZW");
}

// Words past the opcode-name rule's reach read as they always did: each
// letter that starts no rule's match is a character token of its own.
TEST(Scanner, LongWordsKeepTheirTokens) {
  Tokens letters(5000, {'q', 0});
  EXPECT_EQ(Scan(std::string(5000, 'q')), letters);
  // The row name still comes out as one token; the 60 capitals after it are read one by one.
  Tokens mov = {{TK_OPCODE11, Row("mov")}};
  mov.insert(mov.end(), 60, {'Q', 0});
  EXPECT_EQ(Scan("mov" + std::string(60, 'Q')), mov);
  // The cut at the last row name before "_" still applies to a long word.
  const Tokens cut = Scan("sample_c_lz" + std::string(60, 'q'));
  ASSERT_FALSE(cut.empty());
  // "sample_c_l" and "sample_c_lz" are row names too, but neither is followed by "_" here, so the
  // cut falls back to "sample_c".
  EXPECT_EQ(cut.front(), (std::pair<int, uint32_t>{TK_IOOPCODE12, Row("sample_c")}));
  // A register number past the reach of the rule is still one token.
  EXPECT_EQ(Scan("r" + std::string(60, '9') + "q"), (Tokens{{TK_Kw_error, 0}, {'q', 0}}));
  // The word and its digits are consumed without giving a token, so only the p remains.
  EXPECT_EQ(Scan("dcl_num_blk_per_group" + std::string(60, '1') + " p"), (Tokens{{TK_PTEMP, 0}}));
}

// The opcode-name rule stops at kWordScanLimit characters. That changes no
// token as long as no longer fixed word starts with a row name and "_".
TEST(Scanner, LongFixedWordsHideNoRowCut) {
  // Words that are fixed in the scanner but listed here by hand; the loop below adds those from
  // Keywords(). A new long word outside that list has to be added here to be checked.
  std::vector<std::string_view> words = {"dcl_num_blk_per_group", "enablerawstructuredbuffers",
                                         "forceearlydepthstencil", "voutputcontrolpointid"};
  for (const KeywordWord& k : Keywords()) words.push_back(k.text);
  for (std::string_view w : words) {
    // Words up to the limit are seen whole by the rule and need no check.
    if (w.size() <= kWordScanLimit) continue;
    const uint64_t rows = OpcodePrefixLengths(w);
    // c is the length of the prefix before w[c], so its bit in the mask is c-1. A hit would mean a
    // cut that the limit hides from the rule.
    for (size_t c = 1; c < w.size(); ++c)
      EXPECT_FALSE(w[c] == '_' && (rows >> (c - 1) & 1)) << w << " cut at " << c;
  }
}

}  // namespace
}  // namespace tamsel
