/*
 * Builds small GLSL trees by hand and compares their text dumps with exact strings, so a change in
 * wording, spacing or line order shows up here. The fixture opens a pool scope before a test body
 * runs, and its helpers then make nodes with PoolMake and link them. Dump passes the finished root
 * to DumpTree and returns the debug log of the fixture's one sink. Further tests query the
 * operator word lookups directly, check the line form used at great depth, and compare the
 * streamed dump with the one collected in a sink.
 */
#include "glsl/tree/tree_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "glsl/tree/info_sink.h"

namespace orv::glsl {
namespace {

class TreeDumpTest : public testing::Test {
 protected:
  // Declared before scope, which keeps its address: members are built in this order and destroyed
  // in reverse, so the scope ends while the pool still exists.
  TPool pool{false, 8192, 16};
  TPoolScope scope{&pool};
  TMessageSink sink;
  // Printed as "0:3: " in front of a line; the two numbers appear in the order they are given
  // here.
  const int32_t line3 = MakeLocation(0, 3);

  TIntermSymbol* Sym(const char* name, TType type = TType(kTypeFloat, kQualTemporary)) {
    return PoolMake<TIntermSymbol>(1, name, type, line3);
  }
  // The values are constructed in place in raw pool storage and the node is handed the bare
  // pointer. Nothing passes the length on: the dump reads as many values as the type has
  // components, so the list must hold at least that many.
  TIntermConstantUnion* Const(std::initializer_list<TConstValue> values, const TType& type) {
    TPoolAllocator<TConstValue> alloc;
    TConstValue* array = alloc.allocate(values.size());
    size_t i = 0;
    for (const TConstValue& v : values) ::new (&array[i++]) TConstValue(v);
    return PoolMake<TIntermConstantUnion>(array, type, line3);
  }
  // Sets no result type. The dumps below expect such a node to describe itself as float.
  TIntermBinary* Bin(int op, TIntermTyped* l, TIntermTyped* r) {
    TIntermBinary* b = PoolMake<TIntermBinary>(op, line3);
    b->SetLeft(l);
    b->SetRight(r);
    return b;
  }
  std::string Dump(TIntermNode* root) {
    // The sink is shared by all calls within a test, so without this a second dump would be
    // appended to the first.
    sink.Clear();
    DumpTree(root, sink);
    return sink.DebugLog();
  }
};

TEST_F(TreeDumpTest, Assignment) {
  TIntermBinary* add = Bin(EOpAdd, Sym("b"), Const({TConstValue::Float(1.0f)}, TType(kTypeFloat, kQualConst)));
  TIntermBinary* assign = Bin(EOpAssign, Sym("a"), add);
  EXPECT_EQ(Dump(assign),
            "0:3: move second child to first child (float)\n"
            "0:3:   'a' (float)\n"
            "0:3:   add (float)\n"
            "0:3:     'b' (float)\n"
            "0:3:     1.000000 (const float)\n");
  // Dump lines belong in the debug log alone; the info log has to stay untouched.
  EXPECT_EQ(sink.InfoLog(), "");
}

TEST_F(TreeDumpTest, Constants) {
  TType vec2(kTypeFloat, kQualConst, 2);
  // A vector constant gives one line per component, and each line names the scalar type instead of
  // the vector.
  EXPECT_EQ(Dump(Const({TConstValue::Float(0.5f), TConstValue::Float(-2.0f)}, vec2)),
            "0:3: 0.500000 (const float)\n0:3: -2.000000 (const float)\n");
  EXPECT_EQ(Dump(Const({TConstValue::Int(-3)}, TType(kTypeInt, kQualConst))), "0:3: -3 (const int)\n");
  // The value is cast to int for "%d": 4000000000 - 4294967296 = -294967296.
  EXPECT_EQ(Dump(Const({TConstValue::UInt(4000000000u)}, TType(kTypeUInt, kQualConst))),
            "0:3: -294967296 (const unsigned int)\n");
  EXPECT_EQ(Dump(Const({TConstValue::Bool(true)}, TType(kTypeBool, kQualConst))), "0:3: true (const bool)\n");
  // A value as wide as "%f" makes it.
  const std::string big = Dump(Const({TConstValue::Double(1e300)}, TType(kTypeDouble, kQualConst)));
  // 1e300 has 301 digits before the point, and "%f" adds a point and six decimals, which makes 7
  // more characters. A fixed buffer of modest size would cut this line short.
  EXPECT_EQ(big.size(), std::string("0:3: ").size() + 301 + 7 + std::string(" (const double)\n").size());
  EXPECT_EQ(big.substr(0, 7), "0:3: 10");
}

TEST_F(TreeDumpTest, AggregatesAndErrors) {
  TIntermAggregate* call = PoolMake<TIntermAggregate>(EOpFunctionCall, line3);
  call->SetName("f(f1;");
  call->GetSequence().push_back(Sym("x"));
  // Has a location of its own, so the expected text shows that each line carries the location of
  // its own node: "1:2: " for the function and its parameters, "0:3: " for the body.
  TIntermAggregate* fn = PoolMake<TIntermAggregate>(EOpFunction, MakeLocation(1, 2));
  fn->SetName("main(");
  fn->SetType(TType(kTypeVoid, kQualTemporary));
  TIntermAggregate* params = PoolMake<TIntermAggregate>(EOpFunctionParameters, MakeLocation(1, 2));
  fn->GetSequence().push_back(params);
  TIntermAggregate* body = PoolMake<TIntermAggregate>(EOpSequence, line3);
  body->GetSequence().push_back(call);
  TIntermAggregate* ctor = PoolMake<TIntermAggregate>(EOpConstructVec2, line3);
  ctor->SetType(TType(kTypeFloat, kQualTemporary, 2));
  body->GetSequence().push_back(ctor);
  // An operator without an aggregate word. The location is already written when the lookup fails,
  // so the error text follows it on the same line. That text ends in a newline, which leaves "
  // (float)" on a line by itself.
  body->GetSequence().push_back(PoolMake<TIntermAggregate>(EOpRcp, line3));
  fn->GetSequence().push_back(body);
  EXPECT_EQ(Dump(fn),
            "1:2: Function - void main(\n"
            "1:2:   Function Parameters: \n"
            "0:3:   Sequence\n"
            "0:3:     Function Call: f(f1; (float)\n"
            "0:3:       'x' (float)\n"
            "0:3:     ConstructVec2 (2-component vector of float)\n"
            "0:3:     INTERNAL ERROR: error(#301) Bad aggregation op\n"
            " (float)\n");

  // A node still without operator prints only the internal error.
  TIntermAggregate* null = PoolMake<TIntermAggregate>(EOpNull, line3);
  null->GetSequence().push_back(Sym("y"));
  // The null operator is reported before any indentation is written, hence no location in front of
  // the error. The child is still visited and sits at depth 1.
  EXPECT_EQ(Dump(null), "INTERNAL ERROR: error(#300) Node is still EOpNull!\n0:3:   'y' (float)\n");
  // Internal errors written by the dump do not raise the sink's error count.
  EXPECT_EQ(sink.ErrorCount(), 0);

  // EOpAdd has a binary phrase but no unary one, so it triggers the error path for unary nodes.
  TIntermUnary* bad = PoolMake<TIntermUnary>(EOpAdd, line3);
  bad->SetOperand(Sym("z"));
  EXPECT_EQ(Dump(bad), "0:3: INTERNAL ERROR: error(#299) Bad unary op\n (float)\n0:3:   'z' (float)\n");
  TIntermUnary* neg = PoolMake<TIntermUnary>(EOpNegative, line3);
  neg->SetOperand(Sym("z"));
  EXPECT_EQ(Dump(neg), "0:3: Negate value (float)\n0:3:   'z' (float)\n");
  // Binary nodes treat a missing phrase differently from unary ones: a placeholder is printed and
  // no internal error is raised.
  EXPECT_EQ(Dump(Bin(EOpMin, Sym("p"), Sym("q"))), "0:3: <unknown op> (float)\n0:3:   'p' (float)\n0:3:   'q' (float)\n");
}

TEST_F(TreeDumpTest, Statements) {
  // A missing true block still gets a line of its own, while a missing false block would print
  // nothing. Labels and the children they introduce share one depth.
  TIntermSelection* sel = PoolMake<TIntermSelection>(Sym("c", TType(kTypeBool, kQualTemporary)), nullptr,
                                                     PoolMake<TIntermBranch>(EOpKill, nullptr, line3), line3);
  EXPECT_EQ(Dump(sel),
            "0:3: Test condition and select (void)\n"
            "0:3:   Condition\n"
            "0:3:   'c' (bool)\n"
            "0:3:   true case is null\n"
            "0:3:   false case\n"
            "0:3:   Branch: Kill\n");

  // The arguments are body, test, terminal and the test-first flag, but the dump prints the
  // condition before the body. The returned expression lies one level below its branch, at depth
  // 2.
  TIntermLoop* loop = PoolMake<TIntermLoop>(PoolMake<TIntermBranch>(EOpReturn, Sym("r"), line3), nullptr,
                                            Sym("t"), false, line3);
  EXPECT_EQ(Dump(loop),
            "0:3: Loop with condition not tested first\n"
            "0:3:   No loop condition\n"
            "0:3:   Loop Body\n"
            "0:3:   Branch: Return with expression\n"
            "0:3:     'r' (float)\n"
            "0:3:   Loop Terminal Expression\n"
            "0:3:   't' (float)\n");

  TIntermAggregate* body = PoolMake<TIntermAggregate>(EOpSequence, line3);
  body->GetSequence().push_back(PoolMake<TIntermCase>(-2, line3));
  body->GetSequence().push_back(PoolMake<TIntermBranch>(EOpBreak, nullptr, line3));
  body->GetSequence().push_back(PoolMake<TIntermDefault>(line3));
  // 999 matches no row of the branch table and so falls back to the unknown branch text.
  body->GetSequence().push_back(PoolMake<TIntermBranch>(999, nullptr, line3));
  // The condition is printed at the depth of the switch itself, the body one level deeper and the
  // statements in it one deeper again.
  EXPECT_EQ(Dump(PoolMake<TIntermSwitch>(Sym("i", TType(kTypeInt, kQualTemporary)), body, line3)),
            "0:3: SWITCH condition\n"
            "0:3: 'i' (int)\n"
            "0:3:   Sequence\n"
            "0:3:     CASE -2:\n"
            "0:3:     Branch: Break\n"
            "0:3:     DEFAULT:\n"
            "0:3:     Branch: Unknown Branch\n");
}

TEST_F(TreeDumpTest, OperatorNames) {
  EXPECT_STREQ(AggregateOperatorWord(EOpMul), "Mul");
  EXPECT_STREQ(AggregateOperatorWord(EOpMulBuiltIn), "Mul");
  EXPECT_STREQ(AggregateOperatorWord(EOpTextureGatherOffsetExt), "textureGatherOffset");
  // The spellings with LOD and Lod are separate operators, each with its own word.
  EXPECT_STREQ(AggregateOperatorWord(EOpTextureQueryLOD), "textureQueryLOD");
  EXPECT_STREQ(AggregateOperatorWord(EOpTextureQueryLod), "textureQueryLod");
  EXPECT_STREQ(AggregateOperatorWord(EOpPackDouble2x32), "packDouble2x32");
  EXPECT_STREQ(AggregateOperatorWord(EOpMix), "Mix");
  EXPECT_EQ(AggregateOperatorWord(EOpInitializerList), nullptr);
  // 442 lies just past EOpUnpackSnorm2x16, which is 441, and -1 lies below the range; both have to
  // give null.
  EXPECT_EQ(AggregateOperatorWord(442), nullptr);
  EXPECT_EQ(AggregateOperatorWord(-1), nullptr);
  EXPECT_STREQ(BinaryOperatorPhrase(EOpVectorTimesMatrixAssign), "matrix mult second child into first child");
  EXPECT_STREQ(UnaryOperatorPhrase(EOpUnpackSnorm2x16), "unpackSnorm2x16");
  EXPECT_EQ(UnaryOperatorPhrase(EOpAdd), nullptr);
  EXPECT_EQ(BinaryOperatorPhrase(EOpNegative), nullptr);
  // Pins the numeric values of three operators, so an enumerator inserted or removed before them
  // is noticed.
  EXPECT_EQ(static_cast<int>(EOpUnpackSnorm2x16), 441);
  EXPECT_EQ(static_cast<int>(EOpConstructStruct), 183);
  EXPECT_EQ(static_cast<int>(EOpTexture1D), 199);
}

TEST_F(TreeDumpTest, DeepLinesCarryTheirDepth) {
  TIntermTyped* root = Sym("b");
  // Each round wraps the tree as the left operand, so the 70 additions sit at depths 0 to 69 and
  // the innermost symbol at depth 70.
  for (int i = 0; i < 70; ++i) root = Bin(EOpAdd, root, Sym("b"));
  const std::string dump = Dump(root);
  // Depth 64 is the last one that is indented, with 64 * 2 = 128 blanks. The next line, at depth
  // 65, switches to the bracketed form.
  EXPECT_NE(dump.find("\n0:3: " + std::string(128, ' ') + "add (float)\n0:3: [65] add (float)\n"), std::string::npos);
  EXPECT_NE(dump.find("\n0:3: [70] 'b' (float)\n"), std::string::npos);
  // No line has more than the location's blank and 64 levels of two.
  EXPECT_EQ(dump.find(std::string(130, ' ')), std::string::npos);
}

TEST_F(TreeDumpTest, StreamedDumpMatchesAndComesInPieces) {
  TIntermTyped* root = Sym("b");
  // 20000 additions plus 20001 symbols make 40001 nodes with one line each. Two blanks per level
  // without a limit would make the text grow with the square of the depth.
  for (int i = 0; i < 20000; ++i) root = Bin(EOpAdd, root, Sym("b"));
  std::vector<size_t> pieces;
  std::string streamed;
  DumpTree(root, [&](std::string_view text) {
    pieces.push_back(text.size());
    // The text must be copied here, because the view points into a log that is cleared once the
    // writer returns.
    streamed.append(text);
  });
  EXPECT_EQ(streamed, Dump(root));
  // Each piece is a chunk of some tens of kilobytes, and the whole is linear
  // in the node count.
  EXPECT_GT(pieces.size(), 5u);
  // A piece is handed over only after the log has reached 64 * 1024 bytes, so it may exceed that
  // by the last bit of text added. The bound leaves 6 * 1024 for this.
  for (size_t n : pieces) EXPECT_LT(n, 70u * 1024);
  EXPECT_LT(streamed.size(), 40001u * 40);
  streamed.clear();
  DumpTree(nullptr, [&](std::string_view text) { streamed.append(text); });
  // For a null root the function returns before it creates a sink.
  EXPECT_EQ(streamed, "");
}

}  // namespace
}  // namespace orv::glsl
