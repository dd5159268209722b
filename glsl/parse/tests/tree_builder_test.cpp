/*
 * Calls the tree builder directly on small hand-made operands, with no shader text, and checks the
 * node that comes back: its kind, operator, type, line and constant records. Language version,
 * profile and extension bits are set in `state_`, and messages are read from `sink_`; both keep
 * their contents through a test, so a check that a message is absent needs a cleared log first. A
 * null result stands for a refused operation, which may or may not come with a message. The last
 * test covers the constructor lookup, which needs no builder.
 */
#include "glsl/parse/tree_builder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "glsl/parse/extensions.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/tests/builder_fixture.h"
#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {
namespace {

using namespace test_support;  // NOLINT: the test helpers
using Recs = std::vector<Bits>;

using TreeBuilderTest = BuilderTest;

TEST_F(TreeBuilderTest, IntToUIntByVersion) {
  state_.version = 330;
  TIntermTyped* n = builder_.ConvertNode(EOpAssign, TType(kTypeUInt, kQualTemporary), Ints({1}));
  ASSERT_NE(n, nullptr);
  // A constant operand is folded, so the result is a new constant and not a conversion node around
  // the old one.
  ASSERT_NE(n->AsConstantUnion(), nullptr);
  EXPECT_EQ(Records(n), Recs{U(1)});
  EXPECT_EQ(n->GetBasicType(), kTypeUInt);
  EXPECT_TRUE(Logged("warning(#283) Implicit cast from int to uint")) << sink_.InfoLog();
  EXPECT_EQ(state_.errorCount, 0);

  // The warning from the first conversion is still in the log and would spoil the check for
  // silence below.
  sink_.Clear();
  state_.version = 400;
  n = builder_.ConvertNode(EOpAssign, TType(kTypeUInt, kQualTemporary), Ints({1}));
  EXPECT_EQ(Records(n), Recs{U(1)});
  EXPECT_TRUE(sink_.InfoLog().empty());

  // With the extension enabled, the extension check replaces the warning.
  state_.version = 330;
  state_.enabledExtensions = ExtensionBit(kExtGpuShader5);
  // The log is still empty at this point, so the missing #283 belongs to this call.
  n = builder_.ConvertNode(EOpAssign, TType(kTypeUInt, kQualTemporary), Ints({1}));
  EXPECT_NE(n, nullptr);
  EXPECT_FALSE(Logged("#283"));
}

// Runs each row on a variable operand. A constant would be folded and never show the conversion
// operator.
TEST_F(TreeBuilderTest, ImplicitConversionTable) {
  struct Case {
    const char* name;
    int version;
    TType target;
    TType source;
    int expectOp;         // conversion operator, or 0 for refusal
    const char* warning;  // text of 283 or null
  };
  const int T = kQualTemporary;
  const Case cases[] = {
      {"uint to float below 130", 120, TType(kTypeFloat, T), TType(kTypeUInt, T), EOpConvUIntToFloat,
       "Implicit cast from uint to float"},
      {"uint to float at 130", 130, TType(kTypeFloat, T), TType(kTypeUInt, T), EOpConvUIntToFloat, nullptr},
      {"ivec3 to dvec3", 330, TType(kTypeDouble, T, 3), TType(kTypeInt, T, 3), EOpConvIntToDouble,
       "Implicit cast from ivec3 to dvec3"},
      {"int to float", 110, TType(kTypeFloat, T, 2), TType(kTypeInt, T, 2), EOpConvIntToFloat, nullptr},
      {"float to int refused", 420, TType(kTypeInt, T), TType(kTypeFloat, T), 0, nullptr},
      {"bool to float refused", 420, TType(kTypeFloat, T), TType(kTypeBool, T), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Clear();
    state_.version = c.version;
    TIntermTyped* n = builder_.ConvertNode(EOpAssign, c.target, Var(c.source));
    if (c.expectOp == 0) {
      // A refusal is a plain null; nothing more can be read from the node, so the row ends here.
      EXPECT_EQ(n, nullptr);
      continue;
    }
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->AsUnary(), nullptr);
    EXPECT_EQ(n->AsUnary()->GetOp(), c.expectOp);
    // The basic type comes from the target but the size from the source: ivec3 to dvec3 gives a
    // double node of size 3.
    EXPECT_EQ(n->GetBasicType(), c.target.GetBasicType());
    EXPECT_EQ(n->GetNominalSize(), c.source.GetNominalSize());
    // A conversion node takes the line of its operand, which is 9 for the nodes that Var makes.
    EXPECT_EQ(n->GetLine(), 9);
    // With no expected warning both sides are false and this passes by itself; the check below
    // then makes sure that #283 is absent.
    EXPECT_EQ(c.warning != nullptr && Logged(c.warning), c.warning != nullptr) << sink_.InfoLog();
    if (c.warning == nullptr) {
      EXPECT_FALSE(Logged("#283"));
    }
  }
}

TEST_F(TreeBuilderTest, FloatAndDouble) {
  const TType d(kTypeDouble, kQualTemporary), f(kTypeFloat, kQualTemporary);
  TIntermTyped* n = builder_.ConvertNode(EOpAdd, d, Var(f));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->AsUnary()->GetOp(), EOpConvFloatToDouble);
  EXPECT_EQ(n->GetBasicType(), kTypeDouble);
  // Under an arithmetic operator the double side is refused, which tells the caller to widen the
  // float operand instead.
  EXPECT_EQ(builder_.ConvertNode(EOpAdd, f, Var(d)), nullptr);
  // Outside the arithmetic operators a double is narrowed, even a constant.
  n = builder_.ConvertNode(EOpAssign, f, Doubles({1.5}));
  ASSERT_NE(n, nullptr);
  // The float and double pair is handled before constant folding, so even the constant 1.5 ends up
  // under a conversion node.
  EXPECT_EQ(n->AsUnary()->GetOp(), EOpConvDoubleToFloat);
}

TEST_F(TreeBuilderTest, ConversionRefusals) {
  // Samplers are refused at once, with no message.
  EXPECT_EQ(builder_.ConvertNode(EOpAssign, TType(kTypeFloat, kQualTemporary),
                                 Var(TType(kTypeSampler2D, kQualUniform))),
            nullptr);
  // The last argument makes this an array, and it has no size yet; such a target is refused with
  // message 282.
  TType unsized(kTypeFloat, kQualTemporary, 1, 1, false, true);
  EXPECT_EQ(builder_.ConvertNode(EOpAssign, unsized, Var(TType(kTypeFloat, kQualTemporary))), nullptr);
  EXPECT_TRUE(Logged("ERROR") && Logged("#282"));
  // The ES profile has no implicit int to float conversion, although the same pair converts in the
  // table above.
  state_.esProfile = true;
  EXPECT_EQ(builder_.ConvertNode(EOpAssign, TType(kTypeFloat, kQualTemporary), Var(TType(kTypeInt, kQualTemporary))),
            nullptr);
  // Explicit constructors convert whatever the profile.
  TIntermTyped* n = builder_.ConvertNode(EOpConstructFloat, TType(kTypeFloat, kQualTemporary), Ints({-3}));
  // The constructor operator picks the target type before the profile is looked at, so int -3
  // folds to -3.0.
  EXPECT_EQ(Records(n), Recs{F(-3.0f)});
}

// A const symbol that carries its values is replaced by a constant node: ints 2 and -2 become
// floats 2.0 and -2.0, and no reference to the symbol remains.
TEST_F(TreeBuilderTest, ConstSymbolConvertsToConstant) {
  TConstValue* v = NewConstArray(2);
  v[0].SetInt(2);
  v[1].SetInt(-2);
  TIntermSymbol* sym = builder_.NewSymbolNode(3, "k", TType(kTypeInt, kQualConst, 2), 4, v);
  TIntermTyped* n = builder_.ConvertNode(EOpAssign, TType(kTypeFloat, kQualTemporary, 2), sym);
  ASSERT_NE(n->AsConstantUnion(), nullptr);
  EXPECT_EQ(Records(n), (Recs{F(2), F(-2)}));
}

TEST_F(TreeBuilderTest, DeadBranchesAndConstantSelection) {
  TIntermTyped* cond = Ints({0}, kTypeBool);
  TIntermNode* body = Var(TType(kTypeFloat, kQualTemporary));
  // A false condition with no else leaves nothing to run, so null here means an empty statement
  // and not an error.
  EXPECT_EQ(builder_.NewIfNode(cond, body, nullptr, 1), nullptr);
  // A true condition returns the very same body node, with no selection around it.
  EXPECT_EQ(builder_.NewIfNode(Ints({1}, kTypeBool), body, nullptr, 1), body);
  TIntermTyped* sel = builder_.NewSelectionNode(Ints({1}, kTypeBool), Floats({1.0f}), Floats({2.0f}), 7);
  ASSERT_NE(sel->AsConstantUnion(), nullptr);
  EXPECT_EQ(Records(sel), Recs{F(1.0f)});
  sel = builder_.NewSelectionNode(Floats({0.0f}), Floats({1.0f}), Ints({2}), 7);
  EXPECT_EQ(Records(sel), Recs{F(2.0f)});  // the int branch is converted to float

  // Zero is judged by the record's own type: float -0.0 is false, and so is a
  // bool false whose record once held other bits.
  EXPECT_EQ(builder_.NewIfNode(Floats({-0.0f}), body, nullptr, 1), nullptr);
  // Writing a float first leaves its bits in the record. SetBool then changes the tag, and the tag
  // must decide how the record is read.
  TConstValue* reused = NewConstArray(1);
  reused->SetFloat(1.0f);
  reused->SetBool(false);
  TIntermConstantUnion* falseCond = builder_.NewConstantNode(reused, TType(kTypeBool, kQualConst), 1);
  EXPECT_EQ(Records(builder_.NewSelectionNode(falseCond, Floats({1.0f}), Floats({2.0f}), 7)), Recs{F(2.0f)});
  // NaN compares unequal to zero, so the condition counts as true and the body is kept.
  EXPECT_EQ(builder_.NewIfNode(Floats({std::numeric_limits<float>::quiet_NaN()}), body, nullptr, 1), body);

  // A variable int condition is wrapped in the float-to-bool node.
  TIntermNode* ifNode = builder_.NewIfNode(Var(TType(kTypeInt, kQualTemporary)), body, nullptr, 1);
  ASSERT_NE(ifNode->AsSelection(), nullptr);
  TIntermUnary* wrap = ifNode->AsSelection()->GetCondition()->AsTyped()->AsUnary();
  ASSERT_NE(wrap, nullptr);
  EXPECT_EQ(wrap->GetOp(), EOpConvFloatToBool);
  // The wrapper keeps the int type of its operand; only the operator marks it as a test for truth.
  EXPECT_EQ(wrap->GetBasicType(), kTypeInt);
  // Neither branch converts to the other, float to bool or bool to float, so no common type exists
  // and the selection is refused.
  EXPECT_EQ(builder_.NewSelectionNode(Var(TType(kTypeBool, kQualTemporary)), Floats({1}),
                                      Var(TType(kTypeBool, kQualTemporary)), 1),
            nullptr);
}

TEST_F(TreeBuilderTest, UnaryNodes) {
  auto* fields = PoolMake<TTypeList>();
  fields->push_back({PoolMake<TType>(kTypeFloat, kQualTemporary), 0});
  // Negation of a struct and logical not of a bvec2 are refused without a message; a null operand
  // is the case that reports 281.
  EXPECT_EQ(builder_.NewUnaryNode(EOpNegative, Var(TType(fields, "S", false)), 1), nullptr);
  EXPECT_EQ(builder_.NewUnaryNode(EOpLogicalNot, Var(TType(kTypeBool, kQualTemporary, 2)), 1), nullptr);
  EXPECT_EQ(builder_.NewUnaryNode(EOpNegative, nullptr, 1), nullptr);
  EXPECT_TRUE(Logged("#281"));

  TIntermTyped* folded = builder_.NewUnaryNode(EOpNegative, Floats({2.0f}), 1);
  ASSERT_NE(folded->AsConstantUnion(), nullptr);
  EXPECT_EQ(Records(folded), Recs{F(-2.0f)});

  // Outside the folding tables: internal error 295, then the node is built.
  TIntermTyped* node = builder_.NewUnaryNode(EOpPreIncrement, Floats({2.0f}), 1);
  ASSERT_NE(node, nullptr);
  EXPECT_NE(node->AsUnary(), nullptr);
  EXPECT_NE(sink_.DebugLog().find("Invalid operator for constant folding"), std::string::npos);

  node = builder_.NewUnaryNode(EOpSin, Var(TType(kTypeFloat, kQualTemporary, 3)), 0);
  ASSERT_NE(node->AsUnary(), nullptr);
  EXPECT_EQ(node->GetNominalSize(), 3);
  EXPECT_EQ(node->GetLine(), 9);
  // The operator has no early check in NewUnaryNode; the refusal comes from the promotion step
  // after the node is made.
  EXPECT_EQ(builder_.NewUnaryNode(EOpBitwiseNot, Var(TType(kTypeFloat, kQualTemporary)), 1), nullptr);

  // Scalar constructors convert.
  node = builder_.NewUnaryNode(EOpConstructInt, Floats({-2.5f, 3.5f}), 1);
  // Conversion to int drops the fraction towards zero, so -2.5 gives -2 and 3.5 gives 3. The two
  // components keep their places.
  EXPECT_EQ(Records(node), (Recs{I(-2), I(3)}));
}

TEST_F(TreeBuilderTest, AggregatesAndComma) {
  // The scalar 3 is applied to both components: max(1, 3) is 3 and max(5, 3) is 5.
  TIntermTyped* folded = builder_.MakeOperatorAggregate(
      builder_.AppendToAggregate(Ints({1, 5}), Ints({3}), 0), EOpMax, 4);
  EXPECT_EQ(Records(folded), (Recs{I(3), I(5)}));

  // One variable argument is enough to keep the call as a node, even though the other one is
  // constant.
  TIntermTyped* call =
      builder_.MakeOperatorAggregate(builder_.AppendToAggregate(Var(TType(kTypeFloat, kQualTemporary)), Floats({1}), 0),
                                     EOpMax, 4);
  ASSERT_NE(call->AsAggregate(), nullptr);
  EXPECT_EQ(call->AsAggregate()->GetOp(), EOpMax);
  EXPECT_EQ(call->GetLine(), 4);
  EXPECT_EQ(builder_.AppendToAggregate(nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(builder_.NewAggregate(nullptr, 1), nullptr);

  TIntermTyped* right = Floats({2});
  // Both sides are constant, so the left one has no effect to keep and the right node itself is
  // returned.
  EXPECT_EQ(builder_.NewCommaNode(Floats({1}), right, 1), right);
  TIntermTyped* comma = builder_.NewCommaNode(Var(TType(kTypeInt, kQualTemporary)), right, 1);
  ASSERT_NE(comma->AsAggregate(), nullptr);
  EXPECT_EQ(comma->AsAggregate()->GetOp(), EOpComma);
  EXPECT_EQ(comma->GetBasicType(), kTypeFloat);
  // The result is temporary although its right side is constant, because the left side still has
  // to be evaluated.
  EXPECT_EQ(comma->GetQualifier(), kQualTemporary);

  // Offsets 2 and 0 stand for a selection such as .zx; the order of the children is the order of
  // the components.
  TVectorFields fields;
  fields.offsets[0] = 2;
  fields.offsets[1] = 0;
  fields.num = 2;
  TIntermAggregate* swizzle = builder_.NewSwizzleAggregate(fields, 3);
  ASSERT_EQ(swizzle->GetSequence().size(), 2u);
  EXPECT_EQ(swizzle->GetOp(), EOpSequence);
  EXPECT_EQ(Records(swizzle->GetSequence()[0]->AsTyped()), Recs{I(2)});

  TIntermAggregate* root = builder_.NewAggregate(Floats({1}), 0);
  EXPECT_TRUE(builder_.MakeRootSequence(root));
  EXPECT_EQ(root->GetOp(), EOpSequence);
  // A null root is accepted as well, so a unit without a tree does not fail here.
  EXPECT_TRUE(builder_.MakeRootSequence(nullptr));
}

TEST_F(TreeBuilderTest, IndexNodeQualifier) {
  TIntermBinary* n = builder_.NewIndexNode(EOpIndexDirect, Floats({1, 2}), Ints({1}), 0);
  // The result is constant only if base and index both are; the variable base below makes it
  // temporary.
  EXPECT_EQ(n->GetQualifier(), kQualConst);
  EXPECT_EQ(n->GetLine(), 5);
  n = builder_.NewIndexNode(EOpIndexIndirect, Var(TType(kTypeFloat, kQualTemporary, 2)), Ints({1}), 2);
  EXPECT_EQ(n->GetQualifier(), kQualTemporary);
  // Indexing an array of uniform blocks with a variable needs 4.00.
  state_.version = 330;
  builder_.NewIndexNode(EOpIndexIndirect, Var(TType(kTypeInterfaceBlock, kQualUniformBlock)),
                        Var(TType(kTypeInt, kQualTemporary)), 2);
  EXPECT_TRUE(Logged("indexing into an array of uniform blocks with non-constant indices")) << sink_.InfoLog();
}

TEST_F(TreeBuilderTest, DumpGoesToStreamZero) {
  struct Capture : TDebugDumpOutput {
    void Write(int stream, std::string_view text) override {
      streams.push_back(stream);
      // Each write overwrites the text, while `streams` grows by one. The single entry expected
      // below therefore proves that `written` holds the whole output.
      written = text;
    }
    void FlushAll() override { ++flushes; }
    std::vector<int> streams;
    std::string written;
    int flushes = 0;
  } capture;
  builder_.DumpTree(nullptr, &capture);
  EXPECT_TRUE(capture.streams.empty());
  builder_.DumpTree(builder_.NewAggregate(Floats({1.5f}), 2), &capture);
  EXPECT_EQ(capture.streams, std::vector<int>{0});
  EXPECT_EQ(capture.flushes, 1);
  // The builder sends the sink's debug log as one piece, so the two texts must match exactly.
  EXPECT_EQ(capture.written, sink_.DebugLog());
  EXPECT_NE(capture.written.find("1.5"), std::string::npos) << capture.written;
}

// A plain TEST without the fixture, since the lookup depends on the type alone. For a matrix the
// first number is the rows and the second the columns: size 3 with 2 columns gives mat2x3. An int
// matrix and a sampler have no constructor and give 0.
TEST(ConstructorOps, Table) {
  const int T = kQualTemporary;
  struct Case {
    TType type;
    int op;
  };
  const Case cases[] = {
      {TType(kTypeFloat, T), EOpConstructFloat},        {TType(kTypeDouble, T, 3), EOpConstructDVec3},
      {TType(kTypeBool, T, 4), EOpConstructBVec4},      {TType(kTypeInt, T, 2), EOpConstructIVec2},
      {TType(kTypeUInt, T, 1), EOpConstructUInt},       {TType(kTypeFloat, T, 3, 2, true), EOpConstructMat2x3},
      {TType(kTypeFloat, T, 2, 3, true), EOpConstructMat3x2}, {TType(kTypeDouble, T, 4, 4, true), EOpConstructDMat4},
      {TType(kTypeDouble, T, 3, 4, true), EOpConstructDMat4x3}, {TType(kTypeInt, T, 2, 2, true), 0},
      {TType(kTypeSampler2D, T), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetConstructorOp(c.type), c.op) << c.type.Describe();
}

}  // namespace
}  // namespace orv::glsl
