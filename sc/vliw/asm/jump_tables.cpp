// Jump tables: after the header's jump-table word, one JUMP per case value
// from 0 to the largest (a NOP where no case has the value); each case
// block's first word is its jump's target, and each case ends in a JUMP to
// the footer.
#include <algorithm>
#include <vector>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_inst.h"
#include "sc/vliw/asm/tovan_program_assembler.h"

namespace orv::sc::vliw {

namespace {

// A case-entry record: the case jump's CF index, its header and its block.
constexpr uint32_t kCaseEntrySlots = 3;

}  // namespace

void TovanProgramAssembler::EmitJumpTableHeader(Block* block, DList* list, Compiler*) {
  auto* header = static_cast<JumpTableHeader*>(block);
  CloseClause();
  SetLoopDepth(list, ConstructKind());
  Translate(list);
  const int32_t largest = LargestCaseValue(header);
  const uint32_t n = header->NumSuccessors();
  // Successor numbers by case value (checked: distinct, not negative).
  std::vector<std::pair<int32_t, uint32_t>> byValue;
  byValue.reserve(n);
  for (uint32_t j = 0; j < n; ++j) byValue.emplace_back(header->CaseValue(j), j);
  std::sort(byValue.begin(), byValue.end());
  std::vector<int32_t> entry(n, -1);
  size_t next = 0;
  for (int32_t v = 0; v <= largest; ++v) {
    if (next < byValue.size() && byValue[next].first == v) {
      entry[byValue[next].second] = EmitJump();
      ++next;
      continue;
    }
    AppendNop(false);
  }
  // The first case's jump on top: the cases come in successor order.
  for (uint32_t j = n; j-- > 0;) {
    ArenaVectorPush(&Stack(caseEntries_), static_cast<Slot>(entry[j]));
    ArenaVectorPush(&caseEntries_, reinterpret_cast<Slot>(header));
    ArenaVectorPush(&caseEntries_, reinterpret_cast<Slot>(header->Successor(j)));
  }
}

void TovanProgramAssembler::EnterCaseBlock(Block* block) {
  if (!block->HasPredecessors() || !block->Predecessor(0) || !block->Predecessor(0)->IsJumpTableHeader()) return;
  const Block* header = block->Predecessor(0);
  // Every case jump of this header that names the block lands here; there
  // must be one.
  bool found = false;
  uint32_t keep = caseEntries_.size;
  for (uint32_t i = caseEntries_.size; i >= kCaseEntrySlots; i -= kCaseEntrySlots) {
    Slot* e = caseEntries_.data + (i - kCaseEntrySlots);
    if (e[1] == 0) continue;
    if (reinterpret_cast<Block*>(e[1]) != header) break;
    if (reinterpret_cast<Block*>(e[2]) != block) continue;
    PatchToHere(static_cast<uint32_t>(e[0]));
    e[1] = 0;  // taken
    found = true;
  }
  if (!found) compiler()->Fail(kStatusAssemblerContract, 0);
  // Drop the taken records from the top.
  while (keep >= kCaseEntrySlots && caseEntries_.data[keep - kCaseEntrySlots + 1] == 0) keep -= kCaseEntrySlots;
  caseEntries_.size = keep;
}

void TovanProgramAssembler::LeaveCaseBlock(Block* block) {
  if (!block->HasSuccessors() || !block->Successor(0) || !block->Successor(0)->IsJumpTableFooter()) return;
  ArenaVectorPush(&Stack(caseExits_), static_cast<Slot>(EmitJump()));
}

void TovanProgramAssembler::EmitJumpTableFooter(Block* block, DList* list, Compiler*) {
  CloseClause();
  for (uint32_t i = 0; i < block->NumPredecessors(); ++i) {
    // A case that did not end in its exit jump has none to give.
    if (caseExits_.size == 0) compiler()->Fail(kStatusAssemblerContract, 0);
    PatchToHere(static_cast<uint32_t>(ArenaVectorPop(&caseExits_)));
  }
  SetLoopDepth(list, ConstructKind());
  Translate(list);
}

}  // namespace orv::sc::vliw
