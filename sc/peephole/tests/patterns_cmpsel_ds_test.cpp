// Rows 341-358: compare-select merges and constant folds, data-share
// address multiply-adds and the half-pack join, each in the interpreter
// before and after the pass, with the near-misses the rows must leave.
#include <gtest/gtest.h>

#include "sc/peephole/tests/scalar_unit_rows.h"

namespace orv::sc::testing {
namespace {

// Builds small scalar and vector programs in a PeepholeRig, runs them in the interpreter before
// and after the pass, and then counts and inspects the instructions that are left. Each test
// follows the same order: emit the pattern, export its result, finish the program, install a group
// of rows, run the pass, and only then look at the graph, because the counts describe the
// rewritten program. Equal results alone would not show that a row fired, so the opcode counts
// tell a rewrite from a near-miss.
constexpr uint32_t kMergeRows[] = {341, 342, 343, 344, 345, 346, 347, 348, 349, 350, 351};

// The inner select gives t0 = c0 ? a : b, and the root compares t0 with k and picks a uniform
// value or 9. When exactly one of a and b passes the root's compare, the root's answer follows
// from the inner condition alone, so one select is enough.
struct MergeCase {
  const char* what;
  SCOpcode inner;
  SCCondition c0;
  uint32_t a, b;
  SCOpcode root;
  SCCondition c1;
  bool right;  // the root compares k against t0
  uint32_t k;
  // Expected: merged (one compare-select left), values swapped.
  bool merged;
  bool swapped;
};

TEST(PatternsCmpsel, ChainedCompareSelectsMerge) {
  using C = SCCondition;
  using O = SCOpcode;
  // In the first case t0 is 1 or 0 and the root asks for t0 != 0: 1 picks the uniform value and 0
  // picks 9, so the order stays. Under EQ it is 0 that picks the uniform value, so the two swap.
  // With k on the left, 5 > 3 holds and 5 > 7 does not. If both or neither pass, the root no
  // longer depends on the inner condition and two selects must remain.
  static constexpr MergeCase kCases[] = {
      {"LT under NE keeps the values", O::s_cmpsel_i32, C::Lt, 1, 0, O::s_cmpsel_i32, C::Neq, false, 0, true, false},
      {"LT under EQ swaps them", O::s_cmpsel_i32, C::Lt, 1, 0, O::s_cmpsel_i32, C::Eq, false, 0, true, true},
      {"5 GT t0 of 3, 7 (unsigned root)", O::s_cmpsel_i32, C::Ge, 3, 7, O::s_cmpsel_u32, C::Gt, true, 5, true, false},
      {"5 GT t0 of 7, 3", O::s_cmpsel_i32, C::Ge, 7, 3, O::s_cmpsel_u32, C::Gt, true, 5, true, true},
      // The root's opcode decides: 0xffffffff is -1 under a signed root.
      {"signed root over an unsigned inner", O::s_cmpsel_u32, C::Gt, 0xffffffffu, 1, O::s_cmpsel_i32, C::Lt, false, 0,
       true, false},
      {"an unsigned root, 2 GT 1 only", O::s_cmpsel_u32, C::Gt, 0xffffffffu, 1, O::s_cmpsel_u32, C::Lt, false, 2, true,
       true},
      {"a signed root, both below 2", O::s_cmpsel_u32, C::Gt, 0xffffffffu, 1, O::s_cmpsel_i32, C::Lt, false, 2, false,
       false},
      {"both values pass", O::s_cmpsel_i32, C::Eq, 1, 2, O::s_cmpsel_i32, C::Lt, false, 5, false, false},
      {"neither passes", O::s_cmpsel_i32, C::Eq, 1, 2, O::s_cmpsel_i32, C::Gt, false, 5, false, false},
      {"a condition without an integer meaning", O::s_cmpsel_i32, C::Lt, 1, 0, O::s_cmpsel_i32, C::Lg, false, 0, false,
       false},
  };
  for (const MergeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    // A non-constant value beside the constant 9 makes the two arms distinguishable, and its
    // operand pointer can be looked up later to see which source it landed in.
    SCOperand* u = UniformValue(r, 1);
    SCInst* t0 = Compare(r, c.inner, c.c0, {UniformValue(r), UniformValue(r, 0x10), nullptr, nullptr}, {c.a, c.b});
    SCInst* t1 = c.right ? Compare(r, c.root, c.c1, {nullptr, r.D(t0), u, nullptr}, {c.k, 9})
                         : Compare(r, c.root, c.c1, {r.D(t0), nullptr, u, nullptr}, {c.k, 9});
    r.b.Export(0, {r.D(r.Op(SCOpcode::v_mov_b32, {r.D(t1)}))});
    r.b.Finish();
    ProductRowsTable(r, std::vector<uint32_t>(std::begin(kMergeRows), std::end(kMergeRows)));
    r.ExpectEquivalentAfterPass(8);
    // Inner and root may differ in signedness, so both opcodes are summed; counting one of them
    // would miss the other select in the mixed cases.
    const uint32_t sels = CountOpcode(r.b.cfg, SCOpcode::s_cmpsel_i32) + CountOpcode(r.b.cfg, SCOpcode::s_cmpsel_u32);
    EXPECT_EQ(sels, c.merged ? 1u : 2u);
    if (!c.merged) continue;
    // The surviving select must carry the inner opcode and condition, since it now makes the inner
    // comparison. The root's signedness has been used up in deciding which value passes.
    SCInst* sel = FirstWith(r.b.cfg, c.inner);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(sel->GetCondition(), static_cast<int32_t>(c.c0));
    // Source 2 is taken when the condition holds and source 3 when it does not, so a swapped merge
    // has the uniform value in source 3.
    EXPECT_EQ(sel->GetSrcOperand(c.swapped ? 3 : 2), u);
  }
}

TEST(PatternsCmpsel, LogicAndAddFoldIntoTheValues) {
  // Applying m to a and b separately must give wantA and wantB, after which the select yields the
  // final value and the logic or add instruction is not needed.
  struct FoldCase {
    SCOpcode op;
    bool constantFirst;
    uint32_t a, b, m;
    uint32_t wantA, wantB;
  };
  // AND: 0xff & 0xf0 = 0xf0 and 0x0f & 0xf0 = 0. OR: 0xff00 | 0xf0 = 0xfff0 and 0x0f | 0xf0 =
  // 0xff. The add wraps at 32 bits: 0xffffffff + 2 = 1, while 7 + 2 = 9.
  static constexpr FoldCase kCases[] = {
      {SCOpcode::s_and_b32, false, 0xff, 0x0f, 0xf0, 0xf0, 0},
      {SCOpcode::s_or_b32, true, 0xff00, 0x0f, 0xf0, 0xfff0, 0xff},
      {SCOpcode::s_add_i32, true, 0xffffffffu, 7, 2, 1, 9},
  };
  for (const FoldCase& c : kCases) {
    SCOPED_TRACE(SCRow(c.op).mnemonic);
    PeepholeRig r;
    SCInst* t0 = Compare(r, SCOpcode::s_cmpsel_u32, SCCondition::Le,
                         {UniformValue(r), UniformValue(r, 0x80000000u), nullptr, nullptr}, {c.a, c.b});
    // Built by hand to get the constant into source 0 and the select into source 1, so the fold is
    // tried with the constant on either side.
    SCInst* t1 = c.constantFirst ? r.b.Emit([&] {
      SCInst* i = r.Def(c.op, SCOperandKind::VirtualScalar);
      i->SetSrcImmed(0, c.m, r.c);
      i->SetSrcOperand(1, r.D(t0), r.c);
      return i;
    }())
                                 : r.b.Scalar(c.op, r.D(t0), c.m);
    r.b.Export(0, {r.D(r.Op(SCOpcode::v_mov_b32, {r.D(t1)}))});
    r.b.Finish();
    ProductRowsTable(r, std::vector<uint32_t>(std::begin(kMergeRows), std::end(kMergeRows)));
    r.ExpectEquivalentAfterPass(8);
    EXPECT_EQ(CountOpcode(r.b.cfg, c.op), c.op == SCOpcode::s_add_i32 ? 1u : 0u);  // UniformValue's add stays
    SCInst* sel = FirstWith(r.b.cfg, SCOpcode::s_cmpsel_u32);
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::s_cmpsel_u32), 1u);
    EXPECT_EQ(sel->GetCondition(), static_cast<int32_t>(SCCondition::Le));
    EXPECT_EQ(sel->GetSrcOperand(2)->valueLow, c.wantA);
    EXPECT_EQ(sel->GetSrcOperand(3)->valueLow, c.wantB);
  }
}

constexpr uint32_t kShareRows[] = {352, 353, 354, 355, 356, 357};

// Emits a data-share read into a fresh virtual vector register whose size comes from the opcode's
// row, so a two-address read gets room for both values. The cast is unchecked: op must be a
// data-share opcode.
SCInst* ShareRead(PeepholeRig& r, SCOpcode op, SCOperand* address, int32_t offset0, int32_t offset1, uint8_t gds) {
  auto* read = static_cast<SCInstDataShare*>(r.b.f.New(op));
  read->SetDstReg(r.c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(r.c, SCOperandKind::VirtualVector),
                  static_cast<uint16_t>(SCRow(op).dstSize));
  read->SetSrcOperand(0, address, r.c);
  read->offset0 = offset0;
  read->offset1 = offset1;
  read->gds = gds;
  return r.b.Emit(read);
}

TEST(PatternsDataShare, AddressArithmeticBecomesOneMultiplyAdd) {
  struct ShareCase {
    const char* what;
    SCOpcode mul;  // sc_op_unknown: a plain add
    SCOpcode read;
    int32_t offset0, offset1;
    uint8_t gds;
    bool otherReader;  // a v_add_i32 reads the address too
    bool secondRead;
    SCOpcode mad;  // sc_op_unknown: nothing rewritten
  };
  using O = SCOpcode;
  static constexpr ShareCase kCases[] = {
      {"signed multiply, offset 64 and GDS", O::v_mul_lo_i32, O::ds_read_b32, 64, 0, 1, false, false, O::v_mad_i32_i24},
      {"unsigned multiply into a byte read", O::v_mul_lo_u32, O::ds_read_u8, 3, 0, 0, false, false, O::v_mad_u32_u24},
      {"two-address read keeps both offsets", O::v_mul_lo_i32, O::ds_read2_b32, 0, 1, 0, false, false,
       O::v_mad_i32_i24},
      {"two readers of the address", O::v_mul_lo_u32, O::ds_read_b32, 8, 0, 0, false, true, O::v_mad_u32_u24},
      {"an ALU reader of the address", O::v_mul_lo_i32, O::ds_read_b32, 0, 0, 0, true, false, O::sc_op_unknown},
      {"a plain add", O::sc_op_unknown, O::ds_read_i16, 6, 0, 1, false, false, O::v_mad_i32_i24},
      {"a plain add into a two-address read", O::sc_op_unknown, O::ds_read2_b32, 2, 5, 0, false, false,
       O::v_mad_i32_i24},
  };
  for (const ShareCase& c : kCases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    // 24-bit operands: the domain where the multiply-add equals the address.
    SCOperand* a = r.D(r.Op(SCOpcode::v_and_b32, {r.D(r.b.laneInput), nullptr}, {0xff}));
    SCOperand* base = r.D(r.Op(SCOpcode::v_and_b32, {r.D(r.b.laneInput), nullptr}, {0x3c}));
    SCInst* address = nullptr;
    if (c.mul != SCOpcode::sc_op_unknown) {
      SCInst* product = r.Op(c.mul, {a, nullptr}, {16});
      address = r.Op(SCOpcode::v_add_i32, {base, r.D(product)});
    } else {
      // With no multiply, the sum is expected to become a multiply-add with a factor of 1, which
      // the check on source 1 looks for below.
      address = r.Op(SCOpcode::v_add_i32, {a, base});
    }
    SCInst* read = ShareRead(r, c.read, r.D(address), c.offset0, c.offset1, c.gds);
    std::vector<SCOperand*> out = {r.D(read)};
    if (c.read == SCOpcode::ds_read2_b32) {
      // The two-address read returns two dwords in one register. These moves pick bytes 4-7 and
      // bytes 0-3, so that both halves are exported and compared.
      SCInst* hi = r.Op(SCOpcode::v_mov_b32, {r.D(read)});
      hi->SetSrcOffset(0, 4);
      hi->SetSrcSize(0, 4);
      SCInst* lo = r.Op(SCOpcode::v_mov_b32, {r.D(read)});
      lo->SetSrcSize(0, 4);
      out = {r.D(lo), r.D(hi)};
    }
    if (c.secondRead) out.push_back(r.D(ShareRead(r, SCOpcode::ds_read_b32, r.D(address), 0, 0, 0)));
    // This add still needs the address, so the original add could not be removed and a
    // multiply-add would be extra work; the case expects no rewrite.
    if (c.otherReader) out.push_back(r.D(r.Op(SCOpcode::v_add_i32, {r.D(address), nullptr}, {1})));
    r.b.Export(0, out);
    r.b.Finish();
    ProductRowsTable(r, std::vector<uint32_t>(std::begin(kShareRows), std::end(kShareRows)));
    r.ExpectEquivalentAfterPass(6);
    if (c.mad == SCOpcode::sc_op_unknown) {
      EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_mad_i32_i24) + CountOpcode(r.b.cfg, SCOpcode::v_mad_u32_u24), 0u);
      continue;
    }
    SCInst* mad = FirstWith(r.b.cfg, c.mad);
    ASSERT_NE(mad, nullptr);
    if (c.mul == SCOpcode::sc_op_unknown) {
      EXPECT_EQ(mad->GetSrcOperand(1)->valueLow, 1u);
    }
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_add_i32), 0u);
    // The new read keeps the old one's offsets and GDS flag; every read
    // now takes the multiply-add's result.
    auto* now = static_cast<SCInstDataShare*>(FirstWith(r.b.cfg, c.read));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->offset0, c.offset0);
    EXPECT_EQ(now->offset1, c.offset1);
    EXPECT_EQ(now->gds, c.gds);
    // Comparing operand pointers shows that the read uses this multiply-add's own result, not just
    // an equal value.
    EXPECT_EQ(now->GetSrcOperand(0), r.D(mad));
  }
}

// Each pack puts its first source in the low 16 bits and its second in the high 16 bits. Shifting
// t1 by 16 moves y's half to the top, and with 0.0 in the top of t0 the add cannot carry between
// halves, so it equals a single pack of x and y.
TEST(PatternsHalfPack, TwoPacksAShiftAndAnAddBecomeOnePack) {
  struct PackCase {
    const char* what;
    float second;
    uint32_t shift;
    bool joined;
  };
  // With 1.0 the shift by 16 would push that half out anyway, yet the expected result is still no
  // join. A shift by 8 leaves y's half across both halves of the sum, which one pack cannot
  // express.
  static constexpr PackCase kCases[] = {
      {"0.0 and 16", 0.0f, 16, true},
      {"1.0 in a pack", 1.0f, 16, false},
      {"a shift by 8", 0.0f, 8, false},
  };
  for (const PackCase& c : kCases) {
    SCOPED_TRACE(c.what);
    PeepholeRig r;
    auto pack = [&](SCOperand* v, float second) {
      SCInst* p = r.b.f.New(SCOpcode::v_cvt_pkrtz_f16_f32);
      p->SetDstReg(r.c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(r.c, SCOperandKind::VirtualVector), 4);
      p->SetSrcOperand(0, v, r.c);
      p->SetSrcFloat(1, second, r.c);
      return r.b.Emit(p);
    };
    SCOperand* x = r.D(r.b.laneFloat);
    // Scaling x by -3.75 makes the halves differ for nonzero x, so a join that put them in the
    // wrong order would show up in the interpreter.
    SCOperand* y = r.D(r.b.Vec(SCOpcode::v_mul_f32, {x, nullptr}, {-3.75f}));
    SCInst* t0 = pack(x, 0.0f);
    SCInst* t1 = pack(y, c.second);
    SCInst* t2 = r.Op(SCOpcode::v_lshl_b32, {r.D(t1), nullptr}, {c.shift});
    SCInst* t3 = r.Op(SCOpcode::v_add_i32, {r.D(t2), r.D(t0)});
    r.b.Export(0, {r.D(t3)});
    r.b.Finish();
    ProductRowsTable(r, {358});
    r.ExpectEquivalentAfterPass(6);
    // A join leaves one pack and no add; a near-miss must keep both packs and the add.
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_cvt_pkrtz_f16_f32), c.joined ? 1u : 2u);
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::v_add_i32), c.joined ? 0u : 1u);
  }
}

}  // namespace
}  // namespace orv::sc::testing
