// The IL-translation hooks: the compares of IL conditions (checked against
// the relation lists typed here), input declarations, the channels a UAV
// store supplies (with indexes outside the UAV table) and the fold rules.
#include <gtest/gtest.h>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_conditional_blocks.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

// An operand token holds the register type from bit 16 up and the register number below it, so
// kIlTemp | 2 names register 2 of this type.
constexpr uint32_t kIlTemp = 4u << 16;

// Uses EXPECT rather than ASSERT, so a test goes on after a broken CFG; step names the call that
// left it that way.
void ExpectValid(CFG* cfg, const char* step) {
  const IrReport report = ValidateIR(*cfg);
  EXPECT_TRUE(report.Ok()) << step << ": " << report.Text();
}

// Gives the first match in block order, or null when the block has none, so callers assert on the
// result before reading it.
IRInst* FindOpcode(Block* block, uint32_t op) {
  for (IRInst* inst = block->FirstInst(); inst; inst = block->NextInst(inst))
    if (inst->Opcode() == op) return inst;
  return nullptr;
}

// One IL relation code, the set opcode expected for it, and whether the two sources trade places.
struct RelationCase {
  int32_t code;
  uint32_t op;
  bool swapped;
};

TEST(OndrelHooks, IntConditions) {
  // Codes 4 and 5 have no opcode of their own: a <= b is tested as b >= a, and a < b as b > a,
  // which is why they repeat the opcodes of 2 and 3 with swapped set.
  const RelationCase cases[] = {{0, IrOp::IrSetNEInt, false}, {1, IrOp::IrSetEInt, false},
                                {2, IrOp::IrSetGEInt, false}, {3, IrOp::IrSetGTInt, false},
                                {4, IrOp::IrSetGEInt, true},  {5, IrOp::IrSetGTInt, true}};
  for (const RelationCase& k : cases) {
    // Codes 2 and 4 share an opcode, so a body reused between cases could hand FindOpcode the set
    // of an earlier one.
    OndrelFixture f;
    f.MakeCfg(1);
    Block* body = f.cfg->NextBlock(f.cfg->entry);
    IRInst* cmp = nullptr;
    ASSERT_EQ(f.Status([&] { cmp = f.Chip()->EmitIntCondition(k.code, 2, 4, 7, 0x01010101, 0, body, f.c); }), 0);
    ExpectValid(f.cfg, "EmitIntCondition");
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->Opcode(), IrOp::IrCmp1D);
    // Only the set is placed in the body; the compare comes back in no block, left for the caller
    // to place.
    EXPECT_EQ(cmp->block, nullptr);
    EXPECT_EQ(cmp->OpWord(13), 7u);
    EXPECT_EQ(cmp->GetOperandSwizzle(1), 0u);
    IRInst* set = FindOpcode(body, k.op);
    ASSERT_NE(set, nullptr) << k.code;
    // A zero byte in a write mask means written, lowest byte for x. 0x01010100 therefore writes x
    // alone, the channel the compare reads with swizzle 0.
    EXPECT_EQ(set->GetWriteMask(), 0x01010100u);
    EXPECT_EQ(set->ops[0].reg, cmp->ops[1].reg);
    const uint32_t regAt = k.swapped ? 2 : 1;
    ASSERT_NE(set->ops[regAt].reg, nullptr) << k.code;
    EXPECT_EQ(set->ops[regAt].reg->number, 2) << k.code;
    EXPECT_EQ(set->GetOperandSwizzle(regAt), 0x01010101u);
  }
  // -1 and 6 are the nearest codes outside 0 to 5. The float call gets null operands, so the code
  // has to be rejected before they are read.
  for (int32_t bad : {-1, 6, 1000}) {
    OndrelFixture f;
    f.MakeCfg(1);
    Block* body = f.cfg->NextBlock(f.cfg->entry);
    EXPECT_EQ(f.Status([&] { f.Chip()->EmitIntCondition(bad, 2, 4, 7, 0, 0, body, f.c); }), kStatusInternal) << bad;
    EXPECT_EQ(f.Status([&] { f.Chip()->EmitFloatCondition(bad, nullptr, body, f.c); }), kStatusInternal) << bad;
  }
}

TEST(OndrelHooks, FloatConditions) {
  const RelationCase cases[] = {{0, IrOp::IrSetNE_Dx10, false}, {1, IrOp::IrSetE_Dx10, false},
                                {2, IrOp::IrSetGE_Dx10, false}, {3, IrOp::IrSetGTDx10, false},
                                {4, IrOp::IrSetGE_Dx10, true},  {5, IrOp::IrSetGTDx10, true}};
  for (const RelationCase& k : cases) {
    OndrelFixture f;
    f.MakeCfg(1);
    Block* body = f.cfg->NextBlock(f.cfg->entry);
    const uint32_t source0[] = {kIlTemp | 1}, source1[] = {kIlTemp | 2};
    FloatConditionOperands operands;
    ASSERT_TRUE(PackFloatConditionOperands(source0, source1, 0x03020100, f.c, &operands));
    IRInst* cmp = nullptr;
    ASSERT_EQ(f.Status([&] { cmp = f.Chip()->EmitFloatCondition(k.code, operands.words, body, f.c); }), 0);
    ExpectValid(f.cfg, "EmitFloatCondition");
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->OpWord(13), 7u);
    // The float result travels in w: 0x03 in each swizzle byte reads w, and the set's mask
    // 0x00010101 leaves only the top byte, w, written.
    EXPECT_EQ(cmp->GetOperandSwizzle(1), 0x03030303u);
    IRInst* set = FindOpcode(body, k.op);
    ASSERT_NE(set, nullptr) << k.code;
    EXPECT_EQ(set->GetWriteMask(), 0x00010101u);
    EXPECT_EQ(set->ops[0].reg, cmp->ops[1].reg);
    // IL source 0 sits second when the relation swaps them.
    EXPECT_EQ(set->ops[k.swapped ? 2 : 1].number, 1) << k.code;
    EXPECT_EQ(set->ops[k.swapped ? 1 : 2].number, 2) << k.code;
  }
}

TEST(OndrelHooks, InputDeclarations) {
  struct Case {
    uint32_t usage;
    uint32_t firstOp;
    bool special;
    uint32_t swizzle;  // of the move, for the hardware-filled inputs
  };
  // Usage 10 is the one case that marks specialInputUsed, and its move reads x; usage 11 reads w
  // into all four channels.
  const Case cases[] = {{0, IrOp::IrLoad, false, 0}, {10, IrOp::IrLoadTemp, true, 0},
                        {11, IrOp::IrLoadTemp, false, 0x03030303}};
  for (const Case& k : cases) {
    OndrelFixture f;
    f.MakeCfg(0);
    // Word 0 is the register the input ends up in, checked below as the move's destination, and
    // word 3 is the usage.
    const uint32_t declaration[4] = {3, kIlTemp, 0, k.usage};
    ASSERT_EQ(f.Status([&] { f.Chip()->DeclareInput(f.cfg, declaration, f.c); }), 0);
    ExpectValid(f.cfg, "DeclareInput");
    IRInst* first = f.cfg->entry->FirstInst();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Opcode(), k.firstOp) << k.usage;
    EXPECT_EQ(f.Chip()->specialInputUsed != 0, k.special);
    if (k.firstOp == IrOp::IrLoadTemp) {
      IRInst* move = f.cfg->entry->NextInst(first);
      ASSERT_NE(move, nullptr);
      EXPECT_EQ(move->Opcode(), IrOp::IrMovFloat);
      EXPECT_EQ(move->GetOperandSwizzle(1), k.swizzle);
      EXPECT_EQ(move->ops[0].reg->number, 3);
    }
  }
  // The geometry stage declares nothing here.
  OndrelFixture f;
  f.MakeCfg(2);
  // The same usage 0 gives an IrLoad in stage 0, so the empty entry block here comes from the
  // stage alone.
  const uint32_t declaration[4] = {3, kIlTemp, 0, 0};
  f.Chip()->DeclareInput(f.cfg, declaration, f.c);
  EXPECT_EQ(f.cfg->entry->FirstInst(), nullptr);
}

// A resource index of -1 or past the UAV table is no entry of all channels:
// the store supplies the channels its source reads.
TEST(OndrelHooks, StoreWriteMaskOutsideTheUavTable) {
  OndrelFixture f;
  f.MakeCfg(1);
  CfgUavRecord table[4] = {};
  table[2].kind = 3;
  f.cfg->uavs = table;
  f.cfg->uavCount = 4;
  IrBuilder build(f.c);
  build.SetInsertPoint(f.cfg->NextBlock(f.cfg->entry));
  IRInst* store = build.Create(IrOp::IrUavStore);
  // A swizzle byte of 4 selects none of the four channels, so only the bytes for x and y count.
  store->SetOperandSwizzle(1, 0x04040100);  // x and y read
  struct Case {
    int32_t resource;
    uint32_t mask;
  };
  // Here a byte of 1 marks a supplied channel, the reverse of a write mask: 0x00000101 is x and y.
  // Entry 2, with kind 3, supplies all four, entry 1 has kind 0, and index 4 is the first past the
  // table.
  const Case cases[] = {{2, 0x01010101}, {1, 0x00000101}, {-1, 0x00000101}, {f.cfg->uavCount, 0x00000101},
                        {f.cfg->uavCount + 4000, 0x00000101}};
  for (const Case& k : cases) {
    // The resource field is cut to 16 bits, so -1 is stored as 0xffff and must still count as
    // outside the table.
    store->OpWord(kWordTextureResource) = static_cast<uint32_t>(k.resource) & 0xffffu;
    // Starts from a value that no case expects, so a mask left unwritten shows up.
    uint32_t mask = 0xdead;
    EXPECT_EQ(*f.Chip()->GetStoreWriteMask(&mask, f.cfg, store), k.mask) << k.resource;
  }
  IRInst* compareStore = build.Create(IrOp::IrUavCmpSt);
  uint32_t mask = 0;
  // A compare store supplies x and w, bytes 0 and 3, though no source swizzle was set on it.
  EXPECT_EQ(*f.Chip()->GetStoreWriteMask(&mask, f.cfg, compareStore), 0x01000001u);
  // The table is a local declared after the fixture and is destroyed first, so the CFG must let go
  // of it before the fixture's destructor runs.
  f.cfg->uavs = nullptr;
  f.cfg->uavCount = 0;
}

TEST(OndrelHooks, FoldRules) {
  OndrelFixture f;
  f.MakeCfg(0);
  IrBuilder build(f.c);
  build.SetInsertPoint(f.cfg->NextBlock(f.cfg->entry));
  IRInst* store = build.Create(IrOp::IrScratchStore);
  IRInst* load = build.Create(IrOp::IrScratchLoad);
  IRInst* add = build.Create(IrOp::IrAddFloat);
  Ondrel* chip = f.Chip();
  // A scratch store takes its value only with the channels in order: the reversed swizzle is
  // refused and the identity accepted.
  EXPECT_FALSE(chip->CanFoldIntoSource(store, 1, 0x00010203, 0));
  EXPECT_TRUE(chip->CanFoldIntoSource(store, 1, 0x03020100, 0));
  EXPECT_FALSE(chip->CanFoldIntoSource(store, 2, 0x00000001, 0));
  // Source 2 of a scratch load is its address, read from x, so a swizzle that picks y cannot be
  // folded in while 0 can.
  EXPECT_FALSE(chip->CanFoldIntoSource(load, 2, 0x01010101, 0));
  EXPECT_TRUE(chip->CanFoldIntoSource(load, 2, 0, 0));
  // The reversal refused for the store is fine for an add, so the limit belongs to the scratch
  // opcodes.
  EXPECT_TRUE(chip->CanFoldIntoSource(add, 1, 0x00010203, 0));
  EXPECT_TRUE(chip->CanPropagateThrough(add, 1, nullptr, 1, 1, f.c));
  // A null instruction answers false instead of being dereferenced.
  EXPECT_FALSE(chip->CanFoldIntoSource(nullptr, 1, 0, 0));
}

}  // namespace
}  // namespace orv::sc::testing
