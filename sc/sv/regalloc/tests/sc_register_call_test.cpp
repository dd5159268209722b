// Subroutine calls through the allocator: programs whose subroutines clobber
// the registers of values live across their calls, called from one or two
// sites, nested, and returning results through callrtn, each run in the
// wave runner before allocation (values) and after (register files) with
// budgets from ample to tight; the linkage's shape; and what ends in code 3.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sc/core/options.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;
using K = SCOperandKind;


LaneWords Lanes() {
  LaneWords lanes{};
  for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l * 5 + 2);
  return lanes;
}

struct Sub {
  FuncRegion* fn = nullptr;
  SCBlock* entry = nullptr;
  SCOperand* result = nullptr;
};

// A subroutine of one block: `width` temporaries (each read at the end, so
// all are live together) built from `arg`, summed into its result.
Sub MakeSubroutine(ProgramBuilder& p, SCOperand* arg, int width, const std::function<void(SCBlock*)>& body = {}) {
  Sub s;
  s.entry = p.cfg->NewBlock();
  s.fn = ArenaMake<FuncRegion>(p.arena, s.entry, s.entry);
  p.cfg->regions.PushBack(s.fn);
  s.entry->region = s.fn;
  SCBlock* saved = p.cur;
  p.cur = s.entry;
  std::vector<SCOperand*> temps;
  for (int k = 0; k < width; ++k) temps.push_back(D(p.Vec(O::v_mul_f32, {arg, nullptr}, {static_cast<float>(k + 3)})));
  SCOperand* sum = temps[0];
  for (int k = 1; k < width; ++k) sum = D(p.Vec(O::v_add_f32, {sum, temps[static_cast<size_t>(k)]}));
  // A scalar of its own takes a low scalar register too.
  SCOperand* one = D(p.Scalar(O::s_mov_b32, nullptr, 0x3f800000u));
  s.result = D(p.Vec(O::v_add_f32, {sum, one}));
  if (body) {
    // The exit is a block of its own that the body may fill (a nested call).
    body(s.entry);
  }
  p.cur = saved;
  return s;
}

// Ends the current block with a call of `s`; the return block follows.
SCBlock* CallFrom(ProgramBuilder& p, SCBlock* site, const Sub& s) {
  SCBlockSetCallTarget(site, s.fn, -1);
  SCBlock* back = p.Block(site->region);
  SCBlockAddEdge(site, back);
  return back;
}

SCInst* CallReturn(ProgramBuilder& p, SCOperand* value) {
  SCInst* r = p.f.Def(K::VirtualVector, O::callrtn);
  r->SetSrcOperand(0, value, p.f.C());
  return p.Emit(r);
}

std::map<SCExportKey, SCExportLanes> RunOnce(ProgramBuilder& p, bool physical, std::string* error) {
  SCWaveInterpreter run(p.cfg, ~0ull);
  if (physical) run.UsePhysicalFiles();
  run.SetInput(p.laneInput->GetDstOperand(0), Lanes());
  if (!run.RunWave()) *error = run.Error();
  return run.Exports();
}

struct Shape {
  const char* name;
  std::function<void(ProgramBuilder&)> build;
};

// main: a, b, c live across the calls; the subroutines' temporaries take
// the low registers a colouring of their own would give them.
const Shape kShapes[] = {
    {"one site",
     [](ProgramBuilder& p) {
       SCOperand* a = D(p.Vec(O::v_add_f32, {D(p.laneFloat), nullptr}, {1.0f}));
       SCOperand* b = D(p.Vec(O::v_mul_f32, {D(p.laneFloat), nullptr}, {2.0f}));
       Sub s = MakeSubroutine(p, a, 6);
       p.cur = CallFrom(p, p.cur, s);
       SCOperand* r = D(CallReturn(p, s.result));
       p.Export(0, {a, b, r, r});
     }},
    {"two sites",
     [](ProgramBuilder& p) {
       SCOperand* a = D(p.Vec(O::v_add_f32, {D(p.laneFloat), nullptr}, {1.0f}));
       SCOperand* b = D(p.Vec(O::v_mul_f32, {D(p.laneFloat), nullptr}, {2.0f}));
       Sub s = MakeSubroutine(p, a, 5);
       p.cur = CallFrom(p, p.cur, s);
       SCOperand* r1 = D(CallReturn(p, s.result));
       SCOperand* c = D(p.Vec(O::v_add_f32, {r1, b}));
       // A scalar live across the second call.
       SCOperand* k = D(p.Scalar(O::s_mov_b32, nullptr, 0x40400000u));
       p.cur = CallFrom(p, p.cur, s);
       SCOperand* r2 = D(CallReturn(p, s.result));
       p.Export(0, {a, b, c, D(p.Vec(O::v_add_f32, {r2, k}))});
     }},
    {"nested",
     [](ProgramBuilder& p) {
       SCOperand* a = D(p.Vec(O::v_add_f32, {D(p.laneFloat), nullptr}, {1.0f}));
       SCOperand* b = D(p.Vec(O::v_mul_f32, {D(p.laneFloat), nullptr}, {2.0f}));
       SCBlock* mainCur = p.cur;
       Sub inner = MakeSubroutine(p, a, 4);
       Sub outer;
       outer = MakeSubroutine(p, b, 3, [&](SCBlock* entry) {
         // The outer subroutine calls the inner one and adds its result.
         SCBlock* back = p.cfg->NewBlock();
         back->region = entry->region;
         SCBlockSetCallTarget(entry, inner.fn, -1);
         SCBlockAddEdge(entry, back);
         static_cast<FuncRegion*>(entry->region)->exit = back;
         p.cur = back;
       });
       // The outer body's exit block reads the inner result.
       SCBlock* outerExit = outer.fn->exit;
       p.cur = outerExit;
       SCOperand* fromInner = D(CallReturn(p, inner.result));
       outer.result = D(p.Vec(O::v_add_f32, {fromInner, outer.result}));
       p.cur = CallFrom(p, mainCur, outer);
       SCOperand* r = D(CallReturn(p, outer.result));
       p.Export(0, {a, b, r, a});
     }},
};

TEST(SCRegisterAllocatorCalls, ProgramsWithCallsRunEqualAfterAllocation) {
  for (const Shape& shape : kShapes) {
    for (const uint32_t vectors : {256u, 24u, 14u}) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(vectors) + " VGPRs");
      ProgramBuilder p;
      shape.build(p);
      p.Finish();
      LowerToWaveForm(p);
      const std::string before = SCListProgram(p.cfg);
      std::string error;
      const auto expected = RunOnce(p, false, &error);
      ASSERT_EQ(error, "") << before;
      const AllocationResult r = Allocate(p.f, p.cfg, 104, vectors);
      ASSERT_EQ(r.status, 0) << before;
      const std::string after = SCListProgram(p.cfg);
      std::string problem;
      EXPECT_TRUE(SCValidatePostAllocation(p.cfg, &problem)) << problem << "\n" << after;
      const auto got = RunOnce(p, true, &error);
      EXPECT_EQ(error, "") << after;
      EXPECT_TRUE(got == expected) << before << "\n" << after;
      // Nothing virtual is left, the call links included.
      for (DListNode* n = p.cfg->blocks.head.next; n != p.cfg->blocks.End(); n = n->next) {
        for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) {
          for (uint32_t d = 0; d < i->DstCount(); ++d) {
            const SCOperand* o = i->GetDstOperand(d);
            EXPECT_FALSE(o && (o->kind == K::VirtualScalar || o->kind == K::VirtualVector)) << after;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

template <class F>
void ForEachInst(SCCFG* cfg, F f) {
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) f(static_cast<SCBlock*>(n), i);
  }
}

const Shape& ShapeNamed(const std::string& name) {
  for (const Shape& s : kShapes) {
    if (name == s.name) return s;
  }
  return kShapes[0];
}

// Every called subroutine is linked, the first one listed too: each call
// writes its link where the callee's return reads it, and the callee keeps
// that register to itself.
TEST(SCRegisterAllocatorCalls, EveryCalledSubroutineIsLinked) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    ProgramBuilder p;
    shape.build(p);
    p.Finish();
    LowerToWaveForm(p);
    ASSERT_EQ(Allocate(p.f, p.cfg, 104, 14).status, 0);
    const std::string after = SCListProgram(p.cfg);
    int calls = 0;
    ForEachInst(p.cfg, [&](SCBlock* b, SCInst* call) {
      if (call->opcode != O::call) return;
      ++calls;
      ASSERT_NE(b->callTarget, nullptr);
      const SCBlock* exit = b->callTarget->exit;
      const SCInst* ret = exit->LastInst();
      ASSERT_EQ(ret->opcode, O::ret) << after;
      const SCOperand* link = D(call);
      const SCOperand* read = ret->GetSrcOperand(0);
      ASSERT_EQ(link->kind, K::Sgpr) << after;
      EXPECT_EQ(read->kind, K::Sgpr) << after;
      EXPECT_EQ(link->number, read->number) << after;
      EXPECT_EQ(link->number % 2, 0) << after;
      // The callee's own computations leave the link alone (a nested
      // call's link and the restore after it may reuse it: it is saved).
      for (DListNode* n = p.cfg->blocks.head.next; n != p.cfg->blocks.End(); n = n->next) {
        auto* cb = static_cast<SCBlock*>(n);
        if (SCBlockEnclosingFunction(cb) != b->callTarget) continue;
        for (SCInst* i = cb->FirstInst(); i; i = SCBlock::Next(i)) {
          const SCOperand* d = i->GetDstOperand(0);
          if (!d || d->kind != K::Sgpr || i->opcode == O::phi || i->opcode == O::call || (i->flags & kSCInstCopy)) continue;
          const int32_t dwords = (d->size + 3) / 4;
          EXPECT_FALSE(d->number < link->number + 2 && link->number < d->number + dwords) << after;
        }
      }
    });
    EXPECT_GE(calls, 1);
  }
}

// With one call site the callee still gets a phi of the link, so the link
// has a register of the callee's; callee results land in their callrtn's
// register; saved values go to registers the callee never writes and come
// back after the return.
TEST(SCRegisterAllocatorCalls, LinkageShape) {
  ProgramBuilder p;
  ShapeNamed("one site").build(p);
  p.Finish();
  LowerToWaveForm(p);
  ASSERT_EQ(Allocate(p.f, p.cfg, 104, 14).status, 0);
  const std::string after = SCListProgram(p.cfg);
  SCBlock* site = nullptr;
  ForEachInst(p.cfg, [&](SCBlock* b, SCInst* i) {
    if (i->opcode == O::call) site = b;
  });
  ASSERT_NE(site, nullptr);
  SCBlock* callee = site->callTarget->entry;
  SCBlock* back = SCBlockSuccessor(site, 0);
  ASSERT_EQ(callee->FirstInst()->opcode, O::phi) << after;
  EXPECT_EQ(D(callee->FirstInst())->number, D(site->LastInst())->number);
  std::set<int32_t> calleeWrites;
  for (SCInst* i = callee->FirstInst(); i; i = SCBlock::Next(i)) {
    if (D(i) && D(i)->kind == K::Vgpr) calleeWrites.insert(D(i)->number);
  }
  // Saves: moves right before the call into registers the callee leaves.
  std::map<int32_t, int32_t> savedFrom;  // save register -> saved register
  for (SCInst* i = site->LastInst(); i; i = static_cast<SCInst*>(i->previous)) {
    if (i == site->LastInst() || (i->opcode == O::merge && (i->flags & kSCInstNoCode))) continue;
    if (i->opcode != O::v_mov_b32) break;
    EXPECT_EQ(calleeWrites.count(D(i)->number), 0u) << after;
    savedFrom[D(i)->number] = i->GetSrcOperand(0)->number;
  }
  EXPECT_EQ(savedFrom.size(), 2u) << after;  // a and b
  // The return block: the result into callrtn's register, then restores.
  int restores = 0;
  for (SCInst* i = back->FirstInst(); i; i = SCBlock::Next(i)) {
    if (i->opcode == O::callrtn) {
      EXPECT_EQ(D(i)->number, i->GetSrcOperand(0)->number) << after;
      break;
    }
    if (i->opcode != O::v_mov_b32) continue;
    auto it = savedFrom.find(i->GetSrcOperand(0)->number);
    if (it == savedFrom.end()) continue;
    EXPECT_EQ(D(i)->number, it->second) << after;
    ++restores;
  }
  EXPECT_EQ(restores, 2) << after;
}

// A chain of subroutines each calling the next: every level saves its
// values outside everything below it, so a deep chain runs out of registers
// and ends in code 3; a shallow one links and runs equal. Either way the
// link walk stays bounded.
TEST(SCRegisterAllocatorCalls, DeepCallChainsLinkOrEndInCode3) {
  for (const int depth : {2, 8, 64, 400}) {
    SCOPED_TRACE(depth);
    ProgramBuilder p;
    SCOperand* a = D(p.Vec(O::v_add_f32, {D(p.laneFloat), nullptr}, {1.0f}));
    SCBlock* mainCur = p.cur;
    std::vector<Sub> subs(static_cast<size_t>(depth));
    for (int i = depth - 1; i >= 0; --i) {
      const bool innermost = i == depth - 1;
      Sub& s = subs[static_cast<size_t>(i)];
      s = MakeSubroutine(p, a, 2, [&](SCBlock* entry) {
        if (innermost) return;
        SCBlock* back = p.cfg->NewBlock();
        back->region = entry->region;
        SCBlockSetCallTarget(entry, subs[static_cast<size_t>(i + 1)].fn, -1);
        SCBlockAddEdge(entry, back);
        static_cast<FuncRegion*>(entry->region)->exit = back;
      });
      if (innermost) continue;
      p.cur = s.fn->exit;
      SCOperand* below = D(CallReturn(p, subs[static_cast<size_t>(i + 1)].result));
      s.result = D(p.Vec(O::v_add_f32, {below, s.result}));
    }
    p.cur = CallFrom(p, mainCur, subs[0]);
    p.Export(0, {a, D(CallReturn(p, subs[0].result))});
    p.Finish();
    LowerToWaveForm(p);
    std::string error;
    const auto expected = RunOnce(p, false, &error);
    ASSERT_EQ(error, "");
    const AllocationResult r = Allocate(p.f, p.cfg, 104, 256);
    if (depth <= 8) {
      EXPECT_EQ(r.status, 0);
    }
    if (r.status != 0) {
      EXPECT_EQ(r.status, kSCStatusOutOfRegisters);
      continue;
    }
    const auto got = RunOnce(p, true, &error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(got == expected);
  }
}

// What call linkage cannot place ends the compile with code 3: a recursive
// subroutine, and a program with calls that would have to spill.
TEST(SCRegisterAllocatorCalls, UnlinkableCallsEndInCode3) {
  {
    SCOPED_TRACE("recursion");
    ProgramBuilder p;
    SCOperand* a = D(p.Vec(O::v_add_f32, {D(p.laneFloat), nullptr}, {1.0f}));
    SCBlock* mainCur = p.cur;
    Sub s = MakeSubroutine(p, a, 2, [&](SCBlock* entry) {
      SCBlock* back = p.cfg->NewBlock();
      back->region = entry->region;
      SCBlockSetCallTarget(entry, static_cast<FuncRegion*>(entry->region), -1);
      SCBlockAddEdge(entry, back);
      static_cast<FuncRegion*>(entry->region)->exit = back;
    });
    p.cur = CallFrom(p, mainCur, s);
    p.Export(0, {D(CallReturn(p, s.result))});
    p.Finish();
    LowerToWaveForm(p);
    EXPECT_EQ(Allocate(p.f, p.cfg, 104, 256).status, kSCStatusOutOfRegisters);
  }
  {
    SCOPED_TRACE("spilling");
    ProgramBuilder p;
    ShapeNamed("one site").build(p);
    p.Finish();
    LowerToWaveForm(p);
    EXPECT_EQ(Allocate(p.f, p.cfg, 104, 5).status, kSCStatusOutOfRegisters);
  }
}

}  // namespace
}  // namespace orv::sc::testing
