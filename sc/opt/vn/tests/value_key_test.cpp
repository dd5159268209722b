// Keys, evaluation and publication: source order, modifiers on constants,
// moves, clamps, selects, scalar results, per-opcode data and phis.
#include <cstring>
#include <vector>

#include "sc/core/regs/channels.h"
#include "sc/core/regs/source_reads.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/opt/vn/tests/vn_fixture.h"

namespace orv::sc::testing {
namespace {

// Checks how a record turns an instruction into a key, evaluates it and publishes a number for
// each channel. Register-form tests first give registers chosen numbers with Holding, then make a
// record with Keyed, which stops at the key, or Numbered, which goes on to the results. The
// numbers must be on the registers before the record is made, because the key is built from their
// current definitions. Linked-form tests build literals and instructions instead, run the walk and
// read the numbers back from the fixture.
constexpr uint32_t kCapScalar = 1u << 2;

// Register form with values put on the register stacks by hand.
struct RegisterKeys : VnFixture {
  // Makes `reg` hold the four value numbers (its current definition).
  void Holding(VRegInfo* reg, std::initializer_list<int32_t> vn) {
    // The move only serves as an owner for the numbers: nothing evaluates it, and its record's
    // results are written directly before it is pushed as the register's current definition.
    IRInst* def = Append(entry, IrOp::IrMovFloat);
    CurrentValue* v = CurrentValue::MakeShort(def, 0x03020100, c);
    uint32_t ch = 0;
    // Numbers fill the channels from x onward, so callers pass all four.
    for (int32_t x : vn) v->result.vn[ch++] = x;
    reg->PushCurrentDef(entry, v);
  }
  // Builds the key without evaluating or publishing, so a test can look at the key, or change the
  // instruction afterwards, with no result in the way.
  CurrentValue* Keyed(IRInst* inst) {
    CurrentValue* v = CurrentValue::MakeFull(inst, c);
    v->BuildKey();
    return v;
  }
  CurrentValue* Numbered(IRInst* inst) {
    CurrentValue* v = CurrentValue::MakeFull(inst, c);
    // Runs the numbering on this one instruction, without a walk, and leaves both the evaluated
    // and the published numbers in the record.
    NumberInstructionPlain(cfg, v);
    return v;
  }
};

struct OrderCase {
  int32_t first;
  int32_t second;
  uint32_t swizzle1;
  bool swapped;
};

TEST(VnSourceOrder, SmallerNumberComesFirst) {
  // The comparison is signed: taken as unsigned, -4 would be larger than 7 and the second case
  // would swap.
  const OrderCase cases[] = {
      {9, 5, kIdentitySwizzle, true},   // (9, 5) becomes (5, 9)
      {-4, 7, kIdentitySwizzle, false},  // constants first already
      {6, 6, kIdentitySwizzle, false},   // equal: no change
      {9, 5, 0x04040404u, false},        // source 1 reads nothing
  };
  for (const OrderCase& k : cases) {
    RegisterKeys f;
    // The capability is set before the record is made; it marks the opcode as one whose two
    // sources may trade places.
    f.CapBits(IrOp::IrAddFloat, kCapSwappable);
    VRegInfo* a = f.Reg(2);
    VRegInfo* b = f.Reg(3);
    f.Holding(a, {k.first, k.first, k.first, k.first});
    f.Holding(b, {k.second, k.second, k.second, k.second});
    IRInst* add = f.Op(IrOp::IrAddFloat, f.Reg(1), {{a, k.swizzle1}, {b}});
    CurrentValue* v = f.Keyed(add);
    EXPECT_EQ(v->CanonicalizeSources(), k.swapped) << k.first << "," << k.second;
    // The exchange happens in the instruction itself, so its first operand names the other
    // register afterwards.
    EXPECT_EQ(add->GetOperandReg(1), k.swapped ? b : a);
  }
}

// Exchanging two sources exchanges their key slots in place: the key must be
// the one a rebuild makes (values, modifiers, constants, unread channels).
TEST(VnSourceOrder, ExchangedSlotsAreTheKeyARebuildMakes) {
  struct SwapCase {
    std::initializer_list<int32_t> first;
    std::initializer_list<int32_t> second;
    uint32_t swizzle1;
    uint32_t swizzle2;
    bool negate2;
    bool absolute1;
  };
  // The numbers compared are those read through the swizzles. In the third case source 1 reads 9
  // and 6 and then nothing, while source 2 reads 7 in each channel: x decides with 9 against 7,
  // although in y the order would be the other way round.
  const SwapCase cases[] = {
      {{9, 9, 9, 9}, {5, 5, 5, 5}, kIdentitySwizzle, kIdentitySwizzle, false, false},
      {{9, 10, 11, 12}, {5, 6, 7, 8}, 0x01010000u, 0x03020100u, true, false},
      {{9, 6, 11, 8}, {5, 10, 7, 12}, 0x04040100u, 0x02020202u, false, true},
  };
  for (const SwapCase& k : cases) {
    RegisterKeys f;
    f.CapBits(IrOp::IrAddFloat, kCapSwappable);
    VRegInfo* a = f.Reg(2);
    VRegInfo* b = f.Reg(3);
    f.Holding(a, k.first);
    f.Holding(b, k.second);
    IRInst* add = f.Op(IrOp::IrAddFloat, f.Reg(1), {{a, k.swizzle1}, {b, k.swizzle2}});
    // The modifiers are set before the key is built, so they are in its slots and must move along
    // with the values.
    add->SetOperandNeg(2, k.negate2);
    add->SetOperandAbs(1, k.absolute1);
    CurrentValue* v = f.Keyed(add);
    ASSERT_TRUE(v->CanonicalizeSources());
    // The call before exchanged the operands in the instruction only; until the slots are
    // exchanged too, the key still describes the old order.
    ASSERT_TRUE(v->SwapKeySources());
    CurrentValue* rebuilt = f.Keyed(add);
    ASSERT_EQ(v->KeySize(), rebuilt->KeySize());
    // The comparison starts at kVnKeyComparedStart because KeySize counts from there; the bytes
    // before it are not part of what makes two keys equal.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(v->key) + kVnKeyComparedStart,
                          reinterpret_cast<const uint8_t*>(rebuilt->key) + kVnKeyComparedStart, v->KeySize()),
              0);
    EXPECT_EQ(KeyHash(v), KeyHash(rebuilt));
    // The read masks are stored outside the key, so the exchange has to move them as well.
    for (uint32_t i = 1; i <= 2; ++i) EXPECT_EQ(v->SourceReadMask(i), rebuilt->SourceReadMask(i));
  }
}

// A full record's block holds the record, its source arrays and its key,
// which finds its own arrays from its slot count: a cleared key rebuilds
// into the same bytes, and a clone (its own block) carries the same key and
// source arrays.
TEST(VnRecords, ClearedKeysRebuildInPlaceAndClonesCarryTheWholeBlock) {
  RegisterKeys f;
  VRegInfo* a = f.Reg(2);
  VRegInfo* b = f.Reg(3);
  f.Holding(a, {9, 10, 11, 12});
  f.Holding(b, {5, 6, 7, 8});
  // Byte 2 of the write mask is set, so z is not written, and the read masks checked at the end
  // must leave it out.
  IRInst* add = f.Op(IrOp::IrAddFloat, f.Reg(1), {{a, 0x01010000u}, {b}}, 0x00010000u);
  add->SetOperandNeg(2, true);
  CurrentValue* v = f.Keyed(add);
  // Sources are numbered from 1, so two of them need a slot count of 3.
  ASSERT_EQ(v->slotCount, 3u);
  std::vector<uint8_t> built(v->KeySize());
  std::memcpy(built.data(), reinterpret_cast<const uint8_t*>(v->key) + kVnKeyComparedStart, built.size());
  const uint32_t hash = KeyHash(v);
  v->ClearKey();
  // Clearing must keep the slot count, as the key could not find its own arrays without it.
  EXPECT_EQ(v->key->slots, v->slotCount);
  v->ComputeReadMasks();
  v->BuildKey();
  EXPECT_EQ(std::memcmp(built.data(), reinterpret_cast<const uint8_t*>(v->key) + kVnKeyComparedStart, built.size()), 0);
  EXPECT_EQ(KeyHash(v), hash);
  // Only source 2 was negated, and the flag must come back in that slot and not in slot 1.
  EXPECT_EQ(v->key->Negate(2, 0), 1);
  EXPECT_EQ(v->key->Negate(1, 0), 0);

  CurrentValue* clone = v->CloneFull();
  // A shared key would make the equality below trivial and would let a later change to one record
  // reach the other.
  ASSERT_NE(clone->key, v->key);
  EXPECT_TRUE(KeyEqual(v, clone));
  EXPECT_EQ(clone->key->SlotWord(2), v->key->SlotWord(2));
  ASSERT_EQ(clone->sourcePositions, v->sourcePositions);
  for (uint32_t i = 1; i < v->sourcePositions; ++i) {
    EXPECT_EQ(clone->SourceLeader(i), v->SourceLeader(i)) << i;
    EXPECT_EQ(clone->SourceReadMask(i), v->SourceReadMask(i)) << i;
  }
  EXPECT_NE(v->SourceLeader(1), nullptr) << "register sources name their definitions";
  // A read mask has 1 where a channel is read, the reverse of a write mask: 0x00010000 ^
  // 0x01010101 is 0x01000101, so x, y and w are read and z is not.
  EXPECT_EQ(v->SourceReadMask(1), 0x00010000u ^ 0x01010101u);
}

// The previous values live apart from the record: made on the first write,
// shared while undefined, and copied with the record, never aliased.
TEST(VnRecords, ReadMasksAreThoseTheCoreGives) {
  // Every swizzle of selectors 0-4 and 7: the four-byte form of the swizzle
  // read mask.
  const uint32_t selectors[] = {0, 1, 2, 3, 4, 7};
  for (uint32_t a : selectors)
    for (uint32_t b : selectors)
      for (uint32_t c : selectors)
        for (uint32_t d : selectors) {
          // Six selectors in four positions make 1296 swizzles, with x in the lowest byte.
          const uint32_t s = a | b << 8 | c << 16 | d << 24;
          ASSERT_EQ(SwizzleReads(s), SwizzleReadMask(s)) << std::hex << s;
        }
  // Per-source read masks, the channel-wise classes asked once per record,
  // against the core's answer source by source: channel-wise, scalar (cap
  // bit 2 makes class 0 read as class 1), selects and dot products, under
  // several write masks.
  const uint32_t opcodes[] = {IrOp::IrAddFloat, IrOp::IrMulFloat, IrOp::IrMovFloat,
                              IrOp::IrCndGEFloat, IrOp::IrDot3, IrOp::IrDot4};
  // A set byte means unwritten: the masks write all four channels, x and y, w alone, and x and z.
  const uint32_t masks[] = {0, 0x01010000u, 0x00010101u, 0x01000100u};
  for (bool scalar : {false, true}) {
    for (uint32_t op : opcodes) {
      for (uint32_t mask : masks) {
        RegisterKeys f;
        // The capability must be set before MakeFull, which may already ask for the opcode's
        // class.
        if (scalar) f.CapBits(op, kCapScalar);
        // Source 1 is read in reverse order, so a mask given in result channels would differ from
        // one given in source channels whenever the written set is not symmetric.
        IRInst* inst = f.Op(op, f.Reg(1), {{f.Reg(2), 0x00010203u}, {f.Reg(3)}, {f.Reg(4), 0x04040100u}}, mask);
        CurrentValue* v = CurrentValue::MakeFull(inst, f.c);
        const uint32_t n = v->Sources();
        // NumSources can be negative, so it is raised to 0 before the cast; otherwise it would
        // become a huge count.
        EXPECT_EQ(n, static_cast<uint32_t>(std::max(inst->NumSources(), 0)));
        for (uint32_t i = 1; i <= n && i < v->sourcePositions; ++i)
          EXPECT_EQ(v->SourceReadMask(i), SourceChannelsRead(inst, i, f.cfg, inst->GetWriteMask()))
              << "opcode " << op << " mask " << std::hex << mask << " source " << i << (scalar ? " scalar" : "");
      }
    }
  }
}

TEST(VnRecords, SourceCountIsTakenAnewWhenTheInstructionChanges) {
  RegisterKeys f;
  IRInst* add = f.Op(IrOp::IrAddFloat, f.Reg(1), {{f.Reg(2)}, {f.Reg(3)}});
  CurrentValue* v = CurrentValue::MakeFull(add, f.c);
  EXPECT_EQ(v->Sources(), 2u);
  // The record was made while the instruction was an add, so a count remembered from then would
  // still be 2.
  add->ChangeOpcode(IrOp::IrMovFloat, f.c);
  EXPECT_EQ(v->Sources(), static_cast<uint32_t>(std::max(add->NumSources(), 0)));
  --add->sourceCount;  // as a dropped trailing source leaves it
  EXPECT_EQ(v->Sources(), static_cast<uint32_t>(std::max(add->NumSources(), 0)));
}

TEST(VnRecords, PreviousValuesAreTheRecordsOwn) {
  RegisterKeys f;
  IRInst* mov = f.Op(IrOp::IrMovFloat, f.Reg(1), {{f.Reg(2)}});
  CurrentValue* v = CurrentValue::MakeFull(mov, f.c);
  EXPECT_EQ(v->Previous().vn[0], kVnNone);
  EXPECT_EQ(v->Previous().Facts().factD[3], 4);
  v->SetPreviousUndefined();
  // The undefined state is shared between records, so setting it must not give the record storage
  // of its own.
  EXPECT_FALSE(v->PreviousOwned());
  EXPECT_EQ(v->Previous().vn[2], kVnUndefined);
  v->MutablePrevious().vn[1] = 9;
  // The clone is taken after the first write, so it starts with 9 in y and undefined elsewhere;
  // writing 11 to it must leave the 9 in the original.
  CurrentValue* w = v->CloneShort();
  w->MutablePrevious().vn[1] = 11;
  EXPECT_EQ(v->Previous().vn[1], 9);
  EXPECT_EQ(w->Previous().vn[1], 11);
  EXPECT_EQ(w->Previous().vn[0], kVnUndefined);
  // Going back to undefined must only detach this record from its values and not clear what the
  // clone holds.
  v->SetPreviousUndefined();
  EXPECT_EQ(v->Previous().vn[1], kVnUndefined);
  EXPECT_EQ(w->Previous().vn[1], 11);
}

TEST(VnKeyModifiers, NegatedConstantsEnterTheKeyAsTheirValue) {
  RegisterKeys f;
  VRegInfo* two = f.Reg(2);
  VRegInfo* x = f.Reg(3);
  const int32_t k2 = f.ConstVn(F(2.0f));
  f.Holding(two, {k2, k2, k2, k2});
  f.Holding(x, {40, 41, 42, 43});
  IRInst* a = f.Op(IrOp::IrAddFloat, f.Reg(1), {{two}, {x}});
  f.build.SetModifiers(a, 1, true, false);
  f.build.SetModifiers(a, 2, true, true);
  CurrentValue* v = f.Keyed(a);
  for (uint32_t c = 0; c < 4; ++c) {
    // With the sign folded in, a negated 2.0 and a plain -2.0 give the same key. The numbers 40 to
    // 43 have no known value to negate, so there the modifiers stay as flags.
    EXPECT_EQ(v->key->Value(1, c), f.ConstVn(F(-2.0f)));
    EXPECT_EQ(v->key->Negate(1, c), 0) << "the sign is in the constant";
    EXPECT_EQ(v->key->Value(2, c), 40 + static_cast<int32_t>(c));
    EXPECT_EQ(v->key->Negate(2, c), 1);
    EXPECT_EQ(v->key->Absolute(2, c), 1);
  }
}

TEST(VnKeyModifiers, SixtyFourBitNegationFlipsOnlyTheHighWords) {
  RegisterKeys f;
  f.c->chip->GetOpcodeCapTable()[IrOp::IrAddFlt64].words[4] = 10;
  VRegInfo* k = f.Reg(2);
  const int32_t lo = f.ConstVn(0x00000000u);
  const int32_t hi = f.ConstVn(0x40000000u);  // 2.0 as a double's high word
  // The register holds two doubles, each as a low word followed by its high word: x and y, then z
  // and w.
  f.Holding(k, {lo, hi, lo, hi});
  IRInst* a = f.Op(IrOp::IrAddFlt64, f.Reg(1), {{k}, {k}});
  f.build.SetModifiers(a, 1, true, false);
  CurrentValue* v = f.Keyed(a);
  EXPECT_EQ(v->key->Value(1, 0), lo);
  // The sign bit of a double is in its high word: 0x40000000 becomes 0xc0000000. Flipping the low
  // word as well would turn 0 into 0x80000000, another number.
  EXPECT_EQ(v->key->Value(1, 1), f.ConstVn(0xc0000000u));
}

TEST(VnMoves, PlainMovesCopyAndClampsFoldConstants) {
  RegisterKeys f;
  VRegInfo* x = f.Reg(2);
  f.Holding(x, {40, 41, 42, 43});
  // The reversed swizzle makes the result's x read 43 and its w read 40, so a copy that ignored
  // the swizzle would fail.
  IRInst* plain = f.Op(IrOp::IrMovFloat, f.Reg(1), {{x, PackChannels(3, 2, 1, 0)}});
  CurrentValue* p = f.Numbered(plain);
  EXPECT_EQ(p->result.vn[0], 43);
  EXPECT_EQ(p->result.vn[3], 40);

  struct ClampCase {
    float value;
    float expected;
    bool clampKept;
  };
  for (const ClampCase k : {ClampCase{2.0f, 1.0f, true}, ClampCase{0.5f, 0.5f, false}, ClampCase{-3.0f, 0.0f, true}}) {
    VRegInfo* r = f.Reg(10 + static_cast<int32_t>(k.value * 4));
    const int32_t kv = f.ConstVn(F(k.value));
    f.Holding(r, {kv, kv, kv, kv});
    IRInst* m = f.Op(IrOp::IrMovFloat, f.Reg(30), {{r}});
    m->clamp = 1;
    CurrentValue* v = f.Numbered(m);
    EXPECT_EQ(v->result.vn[0], f.ConstVn(F(k.expected))) << k.value;
    // In register form the clamp is removed only where it changes nothing: 0.5 stays 0.5 and loses
    // it, while 2.0 becomes 1.0 and -3.0 becomes 0.0 and both keep it.
    EXPECT_EQ(m->clamp != 0, k.clampKept) << k.value;
  }
}

TEST(VnMoves, ClampIsKeptInLinkedMode) {
  VnFixture f(true);
  IRInst* half = f.Literal({F(0.5f)});
  IRInst* m = f.build.Create(IrOp::IrMovFloat, {half});
  m->clamp = 1;
  f.Walk(false);
  EXPECT_EQ(f.Vn(m, 0), f.ConstVn(F(0.5f)));
  // The same 0.5 loses its clamp in register form; here the value is still folded but the
  // instruction is left as it was.
  EXPECT_EQ(m->clamp, 1);
}

TEST(VnSelects, ConstantConditionTakesTheChosenSource) {
  for (const float cond : {1.0f, -1.0f}) {
    RegisterKeys f;
    VRegInfo* k = f.Reg(2);
    VRegInfo* a = f.Reg(3);
    VRegInfo* b = f.Reg(4);
    const int32_t kv = f.ConstVn(F(cond));
    f.Holding(k, {kv, kv, kv, kv});
    f.Holding(a, {50, 51, 52, 53});
    f.Holding(b, {60, 61, 62, 63});
    CurrentValue* v = f.Numbered(f.Op(IrOp::IrCndGEFloat, f.Reg(1), {{k}, {a}, {b}}));
    // The condition is tested as greater than or equal to zero, so 1.0 takes z of source 2, which
    // is 52, and -1.0 takes z of source 3, which is 62.
    EXPECT_EQ(v->result.vn[2], cond >= 0 ? 52 : 62) << cond;
  }
}

TEST(VnScalars, OneChannelComputedAndCopiedToAll) {
  RegisterKeys f;
  f.CapBits(IrOp::IrRecipIEEE, kCapScalar);
  VRegInfo* x = f.Reg(2);
  f.Holding(x, {40, 41, 42, 43});
  // Only z is written, so the one computed channel is not x, and the result must still reach the
  // other three evaluated channels.
  IRInst* r = f.Op(IrOp::IrRecipIEEE, f.Reg(1), {{x}}, PackChannels(1, 1, 0, 1));
  CurrentValue* v = f.Numbered(r);
  EXPECT_GT(v->evaluated.vn[2], 4);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(v->evaluated.vn[c], v->evaluated.vn[2]);
  // Evaluated and published numbers differ here: x has an evaluated number, but as it is not
  // written it publishes the previous value, and there is none.
  EXPECT_EQ(v->result.vn[0], kVnUnknown) << "unwritten, no previous value";
  EXPECT_EQ(v->result.vn[2], v->evaluated.vn[2]);
}

TEST(VnExpressions, PayloadClampAndTimersKeepValuesApart) {
  VnFixture f(true);
  // All three opcodes are marked pure, so the values that stay apart below do so for reasons other
  // than a missing capability.
  f.CapBits(IrOp::IrCmp2, kCapPure);
  f.CapBits(IrOp::IrMulFloat, kCapPure);
  f.CapBits(IrOp::IrTimer, kCapPure);
  IRInst* a = f.Literal({F(1.0f), F(2.0f), F(3.0f), F(4.0f)});
  IRInst* b = f.Literal({F(5.0f)});
  auto cmp = [&](uint32_t code) {
    IRInst* i = f.build.Create(IrOp::IrCmp2, {a, b});
    ConditionWord(i) = code;
    return i;
  };
  IRInst* lt = cmp(4);
  IRInst* lt2 = cmp(4);
  IRInst* ge = cmp(3);
  IRInst* m1 = f.build.Create(IrOp::IrMulFloat, {a, b});
  IRInst* m2 = f.build.Create(IrOp::IrMulFloat, {a, b});
  m2->clamp = 1;
  IRInst* t1 = f.build.Create(IrOp::IrTimer);
  IRInst* t2 = f.build.Create(IrOp::IrTimer);
  f.Walk(false);
  EXPECT_EQ(f.Vn(lt, 0), f.Vn(lt2, 0));
  EXPECT_NE(f.Vn(lt, 0), f.Vn(ge, 0)) << "the condition code is per-opcode data";
  // Channel y is 2.0 times 5.0: 10.0 without the clamp and 1.0 with it, so one shared number would
  // be wrong.
  EXPECT_NE(f.Vn(m1, 1), f.Vn(m2, 1));
  // Only the channels the timer writes are compared, since the others do not carry its result.
  for (uint32_t c = 0; c < 4; ++c)
    if (t1->GetWriteMaskByte(c) == 0) {
      EXPECT_NE(f.Vn(t1, c), f.Vn(t2, c));
    }
}

TEST(VnExpressions, AZeroSourceNeverMatches) {
  VnFixture f(true);
  f.CapBits(IrOp::IrMulFloat, kCapPure);
  IRInst* a = f.Literal({F(1.0f)});
  IRInst* m1 = f.build.Create(IrOp::IrMulFloat, {a, a});
  IRInst* m2 = f.build.Create(IrOp::IrMulFloat, {a, a});
  // Selector 4 in the last position means w reads nothing from source 2, while x, y and z read its
  // x.
  f.build.LinkSource(m1, 2, a, PackChannels(0, 0, 0, 4));
  f.build.LinkSource(m2, 2, a, PackChannels(0, 0, 0, 4));
  f.Walk(false);
  // The two products still share a number in x, so the mismatch is decided for each channel and
  // not for the whole instruction.
  EXPECT_EQ(f.Vn(m1, 0), f.Vn(m2, 0));
  EXPECT_NE(f.Vn(m1, 3), f.Vn(m2, 3)) << "channel w reads no channel of source 2";
}

TEST(VnPhis, PhisOfDifferentBlocksStayApartAndUnplacedSourcesAreUnknown) {
  VnFixture f(true);
  Block* b1 = f.Plain();
  Block* b2 = f.Plain();
  AddEdge(f.entry, b1);
  AddEdge(b1, b2);
  IRInst* k = f.Literal({F(1.0f)});
  IRInst* k2 = f.Literal({F(2.0f)});
  f.build.SetInsertPoint(b1);
  IRInst* p1 = f.build.Create(IrOp::IrPhi);
  f.build.AppendSource(p1, k);
  f.build.AppendSource(p1, k2);
  f.build.SetInsertPoint(b2);
  IRInst* p2 = f.build.Create(IrOp::IrPhi);
  // The sources are the same and in the same order as in the first phi, so only the block can keep
  // the two apart.
  f.build.AppendSource(p2, k);
  f.build.AppendSource(p2, k2);
  // This instruction is created but never placed in a block, so the walk does not reach it and its
  // reader finds no number for it.
  IRInst* detached = NewIRInst(IrOp::IrMulFloat, f.c);
  IRInst* user = f.build.Create(IrOp::IrAddFloat, {k, detached});
  f.Walk(false);
  EXPECT_NE(f.Vn(p1, 0), f.Vn(p2, 0));
  CurrentValue* u = f.RecordOf(user);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(u->key->Value(2, c), kVnUnknown);
}

TEST(VnPhis, LoopHeaderPhiGetsAFreshNumberInOneWalk) {
  // i = 0; loop { i = i + 1 }
  VnFixture f(true);
  auto* header = f.Linked<LoopHeader>();
  AddEdge(f.entry, header);
  AddEdge(header, header);
  AddEdge(header, f.exit);
  IRInst* zero = f.Literal({F(0.0f)});
  IRInst* one = f.Literal({F(1.0f)});
  f.build.SetInsertPoint(header);
  IRInst* phi = f.build.Create(IrOp::IrPhi);
  f.build.AppendSource(phi, zero);
  IRInst* add = f.build.Create(IrOp::IrAddFloat, {phi, one});
  // The phi and the add read each other, so the back-edge source can be linked only after the add
  // exists.
  f.build.AppendSource(phi, add);
  f.Walk(false);
  for (uint32_t c = 0; c < 4; ++c) {
    // Were the phi given the entry constant 0.0, the add would fold to 1.0 although it grows with
    // each turn of the loop.
    EXPECT_GT(f.Vn(phi, c), 4) << "a value of its own, not the entry constant";
    EXPECT_NE(f.Vn(add, c), f.Vn(phi, c));
  }
  // Source 2 comes over the back edge and has no number yet when the phi is visited, so its key
  // slot holds a placeholder instead of a value.
  EXPECT_EQ(f.RecordOf(phi)->key->Value(2, 0), kVnDontCare);
}

}  // namespace
}  // namespace orv::sc::testing
