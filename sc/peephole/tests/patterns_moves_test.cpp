// Constant and identity folds to moves, constant compares and trivial
// selects to moves.
#include "sc/peephole/tests/pattern_cases.h"

namespace orv::sc::testing {
namespace {

// The near misses matter as much as the folds here: they fix which operand width, signedness and
// modifiers a row may accept. The expected text holds only the opcode of the move, so the
// constants are compared in FoldedConstants.
TEST(PatternsMoves, ConstantAndIdentityFolds) {
  // Shift counts wrap at the operand width: 33 acts as 1 for 32 bits, 65 as 1 and 64 as 0 for 64
  // bits. Zero is the same at either width, but 0xffffffff is all ones only in its low half, so
  // s_or_b64 needs the 64-bit constant. An absorbing constant depends on signedness: 0xffffffff is
  // the largest unsigned value but -1 when signed, and max(x, -1) still depends on x. w@0 and w@4
  // come from one value yet are different halves, so comparing the producer alone would wrongly
  // fold their xor to 0.
  const std::vector<PatternCase> cases = {
      {"lshl by 33 shifts by 1", "a = v_lshl_b32 1, 33\nexp a", "v_mov_b32"},
      {"scalar lshl", "a = s_lshl_b32 3, 4\nexp a", "s_mov_b32"},
      {"lshl 64 by 65 shifts by 1", "a = v_lshl_b64 1, 65\nexp a", "v_mov_b64"},
      {"ashr of the sign bit fills ones", "a = v_ashr_i32 0x80000000, 31\nexp a", "v_mov_b32"},
      {"lshr of the sign bit gives 1", "a = v_lshr_b32 0x80000000, 31\nexp a", "v_mov_b32"},
      {"ashr 64 of bit 63", "a = v_ashr_i64 0x8000000000000000, 63\nexp a", "v_mov_b64"},
      {"lshr 64", "a = v_lshr_b64 0x8000000000000001, 64\nexp a", "v_mov_b64"},
      {"add wraps", "a = v_add_i32 0xffffffff, 1\nexp a", "v_mov_b32"},
      {"scalar add", "a = s_add_i32 0x7fffffff, 1\nexp a", "s_mov_b32"},
      {"24-bit multiply ignores the high bits", "a = v_mul_u32_u24 0x1000002, 3\nexp a", "v_mov_b32"},
      {"24-bit multiply keeps the low 32 bits", "a = v_mul_u32_u24 0xffffff, 0xffffff\nexp a", "v_mov_b32"},
      {"a register shift stays", "a = v_lshl_b32 x, 3\nexp a", "unchanged"},
      {"s_and_b32 with 0", "a = s_and_b32 s, 0\nexp a", "s_mov_b32"},
      {"s_and_b64 with a 32-bit 0 gives a 64-bit zero", "a = s_and_b64 c, 0\nexp a", "s_mov_b64"},
      {"s_or_b32 with all ones", "a = s_or_b32 0xffffffff, s\nexp a", "s_mov_b32"},
      {"s_or_b64 with 64-bit all ones", "a = s_or_b64 c, 0xffffffffffffffff\nexp a", "s_mov_b64"},
      {"s_or_b64 with a 32-bit -1 stays", "a = s_or_b64 c, 0xffffffff\nexp a", "unchanged"},
      {"v_and_b32 with 0 in source 0", "a = v_and_b32 0, x\nexp a", "v_mov_b32"},
      {"v_or_b32 with all ones", "a = v_or_b32 x, 0xffffffff\nexp a", "v_mov_b32"},
      {"xor of a value with itself", "a = v_xor_b32 x, x\nexp a", "v_mov_b32"},
      {"xor of two halves stays", "w = v_lshl_b64 x, 3\na = v_xor_b32 w@0, w@4\nexp a", "unchanged"},
      {"unsigned max with all ones", "a = v_max_u32 x, 0xffffffff\nexp a", "v_mov_b32"},
      {"unsigned min with 0", "a = v_min_u32 0, x\nexp a", "v_mov_b32"},
      {"signed max with the largest", "a = v_max_i32 x, 0x7fffffff\nexp a", "v_mov_b32"},
      {"signed max with -1 stays", "a = v_max_i32 x, 0xffffffff\nexp a", "unchanged"},
      {"signed min with the smallest", "a = v_min_i32 0x80000000, x\nexp a", "v_mov_b32"},
      {"a source modifier blocks the fold", "a = v_and_b32 x, 0 neg=1\nexp a", "unchanged"},
  };
  RunPatternCases(cases, {183, 184, 185, 186, 187, 188, 189, 238, 239, 247, 248, 253, 255, 260, 280, 283, 286, 289,
                          290, 293, 319});
}

// The folded constants themselves (the equivalence runs check them too).
TEST(PatternsMoves, FoldedConstants) {
  struct Case {
    const char* program;
    uint64_t value;
  };
  // Values are compared at 64 bits, so a 32-bit result must have a zero upper half: the 32-bit
  // arithmetic shift expects 0xffffffff, the 64-bit one ~0. The 24-bit multiply first drops the
  // bits above 23, so 0x1000002 counts as 2 and 2 * 3 = 6; 0xffffff squared is 0xfffffe000001, of
  // which the low 32 bits, 0xfe000001, remain.
  const Case cases[] = {
      {"a = v_lshl_b32 1, 33\nexp a", 2},
      {"a = v_lshl_b64 1, 65\nexp a", 2},
      {"a = v_ashr_i32 0x80000000, 31\nexp a", 0xffffffffu},
      {"a = v_lshr_b32 0x80000000, 31\nexp a", 1},
      {"a = v_ashr_i64 0x8000000000000000, 63\nexp a", ~0ull},
      {"a = v_add_i32 0xffffffff, 1\nexp a", 0},
      {"a = v_mul_u32_u24 0x1000002, 3\nexp a", 6},
      {"a = v_mul_u32_u24 0xffffff, 0xffffff\nexp a", 0xfe000001u},
      {"a = s_and_b64 c, 0\nexp a", 0},
  };
  const std::vector<PeepholeRow> rows = RowsAt({183, 185, 186, 187, 189, 239, 280, 319});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    PeepholeRig r;
    CaseProgram program(r);
    std::string error;
    ASSERT_TRUE(program.Build(k.program, &error)) << error;
    r.TableOf(rows.data(), static_cast<uint32_t>(rows.size()));
    r.Run();
    const SCInst* move = nullptr;
    for (SCInst* i = r.b.cfg->GetMainEntryBlock()->FirstInst(); i; i = SCBlock::Next(i)) {
      // s_mov_b32 is not among the accepted opcodes, so a case that folds to it, such as
      // s_lshl_b32 3, 4, would leave the pointer null and stop at the assertion below until it is
      // added here.
      if (i->opcode == SCOpcode::v_mov_b32 || i->opcode == SCOpcode::v_mov_b64 || i->opcode == SCOpcode::s_mov_b64) {
        move = i;
      }
    }
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->GetSrcOperand(0)->Value64(), k.value);
    // The kind is checked as well as the value, so the move must carry the constant itself and not
    // a register.
    EXPECT_EQ(move->GetSrcOperand(0)->kind, SCOperandKind::Immediate);
  }
}

TEST(PatternsMoves, ConstantComparesAndTrivialSelects) {
  // A constant compare becomes a 64-bit lane mask, all ones or zero, and the expected opcode is
  // the same for both. With a NaN, NE is true and EQ is false, even for identical bits. The 64-bit
  // signed case has a zero low half, so looking at 32 bits would see 0 < 0 and miss that the value
  // is negative. A clear mask picks the first arm, x, and a full one picks y; a 32-bit all-ones
  // mask does not count as full, since a lane mask has 64 bits.
  const std::vector<PatternCase> cases = {
      {"GT of 3 and 2 is all ones", "a = v_cmp_i32 3, 2 cond=GT\nexp a", "s_mov_b64"},
      {"LT of 3 and 2 is zero", "a = v_cmp_i32 3, 2 cond=LT\nexp a", "s_mov_b64"},
      {"NE with a NaN", "a = v_cmp_f32 0x7fc00000, 1.0 cond=NE\nexp a", "s_mov_b64"},
      {"EQ with a NaN", "a = v_cmp_f32 0x7fc00000, 0x7fc00000 cond=EQ\nexp a", "s_mov_b64"},
      {"64-bit signed", "a = v_cmp_i64 0xffffffff00000000, 0 cond=LT\nexp a", "s_mov_b64"},
      {"condition F", "a = v_cmp_u32 1, 1 cond=F\nexp a", "s_mov_b64"},
      {"condition above 12 stays", "a = v_cmp_f32 1, 1 cond=13\nexp a", "unchanged"},
      {"integer LG stays", "a = v_cmp_i32 1, 2 cond=LG\nexp a", "unchanged"},
      {"float LG", "a = v_cmp_f32 1.0, 2.0 cond=LG\nexp a", "s_mov_b64"},
      {"a register compare stays", "a = v_cmp_i32 x, 2 cond=GT\nexp a", "unchanged"},
      {"select of one value", "a = v_cndmask_b32 c, 5, 5\nexp a", "v_mov_b32"},
      {"select of one register", "a = v_cndmask_b32 c, x, x\nexp a", "v_mov_b32"},
      {"select of two halves stays", "w = v_lshl_b64 x, 1\na = v_cndmask_b32 c, w@0, w@4\nexp a", "unchanged"},
      {"never-set mask", "a = v_cndmask_b32 0, x, y\nexp a", "v_mov_b32"},
      {"64-bit zero mask", "a = v_cndmask_b32 0x0000000000000000, x, y\nexp a", "v_mov_b32"},
      {"always-set mask", "a = v_cndmask_b32 0xffffffffffffffff, x, y\nexp a", "v_mov_b32"},
      {"32-bit all-ones mask stays", "a = v_cndmask_b32 0xffffffff, x, y\nexp a", "unchanged"},
  };
  RunPatternCases(cases, {75, 76, 77, 78, 79});
}

}  // namespace
}  // namespace orv::sc::testing
