// How the IL translation's input declarations, register types and integer
// conditions become IR on the Kivo family.
#include <cstdint>

#include "analysis/il/il_tokens.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/ilreader/il_conditional_blocks.h"
#include "sc/target/kivo/kivo.h"

namespace orv::sc {

namespace {

constexpr uint32_t kKindPhysical = 19;  // `P`
constexpr uint32_t kUsageIndexedInput = 10;
constexpr uint32_t kUsageSystemValueB = 11;
constexpr uint32_t kIlTypeGlobal = 38;  // `g`
constexpr uint32_t kIlTypeTemp = 4;     // `r`
constexpr uint32_t kIlTypeRelative = 34;
constexpr int32_t kStatusStageOpcode = 19;

}  // namespace

// Does nothing unless the option is set, the generation is 0 or 1 and the register type is 38. A
// null compiler also passes silently.
void Kivo::CheckStageOpcode(int32_t ilRegisterType, Compiler* c) {
  if (c && c->IsOption(Option::ErrorOnDoubleMemExport) && (generation == 0 || generation == 1) &&
      ilRegisterType == static_cast<int32_t>(kIlTypeGlobal))
    c->Fail(kStatusStageOpcode, static_cast<uint32_t>(ilRegisterType));
}

// declaration: register number, IL destination token, component map, usage.
void Kivo::DeclareInput(CFG* cfg, const uint32_t* declaration, Compiler* c) {
  // Stage 2, the geometry stage, declares nothing here, and neither does a graph without an entry
  // block, since every instruction below goes into that block.
  if (!cfg || !declaration || cfg->stage == 2 || !cfg->entry) return;
  const uint32_t token = declaration[1];
  const uint32_t type = il::IlRegType(token);
  int32_t number = static_cast<int32_t>(declaration[0]);
  // A register addressed relatively has no single number, so -1 stands for it in both the register
  // lookup and the load.
  if (type == kIlTypeRelative && il::IlRelativeMode(token) == il::kIlRelAddress) number = -1;
  // Only the low 16 bits count, read as signed: 0x10005 becomes 5 and 0xffff becomes -1.
  if (type == kIlTypeTemp) number = static_cast<int16_t>(number & 0xffff);
  VRegInfo* r = VregFindOrCreate(c, RegKindForILType(c, type), number, 0);
  const uint32_t usage = declaration[3];
  IrBuilder build(c);
  build.SetInsertPoint(cfg->entry);
  // Usages other than 10 and 11 need one load straight into the declared register. The other two
  // go through a physical register and a move.
  if (usage != kUsageIndexedInput && usage != kUsageSystemValueB) {
    IRInst* load = MakeLoadInst(number, c);
    build.SetResult(load, r, kWriteAll);
    // The load comes from MakeLoadInst and not from the builder, so it is put into the entry block
    // by hand.
    cfg->entry->Append(load);
    return;
  }
  uint32_t swizzle = 0;
  // Stays 0 for system value B; only the indexed input hands it to a call that can change it.
  int32_t physical = 0;
  if (usage == kUsageIndexedInput) {
    MarkInputIndexed(&physical);
    swizzle = 0;  // x x x x
  } else {
    GetSystemValueSwizzleB(&swizzle, c);
  }
  VRegInfo* p = VregFindOrCreate(c, kKindPhysical, physical, 0);
  IRInst* load = build.Create(IrOp::IrLoadTemp);
  build.SetResult(load, p, kWriteAll);
  // The hardware fills that register: it is read there, never allocated.
  load->flags[0] |= kInstFixedDest;
  // Later code reads r, not the physical register. The move follows the load because it copies
  // what the load defines.
  IRInst* move = build.Create(IrOp::IrMovFloat);
  build.SetResult(move, r, kWriteAll);
  build.SetSourceReg(move, 1, {p, swizzle});
}

}  // namespace orv::sc

namespace orv::sc {

namespace {

constexpr uint32_t kCompareIntNonZero = 6;
constexpr int32_t kRelationCount = 6;

// Four opcodes cover six relations, because less and less-equal are greater and greater-equal with
// the operands swapped.
struct IntRelation {
  uint32_t opcode;
  bool literalFirst;
};
// Relation codes 0-5: equal, not equal, less, less-equal (operands
// exchanged), greater, greater-equal.
constexpr IntRelation kIntRelations[kRelationCount] = {
    {IrOp::IrSetEInt, false},  {IrOp::IrSetNEInt, false}, {IrOp::IrSetGTInt, true},
    {IrOp::IrSetGEInt, true},  {IrOp::IrSetGTInt, false}, {IrOp::IrSetGEInt, false},
};

// Same scheme for two register operands; SetFloatConditionSources receives the flag and places the
// sources.
struct FloatRelation {
  uint32_t opcode;
  bool exchanged;
};
// Relation codes 0-5: equal, not equal, greater (operands exchanged),
// greater-equal (exchanged), greater, greater-equal.
constexpr FloatRelation kFloatRelations[kRelationCount] = {
    {IrOp::IrSetEFloat, false},  {IrOp::IrSetNEFloat, false}, {IrOp::IrSetGTFloat, true},
    {IrOp::IrSetGEFloat, true},  {IrOp::IrSetGTFloat, false}, {IrOp::IrSetGEFloat, false},
};
// The branch is taken where the set answered 0.0.
constexpr uint32_t kCompareFloatZero = 0;

}  // namespace

// Builds a set into a fresh temporary at the end of the block, then a compare of that temporary.
// The compare is created with the insertion point cleared and is handed to the caller.
IRInst* Kivo::EmitFloatCondition(int32_t relation, const uint32_t* operands, Block* block, Compiler* c) {
  if (relation < 0 || relation >= kRelationCount || !block || !operands || !c->cfg)
    c->Fail(kStatusInternal, static_cast<uint32_t>(relation));
  const FloatRelation& row = kFloatRelations[relation];
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  IRInst* set = build.Create(row.opcode);
  // Clearing the top mask byte leaves channel 3 as the one written, which is why the compare reads
  // 0x03030303.
  build.SetResult(set, t, kWriteNone & ~0xff000000u);
  SetFloatConditionSources(c, set, operands, row.exchanged);
  // The builder was given no insertion point, so the set is appended explicitly.
  block->Append(set);
  BindOperandRegisters(c->cfg, set);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrOp::IrCmp1D);
  build.SetSourceReg(cmp, 1, {t, 0x03030303u});
  cmp->OpWord(13) = kCompareFloatZero;
  return cmp;
}

// Compares a register with an integer literal in the same two steps as the float form. The unnamed
// parameter is ignored.
IRInst* Kivo::EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                               int32_t, Block* block, Compiler* c) {
  // A code past the table is bad input, not a comparison.
  if (relation < 0 || relation >= kRelationCount || !block) c->Fail(kStatusInternal, static_cast<uint32_t>(relation));
  const IntRelation& row = kIntRelations[relation];
  VRegInfo* r = VregFindOrCreate(c, RegKindForILType(c, static_cast<uint32_t>(ilType)), reg, 0);
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(block);
  IRInst* set = build.Create(row.opcode);
  // Here the lowest mask byte is cleared, so the answer is in channel 0 and the compare reads
  // swizzle 0.
  build.SetResult(set, t, kWriteNone & ~0xffu);
  // Register and literal take sources 1 and 2 in either order, the literal getting 3 - regIndex.
  // Relation 2 with literal 5 puts the register in source 2 and builds 5 > r, meaning r < 5;
  // relation 4 builds r > 5.
  const uint32_t regIndex = row.literalFirst ? 2 : 1;
  build.SetSourceReg(set, regIndex, {r, swizzle});
  const TypedValue v{kValueInt, static_cast<uint32_t>(literal)};
  // The literal fills all four channels, so it is the same whichever channel the set reads.
  const TypedValue values[4] = {v, v, v, v};
  build.SetSourceLiteral(set, 3 - regIndex, values);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrOp::IrCmp1D);
  build.SetSourceReg(cmp, 1, {t, 0});
  cmp->OpWord(13) = kCompareIntNonZero;
  return cmp;
}

}  // namespace orv::sc
