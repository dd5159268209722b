/*
 * Reads constant registers through temporaries and records constant values known at compile time.
 * LoadConstantOperand copies a value from its literal definition when the program has one, else
 * loads it from the literal constant buffer, and then rewrites the IL token so that the rest of
 * the translation sees a plain temporary. SetKnownLiteralValues writes known values into a
 * register's definition, and ApplyClientConstantLiterals feeds it the client's tables. Both sides
 * meet in the CFG's register table, so values have to be recorded before the operands that should
 * use them are loaded.
 */
#include "sc/ilreader/il_constant_registers.h"

#include <cstring>

#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/dlist.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/const_sources.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/sc_interface.h"
#include "sc/core/target/hw_limits.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/il_operand.h"
#include "sc/ilreader/il_translate_steps.h"

namespace orv::sc {
namespace {

using enum IrOp;

constexpr uint32_t kRegKindR = 0, kRegKindC = 2, kRegKindSA = 42, kRegKindCB = 65;
constexpr uint32_t kClampedConstants = 8;

// Every position of the operand reads the value.
void Literal(CFG* cfg, IRInst* inst, uint32_t i, uint32_t type, uint32_t value) {
  inst->SetOperandSwizzle(i, kIdentitySwizzle);
  TypedValue v[4];
  for (TypedValue& t : v) t = {type, value};
  IrBuilder(cfg->compiler).SetSourceLiteral(inst, i, v);
}

// min(t, 1) then max(t, -1).
void Clamp(CFG* cfg, DList& list, int32_t t) {
  IRInst* min = NewStepInst(cfg->compiler, IrMinFloat, t, kRegKindR, kWriteAll);
  ReadRegister(min, 1, t, kRegKindR, kIdentitySwizzle);
  Literal(cfg, min, 2, kValueFloat, 0x3F800000u);
  IRInst* max = NewStepInst(cfg->compiler, IrMaxFloat, t, kRegKindR, kWriteAll);
  ReadRegister(max, 1, t, kRegKindR, kIdentitySwizzle);
  Literal(cfg, max, 2, kValueFloat, 0xBF800000u);
  // Both instructions work on t in place, so the caller must already have queued the load that
  // fills it. A value of -3 passes the min unchanged and leaves the max as -1.
  list.PushBack(min);
  list.PushBack(max);
}

}  // namespace

int32_t LoadConstantOperand(IlBuildState& state, DList& list, uint32_t* token, const uint32_t* relative,
                            bool addressRounds) {
  CFG* cfg = state.cfg;
  Compiler* c = cfg->compiler;
  const int32_t constant = ILRegisterNumber(token[0], c);
  const int32_t t = state.NewLongLivedTemp();

  int32_t index = 0;
  bool loaded = false;
  if (relative) {
    const uint32_t channel = relative[0] >> 17 & 7;
    if (channel > 3) c->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
    index = state.NewTemp();
    IRInst* mov = NewStepInst(c, IrMovFloat, index, kRegKindR, kWriteX);
    // The multiply repeats the selector in all four positions: channel 2 becomes 0x02020202.
    ReadRegister(mov, 1, ILRegisterNumber(relative[0], c), kRegKindSA, channel * 0x01010101u);
    IRInst* toInt = NewStepInst(c, addressRounds ? IrF2IntRpi : IrF2IntFloor, index, kRegKindR, kWriteX);
    ReadRegister(toInt, 1, index, kRegKindR, 0);
    list.PushBack(mov);
    list.PushBack(toInt);
    // The constant's own number is the base: c5 with an address of 3 reads index 8. Constant 0
    // needs no add.
    if (constant != 0) {
      IRInst* add = NewStepInst(c, IrAddInt, index, kRegKindR, kWriteX);
      ReadRegister(add, 1, index, kRegKindR, 0);
      Literal(cfg, add, 2, kValueInt, static_cast<uint32_t>(constant));
      list.PushBack(add);
    }
  } else if (VRegInfo* defined = cfg->regTable ? cfg->regTable->Find(kRegKindC, constant, 0) : nullptr) {
    // A literal definition of the program: its known values, one channel each.
    if (IRInst* def = defined->GetDefInst()) {
      // One move per channel, since each has its own value. Clearing byte ch of kWriteNone lets
      // that move write this channel alone; for ch 2 the cleared byte is 0x00FF0000. A relative
      // constant never gets here, as its register is only known at run time.
      for (uint32_t ch = 0; ch < 4; ++ch) {
        IRInst* mov = NewStepInst(c, IrMovFloat, t, kRegKindR, kWriteNone & ~(0xFFu << (8 * ch)));
        Literal(cfg, mov, 1, kValueFloat, GetConstComponent(def, ch));
        list.PushBack(mov);
      }
      loaded = true;
    }
  }

  if (!loaded) {
    HwLimits* chip = c->chip;
    const int32_t cb = chip->GetLiteralCbId(c);
    if (cb < 0 || cb >= chip->GetConstBufferIdLimit() || constant < 0 || constant >= chip->GetConstBufferSize())
      c->Fail(kStatusConstantRange, 0xFFFFFFFFu);
    IRInst* load = NewStepInst(c, IrCbLoad, t, kRegKindR, kWriteAll);
    ReadRegister(load, 1, cb, kRegKindCB, kIdentitySwizzle);
    if (relative)
      ReadRegister(load, 2, index, kRegKindR, 0);
    else
      Literal(cfg, load, 2, kValueInt, static_cast<uint32_t>(constant));
    list.PushBack(load);
    cfg->flags[0] |= kCfgHasFetch;
    // Clamping covers c0 to c7 read by a fixed number from the buffer. Values copied from a
    // literal definition and relative reads are left as they are.
    if (!relative && c->IsOption(Option::ClampConstRegs0To7) && !c->IsOption(Option::ConstantCache) &&
        static_cast<uint32_t>(constant) < kClampedConstants)
      Clamp(cfg, list, t);
  }

  // The IL source names the temporary from now on.
  token[0] = (token[0] & ~(0xFFFFu | 0x3Fu << 16 | 3u << 23 | 1u << 27)) |
             static_cast<uint32_t>(ILTypeForKind(kRegKindR) & 0x3F) << 16;
  // The mask above also cleared bits 23 and 24, the addressing mode, so the rewritten token is no
  // longer relative and the index is not applied twice.
  IlSetRegisterNumber(token, t);
  return t;
}

namespace {

constexpr uint32_t kRegKindLiteral = 13;
constexpr uint32_t kIlTypeBool = 0, kIlTypeFloat = 1, kIlTypeInt = 2, kIlTypeLiteral = 32;
constexpr uint32_t kValueBool = 4;

// A register keeps its definitions either in a hash table or in a vector. In the vector,
// definitions that are not in a block are passed over, and the result is null when none is left.
IRInst* LiveDef(const VRegInfo* reg) {
  if (reg->defs.table) return reg->FirstLiveDefHashed();
  for (uint32_t i = 0; reg->defs.vector && i < reg->defs.vector->size; ++i) {
    auto* d = reinterpret_cast<IRInst*>(reg->defs.vector->data[i]);
    if (d->flags[0] & kInstInBlock) return d;
  }
  return nullptr;
}

}  // namespace

void SetKnownLiteralValues(CFG* cfg, uint32_t ilType, int32_t number, uint32_t count, const uint32_t* values,
                           bool create) {
  Compiler* c = cfg->compiler;
  VRegTable* table = cfg->regTable;
  if (!table) c->Fail(kStatusInternal, static_cast<uint32_t>(cfg->ilPosition));
  const uint32_t kind = RegKindForILType(c, ilType);
  IRInst* def = nullptr;
  if (create) {
    def = FindOrCreateConstDef(table, kind, number);
    CheckConstDef(table, def, 0, values);  // joins the table's list of definitions
  } else {
    VRegInfo* reg = table->Find(kind, number, 0);
    if (!reg || !(def = LiveDef(reg))) return;
    // A true result means the definition already holds other values; those win and the new ones
    // are dropped.
    if (CheckConstDef(table, def, count, values)) return;
  }
  if (ilType == kIlTypeBool) {
    for (uint32_t ch = 0; ch < 4; ++ch) SetConstComponent(def, ch, kValueBool, values[0]);
    return;
  }
  const uint32_t type = ilType == kIlTypeFloat ? kValueFloat : kValueInt;
  // Other IL types leave here without values, though with create their definition has been made by
  // now.
  if (ilType != kIlTypeFloat && ilType != kIlTypeInt && ilType != kIlTypeLiteral) return;
  for (uint32_t ch = 0; ch < count && ch < 4; ++ch) SetConstComponent(def, ch, type, values[ch]);
}

void ApplyClientConstantLiterals(CFG* cfg, const SCCompileInput& input) {
  const uint32_t set = cfg->stage == 1 || cfg->stage == 3 ? 1 : 0;
  if (const int32_t* bools = input.boolArrays[set])
    for (uint32_t i = 0; i < input.boolCounts[set]; ++i) {
      // Any non-zero client value becomes 1, so 5 and 1 are the same boolean.
      const uint32_t value = bools[i] != 0;
      SetKnownLiteralValues(cfg, kIlTypeBool, static_cast<int32_t>(i), 1, &value, false);
    }
  if (auto ints = input.int4Tables[set])
    for (uint32_t i = 0; i < input.int4Counts[set]; ++i) {
      uint32_t v[4];
      for (uint32_t ch = 0; ch < 4; ++ch) v[ch] = static_cast<uint32_t>(ints[i][ch]);
      SetKnownLiteralValues(cfg, kIlTypeInt, static_cast<int32_t>(i), 4, v, false);
    }
  if (const SCConstFloatEntry* floats = input.floatTables[set])
    for (uint32_t i = 0; i < input.floatCounts[set]; ++i) {
      uint32_t v[4];
      std::memcpy(v, floats[i].values, sizeof v);
      SetKnownLiteralValues(cfg, kIlTypeFloat, static_cast<int32_t>(floats[i].reg), 4, v, false);
    }
}

IRInst* LiteralDefFor(CFG* cfg, int32_t number) {
  VRegInfo* reg = cfg->regTable ? cfg->regTable->Find(kRegKindLiteral, number, 0) : nullptr;
  IRInst* def = reg ? LiveDef(reg) : nullptr;
  // A register that exists but has no live definition fails in the same way as a missing one.
  if (!def) cfg->compiler->Fail(kStatusInternal, static_cast<uint32_t>(-1));
  return def;
}

void UseZeroLiteral(CFG* cfg, IRInst* inst, uint32_t index) {
  Literal(cfg, inst, index, kValueInt, 0);
  // Position 0's selector is repeated in all four positions, so each reads the same channel of the
  // literal.
  inst->SetOperandSwizzle(index, inst->GetOperandSwizzleByte(index, 0) * 0x01010101u);
}

}  // namespace orv::sc
