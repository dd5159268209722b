// The fixture of the texture, gradient and scratch rule tests: the shared
// IR fixture on a bare linked CFG with scratch addressing on, whose
// snapshots also hold the memory offset word.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/scratch_rules.h"
#include "sc/core/simplify/tests/ir_fixture.h"

namespace orv::sc::texture_test {

constexpr uint32_t kCap1 = 0x2, kCap7 = 0x80, kCap8 = 0x100;

struct Fixture : ir_test::IrFixture {
  Fixture() : IrFixture({.offsetWord = true}) { Option(Option::ScratchAddressFolding); }

  IRInst* Op(uint32_t opcode, std::initializer_list<IRInst*> sources, uint32_t mask = kWriteAll) {
    IRInst* inst = IrFixture::Op(opcode, sources);
    builder.SetWriteMask(inst, mask);
    return inst;
  }
  // A scratch access reading `address` at channel x.
  IRInst* Access(IRInst* address, uint32_t opcode = IrOp::IrScratchLoad) {
    IRInst* access = Op(opcode, {Value(), address});
    access->SetOperandSwizzle(2, 0);
    return access;
  }
};

}  // namespace orv::sc::texture_test
