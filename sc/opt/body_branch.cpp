/*
 * Turns the code between entry and exit into the else path of a new if: CutEntryBody detaches it
 * and leaves a test block, and BranchAroundBody then joins both paths before the exit.
 */
#include "sc/opt/body_branch.h"

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"

namespace orv::sc {

EntryBody CutEntryBody(CFG* cfg) {
  Block* entry = cfg->entry;
  Block* exit = cfg->exit;
  Block* first = entry->Successor(0);
  Block* last = exit->Predecessor(0);
  RemoveEdge(last, exit);
  Block* test = NewBlock<Block>(cfg->compiler);
  cfg->InsertBlockAfter(entry, test);
  entry->ReplaceSuccessor(first, test);
  test->AppendPredecessor(entry);
  first->RemovePredecessor(entry);
  return {test, first, last};
}

void BranchAroundBody(CFG* cfg, const EntryBody& body, IRInst* compare, Block* thenFirst, Block* thenLast) {
  auto* header = NewBlock<IfHeader>(cfg->compiler, compare, 0u, thenFirst);
  cfg->InsertBlockAfter(body.test, header);
  AddEdge(body.test, header);
  header->SetElseBlock(body.first);
  AddEdge(header, body.first);
  // Edges the footer already has are dropped, so the then path enters first and the body second,
  // which is the order phi sources follow.
  IfFooter* footer = header->footer;
  while (footer->NumPredecessors() > 0) footer->RemovePredecessorAt(0);
  cfg->InsertBlockBefore(cfg->exit, footer);
  AddEdge(thenLast, footer);
  AddEdge(body.last, footer);
  AddEdge(footer, cfg->exit);
  header->SetNestingLevel(0);
  cfg->InvalidateOrders();
}

}  // namespace orv::sc
