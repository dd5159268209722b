// Double emulation through function records of the test's own: calls of
// subroutines made on first use, the inline sequences, missing bodies, and
// the division and square-root bodies run in the IL evaluator with small
// stand-in conversion bodies (the real ones belong to the program layer).
#include <gtest/gtest.h>

#include <deque>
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

struct FunctionRecord {
  std::string name;
  int32_t id = -1;
  int32_t returnKind = 0;
  GLSymbol* returnSymbol = nullptr;
  std::vector<GLSymbol*> parameters;
  FunctionLinks links;
  std::vector<uint32_t> body;
  std::vector<uint32_t> literals;
};

class EmulationCompiler : public testing::RecordingCompiler {
 public:
  EmulationCompiler() {
    Request().doubleEmulationRequested = 1;
    main_ = Add("main(");
    currentFunction = main_;
  }
  ~EmulationCompiler() override {
    functions.clear();
    currentFunction = nullptr;
  }

  FunctionView ViewFunction(GLFunction* f) override {
    if (f == nullptr) return {};
    FunctionRecord& r = Of(f);
    return {&r.name, &r.id, &r.returnKind, &r.returnSymbol, &r.parameters, &r.links};
  }
  std::vector<uint32_t>* FunctionTokens(GLFunction* f, FunctionStream which) override {
    if (f == nullptr) return nullptr;
    return which == FunctionStream::kInstructions ? &Of(f).body : &Of(f).literals;
  }
  GLFunction* AddFunctionRecord(const std::string& name) override { return Add(name); }

  static FunctionRecord& Of(GLFunction* f) { return *reinterpret_cast<FunctionRecord*>(f); }
  FunctionRecord& Main() { return Of(main_); }

  // Every record's literals, then main's code, endmain and the subroutines.
  std::vector<uint32_t> Literals() const {
    std::vector<uint32_t> out;
    for (const FunctionRecord& r : records_) out.insert(out.end(), r.literals.begin(), r.literals.end());
    return out;
  }
  std::vector<uint32_t> Code() const {
    std::vector<uint32_t> out = records_.front().body;
    out.push_back(IlOp("endmain"));
    for (size_t k = 1; k < records_.size(); ++k) out.insert(out.end(), records_[k].body.begin(), records_[k].body.end());
    return out;
  }
  std::string Text() {
    std::vector<uint32_t> words = Literals();
    const std::vector<uint32_t> code = Code();
    words.insert(words.end(), code.begin(), code.end());
    return ExpectRoundTrip(VertexProgram(words));
  }

  GLOperand Double() { return WholeOperand(NewTempOfKind(kShapeScalar, glsl::kTypeDouble)); }
  void Write(const char* opcode, const GLOperand& destination, std::vector<GLOperand> sources) {
    il::IlInstruction record;
    record.Init(il::IlOpcodeByName(opcode), nullptr);
    WriteILInstruction(Main().body, record, destination, sources.data(), static_cast<int>(sources.size()), 0, false,
                       false);
  }

 private:
  GLFunction* Add(const std::string& name) {
    FunctionRecord& r = records_.emplace_back();
    r.name = name;
    GLFunction* f = reinterpret_cast<GLFunction*>(&r);
    functions.push_back(f);
    return f;
  }
  std::deque<FunctionRecord> records_;
  GLFunction* main_ = nullptr;
};

// Stand-in bodies, each one instruction over the emulated pair (x the
// exponent word, y the mantissa word).
void Write(GLCompiler& c, const char* opcode, GLOperand destination, std::vector<GLOperand> sources) {
  il::IlInstruction record;
  record.Init(il::IlOpcodeByName(opcode), nullptr);
  c.WriteILInstruction(*c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions), record, destination,
                       sources.data(), static_cast<int>(sources.size()), 0, false, false);
}
GLOperand Sel(GLOperand o, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  o.SetSwizzle(s0, s1, s2, s3);
  return o;
}
GLOperand Only(GLOperand o, int i) {
  o.KeepComponent(i);
  return o;
}
// Pairs add and multiply component by component.
void PairAdd(GLCompiler& c, const GLOperand* p, const GLOperand& r) { Write(c, "iadd", r, {p[0], p[1]}); }
void PairMul(GLCompiler& c, const GLOperand* p, const GLOperand& r) { Write(c, "imul", r, {p[0], p[1]}); }
// a < b on the mantissa words.
void PairLess(GLCompiler& c, const GLOperand* p, const GLOperand& r) {
  Write(c, "ilt", r, {Sel(p[0], kSelY, kSelY, kSelY, kSelY), Sel(p[1], kSelY, kSelY, kSelY, kSelY)});
}
// The mantissa word as a float, the exponent ignored.
void ToFloat(GLCompiler& c, const GLOperand* p, const GLOperand& r) { Write(c, "itof", r, {Sel(p[0], kSelY, kSelY, kSelY, kSelY)}); }
// A float back as (0, its integer part).
void FromFloat(GLCompiler& c, const GLOperand* p, const GLOperand& r) {
  Write(c, "mov", Only(r, 0), {Sel(p[0], kSelZero, kSelZero, kSelZero, kSelZero)});
  Write(c, "ftoi", Only(r, 1), {Sel(p[0], kSelX, kSelX, kSelX, kSelX)});
}
// (e, m) to T: T.y the exponent, T.zw the mantissa pair (0, m).
void SplitExponent(GLCompiler& c, const GLOperand* p, const GLOperand& r) {
  Write(c, "mov", Only(r, 1), {Sel(p[0], kSelX, kSelX, kSelX, kSelX)});
  Write(c, "mov", Only(r, 2), {Sel(p[0], kSelZero, kSelZero, kSelZero, kSelZero)});
  Write(c, "mov", Only(r, 3), {Sel(p[0], kSelY, kSelY, kSelY, kSelY)});
}

// Binds stand-in bodies for the test's lifetime and puts the table back.
class BoundBodies {
 public:
  BoundBodies(std::initializer_list<std::pair<int32_t, EmulationBodyEmitter>> bodies) {
    for (const auto& [slot, body] : bodies) saved_.push_back({slot, BindEmulationBody(slot, body)});
  }
  ~BoundBodies() {
    for (const auto& [slot, body] : saved_) BindEmulationBody(slot, body);
  }

 private:
  std::vector<std::pair<int32_t, EmulationBodyEmitter>> saved_;
};

constexpr int32_t kAdd = 10, kMul = 11, kLess = 13;

uint32_t Count(const std::string& text, const std::string& what) {
  uint32_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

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
  EXPECT_EQ(Count(text, "call 0\n"), 2u) << text;
  EXPECT_EQ(Count(text, "func 0\n"), 1u) << text;
  EXPECT_EQ(Count(text, "dadd"), 0u) << text;
  // Per call: two moves into the parameters, the call, one move out.
  const std::vector<uint32_t>& main = c.Main().body;
  EXPECT_EQ(il::IlOpcodeOf(main.front()), IlOp("mov"));

  IlEvaluator e;
  const auto reg = [](const GLOperand& o) { return static_cast<uint32_t>(o.symbol->registerNumber); };
  e.Reg(4, reg(a)) = {1, 5, 0, 0};
  e.Reg(4, reg(b)) = {2, 7, 0, 0};
  ASSERT_TRUE(e.RunWithFlow(c.Literals(), c.Code())) << e.error << "\n" << text;
  EXPECT_EQ(e.Reg(4, reg(r1))[0], 3u);
  EXPECT_EQ(e.Reg(4, reg(r1))[1], 12u);
  EXPECT_EQ(e.Reg(4, reg(r2))[0], 5u);
  EXPECT_EQ(e.Reg(4, reg(r2))[1], 19u);
}

TEST(DoubleEmulation, InlineSequences) {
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
    EXPECT_EQ(text.find(std::string(k.opcode) + " "), std::string::npos) << text;
  }

  // dmin and dmax pick by the one comparison a < b.
  for (const bool min : {true, false}) {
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
  EmulationCompiler c;
  const GLOperand d = c.WholeOperand(c.NewTempOfKind(kShapeVec3, glsl::kTypeDouble));
  const GLOperand r = c.WholeOperand(c.NewTempOfKind(kShapeVec3, glsl::kTypeDouble));
  GLOperand negated = d;
  negated.components |= operand_bits::kNegateAll;
  c.EmitOperation(IlOp("mov"), r, {negated});
  const GLOperand s = c.WholeOperand(c.NewTempOfKind(kShapeVec2, glsl::kTypeDouble));
  GLOperand swizzled = d;
  swizzled.SetSwizzle(kSelZ, kSelX, kSelAbsent, kSelAbsent);
  swizzled.components |= operand_bits::kNegateAll;
  c.EmitOperation(IlOp("mov"), s, {swizzled});
  ASSERT_TRUE(c.compileOk) << c.messages.InfoLog();
  const std::string text = c.Text();
  EXPECT_EQ(Count(text, "_neg(yw)"), 3u) << text;

  IlEvaluator e;
  const auto reg = [](const GLOperand& o, uint32_t k) { return static_cast<uint32_t>(o.symbol->registerNumber) + k; };
  const uint32_t one = 1u << 30;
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
      // This layer's bodies need the conversion bodies they inline.
      {"ddiv", "double emulation has no body for '__ZEVX_IFI_DPEMU_D2F_D1(d1;'"},
      {"dsqrt", "double emulation has no body for '__ZEVX_IFI_DPEMU_FREXP_D1(d1;i1;'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.opcode);
    EmulationCompiler c;
    const GLOperand x = c.Double();
    c.Write(k.opcode, c.Double(), k.opcode == std::string("ddiv") ? std::vector<GLOperand>{x, x} : std::vector<GLOperand>{x});
    EXPECT_FALSE(c.compileOk);
    EXPECT_NE(c.messages.InfoLog().find(k.message), std::string::npos) << c.messages.InfoLog();
  }
}

TEST(DoubleEmulation, DivisionBodyGivesZeroForAZeroMantissa) {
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

}  // namespace
}  // namespace orv::SCL
