// LDS accesses on generations 3 and 5: merged stores and loads, uniform and
// odd-stride address marks (linked form, built by hand).
#include <gtest/gtest.h>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/target/kivo/tests/kivo_fixture.h"

namespace orv::sc::testing {
namespace {

// This operand word is packed by bytes, lowest first. Byte 1 asks for the uniform-address test,
// byte 2 carries its answer and byte 3 is the odd-stride mark.
constexpr uint32_t kWordLdsAddress = 11;

// The rig is a generation 3 fixture whose operands are built from instruction pointers, so a test
// can ask after the pass which instruction feeds a source.
struct LdsRig : KivoFixture {
  LdsRig() : KivoFixture(3) {
    MakeCfg(3);
    cfg->flags[0] |= kCfgLinkedMode;
    body = cfg->NextBlock(cfg->entry);
    build.SetInsertPoint(body);
  }
  Block* body = nullptr;
  IrBuilder build{c};

  IRInst* Literal(uint32_t v) {
    const uint32_t values[1] = {v};
    return build.Constant(values, kValueInt);
  }
  // A value that differs from thread to thread (the id).
  IRInst* ThreadId() {
    IRInst* id = build.Create(IrOp::IrLoadInterp);
    build.SetResult(id, FreshTemporary(c), kWriteAll);
    id->flags[1] |= 0x100;
    return id;
  }
  // Both swizzles are cleared, so each source is read in channel x for whatever channels the mask
  // writes.
  IRInst* Op(uint32_t op, IRInst* a, IRInst* b, uint32_t mask = kWriteAll) {
    IRInst* i = build.Create(op, {a, b});
    build.SetResult(i, FreshTemporary(c), mask);
    i->GetOperand(1)->swizzle = 0;
    i->GetOperand(2)->swizzle = 0;
    return i;
  }
  IRInst* Read(IRInst* of) {
    IRInst* r = build.Create(IrOp::IrMovFloat, {of});
    build.SetResult(r, FreshTemporary(c), kWriteAll);
    return r;
  }
  void Run() {
    ASSERT_EQ(c->RunArmed([&] { Chip()->RunKivoPassA(cfg); }), 0);
    const IrReport report = ValidateIR(*cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
};

// Shifts byte n down to the bottom: for the word 0x01000100, n = 1 and n = 3 give 1, n = 0 and n =
// 2 give 0.
uint32_t AddressByte(const IRInst* load, uint32_t n) { return (load->OpWord(kWordLdsAddress) >> (8 * n)) & 0xff; }

TEST(KivoLdsMarks, OddStridesOfTheThreadIdUnderAMaskOfThree) {
  // The address is (id * stride + 16) & 3, and 16 leaves the low two bits alone. Ids 0 to 3 give
  // 0, 3, 2, 1 for stride 3 and 0, 1, 2, 3 for 0x80000001, but 0, 0, 0, 0 for stride 4.
  const struct {
    uint32_t stride;
    bool odd;
  } cases[] = {{3, true}, {4, false}, {0x80000001u, true}};  // the last overflows a signed product
  for (const auto& k : cases) {
    LdsRig r;
    IRInst* scaled = r.Op(IrOp::IrMulLowInt, r.ThreadId(), r.Literal(k.stride), kWriteX);
    IRInst* sum = r.Op(IrOp::IrAddInt, scaled, r.Literal(16), kWriteX);
    IRInst* address = r.Op(IrOp::IrAndInt, sum, r.Literal(3), kWriteX);
    IRInst* load = r.Op(IrOp::IrDSLoad, r.Literal(0), address, kWriteX);
    r.Read(load);
    r.Run();
    EXPECT_EQ(AddressByte(load, 3), k.odd ? 1u : 0u) << k.stride;
  }
}

TEST(KivoLdsMarks, UniformAddressesAreMarkedWhenAsked) {
  for (const bool uniform : {true, false}) {
    LdsRig r;
    // A literal is the same in every thread, while the id is the counter-example that must be
    // tested and left unmarked.
    IRInst* address = uniform ? r.Literal(64) : r.ThreadId();
    IRInst* load = r.Op(IrOp::IrDSLoad, r.Literal(0), address, kWriteX);
    load->OpWord(kWordLdsAddress) = 1u << 8;  // the test is asked for
    r.Read(load);
    r.Run();
    EXPECT_EQ(AddressByte(load, 2), uniform ? 1u : 0u) << uniform;
  }
}

TEST(KivoLdsMarks, TwoLoadsOfOneAddressBecomeOne) {
  LdsRig r;
  IRInst* base = r.Literal(0);
  IRInst* address = r.ThreadId();
  // The loads agree in base and address and differ only in the channel they write, which lets one
  // instruction serve both.
  IRInst* first = r.Op(IrOp::IrDSLoad, base, address, kWriteX);
  IRInst* second = r.Op(IrOp::IrDSLoad, base, address, kWriteY);
  IRInst* readFirst = r.Read(first);
  IRInst* readSecond = r.Read(second);
  r.Run();
  EXPECT_TRUE(first->flags[0] & kInstInBlock);
  EXPECT_FALSE(second->flags[0] & kInstInBlock);
  // The mask has a byte per channel, x lowest, and 0 means written.
  EXPECT_EQ(first->GetWriteMask(), 0x01010000u);  // x and y
  EXPECT_EQ(readFirst->GetSourceInst(1), first);
  // The second load's reader must be moved to the survivor, or it would read an instruction that
  // is no longer in a block.
  EXPECT_EQ(readSecond->GetSourceInst(1), first);
}

TEST(KivoLdsMarks, ChainedStoresOfOneAddressBecomeOneWithFreshTemporaries) {
  LdsRig r;
  IRInst* address = r.ThreadId();
  IRInst* p = r.Op(IrOp::IrDSStore, r.Literal(1), address, kWriteX);
  // The address operand of q is p itself, which chains the stores. The later store survives, so it
  // has to take over the address p had.
  IRInst* q = r.Op(IrOp::IrDSStore, r.Literal(2), p, kWriteY);
  r.Read(q);
  // The counter is read before the pass because the check on the new register's number is made
  // against this earlier value.
  const int32_t next = r.cfg->regTable->literalCounter;
  r.Run();
  EXPECT_FALSE(p->flags[0] & kInstInBlock);
  EXPECT_EQ(q->GetWriteMask(), 0x01010000u);
  EXPECT_EQ(q->GetSourceInst(2), address);
  IRInst* value = q->GetSourceInst(1);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Opcode(), IrOp::IrMovFloat);
  // New temporaries from the shader's counter, not numbered by instruction
  // id (which could name a register the program already uses).
  ASSERT_NE(value->ops[0].reg, nullptr);
  EXPECT_EQ(value->ops[0].reg->kind, 0u);
  EXPECT_LE(value->ops[0].reg->number, next);
  EXPECT_NE(value->ops[0].reg->number, static_cast<int32_t>(value->id));
}

TEST(KivoLdsMarks, OtherGenerationsAreLeftAlone) {
  KivoFixture f(0);
  f.MakeCfg(3);
  IrBuilder build(f.c);
  build.SetInsertPoint(f.cfg->NextBlock(f.cfg->entry));
  const uint32_t v[1] = {64};
  IRInst* load = build.Create(IrOp::IrDSLoad, {build.Constant(v), build.Constant(v)});
  load->OpWord(kWordLdsAddress) = 1u << 8;
  ASSERT_EQ(f.c->RunArmed([&] { f.Chip()->RunKivoPassA(f.cfg); }), 0);
  // The whole word is compared, so neither an answer byte may appear nor the request byte be
  // cleared.
  EXPECT_EQ(load->OpWord(kWordLdsAddress), 1u << 8);
}

}  // namespace
}  // namespace orv::sc::testing
