// Double conversions and products, run on the reference evaluator: integers
// keep every bit, whatever float could hold.
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "gl/compiler/expressions/tests/expression_test_support.h"

namespace orv::SCL {
namespace {

using testing::IlEvaluator;
using testing::TranslateStage;

// Evaluate covers shaders with one input x and a local named result: it translates, loads x, runs
// the instructions and reads the register back. Tests that need uniforms or the instruction text
// build their own stage.
class Doubles : public testing::ExpressionTest {
 protected:
  Doubles() {
    request_.doublePrecisionWord = 1;
    request_.allowVersion420 = 1;
  }

  // Translates `body` in a 4.00 vertex shader with the input `declaration`
  // (named x) set to `input`; answers the register `result` holds.
  IlEvaluator::Value Evaluate(const std::string& declaration, const std::string& body, const IlEvaluator::Value& input,
                              int nativeDoubles = 1, uint32_t registerAfter = 0) {
    TranslateStage stage(kStageVertex);
    // Has to be set before Translate, which reads the stage's flags.
    stage.translatorFlags.nativeDoubles = nativeDoubles;
    const std::string source = "#version 400\n#extension GL_EXT_gpu_shader4 : enable\nin " + declaration + " x;\nvoid main() {\n" + body + "\n}\n";
    // With nativeDoubles at 0 a failed translation is what the caller wants, so the log is kept in
    // log_ for it to inspect and no test failure is added.
    if (Translate(stage, source) != 1) {
      log_ = stage.messages.InfoLog();
      if (nativeDoubles != 0) ADD_FAILURE() << log_ << source;
      return {};
    }
    const std::string text = Text(stage);
    IlEvaluator eval;
    const auto in = stage.symbolTables.inputSymbols.find("x");
    if (in == stage.symbolTables.inputSymbols.end()) {
      ADD_FAILURE() << "no input";
      return {};
    }
    // The translator chooses the register, so it is looked up from the symbol and filled before
    // the run.
    eval.Reg(33, static_cast<uint32_t>(in->second->registerNumber)) = input;
    if (!eval.Run(stage.literals, stage.instructions)) {
      ADD_FAILURE() << eval.error << "\n" << text;
      return {};
    }
    const GLSymbol* result = Find(stage, "result");
    if (result == nullptr) {
      ADD_FAILURE() << "no result\n" << text;
      return {};
    }
    const auto [type, reg] = Target(*result);
    // A register holds two doubles, so a dvec3 or dvec4 goes on in the next one, which
    // registerAfter = 1 reads.
    return eval.Reg(type, reg + registerAfter);
  }

  // The result's first `width` doubles for x = (10, 20, 30, k); a third
  // and fourth from the result's next register.
  void ExpectResult(const std::string& body, int k, int width, const double* expected) {
    SCOPED_TRACE(body + " k=" + std::to_string(k));
    const IlEvaluator::Value input = {10, 20, 30, static_cast<uint32_t>(k)};
    const IlEvaluator::Value got = Evaluate("ivec4", body, input);
    // The first register holds at most two of the expected doubles; a result of width 1 leaves its
    // second pair unchecked.
    for (int j = 0; j < width && j < 2; ++j)
      EXPECT_EQ(IlEvaluator::AsDouble(got, static_cast<size_t>(j)), expected[j]) << j;
    if (width <= 2) return;
    // Evaluate returns a single register, so a wider result is translated and run a second time to
    // fetch the next one. Its pairs start again at 0, hence j - 2 below.
    const IlEvaluator::Value next = Evaluate("ivec4", body, input, 1, 1);
    for (int j = 2; j < width; ++j)
      EXPECT_EQ(IlEvaluator::AsDouble(next, static_cast<size_t>(j - 2)), expected[j]) << j;
  }

  std::string log_;
};

TEST_F(Doubles, IntegersKeepEveryBit) {
  // 16777217 is 2^24 + 1, the first positive integer a float cannot hold: a conversion through
  // float would give 16777216. INT_MIN has no positive counterpart, which catches a conversion
  // that negates first and treats the result as signed.
  const int32_t ints[] = {0, 1, -1, 16777217, -16777217, 123456789, INT_MAX, INT_MIN, 65535, -65536};
  for (int32_t v : ints) {
    const uint32_t w = static_cast<uint32_t>(v);
    const IlEvaluator::Value got = Evaluate("int", "double result = double(x);", {w, w, w, w});
    EXPECT_EQ(IlEvaluator::AsDouble(got, 0), static_cast<double>(v)) << v;
  }
  // Values with the top bit set would come out negative if they were converted as signed:
  // 0xFFFFFFFF must give 4294967295, not -1.
  const uint32_t uints[] = {0u, 16777217u, 0x80000001u, 0xFFFFFFFFu, 0xFFFF0000u};
  for (uint32_t v : uints) {
    const IlEvaluator::Value got = Evaluate("uint", "double result = double(x);", {v, v, v, v});
    EXPECT_EQ(IlEvaluator::AsDouble(got, 0), static_cast<double>(v)) << v;
  }
  // Each component of a vector, the second one in z and w.
  const IlEvaluator::Value got =
      Evaluate("ivec2", "dvec2 result = dvec2(x);", {static_cast<uint32_t>(-16777217), 2147483647u, 0, 0});
  // The two components have different signs and both need more than 24 bits, so swapped pairs or a
  // detour through float would show.
  EXPECT_EQ(IlEvaluator::AsDouble(got, 0), -16777217.0);
  EXPECT_EQ(IlEvaluator::AsDouble(got, 1), 2147483647.0);
}

// Truncated toward zero past float's 24 bits; out of range saturates.
TEST_F(Doubles, BackToIntegersKeepEveryBit) {
  struct Case {
    const char* type;
    double value;
    uint32_t expected;
  };
  // Gives the bit pattern of a signed result, since the evaluator returns raw words: I(-1) is
  // 0xFFFFFFFF.
  const auto I = [](int64_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); };
  // The small negative values tell truncation from floor: -0.5 and -1e-300 must give 0, not -1.
  // Then come values on both sides of the limits, such as 2147483647.5, which truncates to
  // INT_MAX, and 4294967296.0, which is 2^32 and saturates. 1e300 * 1e300 overflows to infinity
  // and must saturate too, and negative values saturate to 0 for uint.
  const Case cases[] = {
      {"int", 0.0, 0},
      {"int", -0.0, 0},
      {"int", 0.5, 0},
      {"int", -0.5, 0},
      {"int", 1.5, 1},
      {"int", -1.5, I(-1)},
      {"int", -1e-300, 0},
      {"int", 16777217.0, 16777217},
      {"int", -16777217.0, I(-16777217)},
      {"int", 123456789.75, 123456789},
      {"int", -123456789.75, I(-123456789)},
      {"int", -65536.5, I(-65536)},
      {"int", 2147483647.0, I(INT_MAX)},
      {"int", -2147483648.0, I(INT_MIN)},
      {"int", 2147483647.5, I(INT_MAX)},
      {"int", 3.0e10, I(INT_MAX)},
      {"int", -3.0e10, I(INT_MIN)},
      {"int", -2147483648.75, I(INT_MIN)},
      {"int", -2147483700.0, I(INT_MIN)},
      {"int", 2147483600.5, 2147483600},
      {"int", 1e300 * 1e300, I(INT_MAX)},
      {"int", -1e300 * 1e300, I(INT_MIN)},
      {"uint", 0.5, 0},
      {"uint", 1.5, 1},
      {"uint", 16777217.0, 16777217},
      {"uint", 123456789.75, 123456789},
      {"uint", 2147483648.5, 0x80000000u},
      {"uint", 4294967295.0, 0xFFFFFFFFu},
      {"uint", -1.5, 0},
      {"uint", 5.0e9, 0xFFFFFFFFu},
      {"uint", 4294967296.0, 0xFFFFFFFFu},
      {"uint", -1e-300, 0},
      {"uint", 1e300 * 1e300, 0xFFFFFFFFu},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.type) + " " + std::to_string(k.value));
    IlEvaluator::Value d{};
    // Both pairs of the register get the value, so no part of the input is left at zero.
    IlEvaluator::SetDouble(d, 0, k.value);
    IlEvaluator::SetDouble(d, 1, k.value);
    EXPECT_EQ(Evaluate("double", std::string(k.type) + " result = " + k.type + "(x);", d)[0], k.expected);
  }
  // Each component of a vector, the second double from z and w.
  IlEvaluator::Value d{};
  // Truncation gives -16777217 and 2147483646. Neither fits float's 24 bits, and the first would
  // be -16777218 if rounded down.
  IlEvaluator::SetDouble(d, 0, -16777217.5);
  IlEvaluator::SetDouble(d, 1, 2147483646.25);
  const IlEvaluator::Value got = Evaluate("dvec2", "ivec2 result = ivec2(x);", d);
  EXPECT_EQ(got[0], static_cast<uint32_t>(-16777217));
  EXPECT_EQ(got[1], 2147483646u);
}

TEST_F(Doubles, FloatBoolAndBack) {
  IlEvaluator::Value d{};
  IlEvaluator::SetDouble(d, 0, -2.5);
  // -2.5 is exact in float, so the bits can be compared directly.
  EXPECT_EQ(Evaluate("double", "float result = float(x);", d)[0], IlEvaluator::F(-2.5f));
  // Truncation gives -2, where floor would give -3.
  EXPECT_EQ(Evaluate("double", "int result = int(x);", d)[0], static_cast<uint32_t>(-2));
  // A true bool is a word with every bit set, not 1.
  EXPECT_EQ(Evaluate("double", "bool result = bool(x);", d)[0], 0xFFFFFFFFu);
  // Zero alone is false, however small or large the rest.
  for (const double v : {0.0, -0.0, 1e-300, -4.9e-324, 1e300, -1.5}) {
    // -0.0 has its sign bit set, so a test of the raw words would wrongly call it true. -4.9e-324
    // is the smallest subnormal, with a single low mantissa bit besides the sign, so a test of the
    // high word's magnitude alone would miss it.
    IlEvaluator::SetDouble(d, 0, v);
    EXPECT_EQ(Evaluate("double", "bool result = bool(x);", d)[0], v != 0 ? 0xFFFFFFFFu : 0u) << v;
  }
  IlEvaluator::SetDouble(d, 0, 7.75);
  EXPECT_EQ(Evaluate("double", "uint result = uint(x);", d)[0], 7u);
  const uint32_t half = IlEvaluator::F(0.5f);
  EXPECT_EQ(IlEvaluator::AsDouble(Evaluate("float", "double result = double(x);", {half, half, half, half}), 0), 0.5);
  // The flag holds 0 or all ones. Converting those ones as a signed integer would give -1.0, so
  // the expected 1.0 shows that the bool is treated as a bool.
  for (uint32_t b : {0u, 0xFFFFFFFFu}) {
    const IlEvaluator::Value got = Evaluate("int", "bool flag = bool(x);\ndouble result = double(flag);", {b, b, b, b});
    EXPECT_EQ(IlEvaluator::AsDouble(got, 0), b != 0 ? 1.0 : 0.0);
  }
}

// Without the chip's conversions between float and double every one reports.
TEST_F(Doubles, NeedTheChipsDoubles) {
  // The returned value is ignored: the translation is meant to fail, and Evaluate leaves its
  // messages in log_.
  Evaluate("int", "double result = double(x);", {1, 1, 1, 1}, 0);
  EXPECT_NE(log_.find("D_TO_F operation is not supported"), std::string::npos) << log_;
}

// Double vector and matrix products: each component against C++.
TEST_F(Doubles, VectorAndMatrixProducts) {
  // Size 2 keeps each vector or column in one register, while sizes 3 and 4 spread it over two, so
  // both layouts are run in both operand orders.
  for (int n : {2, 3, 4}) {
    for (bool vectorFirst : {true, false}) {
      SCOPED_TRACE(std::to_string(n) + (vectorFirst ? " v * m" : " m * v"));
      const std::string size = std::to_string(n);
      TranslateStage stage(kStageVertex);
      stage.translatorFlags.nativeDoubles = 1;
      const std::string source = "#version 400\nuniform dvec" + size + " v;\nuniform dmat" + size +
                                 " m;\nvoid main() { dvec" + size + " result = " + (vectorFirst ? "v * m" : "m * v") +
                                 "; }\n";
      ASSERT_EQ(Translate(stage, source), 1) << stage.messages.InfoLog();
      const std::string text = Text(stage);
      const GLSymbol* v = stage.symbolTables.uniformSymbols["v"];
      const GLSymbol* m = stage.symbolTables.uniformSymbols["m"];
      ASSERT_TRUE(v != nullptr && m != nullptr);
      IlEvaluator eval;
      // Read from v but used for m as well: set writes both uniforms in this one register type.
      const uint32_t type = static_cast<uint32_t>(v->GetILRegisterType());
      // Component k of a double vector: register k / 2, pair k % 2.
      const auto set = [&](const GLSymbol* s, int first, int k, double value) {
        IlEvaluator::SetDouble(eval.Reg(type, static_cast<uint32_t>(s->registerNumber + first + k / 2)),
                               static_cast<size_t>(k % 2), value);
      };
      double vv[4], mm[4][4];
      for (int k = 0; k < n; ++k) {
        // The vector is 1.5, -0.5, -2.5, -4.5, as far as n goes. These and the matrix entries are
        // small multiples of a quarter, so products and sums are exact in double and can be
        // compared for equality.
        vv[k] = 1.5 - 2 * k;
        set(v, 0, k, vv[k]);
        for (int c = 0; c < n; ++c) {
          // Column and row weigh differently, so mixing them up changes the result: mm[2][1] is
          // 9.25 and mm[1][2] is 6.25.
          mm[c][k] = c * 4 + k + 0.25;
          set(m, c * (n > 2 ? 2 : 1), k, mm[c][k]);
        }
      }
      ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error << "\n" << text;
      const auto [rtype, reg] = Target(*Find(stage, "result"));
      for (int k = 0; k < n; ++k) {
        double expected = 0;
        // With the vector first, component k is the dot product with column k, otherwise with row
        // k. For n = 2, v * m has component 0 equal to 1.5 * 0.25 - 0.5 * 1.25 = -0.25.
        for (int i = 0; i < n; ++i) expected += vectorFirst ? vv[i] * mm[k][i] : mm[i][k] * vv[i];
        const IlEvaluator::Value& got = eval.Reg(rtype, reg + static_cast<uint32_t>(k / 2));
        EXPECT_EQ(IlEvaluator::AsDouble(got, static_cast<size_t>(k % 2)), expected) << k << "\n" << text;
      }
    }
  }
}

// A swizzled column of a double matrix, or element of a double vector
// array, by a constant or a dynamic index: each selected double from its own
// register and pair.
TEST_F(Doubles, SwizzledMatrixColumns) {
  // For an array of vectors, columns is the element count and rows the vector size, since both are
  // stored the same way.
  struct Case {
    const char* declaration;  // of m
    int columns, rows;
    int column;
    const char* selection;
  };
  // The selections reverse, skip and repeat components, and some cross from one register of a
  // column to the other: zyx reads the second register first, then the first one backwards.
  const Case cases[] = {{"dmat2", 2, 2, 1, "yx"},       {"dmat3", 3, 3, 2, "zyx"}, {"dmat3", 3, 3, 1, "zx"},
                        {"dmat4", 4, 4, 3, "wzyx"},     {"dmat4", 4, 4, 2, "zwz"}, {"dmat4", 4, 4, 0, "w"},
                        {"dmat2x3", 2, 3, 1, "zx"},     {"dvec3[3]", 3, 3, 2, "zx"}, {"dvec2[3]", 3, 2, 1, "yx"}};
  for (const Case& k : cases) {
    for (const bool dynamic : {false, true}) {
      // The dynamic form indexes by the uniform i, which is loaded with the same column, so both
      // forms expect the same values.
      const std::string column = dynamic ? "i" : std::to_string(k.column);
      SCOPED_TRACE(std::string(k.declaration) + " m[" + column + "]." + k.selection);
      const int width = static_cast<int>(std::string(k.selection).size());
      // GLSL has no dvec1, so a single component is declared as double.
      const std::string type = width == 1 ? "double" : "dvec" + std::to_string(width);
      std::string declaration = k.declaration;
      std::string bound;
      // Splits dvec3[3] into dvec3 and [3], because the source below puts the array size after the
      // name m.
      if (const size_t at = declaration.find('['); at != std::string::npos) {
        bound = declaration.substr(at);
        declaration.resize(at);
      }
      TranslateStage stage(kStageVertex);
      stage.translatorFlags.nativeDoubles = 1;
      const std::string source = "#version 400\nuniform " + declaration + " m" + bound +
                                 ";\nuniform int i;\nvoid main() { " + type + " result = m[" + column + "]." +
                                 k.selection + "; }\n";
      ASSERT_EQ(Translate(stage, source), 1) << stage.messages.InfoLog();
      const std::string text = Text(stage);
      const GLSymbol* m = stage.symbolTables.uniformSymbols["m"];
      const GLSymbol* i = stage.symbolTables.uniformSymbols["i"];
      ASSERT_NE(m, nullptr);
      IlEvaluator eval;
      const uint32_t constants = static_cast<uint32_t>(m->GetILRegisterType());
      // A constant column leaves i unused, so it may have no symbol to load.
      if (i != nullptr)
        eval.Reg(constants, static_cast<uint32_t>(i->registerNumber)).fill(static_cast<uint32_t>(k.column));
      // A column of three or four doubles takes two registers. Column 2 of a dmat3 therefore
      // starts at offset 4, with its z in the first pair of offset 5.
      const int perColumn = k.rows > 2 ? 2 : 1;
      // Each stored double names its own place: 21.5 is column 2, row 1. A wrong pick thus shows
      // where it was read from.
      for (int c = 0; c < k.columns; ++c)
        for (int r = 0; r < k.rows; ++r)
          IlEvaluator::SetDouble(eval.Reg(constants, static_cast<uint32_t>(m->registerNumber + c * perColumn + r / 2)),
                                 static_cast<size_t>(r % 2), c * 10 + r + 0.5);
      ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error << "\n" << text;
      const auto [rtype, reg] = Target(*Find(stage, "result"));
      for (int j = 0; j < width; ++j) {
        const char l = k.selection[j];
        // The letter w comes before x in the character set, so the subtraction would give -1 for
        // it.
        const int row = l == 'w' ? 3 : l - 'x';
        const IlEvaluator::Value& got = eval.Reg(rtype, reg + static_cast<uint32_t>(j / 2));
        EXPECT_EQ(IlEvaluator::AsDouble(got, static_cast<size_t>(j % 2)), k.column * 10 + row + 0.5)
          << j << "\n" << text;
      }
    }
  }
}


// Doubles picked by a run-time index, read and written, and written through
// a swizzle: every other double keeps its bits. x.w is the index.
TEST_F(Doubles, RunTimeComponentsAndSwizzledDestinations) {
  // The width also tells ExpectResult whether to read a second register; entries of expected past
  // it are not compared.
  struct Case {
    const char* body;
    int width;          // doubles in result
    double expected[4];  // for x = (10, 20, 30, k), per k below
    int k;
  };
  // The index runs over all four positions when reading, so both registers and both pairs are
  // reached. In the wzx case the source is (10.5, 20.5, 30.5), which goes to w, z and x in that
  // order, while y keeps 20: the result is (30.5, 20, 20.5, 10.5). In the zy case k = 9 lands in z
  // and 10 in y.
  const Case cases[] = {
      {"dvec4 v = dvec4(x) * 1.5lf; double result = v[x.w];", 1, {15}, 0},
      {"dvec4 v = dvec4(x) * 1.5lf; double result = v[x.w];", 1, {30}, 1},
      {"dvec4 v = dvec4(x) * 1.5lf; double result = v[x.w];", 1, {45}, 2},
      {"dvec4 v = dvec4(x) * 1.5lf; double result = v[x.w];", 1, {4.5}, 3},
      {"dvec3 v = dvec3(x.xyz) + dvec3(0.25lf); double result = v[x.w];", 1, {30.25}, 2},
      {"dvec4 result = dvec4(x) * 1.5lf; result[x.w] = 0.125lf;", 4, {15, 0.125, 45, 1.5}, 1},
      {"dvec4 result = dvec4(x) * 1.5lf; result[x.w] = 0.125lf;", 4, {15, 30, 45, 0.125}, 3},
      {"dvec3 result = dvec3(x.xyz); result[x.w] = -2.5lf;", 3, {10, 20, -2.5}, 2},
      {"dvec3 result = dvec3(x.xyz); result[x.w] = -2.5lf;", 3, {-2.5, 20, 30}, 0},
      {"dvec4 result = dvec4(x); result.wzx = dvec3(x.xyz) + dvec3(0.5lf);", 4, {30.5, 20, 20.5, 10.5}, 7},
      {"dvec3 result = dvec3(x.xyz); result.zy = dvec2(x.wx);", 3, {10, 10, 9}, 9},
      {"dvec2 result = dvec2(x.xy); result.y = double(x.z) * 0.5lf;", 2, {10, 15}, 0},
  };
  for (const Case& c : cases) ExpectResult(c.body, c.k, c.width, c.expected);
}

// Double matrices from a scalar, a matrix and lists, columns read back;
// a negated argument keeps its sign once.
TEST_F(Doubles, MatrixConstructors) {
  struct Case {
    const char* body;
    int width;
    double expected[4];
  };
  // x is (10, 20, 30, 7) in every case, which makes the run-time index x.w - 6 equal to 1.
  const int k = 7;
  // A scalar fills the diagonal, so column 1 of dmat3(10) is (0, 10, 0). A smaller matrix is
  // completed from the identity, giving (0, 0, 1) for column 2, and a larger one is cut to its
  // upper left part. Lists fill column by column: for the dmat2x3, 10, 20 and 30 make up column 0
  // and (7, 30, 20) column 1.
  const Case cases[] = {
      {"dmat2 m = dmat2(dvec2(x.xy), dvec2(x.zw)); dvec2 result = m[1];", 2, {30, 7}},
      {"dmat3 m = dmat3(double(x.x)); dvec3 result = m[1];", 3, {0, 10, 0}},
      {"dmat2 s = dmat2(dvec2(x.xy), dvec2(x.zw)); dmat3 m = dmat3(s); dvec3 result = m[1];", 3, {30, 7, 0}},
      {"dmat2 s = dmat2(dvec2(x.xy), dvec2(x.zw)); dmat3 m = dmat3(s); dvec3 result = m[2];", 3, {0, 0, 1}},
      {"dmat3 b = dmat3(dvec3(x.xyz), dvec3(x.yzw), dvec3(x.zwx)); dmat2 m = dmat2(b); dvec2 result = m[1];", 2,
       {20, 30}},
      {"dmat2x3 m = dmat2x3(dvec2(x.xy), double(x.z), dvec3(x.wzy)); dvec3 result = m[1];", 3, {7, 30, 20}},
      {"dmat4 m = dmat4(dvec4(x), dvec4(x.yzwx), dvec4(x.zwxy), dvec4(x.wxyz)); dvec4 result = m[3];", 4,
       {7, 10, 20, 30}},
      {"dvec4 v = dvec4(x); dmat2 m = dmat2(-v.wz, v.yx); dvec2 result = m[0];", 2, {-7, -30}},
      {"dvec4 v = dvec4(x); dvec2 result = -v.zx;", 2, {-30, -10}},
      {"dvec3 a[2]; a[0] = dvec3(x.xyz); a[1] = dvec3(x.yzw); dvec2 result = a[1].zx;", 2, {7, 20}},
      {"dvec3 a[2]; a[0] = dvec3(x.xyz); a[1] = dvec3(x.yzw); dvec2 result = a[x.w - 6].zx;", 2, {7, 20}},
      {"dvec3 a[2]; a[0] = dvec3(x.xyz); a[1] = dvec3(x.yzw); a[1].zx = dvec2(1.5lf, 2.5lf); dvec3 result = a[1];", 3,
       {2.5, 30, 1.5}},
      {"dmat3 a[2]; a[1] = dmat3(double(x.x)); dvec2 result = a[1][1].yx;", 2, {10, 0}},
  };
  for (const Case& c : cases) ExpectResult(c.body, k, c.width, c.expected);
}

// A write through a run-time index into a dvec3: one iadd, then one
// cmov_logical per register of the vector.
TEST_F(Doubles, RunTimeComponentWriteShape) {
  // Checks the emitted text, not a computed value, so a change in how such writes are generated
  // shows here even if the results stay right.
  TranslateStage stage(kStageVertex);
  stage.translatorFlags.nativeDoubles = 1;
  Run(stage, "#version 400\nin ivec4 x;\nvoid main() { dvec3 v = dvec3(x.xyz); v[x.w] = 1.0lf; }\n");
  const std::string text = Text(stage);
  // Each pattern starts with a newline and ends with a space, so it matches a whole opcode at the
  // start of a line and not part of a longer name.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\niadd "), 1u) << text;
  // A dvec3 takes two registers, hence two conditional moves.
  EXPECT_EQ(count("\ncmov_logical "), 2u) << text;
}

// A double matrix uniform m (columns x rows) set on the evaluator, and a
// double matrix result read back: column c, row r at register c * (1 or 2)
// + r / 2, pair r % 2.
struct DoubleMatrix {
  int columns, rows;
  double at[4][4];  // [column][row]
  // Store and Load share this stride, so a matrix written by one is read back in the same layout
  // by the other.
  int PerColumn() const { return rows > 2 ? 2 : 1; }
  // Row 2 of column 1 in a three-row matrix goes to base + 1 * 2 + 1, first pair.
  void Store(IlEvaluator& eval, uint32_t type, int32_t base) const {
    for (int c = 0; c < columns; ++c)
      for (int r = 0; r < rows; ++r)
        IlEvaluator::SetDouble(eval.Reg(type, static_cast<uint32_t>(base + c * PerColumn() + r / 2)),
                               static_cast<size_t>(r % 2), at[c][r]);
  }
  // The shape comes from the caller, since registers carry none. A wrong row count would change
  // the stride and read other registers.
  static DoubleMatrix Load(IlEvaluator& eval, uint32_t type, uint32_t base, int columns, int rows) {
    DoubleMatrix m{columns, rows, {}};
    for (int c = 0; c < columns; ++c)
      for (int r = 0; r < rows; ++r)
        m.at[c][r] = IlEvaluator::AsDouble(eval.Reg(type, base + static_cast<uint32_t>(c * m.PerColumn() + r / 2)),
                                           static_cast<size_t>(r % 2));
    return m;
  }
};

// Expands along the first listed column: each entry is multiplied by the determinant of the
// remaining rows and columns, with alternating signs. For n = 2 this is at[0][0] * at[1][1] -
// at[0][1] * at[1][0]. Rows and columns are index lists, so no smaller matrix is copied; n must be
// 1 to 4.
double Det(const DoubleMatrix& m, int n, const int* rows, const int* columns) {
  if (n == 1) return m.at[columns[0]][rows[0]];
  double sum = 0;
  for (int k = 0; k < n; ++k) {
    int rest[4], at = 0;
    for (int j = 0; j < n; ++j)
      if (j != k) rest[at++] = rows[j];
    sum += (k % 2 == 0 ? 1 : -1) * m.at[columns[0]][rows[k]] * Det(m, n - 1, rest, columns + 1);
  }
  return sum;
}

// determinant, inverse and transpose of double matrices with the chip's
// doubles, negated operands among them, against C++: the inverse times the
// matrix is the identity.
TEST_F(Doubles, MatrixFunctions) {
  const int order[4] = {0, 1, 2, 3};
  for (int n : {2, 3, 4}) {
    DoubleMatrix m{n, n, {}};
    // The entries are not symmetric, so swapped columns and rows show: at[1][0] is 1.0 and
    // at[0][1] is 0.25. The diagonal gets 4 more, as in at[1][1] = 4 + 1 - 0.25 + 1 = 5.75.
    for (int c = 0; c < n; ++c)
      for (int r = 0; r < n; ++r) m.at[c][r] = (c == r ? 4.0 : 0.0) + 0.5 * (c + 1) - 0.25 * r * r + (c * r % 3);
    const double det = Det(m, n, order, order);
    for (const bool negate : {false, true}) {
      const std::string size = std::to_string(n), operand = negate ? "-m" : "m";
      for (const std::string function : {"determinant", "inverse", "transpose"}) {
        SCOPED_TRACE(function + "(" + operand + ") of dmat" + size);
        TranslateStage stage(kStageVertex);
        stage.translatorFlags.nativeDoubles = 1;
        // The determinant is a scalar, while the other two give a matrix of the operand's size.
        const std::string resultType = function == "determinant" ? "double" : "dmat" + size;
        const std::string source = "#version 400\nuniform dmat" + size + " m;\nvoid main() { " + resultType +
                                   " result = " + function + "(" + operand + "); }\n";
        ASSERT_EQ(Translate(stage, source), 1) << stage.messages.InfoLog();
        const std::string text = Text(stage);
        const GLSymbol* u = stage.symbolTables.uniformSymbols["m"];
        ASSERT_NE(u, nullptr);
        IlEvaluator eval;
        const uint32_t type = static_cast<uint32_t>(u->GetILRegisterType());
        // The plain m is stored even for the negated operand; the minus sign is in the shader
        // source.
        m.Store(eval, type, u->registerNumber);
        ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error << "\n" << text;
        const auto [rtype, reg] = Target(*Find(stage, "result"));
        const double sign = negate ? -1.0 : 1.0;
        if (function == "determinant") {
          // Negating an n by n matrix multiplies its determinant by -1 once per row, so the sign
          // flips for n = 3 and stays for 2 and 4.
          const double expected = (n % 2 == 1 ? sign : 1.0) * det;
          // The shader may add its products in another order than Det, so the comparison allows a
          // rounding error relative to the determinant.
          EXPECT_NEAR(IlEvaluator::AsDouble(eval.Reg(rtype, reg), 0), expected, 1e-12 * std::fabs(det)) << text;
          // A scalar result has no columns to load.
          continue;
        }
        const DoubleMatrix got = DoubleMatrix::Load(eval, rtype, reg, n, n);
        for (int c = 0; c < n; ++c)
          for (int r = 0; r < n; ++r) {
            if (function == "transpose") {
              // Moving and negating doubles does not round, so equality is exact here.
              EXPECT_EQ(got.at[c][r], sign * m.at[r][c]) << c << " " << r << "\n" << text;
              continue;
            }
            // (inverse(sign m) * sign m)[c][r]
            double product = 0;
            // The sign goes on the matrix entry as well, so the product is the identity for -m
            // too. Entry [c][r] sums row r of the inverse against column c of the matrix.
            for (int k = 0; k < n; ++k) product += got.at[k][r] * sign * m.at[c][k];
            EXPECT_NEAR(product, c == r ? 1.0 : 0.0, 1e-12) << c << " " << r << "\n" << text;
          }
        if (function == "inverse" && n == 3) {
          // One divide is expected for each of the nine entries of the 3 by 3 inverse. The newline
          // in the pattern counts opcodes at the start of a line.
          size_t divides = 0;
          for (size_t at = text.find("\nddiv"); at != std::string::npos; at = text.find("\nddiv", at + 1)) ++divides;
          EXPECT_EQ(divides, 9u) << text;
        }
      }
    }
  }
  // A non-square transpose moves each double across.
  TranslateStage stage(kStageVertex);
  stage.translatorFlags.nativeDoubles = 1;
  ASSERT_EQ(Translate(stage, "#version 400\nuniform dmat2x3 m;\nvoid main() { dmat3x2 result = transpose(m); }\n"), 1)
      << stage.messages.InfoLog();
  const std::string text = Text(stage);
  // The inner lists are columns: two of them, with three rows each.
  DoubleMatrix m{2, 3, {{1.5, -2.0, 3.25}, {4.0, 5.5, -6.75}}};
  IlEvaluator eval;
  const GLSymbol* u = stage.symbolTables.uniformSymbols["m"];
  m.Store(eval, static_cast<uint32_t>(u->GetILRegisterType()), u->registerNumber);
  ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error << "\n" << text;
  const auto [rtype, reg] = Target(*Find(stage, "result"));
  // The strides differ here: the source takes two registers per column, the result one. A
  // transpose that kept the source's stride would put its last columns in the wrong registers.
  const DoubleMatrix got = DoubleMatrix::Load(eval, rtype, reg, 3, 2);
  // Column 2, row 0 of the result is column 0, row 2 of the source, which is 3.25.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 2; ++r) EXPECT_EQ(got.at[c][r], m.at[r][c]) << c << " " << r << "\n" << text;
}

// Without the chip's doubles a double determinant or inverse reports 18; a
// transpose only moves words and still translates.
TEST_F(Doubles, MatrixFunctionsNeedTheChipsDoubles) {
  // These stages leave nativeDoubles as the stage sets it up, unlike the tests above, which turn
  // it on.
  for (const std::string function : {"determinant", "inverse"}) {
    TranslateStage stage(kStageVertex);
    const std::string type = function == "determinant" ? "double" : "dmat3";
    EXPECT_EQ(Translate(stage, "#version 400\nuniform dmat3 m;\nvoid main() { " + type + " r = " + function + "(m); }\n"),
              0);
    // Looks for the error number, so a failure for another reason, such as a syntax error in the
    // source, does not pass.
    EXPECT_NE(stage.messages.InfoLog().find("error(#18)"), std::string::npos) << stage.messages.InfoLog();
  }
  TranslateStage stage(kStageVertex);
  EXPECT_EQ(Translate(stage, "#version 400\nuniform dmat3 m;\nvoid main() { dmat3 r = transpose(m); }\n"), 1)
      << stage.messages.InfoLog();
}

// Products with non-square double matrices, each way round.
TEST_F(Doubles, NonSquareMatrixProducts) {
  struct Shape {
    int columns, rows;
  };
  // In dmatCxR the column count comes first, so Shape{2, 3} is two columns of three rows. Shapes
  // with two rows use one register per column, the others two.
  for (const Shape& shape : {Shape{2, 3}, Shape{3, 2}, Shape{2, 4}, Shape{4, 2}, Shape{3, 4}, Shape{4, 3}}) {
    for (const bool vectorFirst : {true, false}) {
      const std::string type = "dmat" + std::to_string(shape.columns) + "x" + std::to_string(shape.rows);
      // v * m takes a vector as long as a column and gives one component per column; m * v is the
      // reverse. For dmat2x3, v * m turns a dvec3 into a dvec2, and m * v a dvec2 into a dvec3.
      const int in = vectorFirst ? shape.rows : shape.columns, out = vectorFirst ? shape.columns : shape.rows;
      SCOPED_TRACE(type + (vectorFirst ? " v * m" : " m * v"));
      TranslateStage stage(kStageVertex);
      stage.translatorFlags.nativeDoubles = 1;
      const std::string source = "#version 400\nuniform dvec" + std::to_string(in) + " v;\nuniform " + type +
                                 " m;\nvoid main() { dvec" + std::to_string(out) +
                                 " result = " + (vectorFirst ? "v * m" : "m * v") + "; }\n";
      ASSERT_EQ(Translate(stage, source), 1) << stage.messages.InfoLog();
      const std::string text = Text(stage);
      const GLSymbol* v = stage.symbolTables.uniformSymbols["v"];
      const GLSymbol* mu = stage.symbolTables.uniformSymbols["m"];
      ASSERT_TRUE(v != nullptr && mu != nullptr);
      IlEvaluator eval;
      // One register type serves both uniforms, as both are stored through it below.
      const uint32_t type32 = static_cast<uint32_t>(v->GetILRegisterType());
      DoubleMatrix m{shape.columns, shape.rows, {}};
      for (int c = 0; c < shape.columns; ++c)
        for (int r = 0; r < shape.rows; ++r) m.at[c][r] = c * 4 + r + 0.25;
      m.Store(eval, type32, mu->registerNumber);
      double vv[4] = {};
      // The vector has as many components as the product consumes, which for a non-square matrix
      // differs from the count checked at the end.
      for (int k = 0; k < in; ++k) {
        vv[k] = 1.5 - 2 * k;
        IlEvaluator::SetDouble(eval.Reg(type32, static_cast<uint32_t>(v->registerNumber + k / 2)),
                               static_cast<size_t>(k % 2), vv[k]);
      }
      ASSERT_TRUE(eval.Run(stage.literals, stage.instructions)) << eval.error << "\n" << text;
      const auto [rtype, reg] = Target(*Find(stage, "result"));
      for (int k = 0; k < out; ++k) {
        double expected = 0;
        // The sum runs over the input length and k over the output length; exchanging them would
        // read entries outside the matrix's shape. The values are exact in double, so the result
        // is compared for equality.
        for (int i = 0; i < in; ++i) expected += vectorFirst ? vv[i] * m.at[k][i] : m.at[i][k] * vv[i];
        EXPECT_EQ(IlEvaluator::AsDouble(eval.Reg(rtype, reg + static_cast<uint32_t>(k / 2)), static_cast<size_t>(k % 2)),
                  expected)
            << k << "\n" << text;
      }
    }
  }
}

}  // namespace
}  // namespace orv::SCL
