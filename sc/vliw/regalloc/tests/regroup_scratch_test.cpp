// Scratch accesses regrouped at the first failed attempt: which loads sink
// below stores, which stores rise, and the pairs that keep their order
// because they may touch the same element.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sc/core/cfg/scratch_buffers.h"
#include "sc/core/cfg/tests/cfg_fixture.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/core/simplify/scratch_rules.h"
#include "sc/vliw/regalloc/interference.h"
#include "sc/vliw/regalloc/regalloc.h"

namespace orv::sc::testing {
namespace {

struct RegroupFixture : CfgFixture {
  IrBuilder build{c};
  Block* body;
  IRInst* bufferA;
  IRInst* bufferB;
  int32_t nextReg = 100;

  RegroupFixture() {
    cfg->flags[0] = kCfgLinkedMode | kCfgUseLists;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    c->chip->flagWord |= kChipFlagSpilling;
    bufferA = NewScratchMemInit(cfg, cfg->AllocScratchBuffer(), 0);
    cfg->SetScratchBufferSize(bufferA, 8);
    bufferB = NewScratchMemInit(cfg, cfg->AllocScratchBuffer(), 8);
    cfg->SetScratchBufferSize(bufferB, 8);
    build.SetInsertPoint(body);
  }
  IRInst* Linked(IRInst* inst) {
    inst->SetFlag(0);
    return inst;
  }
  IRInst* Element(uint32_t v) {
    const uint32_t values[] = {v};
    return Linked(build.Constant(values));
  }
  // A value in a register (an unknown element when used as an index).
  IRInst* Value() {
    IRInst* v = Linked(build.Create(IrOp::IrMovFloat));
    v->SetOperandNumKind(0, nextReg++, 0, c);
    return v;
  }
  IRInst* Store(IRInst* buffer, IRInst* data, IRInst* index) {
    IRInst* s = Linked(build.Create(IrOp::IrScratchStore));
    s->SetOperandNumKind(0, buffer->ops[0].number, kKindScratchBuffer, c);
    s->SetSource(1, data, true, c);
    s->SetSource(2, index, true, c);
    s->SetOperandNumKind(3, buffer->ops[0].number, kKindScratchBuffer, c);
    s->SetSource(3, buffer, true, c);
    return s;
  }
  IRInst* Load(IRInst* buffer, IRInst* index) {
    IRInst* l = Linked(build.Create(IrOp::IrScratchLoad));
    l->SetOperandNumKind(0, nextReg++, 0, c);
    l->SetOperandNumKind(1, buffer->ops[0].number, kKindScratchBuffer, c);
    l->SetSource(1, buffer, true, c);
    l->SetSource(2, index, true, c);
    return l;
  }
  void Run() {
    RegroupScratchAccesses(cfg, c);
  }
  std::vector<IRInst*> Order() const {
    std::vector<IRInst*> out;
    for (IRInst* i = body->FirstInst(); i; i = body->NextInst(i)) out.push_back(i);
    return out;
  }
  std::string Validate() {
    IrValidateOptions options;
    options.fragment = true;
    const IrReport report = ValidateIR(*cfg, options);
    return report.Ok() ? std::string() : report.Text();
  }
};

// A load followed by a store: the store goes first only where the two
// cannot touch the same element.
TEST(RegroupScratch, ALoadSinksBelowAStoreOnlyWhenTheyCannotAlias) {
  enum Index { kConst1, kConst2, kUnknown };
  const struct {
    const char* name;
    Index load, store;
    bool otherBuffer;
    uint32_t burst;  // registers the store writes past the first
    int32_t folded;  // a constant offset folded into the load
    bool swapped;
  } cases[] = {
      {"distinct constant elements", kConst1, kConst2, false, 0, 0, true},
      {"the same element", kConst1, kConst1, false, 0, 0, false},
      {"an unknown load element", kUnknown, kConst2, false, 0, 0, false},
      {"an unknown store element", kConst1, kUnknown, false, 0, 0, false},
      {"another buffer, unknown elements", kUnknown, kUnknown, true, 0, 0, true},
      {"an offset folded into the load reaching the element", kConst1, kConst2, false, 0, 1, false},
      {"a store run over the element", kConst2, kConst1, false, 1, 0, false},  // writes 1 and 2
      {"a store run ending before the element", kConst2, kConst1, false, 3, 3, true},  // 1..4, 5
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    RegroupFixture f;
    IRInst* one = f.Element(1);
    IRInst* two = f.Element(2);
    IRInst* unknown = f.Value();
    IRInst* data = f.Value();
    auto index = [&](Index i) { return i == kConst1 ? one : i == kConst2 ? two : unknown; };
    IRInst* load = f.Load(f.bufferA, index(k.load));
    if (k.folded) {
      load->OpWord(kWordAddressKind) = kLoadStoreOffsetKind;
      load->OpWord(kWordMemoryOffset) = static_cast<uint32_t>(k.folded);
    }
    IRInst* store = f.Store(k.otherBuffer ? f.bufferB : f.bufferA, data, index(k.store));
    store->OpWord(kWordScratchStoreBurst) = k.burst;
    IRInst* after = f.Value();
    f.Run();
    const std::vector<IRInst*> expected =
        k.swapped ? std::vector<IRInst*>{one, two, unknown, data, store, load, after}
                  : std::vector<IRInst*>{one, two, unknown, data, load, store, after};
    EXPECT_EQ(f.Order(), expected);
    EXPECT_EQ(f.Validate(), "");
  }
}

// A store never rises above the load whose value (or element) it reads.
TEST(RegroupScratch, AStoreReadingTheLoadStaysBelowIt) {
  RegroupFixture f;
  IRInst* load = f.Load(f.bufferA, f.Element(1));
  IRInst* store = f.Store(f.bufferB, load, f.Element(2));
  IRInst* load2 = f.Load(f.bufferA, f.Element(1));
  IRInst* store2 = f.Store(f.bufferB, f.Value(), load2);
  f.Run();
  EXPECT_TRUE(load->IsBefore(store));
  EXPECT_TRUE(load2->IsBefore(store2));
  EXPECT_EQ(f.Validate(), "");
}

// A run of loads then stores: every store goes above every load it cannot
// alias, and stays below the one it may.
TEST(RegroupScratch, StoresRiseAboveARunOfLoadsUpToAnAliasingOne) {
  RegroupFixture f;
  IRInst* e[6];
  for (uint32_t k = 0; k < 6; ++k) e[k] = f.Element(k);
  IRInst* v3 = f.Value();
  IRInst* v1 = f.Value();
  IRInst* l0 = f.Load(f.bufferA, e[0]);
  IRInst* l1 = f.Load(f.bufferA, e[1]);
  IRInst* l2 = f.Load(f.bufferA, e[2]);
  IRInst* s3 = f.Store(f.bufferA, v3, e[3]);
  IRInst* s1 = f.Store(f.bufferA, v1, e[1]);  // the element l1 reads
  f.Run();
  // s3 rises above all three loads, to its value; s1 above l2 only.
  EXPECT_EQ(f.body->NextInst(v3), s3);
  EXPECT_TRUE(s3->IsBefore(l0));
  EXPECT_TRUE(l1->IsBefore(s1));
  EXPECT_TRUE(s1->IsBefore(l2));
  EXPECT_EQ(f.Validate(), "");
}

// A store of a constant element rises to just after its value's group past
// unrelated work and loads of other elements, and the instruction after it
// starts a clause; a load of its element in between keeps it where it is.
TEST(RegroupScratch, AStoreRisesToItsValuesGroupUnlessAnAccessInBetweenMayAlias) {
  for (bool aliasing : {false, true}) {
    SCOPED_TRACE(aliasing ? "a load of the same element in between" : "nothing in between aliases");
    RegroupFixture f;
    IRInst* five = f.Element(5);
    IRInst* three = f.Element(3);
    IRInst* value = f.Value();
    value->SetFlag(2);  // grouped with the next
    IRInst* partner = f.Value();
    IRInst* work = f.Value();
    IRInst* load = f.Load(f.bufferA, aliasing ? five : three);
    IRInst* more = f.Value();
    IRInst* store = f.Store(f.bufferA, value, five);
    f.Run();
    if (aliasing) {
      EXPECT_EQ(f.Order(), (std::vector<IRInst*>{five, three, value, partner, work, load, more, store}));
    } else {
      EXPECT_EQ(f.Order(), (std::vector<IRInst*>{five, three, value, partner, store, work, load, more}));
      EXPECT_TRUE(work->TestFlag(10));
    }
    EXPECT_EQ(f.Validate(), "");
  }
}

// Only a constant element moves a store up, and only on chips that spill.
TEST(RegroupScratch, AStoreOfAnUnknownElementOrOnAChipWithoutSpillingStays) {
  for (bool spilling : {true, false}) {
    RegroupFixture f;
    if (!spilling) f.c->chip->flagWord &= ~kChipFlagSpilling;
    IRInst* one = f.Element(1);
    IRInst* value = f.Value();
    IRInst* work = f.Value();
    IRInst* unknownStore = f.Store(f.bufferA, value, f.Value());
    IRInst* constStore = f.Store(f.bufferB, value, one);
    f.Run();
    EXPECT_TRUE(work->IsBefore(unknownStore)) << spilling;
    EXPECT_EQ(f.body->NextInst(value) == constStore, spilling);
  }
}

}  // namespace
}  // namespace orv::sc::testing
