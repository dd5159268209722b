// Record building: numbering, the closed and failed context, branch marks,
// macro expansion, the append-time cache marks and buffer growth.
#include <gtest/gtest.h>

#include <cstring>

#include "svp/x86/tests/x86_test_support.h"
#include "svp/x86/x86_list_passes.h"

namespace orv::svp {
namespace {

using namespace x86test;

// Checks what appending a record does beyond storing it: it numbers the record, marks label
// branches as unbound, expands macro operations and writes cache marks into the destination
// operand. Most tests emit through an Emitter and read the records back by position, which differs
// from the record's own number once something has been inserted. Some set context fields or
// auxiliary tables directly to reach a state without emitting a whole program. Buffer growth is
// tested on a bare SvpBuffer.
constexpr int32_t kXmm1 = kX86Xmm0 + 1, kXmm2 = kX86Xmm0 + 2;

TEST(X86List, AppendWhileClosedFailsAndAddsNothing) {
  X86EmitContext ctx;
  ASSERT_EQ(svpCapabilityLevel(&ctx, Heap(), 3, 1, FlatLayout()), 0);
  SvpBuffer list;
  SvpBuffer::Init(&list, Heap(), 0);
  // The list is attached by hand but X86BeginProgram is not called, so the append fails because
  // the context is closed and not for want of a list.
  ctx.list = &list;
  X86Emit(&ctx, 53, kXmm1, R, 0, kXmm2, R, 0);
  EXPECT_EQ(ctx.error, 3);
  EXPECT_EQ(X86RecordCount(&list), 0u);
  X86ReleaseContext(&ctx);
}

TEST(X86List, RecordsAreNumberedPerProgram) {
  Emitter e;
  for (int i = 0; i < 3; ++i) X86Emit(&e.ctx, 53, kXmm1, R, 0, kXmm2, R, 0);
  ASSERT_EQ(e.Count(), 3u);
  for (uint16_t i = 0; i < 3; ++i) EXPECT_EQ(e.At(i).index, i);
  // Inserted records are unnumbered and do not disturb the counter.
  svpInsertInstruction(&e.alloc, 1, 53, Reg(kXmm1), Reg(kXmm1));
  // The positions now hold the numbers 0, unnumbered, 1, 2, so the next append lands at position 4
  // with number 3.
  EXPECT_EQ(e.At(1).index, kX86Unnumbered);
  X86Emit(&e.ctx, 53, kXmm1, R, 0, kXmm2, R, 0);
  EXPECT_EQ(e.At(4).index, 3);
  // Beginning a program empties the list as well as restarting the counter, which is why the new
  // record is found at position 0.
  ASSERT_EQ(X86BeginProgram(&e.ctx, &e.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
  X86Emit(&e.ctx, 53, kXmm1, R, 0, kXmm2, R, 0);
  EXPECT_EQ(e.At(0).index, 0);
}

TEST(X86List, NumberingStopsBeforeItWouldWrap) {
  Emitter e;
  // Setting the counter directly avoids emitting thousands of records. The first append takes
  // kX86MaxNumbered - 2; the second would take kX86MaxNumbered - 1 and is refused with error 1,
  // leaving the list as it was.
  e.ctx.recordCount = kX86MaxNumbered - 2;
  X86Emit(&e.ctx, 53, kXmm1, R, 0, kXmm2, R, 0);
  EXPECT_EQ(e.ctx.error, 0);
  EXPECT_EQ(e.At(0).index, kX86MaxNumbered - 2);
  X86Emit(&e.ctx, 53, kXmm1, R, 0, kXmm2, R, 0);
  EXPECT_EQ(e.ctx.error, 1);
  EXPECT_EQ(e.Count(), 1u);
}

TEST(X86List, LabelBranchesStartUnbound) {
  Emitter e;
  // Only the low 16 bits of the target survive: 0x12345 keeps 0x2345, and its upper half 1 is
  // replaced by the unbound mark 2. Merging the two with OR would give 3.
  X86EmitWithImm(&e.ctx, kX86OpJcc, 4, R, 0, 0x12345, R, 0, 0, 0);
  X86EmitDst(&e.ctx, kX86OpJmp, 0, kX86NoOperand, 0);
  X86Emit(&e.ctx, 53, kXmm1, R, 0, 0x00050000 | kXmm2, R, 0);
  EXPECT_EQ(e.At(0).dst.reg, 4);
  EXPECT_EQ(uint32_t(e.At(0).src.reg), 0x00022345u);
  EXPECT_EQ(uint32_t(e.At(1).src.reg) >> 16, kX86BranchUnbound);
  EXPECT_EQ(uint32_t(e.At(2).src.reg), 0x00050000u | kXmm2) << "not a branch";
  // Binding replaces the whole word, so both the old label and the unbound mark are gone.
  svpBindBranch(&e.At(0), 7, 0);
  EXPECT_EQ(uint32_t(e.At(0).src.reg), 7u);
}

// The part of a record that the expansion table compares; operand modes and the later immediates
// are left out.
struct Expanded {
  uint16_t op;
  int32_t dst, src;
  uint32_t imm;
};

// Returns all records in the list, not just those of this operation, so the emitter has to be
// fresh.
std::vector<Expanded> Expand(Emitter& e, uint32_t op, int32_t dst, int32_t src, uint32_t imm) {
  X86EmitWithImm(&e.ctx, op, dst, R, 0, src, R, 0, imm, 0);
  std::vector<Expanded> out;
  for (const X86Inst& r : e.Records()) out.push_back({r.op, r.dst.reg, r.src.reg, r.imm[0]});
  return out;
}

// Comparing two vectors of Expanded in EXPECT_EQ needs this operator.
bool operator==(const Expanded& a, const Expanded& b) {
  return a.op == b.op && a.dst == b.dst && a.src == b.src && a.imm == b.imm;
}

TEST(X86List, MacroOperationsExpandByLevelAndTuning) {
  // A broadcast selector repeats one lane number four times, so 0x55 is lane 1 and 0xAA is lane 2.
  // In the rows with two records, lanes 0 and 1 start with 80 and lanes 2 and 3 with 79, then odd
  // lanes finish with 77 and even lanes with 78. Without a special case the operation becomes a
  // single 59 with its selector unchanged.
  struct Case {
    const char* name;
    uint32_t features, model, op;
    int32_t dst, src;
    uint32_t imm;
    std::vector<Expanded> want;
  } const cases[] = {
      {"unpack broadcast 0x55", 3, 7, 206, kXmm1, kXmm1, 0x55, {{80, kXmm1, kXmm1, 0}, {77, kXmm1, kXmm1, 0}}},
      {"unpack broadcast 0x00", 3, 7, 206, kXmm1, kXmm1, 0x00, {{80, kXmm1, kXmm1, 0}, {78, kXmm1, kXmm1, 0}}},
      {"unpack broadcast 0xAA", 3, 7, 206, kXmm1, kXmm1, 0xAA, {{79, kXmm1, kXmm1, 0}, {78, kXmm1, kXmm1, 0}}},
      {"unpack broadcast 0xFF", 3, 7, 206, kXmm1, kXmm1, 0xFF, {{79, kXmm1, kXmm1, 0}, {77, kXmm1, kXmm1, 0}}},
      {"other selector", 3, 7, 206, kXmm1, kXmm1, 0x1B, {{59, kXmm1, kXmm1, 0x1B}}},
      {"pshufd in place", 3, 0x0905, 206, kXmm1, kXmm1, 0x55, {{147, kXmm1, kXmm1, 0x55}}},
      {"different operands", 3, 0x0905, 206, kXmm1, kXmm2, 0x55, {{59, kXmm1, kXmm2, 0x55}}},
      {"no SSE2", 1, 7, 206, kXmm1, kXmm1, 0x55, {{59, kXmm1, kXmm1, 0x55}}},
      {"andnps with SSE2", 3, 1, 207, kXmm1, kXmm2, 0, {{63, kXmm1, kXmm2, 0}}},
  };
  for (const Case& c : cases) {
    Emitter e(false, c.model, c.features);
    EXPECT_EQ(Expand(e, c.op, c.dst, c.src, c.imm), c.want) << c.name;
  }
  // Without SSE2 and-not flips the destination with the all-ones row first.
  Emitter e(false, 1, 1);
  X86Emit(&e.ctx, 207, kXmm1, R, 0, kXmm2, R, 0);
  ASSERT_EQ(e.Count(), 2u);
  // The flip has to come first: for bits 1100 and 1010 it gives 0011, and the and then leaves
  // 0010, which is ~a & b.
  EXPECT_EQ(e.At(0).op, kX86OpXorps);
  EXPECT_TRUE(X86SameOperandExactly(e.At(0).src, HomeOf(InternalRow(94))));
  EXPECT_EQ(e.At(1).op, kX86OpAndps);
  EXPECT_EQ(e.At(1).src.reg, kXmm2);
}

TEST(X86List, ReserveGrowsInPagesAndKeepsContents) {
  SvpBuffer b;
  SvpBuffer::Init(&b, Heap(), 0);
  ASSERT_EQ(SvpBufferReserve(&b, 1), 0);
  EXPECT_EQ(b.capacity, 4096u);
  b.data[0] = 0xAB;
  b.length = 1;
  // One byte past the first page rounds up to two pages.
  ASSERT_EQ(SvpBufferReserve(&b, 4097), 0);
  EXPECT_EQ(b.capacity, 8192u);
  EXPECT_EQ(b.data[0], 0xAB);
  // A smaller request succeeds without shrinking the buffer.
  EXPECT_EQ(SvpBufferReserve(&b, 100), 0);
  EXPECT_EQ(b.capacity, 8192u);
  // A refused request also drops the storage, so contents and old data pointers are lost, not kept
  // at the former size.
  EXPECT_EQ(SvpBufferReserve(&b, kSvpBufferLimit + 1), 3);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.capacity, 0u);
  // Rounding SIZE_MAX up to a page would wrap around, so it must be refused before it can pass for
  // a small size.
  EXPECT_EQ(SvpBufferReserve(&b, SIZE_MAX), 3);
  SvpBufferRelease(&b);
}

TEST(X86List, AppendMarksCacheTransfersAndOverwrites) {
  Emitter e;
  X86Operand v;
  svpAllocTempRegister(&e.alloc, &v, kSvpNoKey);
  const uint32_t k = TempKey(1);
  // Load from the home: the slot holds k, clean.
  X86Emit(&e.ctx, 67, v.reg, R, 0, kX86FileBase, kX86BaseDisp32, int32_t(k));
  EXPECT_EQ(X86MarkByte(e.At(0).dst.mode), kX86MarkSetClean);
  // On a register destination the displacement field carries the key of the mark.
  EXPECT_EQ(uint32_t(e.At(0).dst.disp), k);
  svpBindRegister(&e.alloc, v, k, true);  // now newer than its home
  // Overwriting it asks for a write-back after the record that last used it.
  X86Emit(&e.ctx, 53, v.reg, R, 0, kXmm1, R, 0);
  // The append changes an earlier record: the write-back has to happen at record 0, before record
  // 1 destroys the value. The bit is tested with a mask because other bits may be set beside it.
  EXPECT_TRUE(X86MarkByte(e.At(0).dst.mode) & kX86MarkWriteBack);
  EXPECT_EQ(X86MarkByte(e.At(1).dst.mode), kX86MarkClear);
  EXPECT_EQ(uint32_t(e.At(1).dst.disp), kSvpNoKey);
  // A test only reads its destination.
  X86Emit(&e.ctx, 14, v.reg, R, 0, kXmm1, R, 0);
  EXPECT_EQ(X86MarkByte(e.At(2).dst.mode), 0u);
}

TEST(X86List, FlowControlMarksTheDestination) {
  Emitter e;
  const uint32_t ifPair[2] = {0, 2};
  SvpBuffer& ifs = e.ctx.aux[kAuxIfStack];
  // One 8-byte entry on the if stack is enough to count as being inside run-time flow.
  std::memcpy(ifs.data, ifPair, 8);
  ifs.length = 8;
  X86Emit(&e.ctx, 53, kXmm1, R, 0, kXmm2, R, 0);
  EXPECT_TRUE(X86MarkByte(e.At(0).dst.mode) & kX86MarkMasked);
  ifs.length = 0;
  e.ctx.mainExitRecord = 5;
  e.ctx.currentLabel = 3;
  // Label 3 is listed with flags 0, so its function counts as outside flow. Label 4 has no entry
  // and is treated as inside, the cautious answer, since its writes are then masked.
  const uint32_t flagPair[2] = {3, 0};
  std::memcpy(e.ctx.aux[kAuxLabelFlags].data, flagPair, 8);
  e.ctx.aux[kAuxLabelFlags].length = 8;
  EXPECT_FALSE(X86InFlowControl(&e.ctx));
  e.ctx.currentLabel = 4;  // a function the call analysis does not know
  EXPECT_TRUE(X86InFlowControl(&e.ctx));
}

}  // namespace
}  // namespace orv::svp
