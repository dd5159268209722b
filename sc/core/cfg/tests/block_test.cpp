/*
 * Builds small control flow graphs with CfgFixture and checks how blocks, their edge and dominator
 * lists and the special block kinds behave when edited, copied or removed. A test makes blocks
 * with Plain or Linked, joins them with AddEdge, performs one edit and then compares whole opcode
 * or neighbour lists, so extra or misplaced entries fail as well as missing ones. The edge tests
 * read the successor side and the predecessor side separately, because an edit has to update both.
 * Kinds that differ only in name, predicate and cloning share one table, while loops, calls, ifs
 * and jump tables have tests for their own fields.
 */
#include "sc/core/cfg/block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc {
namespace {

using testing::CfgFixture;

// Walks the nodes strictly between the two list sentinels, head and tail, which must not be cast
// to IRInst. The entry and exit markers are ordinary instructions inside that range, so they show
// up in the expected lists.
std::vector<uint32_t> Opcodes(const Block* b) {
  std::vector<uint32_t> out;
  for (const DListNode* n = b->instructions.head.next; n != &b->instructions.tail; n = n->next) {
    out.push_back(static_cast<const IRInst*>(n)->Opcode());
  }
  return out;
}

// Copies the successors in index order. Comparing the result checks positions too, which matters
// because an if header keeps its then block at index 0.
std::vector<Block*> Succs(const Block* b) {
  std::vector<Block*> out;
  for (uint32_t i = 0; i < b->NumSuccessors(); ++i) out.push_back(b->Successor(i));
  return out;
}

std::vector<Block*> Preds(const Block* b) {
  std::vector<Block*> out;
  for (uint32_t i = 0; i < b->NumPredecessors(); ++i) out.push_back(b->Predecessor(i));
  return out;
}

TEST(Block, NewBlockHoldsOnlyMarkersAndInsertionsStampPosition) {
  CfgFixture f;
  Block* b = f.Plain();
  EXPECT_EQ(Opcodes(b), (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrExit}));
  EXPECT_EQ(b->entryMarker->block, b);
  EXPECT_EQ(b->exitMarker->block, b);
  EXPECT_EQ(b->dfsNumber, kUnnumbered);
  EXPECT_EQ(b->layoutNumber, -1);
  EXPECT_EQ(b->visitStamp, -1);
  EXPECT_EQ(b->cfg, f.cfg);
  EXPECT_EQ(f.cfg->NumBlockIds(), 3);
  // The fixture's graph has already used ids 0 and 1, so the first block a test adds gets 2 and
  // the id count reads 3.
  EXPECT_EQ(b->id, 2);

  // An appended instruction takes the position the graph holds at that moment, so this has to be
  // set before the append.
  f.cfg->ilPosition = 77;
  IRInst* add = f.Append(b, IrOp::IrAddFloat);
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, f.c);
  b->Prepend(mov);
  EXPECT_EQ(Opcodes(b), (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrMovFloat, IrOp::IrAddFloat, IrOp::IrExit}));
  EXPECT_EQ(add->block, b);
  EXPECT_EQ(add->ilPosition, 77);
  // The list has four nodes, but the two markers are not counted as real instructions.
  EXPECT_EQ(b->CountRealInstructions(), 2);
  EXPECT_EQ(b->FirstNonPhi(), mov);
  EXPECT_FALSE(b->IsSimple() == false);
}

TEST(Block, InsertAfterPhisPlacesPastPhisOrRightAfterEntry) {
  CfgFixture f;
  Block* b = f.Plain();
  f.cfg->ilPosition = 5;
  IRInst* first = NewIRInst(IrOp::IrAddFloat, f.c);
  b->InsertAfterPhis(first);  // no phi: right after the entry, position not stamped
  EXPECT_EQ(first->ilPosition, -1);
  IRInst* phi = NewIRInst(IrOp::IrPhi, f.c);
  b->Prepend(phi);
  IRInst* second = NewIRInst(IrOp::IrMovFloat, f.c);
  // With a phi at the front the new instruction goes between the phi and the older add, and this
  // time it does take the graph's position, 5.
  b->InsertAfterPhis(second);
  EXPECT_EQ(Opcodes(b),
            (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrPhi, IrOp::IrMovFloat, IrOp::IrAddFloat, IrOp::IrExit}));
  EXPECT_EQ(second->ilPosition, 5);
  EXPECT_EQ(b->FirstNonPhi(), second);
  // Three instructions stand between the markers, but the phi is left out of the count just as the
  // markers are.
  EXPECT_EQ(b->CountRealInstructions(), 2);
}

// The set of defined registers answers as a set of pointers whatever its
// size: through a list's growth, its change into a table and the table's
// growth, for keys present, absent, repeated and null.
TEST(Block, DefinedRegisterSetAnswersMembershipAtEverySize) {
  CfgFixture f;
  for (const uint32_t n : {1u, 4u, 5u, 16u, 17u, 40u, 300u}) {
    BlockRegSet set;
    // The set stands outside a block here, so it has to be given an arena before the first
    // insertion.
    set.arena = f.entry->definedSet.arena;
    std::vector<Slot> keys;
    // Pointer-like keys, eight bytes apart as registers are.
    for (uint32_t i = 0; i < n; ++i) keys.push_back(Slot{0x10000} + 8 * Slot{(i * 37) % 97});
    std::vector<Slot> inserted;
    for (const Slot k : keys) {
      // The keys repeat with period 97, since 37 and 97 share no factor. Up to n = 40 each key is
      // new; at n = 300 the keys from i = 97 on are repeats, InsertNew must answer false for them,
      // and the count ends at 97.
      const bool fresh = std::find(inserted.begin(), inserted.end(), k) == inserted.end();
      EXPECT_EQ(set.InsertNew(k), fresh) << n;
      if (fresh) inserted.push_back(k);
      EXPECT_EQ(set.Lookup(k), k);
    }
    EXPECT_EQ(set.count, inserted.size());
    for (const Slot k : inserted) EXPECT_EQ(set.Lookup(k), k) << n;
    // The largest key inserted is 0x10000 + 8 * 96 = 0x10300, so none of these probes can be a
    // member. An absent key reads as 0.
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(set.Lookup(Slot{0x90000} + 8 * i), 0u) << n;
    // Zero is the answer for "absent", so it cannot be a member itself: inserting it is refused
    // and leaves nothing behind.
    EXPECT_FALSE(set.InsertNew(0));
    EXPECT_EQ(set.Lookup(0), 0u);
  }
}

TEST(Block, EdgesStaySymmetricAndPositionsHold) {
  CfgFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  Block* c = f.Plain();
  AddEdge(a, b);
  // Adding the same edge again changes nothing: each side still lists the other block once.
  AddEdge(a, b);
  EXPECT_EQ(Succs(a), std::vector<Block*>{b});
  EXPECT_EQ(Preds(b), std::vector<Block*>{a});
  RemoveEdge(a, c);  // no such edge
  EXPECT_EQ(Succs(a), std::vector<Block*>{b});
  EXPECT_EQ(Preds(c), std::vector<Block*>{});

  AddEdge(a, c);
  // The two queries count differently. SuccessorIndex starts at 0, so c, listed after b, is 1.
  // PredecessorNumber starts at 1, so a, the sole predecessor of c, is also 1. A block that is not
  // a predecessor gives -1.
  EXPECT_EQ(a->SuccessorIndex(c), 1);
  EXPECT_EQ(c->PredecessorNumber(a), 1);
  EXPECT_EQ(c->PredecessorNumber(b), -1);
  // Taking out the first successor moves c down from index 1 to index 0.
  RemoveEdge(a, b);
  EXPECT_EQ(Succs(a), std::vector<Block*>{c});
  EXPECT_EQ(a->successors.data[1], 0u);  // freed slot zeroed
  EXPECT_TRUE(Block::HasPredecessor(a, c));

  // Retargeting keeps the position and both sides.
  Block* d = f.Plain();
  AddEdge(a, b);
  // The successors of a go from (c, b) to (d, b). Removing c and adding d would give (b, d)
  // instead and swap the meaning of the positions.
  a->RetargetSuccessor(c, d);
  EXPECT_EQ(Succs(a), (std::vector<Block*>{d, b}));
  EXPECT_EQ(Preds(c), std::vector<Block*>{});
  EXPECT_EQ(Preds(d), std::vector<Block*>{a});
  // Works from the other end of the edge: d now hangs off c instead of a, so a must lose d from
  // its successors and c must gain it.
  d->RetargetPredecessor(a, c);
  EXPECT_EQ(Preds(d), std::vector<Block*>{c});
  EXPECT_EQ(Succs(a), std::vector<Block*>{b});
  EXPECT_EQ(Succs(c), std::vector<Block*>{d});
}

// Each block holds its first two edges of either direction in place; more
// move the vector out without disturbing the other direction or other blocks.
TEST(Block, EdgesPastTheSlotsInPlaceGrowAndKeepTheirOrder) {
  CfgFixture f;
  Block* hub = f.Plain();
  std::vector<Block*> outs, ins;
  for (int k = 0; k < 5; ++k) {
    ins.push_back(f.Plain());
    // The two directions grow in turn, so an overflow of one list that wrote into the other would
    // upset the order checked below.
    AddEdge(ins.back(), hub);
    outs.push_back(f.Plain());
    AddEdge(hub, outs.back());
  }
  EXPECT_EQ(Succs(hub), outs);
  EXPECT_EQ(Preds(hub), ins);
  for (Block* b : outs) EXPECT_EQ(Preds(b), std::vector<Block*>{hub});
  for (Block* b : ins) EXPECT_EQ(Succs(b), std::vector<Block*>{hub});
  // Removing the first successor and the last predecessor covers both ends of a list that has
  // outgrown its place in the block. The remaining edges close up and keep their order.
  RemoveEdge(hub, outs[0]);
  RemoveEdge(ins[4], hub);
  EXPECT_EQ(Succs(hub), (std::vector<Block*>{outs[1], outs[2], outs[3], outs[4]}));
  EXPECT_EQ(Preds(hub), (std::vector<Block*>{ins[0], ins[1], ins[2], ins[3]}));
  // A copy starts with no edges of its own.
  Block* copy = hub->Clone();
  EXPECT_EQ(copy->NumSuccessors(), 0u);
  // The copy must have edge storage of its own. If it shared the hub's, this edge would turn up
  // among the hub's successors, which must still number four.
  AddEdge(copy, outs[0]);
  EXPECT_EQ(Succs(copy), std::vector<Block*>{outs[0]});
  EXPECT_EQ(Succs(hub).size(), 4u);
}

TEST(Block, ReadingPastTheEdgesLeavesTheGraphAlone) {
  CfgFixture f;
  Block* a = f.Plain();
  Block* b = f.Plain();
  AddEdge(a, b);
  // An index past the end answers null, and the counts checked afterwards show that the read did
  // not lengthen the list.
  EXPECT_EQ(a->Successor(1), nullptr);
  EXPECT_EQ(a->Successor(40), nullptr);
  EXPECT_EQ(b->Predecessor(3), nullptr);
  EXPECT_EQ(a->NumSuccessors(), 1u);
  EXPECT_EQ(b->NumPredecessors(), 1u);
  EXPECT_EQ(a->DomChild(0), nullptr);
  EXPECT_EQ(a->NumDomChildren(), 0u);
}

TEST(Block, InsertOnEdgeKeepsThenBlockFirst) {
  CfgFixture f;
  // Linking an IfHeader also creates its then block as successor 0, so the else block added below
  // becomes successor 1.
  auto* header = f.Linked<IfHeader>(NewIRInst(IrOp::IrAddFloat, f.c), 0u, nullptr);
  Block* then = header->thenBlock;
  Block* other = f.Plain();
  AddEdge(header, other);
  Block* middle = f.Plain();
  // The new block takes over slot 0 from the then block. Were it added at the end, the header
  // would list the else side first and the branches would trade places.
  header->InsertOnEdge(then, middle);
  EXPECT_EQ(Succs(header), (std::vector<Block*>{middle, other}));
  EXPECT_EQ(Preds(then), std::vector<Block*>{middle});
  EXPECT_EQ(Preds(middle), std::vector<Block*>{header});
  EXPECT_EQ(Succs(middle), std::vector<Block*>{then});
}

TEST(Block, BypassTowardsExitDependsOnFlagBit0) {
  for (bool keep : {false, true}) {
    CfgFixture f;
    // Flag 0 decides whether p keeps the exit among its successors once m is bypassed. The exit
    // lists p as its predecessor either way, so without the flag the link exists on the exit's
    // side alone.
    if (keep) f.cfg->SetFlag(0);
    Block* p = f.Plain();
    Block* m = f.Plain();
    Block* s = f.Plain();
    AddEdge(p, s);
    AddEdge(p, m);
    AddEdge(m, f.exit);
    EXPECT_TRUE(m->Bypass(p, f.exit));
    if (keep) {
      // The exit takes the slot m had, behind s.
      EXPECT_EQ(Succs(p), (std::vector<Block*>{s, f.exit}));
    } else {
      EXPECT_EQ(Succs(p), std::vector<Block*>{s});
    }
    EXPECT_EQ(Preds(f.exit), std::vector<Block*>{p});
    EXPECT_EQ(Preds(m), std::vector<Block*>{});
    EXPECT_EQ(Succs(m), std::vector<Block*>{});
  }
}

TEST(Block, RemoveBetweenHandsOverTheDominatorAndUnlinks) {
  CfgFixture f;
  Block* p = f.Plain();
  Block* m = f.Plain();
  Block* s = f.Plain();
  AddEdge(p, m);
  AddEdge(m, s);
  // The dominator chain p, m, s is written by hand. When m goes, s must not keep pointing at it,
  // so its idom moves up to p.
  m->idom = p;
  s->idom = m;
  const uint32_t before = f.cfg->NumBlocks();
  EXPECT_TRUE(m->RemoveBetween(p, s));
  EXPECT_EQ(s->idom, p);
  EXPECT_EQ(Succs(p), std::vector<Block*>{s});
  EXPECT_EQ(Preds(s), std::vector<Block*>{p});
  EXPECT_EQ(f.cfg->NumBlocks(), before - 1);
}

// A removed block leaves no dominator link behind: its dominator stops
// listing it and takes over the children it listed (a merge after the
// removal would otherwise write through the freed block).
TEST(Block, RemovedBlockLeavesTheDominatorTree) {
  for (const bool between : {false, true}) {
    CfgFixture f;
    Block* p = f.Plain();
    Block* m = f.Plain();
    Block* s = f.Plain();
    Block* t = f.Plain();
    AddEdge(p, m);
    AddEdge(m, s);
    // This makes the tree p over m, and m over s and t. Block t has no flow edge at all, which
    // shows that children are handed over by following the tree and not the edges.
    for (auto [parent, child] : {std::pair{p, m}, {m, s}, {m, t}}) {
      child->idom = parent;
      parent->AppendDomChild(child);
    }
    if (between) {
      m->RemoveBetween(p, s);
    } else {
      // Remove gets a block whose edges were already taken off, while RemoveBetween above takes
      // care of them itself. Both ways must leave the same dominator tree.
      RemoveEdge(p, m);
      RemoveEdge(m, s);
      m->Remove();
    }
    EXPECT_EQ(s->idom, p) << between;
    EXPECT_EQ(t->idom, p) << between;
    // Two children and not three: m itself has left the list, and s and t keep the order they had
    // under m.
    ASSERT_EQ(p->NumDomChildren(), 2u) << between;
    EXPECT_EQ(p->DomChild(0), s);
    EXPECT_EQ(p->DomChild(1), t);
  }
}

TEST(Block, RemovingBarrierAndCallBlocksUpdatesTheirOwners) {
  CfgFixture f;
  auto* barrier = f.Linked<SyncBarrierBlock>(NewIRInst(IrOp::IrAddFloat, f.c));
  // The count is set by hand so that removing the barrier has exactly one to take away.
  f.cfg->barrierBlockCount = 1;
  auto* subr = f.Linked<SubrEntryBlock>(3);
  auto* call1 = f.Linked<CallBlock>(nullptr);
  auto* call2 = f.Linked<CallBlock>(nullptr);
  subr->AddCallSite(call1);
  subr->AddCallSite(call2);
  EXPECT_EQ(subr->CallSiteIndex(call2), 1);
  barrier->Remove();
  EXPECT_EQ(f.cfg->barrierBlockCount, 0);
  // Removing a call block also strikes it from the subroutine's call sites, and the later site
  // moves down from index 1 to 0.
  call1->Remove();
  EXPECT_EQ(subr->CallSiteIndex(call1), -1);
  EXPECT_EQ(subr->CallSiteIndex(call2), 0);
}

// One block kind for the table test. The function in make builds the block inside the given
// fixture, and predicate may be null, in which case only the name and IsSimple are checked.
// cloneKeepsKind is false for kinds whose Clone returns a simple block.
struct KindRow {
  const char* name;
  Block* (*make)(CfgFixture&);
  bool (Block::*predicate)() const;
  bool cloneKeepsKind;
};

// Each name must match Block::Name() exactly, since it is compared as a string. The static if
// header and static if footer share the IsStatic predicate, so their names alone tell them apart.
// A new kind needs a row here to be covered by the test below.
const KindRow kKinds[] = {
    {"SIMPLE", [](CfgFixture& f) -> Block* { return f.Plain(); }, nullptr, true},
    {"ENTRY", [](CfgFixture& f) -> Block* { return f.Linked<EntryBlock>(); }, &Block::IsEntry, false},
    {"EXIT", [](CfgFixture& f) -> Block* { return f.Linked<ExitBlock>(); }, &Block::IsExit, false},
    {"LOOP_HEADER", [](CfgFixture& f) -> Block* { return f.Linked<LoopHeader>(); }, &Block::IsLoopHeader, true},
    {"IF_HEADER", [](CfgFixture& f) -> Block* { return f.Linked<IfHeader>(nullptr, 0u, nullptr); },
     &Block::IsIfHeader, true},
    {"IF_HEADER_S", [](CfgFixture& f) -> Block* { return f.Linked<IfHeaderStatic>(nullptr, 0u); },
     &Block::IsStatic, true},
    {"IF_FOOTER", [](CfgFixture& f) -> Block* { return f.Linked<IfFooter>(nullptr); }, &Block::IsIfFooter, true},
    {"JUMP_TABLE", [](CfgFixture& f) -> Block* { return f.Linked<JumpTableHeader>(nullptr); },
     &Block::IsJumpTableHeader, true},
    {"JUMP_TABLE_FOOTER", [](CfgFixture& f) -> Block* { return f.Linked<JumpTableFooter>(nullptr); },
     &Block::IsJumpTableFooter, true},
    {"BREAK", [](CfgFixture& f) -> Block* { return f.Linked<BreakBlock>(nullptr, 1); }, &Block::IsBreak, true},
    {"CONTINUE", [](CfgFixture& f) -> Block* { return f.Linked<ContinueBlock>(nullptr, 1); }, &Block::IsContinue,
     true},
    {"BARRIER", [](CfgFixture& f) -> Block* { return f.Linked<SyncBarrierBlock>(nullptr); }, &Block::IsSyncBarrier,
     true},
    {"CALL_BLOCK", [](CfgFixture& f) -> Block* { return f.Linked<CallBlock>(nullptr); }, &Block::IsCall, true},
    {"INLINE_FUNC_END", [](CfgFixture& f) -> Block* { return f.Linked<InlineFuncEndBlock>(4); },
     &Block::IsInlineFuncEnd, true},
    {"ANY", [](CfgFixture& f) -> Block* { return f.Linked<AnyBlock>(); }, &Block::IsAny, false},
    {"SUBR_ENTRY", [](CfgFixture& f) -> Block* { return f.Linked<SubrEntryBlock>(2); }, &Block::IsSubrEntry, false},
    {"SUBR_EXIT", [](CfgFixture& f) -> Block* { return f.Linked<SubrExitBlock>(); }, &Block::IsSubrExit, false},
    {"LOOP_FOOTER", [](CfgFixture& f) -> Block* { return f.Linked<LoopFooter>(nullptr); }, &Block::IsLoopFooter,
     true},
    {"POST_LOOP_FOOTER", [](CfgFixture& f) -> Block* { return f.Linked<PostLoopFooter>(nullptr); },
     &Block::IsPostLoopFooter, true},
    {"IF_FOOTER_S", [](CfgFixture& f) -> Block* { return f.Linked<IfFooterStatic>(nullptr); }, &Block::IsStatic,
     true},
    {"MIRROR", [](CfgFixture& f) -> Block* { return f.Linked<MirrorBlock>(nullptr); }, &Block::IsMirror, false},
};

TEST(BlockKinds, NamesPredicatesAndClones) {
  for (const KindRow& row : kKinds) {
    SCOPED_TRACE(row.name);
    CfgFixture f;
    Block* b = row.make(f);
    EXPECT_STREQ(b->Name(), row.name);
    // Runs for each row, so a kind that wrongly reports itself as simple fails even if its own
    // predicate holds.
    EXPECT_EQ(b->IsSimple(), std::strcmp(row.name, "SIMPLE") == 0);
    if (row.predicate) {
      EXPECT_TRUE((b->*row.predicate)());
    }
    b->flags = 0x2004;
    b->nestingLevel = 3;
    b->depth = 9;
    Block* other = f.Plain();
    // The edge gives the original a successor, so finding none on the copy shows that Clone drops
    // edges.
    AddEdge(b, other);
    Block* copy = b->Clone();
    // The copy is simple if the kind is lost or was simple from the start. ENTRY gives true
    // because its kind is lost, BREAK gives false, and SIMPLE gives true by the second half.
    EXPECT_EQ(copy->IsSimple(), !row.cloneKeepsKind || b->IsSimple());
    if (row.cloneKeepsKind) {
      EXPECT_STREQ(copy->Name(), row.name);
    }
    // Only the two bits set above are compared, because a clone may set flags of its own, as loop
    // headers do with kBlockLoopClone.
    EXPECT_EQ(copy->flags & 0x2004u, 0x2004u);
    EXPECT_EQ(copy->nestingLevel, 3);
    EXPECT_EQ(copy->depth, 9);
    EXPECT_NE(copy->id, b->id);
    EXPECT_EQ(Opcodes(copy), (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrExit}));
    EXPECT_EQ(copy->NumSuccessors(), 0u);
    EXPECT_EQ(copy->NumPredecessors(), 0u);
  }
}

TEST(BlockKinds, CallBlockCloneKeepsCalleeAndCall) {
  CfgFixture f;
  IRInst* call = NewIRInst(IrOp::IrAddFloat, f.c);
  auto* site = f.Linked<CallBlock>(call);
  auto* subr = f.Linked<SubrEntryBlock>(2);
  // Registering the site also makes subr its callee, which is what the copy is expected to carry.
  subr->AddCallSite(site);
  site->pendingCount = 3;
  EXPECT_EQ(site->word1, -1);
  EXPECT_EQ(site->word3, 1);
  auto* copy = static_cast<CallBlock*>(site->Clone());
  EXPECT_STREQ(copy->Name(), "CALL_BLOCK");
  EXPECT_EQ(copy->callee, subr);
  EXPECT_EQ(copy->callInst, call);
  // The copy keeps what is being called but not the state of the call: the pending count and both
  // words are zero, even though a new CallBlock begins with -1 and 1 in those words.
  EXPECT_EQ(copy->pendingCount, 0);
  EXPECT_EQ(copy->word1, 0);
  EXPECT_EQ(copy->word3, 0);
  EXPECT_EQ(subr->CallSiteIndex(copy), -1);  // the cloning pass registers it
}

TEST(BlockKinds, LoopHeaderCloneResetsCounterFields) {
  CfgFixture f;
  auto* h = f.Linked<LoopHeader>();
  // This field turns the name from LOOP_HEADER into REP_HEADER, and the clone must carry it over
  // to report the same name.
  h->repeat = 1;
  h->isWhile = 1;
  h->latch = f.Plain();
  h->start = 4;
  h->tripCount = 12;
  EXPECT_STREQ(h->Name(), "REP_HEADER");
  ASSERT_NE(h->footer, nullptr);
  EXPECT_EQ(h->footer->header, h);
  EXPECT_EQ(h->postFooter->header, h);
  auto* copy = static_cast<LoopHeader*>(h->Clone());
  EXPECT_STREQ(copy->Name(), "REP_HEADER");
  // The clone still points at the original's latch but has no footers, so a pass that copies a
  // whole loop has to set these links itself. A footer cloned on its own likewise comes back
  // without a header.
  EXPECT_EQ(copy->latch, h->latch);
  EXPECT_EQ(copy->start, 2147483646);
  EXPECT_EQ(copy->step, 2147483646);
  EXPECT_TRUE(copy->flags & kBlockLoopClone);
  EXPECT_EQ(copy->tripCount, 0);
  EXPECT_EQ(copy->footer, nullptr);
  EXPECT_EQ(copy->postFooter, nullptr);
  auto* footerCopy = static_cast<LoopFooter*>(h->footer->Clone());
  EXPECT_EQ(footerCopy->header, nullptr);
  EXPECT_TRUE(footerCopy->flags & kBlockLoopClone);
}

TEST(BlockKinds, IfPathEndsAndConditionalBreak) {
  CfgFixture f;
  IRInst* cond = NewIRInst(IrOp::IrAddFloat, f.c);
  auto* h = f.Linked<IfHeader>(cond, 9u, nullptr);
  // The node before the tail sentinel is the exit marker, so the condition has to be the last
  // instruction ahead of it.
  EXPECT_EQ(h->instructions.tail.previous->previous, cond);
  EXPECT_EQ(cond->block, h);
  // Without an else block the else path is empty and ends at the header itself.
  EXPECT_EQ(h->ElsePathEnd(), h);
  Block* then = h->thenBlock;
  auto* brk = f.Linked<BreakBlock>(nullptr, 0);
  AddEdge(then, brk);
  EXPECT_EQ(h->ThenPathEnd(), brk);

  // Starts at a value that is neither answer, to show that the output is written even when the
  // call returns false.
  int32_t isContinue = 7;
  EXPECT_FALSE(h->IsConditionalBreakOrContinue(&isContinue));  // no else
  EXPECT_EQ(isContinue, 0);
  Block* els = f.Plain();
  h->SetElseBlock(els);
  AddEdge(h, els);
  AddEdge(els, h->footer);
  // Now the then path is nothing but a break and the else path goes straight to the footer. The
  // output stays 0 because the block is a break and not a continue.
  EXPECT_TRUE(h->IsConditionalBreakOrContinue(&isContinue));
  EXPECT_EQ(isContinue, 0);
  // One real instruction in the break block is enough to make the answer no.
  brk->Append(NewIRInst(IrOp::IrAddFloat, f.c));
  EXPECT_FALSE(h->IsConditionalBreakOrContinue(&isContinue));

  // A nested loop on the path is skipped whole.
  auto* h2 = f.Linked<IfHeader>(nullptr, 0u, nullptr);
  auto* loop = f.Linked<LoopHeader>();
  Block* after = f.Plain();
  AddEdge(h2->thenBlock, loop);
  AddEdge(loop, f.Plain());
  // The path goes on from the loop's post footer, not from the body block hung on the header, so
  // the end found is the block after the loop.
  AddEdge(loop->postFooter, after);
  EXPECT_EQ(h2->ThenPathEnd(), after);

  h->SetNestingLevel(4);
  EXPECT_EQ(then->nestingLevel, 4);
  EXPECT_EQ(els->nestingLevel, 4);
  EXPECT_EQ(h->footer->nestingLevel, 4);
}

TEST(BlockKinds, BranchesWriteMemoryThroughFooterPhisOrBranchInstructions) {
  CfgFixture f;
  auto* h = f.Linked<IfHeader>(nullptr, 0u, nullptr);
  Block* els = f.Plain();
  h->SetElseBlock(els);
  // Makes an instruction that counts as a memory write because of its result kind, 49. Resetting
  // that kind to 0 further down is enough to stop it counting.
  auto memoryWrite = [&](uint32_t opcode) {
    IRInst* inst = NewIRInst(opcode, f.c);
    inst->ops[0].kind = 49;
    inst->resultCount = 1;
    return inst;
  };
  EXPECT_FALSE(h->BranchesWriteMemory());
  h->footer->Append(memoryWrite(47));  // not a phi: the footer is not a branch
  EXPECT_FALSE(h->BranchesWriteMemory());
  IRInst* phi = memoryWrite(IrOp::IrPhi);
  h->footer->Prepend(phi);
  EXPECT_TRUE(h->BranchesWriteMemory());
  // The phi is still linked in the footer, but without this flag the query passes over it.
  phi->flags[0] &= ~kInstInBlock;
  EXPECT_FALSE(h->BranchesWriteMemory());
  IRInst* store = memoryWrite(47);
  els->Append(store);
  EXPECT_TRUE(h->BranchesWriteMemory());
  store->ops[0].kind = 0;
  EXPECT_FALSE(h->BranchesWriteMemory());
  // The else side no longer writes anything, so a write in the then block must be enough by
  // itself.
  h->thenBlock->Append(memoryWrite(47));
  EXPECT_TRUE(h->BranchesWriteMemory());
}

TEST(Block, RemoveAndDeleteLeavesTheRegisterLists) {
  CfgFixture f;
  Block* b = f.Plain();
  VRegInfo* a = VregFindOrCreate(f.c, 0, 1, 0);
  VRegInfo* r = VregFindOrCreate(f.c, 0, 2, 0);
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  add->ops[0].reg = r;
  add->ops[1].reg = a;
  add->ops[2].reg = a;
  // The operand fields and the register lists are filled separately, so each operand set above
  // needs its matching AddDef or AddUse for the removal to have something to undo.
  r->AddDef(add, f.c);
  a->AddUse(1, add, f.c);
  a->AddUse(2, add, f.c);
  IRInst* other = NewIRInst(IrOp::IrMovFloat, f.c);
  other->ops[1].reg = a;
  a->AddUse(1, other, f.c);
  b->Append(add);
  b->Append(other);
  // Three uses were added, but add reads the register through two operands and counts once.
  // Removing add must therefore drop both operands' records and leave only other.
  ASSERT_EQ(a->NumUses(), 2u);
  RemoveAndDelete(add);
  EXPECT_EQ(a->NumUses(), 1u);
  EXPECT_TRUE(a->HasUse(other));
  EXPECT_EQ(r->NumDefs(), 0u);
  EXPECT_EQ(Opcodes(b), (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrMovFloat, IrOp::IrExit}));

  // A phi counting more sources than it holds: the missing ones are skipped.
  IRInst* phi = NewIRInst(IrOp::IrPhi, f.c);
  phi->sourceCount = 9;
  phi->ops[1].reg = a;
  a->AddUse(1, phi, f.c);
  b->Prepend(phi);
  RemoveAndDelete(phi);
  EXPECT_FALSE(a->HasUse(phi));
  EXPECT_EQ(Opcodes(b), (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrMovFloat, IrOp::IrExit}));
}

TEST(BlockKinds, SingleBlockBranches) {
  CfgFixture f;
  auto* h = f.Linked<IfHeader>(nullptr, 0u, nullptr);
  Block* els = f.Plain();
  h->SetElseBlock(els);
  AddEdge(h, els);
  AddEdge(h->thenBlock, h->footer);
  // The then side already reaches the footer, but both branches have to, and the else block is not
  // joined to it until the next edge.
  EXPECT_FALSE(h->HasSingleBlockBranches());
  AddEdge(els, h->footer);
  EXPECT_TRUE(h->HasSingleBlockBranches());
}

TEST(BlockKinds, EntryDeclarationsStayOnTopInArrivalOrder) {
  CfgFixture f;
  IRInst* load = NewIRInst(IrOp::IrLoadConst, f.c);
  load->sourceCount = 0;
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, f.c);
  f.entry->InsertDeclaration(load);
  f.entry->InsertDeclaration(mov);
  IRInst* load2 = NewIRInst(IrOp::IrLoadConst, f.c);
  // Arrives after mov but must land directly behind the first load: constant loads stay together
  // at the top, ahead of other instructions.
  f.entry->InsertDeclaration(load2);
  EXPECT_EQ(Opcodes(f.entry), (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrLoadConst, IrOp::IrLoadConst,
                                                     IrOp::IrMovFloat, IrOp::IrExit}));
  EXPECT_EQ(f.entry->NextInst(load), load2);
  EXPECT_EQ(mov->block, f.entry);
}

TEST(BlockKinds, EntryDeclarationsSurviveAMovedOrRemovedCursor) {
  for (const bool moved : {true, false}) {
    CfgFixture f;
    Block* other = f.Plain();
    IRInst* first = NewIRInst(IrOp::IrLoadConst, f.c);
    first->sourceCount = 0;
    // The last declaration inserted is the natural place to put the next one behind. Once it has
    // left the entry, following its links would put the new declaration into the other block or
    // onto stale neighbours.
    IRInst* cursor = NewIRInst(IrOp::IrLoadConst, f.c);
    cursor->sourceCount = 0;
    f.entry->InsertDeclaration(first);
    f.entry->InsertDeclaration(cursor);
    if (moved) {
      // As a pass merging blocks does.
      cursor->DListNode::Unlink();
      other->Append(cursor);
    } else {
      // Removed: out of the list, its links stale.
      cursor->DListNode::Unlink();
    }
    IRInst* late = NewIRInst(IrOp::IrLoadConst, f.c);
    late->sourceCount = 0;
    f.entry->InsertDeclaration(late);
    EXPECT_EQ(late->block, f.entry);
    EXPECT_EQ(f.entry->NextInst(first), late) << "after the leading declarations still in the entry";
    EXPECT_EQ(Opcodes(f.entry), (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrLoadConst, IrOp::IrLoadConst, IrOp::IrExit}));
    if (moved) {
      // Three means the two markers and the moved instruction, so the late declaration did not
      // follow it there.
      EXPECT_EQ(Opcodes(other).size(), 3u) << "the other block keeps only what it holds";
    }
  }
}

TEST(BlockKinds, AnyListsAndJumpTableCases) {
  CfgFixture f;
  auto* any = f.Linked<AnyBlock>();
  IRInst* a = NewIRInst(IrOp::IrAddFloat, f.c);
  IRInst* b = NewIRInst(IrOp::IrAddFloat, f.c);
  ArenaVectorPush(any->firstList, reinterpret_cast<Slot>(a));
  ArenaVectorPush(any->firstList, reinterpret_cast<Slot>(b));
  ArenaVectorPush(any->firstList, reinterpret_cast<Slot>(a));
  // The list goes from (a, b, a) to (b, a): a single copy of the moved entry remains, at the end.
  any->MoveToFirstList(a);
  ASSERT_EQ(any->firstList->size, 2u);
  EXPECT_EQ(any->firstList->data[0], reinterpret_cast<Slot>(b));
  EXPECT_EQ(any->firstList->data[1], reinterpret_cast<Slot>(a));

  auto* table = f.Linked<JumpTableHeader>(NewIRInst(IrOp::IrAddFloat, f.c));
  for (int32_t v : {5, -2, 9}) {
    Block* s = f.Plain();
    AddEdge(table, s);
    // Case values are matched to successors by index, so each value is stored right after its
    // edge, at the index that edge has just received.
    table->SetCaseValue(table->NumSuccessors() - 1, v);
  }
  table->SetCaseValue(3, 77);  // past the successors: not cloned
  auto* copy = static_cast<JumpTableHeader*>(table->Clone());
  EXPECT_EQ(copy->switchInst, nullptr);
  // The size comes from the original's three successors, since the copy has no edges of its own
  // yet.
  EXPECT_EQ(copy->caseValues->size, 3u);
  EXPECT_EQ(copy->CaseValue(1), -2);
  EXPECT_EQ(copy->CaseValue(2), 9);
}

TEST(Block, QueriesOverInstructionKinds) {
  CfgFixture f;
  Block* b = f.Plain();
  EXPECT_FALSE(b->HasTextureKill());
  EXPECT_FALSE(b->WritesSpecialRegister());
  EXPECT_FALSE(b->HasFetchOrMemoryWrite());
  IRInst* mov = NewIRInst(IrOp::IrMovFloat, f.c);
  mov->ops[0].kind = 95;
  b->Append(mov);
  EXPECT_TRUE(b->WritesSpecialRegister());
  mov->flags[0] &= ~kInstInBlock;  // not live
  EXPECT_FALSE(b->WritesSpecialRegister());
  f.Append(b, 116);  // a texture kill
  EXPECT_TRUE(b->HasTextureKill());
  IRInst* mem = NewIRInst(IrOp::IrAddFloat, f.c);
  mem->ops[0].kind = 49;
  // An ordinary add counts as a memory write here, because the query looks at the result kind and
  // not only at the opcode.
  b->Append(mem);
  EXPECT_TRUE(b->HasFetchOrMemoryWrite());
  b->DeleteInstruction(mem);
  EXPECT_EQ(Opcodes(b),
            (std::vector<uint32_t>{IrOp::IrEntry, IrOp::IrMovFloat, IrOp::IrFetchTextureMapKill, IrOp::IrExit}));
}

TEST(Block, WordHelpers) {
  EXPECT_EQ(CompareWordBytes(0x0102, 0x0102), 0);
  EXPECT_EQ(CompareWordBytes(0x0201, 0x0102), -1);  // lowest byte first
  // The lowest bytes decide first: 3 against 2 gives 1, although 0x0103 is the smaller number.
  EXPECT_EQ(CompareWordBytes(0x0103, 0x0202), 1);
  CfgFixture f;
  ArenaVector v;
  ArenaVectorInit(&v, f.c->arenas[1]);
  ArenaVectorPush(&v, 4);
  // Starts at 9 so that both outcomes are visible: a hit stores the element, a miss stores 0 and
  // does not lengthen the vector.
  Slot out = 9;
  EXPECT_TRUE(ArenaVectorTryGet(&v, 0, &out));
  EXPECT_EQ(out, 4u);
  EXPECT_FALSE(ArenaVectorTryGet(&v, 1, &out));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(v.size, 1u);
}

}  // namespace
}  // namespace orv::sc

namespace orv::sc {
namespace {

TEST(LoopBuilders, RepeatLoopHoldsItsCountInANewInternalConstant) {
  CfgFixture f;
  auto* rep = f.Linked<LoopHeader>(7);
  EXPECT_STREQ(rep->Name(), "REP_HEADER");
  ASSERT_NE(rep->loopStart, nullptr);
  EXPECT_EQ(rep->loopStart->Opcode(), IrOp::IrLoopStart);
  EXPECT_EQ(rep->loopStart->block, rep);
  EXPECT_EQ(rep->loopStart->ops[0].kind, 44u);
  EXPECT_EQ(rep->loopStart->ops[1].kind, 14u);
  EXPECT_EQ(rep->loopStart->ops[1].swizzle, 0u);
  EXPECT_EQ(rep->LoopCountConst(), 7);
  EXPECT_TRUE(rep->HasKnownLoopConst());
  // Changes the value of the constant the loop already reads; the second loop below gets a
  // constant of its own, so the two counts cannot disturb each other.
  rep->SetLoopCount(9);
  EXPECT_EQ(rep->LoopCountConst(), 9);
  auto* rep2 = f.Linked<LoopHeader>(3);
  EXPECT_NE(rep2->loopStart->ops[1].number, rep->loopStart->ops[1].number);  // asked twice
  EXPECT_EQ(rep->LoopConstRegNumber(), rep->loopStart->ops[1].number);
}

TEST(LoopBuilders, WhileLoopsShareOneInternalConstant) {
  CfgFixture f;
  auto* w1 = f.Linked<LoopHeader>(0, 5u, true);
  auto* w2 = f.Linked<LoopHeader>(0, 6u, true);
  EXPECT_STREQ(w1->Name(), "LOOP_HEADER");
  EXPECT_EQ(w1->loopStart->Opcode(), IrOp::IrWhileStart);
  EXPECT_EQ(w1->loopStart->ops[1].reg, w2->loopStart->ops[1].reg);
  // The shared constant carries no count, and -1 stands for an unknown one.
  EXPECT_EQ(w1->LoopCountConst(), -1);
  EXPECT_FALSE(w1->HasKnownLoopConst());
  EXPECT_EQ(w2->data, 6u);
  // A counted loop reads integer constant register r.
  auto* counted = f.Linked<LoopHeader>(3, 0u, false);
  EXPECT_EQ(counted->loopStart->Opcode(), IrOp::IrLoopStart);
  EXPECT_EQ(counted->loopStart->ops[1].kind, 4u);
  EXPECT_EQ(counted->loopStart->ops[1].number, 3);
  EXPECT_FALSE(counted->HasKnownLoopConst());  // no known channel yet
  // Channel 0 now holds a count of 4. With start 2 and step 3 the end value is 2 + 3 * 4 = 14.
  SetConstComponent(counted->LoopConstDef(), 0, 3, 4);
  counted->start = 2;
  counted->step = 3;
  EXPECT_TRUE(counted->HasKnownLoopConst());
  EXPECT_EQ(counted->LoopStartValue(), 2);
  EXPECT_EQ(counted->LoopEndValue(), 14);
  // From here on the start is read as the bits of a float and converted to an integer.
  counted->valueType = 2;
  counted->start = 0x40400000;  // 3.0f
  EXPECT_EQ(counted->LoopStartValue(), 3);
  counted->start = 0x7f800000;  // infinity has no integer start
  EXPECT_EQ(counted->LoopStartValue(), -1);
  // The end is worked out from the start, so it is unknown as well.
  EXPECT_EQ(counted->LoopEndValue(), -1);
}

}  // namespace
}  // namespace orv::sc
