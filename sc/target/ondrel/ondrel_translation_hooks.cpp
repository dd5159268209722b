// Ondrel's answers to the IL translation's questions: the compares an IL
// condition becomes, how an input declaration is read, which channels a UAV
// store supplies, and which folds and propagations are legal.
#include <cstdint>

#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_conditional_blocks.h"
#include "sc/target/ondrel/ondrel.h"

namespace orv::sc {

namespace {

constexpr int32_t kRelationCount = 6;
// The branch is taken where the set answered non-zero.
constexpr uint32_t kCompareNonZero = 7;
constexpr uint32_t kWriteWOnly = 0x00010101;
constexpr uint32_t kWriteXOnly = 0x01010100;
constexpr uint32_t kReplicateW = 0x03030303;
constexpr uint32_t kReplicateX = 0x00000000;

struct Relation {
  uint32_t opcode;
  bool swapped;  // the IL sources exchanged: less-or-equal and less-than
};
// Relation codes 0-5: not equal, equal, greater-equal, greater, less-equal, less.
constexpr Relation kFloatRelations[kRelationCount] = {
    {IrOp::IrSetNE_Dx10, false}, {IrOp::IrSetE_Dx10, false}, {IrOp::IrSetGE_Dx10, false},
    {IrOp::IrSetGTDx10, false},  {IrOp::IrSetGE_Dx10, true}, {IrOp::IrSetGTDx10, true},
};
constexpr Relation kIntRelations[kRelationCount] = {
    {IrOp::IrSetNEInt, false}, {IrOp::IrSetEInt, false}, {IrOp::IrSetGEInt, false},
    {IrOp::IrSetGTInt, false}, {IrOp::IrSetGEInt, true}, {IrOp::IrSetGTInt, true},
};

constexpr uint32_t kKindPhysical = 19;  // `P`
constexpr uint32_t kKindK = 13;
constexpr uint32_t kUsageSpecialInput = 10;
constexpr uint32_t kUsageSystemValueB = 11;
constexpr uint32_t kIlTypeTemp = 4;
constexpr uint32_t kIlTypeRelative = 34;
constexpr uint32_t kTokenSignExtend = 1u << 27;

// The UAV table entry kind of a typed store of all channels.
constexpr int32_t kUavKindAllChannels = 3;

// Opcode-information flag bytes.
constexpr uint8_t kExportBits = 0x60;         // byte 17
constexpr uint8_t kMemoryAccessBit = 0x20;    // byte 16
constexpr uint8_t kNoSwizzleSources = 0x40;   // byte 20
constexpr uint8_t kAddressSourceBits = 0x0A;  // byte 19
constexpr uint8_t kAddressSourceBit20 = 0x20; // byte 20

void CheckRelation(int32_t relation, Block* block, Compiler* c) {
  // A code past the table is bad input, not a comparison.
  if (relation < 0 || relation >= kRelationCount || !block) c->Fail(kStatusInternal, static_cast<uint32_t>(relation));
}

// A ring export gains its address source after translation: the count the
// instruction carries can exceed its opcode's.
int32_t SourcesOf(const IRInst* inst) {
  return inst->NumSources() > inst->sourceCount ? inst->NumSources() : inst->sourceCount;
}

}  // namespace

IRInst* Ondrel::EmitFloatCondition(int32_t relation, const uint32_t* operands, Block* block, Compiler* c) {
  CheckRelation(relation, block, c);
  if (!operands || !c->cfg) c->Fail(kStatusInternal, static_cast<uint32_t>(relation));
  const Relation& row = kFloatRelations[relation];
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  IRInst* set = build.Create(row.opcode);
  build.SetResult(set, t, kWriteWOnly);
  SetFloatConditionSources(c, set, operands, row.swapped);
  block->Append(set);
  BindOperandRegisters(c->cfg, set);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrOp::IrCmp1D);
  build.SetSourceReg(cmp, 1, {t, kReplicateW});
  cmp->OpWord(13) = kCompareNonZero;
  return cmp;
}

IRInst* Ondrel::EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                                 int32_t, Block* block, Compiler* c) {
  CheckRelation(relation, block, c);
  const Relation& row = kIntRelations[relation];
  VRegInfo* r = VregFindOrCreate(c, RegKindForILType(c, static_cast<uint32_t>(ilType)), reg, 0);
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(block);
  IRInst* set = build.Create(row.opcode);
  build.SetResult(set, t, kWriteXOnly);
  const uint32_t regIndex = row.swapped ? 2 : 1;
  build.SetSourceReg(set, regIndex, {r, swizzle});
  const TypedValue v{kValueInt, static_cast<uint32_t>(literal)};
  const TypedValue values[4] = {v, v, v, v};
  build.SetSourceLiteral(set, 3 - regIndex, values);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrOp::IrCmp1D);
  build.SetSourceReg(cmp, 1, {t, kReplicateX});
  cmp->OpWord(13) = kCompareNonZero;
  return cmp;
}

// declaration: register number, IL destination token, component map, usage.
void Ondrel::DeclareInput(CFG* cfg, const uint32_t* declaration, Compiler* c) {
  if (!cfg || !declaration || cfg->stage == 2 || !cfg->entry) return;
  const uint32_t token = declaration[1];
  const uint32_t type = il::IlRegType(token);
  int32_t number = static_cast<int32_t>(declaration[0] & 0xffff);
  if (type == kIlTypeRelative && il::IlRelativeMode(token) == il::kIlRelAddress) number = -1;
  else if (type == kIlTypeTemp && (token & kTokenSignExtend)) number = static_cast<int16_t>(number);
  VRegInfo* r = VregFindOrCreate(c, RegKindForILType(c, type), number, 0);
  const uint32_t usage = declaration[3];
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  if (usage != kUsageSpecialInput && usage != kUsageSystemValueB) {
    IRInst* load = MakeLoadInst(number, c);
    build.SetResult(load, r, kWriteAll);
    cfg->entry->Append(load);
    return;
  }
  uint32_t swizzle = 0;
  if (usage == kUsageSpecialInput) MarkSpecialInputUsed();
  else GetSystemValueSwizzleB(&swizzle, c);
  VRegInfo* p = VregFindOrCreate(c, kKindPhysical, 0, 0);
  IRInst* load = build.Create(IrOp::IrLoadTemp);
  build.SetResult(load, p, kWriteAll);
  // The hardware fills that register: it is read there, never allocated.
  load->flags[0] |= kInstFixedDest;
  IRInst* move = build.Create(IrOp::IrMovFloat);
  build.SetResult(move, r, kWriteAll);
  build.SetSourceReg(move, 1, {p, swizzle});
}

// The channels source 1 of a UAV store or atomic supplies. An index that
// names no entry of the table (none, or past its end) is not an entry of
// all channels.
uint32_t* Ondrel::GetStoreWriteMask(uint32_t* mask, CFG* cfg, IRInst* inst) {
  *mask = 0;
  if (!inst || !inst->info) return mask;
  const uint32_t op = inst->Opcode();
  if (op == IrOp::IrUavStore) {
    const CfgUavRecord* entry = cfg ? cfg->UavRecord(GetResourceId(inst)) : nullptr;
    *mask = entry && entry->kind == kUavKindAllChannels ? 0x01010101u : SwizzleUsedPositions(inst->GetOperandSwizzle(1));
    return mask;
  }
  *mask = 0x1;
  if (op == IrOp::IrUavCmpSt) {
    const int32_t h = GetConstantH();
    if (h >= 0 && h < 4) *mask |= 1u << (8 * h);
  }
  return mask;
}

bool Ondrel::CanPropagateThrough(IRInst* inst, int32_t i, IRInst* def, int32_t b1, int32_t b2, Compiler*) {
  if (!inst || !inst->info) return false;
  const OpcodeInfo* info = inst->info;
  if (i == 2 && ((info->FlagByte(19) & kAddressSourceBits) || (info->FlagByte(20) & kAddressSourceBit20)))
    return true;
  const bool kindRule = (info->FlagByte(16) & kMemoryAccessBit) || (info->FlagByte(20) & kNoSwizzleSources);
  if (!kindRule) {
    if (!(info->FlagByte(17) & kExportBits)) return true;
    if (b1 || b2) return false;
  }
  return def && RegKindFlagBit0(ResultKind(def)) != 0;
}

bool Ondrel::CanFoldIntoSource(IRInst* inst, int32_t i, uint32_t s, int32_t) {
  if (!inst) return false;
  const uint32_t op = inst->Opcode();
  const bool sourceIsK = inst->NumSources() >= 2 && OperandKind(inst, 2) == kKindK;
  if (op == IrOp::IrExportRing && SourcesOf(inst) >= 2 && i == 2 && s != 0) return false;
  if (op == IrOp::IrScratchStore && i == 2 && (s & 0xffu) != 0 && !sourceIsK) return false;
  if (op == IrOp::IrScratchLoad && i == 2 && s != 0 && !sourceIsK) return false;
  if (op == IrOp::IrExportRing && i == 1 && !SwizzlesCompatible(s, kIdentitySwizzle)) return false;
  if (op == IrOp::IrScratchStore && i == 1 && s != kIdentitySwizzle) return false;
  if (op == IrOp::IrScratchLoad && i == 2 && !IsReplicateSwizzle(s)) return false;
  if (inst->info && (inst->info->FlagByte(20) & kNoSwizzleSources)) {
    const int32_t n = inst->NumSources();
    for (int32_t k = 1; k <= n && k < 6; ++k)
      if (!SwizzlesCompatible(inst->GetOperandSwizzle(static_cast<uint32_t>(k)), kIdentitySwizzle)) return false;
  }
  return true;
}

}  // namespace orv::sc
