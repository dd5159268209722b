// The interpreter the optimiser tests compare programs with: channel forms,
// plain and linked form, and memory in program order.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "sc/core/regs/vreg.h"
#include "sc/ilreader/tests/il_translate_fixture.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

uint32_t B(float f) { return std::bit_cast<uint32_t>(f); }

// One block of straight-line code between entry and exit.
struct Straight : OptFixture {
  Block* body = Plain();
  Straight() {
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  IRInst* Export(IRInst* v) { return Keep(build.Create(IrOp::IrExportFloat, {v})); }
  std::string Run(const std::map<const IRInst*, Word4>& inputs = {}) {
    IrInterpreter run(cfg);
    for (const auto& [inst, v] : inputs) run.SetInput(inst, v);
    const std::string trace = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    return trace;
  }
};

// Each form's export for one input x in every channel, as the opcode folds.
TEST(IrInterpreter, ChannelFormsFoldAsTheirOpcodes) {
  enum class Form { Clamp, ShiftDown, ShiftUp, NegAbs, Select, PartialWrite };
  struct Case {
    Form form;
    float x;
    std::string want;
  };
  const Case cases[] = {
      {Form::Clamp, 0.75f, "e 3f800000 3f800000 3f800000 3f800000 "},  // 1.5 clamped
      {Form::Clamp, -1.0f, "e 0 0 0 0 "},
      {Form::ShiftDown, 3.0f, "e 40400000 40400000 40400000 40400000 "},  // (x + x) / 2
      {Form::ShiftUp, 1.0f, "e 40800000 40800000 40800000 40800000 "},    // (x + x) * 2
      {Form::NegAbs, 2.0f, "e c0000000 c0000000 c0000000 c0000000 "},     // -|x| + 0
      {Form::Select, -0.0f, "e 3f800000 3f800000 3f800000 3f800000 "},    // -0.0 >= 0
      {Form::Select, -1.0f, "e 40000000 40000000 40000000 40000000 "},
      // x written, y-w kept from the previous value (the input x, y, z, w).
      {Form::PartialWrite, 1.0f, "e 40000000 40000000 40400000 40800000 "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(k.form) << " x " << k.x);
    Straight f;
    IRInst* x = f.build.Create(IrOp::IrLoadInterp);
    IRInst* zero = f.Const(0);
    IRInst* one = f.Const(B(1.0f));
    IRInst* two = f.Const(B(2.0f));
    IRInst* r = nullptr;
    switch (k.form) {
      case Form::Clamp:
        r = f.build.Create(IrOp::IrMulFloat, {x, two});
        r->clamp = 1;
        break;
      case Form::ShiftDown:
      case Form::ShiftUp:
        r = f.build.Create(IrOp::IrAddFloat, {x, x});
        r->outputShift = k.form == Form::ShiftDown ? -1 : 1;
        break;
      case Form::NegAbs:
        r = f.build.Create(IrOp::IrAddFloat, {x, zero});
        f.build.SetModifiers(r, 1, true, true);
        break;
      case Form::Select: r = f.build.Create(IrOp::IrCndGEFloat, {x, one, two}); break;
      case Form::PartialWrite:
        r = f.build.Create(IrOp::IrAddFloat, {x, one});
        f.build.SetWriteMask(r, kWriteX);
        r->SetPredicate(x, true, f.c);
        break;
    }
    f.Export(r);
    Word4 in{B(k.x), B(k.x), B(k.x), B(k.x)};
    if (k.form == Form::PartialWrite) in = {B(1.0f), B(2.0f), B(3.0f), B(4.0f)};
    EXPECT_EQ(f.Run({{x, in}}), k.want);
  }
}

// Plain form reads registers: a partial write keeps the register's other
// channels, a later full write replaces them.
TEST(IrInterpreter, PlainFormReadsRegistersInProgramOrder) {
  Straight f;
  f.cfg->flags[0] &= ~kCfgLinkedMode;
  VRegInfo* r0 = VregFindOrCreate(f.c, 0, 1, 0);
  VRegInfo* r1 = VregFindOrCreate(f.c, 0, 2, 0);
  IRInst* in = f.build.Create(IrOp::IrLoadInterp);
  f.build.SetResult(in, r0, kWriteAll);
  f.build.Create(IrOp::IrAddFloat, r0, kWriteY, {{r0}, {r0}});  // y doubles
  f.Keep(f.build.Create(IrOp::IrExportFloat, nullptr, kWriteAll, {{r0}}));
  f.build.Create(IrOp::IrMovFloat, r1, kWriteAll, {{r0, PackChannels(3, 2, 1, 0)}});
  f.build.Create(IrOp::IrMovFloat, r0, kWriteAll, {{r1}});
  f.Keep(f.build.Create(IrOp::IrExportFloat, nullptr, kWriteAll, {{r0}}));
  EXPECT_EQ(f.Run({{in, {B(1.0f), B(2.0f), B(3.0f), B(4.0f)}}}),
            "e 3f800000 40800000 40400000 40800000 e 40800000 40400000 40800000 3f800000 ");
}

// A translated output write names the IL output but is bound to the value
// register its export reads: the plain run follows the binding (it read 0
// for every export before), the partial write included.
TEST(IrInterpreter, PlainFormExportsReadWhatTheOutputWritesBind) {
  IlTranslateFixture p;
  ASSERT_EQ(p.Translate("dcl_output_generic o0\ndcl_output_generic o1\n"
                        "dcl_literal l9, 0x3f800000, 0x3f800000, 0x3f800000, 0x3f800000\n"
                        "mov r1, l9\nadd r2, r1, r1\nmov o1, r1\nmov o0, r2\nmov o1.y, r2\n",
                        "il_vs_2_0"),
            0);
  EXPECT_EQ(IrInterpreter(p.cfg).Run(),
            "e 40000000 40000000 40000000 40000000 e 3f800000 40000000 3f800000 3f800000 ")
      << p.Listing();
}

// Loads read what the last write in program order left, whatever the chain
// link names; LDS atomics give the old word; every write is recorded.
TEST(IrInterpreter, MemoryIsReadInProgramOrderNotThroughChainLinks) {
  Straight f;
  IRInst* a0 = f.Const(0);
  IRInst* a1 = f.Const(1);
  IRInst* five = f.Const(5);
  IRInst* seven = f.Const(7);
  IRInst* first = f.Keep(f.build.Create(IrOp::IrScratchStore, {five, a0}));
  first->SetOperandNumKindRaw(0, 1, 63);
  f.build.SetWriteMask(first, kWriteX);
  IRInst* second = f.Keep(f.build.Create(IrOp::IrScratchStore, {seven, a0}));
  second->SetOperandNumKindRaw(0, 1, 63);
  f.build.SetWriteMask(second, kWriteX);
  // The load's chain link names the first store.
  IRInst* load = f.build.Create(IrOp::IrScratchLoad, {first, a0});
  load->SetOperandNumKindRaw(1, 1, 63);
  load->SetOperandSwizzle(1, 0);  // x everywhere
  f.Export(load);
  IRInst* uav = f.Keep(f.build.Create(IrOp::IrUavStore, {seven, a1}));
  uav->SetResourceId(1);
  IRInst* other = f.build.Create(IrOp::IrUavLoad, {a1, a1});
  other->SetResourceId(0);  // another UAV: nothing written there
  f.Export(other);
  f.Keep(f.build.Create(IrOp::IrLDSWrite, {a1, five}));
  IRInst* old = f.Keep(f.build.Create(IrOp::IrLDSReadAdd, {a1, seven}));
  f.Export(old);
  f.Export(f.build.Create(IrOp::IrLDSRead, {a1}));
  IrInterpreter run(f.cfg);
  EXPECT_EQ(run.Run(),
            "s0:3f0001[0].0=5 s0:3f0001[0].0=7 e 7 7 7 7 s2:1[1].0=7 s2:1[1].1=7 s2:1[1].2=7 s2:1[1].3=7 e 0 0 0 0 "
            "s1:0[1].0=5 s1:0[1].0=c e 5 5 5 5 e c c c c ");
  EXPECT_TRUE(run.Unsupported().empty());
  EXPECT_EQ(run.MemoryImage(), "0:3f0001[0].0=7 1:0[1].0=c 2:1[1].0=7 2:1[1].1=7 2:1[1].2=7 2:1[1].3=7 ");
}

// Dead-code removal turns a tracked atomic whose reader dies into its
// non-returning form: the LDS write, and so the trace, stays.
TEST(IrInterpreter, SeesAnAtomicThatLosesItsWrite) {
  Straight f;
  IRInst* a = f.Const(2);
  IRInst* v = f.Const(3);
  IRInst* atomic = f.Keep(f.build.Create(IrOp::IrLDSReadAdd, {a, v}));
  f.build.SetResultLocation(atomic, 0, 90);
  f.build.Create(IrOp::IrProjection, {atomic});  // the old value, read by nothing
  f.Export(f.build.Create(IrOp::IrLDSRead, {a}));
  const std::string before = f.Run();
  EXPECT_EQ(before, "s1:0[2].0=3 e 3 3 3 3 ");
  RemoveUnusedInstructions(f.cfg, false);
  f.ExpectValid();
  EXPECT_EQ(atomic->Opcode(), IrOp::IrLDSAdd);
  ASSERT_EQ(f.Run(), before);
  // Without it the LDS word stays 0: the comparison catches that.
  f.cfg->UntrackInstruction(atomic);
  atomic->Remove(true, f.c, true);
  EXPECT_NE(f.Run(), before);
}

}  // namespace
}  // namespace orv::sc::testing
