// Loops, phis, float compare-selects, IrMerge, kills and position exports
// through the translator:
// the shapes they become, and small programs run on the wave interpreter
// against the IR interpreter, lane by lane.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/simplify/rule_support.h"
#include "sc/core/target/machine_assembler.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/sv/sc_inst.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_opcode_table.h"
#include "sc/sv/sc_region.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/ir_translator_fixture.h"
#include "sc/sv/tests/sc_interpreter.h"

namespace orv::sc::loop_test {
namespace {

constexpr uint32_t kIrR = 0;
constexpr uint32_t kIrI = 4;
constexpr uint32_t kIrK = 13;
constexpr uint32_t kWriteX = 0x01010100;
constexpr uint32_t kWriteXY = 0x01010000;
constexpr uint32_t kReadX = 0x04040400;
constexpr uint32_t kReadXIntoY = 0x04040004;
constexpr uint32_t kOne = 0x3f800000;

using testing::LaneWords;
using testing::kWaveLanes;

// A linked IR program and a translator run kept open, so the bindings can
// be read after the walk.
struct Program : TranslatorFixture {
  IrBuilder build{&compiler};
  int32_t nextRegister = 1;
  std::vector<IRInst*> inputs;
  IRTranslator translator{10};
  MachineAssemblerDriver record;

  explicit Program(int32_t stage = 1) : TranslatorFixture(stage) { ir->flags[0] |= kCfgLinkedMode; }

  IRInst* Literal(std::vector<uint32_t> values, uint32_t kind = kIrK) {
    IRInst* k = build.Constant(values);
    build.SetResultLocation(k, nextRegister++, kind);
    return k;
  }
  IRInst* Op(uint32_t opcode, std::initializer_list<IRInst*> sources, uint32_t writeMask = kWriteX,
             uint32_t swizzle = kReadX) {
    IRInst* inst = build.Create(opcode, sources);
    build.SetResultLocation(inst, nextRegister++, kIrR);
    build.SetWriteMask(inst, writeMask);
    for (uint32_t i = 1; i <= sources.size(); ++i) inst->SetOperandSwizzle(i, swizzle);
    return inst;
  }
  // A value each lane gets from the test: a move of 0 here, an input in
  // both runs.
  IRInst* Input() {
    IRInst* in = Op(IrOp::IrMovFloat, {Literal({0})});
    inputs.push_back(in);
    return in;
  }
  // A phi of `first` (from the first predecessor) and `second`.
  IRInst* Phi(IRInst* first, IRInst* second) { return Appended(IrOp::IrPhi, {first, second}, kReadX); }
  // Sources appended one by one (phis and merges count them).
  IRInst* Appended(uint32_t opcode, std::initializer_list<IRInst*> sources, uint32_t swizzle,
                   uint32_t writeMask = kWriteX) {
    IRInst* inst = build.Create(opcode);
    for (IRInst* def : sources) build.AppendSource(inst, def, swizzle);
    build.SetResultLocation(inst, nextRegister++, kIrR);
    build.SetWriteMask(inst, writeMask);
    return inst;
  }
  // A counted loop after `from` (which must not be joined to anything yet):
  // its constant (count, start, step) in `from`, the loop start in the
  // header. Answers the header; `body` and `post` as the fixture's Loop.
  LoopHeader* CountedLoop(Block* from, uint32_t count, Block** body, Block** post, bool indexed = false,
                          uint32_t start = 0, uint32_t step = 1) {
    LoopHeader* header = nullptr;
    *body = Loop(from, post, &header);
    build.SetInsertPoint(from);
    IRInst* constant = Literal({count, start, step}, kIrI);
    build.SetInsertPoint(header);
    header->loopStart = build.Create(IrOp::IrLoopStart, {constant});
    if (indexed) {
      build.Create(IrOp::IrLoopIndex);
      header->usesLoopIndex = 1;
    }
    return header;
  }

  int32_t Run() {
    record.compiler = &compiler;
    record.cfg = ir;
    record.assembler = &translator;
    return compiler.RunArmed([&] {
      translator.Attach(&record, 0, &compiler);
      translator.BeginProgram();
      for (Block* b = ir->FirstBlock(); b; b = ir->NextBlock(b)) translator.BeginBlock(b);
      translator.EndProgram();
    });
  }

  // SC blocks follow the IR blocks' list order.
  SCBlock* ScBlock(const Block* irBlock) {
    int32_t at = 0;
    for (Block* b = ir->FirstBlock(); b && b != irBlock; b = ir->NextBlock(b)) ++at;
    DListNode* n = compiler.scCfg->blocks.head.next;
    for (; at > 0 && n != compiler.scCfg->blocks.End(); --at) n = n->next;
    return static_cast<SCBlock*>(n);
  }
  int32_t Count(SCOpcode op) {
    int32_t n = 0;
    for (DListNode* b = compiler.scCfg->blocks.head.next; b != compiler.scCfg->blocks.End(); b = b->next)
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i)) n += i->opcode == op;
    return n;
  }
  std::vector<SCInst*> All(SCOpcode op) {
    std::vector<SCInst*> out;
    for (DListNode* b = compiler.scCfg->blocks.head.next; b != compiler.scCfg->blocks.End(); b = b->next)
      for (SCInst* i = static_cast<SCBlock*>(b)->FirstInst(); i; i = SCBlock::Next(i))
        if (i->opcode == op) out.push_back(i);
    return out;
  }

  // Each input's move becomes an init_opnd holding the lane values.
  void StandInInputs(testing::SCInterpreter& wave, const std::vector<LaneWords>& lanes) {
    Compiler* c = &compiler;
    for (size_t n = 0; n < inputs.size(); ++n) {
      SCOperand* value = translator.BoundOperand(inputs[n], 0);
      ASSERT_NE(value, nullptr);
      SCInst* move = value->definer;
      SCInst* input = SCOpcodeTableOf(c)->NewInst(c, SCOpcode::init_opnd);
      input->SetDstOperand(0, value);
      SCBlockInsertBefore(move->block, move, input);
      SCBlockUnlink(move);
      wave.SetInput(value, lanes[n]);
    }
  }

  // Runs the SC program once and the IR once per lane on `lanes` (one row
  // per input): every IR result a lane computed must be held in that lane
  // by the operand bound to it. Answers the first difference.
  std::string Differ(const std::vector<LaneWords>& lanes) {
    testing::SCInterpreter wave(compiler.scCfg);
    StandInInputs(wave, lanes);
    if (!wave.Run()) return "wave: " + wave.Error();
    for (int lane = 0; lane < kWaveLanes; ++lane) {
      testing::IrInterpreter irRun(ir);
      for (size_t n = 0; n < inputs.size(); ++n) {
        const auto v = static_cast<uint32_t>(lanes[n][static_cast<size_t>(lane)]);
        irRun.SetInput(inputs[n], {v, v, v, v});
      }
      irRun.Run();
      for (uint32_t op : irRun.Unsupported())
        if (op != IrOp::IrLoopStart && op != IrOp::IrWhileStart && op != IrOp::IrLoopIndex) return "IR opcode not evaluated: " + std::to_string(op);
      for (Block* b = ir->FirstBlock(); b; b = ir->NextBlock(b)) {
        for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) {
          testing::Word4 expected{};
          if (!i->TestFlag(0) || !irRun.LastValue(i, &expected)) continue;
          for (uint32_t ch = 0; ch < 4; ++ch) {
            if (i->GetWriteMaskByte(ch) != kMaskWrite) continue;
            SCOperand* bound = translator.BoundOperand(i, ch);
            if (!bound) continue;  // literals and loop starts
            const uint16_t offset = bound->size > 4 && bound->definer && !bound->definer->IsDstDouble()
                                        ? static_cast<uint16_t>(4 * (ch - FirstWrittenChannel(i)))
                                        : 0;
            // A compare's mask is rewritten whole by each run, so it only
            // holds the lanes of its last run; its readers are compared.
            if (bound->kind == SCOperandKind::VirtualLaneMask) continue;
            const uint64_t got = wave.ValueOf(bound, lane) >> (8 * offset) & 0xffffffffu;
            // NaNs differ only in payloads the hosts choose.
            if (got != expected[ch] && !(IsNaN(static_cast<uint32_t>(got)) && IsNaN(expected[ch])))
              return "lane " + std::to_string(lane) + " opcode " + std::to_string(i->Opcode()) + " channel " +
                     std::to_string(ch) + ": " + std::to_string(got) + " != " + std::to_string(expected[ch]) +
                     " in " + SCListInst(bound->definer);
          }
        }
      }
    }
    return "";
  }
  static bool IsNaN(uint32_t bits) { return (bits & 0x7f800000u) == 0x7f800000u && (bits & 0x7fffffu) != 0; }
  static uint32_t FirstWrittenChannel(const IRInst* i) {
    for (uint32_t ch = 0; ch < 4; ++ch)
      if (i->GetWriteMaskByte(ch) == kMaskWrite) return ch;
    return 0;
  }
};

// Floats from a small set with the edges compares care about.
LaneWords RandomFloats(std::mt19937& random) {
  static constexpr uint32_t kValues[] = {0, 0x80000000, kOne, 0xbf800000, 0x40000000, 0x40400000,
                                         0x3f000000, 0xc0400000, 0x7fc00000, 0x7f800000};
  LaneWords out{};
  for (auto& v : out) v = kValues[random() % std::size(kValues)];
  return out;
}

SCInst* LastOf(SCBlock* block) {
  SCInst* last = nullptr;
  for (SCInst* i = block->FirstInst(); i; i = SCBlock::Next(i)) last = i;
  return last;
}

TEST(IRTranslatorLoop, ACountedLoopGetsItsCounter) {
  for (const bool indexed : {false, true}) {
    Program p;
    Block* before = p.Plain();
    AddEdge(p.entry, before);
    Block* body = nullptr;
    Block* post = nullptr;
    LoopHeader* header = p.CountedLoop(before, 3, &body, &post, indexed, 5, 2);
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
      ASSERT_EQ(i->opcode, SCOpcode::s_mov_b32);
      moved.push_back(i->GetSrcOperand(0)->valueLow);
    }
    EXPECT_EQ(moved, indexed ? (std::vector<uint32_t>{3, 5}) : (std::vector<uint32_t>{3}));
    // The header tests the counter phi; the footer steps the phis.
    SCInst* test = LastOf(scHeader);
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->opcode, SCOpcode::if_wv_u32);
    EXPECT_EQ(test->GetCondition(), static_cast<int32_t>(SCCondition::Gt));
    EXPECT_EQ(test->GetSrcOperand(1)->valueLow, 0u);
    SCInst* counter = test->GetSrcOperand(0)->definer;
    ASSERT_EQ(counter->opcode, SCOpcode::phi);
    EXPECT_EQ(counter->GetSrcOperand(0)->definer->block, scBefore);
    SCInst* decrement = counter->GetSrcOperand(1)->definer;
    EXPECT_EQ(decrement->opcode, SCOpcode::s_sub_i32);
    EXPECT_EQ(decrement->block, scFooter);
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

TEST(IRTranslatorLoop, AFooterWithoutSuccessorOnlyTestsTheCount) {
  Program p;
  Block* before = p.Plain();
  AddEdge(p.entry, before);
  Block* body = nullptr;
  Block* post = nullptr;
  LoopHeader* header = p.CountedLoop(before, 4, &body, &post);
  // The footer is reached but never goes back.
  auto [footer, loop] = p.pendingFooters.back();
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

TEST(IRTranslatorLoop, LoopsTheCounterCannotServeFail13) {
  {
    // A trip count not known here would be loaded from the constant buffer.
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
    p.Op(IrOp::IrAddInt, {header->loopStart->GetSourceInst(1), p.Literal({1})});
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrAddInt));
  }
}

// before -> loop(count) { sum = phi(seed, sum + step) } -> exit, with `sum`
// and `step` inputs: the wave and the IR agree in every lane.
TEST(IRTranslatorLoop, LoopCarriedValuesAgreeWithTheIR) {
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
    IRInst* sum = p.Phi(seed, seed);
    p.build.SetInsertPoint(body);
    IRInst* next = p.Op(IrOp::IrAddFloat, {sum, step});
    p.build.LinkSource(sum, 2, next, kReadX);
    p.build.SetInsertPoint(post);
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
  IRInst* zero = p.Op(IrOp::IrMovFloat, {p.Literal({0})});
  Block* body = nullptr;
  Block* post = nullptr;
  LoopHeader* header = p.CountedLoop(before, 5, &body, &post);
  // body -> if (i >= limit) { break } -> footer(if) -> loop footer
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
  p.build.LinkSource(left, 1, i, kReadX);
  p.Op(IrOp::IrMovFloat, {left});

  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCBlock* scIf = p.ScBlock(ifHeader);
  ASSERT_NE(scIf->region, nullptr);
  EXPECT_TRUE(scIf->region->IsSEME());
  LaneWords limits{};
  for (int l = 0; l < kWaveLanes; ++l) limits[static_cast<size_t>(l)] = std::bit_cast<uint32_t>(static_cast<float>(l % 8));
  EXPECT_EQ(p.Differ({limits}), "");
}

// Random structured programs: straight code (adds, moves, compare-selects,
// partial writes), ifs on varying compares with a phi at the footer,
// counted loops carrying a value, breaks and continues under ifs.
class RandomProgram {
 public:
  RandomProgram(Program& p, std::mt19937& random) : p_(p), random_(random), anchor_(p.exit) {}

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
    p_.ir->InsertBlockBefore(anchor_, b);
    return b;
  }
  Block* Plain() { return New<Block>(); }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
  IRInst* Pick() { return values_[Below(static_cast<uint32_t>(values_.size()))]; }
  IRInst* PickInput() { return p_.inputs[Below(static_cast<uint32_t>(p_.inputs.size()))]; }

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
          made = op <= IrOp::IrCndGTFloat ? p_.Op(op, {Pick(), Pick(), Pick()}) : p_.Op(op, {Pick(), Pick()});
          break;
        }
        default: {
          // y written over a value: its x reads through to the value.
          made = p_.Op(IrOp::IrAddFloat, {Pick(), Pick()}, 0x01010001, kReadXIntoY);
          p_.build.AppendSource(made, Pick(), kIdentitySwizzle);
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
    ConditionWord(condition) = Below(6);
    h->condition = condition;
    return h;
  }

  Block* If(Block* from, int32_t depth, LoopHeader* loop) {
    IfHeader* h = Header(from);
    Block* then = Plain();
    auto* footer = New<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = then;
    AddEdge(h, then);
    AddEdge(h, footer);
    Block* saved = anchor_;
    anchor_ = footer;
    const size_t mark = values_.size();
    Straight(then);
    Block* end = Region(then, depth + 1, loop);
    anchor_ = saved;
    AddEdge(end, footer);
    IRInst* inner = values_.back();
    values_.resize(mark);
    // The footer's predecessors: the header (else), then the then-side.
    p_.build.SetInsertPoint(footer);
    values_.push_back(p_.Phi(Pick(), inner));
    return footer;
  }

  Block* Loop(Block* from, int32_t depth) {
    auto* header = New<LoopHeader>();
    Block* body = Plain();
    auto* footer = New<LoopFooter>(header);
    auto* post = New<PostLoopFooter>(header);
    header->footer = footer;
    header->postFooter = post;
    p_.build.SetInsertPoint(from);
    IRInst* constant = p_.Literal({Below(4), 0, 1}, kIrI);
    AddEdge(from, header);
    AddEdge(header, body);
    AddEdge(header, post);
    p_.build.SetInsertPoint(header);
    header->loopStart = p_.build.Create(IrOp::IrLoopStart, {constant});
    IRInst* carried = p_.Phi(Pick(), Pick());
    values_.push_back(carried);
    const size_t mark = values_.size();
    p_.build.SetInsertPoint(body);
    IRInst* next = p_.Op(IrOp::IrAddFloat, {carried, Pick()});
    p_.build.LinkSource(carried, 2, next, kReadX);
    values_.push_back(next);
    Block* saved = anchor_;
    anchor_ = footer;
    Block* end = Region(body, depth + 1, header);
    anchor_ = saved;
    AddEdge(end, footer);
    AddEdge(footer, header);
    values_.resize(mark);
    return post;
  }

  // if (compare) break / continue.
  Block* Leave(Block* from, LoopHeader* loop) {
    IfHeader* h = Header(from);
    const bool isBreak = Below(2) == 0;
    Block* leave = isBreak ? static_cast<Block*>(New<BreakBlock>(loop, 0)) : New<ContinueBlock>(loop, 0);
    auto* footer = New<IfFooter>(h);
    h->footer = footer;
    h->thenBlock = leave;
    AddEdge(h, leave);
    AddEdge(h, footer);
    AddEdge(leave, isBreak ? static_cast<Block*>(loop->postFooter) : loop->footer);
    return footer;
  }

  Block* Region(Block* at, int32_t depth, LoopHeader* loop) {
    for (uint32_t parts = 1 + Below(3); parts > 0; --parts) {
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
  Block* anchor_;
  std::vector<IRInst*> values_;
};

TEST(IRTranslatorLoop, RandomProgramsAgreeWithTheIR) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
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
  IRInst* whileCount = p.Literal({0xffffffffu});
  Block* body = nullptr;
  Block* post = nullptr;
  LoopHeader* header = nullptr;
  body = p.Loop(before, &post, &header);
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
  SCInst* start = p.All(SCOpcode::s_mov_b32).at(0);
  EXPECT_EQ(start->GetSrcOperand(0)->valueLow, 0xffffffffu);
  LaneWords limits{};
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
  LoopHeader* header = p.CountedLoop(before, 2, &body, &post);
  p.CloseLoop(body);
  AddEdge(post, p.exit);
  p.build.SetInsertPoint(header);
  IRInst* carried = p.Phi(a, a);
  p.build.SetInsertPoint(body);
  IRInst* ge = p.Op(IrOp::IrSetGEInt, {carried, b});
  p.build.LinkSource(carried, 2, ge, kReadX);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCBlock* footer = p.ScBlock(header->footer);
  const std::vector<SCInst*> selects = p.All(SCOpcode::v_cndmask_b32);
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
    p.Phi(a, sum);
    ASSERT_EQ(p.Run(), 0) << relation;
    std::mt19937 random(relation);
    LaneWords nan{};
    nan.fill(0x7fc00000);
    EXPECT_EQ(p.Differ({RandomFloats(random), nan}), "") << relation;
  }
}

TEST(IRTranslatorSelect, FloatCompareSelectsAgreeWithTheIR) {
  struct Case {
    uint32_t opcode;
    SCCondition condition;
    bool againstZero;
  };
  const Case cases[] = {
      {IrOp::IrCndEFloat, SCCondition::Eq, true},   {IrOp::IrCndGEFloat, SCCondition::Ge, true},
      {IrOp::IrCndGTFloat, SCCondition::Gt, true},  {IrOp::IrSetEFloat, SCCondition::Eq, false},
      {IrOp::IrSetGTFloat, SCCondition::Gt, false}, {IrOp::IrSetGEFloat, SCCondition::Ge, false},
      {IrOp::IrSetNEFloat, SCCondition::Lg, false},
  };
  for (const Case& c : cases) {
    Program p;
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* a = p.Input();
    IRInst* b = p.Input();
    IRInst* d = p.Input();
    IRInst* select = c.againstZero ? p.Op(c.opcode, {a, b, d}) : p.Op(c.opcode, {a, b});
    // A negated source reaches the select or the compare with its modifier.
    p.build.SetModifiers(select, 2, true, false);
    ASSERT_EQ(p.Run(), 0) << c.opcode << " " << p.compiler.failureValue;
    EXPECT_EQ(p.Problem(), "");
    const std::vector<SCInst*> compares = p.All(SCOpcode::v_cmp_f32);
    ASSERT_EQ(compares.size(), 1u);
    EXPECT_EQ(compares[0]->GetCondition(), static_cast<int32_t>(c.condition)) << c.opcode;
    EXPECT_EQ(compares[0]->GetSrcOperand(1)->kind == SCOperandKind::Immediate, c.againstZero);
    std::mt19937 random(c.opcode);
    EXPECT_EQ(p.Differ({RandomFloats(random), RandomFloats(random), RandomFloats(random)}), "") << c.opcode;
  }
}

TEST(IRTranslatorSelect, EveryWrittenChannelGetsItsOwnSelect) {
  Program p;
  Block* body = p.Plain();
  AddEdge(p.entry, body);
  AddEdge(body, p.exit);
  p.build.SetInsertPoint(body);
  IRInst* k = p.Literal({kOne, 0});
  IRInst* a = p.Op(IrOp::IrAddFloat, {k, k}, kWriteXY, 0x04040100);
  p.Op(IrOp::IrSetGEFloat, {a, k}, kWriteXY, 0x04040100);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  EXPECT_EQ(p.Count(SCOpcode::v_cmp_f32), 2);
  EXPECT_EQ(p.Count(SCOpcode::v_cndmask_b32), 2);
}

TEST(IRTranslatorMerge, SourcesLandAtTheirRegistersSlots) {
  // Registers 10 and 12: slots 0-3, then 8-11, the gap repeating register 10.
  Program p;
  Block* body = p.Plain();
  AddEdge(p.entry, body);
  AddEdge(body, p.exit);
  p.build.SetInsertPoint(body);
  IRInst* k = p.Literal({kOne, 0x40000000, 0x40400000, 0x40800000});
  IRInst* a = p.Op(IrOp::IrAddFloat, {k, k}, 0, 0x03020100);
  IRInst* b = p.Op(IrOp::IrMulFloat, {k, k}, 0, 0x03020100);
  p.build.SetResultLocation(a, 10, kIrR);
  p.build.SetResultLocation(b, 12, kIrR);
  IRInst* merge = p.Appended(IrOp::IrMerge, {a, b}, 0x03020100, 0);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> merges = p.All(SCOpcode::merge);
  ASSERT_EQ(merges.size(), 1u);
  SCInst* m = merges[0];
  ASSERT_EQ(m->SrcCount(), 12u);
  EXPECT_EQ(m->GetDstOperand(0)->size, 48);
  EXPECT_EQ(p.translator.BoundOperand(merge, 0), m->GetDstOperand(0));
  for (uint32_t s = 0; s < 12; ++s) {
    const IRInst* from = s < 8 ? a : b;
    EXPECT_EQ(m->GetSrcOperand(s), p.translator.BoundOperand(from, s % 4)) << s;
  }
}

TEST(IRTranslatorMerge, RegistersOutOfOrderOrFarFail13) {
  struct Case {
    int32_t first;
    int32_t second;
  };
  // Lower, repeated, and 64 registers away.
  const Case cases[] = {{12, 10}, {10, 10}, {10, 74}};
  for (const Case& c : cases) {
    Program p;
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* k = p.Literal({kOne});
    IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
    IRInst* b = p.Op(IrOp::IrMulFloat, {k, k});
    p.build.SetResultLocation(a, c.first, kIrR);
    p.build.SetResultLocation(b, c.second, kIrR);
    p.Appended(IrOp::IrMerge, {a, b}, kReadX, 0);
    EXPECT_EQ(p.Run(), kStatusInternal) << c.first << " " << c.second;
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrMerge));
  }
  {
    // 63 registers away is still within reach.
    Program p;
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* k = p.Literal({kOne});
    IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
    IRInst* b = p.Op(IrOp::IrMulFloat, {k, k});
    p.build.SetResultLocation(a, 10, kIrR);
    p.build.SetResultLocation(b, 73, kIrR);
    p.Appended(IrOp::IrMerge, {a, b}, kReadX, 0);
    ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
    EXPECT_EQ(p.All(SCOpcode::merge)[0]->SrcCount(), 64u * 4u);
  }
}

TEST(IRTranslatorMerge, AGeometryShaderTakesOneChannelPerSource) {
  Program p(2);
  Block* body = p.Plain();
  AddEdge(p.entry, body);
  AddEdge(body, p.exit);
  p.build.SetInsertPoint(body);
  IRInst* k = p.Literal({kOne});
  IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
  IRInst* b = p.Op(IrOp::IrMulFloat, {k, k});
  p.build.SetResultLocation(a, 30, kIrR);
  p.build.SetResultLocation(b, 3, kIrR);
  p.Appended(IrOp::IrMerge, {a, b}, kReadX, 0);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  SCInst* m = p.All(SCOpcode::merge)[0];
  ASSERT_EQ(m->SrcCount(), 2u);
  EXPECT_EQ(m->GetDstOperand(0)->size, 8);
  EXPECT_EQ(m->GetSrcOperand(0), p.translator.BoundOperand(a, 0));
  EXPECT_EQ(m->GetSrcOperand(1), p.translator.BoundOperand(b, 0));
}

TEST(IRTranslatorMerge, AGeometryMergePastTheSlotsFails13) {
  for (const uint32_t count : {256u, 257u}) {
    Program p(2);
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* k = p.Literal({kOne});
    IRInst* a = p.Op(IrOp::IrAddFloat, {k, k});
    IRInst* merge = p.Appended(IrOp::IrMerge, {}, kReadX, 0);
    for (uint32_t i = 0; i < count; ++i) p.build.AppendSource(merge, a, kReadX);
    if (count == 256) {
      ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
      EXPECT_EQ(p.All(SCOpcode::merge)[0]->GetDstOperand(0)->size, 1024);
    } else {
      EXPECT_EQ(p.Run(), kStatusInternal);
      EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrMerge));
    }
  }
}

}  // namespace
}  // namespace orv::sc::loop_test

namespace orv::sc::kill_test {
namespace {

constexpr uint32_t kIrR = 0;
constexpr uint32_t kIrKill = 36;
constexpr uint32_t kReadX = 0x04040400;

struct KillProgram : loop_test::Program {
  explicit KillProgram(int32_t stage = 1) : Program(stage) {
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  // kill (condition, against), after the kills in `earlier`.
  IRInst* Kill(uint32_t opcode, IRInst* condition, IRInst* against, std::initializer_list<IRInst*> earlier = {}) {
    IRInst* kill = build.Create(opcode, {condition, against});
    kill->SetOperandSwizzle(1, kReadX);
    kill->SetOperandSwizzle(2, kReadX);
    for (IRInst* e : earlier) build.AppendSource(kill, e, kReadX);
    build.SetResultLocation(kill, 0, kIrKill);
    build.SetWriteMask(kill, 0x01010100);
    return kill;
  }
  Block* body = nullptr;
};

TEST(IRTranslatorKill, IntegerKillsTestAMaskAgainstZero) {
  struct Case {
    uint32_t opcode;
    SCOpcode kill;
  };
  const Case cases[] = {{IrOp::IrKillEInt, SCOpcode::killz}, {IrOp::IrKillNEInt, SCOpcode::killnz}};
  for (const Case& c : cases) {
    for (const bool fromCompare : {false, true}) {
      KillProgram p;
      IRInst* a = p.Input();
      IRInst* value = fromCompare ? p.Op(IrOp::IrSetEInt, {a, p.Literal({7})}) : p.Op(IrOp::IrAddInt, {a, a});
      p.Kill(c.opcode, value, p.Literal({0}));
      ASSERT_EQ(p.Run(), 0) << c.opcode << " " << p.compiler.failureValue;
      EXPECT_EQ(p.Problem(), "");
      const std::vector<SCInst*> kills = p.All(c.kill);
      ASSERT_EQ(kills.size(), 1u);
      EXPECT_EQ(kills[0]->GetDstOperand(0)->kind, SCOperandKind::LiveMask);
      SCInst* mask = kills[0]->GetSrcOperand(0)->definer;
      ASSERT_NE(mask, nullptr);
      // A compare's mask is the condition; a value is compared with 0 first.
      EXPECT_EQ(mask->opcode, SCOpcode::v_cmp_i32);
      EXPECT_EQ(mask->GetCondition(), static_cast<int32_t>(fromCompare ? SCCondition::Eq : SCCondition::Neq));
      if (!fromCompare) {
        EXPECT_EQ(mask->GetSrcOperand(0)->definer->opcode, SCOpcode::v_add_i32);
        EXPECT_EQ(mask->GetSrcOperand(1)->valueLow, 0u);
      }
      EXPECT_EQ(static_cast<SCShaderInfoPS*>(p.compiler.scStageInfo[1])->discard, 1);
    }
  }
}

TEST(IRTranslatorKill, ALaterKillReadsTheEarlierOne) {
  KillProgram p;
  IRInst* a = p.Input();
  IRInst* first = p.Kill(IrOp::IrKillEInt, a, p.Literal({0}));
  p.Kill(IrOp::IrKillNEInt, a, p.Literal({0}), {first});
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  SCInst* earlier = p.All(SCOpcode::killz)[0];
  SCInst* later = p.All(SCOpcode::killnz)[0];
  ASSERT_EQ(later->SrcCount(), 2u);
  EXPECT_EQ(later->GetSrcOperand(1), earlier->GetDstOperand(0));
}

TEST(IRTranslatorKill, KillsWithoutAnSCFormFail13) {
  {
    // Against a value other than 0.
    KillProgram p;
    IRInst* a = p.Input();
    p.Kill(IrOp::IrKillEInt, a, p.Literal({3}));
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrKillEInt));
  }
  {
    // A float kill.
    KillProgram p;
    IRInst* a = p.Input();
    p.Kill(IrOp::IrKillEFloat, a, p.Literal({0}));
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrKillEFloat));
  }
  {
    // Outside a pixel shader.
    KillProgram p(3);
    IRInst* a = p.Input();
    p.Kill(IrOp::IrKillEInt, a, p.Literal({0}));
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrKillEInt));
  }
}

}  // namespace
}  // namespace orv::sc::kill_test

namespace orv::sc::export_test {
namespace {

constexpr uint32_t kIrR = 0;
constexpr uint32_t kIrEP = 6;
constexpr uint32_t kIrES = 7;
constexpr uint32_t kIrParam = 24;
constexpr uint32_t kReadXY = 0x04040100;
constexpr uint32_t kVertexStage = 4;

using testing::LaneWords;
using testing::kWaveLanes;

struct VertexProgram : loop_test::Program {
  explicit VertexProgram(uint32_t hardwareStage = kVertexStage) : Program(0) {
    words[21] = hardwareStage;
    body = Plain();
    AddEdge(entry, body);
    AddEdge(body, exit);
    build.SetInsertPoint(body);
  }
  IRInst* Export(uint32_t irKind, IRInst* value, uint32_t swizzle) {
    IRInst* e = build.Create(IrOp::IrExportFloat, {value});
    e->SetOperandSwizzle(1, swizzle);
    build.SetResultLocation(e, 0, irKind);
    return e;
  }
  std::vector<SCInst*> ExportsTo(SCOperandKind kind, int32_t number) {
    std::vector<SCInst*> out;
    for (SCInst* e : All(SCOpcode::exp))
      if (e->GetDstOperand(0)->kind == kind && e->GetDstOperand(0)->number == number) out.push_back(e);
    return out;
  }
  Block* body = nullptr;
};

TEST(IRTranslatorExport, EmptyPositionChannelsTakeTheirDefaults) {
  VertexProgram p;
  IRInst* a = p.Input();
  IRInst* sum = p.Op(IrOp::IrAddFloat, {a, a}, 0x01010000, kReadXY);
  // x from the sum's y, y from its x; z, w left to the defaults 0.0, 1.0.
  p.Export(kIrEP, sum, 0x04040001);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> position = p.ExportsTo(SCOperandKind::ExportPosition, 0);
  // Exported: no default position export joins it.
  ASSERT_EQ(position.size(), 1u);
  SCInst* e = position[0];
  EXPECT_EQ(e->GetSrcOperand(0), p.translator.BoundOperand(sum, 1));
  EXPECT_EQ(e->GetSrcOperand(1), p.translator.BoundOperand(sum, 0));
  EXPECT_EQ(e->GetSrcOperand(2)->valueLow, 0u);
  EXPECT_EQ(e->GetSrcOperand(3)->valueLow, std::bit_cast<uint32_t>(1.0f));
  const auto* exp = static_cast<SCInstExport*>(e);
  for (uint32_t ch = 0; ch < 4; ++ch) EXPECT_EQ(exp->channels[ch], 1) << ch;
}

TEST(IRTranslatorExport, EmptyChannelsWithoutDefaultRepeatAUsedOne) {
  VertexProgram p;
  IRInst* a = p.Input();
  // Only z: x and y repeat it before it, w after it; only z is enabled.
  p.Export(kIrES, a, 0x04000404);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  const std::vector<SCInst*> second = p.ExportsTo(SCOperandKind::ExportPosition, 1);
  ASSERT_EQ(second.size(), 1u);
  const auto* exp = static_cast<SCInstExport*>(second[0]);
  SCOperand* value = p.translator.BoundOperand(a, 0);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(exp->GetSrcOperand(ch), value) << ch;
    EXPECT_EQ(exp->channels[ch], ch == 2 ? 1 : 0) << ch;
  }
  // Not a position export: the default one still comes.
  EXPECT_EQ(p.ExportsTo(SCOperandKind::ExportPosition, 0).size(), 1u);
}

TEST(IRTranslatorExport, ExportsNotBuiltFail13) {
  {
    // A parameter export.
    VertexProgram p;
    p.Export(kIrParam, p.Input(), 0x03020100);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrExportFloat));
  }
  {
    // A pixel shader's export.
    loop_test::Program p(1);
    Block* body = p.Plain();
    AddEdge(p.entry, body);
    AddEdge(body, p.exit);
    p.build.SetInsertPoint(body);
    IRInst* e = p.build.Create(IrOp::IrExportFloat, {p.Input()});
    p.build.SetResultLocation(e, 0, kIrEP);
    EXPECT_EQ(p.Run(), kStatusInternal);
    EXPECT_EQ(p.compiler.failureValue, static_cast<uint32_t>(IrOp::IrExportFloat));
  }
  {
    // No channel at all.
    VertexProgram p;
    p.Export(kIrES, p.Input(), 0x04040404);
    EXPECT_EQ(p.Run(), kStatusInternal);
  }
}

// An if and a loop feeding the position: the wave's export equals the IR's
// in every lane.
TEST(IRTranslatorExport, PositionExportsAgreeWithTheIR) {
  VertexProgram p;
  IRInst* a = p.Input();
  IRInst* b = p.Input();
  Block* post = nullptr;
  Block* loopBody = nullptr;
  RemoveEdge(p.body, p.exit);
  LoopHeader* header = p.CountedLoop(p.body, 3, &loopBody, &post);
  p.CloseLoop(loopBody);
  AddEdge(post, p.exit);
  p.build.SetInsertPoint(header);
  IRInst* sum = p.Phi(a, a);
  p.build.SetInsertPoint(loopBody);
  IRInst* next = p.Op(IrOp::IrAddFloat, {sum, b});
  p.build.LinkSource(sum, 2, next, 0x04040400);
  p.build.SetInsertPoint(post);
  IRInst* selected = p.Op(IrOp::IrCndGEFloat, {sum, a, b});
  // y written over the select: (selected.x, selected.x).
  IRInst* pair = p.Op(IrOp::IrMovFloat, {selected}, 0x01010001, 0x04040000);
  p.build.AppendSource(pair, selected, 0x03020100);
  pair->flags[0] |= kInstPredicateLast;
  p.Export(kIrEP, pair, 0x04040100);
  ASSERT_EQ(p.Run(), 0) << p.compiler.failureValue;
  EXPECT_EQ(p.Problem(), "");
  std::mt19937 random(9);
  const std::vector<LaneWords> lanes = {loop_test::RandomFloats(random), loop_test::RandomFloats(random)};
  testing::SCInterpreter wave(p.compiler.scCfg);
  p.StandInInputs(wave, lanes);
  ASSERT_TRUE(wave.Run()) << wave.Error();
  const auto& exports = wave.Exports();
  const auto it = exports.find({SCOperandKind::ExportPosition, 0});
  ASSERT_NE(it, exports.end());
  for (int lane = 0; lane < kWaveLanes; ++lane) {
    testing::IrInterpreter irRun(p.ir);
    for (size_t n = 0; n < p.inputs.size(); ++n) {
      const auto v = static_cast<uint32_t>(lanes[n][static_cast<size_t>(lane)]);
      irRun.SetInput(p.inputs[n], {v, v, v, v});
    }
    const std::array<uint32_t, 4>& got = it->second.values[static_cast<size_t>(lane)];
    char text[64];
    std::snprintf(text, sizeof text, "e %x %x ", got[0], got[1]);
    // z and w are the defaults; the IR export names only x and y.
    EXPECT_EQ(got[2], 0u);
    EXPECT_EQ(got[3], std::bit_cast<uint32_t>(1.0f));
    const std::string trace = irRun.Run();
    if (trace != text) {
      // NaNs may differ in payload only.
      EXPECT_TRUE(loop_test::Program::IsNaN(got[0]) || loop_test::Program::IsNaN(got[1])) << lane << ": " << trace
                                                                                          << " vs " << text;
    }
  }
}

}  // namespace
}  // namespace orv::sc::export_test
