// Value numbers, counters, constant and channel tables, hashes and the
// record's key storage.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "sc/opt/vn/tests/vn_fixture.h"

namespace orv::sc::testing {
namespace {

// Entries are 16 * key + copy; equal keys hash alike, and many keys of
// another hash share a bucket (the high hash bits never choose one here).
uint32_t TableTestHash(Slot e) {
  const uint32_t key = static_cast<uint32_t>(e >> 4);
  return (key % 5) << 24 | (key % 3) | ((key / 15) % 4) << 2;
}
int TableTestEq(Slot a, Slot b) { return (a >> 4) == (b >> 4) ? 0 : -1; }

// The same for a windowed table (all these hashes name window 0) made to
// crowd: a long miss walk spreads its entries over every bucket, and the
// chains still answer as before.
TEST(VnTables, ChainsAnswerTheNewestEqualEntryThroughGrowthAndRemoval) {
  struct Case {
    bool windowed;
    Slot inserts;  // first round; the second makes two thirds as many
  };
  for (const Case& k : {Case{false, 300}, Case{true, 3000}}) {
    SCOPED_TRACE(k.windowed ? "windowed" : "plain");
    VnFixture f;
    f.c->EnsureArena(2);
    VnTable t;
    t.Init(f.c->arenas[2], TableTestEq, TableTestHash, 16, 0, 1, k.windowed);
    std::vector<std::pair<Slot, VnTable::Node*>> live;  // oldest first
    auto check = [&](const char* when) {
      for (Slot key = 0; key < 130; ++key) {
        Slot want = 0;
        for (const auto& [e, n] : live)
          if (e >> 4 == key) want = e;
        ASSERT_EQ(t.Lookup(key << 4), want) << when << ", key " << key;
      }
      ASSERT_EQ(t.Size(), live.size()) << when;
    };
    check("empty");
    for (Slot i = 0; i < k.inserts; ++i) {
      const Slot e = ((i * 37) % 120 + 1) << 4 | (i % 16);
      live.emplace_back(e, t.Insert(e));
    }
    check("after growing");
    // Scope removal: newest first.
    for (Slot i = 0; i < k.inserts / 3; ++i) {
      t.Unlink(live.back().second);
      live.pop_back();
    }
    check("after removing the newest");
    // Out of order: every third from the middle of chains, then the oldest.
    for (size_t i = live.size(); i-- > 0;)
      if (i % 3 == 1) {
        t.Unlink(live[i].second);
        live.erase(live.begin() + static_cast<ptrdiff_t>(i));
      }
    check("after removing from inside chains");
    for (Slot i = 0; i < 2 * k.inserts / 15; ++i) {
      t.Unlink(live.front().second);
      live.erase(live.begin());
    }
    check("after removing the oldest");
    for (Slot i = 0; i < 2 * k.inserts / 3; ++i) {
      const Slot e = ((i * 11) % 125 + 2) << 4 | (i % 16);
      live.emplace_back(e, t.Insert(e));
    }
    check("after inserting again");
    EXPECT_EQ(t.SpreadsForTesting(), k.windowed);
    while (!live.empty()) {
      t.Unlink(live.back().second);
      live.pop_back();
    }
    check("emptied");
  }
}

TEST(VnCounters, FirstValueIsFiveAndFirstConstantMinusThree) {
  VnFixture f;
  EXPECT_EQ(f.S().NewValueNumber(), 5);
  EXPECT_EQ(f.S().NewConstantNumber(), -3);
  f.S().ResetCounters();
  EXPECT_EQ(f.S().ValueCounter(), 4);
  EXPECT_EQ(f.S().ConstantCounter(), -2);
  EXPECT_EQ(f.S().ConstantValueNumber(F(2.0f))->vn, -3);
}

// The chip registers its constants once the session is installed: they take
// the first constant numbers, in its order, and the inline ones are marked
// as literals with their value.
TEST(VnChipConstants, RegisteredFirstAndInlineOnesMarked) {
  VnFixture f;
  f.Chip().config.constantValues = [](Compiler* c) {
    for (float v : {2.0f, 0.5f}) ChipConstantValue(F(v), c);
  };
  f.Chip().config.inlineConstants = [](Compiler* c) {
    ConstantVN* one = ChipInlineConstant(F(1.0f), c);
    EXPECT_EQ(ChipInlineConstant(F(1.0f), c), one);  // the same record, still marked
  };
  f.Reinstall();
  EXPECT_EQ(f.S().ConstantCount(), 3u);
  const struct {
    float value;
    int32_t vn;
    bool inlined;
  } want[] = {{2.0f, -3, false}, {0.5f, -4, false}, {1.0f, -5, true}};
  for (const auto& w : want) {
    const ConstantVN* k = f.S().ConstantValueNumber(F(w.value));
    SCOPED_TRACE(w.value);
    EXPECT_EQ(k->vn, w.vn);
    EXPECT_EQ(k->defKind, w.inlined ? kConstantInline : kConstantUnplaced);
    EXPECT_EQ(k->defValue, w.inlined ? F(w.value) : kUnknownConstant);
    EXPECT_EQ(k->defInst, nullptr);
  }
  EXPECT_EQ(f.S().NewConstantNumber(), -6);
}

// A registration that fails leaves no session behind: the former one (none
// here) is installed again, by either way of installing.
TEST(VnChipConstants, AFailedRegistrationRemovesTheSession) {
  VnFixture f;
  f.scoped.reset();
  f.Chip().config.inlineConstants = [](Compiler* c) { c->Fail(kStatusInternal, 7); };
  EXPECT_EQ(f.c->RunArmed([&] { ScopedValueNumbering s(f.c); }), kStatusInternal);
  EXPECT_EQ(f.c->valueNumbering, nullptr);
  EXPECT_EQ(f.c->RunArmed([&] { InstallValueNumbering(f.c); }), kStatusInternal);
  EXPECT_EQ(f.c->valueNumbering, nullptr);
  // Without a session there is nothing to register in.
  EXPECT_EQ(f.c->RunArmed([&] { ChipConstantValue(0, f.c); }), kStatusInternal);
}

TEST(VnConstants, EqualBitsShareOneRecordAndSignedZerosDiffer) {
  VnFixture f;
  ConstantVN* zero = f.S().ConstantValueNumber(0);
  ConstantVN* negZero = f.S().ConstantValueNumber(0x80000000u);
  EXPECT_NE(zero, negZero);
  EXPECT_NE(zero->vn, negZero->vn);
  EXPECT_EQ(f.S().ConstantValueNumber(0), zero);
  EXPECT_EQ(f.S().FindConstant(negZero->vn), negZero);
  EXPECT_EQ(f.S().ConstantCount(), 2u);
  EXPECT_EQ(zero->defChannel, 4);
  EXPECT_EQ(zero->defValue, kUnknownConstant);
}

TEST(VnChannels, GetChannelVnFindsTheExistingRecord) {
  VnFixture f;
  EXPECT_EQ(f.S().FindChannelVN(9), nullptr);
  ChannelVN* r = f.S().GetChannelVN(9);
  EXPECT_EQ(f.S().GetChannelVN(9), r);
  EXPECT_EQ(r->owner, nullptr);
  EXPECT_EQ(r->channel, -1);
  EXPECT_EQ(r->Facts().factD, 4);
  // 0 never matches in the table, not even another 0.
  f.S().GetChannelVN(0);
  EXPECT_EQ(f.S().FindChannelVN(0), nullptr);
}

TEST(VnHashes, MagnitudeOnly) {
  EXPECT_EQ(VnHash(5), VnHash(-5));
  EXPECT_NE(VnHash(5), VnHash(6));
  // Thomas Wang's hash of 1 (a fixed point of the reference).
  uint32_t h = 1;
  h = ~h + (h << 15);
  h ^= h >> 12;
  h *= 5;
  h ^= h >> 4;
  h *= 2057;
  h ^= h >> 16;
  EXPECT_EQ(VnHash(1), h);
  EXPECT_EQ(ConstantBitsHash(-262144), static_cast<uint32_t>(-262144) * 37u + static_cast<uint32_t>(-1));
}

struct ResultCase {
  int32_t a[4];
  int32_t b[4];
  bool equal;
};

TEST(VnResults, DontCareMatchesAnythingAndNumbersMustAgree) {
  VnFixture f;
  IRInst* i = f.Append(f.entry, IrOp::IrAddFloat);
  const ResultCase cases[] = {
      {{5, 6, 3, 3}, {5, 6, 7, 8}, true},
      {{5, 6, 7, 8}, {5, 6, 7, 8}, true},
      {{5, 6, 7, 8}, {5, 6, 7, 9}, false},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, true},  // results compare numbers; 0 is for expressions
  };
  for (const ResultCase& k : cases) {
    CurrentValue* a = CurrentValue::MakeFull(i, f.c);
    CurrentValue* b = CurrentValue::MakeFull(i, f.c);
    std::memcpy(a->result.vn, k.a, sizeof(k.a));
    std::memcpy(b->result.vn, k.b, sizeof(k.b));
    EXPECT_EQ(ResultEqual(a, b), k.equal) << k.a[2] << " " << k.b[2];
    b->key->resultNumber = 4;
    EXPECT_FALSE(ResultEqual(a, b)) << "result identity differs";
  }
}

// Probes with don't-care channels find results through a channel they name:
// results filed before the first such probe, results filed after it, and
// none a closed scope held.
TEST(VnResults, DontCareProbesSeeOnlyResultsOfOpenScopes) {
  VnFixture f;
  IRInst* i = f.Append(f.entry, IrOp::IrAddFloat);
  auto record = [&](std::initializer_list<int32_t> vn) {
    CurrentValue* v = CurrentValue::MakeFull(i, f.c);
    std::copy(vn.begin(), vn.end(), v->result.vn);
    return v;
  };
  VnSession& s = f.S();
  s.PushScope();
  CurrentValue* outer = record({10, 11, 12, 13});
  CurrentValue* older = record({10, 11, 14, 15});
  s.Insert(VnFamily::Results, older);
  s.Insert(VnFamily::Results, outer);
  EXPECT_EQ(s.Find(VnFamily::Results, record({10, 11, 3, 3})), outer) << "the newest equal result";
  EXPECT_EQ(s.Find(VnFamily::Results, record({3, 11, 14, 3})), older) << "through another channel";
  s.PushScope();
  CurrentValue* inner = record({20, 21, 22, 23});
  s.Insert(VnFamily::Results, inner);
  EXPECT_EQ(s.Find(VnFamily::Results, record({20, 3, 3, 3})), inner);
  EXPECT_EQ(s.Find(VnFamily::Results, record({3, 3, 22, 3})), inner);
  s.PopScope();
  EXPECT_EQ(s.Find(VnFamily::Results, record({20, 3, 3, 3})), nullptr);
  EXPECT_EQ(s.Find(VnFamily::Results, record({3, 3, 22, 3})), nullptr);
  EXPECT_EQ(s.Find(VnFamily::Results, record({10, 3, 3, 3})), outer);
  s.PopScope();
  EXPECT_EQ(s.Find(VnFamily::Results, record({10, 3, 3, 3})), nullptr);
}

// Scopes opened and closed in any order, several often closing in a run
// before the tables are used again (as a walk returns from a branch): a
// lookup finds exactly the newest equal result of the scopes still open,
// as a plain stack of scopes says, with and without don't-care channels on
// either side. The session ends with scopes closed and not yet taken out.
TEST(VnResults, LookupsSeeExactlyTheOpenScopesAfterRunsOfClosedOnes) {
  VnFixture f;
  IRInst* i = f.Append(f.entry, IrOp::IrAddFloat);
  VnSession& s = f.S();
  std::vector<std::vector<CurrentValue*>> open(1);  // level 0: outside any scope
  uint32_t seed = 7;
  auto rnd = [&](uint32_t n) { return (seed = seed * 1103515245u + 12345u, (seed >> 8) % n); };
  auto values = [&](CurrentValue* v, uint32_t dontCare) {
    for (uint32_t c = 0; c < 4; ++c)
      v->result.vn[c] = rnd(dontCare) == 0 ? kVnDontCare : 10 + static_cast<int32_t>(rnd(2));
  };
  uint32_t found = 0;
  for (uint32_t step = 0; step < 1500; ++step) {
    const uint32_t op = rnd(10);
    if (op < 2) {
      s.PushScope();
      open.emplace_back();
    } else if (op < 4) {
      // Up to three scopes close before the next use of the tables.
      for (uint32_t n = 1 + rnd(3); n-- > 0 && open.size() > 1;) {
        s.PopScope();
        open.pop_back();
      }
    } else if (op < 6) {
      CurrentValue* v = CurrentValue::MakeFull(i, f.c);
      values(v, step < 750 ? 1000 : 8);  // don't-care results only late
      s.Insert(VnFamily::Results, v);
      open.back().push_back(v);
    } else {
      CurrentValue* probe = CurrentValue::MakeFull(i, f.c);
      values(probe, 3);
      const CurrentValue* expected = nullptr;
      for (auto level = open.rbegin(); level != open.rend() && !expected; ++level)
        for (auto r = level->rbegin(); r != level->rend() && !expected; ++r)
          if (ResultEqual(*r, probe)) expected = *r;
      ASSERT_EQ(s.Find(VnFamily::Results, probe), expected) << "step " << step;
      found += expected != nullptr;
    }
  }
  EXPECT_GT(found, 100u) << "the lookups found results, not only misses";
  while (open.size() > 1) {
    s.PopScope();
    open.pop_back();
  }
}

TEST(VnRecords, ClearedRecordsStartFactDAtFour) {
  VnFixture f;
  f.c->EnsureArena(2);
  Arena* arena = f.c->arenas[2];
  ValueRecord r;
  std::memset(&r, 0x5a, sizeof(r));
  r.Clear();
  for (uint32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(r.vn[c], 0);
    EXPECT_EQ(r.Facts().factD[c], 4);
  }
  ValueRecord s;
  s.Clear();
  s.vn[2] = 17;
  s.NewFacts(arena).factA[2] = 3;
  s.recordWord = 9;
  r.CopyChannel(s, 2, arena);
  EXPECT_EQ(r.vn[2], 17);
  EXPECT_EQ(r.Facts().factA[2], 3);
  EXPECT_EQ(r.recordWord, 0) << "recordWord is not a channel field";
  // Facts are shared between copies, never written through one of them.
  ValueRecord t;
  t.Assign(r);
  t.NewFacts(arena).factB[2] = 5;
  EXPECT_EQ(r.Facts().factB[2], 0);
  EXPECT_EQ(t.Facts().factA[2], 3);
  r.CopyChannelAcross(r, 2, 0, arena);
  EXPECT_EQ(r.vn[0], 17);
  EXPECT_EQ(r.Facts().factA[0], 3);
  EXPECT_EQ(r.Facts().factD[0], 4);
}

TEST(VnKeys, SlotCountsAndSizeFollowTheHostLayout) {
  VnFixture f;
  // A move into an ORI register has an index slot; into a temporary not.
  IRInst* temp = f.Op(IrOp::IrMovFloat, f.Reg(1), {{f.Reg(2)}});
  IRInst* ori = f.Op(IrOp::IrMovFloat, f.Reg(3), {{f.Reg(2)}});
  ori->ops[0].kind = vnkind::kOri;
  EXPECT_EQ(CurrentValue::MakeFull(temp, f.c)->slotCount, 2u);
  CurrentValue* o = CurrentValue::MakeFull(ori, f.c);
  EXPECT_EQ(o->slotCount, 3u);
  // Compared bytes: the value fields and the arrays of slots 1 and 2 (slot
  // 0 holds nothing and is not stored), never the pointers.
  EXPECT_EQ(o->KeySize(), kVnKeyFixedBytes - kVnKeyComparedStart + kVnKeyBytesPerSlot * 2);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(o->key->values), reinterpret_cast<uint8_t*>(o->key) + kVnKeyFixedBytes);
  EXPECT_EQ(o->key->Modifiers() + 2, reinterpret_cast<uint8_t*>(o->key) + kVnKeyFixedBytes + kVnKeyBytesPerSlot * 2);
  // The key follows the record and its source arrays in one block.
  EXPECT_GE(reinterpret_cast<uint8_t*>(o->key), reinterpret_cast<uint8_t*>(&o->SourceReadMask(o->sourcePositions - 1)) + 4);
}

// A sampling key holds its sampler record apart from the fixed part: keys
// alike but for the record are told apart, and a record of zeros is the
// same as none, whole keys and channel expressions alike.
TEST(VnKeys, SamplerRecordsKeepOtherwiseEqualSamplesApart) {
  SamplerDescriptor one{};
  one.samplerId = 1;
  SamplerDescriptor oneAgain = one;
  SamplerDescriptor two{};
  two.samplerId = 2;
  two.fields[3] = 7;
  SamplerDescriptor zero{};
  struct SamplerCase {
    SamplerDescriptor* a;
    SamplerDescriptor* b;
    bool equal;
  };
  const SamplerCase cases[] = {
      {&one, &oneAgain, true}, {&one, &two, false}, {nullptr, &zero, true}, {nullptr, &one, false}};
  for (const SamplerCase& k : cases) {
    VnFixture f;
    IRInst* a = f.Op(IrOp::IrSampleL, f.Reg(1), {{f.Reg(3)}});
    IRInst* b = f.Op(IrOp::IrSampleL, f.Reg(2), {{f.Reg(3)}});
    ASSERT_TRUE(OpFlag(a, 16, 0x01)) << "a sampling opcode";
    a->sampler = k.a;
    b->sampler = k.b;
    CurrentValue* v = CurrentValue::MakeFull(a, f.c);
    CurrentValue* w = CurrentValue::MakeFull(b, f.c);
    v->BuildKey();
    w->BuildKey();
    EXPECT_EQ(KeyEqual(v, w), k.equal) << k.equal;
    ChannelVN x;
    x.owner = v;
    x.channel = 0;
    ChannelVN y;
    y.owner = w;
    y.channel = 0;
    EXPECT_EQ(ChannelExprEqual(&x, &y), k.equal) << k.equal;
    // The key keeps its own copy: a later change of the instruction's
    // record does not reach it.
    if (k.a) {
      k.a->fields[0] ^= 1;
      EXPECT_EQ(KeyEqual(v, w), k.equal);
      k.a->fields[0] ^= 1;
    }
  }
}

TEST(VnKeys, RebuildResetsTheCachedHashAndCloneCopiesTheSmallerKey) {
  VnFixture f;
  IRInst* ori = f.Op(IrOp::IrMovFloat, f.Reg(3), {{f.Reg(2)}});
  ori->ops[0].kind = vnkind::kOri;
  CurrentValue* v = CurrentValue::MakeFull(ori, f.c);
  for (uint32_t s = 1; s < 3; ++s)
    for (uint32_t c = 0; c < 4; ++c) v->key->Value(s, c) = static_cast<int32_t>(10 * s + c + 7);
  v->key->opcode = IrOp::IrMovFloat;
  const uint32_t h = KeyHash(v);
  EXPECT_EQ(v->keyHash, static_cast<int32_t>(h));
  // The clone has only NumSources + 1 slots: the index slot is not copied
  // past its end.
  CurrentValue* clone = v->CloneFull();
  EXPECT_EQ(clone->slotCount, 2u);
  EXPECT_EQ(clone->keyHash, -1);
  EXPECT_EQ(clone->key->Value(1, 3), v->key->Value(1, 3));
  v->ClearKey();
  EXPECT_EQ(v->keyHash, -1);
  v->key->opcode = IrOp::IrMovFloat;
  EXPECT_NE(KeyHash(v), h);
}

TEST(VnRecords, ShortRecordsAndStoresOutsideLinkedMode) {
  VnFixture f;
  IRInst* i = f.Append(f.entry, IrOp::IrAddFloat);
  CurrentValue* s = CurrentValue::MakeShort(i, 0x03020100, f.c);
  EXPECT_FALSE(s->IsFull());
  // Without linking a store never reports a change, also the first one.
  IRInst* j = f.Append(f.entry, IrOp::IrAddFloat);
  EXPECT_FALSE(j->StoreCurrentValue(0, s, f.c));
  // The list is made with a short record of the instruction itself.
  IRInst* k = f.Append(f.entry, IrOp::IrMulFloat);
  ArenaVector* list = k->GetOrCreateValueList(f.c);
  ASSERT_EQ(list->size, 1u);
  EXPECT_EQ(reinterpret_cast<CurrentValue*>(list->data[0])->inst, k);
  EXPECT_EQ(reinterpret_cast<CurrentValue*>(list->data[0])->readMask, 0x03020100u);
}

TEST(VnSessionEnd, ValueListsAndStacksAreClearedWithTheArena) {
  VnFixture f;
  IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(2)}, {f.Reg(3)}});
  f.Walk(false);
  EXPECT_NE(a->valueLists[0], nullptr);
  f.scoped.reset();
  EXPECT_EQ(a->valueLists[0], nullptr);
  EXPECT_EQ(a->valueLists[1], nullptr);
  EXPECT_EQ(f.c->valueNumbering, nullptr);
}

// A walk that pops its scopes leaves no definition on any stack, and the
// session's end then skips the blocks; one that ends with scopes open (two
// blocks, the same register in both) has its stacks emptied and counted
// down, also when a register's stack went up and down before.
TEST(VnSessionEnd, DefinitionStacksLeftOpenAreEmptiedAndCounted) {
  for (const bool popped : {true, false}) {
    VnFixture f;
    Block* inner = f.Plain();
    AddEdge(f.entry, inner);
    AddEdge(inner, f.exit);
    IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(2)}, {f.Reg(3)}});
    f.build.SetInsertPoint(inner);
    IRInst* b = f.Op(IrOp::IrMulFloat, f.Reg(1), {{f.Reg(2)}, {f.Reg(3)}});
    IRInst* d = f.Op(IrOp::IrMulFloat, f.Reg(4), {{f.Reg(2)}, {f.Reg(1)}});
    const uint32_t before = f.c->openCurrentDefs;
    if (popped) {
      f.Walk(false);
      EXPECT_EQ(f.c->openCurrentDefs, before);
    } else {
      f.entry->RecordDef(f.Reg(1), CurrentValue::MakeFull(a, f.c));
      f.entry->RecordDef(f.Reg(5), CurrentValue::MakeFull(a, f.c));
      f.Reg(5)->PopCurrentDef();
      inner->RecordDef(f.Reg(1), CurrentValue::MakeFull(b, f.c));
      inner->RecordDef(f.Reg(4), CurrentValue::MakeFull(d, f.c));
      EXPECT_EQ(f.Reg(1)->StackDepth(), 2u);
      EXPECT_EQ(f.c->openCurrentDefs, before + 3);
    }
    f.scoped.reset();
    for (const int32_t r : {1, 4, 5}) EXPECT_EQ(f.Reg(r)->StackDepth(), 0u) << popped << " r" << r;
    EXPECT_EQ(f.c->openCurrentDefs, before) << popped;
  }
}

// The shader's default value reads a literal whose record is pushed where
// the literal is defined, also when the walk has left that block: the
// session's end empties that stack too, so it never keeps a record of the
// freed arena.
TEST(VnSessionEnd, TheDefaultValuesLiteralGoesWithTheSession) {
  VnFixture f;
  const uint32_t before = f.c->openCurrentDefs;
  ASSERT_NE(f.cfg->DefaultTempValue(f.entry, nullptr), nullptr);
  VRegInfo* literal = f.cfg->defaultValueInst->GetOperandReg(1);
  ASSERT_NE(literal, nullptr);
  EXPECT_EQ(literal->StackDepth(), 1u);
  f.scoped.reset();
  EXPECT_EQ(literal->StackDepth(), 0u);
  EXPECT_EQ(f.cfg->defaultValueInst->GetOperandReg(0)->StackDepth(), 0u);
  EXPECT_EQ(f.c->openCurrentDefs, before);
}

// Lists the core makes without the session's numbering step: in register
// form through the session's short record, in linked mode with no record at
// all (switched on after the session began). Both go with the session.
TEST(VnSessionEnd, ListsMadeOutsideTheStepAreClearedInEitherForm) {
  for (const bool linkLater : {false, true}) {
    VnFixture f;
    IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(2)}, {f.Reg(3)}});
    IRInst* b = f.Op(IrOp::IrMulFloat, f.Reg(4), {{f.Reg(2)}, {f.Reg(3)}});
    a->GetOrCreateValueList(f.c);
    if (linkLater) f.cfg->flags[0] |= kCfgLinkedMode;
    b->GetOrCreateValueList(f.c);
    ASSERT_NE(a->valueLists[0], nullptr);
    ASSERT_NE(b->valueLists[0], nullptr);
    if (linkLater) f.cfg->flags[0] &= ~kCfgLinkedMode;
    f.scoped.reset();
    EXPECT_EQ(a->valueLists[0], nullptr) << linkLater;
    EXPECT_EQ(b->valueLists[0], nullptr) << linkLater;
  }
}

TEST(VnCoreView, MakeRecordNumbersWithoutRewritingAndNotesProducers) {
  VnFixture f;
  f.Option7(true);
  f.CapBits(IrOp::IrAddFloat, 1u << 1);
  IRInst* d = f.Op(IrOp::IrMovFloat, f.Reg(2), {{f.Reg(9)}});
  f.entry->RecordDef(f.Reg(2), f.S().MakeRecord(d, f.c));
  IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(3), {{f.Reg(2)}, {f.Reg(2)}});
  IRInst* b = f.Op(IrOp::IrAddFloat, f.Reg(4), {{f.Reg(2)}, {f.Reg(2)}});
  CurrentValue* va = f.S().MakeRecord(a, f.c);
  CurrentValue* vb = f.S().MakeRecord(b, f.c);
  EXPECT_EQ(f.S().SourceProducer(*va, 1), d);
  EXPECT_GT(va->result.vn[0], 4);
  EXPECT_EQ(va->result.vn[0], vb->result.vn[0]) << "equal expressions, equal numbers";
  EXPECT_TRUE(f.Alive(b));
  EXPECT_FALSE(f.S().ResultsDiffer(*va, *vb));
  EXPECT_EQ(f.S().counters.rewrites, 0);
}

// Enough expressions that the channel table grows several times and its
// buckets hold chains: equal expressions meet, different ones never do. With
// constant hashes every record sits in one chain, linked by number across
// many chunks of records and split through every growth.
TEST(VnChannels, ManyExpressionsShareNumbersExactlyWhenEqual) {
  for (const bool constantHashes : {false, true}) {
    // Set back however the case ends.
    struct HashMode {
      explicit HashMode(bool on) { SetConstantVnHashesForTesting(on); }
      ~HashMode() { SetConstantVnHashesForTesting(false); }
    } mode(constantHashes);
    VnFixture f;
    f.Option7(true);
    for (uint32_t op : {IrOp::IrAddFloat, IrOp::IrMulFloat}) f.CapBits(op, 1u << 1);
    constexpr int32_t kInputs = 12;
    for (int32_t r = 0; r < kInputs; ++r) {
      IRInst* d = f.Op(IrOp::IrMovFloat, f.Reg(r), {{f.Reg(100 + r)}});
      // Each input a value of its own (a move of an undefined register has
      // the reserved one).
      CurrentValue* dv = f.S().MakeRecord(d, f.c);
      for (int32_t& x : dv->result.vn) x = f.S().FreshChannelVN()->vn;
      f.entry->RecordDef(f.Reg(r), dv);
    }
    struct Seen {
      uint32_t op;
      int32_t a, b, vn;
    };
    std::vector<Seen> seen;
    uint32_t seed = 7;
    auto rnd = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % kInputs; };
    for (int32_t k = 0; k < 600; ++k) {
      const uint32_t op = k % 2 ? IrOp::IrAddFloat : IrOp::IrMulFloat;
      const auto a = static_cast<int32_t>(rnd());
      const auto b = static_cast<int32_t>(rnd());
      IRInst* i = f.Op(op, f.Reg(200 + k), {{f.Reg(a)}, {f.Reg(b)}});
      const int32_t vn = f.S().MakeRecord(i, f.c)->result.vn[0];
      for (const Seen& e : seen) {
        const bool same = e.op == op && e.a == a && e.b == b;
        const bool swapped =
            e.op == op && std::min(e.a, e.b) == std::min(a, b) && std::max(e.a, e.b) == std::max(a, b);
        if (same) {
          ASSERT_EQ(e.vn, vn) << k << " constant hashes " << constantHashes;
        }
        if (!swapped) {
          ASSERT_NE(e.vn, vn) << k << " constant hashes " << constantHashes;
        }
      }
      seen.push_back({op, a, b, vn});
    }
  }
}

// Records crowded into one window of a large table (expressions of a few
// old values) make long chains: a lookup that walks one spreads the table
// over all its buckets, and growth before and after keeps every chain
// answering with the newest equal record, against a model. Equal records
// need equal owner fields, channel, mixed hash and hash.
TEST(VnChannels, CrowdedWindowSpreadsAndChainsKeepTheNewestFirst) {
  VnFixture f;
  f.Option7(true);
  f.CapBits(IrOp::IrAddFloat, 1u << 1);
  constexpr int32_t kInputs = 6;
  for (int32_t r = 0; r < kInputs; ++r) {
    CurrentValue* dv = f.S().MakeRecord(f.Op(IrOp::IrMovFloat, f.Reg(r), {{f.Reg(100 + r)}}), f.c);
    for (int32_t& x : dv->result.vn) x = f.S().FreshChannelVN()->vn;
    f.entry->RecordDef(f.Reg(r), dv);
  }
  std::vector<CurrentValue*> owners;  // one per pair of inputs: fields differ
  for (int32_t a = 0; a < kInputs; ++a)
    for (int32_t b = a + 1; b < kInputs; ++b) {
      IRInst* sum = f.Op(IrOp::IrAddFloat, f.Reg(20 + a * kInputs + b), {{f.Reg(a)}, {f.Reg(b)}});
      owners.push_back(f.S().MakeRecord(sum, f.c));
    }
  const auto ownerCount = static_cast<uint32_t>(owners.size());
  // Key k: an owner, a channel and a tag; every mixed hash names window 0
  // and one of 8 buckets in it, and the hashes collide across tags. Keys
  // are filed from the first half, then the second; the keys past both,
  // never filed, miss down whole chains.
  constexpr uint32_t kKeys = 600;
  auto probeOf = [&](uint32_t k) {
    ChannelVN p;
    const uint32_t tag = k / (4 * ownerCount);
    p.owner = owners[k % ownerCount];
    p.channel = static_cast<int16_t>(k / ownerCount % 4);
    p.spread = (tag & 7) | tag << 24;
    p.hash = static_cast<int32_t>(tag % 3);
    return p;
  };
  ChannelExprTable t;
  t.Init(f.c->arenas[2], 1024, true);
  std::vector<std::pair<uint32_t, ChannelVN*>> filed;  // key and record, oldest first
  auto insert = [&](uint32_t k) {
    uint32_t number = 0;
    ChannelVN* r = t.Make(&number);
    const ChannelVN p = probeOf(k);
    r->owner = p.owner;
    r->channel = p.channel;
    r->spread = p.spread;
    r->hash = p.hash;
    t.Insert(r, number);
    filed.emplace_back(k, r);
  };
  auto check = [&](const char* when) {
    for (uint32_t k = 0; k < 2 * kKeys + 60; ++k) {
      ChannelVN* want = nullptr;
      for (const auto& [key, r] : filed)
        if (key == k) want = r;
      ChannelVN p = probeOf(k);
      ASSERT_EQ(t.Lookup(&p), want) << when << ", key " << k;
    }
    ASSERT_EQ(t.Size(), filed.size()) << when;
  };
  for (uint32_t i = 0; i < 1500; ++i) insert(i * 37 % kKeys);
  check("windowed, after growing");
  EXPECT_FALSE(t.SpreadsForTesting()) << "lookups alone never move records";
  insert(kKeys);
  EXPECT_TRUE(t.SpreadsForTesting());
  check("just spread");
  // Growth once spread: the first half's chains are not touched again.
  for (uint32_t i = 0; i < 1000; ++i) insert(kKeys + i * 53 % kKeys);
  check("spread, after growing again");
}

// An instruction rewritten after numbering (into a move, as the reuse of an
// equal value and the removal of a redundant write do) keeps its channel
// expressions filed: they still stand for the expression as numbered, so a
// probe differing in a later source never meets them, whatever the hashes.
TEST(VnChannels, RewrittenOwnerStillComparesEverySourceSlot) {
  for (const bool constantHashes : {false, true}) {
    SetConstantVnHashesForTesting(constantHashes);
    {
      VnFixture f;
      f.Option7(true);
      f.CapBits(IrOp::IrAddFloat, 1u << 1);
      IRInst* inputs[3];
      for (int32_t r = 0; r < 3; ++r) {
        inputs[r] = f.Op(IrOp::IrMovFloat, f.Reg(r), {{f.Reg(100 + r)}});
        CurrentValue* dv = f.S().MakeRecord(inputs[r], f.c);
        for (int32_t& x : dv->result.vn) x = f.S().FreshChannelVN()->vn;
        f.entry->RecordDef(f.Reg(r), dv);
      }
      IRInst* first = f.Op(IrOp::IrAddFloat, f.Reg(10), {{f.Reg(0)}, {f.Reg(1)}});
      CurrentValue* v = f.S().MakeRecord(first, f.c);
      const int32_t sum = v->result.vn[0];
      v->RewriteAsMoveOf(inputs[0]);
      ASSERT_TRUE(IsMoveOpcode(first));
      IRInst* other = f.Op(IrOp::IrAddFloat, f.Reg(11), {{f.Reg(0)}, {f.Reg(2)}});
      EXPECT_NE(f.S().MakeRecord(other, f.c)->result.vn[0], sum) << "constant hashes " << constantHashes;
      IRInst* again = f.Op(IrOp::IrAddFloat, f.Reg(12), {{f.Reg(0)}, {f.Reg(1)}});
      EXPECT_EQ(f.S().MakeRecord(again, f.c)->result.vn[0], sum) << "constant hashes " << constantHashes;
    }
    SetConstantVnHashesForTesting(false);
  }
}

TEST(VnSessionEnd, InstallAndRemoveForPlainPassSlots) {
  VnFixture f;
  f.scoped.reset();
  VnSession* s = InstallValueNumbering(f.c);
  EXPECT_EQ(f.c->valueNumbering, s);
  EXPECT_NE(f.c->RunArmed([&] { InstallValueNumbering(f.c); }), 0) << "one session at a time";
  IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(2)}, {f.Reg(3)}});
  CurrentValue* v = s->MakeRecord(a, f.c);
  EXPECT_EQ(s->Instruction(*v), a);
  EXPECT_EQ(a->GetCurrentValue(0, f.c), v);
  RemoveValueNumbering(f.c);
  EXPECT_EQ(f.c->valueNumbering, nullptr);
  EXPECT_EQ(a->valueLists[0], nullptr);
  RemoveValueNumbering(f.c);
}

// The second run (value-numbering phase 1) numbers into the other value
// lists while the constant tables and counters of the first stay: a
// first-run constant number still names the same bits, so sources are
// compared with their first-run values soundly.
TEST(VnSecondRun, FirstRunConstantsKeepTheirNumbersAndBits) {
  VnFixture f(true);
  f.Option7(true);
  IRInst* two = f.Literal({F(2.0f), F(2.0f), F(2.0f), F(2.0f)});
  IRInst* three = f.Literal({F(3.0f), F(3.0f), F(3.0f), F(3.0f)});
  IRInst* mul = f.build.Create(IrOp::IrMulFloat, {two, three});
  f.Walk();
  const int32_t six = f.Vn(mul, 0);
  uint32_t bits = 0;
  ASSERT_TRUE(f.S().ConstantBits(six, &bits));
  EXPECT_EQ(bits, F(6.0f));
  const int32_t lowest = f.S().ConstantCounter();
  const ArenaVector* firstRun = mul->valueLists[0];
  ASSERT_NE(firstRun, nullptr);

  f.c->SetVnPhase(1);
  f.Walk();
  f.c->SetVnPhase(0);
  EXPECT_EQ(mul->valueLists[0], firstRun) << "the first run's records stay";
  ASSERT_NE(mul->valueLists[1], nullptr);
  // Both sources hold the constants they held in the first run: the
  // product takes a fresh number, while the literals keep theirs.
  EXPECT_GT(f.Vn(mul, 0), kVnCounterStart);
  EXPECT_EQ(f.Vn(two, 0), f.ConstVn(F(2.0f)));
  EXPECT_EQ(reinterpret_cast<const CurrentValue*>(firstRun->data[0])->result.vn[0], six);
  ASSERT_TRUE(f.S().ConstantBits(six, &bits));
  EXPECT_EQ(bits, F(6.0f));
  EXPECT_LT(f.S().ConstantValueNumber(F(7.5f))->vn, lowest) << "the counter did not restart";
}

}  // namespace
}  // namespace orv::sc::testing
