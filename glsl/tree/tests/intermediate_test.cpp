/*
 * Builds small syntax trees and checks how they are constructed, walked and removed. A recording
 * traverser writes one line per visit, prefixed with its depth, so a whole walk can be compared as
 * a list of strings. Destructor counts show which nodes removal reaches, and a very deep tree
 * shows that neither walking nor removal uses stack in proportion to depth. All nodes come from
 * the fixture's pool.
 */
#include "glsl/tree/intermediate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::glsl {
namespace {

// Records every visit as text.
class Recorder : public TIntermTraverser {
 public:
  using TIntermTraverser::TIntermTraverser;
  // One entry per visit, such as "1:+bin35": the depth, + for a pre-visit or - for a post-visit,
  // the node kind and the operator's number.
  std::vector<std::string> log;
  std::string refuse;  // pre-visits of nodes with this name answer false

  bool OnSymbol(TIntermSymbol* n) override { return Note(std::string(n->GetName())); }
  bool OnConstantUnion(TIntermConstantUnion* n) override {
    return Note("c" + std::to_string(n->GetConstArray()[0].GetInt()));
  }
  bool OnBinary(bool pre, TIntermBinary* n) override { return Note(Tag("bin", pre, n->GetOp())); }
  bool OnUnary(bool pre, TIntermUnary* n) override { return Note(Tag("un", pre, n->GetOp())); }
  bool OnSelection(bool pre, TIntermSelection*) override { return Note(Tag("sel", pre, 0)); }
  bool OnAggregate(bool pre, TIntermAggregate* n) override {
    // Noted before the refusal is decided, so a refused node still leaves its pre-visit in the
    // log.
    Note(Tag("agg", pre, n->GetOp()));
    // Answers false for a pre-visit alone; the base traverser then skips the node's children and
    // its post-visit.
    return !(pre && !refuse.empty() && std::string(n->GetName()) == refuse);
  }
  bool OnLoop(bool pre, TIntermLoop*) override { return Note(Tag("loop", pre, 0)); }
  bool OnBranch(bool pre, TIntermBranch* n) override { return Note(Tag("br", pre, n->GetFlowOp())); }
  bool OnSwitch(TIntermSwitch*) override { return Note("switch"); }
  bool OnCase(TIntermCase* n) override { return Note("case" + std::to_string(n->GetLabel())); }
  bool OnDefault(TIntermDefault*) override { return Note("default"); }

 private:
  // Answers true so that handlers can return it directly and let the walk go on. The depth comes
  // from the base traverser at the moment of the visit.
  bool Note(std::string s) {
    log.push_back(std::to_string(depth) + ":" + s);
    return true;
  }
  // Operator 0 is left out, which is how kinds without an operator, such as loops, get a bare
  // name.
  static std::string Tag(const char* kind, bool pre, int op) {
    return std::string(pre ? "+" : "-") + kind + (op != 0 ? std::to_string(op) : "");
  }
};

class IntermediateTest : public testing::Test {
 protected:
  // Declared ahead of the scope that points to it, so it is constructed first and destroyed last.
  TPool pool{false, 8192, 16};
  TPoolScope scope{&pool};

  TIntermSymbol* Sym(const char* name) { return PoolMake<TIntermSymbol>(1, name, TType(kTypeFloat, kQualTemporary)); }
  TIntermConstantUnion* Const(int v) {
    TConstValue* c = PoolMake<TConstValue>(TConstValue::Int(v));
    return PoolMake<TIntermConstantUnion>(c, TType(kTypeInt, kQualConst));
  }
  // Sets just the operands; the node keeps the default float type, which the traversal tests do
  // not look at.
  TIntermBinary* Bin(int op, TIntermTyped* l, TIntermTyped* r) {
    TIntermBinary* b = PoolMake<TIntermBinary>(op);
    b->SetLeft(l);
    b->SetRight(r);
    return b;
  }
};

TEST_F(IntermediateTest, ConstructionDefaults) {
  TIntermBinary* b = PoolMake<TIntermBinary>(EOpAdd, 7);
  EXPECT_EQ(b->GetLine(), 7);
  EXPECT_EQ(b->GetBasicType(), kTypeFloat);
  EXPECT_EQ(b->GetQualifier(), kQualTemporary);
  EXPECT_EQ(b->AsOperator(), b);
  EXPECT_EQ(b->AsTyped(), b);
  EXPECT_EQ(b->AsUnary(), nullptr);
  TIntermAggregate* a = PoolMake<TIntermAggregate>();
  EXPECT_EQ(a->GetOp(), EOpNull);
  EXPECT_EQ(a->GetName(), "");
  EXPECT_FALSE(a->IsUserDefined());
  TIntermSelection* s = PoolMake<TIntermSelection>(nullptr, nullptr, nullptr);
  EXPECT_EQ(s->GetBasicType(), kTypeVoid);
  EXPECT_EQ(PoolMake<TIntermCase>(3)->GetBasicType(), kTypeVoid);
  // A loop is a statement without a type, so the cast gives null, unlike the selection and case
  // nodes above, which are typed as void.
  EXPECT_EQ(PoolMake<TIntermLoop>(nullptr, nullptr, nullptr, true)->AsTyped(), nullptr);

  // Only const symbols answer their values.
  TConstValue* v = PoolMake<TConstValue>(TConstValue::Float(2));
  // Both symbols hold the same value pointer; the qualifier alone decides whether it is given out.
  TIntermSymbol* uniform = PoolMake<TIntermSymbol>(1, "u", TType(kTypeFloat, kQualUniform), 0, v);
  TIntermSymbol* constant = PoolMake<TIntermSymbol>(2, "k", TType(kTypeFloat, kQualConst), 0, v);
  EXPECT_EQ(uniform->GetConstArray(), nullptr);
  EXPECT_EQ(constant->GetConstArray(), v);

  TIntermTyped* t = Sym("x");
  t->SetArraySize2(4);
  EXPECT_TRUE(t->IsArray());
  EXPECT_EQ(t->GetArraySize2(), 4);
  t->SetArrayDims(2);
  EXPECT_TRUE(t->IsArray2D());
}

TEST_F(IntermediateTest, TraversalOrders) {
  // if (a) { seq(b, 1) } else { c + d }
  TIntermAggregate* seq = PoolMake<TIntermAggregate>(EOpSequence);
  seq->GetSequence().push_back(Sym("b"));
  seq->GetSequence().push_back(Const(1));
  TIntermSelection* sel = PoolMake<TIntermSelection>(Sym("a"), seq, Bin(EOpAdd, Sym("c"), Sym("d")));

  // The flags ask for pre-visits, post-visits and right-to-left order, in that order.
  Recorder pre(true, true, false);
  sel->Traverse(&pre);
  // Leaves are logged once without a sign, inner nodes twice, around their children. The numbers
  // are the values of EOpSequence (1) and EOpAdd (35), so renumbering the operators would change
  // these strings.
  EXPECT_EQ(pre.log, (std::vector<std::string>{"0:+sel", "1:a", "1:+agg1", "2:b", "2:c1", "1:-agg1", "1:+bin35",
                                               "2:c", "2:d", "1:-bin35", "0:-sel"}));
  // The walk has to bring the depth back to 0, or a traverser could not be used again.
  EXPECT_EQ(pre.depth, 0);

  Recorder rtl(true, false, true);
  sel->Traverse(&rtl);
  // Right to left reverses the children at each level: the else branch first, the condition a
  // last.
  EXPECT_EQ(rtl.log, (std::vector<std::string>{"0:+sel", "1:+bin35", "2:d", "2:c", "1:+agg1", "2:c1", "2:b", "1:a"}));

  Recorder post(false, true, false);
  sel->Traverse(&post);
  EXPECT_EQ(post.log.back(), "0:-sel");
  // Leaves are visited even when no pre-visits are asked for, so a comes first, and the root's
  // post-visit is last.
  EXPECT_EQ(post.log.front(), "1:a");
}

TEST_F(IntermediateTest, RefusedPreVisitSkipsChildrenAndPostVisit) {
  TIntermAggregate* outer = PoolMake<TIntermAggregate>(EOpSequence);
  TIntermAggregate* inner = PoolMake<TIntermAggregate>(EOpFunctionCall);
  inner->SetName("skip");
  inner->GetSequence().push_back(Sym("hidden"));
  outer->GetSequence().push_back(inner);
  outer->GetSequence().push_back(Sym("seen"));
  Recorder r(true, true, false);
  r.refuse = "skip";
  outer->Traverse(&r);
  // The refused node shows "+agg2" but no "-agg2", and its child is missing. The refusal stays
  // local: the sibling and the parent's post-visit still follow.
  EXPECT_EQ(r.log, (std::vector<std::string>{"0:+agg1", "1:+agg2", "1:seen", "0:-agg1"}));
}

TEST_F(IntermediateTest, LoopsBranchesAndSwitches) {
  TIntermLoop* loop = PoolMake<TIntermLoop>(Sym("body"), nullptr, nullptr, false);
  TIntermBranch* ret = PoolMake<TIntermBranch>(EOpReturn, Sym("r"));
  TIntermSwitch* sw = PoolMake<TIntermSwitch>(Sym("cond"), Sym("inside"));
  TIntermAggregate* seq = PoolMake<TIntermAggregate>(EOpSequence);
  // The casts give the braced list a single element type, which the loop needs to deduce it from
  // five different classes.
  for (TIntermNode* n : {static_cast<TIntermNode*>(loop), static_cast<TIntermNode*>(ret),
                         static_cast<TIntermNode*>(sw), static_cast<TIntermNode*>(PoolMake<TIntermCase>(4)),
                         static_cast<TIntermNode*>(PoolMake<TIntermDefault>())})
    seq->GetSequence().push_back(n);
  Recorder r(true, true, false);
  seq->Traverse(&r);
  // The switch is logged once, and neither its condition nor its body appears: the walk does not
  // enter it. The loop and the return are entered as usual.
  EXPECT_EQ(r.log, (std::vector<std::string>{"0:+agg1", "1:+loop", "2:body", "1:-loop", "1:+br142", "2:r",
                                             "1:-br142", "1:switch", "1:case4", "1:default", "0:-agg1"}));
}

// Global because destructors have no other way to report; the test resets it before building its
// tree.
int gDestroyed = 0;
struct CountedSymbol : TIntermSymbol {
  explicit CountedSymbol(const char* n) : TIntermSymbol(0, n, TType(kTypeFloat, kQualTemporary)) {}
  ~CountedSymbol() override { ++gDestroyed; }
};
struct CountedSwitch : TIntermSwitch {
  using TIntermSwitch::TIntermSwitch;
  ~CountedSwitch() override { ++gDestroyed; }
};

TEST_F(IntermediateTest, RemovalRunsDestructorsButNotInsideSwitches) {
  gDestroyed = 0;
  TIntermAggregate* seq = PoolMake<TIntermAggregate>(EOpSequence);
  TPragmaTable pragmas;
  pragmas.emplace(TPoolStdString("optimize"), TPoolStdString("off"));
  seq->SetPragmaTable(pragmas);
  ASSERT_NE(seq->PragmaTable(), nullptr);
  EXPECT_EQ(seq->PragmaTable()->size(), 1u);
  seq->GetSequence().push_back(Bin(EOpAssign, PoolMake<CountedSymbol>("a"), PoolMake<CountedSymbol>("b")));
  seq->GetSequence().push_back(PoolMake<CountedSwitch>(PoolMake<CountedSymbol>("c"), PoolMake<CountedSymbol>("d")));
  // The null test and terminal expressions check that removal copes with missing children.
  seq->GetSequence().push_back(PoolMake<TIntermLoop>(PoolMake<CountedSymbol>("e"), nullptr, nullptr, true));
  RemoveTree(seq);
  // a, b, the switch and the loop body e; not the switch's condition and body.
  EXPECT_EQ(gDestroyed, 4);
  // Removing an empty tree is allowed and does nothing.
  RemoveTree(nullptr);
}

TEST_F(IntermediateTest, DeepTreesNeedNoDeepStack) {
  // ((x + x) + x) + ... 200000 levels deep.
  TIntermTyped* sum = Sym("x");
  // Each step makes the former sum the left operand, so the first x ends up 200000 levels down.
  // Recursion per level could overflow the stack.
  for (int i = 0; i < 200000; ++i) sum = Bin(EOpAdd, sum, Sym("x"));
  Recorder r(true, false, false);
  sum->Traverse(&r);
  // 200000 additions and 200001 symbols, each logged once as there are no post-visits.
  EXPECT_EQ(r.log.size(), 400001u);
  // Entries 0 to 199999 are the additions on the way down the left side, so the next one is the
  // deepest leaf.
  EXPECT_EQ(r.log[200000], "200000:x");
  EXPECT_EQ(r.log.back(), "1:x");
  EXPECT_EQ(r.depth, 0);
  // Removal meets the same depth and must cope without recursion too.
  RemoveTree(sum);
}

TEST_F(IntermediateTest, MemberNames) {
  TTypeList* fields = PoolMake<TTypeList>();
  for (const char* n : {"s1", "s2"}) {
    TType* t = PoolMake<TType>(TType(kTypeFunctionPointer, kQualTemporary));
    t->SetFieldName(n);
    fields->push_back({t, 0});
  }
  TIntermAggregate* fn = PoolMake<TIntermAggregate>(EOpFunction);
  // Takes the names from the fields of the given structure type, in declaration order, so index 1
  // is s2.
  fn->AppendMemberNames(TType(fields, "list", false));
  ASSERT_EQ(fn->MemberNames().size(), 2u);
  EXPECT_EQ(*fn->MemberNames()[1], "s2");
}

}  // namespace
}  // namespace orv::glsl
