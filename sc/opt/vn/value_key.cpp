// Turning one instruction into value numbers: the expression key, the
// evaluation of each result channel, the values of unwritten channels and
// the published result.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/hw_limits.h"
#include "sc/opt/vn/current_value.h"
#include "sc/opt/vn/value_tables.h"
#include "sc/opt/vn/vn_rule_support.h"
#include "sc/opt/vnfold/value_classes.h"

namespace orv::sc {

namespace {

// Payload word 7: the address value memory passes compare.
constexpr uint32_t kAddressValueWord = 16;
// Second flag word: a constant address that is not a multiple of 8.
constexpr uint32_t kUnalignedAddressBit = 0x1000;
constexpr uint32_t kValueCapWord64Bit = 10;

bool LinkedMode(const Compiler* compiler) { return compiler->cfg && compiler->cfg->LinkedMode(); }
bool SecondRun(const Compiler* compiler) { return compiler->GetVnPhase() != 0; }


// Word 0 of the opcode's capability row (0 without one): its bits are
// asked many times per instruction.
uint32_t CapWord0(const Compiler* compiler, uint32_t op) { return VnSession::Of(compiler).CapWord0(op); }

bool IsScalarCaps(uint32_t caps) { return ((caps & (1u << 2)) && !(caps & (1u << 9))) || (caps & (1u << 8)); }

bool IsScalarOpcode(const Compiler* compiler, const IRInst* inst) {
  return IsScalarCaps(CapWord0(compiler, inst->Opcode()));
}

uint32_t WithModifiers(const IRInst* inst, uint32_t i, uint32_t bits) {
  if (inst->Opcode() == IrOp::IrPhi) return bits;
  if (inst->GetOperandAbs(i)) bits &= 0x7fffffffu;
  if (inst->GetOperandNeg(i)) bits ^= 0x80000000u;
  return bits;
}

// The record a source's value comes from: the definition's own record when
// linked, else the register's current definition.
CurrentValue* SourceRecord(const IRInst* inst, uint32_t i, const Compiler* compiler, bool* placedOut) {
  *placedOut = true;
  if (IRInst* d = inst->GetSourceInst(i)) {
    if (!d->GetCurrentValueList(compiler) || !(d->flags[0] & kInstInBlock)) {
      *placedOut = false;
      return nullptr;
    }
    return d->GetCurrentValue(0, compiler);
  }
  return RegisterTop(inst, i);
}

// The first run's value of a channel, with constants renumbered through their
// bits into this run's constant table (the first run's numbers name other
// constants once the counters restart).
[[gnu::noinline]] int32_t FirstRunValue(const CurrentValue* v, uint32_t k, VnSession& s) {
  if (!v) return 0;
  const IRInst* d = v->inst;
  const ArenaVector* first = d ? d->valueLists[0] : nullptr;
  if (!first || !first->size) return 0;
  const auto* f = reinterpret_cast<const CurrentValue*>(first->data[0]);
  if (!f) return 0;
  const int32_t x = f->result.vn[k];
  if (x >= 0) return x;
  if (const ConstantVN* known = f->IsFull() ? f->ChannelConst(k) : nullptr)
    return s.ConstantValueNumber(static_cast<uint32_t>(known->constant))->vn;
  return 0;
}

// An operand's value number in the first word of a slot (ORI moves and the
// extra trailing source).
[[gnu::noinline]] int32_t SlotValueOf(CurrentValue* v, uint32_t i, VnSession& s) {
  const IRInst* inst = v->inst;
  if (IRInst* d = inst->GetSourceInst(i)) {
    const CurrentValue* r = d->GetCurrentValue(0, v->compiler);
    return r ? r->result.vn[0] : s.NewValueNumber();
  }
  const CurrentValue* top = RegisterTop(inst, i);
  return top ? top->result.vn[0] : kVnUnknown;
}

// Channel c's sign and range classes from its sources' (or from the opcode
// alone), kept in the channel's record; clampChanged[c] tells whether the
// clamp can change the value. A record that already knows a class keeps it:
// both describe the same value.
void ComputeClasses(CurrentValue* v, uint32_t c, VnSession& s, ChannelVN** channelVN, uint8_t clampChanged[4]) {
  if (!channelVN[c]) channelVN[c] = s.ChannelVNFor(c, v);
  const IRInst* inst = v->inst;
  if (!v->key) return;
  std::array<uint32_t, 4> sign{}, range{};
  const uint32_t n = std::min({v->Sources(), v->slotCount - 1, 3u});
  for (uint32_t i = 1; i <= n; ++i) {
    const vnrule::SourceClasses k = vnrule::ClassesOfSource(*v, i, c, i);
    sign[i] = k.sign;
    range[i] = k.range;
  }
  uint32_t signClass = SignOfResult(inst, sign);
  if (signClass == sign::kUnknown)
    if (const uint32_t seed = SeedSignClass(inst)) {
      const uint32_t shifted = SignOutputShift(seed, inst->outputShift);
      signClass = inst->clamp ? SignClamp(shifted) : shifted;
    }
  bool clampNeeded = true;
  uint32_t rangeClass = RangeOfResult(inst, range, &clampNeeded);
  if (rangeClass == range::kUnknown)
    if (const uint32_t seed = SeedRangeClass(inst)) {
      rangeClass = inst->clamp ? RangeClamp(seed) : seed;
      clampNeeded = inst->clamp && rangeClass != seed;
    }
  if (inst->clamp && inst->GetWriteMaskByte(c) == 0 && !clampNeeded) clampChanged[c] = 0;
  if (signClass == sign::kUnknown && rangeClass == range::kUnknown) return;
  const ChannelFacts& now = channelVN[c]->Facts();
  const bool newSign = signClass != sign::kUnknown && now.signClass == 0;
  const bool newRange = rangeClass != range::kUnknown && now.rangeClass == 0;
  if (!newSign && !newRange) return;
  ChannelFacts& f = channelVN[c]->MutableFacts(v->RecordArena());
  if (newSign) f.signClass = static_cast<int32_t>(signClass);
  if (newRange) f.rangeClass = static_cast<int32_t>(rangeClass);
}

// The facts of channel c of the evaluated values from the channel's record.
[[gnu::noinline, gnu::cold]] void SetChannelFacts(CurrentValue* v, uint32_t c, const ChannelFacts& r, bool all) {
  ValueRecord& e = v->evaluated;
  const ValueFacts& now = e.Facts();
  if (now.signClass[c] == r.signClass && now.rangeClass[c] == r.rangeClass &&
      (!all || (now.factFlagA[c] == r.factFlagA && now.factA[c] == r.factA && now.factFlagB[c] == r.factFlagB &&
                now.factB[c] == r.factB && now.factC[c] == r.factC && now.factD[c] == r.factD &&
                now.factE[c] == r.factE)))
    return;
  ValueFacts& f = e.NewFacts(v->RecordArena());
  f.signClass[c] = r.signClass;
  f.rangeClass[c] = r.rangeClass;
  if (!all) return;
  f.factFlagA[c] = r.factFlagA;
  f.factA[c] = r.factA;
  f.factFlagB[c] = r.factFlagB;
  f.factB[c] = r.factB;
  f.factC[c] = r.factC;
  f.factD[c] = r.factD;
  f.factE[c] = r.factE;
}

// Cleared facts onto cleared facts, the common case, change nothing.
inline bool FactsChange(const CurrentValue* v, const ChannelVN* r) {
  return r && (r->facts != &kNoChannelFacts || v->evaluated.facts);
}

void CopyFacts(CurrentValue* v, uint32_t c, ChannelVN* const* channelVN) {
  if (FactsChange(v, channelVN[c])) SetChannelFacts(v, c, channelVN[c]->Facts(), true);
}

// Sources that agree in the channel (3 skipped, 0 fails); 0 when they do not.
int32_t PhiMerge(const CurrentValue* v, uint32_t c) {
  int32_t agreed = kVnDontCare;
  const uint32_t n = std::min(v->Sources(), v->slotCount - 1);
  for (uint32_t i = 1; i <= n; ++i) {
    const int32_t x = v->key->Value(i, c);
    if (x == kVnDontCare) continue;
    if (x == kVnNone) return 0;
    if (agreed == kVnDontCare) {
      agreed = x;
    } else if (x != agreed) {
      return 0;
    }
  }
  return agreed == kVnDontCare ? 0 : agreed;
}

bool HasReplicatedSources(const CurrentValue* v, uint32_t caps) {
  if (caps & (1u << 7)) return false;
  const IRInst* inst = v->inst;
  const uint32_t n = v->Sources();
  if (n == 0) return false;
  for (uint32_t i = 1; i <= n; ++i)
    if (!IsReplicateSwizzle(inst->GetOperandSwizzle(i))) return false;
  return true;
}

bool UnsharedValue(const IRInst* inst) {
  const uint32_t op = inst->Opcode();
  return (op == IrOp::IrPhi && !AllSourcesLinked(inst)) || op == IrOp::IrCalleeDef || IsSrc1OliOrOri(inst) ||
         (WritesIndexReg(inst) && !WritesAR(inst)) || op == IrOp::IrScatter || OpFlag(inst, 17, 0x40) ||
         OpFlag(inst, 19, 0x10);
}

[[gnu::noinline]] void MemoryPhiChain(CurrentValue* v) {
  IRInst* inst = v->inst;
  const uint32_t kind = ResultKind(inst);
  if (kind != vnkind::kMem && kind != vnkind::kLds && kind != vnkind::kGds && kind != vnkind::kSmb) return;
  if (!AllSourcesLinked(inst)) return;
  VnSession& s = VnSession::Of(v->compiler);
  const uint32_t m = kind == vnkind::kLds ? 2 : 1;
  bool differing = false;
  uint32_t refA = 0;
  uint32_t refF = 0;
  const uint32_t n = static_cast<uint32_t>(inst->sourceCount);
  for (uint32_t i = 1; i <= n; ++i) {
    IRInst* src = inst->GetSourceInst(i);
    const uint32_t a = src->OpWord(kAddressValueWord);
    uint32_t f;
    if (OpFlag(src, 19, 0x08)) {
      f = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(src->GetSourceInst(m)));
    } else if (src->Opcode() == IrOp::IrPhi) {
      f = src->opWords[1];
    } else {
      inst->opWords[2] = static_cast<uint32_t>(s.NewValueNumber());
      inst->opWords[1] = 0;
      return;
    }
    if (i == 1) {
      refA = a;
      refF = f;
    } else if (a != refA) {
      inst->opWords[2] = static_cast<uint32_t>(s.NewValueNumber());
      inst->opWords[1] = differing ? 0 : refF;
      return;
    } else if (f != refF) {
      differing = true;
    }
  }
  inst->opWords[2] = n ? refA : 0;
  inst->opWords[1] = differing ? 0 : refF;
}

// 5. A phi reads what reached it through each edge. Apart from the other
// instructions' path (as are the rarer parts below), which stays small.
[[gnu::noinline]] void PhiKeySources(CurrentValue* v, uint32_t n, VnSession& s) {
  IRInst* I = v->inst;
  VnKey* key = v->key;
  Compiler* compiler = v->compiler;
  for (uint32_t i = 1; i <= n; ++i) key->SlotWord(i) = static_cast<int32_t>(GetOperandRegInfoWord(I, i));
  v->backEdgeUnknown = false;
  Block* b = I->block;
  const uint32_t count = std::min(static_cast<uint32_t>(I->sourceCount), v->slotCount - 1);
  for (uint32_t i = 1; i <= count; ++i) {
    IRInst* d = I->GetSourceInst(i);
    if (!d) continue;  // no definition: 0 in every channel
    if (CurrentValue* dv = d->GetCurrentValue(0, compiler)) I->StoreCurrentValue(i, dv, compiler);
    const CurrentValue* reached = I->GetCurrentValue(i, compiler);
    for (uint32_t c = 0; c < 4; ++c) {
      if (i < v->sourcePositions && !ChannelByte(v->SourceReadMask(i), c)) continue;
      if (reached) {
        key->Value(i, c) = reached->result.vn[c];
      } else if (b && b->IsLoopHeader() && i == 2) {
        key->Value(i, c) = kVnDontCare;  // the back edge's value is not known yet
        v->backEdgeUnknown = true;
      } else {
        key->Value(i, c) = s.GetChannelVN(s.NewValueNumber())->vn;
      }
    }
  }
}

// A register source whose record has recorded uses is read through a copy
// that takes its place on the register.
[[gnu::noinline, gnu::cold]] CurrentValue* CopyForSourceUses(CurrentValue* self, CurrentValue* v, uint32_t si,
                                                             VnSession& s) {
  IRInst* I = self->inst;
  // Merging the found record's facts belongs to the rule set; the copy
  // keeps the values it has.
  CurrentValue* copy = v->CloneFull();
  if (VRegInfo* reg = I->GetOperandReg(si)) {
    reg->AddDef(copy->inst, self->compiler);
    if (I->block) I->block->RecordDef(reg, copy);
  }
  s.Insert(VnFamily::Expressions, copy);
  s.Insert(VnFamily::Results, copy);
  return copy;
}

// A source channel holding a constant (h < 0): the constant with the
// operand's modifiers applied; `constant` tells whether the number that
// goes into the key names one.
[[gnu::noinline]] int32_t ConstantSourceValue(CurrentValue* self, uint32_t c, uint32_t si, int32_t h, bool second,
                                              bool wide, VnSession& s, bool* constant) {
  uint32_t bits = 0;
  if (second) h = self->RefineConstantSource(c, si, h);
  if (h < 0 && s.ConstantBits(h, &bits)) {
    if (!wide || (c & 1)) bits = WithModifiers(self->inst, si, bits);
    h = s.ConstantValueNumber(bits)->vn;
  }
  *constant = h < 0 && s.ConstantBits(h, &bits);
  return h;
}

// 9. The per-opcode data words (when any is set) and the sampler record,
// copied.
[[gnu::noinline]] void CopyPayload(CurrentValue* self, bool words, bool sampler) {
  const IRInst* I = self->inst;
  if (words) {
    auto* copy = static_cast<uint32_t*>(ArenaAlloc(self->RecordArena(), kVnKeyPayloadWords * sizeof(uint32_t)));
    std::memcpy(copy, I->opWords, kVnKeyPayloadWords * sizeof(uint32_t));
    self->key->payload = copy;
  }
  if (sampler) {
    void* copy = ArenaAlloc(self->RecordArena(), sizeof(SamplerDescriptor));
    std::memcpy(copy, I->sampler, sizeof(SamplerDescriptor));
    self->key->payloadRecord = static_cast<const SamplerDescriptor*>(copy);
  }
}

// A constant's definition: its channels are the constants it defines.
[[gnu::noinline]] void EvaluateConstantDefinition(CurrentValue* v, VnSession& s, ChannelVN** channelVN) {
  IRInst* I = v->inst;
  for (uint32_t c = 0; c < 4; ++c) {
    if (HasConstComponent(I, c)) {
      ConstantVN* k = s.ConstantValueNumber(GetConstComponent(I, c));
      if (k->defKind == kConstantUnplaced) {
        k->defKind = kConstantHeld;
        k->defInst = I;
        k->defChannel = static_cast<int32_t>(c);
        k->defReg = I->GetOperandReg(0);
      }
      v->SetChannelConst(c, k);
      v->evaluated.vn[c] = k->vn;
    } else if (OpFlag(I, 18, 0x20)) {
      ConstantVN* k = s.ConstantValueNumber(I->opWords[0]);
      v->SetChannelConst(c, k);
      v->evaluated.vn[c] = k->vn;
    } else {
      channelVN[c] = s.ChannelVNFor(c, v);
      v->evaluated.vn[c] = channelVN[c]->vn;
    }
  }
}

// A rewrite may read a constant definition made after the walk passed its
// block (a literal the chip made for a folded value): it gets its record
// now, else the key would read it as unknown in every channel, which looks
// like one value across the channels.
[[gnu::noinline, gnu::cold]] void NumberConstantDefinition(IRInst* d, VRegInfo* reg, Compiler* compiler) {
  if (!d || !IsConstDef(d) || !(d->flags[0] & kInstInBlock) || d->GetCurrentValue(0, compiler)) return;
  CurrentValue* v = CurrentValue::MakeFull(d, compiler);
  v->BuildKey();
  v->Evaluate();
  v->PublishResult();
  if (reg && d->block) d->block->RecordDef(reg, v);
}

void NumberNewConstantSources(const CurrentValue* self) {
  IRInst* I = self->inst;
  for (uint32_t si = 1; si <= self->Sources(); ++si) {
    const IROperand* operand = I->GetOperand(si);
    if (!operand) continue;
    if (operand->source) {
      NumberConstantDefinition(operand->source, nullptr, self->compiler);
    } else if (VRegInfo* reg = operand->reg; reg && reg->StackDepth() == 0) {
      NumberConstantDefinition(reg->GetDefInst(), reg, self->compiler);
    }
  }
}

}  // namespace

void CurrentValue::BuildKey() {
  VnSession& s = VnSession::Of(compiler);
  s.ForgetChannelHashes(this);
  IRInst* I = inst;
  // The opcode's flags are asked many times here; nothing below changes it.
  const OpcodeInfo* info = I->info;
  auto flag = [info](uint32_t byte, uint32_t bit) { return info && (info->FlagByte(byte) & bit) != 0; };
  const uint32_t op = I->Opcode();
  const uint32_t n = std::min(Sources(), slotCount - 1);
  const bool indexedOutput = IsMoveToIndexedOutput(I);
  key->opcode = op;
  // 2. Result identity. A declaration's value is the register it declares:
  // declarations of two registers are two values, however alike.
  const bool declaration = flag(18, 0x10) && I->resultCount > 0;
  if (declaration || (I->resultCount > 0 && !HasPlainRegisterResult(I)) || (I->flags[0] & kInstFixedDest) ||
      flag(23, 0x40)) {
    if (op != IrOp::IrUavStore) {
      key->resultKind = static_cast<int32_t>(ResultKind(I));
      key->resultNumber = ResultKind(I) == vnkind::kTbi ? static_cast<int32_t>(GetOperandRegInfoWord(I, 0))
                                                         : I->ops[0].number;
    }
  }
  key->clamp = I->clamp;
  key->outputShift = static_cast<uint32_t>(I->outputShift);
  if (op == IrOp::IrPhi) {
    PhiKeySources(this, n, s);
  } else {
    // 6. Source values (the opcode's capability row asked once).
    const OpcodeCapRow* row = s.CapRow(op);
    const uint32_t caps = row ? row->words[0] : 0;
    const bool all = (caps & (1u << 2)) && !(caps & (1u << 9));
    const bool wide = row && row->words[4] == kValueCapWord64Bit && op != IrOp::IrFlt32To64 &&
                      op != IrOp::IrIntToFlt64 && op != IrOp::IrUIntToFlt64;
    const bool second = SecondRun(compiler);
    for (uint32_t si = 1; si <= n; ++si) {
      // The operand is read once for its link, register, swizzle and
      // modifiers (no phi here: modifiers count).
      const IROperand* operand = I->GetOperand(si);
      IRInst* d = operand ? operand->source : nullptr;
      const VRegInfo* operandReg = operand ? operand->reg : nullptr;
      key->SlotWord(si) = static_cast<int32_t>(d ? d->regInfoWord : RegisterInfoWord(operandReg));
      CurrentValue* v = nullptr;
      if (d) {
        if (!d->GetCurrentValueList(compiler) || !(d->flags[0] & kInstInBlock)) {
          for (uint32_t c = 0; c < 4; ++c) key->Value(si, c) = kVnUnknown;
          continue;
        }
        v = d->GetCurrentValue(0, compiler);
      } else if (operandReg && operandReg->defStack) {
        const ArenaVector* stack = operandReg->defStack;
        v = stack->size ? reinterpret_cast<CurrentValue*>(stack->data[stack->size - 1]) : nullptr;
      }
      if (v && v->inst && OpFlag(v->inst, 19, 0x02)) s.scratchLoadSeen = true;
      if (!d && v) {
        if (si < sourcePositions) SourceLeader(si) = v->inst;
        v->readMask = SwizzleReads(operand->swizzle);
        // Source uses are seldom recorded: an empty table is not probed.
        if (!s.NoSourceUses() && s.Find(VnFamily::SourceUses, v)) v = CopyForSourceUses(this, v, si, s);
      }
      const uint32_t modifiers = operand ? operand->modifiers : 0;
      const int8_t neg = (modifiers & kModNegate) ? 1 : 0;
      const int8_t abs = (modifiers & kModAbs) ? 1 : 0;
      const uint32_t swizzle = operand ? operand->swizzle : 0;
      const uint32_t reads = !all && si < sourcePositions ? SourceReadMask(si) : 0x01010101u;
      // Kept a loop: four copies of its body would crowd the code the
      // step runs through out of the instruction cache.
#pragma GCC unroll 1
      for (uint32_t c = 0; c < 4; ++c) {
        if (!ChannelByte(reads, c)) continue;
        const uint32_t k = static_cast<uint8_t>(swizzle >> (8 * c));
        if (k >= 4) {
          SetChannelConst(c, nullptr);
          continue;
        }
        int32_t h = v ? v->result.vn[k] : kVnUnknown;
        if (second && h > 0) {
          const int32_t first = FirstRunValue(v, k, s);
          if (first < 0) h = first;
        }
        // Only negative numbers name constants.
        bool constant = false;
        if (h < 0) h = ConstantSourceValue(this, c, si, h, second, wide, s, &constant);
        if (!constant) key->SetModifiers(si, c, neg != 0, abs != 0);
        key->Value(si, c) = h;
      }
    }
  }
  // 7, 8. Index and trailing sources take one value across the slot.
  if (indexedOutput && slotCount > 2) {
    const int32_t x = SlotValueOf(this, 2, s);
    for (uint32_t c = 0; c < 4; ++c) key->Value(2, c) = x;
  }
  if (flag(21, 0x80) && n + 1 < slotCount) {
    const int32_t x = SlotValueOf(this, n + 1, s);
    for (uint32_t c = 0; c < 4; ++c) key->Value(n + 1, c) = x;
  }
  // 9. Per-opcode data.
  if (op != IrOp::IrPhi) {
    uint32_t any = 0;
    for (uint32_t w = 0; w < kVnKeyPayloadWords; ++w) any |= I->opWords[w];
    const bool sampler = flag(16, 0x01) && I->sampler;
    if (any || sampler) CopyPayload(this, any != 0, sampler);
  }
  // 10. What keeps otherwise equal instructions apart.
  const uint32_t src1Kind = OperandKind(I, 1);
  if (flag(19, 0x80) && (src1Kind == vnkind::kOli || src1Kind == vnkind::kOri)) {
    key->discriminator = I->id;
  } else if (op == IrOp::IrLoad) {
    key->discriminator = static_cast<int32_t>(I->opWords[2]);
  } else if (op == IrOp::IrScatter || op == IrOp::IrPsColorFog || op == IrOp::IrEmit || op == IrOp::IrGdsAlloc ||
             op == IrOp::IrGdsConsume) {
    key->discriminator = I->id;
  } else if (flag(21, 0x01)) {
    key->discriminator = I->block ? I->block->id : 0;
  } else if (flag(23, 0x40)) {
    key->discriminator = I->id;
  }
  // 11. Address values.
  if (flag(19, 0x02) && slotCount > 2) {
    I->OpWord(kAddressValueWord) = static_cast<uint32_t>(key->Value(2, 0));
  } else if (flag(21, 0x80) && slotCount > 1) {
    const int32_t a = key->Value(1, 0);
    I->OpWord(kAddressValueWord) = static_cast<uint32_t>(a);
    uint32_t bits = 0;
    if (SecondRun(compiler) && LinkedMode(compiler) && s.ConstantBits(a, &bits) && (bits % 8) != 0)
      I->flags[1] |= kUnalignedAddressBit;
  }
  if (flag(19, 0x08) && slotCount > 2) I->OpWord(kAddressValueWord) = static_cast<uint32_t>(key->Value(2, 0));
  if ((op == IrOp::IrLDSWrite || op == IrOp::IrLDSWriteRel) && slotCount > 1)
    I->OpWord(kAddressValueWord) = static_cast<uint32_t>(key->Value(1, 0));
  // 12-14.
  if (op == IrOp::IrPhi) MemoryPhiChain(this);
  if (ResultKind(I) == vnkind::kTbi) I->OpWord(kAddressValueWord) = GetOperandRegInfoWord(I, 0);
  if (indexedOutput && slotCount > 2) {
    I->OpWord(kAddressValueWord) = static_cast<uint32_t>(key->Value(2, 0));
    key->resultNumber = key->Value(2, 0);
  }
}

bool CurrentValue::SwapKeySources() {
  // Only a two-source key whose slots nothing else reads (no address words,
  // index or trailing slots, no first-run constants) is a plain function of
  // each operand: there, the exchanged operands' slots are the old ones
  // exchanged, provided each source still reads the same channels.
  IRInst* I = inst;
  const uint32_t op = I->Opcode();
  if (op == IrOp::IrPhi || SecondRun(compiler) || slotCount != 3 || sourcePositions < 3 ||
      Sources() != 2 || IsMoveToIndexedOutput(I) || OpFlag(I, 21, 0x80) || OpFlag(I, 19, 0x02) ||
      OpFlag(I, 19, 0x08) || op == IrOp::IrLDSWrite || op == IrOp::IrLDSWriteRel ||
      ResultKind(I) == vnkind::kTbi || !VnSession::Of(compiler).NoSourceUses())
    return false;
  const uint32_t exchanged[2] = {SourceReadMask(1), SourceReadMask(2)};
  ComputeReadMasks();
  if (SourceReadMask(1) != exchanged[0] || SourceReadMask(2) != exchanged[1]) return false;
  for (uint32_t c = 0; c < 4; ++c) {
    std::swap(key->Value(1, c), key->Value(2, c));
  }
  std::swap(key->Modifiers()[0], key->Modifiers()[1]);
  std::swap(key->SlotWord(1), key->SlotWord(2));
  VnSession::Of(compiler).ForgetChannelHashes(this);
  keyHash = -1;
  bucketHashSet = false;
  // A rebuild leaves each register source's record with its own read
  // swizzle, the second source's last.
  for (uint32_t si = 1; si <= 2; ++si) {
    if (I->GetSourceInst(si)) continue;
    if (CurrentValue* r = RegisterTop(I, si)) r->readMask = SwizzleReads(I->GetOperandSwizzle(si));
  }
  return true;
}

int32_t CurrentValue::RefineConstantSource(uint32_t p, uint32_t s, int32_t a) {
  VnSession& vs = VnSession::Of(compiler);
  const uint32_t b = inst->GetOperandSwizzleByte(s, p);
  bool placed = true;
  CurrentValue* sv = SourceRecord(inst, s, compiler, &placed);
  const bool same = b < 4 && a == FirstRunValue(sv, b, vs);
  if (OpFlag(inst, 21, 0x80) && s == 1 && !same) return a;
  const uint32_t o = s == 1 ? 2 : 1;
  const uint32_t d = inst->GetOperandSwizzleByte(o, p);
  CurrentValue* ov = SourceRecord(inst, o, compiler, &placed);
  const int32_t cur = ov && d < 4 ? ov->result.vn[d] : 0;
  const int32_t first = d < 4 ? FirstRunValue(ov, d, vs) : 0;
  auto fresh = [&] { return vs.ChannelVNFor(p, this)->vn; };
  switch (inst->Opcode()) {
    case IrOp::IrAddFloat:
    case IrOp::IrAdd:
    case IrOp::IrAddInt:
    case IrOp::IrAddFlt64:
      if (!same) return a;
      if (first < 0) return fresh();
      if (cur < 0) return vs.ConstantValueNumber(0)->vn;
      return a;
    case IrOp::IrMulFloat:
    case IrOp::IrMul:
    case IrOp::IrMulIEEE:
    case IrOp::IrMulLowInt:
    case IrOp::IrMulHiInt:
    case IrOp::IrMulLowUInt:
    case IrOp::IrMulHiUInt:
    case IrOp::IrMulFlt64:
      if (same) return first < 0 ? fresh() : a;
      return cur < 0 && first > 0 ? fresh() : a;
    case IrOp::IrLshrInt:
    case IrOp::IrLshlInt: return (s == 1 && same) || (s == 2 && !same) ? fresh() : a;
    default: return IsMoveOpcode(inst) && !same ? a : fresh();
  }
}

bool CurrentValue::SourcesUniform() const { return SourcesUniform(CapWord0(compiler, inst->Opcode())); }

bool CurrentValue::SourcesUniform(uint32_t caps) const {
  if (caps & (1u << 7)) return false;
  const uint32_t n = std::min(Sources(), slotCount - 1);
  if (n == 0) return false;
  for (uint32_t i = 1; i <= n; ++i) {
    int32_t seen = kVnNone;
    for (uint32_t c = 0; c < 4; ++c) {
      if (i < sourcePositions && !ChannelByte(SourceReadMask(i), c)) continue;
      const int32_t x = key->Value(i, c);
      if (seen == kVnNone) {
        seen = x;
      } else if (x != seen) {
        return false;
      }
    }
  }
  return true;
}

int32_t CurrentValue::FoldChannel(uint32_t s, uint32_t c, uint8_t f[4], ChannelVN** channelVN) {
  VnSession& vs = VnSession::Of(compiler);
  const int32_t x = s < slotCount ? key->Value(s, c) : kVnNone;
  uint32_t bits = 0;
  if (vs.ConstantBits(x, &bits)) {
    float y = std::bit_cast<float>(bits);
    if (inst->outputShift) y = std::ldexp(y, inst->outputShift);
    float z = y;
    if (inst->clamp) z = std::isnan(y) ? 0.0f : std::min(std::max(y, 0.0f), 1.0f);
    const uint32_t yBits = inst->outputShift ? std::bit_cast<uint32_t>(y) : bits;
    const uint32_t zBits = inst->clamp ? std::bit_cast<uint32_t>(z) : yBits;
    if (inst->GetWriteMaskByte(c) == 0) f[c] = yBits != zBits;
    return vs.ConstantValueNumber(zBits)->vn;
  }
  const IROperand* operand = inst->GetOperand(s);
  const bool modified = operand && (operand->modifiers & (kModNegate | kModAbs)) && inst->Opcode() != IrOp::IrPhi;
  if (inst->clamp || inst->outputShift || inst->sideLinks[0] || inst->sideLinks[1] || modified) {
    ComputeClasses(this, c, vs, channelVN, f);
    return channelVN[c]->vn;
  }
  if (x > 0) channelVN[c] = vs.FindChannelVN(x);
  return x;
}

void CurrentValue::DropRedundantClamp(const uint8_t f[4]) {
  if (LinkedMode(compiler) || !inst->clamp) return;
  for (uint32_t c = 0; c < 4; ++c)
    if (inst->GetWriteMaskByte(c) == 0 && f[c]) return;
  inst->clamp = 0;
}

void CurrentValue::Evaluate() {
  VnSession& s = VnSession::Of(compiler);
  IRInst* I = inst;
  const uint32_t op = I->Opcode();
  uint8_t f[4] = {1, 1, 1, 1};
  // The channels' records, as far as this evaluation finds them (a record
  // is evaluated once).
  ChannelVN* channelVN[4] = {};
  if (UnsharedValue(I)) {
    for (uint32_t c = 0; c < 4; ++c) {
      ChannelVN* r = s.FreshChannelVN(this, static_cast<int32_t>(c));
      evaluated.vn[c] = r->vn;
    }
    return;
  }
  if (OpFlag(I, 20, 0x01)) {
    for (int32_t& v : evaluated.vn) v = kVnUndefined;
  } else if ((IsConstDef(I) &&
              (ResultKind(I) == vnkind::kC || ResultKind(I) == vnkind::kK || ResultKind(I) == vnkind::kEnc)) ||
             (SecondRun(compiler) && OpFlag(I, 18, 0x20) && (I->opWords[3] & 0xff))) {
    EvaluateConstantDefinition(this, s, channelVN);
  } else {
    const uint32_t caps = s.CapWord0(op);
    const bool scalar = IsScalarCaps(caps) || HasReplicatedSources(this, caps) || SourcesUniform(caps);
    const int32_t first = WriteMaskFirstChannel(I->GetWriteMask());
    const uint32_t j = first < 0 ? 0u : static_cast<uint32_t>(first);
    // Nothing below changes the opcode: its kind is asked once.
    const bool copies = IsMoveOpcode(I) || WritesAR(I) || op == IrOp::IrSetCFIndex;
    const bool select = IsCndSelect(I) && slotCount > 3;
    for (uint32_t c = 0; c < 4; ++c) {
      if (scalar && c != j) continue;
      int32_t number;
      if (op == IrOp::IrPhi && backEdgeUnknown && !s.optimistic) {
        number = s.FreshChannelVN(this, static_cast<int32_t>(c))->vn;
      } else if (op == IrOp::IrPhi) {
        number = PhiMerge(this, c);
        if (number == 0) number = s.ChannelVNFor(c, this)->vn;
      } else if (copies) {
        number = FoldChannel(1, c, f, channelVN);
      } else if (uint32_t bits = 0; select && s.ConstantBits(key->Value(1, c), &bits)) {
        number = FoldChannel(EvaluateCondition(CompareConditionCode(I), bits, 0) ? 2 : 3, c, f, channelVN);
      } else if (const ConstantVN* k = ChannelConst(c)) {
        number = k->vn;
      } else {
        ComputeClasses(this, c, s, channelVN, f);
        number = channelVN[c]->vn;
      }
      if (number > 0 && op != IrOp::IrPhi) CopyFacts(this, c, channelVN);
      evaluated.vn[c] = number;
    }
    if (scalar) {
      for (uint32_t c = 0; c < 4; ++c) {
        if (c == j) continue;
        evaluated.CopyChannelAcross(evaluated, j, c, RecordArena());
        channelVN[c] = channelVN[j];
        SetChannelConst(c, ChannelConst(j));
        f[c] = f[j];
      }
    }
  }
  DropRedundantClamp(f);
  for (uint32_t c = 0; c < 4; ++c)
    if (FactsChange(this, channelVN[c])) SetChannelFacts(this, c, channelVN[c]->Facts(), false);
}

void CurrentValue::MergePrevious(bool rewrite) {
  IRInst* I = inst;
  if (!(I->flags[0] & kInstPredicateLast)) {
    SetPreviousUndefined();
    return;
  }
  CFG* cfg = compiler->cfg;
  VnSession& s = VnSession::Of(compiler);
  const auto last = static_cast<uint32_t>(I->sourceCount);
  const CurrentValue* p = nullptr;
  if (IRInst* d = I->GetSourceInst(last)) {
    p = d->GetCurrentValue(0, compiler);
  } else {
    p = RegisterTop(I, last);
  }
  const bool linked = LinkedMode(compiler);
  for (uint32_t c = 0; c < 4; ++c) {
    const int32_t pv = p ? p->result.vn[c] : kVnUnknown;
    if (I->GetWriteMaskByte(c) == 1 && evaluated.vn[c] == pv && pv != 0 && !IsMoveOpcode(I) &&
        IsScalarOpcode(compiler, I) && !(compiler->IsOption(Option::ScalarizeW) && c == 3) &&
        !InstCapBit2Gated(compiler, I) && !linked && rewrite && s.RewriteAllowed()) {
      // Writing the value the register already holds changes nothing.
      I->SetWriteMaskByte(c, 0);
      ++s.counters.rewrites;
    }
    if (p) {
      MutablePrevious().CopyChannel(p->result, c, RecordArena());
    } else {
      MutablePrevious().vn[c] = kVnUnknown;
    }
  }
  if (rewrite && !HasMaskedChannel(I) && !IsSrc1OliOrOri(I) && !linked && cfg) {
    ++s.counters.rewrites;
    I->ReleaseOperandUse(last, cfg);
    I->ResetOperand(last, compiler);
    --I->sourceCount;
    I->flags[0] &= ~kInstPredicateLast;
  }
}

bool CurrentValue::PublishResult() {
  IRInst* I = inst;
  if (OpFlag(I, 19, 0x08) || WritesAR(I) || I->Opcode() == IrOp::IrSetCFIndex || IsMoveToIndexedOutput(I)) {
    result.Assign(evaluated);
  } else {
    const bool partial = (I->flags[0] & kInstPredicateLast) != 0;
    const bool freshUnwritten = OpFlag(I, 23, 0x40);
    bool whole = true;
    for (uint32_t c = 0; c < 4 && whole; ++c) {
      const uint8_t w = I->GetWriteMaskByte(c);
      whole = w != 1 && !(w == 0 && freshUnwritten);
    }
    // Every channel takes the evaluated one: the record as a whole.
    if (whole) {
      result.Assign(evaluated);
      return I->StoreCurrentValue(0, this, compiler);
    }
    for (uint32_t c = 0; c < 4; ++c) {
      const uint8_t w = I->GetWriteMaskByte(c);
      if (w == 0 && freshUnwritten) {
        result.CopyChannel(evaluated, c, RecordArena());
        result.vn[c] = VnSession::Of(compiler).FreshChannelVN()->vn;
      } else if (w == 1 && partial) {
        result.CopyChannel(Previous(), c, RecordArena());
      } else if (w == 1) {
        result.CopyChannel(evaluated, c, RecordArena());
        if (!(IsConstDef(I) && LinkedMode(compiler))) result.vn[c] = kVnUnknown;
      } else {
        result.CopyChannel(evaluated, c, RecordArena());
      }
    }
    result.recordWord = evaluated.recordWord;
  }
  return I->StoreCurrentValue(0, this, compiler);
}

void CurrentValue::PublishCopyResult() {
  for (uint32_t c = 0; c < 4; ++c) {
    const uint8_t w = inst->GetWriteMaskByte(c);
    if (w == 0) {
      result.vn[c] = slotCount > 1 ? key->Value(1, c) : kVnUnknown;
    } else if (w == 1) {
      result.vn[c] = Previous().vn[c];
    }
  }
}

void CurrentValue::Reevaluate() {
  NumberNewConstantSources(this);
  ClearKey();
  ComputeReadMasks();
  BuildKey();
}

}  // namespace orv::sc
