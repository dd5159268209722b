// Small structured programs for the flag-flattening passes, and a runner
// that executes them: ifs by their condition, loops by their breaks and
// continues, an early exit by leaving its function or switch case. Every
// write to an output register (numbers 1..9) is recorded in order.
#pragma once

#include <bit>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sc/core/arena_vector.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/structured_cfg.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {

constexpr uint32_t kCondZero = 6;
constexpr uint32_t kCondNonZero = 7;
constexpr int32_t kFunction = 4;

// Runs the structured graph: ifs by their condition, loops by their breaks,
// an early exit by leaving its function or switch case. Records every write
// to an output register (numbers 1..9) in order.
class Runner {
 public:
  Runner(CFG* cfg, std::map<int32_t, float> inputs) : cfg_(cfg), regs_(std::move(inputs)) {}

  std::string Run() {
    Block* b = cfg_->entry;
    for (int steps = 0; b && !b->IsExit() && steps < 10000; ++steps) b = Step(b);
    return trace_;
  }

 private:
  float Read(const IRInst* inst, uint32_t i) {
    const uint32_t ch = inst->ops[i].swizzle & 0xff;
    if (VRegInfo* reg = inst->GetOperandReg(i)) {
      if (IRInst* def = reg->GetDefInst(); def && IsConstDef(def))
        return std::bit_cast<float>(GetConstComponent(def, ch < 4 ? ch : 0));
    }
    return regs_[inst->ops[i].number];
  }
  // False when the exit leaves the block.
  Block* Execute(Block* b) {
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
      const uint32_t op = i->Opcode();
      if (op == IrOp::IrMovFloat || op == IrOp::IrAddFloat) {
        float v = Read(i, 1);
        if (op == IrOp::IrAddFloat) v += Read(i, 2);
        regs_[i->ops[0].number] = v;
        if (i->ops[0].number >= 1 && i->ops[0].number <= 9)
          trace_ += "o" + std::to_string(i->ops[0].number) + "=" + std::to_string(static_cast<int>(v)) + " ";
      } else if (op == IrOp::IrDynamicReturn) {
        for (Block* e = b; e; e = cfg_->NextBlock(e))
          if (e->IsInlineFuncEnd()) return e;
      } else if (op == IrOp::IrDynamicReturnSwitch) {
        Block* at = b;
        while (at) {
          bool onThen = false;
          IfHeader* h = EnclosingIfHeaderSide(cfg_, at, &onThen);
          if (!h) break;
          for (Block* sc : cfg_->switchCaseHeaders)
            if (sc == h) return h->footer;
          at = h;
        }
      }
    }
    return nullptr;
  }
  Block* Step(Block* b) {
    if (Block* jumped = Execute(b)) return jumped;
    if (b->IsIfHeader()) {
      auto* h = static_cast<IfHeader*>(b);
      const float v = Read(h->condition, 1);
      const bool zero = v == 0.0f;
      const uint32_t code = ConditionWord(h->condition);
      const bool taken = code == kCondNonZero ? !zero : zero;
      return taken ? h->thenBlock : h->elseBlock;
    }
    if (b->IsLoopFooter()) return static_cast<LoopFooter*>(b)->header;
    return b->Successor(0);
  }

  CFG* cfg_;
  std::map<int32_t, float> regs_;
  std::string trace_;
};

struct Program : OptFixture {
  Program() { cfg->flags[0] = 0; }
  Block* cursor = nullptr;
  Block* Next(Block* b) {
    AddEdge(cursor, b);
    cursor = b;
    return b;
  }
  Block* Plain() { return Next(OptFixture::Plain()); }
  // out[n] := in[m] (in registers 100 + m).
  void Out(int32_t n, int32_t m) { Move(cursor, n, 100 + m); }
  void Move(Block* b, int32_t to, int32_t from) {
    IRInst* mov = NewIRInst(IrOp::IrMovFloat, c);
    mov->SetOperandNumKindRaw(0, to, 0);
    mov->SetOperandNumKindRaw(1, from, 0);
    mov->SetOperandSwizzle(1, 0);
    b->Append(mov);
    BindOperandRegisters(cfg, mov);
  }
  void Exit(uint32_t opcode) {
    IRInst* ret = NewIRInst(opcode, c);
    ret->OpWord(13) = kFunction;
    cursor->Append(ret);
    cfg->earlyExits.push_back(ret);
  }
  // if (register != 0) then {...} else {...}: returns the header; the
  // then-block becomes current.
  IfHeader* IfReg(int32_t number, bool isCase = false) {
    IRInst* cond = NewIRInst(IrOp::IrCmp1D, c);
    ConditionWord(cond) = kCondNonZero;
    cond->SetOperandNumKindRaw(1, number, 0);
    cond->SetOperandSwizzle(1, 0);
    auto* h = NewBlock<IfHeader>(c, cond, 0u, static_cast<Block*>(nullptr));
    BindOperandRegisters(cfg, cond);
    cfg->InsertBlockBefore(exit, h);
    AddEdge(cursor, h);
    cfg->InsertBlockBefore(exit, h->thenBlock);
    cursor = h->thenBlock;
    if (isCase) cfg->switchCaseHeaders.push_back(h);
    return h;
  }
  IfHeader* If(int32_t m, bool isCase = false) { return IfReg(100 + m, isCase); }
  void Else(IfHeader* h) {
    thenEnds[h] = cursor;
    Block* e = OptFixture::Plain();
    AddEdge(h, e);
    h->elseBlock = e;
    cursor = e;
  }
  void EndIf(IfHeader* h) {
    if (!h->elseBlock) Else(h);
    cfg->InsertBlockBefore(exit, h->footer);
    Block* thenEnd = thenEnds[h];
    if (thenEnd) AddEdge(thenEnd, h->footer);
    AddEdge(cursor, h->footer);
    cursor = h->footer;
    Plain();
  }
  LoopHeader* Loop() {
    auto* l = Linked<LoopHeader>();
    if (!l->footer) l->footer = NewBlock<LoopFooter>(c, l);
    if (!l->postFooter) l->postFooter = NewBlock<PostLoopFooter>(c, l);
    l->nestingLevel = 0;
    AddEdge(cursor, l);
    cursor = l;
    Plain();
    return l;
  }
  // A break when the register is nonzero.
  void BreakIf(LoopHeader* l, int32_t number) {
    IfHeader* h = IfReg(number);
    auto* k = Linked<BreakBlock>(static_cast<Block*>(l), 1);
    Next(k);
    AddEdge(k, l->postFooter);
    Else(h);
    thenEnds[h] = nullptr;
    EndIf(h);
  }
  void ListBreak(LoopHeader* l, Block* k) {
    if (!l->breakList) l->breakList = ArenaVectorNew(c->arenas[1]);
    ArenaVectorPush(l->breakList, reinterpret_cast<Slot>(k));
    ++l->breakCount;
  }
  // A break when the register is nonzero, in the loop's break list.
  void ListedBreakIf(LoopHeader* l, int32_t number) {
    BreakIf(l, number);
    Block* k = nullptr;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      if (b->IsBreak()) k = b;
    ListBreak(l, k);
  }
  // A continue when the register is nonzero, in the CFG's continue list.
  void ContinueIf(LoopHeader* l, int32_t number) {
    IfHeader* h = IfReg(number);
    auto* k = Linked<ContinueBlock>(static_cast<Block*>(l), 1);
    Next(k);
    AddEdge(k, l->footer);
    cfg->continueBlocks.push_back(k);
    ++l->continueCount;
    Else(h);
    thenEnds[h] = nullptr;
    EndIf(h);
  }
  // if in[m] { out[a] = in[a]; break } else { out[b] = in[b]; break or
  // continue }: the if's footer is left with no edge; what follows it in
  // the body never runs, so the loop ends here (CloseLoop).
  void IfBothJump(LoopHeader* l, int32_t m, int32_t a, int32_t b, bool elseContinues) {
    IfHeader* h = If(m);
    Out(a, a);
    auto* k1 = Linked<BreakBlock>(static_cast<Block*>(l), 1);
    Next(k1);
    AddEdge(k1, l->postFooter);
    ListBreak(l, k1);
    Else(h);
    Out(b, b);
    if (elseContinues) {
      auto* k2 = Linked<ContinueBlock>(static_cast<Block*>(l), 1);
      Next(k2);
      AddEdge(k2, l->footer);
      cfg->continueBlocks.push_back(k2);
      ++l->continueCount;
    } else {
      auto* k2 = Linked<BreakBlock>(static_cast<Block*>(l), 1);
      Next(k2);
      AddEdge(k2, l->postFooter);
      ListBreak(l, k2);
    }
    cfg->InsertBlockBefore(exit, h->footer);
    cursor = nullptr;
  }
  // Ends a loop whose body ended in jumps only.
  void CloseLoop(LoopHeader* l) {
    cfg->InsertBlockBefore(exit, l->footer);
    AddEdge(l->footer, l);
    Block* path = OptFixture::Plain();
    AddEdge(l, path);
    cfg->InsertBlockBefore(exit, l->postFooter);
    AddEdge(path, l->postFooter);
    cursor = l->postFooter;
    Plain();
  }
  // Ends a loop whose body falls through to its footer.
  void EndLoop(LoopHeader* l) {
    AddEdge(cursor, l->footer);
    CloseLoop(l);
  }
  void EndFunction() {
    Next(Linked<InlineFuncEndBlock>(kFunction));
    Plain();
    AddEdge(cursor, exit);
  }
  std::map<IfHeader*, Block*> thenEnds;
};

// Every input combination of in[0..inputs) in {0, 1}: the traces before and
// after `pass` agree, and the graph is valid afterwards.
template <class Build, class Pass>
void ExpectSameTraces(Build build, int inputs, Pass pass) {
  for (int bits = 0; bits < (1 << inputs); ++bits) {
    std::map<int32_t, float> in;
    for (int m = 0; m < inputs; ++m) in[100 + m] = static_cast<float>(bits >> m & 1);
    in[100 + 9] = 1.0f;  // a constant 1
    Program before;
    before.cursor = before.entry;
    build(before);
    const std::string want = Runner(before.cfg, in).Run();
    Program after;
    after.cursor = after.entry;
    build(after);
    pass(after);
    after.ExpectValid();
    EXPECT_EQ(Runner(after.cfg, in).Run(), want) << "inputs " << bits;
  }
}

}  // namespace orv::sc::testing
