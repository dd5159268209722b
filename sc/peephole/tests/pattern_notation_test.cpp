// The pattern notation: rows that parse (checked at compile time as the
// row tables do) and the faults a malformed row is refused for.
#include <gtest/gtest.h>

#include "sc/peephole/pattern_notation.h"

namespace orv::sc::notation {
namespace {

// Every form of the notation, as rows use it.
constexpr const char* kGood[] = {
    "v_add_i32(a, 0) => d = v_mov_b32(a)",
    "v_add_i32(v_mul_u32_u24(a, b) @0, c) => d = v_mad_u32_u24(a, b, c)",
    "v_add_i32|v_sub_i32(t = v_mul_u32_u24(a, b) @1, t) => d = v_mov_b32(t)",
    "v_mul_f32(-a, |b|{abs any}) => d = v_mul_f32(a<0.0>, b)",
    "v_cmp_i32(#a, b:7|1){cond=GE} => d = v_cmp_i32(b, a){cond=LE}",
    "v_cmp_f32(a, b){any cond} => d = v_cmp_f32(b, a)",
    "v_mul_lo_u32(a[o=4], b[s=4]{mods}) => t:7 = v_lshlrev_b32(#(log2 b), a); d = v_mov_b32(t)",
    "v_cndmask_b32(s, 1.0, -2.5) => d = v_cndmask_b32(s, 0x3f800000, 0xc0200000)",
    "v_mov_b32(?a) => d = v_mov_b32(0xffffffffffffffff)",
    "v_add_f32(a{neg any}, b){omod=1, any clamp} @0 => d = v_mul_f32(a, 2.0){omod=0}",
};
// Checked in constant evaluation, so a parser that can no longer run there breaks the build rather
// than a test. The other rows of kGood are parsed at run time by EveryFormParses.
static_assert(IsWellFormed(kGood[0]) && IsWellFormed(kGood[1]) && IsWellFormed(kGood[2]));

// A row and the one fault the parser must report for it.
struct Bad {
  const char* row;
  Error error;
};
// Rows that differ in little pin down one rule each. The LaterProducer row gives t the kind 7,
// which kGood[6] shows is accepted, so its only fault is that t is read before the node that makes
// it. The two NewDestinationKind rows give t a refused kind and no kind at all.
constexpr Bad kBad[] = {
    {"v_add_i32(a, 0) = d = v_mov_b32(a)", Error::Syntax},
    {"v_add_q32(a, 0) => d = v_mov_b32(a)", Error::UnknownOpcode},
    {"v_add_i32(v_mul_u32_u24(a, b), c) => d = v_mov_b32(a)", Error::InnerWithoutLimit},
    {"v_add_i32(a, 0) => d = v_mov_b32(z)", Error::UnknownVariable},
    {"v_cmp_i32(a, b){cond=XX} => d = v_mov_b32(a)", Error::UnknownField},
    {"v_add_i32(a, b) => d = v_add_i32|v_sub_i32(a, b)", Error::AlternativesTooLong},
    {"v_add_i32(a, b) => d = v_add_i32(t, a); t:7 = v_mov_b32(b)", Error::LaterProducer},
    {"v_add_i32(a, b) => t:2 = v_mov_b32(a); d = v_mov_b32(t)", Error::NewDestinationKind},
    {"v_add_i32(a, b) => t = v_mov_b32(a); d = v_mov_b32(t)", Error::NewDestinationKind},
    {"v_add_i32(a, b", Error::Syntax},
    {"v_add_i32(|a, b) => d = v_mov_b32(a)", Error::Syntax},
    {"v_add_i32(a[x=1], b) => d = v_mov_b32(a)", Error::Syntax},
};
// A refusal is an ordinary return value, so a bad row can also be told from a good one at compile
// time.
static_assert(ParsePattern(kBad[2].row).error == Error::InnerWithoutLimit);

TEST(PeepholeNotation, EveryFormParses) {
  for (const char* row : kGood) {
    const Pattern p = ParsePattern(row);
    EXPECT_EQ(p.error, Error::None) << row << " at " << p.errorPos;
  }
}

TEST(PeepholeNotation, MalformedRowsNameTheirFault) {
  for (const Bad& bad : kBad) EXPECT_EQ(ParsePattern(bad.row).error, bad.error) << bad.row;
}

// Nodes are indexed in the order their values are needed, so an operand can name its producer by a
// smaller index.
TEST(PeepholeNotation, NodesAreNumberedChildrenFirstWithTheirFields) {
  constexpr Pattern p = ParsePattern(kGood[2]);
  ASSERT_EQ(p.matchCount, 2);
  // The inner multiply first, the root (with its two alternatives) last.
  EXPECT_EQ(p.match[0].opcodes[0], OpNum(SCOpcode::v_mul_u32_u24));
  // The number after @ on the inner multiply, here @1.
  EXPECT_EQ(p.match[0].useLimit, 1);
  EXPECT_EQ(p.match[1].opcodeCount, 2);
  // The root's first source is no variable but the result of match[0], and inner holds that index.
  EXPECT_EQ(p.ops[p.match[1].firstSrc].form, Form::Inner);
  EXPECT_EQ(p.ops[p.match[1].firstSrc].inner, 0);

  constexpr Pattern q = ParsePattern(kGood[4]);
  const Operand& a = q.ops[q.match[0].firstSrc];
  const Operand& b = q.ops[q.match[0].firstSrc + 1];
  // Writing #a gives the operand kind 28. In b:7|1 the first number becomes the kind and the rest
  // go to extra.
  EXPECT_EQ(a.kind, 28);
  EXPECT_EQ(b.kind, 7);
  ASSERT_EQ(b.extraCount, 1);
  EXPECT_EQ(b.extra[0], 1);
  EXPECT_EQ(q.match[0].settings[0].value, 4);  // GE
  EXPECT_EQ(q.repl[0].settings[0].value, 6);   // LE

  constexpr Pattern lit = ParsePattern(kGood[7]);
  // Float literals are kept as their bits: 2.5 is 0x40200000, and the sign bit makes -2.5
  // 0xc0200000.
  EXPECT_EQ(lit.ops[lit.match[0].firstSrc + 1].lo, 0x3f800000u);
  EXPECT_EQ(lit.ops[lit.match[0].firstSrc + 2].lo, 0xc0200000u);
  constexpr Pattern wide = ParsePattern(kGood[8]);
  // Sixteen hex digits do not fit lo alone, so the literal is marked wide.
  EXPECT_TRUE(wide.ops[wide.repl[0].firstSrc].wide);
  EXPECT_TRUE(wide.ops[wide.match[0].firstSrc].optional);

  constexpr Pattern mods = ParsePattern(kGood[3]);
  EXPECT_TRUE(mods.ops[mods.match[0].firstSrc].neg);
  EXPECT_TRUE(mods.ops[mods.match[0].firstSrc + 1].abs);
  EXPECT_TRUE(mods.ops[mods.match[0].firstSrc + 1].absAny);
  // a<0.0> takes its modifiers from source 0 of match node 0.
  EXPECT_EQ(mods.ops[mods.repl[0].firstSrc].copyNode, 0);
}

}  // namespace
}  // namespace orv::sc::notation
