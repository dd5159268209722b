// Builds small structured scalar/vector programs for the interpreter checks:
// blocks are made in layout order, regions named as the translator names
// them, and the dominator links come from a fresh computation at the end.
#pragma once

#include <functional>
#include <vector>

#include "sc/sv/sc_region.h"
#include "sc/sv/sc_unroller.h"
#include "sc/sv/tests/sc_dominator_sets.h"
#include "sc/sv/tests/sc_interpreter.h"
#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {

struct ProgramBuilder {
  SvFixture f;
  SCCFG* cfg = f.Cfg();
  Arena* arena = f.compiler.arenas[kSCShaderArena];
  FuncRegion* main = nullptr;
  SCBlock* cur = nullptr;
  CFRegion* region = nullptr;
  // The lane index as an integer and as a float, read from inputs.
  SCInst* laneInput = nullptr;
  SCInst* laneFloat = nullptr;

  ProgramBuilder() {
    SCBlock* entry = cfg->NewBlock();
    main = ArenaMake<FuncRegion>(arena, entry, nullptr);
    main->isMain = 1;
    cfg->regions.PushBack(main);
    entry->region = main;
    cur = entry;
    region = main;
    laneInput = Emit(f.Def(SCOperandKind::VirtualVector, SCOpcode::init_opnd));
    laneFloat = Vec(SCOpcode::v_cvt_f32_i32, {laneInput->GetDstOperand(0)});
  }

  SCInst* Emit(SCInst* inst) {
    SCBlockAppend(cur, inst);
    return inst;
  }
  SCBlock* Block(CFRegion* r) {
    SCBlock* b = cfg->NewBlock();
    b->region = r;
    return b;
  }
  static SCOperand* D(SCInst* i) { return i->GetDstOperand(0); }

  // A vector instruction over records (null: the float immediate in `imm`).
  SCInst* Vec(SCOpcode op, std::vector<SCOperand*> srcs, std::vector<float> imms = {}) {
    SCInst* inst = f.Def(SCOperandKind::VirtualVector, op);
    size_t k = 0;
    for (uint32_t i = 0; i < srcs.size(); ++i) {
      if (srcs[i]) {
        inst->SetSrcOperand(i, srcs[i], f.C());
      } else {
        inst->SetSrcFloat(i, imms[k++], f.C());
      }
    }
    return Emit(inst);
  }
  SCInst* Scalar(SCOpcode op, SCOperand* a, uint32_t imm) {
    SCInst* inst = f.Def(SCOperandKind::VirtualScalar, op);
    if (a) {
      inst->SetSrcOperand(0, a, f.C());
      inst->SetSrcImmed(1, imm, f.C());
    } else {
      inst->SetSrcImmed(0, imm, f.C());
    }
    return Emit(inst);
  }
  SCInst* LaneMask(SCOpcode cmp, SCCondition cc, SCOperand* a, float b) {
    auto* inst = f.NewAs<SCInstVectorOpc>(cmp);
    inst->SetDstRegAutoSize(f.C(), 0, SCOperandKind::VirtualLaneMask,
                            NextVirtualRegister(f.C(), SCOperandKind::VirtualLaneMask));
    inst->SetSrcOperand(0, a, f.C());
    inst->SetSrcFloat(1, b, f.C());
    inst->condition = static_cast<int32_t>(cc);
    return Emit(inst);
  }
  // A divergent test on a lane mask ending the current block.
  void TestLanes(SCOperand* mask, bool onSet = true) {
    SCInst* t = f.New(onSet ? SCOpcode::if_th_bit1 : SCOpcode::if_th_bit0);
    t->SetSrcOperand(0, mask, f.C());
    cfg->Pin(Emit(t));
  }
  SCInst* Phi(SCBlock* b, std::vector<SCOperand*> srcs, SCOperandKind kind = SCOperandKind::VirtualVector) {
    SCInst* phi = f.Def(kind, SCOpcode::phi);
    for (uint32_t i = 0; i < srcs.size(); ++i) {
      if (srcs[i]) phi->SetSrcOperand(i, srcs[i], f.C());
    }
    SCBlockInsertAfterPhis(b, phi);
    return phi;
  }
  SCInst* Export(int32_t target, std::vector<SCOperand*> values) {
    SCInst* e = f.New(SCOpcode::exp);
    e->SetDstReg(f.C(), 0, SCOperandKind::ExportParam, target, 16);
    for (uint32_t i = 0; i < values.size(); ++i) e->SetSrcOperand(i, values[i], f.C());
    return Emit(e);
  }

  // if (mask) then else: the header ends with the test; the join gets the
  // phis `merge` asks for (then value, else value).
  void IfElse(SCOperand* mask, const std::function<void()>& thenBody, const std::function<void()>& elseBody) {
    IfElseWith([&] { TestLanes(mask); }, thenBody, elseBody);
  }
  // The same with a uniform test: the whole wave goes one way.
  void IfElseUniform(SCOperand* a, SCCondition cc, float b, const std::function<void()>& thenBody,
                     const std::function<void()>& elseBody) {
    IfElseWith(
        [&] {
          auto* test = static_cast<SCInstInternalCF*>(f.New(SCOpcode::if_wv_f32));
          test->SetSrcOperand(0, a, f.C());
          test->SetSrcFloat(1, b, f.C());
          test->condition = static_cast<int32_t>(cc);
          cfg->Pin(Emit(test));
        },
        thenBody, elseBody);
  }
  void IfElseWith(const std::function<void()>& emitTest, const std::function<void()>& thenBody,
                  const std::function<void()>& elseBody) {
    auto* r = ArenaMake<IfThenElse>(arena, nullptr, nullptr);
    r->parent = region;
    CFRegion* outer = region;
    SCBlock* header = Block(r);
    r->entry = header;
    SCBlockAddEdge(cur, header);
    cur = header;
    emitTest();
    region = r;
    SCBlock* t = Block(r);
    SCBlockAddEdge(header, t);
    cur = t;
    thenBody();
    SCBlock* tEnd = cur;
    SCBlock* e = Block(r);
    SCBlockAddEdge(header, e);
    cur = e;
    elseBody();
    SCBlock* eEnd = cur;
    SCBlock* j = Block(r);
    r->exit = j;
    SCBlockAddEdge(tEnd, j);
    SCBlockAddEdge(eEnd, j);
    cur = j;
    region = outer;
    SCBlock* after = Block(outer);
    SCBlockAddEdge(j, after);
    cur = after;
    lastJoin = j;
  }
  SCBlock* lastJoin = nullptr;

  // A counted loop with a uniform exit test in the header: P = phi(0, I),
  // I = P + K, exit when I > trips; the step K = stride * 1 lies before
  // the loop (or, with stepInFooter, in the footer as the unroller's Part
  // draws it). `body` runs with `cur` in the loop and must leave `cur` at
  // the block that goes back to the header (the footer).
  struct Loop {
    WhileLoop* loop = nullptr;
    SCBlock *header = nullptr, *exit = nullptr;
    SCInst *counter = nullptr, *inc = nullptr, *test = nullptr, *step = nullptr;
    LoopTripInfo trip;
  };
  // Lanes leaving a trip early: the block they leave from and the carried
  // values they take along.
  struct Leave {
    SCBlock* from;
    std::vector<SCOperand*> values;
  };
  std::vector<Leave> continues, breaks;

  // if (mask) { body; continue or break } inside a loop body, as an if with
  // a break: the header ends with the test, the taken block leaves for the
  // loop's footer or exit (wired when the loop closes).
  void LeaveIf(SCOperand* mask, std::vector<SCOperand*>* carried, bool isBreak, const std::function<void()>& body) {
    auto* r = ArenaMake<IfWithBreak>(arena, nullptr, nullptr);
    r->parent = region;
    CFRegion* outer = region;
    SCBlock* b = Block(r);
    r->entry = b;
    SCBlockAddEdge(cur, b);
    cur = b;
    TestLanes(mask);
    region = r;
    SCBlock* t = Block(r);
    SCBlockAddEdge(b, t);
    cur = t;
    const std::vector<SCOperand*> before = *carried;
    body();
    (isBreak ? breaks : continues).push_back({cur, *carried});
    *carried = before;
    SCBlock* j = Block(r);
    r->footer = j;
    SCBlockAddEdge(b, j);
    region = outer;
    SCBlock* after = Block(outer);
    SCBlockAddEdge(j, after);
    cur = after;
  }

  Loop CountedLoop(int32_t trips, std::vector<SCOperand*>* carried, const std::function<void()>& body,
                   bool stepInFooter = false) {
    Loop l;
    std::vector<Leave> outerContinues, outerBreaks;
    outerContinues.swap(continues);
    outerBreaks.swap(breaks);
    SCInst* zero = Scalar(SCOpcode::s_mov_b32, nullptr, 0);
    SCInst* stride = Scalar(SCOpcode::s_mov_b32, nullptr, 1);
    SCInst* step = f.Def(SCOperandKind::VirtualScalar, SCOpcode::s_mul_i32);
    step->SetSrcOperand(0, D(stride), f.C());
    step->SetSrcImmed(1, 1, f.C());
    if (!stepInFooter) Emit(step);
    SCBlock* pre = cur;
    SCBlock* h = Block(nullptr);
    l.loop = ArenaMake<WhileLoop>(arena, h, nullptr, nullptr);
    l.loop->parent = region;
    l.loop->depth = region->LoopDepth() + 1;
    h->region = l.loop;
    SCBlockAddEdge(pre, h);
    l.counter = Phi(h, {D(zero)}, SCOperandKind::VirtualScalar);
    std::vector<SCInst*> phis;
    for (SCOperand*& v : *carried) {
      phis.push_back(Phi(h, {v}));
      v = D(phis.back());
    }
    cur = h;
    l.inc = Emit(f.Def(SCOperandKind::VirtualScalar, SCOpcode::s_add_i32));
    l.inc->SetSrcOperand(0, D(l.counter), f.C());
    l.inc->SetSrcOperand(1, D(step), f.C());
    auto* test = static_cast<SCInstInternalCF*>(f.New(SCOpcode::if_wv_i32));
    test->SetSrcOperand(0, D(l.inc), f.C());
    test->SetSrcImmed(1, static_cast<uint32_t>(trips), f.C());
    test->condition = static_cast<int32_t>(SCCondition::Le);
    l.test = Emit(test);
    cfg->Pin(test);
    l.counter->SetSrcOperand(1, D(l.inc), f.C());
    CFRegion* outer = region;
    region = l.loop;
    SCBlock* first = Block(l.loop);
    SCBlockAddEdge(h, first);
    cur = first;
    body();
    if (!continues.empty()) {
      // The footer joins the lanes that continued.
      SCBlock* ft = Block(l.loop);
      SCBlockAddEdge(cur, ft);
      for (const Leave& c : continues) SCBlockAddEdge(c.from, ft);
      for (size_t i = 0; i < carried->size(); ++i) {
        std::vector<SCOperand*> srcs{(*carried)[i]};
        for (const Leave& c : continues) srcs.push_back(c.values[i]);
        (*carried)[i] = D(Phi(ft, srcs));
      }
      cur = ft;
    }
    if (stepInFooter) Emit(step);
    SCBlock* ft = cur;
    SCBlockAddEdge(ft, h);
    for (size_t i = 0; i < phis.size(); ++i) phis[i]->SetSrcOperand(1, (*carried)[i], f.C());
    for (size_t i = 0; i < phis.size(); ++i) (*carried)[i] = D(phis[i]);
    SCBlock* x = Block(l.loop);
    SCBlockAddEdge(h, x);
    for (const Leave& b : breaks) SCBlockAddEdge(b.from, x);
    if (!breaks.empty()) {
      for (size_t i = 0; i < carried->size(); ++i) {
        std::vector<SCOperand*> srcs{(*carried)[i]};
        for (const Leave& b : breaks) srcs.push_back(b.values[i]);
        (*carried)[i] = D(Phi(x, srcs));
      }
    }
    continues.swap(outerContinues);
    breaks.swap(outerBreaks);
    l.loop->exit = x;
    l.loop->footer = ft;
    region = outer;
    SCBlock* after = Block(outer);
    SCBlockAddEdge(x, after);
    cur = after;
    l.header = h;
    l.exit = x;
    l.step = step;
    l.trip = {test, trips, 0};
    return l;
  }

  // Closes the main function at the current block and sets the dominators.
  void Finish() {
    main->exit = cur;
    SetDominators();
  }

  // Iterative dominator sets over the block list, then the links.
  void SetDominators() { SetDominatorsBySets(cfg, main->entry); }

  // Runs the program with lane inputs 0..63.
  SCInterpreter Run(uint64_t exec = ~0ull) const {
    SCInterpreter interp(cfg, exec);
    LaneWords lanes{};
    for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
    interp.SetInput(laneInput->GetDstOperand(0), lanes);
    interp.Run();
    return interp;
  }
};

inline float AsFloat(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

}  // namespace orv::sc::testing
