// Loops in the translator's form for the induction-variable checks: a
// header with the loop counter's test, an exit test in an if with a break,
// the body and a footer stepping the variable. Each loop exports the
// variable's value at the break and a sum over the rounds.
#pragma once

#include <bit>
#include <vector>

#include "sc/sv/tests/sc_program_builder.h"

namespace orv::sc::testing::idv {

using O = SCOpcode;
using P = ProgramBuilder;
using C = SCCondition;

enum class ExitTest {
  kUniform,    // if_wv_* of the variable and the bound
  kLane,       // v_cmp_*, then if_th_bit1
  kLaneClear,  // v_cmp_* of the opposite test, then if_th_bit0
  kNot,        // s_not_b64 of the opposite test, then if_th_bit1
  kAnd,        // s_and_b32 with the bound, then if_wv_u32 not equal 0
  kConverted,  // v_cvt_f32_i32 of the variable against a float bound
  kLagged,     // a flag the round before set (LaggedFlag)
};

// How the condition block reads the lagged flag: `if_wv_i32` of flag == 0,
// or `v_cmp_i32` of flag == 0 into a lane branch, directly or through
// `s_not_b64`.
enum class LaggedOuter { kUniform, kLane, kNot };

// The lagged-flag exit test: the flag is all ones before the loop; the
// footer sets it to all ones or 0 by `compare (value > 0)`, the value being
// the variable's phi or its stepped value (onStep), through v_cvt_f32_i32
// when converted. The lane branch takes the clear bit when onClear, and the
// break is on the branch's false side when breakOnFalse.
struct LaggedFlag {
  LaggedOuter outer = LaggedOuter::kLane;
  SCOpcode compare = SCOpcode::v_cmp_i32;
  bool converted = false;
  bool onStep = false;
  bool onClear = false;
  bool breakOnFalse = false;
};

struct LoopSpec {
  const char* what;
  ExitTest test = ExitTest::kUniform;
  C leaveWhen = C::Ge;  // the loop breaks when (variable leaveWhen bound)
  uint32_t init = 0;
  uint32_t step = 1;
  bool subtract = false;
  bool isFloat = false;
  uint32_t bound = 8;  // float bits for a float variable or a converted test
  int body = 4;
  uint32_t counter = 4095;  // 0: no counter in the header
  int32_t request = -1;
  // Expected: the record's trip count (0: no record) and counted loops.
  int32_t trip = 0;
  int32_t counted = 0;
  int32_t unrolled = 0;
  // A vector integer variable (v_add_i32), and the constants the body
  // multiplies it by (v_mul_lo_i32, the last one with a negated source
  // when negateLast).
  bool vectorInt = false;
  std::vector<uint32_t> muls = {};
  bool negateLast = false;
  // More vector integer variables (the k-th from k by k + 1), the
  // multiplications taking the variables in turn.
  int extraVars = 0;
  // Copies of the variable on the cycle before its step, and a constant
  // made in the body from an immediate through a copy (the multiplies'
  // constant instead of their immediate).
  int cycleCopies = 0;
  bool constantInBody = false;
  // The multiplications inside an if of the body (another region than the
  // variable's), and the last one's constant read at byte 4 of an 8-byte
  // record made before the loop.
  bool mulsInIf = false;
  bool offsetConstant = false;
  // The sum a chained loop starts from (null: the lane), and whether the
  // program ends after the loop with its export.
  SCOperand* accIn = nullptr;
  bool close = true;
  LaggedFlag lagged = {};
};

inline uint32_t F(float v) { return std::bit_cast<uint32_t>(v); }

inline C Opposite(C c) {
  switch (c) {
    case C::Eq: return C::Neq;
    case C::Neq: return C::Eq;
    case C::Gt: return C::Le;
    case C::Ge: return C::Lt;
    case C::Lt: return C::Ge;
    case C::Le: return C::Gt;
    default: return c;
  }
}

struct Built {
  WhileLoop* loop = nullptr;
  SCBlock* condition = nullptr;
  SCOperand* accOut = nullptr;
};

inline SCInst* Cmp(P& p, O op, C cc, SCOperand* a, uint32_t b) {
  auto* cmp = p.f.NewAs<SCInstVectorOpc>(op);
  cmp->SetDstRegAutoSize(p.f.C(), 0, SCOperandKind::VirtualLaneMask,
                         NextVirtualRegister(p.f.C(), SCOperandKind::VirtualLaneMask));
  cmp->SetSrcOperand(0, a, p.f.C());
  cmp->SetSrcImmed(1, b, p.f.C());
  cmp->condition = static_cast<int32_t>(cc);
  return p.Emit(cmp);
}

inline SCInst* Branch(P& p, O op, SCOperand* a, C cc = C::None, const uint32_t* imm = nullptr) {
  auto* t = static_cast<SCInstInternalCF*>(p.f.New(op));
  t->SetSrcOperand(0, a, p.f.C());
  if (imm) t->SetSrcImmed(1, *imm, p.f.C());
  t->condition = static_cast<int32_t>(cc);
  p.cfg->Pin(p.Emit(t));
  return t;
}

inline Built BuildLoop(P& p, const LoopSpec& s) {
  Built built;
  const bool vec = s.isFloat || s.vectorInt;
  const SCOperandKind varKind = vec ? SCOperandKind::VirtualVector : SCOperandKind::VirtualScalar;
  SCInst* init = vec ? p.f.Def(varKind, O::v_mov_b32) : p.f.Def(varKind, O::s_mov_b32);
  init->SetSrcImmed(0, s.init, p.f.C());
  p.Emit(init);
  SCInst* count = s.counter ? p.Scalar(O::s_mov_b32, nullptr, s.counter) : nullptr;
  std::vector<SCInst*> extraInits;
  for (int k = 0; k < s.extraVars; ++k) {
    extraInits.push_back(p.f.Def(SCOperandKind::VirtualVector, O::v_mov_b32));
    extraInits.back()->SetSrcImmed(0, static_cast<uint32_t>(k + 1), p.f.C());
    p.Emit(extraInits.back());
  }
  SCOperand* wideConstant = nullptr;
  if (s.offsetConstant && !s.muls.empty()) {
    SCInst* wide = p.f.Def(SCOperandKind::VirtualVector, O::merge);
    for (uint32_t k = 0; k < 2; ++k) {
      SCInst* half = p.f.Def(SCOperandKind::VirtualVector, O::v_mov_b32);
      half->SetSrcImmed(0, k ? s.muls.back() : 7u, p.f.C());
      wide->SetSrcOperand(k, P::D(p.Emit(half)), p.f.C());
    }
    P::D(wide)->size = 8;
    wideConstant = P::D(p.Emit(wide));
  }
  SCInst* flagStart = nullptr;
  if (s.test == ExitTest::kLagged) {
    flagStart = p.f.Def(SCOperandKind::VirtualVector, O::v_mov_b32);
    flagStart->SetSrcImmed(0, 0xffffffffu, p.f.C());
    p.Emit(flagStart);
  }
  SCBlock* pre = p.cur;
  SCBlock* h = p.Block(nullptr);
  auto* loop = ArenaMake<WhileLoop>(p.arena, h, nullptr, nullptr);
  loop->parent = p.main;
  loop->depth = 1;
  loop->unrollRequest = s.request;
  h->region = loop;
  SCBlockAddEdge(pre, h);
  SCInst* cntPhi = count ? p.Phi(h, {P::D(count)}, SCOperandKind::VirtualScalar) : nullptr;
  SCInst* iPhi = p.Phi(h, {P::D(init)}, varKind);
  SCInst* accPhi = p.Phi(h, {s.accIn ? s.accIn : P::D(p.laneFloat)});
  std::vector<SCInst*> vars{iPhi};
  for (SCInst* e : extraInits) vars.push_back(p.Phi(h, {P::D(e)}, SCOperandKind::VirtualVector));
  SCInst* flagPhi = flagStart ? p.Phi(h, {P::D(flagStart)}) : nullptr;
  p.cur = h;
  const uint32_t zero = 0;
  if (cntPhi) Branch(p, O::if_wv_u32, P::D(cntPhi), C::Gt, &zero);

  auto* r = ArenaMake<IfWithBreak>(p.arena, nullptr, nullptr);
  r->parent = loop;
  SCBlock* c = p.Block(r);
  r->entry = c;
  SCBlockAddEdge(h, c);
  p.cur = c;
  SCOperand* var = P::D(iPhi);
  switch (s.test) {
    case ExitTest::kUniform: Branch(p, s.isFloat ? O::if_wv_f32 : O::if_wv_i32, var, s.leaveWhen, &s.bound); break;
    case ExitTest::kLane: Branch(p, O::if_th_bit1, P::D(Cmp(p, s.isFloat ? O::v_cmp_f32 : O::v_cmp_i32, s.leaveWhen, var, s.bound))); break;
    case ExitTest::kLaneClear:
      Branch(p, O::if_th_bit0, P::D(Cmp(p, O::v_cmp_i32, Opposite(s.leaveWhen), var, s.bound)));
      break;
    case ExitTest::kNot: {
      SCInst* m = Cmp(p, O::v_cmp_i32, Opposite(s.leaveWhen), var, s.bound);
      SCInst* n = p.f.Def(SCOperandKind::VirtualLaneMask, O::s_not_b64);
      n->SetSrcOperand(0, P::D(m), p.f.C());
      Branch(p, O::if_th_bit1, P::D(p.Emit(n)));
      break;
    }
    case ExitTest::kAnd: Branch(p, O::if_wv_u32, P::D(p.Scalar(O::s_and_b32, var, s.bound)), C::Neq, &zero); break;
    case ExitTest::kConverted: {
      SCInst* f = p.Vec(O::v_cvt_f32_i32, {var});
      Branch(p, O::if_th_bit1, P::D(Cmp(p, O::v_cmp_f32, s.leaveWhen, P::D(f), s.bound)));
      break;
    }
    case ExitTest::kLagged: {
      const O lane = s.lagged.onClear ? O::if_th_bit0 : O::if_th_bit1;
      if (s.lagged.outer == LaggedOuter::kUniform) {
        Branch(p, O::if_wv_i32, P::D(flagPhi), C::Eq, &zero);
        break;
      }
      SCInst* m = Cmp(p, O::v_cmp_i32, C::Eq, P::D(flagPhi), 0);
      if (s.lagged.outer == LaggedOuter::kNot) {
        SCInst* n = p.f.Def(SCOperandKind::VirtualLaneMask, O::s_not_b64);
        n->SetSrcOperand(0, P::D(m), p.f.C());
        m = p.Emit(n);
      }
      Branch(p, lane, P::D(m));
      break;
    }
  }
  SCBlock* path = p.Block(r);
  SCBlock* brk = p.Block(r);
  SCBlock* join = p.Block(r);
  r->footer = join;
  if (s.test == ExitTest::kLagged && s.lagged.breakOnFalse) {
    SCBlockAddEdge(c, join);
    SCBlockAddEdge(c, path);
  } else {
    SCBlockAddEdge(c, path);
    SCBlockAddEdge(c, join);
  }
  SCBlockAddEdge(path, brk);

  SCBlock* body = p.Block(loop);
  SCBlockAddEdge(join, body);
  p.cur = body;
  SCOperand* acc = P::D(accPhi);
  SCOperand* asFloat = s.isFloat ? var : P::D(p.Vec(O::v_cvt_f32_i32, {var}));
  acc = P::D(p.Vec(O::v_add_f32, {acc, asFloat}));
  auto multiply = [&] {
    for (size_t k = 0; k < s.muls.size(); ++k) {
      SCInst* m = nullptr;
      const bool last = k + 1 == s.muls.size();
      if (s.constantInBody) {
        SCInst* kc = p.f.Def(SCOperandKind::VirtualVector, O::v_mov_b32);
        kc->SetSrcImmed(0, s.muls[k], p.f.C());
        SCInst* copy = p.Vec(O::v_mov_b32, {P::D(p.Emit(kc))});
        m = p.Vec(O::v_mul_lo_i32, {P::D(vars[k % vars.size()]), P::D(copy)});
      } else if (wideConstant && last) {
        m = p.f.Def(SCOperandKind::VirtualVector, O::v_mul_lo_i32);
        m->SetSrcOperand(0, P::D(vars[k % vars.size()]), p.f.C());
        m->SetSrcOperandPart(1, wideConstant, 4, 4, p.f.C());
        p.Emit(m);
      } else {
        m = p.Vec(O::v_mul_lo_i32, {P::D(vars[k % vars.size()]), nullptr}, {std::bit_cast<float>(s.muls[k])});
      }
      if (s.negateLast && last) m->SetSrcNeg(0, true);
      acc = P::D(p.Vec(O::v_add_f32, {acc, P::D(p.Vec(O::v_cvt_f32_i32, {P::D(m)}))}));
    }
  };
  if (s.mulsInIf && !s.muls.empty()) {
    // Odd lanes multiply; the join keeps the sum of the side taken.
    SCOperand* before = acc;
    SCOperand* taken = nullptr;
    p.region = loop;
    p.IfElse(P::D(p.LaneMask(O::v_cmp_f32, C::Gt, P::D(p.laneFloat), 1.5f)),
             [&] { multiply(); taken = acc; }, [] {});
    p.region = p.main;
    acc = P::D(p.Phi(p.lastJoin, {taken, before}));
  } else {
    multiply();
  }
  for (int k = 2; k < s.body; ++k) acc = P::D(p.Vec(k % 2 ? O::v_mul_f32 : O::v_add_f32, {acc, nullptr}, {k % 2 ? 0.5f : 1.0f}));
  SCBlock* ft = p.Block(loop);
  SCBlockAddEdge(p.cur, ft);
  p.cur = ft;
  SCInst* next = nullptr;
  if (s.isFloat) {
    next = p.Vec(s.subtract ? O::v_sub_f32 : O::v_add_f32, {var, nullptr}, {std::bit_cast<float>(s.step)});
  } else if (s.vectorInt) {
    SCOperand* from = var;
    for (int k = 0; k < s.cycleCopies; ++k) from = P::D(p.Vec(O::v_mov_b32, {from}));
    next = p.Vec(s.subtract ? O::v_sub_i32 : O::v_add_i32, {from, nullptr}, {std::bit_cast<float>(s.step)});
  } else {
    next = p.Scalar(s.subtract ? O::s_sub_i32 : O::s_add_i32, var, s.step);
  }
  if (flagPhi) {
    SCOperand* x = s.lagged.onStep ? P::D(next) : var;
    if (s.lagged.converted) x = P::D(p.Vec(O::v_cvt_f32_i32, {x}));
    SCInst* sel = p.f.Def(SCOperandKind::VirtualVector, O::v_cndmask_b32);
    sel->SetSrcOperand(0, P::D(Cmp(p, s.lagged.compare, C::Gt, x, 0)), p.f.C());
    sel->SetSrcImmed(1, 0, p.f.C());
    sel->SetSrcImmed(2, 0xffffffffu, p.f.C());
    flagPhi->SetSrcOperand(1, P::D(p.Emit(sel)), p.f.C());
  }
  if (cntPhi) cntPhi->SetSrcOperand(1, P::D(p.Scalar(O::s_sub_i32, P::D(cntPhi), 1)), p.f.C());
  iPhi->SetSrcOperand(1, P::D(next), p.f.C());
  for (size_t k = 1; k < vars.size(); ++k) {
    const float by = std::bit_cast<float>(static_cast<uint32_t>(k + 1));
    vars[k]->SetSrcOperand(1, P::D(p.Vec(O::v_add_i32, {P::D(vars[k]), nullptr}, {by})), p.f.C());
  }
  accPhi->SetSrcOperand(1, acc, p.f.C());
  SCBlockAddEdge(ft, h);

  SCBlock* x = p.Block(loop);
  if (cntPhi) SCBlockAddEdge(h, x);
  SCBlockAddEdge(brk, x);
  loop->exit = x;
  loop->footer = ft;
  std::vector<SCOperand*> outs;
  for (SCInst* v : {iPhi, accPhi}) {
    std::vector<SCOperand*> srcs{P::D(v)};
    if (cntPhi) srcs.push_back(P::D(v));
    outs.push_back(P::D(p.Phi(x, srcs, v->GetDstOperand(0)->kind)));
  }
  SCBlock* after = p.Block(p.main);
  SCBlockAddEdge(x, after);
  p.cur = after;
  built.accOut = outs[1];
  if (!s.close) {
    built.loop = loop;
    built.condition = c;
    return built;
  }
  SCOperand* out = outs[0];
  if (!s.isFloat) out = P::D(p.Vec(O::v_cvt_f32_i32, {out}));
  p.Export(0, {out, outs[1]});
  p.cfg->Pin(p.cur->LastInst());
  p.Finish();
  built.loop = loop;
  built.condition = c;
  return built;
}


}  // namespace orv::sc::testing::idv
