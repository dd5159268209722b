// SoftIL's answers to the IL translation and the IR optimiser: conditions
// stay a set instruction and a compare of it, stages other than the vertex
// stage are refused, and ifs with an empty then part are turned around.
#include <cstdint>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/target/empty_then_swap.h"
#include "sc/ilreader/il_conditional_blocks.h"
#include "sc/ilreader/il_operand.h"
#include "sc/opt/structured_cfg.h"
#include "sc/target/softil/softil.h"

namespace orv::sc {

namespace {

constexpr int32_t kRelationCount = 6;
constexpr uint32_t kCompareKindPlain = 0;
constexpr uint32_t kWordCompareKind = 13;
constexpr uint32_t kReadW = 0x03030303u;
constexpr uint32_t kReadX = 0x00000000u;

struct Relation {
  uint32_t opcode;
  bool exchanged;
};

// Relation codes 0-5: eq, ne, lt (gt exchanged), le (ge exchanged), gt, ge.
constexpr Relation kFloatRelations[kRelationCount] = {
    {IrOp::IrSetEFloat, false},  {IrOp::IrSetNEFloat, false}, {IrOp::IrSetGTFloat, true},
    {IrOp::IrSetGEFloat, true},  {IrOp::IrSetGTFloat, false}, {IrOp::IrSetGEFloat, false},
};
constexpr Relation kIntRelations[kRelationCount] = {
    {IrOp::IrSetEInt, false},  {IrOp::IrSetNEInt, false}, {IrOp::IrSetGTInt, true},
    {IrOp::IrSetGEInt, true},  {IrOp::IrSetGTInt, false}, {IrOp::IrSetGEInt, false},
};

// A code past the table would make an instruction of opcode 0, which has
// no opcode information: bad input, not a comparison.
void CheckRelation(int32_t relation, Compiler* c) {
  if (relation < 0 || relation >= kRelationCount) c->Fail(kStatusInternal, static_cast<uint32_t>(relation));
}

}  // namespace

IRInst* SoftIL::EmitFloatCondition(int32_t relation, const uint32_t* operands, Block* block, Compiler* c) {
  CheckRelation(relation, c);
  if (!block || !operands || !c->cfg) c->Fail(kStatusInternal, static_cast<uint32_t>(relation));
  const Relation& row = kFloatRelations[relation];
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  IRInst* set = build.Create(row.opcode);
  build.SetResult(set, t, kWriteW);
  SetFloatConditionSources(c, set, operands, row.exchanged);
  block->Append(set);
  BindOperandRegisters(c->cfg, set);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrOp::IrCmp1D);
  build.SetSourceReg(cmp, 1, {t, kReadW});
  cmp->OpWord(kWordCompareKind) = kCompareKindPlain;
  return cmp;
}

IRInst* SoftIL::EmitIntCondition(int32_t relation, int32_t reg, int32_t ilType, int32_t literal, uint32_t swizzle,
                                 int32_t, Block* block, Compiler* c) {
  CheckRelation(relation, c);
  if (!block) c->Fail(kStatusInternal, static_cast<uint32_t>(relation));
  const Relation& row = kIntRelations[relation];
  VRegInfo* r = VregFindOrCreate(c, RegKindForILType(c, static_cast<uint32_t>(ilType)), reg, 0);
  VRegInfo* t = FreshTemporary(c);
  IrBuilder build(c);
  build.SetInsertPoint(block);
  IRInst* set = build.Create(row.opcode);
  build.SetResult(set, t, kWriteX);
  const uint32_t regIndex = row.exchanged ? 2 : 1;
  build.SetSourceReg(set, regIndex, {r, swizzle});
  const TypedValue v{kValueInt, static_cast<uint32_t>(literal)};
  const TypedValue values[4] = {v, v, v, v};
  build.SetSourceLiteral(set, 3 - regIndex, values);
  build.ClearInsertPoint();
  IRInst* cmp = build.Create(IrOp::IrCmp1D);
  build.SetSourceReg(cmp, 1, {t, kReadX});
  cmp->OpWord(kWordCompareKind) = kCompareKindPlain;
  return cmp;
}

// The records go to the vertex stage's output: other stages are refused
// here, before anything is scheduled for them.
void SoftIL::FinishStageTranslation(int32_t stageKind, Compiler* c) {
  if (stageKind != 0) c->Fail(kStatusInternal, static_cast<uint32_t>(stageKind));
  if (c->IsOption(Option::GroupSpecialInputReads) && groupSpecialInputReads && c->cfg) groupSpecialInputReads(c->cfg);
}

// The IR peephole steps SoftIL folds with are not part of this build.
void SoftIL::PeepholeAfterFold(IRInst*, CFG*) {}
bool SoftIL::FoldInstruction(IRInst*, int32_t, IRInst*, CFG*) { return false; }

void SoftIL::ShrinkSingleBlockLoops(CFG* cfg) {
  SwapEmptyThenBranches(cfg, [](Block* header, CFG* g) -> Block* {
    SwapBranches(g, static_cast<IfHeader*>(header));
    return nullptr;
  });
}

}  // namespace orv::sc
