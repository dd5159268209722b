// Angle, trigonometric, exponential, common, geometric, matrix,
// vector-relational and noise functions, with their 64-bit float overloads
// and the non-standard "rcp", "truncate", "mul" and "log10".
#include "glsl/builtins/generators.h"

namespace orv::glsl::builtins {

namespace {

// Extension indexes, not masks: ExtBit turns 29 into the bit 1 << 29 for a gate, while VersionIf
// takes the plain index.
constexpr int kExtFp64 = 29;
constexpr int kExtGpu13 = 13;

// The gates shared by the generators below, worked out once per build because d and d13 depend on
// the chip.
struct Gates {
  Gate none;
  Gate d;     // fp64: core from 400 only on chips that support it
  Gate d13;   // like d, also reachable through extension 13
  Gate d400;  // fp64, core from 400 whatever the chip
};

// With extension 29 supported, v is 400 and d becomes {bit 29, 400}; without it, v is
// kExtensionOnlyVersion. Extension 13 only adds its bit to the mask of d13 and has no say in the
// version, which follows extension 29 alone.
Gates MakeGates(const BuiltInBuilder& b) {
  const int32_t v = b.VersionIf(kExtFp64, 400, TSymbol::kExtensionOnlyVersion);
  return {kNoGate, ExtGate(ExtBit(kExtFp64), v), ExtGate(ExtBit(kExtFp64) | ExtBit(kExtGpu13), v),
          ExtGate(ExtBit(kExtFp64), 400)};
}

// Declares the functions whose signatures follow one component count n, called for 1 to 4. At n =
// 1 the vector and scalar shapes are equal, so an overload pair such as mod(x, y) with a full and
// a scalar y has one signature: Function refuses the second and returns false, which is ignored
// here. The first declaration, with its gate, is the one that stays, so the order inside a pair
// matters.
void SizeBlock(BuiltInBuilder& b, const Gates& g, int n) {
  const Ty f = FloatN(n), d = DoubleN(n), i = IntN(n), u = UIntN(n), bv = BoolN(n);
  const Ty f1 = FloatN(1), d1 = DoubleN(1), i1 = IntN(1), u1 = UIntN(1);

  b.Function("radians", f, {In("degrees", f)});
  b.Function("degrees", f, {In("radians", f)});
  b.Function("rcp", f, {In("x", f)});
  b.Function("inversesqrt", f, {In("x", f)});
  for (const char* name : {"sin", "cos", "tan", "asin", "acos"}) b.Function(name, f, {In("x", f)});
  b.Function("atan", f, {In("y_over_x", f)});
  b.Function("atan", f, {In("y", f), In("x", f)});
  for (const char* name : {"sinh", "cosh", "tanh", "asinh", "acosh", "atanh"}) b.Function(name, f, {In("x", f)});
  b.Function("pow", f, {In("x", f), In("y", f)});
  for (const char* name : {"exp", "exp2", "log", "log2", "sqrt"}) b.Function(name, f, {In("x", f)});
  b.Function("inversesqrt", f, {In("x", f)});

  for (const char* name : {"abs", "sign"}) {
    b.Function(name, d, {In("x", d)}, g.d);
    b.Function(name, f, {In("x", f)});
    b.Function(name, i, {In("x", i)});
  }
  for (const char* name : {"floor", "ceil"}) {
    b.Function(name, d, {In("x", d)}, g.d);
    b.Function(name, f, {In("x", f)});
  }
  // Takes d13 where its neighbours take d, so the double overload can also be reached through
  // extension 13.
  b.Function("fract", d, {In("x", d)}, g.d13);
  b.Function("fract", f, {In("x", f)});

  b.Function("mod", d, {In("x", d), In("y", d)}, g.d);
  b.Function("mod", d, {In("x", d), In("y", d1)}, g.d);
  b.Function("mod", f, {In("x", f), In("y", f)});
  b.Function("mod", f, {In("x", f), In("y", f1)});

  b.Function("modf", d, {In("x", d), Out("i", d)}, g.d);
  b.Function("modf", f, {In("x", f), Out("i", f)});

  // Gate of the overload with two full operands: d for min, d400 for max. At n = 1 the scalar-y
  // overload after it has the same signature and is refused, so max(double, double) keeps d400; at
  // n = 2 max(dvec2, dvec2) has d400 and max(dvec2, double) has d.
  const Gate minMaxFirst[2] = {g.d, g.d400};
  const char* const minMax[2] = {"min", "max"};
  for (int k = 0; k < 2; ++k) {
    const char* name = minMax[k];
    b.Function(name, d, {In("x", d), In("y", d)}, minMaxFirst[k]);
    b.Function(name, d, {In("x", d), In("y", d1)}, g.d);
    b.Function(name, f, {In("x", f), In("y", f)});
    b.Function(name, i, {In("x", i), In("y", i)});
    b.Function(name, u, {In("x", u), In("y", u)});
    b.Function(name, f, {In("x", f), In("y", f1)});
    b.Function(name, i, {In("x", i), In("y", i1)});
    b.Function(name, u, {In("x", u), In("y", u1)});
  }

  // Each row pairs the full shape t with the scalar s of the same basic type. For n = 3 the float
  // row gives clamp(vec3, vec3, vec3) and clamp(vec3, float, float); for n = 1 both are the same
  // signature and the first stays.
  const struct {
    Ty t, s;
    Gate gate;
  } clampTypes[4] = {{d, d1, g.d}, {f, f1, g.none}, {i, i1, g.none}, {u, u1, g.none}};
  for (const auto& c : clampTypes) {
    b.Function("clamp", c.t, {In("x", c.t), In("minVal", c.t), In("maxVal", c.t)}, c.gate);
    b.Function("clamp", c.t, {In("x", c.t), In("minVal", c.s), In("maxVal", c.s)}, c.gate);
  }

  // Same pairing for the functions that exist for floating types only; mix, step and smoothstep
  // all walk it.
  const struct {
    Ty t, s;
    Gate gate;
  } floatTypes[2] = {{d, d1, g.d}, {f, f1, g.none}};
  for (const auto& c : floatTypes) {
    b.Function("mix", c.t, {In("x", c.t), In("y", c.t), In("a", c.t)}, c.gate);
    b.Function("mix", c.t, {In("x", c.t), In("y", c.t), In("a", c.s)}, c.gate);
    // The selector is a bool vector of n components, so this overload stays distinct from the two
    // above even at n = 1.
    b.Function("mix", c.t, {In("x", c.t), In("y", c.t), In("a", bv)}, c.gate);
  }
  for (const auto& c : floatTypes) {
    b.Function("step", c.t, {In("edge", c.t), In("x", c.t)}, c.gate);
    // Here the scalar is the first operand and the result takes its shape from x, the second.
    b.Function("step", c.t, {In("edge", c.s), In("x", c.t)}, c.gate);
  }
  for (const auto& c : floatTypes) {
    b.Function("smoothstep", c.t, {In("edge0", c.t), In("edge1", c.t), In("x", c.t)}, c.gate);
    b.Function("smoothstep", c.t, {In("edge0", c.s), In("edge1", c.s), In("x", c.t)}, c.gate);
  }

  b.Function("truncate", f, {In("x", f)});
  b.Function("trunc", d, {In("x", d)}, g.d400);
  b.Function("trunc", f, {In("x", f)});
  for (const char* name : {"round", "roundEven"}) {
    b.Function(name, d, {In("x", d)}, g.d);
    b.Function(name, f, {In("x", f)});
  }
  // The result is a bool vector of n components for the double overload as well; only the operand
  // changes with the precision.
  for (const char* name : {"isnan", "isinf"}) {
    b.Function(name, bv, {In("x", d)}, g.d);
    b.Function(name, bv, {In("x", f)});
  }

  // length, distance and dot reduce their operands to one scalar of the same precision, whatever n
  // is, while the functions after them return the full shape.
  b.Function("length", f1, {In("x", f)});
  b.Function("length", d1, {In("x", d)}, g.d);
  b.Function("distance", f1, {In("p0", f), In("p1", f)});
  b.Function("distance", d1, {In("p0", d), In("p1", d)}, g.d);
  b.Function("dot", f1, {In("x", f), In("y", f)});
  b.Function("dot", d1, {In("x", d), In("y", d)}, g.d);
  b.Function("normalize", f, {In("x", f)});
  b.Function("normalize", d, {In("x", d)}, g.d);
  b.Function("faceforward", f, {In("N", f), In("I", f), In("Nref", f)});
  b.Function("faceforward", d, {In("N", d), In("I", d), In("Nref", d)}, g.d);
  b.Function("reflect", f, {In("I", f), In("N", f)});
  b.Function("reflect", d, {In("I", d), In("N", d)}, g.d);
  // eta is a single scalar at every n, unlike the two vectors before it.
  b.Function("refract", f, {In("I", f), In("N", f), In("eta", f1)});
  b.Function("refract", d, {In("I", d), In("N", d), In("eta", d1)}, g.d);

  // The digit in the name sets the result size and n sets the operand: at n = 2, noise3 takes a
  // vec2 and returns a vec3. The four calls of this function together declare sixteen noise
  // entries.
  const char* const noise[4] = {"noise1", "noise2", "noise3", "noise4"};
  for (int k = 0; k < 4; ++k) b.Function(noise[k], FloatN(k + 1), {In("x", f)});

  // The exponent is an int vector with as many components as x, written by frexp through its out
  // parameter and read by ldexp. These three names get only double overloads in this block.
  b.Function("frexp", d, {In("x", d), Out("exp", i)}, g.d);
  b.Function("ldexp", d, {In("x", d), In("exp", i)}, g.d);
  b.Function("fma", d, {In("a", d), In("b", d), In("c", d)}, g.d);
}

// Holds the entries whose shapes do not follow a single n, so it runs once per build, outside the
// size loop.
void MatrixFunctions(BuiltInBuilder& b, const Gates& g) {
  b.Function("cross", FloatN(3), {In("x", FloatN(3)), In("y", FloatN(3))});
  b.Function("cross", DoubleN(3), {In("x", DoubleN(3)), In("y", DoubleN(3))}, g.d);

  for (const MatShape& m : kMatShapes) {
    const Ty t = MatOf(kTypeDouble, m.cols, m.rows);
    b.Function("matrixCompMult", t, {In("x", t), In("y", t)}, g.d);
  }
  for (const MatShape& m : kMatShapes) {
    const Ty t = MatOf(kTypeFloat, m.cols, m.rows);
    b.Function("matrixCompMult", t, {In("x", t), In("y", t)});
  }

  // MatOf takes columns first, so passing rows and columns swapped gives the transposed result.
  // For the shape {2, 3} the argument is a mat2x3 and the result a mat3x2.
  for (const MatShape& m : kMatShapes) {
    b.Function("transpose", MatOf(kTypeFloat, m.rows, m.cols), {In("m", MatOf(kTypeFloat, m.cols, m.rows))});
    b.Function("transpose", MatOf(kTypeDouble, m.rows, m.cols), {In("m", MatOf(kTypeDouble, m.cols, m.rows))},
               g.d13);
  }

  // {rows, columns}: x has `rows` components, y has `columns`.
  constexpr int kOuter[9][2] = {{2, 2}, {3, 3}, {4, 4}, {3, 2}, {2, 3}, {4, 2}, {2, 4}, {4, 3}, {3, 4}};
  // The pair is rows first, the reverse of kMatShapes, and is swapped again for MatOf. For {3, 2},
  // x is a vec3, y a vec2 and the result a matrix of 2 columns and 3 rows, mat2x3.
  for (const auto& rc : kOuter) {
    const int r = rc[0], c = rc[1];
    b.Function("outerProduct", MatOf(kTypeDouble, c, r), {In("x", DoubleN(r)), In("y", DoubleN(c))}, g.d);
    b.Function("outerProduct", MatOf(kTypeFloat, c, r), {In("x", FloatN(r)), In("y", FloatN(c))});
  }

  // Reinterprets two 32-bit words as one 64-bit float and back, so it exists for one shape only.
  b.Function("packDouble2x32", DoubleN(1), {In("v", UIntN(2))}, g.d);
  b.Function("unpackDouble2x32", UIntN(2), {In("v", DoubleN(1))}, g.d);
}

// Starts at two components, since scalars are compared with the language's operators. Each
// function gives one bool per component, so the result is a bool vector of the operands' size.
void VectorRelational(BuiltInBuilder& b, const Gates& g, int n) {
  const Ty bv = BoolN(n);
  for (const char* name : {"lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual"}) {
    for (Ty t : {FloatN(n), IntN(n), UIntN(n)}) b.Function(name, bv, {In("x", t), In("y", t)});
    b.Function(name, bv, {In("x", DoubleN(n)), In("y", DoubleN(n))}, g.d13);
  }
  // Equality is also defined for bool vectors, which have no ordering, hence the fourth operand
  // type here.
  for (const char* name : {"equal", "notEqual"}) {
    for (Ty t : {FloatN(n), IntN(n), UIntN(n), BoolN(n)}) b.Function(name, bv, {In("x", t), In("y", t)});
    b.Function(name, bv, {In("x", DoubleN(n)), In("y", DoubleN(n))}, g.d13);
  }
  // any and all fold the vector into one bool, while not keeps its size.
  b.Function("any", BoolN(1), {In("x", bv)});
  b.Function("all", BoolN(1), {In("x", bv)});
  b.Function("not", bv, {In("x", bv)});
}

// Declares float overloads only, all without a gate. The shapes follow linear algebra: the columns
// of x must match the rows of y.
void Mul(BuiltInBuilder& b) {
  const Ty f1 = FloatN(1);
  auto mat = [](int cols, int rows) { return MatOf(kTypeFloat, cols, rows); };
  for (const MatShape& m : kMatShapes) b.Function("mul", mat(m.cols, m.rows), {In("x", f1), In("y", mat(m.cols, m.rows))});
  for (const MatShape& m : kMatShapes) b.Function("mul", mat(m.cols, m.rows), {In("x", mat(m.cols, m.rows)), In("y", f1)});
  b.Function("mul", f1, {In("x", f1), In("y", f1)});
  for (int n = 2; n <= 4; ++n) b.Function("mul", FloatN(n), {In("x", f1), In("y", FloatN(n))});
  for (int n = 2; n <= 4; ++n) b.Function("mul", FloatN(n), {In("x", FloatN(n)), In("y", f1)});
  // Two vectors of equal size give a scalar, the shape of a dot product, not a product by
  // component.
  for (int n = 2; n <= 4; ++n) b.Function("mul", f1, {In("x", FloatN(n)), In("y", FloatN(n))});
  // x stands to the left as a row vector, so it needs one component per matrix row and the result
  // has one per column: vec3 times mat2x3 gives vec2.
  for (const MatShape& m : kMatShapes)
    b.Function("mul", FloatN(m.cols), {In("x", FloatN(m.rows)), In("y", mat(m.cols, m.rows))});
  // The mirrored case with a column vector on the right: mat2x3 times vec2 gives vec3.
  for (const MatShape& m : kMatShapes)
    b.Function("mul", FloatN(m.rows), {In("x", mat(m.cols, m.rows)), In("y", FloatN(m.cols))});
  // k is the inner dimension that both operands share, as the columns of x and the rows of y. For
  // r = 2, k = 3, c = 4, a mat3x2 times a mat4x3 gives a mat4x2. The loops give 27 overloads.
  for (int r = 2; r <= 4; ++r)
    for (int k = 2; k <= 4; ++k)
      for (int c = 2; c <= 4; ++c) b.Function("mul", mat(c, r), {In("x", mat(k, r)), In("y", mat(c, k))});
}

// Covers the four float sizes and then the nine matrix shapes, here in row-major loop order
// instead of that of kMatShapes. Argument and result have the same shape.
void Log10(BuiltInBuilder& b) {
  for (int n = 1; n <= 4; ++n) b.Function("log10", FloatN(n), {In("x", FloatN(n))});
  for (int r = 2; r <= 4; ++r)
    for (int c = 2; c <= 4; ++c) b.Function("log10", MatOf(kTypeFloat, c, r), {In("x", MatOf(kTypeFloat, c, r))});
}

}  // namespace

// Needs a pushed level in the builder's stack and a current pool, both set up by the caller before
// the generators run. The gates are made first because the size, matrix and relational parts all
// share them.
void BuildBuiltInCommonFunctions(BuiltInBuilder& b) {
  const Gates g = MakeGates(b);
  for (int n = 1; n <= 4; ++n) SizeBlock(b, g, n);
  MatrixFunctions(b, g);
  for (int n = 2; n <= 4; ++n) VectorRelational(b, g, n);
  Mul(b);
  Log10(b);
}

}  // namespace orv::glsl::builtins
