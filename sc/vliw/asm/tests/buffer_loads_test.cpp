// Buffer loads and immediate-constant loads: vertex-fetch words reading as
// many bytes as the components written, from offset 0 of their buffer.
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/compile_request.h"
#include "sc/core/sc_interface.h"
#include "sc/core/simplify/scratch_rules.h"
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
  // One layout: the assembler's offsets are the CFG's.
  EXPECT_EQ(f.c->cfg->ScratchBufferOffset(1), 4);
  EXPECT_EQ(f.c->cfg->ScratchBufferOffset(2), 6);
  EXPECT_EQ(out.scratchRegisters, 6u);  // the client sizes the space from its record
  f.c->request = saved;
}

// Accesses the space cannot serve fail the compile: an undeclared buffer, a
// constant element past its buffer.
TEST(ScratchMemory, AccessesOutsideTheSpaceFail) {
  struct Case {
    const char* name;
    int32_t status;
    void (*build)(ScratchFixture&);
  };
  const Case cases[] = {
      {"undeclared buffer", 13, [](ScratchFixture& f) { f.Store(3, f.IntLiteral(0)); }},
      {"element past the buffer", 6, [](ScratchFixture& f) { f.Store(1, f.IntLiteral(2)); }},
  };
  for (const Case& k : cases) {
    ScratchFixture f;
    k.build(f);
    f.Export(kKindColour, 0, f.value);
    EXPECT_EQ(f.Assemble(), k.status) << k.name;
  }
}

// A store of a run of registers is one word whose burst writes register
// r + k to element base + k: the run's registers must follow one another
// and its last element stay inside the buffer. An element offset the store
// carries besides its address moves the base.
TEST(ScratchMemory, RunsOfRegistersGoOutAsOneBurst) {
  struct Case {
    const char* name;
    uint32_t element;
    int32_t second, third;  // registers of the run's further sources
    int32_t status;
  };
  const Case cases[] = {
      {"consecutive", 0, 2, 3, 0},
      {"last element past the buffer", 2, 2, 3, 6},
      {"registers out of order", 0, 3, 2, 13},
  };
  for (const Case& k : cases) {
    ScratchFixture f;
    IRInst* more[2] = {f.Input(k.second), f.Input(k.third)};
    IRInst* s = f.Store(0, f.IntLiteral(k.element));
    s->SetOperandNumKind(3, 0, ScratchFixture::kKindScratch, f.c);
    for (uint32_t i = 0; i < 2; ++i) {
      s->SetSource(4 + i, more[i], true, f.c);
      s->SetOperandSwizzle(4 + i, kIdentitySwizzle);
    }
    s->sourceCount = 5;
    s->OpWord(kWordScratchStoreBurst) = 2;
    f.Export(kKindColour, 0, f.value);
    ASSERT_EQ(f.Assemble(), k.status) << k.name;
    if (k.status != 0) continue;
    const auto w = f.Word(0);
    EXPECT_EQ(f.Get(EncField::ExpBurstCnt, w), 2u);
    EXPECT_EQ(f.Get(EncField::ExpRwGpr, w), 1u);
    EXPECT_EQ(f.Get(EncField::ExpArrayBase, w), 0u);
  }
  ScratchFixture f;
  IRInst* s = f.Store(1, f.index);
  s->OpWord(kWordAddressKind) = kLoadStoreOffsetKind;
  s->OpWord(kWordMemoryOffset) = 1;
  f.Export(kKindColour, 0, f.value);
  ASSERT_EQ(f.Assemble(), 0);
  EXPECT_EQ(f.Get(EncField::ExpArrayBase, f.Word(0)), 5u);  // buffer 1 at 4, plus 1
  EXPECT_EQ(f.Get(EncField::ExpBurstCnt, f.Word(0)), 0u);
}

// The CF words read their element from channel x of the index register. An
// index in another channel is copied into x of a register above every
// register of the program (the inputs hold 1 and 2 here: register 3), by an
// ALU word just before the memory word; an index already in x is read in
// place. No register left under the GPR count fails with the register status.
TEST(ScratchMemory, IndexOutsideChannelXIsCopiedIntoChannelX) {
  struct Case {
    uint32_t storeChannel, loadChannel;
    int32_t gprs;
    int32_t status;
    uint32_t copies;  // ALU words copying an index
  };
  const Case cases[] = {
      {0, 0, 64, 0, 0},
      {1, 0, 64, 0, 1},
      {2, 3, 64, 0, 2},
      {1, 1, 4, 0, 2},
      {1, 1, 3, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.storeChannel << "/" << k.loadChannel << " gprs " << k.gprs);
    ScratchFixture f;
    f.target.gprCount = k.gprs;
    IRInst* s = f.Store(0, f.index);
    s->SetOperandSwizzle(2, k.storeChannel);
    IRInst* l = f.Load(2, 0, f.index);
    l->SetOperandSwizzle(2, k.loadChannel);
    f.Export(kKindColour, 0, l);
    ASSERT_EQ(f.Assemble(), k.status);
    if (k.status != 0) continue;
    f.ExpectClean();
    uint32_t copies = 0;
    for (const auto& w : f.AluWords()) {
      if (f.Get(EncField::AluInst2, w) != 25 || f.Get(EncField::AluSrc0Sel, w) != 2) continue;
      EXPECT_EQ(f.Get(EncField::AluDstGpr, w), 3u);
      EXPECT_EQ(f.Get(EncField::AluDstChan, w), 0u);
      EXPECT_EQ(f.Get(EncField::AluWriteMask, w), 1u);
      ++copies;
    }
    EXPECT_EQ(copies, k.copies);
    // The write, then the read, each indexed by the copy or in place.
    std::vector<uint32_t> indexGprs;
    CodeStream& cf = f.as->Cf();
    for (uint32_t i = 0; i < cf.size(); ++i)
      if (f.Get(EncField::ExpCfInst, cf.at(i)) == 36) indexGprs.push_back(f.Get(EncField::ExpIndexGpr, cf.at(i)));
    const std::vector<uint32_t> expected = {k.storeChannel == 0 ? 2u : 3u, k.loadChannel == 0 ? 2u : 3u};
    EXPECT_EQ(indexGprs, expected);
    if (k.copies > 0) {
      EXPECT_GE(f.cfg->outputFacts.highestWrittenRegister, 3);
    }
  }
}

// On the later generations a scratch read is a memory-read fetch word that
// takes its element from any channel, after a WAIT_ACK when the program
// writes memory; plain revisions read through the buffer-form CF word.
// Constant elements land in ARRAY_BASE.
TEST(ScratchMemory, LaterGenerationsReadThroughFetchWords) {
  struct Case {
    bool later;
    uint32_t channel;
    bool constant;
  };
  for (const Case& k : {Case{true, 0, false}, Case{true, 2, false}, Case{true, 0, true}, Case{false, 0, false}}) {
    SCOPED_TRACE(::testing::Message() << k.later << " channel " << k.channel << " constant " << k.constant);
    ScratchFixture f;
    if (k.later) f.UseLaterGeneration();
    f.Store(1, f.IntLiteral(1));
    IRInst* l = f.Load(5, 0, k.constant ? f.IntLiteral(3) : f.index, Mask(true, true, true, false));
    l->SetOperandSwizzle(2, k.channel);
    f.Export(kKindColour, 0, l);
    ASSERT_EQ(f.Start(), 0);
    ASSERT_EQ(f.c->RunArmed([&] { f.as->EmitScratchLoad(l, 0, f.c); }), 0);
    if (!k.later) {
      EXPECT_FALSE(f.as->FetchPending());  // the CF word is out already
      continue;
    }
    ASSERT_TRUE(f.as->FetchPending());
    // The program writes memory: the read waits for the acknowledgements.
    CodeStream& cf = f.as->Cf();
    ASSERT_GT(cf.size(), 0u);
    EXPECT_EQ(f.Get(EncField::CfInst, cf.at(cf.size() - 1)), 26u);
    const uint32_t* w = f.as->PendingFetchWord();
    EXPECT_EQ(f.Get(EncField::MemInst, w), 2u);
    EXPECT_EQ(f.Get(EncField::MemKind, w), 0u);
    EXPECT_EQ(f.Get(EncField::MemIndexed, w), k.constant ? 0u : 1u);
    EXPECT_EQ(f.Get(EncField::MemSrcGpr, w), k.constant ? 0u : 2u);
    EXPECT_EQ(f.Get(EncField::MemSrcSelX, w), k.channel);
    EXPECT_EQ(f.Get(EncField::MemArrayBase, w), k.constant ? 3u : 0u);
    EXPECT_EQ(f.Get(EncField::MemArraySize, w), 5u);
    EXPECT_EQ(f.Get(EncField::MemDstGpr, w), 5u);
    EXPECT_EQ(f.Get(EncField::MemDstSelW, w), 7u);
    EXPECT_EQ(f.Get(EncField::MemDataFormat, w), 35u);
  }
}

}  // namespace
}  // namespace orv::sc::vliw::testing
