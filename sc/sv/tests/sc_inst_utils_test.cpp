// The shared instruction utilities: copy propagation with modifiers, modifier
// folding, unique sources, VCC writers, kill-guarded branches and the
// data-share pairing helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "sc/sv/sc_inst_utils.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {
namespace {

using K = SCOperandKind;
using O = SCOpcode;

// A negating move of an immediate leaves no modifier on the reader: the sign goes into the
// constant itself, so 2.0 (0x40000000) becomes 0xc0000000 and both modifier bits of the add read
// back clear.
TEST(SCInstUtils, CopyPropagationCarriesNegateIntoTheImmediate) {
  SvFixture f;
  SCInst* mov = f.Def(K::VirtualVector, O::v_mov_b32);
  mov->SetSrcFloat(0, 2.0f, f.C());
  mov->SetSrcNeg(0, true);
  SCInst* add = f.New(O::v_add_f32);
  add->SetSrcOperandPart(0, mov->GetDstOperand(0), 0, 4, f.C());
  // Fatal on failure, since the checks below look at the source that this call rewrites.
  ASSERT_TRUE(add->PropagateCopyToSrc(0, f.C()));
  const SCOperand* s = add->GetSrcOperand(0);
  EXPECT_EQ(s->kind, K::Immediate);
  EXPECT_EQ(s->valueLow, 0xc0000000u);  // -2.0
  EXPECT_FALSE(add->GetSrcNeg(0));
  EXPECT_FALSE(add->GetSrcAbs(0));
  EXPECT_FALSE(add->PropagateCopyToSrc(0, f.C()));  // nothing left to pass
}

TEST(SCInstUtils, CopyPropagationThroughCopiesAndWhereItStops) {
  SvFixture f;
  SCInst* value = f.Def(K::VirtualScalar, O::s_add_i32);
  // The high half of a copied 64-bit value is the high half of the value.
  SCInst* pair = f.New(O::s_lshl_b64);
  pair->SetDstReg(f.C(), 0, K::VirtualScalar, 40, 8);
  SCInst* wide = f.New(O::s_mov_b64);
  wide->SetDstReg(f.C(), 0, K::VirtualScalar, 50, 8);
  wide->SetSrcOperandPart(0, pair->GetDstOperand(0), 0, 8, f.C());
  SCInst* user = f.New(O::s_add_i32);
  // Offset 4, size 4 selects the upper dword of the copy. The copy reads its own source at offset
  // 0, so the two offsets add to 0 + 4 = 4 on the original pair and the size stays 4.
  user->SetSrcOperandPart(0, wide->GetDstOperand(0), 4, 4, f.C());
  EXPECT_TRUE(user->PropagateCopyToSrc(0, f.C()));
  EXPECT_EQ(user->GetSrcOperand(0), pair->GetDstOperand(0));
  EXPECT_EQ(user->GetSrcOffset(0), 4);
  EXPECT_EQ(user->GetSrcSize(0), 4);
  // Not a copy: nothing to pass.
  EXPECT_FALSE(user->PropagateCopyToSrc(0, f.C()));
  // A plain chain of same-size copies goes through to the value.
  SCInst* copy = f.New(O::s_mov_b32);
  copy->SetDstReg(f.C(), 0, K::VirtualScalar, 52, 4);
  copy->SetSrcOperandPart(0, value->GetDstOperand(0), 0, 4, f.C());
  SCInst* copy2 = f.New(O::s_mov_b32);
  copy2->SetDstReg(f.C(), 0, K::VirtualScalar, 53, 4);
  copy2->SetSrcOperandPart(0, copy->GetDstOperand(0), 0, 4, f.C());
  user->SetSrcOperandPart(1, copy2->GetDstOperand(0), 0, 4, f.C());
  // One call has to walk both copies, from copy2 through copy to value. A single-step version
  // would stop at the result of copy and fail the next check.
  EXPECT_TRUE(user->PropagateCopyToSrc(1, f.C()));
  EXPECT_EQ(user->GetSrcOperand(1), value->GetDstOperand(0));
  // A scalar reader takes no modifiers: a negating move stops the chain.
  SCInst* vmov = f.Def(K::VirtualVector, O::v_mov_b32);
  vmov->SetSrcOperandPart(0, value->GetDstOperand(0), 0, 4, f.C());
  vmov->SetSrcNeg(0, true);
  SCInst* readlane = f.New(O::s_mov_b32);
  readlane->SetSrcOperandPart(0, vmov->GetDstOperand(0), 0, 4, f.C());
  EXPECT_FALSE(readlane->PropagateCopyToSrc(0, f.C()));
  // A clamped move is not a copy.
  vmov->SetSrcNeg(0, false);
  vmov->AsVectorAlu()->clamp = 1;
  SCInst* add = f.New(O::v_add_f32);
  add->SetSrcOperandPart(0, vmov->GetDstOperand(0), 0, 4, f.C());
  EXPECT_FALSE(add->PropagateCopyToSrc(0, f.C()));
}

// Two moves that copy each other have no original value to reach, so an unbounded walk up the
// chain would hang here. The test fixes only that the call returns and reports a change, not which
// of the two registers the user ends up reading.
TEST(SCInstUtils, CopyCyclesEnd) {
  SvFixture f;
  SCInst* a = f.New(O::s_mov_b32);
  SCInst* b = f.New(O::s_mov_b32);
  a->SetDstReg(f.C(), 0, K::VirtualScalar, 1, 4);
  b->SetDstReg(f.C(), 0, K::VirtualScalar, 2, 4);
  a->SetSrcOperandPart(0, b->GetDstOperand(0), 0, 4, f.C());
  b->SetSrcOperandPart(0, a->GetDstOperand(0), 0, 4, f.C());
  SCInst* user = f.New(O::s_add_i32);
  user->SetSrcOperandPart(0, a->GetDstOperand(0), 0, 4, f.C());
  EXPECT_TRUE(user->PropagateCopyToSrc(0, f.C()));  // ends, somewhere on the cycle
}

TEST(SCInstUtils, FoldModifiers) {
  SvFixture f;
  const struct {
    bool neg, abs;
    uint32_t in, out;
  } cases[] = {{true, false, 0x3f800000u, 0xbf800000u},
               {false, true, 0xbf800000u, 0x3f800000u},
               {true, true, 0x3f800000u, 0xbf800000u},
               {true, false, 0x80000000u, 0x00000000u}};
  // Absolute value applies before negate, so 1.0 with both set folds to -1.0. Negate flips the
  // sign bit and nothing else, which is why 0x80000000 (-0.0) turns into 0x00000000 and is not
  // left alone as a zero.
  for (const auto& c : cases) {
    SCInst* add = f.New(O::v_add_f32);
    add->SetSrcImmed(0, c.in, f.C());
    add->SetSrcNeg(0, c.neg);
    add->SetSrcAbs(0, c.abs);
    add->FoldSrcModifiersIntoImmed(0, f.C());
    EXPECT_EQ(add->GetSrcOperand(0)->valueLow, c.out);
    EXPECT_FALSE(add->GetSrcNeg(0));
    EXPECT_FALSE(add->GetSrcAbs(0));
  }
  // For a 64-bit operand the sign is bit 63, in the high dword: 1.5 is 0x3ff8000000000000 and
  // folds to 0xbff8000000000000. Folding at bit 31 would corrupt the low mantissa instead.
  SCInst* add64 = f.New(O::v_add_f64);
  add64->SetSrcDouble(0, 1.5, f.C());
  add64->SetSrcNeg(0, true);
  add64->FoldSrcModifiersIntoImmed(0, f.C());
  EXPECT_EQ(add64->GetSrcOperand(0)->Value64(), 0xbff8000000000000ull);
  // A register keeps its modifier bits.
  SCInst* def = f.Def(K::VirtualVector);
  SCInst* add = f.New(O::v_add_f32);
  add->SetSrcOperandPart(0, def->GetDstOperand(0), 0, 4, f.C());
  add->SetSrcNeg(0, true);
  add->FoldSrcModifiersIntoImmed(0, f.C());
  EXPECT_TRUE(add->GetSrcNeg(0));
}

TEST(SCInstUtils, UniqueSrcIndex) {
  SvFixture f;
  SCInst* x = f.Def(K::VirtualVector);
  SCInst* y = f.Def(K::VirtualVector);
  SCInst* phi = f.Def(K::VirtualVector, O::phi);
  phi->SetSrcOperand(0, x->GetDstOperand(0), f.C());
  phi->SetSrcOperand(1, x->GetDstOperand(0), f.C());
  // A phi that reads its own result, as in a loop that leaves the value unchanged, adds no new
  // value. Sources x, x and itself therefore still count as unique, and the answer is the index of
  // the first x.
  phi->SetSrcOperand(2, phi->GetDstOperand(0), f.C());
  EXPECT_EQ(phi->UniqueSrcIndex(), 0);
  SCInst* consts = f.Def(K::VirtualVector, O::phi);
  // Immediates are matched by value: 1 and 1 give index 0, while changing the second to 2 gives
  // -1.
  consts->SetSrcImmed(0, 1, f.C());
  consts->SetSrcImmed(1, 1, f.C());
  EXPECT_EQ(consts->UniqueSrcIndex(), 0);
  consts->SetSrcImmed(1, 2, f.C());
  EXPECT_EQ(consts->UniqueSrcIndex(), -1);
  SCInst* two = f.Def(K::VirtualVector, O::phi);
  two->SetSrcOperand(0, x->GetDstOperand(0), f.C());
  two->SetSrcOperand(1, y->GetDstOperand(0), f.C());
  EXPECT_EQ(two->UniqueSrcIndex(), -1);
  // The same register at another offset is another value.
  SCInst* parts = f.Def(K::VirtualVector, O::phi);
  SCInst* wide = f.New(O::s_mov_b64);
  wide->SetDstReg(f.C(), 0, K::VirtualScalar, 9, 8);
  parts->SetSrcOperandPart(0, wide->GetDstOperand(0), 0, 4, f.C());
  parts->SetSrcOperandPart(1, wide->GetDstOperand(0), 4, 4, f.C());
  EXPECT_EQ(parts->UniqueSrcIndex(), -1);
  // With no source set there is no index to return, so the answer is -1 and callers must test for
  // it before using the result.
  EXPECT_EQ(f.New(O::phi)->UniqueSrcIndex(), -1);
}

TEST(SCInstUtils, WritesVcc) {
  SvFixture f;
  SCInst* add = f.New(O::v_add_i32);
  add->SetDstRegAutoSize(f.C(), 0, K::VirtualVector, 0);
  EXPECT_TRUE(SCInstWritesVcc(f.C(), add));  // carry to VCC implied
  // Destination 1 is the carry output. Once it names a lane mask of its own the implied VCC write
  // is gone, and naming VCC there explicitly brings it back.
  add->SetDstRegAutoSize(f.C(), 1, K::VirtualLaneMask, 0);
  EXPECT_FALSE(SCInstWritesVcc(f.C(), add));  // carry to its own destination
  add->SetDstRegAutoSize(f.C(), 1, K::Vcc, 0);
  EXPECT_TRUE(SCInstWritesVcc(f.C(), add));
  EXPECT_FALSE(SCInstWritesVcc(f.C(), f.Def(K::VirtualVector, O::v_add_f32)));
  EXPECT_FALSE(SCInstWritesVcc(f.C(), f.New(O::v_subbrev_u32)));
}

TEST(SCInstUtils, KillBranchPair) {
  SvFixture f;
  // region entry 0 -> 1 -> 2; the pair sits in 2.
  std::vector<SCBlock*> b;
  for (int i = 0; i < 3; ++i) b.push_back(f.Cfg()->NewBlock());
  SCBlockAddEdge(b[0], b[1]);
  SCBlockAddEdge(b[1], b[2]);
  SCBlockSetImmediateDominator(b[0], b[1]);
  SCBlockSetImmediateDominator(b[1], b[2]);
  auto* region = ArenaMake<FuncRegion>(f.compiler.arenas[kSCShaderArena], b[0], b[2]);
  // Each block needs its region pointer, because the guarded path is judged from the region's
  // entry.
  for (SCBlock* x : b) x->region = region;
  SCInst* guard = f.Def(K::VirtualLaneMask, O::s_mov_b64);
  SCInst* value = f.Def(K::VirtualVector);
  SCInst* kill = f.Def(K::VirtualVector, O::killnz);
  // The kill takes the guard mask first and the guarded value second. The select below reads both
  // the kill's result and that same value, and the branch tests the same guard; these shared
  // operands are what make i and j a pair.
  kill->SetSrcOperand(0, guard->GetDstOperand(0), f.C());
  kill->SetSrcOperand(1, value->GetDstOperand(0), f.C());
  SCInst* i = f.New(O::v_cndmask_b32);
  i->SetSrcOperand(0, kill->GetDstOperand(0), f.C());
  i->SetSrcOperand(1, value->GetDstOperand(0), f.C());
  SCBlockAppend(b[2], i);
  SCInst* j = f.New(O::if_th_bit1);
  j->SetSrcOperand(0, guard->GetDstOperand(0), f.C());
  // The last two arguments are source indices of i: first the one that holds the kill's result,
  // then the one that holds the plain value. Swapping them must fail.
  EXPECT_TRUE(SCBlockIsKillBranchPair(i, j, 0, 1));
  EXPECT_FALSE(SCBlockIsKillBranchPair(i, j, 1, 0));
  EXPECT_FALSE(SCBlockIsKillBranchPair(i, f.New(O::if_th_bit0), 0, 1));
  // Out of the guarded path: the entry's successor no longer dominates.
  SCBlockRemoveDominatorChild(b[0], b[1]);
  // The old dominator link is removed before block 2 is attached to block 0, so that it is not
  // left as a child of two parents.
  SCBlockRemoveDominatorChild(b[1], b[2]);
  SCBlockSetImmediateDominator(b[0], b[2]);
  SCBlockAddEdge(b[0], b[2]);
  SCBlock* other = f.Cfg()->NewBlock();
  SCBlockAddEdge(other, b[2]);
  // Overwrites a predecessor entry in place, without touching the successor list of the block it
  // named. The graph is inconsistent from here on, so only the check below should use it.
  b[2]->preds.data[0] = reinterpret_cast<Slot>(other);
  EXPECT_FALSE(SCBlockIsKillBranchPair(i, j, 0, 1));
}

TEST(SCInstUtils, DataSharePairing) {
  SvFixture f;
  SCBlock* block = f.Cfg()->NewBlock();
  // Appends every read to the same block, since pairing requires both instructions to share one.
  auto read = [&](int32_t offset) {
    auto* r = f.NewAs<SCInstDataShare>(O::ds_read_b32);
    r->offset0 = offset;
    SCBlockAppend(block, r);
    return r;
  };
  // Offsets count from the lower of the two and must fit a byte in units of the element. For 4 and
  // 1024 the distance is 1020 / 4 = 255, which fits. 2048 / 4 = 512 does not, but 2048 / 256 = 8
  // fits the stride-64 form; 2052 fits neither. The INT_MAX and INT_MIN row has a distance that
  // overflows 32 bits.
  const struct {
    int32_t p, q;
    int pairs;
    bool stride64Only;
  } cases[] = {{4, 1024, 1, false},   {0, 2048, 1, true},      {0, 2052, 0, false}, {1024, 4, 1, false},
               {0, 1, 0, false},      {INT_MAX, INT_MIN, 0, false}};
  for (const auto& c : cases) {
    SCInst* x = read(c.p);
    SCInst* y = read(c.q);
    EXPECT_EQ(DsCanPair(x, y), c.pairs) << c.p << " " << c.q;
    if (c.pairs) {
      // The minimum is 64-bit so that the subtractions below are done in 64 bits. The shift of 2
      // passed there is log2 of the four-byte element.
      const int64_t m = std::min<int64_t>(c.p, c.q);
      EXPECT_EQ(DsOffsetPairFits(c.p - m, c.q - m, 2), !c.stride64Only);
    }
  }
  // Not in one block.
  auto* loose = f.NewAs<SCInstDataShare>(O::ds_read_b32);
  EXPECT_EQ(DsCanPair(read(0), loose), 0);

  EXPECT_EQ(DsPairOpcode(O::ds_read_u8), O::sc_op_unknown);
  EXPECT_EQ(DsPairOpcode(O::ds_write_b64), O::ds_write2_b64);
  // The stride-64 lookup starts from the paired opcode, not the single one, so callers go from
  // single to pair to stride-64; a single read gives unknown.
  EXPECT_EQ(DsPairSt64Opcode(O::ds_read2_b32), O::ds_read2st64_b32);
  EXPECT_EQ(DsPairSt64Opcode(O::ds_read_b32), O::sc_op_unknown);
  const struct {
    O op;
    uint32_t shift;
  } shifts[] = {{O::ds_read2st64_b32, 8}, {O::ds_write2st64_b64, 9}, {O::ds_read_b32, 2},
                {O::ds_write2_b64, 3},    {O::ds_read_u16, 1},        {O::ds_read_u8, 0}};
  // The shift is log2 of the bytes one offset unit stands for: 64 x 4 = 256 gives 8, 64 x 8 = 512
  // gives 9, and byte reads give 0.
  for (const auto& s : shifts) EXPECT_EQ(DsOffsetShift(f.New(s.op)), s.shift) << OpNum(s.op);

  // Address keys: offsets first, then immediate values, then identity;
  // always -1, 0 or 1, even where a 32-bit difference would overflow.
  SCInst* a = read(0);
  SCInst* b = read(0);
  // As signed values these are the smallest and largest integers, so a sorts first. A wrapped
  // 32-bit subtraction would give 1 and reverse the order.
  a->SetSrcImmed(0, 0x80000000u, f.C());
  b->SetSrcImmed(0, 0x7fffffffu, f.C());
  EXPECT_EQ(DsAddressKeyCompare(a, b), -1);
  EXPECT_EQ(DsAddressKeyCompare(b, a), 1);
  b->SetSrcImmed(0, 0x80000000u, f.C());
  EXPECT_EQ(DsAddressKeyCompare(a, b), 0);
  // Keys that compare equal must hash equal, or a hash lookup would miss matching addresses.
  EXPECT_EQ(DsAddressKeyHash(a), DsAddressKeyHash(b));
  b->SetSrcOffset(0, 4);
  EXPECT_EQ(DsAddressKeyCompare(a, b), -1);
  // The source offset is part of the hash with a weight of 7: an offset of 4 adds 4 x 7 = 28.
  EXPECT_EQ(DsAddressKeyHash(b), DsAddressKeyHash(a) + 28);
  SCInst* def = f.Def(K::VirtualVector);
  // A register operand hashes by the id of its defining instruction, not by its pointer, so the
  // hash does not depend on where the operand was allocated.
  EXPECT_EQ(DsOperandHash(def->GetDstOperand(0)), WangHash32(static_cast<uint32_t>(def->id)));
}

}  // namespace
}  // namespace orv::sc::testing
