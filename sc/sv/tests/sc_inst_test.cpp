// Instructions: operand records and their ownership, the class answers,
// equivalence and cloning, the operand table.
#include <gtest/gtest.h>

#include <cstring>

#include "sc/sv/tests/sv_fixture.h"

namespace orv::sc::testing {
namespace {

using K = SCOperandKind;
using O = SCOpcode;

// SetDstRegAutoSize picks the record's width from the register kind: lane masks, exec and VCC take
// 8 bytes, the other kinds listed take 4. Its return value is true exactly for the 8-byte kinds
// here.
TEST(SCInstOperands, DestinationSizesFromTheKind) {
  SvFixture f;
  const struct {
    K kind;
    uint16_t size;
  } cases[] = {{K::VirtualLaneMask, 8}, {K::LiveMask, 8}, {K::Exec, 8}, {K::Vcc, 8},
               {K::VirtualVector, 4}, {K::VirtualScalar, 4}, {K::VirtualM0, 4}, {K::Sgpr, 4}};
  for (const auto& c : cases) {
    SCInst* inst = f.New(O::s_mov_b32);
    EXPECT_EQ(inst->SetDstRegAutoSize(f.C(), 0, c.kind, 3), c.size == 8);
    const SCOperand* d = inst->GetDstOperand(0);
    EXPECT_EQ(d->size, c.size);
    EXPECT_EQ(d->kind, c.kind);
    EXPECT_EQ(d->number, 3);
    // The record made for a destination points back at the instruction that writes it. The tests
    // below rely on this link to tell who owns a record.
    EXPECT_EQ(d->definer, inst);
  }
}

// A reader's source slot holds the pointer to the definer's own record, not a copy. Rewriting the
// destination therefore renames the register for both readers at once, without visiting them.
TEST(SCInstOperands, DestinationChangesInPlaceForReaders) {
  SvFixture f;
  SCInst* def = f.Def(K::VirtualVector);
  SCInst* reader1 = f.New(O::v_add_f32);
  SCInst* reader2 = f.New(O::v_mul_f32);
  reader1->SetSrcOperand(0, def->GetDstOperand(0), f.C());
  reader2->SetSrcOperand(1, def->GetDstOperand(0), f.C());
  def->SetDstReg(f.C(), 0, K::Vgpr, 17, 4);
  for (const SCOperand* r : {reader1->GetSrcOperand(0), reader2->GetSrcOperand(1)}) {
    // Pointer equality is the real check. If SetDstReg had made a new record, the readers would
    // still show the old virtual register.
    EXPECT_EQ(r, def->GetDstOperand(0));
    EXPECT_EQ(r->kind, K::Vgpr);
    EXPECT_EQ(r->number, 17);
  }
}

// Records found through the sc_opnd_table instruction stand for one register shared by whoever
// asks for it. An instruction may point its destination slot at such a record but may not rewrite
// it or become its definer.
TEST(SCInstOperands, OperandTableRecordsAreNeverOverwritten) {
  SvFixture f;
  auto* table = f.NewAs<SCInstOperandTable>(O::sc_opnd_table);
  SCOperand* vcc = table->FindOrAdd(f.C(), K::Vcc, 0, 8);
  EXPECT_EQ(vcc->definer, table);
  // Kind and number decide the match, so asking for VCC with 4 bytes returns the 8-byte record
  // made first.
  EXPECT_EQ(table->FindOrAdd(f.C(), K::Vcc, 0, 4), vcc);  // the size of a second ask does not count
  EXPECT_NE(table->FindOrAdd(f.C(), K::Exec, 0, 8), vcc);
  SCInst* inst = f.New(O::v_cmp_f32);
  inst->SetDstOperand(0, vcc);
  EXPECT_EQ(inst->GetDstOperand(0), vcc);
  EXPECT_EQ(vcc->definer, table);  // still the table's
  // The slot holds the table's VCC record here, so the setter has to give the instruction a fresh
  // record. Changing it in place, as for an ordinary destination, would turn VCC into lane mask 5
  // for everyone sharing the record.
  inst->SetDstReg(f.C(), 0, K::VirtualLaneMask, 5, 8);
  EXPECT_NE(inst->GetDstOperand(0), vcc);
  EXPECT_EQ(vcc->kind, K::Vcc);
  EXPECT_EQ(inst->GetDstOperand(0)->definer, inst);
  // The peephole's own table (v_nop) gets no such protection.
  SCInstOperandTable* own = ArenaMake<SCInstOperandTable>(f.compiler.arenas[2], f.C(), O::v_nop, 0);
  // Both tables have the same class; the opcode given at construction tells them apart. This one
  // is built with v_nop, so SetDstOperand below makes the user the definer of the record.
  EXPECT_TRUE(own->IsInternal());
  SCOperand* r = own->FindOrAdd(f.C(), K::VirtualVector, 1, 4);
  SCInst* user = f.New(O::v_mov_b32);
  user->SetDstOperand(0, r);
  EXPECT_EQ(r->definer, user);
}

// A record has one definer, so handing it to another instruction empties the old slot as well as
// changing the definer. Slot 1 of b is filled although its slot 0 was never set.
TEST(SCInstOperands, SetDstOperandMovesTheRecord) {
  SvFixture f;
  SCInst* a = f.Def(K::VirtualScalar, O::s_mov_b32);
  SCInst* b = f.New(O::s_mov_b32);
  SCOperand* r = a->GetDstOperand(0);
  b->SetDstOperand(1, r);
  EXPECT_EQ(a->GetDstOperand(0), nullptr);
  EXPECT_EQ(b->GetDstOperand(1), r);
  EXPECT_EQ(r->definer, b);
}

// A part of an immediate is computed at once by shifting the 64-bit value right by eight times the
// byte offset. For offset 2 and size 4, 0xaabbccdd11223344 shifted by 16 bits leaves 0xccdd1122 in
// the low word.
TEST(SCInstOperands, PartsOfImmediates) {
  SvFixture f;
  SCInst* holder = f.New(O::s_mov_b64);
  holder->SetSrcImmed64(0, 0x11223344u, 0xaabbccddu, f.C());
  SCOperand* imm = holder->GetSrcOperand(0);
  const struct {
    uint16_t offset, size;
    uint32_t low, high;
    uint16_t recordSize;
  } cases[] = {
      {4, 4, 0xaabbccddu, 0, 4},
      {0, 4, 0x11223344u, 0, 4},
      {0, 8, 0x11223344u, 0xaabbccddu, 8},
      {2, 4, 0xccdd1122u, 0, 4},
      // Past the value: zero, not an undefined shift.
      {8, 4, 0, 0, 4},
      {200, 2, 0, 0, 4},
  };
  for (const auto& c : cases) {
    SCInst* inst = f.New(O::v_mov_b32);
    inst->SetSrcOperandPart(0, imm, c.offset, c.size, f.C());
    const SCOperand* s = inst->GetSrcOperand(0);
    // The holder keeps its full 64-bit value, so the extracted part needs a record of its own.
    // Writing it into the shared one would change the holder's source.
    ASSERT_NE(s, imm);  // the reader's own record
    EXPECT_EQ(s->kind, K::Immediate);
    EXPECT_EQ(s->valueLow, c.low) << c.offset;
    EXPECT_EQ(s->valueHigh, c.high) << c.offset;
    EXPECT_EQ(s->size, c.recordSize);
    // A 2-byte request is still stored as a 4-byte source, as the last case shows; only the 8-byte
    // request keeps 8.
    EXPECT_EQ(inst->GetSrcSize(0), c.size == 8 ? 8 : 4);
    // The offset has already been applied to the value. Keeping it in the slot too would make a
    // later reader take the part twice.
    EXPECT_EQ(inst->GetSrcOffset(0), 0);
  }
}

// Source slots follow two ownership rules: a register record belongs to its definer and is shared,
// while an immediate record belongs to the one slot that holds it. The setters use this to decide
// between a new record and a change in place.
TEST(SCInstOperands, ImmediatesArePrivateRegistersShared) {
  SvFixture f;
  SCInst* def = f.Def(K::VirtualVector);
  SCOperand* reg = def->GetDstOperand(0);
  SCInst* inst = f.New(O::v_add_f32);
  inst->SetSrcOperand(0, reg, f.C());
  // Slot 0 still points at the definer's record, so a new record is needed. Writing the 7 into the
  // old one would turn the definer's destination into a constant.
  inst->SetSrcImmed(0, 7, f.C());
  SCOperand* first = inst->GetSrcOperand(0);
  EXPECT_EQ(reg->kind, K::VirtualVector);  // the register's record is untouched
  EXPECT_EQ(first->valueLow, 7u);
  // The slot now owns an immediate that no other instruction reads, so the same record can be
  // reused. 0x40000000 is the bit pattern of 2.0f.
  inst->SetSrcFloat(0, 2.0f, f.C());
  EXPECT_EQ(inst->GetSrcOperand(0), first);  // overwritten in place
  EXPECT_EQ(first->valueLow, 0x40000000u);
  inst->SetSrcDouble(1, 1.0, f.C());
  // The double 1.0 is 0x3ff0000000000000, so the exponent bits land in the high word and the
  // source size becomes 8.
  EXPECT_EQ(inst->GetSrcOperand(1)->valueHigh, 0x3ff00000u);
  EXPECT_EQ(inst->GetSrcSize(1), 8);
  // A part of a register keeps the shared record with its size and offset.
  SCInst* lane = f.Def(K::VirtualLaneMask, O::s_mov_b64);
  inst->SetSrcOperandPart(2, lane->GetDstOperand(0), 4, 4, f.C());
  EXPECT_EQ(inst->GetSrcOperand(2), lane->GetDstOperand(0));
  EXPECT_EQ(inst->GetSrcOffset(2), 4);
  EXPECT_EQ(inst->GetSrcSize(2), 4);
  // ReplaceSrcOperand changes only which record the slot points at. The offset of 4 set for the
  // lane mask half stays and now applies to the new register.
  inst->ReplaceSrcOperand(2, reg, f.C());
  EXPECT_EQ(inst->GetSrcOperand(2), reg);
  EXPECT_EQ(inst->GetSrcOffset(2), 4);
  // Copying a source copies its immediate again.
  SCInst* other = f.New(O::v_add_f32);
  other->CopySrcFrom(0, inst, 0, f.C());
  // Sharing the immediate would break the private-record rule: the next SetSrcImmed on one
  // instruction would silently change the other.
  EXPECT_NE(other->GetSrcOperand(0), first);
  EXPECT_EQ(other->GetSrcOperand(0)->valueLow, 0x40000000u);
  other->SetSrcFromDst(1, def, 0, f.C());
  EXPECT_EQ(other->GetSrcOperand(1), reg);
}

TEST(SCInstOperands, Labels) {
  SvFixture f;
  // A new block takes its number from this counter, so setting it to 9 fixes the number the label
  // must show.
  f.Cfg()->blockCounter = 9;
  SCBlock* target = f.Cfg()->NewBlock();
  SCInst* branch = f.New(O::s_branch);
  branch->SetSrcLabel(0, target, f.C());
  EXPECT_EQ(branch->GetSrcOperand(0)->kind, K::Label);
  EXPECT_EQ(branch->GetSrcOperand(0)->number, 9);
  EXPECT_EQ(branch->GetSrcOperand(0)->block, target);
  branch->SetSrcLabel(1, nullptr, f.C());
  // A label without a target is allowed and carries -1, which keeps it apart from block number 0.
  EXPECT_EQ(branch->GetSrcOperand(1)->number, -1);
  // An immediate turns into the label in place, keeping its size entry.
  branch->SetSrcImmed64(2, 1, 2, f.C());
  SCOperand* imm = branch->GetSrcOperand(2);
  branch->SetSrcLabel(2, target, f.C());
  EXPECT_EQ(branch->GetSrcOperand(2), imm);
  EXPECT_EQ(imm->kind, K::Label);
  // The 8 was left by the 64-bit immediate. Code that reads the size of a label source cannot
  // assume one fixed value.
  EXPECT_EQ(branch->GetSrcSize(2), 8);
}

// Operands, sizes and modifier bits are parallel data indexed by source, so removing one source
// must shift all of them together. Otherwise a negate would end up on the wrong operand.
TEST(SCInstOperands, RemoveSrcShiftsOperandsAndModifiers) {
  SvFixture f;
  SCInst* inst = f.New(O::v_mad_f32);
  SCInst* defs[3] = {f.Def(K::VirtualVector), f.Def(K::VirtualVector), f.Def(K::VirtualVector)};
  // The sizes 4, 8 and 12 mark the sources, so the 12 found at index 1 afterwards proves that
  // sizes moved along with the records.
  for (uint32_t i = 0; i < 3; ++i) inst->SetSrcOperandPart(i, defs[i]->GetDstOperand(0), 0, uint16_t(4 + 4 * i), f.C());
  auto* v = inst->AsVectorAlu();
  v->negBits = 0b110;
  v->absBits = 0b101;
  inst->RemoveSrc(3, f.C());  // at the count: nothing
  EXPECT_EQ(inst->SrcCount(), 3u);
  EXPECT_EQ(v->negBits, 0b110);
  inst->RemoveSrc(1, f.C());
  EXPECT_EQ(inst->SrcCount(), 2u);
  EXPECT_EQ(inst->GetSrcOperand(0), defs[0]->GetDstOperand(0));
  EXPECT_EQ(inst->GetSrcOperand(1), defs[2]->GetDstOperand(0));
  EXPECT_EQ(inst->GetSrcSize(1), 12);
  EXPECT_EQ(inst->GetSrcOperand(2), nullptr);
  // Bits below the removed index stay, the removed bit drops out and higher bits move down by one.
  // Negate 110 loses its middle 1 and becomes 010; absolute 101 loses its middle 0 and becomes
  // 011.
  EXPECT_EQ(v->negBits, 0b010);
  EXPECT_EQ(v->absBits, 0b011);
  // The removed record is still the definer's.
  EXPECT_EQ(defs[1]->GetDstOperand(0)->definer, defs[1]);
}

// Negate and absolute each have bits for sources 0 to 7. Setting index 8 must leave the stored
// bits alone, and reading it gives false.
TEST(SCInstOperands, ModifierBitsStopAtSeven) {
  SvFixture f;
  SCInst* v = f.New(O::v_add_f32);
  SCInst* s = f.New(O::s_add_i32);
  v->SetSrcNeg(8, true);
  v->SetSrcAbs(8, true);
  EXPECT_EQ(v->AsVectorAlu()->negBits, 0);
  EXPECT_EQ(v->AsVectorAlu()->absBits, 0);
  EXPECT_FALSE(v->GetSrcNeg(8));
  v->SetSrcNeg(7, true);
  EXPECT_TRUE(v->GetSrcNeg(7));
  s->SetSrcNeg(0, true);  // no modifiers outside the vector ALU
  EXPECT_FALSE(s->GetSrcNeg(0));
}

// A phi takes its source count from the operands it holds. A getter that grew the list on an index
// past the end would give the phi extra inputs just by being asked, so such reads return null or
// zero.
TEST(SCInstOperands, GettersDoNotGrowTheVectors) {
  SvFixture f;
  SCInst* phi = f.New(O::phi);
  SCInst* def = f.Def(K::VirtualVector);
  phi->SetSrcOperand(0, def->GetDstOperand(0), f.C());
  phi->SetSrcOperand(1, def->GetDstOperand(0), f.C());
  EXPECT_EQ(phi->NumSources(), 2u);
  EXPECT_EQ(phi->GetSrcOperand(5), nullptr);
  EXPECT_EQ(phi->GetSrcSize(6), 0);
  EXPECT_EQ(phi->GetSrcOffset(7), 0);
  EXPECT_EQ(phi->GetDstOperand(3), nullptr);
  EXPECT_EQ(phi->NumSources(), 2u);
  EXPECT_EQ(phi->DstCount(), 0u);
  // Setters grow to the index they name.
  phi->SetSrcSize(4, 4);
  phi->SetSrcRaw(4, nullptr);
  EXPECT_EQ(phi->NumSources(), 5u);
}

// The first operands live inside the instruction, the rest in the arena:
// growing past them straight from a high index, removing, and destroying the
// instruction keep every operand of its own and of its neighbours.
TEST(SCInstOperands, OperandsPastTheInlineSlots) {
  SvFixture f;
  SCInst* def = f.Def(K::VirtualVector);
  // The neighbour is allocated before the wide instruction and checked after both rounds, so a
  // write or a release that strays outside the wide instruction's own storage shows up here.
  SCInst* neighbour = f.New(O::v_add_f32);
  neighbour->SetSrcOperand(0, def->GetDstOperand(0), f.C());
  neighbour->SetSrcImmed(1, 7, f.C());
  // The second round allocates after the first instruction was destroyed. The new phi must start
  // with no sources, even if it gets the same memory back.
  for (uint32_t round = 0; round < 2; ++round) {
    SCInst* wide = f.New(O::phi);
    EXPECT_EQ(wide->SrcCount(), 0u);
    EXPECT_EQ(wide->GetSrcOperand(0), nullptr);
    constexpr uint32_t kSources = 12;
    constexpr uint32_t kDsts = 5;
    // Counting down from 11 makes the very first write need the full length, so the list grows in
    // one jump and not one slot at a time.
    for (uint32_t i = kSources; i-- > 0;) {
      // Sources 0, 3, 6 and 9 become the immediates 100, 103, 106 and 109. The others share one
      // register and use their index as the offset, so each slot can be recognised after growth
      // and removal.
      if (i % 3 == 0) {
        wide->SetSrcImmed(i, 100 + i, f.C());
      } else {
        wide->SetSrcOperandPart(i, def->GetDstOperand(0), uint16_t(i), 4, f.C());
      }
    }
    for (uint32_t i = 0; i < kDsts; ++i) wide->SetDstReg(f.C(), i, K::VirtualVector, int32_t(40 + i), 4);
    ASSERT_EQ(wide->SrcCount(), kSources);
    ASSERT_EQ(wide->DstCount(), kDsts);
    for (uint32_t i = 0; i < kSources; ++i) {
      const SCOperand* s = wide->GetSrcOperand(i);
      ASSERT_NE(s, nullptr) << i;
      if (i % 3 == 0) {
        EXPECT_EQ(s->valueLow, 100 + i);
      } else {
        EXPECT_EQ(s, def->GetDstOperand(0));
        EXPECT_EQ(wide->GetSrcOffset(i), i);
      }
      EXPECT_EQ(wide->GetSrcSize(i), 4) << i;
    }
    for (uint32_t i = 0; i < kDsts; ++i) EXPECT_EQ(wide->GetDstOperand(i)->number, int32_t(40 + i));
    wide->RemoveSrc(1, f.C());
    EXPECT_EQ(wide->SrcCount(), kSources - 1);
    EXPECT_EQ(wide->GetSrcOffset(1), 2);
    // Removing source 1 moves later sources down by one: the former source 2 now shows its offset
    // 2 at index 1, and the former source 9 shows its value 109 at index 8.
    EXPECT_EQ(wide->GetSrcOperand(8)->valueLow, 109u);
    // The last allocation: the arena takes back what it can, twice over.
    wide->Destroy();
  }
  EXPECT_EQ(neighbour->SrcCount(), 2u);
  EXPECT_EQ(neighbour->GetSrcOperand(0), def->GetDstOperand(0));
  EXPECT_EQ(neighbour->GetSrcOperand(1)->valueLow, 7u);
  EXPECT_EQ(def->GetDstOperand(0)->definer, def);
}

// The opcode can only be exchanged for one that fits the object's C++ class, since the object
// cannot change type after construction. A refused opcode, including the out-of-place value 600,
// returns false and leaves the old one standing.
TEST(SCInstOperands, SetOpcodeStaysInTheClass) {
  SvFixture f;
  SCInst* inst = f.New(O::v_add_f32);
  EXPECT_TRUE(inst->SetOpcode(O::v_mul_f32));
  EXPECT_EQ(inst->opcode, O::v_mul_f32);
  EXPECT_FALSE(inst->SetOpcode(O::v_mad_f32));
  EXPECT_FALSE(inst->SetOpcode(static_cast<SCOpcode>(600)));
  EXPECT_EQ(inst->opcode, O::v_mul_f32);
}

TEST(SCInstClasses, SourceCounts) {
  SvFixture f;
  const struct {
    O op;
    uint32_t sources;
  } cases[] = {{O::v_movrels_b32, 2},  {O::v_mov_b32, 1},         {O::if_wv_vccz, 1},       {O::if_wv_f32, 2},
               {O::ret, 1},            {O::ds_gws_init, 3},        {O::ds_gws_sema_v, 2},    {O::v_interp_mov_f32, 2},
               {O::v_interp_mac2_f32, 3}, {O::v_div_fmas_f32, 4},  {O::v_cndmask_b32, 3},    {O::v_addc_u32, 3},
               {O::exp, 4},            {O::image_sample, 0},       {O::buffer_store_dword, 4}, {O::s_load_dword, 2},
               {O::init_opnd, 0},      {O::v_mov_b64, 1},          {O::v_add_f64, 2},        {O::phi, 0}};
  // No source has been set on these instructions, so the counts come from class and opcode alone.
  // For phi that means 0 until operands are added.
  for (const auto& c : cases) EXPECT_EQ(f.New(c.op)->NumSources(), c.sources) << kSCOpcodeRows[OpNum(c.op)].mnemonic;
}

TEST(SCInstClasses, Predicates) {
  SvFixture f;
  // Lane-mask destinations: every vector compare, every saveexec, s_mov_b64
  // (scalar ALU tests only the size), not v_mov_b64.
  for (uint32_t op = OpNum(O::v_cmpx_class_f32); op <= OpNum(O::v_cmp_u64); ++op) {
    // The loop depends on the vector compares standing next to each other in SCOpcode. An opcode
    // of another class placed between these two ends would make it fail.
    EXPECT_TRUE(f.New(static_cast<O>(op))->IsDstLaneMask()) << op;
  }
  for (O op : {O::s_andn2_saveexec_b64, O::s_and_saveexec_b64, O::s_nand_saveexec_b64, O::s_nor_saveexec_b64,
               O::s_orn2_saveexec_b64, O::s_or_saveexec_b64, O::s_xnor_saveexec_b64, O::s_xor_saveexec_b64,
               O::s_mov_b64}) {
    EXPECT_TRUE(f.New(op)->IsDstLaneMask()) << OpNum(op);
  }
  EXPECT_FALSE(f.New(O::v_mov_b64)->IsDstLaneMask());
  EXPECT_FALSE(f.New(O::s_mov_b32)->IsDstLaneMask());

  // The position of the mask source depends on the opcode: first for v_cndmask_b32, third for
  // v_addc_u32, fourth for v_div_fmas_f64.
  SCInst* cnd = f.New(O::v_cndmask_b32);
  EXPECT_TRUE(cnd->IsSrcLaneMask(0));
  EXPECT_FALSE(cnd->IsSrcLaneMask(1));
  EXPECT_TRUE(f.New(O::v_div_fmas_f64)->IsSrcLaneMask(3));
  EXPECT_TRUE(f.New(O::v_addc_u32)->IsSrcLaneMask(2));
  EXPECT_TRUE(f.New(O::killz)->IsSrcLaneMask(0));
  EXPECT_FALSE(f.New(O::fence)->IsSrcLaneMask(0));
  auto* msg = f.NewAs<SCInstScalarOppMisc>(O::s_sendmsg);
  EXPECT_FALSE(msg->IsSrcLaneMask(2));
  // For s_sendmsg the answer depends on a field as well as the opcode: source 2 counts as a lane
  // mask once the message kind is 2.
  msg->messageKind = 2;
  EXPECT_TRUE(msg->IsSrcLaneMask(2));
  EXPECT_TRUE(f.New(O::break_)->IsSrcLaneMask(0));
  EXPECT_FALSE(f.New(O::break_)->IsSrcLaneMask(2));  // past the source count

  SCInst* add = f.New(O::v_add_i32);
  add->SetDstRegAutoSize(f.C(), 0, K::VirtualVector, 0);
  // The carry-out is optional. With only the sum in slot 0 the answer is -1, so a caller must
  // check before using the result as an index.
  EXPECT_EQ(add->CarryOutDstIndex(), -1);
  add->SetDstRegAutoSize(f.C(), 1, K::VirtualLaneMask, 0);
  EXPECT_EQ(add->CarryOutDstIndex(), 1);
  SCInst* addc = f.New(O::v_addc_u32);
  addc->SetDstRegAutoSize(f.C(), 1, K::Vcc, 0);
  EXPECT_EQ(addc->CarryOutDstIndex(), 1);
  SCInst* readlane = f.New(O::v_readlane_b32);
  readlane->SetDstRegAutoSize(f.C(), 1, K::Vcc, 0);
  // A mask register in slot 1 is not enough; the opcode must also be one that produces a carry.
  EXPECT_EQ(readlane->CarryOutDstIndex(), -1);

  EXPECT_TRUE(f.New(O::v_lshl_b32)->IsShift());
  EXPECT_TRUE(f.New(O::s_lshr_b64)->IsShift());
  // The reversed shift takes the shift amount first, so code that reads the operands in the plain
  // order must not treat it as one of these.
  EXPECT_FALSE(f.New(O::v_lshlrev_b32)->IsShift());
  EXPECT_TRUE(f.New(O::s_branch)->IsBranch());
  EXPECT_FALSE(f.New(O::s_endpgm)->IsBranch());
  EXPECT_TRUE(f.New(O::s_endpgm)->IsEndProgram());
  EXPECT_FALSE(f.New(O::s_barrier)->IsBranch());
  EXPECT_TRUE(f.New(O::if_wv_f32)->IsBranch());
  EXPECT_FALSE(f.New(O::tabjmp)->IsBranch());
  EXPECT_FALSE(f.New(O::s_sendmsg)->IsControlFlow());
  EXPECT_TRUE(f.New(O::s_setpc_b64)->IsControlFlow());
  EXPECT_TRUE(f.New(O::image_gather4)->IsGather4());
  EXPECT_TRUE(f.New(O::image_gather4)->IsSample());
  EXPECT_TRUE(f.New(O::ds_read_b32)->IsVector());
  // Data-share reads count as vector instructions but not as memory ones, so a pass that looks for
  // memory accesses has to ask about them separately.
  EXPECT_FALSE(f.New(O::ds_read_b32)->IsMemory());
  EXPECT_TRUE(f.New(O::ds_gws_init)->IsGlobalWaveSync());
  EXPECT_TRUE(f.New(O::v_mad_f32)->IsVop3());
  EXPECT_TRUE(f.New(O::v_add_f64)->IsDstDouble());
  EXPECT_TRUE(f.New(O::v_ashr_i64)->IsDst64BitInt());
  EXPECT_FALSE(f.New(O::v_add_f32)->IsDstDouble());
  // The resource sits at a different source index for stores than for samples, so users should ask
  // for the index instead of assuming it.
  EXPECT_EQ(static_cast<SCInstImage*>(f.New(O::image_store))->ResourceSrcIndex(), 2u);
  EXPECT_EQ(static_cast<SCInstImage*>(f.New(O::image_sample))->ResourceSrcIndex(), 1u);
  EXPECT_TRUE(static_cast<SCInstDataShare*>(f.New(O::ds_read2_b32))->IsTwoOffset());
  EXPECT_FALSE(static_cast<SCInstDataShare*>(f.New(O::ds_read_b32))->IsTwoOffset());

  // phi and merge are scalar when their destination is a scalar register.
  SCInst* phi = f.New(O::phi);
  EXPECT_FALSE(phi->IsScalar());
  phi->SetDstRegAutoSize(f.C(), 0, K::VirtualLaneMask, 0);
  EXPECT_TRUE(phi->IsScalar());
}

// Each option acts on one width: IeeeFloatMode keeps denormals for f32 results,
// KeepFoldedDenormals for f64 results, and integer opcodes react to neither.
TEST(SCInstClasses, FloatModesAtConstruction) {
  const struct {
    O op;
    Option option;
    int32_t withOption;
  } cases[] = {{O::v_add_f32, Option::IeeeFloatMode, kDenormKeepAll},
               {O::v_add_f32, Option::KeepFoldedDenormals, kDenormFlush},
               {O::v_add_f64, Option::KeepFoldedDenormals, kDenormKeepAll},
               {O::v_add_f64, Option::IeeeFloatMode, kDenormFlush},
               {O::v_add_i32, Option::IeeeFloatMode, kDenormFlush},
               {O::v_add_i32, Option::KeepFoldedDenormals, kDenormFlush}};
  for (const auto& c : cases) {
    // The option is set on the fixture's compiler, so each case builds its own fixture. With a
    // shared one, an earlier case would change the default checked on the next line.
    SvFixture f;
    EXPECT_EQ(f.New(c.op)->AsVectorAlu()->denormMode, kDenormFlush);
    // The mode is read when an instruction is built, which is why a second instruction is created
    // after the option is set.
    SetOption(f.C(), c.option);
    SCInstVectorAlu* v = f.New(c.op)->AsVectorAlu();
    EXPECT_EQ(v->denormMode, c.withOption) << kSCOpcodeRows[OpNum(c.op)].mnemonic;
    EXPECT_EQ(v->roundMode, kRoundNearestEven);
  }
  SvFixture f;
  EXPECT_EQ(f.NewAs<SCInstMemBuf>(O::buffer_load_dword)->offen, 1);
}

TEST(SCInstEquivalence, FieldsAndMasks) {
  SvFixture f;
  // With no bit set, nothing is ignored. Word 0 holds bits for single fields, word 1 export
  // channels, and words 2 and 3 the negate and absolute bits per source.
  SCInstIgnoreMask zero;
  SCInstIgnoreMask ignoreClamp;
  ignoreClamp.words[0] = kIgnoreClamp;
  SCInst* a = f.New(O::v_mul_f32);
  SCInst* b = f.New(O::v_mul_f32);
  EXPECT_TRUE(a->IsEquivalent(b, &zero, f.C()));
  b->AsVectorAlu()->clamp = 1;
  EXPECT_FALSE(a->IsEquivalent(b, &zero, f.C()));
  EXPECT_TRUE(a->IsEquivalent(b, &ignoreClamp, f.C()));
  b->AsVectorAlu()->clamp = 0;
  b->AsVectorAlu()->roundRequest = 3;  // requests are not compared
  b->AsVectorAlu()->denormRequest = 2;
  EXPECT_TRUE(a->IsEquivalent(b, &zero, f.C()));
  b->flags |= kSCInstIrFloatFlag;  // compared: float result
  EXPECT_FALSE(a->IsEquivalent(b, &zero, f.C()));
  SCInst* i1 = f.New(O::v_add_i32);
  SCInst* i2 = f.New(O::v_add_i32);
  i2->flags |= kSCInstIrFloatFlag;  // not compared: integer result
  EXPECT_TRUE(i1->IsEquivalent(i2, &zero, f.C()));
  // Unlike the float flag, the copy flag is compared for integer results too.
  i2->flags |= kSCInstCopy;
  EXPECT_FALSE(i1->IsEquivalent(i2, &zero, f.C()));

  // Export channels are word 1.
  auto* e1 = f.NewAs<SCInstExport>(O::exp);
  auto* e2 = f.NewAs<SCInstExport>(O::exp);
  e2->channels[2] = 1;
  SCInstIgnoreMask channel2;
  channel2.words[1] = 1u << 2;
  SCInstIgnoreMask channel1;
  channel1.words[1] = 1u << 1;
  EXPECT_FALSE(e1->IsEquivalent(e2, &zero, f.C()));
  EXPECT_FALSE(e1->IsEquivalent(e2, &channel1, f.C()));
  EXPECT_TRUE(e1->IsEquivalent(e2, &channel2, f.C()));

  // Two-offset data-share opcodes compare both offsets.
  auto* r1 = f.NewAs<SCInstDataShare>(O::ds_read2_b32);
  auto* r2 = f.NewAs<SCInstDataShare>(O::ds_read2_b32);
  r2->offset1 = 4;
  EXPECT_FALSE(r1->IsEquivalent(r2, &zero, f.C()));
  SCInstIgnoreMask mask;
  mask.words[0] = kIgnoreDsOffset0;
  // The difference is in offset1, so ignoring offset0 does not help. Each offset of a two-offset
  // opcode has its own mask bit.
  EXPECT_FALSE(r1->IsEquivalent(r2, &mask, f.C()));
  mask.words[0] = kIgnoreDsOffset1;
  EXPECT_TRUE(r1->IsEquivalent(r2, &mask, f.C()));
  auto* s1 = f.NewAs<SCInstDataShare>(O::ds_read_b32);
  auto* s2 = f.NewAs<SCInstDataShare>(O::ds_read_b32);
  s2->offset1 = 4;  // not compared for one-offset opcodes
  EXPECT_TRUE(s1->IsEquivalent(s2, &zero, f.C()));
  s2->offset0 = 8;
  EXPECT_FALSE(s1->IsEquivalent(s2, &zero, f.C()));
  mask.words[0] = kIgnoreDsOffset;
  EXPECT_TRUE(s1->IsEquivalent(s2, &mask, f.C()));

  // Conditions.
  auto* c1 = f.NewAs<SCInstVectorOpc>(O::v_cmp_f32);
  auto* c2 = f.NewAs<SCInstVectorOpc>(O::v_cmp_f32);
  c2->condition = static_cast<int32_t>(SCCondition::Lt);
  EXPECT_FALSE(c1->IsEquivalent(c2, &zero, f.C()));
  mask.words[0] = kIgnoreCondition;
  EXPECT_TRUE(c1->IsEquivalent(c2, &mask, f.C()));
  // The operand table is never equivalent.
  SCInst* t = f.New(O::sc_opnd_table);
  // Even the same object compared with itself gives false, so the usual shortcut of treating equal
  // pointers as equivalent does not hold for the table.
  EXPECT_FALSE(t->IsEquivalent(t, &zero, f.C()));
}

TEST(SCInstEquivalence, SourceCountsAndTwins) {
  SvFixture f;
  SCInstIgnoreMask zero;
  SCInst* def = f.Def(K::VirtualVector);
  SCInst* three = f.New(O::phi);
  SCInst* two = f.New(O::phi);
  for (uint32_t i = 0; i < 3; ++i) three->SetSrcOperand(i, def->GetDstOperand(0), f.C());
  for (uint32_t i = 0; i < 2; ++i) two->SetSrcOperand(i, def->GetDstOperand(0), f.C());
  // The relation is not symmetric. The instruction asked walks its own sources: three finds no
  // partner for its last one, while two finds both of its sources in three and ignores the extra
  // one.
  EXPECT_FALSE(three->IsEquivalent(two, &zero, f.C()));
  EXPECT_TRUE(two->IsEquivalent(three, &zero, f.C()));

  // The scalar twin matches the vector opcode until the vector result is
  // marked used by the peephole.
  SCInst* s = f.New(O::s_add_i32);
  SCInst* v = f.Def(K::VirtualVector, O::v_add_i32);
  EXPECT_TRUE(s->IsEquivalent(v, &zero, f.C()));
  EXPECT_FALSE(v->IsEquivalent(s, &zero, f.C()));  // not the other way round
  // The mark is reached through the operand's phaseData pointer, so this local object has to stay
  // alive until the comparisons below are done.
  SCOpndPhaseData used{kSCOpndUsedMark};
  v->GetDstOperand(0)->phaseData = &used;
  EXPECT_FALSE(s->IsEquivalent(v, &zero, f.C()));
  EXPECT_TRUE(SCOpcodeMatches(O::s_add_i32, v, O::s_add_i32, f.C()));
  EXPECT_FALSE(SCOpcodeMatches(O::s_sub_i32, v, O::v_add_i32, f.C()));
  // Bit 0 lets the opcodes differ.
  SCInstIgnoreMask anyOpcode;
  anyOpcode.words[0] = kIgnoreOpcode;
  EXPECT_TRUE(f.New(O::s_and_b32)->IsEquivalent(f.New(O::s_or_b32), &anyOpcode, f.C()));
  // The vector-ALU rule wants a vector-ALU other.
  EXPECT_FALSE(f.New(O::v_add_f32)->IsEquivalent(f.New(O::s_add_i32), &anyOpcode, f.C()));
}

TEST(SCInstEquivalence, SourceModifiers) {
  SvFixture f;
  SCInstIgnoreMask zero;
  SCInst* v = f.New(O::v_add_f32);
  SCInst* s = f.New(O::s_add_i32);
  v->SetSrcNeg(0, true);
  // A scalar instruction reads as having no modifiers, so a negated vector source differs from it
  // whichever side asks.
  EXPECT_FALSE(v->SameSrcModifiers(0, s, 0, &zero));
  EXPECT_FALSE(s->SameSrcModifiers(0, v, 0, &zero));
  SCInstIgnoreMask neg0;
  neg0.words[2] = 1;
  EXPECT_TRUE(v->SameSrcModifiers(0, s, 0, &neg0));
  EXPECT_TRUE(s->SameSrcModifiers(0, f.New(O::s_add_i32), 0, &zero));
  SCInst* w = f.New(O::v_add_f32);
  w->SetSrcAbs(1, true);
  // The two indices are independent: source 1 of v is compared with source 0 of w, and both are
  // clear. Against source 1 of w the absolute bit makes the difference.
  EXPECT_TRUE(v->SameSrcModifiers(1, w, 0, &zero));
  EXPECT_FALSE(v->SameSrcModifiers(1, w, 1, &zero));
  EXPECT_TRUE(v->SameSrcModifiers(9, w, 9, &zero));  // past source 7 all clear
}

// Every combination of the two sources' bits and the mask's bits: each
// modifier must agree unless the mask ignores it at the other's index j (not
// at i); either side past source 7 or outside the vector ALU reads clear.
TEST(SCInstEquivalence, SourceModifiersEveryBitAndMask) {
  SvFixture f;
  struct Position {
    uint32_t i, j;
  };
  // The pairs cover equal and crossed indices, 7 as the last source with bits, 8 just past it on
  // either side, and 40, which is also past the 32 bits of a mask word.
  for (const Position pos : {Position{0, 0}, {1, 2}, {2, 1}, {7, 7}, {8, 0}, {0, 8}, {3, 40}}) {
    for (uint32_t bits = 0; bits < 16; ++bits) {
      const bool negA = bits & 1, absA = bits & 2, negB = bits & 4, absB = bits & 8;
      SCInst* a = f.New(O::v_mad_f32);
      SCInst* b = f.New(O::v_mad_f32);
      a->SetSrcNeg(pos.i, negA);
      a->SetSrcAbs(pos.i, absA);
      b->SetSrcNeg(pos.j, negB);
      b->SetSrcAbs(pos.j, absB);
      // The expected values follow the setters: a bit set at index 8 or above was dropped, so it
      // reads as clear.
      const bool readA[2] = {pos.i < 8 && negA, pos.i < 8 && absA};
      const bool readB[2] = {pos.j < 8 && negB, pos.j < 8 && absB};
      for (uint32_t m = 0; m < 16; ++m) {
        // Mask bits 0/1: negate/absolute at j; bits 2/3: the same at i.
        SCInstIgnoreMask mask;
        for (uint32_t w = 0; w < 2; ++w) {
          if (((m >> w) & 1) && pos.j < 32) mask.words[2 + w] |= 1u << pos.j;
          // These bits are decoys. With i 1, j 2 and only the first source negated, mask bit 2
          // makes the sources match, while mask bit 1 must change nothing.
          if (((m >> (2 + w)) & 1) && pos.i < 32) mask.words[2 + w] |= 1u << pos.i;
        }
        // The finished mask is read here, not m, because when i equals j the decoy lands on the
        // same bit and does count. The range check avoids shifting a 32-bit word by 40.
        auto ignored = [&](uint32_t w) { return pos.j < 32 && ((mask.words[2 + w] >> pos.j) & 1); };
        const bool want = (readA[0] == readB[0] || ignored(0)) && (readA[1] == readB[1] || ignored(1));
        // A scalar or null partner has no modifiers, so each modifier set on a must be ignored by
        // the mask. The index j still selects the mask bit, even without a source behind it.
        const bool againstScalar = (!readA[0] || ignored(0)) && (!readA[1] || ignored(1));
        SCOPED_TRACE(::testing::Message() << "i " << pos.i << " j " << pos.j << " bits " << bits << " mask " << m);
        EXPECT_EQ(a->SameSrcModifiers(pos.i, b, pos.j, &mask), want);
        EXPECT_EQ(a->SameSrcModifiers(pos.i, f.New(O::s_add_i32), pos.j, &mask), againstScalar);
        EXPECT_EQ(a->SameSrcModifiers(pos.i, nullptr, pos.j, &mask), againstScalar);
        if (m == 0) {
          // A null mask is accepted and behaves like an empty one.
          EXPECT_EQ(a->SameSrcModifiers(pos.i, b, pos.j, nullptr), want);
        }
      }
    }
  }
  // A scalar instruction asks the vector one with the indices swapped: the
  // mask is then read at the scalar side's index.
  SCInst* v = f.New(O::v_add_f32);
  v->SetSrcNeg(1, true);
  SCInstIgnoreMask at0;
  at0.words[2] = 1u << 0;
  SCInstIgnoreMask at1;
  at1.words[2] = 1u << 1;
  SCInst* s = f.New(O::s_add_i32);
  EXPECT_TRUE(s->SameSrcModifiers(0, v, 1, &at0));
  EXPECT_FALSE(s->SameSrcModifiers(0, v, 1, &at1));
}

TEST(SCInstClone, FieldsAndOperands) {
  SvFixture f;
  SCInst* def = f.Def(K::VirtualVector);
  auto* add = f.NewAs<SCInstVectorAlu>(O::v_add_f32);
  add->SetDstReg(f.C(), 0, K::VirtualVector, 12, 4);
  add->SetDstRegAutoSize(f.C(), 1, K::Vcc, 0);
  add->SetSrcOperandPart(0, def->GetDstOperand(0), 0, 4, f.C());
  add->SetSrcImmed(1, 5, f.C());
  add->clamp = 1;
  add->negBits = 2;
  add->roundRequest = 4;
  add->flags = kSCInstCopy;
  add->sourceIndex = 3;
  // The original writes register 12. Starting the counter at 30 shows that the clone draws a new
  // number, since two instructions defining the same virtual register would clash.
  f.compiler.scNextVectorReg = 30;
  auto* clone = static_cast<SCInstVectorAlu*>(add->CloneWithOperands(f.compiler.arenas[1], f.C()));
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone->id, add->id);
  EXPECT_EQ(clone->opcode, O::v_add_f32);
  EXPECT_EQ(clone->flags, kSCInstCopy);
  // The fields that shape the result are copied, but the link to a source position is not:
  // sourceIndex goes from 3 back to -1.
  EXPECT_EQ(clone->sourceIndex, -1);
  EXPECT_EQ(clone->clamp, 1);
  EXPECT_EQ(clone->negBits, 2);
  EXPECT_EQ(clone->roundRequest, 4);
  EXPECT_EQ(clone->GetDstOperand(0)->number, 30);  // a fresh virtual register
  EXPECT_EQ(clone->GetDstOperand(0)->definer, clone);
  EXPECT_EQ(clone->GetDstOperand(1)->kind, K::Vcc);  // VCC keeps its number
  EXPECT_EQ(clone->GetDstOperand(1)->number, 0);
  EXPECT_EQ(clone->GetSrcOperand(0), def->GetDstOperand(0));  // shared
  EXPECT_NE(clone->GetSrcOperand(1), add->GetSrcOperand(1));  // copied
  EXPECT_EQ(clone->GetSrcOperand(1)->valueLow, 5u);
  SCInstIgnoreMask zero;
  // The clone counts as equivalent although it writes register 30 and the original 12, so a
  // different destination number alone does not separate two instructions.
  EXPECT_TRUE(add->IsEquivalent(clone, &zero, f.C()));

  // Each virtual kind draws from its own counter; kind 10 from the M0 one.
  SCInst* multi = f.New(O::merge);
  const K kinds[] = {K::VirtualScalar, K::VirtualLaneMask, K::VirtualM0, K::Sgpr};
  for (uint32_t i = 0; i < 4; ++i) multi->SetDstRegAutoSize(f.C(), i, kinds[i], 2);
  // The counters start far apart, so each number in the copy reveals which one it came from. The
  // physical Sgpr draws from none and keeps its 2.
  f.compiler.scNextScalarReg = 100;
  f.compiler.scNextLaneMaskReg = 200;
  f.compiler.scNextM0Reg = 300;
  SCInst* copy = multi->CloneWithOperands(f.compiler.arenas[1], f.C());
  const int32_t expected[] = {100, 200, 300, 2};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(copy->GetDstOperand(i)->number, expected[i]) << i;
  EXPECT_EQ(f.compiler.scNextM0Reg, 301);
  EXPECT_EQ(f.compiler.scNextScalarReg, 101);

  auto* gws = f.NewAs<SCInstDataShareGlobalWaveSync>(O::ds_gws_init);
  gws->resource = 7;
  gws->offset0 = 3;
  auto* gwsClone = static_cast<SCInstDataShareGlobalWaveSync*>(gws->Clone(f.compiler.arenas[1], f.C()));
  EXPECT_EQ(gwsClone->resource, 7);
  EXPECT_EQ(gwsClone->offset0, 3);
  // The operand table refuses to be cloned, so callers of Clone must be ready for null.
  EXPECT_EQ(f.New(O::sc_opnd_table)->Clone(f.compiler.arenas[1], f.C()), nullptr);
}

TEST(SCInstOperandTable, KeysCompareImmediateValues) {
  SvFixture f;
  auto* table = f.NewAs<SCInstOperandTable>(O::sc_opnd_table);
  // The records a table holds are not its sources, so code that walks sources does not see them.
  EXPECT_EQ(table->NumSources(), 0u);
  SCOperand* a = table->FindOrAdd(f.C(), K::VirtualScalar, 4, 4);
  EXPECT_EQ(table->FindOrAdd(f.C(), K::VirtualScalar, 4, 4), a);
  EXPECT_NE(table->FindOrAdd(f.C(), K::VirtualVector, 4, 4), a);
  EXPECT_NE(table->FindOrAdd(f.C(), K::VirtualScalar, 5, 4), a);
  // Value words count for immediates only.
  SCOperand x{K::Immediate, 0, 4, nullptr, nullptr, 1, 0, nullptr};
  SCOperand y{K::Immediate, 0, 4, nullptr, nullptr, 2, 0, nullptr};
  SCOperand r1{K::Sgpr, 3, 4, nullptr, nullptr, 1, 0, nullptr};
  SCOperand r2{K::Sgpr, 3, 4, nullptr, nullptr, 2, 0, nullptr};
  // Both immediates have the same kind, number and size. Without the value words, the constants 1
  // and 2 would be merged into one record.
  EXPECT_NE(SCOperandKeyCompare(reinterpret_cast<Slot>(&x), reinterpret_cast<Slot>(&y)), 0);
  EXPECT_EQ(SCOperandKeyCompare(reinterpret_cast<Slot>(&r1), reinterpret_cast<Slot>(&r2)), 0);
  // Keys that compare equal must also hash equal, or a lookup could search the wrong bucket and
  // add a second record for the same register.
  EXPECT_EQ(SCOperandKeyHash(reinterpret_cast<Slot>(&r1)), SCOperandKeyHash(reinterpret_cast<Slot>(&r2)));
  // Scalar 4, vector 4 and scalar 5 are the three entries. The repeated ask for scalar 4 added
  // nothing, and the records built by hand were only compared, never inserted.
  EXPECT_EQ(table->records.elementCount, 3u);
}

}  // namespace
}  // namespace orv::sc::testing
