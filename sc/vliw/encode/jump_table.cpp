// The jump-table CF word of the newer two encoders: it jumps through the
// table of case jumps that follows it, indexed by the selector, to the word
// past the table when the selector is out of range.
#include <algorithm>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/vliw/encode/tovan_machine_assembler.h"

namespace orv::sc::vliw {

namespace {

// Table selects of a selector in the CF index registers.
constexpr uint32_t kSelectCfIndex0 = 4;
constexpr uint32_t kSelectCfIndex1 = 5;

}  // namespace

int32_t TovanMachineAssembler::LargestCaseValue(Block* block) {
  if (!block || !block->IsJumpTableHeader()) compiler_->Fail(kStatusAssemblerContract, 0);
  auto* header = static_cast<JumpTableHeader*>(block);
  const uint32_t n = block->NumSuccessors();
  if (n == 0) return -1;
  // One value per successor, none negative, none twice: each table entry
  // is one case's jump.
  if (!header->caseValues || header->caseValues->size < n) compiler_->Fail(kStatusAssemblerContract, n);
  std::vector<int32_t> values(n);
  for (uint32_t i = 0; i < n; ++i) {
    values[i] = header->CaseValue(i);
    if (values[i] < 0) compiler_->Fail(kStatusAssemblerContract, static_cast<uint32_t>(values[i]));
  }
  std::sort(values.begin(), values.end());
  if (std::adjacent_find(values.begin(), values.end()) != values.end()) compiler_->Fail(kStatusAssemblerContract, 0);
  // The table's words must stay within the CF addresses.
  const uint64_t past = uint64_t{Cf().size()} + static_cast<uint64_t>(values.back()) + 2;
  CheckFits(EncField::CfAddr, past);
  CheckFits(EncField::JumpTableAddr, past);
  return values.back();
}

int32_t TovanMachineAssembler::EmitJumpTable(IRInst* inst, int32_t, Compiler*) {
  // The older two encoders have no jump-table word.
  if (!Enc().HasField(EncField::JumpTableSel)) compiler_->Fail(kStatusAssemblerContract, 0);
  const int32_t largest = LargestCaseValue(inst->block);
  CloseClause();
  const TovanLowLevelAssem& enc = Enc();
  uint32_t w[2] = {};
  enc.Set(EncField::CfInst, w, static_cast<uint32_t>(enc.Query(EncQuery::CfJumpTable)));
  enc.Set(EncField::CfCond, w, 0);
  const IRInst* selector = inst->GetSourceInst(1);
  const uint32_t channel = inst->GetOperandSwizzle(1) & 0xff;
  if (selector && selector->info && (selector->info->FlagByte(18) & 0x80)) {
    if (channel <= 3) enc.Set(EncField::JumpTableSel, w, channel);
    enc.Set(EncField::CfConst, w, 0);
  } else if (inst->GetOperand(1)) {
    const int32_t reg = inst->GetOperandNum(1);
    if (reg == 0) enc.Set(EncField::JumpTableSel, w, kSelectCfIndex0);
    if (reg == 1) enc.Set(EncField::JumpTableSel, w, kSelectCfIndex1);
  }
  SetCf(EncField::JumpTableAddr, w, uint64_t{Cf().size()} + static_cast<uint64_t>(largest) + 2);
  enc.Set(EncField::CfBarrier, w, 1);
  PushCf(w);
  return 0;
}

}  // namespace orv::sc::vliw
