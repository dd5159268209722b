// Scratch-buffer accesses for the promotion tests, built at the builder's
// insertion point: index constants 1 and 2, an index computed from them,
// the value the stores write, and stores and loads of a buffer's register
// (kind 63) at an index.
#pragma once

#include <cstdint>

#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/vreg.h"

namespace orv::sc::testing {

struct ScratchAccesses {
  IrBuilder& build;
  Compiler* c;
  IRInst* i1 = nullptr;
  IRInst* i2 = nullptr;
  IRInst* computed = nullptr;
  VRegInfo* value = nullptr;
  IRInst* def = nullptr;  // the move that defines `value`

  ScratchAccesses(IrBuilder& b, Compiler* compiler) : build(b), c(compiler) {
    const uint32_t one[] = {1, 1, 1, 1}, two[] = {2, 2, 2, 2};
    i1 = build.Constant(one);
    i2 = build.Constant(two);
    VRegInfo* computedReg = FreshTemporary(c);
    computed = build.Create(IrOp::IrAddInt);
    build.SetResult(computed, computedReg, kWriteAll);
    build.LinkSource(computed, 1, i1);
    build.LinkSource(computed, 2, i2);
    value = FreshTemporary(c);
    def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, value, kWriteAll);
    build.LinkSource(def, 1, i1);
  }

  IRInst* Store(int32_t buffer, IRInst* index) {
    IRInst* s = build.Create(IrOp::IrScratchStore);
    build.SetResult(s, VregFindOrCreate(c, 63, buffer, 0), kWriteAll);
    build.SetSourceReg(s, 1, {value, kIdentitySwizzle});
    build.LinkSource(s, 2, index, 0);
    return s;
  }
  IRInst* Load(int32_t buffer, IRInst* index) {
    IRInst* l = build.Create(IrOp::IrScratchLoad);
    build.SetResult(l, FreshTemporary(c), kWriteAll);
    build.SetSourceReg(l, 1, {VregFindOrCreate(c, 63, buffer, 0), kIdentitySwizzle});
    build.LinkSource(l, 2, index, 0);
    return l;
  }
};

}  // namespace orv::sc::testing
