/*
 * Checks the legaliser's rewrites one shape at a time: a test builds a small block with
 * LegalizeFixture, runs the legaliser and inspects the instruction or what now defines its
 * sources. Legalize returns true when some instruction has no legal form, so tests of good shapes
 * that check the result expect false. Where an instruction is replaced outright, the test keeps
 * its result operand from before the run and reaches the replacement through `definer`. The
 * clean-up tests legalise first, because the clean-up removes only moves the legaliser has
 * flagged.
 */
#include <gtest/gtest.h>

#include "sc/sv/legalize/tests/legalize_fixture.h"
#include "sc/sv/tests/sc_interpreter.h"

namespace orv::sc::testing {
namespace {

constexpr uint32_t kLiteral = 0x449A5000u;  // 1234.5f
constexpr SCOperandKind kVV = SCOperandKind::VirtualVector;
constexpr SCOperandKind kVS = SCOperandKind::VirtualScalar;

// Source operand kinds used to build a two-source case.
enum class Src { Vgpr, Sgpr, NegVgpr };

// `swapped` and `src1Copied` exclude each other: a copied row checks that the new move reads the
// second operand, while a swapped row expects that operand in source 0.
struct Vop2Case {
  const char* name;
  SCOpcode op;
  Src s0, s1;
  SCOpcode expectOp;
  bool swapped;       // sources exchanged
  bool src1Copied;    // source 1 now a legaliser-made VGPR
};

// The short two-source form takes a scalar only in source 0 and has no negate bits. Negation is
// therefore absorbed by the opcode: -5 + 3 becomes subrev(5, 3) = 3 - 5 = -2.
TEST(Legalizer, TwoSourceVectorFormsKeepTheShortForm) {
  const Vop2Case cases[] = {
      {"negated source 1 subtracts", SCOpcode::v_add_f32, Src::Vgpr, Src::NegVgpr, SCOpcode::v_sub_f32, false, false},
      {"negated source 0 subtracts reversed", SCOpcode::v_add_f32, Src::NegVgpr, Src::Vgpr, SCOpcode::v_subrev_f32,
       false, false},
      {"sub with negated source 1 adds", SCOpcode::v_sub_f32, Src::Vgpr, Src::NegVgpr, SCOpcode::v_add_f32, false,
       false},
      {"shift by a scalar reverses", SCOpcode::v_lshl_b32, Src::Vgpr, Src::Sgpr, SCOpcode::v_lshlrev_b32, true, false},
      {"commutative add swaps", SCOpcode::v_add_f32, Src::Vgpr, Src::Sgpr, SCOpcode::v_add_f32, true, false},
      {"two scalars: source 1 to a VGPR", SCOpcode::v_add_f32, Src::Sgpr, Src::Sgpr, SCOpcode::v_add_f32, false, true},
  };
  for (const Vop2Case& c : cases) {
    SCOPED_TRACE(c.name);
    LegalizeFixture f;
    // A NegVgpr is an ordinary vector register here; the negation belongs to the instruction's
    // source and is set once the instruction exists.
    auto make = [&](Src s) { return s == Src::Sgpr ? f.VS() : f.VV(); };
    SCOperand* a = make(c.s0);
    SCOperand* b = make(c.s1);
    SCInst* inst = f.Op(c.op, {a, b});
    inst->SetSrcNeg(0, c.s0 == Src::NegVgpr);
    inst->SetSrcNeg(1, c.s1 == Src::NegVgpr);
    EXPECT_FALSE(f.Legalize());
    EXPECT_EQ(inst->opcode, c.expectOp);
    // The new opcode must have used up the negation; a bit left behind would negate twice.
    EXPECT_FALSE(inst->GetSrcNeg(0) || inst->GetSrcNeg(1));
    EXPECT_EQ(inst->GetSrcOperand(0), c.swapped ? b : a);
    // With two scalars a swap gains nothing, so the first stays in source 0 and the second is
    // copied.
    if (c.src1Copied) {
      SCInst* mov = LegalizeFixture::DefOf(inst, 1);
      ASSERT_TRUE(mov);
      EXPECT_EQ(mov->opcode, SCOpcode::v_mov_b32);
      EXPECT_TRUE(mov->flags & kSCInstLegalized);
      EXPECT_EQ(mov->GetSrcOperand(0), b);
    } else {
      EXPECT_EQ(inst->GetSrcOperand(1), c.swapped ? a : b);
    }
  }
}

// The three-source form has no room for a literal. The other two sources are vector registers, so
// a scalar holding the literal is the only constant bus read; the 24-bit mads get a vector move
// instead.
TEST(Legalizer, Vop3LiteralGoesToAScalarExceptForThe24BitMads) {
  const struct {
    SCOpcode op;
    SCOpcode move;
    SCOperandKind kind;
  } cases[] = {
      {SCOpcode::v_mad_f32, SCOpcode::s_mov_b32, kVS},
      {SCOpcode::v_bfe_u32, SCOpcode::s_mov_b32, kVS},
      {SCOpcode::v_mad_u32_u24, SCOpcode::v_mov_b32, kVV},
      {SCOpcode::v_mad_i32_i24, SCOpcode::v_mov_b32, kVV},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SCRow(c.op).mnemonic);
    LegalizeFixture f;
    SCInst* inst = f.Op(c.op, {f.VV(), f.VV(), nullptr}, {kLiteral});
    f.Legalize();
    SCInst* mov = LegalizeFixture::DefOf(inst, 2);
    ASSERT_TRUE(mov);
    EXPECT_EQ(mov->opcode, c.move);
    EXPECT_EQ(inst->GetSrcOperand(2)->kind, c.kind);
    EXPECT_EQ(mov->GetSrcOperand(0)->valueLow, kLiteral);
    // The move sits directly before its reader, so the register is written by the time it is read.
    EXPECT_EQ(SCBlock::Next(mov), inst);
  }
}

// The scalar factor already takes the single constant bus read, so the literal cannot become a
// second scalar. Splitting gives each half one: with v = 2 and s = 3 the multiply yields 6 and the
// add 6 + 1234.5 = 1240.5. Both halves keep their vector operand in source 1.
TEST(Legalizer, MadWithAScalarFactorAndALiteralAddendSplits) {
  LegalizeFixture f;
  SCOperand* s = f.VS();
  SCOperand* v = f.VV();
  SCInst* mad = f.Op(SCOpcode::v_mad_f32, {v, s, nullptr}, {kLiteral});
  // Kept before the run because the mad goes away, while its result record lives on with the add
  // as definer.
  SCOperand* result = mad->GetDstOperand(0);
  f.Legalize();
  EXPECT_EQ(f.Count(SCOpcode::v_mad_f32), 0);
  SCInst* add = result->definer;
  ASSERT_EQ(add->opcode, SCOpcode::v_add_f32);
  EXPECT_EQ(add->GetSrcOperand(0)->valueLow, kLiteral);
  SCInst* mul = LegalizeFixture::DefOf(add, 1);
  ASSERT_TRUE(mul);
  EXPECT_EQ(mul->opcode, SCOpcode::v_mul_f32);
  EXPECT_EQ(mul->GetSrcOperand(0), s);
  EXPECT_EQ(mul->GetSrcOperand(1), v);
}

// Four reads of one literal are enough for a shared move, and all four instructions must read the
// same register.
TEST(Legalizer, LiteralSharedByFourInstructionsMovesOnceAndSurvivesTheCleanup) {
  LegalizeFixture f;
  std::vector<SCOperand*> inputs;
  for (int k = 0; k < 4; ++k) inputs.push_back(f.VV());
  std::vector<SCInst*> users;
  for (SCOperand* v : inputs) users.push_back(f.Op(SCOpcode::v_add_f32, {nullptr, v}, {kLiteral}));
  EXPECT_FALSE(f.Legalize());
  ASSERT_EQ(f.Count(SCOpcode::v_mov_b32), 1);
  SCInst* mov = LegalizeFixture::DefOf(users[0], 0);
  ASSERT_TRUE(mov);
  // The shared move has several readers and carries no legaliser flag, so the clean-up can never
  // take it for a repeat.
  EXPECT_FALSE(mov->flags & kSCInstLegalized);
  for (SCInst* u : users) EXPECT_EQ(u->GetSrcOperand(0), mov->GetDstOperand(0));
  EXPECT_EQ(f.Cleanup(), 0);
  EXPECT_EQ(f.Count(SCOpcode::v_mov_b32), 1);
}

// One below the sharing count. The extra add brings the literals in the block to four, but only
// three are equal, which shows that uses are counted by value.
TEST(Legalizer, LiteralSharedByThreeStaysInEachInstruction) {
  LegalizeFixture f;
  SCOperand* v = f.VV();
  for (int k = 0; k < 3; ++k) f.Op(SCOpcode::v_add_f32, {nullptr, v}, {kLiteral});
  // A fourth with another value does not share it either.
  f.Op(SCOpcode::v_add_f32, {nullptr, v}, {kLiteral + 1});
  f.Legalize();
  EXPECT_EQ(f.Count(SCOpcode::v_mov_b32), 0);
}

TEST(Legalizer, CleanupDropsARepeatedLegalizerConstantMove) {
  LegalizeFixture f;
  // Two VOP3 instructions each get the literal through their own s_mov_b32.
  SCInst* a = f.Op(SCOpcode::v_mad_f32, {f.VV(), f.VV(), nullptr}, {kLiteral});
  SCInst* b = f.Op(SCOpcode::v_mad_f32, {f.VV(), f.VV(), nullptr}, {kLiteral});
  f.Legalize();
  ASSERT_EQ(f.Count(SCOpcode::s_mov_b32), 2);
  // Read before the clean-up so that the second mad can be compared with the register the first
  // one had all along.
  SCOperand* first = a->GetSrcOperand(2);
  EXPECT_EQ(f.Cleanup(), 1);
  EXPECT_EQ(f.Count(SCOpcode::s_mov_b32), 1);
  EXPECT_EQ(b->GetSrcOperand(2), first);
  // A move the clean-up did not make is never removed.
  LegalizeFixture g;
  SCInst* x = g.Op(SCOpcode::s_mov_b32, {nullptr}, {kLiteral}, kVS);
  SCInst* y = g.Op(SCOpcode::s_mov_b32, {nullptr}, {kLiteral}, kVS);
  // The clean-up drops a move only on reaching a read of it, so without this add the count would
  // stay at two whatever the flags said.
  g.Op(SCOpcode::v_add_f32, {y->GetDstOperand(0), g.VV()});
  (void)x;
  EXPECT_EQ(g.Cleanup(), 0);
  EXPECT_EQ(g.Count(SCOpcode::s_mov_b32), 2);
}

// The offset field has twelve bits, up to 4095: 4000 + 16 = 4016 folds and leaves a zero soffset,
// while 4090 + 16 = 4106 does not, so the field stays and the soffset moves to a scalar register.
TEST(Legalizer, BufferSoffsetFoldsIntoTheOffsetFieldWhileItFits) {
  const struct {
    int32_t field;
    uint32_t soffset;
    int32_t expectField;
    bool toSgpr;
  } cases[] = {
      {4000, 16, 4016, false},
      {4090, 16, 4090, true},
      {0, 0xFFFFFFF0u, 0, true},  // no wrap-around to a small offset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    LegalizeFixture f;
    auto* load = static_cast<SCInstMemBuf*>(f.Op(SCOpcode::buffer_load_dword, {f.VV(), f.VS(), nullptr}, {c.soffset}));
    load->offset = c.field;
    f.Legalize();
    EXPECT_EQ(load->offset, c.expectField);
    const SCOperand* s = load->GetSrcOperand(2);
    if (c.toSgpr) {
      EXPECT_EQ(s->kind, kVS);
      EXPECT_EQ(s->definer->GetSrcOperand(0)->valueLow, c.soffset);
    } else {
      EXPECT_EQ(s->kind, SCOperandKind::Immediate);
      EXPECT_EQ(s->valueLow, 0u);
    }
  }
}

// Scalar loads come in 1, 2, 4, 8 or 16 dwords, so a 12-byte destination has to grow to 16 bytes.
TEST(Legalizer, ScalarLoadOfThreeDwordsWidensToFour) {
  LegalizeFixture f;
  SCInst* load = f.New(SCOpcode::s_load_dword);
  load->SetDstReg(f.C(), 0, kVS, NextVirtualRegister(f.C(), kVS), 12);
  load->SetSrcOperand(0, f.Input(kVS, 8), f.C());
  // The immediate counts bytes: 4096 / 4 = 1024 dwords, while eight bits end at 255.
  load->SetSrcImmed(1, 4096, f.C());
  f.Add(load);
  EXPECT_FALSE(f.Legalize());
  EXPECT_EQ(load->GetDstOperand(0)->size, 16);
  // 4096 does not fit the 8-bit dword offset.
  EXPECT_EQ(load->GetSrcOperand(1)->kind, kVS);
}

// The maximum of a value with itself is that value, so max(|v|, |v|) gives |v|: for -3 it is
// max(3, 3) = 3. Both sources need the modifier, or the unmodified one could win.
TEST(Legalizer, VectorMoveModifiersBecomeAMaxOfTheSourceWithItself) {
  LegalizeFixture f;
  SCOperand* v = f.VV();
  SCInst* mov = f.Op(SCOpcode::v_mov_b32, {v});
  mov->SetSrcAbs(0, true);
  SCOperand* result = mov->GetDstOperand(0);
  f.Legalize();
  SCInst* max = result->definer;
  ASSERT_EQ(max->opcode, SCOpcode::v_max_f32);
  // The old move is unlinked, not reused: the max is a new instruction that has taken over the
  // result record.
  EXPECT_TRUE(mov->flags & kSCInstRemoved);
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_EQ(max->GetSrcOperand(k), v);
    EXPECT_TRUE(max->GetSrcAbs(k));
  }
}

// The read is sent to a new scalar and an s_mov_b32 right after it fills M0. The original M0
// record moves to that second instruction, so later readers of the record see the same definition
// chain.
TEST(Legalizer, ReadFirstLaneIntoM0GoesThroughAScalar) {
  LegalizeFixture f;
  SCInst* rfl = f.Op(SCOpcode::v_readfirstlane_b32, {f.VV()}, {}, SCOperandKind::M0);
  SCOperand* m0 = rfl->GetDstOperand(0);
  f.Legalize();
  EXPECT_EQ(rfl->GetDstOperand(0)->kind, kVS);
  SCInst* mov = SCBlock::Next(rfl);
  ASSERT_TRUE(mov);
  EXPECT_EQ(mov->opcode, SCOpcode::s_mov_b32);
  EXPECT_EQ(mov->GetDstOperand(0), m0);
  EXPECT_EQ(mov->GetSrcOperand(0), rfl->GetDstOperand(0));
}

// One move per dword, rounded up to at least one: 2 bytes still take a move, 8 take two and 12
// take three. From two moves on, a merge joins the pieces into the one register the source reads.
TEST(Legalizer, CopyToVgprMovesEveryDwordAndAtLeastOne) {
  const struct {
    uint16_t size;
    int moves;
    bool merged;
  } cases[] = {{2, 1, false}, {4, 1, false}, {8, 2, true}, {12, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    LegalizeFixture f;
    // Sixteen bytes wide, so each size in the table reads a part of it that exists.
    SCOperand* s = f.Input(kVS, 16);
    SCInst* inst = f.Op(SCOpcode::v_add_f32, {f.VV(), s});
    inst->SetSrcSize(1, c.size);
    SCLegalizer legalizer(f.C(), f.target, true, true);
    // Called directly, without the walk, so the moves counted below come from this one copy.
    legalizer.CopyToNewVgpr(inst, 1);
    EXPECT_EQ(f.Count(SCOpcode::v_mov_b32), c.moves);
    EXPECT_EQ(f.Count(SCOpcode::merge), c.merged ? 1 : 0);
    SCInst* def = LegalizeFixture::DefOf(inst, 1);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->opcode, c.merged ? SCOpcode::merge : SCOpcode::v_mov_b32);
    EXPECT_EQ(inst->GetSrcOperand(1)->kind, kVV);
  }
}

// A failure is remembered and returned at the end instead of stopping the walk, so instructions
// after the bad one still get their rewrites.
TEST(Legalizer, ShapesWithoutAFormFailButTheWalkGoesOn) {
  LegalizeFixture f;
  SCInst* interp = f.Op(SCOpcode::v_interp_mov_f32, {f.VV(), nullptr}, {3});
  (void)interp;
  SCInst* load = f.New(SCOpcode::s_load_dword);
  load->SetDstReg(f.C(), 0, kVS, NextVirtualRegister(f.C(), kVS), 4);
  load->SetSrcOperand(0, f.VV(), f.C());  // a vector base
  load->SetSrcImmed(1, 0, f.C());
  f.Add(load);
  // Placed last on purpose: two scalars need a copy of source 1, and finding it shows the walk got
  // past both failures.
  SCInst* later = f.Op(SCOpcode::v_add_f32, {f.VS(), f.VS()});
  EXPECT_TRUE(f.Legalize());
  EXPECT_EQ(later->GetSrcOperand(1)->kind, kVV);

  // A second program, so that the true result can only come from the export.
  LegalizeFixture g;
  auto* e = static_cast<SCInstExport*>(g.New(SCOpcode::exp));
  e->SetDstReg(g.C(), 0, SCOperandKind::ExportColour, 0, 16);
  e->SetSrcOperand(0, g.VV(), g.C());
  e->channels[0] = e->channels[1] = 1;
  g.Add(e);
  EXPECT_TRUE(g.Legalize());
  // Source 1 was never set and is filled with an immediate; one vector destination is added at
  // index 1 and nothing at index 2.
  EXPECT_EQ(e->GetSrcOperand(1)->kind, SCOperandKind::Immediate);
  EXPECT_EQ(e->GetDstOperand(1)->kind, kVV);
  EXPECT_EQ(e->GetDstOperand(2), nullptr);
}

// Exchanging the sources mirrors the condition and does not negate it: 2 < 5 is the same as 5 > 2,
// so Lt becomes Gt and not Ge.
TEST(Legalizer, CompareWithAScalarSecondSourceSwapsItsCondition) {
  LegalizeFixture f;
  SCOperand* v = f.VV();
  SCOperand* s = f.VS();
  auto* cmp = static_cast<SCInstVectorOpc*>(f.New(SCOpcode::v_cmp_f32));
  cmp->SetDstReg(f.C(), 0, SCOperandKind::Vcc, 0, 8);
  cmp->SetSrcOperand(0, v, f.C());
  cmp->SetSrcOperand(1, s, f.C());
  cmp->condition = static_cast<int32_t>(SCCondition::Lt);
  f.Add(cmp);
  f.Legalize();
  EXPECT_EQ(cmp->GetSrcOperand(0), s);
  EXPECT_EQ(cmp->GetSrcOperand(1), v);
  EXPECT_EQ(cmp->condition, static_cast<int32_t>(SCCondition::Gt));
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The shared literal's register is read whole: a 24-bit mad's addend keeps
// its 32 bits.
TEST(Legalizer, SharedLiteralKeepsTheAddendOfA24BitMadWhole) {
  // Three adds and the mad make the four uses that share a move; the adds are not exported and
  // serve only the count.
  LegalizeFixture f;
  SCOperand* lane = f.VV();
  // Has bits above the low 24. In lane 2 the result is 2 * 2 + 0x12345678 = 0x1234567C; an addend
  // cut to 24 bits would give 0x0034567C.
  constexpr uint32_t kWide = 0x12345678u;
  for (int k = 0; k < 3; ++k) f.Op(SCOpcode::v_add_i32, {nullptr, lane}, {kWide});
  SCInst* mad = f.Op(SCOpcode::v_mad_u32_u24, {lane, lane, nullptr}, {kWide});
  SCInst* e = f.New(SCOpcode::exp);
  e->SetDstReg(f.C(), 0, SCOperandKind::ExportParam, 0, 16);
  e->SetSrcOperand(0, mad->GetDstOperand(0), f.C());
  f.Add(e);
  // Builds a new interpreter and the same lane inputs for each run, so both results differ only
  // through the program.
  auto run = [&] {
    SCInterpreter interp(f.cfg);
    LaneWords lanes{};
    for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
    interp.SetInput(lane, lanes);
    EXPECT_TRUE(interp.Run()) << interp.Error();
    return interp.Exports();
  };
  const auto before = run();
  f.Legalize();
  ASSERT_EQ(mad->GetSrcOperand(2)->kind, SCOperandKind::VirtualVector);
  EXPECT_TRUE(before == run());
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// The max that replaces a moved literal with modifiers reads the copy twice:
// both reads move to the earlier equal copy before the copy goes.
TEST(Legalizer, CleanupRedirectsEveryReadOfTheMoveItRemoves) {
  // Each move of |literal| becomes a scalar move and a max that reads the scalar in both sources,
  // so the second scalar move repeats the first.
  LegalizeFixture f;
  std::vector<SCOperand*> results;
  for (int k = 0; k < 2; ++k) {
    SCInst* mov = f.Op(SCOpcode::v_mov_b32, {nullptr}, {kLiteral});
    mov->SetSrcAbs(0, true);
    results.push_back(mov->GetDstOperand(0));
  }
  f.Legalize();
  // The literal reaches each max through a scalar move.
  ASSERT_EQ(f.Count(SCOpcode::s_mov_b32), 2);
  EXPECT_EQ(f.Cleanup(), 1);
  EXPECT_EQ(f.Count(SCOpcode::s_mov_b32), 1);
  // The result records outlive the replaced moves, so their definers are now the two max
  // instructions, and source 0 of the first leads to the scalar move that was kept.
  SCInst* first = LegalizeFixture::DefOf(results[0]->definer, 0);
  SCInst* second = results[1]->definer;
  ASSERT_EQ(second->opcode, SCOpcode::v_max_f32);
  for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(second->GetSrcOperand(k), first->GetDstOperand(0));
}

}  // namespace
}  // namespace orv::sc::testing
