// An if whose branches give its footer's phi a value each, with the
// program's results over a grid of inputs: the if-to-select tests' fixture.
#pragma once

#include <bit>
#include <string>

#include "sc/core/simplify/rule_support.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {

inline bool HasIf(const CFG* cfg) {
  for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
    if (b->IsIfHeader() || b->IsIfFooter()) return true;
  return false;
}

struct IfShape {
  bool cmp2 = false;
  uint32_t code = 0;
  bool elseFirst = false;     // the footer's predecessors in else, then order
  bool extraInThen = false;   // the then-block computes more than the copy
  bool thenReadsDirect = false;  // the phi reads a value from before the if
  bool noPhi = false;
  bool staticIf = false;
  bool computeInBranches = false;  // the branches compute rather than copy
};

// entry -> pre (a, b, x, y) -> if (a [vs b]) -> then: copy of x | else: copy
// of y -> footer (phi) -> post (export) -> exit.
struct CopyIf : OptFixture {
  Block* pre;
  IfHeader* h;
  Block *thenB, *elseB, *post;
  IfFooter* footer;
  IRInst *a, *b, *phi = nullptr, *thenValue = nullptr, *elseValue = nullptr;
  explicit CopyIf(const IfShape& s) {
    pre = Plain();
    h = s.staticIf ? static_cast<IfHeader*>(Linked<IfHeaderStatic>(nullptr, 0u)) : Linked<IfHeader>(false);
    thenB = Plain();
    elseB = Plain();
    footer = Linked<IfFooter>(h);
    post = Plain();
    h->footer = footer;
    h->thenBlock = thenB;
    h->elseBlock = elseB;
    AddEdge(entry, pre);
    AddEdge(pre, h);
    AddEdge(h, thenB);
    AddEdge(h, elseB);
    AddEdge(s.elseFirst ? elseB : thenB, footer);
    AddEdge(s.elseFirst ? thenB : elseB, footer);
    AddEdge(footer, post);
    AddEdge(post, exit);
    build.SetInsertPoint(pre);
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    IRInst* x = build.Create(IrOp::IrAddFloat, {a, b});
    IRInst* y = build.Create(IrOp::IrMulFloat, {a, b});
    build.SetInsertPoint(h);
    h->condition = s.cmp2 ? build.Create(IrOp::IrCmp2, {a, b}) : build.Create(IrOp::IrCmp1D, {a});
    ConditionWord(h->condition) = s.code;
    build.SetInsertPoint(thenB);
    IRInst* tv = x;
    if (!s.thenReadsDirect)
      tv = s.computeInBranches ? build.Create(IrOp::IrMinFloat, {x, b}) : build.Create(IrOp::IrMovFloat, {x});
    if (s.extraInThen) Keep(build.Create(IrOp::IrExportFloat, {x}));
    build.SetInsertPoint(elseB);
    IRInst* ev = s.computeInBranches ? build.Create(IrOp::IrMaxFloat, {y, a}) : build.Create(IrOp::IrMovFloat, {y});
    thenValue = tv;
    elseValue = ev;
    build.SetInsertPoint(footer);
    if (s.noPhi) {
      build.SetInsertPoint(post);
      Keep(build.Create(IrOp::IrExportFloat, {x}));
      return;
    }
    phi = build.Create(IrOp::IrPhi);
    build.SetResultLocation(phi, 5, 0);
    build.AppendSource(phi, s.elseFirst ? ev : tv);
    build.AppendSource(phi, s.elseFirst ? tv : ev);
    build.SetInsertPoint(post);
    Keep(build.Create(IrOp::IrExportFloat, {phi}));
  }
  std::string Results() {
    std::string out;
    for (float va : {-1.0f, 0.0f, -0.0f, 2.0f})
      for (float vb : {0.0f, 2.0f, -3.0f}) {
        IrInterpreter run(cfg);
        const uint32_t ua = std::bit_cast<uint32_t>(va), ub = std::bit_cast<uint32_t>(vb);
        run.SetInput(a, Word4{ua, ua, ua, ua});
        run.SetInput(b, Word4{ub, ub, ub, ub});
        out += run.Run() + ";";
      }
    return out;
  }
};

}  // namespace orv::sc::testing
