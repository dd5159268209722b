// Double emulation through function records of the test's own: calls of
// subroutines made on first use, the inline sequences, missing bodies, the
// division and square-root bodies run in the IL evaluator with small
// stand-in conversion bodies, and every real body run in the evaluator
// against values computed in C++.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "analysis/il/il_opcode_lookup.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/tests/emit_test_compiler.h"
#include "gl/compiler/tests/il_evaluator.h"
#include "gl/compiler/tests/recording_compiler.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/writer.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

using testing::ExpectRoundTrip;
using testing::IlEvaluator;
using testing::VertexProgram;

// Plays the part of the compiler's opaque GLFunction. The compiler sees it only as a pointer and
// reaches these fields through ViewFunction and FunctionTokens, so anything it records about a
// function, such as its call sites in links.callees, can be read back by a test.
struct FunctionRecord {
  std::string name;
  int32_t id = -1;
  int32_t returnKind = 0;
  GLSymbol* returnSymbol = nullptr;
  std::vector<GLSymbol*> parameters;
  FunctionLinks links;
  // Instructions and literal declarations are separate streams because a program needs every
  // literal before the first instruction. Literals() and Code() stitch them together from all
  // records.
  std::vector<uint32_t> body;
  std::vector<uint32_t> literals;
};

class EmulationCompiler : public testing::RecordingCompiler {
 public:
  // Main is added before anything else because Code() takes the first record as main and the later
  // ones as subroutines. The request flag has to be set before the first instruction is written,
  // since it asks the writer to replace double opcodes.
  EmulationCompiler() {
    Request().doubleEmulationRequested = 1;
    main_ = Add("main(");
    currentFunction = main_;
  }
  // Members of this class are destroyed before the base class, so records_ is gone by the time the
  // base destructor runs. Dropping the inherited pointers here keeps the base from holding
  // addresses of dead records.
  ~EmulationCompiler() override {
    functions.clear();
    currentFunction = nullptr;
  }

  // Hands out the addresses of the record's own fields, not copies, so whatever the compiler
  // writes through the view lands in the record. A null function gives an empty view.
  FunctionView ViewFunction(GLFunction* f) override {
    if (f == nullptr) return {};
    FunctionRecord& r = Of(f);
    return {&r.name, &r.id, &r.returnKind, &r.returnSymbol, &r.parameters, &r.links};
  }
  // Only kInstructions selects the body; any other stream value gives the literals. A null
  // function gives a null stream.
  std::vector<uint32_t>* FunctionTokens(GLFunction* f, FunctionStream which) override {
    if (f == nullptr) return nullptr;
    return which == FunctionStream::kInstructions ? &Of(f).body : &Of(f).literals;
  }
  GLFunction* AddFunctionRecord(const std::string& name) override { return Add(name); }

  // Undoes the cast made in Add, so it is valid only for pointers that came from this compiler's
  // Add. There is no check for null or for a foreign pointer.
  static FunctionRecord& Of(GLFunction* f) { return *reinterpret_cast<FunctionRecord*>(f); }
  FunctionRecord& Main() { return Of(main_); }

  // Every record's literals, then main's code, endmain and the subroutines.
  std::vector<uint32_t> Literals() const {
    // Walks the records in creation order, so main's literals come first and each subroutine's
    // follow. The evaluator takes this list separately from Code(), while Text() puts it in front.
    std::vector<uint32_t> out;
    for (const FunctionRecord& r : records_) out.insert(out.end(), r.literals.begin(), r.literals.end());
    return out;
  }
  // The loop starts at 1 because record 0 is main, already copied ahead of endmain. Subroutines
  // therefore sit after the end of main and run only when called.
  std::vector<uint32_t> Code() const {
    std::vector<uint32_t> out = records_.front().body;
    out.push_back(IlOp("endmain"));
    for (size_t k = 1; k < records_.size(); ++k) out.insert(out.end(), records_[k].body.begin(), records_[k].body.end());
    return out;
  }
  // Assembles the same words the evaluator is given into one vertex program. A call does two jobs:
  // it checks the assembler round trip, and it returns the text the tests search, so some tests
  // call it and discard the result.
  std::string Text() {
    std::vector<uint32_t> words = Literals();
    const std::vector<uint32_t> code = Code();
    words.insert(words.end(), code.begin(), code.end());
    return ExpectRoundTrip(VertexProgram(words));
  }

  GLOperand Double() { return WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble)); }
  // Feeds an opcode by name to the writer as ordinary shader code would, always into main's
  // stream. With emulation requested, a double opcode leaves here as a call or an inline sequence,
  // which is why tests expect no "dadd" in the text.
  void Write(const char* opcode, const GLOperand& destination, std::vector<GLOperand> sources) {
    il::IlInstruction record;
    record.Init(il::IlOpcodeByName(opcode), nullptr);
    WriteILInstruction(Main().body, record, destination, sources.data(), static_cast<int>(sources.size()), 0, false,
                       false);
  }

 private:
  // The returned handle is the record's address under another type. It is also appended to the
  // inherited functions list, so functions.size() counts main plus every subroutine made so far.
  GLFunction* Add(const std::string& name) {
    FunctionRecord& r = records_.emplace_back();
    r.name = name;
    GLFunction* f = reinterpret_cast<GLFunction*>(&r);
    functions.push_back(f);
    return f;
  }
  // Must be a container whose elements stay put when it grows. Subroutine records are appended
  // while main's stream is being written, and GLFunction handles and the pointers from
  // ViewFunction refer straight into the elements; a deque's emplace_back leaves those references
  // valid, a vector's would not.
  std::deque<FunctionRecord> records_;
  GLFunction* main_ = nullptr;
};

// Stand-in bodies, each one instruction over the emulated pair (x the
// exponent word, y the mantissa word).
void Write(GLCompiler& c, const char* opcode, GLOperand destination, std::vector<GLOperand> sources) {
  // Unlike EmulationCompiler::Write, this one appends to the stream of currentFunction. A body
  // emitter therefore writes into the subroutine being built and not into main.
  il::IlInstruction record;
  record.Init(il::IlOpcodeByName(opcode), nullptr);
  c.WriteILInstruction(*c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions), record, destination,
                       sources.data(), static_cast<int>(sources.size()), 0, false, false);
}
// The operand is taken by value, so the caller's copy keeps its own selection and can be reused
// with another one in the next instruction.
GLOperand Sel(GLOperand o, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  o.SetSwizzle(s0, s1, s2, s3);
  return o;
}
// Narrows a destination to one component. The bodies below use it to fill the words of one
// register in successive instructions without disturbing the words already written.
GLOperand Only(GLOperand o, int i) {
  o.KeepComponent(i);
  return o;
}
// Pairs add and multiply component by component.
void PairAdd(GLCompiler& c, const GLOperand* p, const GLOperand& r) { Write(c, "iadd", r, {p[0], p[1]}); }
void PairMul(GLCompiler& c, const GLOperand* p, const GLOperand& r) { Write(c, "imul", r, {p[0], p[1]}); }
// a < b on the mantissa words.
void PairLess(GLCompiler& c, const GLOperand* p, const GLOperand& r) {
  // Repeating y in all four places means the comparison gives the same answer in whichever
  // component the destination keeps. The exponent words play no part, so (0, 3) is less than (0,
  // 9) simply because 3 < 9.
  Write(c, "ilt", r, {Sel(p[0], kSelY, kSelY, kSelY, kSelY), Sel(p[1], kSelY, kSelY, kSelY, kSelY)});
}
// The mantissa word as a float, the exponent ignored.
void ToFloat(GLCompiler& c, const GLOperand* p, const GLOperand& r) { Write(c, "itof", r, {Sel(p[0], kSelY, kSelY, kSelY, kSelY)}); }
// A float back as (0, its integer part).
void FromFloat(GLCompiler& c, const GLOperand* p, const GLOperand& r) {
  // The two words need different instructions, a plain zero and a conversion, so each is written
  // under its own one-component mask. For an input of 2.0 the pair becomes (0, 2).
  Write(c, "mov", Only(r, 0), {Sel(p[0], kSelZero, kSelZero, kSelZero, kSelZero)});
  Write(c, "ftoi", Only(r, 1), {Sel(p[0], kSelX, kSelX, kSelX, kSelX)});
}
// (e, m) to T: T.y the exponent, T.zw the mantissa pair (0, m).
void SplitExponent(GLCompiler& c, const GLOperand* p, const GLOperand& r) {
  // Leaves T.x unwritten. The pair (3, 8) puts 3 in T.y, 0 in T.z and 8 in T.w.
  Write(c, "mov", Only(r, 1), {Sel(p[0], kSelX, kSelX, kSelX, kSelX)});
  Write(c, "mov", Only(r, 2), {Sel(p[0], kSelZero, kSelZero, kSelZero, kSelZero)});
  Write(c, "mov", Only(r, 3), {Sel(p[0], kSelY, kSelY, kSelY, kSelY)});
}

// Binds stand-in bodies for the test's lifetime and puts the table back.
class BoundBodies {
 public:
  // BindEmulationBody returns the body it displaces, which is kept for the destructor. List each
  // slot once: a repeated slot would save the first replacement as if it were the earlier body,
  // and since restoring runs front to back, that replacement would be left in the table.
  BoundBodies(std::initializer_list<std::pair<int32_t, EmulationBodyEmitter>> bodies) {
    for (const auto& [slot, body] : bodies) saved_.push_back({slot, BindEmulationBody(slot, body)});
  }
  // The table is not tied to one compiler, so a binding left behind would also apply to the tests
  // that run the real bodies. Restoring in the destructor covers the early return of a failed
  // ASSERT as well.
  ~BoundBodies() {
    for (const auto& [slot, body] : saved_) BindEmulationBody(slot, body);
  }

 private:
  std::vector<std::pair<int32_t, EmulationBodyEmitter>> saved_;
};

// The same numbers index two tables: the bodies bound through BoundBodies and the compiler's
// internalSubroutines, where the subroutine made for a slot can be looked up.
constexpr int32_t kAdd = 10, kMul = 11, kLess = 13;

// Searching resumes one character after each hit, so overlapping matches are counted too.
uint32_t Occurrences(const std::string& text, const std::string& what) {
  uint32_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The second addition reads the result of the first, so one run shows that parameters go in and
// results come out on both calls. With componentwise addition, r1 = (1, 5) + (2, 7) = (3, 12) and
// r2 = (3, 12) + (2, 7) = (5, 19).
TEST(DoubleEmulation, AddCallsOneSubroutineMadeOnFirstUse) {
  const BoundBodies bound = {{kAdd, &PairAdd}};
  EmulationCompiler c;
  const GLOperand a = c.Double(), b = c.Double(), r1 = c.Double(), r2 = c.Double();
  c.Write("dadd", r1, {a, b});
  c.Write("dadd", r2, {r1, b});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  GLFunction* add = c.internalSubroutines[kAdd];
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(EmulationCompiler::Of(add).name, "__ZEVX_IFI_DPEMU_ADD_D1(d1;d1;");
  EXPECT_EQ(EmulationCompiler::Of(add).parameters.size(), 2u);
  // Two calls, one subroutine, a callee entry per call.
  ASSERT_EQ(c.Main().links.callees.size(), 2u);
  EXPECT_EQ(c.Main().links.callees[1].name, "__ZEVX_IFI_DPEMU_ADD_D1(d1;d1;");
  const std::string text = c.Text();
  EXPECT_EQ(Occurrences(text, "call 0\n"), 2u) << text;
  EXPECT_EQ(Occurrences(text, "func 0\n"), 1u) << text;
  EXPECT_EQ(Occurrences(text, "dadd"), 0u) << text;
  // Per call: two moves into the parameters, the call, one move out.
  const std::vector<uint32_t>& main = c.Main().body;
  // The arguments have to be in the callee's parameters before the call, so main opens with a move
  // and not with the call itself.
  EXPECT_EQ(il::IlOpcodeOf(main.front()), IlOp("mov"));

  IlEvaluator e;
  const auto reg = [](const GLOperand& o) { return static_cast<uint32_t>(o.symbol->registerNumber); };
  // Temporaries are read and written in the evaluator under register type 4, at the number of the
  // operand's symbol. A scalar double fills x with its exponent word and y with its mantissa word;
  // z and w are unused here.
  e.Reg(4, reg(a)) = {1, 5, 0, 0};
  e.Reg(4, reg(b)) = {2, 7, 0, 0};
  ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << text;
  EXPECT_EQ(e.Reg(4, reg(r1))[0], 3u);
  EXPECT_EQ(e.Reg(4, reg(r1))[1], 12u);
  EXPECT_EQ(e.Reg(4, reg(r2))[0], 5u);
  EXPECT_EQ(e.Reg(4, reg(r2))[1], 19u);
}

TEST(DoubleEmulation, InlineSequences) {
  // Only the opcodes that reach a subroutine need a body here. dmovc calls none, since it chooses
  // between its sources with a branch, so its expected call list is empty.
  const BoundBodies bound = {{kAdd, &PairAdd}, {kMul, &PairMul}, {kLess, &PairLess}};
  struct Case {
    const char* opcode;
    int sources;
    std::vector<std::string> calls;  // subroutines called, in order
    std::vector<const char*> present;
  };
  const Case cases[] = {
      {"dmad", 3, {"__ZEVX_IFI_DPEMU_MUL_D1(d1;d1;", "__ZEVX_IFI_DPEMU_ADD_D1(d1;d1;"}, {}},
      {"dmin", 2, {"__ZEVX_IFI_DPEMU_LT_D1(d1;d1;"}, {"cmov_logical"}},
      {"dmax", 2, {"__ZEVX_IFI_DPEMU_LT_D1(d1;d1;"}, {"cmov_logical"}},
      {"dmovc", 3, {}, {"if_logicalnz", "else", "endif"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.opcode);
    // A fresh compiler per case starts with an empty callee list, so the comparison below sees
    // only the calls this one opcode makes and their order: multiply before add for dmad.
    EmulationCompiler c;
    std::vector<GLOperand> sources;
    for (int i = 0; i < k.sources; ++i) sources.push_back(c.Double());
    c.Write(k.opcode, c.Double(), sources);
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    std::vector<std::string> calls;
    for (const CallSite& s : c.Main().links.callees) calls.push_back(s.name);
    EXPECT_EQ(calls, k.calls);
    const std::string text = c.Text();
    for (const char* word : k.present) EXPECT_NE(text.find(word), std::string::npos) << text;
    // The double opcode itself must be gone from the text, not merely accompanied by its
    // replacement.
    EXPECT_EQ(text.find(std::string(k.opcode) + " "), std::string::npos) << text;
  }

  // dmin and dmax pick by the one comparison a < b.
  for (const bool min : {true, false}) {
    // Both opcodes ask whether a < b and differ only in which source they take when it holds. With
    // mantissa words 3 and 9 the answer is true, so dmin returns a's 3 and dmax returns b's 9.
    EmulationCompiler c;
    const GLOperand a = c.Double(), b = c.Double(), r = c.Double();
    c.Write(min ? "dmin" : "dmax", r, {a, b});
    IlEvaluator e;
    e.Reg(4, static_cast<uint32_t>(a.symbol->registerNumber)) = {0, 3, 0, 0};
    e.Reg(4, static_cast<uint32_t>(b.symbol->registerNumber)) = {0, 9, 0, 0};
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
    EXPECT_EQ(e.Reg(4, static_cast<uint32_t>(r.symbol->registerNumber))[1], min ? 3u : 9u);
  }
}

// A negated double in split form (exponent word, mantissa word) negates
// its mantissa words only: -1.0 from 1.0, 2.0 from -2.0, per double of a
// two-register vector, whatever the source's selection.
TEST(DoubleEmulation, NegatedSplitDoublesNegateTheirMantissaWords) {
  // A vec3 of doubles takes four words per two doubles, so it spans two registers: doubles 0 and 1
  // in the first, double 2 in the second. The test copies it whole and then through a swizzle that
  // crosses that register boundary, negating each time.
  EmulationCompiler c;
  const GLOperand d = c.WholeOperand(c.NewTempOfKind(kShapeVec3, glsl::kTypeDouble));
  const GLOperand r = c.WholeOperand(c.NewTempOfKind(kShapeVec3, glsl::kTypeDouble));
  GLOperand negated = d;
  negated.components |= operand_bits::kNegateAll;
  c.EmitOperation(IlOp("mov"), r, {negated});
  const GLOperand s = c.WholeOperand(c.NewTempOfKind(kShapeVec2, glsl::kTypeDouble));
  GLOperand swizzled = d;
  // Picks double 2 and then double 0, which live in different registers, so the two pairs must be
  // gathered into one register. The result expected below is (5, -7) followed by (-30, -2^30).
  swizzled.SetSwizzle(kSelZ, kSelX, kSelAbsent, kSelAbsent);
  swizzled.components |= operand_bits::kNegateAll;
  c.EmitOperation(IlOp("mov"), s, {swizzled});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  const std::string text = c.Text();
  // One negated instruction per destination register or source register: two for the vec3 copy and
  // one for the vec2. The modifier names y and w only, because those are the mantissa words of the
  // two pairs; negating x or z would change the scale of the value.
  EXPECT_EQ(Occurrences(text, "_neg(yw)"), 3u) << text;

  IlEvaluator e;
  const auto reg = [](const GLOperand& o, uint32_t k) { return static_cast<uint32_t>(o.symbol->registerNumber) + k; };
  const uint32_t one = 1u << 30;
  // These are 1.0 as 2^30 x 2^-30 and -2.0 as -2^30 x 2^-29. Opposite signs in one register show
  // that the modifier flips each sign and does not force a negative result.
  e.Reg(4, reg(d, 0)) = {static_cast<uint32_t>(-30), one, static_cast<uint32_t>(-29), 0u - one};
  e.Reg(4, reg(d, 1)) = {5, 7, 0, 0};
  ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << text;
  EXPECT_EQ(e.Reg(4, reg(r, 0)), (IlEvaluator::Value{static_cast<uint32_t>(-30), 0u - one, static_cast<uint32_t>(-29), one}));
  EXPECT_EQ(e.Reg(4, reg(r, 1))[0], 5u);
  EXPECT_EQ(e.Reg(4, reg(r, 1))[1], static_cast<uint32_t>(-7));
  EXPECT_EQ(e.Reg(4, reg(s, 0)), (IlEvaluator::Value{5, static_cast<uint32_t>(-7), static_cast<uint32_t>(-30), 0u - one}));
}

TEST(DoubleEmulation, MissingBodiesFailTheCompile) {
  struct Case {
    const char* opcode;
    const char* message;
  };
  const Case cases[] = {
      // No body bound for the slot at all.
      {"drcp", "double emulation has no body for '__ZEVX_IFI_DPEMU_RCP_D1(d1;'"},
      // The bodies that inline the conversion bodies need them.
      {"ddiv", "double emulation has no body for '__ZEVX_IFI_DPEMU_D2F_D1(d1;'"},
      {"dsqrt", "double emulation has no body for '__ZEVX_IFI_DPEMU_FREXP_D1(d1;i1;'"},
  };
  // Binding null takes a body away for the length of this test. For ddiv and dsqrt it is not their
  // own slots that are emptied but the conversions their bodies pull in, so the error names the
  // inner body and not the opcode that was written.
  const BoundBodies unbound = {{5, nullptr}, {kEmulationSlotD2F, nullptr}, {kEmulationSlotFrexp, nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.opcode);
    EmulationCompiler c;
    const GLOperand x = c.Double();
    // Only ddiv takes two sources. Wrapping the name in std::string makes the comparison look at
    // characters and not at pointer values.
    c.Write(k.opcode, c.Double(), k.opcode == std::string("ddiv") ? std::vector<GLOperand>{x, x} : std::vector<GLOperand>{x});
    EXPECT_FALSE(c.compileOk);
    EXPECT_NE(c.messages.InfoLog().find(k.message), std::string::npos) << c.messages.InfoLog();
  }
}

TEST(DoubleEmulation, DivisionBodyGivesZeroForAZeroMantissa) {
  // With these conversions the division works on the mantissa words as plain numbers: 6 over 3
  // becomes 6.0 / 3.0 = 2.0 and comes back as 2. The cases check the mantissa word alone, which is
  // the word that decides whether a result is zero.
  const BoundBodies bound = {{kEmulationSlotD2F, &ToFloat}, {kEmulationSlotF2D, &FromFloat}};
  struct Case {
    IlEvaluator::Value dividend, divisor;
    uint32_t mantissa;
  };
  const Case cases[] = {
      {{5, 0, 0, 0}, {0, 3, 0, 0}, 0},  // mantissa word 0: zero
      {{5, 0, 0, 0}, {0, 0, 0, 0}, 0},  // even over zero
      {{0, 6, 0, 0}, {0, 3, 0, 0}, 2},
  };
  // The generated code does not depend on the operand values, so it is compiled once. Each case
  // gets its own evaluator, which keeps registers from one run out of the next.
  EmulationCompiler c;
  const GLOperand a = c.Double(), b = c.Double(), r = c.Double();
  c.Write("ddiv", r, {a, b});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  const std::string text = c.Text();
  EXPECT_NE(text.find("div_zeroop(inf_else_max)"), std::string::npos) << text;
  for (const Case& k : cases) {
    IlEvaluator e;
    e.Reg(4, static_cast<uint32_t>(a.symbol->registerNumber)) = k.dividend;
    e.Reg(4, static_cast<uint32_t>(b.symbol->registerNumber)) = k.divisor;
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << text;
    EXPECT_EQ(e.Reg(4, static_cast<uint32_t>(r.symbol->registerNumber))[1], k.mantissa);
  }
}

TEST(DoubleEmulation, SquareRootBodyHalvesTheExponentAndClampsIt) {
  // Halving an exponent is exact only when it is even, so an odd one gives up a factor of two to
  // the mantissa. For (3, 8), that is 8 x 2^3 = 64, the body takes sqrt(16) = 4 and exponent (3 -
  // 1) / 2 = 1, and 4 x 2^1 = 8. For (2000, 4) the halved exponent 1000 is cut to 994.
  const BoundBodies bound = {
      {kEmulationSlotD2F, &ToFloat}, {kEmulationSlotF2D, &FromFloat}, {kEmulationSlotFrexp, &SplitExponent}};
  struct Case {
    IlEvaluator::Value x;
    uint32_t exponent, mantissa;
  };
  const Case cases[] = {
      {{3, 8, 0, 0}, 1, 4},                      // odd exponent: the mantissa doubled, sqrt(16)
      {{4, 9, 0, 0}, 2, 3},                      // even: sqrt(9)
      {{2000, 4, 0, 0}, 994, 2},                 // the exponent word stops at 994
      {{1, 0xFFFFFFFCu, 0, 0}, 994, 0x4FFFFFFF},  // sqrt of a negative: not a number
  };
  EmulationCompiler c;
  const GLOperand x = c.Double(), r = c.Double();
  c.Write("dsqrt", r, {x});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  const std::string text = c.Text();
  EXPECT_NE(text.find("_x2"), std::string::npos) << text;
  for (const Case& k : cases) {
    IlEvaluator e;
    e.Reg(4, static_cast<uint32_t>(x.symbol->registerNumber)) = k.x;
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << text;
    const IlEvaluator::Value& out = e.Reg(4, static_cast<uint32_t>(r.symbol->registerNumber));
    EXPECT_EQ(out[0], k.exponent);
    EXPECT_EQ(out[1], k.mantissa);
  }
}


// ---- the real bodies on the evaluator

struct Emu {
  // Stands for m x 2^e. The default pair (0, 0) is zero, and it is what ToEmu gives for 0.0.
  int32_t e = 0;
  int32_t m = 0;
};
// Loses nothing for the values used here: a 32-bit mantissa fits a double exactly, and ldexp only
// moves the exponent. Different pairs can have the same value, so comparing through this ignores
// how a result is normalised.
double ValueOf(Emu x) { return std::ldexp(static_cast<double>(x.m), x.e); }
// A value with at most 31 significant bits in the normalised emulated form.
Emu ToEmu(double d) {
  // frexp has no leading bit to offer for zero, so zero is answered directly. For 1.0 it gives 0.5
  // and exponent 1, hence m = 0.5 x 2^31 = 0x40000000 and e = 1 - 31 = -30. The scaled fraction
  // stays below 2^31 in magnitude, so the cast cannot overflow; bits past the 31st are cut toward
  // zero.
  if (d == 0) return {};
  int exponent = 0;
  const double fraction = std::frexp(d, &exponent);  // |fraction| in [0.5, 1)
  return {exponent - 31, static_cast<int32_t>(std::ldexp(fraction, 31))};
}
uint32_t U32(int32_t v) { return static_cast<uint32_t>(v); }
IlEvaluator::Value Words(Emu x) { return {U32(x.e), U32(x.m), 0, 0}; }
// Puts the low half of the double in x and the high half, with sign and exponent, in y.
// FromIeeeWords reads them in the same order, and the two must stay in step.
IlEvaluator::Value IeeeWords(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), 0, 0};
}
double FromIeeeWords(const IlEvaluator::Value& v) {
  return std::bit_cast<double>((uint64_t{v[1]} << 32) | v[0]);
}

uint32_t RegisterOf(const GLOperand& o) { return static_cast<uint32_t>(o.symbol->registerNumber); }
GLOperand Temp(EmulationCompiler& c, int32_t kind) { return c.WholeOperand(c.NewTempOfKind(kShapeScalar, kind)); }

TEST(DoubleEmulationBodies, ConversionsBetweenIeeeDoublesAndTheEmulatedForm) {
  // 555 reads an IEEE pair into the emulated form, 556 writes it back.
  constexpr uint32_t kConvertInput = 555, kConvertOutput = 556;
  // The list covers both signs, exponents near the ends of the range, the widest mantissa that
  // survives (0x1.fffffffc is 31 one bits), both zeros and the smallest subnormal.
  const double values[] = {1.0, -1.0, 3.5, -0.15625, 0x1.fffffffcp+1000, -0x1.8p-1000, 1234567.0, 0.0, -0.0,
                           4.9406564584124654e-324};
  for (const double d : values) {
    SCOPED_TRACE(d);
    EmulationCompiler c;
    const GLOperand ieee = Temp(c, glsl::kTypeDouble), emulated = Temp(c, glsl::kTypeDouble),
                    back = Temp(c, glsl::kTypeDouble);
    il::IlInstruction in, out;
    in.Init(kConvertInput, nullptr);
    out.Init(kConvertOutput, nullptr);
    // The output of the first conversion is the input of the second, so one run checks both the
    // intermediate pair and the return to IEEE words.
    c.WriteILInstruction(c.Main().body, in, emulated, &ieee, 1, 0, false, false);
    c.WriteILInstruction(c.Main().body, out, back, &emulated, 1, 0, false, false);
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    (void)c.Text();  // both conversion bodies round-trip
    IlEvaluator e;
    e.Reg(4, RegisterOf(ieee)) = IeeeWords(d);
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
    const IlEvaluator::Value& form = e.Reg(4, RegisterOf(emulated));
    const Emu x{static_cast<int32_t>(form[0]), static_cast<int32_t>(form[1])};
    // Zero and subnormal inputs are zero; others keep their top 31 bits.
    const bool zero = std::fpclassify(d) == FP_ZERO || std::fpclassify(d) == FP_SUBNORMAL;
    // Values are compared as doubles, where -0.0 equals 0.0, so the sign of a zero is not asserted
    // here. The saturation test below compares raw words and does cover it.
    EXPECT_EQ(ValueOf(x), zero ? 0.0 : d);
    EXPECT_EQ(FromIeeeWords(e.Reg(4, RegisterOf(back))), zero ? 0.0 : d);
    if (d == -1.0) {
      // -0x40000000 keeps bit 30: halved, one exponent up.
      EXPECT_EQ(x.m, -0x20000000);
      EXPECT_EQ(x.e, -29);
    }
  }
}

TEST(DoubleEmulationBodies, FloatConversions) {
  struct ToDouble {
    float f;
    Emu expected;
  };
  // Results are checked word for word, so this table pins the exact pair and not just its value.
  // ToEmu(-3.0) would give (-29, -0x60000000), which is the same number as the halved (-28,
  // -0x30000000) expected here.
  const ToDouble toDouble[] = {
      {1.0f, {-30, 0x40000000}},
      {-0.0f, {-157, -0x40000000}},  // not zero: -0.0 has its sign bit
      {0.0f, {0, 0}},
      {-3.0f, {-28, -0x30000000}},  // the negated mantissa lost bit 30: halved
      {std::numeric_limits<float>::quiet_NaN(), {994, 0x4FFFFFFF}},
      {-std::numeric_limits<float>::quiet_NaN(), {994, static_cast<int32_t>(0xCFFFFFFFu)}},
  };
  {
    EmulationCompiler c;
    const GLOperand f = Temp(c, glsl::kTypeFloat), r = Temp(c, glsl::kTypeDouble);
    c.Write("f2d", r, {f});
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    for (const ToDouble& k : toDouble) {
      SCOPED_TRACE(k.f);
      IlEvaluator e;
      e.Reg(4, RegisterOf(f)) = {std::bit_cast<uint32_t>(k.f), 0, 0, 0};
      ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
      const IlEvaluator::Value& out = e.Reg(4, RegisterOf(r));
      EXPECT_EQ(static_cast<int32_t>(out[0]), k.expected.e);
      EXPECT_EQ(static_cast<int32_t>(out[1]), k.expected.m);
    }
  }
  struct ToFloatCase {
    Emu x;
    uint32_t bits;
  };
  // The expected side is a bit pattern because several cases are about the fields themselves.
  // 0x1.8p-200 is far below the float range: its exponent field stops at 0, yet its top fraction
  // bit remains, which leaves 0x00400000.
  const ToFloatCase toFloat[] = {
      {ToEmu(1.5), std::bit_cast<uint32_t>(1.5f)},
      {ToEmu(-1024.25), std::bit_cast<uint32_t>(-1024.25f)},
      {{0, 0}, 0},
      {{0, static_cast<int32_t>(0x80000000u)}, std::bit_cast<uint32_t>(-2147483648.0f)},
      {ToEmu(0x1p200), 0x7F800000u},  // the exponent field clamps at 255
      {ToEmu(0x1p-200), 0x00000000u},  // and at 0, the mantissa bits kept (none here)
      {ToEmu(0x1.8p-200), 0x00400000u},
  };
  EmulationCompiler c;
  const GLOperand d = Temp(c, glsl::kTypeDouble), f = Temp(c, glsl::kTypeFloat);
  c.Write("d2f", f, {d});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  for (const ToFloatCase& k : toFloat) {
    SCOPED_TRACE(ValueOf(k.x));
    IlEvaluator e;
    e.Reg(4, RegisterOf(d)) = Words(k.x);
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
    EXPECT_EQ(e.Reg(4, RegisterOf(f))[0], k.bits);
  }
}

// The arithmetic bodies against C++ on values exact in 31 bits.
TEST(DoubleEmulationBodies, ArithmeticMatchesCpp) {
  // For one-operand opcodes b is listed as 0; it is loaded into a register the instruction never
  // reads. A tolerance of 0 asks for an exact match.
  struct Case {
    const char* opcode;
    double a, b;
    double expected;
    double tolerance;  // relative; single precision for the float paths
  };
  // The zero addend matters because ToEmu gives 0.0 the exponent 0, while -6.5 has exponent -28.
  // Aligning to the larger exponent would shift the mantissa right by 28 and leave -7. The last
  // case expects 2^30 x 2^-1053 = 2^-1023 and not 0; a double holds that subnormal exactly, so the
  // exact comparison still works.
  const Case cases[] = {
      {"dadd", 1.5, 2.25, 3.75, 0},
      {"dadd", 3.0, -5.0, -2.0, 0},
      {"dadd", 7.0, -7.0, 0.0, 0},                     // a value and its negation: (0, 0)
      {"dadd", 0x1p60, 1.0, 0x1p60, 0},                // exponents 60 apart: the larger one
      {"dadd", 0x1.fffffffcp+0, 0x1.fffffffcp+0, 0x1.fffffffcp+1, 0},  // a carry out of bit 31
      {"dadd", 0.0, -6.5, -6.5, 0},                    // a zero addend does not decide the exponent
      {"dadd", -0.75, -0.5, -1.25, 0},
      {"dmul", 1.5, -2.5, -3.75, 0},
      {"dmul", -3.0, -0.125, 0.375, 0},
      {"dmul", 0x1.7p+20, 0x1.3p-7, 0x1.7p+20 * 0x1.3p-7, 0},
      {"ddiv", 7.0, 2.0, 3.5, 0},
      {"ddiv", 1.0, 3.0, 1.0 / 3.0, 3e-7},
      {"ddiv", 0.0, 0.0, 0.0, 0},                      // a zero dividend, even over zero
      {"drcp", 4.0, 0, 0.25, 0},
      {"drcp", -3.0, 0, -1.0 / 3.0, 3e-7},
      {"drsq", 4.0, 0, 0.5, 0},
      {"drsq", 8.0, 0, 1.0 / std::sqrt(8.0), 3e-7},    // odd exponent
      {"dsqrt", 16.0, 0, 4.0, 0},
      {"dsqrt", 2.0, 0, std::sqrt(2.0), 3e-7},
      {"dfrac", 2.75, 0, 0.75, 0},
      {"dfrac", -2.75, 0, 0.25, 0},                    // x - floor(x)
      {"dfrac", 4.0, 0, std::ldexp(0x40000000, -1053), 0},  // nothing below the point
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.opcode) + " " + std::to_string(k.a) + " " + std::to_string(k.b));
    EmulationCompiler c;
    const bool binary = std::string(k.opcode) == "dadd" || std::string(k.opcode) == "dmul" ||
                        std::string(k.opcode) == "ddiv";
    const GLOperand a = Temp(c, glsl::kTypeDouble), b = Temp(c, glsl::kTypeDouble), r = Temp(c, glsl::kTypeDouble);
    c.Write(k.opcode, r, binary ? std::vector<GLOperand>{a, b} : std::vector<GLOperand>{a});
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    IlEvaluator e;
    e.Reg(4, RegisterOf(a)) = Words(ToEmu(k.a));
    e.Reg(4, RegisterOf(b)) = Words(ToEmu(k.b));
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << c.Text();
    const IlEvaluator::Value& out = e.Reg(4, RegisterOf(r));
    // Compared as a value and not as words, since a body may return the halved form of a negative
    // mantissa where ToEmu would keep bit 30.
    const double got = ValueOf({static_cast<int32_t>(out[0]), static_cast<int32_t>(out[1])});
    if (k.tolerance == 0) {
      EXPECT_EQ(got, k.expected);
    } else {
      EXPECT_NEAR(got, k.expected, std::abs(k.expected) * k.tolerance);
    }
  }
}

// Squaring 2^30 x 2^900 needs exponent 1830 once the mantissa is back to 2^30, and the negative
// case needs -1770. The limits are 993, one below the 994 that the not-a-number pair carries, and
// -1053, the exponent word of a zero literal.
TEST(DoubleEmulationBodies, MultiplicationClampsTheExponent) {
  EmulationCompiler c;
  const GLOperand a = Temp(c, glsl::kTypeDouble), b = Temp(c, glsl::kTypeDouble), r = Temp(c, glsl::kTypeDouble);
  c.Write("dmul", r, {a, b});
  for (const int32_t e : {900, -900}) {
    IlEvaluator ev;
    ev.Reg(4, RegisterOf(a)) = Words({e, 0x40000000});
    ev.Reg(4, RegisterOf(b)) = Words({e, 0x40000000});
    ASSERT_TRUE(ev.RunWithFlow(c.Literals(), c.Code())) << ev.error;
    EXPECT_EQ(static_cast<int32_t>(ev.Reg(4, RegisterOf(r))[0]), e > 0 ? 993 : -1053);
  }
}

TEST(DoubleEmulationBodies, ComparisonsFrexpAndLdexp) {
  struct Compare {
    const char* opcode;
    Emu a, b;
    bool expected;
  };
  // The same pair f2d produces for a quiet NaN, so the comparisons are tested on what a conversion
  // really delivers.
  const Emu nan{994, 0x4FFFFFFF};
  const Compare compares[] = {
      {"dlt", ToEmu(1.0), ToEmu(2.0), true},     {"dlt", ToEmu(2.0), ToEmu(1.0), false},
      {"dlt", ToEmu(-1.0), ToEmu(1.0), true},    {"dlt", ToEmu(0x1p40), ToEmu(1.0), false},  // 40 apart
      {"dlt", ToEmu(1.0), ToEmu(0x1p40), true},  {"dlt", ToEmu(3.0), ToEmu(3.0), false},
      {"dge", ToEmu(3.0), ToEmu(3.0), true},     {"dge", ToEmu(-5.0), ToEmu(2.0), false},
      {"deq", ToEmu(3.0), ToEmu(3.0), true},     {"deq", ToEmu(3.0), ToEmu(-3.0), false},
      {"deq", nan, nan, true},                   {"dne", nan, nan, true},  // a not-a-number differs from itself
      {"dne", ToEmu(3.0), ToEmu(3.0), false},    {"dne", ToEmu(3.0), ToEmu(3.5), true},
  };
  for (const Compare& k : compares) {
    SCOPED_TRACE(std::string(k.opcode) + " " + std::to_string(ValueOf(k.a)) + " " + std::to_string(ValueOf(k.b)));
    EmulationCompiler c;
    const GLOperand a = Temp(c, glsl::kTypeDouble), b = Temp(c, glsl::kTypeDouble), r = Temp(c, glsl::kTypeBool);
    c.Write(k.opcode, r, {a, b});
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    IlEvaluator e;
    e.Reg(4, RegisterOf(a)) = Words(k.a);
    e.Reg(4, RegisterOf(b)) = Words(k.b);
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
    // Booleans are whole-word masks: all ones for true, zero for false. Testing for nonzero would
    // miss a body that returns 1.
    EXPECT_EQ(e.Reg(4, RegisterOf(r))[0], k.expected ? 0xFFFFFFFFu : 0u);
  }

  // frexp: a significand in [0.5, 1) and the exponent; zero gives zeros.
  for (const double d : {12.0, -0.375, 0.0}) {
    SCOPED_TRACE(d);
    EmulationCompiler c;
    const GLOperand x = Temp(c, glsl::kTypeDouble), mantissa = Temp(c, glsl::kTypeDouble),
                    exponent = Temp(c, glsl::kTypeInt);
    // The exponent temporary is passed among the sources although the instruction writes it,
    // because frexp has two results and only one destination operand. It is read back from its own
    // register below: 12.0 gives 0.75 and 4, and -0.375 gives -0.75 and -1.
    c.Write("frexp", mantissa, {x, exponent});
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    (void)c.Text();
    IlEvaluator e;
    e.Reg(4, RegisterOf(x)) = Words(ToEmu(d));
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << c.Text();
    int expected = 0;
    const double significand = std::frexp(d, &expected);
    const IlEvaluator::Value& m = e.Reg(4, RegisterOf(mantissa));
    EXPECT_EQ(ValueOf({static_cast<int32_t>(m[0]), static_cast<int32_t>(m[1])}), significand);
    EXPECT_EQ(static_cast<int32_t>(e.Reg(4, RegisterOf(exponent))[0]), expected);
  }

  EmulationCompiler c;
  const GLOperand x = Temp(c, glsl::kTypeDouble), n = Temp(c, glsl::kTypeInt), r = Temp(c, glsl::kTypeDouble);
  c.Write("dldexp", r, {x, n});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  IlEvaluator e;
  e.Reg(4, RegisterOf(x)) = Words(ToEmu(1.5));
  // The scale is an ordinary integer in x, not a pair. 1.5 x 2^3 = 12.
  e.Reg(4, RegisterOf(n)) = {3, 0, 0, 0};
  ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
  const IlEvaluator::Value& out = e.Reg(4, RegisterOf(r));
  EXPECT_EQ(ValueOf({static_cast<int32_t>(out[0]), static_cast<int32_t>(out[1])}), 12.0);
  // Every body's tokens survive the assembler round trip.
  (void)c.Text();
}

// Greater-or-equal is the negation of less-than however far apart the
// exponents are: both bound the aligning shift at 31, where an unbounded
// one would shift by the difference's low five bits.
TEST(DoubleEmulationBodies, GreaterOrEqualNegatesLessThan) {
  // Both comparisons sit in one program and read the same registers, so each run yields the two
  // answers for identical inputs.
  EmulationCompiler c;
  const GLOperand a = Temp(c, glsl::kTypeDouble), b = Temp(c, glsl::kTypeDouble), lt = Temp(c, glsl::kTypeBool),
                  ge = Temp(c, glsl::kTypeBool);
  c.Write("dlt", lt, {a, b});
  c.Write("dge", ge, {a, b});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  (void)c.Text();
  // Includes the largest magnitudes of both signs and also 0x20000000 and 1, whose leading bit is
  // not bit 30, so the relation is checked for unnormalised mantissas as well.
  const int32_t mantissas[] = {0x40000000, 0x7FFFFFFF, -0x40000000, -0x7FFFFFFF, 0x20000000, 1};
  // 31 and 32 straddle the bound on the shift. A shift that used only the low five bits would move
  // by 0 for a difference of 32 and by 8 for 40.
  for (const int32_t difference : {0, 1, 31, 32, 40, 2000}) {
    for (const bool swapped : {false, true}) {
      for (const int32_t m0 : mantissas) {
        for (const int32_t m1 : mantissas) {
          const Emu high{100, m0}, low{100 - difference, m1};
          const Emu x = swapped ? low : high, y = swapped ? high : low;
          SCOPED_TRACE(std::to_string(x.e) + " " + std::to_string(x.m) + " vs " + std::to_string(y.e) + " " +
                       std::to_string(y.m));
          IlEvaluator e;
          e.Reg(4, RegisterOf(a)) = Words(x);
          e.Reg(4, RegisterOf(b)) = Words(y);
          ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
          const uint32_t less = e.Reg(4, RegisterOf(lt))[0], greaterOrEqual = e.Reg(4, RegisterOf(ge))[0];
          // Holds only if the two masks are exact complements, so it also catches a pair of
          // answers that agree with each other.
          EXPECT_EQ(greaterOrEqual, ~less);
          // Past 31 apart the smaller-exponent side reads as 0 or -1.
          if (difference >= 32 && m0 == 0x40000000 && m1 == 0x7FFFFFFF) {
            // Here the high side is 2^30 x 2^100 and the low side about 2^31 x 2^(100 -
            // difference), so the high side is larger. A shift that wrapped to 0 at a difference
            // of 32 would compare 0x40000000 with 0x7FFFFFFF directly and give the opposite
            // answer.
            EXPECT_EQ(less, swapped ? 0xFFFFFFFFu : 0u);
          }
        }
      }
    }
  }
}

// Leaving the emulated form saturates the IEEE exponent field: past 2046 the
// result is an infinity, below 1 a zero, both keeping the sign; ldexp's sum
// cannot wrap, so a huge n saturates the same way.
TEST(DoubleEmulationBodies, ConvertOutAndLdexpSaturateTheExponent) {
  constexpr uint32_t kConvertOutput = 556;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int32_t kOne = 0x40000000;  // leading bit 30: biased exponent e + 1053
  struct Out {
    Emu x;
    double expected;
  };
  // The rows sit on each side of both limits. What counts is the position of the leading bit, not
  // the exponent word alone: (962, 1) is 2^962 and finite, while (1024, 1) is 2^1024 and
  // overflows, although its mantissa is just as small.
  const Out outs[] = {
      {{993, kOne}, 0x1p1023},       {{993, -kOne}, -0x1p1023},     // biased 2046
      {{994, kOne}, kInf},           {{994, -kOne}, -kInf},         // 2047
      {{5000, kOne}, kInf},          {{5000, -kOne}, -kInf},
      {{993, 0x7FFFFFFF}, 0x1.fffffffcp+1023},
      {{962, 1}, 0x1p962},           {{994 + 30, 1}, kInf},         // the leading bit low in the mantissa
      {{-1052, kOne}, 0x1p-1022},    {{-1052, -kOne}, -0x1p-1022},  // biased 1
      {{-1053, kOne}, 0.0},          {{-1053, -kOne}, -0.0},        // 0
      {{-5000, kOne}, 0.0},          {{-5000, -kOne}, -0.0},
      {{-1053, static_cast<int32_t>(0x80000000u)}, -0x1p-1022},   // halved, one exponent up: biased 1
  };
  {
    EmulationCompiler c;
    const GLOperand x = Temp(c, glsl::kTypeDouble), r = Temp(c, glsl::kTypeDouble);
    il::IlInstruction out;
    out.Init(kConvertOutput, nullptr);
    c.WriteILInstruction(c.Main().body, out, r, &x, 1, 0, false, false);
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    (void)c.Text();
    for (const Out& k : outs) {
      SCOPED_TRACE(std::to_string(k.x.e) + " " + std::to_string(k.x.m));
      IlEvaluator e;
      e.Reg(4, RegisterOf(x)) = Words(k.x);
      ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
      const IlEvaluator::Value got = e.Reg(4, RegisterOf(r));
      // Comparing words and not doubles makes the sign of a zero count: -0.0 has 0x80000000 in its
      // high word, where 0.0 has 0.
      EXPECT_EQ(got, IeeeWords(k.expected)) << FromIeeeWords(got);
    }
  }

  struct Scale {
    double x;
    int32_t n;
    double expected;
  };
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
  // 1.0 has exponent word -30, so n = 1023 reaches 993, the last finite one, and n = -1023 reaches
  // -1053, which converts to zero. For kMin a wrapping sum of -30 and -2^31 would come out large
  // and positive and turn the expected zero into an infinity.
  const Scale scales[] = {
      {1.0, 1023, 0x1p1023},   {-1.0, 1023, -0x1p1023},  {1.5, 1024, kInf},    {-1.5, 1024, -kInf},
      {1.0, kMax, kInf},       {-1.0, kMax, -kInf},      {1.0, -1022, 0x1p-1022},
      {1.0, -1023, 0.0},       {-1.0, -1023, -0.0},      {1.0, kMin, 0.0},     {-1.0, kMin, -0.0},
      {0x1p-1000, kMax, kInf}, {0x1p1000, kMin, 0.0},    {0.75, 3, 6.0},
  };
  EmulationCompiler c;
  const GLOperand x = Temp(c, glsl::kTypeDouble), n = Temp(c, glsl::kTypeInt), scaled = Temp(c, glsl::kTypeDouble),
                  r = Temp(c, glsl::kTypeDouble);
  c.Write("dldexp", scaled, {x, n});
  il::IlInstruction out;
  out.Init(kConvertOutput, nullptr);
  // The scaled pair is converted to IEEE words in the same program, because saturation shows up in
  // the exponent field written on the way out.
  c.WriteILInstruction(c.Main().body, out, r, &scaled, 1, 0, false, false);
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  for (const Scale& k : scales) {
    SCOPED_TRACE(std::to_string(k.x) + " * 2^" + std::to_string(k.n));
    IlEvaluator e;
    e.Reg(4, RegisterOf(x)) = Words(ToEmu(k.x));
    e.Reg(4, RegisterOf(n)) = {U32(k.n), 0, 0, 0};
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error;
    const IlEvaluator::Value got = e.Reg(4, RegisterOf(r));
    EXPECT_EQ(got, IeeeWords(k.expected)) << FromIeeeWords(got);
  }
}

TEST(DoubleEmulationBodies, EveryBodyRoundTripsOnce) {
  EmulationCompiler c;
  const char* binary[] = {"dadd", "dmul", "ddiv", "dlt", "dge", "deq", "dne"};
  const char* unary[] = {"drcp", "drsq", "dsqrt", "dfrac", "d2f", "f2d"};
  for (const char* op : binary) {
    // The result type follows the opcode: dlt, dge, deq and dne write a bool, the others a double.
    // The second letter rules out dadd and dmul, and ddiv is ruled out by name. A new arithmetic
    // opcode in the list above needs the same exclusion.
    const bool compare = op[1] != 'a' && op[1] != 'm' && std::string(op) != "ddiv";
    c.Write(op, Temp(c, compare ? glsl::kTypeBool : glsl::kTypeDouble),
            {Temp(c, glsl::kTypeDouble), Temp(c, glsl::kTypeDouble)});
  }
  for (const char* op : unary) {
    const bool toFloat = std::string(op) == "d2f", fromFloat = std::string(op) == "f2d";
    c.Write(op, Temp(c, toFloat ? glsl::kTypeFloat : glsl::kTypeDouble),
            {Temp(c, fromFloat ? glsl::kTypeFloat : glsl::kTypeDouble)});
  }
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  const std::string text = c.Text();
  EXPECT_NE(text.find("ffb_shi"), std::string::npos) << text;
  EXPECT_NE(text.find("rsq_zeroop(inf_else_max)"), std::string::npos) << text;
  // One subroutine per slot however often the bodies inline each other.
  EXPECT_EQ(Occurrences(text, "func "), 13u) << text;
}


// A double uniform read at a run-time index under emulation goes through
// the conversion into the emulated form: the IEEE words of the element the
// index picks come back as (exponent, mantissa) pairs, negated when read
// negated.
TEST(DoubleEmulationBodies, RunTimeIndexedDoubleUniformsAreConverted) {
  for (const bool negate : {false, true}) {
    SCOPED_TRACE(negate);
    EmulationCompiler c;
    SCLTypeDesc d;
    d.basicKind = glsl::kTypeDouble;
    d.shape = kShapeVec2;
    d.arraySize = 3;
    GLSymbol* u = c.NewTempSymbol(d);
    u->kind = kSymFloatConstant;
    u->registerNumber = 20;
    GLSymbol* index = c.NewTempOfKind(kShapeScalar, glsl::kTypeInt);
    GLOperand element = u->MakeElementOperand(0);
    // Takes ownership of the symbol made for the element operand, which the operand itself only
    // points to. It is released at the end of the iteration, after the last use of element.
    const std::unique_ptr<GLSymbol> owned(element.symbol);
    element.indexReg = index->registerNumber;
    if (negate) element.components |= operand_bits::kNegateAll;
    const GLOperand r = c.WholeOperand(c.NewTempOfKind(kShapeVec2, glsl::kTypeDouble));
    c.EmitOperation(IlOp("mov"), r, {element});
    ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
    ASSERT_FALSE(c.Main().links.callees.empty());
    EXPECT_EQ(c.Main().links.callees.front().name, "__ZEVX_IFI_DPEMU_CONVERTINPUT_D1(d1;");
    const std::string text = c.Text();

    IlEvaluator e;
    // Flat uniform arrays take a float index (mova converts it).
    e.Reg(4, RegisterOf(GLOperand{index, 0})) = {std::bit_cast<uint32_t>(2.0f), 0, 0, 0};
    const IlEvaluator::Value a = IeeeWords(-6.5), b = IeeeWords(0.375);
    // The array starts at register 20 and each dvec2 element fills one register of four words, so
    // index 2 reads register 22. The first double occupies x and y, the second z and w, low word
    // first.
    e.Reg(static_cast<uint32_t>(kRegFloatConstant), 22) = {a[0], a[1], b[0], b[1]};
    ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << text;
    const IlEvaluator::Value& out = e.Reg(4, RegisterOf(r));
    EXPECT_EQ(ValueOf({static_cast<int32_t>(out[0]), static_cast<int32_t>(out[1])}), negate ? 6.5 : -6.5) << text;
    EXPECT_EQ(ValueOf({static_cast<int32_t>(out[2]), static_cast<int32_t>(out[3])}), negate ? -0.375 : 0.375);
  }
}


// Each sum feeds the next addition, so there are a thousand separate call sites. The callee list
// grows by one per call while the function list stays at two, which shows that the subroutine is
// found again and not rebuilt. The program is compiled but not run.
TEST(DoubleEmulationBodies, AThousandAdditionsShareOneSubroutine) {
  EmulationCompiler c;
  GLOperand sum = c.Double();
  const GLOperand one = c.Double();
  for (int k = 0; k < 1000; ++k) {
    const GLOperand next = c.Double();
    c.Write("dadd", next, {sum, one});
    sum = next;
  }
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  EXPECT_EQ(c.functions.size(), 2u);  // main and the ADD subroutine
  EXPECT_EQ(c.Main().links.callees.size(), 1000u);
}

}  // namespace
}  // namespace orv::SCL
