// The software forms of structured control flow: loops and ifs whose
// predicate state lives in the temporary register's w channel when the
// hardware stack is nearly full or the construct asks for it, and the
// breaks, continues and conditional breaks inside them. Every program must
// decode cleanly, pass the hardware checks and the statistics analyzer.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sc/core/compile_request.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/vliw/asm/tests/asm_fixture.h"
#include "sc/vliw/asm/tests/flow_rig.h"

namespace orv::sc::vliw::testing {
namespace {

using Names = std::vector<std::string>;

constexpr uint32_t kSoftware = 0x1000;

struct SoftFixture : FlowRig {
  SoftFixture() { shader.allocFixedRegister = [](int32_t) { return 9; }; }
  LoopHeader* WhileLoop() {
    auto* h = NewBlock<LoopHeader>(c, 0, 0u, true);
    Place(h);
    return h;
  }
  int32_t Count(const std::string& what) {
    const std::string text = Text();
    int32_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  void Show() {
    if (getenv("SHOW")) std::printf("%s\n", Text().c_str());
  }
};

int32_t CountOf(const Names& names, const std::string& what) {
  return static_cast<int32_t>(std::count(names.begin(), names.end(), what));
}

// A while loop two elements short of the stack's end takes the software
// form: no loop words, its level pushed into temp.w; a second level when
// it has continues.
TEST(SoftwareFlow, WhileLoopNearTheStackEnd) {
  for (const int32_t continues : {0, 1}) {
    SoftFixture f;
    f.target.stackElements = 3;
    LoopHeader* outer = f.Loop();
    LoopHeader* inner = f.WhileLoop();
    inner->continueCount = continues;
    IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
    f.Work(inner->footer, 3);
    f.Close(inner);
    f.Close(outer);
    f.ExportFrom(value);
    ASSERT_EQ(f.Run(), 0) << continues;
    f.Show();
    EXPECT_EQ(f.FlowProblems(), "") << continues;
    EXPECT_EQ(f.Count("PREDE_PUSH"), 1 + continues);
    const Names words = f.CfNames();
    EXPECT_EQ(CountOf(words, "LOOP_DX10"), 0) << f.Text();
    EXPECT_EQ(CountOf(words, "LOOP_START"), 1);
    EXPECT_NE(inner->flags & kSoftware, 0u);
  }
}

// An if two elements short of the stack's end, or one flagged for the
// software form, sets temp.w instead of pushing: no PUSH, POP or jump
// words; its else part inverts the level and its footer pops it.
TEST(SoftwareFlow, IfAndElseInTheTemporary) {
  for (const bool byFlag : {false, true}) {
    SoftFixture f;
    LoopHeader* outer = nullptr;
    if (!byFlag) {
      f.target.stackElements = 3;
      outer = f.Loop();
    }
    IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
    IfHeader* h = f.If(f.Compare(1, value), true);
    if (byFlag) h->flags |= kSoftware;
    f.Work(h->thenBlock, 3);
    f.Work(h->elseBlock, 4);
    f.Close(h);
    if (outer) f.Close(outer);
    f.ExportFrom(value);
    ASSERT_EQ(f.Run(), 0) << byFlag;
    f.Show();
    EXPECT_EQ(f.FlowProblems(), "") << byFlag;
    const Names words = f.CfNames();
    for (const char* w : {"PUSH", "POP", "ELSE", "JUMP", "ALU_PUSH_BEFORE", "ALU_POP_AFTER", "ALU_ELSE_AFTER"})
      EXPECT_EQ(CountOf(words, w), 0) << w << "\n" << f.Text();
    EXPECT_EQ(f.Count("PREDNE_PUSH"), 1) << f.Text();
    EXPECT_EQ(f.Count("PRED_INV"), 1) << f.Text();
    EXPECT_EQ(f.Count("PRED_POP"), 1) << f.Text();
  }
}

// A break inside a software loop leaves through the level in temp.w: the
// software ifs it leaves plus one, one more past the continue level; a
// software loop inside a software if gives the if's level back after it.
TEST(SoftwareFlow, BreakOutOfASoftwareLoop) {
  for (const int32_t continues : {0, 1}) {
    SoftFixture f;
    IfHeader* around = f.If(f.Compare(1), false);
    around->flags |= kSoftware;
    LoopHeader* loop = f.WhileLoop();
    loop->flags |= kSoftware;
    loop->continueCount = continues;
    IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
    IfHeader* h = f.If(f.Compare(3, value), false);
    h->flags |= kSoftware;
    f.Work(h->thenBlock, 3);
    Block* x = NewBlock<BreakBlock>(f.c, loop, 0);
    RemoveEdge(h->thenBlock, h->footer);
    AddEdge(h->thenBlock, x);
    f.cfg->InsertBlockAfter(h->thenBlock, x);
    f.Close(h);
    f.Close(loop);
    f.Close(around);
    f.ExportFrom(value);
    ASSERT_EQ(f.Run(), 0) << continues;
    f.Show();
    EXPECT_EQ(f.FlowProblems(), "") << continues;
    const Names words = f.CfNames();
    EXPECT_EQ(CountOf(words, "LOOP_BREAK") + CountOf(words, "ALU_BREAK"), 0) << f.Text();
    const std::string level = continues ? "(0x40400000, 3.0f)" : "(0x40000000, 2.0f)";
    EXPECT_NE(f.Text().find("MOV         R9.w,  " + level), std::string::npos) << f.Text();
    // The two ifs' pops, the enclosing if's level back after the loop, and
    // the loop's own pop past its continue level.
    EXPECT_EQ(f.Count("PRED_POP"), 3 + continues) << f.Text();
  }
}

// With option 101 an if whose footer follows its else part right away leaves
// its pop to the enclosing construct, whose pop takes the chain of software
// footers that end with it.
TEST(SoftwareFlow, PopsJoinTheEnclosingConstruct) {
  SoftFixture f;
  SetOption(f.c, Option::Unnamed101);
  IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
  IfHeader* outer = f.If(f.Compare(1, value), false);
  outer->flags |= kSoftware;
  f.Work(outer->thenBlock, 3);
  IfHeader* inner = f.If(f.Compare(3, value), true);
  inner->flags |= kSoftware;
  f.Work(inner->thenBlock, 4);
  f.Work(inner->elseBlock, 5);
  f.Close(inner);
  RemoveEdge(outer->thenBlock, outer->footer);
  AddEdge(inner->footer, outer->footer);
  f.Close(outer);
  f.ExportFrom(value);
  ASSERT_EQ(f.Run(), 0);
  f.Show();
  EXPECT_EQ(f.FlowProblems(), "");
  // The inner if inverts for its else part and pops its own level (no empty
  // block leads on to the outer footer); the outer one at the top level
  // leaves temp.w as it is: nothing after it reads it.
  EXPECT_EQ(f.Count("PRED_INV"), 1) << f.Text();
  EXPECT_EQ(f.Count("PRED_POP"), 1) << f.Text();

  // A top-level if whose else part ends it needs no inversion: the else
  // part runs under construct kind 2, the inverse predicate select.
  SoftFixture g;
  SetOption(g.c, Option::Unnamed101);
  IfHeader* h = g.If(g.Compare(1), true);
  h->flags |= kSoftware;
  IRInst* a = g.Work(h->thenBlock, 3);
  g.Work(h->elseBlock, 4);
  g.Close(h);
  g.ExportFrom(a);
  ASSERT_EQ(g.Run(), 0);
  EXPECT_EQ(g.FlowProblems(), "");
  EXPECT_EQ(g.Count("PRED_INV"), 0) << g.Text();
  EXPECT_EQ(g.Count("PRED_POP"), 0) << g.Text();
  EXPECT_EQ(g.Count("(p)"), 4) << g.Text();
  EXPECT_EQ(g.Count("(!p)"), 4) << g.Text();
}

// A conditional break whose if takes the software form: its predicate goes
// to the head of the break block, the break leaves by ALU_BREAK under the
// level, and the level is popped after it; no PUSH or POP word.
TEST(SoftwareFlow, ConditionalBreakUnderASoftwareIf) {
  SoftFixture f;
  SetOption(f.c, Option::MinimizeCfInsts);
  LoopHeader* loop = f.Loop();
  IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
  IfHeader* h = f.If(f.Compare(3, value), true);
  h->flags |= kSoftware;
  Block* x = NewBlock<BreakBlock>(f.c, loop, 0);
  RemoveEdge(h->thenBlock, h->footer);
  AddEdge(h->thenBlock, x);
  f.cfg->InsertBlockAfter(h->thenBlock, x);
  f.Close(h);
  f.Close(loop);
  f.ExportFrom(value);
  ASSERT_EQ(f.Run(), 0);
  f.Show();
  EXPECT_EQ(f.FlowProblems(), "");
  EXPECT_EQ(f.CfNames(), (Names{"LOOP_START", "ALU", "ALU_BREAK", "ALU", "LOOP_END", "EXPORT"})) << f.Text();
  EXPECT_EQ(f.Count("PRED_POP"), 1) << f.Text();
}

// A footer whose software construct was never opened fails the compile
// instead of taking the program's own construct kind off the stack.
TEST(SoftwareFlow, UnpairedSoftwareFootersFail) {
  SoftFixture f;
  auto* h = NewBlock<IfHeader>(f.c, f.Compare(1), 0u, static_cast<Block*>(nullptr));
  h->flags |= kSoftware;
  f.Place(h->footer);
  f.ExportFrom(f.in);
  EXPECT_EQ(f.Run(), kStatusAssemblerContract);
  SoftFixture g;
  auto* loop = NewBlock<LoopHeader>(g.c, 0, 0u, true);
  loop->flags |= kSoftware;
  g.Close(loop);
  EXPECT_EQ(g.Run(), kStatusAssemblerContract);
}

// With option 101 a software footer whose nested software if ends right
// before it (through an empty block) pops both levels at once, and that
// nested footer pops nothing.
TEST(SoftwareFlow, OnePopForAChainOfSoftwareFooters) {
  SoftFixture f;
  SetOption(f.c, Option::Unnamed101);
  IRInst* value = f.Work(f.Place(NewBlock<Block>(f.c)), 2);
  IfHeader* outer = f.If(f.Compare(1, value), false);
  outer->flags |= kSoftware;
  IfHeader* mid = f.If(f.Compare(3, value), false);
  mid->flags |= kSoftware;
  IfHeader* inner = f.If(f.Compare(2, value), false);
  inner->flags |= kSoftware;
  f.Work(inner->thenBlock, 4);
  f.Close(inner);
  Block* empty = f.Place(NewBlock<Block>(f.c));
  RemoveEdge(mid->thenBlock, mid->footer);
  AddEdge(inner->footer, empty);
  AddEdge(empty, mid->footer);
  empty->idom = mid;
  inner->footer->idom = mid;
  f.Close(mid);
  RemoveEdge(outer->thenBlock, outer->footer);
  AddEdge(mid->footer, outer->footer);
  f.Close(outer);
  f.ExportFrom(value);
  ASSERT_EQ(f.Run(), 0);
  f.Show();
  EXPECT_EQ(f.FlowProblems(), "");
  EXPECT_EQ(f.Count("PRED_POP"), 1) << f.Text();
  EXPECT_NE(f.Text().find("PRED_POP    R9.w,  R9.w,  (0x40000000, 2.0f)"), std::string::npos) << f.Text();
}

// Random structured programs with every kind of block (software forms,
// static ifs, calls, barriers, jump tables) on the oldest and a
// third-generation encoder, under small stacks and the folding options:
// they assemble into code that decodes cleanly and passes the hardware
// checks and the statistics analyzer, or fail with a nesting status. Nothing
// is refused as not built.
TEST(SoftwareFlow, RandomStructuredProgramsOfEveryKind) {
  std::mt19937 random(11);
  auto next = [&]() { return static_cast<uint32_t>(random() & 0xff); };
  int32_t assembled = 0, software = 0;
  for (int32_t i = 0; i < 400; ++i) {
    SoftFixture f;
    f.shader.allocFixedRegister = [](int32_t) { return 20; };
    // The oldest encoder, a third-generation one, and a fourth-generation
    // one whose ALU words leave loops by their execute mask.
    const int32_t generation = i % 3;
    const bool newer = generation != 0;
    if (newer) {
      f.chip = generation == 1 ? 41 : 48;
      f.target.encoder = VliwEncoderFor(generation == 1 ? VliwGeneration::Vexan : VliwGeneration::Wyran);
      f.target.generationIndex = generation == 1 ? 6 : 7;
      f.target.separateEndWord = generation == 2;
      f.target.execMaskBreak = generation == 2;
      f.target.aluGroupBarrier = true;
      f.caps[IrOp::IrFence].words[3] = 84;
    }
    const uint32_t options = next();
    if (options & 1) SetOption(f.c, Option::MinimizeCfInsts);
    if (options & 2) SetOption(f.c, Option::MergePops);
    if (options & 4) SetOption(f.c, Option::MergeAluClauses);
    if (options & 8) SetOption(f.c, Option::Unnamed101);
    f.target.stackElements = (options & 16) ? static_cast<int32_t>(3 + next() % 6) : 0;
    StructuredKinds kinds;
    kinds.barriers = kinds.jumpTables = newer;
    RandomStructured(f, next, 4 + static_cast<int32_t>(next() % 28), kinds);
    const int32_t status = f.Run();
    EXPECT_TRUE(status == 0 || status == 6 || status == 14) << i << ": " << status;
    if (getenv("SHOW")) std::printf("%d: %d\n", i, status);
    if (status != 0) continue;
    ++assembled;
    software += f.Count("R20.w") != 0 ? 1 : 0;
    const std::string problems = f.FlowProblems();
    EXPECT_EQ(problems, "") << i;
    if (!problems.empty()) break;
  }
  EXPECT_GT(assembled, 300);
  EXPECT_GT(software, 100);
}

}  // namespace
}  // namespace orv::sc::vliw::testing

namespace orv::sc::vliw::testing {
namespace {

// Random structured geometry shaders writing 1-4 streams with stream-out
// declarations, on the oldest and a third-generation encoder: both the
// program and its copy program decode cleanly and pass the hardware checks
// and the statistics analyzer, or the compile fails with a nesting status.
TEST(SoftwareFlow, RandomGeometryProgramsWithStreamOut) {
  std::mt19937 random(5);
  auto next = [&]() { return static_cast<uint32_t>(random() & 0xff); };
  int32_t assembled = 0, streamWrites = 0;
  for (int32_t i = 0; i < 120; ++i) {
    FlowRig f(2, 64);
    const bool newer = i % 2 != 0;
    if (newer) {
      f.chip = 41;
      f.target.encoder = VliwEncoderFor(VliwGeneration::Vexan);
      f.target.generationIndex = 6;
    }
    const uint32_t options = next();
    if (options & 1) SetOption(f.c, Option::MinimizeCfInsts);
    if (options & 2) SetOption(f.c, Option::MergePops);
    if (options & 4) SetOption(f.c, Option::MergeAluClauses);
    f.target.stackElements = (options & 8) ? static_cast<int32_t>(3 + next() % 6) : 0;
    RandomGeometryOutputs(f, next);
    RandomStructured(f, next, 4 + static_cast<int32_t>(next() % 20));
    const int32_t status = f.Run();
    EXPECT_TRUE(status == 0 || status == 6 || status == 14) << i << ": " << status;
    if (status != 0) continue;
    ++assembled;
    const std::string problems = f.FlowProblems() + f.CopyProblems();
    EXPECT_EQ(problems, "") << i;
    if (!problems.empty()) break;
    // The stream-out writes of the copy program.
    const TovanProgramLayout& l = f.target.layout[1];
    const TovanLowLevelAssem& enc = *f.target.encoder;
    std::vector<uint32_t> words(l.imageBytes / 4);
    if (l.image) std::memcpy(words.data(), l.image, l.imageBytes);
    for (uint32_t k = 0; k < l.cfBytes / 8 && 2 * k + 1 < words.size(); ++k) {
      const uint32_t* w = &words[2 * k];
      const uint32_t op = enc.Get(EncField::ExpCfInst, w);
      if (enc.Get(EncField::AluCfFormat, w) < 2 && op >= 32 && op <= 35) ++streamWrites;
    }
  }
  if (getenv("SHOW")) std::printf("%d assembled, %d stream writes\n", assembled, streamWrites);
  EXPECT_GT(assembled, 80);
  EXPECT_GT(streamWrites, 40);
}

}  // namespace
}  // namespace orv::sc::vliw::testing
