#include "sc/core/regs/const_sources.h"

#include <bit>

#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kFlagLiteralBufferIndex = 4;
constexpr uint32_t kNoChannel = 4;

// Skip bytes per operand of opcodes whose capability bit 2 is set.
constexpr uint32_t kCapBit2Skips[4] = {0, 0x00010101, 0x01010100, 0x01010001};

const IRInst* ConstSource(const IRInst* inst, uint32_t i) {
  const IRInst* def = inst ? inst->GetSourceInst(i) : nullptr;
  return IsConstDef(def) ? def : nullptr;
}

uint32_t TypeOf(const IRInst* def, uint32_t ch) { return def->OpWord(13 + 2 * ch); }

bool Known(const IRInst* def, uint32_t ch) { return ch < 4 && ((def->knownBits >> ch) & 1); }

// Absolute value, then negate, on the sign bit.
uint32_t ApplyModifiers(const IRInst* inst, uint32_t i, uint32_t v) {
  if (inst->Opcode() == IrOp::IrPhi) return v;
  if (inst->GetOperandAbs(i)) v &= ~kSignBit;
  if (inst->GetOperandNeg(i)) v ^= kSignBit;
  return v;
}

bool Skipped(const uint8_t skip[4], uint32_t p) { return skip && skip[p] != 0; }

void SkipBytes(uint32_t word, uint8_t out[4]) {
  for (uint32_t p = 0; p < 4; ++p) out[p] = static_cast<uint8_t>(ChannelByte(word, p));
}

bool Live(const IRInst* inst) { return inst && inst->TestFlag(0); }

bool SameFloat(uint32_t have, uint32_t want) {
  return have == want || ((have & ~kSignBit) == 0 && (want & ~kSignBit) == 0);
}

// The register-held list of constant definitions.
ArenaVector* ConstDefList(VRegTable* table) {
  if (!table->constDefs) table->constDefs = ArenaVectorNew(table->compiler->arenas[1]);
  return table->constDefs;
}

}  // namespace

bool SourceIsConstSwizzled(const IRInst* inst, uint32_t i, const uint8_t skip[4], const LiteralFloat4& record) {
  const IRInst* def = ConstSource(inst, i);
  if (!def) return false;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t d = inst->GetOperandSwizzleByte(i, p);
    if (Skipped(skip, p) || d > 3) continue;
    if (!Known(def, d) || (record.flags[d] & 1)) return false;
    if (GetConstComponent(def, d) != std::bit_cast<uint32_t>(record.values[p])) return false;
  }
  return true;
}

bool GetSourceConstComponents(const IRInst* inst, uint32_t i, const uint8_t skip[4], bool replicate,
                              LiteralFloat4* out, bool highWordsOnly) {
  const IRInst* def = ConstSource(inst, i);
  if (!def) return false;
  uint32_t first = kNoChannel;
  for (uint32_t p = 0; p < 4 && first == kNoChannel; ++p) {
    if (inst->GetOperandSwizzleByte(i, p) != kNoChannel) first = inst->GetOperandSwizzleByte(i, p);
  }
  for (uint32_t p = 0; p < 4; ++p) {
    if (Skipped(skip, p)) continue;
    const uint32_t d = replicate ? first : inst->GetOperandSwizzleByte(i, p);
    if (d > 3) continue;
    if (!Known(def, d)) return false;
    uint32_t v = GetConstComponent(def, d);
    if (!(highWordsOnly && (p == 0 || p == 2))) v = ApplyModifiers(inst, i, v);
    out->values[p] = std::bit_cast<float>(v);
    out->flags[p] = static_cast<uint8_t>(out->flags[p] & ~1u);
  }
  return true;
}

bool GetSourceConstScalar(const IRInst* inst, uint32_t i, const uint8_t skip[4], TypedValue* out) {
  *out = {};
  const IRInst* def = ConstSource(inst, i);
  if (!def) return false;
  bool any = false;
  bool equal = true;
  bool zeros = true;
  TypedValue first;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t d = inst->GetOperandSwizzleByte(i, p);
    if (Skipped(skip, p) || d > 3) continue;
    if (!Known(def, d)) return false;
    const uint32_t v = GetConstComponent(def, d);
    if (!any) first = {TypeOf(def, d), v};
    equal = equal && v == first.value;
    zeros = zeros && (v & ~kSignBit) == 0;
    any = true;
  }
  if (!any || !(equal || zeros)) return false;
  *out = {first.type, ApplyModifiers(inst, i, first.value)};
  return true;
}

bool GetSourceConstScalarForWritten(const IRInst* inst, uint32_t i, TypedValue* out, const Compiler* compiler) {
  uint8_t skip[4];
  if (InstCapBit2(compiler, inst) && i >= 1 && i <= 3) {
    SkipBytes(kCapBit2Skips[i], skip);
  } else {
    SkipBytes(inst->GetWriteMask(), skip);
  }
  return GetSourceConstScalar(inst, i, skip, out);
}

bool SourceIsNonNegativeFloatConst(const IRInst* inst, uint32_t i) {
  const IRInst* def = ConstSource(inst, i);
  if (!def) return false;
  for (uint32_t p = 0; p < 4; ++p) {
    const uint32_t d = inst->GetOperandSwizzleByte(i, p);
    if (d > 3) continue;
    if (!Known(def, d) || TypeOf(def, d) != kValueFloat) return false;
    const uint32_t v = GetConstComponent(def, d);
    // -0.0 is not negative; NaNs with the sign bit are.
    if ((v & kSignBit) && (v & ~kSignBit) != 0) return false;
  }
  return true;
}

bool CheckConstDef(VRegTable* table, IRInst* inst, uint32_t n, const uint32_t* values) {
  ArenaVector* list = ConstDefList(table);
  for (uint32_t k = 0; k < list->size; ++k) {
    if (reinterpret_cast<IRInst*>(list->data[k]) != inst) continue;
    for (uint32_t ch = 0; ch < n && ch < 4; ++ch) {
      if (Known(inst, ch) && GetConstComponent(inst, ch) != values[ch]) return true;
    }
    return false;
  }
  ArenaVectorPush(list, reinterpret_cast<Slot>(inst));
  return false;
}

IRInst* FindFloatConstInList(VRegTable* table, const float v[4], uint32_t* swizzle) {
  Compiler* c = table->compiler;
  const ArenaVector* list = table->floatLiterals;
  for (uint32_t k = 0; list && k < list->size; ++k) {
    auto* inst = reinterpret_cast<IRInst*>(list->data[k]);
    if (!Live(inst)) continue;
    uint32_t s = *swizzle;
    bool found = true;
    for (uint32_t p = 0; p < 4 && found; ++p) {
      const uint32_t at = ChannelByte(s, p);
      if (at == kNoChannel) continue;
      const uint32_t want = std::bit_cast<uint32_t>(v[p]);
      auto holds = [&](uint32_t ch) {
        return Known(inst, ch) && TypeOf(inst, ch) == kValueFloat && SameFloat(GetConstComponent(inst, ch), want);
      };
      if (at < 4 && holds(at) && GetConstComponent(inst, at) == want) continue;
      found = false;
      for (uint32_t ch = 0; ch < 4 && !found; ++ch) {
        if (holds(ch)) {
          s = WithChannelByte(s, p, ch);
          found = true;
        }
      }
    }
    if (!found) continue;
    if (c->chip && !c->chip->QueryTrueE(s)) continue;
    *swizzle = s;
    inst->ops[0].swizzle = kWriteAll;
    return inst;
  }
  return nullptr;
}

namespace {

// Gives every live literal definition chosen by `take` its internal-constant
// number; answers through `each` for the definitions renumbered.
template <class Take, class Each>
void BindLiterals(CFG* cfg, Compiler* c, Take take, Each each) {
  if (!cfg || !cfg->regTable || !c->chip) return;
  ArenaVector* list = cfg->regTable->constDefs;
  for (uint32_t k = 0; list && k < list->size; ++k) {
    auto* def = reinterpret_cast<IRInst*>(list->data[k]);
    if (!Live(def) || ResultKind(def) != kKindLiteral || !take(def)) continue;
    const int32_t number =
        c->chip->AllocateInternalConst(kKindLiteral, static_cast<int32_t>(TypeOf(def, 0)), def->ops[0].number, false, c);
    def->ops[0].number = number;
    each(def, number);
  }
}

}  // namespace

void BindConstDefs(CFG* cfg, Compiler* c) {
  BindLiterals(cfg, c, [](const IRInst* def) { return Known(def, 0); }, [](IRInst*, int32_t) {});
}

void BindLiteralConstants(CFG* cfg, Compiler* c) {
  BindLiterals(
      // Raw bits carry no known bit: the type alone marks them.
      cfg, c, [](const IRInst* def) { return TypeOf(def, 0) == kValueBits; },
      [&](IRInst* def, int32_t n) {
        if (!c->chip->IsLiteralCbRequested()) return;
        // Buffer loads of the literal read it at its new index.
        VRegInfo* reg = def->GetOperandReg(0);
        const ArenaVector* uses = reg ? reg->uses.vector : nullptr;
        for (uint32_t u = uses ? uses->size : 0; u-- > 0;) {
          auto* load = reinterpret_cast<IRInst*>(uses->data[u]);
          if (load->Opcode() == IrOp::IrCbLoad) SetSourceLiteralInt(load, cfg, 2, n, n, n, n);
        }
        def->SetFlag(kFlagLiteralBufferIndex);
      });
}

}  // namespace orv::sc
