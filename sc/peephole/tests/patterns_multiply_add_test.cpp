// Multiply-add fusion and splitting.
#include "sc/peephole/tests/pattern_cases.h"

namespace orv::sc::testing {
namespace {

// Runs with strict float rules, where a rewrite must keep the exact result, signed zeros and
// rounding included; RelaxedFloat holds the counterparts that these rules forbid.
TEST(PatternsMultiplyAdd, FusionAndSplitting) {
  constexpr Inputs kFloats = Inputs::NormalFloats;
  // Adding -0.0 returns any product unchanged, but -0.0 + 0.0 is +0.0, so only a -0.0 addend may
  // be dropped here. Double fusion stays out because a fused operation rounds once where multiply
  // and add round twice. An output shift on the multiply scales the product before the addition,
  // which a multiply-add cannot express. When the product has a second user, the add still fuses,
  // and the multiply remains for the export.
  const std::vector<PatternCase> cases = {
      {"24-bit unsigned with a register addend", "m = v_mul_u32_u24 x, y\na = v_add_i32 m, z\nexp a", "v_mad_u32_u24"},
      {"24-bit signed, product in source 1", "m = v_mul_i32_i24 x, y\na = v_add_i32 z, m\nexp a", "v_mad_i32_i24"},
      {"immediate addend stays", "m = v_mul_u32_u24 x, y\na = v_add_i32 m, 5\nexp a", "unchanged"},
      {"product used twice still fuses", "m = v_mul_u32_u24 x, y\na = v_add_i32 m, z\nexp a, m",
       "v_mad_u32_u24 v_mul_u32_u24"},
      {"float, product in source 1", "m = v_mul_f32 x, y\na = v_add_f32 z, m\nexp a", "v_mad_f32", kFloats},
      {"legacy multiply", "m = v_mul_legacy_f32 x, y\na = v_add_f32 m, z\nexp a", "v_mad_legacy_f32", kFloats},
      {"negations cancel", "m = v_mul_f32 x, y neg=1\na = v_add_f32 m, z neg=1\nexp a", "v_mad_f32", kFloats},
      {"abs of the product", "m = v_mul_f32 x, y neg=1\na = v_add_f32 m, z abs=1\nexp a", "v_mad_f32", kFloats},
      {"abs of the product in source 1", "m = v_mul_f32 x, y neg=2\na = v_add_f32 z, m abs=2\nexp a", "v_mad_f32",
       kFloats},
      {"negated abs of the product", "m = v_mul_f32 x, y neg=3\na = v_add_f32 m, z neg=1 abs=1\nexp a", "v_mad_f32",
       kFloats},
      {"negated immediate factor", "m = v_mul_f32 2.0, y\na = v_add_f32 m, z neg=1\nexp a", "v_mad_f32", kFloats},
      {"abs over a negative immediate factor", "m = v_mul_f32 x, -4.0\na = v_add_f32 z, m abs=2\nexp a", "v_mad_f32",
       kFloats},
      {"clamp blocks", "m = v_mul_f32 x, y\na = v_add_f32 m, z clamp\nexp a", "unchanged", kFloats},
      {"output shift blocks", "m = v_mul_f32 x, y shift=1\na = v_add_f32 m, z\nexp a", "unchanged", kFloats},
      {"mad of -0.0", "a = v_mad_f32 x, y, -0.0\nexp a", "v_mul_f32"},
      {"fma of -0.0", "a = v_fma_f32 x, y, 0x80000000\nexp a", "v_mul_f32"},
      {"mad of +0.0 stays while strict", "a = v_mad_f32 x, y, 0.0\nexp a", "unchanged"},
      {"legacy mad of 1.0 stays", "a = v_mad_legacy_f32 x, y, 1.0\nexp a", "unchanged"},
      {"NaN addend stays", "a = v_mad_f32 x, y, 0x7fc00000\nexp a", "unchanged"},
      {"double fma of -0.0", "a = v_fma_f64 x, y, 0x8000000000000000\nexp a", "v_mul_f64", Inputs::NotRun},
      {"double fma of +0.0 stays while strict", "a = v_fma_f64 x, y, 0x0000000000000000\nexp a", "unchanged",
       Inputs::NotRun},
      {"double add of a product stays while strict", "m = v_mul_f64 x, y\na = v_add_f64 m, z\nexp a", "unchanged",
       Inputs::NotRun},
  };
  RunPatternCases(cases, {1, 2, 3, 4, 5});
}

// Relaxed float: +0.0 addends split, doubles fuse, except where the
// instruction keeps its precision.
TEST(PatternsMultiplyAdd, RelaxedFloat) {
  // The last field, true, turns on relaxed float. An exempt mark on either the multiply or the add
  // is enough to prevent double fusion, so both placements are tested.
  const std::vector<PatternCase> cases = {
      {"mad of +0.0", "a = v_mad_f32 x, y, 0.0\nexp a", "v_mul_f32", Inputs::NotRun, true},
      {"exempt mad of +0.0", "a = v_mad_f32 x, y, 0.0 exempt\nexp a", "unchanged", Inputs::NotRun, true},
      {"double fma of +0.0", "a = v_fma_f64 x, y, 0x0000000000000000\nexp a", "v_mul_f64", Inputs::NotRun, true},
      {"double fusion", "m = v_mul_f64 x, y\na = v_add_f64 z, m neg=2\nexp a", "v_fma_f64", Inputs::NotRun, true},
      {"exempt double add", "m = v_mul_f64 x, y\na = v_add_f64 m, z exempt\nexp a", "unchanged", Inputs::NotRun, true},
      {"exempt double multiply", "m = v_mul_f64 x, y exempt\na = v_add_f64 m, z\nexp a", "unchanged", Inputs::NotRun,
       true},
  };
  RunPatternCases(cases, {1, 2, 3, 4, 5});
}

// The product's modifiers land on the fused sources as the rules say.
TEST(PatternsMultiplyAdd, ModifiersMoveIntoTheMultiplyAdd) {
  struct Case {
    const char* program;
    uint32_t neg;  // bits of sources 0-2
    uint32_t abs;
  };
  // Absolute value on the product drops the signs of the factors and sets abs on both, giving mask
  // 3, because |x * y| = |x| * |y|. A negation then flips the sign of source 0: in the first case
  // it cancels the multiply's own neg, leaving 0. In the last case bit 1 comes from the multiply,
  // the flip adds bit 0, and the negated z moves from source 1 of the add to source 2, so the mask
  // is 1 + 2 + 4 = 7.
  const Case cases[] = {
      {"m = v_mul_f32 x, y neg=1\na = v_add_f32 m, z neg=1\nexp a", 0, 0},
      {"m = v_mul_f32 x, y neg=1\na = v_add_f32 m, z abs=1\nexp a", 0, 3},
      {"m = v_mul_f32 x, y neg=1\na = v_add_f32 z, m abs=2\nexp a", 0, 3},
      {"m = v_mul_f32 x, y\na = v_add_f32 m, z neg=1 abs=1\nexp a", 1, 3},
      {"m = v_mul_f32 y, x neg=2\na = v_add_f32 m, z neg=3\nexp a", 7, 0},
  };
  // A single row goes into the table, so no other pattern can touch the modifiers before they are
  // read.
  const std::vector<PeepholeRow> rows = RowsAt({2});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    PeepholeRig r;
    CaseProgram program(r);
    std::string error;
    ASSERT_TRUE(program.Build(k.program, &error)) << error;
    r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
    r.Run();
    const SCInst* mad = nullptr;
    for (SCInst* i = r.b.cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == SCOpcode::v_mad_f32) mad = i;
    }
    ASSERT_NE(mad, nullptr);
    uint32_t neg = 0, abs = 0;
    // Packs the modifiers into masks laid out like the table's: bits 0 and 1 are the factors, bit
    // 2 the addend. Factor order matters, since a neg on the other factor would be equal in value
    // but fail here.
    for (uint32_t s = 0; s < 3; ++s) {
      neg |= mad->GetSrcNeg(s) ? 1u << s : 0;
      abs |= mad->GetSrcAbs(s) ? 1u << s : 0;
    }
    EXPECT_EQ(neg, k.neg);
    EXPECT_EQ(abs, k.abs);
  }
}

}  // namespace
}  // namespace orv::sc::testing
