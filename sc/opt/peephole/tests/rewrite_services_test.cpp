// The rewrite services: set-compares from condition codes, selects on a
// condition (constant or not), merging writes of one output register.
#include "sc/opt/peephole/rewrite_services.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "sc/core/options.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/tests/test_chip.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/opt/tests/opt_fixture.h"

namespace orv::sc::testing {
namespace {

// Builds small IR graphs, calls one rewrite service on a chosen instruction, then checks its
// fields and validates the graph. Set-compare and select conversions take the instruction out of
// its block on success, so a test must put it back before its reader ahead of validating or
// running the graph. Merging works the other way: the later write stays in place and the earlier
// one leaves its block. The select tests also run the program in the interpreter, to compare a
// select on an unknown condition with the folded result.
constexpr uint32_t F(float x) { return std::bit_cast<uint32_t>(x); }

TEST(ConvertToSetCompare, ConditionCodesPickTheSetAndOperandOrder) {
  struct Case {
    IrOp opcode;
    uint32_t condition;  // for IrCmp2
    IrOp expected;
    bool swapped;
  };
  // The condition column matters for IrCmp2 alone and is 0 elsewhere. Swapped means the operands
  // trade places: IrCmp2 with code 4 on (x, y) becomes a greater-than set on (y, x).
  const Case cases[] = {
      {IrOp::IrSetEFloat, 0, IrOp::IrSetEFloat, false},   {IrOp::IrCmp2, 4, IrOp::IrSetGTFloat, true},
      {IrOp::IrCmp2, 5, IrOp::IrSetGEFloat, true},        {IrOp::IrSetNEInt, 0, IrOp::IrSetNEInt, false},
      {IrOp::IrKillGTInt, 0, IrOp::IrSetGTInt, false},    {IrOp::IrCmp2, 13, IrOp::IrSetGEInt, true},
      {IrOp::IrSetGEUint, 0, IrOp::IrSetGEUint, false},   {IrOp::IrCmp2, 16, IrOp::IrSetGTUint, true},
      {IrOp::IrCmp2, 7, IrOp::IrSetNEInt, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.opcode << " code " << k.condition);
    OptFixture f;
    Block* b = f.OnlyBlock();
    IRInst* x = f.build.Create(IrOp::IrLoadInterp);
    IRInst* y = f.build.Create(IrOp::IrLoadInterp);
    IRInst* cmp = f.build.Create(k.opcode, {x, y});
    if (k.opcode == IrOp::IrCmp2) ConditionWord(cmp) = k.condition;
    // The operands get different marks, a negate on y and an xxxx swizzle on x, so the checks
    // below can tell whether each mark travels with its operand through a swap.
    f.build.SetModifiers(cmp, 2, true, false);
    f.build.LinkSource(cmp, 1, x, 0x00000000);
    IRInst* user = f.Keep(f.build.Create(IrOp::IrExportFloat, {cmp}));
    ASSERT_TRUE(ConvertToSetCompare(cmp, f.c));
    EXPECT_FALSE(cmp->flags[0] & kInstInBlock);
    // The conversion left the compare outside its block; it goes back ahead of the export that
    // reads it, with the flag set by hand, so that the graph can be validated.
    b->InsertBefore(user, cmp);
    cmp->flags[0] |= kInstInBlock;
    EXPECT_EQ(cmp->Opcode(), static_cast<uint32_t>(k.expected));
    EXPECT_EQ(cmp->GetWriteMask(), kWriteX);
    EXPECT_EQ(cmp->ops[0].number, cmp->id);
    // The position of x after the conversion; 3 - xi gives the other one, since 1 and 2 swap under
    // it.
    const uint32_t xi = k.swapped ? 2 : 1;
    EXPECT_EQ(cmp->GetSourceInst(xi), x);
    EXPECT_EQ(cmp->GetOperandSwizzle(xi), 0u);
    EXPECT_EQ(cmp->GetSourceInst(3 - xi), y);
    EXPECT_TRUE(cmp->GetOperandNeg(3 - xi));
    f.ExpectValid();
  }
}

// A refusal must leave the add untouched and in its block. A compare that serves as an if header's
// condition does convert, and the header's pointer to it is cleared.
TEST(ConvertToSetCompare, ANonCompareAndAHeaderCondition) {
  OptFixture f;
  f.OnlyBlock();
  IRInst* x = f.build.Create(IrOp::IrLoadInterp);
  IRInst* add = f.build.Create(IrOp::IrAddFloat, {x, x});
  EXPECT_FALSE(ConvertToSetCompare(add, f.c));
  EXPECT_EQ(add->Opcode(), static_cast<uint32_t>(IrOp::IrAddFloat));
  EXPECT_TRUE(add->flags[0] & kInstInBlock);

  f.build.SetInsertPoint(f.entry);
  IRInst* cond = f.build.Create(IrOp::IrSetGTFloat, {x, x});
  auto* header = f.Linked<IfHeader>(false);
  header->condition = cond;
  // The compare was created in the entry block, so it is unlinked there before it becomes part of
  // the header.
  cond->Unlink();
  header->Append(cond);
  ASSERT_TRUE(ConvertToSetCompare(cond, f.c));
  EXPECT_EQ(header->condition, nullptr);
}

// The select a node becomes, on each kind of condition.
struct SelectProgram : OptFixture {
  IRInst* a = nullptr;
  IRInst* b = nullptr;
  IRInst* cond = nullptr;
  IRInst* node = nullptr;
  Block* block = nullptr;
  IRInst* user = nullptr;

  // A constant condition when `constant`, else an input.
  SelectProgram(bool constant, uint32_t bits) {
    block = OnlyBlock();
    a = build.Create(IrOp::IrLoadInterp);
    b = build.Create(IrOp::IrLoadInterp);
    if (constant) {
      // Only y carries the tested bits and x stays 0. A select that read x by mistake would see
      // zero and pick b every time.
      const uint32_t v[] = {0, bits};
      cond = build.Constant(v);
    } else {
      cond = build.Create(IrOp::IrLoadInterp);
    }
    node = build.Create(IrOp::IrAddFloat, {a, b});
    // Only a is negated, so the two outcomes differ in sign as well as size: -2.0 for a and 5.0
    // for b, with the inputs set in Run.
    build.SetModifiers(node, 1, true, false);
    user = Keep(build.Create(IrOp::IrExportFloat, {node}));
  }
  // A nonzero condition picks the node's first source and a zero one its second. A failed ASSERT
  // here returns from this helper only, and the calling test carries on.
  void Select(bool integer) {
    // Reads the condition's y.
    ASSERT_TRUE(MakeConditionalSelect(node, cond, 0x01010101, c, integer));
    EXPECT_FALSE(node->flags[0] & kInstInBlock);
    block->InsertBefore(user, node);
    node->flags[0] |= kInstInBlock;
    ExpectValid();
  }
  std::string Run(uint32_t condition) {
    IrInterpreter run(cfg);
    run.SetInput(a, {F(2.0f), F(2.0f), F(2.0f), F(2.0f)});
    run.SetInput(b, {F(5.0f), F(5.0f), F(5.0f), F(5.0f)});
    // A constant condition already has its bits in the graph, so the argument is ignored for it.
    if (!IsConstDef(cond)) run.SetInput(cond, {0, condition, 0, 0});
    const std::string out = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    return out;
  }
};

TEST(MakeConditionalSelect, AKnownConditionPicksASource) {
  struct Case {
    uint32_t bits;
    bool integer;
    uint32_t kept;
  };
  // The same bits can go either way: 0x80000000 is -0.0 and counts as zero for floats, keeping
  // source 2, but is a nonzero integer, keeping source 1. The NaN 0x7fc00000 is not equal to zero
  // and keeps source 1.
  const Case cases[] = {
      {F(1.0f), false, 1},  {F(-1.0f), false, 1}, {0x80000000u, false, 2}, {0, false, 2},
      {0x80000000u, true, 1}, {0, true, 2},       {1, true, 1},            {0x7fc00000u, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.bits << " integer " << k.integer);
    SelectProgram p(true, k.bits);
    p.Select(k.integer);
    EXPECT_EQ(p.node->Opcode(), static_cast<uint32_t>(IrOp::IrMovFloat));
    EXPECT_EQ(p.node->GetSourceInst(1), k.kept == 1 ? p.a : p.b);
    // The kept operand keeps its modifiers.
    EXPECT_EQ(p.node->GetOperandNeg(1), k.kept == 1);
    // The node was the only reader of the source that lost, so folding must leave it without uses.
    EXPECT_TRUE((k.kept == 1 ? p.b : p.a)->HasNoUses(p.cfg));
  }
}

// An unknown condition gives a select that picks as the known one would,
// -0.0 included for floats and all 32 bits for integers.
TEST(MakeConditionalSelect, AnUnknownConditionSelectsAsAKnownOneFolds) {
  const uint32_t conditions[] = {0, 0x80000000u, F(1.0f), F(-1.0f), 1, 0x7fc00000u};
  for (bool integer : {false, true}) {
    for (uint32_t bits : conditions) {
      SCOPED_TRACE(::testing::Message() << std::hex << bits << " integer " << integer);
      // The folded program serves as the reference: its condition is known while the select is
      // made, and the other program gets the same bits only when it runs.
      SelectProgram folded(true, bits);
      folded.Select(integer);
      SelectProgram p(false, 0);
      p.Select(integer);
      EXPECT_EQ(p.node->Opcode(), static_cast<uint32_t>(integer ? IrOp::IrCndEInt : IrOp::IrCndEFloat));
      EXPECT_EQ(p.node->GetSourceInst(1), p.cond);
      EXPECT_EQ(p.node->GetOperandSwizzle(1), 0x01010101u);
      // The select tests for equality with zero and takes operand 2 when that holds, so the
      // sources appear in reverse: b for zero, a otherwise. The negate moves with a from operand 1
      // to operand 3.
      EXPECT_EQ(p.node->GetSourceInst(2), p.b);
      EXPECT_EQ(p.node->GetSourceInst(3), p.a);
      EXPECT_TRUE(p.node->GetOperandNeg(3));
      EXPECT_EQ(p.Run(bits), folded.Run(bits));
    }
  }
}

// A phi's operand modifiers mean nothing: the select it becomes reads its
// sources plain, and loses the phi-only flags.
TEST(MakeConditionalSelect, APhiBecomesASelectWithoutModifiers) {
  for (bool constant : {false, true}) {
    SCOPED_TRACE(constant);
    SelectProgram p(constant, F(1.0f));
    // The phi is placed and flagged by hand, then takes over the export's operand and the node
    // field, so that Select and Run work on it in place of the add.
    IRInst* phi = NewIRInst(IrOp::IrPhi, p.c);
    p.block->InsertBefore(p.node, phi);
    phi->flags[0] |= kInstInBlock | 0x8000;
    p.build.AppendSource(phi, p.a);
    p.build.AppendSource(phi, p.b);
    phi->GetOperand(1)->modifiers |= kModNegate;
    p.user->SetSource(1, phi, true, p.c);
    p.node = phi;
    p.Select(false);
    EXPECT_FALSE(phi->flags[0] & 0x8000);
    EXPECT_FALSE(phi->HasOperandModifier(1));
    // With an unknown condition a ends up as operand 3; with a constant one the result is a move,
    // which has only operand 1.
    if (!constant) { EXPECT_FALSE(phi->HasOperandModifier(3)); }
    // The condition 1.0 picks a, which is 2.0; had the phi's negate survived, the export would
    // show -2.0, whose bits are c0000000.
    EXPECT_EQ(p.Run(F(1.0f)).find("c0000000"), std::string::npos);  // never -a
  }
}

// With a single source there is nothing to choose between, so the move is refused and stays as it
// was.
TEST(MakeConditionalSelect, ANodeWithoutTwoSourcesStays) {
  SelectProgram p(false, 0);
  IRInst* mov = p.build.Create(IrOp::IrMovFloat, {p.a});
  EXPECT_FALSE(MakeConditionalSelect(mov, p.cond, 0, p.c, false));
  EXPECT_EQ(mov->Opcode(), static_cast<uint32_t>(IrOp::IrMovFloat));
  EXPECT_TRUE(mov->flags[0] & kInstInBlock);
}

// Writes of output register (kind 5, number 3) from one value.
struct OutputWrites : OptFixture {
  static constexpr uint32_t kKind = 5;
  static constexpr int32_t kNumber = 3;
  Block* block = nullptr;
  IRInst* v = nullptr;

  OutputWrites() {
    // Merging is gated by this option; the OptionOff case below turns it off again and expects no
    // merge.
    SetOption(c, Option::SplitExportW);
    block = OnlyBlock();
    // An ALU value: input declarations end the search.
    IRInst* x = build.Create(IrOp::IrLoadInterp);
    v = build.Create(IrOp::IrAddFloat, {x, x});
  }
  // In masks and swizzles the lowest byte stands for x. A mask byte of 0 writes the channel and 1
  // leaves it; a selector of 4 marks a channel that reads nothing.
  IRInst* Write(IRInst* source, uint32_t mask, uint32_t swizzle, int32_t number = kNumber) {
    IRInst* w = build.Create(IrOp::IrMovFloat, {source});
    build.LinkSource(w, 1, source, swizzle);
    w->ops[0].swizzle = mask;
    w->MakeFixedDest(cfg, number, kKind);
    return w;
  }
};

TEST(MergeSameOutputWrites, TwoWritesOfOneValueBecomeOne) {
  OutputWrites f;
  IRInst* x = f.Write(f.v, kWriteX, 0x04040402);  // .x = v.z
  IRInst* y = f.Write(f.v, kWriteY, 0x04040004);  // .y = v.x
  EXPECT_EQ(f.v->UseCount(f.cfg), 2);
  ASSERT_TRUE(MergeSameOutputWrites(y, f.cfg));
  EXPECT_FALSE(x->flags[0] & kInstInBlock);
  // The masks join to x and y written, and each channel keeps its own selector: byte 0 is 2 from
  // the earlier write, byte 1 is 0 from the later one, giving 0x04040002.
  EXPECT_EQ(y->GetWriteMask(), 0x01010000u);
  EXPECT_EQ(y->GetOperandSwizzle(1), 0x04040002u);
  EXPECT_EQ(f.v->UseCount(f.cfg), 1);
  EXPECT_FALSE(f.cfg->IsTracked(x));
  f.ExpectValid();
}

// Each setup breaks one condition of a merge that would otherwise succeed. Clamp belongs to the
// instruction and negate to its operand, so one move could not serve two writes that differ in
// either.
TEST(MergeSameOutputWrites, WritesThatMustStayApart) {
  enum class Setup { OptionOff, NoFixedDest, WAndX, OtherBlock, WriteBetween, EmitBetween, OtherClamp, OtherNegate,
                     OtherRegister };
  for (Setup s : {Setup::OptionOff, Setup::NoFixedDest, Setup::WAndX, Setup::OtherBlock, Setup::WriteBetween,
                  Setup::EmitBetween, Setup::OtherClamp, Setup::OtherNegate, Setup::OtherRegister}) {
    SCOPED_TRACE(static_cast<int>(s));
    OutputWrites f;
    if (s == Setup::OptionOff) SetOption(f.c, Option::SplitExportW, false);
    IRInst* first = f.Write(f.v, kWriteX, kIdentitySwizzle, s == Setup::OtherRegister ? 4 : OutputWrites::kNumber);
    if (s == Setup::OtherClamp) first->clamp = 1;
    if (s == Setup::OtherNegate) f.build.SetModifiers(first, 1, true, false);
    if (s == Setup::WriteBetween) f.Write(f.Const(0), kWriteZ, kIdentitySwizzle);
    if (s == Setup::EmitBetween) f.build.Create(IrOp::IrEmit, {f.Const(0)});
    if (s == Setup::OtherBlock) {
      Block* next = f.Plain();
      // The direct edge to the exit is replaced by a path through the new block, which puts the
      // second write in a different block from the first.
      RemoveEdge(f.block, f.exit);
      AddEdge(f.block, next);
      AddEdge(next, f.exit);
      f.build.SetInsertPoint(next);
    }
    // The mask 0x00010100 writes w and x, so in that case the later write also covers the x of the
    // first.
    IRInst* second = f.Write(f.v, s == Setup::WAndX ? 0x00010100u : kWriteY, kIdentitySwizzle);
    if (s == Setup::NoFixedDest) second->flags[0] &= ~0x2u;
    EXPECT_FALSE(MergeSameOutputWrites(second, f.cfg));
    EXPECT_TRUE(first->flags[0] & kInstInBlock);
    f.ExpectValid();
  }
}

// Down the source's merge chain: a write of the earlier value merges when
// it reads only channels the later partial writes keep.
TEST(MergeSameOutputWrites, FollowsTheMergeChainForKeptChannels) {
  // Selector 1 reads v.y, which later keeps, so both writes can read it from later. Selector 0
  // reads v.x, which later replaced with 1.0, and merging would change the exported y.
  for (uint32_t selector : {1u, 0u}) {
    SCOPED_TRACE(selector);
    OutputWrites f;
    const uint32_t one[] = {F(1.0f)};
    IRInst* k = f.build.Constant(one, kValueFloat);
    // later.x := 1.0, y..w kept from v.
    IRInst* later = f.build.Create(IrOp::IrMovFloat, {k});
    later->ops[0].swizzle = kWriteX;
    later->SetPredicate(f.v, true, f.c);
    IRInst* early = f.Write(f.v, kWriteY, 0x04040000u | (selector << 8));
    IRInst* inst = f.Write(later, kWriteX, 0x04040400u);
    const bool merges = selector != 0;
    EXPECT_EQ(MergeSameOutputWrites(inst, f.cfg), merges);
    EXPECT_EQ((early->flags[0] & kInstInBlock) == 0, merges);
    f.ExpectValid();
  }
}

// The search follows the merge chain four values down and no further.
TEST(MergeSameOutputWrites, StopsAfterFourChainLinks) {
  // With three links the search meets the three link values and then v as the fourth. With four
  // links v would be the fifth, so the merge is refused although v.y is unchanged all the way up.
  for (int depth : {3, 4}) {
    SCOPED_TRACE(depth);
    OutputWrites f;
    const uint32_t one[] = {F(1.0f)};
    IRInst* k = f.build.Constant(one, kValueFloat);
    // Each link writes x := 1.0 and keeps y..w of the one below.
    IRInst* top = f.v;
    for (int d = 0; d < depth; ++d) {
      IRInst* link = f.build.Create(IrOp::IrMovFloat, {k});
      link->ops[0].swizzle = kWriteX;
      link->SetPredicate(top, true, f.c);
      top = link;
    }
    IRInst* early = f.Write(f.v, kWriteY, 0x04040100u);  // .y = v.y, kept by every link
    IRInst* inst = f.Write(top, kWriteX, 0x04040400u);
    const bool merges = depth < 4;
    EXPECT_EQ(MergeSameOutputWrites(inst, f.cfg), merges);
    EXPECT_EQ((early->flags[0] & kInstInBlock) == 0, merges);
    f.ExpectValid();
  }
}

TEST(RewriteServices, SelectorsAndUseSites) {
  // Only selectors equal to 4 are filled. Byte 2 keeps its 2 although the filler holds 0 there,
  // while bytes 0, 1 and 3 take 0, 1 and 3.
  uint32_t a = 0x04020404;
  FillUnusedSelectors(&a, 0x03000100);
  EXPECT_EQ(a, 0x03020100u);
  OptFixture f;
  f.OnlyBlock();
  IRInst* x = f.build.Create(IrOp::IrLoadInterp);
  IRInst* y = f.build.Create(IrOp::IrLoadInterp);
  IRInst* add = f.build.Create(IrOp::IrAddFloat, {x, y});
  // The instruction is looked up through the user's operand, so y comes back even though x is
  // passed; the passed instruction is the answer only when there is no user.
  EXPECT_EQ(InstAtUse(add, 2, x), y);
  EXPECT_EQ(InstAtUse(nullptr, 2, x), x);
}

}  // namespace
}  // namespace orv::sc::testing
