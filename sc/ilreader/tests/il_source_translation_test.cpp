// Source translation outside the driver: loop-counter and address-register
// indexing, and the modifier steps that follow an earlier one.
#include "sc/ilreader/il_source_translation.h"

#include <gtest/gtest.h>

#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/dlist.h"
#include "sc/core/opcodes/ir_opcodes.h"
#include "sc/ilreader/il_inst_building.h"
#include "sc/ilreader/ir_listing.h"
#include "sc/ilreader/tests/il_build_fixture.h"

namespace orv::sc::testing {
namespace {

// The assembled text in these tests spells an a0.y index. Setting this bit in the relative word
// makes the same operand index by the loop counter instead.
constexpr uint32_t kRelativeLoopCounter = 1u << 16;

// Walks up to the list's end node and casts each node unchecked, so the list may hold nothing but
// instructions. An empty list gives an empty string.
std::string ListingOf(const DList& list) {
  std::string out;
  for (DListNode* n = list.First(); n && n != list.End(); n = n->next) {
    out += IrInstListing(*static_cast<IRInst*>(n));
    out += '\n';
  }
  return out;
}

// With two nested loops, the last entry of the vector is the innermost one, and its header alone
// gets the index load.
TEST(IlSourceTranslation, LoopCounterIndexLoadsInTheInnerLoopHeader) {
  IlBuildFixture f;
  OneInstruction one(f, "mov r0, c[a0.y+3]");
  uint32_t* source = one.reader->MutableSourceGroup(0);
  source[1] |= kRelativeLoopCounter;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  LoopHeader* outer = f.Linked<LoopHeader>();
  LoopHeader* inner = f.Linked<LoopHeader>();
  std::vector<LoopHeader*> loops = {outer, inner};
  DList prologue;
  uint32_t kind = 0;
  // Armed returns the status of a failure raised inside the lambda, or 0, so the operand kind has
  // to leave through a captured variable.
  ASSERT_EQ(f.Armed([&] {
              kind = TranslateILSource(state, prologue, *one.reader->TokenAt(0), source, 1, loops, false);
            }),
            0);
  EXPECT_EQ(kind, 45u);  // CLI
  EXPECT_TRUE(prologue.IsEmpty());
  EXPECT_EQ(outer->FirstInst(), nullptr);
  ASSERT_NE(inner->FirstInst(), nullptr);
  EXPECT_EQ(IrInstListing(*inner->FirstInst()), "IrLoopIndex r45:1.xyzw, r44:0.xyzw");
  EXPECT_TRUE(inner->usesLoopIndex);
  EXPECT_FALSE(outer->usesLoopIndex);
  ASSERT_EQ(state.indexBases.size(), 1u);
  EXPECT_EQ(state.indexBases[0].base, 3);
  // The operand token itself is rewritten: its low 16 bits now hold 1, the number of the r45:1
  // that the header loads.
  EXPECT_EQ(source[0] & 0xFFFF, 1u);
}

TEST(IlSourceTranslation, LoopCounterIndexOutsideLoopsGoesToThePrologue) {
  IlBuildFixture f;
  OneInstruction one(f, "mov r0, c[a0.y+3]");
  uint32_t* source = one.reader->MutableSourceGroup(0);
  source[1] |= kRelativeLoopCounter;
  IlBuildState state(f.cfg);
  std::vector<LoopHeader*> loops;
  DList prologue;
  ASSERT_EQ(f.Armed([&] { TranslateILSource(state, prologue, *one.reader->TokenAt(0), source, 1, loops, false); }),
            0);
  EXPECT_EQ(ListingOf(prologue), "IrLoopIndex r45:1.xyzw, r44:0.xyzw\n");
  EXPECT_TRUE(f.cfg->flags[0] & 0x8000000);
  // The load sits in a local list and in no block, so the test destroys it itself.
  prologue.DestroyAll();
}

TEST(IlSourceTranslation, AddressRelativeSourceMustBeAConstant) {
  IlBuildFixture f;
  OneInstruction one(f, "mov r0, c[a0.y+3]");
  uint32_t* source = one.reader->MutableSourceGroup(0);
  // The six type bits are cleared before 4 is written; an OR alone would mix the old type into the
  // new one.
  source[0] = (source[0] & ~(0x3Fu << 16)) | 4u << 16;  // r, not c
  IlBuildState state(f.cfg);
  std::vector<LoopHeader*> loops;
  DList prologue;
  EXPECT_EQ(f.Armed([&] { TranslateILSource(state, prologue, *one.reader->TokenAt(0), source, 1, loops, false); }),
            kStatusBadRelativeSource);
}

TEST(IlSourceTranslation, OperandsOfOneInstruction) {
  IlBuildFixture f;
  OneInstruction one(f, "add_x8 r0.xy, r1_x2, cb0[2]");
  // x8 needs a shift of 3 (2^3 = 8), above this limit of 0, so the scale has to become a multiply.
  f.c->chip->maxOutputShift = 0;
  IlBuildState state(f.cfg);
  state.BeginInstruction();
  std::vector<LoopHeader*> loops;
  DList epilogue, prologue;
  IRInst* add = NewIRInst(IrOp::IrAddFloat, f.c);
  ASSERT_EQ(f.Armed([&] { TranslateILOperands(state, *one.reader, add, epilogue, prologue, loops, false, f.body); }),
            0);
  // The doubled source is computed into a temporary before the instruction;
  // the refused shift is the epilogue's multiply into r0.
  EXPECT_EQ(IrInstListing(*f.body->FirstInst()), "IrMulFloat r0:-2.xyzw, r0:1.xyzw, r13:-2.xxxx");
  // Numbers count down in order of use: the destination takes temporary -1 and constant -1 (the
  // 8), then the doubled source takes -2 of each (the 2).
  EXPECT_EQ(add->ops[0].number, -1);
  EXPECT_EQ(add->ops[1].number, -2);
  EXPECT_EQ(add->ops[2].number, 2);
  EXPECT_EQ(add->ops[2].kind, 2u);  // C
  EXPECT_EQ(ListingOf(epilogue), "IrMulFloat r0:0.xy__, r0:-1.xyzw, r13:-1.xxxx\n");
  epilogue.DestroyAll();
}

TEST(IlSourceTranslation, LoopIndexBaseIsTheImmediateBehindTheModifier) {
  // c[aL + 7].yxzw: operand token, modifier, relative word, immediate. The
  // base is the immediate, not the word two after the token (the relative word).
  IlBuildFixture f;
  OneInstruction one(f, "mov r0, c[a0.y+3]");
  const uint32_t* read = one.reader->SourceGroup(0);
  // Only the first word comes from the assembler. In 0x3201 the lowest nibble is the x channel: 1,
  // 0, 2, 3 reads as y, x, z, w. The immediate 7 differs from the assembled 3, so a base taken
  // from the wrong word shows.
  uint32_t source[4] = {read[0] | 1u << 22 | 1u << 26, 0x3201 /* yxzw */, kRelativeLoopCounter, 7};
  IlBuildState state(f.cfg);
  LoopHeader* loop = f.Linked<LoopHeader>();
  std::vector<LoopHeader*> loops = {loop};
  DList prologue;
  ASSERT_EQ(f.Armed([&] { TranslateILSource(state, prologue, *one.reader->TokenAt(0), source, 1, loops, false); }),
            0);
  ASSERT_EQ(state.indexBases.size(), 1u);
  EXPECT_EQ(state.indexBases[0].base, 7);
}

}  // namespace
}  // namespace orv::sc::testing
