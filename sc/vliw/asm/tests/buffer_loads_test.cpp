// Buffer loads and immediate-constant loads: vertex-fetch words reading as
// many bytes as the components written, from offset 0 of their buffer.
#include "sc/vliw/asm/tests/asm_fixture.h"

namespace orv::sc::vliw::testing {
namespace {

TEST(BufferLoads, FetchWordsNameTheirBufferAndSize) {
  struct Case {
    uint32_t opcode;
    uint32_t buffer;  // resource field
    uint32_t mask;
    uint32_t bufferId;
    uint32_t bytes;
  };
  const Case cases[] = {
      {IrOp::IrLdBuffer, 3, kXyzw, 3, 16},
      {IrOp::IrLdBuffer, 200, Mask(true, true, true, false), 200, 12},
      {IrOp::IrLdBuffer, 0, Mask(false, true, false, false), 0, 8},
      {IrOp::IrImmedConstLoad, 0, Mask(true, false, false, false), 143, 4},
  };
  for (const Case& k : cases) {
    AsmProgramFixture f(0);
    f.target.megaFetch = true;
    IRInst* index = f.Input(0);
    IRInst* v = f.Op(k.opcode, 4, k.mask, {{index, 0}});
    v->OpWord(kWordFetchResource) = k.buffer;
    f.Export(kKindPosition, 0, v);
    ASSERT_EQ(f.Start(), 0);
    ASSERT_EQ(f.Translate(), 0) << k.opcode;
    const uint32_t* w = f.as->Fetch().at(0);
    EXPECT_EQ(f.Get(EncField::VtxBufferId, w), k.bufferId);
    EXPECT_EQ(f.Get(EncField::VtxOffset, w), 0u);
    EXPECT_EQ(f.Get(EncField::VtxMegaFetchCount, w) + 1, k.bytes);
    EXPECT_EQ(f.Get(EncField::VtxFetchType, w), 2u);
    ASSERT_EQ(f.Finish(), 0);
    f.ExpectClean();
  }
}

// A buffer index the 8-bit field cannot hold fails with the resource status.
TEST(BufferLoads, BufferIndexThatDoesNotFitFails) {
  AsmProgramFixture f(0);
  IRInst* index = f.Input(0);
  IRInst* v = f.Op(IrOp::IrLdBuffer, 4, kXyzw, {{index, 0}});
  v->OpWord(kWordFetchResource) = 256;
  f.Export(kKindPosition, 0, v);
  EXPECT_EQ(f.Assemble(), 5);
}

}  // namespace
}  // namespace orv::sc::vliw::testing
