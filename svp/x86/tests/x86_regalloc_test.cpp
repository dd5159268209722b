// The allocator's slot bookkeeping and its physical pass.
#include <gtest/gtest.h>

#include <cstring>

#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_opcode_table.h"

namespace orv::svp {
namespace {

using namespace x86test;

// Rows of the opcode table; the same three numbers stand among the generic ops that
// svpCapabilityLevel copies into a context.
constexpr uint32_t kAddps = 53, kXorps = 65, kMovaps = 67;

// Asks the allocator for a virtual register. With the default key no held value can match, so two
// such calls give two different registers.
X86Operand Temp(Emitter& e, uint32_t key = kSvpNoKey) {
  X86Operand v;
  svpAllocTempRegister(&e.alloc, &v, key);
  return v;
}

// Accepts both move ops, since either may write a home. The source must be a physical xmm
// register, so this recognises stores only once the allocator has replaced the virtual registers.
bool IsStoreTo(const X86Inst& r, uint32_t key) {
  return (r.op == kMovaps || r.op == kX86OpVectorMove) && X86IsHome(r.dst) && uint32_t(r.dst.disp) == key &&
         X86IsXmm(r.src.reg);
}

TEST(X86RegAlloc, SlotsAreFoundByValidKeysOnly) {
  Emitter e;
  const X86Operand a = Temp(e), b = Temp(e);
  EXPECT_NE(a.reg, b.reg) << "no key never matches";
  const uint32_t k = TempKey(2);
  Op(e, kMovaps, a, HomeOf(k));  // a now holds k
  EXPECT_EQ(Temp(e, k).reg, a.reg);
  // The keyed request hands back a's slot instead of opening a new one, and the slot's use count
  // then stands at 2.
  EXPECT_EQ(SvpSlots(&e.alloc)[X86VirtualSlot(a.reg)].useCount, 2u);
  EXPECT_NE(Temp(e, TempKey(3)).reg, a.reg);
  X86Operand o;
  EXPECT_EQ(svpLookupKey(&e.alloc, &o, k, false), 1);
  EXPECT_EQ(o.reg, a.reg);
  // Without the probe flag a miss still fills the operand, with the home address, so the caller
  // can use it at once.
  EXPECT_EQ(svpLookupKey(&e.alloc, &o, kSvpNoKey, false), 0);
  EXPECT_TRUE(X86IsHome(o));
  // Cleared so that the next check can tell an untouched operand from one the probe has filled.
  o = {};
  EXPECT_EQ(svpLookupKey(&e.alloc, &o, TempKey(5), true), 0);
  EXPECT_EQ(o.reg, 0) << "a probe leaves the operand alone";
  // After this the key misses, although a's register was never given to another value.
  svpForgetKey(&e.alloc, k);
  EXPECT_EQ(svpLookupKey(&e.alloc, &o, k, true), 0);
}

// A key belongs to one slot at a time. When s[3] takes k1 from s[1], the old slot loses its valid
// and dirty flags together, so a stale copy can neither be found nor written home.
TEST(X86RegAlloc, BindingMovesTheKeyAndWritesBackTheOldOne) {
  Emitter e;
  X86Operand s[4];
  for (X86Operand& v : s) {
    v = Temp(e);
    Op(e, kXorps, v, v);
  }
  const uint32_t k1 = TempKey(1), k2 = TempKey(2);
  svpBindRegister(&e.alloc, s[1], k1, false);
  svpBindRegister(&e.alloc, s[3], k1, true);
  EXPECT_EQ(SvpSlots(&e.alloc)[X86VirtualSlot(s[1].reg)].flags & (kSvpSlotValid | kSvpSlotDirty), 0u);
  // s[3] is dirty under k1 here, so giving it k2 must first save the value to k1's home. That
  // costs exactly one record, whose source is still the same virtual register.
  const size_t before = e.Count();
  svpBindRegister(&e.alloc, s[3], k2, false);
  ASSERT_EQ(e.Count(), before + 1);
  const X86Inst& store = e.At(before);
  EXPECT_TRUE(X86IsHome(store.dst));
  EXPECT_EQ(uint32_t(store.dst.disp), k1);
  EXPECT_EQ(store.src.reg, s[3].reg);
  EXPECT_EQ(SvpSlots(&e.alloc)[X86VirtualSlot(s[3].reg)].key, k2);
}

// All nine values are written before the first is read again, so nine are live at once. They have
// no key and therefore no home to be pushed out to: 32-bit code with eight xmm registers must stop
// with error 1, while 64-bit code has sixteen.
TEST(X86RegAlloc, TooManyLiveTemporariesFailWithErrorOne) {
  for (bool is64 : {false, true}) {
    Emitter e(is64);
    std::vector<X86Operand> t;
    for (int i = 0; i < 9; ++i) {
      t.push_back(Temp(e));
      Op(e, kXorps, t.back(), t.back());
    }
    for (const X86Operand& v : t) Op(e, kAddps, v, v);
    svpAllocateBlock(&e.alloc);
    EXPECT_EQ(e.ctx.error, is64 ? 0 : 1) << (is64 ? "sixteen registers hold nine" : "eight cannot");
  }
}

// Useful only after svpAllocateBlock, because IsStoreTo does not count a move from a virtual
// register.
int CountStores(Emitter& e, uint32_t key) {
  int n = 0;
  for (const X86Inst& r : e.Records()) n += IsStoreTo(r, key);
  return n;
}

// v, w and seven keyless values make nine for eight registers. Only v and w have homes, and v is
// needed one record later than w, so v is the one to go. It was loaded from its home and not
// changed since.
TEST(X86RegAlloc, AFarValueIsReadFromItsHome) {
  Emitter e;
  const uint32_t k = TempKey(4), k2 = TempKey(5);
  const X86Operand v = Temp(e), w = Temp(e);
  Op(e, kMovaps, v, HomeOf(k));
  Op(e, kMovaps, w, HomeOf(k2));
  std::vector<X86Operand> t;
  for (int i = 0; i < 7; ++i) {
    t.push_back(Temp(e));
    Op(e, kXorps, t.back(), t.back());  // the last one pushes v out: its use is farther
  }
  Op(e, kAddps, t[1], w);
  Op(e, kAddps, t[0], v);  // v's last use; w's register is free to take, v is not worth loading
  for (const X86Operand& x : t) Op(e, kAddps, x, x);
  svpAllocateBlock(&e.alloc);
  ASSERT_EQ(e.ctx.error, 0);
  bool found = false;
  // The source operand itself must be v's home; a reload into a register followed by a register
  // addps would not match.
  for (const X86Inst& r : e.Records())
    if (r.op == kAddps && X86IsHome(r.src) && uint32_t(r.src.disp) == k) found = true;
  EXPECT_TRUE(found) << "addps reads [ebx + key] instead of reloading";
  for (const X86Inst& r : e.Records()) EXPECT_FALSE(X86IsVirtual(r.src.reg) || X86IsVirtual(r.dst.reg));
}

// Seven keyless values and v fill the eight registers, so the ninth, late, has to take v's. v is
// dirty under k, which forces a store at that point and leaves nothing for the explicit home store
// at the end to do.
TEST(X86RegAlloc, AVictimsOwnHomeStoreBecomesANoOp) {
  Emitter e;
  const uint32_t k = TempKey(6);
  std::vector<X86Operand> t;
  for (int i = 0; i < 7; ++i) {
    t.push_back(Temp(e));
    Op(e, kXorps, t.back(), t.back());
  }
  const X86Operand v = Temp(e);
  Op(e, kXorps, v, v);
  Op(e, kAddps, v, t[0]);
  svpBindRegister(&e.alloc, v, k, true);
  const X86Operand late = Temp(e);
  Op(e, kXorps, late, late);  // needs v's register
  for (const X86Operand& x : t) Op(e, kAddps, x, late);
  Op(e, kMovaps, HomeOf(k), v);  // v's own home store, its last use
  svpAllocateBlock(&e.alloc);
  ASSERT_EQ(e.ctx.error, 0);
  const auto recs = e.Records();
  EXPECT_EQ(CountStores(e, k), 1) << "stored once, when it was pushed out";
  size_t store = recs.size(), late0 = recs.size();
  for (size_t i = 0; i < recs.size(); ++i) {
    if (IsStoreTo(recs[i], k) && store == recs.size()) store = i;
    // Before late come nine records, 0 to 8: seven xorps, then v's xorps and addps. The inserted
    // store moves late's xorps from 9 to 10, so i > 9 skips the earlier xorps records.
    if (recs[i].op == kXorps && late0 == recs.size() && i > 9) late0 = i;
  }
  EXPECT_LT(store, late0);
  // The record keeps its place as the last of the list and only its op changes.
  EXPECT_EQ(recs.back().op, kX86OpAlign) << "the home store at the end is gone";
}

// v is dirty when the jump is reached and loses its register only after it. A store placed at the
// point of eviction would be skipped whenever the jump is taken, so it has to stand in front of
// the jump.
TEST(X86RegAlloc, WriteBackGoesBeforeABranch) {
  Emitter e;
  const uint32_t k = TempKey(7);
  const X86Operand v = Temp(e);
  Op(e, kXorps, v, v);
  Op(e, kAddps, v, v);
  svpBindRegister(&e.alloc, v, k, true);
  // For a jcc the destination register number is the condition code, here 4; the branch target is
  // bound separately into the source operand.
  X86EmitDst(&e.ctx, kX86OpJcc, 4, R, 0);
  svpBindBranch(&e.At(e.Count() - 1), 0, 0);
  // Eight keyless values need every register of 32-bit code, which leaves v, the only value with a
  // home, as the one to evict.
  std::vector<X86Operand> t;
  for (int i = 0; i < 8; ++i) {
    t.push_back(Temp(e));
    Op(e, kXorps, t.back(), t.back());
  }
  for (const X86Operand& x : t) Op(e, kAddps, x, x);
  Op(e, kAddps, v, v);
  svpAllocateBlock(&e.alloc);
  ASSERT_EQ(e.ctx.error, 0);
  const auto recs = e.Records();
  size_t jcc = 0, store = recs.size();
  for (size_t i = 0; i < recs.size(); ++i) {
    if (recs[i].op == kX86OpJcc) jcc = i;
    if (IsStoreTo(recs[i], k) && store == recs.size()) store = i;
  }
  EXPECT_LT(store, jcc);
}

// Twelve dirty values pass through eight registers, so some are stored early and the rest at the
// end of the block. The count is checked with at least one because only arrival at the home
// matters. Afterwards no slot is left, so the next block starts with nothing in registers.
TEST(X86RegAlloc, DirtyValuesReachTheirHomesAtTheBlockEnd) {
  Emitter e;
  std::vector<uint32_t> keys;
  for (int i = 0; i < 12; ++i) {
    const X86Operand v = Temp(e);
    Op(e, kXorps, v, v);
    keys.push_back(TempKey(10 + i));
    svpBindRegister(&e.alloc, v, keys.back(), true);
  }
  svpAllocateBlock(&e.alloc);
  ASSERT_EQ(e.ctx.error, 0);
  for (uint32_t k : keys) EXPECT_GE(CountStores(e, k), 1) << k;
  EXPECT_EQ(e.alloc.blockStart, e.Count());
  EXPECT_EQ(SvpSlotCount(&e.alloc), 0u);
}

TEST(X86RegAlloc, MaskedRegionStoresMergeWithTheInactiveLanes) {
  Emitter e;
  // One eight-byte entry on the if stack is enough to make the allocator treat the store as
  // conditional.
  const uint32_t flow[2] = {0, 2};
  std::memcpy(e.ctx.aux[kAuxIfStack].data, flow, 8);
  e.ctx.aux[kAuxIfStack].length = 8;
  const X86Operand v = Temp(e);
  Op(e, kXorps, v, v);
  svpStoreWithMask(&e.alloc, HomeOf(TempKey(1)), v);
  // Record 0 is the xorps above; the masked store adds records 1 to 9, and the positions checked
  // below count from there.
  ASSERT_EQ(e.Count(), 10u);
  EXPECT_EQ(e.At(2).src.reg, kX86PtrEsi);
  EXPECT_EQ(e.At(2).src.disp, kSvpInactiveMaskOffset);
  EXPECT_EQ(e.At(6).op, kXorps);
  EXPECT_EQ(uint32_t(e.At(6).src.disp), InternalRow(94));
  // The block has not been allocated yet, so the source of the final store is normally still
  // virtual and IsStoreTo alone would reject it.
  EXPECT_TRUE(IsStoreTo(e.At(9), TempKey(1)) || X86IsVirtual(e.At(9).src.reg));
  e.ctx.aux[kAuxIfStack].length = 0;
  svpStoreWithMask(&e.alloc, HomeOf(TempKey(1)), v);
  EXPECT_EQ(e.Count(), 11u) << "outside flow control a store is one move";
}

}  // namespace
}  // namespace orv::svp
