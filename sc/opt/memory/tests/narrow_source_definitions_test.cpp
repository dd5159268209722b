/*
 * Checks on one small graph that the pass cuts a definition's write mask to the channels UAV
 * stores read, leaving definitions with other readers whole.
 */
#include <gtest/gtest.h>

#include "sc/opt/memory/memory_passes.h"
#include "sc/opt/memory/tests/memory_fixture.h"

namespace orv::sc::testing {
namespace {

struct Narrowing : MemoryFixture {};

TEST_F(Narrowing, DefinitionsOnlyUavAccessesReadKeepTheChannelsTheyRead) {
  IRInst* value = Unknown();
  IRInst* stored = build.Create(IrOp::IrAddFloat, {value, value});
  IRInst* shared = build.Create(IrOp::IrMulFloat, {value, value});
  IRInst* address = build.Create(IrOp::IrAddInt, {value, value});
  for (IRInst* def : {stored, shared, address}) build.SetResultLocation(def, def->id, 0);
  UavStore(0, address, stored, 0x5);  // x and z
  // This store reads only x, so judging by stores alone would narrow the product to 0x1.
  UavStore(0, At(3), shared, 0x1);
  Export(shared);
  NarrowSourceDefinitions(cfg);
  ExpectValid();
  EXPECT_EQ(WrittenBits(stored), 0x5u);
  EXPECT_EQ(WrittenBits(address), 0x1u);  // the address is read in x
  EXPECT_EQ(WrittenBits(shared), 0xfu);   // the export reads it too
  // Its readers are arithmetic, so it stays whole though two of them were narrowed.
  EXPECT_EQ(WrittenBits(value), 0xfu);
}

}  // namespace
}  // namespace orv::sc::testing
