// The pattern table: ids, buckets, hash, costs and benefits, and the rules
// registration checks.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "analysis/util/hash.h"
#include "sc/core/sc_interface.h"
#include "sc/peephole/tests/equivalence.h"
#include "sc/sv/sc_listing.h"

namespace orv::sc::testing {
namespace {

// Each row is here for one property: NotBuilt has no notation and takes a position without giving
// a pattern, Alternatives sets its own benefit of 7, MulAdd shares the root opcode of AddZero, and
// Load has a costly root.
constexpr PeepholeRow kTableRows[] = {
    {1, "AddZero", "v_add_i32(a, 0) => d = v_mov_b32(a)"},
    {2, "NotBuilt"},
    {3, "Alternatives", "v_and_b32|v_or_b32(a, a) => d = v_mov_b32(a)", 7},
    {4, "MulAdd", "v_add_i32(v_mul_u32_u24(a, b) @0, c) => d = v_mad_u32_u24(a, b, c)"},
    {5, "Load", "buffer_load_dword(a, b, c) => d = v_mov_b32(0)"},
};
// A typing error in the notation of these rows stops the build instead of failing a test later.
static_assert(RowsWellFormed(kTableRows));

// Looks patterns up as a matcher would, by hashing the opcode and walking the bucket, then checks
// the numbering and benefits found there.
TEST(PeepholeTable, IdsBucketsAndBenefitsFollowTheRows) {
  PeepholeRig r;
  // Five rows less the one without notation.
  EXPECT_EQ(r.Table(kTableRows), 4u);
  const PeepholePatternTable* t = r.c->peepholeTable;
  EXPECT_EQ(t->patternCount, 4u);
  // The operand table takes id 0 itself, which is why the pattern nodes start at 1.
  EXPECT_EQ(t->operandTable->id, 0);
  const PeepholeBucket* add = t->buckets[PeepholePatternHash(t->operandTable, OpNum(SCOpcode::v_add_i32))];
  ASSERT_NE(add, nullptr);
  // AddZero and MulAdd both have v_add_i32 at the root and so share this bucket. AddZero was
  // registered first and stands first.
  const PeepholePattern* first = add->items[0];
  EXPECT_EQ(first->index, 0u);
  EXPECT_EQ(first->firstVariable, 0);
  EXPECT_EQ(first->matchNodes[0]->id, 1);  // nodes count from 1
  const SCOperand* a = first->root->GetSrcOperand(0);
  EXPECT_EQ(VarOf(a)->id, 1);  // the root's result took id 0
  EXPECT_EQ(first->root->GetDstOperand(0)->number, -2);
  EXPECT_EQ(first->benefit, 1);  // v_add 1 - v_mov 0
  EXPECT_EQ(first->commutativeCount, 1u);
  // d is named on both sides of the row, so the replacement writes the destination the matched
  // root had.
  EXPECT_TRUE(VarOf(first->root->GetDstOperand(0))->flags & kVarCarried);
  EXPECT_TRUE(VarOf(first->root->GetSrcOperand(1))->flags & kVarFixedImm);

  // Filed under every alternative and its twin, once per bucket.
  uint32_t filed = 0;
  for (uint32_t h = 0; h < 256; ++h) {
    const PeepholeBucket* bucket = t->buckets[h];
    for (uint32_t i = 0; bucket && i < bucket->count; ++i) {
      // An alternative and a scalar twin can hash to the same bucket. The pattern must still be
      // listed there once, or it would be tried twice.
      for (uint32_t j = i + 1; j < bucket->count; ++j) EXPECT_NE(bucket->items[i], bucket->items[j]);
      // The index counts built patterns, not rows: Alternatives is at position 2 of kTableRows but
      // has index 1, because NotBuilt was skipped.
      if (bucket->items[i]->index == 1) ++filed;
    }
  }
  const SCOpcode alts[] = {SCOpcode::v_and_b32, SCOpcode::v_or_b32};
  // A set, so opcodes that collide in one bucket count once, as they do in the table.
  std::set<uint32_t> expected;
  for (SCOpcode o : alts) {
    expected.insert(PeepholePatternHash(t->operandTable, OpNum(o)));
    // sc_op_unknown marks an opcode without a scalar twin, which adds no bucket.
    if (SCRow(o).scalarTwin != SCOpcode::sc_op_unknown) {
      expected.insert(PeepholePatternHash(t->operandTable, OpNum(SCRow(o).scalarTwin)));
    }
  }
  EXPECT_EQ(filed, expected.size());

  // Fixed benefits stay; computed ones count memory as 100.
  const PeepholePattern* alt = t->buckets[PeepholePatternHash(t->operandTable, OpNum(SCOpcode::v_and_b32))]->items[0];
  EXPECT_EQ(alt->benefit, 7);
  const PeepholePattern* load =
      t->buckets[PeepholePatternHash(t->operandTable, OpNum(SCOpcode::buffer_load_dword))]->items[0];
  // The load costs 100 and the move that replaces it 0, so the benefit is 100 - 0.
  EXPECT_EQ(load->benefit, 100);
  EXPECT_EQ(load->endVariable - load->firstVariable, 6);  // d, a, b, c; d taken over, 0
}

// Pins the hash for each opcode, since the buckets are filled by it and a lookup must come to the
// same number.
TEST(PeepholeTable, HashIsTheByteHashOfTheOpcodeAndTwoFlags) {
  PeepholeRig r;
  // One instruction serves for all opcodes: it supplies only the flags, and the opcode is passed
  // beside it.
  SCInst* inst = r.b.f.New(SCOpcode::v_mov_b32);
  for (uint32_t op = 0; op < kSCOpcodeCount; ++op) {
    // The four combinations of the two flag bits that enter the hash, 2 and 16.
    for (uint32_t flags : {0u, 2u, 16u, 18u}) {
      inst->flags = flags;
      // The byte hash reads bytes signed: a low byte of 0x80 or more carries.
      const uint32_t k = (op & 0x80) ? op + 0x100 : op;
      const uint32_t words[3] = {k, flags & 2u, flags & 16u};
      // Only the low eight bits are kept, which gives an index into the 256 buckets.
      EXPECT_EQ(PeepholePatternHash(inst, op), HashBytes(words, sizeof(words), 0x21524105u) & 0xFF) << op;
    }
  }
}

// A plain move is free, but one that clamps or shifts its output does work of its own and costs 1.
// Memory loads cost 100, far above the 5 of a ds read and the 1 of an add, so removing a load
// outweighs other savings.
TEST(PeepholeTable, InstructionCosts) {
  PeepholeRig r;
  auto* vmov = static_cast<SCInstVectorAlu*>(r.b.f.New(SCOpcode::v_mov_b32));
  EXPECT_EQ(PeepholeInstCost(vmov), 0);
  vmov->clamp = 1;
  EXPECT_EQ(PeepholeInstCost(vmov), 1);
  // Cleared so that the next cost comes from the output shift alone.
  vmov->clamp = 0;
  vmov->outputShift = 1;
  EXPECT_EQ(PeepholeInstCost(vmov), 1);
  EXPECT_EQ(PeepholeInstCost(r.b.f.New(SCOpcode::s_mov_b64)), 0);
  EXPECT_EQ(PeepholeInstCost(r.b.f.New(SCOpcode::buffer_load_dword)), 100);
  EXPECT_EQ(PeepholeInstCost(r.b.f.New(SCOpcode::ds_read_b32)), 5);
  EXPECT_EQ(PeepholeInstCost(r.b.f.New(SCOpcode::v_add_i32)), 1);
}

TEST(PeepholeTable, RegistrationRefusesWhatTheDriverCannotApply) {
  PeepholeRig r;
  r.Table(kTableRows);
  Compiler* c = r.c;
  // A new destination of a kind without a register counter.
  auto* p = ArenaMake<PeepholePattern>(c->peepholeArena, c, 1, 1, kComputedBenefit, 0);
  SCInst* root = p->AddMatchInst(c, 0, SCOpcode::v_add_i32);
  PeepholeDefineDstVar(c, root, 0, SCOperandKind::None, 0, 0);
  PeepholeDefineSrcVar(c, root, 0, SCOperandKind::None);
  SCInst* x = p->AddReplaceInst(c, 0, SCOpcode::v_mov_b32, 1);
  PeepholeDefineDstVar(c, x, 0, SCOperandKind::Sgpr, 4, 0);
  EXPECT_STREQ(PeepholePatternFault(p), "new destination of a kind without a counter");
  // A refused pattern must leave the count as it was, so the number is taken before the attempt.
  const uint32_t before = c->peepholeTable->patternCount;
  EXPECT_FALSE(PeepholeTableRegister(c->peepholeTable, p));
  EXPECT_EQ(c->peepholeTable->patternCount, before);
  // The root not last.
  auto* q = ArenaMake<PeepholePattern>(c->peepholeArena, c, 2, 0, kComputedBenefit, 0);
  // The slots are filled the wrong way round on purpose: the add goes to slot 1 and the multiply,
  // made the root, to slot 0. The root belongs in the last slot because nodes are numbered
  // children first.
  q->AddMatchInst(c, 1, SCOpcode::v_add_i32);
  q->root = q->AddMatchInst(c, 0, SCOpcode::v_mul_u32_u24);
  EXPECT_STREQ(PeepholePatternFault(q), "root is not last");
}

// Spot checks at fixed positions. A row inserted or removed ahead of one of them shifts the rest
// and shows up here, so a row that is not built keeps its place with a null notation.
TEST(PeepholeTable, TheProductRowsListEveryPositionAndTheCompilerBuildsThem) {
  const PeepholeRowTable rows = ProductPeepholeRows();
  ASSERT_EQ(rows.count, kPeepholePatternPositions);
  EXPECT_STREQ(rows.rows[0].name, "PatternMulAddToMadI");
  EXPECT_STREQ(rows.rows[357].name, "PatternTwoPkrtzShlAddToPkrtz");
  EXPECT_TRUE(rows.rows[2].relaxedFloat);
  EXPECT_EQ(rows.rows[332].minRound, 1u);
  EXPECT_EQ(rows.rows[124].benefit, 1);
  PeepholeRig r;
  r.c->InitPeepholeTable();
  PeepholeTableInit(r.c->peepholeTable);
  uint32_t built = 0;
  // Positions without notation are counted in rows.count but give no pattern.
  for (uint32_t i = 0; i < rows.count; ++i) built += rows.rows[i].notation != nullptr;
  EXPECT_EQ(r.c->peepholeTable->patternCount, built);
  EXPECT_NE(r.c->peepholeTable->buckets, nullptr);
}

// Every node, operand record and bucket of a table, in registration order.
std::string DescribeTable(const PeepholePatternTable* t) {
  // Keyed by index, so a pattern filed in several buckets is described once, and the order does
  // not depend on the hash.
  std::map<uint32_t, const PeepholePattern*> patterns;
  std::string text;
  for (uint32_t h = 0; h < 256; ++h) {
    const PeepholeBucket* bucket = t->buckets[h];
    text += "bucket " + std::to_string(h) + ":";
    for (uint32_t i = 0; bucket && i < bucket->count; ++i) {
      text += " " + std::to_string(bucket->items[i]->index);
      patterns[bucket->items[i]->index] = bucket->items[i];
    }
    text += "\n";
  }
  // Variables and links are printed by id, never by address, since two tables that are alike still
  // live at different addresses. A missing link prints as -1.
  auto operand = [](const SCOperand* o) {
    const PeepholeVarInfo* v = VarOf(o);
    if (!o || !v) return std::string(" -");
    std::string x = " " + std::to_string(v->id) + "/" + std::to_string(v->flags) + "/" + std::to_string(v->useLimit) +
                    "/" + std::to_string(v->requiredOffset) + "/" + std::to_string(v->requiredSize) + "/" +
                    std::to_string(v->link ? VarOf(v->link)->id : -1);
    for (uint32_t k = 0; k < v->extraKindCount; ++k) x += "," + std::to_string(v->extraKinds[k]);
    return x;
  };
  auto node = [&](const SCInst* n) {
    const PeepholeNodeInfo* info = NodeOf(n);
    std::string x = "  " + std::to_string(n->id) + " " + SCListInst(n) + " |";
    for (uint32_t k = 0; k < info->alternativeCount; ++k) x += " " + std::to_string(info->alternatives[k]);
    for (uint32_t w = 0; w < 4; ++w) x += " m" + std::to_string(info->mask.words[w]);
    for (uint32_t k = 0; k < info->modifierNodes.size; ++k) {
      // modifierNodes and modifierSources run in parallel: entry k of both names one node and one
      // of its sources. The node is printed by id, or -1 when there is none.
      const auto* m = reinterpret_cast<const SCInst*>(info->modifierNodes.data[k]);
      x += " <" + std::to_string(m ? m->id : -1) + "." + std::to_string(info->modifierSources.data[k]) + ">";
    }
    for (uint32_t k = 0; k < n->DstCount(); ++k) x += operand(n->GetDstOperand(k));
    for (uint32_t k = 0; k < n->SrcCount(); ++k) x += operand(n->GetSrcOperand(k));
    return x + "\n";
  };
  for (const auto& [index, p] : patterns) {
    text += std::string(p->name) + " " + std::to_string(index) + " " + std::to_string(p->benefit) + " " +
            std::to_string(p->minRound) + " " + std::to_string(p->flags) + " " + std::to_string(p->firstVariable) +
            ".." + std::to_string(p->endVariable) + " c" + std::to_string(p->commutativeCount) + "\n";
    for (uint32_t i = 0; i < p->matchCount; ++i) text += node(p->matchNodes[i]);
    for (uint32_t i = 0; i < p->replaceCount; ++i) text += node(p->replaceNodes[i]);
  }
  // The totals show a variable or node that was numbered but hangs on no pattern.
  return text + "variables " + std::to_string(t->variableCount) + " nodes " + std::to_string(t->highestNodeId);
}

// The product's rows come parsed at compile time; parsing their notation
// when the table is built gives the same table.
TEST(PeepholeTable, TheRowsParsedAtCompileTimeBuildTheTableTheirNotationDoes) {
  const PeepholeRowTable rows = ProductPeepholeRows();
  // Without parsed rows there would be nothing to hold the notation against.
  ASSERT_NE(rows.parsed, nullptr);
  PeepholeRig parsed;
  parsed.c->InitPeepholeTable();
  PeepholeTableInit(parsed.c->peepholeTable);
  PeepholeRig notation;
  // Passes the rows and their count but not rows.parsed, so this table has to come from the
  // notation strings.
  notation.TableOf(rows.rows, rows.count);
  const std::string a = DescribeTable(parsed.c->peepholeTable);
  const std::string b = DescribeTable(notation.c->peepholeTable);
  // Two empty tables would also compare equal. Their 256 bare bucket lines come to about 3,000
  // characters, so the floor of 50,000 proves that patterns were described.
  EXPECT_GT(a.size(), 50000u);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The shipped parts build the table for the scalar/vector targets only.
TEST(PeepholeTable, OnlyScalarVectorCompilersBuildTheTable) {
  // A target code and whether a compiler made for it fills the table.
  struct Target {
    uint32_t code;
    bool builds;
  };
  for (const Target t : {Target{1, false}, Target{11, true}, Target{12, true}}) {
    SCOPED_TRACE(t.code);
    TrackingClient client;
    client.record.target = t.code;
    SCHandle* handle = SCCreateCompiler(&client.record, &client, 0);
    ASSERT_NE(handle, nullptr);
    // The table object exists for each of these targets. What tells them apart is that buckets and
    // operandTable stay null where nothing is built, so code that reads them has to check first.
    const PeepholePatternTable* table = handle->compiler->peepholeTable;
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->buckets != nullptr, t.builds);
    EXPECT_EQ(table->operandTable != nullptr, t.builds);
    SCDestroyCompiler(handle);
  }
}

}  // namespace
}  // namespace orv::sc::testing
