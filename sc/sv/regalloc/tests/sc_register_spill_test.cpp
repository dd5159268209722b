// Spilling on small programs, each allocated, checked (program check after
// allocation, the allocation checker) and run before and after in the wave
// runner: scalars to lanes and vectors to scratch, recomputed immediates,
// scratch offsets past the offset field, a value read in three blocks, large
// loads under option 58, budgets that hold nothing ending in code 3, and deep
// nesting (saved masks to lanes).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "sc/core/tests/test_chip.h"
#include "sc/sv/regalloc/tests/sc_regalloc_fixture.h"
#include "sc/sv/sc_inst_classes.h"
#include "sc/sv/sc_validate.h"
#include "sc/sv/shader_info.h"
#include "sc/sv/tests/sc_wave_interpreter.h"

namespace orv::sc::testing {
namespace {

using O = SCOpcode;
using K = SCOperandKind;

SCOperand* Dst(SCInst* i) { return i->GetDstOperand(0); }

template <class F>
void ForEachSpillInst(SCCFG* cfg, F f) {
  for (DListNode* n = cfg->blocks.head.next; n != cfg->blocks.End(); n = n->next) {
    for (SCInst* i = static_cast<SCBlock*>(n)->FirstInst(); i; i = SCBlock::Next(i)) f(i);
  }
}

int32_t CountOp(SCCFG* cfg, O op) {
  int32_t count = 0;
  ForEachSpillInst(cfg, [&](SCInst* i) { count += i->opcode == op; });
  return count;
}

int32_t CountOpIn(SCBlock* b, O op) {
  int32_t count = 0;
  for (SCInst* i = b->FirstInst(); i; i = SCBlock::Next(i)) count += i->opcode == op;
  return count;
}

LaneWords SpillLanes() {
  LaneWords lanes{};
  for (int l = 0; l < kWaveLanes; ++l) lanes[static_cast<size_t>(l)] = static_cast<uint64_t>(l * 3 + 1);
  return lanes;
}

// Runs the program before allocation, allocates, checks it and runs it on
// register files; the exports must agree.
AllocationResult AllocateAndCompare(ProgramBuilder& p, uint32_t scalars, uint32_t vectors, const std::string& what,
                                    const std::function<void(SCWaveInterpreter&)>& moreInputs = {}) {
  static constexpr uint64_t kMasks[] = {~0ull, 0x00F0F0F00000FF01ull};
  LowerToWaveForm(p);
  const std::string before = SCListProgram(p.cfg);
  std::vector<std::map<SCExportKey, SCExportLanes>> expected;
  for (const uint64_t exec : kMasks) {
    SCWaveInterpreter run(p.cfg, exec);
    run.SetInput(p.laneInput->GetDstOperand(0), SpillLanes());
    if (moreInputs) moreInputs(run);
    EXPECT_TRUE(run.RunWave()) << what << ": " << run.Error();
    expected.push_back(run.Exports());
  }
  const AllocationResult r = Allocate(p.f, p.cfg, scalars, vectors);
  if (r.status != 0) return r;
  const std::string after = SCListProgram(p.cfg);
  std::string problem;
  EXPECT_TRUE(SCValidatePostAllocation(p.cfg, &problem)) << what << ": " << problem << "\n" << after;
  AllocationChecker checker(p.cfg);
  EXPECT_TRUE(checker.Check(&problem)) << what << ": " << problem << "\n" << before << "\n" << after;
  for (size_t k = 0; k < std::size(kMasks); ++k) {
    SCWaveInterpreter run(p.cfg, kMasks[k]);
    run.UsePhysicalFiles();
    run.SetInput(p.laneInput->GetDstOperand(0), SpillLanes());
    if (moreInputs) moreInputs(run);
    EXPECT_TRUE(run.RunWave()) << what << ": " << run.Error() << "\n" << after;
    EXPECT_TRUE(run.Exports() == expected[k]) << what << "\n" << before << "\n" << after;
  }
  ForEachSpillInst(p.cfg, [&](SCInst* i) {
    for (uint32_t d = 0; d < i->DstCount(); ++d) {
      const SCOperand* r2 = i->GetDstOperand(d);
      if (!r2) continue;
      const int32_t last = r2->number + (r2->size + 3) / 4 - 1;
      if (r2->kind == K::Sgpr) {
        EXPECT_LT(last, static_cast<int32_t>(scalars)) << what;
      }
      if (r2->kind == K::Vgpr) {
        EXPECT_LT(last, static_cast<int32_t>(vectors)) << what;
      }
    }
  });
  return r;
}

// `count` values live at once, summed at the end and exported: scalars made
// by immediate moves, or vectors made from the lane value.
void BuildValuePressure(ProgramBuilder& p, bool scalar, int32_t count) {
  std::vector<SCOperand*> values;
  for (int32_t k = 0; k < count; ++k) {
    values.push_back(scalar ? Dst(p.Scalar(O::s_mov_b32, nullptr, 0x3f800000u + (static_cast<uint32_t>(k) << 18)))
                            : Dst(p.Vec(O::v_mul_f32, {Dst(p.laneFloat), nullptr}, {0.5f + static_cast<float>(k)})));
  }
  SCOperand* sum = Dst(p.laneFloat);
  for (SCOperand* v : values) sum = Dst(p.Vec(O::v_add_f32, {sum, v}));
  p.Export(0, {sum});
  p.Finish();
}

TEST(SCRegisterSpill, ClassesSpillWhereTheirBudgetIsPassed) {
  struct Row {
    const char* name;
    bool scalar;
    int32_t live;
    int32_t depth;  // the rematerialisation depth setting
    uint32_t scalars, vectors;
    O expected;     // spill code the program must hold
    O absent;       // and must not
  };
  static const Row kRows[] = {
      {"scalars to lanes", true, 12, -1, 5, 32, O::v_readlane_b32, O::buffer_store_dword},
      {"immediate moves recomputed", true, 12, 2, 5, 32, O::s_mov_b32, O::v_writelane_b32},
      {"vectors to scratch", false, 12, 2, 104, 6, O::buffer_load_dword, O::v_writelane_b32},
      {"vectors at a third of the need", false, 12, 2, 104, 4, O::buffer_store_dword, O::v_readlane_b32},
  };
  for (const Row& row : kRows) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, true);
    p.f.C()->options.Setting(NumericSetting::RematerializationDepth) = row.depth;
    BuildValuePressure(p, row.scalar, row.live);
    const int32_t movesBefore = CountOp(p.cfg, O::s_mov_b32);
    const AllocationResult r = AllocateAndCompare(p, row.scalars, row.vectors, row.name);
    ASSERT_EQ(r.status, 0) << row.name;
    EXPECT_EQ(r.vectorSpilled, !row.scalar) << row.name;
    if (row.expected == O::s_mov_b32) {
      EXPECT_GT(CountOp(p.cfg, O::s_mov_b32), movesBefore) << row.name;
    } else {
      EXPECT_GT(CountOp(p.cfg, row.expected), 0) << row.name;
    }
    EXPECT_EQ(CountOp(p.cfg, row.absent), 0) << row.name;
  }
}

// Spilled scalars share vector registers, one lane each, handed out from
// lane 0 up; each reload reads the lane its value was written to.
TEST(SCRegisterSpill, ScalarSpillLanesShareARegisterLowestFirst) {
  ProgramBuilder p;
  SetOption(p.f.C(), Option::RegisterSpilling, true);
  p.f.C()->options.Setting(NumericSetting::RematerializationDepth) = -1;
  BuildValuePressure(p, true, 16);
  ASSERT_EQ(AllocateAndCompare(p, 5, 32, "lanes").status, 0);
  std::map<int32_t, std::set<uint32_t>> lanes;
  int32_t writes = 0;
  ForEachSpillInst(p.cfg, [&](SCInst* i) {
    if (i->opcode == O::v_writelane_b32) {
      ++writes;
      lanes[Dst(i)->number].insert(i->GetSrcOperand(1)->valueLow);
    }
    if (i->opcode == O::v_readlane_b32) {
      const SCInst* write = i->GetSrcOperand(0)->definer;
      ASSERT_EQ(write->opcode, O::v_writelane_b32);
      EXPECT_EQ(i->GetSrcOperand(1)->valueLow, write->GetSrcOperand(1)->valueLow);
    }
  });
  ASSERT_GT(writes, 2);
  EXPECT_LT(static_cast<int32_t>(lanes.size()), writes);
  for (const auto& [reg, used] : lanes) EXPECT_EQ(*used.begin(), 0u) << reg;
}

// With option 108 off the same programs end in code 3.
TEST(SCRegisterSpill, SpillingOffEndsInCode3) {
  for (const bool scalar : {true, false}) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, false);
    BuildValuePressure(p, scalar, 12);
    LowerToWaveForm(p);
    EXPECT_EQ(Allocate(p.f, p.cfg, scalar ? 5 : 104, scalar ? 32 : 6).status, kSCStatusOutOfRegisters);
  }
}

// A spill record of 1,023 dwords before the allocator's: its first spilled
// dword sits at byte 4092 (in the offset field), the next at 4096, which a
// v_mov_b32 puts into the last vector register.
TEST(SCRegisterSpill, ScratchOffsetsPastTheFieldGoThroughTheLastRegister) {
  ProgramBuilder p;
  SetOption(p.f.C(), Option::RegisterSpilling, true);
  p.f.compiler.scShaderInfo = MakeSCShaderInfo(p.f.C(), 0);
  p.f.compiler.scShaderInfo->AddScratchArray(1023, 1);
  BuildValuePressure(p, false, 12);
  const uint32_t vectors = 6;
  ASSERT_EQ(AllocateAndCompare(p, 104, vectors, "offsets").status, 0);
  bool inField = false, inRegister = false;
  ForEachSpillInst(p.cfg, [&](SCInst* i) {
    if (i->opcode != O::buffer_store_dword && i->opcode != O::buffer_load_dword) return;
    auto* m = static_cast<SCInstMemBuf*>(i);
    EXPECT_EQ(m->idxen, 0);
    if (!m->offen) {
      EXPECT_LT(m->offset, 4096);
      inField |= m->offset == 4092;
      return;
    }
    EXPECT_EQ(m->offset, 0);
    const SCOperand* address = i->GetSrcOperand(0);
    ASSERT_TRUE(address && address->kind == K::Vgpr && address->definer);
    EXPECT_EQ(address->number, static_cast<int32_t>(vectors) - 1);
    EXPECT_EQ(address->definer->opcode, O::v_mov_b32);
    const SCOperand* value = address->definer->GetSrcOperand(0);
    ASSERT_EQ(value->kind, K::Immediate);
    EXPECT_GE(value->valueLow, 4096u);
    inRegister |= value->valueLow == 4096u;
  });
  EXPECT_TRUE(inField);
  EXPECT_TRUE(inRegister);
  // The record after the client's counts the spilled dwords.
  SCShaderInfo* info = p.f.compiler.scShaderInfo;
  ASSERT_EQ(info->ScratchRecordCount(), 2u);
  EXPECT_EQ(info->ScratchRecordAt(1)->offsetDwords, 1023u);
  EXPECT_EQ(static_cast<int32_t>(info->ScratchRecordAt(1)->elementCount), CountOp(p.cfg, O::buffer_store_dword));
}

// A vector value made first and read in the then side, the else side and
// the block after the join, with pressure in between: one store, a reload
// in each reading block.
TEST(SCRegisterSpill, AValueReadInThreeBlocksIsStoredOnceAndReloadedInEach) {
  ProgramBuilder p;
  SetOption(p.f.C(), Option::RegisterSpilling, true);
  SCOperand* lane = Dst(p.laneFloat);
  SCInst* kept = p.Vec(O::v_mul_f32, {lane, nullptr}, {7.0f});
  std::vector<SCOperand*> values;
  for (int32_t k = 0; k < 6; ++k) values.push_back(Dst(p.Vec(O::v_mul_f32, {lane, nullptr}, {1.5f + static_cast<float>(k)})));
  SCOperand* sum = lane;
  for (SCOperand* v : values) sum = Dst(p.Vec(O::v_add_f32, {sum, v}));
  SCOperand* mask = Dst(p.LaneMask(O::v_cmp_f32, SCCondition::Gt, lane, 20.0f));
  SCBlock *thenBlock = nullptr, *elseBlock = nullptr;
  SCOperand *fromThen = nullptr, *fromElse = nullptr;
  p.IfElse(
      mask,
      [&] {
        thenBlock = p.cur;
        fromThen = Dst(p.Vec(O::v_add_f32, {Dst(kept), sum}));
      },
      [&] {
        elseBlock = p.cur;
        fromElse = Dst(p.Vec(O::v_sub_f32, {Dst(kept), sum}));
      });
  SCInst* joined = p.Phi(p.lastJoin, {fromThen, fromElse});
  SCBlock* after = p.cur;
  p.Export(0, {Dst(p.Vec(O::v_mul_f32, {Dst(joined), Dst(kept)}))});
  p.Finish();
  p.f.C()->options.Setting(NumericSetting::RematerializationDepth) = -1;
  ASSERT_EQ(AllocateAndCompare(p, 104, 4, "three readers").status, 0);
  int32_t stores = 0;
  ForEachSpillInst(p.cfg, [&](SCInst* i) { stores += i->opcode == O::buffer_store_dword && i->GetSrcOperand(1) == Dst(kept); });
  EXPECT_EQ(stores, 1);
  for (SCBlock* b : {thenBlock, elseBlock, after}) EXPECT_GE(CountOpIn(b, O::buffer_load_dword), 1) << b->id;
}

// Option 58: two 4-dword scalar loads live through an if where more than
// budget - 12 scalar dwords are live are loaded again where they are read;
// without it values go to lanes.
TEST(SCRegisterSpill, LargeLoadsAreLoadedAgainUnderOption58) {
  for (const bool option58 : {true, false}) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, true);
    SetOption(p.f.C(), Option::RematerializeLargeLoads, option58);
    p.f.C()->options.Setting(NumericSetting::RematerializationDepth) = -1;
    SCInst* descriptor = p.f.Def(K::VirtualScalar, O::init_opnd);
    descriptor->GetDstOperand(0)->size = 8;
    p.Emit(descriptor);
    std::vector<SCInst*> loads;
    for (uint32_t k = 0; k < 2; ++k) {
      SCInst* load = p.f.Def(K::VirtualScalar, O::s_load_dword);
      load->GetDstOperand(0)->size = 16;
      load->SetSrcOperand(0, Dst(descriptor), p.f.C());
      load->SetSrcImmed(1, 16 * k, p.f.C());
      loads.push_back(p.Emit(load));
    }
    // Ten more scalars live with the loads through an if.
    std::vector<SCOperand*> scalars;
    for (uint32_t k = 0; k < 10; ++k) scalars.push_back(Dst(p.Scalar(O::s_mov_b32, nullptr, k + 1)));
    SCOperand* lane = Dst(p.laneFloat);
    p.IfElseUniform(lane, SCCondition::Gt, 3.0f, [&] {}, [&] {});
    SCBlock* reader = p.cur;
    SCOperand* acc = lane;
    for (SCOperand* s : scalars) acc = Dst(p.Vec(O::v_add_f32, {acc, s}));
    for (SCInst* load : loads) {
      for (uint16_t w = 0; w < 4; ++w) {
        SCInst* add = p.f.Def(K::VirtualVector, O::v_add_f32);
        add->SetSrcOperand(0, acc, p.f.C());
        add->SetSrcOperandPart(1, Dst(load), static_cast<uint16_t>(4 * w), 4, p.f.C());
        acc = Dst(p.Emit(add));
      }
    }
    p.Export(0, {acc});
    p.Finish();
    LowerToWaveForm(p);
    const AllocationResult r = Allocate(p.f, p.cfg, 16, 32);
    ASSERT_EQ(r.status, 0) << option58;
    std::string problem;
    EXPECT_TRUE(SCValidatePostAllocation(p.cfg, &problem)) << problem;
    AllocationChecker checker(p.cfg);
    EXPECT_TRUE(checker.Check(&problem)) << problem << "\n" << SCListProgram(p.cfg);
    EXPECT_EQ(CountOpIn(reader, O::s_load_dword) > 0, option58) << SCListProgram(p.cfg);
    EXPECT_EQ(CountOp(p.cfg, O::v_writelane_b32) > 0, !option58) << SCListProgram(p.cfg);
  }
}

// The scratch inputs: the descriptor (a four-dword load from the table in
// s[0:1]) first, the wave's offset (s2) second. Vector spill code is made
// after the scalars have their registers, where those may hold other
// values: it reads copies that a merge right after the inputs makes into
// registers no value takes, the descriptor's on four aligned registers.
// Without a vector spill the copies go, and so do the inputs when the
// program itself never reads them.
TEST(SCRegisterSpill, ScratchInputsAreCopiedForSpillCodeAndGoWithoutIt) {
  struct Row {
    const char* name;
    uint32_t vectors;
    bool programReads;
    bool spills;
  };
  static const Row kRows[] = {
      {"vector spill", 6, false, true},
      {"vector spill, the program reads the offset", 6, true, true},
      {"no spill", 256, false, false},
      {"no spill, the program reads the offset", 256, true, false},
  };
  for (const Row& row : kRows) {
    ProgramBuilder p;
    Compiler* c = p.f.C();
    SetOption(c, Option::RegisterSpilling, true);
    c->options.Setting(NumericSetting::RematerializationDepth) = -1;
    SCInst* table = p.f.New(O::init_opnd);
    table->SetDstReg(c, 0, K::Sgpr, 0, 8);
    p.Emit(table);
    SCInst* descriptor = p.f.New(O::s_load_dword);
    descriptor->SetDstReg(c, 0, K::VirtualScalar, NextVirtualRegister(c, K::VirtualScalar), 16);
    descriptor->SetSrcOperand(0, Dst(table), c);
    descriptor->SetSrcImmed(1, 0, c);
    p.cfg->Pin(p.Emit(descriptor));
    SCInst* offset = p.f.New(O::sys_input);
    offset->SetDstReg(c, 0, K::Sgpr, 2, 4);
    p.cfg->Pin(p.Emit(offset));
    p.cfg->firstSpecialInput = descriptor;
    p.cfg->secondSpecialInput = offset;
    SCOperand* lane = Dst(p.laneFloat);
    // Scalars live across the vector pressure take the low registers.
    std::vector<SCOperand*> scalars;
    for (uint32_t k = 0; k < 6; ++k) scalars.push_back(Dst(p.Scalar(O::s_mov_b32, nullptr, 0x3f800000u + (k << 20))));
    if (row.programReads) scalars.push_back(Dst(p.Scalar(O::s_add_i32, Dst(offset), 3)));
    std::vector<SCOperand*> values;
    for (int32_t k = 0; k < 12; ++k) values.push_back(Dst(p.Vec(O::v_mul_f32, {lane, nullptr}, {0.5f + static_cast<float>(k)})));
    SCOperand* sum = lane;
    for (SCOperand* v : values) sum = Dst(p.Vec(O::v_add_f32, {sum, v}));
    for (SCOperand* v : scalars) sum = Dst(p.Vec(O::v_add_f32, {sum, v}));
    p.Export(0, {sum});
    p.Finish();
    LaneWords tableLanes{}, offsetLanes{};
    tableLanes.fill(0x1234);
    offsetLanes.fill(0x40000000u);
    // The interpreter keys scratch by resource and address: spill code
    // reading another register than the copies' misses its stores.
    const AllocationResult r = AllocateAndCompare(p, 104, row.vectors, row.name, [&](SCWaveInterpreter& run) {
      run.SetInput(Dst(table), tableLanes);
      run.SetInput(Dst(offset), offsetLanes);
    });
    ASSERT_EQ(r.status, 0) << row.name;
    EXPECT_EQ(r.vectorSpilled, row.spills) << row.name;
    EXPECT_EQ(r.readsScratchInputs, row.programReads) << row.name;
    // The inputs stay while something reads them.
    const bool keep = row.spills || row.programReads;
    EXPECT_EQ(p.cfg->firstSpecialInput == descriptor, keep) << row.name;
    EXPECT_EQ(p.cfg->secondSpecialInput == offset, keep) << row.name;
    bool kept = false;
    ForEachSpillInst(p.cfg, [&](SCInst* i) { kept |= i == descriptor || i == offset; });
    EXPECT_EQ(kept, keep) << row.name;
    std::set<int32_t> resources, offsets, writtenElsewhere;
    ForEachSpillInst(p.cfg, [&](SCInst* i) {
      if (i->opcode == O::buffer_store_dword || i->opcode == O::buffer_load_dword) {
        const uint32_t first = i->opcode == O::buffer_store_dword ? 2 : 1;
        const SCOperand* resource = i->GetSrcOperand(first);
        const SCOperand* wave = i->GetSrcOperand(first + 1);
        ASSERT_TRUE(resource && resource->kind == K::Sgpr && wave && wave->kind == K::Sgpr)
            << row.name << "\n" << SCListProgram(p.cfg);
        EXPECT_EQ(i->GetSrcSize(first), 16) << row.name;
        EXPECT_EQ(resource->number % 4, 0) << row.name;
        EXPECT_EQ(i->GetSrcSize(first + 1), 4) << row.name;
        resources.insert(resource->number);
        offsets.insert(wave->number);
        return;
      }
      const bool copy = i->opcode == O::s_mov_b32 && i->GetSrcOperand(0) &&
                        (i->GetSrcOperand(0) == Dst(offset) || i->GetSrcOperand(0) == Dst(descriptor));
      if (copy || i->opcode == O::merge) return;
      for (uint32_t d = 0; d < i->DstCount(); ++d) {
        const SCOperand* w = i->GetDstOperand(d);
        if (!w || w->kind != K::Sgpr) continue;
        for (int32_t k = 0; k < (w->size + 3) / 4; ++k) writtenElsewhere.insert(w->number + k);
      }
    });
    EXPECT_EQ(resources.size(), row.spills ? 1u : 0u) << row.name;
    EXPECT_EQ(offsets.size(), row.spills ? 1u : 0u) << row.name;
    for (const int32_t base : resources) {
      for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(writtenElsewhere.count(base + k), 0u) << row.name << "\n" << SCListProgram(p.cfg);
    }
    for (const int32_t o : offsets) EXPECT_EQ(writtenElsewhere.count(o), 0u) << row.name << "\n" << SCListProgram(p.cfg);
  }
}

// Budgets below what one instruction reads and writes: nothing is left to
// take out of registers, and the compile ends in code 3 (never a hang or a
// register -1).
TEST(SCRegisterSpill, BudgetsBelowOneInstructionEndInCode3) {
  struct Row {
    const char* name;
    uint32_t scalars, vectors;
  };
  static const Row kRows[] = {{"two vector registers for a three-source mad", 104, 2},
                              {"no scalar register", 0, 256},
                              {"no vector register", 104, 0}};
  for (const Row& row : kRows) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, true);
    SCOperand* lane = Dst(p.laneFloat);
    SCOperand* a = Dst(p.Vec(O::v_mul_f32, {lane, nullptr}, {3.0f}));
    SCOperand* b = Dst(p.Vec(O::v_mul_f32, {lane, nullptr}, {5.0f}));
    SCInst* s = p.Scalar(O::s_mov_b32, nullptr, 0x40000000);
    p.Export(0, {Dst(p.Vec(O::v_mad_f32, {a, b, lane})), Dst(p.Vec(O::v_add_f32, {lane, Dst(s)}))});
    p.Finish();
    LowerToWaveForm(p);
    EXPECT_EQ(Allocate(p.f, p.cfg, row.scalars, row.vectors).status, kSCStatusOutOfRegisters) << row.name;
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// n ifs nested in their then sides, a value carried through each: every
// level keeps its saved EXEC mask (two scalar dwords) live through the
// levels inside it, past the scalar file from about 52 levels on.
void BuildNestedIfs(ProgramBuilder& p, int32_t depth) {
  std::function<SCOperand*(int32_t, SCOperand*)> nest = [&](int32_t level, SCOperand* v) -> SCOperand* {
    if (level == 0) return Dst(p.Vec(O::v_add_f32, {v, nullptr}, {1.0f}));
    SCOperand* mask = Dst(p.LaneMask(O::v_cmp_f32, SCCondition::Lt, v, static_cast<float>(level)));
    SCOperand *a = nullptr, *b = nullptr;
    p.IfElse(mask, [&] { a = nest(level - 1, v); }, [&] { b = Dst(p.Vec(O::v_mul_f32, {v, nullptr}, {2.0f})); });
    return Dst(p.Phi(p.lastJoin, {a, b}));
  };
  p.Export(0, {nest(depth, Dst(p.laneFloat))});
  p.Finish();
}

// n one-trip loops nested in their bodies, each left early by the lanes
// whose carried value passes the level. A loop's break mask is updated in
// place by its break and stays in its registers (two dwords per level).
void BuildNestedLoops(ProgramBuilder& p, int32_t depth) {
  std::function<void(int32_t, std::vector<SCOperand*>*)> nest = [&](int32_t level, std::vector<SCOperand*>* carried) {
    if (level == 0) {
      (*carried)[0] = Dst(p.Vec(O::v_add_f32, {(*carried)[0], nullptr}, {1.0f}));
      return;
    }
    p.CountedLoop(1, carried, [&] {
      SCOperand* done = Dst(p.LaneMask(O::v_cmp_f32, SCCondition::Gt, (*carried)[0], static_cast<float>(level)));
      p.LeaveIf(done, carried, true, [] {});
      nest(level - 1, carried);
    });
  };
  std::vector<SCOperand*> carried{Dst(p.laneFloat)};
  nest(depth, &carried);
  p.Export(0, {carried[0]});
  p.Finish();
}

// Deep nesting with spilling on: saved masks go to lanes, so nested ifs
// allocate far past the scalar file. Code 3 (never a hang) where the lanes
// need more vector registers than the budget has (lane registers never go
// to scratch), and for loops whose break masks alone pass the scalar budget.
TEST(SCRegisterSpill, DeepNestingSpillsSavedMasks) {
  struct Row {
    bool loops;
    int32_t depth;
    uint32_t scalars, vectors;
    int32_t status;
  };
  static const Row kRows[] = {
      {false, 60, 104, 256, 0},
      {false, 200, 104, 256, 0},
      {false, 60, 34, 22, 0},
      {false, 200, 34, 22, 0},
      // 200 mask dwords, about 190 in lanes: three registers of lanes and
      // the carried value do not fit three.
      {false, 100, 16, 3, kSCStatusOutOfRegisters},
      {true, 20, 104, 256, 0},
      {true, 60, 104, 256, kSCStatusOutOfRegisters},
      {true, 20, 34, 22, kSCStatusOutOfRegisters},
      // A lane register written while lanes that left an inner loop still
      // hold a vector value in it for the loop's exit.
      {true, 3, 20, 22, 0},
  };
  for (const Row& row : kRows) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, true);
    if (row.loops) {
      BuildNestedLoops(p, row.depth);
    } else {
      BuildNestedIfs(p, row.depth);
    }
    const std::string what = std::string(row.loops ? "loops" : "ifs") + " at depth " + std::to_string(row.depth) +
                             ", budgets " + std::to_string(row.scalars) + "/" + std::to_string(row.vectors);
    const AllocationResult r = AllocateAndCompare(p, row.scalars, row.vectors, what);
    EXPECT_EQ(r.status, row.status) << what;
    if (row.status == 0 && row.depth * 2 > static_cast<int32_t>(row.scalars)) {
      EXPECT_GT(CountOp(p.cfg, O::v_writelane_b32), 0) << what;
    }
  }
}

}  // namespace
}  // namespace orv::sc::testing


namespace orv::sc::testing {
namespace {

// Nested loops whose header makes a vector value each trip, read past the
// loop: lanes that broke out keep their trip's value while the wave runs
// the loop on, and the header makes it again for the others only.
void BuildLoopsWithHeaderValues(ProgramBuilder& p, int32_t depth, bool afterCounter) {
  std::function<void(int32_t, std::vector<SCOperand*>*)> nest = [&](int32_t level, std::vector<SCOperand*>* carried) {
    if (level == 0) {
      (*carried)[0] = Dst(p.Vec(O::v_add_f32, {(*carried)[0], nullptr}, {1.0f}));
      return;
    }
    SCOperand* trip = nullptr;
    const ProgramBuilder::Loop l = p.CountedLoop(2, carried, [&] {
      trip = (*carried)[0];
      SCOperand* done = Dst(p.LaneMask(O::v_cmp_f32, SCCondition::Gt, (*carried)[0], static_cast<float>(level)));
      p.LeaveIf(done, carried, true, [] {});
      nest(level - 1, carried);
    });
    SCInst* made = p.f.Def(K::VirtualVector, O::v_mul_f32);
    made->SetSrcOperand(0, trip, p.f.C());
    made->SetSrcFloat(1, 0.25f, p.f.C());
    SCBlockInsertBefore(l.header, afterCounter ? l.test : l.inc, made);
    (*carried)[0] = Dst(p.Vec(O::v_add_f32, {(*carried)[0], Dst(made)}));
  };
  std::vector<SCOperand*> carried{Dst(p.laneFloat)};
  nest(depth, &carried);
  p.Export(0, {carried[0]});
  p.Finish();
}

// A scalar spill's lane write (blind to EXEC) in the loop's body never
// lands on the register of a header value lanes waiting past the loop
// still hold, though the header defines it again before any reader.
TEST(SCRegisterSpill, LaneWritesSpareHeaderValuesOfLanesThatBrokeOut) {
  struct Row {
    int32_t depth;
    bool afterCounter;
    uint32_t scalars, vectors;
  };
  static const Row kRows[] = {
      {2, false, 14, 4}, {2, true, 14, 4}, {2, false, 14, 13}, {3, false, 16, 8}, {3, true, 20, 22}, {4, false, 24, 10},
  };
  for (const Row& row : kRows) {
    ProgramBuilder p;
    SetOption(p.f.C(), Option::RegisterSpilling, true);
    BuildLoopsWithHeaderValues(p, row.depth, row.afterCounter);
    const std::string what = "depth " + std::to_string(row.depth) + (row.afterCounter ? ", after the counter" : "") +
                             ", budgets " + std::to_string(row.scalars) + "/" + std::to_string(row.vectors);
    EXPECT_EQ(AllocateAndCompare(p, row.scalars, row.vectors, what).status, 0) << what;
    EXPECT_GT(CountOp(p.cfg, O::v_writelane_b32), 0) << what;
  }
}

}  // namespace
}  // namespace orv::sc::testing
