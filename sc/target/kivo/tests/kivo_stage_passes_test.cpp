// The Kivo stage passes after translation and the optimiser hooks: special
// exports merged, the memory scan, known constants, output pinning and the
// fold/propagate answers. The IR validator runs after every pass.
#include <gtest/gtest.h>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/opcodes/opcode_info.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/inst_channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/register_kinds.h"
#include "sc/core/arena_bits.h"
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "sc/core/cfg/cfg_bind.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/remove_unused.h"
#include "sc/opt/structured_cfg.h"
#include "sc/target/kivo/kivo_passes.h"
#include "sc/target/kivo/tests/kivo_fixture.h"
#include "sc/target/kivo/tests/scratch_accesses.h"

namespace orv::sc::testing {
namespace {

// A write mask has a byte per channel, x in the lowest, and 0 means written. Here only the byte of
// x is 0; 0x01010001 would write y and 0x00010101 w.
constexpr uint32_t kWriteXOnly = 0x01010100;

// The step name goes into the message because several tests validate after more than one pass or
// in a loop. The check is not fatal, so the test goes on to its own expectations.
void ExpectValid(CFG* cfg, const char* step) {
  const IrReport report = ValidateIR(*cfg);
  EXPECT_TRUE(report.Ok()) << step << ": " << report.Text();
}

// Tests place ordinary code in the body, the block after the entry, and exports in the exit block.
// The tests use stage 0 as vertex, 1 as pixel and 2 as geometry.
struct StageRig : KivoFixture {
  explicit StageRig(int32_t stageKind, uint32_t generation = 0) : KivoFixture(generation) {
    MakeCfg(stageKind);
    body = cfg->NextBlock(cfg->entry);
  }
  Block* body = nullptr;

  // An export of kind `kind` into slot `slot` of the special table, writing
  // `mask` from a fresh temporary defined in the body (component word `word`
  // on each written channel).
  IRInst* Export(uint32_t slot, uint32_t kind, uint32_t mask, uint32_t swizzle = kIdentitySwizzle,
                 uint32_t word = 0) {
    IrBuilder build(c);
    VRegInfo* value = FreshTemporary(c);
    // The value is defined in the body and exported in the exit block, so the definition comes
    // before its use whatever a pass later inserts in front of the export.
    build.SetInsertPoint(body);
    const uint32_t one = FloatBits(1.0f);
    const TypedValue v[4] = {{kValueFloat, one}, {kValueFloat, one}, {kValueFloat, one}, {kValueFloat, one}};
    IRInst* def = build.Create(IrOp::IrMovFloat);
    build.SetResult(def, value, kWriteAll);
    build.SetSourceLiteral(def, 1, v);
    build.SetInsertPoint(cfg->exit);
    // The opcode is asked from the chip model, so the helper builds the export form that model
    // expects for the current stage.
    IRInst* out = build.Create(Chip()->GetExportOpcode(c));
    build.SetResultLocation(out, 0, kind);
    build.SetWriteMask(out, mask);
    build.SetSourceReg(out, 1, {value, swizzle});
    // Words 9 to 12 describe channels x to w, so y's word is word 10 and w's is word 12. The four
    // start out equal, whichever channels the mask writes.
    for (uint32_t ch = 0; ch < 4; ++ch) out->OpWord(9 + ch) = word;
    // Only the special table learns of the export here. A test about tracked instructions has to
    // call TrackInstruction itself.
    cfg->special[slot] = out;
    return out;
  }
  // Sixteen free registers and a load in the entry that PlaceLoads pins.
  IRInst* PlacedLoad(IrBuilder& build) {
    // Both register sets must exist before PlaceLoads runs. It fixes the load to a register and
    // takes that register out of the free set, which the FinalizeOutputs test checks from both
    // sides.
    cfg->freeRegisters = BitVector::Create(16, c->arenas[1]);
    cfg->freeRegisters->SetRange(0, 16);
    cfg->allocatableRegisters = BitVector::Create(16, c->arenas[1]);
    cfg->allocatableRegisters->SetRange(0, 16);
    build.SetInsertPoint(cfg->entry);
    IRInst* load = build.Create(IrOp::IrLoad);
    build.SetResult(load, FreshTemporary(c), kWriteAll);
    Chip()->PlaceLoads(cfg);
    return load;
  }
  static uint32_t FloatBits(float f) {
    uint32_t u;
    // Copying the bytes gives the bit pattern without a pointer cast; 1.0f becomes 0x3f800000.
    std::memcpy(&u, &f, sizeof u);
    return u;
  }
  // RunArmed turns a compile error raised inside the pass into a return code, and 0 means the pass
  // ran to its end.
  int32_t Finish() { return c->RunArmed([&] { Chip()->FinishStageTranslation(cfg->stage, c); }); }
  // Counts over the whole graph, and only instructions whose in-block flag is set, so one that a
  // pass has taken out does not count.
  int32_t CountPlaced(uint32_t op) const {
    int32_t n = 0;
    for (Block* b = cfg->FirstBlock(); b; b = cfg->NextBlock(b))
      for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i)) n += (i->flags[0] & kInstInBlock) && i->Opcode() == op;
    return n;
  }
};

// A removed instruction can still be asked through its old pointer; the flag tells whether it is
// part of a block.
bool Placed(const IRInst* inst) { return inst->flags[0] & kInstInBlock; }

// ---- Special exports ----

TEST(KivoStagePasses, VertexExport44AloneCarriesChannelW) {
  StageRig r(0);
  // The four component words are equal, so the check of word 12 below shows that w carries the
  // right word but not which channel it was taken from.
  IRInst* e44 = r.Export(kSpecialVertexB, 70, 0x01010001, 0x03020100, 0x00050007);  // writes y
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  EXPECT_TRUE(Placed(e44));
  EXPECT_EQ(r.cfg->special[kSpecialVertexB], e44);
  EXPECT_EQ(e44->GetWriteMask(), 0x00010101u);  // w only
  EXPECT_EQ(e44->GetOperandSwizzle(1), kIdentitySwizzle);
  EXPECT_EQ(e44->OpWord(12), 0x00050007u);  // y's component word moved to w
  // The export reads the temporary this move fills, so the move has to stand directly in front of
  // it. It writes w alone, the channel the export now sends.
  IRInst* move = static_cast<IRInst*>(e44->previous);
  ASSERT_EQ(move->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(move->GetWriteMask(), 0x00010101u);
  EXPECT_EQ(move->GetOperandSwizzle(1), 0x01010101u);  // the value exported in y, replicated
  EXPECT_EQ(move->ops[0].reg, e44->ops[1].reg);
}

TEST(KivoStagePasses, VertexExports43To45MergeAndTheTableNamesTheCarrier) {
  StageRig r(0);
  IRInst* a = r.Export(kSpecialVertexA, 67, kWriteXOnly);
  IRInst* b = r.Export(kSpecialVertexB, 70, kWriteXOnly);
  IRInst* cc = r.Export(kSpecialVertexC, 71, kWriteXOnly);
  // Tracking is added by hand, so that the test can also see the merged-away exports leave the
  // tracked set while the carrier stays in it.
  for (IRInst* e : {a, b, cc}) r.cfg->TrackInstruction(e);
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  EXPECT_TRUE(Placed(a));
  EXPECT_FALSE(Placed(b));
  EXPECT_FALSE(Placed(cc));
  // Only the byte of y is 1. Slot A keeps x, and the other two exports have moved into z and w.
  EXPECT_EQ(a->GetWriteMask(), 0x00000100u);  // x, z, w
  // All three slots must name the survivor; a slot left alone would still point at an instruction
  // outside any block.
  for (uint32_t k : {kSpecialVertexA, kSpecialVertexB, kSpecialVertexC}) EXPECT_EQ(r.cfg->special[k], a) << k;
  EXPECT_TRUE(r.cfg->IsTracked(a));
  EXPECT_FALSE(r.cfg->IsTracked(b));
  EXPECT_FALSE(r.cfg->IsTracked(cc));
}

TEST(KivoStagePasses, Export50WithoutExport49CreatesTheSpecialOutputWritingY) {
  StageRig r(0);
  // Creating the register also creates its export and enters it in the special table, which is why
  // the slot is filled without a call to Export.
  VregFindOrCreate(r.c, 111, 0, 0);  // the `EF` output: special export 50
  IRInst* y = r.cfg->special[kSpecialExport50];
  ASSERT_NE(y, nullptr);
  ASSERT_EQ(r.cfg->special[kSpecialExport49], nullptr);
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  // The pass has to make the kind 7 export itself. It writes y alone, because no value for x was
  // given, and both table slots name it afterwards.
  IRInst* x = r.cfg->special[kSpecialExport49];
  ASSERT_NE(x, nullptr);
  EXPECT_FALSE(Placed(y));
  EXPECT_EQ(x->ops[0].kind, 7u);
  EXPECT_EQ(x->GetWriteMask(), 0x01010001u);
  EXPECT_EQ(r.cfg->special[kSpecialExport50], x);
}

TEST(KivoStagePasses, Export50JoinsExport49InChannelY) {
  StageRig r(0);
  IRInst* x = r.Export(kSpecialExport49, 7, kWriteXOnly);
  // The swizzle's lowest byte is 2, so the value exported in x is taken from channel z of the
  // temporary.
  IRInst* y = r.Export(kSpecialExport50, 111, kWriteXOnly, 0x00000002);
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  EXPECT_FALSE(Placed(y));
  EXPECT_EQ(x->GetWriteMask(), 0x01010000u);
  // The merge fills a common temporary channel by channel, and the move wanted here is the one
  // that writes y alone. Its source must be z in all channels, since z was what export 50 sent.
  IRInst* moveY = nullptr;
  for (IRInst* i = r.cfg->exit->FirstInst(); i; i = r.cfg->exit->NextInst(i))
    if (i->Opcode() == IrOp::IrMovFloat && i->GetWriteMask() == 0x01010001u) moveY = i;
  ASSERT_NE(moveY, nullptr);
  EXPECT_EQ(moveY->GetOperandSwizzle(1), 0x02020202u);
  EXPECT_EQ(moveY->ops[0].reg, x->ops[1].reg);
}

TEST(KivoStagePasses, PixelExports39And40ShareOneExport) {
  StageRig r(1);
  IRInst* depth = r.Export(kSpecialPixelA, 8, kWriteXOnly, 0x00000000);
  // This mask has its 0 byte at z, so the second export already writes the channel it will have in
  // the shared one. Both exports read x of their own temporary.
  IRInst* mask = r.Export(kSpecialPixelC, 78, 0x01000101, 0x00000000);
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  EXPECT_TRUE(Placed(depth));
  EXPECT_FALSE(Placed(mask));
  EXPECT_EQ(depth->GetWriteMask(), 0x01000100u);  // x and z
  EXPECT_EQ(r.cfg->special[kSpecialPixelC], depth);
  // The two values came from different temporaries. Once they are gathered in one, each channel of
  // the export reads the channel of the same name.
  EXPECT_EQ(depth->GetOperandSwizzle(1), kIdentitySwizzle);
}

TEST(KivoStagePasses, OnePixelSpecialExportIsLeftAlone) {
  StageRig r(1);
  IRInst* depth = r.Export(kSpecialPixelA, 8, kWriteXOnly, 0x00000000);
  // The source register is remembered, since a merge would replace it by a new temporary even
  // where the mask came out the same.
  VRegInfo* before = depth->ops[1].reg;
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  EXPECT_EQ(depth->ops[1].reg, before);
  EXPECT_EQ(depth->GetWriteMask(), kWriteXOnly);
  // The one move is the definition that Export itself put in the body, so the pass has added none.
  EXPECT_EQ(r.CountPlaced(IrOp::IrMovFloat), 1);
}

// ---- Paths this build does not have fail instead of leaving bad IR ----

TEST(KivoStagePasses, StagesWithNothingToRewriteStayValid) {
  for (int32_t stage : {2, 3, 4}) {
    StageRig r(stage);
    EXPECT_EQ(r.Finish(), 0) << stage;
    ExpectValid(r.cfg, "FinishStageTranslation");
  }
}

// The hooks later generations fill, recorded in the order the driver calls them.
class HookLog final : public Kivo {
 public:
  // The log is a generation 0 model whose hooks only write their letter. The two flags given here
  // become the answers to the driver's questions, so a case can steer which branch the driver
  // takes.
  HookLog(Compiler* c, const KivoSeams* s, bool flag, bool local) : Kivo(c, 0, s), flag_(flag), local_(local) {}
  std::string log;
  void LowerPixelInputs(CFG* cfg) override {
    Note("Pixel");
    // The base version still runs after the note, so the pixel case goes through the real lowering
    // and the validator sees its result.
    Kivo::LowerPixelInputs(cfg);
  }
  void RunKivoStagePassA(Compiler*) override { Note("A"); }
  void RunKivoStagePassB(CFG*) override { Note("B"); }
  void RunKivoStagePassC(CFG*) override { Note("C"); }
  void RunKivoStagePassD(CFG*) override { Note("D"); }
  void RunKivoStagePassE(CFG*) override { Note("E"); }
  void RunKivoStagePassF(CFG*) override { Note("F"); }
  void RunKivoStagePassH(CFG*) override { Note("H"); }
  void RunKivoStagePassI(Compiler*) override { Note("I"); }
  void InsertStagePrologue(Compiler*) override { Note("Prologue"); }
  bool HasDescriptorFlag(Compiler*) override { return flag_; }
  bool IsVsLocalShader(Compiler*) override { return local_; }

 private:
  // A space goes in front of each note but the first, so C followed by A reads "C A".
  void Note(const char* what) { log += log.empty() ? what : std::string(" ") + what; }
  bool flag_, local_;
};

TEST(KivoStagePasses, LaterGenerationHooksRunInTheDriversOrderPerStage) {
  struct Case {
    int32_t stage;
    bool severalStreams, descriptorFlag, vsLocal;
    const char* order;
  };
  const Case cases[] = {
      {0, false, false, false, "C A"},    {0, false, false, true, "C A B"}, {1, false, false, false, "Pixel H A"},
      {2, false, false, false, "F A"},    {2, true, false, false, "I F A"}, {3, false, false, false, "A"},
      {4, false, false, false, "D A"},    {5, false, false, false, "E A"},  {5, false, true, false, "Prologue E A"},
  };
  for (const Case& k : cases) {
    StageRig r(k.stage);
    if (k.severalStreams) r.cfg->SetFlag(28);
    // The compiler's chip pointer is saved before the log is built and put back after the run. The
    // log is destroyed before the rig, so the compiler must not be left pointing at it.
    HwLimits* model = r.c->chip;
    HookLog hooks(r.c, &r.parts.seams, k.descriptorFlag, k.vsLocal);
    EXPECT_EQ(r.c->RunArmed([&] { hooks.FinishStageTranslation(k.stage, r.c); }), 0) << k.order;
    r.c->chip = model;
    EXPECT_EQ(hooks.log, k.order) << "stage " << k.stage;
    ExpectValid(r.cfg, "FinishStageTranslation");
  }
}

// ---- The memory scan ----

TEST(KivoStagePasses, ScanSetsTheFlagsOfMemoryReadsAndWrites) {
  struct Case {
    uint32_t op;
    uint32_t resultKind;
    uint32_t source1Kind;
    uint8_t flag0, flag1;
  };
  // The first flag stands for reads and the second for writes. A scratch store raises the write
  // flag only when its result is of kind 80, and a move that reads kind 80 raises neither, so
  // register kind and opcode both count.
  const Case cases[] = {
      {IrOp::IrScratchStore, 80, 0, 0, 1},   // store to G
      {IrOp::IrScratchStore, 63, 0, 0, 0},   // store to an ordinary scratch buffer
      {IrOp::IrUavStore, 0, 0, 0, 1},        // UAV write
      {IrOp::IrUavReadNop, 0, 0, 0, 0},      // not a write
      {IrOp::IrUavLoad, 0, 0, 1, 0},         // UAV read
      {IrOp::IrMovFloat, 0, 80, 0, 0},       // plain ALU
  };
  for (const Case& k : cases) {
    StageRig r(3);
    // Both flags start at 1, so a row that expects 0 fails if the scan only ever sets them.
    r.cfg->scanFlags[0] = r.cfg->scanFlags[1] = 1;  // cleared first
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    IRInst* inst = build.Create(k.op);
    build.SetResultLocation(inst, 0, k.resultKind);
    if (k.source1Kind) inst->SetOperandNumKindRaw(1, 0, k.source1Kind);
    ScanStageMemoryUse(r.cfg);
    EXPECT_EQ(r.cfg->scanFlags[0], k.flag0) << k.op;
    EXPECT_EQ(r.cfg->scanFlags[1], k.flag1) << k.op;
    // The scan must leave the instruction in its block in each of these rows, the UAV read
    // placeholder among them.
    EXPECT_TRUE(Placed(inst));
  }
}

// A UAV read placeholder goes when its UAV's record has no positive return
// word (the access flag); an indexed UAV, an id past the table and a UAV read
// through the read buffer keep it.
TEST(KivoStagePasses, ScanDropsUavReadPlaceholdersTheTableShowsUnneeded) {
  struct Case {
    const char* name;
    uint32_t uav;
    bool indexed;
    bool kept;
  } cases[] = {
      {"access flag clear", 1, false, false},
      {"access flag set", 2, false, true},
      {"indexed", 1, true, true},
      {"past the table", 7, false, true},
  };
  for (const Case& k : cases) {
    StageRig r(3, 3);
    // The last field is the access flag, set for UAV 2 only. With three records, id 7 lies past
    // the table and there is no record to show that its placeholder is unneeded.
    CfgUavRecord records[3] = {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 1}};
    r.cfg->uavs = records;
    r.cfg->uavCount = 3;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    IRInst* nop = build.Create(IrOp::IrUavReadNop);
    build.SetResult(nop, FreshTemporary(r.c), kWriteAll);
    nop->OpWord(9) = k.uav;
    // Bit 0x80 of word 13 marks an indexed UAV. The id in word 9 then does not settle which UAV is
    // read, so the clear flag of record 1 is no reason to drop the instruction.
    if (k.indexed) nop->OpWord(13) = 0x80;
    ASSERT_EQ(r.c->RunArmed([&] { ScanStageMemoryUse(r.cfg); }), 0);
    EXPECT_EQ(Placed(nop), k.kept) << k.name;
    ExpectValid(r.cfg, k.name);
    // The records live in this loop round only and go before the rig does, so the CFG must let go
    // of them first.
    r.cfg->uavs = nullptr;
  }
}

// A chip with the per-UAV dependences: an instruction writing a KN register
// gains one projection per UAV in use, and one of scatter memory under
// option 165.
struct KivoWithUavDependences final : Kivo {
  using Kivo::Kivo;
  // This answer switches on the dependences that the scan otherwise does not make.
  bool HasFeatureA() override { return true; }
};

TEST(KivoStagePasses, ScanMakesKnWritesDependOnEveryUavInUse) {
  for (const bool scatter : {false, true}) {
    StageRig r(3, 3);
    if (scatter) SetOption(r.c, Option::SetVpmForScatter);
    // Twelve records with a kind in 0 and 5 only. The gaps show that the scan goes by the record's
    // kind and does not make a projection for each table entry.
    CfgUavRecord records[12] = {};
    records[0].kind = 1;
    records[5].kind = 3;
    r.cfg->uavs = records;
    r.cfg->uavCount = 12;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    // Any opcode that produces a KN value (opcode flag byte 18 bit 0).
    uint32_t knOp = 0;
    // Searches the opcode table for the first opcode with the flag, so the test names no
    // particular one. The loop stops once knOp is set, and an opcode without an info entry is
    // passed over.
    for (uint32_t op = 1; op < kIrOpcodeCount && knOp == 0; ++op)
      if (const OpcodeInfo* info = r.c->GetOpcodeInfo(op); info && (info->FlagByte(18) & 0x01)) knOp = op;
    ASSERT_NE(knOp, 0u);
    IRInst* kn = build.Create(knOp);
    build.SetResultLocation(kn, 0, 36);
    const uint32_t sourcesBefore = kn->sourceCount;
    // The model is built in static, suitably aligned storage that the next loop round uses again,
    // so its destructor has to be called by hand before then.
    alignas(KivoWithUavDependences) static unsigned char storage[sizeof(KivoWithUavDependences)];
    auto* chip = new (storage) KivoWithUavDependences(r.c, 3, nullptr);
    chip->uavSlotCount = 12;
    HwLimits* saved = r.c->chip;
    r.c->chip = chip;
    const int32_t status = r.c->RunArmed([&] { ScanStageMemoryUse(r.cfg); });
    // The former model goes back before the temporary one is destroyed, and before a failed status
    // can leave the test.
    r.c->chip = saved;
    chip->~KivoWithUavDependences();
    ASSERT_EQ(status, 0);
    // The projections follow the instruction: UAVs 0 and 5, then G.
    std::vector<std::pair<uint32_t, int32_t>> made;
    // Reads the unbroken run of projections behind the instruction. Each is noted as kind and
    // number, so UAV 5 gives {96, 5} and scatter memory {80, 0}.
    for (IRInst* i = r.body->NextInst(kn); i && i->Opcode() == IrOp::IrProjection; i = r.body->NextInst(i))
      made.emplace_back(i->ops[0].kind, i->ops[0].number);
    std::vector<std::pair<uint32_t, int32_t>> expected = {{96, 0}, {96, 5}};
    if (scatter) expected.emplace_back(80, 0);
    EXPECT_EQ(made, expected) << scatter;
    // The instruction gains one source per projection: two without the option, three with it.
    EXPECT_EQ(kn->sourceCount, sourcesBefore + expected.size()) << scatter;
    r.cfg->uavs = nullptr;
  }
}

// ---- Known driver constants ----

struct ConstantRig : StageRig {
  ConstantRig() : StageRig(0) {}
  // Operand 1 names the buffer as a number of kind 3. Operand 2 is the address, either a literal
  // with the dword in all four channels or a register.
  IRInst* Load(uint32_t buffer, uint32_t dword, bool literalAddress) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    VRegInfo* t = FreshTemporary(c);
    IRInst* load = build.Create(IrOp::IrCbLoad);
    build.SetResult(load, t, kWriteAll);
    load->SetOperandNumKindRaw(1, static_cast<int32_t>(buffer), 3);
    if (literalAddress) {
      const TypedValue v[4] = {{kValueInt, dword}, {kValueInt, dword}, {kValueInt, dword}, {kValueInt, dword}};
      build.SetSourceLiteral(load, 2, v);
    } else {
      // The temporary has no definition, so nothing can find out which location this load reads.
      build.SetSourceReg(load, 2, {FreshTemporary(c), 0});
    }
    return load;
  }
};

TEST(KivoStagePasses, KnownConstantsFollowLoadsOfTheirLocation) {
  // Buffer 2, dword 5: components y and w known; dword 6 of buffer 2 and
  // dword 5 of buffer 3 are other locations.
  const KnownConstant known[] = {
      {2u | 5u << 8 | 1u << 22, 0x11}, {2u | 5u << 8 | 3u << 22, 0x22},
      {2u | 6u << 8, 0x33}, {3u | 5u << 8, 0x44}};
  // A location packs the buffer in the low bits, the dword from bit 8 and the component from bit
  // 22. Buffer 2, dword 5, component y is 2 + 0x500 + 0x400000 = 0x400502.
  ConstantRig r;
  r.stage.knownConstants = known;
  r.stage.knownConstantCount = 4;
  IRInst* load = r.Load(2, 5, true);
  IRInst* computed = r.Load(2, 5, false);
  SubstituteKnownConstants(r.c);
  ExpectValid(r.cfg, "SubstituteKnownConstants");
  // The moves must come after the load, because they write into its result register and the load
  // would otherwise overwrite them. Each writes one known channel, so x and z keep what the load
  // fetched.
  auto* first = static_cast<IRInst*>(load->next);
  auto* second = static_cast<IRInst*>(first->next);
  ASSERT_EQ(first->Opcode(), IrOp::IrMovFloat);
  ASSERT_EQ(second->Opcode(), IrOp::IrMovFloat);
  EXPECT_EQ(first->GetWriteMask(), 0x01010001u);
  EXPECT_EQ(second->GetWriteMask(), 0x00010101u);
  EXPECT_EQ(first->ops[0].reg, load->ops[0].reg);
  (void)computed;  // a computed address gets no moves
  // Two moves in the whole graph also means that the entries for dword 6 and buffer 3 produced
  // none.
  EXPECT_EQ(r.CountPlaced(IrOp::IrMovFloat), 2);
}

// ---- Hooks ----

TEST(KivoHooks, CanFoldIntoSourceRefusesWhatTheOperandCannotTake) {
  StageRig r(0);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  IRInst* ring = build.Create(IrOp::IrExportRing);
  ring->SetOperandNumKindRaw(1, 1, 0);
  ring->SetOperandNumKindRaw(2, 2, 0);
  // The operands were set raw, so the source count is set by hand to match them.
  ring->sourceCount = 2;
  IRInst* store = build.Create(IrOp::IrScratchStore);
  store->SetOperandNumKindRaw(2, 0, 0);
  IRInst* load = build.Create(IrOp::IrScratchLoad);
  load->SetOperandNumKindRaw(2, 0, 13);  // K
  Kivo* chip = r.Chip();
  // The third argument is the swizzle the fold would leave on the operand. For the ring's second
  // source, y in the lowest byte is refused and x is accepted.
  EXPECT_FALSE(chip->CanFoldIntoSource(ring, 2, 1, 0));
  EXPECT_TRUE(chip->CanFoldIntoSource(ring, 2, 0, 0));
  // For the store's address the lowest byte makes the difference: 0x101 reads y there and is
  // refused, 0x100 reads x and is accepted, though both have y in the next byte.
  EXPECT_FALSE(chip->CanFoldIntoSource(store, 2, 0x101, 0));
  EXPECT_TRUE(chip->CanFoldIntoSource(store, 2, 0x100, 0));
  // The stored value needs its channels in place. Reading x in all four is refused, and only the
  // identity is accepted here.
  EXPECT_FALSE(chip->CanFoldIntoSource(store, 1, 0x00000000, 0));
  EXPECT_TRUE(chip->CanFoldIntoSource(store, 1, kIdentitySwizzle, 0));
  // A constant address may come from a channel other than x, as long as all four bytes agree.
  // 0x01010101 is y throughout, while 0x01000100 mixes x and y.
  EXPECT_TRUE(chip->CanFoldIntoSource(load, 2, 0x01010101, 0));   // K address, single channel
  EXPECT_FALSE(chip->CanFoldIntoSource(load, 2, 0x01000100, 0));  // not one channel
}

TEST(KivoHooks, CanPropagateThroughExportsOnlyWithoutFlags) {
  StageRig r(0);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  IRInst* add = build.Create(IrOp::IrAddFloat);
  IRInst* out = build.Create(r.Chip()->GetExportOpcode(r.c));
  Kivo* chip = r.Chip();
  // An ordinary add is accepted with the same kind of flags that make an export refuse below.
  EXPECT_TRUE(chip->CanPropagateThrough(add, 1, nullptr, 1, 1, r.c));
  EXPECT_TRUE(chip->CanPropagateThrough(out, 1, nullptr, 0, 0, r.c) ==
              (RegKindFlagBit0(0) != 0));  // an export without flags asks the value's kind
  EXPECT_FALSE(chip->CanPropagateThrough(out, 1, nullptr, 1, 0, r.c));
}

TEST(KivoHooks, FinalizeOutputsUnpinsLoadsUnlessAnIndexedReadExists) {
  for (bool indexed : {false, true}) {
    StageRig r(1);
    IrBuilder build(r.c);
    IRInst* load = r.PlacedLoad(build);
    // The pinned load and its missing free register are checked first, so the expectations after
    // the pass show a real change.
    ASSERT_TRUE(load->flags[0] & kInstFixedDest);
    const int32_t reg = load->ops[0].number;
    EXPECT_FALSE(r.cfg->IsRegisterFree(reg));
    if (indexed) {
      build.SetInsertPoint(r.body);
      // A projection into this kind stands for an indexed read. Such a read picks its register at
      // run time, so the loads have to stay where they were placed.
      IRInst* proj = build.Create(IrOp::IrProjection);
      build.SetResultLocation(proj, 0, kKindTbi);
    }
    int32_t removals = 0;
    static int32_t* counter;
    // The seam's lambda captures nothing, so it reaches this round's counter through the static
    // pointer, which is set anew in each round.
    counter = &removals;
    r.parts.seams.removeUnusedInstructions = [](CFG*, bool) { ++*counter; };
    r.Chip()->FinalizeOutputs(r.c);
    ExpectValid(r.cfg, "FinalizeOutputs");
    // Unpinning has two halves that must agree: the load loses its fixed-destination flag and its
    // register goes back to the free set. Unused instructions are removed only in that case.
    EXPECT_EQ((load->flags[0] & kInstFixedDest) != 0, indexed);
    EXPECT_EQ(r.cfg->IsRegisterFree(reg), !indexed);
    EXPECT_EQ(removals, indexed ? 0 : 1);
  }
}

// The same on the optimiser's own dead-code removal, in the linked form the
// optimiser runs in: a dead instruction goes only when the loads are unpinned.
TEST(KivoHooks, FinalizeOutputsOnTheRealDeadCodeRemoval) {
  for (bool indexed : {false, true}) {
    StageRig r(1);
    // The removal works on links between instructions and on use lists, so both flags are set
    // before the code is built.
    r.cfg->flags[0] |= kCfgLinkedMode | kCfgUseLists;
    IrBuilder build(r.c);
    IRInst* load = r.PlacedLoad(build);
    build.SetInsertPoint(r.body);
    IRInst* live = build.Create(IrOp::IrMovFloat, {load});
    // Nothing reads this sum, so it goes as soon as the removal runs. In the indexed case it
    // stays, which shows that the removal was skipped.
    IRInst* dead = build.Create(IrOp::IrAddFloat, {live, live});
    IRInst* out = build.Create(IrOp::IrExportFloat, {live});
    // The flag and the tracked list are both set. The export has no reader, and tracking is what
    // keeps it and, through it, the move it exports.
    out->flags[0] |= kInstTracked;
    r.cfg->TrackInstruction(out);
    if (indexed) {
      IRInst* proj = build.Create(IrOp::IrProjection);
      build.SetResultLocation(proj, 0, kKindTbi);
    }
    r.parts.seams.removeUnusedInstructions = [](CFG* cfg, bool check) { RemoveUnusedInstructions(cfg, check); };
    ASSERT_EQ(r.c->RunArmed([&] { r.Chip()->FinalizeOutputs(r.c); }), 0);
    ExpectValid(r.cfg, "FinalizeOutputs");
    EXPECT_EQ((load->flags[0] & kInstFixedDest) != 0, indexed);
    EXPECT_EQ(Placed(dead), indexed) << indexed;
    EXPECT_TRUE(Placed(live));
    EXPECT_TRUE(Placed(out));
  }
}

TEST(KivoHooks, RunKivoPassCConvertsIfsOnlyWithIfConversion) {
  for (int32_t mode : {0, 1, 3}) {
    StageRig r(1);
    static int32_t calls;
    calls = 0;
    r.c->options.ifConversionMode = mode;
    // The first call is made with an empty seam and must return without touching the CFG. The
    // second, with the counter bound, shows whether the mode lets the pass through.
    r.Chip()->RunKivoPassC(r.cfg);  // no pass bound: nothing changes
    ExpectValid(r.cfg, "RunKivoPassC");
    r.parts.seams.convertIfsToSelects = [](CFG*) { ++calls; };
    r.Chip()->RunKivoPassC(r.cfg);
    // Mode 0 turns the conversion off; modes 1 and 3 each call it once.
    EXPECT_EQ(calls, mode == 0 ? 0 : 1) << mode;
  }
}

TEST(KivoHooks, RunCfgPassBSetsExportFlagsAndPinsDeclaredPixelExports) {
  StageRig r(1);
  IRInst* colour = r.Export(38, 10, kWriteAll, kIdentitySwizzle, 0x000c0000);  // usage 12
  IRInst* depth = r.Export(kSpecialPixelA, 8, kWriteXOnly, 0, 0);
  IRInst* special = r.Export(kSpecialExport49, 7, kWriteXOnly, 0, 0);
  // The number is set to 3 so that pinning can be told apart from renumbering: the kind changes
  // below, the number must not.
  colour->ops[0].number = 3;
  r.Chip()->RunCfgPassB(r.cfg);
  // The export flags are already there after the first run, so they do not depend on declared
  // pixel inputs as the pinning does.
  EXPECT_EQ(r.Chip()->flagF1, 1);
  EXPECT_EQ(r.Chip()->flagF3, 1);
  EXPECT_EQ(r.Chip()->flagF4, 0);
  EXPECT_EQ(colour->ops[0].kind, 10u);  // no pixel inputs declared: nothing pinned
  // The pass is run again on the same CFG, now with inputs declared. The colour and depth exports
  // change to kind 5, while the kind 7 export keeps its kind.
  r.cfg->inputLayout.flags |= kInputPixelDeclared;
  r.Chip()->RunCfgPassB(r.cfg);
  ExpectValid(r.cfg, "RunCfgPassB");
  EXPECT_EQ(colour->ops[0].kind, 5u);
  EXPECT_EQ(colour->ops[0].number, 3);
  EXPECT_EQ(depth->ops[0].kind, 5u);
  EXPECT_EQ(special->ops[0].kind, 7u);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// if (c) { then } else { else }: header, two branch blocks and the footer
// between the body and the exit.
struct IfRig : StageRig {
  IfRig() : StageRig(1) {
    // The header has no condition yet. A test that runs a pass on the condition has to build one
    // and attach it.
    header = NewBlock<IfHeader>(c, nullptr, 0u, nullptr);
    els = NewBlock<Block>(c);
    header->SetElseBlock(els);
    // The blocks go in front of the exit one after another, so the list order is header, then,
    // else, footer.
    for (Block* b : {static_cast<Block*>(header), header->thenBlock, els, static_cast<Block*>(header->footer)}) {
      b->cfg = cfg;
      cfg->InsertBlockBefore(cfg->exit, b);
    }
    // The header comes with its edge to the then-block, so only the else edge is added. The if is
    // not joined to the body or the exit; a test that needs control to pass through it changes
    // those edges itself.
    AddEdge(header, els);
    AddEdge(header->thenBlock, header->footer);
    AddEdge(els, header->footer);
  }
  // The result goes to a fresh temporary in all channels, so an added instruction does not write
  // over the result of another.
  IRInst* Put(Block* b, uint32_t op) {
    IrBuilder build(c);
    build.SetInsertPoint(b);
    IRInst* inst = build.Create(op);
    build.SetResult(inst, FreshTemporary(c), kWriteAll);
    return inst;
  }
  IfHeader* header = nullptr;
  Block* els = nullptr;
};

TEST(KivoHooks, CanMergeBlocksConsentsOnlyToSafeSmallIfs) {
  {
    IfRig r;
    r.c->options.ifConversionMode = 3;
    // One add in the then-block and an empty else-block make an if small enough for mode 3.
    r.Put(r.header->thenBlock, IrOp::IrAddFloat);
    EXPECT_TRUE(r.Chip()->CanMergeBlocks(r.header, r.c));
    r.c->options.ifConversionMode = 1;  // no budget passed in: only a forced header
    EXPECT_FALSE(r.Chip()->CanMergeBlocks(r.header, r.c));
    // This header bit forces the conversion, so mode 1 now consents to the very if it refused a
    // moment ago.
    r.header->flags |= 0x40000;
    EXPECT_TRUE(r.Chip()->CanMergeBlocks(r.header, r.c));
    EXPECT_FALSE(r.Chip()->CanMergeBlocks(r.body, r.c));  // not an if
  }
  {
    IfRig r;
    r.c->options.ifConversionMode = 3;
    // Once the blocks are merged, both branches run for every thread. A fetch that can kill would
    // then reach threads that never took its branch.
    r.Put(r.els, IrOp::IrFetchTextureMapKill);
    EXPECT_FALSE(r.Chip()->CanMergeBlocks(r.header, r.c));
  }
  {
    IfRig r;
    r.c->options.ifConversionMode = 3;
    // The block's flag alone is enough to refuse; neither block holds an instruction here.
    r.els->flags |= kBlockTextureKill;
    EXPECT_FALSE(r.Chip()->CanMergeBlocks(r.header, r.c));
  }
  {
    IfRig r;
    r.c->options.ifConversionMode = 3;
    IRInst* store = r.Put(r.header->thenBlock, IrOp::IrUavStore);
    // The result is given kind 96, a UAV, so that the store counts as a memory write. The last
    // check fixes that, since the comparison with !WritesMemory would otherwise also hold for a
    // store that writes nothing.
    store->ops[0].kind = 96;
    EXPECT_EQ(r.Chip()->CanMergeBlocks(r.header, r.c), !WritesMemory(store));
    EXPECT_TRUE(WritesMemory(store));
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(KivoInputHooks, DeclareInputBySystemValueUsage) {
  struct Case {
    int32_t stage;
    uint32_t usage;
    int32_t loads, loadTemps, moves;
    uint32_t swizzle;
    uint8_t indexed;
  };
  const Case cases[] = {
      {2, 10, 0, 0, 0, 0, 0},                   // geometry: no IR at all
      {0, 10, 0, 1, 1, 0x00000000, 1},          // P0 read x x x x
      {0, 11, 0, 1, 1, 0x03030303, 0},          // P0 read w w w w
      {0, 0, 1, 0, 0, 0, 0},                    // an ordinary vertex input
  };
  for (const Case& k : cases) {
    StageRig r(k.stage);
    r.c->holder->SelectStage(k.stage, r.c);
    // Word 0 holds the register number 3 and word 3 the system value usage that the cases vary.
    const uint32_t declaration[4] = {3, (1u << 16) | 3u, 0, k.usage};  // v3
    ASSERT_EQ(r.c->RunArmed([&] { r.Chip()->DeclareInput(r.cfg, declaration, r.c); }), 0);
    ExpectValid(r.cfg, "DeclareInput");
    EXPECT_EQ(r.CountPlaced(IrOp::IrLoad), k.loads) << k.usage;
    EXPECT_EQ(r.CountPlaced(IrOp::IrLoadTemp), k.loadTemps) << k.usage;
    EXPECT_EQ(r.CountPlaced(IrOp::IrMovFloat), k.moves) << k.usage;
    // Among these rows only usage 10 raises the flag. Usage 11 reads the same register P0 without
    // it.
    EXPECT_EQ(r.Chip()->indexedInputFlag, k.indexed) << k.usage;
    for (IRInst* i = r.cfg->entry->FirstInst(); i; i = r.cfg->entry->NextInst(i)) {
      // P0 is the register of kind 19, number 0. The move replicates a single channel of it, x for
      // usage 10 and w for usage 11.
      if (i->Opcode() == IrOp::IrMovFloat) {
        EXPECT_EQ(i->GetOperandSwizzle(1), k.swizzle);
        EXPECT_EQ(i->ops[1].reg->kind, 19u);
        EXPECT_EQ(i->ops[1].reg->number, 0);
      }
      if (i->Opcode() == IrOp::IrLoad) {
        // The load keeps the declared input number in word 9, here the 3 of v3.
        EXPECT_EQ(i->OpWord(9), 3u);
      }
    }
  }
}

TEST(KivoInputHooks, GlobalRegistersRefusedOnTheFirstGenerationsUnderTheOption) {
  for (uint32_t generation : {0u, 1u, 2u}) {
    KivoFixture f(generation);
    f.MakeCfg(1);
    // Without the option opcode 38 passes on each of the three generations, so the refusal below
    // comes from the option and not from the opcode.
    EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->CheckStageOpcode(38, f.c); }), 0);
    SetOptionBit(f.c, Option::ErrorOnDoubleMemExport);
    // Error 19 comes back for generations 0 and 1, and generation 2 accepts the opcode with the
    // option still set.
    EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->CheckStageOpcode(38, f.c); }), generation < 2 ? 19 : 0) << generation;
    // Another opcode passes with the option set, so the check does not refuse everything.
    EXPECT_EQ(f.c->RunArmed([&] { f.Chip()->CheckStageOpcode(4, f.c); }), 0);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(KivoInputHooks, IntConditionsCompareChannelXOfASetResult) {
  struct Case {
    int32_t code;
    uint32_t op;
    bool literalFirst;
  };
  // Codes 2 and 3 have no less-than opcode to use, so the literal becomes the first source.
  // Register < literal is computed as literal > register: for 3 < 7 the instruction tests 7 > 3.
  const Case cases[] = {{0, IrOp::IrSetEInt, false},  {1, IrOp::IrSetNEInt, false}, {2, IrOp::IrSetGTInt, true},
                        {3, IrOp::IrSetGEInt, true},  {4, IrOp::IrSetGTInt, false}, {5, IrOp::IrSetGEInt, false}};
  for (const Case& k : cases) {
    StageRig r(1);
    r.c->holder->SelectStage(1, r.c);
    IRInst* cmp = nullptr;
    ASSERT_EQ(r.c->RunArmed([&] { cmp = r.Chip()->EmitIntCondition(k.code, 2, 4, 7, 0x01010101, 0, r.body, r.c); }),
              0);
    ExpectValid(r.cfg, "EmitIntCondition");
    ASSERT_NE(cmp, nullptr);
    EXPECT_EQ(cmp->Opcode(), IrOp::IrCmp1D);
    // The compare belongs to no block yet; it is handed back for the caller to attach, while the
    // set instruction is already in the body.
    EXPECT_EQ(cmp->block, nullptr);
    // Code 6 tests for zero, so the compare holds when the set instruction found its condition
    // false. It reads x, the one channel the set writes.
    EXPECT_EQ(cmp->OpWord(13), 6u);
    EXPECT_EQ(cmp->GetOperandSwizzle(1), 0u);
    // The set need not come first in the body, so the search goes by its opcode.
    IRInst* set = r.body->FirstInst();
    while (set && set->Opcode() != k.op) set = r.body->NextInst(set);
    ASSERT_NE(set, nullptr) << k.code;
    EXPECT_EQ(set->GetWriteMask(), kWriteXOnly);
    EXPECT_EQ(set->ops[0].reg, cmp->ops[1].reg);
    // The register stands at operand 2 where the literal comes first, otherwise at operand 1. Its
    // number and swizzle must have gone with it.
    const uint32_t regAt = k.literalFirst ? 2 : 1;
    ASSERT_NE(set->ops[regAt].reg, nullptr) << k.code;
    EXPECT_EQ(set->ops[regAt].reg->number, 2) << k.code;
    EXPECT_EQ(set->GetOperandSwizzle(regAt), 0x01010101u);
  }
  // The valid codes run from 0 to 5. The values just outside on both sides and one far away must
  // raise error 13.
  for (int32_t bad : {-1, 6, 1000}) {
    StageRig r(1);
    r.c->holder->SelectStage(1, r.c);
    EXPECT_EQ(r.c->RunArmed([&] { r.Chip()->EmitIntCondition(bad, 2, 4, 7, 0, 0, r.body, r.c); }), 13) << bad;
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(KivoStagePasses, VertexStageGroupsSpecialInputReadsThroughItsSeam) {
  static int32_t calls;
  for (int32_t stage : {0, 1}) {
    calls = 0;
    StageRig r(stage);
    r.parts.seams.groupSpecialInputReads = [](CFG*) { ++calls; };
    // The option is set for both stages, so the pixel round shows that the stage decides as well
    // and not the option alone.
    SetOptionBit(r.c, Option::GroupSpecialInputReads);
    ASSERT_EQ(r.Finish(), 0);
    ExpectValid(r.cfg, "FinishStageTranslation");
    EXPECT_EQ(calls, stage == 0 ? 1 : 0) << stage;
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(KivoStagePasses, PrimitiveWordsAndFaceAreReadInTheHardwareForm) {
  StageRig r(1);
  VRegInfo* primc = VregFindOrCreate(r.c, 39, 0, 0);
  VRegInfo* primt = VregFindOrCreate(r.c, 40, 0, 0);
  VRegInfo* face = VregFindOrCreate(r.c, 30, 0, 0);
  IrBuilder build(r.c);
  build.SetInsertPoint(r.body);
  IRInst* readC = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{primc, kIdentitySwizzle}});
  IRInst* readT = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{primt, kIdentitySwizzle}});
  IRInst* readF = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{face, kIdentitySwizzle}});
  // Uses recorded as the translation records them.
  primc->AddUse(1, readC, r.c);
  face->AddUse(1, readF, r.c);
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  // The face is read in another channel only: still one use, not two.
  EXPECT_EQ(face->NumUses(), 1u);
  // The use has moved with the operand. The input no longer lists the reader, and the temporary
  // that replaced it does.
  EXPECT_FALSE(primc->HasUse(readC));
  EXPECT_TRUE(readC->ops[1].reg->HasUse(readC));
  EXPECT_EQ(readC->ops[1].reg->kind, 0u);
  EXPECT_EQ(readT->ops[1].reg->kind, 0u);
  // The two words are prepared in separate temporaries, so neither overwrites the other.
  EXPECT_NE(readC->ops[1].reg, readT->ops[1].reg);
  // The face needs no temporary: its reader keeps the register and takes all channels from w.
  EXPECT_EQ(readF->ops[1].reg, face);
  EXPECT_EQ(readF->GetOperandSwizzle(1), 0x03030303u);
  IRInst* absMove = nullptr;
  IRInst* signAnd = nullptr;
  // The two preparing instructions are looked for in the entry block, where they come before the
  // readers in the body.
  for (IRInst* i = r.cfg->entry->FirstInst(); i; i = r.cfg->entry->NextInst(i)) {
    if (i->Opcode() == IrOp::IrMovFloat && i->ops[1].reg == primc) absMove = i;
    if (i->Opcode() == IrOp::IrAndInt) signAnd = i;
  }
  ASSERT_NE(absMove, nullptr);
  EXPECT_EQ(absMove->ops[0].reg, readC->ops[1].reg);
  // The lowest byte is 2 and the next 3, and only x and y are written. So x receives the absolute
  // value of z and y that of w.
  EXPECT_EQ(absMove->GetOperandSwizzle(1), 0x03030302u);
  EXPECT_TRUE(absMove->GetOperandAbs(1));
  EXPECT_EQ(absMove->GetWriteMask(), 0x01010000u);
  ASSERT_NE(signAnd, nullptr);
  EXPECT_EQ(signAnd->ops[1].reg, primc);  // the sign comes from PRIMC when it exists
  EXPECT_EQ(signAnd->ops[0].reg, readT->ops[1].reg);
  // The lowest byte selects y and the next z, so the sign bits are taken from other channels of
  // PRIMC than the absolute values.
  EXPECT_EQ(signAnd->GetOperandSwizzle(1), 0x02020201u);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(KivoStagePasses, WindowPositionAdjustmentsFollowTheInterpolationFlags) {
  struct Case {
    uint32_t flags;
    int32_t adds, moves;
  };
  // One plain copy is shared by the adjustments and bit 0x20 adds a negating move of y. Bits 0x10
  // and 0x40 bring an add each, so 0x70 gives two adds and two moves, not four.
  const Case cases[] = {{0x00, 0, 0}, {0x10, 1, 1}, {0x20, 0, 2}, {0x40, 1, 1}, {0x70, 2, 2}};
  for (const Case& k : cases) {
    StageRig r(1);
    VRegInfo* wp = VregFindOrCreate(r.c, 38, 0, 0);
    IrBuilder build(r.c);
    IRInst* decl = wp->GetDefInst();  // the input's entry definition, made with the register
    ASSERT_NE(decl, nullptr);
    // The flags sit on the input's own definition and must be there before the stage is finished,
    // because the pass reads them from it.
    decl->OpWord(14) = k.flags;
    build.SetInsertPoint(r.body);
    IRInst* read = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{wp, kIdentitySwizzle}});
    ASSERT_EQ(r.Finish(), 0) << k.flags;
    ExpectValid(r.cfg, "FinishStageTranslation");
    int32_t adds = 0, moves = 0;
    for (IRInst* i = r.cfg->entry->FirstInst(); i; i = r.cfg->entry->NextInst(i)) {
      adds += i->Opcode() == IrOp::IrAddFloat;
      moves += i->Opcode() == IrOp::IrMovFloat;
      // A move that writes y alone is the flip, and it has to read y negated.
      if (i->Opcode() == IrOp::IrMovFloat && i->GetWriteMask() == kWriteY) {
        EXPECT_TRUE(i->GetOperandNeg(1));
        EXPECT_EQ(i->GetOperandSwizzle(1), 0x01010101u);
      }
    }
    EXPECT_EQ(adds, k.adds) << k.flags;
    EXPECT_EQ(moves, k.moves) << k.flags;
    // With no flag set the reader stays on the input itself; otherwise it must read the adjusted
    // copy.
    EXPECT_EQ(read->ops[1].reg == wp, k.flags == 0) << k.flags;
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// With export D and colour fog asked for, each tracked colour export applies
// the fog to its value first; with export D the fog input is read in x.
TEST(KivoStagePasses, ColourFogBeforeColourExportsWhenTheClientAsks) {
  struct Case {
    int32_t exportD, fog;
    int32_t fogOps;
    bool fogInputInX;
  };
  // Export D alone moves the fog input to x without applying fog, and fog alone does nothing. The
  // fog instruction needs both requests.
  for (const Case k : {Case{0, 1, 0, false}, Case{1, 0, 0, true}, Case{1, 1, 1, true}}) {
    StageRig r(1);
    r.descriptor.exportDRequest = k.exportD;
    r.descriptor.colourFog = k.fog;
    IRInst* out = r.Export(0, 10, kWriteAll);
    // Export has entered the colour export in slot 0 of the special table. The slot is cleared so
    // that the pass meets it only as a tracked instruction.
    r.cfg->special[0] = nullptr;
    r.cfg->TrackInstruction(out);
    VRegInfo* value = out->ops[1].reg;
    IrBuilder build(r.c);
    VRegInfo* fogInput = VregFindOrCreate(r.c, 27, 0, 0);
    build.SetInsertPoint(r.body);
    IRInst* read = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{fogInput, kIdentitySwizzle}});
    fogInput->AddUse(1, read, r.c);
    ASSERT_EQ(r.Finish(), 0);
    ExpectValid(r.cfg, "FinishStageTranslation");
    EXPECT_EQ(r.CountPlaced(IrOp::IrPsColorFog), k.fogOps) << k.exportD << k.fog;
    const IRInst* before = nullptr;
    // Walks up to the export and leaves the instruction directly in front of it, which is where
    // the fog has to be applied.
    for (IRInst* i = r.cfg->exit->FirstInst(); i && i != out; i = r.cfg->exit->NextInst(i)) before = i;
    if (k.fogOps) {
      ASSERT_NE(before, nullptr);
      EXPECT_EQ(before->Opcode(), IrOp::IrPsColorFog);
      // The fog reads and writes the same register, so the export's own operand needs no change.
      EXPECT_EQ(before->ops[0].reg, value);
      EXPECT_EQ(before->ops[1].reg, value);
    }
    EXPECT_EQ(read->GetOperandSwizzle(1), k.fogInputInX ? 0u : kIdentitySwizzle) << k.exportD << k.fog;
    if (IRInst* def = fogInput->GetDefInst()) {
      EXPECT_EQ(GetComponentKind(def, 0) == 4, k.fogInputInX);
    }
  }
}

TEST(KivoHooks, ShrinkSingleBlockLoopsSwapsOnlyAnEmptyThenBlock) {
  static int32_t swaps;
  for (bool filled : {false, true}) {
    swaps = 0;
    IfRig r;
    if (filled) r.Put(r.header->thenBlock, IrOp::IrAddFloat);
    Block* then = r.header->thenBlock;
    // With no swap bound the call must leave even an empty then-block in place.
    r.Chip()->ShrinkSingleBlockLoops(r.cfg);  // no pass bound: nothing changes
    EXPECT_EQ(r.header->thenBlock, then);
    // This double exchanges the two block pointers only and counts the call; it leaves edges and
    // condition alone.
    r.parts.seams.swapBranches = [](Block* b, CFG*) -> Block* {
      auto* h = static_cast<IfHeader*>(b);
      std::swap(h->thenBlock, h->elseBlock);
      ++swaps;
      return h;
    };
    r.Chip()->ShrinkSingleBlockLoops(r.cfg);
    ExpectValid(r.cfg, "ShrinkSingleBlockLoops");
    EXPECT_EQ(swaps, filled ? 0 : 1);
    // An empty then-block ends up as the else-block. A filled one is not swapped, so the count
    // stays 0.
    EXPECT_EQ(r.header->elseBlock == then, !filled);
  }
}

// On the optimiser's own branch swap: the empty then-block becomes the
// else-block and the condition is inverted; a filled one stays.
TEST(KivoHooks, ShrinkSingleBlockLoopsOnTheRealBranchSwap) {
  for (bool filled : {false, true}) {
    IfRig r;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.header);
    IRInst* cond = build.Create(IrOp::IrCmp1D);
    build.SetSourceReg(cond, 1, {FreshTemporary(r.c), 0});
    cond->OpWord(13) = 6;  // zero
    // The rig's header has no condition, and the real swap has one to invert, so a compare is
    // built in the header block and attached.
    r.header->condition = cond;
    // The body's direct edge to the exit is replaced by a path through the if, so the real swap
    // works on a connected graph.
    RemoveEdge(r.body, r.cfg->exit);
    AddEdge(r.body, r.header);
    AddEdge(r.header->footer, r.cfg->exit);
    if (filled) r.Put(r.header->thenBlock, IrOp::IrAddFloat);
    Block* then = r.header->thenBlock;
    r.parts.seams.swapBranches = [](Block* b, CFG* cfg) -> Block* {
      SwapBranches(cfg, static_cast<IfHeader*>(b));
      return nullptr;
    };
    r.Chip()->ShrinkSingleBlockLoops(r.cfg);
    ExpectValid(r.cfg, "ShrinkSingleBlockLoops");
    EXPECT_EQ(r.header->elseBlock == then, !filled) << filled;
    // Exchanging the branches alone would send each thread the wrong way. The test for zero, 6,
    // therefore turns into the test for non-zero, 7.
    EXPECT_EQ(cond->OpWord(13), filled ? 6u : 7u) << filled;
    // The edges must follow the pointers: successor 0 is the then-block whether or not the swap
    // took place.
    EXPECT_EQ(r.header->Successor(0), r.header->thenBlock);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

TEST(KivoInputHooks, VertexInputValuesLoadTheirInput) {
  StageRig r(0);
  IRInst* load = nullptr;
  ASSERT_EQ(r.c->RunArmed([&] { load = r.Chip()->MakeLoadInst(5, r.c); }), 0);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->Opcode(), IrOp::IrLoad);
  // The load is made but not placed, so the caller decides where it goes. Word 9 names the input
  // it reads, here 5.
  EXPECT_EQ(load->block, nullptr);
  EXPECT_EQ(load->OpWord(9), 5u);
  EXPECT_EQ(load->flags[0] & 0x8000u, 0u);
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// An input read through an address register: address (+ offset) into a
// temporary, projected through TBI, copied into the temporary answered.
TEST(KivoStagePasses, AddressedInputFetch) {
  for (bool offset : {false, true}) {
    StageRig r(1);
    r.c->holder->SelectStage(1, r.c);
    // v[a0.x + 3] or v[a0.x]: relative mode 2 with the address operand (and the immediate).
    const uint32_t address = 34u << 16 | 0u;
    // The operand word has the register type from bit 16, here 1, and the relative mode from bit
    // 23, here 2. The address operand follows as a word of its own, type 34 with number 0.
    std::vector<uint32_t> operand = {1u << 16 | 2u << 23, address};
    if (offset) {
      // Bit 26 announces an immediate, which then follows the address word; here it is 3.
      operand[0] |= 1u << 26;
      operand.push_back(3);
    }
    // Both answers start at values the fetch is not expected to give, so an output left unwritten
    // fails the checks below.
    int32_t reg = -99, type = -1;
    ASSERT_EQ(r.c->RunArmed([&] { r.Chip()->EmitInputFetch(r.cfg, r.body, operand.data(), &reg, &type); }), 0);
    ExpectValid(r.cfg, "EmitInputFetch");
    EXPECT_EQ(type, 4);
    EXPECT_NE(r.cfg->flags[0] & 32u, 0u);
    IRInst* first = r.body->FirstInst();
    ASSERT_NE(first, nullptr);
    // With an offset the address is formed by an add, otherwise by a plain move. Either way it
    // ends in a temporary, which the projection then reads in x.
    EXPECT_EQ(first->Opcode(), offset ? IrOp::IrAddInt : IrOp::IrMovFloat);
    EXPECT_EQ(first->ops[1].kind, RegKindForILType(r.c, 34));
    IRInst* projection = r.body->NextInst(first);
    ASSERT_NE(projection, nullptr);
    EXPECT_EQ(projection->Opcode(), IrOp::IrProjection);
    EXPECT_EQ(projection->ops[0].kind, 62u);
    EXPECT_EQ(projection->ops[1].reg, first->ops[0].reg);
    EXPECT_EQ(projection->GetOperandSwizzle(1), 0u);
    IRInst* move = r.body->NextInst(projection);
    ASSERT_NE(move, nullptr);
    // The final move reads the register the projection defined, and its destination is the
    // temporary whose number the caller receives.
    EXPECT_EQ(move->ops[1].number, projection->ops[0].number);
    ASSERT_NE(move->ops[0].reg, nullptr);
    EXPECT_EQ(move->ops[0].reg->number, reg);
  }
}

TEST(KivoStagePasses, OutputSlotsRenumberedOnExtendedRevisions) {
  for (uint32_t generation : {0u, 3u}) {
    StageRig r(1, generation);
    IRInst* a = r.Export(0, 10, kWriteAll);
    IRInst* b = r.Export(1, 10, kWriteAll);
    // The numbers 2 and 5 leave gaps on purpose, so packing them to 0 and 1 can be seen.
    a->ops[0].number = 2;
    b->ops[0].number = 5;
    // The slot number is also kept in each channel's component word, so renumbering has to change
    // it there as well as on the operand.
    for (uint32_t ch = 0; ch < 4; ++ch) {
      SetComponentInfo(a, ch, 0, 2);
      SetComponentInfo(b, ch, 0, 5);
    }
    // The outputs are renumbered in the order in which they were recorded: the first becomes 0,
    // the second 1.
    r.Chip()->RecordOutputInst(a);
    r.Chip()->RecordOutputInst(b);
    r.Chip()->RenumberOutputSlots(r.cfg);
    const bool extended = generation == 3;
    EXPECT_EQ(a->ops[0].number, extended ? 0 : 2);
    EXPECT_EQ(b->ops[0].number, extended ? 1 : 5);
    EXPECT_EQ(GetComponentValue16(b, 3), extended ? 1u : 5u);
    EXPECT_EQ(GetComponentKind(b, 3), 0u);
    // Generation 0 keeps no first output and leaves the numbers alone, although the same two calls
    // recorded the exports.
    EXPECT_EQ(r.cfg->firstOutputInst, extended ? a : nullptr);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// Buffer 0 is read and written at literal indexes only: each index one
// temporary. Buffer 1 has an access at a computed index: it stays memory.
TEST(KivoStagePasses, ScratchAtLiteralIndexesBecomesTemporaries) {
  for (bool switchedOff : {false, true}) {
    StageRig r(0);
    r.stage.keepScratchBuffers = switchedOff ? 1 : 0;
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    ScratchAccesses a(build, r.c);
    a.Store(0, a.i1);
    a.Store(0, a.i2);
    IRInst* l1 = a.Load(0, a.i1);
    // The result register is noted before the pass, because the load is replaced and the move that
    // takes its place must write the same register.
    VRegInfo* loaded = l1->ops[0].reg;
    a.Store(1, a.i1);
    a.Load(1, a.computed);
    ASSERT_EQ(r.c->RunArmed([&] { PromoteScratchToTemporaries(r.c); }), 0);
    ExpectValid(r.cfg, "PromoteScratchToTemporaries");
    int32_t scratch = 0;
    std::vector<IRInst*> moves;
    for (IRInst* inst = r.body->FirstInst(); inst; inst = r.body->NextInst(inst)) {
      scratch += inst->Opcode() == IrOp::IrScratchStore || inst->Opcode() == IrOp::IrScratchLoad;
      // The rig's own defining move is left out, so the list holds only moves the pass made.
      if (inst->Opcode() == IrOp::IrMovFloat && inst != a.def) moves.push_back(inst);
    }
    if (switchedOff) {
      // Switched off, the five accesses made above all stay.
      EXPECT_EQ(scratch, 5);
      continue;
    }
    EXPECT_EQ(scratch, 2);  // buffer 1's store and load
    // Buffer 0 had two stores and one load, and each became one move in its old order.
    ASSERT_EQ(moves.size(), 3u);
    // Stores at indexes 1 and 2 write two temporaries; the load of index 1
    // reads the first into its own result.
    EXPECT_NE(moves[0]->ops[0].reg, moves[1]->ops[0].reg);
    EXPECT_EQ(moves[2]->ops[0].reg, loaded);
    // The load of index 1 reads what the first store wrote, not the temporary of index 2.
    EXPECT_EQ(moves[2]->GetOperandReg(1), moves[0]->ops[0].reg);
    EXPECT_EQ(moves[0]->GetOperandReg(1), a.value);
  }
}

}  // namespace
}  // namespace orv::sc::testing

namespace orv::sc::testing {
namespace {

// A pixel input whose channel y is of kind 18: readers of y alone read the
// new interpolation's w, readers of x alone keep the input, a reader of
// both reads a temporary filled after the interpolation.
TEST(KivoStagePasses, Kind18InputChannelIsInterpolatedAgain) {
  // The new interpolation keeps the declaration's flags and adds 0x2, so 0x0 becomes 0x2 and 0x8
  // becomes 0xA.
  const struct {
    uint32_t declarationFlags, interpolationFlags;
  } cases[] = {{0x0, 0x2}, {0x8, 0xA}};
  for (const auto& k : cases) {
    StageRig r(1);
    IrBuilder build(r.c);
    VRegInfo* v = FreshTemporary(r.c);
    build.SetInsertPoint(r.cfg->entry);
    IRInst* d = build.Create(IrOp::IrLoadInterp);
    build.SetResult(d, v, kWriteAll);
    d->OpWord(kWordAux) = k.declarationFlags;
    // Channel x is an ordinary component, while y has kind 18 and has to be interpolated again.
    SetComponentInfo4(d, 0, 3, 0, 0);
    SetComponentInfo4(d, 1, 3, 18, 0);
    build.SetInsertPoint(r.body);
    IRInst* readY = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{v, 0x01010101}});
    IRInst* readX = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{v, 0x00000000}});
    // The lowest byte reads x and the others y. Neither register holds both values after the
    // split, so this reader needs a temporary that gathers them.
    IRInst* readXY = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{v, 0x01010100}});
    ASSERT_EQ(r.Finish(), 0);
    ExpectValid(r.cfg, "FinishStageTranslation");
    IRInst* interp = nullptr;
    std::vector<IRInst*> after;
    for (IRInst* i = r.cfg->entry->FirstInst(); i; i = r.cfg->entry->NextInst(i)) {
      // The new interpolation has the opcode of the declaration, so the declaration itself is left
      // out by its pointer. Moves are collected only once it has been found, which also checks
      // their order.
      if (i != d && i->Opcode() == IrOp::IrLoadInterp) interp = i;
      else if (interp && i->Opcode() == IrOp::IrMovFloat) after.push_back(i);
    }
    ASSERT_NE(interp, nullptr);
    EXPECT_EQ(interp->OpWord(kWordAux), k.interpolationFlags);
    EXPECT_EQ(interp->GetWriteMask(), kWriteW);
    EXPECT_EQ(GetComponentKind(interp, 3), 18u);
    // The declaration's y gives up its old kind, since its value now comes from the new
    // interpolation.
    EXPECT_EQ(GetComponentKind(d, 1), 6u);
    EXPECT_EQ(readY->ops[1].reg, interp->ops[0].reg);
    EXPECT_EQ(readY->GetOperandSwizzle(1), 0x03030303u);
    EXPECT_EQ(readX->ops[1].reg, v);
    VRegInfo* mixed = readXY->ops[1].reg;
    EXPECT_NE(mixed, v);
    EXPECT_NE(mixed, interp->ops[0].reg);
    // Both fills come after the interpolation that defines their source.
    ASSERT_EQ(after.size(), 2u);
    // The gathering temporary is filled one channel at a time: y from the new interpolation, then
    // x from the input as declared.
    EXPECT_EQ(after[0]->ops[0].reg, mixed);
    EXPECT_EQ(after[0]->GetWriteMask(), kWriteY);
    EXPECT_EQ(after[0]->ops[1].reg, interp->ops[0].reg);
    EXPECT_EQ(after[1]->ops[0].reg, mixed);
    EXPECT_EQ(after[1]->GetWriteMask(), kWriteXOnly);
    EXPECT_EQ(after[1]->ops[1].reg, v);
  }
  // No kind-18 channel: nothing changes.
  StageRig r(1);
  // The count is taken before the pass, so interpolations the rig may already hold do not disturb
  // the comparison.
  const int32_t before = r.CountPlaced(IrOp::IrLoadInterp);
  ASSERT_EQ(r.Finish(), 0);
  EXPECT_EQ(r.CountPlaced(IrOp::IrLoadInterp), before);
}

// ---- System values ----

TEST(KivoStagePasses, VertexShaderFeedingTheHullExportsThePrimitiveIdUnderAFreshNumber) {
  StageRig r(0);
  r.descriptor.vertexExportMode = 2;
  // Outputs the translation made: the new one must not take their numbers.
  VregFindOrCreate(r.c, 41, 0, 0);
  // The outputs are numbered 0 and 3. The new one must be 4, one past the highest; the unused
  // numbers 1 and 2 are not taken.
  VregFindOrCreate(r.c, 41, 3, 0);
  ASSERT_EQ(r.Finish(), 0);
  ExpectValid(r.cfg, "FinishStageTranslation");
  EXPECT_EQ(r.cfg->inputCounter, 4);
  VRegInfo* out = r.cfg->regTable->Find(41, 4, 0);
  ASSERT_NE(out, nullptr);
  IRInst* e = static_cast<Interpolator*>(out)->linkedInst;
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(Placed(e));
  EXPECT_EQ(e->block, r.cfg->exit);
  EXPECT_EQ(e->GetWriteMask(), kWriteXOnly);
  ASSERT_NE(e->ops[1].reg, nullptr);
  EXPECT_EQ(e->ops[1].reg->kind, 17u);  // `PRIM`
  EXPECT_EQ(e->GetOperandSwizzle(1), 0u);
  // The export writes x alone, and that channel's component word carries kind 16 and the new
  // output number 4.
  EXPECT_EQ(GetComponentKind(e, 0), 16u);
  EXPECT_EQ(GetComponentValue16(e, 0), 4u);
  // Not feeding the hull: nothing is made.
  StageRig plain(0);
  ASSERT_EQ(plain.Finish(), 0);
  EXPECT_EQ(plain.cfg->regTable->Find(41, 1, 0), nullptr);
}

TEST(KivoStagePasses, PixelMode1ReadsThePrimitiveIdThroughAnInputOfItsOwn) {
  for (const bool withOthers : {true, false}) {
    StageRig r(1);
    r.descriptor.pixelMode = 1;
    // The declared input has number 2, so the input made for the primitive id must be number 3.
    VRegInfo* v = VregFindOrCreate(r.c, 41, 2, 0);
    IRInst* d = static_cast<Interpolator*>(v)->inputLoad;
    d->OpWord(kWordAux) = 0x8;
    // The declaration is marked as pinned to see that the new load, which otherwise takes over its
    // settings, does not take over the pin.
    d->flags[0] |= kInstFixedDest;
    // In the second round x is not declared, so y with its kind 16 is the only channel in use.
    SetComponentInfo4(d, 0, withOthers ? 3 : 0, 0, 2);
    SetComponentInfo4(d, 1, 1, 16, 2);
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    IRInst* readY = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{v, 0x01010101}});
    IRInst* readX = build.Create(IrOp::IrMovFloat, FreshTemporary(r.c), kWriteAll, {{v, 0}});
    ASSERT_EQ(r.Finish(), 0);
    ExpectValid(r.cfg, "FinishStageTranslation");
    VRegInfo* id = r.cfg->regTable->Find(41, 3, 0);
    ASSERT_NE(id, nullptr) << withOthers;
    IRInst* load = static_cast<Interpolator*>(id)->inputLoad;
    // The declaration's 0x8 is kept and 0x5 added, which gives 0xD.
    EXPECT_EQ(load->OpWord(kWordAux), 0xDu);
    EXPECT_EQ(load->flags[0] & kInstFixedDest, 0u);
    // The word packs tag 3, kind 16 and input number 3, from the high byte down.
    EXPECT_EQ(load->OpWord(9), (3u << 24) | (16u << 16) | 3u);
    // The old declaration gives up channel y: its kind changes and its tag is cleared, so the id
    // is not also read there.
    EXPECT_EQ(GetComponentKind(d, 1), 6u);
    EXPECT_EQ(GetComponentTag(d, 1), 0u);
    // Every reader of the declaration reads the temporary the entry fills.
    VRegInfo* t = readY->ops[1].reg;
    EXPECT_NE(t, v);
    EXPECT_EQ(readX->ops[1].reg, t);
    std::vector<IRInst*> fills;
    for (IRInst* i = r.cfg->entry->FirstInst(); i; i = r.cfg->entry->NextInst(i))
      if (i->ops[0].reg == t) fills.push_back(i);
    // With other channels in use the input is copied whole and then y is written over it. The copy
    // has to come first, or it would destroy the id in y; without other channels only the y fill
    // remains.
    ASSERT_EQ(fills.size(), withOthers ? 2u : 1u);
    if (withOthers) {
      EXPECT_EQ(fills[0]->ops[1].reg, v);
      EXPECT_EQ(fills[0]->GetWriteMask(), kWriteAll);
    }
    EXPECT_EQ(fills.back()->ops[1].reg, id);
    EXPECT_EQ(fills.back()->GetWriteMask(), kWriteY);
    // The new input delivers the id in its channel x, from which the fill takes it into y, where
    // the readers expect it.
    EXPECT_EQ(fills.back()->GetOperandSwizzle(1), 0u);
  }
  // No kind-16 input: nothing changes.
  StageRig r(1);
  r.descriptor.pixelMode = 1;
  ASSERT_EQ(r.Finish(), 0);
  // The counter is still 0, so no input was created although the mode asks for the id.
  EXPECT_EQ(r.cfg->inputCounter, 0);
}

}  // namespace
}  // namespace orv::sc::testing
