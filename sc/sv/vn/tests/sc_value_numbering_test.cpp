// Value numbering of the scalar/vector program: which instructions share a
// number, which blocks can execute, what the rules rewrite, what the finish
// step removes; then random programs with loops, ifs and constants export
// the same values in the interpreter before and after, the program check
// holding after.
#include "sc/sv/vn/sc_value_numbering.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/vn/sc_block_vn.h"
#include "sc/sv/vn/sc_prune_blocks.h"
#include "sc/sv/vn/sc_vn_pass.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;
using P = ProgramBuilder;

// Goes through the instruction's own property record. A missing record and a record without a
// value both give kSCVNNone, so a test can tell an instruction that was never numbered from one
// that was.
int32_t Number(const SCInst* inst) {
  const SC_VNInstProp* p = SCVNInstProp(inst);
  return p && p->value ? p->value->number : kSCVNNone;
}

// Reads the flag from the instruction itself, so the instruction must still exist: ask before
// pruning deletes its block.
bool Live(const SCInst* inst) { return (inst->flags & kSCInstRemoved) == 0; }

// Counts by walking the blocks the program has now, not a saved list of pointers, so it can also
// be called after pruning has destroyed instructions that a test still points to.
int32_t LiveInstructions(const SCCFG* cfg) {
  int32_t n = 0;
  for (const DListNode* x = cfg->blocks.head.next; x != cfg->blocks.End(); x = x->next)
    for (const SCInst* i = static_cast<const SCBlock*>(x)->FirstInst(); i; i = SCBlock::Next(i)) n += Live(i) ? 1 : 0;
  return n;
}

// Both sources are set before the instruction is emitted, and they stay in the order given; the
// swapped-sources case depends on that.
SCInst* VecInt(P& p, O op, SCOperand* a, SCOperand* b) {
  SCInst* inst = p.f.Def(SCOperandKind::VirtualVector, op);
  inst->SetSrcOperand(0, a, p.f.C());
  inst->SetSrcOperand(1, b, p.f.C());
  return p.Emit(inst);
}

// The immediate is raw bits and goes in source 1. Tests that later read
// GetSrcOperand(1)->valueLow, such as DistributeOverAdd, start from this layout.
SCInst* VecImm(P& p, O op, SCOperand* a, uint32_t imm) {
  SCInst* inst = p.f.Def(SCOperandKind::VirtualVector, op);
  inst->SetSrcOperand(0, a, p.f.C());
  inst->SetSrcImmed(1, imm, p.f.C());
  return p.Emit(inst);
}

// The operand source `i` of the export reads after the pass.
const SCOperand* ExportSrc(const SCBlock* b, uint32_t i) {
  // Stops at the first export of the block, so with several exports in one block only the first
  // can be looked at. Callers pass p.cur, the block the builder was in when the export was
  // emitted. A block without an export gives null.
  for (const SCInst* inst = b->FirstInst(); inst; inst = SCBlock::Next(inst))
    if (inst->opcode == O::exp) return inst->GetSrcOperand(i);
  return nullptr;
}

// The builder callback emits two instructions into a fresh program and returns them; `same` says
// whether numbering must give both one number.
struct NumberingCase {
  const char* what;
  std::function<std::pair<SCInst*, SCInst*>(P&)> build;
  bool same;
};

TEST(SCValueNumberingTest, WhichInstructionsShareANumber) {
  const NumberingCase cases[] = {
      {"equal adds",
       [](P& p) {
         // The two adds share opcode, operands and source order, so nothing is left to tell them
         // apart.
         SCOperand* a = P::D(p.laneInput);
         SCOperand* b = P::D(p.Scalar(O::s_mov_b32, nullptr, 7));
         return std::make_pair(VecInt(p, O::v_add_i32, a, b), VecInt(p, O::v_add_i32, a, b));
       },
       true},
      {"swapped sources",
       [](P& p) {
         // Integer addition gives the same sum either way round, yet the case expects two numbers:
         // the order of the sources counts in the match.
         SCOperand* a = P::D(p.laneInput);
         SCOperand* b = P::D(p.laneFloat);
         return std::make_pair(VecInt(p, O::v_add_i32, a, b), VecInt(p, O::v_add_i32, b, a));
       },
       false},
      {"no sources",
       [](P& p) {
         // With no sources, the two clock reads look identical by opcode and operands, but the
         // second may return a later time. Sharing a number would let one stand for the other.
         SCInst* t1 = p.Emit(p.f.Def(SCOperandKind::VirtualScalar, O::s_memtime));
         SCInst* t2 = p.Emit(p.f.Def(SCOperandKind::VirtualScalar, O::s_memtime));
         return std::make_pair(t1, t2);
       },
       false},
      {"buffer loads at other offsets",
       [](P& p) {
         // Both loads read this one resource and the same address register, which leaves the
         // offset as their only difference.
         SCOperand* res = P::D(p.Emit(p.f.Def(SCOperandKind::VirtualScalar, O::init_opnd)));
         auto load = [&](int32_t offset) {
           auto* l = static_cast<SCInstMemBuf*>(p.f.Def(SCOperandKind::VirtualVector, O::buffer_load_dword));
           l->SetSrcOperand(0, P::D(p.laneInput), p.f.C());
           l->SetSrcOperand(1, res, p.f.C());
           // The offset is a field of the instruction and not a source. A match on opcode and
           // sources alone would take the loads at 0 and 4 for the same value.
           l->offset = offset;
           return p.Emit(l);
         };
         // Emitted in a statement of its own because C++ does not fix the order in which call
         // arguments are evaluated; the load at 0 thus comes first in the block.
         SCInst* a = load(0);
         return std::make_pair(a, load(4));
       },
       false},
      {"equal buffer loads",
       [](P& p) {
         SCOperand* res = P::D(p.Emit(p.f.Def(SCOperandKind::VirtualScalar, O::init_opnd)));
         auto load = [&] {
           SCInst* l = p.f.Def(SCOperandKind::VirtualVector, O::buffer_load_dword);
           l->SetSrcOperand(0, P::D(p.laneInput), p.f.C());
           l->SetSrcOperand(1, res, p.f.C());
           return p.Emit(l);
         };
         // The counterpart of the case above: resource, address and offset all agree here, so the
         // loads must share a number.
         SCInst* a = load();
         return std::make_pair(a, load());
       },
       true},
      {"lane-mask compares of two blocks",
       [](P& p) {
         SCOperand* lane = P::D(p.laneFloat);
         // The header's compare dominates the one in the arm and reads the same sources. The
         // numbers must still differ, since a lane mask depends on which lanes are active in the
         // block that computes it.
         SCInst* a = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, lane, 3.0f);
         SCInst* b = nullptr;
         p.IfElse(P::D(a), [&] { b = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, lane, 3.0f); }, [] {});
         return std::make_pair(a, b);
       },
       false},
      {"immediates of other types",
       [](P& p) {
         SCOperand* lane = P::D(p.laneInput);
         // Float and integer readings of the bits 1.0f.
         SCInst* a = p.Emit(p.f.Def(SCOperandKind::VirtualVector, O::v_max_f32));
         a->SetSrcOperand(0, lane, p.f.C());
         a->SetSrcImmed(1, 0x3F800000u, p.f.C());
         SCInst* b = p.Emit(p.f.Def(SCOperandKind::VirtualVector, O::v_max_i32));
         b->SetSrcOperand(0, lane, p.f.C());
         b->SetSrcImmed(1, 0x3F800000u, p.f.C());
         // Different opcodes differ anyway; the constants must too.
         return std::make_pair(a, b);
       },
       false},
  };
  for (const NumberingCase& c : cases) {
    P p;
    auto [a, b] = c.build(p);
    // Exporting both gives each instruction a reader, whichever case built them.
    p.Export(0, {P::D(a), P::D(b)});
    p.Finish();
    SCRunBlockValueNumbering(p.cfg);
    // Checked before the comparison because two instructions without a number would both read
    // kSCVNNone, compare equal and pass a case that expects sharing.
    ASSERT_NE(Number(a), kSCVNNone) << c.what;
    ASSERT_NE(Number(b), kSCVNNone) << c.what;
    EXPECT_EQ(Number(a) == Number(b), c.same) << c.what << "\n" << SCListProgram(p.cfg);
  }
}

// Takes one constant as the reference and then changes one argument at a time: the type, the size,
// the lowest bit. Each change must give another number, while the same three arguments must give
// the same number again.
TEST(SCValueNumberingTest, ConstantNumbersByBitsTypeAndSize) {
  P p;
  p.Finish();
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  const int32_t f4 = vn->ConstantNumber(0x3F800000u, 1, 4);
  // Constants get numbers of -3 or below.
  EXPECT_LE(f4, -3);
  EXPECT_EQ(vn->ConstantNumber(0x3F800000u, 1, 4), f4);
  EXPECT_NE(vn->ConstantNumber(0x3F800000u, 2, 4), f4);
  EXPECT_NE(vn->ConstantNumber(0x3F800000u, 1, 8), f4);
  EXPECT_NE(vn->ConstantNumber(0x3F800001u, 1, 4), f4);
}

// An if/else whose header ends with `op` on the immediates `a`, `b`:
// which arms may run.
struct BranchCase {
  O op;
  // Source 0. The if_th opcodes read all 64 bits as a lane mask; for the others the test passes on
  // only the low 32.
  uint64_t a;
  int64_t b;  // -1: a lane-dependent second source
  bool thenRuns, elseRuns;
};

// Each case builds one if/else and checks two things for each arm: whether its block is marked
// executable, and whether the instruction in it got a number.
TEST(SCValueNumberingTest, ExecutableArmsOfConstantBranches) {
  const BranchCase cases[] = {
      {O::if_wv_bit0, 0, 0, true, false},
      {O::if_wv_bit1, 0, 0, false, true},
      {O::if_wv_bit1, 2, 1, true, false},
      {O::if_wv_bit1, 2, 0, false, true},  // bit 0 of 2 is clear
      {O::if_wv_bit0, 2, -1, true, true},  // which bit is not known
      {O::if_th_bit1, ~0ull, 0, true, false},
      {O::if_th_bit1, 1, 0, true, true},  // lane 0 one way, the rest the other
      {O::if_th_bit0, 0, 0, true, false},
      {O::if_wv_i32, 3, 5, true, false},  // 3 < 5
      {O::if_wv_i32, 7, 5, false, true},
      {O::if_wv_vccz, 0, 0, true, false},
      {O::if_wv_vccnz, 0, 0, false, true},
  };
  for (const BranchCase& c : cases) {
    P p;
    SCInst *inThen = nullptr, *inElse = nullptr;
    SCBlock *thenBlock = nullptr, *elseBlock = nullptr;
    p.IfElseWith(
        [&] {
          auto* t = static_cast<SCInstInternalCF*>(p.f.New(c.op));
          // These two test a whole lane mask, one bit per lane, so the immediate must be 64 bits
          // wide. With all bits set every lane agrees and one arm runs; with the value 1, lane 0
          // disagrees with the rest and both arms must stay executable.
          if (c.op == O::if_th_bit1 || c.op == O::if_th_bit0) {
            t->SetSrcImmed64(0, static_cast<uint32_t>(c.a), static_cast<uint32_t>(c.a >> 32), p.f.C());
          } else {
            t->SetSrcImmed(0, static_cast<uint32_t>(c.a), p.f.C());
            if (c.b >= 0) {
              t->SetSrcImmed(1, static_cast<uint32_t>(c.b), p.f.C());
            } else {
              // A register whose value numbering cannot know. The value 2 has both clear and set
              // bits, so the tested bit could be either one and neither arm may be ruled out.
              t->SetSrcOperand(1, P::D(p.laneInput), p.f.C());
            }
          }
          // The if_wv_i32 cases rest on this: 3 < 5 holds and runs the then arm, 7 < 5 fails and
          // runs the else arm.
          t->condition = static_cast<int32_t>(SCCondition::Lt);
          p.cfg->Pin(p.Emit(t));
        },
        [&] {
          // Saved while the arm is being built, when p.cur is the arm's own block; afterwards the
          // builder has moved on.
          thenBlock = p.cur;
          // The arms add 1 and 2, so their results differ and the phi at the join has two distinct
          // sources.
          inThen = VecImm(p, O::v_add_i32, P::D(p.laneInput), 1);
        },
        [&] {
          elseBlock = p.cur;
          inElse = VecImm(p, O::v_add_i32, P::D(p.laneInput), 2);
        });
    p.Export(0, {P::D(p.Phi(p.lastJoin, {P::D(inThen), P::D(inElse)}))});
    p.Finish();
    SCRunBlockValueNumbering(p.cfg);
    const std::string what = std::string(SCRow(c.op).mnemonic) + " " + std::to_string(c.a);
    EXPECT_EQ(SCVNBlockExecutable(thenBlock), c.thenRuns) << what;
    EXPECT_EQ(SCVNBlockExecutable(elseBlock), c.elseRuns) << what;
    // A block that cannot run is never numbered.
    EXPECT_EQ(Number(inThen) != kSCVNNone, c.thenRuns) << what;
    EXPECT_EQ(Number(inElse) != kSCVNNone, c.elseRuns) << what;
  }
}

// A loop of 0 trips never runs its body, and a header judged by its entry values alone could leave
// the body unmarked. The numbering must mark all successors of a loop header regardless.
TEST(SCValueNumberingTest, LoopHeaderMakesEverySuccessorExecutable) {
  P p;
  std::vector<SCOperand*> carried{P::D(p.laneFloat)};
  P::Loop loop = p.CountedLoop(0, &carried, [&] {
    carried[0] = P::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f}));
  });
  p.Export(0, carried);
  p.Finish();
  SCRunBlockValueNumbering(p.cfg);
  for (uint32_t i = 0; i < loop.header->SuccCount(); ++i)
    EXPECT_TRUE(SCVNBlockExecutable(SCBlockSuccessor(loop.header, static_cast<int32_t>(i))));
}

// A loop phi whose value the back edge passes on unchanged is its entry
// value: the optimistic rounds see it, and the phi goes.
TEST(SCValueNumberingTest, LoopPhiTakesItsEntryValue) {
  P p;
  SCOperand* lane = P::D(p.laneFloat);
  // Both carried values start as the same operand. In the body the first only passes through a
  // copy, while the second changes on every trip, so just one of the two phis can be replaced.
  std::vector<SCOperand*> carried{lane, lane};
  SCInst* sum = nullptr;
  p.CountedLoop(3, &carried, [&] {
    // carried[0] passes through a copy; carried[1] grows.
    carried[0] = P::D(p.Vec(O::v_mov_b32, {carried[0]}));
    sum = p.Vec(O::v_add_f32, {carried[1], carried[0]});
    carried[1] = P::D(sum);
  });
  p.Export(0, carried);
  p.Finish();
  // The pass rewrites the program in place, so the reference run has to happen before numbering.
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "");
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  // Zero means that the numbers of every loop settled within the default round limit;
  // RandomProgramsKeepTheirResults lowers the limit to 1 to get the opposite.
  EXPECT_EQ(vn->UnsettledComponents(), 0);
  SCEndValueNumbering(vn);
  // The sum reads the lane value itself.
  EXPECT_EQ(sum->GetSrcOperand(1), lane) << SCListProgram(p.cfg);
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  const SCInterpreter after = p.Run();
  ASSERT_EQ(after.Error(), "");
  EXPECT_TRUE(after.Exports() == before.Exports());
}

// The loop counter is 0 in the first optimistic round; that guess must not
// survive into the final numbering of what reads it after the loop.
TEST(SCValueNumberingTest, OptimisticConstantsDoNotOutliveTheRounds) {
  P p;
  std::vector<SCOperand*> carried{P::D(p.laneFloat)};
  P::Loop loop = p.CountedLoop(4, &carried, [&] {
    carried[0] = P::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {1.0f}));
  });
  // Reads the counter after the loop. If the guess of 0 outlived the first round, this add would
  // fold to 0 + 100 = 100, which is wrong after 4 trips.
  SCInst* use = p.Emit(p.f.Def(SCOperandKind::VirtualScalar, O::s_add_i32));
  use->SetSrcOperand(0, P::D(loop.counter), p.f.C());
  use->SetSrcImmed(1, 100, p.f.C());
  // Turns the integer into a float for the export, so that a wrongly folded sum also shows up when
  // the two runs are compared.
  SCInst* v = p.Vec(O::v_cvt_f32_i32, {P::D(use)});
  p.Export(0, {P::D(v), carried[0]});
  p.Finish();
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "") << SCListProgram(p.cfg);
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  EXPECT_TRUE(Live(use));
  // Holds when the counter has no known-value record at all as well as when it has one that is not
  // a constant.
  EXPECT_EQ(SCVNGetKnownValue(P::D(loop.counter)) && SCVNGetKnownValue(P::D(loop.counter))->constant.isConstant,
            false);
  SCEndValueNumbering(vn);
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  const SCInterpreter after = p.Run();
  ASSERT_EQ(after.Error(), "") << SCListProgram(p.cfg);
  EXPECT_TRUE(after.Exports() == before.Exports()) << SCListProgram(p.cfg);
}

TEST(SCValueNumberingTest, ConstantSelects) {
  struct Case {
    // The two halves of the 64-bit lane mask in source 0. A clear bit selects source 1 and a set
    // bit source 2, so all ones in the low half with zero in the high half mixes both sources
    // across the lanes, and the select must stay.
    uint32_t low, high;
    bool negate;
    int32_t picks;  // 0: unchanged, else the source read
  };
  const Case cases[] = {
      {0xFFFFFFFFu, 0, false, 0},
      {0xFFFFFFFFu, 0xFFFFFFFFu, false, 2},
      {0, 0, false, 1},
      {0xFFFFFFFFu, 0xFFFFFFFFu, true, 2},
  };
  for (const Case& c : cases) {
    P p;
    SCOperand* one = P::D(p.laneFloat);
    // Twice the other source, hence a different value: reading the wrong source cannot go
    // unnoticed.
    SCOperand* two = P::D(p.Vec(O::v_mul_f32, {one, nullptr}, {2.0f}));
    SCInst* sel = p.f.Def(SCOperandKind::VirtualVector, O::v_cndmask_b32);
    sel->SetSrcImmed64(0, c.low, c.high, p.f.C());
    sel->SetSrcOperand(1, one, p.f.C());
    sel->SetSrcOperand(2, two, p.f.C());
    // The modifier sits on source 2 only, the one an all-ones mask selects. Replacing the result
    // by the plain operand would lose the sign.
    sel->SetSrcNeg(2, c.negate);
    p.Emit(sel);
    SCOperand* result = P::D(sel);
    p.Export(0, {result});
    p.Finish();
    SCEndValueNumbering(SCRunBlockValueNumbering(p.cfg));
    const SCOperand* read = ExportSrc(p.cur, 0);
    if (c.picks == 0) {
      EXPECT_TRUE(Live(sel));
      EXPECT_EQ(read, result);
    } else if (c.negate) {
      // A move of the selected source that keeps the modifier.
      EXPECT_FALSE(Live(sel));
      // Unlike the plain case, the export still reads the same result register; what changes is
      // the instruction that defines it.
      ASSERT_EQ(read, result);
      const SCInst* mov = result->definer;
      EXPECT_EQ(mov->opcode, O::v_mov_b32);
      EXPECT_EQ(mov->GetSrcOperand(0), two);
      EXPECT_TRUE(mov->GetSrcNeg(0));
    } else {
      EXPECT_FALSE(Live(sel));
      EXPECT_EQ(read, c.picks == 2 ? two : one);
    }
  }
}

// The register read is offset / 4 + index. Index 1 at offset 4 gives part 2, and index -1 at
// offset 4 gives part 0. Index 2 at offset 4 gives part 3 and index -1 at offset 0 gives part -1;
// both lie outside the three parts, so the read must stay.
TEST(SCValueNumberingTest, RelativeReadsOfAMergedArray) {
  struct Case {
    uint32_t index;
    uint16_t offset;
    int32_t reads;  // the merge source read, or -1: unchanged
  };
  const Case cases[] = {
      {1, 0, 1}, {1, 4, 2}, {0, 8, 2}, {2, 4, -1}, {0xFFFFFFFFu, 0, -1}, {0xFFFFFFFFu, 4, 0},
  };
  for (const Case& c : cases) {
    P p;
    std::vector<SCInst*> parts;
    SCInst* merge = p.f.Def(SCOperandKind::VirtualVector, O::merge);
    for (uint32_t i = 0; i < 3; ++i) {
      // Each part adds another amount to the lane input, so the parts have different numbers and
      // the operand the export ends up with tells which one was chosen.
      parts.push_back(VecImm(p, O::v_add_i32, P::D(p.laneInput), i + 1));
      merge->SetSrcOperand(i, P::D(parts.back()), p.f.C());
    }
    // Three parts of 4 bytes. The read below takes a 4-byte slice at a byte offset of up to 8,
    // which must lie within this size.
    P::D(merge)->size = 12;
    p.Emit(merge);
    SCInst* read = p.f.Def(SCOperandKind::VirtualVector, O::v_movrels_b32);
    // The read names only one 4-byte slice; the index in source 1 then moves it by whole
    // registers, backwards too when the index is negative.
    read->SetSrcOperandPart(0, P::D(merge), c.offset, 4, p.f.C());
    read->SetSrcImmed(1, c.index, p.f.C());
    p.Emit(read);
    SCOperand* d = P::D(read);
    p.Export(0, {d});
    p.Finish();
    SCEndValueNumbering(SCRunBlockValueNumbering(p.cfg));
    const std::string what = std::to_string(c.index) + " at " + std::to_string(c.offset);
    EXPECT_EQ(Live(read), c.reads < 0) << what;
    EXPECT_EQ(ExportSrc(p.cur, 0), c.reads < 0 ? d : P::D(parts[static_cast<size_t>(c.reads)])) << what;
  }
}

// A relative write at a known index: the addressed register reads the
// value, the others their old values; an index that addresses none leaves
// every old value; a result without its old value keeps the write.
TEST(SCValueNumberingTest, RelativeWritesAtAKnownIndex) {
  // First of three consecutive register numbers. The addressed register is found by distance from
  // this base: index 2 means 5002, the third result.
  constexpr int32_t kBase = 5000;
  struct Case {
    const char* what;
    uint32_t index;
    uint32_t oldValues;  // old-value sources given, one per result when 3
    bool constantIndex;
    int32_t reads[3];  // per result: -1 the value, k old value k; empty: unchanged
    bool folds;
  };
  const Case cases[] = {
      {"index 0", 0, 3, true, {-1, 1, 2}, true},
      {"index 2", 2, 3, true, {0, 1, -1}, true},
      {"index past the results", 7, 3, true, {0, 1, 2}, true},
      {"negative index", 0xFFFFFFFFu, 3, true, {0, 1, 2}, true},
      {"an old value missing", 0, 2, true, {}, false},
      {"index unknown", 0, 3, false, {}, false},
  };
  for (const Case& c : cases) {
    P p;
    SCOperand* value = P::D(VecImm(p, O::v_add_i32, P::D(p.laneInput), 100));
    std::vector<SCOperand*> old;
    for (uint32_t i = 0; i < c.oldValues; ++i) old.push_back(P::D(VecImm(p, O::v_add_i32, P::D(p.laneInput), i + 1)));
    SCInst* write = p.f.New(O::v_movreld_b32);
    // Destination 0 names the base register, and the three results follow as destinations 1 to 3.
    // That is why the results are fetched with i + 1 below.
    write->SetDstReg(p.f.C(), 0, SCOperandKind::VirtualVector, kBase, 4);
    for (uint32_t i = 0; i < 3; ++i)
      write->SetDstReg(p.f.C(), i + 1, SCOperandKind::VirtualVector, kBase + static_cast<int32_t>(i), 4);
    write->SetSrcOperand(0, value, p.f.C());
    if (c.constantIndex) {
      write->SetSrcImmed(1, c.index, p.f.C());
    } else {
      write->SetSrcOperand(1, P::D(p.laneInput), p.f.C());
    }
    // Old values follow the value and the index, so old value i is source i + 2. With only two
    // given, the third result has no old value to fall back on and the write cannot be taken
    // apart.
    for (uint32_t i = 0; i < c.oldValues; ++i) write->SetSrcOperand(i + 2, old[i], p.f.C());
    p.Emit(write);
    std::vector<SCOperand*> results;
    for (uint32_t i = 0; i < 3; ++i) results.push_back(write->GetDstOperand(i + 1));
    p.Export(0, results);
    p.Finish();
    SCEndValueNumbering(SCRunBlockValueNumbering(p.cfg));
    EXPECT_EQ(Live(write), !c.folds) << c.what;
    // When the write folds, its results disappear as operands of the export. For index 2 the three
    // sources become old value 0, old value 1 and the written value; for index 7 they are the
    // three old values. Without a fold the export still reads the write's own results.
    for (uint32_t i = 0; i < 3; ++i) {
      const SCOperand* expected =
          !c.folds ? results[i] : (c.reads[i] < 0 ? value : old[static_cast<size_t>(c.reads[i])]);
      EXPECT_EQ(ExportSrc(p.cur, i), expected) << c.what << ", result " << i;
    }
  }
}

// A loop phi that passes its entry constant round unchanged is that
// constant: the rounds number it so, and its readers take the immediate.
TEST(SCValueNumberingTest, LoopPhiOfAConstantIsTheConstant) {
  P p;
  SCInst* mov = p.f.Def(SCOperandKind::VirtualVector, O::v_mov_b32);
  mov->SetSrcImmed(0, 7, p.f.C());
  SCOperand* seven = P::D(p.Emit(mov));
  // The body never assigns carried[0], so its phi gets 7 from the entry and itself from the back
  // edge. carried[1] grows and keeps the loop from being trivial.
  std::vector<SCOperand*> carried{seven, P::D(p.laneInput)};
  SCInst* use = nullptr;
  SCInst* phi = nullptr;
  p.CountedLoop(3, &carried, [&] {
    // Inside the body the carried operands are the loop phis, so the definer is the phi itself. It
    // is kept here to check later that it is gone.
    phi = carried[0]->definer;
    use = VecInt(p, O::v_add_i32, carried[1], carried[0]);
    carried[1] = P::D(use);
  });
  p.Export(0, carried);
  p.Finish();
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "");
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  EXPECT_EQ(vn->UnsettledComponents(), 0);
  SCEndValueNumbering(vn);
  EXPECT_FALSE(Live(phi)) << SCListProgram(p.cfg);
  // Source 1 read the phi when it was built. After the pass it must hold the immediate 7 directly,
  // not the register of the move in front of the loop.
  const SCOperand* read = use->GetSrcOperand(1);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, SCOperandKind::Immediate) << SCListProgram(p.cfg);
  EXPECT_EQ(read->valueLow, 7u);
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  const SCInterpreter after = p.Run();
  ASSERT_EQ(after.Error(), "");
  EXPECT_TRUE(after.Exports() == before.Exports());
}

// A 24-bit unsigned field holds 0 to 0xFFFFFF, a signed one -2^23 to 2^23 - 1. Both factors must
// fit. The second is always 3 here, so the first decides.
TEST(SCValueNumberingTest, NarrowMultiplyOnlyWhatTheFieldHolds) {
  struct Case {
    O op;
    uint32_t a, b;
    bool narrows;
  };
  const Case cases[] = {
      {O::v_mul_lo_u32, 100, 200, true},
      {O::v_mul_lo_u32, 0xFFFFFF, 3, true},
      {O::v_mul_lo_u32, 0x1000000, 3, false},
      {O::v_mul_lo_i32, 0xFF800000u, 3, true},  // -2^23
      {O::v_mul_lo_i32, 0x800000, 3, false},    // 2^23 reads negative
      {O::v_mul_lo_i32, 0x7FFFFF, 3, true},
  };
  for (const Case& c : cases) {
    P p;
    // Numbering runs before the multiply exists. Otherwise the pass would meet a product of two
    // constants before the test could call NarrowMultiply on it directly.
    p.Finish();
    SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
    SCInst* mul = p.f.Def(SCOperandKind::VirtualVector, c.op);
    mul->SetSrcImmed(0, c.a, p.f.C());
    mul->SetSrcImmed(1, c.b, p.f.C());
    // The instruction is created after the pass, so nothing has attached a property record to it;
    // the test has to supply one before the direct call.
    mul->phaseData = ArenaMake<SC_VNInstProp>(p.cfg->PassArena());
    p.Emit(mul);
    SCOperand* d = P::D(mul);
    // Selects the table of final numbers. With the optimistic table a rule may only record what it
    // finds, as OptimisticFoldOnlyRecords shows, and this test expects a rewrite.
    vn->UseValidTable();
    EXPECT_EQ(vn->NarrowMultiply(mul), c.narrows) << SCRow(c.op).mnemonic << " " << c.a;
    // Looked up through the result operand because the narrow form may be another instruction that
    // has taken over the same result. When nothing narrows, the opcode must be the one the case
    // started with.
    EXPECT_EQ(d->definer->opcode,
              !c.narrows ? c.op : c.op == O::v_mul_lo_u32 ? O::v_mul_u32_u24 : O::v_mul_i32_i24);
  }
  // A register without a known value keeps the 32-bit form.
  P p;
  SCInst* mul = VecImm(p, O::v_mul_lo_u32, P::D(p.laneInput), 3);
  p.Export(0, {P::D(mul)});
  p.Finish();
  SCRunBlockValueNumbering(p.cfg);
  EXPECT_TRUE(Live(mul));
  EXPECT_EQ(mul->opcode, O::v_mul_lo_u32);
}

// (x + d) op b becomes (x op b) + (d op b), with the second part folded: 5 << 3 = 40 and 5 * 3 =
// 15. This holds in 32-bit wrapping arithmetic, but not for a multiply that cuts the sum to 24
// bits first.
TEST(SCValueNumberingTest, DistributeOverAdd) {
  struct Case {
    O op;
    uint32_t d, b;
    bool splits;
    uint32_t folded;  // the sum's immediate
  };
  const Case cases[] = {
      {O::v_lshl_b32, 5, 3, true, 40},
      {O::v_mul_lo_u32, 5, 3, true, 15},
      {O::v_mul_u32_u24, 5, 3, false, 0},  // reads 24 bits of the sum
      {O::v_mul_lo_u32, 0xFFFFFFFFu, 3, false, 0},  // d negative
  };
  for (const Case& c : cases) {
    P p;
    SCInst* add = VecImm(p, O::v_add_i32, P::D(p.laneInput), c.d);
    SCInst* inst = VecImm(p, c.op, P::D(add), c.b);
    SCOperand* d = P::D(inst);
    p.Export(0, {d});
    p.Finish();
    const SCInterpreter before = p.Run();
    ASSERT_EQ(before.Error(), "");
    SCEndValueNumbering(SCRunBlockValueNumbering(p.cfg));
    const std::string what = SCRow(c.op).mnemonic;
    EXPECT_EQ(!Live(inst), c.splits) << what;
    if (c.splits) {
      // The result operand survives with a new definer, so the export needs no change. Source 0 of
      // the new sum is the shift or multiply of x alone, and source 1 is the folded immediate.
      const SCInst* sum = d->definer;
      EXPECT_EQ(sum->opcode, O::v_add_i32) << what;
      EXPECT_EQ(sum->GetSrcOperand(1)->valueLow, c.folded) << what;
      EXPECT_EQ(sum->GetSrcOperand(0)->definer->opcode, c.op) << what;
    }
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
    const SCInterpreter after = p.Run();
    ASSERT_EQ(after.Error(), "");
    EXPECT_TRUE(after.Exports() == before.Exports()) << what;
  }
}

TEST(SCValueNumberingTest, ConstantFolding) {
  // v_cos_f32 and v_sin_f32 stay; an add folds; an 8-byte compare folds to
  // all ones or zero.
  P p;
  SCInst* cosine = p.Vec(O::v_cos_f32, {nullptr}, {0.0f});
  SCInst* sum = p.Vec(O::v_add_f32, {nullptr, nullptr}, {1.5f, 2.0f});
  // Both compares use the sources 1 and 2, so Lt is true and Gt is false in every lane.
  auto compare = [&](SCCondition cc) {
    auto* cmp = p.f.NewAs<SCInstVectorOpc>(O::v_cmp_i32);
    cmp->SetDstRegAutoSize(p.f.C(), 0, SCOperandKind::VirtualLaneMask,
                           NextVirtualRegister(p.f.C(), SCOperandKind::VirtualLaneMask));
    cmp->SetSrcImmed(0, 1, p.f.C());
    cmp->SetSrcImmed(1, 2, p.f.C());
    cmp->condition = static_cast<int32_t>(cc);
    return p.Emit(cmp);
  };
  SCInst* lt = compare(SCCondition::Lt);
  SCInst* gt = compare(SCCondition::Gt);
  // Its sources are results of other instructions and not immediates. It can only fold, to zero,
  // if the folds of the two compares have already reached its operands.
  SCInst* both = p.Emit(p.f.Def(SCOperandKind::VirtualLaneMask, O::s_and_b64));
  both->SetSrcOperand(0, P::D(lt), p.f.C());
  both->SetSrcOperand(1, P::D(gt), p.f.C());
  p.Export(0, {P::D(cosine), P::D(sum)});
  // Gives the combined mask a reader in the program, as the export does for the cosine and the
  // sum.
  p.TestLanes(P::D(both));
  p.Finish();
  SCRunBlockValueNumbering(p.cfg);
  EXPECT_TRUE(Live(cosine));
  EXPECT_FALSE(Live(sum));
  const SCOperand* read = ExportSrc(p.cur, 1);
  ASSERT_EQ(read->kind, SCOperandKind::Immediate);
  EXPECT_EQ(read->valueLow, 0x40600000u);  // 3.5f
  EXPECT_FALSE(Live(lt));
  EXPECT_FALSE(Live(gt));
  EXPECT_FALSE(Live(both));  // all ones and zero fold on
}

TEST(SCValueNumberingTest, OptimisticFoldOnlyRecords) {
  P p;
  SCInst* sum = p.Vec(O::v_add_f32, {nullptr, nullptr}, {1.5f, 2.0f});
  p.Export(0, {P::D(sum)});
  p.Finish();
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  // Built after the pass, which has already folded the program's own copy of this add. The rule
  // can then be called alone on an instruction it has not touched.
  SCInst* again = p.f.Def(SCOperandKind::VirtualVector, O::v_add_f32);
  again->SetSrcFloat(0, 1.5f, p.f.C());
  again->SetSrcFloat(1, 2.0f, p.f.C());
  again->phaseData = ArenaMake<SC_VNInstProp>(p.cfg->PassArena());
  SCBlockInsertBefore(p.cur, p.cur->FirstInst(), again);
  // The optimistic table is created first and then selected; FoldConstant acts according to the
  // table in use.
  vn->NewOptimisticTable();
  vn->UseOptimisticTable();
  vn->FoldConstant(again);
  // In an optimistic round a constant may still be a guess that a later round takes back, so the
  // fold must leave the instruction in place and only note 3.5f in the known value.
  EXPECT_TRUE(Live(again));
  const SC_VNKnownValue* k = SCVNGetKnownValue(P::D(again));
  ASSERT_NE(k, nullptr);
  EXPECT_TRUE(k->constant.isConstant);
  EXPECT_EQ(k->constant.words[0], 0x40600000u);
}

TEST(SCValueNumberingTest, PlainMovesGo) {
  P p;
  SCOperand* lane = P::D(p.laneFloat);
  SCInst* mov = p.Vec(O::v_mov_b32, {lane});
  // An integer 9 read by a float add below: the bits must arrive unchanged, with no conversion.
  SCInst* smov = p.Scalar(O::s_mov_b32, nullptr, 9);
  SCInst* use = p.Emit(p.f.Def(SCOperandKind::VirtualVector, O::v_add_f32));
  use->SetSrcOperand(0, P::D(mov), p.f.C());
  use->SetSrcOperand(1, P::D(smov), p.f.C());
  p.Export(0, {P::D(use)});
  p.Finish();
  SCEndValueNumbering(SCRunBlockValueNumbering(p.cfg));
  EXPECT_FALSE(Live(mov));
  EXPECT_FALSE(Live(smov));
  EXPECT_EQ(use->GetSrcOperand(0), lane);
  EXPECT_EQ(use->GetSrcOperand(1)->kind, SCOperandKind::Immediate);
  EXPECT_EQ(use->GetSrcOperand(1)->valueLow, 9u);
}

// One arm repeats a computation the entry block has already made, both arms make an equal one, and
// a flagged subtraction is repeated with and without its flag. The phis and exports keep all of
// them in use, so nothing can go merely for having no reader.
TEST(SCValueNumberingTest, FinishRemovesWhatADominatorComputes) {
  P p;
  SCOperand* lane = P::D(p.laneInput);
  SCOperand* f = P::D(p.laneFloat);
  SCInst* first = VecInt(p, O::v_xor_b32, lane, lane);
  auto* precise = static_cast<SCInstVectorAlu*>(p.Vec(O::v_sub_f32, {f, nullptr}, {0.5f}));
  // The flag protects the instruction that carries it from removal, but does not stop it from
  // replacing an equal, unflagged one.
  precise->flags |= kSCInstIrFloatFlag;
  SCInst *dominated = nullptr, *siblingA = nullptr, *siblingB = nullptr, *preciseAgain = nullptr,
         *plainAgain = nullptr;
  SCInst* mask = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, f, 20.0f);
  p.IfElse(
      P::D(mask),
      [&] {
        dominated = VecInt(p, O::v_xor_b32, lane, lane);
        // Equal to the or in the other arm. Neither arm dominates the other, so at run time one
        // result may not exist where the other is needed, and both must stay.
        siblingA = VecInt(p, O::v_or_b32, lane, lane);
        auto* a = static_cast<SCInstVectorAlu*>(p.Vec(O::v_sub_f32, {f, nullptr}, {0.5f}));
        a->flags |= kSCInstIrFloatFlag;
        preciseAgain = a;
        plainAgain = p.Vec(O::v_sub_f32, {f, nullptr}, {0.5f});
      },
      [&] { siblingB = VecInt(p, O::v_or_b32, lane, lane); });
  SCInst* uses = VecInt(p, O::v_add_i32, P::D(first), lane);
  SCOperand* joined = P::D(p.Phi(p.lastJoin, {P::D(dominated), P::D(siblingB)}));
  SCOperand* joinedA = P::D(p.Phi(p.lastJoin, {P::D(siblingA), P::D(siblingB)}));
  SCOperand* joinedF = P::D(p.Phi(p.lastJoin, {P::D(preciseAgain), P::D(precise)}));
  SCOperand* joinedP = P::D(p.Phi(p.lastJoin, {P::D(plainAgain), P::D(precise)}));
  p.Export(0, {P::D(uses), joined, joinedA, joinedF});
  p.Export(1, {joinedP});
  p.Finish();
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "");
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  // Runs on the finished numbering and must come before SCEndValueNumbering; the numbering is not
  // used after that call.
  SCRunRedundancyFinish(vn);
  SCEndValueNumbering(vn);
  EXPECT_TRUE(Live(first));
  EXPECT_FALSE(Live(dominated));
  EXPECT_TRUE(Live(siblingA));
  EXPECT_TRUE(Live(siblingB));
  EXPECT_TRUE(Live(precise));
  EXPECT_TRUE(Live(preciseAgain));  // flagged: never removed
  EXPECT_FALSE(Live(plainAgain));   // the flagged one stands for it
  const SCInst* phi = joined->definer;
  // The phi's then source named the removed xor; it must now read the equal one from the entry
  // block.
  EXPECT_EQ(phi->GetSrcOperand(0), P::D(first));
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  const SCInterpreter after = p.Run();
  ASSERT_EQ(after.Error(), "");
  EXPECT_TRUE(after.Exports() == before.Exports());
}

// Equal phis of one join merge; an equal phi of another join stays.
TEST(SCValueNumberingTest, FinishMergesEqualPhisOfOneBlock) {
  P p;
  SCOperand* lane = P::D(p.laneInput);
  SCOperand* f = P::D(p.laneFloat);
  SCInst *t = nullptr, *e = nullptr;
  // Each call builds one if/else and overwrites t and e with the results of its arms.
  auto arms = [&] {
    p.IfElse(
        P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, f, 20.0f)), [&] { t = VecImm(p, O::v_add_i32, lane, 1); },
        [&] { e = VecImm(p, O::v_add_i32, lane, 2); });
  };
  arms();
  SCInst* a = p.Phi(p.lastJoin, {P::D(t), P::D(e)});
  SCInst* b = p.Phi(p.lastJoin, {P::D(t), P::D(e)});
  // Saved before the second call replaces t and e. Both ifs test f < 20, so a lane that takes the
  // second then arm has run the first one too and holds a value for t1; the same goes for e1.
  SCInst* t1 = t;
  SCInst* e1 = e;
  arms();
  // Same sources as the first join's, in another block.
  SCInst* c = p.Phi(p.lastJoin, {P::D(t1), P::D(e1)});
  p.Export(0, {P::D(a), P::D(b), P::D(c)});
  p.Finish();
  const SCInterpreter before = p.Run();
  ASSERT_EQ(before.Error(), "");
  SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg);
  SCRunRedundancyFinish(vn);
  SCEndValueNumbering(vn);
  EXPECT_TRUE(Live(a));
  EXPECT_FALSE(Live(b));
  EXPECT_TRUE(Live(c));
  // The export's second source named b and must now read a, the equal phi that stays.
  EXPECT_EQ(ExportSrc(p.cur, 1), P::D(a));
  std::string problem;
  ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << problem;
  const SCInterpreter after = p.Run();
  ASSERT_EQ(after.Error(), "");
  EXPECT_TRUE(after.Exports() == before.Exports());
}

// ---- Random programs ----

struct RandomProgram {
  P& p;
  std::mt19937& rng;
  // Operands a new instruction may read at this point. The caller seeds each list with one lane
  // value, and Scoped never cuts below the size it found, so neither list becomes empty.
  std::vector<SCOperand*> ints, floats;
  // Instructions Repeat may copy. It is cut back together with the operand lists, because the
  // sources of an instruction from a closed arm are out of reach.
  std::vector<SCInst*> made;
  // The results of IntOp, FloatOp and Repeat, from every scope, never cut back. It serves only to
  // count removals afterwards.
  std::vector<SCInst*> all;

  // Needs n above zero. Taking the raw generator output modulo n keeps the programs the same on
  // every standard library, since the standard fixes what mt19937 returns but not how its
  // distributions work.
  uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
  SCOperand* Int() { return ints[Pick(static_cast<uint32_t>(ints.size()))]; }
  SCOperand* Float() { return floats[Pick(static_cast<uint32_t>(floats.size()))]; }

  void IntOp() {
    static constexpr O kOps[] = {O::v_add_i32, O::v_sub_i32, O::v_mul_lo_u32, O::v_and_b32, O::v_or_b32,
                                 O::v_xor_b32, O::v_max_i32, O::v_min_i32,    O::v_lshl_b32};
    const O op = kOps[Pick(std::size(kOps))];
    SCInst* inst = p.f.Def(SCOperandKind::VirtualVector, op);
    for (uint32_t i = 0; i < 2; ++i) {
      // One source in three is an immediate from 0 to 299. About one instruction in nine therefore
      // has two immediates and can fold outright.
      if (Pick(3) == 0) {
        inst->SetSrcImmed(i, Pick(300), p.f.C());
      } else {
        inst->SetSrcOperand(i, Int(), p.f.C());
      }
    }
    made.push_back(p.Emit(inst));
    all.push_back(inst);
    ints.push_back(P::D(inst));
  }
  void FloatOp() {
    static constexpr O kOps[] = {O::v_add_f32, O::v_sub_f32, O::v_mul_f32, O::v_max_f32, O::v_min_f32};
    const O op = kOps[Pick(std::size(kOps))];
    // A null source stands for an immediate. Source 0 is one about once in four and source 1 once
    // in three, so roughly one operation in twelve is wholly constant.
    std::vector<SCOperand*> srcs{Pick(4) ? Float() : nullptr, Pick(3) ? Float() : nullptr};
    SCInst* inst = p.Vec(op, srcs, {static_cast<float>(Pick(9)) * 0.5f, static_cast<float>(Pick(9)) - 4.0f});
    made.push_back(inst);
    all.push_back(inst);
    floats.push_back(P::D(inst));
  }
  // Gives the pass moves to see through: a float register copy, or a scalar constant from 0 to 49.
  // Copies enter neither `made` nor `all`, so they are not repeated, and the count over `all`
  // leaves them out.
  void Copy() {
    if (Pick(2)) {
      floats.push_back(P::D(p.Vec(O::v_mov_b32, {Float()})));
    } else {
      SCInst* c = p.Scalar(O::s_mov_b32, nullptr, Pick(50));
      ints.push_back(P::D(c));
    }
  }
  // Again an instruction made before, with the same sources.
  void Repeat() {
    if (made.empty()) return;
    SCInst* old = made[Pick(static_cast<uint32_t>(made.size()))];
    SCInst* inst = p.f.Def(SCOperandKind::VirtualVector, old->opcode);
    // Same opcode and same sources as the older instruction make it a candidate for a shared
    // number. Its sources can be read here because Scoped has already dropped instructions from
    // scopes that ended.
    for (uint32_t i = 0; i < old->SrcCount(); ++i) inst->CopySrcFrom(i, old, i, p.f.C());
    all.push_back(p.Emit(inst));
    (old->opcode == O::v_add_f32 || old->opcode == O::v_sub_f32 || old->opcode == O::v_mul_f32 ||
             old->opcode == O::v_max_f32 || old->opcode == O::v_min_f32
         ? floats
         : ints)
        .push_back(P::D(inst));
  }

  // Values made inside an arm or a loop do not dominate what follows.
  void Scoped(const std::function<void()>& body) {
    // Remembers the three sizes and shrinks back to them after the body. This works because the
    // bodies only append to these lists.
    const size_t ni = ints.size(), nf = floats.size(), nm = made.size();
    body();
    ints.resize(ni);
    floats.resize(nf);
    made.resize(nm);
  }

  void Statements(int depth) {
    const uint32_t n = 1 + Pick(5);
    for (uint32_t k = 0; k < n; ++k) {
      // At depth 0 the pick stops at 4, which leaves copies, operations and repeats, so the
      // recursion ends. Above that, two kinds in nine give an if and two a loop.
      const uint32_t kind = depth > 0 ? Pick(9) : Pick(5);
      if (kind == 0) {
        Copy();
      } else if (kind == 1) {
        IntOp();
      } else if (kind == 2) {
        FloatOp();
      } else if (kind <= 4) {
        Repeat();
      } else if (kind <= 6) {
        SCOperand *t = nullptr, *e = nullptr;
        const bool uniform = Pick(2);
        // The closing IntOp makes sure that ints.back() is a value computed in this arm. It is
        // taken before Scoped cuts the list, so the phi at the join can still name it.
        auto thenBody = [&] { Scoped([&] { Statements(depth - 1); IntOp(); t = ints.back(); }); };
        auto elseBody = [&] { Scoped([&] { Statements(depth - 1); IntOp(); e = ints.back(); }); };
        if (uniform) {
          // A uniform test, sometimes on a constant.
          SCOperand* a = Pick(2) ? P::D(p.Scalar(O::s_mov_b32, nullptr, Pick(4))) : Int();
          p.IfElseWith(
              [&] {
                // Tests a < 2. When a is a constant from 0 to 3, the values 0 and 1 take the then
                // arm and 2 and 3 the else arm, so numbering can rule one arm out and leave
                // pruning something to delete.
                auto* test = static_cast<SCInstInternalCF*>(p.f.New(O::if_wv_i32));
                test->SetSrcOperand(0, a, p.f.C());
                test->SetSrcImmed(1, 2, p.f.C());
                test->condition = static_cast<int32_t>(SCCondition::Lt);
                p.cfg->Pin(p.Emit(test));
              },
              thenBody, elseBody);
        } else {
          p.IfElse(P::D(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, Float(), 20.0f)), thenBody, elseBody);
        }
        // Only the joined value can be read after the if; the results of the arms themselves were
        // dropped with their scopes.
        ints.push_back(P::D(p.Phi(p.lastJoin, {t, e})));
      } else {
        std::vector<SCOperand*> carried{Int(), Float()};
        p.CountedLoop(static_cast<int32_t>(1 + Pick(3)), &carried, [&] {
          Scoped([&] {
            // Makes the loop phis readable in the body, so that later statements can build on
            // values that change from trip to trip.
            ints.push_back(carried[0]);
            floats.push_back(carried[1]);
            Statements(depth - 1);
            // At least one time in three the phi goes round unchanged, which gives the pass phis
            // that equal their entry value. The chosen operand outlives the scope because
            // `carried` is not one of the lists that are cut.
            carried[0] = Pick(3) ? Int() : carried[0];
            carried[1] = Pick(3) ? Float() : carried[1];
          });
        });
        // After CountedLoop returns, `carried` holds the operands to read behind the loop, no
        // longer the ones from inside the body.
        ints.push_back(carried[0]);
        floats.push_back(carried[1]);
      }
    }
  }
};

// Random programs, numbered as they come and with one optimistic round
// only (every loop then numbered pessimistically), with and without
// pruning and the finish step.
TEST(SCValueNumberingTest, RandomProgramsKeepTheirResults) {
  // A fixed seed gives the same 200 programs in every run, so a failure can be repeated from its
  // round number.
  std::mt19937 rng(2113);
  int removed = 0, unsettled = 0, pruned = 0;
  for (int round = 0; round < 200; ++round) {
    P p;
    RandomProgram g{p, rng, {P::D(p.laneInput)}, {P::D(p.laneFloat)}, {}, {}};
    g.Statements(3);
    std::vector<SCOperand*> out;
    for (int k = 0; k < 4; ++k) out.push_back(k % 2 ? g.Float() : g.Int());
    p.Export(0, out);
    p.Finish();
    // Taken before the pass changes the program in place; a failure message can then show the
    // program from both sides of the pass.
    const std::string listing = SCListProgram(p.cfg);
    const SCInterpreter before = p.Run();
    ASSERT_EQ(before.Error(), "") << listing;
    // Every fourth program gets a limit of one round, which leaves some loops unsettled and sends
    // them down the pessimistic path.
    SC_SCCVN* vn = SCRunBlockValueNumbering(p.cfg, round % 4 == 3 ? 1 : kSCVNRoundLimit);
    unsettled += vn->UnsettledComponents();
    // Pruning destroys the instructions of the blocks it deletes: count
    // the rules' removals before it and the finish step's by the program.
    for (SCInst* inst : g.all) removed += Live(inst) ? 0 : 1;
    // Pruning has a period of three and the round limit one of four, so programs under either
    // limit are run both with and without pruning.
    if (round % 3 != 2) pruned += SCPruneUnexecutedBlocks(p.cfg);
    // Counted after pruning, so that the difference taken below does not include the instructions
    // of deleted blocks.
    const int32_t beforeFinish = LiveInstructions(p.cfg);
    if (round % 2 == 0) SCRunRedundancyFinish(vn);
    SCEndValueNumbering(vn);
    removed += beforeFinish - LiveInstructions(p.cfg);
    std::string problem;
    ASSERT_TRUE(SCValidateProgram(p.cfg, &problem)) << "round " << round << ": " << problem << "\n"
                                                    << listing << "\nafter:\n"
                                                    << SCListProgram(p.cfg);
    const SCInterpreter after = p.Run();
    ASSERT_EQ(after.Error(), "") << "round " << round << "\n" << listing << "\nafter:\n" << SCListProgram(p.cfg);
    ASSERT_TRUE(after.Exports() == before.Exports())
        << "round " << round << "\n" << listing << "\nafter:\n" << SCListProgram(p.cfg);
  }
  // The programs gave the rules and the finish step work, and the round
  // bound was reached.
  EXPECT_GT(removed, 100);
  EXPECT_GT(unsettled, 0);
  EXPECT_GT(pruned, 10);
}

// Every recorded range holds what the interpreter computes: bit fields of
// scrambled lane values, combined with immediates and each other.
TEST(SCValueNumberingTest, RangesHoldTheComputedValues) {
  std::mt19937 rng(1130);
  int checked = 0;
  for (int round = 0; round < 200; ++round) {
    P p;
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<SCOperand*> bounded;
    SCOperand* x = P::D(p.laneInput);
    for (int k = 0; k < 3; ++k) {
      // Multiplying by an odd number can be undone modulo 2^32, so lanes with different inputs
      // keep different products, now with scattered bits for the extracts below to pick from.
      SCOperand* t = P::D(VecImm(p, O::v_mul_lo_u32, x, rng() | 1u));
      SCInst* bfe = p.f.Def(SCOperandKind::VirtualVector, O::v_bfe_u32);
      bfe->SetSrcOperand(0, t, p.f.C());
      bfe->SetSrcImmed(1, pick(32), p.f.C());
      // Widths run from 0 to 35, so a few exceed the 31 bits a width can name and test that the
      // recorded range stays wide enough.
      bfe->SetSrcImmed(2, pick(36), p.f.C());
      bounded.push_back(P::D(p.Emit(bfe)));
    }
    static constexpr O kOps[] = {O::v_add_i32, O::v_sub_i32,  O::v_mul_lo_u32, O::v_mul_u32_u24,
                                 O::v_lshl_b32, O::v_lshr_b32, O::v_and_b32,    O::v_or_b32};
    for (int k = 0; k < 8; ++k) {
      const O op = kOps[pick(std::size(kOps))];
      SCOperand* a = bounded[pick(static_cast<uint32_t>(bounded.size()))];
      SCInst* inst;
      if (pick(2)) {
        // Shift counts reach 39 and so include ones beyond the register width. Other immediates
        // lie below a random power of two up to 2^19, which favours small numbers. The inner limit
        // is at least 1, so there is never a modulo by zero.
        inst = VecImm(p, op, a, op == O::v_lshl_b32 || op == O::v_lshr_b32 ? pick(40) : pick(1u << pick(20)));
      } else {
        inst = VecInt(p, op, a, bounded[pick(static_cast<uint32_t>(bounded.size()))]);
      }
      bounded.push_back(P::D(inst));
    }
    // Entries 0 to 2 are the bit fields, so entry 3 is the first combined value and back() the
    // last of the eight.
    p.Export(0, {bounded.back(), bounded[3]});
    p.Finish();
    // Numbering comes before the run here, so the ranges and the computed values belong to the
    // same, already rewritten program.
    SCRunBlockValueNumbering(p.cfg);
    const SCInterpreter run = p.Run();
    ASSERT_EQ(run.Error(), "") << SCListProgram(p.cfg);
    // These programs have no branches, so p.cur holds all of their instructions.
    for (const SCInst* inst = p.cur->FirstInst(); inst; inst = SCBlock::Next(inst)) {
      const SC_VNKnownValue* k = SCVNGetKnownValue(inst->GetDstOperand(0));
      if (!k || !k->hasRange) continue;
      ++checked;
      for (int lane = 0; lane < kWaveLanes; ++lane) {
        const auto v = static_cast<uint32_t>(run.ValueOf(inst->GetDstOperand(0), lane));
        // Both bounds are inclusive and compared as unsigned numbers, in every lane. One value
        // outside means that a rule recorded a range it could not prove.
        ASSERT_TRUE(v >= k->rangeLow && v <= k->rangeHigh)
            << SCRow(inst->opcode).mnemonic << " lane " << lane << " value " << v << " range [" << k->rangeLow
            << ", " << k->rangeHigh << "]\n"
            << SCListProgram(p.cfg);
      }
    }
  }
  // Keeps the test from passing merely because hardly any ranges were recorded.
  EXPECT_GT(checked, 500);
}

TEST(SCValueNumberingTest, RangeCases) {
  struct Case {
    O op;
    uint32_t width;  // of the bounded source: [0, 2^width - 1]
    uint32_t imm;
    bool recorded;
    uint32_t low, high;
  };
  // A width of 5 gives a source in [0, 31]: adding 100 gives [100, 131], multiplying by 100 gives
  // [0, 3100] and shifting by 3 gives [0, 248]. For the or with 64 the expected upper bound is
  // 127, every bit up to bit 6, although the largest real value is 64 | 31 = 95.
  const Case cases[] = {
      {O::v_bfe_u32, 5, 0, true, 0, 31},
      {O::v_add_i32, 5, 100, true, 100, 131},
      {O::v_mul_lo_u32, 20, 0x10000, false, 0, 0},  // the high bound would wrap
      {O::v_mul_lo_u32, 5, 100, true, 0, 3100},
      {O::v_lshl_b32, 5, 31, false, 0, 0},           // 31 << 31 leaves 32 bits
      {O::v_lshl_b32, 5, 3, true, 0, 248},
      {O::v_lshr_b32, 5, 40, false, 0, 0},  // a count the hardware masks
      {O::v_or_b32, 5, 64, true, 64, 127},
      {O::v_sub_i32, 5, 1, false, 0, 0},  // 0 - 1 is negative
  };
  for (const Case& c : cases) {
    P p;
    SCInst* bfe = p.f.Def(SCOperandKind::VirtualVector, O::v_bfe_u32);
    bfe->SetSrcOperand(0, P::D(p.laneInput), p.f.C());
    bfe->SetSrcImmed(1, 0, p.f.C());
    bfe->SetSrcImmed(2, c.width, p.f.C());
    p.Emit(bfe);
    // The first case checks the range of the bit field itself; its immediate is only used in the
    // message.
    SCInst* inst = c.op == O::v_bfe_u32 ? bfe : VecImm(p, c.op, P::D(bfe), c.imm);
    SCOperand* d = P::D(inst);
    p.Export(0, {d});
    p.Finish();
    SCRunBlockValueNumbering(p.cfg);
    const SC_VNKnownValue* k = SCVNGetKnownValue(d);
    const std::string what = std::string(SCRow(c.op).mnemonic) + " " + std::to_string(c.imm);
    // A missing record and a record without a range both count as not recorded. Because this is an
    // assertion, the reads of k below cannot meet a null pointer.
    ASSERT_EQ(k && k->hasRange, c.recorded) << what;
    if (c.recorded) {
      EXPECT_EQ(k->rangeLow, c.low) << what;
      EXPECT_EQ(k->rangeHigh, c.high) << what;
    }
  }
  // A width bound above 31 bounds nothing.
  P p;
  SCInst* bfe = p.f.Def(SCOperandKind::VirtualVector, O::v_bfe_u32);
  bfe->SetSrcOperand(0, P::D(p.laneInput), p.f.C());
  bfe->SetSrcImmed(1, 0, p.f.C());
  // The low five bits of 257 are 1, but the range must not be narrowed to a single bit on that
  // account: the full 32-bit range is expected.
  bfe->SetSrcImmed(2, 257, p.f.C());
  p.Emit(bfe);
  p.Export(0, {P::D(bfe)});
  p.Finish();
  SCRunBlockValueNumbering(p.cfg);
  EXPECT_EQ(SCVNGetKnownValue(P::D(bfe))->rangeHigh, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace orv::sc::testing
