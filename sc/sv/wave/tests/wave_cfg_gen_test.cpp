// Wave control-flow generation, shape by shape: the entry's inputs and EXEC
// definition, divergent and uniform ifs, loop breaks and continues, jump
// tables (run in the wave-form runner, huge and repeated case values
// included), the pixel live mask and kills, whole-quad blocks, subroutine
// calls, geometry emits; and the wave-form check itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/sv/sc_listing.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sc_program_builder.h"
#include "sc/sv/tests/sc_wave_interpreter.h"
#include "sc/sv/wave/wave_cfg_gen.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;
using K = SCOperandKind;

// Comparing a whole block's opcodes in order also catches extra instructions, which a search for
// single ones would let pass.
std::vector<O> Opcodes(const SCBlock* b) {
  std::vector<O> out;
  for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) out.push_back(i->opcode);
  return out;
}

// Returns the first match in block order, or null when the opcode does not occur, which some tests
// use to check that an instruction is gone.
SCInst* Find(const SCBlock* b, O opcode) {
  for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) {
    if (i->opcode == opcode) return i;
  }
  return nullptr;
}

// Takes the target from source 0, where branches and calls keep their label. A null instruction or
// a source of another kind gives null, so a comparison with the expected block fails without a
// crash.
SCBlock* LabelOf(const SCInst* i) {
  const SCOperand* s = i ? i->GetSrcOperand(0) : nullptr;
  return s && s->kind == K::Label ? s->block : nullptr;
}

void Lower(ProgramBuilder& p) {
  p.f.compiler.scCfg = p.cfg;
  // The wave edges must be collected before the pass runs, because the validator compares the
  // lowered program with the edges it had earlier.
  const auto edges = SCCollectWaveEdges(p.cfg);
  SCWaveCFGen(p.f.C()).Run();
  std::string problem;
  // A failing ASSERT leaves only this helper. The calling test goes on, so its own checks may
  // report further failures after this one.
  ASSERT_TRUE(SCValidateWaveForm(p.cfg, edges, &problem)) << problem << "\n" << SCListProgram(p.cfg);
}

// Replaces the divergent test ending `header` by a uniform one.
void MakeUniform(ProgramBuilder& p, SCBlock* header) {
  SCInst* old = SCBlockLastControlFlowInst(header);
  // The old test goes before the new one is appended, so the header still ends in a single test.
  // The blocks and edges built around it are not touched here.
  SCBlockUnlink(old);
  auto* test = static_cast<SCInstInternalCF*>(p.f.New(O::if_wv_f32));
  test->SetSrcOperand(0, ProgramBuilder::D(p.laneFloat), p.f.C());
  test->SetSrcFloat(1, 30.0f, p.f.C());
  test->condition = static_cast<int32_t>(SCCondition::Gt);
  SCBlockAppend(header, test);
}

TEST(SCWaveCFGen, EntryInputsLeadAndExecIsDefinedOnce) {
  // The builder's entry has an input and no EXEC definition.
  ProgramBuilder plain;
  plain.Export(0, {ProgramBuilder::D(plain.laneFloat)});
  plain.Finish();
  Lower(plain);
  // The lowering has to supply the missing EXEC input, and it must come before the input the
  // builder already placed.
  SCInst* first = plain.cfg->GetMainEntryBlock()->FirstInst();
  EXPECT_EQ(first->opcode, O::sys_input);
  EXPECT_EQ(first->GetDstOperand(0)->kind, K::Exec);

  // Inputs interleaved with ordinary instructions, EXEC given.
  ProgramBuilder p;
  SCBlock* entry = p.cfg->GetMainEntryBlock();
  SCInst* a = p.Emit(p.f.Def(K::VirtualVector, O::v_mov_b32));
  a->SetSrcImmed(0, 1, p.f.C());
  SCInst* in = p.Emit(p.f.Def(K::VirtualVector, O::init_opnd));
  SCInst* b = p.Emit(p.f.Def(K::VirtualVector, O::v_mov_b32));
  b->SetSrcImmed(0, 2, p.f.C());
  // EXEC is defined last on purpose, behind both moves, so the lowering has to bring it forward
  // and must not add a second definition.
  SCInst* exec = p.f.New(O::sys_input);
  exec->SetDstReg(p.f.C(), 0, K::Exec, 0, 8);
  p.Emit(exec);
  p.Export(0, {ProgramBuilder::D(a), ProgramBuilder::D(b), ProgramBuilder::D(in)});
  p.Finish();
  Lower(p);
  // The inputs move to the front and both groups keep their own order: the builder's input, in and
  // exec, then the conversion and the two moves. One sys_input in the list shows that EXEC was not
  // defined again.
  EXPECT_EQ(Opcodes(entry), (std::vector<O>{O::init_opnd, O::init_opnd, O::sys_input, O::v_cvt_f32_i32,
                                            O::v_mov_b32, O::v_mov_b32, O::exp, O::s_endpgm}));
  // Three inputs lead, so the conversion is the fourth instruction and the first move the fifth.
  // The opcode list alone could not tell a from b.
  EXPECT_EQ(SCBlock::Next(SCBlock::Next(SCBlock::Next(entry->FirstInst()))), p.laneFloat);
  EXPECT_EQ(SCBlock::Next(SCBlock::Next(SCBlock::Next(SCBlock::Next(entry->FirstInst())))), a);
}

TEST(SCWaveCFGen, DivergentIfWithoutElseStillGetsItsElseBlock) {
  ProgramBuilder p;
  SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, ProgramBuilder::D(p.laneFloat), 20.0f);
  SCBlock* header = nullptr;
  // Inside the callback p.cur is the then block, so its first predecessor is the block that holds
  // the test.
  p.IfElse(ProgramBuilder::D(m), [&] { header = SCBlockPredecessor(p.cur, 0); }, [] {});
  SCBlock* join = p.lastJoin;
  p.Finish();
  Lower(p);
  SCBlock* n = SCBlockSuccessor(header, 1);
  // The header keeps a copy of EXEC, narrows EXEC by the mask and jumps to the else block when no
  // lane is left.
  EXPECT_EQ(Opcodes(header), (std::vector<O>{O::s_mov_b64, O::s_and_b64, O::s_cbranch_execz}));
  EXPECT_EQ(LabelOf(header->LastInst()), n);
  // Although the else side has no code of its own, the block must exist: EXEC is switched from the
  // then lanes to the others here, and the join is taken directly if there are none.
  ASSERT_EQ(Opcodes(n), (std::vector<O>{O::s_andn2_b64, O::s_cbranch_execz}));
  EXPECT_EQ(n->FirstInst()->GetDstOperand(0)->kind, K::Exec);
  EXPECT_EQ(LabelOf(n->LastInst()), join);
  // The join puts EXEC back first, so the code after the if runs for the lanes that entered it.
  EXPECT_EQ(join->FirstInst()->opcode, O::s_mov_b64);
  EXPECT_EQ(join->FirstInst()->GetDstOperand(0)->kind, K::Exec);
  // The then block runs on into N: a wave edge, which liveness follows.
  EXPECT_TRUE(SCBlockHasWaveEdge(SCBlockSuccessor(header, 0), n));
}

TEST(SCWaveCFGen, UniformIfBranchesToItsJoinEvenWhenItWouldFallThrough) {
  ProgramBuilder p;
  SCBlock *header = nullptr, *thenBlock = nullptr;
  p.IfElseUniform(
      ProgramBuilder::D(p.laneFloat), SCCondition::Gt, 30.0f,
      [&] {
        thenBlock = p.cur;
        header = SCBlockPredecessor(p.cur, 0);
      },
      [] {});
  SCBlock* join = p.lastJoin;
  p.Finish();
  Lower(p);
  // The float immediate reaches the vector compare through a vector move.
  EXPECT_EQ(Opcodes(header), (std::vector<O>{O::v_mov_b32, O::v_cmp_f32, O::s_cbranch_vccz}));
  // The compare writes VCC itself because s_cbranch_vccz tests that register. The branch is taken
  // when VCC is zero, that is, when the test holds for no lane.
  EXPECT_EQ(Find(header, O::v_cmp_f32)->GetDstOperand(0)->kind, K::Vcc);
  EXPECT_EQ(LabelOf(header->LastInst()), SCBlockSuccessor(header, 1));
  // The then block was empty, so the explicit branch to the join is the only instruction in it.
  ASSERT_EQ(Opcodes(thenBlock), (std::vector<O>{O::s_branch}));
  EXPECT_EQ(LabelOf(thenBlock->LastInst()), join);
}

// Each row builds the same counted loop and varies only how lanes leave it. The uniform row needs
// plain branches, while the divergent rows need masks that are set up before the loop and read at
// the break, the footer and the exit.
TEST(SCWaveCFGen, LoopBreaksAndContinues) {
  struct Row {
    const char* name;
    bool uniformBreak;
    bool withContinue;
  };
  static constexpr Row kRows[] = {
      {"uniform break", true, false},
      {"divergent break", false, false},
      {"divergent break and continue", false, true},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    ProgramBuilder p;
    std::vector<SCOperand*> carried{ProgramBuilder::D(p.laneFloat)};
    SCBlock *breakHeader = nullptr, *breakBlock = nullptr, *pre = nullptr;
    ProgramBuilder::Loop loop = p.CountedLoop(4, &carried, [&] {
      // At the start of the body the first predecessor is the loop header, and the header's first
      // predecessor is the preheader. This has to be read here, before p.cur moves on.
      pre = SCBlockPredecessor(SCBlockPredecessor(p.cur, 0), 0);
      if (row.withContinue) {
        SCInst* c = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, carried[0], 10.0f);
        // The false argument makes this leave a continue, while the later call passes true for a
        // break.
        p.LeaveIf(ProgramBuilder::D(c), &carried, false, [] {});
      }
      SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Gt, carried[0], 40.0f);
      p.LeaveIf(ProgramBuilder::D(m), &carried, true, [&] {
        breakBlock = p.cur;
        breakHeader = SCBlockPredecessor(p.cur, 0);
      });
      // Reads carried[0] again at this point, because LeaveIf was given the vector by pointer and
      // may have put another value in it.
      carried[0] = ProgramBuilder::D(p.Vec(O::v_add_f32, {carried[0], nullptr}, {9.0f}));
    });
    p.Export(0, carried);
    p.Finish();
    // LeaveIf builds the divergent form, so the uniform row exchanges the test after the program
    // is finished and before it is lowered.
    if (row.uniformBreak) MakeUniform(p, breakHeader);
    SCBlock* footer = loop.loop->footer;
    // The preheader is the entry, which also gains the EXEC input.
    const uint32_t preheaderInsts = static_cast<uint32_t>(Opcodes(pre).size()) + 1;
    Lower(p);
    // When all lanes leave together EXEC need not change, so the break is an ordinary s_branch and
    // the preheader gains only its EXEC input. The mask checks below do not apply to this row.
    if (row.uniformBreak) {
      ASSERT_EQ(breakBlock->LastInst()->opcode, O::s_branch);
      EXPECT_EQ(LabelOf(breakBlock->LastInst()), loop.exit);
      EXPECT_EQ(Opcodes(pre).size(), preheaderInsts);
      continue;
    }
    // The loop's EXEC save and break mask come before it; the exit restores.
    ASSERT_EQ(Opcodes(pre).size(), preheaderInsts + 2);
    SCInst* brk = pre->LastInst();
    // The order in the preheader is fixed: the EXEC save comes first and the break mask last, so
    // the save is found one step back from the end.
    SCInst* entrySave = static_cast<SCInst*>(brk->previous);
    EXPECT_EQ(brk->opcode, O::s_mov_b64);
    EXPECT_EQ(entrySave->opcode, O::s_mov_b64);
    SCInst* restore = SCBlockFirstNonPhi(loop.exit);
    EXPECT_EQ(restore->GetDstOperand(0)->kind, K::Exec);
    // Compares the operand records themselves, so an exit that restored EXEC from the break mask
    // would fail even though both are lane masks.
    EXPECT_EQ(restore->GetSrcOperand(0), entrySave->GetDstOperand(0));
    SCInst* br = breakBlock->LastInst();
    ASSERT_EQ(br->opcode, O::break_);
    EXPECT_EQ(LabelOf(br), loop.exit);
    // A divergent break names the exit in source 0 and the loop's break mask in source 1.
    EXPECT_EQ(br->GetSrcOperand(1), brk->GetDstOperand(0));
    SCInst* back = footer->LastInst();
    ASSERT_EQ(back->opcode, O::s_branch);
    EXPECT_EQ(LabelOf(back), loop.header);
    // The back branch carries the break mask as a second source too, which makes the footer a
    // reader of it.
    EXPECT_EQ(back->GetSrcOperand(1), brk->GetDstOperand(0));
    if (row.withContinue) {
      // With both masks the footer restores EXEC from the break mask.
      SCInst* footerRestore = SCBlockFirstNonPhi(footer);
      EXPECT_EQ(footerRestore->GetDstOperand(0)->kind, K::Exec);
      EXPECT_EQ(footerRestore->GetSrcOperand(0), brk->GetDstOperand(0));
    }
  }
}

// H ends with tabjmp on a scalar selector; case block j exports j.
struct JumpTable {
  ProgramBuilder p;
  JumpTableRegion* table = nullptr;
  SCBlock* header = nullptr;
  SCInst* selector = nullptr;

  explicit JumpTable(const std::vector<int32_t>& cases) {
    header = p.cfg->NewBlock();
    // The exit is still null here. It is filled in once the case blocks exist.
    table = ArenaMake<JumpTableRegion>(p.arena, header, nullptr);
    table->parent = p.main;
    header->region = table;
    SCBlockAddEdge(p.cur, header);
    p.cur = header;
    // The selector is a move of an immediate, so that Run can patch the value in the lowered
    // program and try many selectors on one table.
    selector = p.Scalar(O::s_mov_b32, nullptr, 0);
    SCInst* tab = p.f.New(O::tabjmp);
    tab->SetSrcOperand(0, ProgramBuilder::D(selector), p.f.C());
    p.Emit(tab);
    std::vector<SCBlock*> targets;
    for (size_t j = 0; j < cases.size(); ++j) {
      SCBlock* c = p.Block(table);
      SCBlockAddEdge(header, c);
      // Case value j has to go with the header's j-th edge, so each edge is added in the same step
      // as its value.
      table->SetCase(static_cast<uint32_t>(j), cases[j]);
      p.cur = c;
      SCInst* v = p.Emit(p.f.Def(K::VirtualVector, O::v_mov_b32));
      v->SetSrcImmed(0, static_cast<uint32_t>(j), p.f.C());
      // Each case exports its own index, which lets the exported word tell which block ran.
      p.Export(0, {ProgramBuilder::D(v)});
      targets.push_back(c);
    }
    SCBlock* x = p.Block(table);
    table->exit = x;
    for (SCBlock* c : targets) SCBlockAddEdge(c, x);
    // The code after the table belongs to the main function again, so the new block is made in
    // that region and not in the table's.
    p.cur = p.Block(p.main);
    SCBlockAddEdge(x, p.cur);
    p.Finish();
  }

  // The case block the wave runs for a selector value.
  uint32_t Run(int32_t value) {
    // Changes the program in place. The value stays until the next call, which writes its own
    // before running.
    selector->GetSrcOperand(0)->valueLow = static_cast<uint32_t>(value);
    SCWaveInterpreter run(p.cfg);
    LaneWords lanes{};
    run.SetInput(p.laneInput->GetDstOperand(0), lanes);
    EXPECT_TRUE(run.RunWave()) << run.Error() << "\n" << SCListProgram(p.cfg);
    const auto& e = run.Exports();
    // One exported word is enough, since a scalar selector sends the whole wave to one case block.
    // With no export the answer is ~0u, which is no case index in these tests.
    return e.empty() ? ~0u : e.begin()->second.values[0][0];
  }
};

TEST(SCWaveCFGen, JumpTablesMapTheirCasesDirectly) {
  struct Row {
    std::vector<int32_t> cases;
    std::vector<std::pair<int32_t, uint32_t>> runs;  // selector -> case block run
  };
  // A selector that matches no case runs the last case block: 3 runs case 0 of {7}, 9 runs case 2
  // of {0, 1, 2}, and 0 runs case 3 of the last row.
  const Row rows[] = {
      {{7}, {{7, 0}, {3, 0}}},
      {{0, 1, 2}, {{0, 0}, {1, 1}, {2, 2}, {9, 2}}},
      // Values far outside any array: negative, the largest, repeated (the
      // later case with an equal value wins).
      {{-5, 0x7fffffff, -5, 4}, {{-5, 2}, {0x7fffffff, 1}, {4, 3}, {0, 3}}},
  };
  for (const Row& row : rows) {
    JumpTable t(row.cases);
    Lower(t.p);
    const size_t n = row.cases.size();
    // A chain of n blocks after the header: n - 1 compare-and-branch, one s_branch.
    SCBlock* d = SCBlockNextInList(t.header);
    // For three cases the chain is two compare-and-branch blocks and one s_branch. For the single
    // case {7} it is the s_branch alone, with nothing compared.
    for (size_t j = 0; j < n; ++j, d = SCBlockNextInList(d)) {
      ASSERT_EQ(d->region, t.table);
      const std::vector<O> expected =
          j + 1 < n ? std::vector<O>{O::s_cmp_u32, O::s_cbranch_scc1} : std::vector<O>{O::s_branch};
      EXPECT_EQ(Opcodes(d), expected) << "case " << j;
    }
    EXPECT_EQ(Find(t.header, O::tabjmp), nullptr);
    for (const auto& [value, expected] : row.runs) EXPECT_EQ(t.Run(value), expected) << "selector " << value;
  }
}

TEST(SCWaveCFGen, LargeJumpTableWithSpreadAndRepeatedValues) {
  // A thousand cases spread over the whole value range, every tenth one
  // repeating an earlier value.
  std::vector<int32_t> cases;
  // The largest product is 998 * 2147483 = 2143188034, which still fits int32_t. Cases ending in 9
  // repeat the value five places back, so case 9 has that of case 4 and case 19 that of case 14.
  for (int32_t j = 0; j < 1000; ++j) cases.push_back(j % 10 == 9 ? (j - 5) * 2147483 : j * 2147483);
  // Index 1000, the last case, so it is also where a selector without a match would end up.
  cases.push_back(INT32_MIN);
  JumpTable t(cases);
  Lower(t.p);
  EXPECT_EQ(t.Run(INT32_MIN), 1000u);
  // Only values of cases ending in 4 are repeated, so 3 * 2147483 belongs to case 3 alone.
  EXPECT_EQ(t.Run(3 * 2147483), 3u);
  // 4 * 2147483 is case 4 and, later, case 9's value: the later one wins.
  EXPECT_EQ(t.Run(4 * 2147483), 9u);
}

// A pixel shader entry with the live-mask input, two stores reading it and
// an ALU instruction after them.
struct PixelStores {
  ProgramBuilder p;
  SCInst* live = nullptr;
  SCInst* stores[2] = {};
  SCInst* after = nullptr;

  PixelStores(bool derivatives, bool discard) {
    auto* ps = static_cast<SCShaderInfoPS*>(MakeSCShaderInfo(p.f.C(), kSCStagePixel));
    ps->derivatives = derivatives;
    ps->discard = discard;
    live = p.Emit(p.f.Def(K::LiveMask, O::init_opnd));
    // The live mask holds one bit per lane, 64 in all, hence 8 bytes.
    live->GetDstOperand(0)->size = 8;
    // Two stores in a row let a test check that one switch to the exact mask covers both.
    for (SCInst*& s : stores) {
      s = p.f.New(O::buffer_store_dword);
      s->SetSrcOperand(0, ProgramBuilder::D(p.laneInput), p.f.C());
      // The live mask is an extra source that only the lowering uses. It is gone afterwards, which
      // the tests see as a source count of 1.
      s->SetSrcOperand(1, ProgramBuilder::D(live), p.f.C());
      p.Emit(s);
    }
    after = p.Vec(O::v_add_f32, {ProgramBuilder::D(p.laneFloat), nullptr}, {1.0f});
    p.Export(0, {ProgramBuilder::D(after)});
    p.Finish();
  }
};

TEST(SCWaveCFGen, PixelStoresRunUnderTheExactLiveMask) {
  PixelStores s(true, false);
  Lower(s.p);
  // The live mask is EXEC at entry, then whole-quad mode.
  SCBlock* entry = s.p.cfg->GetMainEntryBlock();
  SCInst* copy = Find(entry, O::s_mov_b64);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDstOperand(0)->kind, K::LiveMask);
  // s_wqm_b64 fills every quad that has a lane set, for example 0100 becomes 1111. The copy must
  // therefore be taken before it, while EXEC still holds the exact lanes.
  EXPECT_EQ(SCBlock::Next(copy)->opcode, O::s_wqm_b64);
  SCInst* exact = static_cast<SCInst*>(s.stores[0]->previous);
  ASSERT_EQ(exact->opcode, O::s_and_b64);
  EXPECT_EQ(exact->GetDstOperand(0)->kind, K::Exec);
  // The stores run under EXEC ANDed with the copy taken at entry, so the helper lanes added by
  // whole-quad mode write nothing.
  EXPECT_EQ(exact->GetSrcOperand(1), copy->GetDstOperand(0));
  EXPECT_EQ(SCBlock::Next(s.stores[0]), s.stores[1]);
  // Whole-quad mode comes back straight after the last store, ahead of the ALU instruction that
  // follows.
  EXPECT_EQ(SCBlock::Next(s.stores[1])->opcode, O::s_wqm_b64);
  EXPECT_EQ(SCBlock::Next(SCBlock::Next(s.stores[1])), s.after);
  for (SCInst* st : s.stores) EXPECT_EQ(st->SrcCount(), 1u);
}

TEST(SCWaveCFGen, PixelShaderWithoutDerivativesOrDiscardDropsTheLiveMask) {
  PixelStores s(false, false);
  Lower(s.p);
  SCBlock* entry = s.p.cfg->GetMainEntryBlock();
  // With neither flag set there is no whole-quad mode to leave, so no copy of EXEC is needed. The
  // stores still lose their live mask source.
  EXPECT_EQ(Find(entry, O::s_mov_b64), nullptr);
  EXPECT_EQ(Find(entry, O::s_wqm_b64), nullptr);
  for (SCInst* st : s.stores) EXPECT_EQ(st->SrcCount(), 1u);
}

TEST(SCWaveCFGen, KillOfClearLanesBecomesAKillOfTheirMask) {
  ProgramBuilder p;
  static_cast<SCShaderInfoPS*>(MakeSCShaderInfo(p.f.C(), kSCStagePixel))->discard = 1;
  SCInst* keep = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, ProgramBuilder::D(p.laneFloat), 8.0f);
  SCInst* kill = p.f.New(O::killz);
  kill->SetSrcOperand(0, ProgramBuilder::D(keep), p.f.C());
  p.Emit(kill);
  p.Finish();
  Lower(p);
  // The same instruction is changed in place, from killing lanes whose bit is clear to killing
  // lanes whose bit is set.
  EXPECT_EQ(kill->opcode, O::killnz);
  const SCInst* dropped = static_cast<const SCInst*>(kill->previous);
  // The new mask is EXEC without the kept lanes. With EXEC 1111 and keep 0101 it is 1010, so lanes
  // that were already off are not killed again.
  ASSERT_EQ(dropped->opcode, O::s_andn2_b64);
  EXPECT_EQ(dropped->GetSrcOperand(0)->kind, K::Exec);
  EXPECT_EQ(dropped->GetSrcOperand(1), ProgramBuilder::D(keep));
  EXPECT_EQ(kill->GetSrcOperand(0), dropped->GetDstOperand(0));
}

TEST(SCWaveCFGen, WholeQuadBlocksAreBracketed) {
  ProgramBuilder p;
  SCBlock* quad = p.Block(p.main);
  SCBlockAddEdge(p.cur, quad);
  p.cur = quad;
  p.Vec(O::v_add_f32, {ProgramBuilder::D(p.laneFloat), nullptr}, {1.0f});
  // The block is marked after its code is built. Its neighbours are left unmarked, so the bracket
  // has to stay within this block.
  quad->flags |= kSCBlockHasBody;
  SCBlock* last = p.Block(p.main);
  SCBlockAddEdge(quad, last);
  p.cur = last;
  p.Finish();
  Lower(p);
  // EXEC is saved, widened to whole quads for the add and put back at the end, so the next block
  // starts with the lanes this one was given.
  ASSERT_EQ(Opcodes(quad), (std::vector<O>{O::s_mov_b64, O::s_wqm_b64, O::v_add_f32, O::s_mov_b64}));
  const SCInst* save = quad->FirstInst();
  EXPECT_EQ(save->GetSrcOperand(0)->kind, K::Exec);
  EXPECT_EQ(quad->LastInst()->GetDstOperand(0)->kind, K::Exec);
  EXPECT_EQ(quad->LastInst()->GetSrcOperand(0), save->GetDstOperand(0));
}

TEST(SCWaveCFGen, SubroutinesGetCallsAndReturns) {
  for (const uint32_t sites : {0u, 1u, 2u}) {
    SCOPED_TRACE(sites);
    ProgramBuilder p;
    // Both caller blocks exist in every round, and sites only decides how many of them call.
    std::vector<SCBlock*> callers{p.cur};
    SCBlock* second = p.Block(p.main);
    SCBlockAddEdge(p.cur, second);
    p.cur = second;
    callers.push_back(second);
    p.Finish();
    SCBlock* entry = p.cfg->NewBlock();
    // The subroutine is a single block that serves as entry and exit, so the phi and the return
    // both end up in it.
    auto* sub = ArenaMake<FuncRegion>(p.arena, entry, entry);
    p.cfg->regions.PushBack(sub);
    entry->region = sub;
    for (uint32_t i = 0; i < sites; ++i) SCBlockSetCallTarget(callers[i], sub, -1);
    Lower(p);
    if (sites == 0) {
      // Without a caller there is no return address to read, so the block stays empty.
      EXPECT_EQ(entry->FirstInst(), nullptr);
      continue;
    }
    SCInst* ret = entry->LastInst();
    ASSERT_EQ(ret->opcode, O::ret);
    std::vector<SCOperand*> links;
    for (uint32_t i = 0; i < sites; ++i) {
      SCInst* call = Find(callers[i], O::call);
      ASSERT_NE(call, nullptr);
      EXPECT_EQ(LabelOf(call), entry);
      EXPECT_EQ(call->GetDstOperand(0)->kind, K::VirtualScalar);
      // The link is a 64-bit return address, held in a scalar of 8 bytes.
      EXPECT_EQ(call->GetDstOperand(0)->size, 8);
      links.push_back(call->GetDstOperand(0));
    }
    if (sites == 1) {
      // One caller needs no phi: the return reads that call's link directly.
      EXPECT_EQ(ret->GetSrcOperand(0), links[0]);
      continue;
    }
    // Several callers: the return address is a phi of their links.
    SCInst* phi = entry->FirstInst();
    ASSERT_EQ(phi->opcode, O::phi);
    EXPECT_EQ(ret->GetSrcOperand(0), phi->GetDstOperand(0));
    // Source i must be caller i's link, in the order the call targets were set. Swapped links
    // would return to the wrong caller.
    for (uint32_t i = 0; i < sites; ++i) EXPECT_EQ(phi->GetSrcOperand(i), links[i]);
  }
}

TEST(SCWaveCFGen, GeometryEmitMasks) {
  for (const bool allOnes : {true, false}) {
    ProgramBuilder p;
    MakeSCShaderInfo(p.f.C(), kSCStageGeometry);
    SCInst* mask = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, ProgramBuilder::D(p.laneFloat), 8.0f);
    auto* emit = p.f.NewAs<SCInstScalarOppMisc>(O::s_sendmsg);
    emit->messageKind = 2;
    emit->SetSrcImmed(0, 0, p.f.C());
    emit->SetSrcImmed(1, 0, p.f.C());
    if (allOnes) {
      // Both halves are ~0u, so the mask selects every lane and EXEC has no need to change.
      emit->SetSrcImmed64(2, ~0u, ~0u, p.f.C());
    } else {
      emit->SetSrcOperand(2, ProgramBuilder::D(mask), p.f.C());
    }
    p.Emit(emit);
    p.Finish();
    Lower(p);
    // The lane mask source is removed in both rounds, whether or not it led to EXEC code.
    EXPECT_EQ(emit->SrcCount(), 2u);
    const SCInst* before = static_cast<const SCInst*>(emit->previous);
    if (allOnes) {
      EXPECT_NE(before->opcode, O::s_and_saveexec_b64);
      continue;
    }
    // s_and_saveexec_b64 copies the old EXEC to its destination and ANDs EXEC with the mask, so
    // the message covers only the chosen lanes. The move after it must read that same copy.
    ASSERT_EQ(before->opcode, O::s_and_saveexec_b64);
    EXPECT_EQ(before->GetSrcOperand(0), ProgramBuilder::D(mask));
    const SCInst* restore = SCBlock::Next(emit);
    EXPECT_EQ(restore->opcode, O::s_mov_b64);
    EXPECT_EQ(restore->GetDstOperand(0)->kind, K::Exec);
    EXPECT_EQ(restore->GetSrcOperand(0), before->GetDstOperand(0));
  }
}

TEST(SCWaveCFGen, MalformedRegionTreesAreLoweredWithoutHarm) {
  struct Row {
    const char* name;
    void (*spoil)(ProgramBuilder& p, ProgramBuilder::Loop& loop, SCBlock* ifHeader, SCBlock* breakBlock);
  };
  static const Row kRows[] = {
      {"if header without its test",
       [](ProgramBuilder&, ProgramBuilder::Loop&, SCBlock* h, SCBlock*) { SCBlockUnlink(SCBlockLastControlFlowInst(h)); }},
      {"loop without footer",
       [](ProgramBuilder&, ProgramBuilder::Loop& l, SCBlock*, SCBlock*) { l.loop->footer = nullptr; }},
      {"loop without exit", [](ProgramBuilder&, ProgramBuilder::Loop& l, SCBlock*, SCBlock*) { l.loop->exit = nullptr; }},
      {"if with a break without footer",
       [](ProgramBuilder&, ProgramBuilder::Loop&, SCBlock*, SCBlock* b) {
         // The break block built by LeaveIf lies in an IfWithBreak region, which is what this cast
         // relies on.
         static_cast<IfWithBreak*>(b->region)->footer = nullptr;
       }},
      {"break block outside its region",
       [](ProgramBuilder& p, ProgramBuilder::Loop&, SCBlock*, SCBlock* b) { b->region = p.main; }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    ProgramBuilder p;
    std::vector<SCOperand*> carried{ProgramBuilder::D(p.laneFloat)};
    SCBlock *ifHeader = nullptr, *breakBlock = nullptr;
    // The body holds an if and a break on the same mask, so each row finds the structure it wants
    // to spoil in one program.
    ProgramBuilder::Loop loop = p.CountedLoop(3, &carried, [&] {
      SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, carried[0], 20.0f);
      p.IfElse(ProgramBuilder::D(m), [&] { ifHeader = SCBlockPredecessor(p.cur, 0); }, [] {});
      p.LeaveIf(ProgramBuilder::D(m), &carried, true, [&] { breakBlock = p.cur; });
    });
    p.Export(0, carried);
    p.Finish();
    // The damage is done after the program is complete and before the pass sees it.
    row.spoil(p, loop, ifHeader, breakBlock);
    p.f.compiler.scCfg = p.cfg;
    // Lower is not used, as its validation is not what these rows are about. They ask only that
    // the pass returns and leaves code in the entry block.
    SCWaveCFGen(p.f.C()).Run();
    EXPECT_NE(p.cfg->GetMainEntryBlock()->FirstInst(), nullptr);
  }
}

TEST(SCValidateWaveForm, RejectsStructuredBranchesAndLostWaveEdges) {
  ProgramBuilder p;
  SCInst* m = p.LaneMask(O::v_cmp_f32, SCCondition::Lt, ProgramBuilder::D(p.laneFloat), 20.0f);
  p.IfElse(ProgramBuilder::D(m), [] {}, [] {});
  p.Finish();
  std::string problem;
  // Before lowering, the if still ends in its structured test. The edge list is empty, so this
  // failure can only come from the program's own form.
  EXPECT_FALSE(SCValidateWaveForm(p.cfg, {}, &problem));
  EXPECT_NE(problem.find("structured pseudo-branch"), std::string::npos) << problem;
  Lower(p);
  auto edges = SCCollectWaveEdges(p.cfg);
  ASSERT_FALSE(edges.empty());
  EXPECT_TRUE(SCValidateWaveForm(p.cfg, edges, &problem)) << problem;
  // A wave edge the earlier program had and this one lacks.
  edges.emplace_back(edges[0].second, edges[0].first);
  EXPECT_FALSE(SCValidateWaveForm(p.cfg, edges, &problem));
  EXPECT_NE(problem.find("was removed"), std::string::npos) << problem;
}

}  // namespace
}  // namespace orv::sc::testing
