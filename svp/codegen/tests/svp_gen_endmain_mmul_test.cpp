// endmain: the main program's values reach the file before its exit jump,
// which skips what follows once a ret binds it further; the flow words and
// caches it resets. mmul: the row products it hands to the dot generators
// when the fused product declines, and the constants it writes.
#include <gtest/gtest.h>

#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "svp/codegen/svp_gen_endmain.h"
#include "svp/codegen/svp_gen_mmul.h"
#include "svp/codegen/svp_gen_table.h"
#include "svp/codegen/svp_operand_load.h"
#include "svp/codegen/tests/kind_harness.h"
#include "svp/x86/x86_list_passes.h"
#include "svp/x86/x86_regalloc.h"

namespace orv::svp::endmainmmul {
namespace {

using kindtest::KindHarness;

constexpr int32_t kMarkWord = 4000;  // a batch-state word the skipped code writes

int32_t Home(const KindHarness& h, uint32_t type, uint32_t reg, uint32_t c) {
  return int32_t(svpRegisterAddress(h.State().layout, SvpMakeWord(type, reg, c)));
}

TEST(SvpGenEndMain, ValuesReachTheFileAndTheExitSkipsTheFunctions) {
  for (const bool is64 : {true, false}) {
    if (!is64 && !kindtest::HaveEmulator()) continue;
    for (const bool rebound : {false, true}) {
      SCOPED_TRACE(testing::Message() << (is64 ? "64-bit" : "32-bit") << (rebound ? ", rebound" : ", not rebound"));
      KindHarness h(is64);
      const int32_t home = Home(h, kSvpTypeTemp, 0, 0);
      uint32_t exitRecord = 0;
      ASSERT_TRUE(h.Build([&](SvpJitContext* j) {
        X86EmitContext* ctx = j->emitContext;
        // r0.x = 1.0, left dirty in a register.
        X86Operand t;
        svpAllocTempRegister(j->allocator, &t, kSvpNoKey);
        svpEmitRowOp(j, ctx->genericOps[kGenMove], t, kRowOne);
        svpBindRegister(j->allocator, t, uint32_t(home), true);
        svpClearUseCounts(j);
        j->relConstants[3].inUse = 1;
        ctx->flowWord = 1;
        ctx->currentLabel = 7;
        svpGenEndMain(j, nullptr);
        EXPECT_EQ(ctx->flowWord, 0u);
        EXPECT_EQ(ctx->currentLabel, kX86NoLabel);
        EXPECT_EQ(j->relConstants[3].inUse, 0u);
        exitRecord = ctx->mainExitRecord;
        const X86Inst* jump = svpFindRecord(ctx, exitRecord);
        ASSERT_NE(jump, nullptr);
        EXPECT_EQ(jump->op, kX86OpJmp);
        // A function body after the main program.
        X86EmitWithImm(ctx, 37, kX86PtrEsi, X86ModeWord(kX86BaseDisp32), kMarkWord, 0, kX86NoOperand, 0, 1, 0);
        if (rebound) svpBindBranch(const_cast<X86Inst*>(svpFindRecord(ctx, exitRecord)), ctx->recordCount, 0);
      }));
      EXPECT_NE(exitRecord, 0u);
      std::memset(h.File() + home, 0, 16);
      h.BatchWord(kMarkWord) = 0;
      uint32_t mx = 0;
      ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
      for (uint32_t lane = 0; lane < 4; ++lane) {
        float v;
        std::memcpy(&v, h.File() + home + 4 * lane, 4);
        EXPECT_EQ(v, 1.0f) << lane;
      }
      EXPECT_EQ(h.BatchWord(kMarkWord), rebound ? 0u : 1u);
    }
  }
}

// The dot generator of the table replaced by one that notes what it got.
std::vector<SvpDecodedInst>* gDots = nullptr;
uint32_t gDotOpcode = 0;
void NoteDot(SvpJitContext*, const SvpDecodedInst* inst) { gDots->push_back(*inst); }
void NoteDp4(SvpJitContext* c, const SvpDecodedInst* inst) {
  gDotOpcode = il::IlOpcodeByName("dp4");
  NoteDot(c, inst);
}
void NoteDp3(SvpJitContext* c, const SvpDecodedInst* inst) {
  gDotOpcode = il::IlOpcodeByName("dp3");
  NoteDot(c, inst);
}

constexpr uint32_t kXyzw = 0xC840;
SvpDecodedInst Mmul(uint32_t shape, uint32_t modes, uint32_t vectorSwizzle) {
  SvpDecodedInst d{};
  d.destination = SvpMakeWord(kSvpTypeTemp, 6);
  d.modes = (il::IlOpcodeByName("mmul") << 10) | 0x100 | modes;  // saturate kept
  d.control = shape;
  d.src[0] = {SvpMakeWord(kSvpTypeTemp, 0), vectorSwizzle, 0, 0};
  d.src[1] = {SvpMakeWord(kSvpTypeFloatConst, 4), kXyzw, 0, 0};
  return d;
}

TEST(SvpGenMmul, RowsThroughTheDotGeneratorsWhenNotFused) {
  struct Case {
    uint32_t shape, modes;
    uint32_t dot;                  // the dot opcode expected
    std::vector<uint32_t> rows;    // components computed, in order
  };
  const uint32_t dp4 = il::IlOpcodeByName("dp4"), dp3 = il::IlOpcodeByName("dp3");
  const Case cases[] = {
      {0, 0x55, dp4, {0, 1, 2, 3}},
      {1, 0x55, dp4, {0, 1, 2}},
      {2, 0x15, dp3, {0, 1, 2}},
      {4, 0x55, dp3, {0, 1}},   // z and w stay unwritten
      {3, 0x44, dp3, {1}},      // y only; w past the rows
      {7, 0x55, 0, {}},         // no such shape
  };
  // x read as y: the fused product declines.
  constexpr uint32_t kSwapped = kXyzw ^ 0x50;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << c.shape << " modes " << c.modes);
    KindHarness h(true);
    std::vector<SvpDecodedInst> dots;
    gDots = &dots;
    h.Jit()->opcodeGenerators[dp4] = NoteDp4;
    h.Jit()->opcodeGenerators[dp3] = NoteDp3;
    gDotOpcode = 0;
    SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
    ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
    ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
    const SvpDecodedInst inst = Mmul(c.shape, c.modes, kSwapped);
    h.Jit()->opcodeGenerators[il::IlOpcodeByName("mmul")](h.Jit(), &inst);
    EXPECT_EQ(h.Emit()->error, 0);
    ASSERT_EQ(dots.size(), c.rows.size());
    for (size_t i = 0; i < dots.size(); ++i) {
      const uint32_t k = c.rows[i];
      EXPECT_EQ(dots[i].modes, (inst.modes & ~0xFFu) | (1u << (2 * k))) << i;
      EXPECT_EQ(dots[i].src[1].reg, SvpMakeWord(kSvpTypeFloatConst, 4 + k)) << i;
      EXPECT_EQ(dots[i].src[0].modifiers, kSwapped);
      EXPECT_EQ(dots[i].destination, inst.destination);
    }
    EXPECT_EQ(gDotOpcode, c.dot);
    gDots = nullptr;
  }
}

TEST(SvpGenMmul, FusedWholeOrConstantsWritten) {
  const uint32_t dp4 = il::IlOpcodeByName("dp4");
  // The plain 4x4 product is fused: no dot generator runs.
  {
    KindHarness h(true);
    std::vector<SvpDecodedInst> dots;
    gDots = &dots;
    h.Jit()->opcodeGenerators[dp4] = NoteDot;
    SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
    ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
    ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
    const SvpDecodedInst inst = Mmul(0, 0x55, kXyzw);
    svpGenMmul(h.Jit(), &inst);
    EXPECT_EQ(h.Emit()->error, 0);
    EXPECT_TRUE(dots.empty());
    EXPECT_GT(X86RecordCount(&h.list), 0u);
    gDots = nullptr;
  }
  // Write modes 2 and 3 of a declined product are its constants, run for real.
  for (const bool is64 : {true, false}) {
    if (!is64 && !kindtest::HaveEmulator()) continue;
    KindHarness h(is64);
    std::vector<SvpDecodedInst> dots;
    gDots = &dots;
    h.Jit()->opcodeGenerators[dp4] = NoteDot;
    const SvpDecodedInst inst = Mmul(0, 0x3 << 4 | 0x2 << 6 | 0x1, kXyzw ^ 0x50);
    ASSERT_TRUE(h.Build([&](SvpJitContext* j) {
      svpGenMmul(j, &inst);
      svpAllocateBlock(j->allocator);
    }));
    const int32_t z = Home(h, kSvpTypeTemp, 6, 2), w = Home(h, kSvpTypeTemp, 6, 3);
    std::memset(h.File() + z, 0x55, 16);
    std::memset(h.File() + w, 0x55, 16);
    uint32_t mx = 0;
    ASSERT_TRUE(h.Run(4, kSvpMxcsrDefined, &mx));
    for (uint32_t lane = 0; lane < 4; ++lane) {
      float vz, vw;
      std::memcpy(&vz, h.File() + z + 4 * lane, 4);
      std::memcpy(&vw, h.File() + w + 4 * lane, 4);
      EXPECT_EQ(vz, 1.0f);
      EXPECT_EQ(vw, 0.0f);
    }
    EXPECT_EQ(dots.size(), 1u);
    gDots = nullptr;
  }
  // A declined product fails when its dot products fail.
  KindHarness h(true);
  h.Jit()->opcodeGenerators[dp4] = svpGenNotBuilt;
  SvpBuffer::Init(&h.list, &h.record->callbacks.alloc, 0);
  ASSERT_EQ(SvpBufferReserve(&h.list, kSvpInitialCapacity), 0);
  ASSERT_EQ(X86BeginProgram(h.Emit(), &h.list, 0, nullptr, 0, nullptr, nullptr, 0), 0);
  const SvpDecodedInst declined = Mmul(0, 0x55, kXyzw ^ 0x50);
  svpGenMmul(h.Jit(), &declined);
  EXPECT_EQ(h.Emit()->error, 1);
}

}  // namespace
}  // namespace orv::svp::endmainmmul
