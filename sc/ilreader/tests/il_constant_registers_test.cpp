// Constant-register sources loaded from the literal constant buffer or
// copied from a literal definition.
#include "sc/ilreader/il_constant_registers.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis/il/il_tokens.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

// Runs LoadConstantOperand on its own and checks the instructions it appends and how it rewrites
// the operand token. The fixture sets literal buffer 2 under an id limit of 4 and begins an
// instruction, which the tests rely on. Load empties the shared list, runs the call under Armed
// and returns the opcodes in list order, after which Item reaches into that same list. Item
// therefore sees only the latest load, and its index must stay below the number of opcodes
// returned, since it does not check for the list's end node.
struct ConstFixture : IlBuildFixture {
  IlBuildState state{cfg};
  DList list;
  ConstFixture() {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    auto& config = static_cast<TestChip*>(c->chip)->config;
    config.literalCbId = 2;
    config.constBufferIdLimit = 4;
    state.BeginInstruction();
  }
  ~ConstFixture() {
    while (DListNode* n = list.First()) n->Unlink();
  }
  std::vector<uint32_t> Load(uint32_t* token, const uint32_t* relative = nullptr, bool rounds = false) {
    while (DListNode* n = list.First()) n->Unlink();
    EXPECT_EQ(Armed([&] { LoadConstantOperand(state, list, token, relative, rounds); }), 0);
    std::vector<uint32_t> ops;
    for (DListNode* n = list.First(); n && n->next; n = n->next) ops.push_back(static_cast<IRInst*>(n)->Opcode());
    return ops;
  }
  IRInst* Item(size_t i) const {
    DListNode* n = list.First();
    while (i-- && n) n = n->next;
    return static_cast<IRInst*>(n);
  }
};

TEST(IlConstantRegisters, FirstEightConstantsClampedUnderTheOptions) {
  ConstFixture f;
  SetOption(f.c, Option::ClampConstRegs0To7);
  uint32_t c7[1] = {il::IlOperandToken(1, 7)};
  EXPECT_EQ(f.Load(c7), (std::vector<uint32_t>{IrCbLoad, IrMinFloat, IrMaxFloat}));
  IRInst* load = f.Item(0);
  EXPECT_EQ(load->ops[1].kind, 65u);
  EXPECT_EQ(load->ops[1].number, 2);
  uint32_t v = 0;
  // The register number becomes the index into the literal buffer unchanged, so c7 reads entry 7.
  EXPECT_TRUE(SourceConstAt(load, 2, 0, &v));
  EXPECT_EQ(v, 7u);
  // The lower bound sits on the last instruction: the minimum is taken first, then the maximum
  // with -1.0.
  EXPECT_TRUE(SourceConstAt(f.Item(2), 2, 0, &v));
  EXPECT_EQ(v, 0xBF800000u);  // -1.0
  // The IL source now names the temporary.
  EXPECT_EQ(c7[0] >> 16 & 0x3F, 4u);
  EXPECT_EQ(ILRegisterNumber(c7[0], nullptr), load->ops[0].number);
  EXPECT_LE(load->ops[0].number, -32);

  uint32_t c8[1] = {il::IlOperandToken(1, 8)};
  EXPECT_EQ(f.Load(c8), std::vector<uint32_t>{IrCbLoad});
  // The clamp option is still set here, so c0 loading without a clamp shows that ConstantCache
  // overrides it.
  SetOption(f.c, Option::ConstantCache);
  uint32_t c0[1] = {il::IlOperandToken(1, 0)};
  EXPECT_EQ(f.Load(c0), std::vector<uint32_t>{IrCbLoad});
}

TEST(IlConstantRegisters, LiteralDefinitionIsCopied) {
  ConstFixture f;
  VRegInfo* reg = VregFindOrCreate(f.c, 2, 5, 0);
  // The constant's defining pseudo-instruction holds the values a literal definition gave.
  IRInst* def = reg->GetDefInst();
  if (!def) {
    def = NewIRInst(IrLoadConst, f.c);
    reg->AddDef(def, f.c);
  }
  // 1.0, 2.0, 3.0 and 4.0 as float bits; they differ so that a value copied to the wrong channel
  // shows up.
  const uint32_t values[4] = {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u};
  for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(def, ch, kValueFloat, values[ch]);
  uint32_t c5[1] = {il::IlOperandToken(1, 5)};
  EXPECT_EQ(f.Load(c5), (std::vector<uint32_t>{IrMovFloat, IrMovFloat, IrMovFloat, IrMovFloat}));
  for (uint32_t ch = 0; ch < 4; ++ch) {
    IRInst* mov = f.Item(ch);
    // The mask holds one byte per channel, and clearing byte ch of kWriteNone lets that move write
    // channel ch alone.
    EXPECT_EQ(mov->GetWriteMask(), kWriteNone & ~(0xFFu << (8 * ch))) << ch;
    uint32_t v = 0;
    EXPECT_TRUE(SourceConstAt(mov, 1, ch, &v));
    EXPECT_EQ(v, values[ch]) << ch;
  }
}

TEST(IlConstantRegisters, AddressRelativeIndex) {
  ConstFixture f;
  // Bits 17 and up select the channel: 1 is y, which the move then replicates as swizzle
  // 0x01010101.
  const uint32_t relY[1] = {il::IlOperandToken(3, 0) | 1u << 17};
  uint32_t c3[1] = {il::IlOperandToken(1, 3) | 1u << 23};
  EXPECT_EQ(f.Load(c3, relY, false), (std::vector<uint32_t>{IrMovFloat, IrF2IntFloor, IrAddInt, IrCbLoad}));
  EXPECT_EQ(f.Item(0)->ops[1].kind, 42u);
  EXPECT_EQ(f.Item(0)->GetOperandSwizzle(1), 0x01010101u);
  // The load is indexed by the register the first move wrote, so the conversion and the add of 3
  // have to update it in place.
  EXPECT_EQ(f.Item(3)->ops[2].number, f.Item(0)->ops[0].number);
  EXPECT_EQ(c3[0] >> 23 & 3, 0u);  // relative bits gone
  uint32_t c0[1] = {il::IlOperandToken(1, 0) | 1u << 23};
  // A base of 0 needs no add, and rounds set to true replaces the floor conversion with
  // IrF2IntRpi.
  EXPECT_EQ(f.Load(c0, relY, true), (std::vector<uint32_t>{IrMovFloat, IrF2IntRpi, IrCbLoad}));
}

TEST(IlConstantRegisters, OutOfRangeFails) {
  ConstFixture f;
  uint32_t big[1] = {il::IlOperandToken(1, 4096)};
  EXPECT_EQ(f.Armed([&] { LoadConstantOperand(f.state, f.list, big, nullptr, false); }), kStatusConstantRange);
  auto& config = static_cast<TestChip*>(f.c->chip)->config;
  // An id equal to constBufferIdLimit is already out of range, even though c1 itself is a valid
  // register.
  config.literalCbId = 4;
  uint32_t c1[1] = {il::IlOperandToken(1, 1)};
  EXPECT_EQ(f.Armed([&] { LoadConstantOperand(f.state, f.list, c1, nullptr, false); }), kStatusConstantRange);
  // Restores a valid buffer so that only the channel selector 5 can cause the next failure, which
  // has a different status.
  config.literalCbId = 2;
  const uint32_t badChannel[1] = {il::IlOperandToken(3, 0) | 5u << 17};
  EXPECT_EQ(f.Armed([&] { LoadConstantOperand(f.state, f.list, c1, badChannel, false); }), kStatusInternal);
}

}  // namespace
}  // namespace orv::sc::testing
