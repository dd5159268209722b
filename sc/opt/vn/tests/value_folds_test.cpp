// Pass utilities and the folds driven by value numbers.
#include <vector>

#include "sc/core/arena_bits.h"
#include "sc/opt/vn/pass_utilities.h"
#include "sc/opt/vn/tests/vn_fixture.h"
#include "sc/opt/vn/value_folds.h"

namespace orv::sc::testing {
namespace {

// Checks predicates, small helpers and rewrites on instruction graphs built by hand, one fixture
// for each case. A test that rewrites through value numbers builds its instructions, runs the walk
// so that constants have numbers, then calls the fold directly on one instruction and inspects its
// new opcode and sources. The two code-motion tests hand in their own hooks instead, and these
// report through file-level variables that must be reset before each run.
TEST(VnUtilities, SourceIsConstantChecksTheType) {
  VnFixture f(true);
  IRInst* one = f.Literal({1}, kValueInt);
  IRInst* oneF = f.Literal({F(1.0f)}, kValueFloat);
  IRInst* zeroF = f.Literal({F(0.0f)}, kValueFloat);
  IRInst* a = f.build.Create(IrOp::IrAddInt, {one, oneF});
  IRInst* b = f.build.Create(IrOp::IrAddFloat, {zeroF, oneF});
  EXPECT_TRUE(passutil::SourceIsConstant(a, 1, 1));
  EXPECT_FALSE(passutil::SourceIsConstant(a, 2, 1)) << "float 1.0 is not the integer 1";
  // 0.0f has the same bits as integer 0, so the integer query accepts this float literal, while
  // 1.0f is 0x3f800000 and cannot match 1.
  EXPECT_TRUE(passutil::SourceIsConstant(b, 1, 0));
  EXPECT_TRUE(passutil::SourceIsFloatConstant(b, 2, 1.0f));
  EXPECT_FALSE(passutil::SourceIsFloatConstant(a, 1, 1.0f));
}

TEST(VnUtilities, UniformConstantValueNeedsOneConstant) {
  VnFixture f(true);
  IRInst* same = f.Literal({F(2.0f)});
  IRInst* mixed = f.Literal({F(2.0f), F(3.0f)});
  IRInst* add = f.build.Create(IrOp::IrAddFloat, {same, same});
  f.Walk(false);
  uint32_t bits = 0;
  EXPECT_TRUE(passutil::UniformConstantValue(same, 0, &bits, f.c));
  EXPECT_EQ(bits, F(2.0f));
  // With mask 0 every channel counts, and x = 2.0 and y = 3.0 differ, so there is no single value
  // to return. In the next mask a nonzero byte leaves its channel out, so 0x01010100 keeps only x
  // and 2.0 is uniform again.
  EXPECT_FALSE(passutil::UniformConstantValue(mixed, 0, &bits, f.c));
  EXPECT_TRUE(passutil::UniformConstantValue(mixed, 0x01010100u, &bits, f.c)) << "x only";
  EXPECT_FALSE(passutil::UniformConstantValue(add, 0, &bits, f.c)) << "not a constant";
  EXPECT_FALSE(passutil::UniformConstantValue(same, kWriteNone, &bits, f.c)) << "no channel left";
}

TEST(VnUtilities, PhiWebsOfPhisReadingEachOtherRootAtTheSmallerId) {
  VnFixture f(true);
  IRInst* k = f.Literal({F(1.0f)});
  IRInst* p = f.build.Create(IrOp::IrPhi);
  IRInst* q = f.build.Create(IrOp::IrPhi);
  f.build.AppendSource(p, k);
  f.build.AppendSource(p, q);
  f.build.AppendSource(q, p);
  // Both arrays are indexed by instruction id, so they must reach the highest id the web can
  // touch. q is created last and sizes them.
  std::vector<passutil::PhiWebRecord> records(static_cast<size_t>(q->id) + 1);
  std::vector<int32_t> parent(records.size());
  // Each id starts as its own root; the merge relies on this to tell unmerged ids apart.
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int32_t>(i);
  // The facts are put on q, which is not the expected root, so the last two checks show that
  // merging carries them over to the root's record.
  records[static_cast<size_t>(q->id)].channels[2] = 0;
  records[static_cast<size_t>(q->id)].maximum = 7;
  // The walk goes from q to p, then to k and back to q, so it must also end on a cycle.
  passutil::MergePhiWebs(q, records, parent);
  const int32_t root = passutil::FindWebRoot(parent, q->id);
  EXPECT_EQ(root, std::min({k->id, p->id, q->id}));
  EXPECT_EQ(passutil::FindWebRoot(parent, p->id), root);
  EXPECT_EQ(records[static_cast<size_t>(root)].channels[2], 0);
  EXPECT_EQ(records[static_cast<size_t>(root)].maximum, 7);
}

TEST(VnUtilities, PhiWebOfALongPhiChainIsOneWeb) {
  // Deep chains (one phi per nested loop) must not exhaust the stack.
  VnFixture f(true);
  IRInst* k = f.Literal({F(1.0f)});
  IRInst* prev = k;
  std::vector<IRInst*> phis;
  // Each phi has the previous one as its only source, so a merge that recursed through sources
  // would nest 60000 calls deep.
  for (int n = 0; n < 60000; ++n) {
    IRInst* p = f.build.Create(IrOp::IrPhi);
    f.build.AppendSource(p, prev);
    phis.push_back(p);
    prev = p;
  }
  std::vector<passutil::PhiWebRecord> records(static_cast<size_t>(prev->id) + 1);
  std::vector<int32_t> parent(records.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int32_t>(i);
  passutil::MergePhiWebs(prev, records, parent);
  // The literal was created first and has the smallest id, so both the first and the last phi must
  // find it as their root.
  EXPECT_EQ(passutil::FindWebRoot(parent, phis.front()->id), k->id);
  EXPECT_EQ(passutil::FindWebRoot(parent, prev->id), k->id);
}

TEST(VnUtilities, MergeableUavStores) {
  VnFixture f(true);
  IRInst* addr = f.Literal({0}, kValueInt);
  IRInst* data = f.Literal({F(1.0f), F(2.0f)});
  // The data swizzle decides how many channels are stored: 0x04040100 takes x and y and has
  // selector 4, no channel, in the upper two bytes.
  auto store = [&](int32_t resource, uint32_t dataSwizzle) {
    IRInst* s = f.build.Create(IrOp::IrUavStore, {data, addr});
    s->SetResourceId(resource);
    s->SetOperandSwizzle(1, dataSwizzle);
    return s;
  };
  IRInst* twoChannels = store(3, 0x04040100u);
  EXPECT_TRUE(passutil::IsMergeableUavStore(twoChannels, 3));
  EXPECT_FALSE(passutil::IsMergeableUavStore(twoChannels, 4)) << "another resource";
  EXPECT_FALSE(passutil::IsMergeableUavStore(store(3, kIdentitySwizzle), 3)) << "all four channels";
  IRInst* flagged = store(3, 0x04040100u);
  // This store differs from the accepted one only in this bit, so the bit alone must rule it out.
  flagged->OpWord(13) |= 0x04;
  EXPECT_FALSE(passutil::IsMergeableUavStore(flagged, 3));
  // A store read by another store stays mergeable; read by an add it does not.
  IRInst* read = store(3, 0x04040100u);
  IRInst* next = f.build.Create(IrOp::IrUavStore, {data, read});
  next->SetResourceId(3);
  EXPECT_TRUE(passutil::IsMergeableUavStore(read, 3));
  // The order matters: the store is checked with one store as its reader first, and only then does
  // the add become a second reader and turn the answer.
  f.build.Create(IrOp::IrAddFloat, {read, data});
  EXPECT_FALSE(passutil::IsMergeableUavStore(read, 3));
  EXPECT_FALSE(passutil::IsMergeableUavStore(addr, 3)) << "not a store";
}

TEST(VnUtilities, IndexSetCountsItsBitsOrItsCountWord) {
  VnFixture f;
  // The arena must exist before the bit vector is allocated from it.
  f.c->EnsureArena(2);
  BitVector* bits = BitVector::Create(70, f.c->arenas[2]);
  // The members lie on both sides of the 32-bit boundary and at the last of the 70 positions,
  // where a count by words would most easily miss one.
  for (uint32_t n : {0u, 31u, 32u, 69u}) BitVectorSet(bits, n);
  EXPECT_EQ((passutil::IndexSet{bits, 9}.Count()), 4u);
  EXPECT_EQ((passutil::IndexSet{nullptr, 9}.Count()), 9u);
}

TEST(VnUtilities, ConstantSourceFoldsOnlyWhereTheChipAllows) {
  VnFixture f(true);
  IRInst* k = f.Literal({F(2.0f)});
  IRInst* x = f.build.Create(IrOp::IrAddFloat, {k, k});
  IRInst* y = f.build.Create(IrOp::IrMulFloat, {x, k});
  uint32_t channels = 0;
  EXPECT_FALSE(passutil::FoldConstantSource(y, 1, f.cfg, 0x01010101u, &channels)) << "not a constant register";
  // The test chip folds no operand.
  EXPECT_FALSE(passutil::FoldConstantSource(y, 2, f.cfg, 0x01010101u, &channels));
}

TEST(VnUtilities, MemoryAccessOrderByAddressThenLaterFirst) {
  const passutil::MemoryAccessRecord a{{0, 0, 8, 1}};
  const passutil::MemoryAccessRecord b{{0, 0, 8, 2}};
  const passutil::MemoryAccessRecord c{{0, 0, 4, 9}};
  // The third word decides first: 8 against 4 puts a after c although c has the larger last word,
  // 9. Only on equal addresses, as with a and b, does the last word count, and then in reverse.
  EXPECT_GT(passutil::MemoryAccessOrder(a, c), 0);
  EXPECT_GT(passutil::MemoryAccessOrder(a, b), 0) << "the higher order goes first";
  EXPECT_LT(passutil::MemoryAccessOrder(b, a), 0);
  EXPECT_EQ(passutil::MemoryAccessOrder(a, a), 0);
}

TEST(VnFolds, ConstantSelectBecomesAMoveOfTheChosenSource) {
  struct Case {
    uint32_t opcode;
    int32_t condition;
    uint32_t chosen;
  };
  // Condition 0 tells the opcodes apart: GE holds and takes source 2, GT fails and takes source 3,
  // and E holds and takes source 2.
  const Case cases[] = {
      {IrOp::IrCndGEInt, 0, 2},  {IrOp::IrCndGEInt, -1, 3}, {IrOp::IrCndGTInt, 0, 3},
      {IrOp::IrCndGTInt, 5, 2},  {IrOp::IrCndEInt, 0, 2},   {IrOp::IrCndEInt, 1, 3},
  };
  for (const Case& k : cases) {
    VnFixture f(true);
    IRInst* cond = f.Literal({static_cast<uint32_t>(k.condition)}, kValueInt);
    IRInst* a = f.Literal({F(1.0f)});
    IRInst* b = f.Literal({F(2.0f)});
    IRInst* sel = f.build.Create(k.opcode, {cond, a, b});
    f.Walk(false);
    FoldWithValueNumbers(f.cfg, sel);
    EXPECT_EQ(sel->Opcode(), IrOp::IrMovFloat);
    EXPECT_EQ(sel->GetSourceInst(1), k.chosen == 2 ? a : b) << k.opcode << " " << k.condition;
    // The select loses two of its three uses when it becomes a move, so the use counts of the
    // dropped sources must go down with it.
    f.ExpectValidUseCounts();
  }
}

TEST(VnFolds, ImmediateTableReadsStayInsideTheTable) {
  uint32_t words[12];
  for (uint32_t w = 0; w < 12; ++w) words[w] = 100 + w;
  for (uint32_t k = 0; k < 4; ++k) {
    // Entry 2 covers words 8 to 11. With a count of 8 it starts just past the end and reads as 0,
    // though the array behind it is longer.
    EXPECT_EQ(ImmediateTableWord(words, 8, 2, k), 0u);
    EXPECT_EQ(ImmediateTableWord(words, 12, 2, k), 108u + k);
    // Four times 0x40000001 is 0x100000004, which cut to 32 bits is 4 and would pass the bound and
    // read word 4.
    EXPECT_EQ(ImmediateTableWord(words, 12, 0x40000001u, k), 0u) << "4i overflows 32 bits";
    EXPECT_EQ(ImmediateTableWord(words, 12, 0xffffffffu, k), 0u) << "negative index";
    // Four times 0x20000000 is 0x80000000, which fits unsigned but is negative as a signed number,
    // so a signed comparison would let it through.
    EXPECT_EQ(ImmediateTableWord(words, 12, 0x20000000u, k), 0u);
  }
}

TEST(VnFolds, ImmediateConstLoadWithConstantIndexBecomesALiteralMove) {
  VnFixture f(true);
  uint32_t words[12];
  for (uint32_t w = 0; w < 12; ++w) words[w] = 100 + w;
  f.cfg->icbWords = words;
  f.cfg->icbCount = 12;
  IRInst* index = f.Literal({2}, kValueInt);
  IRInst* load = f.build.Create(IrOp::IrImmedConstLoad, {index});
  f.Walk(false);
  FoldWithValueNumbers(f.cfg, load);
  ASSERT_EQ(load->Opcode(), IrOp::IrMovFloat);
  const IRInst* literal = load->GetSourceInst(1);
  ASSERT_NE(literal, nullptr);
  // The literal is read through the move's swizzle, since only the two together give the value of
  // a channel: index 2 starts at word 8, hence 108 to 111.
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(GetConstComponent(literal, load->GetOperandSwizzleByte(1, c)), 108u + c);
}

TEST(VnFolds, ConstantIndexRegisterRoundsTruncatesAndBounds) {
  // The base is added after the conversion: 2.6 rounds to 3 and gives 13, or truncates to 2 and
  // gives 12.
  EXPECT_EQ(ConstantIndexRegister(10, F(2.6f), false, true, 256), 13);
  EXPECT_EQ(ConstantIndexRegister(10, F(2.6f), false, false, 256), 12);
  EXPECT_EQ(ConstantIndexRegister(0, 300, true, false, 256), 0);
  EXPECT_EQ(ConstantIndexRegister(5, static_cast<uint32_t>(-9), true, false, 256), 0) << "negative";
  EXPECT_EQ(ConstantIndexRegister(5, 0x7fc00000u, false, true, 256), 0) << "not a number";
  // 1e30 does not fit an integer, so the range must be tested before the conversion; the answer is
  // register 0.
  EXPECT_EQ(ConstantIndexRegister(5, F(1e30f), false, true, 256), 0);
  // A negative index is allowed as long as the sum is in range: 5 - 2 = 3.
  EXPECT_EQ(ConstantIndexRegister(5, F(-2.0f), false, false, 256), 3);
}

TEST(VnFolds, ConstantIndexSourcesReuseTheConstantLoad) {
  VnFixture f(true);
  IRInst* index = f.Literal({3}, kValueInt);
  // Each call makes a separate projection, so the two moves share a load only if the fold finds
  // the earlier one.
  auto indexRead = [&] {
    IRInst* x = f.build.Create(IrOp::IrProjection, {index});
    x->ops[0].kind = 43;  // CBI
    x->opWords[0] = 0x100;  // integer index
    return x;
  };
  IRInst* x1 = indexRead();
  IRInst* u1 = f.build.Create(IrOp::IrMovFloat, {x1});
  IRInst* x2 = indexRead();
  IRInst* u2 = f.build.Create(IrOp::IrMovFloat, {x2});
  f.Walk(false);
  FoldWithValueNumbers(f.cfg, u1);
  FoldWithValueNumbers(f.cfg, u2);
  IRInst* w = u1->GetSourceInst(1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Opcode(), IrOp::IrLoadConst);
  EXPECT_EQ(w->ops[0].number, 3);
  EXPECT_EQ(u2->GetSourceInst(1), w) << "the second read reuses it";
}

TEST(VnFolds, ScratchOpeningStaysWhenAnyBlockLoads) {
  for (const bool load : {true, false}) {
    VnFixture f(true);
    IRInst* opening = f.build.Create(IrOp::IrMemInit);
    opening->flags[0] |= 0x02;
    opening->ops[0].kind = vnkind::kSmb;
    Block* other = f.Plain();
    // The load sits in another block than the opening, so a search of the entry block alone would
    // drop an opening that is still needed.
    AddEdge(f.entry, other);
    f.build.SetInsertPoint(other);
    if (load) f.build.Create(IrOp::IrScratchLoad, {opening});
    DropUnusedScratchInit(f.cfg);
    EXPECT_EQ(f.Alive(opening), load);
  }
}

TEST(VnFolds, ConstantResourceIndexFoldsInsideTheTableOnly) {
  // The instruction names resource 3. Index 2 gives 5, which the table holds; index 7 gives 10,
  // past its end; 0xffffffff would wrap to 2, a valid resource, and must still be refused.
  for (const uint32_t index : {2u, 7u, 0xffffffffu}) {
    const bool folds = index == 2;
    VnFixture f(true);
    CfgResourceRecord records[6] = {};
    f.cfg->resources = records;
    f.cfg->resourceCount = 5;
    IRInst* coord = f.Literal({F(0.5f)});
    IRInst* b = f.Literal({index}, kValueInt);
    IRInst* load = f.build.Create(IrOp::IrFetchLoadExt);
    const auto n = static_cast<uint32_t>(load->NumSources());
    ASSERT_GE(n, 1u);
    for (uint32_t i = 1; i <= n; ++i) f.build.LinkSource(load, i, i == n ? b : coord);
    load->opWords[0] = 3;  // resource 3 in whichever word the opcode uses
    load->opWords[1] = 3;
    f.Walk(false);
    FoldWithValueNumbers(f.cfg, load);
    EXPECT_EQ(load->Opcode() != IrOp::IrFetchLoadExt, folds) << index;
    // The sum is compared because either word may hold the resource: 3 + 3 = 6 stays without a
    // fold, and one word growing by 2 gives 8.
    EXPECT_EQ(load->opWords[0] + load->opWords[1], folds ? 6 + index : 6u) << index;
    // The records are declared after the fixture and are destroyed before it, so the graph must
    // not keep a pointer to them.
    f.cfg->resources = nullptr;
  }
}

// The hooks are lambdas without captures, so they can report only through variables that outlive
// the test body.
int g_blk = 0;
int g_gcm = 0;

TEST(VnFolds, SccGcmRunsBothPartsUnderOption22) {
  for (const bool on : {true, false}) {
    VnFixture f(true);
    SetOption(f.c, Option::CodeMotion, on);
    g_blk = g_gcm = 0;
    SccGcmParts parts;
    // A call in loop mode adds 10, so a total of 1 proves exactly one call and that it was not in
    // loop mode.
    parts.sccBlk = [](CFG*, bool loopMode) { g_blk += loopMode ? 10 : 1; return false; };
    parts.gcm = [](CFG*) { ++g_gcm; };
    RunSccGcm(f.cfg, parts);
    EXPECT_EQ(g_blk, on ? 1 : 0);
    EXPECT_EQ(g_gcm, on ? 1 : 0);
  }
}

IRInst* g_folded[2] = {};
std::vector<IRInst*> g_handed;

TEST(VnFolds, ConstantLoadsMadeDuringTheSccRunAreHandedToIt) {
  VnFixture f(true);
  SetOption(f.c, Option::CodeMotion, true);
  auto indexedRead = [&](IRInst* index) {
    IRInst* x = f.build.Create(IrOp::IrProjection, {index});
    x->ops[0].kind = 43;  // CBI
    x->opWords[0] = 0x100;  // integer index
    return f.build.Create(IrOp::IrMovFloat, {x});
  };
  IRInst* three = f.Literal({3}, kValueInt);
  for (IRInst*& u : g_folded) u = indexedRead(three);
  // This read is built before the walk so that its index is numbered, but it is folded only after
  // the run has ended.
  IRInst* later = indexedRead(f.Literal({4}, kValueInt));
  f.Walk(false);
  g_handed.clear();
  SccGcmParts parts;
  // The hook folds while the run is active, which is when a newly made constant load must be
  // reported to newInstruction.
  parts.sccBlk = [](CFG* cfg, bool) {
    for (IRInst* u : g_folded) FoldWithValueNumbers(cfg, u);
    return false;
  };
  parts.newInstruction = [](CFG*, IRInst* inst) { g_handed.push_back(inst); };
  RunSccGcm(f.cfg, parts);
  ASSERT_EQ(g_handed.size(), 1u) << "the second read reuses the load";
  EXPECT_EQ(g_handed[0], g_folded[0]->GetSourceInst(1));
  EXPECT_EQ(g_handed[0]->Opcode(), IrOp::IrLoadConst);
  // Outside a run a new load is made but handed to no one.
  FoldWithValueNumbers(f.cfg, later);
  ASSERT_NE(later->GetSourceInst(1), nullptr);
  EXPECT_EQ(later->GetSourceInst(1)->Opcode(), IrOp::IrLoadConst);
  EXPECT_EQ(later->GetSourceInst(1)->ops[0].number, 4);
  EXPECT_EQ(g_handed.size(), 1u);
}

}  // namespace
}  // namespace orv::sc::testing
