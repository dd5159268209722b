// Constant-buffer loads with a literal index read as constant-cache
// registers; loads whose slot is unknown or outside the buffer stay.
#include "sc/opt/peephole/chip_peepholes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/ir_queries.h"
#include "sc/core/options.h"
#include "sc/core/regs/literals.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// Builds small programs in the test fixture, applies one rewrite to each and checks the
// instructions it leaves. CbLoad feeds the constant-buffer tests, where LowerCbLoadToConstCache
// must run before FoldInstruction can meet a constant-cache read. MaskedCompare feeds the compare
// tests, which also interpret an untouched twin of the program and require the same exports after
// the fold. The last test masks repeated kill channels. Each test passes its rewritten program
// through ExpectValid.
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindEncoded = 55;
constexpr uint32_t kKindConstBuffer = 65;
constexpr uint32_t kKindConstCache = 73;

// The blocks run entry, first, second, exit: the index sits in entry, the buffer and load in
// first. The load reads the buffer as source 1 and the index as source 2.
struct CbLoad : OptFixture {
  Block* first = nullptr;
  Block* second = nullptr;
  IRInst* buffer = nullptr;
  IRInst* index = nullptr;
  IRInst* load = nullptr;
  IRInst* user = nullptr;

  // The index holds `bits` in channel y (kind K or ENC), read as yyyy; the
  // user sits in the second block when `apart`.
  CbLoad(uint32_t bits, uint32_t indexKind, bool cfIndex, bool apart = false, uint32_t swizzle = 0x01010101) {
    first = Plain();
    second = Plain();
    AddEdge(entry, first);
    AddEdge(first, second);
    AddEdge(second, exit);
    build.SetInsertPoint(entry);
    // Channel x holds 7 as a decoy: a rewrite that ignored the yyyy swizzle would pick slot 7
    // instead of the slot in bits.
    const uint32_t values[] = {7, bits};
    index = build.Constant(values);
    index->ops[0].kind = indexKind;
    build.SetInsertPoint(first);
    if (cfIndex) {
      buffer = build.Create(IrOp::IrSetCFIndex, {index});
    } else {
      buffer = build.Create(IrOp::IrLoadInterp);
      buffer->ops[0].kind = kKindConstBuffer;
      buffer->ops[0].number = 15;
    }
    load = build.Create(IrOp::IrCbLoad, {buffer, index});
    build.LinkSource(load, 2, index, swizzle);
    // A CF-index load names its buffer here; a "cb" load by its buffer
    // register (a constant-file load leaves this word 0).
    if (cfIndex) load->OpWord(kWordFetchResource) = 2;
    if (apart) build.SetInsertPoint(second);
    user = Keep(build.Create(IrOp::IrExportFloat, {load}));
  }
};

// A slot must lie in 0 to 4095 and be the same in every channel read. With swizzle 0x01010100
// channel x reads 7 while the others read 5, so there is no single slot and the load stays.
TEST(LowerCbLoadToConstCache, SlotsInsideTheBufferOnly) {
  struct Case {
    const char* name;
    uint32_t bits;
    uint32_t kind;
    uint32_t swizzle;
    bool lowered;
    uint32_t slot;
  };
  // The index kind decides how the bits are read. As an encoded constant, 0x3f800000 (1.0) means
  // slot 1 and 0x80000000 (-0.0) slot 0, while plain 3 stays 3. The bits of 2.0 are no slot either
  // way the table accepts, so that load stays.
  const Case cases[] = {
      {"K 5", 5, kKindLiteral, 0x01010101, true, 5},
      {"K 0", 0, kKindLiteral, 0x01010101, true, 0},
      {"K 4095", 4095, kKindLiteral, 0x01010101, true, 4095},
      {"K -1", 0xffffffffu, kKindLiteral, 0x01010101, false, 0},
      {"K 4096", 4096, kKindLiteral, 0x01010101, false, 0},
      {"ENC 1.0", 0x3f800000u, kKindEncoded, 0x01010101, true, 1},
      {"ENC -0.0", 0x80000000u, kKindEncoded, 0x01010101, true, 0},
      {"ENC 3", 3, kKindEncoded, 0x01010101, true, 3},
      {"ENC 2.0", 0x40000000u, kKindEncoded, 0x01010101, false, 0},
      {"not replicated", 5, kKindLiteral, 0x01010100, false, 0},
      {"other kind", 5, 0, 0x01010101, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CbLoad f(k.bits, k.kind, false, false, k.swizzle);
    // Counted before the rewrite, because a lowered load must give back exactly one use of the
    // index and a refused one none.
    const int32_t uses = f.index->UseCount(f.cfg);
    EXPECT_EQ(LowerCbLoadToConstCache(f.user, f.load, f.cfg, false), k.lowered);
    if (k.lowered) {
      EXPECT_EQ(f.load->Opcode(), static_cast<uint32_t>(IrOp::IrProjection));
      EXPECT_TRUE(WritesConstCacheReg(f.load));
      EXPECT_EQ(f.load->ops[0].kind, kKindConstCache);
      EXPECT_EQ(f.load->regInfoWord, k.slot);
      // The buffer number comes from the buffer's own register, set to 15 in CbLoad; the slot goes
      // separately into regInfoWord.
      EXPECT_EQ(f.load->OpWord(kWordConstBuffer), 15u);
      EXPECT_EQ(f.load->GetSourceInst(1), f.buffer);
      EXPECT_EQ(f.index->UseCount(f.cfg), uses - 1);
    } else {
      EXPECT_EQ(f.load->Opcode(), static_cast<uint32_t>(IrOp::IrCbLoad));
      EXPECT_EQ(f.index->UseCount(f.cfg), uses);
    }
    f.ExpectValid();
  }
}

// With a CF index the load is not rebuilt in place: a projection goes directly before it and the
// load becomes a move of that, so the user's link stays as it was. The buffer number is 2, from
// the load's fetch resource word, not from a register.
TEST(LowerCbLoadToConstCache, ACfIndexBufferKeepsTheLoadAsAMove) {
  CbLoad f(5, kKindLiteral, true);
  ASSERT_TRUE(LowerCbLoadToConstCache(f.user, f.load, f.cfg, false));
  EXPECT_EQ(f.load->Opcode(), static_cast<uint32_t>(IrOp::IrMovFloat));
  IRInst* p = f.load->GetSourceInst(1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Opcode(), static_cast<uint32_t>(IrOp::IrProjection));
  EXPECT_EQ(p->GetSourceInst(1), f.buffer);
  EXPECT_EQ(p->regInfoWord, 5u);
  EXPECT_EQ(p->OpWord(kWordConstBuffer), 2u);
  EXPECT_EQ(f.first->NextInst(p), f.load);
  EXPECT_EQ(f.user->GetSourceInst(1), f.load);
  f.ExpectValid();
}

// The user is the load's one reader and sits in the second block, so the load itself moves there.
// It must come first in the block to stand ahead of that user.
TEST(LowerCbLoadToConstCache, ASingleUseInAnotherBlockMovesThere) {
  CbLoad f(5, kKindLiteral, false, true);
  ASSERT_TRUE(LowerCbLoadToConstCache(f.user, f.load, f.cfg, false));
  EXPECT_EQ(f.load->block, f.second);
  EXPECT_EQ(f.second->FirstInst(), f.load);
  f.ExpectValid();
}

// The last argument asks for the split. Even with a plain buffer register the user then keeps
// reading the load, now a move, and the move is the projection's one reader.
TEST(LowerCbLoadToConstCache, SplitLeavesTheUserReadingAMove) {
  CbLoad f(5, kKindLiteral, false);
  ASSERT_TRUE(LowerCbLoadToConstCache(f.user, f.load, f.cfg, true));
  EXPECT_EQ(f.user->GetSourceInst(1), f.load);
  EXPECT_EQ(f.load->Opcode(), static_cast<uint32_t>(IrOp::IrMovFloat));
  IRInst* p = f.load->GetSourceInst(1);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(WritesConstCacheReg(p));
  EXPECT_EQ(p->GetSourceInst(1), f.buffer);
  EXPECT_TRUE(p->HasSingleUse(f.cfg));
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// gt_dx10(a, b) & k, converted to float and exported (through a swizzle).
struct MaskedCompare : OptFixture {
  IRInst* a = nullptr;
  IRInst* b = nullptr;
  IRInst* cmp = nullptr;
  IRInst* mask = nullptr;
  IRInst* conv = nullptr;

  // With `xOnly` the and writes x alone and the conversion reads it in
  // every channel.
  MaskedCompare(const std::vector<uint32_t>& k, uint32_t maskSwizzle, bool constFirst = false, bool xOnly = false) {
    OnlyBlock();
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    IRInst* constant = build.Constant(k);
    cmp = build.Create(IrOp::IrSetGTDx10, {a, b});
    mask = constFirst ? build.Create(IrOp::IrAndInt, {constant, cmp}) : build.Create(IrOp::IrAndInt, {cmp, constant});
    // Create links both operands plainly; relinking them here sets the swizzles, on whichever
    // operand position each source took.
    build.LinkSource(mask, constFirst ? 1 : 2, constant, maskSwizzle);
    build.LinkSource(mask, constFirst ? 2 : 1, cmp, 0x00010203);  // wzyx
    // Only the x selector of the constant counts now, since the and writes no other channel.
    if (xOnly) mask->ops[0].swizzle = kWriteX;
    conv = build.Create(IrOp::IrInt2F, {mask});
    build.LinkSource(conv, 1, mask, xOnly ? 0u : 0x02010300u);  // xxxx or xwyz
    IRInst* out = build.Create(IrOp::IrExportFloat, {conv});
    build.LinkSource(out, 1, conv, 0x00030201);  // yzwx
    Keep(out);
  }
  std::string Run() {
    IrInterpreter run(cfg);
    // Here a is (1, 2, -1, 0) and b is (0, 3, -2, -0.0), so a > b holds in x and z only. The three
    // swizzles compose to xzyw, so with a mask of 1 the export is (1.0, 1.0, 0, 0). A fold that
    // dropped a swizzle on the way could change that order.
    run.SetInput(a, {0x3f800000u, 0x40000000u, 0xbf800000u, 0u});
    run.SetInput(b, {0u, 0x40400000u, 0xc0000000u, 0x80000000u});
    const std::string out = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    return out;
  }
};

TEST(FoldDx10CompareToFloat, MaskedToOneEveryWhereItReads) {
  struct Case {
    const char* name;
    std::vector<uint32_t> k;
    uint32_t swizzle;
    bool constFirst;
    bool folds;
    bool xOnly = false;
  };
  // The fold needs a 1 in each constant channel the and reads for a channel it writes. Read as
  // xyzw, (1, 5, 1, 1) turns a true y into 5, which converts to 5.0 where a float compare gives
  // 1.0; likewise a mask of 3 gives 3.0.
  const Case cases[] = {
      {"and 1", {1}, kIdentitySwizzle, false, true},
      {"and (1, 5, 1, 1) read xxxx", {1, 5, 1, 1}, 0x00000000, false, true},
      // The and reads the 5 in every channel through its swizzle.
      {"and (1, 5, 1, 1) read yyyy", {1, 5, 1, 1}, 0x01010101, false, false},
      {"and (1, 5, 1, 1) read xyzw", {1, 5, 1, 1}, kIdentitySwizzle, false, false},
      {"and.x (1, 5, 1, 1) read yyyy", {1, 5, 1, 1}, 0x01010101, false, false, true},
      {"and.x (1, 5, 1, 1) read xxxx", {1, 5, 1, 1}, 0x00000000, false, true, true},
      {"constant first", {1}, kIdentitySwizzle, true, true},
      {"and 3", {3}, kIdentitySwizzle, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The fold changes its program in place, so the expected exports come from a separate,
    // identical one.
    MaskedCompare before(k.k, k.swizzle, k.constFirst, k.xOnly);
    const std::string want = before.Run();
    MaskedCompare f(k.k, k.swizzle, k.constFirst, k.xOnly);
    EXPECT_EQ(FoldDx10CompareToFloat(f.cmp, f.cfg), k.folds);
    EXPECT_EQ(f.cmp->Opcode(), static_cast<uint32_t>(k.folds ? IrOp::IrSetGTFloat : IrOp::IrSetGTDx10));
    // After a fold the conversion has lost its reader; a refused fold must leave the export
    // reading it.
    EXPECT_EQ(f.conv->HasNoUses(f.cfg), k.folds);
    f.ExpectValid();
    EXPECT_EQ(f.Run(), want);
  }
}

// Setup 0 gives the conversion a predicate operand, setup 1 exports the compare as well, setup 2
// the and. The extra readers need the integer result: once the compare yields 1.0, whose bits are
// 0x3f800000, the and with 1 would give 0 instead of 1.
TEST(FoldDx10CompareToFloat, OtherUsesLeaveItAlone) {
  for (int setup = 0; setup < 3; ++setup) {
    SCOPED_TRACE(setup);
    MaskedCompare f({1}, kIdentitySwizzle);
    if (setup == 0) f.conv->SetPredicate(f.a, true, f.c);
    if (setup == 1) f.Keep(f.build.Create(IrOp::IrExportFloat, {f.cmp}));
    if (setup == 2) f.Keep(f.build.Create(IrOp::IrExportFloat, {f.mask}));
    EXPECT_FALSE(FoldDx10CompareToFloat(f.cmp, f.cfg));
    EXPECT_EQ(f.cmp->Opcode(), static_cast<uint32_t>(IrOp::IrSetGTDx10));
    f.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// A constant-cache read with a reader in another block: the per-use step
// gives that reader a copy of the read made in its own block.
TEST(FoldInstruction, ConstantCacheReadCopiedIntoAnotherBlock) {
  CbLoad f(5, kKindLiteral, false);
  f.build.SetInsertPoint(f.second);
  // This second use must exist before the lowering, so that the load is not a single-use one and
  // stays in the first block.
  IRInst* far = f.Keep(f.build.Create(IrOp::IrExportFloat, {f.load}));
  ASSERT_TRUE(LowerCbLoadToConstCache(f.user, f.load, f.cfg, false));
  ASSERT_TRUE(WritesConstCacheReg(f.load));
  // A reader in the read's own block needs no copy: the call answers true yet leaves the source as
  // it was.
  EXPECT_TRUE(FoldInstruction(f.user, 1, f.load, f.cfg));
  EXPECT_EQ(f.user->GetSourceInst(1), f.load);
  EXPECT_TRUE(FoldInstruction(far, 1, f.load, f.cfg));
  IRInst* copy = far->GetSourceInst(1);
  ASSERT_NE(copy, f.load);
  EXPECT_TRUE(WritesConstCacheReg(copy));
  EXPECT_EQ(copy->block, f.second);
  // Copying for the far reader must not relink the near one.
  EXPECT_EQ(f.user->GetSourceInst(1), f.load);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// A kill's repeated tests go before its sources rise; a kill someone reads,
// or a result of another kind, keeps every channel.
TEST(HoistKnSources, RepeatedKillTestsAreMasked) {
  constexpr uint32_t kKindKillResult = 36;
  struct Case {
    const char* name;
    bool read;
    uint32_t kind;
    bool masked;
  };
  const Case cases[] = {
      {"unread kill", false, kKindKillResult, true},
      {"read kill", true, kKindKillResult, false},
      {"other result", false, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OptFixture f;
    f.OnlyBlock();
    IRInst* x = f.build.Create(IrOp::IrLoadInterp);
    IRInst* y = f.build.Create(IrOp::IrLoadInterp);
    IRInst* kill = f.Keep(f.build.Create(IrOp::IrKillGTFloat, {x, y}));
    f.build.SetResultLocation(kill, 1000, k.kind);
    // Channels z and w test the same pairs as x and y, so they add nothing to the kill.
    kill->SetOperandSwizzle(1, 0x01000100);  // xyxy
    kill->SetOperandSwizzle(2, 0x01000100);
    if (k.read) f.Keep(f.build.Create(IrOp::IrExportFloat, {kill}));
    HoistKnSources(kill, f.cfg);
    // In a write mask a byte of 1 marks an unwritten channel, lowest byte first, so 0x01010000
    // keeps x and y and 0 keeps all four. The dropped channels read selector 4, unused, turning
    // xyxy into 0x04040100. A reader of the kill could see z and w, so they stay there.
    EXPECT_EQ(kill->GetWriteMask(), k.masked ? 0x01010000u : 0u);
    EXPECT_EQ(kill->GetOperandSwizzle(2), k.masked ? 0x04040100u : 0x01000100u);
    f.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing
