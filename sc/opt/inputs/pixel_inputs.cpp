#include "sc/opt/inputs/pixel_inputs.h"

#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

// Failure statuses of the pass.
constexpr int32_t kStatusBadSpecialInput = 1;
constexpr int32_t kStatusNoInputRegister = 21;

// Input register kinds the pass tells apart.
constexpr uint32_t kKindAux = 20;          // AP
constexpr uint32_t kKindCentroid0 = 25;    // INC0
constexpr uint32_t kKindCentroid1 = 26;    // INC1
constexpr uint32_t kKindFog = 27;          // INFOG
constexpr uint32_t kKindPrimC = 39;        // PRIMC
constexpr uint32_t kKindPrimT = 40;        // PRIMT
constexpr uint32_t kKindParameter = 41;    // PIVO
constexpr uint32_t kKindLdsParam = 103;    // LDS_PARAM
constexpr uint32_t kKindBarycentric = 104; // BARY_COORD
constexpr uint32_t kKindLineStipple = 119; // LINE_STIPPLE

constexpr uint32_t kChipFlagMaySpill = 0x8000;
constexpr uint32_t kInputDeclarationByte = 18;
constexpr uint8_t kInputDeclarationBit = 0x10;

bool IsInputDeclaration(const IRInst* inst) {
  return (inst->flags[0] & kInstInBlock) && inst->info &&
         (inst->info->FlagByte(kInputDeclarationByte) & kInputDeclarationBit);
}

uint32_t InputKind(const IRInst* inst) { return inst->ops[0].reg ? inst->ops[0].reg->kind : inst->ops[0].kind; }
int32_t InputNumber(const IRInst* inst) { return inst->ops[0].reg ? inst->ops[0].reg->number : inst->ops[0].number; }
bool Written(const IRInst* inst, uint32_t ch) { return inst->GetWriteMaskByte(ch) == 0; }

// The declaration order: the plain list, then the held kinds (the last of
// each seen) in their fixed order; barycentric inputs go to the chip.
std::vector<IRInst*> CollectDeclarations(CFG* cfg) {
  std::vector<IRInst*> list, barycentric;
  IRInst *fog = nullptr, *primitive = nullptr, *aux = nullptr, *stipple = nullptr;
  Block* b = cfg->entry;
  for (IRInst* inst = b->FirstInst(); inst; inst = b->NextInst(inst)) {
    if (!IsInputDeclaration(inst)) continue;
    switch (InputKind(inst)) {
      case kKindAux: aux = inst; break;
      case kKindFog: fog = inst; break;
      case kKindPrimC:
      case kKindPrimT: primitive = inst; break;
      case kKindLineStipple: stipple = inst; break;
      case kKindBarycentric: barycentric.push_back(inst); break;
      default: list.push_back(inst); break;
    }
  }
  cfg->compiler->chip->RewriteOutputList(&barycentric, cfg->compiler);
  for (IRInst* held : {fog, primitive, aux, stipple})
    if (held) list.push_back(held);
  return list;
}

int32_t SpecialRegister(const IRInst* inst, HwLimits* chip, int32_t* counter) {
  if (chip->GetOutputRecordCount() < 1) return (*counter)++;
  for (uint32_t ch = 0; ch < 4; ++ch)
    if (GetComponentTag(inst, ch) != 0) return static_cast<int32_t>(GetComponentValue16(inst, ch));
  return -1;
}

int32_t GeneralRegister(CFG* cfg, IRInst* inst, int32_t* next) {
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  const int32_t limit = chip->GetNumGprs(c);
  if ((inst->flags[0] & kInstFixedDest) && inst->ops[0].kind == 0) {
    // A register fixed before must still be one the shader may use.
    const int32_t r = inst->ops[0].number;
    if (r < 0 || r >= chip->GetTotalRegs(c)) c->Fail(kStatusNoInputRegister, static_cast<uint32_t>(r));
    cfg->MarkRegisterUsed(r);
    return r;
  }
  int32_t r = std::max(*next, 0);
  while (r < limit && !(cfg->IsAllocatable(r) && cfg->IsRegisterFree(r))) ++r;
  if (r >= limit) c->Fail(kStatusNoInputRegister, static_cast<uint32_t>(r));
  *next = r + 1;
  cfg->MarkRegisterUsed(r);
  inst->flags[0] |= kInstFixedDest;
  inst->ops[0].number = r;
  inst->ops[0].kind = 0;
  return r;
}

uint32_t TagCode(uint32_t tag) { return tag == 1 ? 5 : tag == 2 ? 6 : 4; }

int32_t ChannelMode(uint32_t inputKind, int32_t n, uint32_t componentKind, uint32_t value16) {
  if (componentKind != 7 && componentKind != 8) return static_cast<int32_t>(value16);
  switch (inputKind) {
    case kKindCentroid0: return n == 0 ? 0 : n == 1 ? 2 : n;
    case kKindCentroid1: return n == 0 ? 1 : n == 1 ? 3 : n;
    default: return n;
  }
}

// Declares every input but the aux one to the chip, one call per group of
// tagged, written channels sharing component kind and value (the input's
// kind and number as declared, before it was given its register). The
// chip's pixel input table is filled from these declarations.
void DeclareChannelGroups(CFG* cfg, const IRInst* inst, int32_t reg, uint32_t inputKind, int32_t inputNumber,
                          bool special) {
  HwLimits* chip = cfg->compiler->chip;
  // A special parameter is declared under the register it was given.
  const int32_t number = special && inputKind == kKindParameter ? reg : inputNumber;
  const uint32_t attributes = inst->OpWord(kWordAux);
  uint32_t tags = 0;
  for (uint32_t ch = 0; ch < 4; ++ch) tags |= TagCode(GetComponentTag(inst, ch)) << (8 * ch);
  uint32_t declared = 0;
  for (uint32_t j = 0; j < 4; ++j) {
    if (GetComponentTag(inst, j) == 0 || !Written(inst, j) || (declared >> j & 1)) continue;
    const uint32_t kind = GetComponentKind(inst, j);
    const uint32_t value = GetComponentValue16(inst, j);
    uint32_t mask = 1u << j;
    for (uint32_t k = j + 1; k < 4; ++k)
      if (GetComponentTag(inst, k) != 0 && Written(inst, k) && GetComponentKind(inst, k) == kind &&
          GetComponentValue16(inst, k) == value)
        mask |= 1u << k;
    declared |= mask;
    if (inputKind == kKindAux) continue;
    // The chip's layout: register, channel code, mode, the attribute bits
    // 0, 3, 2, 1, channel mask, input register, tag codes, swizzle.
    const int32_t values[11] = {reg,
                                MapChannelCode(kind),
                                ChannelMode(inputKind, number, kind, value),
                                static_cast<int32_t>(attributes & 1),
                                static_cast<int32_t>(attributes >> 3 & 1),
                                static_cast<int32_t>(attributes >> 2 & 1),
                                static_cast<int32_t>(attributes >> 1 & 1),
                                static_cast<int32_t>(mask),
                                number,
                                static_cast<int32_t>(tags),
                                static_cast<int32_t>(inst->GetOperandSwizzle(1))};
    chip->DeclareOutput(values, cfg);
  }
}

}  // namespace

void AssignPixelInputs(CFG* cfg) {
  if (!cfg || !cfg->entry || !cfg->compiler || !cfg->compiler->chip) return;
  Compiler* c = cfg->compiler;
  HwLimits* chip = c->chip;
  int32_t next = 0;
  int32_t specialCounter = 0;
  for (IRInst* inst : CollectDeclarations(cfg)) {
    const bool special = chip->HasFeatureN() && HasSpecialFormat(inst, c);
    const uint32_t inputKind = InputKind(inst);
    const int32_t inputNumber = InputNumber(inst);
    int32_t reg;
    if (special) {
      reg = SpecialRegister(inst, chip, &specialCounter);
      // No tagged channel leaves no register to read from.
      if (reg < 0 || reg >= chip->GetConstantC(c)) c->Fail(kStatusBadSpecialInput, static_cast<uint32_t>(reg));
      inst->ops[0].number = reg;
      inst->ops[0].kind = kKindLdsParam;
    } else {
      reg = GeneralRegister(cfg, inst, &next);
      if (reg >= chip->GetNumGprs(c) && !(chip->flagWord & kChipFlagMaySpill))
        c->Fail(kStatusNoInputRegister, static_cast<uint32_t>(reg));
    }
    InputLayoutState& layout = cfg->inputLayout;
    layout.highestPixelInput = std::max(layout.highestPixelInput, reg);
    cfg->MarkInputLaidOut(reg);
    DeclareChannelGroups(cfg, inst, reg, inputKind, inputNumber, special);
  }
}

}  // namespace orv::sc
