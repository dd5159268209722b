// The arithmetic pattern families with the product's rows: operations
// folded through constant selects, carry forms, multiplies of selects,
// compare-or-NaN folding and reassociation. Each case builds a small
// program, runs the pass with only the family's rows (the program check
// after every rewrite) and compares the interpreter's exports before and
// after; near-misses must keep their instructions.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <vector>

#include "sc/peephole/patterns/arithmetic_patterns.h"
#include "sc/peephole/tests/equivalence.h"
#include "sc/sv/shader_info.h"

namespace orv::sc::testing {
namespace {

using Op = SCOpcode;

uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// A vector compare of `a` with an integer immediate or a second operand.
SCInst* Cmp(PeepholeRig& r, Op op, SCCondition cc, SCOperand* a, SCOperand* b, uint32_t imm = 0) {
  // The destination is a fresh lane-mask register, so the result can feed a select or a mask OR
  // directly. The instruction joins the program only at Emit, after its sources and condition are
  // set.
  auto* inst = r.b.f.NewAs<SCInstVectorOpc>(op);
  inst->SetDstRegAutoSize(r.c, 0, SCOperandKind::VirtualLaneMask,
                          NextVirtualRegister(r.c, SCOperandKind::VirtualLaneMask));
  inst->SetSrcOperand(0, a, r.c);
  // `imm` is read only when `b` is null. The double-precision test relies on this: it passes null
  // and then overwrites source 1 with a 64-bit immediate.
  if (b) {
    inst->SetSrcOperand(1, b, r.c);
  } else {
    inst->SetSrcImmed(1, imm, r.c);
  }
  inst->condition = static_cast<int32_t>(cc);
  return r.b.Emit(inst);
}

// A lane mask that differs across the wave.
SCInst* Mask(PeepholeRig& r) { return r.b.LaneMask(Op::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f); }
// Source 0 is the mask, source 1 the value where the mask bit is clear, source 2 the value where
// it is set. So `a` is the "false" arm and `b` the "true" arm. Each null operand takes the next
// constant from the list, in order.
SCInst* Select(PeepholeRig& r, SCInst* mask, uint32_t a, uint32_t b) {
  return r.Op(Op::v_cndmask_b32, {r.D(mask), nullptr, nullptr}, {a, b});
}
SCInst* Select(PeepholeRig& r, SCInst* mask, SCOperand* a, SCOperand* b) {
  return r.Op(Op::v_cndmask_b32, {r.D(mask), a, b});
}

// The program's only select (or null).
SCInst* OnlyInst(PeepholeRig& r, Op op) {
  // Works for any opcode, not just selects. If several instructions match, the last one in block
  // order is returned, so a caller that needs uniqueness must also check CountOpcode. The result
  // is null when nothing matches, hence the ASSERT_TRUE before each use.
  SCInst* found = nullptr;
  for (const DListNode* b = r.b.cfg->blocks.First(); b != r.b.cfg->blocks.End(); b = b->next) {
    for (SCInst* i = static_cast<const SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) {
      if (i->opcode == op) found = i;
    }
  }
  return found;
}

struct OpCount {
  Op op;
  uint32_t count;
};

// Checks only the opcodes that are listed; others may change freely. EXPECT rather than ASSERT
// lets one run report every count that is off, each labelled with its mnemonic.
void ExpectOpCounts(PeepholeRig& r, const std::vector<OpCount>& counts) {
  for (const OpCount& k : counts) EXPECT_EQ(CountOpcode(r.b.cfg, k.op), k.count) << SCRow(k.op).mnemonic;
}

// ---- Operations pushed through selects ----

struct FoldCase {
  const char* what;
  Op root;
  // `x` is the arm taken where the mask bit is clear, `y` the one where it is set; `fx` and `fy`
  // follow the same order.
  uint32_t x, y;           // the select's arms
  // The number of constants picks the root's shape: none is a unary operation, one a binary
  // operation, two a field extract with the select as its first source.
  std::vector<uint32_t> k;  // the root's constants
  // Read only when there is exactly one constant. It matters for operations that do not commute: 3
  // - select and select - 3 need different arms.
  bool constantFirst;
  bool folds;
  uint32_t fx, fy;  // the folded arms
};

// Each case computes root(select(mask, x, y), constants) and expects one select whose arms are
// already root(x) and root(y). Equivalence alone would also pass if nothing were rewritten, so the
// opcode counts and the new arms are checked as well.
TEST(PatternsThroughSelects, EachFoldGivesTheArmsTheRootComputes) {
  // Worked rows: 3 - 10 is -7, stored as 0xFFFFFFF9. A shift by 33 uses the low five bits, 1, so
  // 0x80000001 becomes 2 as its top bit falls out. A field at offset 28 with width 8 has only four
  // bits left: 0xF0000000 gives 0xF unsigned and -1 signed. A width of 32 also keeps five bits,
  // which is 0, so the field is empty. 16777217 is 2^24 + 1 and has no exact float, so it rounds
  // to 16777216.
  const std::vector<FoldCase> cases = {
      {"and", Op::v_and_b32, 0xF0F0, 0x0FF0, {0xFF00}, false, true, 0xF000, 0x0F00},
      {"and, constant first", Op::v_and_b32, 0xF0F0, 0x0FF0, {0xFF00}, true, true, 0xF000, 0x0F00},
      {"or", Op::v_or_b32, 1, 2, {4}, false, true, 5, 6},
      {"xor, constant first", Op::v_xor_b32, 1, 2, {3}, true, true, 2, 1},
      {"not", Op::v_not_b32, 0, 0xFFFF0000u, {}, false, true, 0xFFFFFFFFu, 0xFFFF},
      {"add wraps", Op::v_add_i32, 0xFFFFFFFFu, 7, {2}, false, true, 1, 9},
      {"select minus constant", Op::v_sub_i32, 10, 20, {3}, false, true, 7, 17},
      {"constant minus select", Op::v_sub_i32, 10, 20, {3}, true, true, 0xFFFFFFF9u, 0xFFFFFFEFu},
      {"float add", Op::v_add_f32, FloatBits(1.5f), FloatBits(-2.0f), {FloatBits(0.25f)}, false, true, FloatBits(1.75f), FloatBits(-1.75f)},
      {"float multiply, constant first", Op::v_mul_f32, FloatBits(3.0f), FloatBits(0.5f), {FloatBits(2.0f)}, true, true, FloatBits(6.0f), FloatBits(1.0f)},
      // The default float mode flushes a denormal product to a zero of its sign.
      {"float multiply to a denormal", Op::v_mul_f32, 0x00800000u, 0x80800000u, {FloatBits(0.5f)}, false, true, 0,
       0x80000000u},
      {"signed conversion", Op::v_cvt_f32_i32, 0x80000000u, 16777217, {}, false, true, 0xCF000000u, FloatBits(16777216.0f)},
      {"unsigned conversion", Op::v_cvt_f32_u32, 0x80000000u, 0xFFFFFFFFu, {}, false, true, 0x4F000000u,
       0x4F800000u},
      {"shift by 33 shifts by 1", Op::v_lshl_b32, 3, 0x80000001u, {33}, false, true, 6, 2},
      {"logical right shift", Op::v_lshr_b32, 0x80000000u, 16, {31}, false, true, 1, 0},
      {"arithmetic right shift", Op::v_ashr_i32, 0x80000000u, 16, {31}, false, true, 0xFFFFFFFFu, 0},
      {"signed field (24, 8)", Op::v_bfe_i32, 0x80000000u, 0xF0000000u, {24, 8}, false, true, 0xFFFFFF80u,
       0xFFFFFFF0u},
      {"unsigned field (24, 8)", Op::v_bfe_u32, 0x80000000u, 0xF0000000u, {24, 8}, false, true, 0x80, 0xF0},
      {"signed field past bit 31", Op::v_bfe_i32, 0xF0000000u, 1, {28, 8}, false, true, 0xFFFFFFFFu, 0},
      {"unsigned field past bit 31", Op::v_bfe_u32, 0xF0000000u, 1, {28, 8}, false, true, 0xF, 0},
      {"field widths 0 and 32", Op::v_bfe_u32, 0xFFFFFFFFu, 5, {0, 32}, false, true, 0, 0},
  };
  for (const FoldCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    SCInst* sel = Select(r, Mask(r), c.x, c.y);
    SCInst* root = nullptr;
    // The null entries mark where the constants go, so the position of `nullptr` decides whether
    // the select is the left or the right operand.
    if (c.k.empty()) {
      root = r.Op(c.root, {r.D(sel)});
    } else if (c.k.size() == 2) {
      root = r.Op(c.root, {r.D(sel), nullptr, nullptr}, c.k);
    } else if (c.constantFirst) {
      root = r.Op(c.root, {nullptr, r.D(sel)}, c.k);
    } else {
      root = r.Op(c.root, {r.D(sel), nullptr}, c.k);
    }
    r.b.Export(0, {r.D(root)});
    r.b.Finish();
    r.ProductRowsBetween(80, 106);
    // Counted before the pass, so the check asks for exactly one root fewer and does not depend on
    // whether the rest of the program uses the same opcode.
    const uint32_t roots = CountOpcode(r.b.cfg, c.root);
    r.ExpectEquivalentAfterPass();
    ExpectOpCounts(r, {{c.root, c.folds ? roots - 1 : roots}, {Op::v_cndmask_b32, 1}});
    SCInst* out = OnlyInst(r, Op::v_cndmask_b32);
    // ASSERT leaves the whole test function, so a missing select also ends the remaining cases;
    // without it the next lines would dereference null.
    ASSERT_TRUE(out);
    if (c.folds) {
      // Source 0 is the mask, so the arms are sources 1 and 2. They must be immediates by now,
      // since valueLow is compared with the folded constant.
      EXPECT_EQ(out->GetSrcOperand(1)->valueLow, c.fx);
      EXPECT_EQ(out->GetSrcOperand(2)->valueLow, c.fy);
    }
  }
}

TEST(PatternsThroughSelects, MasksAndNearMisses) {
  struct Case {
    const char* what;
    std::function<void(PeepholeRig&)> build;
    // Opcode counts expected once the pass has run. For a near-miss they equal the counts the
    // builder emitted.
    std::vector<OpCount> after;
  };
  const std::vector<Case> cases = {
      {"and with a 0/-1 select takes the other operand", [](PeepholeRig& r) {
         // x & (c ? -1 : 0) is x where the bit is set and 0 elsewhere, which is a select of x
         // itself. The AND goes and one select remains. The next case has the arms and the operand
         // order swapped.
         SCInst* sel = Select(r, Mask(r), 0, 0xFFFFFFFFu);
         r.b.Export(0, {r.D(r.Op(Op::v_and_b32, {r.D(r.b.laneInput), r.D(sel)}))});
       },
       {{Op::v_and_b32, 0}, {Op::v_cndmask_b32, 1}}},
      {"and with a -1/0 select", [](PeepholeRig& r) {
         SCInst* sel = Select(r, Mask(r), 0xFFFFFFFFu, 0);
         r.b.Export(0, {r.D(r.Op(Op::v_and_b32, {r.D(sel), r.D(r.b.laneInput)}))});
       },
       {{Op::v_and_b32, 0}, {Op::v_cndmask_b32, 1}}},
      {"a 0/1 select is no mask", [](PeepholeRig& r) {
         // x & 1 keeps only the lowest bit, so replacing the AND by a select of x would be wrong:
         // x = 6 must give 0, not 6.
         SCInst* sel = Select(r, Mask(r), 0, 1);
         r.b.Export(0, {r.D(r.Op(Op::v_and_b32, {r.D(r.b.laneInput), r.D(sel)}))});
       },
       {{Op::v_and_b32, 1}, {Op::v_cndmask_b32, 1}}},
      {"a select with another use stays", [](PeepholeRig& r) {
         // The second export still needs the arms 1 and 2, so the old select is kept beside a new
         // one with arms 6 and 7. The add disappears and the select count goes from one to two.
         SCInst* sel = Select(r, Mask(r), 1, 2);
         r.b.Export(0, {r.D(r.Op(Op::v_add_i32, {r.D(sel), nullptr}, {5})), r.D(sel)});
       },
       {{Op::v_add_i32, 0}, {Op::v_cndmask_b32, 2}}},
      {"a register arm does not fold", [](PeepholeRig& r) {
         // Folding needs both arms as constants. With register arms the addition would have to be
         // emitted once per arm, so nothing is gained and the pair stays.
         SCInst* sel = Select(r, Mask(r), r.D(r.b.laneInput), r.D(r.b.laneInput));
         r.b.Export(0, {r.D(r.Op(Op::v_add_i32, {r.D(sel), nullptr}, {5}))});
       },
       {{Op::v_add_i32, 1}, {Op::v_cndmask_b32, 1}}},
      {"a negated select source is not matched", [](PeepholeRig& r) {
         SCInst* sel = Select(r, Mask(r), FloatBits(1.0f), FloatBits(2.0f));
         SCInst* add = r.Op(Op::v_add_f32, {r.D(sel), nullptr}, {FloatBits(1.0f)});
         // The add now computes -select + 1.0, giving 0.0 and -1.0. A fold that ignored the
         // modifier would produce 2.0 and 3.0.
         add->SetSrcNeg(0, true);
         r.b.Export(0, {r.D(add)});
       },
       {{Op::v_add_f32, 1}, {Op::v_cndmask_b32, 1}}},
      {"a root with an output modifier is not matched", [](PeepholeRig& r) {
         SCInst* sel = Select(r, Mask(r), FloatBits(1.0f), FloatBits(2.0f));
         SCInst* mul = r.Op(Op::v_mul_f32, {r.D(sel), nullptr}, {FloatBits(3.0f)});
         // Set on the multiply after it is built. Folding to the plain products 3.0 and 6.0 would
         // lose the modifier's effect on the result.
         mul->AsVectorAlu()->outputShift = 1;
         r.b.Export(0, {r.D(mul)});
       },
       {{Op::v_mul_f32, 1}, {Op::v_cndmask_b32, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    c.build(r);
    r.b.Finish();
    r.ProductRowsBetween(80, 106);
    r.ExpectEquivalentAfterPass();
    ExpectOpCounts(r, c.after);
  }
}

// The fold table against the second route: the constant evaluator on a
// fresh instruction of the root's opcode, over edge values.
TEST(PatternsThroughSelects, IntegerFoldsAgreeWithTheEvaluator) {
  struct Fold {
    SelectFold fold;
    Op op;
    // Set for SubR only: the constant goes into source 0 and the arm into source 1, so the
    // evaluator computes k - v. FoldSelectArm takes the arm first in either case.
    bool constantFirst;
  };
  const Fold folds[] = {{SelectFold::And, Op::v_and_b32, false},  {SelectFold::Or, Op::v_or_b32, false},
                        {SelectFold::Xor, Op::v_xor_b32, false},  {SelectFold::Not, Op::v_not_b32, false},
                        {SelectFold::Add, Op::v_add_i32, false},  {SelectFold::SubL, Op::v_sub_i32, false},
                        {SelectFold::SubR, Op::v_sub_i32, true},  {SelectFold::CvtFI, Op::v_cvt_f32_i32, false},
                        {SelectFold::CvtFU, Op::v_cvt_f32_u32, false}, {SelectFold::Lshl, Op::v_lshl_b32, false},
                        {SelectFold::Lshr, Op::v_lshr_b32, false}, {SelectFold::Ashr, Op::v_ashr_i32, false},
                        {SelectFold::BfeI, Op::v_bfe_i32, false}, {SelectFold::BfeU, Op::v_bfe_u32, false}};
  // The values sit at the edges of the operations: 31, 32 and 33 around the shift-count wrap,
  // 0x7FFFFFFF and 0x80000000 around the sign, and 0x01000001 as an integer that a float cannot
  // hold exactly. Each value serves both as arm and as constant, giving 12 x 12 x 4 = 576
  // combinations per fold.
  const uint32_t values[] = {0, 1, 7, 31, 32, 33, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x01000001u, 24, 8};
  PeepholeRig r;
  for (const Fold& f : folds) {
    SCOPED_TRACE(SCRow(f.op).mnemonic);
    for (uint32_t v : values) {
      for (uint32_t k : values) {
        // The second constant reaches the instruction only if it has three sources, as the field
        // extracts do; 32 and 33 test widths that wrap to 0 and 1. For the other operations the
        // loop repeats the same check.
        for (uint32_t k2 : {0u, 8u, 32u, 33u}) {
          // The instruction is not passed to Emit; the evaluator works on it alone. One rig can
          // therefore serve all the combinations.
          SCInst* inst = r.b.f.Def(SCOperandKind::VirtualVector, f.op);
          const uint32_t n = inst->NumSources();
          inst->SetSrcImmed(0, f.constantFirst ? k : v, r.c);
          if (n > 1) inst->SetSrcImmed(1, f.constantFirst ? v : k, r.c);
          if (n > 2) inst->SetSrcImmed(2, k2, r.c);
          // Every source is an immediate, so the evaluator gets a value source with nothing added
          // to it.
          LaneValueSource none;
          SCAluEvaluator ev(r.c, &none);
          // A combination that the evaluator declines has no second result to compare with, so it
          // is skipped rather than failed.
          if (!ev.Evaluate(inst)) continue;
          EXPECT_EQ(FoldSelectArm(f.fold, v, k, k2), ev.Result().low) << v << " " << k << " " << k2;
        }
      }
    }
  }
}

// ---- Carry forms from selects ----

TEST(PatternsCarryForms, AddsOfSelectsBecomeCarryForms) {
  struct Case {
    const char* what;
    std::function<void(PeepholeRig&)> build;
    std::vector<OpCount> after;
  };
  // `a` is the arm for a clear mask bit and `b` the arm for a set one, so arms 0 and 1 mean "add
  // the mask bit". The builder is returned and run later, which is why the inner lambda captures
  // its parameters by copy.
  auto addOfSelect = [](Op root, uint32_t a, uint32_t b, bool selectFirst) {
    return [=](PeepholeRig& r) {
      SCInst* sel = Select(r, Mask(r), a, b);
      SCOperand* x = r.D(r.b.laneInput);
      r.b.Export(0, {r.D(selectFirst ? r.Op(root, {r.D(sel), x}) : r.Op(root, {x, r.D(sel)}))});
    };
  };
  // Puts x and x op k into the two arms. `addLeft` places the sum in source 1, the arm for a clear
  // bit. `otherArm` replaces the plain x by an unrelated register, and the two arms then no longer
  // differ by a constant.
  auto selectOfAdd = [](Op op, uint32_t k, bool addLeft, bool constantFirst, bool otherArm) {
    return [=](PeepholeRig& r) {
      SCInst* m = Mask(r);
      SCOperand* x = r.D(r.b.laneInput);
      SCInst* add = constantFirst ? r.Op(op, {nullptr, x}, {k}) : r.Op(op, {x, nullptr}, {k});
      SCOperand* other = otherArm ? r.D(r.b.laneFloat) : x;
      r.b.Export(0, {r.D(addLeft ? Select(r, m, r.D(add), other) : Select(r, m, other, r.D(add)))});
    };
  };
  // With c as the mask bit, a result of x + k + c takes v_addc and x - k - c takes v_subb. So x +
  // (c ? 0 : 1) is x + 1 - c, a subtract with borrow. In the selectOfAdd rows the first arm named
  // is the one for a clear bit: "c ? x : x + 1" is x + c, and "c ? x + 1 : x" is x + 1 - c. Arms 0
  // and 2 stay because a carry adds only one.
  const std::vector<Case> cases = {
      {"x + (c ? 1 : 0)", addOfSelect(Op::v_add_i32, 0, 1, false), {{Op::v_addc_u32, 1}, {Op::v_cndmask_b32, 0}}},
      {"(c ? 1 : 0) + x", addOfSelect(Op::v_add_i32, 0, 1, true), {{Op::v_addc_u32, 1}, {Op::v_cndmask_b32, 0}}},
      {"x - (c ? 1 : 0)", addOfSelect(Op::v_sub_i32, 0, 1, false), {{Op::v_subb_u32, 1}, {Op::v_cndmask_b32, 0}}},
      {"(c ? 1 : 0) - x stays", addOfSelect(Op::v_sub_i32, 0, 1, true), {{Op::v_sub_i32, 1}, {Op::v_cndmask_b32, 1}}},
      {"x + (c ? 0 : 1)", addOfSelect(Op::v_add_i32, 1, 0, false), {{Op::v_subb_u32, 1}, {Op::v_addc_u32, 0}}},
      {"x - (c ? 0 : 1)", addOfSelect(Op::v_sub_i32, 1, 0, false), {{Op::v_addc_u32, 1}, {Op::v_subb_u32, 0}}},
      {"x + (c ? -1 : 0)", addOfSelect(Op::v_add_i32, 0, 0xFFFFFFFFu, false), {{Op::v_subb_u32, 1}}},
      {"x - (c ? -1 : 0)", addOfSelect(Op::v_sub_i32, 0, 0xFFFFFFFFu, false), {{Op::v_addc_u32, 1}}},
      {"x + (c ? 0 : -1)", addOfSelect(Op::v_add_i32, 0xFFFFFFFFu, 0, false), {{Op::v_addc_u32, 1}}},
      {"x - (c ? 0 : -1)", addOfSelect(Op::v_sub_i32, 0xFFFFFFFFu, 0, false), {{Op::v_subb_u32, 1}}},
      {"arms 0 and 2 stay", addOfSelect(Op::v_add_i32, 0, 2, false), {{Op::v_add_i32, 1}, {Op::v_cndmask_b32, 1}}},
      {"c ? x : x + 1", selectOfAdd(Op::v_add_i32, 1, false, false, false), {{Op::v_addc_u32, 1}}},
      {"c ? x + 1 : x", selectOfAdd(Op::v_add_i32, 1, true, false, false), {{Op::v_subb_u32, 1}}},
      {"c ? 1 + x : x", selectOfAdd(Op::v_add_i32, 1, true, true, false), {{Op::v_subb_u32, 1}}},
      {"c ? x - 1 : x", selectOfAdd(Op::v_sub_i32, 1, true, false, false), {{Op::v_addc_u32, 1}}},
      {"c ? x : x - 1", selectOfAdd(Op::v_sub_i32, 1, false, false, false), {{Op::v_subb_u32, 1}}},
      {"c ? x + -1 : x", selectOfAdd(Op::v_add_i32, 0xFFFFFFFFu, true, false, false), {{Op::v_addc_u32, 1}}},
      {"c ? x : x + -1", selectOfAdd(Op::v_add_i32, 0xFFFFFFFFu, false, false, false), {{Op::v_subb_u32, 1}}},
      {"c ? x - -1 : x", selectOfAdd(Op::v_sub_i32, 0xFFFFFFFFu, true, false, false), {{Op::v_subb_u32, 1}}},
      {"another register than x stays", selectOfAdd(Op::v_add_i32, 1, true, false, true),
       {{Op::v_add_i32, 1}, {Op::v_cndmask_b32, 1}}},
      {"an add of 2 stays", selectOfAdd(Op::v_add_i32, 2, true, false, false),
       {{Op::v_add_i32, 1}, {Op::v_cndmask_b32, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    c.build(r);
    r.b.Finish();
    r.ProductRowsBetween(93, 101);
    r.ExpectEquivalentAfterPass();
    ExpectOpCounts(r, c.after);
  }
}

// m ? t : y - 1, with t = y + 0 + (m & k): t - 1 + m's bit.
TEST(PatternsCarryForms, TheKeptCarryAddTakesTheMaskOnce) {
  // Where m is clear, m & k is clear too, so t equals y and y - 1 can be written as t - 1. Take y
  // = 10: with m clear, t = 10 and t - 1 + 0 = 9; with m and k set, t = 11 and t - 1 + 1 = 11.
  // Both arms then come from t and the select is not needed.
  for (bool sameMask : {true, false}) {
    SCOPED_TRACE(sameMask);
    PeepholeRig r;
    SCInst* m = Mask(r);
    SCInst* k = r.b.LaneMask(Op::v_cmp_f32, SCCondition::Gt, r.D(r.b.laneFloat), 3.0f);
    // This mask is not an operand of the AND. Nothing in the matched instructions ties its clear
    // bits to t being y, so the select must stay.
    SCInst* other = r.b.LaneMask(Op::v_cmp_f32, SCCondition::Gt, r.D(r.b.laneFloat), 1.0f);
    SCInst* both = r.Op(Op::s_and_b64, {r.D(k), r.D(m)}, {}, SCOperandKind::VirtualLaneMask);
    SCOperand* y = r.D(r.b.laneInput);
    SCInst* t = r.Op(Op::v_addc_u32, {y, nullptr, r.D(both)}, {0});
    SCInst* less = r.Op(Op::v_add_i32, {y, nullptr}, {0xFFFFFFFFu});
    SCInst* root = Select(r, sameMask ? m : other, r.D(less), r.D(t));
    r.b.Export(0, {r.D(root)});
    r.b.Finish();
    r.ProductRowsBetween(93, 101);
    r.ExpectEquivalentAfterPass();
    // On a fold the original carry add is kept, as its result feeds the new one; that makes two
    // carry adds and no select.
    ExpectOpCounts(r, {{Op::v_addc_u32, sameMask ? 2u : 1u}, {Op::v_cndmask_b32, sameMask ? 0u : 1u}});
  }
}

// ---- Multiplies and selects ----

TEST(PatternsMultiplies, CompareGuardedMultipliesDropTheSelect) {
  struct Case {
    const char* what;
    Op mul;
    Op cmp;
    SCCondition cc;
    // Puts the compared zero in source 0, as a register. 0 != e is the same test, but the rows
    // match only the form with the zero second.
    bool zeroFirst;
    bool selectFirst;
    // Multiplies by a value other than the one compared. A zero in `e` then says nothing about the
    // product, so the select still matters.
    bool otherFactor;
    // The "GT stays" row is a near-miss by form: for unsigned values e > 0 equals e != 0, yet only
    // Neq is matched.
    bool folds;
  };
  const Case cases[] = {
      {"signed multiply", Op::v_mul_lo_i32, Op::v_cmp_i32, SCCondition::Neq, false, false, false, true},
      {"unsigned multiply, unsigned compare", Op::v_mul_lo_u32, Op::v_cmp_u32, SCCondition::Neq, false, false, false,
       true},
      {"24-bit signed, select first", Op::v_mul_i32_i24, Op::v_cmp_i32, SCCondition::Neq, false, true, false, true},
      {"24-bit unsigned", Op::v_mul_u32_u24, Op::v_cmp_u32, SCCondition::Neq, false, false, false, true},
      {"EQ stays", Op::v_mul_lo_i32, Op::v_cmp_i32, SCCondition::Eq, false, false, false, false},
      {"GT stays", Op::v_mul_lo_u32, Op::v_cmp_u32, SCCondition::Gt, false, false, false, false},
      {"the zero first stays", Op::v_mul_lo_i32, Op::v_cmp_i32, SCCondition::Neq, true, false, false, false},
      {"another factor stays", Op::v_mul_lo_i32, Op::v_cmp_i32, SCCondition::Neq, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    // Two bits keep the factor in 0..3, so lanes with e = 0, the ones where the dropped arm would
    // have been chosen, are likely, and the factor fits the 24-bit multiplies.
    SCOperand* e = r.D(r.Op(Op::v_and_b32, {r.D(r.b.laneInput), nullptr}, {0x3}));
    SCInst* cmp = nullptr;
    if (c.zeroFirst) {
      cmp = Cmp(r, c.cmp, c.cc, r.D(r.Op(Op::v_mov_b32, {nullptr}, {0})), e);
    } else {
      cmp = Cmp(r, c.cmp, c.cc, e, nullptr, 0);
    }
    SCOperand* o = r.D(r.Op(Op::v_add_i32, {r.D(r.b.laneInput), nullptr}, {3}));
    // Computes e != 0 ? o : laneFloat. Where e is 0 the product is 0 whichever arm is taken, so e
    // * select equals e * o and the select can go.
    SCInst* sel = Select(r, cmp, r.D(r.b.laneFloat), o);
    SCOperand* factor = c.otherFactor ? r.D(r.b.laneInput) : e;
    SCInst* mul = c.selectFirst ? r.Op(c.mul, {r.D(sel), factor}) : r.Op(c.mul, {factor, r.D(sel)});
    r.b.Export(0, {r.D(mul)});
    r.b.Finish();
    r.ProductRowsBetween(107, 116);
    if (c.mul == Op::v_mul_lo_i32 || c.mul == Op::v_mul_lo_u32 || c.mul == Op::v_mul_u32_u24 ||
        c.mul == Op::v_mul_i32_i24) {
      r.ExpectEquivalentAfterPass();
    }
    // The multiply remains in both outcomes; only the select is dropped.
    ExpectOpCounts(r, {{Op::v_cndmask_b32, c.folds ? 0u : 1u}, {c.mul, 1}});
  }
}

// Strict changes nothing. KeepDenormals sets the denormal mode on the multiply itself. The two
// Relaxed values turn on UseNonIeeeOps for the context, and RelaxedButPrecise also exempts this
// one multiply from it.
enum class FloatRules { Strict, KeepDenormals, Relaxed, RelaxedButPrecise };

TEST(PatternsMultiplies, FloatSelectsUnderTheFloatRules) {
  struct Case {
    const char* what;
    uint32_t a, b;  // the select's arms
    bool secondSelect;
    bool negatedFactor;
    // True when the fold depends on the float rules, as in every row with a single select.
    bool guarded;
  };
  const Case cases[] = {
      {"0/1 times 0/1", FloatBits(0.0f), FloatBits(1.0f), true, false, false},
      {"0/1 times a value", FloatBits(0.0f), FloatBits(1.0f), false, false, true},
      {"1/0 times a value", FloatBits(1.0f), FloatBits(0.0f), false, false, true},
      {"1/-1 times a value", FloatBits(1.0f), FloatBits(-1.0f), false, false, true},
      {"-1/1 times a value", FloatBits(-1.0f), FloatBits(1.0f), false, false, true},
      {"-0.0 arm stays", 0x80000000u, FloatBits(1.0f), false, false, true},
      {"negated factor stays", FloatBits(0.0f), FloatBits(1.0f), false, true, true},
  };
  for (const Case& c : cases) {
    for (FloatRules rules :
         {FloatRules::Strict, FloatRules::KeepDenormals, FloatRules::Relaxed, FloatRules::RelaxedButPrecise}) {
      SCOPED_TRACE(c.what + std::string(" rules ") + std::to_string(static_cast<int>(rules)));
      PeepholeRig r;
      // The context holds a bare pointer to this local, and `info` is destroyed before the rig.
      // That is why the pointer is cleared at the end of the loop body.
      SCShaderInfoVS info(r.c);
      r.c->scShaderInfo = &info;
      SetOption(r.c, Option::UseNonIeeeOps, rules == FloatRules::Relaxed || rules == FloatRules::RelaxedButPrecise);
      // A positive normal finite factor: the folds are exact on it.
      SCInst* m = r.Op(Op::v_and_b32, {r.D(r.b.laneInput), nullptr}, {0x3FFFFFFFu});
      // The AND clears the sign and caps the exponent field at 0x7F; the OR sets its lowest bit,
      // so the field is never 0. Lane bits of 0 become 0x00800000, the smallest normal float.
      // Zeros, denormals, infinities and NaNs are all ruled out.
      m = r.Op(Op::v_or_b32, {r.D(m), nullptr}, {0x00800000u});
      SCInst* sel = Select(r, Mask(r), c.a, c.b);
      SCOperand* factor = r.D(m);
      if (c.secondSelect) {
        // A different mask from the first select, so lanes can combine 0 and 1 in different ways
        // instead of always multiplying equal values.
        SCInst* m2 = r.b.LaneMask(Op::v_cmp_f32, SCCondition::Gt, r.D(r.b.laneFloat), 3.0f);
        factor = r.D(Select(r, m2, c.a, c.b));
      }
      SCInst* mul = r.Op(Op::v_mul_f32, {factor, r.D(sel)});
      // Source 0 is the factor, not the select, so this covers a modifier on the operand that the
      // fold would have to carry over.
      if (c.negatedFactor) mul->SetSrcNeg(0, true);
      auto* v = mul->AsVectorAlu();
      if (rules == FloatRules::KeepDenormals) v->denormMode = kDenormKeepAll;
      if (rules == FloatRules::RelaxedButPrecise) v->relaxedExempt = 1;
      r.b.Export(0, {r.D(mul)});
      r.b.Finish();
      r.ProductRowsBetween(107, 116);
      r.ExpectEquivalentAfterPass();
      // A multiply that flushes denormals is not a plain copy even when the other factor is 1.0.
      // The guarded rows therefore need kept denormals or the relaxed option.
      const bool open = rules == FloatRules::KeepDenormals || rules == FloatRules::Relaxed;
      // A positive factor times -0.0 is -0.0, which differs in its bits from the +0.0 that the 0/1
      // rows are about.
      const bool matches = c.a != 0x80000000u && !c.negatedFactor;
      // The 0/1 x 0/1 row needs a fresh float mode; the guarded ones the rules.
      // A precise multiply differs from a fresh one: no row matches it. The
      // 0/1 x 0/1 product is exact, so it folds under every other rule (the
      // guarded 0/1 x 0/f row takes the kept-denormal multiply).
      const bool applies =
          matches && rules != FloatRules::RelaxedButPrecise && (c.guarded ? open : true);
      // A fold replaces the multiply altogether, so the count falls from one to zero.
      EXPECT_EQ(CountOpcode(r.b.cfg, Op::v_mul_f32), applies ? 0u : 1u);
      // Must run before `info` goes out of scope, or the context would be left with a dangling
      // pointer while the rig is torn down.
      r.c->scShaderInfo = nullptr;
    }
  }
}

// ---- Compare-or-NaN folding ----

struct NanCase {
  const char* what;
  SCCondition cc;
  int shape;  // 0: (cmp | nan a) | nan b, 1: nan b | (nan a | cmp), 2: (cmp | nan b) | nan a, 3: constant
  // The NaN test meant for `b` reads an unrelated value instead, so the OR no longer covers both
  // operands of the compare.
  bool thirdValue;
  // The condition of a's test against itself. Neq makes it a NaN test, because only a NaN differs
  // from itself; Eq is true for everything but a NaN.
  SCCondition nanCc;
  // Used by shape 3 only, as the compare's second operand.
  uint32_t constant;
  bool folds;
  // Checked only when `folds` is true; the rows that stay hold a filler value.
  SCCondition want;
};

TEST(PatternsCompareOrNan, OrderedComparesWithNanTestsBecomeUnordered) {
  // a < b or either is NaN equals !(a >= b), which is Nge. For a = NaN, b = 1 the compare is false
  // but the NaN test is true, and !(NaN >= 1) is true as well. A constant needs no test of its own
  // unless it is a NaN: x > NaN is always false, while Nle against NaN is always true, so folding
  // it would change the result. Infinity compares like a number.
  const NanCase cases[] = {
      {"LT, inner test of a", SCCondition::Lt, 0, false, SCCondition::Neq, 0, true, SCCondition::Nge},
      {"LT, other OR order", SCCondition::Lt, 1, false, SCCondition::Neq, 0, true, SCCondition::Nge},
      {"GE, inner test of b", SCCondition::Ge, 2, false, SCCondition::Neq, 0, true, SCCondition::Nlt},
      {"GT", SCCondition::Gt, 0, false, SCCondition::Neq, 0, true, SCCondition::Nle},
      {"LE", SCCondition::Le, 2, false, SCCondition::Neq, 0, true, SCCondition::Ngt},
      {"EQ stays", SCCondition::Eq, 0, false, SCCondition::Neq, 0, false, SCCondition::Eq},
      {"NE stays", SCCondition::Neq, 0, false, SCCondition::Neq, 0, false, SCCondition::Eq},
      {"LG stays", SCCondition::Lg, 0, false, SCCondition::Neq, 0, false, SCCondition::Eq},
      {"F stays", SCCondition::None, 1, false, SCCondition::Neq, 0, false, SCCondition::Eq},
      {"unordered stays", SCCondition::Nge, 0, false, SCCondition::Neq, 0, false, SCCondition::Eq},
      {"a third value stays", SCCondition::Lt, 0, true, SCCondition::Neq, 0, false, SCCondition::Eq},
      {"an EQ NaN test stays", SCCondition::Lt, 0, false, SCCondition::Eq, 0, false, SCCondition::Eq},
      {"x > 1.0 or NaN", SCCondition::Gt, 3, false, SCCondition::Neq, FloatBits(1.0f), true, SCCondition::Nle},
      {"a NaN constant stays", SCCondition::Gt, 3, false, SCCondition::Neq, 0x7FC00001u, false, SCCondition::Eq},
      {"an infinite constant folds", SCCondition::Lt, 3, false, SCCondition::Neq, 0x7F800000u, true,
       SCCondition::Nge},
  };
  for (const NanCase& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    // Raw lane bits as floats: NaNs and infinities among them.
    SCOperand* a = r.D(r.Op(Op::v_mov_b32, {r.D(r.b.laneInput)}));
    // Flips the top mantissa bit, so `a` and `b` can differ in whether they are NaN: an infinity,
    // 0x7F800000, becomes the NaN 0x7FC00000.
    SCOperand* b = r.D(r.Op(Op::v_xor_b32, {r.D(r.b.laneInput), nullptr}, {0x00400000u}));
    SCOperand* third = r.D(r.Op(Op::v_add_i32, {r.D(r.b.laneInput), nullptr}, {1}));
    SCInst* nanA = Cmp(r, Op::v_cmp_f32, c.nanCc, a, a);
    SCOperand* tested = c.thirdValue ? third : b;
    SCInst* nanB = c.shape == 3 ? nullptr : Cmp(r, Op::v_cmp_f32, SCCondition::Neq, tested, tested);
    const auto lm = SCOperandKind::VirtualLaneMask;
    SCInst* root = nullptr;
    if (c.shape == 3) {
      SCInst* cmp = Cmp(r, Op::v_cmp_f32, c.cc, a, nullptr, c.constant);
      root = r.Op(Op::s_or_b64, {r.D(nanA), r.D(cmp)}, {}, lm);
    } else {
      SCInst* cmp = Cmp(r, Op::v_cmp_f32, c.cc, a, b);
      if (c.shape == 0) root = r.Op(Op::s_or_b64, {r.D(r.Op(Op::s_or_b64, {r.D(cmp), r.D(nanA)}, {}, lm)), r.D(nanB)}, {}, lm);
      if (c.shape == 1) root = r.Op(Op::s_or_b64, {r.D(nanB), r.D(r.Op(Op::s_or_b64, {r.D(nanA), r.D(cmp)}, {}, lm))}, {}, lm);
      if (c.shape == 2) root = r.Op(Op::s_or_b64, {r.D(r.Op(Op::s_or_b64, {r.D(cmp), r.D(nanB)}, {}, lm)), r.D(nanA)}, {}, lm);
    }
    // Turns the root mask into 0 or 1 per lane, a vector value that can be exported and compared
    // before and after.
    SCInst* out = Select(r, root, 0, 1);
    r.b.Export(0, {r.D(out)});
    r.b.Finish();
    r.ProductRowsBetween(117, 119);
    r.ExpectEquivalentAfterPass();
    // Shape 3 is built with one OR, the others with two. All of them must go on a fold and all
    // must stay otherwise.
    EXPECT_EQ(CountOpcode(r.b.cfg, Op::s_or_b64), c.folds ? 0u : (c.shape == 3 ? 1u : 2u));
    if (c.folds) {
      SCInst* cmp = OnlyInst(r, Op::v_cmp_f32);
      ASSERT_TRUE(cmp);
      EXPECT_EQ(cmp->GetCondition(), static_cast<int32_t>(c.want));
      // One compare left means that the NaN tests have gone too. It also proves that the
      // instruction whose condition was just checked is the only one.
      EXPECT_EQ(CountOpcode(r.b.cfg, Op::v_cmp_f32), 1u);
    }
  }
}

// Double precision, checked by structure (the interpreter has no 64-bit
// compares): the NaN test of the constant reads both words; a single-
// precision NaN test of a double is another width and stays.
TEST(PatternsCompareOrNan, DoublePrecisionAndItsConstants) {
  struct Case {
    const char* what;
    bool constant;
    // The two words of the 64-bit constant. With a high word of 0x7FF00000 the low word decides: 0
    // is infinity and folds, 1 is a NaN and stays.
    uint32_t lo, hi;
    bool singleNanTest;
    bool folds;
  };
  const Case cases[] = {
      {"LT of two doubles", false, 0, 0, false, true},
      {"a single-precision NaN test stays", false, 0, 0, true, false},
      {"infinity 0x7FF00000/0 folds", true, 0, 0x7FF00000u, false, true},
      {"NaN 0x7FF00000/1 stays", true, 1, 0x7FF00000u, false, false},
      {"1.0 folds", true, 0, 0x3FF00000u, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    // Builds a 64-bit value by merging the lane input with a constant word. The destination is set
    // again with a size of 8 bytes, because the double compares read two words.
    auto pair = [&](uint32_t k) {
      SCInst* m = r.b.f.Def(SCOperandKind::VirtualVector, Op::merge);
      m->SetDstReg(r.c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(r.c, SCOperandKind::VirtualVector), 8);
      m->SetSrcOperand(0, r.D(r.b.laneInput), r.c);
      m->SetSrcImmed(1, k, r.c);
      return r.D(r.b.Emit(m));
    };
    SCOperand* a = pair(0x40000000u);
    SCOperand* b = pair(0x40100000u);
    SCInst* nanA = c.singleNanTest ? Cmp(r, Op::v_cmp_f32, SCCondition::Neq, a, a) : Cmp(r, Op::v_cmp_f64, SCCondition::Neq, a, a);
    if (c.singleNanTest) {
      // The operands are 8 bytes wide, so both source sizes are cut to 4 to make this a true
      // single-precision read.
      nanA->SetSrcSize(0, 4);
      nanA->SetSrcSize(1, 4);
    }
    const auto lm = SCOperandKind::VirtualLaneMask;
    SCInst* root = nullptr;
    if (c.constant) {
      SCInst* cmp = Cmp(r, Op::v_cmp_f64, SCCondition::Gt, a, nullptr);
      // Cmp was given no second operand and stored a 32-bit zero there; this replaces it with the
      // full double.
      cmp->SetSrcImmed64(1, c.lo, c.hi, r.c);
      root = r.Op(Op::s_or_b64, {r.D(cmp), r.D(nanA)}, {}, lm);
    } else {
      SCInst* cmp = Cmp(r, Op::v_cmp_f64, SCCondition::Lt, a, b);
      SCInst* nanB = Cmp(r, Op::v_cmp_f64, SCCondition::Neq, b, b);
      root = r.Op(Op::s_or_b64, {r.D(nanB), r.D(r.Op(Op::s_or_b64, {r.D(cmp), r.D(nanA)}, {}, lm))}, {}, lm);
    }
    r.b.Export(0, {r.D(Select(r, root, 0, 1))});
    r.b.Finish();
    r.ProductRowsBetween(117, 119);
    // Run applies the pass and gathers the program check's problems without interpreting anything,
    // so the checks below look only at structure.
    r.Run();
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // list.
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    EXPECT_EQ(CountOpcode(r.b.cfg, Op::s_or_b64) == 0, c.folds);
    if (c.folds) {
      SCInst* cmp = OnlyInst(r, Op::v_cmp_f64);
      ASSERT_TRUE(cmp);
      EXPECT_EQ(cmp->GetCondition(), static_cast<int32_t>(c.constant ? SCCondition::Nle : SCCondition::Nge));
      EXPECT_EQ(CountOpcode(r.b.cfg, Op::v_cmp_f64), 1u);
    }
  }
}

// Only conditions 3 to 6 have an unordered counterpart, at 14 - c: 3 gives 11 and 6 gives 8. The
// mapping is one-way, so 8 to 11 give -1 like the rest.
TEST(PatternsCompareOrNan, UnorderedConditionTable) {
  const int32_t want[] = {-1, -1, -1, 11, 10, 9, 8, -1, -1, -1, -1, -1, -1};
  for (int32_t c = 0; c < 13; ++c) EXPECT_EQ(UnorderedCondition(c), want[c]) << c;
  // Values outside 0..12 must give -1 as well, on both sides of the range.
  EXPECT_EQ(UnorderedCondition(-1), -1);
  EXPECT_EQ(UnorderedCondition(13), -1);
  EXPECT_EQ(UnorderedCondition(INT32_MAX), -1);
}

// ---- Reassociation ----

TEST(PatternsReassociation, ConstantsMoveOutOfShiftsAndMultiplies) {
  // The rewrite turns (x + a) op h into (x op h) + (a op h), with the second part computed at
  // compile time as `addend`. This holds modulo 2^32 for shifts by h and for multiplies.
  struct Case {
    const char* what;
    Op root;
    uint32_t a, h;
    bool addConstantFirst;
    // For a shift this makes the sum the shift amount, h << (x + a), which does not distribute
    // over the add. For a multiply the order makes no difference.
    bool rootConstantFirst;
    bool addUsedElsewhere;
    bool folds;
    uint32_t addend;
    bool inDomain;  // x, a and x + a within the 24-bit rows' range
  };
  // Worked addends: 3 << 4 is 48, and a shift by 36 uses 36 & 31 = 4 and gives the same.
  // 0x80000000 * 2 wraps to 0. As a signed 24-bit factor 0x00FFFFFF is -1, so 5 times it is
  // 0xFFFFFFFB; unsigned it stays 0xFFFFFF. 0x01000001 * 2 must give 0x02000002: cutting the
  // addend's first factor to 24 bits would give 2.
  const Case cases[] = {
      {"shift", Op::v_lshl_b32, 3, 4, false, false, false, true, 48, true},
      {"shift by 36", Op::v_lshl_b32, 3, 36, false, false, false, true, 48, true},
      {"constant first in the add", Op::v_lshl_b32, 3, 4, true, false, false, true, 48, true},
      {"shift amount first stays", Op::v_lshl_b32, 3, 4, false, true, false, false, 0, true},
      {"add with another use", Op::v_lshl_b32, 3, 4, false, false, true, false, 0, true},
      {"32-bit multiply wraps", Op::v_mul_lo_u32, 0x80000000u, 2, false, false, false, true, 0, true},
      {"signed 32-bit multiply, constant first", Op::v_mul_lo_i32, 7, 3, false, true, false, true, 21, true},
      {"24-bit signed by -1", Op::v_mul_i32_i24, 5, 0x00FFFFFFu, false, false, false, true, 0xFFFFFFFBu, true},
      {"24-bit unsigned", Op::v_mul_u32_u24, 5, 0x00FFFFFFu, false, false, false, true, 5u * 0xFFFFFFu, true},
      {"the addend keeps 32 bits", Op::v_mul_i32_i24, 0x01000001u, 2, false, false, false, true, 0x02000002u,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    SCOperand* x = r.D(r.b.laneInput);
    // Keeps x to 22 bits. With a = 5 the sum is at most 0x400004, below the signed 24-bit limit
    // 0x7FFFFF, so a 24-bit multiply sees the whole sum.
    if (c.inDomain) x = r.D(r.Op(Op::v_and_b32, {x, nullptr}, {0x3FFFFFu}));
    SCInst* add = c.addConstantFirst ? r.Op(Op::v_add_i32, {nullptr, x}, {c.a}) : r.Op(Op::v_add_i32, {x, nullptr}, {c.a});
    SCInst* root =
        c.rootConstantFirst ? r.Op(c.root, {nullptr, r.D(add)}, {c.h}) : r.Op(c.root, {r.D(add), nullptr}, {c.h});
    std::vector<SCOperand*> out = {r.D(root)};
    // The export gives the add a second use. It would have to stay anyway, so the rewrite would
    // not save it.
    if (c.addUsedElsewhere) out.push_back(r.D(add));
    r.b.Export(0, out);
    r.b.Finish();
    r.ProductRowsBetween(120, 123);
    if (c.inDomain) {
      r.ExpectEquivalentAfterPass();
    } else {
      // Here x or the sum may not fit in 24 bits, and the two forms may then give different
      // results. Only the program check and the structure are tested.
      r.Run();
      EXPECT_TRUE(r.problems.empty());
    }
    EXPECT_EQ(r.applied, c.folds ? 1u : 0u);
    if (!c.folds) continue;
    // OnlyInst returns the last match, which is the new add placed after the shift or multiply.
    SCInst* last = OnlyInst(r, Op::v_add_i32);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->GetSrcOperand(1)->valueLow, c.addend);
    SCInst* t = last->GetSrcOperand(0)->definer;
    ASSERT_TRUE(t);
    EXPECT_EQ(t->opcode, c.root);
    // Compares operand pointers: the new operation must read the very x the old add read. It is in
    // source 0 even when the old root had its constant first.
    EXPECT_EQ(t->GetSrcOperand(0), x);
  }
}

// Calls the helper directly, without a program. It also covers factors with bits above 24:
// 0xFF800000 keeps its value as a sign-extended 24-bit number, while 0xFFFFFFFF is cut to 0xFFFFFF
// in the unsigned form.
TEST(PatternsReassociation, AddendTable) {
  EXPECT_EQ(ReassociatedAddend(Reassociation::Lshl, 3, 36), 48u);
  EXPECT_EQ(ReassociatedAddend(Reassociation::Mul32, 0x80000000u, 2), 0u);
  EXPECT_EQ(ReassociatedAddend(Reassociation::MulI24, 5, 0x00FFFFFFu), 0xFFFFFFFBu);
  EXPECT_EQ(ReassociatedAddend(Reassociation::MulI24, 5, 0xFF800000u), 5u * 0xFF800000u);
  EXPECT_EQ(ReassociatedAddend(Reassociation::MulU24, 5, 0xFFFFFFFFu), 5u * 0xFFFFFFu);
}

}  // namespace
}  // namespace orv::sc::testing
