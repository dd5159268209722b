// ALU translation and operand binding over small IR programs: the SC
// instructions each IR result becomes, how sources find their channels
// (literals, packing, previous-value chains), and the program check after.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/tests/ir_translator_fixture.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc {
namespace {

// Each test builds a small IR program, translates it and inspects the SC instructions that result.
// The fixture wires entry, body and exit and points its builder at the body; tests create literals
// and operations there, call Translate, then read the result through Body, Find and the operands'
// definer links, which exist only after translation. Branch tests splice an if between body and
// exit and move the insert point to its header. The 64-bit move test also compares interpreted
// values over random lanes. IR sources count from 1 and SC sources from 0, so IR source 1 is
// checked as SC source 0.
constexpr uint32_t kIrR = 0;
constexpr uint32_t kIrK = 13;
// Write masks (byte c is 1 when channel c is not written) and swizzles.
constexpr uint32_t kWriteX = 0x01010100;
constexpr uint32_t kWriteXY = 0x01010000;
// Byte c of a swizzle names the channel that position c reads, and 4 marks the position as unused.
// So 0x04040400 reads x at position 0 and nothing else, while 0x04040001 reads y at position 0 and
// x at position 1.
constexpr uint32_t kReadX = 0x04040400;
constexpr uint32_t kReadXY = 0x04040100;
constexpr uint32_t kReadYX = 0x04040001;
constexpr uint32_t kReadY = 0x04040401;
constexpr uint32_t kOne = 0x3f800000;
constexpr uint32_t kMinusOne = 0xbf800000;

// Literal and Op draw from the same nextRegister counter, so no two results they create in one
// program share a register number. The base class is constructed first, which is why the builder's
// initializer can already take the address of compiler.
struct AluFixture : TranslatorFixture {
  Block* body = nullptr;
  IrBuilder build{&compiler};
  int32_t nextRegister = 1;

  AluFixture() {
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  // Element c of the vector is channel c of the literal: {kOne, 0} gives x = 1.0 and y = 0.
  IRInst* Literal(std::vector<uint32_t> values) {
    IRInst* k = build.Constant(values);
    build.SetResultLocation(k, nextRegister++, kIrK);
    return k;
  }
  // An ALU result in a temporary register; sources read `swizzle`.
  IRInst* Op(uint32_t opcode, std::initializer_list<IRInst*> sources, uint32_t writeMask = kWriteX,
             uint32_t swizzle = kReadX) {
    IRInst* inst = build.Create(opcode, sources);
    build.SetResultLocation(inst, nextRegister++, kIrR);
    build.SetWriteMask(inst, writeMask);
    // Source operands are numbered from 1, and all of them get the same swizzle. A test that needs
    // a different one for a single source overrides it afterwards, and a source added later with
    // AppendSource is not touched by this loop.
    for (uint32_t i = 1; i <= sources.size(); ++i) inst->SetOperandSwizzle(i, swizzle);
    return inst;
  }
  // Takes the first successor of the main entry block as the translated body, so it can be called
  // only once Translate has filled scCfg. Instructions that land in an if header are not in this
  // list; those tests go through ScBlock instead.
  std::vector<SCInst*> Body() {
    std::vector<SCInst*> out;
    SCBlock* block = SCBlockSuccessor(compiler.scCfg->GetMainEntryBlock(), 0);
    for (SCInst* i = block->FirstInst(); i; i = SCBlock::Next(i)) out.push_back(i);
    return out;
  }
  // Returns the first match in instruction order, or null when the body has none, so callers
  // assert on the result before reading it. Where the same opcode occurs twice and the second
  // matters, walk Body instead.
  SCInst* Find(SCOpcode op) {
    for (SCInst* i : Body())
      if (i->opcode == op) return i;
    return nullptr;
  }
};

TEST(IRTranslatorAlu, PerChannelInstructionsReadTheirSourcesChannels) {
  AluFixture g;
  IRInst* k = g.Literal({kOne, 0x40000000});
  // Writes x = 1.0 + 1.0 and y = 2.0 + 2.0. SC instructions here work on one channel, so this
  // becomes two adds in channel order, and the product, which reads only y, must depend on the
  // second.
  IRInst* add = g.Op(IrOp::IrAddFloat, {k, k}, kWriteXY, kReadXY);
  g.Op(IrOp::IrMulFloat, {add, add}, kWriteX, kReadY);
  ASSERT_EQ(g.Translate(), 0);
  EXPECT_EQ(g.Problem(), "");
  EXPECT_EQ(g.Count(SCOpcode::v_add_f32), 2);
  SCInst* product = g.Find(SCOpcode::v_mul_legacy_f32);
  ASSERT_NE(product, nullptr);
  // Channel y of the sum is the second add's destination; the literal makes
  // no instruction of its own.
  std::vector<SCInst*> adds;
  for (SCInst* i : g.Body())
    if (i->opcode == SCOpcode::v_add_f32) adds.push_back(i);
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(product->GetSrcOperand(0), adds[1]->GetDstOperand(0));
  EXPECT_EQ(adds[1]->GetSrcOperand(0)->valueLow, 0x40000000u);
  // Two adds and one multiply. A fourth instruction would mean that the literal had been moved
  // into a register rather than bound as an immediate.
  EXPECT_EQ(g.Body().size(), 3u);
}

TEST(IRTranslatorAlu, LiteralModifiersFoldIntoTheImmediate) {
  struct Case {
    uint32_t value;
    bool negate;
    bool absolute;
    uint32_t expected;
  };
  // The absolute value applies before the negation: -1.0 with both gives |-1.0| = 1.0, then -1.0.
  // Applying them the other way round would give 1.0 and fail the last two rows.
  const Case cases[] = {
      {kOne, false, false, kOne},          {kOne, true, false, kMinusOne},     {kMinusOne, false, true, kOne},
      {kMinusOne, true, true, kMinusOne},  {kOne, true, true, kMinusOne},
  };
  for (const Case& c : cases) {
    AluFixture f;
    IRInst* k = f.Literal({c.value});
    IRInst* add = f.Op(IrOp::IrAddFloat, {k, k});
    // Only IR source 1 is modified. The same literal is also source 2, so the folded value has to
    // belong to this one use and not to the literal itself.
    f.build.SetModifiers(add, 1, c.negate, c.absolute);
    ASSERT_EQ(f.Translate(), 0);
    SCInst* sc = f.Find(SCOpcode::v_add_f32);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->GetSrcOperand(0)->kind, SCOperandKind::Immediate);
    EXPECT_EQ(sc->GetSrcOperand(0)->valueLow, c.expected) << c.negate << c.absolute;
    // The modifier went into the value, not onto the source.
    EXPECT_FALSE(sc->GetSrcNeg(0));
    EXPECT_FALSE(sc->GetSrcAbs(0));
  }
}

TEST(IRTranslatorAlu, KnownIntegerSelectConditionsBecomeMoves) {
  struct Case {
    uint32_t opcode;
    uint32_t condition;
    uint32_t pickedValue;  // 2 for IR source 2, 3 for IR source 3
  };
  // The condition is compared with zero, and source 2 is picked when the relation holds: 5 == 0 is
  // false, so that row picks 3. The last row shows that the comparison is signed, since 0xffffffff
  // is -1 and -1 >= 0 fails; read as unsigned it would pick 2.
  const Case cases[] = {
      {IrOp::IrCndEInt, 0, 2},  {IrOp::IrCndEInt, 5, 3},           {IrOp::IrCndGTInt, 1, 2},
      {IrOp::IrCndGTInt, 0, 3}, {IrOp::IrCndGEInt, 0, 2},          {IrOp::IrCndGEInt, 0xffffffff, 3},
  };
  for (const Case& c : cases) {
    AluFixture f;
    IRInst* condition = f.Literal({c.condition});
    IRInst* two = f.Literal({2});
    IRInst* three = f.Literal({3});
    f.Op(c.opcode, {condition, two, three});
    ASSERT_EQ(f.Translate(), 0) << f.compiler.failureValue;
    EXPECT_EQ(f.Problem(), "");
    EXPECT_EQ(f.Count(SCOpcode::v_cndmask_b32), 0);
    // With the condition known during translation, one move of the picked literal is left. The
    // literals hold 2 and 3, so the immediate tells directly which source was taken.
    SCInst* move = f.Find(SCOpcode::v_mov_b32);
    ASSERT_NE(move, nullptr) << c.opcode << " " << c.condition;
    EXPECT_EQ(move->GetSrcOperand(0)->valueLow, c.pickedValue) << c.opcode << " " << c.condition;
  }
}

TEST(IRTranslatorAlu, AValueConditionIsComparedIntoALaneMask) {
  AluFixture f;
  IRInst* k = f.Literal({7});
  // The condition comes from an instruction, not straight from a literal, so the select cannot be
  // settled during translation even though both addends are constants.
  IRInst* value = f.Op(IrOp::IrAddInt, {k, k});
  IRInst* two = f.Literal({2});
  f.Op(IrOp::IrCndEInt, {value, two, two});
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  SCInst* compare = f.Find(SCOpcode::v_cmp_i32);
  SCInst* select = f.Find(SCOpcode::v_cndmask_b32);
  ASSERT_NE(compare, nullptr);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(compare->GetCondition(), 2);  // not equal to 0
  // The select takes its mask as source 0, and that has to be the very operand the compare
  // defines, with no value made from the mask in between.
  EXPECT_EQ(select->GetSrcOperand(0), compare->GetDstOperand(0));
  EXPECT_EQ(f.Count(SCOpcode::v_mov_b32), 0);
}

TEST(IRTranslatorAlu, CompareResultsAreMasksReadAsValuesThroughASelect) {
  AluFixture f;
  IRInst* k = f.Literal({7});
  IRInst* equal = f.Op(IrOp::IrSetEInt, {k, k});
  // An integer add needs a 32-bit value, but the comparison left one bit per lane. The translator
  // has to put a select between them that turns the mask into a number.
  f.Op(IrOp::IrAddInt, {equal, k});
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  SCInst* compare = f.Find(SCOpcode::v_cmp_i32);
  ASSERT_NE(compare, nullptr);
  EXPECT_EQ(compare->GetCondition(), 1);
  EXPECT_EQ(compare->GetDstOperand(0)->kind, SCOperandKind::VirtualLaneMask);
  SCInst* select = f.Find(SCOpcode::v_cndmask_b32);
  ASSERT_NE(select, nullptr);
  // Source 2 of the select is the value for lanes whose mask bit is set, so a true comparison
  // reads as all ones, which is -1 as an integer.
  EXPECT_EQ(select->GetSrcOperand(2)->valueLow, 0xffffffffu);
}

TEST(IRTranslatorAlu, WideSourcesPackOnlyOutOfOrderChannels) {
  for (const bool swapped : {false, true}) {
    AluFixture f;
    IRInst* k = f.Literal({kOne, 0});
    IRInst* sum = f.Op(IrOp::IrAddFlt64, {k, k}, kWriteXY, kReadXY);
    IRInst* product = f.Op(IrOp::IrMulFlt64, {sum, sum}, kWriteXY, swapped ? kReadYX : kReadXY);
    // Op gave both sources the same swizzle. Putting source 2 back in order leaves at most one
    // source to pack, which is why the swapped case expects exactly one merge.
    product->SetOperandSwizzle(2, kReadXY);
    ASSERT_EQ(f.Translate(), 0);
    EXPECT_EQ(f.Problem(), "") << swapped;
    SCInst* add = f.Find(SCOpcode::v_add_f64);
    SCInst* mul = f.Find(SCOpcode::v_mul_f64);
    ASSERT_NE(add, nullptr);
    ASSERT_NE(mul, nullptr);
    // The literal pair reads as one 64-bit immediate.
    EXPECT_EQ(add->GetSrcOperand(0)->kind, SCOperandKind::Immediate);
    // Channel x is the low word and y the high word, so (0x3f800000, 0) reads as
    // 0x000000003f800000.
    EXPECT_EQ(add->GetSrcOperand(0)->Value64(), uint64_t{kOne});
    EXPECT_EQ(f.Count(SCOpcode::merge), swapped ? 1 : 0);
    if (swapped) {
      SCInst* merge = f.Find(SCOpcode::merge);
      EXPECT_EQ(mul->GetSrcOperand(0), merge->GetDstOperand(0));
      // Offsets are in bytes within the 8-byte sum. Reading y, x takes the high half at offset 4
      // first and then the low half at offset 0.
      EXPECT_EQ(merge->GetSrcOffset(0), 4);
      EXPECT_EQ(merge->GetSrcOffset(1), 0);
    } else {
      // In-order halves that come from one 64-bit result need no packing: the multiply reads all 8
      // bytes of the add's destination from offset 0.
      EXPECT_EQ(mul->GetSrcOperand(0), add->GetDstOperand(0));
      EXPECT_EQ(mul->GetSrcSize(0), 8);
      EXPECT_EQ(mul->GetSrcOffset(0), 0);
    }
  }
}

TEST(IRTranslatorAlu, PartialWritesFollowThePreviousValue) {
  AluFixture f;
  IRInst* k = f.Literal({kOne});
  IRInst* x = f.Op(IrOp::IrAddFloat, {k, k}, kWriteX);
  // y written on top of x: the reader of x walks through it.
  IRInst* y = f.Op(IrOp::IrMulFloat, {k, k}, 0x01010001);
  // The appended source holds the previous value, and the flag on the next line marks the last
  // source as such. Channels that y's mask leaves unwritten are looked up there, so a read of y's
  // x ends at the add.
  f.build.AppendSource(y, x);
  y->flags[0] |= kInstPredicateLast;
  f.Op(IrOp::IrMovFloat, {y}, kWriteX, kReadX);
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  SCInst* add = f.Find(SCOpcode::v_add_f32);
  SCInst* move = f.Find(SCOpcode::v_mov_b32);
  ASSERT_NE(add, nullptr);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->GetSrcOperand(0), add->GetDstOperand(0));
}

TEST(IRTranslatorAlu, AChainClosingOnItselfReadsUndefined) {
  AluFixture f;
  IRInst* k = f.Literal({kOne});
  // Two partial writes of y whose previous values name each other: channel x
  // is never written.
  IRInst* a = f.Op(IrOp::IrMulFloat, {k, k}, 0x01010001);
  IRInst* b = f.Op(IrOp::IrMulFloat, {k, k}, 0x01010001);
  // Both instructions must exist before they can name each other, so the links are added after
  // creation. Looking for x goes from b to a and back to b; the walk has to notice the repeat, as
  // it would otherwise never end.
  f.build.AppendSource(a, b);
  f.build.AppendSource(b, a);
  a->flags[0] |= kInstPredicateLast;
  b->flags[0] |= kInstPredicateLast;
  f.Op(IrOp::IrMovFloat, {b}, kWriteX, kReadX);
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  SCInst* move = f.Find(SCOpcode::v_mov_b32);
  ASSERT_NE(move, nullptr);
  ASSERT_NE(move->GetSrcOperand(0), nullptr);
  // The move still gets a real operand, one defined by an undefined instruction, so later steps
  // find a definer for it.
  EXPECT_EQ(move->GetSrcOperand(0)->definer->opcode, SCOpcode::undefined);
}

// body -> if header (condition `relation`) -> then -> footer -> exit; the
// header's empty else goes straight to the footer. Answers the header.
IfHeader* IfAfterBody(AluFixture& f) {
  auto* h = NewBlock<IfHeader>(&f.compiler, false);
  f.ir->InsertBlockBefore(f.exit, h);
  Block* then = NewBlock<Block>(&f.compiler);
  f.ir->InsertBlockBefore(f.exit, then);
  auto* footer = NewBlock<IfFooter>(&f.compiler, h);
  f.ir->InsertBlockBefore(f.exit, footer);
  h->footer = footer;
  h->thenBlock = then;
  // The fixture already joined body to exit. That edge has to go, or the body would have two ways
  // out and could bypass the if. The builder's insert point is not changed here, so literals and
  // operations created next still go into the body.
  RemoveEdge(f.body, f.exit);
  AddEdge(f.body, h);
  AddEdge(h, then);
  AddEdge(h, footer);
  AddEdge(then, footer);
  AddEdge(footer, f.exit);
  return h;
}

// Moves the insert point to the header and leaves it there, so the sources must have been created
// in the body beforehand. The relation code is stored in the instruction's condition word, and the
// header is linked to the instruction that decides it.
IRInst* Condition(AluFixture& f, IfHeader* h, uint32_t opcode, std::initializer_list<IRInst*> sources,
                  uint32_t relation) {
  f.build.SetInsertPoint(h);
  IRInst* condition = f.build.Create(opcode, sources);
  for (uint32_t i = 1; i <= sources.size(); ++i) condition->SetOperandSwizzle(i, kReadX);
  ConditionWord(condition) = relation;
  h->condition = condition;
  return condition;
}

// The branch is expected to be the last instruction of its block. An empty block gives null, which
// the callers assert against.
SCInst* LastOf(SCBlock* block) {
  SCInst* last = nullptr;
  for (SCInst* i = block->FirstInst(); i; i = SCBlock::Next(i)) last = i;
  return last;
}

TEST(IRTranslatorAlu, UniformIfConditionsBranchWithoutACompare) {
  struct Case {
    uint32_t relation;
    SCOpcode branch;
    int32_t condition;
  };
  // The SC condition is not a fixed offset from the relation code: 3 becomes 4, but 4 becomes 9
  // and 5 becomes 8. Relations 6 and 7 switch to the unsigned branch, with the codes 1 and 2 that
  // the integer compares above use for equal and not equal.
  const Case cases[] = {
      {0, SCOpcode::if_wv_f32, 1}, {3, SCOpcode::if_wv_f32, 4}, {4, SCOpcode::if_wv_f32, 9},
      {5, SCOpcode::if_wv_f32, 8},
      {6, SCOpcode::if_wv_u32, 1}, {7, SCOpcode::if_wv_u32, 2},
  };
  for (const Case& c : cases) {
    AluFixture f;
    IfHeader* h = IfAfterBody(f);
    IRInst* one = f.Literal({kOne});
    IRInst* two = f.Literal({0x40000000});
    // Both sources are literals and so the same in every lane. One comparison can then decide for
    // the whole wave, and the branch does it itself, with its sources in IR order and no
    // destination.
    Condition(f, h, IrOp::IrCmp2, {one, two}, c.relation);
    ASSERT_EQ(f.Translate(), 0) << c.relation << " " << f.compiler.failureValue;
    EXPECT_EQ(f.Problem(), "") << c.relation;
    SCBlock* header = f.ScBlock(h);
    SCInst* branch = LastOf(header);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->opcode, c.branch) << c.relation;
    EXPECT_EQ(branch->GetCondition(), c.condition) << c.relation;
    EXPECT_EQ(branch->GetSrcOperand(0)->valueLow, kOne);
    EXPECT_EQ(branch->GetSrcOperand(1)->valueLow, 0x40000000u);
    EXPECT_EQ(f.Count(SCOpcode::v_cmp_f32) + f.Count(SCOpcode::v_cmp_u32), 0);
    EXPECT_EQ(branch->DstCount(), 0u);
  }
}

TEST(IRTranslatorAlu, VaryingIfConditionsCompareIntoALaneMask) {
  {
    AluFixture f;
    IfHeader* h = IfAfterBody(f);
    IRInst* k = f.Literal({kOne});
    IRInst* sum = f.Op(IrOp::IrAddFloat, {k, k});
    // The sum is computed per lane, so lanes may disagree and the branch needs a mask. Relation 2
    // becomes compare condition 3, and the compare feeds the branch directly.
    Condition(f, h, IrOp::IrCmp2, {sum, k}, 2);
    ASSERT_EQ(f.Translate(), 0) << f.compiler.failureValue;
    EXPECT_EQ(f.Problem(), "");
    SCBlock* header = f.ScBlock(h);
    SCInst* branch = LastOf(header);
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->opcode, SCOpcode::if_th_bit1);
    SCInst* compare = branch->GetSrcOperand(0)->definer;
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(compare->opcode, SCOpcode::v_cmp_f32);
    EXPECT_EQ(compare->GetCondition(), 3);
    EXPECT_EQ(compare->GetSrcOperand(0)->definer->opcode, SCOpcode::v_add_f32);
  }
  for (const uint32_t relation : {6u, 7u}) {
    // A one-source condition on a mask branches on it as it is.
    AluFixture f;
    IfHeader* h = IfAfterBody(f);
    IRInst* k = f.Literal({kOne});
    IRInst* sum = f.Op(IrOp::IrAddFloat, {k, k});
    IRInst* equal = f.Op(IrOp::IrSetEInt, {sum, k});
    Condition(f, h, IrOp::IrCmp1D, {equal}, relation);
    ASSERT_EQ(f.Translate(), 0) << f.compiler.failureValue;
    EXPECT_EQ(f.Problem(), "");
    SCInst* branch = LastOf(f.ScBlock(h));
    ASSERT_NE(branch, nullptr);
    // Relation 6 takes the then side where the mask bit is 0 and relation 7 where it is 1.
    // Choosing the branch opcode this way avoids turning the mask into a number and comparing it
    // with zero again.
    EXPECT_EQ(branch->opcode, relation == 6 ? SCOpcode::if_th_bit0 : SCOpcode::if_th_bit1);
    EXPECT_EQ(branch->GetSrcOperand(0)->definer->opcode, SCOpcode::v_cmp_i32);
    EXPECT_EQ(f.Count(SCOpcode::v_cmp_u32), 0);
  }
}

TEST(IRTranslatorAlu, FractionsAreKeptBelowOneUnlessTheSourceIsAbsolute) {
  for (const bool absolute : {false, true}) {
    AluFixture f;
    IRInst* k = f.Literal({kOne});
    IRInst* sum = f.Op(IrOp::IrAddFloat, {k, k});
    // For a tiny negative x, x - floor(x) can round up to 1.0: with x = -1e-10 the floor is -1,
    // and 1 - 1e-10 is not representable as a 32-bit float. A non-negative source cannot do that,
    // so the absolute case needs no cap.
    IRInst* fraction = f.Op(IrOp::IrFractFloat, {sum});
    f.build.SetModifiers(fraction, 1, false, absolute);
    f.Op(IrOp::IrMovFloat, {fraction});
    ASSERT_EQ(f.Translate(), 0) << f.compiler.failureValue;
    EXPECT_EQ(f.Problem(), "");
    SCInst* move = f.Find(SCOpcode::v_mov_b32);
    ASSERT_NE(move, nullptr);
    if (absolute) {
      EXPECT_EQ(f.Count(SCOpcode::v_min_f32), 0);
      EXPECT_EQ(move->GetSrcOperand(0)->definer->opcode, SCOpcode::v_fract_f32);
      continue;
    }
    SCInst* select = move->GetSrcOperand(0)->definer;
    ASSERT_EQ(select->opcode, SCOpcode::v_cndmask_b32);
    EXPECT_EQ(select->GetSrcOperand(0)->definer->opcode, SCOpcode::v_cmp_class_f32);
    EXPECT_EQ(select->GetSrcOperand(1)->definer->opcode, SCOpcode::v_min_f32);
    // 0x3f7fffff is the largest 32-bit float below 1.0. The class test on source 0 then chooses
    // between the capped fraction and the raw one.
    EXPECT_EQ(select->GetSrcOperand(1)->definer->GetSrcOperand(0)->valueLow, 0x3f7fffffu);
    EXPECT_EQ(select->GetSrcOperand(2)->definer->opcode, SCOpcode::v_fract_f32);
  }
}

TEST(IRTranslatorAlu, ASourceNothingTranslatesReadsUndefinedAtTheEnd) {
  AluFixture f;
  IRInst* k = f.Literal({kOne});
  IRInst* hidden = f.Op(IrOp::IrAddFloat, {k, k});
  f.Op(IrOp::IrAddFloat, {hidden, k});
  // Clearing the flag after the reader has been built leaves the reader pointing at an instruction
  // that the translator passes over. Only the second add comes out, so Find returns the reader.
  hidden->flags[0] &= ~kInstInBlock;
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  SCInst* add = f.Find(SCOpcode::v_add_f32);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(f.Count(SCOpcode::v_add_f32), 1);
  ASSERT_NE(add->GetSrcOperand(0), nullptr);
  EXPECT_EQ(add->GetSrcOperand(0)->definer->opcode, SCOpcode::undefined);
  EXPECT_EQ(add->GetSrcOperand(1)->valueLow, kOne);
}

// A transcendental reads its source through the selector at swizzle
// position w (the IR keeps its other positions unused), not channel w.
TEST(IRTranslatorAlu, FixedChannelSourcesReadTheSelectorAtTheirPosition) {
  AluFixture f;
  IRInst* k = f.Literal({kOne});
  IRInst* x = f.Op(IrOp::IrAddFloat, {k, k}, kWriteX);
  // Only w is written, and byte 3 of the swizzle is 0, so position 3 selects x. Reading channel w
  // of the source instead would look for a channel the add never wrote.
  IRInst* rcp = f.Op(IrOp::IrRecipIEEE, {x}, 0x00010101, 0x00040404);  // w = 1 / x.x
  ASSERT_EQ(f.Translate(), 0);
  EXPECT_EQ(f.Problem(), "");
  SCInst* add = f.Find(SCOpcode::v_add_f32);
  SCInst* recip = f.Find(SCOpcode::v_rcp_f32);
  ASSERT_NE(add, nullptr);
  ASSERT_NE(recip, nullptr);
  EXPECT_EQ(recip->GetSrcOperand(0), add->GetDstOperand(0));
  (void)rcp;
}

// The 64-bit move: a whole pair (x, y or z, w) is one v_mov_b64 whose
// source packs only out-of-order halves; a lone half is a v_mov_b32 of the
// source half at its position's pair slot (channel c reads position c & 1).
// Every result holds in each lane what the IR gives; both pairs at once are
// refused with the opcode.
// A program of one plain block between entry and exit.
struct BodyProgram : translator_testing::Program {
  BodyProgram() {
    Block* body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
};

TEST(IRTranslatorAlu, SixtyFourBitMovesMatchTheIr) {
  // Bytes 2 and 3 are zero in kWriteZW, so z and w are written. kReadPosition1X has its 0 in byte
  // 1: position 1 reads x and the others are unused.
  constexpr uint32_t kWriteY = 0x01010001, kWriteZW = 0x00000101, kWriteW = 0x00010101;
  constexpr uint32_t kReadPosition1X = 0x04040004;
  std::mt19937 random(437);
  BodyProgram p;
  IRInst* low = p.Input();
  IRInst* high = p.Input();
  // (low, high) as one pair: y written on top of x.
  IRInst* pair = p.Op(IrOp::IrMovFloat, {high}, kWriteY, kReadPosition1X);
  p.build.AppendSource(pair, low);
  pair->flags[0] |= kInstPredicateLast;
  // The result is a single 64-bit value, unlike pair, whose halves come from two inputs. Moving it
  // on to z, w below therefore needs no merge, which leaves three 64-bit moves but only two
  // merges.
  IRInst* whole = p.Op(IrOp::IrMov64, {pair}, kWriteXY, kReadXY);
  p.Op(IrOp::IrMov64, {pair}, kWriteXY, kReadYX);
  p.Op(IrOp::IrMov64, {whole}, kWriteZW, kReadXY);
  // Lone halves: x takes position 0, which reads y of whole and so gives high. In the next line w
  // is channel 3, reads position 3 & 1 = 1, and gets x of pair, which is low.
  p.Op(IrOp::IrMov64, {whole}, kWriteX, kReadY);
  p.Op(IrOp::IrMov64, {pair}, kWriteW, kReadPosition1X);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  ASSERT_EQ(p.Problem(), "");
  EXPECT_EQ(p.All(SCOpcode::v_mov_b64).size(), 3u);
  // The pair's halves are two values: both moves of it merge them.
  EXPECT_EQ(p.All(SCOpcode::merge).size(), 2u);
  for (int round = 0; round < 4; ++round) {
    const translator_testing::LaneWords lows = translator_testing::RandomFloats(random);
    // Lane values are passed in the order the inputs were created, low first. The generator has a
    // fixed seed, so a failing round can be repeated.
    const translator_testing::LaneWords highs = translator_testing::RandomFloats(random);
    EXPECT_EQ(p.Differ({lows, highs}), "") << round;
  }
  BodyProgram both;
  // A write mask of 0 writes all four channels, which would take two 64-bit moves.
  both.Op(IrOp::IrMov64, {both.Input()}, 0, kReadXY);
  EXPECT_EQ(both.Run(), kStatusInternal);
  EXPECT_EQ(both.compiler.failureValue, static_cast<uint32_t>(IrOp::IrMov64));
}

TEST(IRTranslatorAlu, UntranslatedShapesStillFail13WithTheirOpcode) {
  // Dot products are expanded before the hand-over: one that gets here fails.
  const uint32_t opcodes[] = {IrOp::IrFractFlt64, IrOp::IrDot4};
  for (const uint32_t opcode : opcodes) {
    AluFixture f;
    IRInst* k = f.Literal({kOne});
    f.Op(opcode, {k});
    EXPECT_EQ(f.Translate(), kStatusInternal) << opcode;
    EXPECT_EQ(f.compiler.failureValue, opcode);
  }
  {
    // A channel the write mask sets to 0 has no translation yet.
    AluFixture f;
    IRInst* k = f.Literal({kOne});
    // Byte 1 of the mask is 2, a third state beside 0 for written and 1 for not written. The
    // failure value names the instruction that carries the mask.
    f.Op(IrOp::IrAddFloat, {k, k}, 0x01010200);
    EXPECT_EQ(f.Translate(), kStatusInternal);
    EXPECT_EQ(f.compiler.failureValue, static_cast<uint32_t>(IrOp::IrAddFloat));
  }
  {
    // A relation code past the table.
    AluFixture f;
    IfHeader* h = IfAfterBody(f);
    IRInst* k = f.Literal({kOne});
    // Codes 0 to 7 are the ones used above, so 8 is the first one out of range. The failure names
    // the comparison's opcode, since that is where the relation is stored.
    Condition(f, h, IrOp::IrCmp2, {k, k}, 8);
    EXPECT_EQ(f.Translate(), kStatusInternal);
    EXPECT_EQ(f.compiler.failureValue, static_cast<uint32_t>(IrOp::IrCmp2));
  }
}

}  // namespace
}  // namespace orv::sc
