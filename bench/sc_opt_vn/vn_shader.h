// The generated shader the value-numbering benchmarks number: a chain of
// n blocks of ten register-form instructions each (adds, multiplies and
// moves over 32 registers, repeated expressions, a masked write every 9),
// and the walk in dominator order that numbers it with option 7.
#pragma once

#include <cstdint>

#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/regs/vreg.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/vn/number_instruction.h"
#include "sc/opt/vn/value_tables.h"

namespace orv::bench {

using namespace orv::sc;
using namespace orv::sc::testing;

// Builds the chain in its constructor and numbers it in Walk, both on the fixture's compiler and
// graph. The seed is fixed, so a given block count yields the same program each time. Between the
// two steps callers compute dominators, since Walk follows domChildren, and open a value-numbering
// session.
struct Shader : CfgFixture {
  IrBuilder build{c};
  explicit Shader(int blocks) {
    for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMovFloat})
      c->chip->GetOpcodeCapTable()[op].words[0] |= 0x3;
    SetOption(c, Option::ValueSimplification);
    uint32_t seed = 12345;
    // The shift drops the generator's low bits, whose short cycles would show in the % 32 register
    // picks.
    auto rnd = [&]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    Block* prev = entry;
    for (int b = 0; b < blocks; ++b) {
      Block* block = Plain();
      AddEdge(prev, block);
      build.SetInsertPoint(block);
      for (int k = 0; k < 10; ++k) {
        const uint32_t op = k % 3 == 0 ? IrOp::IrMulFloat : k % 3 == 1 ? IrOp::IrAddFloat : IrOp::IrMovFloat;
        VRegInfo* out = VregFindOrCreate(c, 0, static_cast<int32_t>(rnd() % 32), 0);
        VRegInfo* a = VregFindOrCreate(c, 0, static_cast<int32_t>(rnd() % 32), 0);
        // Drawn for moves too, which read only a, so every instruction uses three draws.
        VRegInfo* s = VregFindOrCreate(c, 0, static_cast<int32_t>(rnd() % 32), 0);
        // The count runs across blocks: block 0 masks k = 0 and 9, block 1 only k = 8 (instruction
        // 18).
        const uint32_t mask = (b * 10 + k) % 9 == 0 ? 0x01010000u : 0;
        if (op == IrOp::IrMovFloat) {
          build.Create(op, out, mask, {{a}});
        } else {
          build.Create(op, out, mask, {{a}, {s}});
        }
      }
      prev = block;
    }
    AddEdge(prev, exit);
  }
  void Walk(Block* b) {
    VnSession& s = VnSession::Of(c);
    s.PushScope();
    for (IRInst* i = b->FirstInst(); i;) {
      // Fetched before numbering, which may remove i; a gone i is not read again.
      IRInst* next = b->NextInst(i);
      CurrentValue* v = CurrentValue::MakeFull(i, c);
      const bool gone = NumberInstruction(cfg, v);
      if (!gone && i->GetOperandReg(0) && DefinesTrackedValue(i)) b->RecordDef(i->GetOperandReg(0), v);
      i = next;
    }
    // Children come before the pops, so dominated blocks still see this block's values; on a chain
    // the recursion deepens with each block.
    for (uint32_t k = 0; k < b->domChildren.size; ++k) Walk(reinterpret_cast<Block*>(b->domChildren.data[k]));
    s.PopScope();
    b->PopDefs();
  }
};

}  // namespace orv::bench
