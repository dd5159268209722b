// Entry, source fetch, modes and the output step of the constant evaluator.
#include "sc/sv/alu_evaluator.h"

#include "sc/core/compiler.h"
#include "sc/sv/alu_eval_tables.h"
#include "sc/sv/sc_inst_classes.h"

namespace orv::sc {

namespace {

// Opcodes evaluated by another family member: swapped sources, or a negate
// bit inverted on one source.
struct SCEvalRewrite {
  SCOpcode from;
  SCOpcode to;
  // Exchanges sources 0 and 1 along with their modifiers and sizes.
  bool swap;
  int8_t negateSource;  // -1: none
};

// The reversed shifts and subtractions take their operands in the opposite order, so a swap
// suffices. The float subtractions become additions: a - b is a + (-b), which flips source 1, and
// the reversed form b - a is (-a) + b, which flips source 0.
constexpr SCEvalRewrite kRewrites[] = {
    {SCOpcode::v_ashrrev_i32, SCOpcode::v_ashr_i32, true, -1},
    {SCOpcode::v_lshlrev_b32, SCOpcode::v_lshl_b32, true, -1},
    {SCOpcode::v_lshrrev_b32, SCOpcode::v_lshr_b32, true, -1},
    {SCOpcode::v_subbrev_u32, SCOpcode::v_subb_u32, true, -1},
    {SCOpcode::v_subrev_i32, SCOpcode::v_sub_i32, true, -1},
    {SCOpcode::v_mac_f32, SCOpcode::v_mad_f32, false, -1},
    {SCOpcode::v_mac_legacy_f32, SCOpcode::v_mad_legacy_f32, false, -1},
    {SCOpcode::v_subrev_f32, SCOpcode::v_add_f32, false, 0},
    {SCOpcode::v_sub_f32, SCOpcode::v_add_f32, false, 1},
};

// Bounds the source slots and the modifier arrays in EvaluateVector. FetchSources rejects larger
// counts before those arrays are indexed.
constexpr int kMaxSources = 4;

// Returns the first table slot that has a routine. An opcode that is declined on purpose also has
// one, so the search ends there and the routine itself returns false.
const SCVecOpSlot* FindVecOp(SCOpcode op) {
  for (const SCVecOpTable* t : {&IntegerVecOps(), &FloatVecOps(), &ApproxVecOps()}) {
    const SCVecOpSlot& s = (*t)[OpNum(op)];
    if (s.fn) return &s;
  }
  return nullptr;
}

}  // namespace

bool SCEvalIsIeeeMode(const Compiler* compiler, bool shaderRelaxedFloat, const SCInst* inst) {
  // This option takes precedence, so not even an exempt instruction gets IEEE mode.
  if (compiler->IsOption(Option::UseNonIeeeOps)) return false;
  if (compiler->IsOption(Option::RelaxedFloatFlag) && shaderRelaxedFloat) {
    const SCInstVectorAlu* v = inst->AsVectorAlu();
    // Under relaxed rules only a vector ALU instruction marked as exempt keeps IEEE mode; an
    // instruction of another class yields false.
    return v && v->relaxedExempt;
  }
  return true;
}

// The value source may be null, in which case only immediate operands count as constants.
SCAluEvaluator::SCAluEvaluator(Compiler* compilerIn, const SCOperandValueSource* valuesIn)
    : compiler(compilerIn), values(valuesIn) {
  InitApproximations();
}

bool SCAluEvaluator::Evaluate(const SCInst* inst) {
  if (!inst) return false;
  if (inst->IsScalar() && inst->IsAlu()) {
    const uint32_t n = inst->NumSources();
    // Compares and ordinary two-source operations are told apart by the condition code alone,
    // where 0 means no compare.
    if (n == 2) return inst->GetCondition() ? EvaluateScalarCompare(inst) : EvaluateScalarBinary(inst);
    if (n == 1) return EvaluateScalarUnary(inst);
    return false;
  }
  if (inst->IsVector() && inst->IsAlu()) return EvaluateVector(inst);
  return false;
}

// Succeeds only if each source is a known constant. On failure the slots may be partly filled, so
// callers must not go on to evaluate.
bool SCAluEvaluator::FetchSources(const SCInst* inst) {
  const uint32_t n = inst->NumSources();
  if (n > kMaxSources) return false;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t* slot = input.src[i];
    // Clearing both words leaves the high one 0 for sources narrower than eight bytes, which
    // 64-bit reads of the slot rely on.
    slot[0] = slot[1] = 0;
    const SCOperand* op = inst->GetSrcOperand(i);
    if (!op) return false;
    const uint16_t size = inst->GetSrcSize(i);
    const uint16_t offset = inst->GetSrcOffset(i);
    if (op->kind == SCOperandKind::Immediate) {
      if (size == 8) {
        slot[0] = op->valueLow;
        slot[1] = op->valueHigh;
      } else {
        // A four-byte read at offset 4 takes the upper half of a 64-bit immediate.
        slot[0] = offset == 4 ? op->valueHigh : op->valueLow;
      }
      continue;
    }
    const SCConstValue* v = values ? values->GetOperandValue(op) : nullptr;
    if (!v || !v->isConstant) return false;
    if (size == 8) {
      const uint32_t w = offset ? 2 : 0;
      slot[0] = v->words[w];
      slot[1] = v->words[w + 1];
    } else {
      // Only whole words of the record can be read.
      if (offset > 12 || offset % 4) return false;
      // The byte offset selects one of the record's four words, so offset 8 reads words[2].
      slot[0] = v->words[offset / 4];
    }
  }
  return true;
}

bool SCAluEvaluator::LoadInstruction(const SCInst* inst) {
  input = SCAluEvalInput{};
  const SCInstVectorAlu* v = inst->AsVectorAlu();
  if (!v) return false;
  input.opcode = inst->opcode;
  input.roundF32 = input.roundF64 = v->roundMode;
  input.denormF32 = input.denormF64 = v->denormMode;
  input.clamp = v->clamp;
  input.nanClampsToZero = 1;
  input.ieeeMode = SCEvalIsIeeeMode(compiler, shaderRelaxedFloat, inst) ? 1 : 0;
  // The shift is a power of two: 1 doubles, 2 multiplies by four and -1 halves. Other values leave
  // the result unscaled.
  switch (v->outputShift) {
    case 1: input.outputModifier = SCEvalOmod::Mul2; break;
    case 2: input.outputModifier = SCEvalOmod::Mul4; break;
    case -1: input.outputModifier = SCEvalOmod::Half; break;
    default: input.outputModifier = SCEvalOmod::None; break;
  }
  return FetchSources(inst);
}

bool SCAluEvaluator::EvaluateVector(const SCInst* inst) {
  result = SCAluEvalResult{};
  exceptions = 0;
  if (!LoadInstruction(inst)) return false;
  const uint32_t n = inst->NumSources();
  // The modifiers are copied so that a rewrite can swap or flip them without changing the
  // instruction.
  bool neg[kMaxSources] = {};
  bool abs[kMaxSources] = {};
  uint16_t size[kMaxSources] = {};
  for (uint32_t i = 0; i < n; ++i) {
    neg[i] = inst->GetSrcNeg(i);
    abs[i] = inst->GetSrcAbs(i);
    size[i] = inst->GetSrcSize(i);
  }
  for (const SCEvalRewrite& r : kRewrites) {
    if (r.from != input.opcode) continue;
    input.opcode = r.to;
    if (r.swap) {
      std::swap(input.src[0], input.src[1]);
      std::swap(neg[0], neg[1]);
      std::swap(abs[0], abs[1]);
      std::swap(size[0], size[1]);
    }
    // Flipping instead of setting keeps an existing negation right: a - (-b) ends up as a + b.
    if (r.negateSource >= 0) neg[r.negateSource] = !neg[r.negateSource];
    break;
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (!neg[i] && !abs[i]) continue;
    // The sign of an eight-byte source is in its high word.
    uint32_t* word = &input.src[i][size[i] == 8 ? 1 : 0];
    uint32_t bit = kF32SignBit;
    // This conversion reads a 16-bit float from the low half of its source, so the sign is bit 15.
    if (input.opcode == SCOpcode::v_cvt_f32_f16) {
      if (i != 0) continue;
      word = &input.src[0][0];
      bit = 0x8000;
    }
    // The absolute value applies before the negation, so both together always set the sign and
    // give -|x|.
    if (abs[i] && neg[i]) *word |= bit;
    else if (neg[i]) *word ^= bit;
    else *word &= ~bit;
  }
  // These working copies let EvaluateVectorOp override the modes for one operation while input
  // stays as loaded.
  roundF32 = input.roundF32;
  roundF64 = input.roundF64;
  keepDenormInF32 = (input.denormF32 & kEvalKeepDenormInputs) ? 1 : 0;
  keepDenormInF64 = (input.denormF64 & kEvalKeepDenormInputs) ? 1 : 0;
  keepDenormOutF32 = (input.denormF32 & kEvalKeepDenormResults) ? 1 : 0;
  keepDenormOutF64 = (input.denormF64 & kEvalKeepDenormResults) ? 1 : 0;
  ieeeMode = input.ieeeMode ? 1 : 0;
  if (inst->GetCondition()) return EvaluateVectorCompare(inst);
  return EvaluateVectorOp();
}

bool SCAluEvaluator::EvaluateVectorOp() {
  const SCVecOpSlot* op = FindVecOp(input.opcode);
  if (!op) return false;
  switch (op->modes) {
    case SCEvalModes::Own: break;
    case SCEvalModes::TransF32:
      keepDenormInF32 = keepDenormInF64 = keepDenormOutF32 = keepDenormOutF64 = 0;
      roundF32 = roundF64 = kEvalRoundNearest;
      break;
    case SCEvalModes::NearestOnly: roundF32 = roundF64 = kEvalRoundNearest; break;
    case SCEvalModes::FlushAll: keepDenormInF32 = keepDenormInF64 = keepDenormOutF32 = keepDenormOutF64 = 0; break;
  }
  // The overrides above must be in place before the routine runs, and the output step below sees
  // them too.
  if (!op->fn(*this)) return false;
  const bool modified = input.outputModifier != SCEvalOmod::None || input.clamp;
  switch (op->out) {
    case SCEvalOut::Integer:
      // Without a modifier or clamp the integer bits must stay untouched; otherwise they are
      // treated as an f32 pattern.
      if (!modified) return true;
      result.low = OutputF32(result.low);
      return true;
    case SCEvalOut::F32: result.low = OutputF32(result.low); return true;
    case SCEvalOut::F64: {
      const uint64_t r = OutputF64(result.Value64());
      result.low = static_cast<uint32_t>(r);
      result.high = static_cast<uint32_t>(r >> 32);
      return true;
    }
    case SCEvalOut::F16: {
      if (!input.clamp) return true;
      const uint32_t h = result.low & 0xFFFF;
      // Clamps a half float to 0 .. 1.0, where 0x3C00 is 1.0; NaN and anything with the sign bit
      // set become 0.
      const bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
      if (nan || (h & 0x8000)) result.low = 0;
      else if (h > 0x3C00) result.low = 0x3C00;
      return true;
    }
  }
  return false;
}

uint32_t SCAluEvaluator::OutputF32(uint32_t x) {
  const SCEvalOmod om = input.outputModifier;
  // The output modifier is ignored in IEEE mode or when denormal results are kept. With no
  // modifier and no clamp the value passes through unchanged.
  if (om != SCEvalOmod::None && !ieeeMode && !keepDenormOutF32) {
    if (ExpF32(x) == 0) {
      x = 0;
    } else if (om == SCEvalOmod::Half && ExpF32(x) == 1) {
      // Halving a value with the smallest normal exponent would give a denormal, so it is flushed
      // to a zero of the same sign.
      x &= kF32SignBit;
    } else {
      // Holds 1, 2, 4 and 0.5, indexed by the modifier's numeric value, so the order must follow
      // SCEvalOmod.
      constexpr uint32_t kScale[] = {kF32One, 0x40000000u, 0x40800000u, 0x3F000000u};
      x = FmaF32(x, kScale[static_cast<int>(om)], 0, true);
    }
  }
  if (input.clamp) {
    // Once NaN and negative patterns are gone, the remaining bits sort like the floats they
    // encode, so an integer comparison with 1.0 is enough.
    if (IsNanF32(x) || (x & kF32SignBit)) x = 0;
    else if (x > kF32One) x = kF32One;
  }
  return x;
}

// Follows the steps of OutputF32 on 64-bit patterns, with the same conditions for ignoring the
// modifier.
uint64_t SCAluEvaluator::OutputF64(uint64_t x) {
  const SCEvalOmod om = input.outputModifier;
  if (om != SCEvalOmod::None && !ieeeMode && !keepDenormOutF64) {
    if (ExpF64(x) == 0) {
      x = 0;
    } else if (om == SCEvalOmod::Half && ExpF64(x) == 1) {
      x &= kF64SignBit;
    } else {
      constexpr uint64_t kScale[] = {kF64One, 0x4000000000000000ull, 0x4010000000000000ull, 0x3FE0000000000000ull};
      x = FmaF64(x, kScale[static_cast<int>(om)], 0);
    }
  }
  if (input.clamp) {
    if (IsNanF64(x) || (x & kF64SignBit)) x = 0;
    else if (x > kF64One) x = kF64One;
  }
  return x;
}

}  // namespace orv::sc
