/*
 * Tests the semantic checks on expressions and the tree builder that calls on them, by building
 * small operand nodes by hand and looking at the returned node or flag and at the text in the
 * message sink. The checks whose names start with Check return true when they found an error,
 * while the parsing and conversion queries return true on success, so expectations flip between
 * the two. Builders answer a rejected operand with a null node. Language version, profile,
 * truncation and extensions live in the shared parse state, and many tests change them midway, so
 * the order of statements within a test matters.
 */
#include "glsl/parse/expression_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "glsl/parse/extensions.h"
#include "glsl/parse/parse_state.h"
#include "glsl/parse/tests/builder_fixture.h"
#include "glsl/tree/symbols.h"
#include "glsl/tree/tests/fold_test_util.h"

namespace orv::glsl {
namespace {

using namespace test_support;  // NOLINT: the test helpers
using Recs = std::vector<Bits>;

// Version 330 is the starting point because several conversions depend on it: int to uint, for
// one, is refused as an implicit conversion here but allowed at 400.
class ExpressionChecksTest : public BuilderTest {
 protected:
  ExpressionChecksTest() { state_.version = 330; }

  // Empties the log and the error counters so that the next Logged call can't match an older
  // message. Version, profile, extensions, switch contexts and case labels stay as they are, and a
  // test that changes them must restore them itself.
  void Clear() {
    sink_.Clear();
    state_.errorCount = 0;
    state_.errorFlag = false;
  }
};

TEST_F(ExpressionChecksTest, SwizzleSelectionTable) {
  struct Case {
    const char* field;
    int size;
    const char* report;  // null: accepted
    int count;
  };
  // Each rejected row breaks one rule. "xr" mixes two naming sets, "xyzwx" has five letters where
  // four is the limit, "z" is offset 2 in a vector whose offsets end at 1, and "xk" has a letter
  // from no set.
  const Case cases[] = {
      {"xyz", 4, nullptr, 3},
      {"rgba", 4, nullptr, 4},
      {"xr", 4, "(#223) Illegal - vector component fields not from the same set xr", 0},
      {"xyzwx", 4, "(#222) Illegal vector field selection xyzwx", 0},
      {"z", 2, "(#216) Vector field selection out of range 'z'", 0},
      {"xk", 4, "(#222) Illegal vector field selection xk", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Clear();
    TVectorFields fields;
    const bool ok = ParseSwizzle(state_, c.field, c.size, fields, 3);
    EXPECT_EQ(ok, c.report == nullptr);
    if (c.report != nullptr) {
      EXPECT_TRUE(Logged(c.report)) << sink_.InfoLog();
    } else {
      // The count is compared only for accepted fields; the zeros in the rejected rows are
      // placeholders.
      EXPECT_EQ(fields.num, c.count);
    }
  }
}

TEST_F(ExpressionChecksTest, MatrixFieldsTable) {
  struct Case {
    const char* field;
    int rows;
    int cols;
    bool valid;
    int first;
    int second;
  };
  // An underscore gives -1, meaning the whole row or column. The first character is held against
  // cols and the second against rows: with 3 rows and 2 columns "12" passes, since 1 < 2 and 2 <
  // 3, while "21" fails because 2 is not below 2.
  const Case cases[] = {
      {"_1", 2, 2, true, -1, 1}, {"4_", 2, 2, false, -1, -1}, {"12", 3, 2, true, 1, 2},
      {"21", 3, 2, false, 2, 1}, {"1", 2, 2, false, -1, -1},  {"0_", 4, 4, true, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    Clear();
    TMatrixFields out;
    EXPECT_EQ(ParseMatrixFields(state_, c.field, c.rows, c.cols, out, 3), c.valid);
    // The warning belongs to accepted selections only, so its presence must equal the verdict.
    EXPECT_EQ(Logged("warning(#252) Matrix field selected is"), c.valid);
    if (c.valid) {
      EXPECT_EQ(out.first, c.first);
      EXPECT_EQ(out.second, c.second);
    }
  }
  TMatrixFields out;
  Clear();
  // A single character is not a selection, and this checks that it gets its own report and not
  // just a false result.
  ParseMatrixFields(state_, "1", 2, 2, out, 3);
  EXPECT_TRUE(Logged("(#224)"));
}

TEST_F(ExpressionChecksTest, LValues) {
  const TType v4(kTypeFloat, kQualTemporary, 4);
  // v.xyy as an l-value.
  TVectorFields fields;
  ASSERT_TRUE(ParseSwizzle(state_, "xyy", 4, fields, 3));
  // The tree has the shape the parser would produce: the variable on the left and the list of
  // offsets 0, 1, 1 on the right. The second 1 is the duplicate that makes the write ambiguous.
  TIntermBinary* swizzle = builder_.NewIndexNode(EOpVectorSwizzle, Var(v4), builder_.NewSwizzleAggregate(fields, 3), 3);
  EXPECT_TRUE(CheckLValue(state_, 3, "assign", swizzle));
  EXPECT_TRUE(Logged("(#163) l-value of swizzle cannot have duplicate components assign"));

  struct Case {
    int qualifier;
    bool es;
    bool error;
    const char* text;
  };
  // Some rows log text and still expect no error. Writing to a varying input is a warning outside
  // ES and an error in ES, so the return value and the message have to be checked separately.
  const Case cases[] = {
      {kQualTemporary, false, false, nullptr},
      {kQualConst, false, true, "error(#164) l-value required assign \"v\" (can't modify a const)"},
      {kQualUniform, false, true, "(can't modify a uniform)"},
      {kQualVaryingIn, false, false, "warning(#398) l-value required assign \"v\" (can't modify a varying)"},
      {kQualVaryingIn, true, true, "error(#164) l-value required assign \"v\" (can't modify a varying)"},
      {kQualInput, false, false, "(can't modify an input)"},
      {kQualFragCoord, false, true, "(can't modify gl_FragCoord)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qualifier);
    Clear();
    state_.esProfile = c.es;
    EXPECT_EQ(CheckLValue(state_, 3, "assign", Var(TType(kTypeFloat, c.qualifier, 4))), c.error);
    if (c.text != nullptr) {
      EXPECT_TRUE(Logged(c.text)) << sink_.InfoLog();
    } else {
      // A null text means that nothing at all may be logged, not even a warning.
      EXPECT_TRUE(sink_.InfoLog().empty());
    }
  }
  state_.esProfile = false;
  Clear();
  EXPECT_TRUE(CheckLValue(state_, 3, "assign", Var(TType(kTypeSampler2D, kQualTemporary))));
  EXPECT_TRUE(Logged("(can't modify a sampler)"));
  // Attributes are writable through extension 2 or 3.
  Clear();
  EXPECT_TRUE(CheckLValue(state_, 3, "assign", Var(TType(kTypeFloat, kQualAttribute))));
  // enabledExtensions is a bit mask, so this assignment leaves extension 3 as the only one
  // enabled. The same attribute that failed just before must now pass.
  state_.enabledExtensions = ExtensionBit(3);
  EXPECT_FALSE(CheckLValue(state_, 3, "assign", Var(TType(kTypeFloat, kQualAttribute))));
  // A long identifier is carried whole.
  Clear();
  // The name is far longer than a typical fixed message buffer, so a truncated report would fail
  // the search below.
  const std::string longName(5000, 'n');
  EXPECT_TRUE(CheckLValue(state_, 3, "assign", Var(TType(kTypeFloat, kQualConst), longName.c_str())));
  EXPECT_TRUE(Logged(longName));
  // An operator result is not an l-value.
  Clear();
  // The node is created directly and given no operands, so the verdict has to come from the
  // operator alone.
  auto* sum = PoolMake<TIntermBinary>(EOpAdd, 1);
  EXPECT_TRUE(CheckLValue(state_, 3, "assign", sum));
  EXPECT_TRUE(Logged("(#164) l-value required assign"));
}

TEST_F(ExpressionChecksTest, ConstantSelectionsRejectOutOfRangeBothWays) {
  TIntermConstantUnion* v = Floats({1, 2, 3});
  TVectorFields fields;
  fields.offsets[0] = -1;
  fields.offsets[1] = 2;
  fields.offsets[2] = 7;
  fields.num = 3;
  TIntermTyped* n = SelectVectorComponents(state_, fields, TType(kTypeFloat, kQualConst, 3), v, 3);
  // Offsets -1 and 7 are each reported and then read as offset 0, so the result is components 0, 2
  // and 0 of {1, 2, 3}. The node keeps its three components, which lets parsing go on after the
  // error.
  EXPECT_EQ(Records(n), (Recs{F(1), F(3), F(1)}));
  EXPECT_TRUE(Logged("Vector field selection out of range '-1'"));
  EXPECT_TRUE(Logged("Vector field selection out of range '7'"));
  EXPECT_TRUE(state_.errorFlag);
  // Selection by this route works on constant values only. A variable of the same type has none to
  // read, so the result is null and a different report is logged.
  EXPECT_EQ(SelectVectorComponents(state_, fields, TType(kTypeFloat, kQualConst, 3),
                                   Var(TType(kTypeFloat, kQualTemporary, 3)), 3),
            nullptr);
  EXPECT_TRUE(Logged("(#215) Cannot offset into the vector"));

  // Values are stored column after column. With two columns of three, column 1 starts at record 3
  // and holds 4, 5 and 6; the rejected index -1 falls back to column 0.
  TIntermConstantUnion* m = Floats({1, 2, 3, 4, 5, 6}, Mat(2, 3));
  EXPECT_EQ(Records(SelectMatrixColumn(state_, 1, TType(kTypeFloat, kQualConst, 3), m, 3)),
            (Recs{F(4), F(5), F(6)}));
  EXPECT_EQ(Records(SelectMatrixColumn(state_, -1, TType(kTypeFloat, kQualConst, 3), m, 3)),
            (Recs{F(1), F(2), F(3)}));
  EXPECT_TRUE(Logged("Matrix field selection out of range '-1'"));

  TType arr(kTypeFloat, kQualConst, 2, 1, false, true);
  arr.SetArraySize(0, 2);
  TIntermConstantUnion* a = Floats({1, 2, 3, 4}, arr);
  // Each element is a vec2, so element 1 starts at record 1 * 2 and yields 3 and 4. Index -1 is
  // reported and gives element 0.
  EXPECT_EQ(Records(SelectArrayElement(state_, 1, arr, a, 3)), (Recs{F(3), F(4)}));
  EXPECT_EQ(Records(SelectArrayElement(state_, -1, arr, a, 3)), (Recs{F(1), F(2)}));
  EXPECT_TRUE(Logged("Array field selection out of range '-1'"));
  TType unsized(arr);
  unsized.SetArraySize(0, 0);
  // With a size of 0 no index can be in range, not even 0, so there is no element to fall back to
  // and the result is null.
  EXPECT_EQ(SelectArrayElement(state_, 0, unsized, a, 3), nullptr);
}

TEST_F(ExpressionChecksTest, IndexNodes) {
  TType arr(kTypeFloat, kQualTemporary, 1, 1, false, true);
  arr.SetArraySize(0, 4);
  TIntermTyped* out = nullptr;
  MakeIndexNode(state_, out, Var(arr), Ints({-1}));
  // The error is logged but a node is still built, so callers can't take a non-null result as
  // proof that the index was valid.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->AsBinary()->GetOp(), EOpIndexDirect);
  EXPECT_TRUE(Logged("'[' array index out of range -1"));
  MakeIndexNode(state_, out, Var(arr), Var(TType(kTypeInt, kQualTemporary)));
  EXPECT_EQ(out->AsBinary()->GetOp(), EOpIndexIndirect);
  // A constant index into a non-array builds nothing here.
  MakeIndexNode(state_, out, Var(TType(kTypeFloat, kQualTemporary, 3)), Ints({1}));
  // out still held the node from the call before, so null here also shows that the function clears
  // it when it builds nothing.
  EXPECT_EQ(out, nullptr);
  TType unsized(arr);
  unsized.SetArraySize(0, 0);
  Clear();
  MakeIndexNode(state_, out, Var(unsized), Var(TType(kTypeInt, kQualTemporary)));
  // An array without a size can't be indexed by a value unknown at compile time, since nothing
  // would tell how large it has to be.
  EXPECT_TRUE(Logged("(#148)"));
}

// The steps build on each other: accepted labels stay in the switch's set, and Clear does not
// remove them.
TEST_F(ExpressionChecksTest, CaseLabels) {
  EXPECT_EQ(AddCaseLabel(state_, 3, false, Ints({1})), nullptr);
  EXPECT_TRUE(Logged("(#319)"));
  // The context entry and the label set go together, one of each per open switch. Pushing the
  // context alone would leave the label code without a set for this switch.
  state_.statementContexts.push_back(kContextSwitch);
  state_.switchCaseSets.emplace_back();
  TIntermNode* c = AddCaseLabel(state_, 3, false, Ints({1}));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->AsCase()->GetLabel(), 1);
  Clear();
  // The label 1 accepted above is found again. The report prints it in hexadecimal.
  EXPECT_EQ(AddCaseLabel(state_, 3, false, Ints({1})), nullptr);
  EXPECT_TRUE(Logged("(#321) The value 0x1 has already appeared in one of the previous cases."));
  EXPECT_TRUE(state_.errorFlag);
  Clear();
  c = AddCaseLabel(state_, 3, false, Floats({2.5f}));
  ASSERT_NE(c, nullptr);
  // The float is cut towards zero, so 2.5 becomes label 2 with a warning and not an error.
  EXPECT_EQ(c->AsCase()->GetLabel(), 2);
  EXPECT_TRUE(Logged("warning(#283) Implicit cast from float to int"));
  EXPECT_EQ(AddCaseLabel(state_, 3, false, Var(TType(kTypeInt, kQualTemporary))), nullptr);
  EXPECT_TRUE(Logged("(#320)"));
  // The default label has no expression, hence the null. It is allowed once per switch, so the
  // identical second call must fail.
  EXPECT_NE(AddCaseLabel(state_, 3, true, nullptr), nullptr);
  EXPECT_EQ(AddCaseLabel(state_, 3, true, nullptr), nullptr);
  EXPECT_TRUE(Logged("(#315)"));
}

TEST_F(ExpressionChecksTest, BinaryOperatorsWithTruncation) {
  const TType v3(kTypeFloat, kQualTemporary, 3), v4(kTypeFloat, kQualTemporary, 4);
  // Truncation has to be switched on by the parse state. Until then a vec3 and a vec4 don't add,
  // whichever way the sizes could be matched.
  EXPECT_EQ(builder_.NewBinaryOperator(EOpAdd, Var(v3), Var(v4), 3), nullptr);
  state_.allowVectorTruncation = true;
  // Both orders are tried because the wider operand must be the one narrowed on either side.
  for (bool vec4Left : {false, true}) {
    SCOPED_TRACE(vec4Left);
    Clear();
    TIntermTyped* node = vec4Left ? builder_.NewBinaryOperator(EOpAdd, Var(v4), Var(v3), 3)
                                  : builder_.NewBinaryOperator(EOpAdd, Var(v3), Var(v4), 3);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetNominalSize(), 3);
    // The narrowing is visible in the tree: the vec4 operand is wrapped in a vec3 constructor, and
    // the vec3 operand is left alone.
    TIntermTyped* wrapped = vec4Left ? node->AsBinary()->GetLeft() : node->AsBinary()->GetRight();
    ASSERT_NE(wrapped->AsAggregate(), nullptr);
    EXPECT_EQ(wrapped->AsAggregate()->GetOp(), EOpConstructVec3);
    EXPECT_TRUE(Logged("warning(#402) Implicit truncation of vector from size 4 to size 3."));
  }
  // Constants fold; mixed int and float convert.
  EXPECT_EQ(Records(builder_.NewBinaryOperator(EOpAdd, Ints({1}), Floats({1.5f}), 3)), Recs{F(2.5f)});
  // Folding an integer division by zero gives the largest int; it must neither trap nor return
  // null.
  EXPECT_EQ(Records(builder_.NewBinaryOperator(EOpDiv, Ints({7}), Ints({0}), 3)), Recs{I(INT32_MAX)});
  // The relational operators take scalars only, so even two vectors of equal size are refused.
  EXPECT_EQ(builder_.NewBinaryOperator(EOpLessThan, Var(v3), Var(v3), 3), nullptr);
  EXPECT_EQ(builder_.NewBinaryOperator(EOpAdd, Var(TType(kTypeBool, kQualTemporary)),
                                       Var(TType(kTypeBool, kQualTemporary)), 3),
            nullptr);
  // The matrix has 3 rows and 4 columns. A vec3 on the left is treated as a row vector and must
  // match the 3 rows, and the product has one component per column, which makes 4.
  TIntermTyped* product =
      builder_.NewBinaryOperator(EOpMul, Var(v3), Var(TType(kTypeFloat, kQualTemporary, 3, 4, true)), 3);
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->AsBinary()->GetOp(), EOpVectorTimesMatrix);
  EXPECT_EQ(product->GetNominalSize(), 4);
}

TEST_F(ExpressionChecksTest, Assignments) {
  const TType v3(kTypeFloat, kQualTemporary, 3), v4(kTypeFloat, kQualTemporary, 4);
  state_.allowVectorTruncation = true;
  TIntermTyped* node = builder_.NewAssignment(EOpAssign, Var(v3), Var(v4), false, 3);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(Logged("warning(#402) Implicit truncation of vector from size 4 to size 3."));
  // Only the right side can be narrowed. A vec4 target can't be filled from a vec3, even with
  // truncation on.
  EXPECT_EQ(builder_.NewAssignment(EOpAssign, Var(v4), Var(v3), false, 3), nullptr);
  // uint target, int constant at 330: folded with warning 283.
  Clear();
  // CanConvertImplicitly refuses int to uint at 330, as SmallChecks shows, yet a constant on the
  // right is still converted while folding. The right child is therefore already a uint constant,
  // not a conversion node.
  node = builder_.NewAssignment(EOpAssign, Var(TType(kTypeUInt, kQualTemporary)), Ints({1}), false, 3);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(Records(node->AsBinary()->GetRight()), Recs{U(1)});
  EXPECT_TRUE(Logged("Implicit cast from int to uint"));
  Clear();
  // The true flag marks the assignment as an initialiser. A const target may be written that way,
  // but its value must itself be constant.
  EXPECT_EQ(builder_.NewAssignment(EOpAssign, Var(TType(kTypeFloat, kQualConst)),
                                   Var(TType(kTypeFloat, kQualTemporary)), true, 3),
            nullptr);
  EXPECT_TRUE(Logged("(#391)"));
  // vec *= mat only for square matrices.
  EXPECT_NE(builder_.NewAssignment(EOpMulAssign, Var(v3), Var(TType(kTypeFloat, kQualTemporary, 3, 3, true)),
                                   false, 3),
            nullptr);
  EXPECT_EQ(builder_.NewAssignment(EOpMulAssign, Var(v3), Var(TType(kTypeFloat, kQualTemporary, 3, 4, true)),
                                   false, 3),
            nullptr);
}

TEST_F(ExpressionChecksTest, Constructors) {
  // mat2(3.0)
  TIntermTyped* m = AddConstructor(state_, Floats({3}), Mat(2, 2), EOpConstructMat2, 3);
  // A single scalar goes on the diagonal and the rest is zero; it is not copied to all four
  // places.
  EXPECT_EQ(Records(m), (Recs{F(3), F(0), F(0), F(3)}));
  // vec3(1, 2.0, true): converted per argument, then folded.
  TIntermAggregate* args = builder_.AppendToAggregate(builder_.AppendToAggregate(Ints({1}), Floats({2}), 0),
                                                      Ints({1}, kTypeBool), 0);
  // The arguments have three different basic types, so each is converted to float before the list
  // can fold to one constant. The bool true becomes 1.
  TIntermTyped* v = AddConstructor(state_, args, Vec(kTypeFloat, 3), EOpConstructVec3, 3);
  EXPECT_EQ(Records(v), (Recs{F(1), F(2), F(1)}));
  // mat3(constant mat2) keeps 1 at the third diagonal place.
  TIntermTyped* m3 = AddConstructor(state_, Floats({1, 2, 3, 4}, Mat(2, 2)), Mat(3, 3), EOpConstructMat3, 3);
  // In column order the result is (1, 2, 0), (3, 4, 0), (0, 0, 1). Places the smaller matrix does
  // not cover come from the identity matrix.
  EXPECT_EQ(Records(m3), (Recs{F(1), F(2), F(0), F(3), F(4), F(0), F(0), F(0), F(1)}));
  // A variable argument leaves an aggregate.
  TIntermTyped* dyn = AddConstructor(state_, Var(TType(kTypeInt, kQualTemporary, 2)), Vec(kTypeFloat, 2, kQualTemporary),
                                     EOpConstructVec2, 3);
  // The values aren't known, so nothing folds and the constructor operator must survive in the
  // tree.
  ASSERT_NE(dyn->AsAggregate(), nullptr);
  EXPECT_EQ(dyn->AsAggregate()->GetOp(), EOpConstructVec2);
  // ivec2[2] from vec2 arguments.
  TType arr(kTypeInt, kQualTemporary, 2, 1, false, true);
  arr.SetArraySize(0, 2);
  Clear();
  // Elements of an array constructor need an implicit conversion, and float to int isn't one,
  // although ivec2(vec2) written out is legal. Each bad argument is reported under its own number,
  // counted from 1.
  AddConstructor(state_, builder_.AppendToAggregate(Floats({1, 2}), Floats({3, 4}), 0), arr, EOpConstructIVec2, 3);
  EXPECT_TRUE(Logged("(#213) Constructor cannot convert parameter 1 from 'float' to 'int'")) << sink_.InfoLog();
  EXPECT_TRUE(Logged("parameter 2"));
  Clear();
  // A struct constructor is not a basic one, so ConstructBasic has no conversion for it and
  // reports the operator instead of building a node.
  EXPECT_EQ(ConstructBasic(state_, Vec(kTypeFloat, 1), EOpConstructStruct, Floats({1}), 3, false), nullptr);
  EXPECT_TRUE(Logged("(#211)"));
}

TEST_F(ExpressionChecksTest, ConstructorChecks) {
  struct Case {
    const char* name;
    int op;
    TType type;
    std::vector<TIntermNode*> args;
    const char* report;
  };
  TType arr3(kTypeFloat, kQualTemporary, 1, 1, false, true);
  arr3.SetArraySize(0, 3);
  // A lone scalar may fill a whole vector, but otherwise the components must suffice: two values
  // for a vec3 are too few. "Too many" means a whole argument left over: the first one already
  // fills the vec2, so the second is unused.
  const Case cases[] = {
      {"vec3 from 3", EOpConstructVec3, Vec(kTypeFloat, 3, kQualTemporary), {Floats({1}), Floats({2}), Floats({3})},
       nullptr},
      {"vec3 from scalar", EOpConstructVec3, Vec(kTypeFloat, 3, kQualTemporary), {Floats({1})}, nullptr},
      {"too many", EOpConstructVec2, Vec(kTypeFloat, 2, kQualTemporary), {Floats({1, 2}), Floats({3})}, "(#172)"},
      {"not enough", EOpConstructVec3, Vec(kTypeFloat, 3, kQualTemporary), {Floats({1, 2})}, "(#174)"},
      {"matrix among several", EOpConstructMat2, Mat(2, 2, kTypeFloat, kQualTemporary),
       {Floats({1, 2, 3, 4}, Mat(2, 2)), Floats({1})}, "(#171)"},
      {"array count", EOpConstructFloat, arr3, {Floats({1}), Floats({2})}, "(#169)"},
      {"sampler argument", EOpConstructVec2, Vec(kTypeFloat, 2, kQualTemporary),
       {Var(TType(kTypeSampler2D, kQualUniform)), Floats({1})}, "(#176)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    TIntermAggregate::Sequence seq(c.args.begin(), c.args.end());
    TType out;
    // The expected value is true for rows with a report, because the check returns true on error.
    EXPECT_EQ(CheckConstructor(state_, 3, seq, c.type, c.op, out), c.report != nullptr);
    if (c.report != nullptr) {
      EXPECT_TRUE(Logged(c.report)) << sink_.InfoLog();
    } else {
      // The requested types are temporary, so const in out shows that the check derived the
      // qualifier from the all-constant arguments.
      EXPECT_EQ(out.GetQualifier(), kQualConst);
    }
  }
}

TEST_F(ExpressionChecksTest, FindFunctionWithTruncationRetry) {
  // Functions are declared in the second pushed level, and the lookup must report them as not
  // built in.
  symbols_.PushLevel();
  symbols_.PushLevel();
  // Puts a function with unnamed parameters into the symbol table; the overload is told apart by
  // its parameter types.
  const auto declare = [&](const char* name, std::initializer_list<TType> params) {
    auto* f = PoolMake<TFunction>(name, TType(kTypeFloat, kQualTemporary));
    for (const TType& t : params) f->AppendParam({nullptr, PoolMake<TType>(t)});
    EXPECT_TRUE(symbols_.Insert(f));
    return f;
  };
  // Builds the lookup key for a call from its argument types. It is never inserted, and its return
  // type plays no part in the match.
  const auto call = [&](const char* name, std::initializer_list<TType> params) {
    auto* f = PoolMake<TFunction>(name, TType(kTypeVoid, kQualTemporary));
    for (const TType& t : params) f->AppendParam({nullptr, PoolMake<TType>(t)});
    return f;
  };
  const TType v2(kTypeFloat, kQualTemporary, 2), v4(kTypeFloat, kQualTemporary, 4);
  TFunction* f = declare("f", {v2});
  // Starts as true so that the false expected below proves the lookup wrote it.
  bool builtIn = true;
  int match = -1;
  EXPECT_EQ(FindFunction(state_, 3, *call("f", {v2}), &builtIn, &match, false), f);
  EXPECT_FALSE(builtIn);
  EXPECT_TRUE(sink_.InfoLog().empty());
  // A vec4 argument narrows to vec2 with warning 402.
  TFunction* wide = call("f", {v4});
  // The name is copied before the lookup because the retry works with narrowed argument types. The
  // caller's function must come back with its mangled name unchanged.
  const std::string mangled(wide->MangledName());
  EXPECT_EQ(FindFunction(state_, 3, *wide, &builtIn, &match, false), f);
  EXPECT_TRUE(Logged("warning(#402) Implicit truncation of vector from size 4 to size 2."));
  EXPECT_EQ(wide->MangledName(), mangled);
  // Not in ES, and never for a missing name.
  Clear();
  state_.esProfile = true;
  EXPECT_EQ(FindFunction(state_, 3, *call("f", {v4}), &builtIn, &match, false), nullptr);
  EXPECT_TRUE(Logged("(#202) No matching overloaded function found f"));
  state_.esProfile = false;
  Clear();
  // The retry can only help when some overload of that name exists. "g" was never declared, so the
  // result is null even outside ES.
  EXPECT_EQ(FindFunction(state_, 3, *call("g", {v2}), &builtIn, &match, true), nullptr);
  EXPECT_TRUE(Logged("(#202) No matching overloaded function found g"));
}

TEST_F(ExpressionChecksTest, SmallChecks) {
  // The target type comes first and the source second, so this asks whether an int converts to
  // double.
  EXPECT_TRUE(CanConvertImplicitly(state_, TType(kTypeDouble, 1), TType(kTypeInt, 1)));
  EXPECT_TRUE(CanConvertImplicitly(state_, TType(kTypeFloat, 1), TType(kTypeUInt, 1)));
  EXPECT_FALSE(CanConvertImplicitly(state_, TType(kTypeUInt, 1), TType(kTypeInt, 1)));
  state_.version = 400;
  EXPECT_TRUE(CanConvertImplicitly(state_, TType(kTypeUInt, 1), TType(kTypeInt, 1)));
  EXPECT_FALSE(CanConvertImplicitly(state_, TType(kTypeInt, 1), TType(kTypeFloat, 1)));
  state_.esProfile = true;
  // The float from int conversion that desktop versions allow is refused as well once the profile
  // is ES.
  EXPECT_FALSE(CanConvertImplicitly(state_, TType(kTypeFloat, 1), TType(kTypeInt, 1)));
  EXPECT_TRUE(CheckBoolExpression(state_, 3, Var(TType(kTypeFloat, kQualTemporary))));
  state_.esProfile = false;
  // Outside ES a float scalar passes as a condition, but a two-component bool still fails, since a
  // condition must be a single value.
  EXPECT_FALSE(CheckBoolExpression(state_, 3, Var(TType(kTypeFloat, kQualTemporary))));
  EXPECT_TRUE(CheckBoolExpression(state_, 3, Var(TType(kTypeBool, kQualTemporary, 2))));
  EXPECT_TRUE(Logged("(#179) Boolean expression expected"));
  EXPECT_TRUE(CheckConstant(state_, Var(TType(kTypeFloat, kQualTemporary))));
  EXPECT_FALSE(CheckConstant(state_, Floats({1})));
  // Signed and unsigned both count as integers here; what fails in the next check is the second
  // component.
  EXPECT_FALSE(CheckIntegerScalar(state_, Ints({1}, kTypeUInt), "x"));
  EXPECT_TRUE(CheckIntegerScalar(state_, Ints({1, 2}), "x"));
  // The transpose and matrix-from-matrix warnings concern old language versions, so the version is
  // lowered first. It stays at 110 for the symbol checks below.
  state_.version = 110;
  WarnTranspose(state_, 3, EOpTranspose);
  EXPECT_TRUE(Logged("(#258)"));
  WarnMatrixFromMatrix(state_, 3, Var(Mat(2, 2)));
  EXPECT_TRUE(Logged("(#256)"));
  auto* sym = PoolMake<TVariable>("gl_Thing", TType(kTypeFloat, kQualTemporary));
  // A symbol with no extension mask needs nothing enabled and passes, whatever the version.
  EXPECT_FALSE(CheckSymbolAvailability(state_, 3, *sym));
  sym->SetExtensionMask(ExtensionBit(kExtGpuShader5));
  sym->SetMinVersion(400);
  // The symbol now asks for version 400 or the extension, and neither holds at 110, so the message
  // must name it.
  CheckSymbolAvailability(state_, 3, *sym);
  EXPECT_TRUE(Logged("gl_Thing"));
}

}  // namespace
}  // namespace orv::glsl
