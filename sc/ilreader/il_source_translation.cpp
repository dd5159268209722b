/*
 * Turns the operands of an IL instruction into register numbers and kinds for an IR instruction.
 * TranslateILOperands handles the destination and then each source; TranslateILSource first
 * resolves indexing and memory-backed types, then runs the modifier steps. The steps rewrite the
 * IL tokens in place, so each stage reads what the previous one left there. Helper instructions
 * collect in the prologue, which is appended to the block at the end, while some input fetches and
 * loop index loads go straight into a block.
 */
#include "sc/ilreader/il_source_translation.h"

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_constant_buffers.h"
#include "sc/ilreader/il_constant_registers.h"
#include "sc/ilreader/il_dest_translation.h"
#include "sc/ilreader/il_fetch_vertex.h"
#include "sc/ilreader/il_hull_domain.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_reader.h"
#include "sc/ilreader/il_software_derivatives.h"
#include "sc/ilreader/il_translate_steps.h"
#include "sc/ilreader/il_translation_table.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr int32_t kStageHull = 4;
// First word of a source: bits 0-15 register number, 16-21 type, 22 modifier word follows, 23-24
// index mode, then the flags below. For example 0x00440003 is temporary 3 (type 4) with a modifier
// word.
constexpr uint32_t kModifierFollows = 1u << 22;
constexpr uint32_t kTwoDimensional = 1u << 25;
constexpr uint32_t kImmediateFollows = 1u << 26;
constexpr uint32_t kHighNumber = 1u << 31;
constexpr uint32_t kRelativeBits = 3u << 23 | kImmediateFollows;
// The modifier word has a nibble per channel, x lowest: three selector bits under a negate bit.
// 0x3290 reads x, -y, z, w.
constexpr uint32_t kNegateBits = 0x8888;
constexpr uint32_t kSelectorBits = 0x7777;
constexpr uint32_t kInvert = 1u << 16, kBias = 1u << 17, kTimes2 = 1u << 18, kSign = 1u << 19, kAbs = 1u << 20,
                   kClamp = 1u << 24;

constexpr uint32_t kIlTypeConst = 1, kIlTypeTemp = 4, kIlTypeArray = 30, kIlTypeCb = 31, kIlTypeInput = 33,
                   kIlTypeIcb = 35, kIlTypePrivate = 37, kIlTypeGlobal = 38, kIlTypeControlPoint = 48,
                   kIlTypePatchConst = 49, kIlTypeOutputControlPoint = 51, kIlTypeThis = 54;
constexpr uint32_t kChipFlagTwoDimensionalCb = 0x8;
constexpr uint32_t kRegKindCbi = 43, kRegKindSa = 42, kRegKindC = 2, kRegKindLoop = 44, kRegKindCli = 45,
                   kRegKindVli = 46, kRegKindTri = 77;
constexpr uint32_t kIlTypeInputLegacy = 5;
constexpr uint32_t kCfgLoopIndexOutsideLoops = 0x8000000;

uint32_t TypeOf(uint32_t token) { return token >> 16 & 0x3F; }

// The IL source as the pipeline reads and rewrites it.
struct Source {
  IlBuildState& state;
  DList& prologue;
  // token[0] is the operand word and token[1] the modifier word. Became writes token[1], so the
  // steps may run only on a source that has a modifier word.
  uint32_t* token;
  // Once decided, this overrides the type in the token. Index registers need it, because their
  // token still carries the type of the operand they replaced.
  uint32_t kind = kRegKindUndecided;
  int32_t temp = 0;
  // Set once the value lives in `temp`; from then on Read uses identity selectors, as the token's
  // own were applied by the first step.
  bool haveTemp = false;

  CFG* Cfg() const { return state.cfg; }
  Compiler* C() const { return state.cfg->compiler; }
  uint32_t& Mod() { return token[1]; }

  uint32_t CurrentKind() const {
    return kind != kRegKindUndecided ? kind : RegKindForILToken(state.cfg->compiler, token, 2);
  }
  // Operand i of inst reads the current value. The first read of the
  // original register takes the token's selectors, which then become xyzw.
  void Read(IRInst* inst, uint32_t i) {
    // Selectors 4 and 5 fail here, which is why ConstantSelectors has to come before the other
    // steps.
    uint32_t swizzle = kIdentitySwizzle;
    if (!haveTemp) {
      swizzle = 0;
      for (int c = 0; c < 4; ++c) {
        const int32_t s = ILSwizzleSelector(token, c);
        if (s < 0 || s > 3) FailTranslation(Cfg());
        swizzle |= static_cast<uint32_t>(s) << (8 * c);
      }
    }
    ReadRegister(inst, i, ILRegisterNumber(token[0], C()), CurrentKind(), swizzle);
  }
  // A step writing temporary t (made on first use; `fresh` always makes a new one).
  IRInst* Step(uint32_t opcode, uint32_t mask, bool fresh = false) {
    // Only `temp` changes here. The token goes on naming the old register until Became, so a step
    // can still read the previous value while writing a new temporary.
    if (fresh || !haveTemp) {
      temp = state.NewTemp();
    }
    return NewStepInst(C(), opcode, temp, kRegKindTemp, mask);
  }
  // After a step wrote t: the token names t with identity selectors.
  void Became(IRInst* step) {
    // Call this after the step's operands are set: it redirects the token, and later reads would
    // find the step's own result.
    prologue.PushBack(step);
    haveTemp = true;
    kind = kRegKindTemp;
    token[0] = (token[0] & ~(0xFFFFu | 0x3Fu << 16 | 1u << 27 | kRelativeBits | kTwoDimensional)) |
               kIlTypeTemp << 16;
    IlSetRegisterNumber(token, temp);
    Mod() = (Mod() & ~kSelectorBits) | 0x3210u;
  }
  // The value in one instruction: read, written into t.
  IRInst* Emit(uint32_t opcode, uint32_t mask) {
    IRInst* step = Step(opcode, mask);
    Read(step, 1);
    return step;
  }
};

// Unlike Read, this admits 4 and 5, the constant selectors.
uint32_t SelectorOf(CFG* cfg, const uint32_t* token, int c) {
  const int32_t s = ILSwizzleSelector(token, c);
  if (s < 0 || s > 5) FailTranslation(cfg);
  return static_cast<uint32_t>(s);
}

// Step 1: selectors 4 (0.0) and 5 (1.0).
void ConstantSelectors(Source& s) {
  CFG* cfg = s.Cfg();
  uint32_t sel[4], constants = 0;
  for (int c = 0; c < 4; ++c) {
    sel[c] = SelectorOf(cfg, s.token, c);
    if (sel[c] >= 4) constants |= 1u << c;
  }
  if (!constants) return;
  const uint32_t neg = s.Mod() & kNegateBits;
  // If all four channels read the same constant with uniform negation, the register's value is not
  // needed and the copy is skipped.
  const bool pure = constants == 0xF && sel[0] == sel[1] && sel[1] == sel[2] && sel[2] == sel[3];
  const bool uniformNegation = neg == 0 || neg == kNegateBits;
  if (!(pure && uniformNegation)) {
    IRInst* copy = s.Step(IrMovFloat, kWriteAll);
    uint32_t swizzle = 0;
    // Constant channels get their own channel as a placeholder, which the literal move then
    // overwrites. For x, y, 0, 1 the copy reads xyzw, and the literal writes only z = 0 and w = 1.
    for (uint32_t c = 0; c < 4; ++c) swizzle |= (sel[c] >= 4 ? c : sel[c]) << (8 * c);
    ReadRegister(copy, 1, ILRegisterNumber(s.token[0], s.C()), s.CurrentKind(), swizzle);
    s.Became(copy);
  }
  IRInst* lit = s.Step(IrMovFloat, MaskOfChannels(constants));
  float v[4];
  for (int c = 0; c < 4; ++c) v[c] = sel[c] == 5 ? 1.0f : 0.0f;
  SetSourceLiteralFloat(lit, cfg, 1, v[0], v[1], v[2], v[3]);
  s.Became(lit);
  if (pure) s.Mod() = s.Mod() & ~kSelectorBits;  // every position reads x
}

// A register indexed by the loop counter: a new index register of the
// type's family, loaded by an `IrLoopIndex` in the innermost loop header (or
// in the prologue outside loops).
IlIndexRegister LoopIndexed(IlBuildState& state, DList& prologue, const uint32_t* source, uint32_t type,
                            std::vector<LoopHeader*>& loopStack) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  // The back of the stack is the innermost open loop; an empty stack means the prologue takes the
  // load.
  LoopHeader* loop = loopStack.empty() ? nullptr : loopStack.back();
  if (loop) loop->usesLoopIndex = 1;
  uint32_t kind = 0;
  int32_t* counter = nullptr;
  switch (type) {
    case kIlTypeConst:
      kind = kRegKindCli;
      counter = &state.constIndexCounter;
      break;
    case kIlTypeInputLegacy:
      kind = kRegKindVli;
      counter = &state.inputIndexCounter;
      state.indexedVertexInputs = true;
      break;
    case 12:
    case 15:
    case 17:
      kind = kRegKindVli;
      counter = &state.inputIndexCounter;
      state.indexedInputs = true;
      state.indexedInputKind = RegKindForILType(c, type);
      break;
    case kIlTypeArray:
      kind = kRegKindTri;
      counter = &state.arrayIndexCounter;
      // Noted in the translation state only: the graph's bit 6 says whether
      // use lists are kept.
      state.indexedTempArrays = true;
      break;
    default:
      FailTranslation(cfg);
  }
  // Each use takes a new number from its family's counter, even when the same register is indexed
  // twice.
  const int32_t n = ++*counter;
  // The base is the register number or, with an immediate, the immediate
  // word wherever the operand's modifier puts it.
  IlOperandPart parts[2];
  DecodeILOperand(source, parts);
  state.indexBases.push_back({kind, n, parts[0].index});
  IRInst* index = NewStepInst(c, IrLoopIndex, n, kind, kWriteAll);
  // A constant read keeps the constant it counts from on its register and
  // its definition: the relative read is encoded from it.
  if (kind == kRegKindCli) {
    // The cast below relies on this check: the register found or created must really be a
    // loop-indexed set.
    VRegInfo* set = VregFindOrCreate(c, kind, n, 0);
    if (!set->IsLoopIndexedSet()) FailTranslation(cfg);
    static_cast<LoopIndexedSet*>(set)->indexBase = VregFindOrCreate(c, kRegKindC, parts[0].index, 0);
    index->regInfoWord = RegisterInfoWord(set);
  }
  ReadRegister(index, 1, 0, kRegKindLoop, kIdentitySwizzle);
  if (loop) {
    AppendInst(state, index, loop);
  } else {
    prologue.PushBack(index);
    cfg->flags[0] |= kCfgLoopIndexOutsideLoops;
    state.loopIndexOutsideLoops = true;
  }
  return {n, kind, true};
}

// Applies invert, bias and scale, sign and divide in that order, each on the result of the one
// before. m is a copy taken at the start, and these flags stay set in the token afterwards.
void Arithmetic(Source& s) {
  CFG* cfg = s.Cfg();
  const uint32_t m = s.Mod();
  if (m & kInvert) {
    // Computes -v + 1, so 0.25 becomes 0.75.
    IRInst* add = s.Emit(IrAddFloat, kWriteAll);
    add->SetOperandNeg(1, true);
    SetSourceLiteralFloat(add, cfg, 2, 1.0f, 1.0f, 1.0f, 1.0f);
    s.Became(add);
  }
  if ((m & kBias) && (m & kTimes2)) {
    // Bias and doubling together are one 2v - 1, so 0.75 becomes 0.5. Alone they are v - 0.5 and
    // 2v.
    IRInst* mad = s.Emit(IrMulAddFloat, kWriteAll);
    SetSourceLiteralFloat(mad, cfg, 2, 2.0f, 2.0f, 2.0f, 2.0f);
    SetSourceLiteralFloat(mad, cfg, 3, 1.0f, 1.0f, 1.0f, 1.0f);
    mad->SetOperandNeg(3, true);
    s.Became(mad);
  } else if (m & kBias) {
    IRInst* add = s.Emit(IrAddFloat, kWriteAll);
    SetSourceLiteralFloat(add, cfg, 2, 0.5f, 0.5f, 0.5f, 0.5f);
    add->SetOperandNeg(2, true);
    s.Became(add);
  } else if (m & kTimes2) {
    IRInst* mul = s.Emit(IrMulFloat, kWriteAll);
    SetSourceLiteralFloat(mul, cfg, 2, 2.0f, 2.0f, 2.0f, 2.0f);
    s.Became(mul);
  }
  if (m & kSign) {
    // Sign takes two selects. The first gives 1 where v > 0 and v elsewhere; the second keeps what
    // is >= 0 and gives -1 otherwise. So 5 goes to 1 and stays, 0 stays 0, and -3 passes the first
    // and becomes -1.
    IRInst* gt = s.Step(IrCndGTFloat, kWriteAll, true);
    s.Read(gt, 1);
    SetSourceLiteralFloat(gt, cfg, 2, 1.0f, 1.0f, 1.0f, 1.0f);
    s.Read(gt, 3);
    gt->SetOperandSwizzle(3, gt->GetOperandSwizzle(1));
    s.Became(gt);
    IRInst* ge = s.Step(IrCndGEFloat, kWriteAll);
    ReadRegister(ge, 1, s.temp, kRegKindTemp, kIdentitySwizzle);
    ReadRegister(ge, 2, s.temp, kRegKindTemp, kIdentitySwizzle);
    SetSourceLiteralFloat(ge, cfg, 3, 1.0f, 1.0f, 1.0f, 1.0f);
    ge->SetOperandNeg(3, true);
    s.Became(ge);
  }
  // A three-bit field: 1, 2 and 3 divide by y, z and w. Other values do nothing.
  const uint32_t divide = m >> 21 & 7;
  if (divide >= 1 && divide <= 3) {
    // The reciprocal must not overwrite a channel the value still holds: when
    // the value already is t, it goes to a temporary of its own.
    const bool valueIsTemp = s.haveTemp;
    uint32_t valueSwizzle = kIdentitySwizzle;
    if (!valueIsTemp) {
      valueSwizzle = 0;
      for (int c = 0; c < 4; ++c) valueSwizzle |= SelectorOf(cfg, s.token, c) << (8 * c);
    }
    // Number and kind are captured once, because all three instructions must read the value from
    // where it was before the divide.
    const int32_t number = ILRegisterNumber(s.token[0], s.C());
    const uint32_t kind = s.CurrentKind();
    const int32_t t = valueIsTemp ? s.temp : s.state.NewTemp();
    const int32_t recipTemp = valueIsTemp ? s.state.NewTemp() : t;
    IRInst* rcp = NewStepInst(s.C(), IrRecipIEEE, recipTemp, kRegKindTemp, kWriteW);
    // The divisor is picked through the swizzle, so it is the channel seen at position `divide`,
    // not necessarily that channel of the register.
    const uint32_t picked = valueSwizzle >> (8 * divide) & 0xFF;
    ReadRegister(rcp, 1, number, kind, Replicate(picked));
    s.prologue.PushBack(rcp);
    // In these masks a zero byte writes the channel and a one keeps it. The multiply writes the
    // channels before the divisor, the move the divisor and those after it. For divide 3 and (2,
    // 4, 6, 2) the reciprocal is 0.5, giving 1, 2, 3 and an unchanged w of 2. The move comes last,
    // as it may overwrite the w that held the reciprocal.
    constexpr uint32_t kMulMask[4] = {0, 0x01010100, 0x01010000, 0x01000000};
    constexpr uint32_t kMovMask[4] = {0, 0x00000001, 0x00000101, 0x00010101};
    IRInst* mul = NewStepInst(s.C(), IrMulFloat, t, kRegKindTemp, kMulMask[divide]);
    ReadRegister(mul, 1, number, kind, valueSwizzle);
    ReadRegister(mul, 2, recipTemp, kRegKindTemp, Replicate(3));
    s.prologue.PushBack(mul);
    IRInst* mov = NewStepInst(s.C(), IrMovFloat, t, kRegKindTemp, kMovMask[divide]);
    ReadRegister(mov, 1, number, kind, valueSwizzle);
    s.temp = t;
    s.Became(mov);
  }
}

// Carries out a negation that cannot stay as an operand modifier: one on only some channels, on an
// integer operand or on selected bits. A uniform negation of other operands stays in the modifier
// word.
void Negation(Source& s, uint32_t opcodeToken, uint32_t index) {
  uint32_t& m = s.Mod();
  uint32_t neg = m & kNegateBits;
  if (!neg) return;
  const int position = static_cast<int>(index);
  bool mixed = neg != kNegateBits;
  // For a double, the negate bit of y (0x80) decides for all channels, so no mixed case is left.
  if (mixed && IlOperandIsDouble(opcodeToken, position)) {
    neg = (m & 0x80) ? kNegateBits : 0;
    m = (m & ~kNegateBits) | neg;
    mixed = false;
  }
  const bool integer = IlOperandIsInteger(opcodeToken, position);
  // An integer select would read the negate as an integer one (or not at all).
  const bool selected = IlOperandIsSelectedBits(opcodeToken, position);
  if (!integer && !mixed && !selected) return;
  const bool abs = (m & kAbs) != 0;
  if (mixed) {
    // The copy gives the unnegated channels their value, since the next step writes only the
    // negated ones. Absolute value goes here too, as it covers every channel.
    IRInst* copy = s.Emit(IrMovFloat, kWriteAll);
    copy->SetOperandAbs(1, abs);
    s.Became(copy);
  }
  uint32_t negated = 0xF;
  if (mixed) {
    negated = 0;
    // Bit 3 of each nibble is that channel's negate: neg 0x0080 gives negated 0b0010, only y.
    for (uint32_t c = 0; c < 4; ++c)
      if (neg >> (4 * c + 3) & 1) negated |= 1u << c;
  }
  if (integer) {
    // Integers are negated as 0 - v, because a float negate would only flip the top bit.
    IRInst* sub = s.Step(IrSubInt, MaskOfChannels(negated));
    SetSourceLiteralInt(sub, s.Cfg(), 1, 0, 0, 0, 0);
    s.Read(sub, 2);
    // -|v|: the absolute value goes under the negation, not over it.
    sub->SetOperandAbs(2, abs);
    s.Became(sub);
  } else {
    IRInst* mov = s.Emit(IrMovFloat, MaskOfChannels(negated));
    mov->SetOperandNeg(1, true);
    mov->SetOperandAbs(1, abs);
    s.Became(mov);
  }
  // Both modifiers are now part of the value; left set, they could be applied a second time.
  m &= ~(kNegateBits | kAbs);
}

void Clamp(Source& s) {
  uint32_t& m = s.Mod();
  if (!(m & kClamp)) return;
  IRInst* mov = s.Emit(IrMovFloat, kWriteAll);
  mov->clamp = 1;
  // Negate and absolute value must act before the clamp. For v = -0.5 negated, the clamp sees 0.5
  // and keeps it, whereas negating afterwards would give 0. A mixed negation was already resolved
  // by Negation, so only a uniform one can remain.
  if ((m & kNegateBits) == kNegateBits) mov->SetOperandNeg(1, true);
  mov->SetOperandAbs(1, (m & kAbs) != 0);
  m &= ~(kNegateBits | kAbs | kClamp);
  s.Became(mov);
}

// The source names temporary `reg` from now on, keeping its modifier token.
void ToTemp(uint32_t* source, int32_t reg) {
  source[0] = (source[0] & ~(0xFFFFu | 0x3Fu << 16 | 1u << 27 | kRelativeBits | kTwoDimensional | kImmediateFollows)) |
              kIlTypeTemp << 16;
  IlSetRegisterNumber(source, reg);
}

// A per-vertex (two-dimensional) or address-indexed input: the fetch goes
// to the current block ahead of the instruction, and the source becomes the
// temporary that holds the value, keeping its modifier token.
void FetchInput(IlBuildState& state, DList& prologue, uint32_t* source) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  // Both start at -1 so that a call which sets neither output ends in the failure check below.
  int32_t reg = -1;
  int32_t ilType = -1;
  // This fetch and the vertex fetch need a current block to go to; the system value path writes to
  // the prologue instead.
  if (!(source[0] & kTwoDimensional)) {
    if (!state.currentBlock) FailTranslation(cfg);
    chip->EmitInputFetch(cfg, state.currentBlock, source, &reg, &ilType);
  } else if (state.inputPrimitive >= 5 && state.inputPrimitive <= 36) {
    chip->EmitSystemValueInput(&prologue, source, &reg, &ilType, c);
  } else {
    if (!state.currentBlock) FailTranslation(cfg);
    uint32_t type = 0;
    FetchVertexInput(state, state.currentBlock, source, &reg, &type, nullptr);
    ilType = static_cast<int32_t>(type);
  }
  // A chip that named no register read nothing.
  if (ilType != static_cast<int32_t>(kIlTypeTemp)) FailTranslation(cfg);
  ToTemp(source, reg);
}

}  // namespace

// Rewrites `source` until it names a plain register, and returns the register kind. Callers must
// use that kind and not derive one from the token, whose type can be out of date for index
// registers.
uint32_t TranslateILSource(IlBuildState& state, DList& prologue, uint32_t opcodeToken, uint32_t* source,
                           uint32_t index, std::vector<LoopHeader*>& loopStack, bool /*passThrough*/) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  if (source[0] & kHighNumber) FailTranslation(cfg);
  uint32_t type = TypeOf(source[0]);
  chip->CheckStageOpcode(static_cast<int32_t>(type), c);
  const bool inlineLiterals = chip->KeepsLiteralsInline();
  if (type == kIlTypeConst && !inlineLiterals) chip->RequestLiteralCb();

  Source s{state, prologue, source};
  const bool hasModifier = (source[0] & kModifierFollows) != 0;
  const uint32_t mode = source[0] >> 23 & 3;
  IlIndexRegister loopIndex;
  if (mode == 1) {
    // The index word comes after the modifier word, if there is one. Its bit 16 selects the loop
    // counter; otherwise it names an address register, which only constants may use.
    const uint32_t relative = source[hasModifier ? 2 : 1];
    if (relative >> 16 & 1) {
      loopIndex = LoopIndexed(state, prologue, source, type, loopStack);
      // Arrays are read through a load indexed by the register; the others
      // read the register itself.
      if (type != kIlTypeArray) {
        // The number is replaced and the relative bits cleared, but not the type, so s.kind has to
        // carry the index register's kind.
        source[0] &= ~(kRelativeBits | 0xFFFFu | 1u << 27);
        IlSetRegisterNumber(source, loopIndex.number);
        s.kind = loopIndex.kind;
      }
    } else {
      if (type != kIlTypeConst) c->Fail(kStatusBadRelativeSource, static_cast<uint32_t>(cfg->ilPosition));
      if (inlineLiterals) {
        const int32_t n = ++state.constIndexCounter;
        IRInst* proj = NewStepInst(c, IrProjection, n, kRegKindCbi, kWriteAll);
        // The low 16 bits name the register and bits 17-19 the component: 0x40002 is register 2,
        // component z.
        const uint32_t component = relative >> 17 & 7;
        if (component > 3) FailTranslation(cfg);
        ReadRegister(proj, 1, static_cast<int32_t>(relative & 0xFFFF), kRegKindSa, Replicate(component));
        ReadRegister(proj, 2, ILRegisterNumber(source[0], c), kRegKindC, kIdentitySwizzle);
        prologue.PushBack(proj);
        // The base number must be recorded before the token's number is overwritten with n.
        state.indexBases.push_back({kRegKindCbi, n, ILRegisterNumber(source[0], c)});
        s.kind = kRegKindCbi;
        source[0] &= ~(kRelativeBits | 0xFFFFu);
        IlSetRegisterNumber(source, n);
      } else {
        LoadConstantOperand(state, prologue, source, &relative, false);
      }
    }
  } else if (type == kIlTypeConst && !inlineLiterals) {
    LoadConstantOperand(state, prologue, source, nullptr, false);
  }
  // The steps above are handed the token itself and may have changed it, so the type is read
  // again.
  type = TypeOf(source[0]);

  // Without two-dimensional constant buffers a `cb` element is a constant
  // register: the number of the word after the modifier (the second index
  // or the immediate). An element read through an address stays a load.
  if (type == kIlTypeCb && !(chip->flagWord & kChipFlagTwoDimensionalCb) && (source[0] >> 23 & 3) == 0 &&
      (source[0] & (kTwoDimensional | kImmediateFollows))) {
    const uint32_t element = source[hasModifier ? 2 : 1];
    if (element & kHighNumber) FailTranslation(cfg);
    // The buffer number in the low 16 bits gives way to the element: a following word of 7 makes
    // this constant 7.
    source[0] = (source[0] & ~(0xFFFFu | 0x3Fu << 16 | kImmediateFollows | kTwoDimensional)) | kIlTypeConst << 16;
    IlSetRegisterNumber(source, static_cast<int32_t>(element & 0xFFFF));
    type = kIlTypeConst;
  }

  // Values that are not in a register are loaded into one first, so that the modifier steps below
  // can treat it like any other. The modifier word is kept, and its swizzle applies to the loaded
  // value.
  switch (type) {
    case kIlTypeControlPoint:
    case kIlTypeOutputControlPoint:
      ToTemp(source, LdsReadControlPoint(state, prologue, source, type == kIlTypeOutputControlPoint));
      break;
    case kIlTypePatchConst:
      ToTemp(source, LdsReadPatchConstant(state, prologue, source));
      break;
    case kIlTypeInput:
      // The control-point phase reads its inputs as control points.
      if (cfg->stage == kStageHull && state.tess.phase == 1) {
        ToTemp(source, LdsReadControlPoint(state, prologue, source, false));
        break;
      }
      // An input with one dimension and no address index is read directly from its register.
      if ((source[0] & kTwoDimensional) || (source[0] >> 23 & 3) == 2) FetchInput(state, prologue, source);
      break;
    case kIlTypeArray:
    case kIlTypeCb:
    case kIlTypePrivate:
    case kIlTypeGlobal:
    case kIlTypeThis:
    case kIlTypeIcb:
      // An immediate constant buffer source is loaded only in index mode 2.
      if (type == kIlTypeIcb && (source[0] >> 23 & 3) != 2) break;
      {
        const IlLoadedSource loaded = TranslateConstantSource(state, prologue, source, loopStack, loopIndex);
        source[0] = (source[0] & ~(0xFFFFu | 0x3Fu << 16 | 1u << 27 | kRelativeBits | kTwoDimensional)) |
                    loaded.ilType << 16;
        IlSetRegisterNumber(source, loaded.number);
        // The token now names the loaded register, so any kind chosen earlier must be dropped and
        // derived again.
        s.kind = kRegKindUndecided;
      }
      break;
    default:
      break;
  }

  // Without a modifier word, source[1] is an index, an immediate or not part of this operand, and
  // the steps would overwrite it. Their order matters: constant selectors before any read, and
  // negation before the clamp.
  if (hasModifier) {
    ConstantSelectors(s);
    Arithmetic(s);
    Negation(s, opcodeToken, index);
    Clamp(s);
  }
  if (s.kind == kRegKindUndecided) s.kind = RegKindForILType(c, TypeOf(source[0]));
  return s.kind;
}

// Fills in operand numbers and kinds and appends the prologue to `block`. It appends neither
// `inst` nor the epilogue: the caller has to add them, in that order, after the prologue.
void TranslateILOperands(IlBuildState& state, ILReader& reader, IRInst* inst, DList& epilogue, DList& prologue,
                         std::vector<LoopHeader*>& loopStack, bool passThrough, Block* block) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const uint32_t opcodeToken = *reader.TokenAt(0);
  const uint32_t il = opcodeToken & 0xFFFF;
  if (il >= kIlOpcodeRowCount) FailTranslation(cfg);
  const uint32_t shape = IlModelRow(*c->chip, il).shape;
  const uint32_t destinations = IlShapeDestinations(shape), sources = IlShapeSources(shape);
  // Operand 0 is the only destination slot, so an opcode with more destinations cannot be handled
  // here.
  if (destinations > 1 || sources > ILReader::kMaxSources) FailTranslation(cfg);
  if (destinations == 1) {
    uint32_t* token = reader.MutableDestinationGroup(0);
    if (!token) FailTranslation(cfg);
    TranslateILDestination(state, epilogue, opcodeToken, token, loopStack);
    inst->SetOperandNumKindRaw(0, ILOperandRegisterNumber(token[0], nullptr), RegKindForILType(c, TypeOf(token[0])));
  }
  // Source groups count from 0 but operands from 1, and operand 0 stays reserved even when there
  // is no destination.
  for (uint32_t k = 1; k <= sources; ++k) {
    uint32_t* token = reader.MutableSourceGroup(k - 1);
    if (!token) FailTranslation(cfg);
    const uint32_t kind = TranslateILSource(state, prologue, opcodeToken, token, k, loopStack, passThrough);
    inst->SetOperandNumKindRaw(k, ILRegisterNumber(token[0], c), kind);
  }
  inst->channelMap = kIdentitySwizzle;
  // Appended only after the last source, so the helpers of all sources enter the block together,
  // in the order they were made.
  AppendInstList(state, prologue, block);
}

}  // namespace orv::sc
