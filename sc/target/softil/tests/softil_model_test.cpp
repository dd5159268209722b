// The SoftIL chip model: what target 13 builds, its register map, its
// answers, its tables and its scheduling models.
#include <gtest/gtest.h>

#include <string>

#include "sc/core/arena.h"
#include "sc/core/cfg/block.h"
#include "sc/core/cfg/block_kinds.h"
#include "sc/core/cfg/cfg.h"
#include "sc/core/compiler.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/regs/system_values.h"
#include "sc/target/softil/softil_sched.h"
#include "sc/target/softil/softil_tables.h"
#include "sc/target/softil/tests/softil_fixture.h"

namespace orv::sc::testing {
namespace {

// Pins the SoftIL target's fixed answers, then its behaviour in whole compiles. Some tests read
// the model, its register map and its tables directly and need no program. The scheduler tests
// build instructions by hand through SchedFixture, which borrows the compiler and resource model
// of a SoftIlCompiler, and question the models about them. The rest compile IL text, several
// programs on one compiler, and check the mapped status, so the compute test also shows that a
// failed compile leaves the compiler usable.
TEST(SoftIlModel, TargetThirteenBuildsTheModel) {
  SoftIlCompiler s;
  ASSERT_NE(s.handle, nullptr);
  ASSERT_EQ(s.handle->compiler->status, 0);
  SoftIL* chip = s.Chip();
  ASSERT_NE(dynamic_cast<SoftIL*>(s.handle->compiler->chip), nullptr);
  EXPECT_EQ(chip->flagWord, 0x0400005Cu);
  EXPECT_EQ(chip->boolConstCount, 256);
  EXPECT_EQ(chip->intConstCount, 16);
  EXPECT_EQ(chip->floatConstCount, 256);
  EXPECT_EQ(chip->maxNestingDepth, 4);
  EXPECT_EQ(chip->resourceIndexLimit, 32);
  EXPECT_EQ(chip->schedulerCountLimit, 1024);
  EXPECT_EQ(chip->GetWavefrontSize(s.handle->compiler), 1);
  EXPECT_EQ(chip->GetNumGprs(s.handle->compiler), 4096);
  EXPECT_TRUE(chip->GetResourceModel()->IsSoftIlModel());
  EXPECT_NE(chip->capTable, nullptr);
  HwChip* holder = s.handle->compiler->holder;
  // One model object fills the vertex, pixel and geometry slots, so a change made through one is
  // seen through the others; the compute slot stays empty.
  EXPECT_EQ(holder->pixelModel, chip);
  EXPECT_EQ(holder->geometryModel, chip);
  EXPECT_EQ(holder->computeModel, nullptr);
  // Options past 79: only the six the model names.
  for (uint32_t n = 0; n < kOptionCount; ++n) {
    const bool expected = n < 80 || n == 85 || n == 86 || n == 98 || n == 123 || n == 124 || n == 173;
    EXPECT_EQ(chip->HwCapTest(n), expected) << n;
  }
}

TEST(SoftIlModel, RegisterMapEditsTheVertexMap) {
  const StageRegisterRow* map = SoftIlStageMap();
  const StageRegisterRow* vertex = VertexStageMap();
  for (uint32_t t = 0; t < kStageMapRows; ++t) {
    const char* named = t == 5 || t == 33 ? "Vx" : t == 53 ? "GS_INSTANCE_ID" : t == 60 ? "LINE_STIPPLE" : nullptr;
    if (named) {
      // Must pass before the cast below, which would turn a kind of -1 into 4294967295.
      ASSERT_GE(map[t].kind, 0) << t;
      EXPECT_STREQ(RegKindName(static_cast<uint32_t>(map[t].kind)), named) << t;
    } else if ((t >= 40 && t <= 46) || t == 54 || t == 59) {
      EXPECT_EQ(map[t].kind, -1) << t;
    } else {
      EXPECT_EQ(map[t].kind, vertex[t].kind) << t;
    }
  }
}

TEST(SoftIlModel, InlineConstantsAreZeroOrOneOnly) {
  SoftIlCompiler s;
  SoftIL* chip = s.Chip();
  struct Case {
    float x, y;
    bool known;
    // Holds one selector byte per channel, x lowest; 4 names no component. 0x04040100 reads x and
    // y, so the literal (1, 0) offers two different values and is refused, while 0x04040000 reads
    // x twice and matches with code 1.
    uint32_t swizzle;
    bool match;
    int32_t code;
  };
  const Case cases[] = {
      {0.0f, 0.0f, true, 0x04040100u, true, 0},   {1.0f, 1.0f, true, 0x04040100u, true, 1},
      {1.0f, 0.0f, true, 0x04040100u, false, 0},  {2.0f, 2.0f, true, 0x04040100u, false, 0},
      {1.0f, 0.0f, true, 0x04040000u, true, 1},   {1.0f, 1.0f, false, 0x04040100u, false, 0},
  };
  for (const Case& k : cases) {
    LiteralFloat4 literal(k.x, k.y, 0.0f, 0.0f);
    // Marks only y as unknown: (1, 1) is then refused although the stored values agree.
    if (!k.known) literal.flags[1] |= 1;
    int32_t code = -1;
    EXPECT_EQ(chip->MatchInlineConstant(&literal, &code, k.swizzle, 0), k.match) << k.x << " " << k.y;
    if (k.match) {
      EXPECT_EQ(code, k.code);
    }
  }
}

// The opcode table's telling rows, and a record stores -1 as all ones.
TEST(SoftIlTables, TellingRows) {
  struct Case {
    uint32_t irOpcode;
    int32_t ilOpcode;
    const char* label;
  };
  const Case cases[] = {
      {IrOp::IrCube, -1, "Not defined"},  {IrOp::IrMovaRound, -1, "Not defined"}, {IrOp::IrSetGTUint, 164, "ilt"},
      {IrOp::IrDot3, 35, "dp3"},          {IrOp::IrSubInt, 145, "iadd"},          {0, 0, "unknown"},
      {443, 350, "rcp_vec"},              {601, -1, "Not defined"},               {602, -1, "Not defined"},
  };
  // An answer of -1 means no IL opcode, while 0 is a real answer: IR opcode 0 gives 0 with the
  // label "unknown".
  for (const Case& k : cases) {
    EXPECT_EQ(SoftIlOpcodeOf(k.irOpcode), k.ilOpcode) << k.irOpcode;
    EXPECT_STREQ(SoftIlOpcodeRowOf(k.irOpcode).label, k.label) << k.irOpcode;
  }
  EXPECT_EQ(SoftIlRegisterTypeOf(1), -1);  // `Rt`
  EXPECT_EQ(SoftIlRegisterTypeOf(0), 4);
  EXPECT_EQ(SoftIlRegisterTypeOf(59), 5);
  EXPECT_EQ(SoftIlRegisterTypeOf(124), -1);
  EXPECT_STREQ(SoftIlRegisterRowOf(2).label, "CONST_FLAOT");
  EXPECT_STREQ(SoftIlRegisterRowOf(43).label, "CONST_FLOAT");
  SoftIlRecord r{};
  // The cast turns -1 into 0xFFFFFFFF and each field keeps its low bits: 14 for the opcode, hence
  // 0x3FFF, and 7 for the register type, hence 127.
  rec::kOpcode.Set(r, static_cast<uint32_t>(SoftIlOpcodeOf(IrOp::IrCube)));
  rec::kDstType.Set(r, static_cast<uint32_t>(SoftIlRegisterTypeOf(1)));
  EXPECT_EQ(rec::kOpcode.Get(r), 0x3FFFu);
  EXPECT_EQ(rec::kDstType.Get(r), 127u);
  // Comparing whole words shows that the neighbouring bits stayed zero: the opcode fills bits 10
  // to 23 of word 1, the type bits 16 to 22 of word 0.
  EXPECT_EQ(r.words[1], 0x3FFFu << 10);
  EXPECT_EQ(r.words[0], 127u << 16);
}

// The capability table: hardware opcode 0 exactly where the assembler has an
// IL opcode (the constant-buffer load excepted), SoftIL's named rows.
TEST(SoftIlTables, CapabilityTable) {
  const OpcodeCapRow* rows = SoftIlOpcodeCapTable();
  int defined = 0;
  for (uint32_t op = 0; op < kIrOpcodeCount; ++op) {
    const bool hasIl = SoftIlOpcodeOf(op) >= 0 && op != IrOp::IrCbLoad;
    EXPECT_EQ(rows[op].words[3], hasIl ? 0u : 0xffffffffu) << op;
    defined += hasIl;
  }
  EXPECT_EQ(defined, 108);
  EXPECT_EQ(rows[IrOp::IrAddFloat].words[0], 19u);
  EXPECT_EQ(rows[IrOp::IrMulAddFloat].words[0], 2u);
  EXPECT_EQ(rows[IrOp::IrLit].words[0], 706u);
  EXPECT_EQ(rows[IrOp::IrLit].words[4], 9u);
  EXPECT_EQ(rows[IrOp::IrCmp1D].words[4], 7u);
  EXPECT_EQ(rows[IrOp::IrEmitThenCut].words[4], 7u);
  EXPECT_EQ(rows[IrOp::IrAddFlt64].words[4], 10u);
}

// Member order matters: c and model are initialised from s, so s must be declared first.
struct SchedFixture {
  SoftIlCompiler s;
  Compiler* c = s.handle->compiler;
  SoftILSchedModel* model = static_cast<SoftILSchedModel*>(s.Chip()->GetResourceModel());
  IRInst* Make(uint32_t op) {
    c->EnsureArena(0);
    // The opcode table is built on first use: a missing row is taken to mean that it does not
    // exist yet.
    if (!c->GetOpcodeInfo(op)) c->BuildOpcodeTable();
    return NewIRInst(op, c);
  }
};

TEST(SoftIlSched, OneOrdinaryInstructionPerGroup) {
  SchedFixture f;
  IRInst* a = f.Make(IrOp::IrAddFloat);
  IRInst* b = f.Make(IrOp::IrMulFloat);
  IRInst* free = f.Make(IrOp::IrMovFloat);
  free->flags[0] |= kInstNoGroupSlot;
  f.model->ResetGroup();
  EXPECT_TRUE(f.model->IsGroupEmpty());
  EXPECT_TRUE(f.model->CanPlace(a));
  EXPECT_TRUE(f.model->IsGroupEmpty());  // a trial changes nothing
  f.model->Place(a);
  EXPECT_TRUE(f.model->IsGroupFull());
  // One ordinary instruction takes every slot, which is why the group is full after a single Place
  // and refuses b.
  for (IRInst* slot : f.model->slots) EXPECT_EQ(slot, a);
  EXPECT_FALSE(f.model->CanPlace(b));
  // An instruction without a slot joins the full group and changes nothing.
  EXPECT_EQ(f.model->GetUnitGroup(free), 0);
  EXPECT_EQ(f.model->GetUnitGroup(b), 3);
  EXPECT_TRUE(f.model->CanPlace(free));
  f.model->Place(free);
  for (IRInst* slot : f.model->slots) EXPECT_EQ(slot, a);
  f.model->CloseGroup();
  EXPECT_TRUE(f.model->IsGroupEmpty());
  EXPECT_TRUE(f.model->CanPlace(b));
}

TEST(SoftIlSched, LongLatencyAndMova) {
  SchedFixture f;
  auto* thread = dynamic_cast<SoftILThreadModel*>(f.c->GetThreadModel());
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->IsLongLatency(f.Make(IrOp::IrCbLoad)));
  EXPECT_TRUE(thread->IsLongLatency(f.Make(IrOp::IrScratchStore)));
  EXPECT_FALSE(thread->IsLongLatency(f.Make(IrOp::IrAddFloat)));
  struct Case {
    bool rounding, integer, gpr;
    uint32_t opcode;
  };
  // The flags pick the opcode: rounding gives the rounding float form, integer alone the integer
  // floor, and integer with gpr the form that loads a GPR index. Other combinations, such as
  // rounding with integer, are not covered.
  const Case cases[] = {{true, false, false, IrOp::IrMovaRoundFloat},
                        {false, false, false, IrOp::IrMovaFlr},
                        {false, true, true, IrOp::IrMovaFloorGprInt},
                        {false, true, false, IrOp::IrMovaFloorInt}};
  for (const Case& k : cases) {
    IRInst* mova = f.model->MakeMovaInst(nullptr, k.rounding, k.integer, k.gpr);
    ASSERT_NE(mova, nullptr);
    EXPECT_EQ(mova->Opcode(), k.opcode);
  }
  IRInst* given = f.Make(IrOp::IrAddFloat);
  // An instruction passed in comes back as it is, even though the flags ask for a rounding MOVA.
  EXPECT_EQ(f.model->MakeMovaInst(given, true, false, false), given);
}

// A compute shader has no model on this target: it fails with 13, and the
// compiler still compiles vertex programs afterwards.
TEST(SoftIlModel, ComputeShaderFailsAndLeavesTheVertexModel) {
  SoftIlCompiler s;
  s.Compile("il_cs_2_0\ndcl_num_thread_per_group 64\nend\n");
  EXPECT_EQ(s.status, SCHandle::MapStatus(kStatusInternal));
  EXPECT_EQ(s.handle->compiler->chip, s.Chip());
  // A pixel program fails with the same status even though the pixel slot holds a model.
  s.Compile("il_ps_2_0\nmov o0, v0\nend\n");
  EXPECT_EQ(s.status, SCHandle::MapStatus(kStatusInternal));
  const auto records = s.Compile("il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\nmov o0, v0\nend\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_FALSE(records.empty());
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Opens every loop before closing any, so depth is the nesting: depth 2 gives two whileloop lines,
// then two endloop lines. Each level breaks on r0.x, which the add changes, so the condition is
// not a constant.
std::string NestedLoops(int depth) {
  std::string il = "il_vs_2_0\ndcl_input_generic v0\ndcl_output_position o0\nmov r0, v0\n";
  // Loops, so that no pass flattens the nest.
  for (int i = 0; i < depth; ++i) il += "whileloop\nbreak_logicalnz r0.x\nadd r0, r0, v0\n";
  for (int i = 0; i < depth; ++i) il += "endloop\n";
  return il + "mov o0, r0\nend\n";
}

// Four levels of structured flow fit; a fifth fails the compile with 6.
TEST(SoftIlModel, NestingDeeperThanFourFails) {
  SoftIlCompiler s;
  s.Compile(NestedLoops(4));
  EXPECT_EQ(s.status, 0);
  s.Compile(NestedLoops(5));
  EXPECT_EQ(s.status, SCHandle::MapStatus(6));
}

// The block walk reaches the exit block: a move there of an undefined value
// writes no channel.
TEST(SoftIlSched, MoveOfAnUndefinedValueInTheExitBlockWritesNothing) {
  SchedFixture f;
  f.c->EnsureArena(1);
  f.c->BuildOpcodeTable();
  CFG* cfg = ArenaMake<CFG>(f.c->arenas[1], f.c);
  f.c->cfg = cfg;
  auto* entry = NewBlock<EntryBlock>(f.c);
  auto* exit = NewBlock<ExitBlock>(f.c);
  cfg->AppendBlock(entry);
  cfg->AppendBlock(exit);
  cfg->entry = entry;
  cfg->exit = exit;
  AddEdge(entry, exit);
  IrBuilder build(f.c);
  // Everything goes into the exit block and entry stays empty, so a walk that stopped short of the
  // exit would leave the mask of move unchanged.
  build.SetInsertPoint(exit);
  IRInst* undefined = build.Create(IrOp::IrUndefined);
  build.SetResult(undefined, FreshTemporary(f.c), kWriteAll);
  ASSERT_TRUE(undefined->info->FlagByte(20) & 1);
  IRInst* move = build.Create(IrOp::IrMovFloat);
  build.SetResult(move, FreshTemporary(f.c), kWriteAll);
  move->SetOperandSource(1, undefined, f.c);
  // Reads the masked move, yet its own mask must stay full: the change does not spread along the
  // chain of moves.
  IRInst* kept = build.Create(IrOp::IrMovFloat);
  build.SetResult(kept, FreshTemporary(f.c), kWriteAll);
  kept->SetOperandSource(1, move, f.c);
  f.model->PrepareProgram(cfg);
  // The mask has one byte per channel, and a 1 leaves that channel unwritten, so four ones mean
  // that nothing is written.
  EXPECT_EQ(move->GetWriteMask(), 0x01010101u);
  EXPECT_EQ(kept->GetWriteMask(), kWriteAll);
  // Unhooked first so that the compiler does not keep a pointer to a destroyed graph. The storage
  // belongs to the arena, so the destructor is called directly instead of delete.
  f.c->cfg = nullptr;
  cfg->~CFG();
}

}  // namespace
}  // namespace orv::sc::testing
