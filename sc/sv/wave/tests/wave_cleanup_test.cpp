// The passes after wave control-flow generation on hand-built wave-form
// programs: EXEC clean-up (branches over empty blocks, dead EXEC writes, a
// cycle of empty blocks), long-branch marking at the distance limits, and
// lane masks placed in VCC (checked in the wave-form runner where an older
// VCC value is at stake).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/sc_listing.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_wave_interpreter.h"
#include "sc/sv/wave/clean_cf_exec.h"
#include "sc/sv/wave/handle_large_branch.h"
#include "sc/sv/wave/lane_mask_vcc.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;
using K = SCOperandKind;

// Blocks in list order inside one main function; edges and code by hand.
struct WaveProgram {
  SvFixture f;
  // Initialised from f, so f has to be declared before it.
  SCCFG* cfg = f.Cfg();
  FuncRegion* main = nullptr;
  SCInst* exec = nullptr;
  SCInst* mask = nullptr;

  explicit WaveProgram(size_t blocks) {
    f.compiler.scCfg = cfg;
    for (size_t i = 0; i < blocks; ++i) {
      SCBlock* b = cfg->NewBlock();
      if (!main) {
        main = ArenaMake<FuncRegion>(f.compiler.arenas[kSCShaderArena], b, nullptr);
        main->isMain = 1;
        cfg->regions.PushBack(main);
      }
      b->region = main;
      // Moves along with each new block, so the last one ends up as the function's exit.
      main->exit = b;
    }
    exec = f.New(O::sys_input);
    exec->SetDstReg(f.C(), 0, K::Exec, 0, 8);
    // Block 0 starts with two instructions, the EXEC input and a copy of it as a lane mask. Tests
    // that need an empty or exactly sized block 0 must move them away.
    SCBlockAppend(B(0), exec);
    mask = f.Def(K::VirtualLaneMask, O::s_mov_b64);
    mask->SetSrcOperand(0, exec->GetDstOperand(0), f.C());
    SCBlockAppend(B(0), mask);
  }
  SCBlock* B(size_t i) const {
    // The index must be below the number of blocks, as the walk does not look for the end of the
    // list.
    DListNode* n = cfg->blocks.head.next;
    while (i--) n = n->next;
    return static_cast<SCBlock*>(n);
  }
  SCInst* Branch(size_t from, O op, size_t to) {
    SCInst* i = f.New(op);
    // The destination starts as None, the slot that turns into a scalar when a branch is marked as
    // long.
    i->SetDstReg(f.C(), 0, K::None, 0, 0);
    i->SetSrcLabel(0, B(to), f.C());
    // Conditional branches also read EXEC. No edge is added for any branch, so the test must call
    // Edge for it.
    if (op != O::s_branch) i->SetSrcOperand(1, exec->GetDstOperand(0), f.C());
    SCBlockAppend(B(from), i);
    return i;
  }
  // s_mov_b64 exec <- the mask, or s_and_b64 exec <- exec, mask.
  SCInst* ExecWrite(size_t at, bool readsExec) {
    SCInst* i = f.New(readsExec ? O::s_and_b64 : O::s_mov_b64);
    i->SetDstReg(f.C(), 0, K::Exec, 0, 8);
    if (readsExec) i->SetSrcOperand(0, exec->GetDstOperand(0), f.C());
    i->SetSrcOperand(readsExec ? 1 : 0, mask->GetDstOperand(0), f.C());
    SCBlockAppend(B(at), i);
    return i;
  }
  void Fill(size_t at, uint32_t count) {
    // Gives a block an exact number of instructions, which the distance test relies on. Each has
    // its own register and immediate.
    for (uint32_t k = 0; k < count; ++k) {
      SCInst* i = f.Def(K::VirtualVector, O::v_mov_b32);
      i->SetSrcImmed(0, k, f.C());
      SCBlockAppend(B(at), i);
    }
  }
  void VectorPhi(size_t at) {
    SCInst* phi = f.Def(K::VirtualVector, O::phi);
    phi->SetSrcImmed(0, 1, f.C());
    // Goes to the front of the block, where phis have to stand.
    SCBlockPrepend(B(at), phi);
  }
  void Edge(size_t from, size_t to) { SCBlockAddEdge(B(from), B(to)); }
};

TEST(SCCleanCFExec, BranchesOverEmptyBlocks) {
  struct Row {
    const char* name;
    bool phiInBetween;
    bool removed;
  };
  static constexpr Row kRows[] = {{"empty chain", false, true}, {"vector phi in between", true, false}};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // 0 -execz-> 3; 1 -execz-> 3 over the empty 2; 3 holds code.
    WaveProgram w(4);
    w.Edge(0, 1);
    w.Edge(0, 3);
    w.Edge(1, 2);
    w.Edge(1, 3);
    w.Edge(2, 3);
    w.Fill(3, 1);
    // The phi gives block 2 content, so block 1 no longer reaches block 3 over empty blocks alone
    // and its branch has to stay.
    if (row.phiInBetween) w.VectorPhi(2);
    SCInst* outer = w.Branch(0, O::s_cbranch_execz, 3);
    SCInst* inner = w.Branch(1, O::s_cbranch_execz, 3);
    SCCleanCFExec(w.f.C()).Run();
    EXPECT_EQ(w.B(1)->LastInst() == nullptr, row.removed);
    // The removed inner branch lets the outer one see through its block.
    EXPECT_EQ(w.B(0)->LastInst() != outer, row.removed);
    if (!row.removed) {
      EXPECT_EQ(w.B(1)->LastInst(), inner);
    }
    // The pass leaves its mark in the block's phase data, where the test can still read it after
    // the run.
    auto* mark = static_cast<SCCleanCFExecMark*>(w.B(1)->phaseData);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->branchRemoved, row.removed ? 1 : 0);
  }
}

TEST(SCCleanCFExec, FallThroughWalkEndsOnACycleOfEmptyBlocks) {
  // 1 and 2 form a cycle of empty blocks; the branch in 0 targets 3.
  WaveProgram w(4);
  w.Edge(0, 1);
  w.Edge(0, 3);
  w.Edge(1, 2);
  w.Edge(2, 1);
  w.Fill(3, 1);
  SCInst* branch = w.Branch(0, O::s_cbranch_execz, 3);
  SCCleanCFExec pass(w.f.C());
  // The walk goes from 1 to 2 and back to 1. It has to notice the repeat and answer false, because
  // block 3 is not reached.
  EXPECT_FALSE(pass.FallsThroughTo(w.B(1), w.B(3)));
  pass.Run();
  // Falling out of block 0 leads into the cycle and not to block 3, so the branch must be kept.
  EXPECT_EQ(w.B(0)->LastInst(), branch);
}

TEST(SCCleanCFExec, DeadExecWritesAtBlockEnds) {
  struct Row {
    const char* name;
    bool successorReadsExec;
    bool backEdge;
    bool removed;
  };
  static constexpr Row kRows[] = {
      {"successor overwrites EXEC", false, false, true},
      {"successor reads EXEC first", true, false, false},
      {"successor is a loop header reached backwards", false, true, false},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // Block 1 ends with an EXEC restore; its successor starts with an EXEC
    // write: block 2 after it, or block 0 before it for the back edge.
    WaveProgram w(3);
    w.Edge(0, 1);
    const size_t successor = row.backEdge ? 0 : 2;
    w.Edge(1, successor);
    w.Fill(1, 1);
    // The write under test: a move into EXEC that is dead only if the next block writes EXEC
    // before reading it.
    SCInst* restore = w.ExecWrite(1, false);
    if (row.backEdge) {
      // The copy is put back first and the new write then goes before it, so block 0 starts with
      // an EXEC write that reads no EXEC. It looks just like the removable row, and only the back
      // edge tells them apart.
      SCBlockUnlink(w.mask);
      SCBlockPrepend(w.B(0), w.mask);
      SCInst* first = w.f.New(O::s_mov_b64);
      first->SetDstReg(w.f.C(), 0, K::Exec, 0, 8);
      first->SetSrcOperand(0, w.mask->GetDstOperand(0), w.f.C());
      SCBlockPrepend(w.B(0), first);
    } else {
      // Reading EXEC means an s_and_b64 with EXEC as a source, which needs the value that block 1
      // restored.
      w.ExecWrite(2, row.successorReadsExec);
      w.Fill(2, 1);
    }
    SCCleanCFExec(w.f.C()).Run();
    EXPECT_EQ(w.B(1)->LastInst() != restore, row.removed) << SCListProgram(w.cfg);
  }
}

// Each pair of rows sits on both sides of a limit: forward 16382 is short and 16384 long, backward
// -16384 is short and -16386 long. The last row uses the short forward distance and is long only
// because of its region.
TEST(SCHandleLargeBranch, DistanceLimitsAndJumpTables) {
  struct Row {
    const char* name;
    bool backward;
    uint32_t filler;  // instructions between the branch block and its target
    bool jumpTable;
    bool isLong;
  };
  // Positions count two per instruction: forward distances are 2 * filler,
  // backward ones -(2 * filler + 4) (the target's and the branch's own).
  static constexpr Row kRows[] = {
      {"forward 16382", false, 8191, false, false}, {"forward 16384", false, 8192, false, true},
      {"backward -16384", true, 8190, false, false}, {"backward -16386", true, 8191, false, true},
      {"jump-table s_branch, short", false, 8191, true, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    WaveProgram w(4);
    // forward: 0 branch, 1 filler, 2 target, 3 end; backward: 0 target,
    // 1 filler, 2 branch, 3 end. Block 0 also holds the two set-up words.
    const size_t from = row.backward ? 2 : 0, to = row.backward ? 0 : 2;
    if (!row.backward) {
      // Empties block 0, which then holds the branch alone. The set-up instructions go to block 3,
      // behind the target, where they add nothing to the distance.
      SCBlockUnlink(w.exec);
      SCBlockUnlink(w.mask);
      SCBlockAppend(w.B(3), w.exec);
      SCBlockAppend(w.B(3), w.mask);
    } else {
      SCBlockUnlink(w.mask);
      SCBlockUnlink(w.exec);
      SCBlockAppend(w.B(3), w.exec);
      SCBlockAppend(w.B(3), w.mask);
      // The target block must hold exactly one instruction. It adds 2 and the branch adds 2, so
      // 8190 fillers give -(16380 + 4) = -16384.
      w.Fill(0, 1);
    }
    w.Fill(1, row.filler);
    if (!row.backward) w.Fill(2, 1);
    if (row.jumpTable) {
      auto* table = ArenaMake<JumpTableRegion>(w.f.compiler.arenas[kSCShaderArena], w.B(from), w.B(3));
      table->parent = w.main;
      // Only the branch's own block is put in the table region, which is enough to make its
      // s_branch count as long.
      w.B(from)->region = table;
    }
    SCInst* branch = w.Branch(from, O::s_branch, to);
    const bool marked = SCHandleLargeBranch(w.f.C()).Run();
    EXPECT_EQ(marked, row.isLong);
    // The mark is the destination itself: a long branch gets a 64-bit scalar, while a short one
    // keeps None.
    EXPECT_EQ(branch->GetDstOperand(0)->kind, row.isLong ? K::VirtualScalar : K::None);
    if (row.isLong) {
      EXPECT_EQ(branch->GetDstOperand(0)->size, 8);
    }
  }
}

TEST(SCHandleLargeBranch, ThreeBlocksAreLeftAlone) {
  WaveProgram w(3);
  SCBlockUnlink(w.mask);
  SCBlockUnlink(w.exec);
  SCBlockAppend(w.B(2), w.exec);
  SCBlockAppend(w.B(2), w.mask);
  // 9000 fillers span 18000 positions, so the branch from block 2 back to block 0 is past the
  // limit and would be marked in a larger program.
  w.Fill(1, 9000);
  testing::SetOption(w.f.C(), Option::Unnamed211);
  SCInst* fork = w.Branch(0, O::s_cbranch_fork, 0);
  SCInst* far = w.Branch(2, O::s_branch, 0);
  EXPECT_FALSE(SCHandleLargeBranch(w.f.C()).Run());
  EXPECT_EQ(fork->GetDstOperand(0)->kind, K::None);
  EXPECT_EQ(fork->DstCount(), 1u);
  EXPECT_EQ(far->GetDstOperand(0)->kind, K::None);
}

// One block: lane masks from compares, read by v_cndmask_b32 and others.
struct LaneMasks {
  ProgramBuilder p;
  SCInst* exec = nullptr;
  // Collects each value that depends on a mask. Finish exports them all, so a wrong mask changes
  // what Run returns.
  std::vector<SCOperand*> results;

  LaneMasks() {
    exec = p.f.New(O::sys_input);
    exec->SetDstReg(p.f.C(), 0, K::Exec, 0, 8);
    // Prepended because the entry already has code, and the lane masks need EXEC defined ahead of
    // them.
    SCBlockPrepend(p.cur, exec);
  }
  SCInst* Compare(float limit, K kind = K::VirtualLaneMask) {
    auto* c = p.f.NewAs<SCInstVectorOpc>(O::v_cmp_f32);
    // VCC is one fixed register, number 0, while any other kind gets a new virtual register, so
    // two compares do not share a mask by accident.
    c->SetDstRegAutoSize(p.f.C(), 0, kind, kind == K::Vcc ? 0 : NextVirtualRegister(p.f.C(), kind));
    c->SetSrcOperand(0, ProgramBuilder::D(p.laneFloat), p.f.C());
    c->SetSrcFloat(1, limit, p.f.C());
    c->condition = static_cast<int32_t>(SCCondition::Lt);
    return p.Emit(c);
  }
  SCInst* Select(SCOperand* mask) {
    SCInst* s = p.f.Def(K::VirtualVector, O::v_cndmask_b32);
    s->SetSrcOperand(0, ProgramBuilder::D(p.laneInput), p.f.C());
    s->SetSrcOperand(1, ProgramBuilder::D(p.laneFloat), p.f.C());
    // A lane with its mask bit clear takes source 0 and one with it set takes source 1.
    s->SetSrcOperand(2, mask, p.f.C());
    results.push_back(ProgramBuilder::D(s));
    return p.Emit(s);
  }
  SCInst* CarryAdd() {
    // Names only its vector result, so the carry has no destination of its own and goes to VCC.
    SCInst* a = p.Vec(O::v_add_i32, {ProgramBuilder::D(p.laneInput), ProgramBuilder::D(p.laneInput)});
    results.push_back(ProgramBuilder::D(a));
    return a;
  }
  void Finish() {
    // Each result gets its own export number, so the values stay apart when two runs are compared.
    for (size_t i = 0; i < results.size(); ++i) p.Export(static_cast<int32_t>(i), {results[i]});
    p.Finish();
    p.f.compiler.scCfg = p.cfg;
  }
  std::map<SCExportKey, SCExportLanes> Run() {
    SCWaveInterpreter run(p.cfg, 0x00FF00FF00FF00FFull);
    LaneWords lanes{};
    // Lane l gets the value l, so compares with different limits give different masks.
    for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l);
    run.SetInput(p.laneInput->GetDstOperand(0), lanes);
    EXPECT_TRUE(run.RunWave()) << run.Error() << "\n" << SCListProgram(p.cfg);
    return run.Exports();
  }
};

TEST(SCAssignVccToLaneMasks, WhichMasksGoToVcc) {
  struct Row {
    const char* name;
    // Builds the block; answers the compares whose mask must go to VCC
    // (true) or stay (false).
    std::vector<std::pair<SCInst*, bool>> (*build)(LaneMasks& m);
  };
  static const Row kRows[] = {
      {"used two instructions later",
       [](LaneMasks& m) {
         SCInst* c = m.Compare(20.0f);
         m.p.Vec(O::v_add_f32, {ProgramBuilder::D(m.p.laneFloat), nullptr}, {1.0f});
         m.Select(c->GetDstOperand(0));
         return std::vector<std::pair<SCInst*, bool>>{{c, true}};
       }},
      {"a carry into VCC in between",
       [](LaneMasks& m) {
         SCInst* c = m.Compare(20.0f);
         // The carry overwrites VCC between the compare and its read, so the candidate is dropped
         // before that read is reached.
         m.CarryAdd();
         m.Select(c->GetDstOperand(0));
         return std::vector<std::pair<SCInst*, bool>>{{c, false}};
       }},
      {"last read by an instruction that writes VCC",
       [](LaneMasks& m) {
         SCInst* c = m.Compare(20.0f);
         m.Select(c->GetDstOperand(0));
         SCInst* both = m.p.f.New(O::s_and_b64);
         both->SetDstReg(m.p.f.C(), 0, K::Vcc, 0, 8);
         // The second and last read of c is in an instruction that writes VCC. Reads come before
         // the write, so the count reaches 2 in time and c can move.
         both->SetSrcOperand(0, c->GetDstOperand(0), m.p.f.C());
         both->SetSrcOperand(1, m.exec->GetDstOperand(0), m.p.f.C());
         m.p.Emit(both);
         m.Select(both->GetDstOperand(0));
         return std::vector<std::pair<SCInst*, bool>>{{c, true}};
       }},
      {"never read",
       [](LaneMasks& m) { return std::vector<std::pair<SCInst*, bool>>{{m.Compare(20.0f), false}}; }},
      {"two masks: only the later one",
       [](LaneMasks& m) {
         SCInst* first = m.Compare(20.0f);
         // Both masks have one use, and the tie goes to the later one. The first is given up at
         // this point and stays virtual even though VCC is free again after the second's read.
         SCInst* second = m.Compare(40.0f);
         m.Select(second->GetDstOperand(0));
         m.Select(first->GetDstOperand(0));
         return std::vector<std::pair<SCInst*, bool>>{{first, false}, {second, true}};
       }},
      // An older VCC value read after the mask's definition stays readable.
      {"an older VCC value still read",
       [](LaneMasks& m) {
         // Written to VCC directly and read only after c is defined, so placing c in VCC would
         // destroy it.
         SCInst* old = m.Compare(10.0f, K::Vcc);
         SCInst* c = m.Compare(30.0f);
         m.Select(c->GetDstOperand(0));
         m.Select(old->GetDstOperand(0));
         return std::vector<std::pair<SCInst*, bool>>{{c, false}};
       }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    LaneMasks m;
    const auto expected = row.build(m);
    m.Finish();
    // The exports are taken before the pass as a reference, and the same program is run again
    // after it.
    const auto before = m.Run();
    bool any = false;
    for (const auto& e : expected) any = any || e.second;
    // The pass must answer true exactly when the row expects some mask to move.
    EXPECT_EQ(AssignVccToLaneMasks(m.p.cfg), any);
    for (const auto& [compare, toVcc] : expected) {
      EXPECT_EQ(compare->GetDstOperand(0)->kind, toVcc ? K::Vcc : K::VirtualLaneMask);
    }
    // Equal exports show that the values survive the change of register, which the check on
    // operand kinds cannot tell.
    EXPECT_TRUE(m.Run() == before) << SCListProgram(m.p.cfg);
  }
}

TEST(SCAssignVccToLaneMasks, MaskReadInAnotherBlockStays) {
  LaneMasks m;
  SCInst* c = m.Compare(20.0f);
  m.Select(c->GetDstOperand(0));
  SCBlock* next = m.p.Block(m.p.main);
  SCBlockAddEdge(m.p.cur, next);
  m.p.cur = next;
  // The second read lies in another block. The first block meets only 1 of 2 uses, so the
  // candidate does not complete and is not carried over.
  m.Select(c->GetDstOperand(0));
  m.Finish();
  EXPECT_FALSE(AssignVccToLaneMasks(m.p.cfg));
  EXPECT_EQ(c->GetDstOperand(0)->kind, K::VirtualLaneMask);
  // The count remains in the phase data after the pass and includes the read from the other block.
  EXPECT_EQ(static_cast<SCOpndUseCount*>(c->GetDstOperand(0)->phaseData)->uses, 2u);
}

}  // namespace
}  // namespace orv::sc::testing
