// ALU instruction groups: the words of each instruction of a group, their
// source selects (registers, previous results, inline constants, literals,
// constant-file reads), and the group flush that settles constants and bank
// swizzles before anything reaches the ALU stream.
#include <algorithm>
#include <bit>
#include <iterator>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"
#include "sc/vliw/asm/tovan_program_assembler.h"
#include "sc/vliw/listsched/list_scheduler_impl.h"
#include "sc/vliw/sched/read_ports.h"

namespace orv::sc::vliw {

namespace {

constexpr uint32_t kKindConst = 2;    // C
constexpr uint32_t kKindLiteral = 13;  // K
constexpr uint32_t kKindEnc = 55;
constexpr uint32_t kKindIcb = 72;
constexpr uint32_t kKindSr = 82;
constexpr uint32_t kKindOli = 47;
constexpr uint32_t kKindRing = 49;           // MEM
constexpr uint32_t kKindPhysicalInput = 19;  // P: a register the program starts with
constexpr uint32_t kKindOri = 76;
constexpr uint32_t kKindRegisterSelect = 62;  // TBI
constexpr uint32_t kKindSystemInput = 34;     // filled by the hardware at the start
constexpr uint32_t kChipFlagMovaUsesX = 0x02000000;
constexpr int32_t kStatusResource = 5;
constexpr uint32_t kKindKcache = 73;       // kc
constexpr uint32_t kKindKcacheTwo = 74;    // kc_al
constexpr uint32_t kKindKcacheWindow = 75;  // CK: the window-opening IrMemInit
constexpr uint32_t kKindAddress = 35;      // A: the address register MOVA loads
constexpr uint32_t kKindAddressReg = 94;   // AR
constexpr uint32_t kKindCfIndex = 93;      // CF_INDEX: a fetch's resource or sampler index
// Unnamed opcodes whose rows hold the words loading CF-index register 0 and 1.
constexpr uint32_t kSetCfIndexRows[2] = {322, 323};
// A, KN, CBI, CLI, VLI, TBI, SBI, the interpolation and LDS-queue kinds
// (98-102) and 115-118: each reads through a select of its own.
constexpr uint32_t kKindsWithOwnSelect[] = {35, 36, 43, 45, 46, 62, 95, 98, 99, 100, 101, 102, 115, 116, 117, 118};
constexpr uint32_t kKindLdsQueue = 102;    // LDS_Q: values local-memory operations return
constexpr uint32_t kOperandPopsQueue = 0x8;  // the read takes the value off the queue
constexpr uint32_t kSelQueueA = 219;
constexpr uint32_t kSelQueueBPop = 222;
constexpr uint8_t kLdsAluFlag = 0x2;        // opcode flag byte 21: a local-memory ALU operation
constexpr uint32_t kKindAddressed = 43;    // CBI: a constant read through the address register
constexpr uint32_t kKindLoopAddressed = 45;  // CLI: a constant read through the loop index
constexpr uint32_t kIndexModeLoop = 4;
constexpr uint32_t kCapTwoSource = 0x10;
constexpr uint32_t kCapTransOnly = 0x10000;
constexpr uint32_t kCapIntegerContext = 0x4000;
constexpr uint32_t kInstInTrans = 0x800;

// Output shift -1..2 to its OMOD code.
constexpr uint32_t OmodCode(int32_t shift) { return shift == -1 ? 3u : (shift >= 0 && shift <= 2 ? uint32_t(shift) : 0u); }

bool HasProp(const IRInst* inst, OpProp p) { return inst && inst->info && inst->info->Has(p); }

uint32_t SelectorOf(uint32_t swizzle, uint32_t c) { return (swizzle >> (8 * c)) & 0xffu; }

// Predicate-setting opcodes (with their push and integer forms) and those
// that also update the execution mask.
constexpr bool IsPredicateSetOp(uint32_t op) {
  return (op >= 43 && op <= 46) || (op >= 81 && op <= 88) || (op >= 205 && op <= 208) || (op >= 213 && op <= 216);
}
constexpr bool IsExecMaskOp(uint32_t op) { return (op >= 81 && op <= 84) || (op >= 205 && op <= 208); }

struct SourceFields {
  EncField sel, chan, neg, rel, abs;
};
constexpr SourceFields kSourceFields[3] = {
    {EncField::AluSrc0Sel, EncField::AluSrc0Chan, EncField::AluSrc0Neg, EncField::AluSrc0Rel, EncField::AluSrc0Abs},
    {EncField::AluSrc1Sel, EncField::AluSrc1Chan, EncField::AluSrc1Neg, EncField::AluSrc1Rel, EncField::AluSrc1Abs},
    {EncField::AluSrc2Sel, EncField::AluSrc2Chan, EncField::AluSrc2Neg, EncField::AluSrc2Rel, EncField::Count},
};

// Reductions: the opcode whose hardware form every slot takes.
uint32_t ReductionOpcode(uint32_t op) {
  switch (op) {
    case IrOp::IrDot3:
    case IrOp::IrDot2Add:
    case IrOp::IrDp3Add: return IrOp::IrDot4;
    case IrOp::IrDot3IEEE:
    case IrOp::IrDot2AddIEEE: return IrOp::IrDot4IEEE;
    default: return op;
  }
}

// The two sources of each slot of a four-slot reduction: operand 0 reads
// 0.0, kReadOne the inline 1.0; channel -1 is the slot's own.
constexpr int32_t kReadOne = -1;
struct ReductionSource {
  int32_t operand;
  int32_t channel;
};
struct ReductionForm {
  uint32_t opcode;
  bool noModifiers;  // no clamp or output shift
  ReductionSource sources[4][2];
};
constexpr ReductionSource kA{1, -1}, kB{2, -1}, kNone{0, 0}, kOne{kReadOne, 0};
constexpr ReductionForm kReductionForms[] = {
    {IrOp::IrDot4, false, {{kA, kB}, {kA, kB}, {kA, kB}, {kA, kB}}},
    {IrOp::IrDot4IEEE, false, {{kA, kB}, {kA, kB}, {kA, kB}, {kA, kB}}},
    {IrOp::IrDot3, false, {{kA, kB}, {kA, kB}, {kA, kB}, {kNone, kNone}}},
    {IrOp::IrDot3IEEE, false, {{kA, kB}, {kA, kB}, {kA, kB}, {kNone, kNone}}},
    {IrOp::IrDot2Add, false, {{kA, kB}, {kA, kB}, {{3, 2}, kOne}, {kNone, kNone}}},
    {IrOp::IrDot2AddIEEE, false, {{kA, kB}, {kA, kB}, {{3, 2}, kOne}, {kNone, kNone}}},
    {IrOp::IrDp3Add, false, {{kA, kB}, {kA, kB}, {kA, kB}, {{3, 3}, kOne}}},
    {IrOp::IrCube, false, {{kA, kB}, {kA, kB}, {kA, kB}, {kA, kB}}},
    // One source compared with itself in every slot.
    {IrOp::IrMax4, false, {{kA, kA}, {kA, kA}, {kA, kA}, {kA, kA}}},
    {IrOp::IrF2u4, true, {{kA, kA}, {kA, kA}, {kA, kA}, {kA, kA}}},
    // Eight scalar sources, a pair per slot.
    {IrOp::IrDot4_8S, false, {{{1, 0}, {2, 0}}, {{3, 0}, {4, 0}}, {{5, 0}, {6, 0}}, {{7, 0}, {8, 0}}}},
    {IrOp::IrDot4IEEE_8S, false, {{{1, 0}, {2, 0}}, {{3, 0}, {4, 0}}, {{5, 0}, {6, 0}}, {{7, 0}, {8, 0}}}},
};

const ReductionForm* FindReductionForm(uint32_t op) {
  for (const ReductionForm& f : kReductionForms)
    if (f.opcode == op) return &f;
  return nullptr;
}

// Select base of each constant-cache bank. Banks 2 and 3 go through the
// wide select, which this assembler's constant-file selects overlap: only
// banks 0 and 1 are encoded.
constexpr uint32_t kKcacheBankBase[] = {128, 160};

}  // namespace

AluSource TovanProgramAssembler::EncodeKcacheSource(IRInst* s, uint32_t channel) {
  Compiler* c = compiler();
  // The constant-cache write reads the window the scheduler opened for it.
  IRInst* window = s->GetSourceInst(1);
  if (!window || window->Opcode() != IrOp::IrMemInit || ResultKind(window) != kKindKcacheWindow)
    c->Fail(kStatusAssemblerContract, ResultKind(s));
  const int32_t bank = window->ops[0].number;
  if (bank < 0 || bank >= static_cast<int32_t>(std::size(kKcacheBankBase)) || bank >= target()->kcacheBankCount)
    NotYet();
  const auto buffer = static_cast<int32_t>(window->OpWord(kWordWindowBank));
  const auto start = static_cast<int32_t>(window->OpWord(kWordWindowStart));
  const auto size = static_cast<int32_t>(window->OpWord(kWordWindowSize));
  const bool newest = Enc().Generation() >= VliwGeneration::Vexan;
  const int32_t mode = newest && window->OpWord(kWordWindowMode) == 2 ? 3 : (size == 16 ? 1 : 2);
  IRInst* index = window->GetSourceInst(1);
  const int32_t indexMode = index && index->Opcode() == IrOp::IrSetCFIndex ? index->ops[0].number + 1 : 0;
  // The clause word holds the buffer, the line address and the index mode in
  // narrow fields: a window that does not fit fails, never truncated.
  const bool fits = buffer >= 0 && Enc().FieldFits(EncField::KcacheBank0, static_cast<uint32_t>(buffer)) &&
                    start >= 0 && start % 16 == 0 &&
                    Enc().FieldFits(EncField::KcacheAddr0, static_cast<uint32_t>(start / 16)) &&
                    (indexMode == 0 || Enc().FieldFits(EncField::KcacheIndexMode0, static_cast<uint32_t>(indexMode)));
  if (!fits) c->Fail(kStatusResource, static_cast<uint32_t>(buffer));
  LockKcacheBank(bank, buffer, start, mode, indexMode);
  // A bank held by another window of the clause would read the wrong constants.
  const KcacheLock& lock = BankLock(bank);
  if (lock.buffer != buffer || lock.address != start || lock.mode != mode || lock.indexMode != indexMode)
    c->Fail(kStatusAssemblerContract, static_cast<uint32_t>(bank));
  const auto constant = static_cast<int32_t>(GetOperandRegInfoWord(s, 0));
  const int32_t lines = mode == 3 ? size : KcacheModeLines(mode);
  if (constant < start || constant >= start + lines) c->Fail(kStatusAssemblerContract, static_cast<uint32_t>(constant));
  // The client loads the literal buffer's constants only where the compile says they are read.
  HwLimits* chip = c->chip;
  if (chip && chip->IsLiteralCbRequested() && buffer == chip->GetLiteralCbId(c)) {
    if (ResultKind(s) == kKindKcacheTwo)
      c->MarkOutputBitB(static_cast<uint32_t>(constant));
    else
      c->MarkOutputBitA(static_cast<uint32_t>(constant));
  } else if (chip && !chip->IsLiteralCbRequested() && buffer == 0) {
    // Buffer 0 of a chip that keeps no literal buffer: reported as its fetch
    // would be, or the client drops a constant the code reads.
    c->MarkOutputBitB(static_cast<uint32_t>(constant));
  }
  AluSource out;
  out.select = kKcacheBankBase[bank] + static_cast<uint32_t>(constant - start);
  out.channel = channel;
  AddConstRead(out.select, channel, false, 0);
  return out;
}

void TovanProgramAssembler::RequireDirectOperands(const IRInst* inst, bool relativeConstants) {
  // Relative registers other than constants read through the address
  // register or the loop index need index modes the words do not take yet.
  const int32_t n = inst->NumSources();
  for (int32_t k = 0; k <= n; ++k) {
    if (!inst->GetOperand(static_cast<uint32_t>(k))) continue;
    const uint32_t cls = GetSourceKindClass(inst, static_cast<uint32_t>(k));
    if (!RegClassIs1(cls) && !RegClassIs2(cls)) continue;
    const IRInst* def = k > 0 ? inst->GetSourceInst(static_cast<uint32_t>(k)) : nullptr;
    const uint32_t kind = def ? ResultKind(def) : 0;
    if (!relativeConstants || (kind != kKindAddressed && kind != kKindLoopAddressed && kind != kKindRegisterSelect))
      NotYet();
  }
  if (WritesSR(inst)) NotYet();
}

uint32_t TovanProgramAssembler::PredSelectOf(const IRInst* inst) {
  if (inst->flags[0] & (0x80000u | 0x2000000u)) return 0;
  // Construct kinds 0-6; 4 and 5 name no select.
  static constexpr int8_t kSelect[7] = {0, 1, 2, 3, -1, -1, 3};
  const auto v = static_cast<uint32_t>(ConstructKindOf(inst));
  if (v >= 7 || kSelect[v] < 0) compiler()->Fail(kStatusAssemblerContract, v);
  return static_cast<uint32_t>(kSelect[v]);
}

bool TovanProgramAssembler::Writes(const IRInst* inst, uint32_t c) const {
  return c < 4 && inst->GetWriteMaskByte(c) != kMaskKeep;
}

int32_t TovanProgramAssembler::MapRegister(int32_t v) const {
  const int32_t n = target()->gprCount;
  return (n > 0 && v >= n) ? n - v + 127 : v;
}

int32_t TovanProgramAssembler::DestGpr(const IRInst* inst) const {
  const uint32_t kind = ResultKind(inst);
  if (inst->Opcode() == IrOp::IrUndefined) return static_cast<int32_t>(kSelInline0);
  // A physical register the program starts with is that register.
  if (kind == kKindPhysicalInput && (inst->flags[0] & kInstFixedDest) && inst->ops[0].number >= 0)
    return MapRegister(inst->ops[0].number);
  if (HasPlainRegisterResult(inst)) return MapRegister(compiler()->cfg->AllocatedRegister(inst));
  if (kind == kKindOli || kind == kKindOri) return static_cast<int32_t>(GetOperandRegInfoWord(inst, 0));
  if (kind == kKindSr) return inst->ops[0].number;
  if (kind == kKindAddress || kind == kKindAddressReg || kind == kKindCfIndex) return 0;
  return -1;
}

void TovanProgramAssembler::SetSlotResult(int32_t slot, int32_t reg, int32_t channel) {
  if (reg >= 0)
    for (SlotResult& r : current_) {
      if (r.reg != reg) continue;
      if (r.Holds(channel)) r = SlotResult{};
    }
  current_[slot] = SlotResult{reg, channel, channel >= 0 && channel < 4 ? 1u << channel : 0u};
}

int32_t TovanProgramAssembler::AddLiteral(uint32_t value) {
  for (int32_t i = 0; i < literalCount_; ++i)
    if (literals_[i] == value) return i;
  if (literalCount_ >= kMaxGroupLiterals) return -1;
  literals_[literalCount_] = value;
  return literalCount_++;
}

void TovanProgramAssembler::AddConstRead(uint32_t select, uint32_t channel, bool known, uint32_t value) {
  for (int32_t i = 0; i < constReadCount_; ++i)
    if (constReads_[i].select == select && constReads_[i].channel == channel) return;
  // More reads than the list holds cannot be settled: the group is refused.
  if (constReadCount_ >= kMaxGroupConstReads) compiler()->Fail(kStatusRetry, select);
  constReads_[constReadCount_++] = ConstReadEntry{select, channel, known, value};
}

AluSource TovanProgramAssembler::EncodeSource(IRInst* inst, uint32_t operand, uint32_t channel) {
  AluSource out;
  const IROperand* op = inst->GetOperand(operand);
  if (!op) return out;
  uint32_t ch = SelectorOf(op->swizzle, channel);
  if (ch > 3) ch = SelectorOf(SwizzleFillUnused(op->swizzle), channel) & 3;
  out.channel = ch;
  IRInst* s = inst->GetSourceInst(operand);
  if (!s) {
    // An unlinked operand names its register directly.
    if (op->kind == 0) out.select = static_cast<uint32_t>(MapRegister(op->number));
    return out;
  }
  // Through previous-value operands to the instruction that wrote the channel.
  for (int guard = 0; guard < 64 && HasPlainRegisterResult(s) && (s->flags[0] & kInstPredicateLast) && !Writes(s, ch);
       ++guard) {
    IRInst* prior = s->GetPredicateSource();
    if (!prior) break;
    s = prior;
  }
  if (s->Opcode() == IrOp::IrUndefined) {
    out.select = kSelInline0;
    out.channel = 0;
    return out;
  }
  if (!HasPlainRegisterResult(s)) {
    const uint32_t kind = ResultKind(s);
    if (kind == kKindConst || kind == kKindLiteral || kind == kKindEnc || kind == kKindIcb) {
      const bool known = ((s->knownBits >> ch) & 1) != 0;
      const uint32_t value = known ? GetConstComponent(s, ch) : 0;
      if (known) {
        const uint32_t opcode = inst->Opcode();
        const bool integer = OpcodeCapFlag(compiler(), opcode, kCapIntegerContext) ||
                             (HasProp(inst, OpProp::IsMove) && s->OpWord(13 + 2 * ch) == kValueInt);
        const bool noNegate = HasProp(inst, OpProp::IsLds);
        if (integer) {
          if (value == 0) return AluSource{kSelInline0, 0, false, false};
          if (value == 1) return AluSource{kSelInlineInt1, 0, false, false};
          if (value == 0xffffffffu) return AluSource{kSelInlineIntM1, 0, false, false};
        } else {
          if (value == 0) return AluSource{kSelInline0, 0, false, false};
          if (value == 0x3f800000u) return AluSource{kSelInline1, 0, false, false};
          if (value == 0x3f000000u) return AluSource{kSelInlineHalf, 0, false, false};
          if (!noNegate && value == 0xbf800000u) return AluSource{kSelInline1, 0, true, false};
          if (!noNegate && value == 0xbf000000u) return AluSource{kSelInlineHalf, 0, true, false};
        }
        if (kind != kKindConst) {
          const int32_t l = AddLiteral(value);
          if (l >= 0) return AluSource{kSelLiteral, static_cast<uint32_t>(l), false, false};
        }
      }
      // A constant-file read; a known value may still become a literal at the flush.
      const int32_t reg = compiler()->cfg->AllocatedRegister(s);
      if (reg < 0) compiler()->Fail(kStatusAssemblerContract, static_cast<uint32_t>(reg));
      out.select = kSelConstFile + static_cast<uint32_t>(reg);
      AddConstRead(out.select, ch, known, value);
      // The client loads only the constants the compile says are read.
      if (kind == kKindConst) compiler()->MarkOutputBitA(static_cast<uint32_t>(reg));
      return out;
    }
    if (kind == kKindKcache || kind == kKindKcacheTwo) return EncodeKcacheSource(s, ch);
    if (kind == kKindAddressed || kind == kKindLoopAddressed) return EncodeRelativeConstant(s, ch);
    if (kind == kKindRegisterSelect) return EncodeRelativeRegister(s, ch);
    // Queue A holds channel 0 of a returned value, queue B channel 1; the
    // pop selects sit two above the plain reads.
    if (kind == kKindLdsQueue) {
      const bool pops = (op->modifiers & kOperandPopsQueue) != 0;
      if (ch > 1) compiler()->Fail(kStatusAssemblerContract, kind);
      return AluSource{kSelQueueBPop - (ch == 0 ? 1u : 0u) - (pops ? 0u : 2u), 0, false, false};
    }
    // A register the hardware fills at the start (the vertex offsets).
    if (kind == kKindSystemInput && s->sourceCount <= 0 && s->ops[0].number >= 0 && s->ops[0].number < 128) {
      out.select = static_cast<uint32_t>(MapRegister(s->ops[0].number));
      return out;
    }
    // Register kinds with a select of their own that this assembler does not read yet.
    if (std::find(std::begin(kKindsWithOwnSelect), std::end(kKindsWithOwnSelect), kind) !=
        std::end(kKindsWithOwnSelect))
      compiler()->Fail(kStatusAssemblerContract, kind);
    // Any other kind (a scratch buffer's memory value, say) reads its allocated register.
    const int32_t allocated = compiler()->cfg->AllocatedRegister(s);
    const int32_t reg = allocated < 0 ? allocated : MapRegister(allocated);
    if (reg < 0 || reg > 127) compiler()->Fail(kStatusAssemblerContract, kind);
    out.select = static_cast<uint32_t>(reg);
    return out;
  }
  const int32_t v = MapRegister(compiler()->cfg->AllocatedRegister(s));
  for (int32_t slot = 0; slot < kGroupSlots; ++slot) {
    if (previous_[slot].reg != v || !previous_[slot].Holds(static_cast<int32_t>(ch))) continue;
    if (slot == kSlotTrans) return AluSource{kSelPreviousScalar, 0, false, false};
    return AluSource{kSelPreviousVector, static_cast<uint32_t>(slot), false, false};
  }
  if (v < 0 || v > 127) compiler()->Fail(kStatusAssemblerContract, static_cast<uint32_t>(v));
  out.select = static_cast<uint32_t>(v);
  return out;
}

AluSource TovanProgramAssembler::EncodeRelativeConstant(IRInst* s, uint32_t channel) {
  // The constant file read at base + index: the index is the address
  // register's channel the read names (CBI) or the loop index (CLI).
  AluSource out;
  // The base is the constant register the read names (operand 2) or, for a
  // read without one, the index base its register carries; a register that
  // lost its base cannot be read (element 0 would be wrong code).
  const IROperand* named = s->GetOperand(2);
  const VRegInfo* reg = s->GetOperandReg(0);
  int64_t base = -1;
  if (ResultKind(s) == kKindAddressed && named && !s->GetSourceInst(2) && named->kind == kKindConst)
    base = named->number;
  else if (reg && reg->IndexedBase())
    base = GetOperandRegInfoWord(s, 0);
  if (base < 0) NotYet();
  if (base > 255) compiler()->Fail(kStatusAssemblerContract, static_cast<uint32_t>(base));
  out.select = kSelConstFile + static_cast<uint32_t>(base);
  out.channel = channel;
  out.relative = true;
  if (ResultKind(s) == kKindLoopAddressed) {
    // Outside the loop that counts it the index register holds nothing.
    if (!InsideIndexedLoop(s)) NotYet();
    out.indexMode = kIndexModeLoop;
  } else {
    const IROperand* address = s->GetOperand(1);
    IRInst* a = s->GetSourceInst(1);
    out.indexMode = address ? (address->swizzle & 0xffu) : 0xffu;
    // Only a value MOVA loaded into the address register can index, and only
    // in a later group of the same clause (the register does not outlive it).
    if (out.indexMode > 3 || !a || (ResultKind(a) != kKindAddress && ResultKind(a) != kKindAddressReg))
      compiler()->Fail(kStatusAssemblerContract, ResultKind(s));
    if (!AddressRegisterHolds(out.indexMode)) compiler()->Fail(kStatusAssemblerContract, out.indexMode);
  }
  // The hardware wants the clause flagged when threads may index apart.
  if (target()->IsPlainRevision()) SetWaterfall();
  // Kept apart from direct reads of the same register: another constant.
  AddConstRead(kSelConstFile + 256 + static_cast<uint32_t>(base), channel, false, 0);
  // An indexed read names only its array's base: the array set records it.
  compiler()->MarkOutputBitB(static_cast<uint32_t>(base));
  return out;
}

AluSource TovanProgramAssembler::EncodeRelativeRegister(IRInst* s, uint32_t channel) {
  AluSource out;
  const auto base = static_cast<int32_t>(GetOperandRegInfoWord(s, 0));
  // The file must sit in registers no value was allocated over.
  CFG* cfg = compiler()->cfg;
  if (base < 0 || base > 127 || cfg->IsAllocatable(base)) compiler()->Fail(kStatusAssemblerContract, ResultKind(s));
  out.select = static_cast<uint32_t>(MapRegister(base));
  out.channel = channel;
  out.relative = true;
  const IROperand* address = s->GetOperand(1);
  IRInst* a = s->GetSourceInst(1);
  out.indexMode = address ? (address->swizzle & 0xffu) : 0xffu;
  // Only a value MOVA loaded into the address register in this clause can index.
  if (out.indexMode > 3 || !a || (ResultKind(a) != kKindAddress && ResultKind(a) != kKindAddressReg))
    compiler()->Fail(kStatusAssemblerContract, ResultKind(s));
  // Chips without the GPR-index MOVA index GPRs through the plain address register.
  const bool held = a->Opcode() == IrOp::IrMovaFloorGprInt ? GprIndexHolds(out.indexMode)
                                                            : AddressRegisterHolds(out.indexMode);
  if (!held) compiler()->Fail(kStatusAssemblerContract, out.indexMode);
  return out;
}

void TovanProgramAssembler::SetSource(uint32_t* w, int position, const AluSource& s, bool neg, bool abs) {
  const SourceFields& f = kSourceFields[position];
  if (s.relative) {
    // One index mode per word: a second relative source must share it.
    for (int p = 0; p < position; ++p)
      if (Enc().Get(kSourceFields[p].rel, w) && Enc().Get(EncField::AluIndexMode, w) != s.indexMode)
        compiler()->Fail(kStatusAssemblerContract, s.indexMode);
    Enc().Set(EncField::AluIndexMode, w, s.indexMode);
  }
  Enc().Set(f.sel, w, s.select);
  Enc().Set(f.chan, w, s.channel);
  // Under the absolute-value modifier the inline constant's sign does not matter.
  Enc().Set(f.neg, w, (neg != (s.negate && !abs)) ? 1 : 0);
  Enc().Set(f.rel, w, s.relative ? 1 : 0);
  if (f.abs != EncField::Count) Enc().Set(f.abs, w, abs ? 1 : 0);
}

void TovanProgramAssembler::EmitAluInstruction(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const bool x = OpcodeCapFlag(c, op, kCapTransOnly);
  const bool y = InstCapBit1Not7(c, inst);
  const bool f = (inst->flags[0] & kInstInTrans) != 0;
  const bool twoSource = OpcodeCapFlag(c, op, kCapTwoSource);
  const bool setsCfIndex = op == IrOp::IrSetCFIndex;
  const int32_t hw = setsCfIndex ? SetCfIndexOpcode(inst) : HwOpcode(op);
  if (hw < 0) c->Fail(kStatusAssemblerContract, op);
  int32_t n = inst->NumSources();
  if (n < 0) n = 0;
  if (!twoSource && n > 3) c->Fail(kStatusAssemblerContract, op);
  if (twoSource && n > 2) c->Fail(kStatusAssemblerContract, op);
  for (int32_t k = 1; k <= n; ++k) {
    const IROperand* o = inst->GetOperand(static_cast<uint32_t>(k));
    if (o && o->source == nullptr && o->kind != 0) c->Fail(kStatusAssemblerContract, o->kind);
  }
  RequireDirectOperands(inst, true);
  const uint32_t savedMask = inst->GetWriteMask();
  bool writeDisabled = false;
  if (HasProp(inst, OpProp::IsMove) && savedMask == 0x01010101u) {
    // A move that writes nothing still computes its channels for the next group.
    uint32_t mask = 0x01010101u;
    const uint32_t s1 = inst->GetOperandSwizzle(1);
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (SelectorOf(s1, ch) != kSelectorUnused) mask &= ~(0xffu << (8 * ch));
    inst->ops[0].swizzle = mask;
    writeDisabled = true;
  }
  const int32_t reserved = target()->reservedRegisters;
  const int32_t r = DestGpr(inst);
  const bool plain = HasPlainRegisterResult(inst);
  const uint32_t omod = OmodCode(inst->outputShift);
  const uint32_t kind = ResultKind(inst);
  // Without a trans unit the word built in t is spread over the vector slots.
  const bool spread = !target()->transUnit && !y;
  int32_t spreadChannel = -1;
  for (uint32_t ch = 0; ch < 4; ++ch) {
    if (!Writes(inst, ch)) continue;
    int32_t slot = (y && !x && !f) ? static_cast<int32_t>(ch) : kSlotTrans;
    if (slotMask_ & (1u << slot)) slot = kSlotTrans;
    // Two instructions in one slot: the scheduler's group cannot be encoded.
    if (slotMask_ & (1u << slot)) c->Fail(kStatusAssemblerContract, op);
    if (slot == kSlotTrans && !target()->transUnit && !spread) c->Fail(kStatusAssemblerContract, op);
    if (slot == kSlotTrans && spread) spreadChannel = static_cast<int32_t>(ch);
    slotMask_ |= 1u << slot;
    if (twoSource) twoSourceMask_ |= 1u << slot;
    if (slot == kSlotTrans && (x || y)) transOnly_ = true;
    uint32_t* w = Word(slot);
    w[0] = w[1] = 0;
    const bool clauseTemp = (r == 127 - reserved || r == 126 - reserved) && twoSource && kind != kKindSr;
    // MOVA loads the address register; its word writes no GPR.
    const bool address = kind == kKindAddress || kind == kKindAddressReg;
    // On plain revisions the clause is flagged for indexes that differ per thread.
    if (kind == kKindAddress && op != IrOp::IrMovaFloorGprInt && target()->IsPlainRevision()) SetWaterfall();
    // A vector slot's MOVA loads its own channel of the address register;
    // the GPR-index MOVA runs in the trans slot and loads the index that
    // relative GPR reads use.
    if (address) {
      if (op == IrOp::IrMovaFloorGprInt) {
        if (slot != kSlotTrans || ch > 3) c->Fail(kStatusAssemblerContract, op);
        pendingAddress_ |= 1u << (kGprIndexBit + ch);
      } else {
        if (slot == kSlotTrans) c->Fail(kStatusAssemblerContract, op);
        pendingAddress_ |= 1u << slot;
      }
    }
    const bool noWrite = writeDisabled || clauseTemp || r < 0 || address || setsCfIndex;
    Enc().Set(EncField::AluDstGpr, w, noWrite ? 0u : static_cast<uint32_t>(r));
    uint32_t dstChan = ch;
    if ((f || x) && r == 126 - reserved && kind != kKindSr) {
      dstChan = 0;
      for (int32_t k = 0; k < slot && k < 4; ++k)
        if (slotMask_ & (1u << k)) {
          dstChan = static_cast<uint32_t>(k);
          break;
        }
    }
    Enc().Set(EncField::AluDstChan, w, dstChan);
    Enc().Set(EncField::AluClamp, w, inst->clamp ? 1 : 0);
    Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
    SetSlotResult(slot, (plain && !writeDisabled) ? r : -1, (plain && !writeDisabled) ? static_cast<int32_t>(ch) : -1);
    const bool swap = false;
    if (twoSource) {
      Enc().Set(EncField::AluWriteMask, w, noWrite ? 0 : 1);
      Enc().Set(EncField::AluOmod, w, omod);
      Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(hw));
      Enc().Set(EncField::AluUpdatePred, w, IsPredicateSetOp(op) ? 1 : 0);
      Enc().Set(EncField::AluUpdateExecMask, w, IsExecMaskOp(op) ? 1 : 0);
    } else {
      Enc().Set(EncField::AluInst3, w, static_cast<uint32_t>(hw) + omod);
    }
    const bool phi = op == IrOp::IrPhi;
    for (int32_t p = 0; p < (twoSource ? 2 : 3); ++p) {
      const uint32_t k = static_cast<uint32_t>(swap ? 2 - p : p + 1);
      if (static_cast<int32_t>(k) > n) {
        SetSource(w, p, AluSource{}, false, false);
        continue;
      }
      // The three-source word has no absolute-value bits: dropping one would change the value.
      if (!twoSource && !phi && inst->GetOperandAbs(k)) c->Fail(kStatusAssemblerContract, op);
      // The CF-index load copies the address register: its source names no select.
      const AluSource s = setsCfIndex ? AluSource{} : EncodeSource(inst, k, ch);
      SetSource(w, p, s, !phi && inst->GetOperandNeg(k), twoSource && !phi && inst->GetOperandAbs(k));
    }
  }
  if (spreadChannel >= 0) SpreadTransWord(inst, static_cast<uint32_t>(spreadChannel), twoSource);
  // Chips whose GPR-index MOVA also takes slot x run the plain MOVA there.
  if (op == IrOp::IrMovaFloorGprInt && (c->chip->flagWord & kChipFlagMovaUsesX) &&
      (slotMask_ & (1u << kSlotTrans))) {
    const int32_t movaX = HwOpcode(IrOp::IrMovaFloorInt);
    if ((slotMask_ & 1u) || movaX < 0) c->Fail(kStatusAssemblerContract, op);
    uint32_t* x = Word(0);
    x[0] = Word(kSlotTrans)[0];
    x[1] = Word(kSlotTrans)[1];
    Enc().Set(EncField::AluInst2, x, static_cast<uint32_t>(movaX));
    slotMask_ |= 1u;
    current_[0] = SlotResult{};
    if (target()->IsPlainRevision()) SetWaterfall();
  }
  inst->ops[0].swizzle = savedMask;
}

// The t word of a trans-only operation copied into x, y, z (and w for the
// 32-bit integer multiplies or a write of w), each copy naming its own
// channel; only the written channel's copy writes and keeps the result.
void TovanProgramAssembler::SpreadTransWord(IRInst* inst, uint32_t written, bool twoSource) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const bool four = written == 3 || op == IrOp::IrMulLowInt || op == IrOp::IrMulHiInt || op == IrOp::IrMulLowUInt ||
                    op == IrOp::IrMulHiUInt;
  const int32_t last = four ? 3 : 2;
  // The three-source word has no write-mask bit for the copies.
  if (!twoSource) c->Fail(kStatusAssemblerContract, op);
  const uint32_t* t = Word(kSlotTrans);
  const SlotResult result = current_[kSlotTrans];
  slotMask_ &= ~(1u << kSlotTrans);
  twoSourceMask_ &= ~(1u << kSlotTrans);
  current_[kSlotTrans] = SlotResult{};
  transOnly_ = false;
  for (int32_t slot = 0; slot <= last; ++slot) {
    if (slotMask_ & (1u << slot)) c->Fail(kStatusAssemblerContract, op);
    uint32_t* w = Word(slot);
    w[0] = t[0];
    w[1] = t[1];
    Enc().Set(EncField::AluDstChan, w, static_cast<uint32_t>(slot));
    slotMask_ |= 1u << slot;
    twoSourceMask_ |= 1u << slot;
    if (static_cast<uint32_t>(slot) == written) {
      SetSlotResult(slot, result.reg, result.channel);
    } else {
      Enc().Set(EncField::AluWriteMask, w, 0);
      current_[slot] = SlotResult{};
    }
  }
}

// The word that loads CF-index register 0 or 1 from the address register,
// which a MOVA must have loaded in an earlier group of the same clause.
int32_t TovanProgramAssembler::SetCfIndexOpcode(IRInst* inst) {
  Compiler* c = compiler();
  const int32_t index = inst->ops[0].number;
  if (index < 0 || index > 1) c->Fail(kStatusAssemblerContract, static_cast<uint32_t>(index));
  const IRInst* a = inst->GetSourceInst(1);
  const uint32_t channel = inst->GetOperandSwizzleByte(1, 0);
  if (!a || (ResultKind(a) != kKindAddress && ResultKind(a) != kKindAddressReg) || channel > 3 ||
      !AddressRegisterHolds(channel))
    c->Fail(kStatusAssemblerContract, IrOp::IrSetCFIndex);
  MarkClauseWritesCfIndex();
  return HwOpcode(kSetCfIndexRows[index]);
}

void TovanProgramAssembler::EmitReduction(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const ReductionForm* form = FindReductionForm(op);
  if (!form) NotYet();  // the sum-of-differences form needs a three-source slot
  const int32_t hw = HwOpcode(ReductionOpcode(op));
  if (hw < 0) c->Fail(kStatusAssemblerContract, op);
  if ((slotMask_ & 0xfu) != 0) c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst, true);
  const int32_t r = DestGpr(inst);
  const bool plain = HasPlainRegisterResult(inst);
  const int32_t reserved = target()->reservedRegisters;
  const bool noWrite = r < 0 || (r == 127 - reserved && ResultKind(inst) != kKindSr);
  int32_t lastWritten = -1;
  uint32_t written = 0;
  for (int32_t slot = 0; slot < 4; ++slot) {
    uint32_t* w = Word(slot);
    w[0] = w[1] = 0;
    const bool writes = Writes(inst, static_cast<uint32_t>(slot)) && !noWrite;
    if (writes) {
      lastWritten = slot;
      written |= 1u << slot;
    }
    Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(hw));
    Enc().Set(EncField::AluDstChan, w, static_cast<uint32_t>(slot));
    Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
    if (!form->noModifiers) {
      Enc().Set(EncField::AluClamp, w, inst->clamp ? 1 : 0);
      Enc().Set(EncField::AluOmod, w, OmodCode(inst->outputShift));
    }
    Enc().Set(EncField::AluDstGpr, w, writes ? static_cast<uint32_t>(r) : 0u);
    Enc().Set(EncField::AluWriteMask, w, writes ? 1 : 0);
    for (int32_t p = 0; p < 2; ++p) {
      const ReductionSource src = form->sources[slot][p];
      const uint32_t k = src.operand > 0 ? static_cast<uint32_t>(src.operand) : 0u;
      if (src.operand == kReadOne) {
        SetSource(w, p, AluSource{kSelInline1, 0, false, false}, false, false);
        continue;
      }
      if (k == 0 || static_cast<int32_t>(k) > inst->NumSources()) {
        SetSource(w, p, AluSource{}, false, false);
        continue;
      }
      const AluSource s = EncodeSource(inst, k, src.channel < 0 ? static_cast<uint32_t>(slot) : src.channel);
      SetSource(w, p, s, inst->GetOperandNeg(k), inst->GetOperandAbs(k));
    }
  }
  slotMask_ |= 0xfu;
  twoSourceMask_ |= 0xfu;
  if (op == IrOp::IrCube) {
    // Each slot's face coordinate is a result of its own.
    for (int32_t slot = 0; slot < 4; ++slot) {
      const bool writes = !noWrite && plain && Writes(inst, static_cast<uint32_t>(slot));
      SetSlotResult(slot, writes ? r : -1, writes ? slot : -1);
    }
    return;
  }
  // Only slot x forwards the reduction, but every written channel holds it:
  // the scheduler counts a read of channel x as forwarded, not of the last.
  SetSlotResult(0, plain && lastWritten >= 0 ? r : -1, lastWritten);
  if (plain && lastWritten >= 0) current_[0].channels = written;
  for (int32_t slot = 1; slot < 4; ++slot) current_[slot] = SlotResult{};
}

void TovanProgramAssembler::EmitReplicatedOp(IRInst* inst) {
  Compiler* c = compiler();
  const uint32_t op = inst->Opcode();
  const int32_t hw = HwOpcode(op);
  if (hw < 0 || !OpcodeCapFlag(c, op, kCapTwoSource) || inst->NumSources() < 1) c->Fail(kStatusAssemblerContract, op);
  RequireDirectOperands(inst, true);
  const int32_t r = DestGpr(inst);
  const bool plain = HasPlainRegisterResult(inst);
  // Both sources are operand 1: its y, then its x.
  const AluSource high = EncodeSource(inst, 1, 1);
  const AluSource low = EncodeSource(inst, 1, 0);
  const bool neg = inst->GetOperandNeg(1), abs = inst->GetOperandAbs(1);
  auto build = [&](int32_t slot, uint32_t channel, bool writes) {
    if (slotMask_ & (1u << slot)) c->Fail(kStatusAssemblerContract, op);
    if (slot == kSlotTrans && !target()->transUnit) c->Fail(kStatusAssemblerContract, op);
    slotMask_ |= 1u << slot;
    twoSourceMask_ |= 1u << slot;
    uint32_t* w = Word(slot);
    w[0] = w[1] = 0;
    const bool write = writes && r >= 0;
    Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(hw));
    Enc().Set(EncField::AluDstGpr, w, write ? static_cast<uint32_t>(r) : 0u);
    Enc().Set(EncField::AluDstChan, w, channel);
    Enc().Set(EncField::AluWriteMask, w, write ? 1 : 0);
    Enc().Set(EncField::AluOmod, w, OmodCode(inst->outputShift));
    Enc().Set(EncField::AluClamp, w, inst->clamp ? 1 : 0);
    Enc().Set(EncField::AluPredSel, w, PredSelectOf(inst));
    SetSource(w, 0, high, neg, abs);
    SetSource(w, 1, low, neg, abs);
    SetSlotResult(slot, write && plain ? r : -1, write && plain ? static_cast<int32_t>(channel) : -1);
  };
  if (inst->flags[0] & kInstInTrans) {
    // Placed in t by the scheduler: one word for the one channel written.
    uint32_t channel = 0;
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (Writes(inst, ch)) {
        channel = ch;
        break;
      }
    build(kSlotTrans, channel, Writes(inst, channel));
    transOnly_ = true;
    return;
  }
  for (int32_t slot = 0; slot < 3; ++slot)
    build(slot, static_cast<uint32_t>(slot), Writes(inst, static_cast<uint32_t>(slot)));
}

int32_t TovanProgramAssembler::EmitAlu(IRInst* inst, int32_t, Compiler*) {
  const int32_t kind = OpcodeCapWord4(compiler(), inst->Opcode());
  switch (kind) {
    case 0:
    case 5:
      if (inst->info && (inst->info->FlagByte(21) & kLdsAluFlag))
        EmitLdsAluOp(inst);
      else
        EmitAluInstruction(inst);
      break;
    case 1:
    case 2:
    case 3:
    case 8: EmitReduction(inst); break;
    case 7:
      EmitVertexControl(inst);
      return 0;
    case 10: EmitDoubleOp(inst); break;
    case 11: EmitReplicatedOp(inst); break;
    case 9:
      // The fog move (after IrPsColorFog) is not built.
      if (inst->Opcode() == IrOp::IrMbcnt64 || inst->Opcode() == IrOp::IrBcnt64)
        EmitPairOp(inst);
      else if (inst->Opcode() == IrOp::IrPsColorFog)
        NotYet();
      else
        EmitInterpolation(inst);
      break;
    default: NotYet();
  }
  ++aluInstructions_;
  return 0;
}

int32_t TovanProgramAssembler::EmitMove(IRInst* inst, int32_t pass, Compiler* c) {
  // A copy of the ring register (a geometry shader's paths joining) only
  // orders the ring writes: it holds no value.
  if (ResultKind(inst) == kKindRing && !HasPlainRegisterResult(inst)) {
    IRInst* s = inst->GetSourceInst(1);
    if (!s || ResultKind(s) == kKindRing) return 0;
  }
  return EmitAlu(inst, pass, c);
}
int32_t TovanProgramAssembler::EmitMoveBase(IRInst* inst, int32_t pass, Compiler* c) {
  return EmitAlu(inst, pass, c);
}
int32_t TovanProgramAssembler::EmitKill2(IRInst* inst, int32_t pass, Compiler* c) {
  groupEffect_ = true;
  // The hardware wants a kill last in its clause: the next group opens a
  // new one and the clauses stay apart.
  MarkClauseWritesKn();
  return EmitAlu(inst, pass, c);
}

// ---- Flush ----

int32_t TovanProgramAssembler::FindReadPort(int32_t table[12], int32_t key, uint32_t channel) {
  if (channel > 3) return -1;
  for (uint32_t k = 0; k < 3; ++k) {
    int32_t& e = table[3 * channel + k];
    if (e == key) return static_cast<int32_t>(3 * channel + k);
    if (e < 0) {
      e = key;
      return static_cast<int32_t>(3 * channel + k);
    }
  }
  return -1;
}

void TovanProgramAssembler::CheckGroupConstants() {
  GroupConstants lists;
  for (int32_t i = 0; i < constReadCount_; ++i) {
    const ConstReadEntry& e = constReads_[i];
    lists.consts[lists.constCount++] =
        ConstRead{static_cast<int32_t>(e.select), static_cast<uint8_t>(e.channel), static_cast<uint8_t>(e.known), e.value};
  }
  for (int32_t i = 0; i < literalCount_; ++i) lists.literals[lists.literalCount++] = LiteralEntry{literals_[i], 0};
  const bool pairRule = Enc().Generation() >= VliwGeneration::Vexan;
  // Constants that fit no read port and no literal: the group cannot be encoded.
  if (!CheckConstantReads(&lists, pairRule)) compiler()->Fail(kStatusRetry, 0);
  for (int32_t i = literalCount_; i < lists.literalCount; ++i) literals_[literalCount_++] = lists.literals[i].value;
}

void TovanProgramAssembler::RemapLiteralSources() {
  for (int32_t slot = 0; slot < kGroupSlots; ++slot) {
    if (!(slotMask_ & (1u << slot))) continue;
    uint32_t* w = Word(slot);
    for (int32_t p = 0; p < (IsTwoSourceSlot(slot) ? 2 : 3); ++p) {
      const SourceFields& f = kSourceFields[p];
      const uint32_t sel = Enc().Get(f.sel, w);
      if (sel < kSelConstFile || Enc().Get(f.rel, w)) continue;
      const uint32_t ch = Enc().Get(f.chan, w);
      for (int32_t i = 0; i < constReadCount_; ++i) {
        const ConstReadEntry& e = constReads_[i];
        if (e.select != sel || e.channel != ch || !e.known) continue;
        for (int32_t l = 0; l < literalCount_; ++l) {
          if (literals_[l] != e.value) continue;
          Enc().Set(f.sel, w, kSelLiteral);
          Enc().Set(f.chan, w, static_cast<uint32_t>(l));
          break;
        }
      }
    }
  }
}


void TovanProgramAssembler::SelectBankSwizzles() {
  int32_t table[12];
  for (int32_t& e : table) e = -1;
  ReadTable rt;
  rt.Clear();
  auto fail = [this] { compiler()->Fail(kStatusRetry, 0); };
  for (int32_t slot = 0; slot < kGroupSlots; ++slot) {
    if (!(slotMask_ & (1u << slot))) continue;
    const uint32_t* w = Word(slot);
    const int32_t sources = IsTwoSourceSlot(slot) ? 2 : 3;
    uint32_t firstSel = ~0u, firstChan = ~0u;
    for (int32_t p = 0; p < sources; ++p) {
      const SourceFields& f = kSourceFields[p];
      const uint32_t sel = Enc().Get(f.sel, w);
      const uint32_t ch = Enc().Get(f.chan, w);
      const bool rel = Enc().Get(f.rel, w) != 0;
      if (p == 0) {
        firstSel = sel;
        firstChan = ch;
      }
      // The queues are read by the vector slots only.
      if (slot == kSlotTrans && sel >= kSelQueueA && sel <= kSelQueueBPop)
        compiler()->Fail(kStatusAssemblerContract, sel);
      if (slot == kSlotTrans) {
        if (sel < kSelKcacheBase) {
          const int32_t code = FindReadPort(table, static_cast<int32_t>(sel) + (rel ? 128 : 0), ch);
          if (code < 0) fail();
          rt.trans[p] = static_cast<int8_t>(code);
        } else if (sel == kSelPreviousVector || sel == kSelPreviousScalar) {
          rt.transForwarded[p] = 1;
        } else {
          ++rt.transConstCount;
        }
        continue;
      }
      if (sel >= kSelQueueA && sel <= kSelQueueBPop) {
        // Queue A is read in the first cycle, queue B in the second.
        rt.vector[slot][p] = (sel - kSelQueueA) % 2 == 0 ? kLdsQueueX : kLdsQueueOther;
        continue;
      }
      if (sel >= kSelKcacheBase) continue;
      if (p == 1 && sel == firstSel && ch == firstChan) continue;
      const int32_t code = FindReadPort(table, static_cast<int32_t>(sel) + (rel ? 128 : 0), ch);
      if (code < 0) fail();
      rt.vector[slot][p] = static_cast<int8_t>(code);
    }
  }
  if (rt.transConstCount > 2) fail();
  BankSwizzleChoice choice{};
  if (fixedSwizzleMask_ == 0) {
    if (!FindBankSwizzle(rt, &choice)) fail();
  } else {
    // Slots whose opcode fixes the swizzle keep it; the others are searched
    // in the usual order (trans mode outermost, then x..w). Groups holding
    // such slots are rare and small, so the search tries every combination.
    uint8_t limit[4];
    for (int32_t slot = 0; slot < 4; ++slot) {
      bool reads = false;
      for (int8_t code : rt.vector[slot]) reads |= code != kNoPort;
      limit[slot] = (fixedSwizzleMask_ & (1u << slot)) || !reads ? 1 : 6;
    }
    bool found = false;
    for (int32_t m = 0; m < 4 && !found; ++m) {
      uint8_t index[4] = {};
      for (;;) {
        for (int32_t slot = 0; slot < 4; ++slot)
          choice.perm[slot] = (fixedSwizzleMask_ & (1u << slot)) ? fixedSwizzle_[slot] : index[slot];
        if (BankSwizzleFits(m, rt, choice.perm)) {
          choice.transMode = static_cast<uint8_t>(m);
          found = true;
          break;
        }
        int32_t slot = 3;
        while (slot >= 0 && ++index[slot] >= limit[slot]) index[slot--] = 0;
        if (slot < 0) break;
      }
    }
    if (!found) fail();
  }
  for (int32_t slot = 0; slot < 4; ++slot)
    if (slotMask_ & (1u << slot)) Enc().Set(EncField::AluBankSwizzle, Word(slot), choice.perm[slot]);
  if (slotMask_ & (1u << kSlotTrans)) Enc().Set(EncField::AluBankSwizzle, Word(kSlotTrans), choice.transMode);
}

void TovanProgramAssembler::ClearGroupState() {
  for (auto& w : group_) w[0] = w[1] = 0;
  slotMask_ = 0;
  twoSourceMask_ = 0;
  fixedSwizzleMask_ = 0;
  transOnly_ = false;
  groupEffect_ = false;
  literalCount_ = 0;
  constReadCount_ = 0;
  pendingAddress_ = 0;
}

bool TovanProgramAssembler::GprIndexHolds(uint32_t channel) {
  return AddressRegisterHolds(kGprIndexBit + channel);
}

bool TovanProgramAssembler::AddressRegisterHolds(uint32_t channel) {
  return channel < kGprIndexBit + 4 && OpenClauseKind() == kClauseAlu && Cf().size() == addressClauseMark_ &&
         ((addressChannels_ >> channel) & 1) != 0;
}

void TovanProgramAssembler::FlushGroup() {
  // A group without words (declarations, exports) leaves the previous results alone.
  if (slotMask_ == 0 && !fetchPending_) {
    ClearGroupState();
    return;
  }
  if (slotMask_ != 0) {
    // The address register lives as long as its clause: a group that opens
    // a clause finds it empty.
    if (OpenClauseKind() != kClauseAlu || Cf().size() != addressClauseMark_) addressChannels_ = 0;
    CheckGroupConstants();
    RemapLiteralSources();
    SelectBankSwizzles();
    uint32_t words[kGroupSlots][2];
    int32_t count = 0;
    const bool filler = Option(sc::Option::FillNopWithTrunc0);
    const uint32_t tChan =
        (slotMask_ & (1u << kSlotTrans)) ? Enc().Get(EncField::AluDstChan, Word(kSlotTrans)) : ~0u;
    for (int32_t slot = 0; slot < kGroupSlots; ++slot) {
      if (slotMask_ & (1u << slot)) {
        if (Enc().Get(EncField::AluWriteMask, group_[slot]) != 0)
          NoteWrittenRegister(Enc().Get(EncField::AluDstGpr, group_[slot]));
        words[count][0] = group_[slot][0];
        words[count][1] = group_[slot][1];
        ++count;
        continue;
      }
      current_[slot] = SlotResult{};
      if (filler) {
        uint32_t* w = words[count++];
        w[0] = w[1] = 0;
        Enc().Set(EncField::AluInst2, w, static_cast<uint32_t>(HwOpcode(IrOp::IrTruncFloat)));
        Enc().Set(EncField::AluSrc0Sel, w, kSelInline0);
        Enc().Set(EncField::AluSrc1Sel, w, kSelInline0);
        Enc().Set(EncField::AluDstChan, w, slot == kSlotTrans ? 0u : static_cast<uint32_t>(slot));
      } else if (slot < 4 && transOnly_ && tChan == static_cast<uint32_t>(slot)) {
        const AluNopWord nop = Enc().NopWord(slot);
        words[count][0] = nop.d0;
        words[count][1] = nop.d1;
        ++count;
      }
    }
    Enc().Set(EncField::AluLast, words[count - 1], 1);
    // Operations per group, for the stage output record's packing average.
    if (CFG* cfg = compiler()->cfg) ++cfg->outputFacts.aluGroupsBySize[std::popcount(slotMask_) - 1];
    const AluWordKind kind = groupEffect_ ? AluWordKind::EffectInstruction : AluWordKind::Instruction;
    for (int32_t i = 0; i < count; ++i) AppendAluWord(words[i], kind);
    if (literalCount_ > 0) {
      const uint32_t a[2] = {literals_[0], literalCount_ > 1 ? literals_[1] : 0};
      AppendAluWord(a, AluWordKind::Literal);
      if (literalCount_ > 2) {
        const uint32_t b[2] = {literals_[2], literalCount_ > 3 ? literals_[3] : 0};
        AppendAluWord(b, AluWordKind::Literal);
      }
    }
    if (pendingAddress_ != 0) {
      addressChannels_ |= pendingAddress_;
      addressClauseMark_ = Cf().size();
    }
  }
  if (fetchPending_) {
    NoteWrittenRegister(Enc().Get(fetchKind_ == kClauseVertex ? EncField::VtxDstGpr : EncField::TexDstGpr, fetch_));
    AppendFetchWord(fetch_, fetchKind_);
    fetchPending_ = false;
  }
  for (int32_t slot = 0; slot < kGroupSlots; ++slot) previous_[slot] = current_[slot];
  for (SlotResult& r : current_) r = SlotResult{};
  ClearGroupState();
}

// ---- Slot counting ----

int32_t InstructionSlotCount(const IRInst* inst, Compiler* compiler) {
  const uint32_t op = inst->Opcode();
  const int32_t kind = OpcodeCapWord4(compiler, op);
  if (kind == 3 || op == IrOp::IrFREXP64 || op == IrOp::IrMulFlt64 || op == IrOp::IrMuladd64 ||
      op == IrOp::IrInterpXY || op == IrOp::IrInterpZW)
    return 4;
  if (kind == 10) return 2;
  if (inst->info && inst->info->classCode == 28) return 1;
  int32_t written = 0;
  for (uint32_t c = 0; c < 4; ++c) written += inst->GetWriteMaskByte(c) != kMaskKeep;
  if (op == IrOp::IrMbcnt64 || op == IrOp::IrBcnt64) {
    const bool low = inst->GetWriteMaskByte(0) != kMaskKeep || inst->GetWriteMaskByte(1) != kMaskKeep;
    const bool high = inst->GetWriteMaskByte(2) != kMaskKeep || inst->GetWriteMaskByte(3) != kMaskKeep;
    return low && high ? 4 : 2;
  }
  return written;
}

int32_t GroupSlotCount(IRInst* first, Compiler* compiler) {
  int32_t slots = 0;
  uint32_t values[kMaxGroupLiterals];
  int32_t literals = 0;
  for (IRInst* inst = first; inst; inst = static_cast<IRInst*>(inst->next)) {
    if (inst->TestFlag(0) && inst->info && inst->info->Has(OpProp::IsAlu)) {
      slots += InstructionSlotCount(inst, compiler);
      const int32_t n = inst->NumSources();
      for (int32_t k = 1; k <= n; ++k) {
        const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(k));
        if (!def || !def->info || !(def->info->FlagByte(18) & 0x08)) continue;
        const uint32_t kind = ResultKind(def);
        if (kind != kKindLiteral && kind != kKindIcb && kind != kKindEnc) continue;
        const uint32_t swizzle = inst->GetOperandSwizzle(static_cast<uint32_t>(k));
        for (uint32_t c = 0; c < 4; ++c) {
          const uint32_t d = SelectorOf(swizzle, c);
          if (d > 3 || !((def->knownBits >> d) & 1)) continue;
          const uint32_t v = GetConstComponent(def, d);
          if (IsInlineConstant(v, def->OpWord(13 + 2 * d), inst, compiler)) continue;
          bool seen = false;
          for (int32_t i = 0; i < literals; ++i) seen |= values[i] == v;
          if (!seen && literals < kMaxGroupLiterals) values[literals++] = v;
        }
      }
    }
    if (!inst->TestFlag(2) || inst->next == nullptr || inst->next->next == nullptr) break;
  }
  return slots + (literals + 1) / 2;
}

}  // namespace orv::sc::vliw
