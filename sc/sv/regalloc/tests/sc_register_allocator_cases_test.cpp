// The allocator's rules on small programs: budgets and their caps, the
// alignment of scalar tuples, move hints and identity moves, M0 clones,
// scalar liveness over wave edges, copy cycles (spare register, exchanges,
// and SCC between a compare and its branch), the scalar reserve, the late
// read of j in an interpolation, and a call with no subroutine ending in
// code 3.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

#include "sc/core/scalar_client_words.h"
#include "sc/core/sc_interface.h"
#include "sc/core/tests/test_chip.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;
using K = SCOperandKind;

// Looks the operand up afresh on each call instead of caching it. Tests rely on that after
// Allocate: D(set) then gives the register the definition was put in, where the same call before
// allocation gave its virtual register.
SCOperand* D(SCInst* i) { return i->GetDstOperand(0); }

// `count` scalars live at once, summed at the end and exported.
void BuildScalarPressure(ProgramBuilder& p, int32_t count) {
  // Every constant is defined before the first add, so the peak demand is exactly `count` scalars.
  // With 3, the constants 1, 2 and 3 are all live at the first add, which reads two and defines
  // one, and demand falls from there. The constants differ, so no two of the definitions are the
  // same value.
  std::vector<SCOperand*> values;
  for (int32_t k = 0; k < count; ++k) values.push_back(D(p.Scalar(O::s_mov_b32, nullptr, static_cast<uint32_t>(k + 1))));
  // Needs `count` of at least 1. With exactly 1 the loop below emits no add, and the single
  // constant goes straight to the vector move.
  SCOperand* sum = values[0];
  for (int32_t k = 1; k < count; ++k) {
    SCInst* add = p.f.Def(K::VirtualScalar, O::s_add_i32);
    add->SetSrcOperand(0, sum, p.f.C());
    add->SetSrcOperand(1, values[static_cast<size_t>(k)], p.f.C());
    sum = D(p.Emit(add));
  }
  // The export goes through one vector move, so even this scalar program needs a vector register;
  // the row with a vector budget of 0 depends on it. Finish is called here too, so a caller adds
  // its own instructions before calling this function.
  p.Export(0, {D(p.Vec(O::v_mov_b32, {sum}))});
  p.Finish();
}

// Looks at destinations alone and gives an index, not a count: -1 when nothing of the kind is
// written, and callers add 1 for the number of registers. The last dword of a tuple counts, so 8
// bytes starting at register 4 give 4 + 2 - 1 = 5.
int32_t HighestRegister(SCCFG* cfg, K kind) {
  int32_t high = -1;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) {
      for (uint32_t d = 0; d < i->DstCount(); ++d) {
        const SCOperand* r = i->GetDstOperand(d);
        if (r && r->kind == kind) high = std::max(high, r->number + (r->size + 3) / 4 - 1);
      }
    }
  }
  return high;
}

// Counts instructions as they stand in the blocks, not as they execute: one inside a loop counts
// once however many trips are made.
int32_t Count(SCCFG* cfg, O op) {
  int32_t count = 0;
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) count += i->opcode == op;
  }
  return count;
}

// Puts the allocated program through the post-allocation validator and then through the fixture's
// checker, which finds values overwritten before their last read. Both are expectations, so the
// second still runs when the first fails. The checker gathers liveness in its members, hence a
// fresh one per call.
void ExpectSound(ProgramBuilder& p, const std::string& what) {
  std::string problem;
  EXPECT_TRUE(SCValidatePostAllocation(p.cfg, &problem)) << what << ": " << problem << "\n" << SCListProgram(p.cfg);
  AllocationChecker checker(p.cfg);
  EXPECT_TRUE(checker.Check(&problem)) << what << ": " << problem << "\n" << SCListProgram(p.cfg);
}

// Each row allocates the same kind of program under its own limits. The pairs around a boundary
// carry the test: 10 live values fit 10 registers but not 9 unless spilling is on, and 104 fill
// the scalar file while 105 fail although the client allows 5000.
TEST(SCRegisterAllocatorCases, BudgetsAndTheirCaps) {
  struct Row {
    const char* name;
    int32_t live;
    uint32_t scalars, vectors;
    bool spilling;  // option 108
    int32_t status;
  };
  static const Row kRows[] = {
      {"ample", 10, 104, 256, true, 0},
      {"exactly enough", 10, 10, 4, false, 0},
      {"one short, spilling off", 10, 9, 4, false, kSCStatusOutOfRegisters},
      {"one short, spilled", 10, 9, 4, true, 0},
      {"a third of the need, spilled", 12, 4, 4, true, 0},
      {"client limits beyond the files", 10, 5000, 100000, true, 0},
      {"a scalar budget holding nothing", 1, 0, 256, true, kSCStatusOutOfRegisters},
      {"a vector budget holding nothing", 1, 104, 0, true, kSCStatusOutOfRegisters},
      {"the whole scalar file", 104, 104, 256, false, 0},
      {"beyond the whole scalar file", 105, 5000, 256, false, kSCStatusOutOfRegisters},
  };
  for (const Row& row : kRows) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, row.spilling);
    BuildScalarPressure(p, row.live);
    LowerToWaveForm(p);
    const AllocationResult r = Allocate(p.f, p.cfg, row.scalars, row.vectors);
    EXPECT_EQ(r.status, row.status) << row.name;
    // A failed row ends here: the allocator left by an exception, so there is no finished
    // assignment to check.
    if (r.status != 0) continue;
    ExpectSound(p, row.name);
    // The highest register is an index, so it must stay strictly below the limit. The minimum
    // matters where the client asks for more than the file holds: with 5000 scalars the bound is
    // still 104.
    EXPECT_LT(HighestRegister(p.cfg, K::Sgpr), static_cast<int32_t>(std::min(row.scalars, 104u))) << row.name;
    EXPECT_LT(HighestRegister(p.cfg, K::Vgpr), static_cast<int32_t>(std::min(row.vectors, 256u))) << row.name;
  }
}

TEST(SCRegisterAllocatorCases, ScalarTuplesAreAligned) {
  ProgramBuilder p;
  // One dword live below them, so that the lowest free register is odd.
  SCOperand* one = D(p.Scalar(O::s_mov_b32, nullptr, 1));
  // Size in dwords and the alignment expected of the first register. Eight dwords are expected on
  // a multiple of 4, not of 8, and three dwords have alignment 1, which any register meets.
  struct Tuple {
    uint16_t dwords;
    int32_t alignment;
    SCInst* def = nullptr;
  };
  std::vector<Tuple> tuples{{1, 1}, {2, 2}, {3, 1}, {4, 4}, {8, 4}, {2, 2}};
  for (Tuple& t : tuples) {
    // A merge builds the tuple dword by dword, here with the same value in each, because the test
    // looks at placement and not at contents. Operand sizes are in bytes, hence the factor of 4.
    t.def = p.f.New(O::merge);
    t.def->SetDstReg(p.f.C(), 0, K::VirtualScalar, NextVirtualRegister(p.f.C(), K::VirtualScalar),
                     static_cast<uint16_t>(4 * t.dwords));
    for (uint32_t k = 0; k < t.dwords; ++k) t.def->SetSrcOperand(k, one, p.f.C());
    p.Emit(t.def);
  }
  // Every tuple is read at the end, so all are live together.
  std::vector<SCOperand*> reads;
  for (Tuple& t : tuples) {
    SCInst* v = p.f.Def(K::VirtualVector, O::v_mov_b32);
    // Reads the last dword of the tuple: for eight dwords that is 4 bytes at byte offset 28. A
    // tuple cut short would therefore miss the part that is read.
    v->SetSrcOperandPart(0, D(t.def), static_cast<uint16_t>(4 * (t.dwords - 1)), 4, p.f.C());
    reads.push_back(D(p.Emit(v)));
  }
  // Keeps the first four results for the export. The moves that read the last two tuples stay in
  // the program, so those tuples are still live up to here.
  reads.resize(4);
  p.Export(0, reads);
  p.Finish();
  LowerToWaveForm(p);
  ASSERT_EQ(Allocate(p.f, p.cfg, 104, 256).status, 0);
  ExpectSound(p, "tuples");
  for (const Tuple& t : tuples) {
    // The kind is checked as well because the number of a virtual register would say nothing about
    // alignment.
    EXPECT_EQ(D(t.def)->kind, K::Sgpr);
    EXPECT_EQ(D(t.def)->number % t.alignment, 0) << t.dwords << " dwords at s" << D(t.def)->number;
  }
}

// Whether a hint was followed shows in the register the move gets. If gap sits in v1 and high in
// v2, both are free when the move is placed: the hint picks v2 and makes the move an identity,
// while the lowest free register is v1. In these rows option 55 turned off, or a client word of 2,
// disables the hint.
TEST(SCRegisterAllocatorCases, MovesPreferTheirSourceAndIdentityMovesDropOut) {
  struct Row {
    const char* name;
    bool option55;
    uint32_t word2624;
    bool hinted;
  };
  static const Row kRows[] = {
      {"hints", true, 0, true},
      {"option 55 off", false, 0, false},
      {"client word 2624 = 2", true, 2, false},
      {"client word 2624 = 3", true, 3, true},
  };
  for (const Row& row : kRows) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::AllocationPreferenceHints, row.option55);
    // Recolouring is kept off so that the move's register reflects the preference hint and not a
    // later change of colours.
    SetOption(p.f.C(), Option::CopyRecolouring, false);
    SCHandle handle{};
    SCCompileInput input{};
    // The table has to reach past the index written on the next line; the words not under test
    // stay zero.
    std::vector<uint32_t> words(2640, 0);
    words[ScalarClientWord::kWord2624] = row.word2624;
    input.targetDescription = words.data();
    input.targetDescriptionWords = static_cast<uint32_t>(words.size());
    handle.inputSlots[kStageSlotOrder[0]] = &input;
    p.f.compiler.handle = &handle;
    p.f.compiler.scShaderInfo = MakeSCShaderInfo(p.f.C(), 0);
    SCOperand* lane = D(p.laneFloat);
    // Defined before high so that it gets the lower register. Swapping the two definitions would
    // leave no lower gap, and the rows without a hint could not be told apart.
    SCInst* gap = p.Vec(O::v_add_f32, {lane, nullptr}, {5.0f});
    SCInst* high = p.Vec(O::v_add_f32, {lane, nullptr}, {2.0f});
    p.Export(1, {D(gap)});  // frees a register below high
    SCInst* move = p.Vec(O::v_mov_b32, {D(high)});  // high dies here
    p.Export(0, {lane, D(move)});
    p.Finish();
    LowerToWaveForm(p);
    ASSERT_EQ(Allocate(p.f, p.cfg, 104, 256).status, 0) << row.name;
    ExpectSound(p, row.name);
    if (row.hinted) {
      EXPECT_EQ(D(move)->number, D(high)->number) << row.name;
      // An identity move stays in the block, marked as producing no code, so it can still be
      // inspected here.
      EXPECT_TRUE(move->flags & kSCInstNoCode) << row.name;
    } else {
      // The lowest free register, which gap's death left below high.
      EXPECT_LT(D(move)->number, D(high)->number) << row.name;
      EXPECT_FALSE(move->flags & kSCInstNoCode) << row.name;
    }
    // The handle, its input and the word table are declared after p and so are destroyed before
    // it. Clearing the pointer keeps p's teardown from seeing a dead handle.
    p.f.compiler.handle = nullptr;
  }
}

// The limit is computed from numbers alone, so no program is built. In these rows growth stops at
// the room available: 250 used of 256 gives 256, and 3 used with room for 10 gives 10. Keeping
// what is used returns 40 unchanged, and the whole file returns the room, 100.
TEST(SCRegisterAllocatorCases, RecolouringLimits) {
  struct Row {
    SCRecolourMode mode;
    int32_t used, room, limit;
  };
  static const Row kRows[] = {
      {SCRecolourMode::kGrow, 40, 256, 52},     {SCRecolourMode::kGrow, 200, 256, 220},
      {SCRecolourMode::kGrow, 250, 256, 256},   {SCRecolourMode::kGrow, 3, 10, 10},
      {SCRecolourMode::kKeepUsed, 40, 256, 40}, {SCRecolourMode::kWholeFile, 40, 100, 100},
  };
  for (const Row& row : kRows) {
    EXPECT_EQ(SCRecolourLimit(row.mode, row.used, row.room), row.limit) << row.used << " used";
  }
}

TEST(SCRegisterAllocatorCases, ReadersOfAnOlderM0ValueGetAClone) {
  // With one definition, defs[0] and defs.back() are the same instruction and no clone is wanted.
  // With two, M0 is set to 100 and then to 101 before anything reads the 100, so the single
  // register cannot serve both values without making one again.
  for (const int32_t definitions : {1, 2}) {
    ProgramBuilder p;
    std::vector<SCInst*> defs;
    for (int32_t k = 0; k < definitions; ++k) {
      SCInst* m0 = p.f.New(O::s_mov_b32);
      m0->SetDstReg(p.f.C(), 0, K::VirtualM0, NextVirtualRegister(p.f.C(), K::VirtualM0), 4);
      m0->SetSrcImmed(0, static_cast<uint32_t>(100 + k), p.f.C());
      defs.push_back(p.Emit(m0));
    }
    // Both readers read the first value.
    std::vector<SCInst*> readers;
    for (int k = 0; k < 2; ++k) {
      SCInst* r = p.f.Def(K::VirtualScalar, O::s_mov_b32);
      r->SetSrcOperand(0, D(defs[0]), p.f.C());
      readers.push_back(p.Emit(r));
    }
    // Then a reader of the newer value, after the clone of the older one.
    SCInst* newer = p.f.Def(K::VirtualScalar, O::s_mov_b32);
    newer->SetSrcOperand(0, D(defs.back()), p.f.C());
    p.Emit(newer);
    SCInst* sum = p.f.Def(K::VirtualScalar, O::s_add_i32);
    sum->SetSrcOperand(0, D(readers[0]), p.f.C());
    sum->SetSrcOperand(1, D(readers[1]), p.f.C());
    SCInst* total = p.f.Def(K::VirtualScalar, O::s_add_i32);
    total->SetSrcOperand(0, D(p.Emit(sum)), p.f.C());
    total->SetSrcOperand(1, D(newer), p.f.C());
    p.Export(0, {D(p.Vec(O::v_mov_b32, {D(p.Emit(total))}))});
    p.Finish();
    LowerToWaveForm(p);
    ASSERT_EQ(Allocate(p.f, p.cfg, 104, 256).status, 0);
    // The clone of the older value holds M0 now: the newer one is made again.
    const SCInst* newerDefiner = newer->GetSrcOperand(0)->definer;
    EXPECT_EQ(newerDefiner->GetSrcOperand(0)->valueLow, static_cast<uint32_t>(100 + definitions - 1));
    // Equality is demanded in one case and ruled out in the other. With two definitions the order
    // becomes 100, 101, clone of 100, both readers, then 101 again, so the newer reader's definer
    // is a new instruction with the same constant.
    EXPECT_EQ(newerDefiner == defs.back(), definitions == 1);
    for (SCInst* r : readers) {
      const SCInst* definer = r->GetSrcOperand(0)->definer;
      EXPECT_EQ(r->GetSrcOperand(0)->kind, K::M0);
      if (definitions == 1) {
        EXPECT_EQ(definer, defs[0]);
      } else {
        // The first reader gets a clone in front; the second reads it.
        EXPECT_NE(definer, defs[0]);
        // The clone must stand directly before the first reader, and the second reader must share
        // it: M0 still holds 100 there, so another clone would be waste.
        EXPECT_EQ(definer, readers[0]->previous);
        EXPECT_EQ(definer->GetSrcOperand(0)->valueLow, 100u);
      }
    }
    SCWaveInterpreter run(p.cfg);
    run.UsePhysicalFiles();
    LaneWords lanes{};
    // The input operand is fetched after allocation, so the lanes are loaded into the register it
    // was given. This run only has to finish; the exports are not compared.
    run.SetInput(p.laneInput->GetDstOperand(0), lanes);
    ASSERT_TRUE(run.RunWave()) << run.Error() << "\n" << SCListProgram(p.cfg);
  }
}

TEST(SCRegisterAllocatorCases, ScalarReadOnTheElseSideStaysLiveThroughTheThenSide) {
  ProgramBuilder p;
  SCOperand* lane = D(p.laneFloat);
  // Read on the else side alone. No ordinary edge leads from the then side to the else side, but
  // the wave may run one after the other, so a liveness that ignored wave edges would consider
  // this register free during the then side.
  SCInst* kept = p.Scalar(O::s_mov_b32, nullptr, 0x40400000);  // 3.0f
  std::vector<SCInst*> thenScalars;
  SCOperand *a = nullptr, *b = nullptr;
  SCInst* mask = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, lane, 20.0f);
  p.IfElse(
      D(mask),
      [&] {
        SCOperand* acc = lane;
        for (uint32_t k = 0; k < 4; ++k) {
          // Adding k << 20 to the bits of 1.0f steps by 0.125, giving 1.0, 1.125, 1.25 and 1.375.
          // Four separate definitions give the allocator several chances to pick the register of
          // `kept`.
          SCInst* s = p.Scalar(O::s_mov_b32, nullptr, 0x3f800000 + (k << 20));
          thenScalars.push_back(s);
          acc = D(p.Vec(O::v_add_f32, {acc, D(s)}));
        }
        a = acc;
      },
      [&] { b = D(p.Vec(O::v_mul_f32, {lane, D(kept)})); });
  p.Export(0, {D(p.Phi(p.lastJoin, {a, b}))});
  p.Finish();
  LowerToWaveForm(p);
  ASSERT_EQ(Allocate(p.f, p.cfg, 104, 256).status, 0);
  ExpectSound(p, "else read");
  for (SCInst* s : thenScalars) EXPECT_NE(D(s)->number, D(kept)->number) << SCListProgram(p.cfg);
}

// x, y = y, x on every trip: the latch's phi copies form a cycle.
struct SwapLoop {
  ProgramBuilder p;
  std::vector<SCOperand*> carried;
  explicit SwapLoop(bool scalar) {
    SCOperand* lane = D(p.laneFloat);
    if (scalar) {
      carried = {D(p.Scalar(O::s_mov_b32, nullptr, 5)), D(p.Scalar(O::s_mov_b32, nullptr, 9))};
    } else {
      carried = {D(p.Vec(O::v_add_f32, {lane, nullptr}, {1.0f})), D(p.Vec(O::v_mul_f32, {lane, nullptr}, {3.0f}))};
    }
    // The phis are made in the file under test; scalar ones are moved to vector registers after
    // the loop, as the export takes vectors.
    const SCOperandKind kind = scalar ? K::VirtualScalar : K::VirtualVector;
    // The builder's loop phis are vector ones: carry the pair by hand.
    SCBlock* pre = p.cur;
    // The loop is built with nothing carried and an empty body, so the phis added below are the
    // only carried pair. `pre` is taken beforehand because the header's entry edge comes from the
    // block that is current before the loop.
    std::vector<SCOperand*> none;
    SCInst *px = nullptr, *py = nullptr;
    ProgramBuilder::Loop loop = p.CountedLoop(3, &none, [&] {});
    // Both phis are created before either gets its sources, since on the latch edge each reads the
    // other's result.
    px = p.f.Def(kind, O::phi);
    py = p.f.Def(kind, O::phi);
    // A phi source belongs to the predecessor of the same index. The header has two, the block
    // before the loop and the latch, so 1 - fromPre names the latch. On that edge x takes y and y
    // takes x at the same time, and copying them one after the other would lose a value.
    const int32_t fromPre = SCBlockPredecessorIndex(loop.header, pre);
    px->SetSrcOperand(static_cast<uint32_t>(fromPre), carried[0], p.f.C());
    py->SetSrcOperand(static_cast<uint32_t>(fromPre), carried[1], p.f.C());
    px->SetSrcOperand(static_cast<uint32_t>(1 - fromPre), D(py), p.f.C());
    py->SetSrcOperand(static_cast<uint32_t>(1 - fromPre), D(px), p.f.C());
    SCBlockInsertAfterPhis(loop.header, px);
    SCBlockInsertAfterPhis(loop.header, py);
    SCOperand* x = D(px);
    SCOperand* y = D(py);
    if (scalar) {
      x = D(p.Vec(O::v_mov_b32, {x}));
      y = D(p.Vec(O::v_mov_b32, {y}));
    }
    p.Export(0, {x, y});
    p.Finish();
  }
};

TEST(SCRegisterAllocatorCases, CopyCyclesUseTheSpareRegisterOrExchanges) {
  for (const bool scalar : {false, true}) {
    // First with room to learn how many registers the loop needs.
    int32_t needed = 0;
    {
      // Allocation rewrites the program in place, so each run builds a new loop. This one has
      // ample registers and yields the count the later budgets are taken from.
      SwapLoop s(scalar);
      LowerToWaveForm(s.p);
      ASSERT_EQ(Allocate(s.p.f, s.p.cfg, 104, 256).status, 0);
      needed = HighestRegister(s.p.cfg, scalar ? K::Sgpr : K::Vgpr) + 1;
    }
    for (const bool spare : {true, false}) {
      SwapLoop s(scalar);
      LowerToWaveForm(s.p);
      std::vector<std::map<SCExportKey, SCExportLanes>> expected;
      std::mt19937_64 rng(3);
      LaneWords lanes{};
      // The seed is fixed, so every run of the test sees the same lane values, and the original
      // and allocated programs get identical input.
      for (auto& v : lanes) v = rng() % 64;
      // Runs before Allocate, while the program still uses virtual registers. Its exports are the
      // reference for the allocated program at the end.
      SCWaveInterpreter before(s.p.cfg);
      before.SetInput(s.p.laneInput->GetDstOperand(0), lanes);
      ASSERT_TRUE(before.RunWave()) << before.Error();
      // Without a spare, the cycle needs every register the loop holds.
      // (The roomy run used a spare register too.)
      const uint32_t budget = static_cast<uint32_t>(needed - (spare ? 0 : 1));
      // Only the file under test is squeezed; the other one gets 104 so that it cannot be the
      // cause of a failure. If the roomy run reached register 4, needed is 5: the spare run gets 5
      // registers and the exchange run gets 4.
      const AllocationResult r = Allocate(s.p.f, s.p.cfg, scalar ? budget : 104, scalar ? 104 : budget);
      ASSERT_EQ(r.status, 0) << (scalar ? "scalar" : "vector") << (spare ? " spare" : "");
      ExpectSound(s.p, spare ? "spare" : "exchange");
      const O xorOp = scalar ? O::s_xor_b32 : O::v_xor_b32;
      if (spare) {
        // With a register to spare the cycle must be broken by plain moves, so not a single
        // exclusive-or may appear.
        EXPECT_EQ(Count(s.p.cfg, xorOp), 0) << SCListProgram(s.p.cfg);
      } else {
        // Three per exchange (the entry's copies may form a cycle too).
        EXPECT_GE(Count(s.p.cfg, xorOp), 3) << SCListProgram(s.p.cfg);
        EXPECT_EQ(Count(s.p.cfg, xorOp) % 3, 0) << SCListProgram(s.p.cfg);
      }
      SCWaveInterpreter after(s.p.cfg);
      after.UsePhysicalFiles();
      after.SetInput(s.p.laneInput->GetDstOperand(0), lanes);
      ASSERT_TRUE(after.RunWave()) << after.Error() << "\n" << SCListProgram(s.p.cfg);
      EXPECT_TRUE(after.Exports() == before.Exports()) << SCListProgram(s.p.cfg);
    }
  }
}

// A scalar copy cycle between a compare and its branch on SCC: exclusive-ors
// would change the branch, so only the spare register may break it.
TEST(SCRegisterAllocatorCases, NoExchangeBetweenACompareAndItsBranch) {
  // With 2 registers the pair fills the budget and the cycle cannot be broken, so allocation has
  // to fail; with 3 the third register breaks it. s_xor_b32 writes SCC, which is why an exchange
  // is no way out here.
  for (const uint32_t budget : {2u, 3u}) {
    ProgramBuilder p;
    SCBlock* a = p.cur;
    SCOperand* s0 = D(p.Scalar(O::s_mov_b32, nullptr, 1));
    SCOperand* s1 = D(p.Scalar(O::s_mov_b32, nullptr, 2));
    SCInst* cmp = p.f.New(O::s_cmp_i32);
    cmp->SetDstReg(p.f.C(), 0, K::Scc, 0, 4);
    cmp->SetSrcOperand(0, s0, p.f.C());
    cmp->SetSrcImmed(1, 1, p.f.C());
    static_cast<SCInstScalarOpc*>(cmp)->condition = static_cast<int32_t>(SCCondition::Eq);
    p.Emit(cmp);
    SCBlock* b = p.Block(p.main);
    SCBlock* c = p.Block(p.main);
    SCInst* branch = p.f.New(O::s_cbranch_scc1);
    branch->SetSrcLabel(0, c, p.f.C());
    branch->SetSrcOperand(1, D(cmp), p.f.C());
    p.Emit(branch);
    // The edge from a is added before the one from b, which puts a first among c's predecessors.
    // The phis below list their sources in that order.
    SCBlockAddEdge(a, b);
    SCBlockAddEdge(a, c);
    SCBlockAddEdge(b, c);
    p.cur = b;
    SCOperand* t0 = D(p.Scalar(O::s_mov_b32, nullptr, 7));
    SCOperand* t1 = D(p.Scalar(O::s_mov_b32, nullptr, 8));
    p.cur = c;
    // The sources from a are crossed over: x takes s1 and y takes s0. The compare finds 1 equal to
    // 1, so the branch is taken and the sum is 2 + 1 = 3. If SCC were lost and the wave fell
    // through b, it would be 7 + 8 = 15, which the comparison of exports would show.
    SCInst* x = p.Phi(c, {s1, t0}, K::VirtualScalar);
    SCInst* y = p.Phi(c, {s0, t1}, K::VirtualScalar);
    SCInst* sum = p.f.Def(K::VirtualScalar, O::s_add_i32);
    sum->SetSrcOperand(0, D(x), p.f.C());
    sum->SetSrcOperand(1, D(y), p.f.C());
    p.Export(0, {D(p.Vec(O::v_mov_b32, {D(p.Emit(sum))}))});
    p.Finish();
    SCWaveInterpreter before(p.cfg);
    LaneWords lanes{};
    before.SetInput(p.laneInput->GetDstOperand(0), lanes);
    ASSERT_TRUE(before.RunWave()) << before.Error();
    const AllocationResult r = Allocate(p.f, p.cfg, budget, 104);
    if (budget == 2) {
      EXPECT_EQ(r.status, kSCStatusOutOfRegisters) << SCListProgram(p.cfg);
      continue;
    }
    ASSERT_EQ(r.status, 0);
    ExpectSound(p, "spare");
    EXPECT_EQ(Count(p.cfg, O::s_xor_b32), 0);
    SCWaveInterpreter after(p.cfg);
    after.UsePhysicalFiles();
    after.SetInput(p.laneInput->GetDstOperand(0), lanes);
    ASSERT_TRUE(after.RunWave()) << after.Error() << "\n" << SCListProgram(p.cfg);
    EXPECT_TRUE(after.Exports() == before.Exports()) << SCListProgram(p.cfg);
  }
}

// Scratch inputs of 4 and 1 dwords and a live-mask value: (5 + 2 + 3) & ~3
// = 8 scalar registers stay out of the colouring; the live mask gets an
// aligned pair.
TEST(SCRegisterAllocatorCases, ScratchInputsAndTheLiveMaskReserveTheScalarTop) {
  // Of the 16 scalars allowed below, the reserve of 8 leaves 8 for colouring. Eight live values
  // just fit, and the ninth has to be spilled.
  for (const int32_t live : {8, 9}) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, true);
    // Stored and reloaded, not recomputed.
    p.f.C()->options.Setting(NumericSetting::RematerializationDepth) = -1;
    SCInst* inputs[2];
    const uint16_t sizes[2] = {16, 4};
    for (int k = 0; k < 2; ++k) {
      inputs[k] = p.f.New(O::init_opnd);
      inputs[k]->SetDstReg(p.f.C(), 0, K::VirtualScalar, NextVirtualRegister(p.f.C(), K::VirtualScalar), sizes[k]);
      p.Emit(inputs[k]);
    }
    // The inputs are registered with the graph besides being emitted; their sizes of 16 and 4
    // bytes are the 4 and 1 dwords of the reserve.
    p.cfg->firstSpecialInput = inputs[0];
    p.cfg->secondSpecialInput = inputs[1];
    SCInst* liveMask = p.f.New(O::s_mov_b64);
    liveMask->SetDstReg(p.f.C(), 0, K::LiveMask, 0, 8);
    liveMask->SetSrcImmed64(0, ~0u, ~0u, p.f.C());
    p.Emit(liveMask);
    // Called last, as it also finishes the program. Its constants join the block that already
    // holds the inputs and the live mask.
    BuildScalarPressure(p, live);
    LowerToWaveForm(p);
    const AllocationResult r = Allocate(p.f, p.cfg, 16, 256);
    ASSERT_EQ(r.status, 0);
    // One value more than the reserve leaves room for spills (to a lane).
    EXPECT_EQ(Count(p.cfg, O::v_writelane_b32) > 0, live == 9) << live;
    EXPECT_LT(HighestRegister(p.cfg, K::Sgpr) - (D(liveMask)->kind == K::Sgpr ? 0 : 0), 16);
    // The operand started as the live-mask kind, so this shows that it was given an ordinary
    // scalar register. The next line wants an even number, as its 8 bytes fill a pair.
    EXPECT_EQ(D(liveMask)->kind, K::Sgpr);
    EXPECT_EQ(D(liveMask)->number % 2, 0);
  }
}

// A scalar set inside a loop and read after the loop's exit from the header
// is live in blocks the colouring may reach before its definition; scalars
// made after the loop must not take its register.
TEST(SCRegisterAllocatorCases, ValueSetInALoopKeepsItsRegisterPastTheExit) {
  ProgramBuilder p;
  SCOperand* lane = D(p.laneFloat);
  SCInst* set = nullptr;
  std::vector<SCOperand*> carried{lane};
  p.CountedLoop(2, &carried, [&] {
    // Defined in the body but read again after the loop, so the value must survive the way back to
    // the header and out through the exit.
    set = p.Scalar(O::s_mov_b32, nullptr, 0x40000000);  // 2.0f
    carried[0] = D(p.Vec(O::v_add_f32, {carried[0], D(set)}));
  });
  // Eight scalars live together sweep the low registers.
  std::vector<SCInst*> later;
  // The constants run from 1.0 to 1.875 in steps of 0.125, so none equals the 2.0 of `set`. Should
  // one of them take its register, the final add would read a different number and the exports
  // would differ.
  for (uint32_t k = 0; k < 8; ++k) later.push_back(p.Scalar(O::s_mov_b32, nullptr, 0x3f800000 + (k << 20)));
  SCOperand* acc = carried[0];
  for (SCInst* s : later) acc = D(p.Vec(O::v_mul_f32, {acc, D(s)}));
  // The last read of `set` comes after all eight scalars were defined and used, which keeps its
  // register occupied across the whole sweep.
  p.Export(0, {D(p.Vec(O::v_add_f32, {acc, D(set)}))});
  p.Finish();
  LowerToWaveForm(p);
  SCWaveInterpreter before(p.cfg);
  LaneWords lanes{};
  for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
  before.SetInput(p.laneInput->GetDstOperand(0), lanes);
  ASSERT_TRUE(before.RunWave()) << before.Error();
  ASSERT_EQ(Allocate(p.f, p.cfg, 104, 256).status, 0);
  ExpectSound(p, "loop value");
  SCWaveInterpreter after(p.cfg);
  after.UsePhysicalFiles();
  after.SetInput(p.laneInput->GetDstOperand(0), lanes);
  ASSERT_TRUE(after.RunWave()) << after.Error() << "\n" << SCListProgram(p.cfg);
  EXPECT_TRUE(after.Exports() == before.Exports()) << SCListProgram(p.cfg);
}

// The second step of an interpolation reads j after the first has written
// the result: where j dies there, its register is still not the result's.
TEST(SCRegisterAllocatorCases, InterpolationResultNeverTakesTheRegisterOfJ) {
  // Runs with recolouring off and on, since a later change of colours could bring the result and j
  // together even if the first assignment kept them apart.
  for (const bool recolour : {false, true}) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::CopyRecolouring, recolour);
    SCOperand* lane = D(p.laneFloat);
    SCInst* i = p.Vec(O::v_add_f32, {lane, nullptr}, {0.25f});
    SCInst* j = p.Vec(O::v_mul_f32, {lane, nullptr}, {0.5f});
    SCInst* parameter = p.f.New(O::sys_input);
    parameter->SetDstReg(p.f.C(), 0, K::LdsParam, 4 * 2 + 1, 4);  // P20 is not 0
    SCOperand* slot = D(p.Emit(parameter));
    SCInst* interp = p.f.Def(K::VirtualVector, O::v_interp_mac2_f32);
    interp->SetSrcOperand(0, slot, p.f.C());
    interp->SetSrcOperand(1, D(i), p.f.C());
    interp->SetSrcOperand(2, D(j), p.f.C());
    p.Emit(interp);
    // j is left out on purpose: the interpolation is then its last read, and its register looks
    // free just as the result needs one. Exporting j as well would keep it live and the test would
    // prove nothing.
    p.Export(0, {lane, D(i), D(interp)});
    p.Finish();
    LowerToWaveForm(p);
    SCWaveInterpreter before(p.cfg);
    LaneWords lanes{};
    // Lanes hold the bits of distinct floats, 0.125 apart, so lane 8 starts from 1.0 and a j
    // overwritten too early changes the exports.
    for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = std::bit_cast<uint32_t>(0.125f * l);
    before.SetInput(p.laneInput->GetDstOperand(0), lanes);
    ASSERT_TRUE(before.RunWave()) << before.Error();
    ASSERT_EQ(Allocate(p.f, p.cfg, 104, 256).status, 0);
    ExpectSound(p, "interpolation");
    // Compares the register of the result with the one source 2 is read from. Sharing would let
    // the first step overwrite j before the second reads it.
    EXPECT_NE(D(interp)->number, interp->GetSrcOperand(2)->number) << SCListProgram(p.cfg);
    SCWaveInterpreter after(p.cfg);
    after.UsePhysicalFiles();
    after.SetInput(p.laneInput->GetDstOperand(0), lanes);
    ASSERT_TRUE(after.RunWave()) << after.Error() << "\n" << SCListProgram(p.cfg);
    EXPECT_TRUE(after.Exports() == before.Exports()) << SCListProgram(p.cfg);
  }
}

// A call into the main function has no subroutine to link.
TEST(SCRegisterAllocatorCases, CallsWithoutASubroutineEndInCode3) {
  ProgramBuilder p;
  SCInst* call = p.f.New(O::call);
  // The label is a block of the main function itself, so the call has a target but no subroutine
  // stands behind it.
  call->SetSrcLabel(0, p.cur, p.f.C());
  p.Emit(call);
  BuildScalarPressure(p, 2);
  LowerToWaveForm(p);
  // The limits are ample and two scalars are live, so register pressure cannot explain the status:
  // it has to come from the call.
  EXPECT_EQ(Allocate(p.f, p.cfg, 104, 256).status, kSCStatusOutOfRegisters);
}

}  // namespace
}  // namespace orv::sc::testing
