#include "sc/core/ir_validate.h"

#include <gtest/gtest.h>

#include <functional>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_builder.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/use_list.h"

namespace orv::sc {
namespace {

// A diamond in SSA form, built with the IR builder, use lists on:
//   entry: k = const 1; x = mov k
//   left:  a = add x, x          right: b = mul x, k
//   join:  p = phi a, b; y = mov p
struct Diamond : testing::CfgFixture {
  IrBuilder build{c};
  Block* left;
  Block* right;
  Block* join;
  IRInst *k, *x, *a, *b, *p, *y;

  Diamond() {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    left = Plain();
    right = Plain();
    join = Plain();
    AddEdge(entry, left);
    AddEdge(entry, right);
    AddEdge(left, join);
    AddEdge(right, join);
    AddEdge(join, exit);
    left->idom = right->idom = join->idom = entry;
    exit->idom = join;
    build.SetInsertPoint(entry);
    const uint32_t one[] = {1};
    k = build.Constant(one);
    x = build.Create(IrOp::IrMovFloat, {k});
    build.SetInsertPoint(left);
    a = build.Create(IrOp::IrAddFloat, {x, x});
    build.SetInsertPoint(right);
    b = build.Create(IrOp::IrMulFloat, {x, k});
    build.SetInsertPoint(join);
    p = build.Create(IrOp::IrPhi);
    build.AppendSource(p, a);
    build.AppendSource(p, b);
    y = build.Create(IrOp::IrMovFloat, {p});
  }
  IrReport Check() const { return ValidateIR(*cfg, {.ssa = true}); }
};

TEST(IrValidate, TheBuiltDiamondHoldsEveryInvariant) {
  Diamond d;
  const IrReport report = d.Check();
  EXPECT_TRUE(report.Ok()) << report.Text();
  EXPECT_EQ(d.x->UseCount(d.cfg), 3);
  EXPECT_EQ(d.p->sourceCount, 2);
}

struct Row {
  const char* name;
  IrRule rule;
  // Breaks one invariant and names the instruction (or block) at fault.
  std::function<const void*(Diamond&)> breakIt;
  // The broken invariant is the only finding.
  bool alone = true;
};

const Row kRows[] = {
    {"use list lacks a reader", IrRule::kMissingUse,
     [](Diamond& d) -> const void* {
       ArenaVectorRemoveAt(d.x->useList, 0);
       return d.a;
     }},
    {"use list holds a non-reader", IrRule::kStaleUse,
     [](Diamond& d) -> const void* {
       ArenaVectorPush(d.k->useList, reinterpret_cast<Slot>(d.y));
       return d.k;
     }},
    {"use list with a hole but no index", IrRule::kUseIndex,
     [](Diamond& d) -> const void* {
       ArenaVectorPush(d.k->useList, 0);
       return d.k;
     }},
    {"use count off by one", IrRule::kUseCount,
     [](Diamond& d) -> const void* {
       ++d.x->useCounter;
       return d.x;
     }},
    {"tail link skips the last node", IrRule::kListLinks,
     [](Diamond& d) -> const void* {
       d.join->instructions.tail.previous = d.y;
       return d.join;
     }},
    {"exit marker not last", IrRule::kMarkers,
     [](Diamond& d) -> const void* {
       d.y->DListNode::Unlink();
       d.y->DListNode::InsertAfter(d.join->exitMarker);
       return d.join->exitMarker;
     }},
    {"instruction names another block", IrRule::kWrongBlock,
     [](Diamond& d) -> const void* {
       d.a->block = d.right;
       return d.a;
     }},
    {"instruction reached through a second list", IrRule::kInTwoBlocks,
     [](Diamond& d) -> const void* {
       // right's list runs on into left's instruction.
       d.right->entryMarker->next = d.a;
       return d.a;
     },
     false},
    {"live instruction missing from its block's list", IrRule::kNotInItsBlock,
     [](Diamond& d) -> const void* {
       d.a->DListNode::Unlink();
       return d.a;
     }},
    {"live instruction in no block", IrRule::kDetached,
     [](Diamond& d) -> const void* {
       d.build.ClearInsertPoint();
       return d.build.Create(IrOp::IrMovFloat, {d.x});
     }},
    {"phi with a source per predecessor plus one", IrRule::kPhiSources,
     [](Diamond& d) -> const void* {
       d.build.AppendSource(d.p, d.x);
       return d.p;
     }},
    {"successor edge without its predecessor edge", IrRule::kEdge,
     [](Diamond& d) -> const void* {
       d.left->RemovePredecessor(d.entry);
       return d.entry;
     }},
    {"predecessor edge without its successor edge", IrRule::kEdge,
     [](Diamond& d) -> const void* {
       d.entry->RemoveSuccessor(d.right);
       return d.right;
     }},
    {"definition in a sibling block", IrRule::kDominance,
     [](Diamond& d) -> const void* {
       d.build.LinkSource(d.y, 1, d.a);
       return d.y;
     }},
    {"definition after its use", IrRule::kDominance,
     [](Diamond& d) -> const void* {
       d.y->DListNode::Unlink();
       d.y->DListNode::InsertBefore(d.p);
       return d.y;
     }},
    {"phi source not dominating its predecessor", IrRule::kDominance,
     [](Diamond& d) -> const void* {
       d.build.LinkSource(d.p, 2, d.a);
       return d.p;
     }},
};

TEST(IrValidate, EachBrokenInvariantIsReportedWithItsCulprit) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    Diamond d;
    const void* culprit = row.breakIt(d);
    const IrReport report = d.Check();
    bool found = false;
    for (const IrFinding& f : report.findings)
      found = found || (f.rule == row.rule && (f.inst == culprit || f.block == culprit));
    EXPECT_TRUE(found) << IrRuleName(row.rule) << " not reported; report:\n" << report.Text();
    if (row.alone) {
      EXPECT_EQ(report.findings.size(), 1u) << report.Text();
    }
  }
}

TEST(IrValidate, DominanceIsCheckedOnlyWhereSsaIsClaimed) {
  Diamond d;
  d.build.LinkSource(d.y, 1, d.a);
  EXPECT_TRUE(ValidateIR(*d.cfg).Ok());
  EXPECT_TRUE(d.Check().Has(IrRule::kDominance));
}

TEST(IrValidate, FragmentsAcceptDetachedDefinitionsAndFreeBlocks) {
  Diamond d;
  d.build.ClearInsertPoint();
  IRInst* loose = d.build.Create(IrOp::IrMovFloat, {d.x});
  Block* free = NewBlock<Block>(d.c);
  d.build.SetInsertPoint(free);
  IRInst* inFree = d.build.Create(IrOp::IrAddFloat, {loose, d.k});
  IRInst* const roots[] = {loose, inFree};
  EXPECT_TRUE(ValidateIR(*d.cfg, {.fragment = true, .roots = roots}).Ok());
  // The free block's list is still checked.
  free->instructions.tail.previous = free->entryMarker;
  EXPECT_TRUE(ValidateIR(*d.cfg, {.fragment = true, .roots = roots}).Has(IrRule::kListLinks));
}

TEST(IrValidate, UseListsAndCountsAreLeftAloneWithoutUseLists) {
  Diamond d;
  d.cfg->flags[0] &= ~kCfgUseLists;
  ++d.x->useCounter;
  EXPECT_TRUE(d.Check().Ok());
}

// An instruction taken out of its block while live ones still read it is
// met by a recount only as their source: its count and list hold exactly
// those readers however often the uses are counted again.
TEST(RecountUses, RemovedInstructionStillReadKeepsExactCounts) {
  Diamond d;
  d.k->DListNode::Unlink();
  d.k->flags[0] &= ~kInstInBlock;
  for (int round = 0; round < 3; ++round) {
    RecountUses(d.cfg, true);
    EXPECT_EQ(d.k->UseCount(d.cfg), 2) << round;
    ASSERT_NE(d.k->useList, nullptr);
    EXPECT_EQ(UseListCount(d.k), 2u) << round;
    const IrReport report = ValidateIR(*d.cfg);
    EXPECT_FALSE(report.Has(IrRule::kUseCount) || report.Has(IrRule::kStaleUse)) << report.Text();
  }
}

// A walk that loops ends with a finding instead of running forever.
TEST(IrValidate, LoopingListIsReportedNotFollowed) {
  Diamond d;
  d.y->next = d.p;
  const IrReport report = d.Check();
  EXPECT_TRUE(report.Has(IrRule::kListLinks)) << report.Text();
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// entry -> if (then, footer) -> loop (body with a break, footer, post-footer) -> exit
struct Structured : testing::CfgFixture {
  IfHeader* ifHeader;
  LoopHeader* loop;
  Block* body;
  BreakBlock* brk;
  Structured() {
    ifHeader = NewBlock<IfHeader>(c, static_cast<IRInst*>(nullptr), 0u, static_cast<Block*>(nullptr));
    ifHeader->SetNestingLevel(0);
    for (Block* b : {static_cast<Block*>(ifHeader), ifHeader->thenBlock, static_cast<Block*>(ifHeader->footer)})
      cfg->InsertBlockBefore(exit, b);
    loop = NewBlock<LoopHeader>(c);
    body = NewBlock<Block>(c);
    brk = NewBlock<BreakBlock>(c, static_cast<Block*>(loop), 0);
    for (Block* b : {static_cast<Block*>(loop), body, static_cast<Block*>(brk), static_cast<Block*>(loop->footer),
                     static_cast<Block*>(loop->postFooter)})
      cfg->InsertBlockBefore(exit, b);
  }
  IrReport Check() const { return ValidateIR(*cfg, {.structured = true}); }
};

TEST(IrValidateStructure, WellFormedGraphPasses) {
  Structured f;
  const IrReport report = f.Check();
  EXPECT_TRUE(report.Ok()) << report.Text();
  // Not asked for: nothing structural is checked.
  f.ifHeader->footer->header = nullptr;
  EXPECT_TRUE(ValidateIR(*f.cfg).Ok());
}

// Kept function bodies follow the main program's exit; any other block there
// still breaks the layout.
TEST(IrValidateStructure, FunctionBodiesMayFollowTheExit) {
  Structured f;
  auto* entry = NewBlock<SubrEntryBlock>(f.c, 1);
  auto* exit = NewBlock<SubrExitBlock>(f.c);
  exit->subroutineEntry = entry;
  f.cfg->InsertBlockAfter(f.exit, entry);
  f.cfg->InsertBlockAfter(entry, exit);
  AddEdge(entry, exit);
  const IrReport report = f.Check();
  EXPECT_TRUE(report.Ok()) << report.Text();

  Structured g;
  g.cfg->InsertBlockAfter(g.exit, NewBlock<Block>(g.c));
  g.cfg->InsertBlockAfter(g.exit, NewBlock<SubrExitBlock>(g.c));
  EXPECT_FALSE(g.Check().Ok());
}

TEST(IrValidateStructure, BrokenStructuresAreReported) {
  const std::vector<std::pair<const char*, std::function<void(Structured&)>>> cases = {
      {"exit not last", [](Structured& f) { f.cfg->InsertBlockAfter(f.exit, NewBlock<Block>(f.c)); }},
      {"entry not first", [](Structured& f) { f.cfg->InsertBlockBefore(f.entry, NewBlock<Block>(f.c)); }},
      {"if footer names another header", [](Structured& f) { f.ifHeader->footer->header = nullptr; }},
      {"then block without its edge", [](Structured& f) { RemoveEdge(f.ifHeader, f.ifHeader->thenBlock); }},
      {"footer at another level", [](Structured& f) { f.ifHeader->footer->nestingLevel = 2; }},
      {"loop without post-footer", [](Structured& f) { f.loop->postFooter = nullptr; }},
      {"break after its loop", [](Structured& f) {
         f.brk->Unlink();
         f.cfg->InsertBlockBefore(f.exit, f.brk);
       }},
      {"break targeting a plain block", [](Structured& f) { f.brk->target = f.body; }},
  };
  for (const auto& [what, breakIt] : cases) {
    Structured f;
    breakIt(f);
    const IrReport report = f.Check();
    EXPECT_TRUE(report.Has(IrRule::kStructure)) << what << "\n" << report.Text();
  }
}

// A block that names its construct's header, a jump's loop or a dominator must name a
// block of the graph: a removed header is found without reading it.
TEST(IrValidateStructure, LinksToARemovedHeaderAreFoundInEveryMode) {
  // Takes the header out of the graph with its edges and deletes it.
  const auto drop = [](Block* b) {
    while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
    while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
    b->Remove();
  };
  const std::vector<std::pair<const char*, std::function<void(Structured&)>>> cases = {
      {"if footer of a removed header", [&](Structured& f) { drop(f.ifHeader); }},
      {"loop footers and break of a removed loop", [&](Structured& f) { drop(f.loop); }},
      {"if footer whose header has another footer",
       [](Structured& f) { f.ifHeader->footer = NewBlock<IfFooter>(f.c, f.ifHeader); }},
      // Removal fixes the links a block knows of; a pass that re-parented a
      // block without telling either side leaves links it cannot find.
      {"removed block left among a former dominator's children",
       [&](Structured& f) {
         f.entry->AppendDomChild(f.body);
         drop(f.body);
       }},
      {"block whose immediate dominator was removed",
       [&](Structured& f) {
         f.exit->idom = f.body;
         drop(f.body);
       }},
  };
  for (const auto& [what, breakIt] : cases) {
    Structured f;
    breakIt(f);
    for (const bool structured : {false, true}) {
      const IrReport report = ValidateIR(*f.cfg, {.structured = structured});
      EXPECT_TRUE(report.Has(IrRule::kBlockLink)) << what << "\n" << report.Text();
    }
  }
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

// entry -> outer -> [then: inner -> innerThen -> innerFooter] -> outerFooter
//       -> later -> laterFooter -> exit; each header's second edge goes
// straight to its footer.
struct NestedIfs : testing::CfgFixture {
  IfHeader* outer = If();
  IfHeader* inner = If();
  IfHeader* later = If();
  NestedIfs() {
    Block* innerThen = NewBlock<Block>(c);
    cfg->InsertBlockAfter(inner, innerThen);
    Chain({entry, outer, inner, innerThen, inner->footer, outer->footer, later, later->footer, exit});
    AddEdge(outer, outer->footer);
    AddEdge(inner, inner->footer);
    AddEdge(later, later->footer);
    outer->thenBlock = inner;
    inner->thenBlock = innerThen;
    later->thenBlock = later->footer;
    inner->parentIf = outer;
  }
  IfHeader* If() {
    auto* h = NewBlock<IfHeader>(c, false);
    cfg->InsertBlockBefore(exit, h);
    h->footer = NewBlock<IfFooter>(c, h);
    cfg->InsertBlockBefore(exit, h->footer);
    return h;
  }
  static void Chain(std::initializer_list<Block*> blocks) {
    const Block* previous = nullptr;
    for (Block* b : blocks) {
      if (previous) AddEdge(const_cast<Block*>(previous), b);
      previous = b;
    }
  }
};

// Constant-if folding reads an if's parent link: it must name a live if
// whose branches hold this one.
TEST(IrValidate, IfParentLinkNamesALiveEnclosingIf) {
  {
    NestedIfs f;
    const IrReport report = ValidateIR(*f.cfg);
    EXPECT_TRUE(report.Ok()) << report.Text();
  }
  struct Case {
    const char* what;
    std::function<IfHeader*(NestedIfs&)> breakIt;  // answers the if at fault
  };
  const Case cases[] = {
      {"an if after it", [](NestedIfs& f) { return f.inner->parentIf = f.later, f.inner; }},
      {"an if inside it", [](NestedIfs& f) {
         f.inner->parentIf = nullptr;
         f.outer->parentIf = f.inner;
         return f.outer;
       }},
      {"itself", [](NestedIfs& f) { return f.later->parentIf = f.later, f.later; }},
      {"a removed if", [](NestedIfs& f) {
         // The outer if and its footer go; its branch stays in their place.
         Block* footer = f.outer->footer;
         for (Block* b : {static_cast<Block*>(f.outer), footer}) {
           while (b->HasSuccessors()) RemoveEdge(b, b->Successor(0));
           while (b->HasPredecessors()) RemoveEdge(b->Predecessor(0), b);
         }
         AddEdge(f.entry, f.inner);
         AddEdge(f.inner->footer, f.later);
         footer->Remove();
         f.outer->Remove();
         return f.inner;
       }},
  };
  for (const Case& k : cases) {
    NestedIfs f;
    const IfHeader* at = k.breakIt(f);
    const IrReport report = ValidateIR(*f.cfg);
    bool found = false;
    for (const IrFinding& finding : report.findings) found = found || finding.block == at;
    EXPECT_TRUE(found && report.Has(IrRule::kBlockLink)) << k.what << "\n" << report.Text();
  }
}

}  // namespace
}  // namespace orv::sc
