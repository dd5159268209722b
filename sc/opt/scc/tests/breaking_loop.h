// The loop these tests share: pre -> loop { body; if (test) break else
// stay } with the post-loop footer reached only from the break. The caller
// connects the post-loop footer onwards and fills the blocks.
#pragma once

#include "sc/core/cfg/block_kinds.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {

struct BreakingLoop {
  Block* pre = nullptr;
  LoopHeader* loop = nullptr;
  Block* body = nullptr;
  IfHeader* test = nullptr;
  BreakBlock* brk = nullptr;
  Block* stay = nullptr;
  IfFooter* ifFooter = nullptr;
  LoopFooter* footer = nullptr;
  PostLoopFooter* post = nullptr;
};

inline BreakingLoop AddBreakingLoop(OptFixture& f) {
  BreakingLoop l;
  l.pre = f.Plain();
  AddEdge(f.entry, l.pre);
  l.loop = f.Linked<LoopHeader>();
  AddEdge(l.pre, l.loop);
  l.body = f.Plain();
  AddEdge(l.loop, l.body);
  l.test = f.Linked<IfHeader>(false);
  AddEdge(l.body, l.test);
  l.brk = NewBlock<BreakBlock>(f.c, l.loop, 0);
  f.cfg->InsertBlockBefore(f.exit, l.brk);
  l.stay = f.Plain();
  l.ifFooter = f.Linked<IfFooter>(l.test);
  l.test->footer = l.ifFooter;
  l.test->thenBlock = l.brk;
  l.test->elseBlock = l.stay;
  AddEdge(l.test, l.brk);
  AddEdge(l.test, l.stay);
  AddEdge(l.stay, l.ifFooter);
  l.footer = f.Linked<LoopFooter>(l.loop);
  l.loop->footer = l.footer;
  AddEdge(l.ifFooter, l.footer);
  AddEdge(l.footer, l.loop);
  l.post = f.Linked<PostLoopFooter>(l.loop);
  l.loop->postFooter = l.post;
  AddEdge(l.brk, l.post);
  return l;
}

}  // namespace orv::sc::testing
