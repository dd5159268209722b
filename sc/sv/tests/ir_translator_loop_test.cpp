// Loop counters and phis through the translator: the shapes they become,
// and small and random structured programs run on the wave interpreter
// against the IR interpreter, lane by lane.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sc/sv/interface_layout.h"
#include "sc/sv/tests/ir_translator_program.h"

namespace orv::sc::loop_test {
namespace {

using translator_testing::LaneWords;
using translator_testing::kWaveLanes;
using translator_testing::LastOf;
using translator_testing::Program;
using translator_testing::RandomFloats;

constexpr uint32_t kIrI = 4;
constexpr uint32_t kReadX = 0x04040400;
// The zero byte stands one place higher than in kReadX, to go with a write mask that leaves x out.
constexpr uint32_t kReadXIntoY = 0x04040004;
// The bits of 1.0f, since Literal takes raw words and the value feeds a float add.
constexpr uint32_t kOne = 0x3f800000;

// Runs a loop of 3 trips without an index, then with one that starts at 5 and steps by 2. The
// counter counts down to 0 while the index counts up on its own, so in the three rounds the pair
// is (3, 5), (2, 7) and (1, 9).
TEST(IRTranslatorLoop, ACountedLoopGetsItsCounter) {
  for (const bool indexed : {false, true}) {
    Program p;
    Block* before = p.Plain();
    AddEdge(p.entry, before);
    Block* body = nullptr;
    Block* post = nullptr;
    LoopHeader* header = p.CountedLoop(before, 3, &body, &post, indexed, 5, 2);
    // CountedLoop leaves the footer pending, so the body can be extended first. Closing the loop
    // joins the given block to the footer and the footer back to the header.
    p.CloseLoop(body);
    AddEdge(post, p.exit);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    SCBlock* scBefore = p.ScBlock(before);
    SCBlock* scHeader = p.ScBlock(header);
    SCBlock* scFooter = p.ScBlock(header->footer);
    // Trip count (and start) set before the loop.
    std::vector<uint32_t> moved;
    for (SCInst* i = scBefore->FirstInst(); i; i = SCBlock::Next(i)) {
      // Nothing but moves may be in this block, which lets the list below be compared as a whole,
      // count first and start second.
      ASSERT_EQ(i->opcode, SCOpcode::s_mov_b32);
      moved.push_back(i->GetSrcOperand(0)->valueLow);
    }
    EXPECT_EQ(moved, indexed ? (std::vector<uint32_t>{3, 5}) : (std::vector<uint32_t>{3}));
    // The header tests the counter phi; the footer steps the phis.
    SCInst* test = LastOf(scHeader);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->opcode, SCOpcode::if_wv_u32);
    // The test is unsigned and comes before the body: a counter of 3 passes at 3, 2 and 1 and
    // leaves at 0, and a trip count of 0 skips the body altogether.
    EXPECT_EQ(test->GetCondition(), static_cast<int32_t>(SCCondition::Gt));
    EXPECT_EQ(test->GetSrcOperand(1)->valueLow, 0u);
    SCInst* counter = test->GetSrcOperand(0)->definer;
    ASSERT_EQ(counter->opcode, SCOpcode::phi);
    // Source 0 of the phi follows the edge from before the loop and source 1 the back edge, in the
    // order of the header's predecessors.
    EXPECT_EQ(counter->GetSrcOperand(0)->definer->block, scBefore);
    SCInst* decrement = counter->GetSrcOperand(1)->definer;
    EXPECT_EQ(decrement->opcode, SCOpcode::s_sub_i32);
    EXPECT_EQ(decrement->block, scFooter);
    // The subtraction reads the phi it feeds, which closes the cycle. Reading the initial move
    // instead would give the same count every round.
    EXPECT_EQ(decrement->GetSrcOperand(0), counter->GetDstOperand(0));
    EXPECT_EQ(p.Count(SCOpcode::s_add_i32), indexed ? 1 : 0);
    if (indexed) {
      SCInst* step = p.All(SCOpcode::s_add_i32)[0];
      EXPECT_EQ(step->block, scFooter);
      EXPECT_EQ(step->GetSrcOperand(1)->valueLow, 2u);
      EXPECT_EQ(step->GetSrcOperand(0)->definer->opcode, SCOpcode::phi);
    }
  }
}

// Without a back edge the header has one predecessor, so the count has nothing to merge with: no
// phi and no decrement are made, and the test reads the move directly.
TEST(IRTranslatorLoop, AFooterWithoutSuccessorOnlyTestsTheCount) {
  Program p;
  Block* before = p.Plain();
  AddEdge(p.entry, before);
  Block* body = nullptr;
  Block* post = nullptr;
  LoopHeader* header = p.CountedLoop(before, 4, &body, &post);
  // The footer is reached but never goes back.
  auto [footer, loop] = p.pendingFooters.back();
  // Takes the footer off the pending list in place of CloseLoop, which would have added the back
  // edge this test must do without.
  p.pendingFooters.pop_back();
  AddEdge(body, footer);
  AddEdge(post, p.exit);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Count(SCOpcode::phi), 0);
  EXPECT_EQ(p.Count(SCOpcode::s_sub_i32), 0);
  SCInst* test = LastOf(p.ScBlock(header));
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->opcode, SCOpcode::if_wv_u32);
  EXPECT_EQ(test->GetSrcOperand(0)->definer->opcode, SCOpcode::s_mov_b32);
}

// Counter, start and step not known here: one record of the chip's
// integer-constant buffer before the loop serves all three.
TEST(IRTranslatorLoop, UnknownCountersComeFromTheIntegerConstantBuffer) {
  Program p;
  // The id chosen here comes back below as the inputIndex of the load's buffer operand. Left
  // unset, the same loop fails, as the next test shows.
  static_cast<testing::TestChip*>(p.compiler.chip)->config.intConstCbId = 5;
  p.words[4] = 16;
  p.words[20] = kUserDataInlineAllowed | kUserDataPointerAllowed;
  p.words[40] = 16;
  Block* before = p.Plain();
  AddEdge(p.entry, before);
  Block* body = nullptr;
  Block* post = nullptr;
  LoopHeader* header = p.CountedLoop(before, 3, &body, &post, true);
  p.CloseLoop(body);
  AddEdge(post, p.exit);
  IRInst* constant = header->loopStart->GetSourceInst(1);
  // Clearing the known bits makes count, start and step unknown together, although the literal is
  // still the source of the loop start.
  constant->knownBits = 0;
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> loads = p.All(SCOpcode::s_buffer_load_dword);
  ASSERT_EQ(loads.size(), 1u);
  SCInst* record = loads[0];
  // The load stands before the loop, so it runs once and not on every round.
  EXPECT_EQ(record->block, p.ScBlock(before));
  EXPECT_EQ(record->GetDstOperand(0)->size, 16u);
  // A record is 16 bytes, so the offset is 16 times the constant's register number; register 2,
  // for example, would be read at byte 32.
  EXPECT_EQ(record->GetSrcOperand(1)->valueLow, 16u * static_cast<uint32_t>(header->LoopConstRegNumber()));
  EXPECT_EQ(static_cast<SCInstInternalOp0*>(record->GetSrcOperand(0)->definer)->inputIndex, 5);
  // Counter from dword 0, index from dword 1, step dword 2.
  std::vector<uint16_t> offsets;
  // Collects the byte offset at which a phi reads the record, in the order the phis appear, so the
  // counter's phi has to come before the index's.
  for (SCInst* phi : p.All(SCOpcode::phi))
    for (uint32_t i = 0; i < phi->SrcCount(); ++i)
      if (phi->GetSrcOperand(i) == record->GetDstOperand(0)) offsets.push_back(phi->GetSrcOffset(i));
  EXPECT_EQ(offsets, (std::vector<uint16_t>{0, 4}));
  SCInst* step = p.All(SCOpcode::s_add_i32).at(0);
  // The step does not change from round to round, so the add in the footer reads it straight from
  // the record and needs no phi.
  EXPECT_EQ(step->GetSrcOperand(1), record->GetDstOperand(0));
  EXPECT_EQ(step->GetSrcOffset(1), 8u);
}

// Each block starts from the plain three-trip loop and spoils one thing, then expects the opcode
// that could not be translated.
TEST(IRTranslatorLoop, LoopsTheCounterCannotServeFail13) {
  {
    // A trip count not known here, on a chip without an integer-constant buffer.
    Program p;
    Block* before = p.Plain();
    AddEdge(p.entry, before);
    Block* body = nullptr;
    Block* post = nullptr;
    LoopHeader* header = p.CountedLoop(before, 3, &body, &post);
    p.CloseLoop(body);
    AddEdge(post, p.exit);
    header->loopStart->GetSourceInst(1)->knownBits = 0;
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrLoopStart));
  }
  {
    // A second way in besides the back edge.
    Program p;
    Block* before = p.Plain();
    AddEdge(p.entry, before);
    Block* body = nullptr;
    Block* post = nullptr;
    LoopHeader* header = p.CountedLoop(before, 3, &body, &post);
    p.CloseLoop(body);
    AddEdge(post, p.exit);
    // The header now has three predecessors: the block before the loop, the footer and the entry.
    AddEdge(p.entry, header);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrLoopStart));
  }
  {
    // The back edge listed first: no block before the loop to set the counter.
    Program p;
    Block* before = p.Plain();
    AddEdge(p.entry, before);
    Block* body = nullptr;
    Block* post = nullptr;
    LoopHeader* header = p.CountedLoop(before, 3, &body, &post);
    p.CloseLoop(body);
    AddEdge(post, p.exit);
    // Removing the edge and adding it again moves it behind the back edge in the header's
    // predecessor list. The graph is the same; the order alone is what fails.
    RemoveEdge(before, header);
    AddEdge(before, header);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrLoopStart));
  }
  {
    // Another reader of the loop's constant register.
    Program p;
    Block* before = p.Plain();
    AddEdge(p.entry, before);
    Block* body = nullptr;
    Block* post = nullptr;
    LoopHeader* header = p.CountedLoop(before, 3, &body, &post);
    p.CloseLoop(body);
    AddEdge(post, p.exit);
    p.build.SetInsertPoint(body);
    // The constant is read as an ordinary value here, so the failure names this add and not the
    // loop start.
    p.Op(IrOp::IrAddInt, {header->loopStart->GetSourceInst(1), p.Literal({1})});
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrAddInt));
  }
}

// before -> loop(count) { sum = phi(seed, sum + step) } -> exit, with `sum`
// and `step` inputs: the wave and the IR agree in every lane.
TEST(IRTranslatorLoop, LoopCarriedValuesAgreeWithTheIR) {
  // With 0 trips the body is skipped and the result is the seed; with 3 it is the seed with the
  // step added three times.
  for (const uint32_t count : {0u, 1u, 3u}) {
    Program p;
    Block* before = p.Plain();
    AddEdge(p.entry, before);
    p.build.SetInsertPoint(before);
    IRInst* seed = p.Input();
    IRInst* step = p.Input();
    Block* body = nullptr;
    Block* post = nullptr;
    LoopHeader* header = p.CountedLoop(before, count, &body, &post);
    p.CloseLoop(body);
    AddEdge(post, p.exit);
    p.build.SetInsertPoint(header);
    // The second source is a placeholder, because the add that belongs there needs the phi to
    // exist first. LinkSource puts it in place once it is built.
    IRInst* sum = p.Phi(seed, seed);
    p.build.SetInsertPoint(body);
    IRInst* next = p.Op(IrOp::IrAddFloat, {sum, step});
    p.build.LinkSource(sum, 2, next, kReadX);
    p.build.SetInsertPoint(post);
    // Reads the phi after the loop, so the value that leaves the header is used as well as the one
    // that goes around.
    p.Op(IrOp::IrMovFloat, {sum});
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    std::mt19937 random(count);
    EXPECT_EQ(p.Differ({RandomFloats(random), RandomFloats(random)}), "") << count;
  }
}

// loop(5) { i = phi(0, i + 1); if (i >= limit) break; } ; the break leaves
// lanes at different rounds.
TEST(IRTranslatorLoop, ABreakLeavesLaneByLane) {
  Program p;
  Block* before = p.Plain();
  AddEdge(p.entry, before);
  p.build.SetInsertPoint(before);
  IRInst* limit = p.Input();
  // Built before the loop, so it is defined on the edge through which the phi reads it.
  IRInst* zero = p.Op(IrOp::IrMovFloat, {p.Literal({0})});
  Block* body = nullptr;
  Block* post = nullptr;
  LoopHeader* header = p.CountedLoop(before, 5, &body, &post);
  // body -> if (i >= limit) { break } -> footer(if) -> loop footer
  auto* ifHeader = NewBlock<IfHeader>(&p.compiler, false);
  // The new blocks go in front of the loop footer one after another, which keeps the layout in
  // program order: if header, break, if footer, loop footer.
  p.ir->InsertBlockBefore(header->footer, ifHeader);
  auto* brk = NewBlock<BreakBlock>(&p.compiler, header, 0);
  p.ir->InsertBlockBefore(header->footer, brk);
  auto* ifFooter = NewBlock<IfFooter>(&p.compiler, ifHeader);
  p.ir->InsertBlockBefore(header->footer, ifFooter);
  ifHeader->footer = ifFooter;
  ifHeader->thenBlock = brk;
  AddEdge(body, ifHeader);
  AddEdge(ifHeader, brk);
  AddEdge(ifHeader, ifFooter);
  // This becomes the second way into the block after the loop; the first is the header's exit when
  // the count runs out. The phi built there below depends on that order.
  AddEdge(brk, post);
  p.CloseLoop(ifFooter);
  AddEdge(post, p.exit);
  // The break was wired by hand, so its count on the header is set by hand too.
  header->breakCount = 1;

  p.build.SetInsertPoint(header);
  IRInst* i = p.Phi(zero, zero);
  p.build.SetInsertPoint(body);
  IRInst* next = p.Op(IrOp::IrAddFloat, {i, p.Literal({kOne})});
  p.build.LinkSource(i, 2, next, kReadX);
  p.build.SetInsertPoint(ifHeader);
  IRInst* condition = p.build.Create(IrOp::IrCmp2, {next, limit});
  condition->SetOperandSwizzle(1, kReadX);
  condition->SetOperandSwizzle(2, kReadX);
  ConditionWord(condition) = 3;  // greater or equal
  ifHeader->condition = condition;
  // The value at the exit: the round each lane left in.
  p.build.SetInsertPoint(post);
  IRInst* left = p.Phi(next, next);
  // Lanes that run out of rounds come from the header, where `next` of the current round does not
  // exist yet, so they take `i`. Lanes that break take `next` through source 2.
  p.build.LinkSource(left, 1, i, kReadX);
  p.Op(IrOp::IrMovFloat, {left});

  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCBlock* scIf = p.ScBlock(ifHeader);
  ASSERT_NE(scIf->region, nullptr);
  // The break jumps past the if's footer, so the region has one entry but more than one exit.
  EXPECT_TRUE(scIf->region->IsSEME());
  LaneWords limits{};
  // Limits run from 0 to 7. A lane with limit 0 or 1 leaves in round 1 with the value 1, limit 3
  // leaves in round 3 with 3, and limits 6 and 7 outlast the five rounds and leave through the
  // header with 5.
  for (int l = 0; l < kWaveLanes; ++l) limits[static_cast<size_t>(l)] = std::bit_cast<uint32_t>(static_cast<float>(l % 8));
  EXPECT_EQ(p.Differ({limits}), "");
}

// Random structured programs: straight code (adds, moves, compare-selects,
// partial writes), ifs on varying compares with a phi at the footer,
// counted loops carrying a value, breaks and continues under ifs.
class RandomProgram {
 public:
  RandomProgram(Program& p, std::mt19937& random) : p_(p), random_(random), anchor_(p.exit) {}

  // The inputs are made before anything is picked, since Pick and PickInput need a non-empty list;
  // inputCount must therefore be at least 1.
  void Build(int32_t inputCount) {
    Block* first = Plain();
    AddEdge(p_.entry, first);
    p_.build.SetInsertPoint(first);
    for (int32_t n = 0; n < inputCount; ++n) values_.push_back(p_.Input());
    Block* last = Region(first, 0, nullptr);
    AddEdge(last, p_.exit);
  }

 private:
  template <class T, class... Args>
  T* New(Args&&... args) {
    T* b = NewBlock<T>(&p_.compiler, std::forward<Args>(args)...);
    // Placing the block before the anchor, not at the end of the program, is what keeps nested
    // blocks between their construct's header and footer.
    p_.ir->InsertBlockBefore(anchor_, b);
    return b;
  }
  Block* Plain() { return New<Block>(); }
  // n must not be 0, as it is the divisor.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  IRInst* Pick() { return values_[Below(static_cast<uint32_t>(values_.size()))]; }
  IRInst* PickInput() { return p_.inputs[Below(static_cast<uint32_t>(p_.inputs.size()))]; }

  // Adds one to three instructions, each of which may read those made before it. At least one
  // value is pushed, which If relies on.
  void Straight(Block* b) {
    p_.build.SetInsertPoint(b);
    static constexpr uint32_t kSelects[] = {IrOp::IrCndEFloat, IrOp::IrCndGEFloat, IrOp::IrCndGTFloat,
                                            IrOp::IrSetEFloat, IrOp::IrSetGTFloat, IrOp::IrSetGEFloat,
                                            IrOp::IrSetNEFloat};
    for (uint32_t n = 1 + Below(3); n > 0; --n) {
      IRInst* made = nullptr;
      switch (Below(6)) {
        case 0: made = p_.Op(IrOp::IrAddFloat, {Pick(), Pick()}); break;
        // Integer compares give lane masks; read as values they are -1 or 0,
        // a NaN to float arithmetic. They compare the inputs: the hosts'
        // NaN payloads differ, which would tell computed values apart.
        case 4: made = p_.Op(Below(2) ? IrOp::IrSetGEInt : IrOp::IrSetEInt, {PickInput(), PickInput()}); break;
        case 5: made = p_.Op(IrOp::IrCndEInt, {Pick(), Pick(), Pick()}); break;
        case 1: made = p_.Op(IrOp::IrMovFloat, {Pick()}); break;
        case 2: {
          const uint32_t op = kSelects[Below(std::size(kSelects))];
          // Relies on the opcode order: the three-source selects are numbered up to IrCndGTFloat
          // and the two-source compares above it.
          made = op <= IrOp::IrCndGTFloat ? p_.Op(op, {Pick(), Pick(), Pick()}) : p_.Op(op, {Pick(), Pick()});
          break;
        }
        default: {
          // y written over a value: its x reads through to the value.
          made = p_.Op(IrOp::IrAddFloat, {Pick(), Pick()}, 0x01010001, kReadXIntoY);
          p_.build.AppendSource(made, Pick(), kIdentitySwizzle);
          // Marks the last source as the value written over, so it is not taken for a third
          // operand of the add.
          made->flags[0] |= kInstPredicateLast;
          break;
        }
      }
      // Moves and integer operations take no float modifiers.
      if (Below(4) == 0 && (made->Opcode() == IrOp::IrAddFloat || IsFloatCompareSelect(made->Opcode())))
        p_.build.SetModifiers(made, 1, Below(2) == 0, Below(2) == 0);
      values_.push_back(made);
    }
  }

  IfHeader* Header(Block* from) {
    auto* h = New<IfHeader>(false);
    AddEdge(from, h);
    p_.build.SetInsertPoint(h);
    IRInst* condition = p_.build.Create(IrOp::IrCmp2, {Pick(), Pick()});
    condition->SetOperandSwizzle(1, kReadX);
    condition->SetOperandSwizzle(2, kReadX);
    // Draws from all six relations, 0 to 5.
    ConditionWord(condition) = Below(6);
    h->condition = condition;
    return h;
  }

  // Builds an if without an else side and returns its footer, where the code goes on.
  Block* If(Block* from, int32_t depth, LoopHeader* loop) {
    IfHeader* h = Header(from);
    Block* then = Plain();
    auto* footer = New<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = then;
    AddEdge(h, then);
    AddEdge(h, footer);
    Block* saved = anchor_;
    // While the then-side is built, its blocks must land in front of this footer. The old anchor
    // is put back afterwards for the code that follows.
    anchor_ = footer;
    const size_t mark = values_.size();
    Straight(then);
    Block* end = Region(then, depth + 1, loop);
    anchor_ = saved;
    AddEdge(end, footer);
    // Must be read before the list is cut back. Straight has pushed at least one value since the
    // mark, so this one was made on the then-side.
    IRInst* inner = values_.back();
    // Values from the then-side are undefined in lanes that skipped it, so later code may not pick
    // them. One of them lives on through the phi.
    values_.resize(mark);
    // The footer's predecessors: the header (else), then the then-side.
    p_.build.SetInsertPoint(footer);
    values_.push_back(p_.Phi(Pick(), inner));
    return footer;
  }

  // Builds a loop of 0 to 3 trips and returns the block after it. One value is carried around, and
  // nested code may break or continue.
  Block* Loop(Block* from, int32_t depth) {
    auto* header = New<LoopHeader>();
    Block* body = Plain();
    auto* footer = New<LoopFooter>(header);
    auto* post = New<PostLoopFooter>(header);
    header->footer = footer;
    header->postFooter = post;
    p_.build.SetInsertPoint(from);
    // Created while the insertion point is still in `from`, so the constant is defined before the
    // header that reads it.
    IRInst* constant = p_.Literal({Below(4), 0, 1}, kIrI);
    AddEdge(from, header);
    AddEdge(header, body);
    AddEdge(header, post);
    p_.build.SetInsertPoint(header);
    header->loopStart = p_.build.Create(IrOp::IrLoopStart, {constant});
    IRInst* carried = p_.Phi(Pick(), Pick());
    // Pushed before the mark, so it stays available after the loop: every path out, breaks
    // included, has passed the header.
    values_.push_back(carried);
    const size_t mark = values_.size();
    p_.build.SetInsertPoint(body);
    // Comes first in the body, ahead of any break or continue. A continue jumps to the footer from
    // the middle of the body, and the back edge needs `next` defined on that path too.
    IRInst* next = p_.Op(IrOp::IrAddFloat, {carried, Pick()});
    p_.build.LinkSource(carried, 2, next, kReadX);
    values_.push_back(next);
    Block* saved = anchor_;
    anchor_ = footer;
    Block* end = Region(body, depth + 1, header);
    anchor_ = saved;
    AddEdge(end, footer);
    // Added after the edge from `from`, so the back edge is the header's second predecessor,
    // matching source 2 of the phi. The counter needs this order as well.
    AddEdge(footer, header);
    values_.resize(mark);
    return post;
  }

  // if (compare) break / continue.
  Block* Leave(Block* from, LoopHeader* loop) {
    IfHeader* h = Header(from);
    const bool isBreak = Below(2) == 0;
    // The cast gives both arms of the conditional a common type, as the two block classes differ.
    Block* leave = isBreak ? static_cast<Block*>(New<BreakBlock>(loop, 0)) : New<ContinueBlock>(loop, 0);
    auto* footer = New<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = leave;
    AddEdge(h, leave);
    AddEdge(h, footer);
    // A break goes past the loop, while a continue goes to the footer so that the counter is still
    // stepped.
    AddEdge(leave, isBreak ? static_cast<Block*>(loop->postFooter) : loop->footer);
    return footer;
  }

  // Strings one to three parts together, where each part starts in the block the previous one
  // ended in, and returns the last such block. `loop` is the innermost enclosing loop, or null
  // outside of any.
  Block* Region(Block* at, int32_t depth, LoopHeader* loop) {
    for (uint32_t parts = 1 + Below(3); parts > 0; --parts) {
      // From depth 3 on there is straight code and nothing else, which ends the recursion.
      switch (depth < 3 ? Below(4) : 0) {
        case 0: Straight(at); break;
        case 1: at = If(at, depth, loop); break;
        case 2: at = Loop(at, depth); break;
        default:
          if (loop) at = Leave(at, loop);
          else Straight(at);
          break;
      }
    }
    return at;
  }

  Program& p_;
  std::mt19937& random_;
  // The block that New inserts in front of: the exit at first, then the footer of the construct
  // being filled.
  Block* anchor_;
  // The values that are defined on every path to the current point. If and Loop cut the list back
  // when they end.
  std::vector<IRInst*> values_;
};

TEST(IRTranslatorLoop, RandomProgramsAgreeWithTheIR) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    // One generator makes both the program and its inputs, so a reported seed is enough to rebuild
    // a failing case.
    std::mt19937 random(seed);
    Program p;
    RandomProgram program(p, random);
    program.Build(3);
    ASSERT_EQ(p.Run(), 0) << seed << " " << p.compiler.failureValue;
    ASSERT_EQ(p.Problem(), "") << seed;
    ASSERT_EQ(p.Differ({RandomFloats(random), RandomFloats(random), RandomFloats(random)}), "")
        << seed << "\n"
        << SCListProgram(p.compiler.scCfg);
  }
}

// while { i = phi(0, i + 1); if (i >= limit) break; }: a while loop's
// counter never runs out, its breaks end it.
TEST(IRTranslatorLoop, AWhileLoopEndsByItsBreaks) {
  Program p;
  Block* before = p.Plain();
  AddEdge(p.entry, before);
  p.build.SetInsertPoint(before);
  IRInst* limit = p.Input();
  IRInst* zero = p.Op(IrOp::IrMovFloat, {p.Literal({0})});
  // Made in the block before the loop, ahead of the IrWhileStart that takes it as its count.
  IRInst* whileCount = p.Literal({0xffffffffu});
  Block* body = nullptr;
  Block* post = nullptr;
  LoopHeader* header = nullptr;
  body = p.Loop(before, &post, &header);
  // Loop builds the blocks without a counter, so the flag and the loop start are filled in here.
  header->isWhile = 1;
  p.build.SetInsertPoint(header);
  header->loopStart = p.build.Create(IrOp::IrWhileStart, {whileCount});
  IRInst* i = p.Phi(zero, zero);
  auto* ifHeader = NewBlock<IfHeader>(&p.compiler, false);
  p.ir->InsertBlockBefore(header->footer, ifHeader);
  auto* brk = NewBlock<BreakBlock>(&p.compiler, header, 0);
  p.ir->InsertBlockBefore(header->footer, brk);
  auto* ifFooter = NewBlock<IfFooter>(&p.compiler, ifHeader);
  p.ir->InsertBlockBefore(header->footer, ifFooter);
  ifHeader->footer = ifFooter;
  ifHeader->thenBlock = brk;
  AddEdge(body, ifHeader);
  AddEdge(ifHeader, brk);
  AddEdge(ifHeader, ifFooter);
  AddEdge(brk, post);
  p.CloseLoop(ifFooter);
  AddEdge(post, p.exit);
  p.build.SetInsertPoint(body);
  IRInst* next = p.Op(IrOp::IrAddFloat, {i, p.Literal({kOne})});
  p.build.LinkSource(i, 2, next, kReadX);
  p.build.SetInsertPoint(ifHeader);
  IRInst* condition = p.build.Create(IrOp::IrCmp2, {next, limit});
  condition->SetOperandSwizzle(1, kReadX);
  condition->SetOperandSwizzle(2, kReadX);
  ConditionWord(condition) = 3;
  ifHeader->condition = condition;
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  // The counter starts at the whole unsigned range.
  // (The first move copies the primitive mask to M0.)
  std::vector<SCInst*> moves = p.All(SCOpcode::s_mov_b32);
  // Keeps the moves of immediates, so that the first one left is the counter's.
  std::erase_if(moves, [](SCInst* m) { return m->GetSrcOperand(0)->kind != SCOperandKind::Immediate; });
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves[0]->GetSrcOperand(0)->valueLow, 0xffffffffu);
  LaneWords limits{};
  // Limits run from 1 to 6, so each lane breaks in the round equal to its limit. One that `next`
  // could not reach would keep the loop running until the huge count ran out.
  for (int l = 0; l < kWaveLanes; ++l) limits[static_cast<size_t>(l)] = std::bit_cast<uint32_t>(static_cast<float>(1 + l % 6));
  EXPECT_EQ(p.Differ({limits}), "");
}

// A loop-carried value that a compare makes is a mask: it becomes a value
// at the end of the footer, where the back edge leaves, not before the phi.
TEST(IRTranslatorLoop, AMaskCarriedAroundTheLoopIsMadeAValueOnTheBackEdge) {
  Program p;
  Block* before = p.Plain();
  AddEdge(p.entry, before);
  p.build.SetInsertPoint(before);
  IRInst* a = p.Input();
  IRInst* b = p.Input();
  Block* body = nullptr;
  Block* post = nullptr;
  // Two rounds are needed for the compare to read, in the second, what the back edge brought from
  // the first.
  LoopHeader* header = p.CountedLoop(before, 2, &body, &post);
  p.CloseLoop(body);
  AddEdge(post, p.exit);
  p.build.SetInsertPoint(header);
  // The phi enters with the input `a`, an ordinary value, so what the back edge brings has to be a
  // value as well and cannot stay a mask.
  IRInst* carried = p.Phi(a, a);
  p.build.SetInsertPoint(body);
  IRInst* ge = p.Op(IrOp::IrSetGEInt, {carried, b});
  p.build.LinkSource(carried, 2, ge, kReadX);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCBlock* footer = p.ScBlock(header->footer);
  const std::vector<SCInst*> selects = p.All(SCOpcode::v_cndmask_b32);
  // A single select in the footer is the whole conversion; one in the header would stand before
  // the phi.
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(selects[0]->block, footer);
  std::mt19937 random(5);
  EXPECT_EQ(p.Differ({RandomFloats(random), RandomFloats(random)}), "");
}

// if (a r b) { x = a + b } with x = phi after: every relation, NaNs among
// the inputs. The IR swaps an if's branches by trading 2 with 5 and 3 with
// 4, so those must stay exact inverses when a NaN is compared.
TEST(IRTranslatorLoop, IfRelationsAgreeWithTheIROnNaNs) {
  for (uint32_t relation = 0; relation < 6; ++relation) {
    Program p;
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    p.build.SetInsertPoint(body);
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    auto* h = p.Linked<IfHeader>(false);
    Block* then = p.Plain();
    auto* footer = p.Linked<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = then;
    AddEdge(body, h);
    AddEdge(h, then);
    AddEdge(h, footer);
    AddEdge(then, footer);
    AddEdge(footer, p.exit);
    p.build.SetInsertPoint(h);
    IRInst* condition = p.build.Create(IrOp::IrCmp2, {a, b});
    condition->SetOperandSwizzle(1, kReadX);
    condition->SetOperandSwizzle(2, kReadX);
    ConditionWord(condition) = relation;
    h->condition = condition;
    p.build.SetInsertPoint(then);
    IRInst* sum = p.Op(IrOp::IrAddFloat, {a, b});
    p.build.SetInsertPoint(footer);
    // The sources follow the edges into the footer: straight from the header first, keeping `a`,
    // then from the then-side with the sum.
    p.Phi(a, sum);
    ASSERT_EQ(p.Run(), 0) << relation;
    std::mt19937 random(relation);
    LaneWords nan{};
    // A quiet NaN in every lane of `b`. The sum is then NaN where the branch was taken and `a`
    // where it was not, so a relation that decides wrongly shows in the result.
    nan.fill(0x7fc00000);
    EXPECT_EQ(p.Differ({RandomFloats(random), nan}), "") << relation;
  }
}

}  // namespace
}  // namespace orv::sc::loop_test
