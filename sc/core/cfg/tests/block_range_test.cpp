// Structural keys of block ranges: equal bodies hash alike and compare
// equal through the CFG's range table; any differing detail tells them apart.
#include "sc/core/cfg/block_range.h"

#include <gtest/gtest.h>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

void SetOperand(IRInst* inst, uint32_t i, uint32_t kind, int32_t number, uint32_t swizzle) {
  IROperand* op = inst->GetOperand(i);
  op->kind = kind;
  op->number = number;
  op->swizzle = swizzle;
}

// A body first -> body -> end: t0 = r5 + K-3; t1 = t0.x; K-3 = (7, ?, ?, ?).
// `temps` numbers the two temporaries (t0 = temps, t1 = temps - 1).
struct Body {
  BlockRange range;
  IRInst* add;
  IRInst* mov;
  IRInst* literal;
};

Body MakeBody(CfgFixture& f, int32_t temps) {
  Body b{};
  Block* first = f.Plain();
  Block* body = f.Plain();
  Block* end = f.Plain();
  AddEdge(first, body);
  AddEdge(body, end);
  b.add = NewIRInst(IrOp::IrAddFloat, f.c);
  SetOperand(b.add, 0, 0, temps, 0x01010100);
  SetOperand(b.add, 1, 0, 5, kIdentitySwizzle);
  SetOperand(b.add, 2, 13, -3, kIdentitySwizzle);
  b.mov = NewIRInst(IrOp::IrMovFloat, f.c);
  SetOperand(b.mov, 0, 0, temps - 1, 0);
  SetOperand(b.mov, 1, 0, temps, 0);
  b.literal = NewIRInst(IrOp::IrLoadConst, f.c);
  SetOperand(b.literal, 0, 13, -3, 0x01010100);
  SetConstComponent(b.literal, 0, 3, 7);
  first->Append(b.add);
  body->Append(b.mov);
  body->Append(b.literal);
  b.range = {first, end};
  return b;
}

Slot S(BlockRange* r) { return reinterpret_cast<Slot>(r); }

TEST(BlockRanges, EqualBodiesWithRenamedTemporariesMatch) {
  CfgFixture f;
  Body a = MakeBody(f, -40);
  Body b = MakeBody(f, -50);
  EXPECT_EQ(BlockRangeCompare(S(&a.range), S(&b.range)), 0);
  EXPECT_EQ(BlockRangeHash(S(&a.range)), BlockRangeHash(S(&b.range)));
  // Through the CFG's table, as the translation files function bodies.
  f.cfg->regionTable.Insert(S(&a.range));
  EXPECT_EQ(f.cfg->regionTable.Lookup(S(&b.range)), S(&a.range));

  // Instructions that are no longer live do not count.
  IRInst* dead = NewIRInst(IrOp::IrAddFloat, f.c);
  b.range.first->Append(dead);
  dead->flags[0] &= ~kInstInBlock;
  EXPECT_EQ(BlockRangeCompare(S(&a.range), S(&b.range)), 0);
  EXPECT_EQ(BlockRangeHash(S(&a.range)), BlockRangeHash(S(&b.range)));
}

TEST(BlockRanges, AnyDifferingDetailTellsBodiesApart) {
  struct Case {
    const char* what;
    void (*change)(Body& b, Compiler* c);
  };
  const Case cases[] = {
      {"swizzle", [](Body& b, Compiler*) { b.mov->ops[1].swizzle = 0x01010101; }},
      {"negate", [](Body& b, Compiler*) { b.mov->ops[1].modifiers |= kModNegate; }},
      {"absolute value", [](Body& b, Compiler*) { b.add->ops[1].modifiers |= kModAbs; }},
      {"write mask", [](Body& b, Compiler*) { b.add->ops[0].swizzle = 0; }},
      {"clamp", [](Body& b, Compiler*) { b.add->clamp = 1; }},
      {"output shift", [](Body& b, Compiler*) { b.add->outputShift = 1; }},
      {"fixed temporary", [](Body& b, Compiler*) { b.add->ops[1].number = 6; }},
      {"register kind", [](Body& b, Compiler*) { b.add->ops[1].kind = 2; }},
      {"result kind", [](Body& b, Compiler*) { b.mov->ops[0].kind = 1; }},
      // t1 = t1.x where the other body reads t0: the renaming must be one to one.
      {"temporary pairing", [](Body& b, Compiler*) { b.mov->ops[1].number = b.mov->ops[0].number; }},
      {"literal value", [](Body& b, Compiler*) { SetConstComponent(b.literal, 0, 3, 8); }},
      {"literal known", [](Body& b, Compiler*) { b.literal->knownBits = 0; }},
      {"extra instruction",
       [](Body& b, Compiler* c) {
         IRInst* more = NewIRInst(IrOp::IrMovFloat, c);
         SetOperand(more, 0, 0, 9, 0);
         SetOperand(more, 1, 0, 5, 0);
         b.mov->block->Append(more);
       }},
  };
  for (const Case& k : cases) {
    CfgFixture f;
    Body a = MakeBody(f, -40);
    Body b = MakeBody(f, -50);
    k.change(b, f.c);
    EXPECT_EQ(BlockRangeCompare(S(&a.range), S(&b.range)), -1) << k.what;
    EXPECT_EQ(BlockRangeCompare(S(&b.range), S(&a.range)), -1) << k.what;
    f.cfg->regionTable.Insert(S(&a.range));
    EXPECT_EQ(f.cfg->regionTable.Lookup(S(&b.range)), 0u) << k.what;
  }
}

TEST(BlockRanges, EveryBranchIsWalkedAndLoopsEndTheWalk) {
  // first -> {then, else} -> join -> end, with a back edge join -> first.
  auto make = [](CfgFixture& f, int32_t elseNumber) {
    Block* first = f.Plain();
    Block* then = f.Plain();
    Block* els = f.Plain();
    Block* join = f.Plain();
    Block* end = f.Plain();
    AddEdge(first, then);
    AddEdge(first, els);
    AddEdge(then, join);
    AddEdge(els, join);
    AddEdge(join, first);
    AddEdge(join, end);
    IRInst* inst = NewIRInst(IrOp::IrMovFloat, f.c);
    SetOperand(inst, 0, 0, 3, 0);
    SetOperand(inst, 1, 0, elseNumber, 0);
    els->Append(inst);
    return BlockRange{first, end};
  };
  CfgFixture f;
  BlockRange a = make(f, 4);
  BlockRange b = make(f, 4);
  BlockRange c = make(f, 5);
  EXPECT_EQ(BlockRangeCompare(S(&a), S(&b)), 0);
  EXPECT_EQ(BlockRangeCompare(S(&a), S(&c)), -1);  // differs only in the second branch
  EXPECT_NE(BlockRangeHash(S(&a)), BlockRangeHash(S(&c)));

  // An empty range (first is the end) holds nothing.
  BlockRange empty{a.first, a.first};
  BlockRange none{nullptr, nullptr};
  EXPECT_EQ(BlockRangeCompare(S(&empty), S(&none)), 0);
  EXPECT_EQ(BlockRangeHash(S(&empty)), 0u);
}

}  // namespace
}  // namespace orv::sc
