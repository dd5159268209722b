// Shift and mask folds, bit-field extracts and inserts: each row on a
// program it rewrites and on near-misses it must leave, results equal lane
// by lane through the evaluator before and after.
#include "sc/peephole/tests/pattern_family_rig.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;

// A fold is right only if the mask hides the bits where the two forms differ. After lshl 8 and
// ashr 8, bits 24 to 31 copy bit 23, so 0x00ffffff lets both shifts go and 0x01ffffff, which keeps
// bit 24, does not. Before lshl 4 the top four bits are lost anyway: 0x0fffffff is redundant, but
// 0x07ffffff also clears bit 27, which would have reached bit 31. Counts of 32 act as 0, so lshl
// and lshr by 32 become a mask of all ones.
TEST(ShiftMaskRules, FoldWhereTheCountsAndMasksAllow) {
  // A case holds a name, the rows to load, the program, how many instructions of an opcode must be
  // left, and which value a source operand must hold. For "lshl lshr 4" no shift may remain, and
  // source 1 of the v_and_b32 must be 0xffffffff >> 4 = 0x0fffffff. A near-miss is stated through
  // the counts: the instruction that a rewrite would remove is still there, or the one it would
  // create is absent.
  RunRuleCases({
      {"andn2 then add 0", {170}, "in %s0; in %s1; %s2 = s_andn2_b32 %s0, %s1; %s3 = s_add_i32 %s2, 0; out %s3",
       {{O::s_add_i32, 0}, {O::s_andn2_b32, 1}}},
      {"lshl lshr 4", {171}, "in %v0; %v1 = v_lshl_b32 %v0, 4; %v2 = v_lshr_b32 %v1, 4; out %v2",
       {{O::v_lshr_b32, 0}, {O::v_lshl_b32, 0}}, {{O::v_and_b32, 1, 0x0fffffff}}},
      {"lshl lshr 0", {171}, "in %v0; %v1 = v_lshl_b32 %v0, 0; %v2 = v_lshr_b32 %v1, 0; out %v2", {},
       {{O::v_and_b32, 1, 0xffffffff}}},
      {"lshl lshr 32", {171}, "in %v0; %v1 = v_lshl_b32 %v0, 32; %v2 = v_lshr_b32 %v1, 32; out %v2", {},
       {{O::v_and_b32, 1, 0xffffffff}}},
      {"lshl lshr 31", {171}, "in %v0; %v1 = v_lshl_b32 %v0, 31; %v2 = v_lshr_b32 %v1, 31; out %v2", {},
       {{O::v_and_b32, 1, 1}}},
      {"lshl lshr, counts differ", {171}, "in %v0; %v1 = v_lshl_b32 %v0, 4; %v2 = v_lshr_b32 %v1, 5; out %v2",
       {{O::v_and_b32, 0}}},
      {"lshl lshr, count in a register", {171},
       "in %v0; in %v3; %v1 = v_lshl_b32 %v0, 4; %v2 = v_lshr_b32 %v1, %v3; out %v2", {{O::v_and_b32, 0}}},
      {"ashr lshl 31", {172}, "in %v0; %v1 = v_ashr_i32 %v0, 31; %v2 = v_lshl_b32 %v1, 31; out %v2", {},
       {{O::v_and_b32, 1, 0x80000000}}},
      {"lshr lshl 8, used twice (stays)", {172},
       "in %v0; %v1 = v_lshr_b32 %v0, 8; %v2 = v_lshl_b32 %v1, 8; out %v2, %v1", {{O::v_lshr_b32, 1}},
       {{O::v_and_b32, 1, 0xffffff00}}},
      {"lshl ashr and, mask below the sign copies", {173},
       "in %v0; %v1 = v_lshl_b32 %v0, 8; %v2 = v_ashr_i32 %v1, 8; %v3 = v_and_b32 %v2, 0x00ffffff; out %v3",
       {{O::v_ashr_i32, 0}, {O::v_lshl_b32, 0}}},
      {"lshl ashr and, mask reaches a sign copy", {173},
       "in %v0; %v1 = v_lshl_b32 %v0, 8; %v2 = v_ashr_i32 %v1, 8; %v3 = v_and_b32 %v2, 0x01ffffff; out %v3",
       {{O::v_ashr_i32, 1}}},
      {"lshl ashr and by 32", {173},
       "in %v0; %v1 = v_lshl_b32 %v0, 32; %v2 = v_ashr_i32 %v1, 32; %v3 = v_and_b32 0xffffffff, %v2; out %v3",
       {{O::v_ashr_i32, 0}}},
      {"ashr and lshl 31", {174},
       "in %v0; %v1 = v_ashr_i32 %v0, 31; %v2 = v_and_b32 %v1, 3; %v3 = v_lshl_b32 %v2, 31; out %v3", {},
       {{O::v_and_b32, 1, 0x80000000}}},
      {"and lshl 4", {175}, "in %v0; %v1 = v_and_b32 %v0, 0x0fffffff; %v2 = v_lshl_b32 %v1, 4; out %v2",
       {{O::v_and_b32, 0}}},
      {"and lshl 4, a kept bit missing", {175},
       "in %v0; %v1 = v_and_b32 %v0, 0x07ffffff; %v2 = v_lshl_b32 %v1, 4; out %v2", {{O::v_and_b32, 1}}},
      {"and lshl 0 needs all ones", {175}, "in %v0; %v1 = v_and_b32 %v0, 0x7fffffff; %v2 = v_lshl_b32 %v1, 0; out %v2",
       {{O::v_and_b32, 1}}},
      {"and lshr 8", {176}, "in %v0; %v1 = v_and_b32 %v0, 0xffffff00; %v2 = v_lshr_b32 %v1, 8; out %v2",
       {{O::v_and_b32, 0}, {O::v_lshr_b32, 1}}},
      {"and ashr 8, low bit set", {176}, "in %v0; %v1 = v_and_b32 0xffffff01, %v0; %v2 = v_ashr_i32 %v1, 8; out %v2",
       {{O::v_and_b32, 0}, {O::v_ashr_i32, 1}}},
      {"and ashr 31 needs bit 31", {176}, "in %v0; %v1 = v_and_b32 %v0, 0x7fffffff; %v2 = v_ashr_i32 %v1, 31; out %v2",
       {{O::v_and_b32, 1}}},
      {"or lshl 4", {177}, "in %v0; %v1 = v_or_b32 %v0, 0xf0000000; %v2 = v_lshl_b32 %v1, 4; out %v2",
       {{O::v_or_b32, 0}}},
      {"or lshl 0 needs 0", {177}, "in %v0; %v1 = v_or_b32 %v0, 1; %v2 = v_lshl_b32 %v1, 32; out %v2",
       {{O::v_or_b32, 1}}},
      {"or lshr 8", {178}, "in %v0; %v1 = v_or_b32 %v0, 0xff; %v2 = v_lshr_b32 %v1, 8; out %v2", {{O::v_or_b32, 0}}},
      {"or lshr 8, bit 8", {178}, "in %v0; %v1 = v_or_b32 %v0, 0x100; %v2 = v_lshr_b32 %v1, 8; out %v2",
       {{O::v_or_b32, 1}}},
      {"count masked by 0x1f", {179}, "in %v0; in %v1; %v2 = v_and_b32 %v1, 0x1f; %v3 = v_ashr_i32 %v0, %v2; out %v3",
       {{O::v_and_b32, 0}, {O::v_ashr_i32, 1}}},
      {"count masked by 0x0f", {179}, "in %v0; in %v1; %v2 = v_and_b32 %v1, 0xf; %v3 = v_lshl_b32 %v0, %v2; out %v3",
       {{O::v_and_b32, 1}}},
      {"64-bit count masked by 0x3f", {180},
       "in %v0:8; in %v1; %v2 = v_and_b32 0x3f, %v1; %v3:8 = v_lshr_b64 %v0, %v2; out %v3[0+4], %v3[4+4]",
       {{O::v_and_b32, 0}}},
      {"64-bit count masked by 0x1f", {180},
       "in %v0:8; in %v1; %v2 = v_and_b32 0x1f, %v1; %v3:8 = v_lshr_b64 %v0, %v2; out %v3[0+4], %v3[4+4]",
       {{O::v_and_b32, 1}}},
      {"shift by 0", {181}, "in %v0; %v1 = v_ashr_i32 %v0, 0; out %v1", {{O::v_ashr_i32, 0}, {O::v_mov_b32, 1}}},
      {"64-bit shift by 0", {182}, "in %v0:8; %v1:8 = v_lshl_b64 %v0, 0; out %v1[0+4], %v1[4+4]",
       {{O::v_lshl_b64, 0}, {O::v_mov_b64, 1}}},
      {"merge of two halves", {190}, "in %v0:8; %v1:8 = merge %v0[0+4], %v0[4+4]; out %v1[0+4], %v1[4+4]",
       {{O::merge, 0}, {O::v_mov_b64, 1}}},
      {"merge of two registers", {190},
       "in %v0:8; in %v2:8; %v1:8 = merge %v0[0+4], %v2[4+4]; out %v1[0+4], %v1[4+4]", {{O::merge, 1}}},
      {"merge with a gap", {190}, "in %v0:8; %v1:8 = merge %v0[0+4], %v0[0+4]; out %v1[0+4], %v1[4+4]",
       {{O::merge, 1}}},
  });
  // The two halves become one 8-byte read from x's offset.
  FamilyRig f;
  // Repeats the program of "merge of two halves", because the counts there would also hold for a
  // move that read the wrong bytes.
  ASSERT_TRUE(f.Program("in %v0:8; %v1:8 = merge %v0[0+4], %v0[4+4]; out %v1[0+4], %v1[4+4]"));
  f.Rows({190});
  // The rows must be loaded before the run, and the search for the move comes after it, since the
  // pass creates the move.
  f.r.Run();
  const SCInst* mov = f.Find(O::v_mov_b64);
  // Stops here if the row did not fire, as the next lines read through the pointer.
  ASSERT_NE(mov, nullptr);
  // Size 8 shows that the two 4-byte reads were joined and not just the first one kept.
  EXPECT_EQ(mov->GetSrcSize(0), 8);
  EXPECT_EQ(mov->GetSrcOffset(0), 0);
}

// Two phis of the halves of 8-byte values, merged after their join, become
// one 8-byte phi among the join's phis (interpreter before and after).
TEST(ShiftMaskRules, PhiPairsBecomeOneWidePhi) {
  // One shape of the two phis. At most one flag is set in a case, so a refusal can be put down to
  // that one property.
  struct Case {
    const char* what;
    bool immediates;   // the else arm gives immediate halves
    bool otherBlock;   // the high phi stands at a second join
    bool threeSources; // the low phi has a source more
    // The low phi is also exported by itself, so it has a reader besides the merge and could not
    // disappear with it.
    bool lowReadTwice;
    // Whether the row must fire. The values are compared in either case.
    bool rewritten;
  };
  const Case cases[] = {
      {"register halves", false, false, false, false, true},
      {"immediate halves", true, false, false, false, true},
      {"phis at two joins", false, true, false, false, false},
      {"2 and 3 sources", false, false, true, false, false},
      {"low phi read twice", false, false, false, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new rig for each case, since the flags change the blocks as well as the instructions.
    PeepholeRig r;
    Compiler* c = r.c;
    // Packs two dwords into a new 8-byte vector register at the current place of the builder. It
    // makes the 8-byte values whose halves the phis read, and also the final merge that the row
    // has to match.
    auto wide = [&](SCOperand* lo, SCOperand* hi) {
      SCInst* m = r.b.f.New(SCOpcode::merge);
      m->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector), 8);
      m->SetSrcOperand(0, lo, c);
      m->SetSrcOperand(1, hi, c);
      return r.b.Emit(m);
    };
    // Builds a 4-byte phi whose sources are halves of wider values. A null operand means that the
    // source is the immediate at the same index of imms, so imms must reach that index; with no
    // null operand it may be empty.
    auto phi = [&](SCBlock* at, std::vector<std::pair<SCOperand*, uint16_t>> srcs, std::vector<uint32_t> imms) {
      // Created without sources, because offset and size have to be set for each one after its
      // operand.
      SCInst* p = r.b.Phi(at, {});
      for (uint32_t i = 0; i < srcs.size(); ++i) {
        if (srcs[i].first) {
          p->SetSrcOperand(i, srcs[i].first, c);
          p->SetSrcOffset(i, srcs[i].second);
          // The operand is 8 bytes wide; without this size the source would not be stated as one
          // half of it.
          p->SetSrcSize(i, 4);
        } else {
          p->SetSrcImmed(i, imms[i], c);
        }
      }
      return p;
    };
    SCOperand* x = r.D(r.b.laneInput);
    // Emitted before the branch, so it is available in both arms and after the join. The else arm
    // uses it, and so do the phis of the case with two joins.
    SCInst* before = wide(r.D(r.Op(SCOpcode::v_xor_b32, {x, nullptr}, {0x55})), x);
    // The branch is decided by a comparison on a per-lane float, so lanes can arrive at the join
    // from different arms and the phis have to choose between their sources.
    SCInst* mask = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 20.0f);
    SCInst *t = nullptr, *e = nullptr;
    // The arms compute different low halves, x + 3 and x * 5, so a phi that mixed up its sources
    // would change the result. The pointers t and e are set inside the callbacks and may be used
    // only after this call.
    r.b.IfElse(r.D(mask), [&] { t = wide(r.D(r.Op(SCOpcode::v_add_i32, {x, nullptr}, {3})), x); },
               [&] { e = wide(r.D(r.Op(SCOpcode::v_mul_lo_u32, {x, nullptr}, {5})), r.D(before)); });
    // Kept now, because a second IfElse below moves lastJoin on.
    SCBlock* join = r.b.lastJoin;
    // Source i of the low phi and source i of the high phi read the same register, at offsets 0
    // and 4. That is what allows one 8-byte source to replace the pair.
    std::vector<std::pair<SCOperand*, uint16_t>> lo = {{r.D(t), 0}, {r.D(e), 0}};
    std::vector<std::pair<SCOperand*, uint16_t>> hi = {{r.D(t), 4}, {r.D(e), 4}};
    // Clears the else source in both phis, so that both halves become immediates: 7 for the low
    // one and 9 for the high one.
    if (k.immediates) lo[1].first = hi[1].first = nullptr;
    // Only the low phi grows, which leaves it with three sources against two and no partner for
    // the last.
    if (k.threeSources) lo.push_back({r.D(t), 0});
    // Only index 1 can be read from this list, and only when the else source was cleared; the
    // zeros fill the places around it.
    SCInst* low = phi(join, lo, {0, 7, 0});
    SCBlock* highAt = join;
    if (k.otherBlock) {
      SCInst* m2 = r.b.LaneMask(SCOpcode::v_cmp_f32, SCCondition::Lt, r.D(r.b.laneFloat), 40.0f);
      // The empty arms serve only to produce another join block for the high phi.
      r.b.IfElse(r.D(m2), [] {}, [] {});
      highAt = r.b.lastJoin;
      // Values made in the arms of the first branch do not reach every path into the second join,
      // so both phis read the value from before the branch instead. Their halves still pair up,
      // which leaves the different blocks as the one reason to refuse.
      hi = {{r.D(before), 4}, {r.D(before), 4}};
      lo = {{r.D(before), 0}, {r.D(before), 0}};
      // The first low phi was built with the sources of the arms. It is taken out before its
      // replacement goes in, so the join keeps a single low phi.
      SCBlockUnlink(low);
      low = phi(join, lo, {});
    }
    // Index 1 holds the high immediate, matching the 7 at index 1 of the low phi.
    SCInst* high = phi(highAt, hi, {0, 9});
    // Emitted after both phis, at the last join, so it can read them in either layout.
    SCInst* merged = wide(r.D(low), r.D(high));
    SCInst* out = r.b.f.New(SCOpcode::exp);
    out->SetDstReg(c, 0, SCOperandKind::ExportParam, 0, 16);
    for (uint32_t i = 0; i < 2; ++i) {
      out->SetSrcOperand(i, r.D(merged), c);
      // Exports the merged value as two dwords, at offsets 0 and 4, so an error in either half
      // shows in the comparison.
      out->SetSrcOffset(i, static_cast<uint16_t>(4 * i));
      out->SetSrcSize(i, 4);
    }
    // Adds the second reader as a third export source, next to the two halves of the merged value.
    if (k.lowReadTwice) out->SetSrcOperand(2, r.D(low), c);
    r.b.Emit(out);
    r.b.Finish();
    // Taken before the pass, while the merge still defines it, to be compared with the destination
    // of the new phi.
    SCOperand* result = r.D(merged);
    const PeepholeRowTable all = ProductPeepholeRows();
    // Row numbers are indexes into the product table; the rig gets a table of this one row, so no
    // other row can change the program or add to the count.
    r.TableOf(&all.rows[190], 1);
    r.ExpectEquivalentAfterPass();
    // Checked for the refused shapes too, where equal values alone would not show that the row
    // stayed away.
    EXPECT_EQ(r.applied != 0, k.rewritten) << SCListProgram(r.b.cfg);
    if (!k.rewritten) continue;
    // One 8-byte phi right after the high phi's place, the merge gone.
    SCInst* wide8 = join->FirstInst();
    ASSERT_EQ(wide8->opcode, SCOpcode::phi) << SCListProgram(r.b.cfg);
    // Counts over the whole program: neither of the narrow phis may be left behind.
    EXPECT_EQ(CountOpcode(r.b.cfg, SCOpcode::phi), 1u) << SCListProgram(r.b.cfg);
    // The new phi takes over the register of the merge, so the export goes on reading the same
    // operand.
    EXPECT_EQ(wide8->GetDstOperand(0), result);
    EXPECT_EQ(wide8->GetSrcSize(0), 8);
    if (k.immediates) {
      // The low phi gives bits 0 to 31 and the high phi bits 32 to 63, so 7 and 9 make
      // 0x900000007. Exchanged halves would give 0x700000009.
      EXPECT_EQ(wide8->GetSrcOperand(1)->Value64(), 7u | (uint64_t{9} << 32));
    } else {
      // The else source is a register here, so it too must be read as a whole and not as its low
      // half.
      EXPECT_EQ(wide8->GetSrcSize(1), 8);
    }
  }
}

// A shift and a mask form an extract when the mask is one run from bit 0 and the field ends inside
// the word: lshr 1 with 0x7fffffff ends at 1 + 31 = 32 and is taken, ashr 25 with 0xff would end
// at 33 and is not. Offsets and widths count by their low five bits, so width 40 is 8 and width 32
// is 0, an extract of nothing. This is why mask 0x1ff is not redundant before an extract of width
// 40, and why mask 0xff must stay off the width 32 fold.
TEST(BitFieldExtractRules, FormAndFoldExtracts) {
  // The expected fields follow from the counts. lshl 8 then lshr 24 gives offset 24 - 8 = 16 and
  // width 32 - 24 = 8. An extract of 8 bits at 4, shifted down by 2, becomes offset 6 and width 6;
  // a shift by 8 leaves no field and is refused. A signed extract of 8 bits disappears behind mask
  // 0x7f, since bit 7 is then 0 and there is no sign to copy, but not behind 0xff. In the scalar
  // cases 0x80004 means width 8 at offset 4, and the second extract is redundant only at offset 0
  // with the same width.
  RunRuleCases({
      {"ashr 24 and 0xff", {192}, "in %v0; %v1 = v_ashr_i32 %v0, 24; %v2 = v_and_b32 %v1, 0xff; out %v2",
       {{O::v_bfe_u32, 1}, {O::v_and_b32, 0}}, {{O::v_bfe_u32, 1, 24}, {O::v_bfe_u32, 2, 8}}},
      {"ashr 25 and 0xff", {192}, "in %v0; %v1 = v_ashr_i32 %v0, 25; %v2 = v_and_b32 %v1, 0xff; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"lshr 1 and 0x7fffffff", {192}, "in %v0; %v1 = v_lshr_b32 %v0, 1; %v2 = v_and_b32 %v1, 0x7fffffff; out %v2",
       {{O::v_bfe_u32, 1}}},
      {"lshr and 0xfe", {192}, "in %v0; %v1 = v_lshr_b32 %v0, 1; %v2 = v_and_b32 %v1, 0xfe; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"lshr and all ones", {192}, "in %v0; %v1 = v_lshr_b32 %v0, 1; %v2 = v_and_b32 %v1, 0xffffffff; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"and 0xff0 lshr 4", {193}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_lshr_b32 %v1, 4; out %v2",
       {{O::v_bfe_u32, 1}}, {{O::v_bfe_u32, 1, 4}, {O::v_bfe_u32, 2, 8}}},
      {"and 0xff0 ashr 4", {193}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_ashr_i32 %v1, 4; out %v2",
       {{O::v_bfe_u32, 1}, {O::v_bfe_i32, 0}}},
      {"and 0xffffff00 ashr 8", {193}, "in %v0; %v1 = v_and_b32 %v0, 0xffffff00; %v2 = v_ashr_i32 %v1, 8; out %v2",
       {{O::v_bfe_i32, 1}}, {{O::v_bfe_i32, 1, 8}, {O::v_bfe_i32, 2, 24}}},
      {"and 0xff0 lshr 36", {193}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_lshr_b32 %v1, 36; out %v2",
       {{O::v_bfe_u32, 1}}, {{O::v_bfe_u32, 1, 36}, {O::v_bfe_u32, 2, 8}}},
      {"and 0xff0 lshr 5", {193}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_lshr_b32 %v1, 5; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"and of two runs", {193}, "in %v0; %v1 = v_and_b32 %v0, 0xf0f0; %v2 = v_lshr_b32 %v1, 4; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"and 0 lshr", {193}, "in %v0; %v1 = v_and_b32 %v0, 0; %v2 = v_lshr_b32 %v1, 0; out %v2", {{O::v_bfe_u32, 0}}},
      {"lshl 8 lshr 24", {194}, "in %v0; %v1 = v_lshl_b32 %v0, 8; %v2 = v_lshr_b32 %v1, 24; out %v2",
       {{O::v_bfe_u32, 1}}, {{O::v_bfe_u32, 1, 16}, {O::v_bfe_u32, 2, 8}}},
      {"lshl 8 ashr 24", {194}, "in %v0; %v1 = v_lshl_b32 %v0, 8; %v2 = v_ashr_i32 %v1, 24; out %v2",
       {{O::v_bfe_i32, 1}}},
      {"lshl 24 lshr 8", {194}, "in %v0; %v1 = v_lshl_b32 %v0, 24; %v2 = v_lshr_b32 %v1, 8; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"lshl 32 lshr 32", {194}, "in %v0; %v1 = v_lshl_b32 %v0, 32; %v2 = v_lshr_b32 %v1, 32; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"and 0x7f, signed extract of 8", {195}, "in %v0; %v1 = v_and_b32 %v0, 0x7f; %v2 = v_bfe_i32 %v1, 0, 8; out %v2",
       {{O::v_bfe_i32, 0}, {O::v_and_b32, 1}}},
      {"and 0xff, signed extract of 8", {195}, "in %v0; %v1 = v_and_b32 %v0, 0xff; %v2 = v_bfe_i32 %v1, 0, 8; out %v2",
       {{O::v_bfe_i32, 1}}},
      {"extract at offset 1", {195}, "in %v0; %v1 = v_and_b32 %v0, 0x7f; %v2 = v_bfe_u32 %v1, 1, 8; out %v2",
       {{O::v_bfe_u32, 1}}},
      {"width 0 with mask 0", {195}, "in %v0; %v1 = v_and_b32 %v0, 0; %v2 = v_bfe_u32 %v1, 0, 0; out %v2",
       {{O::v_bfe_u32, 0}}},
      {"width 0 with mask 1", {195}, "in %v0; %v1 = v_and_b32 %v0, 1; %v2 = v_bfe_u32 %v1, 0, 0; out %v2",
       {{O::v_bfe_u32, 1}}},
      {"width 40 takes 8", {195}, "in %v0; %v1 = v_and_b32 %v0, 0x1ff; %v2 = v_bfe_u32 %v1, 0, 40; out %v2",
       {{O::v_bfe_u32, 1}}},
      {"width 32 extracts nothing", {195}, "in %v0; %v1 = v_and_b32 %v0, 0xff; %v2 = v_bfe_u32 %v1, 0, 32; out %v2",
       {{O::v_bfe_u32, 1}}},
      {"mask covers the field", {196}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_bfe_u32 %v1, 4, 8; out %v2",
       {{O::v_and_b32, 0}, {O::v_bfe_u32, 1}}},
      {"mask misses a field bit (4, 9)", {196}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_bfe_i32 %v1, 4, 9; out %v2",
       {{O::v_and_b32, 1}}},
      {"mask misses a field bit (5, 8)", {196}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_bfe_u32 %v1, 5, 8; out %v2",
       {{O::v_and_b32, 1}}},
      {"mask misses the field", {197}, "in %v0; %v1 = v_and_b32 %v0, 0xffff0000; %v2 = v_bfe_i32 %v1, 4, 8; out %v2",
       {{O::v_mov_b32, 1}, {O::v_bfe_i32, 0}}, {{O::v_mov_b32, 0, 0}}},
      {"low extract then a mask inside it", {198}, "in %v0; %v1 = v_bfe_i32 %v0, 0, 8; %v2 = v_and_b32 %v1, 0xff; out %v2",
       {{O::v_bfe_i32, 0}}},
      {"low extract then a wider mask", {198}, "in %v0; %v1 = v_bfe_u32 %v0, 0, 8; %v2 = v_and_b32 %v1, 0x1ff; out %v2",
       {{O::v_bfe_u32, 1}}},
      {"width 40 is 8 for the mask", {198}, "in %v0; %v1 = v_bfe_u32 %v0, 0, 40; %v2 = v_and_b32 %v1, 0x1ff; out %v2",
       {{O::v_bfe_u32, 1}}},
      {"signed extract, mask of its bits", {199}, "in %v0; %v1 = v_bfe_i32 %v0, 4, 8; %v2 = v_and_b32 %v1, 0xff; out %v2",
       {{O::v_bfe_i32, 0}, {O::v_bfe_u32, 1}, {O::v_and_b32, 0}}},
      {"signed extract, wider mask", {199}, "in %v0; %v1 = v_bfe_i32 %v0, 4, 8; %v2 = v_and_b32 %v1, 0x1ff; out %v2",
       {{O::v_and_b32, 1}}},
      {"signed extract cut at bit 31", {199},
       "in %v0; %v1 = v_bfe_i32 %v0, 8, 31; %v2 = v_and_b32 %v1, 0x7fffffff; out %v2", {{O::v_and_b32, 1}}},
      {"unsigned extract, wider mask", {199}, "in %v0; %v1 = v_bfe_u32 %v0, 4, 8; %v2 = v_and_b32 %v1, 0x1ff; out %v2",
       {{O::v_and_b32, 0}}},
      {"unsigned extract, narrower mask", {199}, "in %v0; %v1 = v_bfe_u32 %v0, 4, 8; %v2 = v_and_b32 %v1, 0x7f; out %v2",
       {{O::v_and_b32, 1}}},
      {"lshr then unsigned extract", {200}, "in %v0; %v1 = v_ashr_i32 %v0, 4; %v2 = v_bfe_u32 %v1, 4, 24; out %v2",
       {{O::v_ashr_i32, 0}}, {{O::v_bfe_u32, 1, 8}, {O::v_bfe_u32, 2, 24}}},
      {"lshr then an extract past bit 31", {200}, "in %v0; %v1 = v_ashr_i32 %v0, 4; %v2 = v_bfe_u32 %v1, 4, 25; out %v2",
       {{O::v_ashr_i32, 1}}},
      {"lshr then signed extract", {201}, "in %v0; %v1 = v_lshr_b32 %v0, 4; %v2 = v_bfe_i32 %v1, 4, 24; out %v2",
       {{O::v_lshr_b32, 0}}, {{O::v_bfe_i32, 1, 8}}},
      {"lshl then extract", {202}, "in %v0; %v1 = v_lshl_b32 %v0, 4; %v2 = v_bfe_i32 %v1, 8, 8; out %v2",
       {{O::v_lshl_b32, 0}}, {{O::v_bfe_i32, 1, 4}}},
      {"lshl past the offset", {202}, "in %v0; %v1 = v_lshl_b32 %v0, 4; %v2 = v_bfe_u32 %v1, 2, 8; out %v2",
       {{O::v_lshl_b32, 1}}},
      {"extract then shift 2", {203}, "in %v0; %v1 = v_bfe_u32 %v0, 4, 8; %v2 = v_lshr_b32 %v1, 2; out %v2",
       {{O::v_lshr_b32, 0}}, {{O::v_bfe_u32, 1, 6}, {O::v_bfe_u32, 2, 6}}},
      {"extract then shift 8", {203}, "in %v0; %v1 = v_bfe_i32 %v0, 4, 8; %v2 = v_ashr_i32 %v1, 8; out %v2",
       {{O::v_ashr_i32, 1}}},
      {"extract of an extract", {204},
       "in %v0; in %v1; in %v2; %v3 = v_bfe_i32 %v0, %v1, %v2; %v4 = v_bfe_i32 %v3, 0, %v2; out %v4",
       {{O::v_bfe_i32, 1}}},
      {"extract of an extract, other width", {204},
       "in %v0; in %v1; in %v2; %v3 = v_bfe_u32 %v0, %v1, %v2; %v4 = v_bfe_u32 %v3, 0, %v1; out %v4",
       {{O::v_bfe_u32, 2}}},
      {"scalar extract twice", {205},
       "in %s0; %s1 = s_bfe_u32 %s0, 0x80004; %s2 = s_bfe_u32 %s1, 0x80000; out %s2", {{O::s_bfe_u32, 1}}},
      {"scalar extract, second at offset 1", {205},
       "in %s0; %s1 = s_bfe_i32 %s0, 0x80004; %s2 = s_bfe_i32 %s1, 0x80001; out %s2", {{O::s_bfe_i32, 2}}},
      {"scalar extract, other width", {205},
       "in %s0; %s1 = s_bfe_u32 %s0, 0x80004; %s2 = s_bfe_u32 %s1, 0x70000; out %s2", {{O::s_bfe_u32, 2}}},
      {"64-bit scalar extract, second at offset 32", {205},
       "in %s0:8; %s1:8 = s_bfe_u64 %s0, 0x400004; %s2:8 = s_bfe_u64 %s1, 0x400020; out %s2[0+4], %s2[4+4]",
       {{O::s_bfe_u64, 2}}},
      {"extract shifted back", {206}, "in %v0; %v1 = v_bfe_u32 %v0, 24, 16; %v2 = v_lshl_b32 %v1, 24; out %v2",
       {{O::v_bfe_u32, 0}}, {{O::v_and_b32, 1, 0xff000000}}},
      {"extract shifted elsewhere", {206}, "in %v0; %v1 = v_bfe_u32 %v0, 24, 16; %v2 = v_lshl_b32 %v1, 23; out %v2",
       {{O::v_bfe_u32, 1}}},
  });
}

// v_bfi_b32 takes the bits set in its mask from the first value and the others from the second.
// Masks 0xff and 0xffffff00 therefore need no v_and_b32 at all. With 0xff and 0xff00 one must
// stay: selecting y under 0xff00 lets the other value through at bits 16 to 31, and only its own
// mask makes them 0. Masks 0xff and 0x180 share bit 7, where an or needs both values, so no insert
// can be formed.
TEST(BitFieldInsertRules, MergeMasksAndInserts) {
  // For the shift pairs, lshr 4 and lshl 8 leave bits 0 to 7 clear, while a single lshl 4 leaves
  // bits 4 to 7 filled. Mask 0xff00 hides that and 0xff80 shows bit 7. In the funnel cases x >> 8
  // and y << 24 are the low dword of the pair y:x shifted right by 8, which holds only if the
  // counts add up to 32 and the mask selects exactly the bits from y. Count 40 shifts like 8 but
  // is still expected to be left alone.
  RunRuleCases({
      {"and and", {207}, "in %v0; %v1 = v_and_b32 %v0, 0xff0; %v2 = v_and_b32 0x3c, %v1; out %v2", {{O::v_and_b32, 1}},
       {{O::v_and_b32, 1, 0x30}}},
      {"or of two masks", {208},
       "in %v0; %v1 = v_and_b32 %v0, 0xf0; %v2 = v_and_b32 %v0, 0x0f; %v3 = v_or_b32 %v1, %v2; out %v3",
       {{O::v_or_b32, 0}}, {{O::v_and_b32, 1, 0xff}}},
      {"add of disjoint masks", {209},
       "in %v0; %v1 = v_and_b32 %v0, 0xf0; %v2 = v_and_b32 %v0, 0x0f; %v3 = v_add_i32 %v1, %v2; out %v3",
       {{O::v_add_i32, 0}}, {{O::v_and_b32, 1, 0xff}}},
      {"add of overlapping masks", {209},
       "in %v0; %v1 = v_and_b32 %v0, 0xf0; %v2 = v_and_b32 %v0, 0x1f; %v3 = v_add_i32 %v1, %v2; out %v3",
       {{O::v_add_i32, 1}}},
      {"extract shifted back or a mask", {210},
       "in %v0; %v1 = v_bfe_u32 %v0, 4, 8; %v2 = v_lshl_b32 %v1, 4; %v3 = v_and_b32 %v0, 0xf; %v4 = v_or_b32 %v2, %v3; "
       "out %v4",
       {{O::v_or_b32, 0}, {O::v_bfe_u32, 0}}, {{O::v_and_b32, 1, 0xfff}}},
      {"extract shifted back at 24", {210},
       "in %v0; %v1 = v_bfe_u32 %v0, 24, 16; %v2 = v_lshl_b32 %v1, 24; %v3 = v_and_b32 %v0, 0xf; %v4 = v_or_b32 %v3, "
       "%v2; out %v4",
       {{O::v_or_b32, 0}}, {{O::v_and_b32, 1, 0xff00000f}}},
      {"extract shifted elsewhere or a mask", {210},
       "in %v0; %v1 = v_bfe_u32 %v0, 4, 8; %v2 = v_lshl_b32 %v1, 5; %v3 = v_and_b32 %v0, 0xf; %v4 = v_or_b32 %v2, %v3; "
       "out %v4",
       {{O::v_or_b32, 1}}},
      {"mask lshl mask", {211}, "in %v0; %v1 = v_and_b32 %v0, 0xff; %v2 = v_lshl_b32 %v1, 4; %v3 = v_and_b32 %v2, 0xf0f; out %v3",
       {{O::v_and_b32, 1}, {O::v_lshl_b32, 1}}, {{O::v_lshl_b32, 1, 4}, {O::v_and_b32, 1, 0xf00}}},
      {"mask lshl 36 mask", {211}, "in %v0; %v1 = v_and_b32 %v0, 0xff; %v2 = v_lshl_b32 %v1, 36; %v3 = v_and_b32 %v2, 0xf0f; out %v3",
       {{O::v_and_b32, 1}}, {{O::v_lshl_b32, 1, 36}, {O::v_and_b32, 1, 0xf00}}},
      {"or of two ands by y", {212},
       "in %v0; in %v1; in %v2; %v3 = v_and_b32 %v0, %v1; %v4 = v_and_b32 %v1, %v2; %v5 = v_or_b32 %v3, %v4; out %v5",
       {{O::v_and_b32, 1}, {O::v_or_b32, 1}}},
      {"complementary masks", {213},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_and_b32 %v1, 0xffffff00; %v4 = v_or_b32 %v2, %v3; out %v4",
       {{O::v_bfi_b32, 1}, {O::v_or_b32, 0}}, {{O::v_bfi_b32, 0, 0xff}}},
      {"masks not complementary", {213},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_and_b32 %v1, 0xfffffe00; %v4 = v_or_b32 %v2, %v3; out %v4",
       {{O::v_bfi_b32, 0}}},
      {"disjoint masks, one kept", {214},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_and_b32 %v1, 0xff00; %v4 = v_or_b32 %v2, %v3; out %v4",
       {{O::v_bfi_b32, 1}, {O::v_and_b32, 1}}, {{O::v_bfi_b32, 0, 0xff00}}},
      {"overlapping masks, one kept", {214},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_and_b32 %v1, 0x180; %v4 = v_or_b32 %v2, %v3; out %v4",
       {{O::v_bfi_b32, 0}}},
      {"select by a register", {215},
       "in %v0; in %v1; in %v2; %v3 = v_not_b32 %v2; %v4 = v_and_b32 %v0, %v2; %v5 = v_and_b32 %v3, %v1; "
       "%v6 = v_or_b32 %v5, %v4; out %v6",
       {{O::v_bfi_b32, 1}, {O::v_not_b32, 0}}},
      {"mask under the inserted bits", {216},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_bfi_b32 0x0f, %v2, %v1; out %v3", {{O::v_and_b32, 0}}},
      {"mask cuts inserted bits", {216},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_bfi_b32 0x1f0, %v2, %v1; out %v3", {{O::v_and_b32, 1}}},
      {"mask under the kept bits", {217},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xfffffff0; %v3 = v_bfi_b32 0x0f, %v1, %v2; out %v3", {{O::v_and_b32, 0}}},
      {"mask cuts kept bits", {217},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xffffffe0; %v3 = v_bfi_b32 0x0f, %v1, %v2; out %v3", {{O::v_and_b32, 1}}},
      {"mask, xor, narrower mask", {218},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_xor_b32 %v1, %v2; %v4 = v_and_b32 %v3, 0x0f; out %v4",
       {{O::v_and_b32, 1}, {O::v_xor_b32, 1}}, {{O::v_and_b32, 1, 0x0f}}},
      {"mask, or, wider mask", {218},
       "in %v0; in %v1; %v2 = v_and_b32 %v0, 0xff; %v3 = v_or_b32 %v2, %v1; %v4 = v_and_b32 %v3, 0x1f0; out %v4",
       {{O::v_and_b32, 2}}},
      {"low extract, and, mask inside", {219},
       "in %v0; in %v1; %v2 = v_bfe_i32 %v0, 0, 8; %v3 = v_and_b32 %v2, %v1; %v4 = v_and_b32 %v3, 0xff; out %v4",
       {{O::v_bfe_i32, 0}}},
      {"low extract, and, wider mask", {219},
       "in %v0; in %v1; %v2 = v_bfe_i32 %v0, 0, 8; %v3 = v_or_b32 %v2, %v1; %v4 = v_and_b32 %v3, 0x1ff; out %v4",
       {{O::v_bfe_i32, 1}}},
      {"low extract of width 40", {219},
       "in %v0; in %v1; %v2 = v_bfe_i32 %v0, 0, 40; %v3 = v_or_b32 %v2, %v1; %v4 = v_and_b32 %v3, 0x1ff; out %v4",
       {{O::v_bfe_i32, 1}}},
      {"shift pair 4 8 under 0xff00", {220},
       "in %v0; %v1 = v_lshr_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 8; %v3 = v_and_b32 %v2, 0xff00; out %v3",
       {{O::v_lshr_b32, 0}, {O::v_lshl_b32, 1}}, {{O::v_lshl_b32, 1, 4}}},
      {"shift pair 4 8 under 0xff80", {220},
       "in %v0; %v1 = v_lshr_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 8; %v3 = v_and_b32 %v2, 0xff80; out %v3",
       {{O::v_lshr_b32, 1}}},
      {"shift pair 8 4 under 0xfff0", {220},
       "in %v0; %v1 = v_ashr_i32 %v0, 8; %v2 = v_lshl_b32 %v1, 4; %v3 = v_and_b32 %v2, 0xfff0; out %v3",
       {{O::v_ashr_i32, 1}, {O::v_lshl_b32, 0}}, {{O::v_ashr_i32, 1, 4}}},
      {"shift pair 8 4 under 0xfff8", {220},
       "in %v0; %v1 = v_lshr_b32 %v0, 8; %v2 = v_lshl_b32 %v1, 4; %v3 = v_and_b32 %v2, 0xfff8; out %v3",
       {{O::v_lshl_b32, 1}}},
      {"shift pair 4 4", {220},
       "in %v0; %v1 = v_lshr_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 4; %v3 = v_and_b32 %v2, 0xfff0; out %v3",
       {{O::v_lshl_b32, 0}}, {{O::v_lshr_b32, 1, 0}}},
      {"shift pair 4 32 needs mask 0", {220},
       "in %v0; %v1 = v_lshr_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 32; %v3 = v_and_b32 %v2, 1; out %v3",
       {{O::v_lshl_b32, 1}}},
      {"shift pair into an insert", {221},
       "in %v0; in %v5; %v1 = v_lshr_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 8; %v3 = v_bfi_b32 0xff00, %v2, %v5; out %v3",
       {{O::v_lshr_b32, 0}, {O::v_lshl_b32, 1}}, {{O::v_lshl_b32, 1, 4}}},
      {"shift pair into an insert, low bits selected", {221},
       "in %v0; in %v5; %v1 = v_lshr_b32 %v0, 4; %v2 = v_lshl_b32 %v1, 8; %v3 = v_bfi_b32 0xff80, %v2, %v5; out %v3",
       {{O::v_lshr_b32, 1}}},
      {"one shifted left less one", {222}, "in %v0; %v1 = v_lshl_b32 1, %v0; %v2 = v_add_i32 %v1, 0xffffffff; out %v2",
       {{O::v_bfm_b32, 1}, {O::v_add_i32, 0}}},
      {"bit mask shifted", {223}, "in %v0; in %v1; %v2 = v_bfm_b32 %v0, 0; %v3 = v_lshl_b32 %v2, %v1; out %v3",
       {{O::v_bfm_b32, 1}, {O::v_lshl_b32, 0}}},
      {"bit mask as a mask", {224}, "in %v0; in %v1; %v2 = v_bfm_b32 %v0, 0; %v3 = v_and_b32 %v2, %v1; out %v3",
       {{O::v_bfe_u32, 1}, {O::v_bfm_b32, 0}}},
      {"bit mask, and, shifted down", {225},
       "in %v0; in %v1; in %v2; %v3 = v_bfm_b32 %v0, %v2; %v4 = v_and_b32 %v1, %v3; %v5 = v_lshr_b32 %v4, %v2; out %v5",
       {{O::v_bfe_u32, 1}, {O::v_bfm_b32, 0}}},
      {"funnel 8 24", {226},
       "in %v0; in %v1; %v2 = v_lshr_b32 %v0, 8; %v3 = v_lshl_b32 %v1, 24; %v4 = v_bfi_b32 0xff000000, %v3, %v2; out %v4",
       {{O::v_lshr_b64, 1}, {O::merge, 1}, {O::v_bfi_b32, 0}}},
      {"funnel 24 8", {226},
       "in %v0; in %v1; %v2 = v_lshr_b32 %v0, 24; %v3 = v_lshl_b32 %v1, 8; %v4 = v_bfi_b32 0xffffff00, %v3, %v2; out %v4",
       {{O::v_lshr_b64, 1}}},
      {"funnel with the wrong select", {226},
       "in %v0; in %v1; %v2 = v_lshr_b32 %v0, 8; %v3 = v_lshl_b32 %v1, 24; %v4 = v_bfi_b32 0xffffff00, %v3, %v2; out %v4",
       {{O::v_lshr_b64, 0}}},
      {"funnel 0 32", {226},
       "in %v0; in %v1; %v2 = v_lshr_b32 %v0, 0; %v3 = v_lshl_b32 %v1, 32; %v4 = v_bfi_b32 0, %v3, %v2; out %v4",
       {{O::v_lshr_b64, 0}}},
      {"funnel 40 24", {226},
       "in %v0; in %v1; %v2 = v_lshr_b32 %v0, 40; %v3 = v_lshl_b32 %v1, 24; %v4 = v_bfi_b32 0xff000000, %v3, %v2; out %v4",
       {{O::v_lshr_b64, 0}}},
      {"insert mask inverted to an inline constant", {227},
       "in %v0; in %v1; %v2 = v_bfi_b32 0xffffffbf, %v0, %v1; out %v2", {{O::v_bfi_b32, 1}}, {{O::v_bfi_b32, 0, 0x40}}},
      {"insert mask already inline", {227}, "in %v0; in %v1; %v2 = v_bfi_b32 0x3f800000, %v0, %v1; out %v2", {},
       {{O::v_bfi_b32, 0, 0x3f800000}}},
      {"insert mask whose complement is 1.0", {227}, "in %v0; in %v1; %v2 = v_bfi_b32 0xc07fffff, %v0, %v1; out %v2", {},
       {{O::v_bfi_b32, 0, 0x3f800000}}},
      {"insert mask inline neither way", {227}, "in %v0; in %v1; %v2 = v_bfi_b32 0x12345, %v0, %v1; out %v2", {},
       {{O::v_bfi_b32, 0, 0x12345}}},
  });
  // The inverted mask exchanges the inserted operands.
  FamilyRig f;
  // The case above checks only that the mask became 0x40. Inverting a mask swaps which value each
  // bit comes from, so the result is right only if the two values change places as well.
  ASSERT_TRUE(f.Program("in %v0; in %v1; %v2 = v_bfi_b32 0xffffffbf, %v0, %v1; out %v2"));
  f.Rows({227});
  f.r.Run();
  // Searched after the run, so it is the instruction as the row left it.
  const SCInst* bfi = f.Find(O::v_bfi_b32);
  ASSERT_NE(bfi, nullptr);
  // Source 0 is the mask. Source 1 was the first input before the pass and must now be the second.
  EXPECT_EQ(bfi->GetSrcOperand(1), f.inputs[1]->GetDstOperand(0));
  // The other half of the exchange; checking one side alone would accept an insert that reads the
  // same input twice.
  EXPECT_EQ(bfi->GetSrcOperand(2), f.inputs[0]->GetDstOperand(0));
}

}  // namespace
}  // namespace orv::sc::testing
