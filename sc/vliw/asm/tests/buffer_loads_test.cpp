// Buffer loads and immediate-constant loads: vertex-fetch words reading as
// many bytes as the components written, from offset 0 of their buffer.
#include "sc/core/compile_request.h"
#include "sc/core/sc_interface.h"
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

// Scratch buffers share one space at running offsets (buffer 0: 4
// registers, buffer 1: 2). Writes and reads are buffer-form CF words at a
// constant element or at the one channel x of an index register names;
// the space's size bounds every access.
struct ScratchFixture : AsmProgramFixture {
  ScratchFixture() : AsmProgramFixture(1) {
    Buffer(0, 4);
    Buffer(1, 2);
    value = Input(1);
    index = Input(2);
  }
  void Buffer(int32_t n, uint32_t size) {
    IRInst* init = Op(IrOp::IrMemInit, n, kXyzw, {});
    init->ops[0].kind = kKindScratch;
    init->OpWord(13) = size;
  }
  IRInst* IntLiteral(uint32_t v) {
    IRInst* k = Literal({0.0f});
    SetConstComponent(k, 0, 0, v);
    return k;
  }
  IRInst* Store(int32_t buffer, IRInst* element, uint32_t mask = kXyzw) {
    IRInst* s = Op(IrOp::IrScratchStore, buffer, mask, {{value, kIdentitySwizzle}, {element, 0}});
    s->ops[0].kind = kKindScratch;
    return s;
  }
  IRInst* Load(int32_t reg, int32_t buffer, IRInst* element, uint32_t mask = kXyzw) {
    IRInst* l = Op(IrOp::IrScratchLoad, reg, mask, {{nullptr, 0}, {element, 0}});
    l->SetOperandNumKindRaw(1, buffer, kKindScratch);
    return l;
  }
  // CF word i of the finished program.
  std::pair<uint32_t, uint32_t> Word(uint32_t i) const {
    const auto image = Image();
    return {image.words[2 * i], image.words[2 * i + 1]};
  }
  static constexpr uint32_t kKindScratch = 63;
  IRInst* value;
  IRInst* index;
};

TEST(ScratchMemory, WritesAndReadsAtTheirBuffersOffsets) {
  ScratchFixture f;
  SCCompileOutput out{};
  CompileRequest request{};
  for (SCCompileOutput*& o : request.outputs) o = &out;
  const CompileRequest* saved = f.c->request;
  f.c->request = &request;
  f.Store(1, f.IntLiteral(1));                               // word 0
  f.Store(0, f.index, Mask(true, true, false, false));       // word 1
  IRInst* read = f.Load(5, 0, f.index, Mask(true, true, true, false));  // word 2
  IRInst* direct = f.Load(6, 1, f.IntLiteral(0));            // word 3
  IRInst* sum = f.Op(IrOp::IrAddFloat, 7, kXyzw, {{read, kIdentitySwizzle}, {direct, kIdentitySwizzle}});
  f.Export(kKindColour, 0, sum);
  ASSERT_EQ(f.Assemble(), 0);
  f.ExpectClean();
  if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
  struct Expect {
    uint32_t word, type, base, indexGpr, rwGpr, mask;
  };
  const Expect expect[] = {
      {0, 0, 5, 0, 1, 0xF},  // direct write: buffer 1 starts at 4
      {1, 1, 0, 2, 1, 0x3},  // indexed write of x and y
      {2, 3, 0, 2, 5, 0x7},  // indexed read
      {3, 2, 4, 0, 6, 0xF},  // direct read
  };
  for (const Expect& e : expect) {
    const auto w = f.Word(e.word);
    EXPECT_EQ(f.Get(EncField::ExpCfInst, w), 36u) << e.word;
    EXPECT_EQ(f.Get(EncField::ExpType, w), e.type) << e.word;
    EXPECT_EQ(f.Get(EncField::ExpArrayBase, w), e.base) << e.word;
    EXPECT_EQ(f.Get(EncField::ExpIndexGpr, w), e.indexGpr) << e.word;
    EXPECT_EQ(f.Get(EncField::ExpRwGpr, w), e.rwGpr) << e.word;
    EXPECT_EQ(f.Get(EncField::ExpCompMask, w), e.mask) << e.word;
    EXPECT_EQ(f.Get(EncField::ExpArraySize, w), 5u) << e.word;
    EXPECT_EQ(f.Get(EncField::ExpElemSize, w), 3u) << e.word;
  }
  EXPECT_EQ(f.target.scratchTotal, 6);
  EXPECT_EQ(f.target.scratchSize, 6);
  EXPECT_EQ(out.scratchRegisters, 6u);  // the client sizes the space from its record
  f.c->request = saved;
}

// Accesses the space cannot serve fail the compile: an undeclared buffer, a
// constant element past its buffer, an index that is not in channel x.
TEST(ScratchMemory, AccessesOutsideTheSpaceFail) {
  struct Case {
    const char* name;
    int32_t status;
    void (*build)(ScratchFixture&);
  };
  const Case cases[] = {
      {"undeclared buffer", 13, [](ScratchFixture& f) { f.Store(3, f.IntLiteral(0)); }},
      {"element past the buffer", 6, [](ScratchFixture& f) { f.Store(1, f.IntLiteral(2)); }},
      {"index in channel y", 13,
       [](ScratchFixture& f) {
         IRInst* s = f.Store(0, f.index);
         s->SetOperandSwizzle(2, 1);
       }},
  };
  for (const Case& k : cases) {
    ScratchFixture f;
    k.build(f);
    f.Export(kKindColour, 0, f.value);
    EXPECT_EQ(f.Assemble(), k.status) << k.name;
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
