// Scratch buffers moved into the registers left free before allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

#include "sc/core/arena_bits.h"
#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/compile_request.h"
#include "sc/core/opcodes/ir_opcodes.h"

namespace orv::sc::testing {
namespace {

// The register limits in these tests follow from this count: a buffer of 8 still fits with 116
// registers in use, because 116 + 8 + 4 = 128.
constexpr int32_t kGprs = 128;

// Builds entry -> body -> exit with one scratch buffer, number 0, and a chip and request that
// permit promotion. Tests mark registers as used, append accesses to the body and then run the
// promotion, so each refusal case only has to spoil one condition.
struct PromoteFixture : CfgFixture {
  IrBuilder build{c};
  Block* body;
  StageRecord stage{};
  CompileRequest request{};
  IRInst* buffer = nullptr;

  explicit PromoteFixture(uint32_t size = 8) {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    // The override has to be in place before InitRegisterPools, which sizes the register classes
    // from it.
    static_cast<TestChip*>(c->chip)->numGprsOverride = kGprs;
    c->chip->flagWord |= 0x8000;
    request.current = &stage;
    c->request = &request;
    cfg->InitRegisterPools();
    buffer = NewScratchMemInit(cfg, cfg->AllocScratchBuffer(), 0);
    cfg->SetScratchBufferSize(buffer, size);
    build.SetInsertPoint(body);
  }
  // The request is a member and is destroyed before the CfgFixture base, so the compiler's pointer
  // to it is cleared first.
  ~PromoteFixture() { c->request = nullptr; }

  void Use(std::initializer_list<int32_t> registers) {
    for (int32_t r : registers) cfg->MarkRegisterUsed(r);
  }
  void UseBelow(int32_t n) {
    for (int32_t r = 0; r < n; ++r) cfg->MarkRegisterUsed(r);
  }
  IRInst* Literal(uint32_t v) {
    const uint32_t values[] = {v};
    return build.Constant(values);
  }
  // A store of `data` into slot `index` (an instruction holding the slot).
  IRInst* Store(IRInst* data, IRInst* index) {
    IRInst* s = build.Create(IrOp::IrScratchStore);
    s->SetOperandNumKind(0, buffer->ops[0].number, kKindScratchBuffer, c);
    s->SetSource(1, data, true, c);
    s->SetSource(2, index, true, c);
    s->SetOperandNumKind(3, buffer->ops[0].number, kKindScratchBuffer, c);
    s->SetSource(3, buffer, true, c);
    return s;
  }
  IRInst* Load(IRInst* index) {
    IRInst* l = build.Create(IrOp::IrScratchLoad);
    // Adding the instruction id to 500 keeps the result number above the 128 physical registers.
    l->SetOperandNumKind(0, 500 + l->id, 0, c);
    l->SetOperandNumKind(1, buffer->ops[0].number, kKindScratchBuffer, c);
    l->SetSource(1, buffer, true, c);
    l->SetSource(2, index, true, c);
    return l;
  }
  // A promoted register must be both marked used and withdrawn from allocation. Registers marked
  // through Use or UseBelow get only the first of these from the fixture.
  bool Taken(int32_t r) const { return !cfg->IsRegisterFree(r) && !cfg->IsAllocatable(r); }
};

TEST(ScratchPromotion, StoresAndLoadsBecomeMovesThroughFixedRegisters) {
  PromoteFixture f;
  f.UseBelow(10);
  IRInst* data = f.Literal(42);
  IRInst* store = f.Store(data, f.Literal(3));
  IRInst* load = f.Load(f.Literal(3));
  IRInst* reader = f.build.Create(IrOp::IrMovFloat, {load});

  EXPECT_TRUE(f.cfg->PromoteScratchToRegisters());
  EXPECT_EQ(store->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(store->ops[0].kind, 0u);
  EXPECT_EQ(store->ops[0].number, 13);  // the run starts at the first free register
  EXPECT_TRUE(store->TestFlag(6));
  // The slot and buffer sources are dropped; only the data is left to move.
  EXPECT_EQ(store->sourceCount, 1);
  EXPECT_EQ(store->GetSourceInst(1), data);

  EXPECT_EQ(load->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(load->sourceCount, 1);
  // The load itself stays as a move, and a new IrLoadTemp placed directly before it reads the
  // fixed register: 10 + slot 3 = 13.
  IRInst* read = load->GetSourceInst(1);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Opcode(), IrOp::IrLoadTemp);
  EXPECT_EQ(read->ops[0].number, 13);
  EXPECT_TRUE(read->TestFlag(6));
  EXPECT_EQ(f.body->NextInst(read), load);
  EXPECT_EQ(reader->GetSourceInst(1), load);  // readers keep their link
  // The run covers the whole buffer, registers 10 to 17, and not just the accessed slot; 18 is
  // past its end.
  for (int32_t r = 10; r < 18; ++r) EXPECT_TRUE(f.Taken(r)) << r;
  EXPECT_TRUE(f.cfg->IsRegisterFree(18));
}

// A buffer of 8 needs 12 registers above those in use (4 stay clear).
TEST(ScratchPromotion, ABufferNeedsItsSizeAndFourRegistersAboveThoseInUse) {
  // With 116 in use, 116 + 12 = 128 just fits; with 117 the sum is 129, and both the store and
  // register 117 must be left alone.
  for (const auto& [used, promoted] : {std::pair{116, true}, std::pair{117, false}}) {
    PromoteFixture f;
    f.UseBelow(used);
    IRInst* store = f.Store(f.Literal(1), f.Literal(0));
    EXPECT_EQ(f.cfg->PromoteScratchToRegisters(), promoted) << used;
    EXPECT_EQ(store->Opcode() == IrOp::IrMovFloat, promoted) << used;
    EXPECT_EQ(f.Taken(used), promoted) << used;
  }
}

// The run is the first free one of the buffer's size, not the count of
// registers in use: a hole too small is passed over.
TEST(ScratchPromotion, TheRunIsTheFirstFreeOneOfTheBuffersSize) {
  PromoteFixture f(4);
  // The hole at 2 to 4 has three registers, one short of the four needed, so the run starts at 11
  // and slot 2 lands in 13.
  f.Use({0, 1, 5, 6, 7, 8, 9, 10});
  IRInst* store = f.Store(f.Literal(1), f.Literal(2));
  EXPECT_TRUE(f.cfg->PromoteScratchToRegisters());
  EXPECT_EQ(store->ops[0].number, 2 + 11);
  EXPECT_TRUE(f.cfg->IsRegisterFree(2));

  // With a size of 3 the same hole fits exactly, so slot 2 lands in 2 + 2 = 4.
  PromoteFixture g(3);
  g.Use({0, 1, 5, 6, 7, 8});
  IRInst* fits = g.Store(g.Literal(1), g.Literal(2));
  EXPECT_TRUE(g.cfg->PromoteScratchToRegisters());
  EXPECT_EQ(fits->ops[0].number, 4);
}

// Accesses of several buffers interleaved: each moves into its own run, in
// buffer order, and a buffer with a computed slot keeps all its accesses.
TEST(ScratchPromotion, InterleavedBuffersEachTakeTheirOwnRun) {
  PromoteFixture f(2);
  f.UseBelow(10);
  IRInst* first = f.buffer;
  IRInst* kept = NewScratchMemInit(f.cfg, f.cfg->AllocScratchBuffer(), 0);
  f.cfg->SetScratchBufferSize(kept, 2);
  IRInst* second = NewScratchMemInit(f.cfg, f.cfg->AllocScratchBuffer(), 0);
  f.cfg->SetScratchBufferSize(second, 2);
  // Store and Load address whatever the buffer member points to, so switching it interleaves
  // accesses to three buffers.
  auto on = [&](IRInst* buffer) { f.buffer = buffer; };
  on(second);
  IRInst* s2 = f.Store(f.Literal(5), f.Literal(1));
  on(first);
  IRInst* s1 = f.Store(f.Literal(6), f.Literal(0));
  on(kept);
  // The slot comes from a move and not directly from a literal, so it counts as computed even
  // though the moved value is 0.
  IRInst* computed = f.Store(f.Literal(7), f.build.Create(IrOp::IrMovFloat, {f.Literal(0)}));
  // This slot is a literal, yet the load must stay: moving only some accesses would split the
  // buffer's contents between memory and registers.
  IRInst* keptLoad = f.Load(f.Literal(1));
  on(second);
  IRInst* l2 = f.Load(f.Literal(1));
  on(first);
  IRInst* l1 = f.Load(f.Literal(0));

  EXPECT_TRUE(f.cfg->PromoteScratchToRegisters());
  EXPECT_EQ(s1->ops[0].number, 10);  // first buffer: registers 10-11
  EXPECT_EQ(l1->GetSourceInst(1)->ops[0].number, 10);
  EXPECT_EQ(s2->ops[0].number, 13);  // second buffer: 12-13
  EXPECT_EQ(l2->GetSourceInst(1)->ops[0].number, 13);
  EXPECT_EQ(computed->Opcode(), IrOp::IrScratchStore);
  EXPECT_EQ(keptLoad->Opcode(), IrOp::IrScratchLoad);
  // The kept buffer takes no registers, so the second run follows the first directly and ends at
  // 13.
  EXPECT_TRUE(f.cfg->IsRegisterFree(14));
}

// Each case leaves the buffer in memory.
TEST(ScratchPromotion, BuffersThatCannotMoveStayInMemory) {
  struct Case {
    const char* what;
    void (*set)(PromoteFixture&);
  };
  // The first slot past the end is 8, as the buffer holds slots 0 to 7. The settings are changed
  // after the fixture is built, so they must still be honoured when the promotion runs.
  const Case cases[] = {
      {"slot past the end", [](PromoteFixture& f) { f.Store(f.Literal(1), f.Literal(8)); }},
      {"computed slot",
       [](PromoteFixture& f) { f.Load(f.build.Create(IrOp::IrMovFloat, {f.Load(f.Literal(0))})); }},
      {"kept by the client",
       [](PromoteFixture& f) {
         f.stage.keepScratchBuffers = 1;
         f.Store(f.Literal(1), f.Literal(0));
       }},
      {"chip without the trade",
       [](PromoteFixture& f) {
         f.c->chip->flagWord &= ~0x8000u;
         f.Store(f.Literal(1), f.Literal(0));
       }},
      {"owned by the allocator",
       [](PromoteFixture& f) {
         BitVectorSet(f.cfg->allocatorScratchBuffers[0], 0);
         f.Store(f.Literal(1), f.Literal(0));
       }},
  };
  for (const Case& k : cases) {
    PromoteFixture f;
    k.set(f);
    EXPECT_FALSE(f.cfg->PromoteScratchToRegisters()) << k.what;
    // No register is in use in these cases, so a run claimed by mistake would begin at register 0.
    EXPECT_TRUE(f.cfg->IsRegisterFree(0)) << k.what;
    // An IrLoadTemp left in the body would mean that a load was rewritten before the buffer was
    // refused.
    for (IRInst* i = f.body->FirstInst(); i; i = f.body->NextInst(i))
      EXPECT_NE(i->Opcode(), IrOp::IrLoadTemp) << k.what;
  }
}

// The load reaches the buffer through a phi of the store and the declaration. Once the slots are
// fixed registers there is no buffer state left to merge, so the phi is removed and the load reads
// the register the store writes.
TEST(ScratchPromotion, PhisOfTheBufferGo) {
  PromoteFixture f;
  IRInst* store = f.Store(f.Literal(1), f.Literal(0));
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  phi->SetOperandNumKind(0, f.buffer->ops[0].number, kKindScratchBuffer, f.c);
  f.build.AppendSource(phi, store);
  f.build.AppendSource(phi, f.buffer);
  IRInst* load = f.build.Create(IrOp::IrScratchLoad);
  load->SetOperandNumKind(0, 900, 0, f.c);
  load->SetSource(1, phi, true, f.c);
  load->SetSource(2, f.Literal(0), true, f.c);
  EXPECT_TRUE(f.cfg->PromoteScratchToRegisters());
  for (IRInst* i = f.body->FirstInst(); i; i = f.body->NextInst(i)) EXPECT_NE(i, phi);
  EXPECT_EQ(load->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(load->GetSourceInst(1)->ops[0].number, store->ops[0].number);
}

}  // namespace
}  // namespace orv::sc::testing
