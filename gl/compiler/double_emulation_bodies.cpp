// The emulation subroutine bodies besides division and square root: the
// conversions between IEEE doubles, floats and the emulated form, and the
// arithmetic and comparisons on emulated doubles. Each body computes named
// 32-bit components one instruction at a time: an emulated double is
// (x = exponent e, y = signed mantissa m), value m * 2^e; an IEEE double
// travels as (x = low word, y = high word).
#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "analysis/il/il_tokens.h"
#include "gl/compiler/emission.h"
#include "gl/compiler/gl_compiler.h"
#include "gl/compiler/il_ops.h"
#include "gl/compiler/symbols/gl_symbol.h"
#include "gl/compiler/type_desc.h"
#include "gl/compiler/writer.h"
#include "glsl/tree/types.h"

namespace orv::SCL {
namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kLeadingBit = 0x40000000u;
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr uint32_t kFloatOne = 0x3F800000u;
constexpr int32_t kLowestExponent = -1053;
constexpr int32_t kHighestExponent = 993;
constexpr int32_t kNanExponent = 994;
constexpr uint32_t kPositiveNanMantissa = 0x4FFFFFFFu;
constexpr uint32_t kNegativeNanMantissa = 0xCFFFFFFFu;
// The IEEE exponent field of infinities and not-a-numbers.
constexpr uint32_t kInfiniteField = 0x7FF;
// |exponent| past which a value of any mantissa is beyond the IEEE range.
constexpr int32_t kLdexpExponentBound = 2048;
// ffb control values: the highest set bit, the highest bit unlike the sign.
constexpr uint32_t kFfbHigh = 1u << 16;
constexpr uint32_t kFfbSignedHigh = 2u << 16;
// Zero-operand rule "inf_else_max" of div and rsq.
constexpr uint32_t kZeroOperationInfElseMax = 3u << 16;

uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

// Writes a body into the current function. Operands name one component
// each: a component view writes position i of its operand and, read as a
// source, supplies that component to every component written.
class BodyWriter {
 public:
  explicit BodyWriter(GLCompiler& c) : c_(c) {}

  // Position i of an operand (its own selector there).
  static GLOperand At(GLOperand operand, int i) {
    operand.KeepComponent(i);
    return operand;
  }
  GLOperand Int() { return Fresh(glsl::kTypeInt); }
  GLOperand Float() { return Fresh(glsl::kTypeFloat); }
  GLOperand Pair() {
    GLOperand p = c_.WholeOperand(c_.NewTempOfKind(kShapeVec2, glsl::kTypeInt));
    c_.ResetOperandSwizzle(p);
    return p;
  }
  // One literal per value and body: most bodies read the same few
  // constants many times.
  GLOperand K(uint32_t v) {
    for (const auto& [value, operand] : literals_)
      if (value == v) return operand;
    GLOperand k = c_.WholeOperand(c_.NewLiteralSymbol(v, v, v, v));
    c_.ResetOperandSwizzle(k);
    literals_.emplace_back(v, At(k, 0));
    return literals_.back().second;
  }
  GLOperand KI(int32_t v) { return K(U(v)); }
  static GLOperand Negated(GLOperand operand) {
    operand.components |= operand_bits::kNegateAll;
    return operand;
  }

  void Op(uint32_t opcodeWord, const GLOperand& destination, std::initializer_list<GLOperand> sources) {
    std::array<GLOperand, kMaxSources> read;
    int count = 0;
    for (GLOperand s : sources) {
      if (count == kMaxSources) break;
      // A one-component view supplies its component everywhere.
      uint32_t only = kSelAbsent;
      int selected = 0;
      for (int i = 0; i < 4; ++i) {
        const uint32_t sel = SelectorOf(s.components, i);
        if (sel == kSelAbsent) continue;
        only = sel;
        ++selected;
      }
      if (selected == 1) s.SetSwizzle(only, only, only, only);
      read[count++] = s;
    }
    il::IlInstruction record;
    record.Init(opcodeWord & 0xFFFFu, nullptr);
    record.token |= opcodeWord & ~0xFFFFu;
    if (std::vector<uint32_t>* stream = Stream())
      c_.WriteILInstruction(*stream, record, destination, read.data(), count, 0, false, false);
  }
  void If(const GLOperand& condition) {
    if (std::vector<uint32_t>* stream = Stream()) {
      GLOperand c = condition;
      uint32_t sel = kSelAbsent;
      for (int i = 0; i < 4 && sel == kSelAbsent; ++i) sel = SelectorOf(c.components, i);
      if (sel == kSelAbsent) sel = kSelX;
      c.SetSwizzle(sel, sel, sel, sel);
      ILEmitter(c_, *stream).EmitSourceOnly(IlOp("if_logicalnz"), c);
    }
  }
  void Else() { Word(IlOp("else")); }
  void EndIf() { Word(IlOp("endif")); }
  // v ? negative : positive, over one component.
  void Select(const GLOperand& into, const GLOperand& v, const GLOperand& yes, const GLOperand& no) {
    Op(IlOp("cmov_logical"), into, {v, yes, no});
  }
  GLCompiler& compiler() { return c_; }

 private:
  GLOperand Fresh(int32_t kind) {
    GLOperand t = c_.WholeOperand(c_.NewTempOfKind(kShapeScalar, kind));
    c_.ResetOperandSwizzle(t);
    return At(t, 0);
  }
  std::vector<uint32_t>* Stream() { return c_.FunctionTokens(c_.currentFunction, FunctionStream::kInstructions); }
  void Word(uint32_t w) {
    if (std::vector<uint32_t>* stream = Stream()) stream->push_back(w);
  }
  static constexpr int kMaxSources = 3;
  GLCompiler& c_;
  std::vector<std::pair<uint32_t, GLOperand>> literals_;
};

// Writes (e, m) into the two leading components of `result`.
void Store(BodyWriter& w, const GLOperand& result, const GLOperand& e, const GLOperand& m) {
  w.Op(IlOp("mov"), BodyWriter::At(result, 0), {e});
  w.Op(IlOp("mov"), BodyWriter::At(result, 1), {m});
}

// max(v, -v): the magnitude of a two's-complement word.
GLOperand Magnitude(BodyWriter& w, const GLOperand& v) {
  const GLOperand n = w.Int();
  w.Op(IlOp("inegate"), n, {v});
  const GLOperand a = w.Int();
  w.Op(IlOp("imax"), a, {n, v});
  return a;
}

}  // namespace

// IEEE pair (lo, hi) to (e, m): zero and subnormal inputs become (0, 0).
void GLCompiler::EmitEmulatedConvertInputBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand lo = BodyWriter::At(parameters[0], 0), hi = BodyWriter::At(parameters[0], 1);
  const GLOperand biased = w.Int(), zero = w.Int();
  w.Op(IlOp("iand"), biased, {hi, w.K(0x7FF00000u)});
  w.Op(IlOp("ushr"), biased, {biased, w.K(20)});
  w.Op(IlOp("ieq"), zero, {biased, w.K(0)});
  w.If(zero);
  Store(w, result, w.K(0), w.K(0));
  w.Else();
  const GLOperand e = w.Int(), m = w.Int(), low = w.Int(), sign = w.Int();
  w.Op(IlOp("iadd"), e, {biased, w.KI(-1053)});
  w.Op(IlOp("ishl"), m, {hi, w.K(10)});
  w.Op(IlOp("iand"), m, {m, w.K(0x3FFFFC00u)});
  w.Op(IlOp("ushr"), low, {lo, w.K(22)});
  w.Op(IlOp("ior"), m, {m, low});
  w.Op(IlOp("ior"), m, {m, w.K(kLeadingBit)});
  w.Op(IlOp("iand"), sign, {hi, w.K(kSignBit)});
  w.If(sign);
  // A negated mantissa that still has bit 30 set is halved.
  const GLOperand negative = w.Int(), high = w.Int();
  w.Op(IlOp("inegate"), negative, {m});
  w.Op(IlOp("iand"), high, {negative, w.K(kLeadingBit)});
  w.If(high);
  w.Op(IlOp("ishr"), negative, {negative, w.K(1)});
  w.Op(IlOp("iadd"), e, {e, w.K(1)});
  w.EndIf();
  Store(w, result, e, negative);
  w.Else();
  Store(w, result, e, m);
  w.EndIf();
  w.EndIf();
}

// (e, m) to the IEEE pair (lo, hi); an exponent past the IEEE range
// saturates to infinity or zero.
void GLCompiler::EmitEmulatedConvertOutputBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand e = w.Int(), m = w.Int(), lo = w.Int(), hi = w.Int(), zero = w.Int();
  w.Op(IlOp("mov"), e, {BodyWriter::At(parameters[0], 0)});
  w.Op(IlOp("mov"), m, {BodyWriter::At(parameters[0], 1)});
  w.Op(IlOp("ieq"), zero, {m, w.K(0)});
  w.If(zero);
  w.Op(IlOp("mov"), lo, {w.K(0)});
  w.Op(IlOp("mov"), hi, {w.K(0)});
  w.Else();
  const GLOperand t = w.Int(), sign = w.Int();
  w.Op(IlOp("iand"), sign, {m, w.K(kSignBit)});
  w.If(sign);
  w.Op(IlOp("mov"), hi, {w.K(kSignBit)});
  // -0x80000000 has no positive form: halve it and raise the exponent.
  const GLOperand lowest = w.Int();
  w.Op(IlOp("ieq"), lowest, {m, w.K(kSignBit)});
  w.If(lowest);
  w.Op(IlOp("iadd"), e, {e, w.K(1)});
  w.Op(IlOp("ishr"), t, {m, w.K(1)});
  w.Op(IlOp("inegate"), t, {t});
  w.Else();
  w.Op(IlOp("inegate"), t, {m});
  w.EndIf();
  w.Else();
  w.Op(IlOp("mov"), hi, {w.K(0)});
  w.Op(IlOp("mov"), t, {m});
  w.EndIf();
  const GLOperand p = w.Int(), field = w.Int(), shift = w.Int(), bits = w.Int(), wide = w.Int(), over = w.Int(),
                  inside = w.Int();
  w.Op(IlOp("ffb") | kFfbHigh, p, {t});
  w.Op(IlOp("iadd"), field, {w.K(1054), BodyWriter::Negated(p)});
  w.Op(IlOp("iadd"), field, {field, e});
  // An exponent field past 2046 would run into the sign bit: infinity;
  // one below 1 would borrow from it: zero. Both keep the sign.
  w.Op(IlOp("ige"), over, {field, w.K(kInfiniteField)});
  w.If(over);
  w.Op(IlOp("ior"), hi, {hi, w.K(kInfiniteField << 20)});
  w.Op(IlOp("mov"), lo, {w.K(0)});
  w.Else();
  w.Op(IlOp("ilt"), inside, {w.K(0), field});
  w.If(inside);
  w.Op(IlOp("ishl"), field, {field, w.K(20)});
  w.Op(IlOp("ior"), hi, {hi, field});
  w.Op(IlOp("ige"), wide, {p, w.K(11)});
  w.If(wide);
  w.Op(IlOp("iadd"), shift, {p, w.KI(-11)});
  w.Op(IlOp("ishl"), bits, {t, shift});
  w.Op(IlOp("iand"), bits, {bits, w.K(0xFFFFFu)});
  w.Op(IlOp("ior"), hi, {hi, bits});
  w.Op(IlOp("mov"), lo, {w.K(0)});
  w.Else();
  w.Op(IlOp("iadd"), shift, {w.K(11), BodyWriter::Negated(p)});
  w.Op(IlOp("ushr"), bits, {t, shift});
  w.Op(IlOp("iand"), bits, {bits, w.K(0xFFFFFu)});
  w.Op(IlOp("ior"), hi, {hi, bits});
  w.Op(IlOp("iadd"), shift, {p, w.K(21)});
  w.Op(IlOp("ishl"), lo, {t, shift});
  w.EndIf();
  w.Else();
  w.Op(IlOp("mov"), lo, {w.K(0)});
  w.EndIf();
  w.EndIf();
  w.EndIf();
  Store(w, result, lo, hi);
}

// (e, m) to float bits; the exponent field is clamped to 0..255.
void GLCompiler::EmitDoubleEmulationA(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand e = BodyWriter::At(parameters[0], 0), m = BodyWriter::At(parameters[0], 1);
  const GLOperand f = w.Int(), t = w.Int(), zero = w.Int();
  w.Op(IlOp("iand"), f, {m, w.K(kSignBit)});
  w.If(f);
  w.Op(IlOp("inegate"), t, {m});
  w.Else();
  w.Op(IlOp("mov"), t, {m});
  w.EndIf();
  w.Op(IlOp("ieq"), zero, {t, w.K(0)});
  w.If(zero);
  w.Op(IlOp("mov"), f, {w.K(0)});
  w.Else();
  const GLOperand p = w.Int(), small = w.Int(), shift = w.Int(), k = w.Int();
  w.Op(IlOp("ffb") | kFfbHigh, p, {t});
  w.Op(IlOp("ilt"), small, {p, w.K(8)});
  w.If(small);
  w.Op(IlOp("iadd"), shift, {w.K(8), BodyWriter::Negated(p)});
  w.Op(IlOp("ushr"), t, {t, shift});
  w.Op(IlOp("iadd"), k, {e, shift});
  w.Else();
  w.Op(IlOp("iadd"), shift, {p, w.KI(-8)});
  w.Op(IlOp("ishl"), t, {t, shift});
  w.Op(IlOp("iadd"), k, {e, BodyWriter::Negated(shift)});
  w.EndIf();
  w.Op(IlOp("iadd"), k, {k, w.K(150)});
  w.Op(IlOp("imax"), k, {k, w.K(0)});
  w.Op(IlOp("imin"), k, {k, w.K(255)});
  w.Op(IlOp("ishl"), k, {k, w.K(23)});
  w.Op(IlOp("ior"), f, {f, k});
  w.Op(IlOp("iand"), t, {t, w.K(0x7FFFFFu)});
  w.Op(IlOp("ior"), f, {f, t});
  w.EndIf();
  w.Op(IlOp("mov"), BodyWriter::At(result, 0), {f});
}

// Float bits to (e, m): +0 is (0, 0), a not-a-number exponent 994.
void GLCompiler::EmitDoubleEmulationB(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand f = BodyWriter::At(parameters[0], 0);
  const GLOperand bits = w.Int(), zero = w.Int(), nan = w.Int(), sign = w.Int();
  w.Op(IlOp("mov"), bits, {f});
  w.Op(IlOp("ieq"), zero, {bits, w.K(0)});
  w.If(zero);
  Store(w, result, w.K(0), w.K(0));
  w.Else();
  w.Op(IlOp("ne"), nan, {f, f});
  w.Op(IlOp("iand"), sign, {bits, w.K(kSignBit)});
  w.If(nan);
  const GLOperand nanMantissa = w.Int();
  w.Select(nanMantissa, sign, w.K(kNegativeNanMantissa), w.K(kPositiveNanMantissa));
  Store(w, result, w.KI(kNanExponent), nanMantissa);
  w.Else();
  const GLOperand k = w.Int(), m = w.Int(), e = w.Int();
  w.Op(IlOp("mov"), k, {w.K(0)});
  w.Op(IlOp("iand"), m, {bits, w.K(0x7FFFFFu)});
  w.Op(IlOp("ishl"), m, {m, w.K(7)});
  w.Op(IlOp("ior"), m, {m, w.K(kLeadingBit)});
  w.If(sign);
  const GLOperand high = w.Int(), clear = w.Int();
  w.Op(IlOp("inegate"), m, {m});
  w.Op(IlOp("iand"), high, {m, w.K(kLeadingBit)});
  w.Op(IlOp("ieq"), clear, {high, w.K(0)});
  w.If(clear);
  w.Op(IlOp("ishr"), m, {m, w.K(1)});
  w.Op(IlOp("mov"), k, {w.K(1)});
  w.EndIf();
  w.EndIf();
  w.Op(IlOp("iand"), e, {bits, w.K(0x7F800000u)});
  w.Op(IlOp("ushr"), e, {e, w.K(23)});
  w.Op(IlOp("iadd"), e, {e, w.KI(-157)});
  w.Op(IlOp("iadd"), e, {e, k});
  Store(w, result, e, m);
  w.EndIf();
  w.EndIf();
}

// (e, m) to (0, exponent, significand e, significand m), zero to zeros.
void GLCompiler::EmitDoubleEmulationC(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand e = BodyWriter::At(parameters[0], 0), m = BodyWriter::At(parameters[0], 1);
  const GLOperand zero = w.Int();
  w.Op(IlOp("ieq"), zero, {m, w.K(0)});
  w.If(zero);
  for (int i = 0; i < 4; ++i) w.Op(IlOp("mov"), BodyWriter::At(result, i), {w.K(0)});
  w.Else();
  const GLOperand p = w.Int(), exponent = w.Int(), scale = w.Int();
  w.Op(IlOp("ffb") | kFfbHigh, p, {Magnitude(w, m)});
  w.Op(IlOp("iadd"), exponent, {w.K(32), BodyWriter::Negated(p)});
  w.Op(IlOp("iadd"), exponent, {exponent, e});
  w.Op(IlOp("iadd"), scale, {p, w.KI(-32)});
  w.Op(IlOp("mov"), BodyWriter::At(result, 0), {w.K(0)});
  w.Op(IlOp("mov"), BodyWriter::At(result, 1), {exponent});
  w.Op(IlOp("mov"), BodyWriter::At(result, 2), {scale});
  w.Op(IlOp("mov"), BodyWriter::At(result, 3), {m});
  w.EndIf();
}

// 1 / (m * 2^e) in single precision.
void GLCompiler::EmitEmulatedRcpBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  if (!HaveEmulationBodies(c, {kEmulationSlotD2F, kEmulationSlotF2D})) return;
  BodyWriter w(c);
  const GLOperand t = w.Pair(), f = w.Float(), q = w.Float();
  Store(w, t, w.K(0), BodyWriter::At(parameters[0], 1));
  EmulationBody(kEmulationSlotD2F)(c, &t, f);
  w.Op(IlOp("div") | kZeroOperationInfElseMax, q, {w.K(kFloatOne), f});
  EmulationBody(kEmulationSlotF2D)(c, &q, result);
  const GLOperand re = BodyWriter::At(result, 0);
  w.Op(IlOp("iadd"), re, {re, BodyWriter::Negated(BodyWriter::At(parameters[0], 0))});
}

// 1 / sqrt(m * 2^e) in single precision: the odd exponent bit stays with m.
void GLCompiler::EmitEmulatedRsqBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  if (!HaveEmulationBodies(c, {kEmulationSlotD2F, kEmulationSlotF2D})) return;
  BodyWriter w(c);
  const GLOperand e = BodyWriter::At(parameters[0], 0);
  const GLOperand half = w.Int(), t = w.Pair(), f = w.Float(), q = w.Float();
  w.Op(IlOp("ishr"), half, {e, w.K(1)});
  w.Op(IlOp("iand"), BodyWriter::At(t, 0), {e, w.K(1)});
  w.Op(IlOp("mov"), BodyWriter::At(t, 1), {BodyWriter::At(parameters[0], 1)});
  EmulationBody(kEmulationSlotD2F)(c, &t, f);
  w.Op(IlOp("rsq") | kZeroOperationInfElseMax, q, {f});
  EmulationBody(kEmulationSlotF2D)(c, &q, result);
  const GLOperand re = BodyWriter::At(result, 0);
  w.Op(IlOp("iadd"), re, {re, BodyWriter::Negated(half)});
}

// x - floor(x) from the two's-complement mantissa bits below the point.
void GLCompiler::EmitEmulatedFracBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand e = BodyWriter::At(parameters[0], 0), m = BodyWriter::At(parameters[0], 1);
  const GLOperand s = w.Int(), up = w.Int(), t = w.Int(), p = w.Int(), none = w.Int();
  w.Op(IlOp("iadd"), s, {w.K(31), e});
  w.Op(IlOp("imin"), s, {s, w.K(31)});
  w.Op(IlOp("imax"), s, {s, w.KI(-31)});
  w.Op(IlOp("ige"), up, {s, w.K(0)});
  w.If(up);
  w.Op(IlOp("ishl"), t, {m, s});
  w.Else();
  const GLOperand down = w.Int();
  w.Op(IlOp("inegate"), down, {s});
  w.Op(IlOp("ishr"), t, {m, down});
  w.EndIf();
  w.Op(IlOp("iand"), t, {t, w.K(0x7FFFFFFFu)});
  w.Op(IlOp("ffb") | kFfbHigh, p, {t});
  w.Op(IlOp("ieq"), none, {p, w.K(kAllOnes)});
  w.If(none);
  Store(w, result, w.KI(kLowestExponent), w.K(kLeadingBit));
  w.Else();
  const GLOperand exponent = w.Int();
  w.Op(IlOp("iadd"), p, {p, w.KI(-1)});
  w.Op(IlOp("ishl"), t, {t, p});
  w.Op(IlOp("iadd"), exponent, {w.KI(-31), BodyWriter::Negated(p)});
  Store(w, result, exponent, t);
  w.EndIf();
}

// (e + n, m): no normalisation. n and the sum are bounded so that the
// addition cannot wrap; the bound lies past both IEEE ends whatever the
// mantissa, so the conversion out still saturates.
void GLCompiler::EmitEmulatedLdexpBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand e = w.Int(), n = w.Int();
  w.Op(IlOp("imin"), n, {BodyWriter::At(parameters[1], 0), w.KI(2 * kLdexpExponentBound)});
  w.Op(IlOp("imax"), n, {n, w.KI(-2 * kLdexpExponentBound)});
  w.Op(IlOp("iadd"), e, {BodyWriter::At(parameters[0], 0), n});
  w.Op(IlOp("imin"), e, {e, w.KI(kLdexpExponentBound)});
  w.Op(IlOp("imax"), e, {e, w.KI(-kLdexpExponentBound)});
  Store(w, result, e, BodyWriter::At(parameters[0], 1));
}

// Align the smaller exponent, add, keep a carry out of bit 31, renormalise.
void GLCompiler::EmitEmulatedAddBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand m0 = BodyWriter::At(parameters[0], 1), m1 = BodyWriter::At(parameters[1], 1);
  const GLOperand e0 = w.Int(), e1 = w.Int(), a = w.Int(), b = w.Int(), d = w.Int(), e = w.Int(), less = w.Int(),
                  far = w.Int(), shift = w.Int();
  // A zero addend never decides the exponent.
  w.Select(e0, m0, BodyWriter::At(parameters[0], 0), w.KI(-1023));
  w.Select(e1, m1, BodyWriter::At(parameters[1], 0), w.KI(-1023));
  w.Op(IlOp("mov"), a, {m0});
  w.Op(IlOp("mov"), b, {m1});
  w.Op(IlOp("iadd"), d, {e0, BodyWriter::Negated(e1)});
  w.Op(IlOp("ilt"), less, {d, w.K(0)});
  w.If(less);
  w.Op(IlOp("mov"), e, {e1});
  w.Op(IlOp("ilt"), far, {d, w.KI(-31)});
  w.If(far);
  w.Op(IlOp("mov"), a, {w.K(0)});
  w.Else();
  w.Op(IlOp("inegate"), shift, {d});
  w.Op(IlOp("ishr"), a, {a, shift});
  w.EndIf();
  w.Else();
  w.Op(IlOp("mov"), e, {e0});
  w.Op(IlOp("ilt"), far, {w.K(31), d});
  w.If(far);
  w.Op(IlOp("mov"), b, {w.K(0)});
  w.Else();
  w.Op(IlOp("ishr"), b, {b, d});
  w.EndIf();
  w.EndIf();
  // Same signs in, another sign out: the carry went into bit 31.
  const GLOperand s = w.Int(), sign = w.Int(), differ = w.Int(), same = w.Int(), flipped = w.Int();
  w.Op(IlOp("iadd"), s, {a, b});
  w.Op(IlOp("iand"), sign, {a, w.K(kSignBit)});
  w.Op(IlOp("ixor"), differ, {a, b});
  w.Op(IlOp("iand"), differ, {differ, w.K(kSignBit)});
  w.Op(IlOp("ieq"), same, {differ, w.K(0)});
  w.Op(IlOp("ixor"), flipped, {s, a});
  w.Op(IlOp("iand"), flipped, {flipped, w.K(kSignBit)});
  w.Op(IlOp("ine"), flipped, {flipped, w.K(0)});
  w.Op(IlOp("iand"), same, {same, flipped});
  w.If(same);
  w.Op(IlOp("ushr"), s, {s, w.K(1)});
  w.Op(IlOp("ior"), s, {s, sign});
  w.Op(IlOp("iadd"), e, {e, w.K(1)});
  w.EndIf();
  const GLOperand p = w.Int(), none = w.Int();
  w.Op(IlOp("ffb") | kFfbSignedHigh, p, {s});
  w.Op(IlOp("ieq"), none, {p, w.K(kAllOnes)});
  w.If(none);
  Store(w, result, w.K(0), w.K(0));
  w.Else();
  w.Op(IlOp("iadd"), p, {p, w.KI(-1)});
  w.Op(IlOp("ishl"), s, {s, p});
  w.Op(IlOp("iadd"), e, {e, BodyWriter::Negated(p)});
  Store(w, result, e, s);
  w.EndIf();
}

// The 64-bit product of the magnitudes, its top 31 bits kept.
void GLCompiler::EmitEmulatedMulBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand m0 = BodyWriter::At(parameters[0], 1), m1 = BodyWriter::At(parameters[1], 1);
  const GLOperand sign = w.Int(), e = w.Int(), hi = w.Int(), lo = w.Int(), p = w.Int(), m = w.Int(),
                  rest = w.Int(), back = w.Int(), negative = w.Int(), chosen = w.Int();
  w.Op(IlOp("ixor"), sign, {m0, m1});
  w.Op(IlOp("iand"), sign, {sign, w.K(kSignBit)});
  const GLOperand a = Magnitude(w, m0), b = Magnitude(w, m1);
  w.Op(IlOp("iadd"), e, {BodyWriter::At(parameters[0], 0), BodyWriter::At(parameters[1], 0)});
  w.Op(IlOp("umul_high"), hi, {a, b});
  w.Op(IlOp("umul"), lo, {a, b});
  w.Op(IlOp("ffb") | kFfbHigh, p, {hi});
  w.Op(IlOp("iadd"), p, {p, w.KI(-1)});
  w.Op(IlOp("iadd"), e, {e, BodyWriter::Negated(p)});
  w.Op(IlOp("ishl"), m, {hi, p});
  w.Op(IlOp("iadd"), back, {w.K(32), BodyWriter::Negated(p)});
  w.Op(IlOp("ushr"), rest, {lo, back});
  w.Op(IlOp("ior"), m, {m, rest});
  w.Op(IlOp("iadd"), e, {e, w.K(32)});
  w.Op(IlOp("imin"), e, {e, w.KI(kHighestExponent)});
  w.Op(IlOp("imax"), e, {e, w.KI(kLowestExponent)});
  w.Op(IlOp("inegate"), negative, {m});
  w.Select(chosen, sign, negative, m);
  Store(w, result, e, chosen);
}

namespace {

// The two mantissas aligned to the larger exponent, the shift bounded by
// 31: an IL shift reads only the amount's low five bits, so a difference of
// 32 or more would shift by the remainder.
void AlignMantissas(BodyWriter& w, const GLOperand* parameters, GLOperand& x0, GLOperand& x1) {
  const GLOperand d = w.Int(), less = w.Int(), s = w.Int();
  x0 = w.Int();
  x1 = w.Int();
  w.Op(IlOp("iadd"), d, {BodyWriter::At(parameters[0], 0), BodyWriter::Negated(BodyWriter::At(parameters[1], 0))});
  w.Op(IlOp("mov"), x0, {BodyWriter::At(parameters[0], 1)});
  w.Op(IlOp("mov"), x1, {BodyWriter::At(parameters[1], 1)});
  w.Op(IlOp("ilt"), less, {d, w.K(0)});
  w.If(less);
  w.Op(IlOp("inegate"), s, {d});
  w.Op(IlOp("imin"), s, {s, w.K(31)});
  w.Op(IlOp("ishr"), x0, {x0, s});
  w.Else();
  w.Op(IlOp("imin"), s, {d, w.K(31)});
  w.Op(IlOp("ishr"), x1, {x1, s});
  w.EndIf();
}

}  // namespace

void GLCompiler::EmitEmulatedLtBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  GLOperand x0, x1;
  AlignMantissas(w, parameters, x0, x1);
  w.Op(IlOp("ilt"), BodyWriter::At(result, 0), {x0, x1});
}

void GLCompiler::EmitEmulatedGeBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  GLOperand x0, x1;
  AlignMantissas(w, parameters, x0, x1);
  const GLOperand ge = w.Int();
  w.Op(IlOp("ige"), ge, {x0, x1});
  w.If(ge);
  w.Op(IlOp("mov"), BodyWriter::At(result, 0), {w.K(kAllOnes)});
  w.Else();
  w.Op(IlOp("mov"), BodyWriter::At(result, 0), {w.K(0)});
  w.EndIf();
}

// Both words equal; no aligning and no not-a-number test.
void GLCompiler::EmitEmulatedEqBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand a = w.Int(), b = w.Int();
  w.Op(IlOp("ieq"), a, {BodyWriter::At(parameters[0], 0), BodyWriter::At(parameters[1], 0)});
  w.Op(IlOp("ieq"), b, {BodyWriter::At(parameters[0], 1), BodyWriter::At(parameters[1], 1)});
  w.Op(IlOp("iand"), a, {a, b});
  w.Select(BodyWriter::At(result, 0), a, w.K(kAllOnes), w.K(0));
}

// Either word differs, or the first operand is a not-a-number.
void GLCompiler::EmitEmulatedNeBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  BodyWriter w(c);
  const GLOperand e0 = BodyWriter::At(parameters[0], 0), m0 = BodyWriter::At(parameters[0], 1);
  const GLOperand nan = w.Int(), payload = w.Int(), differ = w.Int(), other = w.Int();
  w.Op(IlOp("ieq"), nan, {e0, w.KI(kNanExponent)});
  w.Op(IlOp("iand"), payload, {m0, w.K(0x3FFFFFFFu)});
  w.Op(IlOp("ine"), payload, {payload, w.K(0)});
  w.Op(IlOp("iand"), nan, {nan, payload});
  w.Op(IlOp("ine"), differ, {BodyWriter::At(parameters[1], 0), e0});
  w.Op(IlOp("ine"), other, {BodyWriter::At(parameters[1], 1), m0});
  w.Op(IlOp("ior"), differ, {differ, other});
  w.Op(IlOp("ior"), BodyWriter::At(result, 0), {differ, nan});
}

}  // namespace orv::SCL
