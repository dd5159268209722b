// A pixel-shader compile with an IR graph of entry and exit blocks, for the
// translator's tests: blocks, loops and ifs are added before the exit, then
// Translate runs the machine-assembler walk over it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/sv/ir_translator.h"
#include "sc/sv/sc_block.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sv_client_fixture.h"

namespace orv::sc {

// The generation the next translator is made for.
inline int32_t gGeneration = 10;

inline MachineAssembler* MakeTranslator(Compiler* c) { return ArenaMake<IRTranslator>(c->arenas[2], gGeneration); }

struct TranslatorFixture : testing::SvClientFixture {
  CFG* ir = nullptr;
  EntryBlock* entry = nullptr;
  ExitBlock* exit = nullptr;

  explicit TranslatorFixture(int32_t stage = 1) {
    gGeneration = 10;
    compiler.EnsureArena(1);
    compiler.EnsureArena(2);
    compiler.BuildOpcodeTable();
    static_cast<testing::TestChip*>(compiler.chip)->config.makeAssembler = &MakeTranslator;
    ir = ArenaMake<CFG>(compiler.arenas[1], &compiler);
    compiler.cfg = ir;
    ir->stage = stage;
    entry = NewBlock<EntryBlock>(&compiler);
    exit = NewBlock<ExitBlock>(&compiler);
    ir->AppendBlock(entry);
    ir->AppendBlock(exit);
    ir->entry = entry;
    ir->exit = exit;
  }
  ~TranslatorFixture() {
    compiler.cfg = nullptr;
    ir->~CFG();
  }
  Block* Plain() {
    Block* b = NewBlock<Block>(&compiler);
    ir->InsertBlockBefore(exit, b);
    return b;
  }
  template <class T, class... Args>
  T* Linked(Args&&... args) {
    T* b = NewBlock<T>(&compiler, std::forward<Args>(args)...);
    ir->InsertBlockBefore(exit, b);
    return b;
  }
  // A loop after `from`: header -> body -> footer -> header, header -> post.
  // Answers the body; `post` is where the loop leaves to.
  Block* Loop(Block* from, Block** post, LoopHeader** header = nullptr) {
    auto* loop = Linked<LoopHeader>();
    AddEdge(from, loop);
    Block* body = Plain();
    AddEdge(loop, body);
    auto* footer = Linked<LoopFooter>(loop);
    loop->footer = footer;
    auto* after = Linked<PostLoopFooter>(loop);
    loop->postFooter = after;
    AddEdge(loop, after);
    *post = after;
    if (header) *header = loop;
    // The body's own tail goes to the footer once the caller is done.
    pendingFooters.push_back({footer, loop});
    return body;
  }
  void CloseLoop(Block* last) {
    auto [footer, loop] = pendingFooters.back();
    pendingFooters.pop_back();
    // Keep the footer right before the post-loop footer in list order.
    AddEdge(last, footer);
    AddEdge(footer, loop);
  }
  int32_t Translate() {
    return compiler.RunArmed([&] { TranslateProgram(ir); });
  }
  std::string Problem() {
    std::string problem;
    if (!compiler.scCfg) return "no program";
    SCValidateProgram(compiler.scCfg, &problem);
    return problem;
  }
  // SC blocks follow the IR blocks' list order.
  SCBlock* ScBlock(const Block* irBlock) {
    int32_t at = 0;
    for (Block* b = ir->FirstBlock(); b && b != irBlock; b = ir->NextBlock(b)) ++at;
    DListNode* n = compiler.scCfg->blocks.head.next;
    for (; at > 0 && n != compiler.scCfg->blocks.End(); --at) n = n->next;
    return static_cast<SCBlock*>(n);
  }
  // Over the whole program.
  int32_t Count(SCOpcode op) {
    int32_t n = 0;
    for (DListNode* b = compiler.scCfg->blocks.head.next; b != compiler.scCfg->blocks.End(); b = b->next)
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) n += i->opcode == op;
    return n;
  }
  std::vector<std::pair<LoopFooter*, LoopHeader*>> pendingFooters;
};

}  // namespace orv::sc
