// Early exits turned into flags: the flattened program computes what the
// program with the exits computed, on every input, and stays valid.
#include "sc/opt/flatten_early_returns.h"

#include <gtest/gtest.h>

#include "sc/opt/tests/flag_programs.h"

namespace orv::sc::testing {
namespace {

// Every input combination: the same traces, no exit left.
template <class Build>
void ExpectSameResults(Build build, int inputs) {
  ExpectSameTraces(build, inputs, [](Program& after) {
    FlattenEarlyReturns(after.cfg);
    EXPECT_TRUE(after.cfg->earlyExits.empty());
    for (Block* b = after.cfg->FirstBlock(); b; b = after.cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
        EXPECT_NE(i->Opcode(), IrOp::IrDynamicReturn);
        EXPECT_NE(i->Opcode(), IrOp::IrDynamicReturnSwitch);
      }
  });
}

TEST(FlattenEarlyReturns, ReturnsFromSwitchCasesSkipTheRestOfTheFunction) {
  // switch: case in0 { o1 = in1; return } else case in2 { o1 = in3; return }
  // else { default }; o1 = in4; end of function; o2 = in5.
  ExpectSameResults([](Program& p) {
    p.Plain();
    IfHeader* c0 = p.If(0, true);
    p.Out(1, 1);
    p.Exit(IrOp::IrDynamicReturn);
    p.Else(c0);
    IfHeader* c1 = p.If(2, true);
    p.Out(1, 3);
    p.Exit(IrOp::IrDynamicReturn);
    p.Else(c1);
    p.EndIf(c1);
    p.EndIf(c0);
    p.Out(1, 4);
    p.EndFunction();
    p.Out(2, 5);
  }, 6);
}

TEST(FlattenEarlyReturns, ReturnInsideAnIfInsideALoop) {
  // loop { o1 = in9; if in0 { if in1 { return } o2 = in2 }
  //        o7 = o8; o8 = in9; break when o7 (the second round); o4 = in4 }
  // o5 = in5; end; o6 = in0
  ExpectSameResults([](Program& p) {
    p.Plain();
    LoopHeader* l = p.Loop();
    p.Out(1, 9);
    IfHeader* a = p.If(0);
    IfHeader* b = p.If(1);
    p.Exit(IrOp::IrDynamicReturn);
    p.EndIf(b);
    p.Out(2, 2);
    p.EndIf(a);
    p.Move(p.cursor, 7, 8);
    p.Out(8, 9);
    p.BreakIf(l, 7);
    p.Out(4, 4);
    p.EndLoop(l);
    p.Out(5, 5);
    p.EndFunction();
    p.Out(6, 0);
  }, 6);
}

TEST(FlattenEarlyReturns, TwoReturnsLeaveOneLoopThroughOneGuard) {
  // loop { if in0 { return } o1 = in9; if in1 { return } o2 = in2;
  //        o7 = o8; o8 = in9; break when o7 } o5 = in3; end
  ExpectSameResults([](Program& p) {
    p.Plain();
    LoopHeader* l = p.Loop();
    IfHeader* a = p.If(0);
    p.Exit(IrOp::IrDynamicReturn);
    p.EndIf(a);
    p.Out(1, 9);
    IfHeader* b = p.If(1);
    p.Exit(IrOp::IrDynamicReturn);
    p.EndIf(b);
    p.Out(2, 2);
    p.Move(p.cursor, 7, 8);
    p.Out(8, 9);
    p.BreakIf(l, 7);
    p.EndLoop(l);
    p.Out(5, 3);
    p.EndFunction();
  }, 4);
}

TEST(FlattenEarlyReturns, NestedReturnsAndASwitchBreak) {
  // if in0 { if in1 { o1 = in2; return } else { o2 = in3 } o3 = in4 ;
  //          case in5 { if in2 { break out of the case } o4 = in3 } }
  // o5 = in1; end; o6 = in2
  ExpectSameResults([](Program& p) {
    p.Plain();
    IfHeader* a = p.If(0);
    IfHeader* b = p.If(1);
    p.Out(1, 2);
    p.Exit(IrOp::IrDynamicReturn);
    p.Else(b);
    p.Out(2, 3);
    p.EndIf(b);
    p.Out(3, 4);
    IfHeader* cs = p.If(5, true);
    IfHeader* inner = p.If(2);
    p.Exit(IrOp::IrDynamicReturnSwitch);
    p.EndIf(inner);
    p.Out(4, 3);
    p.EndIf(cs);
    p.EndIf(a);
    p.Out(5, 1);
    p.EndFunction();
    p.Out(6, 2);
  }, 6);
}

}  // namespace
}  // namespace orv::sc::testing
