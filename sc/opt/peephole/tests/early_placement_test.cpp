// Early placement: where an instruction lands, and what it never passes.
#include "sc/opt/peephole/early_placement.h"

#include <gtest/gtest.h>

#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// entry -> a -> b -> exit, each dominating the next; two inputs in entry.
struct Chain : OptFixture {
  Block* a = nullptr;
  Block* b = nullptr;
  IRInst* x = nullptr;
  IRInst* y = nullptr;

  Chain() {
    a = Plain();
    b = Plain();
    AddEdge(entry, a);
    AddEdge(a, b);
    AddEdge(b, exit);
    a->idom = entry;
    b->idom = a;
    exit->idom = b;
    build.SetInsertPoint(entry);
    x = build.Create(IrOp::IrLoadInterp);
    y = build.Create(IrOp::IrLoadInterp);
  }
};

TEST(HoistToEarliest, RisesToTheBlockOfItsLastSource) {
  Chain f;
  f.build.SetInsertPoint(f.a);
  IRInst* inA = f.build.Create(IrOp::IrMulFloat, {f.x, f.y});
  f.build.Create(IrOp::IrMulFloat, {f.y, f.y});
  f.build.SetInsertPoint(f.b);
  f.Keep(f.build.Create(IrOp::IrExportFloat, {inA}));
  IRInst* fromEntry = f.build.Create(IrOp::IrAddFloat, {f.x, f.y});
  IRInst* fromA = f.build.Create(IrOp::IrAddFloat, {inA, f.x});
  f.Keep(f.build.Create(IrOp::IrExportFloat, {fromEntry}));
  f.Keep(f.build.Create(IrOp::IrExportFloat, {fromA}));

  EXPECT_TRUE(HoistToEarliest(fromEntry, f.cfg));
  EXPECT_EQ(fromEntry->block, f.entry);
  EXPECT_EQ(f.entry->NextInst(f.y), fromEntry);  // below the declarations
  EXPECT_TRUE(HoistToEarliest(fromA, f.cfg));
  EXPECT_EQ(fromA->block, f.a);
  EXPECT_EQ(f.a->NextInst(inA), fromA);
  f.ExpectValid();
}

TEST(HoistToEarliest, WhatStays) {
  for (int setup = 0; setup < 2; ++setup) {
    SCOPED_TRACE(setup);
    Chain f;
    f.build.SetInsertPoint(f.b);
    IRInst* first = f.build.Create(IrOp::IrMulFloat, {f.x, f.y});
    IRInst* inst = setup == 0 ? f.build.Create(IrOp::IrAddFloat, {first, f.x})   // source right before it
                              : f.build.Create(IrOp::IrAddFloat, {f.x, f.y});
    if (setup == 1) inst->flags[0] |= 0x8;  // pinned
    f.Keep(f.build.Create(IrOp::IrExportFloat, {first}));
    Block* home = inst->block;
    IRInst* before = static_cast<IRInst*>(inst->previous);
    EXPECT_FALSE(HoistToEarliest(inst, f.cfg));
    EXPECT_EQ(inst->block, home);
    EXPECT_EQ(inst->previous, before);
  }
}

// A kill stays in its block below an export (and so would below a store);
// a plain add next to it rises past both.
TEST(HoistToEarliest, AKillNeverRisesAboveAnExport) {
  Chain f;
  f.build.SetInsertPoint(f.b);
  IRInst* out = f.Keep(f.build.Create(IrOp::IrExportFloat, {f.x}));
  IRInst* kill = f.Keep(f.build.Create(IrOp::IrKillGTFloat, {f.x, f.y}));
  IRInst* add = f.build.Create(IrOp::IrAddFloat, {f.x, f.y});
  f.Keep(f.build.Create(IrOp::IrExportFloat, {add}));
  EXPECT_FALSE(HoistToEarliest(kill, f.cfg));
  EXPECT_EQ(kill->block, f.b);
  EXPECT_EQ(f.b->NextInst(out), kill);
  EXPECT_TRUE(HoistToEarliest(add, f.cfg));
  EXPECT_EQ(add->block, f.entry);
  f.ExpectValid();
}

}  // namespace
}  // namespace orv::sc::testing
