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

namespace orv::sc::testing {
namespace {

// entry -> header -> body -> footer (back to header) -> post -> after -> exit.
struct Loop : OptFixture {
  LoopHeader* header = nullptr;
  Block* body = nullptr;
  Block* after = nullptr;
  IRInst* v = nullptr;

  Loop() {
    header = Linked<LoopHeader>();
    body = Plain();
    cfg->InsertBlockBefore(exit, header->footer);
    cfg->InsertBlockBefore(exit, header->postFooter);
    after = Plain();
    AddEdge(entry, header);
    AddEdge(header, body);
    AddEdge(body, header->footer);
    AddEdge(header->footer, header);
    AddEdge(header->footer, header->postFooter);
    AddEdge(header->postFooter, after);
    AddEdge(after, exit);
    header->idom = entry;
    body->idom = header;
    header->footer->idom = body;
    header->postFooter->idom = header->footer;
    after->idom = header->postFooter;
    exit->idom = after;
    build.SetInsertPoint(entry);
    IRInst* x = build.Create(IrOp::IrLoadInterp);
    build.SetInsertPoint(header);
    v = build.Create(IrOp::IrAddFloat, {x, x});
  }
  IRInst* UserIn(Block* b) {
    build.SetInsertPoint(b);
    build.Create(IrOp::IrMulFloat, {v, v});
    IRInst* inst = build.Create(IrOp::IrMulFloat, {v, v});
    Keep(build.Create(IrOp::IrExportFloat, {inst}));
    return inst;
  }
};

// A value of the header is used at the start of the body, where every
// iteration passes after the header; from the post-footer it goes after
// the loop. Never into the header itself.
TEST(HoistToEarliest, IntoALoopOnlyAtTheStartOfTheBody) {
  {
    Loop f;
    IRInst* inst = f.UserIn(f.body);
    EXPECT_TRUE(HoistToEarliest(inst, f.cfg));
    EXPECT_EQ(f.body->FirstInst(), inst);
    f.ExpectValid();
  }
  {
    Loop f;
    IRInst* inst = f.UserIn(f.header->postFooter);
    EXPECT_FALSE(HoistToEarliest(inst, f.cfg));  // after the loop is below the post-footer
    EXPECT_EQ(inst->block, f.header->postFooter);
  }
  {
    Loop f;
    IRInst* inst = f.UserIn(f.header->footer);
    EXPECT_TRUE(HoistToEarliest(inst, f.cfg));
    EXPECT_EQ(inst->block, f.body);
    EXPECT_NE(inst->block, static_cast<Block*>(f.header));
    f.ExpectValid();
  }
}

}  // namespace
}  // namespace orv::sc::testing
