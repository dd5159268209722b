// SCAluEvaluator: the bit-exact constant evaluator of one scalar-ALU or
// vector-ALU instruction whose sources are known constants. The value
// numbering folds and bounds with it.
//
// Contract:
// - Evaluate answers true only when Result() holds exactly what the hardware
//   computes for the instruction under its own rounding, denormal, NaN and
//   modifier settings; anything it cannot do exactly it declines (false), and
//   Result() is then undefined.
// - Sources come from immediates or from the value source's constant records;
//   a source without a constant record, a source slot past four, or a part
//   offset past the record's four words is declined, never guessed.
// - Opcodes whose inputs the evaluator is not given (carry, borrow and scale
//   inputs, the lane of the lane-count operations, the old value of the
//   bit-set operations) are declined.
// - Transcendental units: special inputs and exact results (powers of two,
//   integral exponents) are computed; inputs that need the hardware's
//   coefficient tables are declined, and so are the sine and cosine table
//   paths.
// - Never reads or writes out of range and never relies on undefined
//   arithmetic, whatever the bits, opcode or modifiers.
#pragma once

#include <cstdint>

#include "sc/sv/sc_inst.h"

namespace orv::sc {

class Compiler;

// The constant of an operand as the value numbering keeps it: four words (a
// 64-bit value in words 0-1 or 2-3) and whether it is constant at all.
struct SCConstValue {
  uint32_t words[4] = {};
  bool isConstant = false;
};

// What the evaluator needs of its owner: the constant record of a source
// operand, or null when the operand has none.
class SCOperandValueSource {
 public:
  virtual ~SCOperandValueSource() = default;
  virtual const SCConstValue* GetOperandValue(const SCOperand* operand) const = 0;
};

// Rounding modes and denormal-mode bits of an evaluation.
inline constexpr int32_t kEvalRoundNearest = 1;
inline constexpr int32_t kEvalRoundUp = 2;
inline constexpr int32_t kEvalRoundDown = 3;
inline constexpr int32_t kEvalRoundZero = 4;
inline constexpr int32_t kEvalKeepDenormInputs = 1;
inline constexpr int32_t kEvalKeepDenormResults = 2;

// Exception flag bits.
inline constexpr uint32_t kEvalInvalid = 1;
inline constexpr uint32_t kEvalDenormInput = 2;
inline constexpr uint32_t kEvalDivByZero = 4;
inline constexpr uint32_t kEvalOverflow = 8;
inline constexpr uint32_t kEvalUnderflow = 16;
inline constexpr uint32_t kEvalInexact = 32;

// Output modifier codes after recoding.
enum class SCEvalOmod : int32_t { None = 0, Mul2 = 1, Mul4 = 2, Half = 3 };

struct SCAluEvalInput {
  SCOpcode opcode = SCOpcode::sc_op_unknown;
  // Per source: low word, high word.
  uint32_t src[4][2] = {};
  int32_t roundF32 = 0;
  int32_t roundF64 = 0;
  int32_t denormF32 = 0;
  int32_t denormF64 = 0;
  SCEvalOmod outputModifier = SCEvalOmod::None;
  int32_t clamp = 0;
  int32_t nanClampsToZero = 0;
  int32_t ieeeMode = 0;

  uint64_t Src64(uint32_t i) const { return (static_cast<uint64_t>(src[i][1]) << 32) | src[i][0]; }
};

struct SCAluEvalResult {
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t flags = 0;
  uint8_t cond = 0;

  uint64_t Value64() const { return (static_cast<uint64_t>(high) << 32) | low; }
};

// Approximation function kinds, in the order of the parameter records.
enum class SCApproxKind : int32_t {
  RcpF32 = 18, RsqF32 = 17, Log = 19, Exp = 20, SqrtF32 = 22, Cos = 24, Sin = 23, RcpF64 = 25, RsqF64 = 26,
  SqrtF64 = 27,
};

struct SCApproxParams {
  SCApproxKind kind = SCApproxKind::RcpF32;
  int32_t resultBits = 0;  // N
  int32_t indexBits = 0;   // n
  int32_t c0Width = 0, c1Width = 0, c2Width = 0, c3Width = 0;
  int32_t s1 = 0, s2 = 0, s3 = 0;
  int32_t w1 = 0, w2 = 0, w3 = 0;
  uint64_t lowRangeMask = 0;
  uint32_t indexMask = 0;
  int32_t indexShift = 0;
};

inline constexpr int kApproxFunctionCount = 10;

// The IEEE-mode rule of an instruction: on unless option 2 is on, or option
// 184 and the shader's relaxed-float flag are on and the instruction is not a
// vector-ALU instruction that is exempt from the flag.
bool SCEvalIsIeeeMode(const Compiler* compiler, bool shaderRelaxedFloat, const SCInst* inst);

class SCAluEvaluator {
 public:
  SCAluEvaluator(Compiler* compiler, const SCOperandValueSource* values);

  bool Evaluate(const SCInst* inst);
  const SCAluEvalResult& Result() const { return result; }
  void SetShaderRelaxedFloat(bool on) { shaderRelaxedFloat = on; }
  const SCApproxParams& ApproxParams(int record) const { return approxParams[record]; }

  // ---- Below: the operation families' working interface. ----
  bool EvaluateVector(const SCInst* inst);
  bool EvaluateVectorCompare(const SCInst* inst);
  bool EvaluateVectorOp();
  bool EvaluateScalarBinary(const SCInst* inst);
  bool EvaluateScalarUnary(const SCInst* inst);
  bool EvaluateScalarCompare(const SCInst* inst);
  bool LoadInstruction(const SCInst* inst);
  bool FetchSources(const SCInst* inst);

  // IEEE core (alu_eval_float.cpp).
  uint32_t PrepareF32(uint32_t x);
  uint64_t PrepareF64(uint64_t x);
  uint32_t FmaF32(uint32_t a, uint32_t b, uint32_t c, bool ieeeProduct);
  uint64_t FmaF64(uint64_t a, uint64_t b, uint64_t c);
  // value = sig * 2^exp (sig may be 0 for a zero of `sign`).
  uint32_t RoundPackF32(bool sign, int32_t exp, unsigned __int128 sig);
  uint64_t RoundPackF64(bool sign, int32_t exp, unsigned __int128 sig);
  uint32_t RoundPackF16(bool sign, int32_t exp, unsigned __int128 sig);
  uint32_t LdexpF32(uint32_t x, int32_t e);
  uint64_t LdexpF64(uint64_t x, int32_t e);
  uint32_t FloorF32(uint32_t x);
  uint32_t CvtF16FromF32(uint32_t x);
  // Output modifier and clamp.
  uint32_t OutputF32(uint32_t x);
  uint64_t OutputF64(uint64_t x);

  // Transcendental units (alu_eval_approx.cpp). Function numbers: 0 log,
  // 1 exp, 2 rcp f32, 3 rsq f32, 4 sin, 5 cos, 6 sqrt f32, 7 rcp f64, 8 rsq
  // f64, 9 sqrt f64. False: the input needs a table segment not built here.
  bool Approximate(int function, uint32_t high, uint32_t low, uint32_t* resultHigh, uint32_t* resultLow);

  SCAluEvalInput input;
  SCAluEvalResult result;
  int32_t roundF32 = kEvalRoundNearest;
  int32_t roundF64 = kEvalRoundNearest;
  uint32_t exceptions = 0;
  uint8_t keepDenormInF32 = 0;
  uint8_t keepDenormInF64 = 0;
  uint8_t keepDenormOutF32 = 0;
  uint8_t keepDenormOutF64 = 0;
  uint8_t ieeeMode = 0;

 private:
  void InitApproximations();

  Compiler* compiler;
  const SCOperandValueSource* values;
  bool shaderRelaxedFloat = false;
  SCApproxParams approxParams[kApproxFunctionCount];
};

}  // namespace orv::sc
