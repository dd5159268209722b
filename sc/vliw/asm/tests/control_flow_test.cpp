// Structured programs through the assembly driver: ifs with and without else
// parts, loops with breaks and continues, conditional breaks and static ifs.
// Every program must decode cleanly, pass the hardware checks and the
// statistics analyzer; the CF words are checked against hand-built lists.
#include <random>
#include <string>
#include <vector>

#include "sc/core/compile_request.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/sc_interface.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tests/asm_fixture.h"
#include "sc/vliw/asm/tests/flow_rig.h"

namespace orv::sc::vliw::testing {
namespace {

// A pixel program assembled through the driver.
struct FlowFixture : FlowRig {
  void ExpectClean() const { EXPECT_EQ(Problems(), ""); }
};

using Names = std::vector<std::string>;

// If/else with and without the push folded into the clause (option 112) and
// pops merged into the last clause.
TEST(ControlFlow, IfElse) {
  struct Case {
    bool minimize;
    bool withElse;
    Names words;
  };
  const Case cases[] = {
      {true, true, {"ALU_PUSH_BEFORE", "ALU_ELSE_AFTER", "ALU_POP_AFTER", "EXPORT"}},
      {false, true, {"PUSH", "ALU", "ALU", "ELSE", "ALU", "POP", "EXPORT"}},
      {true, false, {"ALU_PUSH_BEFORE", "ALU_POP_AFTER", "EXPORT"}},
  };
  for (const Case& k : cases) {
    FlowFixture f;
    if (k.minimize) SetOption(f.c, Option::MinimizeCfInsts);
    IfHeader* h = f.If(f.Compare(1), k.withElse);
    IRInst* a = f.Work(h->thenBlock, 2);
    if (k.withElse) f.Work(h->elseBlock, 2);
    f.Close(h);
    f.ExportFrom(a);
    ASSERT_EQ(f.Run(), 0);
    f.ExpectClean();
    EXPECT_EQ(f.CfNames(), k.words) << f.Text();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    // A PUSH at index 0 is patched like any other: it skips to after the pop.
    if (!k.minimize) {
      EXPECT_EQ(f.Cf(0, EncField::CfAddr), 6u);
    }
  }
}

// A counted loop whose body leaves through an if: a conditional break or
// continue (the whole if folded into one construct), or a break or continue
// block after code in the if's then part.
TEST(ControlFlow, LoopsWithBreaksAndContinues) {
  enum Exit { kConditionalBreak, kConditionalContinue, kBreakAfterCode, kContinueAfterCode };
  struct Case {
    Exit exit;
    bool minimize;
    Names words;
  };
  const Case cases[] = {
      {kConditionalBreak, true, {"LOOP_START", "ALU", "ALU_BREAK", "ALU", "LOOP_END", "EXPORT"}},
      {kConditionalBreak, false, {"LOOP_START", "ALU", "PUSH", "ALU", "LOOP_BREAK", "POP", "ALU", "LOOP_END", "EXPORT"}},
      // The continue runs the footer's code first, so it is not folded.
      {kConditionalContinue, true,
       {"LOOP_START", "ALU", "PUSH", "ALU", "ALU", "LOOP_CONTINUE", "POP", "ALU", "LOOP_END", "EXPORT"}},
      {kBreakAfterCode, true, {"LOOP_START", "ALU", "ALU_PUSH_BEFORE", "ALU", "LOOP_BREAK", "POP", "ALU", "LOOP_END",
                               "EXPORT"}},
      {kContinueAfterCode, false, {"LOOP_START", "ALU", "PUSH", "ALU", "ALU", "ALU", "LOOP_CONTINUE", "POP", "ALU",
                                   "LOOP_END", "EXPORT"}},
  };
  for (const Case& k : cases) {
    FlowFixture f;
    if (k.minimize) SetOption(f.c, Option::MinimizeCfInsts);
    LoopHeader* loop = f.Loop();
    Block* body = f.Place(NewBlock<Block>(f.c));
    IRInst* value = f.Work(body, 2);
    const bool isContinue = k.exit == kConditionalContinue || k.exit == kContinueAfterCode;
    const bool folded = k.exit == kConditionalBreak || k.exit == kConditionalContinue;
    IfHeader* h = f.If(f.Compare(3, value), folded);
    if (!folded) f.Work(h->thenBlock, 3);
    Block* x = isContinue ? static_cast<Block*>(NewBlock<ContinueBlock>(f.c, loop, 0))
                          : static_cast<Block*>(NewBlock<BreakBlock>(f.c, loop, 0));
    RemoveEdge(h->thenBlock, h->footer);
    AddEdge(h->thenBlock, x);
    f.cfg->InsertBlockAfter(h->thenBlock, x);
    f.Close(h);
    f.Work(loop->footer, 4);
    f.Close(loop);
    f.ExportFrom(value);
    ASSERT_EQ(f.Run(), 0) << k.exit;
    f.ExpectClean();
    const Names words = f.CfNames();
    EXPECT_EQ(words, k.words) << k.exit << "\n" << f.Text();
    if (getenv("SHOW")) std::printf("%s\n", f.Text().c_str());
    // The loop start leaves past the LOOP_END; breaks and continues name it.
    uint32_t end = 0;
    while (end < words.size() && words[end] != "LOOP_END") ++end;
    ASSERT_LT(end, words.size());
    EXPECT_EQ(f.Cf(0, EncField::CfAddr), end + 1);
    EXPECT_EQ(f.Cf(end, EncField::CfAddr), 1u);
    for (uint32_t i = 0; i < words.size(); ++i)
      if (words[i] == "LOOP_BREAK" || words[i] == "LOOP_CONTINUE") {
        EXPECT_EQ(f.Cf(i, EncField::CfAddr), end);
      }
  }
}

// What the program leaves for the stage output record: the stack entries
// and depths behind them (a loop holding an if), the fetch clauses, the
// highest general register written and the highest colour target.
TEST(ControlFlow, StackAndRegisterFactsOfTheProgram) {
  FlowFixture f;
  f.target.entriesPerLoop = 4;
  f.target.entriesPerPush = 1;
  f.target.extraEntriesWithFlag = f.target.extraEntriesWithoutFlag = 2;
  f.target.fixedExtraEntries = 1;
  LoopHeader* loop = f.Loop();
  Block* body = f.Place(NewBlock<Block>(f.c));
  IRInst* value = f.Work(body, 2);
  IfHeader* h = f.If(f.Compare(1, value), false);
  f.Work(h->thenBlock, 7);
  f.Close(h);
  f.Close(loop);
  f.ExportFrom(value);
  ASSERT_EQ(f.Run(), 0);
  f.ExpectClean();
  // Loop (4) + push (1) at the deepest point, with the extra entries on top.
  EXPECT_EQ(f.target.stackDepths[0], 5);
  EXPECT_EQ(f.target.stackDepths[1], 5);
  EXPECT_EQ(f.target.stackDepths[2], 0);
  EXPECT_EQ(f.target.stackSize, 5 + 2 + 1);
  EXPECT_EQ(f.target.fetchClauses, 0);
  EXPECT_EQ(f.cfg->outputFacts.highestWrittenRegister, 7);
  EXPECT_EQ(f.cfg->outputFacts.colourExportWord, 0);
}

// A branch deciding on one channel of a constant-cache value against a
// constant tells the client which constant it is and how it is compared:
// by the two-source compare's type, or by the integer compare whose result
// a one-source test reads.
TEST(ControlFlow, BranchConstantUseReachesTheUsageList) {
  struct Case {
    uint32_t type;
    uint32_t intCompare;  // 0: the condition compares itself
    uint32_t swizzle;
    uint32_t entries;
    uint32_t compareClass;
  };
  const Case cases[] = {
      {8, 0, Swz(1, 1, 1, 1), 1, 1},
      {13, 0, Swz(1, 1, 1, 1), 1, 3},
      {12, 0, Swz(1, 1, 1, 1), 1, 2},
      {3, 0, Swz(1, 1, 1, 1), 0, 0},               // a type that records nothing
      {8, 0, Swz(0, 1, 2, 3), 0, 0},               // more than one channel
      {3, IrOp::IrSetGTUint, Swz(1, 1, 1, 1), 1, 3},  // the integer compare's class
  };
  for (const Case& k : cases) {
    FlowFixture f;
    SCCompileOutput out{};
    f.c->outputRecord = &out;
    IRInst* window = KcacheWindow(f, 0, 4, 16, 16);
    IRInst* read = KcacheRead(f, window, 21);
    IRInst* zero = f.Literal({0.0f, 0.0f, 0.0f, 0.0f});
    // The condition lives in its header, outside the rig's block.
    auto compare = [&](uint32_t opcode, IRInst* a, uint32_t swizzle) {
      IRInst* cmp = NewIRInst(opcode, f.c);
      cmp->SetFlag(0);
      cmp->SetSource(1, a, false, f.c);
      cmp->SetOperandSwizzle(1, swizzle);
      cmp->SetSource(2, zero, false, f.c);
      cmp->SetOperandSwizzle(2, kIdentitySwizzle);
      return cmp;
    };
    IRInst* cond = compare(IrOp::IrCmp2, read, k.swizzle);
    if (k.intCompare) {
      IRInst* compared = f.Op(k.intCompare, 3, kXyzw, {{read, k.swizzle}, {zero, kIdentitySwizzle}});
      // A test of the integer compare's result against zero.
      cond = compare(IrOp::IrCmp1D, compared, kIdentitySwizzle);
    }
    ConditionWord(cond) = k.type;
    auto* h = NewBlock<IfHeader>(f.c, cond, 0u, static_cast<Block*>(nullptr));
    ASSERT_EQ(f.Start(), 0);
    f.as->RecordBranchConstantUse(h);
    ASSERT_EQ(out.usageCount, k.entries) << k.type;
    if (k.entries == 0) continue;
    EXPECT_EQ(out.usage[0] & 0xff, 4u);             // buffer
    EXPECT_EQ(out.usage[0] >> 8 & 0x3fff, 21u);     // constant
    EXPECT_EQ(out.usage[0] >> 22 & 0x3, 1u);        // channel y
    EXPECT_EQ(out.usage[0] >> 24, k.compareClass);  // how it is compared
  }
}

// The predicate of each compare type: its opcode and which side reads the
// compared value (less-than forms swap), for one source against 0.0 and for
// two sources; types past the table fail instead of building an empty opcode.
TEST(ControlFlow, PredicateOfEachCompareType) {
  struct Row {
    uint32_t plain;
    bool swap;
  };
  const Row rows[14] = {{81, false}, {82, false}, {83, false}, {84, false}, {83, true},  {84, true},  {205, false},
                        {208, false}, {205, false}, {208, false}, {206, false}, {207, false}, {206, true}, {207, true}};
  FlowFixture f;
  ASSERT_EQ(f.Start(), 0);
  IRInst* other = f.Input(1);
  for (uint32_t t = 0; t < 14; ++t) {
    for (int32_t sources = 1; sources <= 2; ++sources) {
      IRInst* cmp = NewIRInst(sources == 1 ? IrOp::IrCmp1D : IrOp::IrCmp2, f.c);
      cmp->SetSource(1, f.in, false, f.c);
      if (sources == 2) cmp->SetSource(2, other, false, f.c);
      ConditionWord(cmp) = t;
      IRInst* p = nullptr;
      Block* h = f.Place(NewBlock<Block>(f.c));
      ASSERT_EQ(f.c->RunArmed([&] { p = f.as->MakePredicate(cmp, h); }), 0);
      EXPECT_EQ(p->Opcode(), rows[t].plain) << t;
      EXPECT_EQ(p->ops[0].kind, 57u);
      EXPECT_EQ(p->NumSources(), 2);
      IRInst* valueSide = p->GetSourceInst(rows[t].swap ? 2 : 1);
      EXPECT_EQ(valueSide, f.in) << t << " " << sources;
      IRInst* otherSide = p->GetSourceInst(rows[t].swap ? 1 : 2);
      if (sources == 2) {
        EXPECT_EQ(otherSide, other) << t;
      } else {
        ASSERT_NE(otherSide, nullptr);
        EXPECT_EQ(otherSide->ops[0].kind, kKindLiteralConst);
        EXPECT_EQ(GetConstComponent(otherSide, 0), 0u);
      }
    }
  }
  IRInst* bad = NewIRInst(IrOp::IrCmp1D, f.c);
  bad->SetSource(1, f.in, false, f.c);
  ConditionWord(bad) = 14;
  EXPECT_EQ(f.c->RunArmed([&] { f.as->MakePredicate(bad, f.b); }), kStatusAssemblerContract);
}

// Constructs nested deeper than the control-flow stack: loops fail with 6,
// ifs with 14; an if one element short of the limit takes the software form.
TEST(ControlFlow, NestingBeyondTheStack) {
  struct Case {
    int32_t loops;
    bool innerIf;
    int32_t status;
  };
  // Three elements of four entries; a loop takes one element.
  const Case cases[] = {{2, false, 0}, {3, false, 6}, {2, true, 14}, {1, true, 0},
                        {0, true, 0}};
  for (const Case& k : cases) {
    FlowFixture f;
    f.target.stackElements = 3;
    std::vector<LoopHeader*> loops;
    for (int32_t i = 0; i < k.loops; ++i) loops.push_back(f.Loop());
    IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
    if (k.innerIf) {
      IfHeader* h = f.If(f.Compare(1), false);
      f.Work(h->thenBlock, 3);
      f.Close(h);
    }
    for (auto it = loops.rbegin(); it != loops.rend(); ++it) f.Close(*it);
    f.ExportFrom(value);
    EXPECT_EQ(f.Run(), k.status) << k.loops << " " << k.innerIf;
    if (k.status == 0) f.ExpectClean();
  }
}

// A block structure the walk cannot pair (a footer with no open construct)
// fails the compile instead of patching another construct's words.
TEST(ControlFlow, UnpairedFootersFail) {
  FlowFixture f;
  auto* h = NewBlock<IfHeader>(f.c, f.Compare(1), 0u, static_cast<Block*>(nullptr));
  f.Place(h->footer);
  f.ExportFrom(f.in);
  EXPECT_EQ(f.Run(), kStatusAssemblerContract);
  FlowFixture g;
  auto* loop = NewBlock<LoopHeader>(g.c, 0, 0u, false);
  g.Close(loop);
  EXPECT_EQ(g.Run(), kStatusAssemblerContract);
}

// A static if jumps on its boolean constant: over the then part when it is
// false, over the else part when it is true. A condition that reads no
// boolean constant cannot be a jump's constant and fails the compile.
TEST(ControlFlow, StaticIfJumpsOnItsBooleanConstant) {
  for (const uint32_t kind : {3u, 0u}) {
    FlowFixture f;
    IRInst* flag = f.in;
    if (kind == 3) {
      flag = f.Append(f.b, IrOp::IrLoadConst);
      flag->SetFlag(0);
      flag->ops[0].kind = 3;
      flag->ops[0].number = 2;
    }
    IRInst* cond = NewIRInst(IrOp::IrCmp1S, f.c);
    cond->SetFlag(0);
    cond->SetSource(1, flag, false, f.c);
    ConditionWord(cond) = 1;
    auto* h = NewBlock<IfHeaderStatic>(f.c, cond, 0u);
    f.Place(h);
    f.Place(h->thenBlock);
    IRInst* a = f.Work(h->thenBlock, 2);
    Block* e = NewBlock<Block>(f.c);
    AddEdge(h, e);
    h->SetElseBlock(e);
    f.Place(e);
    f.Work(e, 2);
    f.Place(h->footer);
    f.ExportFrom(a);
    if (kind != 3) {
      EXPECT_EQ(f.Run(), kStatusAssemblerContract);
      continue;
    }
    ASSERT_EQ(f.Run(), 0);
    f.ExpectClean();
    EXPECT_EQ(f.CfNames(), (Names{"JUMP", "ALU", "JUMP", "ALU", "EXPORT"})) << f.Text();
    EXPECT_EQ(f.Cf(0, EncField::CfCond), 2u);
    EXPECT_EQ(f.Cf(0, EncField::CfConst), 2u);
    EXPECT_EQ(f.Cf(0, EncField::CfAddr), 3u);
    EXPECT_EQ(f.Cf(2, EncField::CfCond), 3u);
    EXPECT_EQ(f.Cf(2, EncField::CfAddr), 4u);
  }
}

// Random structured programs under the folding and merging options and small
// stacks either assemble into code that decodes cleanly, passes the hardware
// checks and the statistics analyzer, or fail with a nesting or refusal status.
TEST(ControlFlow, RandomStructuredPrograms) {
  std::mt19937 random(7);
  auto next = [&]() { return static_cast<uint32_t>(random() & 0xff); };
  int32_t assembled = 0;
  for (int32_t i = 0; i < 300; ++i) {
    FlowFixture f;
    const uint32_t options = next();
    if (options & 1) SetOption(f.c, Option::MinimizeCfInsts);
    if (options & 2) SetOption(f.c, Option::MergePops);
    if (options & 4) SetOption(f.c, Option::MergeAluClauses);
    f.target.stackElements = (options & 8) ? static_cast<int32_t>(3 + next() % 6) : 0;
    RandomStructured(f, next, 4 + static_cast<int32_t>(next() % 24));
    const int32_t status = f.Run();
    EXPECT_TRUE(status == 0 || status == 6 || status == 14 || status == kStatusAssemblerContract) << i << ": " << status;
    if (status != 0) continue;
    ++assembled;
    const std::string problems = f.FlowProblems();
    EXPECT_EQ(problems, "") << i;
    if (!problems.empty()) break;
  }
  EXPECT_GT(assembled, 200);
}

// A predicate moves to a block's head and starts its clause, unless the
// block's first group reads a typed resource.
TEST(ControlFlow, MoveToBlockHead) {
  FlowFixture f;
  ASSERT_EQ(f.Start(), 0);
  Block* plain = f.Place(NewBlock<Block>(f.c));
  IRInst* first = f.Work(plain, 2);
  first->flags[0] |= 0x400;
  Block* sampling = f.Place(NewBlock<Block>(f.c));
  f.Op(IrOp::IrUavLoad, 3, kXyzw, {{f.in, kIdentitySwizzle}}, false, sampling);
  for (Block* b : {plain, sampling}) {
    IRInst* p = f.as->MakePredicate(f.Compare(1), b);
    const bool moved = f.as->MoveToBlockHead(b, p);
    EXPECT_EQ(moved, b == plain);
    if (!moved) continue;
    EXPECT_EQ(b->FirstInst(), p);
    EXPECT_NE(p->flags[0] & 0x400, 0u);
    EXPECT_EQ(first->flags[0] & 0x400, 0u);
  }
}

// Software-form if headers are counted back to the loop, skipping the
// constructs nested in between.
TEST(ControlFlow, CountFlaggedIfs) {
  FlowFixture f;
  LoopHeader* loop = f.Loop();
  IfHeader* outer = f.If(f.Compare(1), false);
  outer->flags |= 0x1000;
  IfHeader* closed = f.If(f.Compare(1), false);
  closed->flags |= 0x1000;
  f.Close(closed);
  IfHeader* inner = f.If(f.Compare(1), false);
  inner->flags |= 0x1000;
  Block* x = f.Place(NewBlock<BreakBlock>(f.c, loop, 0));
  EXPECT_EQ(TovanProgramAssembler::CountFlaggedIfs(x, loop), 2);
  inner->flags &= ~0x1000u;
  EXPECT_EQ(TovanProgramAssembler::CountFlaggedIfs(x, loop), 1);
}

// The break predicate of a software construct: a one-word ALU_PUSH_BEFORE
// clause testing the temporary register, then POP 1.
TEST(ControlFlow, BreakPredicateClause) {
  FlowFixture f;
  f.shader.allocFixedRegister = [](int32_t) { return 9; };
  ASSERT_EQ(f.Start(), 0);
  int32_t pop = -1;
  ASSERT_EQ(f.c->RunArmed([&] { pop = f.as->EmitBreakPredicate(3); }), 0);
  EXPECT_EQ(pop, 1);
  f.Export(kKindColour, 0, f.in);
  ASSERT_EQ(f.Translate(), 0);
  ASSERT_EQ(f.Finish(), 0);
  f.ExpectClean();
  EXPECT_EQ(f.CfNames(), (Names{"ALU_PUSH_BEFORE", "POP", "EXPORT"})) << f.Text();
  EXPECT_NE(f.Text().find("PREDE"), std::string::npos) << f.Text();
  EXPECT_NE(f.Text().find("R9.w"), std::string::npos) << f.Text();
}

}  // namespace
}  // namespace orv::sc::vliw::testing
