/*
 * Converts between IL register types and register kinds, and ties instruction operands to virtual
 * registers. Going from type to kind consults the chip's stage map, while the opposite direction
 * and the code tables are fixed here and answer -1 for input they do not cover. Binding finds or
 * creates an operand's register, resolves it, and records the instruction as a definition or a
 * use. Unbinding wipes the source operands first and then destroys the register table they pointed
 * into.
 */
#include "sc/core/cfg/cfg_bind.h"

#include "sc/core/arena_hash.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/hw_chip.h"
#include "sc/core/target/hw_limits.h"

namespace orv::sc {

namespace {

constexpr int32_t kStatusNoRegKind = 13;
constexpr int32_t kStatusMissingLiteral = 25;
constexpr uint32_t kKindLiteral = 13;
constexpr uint32_t kKindSprite = 31;
constexpr uint32_t kKindNone = 124;

struct KindToIl {
  uint8_t kind;
  uint8_t ilType;
};

// Register kinds that have an IL register type.
constexpr KindToIl kKindIlTypes[] = {
    {0, 4},    {2, 1},    {3, 0},    {4, 2},    {5, 15},   {6, 14},   {7, 13},   {8, 26},   {9, 27},
    {10, 25},  {16, 8},   {17, 9},   {18, 10},  {21, 7},   {23, 15},  {24, 17},  {25, 18},  {26, 19},
    {27, 16},  {30, 21},  {31, 20},  {34, 6},   {38, 22},  {39, 23},  {40, 24},  {41, 11},  {42, 3},
    {59, 5},   {78, 36},  {79, 37},  {80, 38},  {81, 39},  {82, 40},  {83, 41},  {84, 42},  {85, 43},
    {86, 44},  {87, 45},  {88, 46},  {105, 50}, {106, 52}, {109, 54}, {111, 55}, {112, 56}, {113, 57},
    {114, 58}, {118, 59}, {119, 60}, {122, 27},
};

constexpr int8_t kUsageCodes[26] = {0, 1, 2, 3, 4, 5, 6, 14, 15, 16, 6, 6, 17, 6, 6, 6, 6, 12, 13, 6, 18, 6, 6, 6, 6, 23};

constexpr int8_t kChannelCodes[25] = {0, 1, 2, 3, 4, 5, 6, 2, 2, 6, 6, 0, 17, 18, 7, 8, 9, 12, 20, 6, 6, 6, 6, 25, 22};

struct TypeException {
  uint8_t type;
  uint8_t code;
};
// Lists just the types whose code is not 6; MapILRegisterType answers 6 for the remaining types
// below kRegisterTypeCount.
constexpr TypeException kRegisterTypeCodes[] = {{7, 21},  {13, 1},  {14, 0},  {16, 4},  {18, 7},  {19, 8},
                                                {20, 10}, {21, 9},  {22, 10}, {23, 19}, {24, 20}, {59, 22}};
constexpr uint32_t kRegisterTypeCount = 60;

// Relative operands whose index word marks a loop-relative access.
struct LoopRelativeKind {
  uint8_t ilType;
  uint8_t kind;
};
// Bit 16 of the index word changes the kind for these types only; with another type
// RegKindForILToken falls through to the stage map.
constexpr LoopRelativeKind kLoopRelativeKinds[] = {{1, 45}, {5, 46}, {12, 46}, {15, 46}, {17, 46}, {30, 77}};

bool IsLive(const IRInst* inst) { return (inst->flags[0] & kInstInBlock) != 0; }

}  // namespace

// The checks run left to right, so a null map or a type past the last row is caught before the row
// is read. The return relies on Fail not coming back, since it indexes the map without testing
// again.
uint32_t RegKindForILType(Compiler* compiler, uint32_t ilType) {
  const StageRegisterRow* map = compiler->chip ? compiler->chip->stageRegisterMap : nullptr;
  // The maps have a row for types 0-62; type 63 has no register.
  if (!map || ilType >= kStageMapRows || map[ilType].kind < 0) compiler->Fail(kStatusNoRegKind, 0xffffffffu);
  return static_cast<uint32_t>(map[ilType].kind);
}

// Bits 16-21 hold the type and bits 23-24 the addressing mode, where 1 means relative. For
// example, token 0x00810000 is relative with type 1, and if the next word is 0x00010000 the loop
// table gives kind 45. With no words available the token reads as 0, which is type 0 and not
// relative.
uint32_t RegKindForILToken(Compiler* compiler, const uint32_t* tokens, uint32_t available) {
  const uint32_t token = available ? tokens[0] : 0;
  const uint32_t ilType = (token >> 16) & 0x3f;
  if (((token >> 23) & 3) == 1) {
    // Bit 22 pushes the index word one place back, from tokens[1] to tokens[2].
    const uint32_t at = (token & (1u << 22)) ? 2 : 1;
    // A stream cut short reads as an index word without the loop bit.
    const uint32_t index = at < available ? tokens[at] : 0;
    if (index & (1u << 16)) {
      for (const LoopRelativeKind& row : kLoopRelativeKinds) {
        if (row.ilType == ilType) return row.kind;
      }
    } else if (compiler->chip && compiler->chip->KeepsLiteralsInline() && ilType != 4) {
      // Applies to a relative operand without the loop bit on a chip that keeps literals inline;
      // type 4 is exempt and takes its kind from the stage map.
      return 43;
    }
  }
  return RegKindForILType(compiler, ilType);
}

// Not a one-to-one mapping: kinds 5 and 23 both give type 15, so a kind cannot be recovered from
// the type returned here.
int32_t ILTypeForKind(uint32_t kind) {
  for (const KindToIl& row : kKindIlTypes) {
    if (row.kind == kind) return row.ilType;
  }
  return -1;
}

int32_t MapILUsageCode(uint32_t code) { return code < 26 ? kUsageCodes[code] : -1; }

int32_t MapILRegisterType(uint32_t type) {
  if (type >= kRegisterTypeCount) return -1;
  for (const TypeException& row : kRegisterTypeCodes) {
    if (row.type == type) return row.code;
  }
  return 6;
}

int32_t MapChannelCode(uint32_t code) { return code < 25 ? kChannelCodes[code] : -1; }

// Chains the two tables, and either can answer -1. Kind 7 gives type 13 and code 1, but kind 119
// gives type 60, which is past the range of MapILRegisterType, so the result is -1.
int32_t MapKindToILCode(uint32_t kind) {
  const int32_t type = ILTypeForKind(kind);
  return type < 0 ? -1 : MapILRegisterType(static_cast<uint32_t>(type));
}

// Returns the counter's value from before the decrement, so successive calls give falling numbers.
int32_t TakeFreshNumber(Compiler* compiler) { return compiler->vnWords[0]--; }

// Handles the result at index 0 first, then the sources from index 1. An operand that already has
// a register keeps it as the starting point; otherwise kind and number select one.
void BindOperandRegisters(CFG* cfg, IRInst* inst) {
  Compiler* c = cfg->compiler;
  IROperand* result = &inst->ops[0];
  if (result->reg || result->kind < kRegKindUnset) {
    VRegInfo* reg = result->reg ? result->reg : VregFindOrCreate(c, result->kind, result->number, 0);
    VRegInfo* resolved = reg->Resolve(result->swizzle, cfg);
    // When resolving leads to a different register, that one receives the definition and the
    // operand is redirected to it. A null answer keeps the original register.
    if (resolved && resolved != reg) {
      resolved->AddDef(inst, c);
      inst->ops[0].reg = resolved;
      if (cfg->stage == 2 && inst->block) {
        // The export follows the write: it moves and stays live, so a later
        // write moves it again; it is never linked into two lists.
        if (IRInst* attached = reg->LinkedValue(); attached && attached != inst && IsLive(attached)) {
          attached->DListNode::Unlink();
          inst->block->InsertAfter(inst, attached);
        }
      }
    } else {
      reg->AddDef(inst, c);
      inst->ops[0].reg = reg;
    }
  }
  const int32_t sources = inst->NumSources();
  for (int32_t k = 1; k <= sources; ++k) {
    const auto i = static_cast<uint32_t>(k);
    IROperand* op = inst->GetOperand(i);
    if (!op) continue;
    if (op->kind == kKindLiteral && op->number >= 0) {
      int32_t n = op->number;
      // With shifted numbering, literal 2 and an offset of 7 look up entry 10.
      if (cfg->LiteralNumbersShifted()) n = n + cfg->literalOffset + 1;
      const Slot reg = cfg->literalRegs ? cfg->literalRegs->Lookup(static_cast<uint32_t>(n)) : 0;
      if (!reg) c->Fail(kStatusMissingLiteral, static_cast<uint32_t>(n));
      const Slot swizzle = cfg->literalSwizzles ? cfg->literalSwizzles->Lookup(static_cast<uint32_t>(n)) : 0;
      op->reg = reinterpret_cast<VRegInfo*>(reg);
      // Combines the swizzle stored for the literal with the operand's own instead of replacing
      // it. The continue then skips AddUse, so literal sources are not recorded as uses here.
      op->swizzle = SwizzleCompose(static_cast<uint32_t>(swizzle), op->swizzle);
      continue;
    }
    // The new number is taken before the lookup, so two such operands without a register do not
    // meet in one through an equal old number.
    if (op->kind == kKindSprite) op->number = TakeFreshNumber(c);
    VRegInfo* reg = op->reg ? op->reg : VregFindOrCreate(c, op->kind, op->number, 0);
    if (VRegInfo* resolved = reg->Resolve(0x01010101u, cfg)) reg = resolved;
    reg->AddUse(i, inst, c);
    inst->GetOperand(i)->reg = reg;
  }
}

// Phis and instructions outside the block lists keep their operands. In the others only the
// sources are reset, because the loop starts at index 1 and leaves the result alone.
void UnbindAllRegisters(CFG* cfg) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b)) {
    for (IRInst* p = b->FirstInst(); p; p = b->NextInst(p)) {
      if (!IsLive(p) || p->Opcode() == IrOp::IrPhi) continue;
      const int32_t sources = p->NumSources();
      for (int32_t k = 1; k <= sources; ++k) {
        IROperand* op = p->GetOperand(static_cast<uint32_t>(k));
        if (!op) continue;
        op->number = -1;
        op->kind = kKindNone;
        op->reg = nullptr;
      }
      p->SetCurrentValueList(nullptr, cfg->compiler);
    }
  }
  // Comes after the walk, so the sources reset above no longer refer to registers when the table
  // is emptied.
  if (cfg->regTable) cfg->regTable->DestroyAll();
  cfg->SetFlag(3);
}

int32_t ClassCode(const IRInst* inst, const Compiler* compiler) { return GetClassCode(compiler, inst); }

// An index of 4 or more is ignored, as the mask has four channel bytes.
void SetChannelKept(IRInst* inst, uint32_t i) {
  if (i < 4) inst->SetWriteMaskByte(i, 2);
}

bool ResultKindIs36(const IRInst* inst) {
  return inst->info && inst->info->Has(OpProp::IsKill) && inst->ops[0].kind == 36;
}

void SetFlagBit5(IRInst* inst, bool on) {
  if (on) {
    inst->SetFlag(5);
  } else {
    inst->ClearFlag(5);
  }
}

bool LastSourceRegisterIs(const IRInst* inst, int32_t n, const Compiler* compiler) {
  const CFG* cfg = compiler ? compiler->cfg : nullptr;
  if (!cfg || !cfg->regs.assignment) return false;
  // Sources are numbered from 1, so the count is also the index of the last one.
  const int32_t last = inst->NumSources();
  if (last < 1) return false;
  const IRInst* def = inst->GetSourceInst(static_cast<uint32_t>(last));
  return def && cfg->AllocatedRegister(def) == n;
}

}  // namespace orv::sc
