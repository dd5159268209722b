// Double emulation: with emulation requested no double opcode reaches the
// IL. Each becomes a call of an internal subroutine, made in its own function
// record the first time the compile needs it, or a short inline sequence of
// other (themselves emulated) double operations. An emulated double is an
// int pair (x the exponent word e, y the signed mantissa word m, value
// m * 2^e); exponent word 994 marks the not-a-number encodings.
#include <array>
#include <string>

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

// Replaces double operations with integer and float instructions. ExpandEmulatedDoubleOp looks up
// the opcode's row and either writes a short sequence of other operations or copies the sources
// into a subroutine's parameters, calls it and copies the return value out. GetEmulationSubroutine
// builds a slot's subroutine on first request, switching currentFunction while the slot's body
// emitter runs, and caches it in internalSubroutines. The emitters come from one shared table that
// BindEmulationBody can change. A body may also expand another slot's body in place, after
// HaveEmulationBodies has confirmed that it exists.
constexpr uint32_t kCallIdMask = 0xFFFFu;
// An id must fit the 16 bits that the call's operand word keeps of it.
constexpr int32_t kMaxFunctionId = 0xFFFF;
// Sits above the 16 opcode bits, so it can be joined to an opcode and separated again by Body.
constexpr uint32_t kZeroOperationInfElseMax = 3u << 16;
constexpr uint32_t kScaleTimesTwo = 1u << operand_bits::kScaleShift;
// Exponent word of the not-a-number encodings, and their mantissa words.
constexpr uint32_t kNanExponent = 994;
constexpr uint32_t kPositiveNanMantissa = 0x4FFFFFFF;
constexpr uint32_t kNegativeNanMantissa = 0xCFFFFFFF;

// One table serves the whole process, so a change made through the returned reference is seen by
// every later lookup, whichever compiler makes it.
std::array<EmulationBodyEmitter, kEmulationSlots>& BodyTable() {
  static std::array<EmulationBodyEmitter, kEmulationSlots> table = [] {
    // Value initialisation leaves unfilled slots null, which is how a missing body is recognised.
    std::array<EmulationBodyEmitter, kEmulationSlots> t{};
    using G = GLCompiler;
    t[0] = &G::EmitEmulatedConvertOutputBody;
    t[1] = &G::EmitEmulatedConvertInputBody;
    t[kEmulationSlotD2F] = &G::EmitDoubleEmulationA;
    t[kEmulationSlotF2D] = &G::EmitDoubleEmulationB;
    t[kEmulationSlotSqrt] = &G::EmitEmulatedSqrtBody;
    t[5] = &G::EmitEmulatedRcpBody;
    t[6] = &G::EmitEmulatedRsqBody;
    t[7] = &G::EmitEmulatedFracBody;
    t[kEmulationSlotFrexp] = &G::EmitDoubleEmulationC;
    t[9] = &G::EmitEmulatedLdexpBody;
    t[10] = &G::EmitEmulatedAddBody;
    t[11] = &G::EmitEmulatedMulBody;
    t[kEmulationSlotDiv] = &G::EmitEmulatedDivBody;
    t[13] = &G::EmitEmulatedLtBody;
    t[14] = &G::EmitEmulatedGeBody;
    t[15] = &G::EmitEmulatedEqBody;
    t[16] = &G::EmitEmulatedNeBody;
    // Slot 17, the conversion prologue, has no body.
    return t;
  }();
  return table;
}

// An operand without a symbol has no type to ask and counts as not double.
bool IsDoubleOperand(const GLOperand& operand) {
  return operand.symbol != nullptr && operand.symbol->typeDesc.basicKind == glsl::kTypeDouble;
}

il::IlInstruction Plain(uint32_t opcode) {
  il::IlInstruction record;
  record.Init(opcode, nullptr);
  return record;
}

GLOperand Read(GLCompiler& c, GLSymbol* symbol) {
  GLOperand operand = c.WholeOperand(symbol);
  c.ResetOperandSwizzle(operand);
  return operand;
}

GLOperand Replicated(GLOperand operand, uint32_t selector) {
  operand.SetSwizzle(selector, selector, selector, selector);
  return operand;
}

GLOperand Swizzled(GLOperand operand, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t s3) {
  operand.SetSwizzle(s0, s1, s2, s3);
  return operand;
}

// A destination writing only component i.
GLOperand Writing(GLOperand operand, int i) {
  operand.KeepComponent(i);
  return operand;
}

// Writes one instruction of a body (step 0, no flags) into the current function.
void Body(GLCompiler& c, uint32_t opcodeWord, const GLOperand& destination, std::initializer_list<GLOperand> sources) {
  std::vector<uint32_t>* stream = c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions);
  if (stream == nullptr) return;
  // The low 16 bits select the opcode and the rest is ORed into the token: a div joined with 3 <<
  // 16 is initialised as plain div and then gets 0x30000 added.
  il::IlInstruction record = Plain(opcodeWord & 0xFFFFu);
  record.token |= opcodeWord & ~0xFFFFu;
  c.WriteILInstruction(*stream, record, destination, sources.begin(), static_cast<int>(sources.size()), 0, false,
                       false);
}

// For control-flow tokens that stand alone, such as else and endif.
void Word(GLCompiler& c, uint32_t word) {
  if (std::vector<uint32_t>* stream = c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions))
    stream->push_back(word);
}

// Expands another slot's instructions into the current function without a call. The emitter is not
// tested for null here, so a body must have passed HaveEmulationBodies for each slot it uses.
void Inline(GLCompiler& c, int32_t slot, const GLOperand& from, const GLOperand& into) {
  if (c.compileOk) EmulationBody(slot)(c, &from, into);
}

}  // namespace

EmulationBodyEmitter EmulationBody(int32_t slot) {
  if (slot < 0 || slot >= kEmulationSlots) return nullptr;
  return BodyTable()[static_cast<size_t>(slot)];
}

// Hands back the previous emitter so that the caller can restore it. A null return means either
// that the slot was empty or that it is out of range, in which case nothing was changed.
EmulationBodyEmitter BindEmulationBody(int32_t slot, EmulationBodyEmitter emitter) {
  if (slot < 0 || slot >= kEmulationSlots) return nullptr;
  EmulationBodyEmitter& entry = BodyTable()[static_cast<size_t>(slot)];
  const EmulationBodyEmitter previous = entry;
  entry = emitter;
  return previous;
}

// Stops at the first missing slot and names its subroutine in the error. Bodies call this before
// writing anything, so a failure leaves no half-written sequence.
bool HaveEmulationBodies(GLCompiler& c, std::initializer_list<int32_t> slots) {
  for (int32_t slot : slots) {
    if (EmulationBody(slot) != nullptr) continue;
    const EmulatedDoubleOp* op = FindEmulationSlot(slot);
    if (c.compileOk)
      c.ReportError(std::string("double emulation has no body for '") + (op != nullptr ? op->subroutineName : "?") +
                    "'\n");
    return false;
  }
  return true;
}

void GLCompiler::ExpandEmulatedDoubleOp(std::vector<uint32_t>& stream, const GLOperand* sources,
                                        const GLOperand& destination, int32_t step, uint32_t opcode) {
  const EmulatedDoubleOp* op = FindEmulatedDoubleOp(opcode);
  if (op == nullptr || sources == nullptr) {
    if (compileOk) ReportError("internal error: opcode " + std::to_string(opcode) + " has no double emulation");
    return;
  }
  const il::IlInstruction mov = Plain(IlOp("mov"));
  // A negative slot marks an operation with no subroutine of its own, which is written out in
  // place from simpler ones.
  if (op->slot < 0) {
    ILEmitter emitter(*this, stream);
    if (opcode == IlOp("dmad")) {
      // a * b + c: a MUL call and an ADD call.
      const GLOperand t = Read(*this, NewTempOfKind(kShapeScalar, glsl::kTypeDouble));
      const std::array<GLOperand, 2> product = {sources[0], sources[1]};
      WriteILInstruction(stream, Plain(IlOp("dmul")), t, product.data(), 2, step, false, true);
      const std::array<GLOperand, 2> sum = {t, sources[2]};
      WriteILInstruction(stream, Plain(IlOp("dadd")), destination, sum.data(), 2, step, false, false);
    } else if (opcode == IlOp("dmin") || opcode == IlOp("dmax")) {
      const GLOperand less = Read(*this, NewTempOfKind(kShapeScalar, glsl::kTypeBool));
      const std::array<GLOperand, 2> compared = {sources[0], sources[1]};
      WriteILInstruction(stream, Plain(IlOp("dlt")), less, compared.data(), 2, step, false, false);
      const bool min = opcode == IlOp("dmin");
      // The swap lets one comparison serve both. For 2 and 5 less is true, so min takes the first
      // source, 2, and max the second, 5. Equal values make less false: min then takes the second
      // source and max the first.
      const std::array<GLOperand, 3> chosen = {less, min ? sources[0] : sources[1], min ? sources[1] : sources[0]};
      WriteILInstruction(stream, Plain(IlOp("cmov_logical")), destination, chosen.data(), 3, step, false, false);
    } else {
      // dmovc: a branch, no subroutine.
      emitter.EmitSourceOnly(IlOp("if_logicalnz"), sources[0]);
      WriteILInstruction(stream, mov, destination, &sources[1], 1, step, false, false);
      emitter.EmitWord(IlOp("else"));
      WriteILInstruction(stream, mov, destination, &sources[2], 1, step, false, false);
      emitter.EmitWord(IlOp("endif"));
    }
    return;
  }

  // The first request builds the subroutine; later ones return the same function and therefore the
  // same parameter registers, which each call fills anew.
  GLFunction* f = GetEmulationSubroutine(op->slot, destination, sources, op->sources);
  const FunctionView callee = ViewFunction(f);
  const FunctionView caller = ViewFunction(currentFunction);
  if (f == nullptr || !callee.Valid() || !caller.Valid()) return;
  // The parameters stay at their own registers; the sources are read at the step.
  const size_t n = std::min(callee.parameters->size(), static_cast<size_t>(op->sources));
  for (size_t k = 0; k < n; ++k)
    WriteILInstruction(stream, mov, WholeOperand((*callee.parameters)[k]), &sources[k], 1, step, false, true);
  stream.push_back(IlOp("call"));
  // The id word must directly follow the call token.
  stream.push_back(static_cast<uint32_t>(*callee.id) & kCallIdMask);
  // Records the call in the caller's links, since the two words in the stream do not carry the
  // callee's name.
  caller.links->callees.push_back({*callee.name, 0});
  // The result lies in the callee's return register and has to be copied out before another call
  // of the same slot overwrites it.
  if (*callee.returnKind != 0 && *callee.returnSymbol != nullptr) {
    const GLOperand value = Read(*this, *callee.returnSymbol);
    WriteILInstruction(stream, mov, destination, &value, 1, step, false, false);
  }
}

GLFunction* GLCompiler::GetEmulationSubroutine(int32_t slot, const GLOperand& destination, const GLOperand* sources,
                                               int count) {
  if (slot < 0 || slot >= kEmulationSlots || count < 0 || count > kMaxWriterSources) return nullptr;
  // The operands matter only on the first request: their kinds fix the types of the return value
  // and the parameters for all later calls.
  if (internalSubroutines[static_cast<size_t>(slot)] != nullptr) return internalSubroutines[static_cast<size_t>(slot)];
  const EmulatedDoubleOp* row = FindEmulationSlot(slot);
  const std::string name = row != nullptr ? row->subroutineName : std::string();
  const EmulationBodyEmitter body = EmulationBody(slot);
  if (body == nullptr) {
    // A slot without a body cannot be called: fail instead of calling nothing.
    if (compileOk) ReportError("double emulation has no body for '" + name + "'\n");
    return nullptr;
  }
  // Checked before a record is added, so running out of ids leaves no unnumbered function behind.
  if (nextFunctionId > kMaxFunctionId) {
    if (compileOk) ReportError("the shader needs more functions than IL can number\n");
    return nullptr;
  }
  // Kept because building happens in the middle of another function, whose emission has to resume
  // afterwards.
  GLFunction* const saved = currentFunction;
  GLFunction* f = AddFunctionRecord(name);
  const FunctionView view = ViewFunction(f);
  std::vector<uint32_t>* tokens = FunctionTokens(f, FunctionStream::kInstructions);
  if (f == nullptr || !view.Valid() || tokens == nullptr) {
    if (compileOk) ReportError("internal error: no function record for '" + name + "'\n");
    return nullptr;
  }
  *view.name = name;
  *view.id = nextFunctionId++;
  const int32_t returnKind = destination.symbol != nullptr ? destination.symbol->typeDesc.basicKind : 0;
  const bool doubleResult = returnKind == glsl::kTypeDouble;
  *view.returnKind = returnKind;
  // The frexp slot returns four ints, the exponent in y and the mantissa pair in z and w; a double
  // comes back as one int pair and other kinds as a scalar. Kind 0 means no return value, and no
  // symbol is made.
  if (returnKind != 0) {
    if (slot == kEmulationSlotFrexp)
      *view.returnSymbol = NewTempOfKind(kShapeVec4, glsl::kTypeInt);
    else if (doubleResult)
      *view.returnSymbol = NewTempOfKind(kShapeVec2, glsl::kTypeInt);
    else
      *view.returnSymbol = NewTempOfKind(kShapeScalar, returnKind);
    (*view.returnSymbol)->roundScratch = 0;  // kept by the routine
  }
  std::array<GLOperand, kMaxWriterSources> parameters{};
  std::array<bool, kMaxWriterSources> doubles{};
  for (int k = 0; k < count; ++k) {
    const size_t at = static_cast<size_t>(k);
    doubles[at] = IsDoubleOperand(sources[k]);
    const int32_t kind = sources[k].symbol != nullptr ? sources[k].symbol->typeDesc.basicKind : glsl::kTypeFloat;
    // Inside the body a double is handled as its two int words, so its parameter starts out as an
    // int vec2.
    GLSymbol* p = doubles[at] ? NewTempOfKind(kShapeVec2, glsl::kTypeInt) : NewTempOfKind(kShapeScalar, kind);
    p->roundScratch = 0;  // kept by the routine
    view.parameters->push_back(p);
    parameters[at] = WholeOperand(p);
  }
  const GLOperand result = *view.returnSymbol != nullptr ? WholeOperand(*view.returnSymbol) : GLOperand{};

  // Body, Word and the emitters look up the stream through currentFunction, so the switch must
  // come before any token of the body.
  currentFunction = f;
  tokens->push_back(IlOp("func"));
  tokens->push_back(static_cast<uint32_t>(*view.id));
  body(*this, parameters.data(), result);
  // Moves into and out of the subroutine treat each as one double.
  for (int k = 0; k < count; ++k) {
    if (!doubles[static_cast<size_t>(k)]) continue;
    GLSymbol* p = (*view.parameters)[static_cast<size_t>(k)];
    // Done after the body is written, because its integer instructions need to see two int
    // components, whereas the moves at a call site need a double on both sides.
    p->typeDesc.basicKind = glsl::kTypeDouble;
    p->typeDesc.shape = kShapeScalar;
  }
  if (doubleResult && *view.returnSymbol != nullptr) {
    (*view.returnSymbol)->typeDesc.basicKind = glsl::kTypeDouble;
    (*view.returnSymbol)->typeDesc.shape = kShapeScalar;
  }
  tokens->push_back(IlOp("ret_dyn"));
  tokens->push_back(IlOp("endfunc"));
  // Entered in the cache only once the function is closed, so later requests find a complete
  // subroutine.
  internalSubroutines[static_cast<size_t>(slot)] = f;
  currentFunction = saved;
  return f;
}

// Divides in single precision: both operands are converted to float, divided, and the quotient is
// converted back, so the result carries no more than float precision.
void GLCompiler::EmitEmulatedDivBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  if (!HaveEmulationBodies(c, {kEmulationSlotD2F, kEmulationSlotF2D})) return;
  const GLOperand& p0 = parameters[0];
  const GLOperand& p1 = parameters[1];
  const GLOperand zero = Replicated(Read(c, c.NewLiteralSymbol(0, 0, 0, 0)), kSelX);
  const GLOperand q = Read(c, c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
  const GLOperand isZero = Read(c, c.NewTempOfKind(kShapeScalar, glsl::kTypeBool));
  const GLOperand a = Read(c, c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
  const GLOperand b = Read(c, c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
  // A dividend whose mantissa word is 0 is 0, whatever the divisor.
  const uint32_t mantissa = SelectorOf(p0.components, 1);
  Body(c, IlOp("ieq"), isZero, {Replicated(p0, mantissa), zero});
  ILEmitter(c, *c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions))
      .EmitSourceOnly(IlOp("if_logicalnz"), isZero);
  Body(c, IlOp("mov"), q, {zero});
  Word(c, IlOp("else"));
  Inline(c, kEmulationSlotD2F, p0, a);
  Inline(c, kEmulationSlotD2F, p1, b);
  // The modifier bits travel above the opcode and end up in the instruction token through Body.
  Body(c, IlOp("div") | kZeroOperationInfElseMax, q, {a, b});
  Word(c, IlOp("endif"));
  // Placed after the endif so that one conversion serves both the zero quotient and the computed
  // one.
  Inline(c, kEmulationSlotF2D, q, result);
}

// Splits the value into mantissa and exponent, takes the float square root of the mantissa and
// halves the exponent separately, so the exponent never has to fit a float.
void GLCompiler::EmitEmulatedSqrtBody(GLCompiler& c, const GLOperand* parameters, const GLOperand& result) {
  if (!HaveEmulationBodies(c, {kEmulationSlotFrexp, kEmulationSlotD2F, kEmulationSlotF2D})) return;
  const GLOperand& x = parameters[0];
  // x is both the mask that tests for an odd exponent and the shift count that halves it, y is
  // zero and z the exponent limit.
  const GLOperand l1 = Read(c, c.NewLiteralSymbol(1, 0, kNanExponent, 0));
  // Both encodings share the exponent word in x; y and z hold the two mantissa words.
  const GLOperand l2 = Read(c, c.NewLiteralSymbol(kNanExponent, kPositiveNanMantissa, kNegativeNanMantissa, 0));
  const GLOperand t = Read(c, c.NewTempOfKind(kShapeVec4, glsl::kTypeInt));
  const GLOperand v = Read(c, c.NewTempOfKind(kShapeVec2, glsl::kTypeInt));
  const GLOperand odd = Read(c, c.NewTempOfKind(kShapeScalar, glsl::kTypeBool));
  const GLOperand f1 = Read(c, c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
  const GLOperand f2 = Read(c, c.NewTempOfKind(kShapeScalar, glsl::kTypeFloat));
  ILEmitter emitter(c, *c.FunctionTokens(c.currentFunction, FunctionStream::kInstructions));

  // T.y the exponent, T.zw the mantissa in the emulated form.
  Inline(c, kEmulationSlotFrexp, x, t);
  Body(c, IlOp("mov"), v, {Swizzled(t, kSelZ, kSelW, kSelZ, kSelW)});
  Inline(c, kEmulationSlotD2F, v, f2);
  // An odd exponent doubles the mantissa so the halved exponent is exact.
  Body(c, IlOp("iand"), odd, {Replicated(t, kSelY), Replicated(l1, kSelX)});
  // Doubling is a scale flag on a copy of the operand, so it needs no instruction and f2 itself
  // stays usable as the even case.
  GLOperand twice = f2;
  twice.components |= kScaleTimesTwo;
  Body(c, IlOp("cmov_logical"), f1, {odd, twice, f2});
  Body(c, IlOp("sqrt"), f2, {f1});
  // The arithmetic shift rounds down, which matches the doubled mantissa. For 0.5 * 2^3 the root
  // of 1.0 is 1 and 3 >> 1 is 1, giving 2; for 0.5 * 2^-3 the shift gives -2 and the result is
  // 0.25.
  Body(c, IlOp("ishr"), Writing(t, 0), {Replicated(t, kSelY), Replicated(l1, kSelX)});
  // A value differs from itself only when it is NaN, so this is the not-a-number test.
  Body(c, IlOp("ne"), odd, {f2, f2});
  emitter.EmitSourceOnly(IlOp("if_logicalnz"), odd);
  Body(c, IlOp("lt"), odd, {f2, Replicated(l1, kSelY)});
  Body(c, IlOp("cmov_logical"), result,
       {odd, Swizzled(l2, kSelX, kSelZ, kSelX, kSelZ), Swizzled(l2, kSelX, kSelY, kSelX, kSelY)});
  Word(c, IlOp("else"));
  Inline(c, kEmulationSlotF2D, f2, result);
  // The exponent word: halved exponent added, never past 994.
  const GLOperand exponent = Writing(result, 0);
  Body(c, IlOp("iadd"), exponent, {Replicated(result, SelectorOf(result.components, 0)), Replicated(t, kSelX)});
  Body(c, IlOp("imin"), exponent, {Replicated(l1, kSelZ), Replicated(result, SelectorOf(result.components, 0))});
  Word(c, IlOp("endif"));
}

}  // namespace orv::SCL
