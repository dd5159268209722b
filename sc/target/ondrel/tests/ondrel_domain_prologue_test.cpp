// Ondrel's domain-shader branches: the LDS copy of the body chosen by a
// patch bit, and the patch cull check. Shapes are checked with the IR
// validator after the set-up; what the shader exports is checked by the IR
// interpreter on both paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sc/core/cfg/block_kinds.h"
#include "sc/core/ir_builder.h"
#include "sc/core/ir_inst.h"
#include "sc/core/ir_queries.h"
#include "sc/core/ir_validate.h"
#include "sc/core/regs/channels.h"
#include "sc/core/regs/literals.h"
#include "sc/core/regs/system_values.h"
#include "sc/core/regs/vreg.h"
#include "sc/opt/tests/ir_interpreter.h"
#include "sc/target/ondrel/tests/ondrel_fixture.h"

namespace orv::sc::testing {
namespace {

using enum IrOp;

constexpr uint32_t kKindPosition = 6;
constexpr uint32_t kKindThreadIds = 34;
constexpr uint32_t kKindG = 80;
constexpr uint32_t kDescriptorFlag = 0x2;
constexpr int32_t kDriverCb = 3;

struct DomainRig : OndrelFixture {
  DomainRig() {
    MakeCfg(5);
    body = cfg->NextBlock(cfg->entry);
    Scalar().driverCbId = kDriverCb;
  }
  Block* body = nullptr;

  // The position output's value register; the export reads it by number,
  // as the interpreter does.
  VRegInfo* PositionValue() {
    VRegInfo* reg = VregFindOrCreate(c, kKindPosition, 0, 0);
    VRegInfo* value = reg->Resolve(kWriteAll, cfg);
    EXPECT_TRUE(reg->IsExportValue());
    if (reg->IsExportValue() && static_cast<ExportValue*>(reg)->exportInst)
      static_cast<ExportValue*>(reg)->exportInst->SetOperandReg(1, value, c);
    return value;
  }
  // An interpreter whose run gives the entry's set-up instructions (system
  // value loads, buffer definitions) no value of their own.
  IrInterpreter Interpreter() {
    IrInterpreter run(cfg);
    for (IRInst* i = cfg->entry->FirstInst(); i; i = cfg->entry->NextInst(i))
      if (i->Opcode() == IrLoadTemp || i->Opcode() == IrMemInit) run.SetInput(i, {0, 0, 0, 0});
    return run;
  }
  // The position output written in the body from `value` (four ints).
  IRInst* WritePosition(const int32_t value[4]) {
    VRegInfo* out = PositionValue();
    IrBuilder build(c);
    build.SetInsertPoint(body);
    IRInst* move = build.Create(IrMovFloat);
    build.SetResult(move, out, kWriteAll);
    SetSourceLiteralInt(move, cfg, 1, value[0], value[1], value[2], value[3]);
    out->AddDef(move, c);
    return move;
  }
  // A patch-data read of {G, 0} into a new temporary, after an instruction
  // reading `base` when there is one.
  VRegInfo* ReadPatch(VRegInfo* base) {
    IrBuilder build(c);
    build.SetInsertPoint(body);
    if (base) build.Create(IrMovFloat, FreshTemporary(c), kWriteAll, {{base}});
    VRegInfo* t = FreshTemporary(c);
    build.Create(IrCbLoad, t, kWriteAll, {{VregFindOrCreate(c, kKindG, 0, 0)}});
    return t;
  }
  int32_t Finish() {
    const int32_t status = Status([&] { Chip()->FinishStageTranslation(5, c); });
    if (status == 0) {
      const IrReport report = ValidateIR(*cfg);
      EXPECT_TRUE(report.Ok()) << report.Text();
    }
    return status;
  }
  std::vector<uint32_t> Ops(Block* b) const {
    std::vector<uint32_t> ops;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if (i->flags[0] & kInstInBlock) ops.push_back(i->Opcode());
    return ops;
  }
  std::vector<IRInst*> Placed(Block* b, uint32_t op) const {
    std::vector<IRInst*> out;
    for (IRInst* i = b->FirstInst(); i; i = b->NextInst(i))
      if ((i->flags[0] & kInstInBlock) && i->Opcode() == op) out.push_back(i);
    return out;
  }
  // The if the entry's new block leads to.
  IfHeader* HeaderAfter(Block* test) const {
    return test->NumSuccessors() == 1 && test->Successor(0)->IsIfHeader() ? static_cast<IfHeader*>(test->Successor(0))
                                                                          : nullptr;
  }
};

// The literal source i reads at position p.
uint32_t LiteralAt(IRInst* inst, uint32_t i, uint32_t p = 0) {
  VRegInfo* reg = inst->GetOperandReg(i);
  IRInst* def = reg ? reg->GetDefInst() : nullptr;
  const uint32_t ch = inst->GetOperandSwizzleByte(i, p);
  EXPECT_TRUE(def && ch < 4 && HasConstComponent(def, ch)) << inst->Opcode();
  return def && ch < 4 ? GetConstComponent(def, ch) : 0;
}

// The test block reads the patch bit of {34, 2}.z: bit 0 for an export
// shader, bit 23 otherwise; the copy is the then path (taken when the bit
// is clear), the body the else.
TEST(OndrelDomainPrologue, PatchBitChoosesTheLdsCopy) {
  for (bool exporting : {false, true}) {
    SCOPED_TRACE(exporting);
    DomainRig r;
    r.Scalar().descriptorFlags = kDescriptorFlag;
    if (exporting) r.Scalar().hardwareStage = HardwareStage::ES;
    r.ReadPatch(VregFindOrCreate(r.c, 0, 1, 0));
    const std::vector<uint32_t> before = r.Ops(r.body);
    ASSERT_EQ(r.Finish(), 0);
    Block* test = r.cfg->entry->Successor(0);
    EXPECT_EQ(r.Ops(test), (std::vector<uint32_t>{IrAndInt, IrSetNEInt}));
    IRInst* bit = r.Placed(test, IrAndInt)[0];
    EXPECT_EQ(OperandKind(bit, 1), kKindThreadIds);
    EXPECT_EQ(bit->GetOperandReg(1)->number, 2);
    EXPECT_EQ(bit->GetOperandSwizzle(1), 0x02020202u);
    EXPECT_EQ(LiteralAt(bit, 2), exporting ? 1u : 0x800000u);
    IfHeader* h = r.HeaderAfter(test);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->condition->OpWord(13), 6u);
    EXPECT_EQ(h->elseBlock, r.body);
    EXPECT_EQ(r.Ops(r.body), before);
    std::vector<uint32_t> copied = before;
    for (int k = 0; k < 4; ++k) {
      copied.push_back(IrAddInt);
      copied.push_back(IrLDSRead);
    }
    EXPECT_EQ(r.Ops(h->thenBlock), copied);
    EXPECT_EQ(r.cfg->exit->Predecessor(0), h->footer);
    EXPECT_EQ(h->footer->NumPredecessors(), 2u);
  }
}

// A patch-data read with no instruction before it in its block (or one
// without a source register) has no address: the copy keeps it as it is.
TEST(OndrelDomainPrologue, ReadWithoutAPredecessorIsLeftAlone) {
  DomainRig r;
  r.Scalar().descriptorFlags = kDescriptorFlag;
  r.ReadPatch(nullptr);
  const std::vector<uint32_t> before = r.Ops(r.body);
  ASSERT_EQ(r.Finish(), 0);
  IfHeader* h = r.HeaderAfter(r.cfg->entry->Successor(0));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(r.Ops(h->thenBlock), before);
}

// Through the interpreter: with the bit set the body's value is exported,
// with it clear the copy's four LDS words at the preceding read's address.
TEST(OndrelDomainPrologue, CopyExportsTheLdsWords) {
  for (bool set : {false, true}) {
    SCOPED_TRACE(set);
    DomainRig r;
    r.Scalar().descriptorFlags = kDescriptorFlag;
    VRegInfo* base = FreshTemporary(r.c);
    VRegInfo* patch = r.ReadPatch(base);
    VRegInfo* out = r.PositionValue();
    IrBuilder build(r.c);
    build.SetInsertPoint(r.body);
    build.Create(IrMovFloat, out, kWriteAll, {{patch}});
    ASSERT_EQ(r.Finish(), 0);
    IrInterpreter run = r.Interpreter();
    run.SetRegister(0, base->number, {40, 0, 0, 0});
    run.SetRegister(kKindThreadIds, 2, {0, 0, set ? 0x800000u : 0x400000u, 0});
    for (uint32_t ch = 0; ch < 4; ++ch) run.SetMemory(MemorySpace::Lds, 0, 40 + 4 * ch, 0, 0x100 + ch);
    for (Block* b = r.cfg->FirstBlock(); b; b = r.cfg->NextBlock(b))
      for (IRInst* load : r.Placed(b, IrCbLoad)) run.SetInput(load, {7, 8, 9, 10});
    const std::string trace = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    EXPECT_EQ(trace, set ? "e 7 8 9 a " : "e 100 101 102 103 ");
  }
}

// The cull check: the test block loads the patch constant base and the
// patch offset, reads the patch's LDS word, and a zero word takes the then
// path, which writes the cull value to every position channel. With the
// descriptor flag the patch index loses its top bit, and the prologue's
// branch is the else path.
TEST(OndrelPatchCullCheck, TestBlockAndCulledPath) {
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    DomainRig r;
    TurnOnOption(r.c, Option::SpiNullWaveBug335260Workaround);
    if (flag) r.Scalar().descriptorFlags = kDescriptorFlag;
    const int32_t position[4] = {1, 2, 3, 4};
    r.WritePosition(position);
    ASSERT_EQ(r.Finish(), 0);
    Block* test = r.cfg->entry->Successor(0);
    std::vector<uint32_t> expected = {IrCbLoad, flag ? IrAndInt : IrMovFloat, IrCbLoad, IrMulInt24, IrCbLoad,
                                      IrAddInt, IrMulAddInt24, IrLDSRead, IrSetNEInt};
    EXPECT_EQ(r.Ops(test), expected);
    const std::vector<IRInst*> loads = r.Placed(test, IrCbLoad);
    const uint32_t dwords[] = {2, 1, 1};
    for (size_t k = 0; k < loads.size(); ++k) {
      EXPECT_EQ(loads[k]->GetOperandReg(1)->number, kDriverCb);
      EXPECT_EQ(LiteralAt(loads[k], 2), dwords[k]);
    }
    if (flag) {
      EXPECT_EQ(LiteralAt(r.Placed(test, IrAndInt)[0], 2), 0x7FFFFFFFu);
    }
    IfHeader* h = r.HeaderAfter(test);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->condition->OpWord(13), 6u);
    const std::vector<IRInst*> culled = r.Placed(h->thenBlock, IrMovFloat);
    ASSERT_EQ(culled.size(), 1u);
    // Raw bits: typed, but not a known value the folds may use.
    IRInst* literal = culled[0]->GetOperandReg(1)->GetDefInst();
    for (uint32_t p = 0; p < 4; ++p) {
      const uint32_t ch = culled[0]->GetOperandSwizzleByte(1, p);
      ASSERT_LT(ch, 4u);
      EXPECT_EQ(literal->OpWord(13 + 2 * ch), kValueBits);
      EXPECT_EQ(GetConstComponent(literal, ch), 0xFFE00000u);
    }
    if (!flag) EXPECT_EQ(h->elseBlock, r.body);
    else EXPECT_TRUE(r.HeaderAfter(h->elseBlock));
  }
}

// The interpreter over both paths: the LDS word at base.x x 16 + offset
// decides; non-zero exports the body's position, zero the cull value.
TEST(OndrelPatchCullCheck, NonZeroPatchWordCullsThePosition) {
  for (uint32_t word : {0u, 5u}) {
    SCOPED_TRACE(word);
    DomainRig r;
    TurnOnOption(r.c, Option::SpiNullWaveBug335260Workaround);
    const int32_t position[4] = {1, 2, 3, 4};
    r.WritePosition(position);
    const std::string before = r.Interpreter().Run();
    ASSERT_EQ(before, "e 1 2 3 4 ");
    ASSERT_EQ(r.Finish(), 0);
    Block* test = r.cfg->entry->Successor(0);
    const std::vector<IRInst*> loads = r.Placed(test, IrCbLoad);
    ASSERT_EQ(loads.size(), 3u);
    IrInterpreter run = r.Interpreter();
    // base 3; k.x 10 per patch; q.y 6; patch index 2: 3 x 16 + 2 x 10 + 6.
    run.SetInput(loads[0], {3, 0, 0, 0});
    run.SetInput(loads[1], {10, 0, 0, 0});
    run.SetInput(loads[2], {0, 6, 0, 0});
    run.SetRegister(kKindThreadIds, 0, {0, 0, 2, 0});
    run.SetMemory(MemorySpace::Lds, 0, 3 * 16 + 2 * 10 + 6, 0, word);
    // The raw cull literal is no known value to the interpreter: its move
    // gives it (the shape test reads the literal itself).
    IfHeader* h = r.HeaderAfter(test);
    ASSERT_NE(h, nullptr);
    run.SetInput(r.Placed(h->thenBlock, IrMovFloat)[0], {0xFFE00000u, 0xFFE00000u, 0xFFE00000u, 0xFFE00000u});
    const std::string trace = run.Run();
    EXPECT_TRUE(run.Unsupported().empty());
    EXPECT_EQ(trace, word ? before : "e ffe00000 ffe00000 ffe00000 ffe00000 ");
  }
}

// A shader without a position output gets one on the culled path; without
// the driver's buffer there is no patch word to read, and a body with two
// ways out is no range to wrap: 13. The prologue and the cull check
// together nest the copy inside the body path.
TEST(OndrelPatchCullCheck, EdgeCases) {
  {
    DomainRig r;
    TurnOnOption(r.c, Option::SpiNullWaveBug335260Workaround);
    ASSERT_EQ(r.cfg->special[48], nullptr);
    ASSERT_EQ(r.Finish(), 0);
    ASSERT_NE(r.cfg->special[48], nullptr);
    EXPECT_EQ(r.cfg->special[48]->block, r.cfg->exit);
  }
  {
    DomainRig r;
    TurnOnOption(r.c, Option::SpiNullWaveBug335260Workaround);
    r.Scalar().driverCbId = -1;
    EXPECT_EQ(r.Finish(), kStatusInternal);
  }
  // A body with two ways to the exit is no single range to wrap: 13 for
  // either branch.
  for (bool cull : {false, true}) {
    DomainRig r;
    if (cull) TurnOnOption(r.c, Option::SpiNullWaveBug335260Workaround);
    else r.Scalar().descriptorFlags = kDescriptorFlag;
    Block* other = NewBlock<Block>(r.c);
    r.cfg->InsertBlockBefore(r.cfg->exit, other);
    AddEdge(other, r.cfg->exit);
    EXPECT_EQ(r.Finish(), kStatusInternal);
    EXPECT_EQ(r.c->failureValue,
              static_cast<uint32_t>(cull ? OndrelStep::PatchCullCheck : OndrelStep::StagePrologue));
  }
  {
    DomainRig r;
    TurnOnOption(r.c, Option::SpiNullWaveBug335260Workaround);
    r.Scalar().descriptorFlags = kDescriptorFlag;
    r.ReadPatch(VregFindOrCreate(r.c, 0, 1, 0));
    ASSERT_EQ(r.Finish(), 0);
    IfHeader* outer = r.HeaderAfter(r.cfg->entry->Successor(0));
    ASSERT_NE(outer, nullptr);
    IfHeader* inner = r.HeaderAfter(outer->elseBlock);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->elseBlock, r.body);
    EXPECT_EQ(r.cfg->exit->Predecessor(0), outer->footer);
  }
}

}  // namespace
}  // namespace orv::sc::testing
