// The SoftIL assembler driven directly: its pool and array, and the
// records of hand-made instructions.
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/ilreader/il_conditional_blocks.h"
#include "sc/target/softil/tests/softil_fixture.h"

namespace orv::sc::testing {
namespace {

struct PoolFixture {
  SoftIlCompiler s;
  Compiler* c = s.handle->compiler;
  SoftILMachineAssembler assembler{s.Chip(), c};

  // The finished array: literal records first.
  std::vector<SoftIlRecord> Finish() {
    int32_t dwords = 0;
    EXPECT_EQ(c->RunArmed([&] { assembler.FinishCode(&dwords, c); }), 0);
    SoftIL* chip = s.Chip();
    std::vector<SoftIlRecord> out(chip->ownedCodeBytes / sizeof(SoftIlRecord));
    if (!out.empty()) std::memcpy(out.data(), chip->ownedCode, chip->ownedCodeBytes);
    EXPECT_EQ(static_cast<uint32_t>(dwords) * 4, chip->ownedCodeBytes);
    return out;
  }
  std::pair<int32_t, int32_t> Add(uint32_t v) {
    int32_t reg = -1, slot = -1;
    EXPECT_EQ(c->RunArmed([&] { EXPECT_TRUE(assembler.AddPoolLiteral(v, &reg, &slot)); }), 0);
    return {reg, slot};
  }
};

TEST(SoftIlPool, FiveLiteralsMakeTwoLiteralRecordsInFront) {
  PoolFixture f;
  const uint32_t values[] = {10, 20, 30, 40, 50};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(f.Add(values[i]), std::make_pair(64 + static_cast<int32_t>(i / 4), static_cast<int32_t>(i % 4)));
  ASSERT_EQ(f.c->RunArmed([&] { *f.assembler.AppendRecord() = SoftIlRecord{}; }), 0);
  const auto records = f.Finish();
  ASSERT_EQ(records.size(), 3u);
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(Opcode(records[k]), 121u);
    EXPECT_EQ(DstType(records[k]), 32u);
    EXPECT_EQ(DstReg(records[k]), 64u + k);
    EXPECT_EQ(Mask(records[k]), 0u);
  }
  EXPECT_EQ(records[0].words[7], 10u);
  EXPECT_EQ(records[0].words[10], 40u);
  EXPECT_EQ(records[1].words[7], 50u);
  EXPECT_EQ(records[1].words[8], 0u);  // slots 1-3 of the last node stay empty
  EXPECT_EQ(Opcode(records[2]), 0u);
}

TEST(SoftIlPool, EqualValuesShareASlotAndZeroTakesTheNextFreeOne) {
  PoolFixture f;
  EXPECT_EQ(f.Add(7), std::make_pair(64, 0));
  EXPECT_EQ(f.Add(7), std::make_pair(64, 0));
  // The unfilled slots read 0 but hold no value yet.
  EXPECT_EQ(f.Add(0), std::make_pair(64, 1));
  EXPECT_EQ(f.Add(0), std::make_pair(64, 1));
  EXPECT_EQ(f.assembler.PoolNodeCount(), 1);
}

TEST(SoftIlPool, WithoutLiteralsTheArrayIsTheRecordsAlone) {
  PoolFixture f;
  ASSERT_EQ(f.c->RunArmed([&] {
    for (int i = 0; i < 3; ++i) *f.assembler.AppendRecord() = SoftIlRecord{};
  }), 0);
  EXPECT_EQ(f.assembler.GetCodeSize(), 3 * 76);
  EXPECT_EQ(f.Finish().size(), 3u);
}

// Many distinct literals: every lookup finds its own first slot.
TEST(SoftIlPool, LargePoolKeepsFirstSlots) {
  PoolFixture f;
  for (uint32_t v = 0; v < 4000; ++v) f.Add(v * 3);
  for (uint32_t v = 0; v < 4000; v += 37) EXPECT_EQ(f.Add(v * 3), std::make_pair(64 + static_cast<int32_t>(v / 4), static_cast<int32_t>(v % 4)));
  EXPECT_EQ(f.assembler.PoolNodeCount(), 1000);
}

// A refused record or pool node fails the compile with 2; nothing leaks.
TEST(SoftIlPool, RefusedNodesFailWithTwo) {
  for (int which = 0; which < 2; ++which) {
    PoolFixture f;
    f.s.client.failAt = f.s.client.calls + 1;
    const int32_t status = f.c->RunArmed([&] {
      int32_t reg, slot;
      if (which == 0) f.assembler.AppendRecord();
      else f.assembler.AddPoolLiteral(5, &reg, &slot);
    });
    EXPECT_EQ(status, 2) << which;
    f.s.client.failAt = 0;
  }
}

}  // namespace
}  // namespace orv::sc::testing


namespace orv::sc::testing {
namespace {

constexpr uint32_t kKindR = 0;
constexpr uint32_t kIdentity = 0x03020100u;

// Instructions made by hand on an empty vertex CFG; their sources name
// registers without definitions, which the records read as they stand.
struct IrFixture {
  SoftIlCompiler s;
  Compiler* c = s.handle->compiler;
  CFG* cfg = nullptr;
  SoftILMachineAssembler assembler{s.Chip(), c};

  IrFixture() {
    c->EnsureArena(1);
    c->BuildOpcodeTable();
    cfg = ArenaMake<CFG>(c->arenas[1], c);
    c->cfg = cfg;
    cfg->stage = 0;
    auto* entry = NewBlock<EntryBlock>(c);
    auto* exit = NewBlock<ExitBlock>(c);
    cfg->AppendBlock(entry);
    cfg->AppendBlock(exit);
    cfg->entry = entry;
    cfg->exit = exit;
    body = NewBlock<Block>(c);
    cfg->InsertBlockBefore(exit, body);
    AddEdge(entry, body);
    AddEdge(body, exit);
    c->holder->SelectStage(0, c);
  }
  Block* body = nullptr;
  ~IrFixture() {
    c->cfg = nullptr;
    cfg->~CFG();
  }
  IRInst* Make(uint32_t op, uint32_t writeMask, std::initializer_list<int32_t> sources) {
    IRInst* inst = NewIRInst(op, c);
    inst->ops[0].kind = kKindR;
    inst->ops[0].number = 9;
    inst->ops[0].swizzle = writeMask;
    uint32_t i = 1;
    for (int32_t reg : sources) {
      inst->SetOperandNumKindRaw(i, reg, kKindR);
      inst->SetOperandSwizzle(i, kIdentity);
      ++i;
    }
    return inst;
  }
  std::vector<SoftIlRecord> Records() const {
    std::vector<SoftIlRecord> out;
    assembler.ForEachRecord([&](const SoftIlRecord& r) { out.push_back(r); });
    return out;
  }
  int32_t Run(const std::function<void()>& body) { return c->RunArmed(body); }
};

TEST(SoftIlRecords, ChannelsMergeUnlessTheOpcodeIsExcluded) {
  IrFixture f;
  // add r9.xy, r5, r6: one record writing x and y, each channel its selectors.
  ASSERT_EQ(f.Run([&] { f.assembler.EmitPerChannel(f.Make(IrOp::IrAddFloat, 0x01010000u, {5, 6})); }), 0);
  auto records = f.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Opcode(records[0]), 3u);
  EXPECT_EQ(Mask(records[0]), 0x5u);
  EXPECT_EQ(Selector(records[0], 0, 0), 0u);
  EXPECT_EQ(Selector(records[0], 0, 1), 1u);
  EXPECT_EQ(SrcReg(records[0], 1), 6u);
  // rcp goes out one record per channel; a channel of mask byte 2 still has
  // its record, writing nothing.
  ASSERT_EQ(f.Run([&] { f.assembler.EmitPerChannel(f.Make(IrOp::IrRecipIEEE, 0x01010200u, {5})); }), 0);
  records = f.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Opcode(records[1]), 81u);
  EXPECT_EQ(Control(records[1]), 3u);
  EXPECT_EQ(Mask(records[1]), 0x1u);
  EXPECT_EQ(Opcode(records[2]), 81u);
  EXPECT_EQ(Mask(records[2]), 0x0u);
}

TEST(SoftIlRecords, OperandRewrites) {
  IrFixture f;
  ASSERT_EQ(f.Run([&] {
    f.assembler.EmitPerChannel(f.Make(IrOp::IrSubInt, 0x01010100u, {5, 6}));
    f.assembler.EmitPerChannel(f.Make(IrOp::IrSetGTInt, 0x01010100u, {5, 6}));
    f.assembler.EmitPerChannel(f.Make(IrOp::IrCndEInt, 0x01010100u, {5, 6, 7}));
  }), 0);
  const auto records = f.Records();
  ASSERT_EQ(records.size(), 3u);
  // a - b is iadd (a, -b).
  EXPECT_EQ(Opcode(records[0]), 145u);
  EXPECT_FALSE(Negated(records[0], 0));
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(rec::SrcNegate(c).InSource(1).Get(records[0]), 1u);
  // a > b is ilt (b, a).
  EXPECT_EQ(Opcode(records[1]), 153u);
  EXPECT_EQ(SrcReg(records[1], 0), 6u);
  EXPECT_EQ(SrcReg(records[1], 1), 5u);
  EXPECT_EQ(SrcType(records[1], 0), 4u);
  // The conditional move exchanges its last two sources.
  EXPECT_EQ(Opcode(records[2]), 173u);
  EXPECT_EQ(SrcReg(records[2], 0), 5u);
  EXPECT_EQ(SrcReg(records[2], 1), 7u);
  EXPECT_EQ(SrcReg(records[2], 2), 6u);
}

TEST(SoftIlRecords, ConditionRecordsCarryTheCompareControl) {
  IrFixture f;
  const uint32_t codes[][2] = {{0, 1}, {6, 1}, {1, 0}, {7, 0}, {2, 3}, {3, 2}, {5, 0}};
  for (const auto& k : codes) {
    IRInst* cmp = f.Make(IrOp::IrCmp1D, 0, {5});
    cmp->OpWord(13) = k[0];
    ASSERT_EQ(f.Run([&] { f.assembler.EmitConditionRecord(cmp, 52); }), 0);
    const SoftIlRecord r = f.Records().back();
    EXPECT_EQ(Opcode(r), 52u);
    EXPECT_EQ(Control(r), k[1]) << k[0];
    EXPECT_EQ(SrcReg(r, 0), 5u);
    EXPECT_EQ(SrcType(r, 1), 4u);  // compared with the constant 0.0
    EXPECT_EQ(Selector(r, 1, 0), rec::kSelectorZero);
  }
}

// Only a one-source condition is taken as a breakc; any other is left to
// the ifc and break records, with nothing written here.
TEST(SoftIlRecords, ConditionalBreakNeedsOneSource) {
  IrFixture f;
  for (int32_t sources : {1, 2}) {
    IRInst* cmp = sources == 1 ? f.Make(IrOp::IrCmp1D, 0, {5}) : f.Make(IrOp::IrSetEFloat, 0, {5, 6});
    ASSERT_EQ(cmp->NumSources(), sources);
    const int32_t before = f.assembler.RecordCount();
    bool taken = false;
    ASSERT_EQ(f.Run([&] {
      auto* header = NewBlock<IfHeader>(f.c, cmp, 0u, nullptr);
      taken = f.assembler.EmitConditionalBreak(header, nullptr, 0, 0, 0);
    }), 0);
    EXPECT_EQ(taken, sources == 1);
    EXPECT_EQ(f.assembler.RecordCount() - before, sources == 1 ? 1 : 0);
    if (sources == 1) {
      EXPECT_EQ(Opcode(f.Records().back()), 7u);
    }
  }
}

// A record has three source slots: an instruction with four fails the
// assembly instead of being cut short.
TEST(SoftIlRecords, FourSourcesFailTheAssembly) {
  IrFixture f;
  IRInst* wide = f.Make(IrOp::IrPhi, 0x01010100u, {5, 6, 7, 8});
  wide->sourceCount = 4;
  ASSERT_EQ(wide->NumSources(), 4);
  EXPECT_FALSE(f.assembler.HasAssemblyFailed());
  ASSERT_EQ(f.Run([&] { f.assembler.EmitPerChannel(wide); }), 0);
  EXPECT_TRUE(f.assembler.HasAssemblyFailed());
  EXPECT_EQ(f.assembler.RecordCount(), 0);
}

// An integer lt: the set of the exchanged operands into x of a temporary,
// and the compare of x with compare kind 0.
TEST(SoftIlRecords, IntegerConditionWritesX) {
  IrFixture f;
  IRInst* cmp = nullptr;
  ASSERT_EQ(f.Run([&] { cmp = f.s.Chip()->EmitIntCondition(2, 3, 4, 7, 0x01010101u, 0, f.body, f.c); }), 0)
      << f.c->failureValue;
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(cmp->Opcode(), IrOp::IrCmp1D);
  EXPECT_EQ(cmp->OpWord(13), 0u);
  EXPECT_EQ(cmp->GetOperandSwizzle(1), 0u);
  IRInst* set = nullptr;
  for (IRInst* i = f.body->FirstInst(); i; i = f.body->NextInst(i))
    if (i->Opcode() == IrOp::IrSetGTInt) set = i;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetWriteMask(), 0x01010100u);
  EXPECT_EQ(set->GetOperandNum(2), 3);  // the register takes the second place
  EXPECT_EQ(set->GetOperandSwizzle(2), 0x01010101u);
}

// A float lt: the set greater-than of the exchanged sources into w of a
// temporary, and the compare of w with compare kind 0.
TEST(SoftIlRecords, FloatLessThanIsGreaterThanExchanged) {
  IrFixture f;
  const uint32_t a[2] = {(4u << 16) | 1u, 0};  // r1
  const uint32_t b[2] = {(4u << 16) | 2u, 0};  // r2
  FloatConditionOperands operands;
  IRInst* cmp = nullptr;
  ASSERT_EQ(f.Run([&] {
    ASSERT_TRUE(PackFloatConditionOperands(a, b, kIdentity, f.c, &operands));
    cmp = f.s.Chip()->EmitFloatCondition(2, operands.words, f.body, f.c);
  }), 0) << f.c->failureValue;
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(cmp->Opcode(), IrOp::IrCmp1D);
  EXPECT_EQ(cmp->OpWord(13), 0u);
  EXPECT_EQ(cmp->GetOperandSwizzle(1), 0x03030303u);
  IRInst* set = nullptr;
  for (IRInst* i = f.body->FirstInst(); i; i = f.body->NextInst(i))
    if (i->Opcode() == IrOp::IrSetGTFloat) set = i;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetWriteMask(), 0x00010101u);
  EXPECT_EQ(set->GetOperandNum(1), 2);
  EXPECT_EQ(set->GetOperandNum(2), 1);
}

// Relation codes outside 0-5 are refused (13), never an instruction of opcode 0.
TEST(SoftIlRecords, UnknownRelationFailsWithThirteen) {
  IrFixture f;
  Block* block = f.body;
  const uint32_t operands[16] = {};
  for (int32_t relation : {-1, 6, 99}) {
    EXPECT_EQ(f.Run([&] { f.s.Chip()->EmitIntCondition(relation, 0, 4, 0, 0, 0, block, f.c); }), kStatusInternal);
    EXPECT_EQ(f.Run([&] { f.s.Chip()->EmitFloatCondition(relation, operands, block, f.c); }), kStatusInternal);
  }
}

}  // namespace
}  // namespace orv::sc::testing
