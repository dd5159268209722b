// IRTranslator: IR operands to SC operands, and the ALU instructions.
//
// An IR result is channel-based (write-mask byte c is 1 when channel c is not
// written); the SC program is register-based. Every translated result is
// bound to the SC operand holding it, whole or per channel; a source channel
// is found by walking the IR's previous-value chain to the instruction that
// writes it, then read from that instruction's binding. Scattered channels
// of one source are packed with a `merge`.
#include <array>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/literals.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/sv/ir_to_sc_table.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/ir_write_mask.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"

namespace orv::sc {

namespace {

// IR register kinds the operand rules name.
enum IrKind : uint32_t {
  kIrR = 0,
  kIrK = 13,
  kIrKI = 14,
  kIrKN = 36,
  kIrOLI = 47,
  kIrMEM = 49,
  kIrENC = 55,
  kIrBLK = 61,
  kIrTBI = 62,
  kIrSMB = 63,
  kIrSMI = 64,
  kIrIcb = 72,
  kIrORI = 76,
  kIrG = 80,
  kIrSR = 82,
  kIrLDS = 90,
  kIrGDS = 91,
  kIrUAV = 96,
  kIrGWS = 121,
  kIrVLI = 46,
};

constexpr uint32_t kChannels = 4;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint16_t kRegisterBytes = 4;
// Capability bit: the opcode reads source i at a fixed channel.
constexpr uint32_t kCapFixedChannel = 0x4;
// The swizzle position such an opcode reads source i through.
constexpr std::array<uint32_t, 4> kFixedChannelOfSource = {3, 0, 2, 1};
constexpr uint32_t kIrFlagFixedInput = 6;
// The largest float below 1, one step of the exponent, and the class mask of
// the two NaN kinds.
constexpr uint32_t kBelowOne = 0x3f7fffff;
constexpr uint32_t kExponentOne = 0x800000;
constexpr uint32_t kClassNaN = 3;

constexpr int32_t Cond(SCCondition c) { return static_cast<int32_t>(c); }
constexpr int32_t kCondEqual = Cond(SCCondition::Eq);
constexpr int32_t kCondNotEqual = Cond(SCCondition::Neq);
constexpr int32_t kCondGreater = Cond(SCCondition::Gt);
constexpr int32_t kCondGreaterEqual = Cond(SCCondition::Ge);
constexpr int32_t kCondLess = Cond(SCCondition::Lt);
constexpr int32_t kCondLessEqual = Cond(SCCondition::Le);

constexpr bool IsMemoryLikeKind(uint32_t kind) {
  return kind == kIrKN || kind == kIrMEM || kind == kIrSMB || kind == kIrG || kind == kIrSR || kind == kIrLDS ||
         kind == kIrGDS || kind == kIrUAV || kind == kIrGWS;
}

// IR kinds whose results are virtual vector registers.
constexpr bool IsVectorKind(uint32_t kind) {
  return kind == kIrR || kind == kIrVLI || kind == kIrBLK || kind == kIrTBI;
}

constexpr bool IsLiteralKind(uint32_t kind) {
  return kind == kIrK || kind == kIrKI || kind == kIrENC || kind == kIrIcb;
}

// The IR compare opcodes and the condition code they write.
struct CompareCode {
  uint32_t irOpcode;
  int32_t condition;
};
constexpr CompareCode kCompareCodes[] = {
    {176, kCondEqual},        {195, kCondEqual},        {433, kCondEqual},        {491, kCondEqual},
    {179, kCondNotEqual},     {200, kCondNotEqual},     {434, kCondNotEqual},     {494, kCondNotEqual},
    {177, kCondGreater},      {196, kCondGreater},      {198, kCondGreater},      {435, kCondGreater},
    {178, kCondGreaterEqual}, {197, kCondGreaterEqual}, {199, kCondGreaterEqual}, {436, kCondGreaterEqual},
    {492, kCondGreaterEqual}, {497, kCondGreaterEqual}, {493, kCondLess},         {498, kCondLess},
};

constexpr int32_t CompareCondition(uint32_t irOpcode) {
  for (const CompareCode& row : kCompareCodes)
    if (row.irOpcode == irOpcode) return row.condition;
  return 0;
}

// IR flag bits copied to SC instruction flags: (flag word, bit, SC flag).
struct FlagCopy {
  uint32_t word;
  uint32_t bit;
  uint32_t scFlag;
};
constexpr FlagCopy kFlagCopies[] = {
    {0, 3, kSCInstIrFlag1}, {0, 12, kSCInstIrFlag2}, {0, 13, kSCInstIrFloatFlag},
    {0, 28, kSCInstCopy},   {0, 30, kSCInstIrFlag5}, {1, 8, kSCInstIrFlag7},
};
constexpr uint32_t kIrFlagPinned = 4;
constexpr uint32_t kIrFlagRelaxedExempt = 32 + 10;

// Integer logic that runs on lane masks when all its inputs are masks.
struct MaskLogic {
  uint32_t irOpcode;
  SCOpcode maskOpcode;
};
constexpr MaskLogic kMaskLogic[] = {
    {IrOp::IrAndInt, SCOpcode::s_and_b64},
    {IrOp::IrOrInt, SCOpcode::s_or_b64},
    {IrOp::IrXorInt, SCOpcode::s_xor_b64},
    {IrOp::IrNotInt, SCOpcode::s_not_b64},
};

// The integer selects: the condition a value becomes as a lane mask (the
// mask picks IR source 3), and when a known condition picks source 3.
struct IntSelect {
  uint32_t irOpcode;
  int32_t maskCondition;
  bool (*picksThird)(int32_t condition);
};
constexpr IntSelect kIntSelects[] = {
    {IrOp::IrCndEInt, kCondNotEqual, [](int32_t v) { return v != 0; }},
    {IrOp::IrCndGTInt, kCondLessEqual, [](int32_t v) { return v < 1; }},
    {IrOp::IrCndGEInt, kCondLess, [](int32_t v) { return v < 0; }},
};

constexpr const IntSelect* IntSelectOf(uint32_t irOpcode) {
  for (const IntSelect& row : kIntSelects)
    if (row.irOpcode == irOpcode) return &row;
  return nullptr;
}

// Opcodes the ALU dispatch gives their own translation; not built here.
constexpr uint32_t kOwnTranslation[] = {
    IrOp::IrCube, 35, 36, 37, 38, 39, 40, 41, 219, 223, 224, 250, 251, 252, 362, 363, 404, 405, 406, 437,
    IrOp::IrMerge, IrOp::IrPhi, IrOp::IrProjection, IrOp::IrLoopIndex, IrOp::IrLoadConst, IrOp::IrUndefined,
    IrOp::IrLoadInterp, IrOp::IrLoad, IrOp::IrLoadTemp, IrOp::IrMemInit, IrOp::IrImmedConstBuffer,
};

constexpr bool HasOwnTranslation(uint32_t op) {
  for (uint32_t own : kOwnTranslation)
    if (own == op) return true;
  return false;
}

bool IsLaneMaskOperand(const SCOperand* op) {
  return op && (op->kind == SCOperandKind::VirtualLaneMask || op->kind == SCOperandKind::Vcc);
}

uint32_t ApplyModifiers(uint32_t value, bool negate, bool absolute) {
  if (absolute) value &= ~kSignBit;
  if (negate) value ^= kSignBit;
  return value;
}

// If conditions: relation code r to the vector compare and the scalar branch
// with their condition codes. Codes 4 and 5 are the IR's exact inverses of 3
// and 2 (swapping an if's branches trades them), so a NaN passes them: not
// greater or equal, not greater.
struct IfRelation {
  SCOpcode compare;
  SCOpcode branch;
  int32_t condition;
};
constexpr IfRelation kIfRelations[] = {
    {SCOpcode::v_cmp_f32, SCOpcode::if_wv_f32, kCondEqual},
    {SCOpcode::v_cmp_f32, SCOpcode::if_wv_f32, kCondNotEqual},
    {SCOpcode::v_cmp_f32, SCOpcode::if_wv_f32, kCondGreater},
    {SCOpcode::v_cmp_f32, SCOpcode::if_wv_f32, kCondGreaterEqual},
    {SCOpcode::v_cmp_f32, SCOpcode::if_wv_f32, Cond(SCCondition::Nge)},
    {SCOpcode::v_cmp_f32, SCOpcode::if_wv_f32, Cond(SCCondition::Ngt)},
    {SCOpcode::v_cmp_u32, SCOpcode::if_wv_u32, kCondEqual},
    {SCOpcode::v_cmp_u32, SCOpcode::if_wv_u32, kCondNotEqual},
};
// IrCmp1D on a lane mask: relation 6 branches on clear lanes, 7 on set ones.
constexpr uint32_t kRelationMaskClear = 6;

}  // namespace

// A literal's channel c keeps its value type in word 13 + 2c.
constexpr uint32_t kLiteralTypeWord = 13;

bool LiteralChannelHeld(const IRInst* literal, uint32_t channel) {
  if (channel >= kChannels) return false;
  // Raw bits carry no known bit, but their value is there all the same.
  return (literal->knownBits & (1u << channel)) || literal->OpWord(kLiteralTypeWord + 2 * channel) == kValueBits;
}

bool IsImmediateLiteral(const IRInst* inst) {
  return inst && inst->Opcode() == static_cast<uint32_t>(IrOp::IrLoadConst) && IsLiteralKind(inst->ops[0].kind);
}

void IRTranslator::Place(SCInst* inst) {
  if (placeAtEndOf) SCBlockInsertBeforeControlFlow(placeAtEndOf, inst);
  else if (insertBefore) SCBlockInsertBefore(insertBefore->block, insertBefore, inst);
  else SCBlockAppend(current, inst);
}

SCOperand* IRTranslator::BoundOperand(const IRInst* inst, uint32_t channel) const {
  const auto it = bindings.find(inst);
  if (it == bindings.end()) return nullptr;
  if (it->second.whole) return it->second.whole;
  return channel < kChannels ? it->second.channel[channel] : nullptr;
}

void IRTranslator::BindResult(IRInst* inst, SCInst* sc, int32_t channel, uint32_t dstIndex) {
  Compiler* c = compiler;
  const uint32_t kind = inst->ops[0].kind;
  ResultBinding& binding = bindings[inst];
  if (sc->IsDstLaneMask()) {
    // A compare: one mask, whichever channels it stands for.
    sc->SetDstRegAutoSize(c, dstIndex, SCOperandKind::VirtualLaneMask,
                          NextVirtualRegister(c, SCOperandKind::VirtualLaneMask));
  } else if (IsVectorKind(kind) && !inst->TestFlag(kIrFlagFixedInput)) {
    const int32_t number = NextVirtualRegister(c, SCOperandKind::VirtualVector);
    if (channel < 0) {
      const int32_t first = FirstWritten(inst);
      const int32_t last = LastWritten(inst);
      const uint32_t registers = sc->Row().dstSize == 8 ? 2u : static_cast<uint32_t>(last - first + 1);
      sc->SetDstReg(c, dstIndex, SCOperandKind::VirtualVector, number,
                    static_cast<uint16_t>(registers * kRegisterBytes));
    } else {
      sc->SetDstRegAutoSize(c, dstIndex, SCOperandKind::VirtualVector, number);
    }
  } else if (const SCOperandKind state = MemoryStateKind(kind); state != SCOperandKind::None) {
    // A new state of the memory: all channels share it.
    sc->SetDstReg(c, dstIndex, state, inst->ops[0].number, kRegisterBytes);
    channel = -1;
  } else {
    // Inputs and outputs are bound by their own translations.
    NotBuilt(inst);
  }
  SCOperand* dst = sc->GetDstOperand(dstIndex);
  if (channel < 0 || WrittenCount(inst) <= 1) binding.whole = dst;
  else binding.channel[channel] = dst;

  // A float-mode request reports through one more scalar destination.
  SCInstVectorAlu* alu = sc->AsVectorAlu();
  if (alu && (alu->roundRequest || alu->denormRequest) && !(sc->flags & kSCInstBracket)) {
    sc->SetDstRegAutoSize(c, sc->DstCount(), SCOperandKind::VirtualScalar,
                          NextVirtualRegister(c, SCOperandKind::VirtualScalar));
    sc->flags |= kSCInstBracket;
  }
}

void IRTranslator::CopyIRFlags(const IRInst* inst, SCInst* sc) {
  if (SCInstVectorAlu* alu = sc->AsVectorAlu()) {
    alu->clamp = inst->clamp ? 1 : 0;
    if (inst->outputShift) alu->outputShift = static_cast<int8_t>(inst->outputShift);
    alu->relaxedExempt = inst->TestFlag(kIrFlagRelaxedExempt) ? 1 : 0;
    alu->roundRequest = inst->roundMode;
    alu->denormRequest = inst->flushMode;
  }
  for (const FlagCopy& copy : kFlagCopies)
    if (inst->TestFlag(32 * copy.word + copy.bit)) sc->flags |= copy.scFlag;
  if (inst->TestFlag(kIrFlagPinned)) scCfg->Pin(sc);
  if (const int32_t condition = CompareCondition(inst->Opcode()); condition && sc->Class() == SCClass::VectorOpc)
    static_cast<SCInstVectorOpc*>(sc)->condition = condition;
}

// Walks back from `start` to the writer of `selector`. Every instruction on
// the way is memoised with the answer; a chain that comes back to an
// instruction of this walk is undefined.
IRInst* IRTranslator::DefinitionOf(IRInst* start, uint32_t selector) {
  if (selector >= kChannels) return nullptr;
  auto key = [selector](const IRInst* inst) { return reinterpret_cast<uintptr_t>(inst) | selector; };
  walkPath.clear();
  IRInst* def = nullptr;
  for (IRInst* at = start; at;) {
    if (const auto it = definitionMemo.find(key(at)); it != definitionMemo.end()) {
      def = it->second;
      break;
    }
    // Marked as undefined until the walk ends, so a cycle stops here.
    definitionMemo.emplace(key(at), nullptr);
    walkPath.push_back(at);
    if (at->Opcode() == static_cast<uint32_t>(IrOp::IrUndefined) || at->GetWriteMaskByte(selector) != kMaskKeep ||
        IsMemoryLikeKind(at->ops[0].kind)) {
      def = at;
      break;
    }
    at = at->GetPredicateSource();
  }
  for (IRInst* visited : walkPath) definitionMemo[key(visited)] = def;
  walkPath.clear();
  return def;
}

uint32_t IRTranslator::ChannelOffset(const IRInst* def, const SCOperand* operand, uint32_t channel) const {
  if (operand->kind == SCOperandKind::VirtualLaneMask || operand->kind == SCOperandKind::Vcc) return 0;
  if (operand->definer && operand->definer->IsDstDouble()) return channel & 1;
  // Packed: one register per written channel.
  if (IsPackedPositionLoad(def, channel) || (threadGroupId && operand == threadGroupId->GetDstOperand(0))) {
    uint32_t before = 0;
    for (uint32_t ch = 0; ch < channel; ++ch) before += WritesChannel(def, ch) ? 1 : 0;
    return before;
  }
  const int32_t first = FirstWritten(def);
  return first < 0 || static_cast<int32_t>(channel) < first ? 0 : channel - static_cast<uint32_t>(first);
}

SCOperand* IRTranslator::UndefinedValue() {
  if (!undefinedValue) {
    Compiler* c = compiler;
    SCBlock* entry = scCfg->GetMainEntryBlock();
    if (!entry) c->Fail(kStatusInternal, 0xffffffffu);
    undefinedValue = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::undefined);
    undefinedValue->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector,
                                      NextVirtualRegister(c, SCOperandKind::VirtualVector));
    SCBlockPrepend(entry, undefinedValue);
  }
  return undefinedValue->GetDstOperand(0);
}

SCOperand* IRTranslator::LaneMaskAsValue(SCOperand* mask, const SCInst* maskDefiner) {
  Compiler* c = compiler;
  SCInst* select = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_cndmask_b32);
  select->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector));
  select->SetSrcOperand(0, mask, c);
  select->SetSrcImmed(1, 0, c);
  const bool carry = maskDefiner && maskDefiner->CarryOutDstIndex() >= 0 &&
                     maskDefiner->GetDstOperand(static_cast<uint32_t>(maskDefiner->CarryOutDstIndex())) == mask;
  select->SetSrcImmed(2, carry ? 1u : 0xffffffffu, c);
  Place(select);
  return select->GetDstOperand(0);
}

SCOperand* IRTranslator::ValueAsLaneMask(SCOperand* value, uint32_t irOpcode, uint16_t size, uint16_t offset) {
  Compiler* c = compiler;
  SCInst* compare = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_cmp_i32);
  compare->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualLaneMask,
                             NextVirtualRegister(c, SCOperandKind::VirtualLaneMask));
  compare->SetSrcOperandPart(0, value, offset, size, c);
  compare->SetSrcImmed(1, 0, c);
  if (compare->Class() == SCClass::VectorOpc)
    static_cast<SCInstVectorOpc*>(compare)->condition = IntSelectOf(irOpcode)->maskCondition;
  Place(compare);
  return compare->GetDstOperand(0);
}

void IRTranslator::BindSourceChannel(IRInst* inst, uint32_t irSrc, SCInst* sc, uint32_t scSrc, uint32_t channel) {
  Compiler* c = compiler;
  const uint32_t op = inst->Opcode();
  // Memory states are not channel-based.
  if (const IRInst* src = inst->GetSourceInst(irSrc); src && MemoryStateKind(src->ops[0].kind) != SCOperandKind::None) {
    BindMemorySource(inst, irSrc, sc, scSrc);
    return;
  }
  const bool modifiers = op != static_cast<uint32_t>(IrOp::IrPhi);
  uint32_t selector = inst->GetOperandSwizzleByte(irSrc, channel);
  if ((IrToScCaps(op) & kCapFixedChannel) && IrToScKind(op) != IrScKind::WideTranscendental && irSrc >= 1 &&
      irSrc <= kFixedChannelOfSource.size())
    selector = inst->GetOperandSwizzleByte(irSrc, kFixedChannelOfSource[irSrc - 1]);
  IRInst* def = DefinitionOf(inst->GetSourceInst(irSrc), selector);
  const bool negate = modifiers && inst->GetOperandNeg(irSrc);
  const bool absolute = modifiers && inst->GetOperandAbs(irSrc);
  if (!def) {
    sc->SetSrcOperandPart(scSrc, UndefinedValue(), 0, kRegisterBytes, c);
    return;
  }
  if (IsImmediateLiteral(def)) {
    if (!LiteralChannelHeld(def, selector)) NotBuilt(inst);
    sc->SetSrcImmed(scSrc, ApplyModifiers(GetConstComponent(def, selector), negate, absolute), c);
    return;
  }
  // Constant registers are read through the constant buffer, not built yet.
  if (def->Opcode() == static_cast<uint32_t>(IrOp::IrLoadConst)) NotBuilt(inst);
  if (sc->AsVectorAlu()) {
    sc->SetSrcNeg(scSrc, negate);
    sc->SetSrcAbs(scSrc, absolute);
  }
  SCOperand* bound = BoundOperand(def, selector);
  if (!bound) {
    // Completed by EndProgram once the definition is translated.
    deferred.push_back({inst, sc, irSrc, scSrc, channel});
    return;
  }
  const bool wantsMask = sc->IsSrcLaneMask(scSrc);
  if (IsLaneMaskOperand(bound) && !wantsMask) {
    bound = LaneMaskAsValue(bound, bound->definer);
    sc->SetSrcOperandPart(scSrc, bound, 0, kRegisterBytes, c);
    return;
  }
  const uint16_t offset = static_cast<uint16_t>(ChannelOffset(def, bound, selector) * kRegisterBytes);
  if (!IsLaneMaskOperand(bound) && wantsMask && IntSelectOf(op)) {
    sc->SetSrcOperand(scSrc, ValueAsLaneMask(bound, op, kRegisterBytes, offset), c);
    return;
  }
  if (IsLaneMaskOperand(bound) || bound->size <= kRegisterBytes) sc->SetSrcOperand(scSrc, bound, c);
  else sc->SetSrcOperandPart(scSrc, bound, offset, kRegisterBytes, c);
}

void IRTranslator::BindSource(IRInst* inst, uint32_t irSrc, SCInst* sc, uint32_t scSrc) {
  Compiler* c = compiler;
  std::array<uint32_t, kChannels> selectors{};
  uint32_t count = 0;
  uint32_t onlyChannel = 0;
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    const uint32_t s = inst->GetOperandSwizzleByte(irSrc, ch);
    if (s >= kChannels) continue;
    selectors[count++] = s;
    onlyChannel = ch;
  }
  if (count <= 1) {
    BindSourceChannel(inst, irSrc, sc, scSrc, onlyChannel);
    return;
  }
  const bool negate = inst->GetOperandNeg(irSrc);
  const bool absolute = inst->GetOperandAbs(irSrc);
  IRInst* source = inst->GetSourceInst(irSrc);
  // A 64-bit constant: low word from the first selector, high from the second.
  if (IRInst* k = DefinitionOf(source, selectors[0]); k && IsImmediateLiteral(k) && DefinitionOf(source, selectors[1]) == k &&
                                                      (k->knownBits & (1u << selectors[0])) &&
                                                      (k->knownBits & (1u << selectors[1]))) {
    sc->SetSrcImmed64(scSrc, GetConstComponent(k, selectors[0]), GetConstComponent(k, selectors[1]), c);
    return;
  }
  struct Part {
    SCOperand* operand;
    uint32_t offset;  // in registers
  };
  std::array<Part, kChannels> parts{};
  bool oneOperand = true;
  for (uint32_t i = 0; i < count; ++i) {
    IRInst* def = DefinitionOf(source, selectors[i]);
    // Literal and forward-referenced channels are bound one by one.
    if (def && (IsImmediateLiteral(def) || !BoundOperand(def, selectors[i]))) NotBuilt(inst);
    SCOperand* bound = def ? BoundOperand(def, selectors[i]) : UndefinedValue();
    // A channel bound on its own is its whole operand.
    parts[i] = {bound, def && bound->size > kRegisterBytes ? ChannelOffset(def, bound, selectors[i]) : 0};
    if (IsLaneMaskOperand(bound) || parts[i].operand != parts[0].operand || parts[i].offset != parts[0].offset + i)
      oneOperand = false;
  }
  if (oneOperand) {
    sc->SetSrcOperandPart(scSrc, parts[0].operand, static_cast<uint16_t>(parts[0].offset * kRegisterBytes),
                          static_cast<uint16_t>(count * kRegisterBytes), c);
  } else {
    SCInst* merge = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::merge);
    bool allScalar = true;
    for (uint32_t i = 0; i < count; ++i) {
      SCOperand* part = parts[i].operand;
      uint32_t offset = parts[i].offset;
      if (IsLaneMaskOperand(part)) {
        part = LaneMaskAsValue(part, part->definer);
        offset = 0;
      }
      allScalar = allScalar && part->kind == SCOperandKind::VirtualScalar;
      merge->SetSrcOperandPart(i, part, static_cast<uint16_t>(offset * kRegisterBytes), kRegisterBytes, c);
    }
    const SCOperandKind kind = allScalar ? SCOperandKind::VirtualScalar : SCOperandKind::VirtualVector;
    merge->SetDstReg(c, 0, kind, NextVirtualRegister(c, kind), static_cast<uint16_t>(count * kRegisterBytes));
    Place(merge);
    sc->SetSrcOperand(scSrc, merge->GetDstOperand(0), c);
  }
  if (sc->AsVectorAlu()) {
    sc->SetSrcNeg(scSrc, negate);
    sc->SetSrcAbs(scSrc, absolute);
  }
}

bool IRTranslator::AluBuilt(const IRInst* inst) const {
  const uint32_t op = inst->Opcode();
  if (HasOwnTranslation(op) || !inst->info || !inst->info->Has(OpProp::IsAlu)) return false;
  // The integer selects always become v_cndmask_b32, whatever the table says.
  if ((IrToScOpcode(op) == kNoScOpcode && !IntSelectOf(op)) || !IsVectorKind(inst->ops[0].kind) || inst->TestFlag(kIrFlagFixedInput))
    return false;
  if (FirstWritten(inst) < 0 || HasConstantChannel(inst)) return false;
  const SCOpcode sc = IntSelectOf(op) ? SCOpcode::v_cndmask_b32 : static_cast<SCOpcode>(IrToScOpcode(op));
  // The 64-bit fract correction and the half-float conversion's extra source
  // are not built.
  if (sc == SCOpcode::v_fract_f64 || op == IrOp::IrFlt32ToFlt16) return false;
  switch (IrToScKind(op)) {
    case IrScKind::Ordinary:
    case IrScKind::Transcendental:
      return true;
    case IrScKind::Wide:
    case IrScKind::WideTranscendental:
      return true;
    default:
      return false;
  }
}

int32_t IRTranslator::EmitAlu(IRInst* inst, int32_t, Compiler*) {
  if (IsFloatCompareSelect(inst->Opcode())) {
    TranslateCompareSelect(inst);
    return 0;
  }
  if (IsKillResult(inst)) {
    TranslateKill(inst);
    return 0;
  }
  if (inst->info && inst->info->Has(OpProp::IsLds)) {
    TranslateDataShare(inst);
    return 0;
  }
  if (inst->Opcode() == static_cast<uint32_t>(IrOp::IrCube)) {
    TranslateCube(inst);
    return 0;
  }
  if (inst->Opcode() == static_cast<uint32_t>(IrOp::IrMov64)) {
    TranslateMove64(inst);
    return 0;
  }
  const IrScKind kind = IrToScKind(inst->Opcode());
  // The per-channel translation makes one instruction per written channel:
  // a result that writes none (kept when dead code is not removed) makes
  // nothing.
  const bool perChannel = kind == IrScKind::Ordinary || kind == IrScKind::Transcendental;
  if (perChannel && FirstWritten(inst) < 0 && !HasOwnTranslation(inst->Opcode())) return 0;
  if (!AluBuilt(inst)) NotBuilt(inst);
  if (perChannel) TranslateAluPerChannel(inst);
  else TranslateAluWhole(inst);
  return 0;
}

void IRTranslator::TranslateAluPerChannel(IRInst* inst) {
  Compiler* c = compiler;
  const uint32_t op = inst->Opcode();
  const int32_t sources = inst->NumSources();
  if (sources < 0 || sources > 3) NotBuilt(inst);
  const IntSelect* select = IntSelectOf(op);
  SCOpcode scOp = select ? SCOpcode::v_cndmask_b32 : static_cast<SCOpcode>(IrToScOpcode(op));
  for (const MaskLogic& row : kMaskLogic) {
    if (row.irOpcode != op) continue;
    bool allMasks = true;
    for (uint32_t ch = 0; ch < kChannels && allMasks; ++ch) {
      if (!WritesChannel(inst, ch)) continue;
      for (int32_t i = 1; i <= sources && allMasks; ++i) {
        IRInst* def = DefinitionOf(inst->GetSourceInst(static_cast<uint32_t>(i)), inst->GetOperandSwizzleByte(i, ch));
        allMasks = def && IsLaneMaskOperand(BoundOperand(def, inst->GetOperandSwizzleByte(i, ch)));
      }
    }
    if (allMasks) scOp = row.maskOpcode;
  }
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, scOp);
    CopyIRFlags(inst, sc);
    if (select) {
      // A known condition picks one source: a move takes the select's place.
      BindSourceChannel(inst, 1, sc, 0, ch);
      const SCOperand* condition = sc->GetSrcOperand(0);
      if (condition && condition->kind == SCOperandKind::Immediate) {
        const uint32_t picked = select->picksThird(static_cast<int32_t>(condition->valueLow)) ? 3 : 2;
        SCInst* move = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_mov_b32);
        CopyIRFlags(inst, move);
        BindResult(inst, move, static_cast<int32_t>(ch), 0);
        BindSourceChannel(inst, picked, move, 0, ch);
        Place(move);
        continue;
      }
      BindResult(inst, sc, static_cast<int32_t>(ch), 0);
      BindSourceChannel(inst, 2, sc, 1, ch);
      BindSourceChannel(inst, 3, sc, 2, ch);
      Place(sc);
      continue;
    }
    BindResult(inst, sc, static_cast<int32_t>(ch), 0);
    for (int32_t i = 1; i <= sources; ++i)
      BindSourceChannel(inst, static_cast<uint32_t>(i), sc, static_cast<uint32_t>(i - 1), ch);
    Place(sc);
    if (scOp == SCOpcode::v_fract_f32 && !inst->GetOperandAbs(1)) CorrectFract(inst, sc, ch);
  }
}

// The hardware fraction can round up to 1.0: it is kept below 1 unless NaN.
void IRTranslator::CorrectFract(IRInst* inst, SCInst* fract, uint32_t channel) {
  Compiler* c = compiler;
  const SCOpcodeTable* table = SCOpcodeTableOf(c);
  SCOperand* fraction = fract->GetDstOperand(0);
  SCInst* minimum = table->NewInst(c, SCOpcode::v_min_f32);
  minimum->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector));
  minimum->SetSrcImmed(0, kBelowOne + static_cast<uint32_t>(inst->outputShift) * kExponentOne, c);
  minimum->SetSrcOperand(1, fraction, c);
  Place(minimum);
  SCInst* nan = table->NewInst(c, SCOpcode::v_cmp_class_f32);
  nan->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualLaneMask, NextVirtualRegister(c, SCOperandKind::VirtualLaneMask));
  nan->SetSrcOperand(0, fraction, c);
  nan->SetSrcImmed(1, kClassNaN, c);
  Place(nan);
  SCInst* select = table->NewInst(c, SCOpcode::v_cndmask_b32);
  select->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector));
  select->SetSrcOperand(0, nan->GetDstOperand(0), c);
  select->SetSrcOperand(1, minimum->GetDstOperand(0), c);
  select->SetSrcOperand(2, fraction, c);
  Place(select);
  ResultBinding& binding = bindings[inst];
  if (binding.whole == fraction) binding.whole = select->GetDstOperand(0);
  else binding.channel[channel] = select->GetDstOperand(0);
}

void IRTranslator::TranslateAluWhole(IRInst* inst) {
  Compiler* c = compiler;
  const int32_t sources = inst->NumSources();
  if (sources < 0 || sources > 3) NotBuilt(inst);
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, static_cast<SCOpcode>(IrToScOpcode(inst->Opcode())));
  if (sc->IsDataShare()) NotBuilt(inst);
  CopyIRFlags(inst, sc);
  BindResult(inst, sc, -1, 0);
  for (int32_t i = 1; i <= sources; ++i) {
    const uint32_t s = static_cast<uint32_t>(i - 1);
    const bool oneChannel = sc->IsSrcLaneMask(s) || (i == 2 && (sc->IsShift() || sc->opcode == SCOpcode::v_trig_preop_f64));
    if (oneChannel) BindSourceChannel(inst, static_cast<uint32_t>(i), sc, s, 0);
    else BindSource(inst, static_cast<uint32_t>(i), sc, s);
  }
  Place(sc);
}

// A whole pair moves as one 64-bit move; a lone half is a 32-bit move of
// the pair's matching source half (channel c reads swizzle position c & 1).
void IRTranslator::TranslateMove64(IRInst* inst) {
  Compiler* c = compiler;
  const bool low = WritesChannel(inst, 0) && WritesChannel(inst, 1);
  const bool high = WritesChannel(inst, 2) && WritesChannel(inst, 3);
  // One 64-bit destination holds one pair: both pairs at once are not built.
  if (FirstWritten(inst) < 0 || HasConstantChannel(inst) || !IsVectorKind(inst->ops[0].kind) ||
      inst->TestFlag(kIrFlagFixedInput) || (low && high))
    NotBuilt(inst);
  if (low || high) {
    TranslateAluWhole(inst);
    return;
  }
  for (uint32_t ch = 0; ch < kChannels; ++ch) {
    if (!WritesChannel(inst, ch)) continue;
    SCInst* move = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::v_mov_b32);
    CopyIRFlags(inst, move);
    BindResult(inst, move, static_cast<int32_t>(ch), 0);
    BindSourceChannel(inst, 1, move, 0, ch & 1);
    Place(move);
  }
}

void IRTranslator::TranslateUndefined(IRInst* inst) {
  Compiler* c = compiler;
  SCInst* sc = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::undefined);
  const int32_t first = FirstWritten(inst);
  const int32_t last = LastWritten(inst);
  const uint32_t registers = first < 0 ? 1u : static_cast<uint32_t>(last - first + 1);
  sc->SetDstReg(c, 0, SCOperandKind::VirtualVector, NextVirtualRegister(c, SCOperandKind::VirtualVector),
                static_cast<uint16_t>(registers * kRegisterBytes));
  bindings[inst].whole = sc->GetDstOperand(0);
  // Phis keep leading their block.
  SCBlockInsertAfterPhis(current, sc);
}

// Sources whose definition came later: bound now, beside their reader; a
// value nothing ever defined reads `undefined`.
void IRTranslator::CompleteDeferred() {
  SCBlock* saved = current;
  for (size_t i = 0; i < deferred.size(); ++i) {
    const DeferredSource d = deferred[i];
    if (!d.sc->block || d.sc->GetSrcOperand(d.scSrc)) continue;
    current = d.sc->block;
    // A phi's conversions go where its source comes from.
    if (d.sc->opcode == SCOpcode::phi) placeAtEndOf = SCBlockPredecessor(d.sc->block, static_cast<int32_t>(d.scSrc));
    else insertBefore = d.sc;
    const size_t before = deferred.size();
    BindSourceChannel(d.inst, d.irSrc, d.sc, d.scSrc, d.channel);
    if (deferred.size() > before) {
      deferred.resize(before);
      d.sc->SetSrcOperandPart(d.scSrc, UndefinedValue(), 0, kRegisterBytes, compiler);
    }
    insertBefore = nullptr;
    placeAtEndOf = nullptr;
  }
  current = saved;
}

bool IRTranslator::IsUniformCondition(const IRInst* inst) const {
  for (int32_t i = 1; i <= inst->NumSources(); ++i) {
    const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(i));
    const IROperand* op = inst->GetOperand(static_cast<uint32_t>(i));
    const uint32_t kind = def ? def->ops[0].kind : op ? op->kind : kRegKindUnset;
    // Constant-buffer reads are not translated yet, so only constant kinds count.
    if (!RegKindFlagBit7(kind)) return false;
  }
  return true;
}

// The rest of the header first, then the branch on its condition.
void IRTranslator::TranslateIfHeader(Block* block) {
  Compiler* c = compiler;
  IRInst* condition = static_cast<IfHeader*>(block)->condition;
  if (!condition) {
    TranslateHeaderWithoutBranch(block);
    return;
  }
  // A condition outside the header is not ours.
  if (condition->block != block || !condition->TestFlag(0)) NotBuilt(condition);
  const uint32_t op = condition->Opcode();
  const bool oneSource = op == static_cast<uint32_t>(IrOp::IrCmp1D);
  if (!oneSource && op != static_cast<uint32_t>(IrOp::IrCmp2)) NotBuilt(condition);
  const uint32_t relation = ConditionWord(condition);
  if (relation >= std::size(kIfRelations)) NotBuilt(condition);
  TranslateInstructions(block, condition);

  const IfRelation& row = kIfRelations[relation];
  const SCOpcodeTable* table = SCOpcodeTableOf(c);
  SCInst* branch = nullptr;
  if (IsUniformCondition(condition)) {
    branch = table->NewInst(c, row.branch);
    static_cast<SCInstConditional*>(branch)->condition = row.condition;
    BindSource(condition, 1, branch, 0);
    if (oneSource) branch->SetSrcImmed(1, 0, c);
    else BindSource(condition, 2, branch, 1);
  } else {
    // A one-source compare of a mask branches on it directly.
    IRInst* def = oneSource ? DefinitionOf(condition->GetSourceInst(1), condition->GetOperandSwizzleByte(1, 0)) : nullptr;
    SCOperand* mask = def ? BoundOperand(def, condition->GetOperandSwizzleByte(1, 0)) : nullptr;
    if (!IsLaneMaskOperand(mask) || relation < kRelationMaskClear) {
      SCInst* compare = table->NewInst(c, row.compare);
      static_cast<SCInstVectorOpc*>(compare)->condition = row.condition;
      compare->SetDstRegAutoSize(c, 0, SCOperandKind::VirtualLaneMask,
                                 NextVirtualRegister(c, SCOperandKind::VirtualLaneMask));
      BindSourceChannel(condition, 1, compare, 0, 0);
      if (oneSource) compare->SetSrcImmed(1, 0, c);
      else BindSourceChannel(condition, 2, compare, 1, 0);
      Place(compare);
      mask = compare->GetDstOperand(0);
      branch = table->NewInst(c, SCOpcode::if_th_bit1);
    } else {
      branch = table->NewInst(c, relation == kRelationMaskClear ? SCOpcode::if_th_bit0 : SCOpcode::if_th_bit1);
    }
    branch->SetSrcOperand(0, mask, c);
  }
  branch->sourceIndex = condition->ilPosition;
  Place(branch);
  scCfg->Pin(branch);
}

}  // namespace orv::sc
