/*
 * Writes random GLSL programs from a byte string or a seed, shaped so that two correct
 * implementations should compute nearly the same outputs. Choices turns the input into decisions;
 * Generator::Run uses them to pick a version and stage, declare globals, then write functions and
 * main as text. Statements draw on a budget and expressions on a depth limit, so generation ends.
 * Alongside the text it tracks variables, scopes, loop and branch nesting, and which values carry
 * a large rounding error, and it keeps such values away from operations that would magnify them.
 */
#include "tests/glslgen/glsl_generator.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <string>
#include <vector>

namespace orv::glslgen {
namespace {

// ---- Choices: the input's bytes, then a generator seeded by them ----------

class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size, std::uint64_t seed) : data_(data), size_(size), state_(seed) {}

  // A value in [0, bound); 0 when bound is 0 or 1.
  std::uint32_t Below(std::uint32_t bound) {
    // A forced choice reads no byte, so options that leave a single possibility do not use up
    // input.
    if (bound <= 1) return 0;
    std::uint32_t v = NextByte();
    // One byte covers bounds up to 256; a larger bound takes two, the first as the high byte,
    // which reaches up to 65536.
    if (bound > 256) v = v << 8 | NextByte();
    // The remainder favours small values a little: with bound 100, the values 0 to 55 come from
    // three byte values each and 56 to 99 from two.
    return v % bound;
  }
  bool Chance(std::uint32_t percent) { return Below(100) < percent; }
  // An index into the weights, each chosen in proportion to its weight.
  std::size_t Weighted(std::initializer_list<int> weights) {
    // Entries with weight 0 are never picked but keep their position, so callers can switch a case
    // off without renumbering the others. With {20, 0, 5} the total is 25; a pick of 22 drops to 2
    // after the first entry, passes the second and lands on index 2.
    int total = 0;
    for (int w : weights) total += std::max(w, 0);
    // With every weight at 0 the answer is index 0, and no byte is read.
    if (total == 0) return 0;
    int pick = static_cast<int>(Below(static_cast<std::uint32_t>(total)));
    std::size_t index = 0;
    for (int w : weights) {
      if (w > 0 && pick < w) return index;
      pick -= std::max(w, 0);
      ++index;
    }
    return 0;
  }

 private:
  std::uint8_t NextByte() {
    // The input is used up first, so changing one of its bytes changes the decision made there.
    // After that the seeded state supplies bytes without end, and the same input and seed still
    // give the same program.
    if (pos_ < size_) return data_[pos_++];
    // splitmix64
    state_ += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<std::uint8_t>(z ^ (z >> 31));
  }

  // Borrowed from the caller, who has to keep the bytes alive as long as this object; may be null
  // when the size is 0.
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::uint64_t state_;
};

// ---- Types -----------------------------------------------------------------

enum class Base : std::uint8_t { kFloat, kInt, kUint, kBool };

// The shape of a GLSL value. A matrix keeps its rows in size and its columns in cols, so mat2x3,
// two columns of three rows, is {kFloat, 3, 2}, and one of its columns is a vector of `size`
// components.
struct Type {
  Base base = Base::kFloat;
  std::uint8_t size = 1;  // components, or rows of a matrix
  std::uint8_t cols = 0;  // columns of a matrix; 0 otherwise
  bool IsMatrix() const { return cols != 0; }
  bool IsScalar() const { return cols == 0 && size == 1; }
  bool IsVector() const { return cols == 0 && size > 1; }
  bool operator==(const Type&) const = default;
};

Type Scalar(Base b) { return {b, 1, 0}; }
Type Vec(Base b, int n) { return {b, static_cast<std::uint8_t>(n), 0}; }
// Takes columns first, as GLSL names do, although the struct stores the rows first.
Type Mat(int cols, int rows) { return {Base::kFloat, static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(cols)}; }

std::string TypeName(Type t) {
  if (t.IsMatrix()) {
    // The short name is needed for square matrices because the versions before 1.20 know only
    // mat2, mat3 and mat4.
    if (t.cols == t.size) return "mat" + std::to_string(t.cols);
    return "mat" + std::to_string(t.cols) + "x" + std::to_string(t.size);
  }
  // Both tables are indexed by Base and have to follow the order of its enumerators.
  static constexpr const char* kScalars[] = {"float", "int", "uint", "bool"};
  static constexpr const char* kPrefixes[] = {"", "i", "u", "b"};
  const int b = static_cast<int>(t.base);
  if (t.size == 1) return kScalars[b];
  return std::string(kPrefixes[b]) + "vec" + std::to_string(t.size);
}

// ---- Built-in tables ---------------------------------------------------------

// How a built-in's argument is kept inside the domain where the result is defined.
enum class Domain : std::uint8_t { kAny, kPositive, kNonNegative, kUnit, kOpenUnit, kAtLeastOne, kExponent, kAngle,
                                   kTangent };

// One row of the table below: a function, the first GLSL version that has it, and the range its
// argument must be forced into.
struct UnaryBuiltin {
  const char* name;
  int minVersion;
  Domain domain;
};

// Component-wise float functions of one argument.
constexpr UnaryBuiltin kUnaryFloat[] = {
    {"sin", 110, Domain::kAngle},        {"cos", 110, Domain::kAngle},        {"tan", 110, Domain::kTangent},
    {"asin", 110, Domain::kUnit},        {"acos", 110, Domain::kUnit},        {"atan", 110, Domain::kAny},
    {"radians", 110, Domain::kAny},      {"degrees", 110, Domain::kAny},      {"exp", 110, Domain::kExponent},
    {"log", 110, Domain::kPositive},     {"exp2", 110, Domain::kExponent},    {"log2", 110, Domain::kPositive},
    {"sqrt", 110, Domain::kNonNegative}, {"inversesqrt", 110, Domain::kPositive}, {"abs", 110, Domain::kAny},
    {"sign", 110, Domain::kAny},         {"floor", 110, Domain::kAny},        {"ceil", 110, Domain::kAny},
    {"fract", 110, Domain::kAny},        {"normalize", 110, Domain::kPositive}, {"trunc", 130, Domain::kAny},
    {"roundEven", 130, Domain::kAny},    {"sinh", 130, Domain::kExponent},    {"cosh", 130, Domain::kExponent},
    {"tanh", 130, Domain::kAny},         {"asinh", 130, Domain::kAny},        {"acosh", 130, Domain::kAtLeastOne},
    {"atanh", 130, Domain::kOpenUnit},
};

// Wraps the text of an argument so that its value lies in the domain, whatever the expression
// computes. The wrapped forms are calls or stand in parentheses, so they can be pasted into a
// larger expression: a positive "v1" becomes "(abs(v1) + 0.125)", which keeps log and inversesqrt
// an eighth away from zero.
std::string InDomain(Domain d, const std::string& x) {
  switch (d) {
    case Domain::kAny: return x;
    case Domain::kPositive: return "(abs(" + x + ") + 0.125)";
    case Domain::kNonNegative: return "abs(" + x + ")";
    // Off the edges, where the slope of asin and acos grows without bound.
    case Domain::kUnit: return "clamp(" + x + ", -0.875, 0.875)";
    // atanh is infinite at -1 and 1, so the bounds stop short of both.
    case Domain::kOpenUnit: return "clamp(" + x + ", -0.875, 0.875)";
    case Domain::kAtLeastOne: return "(abs(" + x + ") + 1.0)";
    // Keeps exponentials moderate: exp(8) is about 2981, so several of them can be multiplied
    // before a float overflows.
    case Domain::kExponent: return "clamp(" + x + ", -8.0, 8.0)";
    // A large angle loses its fraction of a turn in the range reduction.
    case Domain::kAngle: return "clamp(" + x + ", -16.0, 16.0)";
    // Off the poles, where the slope grows without bound.
    case Domain::kTangent: return "clamp(" + x + ", -1.25, 1.25)";
  }
  return x;
}

// Functions whose result is only held to an absolute error (the levels use
// short polynomials and range reductions): tiny results carry a large
// relative error, which any product, quotient, steep function or jump after
// them magnifies past the check's bound. Their results are "noisy".
bool IsNoisy(std::string_view name) {
  // Names are matched whole. The two-argument atan and refract are noisy too, but FloatOperation
  // notes their noise itself where it writes them.
  for (std::string_view n : {"sin", "cos", "tan", "asin", "acos", "atan", "log", "log2", "sinh", "tanh", "asinh",
                             "acosh", "atanh"})
    if (name == n) return true;
  return false;
}

// Each value is exact in binary, so reading the literal adds no rounding. The decimal point
// matters, since GLSL 1.10 does not convert an integer literal to float.
const char* const kFloatLiterals[] = {"0.0", "1.0", "0.5", "2.0", "-1.0", "0.25", "-0.5", "3.0", "1.5", "-2.5",
                                      "10.0", "0.125", "-0.0625", "4.0", "100.0", "0.75"};

// ---- Variables ----------------------------------------------------------------

struct Var {
  // Pasted into expressions as it stands, so it may be more than an identifier: a block member
  // reads "b3.m4", and the scaled gl_FragCoord is a whole parenthesised product.
  std::string name;
  Type type;
  int arraySize = 0;  // 0: not an array
  // False for inputs, uniforms, constants and loop counters, which assignments and inout arguments
  // have to leave alone.
  bool writable = true;
  int limit = 0;      // a loop counter: its value stays in [0, limit)
  bool noisy = false;      // may hold a noisy result
  bool readClean = false;  // read where no noisy value may go: stays clean
  int loopDepth = 0;       // loops around its declaration
};

// What later calls need to know of a function already written. A procedure keeps the default
// result type, float, so a search by result type has to test `procedure` as well.
struct Function {
  std::string name;
  Type result;
  std::vector<Type> params;
  bool procedure = false;  // void, first parameter inout: called as a statement
  bool noisy = false;      // its result or its inout parameter may be noisy
};

// The order matches the table of type names in DeclareGlobals, which is indexed by this value.
enum class Sampler : std::uint8_t { k2D, kCube, kShadow2D };

// Builds one program as text, top down, with methods that each return a piece of source and update
// the tracking state on the way. An object is good for one Run, since names, globals and functions
// pile up in its members. It holds references to the choices and the options, so both must outlive
// it.
class Generator {
 public:
  Generator(Choices& in, const GeneratorOptions& options) : in_(in), opt_(options) {}

  GeneratedProgram Run() {
    // Has to come first: keywords, types and built-ins all depend on the version and the stage.
    PickStageAndVersion();
    budget_ = std::max(opt_.maxStatements, 1);
    std::string head = "#version " + std::to_string(version_) + "\n";
    DeclareGlobals(head);
    std::string functions;
    const int functionCount = static_cast<int>(in_.Below(static_cast<std::uint32_t>(opt_.maxFunctions) + 1));
    // Functions are written one after another and each can call only those before it, so no
    // function is used before its definition and none is recursive, which GLSL forbids.
    for (int f = 0; f < functionCount; ++f) functions += MakeFunction(f);
    std::string main = MakeMain();
    GeneratedProgram program;
    program.source = head + functions + main;
    program.stage = stage_;
    program.version = version_;
    return program;
  }

 private:
  // ---- Program frame ----

  void PickStageAndVersion() {
    static constexpr int kVersions[] = {110, 120, 130, 140, 150, 330};
    std::vector<int> versions;
    for (int v : kVersions)
      if (v >= opt_.minVersion && v <= opt_.maxVersion) versions.push_back(v);
    // A range that holds none of the known versions falls back to 1.10 and so still yields a
    // program.
    if (versions.empty()) versions.push_back(110);
    version_ = versions[in_.Below(static_cast<std::uint32_t>(versions.size()))];
    // With both stages allowed, vertex is taken on a 35 percent draw; with neither allowed the
    // stage is fragment.
    const bool vertex = opt_.vertex && (!opt_.fragment || in_.Chance(35));
    stage_ = vertex ? Stage::kVertex : Stage::kFragment;
  }

  bool Has(int version) const { return version_ >= version; }
  bool Fragment() const { return stage_ == Stage::kFragment; }

  // One counter serves all prefixes, so no two names made here are equal and no inner variable
  // hides an outer one. Scope lookups and the text search in Mentions rely on that.
  std::string NewName(const char* prefix) { return prefix + std::to_string(names_++); }

  Type RandomValueType(bool allowMatrix) {
    // Unsigned types exist from 1.30 on, and a weight of 0 keeps them out before. Vector sizes are
    // 2 + Below(3), so 2 to 4.
    switch (in_.Weighted({30, 25, 10, Has(130) ? 6 : 0, 6, allowMatrix ? 8 : 0})) {
      case 0: return Scalar(Base::kFloat);
      case 1: return Vec(Base::kFloat, 2 + static_cast<int>(in_.Below(3)));
      case 2: return in_.Chance(50) ? Scalar(Base::kInt) : Vec(Base::kInt, 2 + static_cast<int>(in_.Below(3)));
      case 3: return in_.Chance(50) ? Scalar(Base::kUint) : Vec(Base::kUint, 2 + static_cast<int>(in_.Below(3)));
      case 4: return in_.Chance(60) ? Scalar(Base::kBool) : Vec(Base::kBool, 2 + static_cast<int>(in_.Below(3)));
      default: return RandomMatrixType();
    }
  }

  Type RandomMatrixType() {
    const int c = 2 + static_cast<int>(in_.Below(3));
    // Non-square matrices came with 1.20; before that the rows have to equal the columns.
    const int r = Has(120) && in_.Chance(40) ? 2 + static_cast<int>(in_.Below(3)) : c;
    return Mat(c, r);
  }

  void DeclareGlobals(std::string& out) {
    // Before 1.30 the keywords depend on the stage: a vertex shader reads attributes, and varyings
    // join the two stages.
    const char* inKeyword = Has(130) ? "in" : (Fragment() ? "varying" : "attribute");
    const char* outKeyword = Has(130) ? "out" : "varying";
    // Stage inputs: float vectors.
    const int inputs = 1 + static_cast<int>(in_.Below(3));
    for (int i = 0; i < inputs; ++i) {
      // The trailing false makes the input read-only, as GLSL does not let a shader write to its
      // inputs.
      Var v{NewName("in"), Vec(Base::kFloat, 2 + static_cast<int>(in_.Below(3))), 0, false};
      if (in_.Chance(20)) v.type = Scalar(Base::kFloat);
      out += std::string(inKeyword) + " " + TypeName(v.type) + " " + v.name + ";\n";
      globals_.push_back(v);
    }
    // Window positions run to the hundreds; scaled exactly by 1/64 they stay
    // in the range of the other inputs (a quotient's or a dot product's
    // rounding at that size, through fract, mod or a product, grows past
    // any bound).
    if (Fragment() && in_.Chance(25))
      globals_.push_back({"(gl_FragCoord * 0.015625)", Vec(Base::kFloat, 4), 0, false});
    if (Fragment() && in_.Chance(10)) globals_.push_back({"gl_FrontFacing", Scalar(Base::kBool), 0, false});
    // Uniforms.
    const int uniforms = 1 + static_cast<int>(in_.Below(5));
    for (int i = 0; i < uniforms; ++i) {
      Var v{NewName("u"), RandomValueType(true), 0, false};
      // Arrays get 2 to 5 elements. `type` stays the element type, and readers add the index.
      if (!v.type.IsMatrix() && in_.Chance(20)) v.arraySize = 2 + static_cast<int>(in_.Below(4));
      out += "uniform " + TypeName(v.type) + " " + v.name + Dims(v) + ";\n";
      globals_.push_back(v);
    }
    // Uniform blocks are part of the language from 1.40 on.
    if (Has(140) && in_.Chance(50)) DeclareBlock(out);
    // Samplers.
    for (Sampler s : {Sampler::k2D, Sampler::kCube, Sampler::kShadow2D}) {
      // Each kind is declared at most once, so looking up a sampler by kind finds one name at
      // most.
      if (!in_.Chance(s == Sampler::k2D ? 50 : 20)) continue;
      static constexpr const char* kSamplerTypes[] = {"sampler2D", "samplerCube", "sampler2DShadow"};
      const std::string name = NewName("s");
      out += std::string("uniform ") + kSamplerTypes[static_cast<int>(s)] + " " + name + ";\n";
      samplers_.push_back({s, name});
    }
    if (in_.Chance(30)) {
      Var k{NewName("k"), Scalar(in_.Chance(70) ? Base::kFloat : Base::kInt), 0, false};
      const bool vector = opt_.constVectors && in_.Chance(50);
      // A vector constant is a float vector even when the draw above gave an int.
      if (vector) k.type = Vec(Base::kFloat, 2 + static_cast<int>(in_.Below(3)));
      // Built from Literal, not Expr, because the initialiser of a const has to be a constant
      // expression.
      out += "const " + TypeName(k.type) + " " + k.name + " = " + Literal(k.type) + ";\n";
      globals_.push_back(k);
    }
    // Stage outputs.
    if (Fragment()) {
      const int count = in_.Chance(20) ? 2 : 1;
      for (int i = 0; i < count; ++i) {
        if (!Has(130)) {
          // A shader may write gl_FragColor or gl_FragData but not both, so gl_FragColor is
          // considered only when there is a single output.
          outputs_.push_back({count == 1 && in_.Chance(70) ? "gl_FragColor" : "gl_FragData[" + std::to_string(i) + "]",
                              Vec(Base::kFloat, 4)});
          continue;
        }
        Var o{NewName("o"), Vec(Base::kFloat, 4)};
        // The location qualifier for fragment outputs needs 3.30.
        out += (Has(330) ? "layout(location = " + std::to_string(i) + ") " : std::string()) + "out vec4 " + o.name +
               ";\n";
        // Outputs stay out of globals_, which Leaf reads from, so no expression reads an output
        // back.
        outputs_.push_back(o);
      }
    } else {
      outputs_.push_back({"gl_Position", Vec(Base::kFloat, 4)});
      const int count = static_cast<int>(in_.Below(3));
      for (int i = 0; i < count; ++i) {
        Var o{NewName("o"), Vec(Base::kFloat, 1 + static_cast<int>(in_.Below(4)))};
        out += std::string(outKeyword) + " " + TypeName(o.type) + " " + o.name + ";\n";
        outputs_.push_back(o);
      }
    }
  }

  // Writes a std140 uniform block and registers its members as read-only globals. With an instance
  // name they are reached through it, and without one by their bare names.
  void DeclareBlock(std::string& out) {
    const std::string block = NewName("Block");
    const bool named = in_.Chance(50);
    const std::string instance = named ? NewName("b") : std::string();
    out += "layout(std140) uniform " + block + " {\n";
    const int members = 1 + static_cast<int>(in_.Below(4));
    for (int i = 0; i < members; ++i) {
      Type t = RandomValueType(true);
      // Bool members are turned into floats, so a block holds float, integer and matrix members
      // only.
      if (t.base == Base::kBool) t.base = Base::kFloat;
      Var v{NewName("m"), t, 0, false};
      if (!t.IsMatrix() && in_.Chance(25)) v.arraySize = 2 + static_cast<int>(in_.Below(3));
      out += "  " + TypeName(t) + " " + v.name + Dims(v) + ";\n";
      // Only after the declaration is written: inside the block the member is "m4", everywhere
      // else "b3.m4".
      if (named) v.name = instance + "." + v.name;
      globals_.push_back(v);
    }
    out += "}" + (named ? " " + instance : std::string()) + ";\n";
  }

  static std::string Dims(const Var& v) { return v.arraySize ? "[" + std::to_string(v.arraySize) + "]" : ""; }

  // ---- Functions ----

  std::string MakeFunction(int index) {
    Function f;
    f.name = "f" + std::to_string(index);
    f.procedure = in_.Chance(30);
    // A procedure's result stays the default type and is written as void.
    f.result = f.procedure ? Type{} : RandomValueType(true);
    // A procedure has one to three parameters, because the first carries its result; other
    // functions have none to two.
    const int params = (f.procedure ? 1 : 0) + static_cast<int>(in_.Below(3));
    std::vector<Var> paramVars;
    std::string text = (f.procedure ? std::string("void") : TypeName(f.result)) + " " + f.name + "(";
    for (int p = 0; p < params; ++p) {
      Var v{NewName("p"), RandomValueType(true)};
      f.params.push_back(v.type);
      text += std::string(p ? ", " : "") + (f.procedure && p == 0 ? "inout " : "") + TypeName(v.type) + " " + v.name;
      paramVars.push_back(v);
    }
    text += ")\n";
    // The parameters form the outermost scope of the body. They count as writable, since a plain
    // GLSL parameter is a local copy.
    scopes_.push_back(paramVars);
    inFunction_ = true;
    currentResult_ = f.procedure ? nullptr : &f.result;
    // The function spends a small budget of its own, and main's is put back afterwards, so many
    // functions do not leave main empty.
    const int saved = budget_;
    const int noiseBefore = noiseSources_;
    budget_ = std::max(2, opt_.maxStatements / 4);
    std::string body = "{\n";
    body += Block(1);
    if (!f.procedure) body += Indent(1) + "return " + Expr(f.result, 0) + ";\n";
    // The counter only grows, so any difference means that the body made or read something noisy.
    // This errs on the careful side: noise in a local that never reaches the result marks the
    // function too.
    f.noisy = noiseSources_ != noiseBefore;
    body += "}\n";
    budget_ = saved;
    inFunction_ = false;
    // Points at the local f, so it has to be cleared before f goes out of scope.
    currentResult_ = nullptr;
    scopes_.pop_back();
    // Registered only after its body is complete, which keeps the body from calling itself.
    functions_.push_back(f);
    return text + body;
  }

  std::string MakeMain() {
    scopes_.emplace_back();
    std::string body = "void main()\n{\n";
    body += Block(1);
    // Every output is written on every path that reaches the end.
    for (const Var& o : outputs_) body += Indent(1) + o.name + " = " + OutputValue(o.type) + ";\n";
    body += "}\n";
    // The scope must stay open until the outputs are written, because OutputValue reads main's
    // locals from the innermost scope.
    scopes_.pop_back();
    return body;
  }

  // An output value that folds in a few of main's locals, so the work reaches
  // it. The terms are summed as magnitudes: a sum of signed terms may cancel,
  // and a cancellation magnifies the rounding of a quotient, a root or a
  // geometric function in any term past the check's bound.
  std::string OutputValue(Type t) {
    bool noisy = false;
    const std::string value = Made(t, 1, noisy);
    std::vector<const Var*> locals;
    for (const Var& v : scopes_.back())
      if (v.writable || v.limit) locals.push_back(&v);
    // Up to three draws, each from the whole list, so the same local may be folded in twice.
    const int folds = std::min<int>(static_cast<int>(locals.size()), 3);
    std::string folded;
    for (int i = 0; i < folds; ++i) {
      const Var& v = *locals[in_.Below(static_cast<std::uint32_t>(locals.size()))];
      // One noisy term at most: the errors of two would add past the bound.
      if (v.noisy && noisy) continue;
      noisy = noisy || v.noisy;
      folded += " + abs(" + AsFloatVector(v, t.size) + ")";
    }
    // The magnitude is taken only when something is added; alone, the value keeps its sign.
    return folded.empty() ? value : "abs(" + value + ")" + folded;
  }

  // A variable's value as a float vector of n components.
  std::string AsFloatVector(const Var& v, int n) {
    // Brings any variable down to n float components: the first element of an array, the first
    // column of a matrix, then a conversion if it is not float. An ivec2 widened to four becomes
    // "vec4(vec2(v1), 0.5, 0.5)"; a vec4 cut to two becomes "(v1).xy".
    std::string x = v.name + (v.arraySize ? "[0]" : "");
    Type t = v.type;
    if (t.IsMatrix()) {
      x += "[0]";
      t = Vec(Base::kFloat, t.size);
    }
    if (t.base != Base::kFloat) {
      const Type f = t.size == 1 ? Scalar(Base::kFloat) : Vec(Base::kFloat, t.size);
      x = TypeName(f) + "(" + x + ")";
    }
    if (n == 1) return t.size == 1 ? x : "(" + x + ").x";
    // A single scalar in a vector constructor fills all the components.
    if (t.size == 1) return TypeName(Vec(Base::kFloat, n)) + "(" + x + ")";
    if (t.size >= n) return "(" + x + ")." + std::string("xyzw").substr(0, n);
    std::string pad;
    for (int i = t.size; i < n; ++i) pad += ", 0.5";
    return TypeName(Vec(Base::kFloat, n)) + "(" + x + pad + ")";
  }

  // ---- Statements ----

  static std::string Indent(int level) { return std::string(static_cast<std::size_t>(level) * 2, ' '); }

  // Writes one to five statements and stops early when the budget runs out, so a block can be
  // empty, which is valid GLSL. It opens no scope: Braced, Loop, MakeFunction and MakeMain do that
  // for it.
  std::string Block(int level) {
    std::string out;
    const int count = 1 + static_cast<int>(in_.Below(5));
    for (int i = 0; i < count && budget_ > 0; ++i) out += Statement(level);
    return out;
  }

  std::string Braced(int level) {
    scopes_.emplace_back();
    std::string out = "{\n" + Block(level + 1) + Indent(level) + "}";
    scopes_.pop_back();
    return out;
  }

  // The pointers reach into the scope vectors, and Declare may move what they point at, so they
  // are good only until the next declaration. Building an expression declares nothing, so
  // Assignment can hold on to its variable while it makes the value.
  std::vector<Var*> WritableVars() {
    std::vector<Var*> vars;
    for (auto& scope : scopes_)
      for (Var& v : scope)
        if (v.writable) vars.push_back(&v);
    return vars;
  }

  std::string Statement(int level) {
    // Spent before any nested block is written, so the recursion through if, loops and switch runs
    // out.
    --budget_;
    // Inside a switch a break would leave the switch and not the loop, so jumps are offered only
    // where the loop is the nearest such construct.
    const bool inLoop = loopDepth_ > 0 && !inSwitch_;
    // Kinds that the version, the stage or the surroundings do not allow get weight 0. The
    // position in this list is the case number below and the kind that Loop receives, so the three
    // have to change together.
    const std::size_t kind = in_.Weighted({
        20,                                          // 0 declaration
        20,                                          // 1 assignment
        12,                                          // 2 if/else
        8,                                           // 3 for loop
        3,                                           // 4 while loop
        3,                                           // 5 do-while loop
        inLoop ? 6 : 0,                              // 6 break / continue
        Fragment() ? 2 : 0,                          // 7 discard
        Has(130) ? 4 : 0,                            // 8 switch
        HasProcedure() ? 5 : 0,                      // 9 procedure call
        5,                                           // 10 local array
        inFunction_ && currentResult_ ? 2 : 0,       // 11 early return
    });
    const std::string pad = Indent(level);
    switch (kind) {
      case 0: {
        Var v{NewName("v"), RandomValueType(true)};
        // The initialiser is made before the variable is declared, so it cannot read the variable
        // it initialises.
        const std::string init = Made(v.type, 0, v.noisy);
        Declare(v);
        return pad + TypeName(v.type) + " " + v.name + " = " + init + ";\n";
      }
      case 1: return pad + Assignment() + ";\n";
      case 2: {
        // Raised before the condition is built, so the condition also does without derivatives and
        // implicit-level samples.
        ++flowDepth_;
        std::string out = pad + "if (" + Expr(Scalar(Base::kBool), 0) + ")\n" + pad + Braced(level) + "\n";
        if (in_.Chance(40)) out += pad + "else\n" + pad + Braced(level) + "\n";
        --flowDepth_;
        return out;
      }
      case 3: case 4: case 5: return Loop(kind, level);
      case 6: {
        const char* jump = in_.Chance(50) ? "break" : "continue";
        // Now and then a bare jump, which leaves the rest of the loop body unreachable; the
        // implementations have to cope with dead code.
        if (in_.Chance(15)) return pad + jump + ";\n";
        return pad + "if (" + Expr(Scalar(Base::kBool), 0) + ") " + jump + ";\n";
      }
      case 7: return pad + "if (" + Expr(Scalar(Base::kBool), 0) + ") discard;\n";
      case 8: return Switch(level);
      case 9: return pad + ProcedureCall() + ";\n";
      case 10: return LocalArray(level);
      // Offered only in functions with a result, so the pointer is set. main never gets an early
      // return and therefore always reaches its output writes unless the fragment is discarded.
      default: return pad + "if (" + Expr(Scalar(Base::kBool), 0) + ") return " + Expr(*currentResult_, 0) + ";\n";
    }
  }

  std::string Assignment() {
    std::vector<Var*> vars = WritableVars();
    // With nothing to assign to, a declaration takes the place of the assignment, made in the same
    // order: value first, then Declare.
    if (vars.empty()) {
      Var v{NewName("v"), RandomValueType(false)};
      std::string init = Made(v.type, 0, v.noisy);
      Declare(v);
      return TypeName(v.type) + " " + v.name + " = " + init;
    }
    Var& v = *vars[in_.Below(static_cast<std::uint32_t>(vars.size()))];
    std::string target = v.name;
    Type t = v.type;
    // The type is already that of the element, so only the name changes.
    if (v.arraySize) target += "[" + Index(v.arraySize, 1) + "]";
    if (t.IsMatrix() && in_.Chance(40)) {
      target += "[" + std::to_string(in_.Below(t.cols)) + "]";
      t = Vec(Base::kFloat, t.size);
    }
    if (t.IsVector() && in_.Chance(40)) {
      const int n = 1 + static_cast<int>(in_.Below(t.size));
      // Distinct components, because GLSL does not allow a component to appear twice in a swizzle
      // that is written to.
      target += "." + Swizzle(t.size, n, true);
      t = n == 1 ? Scalar(t.base) : Vec(t.base, n);
    }
    // A variable read where noise must not go, or one a loop around this
    // assignment carries (its next round would read the noise back), gets a
    // clean value.
    const int clean = v.readClean || loopDepth_ > v.loopDepth ? 1 : 0;
    // Counters, not flags, so that this request adds to one already in force; the same amount is
    // taken off below.
    clean_ += clean;
    bool noisy = false;
    std::string out;
    const bool numeric = t.base != Base::kBool;
    if (numeric && in_.Chance(30)) {
      // Compound forms that need no guard.
      // A non-square matrix cannot take *=.
      const bool square = !t.IsMatrix() || t.cols == t.size;
      // The operator starts with a space, so its sign is at index 1 in the test below.
      const char* op = in_.Chance(50) || !square ? " += " : (in_.Chance(50) ? " -= " : " *= ");
      // A product, a quotient, or a sum with noise already there, magnifies.
      const int magnifies = v.noisy || op[1] == '*' ? 1 : 0;
      clean_ += magnifies;
      if (t.base == Base::kFloat && in_.Chance(20)) {
        out = target + " /= " + FloatDivisor(t, 1);
      } else if (!t.IsMatrix() && (t.base == Base::kInt || t.base == Base::kFloat) && in_.Chance(15)) {
        out = target + (in_.Chance(50) ? "++" : "--");
      } else {
        const std::string value = Made(t, 1, noisy);
        // The value is kept in a variable because Bounded has to search its text for the target's
        // name.
        out = target + op + value + Bounded(v, target, t, value);
      }
      clean_ -= magnifies;
    } else {
      const std::string value = Made(t, 0, noisy);
      out = target + " = " + value + Bounded(v, target, t, value);
    }
    clean_ -= clean;
    // Once noisy, a variable stays so even after a clean assignment: that one may have covered
    // only some components or stood in a branch that did not run.
    v.noisy = v.noisy || noisy;
    return out;
  }

  // A float value fed back into itself in a loop (m = m * m) overflows after a
  // few rounds, and then each level turns the infinities into its own NaN or
  // infinity: such a value is clamped after each assignment.
  std::string Bounded(const Var& v, const std::string& target, Type t, const std::string& value) const {
    // Returns a second statement to append, or nothing outside loops, for other base types, or
    // when the value does not name the variable. In a loop "v3 = (v3 * v3)" gains "; v3 =
    // clamp(v3, -4096.0, 4096.0)", and the caller adds the last semicolon.
    if (loopDepth_ == 0 || t.base != Base::kFloat || !Mentions(value, v.name)) return "";
    const auto clamp = [](const std::string& x) { return "clamp(" + x + ", -4096.0, 4096.0)"; };
    if (!t.IsMatrix()) return "; " + target + " = " + clamp(target);
    std::string columns;
    // clamp takes no matrices, so each column is clamped and the matrix put together again.
    for (int c = 0; c < t.cols; ++c) columns += (c ? ", " : "") + clamp(target + "[" + std::to_string(c) + "]");
    return "; " + target + " = " + TypeName(t) + "(" + columns + ")";
  }

  static bool Mentions(const std::string& text, const std::string& name) {
    // Letters, digits and underscores continue an identifier. A hit counts only when neither
    // neighbour is one of them, so "v1" is not found in "v12" but is found in "abs(v1)".
    const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const std::size_t end = at + name.size();
      if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
    }
    return false;
  }

  // ---- Noise ----

  // A value of type t; `noisy` tells whether it holds a noisy result.
  std::string Made(Type t, int depth, bool& noisy) {
    // Sets the noise flag aside so that it reports on this one expression. The flag is put back
    // afterwards, so a caller that folds the value into a larger one has to pass `noisy` on, as
    // FloatBinary does.
    const bool saved = noisy_;
    noisy_ = false;
    std::string x = Expr(t, depth);
    noisy = noisy_;
    noisy_ = saved;
    return x;
  }
  // A value no noisy result reaches.
  std::string Clean(Type t, int depth) {
    // While the counter is above zero, Leaf skips noisy variables and FloatOperation and UserCall
    // avoid noisy functions. As it counts, nested requests can end in any order without lifting an
    // outer one.
    ++clean_;
    std::string x = Expr(t, depth);
    --clean_;
    return x;
  }
  void NoteNoise() {
    // The flag speaks for the value being made; the count is what MakeFunction compares to learn
    // whether a whole body met noise.
    noisy_ = true;
    ++noiseSources_;
  }
  void Declare(Var v) {
    // Recorded so that Assignment and ProcedureCall can tell whether a loop carries the variable
    // from one round to the next.
    v.loopDepth = loopDepth_;
    scopes_.back().push_back(std::move(v));
  }

  std::string Loop(std::size_t kind, int level) {
    const std::string pad = Indent(level);
    // loopWork_ is the product of the counts of the loops around this one, so nested loops
    // together stay within maxLoopWork. With a limit of 32 inside a loop of 8 rounds, room is 4
    // and the new loop runs at most 4.
    const int room = std::max(1, opt_.maxLoopWork / loopWork_);
    const int count = 1 + static_cast<int>(in_.Below(static_cast<std::uint32_t>(std::min(room, 8))));
    const std::string counter = NewName("i");
    // The counter is read-only to the body; its values stay below the limit.
    Var c{counter, Scalar(Base::kInt), 0, false, count + 1};
    std::string head;
    std::string bodyPrefix;
    std::string tail;
    std::string extra;
    // Joined by "&&", an extra condition can only end the loop sooner. It is built before the
    // counter is in scope, so it does not mention it.
    if (in_.Chance(25)) extra = " && " + counter + " < " + Expr(Scalar(Base::kInt), 2);
    if (kind == 3) {
      // A for counter stays below count in the body, whether it runs up or down. In the other
      // forms it is raised at the top of the body and reaches count itself, hence the limit of
      // count + 1 above.
      c.limit = count;
      if (in_.Chance(25))
        head = pad + "for (int " + counter + " = " + std::to_string(count - 1) + "; " + counter + " >= 0" + extra +
               "; --" + counter + ")\n";
      else
        head = pad + "for (int " + counter + " = 0; " + counter + " < " + std::to_string(count) + extra + "; " +
               (in_.Chance(50) ? "++" + counter : counter + "++") + ")\n";
    } else if (kind == 4) {
      head = pad + "int " + counter + " = 0;\n" + pad + "while (" + counter + " < " + std::to_string(count) + extra +
             ")\n";
      // The step comes first in the body so that a continue cannot skip it and leave the loop
      // running forever.
      bodyPrefix = Indent(level + 1) + counter + "++;\n";
    } else {
      head = pad + "int " + counter + " = 0;\n" + pad + "do\n";
      bodyPrefix = Indent(level + 1) + "++" + counter + ";\n";
      tail = " while (" + counter + " < " + std::to_string(count) + extra + ");";
    }
    // The while and do forms declare the counter in front of the loop, so it stays visible after
    // it; a for counter belongs to the loop's own scope.
    if (kind != 3) scopes_.back().push_back(c);
    scopes_.emplace_back();
    if (kind == 3) scopes_.back().push_back(c);
    ++loopDepth_;
    ++flowDepth_;
    const bool savedSwitch = inSwitch_;
    // A loop within a switch takes break and continue for itself again.
    inSwitch_ = false;
    const int savedWork = loopWork_;
    loopWork_ *= count;
    std::string body = Block(level + 1);
    // All of the nesting state is put back once the body is written; a value left raised would
    // suppress samples, derivatives and longer loops in the rest of the program.
    loopWork_ = savedWork;
    inSwitch_ = savedSwitch;
    --flowDepth_;
    --loopDepth_;
    scopes_.pop_back();
    return head + pad + "{\n" + bodyPrefix + body + pad + "}" + tail + "\n";
  }

  std::string Switch(int level) {
    const std::string pad = Indent(level);
    std::string out = pad + "switch (" + Expr(Scalar(Base::kInt), 1) + ")\n" + pad + "{\n";
    ++flowDepth_;
    const bool savedSwitch = inSwitch_;
    // Stops Statement from offering loop jumps directly inside the cases.
    inSwitch_ = true;
    const int cases = 1 + static_cast<int>(in_.Below(3));
    std::vector<int> labels = {0, 1, 2, 3, -1, 7};
    for (int i = 0; i < cases; ++i) {
      const std::size_t pick = in_.Below(static_cast<std::uint32_t>(labels.size()));
      const int label = labels[pick];
      // A drawn label is removed, since two equal case labels do not compile.
      labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(pick));
      out += pad + "case " + std::to_string(label) + ":\n" + pad + "  " + Braced(level + 1) + "\n";
      // The other cases fall through into the next. Each body stands in its own braces, so a
      // variable declared in one is not visible in the next.
      if (in_.Chance(80)) out += pad + "  break;\n";
    }
    if (in_.Chance(60)) out += pad + "default:\n" + pad + "  " + Braced(level + 1) + "\n" + pad + "  break;\n";
    inSwitch_ = savedSwitch;
    --flowDepth_;
    return out + pad + "}\n";
  }

  bool HasProcedure() const {
    for (const Function& f : functions_)
      if (f.procedure) return true;
    return false;
  }

  std::string ProcedureCall() {
    // Statement offers a call only when HasProcedure is true, so this list is not empty.
    std::vector<const Function*> procedures;
    for (const Function& f : functions_)
      if (f.procedure) procedures.push_back(&f);
    const Function& f = *procedures[in_.Below(static_cast<std::uint32_t>(procedures.size()))];
    // The inout argument: a writable variable of its type, or a new one. The
    // body may magnify what it is given (so no noise goes in), and may hand
    // noise back (so the variable must be one that may hold it).
    std::string target;
    Var* chosen = nullptr;
    // The last match wins, which is the variable declared most recently.
    for (Var* v : WritableVars())
      if (v->type == f.params[0] && !v->arraySize && !v->noisy &&
          (!f.noisy || (!v->readClean && loopDepth_ <= v->loopDepth)))
        chosen = v;
    std::string prefix;
    if (chosen != nullptr) {
      target = chosen->name;
      // The chosen variable was not noisy, so after the call its state is simply that of the
      // procedure.
      chosen->noisy = f.noisy;
    } else {
      target = NewName("v");
      // The new variable is declared in front of the call on the same line, with a clean start
      // value.
      prefix = TypeName(f.params[0]) + " " + target + " = " + Clean(f.params[0], 1) + "; ";
      Var v{target, f.params[0]};
      v.noisy = f.noisy;
      Declare(v);
    }
    std::string call = f.name + "(" + target;
    // The remaining parameters are plain inputs, passed clean for the same reason as the first.
    for (std::size_t p = 1; p < f.params.size(); ++p) call += ", " + Clean(f.params[p], 1);
    // Counts the call as a source, so a function that calls a noisy procedure is marked noisy as
    // well.
    if (f.noisy) NoteNoise();
    return prefix + call + ")";
  }

  std::string LocalArray(int level) {
    const std::string pad = Indent(level);
    Type t = RandomValueType(false);
    const int n = 2 + static_cast<int>(in_.Below(4));
    Var a{NewName("a"), t, n};
    std::string out;
    // Array constructors exist from 1.20 on. The other form assigns one element after another, so
    // in both the whole array holds defined values before anything reads it.
    if (Has(120) && in_.Chance(60)) {
      std::string init = TypeName(t) + "[" + std::to_string(n) + "](";
      for (int i = 0; i < n; ++i) init += (i ? ", " : "") + Element(t, a);
      out = pad + TypeName(t) + " " + a.name + "[" + std::to_string(n) + "] = " + init + ");\n";
    } else {
      out = pad + TypeName(t) + " " + a.name + "[" + std::to_string(n) + "];\n";
      for (int i = 0; i < n; ++i) out += pad + a.name + "[" + std::to_string(i) + "] = " + Element(t, a) + ";\n";
    }
    // Declared after the elements are made, so none of them reads the array while it is being
    // filled.
    Declare(a);
    return out;
  }

  // An element of a new array; the array is noisy when one of them is.
  std::string Element(Type t, Var& array) {
    bool noisy = false;
    std::string x = Made(t, 1, noisy);
    // Noise is tracked for the array as a whole, as a run-time index may pick any element.
    array.noisy = array.noisy || noisy;
    return x;
  }

  // ---- Expressions ----

  // A run-time or constant index into [0, n).
  std::string Index(int n, int depth) {
    // Counters whose limit is at most n can serve as an index without a guard.
    std::vector<const Var*> counters;
    for (const auto& scope : scopes_)
      for (const Var& v : scope)
        if (v.limit > 0 && v.limit <= n) counters.push_back(&v);
    switch (in_.Weighted({4, counters.empty() ? 0 : 4, depth < opt_.maxExprDepth ? 4 : 0})) {
      case 1: return counters[in_.Below(static_cast<std::uint32_t>(counters.size()))]->name;
      case 2: {
        const std::string e = Expr(Scalar(Base::kInt), depth + 1);
        // Before 1.30 there is no integer clamp and no bit operation, so the index goes through
        // float and back.
        if (!Has(130)) return "int(clamp(float(" + e + "), 0.0, " + std::to_string(n - 1) + ".0))";
        // When n is a power of two a mask does it, for negative values too: with n = 4, -1 & 3 is
        // 3.
        if ((n & (n - 1)) == 0) return "((" + e + ") & " + std::to_string(n - 1) + ")";
        return "clamp(" + e + ", 0, " + std::to_string(n - 1) + ")";
      }
      default: return std::to_string(in_.Below(static_cast<std::uint32_t>(n)));
    }
  }

  std::string Swizzle(int from, int n, bool distinct) {
    static constexpr const char* kSets[] = {"xyzw", "rgba", "stpq"};
    // One letter set for the whole swizzle, because GLSL does not allow letters of different sets
    // to be mixed.
    const char* set = kSets[in_.Below(3)];
    std::string s;
    // For a distinct swizzle, the components not used yet; n must then be no larger than `from`.
    std::vector<int> left;
    for (int i = 0; i < from; ++i) left.push_back(i);
    for (int i = 0; i < n; ++i) {
      if (distinct) {
        const std::size_t k = in_.Below(static_cast<std::uint32_t>(left.size()));
        s += set[left[k]];
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        s += set[in_.Below(static_cast<std::uint32_t>(from))];
      }
    }
    return s;
  }

  std::string ScalarLiteral(Base b) {
    switch (b) {
      case Base::kFloat: return kFloatLiterals[in_.Below(std::size(kFloatLiterals))];
      // Values from -6 to 14, so negative numbers and zero turn up regularly.
      case Base::kInt: return std::to_string(static_cast<int>(in_.Below(21)) - 6);
      case Base::kUint: return std::to_string(in_.Below(17)) + "u";
      case Base::kBool: return in_.Chance(50) ? "true" : "false";
    }
    return "0";
  }

  std::string Literal(Type t) {
    if (t.IsScalar()) return ScalarLiteral(t.base);
    std::string out = TypeName(t) + "(";
    // Either one scalar or one per component. A single scalar fills a vector, but in a matrix it
    // goes on the diagonal with zeros elsewhere.
    const int parts = t.IsMatrix() ? (in_.Chance(50) ? 1 : t.cols * t.size) : (in_.Chance(40) ? 1 : t.size);
    for (int i = 0; i < parts; ++i) out += (i ? ", " : "") + ScalarLiteral(t.base);
    return out + ")";
  }

  // Something of type t read from a variable, or a literal.
  std::string Leaf(Type t, int depth) {
    struct Candidate {
      Var* var;
      int how;  // 0 whole, 1 swizzle, 2 matrix column
    };
    std::vector<Candidate> candidates;
    auto consider = [&](Var& v) {
      // A noisy variable is passed over while a clean value is wanted.
      if (v.noisy && clean_ > 0) return;
      const Type vt = v.type;
      // The type of an array variable is that of its element, so arrays are candidates too and get
      // their index below.
      if (vt == t) candidates.push_back({&v, 0});
      else if (!t.IsMatrix() && vt.IsVector() && vt.base == t.base && vt.size >= t.size) candidates.push_back({&v, 1});
      else if (!t.IsMatrix() && t.base == Base::kFloat && vt.IsMatrix() && vt.size >= t.size) candidates.push_back({&v, 2});
    };
    for (Var& v : globals_) consider(v);
    for (auto& scope : scopes_)
      for (Var& v : scope) consider(v);
    // The literal is also the way out when no variable fits, so a leaf can be made for any type.
    if (candidates.empty() || in_.Chance(20)) return Literal(t);
    const Candidate c = candidates[in_.Below(static_cast<std::uint32_t>(candidates.size()))];
    // Remembered for good: from here on Assignment and ProcedureCall keep noise out of this
    // variable.
    if (clean_ > 0) c.var->readClean = true;
    if (c.var->noisy) NoteNoise();
    std::string x = c.var->name;
    if (c.var->arraySize) x += "[" + Index(c.var->arraySize, depth) + "]";
    int size = c.var->type.size;
    if (c.how == 2) {
      const int cols = c.var->type.cols;
      // A matrix is indexed by column, usually with a constant and sometimes with a guarded
      // run-time index.
      x += "[" + (in_.Chance(70) ? std::to_string(in_.Below(static_cast<std::uint32_t>(cols))) : Index(cols, depth)) + "]";
    }
    // Cuts a longer vector or column down to the size of t. Components may repeat here, since the
    // swizzle is only read.
    if (c.how != 0 && size != t.size) x += "." + Swizzle(size, t.size, false);
    else if (c.how == 1 && in_.Chance(30)) x += "." + Swizzle(size, t.size, false);
    return x;
  }

  std::string Expr(Type t, int depth) {
    // Integer, logic and matrix values come of compares, conversions and
    // products: no noise reaches them.
    if (t.IsMatrix() || t.base != Base::kFloat) {
      ++clean_;
      std::string x = AnyExpr(t, depth);
      --clean_;
      return x;
    }
    return AnyExpr(t, depth);
  }

  std::string AnyExpr(Type t, int depth) {
    // The depth limit ends the recursion, and the random stop before it keeps most expressions
    // shallow and uneven.
    if (depth >= opt_.maxExprDepth || in_.Chance(25)) return Leaf(t, depth);
    if (t.IsMatrix()) return MatrixExpr(t, depth);
    switch (t.base) {
      case Base::kFloat: return FloatExpr(t, depth);
      case Base::kInt: case Base::kUint: return IntegerExpr(t, depth);
      case Base::kBool: return BoolExpr(t, depth);
    }
    return Leaf(t, depth);
  }

  // Operands of one float type, or one of them a scalar.
  // A product magnifies noise; a sum takes it from one operand only (the
  // errors of two would add).
  std::string FloatBinary(Type t, int depth, const char* op) {
    const int d = depth + 1;
    Type left = t, right = t;
    // GLSL applies a scalar operand to every component, so one side of a vector operation may be a
    // scalar.
    if (t.IsVector() && in_.Chance(30)) (in_.Chance(50) ? left : right) = Scalar(Base::kFloat);
    const int product = *op == '*' ? 1 : 0;
    clean_ += product;
    bool noisy = false;
    const std::string a = Made(left, d, noisy);
    // A noisy left side adds one to the counter, so the right side is made clean. For sin(x) + y,
    // y is then built without any noisy function or variable.
    clean_ += noisy;
    const std::string b = Expr(right, d);
    clean_ -= noisy + product;
    // Made put the outer flag back, so the left side's noise has to be reported again for the sum
    // as a whole.
    if (noisy) noisy_ = true;
    return "(" + a + " " + op + " " + b + ")";
  }

  // A float divisor kept away from zero.
  std::string FloatDivisor(Type t, int depth) {
    // GLSL has no division by a matrix that would undo a product, so a matrix is divided by a
    // scalar.
    const Type d = t.IsMatrix() ? Scalar(Base::kFloat) : (in_.Chance(30) ? Scalar(Base::kFloat) : t);
    const std::string sign = in_.Chance(30) ? "-" : "";
    // The magnitude is at least 0.25, so a quotient is at most four times its numerator.
    return sign + "(abs(" + Expr(d, depth + 1) + ") + 0.25)";
  }

  std::string Call(const char* name, std::initializer_list<std::string> args) {
    // The arguments arrive in a braced list, which C++ evaluates from left to right, so they draw
    // their choices in the order they are written.
    std::string out = std::string(name) + "(";
    bool first = true;
    for (const std::string& a : args) {
      out += (first ? "" : ", ") + a;
      first = false;
    }
    return out + ")";
  }

  std::string FloatExpr(Type t, int depth) {
    const bool vec = t.IsVector();
    // A fragment shader before 1.30 can only sample with an implicit level, which needs
    // derivatives, so there it is limited to main outside any branch. Later versions and vertex
    // shaders can name the level and may sample anywhere.
    const bool texturing = !samplers_.empty() && (Has(130) || !Fragment() ? true : flowDepth_ == 0 && !inFunction_);
    // Derivatives are undefined where neighbouring fragments may take different paths. Functions
    // are left out as well, because they can be called from inside a branch.
    const bool derivative = opt_.derivatives && Fragment() && flowDepth_ == 0 && !inFunction_;
    const std::size_t kind = in_.Weighted({
        20,                                   // 0 + - *
        5,                                    // 1 division
        4,                                    // 2 negation
        14,                                   // 3 unary built-in
        8,                                    // 4 two-argument built-in
        5,                                    // 5 clamp / mix / smoothstep
        vec ? 0 : 5,                          // 6 length / distance / dot / determinant
        vec ? 5 : 0,                          // 7 cross / reflect / faceforward / refract
        vec ? 5 : 0,                          // 8 matrix products
        8,                                    // 9 constructor
        4,                                    // 10 ternary
        texturing ? 6 : 0,                    // 11 texture sample
        derivative ? 3 : 0,                   // 12 derivative
        CallableCount(t) ? 5 : 0,             // 13 user function
    });
    // Quotients, lengths and dot products, geometric functions, matrix
    // products, samples and derivatives magnify noise.
    const int magnifies = kind == 1 || (kind >= 6 && kind <= 8) || kind == 11 || kind == 12 ? 1 : 0;
    clean_ += magnifies;
    std::string x = FloatOperation(kind, t, depth);
    clean_ -= magnifies;
    return x;
  }

  std::string FloatOperation(std::size_t kind, Type t, int depth) {
    // The case numbers are the positions in FloatExpr's weight list, so a new kind has to be
    // entered in both places.
    const int d = depth + 1;
    const bool vec = t.IsVector();
    const Type scalar = Scalar(Base::kFloat);
    switch (kind) {
      case 0: return FloatBinary(t, depth, in_.Chance(35) ? "+" : (in_.Chance(50) ? "-" : "*"));
      case 1: return "(" + Expr(t, d) + " / " + FloatDivisor(t, depth) + ")";
      case 2: return "(-(" + Expr(t, d) + "))";
      case 3: {
        const UnaryBuiltin* b;
        // Draws again until the function fits the version and the noise rules. The loop finds an
        // end because rows such as abs and floor are in every version and not noisy. On a scalar,
        // normalize gives little more than a sign, so most draws of it are refused.
        do b = &kUnaryFloat[in_.Below(std::size(kUnaryFloat))];
        while (b->minVersion > version_ || (!vec && std::string_view(b->name) == "normalize" && in_.Chance(70)) ||
               (clean_ > 0 && IsNoisy(b->name)));
        const std::string_view name = b->name;
        // Only abs adds no error of its own to noise it is given, and has
        // no slope above 1 and no jump.
        const int guard = name == "abs" ? 0 : 1;
        clean_ += guard;
        const std::string argument = InDomain(b->domain, Expr(t, d));
        clean_ -= guard;
        // Noted after the argument is built, so that the flag belongs to this call's result.
        if (IsNoisy(name)) NoteNoise();
        return std::string(name) + "(" + argument + ")";
      }
      case 4: {
        const Type other = vec && in_.Chance(30) ? scalar : t;
        const std::uint32_t k = in_.Below(6);
        switch (k) {
          case 0:
          case 1: {
            // Where noise may not go, max stands in for atan.
            const bool pow = k == 0, atan = !pow && clean_ == 0;
            // pow is undefined for a negative base, so the base is made positive and the exponent
            // kept between -8 and 8. For atan a positive second argument rules out the undefined
            // case of two zeros.
            const std::string a = pow ? InDomain(Domain::kPositive, Clean(t, d)) : Clean(t, d);
            const std::string b = InDomain(pow ? Domain::kExponent : Domain::kPositive, Clean(t, d));
            if (atan) NoteNoise();
            return Call(pow ? "pow" : (atan ? "atan" : "max"), {a, b});
          }
          // The divisor is at least 0.25, since mod divides by it.
          case 2: return Call("mod", {Clean(t, d), "(abs(" + Clean(other, d) + ") + 0.25)"});
          // min and max pick one operand: its error, none added.
          case 3: return Call("min", {Expr(t, d), Expr(other, d)});
          case 4: return Call("max", {Expr(t, d), Expr(other, d)});
          // The result jumps at the edge, so even a small error in either argument could flip it;
          // both are made clean.
          default: return Call("step", {Clean(other, d), Clean(t, d)});
        }
      }
      case 5: {
        switch (in_.Below(4)) {
          // Constant bounds in the right order, because clamp is undefined when the lower one
          // exceeds the upper.
          case 0: return Call("clamp", {Expr(t, d), "-1.5", "2.0"});
          // An interpolation multiplies its operands, so all three are made clean.
          case 1: return Call("mix", {Clean(t, d), Clean(t, d), Clean(vec && in_.Chance(50) ? t : scalar, d)});
          case 2:
            // A selection by booleans picks one operand.
            if (Has(130) && vec) return Call("mix", {Expr(t, d), Expr(t, d), Expr(Vec(Base::kBool, t.size), d)});
            return Call("mix", {Clean(t, d), Clean(t, d), Clean(scalar, d)});
          // The edges are constants because smoothstep is undefined unless the first lies below
          // the second.
          default: return Call("smoothstep", {"-0.5", "1.25", Clean(t, d)});
        }
      }
      case 6: {
        // The result is a scalar, so the operands choose their own length, which also serves as
        // the side of the square matrix for determinant.
        const Type v = Vec(Base::kFloat, 2 + static_cast<int>(in_.Below(3)));
        switch (in_.Below(Has(150) ? 4 : 3)) {
          case 0: return Call("length", {Expr(v, d)});
          case 1: return Call("distance", {Expr(v, d), Expr(v, d)});
          case 2: return Call("dot", {Expr(v, d), Expr(v, d)});
          default: return Call("determinant", {Expr(Mat(v.size, v.size), d)});
        }
      }
      case 7: {
        // cross exists for three components only, so its case is drawn only for a vec3.
        switch (in_.Below(t.size == 3 ? 4 : 3)) {
          case 0: return Call("reflect", {Expr(t, d), Expr(t, d)});
          case 1: return Call("faceforward", {Expr(t, d), Expr(t, d), Expr(t, d)});
          case 2: {
            // The square root of a difference near zero: noisy. Where noise
            // may not go, reflect stands in.
            const std::string i = Expr(t, d), n = Call("normalize", {InDomain(Domain::kPositive, Expr(t, d))});
            // The test is against 1 because FloatExpr has already added one for this kind;
            // anything above comes from a caller that wants a clean result.
            if (clean_ > 1) return Call("reflect", {i, n});
            NoteNoise();
            return Call("refract", {i, n, Expr(scalar, d)});
          }
          default: return Call("cross", {Expr(t, d), Expr(t, d)});
        }
      }
      case 8: {
        // The inner dimension of the product, free from 1.20 on. For a vec3 and an inner size of 2
        // the two forms are mat2x3 * vec2 and vec2 * mat3x2.
        const int other = Has(120) ? 2 + static_cast<int>(in_.Below(3)) : t.size;
        if (in_.Chance(50)) return "(" + Expr(Mat(other, t.size), d) + " * " + Expr(Vec(Base::kFloat, other), d) + ")";
        return "(" + Expr(Vec(Base::kFloat, other), d) + " * " + Expr(Mat(t.size, other), d) + ")";
      }
      case 9: return Constructor(t, depth);
      case 10: return Ternary(t, depth);
      case 11: return Texture(t, depth);
      case 12: {
        static constexpr const char* kDerivatives[] = {"dFdx", "dFdy", "fwidth"};
        return std::string(kDerivatives[in_.Below(3)]) + "(" + Expr(t, d) + ")";
      }
      default: return UserCall(t, depth);
    }
  }

  std::string IntegerExpr(Type t, int depth) {
    const int d = depth + 1;
    const bool isUint = t.base == Base::kUint;
    // Remainder, bit operations and the integer built-ins came with 1.30, so earlier versions get
    // weight 0 for them.
    const bool bits = Has(130);
    const std::string one = isUint ? "1u" : "1";
    const Type scalar = Scalar(t.base);
    const std::size_t kind = in_.Weighted({
        20,                                   // 0 + - *
        5,                                    // 1 division
        bits ? 4 : 0,                         // 2 remainder
        bits ? 8 : 0,                         // 3 & | ^ and shifts
        isUint ? 0 : 3,                       // 4 negation
        bits ? 6 : 0,                         // 5 abs / sign / min / max / clamp
        8,                                    // 6 conversion or constructor
        4,                                    // 7 ternary
        CallableCount(t) ? 4 : 0,             // 8 user function
        Has(330) && t.IsScalar() ? 2 : 0,     // 9 float bits
        bits && !isUint && t.size == 2 && HasSampler(Sampler::k2D) ? 2 : 0,  // 10 texture size
    });
    switch (kind) {
      case 0: {
        const char* op = in_.Chance(35) ? "+" : (in_.Chance(50) ? "-" : "*");
        if (t.IsVector() && in_.Chance(30)) return "(" + Expr(t, d) + " " + op + " " + Expr(scalar, d) + ")";
        return "(" + Expr(t, d) + " " + op + " " + Expr(t, d) + ")";
      }
      case 1: {
        if (bits) {
          // The mask and the added one give a divisor from 1 to 8: never zero, and never the -1
          // that would overflow with the smallest integer.
          const std::string b = Expr(t.IsVector() && in_.Chance(30) ? scalar : t, d);
          return "(" + Expr(t, d) + " / ((" + b + " & " + (isUint ? "7u" : "7") + ") + " + one + "))";
        }
        // Before bit operations, a scalar divisor that is tested for zero.
        const std::string b = Expr(scalar, d);
        return "(" + Expr(t, d) + " / (" + b + " == 0 ? 1 : " + b + "))";
      }
      case 2: {
        const std::string mask = isUint ? "0xffffu" : "0xffff";
        // The mask makes the dividend non-negative, because GLSL leaves % undefined when an
        // operand is negative. The divisor is from 1 to 8 as in the division.
        return "((" + Expr(t, d) + " & " + mask + ") % ((" + Expr(t, d) + " & " + (isUint ? "7u" : "7") + ") + " + one + "))";
      }
      case 3: {
        switch (in_.Below(6)) {
          case 0: return "(" + Expr(t, d) + " & " + Expr(t, d) + ")";
          case 1: return "(" + Expr(t, d) + " | " + Expr(t, d) + ")";
          case 2: return "(" + Expr(t, d) + " ^ " + Expr(t, d) + ")";
          case 3: return "(~" + Expr(t, d) + ")";
          default: {
            const char* op = in_.Below(2) ? " << " : " >> ";
            // A shift by 32 or more is undefined in GLSL, so the count is masked to 0 to 31.
            return "(" + Expr(t, d) + op + "(" + Expr(t, d) + " & " + (isUint ? "31u" : "31") + "))";
          }
        }
      }
      case 4: return "(-(" + Expr(t, d) + "))";
      case 5: {
        // Unsigned values stop after clamp, as abs and sign are not defined for them.
        switch (in_.Below(isUint ? 3 : 5)) {
          case 0: return Call("min", {Expr(t, d), Expr(in_.Chance(30) ? scalar : t, d)});
          case 1: return Call("max", {Expr(t, d), Expr(in_.Chance(30) ? scalar : t, d)});
          case 2: return Call("clamp", {Expr(t, d), isUint ? "2u" : "-3", isUint ? "9u" : "5"});
          case 3: return Call("abs", {Expr(t, d)});
          default: return Call("sign", {Expr(t, d)});
        }
      }
      case 6: return Constructor(t, depth);
      case 7: return Ternary(t, depth);
      case 8: return UserCall(t, depth);
      // The sign of a zero result may differ between two correct levels (a
      // ceiling computed as x + fract(-x) gives +0 for -0.5): the bits are
      // taken of its magnitude.
      case 9: return Call(isUint ? "floatBitsToUint" : "floatBitsToInt", {Call("abs", {Expr(Scalar(Base::kFloat), d)})});
      // textureSize of a 2D sampler is an ivec2, which is why the weight above asks for an int
      // type of size 2 and a declared sampler.
      default: return Call("textureSize", {SamplerName(Sampler::k2D), "0"});
    }
  }

  std::string BoolExpr(Type t, int depth) {
    const int d = depth + 1;
    if (t.IsVector()) {
      // The comparison functions take two vectors of the same numeric type and give a bool for
      // each component.
      const Type operand = Vec(NumericBase(), t.size);
      switch (in_.Weighted({10, 4, 4, 4, 3})) {
        case 0: {
          static constexpr const char* kCompares[] = {"lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual",
                                                      "equal", "notEqual"};
          return Call(kCompares[in_.Below(6)], {Expr(operand, d), Expr(operand, d)});
        }
        case 1: return Call("not", {Expr(t, d)});
        case 2: return Constructor(t, depth);
        case 3: return Ternary(t, depth);
        // The user call is tested here, not in the weights; without a fitting function a leaf
        // takes its place.
        default: return CallableCount(t) ? UserCall(t, depth) : Leaf(t, depth);
      }
    }
    switch (in_.Weighted({14, 8, 2, 5, 4, 3, 3, CallableCount(t) ? 3 : 0})) {
      case 0: {
        static constexpr const char* kCompares[] = {" < ", " > ", " <= ", " >= "};
        // The relational operators work on scalars only, hence a scalar numeric operand.
        const Type operand = Scalar(NumericBase());
        return "(" + Expr(operand, d) + kCompares[in_.Below(4)] + Expr(operand, d) + ")";
      }
      case 1: {
        static constexpr const char* kLogic[] = {" && ", " || ", " ^^ "};
        return "(" + Expr(t, d) + kLogic[in_.Below(3)] + Expr(t, d) + ")";
      }
      case 2: return "(!" + Expr(t, d) + ")";
      case 3: {
        // == and != accept whole vectors and matrices and give a single bool, so any value type
        // will do.
        Type operand = RandomValueType(true);
        return "(" + Expr(operand, d) + (in_.Chance(50) ? " == " : " != ") + Expr(operand, d) + ")";
      }
      case 4: {
        const Type v = Vec(Base::kBool, 2 + static_cast<int>(in_.Below(3)));
        return Call(in_.Chance(50) ? "any" : "all", {Expr(v, d)});
      }
      case 5: return Constructor(t, depth);
      case 6: return Ternary(t, depth);
      default: return UserCall(t, depth);
    }
  }

  Base NumericBase() {
    switch (in_.Weighted({6, 3, Has(130) ? 2 : 0})) {
      case 0: return Base::kFloat;
      case 1: return Base::kInt;
      default: return Base::kUint;
    }
  }

  std::string MatrixExpr(Type t, int depth) {
    const int d = depth + 1;
    switch (in_.Weighted({8, 6, 6, 4, 3, Has(120) ? 3 : 0, Has(120) ? 3 : 0, 8, 3, CallableCount(t) ? 3 : 0})) {
      case 0: {
        // The inner dimension. For mat2x3 and k = 4 the factors are mat4x3 and mat2x4; before 1.20
        // everything has to be square.
        const int k = Has(120) ? 2 + static_cast<int>(in_.Below(3)) : t.cols;
        return "(" + Expr(Mat(k, t.size), d) + " * " + Expr(Mat(t.cols, k), d) + ")";
      }
      case 1: {
        const char* op = in_.Chance(50) ? " + " : " - ";
        return "(" + Expr(t, d) + op + Expr(t, d) + ")";
      }
      case 2: return in_.Chance(50) ? "(" + Expr(Scalar(Base::kFloat), d) + " * " + Expr(t, d) + ")"
                                    : "(" + Expr(t, d) + " / " + FloatDivisor(t, depth) + ")";
      case 3: return "(-(" + Expr(t, d) + "))";
      // The * of two matrices is the linear algebra product, so the component-wise one needs its
      // own function.
      case 4: return Call("matrixCompMult", {Expr(t, d), Expr(t, d)});
      // The operand has rows and columns swapped, and the transpose swaps them back.
      case 5: return Call("transpose", {Expr(Mat(t.size, t.cols), d)});
      // The first vector gives the rows and the second the columns of the result.
      case 6: return Call("outerProduct", {Expr(Vec(Base::kFloat, t.size), d), Expr(Vec(Base::kFloat, t.cols), d)});
      case 7: return Constructor(t, depth);
      case 8: return Ternary(t, depth);
      default: return UserCall(t, depth);
    }
  }

  // A value of type `from` converted into base `to` by a constructor; float
  // values are clamped before they become integers.
  std::string Converted(Base to, Type from, int depth) {
    // Returns only the argument; the caller puts the constructor's name around it. Converting a
    // float outside the integer's range is undefined, and so is a negative float to uint, which is
    // why the lower bound there is 0.
    std::string x = Expr(from, depth);
    if (from.base == Base::kFloat && to == Base::kInt) return "clamp(" + x + ", -4096.0, 4096.0)";
    if (from.base == Base::kFloat && to == Base::kUint) return "clamp(" + x + ", 0.0, 4096.0)";
    return x;
  }

  std::string Constructor(Type t, int depth) {
    const int d = depth + 1;
    const std::string name = TypeName(t);
    if (t.IsMatrix()) {
      switch (in_.Below(Has(120) ? 3 : 2)) {
        // Puts the scalar on the diagonal, with zeros elsewhere.
        case 0: return name + "(" + Expr(Scalar(Base::kFloat), d) + ")";
        case 1: {
          std::string out = name + "(";
          for (int c = 0; c < t.cols; ++c) out += (c ? ", " : "") + Expr(Vec(Base::kFloat, t.size), d);
          return out + ")";
        }
        // A matrix built from one of another size copies the part they share and fills the rest
        // from the identity matrix; this needs 1.20.
        default: return name + "(" + Expr(RandomMatrixType(), d) + ")";
      }
    }
    const Base from = in_.Chance(60) ? t.base : NumericOrBool();
    if (t.IsScalar()) {
      // Nothing to convert, so no constructor is written, only a deeper expression.
      if (from == t.base) return Expr(t, d);
      // A scalar constructor given a vector takes its first component.
      const Type source = in_.Chance(70) ? Scalar(from) : Vec(from, 2 + static_cast<int>(in_.Below(3)));
      return name + "(" + Converted(t.base, source, d) + ")";
    }
    switch (in_.Below(3)) {
      case 0: return name + "(" + Converted(t.base, Scalar(from), d) + ")";
      case 1: {
        // Pieces whose sizes add up to the vector's.
        std::string out = name + "(";
        int left = t.size;
        bool first = true;
        while (left > 0) {
          // At least one component and at most what is left, so a vec4 may come from 3 + 1 or 1 +
          // 2 + 1 and is filled exactly.
          const int k = 1 + static_cast<int>(in_.Below(static_cast<std::uint32_t>(left)));
          const Base b = in_.Chance(70) ? t.base : NumericOrBool();
          out += (first ? "" : ", ") + Converted(t.base, k == 1 ? Scalar(b) : Vec(b, k), d);
          first = false;
          left -= k;
        }
        return out + ")";
      }
      default: {
        // From a vector at least as long; the extra components are dropped.
        const int n = t.size + static_cast<int>(in_.Below(static_cast<std::uint32_t>(5 - t.size)));
        return name + "(" + Converted(t.base, Vec(from, n), d) + ")";
      }
    }
  }

  Base NumericOrBool() {
    switch (in_.Weighted({5, 3, Has(130) ? 2 : 0, 2})) {
      case 0: return Base::kFloat;
      case 1: return Base::kInt;
      case 2: return Base::kUint;
      default: return Base::kBool;
    }
  }

  std::string Ternary(Type t, int depth) {
    const int d = depth + 1;
    // The whole is in parentheses because ?: binds more loosely than the operators it may be
    // placed among.
    return "(" + Expr(Scalar(Base::kBool), d) + " ? " + Expr(t, d) + " : " + Expr(t, d) + ")";
  }

  // ---- Textures ----

  struct SamplerVar {
    Sampler kind;
    std::string name;
  };

  bool HasSampler(Sampler s) const {
    for (const SamplerVar& v : samplers_)
      if (v.kind == s) return true;
    return false;
  }
  std::string SamplerName(Sampler s) const {
    for (const SamplerVar& v : samplers_)
      if (v.kind == s) return v.name;
    // Reached only when the kind was not declared; IntegerExpr asks HasSampler first.
    return {};
  }

  // A coordinate or level on a grid of 1/64. The texture's slope (its texel
  // values change by up to 1 over one texel) magnifies any rounding of a
  // coordinate the two sides compute differently (a quotient, an exponential);
  // on the grid they agree unless a rounding crosses a step, which is rare.
  static std::string Snapped(const std::string& x) { return "(floor(" + x + " * 64.0 + 0.5) * 0.015625)"; }

  // A sample whose vec4 (or float) result is cut or widened to t.
  std::string Texture(Type t, int depth) {
    const int d = depth + 1;
    // The list is not empty, as FloatExpr gives sampling no weight without a sampler.
    const SamplerVar& s = samplers_[in_.Below(static_cast<std::uint32_t>(samplers_.size()))];
    // Implicit derivatives only where every lane runs the sample.
    const bool implicit = Fragment() && flowDepth_ == 0 && !inFunction_;
    const bool modern = Has(130);
    // A shadow lookup takes its reference value as a third coordinate, and a cube takes a
    // direction.
    const Type coord = Vec(Base::kFloat, s.kind == Sampler::k2D ? 2 : 3);
    std::string sample;
    bool scalar = false;
    if (s.kind == Sampler::kShadow2D) {
      // The reference and coordinates in [0, 1] keep the comparison well defined.
      const std::string c = Snapped("clamp(" + Expr(coord, d) + ", 0.0, 1.0)");
      if (modern) {
        // From 1.30 on a shadow lookup returns a float, where the older functions return a vec4,
        // so the two are fitted to t in different ways at the end.
        scalar = true;
        sample = implicit && in_.Chance(70) ? Call("texture", {s.name, c}) : Call("textureLod", {s.name, c, "0.0"});
      } else {
        sample = implicit ? Call("shadow2D", {s.name, c}) : Call("shadow2DLod", {s.name, c, "0.0"});
      }
    } else {
      const bool cube = s.kind == Sampler::kCube;
      std::string c = Expr(coord, d);
      // A cube direction has no face when it is (or flushes to) zero, and no
      // one face when its two largest components tie: one component, with
      // a sign of its own like the others, is made the largest by a margin.
      if (cube) {
        // Three bits, one sign per axis, and the axis that is to be the largest.
        const std::uint32_t signs = in_.Below(8), major = in_.Below(3);
        std::string v = "vec3(", offset = "vec3(";
        for (std::uint32_t k = 0; k < 3; ++k) {
          v += std::string(k ? ", " : "") + ((signs >> k) & 1u ? "-1.0" : "1.0");
          offset += std::string(k ? ", " : "") + (k == major ? "4.125" : "0.125");
        }
        // Magnitudes are cut at 3.5 before the offsets are added, so the chosen axis is at least
        // 4.125 and the others at most 3.625, a margin of 0.5. The closing parentheses of both
        // vec3 texts are supplied here.
        c = "((min(abs(" + c + "), 3.5) + " + offset + ")) * " + v + "))";
      }
      c = Snapped(c);
      const std::string lod = Snapped("clamp(" + Expr(Scalar(Base::kFloat), d) + ", 0.0, 4.0)");
      // Explicit levels in fragment shaders need 1.30.
      const std::size_t form = in_.Weighted({implicit ? 6 : 0, modern || !Fragment() ? 4 : 0, implicit && !cube ? 2 : 0,
                                             modern && !cube ? 2 : 0});
      // At least one form has weight whenever FloatExpr allows sampling: an explicit level from
      // 1.30 on and in vertex shaders, an implicit one otherwise.
      switch (form) {
        case 0: sample = modern ? Call("texture", {s.name, c}) : Call(cube ? "textureCube" : "texture2D", {s.name, c}); break;
        case 1: sample = modern ? Call("textureLod", {s.name, c, lod}) : Call(cube ? "textureCubeLod" : "texture2DLod", {s.name, c, lod}); break;
        case 2: {
          // A divisor whose quotients are exact.
          static constexpr const char* kDivisors[] = {"1.0", "2.0", "4.0", "0.5"};
          sample = Call(modern ? "textureProj" : "texture2DProj", {s.name, "vec3(" + c + ", " + kDivisors[in_.Below(4)] + ")"});
          break;
        }
        default: {
          const std::string size = Call("textureSize", {s.name, "0"});
          // A fetch outside the level is undefined, so the position is clamped to 0 up to size -
          // 1.
          sample = Call("texelFetch", {s.name, "clamp(ivec2(" + Converted(Base::kInt, coord, d) + "), ivec2(0), " + size + " - 1)", "0"});
        }
      }
    }
    // A float widens through the constructor, which repeats it in every component.
    if (scalar) return t.IsScalar() ? sample : TypeName(t) + "(" + sample + ")";
    if (t.size == 4) return sample;
    return sample + "." + Swizzle(4, t.size, false);
  }

  // ---- User functions ----

  int CallableCount(Type t) const {
    // Noisy functions are counted even where a clean value is wanted; UserCall sorts them out and
    // falls back to a leaf.
    int n = 0;
    for (const Function& f : functions_)
      if (!f.procedure && f.result == t) ++n;
    return n;
  }

  std::string UserCall(Type t, int depth) {
    // The body may magnify what it is given: the arguments are clean.
    std::vector<const Function*> callable;
    for (const Function& f : functions_)
      if (!f.procedure && f.result == t && !(f.noisy && clean_ > 0)) callable.push_back(&f);
    if (callable.empty()) return Leaf(t, depth);
    const Function& f = *callable[in_.Below(static_cast<std::uint32_t>(callable.size()))];
    std::string out = f.name + "(";
    for (std::size_t p = 0; p < f.params.size(); ++p) out += (p ? ", " : "") + Clean(f.params[p], depth + 1);
    // A noisy function passes its noise on to the expression that calls it.
    if (f.noisy) NoteNoise();
    return out + ")";
  }

  Choices& in_;
  const GeneratorOptions& opt_;
  int version_ = 110;
  Stage stage_ = Stage::kFragment;
  int names_ = 0;
  // Statements still to be written; shared by all nested blocks of the function or main being
  // made.
  int budget_ = 0;
  int loopDepth_ = 0;
  // Branches, loops and switches around the current point. Only at 0, in main, are derivatives and
  // implicit-level samples offered.
  int flowDepth_ = 0;
  // How often the current point runs at most, as the product of the enclosing loop counts.
  int loopWork_ = 1;
  bool inSwitch_ = false;
  bool inFunction_ = false;
  int clean_ = 0;         // making a value no noisy result may reach
  bool noisy_ = false;    // the value being made holds a noisy result
  int noiseSources_ = 0;  // noisy results and reads made so far
  // Null in main and in procedures; otherwise the type an early return has to give.
  const Type* currentResult_ = nullptr;
  std::vector<Var> globals_;
  std::vector<Var> outputs_;
  // Innermost scope last. A variable is visible while its scope is on this stack, so pushes and
  // pops have to follow the braces in the text.
  std::vector<std::vector<Var>> scopes_;
  std::vector<Function> functions_;
  std::vector<SamplerVar> samplers_;
};

std::uint64_t HashBytes(const std::uint8_t* data, std::size_t size) {
  // Mixes in each byte by xor and then a multiplication, so order matters as well as content. An
  // empty input gives the starting value, and the pointer is not read.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

}  // namespace

GeneratedProgram GenerateFromBytes(const std::uint8_t* data, std::size_t size, const GeneratorOptions& options) {
  // The bytes serve twice: directly as decisions, and hashed as the seed for what follows. Two
  // inputs with a common beginning therefore differ once their bytes run out.
  Choices choices(data, size, HashBytes(data, size));
  return Generator(choices, options).Run();
}

GeneratedProgram GenerateFromSeed(std::uint64_t seed, const GeneratorOptions& options) {
  // With no bytes at all, each decision comes from the seeded generator.
  Choices choices(nullptr, 0, seed);
  return Generator(choices, options).Run();
}

FuzzCase FuzzCaseFromInput(const std::uint8_t* data, std::size_t size) {
  FuzzCase c;
  c.seed = HashBytes(data, size);
  static constexpr std::string_view kVersion = "#version";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // An input that is already a shader is taken as it stands, so a saved program can be run again
  // through the same entry point.
  if (text.starts_with(kVersion)) {
    c.chipId = 0;
    c.program.source = std::string(text);
    // The stage is told from the text: a mention of gl_Position makes it a vertex shader.
    c.program.stage = text.find("gl_Position") != std::string_view::npos ? Stage::kVertex : Stage::kFragment;
    // Parsed from the copied string, which ends in a terminator that the raw input need not have.
    // "#version 330" gives 330, and text without a number gives 0.
    c.program.version = std::atoi(c.program.source.c_str() + kVersion.size());
    return c;
  }
  // The first byte picks the chip and the rest make the program, so the same program can be tried
  // on another chip by changing one byte.
  c.chipId = kFuzzChips[size ? data[0] % std::size(kFuzzChips) : 0];
  // Smaller programs than the default: more of them per fuzzing minute.
  GeneratorOptions options;
  options.maxStatements = 16;
  // An empty input is never read and takes the program of seed 0. Inputs of one byte leave nothing
  // for the program, so they all share one and differ in the chip alone.
  c.program = size ? GenerateFromBytes(data + 1, size - 1, options) : GenerateFromSeed(0, options);
  return c;
}

}  // namespace orv::glslgen
