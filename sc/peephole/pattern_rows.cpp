// The product's pattern rows in registration order. A row whose family has
// not landed carries no notation: it keeps its place (bucket order and ids
// follow the positions of the rows that are built) and is skipped.
#include "sc/peephole/pattern_registry.h"

#include <array>
#include <utility>

#include "sc/peephole/patterns/arith_bit_rules.h"
#include "sc/peephole/patterns/arithmetic_patterns.h"
#include "sc/peephole/patterns/first_families.h"
#include "sc/peephole/patterns/memory_patterns.h"
#include "sc/peephole/patterns_scalar_unit.h"

namespace orv::sc {

namespace {

// {position, class, notation, benefit, minimum round, relaxed-float gate}
constexpr PeepholeRow kRows[] = {
    {1, "PatternMulAddToMadI", "v_add_i32(v_mul_i32_i24|v_mul_u32_u24(a, b) @1, c) => d = v_mad_i32_i24|v_mad_u32_u24(a, b, c)", kComputedBenefit, 0, false, patterns::MulAddIPredicate, nullptr},
    {2, "PatternMulAddToMadF", "v_add_f32(v_mul_legacy_f32|v_mul_f32(a{neg any}{abs any}{mods}, b{neg any}{abs any}{mods}) @1, c{neg any}{abs any}{mods}) => d = v_mad_legacy_f32|v_mad_f32(a, b, c)", kComputedBenefit, 0, false, nullptr, patterns::MulAddFHook, patterns::ProductModifiersFreeSetup},
    {3, "PatternMulAddToFma64", "v_add_f64(v_mul_f64(a{neg any}{abs any}{mods}, b{neg any}{abs any}{mods}) @1, c{neg any}{abs any}{mods}) => d = v_fma_f64(a, b, c)", kComputedBenefit, 0, true, nullptr, patterns::MulAddFHook, patterns::ProductModifiersFreeSetup},
    {4, "PatternMadToMul32", "v_mad_legacy_f32|v_mad_f32|v_fma_f32(a, b, #c) => d = v_mul_legacy_f32|v_mul_f32|v_mul_f32(a, b)", kComputedBenefit, 0, false, patterns::MadToMul32Predicate, nullptr},
    {5, "PatternMadToMul64", "v_fma_f64(a, b, #c) => d = v_mul_f64(a, b)", kComputedBenefit, 0, false, patterns::MadToMul64Predicate, nullptr},
    {6, "PatternCmpSwapOperands", "v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(#a, b){any cond} => d = v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(b, a)", kComputedBenefit, 0, false, patterns::CmpSwapPredicate, patterns::CmpSwapHook},
    {7, "PatternCmpCndmaskCmpToCmp1", "v_cmp_f32(t = v_cndmask_b32(v_cmp_f32(-a, 0.0){cond=GE} @1, 0.0, 1.0) @2, -t){cond=NE} => d = v_cmp_f32(a, 0.0){cond=LE}", kComputedBenefit, 0, false},
    {8, "PatternCmpCndmaskCmpToCmp2", "v_cmp_f32(t = v_cndmask_b32(v_cmp_f32(-a, 0.0){cond=GE} @1, 1.0, 0.0) @2, -t){cond=NE} => d = v_cmp_f32(a, 0.0){cond=NLE}", kComputedBenefit, 0, false},
    {9, "PatternCmpCndmaskAddCmpToCmpOr", "v_cmp_f32(v_add_f32(v_add_f32(v_cndmask_b32(v_cmp_f32(b, 0.0){cond=GE} @1, 0.0, 1.0) @1, v_cndmask_b32(m = v_cmp_f32(a, 0.0){cond=GE} @0, 0.0, 1.0) @1) @1, -0.5) @1, 0.0){cond=LT} => t:9 = v_cmp_f32(b, 0.0){cond=NGE}; d = s_or_b64(t, m)", kComputedBenefit, 0, false, nullptr, nullptr, patterns::NegatedSelectSetup},
    {10, "PatternCndmaskCmpToMovL", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, #p, #q) @1, #k){any cond} => d = s_mov_b64(c)", kComputedBenefit, 0, false, patterns::SelectCmpToMovPredicate, nullptr},
    {11, "PatternCndmaskCmpToNotL", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, #p, #q) @1, #k){any cond} => d = s_not_b64(c)", kComputedBenefit, 0, false, patterns::SelectCmpToNotPredicate, nullptr},
    {12, "PatternCndmaskCmpToTrueL", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, #p, #q) @1, #k){any cond} => d = s_mov_b64(0xffffffffffffffff)", kComputedBenefit, 0, false, patterns::SelectCmpToTruePredicate, nullptr},
    {13, "PatternCndmaskCmpToFalseL", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, #p, #q) @1, #k){any cond} => d = s_mov_b64(0x0000000000000000)", kComputedBenefit, 0, false, patterns::SelectCmpToFalsePredicate, nullptr},
    {14, "PatternCndmaskCndmaskCmpToAnd", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c2, 0, v_cndmask_b32(c1, 0, #k) @1) @1, 0){cond=NE} => d = s_and_b64(c1, c2)", kComputedBenefit, 0, false, patterns::NonZeroArmPredicate, nullptr},
    {15, "PatternCndmaskCndmaskCmpToAndN2", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c2, v_cndmask_b32(c1, 0, #k) @1, 0) @1, 0){cond=NE} => d = s_andn2_b64(c1, c2)", kComputedBenefit, 0, false, patterns::NonZeroArmPredicate, nullptr},
    {16, "PatternCndmaskCndmaskToAndCndmask", "v_cndmask_b32(c2, 0, v_cndmask_b32(c1, 0, v) @1) => t:9 = s_and_b64(c1, c2); d = v_cndmask_b32(t, 0, v)", kComputedBenefit, 0, false},
    {17, "PatternCndmask0xCmpEQToCmpOrN2", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, 0, v) @1, 0){cond=EQ} => t:9 = v_cmp_i32|v_cmp_u32|v_cmp_f32(v, 0){cond=EQ}; d = s_orn2_b64(t, c)", kComputedBenefit, 0, false},
    {18, "PatternCndmaskx0CmpEQToCmpOr", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, v, 0) @1, 0){cond=EQ} => t:9 = v_cmp_i32|v_cmp_u32|v_cmp_f32(v, 0){cond=EQ}; d = s_or_b64(t, c)", kComputedBenefit, 0, false},
    {19, "PatternCndmask0xCmpNEToCmpAnd", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, 0, v) @1, 0){cond=NE} => t:9 = v_cmp_i32|v_cmp_u32|v_cmp_f32(v, 0){cond=NE}; d = s_and_b64(t, c)", kComputedBenefit, 0, false},
    {20, "PatternCndmaskx0CmpNEToCmpAndN2", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c, v, 0) @1, 0){cond=NE} => t:9 = v_cmp_i32|v_cmp_u32|v_cmp_f32(v, 0){cond=NE}; d = s_andn2_b64(t, c)", kComputedBenefit, 0, false},
    {21, "PatternCndmaskCndmaskCmpToLogical", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_and_b64(c1, c2)", kComputedBenefit, 0, false, patterns::SelectsCmpToLogicalPredicate, patterns::SelectsCmpToLogicalHook},
    {22, "PatternCndmaskCndmaskCmpToLogicalSwapped", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_andn2_b64(c2, c1)", kComputedBenefit, 0, false, patterns::SelectsCmpToLogicalSwappedPredicate, patterns::SelectsCmpToLogicalSwappedHook},
    {23, "PatternCndmaskCndmaskCmpToFalse", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_mov_b64(0x0000000000000000)", kComputedBenefit, 0, false, patterns::SelectsCmpToFalsePredicate, nullptr},
    {24, "PatternCndmaskCndmaskCmpToTrue", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_mov_b64(0xffffffffffffffff)", kComputedBenefit, 0, false, patterns::SelectsCmpToTruePredicate, nullptr},
    {25, "PatternCndmaskCndmaskCmpToMov1", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_mov_b64(c1)", kComputedBenefit, 0, false, patterns::SelectsCmpToMov1Predicate, nullptr},
    {26, "PatternCndmaskCndmaskCmpToMov2", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_mov_b64(c2)", kComputedBenefit, 0, false, patterns::SelectsCmpToMov2Predicate, nullptr},
    {27, "PatternCndmaskCndmaskCmpToNot1", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_not_b64(c1)", kComputedBenefit, 0, false, patterns::SelectsCmpToNot1Predicate, nullptr},
    {28, "PatternCndmaskCndmaskCmpToNot2", "v_cmp_i32|v_cmp_u32|v_cmp_f32(v_cndmask_b32(c1, #x0, #x1) @1, v_cndmask_b32(c2, #y0, #y1) @1){any cond} => d = s_not_b64(c2)", kComputedBenefit, 0, false, patterns::SelectsCmpToNot2Predicate, nullptr},
    {29, "PatternCndmaskx0Cndmask0yOrToCndmask", "v_or_b32(v_cndmask_b32(c, x, 0) @1, v_cndmask_b32(c, 0, y) @1) => d = v_cndmask_b32(c, x, y)", kComputedBenefit, 0, false},
    {30, "PatternCndmaskCndmaskOr0xToOrCndmask", "v_or_b32(v_cndmask_b32(a, 0, x) @1, v_cndmask_b32(b, 0, x) @1) => t:9 = s_or_b64(a, b); d = v_cndmask_b32(t, 0, x)", kComputedBenefit, 0, false},
    {31, "PatternCndmaskCndmaskOr1xToAndCndmask", "v_or_b32(v_cndmask_b32(a, -1, x) @1, v_cndmask_b32(b, -1, x) @1) => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, -1, x)", kComputedBenefit, 0, false},
    {32, "PatternCndmaskCndmaskOrx0ToAndCndmask", "v_or_b32(v_cndmask_b32(a, x, 0) @1, v_cndmask_b32(b, x, 0) @1) => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, x, 0)", kComputedBenefit, 0, false},
    {33, "PatternCndmaskCndmaskOrx1ToOrCndmask", "v_or_b32(v_cndmask_b32(a, x, -1) @1, v_cndmask_b32(b, x, -1) @1) => t:9 = s_or_b64(a, b); d = v_cndmask_b32(t, x, -1)", kComputedBenefit, 0, false},
    {34, "PatternCndmaskCndmaskXor0x0xToXorCndmask", "v_xor_b32(v_cndmask_b32(a, 0, x) @1, v_cndmask_b32(b, 0, x) @1) => t:9 = s_xor_b64(a, b); d = v_cndmask_b32(t, 0, x)", kComputedBenefit, 0, false},
    {35, "PatternCndmaskCndmaskXor0xx0ToXnorCndmask", "v_xor_b32(v_cndmask_b32(a, 0, x) @1, v_cndmask_b32(b, x, 0) @1) => t:9 = s_xnor_b64(a, b); d = v_cndmask_b32(t, 0, x)", kComputedBenefit, 0, false},
    {36, "PatternCndmaskCndmaskAnd0xToAndCndmask", "v_and_b32(v_cndmask_b32(a, 0, x) @1, v_cndmask_b32(b, 0, x) @1) => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, 0, x)", kComputedBenefit, 0, false},
    {37, "PatternCndmaskCndmaskAnd1xToOrCndmask", "v_and_b32(v_cndmask_b32(a, -1, x) @1, v_cndmask_b32(b, -1, x) @1) => t:9 = s_or_b64(a, b); d = v_cndmask_b32(t, -1, x)", kComputedBenefit, 0, false},
    {38, "PatternCndmaskCndmaskAndx0ToOrCndmask", "v_and_b32(v_cndmask_b32(a, x, 0) @1, v_cndmask_b32(b, x, 0) @1) => t:9 = s_or_b64(a, b); d = v_cndmask_b32(t, x, 0)", kComputedBenefit, 0, false},
    {39, "PatternCndmaskCndmaskAndx1ToAndCndmask", "v_and_b32(v_cndmask_b32(a, x, -1) @1, v_cndmask_b32(b, x, -1) @1) => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, x, -1)", kComputedBenefit, 0, false},
    {40, "PatternCndmaskCndmaskOr0xx0ToOrN2Cndmask", "v_or_b32(v_cndmask_b32(a, 0, x) @1, v_cndmask_b32(b, x, 0) @1) => t:9 = s_orn2_b64(a, b); d = v_cndmask_b32(t, 0, x)", kComputedBenefit, 0, false},
    {41, "PatternCndmaskCndmaskAnd0xx0ToAndN2Cndmask", "v_and_b32(v_cndmask_b32(a, 0, x) @1, v_cndmask_b32(b, x, 0) @1) => t:9 = s_andn2_b64(a, b); d = v_cndmask_b32(t, 0, x)", kComputedBenefit, 0, false},
    {42, "PatternCndmaskCndmaskAnd0x01ToAndCndmask", "v_and_b32(v_cndmask_b32(a, 0, x) @1, v_cndmask_b32(b, 0, -1) @1) => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, 0, x)", kComputedBenefit, 0, false},
    {43, "PatternCndmaskCndmaskAnd0a0xToAndCndmask", "v_and_b32(v_cndmask_b32(b, 0, v_cndmask_b32(a, 0, #k) @1) @1, #m) => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, 0, #(k & m))", kComputedBenefit, 0, false, nullptr, patterns::AndOfSelectConstantsHook},
    {44, "PatternCndmaskCndmaskCndmaskToCndmask", "v_cndmask_b32(c, v_cndmask_b32(c, x, _1) @1, v_cndmask_b32(c, _2, y) @1) => d = v_cndmask_b32(c, x, y)", kComputedBenefit, 0, false},
    {45, "PatternCndmaskSubbXorToCndmask", "v_xor_b32(v_cndmask_b32(c, 0, -1) @1, v_subb_u32(x, 0, c) @1) => t:7 = v_sub_i32(0, x); d = v_cndmask_b32(c, x, t)", kComputedBenefit, 0, false},
    {46, "PatternCmpGESubCndmaskToSubMax", "v_cndmask_b32(v_cmp_i32(x, 0){cond=GE} @1, t = v_sub_i32(0, x) @0, x) => d = v_max_i32(x, t)", kComputedBenefit, 0, false},
    {47, "PatternCmpLTSubCndmaskToSubMax", "v_cndmask_b32(v_cmp_i32(x, 0){cond=LT} @1, x, t = v_sub_i32(0, x) @0) => d = v_max_i32(x, t)", kComputedBenefit, 0, false},
    {48, "PatternCmpGTCndmaskToMin", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(x, #k){cond=GT} @1, x, #j) => d = v_min_i32|v_min_u32(x, j)", kComputedBenefit, 0, false, patterns::GreaterSelectToMinPredicate, nullptr},
    {49, "PatternCmpGEGTCndmaskToMinL", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(a, b){any cond} @1, a, b) => d = v_min_i32|v_min_u32(a, b)", kComputedBenefit, 0, false, patterns::GreaterConditionPredicate, nullptr},
    {50, "PatternCmpLELTCndmaskToMaxL", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(a, b){any cond} @1, a, b) => d = v_max_i32|v_max_u32(a, b)", kComputedBenefit, 0, false, patterns::LessConditionPredicate, nullptr},
    {51, "PatternCmpGEGTCndmaskToMaxR", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(a, b){any cond} @1, b, a) => d = v_max_i32|v_max_u32(a, b)", kComputedBenefit, 0, false, patterns::GreaterConditionPredicate, nullptr},
    {52, "PatternCmpLELTCndmaskToMinR", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(a, b){any cond} @1, b, a) => d = v_min_i32|v_min_u32(a, b)", kComputedBenefit, 0, false, patterns::LessConditionPredicate, nullptr},
    {53, "PatternAshrAddXorToSubMax", "v_xor_b32(v_add_i32(s = v_ashr_i32(x, 31) @2, x) @1, s) => t:7 = v_sub_i32(0, x); d = v_max_i32(t, x)", kComputedBenefit, 0, false},
    {54, "PatternLshrCmpCndmaskToMov", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(t = v_lshr_b32(_1, 31) @0, 0){cond=NE} @1, 0, 1) => d = v_mov_b32(t)", kComputedBenefit, 0, false},
    {55, "PatternAndCmpCndmaskToMov", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(t = v_and_b32(_1, 1) @0, 0){cond=NE} @1, 0, 1) => d = v_mov_b32(t)", kComputedBenefit, 0, false},
    {56, "PatternBfeCmpCndmaskToMov", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(t = v_bfe_u32(_1, _2, 1) @0, 0){cond=NE} @1, 0, 1) => d = v_mov_b32(t)", kComputedBenefit, 0, false},
    {57, "PatternLshrNotCndmaskAndToCmpAndCndmask", "v_and_b32(v_cndmask_b32(c, 0, v_not_b32(v_lshr_b32(x, 31) @1) @1) @1, 1) => t1:9 = v_cmp_i32(x, 0){cond=GE}; t2:9 = s_and_b64(c, t1); d = v_cndmask_b32(t2, 0, 1)", kComputedBenefit, 0, false},
    {58, "PatternNotCndmaskToCndmask", "v_cndmask_b32(s_not_b64(c) @1, f, t) => d = v_cndmask_b32(c, t, f)", kComputedBenefit, 0, false},
    {59, "PatternNotIfToIf", "?d = if_th_bit0|if_th_bit1(s_not_b64(c) @1) => d = if_th_bit1|if_th_bit0(c)", kComputedBenefit, 0, false},
    {60, "PatternNotKillzToKillnz", "killz(s_not_b64(c) @1, a) => d = killnz(c, a)", kComputedBenefit, 0, false},
    {61, "PatternCmpNotToCmp", "s_not_b64(v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(a, b){any cond} @1) => d = v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(a, b)", kComputedBenefit, 0, false, patterns::InvertibleComparePredicate, patterns::CmpNotToCmpHook},
    {62, "PatternCmpCndmaskInvertCondition", "v_cndmask_b32(v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(a, b){any cond} @1, v:7|1, #k) => t:9 = v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(a, b); d = v_cndmask_b32(t, k, v)", kComputedBenefit, 0, false, patterns::InvertSelectPredicate, patterns::InvertSelectHook},
    {63, "PatternNotCmpToCmpL", "v_cmp_i32|v_cmp_u32(v_not_b32(x) @1, #k){any cond} => d = v_cmp_i32|v_cmp_u32(x, #(~k))", kComputedBenefit, 0, false, nullptr, patterns::NotCmpHook},
    {64, "PatternAddCmpToCmpL", "v_cmp_i32|v_cmp_u32(v_add_i32(x, #a) @1, #b){any cond} => d = v_cmp_i32|v_cmp_u32(x, #(b - a))", kComputedBenefit, 0, false, patterns::AddCmpPredicate, patterns::AddCmpHook},
    {65, "PatternAndCmpToCmpLT", "v_cmp_i32|v_cmp_u32(v_and_b32(x, 0x80000000) @1, 0){cond=NE} => d = v_cmp_i32(x, 0){cond=LT}", kComputedBenefit, 0, false},
    {66, "PatternAndCmpToCmpGE", "v_cmp_i32|v_cmp_u32(v_and_b32(x, 0x80000000) @1, 0){cond=EQ} => d = v_cmp_i32(x, 0){cond=GE}", kComputedBenefit, 0, false},
    {67, "PatternShrCmpIToCmpLT", "v_cmp_i32(v_ashr_i32|v_lshr_b32(x, 31) @1, 0){cond=NE} => d = v_cmp_i32(x, 0){cond=LT}", kComputedBenefit, 0, false},
    {68, "PatternShrCmpUToCmpLT", "v_cmp_u32(v_ashr_i32|v_lshr_b32(x, 31) @1, 0){cond=NE} => d = v_cmp_i32(x, 0){cond=LT}", kComputedBenefit, 0, false},
    {69, "PatternShrCmpIToCmpGE", "v_cmp_i32(v_ashr_i32|v_lshr_b32(x, 31) @1, 0){cond=EQ} => d = v_cmp_i32(x, 0){cond=GE}", kComputedBenefit, 0, false},
    {70, "PatternShrCmpUToCmpGE", "v_cmp_u32(v_ashr_i32|v_lshr_b32(x, 31) @1, 0){cond=EQ} => d = v_cmp_i32(x, 0){cond=GE}", kComputedBenefit, 0, false},
    {71, "PatternLshrXorCmpToCmpGE", "v_cmp_i32|v_cmp_u32(v_xor_b32(v_lshr_b32(x, 31) @1, 1) @1, 0){cond=NE} => d = v_cmp_i32(x, 0){cond=GE}", kComputedBenefit, 0, false},
    {72, "PatternLshrXorCmpToCmpLT", "v_cmp_i32|v_cmp_u32(v_xor_b32(v_lshr_b32(x, 31) @1, 1) @1, 0){cond=EQ} => d = v_cmp_i32(x, 0){cond=LT}", kComputedBenefit, 0, false},
    {73, "PatternCmp64ToCmp32L", "v_cmp_i64|v_cmp_u64(merge(x, #h) @1, #k){any cond} => d = v_cmp_u32(x, #(low32(k)))", kComputedBenefit, 0, false, patterns::Cmp64LowPredicate, patterns::Cmp64LowHook},
    {74, "PatternCmp64ToCmp32H", "v_cmp_i64|v_cmp_u64(merge(#l, x) @1, #k){any cond} => d = v_cmp_i32|v_cmp_u32(x, #(high32(k)))", kComputedBenefit, 0, false, patterns::Cmp64HighPredicate, patterns::Cmp64HighHook},
    {75, "PatternCmpFalseToMov", "v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(#a, #b){any cond} => d = s_mov_b64(0x0000000000000000)", kComputedBenefit, 0, false, patterns::CmpFalsePredicate, nullptr},
    {76, "PatternCmpTrueToMov", "v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(#a, #b){any cond} => d = s_mov_b64(0xffffffffffffffff)", kComputedBenefit, 0, false, patterns::CmpTruePredicate, nullptr},
    {77, "PatternCndmaskToMov", "v_cndmask_b32(_1, x, x) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {78, "PatternCndmaskFalseToMov", "v_cndmask_b32(0, x, _1) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {79, "PatternCndmaskTrueToMov", "v_cndmask_b32(0xffffffffffffffff, _1, y) => d = v_mov_b32(y)", kComputedBenefit, 0, false},
    {80, "PatternCndmask01AndToCndmask", "v_and_b32(v_cndmask_b32(c, 0, -1)@1, a) => d = v_cndmask_b32(c, 0, a)", kComputedBenefit, 0, false},
    {81, "PatternCndmask10AndToCndmask", "v_and_b32(v_cndmask_b32(c, -1, 0)@1, a) => d = v_cndmask_b32(c, a, 0)", kComputedBenefit, 0, false},
    {82, "PatternCndmaskAndToCndmask", "v_and_b32(v_cndmask_b32(c, #x, #y)@1, #k) => d = v_cndmask_b32(c, #(x & k), #(y & k))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::And>},
    {83, "PatternCndmaskOrToCndmask", "v_or_b32(v_cndmask_b32(c, #x, #y)@1, #k) => d = v_cndmask_b32(c, #(x | k), #(y | k))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::Or>},
    {84, "PatternCndmaskXorToCndmask", "v_xor_b32(v_cndmask_b32(c, #x, #y)@1, #k) => d = v_cndmask_b32(c, #(x ^ k), #(y ^ k))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::Xor>},
    {85, "PatternCndmaskNotToCndmask", "v_not_b32(v_cndmask_b32(c, #x, #y)@1) => d = v_cndmask_b32(c, #(~x), #(~y))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::Not>},
    {86, "PatternCndmaskAddToCndmask", "v_add_i32(v_cndmask_b32(c, #x, #y)@1, #k) => d = v_cndmask_b32(c, #(x + k), #(y + k))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::Add>},
    {87, "PatternCndmaskSubToCndmaskL", "v_sub_i32(v_cndmask_b32(c, #x, #y)@1, #k) => d = v_cndmask_b32(c, #(x - k), #(y - k))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::SubL>},
    {88, "PatternCndmaskSubToCndmaskR", "v_sub_i32(#k, v_cndmask_b32(c, #x, #y)@1) => d = v_cndmask_b32(c, #(k - x), #(k - y))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::SubR>},
    {89, "PatternCndmaskAddFToCndmask", "v_add_f32(v_cndmask_b32(c, #x, #y)@1, #k) => d = v_cndmask_b32(c, #(k + x), #(k + y))", kComputedBenefit, 0, false, &SelectFloatFoldExact, &FoldThroughSelect<SelectFold::AddF>},
    {90, "PatternCndmaskMulFToCndmask", "v_mul_f32(v_cndmask_b32(c, #x, #y)@1, #k) => d = v_cndmask_b32(c, #(k * x), #(k * y))", kComputedBenefit, 0, false, &SelectFloatFoldExact, &FoldThroughSelect<SelectFold::MulF>},
    {91, "PatternCndmaskCvtFIToCndmask", "v_cvt_f32_i32(v_cndmask_b32(c, #x, #y)@1) => d = v_cndmask_b32(c, #(float x), #(float y))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::CvtFI>},
    {92, "PatternCndmaskCvtFUToCndmask", "v_cvt_f32_u32(v_cndmask_b32(c, #x, #y)@1) => d = v_cndmask_b32(c, #(float x), #(float y))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::CvtFU>},
    {93, "PatternCndmask01AddToAddc", "v_add_i32|v_sub_i32(x, v_cndmask_b32(c, 0, 1)@1) => d = v_addc_u32|v_subb_u32(x, 0, c)", kComputedBenefit, 0, false},
    {94, "PatternCndmask10AddToSubb", "v_add_i32|v_sub_i32(x, v_cndmask_b32(c, 1, 0)@1) => d = v_subb_u32|v_addc_u32(x, -1, c)", kComputedBenefit, 0, false},
    {95, "PatternCndmask01AddToSubb", "v_add_i32|v_sub_i32(x, v_cndmask_b32(c, 0, -1)@1) => d = v_subb_u32|v_addc_u32(x, 0, c)", kComputedBenefit, 0, false},
    {96, "PatternCndmask10AddToAddc", "v_add_i32|v_sub_i32(x, v_cndmask_b32(c, -1, 0)@1) => d = v_addc_u32|v_subb_u32(x, -1, c)", kComputedBenefit, 0, false},
    {97, "PatternAddCndmaskToSubbL", "v_cndmask_b32(c, v_add_i32|v_sub_i32(x, 1)@1, x) => d = v_subb_u32|v_addc_u32(x, -1, c)", kComputedBenefit, 0, false},
    {98, "PatternAddCndmaskToAddcR", "v_cndmask_b32(c, x, v_add_i32|v_sub_i32(x, 1)@1) => d = v_addc_u32|v_subb_u32(x, 0, c)", kComputedBenefit, 0, false},
    {99, "PatternAddCndmaskToAddcL", "v_cndmask_b32(c, v_add_i32|v_sub_i32(x, -1)@1, x) => d = v_addc_u32|v_subb_u32(x, -1, c)", kComputedBenefit, 0, false},
    {100, "PatternAddCndmaskToSubbR", "v_cndmask_b32(c, x, v_add_i32|v_sub_i32(x, -1)@1) => d = v_subb_u32|v_addc_u32(x, 0, c)", kComputedBenefit, 0, false},
    {101, "PatternAndAddcAddCndmaskToAddc", "v_cndmask_b32(m, v_add_i32(y, -1)@1, t = v_addc_u32(y, 0, s_and_b64(m, k)@1)@0) => d = v_addc_u32(t, -1, m)", kComputedBenefit, 0, false},
    {102, "PatternCndmaskLshlToCndmask", "v_lshl_b32(v_cndmask_b32(c, #x, #y)@1, #s) => d = v_cndmask_b32(c, #(x << s), #(y << s))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::Lshl>},
    {103, "PatternCndmaskLshrToCndmask", "v_lshr_b32(v_cndmask_b32(c, #x, #y)@1, #s) => d = v_cndmask_b32(c, #(x >> s), #(y >> s))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::Lshr>},
    {104, "PatternCndmaskAshrToCndmask", "v_ashr_i32(v_cndmask_b32(c, #x, #y)@1, #s) => d = v_cndmask_b32(c, #(x >> s), #(y >> s))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::Ashr>},
    {105, "PatternCndmaskBfeIToCndmask", "v_bfe_i32(v_cndmask_b32(c, #x, #y)@1, #o, #w) => d = v_cndmask_b32(c, #(bfe x), #(bfe y))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::BfeI>},
    {106, "PatternCndmaskBfeUToCndmask", "v_bfe_u32(v_cndmask_b32(c, #x, #y)@1, #o, #w) => d = v_cndmask_b32(c, #(bfe x), #(bfe y))", kComputedBenefit, 0, false, nullptr, &FoldThroughSelect<SelectFold::BfeU>},
    {107, "PatternCmpCndmaskMulIToMulI", "v_mul_lo_i32(e, v_cndmask_b32(v_cmp_i32|v_cmp_u32(e, 0){cond=NE}@1, z, o)@1) => d = v_mul_lo_i32(e, o)", kComputedBenefit, 0, false},
    {108, "PatternCmpCndmaskMulUToMulU", "v_mul_lo_u32(e, v_cndmask_b32(v_cmp_i32|v_cmp_u32(e, 0){cond=NE}@1, z, o)@1) => d = v_mul_lo_u32(e, o)", kComputedBenefit, 0, false},
    {109, "PatternCmpCndmaskMulI24ToMulI24", "v_mul_i32_i24(e, v_cndmask_b32(v_cmp_i32|v_cmp_u32(e, 0){cond=NE}@1, z, o)@1) => d = v_mul_i32_i24(e, o)", kComputedBenefit, 0, false},
    {110, "PatternCmpCndmaskMulU24ToMulU24", "v_mul_u32_u24(e, v_cndmask_b32(v_cmp_i32|v_cmp_u32(e, 0){cond=NE}@1, z, o)@1) => d = v_mul_u32_u24(e, o)", kComputedBenefit, 0, false},
    {111, "PatternCndmask01Cndmask01MulToAndCndmask", "v_mul_f32|v_mul_legacy_f32(v_cndmask_b32(a, 0.0, 1.0)@1, v_cndmask_b32(b, 0.0, 1.0)@1) => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, 0.0, 1.0)", kComputedBenefit, 0, false},
    {112, "PatternCndmaskCndmaskMulToAndCndmask", "v_mul_f32|v_mul_legacy_f32(v_cndmask_b32(a, 0.0, 1.0)@1, v_cndmask_b32(b, 0.0, f)@1){any denorm} => t:9 = s_and_b64(a, b); d = v_cndmask_b32(t, 0.0, f)", kComputedBenefit, 0, false, &MultiplyFloatRulesRelaxed},
    {113, "PatternCndmask01MulToCndmask", "v_mul_f32|v_mul_legacy_f32(v_cndmask_b32(c, 0.0, 1.0)@1, m){any denorm} => d = v_cndmask_b32(c, 0.0, m)", kComputedBenefit, 0, false, &MultiplyFloatRulesRelaxed},
    {114, "PatternCndmask10MulToCndmask", "v_mul_f32|v_mul_legacy_f32(v_cndmask_b32(c, 1.0, 0.0)@1, m){any denorm} => d = v_cndmask_b32(c, m, 0.0)", kComputedBenefit, 0, false, &MultiplyFloatRulesRelaxed},
    {115, "PatternCndmask1m1MulToCndmask", "v_mul_f32|v_mul_legacy_f32(v_cndmask_b32(c, 1.0, -1.0)@1, m){any denorm} => d = v_cndmask_b32(c, m, -m)", kComputedBenefit, 0, false, &MultiplyFloatRulesRelaxed},
    {116, "PatternCndmaskm11MulToCndmask", "v_mul_f32|v_mul_legacy_f32(v_cndmask_b32(c, -1.0, 1.0)@1, m){any denorm} => d = v_cndmask_b32(c, -m, m)", kComputedBenefit, 0, false, &MultiplyFloatRulesRelaxed},
    {117, "PatternCmpOrNanToCmp1", "s_or_b64(s_or_b64(v_cmp_f32|v_cmp_f64(a, b){any cond}@1, v_cmp_f32|v_cmp_f64(a, a){cond=NE}@1)@1, v_cmp_f32|v_cmp_f64(b, b){cond=NE}@1) => d = v_cmp_f32|v_cmp_f64(a, b)", kComputedBenefit, 0, false, &CompareOrNanOrdered, &CompareOrNanSetUnordered},
    {118, "PatternCmpOrNanToCmp2", "s_or_b64(s_or_b64(v_cmp_f32|v_cmp_f64(a, b){any cond}@1, v_cmp_f32|v_cmp_f64(b, b){cond=NE}@1)@1, v_cmp_f32|v_cmp_f64(a, a){cond=NE}@1) => d = v_cmp_f32|v_cmp_f64(a, b)", kComputedBenefit, 0, false, &CompareOrNanOrdered, &CompareOrNanSetUnordered},
    {119, "PatternCmpOrNanToCmp3", "s_or_b64(v_cmp_f32|v_cmp_f64(a, #k){any cond}@1, v_cmp_f32|v_cmp_f64(a, a){cond=NE}@1) => d = v_cmp_f32|v_cmp_f64(a, #k)", kComputedBenefit, 0, false, &CompareOrNanConstantOrdered, &CompareOrNanSetUnordered},
    {120, "PatternAddLshlToLshlAdd", "v_lshl_b32(v_add_i32(x, #a)@1, #s) => t:7 = v_lshl_b32(x, #s); d = v_add_i32(t, #(a << s))", kComputedBenefit, 0, false, nullptr, &ReassociateAddend<Reassociation::Lshl>},
    {121, "PatternAddMul32ToMul32Add", "v_mul_lo_i32|v_mul_lo_u32(v_add_i32(x, #a)@1, #h) => t:7 = v_mul_lo_i32|v_mul_lo_u32(x, #h); d = v_add_i32(t, #(a * h))", kComputedBenefit, 0, false, nullptr, &ReassociateAddend<Reassociation::Mul32>},
    {122, "PatternAddMulI24ToMulI24Add", "v_mul_i32_i24(v_add_i32(x, #a)@1, #h) => t:7 = v_mul_i32_i24(x, #h); d = v_add_i32(t, #(a * h))", kComputedBenefit, 0, false, nullptr, &ReassociateAddend<Reassociation::MulI24>},
    {123, "PatternAddMulU24ToMulU24Add", "v_mul_u32_u24(v_add_i32(x, #a)@1, #h) => t:7 = v_mul_u32_u24(x, #h); d = v_add_i32(t, #(a * h))", kComputedBenefit, 0, false, nullptr, &ReassociateAddend<Reassociation::MulU24>},
    {124, "PatternFoldOffsetDsReadAdd", "ds_read_b32(v_add_i32(a, #c)@1, x, y){any offset0, any gds} => d = ds_read_b32(a, x, y)", kComputedBenefit, 0, false, &DsSingleOffsetFits, &DsSetSingleOffset, &SetupDsRead},
    {125, "PatternFoldOffsetDsReadImmediate", "ds_read_b32(#c, x, y){any offset0, any gds} => d = ds_read_b32(0, x, y)", 1, 0, false, &DsSingleOffsetImmediateFits, &DsSetSingleOffset, &SetupDsReadImmediate},
    {126, "PatternFoldOffsetDsWriteAdd", "ds_write_b32(v_add_i32(a, #c)@1, x, y, z){any offset0, any gds} => d = ds_write_b32(a, x, y, z)", kComputedBenefit, 0, false, &DsSingleOffsetFits, &DsSetSingleOffset, &SetupDsWrite},
    {127, "PatternFoldOffsetDsWriteImmediate", "ds_write_b32(#c, x, y, z){any offset0, any gds} => d = ds_write_b32(0, x, y, z)", 1, 0, false, &DsSingleOffsetImmediateFits, &DsSetSingleOffset, &SetupDsWrite},
    {128, "PatternFoldOffsetDsWrite2Add", "ds_write2st64_b32(v_add_i32(a, #c)@1, x, y, z, u){any offset0, any offset1, any gds} => d = ds_write2st64_b32(a, x, y, z, u)", kComputedBenefit, 0, false, &DsPairOffsetsFit, &DsSetPairOffsets, &SetupDsWrite2},
    {129, "PatternFoldOffsetDsWrite2Immediate", "ds_write2st64_b32(#c, x, y, z, u){any offset0, any offset1, any gds} => d = ds_write2st64_b32(0, x, y, z, u)", 1, 0, false, &DsPairOffsetsImmediateFit, &DsSetPairOffsets, &SetupDsWrite2},
    {130, "PatternFoldOffsetDsAtomicAdd", "d, ?d2 = ds_add_rtn_u32(v_add_i32(a, #c)@1, x, y, ?z, ?u){any offset0, any gds} => d, d2 = ds_add_rtn_u32(a, x, y, ?z, ?u)", kComputedBenefit, 0, false, &DsAtomicOffsetFits, &DsSetSingleOffset, &SetupDsAtomic},
    {131, "PatternFoldOffsetDsAtomicImmediate", "d, ?d2 = ds_add_rtn_u32(#c, x, y, ?z, ?u){any offset0, any gds} => d, d2 = ds_add_rtn_u32(0, x, y, ?z, ?u)", 1, 0, false, &DsAtomicOffsetImmediateFits, &DsSetSingleOffset, &SetupDsAtomic},
    {132, "PatternFoldOffsetDsAtomic2Add", "d, ?d2 = ds_wrxchg2st64_rtn_b32(v_add_i32(a, #c)@1, x, y, ?z, ?u){any gds} => d, d2 = ds_wrxchg2st64_rtn_b32(a, x, y, ?z, ?u)", kComputedBenefit, 0, false, &DsExchangePairDeclines, &DsSetPairOffsets, &SetupDsExchange2},
    {133, "PatternFoldOffsetDsAtomic2Immediate", "d, ?d2 = ds_wrxchg2st64_rtn_b32(#c, x, y, ?z, ?u){any gds} => d, d2 = ds_wrxchg2st64_rtn_b32(0, x, y, ?z, ?u)", 1, 0, false, &DsExchangePairDeclines, &DsSetPairOffsets, &SetupDsExchange2},
    {134, "PatternFoldOffsetMubufStoreFlat", "d = buffer_store_byte(v_add_i32(a, #k)@1, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=0} => d = buffer_store_byte(a, b, c, e, f){offen=1, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupBufferStores},
    {135, "PatternFoldOffsetMubufStoreImmediate", "d = buffer_store_byte(#k, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=0} => d = buffer_store_byte(0, b, c, e, f){offen=0, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetImmediatePredicate, &FoldOffsetImmediateHook, &SetupBufferStores},
    {136, "PatternFoldOffsetMubufStoreIndexed", "d = buffer_store_byte(merge(a, #k)@1, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=1} => d = buffer_store_byte(a, b, c, e, f){offen=0, idxen=1}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupBufferStores},
    {137, "PatternAndMubufStoreByteToMubufStoreByte", "buffer_store_byte(x, v_and_b32(a, #m)@1, y, z, u){any glc, any slc, any idxen, any offen, any offset} => d = buffer_store_byte(x, a, y, z, u)", kComputedBenefit, 0, false, &StoreByteMaskKeepsByte, &StoreCarryFields},
    {138, "PatternBfeIntMubufStoreByteToMubufStoreByte", "buffer_store_byte(x, v_bfe_i32(a, 0, #w)@1, y, z, u){any glc, any slc, any idxen, any offen, any offset} => d = buffer_store_byte(x, a, y, z, u)", kComputedBenefit, 0, false, &StoreByteExtractKeepsByte, &StoreCarryFields},
    {139, "PatternAndBitLogicalMubufStoreByteToBitLogicalMubufStoreByte", "buffer_store_byte(x, v_and_b32|v_or_b32|v_xor_b32(v_and_b32(a, #m)@1, b)@1, y, z, u){any glc, any slc, any idxen, any offen, any offset} => n:7 = v_and_b32|v_or_b32|v_xor_b32(a, b); d = buffer_store_byte(x, n, y, z, u)", kComputedBenefit, 0, false, &StoreByteMaskKeepsByte, &StoreCarryFields},
    {140, "PatternBfeIntBitLogicalMubufStoreByteToBitLogicalMubufStoreByte", "buffer_store_byte(x, v_and_b32|v_or_b32|v_xor_b32(v_bfe_i32(a, 0, #w)@1, b)@1, y, z, u){any glc, any slc, any idxen, any offen, any offset} => n:7 = v_and_b32|v_or_b32|v_xor_b32(a, b); d = buffer_store_byte(x, n, y, z, u)", kComputedBenefit, 0, false, &StoreByteExtractKeepsByte, &StoreCarryFields},
    {141, "PatternAndMubufStoreShortToMubufStoreShort", "buffer_store_short(x, v_and_b32(a, #m)@1, y, z, u){any glc, any slc, any idxen, any offen, any offset} => d = buffer_store_short(x, a, y, z, u)", kComputedBenefit, 0, false, &StoreShortMaskKeepsShort, &StoreCarryFields},
    {142, "PatternBfeIntMubufStoreShortToMubufStoreShort", "buffer_store_short(x, v_bfe_i32(a, 0, #w)@1, y, z, u){any glc, any slc, any idxen, any offen, any offset} => d = buffer_store_short(x, a, y, z, u)", kComputedBenefit, 0, false, &StoreShortExtractKeepsShort, &StoreCarryFields},
    {143, "PatternMubufLoadSByteBfeIntToMubufLoadSByte", "v_bfe_i32(t = buffer_load_sbyte(x, y, z, ?w){any glc, any slc, any idxen, any offen, any offset}@0, 0, 8) => d = v_mov_b32(t)", kComputedBenefit, 0, false},
    {144, "PatternMubufLoadSShortBfeIntToMubufLoadSShort", "v_bfe_i32(t = buffer_load_sshort(x, y, z, ?w){any glc, any slc, any idxen, any offen, any offset}@0, 0, 16) => d = v_mov_b32(t)", kComputedBenefit, 0, false},
    {145, "PatternMubufLoadSByteAndToMubufLoadUByte", "v_and_b32(t = buffer_load_sbyte(x, y, z, ?w){any glc, any slc, any idxen, any offen, any offset}@0, #m) => t = buffer_load_ubyte(x, y, z, ?w); d = v_mov_b32(t)", kComputedBenefit, 0, false, &SignedByteMaskIsExact, &NarrowedLoadCarryFields},
    {146, "PatternMubufLoadUByteAndToMubufLoadUByte", "v_and_b32(t = buffer_load_ubyte(x, y, z, ?w){any glc, any slc, any idxen, any offen, any offset}@0, #m) => d = v_mov_b32(t)", kComputedBenefit, 0, false, &UnsignedByteMaskKeepsByte},
    {147, "PatternMubufLoadSShortAndToMubufLoadUShort", "v_and_b32(t = buffer_load_sshort(x, y, z, ?w){any glc, any slc, any idxen, any offen, any offset}@0, #m) => t = buffer_load_ushort(x, y, z, ?w); d = v_mov_b32(t)", kComputedBenefit, 0, false, &SignedShortMaskIsExact, &NarrowedLoadCarryFields},
    {148, "PatternMubufLoadUShortAndToMubufLoadUShort", "v_and_b32(t = buffer_load_ushort(x, y, z, ?w){any glc, any slc, any idxen, any offen, any offset}@0, #m) => d = v_mov_b32(t)", kComputedBenefit, 0, false, &UnsignedShortMaskKeepsShort},
    {149, "PatternFoldOffsetMubufLoadFlat", "d = buffer_load_dword(v_add_i32(a, #k)@1, b, c, ?e){any glc, any slc, any offset, offen=1, idxen=0, lds=0} => d = buffer_load_dword(a, b, c, ?e){offen=1, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupBufferLoads},
    {150, "PatternFoldOffsetMubufLoadImmediate", "d = buffer_load_dword(#k, b, c, ?e){any glc, any slc, any offset, offen=1, idxen=0, lds=0} => d = buffer_load_dword(0, b, c, ?e){offen=0, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetImmediatePredicate, &FoldOffsetImmediateHook, &SetupBufferLoads},
    {151, "PatternFoldOffsetMubufLoadIndexed", "d = buffer_load_dword(merge(a, #k)@1, b, c, ?e){any glc, any slc, any offset, offen=1, idxen=1, lds=0} => d = buffer_load_dword(a, b, c, ?e){offen=0, idxen=1}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupBufferLoads},
    {152, "PatternFoldOffsetMubufAtomicFlat", "d, ?d2 = buffer_atomic_add(v_add_i32(a, #k)@1, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=0} => d, d2 = buffer_atomic_add(a, b, c, e, f){offen=1, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupBufferAtomics},
    {153, "PatternFoldOffsetMubufAtomicImmediate", "d, ?d2 = buffer_atomic_add(#k, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=0} => d, d2 = buffer_atomic_add(0, b, c, e, f){offen=0, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetImmediatePredicate, &FoldOffsetImmediateHook, &SetupBufferAtomics},
    {154, "PatternFoldOffsetMubufAtomicIndexed", "d, ?d2 = buffer_atomic_add(merge(a, #k)@1, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=1} => d, d2 = buffer_atomic_add(a, b, c, e, f){offen=0, idxen=1}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupBufferAtomics},
    {155, "PatternFoldOffsetMtbufStoreFlat", "d = tbuffer_store_format_x(v_add_i32(a, #k)@1, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=0} => d = tbuffer_store_format_x(a, b, c, e, f){offen=1, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupTypedStores},
    {156, "PatternFoldOffsetMtbufStoreImmediate", "d = tbuffer_store_format_x(#k, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=0} => d = tbuffer_store_format_x(0, b, c, e, f){offen=0, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetImmediatePredicate, &FoldOffsetImmediateHook, &SetupTypedStores},
    {157, "PatternFoldOffsetMtbufStoreIndexed", "d = tbuffer_store_format_x(merge(a, #k)@1, b, c, e, f){any glc, any slc, any offset, offen=1, idxen=1} => d = tbuffer_store_format_x(a, b, c, e, f){offen=0, idxen=1}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupTypedStores},
    {158, "PatternFoldOffsetMtbufLoadFlat", "d = tbuffer_load_format_x(v_add_i32(a, #k)@1, b, c, ?e){any glc, any slc, any offset, offen=1, idxen=0} => d = tbuffer_load_format_x(a, b, c, ?e){offen=1, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupTypedLoads},
    {159, "PatternFoldOffsetMtbufLoadImmediate", "d = tbuffer_load_format_x(#k, b, c, ?e){any glc, any slc, any offset, offen=1, idxen=0} => d = tbuffer_load_format_x(0, b, c, ?e){offen=0, idxen=0}", kComputedBenefit, 0, false, &FoldOffsetImmediatePredicate, &FoldOffsetImmediateHook, &SetupTypedLoads},
    {160, "PatternFoldOffsetMtbufLoadIndexed", "d = tbuffer_load_format_x(merge(a, #k)@1, b, c, ?e){any glc, any slc, any offset, offen=1, idxen=1} => d = tbuffer_load_format_x(a, b, c, ?e){offen=0, idxen=1}", kComputedBenefit, 0, false, &FoldOffsetAddressPredicate, &FoldOffsetAddressHook, &SetupTypedLoads},
    {161, "PatternMtbufLoadToSbufLoad1",
     "tbuffer_load_format_x(i, r, o){idxen=1, offen=0, any offset} => "
     "s:8 = v_readfirstlane_b32(i); p:8 = s_mul_i32(s, #(stride)); "
     "q:8 = s_add_i32(p, o); u:8 = s_add_i32(q, #(offset)); v:8 = s_buffer_load_dword(r, u); d = v_mov_b32(v)",
     4, 0, false, SbufLoadStridePredicate, SbufLoadHook},
    {162, "PatternMtbufLoadToSbufLoad2",
     "tbuffer_load_format_xy(i, r, o){idxen=1, offen=0, any offset} => "
     "s:8 = v_readfirstlane_b32(i); p:8 = s_mul_i32(s, #(stride)); "
     "q:8 = s_add_i32(p, o); u:8 = s_add_i32(q, #(offset)); v:8[s=8] = s_buffer_load_dword(r, u); d = merge(v)",
     4, 0, false, SbufLoadStridePredicate, SbufLoadHook},
    {163, "PatternMtbufLoadToSbufLoad3",
     "tbuffer_load_format_xyz(i, r, o){idxen=1, offen=0, any offset} => "
     "s:8 = v_readfirstlane_b32(i); p:8 = s_mul_i32(s, #(stride)); "
     "q:8 = s_add_i32(p, o); u:8 = s_add_i32(q, #(offset)); v:8[s=12] = s_buffer_load_dword(r, u); d = merge(v)",
     4, 0, false, SbufLoadStridePredicate, SbufLoadHook},
    {164, "PatternMtbufLoadToSbufLoad4",
     "tbuffer_load_format_xyzw(i, r, o){idxen=1, offen=0, any offset} => "
     "s:8 = v_readfirstlane_b32(i); p:8 = s_mul_i32(s, #(stride)); "
     "q:8 = s_add_i32(p, o); u:8 = s_add_i32(q, #(offset)); v:8[s=16] = s_buffer_load_dword(r, u); d = merge(v)",
     4, 0, false, SbufLoadStridePredicate, SbufLoadHook},
    {165, "PatternChannelSelectMtbufLoadBfe", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 3){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 2){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c = v_bfe_u32(x, 2, 2)@3, 1){cond=EQ}@1, L = tbuffer_load_format_xyzw(i, r, o, ?z){any glc, any slc, any offset, idxen=1, offen=0}@4, L[o=4][s=4])@1, L[o=8][s=4])@1, L[o=12][s=4]) => t:7 = v_and_b32(x, 12); a:7[s=8] = merge(i, t); d = tbuffer_load_format_x(a, r, o, ?z){idxen=1, offen=1}", kComputedBenefit, 0, false, nullptr, &ChannelSelectMtbufHook, &SetupChannelSelect},
    {166, "PatternChannelSelectMtbufLoadAnd", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 3){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 2){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c = v_and_b32(x, 3)@0, 1){cond=EQ}@1, L = tbuffer_load_format_xyzw(i, r, o, ?z){any glc, any slc, any offset, idxen=1, offen=0}@4, L[o=4][s=4])@1, L[o=8][s=4])@1, L[o=12][s=4]) => t:7 = v_lshl_b32(c, 2); a:7[s=8] = merge(i, t); d = tbuffer_load_format_x(a, r, o, ?z){idxen=1, offen=1}", kComputedBenefit, 0, false, nullptr, &ChannelSelectMtbufHook, &SetupChannelSelect},
    {167, "PatternChannelSelectMubufLoadBfe", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 3){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 2){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c = v_bfe_u32(x, 2, 2)@3, 1){cond=EQ}@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1)@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1)@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1) => t:7 = v_and_b32(x, 12); b:7 = v_add_i32(a, t); d = buffer_load_dword(b, r, o, z){offen=1, idxen=0}", kComputedBenefit, 0, false, &ChannelSelectMubufPredicate, &ChannelSelectMubufHook, &SetupChannelSelect},
    {168, "PatternChannelSelectMubufLoadAnd", "v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 3){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c, 2){cond=EQ}@1, v_cndmask_b32(v_cmp_i32|v_cmp_u32(c = v_and_b32(x, 3)@0, 1){cond=EQ}@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1)@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1)@1, buffer_load_dword(a, r, o, z){any glc, any slc, any offset, offen=1, idxen=0, lds=0}@1) => t:7 = v_lshl_b32(c, 2); b:7 = v_add_i32(a, t); d = buffer_load_dword(b, r, o, z){offen=1, idxen=0}", kComputedBenefit, 0, false, &ChannelSelectMubufPredicate, &ChannelSelectMubufHook, &SetupChannelSelect},
    {169, "PatternByteSelect", "v_bfe_i32|v_bfe_u32(v_cndmask_b32(v_cmp_i32(t, 3){cond=EQ}@1, v_cndmask_b32(v_cmp_i32(t, 2){cond=EQ}@1, v_cndmask_b32(v_cmp_i32(t = v_and_b32(x, 3)@0, 1){cond=EQ}@1, y, v_ashr_i32|v_lshr_b32(y, 8)@1)@1, v_ashr_i32|v_lshr_b32(y, 16)@1)@1, v_ashr_i32|v_lshr_b32(y, 24)@1)@1, 0, 8) => u:7 = v_lshl_b32(t, 3); d = v_bfe_i32|v_bfe_u32(y, u, 8)", kComputedBenefit, 0, false},
    {170, "PatternAndN2AddZeroToMov", "s_add_i32(s_andn2_b32(x, y)@1, 0) => d = s_andn2_b32(x, y)", kComputedBenefit, 0, false},
    {171, "PatternLshlLshrToAnd", "v_lshr_b32(v_lshl_b32(x, #c)@1, c) => d = v_and_b32(x, #(0xffffffff >> c))", kComputedBenefit, 0, false, nullptr, rules::LshlLshrMaskHook},
    {172, "PatternShrLshlToAnd", "v_lshl_b32(v_lshr_b32|v_ashr_i32(x, #c)@1, c) => d = v_and_b32(x, #(0xffffffff << c))", kComputedBenefit, 0, false, nullptr, rules::ShrLshlMaskHook},
    {173, "PatternLshlAshrAndToAnd", "v_and_b32(v_ashr_i32(v_lshl_b32(x, #c)@1, c)@1, #m) => d = v_and_b32(x, m)", kComputedBenefit, 0, false, rules::LshlAshrAndPredicate},
    {174, "PatternShrAndLshlToAnd", "v_lshl_b32(v_and_b32(v_lshr_b32|v_ashr_i32(x, #c)@1, #m)@1, c) => d = v_and_b32(x, #(m << c))", kComputedBenefit, 0, false, nullptr, rules::ShrAndLshlMaskHook},
    {175, "PatternAndLshlToLshl", "v_lshl_b32(v_and_b32(x, #m)@1, #c) => d = v_lshl_b32(x, c)", kComputedBenefit, 0, false, rules::AndLshlPredicate},
    {176, "PatternAndShrToShr", "v_lshr_b32|v_ashr_i32(v_and_b32(x, #m)@1, #c) => d = v_lshr_b32|v_ashr_i32(x, c)", kComputedBenefit, 0, false, rules::AndShrPredicate},
    {177, "PatternOrLshlToLshl", "v_lshl_b32(v_or_b32(x, #m)@1, #c) => d = v_lshl_b32(x, c)", kComputedBenefit, 0, false, rules::OrLshlPredicate},
    {178, "PatternOrShrToShr", "v_lshr_b32|v_ashr_i32(v_or_b32(x, #m)@1, #c) => d = v_lshr_b32|v_ashr_i32(x, c)", kComputedBenefit, 0, false, rules::OrShrPredicate},
    {179, "PatternAndShiftToShift32", "v_lshl_b32|v_lshr_b32|v_ashr_i32(y, v_and_b32(x, 0x1f)@1) => d = v_lshl_b32|v_lshr_b32|v_ashr_i32(y, x)", kComputedBenefit, 0, false},
    {180, "PatternAndShiftToShift64", "v_lshl_b64|v_lshr_b64|v_ashr_i64(y, v_and_b32(x, 0x3f)@1) => d = v_lshl_b64|v_lshr_b64|v_ashr_i64(y, x)", kComputedBenefit, 0, false},
    {181, "PatternShift32ToMov", "v_lshl_b32|v_lshr_b32|v_ashr_i32(x, 0) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {182, "PatternShift64ToMov", "v_lshl_b64|v_lshr_b64|v_ashr_i64(x, 0) => d = v_mov_b64(x)", kComputedBenefit, 0, false},
    {183, "PatternLshl32ToMov", "v_lshl_b32(#a, #b) => d = v_mov_b32(#(a << (b & 31)))", kComputedBenefit, 0, false, nullptr, patterns::LshlToMov32Hook},
    {184, "PatternSLshl32ToMov", "s_lshl_b32(#a, #b) => d = s_mov_b32(#(a << (b & 31)))", kComputedBenefit, 0, false, nullptr, patterns::LshlToMov32Hook},
    {185, "PatternLshr32ToMov", "v_lshr_b32(#a, #b) => d = v_mov_b32(#(a >> (b & 31)))", kComputedBenefit, 0, false, nullptr, patterns::LshrToMov32Hook},
    {186, "PatternAshr32ToMov", "v_ashr_i32(#a, #b) => d = v_mov_b32(#(a >> (b & 31)))", kComputedBenefit, 0, false, nullptr, patterns::AshrToMov32Hook},
    {187, "PatternLshl64ToMov", "v_lshl_b64(#a, #b) => d = v_mov_b64(#(a << (b & 63)))", kComputedBenefit, 0, false, nullptr, patterns::LshlToMov64Hook},
    {188, "PatternLshr64ToMov", "v_lshr_b64(#a, #b) => d = v_mov_b64(#(a >> (b & 63)))", kComputedBenefit, 0, false, nullptr, patterns::LshrToMov64Hook},
    {189, "PatternAshr64ToMov", "v_ashr_i64(#a, #b) => d = v_mov_b64(#(a >> (b & 63)))", kComputedBenefit, 0, false, nullptr, patterns::AshrToMov64Hook},
    {190, "PatternMergeToMov64", "merge(x, y) => d = v_mov_b64(x)", kComputedBenefit, 0, false, rules::MergeToMov64Predicate, rules::MergeToMov64Hook},
    {191, "PatternPhiPhiMergeToPhi64", "merge(phi(a0, a1, ?a2, ?a3, ?a4, ?a5, ?a6, ?a7)@1, phi(b0, b1, ?b2, ?b3, ?b4, ?b5, ?b6, ?b7)@1) => d = phi(a0, a1, a2, a3, a4, a5, a6, a7)", kComputedBenefit, 0, false, rules::PhiPhiMergePredicate, rules::PhiPhiMergeHook},
    {192, "PatternShrAndToBfe", "v_and_b32(v_ashr_i32|v_lshr_b32(x, #c)@1, #m) => d = v_bfe_u32(x, c, #(w))", kComputedBenefit, 0, false, rules::ShrAndToBfePredicate, rules::ShrAndToBfeHook},
    {193, "PatternAndShrToBfe", "v_ashr_i32|v_lshr_b32(v_and_b32(x, #m)@1, #c) => d = v_bfe_i32|v_bfe_u32(x, c, #(w))", kComputedBenefit, 0, false, rules::AndShrToBfePredicate, rules::AndShrToBfeHook},
    {194, "PatternLshlShrToBfe", "v_ashr_i32|v_lshr_b32(v_lshl_b32(x, #a)@1, #b) => d = v_bfe_i32|v_bfe_u32(x, #(b - a), #(32 - b))", kComputedBenefit, 0, false, rules::LshlShrToBfePredicate, rules::LshlShrToBfeHook},
    {195, "PatternAndBfeToAnd", "v_bfe_i32|v_bfe_u32(v_and_b32(x, #m)@1, #o, #w) => d = v_and_b32(x, m)", kComputedBenefit, 0, false, rules::AndBfeToAndPredicate},
    {196, "PatternAndBfeToBfe", "v_bfe_i32|v_bfe_u32(v_and_b32(x, #m)@1, #o, #w) => d = v_bfe_i32|v_bfe_u32(x, o, w)", kComputedBenefit, 0, false, rules::AndBfeToBfePredicate},
    {197, "PatternAndBfeToMov", "v_bfe_i32|v_bfe_u32(v_and_b32(x, #m)@1, #o, #w) => d = v_mov_b32(0)", kComputedBenefit, 0, false, rules::AndBfeToMovPredicate},
    {198, "PatternBfeAndToAnd", "v_and_b32(v_bfe_i32|v_bfe_u32(x, 0, #w)@1, #m) => d = v_and_b32(x, m)", kComputedBenefit, 0, false, rules::BfeAndToAndPredicate},
    {199, "PatternBfeAndToBfe", "v_and_b32(v_bfe_i32|v_bfe_u32(x, #o, #w)@1, #m) => d = v_bfe_i32|v_bfe_u32(x, o, w)", kComputedBenefit, 0, false, rules::BfeAndToBfePredicate, rules::BfeAndToBfeHook},
    {200, "PatternShrBfeUToBfeU", "v_bfe_u32(v_lshr_b32|v_ashr_i32(x, #c)@1, #o, #w) => d = v_bfe_u32(x, #(c + o), w)", kComputedBenefit, 0, false, rules::ShrBfePredicate, rules::ShrBfeHook},
    {201, "PatternShrBfeIToBfeI", "v_bfe_i32(v_lshr_b32|v_ashr_i32(x, #c)@1, #o, #w) => d = v_bfe_i32(x, #(c + o), w)", kComputedBenefit, 0, false, rules::ShrBfePredicate, rules::ShrBfeHook},
    {202, "PatternLshlBfeToBfe", "v_bfe_i32|v_bfe_u32(v_lshl_b32(x, #c)@1, #o, #w) => d = v_bfe_i32|v_bfe_u32(x, #(o - c), w)", kComputedBenefit, 0, false, rules::LshlBfePredicate, rules::LshlBfeHook},
    {203, "PatternBfeShrToBfe", "v_ashr_i32|v_lshr_b32(v_bfe_i32|v_bfe_u32(x, #o, #w)@1, #c) => d = v_bfe_i32|v_bfe_u32(x, #(o + c), #(w - c))", kComputedBenefit, 0, false, rules::BfeShrPredicate, rules::BfeShrHook},
    {204, "PatternVBfeVBfeToVBfe", "v_bfe_i32|v_bfe_u32(v_bfe_i32|v_bfe_u32(x, y, z)@1, 0, z) => d = v_bfe_i32|v_bfe_u32(x, y, z)", kComputedBenefit, 0, false},
    {205, "PatternSBfeSBfeToSBfe", "s_bfe_i32|s_bfe_u32|s_bfe_i64|s_bfe_u64(s_bfe_i32|s_bfe_u32|s_bfe_i64|s_bfe_u64(x, #p)@1, #q) => d = s_bfe_i32|s_bfe_u32|s_bfe_i64|s_bfe_u64(x, p)", kComputedBenefit, 0, false, rules::SBfeSBfePredicate},
    {206, "PatternBfeLshlToAnd", "v_lshl_b32(v_bfe_u32(x, #o, #w)@1, #c) => d = v_and_b32(x, #(field))", 0, 0, false, rules::BfeLshlToAndPredicate, rules::BfeLshlToAndHook},
    {207, "PatternAndAndToAnd", "v_and_b32(v_and_b32(x, #m1)@1, #m2) => d = v_and_b32(x, #(m1 & m2))", kComputedBenefit, 0, false, nullptr, rules::AndAndMaskHook},
    {208, "PatternAndAndOrToAnd", "v_or_b32(v_and_b32(x, #m1)@1, v_and_b32(x, #m2)@1) => d = v_and_b32(x, #(m1 | m2))", kComputedBenefit, 0, false, nullptr, rules::AndAndJoinMaskHook},
    {209, "PatternAndAndAddToAnd", "v_add_i32(v_and_b32(x, #m1)@1, v_and_b32(x, #m2)@1) => d = v_and_b32(x, #(m1 | m2))", kComputedBenefit, 0, false, rules::DisjointMasksPredicate, rules::AndAndJoinMaskHook},
    {210, "PatternBfeLshlAndOrToAnd", "v_or_b32(v_lshl_b32(v_bfe_u32(x, #o, #w)@1, #c)@1, v_and_b32(x, #m)@1) => d = v_and_b32(x, #(m | field))", kComputedBenefit, 0, false, rules::BfeLshlAndOrPredicate, rules::BfeLshlAndOrHook},
    {211, "PatternAndLshlAndToLshlAnd", "v_and_b32(v_lshl_b32(v_and_b32(x, #m1)@1, #c)@1, #m2) => r0:7 = v_lshl_b32(x, c); d = v_and_b32(r0, #(m2 & (m1 << c)))", kComputedBenefit, 0, false, nullptr, rules::AndLshlAndHook},
    {212, "PatternAndAndOrToOrAnd", "v_or_b32(v_and_b32(x, y)@1, v_and_b32(z, y)@1) => r0:7 = v_or_b32(x, z); d = v_and_b32(r0, y)", kComputedBenefit, 0, false},
    {213, "PatternAndAndOrToBfi", "v_or_b32(v_and_b32(x, #m1)@1, v_and_b32(y, #m2)@1) => d = v_bfi_b32(m1, x, y)", kComputedBenefit, 0, false, rules::ComplementMasksPredicate},
    {214, "PatternAndAndOrToAndBfi", "v_or_b32(t0 = v_and_b32(x, #m1)@0, v_and_b32(y, #m2)@1) => d = v_bfi_b32(m2, y, t0)", kComputedBenefit, 0, false, rules::DisjointMasksPredicate},
    {215, "PatternNotAndAndOrToBfi", "v_or_b32(v_and_b32(x, z)@1, v_and_b32(y, v_not_b32(z)@1)@1) => d = v_bfi_b32(z, x, y)", kComputedBenefit, 0, false},
    {216, "PatternAndBfiToBfiL", "v_bfi_b32(#k, v_and_b32(x, #m)@1, y) => d = v_bfi_b32(k, x, y)", kComputedBenefit, 0, false, rules::AndBfiLeftPredicate},
    {217, "PatternAndBfiToBfiR", "v_bfi_b32(#k, y, v_and_b32(x, #m)@1) => d = v_bfi_b32(k, y, x)", kComputedBenefit, 0, false, rules::AndBfiRightPredicate},
    {218, "PatternMaskBitLogicalMaskToBitLogicalMask", "v_and_b32(v_and_b32|v_or_b32|v_xor_b32(v_and_b32(x, #m1)@1, y)@1, #m2) => r0:7 = v_and_b32|v_or_b32|v_xor_b32(x, y); d = v_and_b32(r0, m2)", kComputedBenefit, 0, false, rules::MaskLogicalMaskPredicate},
    {219, "PatternBfeBitLogicalMaskToBitLogicalMask", "v_and_b32(v_and_b32|v_or_b32|v_xor_b32(v_bfe_i32(x, 0, #w)@1, y)@1, #m2) => r0:7 = v_and_b32|v_or_b32|v_xor_b32(x, y); d = v_and_b32(r0, m2)", kComputedBenefit, 0, false, rules::BfeLogicalMaskPredicate},
    {220, "PatternLshrLshlAndToLshrAnd", "v_and_b32(v_lshl_b32(v_lshr_b32|v_ashr_i32(x, #a)@1, #b)@1, #m) => r0:7 = v_lshr_b32|v_ashr_i32(x, #(a - b)); d = v_and_b32(r0, m)", kComputedBenefit, 0, false, rules::ShiftPairMaskPredicate, rules::ShiftPairHook},
    {221, "PatternLshrLshlBfiToLshrBfi", "v_bfi_b32(#k, v_lshl_b32(v_lshr_b32|v_ashr_i32(x, #a)@1, #b)@1, y) => r0:7 = v_lshr_b32|v_ashr_i32(x, #(a - b)); d = v_bfi_b32(k, r0, y)", kComputedBenefit, 0, false, rules::ShiftPairInsertPredicate, rules::ShiftPairHook},
    {222, "PatternLshlAddToBfm", "v_add_i32(v_lshl_b32(1, x)@1, 0xffffffff) => d = v_bfm_b32(x, 0)", kComputedBenefit, 0, false},
    {223, "PatternBfmLshlToBfm", "v_lshl_b32(v_bfm_b32(x, 0)@1, y) => d = v_bfm_b32(x, y)", kComputedBenefit, 0, false},
    {224, "PatternBfmAndToBfe", "v_and_b32(y, v_bfm_b32(x, 0)@1) => d = v_bfe_u32(y, 0, x)", kComputedBenefit, 0, false},
    {225, "PatternBfmAndLshrToBfe", "v_lshr_b32(v_and_b32(y, v_bfm_b32(x, z)@1)@1, z) => d = v_bfe_u32(y, z, x)", kComputedBenefit, 0, false},
    {226, "PatternLshrLshlBfiToLshr64", "v_bfi_b32(#k, v_lshl_b32(y, #b)@1, v_lshr_b32(x, #a)@1) => r0:7[s=8] = merge(x, y); r1:7[s=8] = v_lshr_b64(r0, a); d = v_mov_b32(r1)", kComputedBenefit, 0, false, rules::FunnelToLshr64Predicate, nullptr, rules::FunnelToLshr64Setup},
    {227, "PatternBfiInvertMask", "v_bfi_b32(#k, x, y) => d = v_bfi_b32(#(~k), y, x)", kComputedBenefit, 0, false, rules::BfiInvertMaskPredicate, rules::BfiInvertMaskHook},
    {228, "PatternShiftPair", "v_lshl_b32|v_lshr_b32|v_ashr_i32(v_lshl_b32|v_lshr_b32|v_ashr_i32(x, #a)@1, #b) => d = v_lshl_b32|v_lshr_b32|v_ashr_i32(x, #(a + b))", kComputedBenefit, 0, false, rules::ShiftPairSumPredicate, rules::ShiftPairSumHook},
    {229, "PatternAndAndOrToOrAnd64", "s_or_b64(s_and_b64(x, y)@1, s_and_b64(x, z)@1) => r0:8[s=8] = s_or_b64(y, z); d = s_and_b64(r0, x)", kComputedBenefit, 0, false},
    {230, "PatternOrOrAndToAndOr64", "s_and_b64(s_or_b64(x, y)@1, s_or_b64(x, z)@1) => r0:8[s=8] = s_and_b64(y, z); d = s_or_b64(r0, x)", kComputedBenefit, 0, false},
    {231, "PatternNotLogicalToLogicalL1", "s_and_b32|s_and_b64|s_andn2_b32|s_andn2_b64|s_or_b32|s_or_b64|s_orn2_b32|s_orn2_b64(s_not_b32|s_not_b64|s_not_b32|s_not_b64|s_not_b32|s_not_b64|s_not_b32|s_not_b64(x)@1, y) => d = s_andn2_b32|s_andn2_b64|s_nor_b32|s_nor_b64|s_orn2_b32|s_orn2_b64|s_nand_b32|s_nand_b64(y, x)", kComputedBenefit, 0, false},
    {232, "PatternNotLogicalToLogicalL2", "s_nand_b32|s_nand_b64|s_nor_b32|s_nor_b64(s_not_b32|s_not_b64|s_not_b32|s_not_b64(x)@1, y) => d = s_orn2_b32|s_orn2_b64|s_andn2_b32|s_andn2_b64(x, y)", kComputedBenefit, 0, false},
    {233, "PatternNotLogicalToLogicalR1", "s_and_b32|s_and_b64|s_andn2_b32|s_andn2_b64|s_or_b32|s_or_b64|s_orn2_b32|s_orn2_b64(y, s_not_b32|s_not_b64|s_not_b32|s_not_b64|s_not_b32|s_not_b64|s_not_b32|s_not_b64(x)@1) => d = s_andn2_b32|s_andn2_b64|s_and_b32|s_and_b64|s_orn2_b32|s_orn2_b64|s_or_b32|s_or_b64(y, x)", kComputedBenefit, 0, false},
    {234, "PatternNotLogicalToLogicalR2", "s_nand_b32|s_nand_b64|s_nor_b32|s_nor_b64(y, s_not_b32|s_not_b64|s_not_b32|s_not_b64(x)@1) => d = s_orn2_b32|s_orn2_b64|s_andn2_b32|s_andn2_b64(x, y)", kComputedBenefit, 0, false},
    {235, "PatternAndNotToNand", "s_not_b32|s_not_b64(s_and_b32|s_and_b64(x, y)@1) => d = s_nand_b32|s_nand_b64(x, y)", kComputedBenefit, 0, false},
    {236, "PatternNandNotToAnd", "s_not_b32|s_not_b64(s_nand_b32|s_nand_b64(x, y)@1) => d = s_and_b32|s_and_b64(x, y)", kComputedBenefit, 0, false},
    {237, "PatternSAndToMov", "s_and_b32|s_and_b64(x, x) => d = s_mov_b32|s_mov_b64(x)", kComputedBenefit, 0, false},
    {238, "PatternSAnd32ZeroToMov", "s_and_b32(a, 0) => d = s_mov_b32(0)", kComputedBenefit, 0, false},
    {239, "PatternSAnd64ZeroToMov", "s_and_b64(a, 0x0000000000000000) => d = s_mov_b64(0x0000000000000000)", kComputedBenefit, 0, false},
    {240, "PatternSAnd32OneToMov", "s_and_b32(x, 0xffffffff) => d = s_mov_b32(x)", kComputedBenefit, 0, false},
    {241, "PatternSAnd64OneToMov", "s_and_b64(x, 0xffffffffffffffff) => d = s_mov_b64(x)", kComputedBenefit, 0, false},
    {242, "PatternOrNotToNor", "s_not_b32|s_not_b64(s_or_b32|s_or_b64(x, y)@1) => d = s_nor_b32|s_nor_b64(x, y)", kComputedBenefit, 0, false},
    {243, "PatternNorNotToOr", "s_not_b32|s_not_b64(s_nor_b32|s_nor_b64(x, y)@1) => d = s_or_b32|s_or_b64(x, y)", kComputedBenefit, 0, false},
    {244, "PatternSOrToMov", "s_or_b32|s_or_b64(x, x) => d = s_mov_b32|s_mov_b64(x)", kComputedBenefit, 0, false},
    {245, "PatternSOr32ZeroToMov", "s_or_b32(x, 0) => d = s_mov_b32(x)", kComputedBenefit, 0, false},
    {246, "PatternSOr64ZeroToMov", "s_or_b64(x, 0x0000000000000000) => d = s_mov_b64(x)", kComputedBenefit, 0, false},
    {247, "PatternSOr32OneToMov", "s_or_b32(a, 0xffffffff) => d = s_mov_b32(0xffffffff)", kComputedBenefit, 0, false},
    {248, "PatternSOr64OneToMov", "s_or_b64(a, 0xffffffffffffffff) => d = s_mov_b64(0xffffffffffffffff)", kComputedBenefit, 0, false},
    {249, "PatternXorNotToXnor", "s_not_b32|s_not_b64(s_xor_b32|s_xor_b64(x, y)@1) => d = s_xnor_b32|s_xnor_b64(x, y)", kComputedBenefit, 0, false},
    {250, "PatternXnorNotToXor", "s_not_b32|s_not_b64(s_xnor_b32|s_xnor_b64(x, y)@1) => d = s_xor_b32|s_xor_b64(x, y)", kComputedBenefit, 0, false},
    {251, "PatternSXorToMov", "s_xor_b32|s_xor_b64(x, x) => d = s_mov_b32|s_mov_b64(0)", kComputedBenefit, 0, false, nullptr, rules::SXorToMovHook},
    {252, "PatternAndOneToMov", "v_and_b32(x, 0xffffffff) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {253, "PatternAndZeroToMov", "v_and_b32(a, 0) => d = v_mov_b32(0)", kComputedBenefit, 0, false},
    {254, "PatternAndToMov", "v_and_b32(x, x) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {255, "PatternOrOneToMov", "v_or_b32(a, 0xffffffff) => d = v_mov_b32(0xffffffff)", kComputedBenefit, 0, false},
    {256, "PatternOrZeroToMov", "v_or_b32(x, 0) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {257, "PatternOrToMov", "v_or_b32(x, x) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {258, "PatternXorOneToNot", "v_xor_b32(x, 0xffffffff) => d = v_not_b32(x)", kComputedBenefit, 0, false},
    {259, "PatternXorZeroToMov", "v_xor_b32(x, 0) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {260, "PatternXorToMov", "v_xor_b32(a, a) => d = v_mov_b32(0)", kComputedBenefit, 0, false},
    {261, "PatternPushDownOutputModifiers32", "v_mov_b32(x:7){any omod, any clamp} => d = v_mov_b32(x)", kComputedBenefit, 0, false, rules::CanPushDownOutputModifiers, rules::PushDownOutputModifiersHook},
    {262, "PatternPushDownOutputModifiers64", "v_mov_b64(x:7){any omod, any clamp} => d = v_mov_b64(x)", kComputedBenefit, 0, false, rules::CanPushDownOutputModifiers, rules::PushDownOutputModifiersHook},
    {263, "PatternMovResultShiftAddToAdd", "v_add_f32(v_mov_b32(x){any omod}@1, #k){any omod} => d = v_add_f32(x, #(k scaled))", kComputedBenefit, 0, false, rules::MovScaleAddPredicate, rules::MovScaleAddHook},
    {264, "PatternMaxToMovAbs32", "v_max_f32(x, -x) => d = v_mov_b32(|x|)", kComputedBenefit, 0, false, rules::UncommutedPredicate},
    {265, "PatternMinToMovNeg32", "v_min_f32(x, -x) => d = v_mov_b32(-|x|)", kComputedBenefit, 0, false, rules::UncommutedPredicate},
    {266, "PatternMaxToMovAbs64", "v_max_f64(x, -x) => d = v_mov_b64(|x|)", kComputedBenefit, 0, false, rules::UncommutedPredicate},
    {267, "PatternMinToMovNeg64", "v_min_f64(x, -x) => d = v_mov_b64(-|x|)", kComputedBenefit, 0, false, rules::UncommutedPredicate},
    {268, "PatternMaxMinToMovAbs32", "v_max_f32|v_min_f32|v_max_legacy_f32|v_min_legacy_f32(|x|, |x|) => d = v_mov_b32(|x|)", kComputedBenefit, 0, false},
    {269, "PatternMaxMinToMovAbs64", "v_max_f64|v_min_f64(|x|, |x|) => d = v_mov_b64(|x|)", kComputedBenefit, 0, false},
    {270, "PatternMaxMinToMovNeg32", "v_max_f32|v_min_f32|v_max_legacy_f32|v_min_legacy_f32(-x, -x) => d = v_mov_b32(-x)", kComputedBenefit, 0, false},
    {271, "PatternMaxMinToMovNeg64", "v_max_f64|v_min_f64(-x, -x) => d = v_mov_b64(-x)", kComputedBenefit, 0, false},
    {272, "PatternSubToMovNeg32", "v_sub_f32(0.0, -x){any denorm} => d = v_mov_b32(x)", kComputedBenefit, 0, false, rules::AddZeroToMovePredicate},
    {273, "PatternSubAddToSub", "v_add_i32(v_sub_i32(0, x)@1, y) => d = v_sub_i32(y, x)", kComputedBenefit, 0, false},
    {274, "PatternAddAddToMov", "v_add_i32(v_add_i32(x, #a)@1, #b) => d = v_mov_b32(x)", kComputedBenefit, 0, false, rules::AddAddToMovPredicate},
    {275, "PatternAddAddToAdd", "v_add_i32(v_add_i32(x, #a)@1, #b) => d = v_add_i32(x, #(a + b))", kComputedBenefit, 0, false, nullptr, rules::AddAddSumHook},
    {276, "PatternSAddSAddToAdd", "s_add_i32(s_add_i32(x, #a)@1, #b) => d = s_add_i32(x, #(a + b))", kComputedBenefit, 0, false, nullptr, rules::AddAddSumHook},
    {277, "PatternAddImmedAddToAddAddImmed", "v_add_i32(v_add_i32(x, #a)@1, y) => r:7 = v_add_i32(x, y); d = v_add_i32(r, a)", kComputedBenefit, 0, false, rules::AddNotImmediatePredicate},
    {278, "PatternAddZeroToMov", "v_add_i32|v_sub_i32(x, 0) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {279, "PatternSAddZeroToMov", "s_add_i32|s_sub_i32(x, 0) => d = s_mov_b32(x)", kComputedBenefit, 0, false},
    {280, "PatternAddToMov", "v_add_i32(#a, #b) => d = v_mov_b32(#(a + b))", kComputedBenefit, 0, false, nullptr, patterns::AddToMovHook},
    {281, "PatternAddFltZeroToMove", "v_add_f32(x{neg any}{abs any}{mods}, 0.0){any denorm} => d = v_mov_b32(x)", kComputedBenefit, 0, false, rules::AddZeroToMovePredicate},
    {282, "PatternAddDblZeroToMove", "v_add_f64(x{neg any}{abs any}{mods}, 0.0){any denorm} => d = v_mov_b64(x)", kComputedBenefit, 0, false, rules::AddZeroToMovePredicate},
    {283, "PatternSAddToMov", "s_add_i32(#a, #b) => d = s_mov_b32(#(a + b))", kComputedBenefit, 0, false, nullptr, patterns::AddToMovHook},
    {284, "PatternNotAddToSub", "v_add_i32(v_not_b32(x)@1, #c) => d = v_sub_i32(#(c - 1), x)", kComputedBenefit, 0, false, nullptr, rules::NotAddToSubHook},
    {285, "PatternMaxWithSelfToMov", "v_max_u32|v_max_i32|v_min_u32|v_min_i32(x, x) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {286, "PatternMaxUWithMaxToMov", "v_max_u32(a, 0xffffffff) => d = v_mov_b32(0xffffffff)", kComputedBenefit, 0, false},
    {287, "PatternMinUWithMaxToMov", "v_min_u32(x, 0xffffffff) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {288, "PatternMaxUWithMinToMov", "v_max_u32(x, 0) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {289, "PatternMinUWithMinToMov", "v_min_u32(a, 0) => d = v_mov_b32(0)", kComputedBenefit, 0, false},
    {290, "PatternMaxIWithMaxToMov", "v_max_i32(a, 0x7fffffff) => d = v_mov_b32(0x7fffffff)", kComputedBenefit, 0, false},
    {291, "PatternMinIWithMaxToMov", "v_min_i32(x, 0x7fffffff) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {292, "PatternMaxIWithMinToMov", "v_max_i32(x, 0x80000000) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {293, "PatternMinIWithMinToMov", "v_min_i32(a, 0x80000000) => d = v_mov_b32(0x80000000)", kComputedBenefit, 0, false},
    {294, "PatternMaxMaxToMax3I", "v_max_u32|v_max_i32|v_min_u32|v_min_i32(v_max_u32|v_max_i32|v_min_u32|v_min_i32(x, y)@1, z) => d = v_max3_u32|v_max3_i32|v_min3_u32|v_min3_i32(x, y, z)", kComputedBenefit, 0, false},
    {295, "PatternMaxMaxToMax3F", "v_max_f32|v_min_f32(v_max_f32|v_min_f32(x, y)@1, z) => d = v_max3_f32|v_min3_f32(x, y, z)", kComputedBenefit, 0, true},
    {296, "PatternMax3ToMax1", "v_max3_u32|v_max3_i32|v_min3_u32|v_min3_i32(x, x, y) => d = v_max_u32|v_max_i32|v_min_u32|v_min_i32(x, y)", kComputedBenefit, 0, false},
    {297, "PatternMax3ToMax2", "v_max3_u32|v_max3_i32|v_min3_u32|v_min3_i32(x, y, x) => d = v_max_u32|v_max_i32|v_min_u32|v_min_i32(x, y)", kComputedBenefit, 0, false},
    {298, "PatternMax3ToMax3", "v_max3_u32|v_max3_i32|v_min3_u32|v_min3_i32(y, x, x) => d = v_max_u32|v_max_i32|v_min_u32|v_min_i32(x, y)", kComputedBenefit, 0, false},
    {299, "PatternMaxMinToMed3I", "v_min_i32(v_max_i32(x, #a)@1, #b) => d = v_med3_i32(x, a, b)", kComputedBenefit, 0, false, rules::MedianIPredicate},
    {300, "PatternMaxMinToMed3U", "v_min_u32(v_max_u32(x, #a)@1, #b) => d = v_med3_u32(x, a, b)", kComputedBenefit, 0, false, rules::MedianUPredicate},
    {301, "PatternMaxMinToMed3F", "v_min_f32(v_max_f32(x, #a)@1, #b) => d = v_med3_f32(x, a, b)", kComputedBenefit, 0, true, rules::MedianFPredicate},
    {302, "PatternMinMaxToMed3I", "v_max_i32(v_min_i32(x, #a)@1, #b) => d = v_med3_i32(x, a, b)", kComputedBenefit, 0, false, rules::MedianIReversedPredicate},
    {303, "PatternMinMaxToMed3U", "v_max_u32(v_min_u32(x, #a)@1, #b) => d = v_med3_u32(x, a, b)", kComputedBenefit, 0, false, rules::MedianUReversedPredicate},
    {304, "PatternMinMaxToMed3F", "v_max_f32(v_min_f32(x, #a)@1, #b) => d = v_med3_f32(x, a, b)", kComputedBenefit, 0, true, rules::MedianFReversedPredicate},
    {305, "PatternMaxMinToMovI", "v_min_i32(v_max_i32(x, #a)@1, #b) => d = v_mov_b32(b)", kComputedBenefit, 0, false, rules::BoundMovIPredicate},
    {306, "PatternMaxMinToMovU", "v_min_u32(v_max_u32(x, #a)@1, #b) => d = v_mov_b32(b)", kComputedBenefit, 0, false, rules::BoundMovUPredicate},
    {307, "PatternMaxMinToMovF", "v_min_f32(v_max_f32(x, #a)@1, #b) => d = v_mov_b32(b)", kComputedBenefit, 0, true, rules::BoundMovFPredicate},
    {308, "PatternMinMaxToMovI", "v_max_i32(v_min_i32(x, #a)@1, #b) => d = v_mov_b32(b)", kComputedBenefit, 0, false, rules::BoundMovIReversedPredicate},
    {309, "PatternMinMaxToMovU", "v_max_u32(v_min_u32(x, #a)@1, #b) => d = v_mov_b32(b)", kComputedBenefit, 0, false, rules::BoundMovUReversedPredicate},
    {310, "PatternMinMaxToMovF", "v_max_f32(v_min_f32(x, #a)@1, #b) => d = v_mov_b32(b)", kComputedBenefit, 0, true, rules::BoundMovFReversedPredicate},
    {311, "PatternAddcAddToAddc", "v_add_i32(v_addc_u32(x, 0, c)@1, y) => d = v_addc_u32(x, y, c)", kComputedBenefit, 0, false},
    {312, "PatternAddAddcToAddc", "v_addc_u32(v_add_i32(x, y)@1, 0, c) => d = v_addc_u32(x, y, c)", kComputedBenefit, 0, false},
    {313, "PatternSubbSubToSubb", "v_sub_i32(v_subb_u32(x, 0, c)@1, y) => d = v_subb_u32(x, y, c)", kComputedBenefit, 0, false},
    {314, "PatternSubSubbToSubb", "v_subb_u32(v_sub_i32(x, y)@1, 0, c) => d = v_subb_u32(x, y, c)", kComputedBenefit, 0, false},
    {315, "PatternMul24ZeroToZero", "v_mul_hi_i32_i24|v_mul_i32_i24|v_mul_hi_u32_u24|v_mul_u32_u24(x, 0) => d = v_mov_b32(0)", kComputedBenefit, 0, false},
    // The product reads only x's 24-bit field: x times 1 is that field, not x.
    {316, "PatternMulLo24OneToMov", "v_mul_i32_i24|v_mul_u32_u24(x, 1) => d = v_bfe_i32|v_bfe_u32(x, 0, 24)", kComputedBenefit, 0, false},
    {317, "PatternMulHi24OneToMov", "v_mul_hi_u32_u24(x, 1) => d = v_mov_b32(0)", kComputedBenefit, 0, false},
    {318, "PatternMulLo24ToShift", "v_mul_i32_i24|v_mul_u32_u24(x, #c) => d = v_lshl_b32(x, #(log2 c))", kComputedBenefit, 0, false, rules::MulLo24ToShiftPredicate, rules::MulShiftCountHook},
    {319, "PatternMulU24ToMov", "v_mul_u32_u24(#a, #b) => d = v_mov_b32(#((a & 0xffffff) * (b & 0xffffff)))", kComputedBenefit, 0, false, nullptr, patterns::MulU24ToMovHook},
    {320, "PatternMul32ZeroToZero", "v_mul_hi_i32|v_mul_lo_i32|v_mul_hi_u32|v_mul_lo_u32(x, 0) => d = v_mov_b32(0)", kComputedBenefit, 0, false},
    {321, "PatternMulLo32OneToMov", "v_mul_lo_i32|v_mul_lo_u32(x, 1) => d = v_mov_b32(x)", kComputedBenefit, 0, false},
    {322, "PatternMulHi32OneToMov", "v_mul_hi_u32(x, 1) => d = v_mov_b32(0)", kComputedBenefit, 0, false},
    {323, "PatternMulLo32ToShift", "v_mul_lo_i32|v_mul_lo_u32(x, #c) => d = v_lshl_b32(x, #(log2 c))", kComputedBenefit, 0, false, rules::MulPowerOfTwoPredicate, rules::MulShiftCountHook},
    {324, "PatternMulHi32ToShift", "v_mul_hi_i32|v_mul_hi_u32(x, #c) => d = v_ashr_i32|v_lshr_b32(x, #(32 - log2 c))", kComputedBenefit, 0, false, rules::MulHi32ToShiftPredicate, rules::MulHi32ToShiftHook},
    {325, "PatternSMulToShift", "s_mul_i32(x, #c) => d = s_lshl_b32(x, #(log2 c))", kComputedBenefit, 0, false, rules::MulPowerOfTwoPredicate, rules::MulShiftCountHook},
    {326, "PatternMulLo32ShiftToMul", "v_lshl_b32(v_mul_lo_i32|v_mul_lo_u32(x, #a)@1, #s) => d = v_mul_lo_i32|v_mul_lo_u32(x, #(a << s))", 0, 0, false, nullptr, rules::MulLoShiftToMulHook},
    {327, "PatternMadU24ToAdd", "v_mad_u32_u24(#a, #b, z) => d = v_add_i32(#(a * b), z)", 1, 0, false, nullptr, rules::MulU24ProductHook},
    {328, "PatternVNotToSNot",
     "v_not_b32(x) => s:8 = s_not_b32(x); d = v_mov_b32(s)", kComputedBenefit, 0, false, ScalarizableRootPredicate},
    {329, "PatternVop2ToSop2",
     "v_add_i32|v_sub_i32|v_min_i32|v_min_u32|v_max_i32|v_max_u32|"
     "v_and_b32|v_or_b32|v_xor_b32|v_lshl_b32|v_lshr_b32|v_ashr_i32|v_bfm_b32(x, y) => "
     "s:8 = s_add_i32|s_sub_i32|s_min_i32|s_min_u32|s_max_i32|s_max_u32|"
     "s_and_b32|s_or_b32|s_xor_b32|s_lshl_b32|s_lshr_b32|s_ashr_i32|s_bfm_b32(x, y); d = v_mov_b32(s)",
     kComputedBenefit, 0, false, ScalarizableRootPredicate},
    {330, "PatternVShift64ToSShift64",
     "v_lshl_b64|v_lshr_b64|v_ashr_i64(x, y) => s:8 = s_lshl_b64|s_lshr_b64|s_ashr_i64(x, y); d = v_mov_b64(s)",
     kComputedBenefit, 0, false, ScalarizableRootPredicate},
    {331, "PatternVMulToSMul",
     "v_mul_lo_i32|v_mul_lo_u32(x, y) => s:8 = s_mul_i32(x, y); d = v_mov_b32(s)", kComputedBenefit, 0, false,
     ScalarizableRootPredicate},
    {332, "PatternReadfirstlaneToMov",
     "v_readfirstlane_b32(x) => d = s_mov_b32(x)", kComputedBenefit, 0, false, ScalarizableRootPredicate},
    {333, "PatternVBfeToSBfe",
     "v_bfe_i32|v_bfe_u32(x, #o, #w) => s:8 = s_bfe_i32|s_bfe_u32(x, #(field)); d = v_mov_b32(s)", kComputedBenefit, 1,
     false, ScalarizableRootPredicate, VBfeToSBfeHook},
    {334, "PatternVop2Vop2ToSop2Vop2",
     "v_add_i32|v_min_i32|v_min_u32|v_max_i32|v_max_u32|v_and_b32|v_or_b32|v_xor_b32("
     "v_add_i32|v_min_i32|v_min_u32|v_max_i32|v_max_u32|v_and_b32|v_or_b32|v_xor_b32(x:7|1, a:8|2) @1, b:8|2) => "
     "s:8 = s_add_i32|s_min_i32|s_min_u32|s_max_i32|s_max_u32|s_and_b32|s_or_b32|s_xor_b32(a, b); "
     "d = v_add_i32|v_min_i32|v_min_u32|v_max_i32|v_max_u32|v_and_b32|v_or_b32|v_xor_b32(x, s)",
     kComputedBenefit},
    {335, "PatternVMulVMulToSMulVMul",
     "v_mul_lo_i32|v_mul_lo_u32(v_mul_lo_i32|v_mul_lo_u32(x:7|1, a:8|2) @1, b:8|2) => s:8 = s_mul_i32(a, b); "
     "d = v_mul_lo_i32|v_mul_lo_u32(x, s)",
     kComputedBenefit},
    {336, "PatternVCmpIfTrueToSCmpIf",
     "?d = if_th_bit1(v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(x, y){any cond} @1) => "
     "if_wv_i32|if_wv_i64|if_wv_u32|if_wv_u64|if_wv_f32|if_wv_f64(x, y)",
     kComputedBenefit, 0, false, UniformComparePredicate, CopyCompareConditionHook},
    {337, "PatternVCmpIfFalseToSCmpIf",
     "?d = if_th_bit0(v_cmp_i32|v_cmp_i64|v_cmp_u32|v_cmp_u64|v_cmp_f32|v_cmp_f64(x, y){any cond} @1) => "
     "if_wv_i32|if_wv_i64|if_wv_u32|if_wv_u64|if_wv_f32|if_wv_f64(x, y)",
     kComputedBenefit, 0, false, UniformInvertibleComparePredicate, CopyInvertedConditionHook},
    {338, "PatternVIfToSIf",
     "?d = if_th_bit0|if_th_bit1(x) => if_wv_vccz|if_wv_vccnz(x)", kComputedBenefit, 0, false, UniformRootPredicate},
    {339, "PatternVCmpCndmaskToSCmpsel",
     "v_cndmask_b32(v_cmp_i32|v_cmp_u32(x, y){any cond} @1, f, t) => s:8 = s_cmpsel_i32|s_cmpsel_u32(x, y, t, f); "
     "d = v_mov_b32(s)",
     kComputedBenefit, 1, false, CompareSelectToCmpselPredicate, CopyCompareConditionHook},
    {340, "PatternVCmpNECndmaskToSCmpsel",
     "v_cndmask_b32(v_cmp_i32|v_cmp_u32(x, y){cond=NE} @1, f, t) => "
     "s:8 = s_cmpsel_i32|s_cmpsel_u32(x, y, f, t){cond=EQ}; d = v_mov_b32(s)",
     kComputedBenefit, 1, false, CompareNESelectToCmpselPredicate},
    {341, "PatternCmpselICmpselToCmpselIL",
     "s_cmpsel_i32|s_cmpsel_u32(s_cmpsel_i32(x, y, #a, #b){any cond} @1, #k, u, v){any cond} => "
     "d = s_cmpsel_i32(x, y, u, v)",
     kComputedBenefit, 0, false, CmpselMergeLeftPredicate, CmpselMergeHook},
    {342, "PatternCmpselUCmpselToCmpselUL",
     "s_cmpsel_i32|s_cmpsel_u32(s_cmpsel_u32(x, y, #a, #b){any cond} @1, #k, u, v){any cond} => "
     "d = s_cmpsel_u32(x, y, u, v)",
     kComputedBenefit, 0, false, CmpselMergeLeftPredicate, CmpselMergeHook},
    {343, "PatternCmpselICmpselToCmpselIR",
     "s_cmpsel_i32|s_cmpsel_u32(#k, s_cmpsel_i32(x, y, #a, #b){any cond} @1, u, v){any cond} => "
     "d = s_cmpsel_i32(x, y, u, v)",
     kComputedBenefit, 0, false, CmpselMergeRightPredicate, CmpselMergeHook},
    {344, "PatternCmpselUCmpselToCmpselUR",
     "s_cmpsel_i32|s_cmpsel_u32(#k, s_cmpsel_u32(x, y, #a, #b){any cond} @1, u, v){any cond} => "
     "d = s_cmpsel_u32(x, y, u, v)",
     kComputedBenefit, 0, false, CmpselMergeRightPredicate, CmpselMergeHook},
    {345, "PatternCmpselICmpselToCmpselINotL",
     "s_cmpsel_i32|s_cmpsel_u32(s_cmpsel_i32(x, y, #a, #b){any cond} @1, #k, u, v){any cond} => "
     "d = s_cmpsel_i32(x, y, v, u)",
     kComputedBenefit, 0, false, CmpselMergeNotLeftPredicate, CmpselMergeHook},
    {346, "PatternCmpselUCmpselToCmpselUNotL",
     "s_cmpsel_i32|s_cmpsel_u32(s_cmpsel_u32(x, y, #a, #b){any cond} @1, #k, u, v){any cond} => "
     "d = s_cmpsel_u32(x, y, v, u)",
     kComputedBenefit, 0, false, CmpselMergeNotLeftPredicate, CmpselMergeHook},
    {347, "PatternCmpselICmpselToCmpselINotR",
     "s_cmpsel_i32|s_cmpsel_u32(#k, s_cmpsel_i32(x, y, #a, #b){any cond} @1, u, v){any cond} => "
     "d = s_cmpsel_i32(x, y, v, u)",
     kComputedBenefit, 0, false, CmpselMergeNotRightPredicate, CmpselMergeHook},
    {348, "PatternCmpselUCmpselToCmpselUNotR",
     "s_cmpsel_i32|s_cmpsel_u32(#k, s_cmpsel_u32(x, y, #a, #b){any cond} @1, u, v){any cond} => "
     "d = s_cmpsel_u32(x, y, v, u)",
     kComputedBenefit, 0, false, CmpselMergeNotRightPredicate, CmpselMergeHook},
    {349, "PatternCmpselAndToCmpsel",
     "s_and_b32(s_cmpsel_i32|s_cmpsel_u32(x, y, #a, #b){any cond} @1, #m) => "
     "d = s_cmpsel_i32|s_cmpsel_u32(x, y, #(a), #(b))",
     kComputedBenefit, 0, false, nullptr, CmpselAndHook},
    {350, "PatternCmpselOrToCmpsel",
     "s_or_b32(s_cmpsel_i32|s_cmpsel_u32(x, y, #a, #b){any cond} @1, #m) => "
     "d = s_cmpsel_i32|s_cmpsel_u32(x, y, #(a), #(b))",
     kComputedBenefit, 0, false, nullptr, CmpselOrHook},
    {351, "PatternCmpselAddToCmpsel",
     "s_add_i32(s_cmpsel_i32|s_cmpsel_u32(x, y, #a, #b){any cond} @1, #m) => "
     "d = s_cmpsel_i32|s_cmpsel_u32(x, y, #(a), #(b))",
     kComputedBenefit, 0, false, nullptr, CmpselAddHook},
    {352, "PatternDsReadAddMpyiToDsReadMadi",
     "ds_read_b32|ds_read_b64|ds_read_i16|ds_read_i8|ds_read_u16|ds_read_u8"
     "(t1 = v_add_i32(c, v_mul_lo_i32(a, b) @1) @1, ?p, ?q){any offset0, any gds} => "
     "t1 = v_mad_i32_i24(a, b, c); "
     "d = ds_read_b32|ds_read_b64|ds_read_i16|ds_read_i8|ds_read_u16|ds_read_u8(t1, p, q)",
     kComputedBenefit, 0, false, DsAddressOnlyPredicate, DsReadFieldsHook},
    {353, "PatternDsRead2AddMpyiToDsRead2Madi",
     "ds_read2_b32|ds_read2_b64(t1 = v_add_i32(c, v_mul_lo_i32(a, b) @1) @1, ?p, ?q)"
     "{any offset0, any offset1, any gds} => "
     "t1 = v_mad_i32_i24(a, b, c); d = ds_read2_b32|ds_read2_b64(t1, p, q)",
     kComputedBenefit, 0, false, DsAddressOnlyPredicate, DsReadFieldsHook, DsRead2Setup},
    {354, "PatternDsReadAddMpyuToDsReadMadu",
     "ds_read_b32|ds_read_b64|ds_read_i16|ds_read_i8|ds_read_u16|ds_read_u8"
     "(t1 = v_add_i32(c, v_mul_lo_u32(a, b) @1) @1, ?p, ?q){any offset0, any gds} => "
     "t1 = v_mad_u32_u24(a, b, c); "
     "d = ds_read_b32|ds_read_b64|ds_read_i16|ds_read_i8|ds_read_u16|ds_read_u8(t1, p, q)",
     kComputedBenefit, 0, false, DsAddressOnlyPredicate, DsReadFieldsHook},
    {355, "PatternDsRead2AddMpyuToDsRead2Madu",
     "ds_read2_b32|ds_read2_b64(t1 = v_add_i32(c, v_mul_lo_u32(a, b) @1) @1, ?p, ?q)"
     "{any offset0, any offset1, any gds} => "
     "t1 = v_mad_u32_u24(a, b, c); d = ds_read2_b32|ds_read2_b64(t1, p, q)",
     kComputedBenefit, 0, false, DsAddressOnlyPredicate, DsReadFieldsHook, DsRead2Setup},
    {356, "PatternDsReadAddiToDsReadMadi",
     "ds_read_b32|ds_read_b64|ds_read_i16|ds_read_i8|ds_read_u16|ds_read_u8"
     "(t0 = v_add_i32(a, b) @1, ?p, ?q){any offset0, any gds} => "
     "t0 = v_mad_i32_i24(a, 1, b); "
     "d = ds_read_b32|ds_read_b64|ds_read_i16|ds_read_i8|ds_read_u16|ds_read_u8(t0, p, q)",
     kComputedBenefit, 0, false, DsAddressOnlyPredicate, DsReadFieldsHook},
    {357, "PatternDsRead2AddiToDsRead2Madi",
     "ds_read2_b32|ds_read2_b64(t0 = v_add_i32(a, b) @1, ?p, ?q){any offset0, any offset1, any gds} => "
     "t0 = v_mad_i32_i24(a, 1, b); d = ds_read2_b32|ds_read2_b64(t0, p, q)",
     kComputedBenefit, 0, false, DsAddressOnlyPredicate, DsReadFieldsHook, DsRead2Setup},
    {358, "PatternTwoPkrtzShlAddToPkrtz",
     "v_add_i32(v_cvt_pkrtz_f16_f32(x, 0.0) @1, v_lshl_b32(v_cvt_pkrtz_f16_f32(y, 0.0) @1, 16) @1) => "
     "d = v_cvt_pkrtz_f16_f32(x, y)",
     kComputedBenefit},
};

// The table length and kPeepholePatternPositions must agree, because the constant, not sizeof,
// drives the steps below: the index sequences, the length of kParsedRows, the loop in
// PositionsInOrder and the count handed to callers. With 359 rows and the constant still at 358,
// the last row would be neither parsed nor handed out; with 357 rows, index 357 would read past
// the end. Adding a row therefore means raising the constant in the header too. Rows without a
// notation count like the others, as they occupy a position.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kPeepholePatternPositions);
// One constant evaluation per row: a single one over the whole table runs
// past clang's step limit. Each parse is kept at its own size, so building
// the table parses nothing.
template <std::size_t I>
constexpr notation::Pattern kFullParse = notation::ParsePattern(kRows[I].notation ? kRows[I].notation : "");
// Raises a count of zero to one and leaves other values alone: AtLeastOne<0> is 1 and
// AtLeastOne<5> is 5. The results serve as the sizes of a CompactPattern, and standard C++ has no
// arrays of length zero, so a count that may be zero, such as that of a row with no notation,
// needs this floor. Read the result as room for entries and not as the number of entries in use:
// for a zero count the one slot holds nothing from the parse.
template <std::size_t N>
constexpr std::size_t AtLeastOne = N ? N : 1;
// Second stage of a row's parse: the counts found by kFullParse<I> become template arguments here,
// and the same parse then fills the smaller object. Two stages are needed because one
// notation::Pattern type serves all rows and so can't fit itself to any of them, while a constexpr
// result can be used as a size. The rows differ widely: row 77 matches one node and makes one, row
// 167 matches eleven and makes three. Each kParsed<I> is a separate object at namespace scope and
// lasts for the whole program, which the views taken from it below depend on.
template <std::size_t I>
constexpr notation::CompactPattern<AtLeastOne<kFullParse<I>.matchCount>, AtLeastOne<kFullParse<I>.replCount>,
                                   AtLeastOne<kFullParse<I>.opCount>>
    kParsed{kFullParse<I>};
template <std::size_t I>
constexpr bool kRowWellFormed = !kRows[I].notation || kFullParse<I>.error == notation::Error::None;
// Joins the per-row verdicts into one answer. The parameter has no name because its value is not
// used; it is there so that the compiler can deduce the pack I, here 0 to 357, from the type
// std::make_index_sequence produces. The pack is spread into an array and walked by a loop. A fold
// over && would give the same answer, but with 358 operands it goes past clang's default nesting
// limit of 256, so keep the array form if this is rewritten.
template <std::size_t... I>
constexpr bool AllRowsWellFormed(std::index_sequence<I...>) {
  // Element n is the verdict for kRows[n]. Each initializer is a variable template with a constant
  // value of its own, so the parsing work is charged to those separate evaluations, and evaluating
  // this function costs little more than reading 358 bools. Calling the parser directly in this
  // list or in the loop would bring the whole cost back into one evaluation. The pack must not be
  // empty, since an array declared with [] can't take its length from an empty list.
  constexpr bool ok[] = {kRowWellFormed<I>...};
  // The walk ends at the first bad row, and the result doesn't say which one it was. For instance,
  // an error in the notation at position 45 makes ok[44] false and the function answers false
  // without looking at ok[45]. To find the row, assert kRowWellFormed<I> for single indices or for
  // a part of the range.
  for (bool row : ok) {
    if (!row) return false;
  }
  return true;
}
// A notation that doesn't parse stops the build here. Without this check it would surface only at
// run time, where BuildPeepholePattern answers null for such a row and the rule would be absent
// from the table. Passing says that the text parses and no more. The predicate, hook and setup of
// a row are plain function pointers that this check doesn't look at, so after changing the nodes
// or operands of a notation, check by hand that the functions named in the same row still fit it.
// Whether the replacement computes the same value as the matched nodes isn't tested here either.
static_assert(AllRowsWellFormed(std::make_index_sequence<kPeepholePatternPositions>{}));

// Gathers the separately typed kParsed objects into one array that can be indexed at run time.
// That takes a common element type: kParsed<0> and kParsed<1> may be different CompactPattern
// types, as their sizes are part of the type, while View() gives a PatternView for each of them.
// The array length is sizeof...(I), so it follows the sequence passed in. The result is a
// std::array because a function can't return a built-in array.
template <std::size_t... I>
constexpr std::array<notation::PatternView, sizeof...(I)> ParsedViews(std::index_sequence<I...>) {
  // The pack expands in index order, kParsed<0>.View(), kParsed<1>.View() and so on, so element n
  // belongs to kRows[n]. Nothing else ties a view to its row, and a sequence in another order
  // would pair rows with the wrong patterns without an error here. The views are taken from
  // namespace-scope objects, not from locals of this function, so what they refer to outlives the
  // call. That also lets the returned array be a constexpr variable, as pointers inside a constant
  // must refer to objects with static storage.
  return {kParsed<I>.View()...};
}
// One view per row, in step with kRows. Being constexpr, the array is complete before any code
// runs, so a caller that asks for the rows during the static initialization of another source file
// finds it filled. A row without a notation has an element here too, made from the placeholder
// parse; leaving it out would shift the views of the rows after it. Such an element says nothing
// about the row, so code that walks both arrays must decide by the row's null notation whether to
// skip it, not by the view.
constexpr std::array<notation::PatternView, kPeepholePatternPositions> kParsedRows =
    ParsedViews(std::make_index_sequence<kPeepholePatternPositions>{});

// Checks that the hand-written numbers in the first column agree with where the rows stand, so
// that the row at position p is kRows[p - 1]. RegisterPeepholeRows goes by array order, while the
// header promises position order; this check is what makes the two the same. Unlike the parse, it
// fits easily in one constant evaluation, since it does a single integer comparison per row.
constexpr bool PositionsInOrder() {
  // The bound is the constant from the header, and the assertion on the table size is what makes
  // it the real length of kRows. If the table were shorter, the read below would leave the array,
  // which a constant evaluation rejects with a compile error instead of reading stray memory.
  for (uint32_t i = 0; i < kPeepholePatternPositions; ++i) {
    // Indices start at 0 and positions at 1, so i = 0 expects position 1 and i = 357 expects 358.
    // The exact comparison catches swaps, gaps and duplicates alike. If rows 10 and 11 changed
    // places, i = 9 would read 11 where 10 is expected; if 10 were used twice in a row, i = 10
    // would read 10 where 11 is expected. A row that leaves its position out gets the default 0,
    // which matches no index, because i + 1 is at least 1.
    if (kRows[i].position != i + 1) return false;
  }
  return true;
}
// Together with the assertion on the table size this proves that the positions are 1 to 358, each
// used once. As bucket order and ids follow the positions, moving a row changes the order in which
// rules are registered. That deserves care where match sides overlap: rows 274 and 275 both match
// an add of a constant to an add of a constant, and 274 differs by its predicate. A new row is
// simplest to add at the end. One put in the middle needs the number of every later row raised,
// and deleting a row needs them lowered, whereas setting its notation to null keeps the others in
// place.
static_assert(PositionsInOrder());

}  // namespace

// The way into this file's tables for other source files, as both arrays have internal linkage.
// The struct is returned by value but only points at constant data that lives as long as the
// program, so callers may keep the pointers, own nothing and must not free them. For each i below
// count, rows[i] and parsed[i] describe the same row, at position i + 1; a caller that filters or
// reorders one must do the same to the other. The count is the number of positions, including rows
// with no notation, so the number of patterns registered from it can be lower. As parsed is not
// null here, the fallback of parsing when a row is built isn't needed for this table.
PeepholeRowTable ProductPeepholeRows() { return {kRows, kPeepholePatternPositions, kParsedRows.data()}; }

}  // namespace orv::sc
